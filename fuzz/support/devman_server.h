// The device manager on an application server in a fresh temporary home, for the fuzz programs
// that feed it client messages, and a connection the message server does not own (replies to it
// are refused).
#pragma once

#include <cstdlib>
#include <cstring>

#include "framework/mac.h"
#include "net/cls.h"
#include "net/qv_server.h"
#include "server/devman.h"
#include "support/temp_home.h"

inline QV_SERVER* FUZZ_DEVMAN_SERVER(CLS_DATA_HOOK data, CLS_PIPE* pipe, u32 pipeId) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  QV_SERVER* server = nullptr;
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) std::abort();
  if (!SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, data, nullptr, nullptr)) std::abort();
  DEVMAN_INIT(server, &server->dataFolder, 0, 0);
  std::memset(pipe, 0, sizeof *pipe);
  pipe->id = pipeId;
  return server;
}
