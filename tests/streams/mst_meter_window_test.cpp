// The VU and peak meter's window on the window layer itself, with the controls' meters and the
// box font, fed by the audio capture's "Test Tone" and "File Input": the levels it settles at and
// their colours, its sizes for stereo and mono, the clip light, five silent seconds, the listen
// switch into a sample player and its sound output, the close box, and how it looks.
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/mem.h"
#include "framework/smpte.h"
#include "platform/os_sndin.h"
#include "platform/os_sound.h"
#include "streams/acap.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"

namespace {


class MeterWindowTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_SNDIN_SET_SIGNAL(kOS_SNDIN_SINES);
    ASSERT_TRUE(MST_INIT());
  }
  void TearDown() override {
    if (acap) ACAP_KILL(&acap);
    while (gMSTSYS && gMSTSYS->active) {
      for (MstInstanciator* i = gMSTSYS->instanciators; i; i = i->next)
        if (i->active) i->active->useCount = 0;
      const u32 before = MEM_LLD_COUNT(gMSTSYS->active);
      _MST_IDLE_TASKS(nullptr);
      if (MEM_LLD_COUNT(gMSTSYS->active) == before) break;
    }
    _MST_KILL();
    _GVR_KILL();
    OS_SNDIN_SET_FILE("");
    OS_SOUND_RESET_DEVICES();
    ControlsFixture::TearDown();
  }

  // A capture of the digitizer, wired to a free meter and started.
  void Capture(const char* digitizer, i16 channels = 2) {
    AcapSettings s;
    ACAP_INIT_PREFS(&s);
    QV_PSTR_FROM_C(s.digitizer, digitizer, 63);
    s.digitizerKind = 2;
    s.channels = u16(channels);
    Str255 name;
    QV_PSTR_FROM_C(name, "Capture");
    acap = ACAP_OPEN(&s, 3, 0, 0, 0, name, nullptr, 0);
    ASSERT_NE(acap, nullptr);
    ASSERT_NE(MST_TRANSCODER_FIND_BY_KIND(kMST_VU_METER, 0, 0, &meter), 0u);
    ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, acap->socket, meter.sockets[0].socket));
    ASSERT_TRUE(ACAP_STREAM_START(acap, 1));
    Pass();
    window = Window();
    ASSERT_TRUE(QV_WIND_EXISTS(window));
  }
  // The meter's window: the one of its layout.
  static QVWIND* Window() {
    for (QVWIND* w = gWINDLIST; w; w = w->next)
      if (w->view && w->ditlId == 4910) return w;
    return nullptr;
  }
  // Whole blocks of the capture on the clock, completed by the device's thread, then passes.
  void Blocks(int n) {
    for (int i = 0; i < n; ++i) {
      OS_CLOCK_ADVANCE_US(u64(acap->blockSize) * 1000000u / (44100u * 4u) + 1);
      ASSERT_TRUE(OS_SNDIN_SETTLE());
      Pass();
    }
  }
  static void Pass() {
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    _GVR_IDLE(nullptr);
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  // Passes until the meters stand still (their rise is smoothed over passes).
  static void Settle() {
    for (int i = 0; i < 200; ++i) _QV_WIND_IDLE_ALL();
    Drain();
  }
  QVELEMENT* El(u16 index) const { return QV_ELEMENT_FIND_BY_INDEX(window->elements, index); }
  i32 Value(u16 index) const { return El(index) ? i32(El(index)->value) : -1; }
  static bool Green(const OS_RGB& c) { return c.green > 0x8000 && c.red < 0x8000; }
  static bool Yellow(const OS_RGB& c) { return c.green > 0x8000 && c.red > 0x8000 && c.blue < 0x8000; }

  ACAP* acap = nullptr;
  MstNodeDescriptor meter{};
  QVWIND* window = nullptr;
};

TEST_F(MeterWindowTest, AStereoTestToneSettlesAtOneHundredEightyGreenToOneSixtyFiveYellowAbove) {
  Capture("Test Tone");
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(window->view, &width, &height);
  EXPECT_EQ(width, 275);
  EXPECT_EQ(height, 105);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(window->view));
  Blocks(16);
  Settle();
  EXPECT_EQ(Value(2), 180);
  EXPECT_EQ(Value(3), 180);
  EXPECT_EQ(Value(1), 0) << "a -6 dB tone does not clip";
  // Bar 2 stands from its bottom up in segments two pixels apart: lit green to 165 of 255, lit
  // yellow from there to the value, unlit (dim) above.
  const QVRECT r = El(2)->rect;
  const i16 h = i16((r.left + r.right) / 2);
  auto lit = [&](int value, bool (*colour)(const OS_RGB&)) {
    const i16 y = i16(r.bottom - 1 - (r.bottom - r.top - 1) * value / 255);
    return colour(Pixel(window, h, y)) || colour(Pixel(window, h, i16(y + 1)));
  };
  EXPECT_TRUE(lit(80, Green));
  EXPECT_TRUE(lit(160, Green));
  EXPECT_TRUE(lit(172, Yellow));
  EXPECT_FALSE(lit(172, Green));
  EXPECT_FALSE(lit(200, Yellow) || lit(200, Green)) << "unlit above the value";
  OS_SURFACE* into = nullptr;
  ASSERT_TRUE(OS_WIN_COMPOSE_WINDOW(window->view->window, &into));
  OS_PNG_WRITE((ArtefactDir() / "meter.png").string(), Snapshot(into));
  ExpectGolden(into, "vu_meter_tone", 0.02);
  OS_SURF_DISPOSE(into);
}

