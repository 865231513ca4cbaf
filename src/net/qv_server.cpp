// The application server. Settings come from the file over the defaults, the message server is
// made from them with our own data, file and status functions in front of the application's, and
// the connection table follows the pipes' statuses. The windows are the window layer's: without
// one they are absent and everything they would show is still kept in the record.
#include "net/qv_server.h"

#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/str.h"
#include "net/cls.h"
#include "net/cls_gui.h"
#include "net/cls_pad_snd.h"
#include "platform/os_clock.h"

namespace {

// Runs a message server for an application and keeps a table with one row for each listed pipe.
// SERVER_INIT_EXTENDED loads the settings, opens the window and starts the message server, which
// is given the three _SERVER_PIPE_ hooks with the QV_SERVER as refcon. Statuses add, fill and
// remove rows, but they only request a redraw; SERVER_IDLE, which has to be called repeatedly,
// drives the message server, counts the load and does the drawing. SERVER_KILL stops the message
// server before it saves the settings and frees what the hooks use.
constexpr u32 kSTATUS_TICKS = 3 * 60;
constexpr i16 kSERVER_MSG_CLOSE_REQUEST = 3;  // the window's close box (window-hook message 3)
constexpr u32 kIDLE_ROUND = 500;

const QVUISERVICES* _UI() { return QV_UI(); }

// Appends to a Pascal string, whose first byte is its length, and silently cuts what does not fit:
// with 250 characters in place and 10 to add, room is 5 and only 5 are copied. The buffer must be
// a full 256 bytes, since the limit is 255 whatever its real size.
void _PSTR_APPEND(StringPtr text, const char* more) {
  const size_t n = std::strlen(more);
  const u8 room = u8(255 - text[0]);
  const u8 take = n < room ? u8(n) : room;
  std::memcpy(text + 1 + text[0], more, take);
  text[0] = u8(text[0] + take);
}

// The detour through a C string means that a zero byte inside `more` ends the appended part early.
void _PSTR_APPEND_P(StringPtr text, ConstStringPtr more) {
  if (!more) return;
  std::string c(reinterpret_cast<const char*>(more + 1), more[0]);
  _PSTR_APPEND(text, c.c_str());
}

// Does nothing without a window or without the service, so callers store the value in the record
// first and lose nothing here.
void _SET_ELEMENT_TEXT(QV_SERVER* s, u16 element, ConstStringPtr text) {
  if (!s->window) return;
  if (const QVUISERVICES* ui = _UI(); ui->elementSetTitle) ui->elementSetTitle(s->window, element, text);
}

void _SET_ELEMENT_VALUE(QV_SERVER* s, u16 element, i32 value) {
  if (!s->window) return;
  if (const QVUISERVICES* ui = _UI(); ui->elementSetValue) ui->elementSetValue(s->window, element, value);
}

void _SET_STATUS(QV_SERVER* s, ConstStringPtr text) {
  STR_COPY(s->statusLine, text);
  _SET_ELEMENT_TEXT(s, kSERVER_EL_STATUS, s->statusLine);
}

// Any kind other than serial and AppleTalk is named TCP/IP. The result is the tail of a log line,
// as in "New client accepted on TCP/IP socket...".
const char* _SOCKET_TEXT(const CLS_PIPE* pipe) {
  switch (pipe->kind) {
    case kCLS_PIPE_SERIAL: return "Serial socket...";
    case kCLS_PIPE_APPLETALK: return "AppleTalk socket...";
    default: return "TCP/IP socket...";
  }
}

// Logged as class 3, so switching logClass3 off silences all connect and disconnect lines.
void _LOG_SOCKET(QV_SERVER* s, const char* what, const CLS_PIPE* pipe) {
  std::string line = std::string(what) + _SOCKET_TEXT(pipe);
  SERVER_LOG_C(s, 3, line.c_str(), 0);
}

// Each folder is looked up inside the one before, so the first failure ends the chain and
// prefsFolder is then not filled in.
bool _FOLDERS(QV_SERVER* s) {
  Str255 name;
  if (!FT_GET_SYSTEM_PATH(11, &s->dataFolder, nullptr)) return false;
  QV_PSTR_FROM_C(name, "Tables");
  if (!FT_GET_DIR_ID(&s->dataFolder, name, &s->tablesFolder, 1)) return false;
  QV_PSTR_FROM_C(name, "Preferences");
  if (!FT_GET_DIR_ID(&s->tablesFolder, name, &s->prefsFolder, 1)) return false;
  // The spec stands for the folder alone; the settings file's name travels separately in
  // prefsName.
  s->prefsFolder.name[0] = 0;
  return true;
}

void _ADD_CONNECTION(QV_SERVER* s, CLS_PIPE* pipe) {
  // A repeated opened status for the same pipe keeps the existing row and its start time.
  if (SERVER_FIND_CONNECTION_FROM_PIPE(s, pipe)) return;
  // The count goes up only after the table has grown. If growing fails, the pipe still works but
  // has no row, and its end is logged as that of an unlisted client.
  if (!MEM_DB_ADD_AT_END(&s->connections, sizeof(QV_SERVER_CONNECTION), kMEM_CLEAR)) return;
  QV_SERVER_CONNECTION& c = s->connections[s->connectionCount++];
  c.pipe = pipe;
  QVT_GET(&c.since);
  // Shown until the peer's identity arrives and overwrites it.
  QV_PSTR_FROM_C(c.machineName, "Waiting for info...");
  SERVER_REDRAW_CONNECTIONS(s);
}

// `c` must point into s->connections, because its index comes from the pointer difference.
// Afterwards `c` and other row pointers must be looked up again.
void _REMOVE_CONNECTION(QV_SERVER* s, QV_SERVER_CONNECTION* c) {
  MEM_DB_DELETE_BY_INDEX(&s->connections, sizeof(QV_SERVER_CONNECTION), u32(c - s->connections));
  --s->connectionCount;
  SERVER_REDRAW_CONNECTIONS(s);
}

// Once a second, with the window: the idle rate and the memory figures.
void _SECOND_CHANGED(QV_SERVER* s) {
  Str255 n;
  // Counts the idle calls since the last change of second; the call that notices the change is not
  // counted itself.
  NUM_TO_STRING(s->idleThisSecond, n);
  STR_COPY(s->idleText, n);
  _SET_ELEMENT_TEXT(s, kSERVER_EL_IDLE, s->idleText);
  s->idleThisSecond = 0;
  const u64 free = MEM_GET_FREE(false);
  // The baseline rises to the highest free figure seen, so the subtraction below cannot go under
  // zero. With a start of 100 and free memory of 120, the baseline becomes 120 and the use 0; at
  // 90 free the use is 30.
  if (free > s->startFree) s->startFree = free;
  s->usedMemory = s->startFree - free;
  if (free != s->lastFree) {
    s->lastFree = free;
    NUM_TO_STRING(i64(free), n);
    s->freeText[0] = 0;
    _PSTR_APPEND_P(s->freeText, n);
    _PSTR_APPEND(s->freeText, " free");
    _SET_ELEMENT_TEXT(s, kSERVER_EL_FREE, s->freeText);
  }
  if (s->usedMemory != s->lastUsed) {
    s->lastUsed = s->usedMemory;
    // With a baseline of 120 and 30 in use this gives 25. A baseline of zero yields 0 instead of a
    // division by zero.
    s->memoryPercent = s->startFree ? u16(s->usedMemory * 100 / s->startFree) : 0;
    _SET_ELEMENT_VALUE(s, kSERVER_EL_MEMORY, s->memoryPercent);
  }
}

// Every 500 idle calls, with the window: the active passes and the connections' queue counts.
void _ROUND_DONE(QV_SERVER* s) {
  // A plain count, not a percentage: SERVER_IDLE adds at most one active pass per call, so 120
  // busy calls in a round of 500 give 120.
  s->activity = u16(s->activePasses > 0xFFFF ? 0xFFFF : s->activePasses);
  Str255 n;
  NUM_TO_STRING(s->activePasses, n);
  STR_COPY(s->activeText, n);
  _SET_ELEMENT_VALUE(s, kSERVER_EL_ACTIVITY, s->activity);
  for (u32 i = 0; i < s->connectionCount; ++i) {
    QV_SERVER_CONNECTION& c = s->connections[i];
    const u32 in = MEM_LLD_COUNT(c.pipe->inputList);
    const u32 out = MEM_LLD_COUNT(c.pipe->outputQueue);
    // The comparison must come before the new counts are stored, or a change would never be
    // noticed. The rows show these stored counts, and an unchanged round costs no redraw.
    if (in != c.inCount || out != c.outCount) s->redraw = 1;
    c.inCount = in;
    c.outCount = out;
  }
}

// The connections window's own idle: a requested redraw, and the status line back to "Idle..."
// once its 3 seconds are over.
void _WINDOW_IDLE(QV_SERVER* s) {
  // The text is set directly and not through SERVER_LOG, which would log "Idle..." and start the 3
  // seconds again.
  if (s->statusPending && TIMEOUT_IS_EXPIRED(s->statusMark)) {
    s->statusPending = 0;
    Str255 idle;
    QV_PSTR_FROM_C(idle, "Idle...");
    _SET_STATUS(s, idle);
  }
  if (s->redraw) {
    // Cleared before drawing, so that a request raised while drawing is kept for the next idle.
    s->redraw = 0;
    if (s->window) {
      CLS_PAD_STAT_TABLE_SET_ROWS(&s->table, s->connectionCount);
      if (const QVUISERVICES* ui = _UI(); ui->windowRedraw) ui->windowRedraw(s->window);
    }
  }
}

void _TABLE_ROW(void* refcon, u32 row, QVTREEROW* out) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  // The table learns its row count only at the next redraw, so it may still ask for a row that has
  // just been removed; such a row is left unfilled.
  if (s && row < s->connectionCount) SERVER_CONNECTION_ROW(&s->connections[row], out);
}

