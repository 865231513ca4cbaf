// A text viewer player loading any file under any byte range: the first eight bytes are the
// clip's in and out fields (offset and count), the ninth says whether the clip has a range, the
// rest is the file. The load must succeed exactly when the range lies inside the file and holds
// at most 1 MB (the whole file without a range), and the clip closes again after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "players/mpr.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kTV = 2701;
constexpr uint64_t kMAX = 1u << 20;
std::string gFile;
i32 gError = 0;
u32 gRef = 0;

u32 _DONE(u32, i32 error, u16, u32 clipRef, void*, u32, u32) {
  gError = error;
  gRef = clipRef;
  return 0;
}

i32 _SEND(u16 cmd, u32 clipRef, const void* data) {
  gError = 99;
  if (!MPR_CONTROL(kTV, cmd, clipRef, data, nullptr, _DONE, 0)) std::abort();
  for (int i = 0; i < 3 && gError == 99; ++i) _MPR_IDLE(nullptr);
  return gError;
}

FuzzBytes _INPUT(u32 offset, u32 count, bool ranged, const std::string& file) {
  FuzzBytes b(9);
  const SMPTERec in = SMPTE_REC(offset), out = SMPTE_REC(count);
  std::memcpy(b.data(), &in, 4);
  std::memcpy(b.data() + 4, &out, 4);
  b[8] = ranged ? 1 : 0;
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

void _SEEDS() {
  FUZZ_SEED("range", _INPUT(100, 50, true, std::string(200, 'x')));
  FUZZ_SEED("past-end", _INPUT(100, 50, true, std::string(120, 'y')));
  FUZZ_SEED("whole", _INPUT(0, 0, false, "breaking news\r"));
  FUZZ_SEED("wrap", _INPUT(0xFFFFFFF0u, 0x20, true, std::string(64, 'z')));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home)) std::abort();
  gFile = std::string(home) + "/fuzz.txt";
  if (!MPR_INIT_EXT(0, 0)) std::abort();
  DEVSETUP setup{};
  setup.type = kMPR_TEXT;
  QV_PSTR_FROM_C(setup.name, "Text");
  setup.deviceId = kTV;
  MPR_DEV* player = _MPR_DEV_CREATE_ONE(&setup, 1, 0, 0);
  if (!player || !_MPR_DEV_OPEN(player) || !player->opened) std::abort();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  if (length < 9) return 0;
  SMPTERec in, out;
  std::memcpy(&in, data, 4);
  std::memcpy(&out, data + 4, 4);
  const bool ranged = data[8] & 1;
  const uint64_t size = length - 9;
  if (!FUZZ_PUT_FILE(gFile, data + 9, size_t(size))) std::abort();
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_NAME_FILE;
  QV_PSTR_FROM_C(c.name, "fuzz.txt");
  c.sel.flags = ranged ? kCLIPSEL_START | kCLIPSEL_END : 0;
  c.sel.start = in;
  c.sel.end = out;
  const uint64_t offset = SMPTE_WORD(in), count = SMPTE_WORD(out);
  const bool fits = ranged ? offset <= size && count <= size - offset && count <= kMAX : size <= kMAX;
  const i32 error = _SEND(kMPR_OPEN_PLAY, 0, &c);
  if ((error == 0) != fits) __builtin_trap();
  if (error == 0 && _SEND(kMPR_CLOSE_PLAY, gRef, nullptr) != 0) __builtin_trap();
  return 0;
}
