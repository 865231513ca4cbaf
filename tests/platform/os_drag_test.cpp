// The in-process drag service: items of flavours with data or promises, the send procedure keeping
// promises, and tracking over the windows with the scripted mouse: the handler's messages in order,
// the outline on the overlay, and the receive handler on a release over a window only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os_clock.h"
#include "platform/os_drag.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_windows.h"

namespace {

// Exercises the drag service from both ends: a flavour table is filled and read back, then whole
// drags run from scripted mouse samples. The callbacks Track, Receive and Send log into globals,
// and the tests compare those logs with the expected messages and drops. The fixture clears the
// globals, installs the handlers and makes a fresh drag before a test body runs. A mouse script
// has to be loaded before OS_DRAG_TRACK, which consumes it up to the release.
constexpr std::uint32_t kTEXT = 0x54455854, kPICT = 0x50494354, kFURL = 0x6675726C;

struct Heard {
  std::int16_t message;
  OS_WINDOW* window;
};
std::vector<Heard> gHeard;
std::vector<OS_WINDOW*> gReceived;
std::int16_t gReceiveAnswer = 0;
int gSends = 0;

std::int16_t Track(std::int16_t message, OS_WINDOW* w, void*, OS_DRAG*) {
  gHeard.push_back({message, w});
  return 0;
}
std::int16_t Receive(OS_WINDOW* w, void*, OS_DRAG*) {
  gReceived.push_back(w);
  return gReceiveAnswer;
}
// Keeps a promise by storing the bytes back into the drag while the request for them is still
// running. Only kFURL is honoured; other types return an error that the caller of
// OS_DRAG_GET_FLAVOR_DATA gets back. The count goes up before the type check, so refusals are
// counted too.
std::int16_t Send(std::uint32_t type, void*, std::uint32_t item, OS_DRAG* drag) {
  ++gSends;
  if (type != kFURL) return kOS_DRAG_BAD_FLAVOR;
  const std::string url = "file:///x";
  return OS_DRAG_SET_FLAVOR_DATA(drag, item, type, url.data(), url.size()) ? 0 : kOS_DRAG_BAD_FLAVOR;
}

class OsDragTest : public ::testing::Test {
 protected:
  OS_DRAG* drag = nullptr;
  void SetUp() override {
    OS_EVENT_INIT();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_CLOCK_SET_MANUAL(true);
    gHeard.clear();
    gReceived.clear();
    gReceiveAnswer = 0;
    gSends = 0;
    OS_DRAG_INSTALL_HANDLERS(Track, Receive, nullptr);
    drag = OS_DRAG_NEW();
  }
  void TearDown() override {
    OS_DRAG_DISPOSE(drag);
    OS_DRAG_REMOVE_HANDLERS();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    // Drains window events left in the queue so that they do not carry over into the next test.
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_WINDOW, 1);
    OS_CLOCK_SET_MANUAL(false);
  }
  static OS_WINDOW* Shown(OS_RECT content) {
    OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_PLAIN, 0, content);
    OS_WIN_SHOW(w);
    return w;
  }
  // Builds one button-down sample for each held point and ends with a single button-up sample,
  // which is what finishes the tracking loop.
  static void Script(std::vector<OS_POINT> held, OS_POINT up) {
    std::vector<OS_MOUSE_SAMPLE> s;
    for (OS_POINT p : held) s.push_back({p, true, 1});
    s.push_back({up, false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
  }
  // Collapses a run of kOS_DRAG_IN_WINDOW into one entry, since its length depends on how many
  // samples fall in the window. Other messages are kept even when repeated, so a doubled enter or
  // leave still shows.
  std::vector<std::int16_t> Messages() const {
    std::vector<std::int16_t> m;
    for (const Heard& h : gHeard)
      if (m.empty() || m.back() != h.message || h.message != kOS_DRAG_IN_WINDOW) m.push_back(h.message);
    return m;
  }
};

TEST_F(OsDragTest, FlavoursHoldDataOrPromisesThatTheSendProcedureKeeps) {
  OS_DRAG_SET_SEND_PROC(drag, Send, nullptr);
  ASSERT_TRUE(OS_DRAG_ADD_FLAVOR(drag, 7, kTEXT, "abc", 3, 0));
  ASSERT_TRUE(OS_DRAG_ADD_FLAVOR(drag, 7, kFURL, nullptr, 0, 0));
  ASSERT_TRUE(OS_DRAG_ADD_FLAVOR(drag, 7, kPICT, nullptr, 0, kOS_DRAG_SENDER_ONLY));
  ASSERT_TRUE(OS_DRAG_ADD_FLAVOR(drag, 7, kTEXT, "abcd", 4, 0));  // replaces the first
  EXPECT_EQ(OS_DRAG_COUNT_ITEMS(drag), 1);
  // Items are numbered from 1 here, and an index past the end gives 0 instead of an error.
  EXPECT_EQ(OS_DRAG_ITEM_REF(drag, 1), 7u);
  EXPECT_EQ(OS_DRAG_ITEM_REF(drag, 2), 0u);
  EXPECT_EQ(OS_DRAG_COUNT_FLAVORS(drag, 7), 3);
  std::uint32_t type = 0, flags = 0;
  // PICT is still third, so adding TEXT again replaced it in place: removing and appending would
  // have put TEXT here.
  ASSERT_TRUE(OS_DRAG_FLAVOR_AT(drag, 7, 3, &type, &flags));
  EXPECT_EQ(type, kPICT);
  EXPECT_EQ(flags, kOS_DRAG_SENDER_ONLY);
  EXPECT_FALSE(OS_DRAG_FLAVOR_AT(drag, 7, 4, &type, &flags));
  EXPECT_FALSE(OS_DRAG_FLAVOR_AT(drag, 7, 0, &type, &flags));

  std::vector<std::uint8_t> out;
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(drag, 7, kTEXT, &out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");
  EXPECT_EQ(gSends, 0);
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(drag, 7, kFURL, &out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "file:///x");
  // The second read must be served from what Send stored, so the count below stays at 1.
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(drag, 7, kFURL, &out), 0);
  EXPECT_EQ(gSends, 1);  // a kept promise is data from then on
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(drag, 7, kPICT, &out), kOS_DRAG_BAD_FLAVOR);  // the sender refuses
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(drag, 7, 0x41424344, &out), kOS_DRAG_BAD_FLAVOR);
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(drag, 8, kTEXT, &out), kOS_DRAG_BAD_FLAVOR);
  // Data can be set only for a flavour that was added before; setting it does not create one.
  EXPECT_FALSE(OS_DRAG_SET_FLAVOR_DATA(drag, 7, 0x41424344, "x", 1));
  EXPECT_FALSE(OS_DRAG_SET_ITEM_BOUNDS(drag, 8, OS_RECT{}));
  // without a send procedure a promise stays unkept
  OS_DRAG* other = OS_DRAG_NEW();
  OS_DRAG_ADD_FLAVOR(other, 1, kFURL, nullptr, 0, 0);
  EXPECT_EQ(OS_DRAG_GET_FLAVOR_DATA(other, 1, kFURL, &out), kOS_DRAG_BAD_FLAVOR);
  OS_DRAG_DISPOSE(other);
}

