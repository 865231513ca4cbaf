// The networking library itself: its start (which transports can be used), its idle and exit
// hooks, and what this machine is called and where it is (name, user, hardware and IPv4 address).
#pragma once

#include "framework/qv_types.h"

// One per process, made by CLS_INIT and freed by the framework's exit phase.
typedef struct CLS_LIB {
  u32 idleHook;            // id of _CLS_IDLE
  u32 exitHook;            // id of _CLS_KILL
  u8 tcpAvailable;
  u8 serialAvailable;
  u8 atAvailable;
  u8 otStarted;
  u8 cacheLoaded;          // resolution cache read
  u8 cacheOff;             // behaviour settings: log-flag value 8
  u32 ip;                  // this machine's IPv4 address (filled by the transport's start)
  u32 hardware;            // bytes 2 to 5 of its hardware address
  Str255 hostName;         // filled on first demand
  void* cache;             // resolution cache (a MEM_DB_ array)
  i32 dnrResult;           // state shared with the name-service notifier
  u32 dnrBusy;
  u32 addresses[20];       // local IPv4 addresses
  u16 addressCount;
} CLS_LIB;

extern CLS_LIB* gCLS;

// Starts the library once; false only when memory is short.
bool CLS_INIT();
bool CLS_TCPIP_AVAILABLE();
bool CLS_ADSP_AVAILABLE();

// Identity. Texts are length-prefixed, at most 63 characters, in the program's 8-bit code page.
void CLS_GET_MACHINE_NAME(StringPtr text);
void CLS_GET_USER_NAME(StringPtr text);
// The 32-bit hardware address (0 without TCP/IP); with a text also its hexadecimal form.
u32 CLS_GET_HARDWARE_ADR(StringPtr text);
// This machine's IPv4 address (0 without TCP/IP); optionally as dotted text and its host name.
u32 CLS_GET_LOCAL_IPADR(StringPtr dotted, StringPtr hostName);

// Hooks.
void _CLS_IDLE(void* refcon);
void _CLS_KILL(void* refcon);

// Converts host text (UTF-8) into at most max characters of the 8-bit code page; characters it
// lacks become "?".
void _CLS_TEXT_FROM_HOST(const char* utf8, StringPtr text, u8 max);
