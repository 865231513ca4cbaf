// Name resolution of TCP/IP address records. What needs no name service (loopback names, dotted
// text, cached names) is answered at once; other names queue a request in gDNRQ that CLS_DNR_IDLE
// serves one step at a time, one request and one lookup at a time. Each lookup runs on its own
// worker thread and is tagged with a serial: the worker posts its answer with that serial, and the
// queue step takes only the answer whose serial is in the busy slot, so the late answer of a lookup
// that timed out can never be mistaken for the answer of the lookup that followed it.
#include "net/cls_dnr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls.h"
#include "platform/os_dns.h"

CLS_DNR_REQUEST* gDNRQ = nullptr;

namespace {

constexpr u32 kMaxEntries = 100000;  // far beyond what a week of lookups leaves
constexpr u16 kWaitCursor = 2000;
constexpr int kMaxMx = 4;
constexpr int kMaxHosts = 4;

enum class _Lookup : u8 { kName, kAddress, kMail };

// A lookup handed to a worker; the worker owns it until it has posted it.
struct CLS_DNR_JOB {
  CLS_DNR_JOB* next;           // the answer list
  u32 serial;
  _Lookup kind;
  char name[64];               // forward and mail-exchange lookups
  u32 ip;                      // reverse lookups
  int result;                  // kOS_DNS_...
  OS_DNS_HOST host;
  OS_DNS_MX mx[kMaxMx];
  int mxCount;
  char reverse[kOS_DNS_NAME_MAX];
};

// Answers posted by workers, taken on the main thread. A plain list under a global head, so that an
// answer posted after the library has gone is still found (and freed) by the next one.
std::mutex gAnswerLock;
std::condition_variable gAnswerPosted;
CLS_DNR_JOB* gAnswers = nullptr;
u32 gSerial = 0;  // never reset: a serial is never used twice in the process

// The lookup work areas of the current request.
struct {
  OS_DNS_MX mx[kMaxMx];
  int mxCount;
  u8 hostCount;
  Str63 hosts[kMaxHosts];
  OS_DNS_HOST host;
  char reverse[kOS_DNS_NAME_MAX];
} gWork;

CLS_DNR_REQUEST* gCurrent = nullptr;

// ---- small helpers ----

void _CLS_DNR_CLEAR(CLS_ADR* a) {
  a->resolved = 0;
  a->ip = 0;
  for (u32& m : a->moreIp) m = 0;
  a->ipText[0] = 0;
  for (auto& t : a->moreIpText) t[0] = 0;
  a->resolvedName[0] = 0;
}

bool _CLS_DNR_IS(ConstStringPtr host, const char* text) {
  Str255 p;
  QV_PSTR_FROM_C(p, text);
  return STR_COMPARE(host, p) == 0;
}

// At most max characters of a zero-terminated name.
void _CLS_DNR_PSTR(StringPtr to, const char* from, u8 max) {
  std::size_t n = strnlen(from, max);
  to[0] = u8(n);
  std::memcpy(to + 1, from, n);
}

void _CLS_DNR_CSTR(char (&to)[64], ConstStringPtr from) {
  std::size_t n = std::min<std::size_t>(from[0], sizeof to - 1);
  std::memcpy(to, from + 1, n);
  to[n] = 0;
}

u32* _CLS_DNR_ADDRESS(CLS_ADR* a, int i) { return i == 0 ? &a->ip : &a->moreIp[i - 1]; }

// The resolved part of an entry into a record.
void _CLS_DNR_COPY_RESOLVED(CLS_ADR* to, const CLS_ADR* from) {
  STR_COPY_MAX(to->resolvedName, from->resolvedName, 65);
  to->ip = from->ip;
  std::memcpy(to->moreIp, from->moreIp, sizeof to->moreIp);
  STR_COPY_MAX(to->ipText, from->ipText, 32);
  for (int i = 0; i < 3; ++i) STR_COPY_MAX(to->moreIpText[i], from->moreIpText[i], 32);
  to->resolved = 1;
}

void _CLS_DNR_SET(CLS_ADR* a, u32 ip, ConstStringPtr name) {
  a->ip = ip;
  CLS_IP2IPS(ip, a->ipText);
  STR_COPY_MAX(a->resolvedName, name, 65);
  a->resolved = 1;
}

void _CLS_DNR_CURSOR(u16 id) {
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->setCursor) QV_UI()->setCursor(id);
}

