// The host selection dialog over a copy of a CLS_ADR, through the window services.
#include "net/cls_gui.h"

#include <algorithm>
#include <cstring>

#include <array>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "net/c.h"
#include "net/cls_adr.h"
#include "net/cls_dnr.h"
#include "net/cls_fav.h"
#include "net/cls_server.h"
#include "platform/os_event.h"

namespace {

// The hooks read these messages alike: a hit or a value change carries the element in b, and a
// value change carries the new value in x.
enum : i16 { kWM_INIT = 18, kWM_HIT = 14, kWM_VALUE = 35 };

struct SelectHost {
  CLS_ADR edited;
  u16 kindItem;
};

// Pop-up items and address kinds.
constexpr struct {
  u16 item;
  i16 kind;
} kKINDS[] = {{1, kCLS_ADR_LOOP}, {2, kCLS_ADR_TCPIP}, {3, kCLS_ADR_SERIAL}, {4, kCLS_ADR_APPLETALK}};

// Pop-up items count from 1. A kind that is not in the table shows as item 1, the loop.
u16 _ITEM_OF(i16 kind) {
  for (const auto& k : kKINDS)
    if (k.kind == kind) return k.item;
  return 1;
}
// The inverse of _ITEM_OF, with the same fallback: an unknown item gives the loop kind.
i16 _KIND_OF(u16 item) {
  for (const auto& k : kKINDS)
    if (k.item == item) return k.kind;
  return kCLS_ADR_LOOP;
}

// The table of window services. Single entries may be null, so each is tested before it is called
// and a missing one skips its step; the table pointer itself must be valid.
const QVUISERVICES* UI() { return QV_UI(); }

// The field is set up with its longest length first and gets its text after that.
void _TEXT_FIELD(QVWIND* w, u16 element, ConstStringPtr text, u16 longest) {
  if (UI()->textFieldInit) UI()->textFieldInit(w, element, nullptr, longest);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, element, text);
}

// Reads a field as a length-prefixed text. The buffer must be a Str255, since the cut to `longest`
// comes after the read.
void _GET_TEXT(QVWIND* w, u16 element, StringPtr text, u16 longest) {
  // Without the text service the caller sees an empty text instead of an uninitialised buffer.
  text[0] = 0;
  if (UI()->elementGetText) UI()->elementGetText(w, element, text, longest);
  // Callers copy text[0] + 1 bytes into fixed fields, so the length byte must not exceed
  // `longest`, whatever the service put there.
  text[0] = u8(std::min<u16>(text[0], longest));
}

// Only the fields of the chosen kind can be edited.
void _ENABLE_FIELDS(QVWIND* w, const SelectHost& s) {
  // With the loop kind each of the three tests below is false, so no field can be edited.
  if (!UI()->elementSetState) return;
  const i16 kind = _KIND_OF(s.kindItem);
  UI()->elementSetState(w, kCLS_GUI_HOST, kind == kCLS_ADR_TCPIP);
  UI()->elementSetState(w, kCLS_GUI_PORT, kind == kCLS_ADR_TCPIP);
  UI()->elementSetState(w, kCLS_GUI_SERIAL, kind == kCLS_ADR_SERIAL);
}

// Fills the dialog from the edited copy. The pop-up item is derived from the kind first, because
// both the pop-up and the enabling of the fields depend on it.
void _INIT(QVWIND* w, SelectHost* s, ConstStringPtr prompt) {
  CLS_ADR& a = s->edited;
  // The pop-up's AppleTalk item is disabled, so such an address opens as TCP/IP. This changes the
  // copy, and a cancelled dialog leaves the caller's address as it was.
  if (a.kind == kCLS_ADR_APPLETALK) a.kind = kCLS_ADR_TCPIP;
  s->kindItem = _ITEM_OF(a.kind);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, kCLS_GUI_PROMPT, prompt);
  // AppleTalk is listed but cannot be chosen.
  static const u8* const kITEMS[] = {reinterpret_cast<const u8*>("\x04Loop"), reinterpret_cast<const u8*>("\x06TCP/IP"),
                                     reinterpret_cast<const u8*>("\x06Serial"),
                                     reinterpret_cast<const u8*>("\x09" "AppleTalk")};
  // One flag per pop-up item, in the order of kITEMS.
  static const u8 kENABLED[] = {1, 1, 1, 0};
  if (UI()->popupSetItems) UI()->popupSetItems(w, kCLS_GUI_KIND, kCLS_GUI_KIND_MENU, kITEMS, kENABLED, 4, s->kindItem);
  _TEXT_FIELD(w, kCLS_GUI_HOST, a.host, 63);
  Str255 port;
  // The port is kept in a signed 16-bit field. The cast shows a stored -25536 as 40000.
  NUM_TO_STRING(u16(a.port), port);
  _TEXT_FIELD(w, kCLS_GUI_PORT, port, 5);
  _TEXT_FIELD(w, kCLS_GUI_SERIAL, a.serialName, 32);
  _ENABLE_FIELDS(w, *s);
}

// The port typed, when it is a number from 1 to 65534.
bool _PORT(ConstStringPtr text, u16* port) {
  // Five digits at most keep v at or below 99999, so the sum cannot overflow. Leading zeros count
  // as digits: "000080" has six and is refused.
  if (text[0] == 0 || text[0] > 5) return false;
  u32 v = 0;
  for (u8 i = 1; i <= text[0]; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + u32(text[i] - '0');
  }
  // *port is written on success alone. Callers pass in the old port and ignore the result, so a
  // bad entry keeps the port they had.
  if (v < 1 || v > 65534) return false;
  *port = u16(v);
  return true;
}

// Moves the dialog's fields into the edited copy. Just the fields of the chosen kind are read;
// those of the other kinds keep their values.
void _CONFIRM(QVWIND* w, SelectHost* s) {
  CLS_ADR& a = s->edited;
  // The pop-up is asked once more, so the choice is right even if no value message came. A value
  // outside 1 to 3 keeps the item noted before.
  if (UI()->elementGetValue) {
    const i32 item = UI()->elementGetValue(w, kCLS_GUI_KIND);
    if (item >= 1 && item <= 3) s->kindItem = u16(item);
  }
  a.kind = _KIND_OF(s->kindItem);
  if (a.kind == kCLS_ADR_TCPIP) {
    Str255 host, portText;
    _GET_TEXT(w, kCLS_GUI_HOST, host, 63);
    _GET_TEXT(w, kCLS_GUI_PORT, portText, 5);
    // Starts as the old port, which stays when _PORT refuses the text.
    u16 port = u16(a.port);
    _PORT(portText, &port);
    // The lengths are compared first, so memcmp runs on texts of equal length. The comparison is
    // by bytes: a host typed in other letter case counts as changed.
    const bool changed = host[0] != a.host[0] || std::memcmp(host + 1, a.host + 1, host[0]) != 0 || port != u16(a.port);
    if (changed) {
      // Another host is looked up again when it is used; a dotted one needs no lookup.
      std::memset(a.host, 0, sizeof a.host);
      // Copies the length byte and the text, at most 64 bytes after the cut in _GET_TEXT.
      std::memcpy(a.host, host, host[0] + 1u);
      a.port = i16(port);
      // The results of the earlier lookup belong to the old host or port and are dropped together.
      // An unchanged address skips this block and stays resolved.
      a.resolved = 0;
      a.ip = 0;
      a.resolvedName[0] = 0;
      a.ipText[0] = 0;
      // A dotted host is turned into its number here. If the conversion yields 0, the address
      // stays unresolved.
      if (CLS_IS_REAL_IP(host))
        if (const u32 ip = CLS_IPS2IP(host)) {
          CLS_ADR_SET_TCPIP(&a, ip, port);
          // The host is written again after the call, so the field holds the text as it was typed.
          std::memcpy(a.host, host, host[0] + 1u);
        }
    }
  } else if (a.kind == kCLS_ADR_SERIAL) {
    Str255 name;
    _GET_TEXT(w, kCLS_GUI_SERIAL, name, 32);
    // Cleared first, so that no tail of a longer old name stays behind the new one in the record.
    std::memset(a.serialName, 0, sizeof a.serialName);
    std::memcpy(a.serialName, name, name[0] + 1u);
  }
}

