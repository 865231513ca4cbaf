// Commands of any code with any clip, position and property payloads into the control routines of
// the player drivers, one row of the table per driver type. The input is a run of messages: a
// control byte (the row, modulo the table), the command code, a clip choice byte (0 none, 1 the
// first open clip, 2 the clip last opened, else the four bytes that follow as a clip ref), two
// bytes of length and the payload. Each payload is handed over as the command's record would be
// (a clip, a selection, a speed, a count, a string, a property array); after each message the
// players get idle passes on a clock that moves. Every input starts and ends the player system, so
// nothing stays open from one input to the next. The graphics-server and prompter players run on
// scripted lower layers of our own: each request they take is answered (taken or failed) on the
// next idle pass, together with status reports that change from pass to pass.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/peripherals/cd_virtual_drive.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "media/qt.h"
#include "net/cls.h"
#include "peripherals/prompt.h"
#include "platform/os_firewire.h"
#include "media/sm.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"
#include "players/mpr.h"
#include "streams/mst.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

// One driver under test: its type and the device id its player gets.
struct Row {
  u16 type;
  const char* name;
};
const Row kROWS[] = {
    {kMPR_SM, "Sound : Null"},
    {kMPR_QT, "QuickTime Player"},
    {kMPR_CDA, "CD Player"},
    {kMPR_FWDV, "FireWire DV"},
    {kMPR_ORMIXP, "Network Stream"},
    {kMPR_AVSTREAM, "Media Stream"},
    {kMPR_DEKO, "Titles"},
    {kMPR_TEXT, "Wire"},
    {kMPR_TCGEN, "House Time"},
    {kMPR_TAVIK_GC, "Graphics"},
    {kMPR_PROMPTER, "Prompter"},
};
constexpr u32 kROW_COUNT = sizeof kROWS / sizeof kROWS[0];
constexpr u32 kFIRST_ID = 100;

VirtualDrive gDRIVE;
u32 gLAST_CLIP = 0;
u32 gTURN = 0;  // moves on with every scripted answer: every third request fails

// ---- the scripted graphics-server client ----
struct FakeGc {
  MPR_GC_PROC proc;
  void* refcon;
  std::vector<std::pair<u32, u32>> answers;  // event, item
};
FakeGc* _GC(TavikGcClient* c) { return reinterpret_cast<FakeGc*>(c); }
u8 _GC_ASK(TavikGcClient* c, u32 ok, u32 failed, u32 ref) {
  if (!c) return 0;
  _GC(c)->answers.push_back({++gTURN % 3 ? ok : failed, ref});
  return 1;
}
const MPR_GC_HOOKS kGC = {
    nullptr,
    nullptr,
    [](const TavikGcPrefs*, MPR_GC_PROC proc, void* refcon) {
      return reinterpret_cast<TavikGcClient*>(new FakeGc{proc, refcon, {}});
    },
    [](TavikGcClient** c) {
      delete _GC(*c);
      *c = nullptr;
    },
    [](TavikGcClient* c) {
      // The answers taken first: an ending may start the next command, which asks again.
      std::vector<std::pair<u32, u32>> answers;
      answers.swap(_GC(c)->answers);
      ++gTURN;
      answers.push_back({11, gTURN % 6});
      answers.push_back({12, gTURN % 5 ? gTURN * 7 : 0xFFFFFFFFu});
      answers.push_back({gTURN % 17, gTURN % 4});  // any event, any item
      for (const auto& [event, value] : answers) _GC(c)->proc(c, event, value, _GC(c)->refcon);
    },
    [](TavikGcClient* c, u32 ref, ConstStringPtr) { return _GC_ASK(c, 0, 1, ref); },
    [](TavikGcClient* c, u32 ref) { return _GC_ASK(c, 2, 13, ref); },
    [](TavikGcClient* c, u32 ref, const QVT*) { return _GC_ASK(c, 3, 14, ref); },
    [](TavikGcClient* c, u32 ref) { return _GC_ASK(c, 5, 6, ref); },
    [](TavikGcClient* c, u32 ref) { return _GC_ASK(c, 7, 8, ref); },
    [](TavikGcClient* c, u32 ref) { return _GC_ASK(c, 9, 10, ref); },
    [](TavikGcClient*) { return gTURN % 4; },
    [](TavikGcClient*, u32 n, StringPtr name, u32* end) -> u8 {
      if (n == 2) return 0;
      QV_PSTR_FROM_C(name, "item", 63);
      *end = n * 25;
      return 1;
    },
};