// ---- cache ----

bool _CLS_DNR_CACHE_ON() { return gCLS && !gCLS->cacheOff; }
u32 _CLS_DNR_CACHE_COUNT() { return gCLS ? MEM_DB_OBJCOUNT(gCLS->cache, sizeof(CLS_DNR_CACHE_ENTRY)) : 0; }
CLS_DNR_CACHE_ENTRY* _CLS_DNR_ENTRY(u32 i) { return MEM_DB_AT<CLS_DNR_CACHE_ENTRY>(gCLS->cache, i); }

bool _CLS_DNR_CACHE_SPEC(QVFSSPEC* spec) {
  if (!FT_GET_SYSTEM_PATH(2, spec, ap.settingsFolder)) return false;
  QV_PSTR_FROM_C(spec->name, "DNR-Cache.dat");
  std::memset(spec->longName, 0, sizeof spec->longName);
  std::strcpy(spec->longName, "DNR-Cache.dat");
  return true;
}

// Whether a tag (host order) names a cache that the available bytes can hold.
bool _CLS_DNR_TAG_OK(const FTTAG& tag, u64 available) {
  return tag.type == kCLS_DNR_CACHE_TAG && tag.size == sizeof(CLS_DNR_CACHE_ENTRY) && tag.count != 0 &&
         tag.count <= kMaxEntries && available / sizeof(CLS_DNR_CACHE_ENTRY) >= tag.count;
}

void _CLS_DNR_CLAMP_ALL(CLS_DNR_CACHE_ENTRY* entries, u32 count) {
  for (u32 i = 0; i < count; ++i) CLS_ADR_CLAMP(&entries[i].address);
}

bool _CLS_DNR_EXPIRED(const CLS_DNR_CACHE_ENTRY* e, i64 today) {
  return e->lifetime != 0 && i64(i32(e->stamp.day)) + i64(e->lifetime) < today;
}

i64 _CLS_DNR_TODAY() {
  QVT now;
  QVT_GET(&now);
  return i32(now.day);
}

// Drops entries whose lifetime has run out: a day number plus lifetime below today's.
void _CLS_DNR_CACHE_EXPIRE() {
  const i64 today = _CLS_DNR_TODAY();
  bool changed = false;
  for (u32 i = _CLS_DNR_CACHE_COUNT(); i-- > 0;) {
    if (_CLS_DNR_EXPIRED(_CLS_DNR_ENTRY(i), today)) {
      MEM_DB_DELETE_BY_INDEX(&gCLS->cache, sizeof(CLS_DNR_CACHE_ENTRY), i);
      changed = true;
    }
  }
  if (changed) CLS_DNR_CACHE_WRITE();
}

// The cache's index beside its ordered entries: the first entry for each host text or resolved
// name (folded as the case-blind comparison folds), and the first for each address. It is made
// anew whenever the entries are no longer those it was made from; expiry runs at most once a
// second, and a hit on an entry past its lifetime runs it at once.
struct _CLS_DNR_INDEX {
  const void* block = nullptr;  // the entries it was made from
  u32 count = 0;
  std::unordered_map<std::string, u32> byName;
  std::unordered_map<u32, u32> byIp;
  u32 expiryMark = 0;  // tick mark of the next expiry run; 0: at once
};
_CLS_DNR_INDEX& _IX() {
  static _CLS_DNR_INDEX ix;
  return ix;
}

std::string _CLS_DNR_KEY(ConstStringPtr text) {
  std::string k(text[0], '\0');
  for (u8 i = 0; i < text[0]; ++i) k[i] = char(STR_FOLD(text[i + 1]));
  return k;
}

_CLS_DNR_INDEX& _CLS_DNR_INDEXED() {
  _CLS_DNR_INDEX& ix = _IX();
  const u32 count = _CLS_DNR_CACHE_COUNT();
  if (ix.block == gCLS->cache && ix.count == count) return ix;
  ix.byName.clear();
  ix.byIp.clear();
  for (u32 i = 0; i < count; ++i) {
    const CLS_DNR_CACHE_ENTRY* e = _CLS_DNR_ENTRY(i);
    ix.byName.emplace(_CLS_DNR_KEY(e->address.host), i);
    ix.byName.emplace(_CLS_DNR_KEY(e->address.resolvedName), i);
    if (e->address.ip) ix.byIp.emplace(e->address.ip, i);
  }
  ix.block = gCLS->cache;
  ix.count = count;
  return ix;
}