TEST_F(MeterWindowTest, MonoIsTheLeftHalfAndFiveSilentSecondsDropEverything) {
  Capture("Test Tone", 1);
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(window->view, &width, &height);
  EXPECT_EQ(width, 137);
  EXPECT_EQ(height, 105);
  Blocks(8);
  Settle();
  EXPECT_GT(Value(2), 150);
  ASSERT_TRUE(ACAP_STREAM_STOP(acap));
  Pass();
  OS_CLOCK_ADVANCE_US(5100000);
  Pass();
  Settle();
  EXPECT_EQ(Value(1), 0);
  EXPECT_EQ(Value(2), 0);
  EXPECT_EQ(Value(4), 0);
}

TEST_F(MeterWindowTest, AFullScaleFileLightsTheClipLampForASecondAtLeast) {
  // A stereo WAVE file at full scale for "File Input".
  const std::filesystem::path file = ArtefactDir() / "full.wav";
  {
    std::vector<i16> samples(44100 * 2 * 4);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 2) % 100 < 50 ? 32767 : -32768;
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto u32le = [&](u32 v) { std::fwrite(&v, 4, 1, f); };
    auto u16le = [&](u16 v) { std::fwrite(&v, 2, 1, f); };
    const u32 bytes = u32(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f), u32le(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f);
    u32le(16), u16le(1), u16le(2), u32le(44100), u32le(44100 * 4), u16le(4), u16le(16);
    std::fwrite("data", 1, 4, f), u32le(bytes);
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
  }
  OS_SNDIN_SET_FILE(file.string());
  Capture("File Input");
  Blocks(2);
  Settle();
  ASSERT_EQ(Value(1), 1) << "lit";
  ASSERT_TRUE(ACAP_STREAM_STOP(acap));
  Pass();
  OS_CLOCK_ADVANCE_US(900000);
  Pass();
  Settle();
  EXPECT_EQ(Value(1), 1) << "still lit within the second";
  OS_CLOCK_ADVANCE_US(5000000);
  Pass();
  Settle();
  EXPECT_EQ(Value(1), 0);
}

TEST_F(MeterWindowTest, TheListenBoxSendsTheToneToASamplePlayerAndTheCloseBoxHides) {
  // The default output is a WAV sink.
  const std::filesystem::path wav = ArtefactDir() / "listened.wav";
  std::filesystem::remove(wav);
  OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT);
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE(kOS_SOUND_DEFAULT, kOS_SOUND_WAV, wav.string()));
  Capture("Test Tone");
  MstNodeDescriptor player{};
  ASSERT_NE(MST_TRANSCODER_FIND_BY_KIND(kMST_SAMPLE_PLAYER, 0, 0, &player), 0u);
  const u16 playerIn = player.sockets[0].number, level = player.sockets[0].level;
  QVELEMENT* box = El(6);
  ASSERT_NE(box, nullptr);
  const QVPOINT middle{i16((box->rect.top + box->rect.bottom) / 2), i16(box->rect.left + 6)};
  Press(window, middle);
  Pass();
  u16 source = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, playerIn, level), acap->socket);
  // The player starts once ten blocks wait, and its sink (on the sound device's thread) gets the
  // tone: blocks go on until it has, for at most 20 s of real time.
  auto peak = [&] {
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    i32 most = 0;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) most = std::max<i32>(most, i16(u16(u8(bytes[i])) | u16(u8(bytes[i + 1])) << 8));
    return most;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Blocks(10);
  while (peak() <= 16000 && std::chrono::steady_clock::now() < deadline) {
    Blocks(1);
    std::this_thread::yield();
  }
  EXPECT_GT(peak(), 16000) << "the -6 dB tone";
  Press(window, middle);
  Pass();
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &source, playerIn, level), nullptr) << "a second click disconnects";
  OS_INPUT_MOUSE_DOWN(OS_POINT{BoxCentre(window->view, kOS_PART_CLOSE).v, BoxCentre(window->view, kOS_PART_CLOSE).h}, 0);
  Drain();
  ASSERT_TRUE(QV_WIND_EXISTS(window));
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(window->view));
}

}  // namespace
