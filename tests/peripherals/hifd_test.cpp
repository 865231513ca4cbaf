// The HID link manager on a running framework: the keyboard's ids and controls from real key
// events, values from readings and properties, links with modifiers, the settings files and the
// export file (with damaged and foreign files), devices that share a product name, and the router
// socket of a value control.
#include "peripherals/hifd.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/core_fixture.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_types.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"

namespace {

// The control is kept as its id, with 0 for none, so a record stays readable after the device is
// gone.
struct Call {
  f32 value;
  u16 code;
  u32 user;
  u32 control;
};
// The hook is a plain function and reaches the running test through this pointer. TearDown sets it
// back to null, and Hook then drops the call.
std::vector<Call>* gCalls = nullptr;
void Hook(f32 value, HifdControl* control, u16 code, u32 user) {
  if (gCalls) gCalls->push_back({value, code, user, control ? control->id : 0});
}
// Adds 1000 to the user value so that the record tells which hook ran: user 2 appears as 1002.
void OtherHook(f32 value, HifdControl* control, u16 code, u32 user) { Hook(value, control, code, user + 1000); }

std::vector<std::string>* gAlerts = nullptr;
// The reply to a question; 0 refuses and 1 agrees. SetUp puts it back to 0, so a test that wants a
// foreign file imported must set it.
u8 gAnswer = 0;
// When 1, the framework is told that a text field has the focus.
u8 gTyping = 0;

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The counted string lives inside the temporary, so it serves as an argument but must not be kept
// beyond the call's statement.
struct P {
  Str255 s;
  explicit P(const char* t) { QV_PSTR_FROM_C(s, t, 255); }
  operator ConstStringPtr() const { return s; }
};

class HifdTest : public CoreFixture {
 protected:
  std::vector<Call> calls;
  std::vector<std::string> alerts;
  std::vector<std::string> questions;
  QVUISERVICES ui{};
  // Static because the services below are lambdas without captures, the sort that converts to a
  // plain function pointer; they cannot hold this.
  static inline std::vector<std::string>* gQuestions = nullptr;

  void SetUp() override {
    CoreFixture::SetUp();
    Start();
    gCalls = &calls;
    gAlerts = &alerts;
    gQuestions = &questions;
    gAnswer = 0;
    gTyping = 0;
    ui.alert = [](ConstStringPtr t) { gAlerts->push_back(S(t)); };
    ui.askQuestion = [](ConstStringPtr t) -> u8 {
      gQuestions->push_back(S(t));
      return gAnswer;
    };
    ui.textEditFocused = []() -> u8 { return gTyping; };
    // Comes after Start. A test that starts the framework a second time has to install the
    // services again.
    QV_UI_INSTALL(&ui);
  }
  // The manager is reset while the record pointers still lead to live vectors. The picker is reset
  // too, so that an answer left in its queue is not taken by the next test.
  void TearDown() override {
    HIFD_TEST_RESET();
    gCalls = nullptr;
    gAlerts = nullptr;
    gQuestions = nullptr;
    FT_PICKER_TEST_RESET();
    CoreFixture::TearDown();
  }

