// A listener that keeps every line it receives; a fixture that puts the router's crosspoints back
// to errors only after each test (the router lives as long as the test program); and a started
// framework whose message log the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clock/log_router.h"
#include "framework/core_fixture.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"

struct LoggedLine {
  const void* caller;
  std::string levels, name, text;
};

class RecordingListener : public CLogListener {
 public:
  void Log(const void* caller, const CRealTime&, const char* levels, const char* callerName,
           const char* text) override {
    std::lock_guard<std::mutex> g(m_Guard);
    m_Lines.push_back(LoggedLine{caller, levels, callerName, text});
  }
  std::vector<LoggedLine> Take() {
    std::lock_guard<std::mutex> g(m_Guard);
    std::vector<LoggedLine> out;
    out.swap(m_Lines);
    return out;
  }

 private:
  std::mutex m_Guard;
  std::vector<LoggedLine> m_Lines;
};

class RouterFixture : public ::testing::Test {
 protected:
  CLogRouter& router = CLogRouter::Get();
  void TearDown() override { router.SetAllCrossPoints(kLogError); }
};

class CoreLogFixture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Start();
    Drain();
  }
  void TearDown() override {
    QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    CLogRouter::Get().SetAllCrossPoints(kLogError);
    CoreFixture::TearDown();
  }
  static void Drain() {
    while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  }
  // The newest entry of the message log's ring.
  static const QVMESSAGE& Last() { return static_cast<const QVMESSAGE*>(gCORE->messageRing)[gCORE->ringCount - 1]; }
  static std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};
