// A drop is outside input: any items and flavours may come over our windows. The input is a list
// of flavours, released over a user element that takes any flavour or over a typed text field,
// through the drag service's own tracking and receive path; what is dropped is delivered on the
// next asynchronous pass to a hook that reads every entry, and freed.
//
// Input: byte 0 picks the target (bit 0: the text field); then records of item (u8), type (four
// bytes), flags (u8: 1 for the sender only, 2 promised without a sender), length (u16, big-endian)
// and that many bytes, as far as the input goes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_tn.h"
#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "platform/os_drag.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "ui/qv_desktop.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_texted.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u16 kANY = 1, kFIELD = 2;
QVWIND* gWindow = nullptr;
NTEXTFIELD* gField = nullptr;
volatile u32 gSum = 0;

// Reads every byte of every entry, as a window that takes the drop would.
u32 Hook(QVWIND*, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t x, void*) {
  if (message != kQVDRAG_MSG_DROP || !x) return 0;
  const QVDRAGFLAVOR* list = reinterpret_cast<const QVDRAGFLAVOR*>(x);
  u32 sum = list[0].dropRow + list[0].count;
  for (u16 i = 0; i < a; ++i) {
    const u8* p = static_cast<const u8*>(list[i].data);
    for (u32 k = 0; p && k < list[i].size; ++k) sum += p[k];
  }
  gSum = sum;
  return 0;
}

