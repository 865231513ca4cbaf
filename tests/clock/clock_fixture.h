// A listener that keeps every line it receives, and a fixture that puts the router's crosspoints
// back to errors only after each test (the router lives as long as the test program).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clock/log_router.h"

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
