// The address pane and the message server's settings pages on the window layer itself, from the
// program's resource file, with the controls' fields and a resolver of the test's own: text is
// typed and fields left through the event loop, the context menu's choices and the question
// before an address book entry goes are answered as a user would.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "net/c.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_fav.h"
#include "net/cls_gui.h"
#include "net/cls_server.h"
#include "platform/os_dns.h"
#include "platform/os_input.h"
#include "platform/os_serial.h"
#include "platform/os_menu.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_dlg.h"
#include "framework/qv_apbe.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "ui/layout_check.h"
#include "ui/menu_fixture.h"
#include "ui/qv_pane.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string Text(QVWIND* w, u16 element) {
  Str255 t{};
  QV_UI()->elementGetText(w, element, t, 255);
  return S(t);
}

// Names the test's resolver knows; any other name is not found.
int Forward(void*, const char* name, OS_DNS_HOST* out) {
  if (std::strcmp(name, "studio.example") == 0) {
    std::strcpy(out->canonical, "studio.example");
    out->addresses[0] = 0x0A010203;
    out->count = 1;
    return kOS_DNS_OK;
  }
  return kOS_DNS_BAD_NAME;
}
int Reverse(void*, u32, char*, std::size_t) { return kOS_DNS_BAD_NAME; }
int Exchangers(void*, const char*, OS_DNS_MX*, int, int* count) {
  *count = 0;
  return kOS_DNS_NO_DATA;
}

class AddressPaneTest : public ControlsFixture {
 protected:
  OS_DNS_RESOLVER dns{};
  QVWIND* window = nullptr;
  CLS_GUI_PANE* pane = nullptr;
  MenuShell shell;  // the modifier word the command key is read from

  void SetUp() override {
    ControlsFixture::SetUp();
    ASSERT_TRUE(CLS_INIT());
    dns.nameToAddress = Forward;
    dns.addressToName = Reverse;
    dns.mailExchange = Exchangers;
    OS_DNS_SET_TEST_RESOLVER(&dns);
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  void TearDown() override {
    CLS_GUI_ADDRESS_PANE_REMOVE(&pane);
    if (window) QV_WIND_KILL(window);
    QV_DLG_ON_MODAL(0, nullptr);
    OS_DNS_SET_TEST_RESOLVER(nullptr);
    ControlsFixture::TearDown();
  }
  // A window holding the pane over the client panel's one item.
  void Open(const CLS_ADR& a) {
    window = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ControlHook, nullptr, 0, nullptr, 0);
    ASSERT_NE(window, nullptr);
    QV_WIND_APPEND_DITL_EXTENDED(window, nullptr, 0, kCLS_GUI_PANE_PANEL, 1);
    QV_VIEW_SET_SIZE(window->view, 620, 280, 0);
    QV_VIEW_SET_POS_EXTENDED(window->view, 40, 60, 1);
    QV_WIND_SHOW(window);
    pane = CLS_GUI_ADDRESS_PANE_ADD(window, 1, &a);
    ASSERT_NE(pane, nullptr);
    Drain();
  }
  static QVPOINT Centre(QVWIND* w, u16 element) {
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    return QVPOINT{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
  }
  // The text typed into the field (as a paste puts it there), then the field left: the window
  // layer tells the page its field lost the focus.
  void Type(QVWIND* page, u16 element, const std::string& text, u16 = 0) {
    Str255 t;
    QV_PSTR_FROM_C(t, text.c_str());
    QV_UI()->elementSetTitle(page, element, t);
    _QV_WIND_CALL(page, kQVWIND_MSG_FOCUS_LOST, 0, element, QV_ELEMENT_FIND_BY_INDEX(page->elements, element), 0);
    Drain();
  }
  // The user's choice of a kind in the pop-up, as the pop-up reports it.
  void ChooseKind(u16 item) {
    QV_ELEMENT_SETVAL(pane->mainPage, kCLS_PANE_KIND, item);
    _QV_WIND_CALL(pane->mainPage, kQVWIND_MSG_VALUE, 1, kCLS_PANE_KIND,
                  QV_ELEMENT_FIND_BY_INDEX(pane->mainPage->elements, kCLS_PANE_KIND), item);
    Drain();
  }
  static CLS_ADR Tcp(const char* host, u16 port) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, host, 63);
    a.port = i16(port);
    return a;
  }
  CLS_ADR Edited() {
    CLS_ADR a{};
    CLS_GUI_ADDRESS_PANE_GET(pane, &a);
    return a;
  }
  // The context menu's items as the user sees them when it opens, and the choice of one.
  std::vector<std::string> ContextItems(i16 choose, u32 modifiers = 0) {
    static std::vector<std::string> seen;
    seen.clear();
    OS_MENU_SET_SELECTOR(
        [](const OS_MENU* m, OS_POINT, std::int16_t, void* refcon) -> std::uint32_t {
          for (const OS_MENU_ITEM& it : m->items) seen.push_back(it.text);
          const i16 item = *static_cast<i16*>(refcon);
          return item > 0 ? (u32(u16(m->id)) << 16) | u16(item) : 0;
        },
        &choose);
    MenuShell::Modifiers(modifiers);
    QV_CTXM_DO(pane->mainPage, 0);
    MenuShell::Modifiers(0);
    OS_MENU_SET_SELECTOR(nullptr, nullptr);
    Drain();
    return seen;
  }
};

