// The packet layer: turns messages (a u32 code and a byte block) into packets on a pipe and back.
// Sending compresses and scrambles as the pipe is configured, cuts a message into packets that fit
// the pipe's largest packet, queues them (urgent ones in front, replaceable ones over a waiting
// copy), batches small ones when the peer allows it and writes one packet at a time. Receiving
// reads packets, consumes the control packets, reassembles messages, undoes scramble and coding and
// hands each message to the owner's data chain and data hook. Main thread only; no thread, timer
// or hook of its own: the endpoints drive it from their idle routines.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pipe.h"

constexpr u32 kCLS_PAD_MAGIC = 0x4D774166;  // "MwAf"
constexpr u32 kCLS_PAD_HEADER = 44;         // bytes of the wire header
constexpr u32 kCLS_PAD_BATCH_MAX = 10000;   // inner packets taken from one batch

// Packet flags.
enum : u32 {
  kCLS_PAD_F_EMPTY = 0x0001,       // a message without data
  kCLS_PAD_F_FILE_DATA = 0x0002,   // file transfer, data part (index 1 carries the descriptor)
  kCLS_PAD_F_FILE_RSRC = 0x0004,   // file transfer, resource part
  kCLS_PAD_F_BROADCAST = 0x0008,   // sent by a server broadcast; receivers do not interpret it
  kCLS_PAD_F_CLOSE = 0x0010,       // the receiver cleans up its side
  kCLS_PAD_F_POLL_REQUEST = 0x0020,
  kCLS_PAD_F_POLL_REPLY = 0x0040,
  kCLS_PAD_F_RLE = 0x0080,         // the message is run-length coded
  kCLS_PAD_F_SCRAMBLED = 0x0100,   // this packet's payload is scrambled
  kCLS_PAD_F_CONFIG = 0x0200,      // 'NILL': the peer's configuration record
  kCLS_PAD_F_HUFFMAN = 0x0400,     // the message is Huffman coded
  kCLS_PAD_F_SYSTEM = 0x0800,      // a system message; the code is its number
  kCLS_PAD_F_BATCH = 0x1000,       // 'PCKS': complete packets one after the other
};

// The header as it goes on the wire: every word big-endian there, host order while queued.
typedef struct CLS_PACKET_HEADER {
  u8 scratch[16];  // the sender's own; written as zeros, never read by a receiver
  u32 magic;       // kCLS_PAD_MAGIC
  u32 code;        // message code
  u32 flags;       // kCLS_PAD_F_...
  u32 totalSize;   // bytes of the whole message as sent (after coding)
  u32 chunkSize;   // payload bytes of this packet
  u32 count;       // packets of the message
  u32 index;       // this packet's position, 1 to count
} CLS_PACKET_HEADER;
static_assert(sizeof(CLS_PACKET_HEADER) == 44);

// Converts the seven header words between host order and big-endian (either way).
void CLS_PAD_SWIXEL_HEADER(CLS_PACKET_HEADER* header);
// A header from a peer (host order) that fits this pipe: right magic, index within its count, a
// chunk the pipe's packets can hold and no larger than the message.
bool CLS_PAD_HEADER_OK(const CLS_PIPE* pipe, const CLS_PACKET_HEADER* header);

// One packet: the local bookkeeping, then the wire image (header and chunkSize payload bytes) in
// the same framework block. The bookkeeping stays off the wire, so no local pointer ever leaves
// the process.
typedef struct CLS_PACKET {
  struct CLS_PACKET* next;  // output queue or input list
  struct CLS_PACKET* prev;
  CLS_PIPE* pipe;           // the pipe it belongs to
  u32 sendLength;           // bytes handed to the transport (header and payload, payload for code 0)
  u32 received;             // bytes of the wire image read so far (packet being received)
  u8 written;               // the transport has taken the packet; waiting for its completion
  u8 wireOrder;             // the header words are big-endian
  CLS_PACKET_HEADER h;      // the wire image starts here; the payload follows at once
} CLS_PACKET;

// The payload of a packet.
inline u8* CLS_PAD_PAYLOAD(CLS_PACKET* p) { return reinterpret_cast<u8*>(&p->h) + kCLS_PAD_HEADER; }
// Makes a zero-filled detached packet for `chunk` payload bytes (NULL when memory is short).
CLS_PACKET* CLS_PAD_NEW_PACKET(u32 chunk);

// The file callback (file reception): only its low byte is the answer.
typedef u32 (*CLS_FILE_HOOK)(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe,
                             u32 extraSize, void* extraData);
// Decides whether a waiting message may take a new payload.
typedef u8 (*CLS_PAD_COMPARE)(u32 code, void* queuedPayload, void* newPayload);

// ---- sending ----
// Queue one message on a pipe's output queue (queue: &pipe->outputQueue). The data is copied.
// True when the message was queued; false (with any packets already queued left queued) when
// memory is short or the pipe's packets cannot hold a payload.
bool CLS_PAD_MAKE(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u16 maxPacket,
                  u8 broadcast);
bool CLS_PAD_MAKE_EXTENDED(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u16 maxPacket,
                           u8 broadcast, u8 urgent, u8 replace, CLS_PAD_COMPARE compare);
// A single packet with the given flags, never coded or scrambled (the control messages).
bool _CLS_PAD_MAKE_SINGLE(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u32 flags,
                          u8 urgent, u8 replace);

// ---- service passes ----
// Read input, deliver at most one message, run the keep-alive, write output, finish a requested
// close. True when anything happened.
bool CLS_PROCESS_PIPE_PACKETS(CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, void* refcon);
bool CLS_PROCESS_PIPE_IN_PACKETS(CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, void* refcon);
bool CLS_PROCESS_PIPE_OUT_PACKETS(CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, void* refcon);
// Reassembles and delivers the first complete message of the input list; true when one was.
bool CLS_PAD_CHECK(void** inputList, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, void* refcon);
// Frees every packet of a queue or list.
void CLS_PAD_DISPOSE(void** queue);
// Logs an error in what a peer sent, naming the peer's address before the routine.
void _CLS_PAD_INPUT_LOG(const CLS_PIPE* pipe, const char* text, i32 code, const char* routine);
// Dispatches one complete received packet (host-order header, pipe set); takes the packet.
void _CLS_PROCESS_PIPE_IN_COMPLETE(CLS_PACKET* packet, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook,
                                   CLS_FILE_HOOK fileHook, void* refcon);
