// Any bytes as a HID link file. First byte even: the rest is an export file, imported; a failed
// import must leave the links and properties exactly as they were, a good one must hold whole
// records only, and whatever is held then exports and imports back byte for byte. First byte odd:
// the rest is split (at the second byte) into the settings files "HIFD Links 2.0" and "HIFD
// Properties", read as at start. Either way the properties are matched into the keyboard's
// controls and keys are pressed over the links, so that every stored range, dead zone and flag
// goes through the value computation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "peripherals/hifd.h"
#include "platform/os_clock.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;
QVFSSPEC gFile{}, gBack{};

void Hook(f32, HifdControl*, u16, u32) {}

std::vector<uint8_t> Snapshot() {
  const HifdManager* m = HIFD_MANAGER();
  std::vector<uint8_t> b;
  const auto put = [&](const void* p, std::size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (n) b.insert(b.end(), q, q + n);
  };
  put(&m->linkCount, 2);
  put(m->links, m->linkCount * sizeof(HifdLink));
  put(&m->propertyCount, 2);
  put(m->properties, m->propertyCount * sizeof(HifdProperty));
  return b;
}

// A tagged chunk as the export writes it.
void Chunk(FuzzBytes* out, const char* type, uint32_t size, const void* data) {
  out->insert(out->end(), type, type + 4);
  for (uint32_t v : {size, 1u})
    for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
  const uint8_t* d = static_cast<const uint8_t*>(data);
  out->insert(out->end(), d, d + size);
}

FuzzBytes ExportSeed(uint8_t marker, bool withGarbage) {
  uint8_t header[72]{};
  header[0] = marker;
  header[1] = 1;
  std::memcpy(header + 4, &ap.creator, 4);
  std::memcpy(header + 8, ap.programName, ap.programName[0] + 1);
  HifdLink link{HIFD_ACTION_ID(reinterpret_cast<const u8*>("\x04" "Deck"), reinterpret_cast<const u8*>("\x04" "Play"), 3),
                0x00390024u, {0x0039001Eu, 0, 0}, 0};
  HifdProperty prop{};
  prop.controlId = 0x0039004Du;
  prop.flags = 2 | 32;
  prop.deadZone = 3;
  FuzzBytes b{0};
  Chunk(&b, "hifd", 72, header);
  Chunk(&b, "hife", 0, nullptr);
  Chunk(&b, "hiff", 24, &link);
  Chunk(&b, "hifg", 60, &prop);
  if (withGarbage) b.insert(b.end(), {'j', 'u', 'n', 'k', 0, 0});
  return b;
}

void Exercise() {
  HIFD_MATCH_NEEDS();
  _HIFD_IDLE();
  const HifdManager* m = HIFD_MANAGER();
  QVEVENTREC e{};
  for (u8 key : {u8(' '), u8('j'), u8('l'), u8('m'), u8('n'), u8('x')}) {
    for (u16 what : {u16(3), u16(4)}) {
      e.what = what;
      e.message = key;
      _QV_CORE_CALL_OSHOOK(&e);
    }
    OS_CLOCK_ADVANCE_US(20000);
  }
  e.what = 100;
  e.modifiers = 0x1F00;
  _QV_CORE_CALL_OSHOOK(&e);
  e.modifiers = 0;
  _QV_CORE_CALL_OSHOOK(&e);
  for (u32 i = 0; i < m->linkCount; ++i) {
    HifdControl* c = HIFD_FIND_CONTROL(m->links[i].mainId);
    if (!c) continue;
    for (i32 raw : {0, 1, -1, 127, 255, 0x7FFFFFFF, i32(0x80000000)}) {
      HIFD_CONTROL_SET_RAW(c, raw);
      _HIFD_IDLE();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  OS_CLOCK_SET_MANUAL(true);
  char tmpl[] = "/tmp/tavik-hifd-fuzz-XXXXXX";
  gDir = MakeTempHome(tmpl);
  if (!FT_SPEC_FROM_HOST_PATH(gDir + "/in.hifd", &gFile, 0) || !FT_SPEC_FROM_HOST_PATH(gDir + "/back.hifd", &gBack, 0))
    std::abort();
  if (!HIFD_INIT(0xFF)) std::abort();
  HIFD_ADD_NEEDS(reinterpret_cast<const u8*>("\x04" "Deck"), reinterpret_cast<const u8*>("\x04" "Play"), 3, 1, Hook, 1);
  FUZZ_SEEDS_RUN([] {
    FUZZ_SEED("export", ExportSeed(1, false));
    FUZZ_SEED("export-big-endian", ExportSeed(2, false));
    FUZZ_SEED("export-bad-marker", ExportSeed(3, false));
    FUZZ_SEED("export-trailing-junk", ExportSeed(1, true));
    FuzzBytes settings{1, 24};
    const FuzzBytes e = ExportSeed(1, false);
    settings.insert(settings.end(), e.end() - 12 - 60 - 12 - 24, e.end() - 12 - 60 - 12);  // one link
    settings.insert(settings.end(), e.end() - 60, e.end());                                // one property
    FUZZ_SEED("settings", settings);
    FUZZ_SEED("settings-odd-sizes", FuzzBytes{3, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  if ((data[0] & 1) == 0) {
    const std::vector<uint8_t> before = Snapshot();
    if (!FUZZ_PUT_FILE(gDir + "/in.hifd", data + 1, size - 1)) return 0;
    QVFSSPEC in = gFile;
    if (!_HIFD_IMPORT_FROM(&in)) {
      if (Snapshot() != before) std::abort();  // a failed import changed the arrays
    } else {
      const std::vector<uint8_t> taken = Snapshot();
      QVFSSPEC back = gBack;
      if (!_HIFD_EXPORT_TO(&back)) std::abort();
      back = gBack;
      if (!_HIFD_IMPORT_FROM(&back) || Snapshot() != taken) std::abort();  // the round trip changed them
    }
  } else {
    const size_t split = size > 1 ? std::min<size_t>(data[1] * 4u, size - 2) : 0;
    const uint8_t* rest = data + (size > 1 ? 2 : 1);
    const size_t restSize = size - (size > 1 ? 2 : 1);
    const size_t linkBytes = std::min(split, restSize);
    const Str255 links = "\x0E" "HIFD Links 2.0", props = "\x0F" "HIFD Properties";
    FT_PREFS_WRITE(rest, linkBytes, links, ap.settingsFolder, 2, nullptr);
    FT_PREFS_WRITE(rest + linkBytes, restSize - linkBytes, props, ap.settingsFolder, 2, nullptr);
    _HIFD_READ_SETTINGS();
    const HifdManager* m = HIFD_MANAGER();
    if (m->linkCount != linkBytes / sizeof(HifdLink)) std::abort();
    if (m->propertyCount != (restSize - linkBytes) / sizeof(HifdProperty)) std::abort();
  }
  Exercise();
  return 0;
}
