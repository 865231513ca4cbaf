// The HID link manager's USB devices from the stand-in source: every element becomes a control of
// the kind and name its usage gives, the queues are read ten events a pass, a value control
// published as a router socket carries 200 times its value, and two devices of one name keep
// their links apart.
#include <cstring>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/qv_core.h"
#include "peripherals/hifd.h"
#include "peripherals/hifd_ui.h"
#include "platform/os_hid.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"

namespace {

// Counted strings carry their length in the first byte, so the text starts at p + 1 and no
// terminator is looked for.
std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Turns a literal into a counted string inside a call, as in HIFD_DEVICE_ID(P("Pad"), kHIFD_USB).
// The buffer belongs to the temporary, so the pointer from the conversion must not be kept past
// that statement.
struct P {
  Str255 s;
  explicit P(const char* t) { QV_PSTR_FROM_C(s, t, 255); }
  operator ConstStringPtr() const { return s; }
};

// At file level because the action hook is a plain function that gets no pointer to the test.
// SetUp empties it, or one test's calls would count in the next.
std::vector<f32> gFired;
void Fired(f32 value, HifdControl*, u16, u32) { gFired.push_back(value); }

std::vector<f32> gReceived;
// Takes a value only from a data message of exactly four bytes, and copies it out because data is
// untyped and promises no alignment. Other messages get the same answer, 1.
u32 Received(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t, const QVT*,
             u32) {
  if (message == kGVR_MSG_DATA && data && size && *size == sizeof(f32)) {
    f32 v;
    std::memcpy(&v, data, sizeof v);
    gReceived.push_back(v);
  }
  return 1;
}

class HifdDevicesTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    OS_HID_FAKE_INSTALL(true);
    gFired.clear();
    gReceived.clear();
  }
  // The manager goes first, while the source of its devices and the router holding its sockets are
  // still there.
  void TearDown() override {
    HIFD_TEST_RESET();
    OS_HID_FAKE_INSTALL(false);
    _GVR_KILL();
    LoggedTest::TearDown();
  }
  // The kind is tested before n is counted down, so other kinds in the list use up no number:
  // Usb(1) is the second USB device. Null means no manager or too few devices.
  static HifdDevice* Usb(int n = 0) {
    for (HifdDevice* d = HIFD_MANAGER() ? HIFD_MANAGER()->devices : nullptr; d; d = d->next)
      if (d->kind == kHIFD_USB && n-- == 0) return d;
    return nullptr;
  }
  // Counts from 0. A null device or a place past the end gives null, which lets the table test
  // show that no extra control was made.
  static HifdControl* At(HifdDevice* d, int n) {
    HifdControl* c = d ? d->controls : nullptr;
    while (c && n--) c = c->next;
    return c;
  }
};

