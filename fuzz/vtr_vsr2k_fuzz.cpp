// Any byte stream into the VideoStore 2000 base unit's receiver and reply dispatch, as acknowledges
// and reply frames of any code and LEN (a checksum right or wrong), with a slot object mirroring
// the base, a record load running on it and the clip list read and deleted from afterwards. The
// reply data buffer holds 256 bytes: nothing may read or write past it, nor past the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "recorders/vtr/vtr.h"
#include "recorders/vtr/vtr_vsr2k.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

void Start() {
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  OS_CLOCK_SET_MANUAL(true);
  _Mac_STARTUP(home.c_str());
}

void JobDone(VtrDevice*, VtrJob*, u16, ConstStringPtr, void*) {}

// A reply frame as the box sends it, after the byte that tells the receiver a frame comes.
void Frame(FuzzBytes& out, u8 code, std::vector<u8> data) {
  out.push_back(0x01);
  const size_t start = out.size();
  out.insert(out.end(), {0x02, u8(data.size() + 2), 0x60, code});
  out.insert(out.end(), data.begin(), data.end());
  u8 sum = 0;
  for (size_t i = start + 1; i < out.size(); ++i) sum = u8(sum + out[i]);
  out.push_back(u8(-sum));
}

// Seeds: a start-up's replies (status with a completion, boards, the clip list in two pages, a
// clip's information, slots status, a slot time, disk figures) and the acknowledges in between.
void MakeSeeds() {
  FuzzBytes s;
  Frame(s, 0x71, {0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0x04, 0x02, 0x08, 0x40, 0x80});
  Frame(s, 0x7E, {0, 0, 0x02, 0x10, 0x53, 0, 0, 0x50, 0, 0, 0x51, 0, 0, 0x52, 0, 0, 0xFF, 0, 0});
  std::vector<u8> page{0x00, 0x00, 0x01, 0x10};
  for (u8 i = 0; i < 10; ++i) page.insert(page.end(), {0x00, 0x10, 0x00, i});
  Frame(s, 0x74, page);
  Frame(s, 0x74, {0x00, 0x00, 0x11, 0x01, 0x00, 0x10, 0x00, 0x10});
  std::vector<u8> info(66, 0);
  info[3] = 0x00, info[4] = 0x00, info[7] = 0x00, info[8] = 0x10;
  info[11] = 'A';
  Frame(s, 0x75, info);
  Frame(s, 0x78, {0x01, 0, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                  0, 0, 0, 0, 0, 0, 0, 0, 0});
  Frame(s, 0x76, {0x01, 0x10, 0x20, 0x30, 0x01});
  Frame(s, 0x7A, {0x40, 0x00, 0x11, 0x12, 0x00, 0x00, 0x00, 0x35, 0x00});
  s.insert(s.end(), {0x00, 0x04, 0x00, 0x05});
  FUZZ_SEED("startup", s);
  FuzzBytes bad;
  Frame(bad, 0x71, {0x01, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  bad.back() = u8(bad.back() + 1);  // a wrong checksum
  Frame(bad, 0x74, std::vector<u8>(253, 0x99));  // the longest frame, ids to the end
  FUZZ_SEED("damaged", bad);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VtrPrefs prefs;
  VTR_DEFAULT_PREFS(&prefs);
  prefs.protocol = 4;
  prefs.address.kind = kCLS_ADR_LOOP;  // nothing goes out: the bytes come from the input
  prefs.flags = kVTR_FLAG_FILE_LISTING;
  prefs.slot_clips[1] = 0x00100001;
  Str255 name;
  QV_PSTR_FROM_C(name, "Fuzz");
  VtrDevice* base = VTR_NEW(name, &prefs, 0, nullptr, nullptr);
  if (!base) abort();
  prefs.protocol = 5;
  prefs.slot = 3;
  prefs.flags = kVTR_FLAG_INPUT_PORT;
  VtrDevice* slot = VTR_NEW(name, &prefs, 0, nullptr, nullptr);
  if (!slot) abort();
  VTR_IDLE(base);
  VTR_IDLE(slot);
  VtrFileEntry params{};
  QV_PSTR_FROM_C(params.name, "clip");
  params.preset_rate = 5;
  VTR_JOB(slot, 64, 0, 0, nullptr, nullptr, &params, JobDone, nullptr);
  // In pieces, with the objects' idles between them.
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, 1 + data[at] % 64);
    _VSR2K_FEED(base, data + at, n);
    at += n;
    VTR_IDLE(base);
    VTR_IDLE(slot);
    OS_CLOCK_ADVANCE_US(16667);
  }
  VtrFileEntry* list = nullptr;
  u32 count = 0;
  VTR_FILE(base, 57, &count, &list);
  if (list && count) {
    VTR_FILE(base, 60, &list[count - 1], nullptr);
  } else if (list || count) {
    abort();
  }
  VTR_FILE_LIST_FREE(list);
  VTR_TRANSPORT(base, 3, 0, 0);
  VTR_TRANSPORT(slot, 65, 0, 0);
  VTR_DISPOSE(&slot);
  VTR_DISPOSE(&base);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