void _CLS_DNR_CACHE_EXPIRE_NOW() {
  _CLS_DNR_CACHE_EXPIRE();
  _IX().expiryMark = TIMEOUT_MARK(0, 1);
}

// The first entry for a name, or NULL; expired entries are never answered.
CLS_DNR_CACHE_ENTRY* _CLS_DNR_FIND_NAME(ConstStringPtr host) {
  if (_IX().expiryMark == 0 || TIMEOUT_IS_EXPIRED(_IX().expiryMark)) _CLS_DNR_CACHE_EXPIRE_NOW();
  for (int pass = 0; pass < 2; ++pass) {
    _CLS_DNR_INDEX& ix = _CLS_DNR_INDEXED();
    auto it = ix.byName.find(_CLS_DNR_KEY(host));
    if (it == ix.byName.end()) return nullptr;
    CLS_DNR_CACHE_ENTRY* e = _CLS_DNR_ENTRY(it->second);
    if (!_CLS_DNR_EXPIRED(e, _CLS_DNR_TODAY())) return e;
    _CLS_DNR_CACHE_EXPIRE_NOW();
  }
  return nullptr;
}

CLS_DNR_CACHE_ENTRY* _CLS_DNR_FIND_IP(u32 ip) {
  _CLS_DNR_INDEX& ix = _CLS_DNR_INDEXED();
  auto it = ix.byIp.find(ip);
  return it == ix.byIp.end() ? nullptr : _CLS_DNR_ENTRY(it->second);
}

void _CLS_DNR_CACHE_ADD(const CLS_ADR* a) {
  if (!MEM_DB_ADD_AT_END(&gCLS->cache, sizeof(CLS_DNR_CACHE_ENTRY), kMEM_CLEAR)) return;
  CLS_DNR_CACHE_ENTRY* e = _CLS_DNR_ENTRY(_CLS_DNR_CACHE_COUNT() - 1);
  e->address = *a;
  QVT_GET(&e->stamp);
  e->lifetime = kCLS_DNR_LIFETIME;
  CLS_DNR_CACHE_WRITE();
}

// ---- lookups on workers ----

u32 _CLS_DNR_WORKER(QVASYNC*, void* arg) {
  auto* job = static_cast<CLS_DNR_JOB*>(arg);
  switch (job->kind) {
    case _Lookup::kName: job->result = OS_DNS_NAME_TO_ADDRESS(job->name, &job->host); break;
    case _Lookup::kAddress: job->result = OS_DNS_ADDRESS_TO_NAME(job->ip, job->reverse, sizeof job->reverse); break;
    case _Lookup::kMail: job->result = OS_DNS_MAIL_EXCHANGE(job->name, job->mx, kMaxMx, &job->mxCount); break;
  }
  {
    std::lock_guard<std::mutex> hold(gAnswerLock);
    job->next = gAnswers;
    gAnswers = job;
  }
  gAnswerPosted.notify_all();
  QV_ASYNC_THREAD_TASK_WAKE_MAIN();
  return 0;
}

CLS_DNR_JOB* _CLS_DNR_JOB(_Lookup kind) {
  auto* job = new (std::nothrow) CLS_DNR_JOB{};
  if (job) job->kind = kind;
  return job;
}

// Starts a lookup; the busy slot holds its serial until its answer is taken or the request gives
// up on it. Answers 0, or the system code of a lookup that could not start.
int _CLS_DNR_START(CLS_DNR_JOB* job) {
  if (!job) return kOS_DNS_FAILED;
  if (++gSerial == 0) ++gSerial;
  job->serial = gSerial;
  QVASYNC* thread = nullptr;
  if (!QV_ASYNC_NEW_THREAD(&thread, kQVASYNC_START_PAUSED, _CLS_DNR_WORKER, job, nullptr, nullptr)) {
    delete job;
    return kOS_DNS_FAILED;
  }
  gCLS->dnrBusy = job->serial;
  QV_ASYNC_THREAD_START(thread);
  return kOS_DNS_OK;
}

