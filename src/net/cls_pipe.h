// The pipe: a bidirectional byte stream to one peer, whatever transport carries it (TCP, AppleTalk,
// a serial line, or a dummy that accepts everything and delivers nothing). It holds the peer's
// address, the transport's four functions, the owner's status hook and the automatic reconnection
// of a broken connection. Everything runs on the main thread from the owners' idle calls, except
// status 15, which the TCP transport raises from its readiness notifier.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_adr.h"

typedef struct CLS_PIPE CLS_PIPE;

// Status codes handed to the owner's hook.
enum : i16 {
  kCLS_PIPE_OPENED = 1,
  kCLS_PIPE_REOPENED = 2,        // re-opened after a break
  kCLS_PIPE_BROKEN = 3,          // a reconnect follows in 10 s
  kCLS_PIPE_CLOSED = 4,
  kCLS_PIPE_CONNECT_FAILED = 5,
  kCLS_PIPE_INPUT = 6,           // input available
  kCLS_PIPE_WRITE_COMPLETE = 7,  // every byte of the last write has gone to the network
  kCLS_PIPE_WRITE_FAILED = 8,
  kCLS_PIPE_PEER_CONFIG = 9,     // packet layer
  kCLS_PIPE_PEER_IDENTITY = 10,
  kCLS_PIPE_CLOCK_SYNC = 11,
  kCLS_PIPE_QUEUE_EMPTY = 12,
  kCLS_PIPE_PACKET_WRITTEN = 13,
  kCLS_PIPE_PACKET_NEXT = 14,
  kCLS_PIPE_WAKEUP = 15,         // from the readiness notifier: a hint to run the main loop, nothing else
};
typedef i16 CLS_PIPE_STATUS;

// Pipe kinds.
enum : i16 {
  kCLS_PIPE_APPLETALK = 1,
  kCLS_PIPE_TCPIP = 2,
  kCLS_PIPE_SERIAL = 3,
  kCLS_PIPE_DUMMY = 4,
};

// Flag bits.
enum : u32 {
  kCLS_PIPE_F_OPEN = 1,
  kCLS_PIPE_F_AUTO_RECONNECT = 2,  // retry every 10 s when the connection breaks
  kCLS_PIPE_F_BROKEN = 4,          // closed by the peer or the network while auto-reconnect was set
  kCLS_PIPE_F_LISTENING = 8,
  kCLS_PIPE_F_CLOSING = 16,        // packet layer: the peer sent a close packet
  kCLS_PIPE_F_KEEPALIVE = 32,
  kCLS_PIPE_F_OPENING = 64,        // a TCP connection attempt is under way
  kCLS_PIPE_F_SAME_MACHINE = 128,
  kCLS_PIPE_F_SERVER = 256,
  kCLS_PIPE_F_FILE_COMPRESS = 0x600,
  kCLS_PIPE_F_FILE_SCRAMBLE = 0x800,
  kCLS_PIPE_F_MSG_COMPRESS = 0x3000,
  kCLS_PIPE_F_MSG_SCRAMBLE = 0x4000,
  kCLS_PIPE_F_POLL_ANSWERED = 0x8000,
  kCLS_PIPE_F_MESSAGE_END = 0x10000,
  kCLS_PIPE_F_BATCHING = 0x80000,
  kCLS_PIPE_F_CLEANUP_MASK = 0x7E80,  // cleared by every cleanup
};

typedef void (*CLS_STATUS_HOOK)(CLS_PIPE* pipe, i16 status, void* refcon);
// The message callback of every pipe owner and of the data chain (the packet layer calls it).
typedef u32 (*CLS_DATA_HOOK)(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);

// The transport's functions.
typedef bool (*CLS_PIPE_READ_FN)(CLS_PIPE* pipe, void* buffer, u16* length);
typedef bool (*CLS_PIPE_WRITE_FN)(CLS_PIPE* pipe, const void* buffer, u16* length);
typedef bool (*CLS_PIPE_COUNT_FN)(CLS_PIPE* pipe, u16* count);
typedef i16 (*CLS_PIPE_WDONE_FN)(CLS_PIPE* pipe);  // 1 outstanding, 0 done, negative failed

