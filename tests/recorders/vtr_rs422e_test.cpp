// The VTR object's extended 9-pin back end against a scripted MAV-70 on a pseudo-terminal opened
// through the serial layer: file opens and their limits, handles the recorder lists, transports on
// a file handle and the delayed play that keeps a not yet activated file from starting early.
#include <poll.h>

#include <cstring>
#include <map>
#include <set>

#include "net/serial_fixture.h"
#include "recorders/vtr/vtr_rs422.h"
#include "vtr_fixture.h"
#include "vtr_prefs.h"

namespace {

class VtrRs422eTest : public SerialTest {
 public:
  VtrDevice* vtr = nullptr;
  std::vector<VtrDone> done;
  std::vector<Bytes> heard;  // frames the recorder received
  Bytes farIn;
  std::set<u8> open;         // handles the recorder has open
  std::set<u8> listedExtra;  // handles it lists without anyone opening them
  u8 nextHandle = 1;
  u8 loaded = 0;             // the port's loaded handle
  bool holdOpen = false;     // open status answers "still opening"

  void SetUp() override {
    SerialTest::SetUp();
    VTR_SET_WAIT_PUMP([](void* r) { static_cast<VtrRs422eTest*>(r)->Peer(); }, this);
  }
  void TearDown() override {
    VTR_DISPOSE(&vtr);
    VTR_SET_WAIT_PUMP(nullptr, nullptr);
    SerialTest::TearDown();
  }
  static void Done(VtrDevice*, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
    auto* t = static_cast<VtrRs422eTest*>(ref);
    t->done.push_back({job->kind, status, text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : ""});
  }
  static Bytes Sum(Bytes b) {
    u8 s = 0;
    for (u8 x : b) s = u8(s + x);
    b.push_back(s);
    return b;
  }
  static Bytes Ext(u8 c1, u8 c2, Bytes d) {
    Bytes b{0x31, u8(d.size()), c1, c2};
    b.insert(b.end(), d.begin(), d.end());
    return b;
  }
  Bytes Answer(const Bytes& f) {
    if (f[0] == 0x00 && f[1] == 0x11) return {0x12, 0x11, 0xA0, 0x60};
    if (f[0] != 0x30) return {0x10, 0x01};
    const u8 c1 = f[2], c2 = f[3];
    if (c1 == 0x17 && c2 == 0xD2) {
      Bytes d(12, 0);
      d[8] = loaded ? 1 : 0;
      d[10] = loaded;
      d[11] = 1;  // still
      return Ext(0x18, 0xD2, d);
    }
    if (c1 == 0x17 && c2 == 0x01) {
      Bytes d{0};
      for (u8 h : open) d.push_back(h);
      for (u8 h : listedExtra) d.push_back(h);
      d[0] = u8(d.size());
      return Ext(0x18, 0x01, d);
    }
    if (c1 == 0x17 && c2 == 0x00) {
      if (holdOpen) return Ext(0x18, 0x00, {0, 2, 0, 0});
      const u8 h = nextHandle++;
      open.insert(h);
      return Ext(0x18, 0x00, {0, 8, 0, h});
    }
    if (c1 == 0x19 && c2 == 0x01 && f.size() > 5) {
      open.erase(f[4]);
      listedExtra.erase(f[4]);
    }
    return {0x10, 0x01};
  }
  void Peer() {
    u8 buf[512];
    const ssize_t n = read(far[0], buf, sizeof buf);
    if (n > 0) farIn.insert(farIn.end(), buf, buf + n);
    for (;;) {
      if (farIn.size() < 2) break;
      const size_t len = farIn[0] == 0x30 ? size_t(farIn[1]) + 5 : size_t(farIn[0] & 0x0F) + 3;
      if (farIn.size() < len) break;
      Bytes f(farIn.begin(), farIn.begin() + long(len));
      farIn.erase(farIn.begin(), farIn.begin() + long(len));
      heard.push_back(f);
      const Bytes out = Sum(Answer(f));
      (void)!write(far[0], out.data(), out.size());
    }
    pollfd p = {far[0], POLLIN, 0};
    if (poll(&p, 1, 1) == 0) AdvanceTicks(1);
  }
  void Pass() {
    Peer();
    _QV_CORE_YIELD_TO_CORE(0);
    if (vtr) VTR_IDLE(vtr);
  }
  template <typename F>
  bool Until(F cond, int passes = 4000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  void Open(u16 flags = kVTR_FLAG_OUTPUT_PORT | kVTR_FLAG_INPUT_PORT) {
    VtrPrefs p = VtrSerialPrefs(3, "ttyT0");
    p.flags = flags;
    Str255 n;
    QV_PSTR_FROM_C(n, "MAV");
    vtr = VTR_NEW(n, &p, 0, nullptr, this);
    ASSERT_NE(vtr, nullptr);
    ASSERT_TRUE(Until([&] { return vtr->online == 1 && (vtr->kind_flags & 2); }));
  }
  void Load(const char* name) {
    VtrFileEntry e{};
    QV_PSTR_FROM_C(e.name, name);
    VTR_JOB(vtr, 9, 0, 0, nullptr, nullptr, &e, Done, this);
  }
  bool Heard(const Bytes& f) const {
    for (const auto& h : heard)
      if (h == f) return true;
    return false;
  }
  std::vector<std::string> log;  // every line logged so far
  bool LoggedLine(const std::string& text) {
    for (auto& l : Logged()) log.push_back(std::move(l));
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST_F(VtrRs422eTest, ShuttleOnAFileHandle) {
  Open();
  vtr->transport_handle = 1;
  heard.clear();
  EXPECT_EQ(VTR_TRANSPORT(vtr, 10, 1, 2), 1);
  ASSERT_TRUE(Until([&] { return Heard({0x30, 0x04, 0x19, 0x10, 0x01, 0xD0, 0x07, 0x80, 0xB5}); }));
}

TEST_F(VtrRs422eTest, OpensUpToEightFilesOnAMav) {
  Open();
  for (int i = 0; i < 8; ++i) {
    Load(("clip" + std::to_string(i)).c_str());
    ASSERT_TRUE(Until([&] { return done.size() == size_t(i + 1); })) << i;
    EXPECT_EQ(done.back().status, kVTR_JOB_OK) << done.back().text;
  }
  EXPECT_EQ(open.size(), 8u);
  Load("clip8");
  ASSERT_TRUE(Until([&] { return done.size() == 9u; }));
  EXPECT_EQ(done.back().status, kVTR_JOB_FAILED);
  EXPECT_EQ(done.back().text, "To many open files");
}

TEST_F(VtrRs422eTest, LoadWhileAnotherOpensIsRecued) {
  Open();
  vtr->kind_flags |= 1;  // an open in progress, as one started elsewhere would leave it
  Load("second");
  ASSERT_TRUE(Until([&] { return LoggedLine("MAV is Still loading..."); }));
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_TRUE(done.empty());
  ASSERT_NE(vtr->job_queue, nullptr);  // waiting, not failed
  vtr->kind_flags &= ~1u;
  ASSERT_TRUE(Until([&] { return done.size() == 1u; }));
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  EXPECT_EQ(open.size(), 1u);
}

TEST_F(VtrRs422eTest, UnlistedHandleIsClosed) {
  Open();
  listedExtra.insert(5);
  ASSERT_TRUE(Until([&] { return Heard(Sum({0x30, 0x01, 0x19, 0x01, 0x05})); }));
  EXPECT_TRUE(LoggedLine("[MAV] Closed unlisted filehandle"));
  EXPECT_TRUE(listedExtra.empty());
}

TEST_F(VtrRs422eTest, UnloadEndsWhenTheRecorderNoLongerListsTheHandle) {
  Open();
  Load("clip");
  ASSERT_TRUE(Until([&] { return done.size() == 1u; }));
  const u8 h = *open.begin();
  VtrFileEntry e{};
  e.file_handle = h;
  VTR_JOB(vtr, 8, 0, 0, nullptr, nullptr, &e, Done, this);
  ASSERT_TRUE(Until([&] { return done.size() == 2u; }));
  EXPECT_EQ(done[1].status, kVTR_JOB_OK);
  EXPECT_TRUE(open.empty());
}

TEST_F(VtrRs422eTest, PlayOfALoadedNotActivatedFileWaitsForTheNextDelay) {
  Open();
  Load("a");
  Load("b");
  ASSERT_TRUE(Until([&] { return done.size() == 2u; }));
  loaded = *open.begin();
  vtr->prefs.next_delay = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 10));
  vtr->prefs.play_delay = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 5));
  heard.clear();
  // A port status that shows the file loaded is followed by a read of the port's time code.
  ASSERT_TRUE(Until([&] { return Heard(Sum({0x30, 0x02, 0x1A, 0xC0, loaded, 0x01})); }));
  EXPECT_TRUE(VTR_ST(vtr, kVTR_ST_STILL));
  vtr->transport_handle = loaded;
  const Bytes play = Sum({0x30, 0x01, 0x19, 0x02, loaded});
  heard.clear();
  VTR_TRANSPORT(vtr, 3, 0, 0);
  EXPECT_TRUE(LoggedLine("Applied PLAY DELAY for unwanted premature start"));
  for (int i = 0; i < 4; ++i) Pass();  // well within five frames
  EXPECT_FALSE(Heard(play));
  ASSERT_TRUE(Until([&] { return Heard(play); }));
  // With the usual settings the difference is negative: play goes out at once.
  vtr->prefs.next_delay = SMPTE_REC(0);
  heard.clear();
  log.clear();
  VTR_TRANSPORT(vtr, 3, 0, 0);  // the active handle was cleared by the first play
  EXPECT_TRUE(LoggedLine("Applied PLAY DELAY for unwanted premature start"));
  ASSERT_TRUE(Until([&] { return Heard(play); }, 40));
}

