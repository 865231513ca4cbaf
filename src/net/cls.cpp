// The networking library: started once by the first pipe, listener or availability question, it
// starts the TCP transport and the serial layer, registers the machine's address and name as core
// variables and runs the resolver from its idle hook until the framework's exit phase ends it.
#include "net/cls.h"

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "net/c.h"
#include "net/cls_adr.h"
#include "net/cls_dnr.h"
#include "net/ot.h"
#include "platform/os_net.h"

// Keeps the networking library's single record, whose presence means the library is started.
// Availability questions start it on demand, after which the idle hook drives the resolver and the
// exit hook takes everything down. The name and address queries read the same record, and one of
// them is used during start-up itself, so the record must exist before the rest of the start runs.
CLS_LIB* gCLS = nullptr;

static_assert(sizeof(CLS_LIB) <= 512);

// Answers false only when the record can't be allocated; a transport that fails to start just
// leaves its flag at 0. The early return also ends a recursion: the machine name's fallback asks
// for the local address, which calls this again.
bool CLS_INIT() {
  if (gCLS) return true;
  gCLS = static_cast<CLS_LIB*>(MEM_NEW_PTR(sizeof(CLS_LIB), kMEM_CLEAR));
  if (!gCLS) return false;
  // Has to be settled before CLS_DNR_CACHE_READ below.
  if (QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR(); b && (b->logFlags & 8)) gCLS->cacheOff = 1;
  bool ot = _OT_INIT();
  gCLS->tcpAvailable = ot ? 1 : 0;
  gCLS->atAvailable = 0;  // no AppleTalk on this platform
  gCLS->otStarted = ot ? 1 : 0;
  gCLS->serialAvailable = C_INIT() ? 1 : 0;
  if (gCLS->tcpAvailable) {
    Str255 dotted;
    CLS_IP2IPS(gCLS->ip, dotted);
    QV_CORE_VAR_REGISTER_STRING(nullptr, 7, dotted);
  }
  Str255 name;
  CLS_GET_MACHINE_NAME(name);
  QV_CORE_VAR_REGISTER_STRING(nullptr, 6, name);
  CLS_DNR_CACHE_READ();
  gCLS->idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLS_IDLE, nullptr, kQVHOOK_IDLE, "User", 1);
  gCLS->exitHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLS_KILL, nullptr, kQVHOOK_EXIT_BEFORE_UI, "User", 1);
  return true;
}

bool CLS_TCPIP_AVAILABLE() { return CLS_INIT() && gCLS->tcpAvailable; }
bool CLS_ADSP_AVAILABLE() { return CLS_INIT() && gCLS->atAvailable; }

void _CLS_IDLE(void*) {
  if (gCLS) CLS_DNR_IDLE();
}

// The flags drop first, then the transport and resolver end while the record still exists. The
// serial layer isn't closed here, as it has an exit hook of its own.
void _CLS_KILL(void*) {
  if (!gCLS) return;
  gCLS->tcpAvailable = 0;
  gCLS->serialAvailable = 0;
  _OT_KILL();
  _CLS_DNR_KILL();
  if (gCLS->idleHook) QV_CORE_HOOK_UNREGISTER(gCLS->idleHook);
  // Copied out because the hook is unregistered after the record holding its id has been freed.
  u32 exitHook = gCLS->exitHook;
  MEM_DISPOSE_PTR(&gCLS->cache);
  MEM_DISPOSE_PTR(&gCLS);
  if (exitHook) QV_CORE_HOOK_UNREGISTER(exitHook);
}

// Decodes UTF-8 to one byte per character: C3 A9 becomes (3 << 6) | 41 = 233, while anything above
// 255 becomes '?'. `text` needs room for max + 1 bytes, the first being the length.
void _CLS_TEXT_FROM_HOST(const char* utf8, StringPtr text, u8 max) {
  if (!text) return;
  text[0] = 0;
  if (!utf8) return;
  const auto* s = reinterpret_cast<const u8*>(utf8);
  while (*s && text[0] < max) {
    u32 c = *s++;
    int more = 0;
    if (c >= 0xF0) {
      c &= 7;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 15;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 31;
      more = 1;
    } else if (c >= 0x80) {
      c = '?';  // a stray continuation byte
    }
    bool bad = false;
    for (; more > 0; --more) {
      // The terminating zero fails this test too, so a cut-off sequence never reads past the end.
      // The failing byte isn't consumed: C3 41 gives '?' and then 'A'.
      if ((*s & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      c = (c << 6) | (*s++ & 63);
    }
    text[++text[0]] = u8((bad || c > 255) ? '?' : c);
  }
}

void CLS_GET_MACHINE_NAME(StringPtr text) {
  if (!text) return;
  _CLS_TEXT_FROM_HOST(OS_NET_GET_IDENTITY().machineName.c_str(), text, 63);
  if (text[0]) return;
  QV_PSTR_FROM_C(text, "MacOS X");
  // Without a record the address query would start the library just to name the machine. The cap
  // of 63 leaves the host 53 characters after the 10 of system name and separator.
  if (gCLS) {
    Str255 host, sep;
    CLS_GET_LOCAL_IPADR(nullptr, host);
    if (host[0]) {
      QV_PSTR_FROM_C(sep, " - ");
      STR_ADD_MAX(text, sep, 63);
      STR_ADD_MAX(text, host, 63);
    }
  }
}

void CLS_GET_USER_NAME(StringPtr text) {
  if (text) _CLS_TEXT_FROM_HOST(OS_NET_GET_IDENTITY().userName.c_str(), text, 63);
}

u32 CLS_GET_HARDWARE_ADR(StringPtr text) {
  u32 hw = CLS_TCPIP_AVAILABLE() ? gCLS->hardware : 0;
  if (text) HEX_LONG2STRING(hw, text);
  return hw;
}

// Both strings are emptied before anything can fail, so an early return leaves them valid.
u32 CLS_GET_LOCAL_IPADR(StringPtr dotted, StringPtr hostName) {
  if (dotted) dotted[0] = 0;
  if (hostName) hostName[0] = 0;
  if (!CLS_TCPIP_AVAILABLE()) return 0;
  u32 ip = gCLS->ip;
  if (dotted) CLS_IP2IPS(ip, dotted);
  if (hostName) {
    // The name is looked up once and then kept in the record; a failed lookup leaves it empty, so
    // the next call tries again.
    if (!gCLS->hostName[0] && ip) {
      CLS_ADR a;
      CLS_ADR_SET_TCPIP(&a, ip, 0);
      if (CLS_DNR_RESOLVE_ADRES(&a, 1)) STR_COPY(gCLS->hostName, a.resolvedName);
    }
    STR_COPY(hostName, gCLS->hostName);
  }
  return ip;
}
