// Stand-in for the two calls of the network address module the engine makes, until the database
// library links the networking library; this file goes away then (its weak definitions would
// otherwise keep the real ones out of a static link).
#include <cstring>

#include "framework/tools.h"
#include "net/cls_adr.h"

__attribute__((weak)) void CLS_ADR_SWIXEL(CLS_ADR* adr) {
  if (!adr) return;
  adr->atInterval = M2I_S(u16(adr->atInterval));
  adr->atCount = M2I_S(u16(adr->atCount));
  adr->port = M2I_S(u16(adr->port));
  adr->ip = M2I_L(adr->ip);
  for (u32& ip : adr->moreIp) ip = M2I_L(ip);
  adr->kind = M2I_S(u16(adr->kind));
}

__attribute__((weak)) void CLS_ADR_TO_STRING(const CLS_ADR* adr, StringPtr text) {
  if (!text) return;
  text[0] = 0;
  if (!adr) return;
  const u8* part = adr->kind == kCLS_ADR_SERIAL ? adr->serialName : adr->kind == kCLS_ADR_APPLETALK ? adr->atName : adr->host;
  u8 n = part[0] > 63 ? 63 : part[0];
  std::memcpy(text + 1, part + 1, n);
  text[0] = n;
}
