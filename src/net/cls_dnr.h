// Name resolution of TCP/IP address records: a host text becomes up to four IPv4 addresses, a
// canonical name and their dotted texts. Loopback names, dotted text and cached names answer at
// once; everything else queues a request that the library's idle serves one at a time, each lookup
// on a worker thread with a 120-second time-out, mail exchangers first for port 25. Answers are
// kept in the cache file "DNR-Cache.dat" for 7 days.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"

// Result codes.
enum : i16 {
  kCLS_DNR_OK = 0,
  kCLS_DNR_NOT_FOUND = 100,  // the service has no data, or answered without name or address
  kCLS_DNR_BAD_NAME = 101,   // no such name, or a host text of fewer than two characters
  kCLS_DNR_TIMEOUT = 102,    // no answer within 120 seconds
  kCLS_DNR_FAILED = 103,     // any other failure, or not resolvable at once and not queued
};

// Request states.
enum : i16 {
  kCLS_DNR_S_START = 0,        // forward: mail exchangers for port 25, else straight to the hosts
  kCLS_DNR_S_MX_WAIT = 1,
  kCLS_DNR_S_HOST1 = 2,        // 2, 4, 6, 8: start the lookup of host 1 to 4
  kCLS_DNR_S_HOST1_WAIT = 3,   // 3, 5, 7, 9: its answer
  kCLS_DNR_S_HOST4_WAIT = 9,
  kCLS_DNR_S_REVERSE = 10,
  kCLS_DNR_S_REVERSE_WAIT = 11,
  kCLS_DNR_S_FINISH = 12,
  kCLS_DNR_S_DONE = 13,
};

// The resolved copy is valid only during the call.
typedef void (*CLS_DNR_CALLBACK)(CLS_ADR* resolved, i16 result, void* refcon);

// One queued resolution (a node of gDNRQ).
typedef struct CLS_DNR_REQUEST {
  struct CLS_DNR_REQUEST* next;  // queue links
  struct CLS_DNR_REQUEST* prev;
  CLS_ADR address;               // the request's own copy, filled in as answers come
  u32 timeout;                   // tick mark, set when the request becomes current
  i16 result;                    // kCLS_DNR_... or a system code until the finish maps it
  i16 state;                     // kCLS_DNR_S_...
  CLS_DNR_CALLBACK callback;     // may be NULL
  void* refcon;
} CLS_DNR_REQUEST;

// One cache entry, 468 bytes, host order in memory and on disk.
typedef struct CLS_DNR_CACHE_ENTRY {
  CLS_ADR address;  //   0: the resolved record
  QVT stamp;        // 456: when it was stored (or last answered a reverse lookup)
  u32 lifetime;     // 464: days it stays valid; 0 never expires
} CLS_DNR_CACHE_ENTRY;
static_assert(sizeof(CLS_DNR_CACHE_ENTRY) == 468);
static_assert(offsetof(CLS_DNR_CACHE_ENTRY, stamp) == 456 && offsetof(CLS_DNR_CACHE_ENTRY, lifetime) == 464);

constexpr u32 kCLS_DNR_CACHE_TAG = 0x43415348;  // 'CASH'
constexpr u32 kCLS_DNR_LIFETIME = 7;            // days
constexpr u32 kCLS_DNR_TIMEOUT_SECONDS = 120;

// The process-wide queue, served strictly in order.
extern CLS_DNR_REQUEST* gDNRQ;

// ---- resolving ----
// Synchronous: the address's resolved flag, with the record filled in. Runs the queue until the
// answer is there; false without TCP/IP or when the user aborts the wait.
bool CLS_DNR_RESOLVE_ADRES(CLS_ADR* address, u8 reverse);
// Asynchronous form; answers true. What resolves at once (or cannot be queued) calls back before
// this returns, with the caller's record (result 0, or 103 when not resolved); a queued request
// calls back from the library's idle with its own copy. Non-TCP/IP kinds are reported resolved.
bool CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR* address, u8 reverse, CLS_DNR_CALLBACK callback, void* refcon);
// Advances the current request by one step; the library's idle and the synchronous wait call it.
void CLS_DNR_IDLE();

// ---- cache ----
// Loads "DNR-Cache.dat" into the library record, replacing what it held; rewrites it after a
// change. Both do nothing when the cache is off.
void CLS_DNR_CACHE_READ();
void CLS_DNR_CACHE_WRITE();
// The entries of a cache file's bytes as a new MEM_DB_ array (NULL for a file with another tag or
// element size, no entries, or fewer bytes than its tag claims). Text lengths are cut to their
// fields. *count gets the number of entries.
CLS_DNR_CACHE_ENTRY* CLS_DNR_CACHE_DECODE(const u8* bytes, u64 length, u32* count);

// ---- module ----
// Drops the queue and the answers still coming from workers; the library's exit calls it.
void _CLS_DNR_KILL();
