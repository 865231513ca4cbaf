// A media player device through the running server: the devices file holds a type-9 device over a
// simulation deck of the player setup file; a client captures it, sends Play, sees the device
// playing with its position moving in the status messages, then Stop.
#include <algorithm>
#include <cstring>

#include "device_server.h"
#include "framework/smpte.h"
#include "players/mpr.h"

namespace {

constexpr u32 kPLAYER = 71;

class PlayerDevice : public DeviceServer {
 protected:
  u32 captureId = 0;

  void WritePlayerSetup() const {
    DEVSETUP s;
    std::memset(&s, 0, sizeof s);
    s.type = kMPR_DUMMY;
    QV_PSTR_FROM_C(s.name, "Sim Deck");
    s.deviceId = kPLAYER;
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Device Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  // The first start writes one default device; it becomes a media player device over the deck.
  bool MakePlayerDevice() {
    size_t info = 0;
    std::vector<u8> bytes = DefaultDevices(&info);
    if (bytes.empty()) return false;
    const u16 type = kMED_TYPE_PLAYER;
    std::memcpy(&bytes[info + offsetof(MED_INFO, type)], &type, 2);
    std::memcpy(&bytes[info + offsetof(MED_INFO, settings)], &kPLAYER, 4);
    std::ofstream f(DevicesFile(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return true;
  }
  bool Capture() {
    const DEV_CAP cap = CaptureDevice(0, "Sim Deck");  // the device takes its player's name
    captureId = cap.captureId;
    return captureId != 0 && cap.info.type == kMED_TYPE_PLAYER;
  }
  // Sends the command and waits for its result; answers the result (0xFFFFFFFF when none came).
  u32 Command(u16 code) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
    c->captureId = captureId;
    c->code = code;
    c->resultToken = 1;
    _DEVMAN_SWIXEL_CMD(c);
    const size_t from = inbox.got.size();
    const bool sent = CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, sizeof *c);
    MEM_DISPOSE_PTR(&c);
    if (!sent) return 0xFFFFFFFF;
    u32 result = 0xFFFFFFFF;
    ServerProcess::WaitFor([&] {
      Pump();
      for (size_t i = from; i < inbox.got.size(); ++i) {
        if (inbox.got[i].first != kDEVMAN_MSG_CMD_RESULT) continue;
        DEVMAN_CMD* r = DEVMAN_DECODE_CMD(inbox.got[i].second.data(), u32(inbox.got[i].second.size()));
        if (r) result = r->result;
        MEM_DISPOSE_PTR(&r);
        return true;
      }
      return false;
    });
    return result;
  }
  // The statuses received from index `from` on.
  std::vector<DEVMAN_STATUS_MSG> Statuses(size_t from) const {
    std::vector<DEVMAN_STATUS_MSG> out;
    for (size_t i = from; i < inbox.got.size(); ++i) {
      DEVMAN_STATUS_MSG s;
      if (inbox.got[i].first == kDEVMAN_MSG_STATUS &&
          DEVMAN_DECODE_STATUS(inbox.got[i].second.data(), u32(inbox.got[i].second.size()), &s))
        out.push_back(s);
    }
    return out;
  }
};

TEST_F(PlayerDevice, PlayMovesThePositionInTheStatusAndStopEndsIt) {
  WritePlayerSetup();
  ASSERT_TRUE(MakePlayerDevice());
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Capture());

  const size_t from = inbox.got.size();
  ASSERT_EQ(Command(kDEVMAN_CMD_PLAY), 0u);
  // Playing, and two playing statuses with different positions.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    u32 first = 0, moved = 0;
    for (const DEVMAN_STATUS_MSG& s : Statuses(from)) {
      if (!(s.status.u.clips.state & 0x01)) continue;
      const u32 p = SMPTE_WORD(s.status.u.clips.position);
      if (!first) first = p ? p : 1;
      else if (p != first) moved = 1;
    }
    return moved != 0;
  }));

  ASSERT_EQ(Command(kDEVMAN_CMD_STOP), 0u);
  const size_t afterStop = inbox.got.size();
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (const DEVMAN_STATUS_MSG& s : Statuses(afterStop))
      if (!(s.status.u.clips.state & 0x01)) return true;
    return false;
  }));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
