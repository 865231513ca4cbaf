// Stand-in for the application server until the networking library has its own: the record and
// the calls the device server uses, over a message server opened directly. Replaced by the
// networking library's application server; callers keep their calls unchanged.
#pragma once

#include <cstring>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "net/cls_pad.h"
#include "net/cls_server.h"

namespace qv_server_standin {

// The application server: its settings (the 320 bytes of "Server Settings"), its message server,
// its data folders and the application's hooks.
typedef struct QV_SERVER {
  CLS_SERVER_SETTINGS settings;  // the message server's settings
  u8 logSwitch1;                 // stored, nothing acts on it
  u8 logSwitch2;
  u8 logClass1;                  // class 1 lines pass
  u8 logClass3;                  // class 3 lines (connections) pass
  u8 logClass2;                  // class 2 lines pass
  u8 spare[3];
  CLS_SERVER* server;            // the message server, NULL when it could not be opened
  QVFSSPEC dataFolder;           // program name + " Data", beside the program
  QVFSSPEC tablesFolder;         // its "Tables"
  QVFSSPEC prefsFolder;          // and that one's "Preferences"
  CLS_DATA_HOOK dataHook;        // the application's hooks, called with the record as refcon
  CLS_FILE_HOOK fileHook;
  CLS_STATUS_HOOK statusHook;
} QV_SERVER;
static_assert(offsetof(QV_SERVER, server) >= 320);

inline const u8 kSETTINGS_NAME[] = "\x0fServer Settings";

inline void SERVER_LOG(QV_SERVER* server, u16 logClass, ConstStringPtr text, i32 code) {
  if (server) {
    if ((logClass == 1 && !server->logClass1) || (logClass == 2 && !server->logClass2) ||
        (logClass == 3 && !server->logClass3))
      return;
  }
  QV_CORE_ERROR(ap.programName, code, text);
}

inline void _SERVER_LOG_C(QV_SERVER* server, u16 logClass, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  SERVER_LOG(server, logClass, t, 0);
}

inline u32 _SERVER_PIPE_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  if (s && s->dataHook) return s->dataHook(s, code, data, size, pipe);
  MEM_DISPOSE_PTR(&data);
  return 0;
}

inline u32 _SERVER_PIPE_FILE(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe,
                             u32 extraSize, void* extra) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  if (!s || !s->fileHook) return 0;
  return u8(s->fileHook(s, event, file, code, size, pipe, extraSize, extra));
}

inline void _SERVER_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  if (!s) return;
  if (status == kCLS_PIPE_OPENED) _SERVER_LOG_C(s, 3, "New client accepted on TCP/IP socket...");
  if (status == kCLS_PIPE_CLOSED) _SERVER_LOG_C(s, 3, "Client disconnected from TCP/IP socket...");
  if (s->statusHook) s->statusHook(pipe, status, s);
}

// Makes the application server and its message server; *out stays NULL when either fails.
inline bool SERVER_INIT(QV_SERVER** out, ConstStringPtr atType, i16 tcpPort, CLS_DATA_HOOK dataHook,
                        CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook) {
  *out = nullptr;
  auto* s = static_cast<QV_SERVER*>(MEM_NEW_PTR(sizeof(QV_SERVER), kMEM_CLEAR));
  if (!s) return false;
  s->dataHook = dataHook;
  s->fileHook = fileHook;
  s->statusHook = statusHook;
  s->settings.transports = kCLS_SERVER_TCPIP;
  STR_COPY_MAX(s->settings.atType, atType, 32);
  s->settings.atPipes = 10;
  s->settings.tcpPipes = 25;
  s->settings.tcpPort = tcpPort;
  s->logSwitch1 = s->logClass1 = s->logClass3 = s->logClass2 = 1;
  Str255 name;
  STR_COPY(name, ap.programName);
  STR_ADD(name, reinterpret_cast<const u8*>("\x05 Data"));
  if (FT_GET_DIR_ID(&ap.homeFolder, name, &s->dataFolder, 1) &&
      FT_GET_DIR_ID(&s->dataFolder, reinterpret_cast<const u8*>("\x06Tables"), &s->tablesFolder, 1) &&
      FT_GET_DIR_ID(&s->tablesFolder, reinterpret_cast<const u8*>("\x0bPreferences"), &s->prefsFolder, 1)) {
    FT_PREFS_READ(s, 320, kSETTINGS_NAME, nullptr, 0, nullptr, &s->prefsFolder);
  }
  STR_COPY_MAX(s->settings.atType, atType, 32);
  _SERVER_LOG_C(s, 4, "Starting Server");
  s->server = CLS_SERVER_INIT(&s->settings, _SERVER_PIPE_DATA, _SERVER_PIPE_FILE, _SERVER_PIPE_STATUS, nullptr, s);
  if (!s->server) {
    MEM_DISPOSE_PTR(&s);
    return false;
  }
  _SERVER_LOG_C(s, 4, "Started Server in MacOS X mode");
  *out = s;
  return true;
}

inline void SERVER_IDLE(QV_SERVER* server) {
  if (server && server->server) CLS_SERVER_IDLE(server->server);
}

inline void SERVER_KILL(QV_SERVER* server) {
  if (!server) return;
  _SERVER_LOG_C(server, 4, "Closing Server");
  if (server->server) CLS_SERVER_KILL(server->server);
  server->server = nullptr;
  FT_PREFS_WRITE(server, 320, kSETTINGS_NAME, nullptr, 0, &server->prefsFolder);
  MEM_DISPOSE_PTR(&server);
}

// The message server inside the record (NULL for none).
inline CLS_SERVER* SERVER_CLS(QV_SERVER* server) { return server ? server->server : nullptr; }

}  // namespace qv_server_standin

using qv_server_standin::QV_SERVER;
using qv_server_standin::SERVER_CLS;
using qv_server_standin::SERVER_IDLE;
using qv_server_standin::SERVER_INIT;
using qv_server_standin::SERVER_KILL;
using qv_server_standin::SERVER_LOG;
