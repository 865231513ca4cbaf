// The USB human-interface devices: which evdev nodes are ours and the elements they give, the
// decoding of event streams and of hidraw report descriptors and reports, the stand-in source and
// the listing of real nodes that cannot be read.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_hid.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<std::pair<std::uint32_t, std::int32_t>>;

// Takes changes until OS_HID_NEXT answers false, so the device's queue is empty afterwards. The
// step-by-step tests rely on this: each call shows just what was fed since the one before.
Events Drain(OS_HID* d) {
  Events out;
  OS_HID_EVENT e;
  while (OS_HID_NEXT(d, &e)) out.push_back({e.cookie, e.value});
  return out;
}

// One event as the kernel would write it, in the host's own input_event layout. The
// value-initialised struct leaves the timestamp zero, and memcpy turns it into bytes that can be
// cut at any place.
Bytes Record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  Bytes b(sizeof ev);
  std::memcpy(b.data(), &ev, sizeof ev);
  return b;
}

// Puts records end to end in argument order, the way a single read from a node can return several
// of them.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The cookie of an evdev element: event type in the upper 16 bits, code in the lower. C(EV_ABS,
// ABS_Y) is 3 << 16 | 1, or 0x00030001, so a key and an axis sharing a code number stay apart.
constexpr std::uint32_t C(std::uint16_t type, std::uint16_t code) { return std::uint32_t(type) << 16 | code; }

// absMin and absMax run parallel to abs, so a code added to abs needs a range at the same index in
// both. ABS_HAT0X, for example, is fourth and takes -1 to 1. Of the nine codes here
// REL_WHEEL_HI_RES gives no element, which leaves the eight that the element test expects.
OS_HID_EVDEV_CAPS Joystick() {
  OS_HID_EVDEV_CAPS c;
  c.keys = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2};
  c.abs = {ABS_X, ABS_Y, ABS_THROTTLE, ABS_HAT0X};
  c.absMin = {0, 0, 0, -1};
  c.absMax = {255, 255, 1023, 1};
  c.rel = {REL_DIAL, REL_WHEEL_HI_RES};
  return c;
}

struct Kind {
  const char* what;
  std::vector<std::uint16_t> keys, rel;
  std::vector<std::uint16_t> abs;
  std::uint32_t properties;
  bool wanted;
};

// The decision rests on the capabilities alone, as no name is passed. Close neighbours show where
// it falls: letter keys are refused but two media keys are wanted, and a dial makes a device
// wanted where plain pointer axes do not.
TEST(OsHidEvdev, KeyboardsAndPointersAreLeftOut) {
  const Kind kinds[] = {
      {"keyboard", {KEY_ESC, KEY_A, KEY_Z, KEY_SPACE, KEY_ENTER}, {}, {}, 0, false},
      {"mouse", {BTN_LEFT, BTN_RIGHT}, {REL_X, REL_Y, REL_WHEEL}, {}, 0, false},
      {"touchpad", {BTN_TOUCH, BTN_TOOL_FINGER}, {}, {ABS_X, ABS_Y}, 1u << INPUT_PROP_POINTER, false},
      {"touch screen", {}, {}, {ABS_X, ABS_Y}, 1u << INPUT_PROP_DIRECT, false},
      {"tablet", {BTN_TOOL_PEN}, {}, {ABS_X, ABS_Y}, 0, false},
      {"high-resolution wheel only", {}, {REL_WHEEL_HI_RES}, {}, 0, false},
      {"nothing", {}, {}, {}, 0, false},
      {"joystick", {BTN_TRIGGER, BTN_THUMB}, {}, {ABS_X, ABS_Y}, 0, true},
      {"shuttle", {BTN_0, BTN_1, BTN_2}, {REL_DIAL, REL_WHEEL}, {}, 0, true},
      {"remote with a few keys", {KEY_PLAYPAUSE, KEY_STOP}, {}, {}, 0, true},
  };
  for (const Kind& k : kinds) {
    OS_HID_EVDEV_CAPS c;
    c.keys = k.keys;
    c.rel = k.rel;
    c.abs = k.abs;
    // The ranges must be as long as abs. Each axis gets the same 0 to 100, so no row's result can
    // come from its ranges.
    c.absMin.assign(k.abs.size(), 0);
    c.absMax.assign(k.abs.size(), 100);
    c.properties = k.properties;
    EXPECT_EQ(OS_HID_EVDEV_WANTED(c), k.wanted) << k.what;
  }
}

