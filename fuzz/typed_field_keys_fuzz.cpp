// Typed text fields of a window under whatever the user does: four fields of types and styles the
// input picks take keys (with and without shift), clicks, focus changes, edit commands, context
// menu choices, wheel turns, pasted and set texts and type changes, under a date order, separator
// and frame rate the input picks. After every step the numbers stay within their range, the time
// codes within the day, the password within its 32 characters and the digit cursor within the
// field; the window is killed at the end and leaves nothing behind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/n_tn.h"
#include "framework/dt.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "platform/os_clipboard.h"
#include "platform/os_event.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_element.h"
#include "ui/qv_texted.h"
#include "ui/qv_view_os.h"

namespace {

constexpr u16 kFIELDS = 4;
constexpr std::size_t kMAX_OPS = 80;
constexpr u32 kTEXT = 0x54455854;  // 'TEXT'
const u8 kSEPARATORS[] = {'.', '/', '-', ' '};
const i16 kRATES[] = {kSMPTE_24, kSMPTE_25, kSMPTE_30, kSMPTE_30_DROP};
// Keys a user reaches for most: Enter, forward delete, backspace, Tab, Return, Escape, the arrows.
const u8 kKEYS[] = {3, 6, 8, 9, 13, 27, 28, 29, 30, 31, '-', '0', '5', '9', 'a', '.', '/', ':'};
const u16 kSTYLES[] = {0, kNTN_STYLE_NO_ARROWS, kNTN_STYLE_EDIT_END_KEYS, kNTN_STYLE_IN_PLACE};

u32 _HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (message == kQVWIND_MSG_CLOSE) return 1;  // never hide or end from inside a step
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

using Reader = FuzzReader;

// The range each type is made and changed with; every one holds 0, the value a type change leaves.
void _RANGE(u16 type, f64* minimum, f64* maximum) {
  switch (type) {
    case kNTN_INTEGER: *minimum = -50, *maximum = 500; break;
    case kNTN_DECIMAL: *minimum = -1.5, *maximum = 99.75; break;
    case kNTN_HEX: *minimum = 0, *maximum = 65535; break;
    case kNTN_DATE: *minimum = 0, *maximum = 0; break;
    default: *minimum = 0, *maximum = 40; break;
  }
}

void _CHECK(NTEXTFIELD* const* fields) {
  const u32 dayFrames = u32(86400.0 * f64(gFPS.load()));
  for (u16 i = 0; i < kFIELDS; ++i) {
    const NTEXTFIELD* f = fields[i];
    if (!f || !f->element) std::abort();
    if (std::isnan(f->value)) std::abort();
    if ((f->type == kNTN_INTEGER || f->type == kNTN_DECIMAL) && (f->value < f->minimum || f->value > f->maximum))
      std::abort();
    if ((f->type == kNTN_TIMECODE || f->type == kNTN_TIMECODE_NO_FRAMES) && f->timeCode != kSMPTE_NO_TIME &&
        SMPTE_TIME2FRAMES(f->timeCode) >= dayFrames)
      std::abort();
    if (f->password[0] > kNTN_PASSWORD_MAX || _N_TN_DIGIT(f) > 8) std::abort();
    if (f->type == kNTN_PASSWORD && QV_TEXTED_COUNT_TEXT(f->texted) > kNTN_BULLETS_MAX + 1u) std::abort();
  }
}

void _OP(QVWIND* w, NTEXTFIELD* const* fields, Reader& r) {
  const u8 op = r.Byte(), a = r.Byte(), b = r.Byte();
  NTEXTFIELD* f = fields[a % kFIELDS];
  switch (op % 12) {
    case 0:
    case 1:
    case 2: {
      _Mac_Carbon_KeyModifiers(b & 1 ? kOSMOD_SHIFT : 0);
      _QV_CORE_DISPATCH_KEY_HIT(op % 3 == 2 ? a : kKEYS[a % sizeof kKEYS]);
      _Mac_Carbon_KeyModifiers(0);
      break;
    }
    case 3: QV_WIND_SETFOCUS(w, i16(f->element->index)); break;
    case 4: {
      QVPOINT p{i16(f->element->rect.top + b % 20), i16(f->element->rect.left + a % 150)};
      _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
      break;
    }
    case 5: QV_WIND_HANDLE_EDIT_MENU(u16(53 + b % 5)); break;
    case 6: {
      const i16 menus[] = {kNTN_MENU_TIMECODE, kNTN_MENU_DATE, kNTN_MENU_DATE_STEP};
      i16 menu = menus[b % 3];
      QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_CONTEXT_ITEM, u16(1 + a % 20),
                                  reinterpret_cast<std::uintptr_t>(&menu), 0);
      break;
    }
    case 7: {
      i16 delta = i16(i8(b));
      QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
      break;
    }
    case 8: {
      // a pasted text of up to 15 bytes from the input
      u8 text[16];
      const u8 n = u8(b % 16);
      for (u8 i = 0; i < n; ++i) text[i] = r.Byte();
      OS_CLIP_PUT(kTEXT, text, n);
      QV_WIND_HANDLE_EDIT_MENU(54);
      break;
    }
    case 9: {
      Str255 text;
      text[0] = u8(b % 40);
      for (u8 i = 1; i <= text[0]; ++i) text[i] = r.Byte();
      N_TN_SETTEXT(f, text);
      if (a & 1) _N_TN_TEXTTOVAL(f);
      break;
    }
    case 10: {
      const u16 type = u16(b % 11);
      f64 minimum = 0, maximum = 0;
      _RANGE(type, &minimum, &maximum);
      N_TN_CHANGE_TYPE(f, type, nullptr, minimum, maximum);
      break;
    }
    default: {
      i32 v = i32(u32(a) << 8 | b) - 20000;
      QV_ELEMENT_SETVAL_BY_TYPE(w, f->element->index, kQVVAL_I32, &v);
      break;
    }
  }
}