// The name-service notifier: takes posted answers on the main thread. Only the answer the busy
// slot waits for reaches the work areas; any other is the late answer of an abandoned lookup.
void _CLS_DNR_TAKE_ANSWERS() {
  CLS_DNR_JOB* list;
  {
    std::lock_guard<std::mutex> hold(gAnswerLock);
    list = gAnswers;
    gAnswers = nullptr;
  }
  while (list) {
    CLS_DNR_JOB* job = list;
    list = job->next;
    if (gCLS && gCLS->dnrBusy != 0 && job->serial == gCLS->dnrBusy) {
      gWork.host = job->host;
      std::memcpy(gWork.mx, job->mx, sizeof gWork.mx);
      gWork.mxCount = std::clamp(job->mxCount, 0, kMaxMx);
      std::memcpy(gWork.reverse, job->reverse, sizeof gWork.reverse);
      gWork.reverse[sizeof gWork.reverse - 1] = 0;
      gCLS->dnrResult = job->result;
      gCLS->dnrBusy = 0;
    } else {
      QV_CORE_ERROR_C("[DNR] Late answer ignored", job->result, nullptr);
    }
    delete job;
  }
}

void _CLS_DNR_WAIT_ANSWER(u32 ms) {
  std::unique_lock<std::mutex> hold(gAnswerLock);
  gAnswerPosted.wait_for(hold, std::chrono::milliseconds(ms), [] { return gAnswers != nullptr; });
}

// ---- the request's steps ----

void _CLS_DNR_ONE_HOST(const CLS_ADR* a) {
  gWork.hostCount = 1;
  STR_COPY_MAX(gWork.hosts[0], a->host, 63);
}

void _CLS_DNR_MX_ANSWER(CLS_DNR_REQUEST* r) {
  CLS_ADR* a = &r->address;
  OS_DNS_MX named[kMaxMx];
  int n = 0;
  if (gCLS->dnrResult == kOS_DNS_OK)
    for (int i = 0; i < gWork.mxCount; ++i)
      if (gWork.mx[i].name[0]) named[n++] = gWork.mx[i];
  if (n == 0) {
    _CLS_DNR_ONE_HOST(a);
    r->result = 0;
    return;
  }
  std::stable_sort(named, named + n, [](const OS_DNS_MX& x, const OS_DNS_MX& y) { return x.preference < y.preference; });
  gWork.hostCount = u8(n);
  for (int i = 0; i < n; ++i) {
    std::size_t len = strnlen(named[i].name, sizeof named[i].name);
    if (len && named[i].name[len - 1] == '.') named[i].name[--len] = 0;
    // A host slot holds 63 characters; longer exchanger names are cut to fit it.
    _CLS_DNR_PSTR(gWork.hosts[i], named[i].name, 63);
  }
  _CLS_DNR_PSTR(a->resolvedName, named[0].name, 65);
}

void _CLS_DNR_HOST_ANSWER(CLS_DNR_REQUEST* r, int i) {
  CLS_ADR* a = &r->address;
  if (gCLS->dnrResult != kOS_DNS_OK) {
    r->result = i16(gCLS->dnrResult);
  } else {
    *_CLS_DNR_ADDRESS(a, i) = gWork.host.count > 0 ? gWork.host.addresses[0] : 0;
    if (i == 0) _CLS_DNR_PSTR(a->resolvedName, gWork.host.canonical, 65);
  }
  r->state = i + 1 < gWork.hostCount ? i16(kCLS_DNR_S_HOST1 + 2 * (i + 1)) : i16(kCLS_DNR_S_FINISH);
}

void _CLS_DNR_LOG_RESULT(i16 result) { QV_CORE_ERROR_C("[OT DNR]", result, nullptr); }

void _CLS_DNR_FINISH(CLS_DNR_REQUEST* r) {
  r->state = kCLS_DNR_S_DONE;
  CLS_ADR* a = &r->address;
  i16 result = r->result;
  if (result < 0) result = result == kOS_DNS_NO_DATA ? kCLS_DNR_NOT_FOUND
                         : result == kOS_DNS_BAD_NAME ? kCLS_DNR_BAD_NAME
                                                      : kCLS_DNR_FAILED;
  if (result) _CLS_DNR_LOG_RESULT(result);
  if (result == 0 && (a->resolvedName[0] == 0 || a->ip == 0)) {
    result = kCLS_DNR_NOT_FOUND;
    _CLS_DNR_LOG_RESULT(result);
  }
  a->resolved = (a->ip || a->moreIp[0] || a->moreIp[1] || a->moreIp[2]) ? 1 : 0;
  if (a->resolvedName[0] && a->resolvedName[a->resolvedName[0]] == '.') --a->resolvedName[0];
  CLS_IP2IPS(a->ip, a->ipText);
  for (int i = 0; i < 3; ++i) CLS_IP2IPS(a->moreIp[i], a->moreIpText[i]);
  // Only a clean answer is kept: a record that failed on the way (the placeholder name of a failed
  // reverse lookup, a missing exchanger) would otherwise be served from the cache for a week.
  if (a->resolved && result == 0 && _CLS_DNR_CACHE_ON()) _CLS_DNR_CACHE_ADD(a);
  // Out of the queue before the callback, which may resolve again.
  MEM_LLD_UNLINK(r, &gDNRQ);
  if (gCurrent == r) gCurrent = nullptr;
  if (r->callback) r->callback(a, result, r->refcon);
  MEM_DISPOSE_PTR(&r);
}

