// The container base through the running server: a client adds a folder container to the
// containers table through the remote database, stores a file into it with command 55/102, finds
// it with 55/109 and deletes it with 55/106 (intercepts on); within 10 s the file and its record
// are gone.
#include <cstring>

#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "device_server.h"
#include "framework/qv_fs_obj_objurl.h"
#include "platform/os_folders.h"

namespace {

constexpr u32 kDSDB = 0x44534442, kDSDi = 0x44534469, kDSFi = 0x44534669;

u32 RemoteData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) return 0;
  return InboxData(refcon, code, data, size, pipe);
}
void RemoteStatus(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);
}

class Containers : public DeviceServer {
 protected:
  u32 captureId = 0;

  bool ConnectRemote() {
    client = CLS_CLIENT_INIT(RemoteData, nullptr, RemoteStatus, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(port);
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); });
  }
  bool Capture(const char* device) {
    DEVMAN_CAPTURE_REQ req{};
    req.usage = 2;
    QV_PSTR_FROM_C(req.user, "integration", 63);
    QV_PSTR_FROM_C(req.deviceName, device, 63);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    u32 code = 0;
    void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
    DEV_CAP cap{};
    const bool ok = reply && DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap);
    MEM_DISPOSE_PTR(&reply);
    captureId = cap.captureId;
    return ok && captureId != 0;
  }
  // Command 55 with the sub-code; the decoded result block (the caller frees it), or none.
  DEVMAN_CMD* Container(u16 sub, u32 p1, u32 p2 = 0, const char* text = nullptr, const std::string& data = "") {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(u32(data.size()));
    c->captureId = captureId;
    c->code = kDEVMAN_CMD_CONTAINER;
    c->subCode = sub;
    c->param1 = p1;
    c->param2 = p2;
    c->resultToken = 1;
    if (text) QV_PSTR_FROM_C(c->resultText, text, 63);
    if (!data.empty()) std::memcpy(DEVMAN_CMD_EXTRA(c), data.data(), data.size());
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    const size_t from = inbox.got.size();
    const bool sent = CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, size);
    MEM_DISPOSE_PTR(&c);
    DEVMAN_CMD* result = nullptr;
    if (!sent) return nullptr;
    ServerProcess::WaitFor([&] {
      Pump();
      for (size_t i = from; i < inbox.got.size() && !result; ++i)
        if (inbox.got[i].first == kDEVMAN_MSG_CMD_RESULT)
          result = DEVMAN_DECODE_CMD(inbox.got[i].second.data(), u32(inbox.got[i].second.size()));
      return result != nullptr;
    });
    return result;
  }
  // The record of that id in the remote table, looked up afresh.
  bool RemoteHas(u32 table, u32 id) {
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kDSDB, table, client, id, kZTB_CF_STORED);
    const bool found = c && ZTB_CURS_RECORD_COUNT(c, 0) == 1;
    ZTB_CURS_DISPOSE(&c);
    return found;
  }
};

TEST_F(Containers, AClientAddsAFolderContainerStoresFindsAndDeletesAFile) {
  const std::string media = home + "/Media";
  fs::create_directories(media);
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ConnectRemote());
  // The container's record, written through the remote database as a client program writes it.
  QVFSSPEC folder{};
  i16 volume = 0;
  u32 folderId = 0;
  ASSERT_TRUE(OS_FOLDER_ID(media, &volume, &folderId));
  folder.volume = volume;
  folder.folder = folderId;
  OBJURL url = {0};
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&folder, url, 2));
  ZTBCURSOR* c = nullptr;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    c = ZTB_CURS_NEW(kDSDB, kDSDi, kZTB_CF_STORED, client, nullptr, 0);
    return c && c->mounted;
  }));
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  const u32 containerId = ZTB_CURS_RECORD_GET_ID(c, 1, 0);
  ASSERT_NE(containerId, kZTB_NO_ID);
  Str255 name, u;
  QV_PSTR_FROM_C(name, "Media");
  QV_PSTR_FROM_C(u, url);
  ASSERT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), 0, name, 32, 0));
  ASSERT_TRUE(ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("KIND"), 0, 0));
  ASSERT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("OBJU"), 0, u, 256, 0));
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
  ZTB_CURS_DISPOSE(&c);
  ASSERT_TRUE(RemoteHas(kDSDi, containerId));

  ASSERT_TRUE(Capture("New Device"));
  DEVMAN_CMD* r = Container(102, containerId, 0, "news.dat", "twelve bytes");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->result, 0u);
  const u32 entryId = r->param1;
  MEM_DISPOSE_PTR(&r);
  ASSERT_NE(entryId, 0u);
  EXPECT_EQ(ReadFile(media + "/news.dat").size(), 12u);
  EXPECT_TRUE(RemoteHas(kDSFi, entryId));

  r = Container(109, containerId);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->param1, 1u);
  ASSERT_EQ(r->extraSize, 596u);
  const u8* rec = DEVMAN_CMD_EXTRA(r);
  EXPECT_EQ(u32(rec[64]) << 24 | u32(rec[65]) << 16 | u32(rec[66]) << 8 | rec[67], entryId);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 1), rec[0]), "news.dat");
  MEM_DISPOSE_PTR(&r);

  const auto asked = std::chrono::steady_clock::now();
  r = Container(106, entryId, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return !fs::exists(media + "/news.dat") && !RemoteHas(kDSFi, entryId);
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
