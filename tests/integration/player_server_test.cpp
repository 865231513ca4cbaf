// The player server of the running server binary: its listener on a free port from the stored
// "MPR Server Setup", a client of this process lists the players, subscribes to the simulation
// player, plays it, gets the acknowledgement, completion 0 and status pushes, and SIGTERM ends the
// server with status 0.
#include <cstring>

#include "device_server.h"
#include "net/cls_server.h"
#include "players/mpr.h"

namespace {

constexpr u32 kPLAYER = 71;

class PlayerServerProcess : public DeviceServer {
 protected:
  int playerPort = 0;

  void WriteServerSetup() {
    playerPort = ServerProcess::FreePort();
    ASSERT_GT(playerPort, 0);
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 4;
    st.tcpPort = i16(playerPort);
    st.keepAlive = 20;
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Server Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&st), sizeof st);
  }
  bool ConnectToPlayers() {
    client = CLS_CLIENT_INIT(InboxData, nullptr, nullptr, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(playerPort);
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); });
  }
  // The first message of the code from index `from` on, pumping until it came.
  const std::vector<u8>* Await(u32 code, size_t from = 0) {
    const std::vector<u8>* found = nullptr;
    ServerProcess::WaitFor([&] {
      Pump();
      for (size_t i = from; i < inbox.got.size() && !found; ++i)
        if (inbox.got[i].first == code) found = &inbox.got[i].second;
      return found != nullptr;
    });
    return found;
  }
  static std::vector<u8> Entry(u32 id) {
    MPR_LISTENTRY e{};
    QV_PSTR_FROM_C(e.name, "integration");
    e.deviceId = id;
    _MPR_SWIXEL_LISTENTRY(&e);
    return std::vector<u8>(reinterpret_cast<u8*>(&e), reinterpret_cast<u8*>(&e) + sizeof e);
  }
  static RMTACTION Header(const std::vector<u8>& m) {
    RMTACTION h{};
    if (m.size() < sizeof h) return h;
    std::memcpy(&h, m.data(), sizeof h);
    _MPR_SWIXEL_RMTACTION(&h, nullptr, 0, 0);
    return h;
  }
};

TEST_F(PlayerServerProcess, AClientListsSubscribesAndPlaysASimulationPlayer) {
  WritePlayerSetup(kMPR_DUMMY, "Sim", kPLAYER);
  WriteServerSetup();
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ConnectToPlayers());

  const u8 players[2] = {0, 0};
  ASSERT_TRUE(CLS_CLIENT_SEND(client, players, kMPR_MSG_LIST, sizeof players));
  const std::vector<u8>* list = Await(kMPR_MSG_LIST_REPLY);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), sizeof(MPR_LISTENTRY));
  MPR_LISTENTRY e;
  std::memcpy(&e, list->data(), sizeof e);
  _MPR_SWIXEL_LISTENTRY(&e);
  EXPECT_EQ(e.deviceId, kPLAYER);
  EXPECT_EQ(e.type, kMPR_DUMMY);

  const std::vector<u8> entry = Entry(kPLAYER);
  ASSERT_TRUE(CLS_CLIENT_SEND(client, entry.data(), kMPR_MSG_SUBSCRIBE, u32(entry.size())));
  const std::vector<u8>* subscribed = Await(kMPR_MSG_SUBSCRIBED);
  ASSERT_NE(subscribed, nullptr);
  ASSERT_EQ(subscribed->size(), sizeof(DEVDESC) + sizeof(DEVSTATUS));
  DEVSTATUS before;
  std::memcpy(&before, subscribed->data() + sizeof(DEVDESC), sizeof before);
  _MPR_SWIXEL_DEVSTATUS(&before);
  EXPECT_FALSE(before.state & kMPR_STATE_PLAY);

  // Play at normal speed, a completion wanted.
  RMTACTION h{};
  h.sequence = 5;
  h.deviceId = kPLAYER;
  h.cmd = kMPR_PLAY;
  h.completion = 1;
  h.size = sizeof(f32);
  std::vector<u8> msg(kMPR_RMT_HEADER + sizeof(f32), 0);
  const f32 speed = 1.0f;
  std::memcpy(msg.data() + sizeof h, &speed, sizeof speed);
  _MPR_SWIXEL_RMTACTION(&h, msg.data() + sizeof h, 1, 1);
  std::memcpy(msg.data(), &h, sizeof h);
  const size_t from = inbox.got.size();
  ASSERT_TRUE(CLS_CLIENT_SEND(client, msg.data(), kMPR_MSG_COMMAND, u32(msg.size())));
  const std::vector<u8>* ack = Await(kMPR_MSG_COMMAND, from);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(Header(*ack).sequence, 5u);
  const std::vector<u8>* done = Await(kMPR_MSG_COMPLETION, from);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(Header(*done).sequence, 5u);
  EXPECT_EQ(Header(*done).error, 0);
  EXPECT_EQ(Header(*done).cmd, kMPR_PLAY);

  // The status pushes follow the player into Play.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (size_t i = from; i < inbox.got.size(); ++i) {
      if (inbox.got[i].first != kMPR_MSG_STATUS || inbox.got[i].second.size() != sizeof(DEVSTATUS)) continue;
      DEVSTATUS s;
      std::memcpy(&s, inbox.got[i].second.data(), sizeof s);
      _MPR_SWIXEL_DEVSTATUS(&s);
      if (s.deviceId == kPLAYER && (s.state & kMPR_STATE_PLAY)) return true;
    }
    return false;
  }));
  EXPECT_NE(Log().find("Remote Alias Subscribed"), std::string::npos);

  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
