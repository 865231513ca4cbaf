// Any byte stream as a router's replies, fed in chunks of varying length to the parser of every
// text-protocol driver, with idle steps between them so that the drivers' timers and answers run.
// The router's pipe is a loop that takes every write. Nothing may read or write outside the
// driver's buffers or the state matrix, whatever the level table says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core_error.h"
#include "routers/mtx.h"

namespace {

const u32 kMakes[] = {kMTX_MAKE_LEITCH, kMTX_MAKE_LEITCH_SHORT, kMTX_MAKE_PESA,       kMTX_MAKE_QUARTZ,
                      kMTX_MAKE_KRAMER2K, kMTX_MAKE_KRAMERSD7308, kMTX_MAKE_VORTEX,  kMTX_MAKE_PHILIPS,
                      kMTX_MAKE_KLOTZ,    kMTX_MAKE_SIGMA,        kMTX_MAKE_KRAMERASCII, kMTX_MAKE_GVGRCL};

void Start() {
  static bool started = false;
  if (started) return;
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = mkdtemp(tmpl);
  _Mac_STARTUP(home.c_str());
  started = true;
}

u8 Ignore(MtxRouter*, u32, void*, u16, u16, u32, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Start();
  MtxSettings s;
  MTX_INIT_PREFS(&s);
  s.make = kMakes[data[0] % (sizeof kMakes / sizeof kMakes[0])];
  s.levelCount = u16(data[1] % 16);
  for (u16 l = 0; l < s.levelCount; ++l) {
    s.levels[l].destinations = u16(data[2] * (l + 1) % 300);
    s.levels[l].sources = u16(data[2] % 100);
    s.levels[l].numberingBase = i16(l % 3 - 1);
  }
  MtxRouter* r = MTX_NEW(nullptr, &s, 0, Ignore, nullptr);
  if (!r) return 0;
  size_t at = 3;
  while (at < size) {
    size_t n = data[at++] % 201;
    if (n > size - at) n = size - at;
    if (n == 0) {
      MTX_IDLE(r);
      continue;
    }
    r->driver(r, kMTX_DRV_BYTES, &r->settings, 0, 0, 0, const_cast<uint8_t*>(data + at), u32(n), r->priv);
    at += n;
    MTX_IDLE(r);
  }
  MTX_DISPOSE(&r);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