  // Also the way the tests start the manager, so it comes before anything that uses
  // HIFD_MANAGER(). A repeated call on a running manager gives the same keyboard.
  HifdDevice* Keyboard() {
    EXPECT_EQ(HIFD_INIT(0xFF), 1);
    return HIFD_MANAGER()->keyboard;
  }
  static HifdControl* Named(HifdDevice* d, const char* name) {
    for (HifdControl* c = d->controls; c; c = c->next)
      if (S(c->name) == name) return c;
    return nullptr;
  }
  // Goes through the framework's event dispatch, so the manager's own event handling is under test
  // as well. Kind 1 is a press, 2 an auto-repeat and 3 a release.
  static void Key(u8 ch, u32 kind, u32 modifiers = 0) {
    OSEVENT e{};
    e.eventClass = kOSEV_CLASS_KEYBOARD;
    e.kind = kind;
    e.charCode = ch;
    e.modifiers = modifiers;
    _Mac_DISPATCH_EVENT(e);
  }
  // A linked button at rest gives two calls for this, 1.0 and then 0.0; tests that count calls
  // rely on it.
  static void Press(u8 ch, u32 modifiers = 0) {
    Key(ch, 1, modifiers);
    Key(ch, 3, modifiers);
  }
  // Links an action (group "Deck", the action text, code) to a main control and modifiers.
  u32 Link(const char* action, u16 code, u32 main, std::vector<u32> modifiers = {}, u32 kind = kHIFD_BUTTON,
           u32 user = 7) {
    // The action and its link are separate records joined by the action id. The 1 passed to
    // HIFD_LINK_OF asks for the link to be made when there is none, while 0 elsewhere looks up an
    // existing one.
    EXPECT_EQ(HIFD_ADD_NEEDS(P("Deck"), P(action), code, kind, Hook, user), 1);
    const u32 id = HIFD_ACTION_ID(P("Deck"), P(action), code);
    HifdLink* l = HIFD_LINK_OF(id, 1);
    EXPECT_NE(l, nullptr);
    l->mainId = main;
    // The link has three places for modifiers; further ones in the list are left out.
    for (std::size_t i = 0; i < modifiers.size() && i < 3; ++i) l->modifierId[i] = modifiers[i];
    return id;
  }
  // A USB-like device with one value control of range lo..hi and one button.
  HifdDevice* Pad(const char* name = "Pad", i32 lo = 0, i32 hi = 255) {
    // Zeroed first, so what is not set below, such as the button's minimum, is 0.
    HifdControl t[2]{};
    t[0].kind = kHIFD_VALUE;
    t[0].flags = kHIFD_FLAGS_OTHER;
    QV_PSTR_FROM_C(t[0].name, "X", 31);
    t[0].minimum = lo;
    t[0].maximum = hi;
    // Whole-number division: 0..255 has its centre at 127.
    t[0].centre = (lo + hi) / 2;
    t[0].usagePage = 1;
    t[0].usage = 48;
    t[1].kind = kHIFD_BUTTON;
    t[1].flags = kHIFD_FLAGS_OTHER;
    QV_PSTR_FROM_C(t[1].name, "Button 3", 31);
    t[1].maximum = 1;
    t[1].usagePage = 9;
    t[1].usage = 3;
    return HIFD_ADD_DEVICE(kHIFD_USB, P(name), t, 2, nullptr);
  }
  // The settings files carry this suffix on disk. SettingsFileExists is given the name with the
  // suffix already on it.
  std::string SettingsFile(const char* name) const { return SettingsDir() + "/" + name + ".intel"; }
  std::string File(const char* name) const { return home + "/" + name; }
  // Works for a path whose file is yet to be written, which the export tests need.
  QVFSSPEC Spec(const std::string& path) const {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &s, 0));
    return s;
  }
  // A file that cannot be opened reads as empty, so a missing file shows up as a wrong size.
  static std::vector<u8> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
  }
  // Opening for output empties the file first, so a longer file written earlier under the same
  // name leaves no tail.
  static void Write(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

// A tagged-file writer for hand-made export files.
struct Tagged {
  std::vector<u8> bytes;
  // A chunk is four type characters, size and count as big-endian words, then the data. The stated
  // size and the bytes written are separate arguments so that a test can claim more than it
  // delivers.
  void Chunk(const char* type, u32 size, u32 count, const void* data, std::size_t dataSize) {
    for (int i = 0; i < 4; ++i) bytes.push_back(u8(type[i]));
    for (u32 v : {size, count})
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(u8(v >> s));
    const u8* d = static_cast<const u8*>(data);
    bytes.insert(bytes.end(), d, d + dataSize);
  }
  void Header(u8 marker, u8 version, u32 creator, const char* name, u8 claimedLength = 0) {
    // The header is 72 bytes: marker at 0, version at 1, creator at 4, the name's length at 8 and
    // its text from 9. With 63 characters the text ends exactly at 72.
    u8 h[72]{};
    h[0] = marker;
    h[1] = version;
    // Marker 2 stands for records in big-endian order, so the creator word is swapped as well.
    if (marker == 2) creator = __builtin_bswap32(creator);
    std::memcpy(h + 4, &creator, 4);
    // A claimed length other than 0 replaces the true one, for a header whose length byte is
    // wrong.
    h[8] = claimedLength ? claimedLength : u8(std::strlen(name));
    std::memcpy(h + 9, name, std::min<std::size_t>(std::strlen(name), 63));
    Chunk("hifd", 72, 1, h, 72);
  }
};

TEST_F(HifdTest, KeyboardIdsFollowTheNameAndPositions) {
  HifdDevice* k = Keyboard();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->id, 0x00390000u);
  EXPECT_EQ(S(k->name), "Keyboard");
  struct {
    const char* name;
    u32 offset;
    u32 kind;
    // Character keys use their character, letters in lower case. Function and modifier keys count
    // down from 0xFFFF: F15 is 14 below F1, at 0xFFF1, and Shift follows at 0xFFF0.
    u16 key;
  } const kCases[] = {
      {"Return Key", 1, kHIFD_BUTTON, 13},     {"F1", 15, kHIFD_BUTTON, 0xFFFF},
      {"F15", 29, kHIFD_BUTTON, 0xFFF1},       {"Shift Key", 30, kHIFD_BUTTON, 0xFFF0},
      {"Spacebar", 36, kHIFD_BUTTON, 32},      {"0", 41, kHIFD_BUTTON, '0'},
      {"A", 51, kHIFD_BUTTON, 'a'},            {"Z", 76, kHIFD_BUTTON, 'z'},
      {"'JKL' Shuttle", 0x4D, kHIFD_VALUE, 255}, {"'NM' Jog", 0x4E, kHIFD_VALUE, 254},
  };
  for (const auto& c : kCases) {
    const HifdControl* x = Named(k, c.name);
    ASSERT_NE(x, nullptr) << c.name;
    EXPECT_EQ(x->id, 0x00390000u + c.offset) << c.name;
    EXPECT_EQ(x->kind, c.kind) << c.name;
    EXPECT_EQ(x->keyCode, c.key) << c.name;
  }
  u32 count = 0;
  for (HifdControl* c = k->controls; c; c = c->next) ++count;
  // The same number as the last offset, 0x4E, so the positions run from 1 to 78 without a gap.
  // Inserting a control in the middle would move the ids that stored links name.
  EXPECT_EQ(count, 78u);
  EXPECT_EQ(HIFD_INIT(0xFF), 1) << "a second start answers at once";
  EXPECT_EQ(HIFD_MANAGER()->keyboard, k);
  EXPECT_EQ(FT_EXT2OSType(P("My Links.hifd")), FOURCC("HIFD"));
}

