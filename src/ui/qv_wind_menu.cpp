// The window menu and the arrangement of document windows. The table of listed windows is rebuilt
// with the menu, so a choice finds its window by item number and checks that it still exists.
#include "ui/qv_wind_menu.h"

#include <cstring>

#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"
#include "ui/qv_wind_pos.h"

// Lists the program's windows in a menu and acts on choices made there. A rebuild walks the window
// list twice, tool windows first and documents second, and records each appended item with its
// window in gWNDMENTAB; a choice goes from the item number back through that table. The
// arrangements and the previous and next steps read the same table, so they cover only what the
// last rebuild listed. A listed window may have closed since, which is why entries are read
// through Live.
std::vector<QVWNDMENENTRY> gWNDMENTAB;
u8 gWINDLISTTOOLS = 0;

namespace {

constexpr u16 kFirstWindowItem = 4;
// A window with one of these bits is listed with the tools even when it has the document bit too,
// so it gets one item and no key.
constexpr u32 kToolBits = kQVVIEW_PALETTE | kQVVIEW_TOOLBAR_TOP | kQVVIEW_TOOLBAR_BOTTOM | kQVVIEW_FRONT |
                          kQVVIEW_BACKGROUND;
const u8 kSeparator[] = "\x01-";

u32& WindowFlags() { return QV_CORE_GET_BEHAVIOR()->windowFlags; }

bool IsDocument(const QVWIND* w) { return w->view && (w->view->style & kQVVIEW_DOCUMENT); }
bool Visible(const QVWIND* w) { return w->view && w->view->visible; }

// The item text of a window, or none when it is not listed.
bool ItemText(const QVWIND* w, u8* text) {
  if ((w->flags & kQVWIND_PAGE) || !w->view || (w->view->style & kQVVIEW_DIALOG)) return false;
  const u8* name = w->windowMenuName;
  // A menu name that begins with '-' keeps the window out of the list unless the modifier keys
  // read exactly 2 at the rebuild; it is then listed under its title.
  const bool hiddenName = name[0] && name[1] == '-';
  if (hiddenName && QV_CORE_GET_MODKEYS() != 2) return false;
  const u8* from = name[0] && !hiddenName ? name : w->view->title;
  if (!name[0] && !w->view->title[0]) return false;
  const u8 n = std::min<u8>(from[0], 63);
  text[0] = n;
  std::memcpy(text + 1, from + 1, n);
  return true;
}

void SetUpArrangeMenu() {
  QVMENU* m = QV_MENU_GET_REF(kQVMENU_ARRANGE);
  if (!m) return;
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  // Items 1 to 4 act as one choice: all are cleared before the current mode is checked, and a mode
  // outside that range leaves none checked.
  for (i16 i = 1; i <= 4; ++i) QV_MENU_SET_ITEM_CHECK(m, i, 0);
  if (b->windowMenuMode >= 1 && b->windowMenuMode <= 4) QV_MENU_SET_ITEM_CHECK(m, i16(b->windowMenuMode), 1);
  QV_MENU_SET_ITEM_CHECK(m, 5, (b->windowFlags & kQVBEHA_WIND_ARRANGE) ? 1 : 0);
  QV_MENU_SET_ITEM_CHECK(m, 10, (b->windowFlags & kQVBEHA_WIND_FORGET) ? 1 : 0);
  const u8 forgetting = (b->windowFlags & kQVBEHA_WIND_FORGET) ? 1 : 0;
  QV_MENU_SET_ITEM_ENABLE(m, 11, forgetting);
  QV_MENU_SET_ITEM_ENABLE(m, 12, forgetting);
}

QVWIND* Live(const QVWNDMENENTRY& e) { return QV_WIND_EXISTS(e.window) ? e.window : nullptr; }

// The listed documents, in table order.
std::vector<QVWIND*> Documents() {
  std::vector<QVWIND*> out;
  for (const QVWNDMENENTRY& e : gWNDMENTAB)
    if (QVWIND* w = Live(e); w && IsDocument(w)) out.push_back(w);
  return out;
}

std::vector<QVWIND*> Arranged() {
  std::vector<QVWIND*> out;
  for (QVWIND* w : Documents())
    if (Visible(w) && (w->view->style & kQVVIEW_GROW) && w->sizeHook) out.push_back(w);
  return out;
}

// Puts a window's frame into a slot: its content inside the frame widths, its size hook told.
void IntoSlot(QVWIND* w, i16 top, i16 left, i16 height, i16 width) {
  QVVIEW* v = w->view;
  QV_VIEW_SET_POS_EXTENDED(v, i16(left + v->frameLeft), i16(top + v->frameTop), 1);
  // With frame widths of 4 on both sides, a slot 400 wide at 0 gives content 392 wide at 4. The
  // floor of 1 keeps a slot narrower than its frame from wrapping round in u16.
  u16 cw = u16(std::max(1, width - v->frameLeft - v->frameRight));
  u16 ch = u16(std::max(1, height - v->frameTop - v->frameBottom));
  // The hook may change both sizes before they are applied. It may also close the window, hence
  // the check after it.
  w->sizeHook(w, &cw, &ch);
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  QV_VIEW_SET_SIZE(w->view, cw, ch, 0);
  QV_VIEW_REFRESH(w->view);
}

// Each frame starts where the content of the window before began: from 0, 20 with frame widths of
// 4 and 20, contents land at 4, 40 and then 8, 60. Sizes stay as they are. The top window is read
// before the loop, as selecting may change it, and placed last so that it ends up selected again.
void Cascade() {
  const QVRECT& area = ap.screenRect;
  QVWIND* top = QV_WIND_GET_TOP_WINDOW();
  i16 h = area.left, v = area.top;
  auto place = [&](QVWIND* w) {
    QVVIEW* view = w->view;
    h = i16(h + view->frameLeft), v = i16(v + view->frameTop);
    QV_VIEW_SET_POS_EXTENDED(view, h, v, 1);
    QV_WIND_SELECT(w);
  };
  for (QVWIND* w : Documents())
    if (w != top && Visible(w)) place(w);
  if (QV_WIND_EXISTS(top) && Visible(top) && IsDocument(top)) place(top);
}

void Tile() {
  const std::vector<QVWIND*> windows = Arranged();
  const i32 n = i32(windows.size());
  if (!n) return;
  // The smallest square grid that holds n windows, less one column when the rest still suffices: 5
  // windows give 3 rows and 2 columns, 7 give 3 and 3, and 2 give 2 rows of one.
  i32 rows = 1;
  while (rows * rows < n) ++rows;
  const i32 columns = n <= rows * (rows - 1) ? rows - 1 : rows;
  const QVRECT& area = ap.screenRect;
  const i16 width = i16((area.right - area.left) / columns), height = i16((area.bottom - area.top) / rows);
  i16 h = area.left, v = area.top;
  for (QVWIND* w : windows) {
    if (!QV_WIND_EXISTS(w)) continue;
    IntoSlot(w, v, h, height, width);
    h = i16(h + width);
    if (h + width > ap.desktopRect.right) {
      h = area.left;
      v = i16(v + height);
    }
  }
}

void Strips(bool stacked) {
  const std::vector<QVWIND*> windows = Arranged();
  const i32 n = i32(windows.size());
  if (!n) return;
  const QVRECT& area = ap.screenRect;
  const i16 width = stacked ? i16(area.right - area.left) : i16((area.right - area.left) / n);
  const i16 height = stacked ? i16((area.bottom - area.top) / n) : i16(area.bottom - area.top);
  i16 h = area.left, v = area.top;
  for (QVWIND* w : windows) {
    if (!QV_WIND_EXISTS(w)) continue;
    IntoSlot(w, v, h, height, width);
    if (stacked) v = i16(v + height);
    else h = i16(h + width);
  }
}

// Previous (before the top document, else the last after it) or next window (the first visible
// one after the top document, else the first visible document before it).
void Step(bool next) {
  QVWIND* top = QV_WIND_GET_TOP_WINDOW();
  std::vector<QVWIND*> listed;
  for (const QVWNDMENENTRY& e : gWNDMENTAB)
    if (QVWIND* w = Live(e)) listed.push_back(w);
  std::size_t at = listed.size();
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i] == top) at = i;
  if (at == listed.size()) return;
  QVWIND* pick = nullptr;
  if (!next) {
    // The test comes before the decrement, so index 0 is still tried and no wrapped index is used.
    // With five windows and the top one at 2, the order is 1, 0, 4, 3.
    for (std::size_t i = at; i-- > 0 && !pick;)
      if (IsDocument(listed[i]) && Visible(listed[i])) pick = listed[i];
    for (std::size_t i = listed.size(); i-- > at + 1 && !pick;)
      if (IsDocument(listed[i]) && Visible(listed[i])) pick = listed[i];
  } else {
    for (std::size_t i = at + 1; i < listed.size() && !pick; ++i)
      if (Visible(listed[i])) pick = listed[i];
    for (std::size_t i = 0; i < at && !pick; ++i)
      if (IsDocument(listed[i]) && Visible(listed[i])) pick = listed[i];
  }
  if (pick) QV_WIND_SELECT(pick);
}