TEST_F(HifdDevicesTest, ElementsBecomeControlsNamedByTheirUsage) {
  struct Case {
    OS_HID_ELEMENT element;
    u32 kind;
    const char* name;
    // Expected to be (min + max) / 2 in whole numbers: 0..255 gives 127, 0..7 gives 3, and
    // -32768..32767 gives -1 / 2, which is 0.
    i32 centre;
  } cases[] = {
      {{9, 3, 0x10120, 0, 1}, kHIFD_BUTTON, "Button 3", 0},
      {{1, 48, 0x30000, 0, 255}, kHIFD_VALUE, "X", 127},
      {{1, 49, 0x30001, -127, 127}, kHIFD_VALUE, "Y", 0},
      {{1, 50, 0x30002, -32768, 32767}, kHIFD_VALUE, "Z", 0},
      {{1, 54, 4, 0, 1023}, kHIFD_VALUE, "Slider", 511},
      {{1, 55, 5, 0, 255}, kHIFD_VALUE, "Dial", 127},
      {{1, 56, 6, 0, 255}, kHIFD_VALUE, "Wheel", 127},
      {{1, 57, 7, 0, 7}, kHIFD_VALUE, "Hatswitch", 3},
      {{1, 51, 8, -5, 4}, kHIFD_VALUE, "Generic Control", 0},  // truncated towards zero
      {{7, 4, 9, 0, 1}, kHIFD_BUTTON, "Generic Control", 0},   // a key of a keyboard page: a button
      {{9, 12, 10, 0, 1}, kHIFD_BUTTON, "Button 12", 0},
      {{0xFF00, 1, 11, 0, 255}, kHIFD_VALUE, "Vendor Special", 127},
  };
  std::vector<OS_HID_ELEMENT> elements;
  // Table order is kept, since the loop below pairs case i with control i.
  for (const Case& c : cases) elements.push_back(c.element);
  OS_HID_FAKE_ADD("Shuttle Pro", elements);
  OS_HID_FAKE_UNREADABLE("/dev/input/event7: Permission denied");
  ASSERT_EQ(HIFD_INIT(0xFF), 1);
  HifdDevice* d = Usb();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(S(d->name), "Shuttle Pro");
  EXPECT_EQ(d->id, HIFD_DEVICE_ID(P("Shuttle Pro"), kHIFD_USB));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const HifdControl* c = At(d, int(i));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, cases[i].kind);
    EXPECT_EQ(S(c->name), cases[i].name);
    EXPECT_EQ(c->flags, u32(kHIFD_FLAGS_OTHER));
    EXPECT_EQ(c->minimum, cases[i].element.min);
    EXPECT_EQ(c->maximum, cases[i].element.max);
    EXPECT_EQ(c->centre, cases[i].centre);
    EXPECT_EQ(c->cookie, cases[i].element.cookie);
    EXPECT_EQ(c->usagePage, cases[i].element.page);
    EXPECT_EQ(c->usage, cases[i].element.usage);
    // Places count from 1, so the first control is d->id | 1. Stored links name this number; a
    // change in the numbering would point them at other controls.
    EXPECT_EQ(c->id, d->id | u32(i + 1)) << "the element's place fixes its id";
  }
  EXPECT_EQ(At(d, int(std::size(cases))), nullptr);
  bool logged = false;
  for (const std::string& line : Logged())
    logged |= line.find("[HIDMAN] Cannot read /dev/input/event7: Permission denied") != std::string::npos;
  EXPECT_TRUE(logged) << "an unreadable node is logged";
}

TEST_F(HifdDevicesTest, QueuedEventsAreTakenTenAPass) {
  const int box = OS_HID_FAKE_ADD("Fader Box", {{1, 54, 1, 0, 100}, {9, 1, 2, 0, 1}});
  ASSERT_EQ(HIFD_INIT(0xFF), 1);
  HifdControl* fader = At(Usb(), 0);
  ASSERT_NE(fader, nullptr);
  for (i32 v = 1; v <= 25; ++v) OS_HID_FAKE_PUSH(box, 1, v);
  OS_HID_FAKE_PUSH(box, 99, 1);  // an element the device does not have: taken and ignored
  // Twenty-six events wait. Two passes end at 10 and 20, the third takes the last five values and
  // the stray one, and the fourth finds nothing and leaves 25 standing.
  const i32 after[] = {10, 20, 25, 25};
  for (i32 want : after) {
    _HIFD_IDLE();
    EXPECT_EQ(fader->raw, want);
  }
  EXPECT_FLOAT_EQ(fader->value, 0.25f);
  // a button's press and release reach the action linked to it
  HifdControl* button = At(Usb(), 1);
  // Registering the action makes no connection by itself; the link record, fetched with 1 because
  // it does not exist yet, names the control in mainId.
  ASSERT_EQ(HIFD_ADD_NEEDS(P("Deck"), P("Play"), 1, kHIFD_BUTTON, Fired, 0), 1);
  HIFD_LINK_OF(HIFD_ACTION_ID(P("Deck"), P("Play"), 1), 1)->mainId = button->id;
  OS_HID_FAKE_PUSH(box, 2, 1);
  // A pass after each push. The button's value is seen at 1 and then at 0, giving two calls.
  _HIFD_IDLE();
  OS_HID_FAKE_PUSH(box, 2, 0);
  _HIFD_IDLE();
  EXPECT_EQ(gFired, (std::vector<f32>{1.0f, 0.0f}));
}