// Elements come as keys, absolute axes, then relative ones, each group in the order of the
// capabilities. Buttons are numbered from 1 on page 9; the axes become page 1 usages, such as
// ABS_X as 48 (0x30, X). A relative axis has no range of its own and is given 0 to 255.
TEST(OsHidEvdev, ElementsAreButtonsThenAxes) {
  OS_HID* d = OS_HID_FROM_EVDEV("Stick", Joystick());
  const auto& e = OS_HID_ELEMENTS(d);
  ASSERT_EQ(e.size(), 8u);  // the high-resolution wheel repeats the dial's moves elsewhere
  struct Want {
    std::uint32_t page, usage, cookie;
    std::int32_t min, max;
  } want[] = {
      {9, 1, C(EV_KEY, BTN_TRIGGER), 0, 1},  {9, 2, C(EV_KEY, BTN_THUMB), 0, 1},
      {9, 3, C(EV_KEY, BTN_THUMB2), 0, 1},   {1, 48, C(EV_ABS, ABS_X), 0, 255},
      {1, 49, C(EV_ABS, ABS_Y), 0, 255},     {1, 54, C(EV_ABS, ABS_THROTTLE), 0, 1023},
      {1, 57, C(EV_ABS, ABS_HAT0X), -1, 1},  {1, 55, C(EV_REL, REL_DIAL), 0, 255},
  };
  // Indexing want by e's length is in bounds because the assertion above stopped the test unless
  // there are eight elements, the number of rows in want.
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].page, want[i].page) << i;
    EXPECT_EQ(e[i].usage, want[i].usage) << i;
    EXPECT_EQ(e[i].cookie, want[i].cookie) << i;
    EXPECT_EQ(e[i].min, want[i].min) << i;
    EXPECT_EQ(e[i].max, want[i].max) << i;
  }
  EXPECT_EQ(OS_HID_NAME(d), "Stick");
  OS_HID_CLOSE(d);
}

// Twelve records go in and six changes come out. The dial's moves are added to a running position
// that starts at 0 and wraps at 256: 0 + 250 = 250, 250 + 10 = 260 gives 4, 4 - 5 = -1 gives 255,
// and a move of 0 changes nothing.
TEST(OsHidEvdev, StreamBecomesChanges) {
  OS_HID* d = OS_HID_FROM_EVDEV("Stick", Joystick());
  const Bytes stream = Join({
      Record(EV_KEY, BTN_TRIGGER, 1), Record(EV_KEY, BTN_TRIGGER, 2),  // held: the repeat is no change
      Record(EV_ABS, ABS_X, 200), Record(EV_ABS, ABS_X, 200), Record(EV_SYN, SYN_REPORT, 0),
      Record(EV_REL, REL_DIAL, 250), Record(EV_REL, REL_DIAL, 10),     // turns over 255 to 4
      Record(EV_REL, REL_DIAL, -5), Record(EV_REL, REL_DIAL, 0),       // back under 0 to 255
      Record(EV_KEY, KEY_A, 1), Record(EV_ABS, ABS_Z, 7),              // not elements of the device
      Record(EV_KEY, BTN_TRIGGER, 0),
  });
  // fed in uneven pieces, records split across reads
  for (std::size_t at = 0; at < stream.size(); at += 7)
    OS_HID_FEED(d, stream.data() + at, std::min<std::size_t>(7, stream.size() - at));
  // The sync record adds no entry, and neither do the repeated X value or the codes the device
  // does not list. The order is that of the stream, across buttons and axes alike.
  const Events want = {{C(EV_KEY, BTN_TRIGGER), 1}, {C(EV_ABS, ABS_X), 200}, {C(EV_REL, REL_DIAL), 250},
                       {C(EV_REL, REL_DIAL), 4},    {C(EV_REL, REL_DIAL), 255}, {C(EV_KEY, BTN_TRIGGER), 0}};
  EXPECT_EQ(Drain(d), want);
  OS_HID_CLOSE(d);
}