// ---- the scripted prompter ----
struct FakePrompter {
  PROMPT_HOOK hook;
  void* refcon;
  std::vector<u32> loads;
};
FakePrompter* _PR(PROMPT* p) { return reinterpret_cast<FakePrompter*>(p); }
u8 _PR_ASK() { return ++gTURN % 3 ? 1 : 0; }
u8 _PR_LOAD(PROMPT* p, u32 ref) {
  if (!_PR_ASK()) return 0;
  _PR(p)->loads.push_back(ref);
  return 1;
}
const PROMPT_TABLE kPROMPTER = {
    [](ConstStringPtr, const PromptSettings*, PROMPT_HOOK hook, void* refcon) {
      return reinterpret_cast<PROMPT*>(new FakePrompter{hook, refcon, {}});
    },
    [](PROMPT** p) {
      delete _PR(*p);
      *p = nullptr;
    },
    [](PROMPT* p) -> u32 {
      std::vector<u32> loads;
      loads.swap(_PR(p)->loads);
      loads.push_back(gTURN % 4);  // a report for any script
      for (u32 ref : loads) _PR(p)->hook(p, 0, ref, _PR(p)->refcon);
      return 0;
    },
    [](PROMPT*, QVWIND*, i16) { return _PR_ASK(); },
    [](PROMPT* p, u32 ref, const QVFSSPEC*) { return _PR_LOAD(p, ref); },
    [](PROMPT* p, u32 ref, const void*, u32) { return _PR_LOAD(p, ref); },
    [](PROMPT*, u32) { return _PR_ASK(); },
    [](PROMPT*, u32) { return _PR_ASK(); },
    [](PROMPT*, u16, const void*) { return _PR_ASK(); },
    [](PROMPT*, SMPTERec* position, SMPTERec* length, u32* state) -> u8 {
      *position = SMPTE_REC(SMPTE_FRAMES2TIME(gTURN));
      *length = SMPTE_REC(SMPTE_MAKE(0, 1, 0, 0));
      *state = gTURN % 11;
      return 1;
    },
};

u32 _DONE(u32, i32 error, u16 cmd, u32 clipRef, void* data, u32, u32) {
  if ((cmd == kMPR_CLOSE_RECORD || cmd == kMPR_CLIPLIST) && data) MEM_DISPOSE_PTR(&data);
  if (!error && (cmd == kMPR_OPEN_PLAY || cmd == kMPR_OPEN_RECORD)) gLAST_CLIP = clipRef;
  return 0;
}

std::string _HOME() {
  std::string home;
  FT_SPEC_TO_HOST_PATH(QV_CORE_GET_HOMEDIR(), &home);
  return home;
}