OS_POINT Centre(u16 index) {
  const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(gWindow->elements, index);
  const QVPOINT local{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
  QVPOINT g{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(gWindow->view, &local, &g);
  return OS_POINT{g.v, g.h};
}

// One flavour of the input; false when the input is used up.
bool NextFlavour(OS_DRAG* drag, const std::uint8_t*& p, const std::uint8_t* end) {
  if (end - p < 8) return false;
  const u32 item = p[0];
  const u32 type = u32(p[1]) << 24 | u32(p[2]) << 16 | u32(p[3]) << 8 | p[4];
  const u8 flags = p[5];
  std::size_t length = std::size_t(p[6]) << 8 | p[7];
  p += 8;
  if (length > std::size_t(end - p)) length = std::size_t(end - p);
  OS_DRAG_ADD_FLAVOR(drag, item, type, (flags & 2) ? nullptr : p, (flags & 2) ? 0 : length,
                     (flags & 1) ? kOS_DRAG_SENDER_ONLY : 0);
  p += length;
  return true;
}

void Encode(FuzzBytes& out, u8 item, u32 type, const std::vector<u8>& bytes) {
  out.push_back(item);
  for (int s = 24; s >= 0; s -= 8) out.push_back(u8(type >> s));
  out.push_back(0);
  const std::size_t n = std::min<std::size_t>(bytes.size(), 0xFFFF);
  out.push_back(u8(n >> 8));
  out.push_back(u8(n));
  out.insert(out.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
}

// Seeds: the flavours our own drags offer, as their send procedure makes them.
void MakeSeeds() {
  const std::string home = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string path = home + "/tavik drag seed#1";
  std::ofstream(path) << "x";
  QVDRAGFILE file{};
  FT_SPEC_FROM_HOST_PATH(path, &file.spec, 0);
  file.fileType = 0x54455854;
  file.creator = 0x54415649;
  static const char kText[] = "dropped text";
  static const u8 kPict[16] = {0, 16, 0, 0, 0, 0, 0, 8, 0, 8, 0x11, 1, 0xFF};
  QVDRAGFLAVOR list[3] = {{kQVDRAG_HFS, &file, sizeof file, 0, 0, 0, nullptr, 0},
                          {kQVDRAG_TEXT, const_cast<char*>(kText), u32(sizeof kText - 1), 0, 0, 0, nullptr, 0},
                          {kQVDRAG_PICT, const_cast<u8*>(kPict), sizeof kPict, 0, 0, 0, nullptr, 0}};
  OS_DRAG* drag = OS_DRAG_NEW();
  for (const QVDRAGFLAVOR& f : list) OS_DRAG_ADD_FLAVOR(drag, 3, f.type, nullptr, 0, 0);
  OS_DRAG_ADD_FLAVOR(drag, 3, kQVDRAG_FURL, nullptr, 0, 0);
  OS_DRAG_SET_SEND_PROC(drag, _QV_DRAG_SEND, list);
  FuzzBytes all{0}, text{1};
  for (u32 type : {kQVDRAG_HFS, kQVDRAG_TEXT, kQVDRAG_PICT, kQVDRAG_FURL}) {
    std::vector<u8> bytes;
    if (OS_DRAG_GET_FLAVOR_DATA(drag, 3, type, &bytes) != 0) continue;
    Encode(all, 1, type, bytes);
    if (type == kQVDRAG_TEXT) Encode(text, 1, type, bytes);
    FuzzBytes one{0};
    Encode(one, 1, type, bytes);
    std::string name = "flavour-";
    for (int sh = 24; sh >= 0; sh -= 8) {
      const char c = char(type >> sh);
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    FUZZ_SEED(name.c_str(), one);
  }
  FUZZ_SEED("one-item", all);
  FUZZ_SEED("text-field", text);
  // the same flavours spread over two items, one of them for the sender only
  FuzzBytes two = all;
  two[1] = 2;
  FUZZ_SEED("two-items", two);
  OS_DRAG_DISPOSE(drag);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  ap.flags &= ~kAP_NO_UI;
  OS_TEXT_PIN_BOX_FONT(true);
  const OS_SCREEN screen{{0, 0, 600, 800}, {22, 0, 600, 800}, 32, 1};
  OS_SCREENS_SET(&screen, 1);
  _QV_PEN_INIT();
  _QV_DESKTOP_INIT();
  _QV_VIEW_INIT();
  _QV_DRAG_INIT();
  OS_DRAG_SET_IDLE(nullptr, nullptr);  // no other work to keep turning here
  _QV_WIND_INIT();
  N_CONTROLS_INSTALL();
  FUZZ_SEEDS_RUN(MakeSeeds);
  gWindow = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, Hook, nullptr, 0, nullptr, 0);
  QV_VIEW_SET_SIZE(gWindow->view, 400, 200, 0);
  QV_VIEW_SET_POS_EXTENDED(gWindow->view, 40, 60, 1);
  QV_WIND_SHOW(gWindow);
  const QVRECT any{10, 10, 60, 200}, field{100, 10, 116, 380};
  QV_ELEMENT_ADD(gWindow, kQVELEM_USER, kANY, &any, 0, nullptr, 0);
  QV_DRAG_ADD_ELEMENT_FLAVOR(gWindow, kANY, kQVDRAG_ANY);
  QV_ELEMENT_ADD(gWindow, kQVELEM_TEXTFIELD, kFIELD, &field, 0, nullptr, 0);
  Str255 label{};
  gField = N_TN_INIT_EXTENDED(nullptr, gWindow, kFIELD, label, kNTN_TEXT, 0, 12, nullptr, 0, 0, 0);
  QV_WIND_ADD_FOCUS(gWindow, kFIELD);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  OS_DRAG* drag = OS_DRAG_NEW();
  if (!drag) return 0;
  const std::uint8_t* p = data + 1;
  const std::uint8_t* end = data + size;
  for (int n = 0; n < 256 && NextFlavour(drag, p, end); ++n) {
  }
  const OS_POINT at = Centre((data[0] & 1) && gField ? kFIELD : kANY);
  OS_INPUT_RESET();
  OS_INPUT_MOUSE_MOVED(at);
  const OS_MOUSE_SAMPLE s[2] = {{at, true, 1}, {at, false, 1}};
  OS_INPUT_SCRIPT(s, 2);
  OS_DRAG_TRACK(drag, at, {OS_RECT{at.v, at.h, i16(at.v + 10), i16(at.h + 40)}});
  OS_DRAG_DISPOSE(drag);
  _QV_ASYNC_IDLE(nullptr);
  // leave the field as it was found
  if (gField && gField->texted) QV_TEXTED_SET_TEXT(gField->texted, "", 0);
  for (OSEVENT e{}; OS_EVENT_RECEIVE(0, &e);) {
  }
  return 0;
}