// The window's table, meters and status line as it opens.
void _WINDOW_SETUP(QV_SERVER* s) {
  // Each service may be absent and is tested on its own before use.
  const QVUISERVICES* ui = _UI();
  if (ui->meterSetup) {
    constexpr i32 kBAR = 1;  // horizontal meters
    ui->meterSetup(s->window, kSERVER_EL_MEMORY, kBAR, 0, 90, 95, 100);
    ui->meterSetup(s->window, kSERVER_EL_ACTIVITY, kBAR, 0, 40, 45, 50);
  }
  if (ui->windowSetMinSize) ui->windowSetMinSize(s->window, 200, 200);
  CLS_PAD_STAT_TABLE_INIT(&s->table, s->window, kSERVER_EL_TABLE, _TABLE_ROW, s);
  _SET_ELEMENT_TEXT(s, kSERVER_EL_STATUS, s->statusLine);
}

}  // namespace

// Shared by the whole process; 0 means no option. It is read only while a server is being made, so
// it must be set before that.
static u16 gSERVER_PORT_OPTION = 0;

// ---- life ----

void SERVER_SET_PORT_OPTION(u16 port) { gSERVER_PORT_OPTION = port; }

// Fields not set here are zero, including atType when no type is given. The structure is read from
// and written to the settings file as one block, so its layout is also the file's.
void SERVER_DEFAULT_PREFS(QV_SERVER_PREFS* p, ConstStringPtr atType, i16 tcpPort) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  p->cls.transports = kCLS_SERVER_TCPIP;
  Str255 machine;
  CLS_GET_MACHINE_NAME(machine);
  STR_COPY_MAX(p->cls.atName, machine, 32);
  if (atType) STR_COPY_MAX(p->cls.atType, atType, 32);
  p->cls.atPipes = 10;
  p->cls.tcpPipes = 25;
  p->cls.tcpPort = tcpPort;
  p->cls.keepAlive = 0;  // the message server runs it as 60
  p->logSwitch1 = 1;
  p->logSwitch2 = 0;
  p->logClass1 = 1;
  p->logClass3 = 1;
  p->logClass2 = 1;
}