void _START() {
  static bool started = false;
  if (started) return;
  started = true;
  FUZZ_FRAMEWORK_START();
  OS_CLOCK_SET_MANUAL(true);
  SMPTE_SET_FORMAT(kSMPTE_25);
  QT_INIT();
  SM_SET_OUTPUTS(nullptr, 0);
  CLS_INIT();
  MST_INIT();
  OS_FW_BUS_CREATE();
  OS_FW_DECK_ADD(OS_FW_DECK_DESC{0x0123456789ABCDEFull, "DV Converter", false, true, ""});
  MPR_SET_GC_HOOKS(&kGC);
  PROMPT_SET_TABLE(&kPROMPTER);
  // A disc of three tracks in the virtual drive, and a file the players may open.
  const std::string home = _HOME();
  const std::string disc = home + "/Audio CD";
  OS_MAKE_DIRS(disc);
  for (int i = 1; i <= 3; ++i) {
    const std::string file = disc + "/0" + std::to_string(i) + " Audio Track.aiff";
    FUZZ_PUT_FILE(file, reinterpret_cast<const uint8_t*>("x"), 1);
    QVFSSPEC spec{};
    FTFINFO info{};
    info.type = FOURCC("trak");
    if (FT_SPEC_FROM_HOST_PATH(file, &spec, 0)) FT_SET_FINFO(&spec, nullptr, nullptr, &info);
    gDRIVE.starts.push_back(150 + u32(i - 1) * 60 * 75);
  }
  gDRIVE.leadOut = 150 + 3 * 60 * 75;
  OS_VOLUME_TEST_ADD("Audio CD", disc, kOS_VOL_LOCKED);
  gDrive = &gDRIVE;
  CD_AUDIO_SET_DRIVE(DriveProc);
  FUZZ_PUT_FILE(home + "/clip", reinterpret_cast<const uint8_t*>("not a sound"), 11);
  std::vector<DEVSETUP> setups(kROW_COUNT);
  for (u32 i = 0; i < kROW_COUNT; ++i) {
    setups[i] = DEVSETUP{};
    setups[i].type = kROWS[i].type;
    QV_PSTR_FROM_C(setups[i].name, kROWS[i].name);
    setups[i].deviceId = kFIRST_ID + i;
    if (kROWS[i].type == kMPR_TCGEN) _MPR_DEV_MAIN_TCGEN(nullptr, kMPR_SEL_DEFAULTS, &setups[i]);
    if (kROWS[i].type == kMPR_PROMPTER) _MPR_DEV_MAIN_PROMPTER(nullptr, kMPR_SEL_DEFAULTS, &setups[i]);
  }
  FT_PREFS_WRITE(setups.data(), u32(setups.size() * sizeof(DEVSETUP)), kMPR_SETUP_FILE, nullptr, 10, nullptr);
}

void _IDLE(int passes) {
  for (int i = 0; i < passes; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    _MPR_IDLE(nullptr);
  }
}

void _SEND(u32 row, u16 cmd, u32 clipRef, const u8* payload, size_t size) {
  // Every record a command may read is whole: the payload fills a zeroed one.
  alignas(8) u8 record[1024] = {};
  std::memcpy(record, payload, size < sizeof record ? size : sizeof record);
  const u32 id = kFIRST_ID + row;
  if (cmd == kMPR_SET_PROPS) {
    // A property array is a memory block of whole properties.
    const u32 bytes = u32(size / sizeof(PROP) * sizeof(PROP));
    void* props = MEM_NEW_PTR(bytes, kMEM_CLEAR);
    if (!props) return;
    std::memcpy(props, payload, bytes);
    MPR_CONTROL(id, cmd, clipRef, props, nullptr, _DONE, 0);
    _IDLE(2);
    MEM_DISPOSE_PTR(&props);
    return;
  }
  if (cmd == kMPR_STRING) record[0] = u8(size > 0 ? record[0] : 0);
  MPR_CONTROL(id, cmd, clipRef, size ? record : nullptr, nullptr, _DONE, 0);
  _IDLE(2);
}

void _RUN(const u8* data, size_t size) {
  gLAST_CLIP = 0;
  gTURN = 0;
  MPR_INIT_EXT(0, 0);
  size_t at = 0;
  for (int n = 0; n < 64 && at + 5 <= size; ++n) {
    const u32 row = data[at] % kROW_COUNT;
    const u16 cmd = data[at + 1];
    const u8 choice = data[at + 2];
    at += 3;
    u32 clipRef = choice == 0 ? 0 : choice == 1 ? kMPR_FIRST_CLIP : gLAST_CLIP;
    if (choice > 2) {
      if (at + 4 > size) break;
      std::memcpy(&clipRef, data + at, 4);
      at += 4;
    }
    if (at + 2 > size) break;
    size_t length = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    _SEND(row, cmd, clipRef, data + at, length);
    at += length;
  }
  _IDLE(3);
  MPR_KILL();
}