TEST_F(AddressPaneTest, AnAppleTalkAddressOpensOnTheTcpPageAsKindTwo) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_APPLETALK;
  Open(a);
  EXPECT_EQ(QV_ELEMENT_GETVAL(pane->mainPage, kCLS_PANE_KIND), 2u);
  ASSERT_NE(pane->tcpPage, nullptr) << "the TCP/IP page is shown";
  EXPECT_EQ(pane->serialPage, nullptr);
  EXPECT_EQ(Edited().kind, kCLS_ADR_TCPIP);
  QVMENU* kinds = QV_ELEMENT_FIND_BY_INDEX(pane->mainPage->elements, kCLS_PANE_KIND)->menu;
  ASSERT_NE(kinds, nullptr);
  EXPECT_FALSE(QV_MENU_GET_ITEM_ENABLE(kinds, 4)) << "AppleTalk is shown, never chosen";
}

TEST_F(AddressPaneTest, ChoosingAKindShowsItsPageAndSetsTheKind) {
  Open(Tcp("10.0.0.1", 8026));
  const struct {
    u16 item;
    i16 kind;
    bool tcp, serial;
  } kCases[] = {{3, kCLS_ADR_SERIAL, false, true}, {1, kCLS_ADR_LOOP, false, false}, {2, kCLS_ADR_TCPIP, true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.item);
    ChooseKind(c.item);
    EXPECT_EQ(Edited().kind, c.kind);
    EXPECT_EQ(pane->tcpPage != nullptr, c.tcp);
    EXPECT_EQ(pane->serialPage != nullptr, c.serial);
  }
  EXPECT_EQ(S(Edited().host), "10.0.0.1") << "the TCP/IP fields come back as they were";
}

TEST_F(AddressPaneTest, ACommittedHostIsResolvedAtOnceAndAFailedLookupLeavesTheLine) {
  const struct {
    const char* host;
    const char* line;
  } kCases[] = {
      {"localhost", "localhost = 127.0.0.1:8026"},
      {"studio.example", "studio.example = 10.1.2.3:8026"},
      {"nowhere.example", "studio.example = 10.1.2.3:8026"},  // the line of the last lookup stays
  };
  Open(Tcp("", 8026));
  EXPECT_EQ(S(QV_ELEMENT_FIND_BY_INDEX(pane->tcpPage->elements, kCLS_TCP_RESOLVED)->title), "")
      << "no resolved name, no line";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    Type(pane->tcpPage, kCLS_TCP_HOST, c.host, kCLS_TCP_PORT);
    EXPECT_EQ(S(QV_ELEMENT_FIND_BY_INDEX(pane->tcpPage->elements, kCLS_TCP_RESOLVED)->title), c.line);
    EXPECT_EQ(S(Edited().host), c.host);
  }
  // the port commits the line too
  Type(pane->tcpPage, kCLS_TCP_PORT, "9000", kCLS_TCP_HOST);
  EXPECT_EQ(u16(Edited().port), 9000);
}