bool SERVER_INIT(QV_SERVER** out, ConstStringPtr atType, i16 tcpPort, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                 CLS_STATUS_HOOK statusHook) {
  return SERVER_INIT_EXTENDED(out, ap.programName, atType, tcpPort, dataHook, fileHook, statusHook);
}

// On success the caller owns the server and ends it with SERVER_KILL; on failure `out` holds null
// and nothing is left behind. A null dataHook leads to failure, since without it no message server
// is made.
bool SERVER_INIT_EXTENDED(QV_SERVER** out, ConstStringPtr programName, ConstStringPtr atType, i16 tcpPort,
                          CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook) {
  if (out) *out = nullptr;
  // The cleared block matters: the failure path and the hooks test its pointers for null.
  auto* s = static_cast<QV_SERVER*>(MEM_NEW_PTR(sizeof(QV_SERVER), kMEM_CLEAR));
  if (!s) return false;
  s->dataHook = dataHook;
  s->fileHook = fileHook;
  s->statusHook = statusHook;
  // The defaults must be in place before the file is read over them.
  SERVER_DEFAULT_PREFS(&s->prefs, atType, tcpPort);
  QV_PSTR_FROM_C(s->prefsName, "Server Settings");
  QV_PSTR_FROM_C(s->statusLine, "Idle...");
  // A missing or short file leaves the defaults for what it does not hold.
  if (_FOLDERS(s)) FT_PREFS_READ(&s->prefs, sizeof s->prefs, s->prefsName, nullptr, 0, nullptr, &s->prefsFolder);
  if (atType) STR_COPY_MAX(s->prefs.cls.atType, atType, 32);  // always the caller's
  if (dataHook) {
    const QVUISERVICES* ui = _UI();
    if (ui->windowNew) {
      // A window layer that cannot make the window: the server is not made either.
      s->window = ui->windowNew(kSERVER_WINDOW, _SERVER_HOOK, s);
      if (!s->window) {
        MEM_DISPOSE_PTR(&s);
        return false;
      }
      if (programName && ui->windowSetTitle) ui->windowSetTitle(s->window, programName);
      _WINDOW_SETUP(s);
      if (ui->windowShow) ui->windowShow(s->window);
    }
  }
  // Taken after the window is made, so the window's own memory does not count as used.
  s->startFree = MEM_GET_FREE(false);
  SERVER_LOG_C(s, 4, "Starting Server", 0);
  if (dataHook) {
    // The option changes this copy only. With 5000 stored and 6000 as the option, the server is
    // started with 6000 while the file keeps 5000.
    CLS_SERVER_SETTINGS settings = s->prefs.cls;
    // The field is signed, so 40000 is held as -25536; SERVER_GET_PORT casts it back to 40000.
    if (gSERVER_PORT_OPTION) settings.tcpPort = i16(gSERVER_PORT_OPTION);
    s->server = CLS_SERVER_INIT(&settings, _SERVER_PIPE_DATA, _SERVER_PIPE_FILE, _SERVER_PIPE_STATUS, nullptr, s);
    if (s->server) {
      // The keep-alive it runs with and the IP text come back; the stored port stays as it was,
      // so that a start without a port option uses it again.
      const i16 storedPort = s->prefs.cls.tcpPort;
      s->prefs.cls = settings;
      s->prefs.cls.tcpPort = storedPort;
    }
  }
  if (!s->server) {
    // Logged before the record is freed, because the logging writes its status line into it.
    SERVER_LOG_C(s, 4, "[Server] The message server could not be made", -1);
    CLS_PAD_STAT_TABLE_KILL(&s->table);
    if (s->window) {
      if (const QVUISERVICES* ui = _UI(); ui->windowKill) ui->windowKill(s->window);
    }
    MEM_DISPOSE_PTR(&s);
    return false;
  }
  // Without a program name the title consists of the suffix alone.
  Str255 title;
  title[0] = 0;
  if (programName) STR_COPY(title, programName);
  Str255 suffix;
  GET_IND_STRING(suffix, kSERVER_STRINGS, 3);
  _PSTR_APPEND_P(title, suffix);
  s->statsWindow = CLS_PAD_STAT_WIN_NEW(&s->server->pipes, title, s);
  SERVER_LOG_C(s, 4, "Started Server in MacOS X mode", 0);
  if (out) *out = s;
  return true;
}