void _CLS_DNR_STEP(CLS_DNR_REQUEST* r) {
  CLS_ADR* a = &r->address;
  switch (r->state) {
    case kCLS_DNR_S_START:
      if (a->host[0] < 2) {
        r->result = kCLS_DNR_BAD_NAME;
        r->state = kCLS_DNR_S_FINISH;
      } else if (u16(a->port) != 25) {
        _CLS_DNR_ONE_HOST(a);
        r->state = kCLS_DNR_S_HOST1;
      } else {
        CLS_DNR_JOB* job = _CLS_DNR_JOB(_Lookup::kMail);
        if (job) _CLS_DNR_CSTR(job->name, a->host);
        if (_CLS_DNR_START(job) == kOS_DNS_OK) {
          r->state = kCLS_DNR_S_MX_WAIT;
        } else {
          _CLS_DNR_ONE_HOST(a);
          r->state = kCLS_DNR_S_HOST1;
        }
      }
      break;
    case kCLS_DNR_S_MX_WAIT:
      if (gCLS->dnrBusy) return;
      _CLS_DNR_MX_ANSWER(r);
      r->state = kCLS_DNR_S_HOST1;
      break;
    case 2: case 4: case 6: case 8: {
      CLS_DNR_JOB* job = _CLS_DNR_JOB(_Lookup::kName);
      if (job) _CLS_DNR_CSTR(job->name, gWork.hosts[(r->state - kCLS_DNR_S_HOST1) / 2]);
      if (int e = _CLS_DNR_START(job)) {
        r->result = i16(e);
        r->state = kCLS_DNR_S_FINISH;
      } else {
        ++r->state;
      }
      break;
    }
    case 3: case 5: case 7: case 9:
      if (gCLS->dnrBusy) return;
      _CLS_DNR_HOST_ANSWER(r, (r->state - kCLS_DNR_S_HOST1_WAIT) / 2);
      break;
    case kCLS_DNR_S_REVERSE: {
      QV_PSTR_FROM_C(a->resolvedName, "unknown.machine.name");
      a->ip = CLS_IPS2IP(a->host);
      CLS_DNR_JOB* job = _CLS_DNR_JOB(_Lookup::kAddress);
      if (job) job->ip = a->ip;
      if (int e = _CLS_DNR_START(job)) {
        r->result = i16(e);
        r->state = kCLS_DNR_S_FINISH;
      } else {
        r->state = kCLS_DNR_S_REVERSE_WAIT;
      }
      break;
    }
    case kCLS_DNR_S_REVERSE_WAIT:
      if (gCLS->dnrBusy) return;
      if (gCLS->dnrResult != kOS_DNS_OK)
        r->result = i16(gCLS->dnrResult);
      else
        _CLS_DNR_PSTR(a->resolvedName, gWork.reverse, 65);
      r->state = kCLS_DNR_S_FINISH;
      break;
    default:
      break;
  }
  if (r->state == kCLS_DNR_S_FINISH) _CLS_DNR_FINISH(r);
}

// ---- starting ----

enum class _Begin { kDone, kQueued, kFailed };

_Begin _CLS_DNR_QUEUE(const CLS_ADR* a, i16 state, CLS_DNR_REQUEST** out) {
  auto* r = static_cast<CLS_DNR_REQUEST*>(MEM_LLD_CREATE_END(&gDNRQ, sizeof(CLS_DNR_REQUEST), kMEM_CLEAR));
  if (!r) return _Begin::kFailed;
  r->address = *a;
  r->state = state;
  *out = r;
  return _Begin::kQueued;
}

