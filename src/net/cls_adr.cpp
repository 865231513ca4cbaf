// The network address record and the dotted text of IPv4 addresses. Records come from settings
// files, the address book, the database and peers, so every text is cut to its field before use.
#include "net/cls_adr.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

void _CLS_ADR_ADD_C(StringPtr text, const char* s) {
  Str255 p;
  QV_PSTR_FROM_C(p, s);
  STR_ADD(text, p);
}

// Appends a length-prefixed field whose length byte may be larger than the field.
void _CLS_ADR_ADD_FIELD(StringPtr text, const u8* field, u8 capacity) {
  Str255 p;
  u8 n = field[0] > capacity ? capacity : field[0];
  p[0] = n;
  std::memcpy(p + 1, field + 1, n);
  STR_ADD(text, p);
}

void _CLS_ADR_SET_FIELD(u8* field, const char* s) {
  std::size_t n = std::strlen(s);
  field[0] = u8(n);
  std::memcpy(field + 1, s, n);
}

bool _CLS_ADR_CUT(u8* field, u8 capacity) {
  if (field[0] <= capacity) return false;
  field[0] = capacity;
  return true;
}

// Compares two length-prefixed fields after cutting them to their capacity.
bool _CLS_ADR_SAME(const u8* a, const u8* b, u8 capacity) {
  Str255 pa, pb;
  pa[0] = pb[0] = 0;
  _CLS_ADR_ADD_FIELD(pa, a, capacity);
  _CLS_ADR_ADD_FIELD(pb, b, capacity);
  return STR_COMPARE(pa, pb) == 0;
}

}  // namespace

void CLS_ADR_INIT(CLS_ADR* adr) {
  if (!adr) return;
  MEM_ZEROFILL(adr, sizeof *adr);
  _CLS_ADR_SET_FIELD(adr->atName, "=");
  _CLS_ADR_SET_FIELD(adr->atZone, "*");
  adr->atInterval = 15;
  adr->atCount = 1;
  adr->kind = kCLS_ADR_LOOP;
}

void CLS_ADR_SWIXEL(CLS_ADR* adr) {
  if (!adr) return;
  adr->atInterval = M2I_S(u16(adr->atInterval));
  adr->atCount = M2I_S(u16(adr->atCount));
  adr->port = M2I_S(u16(adr->port));
  adr->kind = M2I_S(u16(adr->kind));
  adr->ip = M2I_L(adr->ip);
  for (u32& more : adr->moreIp) more = M2I_L(more);
}

bool CLS_ADR_CLAMP(CLS_ADR* adr) {
  if (!adr) return false;
  bool cut = false;
  cut |= _CLS_ADR_CUT(adr->atName, 32);
  cut |= _CLS_ADR_CUT(adr->atType, 32);
  cut |= _CLS_ADR_CUT(adr->atZone, 32);
  cut |= _CLS_ADR_CUT(adr->host, 63);
  cut |= _CLS_ADR_CUT(adr->resolvedName, 65);
  cut |= _CLS_ADR_CUT(adr->ipText, 32);
  for (auto& t : adr->moreIpText) cut |= _CLS_ADR_CUT(t, 32);
  cut |= _CLS_ADR_CUT(adr->serialName, 32);
  // A TCP/IP record keeps its pane switch in the last byte of this field; its length byte is
  // still cut so that the field never reads past itself.
  cut |= _CLS_ADR_CUT(adr->serialName2, 32);
  return cut;
}

bool CLS_ADR_COMPARE(const CLS_ADR* a, const CLS_ADR* b) {
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case kCLS_ADR_APPLETALK:
      return _CLS_ADR_SAME(a->atName, b->atName, 32) && _CLS_ADR_SAME(a->atZone, b->atZone, 32) &&
             _CLS_ADR_SAME(a->atType, b->atType, 32);
    case kCLS_ADR_TCPIP:
      return a->ip == b->ip && a->moreIp[0] == b->moreIp[0] && a->port == b->port;
    case kCLS_ADR_SERIAL:
      return _CLS_ADR_SAME(a->serialName, b->serialName, 32) &&
             _CLS_ADR_SAME(a->serialName2, b->serialName2, 32);
    case kCLS_ADR_LOOP:
      return true;
    default:
      return false;
  }
}

