// The real server binary on a free port in a folder of its own, and one message client in this
// process that records everything the server sends it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "framework/qv_fs_obj_objurl.h"
#include "platform/os_folders.h"
#include "players/mpr.h"
#include "server/devman_cl.h"
#include "server/devman_cont.h"
#include "server/devman_msg.h"
#include "server_process.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

inline std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

struct Inbox {
  std::vector<std::pair<u32, std::vector<u8>>> got;
  size_t Count(u32 code) const {
    size_t n = 0;
    for (auto& g : got) n += g.first == code;
    return n;
  }
};

inline u32 InboxData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  const u8* b = static_cast<const u8*>(data);
  static_cast<Inbox*>(refcon)->got.emplace_back(code, b ? std::vector<u8>(b, b + size) : std::vector<u8>());
  MEM_DISPOSE_PTR(&data);
  return 0;
}

// A client that also speaks to the server's remote database: its messages go to the database's
// client side first.
inline u32 RemoteInboxData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) return 0;
  return InboxData(refcon, code, data, size, pipe);
}
inline void RemoteInboxStatus(CLS_PIPE* pipe, i16 status, void*) {
  if (status != kCLS_PIPE_WAKEUP) ZTB_CLS_CLIENT_STATUS(pipe, status);
}

class DeviceServer : public ::testing::Test {
 protected:
  std::string home, clientHome;
  int port = 0;
  Inbox inbox;
  CLS_CLIENT* client = nullptr;

