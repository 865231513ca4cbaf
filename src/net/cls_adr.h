// The network address record: one fixed-size description of every connection the system makes (an
// AppleTalk name, a TCP/IP host and port, a serial port or a loop), its byte-order swap, comparison
// and display text, and the dotted text form of IPv4 addresses.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"

// Address kinds.
enum : i16 {
  kCLS_ADR_APPLETALK = 1,
  kCLS_ADR_TCPIP = 2,
  kCLS_ADR_SERIAL = 3,
  kCLS_ADR_LOOP = 4,  // a pipe that connects to nothing
};

// 456 bytes, held in host order in memory, in the address book and in the resolution cache; owners
// that put it into big-endian records or send it to peers convert it with CLS_ADR_SWIXEL.
typedef struct CLS_ADR {
  u8 resolved;          //   0: 1 when resolution produced an IPv4 address (or the kind needs none)
  Str32 atName;         //   1: AppleTalk object name ("=" after CLS_ADR_INIT)
  Str32 atType;         //  34: AppleTalk type
  Str32 atZone;         //  67: AppleTalk zone ("*" after CLS_ADR_INIT)
  i16 atInterval;       // 100: AppleTalk lookup interval (15)
  i16 atCount;          // 102: AppleTalk lookup count (1)
  u8 spare[4];          // 104
  Str63 host;           // 108: TCP/IP host as the user gave it: a name or dotted text
  i16 port;             // 172: TCP port, read as an unsigned 16-bit number
  Str65 resolvedName;   // 174: resolved host name, no trailing dot
  u32 ip;               // 240: IPv4 address connections use
  u32 moreIp[3];        // 244: three further IPv4 addresses
  Str32 ipText;         // 256: the first address as dotted text
  Str32 moreIpText[3];  // 289: the further addresses as dotted text
  Str32 serialName;     // 388: serial port name
  Str32 serialName2;    // 421: second serial name (after "@"); TCP/IP records use byte 453 alone
  i16 kind;             // 454: kCLS_ADR_APPLETALK ... kCLS_ADR_LOOP
} CLS_ADR;
static_assert(sizeof(CLS_ADR) == 456);
static_assert(offsetof(CLS_ADR, atType) == 34 && offsetof(CLS_ADR, atZone) == 67);
static_assert(offsetof(CLS_ADR, atInterval) == 100 && offsetof(CLS_ADR, spare) == 104);
static_assert(offsetof(CLS_ADR, host) == 108 && offsetof(CLS_ADR, port) == 172);
static_assert(offsetof(CLS_ADR, resolvedName) == 174 && offsetof(CLS_ADR, ip) == 240);
static_assert(offsetof(CLS_ADR, moreIp) == 244 && offsetof(CLS_ADR, ipText) == 256);
static_assert(offsetof(CLS_ADR, moreIpText) == 289 && offsetof(CLS_ADR, serialName) == 388);
static_assert(offsetof(CLS_ADR, serialName2) == 421 && offsetof(CLS_ADR, kind) == 454);

// Byte 453 of a TCP/IP record: a switch of the address pane, not read by the networking library.
constexpr std::size_t kCLS_ADR_TCP_SWITCH = 453;

// ---- the record ----
// Zero-fills, then object name "=", zone "*", lookup interval 15, count 1, kind loop.
void CLS_ADR_INIT(CLS_ADR* adr);
// Swaps the numeric fields between host and big-endian order (its own inverse).
void CLS_ADR_SWIXEL(CLS_ADR* adr);
// Cuts every length byte to its field, for records that come from files or peers. Answers whether
// anything had to be cut.
bool CLS_ADR_CLAMP(CLS_ADR* adr);
// Same kind and, by kind: AppleTalk name, zone and type; TCP/IP first two addresses and port (not
// the host texts); serial both names; loops are always equal.
bool CLS_ADR_COMPARE(const CLS_ADR* a, const CLS_ADR* b);
// Display text: "srv:8026 (TCP/IP)", "name@zone (AppleTalk)", "port@name (Serial)", "Dummy", "empty".
void CLS_ADR_TO_STRING(const CLS_ADR* adr, StringPtr text);
// Fills a TCP/IP record for a dotted address and port, marked resolved (no lookup is needed).
void CLS_ADR_SET_TCPIP(CLS_ADR* adr, u32 ip, u16 port);

// ---- dotted IPv4 text ----
void CLS_IP2IPS(u32 ip, StringPtr text);   // most significant byte first, no leading zeros
// Four decimal groups of at most 255 separated by "."; anything else answers 0.
u32 CLS_IPS2IP(ConstStringPtr text);
// Not empty and made of digits and dots only.
bool CLS_IS_REAL_IP(ConstStringPtr text);

// Lets the operator edit the address in the window layer's host selection dialog, with a prompt;
// true when it was changed. Without a window layer nothing is shown and false is answered.
bool CLS_SELECT_HOST(CLS_ADR* adr, ConstStringPtr prompt);