TEST_F(AddressPaneTest, AFurtherAddressThatIsNotDottedIsClearedAndStoredAsZero) {
  CLS_ADR a = Tcp("10.0.0.1", 8026);
  a.moreIp[1] = 0x0A000002;
  Open(a);
  const struct {
    u16 element;
    const char* typed;
    const char* shown;
    u32 stored;
  } kCases[] = {
      {kCLS_TCP_MORE1, "1.2.x", "", 0},
      {kCLS_TCP_MORE1 + 2, "192.168.0.7", "192.168.0.7", 0xC0A80007},
      {kCLS_TCP_MORE1 + 1, "300.1.1.1", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    Type(pane->tcpPage, c.element, c.typed, kCLS_TCP_HOST);
    EXPECT_EQ(Text(pane->tcpPage, c.element), c.shown);
    EXPECT_EQ(Edited().moreIp[c.element - kCLS_TCP_MORE1], c.stored);
  }
}

TEST_F(AddressPaneTest, TheContextMenuAddsToTheBookAndACommandClickRemovesAnEntryOnceConfirmed) {
  Open(Tcp("10.0.0.1", 8026));
  // the first item adds the edited address; the book follows a separator
  std::vector<std::string> items = ContextItems(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], "Add to Address Book");
  Type(pane->tcpPage, kCLS_TCP_HOST, "10.0.0.2", kCLS_TCP_PORT);
  ContextItems(1);
  items = ContextItems(0);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1], "-");
  EXPECT_EQ(items[2], "10.0.0.1:8026 (TCP/IP)");
  EXPECT_EQ(items[3], "10.0.0.2:8026 (TCP/IP)");
  // a plain choice copies the entry into the edited address
  ContextItems(3);
  EXPECT_EQ(S(Edited().host), "10.0.0.1");
  Type(pane->tcpPage, kCLS_TCP_HOST, "10.0.0.9", kCLS_TCP_PORT);
  // with the command key: asked first; "no" keeps the entry, "yes" removes it
  int asked = 0;
  static u16 answer;
  answer = 3;
  QV_DLG_ON_MODAL(2004, [](QVWIND* w, u32, void* refcon) -> u8 {
    ++*static_cast<int*>(refcon);
    QV_WIND_HIT_ELEMENT(w, i16(answer));
    return 1;
  }, &asked);
  ContextItems(4, kOSMOD_COMMAND);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ContextItems(0).size(), 4u) << "answered no";
  answer = 1;
  ContextItems(4, kOSMOD_COMMAND);
  EXPECT_EQ(asked, 2);
  items = ContextItems(0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2], "10.0.0.1:8026 (TCP/IP)");
  EXPECT_EQ(S(Edited().host), "10.0.0.9") << "the edited address stays";
  // the book is written when the pane goes, even though the edited address is thrown away
  CLS_GUI_ADDRESS_PANE_REMOVE(&pane);
  CLS_ADR* book = CLS_FAV_READ();
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(MEM_DB_OBJCOUNT(book, sizeof(CLS_ADR)), 1u);
  EXPECT_EQ(S(book[0].host), "10.0.0.1");
  MEM_DISPOSE_PTR(&book);
}