// What the hook gets as its userData. It lives on the stack of CLS_GUI_SELECT_HOST and is valid
// while dlgDo runs.
struct Run {
  SelectHost* state;
  ConstStringPtr prompt;
};

}  // namespace

// Hook of the modal dialog. Messages it does not finish itself, such as a hit on a button other
// than OK, go on to the standard handler.
u32 _CLS_GUI_SELECT_HOST_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                              void* userData) {
  auto* run = static_cast<Run*>(userData);
  if (run) switch (message) {
      case kWM_INIT:
        _INIT(w, run->state, run->prompt);
        return 0;
      case kWM_HIT:
        if (b == kCLS_GUI_OK) {
          // The fields are read before dialogDone ends the dialog. The 1 passed there is the
          // result CLS_GUI_SELECT_HOST takes as confirmed.
          _CONFIRM(w, run->state);
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 0;
        }
        break;
      case kWM_VALUE:
        // Item 4, AppleTalk, is refused here as well, so kindItem stays within 1 to 3 while the
        // dialog runs.
        if (a == 1 && b == kCLS_GUI_KIND && x >= 1 && x <= 3) {
          run->state->kindItem = u16(x);
          _ENABLE_FIELDS(w, *run->state);
          return 0;
        }
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// `address` must point to a CLS_ADR. It is written, and 1 returned, only when the dialog ends with
// OK; a null address, a missing dialog service or a cancel returns 0 and changes nothing.
u8 CLS_GUI_SELECT_HOST(void* address, ConstStringPtr prompt) {
  auto* adr = static_cast<CLS_ADR*>(address);
  if (!adr || !UI()->dlgDo) return 0;
  SelectHost s{};
  s.edited = *adr;
  // The copy is clamped before its length-prefixed texts are shown. The caller's record is not
  // touched by this.
  CLS_ADR_CLAMP(&s.edited);
  static const u8 kEMPTY[1] = {0};
  Run run{&s, prompt ? prompt : kEMPTY};
  if (UI()->dlgDo(kCLS_GUI_SELECT_HOST_DIALOG, 16, _CLS_GUI_SELECT_HOST_HOOK, &run) != 1) return 0;
  *adr = s.edited;
  return 1;
}

// ===================== the address pane =====================

u32 _CLS_GUI_ADDRESS_PANE_LOOP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                    void* userData);

namespace {

// Further messages for the pane's pages. For a context menu message x carries the menu at setup,
// and a carries the chosen item.
enum : i16 {
  kWM_FOCUS_LOST = 17,
  kWM_DISPOSE = 19,
  kWM_WILL_CLOSE = 20,
  kWM_EDIT_KEY = 33,
  kWM_CONTEXT_ITEM = 62,
  kWM_CONTEXT_SETUP = 63,
};
constexpr u8 kRETURN = 13, kENTER = 3;

void _STRING(StringPtr text, i16 list, i16 index) { GET_IND_STRING(text, list, index); }

// A null window is accepted, so a page that is not built can be passed.
void _SET_TITLE(QVWIND* w, u16 element, ConstStringPtr text) {
  if (w && UI()->elementSetTitle) UI()->elementSetTitle(w, element, text);
}

// Sets an element's text from entry `index` of string list `list`.
void _SET_LABEL(QVWIND* w, u16 element, i16 list, i16 index) {
  Str255 t;
  _STRING(t, list, index);
  _SET_TITLE(w, element, t);
}

void _SET_VALUE(QVWIND* w, u16 element, i32 value) {
  if (w && UI()->elementSetValue) UI()->elementSetValue(w, element, value);
}

void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (w && UI()->elementSetState) UI()->elementSetState(w, element, on ? 1 : 0);
}

// Copies a length-prefixed text, cut to `longest`. The target needs longest + 1 bytes. Bytes
// behind the copied text stay as they were, which is why the store methods clear a record's field
// first.
void _PSTR(StringPtr to, ConstStringPtr from, u8 longest) {
  const u8 n = std::min(from[0], longest);
  std::memcpy(to + 1, from + 1, n);
  to[0] = n;
}

// `text` must have room for 256 bytes. What does not fit is cut: with 250 characters in place and
// 10 to add, 5 are copied and the length ends at 255.
void _APPEND(StringPtr text, ConstStringPtr more) {
  const u8 n = u8(std::min<int>(more[0], 255 - text[0]));
  std::memcpy(text + 1 + text[0], more + 1, n);
  text[0] = u8(text[0] + n);
}

// A number typed into a field: digits only, at most `maximum`.
bool _NUMBER(ConstStringPtr text, u32 maximum, u32* out) {
  // Ten digits reach 9999999999, more than 32 bits hold, so the sum is kept in 64 bits and
  // compared with `maximum` before it is narrowed.
  if (text[0] == 0 || text[0] > 10) return false;
  u64 v = 0;
  for (u8 i = 1; i <= text[0]; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + u64(text[i] - '0');
  }
  // On failure *out is not written, so callers must test the result before they use the value.
  if (v > maximum) return false;
  *out = u32(v);
  return true;
}

// The fields the user types into, in tab order.
void _FOCUS_CHAIN(QVWIND* w, std::initializer_list<u16> elements) {
  if (!w || !UI()->focusChainAdd) return;
  for (u16 e : elements) UI()->focusChainAdd(w, e);
}

// The pages' fields are text fields of the controls on their layouts' user items (made when the
// page is built), their text set and read back (at most `longest` characters).
void _FIELD(QVWIND* w, u16 element, ConstStringPtr text, u16 longest, bool init) {
  if (init && w && UI()->textFieldInit) UI()->textFieldInit(w, element, nullptr, longest);
  Str255 t;
  _PSTR(t, text, u8(std::min<u16>(longest, 255)));
  _SET_TITLE(w, element, t);
}

// `init` defaults to true for the server pages, which fill their numbers once, when they are
// built. The address page passes its own flag, because it is refilled.
void _SHOW_NUMBER(QVWIND* w, u16 element, u32 value, u16 longest, bool init = true) {
  Str255 t;
  NUM_TO_STRING(i64(value), t);
  _FIELD(w, element, t, longest, init);
}

// ---- the TCP/IP page ----

void _TCP_LINE(CLS_GUI_PANE* p) {
  if (!p->tcpPage) return;
  Str255 line;
  CLS_GUI_RESOLVED_LINE(&p->edited, line);
  _SET_TITLE(p->tcpPage, kCLS_TCP_RESOLVED, line);
}

// Shows the edited address on the TCP/IP page. It does nothing while the page is not built, so
// _SHOW_KIND may call it at any time.
void _TCP_FILL(CLS_GUI_PANE* p, bool init = false) {
  QVWIND* w = p->tcpPage;
  if (!w) return;
  const CLS_ADR& a = p->edited;
  _FIELD(w, kCLS_TCP_HOST, a.host, 63, init);
  _SHOW_NUMBER(w, kCLS_TCP_PORT, u16(a.port), 5, init);
  for (u16 i = 0; i < 3; ++i) {
    Str255 dotted;
    dotted[0] = 0;
    // A further address of 0 means none and shows as an empty field instead of as zeros with dots.
    if (a.moreIp[i]) CLS_IP2IPS(a.moreIp[i], dotted);
    _FIELD(w, u16(kCLS_TCP_MORE1 + i), dotted, 15, init);
  }
  // This switch is a single byte of the address record, reached by its offset. The hit in
  // _CLS_GUI_ADDRESS_PANE_TCP_HOOK flips the same byte.
  _SET_VALUE(w, kCLS_TCP_SWITCH, reinterpret_cast<const u8*>(&a)[kCLS_ADR_TCP_SWITCH] ? 1 : 0);
  _SET_LABEL(w, 8, kCLS_GUI_LABELS, 3);
  _SET_LABEL(w, 9, kCLS_GUI_LABELS, 4);
  // Elements 10 to 12 get the texts 17 to 19.
  for (u16 i = 0; i < 3; ++i) _SET_LABEL(w, u16(10 + i), kCLS_GUI_TEXTS, i16(17 + i));
  _TCP_LINE(p);
}

// Host and port as typed; another host than before is looked up again when it is used.
void _TCP_STORE(CLS_GUI_PANE* p) {
  QVWIND* w = p->tcpPage;
  if (!w) return;
  CLS_ADR& a = p->edited;
  Str255 host, portText;
  _GET_TEXT(w, kCLS_TCP_HOST, host, 63);
  _GET_TEXT(w, kCLS_TCP_PORT, portText, 5);
  u16 port = u16(a.port);
  _PORT(portText, &port);
  // A new host clears the old lookup's results. A new port alone does not: the number found for
  // the host still holds, and the port is stored below in either case.
  if (host[0] != a.host[0] || std::memcmp(host + 1, a.host + 1, host[0]) != 0) {
    std::memset(a.host, 0, sizeof a.host);
    std::memcpy(a.host, host, host[0] + 1u);
    a.resolved = 0;
    a.ip = 0;
    a.resolvedName[0] = 0;
    a.ipText[0] = 0;
  }
  a.port = i16(port);
}

// A committed host is looked up at once; a lookup that fails leaves the line as it was.
void _TCP_COMMIT_HOST(CLS_GUI_PANE* p) {
  _TCP_STORE(p);
  if (p->edited.host[0]) {
    // The lookup writes into a copy, which replaces the address when the call succeeds and marks
    // it resolved. After a failure the edited address is as _TCP_STORE left it.
    CLS_ADR copy = p->edited;
    if (CLS_DNR_RESOLVE_ADRES(&copy, 0) && copy.resolved) {
      p->edited = copy;
      _TCP_LINE(p);
    }
  }
}

// Every further address field: dotted IPv4 text, or cleared and stored as 0.
void _TCP_COMMIT_MORE(CLS_GUI_PANE* p) {
  QVWIND* w = p->tcpPage;
  if (!w) return;
  for (u16 i = 0; i < 3; ++i) {
    const u16 element = u16(kCLS_TCP_MORE1 + i);
    Str255 text;
    _GET_TEXT(w, element, text, 15);
    const u32 ip = CLS_IS_REAL_IP(text) ? CLS_IPS2IP(text) : 0;
    p->edited.moreIp[i] = ip;
    p->edited.moreIpText[i][0] = 0;
    if (ip) {
      // The stored text is made from the number, not copied from the field, so the two agree.
      CLS_IP2IPS(ip, p->edited.moreIpText[i]);
    } else if (text[0]) {
      static const u8 kEMPTY[1] = {0};
      // Text that is not an address is also removed from the screen, so the field shows what was
      // stored.
      _SET_TITLE(w, element, kEMPTY);
    }
  }
}

// ---- the serial page ----

void _SER_FILL(CLS_GUI_PANE* p, bool init = false) {
  QVWIND* w = p->serialPage;
  if (!w) return;
  _FIELD(w, kCLS_SER_NAME, p->edited.serialName, 32, init);
  _FIELD(w, kCLS_SER_NAME2, p->edited.serialName2, 32, init);
  _SET_LABEL(w, kCLS_SER_CHOOSE, kCLS_GUI_LABELS, 9);
  _SET_LABEL(w, 4, kCLS_GUI_LABELS, 8);
  _SET_LABEL(w, 5, kCLS_GUI_LABELS, 10);
}

// Both names are read each time. If the page was never built, the names that came with the address
// stay.
void _SER_STORE(CLS_GUI_PANE* p) {
  QVWIND* w = p->serialPage;
  if (!w) return;
  Str255 t;
  _GET_TEXT(w, kCLS_SER_NAME, t, 32);
  std::memset(p->edited.serialName, 0, sizeof p->edited.serialName);
  _PSTR(p->edited.serialName, t, 32);
  _GET_TEXT(w, kCLS_SER_NAME2, t, 32);
  std::memset(p->edited.serialName2, 0, sizeof p->edited.serialName2);
  _PSTR(p->edited.serialName2, t, 32);
}

// ---- the main page ----

void _SHOW_KIND(CLS_GUI_PANE* p) {
  if (p->kindSet && UI()->paneSelect) UI()->paneSelect(p->kindSet, p->kindItem);
  // a page already shown is not built again: its fields follow the address
  if (p->kindItem == 2) _TCP_FILL(p);
  if (p->kindItem == 3) _SER_FILL(p);
}

// Builds the main page: the kind pop-up, the address book, the nested set of kind pages and the
// context menu. kindItem has to be set before the pop-up and _SHOW_KIND use it.
void _MAIN_INIT(QVWIND* w, CLS_GUI_PANE* p) {
  p->mainPage = w;
  CLS_ADR& a = p->edited;
  if (a.kind == kCLS_ADR_APPLETALK) a.kind = kCLS_ADR_TCPIP;
  p->kindItem = _ITEM_OF(a.kind);
  Str255 kinds[4];
  for (i16 i = 0; i < 3; ++i) _STRING(kinds[i], kCLS_GUI_TEXTS, i16(22 + i));
  QV_PSTR_FROM_C(kinds[3], "AppleTalk");
  const u8* items[4] = {kinds[0], kinds[1], kinds[2], kinds[3]};
  static const u8 kENABLED[] = {1, 1, 1, 0};
  if (UI()->popupSetItems) UI()->popupSetItems(w, kCLS_PANE_KIND, kCLS_GUI_KIND_MENU, items, kENABLED, 4, p->kindItem);
  // A book from an earlier build of the page is released before the file is read again.
  MEM_DISPOSE_PTR(&p->book);
  p->book = CLS_FAV_READ();
  if (UI()->paneNew) p->kindSet = UI()->paneNew(w, kCLS_PANE_AREA, 0);
  if (p->kindSet && UI()->paneAdd) {
    // The pages are numbered 1 to 3 like the pop-up items, so _SHOW_KIND can hand kindItem
    // straight to paneSelect. Each hook gets the same pane record as its userData.
    UI()->paneAdd(p->kindSet, kinds[0], 1, kCLS_GUI_PANE_LOOP, _CLS_GUI_ADDRESS_PANE_LOOP_HOOK, p);
    UI()->paneAdd(p->kindSet, kinds[1], 2, kCLS_GUI_PANE_TCP, _CLS_GUI_ADDRESS_PANE_TCP_HOOK, p);
    UI()->paneAdd(p->kindSet, kinds[2], 3, kCLS_GUI_PANE_SERIAL, _CLS_GUI_ADDRESS_PANE_SER_HOOK, p);
  }
  _SHOW_KIND(p);
  if (UI()->contextMenuRegister) UI()->contextMenuRegister(w, 0, kCLS_GUI_CONTEXT_MENU);
}

u32 _BOOK_COUNT(const CLS_GUI_PANE* p) { return p->book ? MEM_DB_OBJCOUNT(p->book, sizeof(CLS_ADR)) : 0; }

// The context menu as it opens: add the edited address, then the address book's entries.
void _CONTEXT_SETUP(CLS_GUI_PANE* p, void* menu) {
  if (!menu || !UI()->menuSetItems) return;
  // At most 500 entries are listed. Later ones stay in the book.
  const u32 count = std::min<u32>(_BOOK_COUNT(p), 500);
  // Sized once, for the first item and each entry. `items` points into these buffers, so the
  // vector must not grow afterwards.
  std::vector<std::array<u8, 256>> texts(count + 1);
  std::vector<const u8*> items;
  _STRING(texts[0].data(), kCLS_GUI_TEXTS, 21);
  items.push_back(texts[0].data());
  if (count) {
    items.push_back(reinterpret_cast<const u8*>("\x01-"));
    for (u32 i = 0; i < count; ++i) {
      CLS_ADR_TO_STRING(&p->book[i], texts[i + 1].data());
      items.push_back(texts[i + 1].data());
    }
  }
  UI()->menuSetItems(menu, items.data(), u16(items.size()));
}

// Carries out the chosen item: add the address, remove an entry, or load one. The book changes in
// memory here and is written to its file by CLS_GUI_ADDRESS_PANE_REMOVE.
void _CONTEXT_ITEM(CLS_GUI_PANE* p, u16 item) {
  if (item == 1) {
    // What is typed but not yet stored goes into the address first, so the new entry matches the
    // screen.
    CLS_GUI_ADDRESS_PANE_GET(p, &p->edited);
    // The add gets the address of the pointer, so p->book is read again afterwards. The new record
    // is the last one, at count - 1.
    if (MEM_DB_ADD_AT_END(&p->book, sizeof(CLS_ADR), kMEM_CLEAR)) p->book[_BOOK_COUNT(p) - 1] = p->edited;
    return;
  }
  // Item 3 is entry 0. The test for items below 3 comes first, because item - 3 would otherwise
  // wrap to a huge unsigned number.
  if (item < 3 || u32(item - 3) >= _BOOK_COUNT(p)) return;
  const u32 entry = u32(item - 3);
  if (_Mac_GetModKeys() & kOSMOD_COMMAND) {
    // the command key removes the entry, once the operator confirms it
    Str255 question;
    _STRING(question, kCLS_GUI_TEXTS, 20);
    if (UI()->askQuestion && UI()->askQuestion(question)) {
      MEM_DB_DELETE_BY_INDEX(&p->book, sizeof(CLS_ADR), entry);
      // An empty book is held as null, the same form CLS_FAV_READ gives for an empty file.
      if (_BOOK_COUNT(p) == 0) MEM_DISPOSE_PTR(&p->book);
    }
    return;
  }
  // The entry replaces the whole edited address, including what was typed. It then passes the same
  // clamping and AppleTalk step as an address that came from the caller.
  p->edited = p->book[entry];
  CLS_ADR_CLAMP(&p->edited);
  if (p->edited.kind == kCLS_ADR_APPLETALK) p->edited.kind = kCLS_ADR_TCPIP;
  p->kindItem = _ITEM_OF(p->edited.kind);
  if (p->mainPage) _SET_VALUE(p->mainPage, kCLS_PANE_KIND, p->kindItem);
  _SHOW_KIND(p);
}

// The pages of the pane and of the server's settings keep their copies in their records; a map
// finds the record a settings panel made for its caller's data.
template <typename T>
std::unordered_map<const void*, T*>& _PANELS() {
  static std::unordered_map<const void*, T*> panels;
  return panels;
}

}  // namespace