TEST_F(HifdTest, TheExitHookDisposesTheDevicesAndKeepsTheLinks) {
  HifdDevice* k = Keyboard();
  Link("Play", 3, Named(k, "Spacebar")->id);
  Pad("Pad");
  // The second argument asks for a save, which the next idle pass carries out. The links must be
  // in their file before the shutdown, as the restart reads them from there.
  HIFD_MARK(0, 1);
  _HIFD_IDLE();
  _Mac_SHUTDOWN();
  ASSERT_NE(HIFD_MANAGER(), nullptr);
  // From here k leads to a disposed device and is not used again.
  EXPECT_EQ(HIFD_MANAGER()->devices, nullptr);
  EXPECT_EQ(HIFD_MANAGER()->keyboard, nullptr);
  EXPECT_EQ(HIFD_MANAGER()->interval, nullptr);
  EXPECT_EQ(HIFD_MANAGER()->linkCount, 1);
  // A new start of the framework in this process starts the manager afresh, with the links read
  // back from their file.
  Start();
  QV_UI_INSTALL(&ui);
  ASSERT_NE(Keyboard(), nullptr);
  EXPECT_NE(HIFD_MANAGER()->interval, nullptr);
  Press(' ');
  // Neither the link nor the action was set up again: the press and the release find both in place
  // after the restart.
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(HifdTest, ActionIdsAndDuplicatesOneLinkCallsBoth) {
  EXPECT_EQ(HIFD_ACTION_ID(P("A"), P("B"), 5), 0x00F50005u);
  HifdDevice* k = Keyboard();
  ASSERT_EQ(HIFD_ADD_NEEDS(P("A"), P("B"), 5, kHIFD_BUTTON, Hook, 1), 1);
  ASSERT_EQ(HIFD_ADD_NEEDS(P("A"), P("B"), 5, kHIFD_BUTTON, OtherHook, 2), 1);
  // The same group, text and code give the same id, so two owners count as one action with one
  // link.
  EXPECT_EQ(HIFD_ACTION_COUNT(0), 1);
  EXPECT_EQ(HIFD_ACTION_COUNT(1), 1);
  EXPECT_EQ(S(HIFD_ACTION_AT(0, 0)->name), "A - B");
  EXPECT_EQ(HIFD_ACTION_AT(0, 0)->id, 0x00F50005u);
  HIFD_LINK_OF(0x00F50005u, 1)->mainId = Named(k, "Spacebar")->id;
  // One press reaches both owners, in the order in which they were registered.
  Key(' ', 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].user, 1u);
  EXPECT_EQ(calls[1].user, 1002u);
  EXPECT_EQ(calls[0].code, 5);
  EXPECT_EQ(calls[0].control, Named(k, "Spacebar")->id);
  // Removing one owner leaves the other linked; the link itself stays.
  EXPECT_EQ(HIFD_REMOVE_NEEDS(Hook, 1), 1);
  Key(' ', 3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].user, 1002u);
  EXPECT_EQ(HIFD_MANAGER()->linkCount, 1);
  EXPECT_EQ(HIFD_REMOVE_NEEDS(nullptr, 1), 0);
}

TEST_F(HifdTest, ButtonsFireOnPressAndReleaseReversedWithTheProperty) {
  HifdDevice* k = Keyboard();
  const u32 space = Named(k, "Spacebar")->id;
  Link("Play", 3, space);
  Key(' ', 1);
  Key(' ', 2);  // auto-repeat changes nothing
  Key(' ', 3);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].value, 1.0f);
  EXPECT_EQ(calls[1].value, 0.0f);
  calls.clear();
  HIFD_PROPERTY_OF(space, 1)->flags = kHIFD_REVERSE;
  // The property is a stored record and the control calculates from its own copy. The first
  // argument asks for a rematch, and the idle pass then brings the record to the control.
  HIFD_MARK(1, 0);
  _HIFD_IDLE();
  // Reversed, the button reads 1.0 at rest and 0.0 pressed; the value last computed was 0.0
  // (released, before the property), so the first press changes nothing.
  Key(' ', 1);
  Key(' ', 3);
  Key(' ', 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].value, 1.0f);
  EXPECT_EQ(calls[1].value, 0.0f);
  Key(' ', 3);
  // Upper-case letters drive the letter's control.
  const u32 p = Named(k, "P")->id;
  Link("Stop", 4, p);
  calls.clear();
  // The event carries 'P' while the control's key code is 'p'; without folding the case, a letter
  // typed with shift would find no control.
  Key('P', 1, kOSMOD_SHIFT);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 4);
}

struct ValueCase {
  const char* what;
  u32 kind;
  i32 lo, hi, centre;
  u32 flags, deadZone;
  i32 previous, raw;
  f32 expected;
};

