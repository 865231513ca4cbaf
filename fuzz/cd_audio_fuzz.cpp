// Any answers of a CD drive: the input feeds a virtual drive, each request taking a byte that
// says whether it succeeds, then its answer words and any table-of-contents bytes. Each input
// opens the drive, polls it, lists the tracks, reads every property and runs the transport
// operations the remaining bytes choose, then closes it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "peripherals/cd_audio.h"
#include "platform/os_folders.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

const std::uint8_t* gIn = nullptr;
std::size_t gLeft = 0;

u8 Take() {
  if (!gLeft) return 0;
  --gLeft;
  return *gIn++;
}

bool Drive(CdAudio*, CdRequest* r, i16* error) {
  const u8 ok = Take();
  if (!(ok & 1)) {
    *error = i16(ok >> 1);
    return false;
  }
  for (u16& w : r->param) w = u16(Take() | (Take() << 8));
  for (u32 i = 0; r->buffer && i < r->bufferSize; ++i) r->buffer[i] = Take();
  return true;
}

u32 Owner(CdAudio*, u32, void*, void*) { return 1; }

void Start() {
  static bool started = [] {
    FUZZ_FRAMEWORK_START();
    char tmpl[] = "/tmp/tavik-fuzz-cd-XXXXXX";
    const std::string root = MakeTempHome(tmpl);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "0" + std::to_string(i) + " Audio Track.aiff";
      std::ofstream(root + "/" + name) << "x";
      QVFSSPEC spec{};
      i16 v = 0;
      u32 folder = 0;
      OS_FOLDER_ID(root, &v, &folder);
      spec.volume = v;
      spec.folder = folder;
      QV_PSTR_FROM_C(spec.name, name.c_str());
      FTFINFO info{};
      info.type = 0x7472616B;
      FT_SET_FINFO(&spec, nullptr, nullptr, &info);
    }
    OS_VOLUME_TEST_ADD("Audio CD", root, kOS_VOL_LOCKED);
    CD_AUDIO_SET_DRIVE(Drive);
    return true;
  }();
  (void)started;
}

// An answer: the success byte and eleven words.
void Put(FuzzBytes& b, std::initializer_list<u16> words) {
  b.push_back(1);
  u32 n = 0;
  for (u16 w : words) b.push_back(u8(w)), b.push_back(u8(w >> 8)), ++n;
  for (; n < 11; ++n) b.push_back(0), b.push_back(0);
}

}  // namespace

// Seeds: a disc inserted and playing track 2, as a drive answers in BCD, then its track list and
// a play; and a drive that fails its first request.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN([] {
    FuzzBytes b;
    Put(b, {1});                                                  // status: a disc
    Put(b, {CD_AUDIO_TO_BCD(1), CD_AUDIO_TO_BCD(3)});             // first and last track
    Put(b, {CD_AUDIO_TO_BCD(61), CD_AUDIO_TO_BCD(2), 0});         // lead-out
    Put(b, {0, 9, 0, CD_AUDIO_TO_BCD(3), 0, CD_AUDIO_TO_BCD(5)});  // audio status: playing
    Put(b, {0, CD_AUDIO_TO_BCD(2), 1, 0, CD_AUDIO_TO_BCD(5), 0});  // sub-channel Q
    Put(b, {});                                                   // table of contents, type 3
    for (u8 m : {0, 3, 7}) b.insert(b.end(), {0, CD_AUDIO_TO_BCD(m), CD_AUDIO_TO_BCD(2), 0});
    b.push_back(0);  // transport operation 0
    FUZZ_SEED("playing", b);
    FUZZ_SEED("failing", FuzzBytes{0x0E});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Start();
  if (size > 8192) return 0;
  gIn = data;
  gLeft = size;
  CdAudio* cd = CD_AUDIO_INIT(Owner, 0, 0, nullptr);
  if (!cd) return 0;
  CD_AUDIO_IDLE(cd);
  CD_AUDIO_IDLE(cd);
  CdTrackEntry* tracks = nullptr;
  CD_AUDIO_LIST_TRACKS(cd, &tracks);
  MEM_DISPOSE_PTR(&tracks);
  u8 out[4];
  for (u32 s = 0; s <= 11; ++s) CD_AUDIO_GET_PROPERTY(cd, s, out);
  while (gLeft) {
    const u8 op = Take();
    const SMPTERec a{Take(), Take(), Take(), Take()}, b{Take(), Take(), Take(), Take()};
    CD_AUDIO_TRANSPORT(cd, op & 7, u16(op >> 3 & 3), u16(op >> 5), (op & 0x80) ? &a : nullptr, &b);
  }
  CD_AUDIO_KILL(cd);
  return 0;
}
