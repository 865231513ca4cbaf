// The message server: listeners on TCP (and AppleTalk and serial lines where they exist) and a
// fixed pool of pipes that take the connections, served round robin from the owner's idle with a
// budget for pipes that have nothing to do. It answers the opening handshake with its settings and
// hands every message, file and pipe status to the owner's hooks.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_ear.h"
#include "net/cls_pad.h"
#include "net/cls_pipe.h"

// The server's settings (312 bytes, kept by the application in host order).
typedef struct CLS_SERVER_SETTINGS {
  u32 transports;          // 1 AppleTalk, 2 TCP/IP, 4 serial
  Str32 atName;            // AppleTalk object name
  Str32 atType;            // AppleTalk type
  i16 atPipes;             // number of AppleTalk pipes
  Str33 ipText;            // this machine's IP address as dotted text (written by CLS_SERVER_INIT)
  i16 tcpPipes;            // number of TCP pipes
  i16 tcpPort;
  i16 serialPipes;         // number of serial pipes
  u16 serialPorts[92];     // serial port indexes, serialPipes of them used
  u16 tcpPageValue;        // edited on the TCP/IP page, not used by the server
  u8 tcpPageSwitch;        // edited on the TCP/IP page, not used by the server
  u8 spare1;
  u8 allowSameMachine;     // offer same-machine delivery
  u8 keepAlive;            // seconds; 0 becomes 60 when a server is made
  u16 fileScramble;        // 0 or 1
  u16 fileCompression;     // 0 none, 1 run-length, 2 Huffman
  u16 msgCompression;      // 0 none, 1 run-length, 2 Huffman
  u16 msgScramble;         // 0 or 1
  u16 maxMessageKB;        // the largest message a client may send, in KB; 0: kCLS_SERVER_MAX_MESSAGE
} CLS_SERVER_SETTINGS;
static_assert(sizeof(CLS_SERVER_SETTINGS) == 312);

// What one peer may make the server hold: a message of at most this size (unless the settings say
// otherwise), and beside it four of the largest packets, waiting for reassembly and queued for it.
constexpr u32 kCLS_SERVER_MAX_MESSAGE = 1024 * 1024;
constexpr u32 kCLS_SERVER_SLACK = 4 * 40960;
// Seconds an accepted peer has to send its configuration.
constexpr u32 kCLS_SERVER_HANDSHAKE_SECONDS = 10;

enum : u32 {
  kCLS_SERVER_APPLETALK = 1,
  kCLS_SERVER_TCPIP = 2,
  kCLS_SERVER_SERIAL = 4,
};

typedef struct CLS_SERVER {
  struct CLS_SERVER* next;       // the process's server list gCLSSE
  struct CLS_SERVER* prev;
  CLS_SERVER_SETTINGS settings;  // a copy of the creator's, with the listening port as bound
  CLS_PIPE* pipes;               // every pipe this server owns
  CLS_PIPE* start;               // where the next service pass begins
  CLS_EAR* ears;                 // its listeners
  u16 idleBudget;                // visits a pass spends on pipes without work
  CLS_DATA_HOOK dataHook;
  CLS_FILE_HOOK fileHook;
  CLS_STATUS_HOOK statusHook;
  CLS_EAR_HOOK earHook;
  void* refcon;
} CLS_SERVER;

extern CLS_SERVER* gCLSSE;

// ---- life ----
// Writes back into the caller's settings: keep-alive 0 becomes 60, and the IP text is filled in.
CLS_SERVER* CLS_SERVER_INIT(CLS_SERVER_SETTINGS* settings, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                            CLS_STATUS_HOOK statusHook, CLS_EAR_HOOK earHook, void* refcon);
// The same with its TCP listener on one local address only (host order; 0 every address).
CLS_SERVER* CLS_SERVER_INIT_ON(CLS_SERVER_SETTINGS* settings, u32 localIp, CLS_DATA_HOOK dataHook,
                               CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook, CLS_EAR_HOOK earHook,
                               void* refcon);
void CLS_SERVER_KILL(CLS_SERVER* server);
bool CLS_SERVER_IDLE(CLS_SERVER* server);
CLS_PIPE* CLS_SERVER_DEFAULT_EARHOOK(CLS_EAR* ear, void* server, i16 event);

// ---- messages ----
// On one pipe of this server that is open.
bool CLS_SERVER_SEND(CLS_SERVER* server, CLS_PIPE* pipe, const void* data, u32 code, u32 size);
// With pipe NULL on every open pipe: the result for the last one (false when none is open).
bool CLS_SERVER_SEND_EXTENDED(CLS_SERVER* server, CLS_PIPE* pipe, const void* data, u32 code, u32 size, u8 urgent,
                              u8 replace, CLS_PAD_COMPARE compare);
bool CLS_SERVER_BROADCAST(CLS_SERVER* server, const void* data, u32 code, u32 size);

// True when the address designates this very server.
bool CLS_SERVER_IS_ADRES_OK(CLS_SERVER* server, CLS_ADR* address);

// The status function of every server pipe (passes each status on to the owner).
void _CLS_SERVER_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