TEST_F(HifdTest, ValuesFromReadingsAndProperties) {
  const ValueCase kCases[] = {
      {"button pressed", kHIFD_BUTTON, 0, 1, 0, 0, 0, 0, 1, 1.0f},
      {"button released", kHIFD_BUTTON, 0, 1, 0, 0, 0, 0, 0, 0.0f},
      {"button reversed, pressed", kHIFD_BUTTON, 0, 1, 0, kHIFD_REVERSE, 0, 0, 1, 0.0f},
      {"raw", kHIFD_RAW, 0, 255, 0, 0, 0, 0, -42, -42.0f},
      {"0..255 at 0", kHIFD_VALUE, 0, 255, 127, 0, 0, 0, 0, 0.0f},
      {"0..255 at 255", kHIFD_VALUE, 0, 255, 127, 0, 0, 0, 255, 1.0f},
      {"0..255 past the top", kHIFD_VALUE, 0, 255, 127, 0, 0, 0, 300, 1.0f},
      {"0..255 reversed", kHIFD_VALUE, 0, 255, 127, kHIFD_REVERSE, 0, 0, 255, 0.0f},
      {"centred, inside the dead zone", kHIFD_VALUE, 0, 255, 127, kHIFD_CENTER, 10, 0, 130, 0.0f},
      {"centred, top", kHIFD_VALUE, 0, 255, 127, kHIFD_CENTER, 10, 0, 255, 1.0f},
      {"centred, bottom", kHIFD_VALUE, 0, 255, 127, kHIFD_CENTER, 10, 0, 0, -1.0f},
      {"centred, reversed bottom", kHIFD_VALUE, 0, 255, 127, kHIFD_CENTER | kHIFD_REVERSE, 10, 0, 0, 1.0f},
      {"jog wrapping upwards", kHIFD_VALUE, 0, 255, 127, kHIFD_JOG, 0, 250, 5, 0.11f},
      {"jog wrapping downwards", kHIFD_VALUE, 0, 255, 127, kHIFD_JOG, 0, 5, 250, -0.11f},
      {"jog at rest", kHIFD_VALUE, 0, 255, 127, kHIFD_JOG, 0, 5, 5, 0.0f},
      {"shuttle at -15", kHIFD_VALUE, -15, 15, 0, kHIFD_CENTER | kHIFD_DEFAULTS, 0, 0, -15, -1.0f},
      {"shuttle at 5", kHIFD_VALUE, -15, 15, 0, kHIFD_CENTER | kHIFD_DEFAULTS, 0, 0, 5, 1.0f / 3},
      {"empty range", kHIFD_VALUE, 7, 7, 7, 0, 0, 0, 9, 0.0f},
  };
  // Each case runs on a zeroed control that no manager lists, so the calculation is tested alone.
  // The earlier reading matters to the jog rows: from 250 up to 5 is 11 steps across the wrap,
  // worth 0.01 each. In the centred rows, 130 lies 3 from the centre 127, inside the dead zone of
  // 10. The range 7..7 must give 0 and not divide by its width.
  for (const ValueCase& c : kCases) {
    HifdControl x{};
    x.kind = c.kind;
    x.minimum = c.lo;
    x.maximum = c.hi;
    x.centre = c.centre;
    x.property.flags = c.flags;
    x.property.deadZone = c.deadZone;
    x.previous = c.previous;
    x.raw = c.raw;
    EXPECT_NEAR(_HIFD_CALC_VALUE(&x), c.expected, 1e-6) << c.what;
  }
  // The stored real range takes the place of the control's.
  HifdControl x{};
  x.kind = kHIFD_VALUE;
  x.maximum = 1000;
  x.property.realMin = 100;
  x.property.realMax = 200;
  x.raw = 150;
  // (150 - 100) / (200 - 100) is 0.5; the control's own range 0..1000 would have given 0.15.
  EXPECT_NEAR(_HIFD_CALC_VALUE(&x), 0.5f, 1e-6);
}

TEST_F(HifdTest, AJogControlGivesItsMovesThenComesToRest) {
  Keyboard();
  HifdDevice* pad = Pad();
  HifdControl* x = pad->controls;
  Link("Jog", 9, x->id, {}, kHIFD_VALUE);
  HIFD_PROPERTY_OF(x->id, 1)->flags = kHIFD_JOG;
  HIFD_MARK(1, 0);
  // Brings the jog to a known reading. A jog reports the move from its previous reading, so the
  // first move and the return to rest are passed here and their calls cleared.
  HIFD_CONTROL_SET_RAW(x, 250);
  _HIFD_IDLE();
  _HIFD_IDLE();
  calls.clear();
  const struct {
    i32 raw;
    f32 first, then;
  } kMoves[] = {{5, 0.11f, 0.0f}, {250, -0.11f, 0.0f}};
  for (const auto& m : kMoves) {
    // The first pass reports the move, the second the return to 0.0, and the third must add
    // nothing.
    HIFD_CONTROL_SET_RAW(x, m.raw);
    _HIFD_IDLE();
    _HIFD_IDLE();
    _HIFD_IDLE();  // at rest: nothing more
    ASSERT_EQ(calls.size(), 2u) << m.raw;
    EXPECT_NEAR(calls[0].value, m.first, 1e-6);
    EXPECT_EQ(calls[1].value, m.then);
    calls.clear();
  }
}

TEST_F(HifdTest, TheShuttleStepsOnJAndLAndReturnsOnAnyOtherKey) {
  HifdDevice* k = Keyboard();
  Link("Shuttle", 11, k->shuttle->id, {}, kHIFD_VALUE);
  // Five presses more than the range has steps: the reading stops at -15, and since the value no
  // longer changes, no further calls are made.
  for (int i = 0; i < 20; ++i) Press('j');
  EXPECT_EQ(k->shuttle->raw, -15);
  EXPECT_EQ(k->shuttle->value, -1.0f);
  ASSERT_EQ(calls.size(), 15u) << "one call per step, none past the end";
  EXPECT_NEAR(calls[0].value, -1.0f / 15, 1e-6);
  Press('l');
  EXPECT_NEAR(k->shuttle->value, -14.0f / 15, 1e-6);
  Press('x');
  EXPECT_EQ(k->shuttle->raw, 0);
  EXPECT_EQ(calls.back().value, 0.0f);
  EXPECT_EQ(k->shuttle->property.flags, u32(kHIFD_CENTER | kHIFD_DEFAULTS)) << "the defaults survive a rematch";
}

