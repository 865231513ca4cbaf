// A scratch folder for the file-system object tests: its file spec, small file helpers and a
// mount root of its own, so that volumes and shares never touch the machine's real /Volumes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_share.h"
#include "platform/os_clock.h"
#include "framework/qv_types.h"
#include "platform/os_folders.h"
#include "support/temp_home.h"

inline std::string PS(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

struct PStr {
  Str255 s;
  explicit PStr(const std::string& t) { QV_PSTR_FROM_C(s, t.c_str()); }
  operator StringPtr() { return s; }
};

class FsScratch {
 public:
  std::string root;     // the scratch folder
  std::string volumes;  // the mount root inside it

  FsScratch() {
    char tmpl[] = "/tmp/tavik-fs-XXXXXX";
    root = MakeTempHome(tmpl);
    volumes = root + "/Volumes";
    std::filesystem::create_directories(volumes);
    OS_VOLUME_SET_MOUNT_ROOT(volumes);
    _QV_FS_OBJ_SHARE_RESET();
  }
  ~FsScratch() {
    OS_VOLUME_SET_MOUNT_ROOT("");
    _QV_FS_OBJ_SHARE_RESET();
    RemoveTempHome(root);
  }

  // The folder spec of a directory (made when missing).
  QVFSSPEC Folder(const std::string& dir) const {
    std::filesystem::create_directories(dir);
    QVFSSPEC s{};
    i16 v;
    u32 f;
    EXPECT_TRUE(OS_FOLDER_ID(dir, &v, &f));
    s.volume = v;
    s.folder = f;
    return s;
  }
  QVFSSPEC File(const std::string& dir, const std::string& name) const {
    QVFSSPEC s = Folder(dir);
    QV_PSTR_FROM_C(s.name, name.c_str());
    return s;
  }
  static void Write(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  // Dates the file `seconds` before the host's clock.
  static void Age(const std::string& path, long seconds) { AgeFrom(path, time(nullptr), seconds); }
  // Dates the file `seconds` before the program's clock (the test clock when one is set), so that
  // ages never depend on a second boundary passing during the test.
  static void AgeByProgramClock(const std::string& path, long seconds) {
    AgeFrom(path, time_t(OS_CLOCK_WALL_US() / 1000000), seconds);
  }
  static void AgeFrom(const std::string& path, time_t now, long seconds) {
    struct timeval tv[2] = {{now - seconds, 0}, {now - seconds, 0}};
    utimes(path.c_str(), tv);
  }
};
