// The player server of the running server binary: its listener on a free port from the stored
// "MPR Server Setup", a client of this process lists the players, subscribes to the simulation
// player, plays it, gets the acknowledgement, completion 0 and status pushes, and SIGTERM ends the
// server with status 0. With nobody on its access list, only the partner that the
// "Synchronization" settings name may use it.
#include <cstring>

#include "device_server.h"
#include "player_client.h"
#include "net/cls_adr.h"
#include "net/cls_server.h"
#include "players/mpr.h"
#include "server/base_master_slave.h"

namespace {

constexpr u32 kPLAYER = 71;

class PlayerServerProcess : public PlayerServerTest {
 protected:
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
  // Lists the players after a refusable command: true when the list came back.
  bool ListAnswered() {
    if (!ConnectToPlayers()) return false;
    const u8 players[2] = {0, 0};
    if (!CLS_CLIENT_SEND(client, players, kMPR_MSG_LIST, sizeof players)) return false;
    const std::vector<u8> cmd = Command(kMPR_STOP, 1);
    if (!CLS_CLIENT_SEND(client, cmd.data(), kMPR_MSG_COMMAND, u32(cmd.size()))) return false;
    // The pipe keeps the order: the list's answer, when there is one, comes before the completion.
    if (!Await(kMPR_MSG_COMPLETION)) return false;
    return inbox.Count(kMPR_MSG_LIST_REPLY) > 0;
  }
  // A command to the player in wire order; payload the bytes after the header.
  static std::vector<u8> Command(u16 cmd, u32 sequence, const void* payload = nullptr, u32 size = 0) {
    RMTACTION h{};
    h.sequence = sequence;
    h.deviceId = kPLAYER;
    h.cmd = cmd;
    h.completion = 1;
    h.size = size;
    std::vector<u8> msg(kMPR_RMT_HEADER + size, 0);
    if (size) std::memcpy(msg.data() + sizeof h, payload, size);
    _MPR_SWIXEL_RMTACTION(&h, msg.data() + sizeof h, 1, 1);
    std::memcpy(msg.data(), &h, sizeof h);
    return msg;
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
  const f32 speed = 1.0f;
  const std::vector<u8> msg = Command(kMPR_PLAY, 5, &speed, sizeof speed);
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
  // the log hands on one line per pass, so the line may follow the pushes by a pass or two
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Remote Alias Subscribed") != std::string::npos; }));

  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(PlayerServerProcess, WithNobodyOnTheAccessListOnlyThePartnerServerIsServed) {
  WritePlayerSetup(kMPR_DUMMY, "Sim", kPLAYER);
  WriteServerSetup();
  const MPR_SRV_ACCESS nobody{};
  {
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Server Access.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&nobody), sizeof nobody);
  }
  {
    ServerProcess server(home, port);
    ASSERT_TRUE(server.Start());
    EXPECT_FALSE(ListAnswered());
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
  EXPECT_NE(Log().find("Remote Peer Refused"), std::string::npos);
  CLS_CLIENT_KILL(client);
  client = nullptr;
  inbox.got.clear();

  // This machine is the partner the synchronisation settings name.
  BASE_MS_PREFS sync;
  BASE_MASTER_SLAVE_PREFS_DEFAULTS(&sync);
  sync.enabled = 1;
  CLS_ADR_SET_TCPIP(&sync.address, 0x7F000001, u16(ServerProcess::FreePort()));
  const std::string dir = home + "/TAVIK Device Server Settings/TAVIK Device Server";
  fs::create_directories(dir);
  std::ofstream(dir + "/Synchronization.intel", std::ios::binary).write(reinterpret_cast<const char*>(&sync), sizeof sync);
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(ListAnswered());
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Every request that asked for its completion gets one, whatever ends it: done at once, or cut
// short by the server's quit while it runs or waits on the operator's player.
TEST_F(PlayerServerProcess, EveryRequestIsAnsweredOnceAlsoWhenTheServerQuits) {
  WritePlayerSetup(kMPR_HUMAN, "Operator", kPLAYER);
  WriteServerSetup();
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ConnectToPlayers());
  auto completions = [&](u32 sequence) {
    std::vector<i32> errors;
    for (const auto& [code, data] : inbox.got)
      if (code == kMPR_MSG_COMPLETION && data.size() >= kMPR_RMT_HEADER && Header(data).sequence == sequence)
        errors.push_back(Header(data).error);
    return errors;
  };
  // The operator holds Play; Stop waits behind it.
  for (u32 s : {1u, 2u}) {
    const std::vector<u8> cmd = Command(s == 1 ? kMPR_PLAY : kMPR_STOP, s);
    ASSERT_TRUE(CLS_CLIENT_SEND(client, cmd.data(), kMPR_MSG_COMMAND, u32(cmd.size())));
  }
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return inbox.Count(kMPR_MSG_COMMAND) == 2;
  })) << "both acknowledged";
  EXPECT_TRUE(completions(1).empty());
  server.Signal(SIGTERM);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return !completions(1).empty() && !completions(2).empty();
  }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(completions(1), std::vector<i32>{kMPR_ERR_FAILED});
  EXPECT_EQ(completions(2), std::vector<i32>{kMPR_ERR_FAILED});
}

// The partner that the synchronisation settings name by host name is resolved and served, though
// nobody is on the access list.
TEST_F(PlayerServerProcess, APartnerNamedByHostNameIsServed) {
  WritePlayerSetup(kMPR_DUMMY, "Sim", kPLAYER);
  WriteServerSetup();
  const MPR_SRV_ACCESS nobody{};
  std::ofstream(home + "/TAVIK Device Server Settings/MPR Server Access.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(&nobody), sizeof nobody);
  BASE_MS_PREFS sync;
  BASE_MASTER_SLAVE_PREFS_DEFAULTS(&sync);
  sync.enabled = 1;
  sync.address.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(sync.address.host, "localhost");
  sync.address.port = i16(ServerProcess::FreePort());
  sync.address.resolved = 0;
  const std::string dir = home + "/TAVIK Device Server Settings/TAVIK Device Server";
  fs::create_directories(dir);
  std::ofstream(dir + "/Synchronization.intel", std::ios::binary).write(reinterpret_cast<const char*>(&sync), sizeof sync);
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  // The name resolves in the server's own passes: ask until the list comes.
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) {
    if (client) CLS_CLIENT_KILL(client);
    client = nullptr;
    inbox.got.clear();
    answered = ListAnswered();
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