TEST_F(HifdTest, TheJogRunsFasterForQuickKeysAndFallsBack) {
  HifdDevice* k = Keyboard();
  Press('m');
  EXPECT_EQ(k->jog->raw, 0) << "a first key counts as slow";
  // 16667 microseconds are one tick, a sixtieth of a second. The second key comes two ticks after
  // the first and counts as quick, giving 9; 'n' turns the other way and gives -9.
  OS_CLOCK_ADVANCE_US(2 * 16667);
  Press('m');
  EXPECT_EQ(k->jog->raw, 9);
  OS_CLOCK_ADVANCE_US(16667);
  Press('n');
  EXPECT_EQ(k->jog->raw, -9);
  // The reading falls back to the centre 7 ticks after a key that came within 2 ticks.
  for (int t = 0; t < 6; ++t) {
    // Six ticks in single steps are still short of the seven needed, so the reading must hold. The
    // two added below make eight and pass the limit.
    OS_CLOCK_ADVANCE_US(16667);
    _HIFD_IDLE();
  }
  EXPECT_EQ(k->jog->raw, -9);
  OS_CLOCK_ADVANCE_US(2 * 16667);
  _HIFD_IDLE();
  EXPECT_EQ(k->jog->raw, 0);
  EXPECT_EQ(k->jog->value, 0.0f);
}

TEST_F(HifdTest, ModifiersHoldALinkBackUnlessTheirControlIsGone) {
  HifdDevice* k = Keyboard();
  const u32 shift = Named(k, "Shift Key")->id, option = Named(k, "Option (Alt)")->id;
  Link("Eject", 20, Named(k, "E")->id, {shift});
  Link("Cue", 21, Named(k, "C")->id, {0x02AB0007u});  // a device that is not attached
  Press('e');
  EXPECT_TRUE(calls.empty()) << "shift is not held";
  Press('c');
  // A modifier whose control is not attached is left out of account, or unplugging one device
  // would silence links on another. Both the press and the release get through.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, 21);
  calls.clear();
  // The modifier bits of the letter's own event set the Shift Key control before the link is
  // judged; no separate shift event is sent.
  Key('E', 1, kOSMOD_SHIFT);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 20);
  EXPECT_EQ(Named(k, "Shift Key")->value, 1.0f);
  // Two modifiers: both must be held.
  HIFD_LINK_OF(HIFD_ACTION_ID(P("Deck"), P("Eject"), 20), 0)->modifierId[1] = option;
  // Releases the letter and, with no modifier bits, the shift control too. A letter still held
  // would not change its value at the next press.
  Key('E', 3, 0);
  calls.clear();
  Key('e', 1, kOSMOD_SHIFT);
  EXPECT_TRUE(calls.empty());
  Key('e', 3, kOSMOD_SHIFT);
  Key('e', 1, kOSMOD_SHIFT | kOSMOD_OPTION);
  // One call, because the key is pressed here and not released.
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(HifdTest, WhileTypingOnlyFunctionKeysAct) {
  HifdDevice* k = Keyboard();
  Link("Play", 3, Named(k, "Spacebar")->id);
  Link("Stop", 4, Named(k, "F1")->id);
  gTyping = 1;
  Press(' ');
  EXPECT_TRUE(calls.empty());
  OSEVENT f1{};
  f1.eventClass = kOSEV_CLASS_KEYBOARD;
  f1.kind = 1;
  // Mac function keys share the character code 16; the key code, 122 for F1, tells them apart.
  f1.charCode = 16;
  f1.keyCode = 122;
  _Mac_DISPATCH_EVENT(f1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 4);
}

TEST_F(HifdTest, TheIntervalRunsTheIdlePass) {
  HifdDevice* k = Keyboard();
  Link("Shuttle", 11, k->shuttle->id, {}, kHIFD_VALUE);
  HIFD_CONTROL_SET_RAW(k->shuttle, 15);
  // Nobody calls the idle pass here: the clock moves 20 ms a round and the framework's idle hook
  // must run the manager's interval. Twenty rounds bound the wait, so a dead interval fails the
  // test and does not hang it.
  for (int i = 0; i < 20 && calls.empty(); ++i) {
    OS_CLOCK_ADVANCE_US(20000);
    QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, 1.0f);
}

TEST_F(HifdTest, SettingsAreSavedOnChangeReadAtStartAndDeletedWhenEmpty) {
  HifdDevice* k = Keyboard();
  const u32 id = Link("Play", 3, Named(k, "Spacebar")->id);
  HIFD_PROPERTY_OF(k->shuttle->id, 1)->deadZone = 2;
  HIFD_MARK(1, 1);
  _HIFD_IDLE();
  // A link is six 32-bit words, 24 bytes, and the file holds bare records with no header; one
  // property record takes 60.
  EXPECT_EQ(Read(SettingsFile("HIFD Links 2.0")).size(), 24u);
  EXPECT_EQ(Read(SettingsFile("HIFD Properties")).size(), 60u);
  // The next start reads them back (a stray tail of a record is not a record).
  std::vector<u8> links = Read(SettingsFile("HIFD Links 2.0"));
  // Makes 34 bytes: one whole record and 10 bytes over, which must not be read as a second link.
  links.resize(24 + 10, 0xEE);
  Write(SettingsFile("HIFD Links 2.0"), links);
  HIFD_TEST_RESET();
  Keyboard();
  ASSERT_EQ(HIFD_MANAGER()->linkCount, 1);
  EXPECT_EQ(HIFD_MANAGER()->links[0].actionId, id);
  EXPECT_EQ(HIFD_MANAGER()->propertyCount, 1);
  _HIFD_IDLE();
  EXPECT_EQ(HIFD_MANAGER()->keyboard->shuttle->property.deadZone, 2u) << "matched at the first pass";
  EXPECT_TRUE(HIFD_MANAGER()->keyboard->shuttle->hasProperty);
  // Without links the next save deletes the file.
  HIFD_LINK_DELETE(HIFD_LINK_OF(id, 0));
  HIFD_MARK(0, 1);
  _HIFD_IDLE();
  EXPECT_FALSE(SettingsFileExists("HIFD Links 2.0.intel"));
  EXPECT_TRUE(SettingsFileExists("HIFD Properties.intel"));
}

