// The application server: what a program that serves clients owns instead of a bare message
// server. It keeps the message server's settings in "Server Settings" (in "Preferences" inside
// "Tables" inside the program's data folder), opens the message server with the program's data,
// file and status hooks, keeps the table of connected clients, logs connection events in classes
// the user can switch off, feeds the connections and network statistics windows and saves its
// settings when it is killed. Main thread only.
#pragma once

#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "net/cls_pad.h"
#include "net/cls_pad_stat_win.h"
#include "net/cls_pipe.h"
#include "net/cls_server.h"

constexpr u16 kSERVER_WINDOW = 1000;       // the connections window's resource
constexpr i16 kSERVER_STRINGS = 4561;      // its texts (3: the statistics window's title)
constexpr i16 kSERVER_NET_PAGE = 4560;     // the network settings page and its texts
constexpr i16 kSERVER_LOG_PAGE = 1001;     // the "Logging" page
constexpr i16 kSERVER_DEFAULT_PORT = 8026;

// The settings file's content (320 bytes, host order).
typedef struct QV_SERVER_PREFS {
  CLS_SERVER_SETTINGS cls;  // the message server's settings
  u8 logSwitch1;            // stored, not acted on (logging page element 1)
  u8 logSwitch2;            // the device server logs every command while set (element 2)
  u8 logClass1;             // class 1 lines pass (element 3)
  u8 logClass3;             // class 3, connections, pass (element 4)
  u8 logClass2;             // class 2 lines pass (element 7)
  u8 spare[3];
} QV_SERVER_PREFS;
static_assert(sizeof(QV_SERVER_PREFS) == 320);

// One connected client.
typedef struct QV_SERVER_CONNECTION {
  CLS_PIPE* pipe;
  Str63 clientName;     // the client program's name, from its identity
  Str63 machineName;    // "Waiting for info..." until the client identifies itself
  QVT since;            // connected since
  u32 number;           // the identity's number
  u32 inCount;          // packets waiting in the pipe's input list
  u32 outCount;         // and in its output queue
} QV_SERVER_CONNECTION;

// Elements of the connections window.
enum : u16 {
  kSERVER_EL_TABLE = 1,
  kSERVER_EL_STATUS = 2,
  kSERVER_EL_FREE = 3,
  kSERVER_EL_IDLE = 4,
  kSERVER_EL_MEMORY = 5,    // meter 0 to 100, marks 90 and 95
  kSERVER_EL_ACTIVITY = 6,  // meter 0 to 50, marks 40 and 45
};
// The columns of a connection row as the connections window shows them.
void SERVER_CONNECTION_ROW(const QV_SERVER_CONNECTION* connection, QVTREEROW* out);

typedef struct QV_SERVER {
  QV_SERVER_PREFS prefs;              // the settings as in the file
  struct QVWIND* window;              // the connections window (NULL without a window layer)
  CLS_PAD_STAT_WIN* statsWindow;      // the network statistics
  QV_SERVER_CONNECTION* connections;  // MEM_DB_ array
  u32 connectionCount;
  CLS_SERVER* server;                 // the message server
  // the connections window's display state
  Str255 statusLine;                  // "Idle..." or the last logged line
  Str63 freeText;                     // "<bytes> free"
  Str63 idleText;                     // idle calls in the last second
  Str63 activeText;                   // active passes among the last 500 idle calls
  u32 statusMark;                     // tick mark after which the status line returns to "Idle..."
  u8 statusPending;                   // the mark is running
  u16 memoryPercent;                  // used memory in percent of the start value (meter)
  u16 activity;                       // active passes (meter)
  // counters
  u64 startFree;                      // free memory at start, raised to the largest value seen
  u32 idleCalls;                      // counted to 500
  u32 idleThisSecond;
  u32 activePasses;
  u64 usedMemory;
  u8 currentSecond;
  u64 lastFree;
  u64 lastUsed;
  u8 redraw;                          // redraw the connections table on the window's next idle
  CLS_PAD_STAT_TABLE table;           // the connections window's table
  // folders
  QVFSSPEC dataFolder;                // program name + " Data", beside the program
  QVFSSPEC tablesFolder;              // "Tables" in it
  QVFSSPEC prefsFolder;               // "Preferences" in that
  Str63 prefsName;                    // "Server Settings"
  // the application's hooks, each called with this record as refcon
  CLS_DATA_HOOK dataHook;
  CLS_FILE_HOOK fileHook;
  CLS_STATUS_HOOK statusHook;
} QV_SERVER;

// ---- life ----
// Makes the application server under the program's name: *out NULL and false when the record, a
// window the window layer could not make, or the message server could not be made.
bool SERVER_INIT(QV_SERVER** out, ConstStringPtr atType, i16 tcpPort, CLS_DATA_HOOK dataHook,
                 CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook);
bool SERVER_INIT_EXTENDED(QV_SERVER** out, ConstStringPtr programName, ConstStringPtr atType, i16 tcpPort,
                          CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook);
// A port given on the command line: the servers made afterwards listen on it whatever their stored
// settings say, and it is never stored (0 forgets it).
void SERVER_SET_PORT_OPTION(u16 port);
// Logs "Closing Server", kills the message server, writes "Server Settings", closes both windows
// and frees the record.
void SERVER_KILL(QV_SERVER* server);
// The settings a first start uses.
void SERVER_DEFAULT_PREFS(QV_SERVER_PREFS* prefs, ConstStringPtr atType, i16 tcpPort);
// The TCP port the message server listens on (the system's choice when the settings say 0).
u16 SERVER_GET_PORT(const QV_SERVER* server);

// ---- serving ----
// Serves the message server and updates the windows' figures; NULL allowed.
void SERVER_IDLE(QV_SERVER* server);
// Logs one line: classes 1 to 3 only while their switch is on, every other class always.
void SERVER_LOG(QV_SERVER* server, u16 logClass, ConstStringPtr text, i16 code);
void SERVER_LOG_C(QV_SERVER* server, u16 logClass, const char* text, i16 code);

// ---- connections ----
void SERVER_REDRAW_CONNECTIONS(QV_SERVER* server);
QV_SERVER_CONNECTION* SERVER_FIND_CONNECTION_FROM_PIPE(QV_SERVER* server, const CLS_PIPE* pipe);

// ---- preference pages ----
struct PPDIALOG;
// Adds the network settings page and the "Logging" page.
void SERVER_APPEND_PREFS(struct PPDIALOG* panels, QV_SERVER* server);
// The "Logging" page's hook (user data: the server).
u32 _SERVER_LOG_PREFS(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                      void* userData);

// ---- the message server's hooks (refcon: the QV_SERVER) ----
u32 _SERVER_PIPE_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
u32 _SERVER_PIPE_FILE(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe, u32 extraSize,
                      void* extraData);
void _SERVER_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
// The connections window's hook.
u32 _SERVER_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                 void* userData);
