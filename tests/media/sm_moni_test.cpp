// The "Sound Monitor" through a recording window layer: the window and its 18 panes as built,
// the slots as clips open and close (a nineteenth gets none; a freed pane empties and goes to the
// next clip), the disk load and its light, the processor load's zones, and no window headless.
#include "media/sm_moni.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/smpte.h"
#include "media/sm_clip.h"
#include "media/sm_ui_fake.h"
#include "support/sound_files.h"

namespace {

using sm_internal::gSM;

// Checks what the monitor asks of a window layer, with a fake layer that records calls and keeps
// titles, values, visibility and areas. The fake has to be installed before the monitor opens,
// because without a layer no window is made. Clips opened by a test go through the sound layer
// into the shared slots, and the test then compares those slots with what the fake was told.
class SmMoniTest : public LoggedTest {
 protected:
  // Clips in the order they were opened, so index n is clip n + 1; a clip closed by a test keeps
  // its place here and later ones do not move up.
  std::vector<SM_CLIP*> clips;
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    ASSERT_EQ(SM_INIT(), 1);
    SmUiFake::Install();
    // Reserved before the window opens, so adding the 18 panes causes no reallocation.
    SmUiFake::panes.reserve(32);
    _SM_MONI_OPEN();
    ASSERT_NE(gSM->monitor, nullptr);
  }
  void TearDown() override {
    for (SM_CLIP*& c : clips) SM_CLOSE(&c);
    _SM_MONI_CLOSE();
    QV_UI_INSTALL(nullptr);
    LoggedTest::TearDown();
  }
  SM_CLIP* Open(const std::string& name) {
    sound_files::Aiff a;
    a.frames = 4410;
    // Four bytes to a frame: 4410 frames make 17640 bytes, all of one value, since only the clip's
    // name and slot matter here.
    a.samples.assign(size_t(a.frames) * 4, 0x11);
    const sound_files::Bytes b = sound_files::MakeAiff(a);
    std::ofstream(home + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + name, &s, 0));
    SM_CLIP* c = SM_OPEN(&s, 2, 0, 0, nullptr, nullptr);
    EXPECT_NE(c, nullptr) << name;
    clips.push_back(c);
    return c;
  }
  // Panes count from 0 here, like the slots, while the recorded pane calls number them from 1.
  static QVWIND* Pane(size_t n) { return SmUiFake::PaneWindow(n); }
  static std::string Name(size_t n) { return SmUiFake::titles[{Pane(n), kSM_PANE_NAME}]; }
  // The name element stands for the whole pane.
  static bool Visible(size_t n) { return SmUiFake::visible[{Pane(n), kSM_PANE_NAME}] != 0; }
};

TEST_F(SmMoniTest, TheWindowHasItsMetersAndEighteenPanesInColumnsOfSix) {
  using F = SmUiFake;
  EXPECT_EQ(F::calls.front(), "window 4510 " + std::to_string(FOURCC("smmo")));
  EXPECT_EQ((F::titles[{F::Window(), 0}]), "Sound Monitor");
  EXPECT_EQ((F::titles[{F::Window(), kSM_MONI_DISK}]), "Disk Load");
  EXPECT_EQ((F::titles[{F::Window(), kSM_MONI_CPU}]), "CPU Load");
  // Calls are matched as recorded text, so a count of exactly one also fails on a repeated call.
  EXPECT_EQ(F::Count("meter 0 2 1 0 50 75 100"), 1u);
  EXPECT_EQ(F::Count("meter 0 3 1 0 75 84 100"), 1u) << "zones of a maximum of 100";
  EXPECT_EQ(F::Count("variant 0 1 1"), 1u);
  ASSERT_EQ(F::panes.size(), 18u);
  // Pane n sits on element n + 4: the first on 5, the eighteenth on 22.
  EXPECT_EQ(F::Count("pane 5 1 4500"), 1u);
  EXPECT_EQ(F::Count("pane 22 18 4500"), 1u);
  EXPECT_EQ(F::Count("meter 1 1 1 0 162 230 255"), 18u);
  EXPECT_EQ(F::Count("meter 1 2 1 0 162 230 255"), 18u);
  EXPECT_EQ(F::Count("variant 1 5 1"), 18u);
  // No element positions in this window layer: the panes start at the top.
  struct Area {
    u16 element;
    QVRECT rect;
  } areas[] = {{5, {3, 3, 63, 197}}, {10, {318, 3, 378, 197}}, {11, {3, 203, 63, 397}}, {22, {318, 403, 378, 597}}};
  // Rows step by 63 and columns by 200. Element 10 is the sixth pane, at 3 + 5 * 63 = 318 from the
  // top; element 11 starts the second column at 3 + 200 = 203 from the left.
  for (const Area& a : areas) {
    const QVRECT r = F::areas[{F::Window(), a.element}];
    EXPECT_EQ(r.top, a.rect.top) << a.element;
    EXPECT_EQ(r.left, a.rect.left) << a.element;
    EXPECT_EQ(r.bottom, a.rect.bottom) << a.element;
    EXPECT_EQ(r.right, a.rect.right) << a.element;
  }
  // Three columns of 200 give 600, and the lowest pane's bottom at 378 plus a margin of 3 gives
  // 381.
  EXPECT_EQ(F::Count("size 600 381"), 1u);
  for (size_t n = 0; n < 18; ++n) EXPECT_FALSE(Visible(n)) << "pane " << n << " starts hidden";
}