TEST_F(HifdTest, ExportWritesTheHeaderLinksAndProperties) {
  HifdDevice* k = Keyboard();
  Link("Play", 3, Named(k, "Spacebar")->id);
  Link("Stop", 4, Named(k, "S")->id);
  HIFD_PROPERTY_OF(k->shuttle->id, 1)->flags = kHIFD_AUTO;
  const QVFSSPEC spec = Spec(File("HIFD Export.hifd"));
  // Queues the picker's answer in advance, so that no dialog is needed; a null entry further down
  // stands for a cancelled one.
  FT_PICKER_TEST_QUEUE(&spec);
  ASSERT_EQ(_HIFD_EXPORT(), 1);
  const std::vector<u8> b = Read(File("HIFD Export.hifd"));
  // Three chunk heads of 12 bytes, the 72-byte header, two links of 24 and one property of 60 make
  // 216.
  ASSERT_EQ(b.size(), 12u + 72 + 12 + 48 + 12 + 60);
  // The sizes and counts in the chunk heads are big-endian, even though the records that follow
  // are little-endian.
  const auto word = [&](std::size_t at) { return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3]; };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "hifd");
  EXPECT_EQ(word(4), 72u);
  EXPECT_EQ(word(8), 1u);
  EXPECT_EQ(b[12], 1) << "little-endian records";
  EXPECT_EQ(b[13], 1) << "version";
  u32 creator = 0;
  std::memcpy(&creator, &b[16], 4);
  EXPECT_EQ(creator, FOURCC("KeLv"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[21]), b[20]), "TAVIK Test");
  EXPECT_EQ(std::string(b.begin() + 84, b.begin() + 88), "hiff");
  EXPECT_EQ(word(88), 48u);
  EXPECT_EQ(word(92), 1u);
  // The first chunk ends at 84 and the next head takes 12, so the links start at 96. They are
  // written byte for byte as they lie in memory, so a change to the struct's layout changes the
  // file format.
  EXPECT_EQ(0, std::memcmp(&b[96], HIFD_MANAGER()->links, 48));
  EXPECT_EQ(std::string(b.begin() + 144, b.begin() + 148), "hifg");
  EXPECT_EQ(word(148), 60u);
  EXPECT_EQ(0, std::memcmp(&b[156], HIFD_MANAGER()->properties, 60));
  // Cancelled: nothing written, 0.
  FT_PICKER_TEST_QUEUE(nullptr);
  EXPECT_EQ(_HIFD_EXPORT(), 0);
}

TEST_F(HifdTest, ImportTakesAWholeFileAndMarksASave) {
  HifdDevice* k = Keyboard();
  const u32 play = Link("Play", 3, Named(k, "Spacebar")->id);
  HIFD_PROPERTY_OF(k->shuttle->id, 1)->deadZone = 4;
  const QVFSSPEC spec = Spec(File("links.hifd"));
  QVFSSPEC s = spec;
  ASSERT_EQ(_HIFD_EXPORT_TO(&s), 1);
  // Memory is made to differ from the file, and savePending is cleared, so that the checks below
  // can succeed only through the import.
  HIFD_LINK_DELETE(HIFD_LINK_OF(play, 0));
  HIFD_PROPERTY_OF(k->shuttle->id, 0)->deadZone = 9;
  HIFD_MANAGER()->savePending = 0;
  FT_PICKER_TEST_QUEUE(&spec);
  ASSERT_EQ(_HIFD_IMPORT(), 1);
  ASSERT_EQ(HIFD_MANAGER()->linkCount, 1);
  EXPECT_EQ(HIFD_MANAGER()->links[0].actionId, play);
  EXPECT_EQ(HIFD_MANAGER()->properties[0].deadZone, 4u);
  EXPECT_TRUE(HIFD_MANAGER()->savePending);
  EXPECT_TRUE(alerts.empty());
  // The file carries this program's creator and name, so the user is not asked.
  EXPECT_TRUE(questions.empty());
  // A big-endian file from another machine: marker 2, every word swapped.
  Tagged t;
  t.Header(2, 1, FOURCC("KeLv"), "tavik TEST");  // the name compares without case
  HifdLink l{0x01020304u, 0x00390024u, {0, 0, 0}, 0};
  u32 words[6];
  std::memcpy(words, &l, sizeof words);
  // HifdLink is made of 32-bit words throughout, so swapping word by word gives the record as the
  // other machine would write it.
  for (u32& w : words) w = __builtin_bswap32(w);
  std::memcpy(&l, words, sizeof words);
  // A chunk of this type is passed over and the import goes on, unlike the unknown type in the bad
  // files below, which ends it.
  t.Chunk("hife", 4, 1, "xxxx", 4);
  t.Chunk("hiff", 24, 1, &l, 24);
  Write(File("be.hifd"), t.bytes);
  s = Spec(File("be.hifd"));
  ASSERT_EQ(_HIFD_IMPORT_FROM(&s), 1);
  ASSERT_EQ(HIFD_MANAGER()->linkCount, 1);
  EXPECT_EQ(HIFD_MANAGER()->links[0].actionId, 0x01020304u);
  EXPECT_EQ(HIFD_MANAGER()->links[0].mainId, 0x00390024u);
  EXPECT_EQ(HIFD_MANAGER()->propertyCount, 0) << "the header empties the properties";
}

