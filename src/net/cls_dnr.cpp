// Name resolution of TCP/IP address records. The resolver with its request queue, mail-exchange
// lookups and cache file replaces these bodies; callers already use the final calls. What is
// answered here needs no name service: loopback names, dotted addresses and this machine itself.
#include "net/cls_dnr.h"

#include "framework/str.h"
#include "net/cls.h"
#include "platform/os_net.h"

namespace {

void _CLS_DNR_CLEAR(CLS_ADR* a) {
  a->resolved = 0;
  a->ip = 0;
  for (u32& m : a->moreIp) m = 0;
  a->ipText[0] = 0;
  for (auto& t : a->moreIpText) t[0] = 0;
  a->resolvedName[0] = 0;
}

void _CLS_DNR_SET(CLS_ADR* a, u32 ip, ConstStringPtr name) {
  a->ip = ip;
  CLS_IP2IPS(ip, a->ipText);
  STR_COPY_MAX(a->resolvedName, name, 65);
  a->resolved = 1;
}

bool _CLS_DNR_IS(ConstStringPtr host, const char* text) {
  Str255 p;
  QV_PSTR_FROM_C(p, text);
  return STR_COMPARE(host, p) == 0;
}

// Answers whether the record could be resolved without a name service.
bool _CLS_DNR_RESOLVE_BEGIN(CLS_ADR* a, u8 reverse) {
  if (!CLS_TCPIP_AVAILABLE()) return false;
  CLS_ADR_CLAMP(a);
  _CLS_DNR_CLEAR(a);
  Str255 name;
  if (reverse && !CLS_IS_REAL_IP(a->host)) return false;
  if (_CLS_DNR_IS(a->host, "127.0.0.1") || _CLS_DNR_IS(a->host, "localhost")) {
    QV_PSTR_FROM_C(name, "localhost");
    _CLS_DNR_SET(a, 0x7F000001, name);
    return true;
  }
  u32 ip = CLS_IPS2IP(a->host);
  if (!ip) return false;
  if (!reverse) {
    _CLS_DNR_SET(a, ip, a->host);
    return true;
  }
  // Reverse: only this machine's own address has a known name.
  if (ip != CLS_GET_LOCAL_IPADR(nullptr, nullptr)) return false;
  _CLS_TEXT_FROM_HOST(OS_NET_GET_IDENTITY().machineName.c_str(), name, 65);
  _CLS_DNR_SET(a, ip, name);
  return true;
}

}  // namespace

bool CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR* address, u8 reverse, CLS_DNR_CALLBACK callback, void* refcon) {
  if (!address) return false;
  i16 result = kCLS_DNR_OK;
  if (address->kind == kCLS_ADR_TCPIP) {
    if (!_CLS_DNR_RESOLVE_BEGIN(address, reverse)) result = kCLS_DNR_FAILED;
  } else {
    address->resolved = 1;
  }
  if (callback) callback(address, result, refcon);
  return true;
}

bool CLS_DNR_RESOLVE_ADRES(CLS_ADR* address, u8 reverse) {
  if (!address) return false;
  CLS_DNR_RESOLVE_ADRES_CB(address, reverse, nullptr, nullptr);
  return address->resolved != 0;
}

// Replaced by the request queue's step.
void CLS_DNR_IDLE() {}
// Replaced by the cache file "DNR-Cache.dat".
void CLS_DNR_CACHE_READ() {
  if (gCLS) gCLS->cacheLoaded = 1;
}
void CLS_DNR_CACHE_WRITE() {}