FuzzBytes _MESSAGE(u8 row, u16 cmd, u8 choice, const void* payload, size_t size) {
  FuzzBytes m = {row, u8(cmd), choice, u8(size >> 8), u8(size)};
  const u8* p = static_cast<const u8*>(payload);
  m.insert(m.end(), p, p + size);
  return m;
}

void _APPEND(FuzzBytes& run, const FuzzBytes& m) { run.insert(run.end(), m.begin(), m.end()); }

void MakeSeeds() {
  CLIPSPEC clip{};
  clip.flags = kCLIPSPEC_NAME_FILE;
  QV_PSTR_FROM_C(clip.name, "clip");
  CLIPSPEC track{};
  track.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_POSITION;
  track.sel.flags = kCLIPSEL_TRACK;
  track.sel.track = 2;
  CLIPSELECTION go{};
  go.flags = kCLIPSEL_TC | kCLIPSEL_KEEP_PLAYING;
  go.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 1, 0));
  const f32 speed = 50;
  const i16 count = 2;
  PROP props[2]{};
  props[0].code = FOURCC("FULL");
  props[0].value = 1;
  props[1].code = FOURCC("WIND");
  props[1].value = 3;
  CLIPSPEC path = clip;
  path.flags |= kCLIPSPEC_PATH;
  for (u8 row = 0; row < kROW_COUNT; ++row) {
    FuzzBytes run;
    const u16 type = kROWS[row].type;
    const CLIPSPEC* open = type == kMPR_CDA ? &track : type == kMPR_PROMPTER ? &path : &clip;
    _APPEND(run, _MESSAGE(row, kMPR_OPEN_PLAY, 0, open, sizeof clip));
    if (type == kMPR_TAVIK_GC || type == kMPR_PROMPTER) {
      // Answers come on the idle pass: a second open and the next item while the first waits.
      _APPEND(run, _MESSAGE(row, kMPR_OPEN_PLAY, 0, open, sizeof clip));
      _APPEND(run, _MESSAGE(row, 30, 2, nullptr, 0));
    }
    _APPEND(run, _MESSAGE(row, kMPR_PLAY, 2, &speed, sizeof speed));
    _APPEND(run, _MESSAGE(row, kMPR_GOTO, 2, &go, sizeof go));
    _APPEND(run, _MESSAGE(row, kMPR_SHUTTLE, 1, &speed, sizeof speed));
    _APPEND(run, _MESSAGE(row, kMPR_STEP, 0, &count, sizeof count));
    _APPEND(run, _MESSAGE(row, kMPR_SET_PROPS, 2, props, sizeof props));
    _APPEND(run, _MESSAGE(row, kMPR_CLIPLIST, 0, &count, sizeof count));
    _APPEND(run, _MESSAGE(row, kMPR_CLOSE_PLAY, 2, nullptr, 0));
    const std::string name = "driver-" + std::to_string(row);
    FUZZ_SEED(name.c_str(), run);
  }
  CLIPSPEC take{};
  take.flags = kCLIPSPEC_NAME_DEVICE;
  QV_PSTR_FROM_C(take.name, "take");
  FuzzBytes record;
  _APPEND(record, _MESSAGE(0, kMPR_OPEN_RECORD, 0, &take, sizeof take));
  _APPEND(record, _MESSAGE(0, kMPR_RECORD_ON, 2, nullptr, 0));
  _APPEND(record, _MESSAGE(0, kMPR_CLOSE_RECORD, 2, nullptr, 0));
  FUZZ_SEED("record", record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  _RUN(data, size);
  return 0;
}