struct BadFile {
  const char* what;
  std::vector<u8> bytes;
  const char* alert;  // nullptr: none
};

TEST_F(HifdTest, ABadImportChangesNothing) {
  HifdDevice* k = Keyboard();
  const u32 play = Link("Play", 3, Named(k, "Spacebar")->id);
  HIFD_PROPERTY_OF(k->shuttle->id, 1)->deadZone = 4;
  HIFD_MANAGER()->savePending = 0;
  // Its action id differs from the one already linked, so a link taken from a bad file would show
  // in the checks.
  const HifdLink good{0x11110001u, 0x00390001u, {0, 0, 0}, 0};
  std::vector<BadFile> cases;
  {
    Tagged t;
    t.Header(3, 1, FOURCC("KeLv"), "TAVIK Test");
    cases.push_back({"marker 3", t.bytes, "Not an HIFD settings file!"});
  }
  {
    Tagged t;
    t.Header(1, 2, FOURCC("KeLv"), "TAVIK Test");
    cases.push_back({"version 2", t.bytes, "Incorrect HIFD file version!"});
  }
  {
    Tagged t;
    t.Header(1, 1, FOURCC("KeLv"), "TAVIK Test");
    t.Chunk("hiff", 24, 1, &good, 24);
    // The fault comes after a good chunk. Links already read must not be in force yet, so the
    // import may replace the old records only once the whole file has proved good.
    t.Chunk("junk", 4, 1, "abcd", 4);
    cases.push_back({"a strange chunk after good ones", t.bytes, "Not an HIFD settings file!"});
  }
  {
    Tagged t;
    t.Header(1, 1, FOURCC("KeLv"), "TAVIK Test");
    t.Chunk("hiff", 24, 1, &good, 24);
    // Leaves 19 of the 24 bytes that the chunk's head announces.
    t.bytes.resize(t.bytes.size() - 5);
    cases.push_back({"cut off in the links", t.bytes, nullptr});
  }
  {
    Tagged t;
    t.Header(1, 1, FOURCC("KeLv"), "TAVIK Test");
    // Announces 24,000,000 bytes where 24 follow; the stated size has to be held against what the
    // file really contains.
    t.Chunk("hiff", 24, 1000000, &good, 24);
    cases.push_back({"a size past the end", t.bytes, nullptr});
  }
  {
    Tagged t;
    // The length is given outright, since the zero bytes inside the literal would end it for a
    // function that looks for a terminator.
    t.Chunk("hifd", 8, 1, "\x01\x01\0\0KeLv", 8);
    cases.push_back({"a short header", t.bytes, "Not an HIFD settings file!"});
  }
  {
    Tagged t;
    t.Header(1, 1, FOURCC("XXXX"), "TAVIK Test");  // foreign, and the question refused
    t.Chunk("hiff", 24, 1, &good, 24);
    cases.push_back({"foreign and refused", t.bytes, nullptr});
  }
  for (const BadFile& c : cases) {
    alerts.clear();
    Write(File("bad.hifd"), c.bytes);
    QVFSSPEC s = Spec(File("bad.hifd"));
    EXPECT_EQ(_HIFD_IMPORT_FROM(&s), 0) << c.what;
    if (c.alert) {
      ASSERT_EQ(alerts.size(), 1u) << c.what;
      EXPECT_EQ(alerts[0], c.alert) << c.what;
    } else {
      EXPECT_TRUE(alerts.empty()) << c.what;
    }
    ASSERT_EQ(HIFD_MANAGER()->linkCount, 1) << c.what;
    EXPECT_EQ(HIFD_MANAGER()->links[0].actionId, play) << c.what;
    ASSERT_EQ(HIFD_MANAGER()->propertyCount, 1) << c.what;
    EXPECT_EQ(HIFD_MANAGER()->properties[0].deadZone, 4u) << c.what;
    // A refused import must not mark a save either, as nothing has changed.
    EXPECT_FALSE(HIFD_MANAGER()->savePending) << c.what;
  }
  // One question for all the cases: the others carry the right creator and name or fail before
  // that matters.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "This HIFD file was created by a different application. Do you want to import it anyway?");
  FT_PICKER_TEST_QUEUE(nullptr);
  EXPECT_EQ(_HIFD_IMPORT(), 0) << "cancelled";
}

TEST_F(HifdTest, ImportHoldsTheNameToItsFieldAndTakesOnlyWholeRecords) {
  Keyboard();
  Tagged t;
  // The name byte claims 255 characters in its 64-byte field: only 63 are read, and as they
  // are not the program's name the question is asked.
  t.Header(1, 1, FOURCC("KeLv"), "TAVIK Test", 255);
  // 55 bytes hold two records of 24 and 7 bytes over; the remainder is dropped.
  std::vector<u8> links(24 * 2 + 7, 0);
  // The lowest byte of the first record's actionId, the record being little-endian; byte 24 does
  // the same for the second.
  links[0] = 0x42;
  links[24] = 0x43;
  t.Chunk("hiff", u32(links.size()), 1, links.data(), links.size());
  // One byte short of a property record, so none is taken, yet the import still succeeds.
  std::vector<u8> props(59, 0);
  t.Chunk("hifg", 59, 1, props.data(), props.size());
  Write(File("odd.hifd"), t.bytes);
  gAnswer = 1;
  QVFSSPEC s = Spec(File("odd.hifd"));
  ASSERT_EQ(_HIFD_IMPORT_FROM(&s), 1);
  EXPECT_EQ(questions.size(), 1u);
  ASSERT_EQ(HIFD_MANAGER()->linkCount, 2);
  EXPECT_EQ(HIFD_MANAGER()->links[0].actionId, 0x42u);
  EXPECT_EQ(HIFD_MANAGER()->links[1].actionId, 0x43u);
  EXPECT_EQ(HIFD_MANAGER()->propertyCount, 0);
}