// Builds the name, " = ", the dotted address, ":" and the port. `text` must be a full Str255, as
// _APPEND may fill it up to 255 characters. A null address or one without a resolved name gives an
// empty text.
void CLS_GUI_RESOLVED_LINE(const CLS_ADR* a, StringPtr text) {
  text[0] = 0;
  if (!a || !a->resolvedName[0]) return;
  _PSTR(text, a->resolvedName, 65);
  _APPEND(text, reinterpret_cast<const u8*>("\x03 = "));
  Str255 part;
  CLS_IP2IPS(a->ip, part);
  _APPEND(text, part);
  _APPEND(text, reinterpret_cast<const u8*>("\x01:"));
  NUM_TO_STRING(i64(u16(a->port)), part);
  _APPEND(text, part);
}

// Hook of the main page. The kind pages also call it for their context menu messages, with their
// own window in w, so those two cases work from the pane record and do not use w.
u32 _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                    void* userData) {
  auto* p = static_cast<CLS_GUI_PANE*>(userData);
  if (p) switch (message) {
      case kWM_INIT:
        _MAIN_INIT(w, p);
        return 0;
      case kWM_VALUE:
        if (b == kCLS_PANE_KIND && x >= 1 && x <= 3) {
          // Must come before kindItem changes: it stores the page that kindItem names, which is
          // still the one the user is leaving. After the change the typed text would be missed.
          CLS_GUI_ADDRESS_PANE_GET(p, &p->edited);
          p->kindItem = u16(x);
          p->edited.kind = _KIND_OF(p->kindItem);
          _SHOW_KIND(p);
          return 1;
        }
        break;
      case kWM_CONTEXT_SETUP:
        _CONTEXT_SETUP(p, reinterpret_cast<void*>(x));
        return 0;
      case kWM_CONTEXT_ITEM:
        _CONTEXT_ITEM(p, a);
        return 1;
      case kWM_DISPOSE:
        // Cleared when the page itself goes; a dispose message for another window must not drop
        // the pointer.
        if (p->mainPage == w) p->mainPage = nullptr;
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Hook of the TCP/IP page. Leaving the host field or pressing a return key looks the host up; the
// other ways of storing the page do no lookup.
u32 _CLS_GUI_ADDRESS_PANE_TCP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                   void* userData) {
  auto* p = static_cast<CLS_GUI_PANE*>(userData);
  if (p) switch (message) {
      case kWM_INIT:
        p->tcpPage = w;
        _TCP_FILL(p, true);
        _FOCUS_CHAIN(w, {kCLS_TCP_HOST, kCLS_TCP_PORT, kCLS_TCP_MORE1, kCLS_TCP_MORE1 + 1, kCLS_TCP_MORE1 + 2});
        return 0;
      case kWM_FOCUS_LOST:
        if (b == kCLS_TCP_HOST) _TCP_COMMIT_HOST(p);
        if (b == kCLS_TCP_PORT) {
          _TCP_STORE(p);
          // The line shows the port too, so it is drawn again after the port is stored.
          _TCP_LINE(p);
        }
        // The three further address fields have consecutive element numbers.
        if (b >= kCLS_TCP_MORE1 && b < kCLS_TCP_MORE1 + 3) _TCP_COMMIT_MORE(p);
        break;
      case kWM_EDIT_KEY:
        // Either key commits the fields as leaving them would. The key then still goes to the
        // standard handler.
        if (a == kRETURN || a == kENTER) {
          _TCP_COMMIT_HOST(p);
          _TCP_COMMIT_MORE(p);
        }
        break;
      case kWM_HIT:
        if (b == kCLS_TCP_SWITCH) {
          u8& on = reinterpret_cast<u8*>(&p->edited)[kCLS_ADR_TCP_SWITCH];
          on = on ? 0 : 1;
          _SET_VALUE(w, kCLS_TCP_SWITCH, on);
          return 1;
        }
        break;
      case kWM_CONTEXT_SETUP:
      case kWM_CONTEXT_ITEM:
        // The menu belongs to the pane as a whole, so a click on a kind page opens the same menu
        // as one on the main page.
        return _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(w, message, a, b, element, x, userData);
      case kWM_WILL_CLOSE:
        // The last chance to read the fields before the page closes. The test makes sure that w is
        // the page the record knows.
        if (p->tcpPage == w) {
          _TCP_STORE(p);
          _TCP_COMMIT_MORE(p);
        }
        break;
      case kWM_DISPOSE:
        if (p->tcpPage == w) p->tcpPage = nullptr;
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// The loop page: its one text.
u32 _CLS_GUI_ADDRESS_PANE_LOOP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                    void* userData) {
  if (userData) switch (message) {
      case kWM_INIT:
        _SET_LABEL(w, kCLS_LOOP_TEXT, kCLS_GUI_TEXTS, 16);
        return 0;
      case kWM_CONTEXT_SETUP:
      case kWM_CONTEXT_ITEM:
        return _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(w, message, a, b, element, x, userData);
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Hook of the serial page. Leaving a field, choosing a connection and closing the page each store
// both names first.
u32 _CLS_GUI_ADDRESS_PANE_SER_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                   void* userData) {
  auto* p = static_cast<CLS_GUI_PANE*>(userData);
  if (p) switch (message) {
      case kWM_INIT:
        p->serialPage = w;
        _SER_FILL(p, true);
        _FOCUS_CHAIN(w, {kCLS_SER_NAME, kCLS_SER_NAME2});
        return 0;
      case kWM_FOCUS_LOST:
        _SER_STORE(p);
        break;
      case kWM_HIT:
        if (b == kCLS_SER_CHOOSE) {
          // the chosen serial connection's port name goes into the first field
          _SER_STORE(p);
          // The name just stored picks the connection shown first. A name that is not found gives
          // a negative index, and 0 is used instead.
          const i32 index = C_INDEX_FROM_NAME(p->edited.serialName);
          const u16 chosen = C_ASK_CONTYPE(index < 0 ? 0 : u16(index));
          Str255 name;
          C_NAME_FROM_INDEX(chosen, name);
          // An empty name leaves the field as the user had it.
          if (name[0]) {
            std::memset(p->edited.serialName, 0, sizeof p->edited.serialName);
            _PSTR(p->edited.serialName, name, 32);
            _SER_FILL(p);
          }
          return 1;
        }
        break;
      case kWM_CONTEXT_SETUP:
      case kWM_CONTEXT_ITEM:
        return _CLS_GUI_ADDRESS_PANE_MAIN_HOOK(w, message, a, b, element, x, userData);
      case kWM_WILL_CLOSE:
        if (p->serialPage == w) _SER_STORE(p);
        break;
      case kWM_DISPOSE:
        if (p->serialPage == w) p->serialPage = nullptr;
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Makes the pane and returns its record, which the caller must hand to
// CLS_GUI_ADDRESS_PANE_REMOVE. The address is copied; changes come back through
// CLS_GUI_ADDRESS_PANE_GET. A null address starts from the defaults of CLS_ADR_INIT.
CLS_GUI_PANE* CLS_GUI_ADDRESS_PANE_ADD(QVWIND* window, u16 element, const CLS_ADR* address) {
  if (!window || !UI()->paneSetNew) return nullptr;
  // The cleared block matters: null page pointers mean "not built", a null book means empty, and a
  // kindItem of 0 means the main page has not set it.
  auto* p = static_cast<CLS_GUI_PANE*>(MEM_NEW_PTR(sizeof(CLS_GUI_PANE), kMEM_CLEAR));
  if (!p) return nullptr;
  if (address) {
    p->edited = *address;
    CLS_ADR_CLAMP(&p->edited);
  } else {
    CLS_ADR_INIT(&p->edited);
  }
  p->window = window;
  // The record is passed to the hook here, so the address has to be in place before this call.
  p->mainSet = UI()->paneSetNew(window, element, 1, kCLS_GUI_PANE_MAIN, _CLS_GUI_ADDRESS_PANE_MAIN_HOOK, p);
  if (!p->mainSet) {
    // The main page's hook may already have read the address book, so the book is released along
    // with the record.
    MEM_DISPOSE_PTR(&p->book);
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  return p;
}

// Gives the address as it stands on the screen. `out` may be the pane's own edited address, as
// _CONTEXT_ITEM and the main hook pass it, to bring that copy up to date.
void CLS_GUI_ADDRESS_PANE_GET(CLS_GUI_PANE* p, CLS_ADR* out) {
  if (!p || !out) return;
  // what is typed in the page shown counts, without looking it up
  if (p->kindItem == 2 && p->tcpPage) {
    _TCP_STORE(p);
    _TCP_COMMIT_MORE(p);
  }
  if (p->kindItem == 3 && p->serialPage) _SER_STORE(p);
  // While kindItem is 0 the item is derived from the address itself, so a kind the table knows
  // comes back unchanged.
  p->edited.kind = _KIND_OF(p->kindItem ? p->kindItem : _ITEM_OF(p->edited.kind));
  *out = p->edited;
}

// Takes the pane down from the inside out. The page hooks may still store their fields while the
// pages close, so the record is released last.
void CLS_GUI_ADDRESS_PANE_REMOVE(CLS_GUI_PANE** pane) {
  if (!pane || !*pane) return;
  CLS_GUI_PANE* p = *pane;
  // The menu is registered on the main page, so this has to happen before the pages go and
  // mainPage is cleared.
  if (p->mainPage && UI()->contextMenuUnregister) UI()->contextMenuUnregister(p->mainPage, 0);
  if (UI()->paneSetKill) {
    // The kind pages sit on the main page and are removed before it.
    if (p->kindSet) UI()->paneSetKill(p->kindSet);
    p->kindSet = nullptr;
    if (p->mainSet) UI()->paneSetKill(p->mainSet);
  }
  // The book is saved whenever the pane is removed, even if the user did not accept the address
  // itself.
  CLS_FAV_WRITE(p->book);
  MEM_DISPOSE_PTR(&p->book);
  MEM_DISPOSE_PTR(pane);
}

// ===================== the settings panels =====================

u32 CLS_CLIENT_PREFS(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* adr = static_cast<CLS_ADR*>(userData);
  if (!adr) return 0;
  auto& panels = _PANELS<CLS_GUI_PANE>();
  switch (message) {
    case kPP_MSG_SETUP:
      // A second setup for the same data keeps the pane that is there, along with what was typed
      // in it.
      if (!panels.count(adr))
        if (CLS_GUI_PANE* p = CLS_GUI_ADDRESS_PANE_ADD(w, 1, adr)) panels[adr] = p;
      return 1;
    case kPP_MSG_ACCEPT:
      // No pane for this data, for instance because it could not be made, leaves the address
      // unchanged.
      if (auto it = panels.find(adr); it != panels.end()) CLS_GUI_ADDRESS_PANE_GET(it->second, adr);
      return 1;
    case kPP_MSG_TEARDOWN:
      if (auto it = panels.find(adr); it != panels.end()) {
        // The pointer is taken out before erase makes the iterator invalid.
        CLS_GUI_PANE* p = it->second;
        panels.erase(it);
        CLS_GUI_ADDRESS_PANE_REMOVE(&p);
      }
      return 1;
    default:
      (void)a, (void)b, (void)element, (void)x;
      return 0;
  }
}

// ---- the message server's pages ----

namespace {

// The server preference record: the pages and the copy of the settings they edit.
struct ServerPrefs {
  CLS_SERVER_SETTINGS* target;  // the caller's settings
  // The pages change this copy; CLS_SERVER_PREFS writes it back on accept.
  CLS_SERVER_SETTINGS edited;
  void* pages;
  QVWIND* tcpPage;
  QVWIND* optionsPage;
  QVWIND* serialPage;
  void* list;                   // the serial connections' list
  QVCOLUMNLIST owner;           // its columns and cells
  // The column titles owner.titles points to.
  Str255 titles[5];
  Str255 editing;               // the text of the cell edited in place
  u32 editRow;
  u16 editColumn;               // 0xFFFF: none
  std::vector<u8> selected;     // per row of the serial layer's list: a pipe of the server
  i16 lastRow = -1;             // the serial row clicked last
  // The choice is kept apart from the on switch, so turning a compression off and on again brings
  // back the method chosen before.
  u16 msgChoice, fileChoice;    // 1 run-length, 2 Huffman, 0 none chosen yet
  u8 msgOn, fileOn;
};

// Reads at most 10 characters, the longest text _NUMBER accepts.
bool _FIELD_NUMBER(QVWIND* w, u16 element, u32 maximum, u32* out) {
  Str255 t;
  _GET_TEXT(w, element, t, 10);
  return _NUMBER(t, maximum, out);
}

// TCP/IP page.
void _SRV_TCP_FILL(ServerPrefs* s) {
  QVWIND* w = s->tcpPage;
  const CLS_SERVER_SETTINGS& c = s->edited;
  _SET_VALUE(w, kCLS_SRV_TCP_ON, (c.transports & kCLS_SERVER_TCPIP) ? 1 : 0);
  _SHOW_NUMBER(w, kCLS_SRV_TCP_PORT, u16(c.tcpPort), 5);
  _SHOW_NUMBER(w, kCLS_SRV_TCP_PIPES, u16(c.tcpPipes), 5);
  _SHOW_NUMBER(w, kCLS_SRV_TCP_VALUE, c.tcpPageValue, 5);
  _SET_VALUE(w, kCLS_SRV_TCP_SWITCH, c.tcpPageSwitch ? 1 : 0);
  _SET_LABEL(w, 6, kCLS_GUI_TEXTS, 6);
  _SET_LABEL(w, 7, kCLS_GUI_TEXTS, 5);
  _SET_LABEL(w, 8, kCLS_GUI_TEXTS, 7);
}

// The numbers as typed; one that is no number in range keeps the value it had. The pipe count is
// a signed 16-bit number in the settings, so it stops at 32767.
void _SRV_TCP_STORE(ServerPrefs* s) {
  QVWIND* w = s->tcpPage;
  if (!w) return;
  u32 v = 0;
  // The whole 16-bit range is taken, 0 included. A port above 32767 is stored as a negative
  // number, 65535 as -1, and the u16 cast in _SRV_TCP_FILL turns it back.
  if (_FIELD_NUMBER(w, kCLS_SRV_TCP_PORT, 65535, &v)) s->edited.tcpPort = i16(u16(v));
  if (_FIELD_NUMBER(w, kCLS_SRV_TCP_PIPES, 32767, &v)) s->edited.tcpPipes = i16(v);
  if (_FIELD_NUMBER(w, kCLS_SRV_TCP_VALUE, 65535, &v)) s->edited.tcpPageValue = u16(v);
}

// Options page.
void _SRV_OPT_SHOW(ServerPrefs* s) {
  QVWIND* w = s->optionsPage;
  if (!w) return;
  _SET_VALUE(w, kCLS_SRV_MSG_COMPRESS, s->msgOn);
  _SET_VALUE(w, kCLS_SRV_MSG_RLE, s->msgChoice == 1);
  _SET_VALUE(w, kCLS_SRV_MSG_HUFFMAN, s->msgChoice == 2);
  _ENABLE(w, kCLS_SRV_MSG_RLE, s->msgOn);
  _ENABLE(w, kCLS_SRV_MSG_HUFFMAN, s->msgOn);
  _SET_VALUE(w, kCLS_SRV_FILE_COMPRESS, s->fileOn);
  _SET_VALUE(w, kCLS_SRV_FILE_RLE, s->fileChoice == 1);
  _SET_VALUE(w, kCLS_SRV_FILE_HUFFMAN, s->fileChoice == 2);
  _ENABLE(w, kCLS_SRV_FILE_RLE, s->fileOn);
  _ENABLE(w, kCLS_SRV_FILE_HUFFMAN, s->fileOn);
  _SET_VALUE(w, kCLS_SRV_MSG_SCRAMBLE, s->edited.msgScramble ? 1 : 0);
  _SET_VALUE(w, kCLS_SRV_FILE_SCRAMBLE, s->edited.fileScramble ? 1 : 0);
  _SET_VALUE(w, kCLS_SRV_SAME_MACHINE, s->edited.allowSameMachine ? 1 : 0);
}

// A compression that is on is stored as its choice (1 run-length, 2 Huffman), one that is off as 0.
void _SRV_OPT_STORE(ServerPrefs* s) {
  s->edited.msgCompression = s->msgOn ? s->msgChoice : 0;
  s->edited.fileCompression = s->fileOn ? s->fileChoice : 0;
  if (QVWIND* w = s->optionsPage) {
    u32 v = 0;
    if (_FIELD_NUMBER(w, kCLS_SRV_KEEP_ALIVE, 255, &v)) s->edited.keepAlive = u8(v);
  }
}

// Applies one click to the record, then stores and redraws the whole page, so the buttons that
// depend on each other stay in step.
void _SRV_OPT_HIT(ServerPrefs* s, u16 element) {
  auto toggle = [](u8* on, u16* choice) {
    *on = *on ? 0 : 1;
    // Switching on with no method chosen yet picks run-length, so an active compression is never
    // stored as 0, which means off.
    if (*on && *choice != 1 && *choice != 2) *choice = 1;
  };
  switch (element) {
    case kCLS_SRV_MSG_COMPRESS: toggle(&s->msgOn, &s->msgChoice); break;
    case kCLS_SRV_MSG_RLE: s->msgChoice = 1; break;
    case kCLS_SRV_MSG_HUFFMAN: s->msgChoice = 2; break;
    case kCLS_SRV_FILE_COMPRESS: toggle(&s->fileOn, &s->fileChoice); break;
    case kCLS_SRV_FILE_RLE: s->fileChoice = 1; break;
    case kCLS_SRV_FILE_HUFFMAN: s->fileChoice = 2; break;
    case kCLS_SRV_MSG_SCRAMBLE: s->edited.msgScramble = s->edited.msgScramble ? 0 : 1; break;
    case kCLS_SRV_FILE_SCRAMBLE: s->edited.fileScramble = s->edited.fileScramble ? 0 : 1; break;
    case kCLS_SRV_SAME_MACHINE: s->edited.allowSameMachine = s->edited.allowSameMachine ? 0 : 1; break;
    // An element that is no switch of this page leaves the settings and the screen alone.
    default: return;
  }
  _SRV_OPT_STORE(s);
  _SRV_OPT_SHOW(s);
}

// The serial page is not stored here: its selection goes into the settings at each click, and its
// switch at each hit.
void _SRV_STORE_ALL(ServerPrefs* s) {
  _SRV_TCP_STORE(s);
  _SRV_OPT_STORE(s);
}

}  // namespace

namespace {

constexpr i16 kSERIAL_TEXTS = 3000;  // the serial layer's strings: the table's headers and dial modes
constexpr i16 kYES_NO = 2004;        // 10 "Yes", 11 "No"
// The table's columns: the port's name, its modem (on or off), the modem's two texts, its dialling.
enum : u16 { kCOL_PORT = 0, kCOL_MODEM = 1, kCOL_INIT = 2, kCOL_PREFIX = 3, kCOL_DIAL = 4, kCOLUMNS = 5 };

u32 _SERIAL_ROWS() {
  const C_SYS* sys = C_GETSYSPTR();
  return sys ? sys->count : 0;
}

// Walks the linked list to the given row; null past the end. A row is a position and can differ
// from the connection's index, which is what the settings store.
C_CON* _SERIAL_ROW(u32 row) {
  const C_SYS* sys = C_GETSYSPTR();
  u32 n = 0;
  for (C_CON* c = sys ? sys->list : nullptr; c; c = c->next, ++n)
    if (n == row) return c;
  return nullptr;
}

// The selected rows become the server's serial pipes, at most as many as the settings hold.
void _SRV_SER_STORE(ServerPrefs* s) {
  const u32 rows = _SERIAL_ROWS();
  // C_SELECTED_INDEXES is told there are `rows` flags, so the vector is brought to that size
  // first; new rows start unselected.
  s->selected.resize(rows, 0);
  s->edited.serialPipes = i16(C_SELECTED_INDEXES(s->selected.data(), rows, s->edited.serialPorts, kC_MAX_SERVER_PORTS));
}

// The reverse of _SRV_SER_STORE. Connections are matched by index, so the selection survives rows
// that moved. A stored index that no connection has selects nothing.
void _SRV_SER_SELECTION_FROM_SETTINGS(ServerPrefs* s) {
  const u32 rows = _SERIAL_ROWS();
  s->selected.assign(rows, 0);
  // The stored count bounds the loop over serialPorts. A negative count reads none, and one that
  // is too large stops at the array's size.
  const u16 pipes = u16(std::clamp<i32>(s->edited.serialPipes, 0, kC_MAX_SERVER_PORTS));
  for (u32 r = 0; r < rows; ++r) {
    const C_CON* c = _SERIAL_ROW(r);
    for (u16 i = 0; c && i < pipes; ++i)
      if (s->edited.serialPorts[i] == c->index) s->selected[r] = 1;
  }
}

// The list shows as many rows as there are connections, the server's pipes selected.
void _SRV_SER_ROWS(ServerPrefs* s) {
  const QVUISERVICES* ui = UI();
  if (!s->list) return;
  const u32 rows = _SERIAL_ROWS();
  // The count is set before the rows are marked, so that each marked row exists.
  if (ui->columnListSetCount) ui->columnListSetCount(s->list, rows);
  for (u32 r = 0; r < rows && ui->columnListSetRowSelected; ++r)
    ui->columnListSetRowSelected(s->list, r, r < s->selected.size() ? s->selected[r] : 0);
}

// What the list shows selected after a click.
void _SRV_SER_SELECTION_FROM_LIST(ServerPrefs* s) {
  const u32 rows = _SERIAL_ROWS();
  s->selected.assign(rows, 0);
  for (u32 r = 0; r < rows && UI()->columnListRowSelected; ++r) s->selected[r] = UI()->columnListRowSelected(s->list, r);
}

// Gives the list the text of one cell. It reads the connection each time, so a change shows as
// soon as the cell is drawn again. A row without a connection is empty.
void _SRV_SER_CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  (void)user;
  text[0] = 0;
  const C_CON* c = _SERIAL_ROW(row);
  if (!c) return;
  switch (column) {
    case kCOL_PORT: _PSTR(text, c->portName, 32); break;
    case kCOL_MODEM: _STRING(text, kYES_NO, c->modem ? 10 : 11); break;
    case kCOL_INIT: _PSTR(text, c->modemInit, 63); break;
    case kCOL_PREFIX: _PSTR(text, c->dialPrefix, 15); break;
    case kCOL_DIAL: _STRING(text, kSERIAL_TEXTS, c->dialMode == 1 ? 26 : 25); break;
    default: break;
  }
  // The modem's two texts are disabled while the port's modem is off.
  if (disabled) *disabled = column >= kCOL_INIT && column <= kCOL_PREFIX && !c->modem;
}

// Starts an edit in the init or the prefix column. The text sits in the record because the edit
// goes on after this method returns; row and column are noted for _SRV_SER_EDIT_ENDED.
void _SRV_SER_EDIT_CELL(ServerPrefs* s, u32 row, u16 column) {
  C_CON* c = _SERIAL_ROW(row);
  if (!c || !UI()->columnListEdit) return;
  const u8 longest = column == kCOL_INIT ? 63 : 15;
  _PSTR(s->editing, column == kCOL_INIT ? c->modemInit : c->dialPrefix, longest);
  s->editRow = row;
  s->editColumn = column;
  UI()->columnListEdit(s->list, row, column, s->editing, longest);
}

// The end of an in-place edit: the text goes into the connection the edit began on.
void _SRV_SER_EDIT_ENDED(ServerPrefs* s, u16 column, u32 row) {
  // An end message for any cell other than the noted one is ignored. Clearing the column below
  // makes a second message for the same edit do nothing.
  if (column != s->editColumn || row != s->editRow) return;
  s->editColumn = 0xFFFF;
  C_CON* c = _SERIAL_ROW(row);
  if (!c) return;
  u8* into = column == kCOL_INIT ? c->modemInit : column == kCOL_PREFIX ? c->dialPrefix : nullptr;
  if (!into) return;
  const u8 longest = column == kCOL_INIT ? 63 : 15;
  // Covers the length byte and the longest text: 64 bytes for the init text, 16 for the prefix.
  std::memset(into, 0, longest + 1u);
  _PSTR(into, s->editing, longest);
  _SRV_SER_ROWS(s);
}

// A click in the list: the row view selects as it does (plain, command and shift clicks), a click
// in the modem or dialling column toggles it, a double click edits the modem's texts in place or,
// elsewhere, the connection; the selection is stored every time.
void _SRV_SER_CLICK(ServerPrefs* s) {
  const QVUISERVICES* ui = UI();
  if (!s->list || !ui->columnListClick) return;
  i16 column = -1;
  const i32 click = ui->columnListClick(s->list, &column);
  const u32 row = ui->columnListClickedRow ? ui->columnListClickedRow(s->list) : kQV_COLUMN_LIST_NO_ROW;
  const bool onRow = click == kQV_COLUMN_LIST_CHANGED || click == kQV_COLUMN_LIST_SAME || click == kQV_COLUMN_LIST_DOUBLE;
  if (onRow && row != kQV_COLUMN_LIST_NO_ROW) {
    // The row is kept as a signed 16-bit number for C_PREF_DEL_PORT. One above 32767 does not fit
    // and counts as none.
    s->lastRow = row <= 0x7FFF ? i16(row) : -1;
    C_CON* c = _SERIAL_ROW(row);
    if (c && click == kQV_COLUMN_LIST_DOUBLE) {
      if (column == kCOL_INIT || column == kCOL_PREFIX) {
        _SRV_SER_EDIT_CELL(s, row, u16(column));
      } else if (C_PREF_EDIT_PORT(C_GETSYSPTR(), i16(row))) {
        _SRV_SER_ROWS(s);
      }
    } else if (c && column == kCOL_MODEM) {
      // This changes the connection itself and not the edited settings, so it takes effect without
      // waiting for accept. The dialling toggle below and the in-place edits work the same way.
      c->modem = c->modem ? 0 : 1;
      _SRV_SER_ROWS(s);
    } else if (c && column == kCOL_DIAL) {
      // Swaps 1 and 2; any other value becomes 1.
      c->dialMode = c->dialMode == 1 ? 2 : 1;
      _SRV_SER_ROWS(s);
    }
  }
  _SRV_SER_SELECTION_FROM_LIST(s);
  _SRV_SER_STORE(s);
}

void _SRV_SER_INIT(QVWIND* w, ServerPrefs* s) {
  const QVUISERVICES* ui = UI();
  s->serialPage = w;
  // Set to "none" by hand, because the cleared record holds 0, which is a real column.
  s->editColumn = 0xFFFF;
  _SET_VALUE(w, kCLS_SRV_SER_ON, (s->edited.transports & kCLS_SERVER_SERIAL) ? 1 : 0);
  // The selection is worked out before the list exists, so that _SRV_SER_ROWS can mark the rows
  // below.
  _SRV_SER_SELECTION_FROM_SETTINGS(s);
  if (!ui->columnListNew) return;
  constexpr i16 kHEADERS[kCOLUMNS] = {23, 28, 21, 22, 29};
  constexpr u16 kWIDTHS[kCOLUMNS] = {104, 50, 150, 76, 60};
  s->owner.columns = kCOLUMNS;
  for (u16 c = 0; c < kCOLUMNS; ++c) {
    _STRING(s->titles[c], kSERIAL_TEXTS, kHEADERS[c]);
    s->owner.titles[c] = s->titles[c];
    s->owner.widths[c] = kWIDTHS[c];
  }
  s->owner.cell = _SRV_SER_CELL;
  s->owner.user = s;
  // The list gets the address of s->owner, whose titles and user pointer lead back into the
  // record.
  s->list = ui->columnListNew(w, kCLS_SRV_SER_TABLE, kCLS_SRV_SER_BAR, &s->owner);
  if (!s->list) return;
  if (ui->columnListMultiple) ui->columnListMultiple(s->list);
  _SRV_SER_ROWS(s);
}

}  // namespace

// Hook of the serial page. The end of an in-place edit arrives as a message of its own, with the
// column in a and the row in x.
u32 _CLS_SERVER_PREFS_SER_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                               void* userData) {
  auto* s = static_cast<ServerPrefs*>(userData);
  if (s && message == kQV_COLUMN_LIST_EDITED && b == kCLS_SRV_SER_TABLE) _SRV_SER_EDIT_ENDED(s, a, u32(x));
  if (s) switch (message) {
      case kWM_INIT:
        _SRV_SER_INIT(w, s);
        return 0;
      case kWM_HIT:
        if (b == kCLS_SRV_SER_ON) {
          // Flips this transport's bit and leaves the other transports as they are.
          s->edited.transports ^= kCLS_SERVER_SERIAL;
          _SET_VALUE(w, b, (s->edited.transports & kCLS_SERVER_SERIAL) ? 1 : 0);
          return 1;
        }
        if (b == kCLS_SRV_SER_TABLE) {
          _SRV_SER_CLICK(s);
          return 1;
        }
        if (b == kCLS_SRV_SER_ADD || b == kCLS_SRV_SER_DELETE) {
          C_SYS* sys = C_GETSYSPTR();
          // Delete works on the row clicked last, which is -1 until a row has been clicked.
          const bool changed = b == kCLS_SRV_SER_ADD ? C_PREF_ADD_PORT(sys) : C_PREF_DEL_PORT(sys, s->lastRow);
          if (changed) {
            // the rows moved: what is selected follows the stored indexes
            _SRV_SER_SELECTION_FROM_SETTINGS(s);
            // Stored again from the rows that exist now, so a deleted connection drops out of the
            // server's pipes.
            _SRV_SER_STORE(s);
            _SRV_SER_ROWS(s);
          }
          return 1;
        }
        break;
      case kWM_WILL_CLOSE:
        // the list goes with its page
        if (s->serialPage == w) s->list = nullptr;
        break;
      case kWM_DISPOSE:
        if (s->serialPage == w) {
          s->serialPage = nullptr;
          s->list = nullptr;
        }
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Hook of the TCP/IP page. The two switches change the settings at once; the typed numbers follow
// when a field is left, when the page closes, or on accept.
u32 _CLS_SERVER_PREFS_TCP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                               void* userData) {
  auto* s = static_cast<ServerPrefs*>(userData);
  if (s) switch (message) {
      case kWM_INIT:
        s->tcpPage = w;
        _SRV_TCP_FILL(s);
        _FOCUS_CHAIN(w, {kCLS_SRV_TCP_PORT, kCLS_SRV_TCP_PIPES, kCLS_SRV_TCP_VALUE});
        return 0;
      case kWM_HIT:
        if (b == kCLS_SRV_TCP_ON) {
          s->edited.transports ^= kCLS_SERVER_TCPIP;
          _SET_VALUE(w, b, (s->edited.transports & kCLS_SERVER_TCPIP) ? 1 : 0);
          return 1;
        }
        if (b == kCLS_SRV_TCP_SWITCH) {
          s->edited.tcpPageSwitch = s->edited.tcpPageSwitch ? 0 : 1;
          _SET_VALUE(w, b, s->edited.tcpPageSwitch);
          return 1;
        }
        break;
      case kWM_FOCUS_LOST:
      case kWM_WILL_CLOSE:
        if (s->tcpPage == w) _SRV_TCP_STORE(s);
        break;
      case kWM_DISPOSE:
        if (s->tcpPage == w) s->tcpPage = nullptr;
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Hook of the options page. The keep-alive text is set here once, and _SRV_OPT_SHOW leaves it
// alone, so a click on a switch does not overwrite what is being typed.
u32 _CLS_SERVER_PREFS_OPTIONS_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                   void* userData) {
  auto* s = static_cast<ServerPrefs*>(userData);
  if (s) switch (message) {
      case kWM_INIT:
        s->optionsPage = w;
        _SHOW_NUMBER(w, kCLS_SRV_KEEP_ALIVE, s->edited.keepAlive, 3);
        _SET_LABEL(w, 11, kCLS_GUI_TEXTS, 13);
        _SRV_OPT_SHOW(s);
        _FOCUS_CHAIN(w, {kCLS_SRV_KEEP_ALIVE});
        return 0;
      case kWM_HIT:
        // The switches' element numbers form one range from the first to the last; _SRV_OPT_HIT
        // sorts them out.
        if (b >= kCLS_SRV_MSG_COMPRESS && b <= kCLS_SRV_SAME_MACHINE) {
          _SRV_OPT_HIT(s, b);
          return 1;
        }
        break;
      case kWM_FOCUS_LOST:
      case kWM_WILL_CLOSE:
        if (s->optionsPage == w) _SRV_OPT_STORE(s);
        break;
      case kWM_DISPOSE:
        if (s->optionsPage == w) s->optionsPage = nullptr;
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Settings panel for the message server. It works like CLS_CLIENT_PREFS, with a ServerPrefs record
// in place of the address pane, and the caller's settings are written at accept.
u32 CLS_SERVER_PREFS(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* target = static_cast<CLS_SERVER_SETTINGS*>(userData);
  if (!target) return 0;
  auto& panels = _PANELS<ServerPrefs>();
  switch (message) {
    case kPP_MSG_SETUP: {
      if (panels.count(target)) return 1;
      // The braces clear the record, so the page pointers and the list start as null. When memory
      // runs out, setup returns 0.
      auto* s = new (std::nothrow) ServerPrefs{};
      if (!s) return 0;
      s->target = target;
      s->edited = *target;
      s->msgOn = s->edited.msgCompression ? 1 : 0;
      // A stored value above 2 counts as on with run-length: 5 gives msgOn 1 and msgChoice 1, and
      // accept then stores 1. A stored 0 gives off with no choice made.
      s->msgChoice = s->edited.msgCompression <= 2 ? s->edited.msgCompression : 1;
      s->fileOn = s->edited.fileCompression ? 1 : 0;
      s->fileChoice = s->edited.fileCompression <= 2 ? s->edited.fileCompression : 1;
      panels[target] = s;
      if (UI()->paneNew) s->pages = UI()->paneNew(w, 1, 1);
      if (s->pages && UI()->paneAdd) {
        Str255 title;
        _STRING(title, kCLS_GUI_TEXTS, 9);
        UI()->paneAdd(s->pages, title, 1, kCLS_SERVER_PAGE_TCP, _CLS_SERVER_PREFS_TCP_HOOK, s);
        _STRING(title, kCLS_GUI_TEXTS, 10);
        UI()->paneAdd(s->pages, title, 2, kCLS_SERVER_PAGE_SERIAL, _CLS_SERVER_PREFS_SER_HOOK, s);
        _STRING(title, kCLS_GUI_TEXTS, 12);
        UI()->paneAdd(s->pages, title, 4, kCLS_SERVER_PAGE_OPTIONS, _CLS_SERVER_PREFS_OPTIONS_HOOK, s);
        // The first page is selected once the pages have been added.
        if (UI()->paneSelect) UI()->paneSelect(s->pages, 1);
      }
      return 1;
    }
    case kPP_MSG_ACCEPT:
      if (auto it = panels.find(target); it != panels.end()) {
        // A number still being typed has not been stored by a lost focus yet, so the fields are
        // read before the copy goes to the caller.
        _SRV_STORE_ALL(it->second);
        *target = it->second->edited;
      }
      return 1;
    case kPP_MSG_TEARDOWN:
      if (auto it = panels.find(target); it != panels.end()) {
        ServerPrefs* s = it->second;
        panels.erase(it);
        // The pages go before the record, because their hooks still use it while they close.
        if (s->pages && UI()->paneSetKill) UI()->paneSetKill(s->pages);
        delete s;
      }
      return 1;
    default:
      (void)a, (void)b, (void)element, (void)x;
      return 0;
  }
}