// The page's fields take clicks and keys as a user gives them: a click focuses a field, what is
// typed goes into it, and a click into another field commits it.
TEST_F(AddressPaneTest, AClickIntoAFieldFocusesItAndWhatIsTypedIsCommittedWhenAnotherIsClicked) {
  Open(Tcp("10.0.0.1", 8026));
  QVWIND* page = pane->tcpPage;
  ASSERT_NE(page, nullptr);
  auto typeKeys = [](const std::string& text) {
    for (char c : text) OS_INPUT_KEY(u8(c), 0, 0);
    Drain();
  };
  const struct {
    const char* typed;
    u32 stored;
    const char* shown;
  } kCases[] = {{"1.2.x", 0, ""}, {"10.0.0.9", 0x0A000009, "10.0.0.9"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    Press(page, Centre(page, kCLS_TCP_MORE1));
    u16 focused = 0;
    EXPECT_EQ(QV_WIND_GETFOCUS(&focused), page);
    EXPECT_EQ(focused, kCLS_TCP_MORE1) << "the click focuses the field";
    Str255 none{};
    QV_UI()->elementSetTitle(page, kCLS_TCP_MORE1, none);
    typeKeys(c.typed);
    EXPECT_EQ(Text(page, kCLS_TCP_MORE1), c.typed);
    Press(page, Centre(page, kCLS_TCP_HOST));
    EXPECT_EQ(QV_WIND_GETFOCUS(&focused), page);
    EXPECT_EQ(focused, kCLS_TCP_HOST);
    EXPECT_EQ(Text(page, kCLS_TCP_MORE1), c.shown) << "left by a click: committed";
    EXPECT_EQ(pane->edited.moreIp[0], c.stored);
  }
}

TEST_F(AddressPaneTest, TheSerialPageEditsBothNames) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(a.serialName, "ttyS0", 32);
  Open(a);
  ASSERT_NE(pane->serialPage, nullptr);
  EXPECT_EQ(Text(pane->serialPage, kCLS_SER_NAME), "ttyS0");
  Type(pane->serialPage, kCLS_SER_NAME, "ttyUSB1", kCLS_SER_NAME2);
  Type(pane->serialPage, kCLS_SER_NAME2, "deck", kCLS_SER_NAME);
  const CLS_ADR e = Edited();
  EXPECT_EQ(e.kind, kCLS_ADR_SERIAL);
  EXPECT_EQ(S(e.serialName), "ttyUSB1");
  EXPECT_EQ(S(e.serialName2), "deck");
}

}  // namespace

namespace {

// The network settings panel in the settings dialog, as the server adds it.
class ServerPagesTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  // Runs the dialog: `act` gets the pane set of the panel and the dialog; then OK or Cancel.
  struct Run {
    std::function<void(QVPANE*, QVWIND*)> act;
    u16 button = kPP_OK;
    bool opened = false;
  };
  static bool Dialog(CLS_SERVER_SETTINGS* settings, Run* run) {
    PPDIALOG* d = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09Settings:"));
    PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x07Network"), 4560, 0, CLS_SERVER_PREFS, settings, FOURCC("CLSS"));
    QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* w, u32, void* refcon) -> u8 {
      auto* r = static_cast<Run*>(refcon);
      r->opened = true;
      QVPANE* pane = nullptr;
      for (QVPANE* p = w->paneSets; p; p = p->next) pane = p;
      if (pane && r->act) r->act(pane, w);
      QV_WIND_HIT_ELEMENT(w, i16(r->button));
      return 1;
    }, run);
    const bool ok = PP_HANDLE_PANEL(d);
    PP_KILL(d);
    return ok;
  }
  static QVWIND* Page(QVPANE* pane, u32 id) {
    QV_PANE_SELECT(pane, id, 1);
    return QV_PANE_GET_SELECTED_WIND(pane);
  }
};

TEST_F(ServerPagesTest, CompressionOnSelectsRunLengthAndTheChoiceIsStoredOnOk) {
  const struct {
    std::vector<u16> clicks;
    u16 wantMessage, wantFile, wantMsgScramble, wantFileScramble;
  } kCases[] = {
      {{kCLS_SRV_MSG_COMPRESS}, 1, 0, 0, 0},
      {{kCLS_SRV_MSG_COMPRESS, kCLS_SRV_MSG_HUFFMAN}, 2, 0, 0, 0},
      {{kCLS_SRV_MSG_COMPRESS, kCLS_SRV_MSG_HUFFMAN, kCLS_SRV_MSG_COMPRESS}, 0, 0, 0, 0},
      {{kCLS_SRV_FILE_COMPRESS, kCLS_SRV_FILE_SCRAMBLE}, 0, 1, 0, 1},
      {{kCLS_SRV_MSG_SCRAMBLE, kCLS_SRV_FILE_COMPRESS, kCLS_SRV_FILE_HUFFMAN}, 0, 2, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.clicks.size());
    CLS_SERVER_SETTINGS s{};
    s.transports = kCLS_SERVER_TCPIP;
    s.tcpPort = 8026;
    s.keepAlive = 60;
    Run run;
    static std::vector<u16> clicks;
    static bool radiosOffFirst, runLengthShown;
    clicks = c.clicks;
    run.act = [](QVPANE* pane, QVWIND*) {
      QVWIND* page = Page(pane, 4);
      ASSERT_NE(page, nullptr);
      radiosOffFirst = !QV_ELEMENT_GETSTATE(page, kCLS_SRV_MSG_RLE);
      for (u16 e : clicks) QV_WIND_HIT_ELEMENT(page, i16(e));
      runLengthShown = clicks.size() != 1 || clicks[0] != kCLS_SRV_MSG_COMPRESS ||
                       (QV_ELEMENT_GETVAL(page, kCLS_SRV_MSG_RLE) == 1 && QV_ELEMENT_GETSTATE(page, kCLS_SRV_MSG_RLE));
    };
    ASSERT_TRUE(Dialog(&s, &run));
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(radiosOffFirst) << "the choice is disabled while compression is off";
    EXPECT_TRUE(runLengthShown) << "switching compression on selects run-length";
    EXPECT_EQ(s.msgCompression, c.wantMessage);
    EXPECT_EQ(s.fileCompression, c.wantFile);
    EXPECT_EQ(s.msgScramble, c.wantMsgScramble);
    EXPECT_EQ(s.fileScramble, c.wantFileScramble);
    EXPECT_EQ(s.tcpPort, 8026);
  }
}

