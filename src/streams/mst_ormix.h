// The ORMIX stream between an encoder node and its decoders: one audio and one video stream with
// their descriptions in packets, over the message server's TCP pipes or through the router.
//
// A packet (every number 32 bits in the sender's byte order): 0 mark 2; 4 zero; 8 the audio
// selection mask; 12 and 16 the encoder's two carried values; 20 and 24 the sizes of the audio and
// video descriptions that follow (0 or 1276); 28 and 32 the audio and video data bytes; then the
// descriptions present, the audio data, the video data. A mask request (message code 2) is 16
// bytes: mark 1, the mask and two values for the encoder's change callback.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "net/cls_pipe.h"

constexpr u32 kORMIX_HEADER = 36;
constexpr u32 kORMIX_PACKET_CODE = 1;
constexpr u32 kORMIX_MASK_CODE = 2;
constexpr u32 kORMIX_MASK_SIZE = 16;
constexpr u32 kORMIX_DEFAULT_MASK = 0x20001;

// Who may connect to an encoder's server and send it mask requests. The peer is matched against
// the entries in order; a peer no entry matches is refused and logged once per connection. The
// default admits this machine and the partner server.
enum : u8 {
  kORMIX_MATCH_ADDRESS = 0,       // ip and mask
  kORMIX_MATCH_THIS_MACHINE = 1,
  kORMIX_MATCH_PARTNER = 2,
};
constexpr u16 kORMIX_ALLOW_MAX = 16;
typedef struct OrmixAllowEntry {
  u32 ip;    // IPv4, host order
  u32 mask;  // bits of ip that must match
  u8 match;  // kORMIX_MATCH_
} OrmixAllowEntry;
typedef struct OrmixAllowList {
  u16 count;
  OrmixAllowEntry entries[kORMIX_ALLOW_MAX];
} OrmixAllowList;

void ORMIX_ALLOW_DEFAULTS(OrmixAllowList* list);
// False (and the list unchanged) for a count above the table.
bool ORMIX_ALLOW_SET(const OrmixAllowList* list);
void ORMIX_ALLOW_GET(OrmixAllowList* list);
bool ORMIX_ALLOW_PIPE(const CLS_PIPE* pipe);

// The change callback of both nodes: three values and the refcon.
typedef void (*OrmixChangeFn)(u32 a, u32 b, u32 c, std::uintptr_t refcon);

// A packet of size bytes is sound: its length is the header and its four sizes, each description
// size is 0 or 1276 and each description present holds a record of 1276 bytes with settings of at
// most 1000. Converts a packet of the other byte order to host order in place first.
bool ORMIX_PACKET_CHECK(u8* packet, u32 size);
// Turns a packet in place from the other byte order into this machine's (its mark reads above
// 100) or from this machine's into the other's: the header and the descriptions present. False
// when a description size is not 0 or 1276 or a description runs past the size.
bool ORMIX_PACKET_SWAP(u8* packet, u32 size);

// The mask request a decoder sends for the given audio selection mask, in this machine's order.
void ORMIX_MASK_REQUEST(u32 mask, u8 out[kORMIX_MASK_SIZE]);

// The message hooks of the two nodes (refcon: the node's private data); each frees the message.
// Exposed for the fuzz program.
u32 _MST_ORMIX_ENCODER_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
u32 _MST_ORMIX_DECODER_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
