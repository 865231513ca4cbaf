// Typed texts from the user (or a paste) committed into a typed text field of every type, under
// every host date order and separator and the four broadcast frame rates. The first four bytes pick
// the type, the order, the separator and the rate; the rest (at most 255 bytes) is the text. The
// value that results must lie within its type's range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "controls/n_tn.h"
#include "framework/dt.h"
#include "framework/smpte.h"
#include "support/fuzz_seeds.h"

namespace {

const u8 kSEPARATORS[] = {'.', '/', '-', ' '};
const i16 kRATES[] = {kSMPTE_24, kSMPTE_25, kSMPTE_30, kSMPTE_30_DROP};

NTEXTFIELD Field(u16 type) {
  NTEXTFIELD f{};
  f.type = type;
  f.step = 1.0;
  switch (type) {
    case kNTN_INTEGER:
      f.minimum = -500, f.maximum = 500;
      break;
    case kNTN_DECIMAL:
      f.minimum = -1.5, f.maximum = 99.75;
      f.unit[0] = 2, f.unit[1] = 'd', f.unit[2] = 'B';
      break;
    case kNTN_HEX:
      f.maximum = 65535;
      break;
    case kNTN_DATE:
      f.minimum = 100000, f.maximum = 200000;
      f.dayNumber = 150000;
      break;
    default:
      f.maximum = 255;
      break;
  }
  f.value = f.minimum;
  return f;
}

// A seed of the text the field shows for its value.
void Seed(const char* name, const NTEXTFIELD& f, u8 order, u8 separator, u8 rate) {
  Str255 t;
  _N_TN_VALUE_TEXT(&f, t);
  FUZZ_SEED(name, FUZZ_PREFIXED({u8(f.type), order, separator, rate}, t + 1, t[0]));
}

}  // namespace

// Seeds: values as the field itself shows them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _DT_INIT_CONVENTIONS();
  FUZZ_SEEDS_RUN([] {
    NTEXTFIELD f = Field(kNTN_INTEGER);
    f.value = -42;
    Seed("integer", f, 0, 0, 1);
    f = Field(kNTN_DECIMAL);
    f.value = 12.5;
    Seed("decimal", f, 0, 0, 1);
    f = Field(kNTN_TIMECODE);
    f.timeCode = SMPTE_MAKE(10, 59, 30, 24);
    Seed("timecode", f, 0, 0, 1);
    f.type = kNTN_TIMECODE_NO_FRAMES;
    Seed("timecode_no_frames", f, 0, 0, 3);
    f = Field(kNTN_HEX);
    f.hexValue = 0xBEEF;
    Seed("hex", f, 0, 0, 0);
    for (u8 order = 0; order < 6; ++order) {
      gDATE.order = order;
      gDATE.separator = kSEPARATORS[order % 4];
      char name[16];
      std::snprintf(name, sizeof name, "date_%u", order);
      Seed(name, Field(kNTN_DATE), order, u8(order % 4), 1);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const DTCONVENTIONS saved = gDATE;
  const i16 savedRate = SMPTE_GET_FORMAT();
  const u16 type = data[0] % 11;
  gDATE.order = data[1] % 6;
  gDATE.separator = kSEPARATORS[data[2] % 4];
  const i16 rate = kRATES[data[3] % 4];
  SMPTE_SET_FORMAT(rate);
  Str255 text;
  text[0] = u8(size - 4 > 255 ? 255 : size - 4);
  std::memcpy(text + 1, data + 4, text[0]);

  NTEXTFIELD f = Field(type);
  u8 outcome = 0;
  _N_TN_COMMIT_TEXT(&f, text, &outcome);
  Str255 shown;
  _N_TN_VALUE_TEXT(&f, shown);

  switch (type) {
    case kNTN_INTEGER:
    case kNTN_DECIMAL:
      if (!(f.value >= f.minimum && f.value <= f.maximum)) __builtin_trap();
      break;
    case kNTN_TIMECODE:
    case kNTN_TIMECODE_NO_FRAMES:
      if (f.timeCode != kSMPTE_NO_TIME) {
        const SMPTERec r = SMPTE_REC(f.timeCode);
        const u8 fps = rate == kSMPTE_24 ? 24 : rate == kSMPTE_25 ? 25 : 30;
        if (r.hours > 23 || r.minutes > 59 || r.seconds > 59 || r.frames >= fps) __builtin_trap();
        if (type == kNTN_TIMECODE_NO_FRAMES && r.frames != 0) __builtin_trap();
      }
      break;
    case kNTN_DATE:
      if (f.dayNumber != 0 && (f.dayNumber < 100000 || f.dayNumber > 200000)) __builtin_trap();
      if (outcome != kNTN_COMMIT_OK && f.dayNumber != 150000) __builtin_trap();
      break;
    default:
      break;
  }
  gDATE = saved;
  SMPTE_SET_FORMAT(savedRate);
  return 0;
}
