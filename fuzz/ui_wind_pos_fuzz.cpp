// The two files of remembered window places and row-view column layouts are the user's to edit:
// any bytes stored as one of them are read at start, used by the first show of windows of every
// layer (placed by kind or by title, with row views taking saved columns) and written back at quit
// without harm.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"
#include "ui/qv_wind_pos.h"

namespace {

const char* const kFiles[2] = {"Desktop Layout", "Listview Layouts 2"};
const u32 kStyles[] = {kQVVIEW_DOCUMENT | kQVVIEW_CLOSE | kQVVIEW_GROW | kQVVIEW_ZOOM,
                       kQVVIEW_PALETTE | kQVVIEW_CLOSE,
                       kQVVIEW_DIALOG,
                       kQVVIEW_DOCUMENT | kQVVIEW_GROW | kQVVIEW_PLACE_BY_TITLE,
                       kQVVIEW_TOOLBAR_TOP};
constexpr u32 kClass = 0x706F7369;  // 'posi'

struct FakeRowView {
  u16 columnCount = 3;
  u16 headerHeight = 16;
  u8 columns[120]{};
};
FakeRowView gRows;

u8* Columns(QVELEMENT*, u16* count, u16* header, const u8* apply) {
  *count = gRows.columnCount;
  *header = gRows.headerHeight;
  if (apply) std::memcpy(gRows.columns, apply, sizeof gRows.columns);
  return gRows.columns;
}

u32 Hook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

// Windows of every style, their row view shown with saved columns; then everything closed.
void Exercise() {
  _QV_WIND_INIT();
  for (u32 style : kStyles) {
    QVWIND* w = QV_WIND_NEW_EXT(0, style, Hook, nullptr, 0, nullptr, kClass);
    if (!w) continue;
    const u8 title[] = "\x0C" "Deck Monitor";
    QV_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<u8*>(title));
    const QVRECT r{10, 10, 100, 200};
    if (QVELEMENT* e = QV_ELEMENT_ADD(w, kQVELEM_ROWVIEW, 4, &r, 0, nullptr, 0)) e->controlState = &gRows;
    QV_WIND_SHOW_PREFERED(w);
    if (QV_WIND_EXISTS(w))
      for (QVELEMENT* e = w->elements; e; e = e->next) e->controlState = nullptr;
  }
  _QV_WIND_KILL_ALL();
  while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
}

void MakeSeeds() {
  // records as the window layer writes them: one window of each style closed
  for (u32 style : kStyles) {
    QVWIND* w = QV_WIND_NEW_EXT(0, style, Hook, nullptr, 0, nullptr, kClass);
    if (!w) continue;
    const QVRECT r{10, 10, 100, 200};
    if (QVELEMENT* e = QV_ELEMENT_ADD(w, kQVELEM_ROWVIEW, 4, &r, 0, nullptr, 0)) e->controlState = &gRows;
    QV_WIND_SHOW(w);
    QV_WIND_AUTOPOSI_REMEMBER(w);
    _QV_WIND_AUTOROVI_SAVE(w);
    for (QVELEMENT* e = w->elements; e; e = e->next) e->controlState = nullptr;
  }
  FUZZ_SEED("positions", FUZZ_PREFIXED({0}, gAUTOPOSI.data(), gAUTOPOSI.size() * sizeof(WINDPOSREC)));
  FUZZ_SEED("layouts", FUZZ_PREFIXED({1}, gAUTOROVI.data(), gAUTOROVI.size() * sizeof(WINDROVIREC)));
  gAUTOPOSI.clear();
  gAUTOROVI.clear();
  for (QVWIND* w; (w = QV_WIND_GET_LIST_HEADER());) QV_WIND_KILL(w);
  gAUTOPOSI.clear();
  gAUTOROVI.clear();
  while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  ap.flags &= ~kAP_NO_UI;
  _QV_PEN_INIT();
  _QV_DESKTOP_INIT();
  _QV_VIEW_INIT();
  QV_CORE_GET_BEHAVIOR()->windowFlags = kQVBEHA_WIND_RESTORE;
  QV_WIND_SET_ROWVIEW_COLUMNS(Columns);
  for (std::uint8_t& b : gRows.columns) b = 7;
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the file; the rest is its content.
  if (size == 0) return 0;
  FT_PREFS_WRITE_C(data + 1, size - 1, kFiles[data[0] & 1]);
  Exercise();
  FT_PREFS_WRITE_C(nullptr, 0, kFiles[0]);
  FT_PREFS_WRITE_C(nullptr, 0, kFiles[1]);
  return 0;
}
