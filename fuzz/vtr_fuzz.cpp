// Any byte stream as a deck's replies to the VTR object's 9-pin back end or a disk recorder's to
// the extended 9-pin back end, in reads of varying length, with a job running and the test clock
// moving on, so the parsers, the checksum checks, the negative acknowledges, the file handles, the
// job state machines and the directory listing all see outside bytes. Nothing may read or write
// out of bounds, and every frame a back end writes must be a well-formed standard or extended
// 9-pin frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "recorders/vtr/vtr.h"
#include "support/stdp_frames.h"
#include "support/temp_home.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0, gAt = 0, gStep = 1;

bool Read(CLS_PIPE*, void* buffer, u16* length) {
  const size_t n = std::min<size_t>({*length, gStep, gSize - gAt});
  std::memcpy(buffer, gData + gAt, n);
  gAt += n;
  *length = u16(n);
  return n > 0;
}
bool Count(CLS_PIPE*, u16* count) {
  *count = u16(std::min<size_t>(gStep, gSize - gAt));
  return true;
}
bool Write(CLS_PIPE*, const void* data, u16* length) {
  const u8* b = static_cast<const u8*>(data);
  if (*length >= 5 && b[0] == 0x30) {
    if (b[1] + 5u != *length) abort();
  } else if (*length < 3 || *length > 18 || (b[0] & 0x0F) + 3u != *length) {
    abort();
  }
  u8 sum = 0;
  for (u16 i = 0; i + 1 < *length; ++i) sum = u8(sum + b[i]);
  if (sum != b[*length - 1]) abort();
  return true;
}
i16 Done(CLS_PIPE*) { return 0; }

void Start() {
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  OS_CLOCK_SET_MANUAL(true);
  _Mac_STARTUP(home.c_str());
  // The back end's blocking waits move the clock on, so a silent line ends them.
  VTR_SET_WAIT_PUMP([](void*) { OS_CLOCK_ADVANCE_US(16667); }, nullptr);
}

void JobDone(VtrDevice*, VtrJob*, u16, ConstStringPtr, void*) {}

// Seeds: a deck's answers as the 9-pin framing writes them - acknowledge, status data, time data,
// a negative acknowledge - for a play, a cue and a status job, on the standard and the extended
// back end.
void MakeSeeds() {
  const FuzzBytes answers = FUZZ_STDP_FRAMES(
      kSTDP_VTR, 0,
      {{0x01, 0x01, {}},
       {0x07, 0x20, {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
       {0x07, 0x04, {0x12, 0x34, 0x56, 0x01}},
       {0x01, 0x12, {0x80}},
       {0x01, 0x01, {}}});
  const std::pair<const char*, std::vector<u8>> seeds[] = {
      {"play", {1 | 0x30, 2, 0x02}}, {"cue", {6 | 0x40, 1, 0x04}}, {"idle", {0 | 0x20, 0, 0x00}},
      {"extended", {2 | 0x30, 3, 0x80}}};
  for (const auto& [name, prefix] : seeds) {
    FuzzBytes v(prefix);
    v.insert(v.end(), answers.begin(), answers.end());
    FUZZ_SEED(name, v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool extended = data[2] & 0x80;
  VtrPrefs prefs;
  VTR_DEFAULT_PREFS(&prefs);
  prefs.protocol = extended ? 3 : 2;
  prefs.disabled = extended ? 0 : 1;  // the 9-pin one is made without a line (its start-up waits)
  prefs.flags = u16((data[2] >> 3) & 0x0F) << 1;
  prefs.trans_mode = u16(data[1] % 7);
  prefs.listen_only = data[2] & 1;
  prefs.time_sense = u16((data[2] >> 1) & 3);
  Str255 name;
  QV_PSTR_FROM_C(name, "Fuzz");
  VtrDevice* v = VTR_NEW(name, &prefs, 0, nullptr, nullptr);
  if (!v) abort();
  v->prefs.disabled = 0;
  if (!v->pipe) CLS_PIPE_NEW(&v->pipe, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
  CLS_PIPE* p = v->pipe;
  if (!p) abort();
  p->read = Read, p->write = Write, p->count = Count, p->writeDone = Done;
  if (!extended) v->online = 1;
  // 57 is no job: the recorder's directory is listed once it is on-line.
  static const u16 kKinds[] = {0, 11, 12, 15, 17, 18, 39, 40, 8, 9, 64, 67, 70, 71, 57, 0};
  const u16 kind = kKinds[data[0] % 16];
  gStep = 1 + (data[0] >> 4) % 24;
  gData = data + 3;
  gSize = size - 3;
  gAt = 0;
  bool listed = kind != 57;
  if (kind && kind != 57) {
    const u32 value = SMPTE_MAKE(0, 0, 10, 0);
    const SMPTERec times[2] = {SMPTE_REC(SMPTE_MAKE(10, 0, 0, 0)), SMPTE_REC(SMPTE_MAKE(0, 0, 5, 0))};
    VtrFileEntry params{};
    QV_PSTR_FROM_C(params.name, "clip");
    params.file_handle = 1;
    VTR_JOB(v, kind, 0, 0, times, &value, &params, JobDone, nullptr);
  }
  for (int pass = 0; pass < 2000 && gAt < gSize; ++pass) {
    VTR_IDLE(v);
    if (!listed && v->online == 1) {
      listed = true;
      VtrFileEntry* list = nullptr;
      u32 n = 0;
      VTR_FILE(v, 57, &n, &list);
      if (!list && n) abort();
      VTR_FILE_LIST_FREE(list);
    }
    OS_CLOCK_ADVANCE_US(16667);
  }
  for (int pass = 0; pass < 40; ++pass) {
    VTR_IDLE(v);
    OS_CLOCK_ADVANCE_US(400000);
  }
  VTR_DISPOSE(&v);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
