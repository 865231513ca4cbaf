// Two Rudodud routers on the "Dummy" protocol in the running server's devices file, and a trigger
// rule that makes an output of the second follow an output of the first. A client switches the
// first: the result says done, the very next status of the first carries the crosspoint event and
// the new source, and the second router's status shows the rule's switch.
#include <cstring>

#include "device_server.h"
#include "routers/mtrx.h"
#include "server/devman_ext.h"

namespace {

constexpr u32 kFIRST = 4101, kSECOND = 4102;

class RouterTrigger : public DeviceServer {
 protected:
  static MED_INFO Rudodud(const char* name, u32 id) {
    MED_INFO i{};
    i.id = id;
    QV_PSTR_FROM_C(i.name, name, 63);
    i.type = kMED_TYPE_RUDODUD;
    auto* s = reinterpret_cast<MtrxSettings*>(i.settings);
    MTRX_DEFAULT_PREFS(s);
    s->layers = 2;
    return i;
  }
  // The first start writes the default device list; the two routers take the default device's
  // place, and the rule goes into the settings folder beside the server's own settings.
  bool WriteSetup() {
    std::string folder;
    if (!ReplaceDefaultDevices({Rudodud("Router A", kFIRST), Rudodud("Router B", kSECOND)}, &folder)) return false;
    // Output 3 of A (reported 0-based) on layer 1, any source: output 5 of B follows on layer 1.
    DEVTRIGGER r{};
    r.kind = kDEVTRIGGER_EVENT;
    QVS_INIT(&r.slots);
    r.sourceDevice = kFIRST;
    r.sourcePin = 2;
    r.sourceLevel = 1;
    r.targetDevice = kSECOND;
    r.param1 = 5;
    r.param3 = 1;
    std::ofstream(folder + "/Device Triggers v3.intel", std::ios::binary)
        .write(reinterpret_cast<const char*>(&r), sizeof r);
    return true;
  }
};

TEST_F(RouterTrigger, ASwitchReportsItsEventAtOnceAndTheRuleSwitchesTheSecondRouter) {
  ASSERT_TRUE(WriteSetup());
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  const u32 first = CaptureDevice(kFIRST).captureId, second = CaptureDevice(kSECOND).captureId;
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
  c->captureId = first;
  c->code = kDEVMAN_CMD_SET_CROSS;
  c->param1 = 3;
  c->param2 = 9;
  c->param3 = 1;
  c->resultToken = 1;
  _DEVMAN_SWIXEL_CMD(c);
  const size_t from = inbox.got.size();
  ASSERT_TRUE(CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, sizeof *c));
  MEM_DISPOSE_PTR(&c);

  // Message 9, then the first status of A after it, and a status of B with the followed source.
  size_t result = 0;
  bool firstSeen = false, secondSwitched = false;
  DEVMAN_STATUS_MSG next{};
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    for (size_t i = from; i < inbox.got.size(); ++i) {
      const auto& [code, data] = inbox.got[i];
      if (code == kDEVMAN_MSG_CMD_RESULT && !result) {
        DEVMAN_CMD* r = DEVMAN_DECODE_CMD(data.data(), u32(data.size()));
        EXPECT_NE(r, nullptr);
        if (r) {
          EXPECT_EQ(r->result, kDEVMAN_RESULT_DONE);
        }
        MEM_DISPOSE_PTR(&r);
        result = i;
      }
      DEVMAN_STATUS_MSG s;
      if (code != kDEVMAN_MSG_STATUS || !DEVMAN_DECODE_STATUS(data.data(), u32(data.size()), &s)) continue;
      if (s.captureId == first && result && i > result && !firstSeen) {
        next = s;
        firstSeen = true;
      }
      if (s.captureId == second && s.status.u.router.xpt[4][0] == 9) secondSwitched = true;
    }
    return firstSeen && secondSwitched;
  }));
  EXPECT_EQ(next.status.event, kMED_EVENT_CROSSPOINT);
  EXPECT_EQ(next.status.u.router.xpt[2][0], 9);
  EXPECT_EQ(next.status.u.router.xpt[2][1], 0);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
