// Any bytes as a TX5XX transition switcher's replies, and any bytes as the router's stored
// transitions file under any router name (cut to the name field's 63 characters). The first byte
// picks: even, the rest is a name length, the name and the file, read at the opening, followed by
// a few crosspoints and selections so that every loaded record is used; odd, the rest is replies
// fed in chunks with idle steps between them. The pipe is a loop that takes every write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "net/cls_pipe.h"
#include "routers/mtx.h"
#include "routers/mtx/mtx_drvr_tx5xx.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

u8 Ignore(MtxRouter*, u32, void*, u16, u16, u32, void*) { return 0; }

void Settings(MtxSettings* s, const std::string& name) {
  MTX_INIT_PREFS(s);
  s->make = kMTX_MAKE_TX5XX;
  s->levelCount = 2;
  QV_PSTR_FROM_C(s->name, name.c_str(), 63);
}

void Store(const std::string& name, const void* bytes, size_t size) {
  Str255 file;
  QV_PSTR_FROM_C(file, (name + " Transitions").c_str());
  FT_PREFS_WRITE(bytes, size, file, ap.settingsFolder, 2, nullptr);
}

// Seeds: a stored table of three transitions, and the switcher's own answers with the frames the
// driver writes for a start and a crosspoint fed back as replies.
void MakeSeeds() {
  Tx5xxTransition table[3] = {};
  const char* names[] = {"Cut", "Wipe", "Mix"};
  for (u32 i = 0; i < 3; ++i) {
    table[i].id = i * 3;
    QV_PSTR_FROM_C(table[i].name, names[i], 63);
    table[i].videoType = 5 + i;
    table[i].videoDelay = 4 * i;
    table[i].audioDelay = 2 * i;
  }
  const std::string name = "Switcher";
  FuzzBytes file{0, u8(name.size())};
  file.insert(file.end(), name.begin(), name.end());
  const auto* t = reinterpret_cast<const u8*>(table);
  file.insert(file.end(), t, t + sizeof table);
  FUZZ_SEED("table", file);

  FuzzBytes replies{1, 2, 0xFF, 0x5E, 4, 0xFF, 0x6B, 0x01, 0x00, 0};
  MtxSettings s;
  Settings(&s, name);
  FuzzBytes written;
  CLS_PIPE_SET_TAP(
      [](CLS_PIPE*, u32, u8 w, const u8* bytes, u16 length, void* refcon) {
        if (w) static_cast<FuzzBytes*>(refcon)->insert(static_cast<FuzzBytes*>(refcon)->end(), bytes, bytes + length);
      },
      &written);
  MtxRouter* r = MTX_NEW(nullptr, &s, 0, Ignore, nullptr);
  if (r) {
    for (int i = 0; i < 3; ++i) MTX_IDLE(r);
    MTX_SET_CROSS(r, 1, 25, 0, 0);
    MTX_DISPOSE(&r);
  }
  CLS_PIPE_SET_TAP(nullptr, nullptr);
  replies.push_back(u8(std::min<size_t>(written.size(), 200)));
  replies.insert(replies.end(), written.begin(), written.begin() + long(std::min<size_t>(written.size(), 200)));
  FUZZ_SEED("replies", replies);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string name = "Switcher";
  size_t at = 1;
  const bool file = data[0] % 2 == 0;
  if (file) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    name.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    if (name.size() > 63) name.resize(63);
    Store(name, data + at, size - at);
    at = size;
  }
  MtxSettings s;
  Settings(&s, name);
  MtxRouter* r = MTX_NEW(nullptr, &s, 0, Ignore, nullptr);
  if (!r) return 0;
  MTX_IDLE(r);
  if (file) {
    for (u16 id = 0; id < 4; ++id) {
      MTX_SET_CROSS(r, 0, id, 0, 0);
      MTX_SET_CROSS(r, 1, u16(id * 100), u16(id % 3), 0);
      MTX_IDLE(r);
    }
  }
  while (at < size) {
    size_t n = data[at++] % 201;
    if (n > size - at) n = size - at;
    if (n) r->driver(r, kMTX_DRV_BYTES, &r->settings, 0, 0, 0, const_cast<uint8_t*>(data + at), u32(n), r->priv);
    at += n;
    MTX_IDLE(r);
  }
  MTX_DISPOSE(&r);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