TEST_F(VtrRs422eTest, DeviceInformationForTheMav) {
  Open(kVTR_FLAG_OUTPUT_PORT);
  VtrDeviceInfo info{};
  VTR_CONTROL(vtr, 19, &info, nullptr);
  EXPECT_EQ(info.capabilities, 0x3627u);
  EXPECT_EQ(info.maxOpenClips, 7);
  EXPECT_EQ(PS(info.description), "MAV-70");
}

TEST(VtrMavImage, UsedRecordsBecomeEntriesAndTruncatedOnesAreIgnored) {
  std::vector<u8> image(0x210000 + 3 * 144 + 100, 0);
  auto record = [&](size_t i, const Bytes& word, const char* name, u8 seconds) {
    u8* r = image.data() + 0x210000 + i * 144;
    std::memcpy(r, word.data(), 4);
    std::memcpy(r + 4, name, std::strlen(name));
    r[76] = 0x00, r[77] = seconds, r[78] = 0x01, r[79] = 0x00;  // 00:01:ss:00
  };
  record(0, {0, 0, 0, 1}, "First  ", 0x30);
  record(1, {0, 0, 0, 0}, "Deleted", 0x10);
  record(2, {1, 0, 0, 0}, "Second", 0x05);
  std::memset(image.data() + 0x210000 + 3 * 144, 1, 100);  // a record cut short by the end
  std::vector<VtrFileEntry> out;
  ASSERT_TRUE(_VTR_RS422E_MAV_FS_PARSE(image.data(), image.size(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(PS(out[0].name), "First");
  EXPECT_EQ(SMPTE_WORD(out[0].out_point), SMPTE_MAKE(0, 1, 30, 0));
  EXPECT_EQ(PS(out[1].name), "Second");
  std::vector<u8> small(100, 1);
  ASSERT_TRUE(_VTR_RS422E_MAV_FS_PARSE(small.data(), small.size(), &out));
  EXPECT_TRUE(out.empty());
}
