// Windows built from any item list: the bytes after a style byte are stored as the item list of a
// window template, the window is made from it with QV_WIND_NEW_EXT, and the rest of the input
// injects clicks, keys, tabs, value changes, focus-chain changes and element removals. After every
// step the element list, its indexes, the focus chain and the keyboard focus must agree; the
// window is killed at the end and leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_res.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"

namespace {

constexpr i16 kID = 31000;
constexpr std::size_t kMAX_OPS = 60;
const u32 kSTYLES[] = {kQVVIEW_CLOSE, kQVVIEW_DIALOG, kQVVIEW_PALETTE | kQVVIEW_CLOSE, kQVVIEW_CLOSE | kQVVIEW_GROW};

std::vector<std::uint8_t> gTemplate;  // a window template whose item list id is patched to kID
u8 gAnswer = 0;

u32 _HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (message == kQVWIND_MSG_INIT) return gAnswer & 1;
  if (message == kQVWIND_MSG_CLOSE) return 1;  // never hide or end from inside a step
  if (message == kQVWIND_MSG_HIT) return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  return 0;
}

using Reader = FuzzReader;

void _CHECK(QVWIND* w) {
  std::set<u16> indexes;
  QVELEMENT* prev = nullptr;
  for (QVELEMENT* e = w->elements; e; e = e->next) {
    if (e->prev != prev || e->window != w || !e->handler || !e->index) std::abort();
    if (!indexes.insert(e->index).second) std::abort();
    prev = e;
  }
  for (u16 i = 0; i < w->focusCount; ++i) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, w->focusChain[i].index);
    if (!e || !(e->flags & kQVELEM_FOCUSABLE)) std::abort();
  }
  u16 index = 0;
  QVWIND* f = QV_WIND_GETFOCUS(&index);
  if (f && index) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(f->elements, index);
    if (!e) std::abort();
  }
  if (f && !QV_WIND_EXISTS(f)) std::abort();
}

void _OP(QVWIND* w, Reader& r) {
  const u8 op = r.Byte();
  const u8 a = r.Byte(), b = r.Byte();
  switch (op % 9) {
    case 0:
    case 1: {
      QVPOINT p{i16(a), i16(b * 2)};
      _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
      break;
    }
    case 2: _QV_WIND_KEY_ALL(a); break;
    case 3: _QV_WIND_KEY_ALL(9); break;
    case 4: QV_ELEMENT_SETVAL(w, u16(1 + a % 24), b); break;
    case 5: QV_WIND_ADD_FOCUS(w, u16(1 + a % 24)); break;
    case 6:
      if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(1 + a % 24))) QV_ELEMENT_KILL(w, e);
      break;
    case 7: QV_ELEMENT_SETSTATE(w, u16(1 + a % 24), b & 1); break;
    default: {
      u16 key = a;
      QV_WIND_DISPATCH_KEY_FILTER_MSG(&key);
      QV_WIND_HANDLE_EDIT_MENU(u16(53 + b % 7));
      break;
    }
  }
}

// Item lists from the program's own resource file.
void _SEEDS() {
  const i16 lists[] = {2001, 3251, 4570};
  int n = 0;
  for (i16 id : lists) {
    std::vector<std::uint8_t> ditl;
    if (!OS_RES_GET(FOURCC("DITL"), id, &ditl) || ditl.size() > 4000) continue;
    const std::uint16_t size = std::uint16_t(ditl.size());
    FuzzBytes seed{u8(n), u8(size >> 8), u8(size & 0xFF)};
    seed.insert(seed.end(), ditl.begin(), ditl.end());
    const u8 ops[] = {0, 20, 20, 3, 0, 0, 5, 1, 0, 5, 2, 0, 3, 0, 0, 2, 65, 0, 4, 2, 1, 6, 1, 0};
    seed.insert(seed.end(), std::begin(ops), std::end(ops));
    const std::string name = "ditl_" + std::to_string(id);
    FUZZ_SEED(name.c_str(), seed);
    ++n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  if (!OS_RES_GET(FOURCC("DLOG"), 2001, &gTemplate) || gTemplate.size() < 20) std::abort();
  gTemplate[18] = u8(u16(kID) >> 8);
  gTemplate[19] = u8(u16(kID) & 0xFF);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const u8 style = r.Byte();
  const std::size_t length = std::min<std::size_t>((std::size_t(r.Byte()) << 8) | r.Byte(), r.n);
  std::vector<OS_RESOURCE> res{{FOURCC("DLOG"), kID, gTemplate}, {FOURCC("DITL"), kID, {r.p, r.p + length}}};
  r.p += length;
  r.n -= length;
  const std::vector<std::uint8_t> file = OS_RES_BUILD(res);
  const OS_RESFILE f = OS_RES_OPEN_MEMORY(file.data(), file.size(), "fuzz");
  gAnswer = style >> 4;
  QVWIND* w = QV_WIND_NEW_EXT(u16(kID), kSTYLES[style % 4], _HOOK, nullptr, 0, nullptr, 0);
  if (w) {
    QV_WIND_SHOW(w);
    _CHECK(w);
    for (std::size_t i = 0; i < kMAX_OPS && r.n; ++i) {
      _OP(w, r);
      _CHECK(w);
    }
    QV_WIND_KILL(w);
  }
  if (gWINDLIST || gVIEWLIST) std::abort();
  if (f) OS_RES_CLOSE(f);
  return 0;
}