TEST_F(ServerPagesTest, CancelChangesNothingAndTheTcpPageStoresItsNumbers) {
  CLS_SERVER_SETTINGS s{};
  s.transports = kCLS_SERVER_TCPIP;
  s.tcpPort = 8026;
  s.tcpPipes = 25;
  const CLS_SERVER_SETTINGS before = s;
  Run cancel;
  cancel.button = kPP_CANCEL;
  cancel.act = [](QVPANE* pane, QVWIND*) { QV_WIND_HIT_ELEMENT(Page(pane, 4), kCLS_SRV_MSG_COMPRESS); };
  EXPECT_FALSE(Dialog(&s, &cancel));
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  Run edit;
  edit.act = [](QVPANE* pane, QVWIND*) {
    QVWIND* page = Page(pane, 1);
    const struct {
      u16 element;
      const char* text;
    } kTyped[] = {{kCLS_SRV_TCP_PORT, "9100"}, {kCLS_SRV_TCP_PIPES, "40000"}, {kCLS_SRV_TCP_VALUE, "7"}};
    for (const auto& t : kTyped) {
      Str255 text;
      QV_PSTR_FROM_C(text, t.text);
      QV_UI()->elementSetTitle(page, t.element, text);
    }
    QV_WIND_HIT_ELEMENT(page, kCLS_SRV_TCP_SWITCH);
    QV_WIND_HIT_ELEMENT(page, kCLS_SRV_TCP_ON);
  };
  ASSERT_TRUE(Dialog(&s, &edit));
  EXPECT_EQ(u16(s.tcpPort), 9100);
  EXPECT_EQ(s.tcpPipes, 25) << "more pipes than the signed count holds keep the old number";
  EXPECT_EQ(s.tcpPageValue, 7);
  EXPECT_EQ(s.tcpPageSwitch, 1);
  EXPECT_EQ(s.transports & kCLS_SERVER_TCPIP, 0u);
}

}  // namespace