_Begin _CLS_DNR_RESOLVE_ADRES_BEGIN(CLS_ADR* a, u8 reverse, CLS_DNR_REQUEST** queued) {
  if (!CLS_TCPIP_AVAILABLE()) return _Begin::kFailed;
  CLS_ADR_CLAMP(a);
  _CLS_DNR_CLEAR(a);
  if (reverse && !CLS_IS_REAL_IP(a->host)) return _Begin::kFailed;
  if (_CLS_DNR_IS(a->host, "127.0.0.1") || _CLS_DNR_IS(a->host, "localhost")) {
    Str255 name;
    QV_PSTR_FROM_C(name, "localhost");
    _CLS_DNR_SET(a, 0x7F000001, name);
    return _Begin::kDone;
  }
  if (reverse) {
    a->ip = CLS_IPS2IP(a->host);
    if (CLS_DNR_CACHE_ENTRY* e = a->ip && _CLS_DNR_CACHE_ON() ? _CLS_DNR_FIND_IP(a->ip) : nullptr) {
      QVT_GET(&e->stamp);
      _CLS_DNR_COPY_RESOLVED(a, &e->address);
      CLS_DNR_CACHE_WRITE();
      return _Begin::kDone;
    }
    return _CLS_DNR_QUEUE(a, kCLS_DNR_S_REVERSE, queued);
  }
  if (CLS_IS_REAL_IP(a->host)) {
    // Digits and dots that do not make four groups name no address; they are not sent out as a name.
    u32 ip = CLS_IPS2IP(a->host);
    if (!ip) return _Begin::kFailed;
    _CLS_DNR_SET(a, ip, a->host);
    return _Begin::kDone;
  }
  if (_CLS_DNR_CACHE_ON()) {
    if (const CLS_DNR_CACHE_ENTRY* e = _CLS_DNR_FIND_NAME(a->host)) {
      _CLS_DNR_COPY_RESOLVED(a, &e->address);
      return _Begin::kDone;
    }
  }
  return _CLS_DNR_QUEUE(a, kCLS_DNR_S_START, queued);
}

// The synchronous call's wait.
struct CLS_DNR_SYNC {
  CLS_ADR* caller;
  bool done;
};

void _CLS_DNR_SYNC_DONE(CLS_ADR* resolved, i16, void* refcon) {
  auto* w = static_cast<CLS_DNR_SYNC*>(refcon);
  if (resolved != w->caller) *w->caller = *resolved;
  w->done = true;
}

}  // namespace

bool CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR* address, u8 reverse, CLS_DNR_CALLBACK callback, void* refcon) {
  if (!address) return false;
  if (address->kind != kCLS_ADR_TCPIP) {
    address->resolved = 1;
    if (callback) callback(address, kCLS_DNR_OK, refcon);
    return true;
  }
  address->resolved = 0;
  CLS_DNR_REQUEST* r = nullptr;
  if (_CLS_DNR_RESOLVE_ADRES_BEGIN(address, reverse, &r) == _Begin::kQueued) {
    r->callback = callback;
    r->refcon = refcon;
    return true;
  }
  if (callback) callback(address, address->resolved ? kCLS_DNR_OK : kCLS_DNR_FAILED, refcon);
  return true;
}

bool CLS_DNR_RESOLVE_ADRES(CLS_ADR* address, u8 reverse) {
  if (!address) return false;
  CLS_DNR_SYNC wait{address, false};
  CLS_DNR_RESOLVE_ADRES_CB(address, reverse, _CLS_DNR_SYNC_DONE, &wait);
  if (wait.done) return address->resolved != 0;
  _CLS_DNR_CURSOR(kWaitCursor);
  while (!wait.done) {
    CLS_DNR_IDLE();
    if (wait.done) break;
    QV_CORE_YIELD_TO_OS();
    if (QV_CORE_USER_ABORTED()) {
      // The request still runs to its end (and may fill the cache), but no longer reports here.
      for (CLS_DNR_REQUEST* r = gDNRQ; r; r = r->next)
        if (r->callback == _CLS_DNR_SYNC_DONE && r->refcon == &wait) r->callback = nullptr;
      _CLS_DNR_CURSOR(0);
      return false;
    }
    if (gCLS && gCLS->dnrBusy) _CLS_DNR_WAIT_ANSWER(20);
  }
  _CLS_DNR_CURSOR(0);
  return address->resolved != 0;
}