void SERVER_KILL(QV_SERVER* s) {
  if (!s) return;
  SERVER_LOG_C(s, 4, "Closing Server", 0);
  CLS_SERVER* server = s->server;
  // Cleared before the kill, so that during the shutdown SERVER_GET_PORT answers 0 and SERVER_IDLE
  // leaves the message server alone. The statistics window and the connection table are released
  // only later, so they still exist for any status reported while the pipes close.
  s->server = nullptr;
  CLS_SERVER_KILL(server);
  FT_PREFS_WRITE(&s->prefs, sizeof s->prefs, s->prefsName, nullptr, 0, &s->prefsFolder);
  CLS_PAD_STAT_WIN_KILL(s->statsWindow);
  s->statsWindow = nullptr;
  CLS_PAD_STAT_TABLE_KILL(&s->table);
  if (s->window) {
    if (const QVUISERVICES* ui = _UI(); ui->windowKill) ui->windowKill(s->window);
    s->window = nullptr;
  }
  MEM_DISPOSE_PTR(&s->connections);
  // Only the local pointer is passed here; the caller's own copy must not be used again.
  MEM_DISPOSE_PTR(&s);
}

u16 SERVER_GET_PORT(const QV_SERVER* s) {
  // Read from the running server and not from the stored settings, so a port option shows here.
  return s && s->server ? u16(s->server->settings.tcpPort) : 0;
}