TEST_F(SmMoniTest, TheFirstEighteenClipsTakeThePanesAndAFreedPaneGoesToTheNextClip) {
  for (int i = 1; i <= 19; ++i) Open("Clip " + std::to_string(i) + ".aif");
  for (size_t n = 0; n < 18; ++n) {
    EXPECT_EQ(gSM->monitorSlots[n], clips[n]) << n;
    EXPECT_TRUE(Visible(n)) << n;
    EXPECT_EQ(Name(n), "Clip " + std::to_string(n + 1) + ".aif");
  }
  for (SM_CLIP* s : gSM->monitorSlots) EXPECT_NE(s, clips[18]) << "the nineteenth has no pane";
  SM_CLOSE(&clips[3]);
  // The slot stays empty although the nineteenth clip is still open: a freed pane goes to a clip
  // opened afterwards, not to one that came too late.
  EXPECT_EQ(gSM->monitorSlots[3], nullptr);
  EXPECT_FALSE(Visible(3));
  EXPECT_EQ(Name(3), "");
  SM_CLIP* next = Open("Clip 20.aif");
  EXPECT_EQ(gSM->monitorSlots[3], next);
  EXPECT_TRUE(Visible(3));
  EXPECT_EQ(Name(3), "Clip 20.aif");
}

TEST_F(SmMoniTest, TheDiskLoadIsTheShareOfChannelsThatRead) {
  struct Case {
    u16 reading, withChannel;
    // The load is a percentage cut to a whole number, so 2 of 3 gives 66, and no channels at all
    // gives 0 instead of a division by zero. The light is on or off, whatever the number reading.
    i32 load, light;
  } cases[] = {{0, 0, 0, 0}, {1, 3, 33, 1}, {3, 3, 100, 1}, {0, 2, 0, 0}, {2, 3, 66, 1}};
  for (const Case& c : cases) {
    // The counts are set directly and only the windows idle, so no sound pass is called in
    // between.
    gSM->reading = c.reading, gSM->withChannel = c.withChannel;
    SmUiFake::IdleAll();
    EXPECT_EQ((SmUiFake::values[{SmUiFake::Window(), kSM_MONI_DISK}]), c.load) << c.reading << "/" << c.withChannel;
    EXPECT_EQ((SmUiFake::values[{SmUiFake::Window(), kSM_MONI_READING}]), c.light) << c.reading << "/" << c.withChannel;
  }
  // The counts live in the shared state, so they go back to zero before the teardown.
  gSM->reading = gSM->withChannel = 0;
}

TEST_F(SmMoniTest, ClosingTheWindowRemovesThePaneSetsAndHeadlessThereIsNone) {
  // The teardown closes the monitor a second time, so closing must also work with no window open.
  _SM_MONI_CLOSE();
  EXPECT_EQ(SmUiFake::Count("pane kill"), 18u);
  EXPECT_EQ(gSM->monitor, nullptr);
  QV_UI_INSTALL(nullptr);
  _SM_MONI_OPEN();
  EXPECT_EQ(gSM->monitor, nullptr);
  Open("Alone.aif");
  for (SM_CLIP* s : gSM->monitorSlots) EXPECT_EQ(s, nullptr);
}

}  // namespace
