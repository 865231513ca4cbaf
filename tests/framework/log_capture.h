// Collects the message-log lines that the code under test produces.
#pragma once

#include <string>
#include <vector>

#include "framework/qv_app.h"
#include "framework/qv_core_error.h"

struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    ap.running = 1;
    for (int i = 0; i < 6000; ++i) _QV_CORE_ERROR_IDLE();  // entries made before the capture began
    QV_CORE_ERROR_SET_TAP(
        [](ConstStringPtr line, i32, void* me) {
          static_cast<LogCapture*>(me)->lines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
        },
        this);
  }
  ~LogCapture() { QV_CORE_ERROR_SET_TAP(nullptr, nullptr); }
  // Moves every queued entry through the log.
  const std::vector<std::string>& drain() {
    for (int i = 0; i < 100; ++i) _QV_CORE_ERROR_IDLE();
    return lines;
  }
};
