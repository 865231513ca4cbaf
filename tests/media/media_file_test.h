// The base of the media-file tests: a started core with its log collected, files in the test's
// own folder, and the main thread's passes run until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "media/qv_qt.h"

class MediaFileTest : public LoggedTest {
 protected:
  std::string Path(const std::string& name) const { return home + "/" + name; }
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  void Put(const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<u8> Get(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), {});
  }
  // Runs the main thread's passes (files, deferred calls, movie objects) until the condition holds or a generous deadline passes.
  static bool Drive(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_FS_FILE_IDLE(nullptr);
      _QV_ASYNC_IDLE(nullptr);
      _QV_QT_IDLE(nullptr);
      std::this_thread::yield();
    }
    return true;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};