// After SYN_DROPPED the kernel's stream has a gap, so the value 2 is thrown away along with
// everything up to the SYN_REPORT. The 1 fed earlier stays queued, which also shows that a change
// is handed on without waiting for its report to end.
TEST(OsHidEvdev, DroppedEventsAreDiscardedUntilTheNextReport) {
  OS_HID* d = OS_HID_FROM_EVDEV("Stick", Joystick());
  const Bytes stream = Join({Record(EV_ABS, ABS_Y, 1), Record(EV_SYN, SYN_DROPPED, 0), Record(EV_ABS, ABS_Y, 2),
                             Record(EV_SYN, SYN_REPORT, 0), Record(EV_ABS, ABS_Y, 3)});
  OS_HID_FEED(d, stream.data(), stream.size());
  const Events want = {{C(EV_ABS, ABS_Y), 1}, {C(EV_ABS, ABS_Y), 3}};
  EXPECT_EQ(Drain(d), want);
  OS_HID_CLOSE(d);
}

TEST(OsHidEvdev, QueueKeepsTheNewestChanges) {
  OS_HID* d = OS_HID_FROM_EVDEV("Stick", Joystick());
  Bytes stream;
  // Each value differs from the last, so each record is a change and the queue is overrun by
  // exactly ten. Values 1 to 10 are lost and the oldest one left is 11.
  for (std::size_t i = 1; i <= kOS_HID_QUEUE_MAX + 10; ++i) {
    const Bytes r = Record(EV_ABS, ABS_THROTTLE, std::int32_t(i));
    stream.insert(stream.end(), r.begin(), r.end());
  }
  OS_HID_FEED(d, stream.data(), stream.size());
  const Events got = Drain(d);
  // Asserted, not just expected, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(got.size(), kOS_HID_QUEUE_MAX);
  EXPECT_EQ(got.front().second, 11);
  EXPECT_EQ(got.back().second, std::int32_t(kOS_HID_QUEUE_MAX + 10));
  OS_HID_CLOSE(d);
}

// A joystick on report 1: four buttons, padding, X and Y signed, a hat, a relative dial.
const Bytes kJoystick = {
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01,                          // joystick, report 1
    0x05, 0x09, 0x19, 0x01, 0x29, 0x04, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02,  // buttons
    0x75, 0x04, 0x95, 0x01, 0x81, 0x01,                                      // padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,  // X, Y
    0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x08, 0x95, 0x01, 0x81, 0x42,  // hat
    0x09, 0x37, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,  // dial, relative
    0xC0};

// Four buttons, X, Y, hat and dial make eight elements; the constant padding makes none. Cookies
// here are running numbers from 1, unlike the type and code pairs of evdev. The bytes 0x15 0x81
// set a signed minimum of -127, which X and Y keep, while the relative dial is given 0 to 255 in
// place of its declared range.
TEST(OsHidRaw, DescriptorGivesElements) {
  OS_HID* d = OS_HID_FROM_HIDRAW("Pad", kJoystick.data(), kJoystick.size());
  ASSERT_NE(d, nullptr);
  const auto& e = OS_HID_ELEMENTS(d);
  ASSERT_EQ(e.size(), 8u);
  const std::uint32_t pages[] = {9, 9, 9, 9, 1, 1, 1, 1};
  const std::uint32_t usages[] = {1, 2, 3, 4, 48, 49, 57, 55};
  const std::int32_t mins[] = {0, 0, 0, 0, -127, -127, 0, 0}, maxs[] = {1, 1, 1, 1, 127, 127, 7, 255};
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(e[i].page, pages[i]) << i;
    EXPECT_EQ(e[i].usage, usages[i]) << i;
    EXPECT_EQ(e[i].cookie, i + 1) << i;
    EXPECT_EQ(e[i].min, mins[i]) << i;
    EXPECT_EQ(e[i].max, maxs[i]) << i;
  }
  OS_HID_CLOSE(d);
}

TEST(OsHidRaw, ReportsBecomeChanges) {
  OS_HID* d = OS_HID_FROM_HIDRAW("Pad", kJoystick.data(), kJoystick.size());
  ASSERT_NE(d, nullptr);
  // Byte 0 is the report number, byte 1 the buttons from the lowest bit, then X, Y, hat and dial.
  // In the first step 0x05 presses buttons 1 and 3, 0xF0 is -16 as a signed byte and the dial goes
  // to 5. Next 0xFD is -3, so 5 - 3 = 2, and once more 2 - 3 = -1 wraps to 255.
  struct Step {
    Bytes report;
    Events want;
  } steps[] = {
      {{0x01, 0x05, 0x10, 0xF0, 0x03, 0x05}, {{1, 1}, {3, 1}, {5, 16}, {6, -16}, {7, 3}, {8, 5}}},
      {{0x01, 0x01, 0x10, 0xF0, 0x03, 0xFD}, {{3, 0}, {8, 2}}},  // the dial went back 3
      {{0x01, 0x01, 0x10, 0xF0, 0x03, 0xFD}, {{8, 255}}},        // and under 0
      {{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},                // another report
      {{0x01, 0x0F}, {{2, 1}, {3, 1}, {4, 1}}},                  // cut short: only the buttons are in it
      {{}, {}},
  };
  // One device takes the steps in order, and each expectation depends on the state left by the
  // earlier ones. The short report gives no change for button 1 because it was already held.
  for (const Step& s : steps) {
    OS_HID_FEED(d, s.report.data(), s.report.size());
    EXPECT_EQ(Drain(d), s.want) << s.report.size();
  }
  OS_HID_CLOSE(d);
}

TEST(OsHidRaw, ArrayButtons) {
  // eight buttons as an array of two slots, slot value 1 naming button 1
  const Bytes desc = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x01,
                      0x25, 0x08, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0xC0};
  OS_HID* d = OS_HID_FROM_HIDRAW("Buttons", desc.data(), desc.size());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(OS_HID_ELEMENTS(d).size(), 8u);
  EXPECT_EQ(OS_HID_ELEMENTS(d)[2].usage, 3u);
  // A slot holds the number of a pressed button, so a release shows by a number's absence. With
  // {3, 5} button 3 is still named and only 5 is new. In {0, 200} both values lie outside 1 to 8
  // and name nothing, so 3 and 5 are released.
  const struct {
    Bytes report;
    Events want;
  } steps[] = {{{3, 0}, {{3, 1}}}, {{3, 5}, {{5, 1}}}, {{0, 200}, {{3, 0}, {5, 0}}}};
  for (const auto& s : steps) {
    OS_HID_FEED(d, s.report.data(), s.report.size());
    EXPECT_EQ(Drain(d), s.want);
  }
  OS_HID_CLOSE(d);
}

TEST(OsHidRaw, KeyboardsAndMiceAreLeftOut) {
  const Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
                       0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
                       0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
                       0xC0, 0xC0};
  const Bytes keyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
                          0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};
  EXPECT_EQ(OS_HID_FROM_HIDRAW("Mouse", mouse.data(), mouse.size()), nullptr);
  EXPECT_EQ(OS_HID_FROM_HIDRAW("Keyboard", keyboard.data(), keyboard.size()), nullptr);
  // a mouse beside a joystick in one descriptor: the joystick's elements alone
  Bytes both = mouse;
  // The mouse's collections are closed by its two 0xC0 bytes, so the joystick starts as a
  // top-level collection of its own and can be judged separately.
  both.insert(both.end(), kJoystick.begin(), kJoystick.end());
  OS_HID* d = OS_HID_FROM_HIDRAW("Combo", both.data(), both.size());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(OS_HID_ELEMENTS(d).size(), 8u);
  // Report 1 cut after X, with 0x22 in X. It arrives under cookie 5, as it would without the
  // mouse: elements left out use up no cookie numbers.
  const Bytes report = {0x01, 0x00, 0x22};
  OS_HID_FEED(d, report.data(), report.size());
  EXPECT_EQ(Drain(d), (Events{{5, 0x22}}));
  OS_HID_CLOSE(d);
}

