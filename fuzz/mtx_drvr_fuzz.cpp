// Any byte stream as a router's replies, fed in chunks of varying length to the parser of every
// driver that reads its router's bytes, with idle steps between them so that the drivers' timers
// and answers run; for the Pro-Bel makes the chunks go to the driver's incoming-message hook and
// to the completions of the commands it queued, on a recording protocol engine. Nothing may read
// or write outside the driver's buffers or the state matrix, whatever the level table says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core_error.h"
#include "routers/mtx.h"
#include "routers/mtx/mtx_drvr.h"
#include "net/cls_pipe.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

const u32 kMakes[] = {kMTX_MAKE_LEITCH,      kMTX_MAKE_LEITCH_SHORT, kMTX_MAKE_PESA,       kMTX_MAKE_QUARTZ,
                      kMTX_MAKE_KRAMER2K,    kMTX_MAKE_KRAMERSD7308, kMTX_MAKE_VORTEX,     kMTX_MAKE_PHILIPS,
                      kMTX_MAKE_KLOTZ,       kMTX_MAKE_SIGMA,        kMTX_MAKE_KRAMERASCII, kMTX_MAKE_GVGRCL,
                      kMTX_MAKE_PROBEL_MCS,  kMTX_MAKE_SATURN,       kMTX_MAKE_VIKINX,     kMTX_MAKE_CVSW,
                      kMTX_MAKE_SONYCART,    kMTX_MAKE_SONYCART2,    kMTX_MAKE_SONY_DFS,   kMTX_MAKE_MARC,
                      kMTX_MAKE_VANTOR,      kMTX_MAKE_DATAVIDEO_SE800, kMTX_MAKE_PROBEL,  kMTX_MAKE_PROBEL_DLE};

// The Pro-Bel driver's engine: the port is a stand-in, the hooks and queued commands are kept.
struct Engine {
  StdpPort port{};
  STDP_INCOMING_HOOK incoming = nullptr;
  void* owner = nullptr;
  STDP_COMPLETION completion = nullptr;
  STDP_REF ref = 0;
  u32 tag = 0;
  u8 data[16];  // the last command's data
  u8 length = 0;
} gEngine;

const MtxProbelEngine kEngine = {
    [](const StdpParams*, CLS_PIPE*, STDP_EVENT_HOOK, void* owner, STDP_INCOMING_HOOK incoming) {
      gEngine.incoming = incoming;
      gEngine.owner = owner;
      return &gEngine.port;
    },
    [](StdpPort*) -> u32 { return 0; },
    [](StdpPort** port) { *port = nullptr; },
    [](StdpPort*, u32 tag, u8, const void* data, u8 length, u8, STDP_COMPLETION completion, STDP_REF ref,
       STDP_REF) -> u8 {
      gEngine.length = length < sizeof gEngine.data ? length : u8(sizeof gEngine.data);
      if (data) std::memcpy(gEngine.data, data, gEngine.length);
      gEngine.tag = tag;
      gEngine.completion = completion;
      gEngine.ref = ref;
      return 1;
    },
};

bool _PROBEL(u32 make) { return make == kMTX_MAKE_PROBEL || make == kMTX_MAKE_PROBEL_DLE; }

// A chunk for a Pro-Bel router: a message of its own (first byte the command; the DLE framing keeps
// it before the data, the other does not) and, when a command waits, that command's answer with a
// code the chunk picks.
void _PROBEL_FEED(MtxRouter* r, const uint8_t* bytes, size_t n) {
  StdpCommand rec{};
  rec.command = bytes[0];
  const size_t skip = r->settings.make == kMTX_MAKE_PROBEL ? 1 : 0;
  std::memcpy(rec.data, bytes + skip, n - skip);
  n -= skip;
  if (gEngine.incoming) gEngine.incoming(&gEngine.port, kSTDP_INCOMING, &rec, rec.data, u32(n), gEngine.owner);
  if (!gEngine.completion) return;
  const STDP_COMPLETION done = gEngine.completion;
  gEngine.completion = nullptr;
  rec.tag = gEngine.tag;
  done(&gEngine.port, 8 + bytes[0] % 3, &rec, rec.data, u32(n), gEngine.ref);
}

u8 Ignore(MtxRouter*, u32, void*, u16, u16, u32, void*) { return 0; }

// What each driver writes to its router, caught at the pipe layer.
void Tap(CLS_PIPE*, u32, u8 written, const u8* bytes, u16 length, void* refcon) {
  if (written) static_cast<FuzzBytes*>(refcon)->insert(static_cast<FuzzBytes*>(refcon)->end(), bytes, bytes + length);
}

// Seeds: for every make, the bytes its own driver writes for a start, a crosspoint and a poll -
// text protocols answer in the same words - fed back as replies in chunks.
void MakeSeeds() {
  for (size_t m = 0; m < sizeof kMakes / sizeof kMakes[0]; ++m) {
    MtxSettings s;
    MTX_INIT_PREFS(&s);
    s.make = kMakes[m];
    s.levelCount = 1;
    s.levels[0].destinations = 8;
    s.levels[0].sources = 8;
    s.levels[0].numberingBase = -1;
    FuzzBytes written;
    CLS_PIPE_SET_TAP(Tap, &written);
    MtxRouter* r = MTX_NEW(nullptr, &s, 0, Ignore, nullptr);
    if (r && _PROBEL(s.make)) {
      // The driver's own data bytes of a set, as the router's connected message.
      r->driver(r, kMTX_DRV_OPENED, &r->settings, 0, 0, 0, nullptr, 0, r->priv);
      MTX_SET_CROSS(r, 3, 5, 1, 0);
      written.push_back(4);
      if (s.make == kMTX_MAKE_PROBEL_DLE) written.push_back(4);
      written.insert(written.end(), gEngine.data, gEngine.data + gEngine.length);
      gEngine = Engine{};
    }
    if (r) {
      for (int i = 0; i < 5; ++i) MTX_IDLE(r);
      MTX_SET_CROSS(r, 3, 5, 1, 0);
      for (int i = 0; i < 20; ++i) MTX_IDLE(r);
      MTX_DISPOSE(&r);
    }
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    FuzzBytes seed{u8(m), 1, 8};
    for (size_t at = 0; at < written.size(); at += 40) {
      const size_t n = std::min<size_t>(40, written.size() - at);
      seed.push_back(u8(n));
      seed.insert(seed.end(), written.begin() + long(at), written.begin() + long(at + n));
      seed.push_back(0);  // an idle step between replies
    }
    FUZZ_SEED(("make-" + std::to_string(m)).c_str(), seed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  _Mac_STARTUP(home.c_str());
  MTX_PROBEL_SET_ENGINE(&kEngine);
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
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
  const bool probel = _PROBEL(s.make);
  if (probel) r->driver(r, kMTX_DRV_OPENED, &r->settings, 0, 0, 0, nullptr, 0, r->priv);
  size_t at = 3;
  while (at < size) {
    size_t n = data[at++] % 201;
    if (n > size - at) n = size - at;
    if (n == 0) {
      MTX_IDLE(r);
      continue;
    }
    if (probel) {
      MTX_SET_CROSS(r, u16(1 + data[at] % 20), u16(data[at] % 20), u16(data[at] % 3), 0);
      _PROBEL_FEED(r, data + at, n);
    } else {
      r->driver(r, kMTX_DRV_BYTES, &r->settings, 0, 0, 0, const_cast<uint8_t*>(data + at), u32(n), r->priv);
    }
    at += n;
    MTX_IDLE(r);
  }
  MTX_DISPOSE(&r);
  gEngine = Engine{};
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
