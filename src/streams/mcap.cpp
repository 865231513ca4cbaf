// The MPEG capture source: a socket on the built-in router for a capture board that this platform
// does not drive. The source exists so that the media stream player can offer the kind; it never
// produces data.
#include "streams/mcap.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"

MCAP* gMCAPS = nullptr;

void MCAP_INIT_SETUP(McapSettings* settings) {
  if (!settings) return;
  std::memset(settings, 0, sizeof *settings);
  settings->kind = 2;
}

u8 MCAP_CONFIG() { return 1; }

MCAP* MCAP_OPEN(const McapSettings* settings, u32, u32 hook, u32 refcon) {
  if (!settings) return nullptr;
  auto* m = static_cast<MCAP*>(MEM_NEW_PTR(sizeof(MCAP), kMEM_CLEAR));
  if (!m) return nullptr;
  m->settings = *settings;
  m->settings.kind = 4;
  m->hook = hook;
  m->refcon = refcon;
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, "MPEG Capture Board Channel# ");
  d.dataFormat = FOURCC("mpeg");
  d.ownerCode = FOURCC("MST ");
  m->output = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 1, &d, 0, _MCAP_GVR_OUTPUT, std::uintptr_t(m));
  MEM_LLD_LINK_END(m, &gMCAPS);
  return m;
}

u32 MCAP_STREAM_START(MCAP* m) { return m ? m->running : 0; }

void MCAP_STREAM_STOP(MCAP* m) {
  if (m) m->running = 0;
}

void MCAP_KILL(MCAP** ref) {
  if (!ref || !*ref) return;
  MCAP* m = *ref;
  MEM_LLD_UNLINK(m, &gMCAPS);
  MCAP_STREAM_STOP(m);
  if (m->output) GVR_SOCKET_UNREGISTER(&m->output);
  MEM_DISPOSE_PTR(ref);
}

void MCAP_IDLE() {}

u32 _MCAP_GVR_OUTPUT(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }
