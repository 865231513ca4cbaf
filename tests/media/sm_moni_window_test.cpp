// The "Sound Monitor" on the window layer itself, with the controls' meters and the box font, fed
// by clips playing on a WAV sink under the stopped clock: where the panes lie, what a playing
// clip's pane shows (its name, the lit lamp, its levels and the position bar half way at half its
// length), the nineteenth clip without a pane, a closed clip's pane hidden, the disk load, and
// how it looks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "media/sm_clip.h"
#include "media/sm_moni.h"
#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_sound.h"
#include "support/sound_files.h"
#include "ui/qv_pane.h"

namespace {

using sm_internal::gSM;

// Runs the monitor on real windows, with time that moves only when a test calls Play. Clips go to
// a WAV sink; each step of Play lets reads and the device catch up, then idles the sound layer,
// then the windows, which show the state that pass left. Tests read the result back from element
// values, titles and pixels. The clock must be manual and the device added before clips are opened
// and played.
class SmMoniWindowTest : public ControlsFixture {
 protected:
  std::vector<SM_CLIP*> clips;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_CLOCK_SET_MANUAL(true);
    ASSERT_EQ(SM_INIT(), 1);
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    ASSERT_TRUE(OS_SOUND_ADD_DEVICE("WAVE test", kOS_SOUND_WAV, home + "/out.wav"));
    _SM_MONI_OPEN();
    ASSERT_NE(gSM->monitor, nullptr);
    window = static_cast<QVWIND*>(gSM->monitor);
    Drain();
  }
  void TearDown() override {
    // Clips close before the devices are reset, since an open clip may still hold a channel on one
    // of them.
    for (SM_CLIP*& c : clips) SM_CLOSE(&c);
    _SM_MONI_CLOSE();
    OS_SOUND_RESET_DEVICES();
    // The settings are shared, so the defaults are put back for whatever runs next.
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    ControlsFixture::TearDown();
  }
  // A stereo 16-bit AIFF of `seconds` at 44.1 kHz whose samples stand at a level, opened on the
  // WAV sink.
  SM_CLIP* Open(const std::string& name, u32 seconds = 3, i16 level = 8000) {
    sound_files::Aiff a;
    a.rate = 44100;
    a.frames = seconds * 44100;
    a.samples.resize(size_t(a.frames) * 4);
    for (size_t i = 0; i < a.samples.size(); i += 2) {
      // i / 4 is the frame number, so both channels of a frame get the same value and the sign
      // flips from one frame to the next. The peak is then the level itself.
      const i16 v = (i / 4) % 2 ? level : i16(-level);
      // AIFF samples are big-endian: 8000 is 0x1F40 and is stored as 0x1F, 0x40.
      a.samples[i] = u8(u16(v) >> 8), a.samples[i + 1] = u8(v);
    }
    const sound_files::Bytes b = sound_files::MakeAiff(a);
    std::ofstream(home + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + name, &s, 0));
    SM_CLIP* c = SM_OPEN(&s, 2, 2, 0, nullptr, nullptr);
    EXPECT_NE(c, nullptr) << name;
    clips.push_back(c);
    return c;
  }
  // Time on the clock in steps of 100 ms, each with the sound layer's and the windows' idle.
  void Play(u32 ms) {
    // Time is rounded up to whole steps: 1500 ms takes 15 steps, and 50 ms would still advance the
    // clock by 100.
    for (u32 t = 0; t < ms; t += 100) {
      OS_CLOCK_ADVANCE_US(100000);
      OS_IO_DRAIN();
      for (SM_CLIP* c : clips) {
        // Entries may be null, and an open clip may have no output yet; neither has a channel to
        // wait for.
        if (c && _SM_CLIP_OUT(c)) {
          // A failed assertion here leaves only Play, and the calling test goes on.
          ASSERT_TRUE(OS_SOUND_SETTLE(_SM_CLIP_OUT(c)->channel));
        }
      }
      _FT_ASYNC_CHECK();
      // The sound layer runs before the windows, because they draw from the slots and counts it
      // updates.
      _SM_IDLE(nullptr);
      _QV_WIND_IDLE_ALL();
    }
    Drain();
  }
  // The page window of pane n (from 1).
  QVWIND* Pane(u16 n) const {
    // A pane is recognised by its layout and by the address of its slot, not by the clip in the
    // slot, so empty panes are found too. Pane 1 belongs to slot 0.
    for (QVWIND* w = gWINDLIST; w; w = w->next)
      if (w->ditlId == kSM_MONI_PANE_LAYOUT && w->userData == &gSM->monitorSlots[n - 1]) return w;
    return nullptr;
  }
  // A null window gives a null element, so lookups can be chained and checked once at the end.
  static QVELEMENT* El(QVWIND* w, u16 index) { return w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr; }
  static std::string Title(QVELEMENT* e) {
    return e ? std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]) : "<none>";
  }
  // The pane's rectangle in the monitor's coordinates.
  QVRECT Area(u16 n) const {
    QVRECT r{};
    // Pane elements follow directly after the window's own, so pane 1 is the first index past
    // kSM_MONI_ELEMENTS.
    QV_ELEMENT_GETPOS(window, u16(kSM_MONI_ELEMENTS + n), &r);
    return r;
  }
  void Snap(const std::string& name) const {
    // The picture is only saved for someone to look at; nothing is compared with it.
    OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(window->view->window->port));
  }

  // Borrowed from the shared state; _SM_MONI_CLOSE disposes of the window, not the fixture.
  QVWIND* window = nullptr;
};

