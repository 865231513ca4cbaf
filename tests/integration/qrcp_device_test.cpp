// A Quantel RCP player through the running server: the player setup file holds a type-29 player at
// our RCP emulator's loopback port, the devices file a media player device over it, and the
// container base an entry that stands for the server's clip 123 (written through the remote
// database as a client program writes it). A client loads the entry onto the device and plays it:
// result 0, the device's status shows play, and the emulator plays.
#include <algorithm>
#include <cstring>

#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "device_server.h"
#include "players/mpr.h"
#include "players/qrcp_emulator.h"

namespace {

constexpr u32 kPLAYER = 72;
constexpr u32 kDSDB = 0x44534442, kDSDi = 0x44534469, kDSFi = 0x44534669;

u32 RemoteData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) return 0;
  return InboxData(refcon, code, data, size, pipe);
}
void RemoteStatus(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);
}

class QrcpDevice : public DeviceServer {
 protected:
  QrcpEmulator emu;
  u32 captureId = 0;

  void PumpAll() {
    emu.Poll();
    Pump();
  }
  template <typename F>
  bool Until(F cond) {
    return ServerProcess::WaitFor([&] {
      PumpAll();
      return cond();
    });
  }
  void WritePlayerSetup(unsigned short emuPort) const {
    const DEVSETUP s = QrcpEmuSetup(kPLAYER, emuPort, 1);
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Device Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  // The first start writes one default device; it becomes a media player device over the player.
  bool MakePlayerDevice() {
    const std::string file = home + "/TAVIK Device Server Data/Devices V2";
    {
      ServerProcess first(home, port);
      if (!first.Start()) return false;
      if (!ServerProcess::WaitFor([&] { return Log().find("Saving Devices") != std::string::npos; })) return false;
      if (first.Stop(SIGTERM) != 0) return false;
    }
    std::vector<u8> bytes = ReadFile(file);
    const char name[] = "\x0aNew Device";
    auto at = std::search(bytes.begin(), bytes.end(), name, name + 11);
    if (at == bytes.end() || at - bytes.begin() < 4) return false;
    const size_t info = size_t(at - bytes.begin()) - 4;
    if (info + sizeof(MED_INFO) > bytes.size()) return false;
    const u16 type = kMED_TYPE_PLAYER;
    std::memcpy(&bytes[info + offsetof(MED_INFO, type)], &type, 2);
    std::memcpy(&bytes[info + offsetof(MED_INFO, settings)], &kPLAYER, 4);
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return true;
  }
  bool ConnectRemote() {
    client = CLS_CLIENT_INIT(RemoteData, nullptr, RemoteStatus, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(port);
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); });
  }
  // One record inserted into a table of the container base; its id, or 0.
  template <typename F>
  u32 Insert(u32 table, F fill) {
    ZTBCURSOR* c = nullptr;
    if (!Until([&] {
          c = ZTB_CURS_NEW(kDSDB, table, kZTB_CF_STORED, client, nullptr, 0);
          return c && c->mounted;
        }))
      return 0;
    u32 id = 0;
    if (ZTB_CURS_SELECTION_CREATE(c, 1, 1)) {
      id = ZTB_CURS_RECORD_GET_ID(c, 1, 0);
      if (!fill(c) || !ZTB_CURS_SELECTION_INSERT(c, 1)) id = 0;
    }
    ZTB_CURS_DISPOSE(&c);
    return id == kZTB_NO_ID ? 0 : id;
  }
  bool Capture() {
    DEVMAN_CAPTURE_REQ req{};
    req.usage = 2;
    QV_PSTR_FROM_C(req.user, "integration", 63);
    QV_PSTR_FROM_C(req.deviceName, "Quantel", 63);  // the device takes its player's name
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    u32 code = 0;
    void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
    DEV_CAP cap{};
    const bool ok = reply && DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap);
    MEM_DISPOSE_PTR(&reply);
    captureId = cap.captureId;
    return ok && captureId != 0;
  }
  // Sends a command and waits for its result; the result (0xFFFFFFFF when none came).
  u32 Command(u16 code, u32 clipId, const CLIPSTUFF* stuff = nullptr) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(stuff ? sizeof(CLIPSTUFF) : 0);
    c->captureId = captureId;
    c->code = code;
    c->clipId = clipId;
    c->resultToken = 1;
    if (stuff) {
      CLIPSTUFF wire = *stuff;
      _DEVMAN_SWIXEL_CLIPSTUFF(&wire);
      std::memcpy(DEVMAN_CMD_EXTRA(c), &wire, sizeof wire);
    }
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    const size_t from = inbox.got.size();
    const bool sent = CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, size);
    MEM_DISPOSE_PTR(&c);
    if (!sent) return 0xFFFFFFFF;
    u32 result = 0xFFFFFFFF;
    Until([&] {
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
  bool Playing(size_t from) const {
    for (size_t i = from; i < inbox.got.size(); ++i) {
      DEVMAN_STATUS_MSG s;
      if (inbox.got[i].first == kDEVMAN_MSG_STATUS &&
          DEVMAN_DECODE_STATUS(inbox.got[i].second.data(), u32(inbox.got[i].second.size()), &s) &&
          (s.status.u.clips.state & 0x01))
        return true;
    }
    return false;
  }
};

TEST_F(QrcpDevice, AClientLoadsAndPlaysClip123) {
  const unsigned short emuPort = emu.Listen();
  ASSERT_NE(emuPort, 0);
  emu.clips[123] = QrcpEmuClip{"Evening news", "News", "00:01:00:00", "123.2.1", "10:00:00:00"};
  WritePlayerSetup(emuPort);
  ASSERT_TRUE(MakePlayerDevice());
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Until([&] { return emu.Count("FIL RES") > 0; })) << "the player connects to the emulator";
  ASSERT_TRUE(ConnectRemote());
  const u32 container = Insert(kDSDi, [](ZTBCURSOR* c) {
    Str255 name;
    QV_PSTR_FROM_C(name, "Quantel clips");
    return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), 0, name, 32, 0) &&
           ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("KIND"), 0, 0);
  });
  ASSERT_NE(container, 0u);
  // The entry's kind is the device's own file id: the server's clip number.
  const u32 entry = Insert(kDSFi, [&](ZTBCURSOR* c) {
    Str255 name;
    QV_PSTR_FROM_C(name, "Evening news");
    return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), 0, name, 64, 0) &&
           ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("DISK"), 0, container) &&
           ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("KIND"), 0, 123);
  });
  ASSERT_NE(entry, 0u);
  ASSERT_TRUE(Capture());

  CLIPSTUFF s{};
  s.entryId = entry;
  s.clientKey = 41;
  ASSERT_EQ(Command(kDEVMAN_CMD_CLIP_LOAD, 0, &s), 0u);
  EXPECT_GE(emu.IndexOf("NSC CLI 123"), 0);
  const size_t from = inbox.got.size();
  ASSERT_EQ(Command(kDEVMAN_CMD_PLAY, 41), 0u);
  EXPECT_EQ(emu.word, "playing");
  EXPECT_TRUE(Until([&] { return Playing(from); })) << "a status with play";
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