typedef struct CLS_PIPE_CHAIN {
  CLS_DATA_HOOK fn;
  void* refcon;
  u16 flag;  // 0: offered every message before the owner's hook
} CLS_PIPE_CHAIN;

struct CLS_PIPE {
  CLS_PIPE* next;               // the owner's list
  CLS_PIPE* prev;
  CLS_ADR address;              // the peer's address, copied in by every successful open
  u16 localPort;                // local TCP port of the connection being set up
  u32 maxPacket;                // largest write the transport takes at once
  u16 createdMaxPacket;         // as the transport set it at creation; restored by every cleanup
  i16 kind;                     // kCLS_PIPE_APPLETALK ... kCLS_PIPE_DUMMY
  void* xport;                  // the transport's own record; NULL for dummy pipes
  void* refcon;                 // passed to the status hook
  u32 flags;                    // kCLS_PIPE_F_...
  u32 keepAlive;                // seconds between keep-alive polls; 0 means 60
  u16 pollState;                // packet layer: 1 while a poll is unanswered
  QVT reconnectTime;            // when a broken pipe next tries to reconnect
  QVT keepAliveDeadline;        // packet layer
  i16 writeRetries;             // packet layer
  u8 serverIdleMark;            // server endpoint: the pipe has work (set from the readiness notifier too)
  u32 peerIp;                   // the peer's IPv4 address while connected (property 8)
  u32 peerHardware;             // from the peer's configuration message
  u32 peerPlatform;
  u8 peerProcess[8];            // process number of a same-machine peer
  u32 peerPipeId;               // the peer's pipe id for same-machine delivery
  CLS_PIPE_READ_FN read;        // the transport table
  CLS_PIPE_WRITE_FN write;
  CLS_PIPE_COUNT_FN count;
  CLS_PIPE_WDONE_FN writeDone;
  CLS_STATUS_HOOK hook;         // may be NULL
  void* outputQueue;            // packet layer lists and packets
  void* inputList;
  void* packetOut;
  void* packetIn;
  void* fileTransfer;           // file transfer state and request
  void* fileRequest;
  CLS_PIPE_CHAIN* chain;        // data chain (a MEM_DB_ array)
  u16 chainCount;
  u32 stats[10];                // packets and bytes sent, delivered, batched, compressed
  void* identity;               // the peer's identity message while status 10 is raised
  u16 lastCount;                // the byte count last answered by CLS_PIPE_COUNT
  u32 id;                       // this pipe's handle in the pipe registry: what goes on the wire
  u8 remoteControl;             // the peer may restart, shut down, quit or relaunch this program
  u8 partnerServer;             // the peer is this program's partner server (master/slave messages)
  // Limits a server puts on what one peer may make it hold (0: none), and what it holds now.
  u32 inputLimit;               // bytes of packets waiting for reassembly
  u32 outputLimit;              // bytes of packets queued for the peer
  u32 maxMessage;               // the largest message (as sent) the peer may announce
  u32 inputBytes;               // packet layer: what the input list holds
  u32 outputBytes;              // packet layer: what the output queue holds
  u8 partialInput;              // packet layer: bytes of an unfinished packet are waiting
  u32 partialMark;              // packet layer: tick mark a keep-alive period after the last whole
                                // packet (or the first byte after it) while partialInput is set
  u8 handshakePending;          // server endpoint: opened, the peer's configuration not yet in
  u32 handshakeMark;            // server endpoint: tick mark by which it must be in
  u8 outputOverflow;            // server endpoint: the peer left too much unread; closed next visit
};

// ---- creation and disposal ----
CLS_PIPE* CLS_PIPE_NEW_EXTENDED(CLS_PIPE** list, i16 kind, CLS_STATUS_HOOK hook, void* refcon, u8 listen,
                                u16 portOrIndex, ConstStringPtr atName, ConstStringPtr atType);