TEST_F(SmMoniWindowTest, ThePanesLieInColumnsOfSixBelowTheLoads) {
  QVRECT disk{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(window, kSM_MONI_DISK, &disk));
  struct Case {
    u16 pane, from;
    // Distances between two panes are checked, not fixed positions, because the start depends on
    // the elements above. Pane 6 is five rows of 63 below pane 1, and pane 7 is back in the top
    // row, one column of 200 to the right.
    i16 down, right;
  } cases[] = {{2, 1, 63, 0}, {6, 1, 5 * 63, 0}, {7, 1, 0, 200}, {13, 7, 0, 200}, {18, 12, 0, 200}, {14, 13, 63, 0}};
  for (const Case& c : cases) {
    const QVRECT a = Area(c.pane), b = Area(c.from);
    EXPECT_EQ(a.top - b.top, c.down) << "pane " << c.pane << " from " << c.from;
    EXPECT_EQ(a.left - b.left, c.right) << "pane " << c.pane << " from " << c.from;
    EXPECT_EQ(a.bottom - a.top, kSM_MONI_PANE_HEIGHT);
    EXPECT_EQ(a.right - a.left, kSM_MONI_PANE_WIDTH);
  }
  EXPECT_GT(Area(1).top, disk.bottom) << "below the window's own elements";
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(window->view, &width, &height);
  EXPECT_EQ(width, 3 * 200);
  // Pane 6 ends the first column, so its bottom plus the margin of 3 sets the height.
  EXPECT_EQ(height, Area(6).bottom + 3);
  for (u16 n = 1; n <= 18; ++n) {
    QVWIND* p = Pane(n);
    // Empty panes have their windows from the start; only their elements are hidden.
    ASSERT_NE(p, nullptr) << n;
    EXPECT_FALSE(QV_ELEMENT_GETVIS(p, kSM_PANE_NAME)) << "pane " << n << " starts empty";
  }
  EXPECT_EQ(Title(El(window, kSM_MONI_DISK)), "Disk Load");
  EXPECT_EQ(Title(El(window, kSM_MONI_CPU)), "CPU Load");
  Snap("empty");
}

