// A media player device over a Quantel RCP player through the device server: a client loads a
// container entry (whose device file id is the server's clip 123) onto the device and plays it,
// over the message server, while our RCP emulator answers on loopback TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "devman_fixture.h"
#include "players/mpr.h"
#include "players/mpr_qrcp.h"
#include "players/qrcp_emulator.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"

namespace {

constexpr u32 kPLAYER = 529, kDEVICE = 9029, kCONTAINER = 610, kENTRY = 5;

class QrcpDeviceTest : public DevmanTest {
 protected:
  QrcpEmulator emu;
  u32 cap = 0;
  Peer* peer = nullptr;

  void SetUp() override {
    DevmanTest::SetUp();
    DEVMAN_KILL();
    const unsigned short port = emu.Listen();
    ASSERT_NE(port, 0);
    emu.clips[123] = QrcpEmuClip{"Evening news", "News", "00:01:00:00", "123.2.1", "10:00:00:00"};
    const DEVSETUP s = QrcpEmuSetup(kPLAYER, port, 1);
    std::filesystem::create_directories(home + "/TAVIK Test Settings");
    std::ofstream f(home + "/TAVIK Test Settings/MPR Device Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&s), sizeof s);
    f.close();
    StartManager();
    // A container whose entry stands for the server's clip 123 (the entry's kind is its device file id).
    Str255 name;
    QV_PSTR_FROM_C(name, "Quantel clips");
    ASSERT_EQ(DEVMAN_ADD_CONTAINER(nullptr, 0, kCONTAINER, name, kDEVMAN_CONT_MEDIA), 1u);
    QVFSSPEC file{};
    QV_PSTR_FROM_C(file.name, "Evening news", 63);
    ASSERT_TRUE(DEVMAN_ADD_CONTAINER_ENTRY(&file, kCONTAINER, kENTRY, 123, 0, nullptr));
    MED_INFO i = Info("Quantel", kDEVICE, kMED_TYPE_PLAYER);
    std::memcpy(i.settings, &kPLAYER, sizeof kPLAYER);
    ASSERT_NE(DEVMAN_DEVICE_NEW(&i), nullptr);
    peer = Connect();
    cap = Capture(peer, kDEVICE);
    ASSERT_NE(cap, 0u);
  }
  template <typename F>
  bool Until(F cond) {
    return ServeUntil([&] {
      emu.Poll();
      return cond();
    });
  }
  // Sends a command block (with optional clip data) and serves until its result came; the result.
  u32 Command(u16 code, u32 clipId, const CLIPSTUFF* stuff = nullptr) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(stuff ? sizeof(CLIPSTUFF) : 0);
    c->captureId = cap;
    c->code = code;
    c->mode = kDEVMAN_MODE_NOW;
    c->resultToken = 77;
    c->clipId = clipId;
    if (stuff) {
      CLIPSTUFF wire = *stuff;
      _DEVMAN_SWIXEL_CLIPSTUFF(&wire);
      std::memcpy(DEVMAN_CMD_EXTRA(c), &wire, sizeof wire);
    }
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    Got seq = Ask(peer, kDEVMAN_MSG_CMD, c, size, kDEVMAN_MSG_CMD_SEQUENCE);
    MEM_DISPOSE_PTR(&c);
    if (seq.data.size() != 4) return 0xFFFFFFFF;
    const u32 sequence = BE(seq.data, 0);
    u32 result = 0xFFFFFFFF;
    Until([&] {
      for (const Got& g : peer->Of(kDEVMAN_MSG_CMD_RESULT)) {
        if (g.data.size() < sizeof(DEVMAN_CMD) || BE(g.data, 152) != sequence) continue;
        DEVMAN_CMD* r = DEVMAN_DECODE_CMD(g.data.data(), u32(g.data.size()));
        if (r) result = r->result;
        MEM_DISPOSE_PTR(&r);
        return true;
      }
      return false;
    });
    return result;
  }
};

TEST_F(QrcpDeviceTest, ClientLoadsAndPlaysClip123) {
  ASSERT_TRUE(Until([&] { return emu.Count("FIL RES") > 0; })) << "the player connects to the emulator";
  CLIPSTUFF s{};
  s.entryId = kENTRY;
  s.clientKey = 41;
  ASSERT_EQ(Command(kDEVMAN_CMD_CLIP_LOAD, 0, &s), 0u);
  EXPECT_GE(emu.IndexOf("NSC CLI 123"), 0);
  EXPECT_GE(emu.IndexOf("STQ 0 REP 123", true), 0);
  ASSERT_EQ(Command(kDEVMAN_CMD_PLAY, 41), 0u);
  EXPECT_EQ(emu.word, "playing");
  DEVMAN_DEVICE* d = DEVMAN_FIND_BY_ID(kDEVICE);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(Until([&] { return d->status.u.clips.state & 0x01; })) << "the device shows play";
}

}  // namespace