TEST_F(OsDragTest, TrackingTellsTheHandlerOfEveryWindowAndDropsOnlyOverOne) {
  OS_WINDOW* a = Shown(OS_RECT{100, 100, 200, 300});
  OS_WINDOW* b = Shown(OS_RECT{100, 400, 200, 600});
  OS_DRAG_ADD_FLAVOR(drag, 1, kTEXT, "t", 1, 0);
  // Rectangles are top, left, bottom, right and points are vertical, then horizontal, so this
  // outline is centred on the starting point 150, 150.
  const std::vector<OS_RECT> outline{OS_RECT{145, 130, 155, 170}};
  std::vector<std::vector<OS_RECT>> overlays;
  OS_DRAG_SET_IDLE([](void* r) { static_cast<std::vector<std::vector<OS_RECT>>*>(r)->push_back(OS_WIN_OVERLAY()); },
                   &overlays);
  Script({{150, 150}, {150, 160}, {150, 450}, {150, 460}}, {150, 460});
  EXPECT_EQ(OS_DRAG_TRACK(drag, OS_POINT{150, 150}, outline), 0);
  // Removed before the next drag, which would otherwise add to the overlays already counted.
  OS_DRAG_SET_IDLE(nullptr, nullptr);
  EXPECT_EQ(Messages(), (std::vector<std::int16_t>{1, 2, 3, 4, 2, 3, 4, 5}));
  // Raw entry 1 is the first window's enter message, as entry 0 announces the drag itself. The
  // closing message carries no window.
  EXPECT_EQ(gHeard[1].window, a);
  EXPECT_EQ(gHeard.back().window, nullptr);
  ASSERT_EQ(gReceived.size(), 1u);
  EXPECT_EQ(gReceived[0], b);
  ASSERT_EQ(overlays.size(), 4u);  // once per sample while the button is held
  ASSERT_EQ(overlays[3].size(), 1u);
  // The mouse went from 150 to 460 horizontally, a travel of 310, and stayed at 150 vertically, so
  // only the left edge changes.
  EXPECT_EQ(overlays[3][0].left, 130 + 310);  // moved by the mouse's travel
  EXPECT_EQ(overlays[3][0].top, 145);
  EXPECT_TRUE(OS_WIN_OVERLAY().empty());
  EXPECT_FALSE(OS_DRAG_IS_TRACKING());

  // off every window: no drop, and the handler hears the drag leave the program
  gHeard.clear();
  gReceived.clear();
  // The release point 500, 700 lies below and to the right of both windows, which end at 200
  // vertically.
  Script({{150, 150}, {500, 700}}, {500, 700});
  EXPECT_EQ(OS_DRAG_TRACK(drag, OS_POINT{150, 150}, outline), kOS_DRAG_CANCELLED);
  EXPECT_TRUE(gReceived.empty());
  EXPECT_EQ(Messages(), (std::vector<std::int16_t>{1, 2, 3, 4, 5}));
  // a receive handler that refuses
  gReceiveAnswer = -1;
  // Released over the first window, so the cancelled result comes from the handler's -1 and not
  // from a missing target.
  Script({{150, 150}}, {150, 150});
  EXPECT_EQ(OS_DRAG_TRACK(drag, OS_POINT{150, 150}, outline), kOS_DRAG_CANCELLED);
}

}  // namespace