void Arrange(u16 item) {
  switch (item) {
    case 1: Cascade(); return;
    case 2: Tile(); return;
    case 3: Strips(true); return;
    case 4: Strips(false); return;
    // Items 5 and 10 exclude each other: switching one on switches the other off, while switching
    // one off leaves the other alone.
    case 5:
      WindowFlags() ^= kQVBEHA_WIND_ARRANGE;
      if (WindowFlags() & kQVBEHA_WIND_ARRANGE) WindowFlags() &= ~kQVBEHA_WIND_FORGET;
      return;
    case 7: Step(false); return;
    case 8: Step(true); return;
    case 10:
      WindowFlags() ^= kQVBEHA_WIND_FORGET;
      if (WindowFlags() & kQVBEHA_WIND_FORGET) WindowFlags() &= ~kQVBEHA_WIND_ARRANGE;
      return;
    case 11: QV_WIND_AUTOPOSI_RESTORE_ALL(); return;
    case 12: QV_WIND_AUTOPOSI_REMEMBER_ALL(); return;
    default: return;
  }
}

// A hidden window is shown. A visible one is hidden if it is a toolbar or already in front of its
// layer, and is otherwise selected.
void Choose(u16 item) {
  QVWIND* w = nullptr;
  for (const QVWNDMENENTRY& e : gWNDMENTAB)
    if (e.item == item && (w = Live(e))) break;
  if (!w || !w->view) return;
  if (!w->view->visible) QV_WIND_SHOW(w);
  else if (w->view->style & (kQVVIEW_TOOLBAR_TOP | kQVVIEW_TOOLBAR_BOTTOM)) QV_WIND_HIDE(w);
  else if (w == QV_WIND_GET_TOP_WINDOW() || w == QV_WIND_GET_TOP_PALETTE()) QV_WIND_HIDE(w);  // front of its layer
  else QV_WIND_SELECT(w);
}

}  // namespace

