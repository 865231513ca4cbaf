// The container base through the running server: a client adds a folder container to the
// containers table through the remote database, stores a file into it with command 55/102, finds
// it with 55/109 and deletes it with 55/106 (intercepts on); within 10 s the file and its record
// are gone. A peer that the remote access lets only read deletes nothing.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <cstring>

#include "db/ztb_cls.h"
#include "media/media.h"
#include "device_server.h"

namespace {

class Containers : public DeviceServer {
 protected:
  // The record of that id in the remote table, looked up afresh.
  bool RemoteHas(u32 table, u32 id) {
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, table, client, id, kZTB_CF_STORED);
    const bool found = c && ZTB_CURS_RECORD_COUNT(c, 0) == 1;
    ZTB_CURS_DISPOSE(&c);
    return found;
  }
  // Starts the server, makes the container and stores one file into it; the entry id.
  u32 StoreOne(ServerProcess& server, const std::string& media, u32* captureId) {
    if (!server.Start() || !Connect(true)) return 0;
    const u32 container = AddFolderContainer(media, "Media");
    const DEV_CAP cap = CaptureThroughLibrary("New Device");
    *captureId = cap.captureId;
    DEVMAN_CMD* r = container && *captureId ? Container(*captureId, 102, container, 0, "news.dat", "twelve bytes")
                                            : nullptr;
    const u32 entry = r && r->result == 0 ? r->param1 : 0;
    MEM_DISPOSE_PTR(&r);
    return entry;
  }
};

TEST_F(Containers, AClientAddsAFolderContainerStoresFindsAndDeletesAFile) {
  const std::string media = home + "/Media";
  fs::create_directories(media);
  ServerProcess server(home, port);
  u32 captureId = 0;
  const u32 entryId = StoreOne(server, media, &captureId);
  ASSERT_NE(entryId, 0u);
  EXPECT_EQ(ReadFile(media + "/news.dat").size(), 12u);
  EXPECT_TRUE(RemoteHas(kDEVMAN_ENTRY_TABLE, entryId));

  DEVMAN_CMD* r = Container(captureId, 109, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->param1, 0u) << "no container 0";
  MEM_DISPOSE_PTR(&r);
  ZTBCURSOR* all = ZTB_CURS_NEW_BY_ALL(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, client, kZTB_CF_STORED);
  ASSERT_NE(all, nullptr);
  const u32 containerId = ZTB_CURS_RECORD_GET_ID(all, 0, 0);
  ZTB_CURS_DISPOSE(&all);
  r = Container(captureId, 109, containerId);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->param1, 1u);
  ASSERT_EQ(r->extraSize, 596u);
  const u8* rec = DEVMAN_CMD_EXTRA(r);
  EXPECT_EQ(u32(rec[64]) << 24 | u32(rec[65]) << 16 | u32(rec[66]) << 8 | rec[67], entryId);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 1), rec[0]), "news.dat");
  MEM_DISPOSE_PTR(&r);

  const auto asked = std::chrono::steady_clock::now();
  r = Container(captureId, 106, entryId, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 0u);
  MEM_DISPOSE_PTR(&r);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return !fs::exists(media + "/news.dat") && !RemoteHas(kDEVMAN_ENTRY_TABLE, entryId);
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(Containers, APeerAllowedOnlyToReadDeletesNothing) {
  const std::string media = home + "/Media";
  fs::create_directories(media);
  u32 entryId = 0;
  {
    ServerProcess server(home, port);
    u32 captureId = 0;
    entryId = StoreOne(server, media, &captureId);
    ASSERT_NE(entryId, 0u);
    _DEVMAN_CL_KILL();
    CLS_CLIENT_CLOSE(client);
    CLS_CLIENT_KILL(client);
    client = nullptr;
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  // This machine may now only read: the access record as stored, its entries turned read-only.
  const std::string record = home + "/TAVIK Device Server Data/Tables/Preferences/Remote Database Access.intel";
  std::vector<u8> bytes = ReadFile(record);
  ZTBCLSACCESS access;
  ZTB_CLS_ACCESS_DEFAULTS(&access);
  const u8* want = reinterpret_cast<const u8*>(&access);
  auto at = std::search(bytes.begin(), bytes.end(), want, want + sizeof access);
  ASSERT_NE(at, bytes.end()) << "the stored access setting";
  for (u16 i = 0; i < access.count; ++i) access.entries[i].access = kZTB_CLS_ACCESS_READ;
  std::memcpy(&*at, &access, sizeof access);
  std::ofstream(record, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  ZTBCURSOR* c = nullptr;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    c = ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, client, entryId, kZTB_CF_STORED);
    return c != nullptr;
  }));
  ASSERT_TRUE(ZTB_CURS_RECORD_DELETE_BY_ID(c, entryId));
  ZTB_CURS_DELETED_DELETE(c, 1);
  ZTB_CURS_DISPOSE(&c);
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Remote database access refused") != std::string::npos; }));
  EXPECT_TRUE(RemoteHas(kDEVMAN_ENTRY_TABLE, entryId));
  EXPECT_TRUE(fs::exists(media + "/news.dat"));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  // Nothing was waiting to delete the media when the server ended.
  EXPECT_TRUE(fs::exists(media + "/news.dat"));
}

