// A FireWire deck through the running server: the decks file that TAVIK_FW_DECKS names puts one
// virtual deck on the bus, the player setup holds a FireWire AV/C deck player over it, and a
// client's Play ends with result 0 and a playing status.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "device_server.h"
#include "players/mpr.h"
#include "streams/fwdv.h"

namespace {

constexpr u32 kPLAYER = 72;

class FireWireDeckDevice : public DeviceServer {
 protected:
  void WriteFireWireSetup() const {
    DEVSETUP s;
    std::memset(&s, 0, sizeof s);
    s.type = kMPR_FWAVC;
    QV_PSTR_FROM_C(s.name, "FireWire Deck");
    s.deviceId = kPLAYER;
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = kFWDV_TYPE_AVC;
    std::memcpy(s.driver, &p, sizeof p);
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Device Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  std::string WriteDecks() const {
    const std::string path = home + "/decks";
    std::ofstream(path) << "0x0800460102030405, Studio Deck, pal, deck\n";
    return path;
  }
};

TEST_F(FireWireDeckDevice, PlayOnTheDeckAnswersZeroAndThePlayerPlays) {
  WriteFireWireSetup();
  ASSERT_TRUE(MakePlayerDevice(kPLAYER));
  // The server inherits the decks file; this process does not keep it.
  ::setenv("TAVIK_FW_DECKS", WriteDecks().c_str(), 1);
  ServerProcess server(home, port);
  const bool started = server.Start();
  ::unsetenv("TAVIK_FW_DECKS");
  ASSERT_TRUE(started);
  ASSERT_TRUE(Connect());
  const DEV_CAP cap = CaptureDevice(0, "FireWire Deck");
  ASSERT_NE(cap.captureId, 0u);
  ASSERT_EQ(cap.info.type, kMED_TYPE_PLAYER);

  // The player opens its deck once the bus has announced it; until then a command finds the
  // device not ready, so the client asks again until the deck is there.
  const size_t from = inbox.got.size();
  u32 result = ~0u;
  EXPECT_TRUE(ServerProcess::WaitFor([&] {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
    c->captureId = cap.captureId;
    c->code = kDEVMAN_CMD_PLAY;
    DEVMAN_CMD* r = Run(c);
    MEM_DISPOSE_PTR(&c);
    if (!r) return false;
    result = r->result;
    MEM_DISPOSE_PTR(&r);
    return result == 0u;
  }));
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (size_t i = from; i < inbox.got.size(); ++i) {
      DEVMAN_STATUS_MSG s;
      if (inbox.got[i].first == kDEVMAN_MSG_STATUS &&
          DEVMAN_DECODE_STATUS(inbox.got[i].second.data(), u32(inbox.got[i].second.size()), &s) &&
          (s.status.u.clips.state & 0x01))
        return true;
    }
    return false;
  }));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