// ---- serving ----

void SERVER_IDLE(QV_SERVER* s) {
  if (!s) return;
  if (s->server && CLS_SERVER_IDLE(s->server)) ++s->activePasses;
  QVT now;
  QVT_GET(&now);
  // Without a window currentSecond stays as it is and no figures are made; the calls are just
  // counted.
  if (now.second != s->currentSecond && s->window) {
    s->currentSecond = now.second;
    _SECOND_CHANGED(s);
  } else {
    ++s->idleThisSecond;
  }
  // The counters restart after each round even without a window, so activePasses always covers the
  // current round.
  if (++s->idleCalls >= kIDLE_ROUND) {
    if (s->window) _ROUND_DONE(s);
    s->idleCalls = 0;
    s->activePasses = 0;
  }
  _WINDOW_IDLE(s);
}

void SERVER_LOG(QV_SERVER* s, u16 logClass, ConstStringPtr text, i16 code) {
  // Only classes 1 to 3 can be switched off; class 4, used for start and stop, always passes. A
  // switched-off line reaches neither the status line nor the log. With a null server there is no
  // filtering and the text goes to the log alone.
  if (s) {
    if (logClass == 1 && !s->prefs.logClass1) return;
    if (logClass == 2 && !s->prefs.logClass2) return;
    if (logClass == 3 && !s->prefs.logClass3) return;
    _SET_STATUS(s, text);
    // Each new line restarts the 3 seconds, so the latest one stays for its full time.
    s->statusMark = TIMEOUT_MARK(kSTATUS_TICKS, 0);
    s->statusPending = 1;
  }
  QV_CORE_ERROR(text, code, nullptr);
}

void SERVER_LOG_C(QV_SERVER* s, u16 logClass, const char* text, i16 code) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  SERVER_LOG(s, logClass, t, code);
}

// ---- connections ----

void SERVER_CONNECTION_ROW(const QV_SERVER_CONNECTION* c, QVTREEROW* out) {
  if (!c || !out) return;
  out->cellCount = 4;
  STR_COPY(out->cells[0], c->machineName);
  STR_COPY(out->cells[1], c->clientName);
  CLS_PAD_STAT_SINCE_TEXT(&c->since, out->cells[2]);
  // The counts are those of the last finished round, not the queues' present lengths.
  CLS_PAD_STAT_METHOD_TEXT(c->pipe, c->inCount, c->outCount, out->cells[3]);
}

void SERVER_REDRAW_CONNECTIONS(QV_SERVER* s) {
  // Only a flag, so several changes between two idles cost one redraw.
  if (s) s->redraw = 1;
}

// The result points into the table and holds only until a row is added or removed; look it up
// again after calling application code.
QV_SERVER_CONNECTION* SERVER_FIND_CONNECTION_FROM_PIPE(QV_SERVER* s, const CLS_PIPE* pipe) {
  if (!s || !pipe) return nullptr;
  for (u32 i = 0; i < s->connectionCount; ++i)
    if (s->connections[i].pipe == pipe) return &s->connections[i];
  return nullptr;
}

// ---- the message server's hooks ----

u32 _SERVER_PIPE_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  // The data block is handed over with the call: without a hook it is freed here, with one it is
  // passed on unfreed and becomes the hook's to dispose of.
  if (!s || !s->dataHook) {
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  return s->dataHook(s, code, data, size, pipe);
}

u32 _SERVER_PIPE_FILE(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe, u32 extraSize,
                      void* extraData) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  if (!s || !s->fileHook) return 0;
  // Only the low byte of the hook's answer goes back to the message server.
  return u8(s->fileHook(s, event, file, code, size, pipe, extraSize, extraData));
}

