// Name resolution of TCP/IP address records. This build answers "localhost", "127.0.0.1" and
// dotted addresses at once and, in reverse, this machine's own address; other names do not resolve
// until the resolver with its queue and cache lands.
#pragma once

#include "net/cls_adr.h"

// Result codes.
enum : i16 {
  kCLS_DNR_OK = 0,
  kCLS_DNR_NOT_FOUND = 100,
  kCLS_DNR_BAD_NAME = 101,
  kCLS_DNR_TIMEOUT = 102,
  kCLS_DNR_FAILED = 103,
};

typedef void (*CLS_DNR_CALLBACK)(CLS_ADR* resolved, i16 result, void* refcon);

// Synchronous: the address's resolved flag, with the record filled in.
bool CLS_DNR_RESOLVE_ADRES(CLS_ADR* address, u8 reverse);
// Asynchronous form; answers true. Non-TCP/IP kinds are reported resolved at once.
bool CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR* address, u8 reverse, CLS_DNR_CALLBACK callback, void* refcon);
void CLS_DNR_IDLE();
void CLS_DNR_CACHE_READ();
void CLS_DNR_CACHE_WRITE();