void _QV_WIND_SETUP_WINDOWMENU() {
  QVMENU* m = QV_MENU_GET_REF(kQVMENU_WINDOW);
  if (!m) return;
  // The old records go together with the old items, whose numbers no longer hold. Items are
  // deleted from the last one up, which leaves the menu's own items 1 to 3 in place.
  gWNDMENTAB.clear();
  while (QV_MENU_COUNT_ITEMS(m) >= kFirstWindowItem) QV_MENU_DELETE_ITEM(m, i16(QV_MENU_COUNT_ITEMS(m)));
  bool separated = false, tools = false, documents = false;
  QVWIND* topPalette = QV_WIND_GET_TOP_PALETTE();
  QVWIND* topDocument = QV_WIND_GET_TOP_WINDOW();
  auto add = [&](QVWIND* w, const u8* text, bool top) {
    QV_MENU_APPEND_ITEM(m, text, 0, 0);
    const u16 item = QV_MENU_COUNT_ITEMS(m);
    QV_MENU_SET_ITEM_CHECK(m, i16(item), Visible(w) ? 1 : 0);
    if (top) QV_MENU_SET_ITEM_STYLE(m, i16(item), 4);
    gWNDMENTAB.push_back(QVWNDMENENTRY{w, item});
    return item;
  };
  Str63 text{};
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) {
    if (!(w->view && (w->view->style & kToolBits)) || !ItemText(w, text)) continue;
    if (!separated) QV_MENU_APPEND_ITEM(m, kSeparator, 0, 0);
    separated = tools = true;
    add(w, text, w == topPalette);
  }
  u16 keyed = 0;
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) {
    if (!IsDocument(w) || (w->view->style & kToolBits) || !ItemText(w, text)) continue;
    if (!documents) {
      if (!separated || tools) QV_MENU_APPEND_ITEM(m, kSeparator, 0, 0);
      separated = documents = true;
    }
    const u16 item = add(w, text, w == topDocument);
    if (keyed < 9) QV_MENU_SET_ITEM_CMD(m, item, i16('1' + keyed++));
  }
  gWINDLISTTOOLS = documents ? 1 : 0;
  if (documents) SetUpArrangeMenu();
  QV_MENU_SET_ITEM_ENABLE(m, 1, documents ? 1 : 0);
}

u8 _QV_WIND_HANDLE_WINDOWMENU(u16 menuId, u16 item) {
  if (menuId == u16(kQVMENU_WINDOW)) {
    Choose(item);
    return 1;
  }
  if (menuId == u16(kQVMENU_ARRANGE)) {
    if (gWINDLISTTOOLS) Arrange(item);
    return 1;
  }
  return 0;
}

void _QV_WIND_AUTO_ARRANGE(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view) return;
  if (!(w->view->style & kQVVIEW_DOCUMENT) || !(w->view->style & kQVVIEW_GROW)) return;
  if (!(WindowFlags() & kQVBEHA_WIND_ARRANGE)) return;
  static bool arranging = false;  // an arrangement that shows or hides windows does not start another
  if (arranging) return;
  arranging = true;
  // The rebuild comes first because the arrangement takes its windows from the table, which may
  // not yet hold a window just shown.
  _QV_WIND_SETUP_WINDOWMENU();
  const u16 mode = QV_CORE_GET_BEHAVIOR()->windowMenuMode;
  // Only the four layouts may run here; a mode such as 5 would toggle a flag instead.
  if (gWINDLISTTOOLS && mode >= 1 && mode <= 4) Arrange(mode);
  arranging = false;
}