void _SERVER_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* s = static_cast<QV_SERVER*>(refcon);
  // Status 15 comes from the transport's readiness notifier, as a hint to run the main loop; nothing
  // of ours, and no application code, runs inside the notifier.
  if (!s || !pipe || status == kCLS_PIPE_WAKEUP) return;
  CLS_PAD_STAT_STATUS_UPDATE(s->statsWindow, pipe, status);
  // Set once the application has heard of this status, so that the call at the end does not report
  // it twice.
  bool told = false;
  switch (status) {
    case kCLS_PIPE_OPENED:
      _ADD_CONNECTION(s, pipe);
      _LOG_SOCKET(s, "New client accepted on ", pipe);
      break;
    case kCLS_PIPE_CLOSED:
      if (SERVER_FIND_CONNECTION_FROM_PIPE(s, pipe)) {
        // Called before the row is removed, so the application can still find the connection and
        // its names.
        if (s->statusHook) s->statusHook(pipe, status, s);
        told = true;
        _LOG_SOCKET(s, "Client disconnected from ", pipe);
        // The hook may have changed the table: find the row again.
        if (QV_SERVER_CONNECTION* c = SERVER_FIND_CONNECTION_FROM_PIPE(s, pipe)) _REMOVE_CONNECTION(s, c);
      } else {
        _LOG_SOCKET(s, "Unlisted client disconnected from ", pipe);
      }
      break;
    case kCLS_PIPE_PEER_IDENTITY:
      // A status without an identity leaves the waiting text in place. The names are copied, cut
      // to 63, so the row does not depend on the identity block afterwards.
      if (QV_SERVER_CONNECTION* c = SERVER_FIND_CONNECTION_FROM_PIPE(s, pipe); c && pipe->identity) {
        const auto* m = static_cast<const CLS_PRIV_MSG*>(pipe->identity);
        STR_COPY_MAX(c->machineName, m->machineName, 63);
        STR_COPY_MAX(c->clientName, m->clientName, 63);
        c->number = m->number;
        SERVER_REDRAW_CONNECTIONS(s);
      }
      break;
    default:
      break;
  }
  // By now an opened pipe has its row and an identity has been copied, so the hook sees the
  // updated table. The end of an unlisted pipe is also reported here.
  if (!told && s->statusHook) s->statusHook(pipe, status, s);
}

u32 _SERVER_HOOK(struct QVWIND* window, i16 message, u16, u16, struct QVELEMENT*, std::uintptr_t, void* userData) {
  auto* s = static_cast<QV_SERVER*>(userData);
  if (!s) return 0;
  if (message == kSERVER_MSG_CLOSE_REQUEST) {
    // Closing the window only hides it: the server goes on.
    if (const QVUISERVICES* ui = _UI(); ui->windowHide && window) ui->windowHide(window);
    return 1;
  }
  return 0;
}

// ---- preference pages ----

void SERVER_APPEND_PREFS(struct PPDIALOG* panels, QV_SERVER* s) {
  // The pages receive pointers into the live record, so the dialog must be finished before
  // SERVER_KILL frees it.
  if (!panels || !s) return;
  Str255 title;
  GET_IND_STRING(title, kSERVER_NET_PAGE, 1);
  PP_ADD_PANEL(panels, title, kSERVER_NET_PAGE, 0, CLS_SERVER_PREFS, &s->prefs.cls, FOURCC("CLSS"));
  QV_PSTR_FROM_C(title, "Logging");
  PP_ADD_PANEL(panels, title, kSERVER_LOG_PAGE, 0, _SERVER_LOG_PREFS, s, FOURCC("LOGG"));
}

u32 _SERVER_LOG_PREFS(struct QVWIND*, i16 message, u16 a, u16, struct QVELEMENT*, std::uintptr_t, void* userData) {
  auto* s = static_cast<QV_SERVER*>(userData);
  if (!s) return 0;
  // What the page shows while it is open; a cancelled dialog puts the stored switches back.
  static u8 saved[8];
  // Setup and cancel copy eight bytes starting at logSwitch1, so the switches must stay together
  // within that span. The saved copy is static and holds one set, which allows for one open page
  // at a time.
  u8* switches = &s->prefs.logSwitch1;
  switch (message) {
    case kPP_MSG_SETUP: std::memcpy(saved, switches, sizeof saved); return 1;
    case kPP_MSG_CANCEL: std::memcpy(switches, saved, sizeof saved); return 1;
    case kPP_MSG_HIT: {
      u8* target = nullptr;
      // The element numbers do not follow the class numbers: 4 is class 3 and 7 is class 2. A hit
      // changes the live switch, so SERVER_LOG obeys it at once, even before the dialog is
      // confirmed.
      switch (a) {
        case 1: target = &s->prefs.logSwitch1; break;
        case 2: target = &s->prefs.logSwitch2; break;
        case 3: target = &s->prefs.logClass1; break;
        case 4: target = &s->prefs.logClass3; break;
        case 7: target = &s->prefs.logClass2; break;
        default: return 0;
      }
      *target = *target ? 0 : 1;
      return 1;
    }
    default: return 0;
  }
}
