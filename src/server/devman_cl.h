// The device client: how a program uses the devices of a device server over the network. It
// connects to a server, captures a device, sends it commands (with or without waiting for their
// results), receives its status and releases it. Captures of one server share one connection;
// a connection that breaks is reopened by the packet layer and every capture on it is made again.
// Main thread only: the synchronous calls pump their connection themselves while they wait.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "server/devman_msg.h"

struct DEVMAN_CL_LIST;

// Status of a captured device: (0, capture id, the status message in host order, refcon).
typedef void (*DEVMAN_CL_STATUS_PROC)(u32 zero, u32 captureId, DEVMAN_STATUS_MSG* status, void* refcon);
// Result of a command: (0, capture id, the result block in host order, refcon). The block stays
// the library's unless the caller asked for it through the out pointer.
typedef void (*DEVMAN_CL_RESULT_PROC)(u32 zero, u32 captureId, DEVMAN_CMD* result, void* refcon);

// One capture.
typedef struct DEVMAN_CL_NODE {
  struct DEVMAN_CL_NODE* next;      // the client list
  struct DEVMAN_CL_NODE* prev;
  DEVMAN_CL_LIST* list;
  u8 fileNode;                      // receives its connection's file transfers; never shared
  u8 releaseRequested;              // the idle releases the node
  u8 statusPending;                 // the idle delivers the capture's status once
  u8 resultOutstanding;             // a command with a result callback awaits its result
  u32 resultDeadline;               // tick mark: when that result is overdue
  u8 lastCommand[sizeof(DEVMAN_CMD)];  // the last command sent with a result callback
  u16 pendingTransfers;             // decremented by each file event
  CLS_CLIENT* connection;           // shared by every node with an equal address
  CLS_ADR address;
  DEV_CAP capture;                  // host order: ids, usage, description, latest status
  DEVMAN_CL_STATUS_PROC statusProc;
  CLS_FILE_HOOK fileProc;
  void* statusRefcon;
  void* fileRefcon;
} DEVMAN_CL_NODE;

// ---- life ----
// Makes the client list once (later calls answer true at once) and registers its idle and exit
// hooks. The name is the program's.
bool DEVMAN_CL_INIT(ConstStringPtr name);
// The client list, or NULL before DEVMAN_CL_INIT and after the exit hook.
DEVMAN_CL_LIST* DEVMAN_CL_GET_LIST();
// The first node of the client list (NULL when there is none).
DEVMAN_CL_NODE* DEVMAN_CL_FIRST_NODE();

// ---- captures ----
// Captures a device: NULL for device id 0, without client list, when no server answers or the
// server refuses. A null address or an empty one (kind 0) takes the default address; headless
// the host chooser confirms it.
DEVMAN_CL_NODE* DEVMAN_CL_CAPTURE(CLS_ADR* address, u32 deviceId, u8 ignored, u16 usage,
                                  DEVMAN_CL_STATUS_PROC statusProc, void* refcon);
// Releases a node of the client list (waiting for the server's answer) and frees its connection
// when no other node uses it. Other pointers are ignored.
void DEVMAN_CL_RELEASE(DEVMAN_CL_NODE* node);

// ---- commands ----
void DEVMAN_CL_CMD_INIT(DEVMAN_CMD* cmd, u16 mode);  // zero-fills the 172 bytes, sets the mode
// A new 284-byte command block whose extra data is a big-endian CLIPSTUFF with the given fields;
// the caller sets the code and sends it. NULL when no memory.
DEVMAN_CMD* DEVMAN_CLIP_CMD_CREATE(u32 flags, u32 clientKey, u32 entryId, u32 word20, u32 word28, u32 word32,
                                   const u32* timeCode, const u32* inPoint, const u32* outPoint);
// Sends a command (host order; the library converts a copy). With a callback its result is
// delivered to it; with wait the call returns only when the result came, the connection dropped,
// the time-out passed (0: 10 s) or the user aborted. Answers the server's sequence id or 0.
// Without callback and out pointer, a waited result of the same extra size is copied over cmd.
u32 DEVMAN_CL_CMD_EXTENDED(DEVMAN_CL_NODE* node, DEVMAN_CMD* cmd, DEVMAN_CL_RESULT_PROC callback, void* refcon,
                           u8 wait, DEVMAN_CMD** out, i32 timeoutSeconds);
// An immediate command with four parameters and no result wanted.
u32 DEVMAN_CL_CMD_QUICK_P4(DEVMAN_CL_NODE* node, u16 code, u32 p1, u32 p2, u32 p3, u32 p4);

// ---- the device chooser ----
// Lists a server's devices (through the endpoint, or a temporary one on the address) and answers
// the chosen device's id (0: none, cancelled or no answer). An empty address is first chosen with
// the host chooser "Select a Device Server:" and becomes the default server. The devices are shown
// in the chooser dialog (6053: the title, a list of names and descriptions, the first row
// selected; OK or a double click confirms); without a user interface the first row is the answer.
u32 DEVMAN_CL_SELECT_DEVICE(CLS_CLIENT* endpoint, ConstStringPtr title, StringPtr outName, CLS_ADR* address);
// The chooser dialog over a list: the index confirmed, or -1 for cancel.
i32 _DEVMAN_CL_CHOOSE(const MED_INFO* devices, u32 count, ConstStringPtr title);
// A policy that answers in place of the chooser dialog (tests): given the list, the index
// confirmed, or -1 for cancel. NULL puts the dialog back.
typedef i32 (*DEVMAN_CL_CHOOSER_POLICY)(const MED_INFO* devices, u32 count);
void DEVMAN_CL_SET_CHOOSER_POLICY(DEVMAN_CL_CHOOSER_POLICY policy);

// ---- default server address ----
// The default host, a setting of the client ("127.0.0.1" until set).
void DEVMAN_CL_SET_DEFAULT_HOST(ConstStringPtr host);
void DEVMAN_CL_GET_DEFAULT_ADDRESS(CLS_ADR* address);

// ---- the connection's hooks and the library's own hooks ----
u32 _DEVMAN_CL_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
void _DEVMAN_CL_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
u32 _DEVMAN_CL_FILE(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe, u32 extraSize,
                    void* extraData);
void _DEVMAN_CL_IDLE();
void _DEVMAN_CL_KILL();

// The application's entry for the archive notifications (messages 16, 17, 18) the client gets.
void DEVMAN_CL_ARCHIVE_MSG();

// Appends a node for a capture already made on a connection (capturing ends with it; fuzz
// programs and tests make nodes with it without a server exchange). NULL without client list.
DEVMAN_CL_NODE* _DEVMAN_CL_NODE_ADD(CLS_CLIENT* connection, const CLS_ADR* address, const DEV_CAP* capture,
                                    DEVMAN_CL_STATUS_PROC statusProc, void* refcon);
// Outstanding entries of the client list: commands sent with a callback or waiting.
u32 DEVMAN_CL_OUTSTANDING_COUNT();
