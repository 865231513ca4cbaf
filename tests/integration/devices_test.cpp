// The server binary end to end: started on a free port in a folder of its own, a message client
// lists the devices, captures the first-start device, receives its status, releases it, and the
// server quits in order on SIGTERM with its devices file written.
#include "device_server.h"

namespace {

TEST_F(DeviceServer, ListsCapturesReportsStatusReleasesAndQuitsWithItsDevicesFileWritten) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Saving Devices") != std::string::npos; }));
  EXPECT_NE(Log().find("New Device created: New Device"), std::string::npos);
  ASSERT_TRUE(Connect());

  u32 code = 0;
  void* list = Ask(kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY, &code);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(MEM_GET_SIZE_PTR(list), sizeof(MED_INFO));
  MED_INFO info;
  ASSERT_TRUE(DEVMAN_DECODE_MED_INFO(list, MEM_GET_SIZE_PTR(list), &info));
  MEM_DISPOSE_PTR(&list);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name + 1), info.name[0]), "New Device");

  DEVMAN_CAPTURE_REQ req{};
  req.deviceId = info.id;
  req.usage = 2;
  QV_PSTR_FROM_C(req.user, "integration", 63);
  _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
  void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
  ASSERT_NE(reply, nullptr);
  DEV_CAP cap;
  ASSERT_TRUE(DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap));
  EXPECT_EQ(MEM_GET_SIZE_PTR(reply), 2652u);
  MEM_DISPOSE_PTR(&reply);
  EXPECT_EQ(cap.captureId, 1u);
  EXPECT_EQ(cap.deviceId, info.id);

  // The capture changes the device's capture count, and nothing at all changing still brings a
  // status every 120 ticks (2 s): two arrive.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return inbox.Count(kDEVMAN_MSG_STATUS) >= 2;
  }));
  DEVMAN_STATUS_MSG status;
  for (auto& g : inbox.got) {
    if (g.first != kDEVMAN_MSG_STATUS) continue;
    ASSERT_TRUE(DEVMAN_DECODE_STATUS(g.second.data(), u32(g.second.size()), &status));
    EXPECT_EQ(status.captureId, 1u);
    EXPECT_EQ(status.deviceId, info.id);
    EXPECT_EQ(status.status.u.clips.captures, 1u);
  }

  u32 id = M2I_L(cap.captureId);
  void* released = Ask(kDEVMAN_MSG_RELEASE, &id, 4, kDEVMAN_MSG_RELEASE_REPLY, &code);
  EXPECT_EQ(code, kDEVMAN_MSG_RELEASE_REPLY);
  MEM_DISPOSE_PTR(&released);
  CLS_CLIENT_CLOSE(client);

  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::string data = home + "/TAVIK Device Server Data/";
  std::vector<u8> file = ReadFile(data + "Devices V2");
  ASSERT_EQ(file.size(), 12 + sizeof(MED_INFO));
  const std::vector<u8> head = {0x44, 0x45, 0x56, 0x53, 0x00, 0x00, 0x09, 0x48, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
  EXPECT_EQ(ReadFile(data + "Devices.bak"), file);
  EXPECT_NE(Log().find("Reading Devices"), std::string::npos);
}

}  // namespace