CLS_PIPE* CLS_PIPE_NEW(CLS_PIPE** list, i16 kind, CLS_STATUS_HOOK hook, void* refcon, u8 listen, u16 port);
// A pipe of the address's kind, opened synchronously; NULL (and no pipe) when the open fails.
CLS_PIPE* CLS_PIPE_NEW_AND_OPEN(CLS_PIPE** list, CLS_STATUS_HOOK hook, void* refcon, CLS_ADR* address);
void CLS_PIPE_KILL(CLS_PIPE* pipe, CLS_PIPE** list);
// The pipe registered under a handle, or NULL.
CLS_PIPE* CLS_PIPE_FROM_ID(u32 id);

// ---- opening and closing ----
bool CLS_PIPE_OPEN_ASYNC(CLS_PIPE* pipe, CLS_ADR* address);
bool CLS_PIPE_OPEN(CLS_PIPE* pipe, CLS_ADR* address);
bool CLS_PIPE_CLOSE(CLS_PIPE* pipe);
bool CLS_PIPE_IS_OPEN(const CLS_PIPE* pipe);
// The peer runs on this machine: a same-machine pipe, loopback, or one of this machine's addresses.
bool CLS_PIPE_PEER_IS_THIS_MACHINE(const CLS_PIPE* pipe);

// ---- data ----
bool CLS_PIPE_COUNT(CLS_PIPE* pipe, u16* count);
bool CLS_PIPE_READ(CLS_PIPE* pipe, void* buffer, u16* length);
// Bytes written (0 on any failure); with wait, until the write is done or timeout seconds (0: 10).
u16 CLS_PIPE_WRITE_EXTENDED(CLS_PIPE* pipe, const void* buffer, u16 length, u8 wait, i16 timeout);
bool CLS_PIPE_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length);
bool CLS_PIPE_WRITE_SYNC(CLS_PIPE* pipe, const void* buffer, u16 length);
bool CLS_PIPE_WRITE_SYNC_PSTR(CLS_PIPE* pipe, ConstStringPtr text);
bool CLS_PIPE_IS_WRITE_DONE(CLS_PIPE* pipe);
void CLS_PIPE_FLUSH(CLS_PIPE* pipe);
i16 CLS_PIPE_IDLE(CLS_PIPE* pipe);
bool CLS_PIPE_INSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_DATA_HOOK fn, void* refcon, u16 flag);
void CLS_PIPE_UNINSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_DATA_HOOK fn, void* refcon);
// 6 the address record, 7 its display text, 8 the u32 peer address, 9 one byte of message
// compression bits, 10 one byte of file compression bits; other ids answer false.
bool CLS_PIPE_GET_PROPERTY(CLS_PIPE* pipe, u16 id, void* out);

// The server endpoint's work mark: the readiness notifier sets it (on whichever thread takes the
// batch) beside the main thread, so both sides go through these.
void CLS_PIPE_SET_WORK_MARK(CLS_PIPE* pipe);
bool CLS_PIPE_TAKE_WORK_MARK(CLS_PIPE* pipe);  // clears it; true when it was set
bool CLS_PIPE_HAS_WORK_MARK(const CLS_PIPE* pipe);

// Test seam (NULL: none): every byte the pipe layer reads or writes, with the tick it moved at;
// `written` is 1 for bytes going out.
typedef void (*CLS_PIPE_TAP)(CLS_PIPE* pipe, u32 tick, u8 written, const u8* bytes, u16 length, void* refcon);
void CLS_PIPE_SET_TAP(CLS_PIPE_TAP tap, void* refcon);

// ---- called by the transports ----
void _CLS_PIPE_OPEN_MESSAGE(CLS_PIPE* pipe);
void _CLS_PIPE_CLOSE_MESSAGE(CLS_PIPE* pipe);
void _CLS_PIPE_CLEANUP(CLS_PIPE* pipe);
void _CLS_PIPE_STATUS(CLS_PIPE* pipe, i16 status);