TEST(OsHidRaw, DamagedDescriptorsAreRefused) {
  Bytes deep;
  // Opens 65 collections, two bytes each, and closes none of them.
  for (int i = 0; i < 65; ++i) deep.insert(deep.end(), {0xA1, 0x02});
  // Each row breaks one rule. 0x26 announces two data bytes but has one; the long item announces
  // 0x10 = 16 and has one; 0x86 carries the report id 0x0100 = 256. The overlong report asks for
  // 65535 fields of 32 bits, 262140 bytes. Padding alone is well formed but gives no elements.
  const struct {
    const char* what;
    Bytes desc;
  } cases[] = {
      {"empty", {}},
      {"an item's data cut off", {0x05, 0x01, 0x26, 0xFF}},
      {"a long item past the end", {0xFE, 0x10, 0x00, 0x01}},
      {"a long item's header cut off", {0xFE, 0x01}},
      {"pop without push", {0xB4}},
      {"report id 0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
      {"report id above 255", {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
      {"a report past its longest", {0x75, 0x20, 0x96, 0xFF, 0xFF, 0x81, 0x02}},
      {"collections nested too deep", deep},
      {"only padding", {0x75, 0x08, 0x95, 0x04, 0x81, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(OS_HID_FROM_HIDRAW("x", c.desc.data(), c.desc.size()), nullptr) << c.what;
}

TEST(OsHidFake, StandInAnswersItsDevices) {
  OS_HID_FAKE_INSTALL(true);
  // The elements are page, usage, cookie, least and greatest value. The returned number is what
  // later pushes use to name this device. The two devices share a name on purpose, so a push
  // delivered by name would show up in the second.
  const int a = OS_HID_FAKE_ADD("Box", {{9, 1, 11, 0, 1}, {1, 48, 12, 0, 255}});
  OS_HID_FAKE_ADD("Box", {{9, 1, 11, 0, 1}});
  OS_HID_FAKE_UNREADABLE("/dev/input/event9: Permission denied");
  std::vector<std::string> unreadable;
  std::vector<OS_HID*> devices = OS_HID_OPEN_ALL(&unreadable);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(unreadable, std::vector<std::string>{"/dev/input/event9: Permission denied"});
  EXPECT_EQ(OS_HID_NAME(devices[0]), "Box");
  EXPECT_EQ(OS_HID_ELEMENTS(devices[0]).size(), 2u);
  // Pushed against the order of the element list: changes come out in the order they were pushed.
  OS_HID_FAKE_PUSH(a, 12, 99);
  OS_HID_FAKE_PUSH(a, 11, 1);
  EXPECT_EQ(Drain(devices[0]), (Events{{12, 99}, {11, 1}}));
  EXPECT_TRUE(Drain(devices[1]).empty());
  OS_HID_CLOSE(devices[0]);
  OS_HID_FAKE_PUSH(a, 11, 0);  // closed: nowhere to go
  OS_HID_FAKE_INSTALL(false);
  OS_HID_CLOSE(devices[1]);
}

TEST(OsHidReal, NodesThatCannotBeAskedAreReported) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("os_hid_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* n : {"event10", "event2", "eventx", "mouse0", "hidraw1"}) std::ofstream(dir / n) << "x";
  // Both roots point at the same folder, so the node names alone decide what is looked at: eventx
  // has no number, and hidraw1 waits for the other source.
  OS_HID_SET_ROOTS(dir.string(), dir.string());
  std::vector<std::string> unreadable;
  const std::vector<OS_HID*> devices = OS_HID_OPEN_ALL(&unreadable);
  EXPECT_TRUE(devices.empty());
  ASSERT_EQ(unreadable.size(), 2u);  // plain files answer no device's questions
  // The nodes are taken by number: as text, event10 would sort before event2. rfind with position
  // 0 is a prefix test, which leaves the system's error wording after the colon open.
  EXPECT_EQ(unreadable[0].rfind((dir / "event2").string() + ": ", 0), 0u) << unreadable[0];
  EXPECT_EQ(unreadable[1].rfind((dir / "event10").string() + ": ", 0), 0u) << unreadable[1];
  ::setenv("TAVIK_HID_SOURCE", "hidraw", 1);
  // Emptied so that the count below comes from the second opening alone.
  unreadable.clear();
  EXPECT_TRUE(OS_HID_OPEN_ALL(&unreadable).empty());
  ::unsetenv("TAVIK_HID_SOURCE");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].rfind((dir / "hidraw1").string() + ": ", 0), 0u);
  // The roots belong to no device and outlast the test, so they are pointed back at the system's
  // folders before this one is deleted.
  OS_HID_SET_ROOTS("/dev/input", "/dev");
  std::filesystem::remove_all(dir);
}

}  // namespace
