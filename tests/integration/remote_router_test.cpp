// A router of another device server (make 23) in this process against the real server binary: it
// captures the remote device in mode 2, passes a set on, and releases the device when it goes, so
// that the server then grants an exclusive capture it refused while the router held one.
#include "device_server.h"
#include "routers/mtx.h"
#include "server/devman_cl.h"
#include "server/devman_ctl.h"

namespace {

class RemoteRouter : public DeviceServer {
 protected:
  void SetUp() override {
    DeviceServer::SetUp();
    DEVMAN_CTL_REMOTE_ROUTERS(true);
  }
  void TearDown() override {
    DEVMAN_CTL_REMOTE_ROUTERS(false);
    _DEVMAN_CL_KILL();
    DeviceServer::TearDown();
  }
  CLS_ADR Address() const {
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(port));
    return a;
  }
  u32 FirstDevice() {
    CLS_ADR a = Address();
    Str255 name{};
    u32 id = 0;
    ServerProcess::WaitFor([&] { return (id = DEVMAN_CL_SELECT_DEVICE(nullptr, nullptr, name, &a)) != 0; });
    return id;
  }
  // An exclusive capture by this test's own client: granted only while nobody else holds one.
  bool CaptureExclusive(u32 deviceId) {
    DEVMAN_CAPTURE_REQ req{};
    req.deviceId = deviceId;
    req.usage = kDEVMAN_USAGE_EXCLUSIVE;
    QV_PSTR_FROM_C(req.user, "integration", 63);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    u32 code = 0;
    void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
    DEV_CAP cap{};
    const bool granted = reply && DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap) && cap.captureId;
    MEM_DISPOSE_PTR(&reply);
    return granted;
  }
};

u8 NoOwner(MtxRouter*, u32, void*, u16, u16, u32, void*) { return 0; }

TEST_F(RemoteRouter, CapturesInModeTwoAndReleasesAtDispose) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  const u32 device = FirstDevice();
  ASSERT_NE(device, 0u);
  ASSERT_TRUE(Connect());

  MtxSettings settings;
  MTX_INIT_PREFS(&settings);
  settings.make = kMTX_MAKE_DEVSRV;
  settings.address = Address();
  settings.remoteDeviceId = device;
  MtxRouter* router = MTX_NEW(reinterpret_cast<const u8*>("\x06Remote"), &settings, 0, NoOwner, nullptr);
  ASSERT_NE(router, nullptr);
  DEVMAN_CL_NODE* node = DEVMAN_CL_FIRST_NODE();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->capture.deviceId, device);
  EXPECT_EQ(node->capture.usage, 2);
  EXPECT_FALSE(CaptureExclusive(device)) << "the router holds a capture";
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 7, 0, 0));
  EXPECT_TRUE(MTX_SET_CROSS(router, 5, 3, 2, 0));

  MTX_DISPOSE(&router);
  EXPECT_EQ(DEVMAN_CL_FIRST_NODE(), nullptr);
  EXPECT_TRUE(CaptureExclusive(device)) << "released with the router";
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