TEST_F(SmMoniWindowTest, APlayingClipShowsItsNameItsLitLampAndAHalfBarAtHalfItsLength) {
  SM_CLIP* c = Open("Three seconds.aif");
  QVWIND* p = Pane(1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(QV_ELEMENT_GETVIS(p, kSM_PANE_NAME)) << "shown once the clip opened";
  EXPECT_EQ(QV_ELEMENT_GETVAL(p, kSM_PANE_PLAYING), 0);
  QVELEMENT* lamp = El(p, kSM_PANE_PLAYING);
  ASSERT_NE(lamp, nullptr);
  const i16 lampV = i16((lamp->rect.top + lamp->rect.bottom) / 2), lampH = i16((lamp->rect.left + lamp->rect.right) / 2);
  // Sampled before the clip starts, to have the unlit colour to compare with.
  const OS_RGB dark = Pixel(window, lampH, lampV);
  ASSERT_EQ(SM_START(c), 1);
  Play(1500);
  EXPECT_EQ(Title(El(p, kSM_PANE_NAME)), "Three seconds.aif");
  EXPECT_EQ(QV_ELEMENT_GETVAL(p, kSM_PANE_PLAYING), 1);
  const OS_RGB lit = Pixel(window, lampH, lampV);
  // Channels have 16 bits, so 0x4000 asks for a rise of a quarter of the range.
  EXPECT_GT(lit.red, dark.red + 0x4000) << "the lamp lights";
  for (u16 m : {kSM_PANE_LEFT, kSM_PANE_RIGHT}) {
    // A level of 8000 out of 32768 is about 24 percent; the bounds are wide and leave room for the
    // meter's scale.
    EXPECT_GT(El(p, m)->value, 30u) << "meter " << m;
    EXPECT_LT(El(p, m)->value, 100u) << "meter " << m << ": a quarter of full scale";
  }
  // The bar: 1.5 s of 3 s, 37 of 75 frames, filled to its middle.
  QVELEMENT* bar = El(p, kSM_PANE_POSITION);
  ASSERT_NE(bar, nullptr);
  // At 25 frames a second the 3 s clip has 75 frames, and 1.5 s is 37.5, cut to 37.
  EXPECT_EQ(bar->maximum, 75u);
  EXPECT_EQ(bar->value, 37u);
  const QVRECT& r = bar->rect;
  const i16 v = i16((r.top + r.bottom) / 2), w = i16(r.right - r.left);
  // 37 of 75 puts the edge at about 49 percent of the width, so samples at 45 and 55 percent fall
  // on either side of it.
  const OS_RGB done = Pixel(window, i16(r.left + w * 45 / 100), v), rest = Pixel(window, i16(r.left + w * 55 / 100), v);
  EXPECT_LT(done.red + 0x2000, rest.red) << "filled left of the middle, not right of it";
  // Samples a tenth in from each end must match their side's colour, which shows that both parts
  // are filled evenly.
  EXPECT_TRUE(Is(Pixel(window, i16(r.left + w / 10), v), RGBColor{done.red, done.green, done.blue}));
  EXPECT_TRUE(Is(Pixel(window, i16(r.right - w / 10), v), RGBColor{rest.red, rest.green, rest.blue}));
  for (u16 n = 2; n <= 18; ++n) EXPECT_FALSE(QV_ELEMENT_GETVIS(Pane(n), kSM_PANE_NAME)) << n;
  Snap("playing");
  // Compares only the top left corner, 200 wide and 100 high.
  ExpectControlGolden(window, QVRECT{0, 0, 100, 200}, "sm_monitor_playing");
  // With the 1500 ms before, this makes 3.5 s, past the end of the 3 s clip.
  Play(2000);
  EXPECT_EQ(QV_ELEMENT_GETVAL(p, kSM_PANE_PLAYING), 0) << "played out";
  EXPECT_TRUE(QV_ELEMENT_GETVIS(p, kSM_PANE_NAME)) << "an open clip keeps its pane";
}

TEST_F(SmMoniWindowTest, ANineteenthClipGetsNoPaneAndAClosedClipsPaneHides) {
  for (int i = 1; i <= 19; ++i) Open("Clip " + std::to_string(i) + ".aif", 1);
  // No clip was started; the step only lets the windows idle.
  Play(100);
  for (u16 n = 1; n <= 18; ++n) {
    EXPECT_TRUE(QV_ELEMENT_GETVIS(Pane(n), kSM_PANE_NAME)) << n;
    EXPECT_EQ(Title(El(Pane(n), kSM_PANE_NAME)), "Clip " + std::to_string(n) + ".aif");
  }
  for (SM_CLIP* s : gSM->monitorSlots) EXPECT_NE(s, clips[18]) << "the nineteenth has no pane";
  SM_CLOSE(&clips[3]);
  Play(100);
  QVWIND* four = Pane(4);
  // Checks every element of the pane, as a single one left visible would still show in an empty
  // pane.
  for (u16 e = 1; e <= kSM_PANE_ELEMENTS; ++e) EXPECT_FALSE(QV_ELEMENT_GETVIS(four, e)) << "element " << e;
  EXPECT_EQ(Title(El(four, kSM_PANE_NAME)), "");
  EXPECT_TRUE(QV_ELEMENT_GETVIS(Pane(5), kSM_PANE_NAME)) << "the others stay";
  Snap("pane_4_closed");
  Open("Clip 20.aif", 1);
  // Checked without a Play in between, so the pane has to be filled while the clip opens, not at
  // the next idle.
  EXPECT_TRUE(QV_ELEMENT_GETVIS(four, kSM_PANE_NAME)) << "the next clip takes the free pane at once";
  EXPECT_EQ(Title(El(four, kSM_PANE_NAME)), "Clip 20.aif");
}

TEST_F(SmMoniWindowTest, TheDiskLoadIsZeroWithoutClipsAndTheShareOfReadingClipsWithThem) {
  Play(200);
  EXPECT_EQ(El(window, kSM_MONI_DISK)->value, 0u) << "no clip";
  EXPECT_EQ(QV_ELEMENT_GETVAL(window, kSM_MONI_READING), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SM_START(Open("Load " + std::to_string(i) + ".aif", 3)), 1);
  bool read = false;
  // Thirty steps of 100 ms cover the clips' whole 3 s, and all three must keep their channel to
  // the last step.
  for (int step = 0; step < 30; ++step) {
    Play(100);
    _QV_WIND_IDLE_ALL();  // the window shows the counts of the sound layer's last pass
    // The expected value comes from the monitor's own function, so this checks that the window
    // shows the current counts, not that the percentage is right.
    const u32 want = _SM_MONI_DISK_LOAD(gSM->reading, gSM->withChannel);
    EXPECT_EQ(El(window, kSM_MONI_DISK)->value, want) << gSM->reading << " of " << gSM->withChannel;
    EXPECT_EQ(QV_ELEMENT_GETVAL(window, kSM_MONI_READING), gSM->reading ? 1 : 0);
    EXPECT_EQ(gSM->withChannel, 3u);
    // Collected over all steps, because a single step may pass without a read.
    read = read || gSM->reading;
  }
  EXPECT_TRUE(read) << "three seconds of three clips take reads";
  for (SM_CLIP*& c : clips) SM_CLOSE(&c);
  Play(200);
  EXPECT_EQ(El(window, kSM_MONI_DISK)->value, 0u) << "all closed";
  EXPECT_EQ(QV_ELEMENT_GETVAL(window, kSM_MONI_READING), 0);
}

}  // namespace