// Seeds: a field of each kind given its own shown value as keys, then Tab and a commit.
void _SEEDS() {
  for (u16 type = 0; type <= kNTN_DAY_HOLDER; ++type) {
    NTEXTFIELD f{};
    f.type = type;
    _RANGE(type, &f.minimum, &f.maximum);
    f.value = 12;
    f.hexValue = 0xAB;
    f.timeCode = SMPTE_MAKE(10, 59, 30, 24);
    f.dayNumber = 160000;
    Str255 shown;
    _N_TN_VALUE_TEXT(&f, shown);
    FuzzBytes seed{1, 1, u8(type), u8(type * 4), u8(type * 7), u8(type * 9)};
    seed.insert(seed.end(), {3, 0, 0});  // focus the first field
    for (u8 i = 1; i <= shown[0]; ++i) seed.insert(seed.end(), {2, shown[i], 0});
    seed.insert(seed.end(), {0, 3, 0, 9, 0, 1});
    const std::string name = "type_" + std::to_string(type);
    FUZZ_SEED(name.c_str(), seed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const u8 setting = r.Byte(), look = r.Byte();
  gDATE.order = u8(setting % 6);
  gDATE.separator = kSEPARATORS[(setting >> 3) % 4];
  SMPTE_SET_FORMAT(kRATES[(setting >> 5) % 4]);
  QVWIND* w = QV_WIND_NEW_EXT(0, look & 1 ? kQVVIEW_DIALOG : kQVVIEW_CLOSE, _HOOK, nullptr, 0, nullptr, 0);
  if (!w) std::abort();
  QV_WIND_SHOW(w);
  NTEXTFIELD* fields[kFIELDS] = {};
  for (u16 i = 0; i < kFIELDS; ++i) {
    const u8 pick = r.Byte();
    const u16 type = u16(pick % 11);
    const QVRECT rect{i16(10 + 40 * i), 10, i16(26 + 40 * i + (pick & 0x80 ? 30 : 0)), 170};
    const u16 index = u16(i + 1);
    QV_ELEMENT_ADD(w, kQVELEM_USER, index, &rect, 0, nullptr, 0);
    QV_WIND_ADD_FOCUS(w, index);
    f64 minimum = 0, maximum = 0;
    _RANGE(type, &minimum, &maximum);
    fields[i] = N_TN_INIT(nullptr, w, index, nullptr, type, kSTYLES[(pick >> 4) % 4], nullptr, nullptr, 0, minimum,
                          maximum);
    if (!fields[i]) std::abort();
  }
  _CHECK(fields);
  for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
    _OP(w, fields, r);
    _CHECK(fields);
  }
  QV_WIND_KILL(w);
  OS_CLIP_CLEAR();
  _Mac_Carbon_KeyModifiers(0);
  _DT_INIT_CONVENTIONS();
  SMPTE_SET_FORMAT(kSMPTE_25);
  if (gWINDLIST || gVIEWLIST || gTEXTEDS || gNUM_CNTXTMENUS) std::abort();
  return 0;
}
