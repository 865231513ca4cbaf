// Host menus: records, the menu list, the bar in force, resource decoding, widths and selection.
#include "platform/os_menu.h"

#include <algorithm>
#include <deque>

#include "platform/os_res.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"

namespace {

constexpr std::uint32_t kMENU = 0x4D454E55u;  // 'MENU'
constexpr std::uint32_t kMBAR = 0x4D424152u;  // 'MBAR'
constexpr std::uint16_t kSystemSize = 12;
constexpr int kTitleGap = 20;                 // between titles in the bar strip
constexpr int kBarStart = 10;

// Borrowed: replacing or clearing the bar in force frees nothing.
OS_MENUBAR* gBar = nullptr;
// Borrowed pointers in insertion order; a menu has to leave this list before it is deleted.
std::vector<OS_MENU*> gHierarchical;
std::deque<std::uint32_t> gScript;
OS_MENU_SELECTOR gSelector = nullptr;
void* gSelectorRefcon = nullptr;
OS_MENU_ASKED gAsked{};
std::uint32_t gDraws = 0;
std::int16_t gHilite = 0;

std::uint16_t _BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t _BE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Size 0 is measured at the system size.
int _TEXT_WIDTH(const std::string& s, std::uint16_t size) {
  return OS_TEXT_WIDTH(0, 0, size ? size : kSystemSize, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

// ---- decoding ----

bool OS_MENU_DECODE(const std::uint8_t* data, std::size_t size, std::int16_t id, OS_MENU* out) {
  // 15 bytes are the 14 of the fixed header plus the title's length byte.
  if (!data || !out || size < 15) return false;
  // Decoding goes into a local menu, so a malformed resource leaves *out untouched. The id stored
  // in the first two bytes is ignored in favour of the caller's.
  OS_MENU m;
  m.id = id;
  m.definitionHigh = data[6];
  const std::uint32_t enable = _BE32(data + 10);
  m.enabled = enable & 1;
  std::size_t at = 14;
  const std::size_t titleLength = data[at++];
  // Comparing with the bytes left, instead of adding to at, keeps every read inside the data.
  if (titleLength > size - at) return false;
  m.title.assign(reinterpret_cast<const char*>(data + at), titleLength);
  at += titleLength;
  for (;;) {
    if (at >= size) return false;            // the closing zero byte is missing
    const std::size_t length = data[at++];
    if (length == 0) break;
    // The text is checked first, so the second subtraction cannot wrap; 4 is the icon, key, mark
    // and style after the text.
    if (length > size - at || size - at - length < 4) return false;
    OS_MENU_ITEM it;
    it.text.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // The icon byte at data[at] is skipped.
    it.key = data[at + 1];
    it.mark = data[at + 2];
    it.style = std::int16_t(data[at + 3]);
    at += 4;
    const std::size_t n = m.items.size() + 1;
    // Bit 0 belongs to the menu, so item n reads bit n. With enable 0x80000005 the menu is on,
    // item 1 off, item 2 on and item 31 on. From item 32 the state follows bit 31, as a shift by
    // 32 or more is undefined.
    it.enabled = n < 32 ? (enable >> n & 1) != 0 : (enable & 0x80000000u) != 0;
    // Item numbers are passed as int16, so a later item could not be addressed.
    if (m.items.size() >= 32767) return false;
    m.items.push_back(std::move(it));
  }
  *out = std::move(m);
  return true;
}

bool OS_MENU_DECODE_BAR(const std::uint8_t* data, std::size_t size, std::vector<std::int16_t>* ids) {
  if (!data || size < 2) return false;
  const std::size_t count = _BE16(data);
  // Dividing the room avoids multiplying the untrusted count: 8 bytes hold at most 3 ids. Bytes
  // after the last id are ignored.
  if (count > (size - 2) / 2) return false;
  std::vector<std::int16_t> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(std::int16_t(_BE16(data + 2 + 2 * i)));
  if (ids) *ids = std::move(list);
  return true;
}

// Writes the layout OS_MENU_DECODE reads. Width and height are written as 0, only the low bytes of
// mark and style are kept, and checked and fontSize have no place in the format.
std::vector<std::uint8_t> OS_MENU_ENCODE(const OS_MENU& m) {
  std::vector<std::uint8_t> b;
  auto put16 = [&](std::uint16_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  };
  auto putText = [&](const std::string& s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    b.push_back(std::uint8_t(n));
    b.insert(b.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
  };
  std::uint32_t enable = m.enabled ? 1 : 0;
  // The word has bits for items 1 to 31 only; bit 0 is already the menu's own.
  for (std::size_t n = 1; n <= m.items.size() && n < 32; ++n)
    if (m.items[n - 1].enabled) enable |= 1u << n;
  put16(std::uint16_t(m.id));
  put16(0);
  put16(0);
  put16(std::uint16_t(m.definitionHigh << 8));
  put16(0);
  put16(std::uint16_t(enable >> 16));
  put16(std::uint16_t(enable));
  putText(m.title);
  for (const OS_MENU_ITEM& it : m.items) {
    // A zero length byte ends the item list, so an empty text is stored as one space to keep the
    // items after it readable.
    putText(it.text.empty() ? std::string(" ") : it.text);
    b.push_back(0);
    b.push_back(it.key);
    b.push_back(std::uint8_t(it.mark));
    b.push_back(std::uint8_t(it.style));
  }
  b.push_back(0);
  return b;
}

std::vector<std::uint8_t> OS_MENU_ENCODE_BAR(const std::vector<std::int16_t>& ids) {
  std::vector<std::uint8_t> b;
  const std::size_t n = std::min<std::size_t>(ids.size(), 0xFFFF);
  b.push_back(std::uint8_t(n >> 8));
  b.push_back(std::uint8_t(n));
  for (std::size_t i = 0; i < n; ++i) {
    b.push_back(std::uint8_t(std::uint16_t(ids[i]) >> 8));
    b.push_back(std::uint8_t(ids[i]));
  }
  return b;
}

// ---- menus ----

OS_MENU* OS_MENU_NEW(std::int16_t id, const std::string& title) {
  OS_MENU* m = new OS_MENU;
  m->id = id;
  m->title = title;
  return m;
}

OS_MENU* OS_MENU_LOAD(std::int16_t id) {
  std::vector<std::uint8_t> bytes;
  if (!OS_RES_GET(kMENU, id, &bytes)) return nullptr;
  OS_MENU* m = new OS_MENU;
  if (!OS_MENU_DECODE(bytes.data(), bytes.size(), id, m)) {
    delete m;
    return nullptr;
  }
  return m;
}

void OS_MENU_DISPOSE(OS_MENU* menu) {
  if (!menu) return;
  // Leaving the list before the delete keeps OS_MENU_FIND from walking over a dead pointer.
  gHierarchical.erase(std::remove(gHierarchical.begin(), gHierarchical.end(), menu), gHierarchical.end());
  delete menu;
}

// With duplicate ids the first match wins, so a menu in the bar hides a hierarchical one of the
// same id.
OS_MENU* OS_MENU_FIND(std::int16_t id) {
  if (gBar)
    for (OS_MENU* m : gBar->menus)
      if (m->id == id) return m;
  for (OS_MENU* m : gHierarchical)
    if (m->id == id) return m;
  return nullptr;
}

void OS_MENU_INSERT_HIERARCHICAL(OS_MENU* menu) {
  if (!menu || std::find(gHierarchical.begin(), gHierarchical.end(), menu) != gHierarchical.end()) return;
  gHierarchical.push_back(menu);
}

// Only unlinks the first menu with this id; the object stays alive and its owner still has to
// dispose it.
void OS_MENU_DELETE(std::int16_t id) {
  auto it = std::find_if(gHierarchical.begin(), gHierarchical.end(), [id](OS_MENU* m) { return m->id == id; });
  if (it != gHierarchical.end()) gHierarchical.erase(it);
}

std::int16_t OS_MENU_WIDTH(const OS_MENU* menu) {
  // A menu is as wide as its items; its title shows in the bar (or above a pop-up), and a menu
  // without items has no width.
  if (!menu || menu->items.empty()) return 0;
  // The menu's own size counts only when both fields are nonzero. OS_MENU_DECODE does not set
  // fontSize, so a freshly loaded menu measures at the system size.
  const std::uint16_t size = menu->definitionHigh && menu->fontSize ? menu->fontSize : kSystemSize;
  int widest = 0;
  for (const OS_MENU_ITEM& it : menu->items) {
    int w = _TEXT_WIDTH(it.text, size);
    // The submenu key is tested first, since it is nonzero too and would otherwise be measured as
    // a command character.
    if (it.key == kOS_MENU_HIERARCHICAL) w += 16;
    else if (it.key) w += 20 + _TEXT_WIDTH(std::string(1, char(it.key)), size);
    // A 60-wide text with an 8-wide command key gives 60 + 20 + 8 = 88; if that is the widest
    // item, the menu is 118 wide.
    widest = std::max(widest, w);
  }
  // the mark column on the left and a margin on the right
  return std::int16_t(std::min(widest + 30, 32767));
}

// ---- items ----

void OS_MENU_APPEND(OS_MENU* menu, const std::string& text) {
  if (!menu || menu->items.size() >= 32767) return;
  OS_MENU_ITEM it;
  it.text = text;
  menu->items.push_back(std::move(it));
}

void OS_MENU_DELETE_ITEM(OS_MENU* menu, std::int16_t item) {
  if (!OS_MENU_ITEM_AT(menu, item)) return;
  // Later items move down by one number, and pointers from OS_MENU_ITEM_AT may no longer refer to
  // the same item.
  menu->items.erase(menu->items.begin() + (item - 1));
}

// The pointer goes into the items vector, so use it before anything is appended or deleted.
OS_MENU_ITEM* OS_MENU_ITEM_AT(OS_MENU* menu, std::int16_t item) {
  if (!menu || item < 1 || std::size_t(item) > menu->items.size()) return nullptr;
  return &menu->items[std::size_t(item - 1)];
}

void OS_MENU_ENABLE(OS_MENU* menu, std::int16_t item, bool enabled) {
  if (!menu) return;
  if (item == 0) {
    menu->enabled = enabled;
    return;
  }
  if (OS_MENU_ITEM* it = OS_MENU_ITEM_AT(menu, item)) it->enabled = enabled;
}

// ---- the bar ----

OS_MENUBAR* OS_MENUBAR_LOAD(std::int16_t id) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int16_t> ids;
  if (!OS_RES_GET(kMBAR, id, &bytes) || !OS_MENU_DECODE_BAR(bytes.data(), bytes.size(), &ids)) return nullptr;
  OS_MENUBAR* bar = new OS_MENUBAR;
  // An id listed twice loads two separate menus, so disposing the bar deletes each one once.
  for (std::int16_t m : ids)
    if (OS_MENU* menu = OS_MENU_LOAD(m)) bar->menus.push_back(menu);
  return bar;
}

void OS_MENUBAR_DISPOSE(OS_MENUBAR* bar) {
  // The bar in force is left alone, because gBar would dangle; set another bar or NULL first.
  if (!bar || bar == gBar) return;
  for (OS_MENU* m : bar->menus) OS_MENU_DISPOSE(m);
  delete bar;
}

void OS_MENUBAR_SET(OS_MENUBAR* bar) { gBar = bar; }
OS_MENUBAR* OS_MENUBAR_GET() { return gBar; }
void OS_MENUBAR_DRAW() { ++gDraws; }
std::uint32_t OS_MENUBAR_DRAW_COUNT() { return gDraws; }
void OS_MENUBAR_HILITE(std::int16_t id) { gHilite = id; }

// Walks the titles from the left until the id matches. With title widths 30 and 40 they start at
// 10 and 10 + 30 + 20 = 60, so the second one's middle is at 80. OS_MENUBAR_TITLE_RECT repeats
// this walk, and the two layouts must stay in step.
bool OS_MENUBAR_TITLE_POINT(std::int16_t id, OS_POINT* where) {
  if (!gBar) return false;
  int h = kBarStart;
  for (const OS_MENU* m : gBar->menus) {
    const int w = _TEXT_WIDTH(m->title, kSystemSize);
    if (m->id == id) {
      if (where) *where = OS_POINT{std::int16_t(std::max<int>(0, OS_SCREENS_MENUBAR_HEIGHT() / 2)),
                                   std::int16_t(std::min(h + w / 2, 32767))};
      return true;
    }
    h += w + kTitleGap;
  }
  return false;
}

// Half the gap goes to each side, so neighbouring strips meet: widths 30 and 40 give 0 to 50 and
// 50 to 110.
bool OS_MENUBAR_TITLE_RECT(std::int16_t id, OS_RECT* rect) {
  if (!gBar) return false;
  int h = kBarStart;
  for (const OS_MENU* m : gBar->menus) {
    const int w = _TEXT_WIDTH(m->title, kSystemSize);
    if (m->id == id) {
      if (rect)
        *rect = OS_RECT{0, std::int16_t(std::max(0, h - kTitleGap / 2)), OS_SCREENS_MENUBAR_HEIGHT(),
                        std::int16_t(std::min(h + w + kTitleGap / 2, 32767))};
      return true;
    }
    h += w + kTitleGap;
  }
  return false;
}

// ---- selection ----

std::uint32_t OS_MENU_SELECT(const OS_MENU* menu, OS_POINT where, std::int16_t item) {
  // The question is recorded before it is answered, so OS_MENU_LAST_SELECT is already current
  // while a selector runs, and scripted answers count too.
  gAsked.menu = menu ? menu->id : 0;
  gAsked.where = where;
  gAsked.item = item;
  ++gAsked.count;
  if (!gScript.empty()) {
    // Scripted answers are used in the order queued, one per selection, and are returned without a
    // check against the menu.
    const std::uint32_t choice = gScript.front();
    gScript.pop_front();
    return choice;
  }
  return gSelector ? gSelector(menu, where, item, gSelectorRefcon) : 0;
}

void OS_MENU_SET_SELECTOR(OS_MENU_SELECTOR selector, void* refcon) {
  gSelector = selector;
  gSelectorRefcon = refcon;
}

namespace {
OS_MENU_TRACK_IDLE_PROC gTrackIdle = nullptr;
void* gTrackIdleRefcon = nullptr;
bool gInTrackIdle = false;
std::uint32_t gTrackIdleCount = 0;
}  // namespace

void OS_MENU_SET_TRACK_IDLE(OS_MENU_TRACK_IDLE_PROC proc, void* refcon) {
  gTrackIdle = proc;
  gTrackIdleRefcon = refcon;
}

void OS_MENU_TRACK_IDLE() {
  // The flag stops recursion: an idle pass that opens a menu whose selector idles again would
  // otherwise call itself without end.
  if (!gTrackIdle || gInTrackIdle) return;
  gInTrackIdle = true;
  ++gTrackIdleCount;
  gTrackIdle(gTrackIdleRefcon);
  gInTrackIdle = false;
}

std::uint32_t OS_MENU_TRACK_IDLE_COUNT() { return gTrackIdleCount; }

void OS_MENU_SCRIPT(std::uint32_t choice) { gScript.push_back(choice); }
std::size_t OS_MENU_SCRIPT_LEFT() { return gScript.size(); }

// Frees no menu or bar; the lists only forget them, and the former bar can then be disposed. The
// idle procedure and its pass count survive the reset.
void OS_MENU_RESET() {
  gScript.clear();
  gSelector = nullptr;
  gSelectorRefcon = nullptr;
  gHierarchical.clear();
  gBar = nullptr;
  gAsked = OS_MENU_ASKED{};
  gDraws = 0;
  gHilite = 0;
}

OS_MENU_ASKED OS_MENU_LAST_SELECT() { return gAsked; }
