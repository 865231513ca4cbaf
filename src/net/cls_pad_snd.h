// The packet layer's own messages between two peers: the configuration record exchanged when a
// connection opens, the poll packets that keep an idle connection alive and bring the server's
// clock to the client, and the system messages (identity, time-code configuration, remote
// control). Main thread only, inside the packet layer's pass or the endpoints' status functions.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pad.h"
#include "net/cls_pipe.h"

constexpr u32 kCLS_CONFIG_CODE = 0x4E494C4C;  // 'NILL'
constexpr u32 kCLS_POLL_CODE = 0x504F4C4C;    // 'POLL'
constexpr u32 kCLS_BATCH_CODE = 0x50434B53;   // 'PCKS'
constexpr i16 kCLS_CONFIG_VERSION = 5;
constexpr u32 kCLS_SAME_MACHINE_PACKET = 40960;  // largest packet between two processes of one machine

// The configuration record (40 bytes). Words 0 to 27 are big-endian on the wire; the process
// number and pipe id mean something only to a process on the same machine and stay in host order.
typedef struct CLS_CONFIG {
  i16 version;           // 5
  i16 fileCompression;   // 0 none, 1 run-length, 2 Huffman
  i16 fileScramble;      // 0 off, 1 on
  i16 msgCompression;    // 0 none, 1 run-length, 2 Huffman
  i16 msgScramble;       // 0 off, 1 on
  i16 spare;
  u32 platform;          // 'MAC '
  u32 hardware;          // the sender's 32-bit hardware address
  u32 keepAlive;         // seconds of silence before a poll (server); 0 from a client
  u32 maxPacket;         // the sender's largest packet; 0 leaves the receiver's unchanged
  u32 processLow;        // same-machine delivery only, else 0
  u32 processHigh;
  u32 pipeId;            // the sender's pipe for same-machine delivery; 0 when not offered
} CLS_CONFIG;
static_assert(sizeof(CLS_CONFIG) == 40);
void CLS_CONFIG_SWIXEL(CLS_CONFIG* config);

// System message numbers.
enum : u32 {
  kCLS_PRIV_REBOOT = 1,
  kCLS_PRIV_SHUTDOWN = 2,
  kCLS_PRIV_QUIT = 3,
  kCLS_PRIV_RELAUNCH = 4,
  kCLS_PRIV_IDENTITY = 6,
  kCLS_PRIV_MAKE_MASTER = 9,    // application event 19
  kCLS_PRIV_MAKE_SLAVE = 10,    // application event 20
  kCLS_PRIV_APP_CONFIG = 11,    // application event 23
};

// The identity payload (144 bytes): who the peer program is.
typedef struct CLS_PRIV_MSG {
  Str63 machineName;
  Str63 clientName;
  u32 number;            // big-endian; every sender here sends 0
  u8 spare[12];
} CLS_PRIV_MSG;
static_assert(sizeof(CLS_PRIV_MSG) == 144);

// The server's clock as last estimated by a client pipe of this process.
extern QVT gSRV_TIME;

// ---- sending ----
bool CLS_PAD_SND_PRIV_MSG(CLS_PIPE* pipe, const void* data, u32 size, u32 code);
bool CLS_PAD_SND_IDENT_MSG(CLS_PIPE* pipe, ConstStringPtr machineName, ConstStringPtr clientName, u32 number);
bool CLS_PAD_SND_APP_CONFIG(CLS_PIPE* pipe);
// Queues the configuration record (size bytes of it) in front of the queue.
bool _CLS_PAD_MAKE_CONFIG_PACK(void** queue, CLS_PIPE* pipe, const CLS_CONFIG* record, u32 size);
// Queues a poll request or reply, urgent and replacing a poll still waiting; stampA is the stamp
// A of the request being answered (NULL: none).
bool _CLS_PAD_MAKE_SYNC_PACK(void** queue, CLS_PIPE* pipe, u16 maxPacket, u8 reply, const QVT* stampA);
// Queues this side's configuration: from the server's settings on a server pipe, the client's
// fixed values otherwise. processId/pipeId are 0 unless same-machine delivery is offered.
bool _CLS_PAD_SEND_CONFIG(CLS_PIPE* pipe, i16 fileCompression, i16 fileScramble, i16 msgCompression,
                          i16 msgScramble, u32 keepAlive, u8 offerSameMachine);

// ---- remote control ----
// The permission for the peer of a pipe to restart, shut down, quit or relaunch this program
// (system messages 1 to 4), and the mark of a pipe whose peer is this program's partner server
// (system messages 9 and 10). Both are off when a pipe is made and end with its connection.
void CLS_PAD_GRANT_REMOTE_CONTROL(CLS_PIPE* pipe, u8 granted);
void CLS_PAD_SET_PARTNER_SERVER(CLS_PIPE* pipe, u8 partner);

// ---- receiving (the packet layer's dispatch; each takes the packet) ----
void _CLS_PAD_RECEIVE_POLL(CLS_PACKET* packet, CLS_PIPE* pipe);
void _CLS_PAD_RECEIVE_CONFIG(CLS_PACKET* packet, CLS_PIPE* pipe);
void _CLS_PAD_RECEIVE_PRIV_MSG(CLS_PACKET* packet, CLS_PIPE* pipe);

// ---- keep-alive ----
// Every complete incoming packet: the peer is alive.
void _CLS_PAD_SIGN_OF_LIFE(CLS_PIPE* pipe);
// Polls a silent peer and closes the pipe after a second silent period; true when it acted.
bool _CLS_PAD_KEEPALIVE(CLS_PIPE* pipe);
