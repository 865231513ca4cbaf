// Archiving through the running server to a scripted KOLT server of ours: a client's 55/114 on a
// stored entry brings a transfer request on connection 1 with parameter 100 and the entry's file
// name in both URLs; once the server accepts and reports it done, the entry is archived and every
// client hears broadcast 16.
#include "device_server.h"
#include "peripherals/kolt_server.h"

namespace {

class KoltArchive : public DeviceServer {
 protected:
  KoltServer kolt;  // served by the test's own idle passes
  void TearDown() override {
    kolt.Stop();  // while the framework it hooks into still runs
    DeviceServer::TearDown();
  }
  bool Archived(u32 entryId) {
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, client, entryId, kZTB_CF_STORED);
    u8 v = 0;
    if (c) ZTB_CURS_FIELD_GET(c, 0, FOURCC("ARCI"), 0, &v, 1);
    ZTB_CURS_DISPOSE(&c);
    return v != 0;
  }
};

TEST_F(KoltArchive, AnArchiveRequestReachesKoltAndItsDoneMarksTheEntry) {
  ASSERT_TRUE(kolt.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return kolt.Port() != 0; }));
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(a.host, "127.0.0.1");
  a.port = i16(kolt.Port());
  const std::string settings = home + "/TAVIK Device Server Settings/TAVIK Device Server";
  fs::create_directories(settings);
  std::ofstream(settings + "/KOLT.intel", std::ios::binary).write(reinterpret_cast<const char*>(&a), sizeof a);
  const std::string media = home + "/Media", archive = home + "/Archive";
  fs::create_directories(media);
  fs::create_directories(archive);

  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  const u32 container = AddFolderContainer(media, "Media", archive);
  ASSERT_NE(container, 0u);
  const DEV_CAP cap = CaptureThroughLibrary("New Device");
  ASSERT_NE(cap.captureId, 0u);
  DEVMAN_CMD* r = Container(cap.captureId, 102, container, 0, "take", "movie bytes");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u);
  const u32 entry = r->param1;
  MEM_DISPOSE_PTR(&r);

  r = Container(cap.captureId, 114, entry);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return !kolt.Of(kKOLT_MSG_TRANSFER).empty() && inbox.Count(kDEVMAN_MSG_ENTRY_ARCHIVED) > 0;
  }));
  const auto t = kolt.Of(kKOLT_MSG_TRANSFER)[0].bytes;
  ASSERT_EQ(t.size(), sizeof(KoltTransferRequest));
  KoltTransferRequest req;
  std::memcpy(&req, t.data(), sizeof req);
  EXPECT_EQ(req.connectionId, 1u);
  EXPECT_EQ(req.parameter, 100u);
  EXPECT_EQ(req.echo, entry);
  EXPECT_NE(std::string(req.source).find("[f=take.mov]"), std::string::npos) << req.source;
  EXPECT_NE(std::string(req.destination).find("[f=take.mov]"), std::string::npos) << req.destination;
  EXPECT_NE(std::string(req.source), std::string(req.destination));
  EXPECT_TRUE(Archived(entry));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