namespace {

// The serial page over the serial layer's connections (three pseudo-terminal ports, more added
// when a case asks): clicks on the list through the event loop, one a dialog turn, then OK.
class SerialPageTest : public ServerPagesTest {
 protected:
  int far[3] = {-1, -1, -1};
  void SetUp() override {
    ServerPagesTest::SetUp();
    OS_SERIAL_SET_DEV_ROOT("");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT(("ttyS" + std::to_string(i)).c_str(), &far[i]));
    ASSERT_TRUE(C_INIT());
  }
  void TearDown() override {
    _C_KILL(nullptr);
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
    ServerPagesTest::TearDown();
  }
  enum Mods : u32 { kPLAIN = 0, kCOMMAND = kOSMOD_COMMAND, kSHIFT = kOSMOD_SHIFT };
  struct Click {
    u32 row;
    u16 column;
    u32 modifiers;
  };
  static NROWVIEW* List(QVWIND* page) {
    QVELEMENT* e = page ? QV_ELEMENT_FIND_BY_INDEX(page->elements, kCLS_SRV_SER_TABLE) : nullptr;
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  // A press on a cell of the list (scrolled to the row first when it is not in view).
  static void ClickCell(QVWIND* page, const Click& c) {
    NROWVIEW* rv = List(page);
    if (!rv) return;
    if (c.row < rv->firstRow || c.row >= rv->firstRow + rv->shownRows) {
      rv->firstRow = c.row + 1 > rv->shownRows ? c.row + 1 - rv->shownRows : 0;
      _N_RV_SETUP_VSCROLL(rv);
      N_RV_REDRAW(rv);
    }
    const QVRECT r = N_RV_GETITEMRECT(rv, 0, 0, c.column, c.row);
    const QVPOINT at{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
    OS_INPUT_RESET();
    const OS_MOUSE_SAMPLE up{Global(page, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(page, at), c.modifiers);
    gMACOS->modifierWord = c.modifiers;  // the keys held while the press is handled
  }
  // The dialog on the serial page: one click a turn (two turns apart, so that none makes a double
  // click with the one before), `seen` told what the list shows selected at opening, then OK.
  static bool Clicks(CLS_SERVER_SETTINGS* s, const std::vector<Click>& clicks, std::vector<u32>* seen = nullptr) {
    struct Turns {
      std::vector<Click> clicks;
      std::vector<u32>* seen;
      QVWIND* page = nullptr;
    } turns{clicks, seen};
    QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* w, u32 turn, void* refcon) -> u8 {
      auto* t = static_cast<Turns*>(refcon);
      if (turn == 0) {
        QVPANE* pane = nullptr;
        for (QVPANE* p = w->paneSets; p; p = p->next) pane = p;
        t->page = pane ? Page(pane, 2) : nullptr;
        NROWVIEW* rv = List(t->page);
        for (u32 r = 0; rv && t->seen && r < rv->rowCount; ++r)
          if (N_RV_GET_SELECTED(rv, r)) t->seen->push_back(r);
        return rv ? 0 : 1;
      }
      const u32 step = turn - 1;
      gMACOS->modifierWord = 0;
      if (step % 8 == 0 && step / 8 < t->clicks.size()) {
        ClickCell(t->page, t->clicks[step / 8]);
        return 0;
      }
      if (step / 8 < t->clicks.size()) return 0;
      QV_WIND_HIT_ELEMENT(w, kPP_OK);
      return 1;
    }, &turns);
    PPDIALOG* d = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09Settings:"));
    PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x07Network"), 4560, 0, CLS_SERVER_PREFS, s, FOURCC("CLSS"));
    const bool ok = PP_HANDLE_PANEL(d);
    PP_KILL(d);
    return ok;
  }
  // What the settings record holds at bytes 110 to 295: the count, then that many indexes.
  static std::vector<u16> StoredPipes(const CLS_SERVER_SETTINGS& s) {
    const u8* bytes = reinterpret_cast<const u8*>(&s);
    i16 count = 0;
    std::memcpy(&count, bytes + 110, 2);
    std::vector<u16> out;
    for (i16 i = 0; i < count && i < 92; ++i) {
      u16 index = 0;
      std::memcpy(&index, bytes + 112 + 2 * i, 2);
      out.push_back(index);
    }
    return out;
  }
  static std::vector<u16> IndexesOf(std::initializer_list<u32> rows) {
    std::vector<u16> out;
    for (u32 r : rows) out.push_back(static_cast<C_CON*>(MEM_LLD_GET_Nth(C_SYSTEM->list, r))->index);
    return out;
  }
};

TEST_F(SerialPageTest, RowClicksSelectAsAListDoesAndTheSelectedIndexesAreStoredAtBytes110To295) {
  const struct {
    const char* what;
    std::vector<Click> clicks;
    std::initializer_list<u32> rows;  // the rows stored as the server's pipes
  } kCases[] = {
      {"a plain click selects its row alone", {{0, 0, kPLAIN}, {1, 0, kPLAIN}}, {1}},
      {"a command-click adds a row", {{0, 0, kPLAIN}, {2, 0, kCOMMAND}}, {0, 2}},
      {"a command-click takes a selected row away", {{0, 0, kPLAIN}, {2, 0, kCOMMAND}, {0, 0, kCOMMAND}}, {2}},
      {"a shift-click selects the run from the last click", {{2, 0, kPLAIN}, {0, 0, kSHIFT}}, {0, 1, 2}},
      {"the given pipe stays until the first click", {}, {2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CLS_SERVER_SETTINGS s{};
    s.transports = kCLS_SERVER_TCPIP;
    s.tcpPort = 8026;
    s.serialPipes = 1;
    s.serialPorts[0] = IndexesOf({2})[0];
    std::vector<u32> seen;
    ASSERT_TRUE(Clicks(&s, c.clicks, &seen));
    EXPECT_EQ(seen, std::vector<u32>{2}) << "the settings' pipe is selected when the page opens";
    EXPECT_EQ(StoredPipes(s), IndexesOf(c.rows));
    EXPECT_EQ(s.tcpPort, 8026) << "the serial page leaves the other settings alone";
  }
}

TEST_F(SerialPageTest, ClicksInTheModemAndDiallingColumnsToggleThemAndAHundredRowsStoreNinetyTwo) {
  C_CON* row1 = static_cast<C_CON*>(MEM_LLD_GET_Nth(C_SYSTEM->list, 1));
  const u8 modem = row1->modem, dial = row1->dialMode;
  CLS_SERVER_SETTINGS s{};
  ASSERT_TRUE(Clicks(&s, {{1, 1, kPLAIN}, {1, 4, kPLAIN}, {0, 2, kPLAIN}}));
  EXPECT_NE(row1->modem, modem) << "the modem column toggles";
  EXPECT_NE(row1->dialMode, dial) << "the dialling column toggles";
  EXPECT_EQ(StoredPipes(s), IndexesOf({0})) << "a click on another column only selects";
  ASSERT_TRUE(Clicks(&s, {{1, 1, kPLAIN}, {1, 4, kPLAIN}}));
  EXPECT_EQ(row1->modem, modem);
  EXPECT_EQ(row1->dialMode, dial);

  // a hundred connections, all selected: the settings hold the first 92
  while (C_SYSTEM->count < 100) ASSERT_TRUE(C_PREF_ADD_PORT(C_SYSTEM));
  CLS_SERVER_SETTINGS all{};
  all.tcpPageValue = 0xA5A5;  // bytes 296-297, just beyond the pipes' room
  ASSERT_TRUE(Clicks(&all, {{0, 0, kPLAIN}, {99, 0, kSHIFT}}));
  std::vector<u16> first92;
  for (u32 r = 0; r < 92; ++r) first92.push_back(IndexesOf({r})[0]);
  EXPECT_EQ(StoredPipes(all), first92);
  EXPECT_EQ(all.serialPipes, 92);
  EXPECT_EQ(all.tcpPageValue, 0xA5A5) << "nothing is stored beyond the pipes' room";
}

}  // namespace

namespace {

// The pages as a person reads them, in the real text layer's fonts: checked by the layout checker
// and written beside the test's artefacts.
class NetPagesLookTest : public SerialPageTest {
 protected:
  void SetUp() override {
    SerialPageTest::SetUp();
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
  static void Write(QVWIND* w, const std::string& name) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(NetPagesLookTest, TheServerPagesFitTheirText) {
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  CLS_SERVER_SETTINGS s{};
  s.transports = kCLS_SERVER_TCPIP;
  s.tcpPort = 8026;
  s.tcpPipes = 25;
  s.keepAlive = 60;
  s.msgCompression = 1;
  s.serialPipes = 1;  // the second connection a pipe of the server
  s.serialPorts[0] = IndexesOf({1})[0];
  static std::string report;
  report.clear();
  Run run;
  run.button = kPP_CANCEL;
  run.act = [](QVPANE* pane, QVWIND* w) {
    for (u32 id : {1u, 2u, 4u}) {
      QVWIND* page = Page(pane, id);
      Write(w, "page" + std::to_string(id));
      const auto p = LayoutProblems(w, {{page, pane->area}});
      if (!p.empty()) report += "page " + std::to_string(id) + ":\n" + LayoutReport(p);
    }
  };
  Dialog(&s, &run);
  EXPECT_EQ(report, "");
}

}  // namespace