TEST_F(HifdDevicesTest, AValueControlPublishedAsASocketCarries200TimesItsValue) {
  const int box = OS_HID_FAKE_ADD("Fader Box", {{1, 48, 1, 0, 200}, {9, 1, 2, 0, 1}});
  ASSERT_EQ(HIFD_INIT(0xFF), 1);
  HifdControl* x = At(Usb(), 0);
  HifdControl* button = At(Usb(), 1);
  HIFD_PROPERTY_OF(x->id, 1)->flags = kHIFD_SOCKET;
  HIFD_PROPERTY_OF(button->id, 1)->flags = kHIFD_SOCKET;
  OS_HID_FAKE_PUSH(box, 1, 50);
  _HIFD_IDLE();  // the settings read at start marked a rematch: the sockets come first
  ASSERT_NE(x->socket, nullptr);
  EXPECT_EQ(button->socket, nullptr) << "only value controls are published";
  GvrSocketDescription desc{};
  ASSERT_TRUE(GVR_SOCKET_GET_PROPERTY(x->socket, kGVR_PROP_DESCRIPTION, &desc));
  EXPECT_EQ(S(desc.name), "Fader Box.X");
  // a destination connected is given the level at once, later changes follow
  GvrSocketDescription in{};
  QV_PSTR_FROM_C(in.name, "Meter", 255);
  // The meter takes over the published socket's format so that both ends of the cross agree.
  in.dataFormat = desc.dataFormat;
  GVR_SOCKET* meter = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_INPUT, 2, &in, 0, Received, 0);
  ASSERT_NE(meter, nullptr);
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, x->socket, meter));
  // The router's own pass runs before the next reading is pushed, so the meter hears the first
  // level separately.
  _GVR_IDLE(nullptr);
  OS_HID_FAKE_PUSH(box, 1, 150);
  _HIFD_IDLE();
  _GVR_IDLE(nullptr);
  // The range 0..200 makes readings and levels agree: 50 is 0.25 of the range and 0.25 x 200 is
  // 50; likewise 150 gives 0.75 and 150.
  EXPECT_EQ(gReceived, (std::vector<f32>{50.0f, 150.0f}));
  // The meter is the test's own socket, so it is given back before TearDown ends the router.
  GVR_SOCKET_UNREGISTER(&meter);
}

TEST_F(HifdDevicesTest, TwoDevicesOfOneNameKeepTheirLinksApart) {
  const int first = OS_HID_FAKE_ADD("Pad", {{9, 1, 1, 0, 1}});
  const int second = OS_HID_FAKE_ADD("Pad", {{9, 1, 1, 0, 1}});
  ASSERT_EQ(HIFD_INIT(0xFF), 1);
  ASSERT_NE(Usb(1), nullptr);
  EXPECT_EQ(Usb(0)->id, HIFD_DEVICE_ID(P("Pad"), kHIFD_USB)) << "the first keeps the id stored links name";
  EXPECT_NE(Usb(1)->controls->id, Usb(0)->controls->id);
  ASSERT_EQ(HIFD_ADD_NEEDS(P("Deck"), P("Stop"), 2, kHIFD_BUTTON, Fired, 0), 1);
  // Both pads have the same name, usage and cookie; the device part of the control's id is what
  // tells their buttons apart.
  HIFD_LINK_OF(HIFD_ACTION_ID(P("Deck"), P("Stop"), 2), 1)->mainId = Usb(1)->controls->id;
  OS_HID_FAKE_PUSH(first, 1, 1);
  _HIFD_IDLE();
  EXPECT_TRUE(gFired.empty()) << "the first pad's button is not the second's";
  OS_HID_FAKE_PUSH(second, 1, 1);
  _HIFD_IDLE();
  EXPECT_EQ(gFired, (std::vector<f32>{1.0f}));
}

}  // namespace