void CLS_ADR_TO_STRING(const CLS_ADR* adr, StringPtr text) {
  if (!text) return;
  text[0] = 0;
  if (!adr) {
    _CLS_ADR_ADD_C(text, "empty");
    return;
  }
  switch (adr->kind) {
    case kCLS_ADR_TCPIP: {
      _CLS_ADR_ADD_FIELD(text, adr->host, 63);
      _CLS_ADR_ADD_C(text, ":");
      STR_ADD_NUM(text, u16(adr->port));
      if (adr->moreIp[0]) {
        Str255 dotted;
        CLS_IP2IPS(adr->moreIp[0], dotted);
        _CLS_ADR_ADD_C(text, " ,");
        STR_ADD(text, dotted);
      }
      _CLS_ADR_ADD_C(text, " (TCP/IP)");
      break;
    }
    case kCLS_ADR_APPLETALK:
      _CLS_ADR_ADD_FIELD(text, adr->atName, 32);
      if (adr->atZone[0] && adr->atZone[1] != '*') {
        _CLS_ADR_ADD_C(text, "@");
        _CLS_ADR_ADD_FIELD(text, adr->atZone, 32);
      }
      _CLS_ADR_ADD_C(text, " (AppleTalk)");
      break;
    case kCLS_ADR_SERIAL:
      _CLS_ADR_ADD_FIELD(text, adr->serialName, 32);
      if (adr->serialName2[0]) {
        _CLS_ADR_ADD_C(text, "@");
        _CLS_ADR_ADD_FIELD(text, adr->serialName2, 32);
      }
      _CLS_ADR_ADD_C(text, " (Serial)");
      break;
    case kCLS_ADR_LOOP:
      _CLS_ADR_ADD_C(text, "Dummy");
      break;
    default:
      _CLS_ADR_ADD_C(text, "empty");
      break;
  }
}

void CLS_ADR_SET_TCPIP(CLS_ADR* adr, u32 ip, u16 port) {
  if (!adr) return;
  CLS_ADR_INIT(adr);
  adr->kind = kCLS_ADR_TCPIP;
  CLS_IP2IPS(ip, adr->host);
  STR_COPY(adr->resolvedName, adr->host);
  STR_COPY(adr->ipText, adr->host);
  adr->ip = ip;
  adr->port = i16(port);
  adr->resolved = 1;
}

void CLS_IP2IPS(u32 ip, StringPtr text) {
  if (!text) return;
  text[0] = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    STR_ADD_NUM(text, (ip >> shift) & 255);
    if (shift) _CLS_ADR_ADD_C(text, ".");
  }
}

// A wrong address is worse than none: groups above 255, empty groups and texts with other than
// four groups answer 0 rather than an address made of what happened to parse.
u32 CLS_IPS2IP(ConstStringPtr text) {
  if (!CLS_IS_REAL_IP(text)) return 0;
  u32 ip = 0, group = 0;
  int groups = 0, digits = 0;
  for (u32 i = 1; i <= text[0]; ++i) {
    u8 c = text[i];
    if (c == '.') {
      if (!digits || groups == 3) return 0;
      ip = (ip << 8) | group;
      ++groups;
      group = 0;
      digits = 0;
      continue;
    }
    group = group * 10 + u32(c - '0');
    ++digits;
    if (group > 255) return 0;
  }
  if (!digits || groups != 3) return 0;
  return (ip << 8) | group;
}

bool CLS_IS_REAL_IP(ConstStringPtr text) {
  if (!text || !text[0]) return false;
  for (u32 i = 1; i <= text[0]; ++i)
    if (!CHAR_IS_NUMBER(text[i]) && text[i] != '.') return false;
  return true;
}

bool CLS_SELECT_HOST(CLS_ADR* adr, ConstStringPtr prompt) {
  const QVUISERVICES* ui = QV_UI();
  return adr && ui->selectHost && ui->selectHost(adr, prompt) != 0;
}