  void SetUp() override {
    char a[] = "/tmp/tavik-int-XXXXXX", b[] = "/tmp/tavik-cli-XXXXXX";
    home = MakeTempHome(a);
    clientHome = MakeTempHome(b);
    port = ServerProcess::FreePort();
    ASSERT_GT(port, 0);
    // The test's own framework, on the real clock: the client's waits need time to pass.
    ASSERT_TRUE(_Mac_STARTUP(clientHome.c_str()));
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    _DEVMAN_CL_KILL();
    if (client) CLS_CLIENT_KILL(client);
    if (gMACOS) _Mac_SHUTDOWN();
    RemoveTempHome(home);
    RemoveTempHome(clientHome);
  }
  std::string Log() const { return Read("server.log"); }
  // A file of the server's home folder, whole (empty when it is missing).
  std::string Read(const std::string& name) const {
    std::ifstream in(home + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(home + "/" + name); }
  // Copies files of the server's home (its snapshots) beside the test's other artefacts, under
  // $TAVIK_ARTEFACTS (or ./artefacts) in a folder named after the test, to be looked at.
  void KeepArtefacts(std::initializer_list<const char*> names) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* root = std::getenv("TAVIK_ARTEFACTS");
    const fs::path dir = (root ? fs::path(root) : fs::current_path() / "artefacts") /
                         (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const char* name : names) fs::copy_file(home + "/" + name, dir / name, fs::copy_options::overwrite_existing, ec);
  }
  // remote: the client also uses the server's remote database.
  bool Connect(bool remote = false) {
    client = remote ? CLS_CLIENT_INIT(RemoteInboxData, nullptr, RemoteInboxStatus, &inbox)
                    : CLS_CLIENT_INIT(InboxData, nullptr, nullptr, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(port);
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); });
  }
  // A request and its reply (the caller frees the block); replyCode tells which arrived.
  void* Ask(u32 code, const void* data, u32 size, u32 reply, u32* replyCode) {
    u8 timedOut = 0;
    return CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, code, data, size, reply, reply, &timedOut, replyCode, 20, 1);
  }
  // The name of the first device the server lists ("" when the list does not come).
  std::string ListFirstDeviceName() {
    u32 code = 0;
    void* list = Ask(kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY, &code);
    if (!list) return {};
    MED_INFO info{};
    const bool ok = DEVMAN_DECODE_MED_INFO(list, MEM_GET_SIZE_PTR(list), &info);
    MEM_DISPOSE_PTR(&list);
    return ok ? std::string(reinterpret_cast<const char*>(info.name + 1), info.name[0]) : std::string();
  }
  // Captures a device by id or, with id 0, by name; the capture's record (captureId 0: refused).
  DEV_CAP CaptureDevice(u32 deviceId, const char* name = "") {
    DEVMAN_CAPTURE_REQ req{};
    req.deviceId = deviceId;
    req.usage = 2;
    QV_PSTR_FROM_C(req.user, "integration", 63);
    QV_PSTR_FROM_C(req.deviceName, name, 63);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    u32 code = 0;
    void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
    DEV_CAP cap{};
    if (!reply || !DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap)) cap = DEV_CAP{};
    MEM_DISPOSE_PTR(&reply);
    return cap;
  }
  // Captures the device of that name as a client program does, through the device client
  // library (its chooser finds the device, the library captures it on a connection of its own);
  // the capture's record (captureId 0: none). Run and Container send the commands of such a
  // capture through the library too.
  // By id: the library captures it without the chooser.
  DEV_CAP CaptureThroughLibrary(u32 deviceId) {
    if (!DEVMAN_CL_INIT(reinterpret_cast<const u8*>("\x0bintegration"))) return DEV_CAP{};
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(port));
    DEVMAN_CL_NODE* node = DEVMAN_CL_CAPTURE(&a, deviceId, 0, 2, OnLibraryStatus, this);
    return node ? node->capture : DEV_CAP{};
  }
  DEV_CAP CaptureThroughLibrary(const char* name) {
    static std::string wanted;
    wanted = name;
    if (!DEVMAN_CL_INIT(reinterpret_cast<const u8*>("\x0bintegration"))) return DEV_CAP{};
    DEVMAN_CL_SET_CHOOSER_POLICY([](const MED_INFO* devices, u32 count) -> i32 {
      for (u32 i = 0; i < count; ++i)
        if (std::string(reinterpret_cast<const char*>(devices[i].name + 1), devices[i].name[0]) == wanted) return i32(i);
      return -1;
    });
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(port));
    Str255 chosen{};
    const u32 id = DEVMAN_CL_SELECT_DEVICE(nullptr, nullptr, chosen, &a);
    DEVMAN_CL_SET_CHOOSER_POLICY(nullptr);
    DEVMAN_CL_NODE* node = id ? DEVMAN_CL_CAPTURE(&a, id, 0, 2, OnLibraryStatus, this) : nullptr;
    return node ? node->capture : DEV_CAP{};
  }
  // The status messages (10) this test's own client received from index `from` of its inbox on.
  std::vector<DEVMAN_STATUS_MSG> InboxStatuses(size_t from) const {
    std::vector<DEVMAN_STATUS_MSG> out;
    for (size_t i = from; i < inbox.got.size(); ++i) {
      DEVMAN_STATUS_MSG s;
      if (inbox.got[i].first == kDEVMAN_MSG_STATUS &&
          DEVMAN_DECODE_STATUS(inbox.got[i].second.data(), u32(inbox.got[i].second.size()), &s))
        out.push_back(s);
    }
    return out;
  }
  // Two playing statuses with different positions among `statuses` (a position without a time
  // does not count): the clip plays and moves.
  static bool PlaysAndMoves(const std::vector<DEVMAN_STATUS_MSG>& statuses) {
    u32 first = 0;
    for (const DEVMAN_STATUS_MSG& s : statuses) {
      if (!(s.status.u.clips.state & 0x01)) continue;
      const u32 p = SMPTE_WORD(s.status.u.clips.position);
      if (p == kSMPTE_NO_TIME) continue;
      if (!first) first = p ? p : 1;
      else if (p != first) return true;
    }
    return false;
  }
  // A status among `statuses` that no longer plays.
  static bool StoppedPlaying(const std::vector<DEVMAN_STATUS_MSG>& statuses) {
    for (const DEVMAN_STATUS_MSG& s : statuses)
      if (!(s.status.u.clips.state & 0x01)) return true;
    return false;
  }
  // The statuses the library delivered for its captures, in order.
  std::vector<DEVMAN_STATUS_MSG> libraryStatuses;
  static void OnLibraryStatus(u32, u32, DEVMAN_STATUS_MSG* status, void* refcon) {
    static_cast<DeviceServer*>(refcon)->libraryStatuses.push_back(*status);
  }
  // The library's node of a capture, none when the capture is this test's own client's.
  static DEVMAN_CL_NODE* LibraryNode(u32 captureId) {
    for (DEVMAN_CL_NODE* n = DEVMAN_CL_FIRST_NODE(); n; n = n->next)
      if (captureId && n->capture.captureId == captureId) return n;
    return nullptr;
  }
  std::string DevicesFile() const { return home + "/TAVIK Device Server Data/Devices V2"; }
  // A first start writes the default device list; answers its bytes and where the one default
  // device's record begins in them (empty when something went wrong).
  std::vector<u8> DefaultDevices(size_t* record) {
    {
      ServerProcess first(home, port);
      if (!first.Start()) return {};
      if (!ServerProcess::WaitFor([&] { return Log().find("Saving Devices") != std::string::npos; })) return {};
      if (first.Stop(SIGTERM) != 0) return {};
    }
    std::vector<u8> bytes = ReadFile(DevicesFile());
    const char name[] = "\x0aNew Device";
    auto at = std::search(bytes.begin(), bytes.end(), name, name + 11);
    if (at == bytes.end() || at - bytes.begin() < 4) return {};
    *record = size_t(at - bytes.begin()) - 4;
    if (*record + sizeof(MED_INFO) > bytes.size()) return {};
    return bytes;
  }
  // After a first start, the devices take the one default device's place in the device list
  // (whose tag ends with the big-endian count just before the record); `folder` receives the
  // settings folder. False when something went wrong.
  bool ReplaceDefaultDevices(const std::vector<MED_INFO>& devices, std::string* folder) {
    size_t info = 0;
    std::vector<u8> bytes = DefaultDevices(&info);
    if (bytes.empty() || info < 12) return false;
    const size_t c = info - 4;
    if ((u32(bytes[c]) << 24 | u32(bytes[c + 1]) << 16 | u32(bytes[c + 2]) << 8 | bytes[c + 3]) != 1) return false;
    std::vector<u8> out(bytes.begin(), bytes.begin() + std::ptrdiff_t(info));
    const u32 n = u32(devices.size());
    for (int i = 0; i < 4; ++i) out[c + size_t(i)] = u8(n >> (24 - 8 * i));
    for (const MED_INFO& d : devices) {
      const u8* p = reinterpret_cast<const u8*>(&d);
      out.insert(out.end(), p, p + sizeof d);
    }
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(info + sizeof(MED_INFO)), bytes.end());
    std::ofstream(DevicesFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    folder->clear();
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (e.path().filename() == "Behavior.intel") *folder = e.path().parent_path().string();
    return !folder->empty();
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_CLIENT_IDLE(client);
    OS_NET_READY_WAIT(5);
  }
  // Sends the command (host order; the block is the caller's) and waits for its result: the
  // decoded block, which the caller frees, or none when no result came.
  // A clip command on a capture's clip, its clip record (if any) in wire order; the result block
  // or null.
  DEVMAN_CMD* RunOnClip(u32 captureId, u32 clipId, u16 code, const CLIPSTUFF* stuff) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(stuff ? u32(sizeof(CLIPSTUFF)) : 0);
    c->captureId = captureId;
    c->code = code;
    c->clipId = clipId;
    if (stuff) {
      CLIPSTUFF wire = *stuff;
      _DEVMAN_SWIXEL_CLIPSTUFF(&wire);
      std::memcpy(DEVMAN_CMD_EXTRA(c), &wire, sizeof wire);
    }
    DEVMAN_CMD* res = Run(c);
    MEM_DISPOSE_PTR(&c);
    return res;
  }
  DEVMAN_CMD* Run(DEVMAN_CMD* cmd) {
    if (DEVMAN_CL_NODE* node = LibraryNode(cmd->captureId)) {
      // A waited command of the library: the result block is handed over.
      DEVMAN_CMD* result = nullptr;
      DEVMAN_CL_CMD_EXTENDED(node, cmd, nullptr, nullptr, 1, &result, 30);
      return result;
    }
    cmd->resultToken = 1;
    const u32 size = DEVMAN_CMD_SIZE(cmd);
    _DEVMAN_SWIXEL_CMD(cmd);
    const size_t from = inbox.got.size();
    const bool sent = CLS_CLIENT_SEND(client, cmd, kDEVMAN_MSG_CMD, size);
    _DEVMAN_SWIXEL_CMD(cmd);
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
  // A player of that type in the player setup file.
  void WritePlayerSetup(u16 type, const char* name, u32 playerId) const {
    DEVSETUP s;
    std::memset(&s, 0, sizeof s);
    s.type = type;
    QV_PSTR_FROM_C(s.name, name);
    s.deviceId = playerId;
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Device Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  // The first start writes one default device; it becomes a media player device over the player.
  bool MakePlayerDevice(u32 playerId) {
    size_t info = 0;
    std::vector<u8> bytes = DefaultDevices(&info);
    if (bytes.empty()) return false;
    const u16 type = kMED_TYPE_PLAYER;
    std::memcpy(&bytes[info + offsetof(MED_INFO, type)], &type, 2);
    std::memcpy(&bytes[info + offsetof(MED_INFO, settings)], &playerId, 4);
    std::ofstream f(DevicesFile(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return true;
  }
  // A folder container of that folder, written through the remote database as a client program
  // writes it; its id (0 when it could not be made).
  // With an archive folder, the container's archive URL names it.
  u32 AddFolderContainer(const std::string& dir, const char* name, const std::string& archiveDir = "") {
    QVFSSPEC folder{};
    i16 volume = 0;
    u32 folderId = 0;
    if (!OS_FOLDER_ID(dir, &volume, &folderId)) return 0;
    folder.volume = volume;
    folder.folder = folderId;
    OBJURL url = {0};
    if (!QV_FS_OBJ_OBJURL_FROM_FSPEC(&folder, url, 2)) return 0;
    ZTBCURSOR* c = nullptr;
    ServerProcess::WaitFor([&] {
      Pump();
      if (!c) c = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, kZTB_CF_STORED, client, nullptr, 0);
      return c && c->mounted;
    });
    if (!c || !c->mounted || !ZTB_CURS_SELECTION_CREATE(c, 1, 1)) {
      ZTB_CURS_DISPOSE(&c);
      return 0;
    }
    const u32 id = ZTB_CURS_RECORD_GET_ID(c, 1, 0);
    Str255 n, u;
    QV_PSTR_FROM_C(n, name);
    QV_PSTR_FROM_C(u, url);
    if (!archiveDir.empty()) {
      OBJURL archive = {0};
      QVFSSPEC af{};
      if (!OS_FOLDER_ID(archiveDir, &volume, &folderId)) return 0;
      af.volume = volume;
      af.folder = folderId;
      Str255 a;
      if (!QV_FS_OBJ_OBJURL_FROM_FSPEC(&af, archive, 2)) return 0;
      QV_PSTR_FROM_C(a, archive);
      if (!ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("aBJU"), 0, a, 256, 0)) return 0;
    }
    const bool ok = ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("NAME"), 0, n, 32, 0) &&
                    ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("KIND"), 0, kDEVMAN_CONT_MEDIA) &&
                    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("OBJU"), 0, u, 256, 0) && ZTB_CURS_SELECTION_INSERT(c, 1);
    ZTB_CURS_DISPOSE(&c);
    return ok ? id : 0;
  }
  // Command 55 with the sub-code on the capture; the decoded result (the caller frees it) or none.
  DEVMAN_CMD* Container(u32 captureId, u16 sub, u32 p1, u32 p2 = 0, const char* text = nullptr,
                        const std::string& data = "") {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(u32(data.size()));
    c->captureId = captureId;
    c->code = kDEVMAN_CMD_CONTAINER;
    c->subCode = sub;
    c->param1 = p1;
    c->param2 = p2;
    if (text) QV_PSTR_FROM_C(c->resultText, text, 63);
    if (!data.empty()) std::memcpy(DEVMAN_CMD_EXTRA(c), data.data(), data.size());
    DEVMAN_CMD* r = Run(c);
    MEM_DISPOSE_PTR(&c);
    return r;
  }
};