void CLS_DNR_IDLE() {
  if (!gCLS || !gCLS->tcpAvailable) return;
  _CLS_DNR_TAKE_ANSWERS();
  if (!gCurrent) {
    CLS_DNR_REQUEST* r = gDNRQ;
    while (r && r->state != kCLS_DNR_S_START && r->state != kCLS_DNR_S_REVERSE) r = r->next;
    if (!r) return;
    gCurrent = r;
    r->timeout = TIMEOUT_MARK(0, kCLS_DNR_TIMEOUT_SECONDS);
    gWork = {};
    gCLS->dnrResult = 0;
  }
  CLS_DNR_REQUEST* r = gCurrent;
  if (r->state < kCLS_DNR_S_FINISH && TIMEOUT_IS_EXPIRED(r->timeout)) {
    QV_CORE_ERROR_C("[DNR] Timeout after 120 seconds", 0, nullptr);
    r->result = kCLS_DNR_TIMEOUT;
    r->state = kCLS_DNR_S_FINISH;
    gCLS->dnrBusy = 0;  // whatever that lookup still answers is dropped
  }
  _CLS_DNR_STEP(r);
}

// ---- cache file ----

CLS_DNR_CACHE_ENTRY* CLS_DNR_CACHE_DECODE(const u8* bytes, u64 length, u32* count) {
  if (count) *count = 0;
  if (!bytes || length < sizeof(FTTAG)) return nullptr;
  FTTAG tag;
  std::memcpy(&tag, bytes, sizeof tag);
  FT_TAG_SWIXEL(&tag);
  if (!_CLS_DNR_TAG_OK(tag, length - sizeof tag)) return nullptr;
  auto* entries = static_cast<CLS_DNR_CACHE_ENTRY*>(MEM_NEW_PTR(tag.count * u32(sizeof(CLS_DNR_CACHE_ENTRY)), kMEM_CLEAR));
  if (!entries) return nullptr;
  std::memcpy(entries, bytes + sizeof tag, std::size_t(tag.count) * sizeof(CLS_DNR_CACHE_ENTRY));
  _CLS_DNR_CLAMP_ALL(entries, tag.count);
  if (count) *count = tag.count;
  return entries;
}

void CLS_DNR_CACHE_READ() {
  if (!_CLS_DNR_CACHE_ON()) return;
  gCLS->cacheLoaded = 1;
  MEM_DISPOSE_PTR(&gCLS->cache);
  _IX().block = nullptr;  // other entries, perhaps in the same block
  QVFSSPEC spec;
  FTREF* ref = nullptr;
  if (!_CLS_DNR_CACHE_SPEC(&spec) || !FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return;
  // The whole file goes through the same decoder as any other outside bytes.
  const u64 eof = FT_GET_EOF(ref);
  if (eof >= sizeof(FTTAG) && eof <= sizeof(FTTAG) + u64(kMaxEntries) * sizeof(CLS_DNR_CACHE_ENTRY)) {
    void* bytes = MEM_NEW_PTR(u32(eof), kMEM_PTR);
    u32 count = 0;
    if (bytes && FT_R_READOBJ(ref, u32(eof), bytes))
      gCLS->cache = CLS_DNR_CACHE_DECODE(static_cast<const u8*>(bytes), eof, &count);
    MEM_DISPOSE_PTR(&bytes);
  }
  FT_R_CLOSE(&ref);
}

void CLS_DNR_CACHE_WRITE() {
  if (!_CLS_DNR_CACHE_ON()) return;
  u32 count = _CLS_DNR_CACHE_COUNT();
  QVFSSPEC spec;
  FTREF* ref = nullptr;
  if (!_CLS_DNR_CACHE_SPEC(&spec) || !FT_W_OPEN_EXTENDED(&spec, FOURCC("????"), FOURCC("????"), &ref, 0, 0))
    return;
  FT_W_WRITE(ref, kCLS_DNR_CACHE_TAG, u32(sizeof(CLS_DNR_CACHE_ENTRY)), count, count ? gCLS->cache : nullptr);
  FT_W_CLOSE_EXTENDED(&ref, 0);
}

void _CLS_DNR_KILL() {
  MEM_LLD_DISPOSE(&gDNRQ);
  gCurrent = nullptr;
  CLS_DNR_JOB* list;
  {
    std::lock_guard<std::mutex> hold(gAnswerLock);
    list = gAnswers;
    gAnswers = nullptr;
  }
  while (list) {
    CLS_DNR_JOB* job = list;
    list = job->next;
    delete job;
  }
}