TEST_F(HifdTest, DevicesOfOneNameGetIdsOfTheirOwn) {
  Keyboard();
  HifdDevice* first = Pad("Pad");
  HifdDevice* second = Pad("Pad");
  HifdDevice* third = Pad("Pad");
  ASSERT_TRUE(first && second && third);
  const u32 base = HIFD_DEVICE_ID(P("Pad"), kHIFD_USB);
  EXPECT_EQ(first->id, base) << "the first keeps its id, so stored links stay valid";
  EXPECT_NE(second->id, base);
  EXPECT_NE(third->id, second->id);
  EXPECT_EQ(first->controls->next->id, base | 2);
  // The low half is the control's place and is alike on all three pads; the device half keeps the
  // ids apart.
  EXPECT_EQ(second->controls->next->id & 0xFFFF, 2u);
  Link("Play", 3, first->controls->next->id);
  HIFD_CONTROL_SET_RAW(second->controls->next, 1);
  HIFD_CONTROL_SET_RAW(third->controls->next, 1);
  _HIFD_IDLE();
  EXPECT_TRUE(calls.empty()) << "a link made for one pad never fires from another";
  HIFD_CONTROL_SET_RAW(first->controls->next, 1);
  _HIFD_IDLE();
  EXPECT_EQ(calls.size(), 1u);
  // Removing the first does not hand its id to the others.
  HIFD_REMOVE_DEVICE(&first);
  EXPECT_EQ(first, nullptr);
  // If a remaining pad took over the freed id, links stored for the first would start to fire from
  // it.
  EXPECT_EQ(HIFD_FIND_CONTROL(base | 2), nullptr);
  HifdDevice* other = second;
  HIFD_REMOVE_DEVICE(&other);
  HIFD_REMOVE_DEVICE(&other);  // no longer listed: nothing
}

TEST_F(HifdTest, AValueControlPublishedAsASocketPushesItsLevel) {
  Keyboard();
  HifdDevice* pad = Pad("Pad");
  HifdControl* x = pad->controls;
  HIFD_PROPERTY_OF(x->id, 1)->flags = kHIFD_SOCKET;
  HIFD_PROPERTY_OF(x->next->id, 1)->flags = kHIFD_SOCKET;  // a button gets none
  HIFD_MARK(1, 0);
  _HIFD_IDLE();
  ASSERT_NE(x->socket, nullptr);
  EXPECT_EQ(x->next->socket, nullptr);
  GvrSocketDescription d{};
  ASSERT_TRUE(GVR_SOCKET_GET_PROPERTY(x->socket, kGVR_PROP_DESCRIPTION, &d));
  EXPECT_EQ(S(d.name), "Pad.X");
  EXPECT_EQ(d.dataFormat, FOURCC("SLEV"));
  EXPECT_EQ(d.ownerCode, FOURCC("HIFD"));
  // A meter connected to it gets the level at once, then 200 x every new value.
  static std::vector<f32> levels;
  // The vector is static so that the lambda without captures can reach it, and it therefore has to
  // be emptied at each run of the test.
  levels.clear();
  GvrSocketDescription meter{};
  QV_PSTR_FROM_C(meter.name, "Meter", 255);
  meter.dataFormat = FOURCC("SLEV");
  GVR_SOCKET* in = GVR_SOCKET_REGISTER(
      kGVR_BUILT_IN_ROUTER, kGVR_INPUT, 2, &meter, 0,
      [](u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t, const QVT*, u32) -> u32 {
        if (message == kGVR_MSG_DATA && data && size && *size == 4) {
          f32 v;
          std::memcpy(&v, data, 4);
          levels.push_back(v);
        }
        return 1;
      },
      0);
  ASSERT_NE(in, nullptr);
  HIFD_CONTROL_SET_RAW(x, 51);
  _HIFD_IDLE();
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, x->socket, in));
  // Runs the framework's idle hook, through which the router delivers what was pushed.
  const auto pump = [] {
    for (int i = 0; i < 5; ++i) QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  };
  pump();
  const u32 before = x->socket->bytesPushed;
  HIFD_CONTROL_SET_RAW(x, 255);
  _HIFD_IDLE();
  // The manager's pass pushes one f32, four bytes, before the router has delivered anything.
  EXPECT_EQ(x->socket->bytesPushed, before + 4);
  pump();
  // One level on connecting and one after the change: 51 / 255 x 200 is 40, and the top of the
  // range gives 200.
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(levels[0], 40.0f, 1e-4) << "51 of 0..255 is 0.2";
  EXPECT_NEAR(levels[1], 200.0f, 1e-4);
  GVR_SOCKET_UNREGISTER(&in);
  // The property cleared: the socket goes.
  HIFD_PROPERTY_OF(x->id, 0)->flags = 0;
  HIFD_MARK(1, 0);
  _HIFD_IDLE();
  EXPECT_EQ(x->socket, nullptr);
}

}  // namespace
