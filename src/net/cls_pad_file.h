// File reception and same-machine delivery, the two further services of the packet layer.
//
// File reception: a peer sends a whole file as a descriptor packet (flag 0x2, index 1) followed by
// the file's data part (flag 0x2) and resource part (flag 0x4) in chunks. The name in the
// descriptor is the sender's, so it is only ever used as a plain name inside this program's own
// receiving folder, and only after it passed the name checks; the owner's file hook decides
// whether the file is taken (event 8) and learns of the finished file (event 9). A file that
// does not arrive whole is deleted, never reported.
//
// Same-machine delivery: when the configuration exchange finds the two ends of a pipe in two
// processes of this machine, packets go over a Unix-domain socket that each process keeps in the
// program's data folder instead of through the pipe's transport. The kernel names the sending
// process of every connection, and a packet is taken only for a pipe whose recorded peer is that
// process; every header is checked as if it had come from the pipe's transport.
#pragma once

#include <string>

#include "framework/ft_io.h"
#include "framework/qv_types.h"
#include "net/cls_pad.h"
#include "net/cls_pipe.h"

// The file descriptor: the first 320 bytes of the descriptor packet's payload (big-endian).
typedef struct CLS_FILE_DESC {
  u32 dataSize;      // bytes of the data part
  u32 resourceSize;  // bytes of the resource part
  u8 name[36];       // the sender's name for the file, length-prefixed
  u32 type;          // four-character file type
  u32 creator;       // four-character creator
  u16 unused;        // converted, not used
  u8 rest[266];      // not interpreted
} CLS_FILE_DESC;
static_assert(sizeof(CLS_FILE_DESC) == 320);
void CLS_FILE_DESC_SWIXEL(CLS_FILE_DESC* desc);

// File hook events.
enum : i16 {
  kCLS_FILE_OFFERED = 8,   // answer true to take the file
  kCLS_FILE_RECEIVED = 9,  // the file is complete; answer false to have it deleted
};

// Longest file name a peer may give.
constexpr u8 kCLS_FILE_NAME_MAX = 31;
// The sub-folder of the program's data folder that takes received files.
inline constexpr const char* kCLS_FILE_FOLDER = "Received Files";

// The reception state of one pipe, made on the first descriptor packet (held in pipe->fileTransfer).
typedef struct CLS_FILE_RECEPTION {
  u8 receiving;           // a file is being received
  u32 code;               // the file's message code, total size and packet count
  u32 totalSize;
  u32 expectedCount;
  u32 lastIndex;          // index of the last packet taken
  QVFSSPEC destination;   // where the file is written: the receiving folder and the checked name
  FTREF* dataRef;        // open write handles of the data and resource parts
  FTREF* resourceRef;
  u8 resourceOpened;      // the resource part has been opened (it is written after the data part)
  CLS_FILE_DESC desc;     // the descriptor, numbers in host order
  u32 dataReceived;       // decoded bytes written to each part
  u32 resourceReceived;
  u32 extraSize;          // payload bytes after the descriptor, handed to the hook
  void* extra;
  void* progress;         // the progress window while the file arrives (window services), or NULL
} CLS_FILE_RECEPTION;

// ---- file reception (the packet layer's dispatch; each takes and frees the packet) ----
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_FILE_HOOK fileHook,
                                            void* refcon);
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_FILE_HOOK fileHook,
                                           void* refcon);
void _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_FILE_HOOK fileHook,
                                           void* refcon);
// From the pipe's clean-up: a file still arriving is closed and deleted, the state freed.
void _CLS_PAD_FILE_CLEANUP(CLS_PIPE* pipe);
// True for a name a peer may give a file: 1 to 31 characters, no '/', ':' or NUL, not "." or "..".
bool CLS_PAD_FILE_NAME_OK(ConstStringPtr name);
// The folder received files go to (made when missing); false when there is none.
bool CLS_PAD_FILE_GET_FOLDER(QVFSSPEC* folder);

// ---- same-machine delivery ----
// Hands the packet in flight (wire order) to the peer process; true when it counts as written
// (sent, or given up after an error that a retry cannot mend), false to try again on a later pass.
bool _CLS_PROCESS_PIPE_OUT_LOCAL(CLS_PIPE* pipe);
// Whether this process takes same-machine deliveries for client (0) or server (1) pipes: true
// while it has a client (or server) and its socket listens. The configuration offers the process
// number and pipe id only then. The socket is opened on the first question.
bool _CLS_PAD_LOCAL_HANDLER_INSTALLED(u8 server);
// One delivery as it arrived on the socket from process `sender`: a u32 event id ('CLSc' to a
// client pipe, 'CLSs' to a server pipe, big-endian) and the packet's wire image. 0 when it was
// taken, else the error a sender would be answered with (-108 no such pipe, -50 malformed).
i16 _CLS_PAD_LOCAL_RECEIVE(i32 sender, const u8* message, u32 length);
// Takes the packet out of a delivery and dispatches it like a packet read from the pipe.
i16 _CLS_PAD_DISPATCH_AE(const u8* packet, u32 length, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook,
                         CLS_FILE_HOOK fileHook, void* refcon);
// Reads what waits on the socket and dispatches it (the "Same Machine" hook runs it each pass).
void _CLS_PAD_LOCAL_IDLE(void* refcon);
// Closes the socket and every connection and removes the socket file.
void _CLS_PAD_LOCAL_SHUTDOWN(void* refcon);
// The socket file of a process (empty when the data folder has none or the path is too long).
bool _CLS_PAD_LOCAL_PATH(i32 pid, std::string* path);

constexpr u32 kCLS_AE_TO_CLIENT = 0x434C5363;  // 'CLSc'
constexpr u32 kCLS_AE_TO_SERVER = 0x434C5373;  // 'CLSs'