// Media files in a folder container are listed with the durations their readers find: a movie
// made by ffmpeg and a raw DV file of ten seconds each, and a file of random bytes named like a
// movie with none.
TEST_F(Containers, MediaFilesAreListedWithTheDurationsTheirReadersFind) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const std::string media = home + "/Media";
  fs::create_directories(media);
  const std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 10 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le "
                           "-ac 2 -y '" + media + "/movie.mov' && ffmpeg -v error -i '" + media +
                           "/movie.mov' -c:v copy -an -f dv -y '" + media + "/raw.dv'";
  ASSERT_EQ(0, std::system(make.c_str()));
  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); i++) noise[i] = char((i * 2654435761u) >> 13);
  std::ofstream(media + "/x.mov", std::ios::binary) << noise;

  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect(true));
  const u32 container = AddFolderContainer(media, "Media");
  ASSERT_NE(container, 0u);
  const DEV_CAP cap = CaptureThroughLibrary("New Device");
  ASSERT_NE(cap.captureId, 0u);
  std::map<std::string, std::pair<u32, SMPTERec>> listed;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    DEVMAN_CMD* r = Container(cap.captureId, 111, container);
    MEM_DISPOSE_PTR(&r);
    r = Container(cap.captureId, 109, container);
    listed.clear();
    for (u32 i = 0; r && i < r->param1 && (i + 1) * kDEVMAN_PROP_SIZE <= r->extraSize; i++) {
      // The record as it travels, brought back to this machine's order as a client does.
      MEDIA_INFO info;
      std::memcpy(&info, DEVMAN_CMD_EXTRA(r) + i * kDEVMAN_PROP_SIZE, sizeof info);
      MEDIA_SWIXEL_MEDIA_INFO(&info);
      const u8* rec = reinterpret_cast<const u8*>(&info);
      u32 frames;
      std::memcpy(&frames, rec + kDEVMAN_PROP_VIDEO_FRAMES, 4);
      const u8* t = rec + kDEVMAN_PROP_VIDEO_TC;
      listed[std::string(reinterpret_cast<const char*>(rec + 1), rec[0])] = {frames, SMPTERec{t[0], t[1], t[2], t[3]}};
    }
    MEM_DISPOSE_PTR(&r);
    return listed.size() >= 3;
  }));
  for (const char* name : {"movie.mov", "raw.dv"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, listed.count(name));
    EXPECT_EQ(250u, listed[name].first);
    const SMPTERec tc = listed[name].second;
    EXPECT_EQ((std::vector<int>{0, 0, 10, 0}), (std::vector<int>{tc.hours, tc.minutes, tc.seconds, tc.frames}));
  }
  ASSERT_EQ(1u, listed.count("x.mov"));
  EXPECT_EQ(0u, listed["x.mov"].first);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
