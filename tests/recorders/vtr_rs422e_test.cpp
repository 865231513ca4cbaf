// The VTR object's extended 9-pin back end against a scripted MAV-70 on a pseudo-terminal opened
// through the serial layer: file opens and their limits, handles the recorder lists, transports on
// a file handle and the delayed play that keeps a not yet activated file from starting early.
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "net/serial_fixture.h"
#include "recorders/vtr/vtr_rs422.h"
#include "support/line_ledger.h"
#include "vtr_fixture.h"
#include "vtr_prefs.h"

namespace {

// Plays a file-based recorder at the far end of a serial line and checks what the back end asks of
// it and how its jobs, log lines and listings turn out. Peer cuts the incoming bytes into frames,
// notes them in heard and sends what Answer makes of the recorder's state: its open handles,
// loaded handle and directory. Tests change that state, start work on the object and run Until,
// whose passes serve the peer, the delayed calls and the object's idle in turn. A derived fixture
// adds a recording progress display for directory listings, which block and are served from the
// wait pump. Two further tests, on a disk image and on panel messages, need no recorder.
class VtrRs422eTest : public SerialTest {
 public:
  VtrDevice* vtr = nullptr;
  std::vector<VtrDone> done;
  std::vector<Bytes> heard;  // frames the recorder received
  Bytes farIn;
  // Handles enter when an open is reported as finished and leave with a close command. The set is
  // ordered, so its first element is the lowest handle.
  std::set<u8> open;         // handles the recorder has open
  // Listed together with the open ones, so the object sees handles it knows nothing of.
  std::set<u8> listedExtra;  // handles it lists without anyone opening them
  // Counts up with each file opened; closing a file does not give its number back. It starts at 1
  // because 0 means no file in loaded.
  u8 nextHandle = 1;
  u8 loaded = 0;             // the port's loaded handle
  bool holdOpen = false;     // open status answers "still opening"
  Bytes type = {0xA0, 0x60}; // the device type it answers: a MAV-70
  // The directory: each entry as the recorder sends it after the reply's six header bytes.
  std::vector<Bytes> entries;
  bool listSilent = false;   // the directory requests go unanswered
  std::function<void(const Bytes&)> onFrame;  // sees each frame the recorder received
  std::function<bool(const Bytes&)> damage;   // true: the reply to this frame gets a wrong sum
  LineLedger line;

  void SetUp() override {
    SerialTest::SetUp();
    CLS_PIPE_SET_TAP([](CLS_PIPE*, u32, u8 written, const u8*, u16 length, void* r) {
      static_cast<VtrRs422eTest*>(r)->line.Tapped(written, length);
    }, this);
    VTR_SET_WAIT_PUMP([](void* r) { static_cast<VtrRs422eTest*>(r)->Peer(); }, this);
  }
  // The object is disposed of while the pump can still serve it; both callbacks point at this
  // fixture and are removed before it ends.
  void TearDown() override {
    VTR_DISPOSE(&vtr);
    VTR_SET_WAIT_PUMP(nullptr, nullptr);
    CLS_PIPE_SET_TAP(nullptr, nullptr);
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
  // Builds an extended reply without its checksum. The second byte counts the data alone, not the
  // two command bytes, so the finished frame is that count plus 5 bytes long. The data must stay
  // within 255 bytes; the largest here is 192.
  static Bytes Ext(u8 c1, u8 c2, Bytes d) {
    Bytes b{0x31, u8(d.size()), c1, c2};
    b.insert(b.end(), d.begin(), d.end());
    return b;
  }
  Bytes Answer(const Bytes& f) {
    if (f[0] == 0x00 && f[1] == 0x11) return {0x12, 0x11, type[0], type[1]};
    // Plain commands need no more than an acknowledgement. The bytes at 2 and 3 may be read after
    // this check, as an extended frame has at least five.
    if (f[0] != 0x30) return {0x10, 0x01};
    const u8 c1 = f[2], c2 = f[3];
    // Port status: byte 8 tells whether a file is loaded and byte 10 which one, both taken from
    // loaded. The port always reports still.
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
      // The first byte counts itself too: with two handles listed it is 3.
      d[0] = u8(d.size());
      return Ext(0x18, 0x01, d);
    }
    if (c1 == 0x17 && c2 == 0x00) {
      // The status and handle are bytes 1 and 3 on a MAV-70, 2 and 4 on the others.
      const bool mav = type[0] == 0xA0 && type[1] == 0x60;
      auto status = [&](u8 st, u8 h) { return mav ? Bytes{0, st, 0, h} : Bytes{0, 0, st, 0, h}; };
      if (holdOpen) return Ext(0x18, 0x00, status(2, 0));
      // In this recorder the file becomes open when its status is asked for; the open command
      // itself just gets an acknowledgement. Two answered status questions would therefore open
      // two files, which is why tests look at the size of open.
      const u8 h = nextHandle++;
      open.insert(h);
      return Ext(0x18, 0x00, status(8, h));
    }
    if (c1 == 0x14 && c2 == 0x81) return Directory(f);
    // A frame without data is five bytes long and has its checksum at index 4, so a longer one is
    // needed before that byte can be taken as a handle. The close then falls through to the plain
    // acknowledgement.
    if (c1 == 0x19 && c2 == 0x01 && f.size() > 5) {
      open.erase(f[4]);
      listedExtra.erase(f[4]);
    }
    return {0x10, 0x01};
  }
  // Low byte first: four entries of 144 bytes make 576, or 0x240, sent as 40 02 00 00.
  static Bytes Le32(u32 n) { return {u8(n), u8(n >> 8), u8(n >> 16), u8(n >> 24)}; }
  // 14 81 (flag, 10): the directory's size; 14 81 (flag, 10, offset, size): the entry there.
  Bytes Directory(const Bytes& f) {
    if (listSilent) return {};
    // For a MAV-70 the 144 bytes are the entry alone, and the reply's six header bytes come on
    // top. For the others 192 includes the header, so their entries hold 186 bytes.
    const u8 size = type[0] == 0xA0 && type[1] == 0x60 ? 144 : 192;
    if (f[1] == 2) {
      Bytes d{0, 10};
      const Bytes n = Le32(u32(entries.size()) * size);
      d.insert(d.end(), n.begin(), n.end());
      return Ext(0x14, 0x81, d);
    }
    // Flag, the 10, four offset bytes and the size make seven data bytes, which puts the size at
    // index 10. A read with the wrong entry size is refused, so a mix-up of the two layouts shows.
    if (f[1] != 7 || f[10] != size) return {0x11, 0x12, 0x01};
    const u32 at = u32(f[6]) | u32(f[7]) << 8 | u32(f[8]) << 16 | u32(f[9]) << 24;
    // An offset has to fall on the start of an existing entry: with 144-byte entries 0x1B0 is 432,
    // the fourth one. Others are refused.
    if (at % size || at / size >= entries.size()) return {0x11, 0x12, 0x01};
    // The offset is repeated in the reply, which completes the six header bytes.
    Bytes d{0, 10, f[6], f[7], f[8], f[9]};
    d.insert(d.end(), entries[at / size].begin(), entries[at / size].end());
    return Ext(0x14, 0x81, d);
  }
  void Peer() {
    u8 buf[512];
    const ssize_t n = read(far[0], buf, sizeof buf);
    if (n > 0) {
      farIn.insert(farIn.end(), buf, buf + n);
      line.Took(size_t(n));
    }
    for (;;) {
      if (farIn.size() < 2) break;
      // An extended frame has its data count in the second byte, a plain one in the low half of
      // the first. A directory read with 7 data bytes is thus 12 bytes long, the size some tests
      // look for.
      const size_t len = farIn[0] == 0x30 ? size_t(farIn[1]) + 5 : size_t(farIn[0] & 0x0F) + 3;
      if (farIn.size() < len) break;
      Bytes f(farIn.begin(), farIn.begin() + long(len));
      farIn.erase(farIn.begin(), farIn.begin() + long(len));
      heard.push_back(f);
      // Runs before the answer is made, so a test can silence the recorder for this very frame or
      // dispose of the object here.
      if (onFrame) onFrame(f);
      const Bytes a = Answer(f);
      // An empty answer is silence, but the frame has been noted in heard, so retries can be
      // counted.
      if (a.empty()) continue;
      Bytes out = Sum(a);
      if (damage && damage(f)) out.back() = u8(out.back() + 1);
      const ssize_t w = write(far[0], out.data(), out.size());
      if (w > 0) line.Sent(size_t(w));
    }
    if (line.Idle({far[0], Port(0) ? Port(0)->fd : -1})) AdvanceTicks(1);
  }
  // The yield runs calls that were put off, such as a delayed play. The clock moves by at most one
  // tick in a pass.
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
  // A recorder of the device type the peer answers, on-line with its file system known.
  void Open(u16 flags = kVTR_FLAG_OUTPUT_PORT | kVTR_FLAG_INPUT_PORT) {
    VtrPrefs p = VtrSerialPrefs(3, "ttyT0");
    p.flags = flags;
    Str255 n;
    QV_PSTR_FROM_C(n, "MAV");
    vtr = VTR_NEW(n, &p, 0, nullptr, this);
    ASSERT_NE(vtr, nullptr);
    ASSERT_TRUE(Until([&] { return vtr->online == 1 && (vtr->kind_flags & (1u << 4)); }));
  }
  // The entry is gone when this returns, while the job may still be waiting in the queue.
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
  // Moves the lines gathered since the last call into log and searches all of them, so a line
  // found once is found again later. A test that wants a fresh one clears log first.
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
  // Set by hand, so no file has to be opened first. The speed 2 goes out as 2000, low byte first:
  // D0 07.
  vtr->transport_handle = 1;
  heard.clear();
  EXPECT_EQ(VTR_TRANSPORT(vtr, 10, 1, 2), 1);
  ASSERT_TRUE(Until([&] { return Heard({0x30, 0x04, 0x19, 0x10, 0x01, 0xD0, 0x07, 0x80, 0xB5}); }));
}

TEST_F(VtrRs422eTest, OpensUpToEightFilesOnAMav) {
  Open();
  for (int i = 0; i < 8; ++i) {
    Load(("clip" + std::to_string(i)).c_str());
    // Each load is awaited before the next, so the limit is reached by files that are open and not
    // by jobs still queued.
    ASSERT_TRUE(Until([&] { return done.size() == size_t(i + 1); })) << i;
    EXPECT_EQ(done.back().status, kVTR_JOB_OK) << done.back().text;
  }
  EXPECT_EQ(open.size(), 8u);
  Load("clip8");
  ASSERT_TRUE(Until([&] { return done.size() == 9u; }));
  EXPECT_EQ(done.back().status, kVTR_JOB_FAILED);
  EXPECT_EQ(done.back().text, "To many open files");
}

TEST_F(VtrRs422eTest, OtherRecordersOpenThreeFiles) {
  // Besides the limit this changes the layout of the open status: Answer then puts the state and
  // the handle one byte further on.
  type = {0xB0, 0x41};  // DNW-A100
  Open(0);
  for (int i = 0; i < 3; ++i) {
    Load(("clip" + std::to_string(i)).c_str());
    ASSERT_TRUE(Until([&] { return done.size() == size_t(i + 1); })) << i;
    EXPECT_EQ(done.back().status, kVTR_JOB_OK) << done.back().text;
  }
  Load("clip3");
  ASSERT_TRUE(Until([&] { return done.size() == 4u; }));
  EXPECT_EQ(done.back().text, "To many open files");
  EXPECT_TRUE(LoggedLine("[MAV] To many open files"));
}

TEST_F(VtrRs422eTest, DamagedReplyIsAskedForAgain) {
  Open();
  int damaged = 0;
  // The counter comes last in the condition, so it moves for stop commands alone, and just the
  // first of them gets a damaged reply.
  damage = [&](const Bytes& f) { return f[0] == 0x30 && f[2] == 0x19 && f[3] == 0x00 && damaged++ == 0; };
  vtr->transport_handle = 2;
  heard.clear();
  VTR_TRANSPORT(vtr, 1, 0, 0);
  const Bytes stop = Sum({0x30, 0x01, 0x19, 0x00, 0x02});
  // Both frames are the same, so a count of two means the command was sent again unchanged.
  ASSERT_TRUE(Until([&] { return std::count(heard.begin(), heard.end(), stop) == 2; }));
  EXPECT_TRUE(LoggedLine("[VTR] Checksum Error"));
  for (int i = 0; i < 20; ++i) Pass();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), stop), 2) << "the good second answer ends it";
}

TEST_F(VtrRs422eTest, LoadWhileAnotherOpensIsRecued) {
  Open();
  vtr->kind_flags |= 1;  // an open in progress, as one started elsewhere would leave it
  Load("second");
  ASSERT_TRUE(Until([&] { return LoggedLine("MAV is Still loading..."); }));
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_TRUE(done.empty());
  ASSERT_NE(vtr->job_queue, nullptr);  // waiting, not failed
  // Once the bit is clear the waiting job has to finish by itself; nobody loads the file a second
  // time.
  vtr->kind_flags &= ~1u;
  ASSERT_TRUE(Until([&] { return done.size() == 1u; }));
  EXPECT_EQ(done[0].status, kVTR_JOB_OK);
  // One handle shows that the job's waiting rounds did not open the file more than once.
  EXPECT_EQ(open.size(), 1u);
}

TEST_F(VtrRs422eTest, UnlistedHandleIsClosed) {
  Open();
  listedExtra.insert(5);
  ASSERT_TRUE(Until([&] { return Heard(Sum({0x30, 0x01, 0x19, 0x01, 0x05})); }));
  EXPECT_TRUE(LoggedLine("[MAV] Closed unlisted filehandle"));
  // The peer dropped the handle when it took in the close command, so the next list no longer
  // names it.
  EXPECT_TRUE(listedExtra.empty());
}

TEST_F(VtrRs422eTest, UnloadEndsWhenTheRecorderNoLongerListsTheHandle) {
  Open();
  Load("clip");
  ASSERT_TRUE(Until([&] { return done.size() == 1u; }));
  // One file was loaded, so the first handle in the set is the one to unload.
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
  // The lower of the two handles becomes the loaded one. Nothing has activated it, which is the
  // case the delay is for.
  loaded = *open.begin();
  // Play is held back by the difference of the two delays: 10 - 5 = 5 frames. Further down it
  // becomes 0 - 5 = -5, which leaves nothing to wait for.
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
  // The line from the first play would otherwise satisfy the next check.
  log.clear();
  VTR_TRANSPORT(vtr, 3, 0, 0);  // the active handle was cleared by the first play
  EXPECT_TRUE(LoggedLine("Applied PLAY DELAY for unwanted premature start"));
  // The limit of 40 passes, far below the usual 4000, is what tests that play does not wait.
  ASSERT_TRUE(Until([&] { return Heard(play); }, 40));
}

TEST_F(VtrRs422eTest, DeviceInformationForTheMav) {
  // The expected values belong to a device with just the output port; the tests that open eight
  // files set the input port as well.
  Open(kVTR_FLAG_OUTPUT_PORT);
  VtrDeviceInfo info{};
  VTR_CONTROL(vtr, 19, &info, nullptr);
  EXPECT_EQ(info.capabilities, 0x3627u);
  EXPECT_EQ(info.maxOpenClips, 7);
  EXPECT_EQ(PS(info.description), "MAV-70");
}

TEST(VtrMavImage, UsedRecordsBecomeEntriesAndTruncatedOnesAreIgnored) {
  // The directory starts at 0x210000 and has records of 144 bytes. Room is made for three whole
  // ones and 100 bytes of a fourth.
  std::vector<u8> image(0x210000 + 3 * 144 + 100, 0);
  auto record = [&](size_t i, const Bytes& word, const char* name, u8 seconds) {
    u8* r = image.data() + 0x210000 + i * 144;
    // A record is in use when its first four bytes are not all zero. The used ones below set the
    // last and the first of the four in turn, so a test of a single byte would miss one.
    std::memcpy(r, word.data(), 4);
    std::memcpy(r + 4, name, std::strlen(name));
    r[76] = 0x00, r[77] = seconds, r[78] = 0x01, r[79] = 0x00;  // 00:01:ss:00
  };
  // The trailing blanks must not reach the entry's name. The seconds are decimal digits in hex:
  // 0x30 is 30 seconds.
  record(0, {0, 0, 0, 1}, "First  ", 0x30);
  record(1, {0, 0, 0, 0}, "Deleted", 0x10);
  record(2, {1, 0, 0, 0}, "Second", 0x05);
  // Filled with ones so that it would count as used if the parser looked at it.
  std::memset(image.data() + 0x210000 + 3 * 144, 1, 100);  // a record cut short by the end
  std::vector<VtrFileEntry> out;
  ASSERT_TRUE(_VTR_RS422E_MAV_FS_PARSE(image.data(), image.size(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(PS(out[0].name), "First");
  EXPECT_EQ(SMPTE_WORD(out[0].out_point), SMPTE_MAKE(0, 1, 30, 0));
  EXPECT_EQ(PS(out[1].name), "Second");
  std::vector<u8> small(100, 1);
  // An image that ends before the directory is no failure. It gives an empty list, and the two
  // entries left from the first call have to go.
  ASSERT_TRUE(_VTR_RS422E_MAV_FS_PARSE(small.data(), small.size(), &out));
  EXPECT_TRUE(out.empty());
}

// ---- the recorder's directory ----

namespace {

struct ProgressSeen {
  std::vector<std::string> titles;
  std::vector<std::pair<f32, f32>> draws;  // maximum, value
  int closed = 0;
  std::function<void()> onDraw;
};
// The callback that opens the display gets a title and no reference, so the record of the running
// test has to be reached through a global.
ProgressSeen* gProgressSeen = nullptr;
// Just its address matters: it is a handle that is not null for the display.
u8 gProgressToken;

const VtrProgress kProgress = {
    [](ConstStringPtr title) -> void* {
      gProgressSeen->titles.push_back(PS(title));
      return &gProgressToken;
    },
    [](void*, f32 maximum, f32 value) {
      gProgressSeen->draws.emplace_back(maximum, value);
      // Called after the draw is stored, so a test that counts the draws sees this one included.
      if (gProgressSeen->onDraw) gProgressSeen->onDraw();
    },
    [](void*) { ++gProgressSeen->closed; },
};

class VtrListingTest : public VtrRs422eTest {
 public:
  ProgressSeen progress;

  void SetUp() override {
    VtrRs422eTest::SetUp();
    gProgressSeen = &progress;
    VTR_SET_PROGRESS(&kProgress);
  }
  // The display is taken away before the pointer is cleared, and the object is disposed of last,
  // so no callback can meet a null pointer.
  void TearDown() override {
    VTR_SET_PROGRESS(nullptr);
    gProgressSeen = nullptr;
    VtrRs422eTest::TearDown();
  }
  // A MAV-70 directory entry: used or free, its name and its length.
  static Bytes MavEntry(u8 used, const char* name, u32 length) {
    Bytes e(144, 0);
    e[0] = used;
    std::memcpy(e.data() + 4, name, std::strlen(name));
    _VTR_RS422_TC2BUF(SMPTE_REC(length), e.data() + 76);
    return e;
  }
  // Another recorder's entry: the name at the start, the length 144 bytes on (192 with the header).
  static Bytes OtherEntry(const char* name, u32 length) {
    Bytes e(186, 0);
    std::memcpy(e.data(), name, std::strlen(name));
    _VTR_RS422_TC2BUF(SMPTE_REC(length), e.data() + 144);
    return e;
  }
  struct Listing {
    u8 result;
    std::vector<std::pair<std::string, u32>> files;  // name, length
  };
  // Blocks until the listing ends, with the peer answering from the wait pump, so no Pass is
  // needed. The list belongs to the caller, so names and lengths are copied out before it is
  // freed.
  Listing List() {
    VtrFileEntry* list = nullptr;
    u32 n = 0;
    Listing out{VTR_FILE(vtr, 57, &n, &list), {}};
    for (u32 i = 0; i < n; ++i) out.files.emplace_back(PS(list[i].name), SMPTE_WORD(list[i].out_point));
    if (!list) {
      EXPECT_EQ(n, 0u);
    }
    VTR_FILE_LIST_FREE(list);
    return out;
  }
  std::vector<Bytes> DirectoryFrames() const {
    std::vector<Bytes> out;
    for (const Bytes& f : heard)
      if (f.size() > 3 && f[0] == 0x30 && f[2] == 0x14 && f[3] == 0x81) out.push_back(f);
    return out;
  }
};

using Files = std::vector<std::pair<std::string, u32>>;

}  // namespace

TEST_F(VtrListingTest, MavDirectoryIsReadEntryByEntryWithItsProgress) {
  Open(kVTR_FLAG_OUTPUT_PORT | kVTR_FLAG_FILE_LISTING);
  // The second entry is marked free and the third has no name. Both are still read from the
  // recorder, but neither may appear in the result.
  entries = {MavEntry(1, "Alpha", SMPTE_MAKE(0, 1, 30, 0)), MavEntry(0, "Gone", SMPTE_MAKE(0, 0, 5, 0)),
             MavEntry(1, "", SMPTE_MAKE(0, 0, 6, 0)), MavEntry(1, "Beta", SMPTE_MAKE(1, 2, 3, 4))};
  heard.clear();
  const Listing l = List();
  EXPECT_EQ(l.result, 1);
  EXPECT_EQ(l.files, (Files{{"Alpha", SMPTE_MAKE(0, 1, 30, 0)}, {"Beta", SMPTE_MAKE(1, 2, 3, 4)}}));
  // The size first (MAV flag 1, 10), then each entry at its offset, low byte first, 144 bytes each.
  const std::vector<Bytes> want = {Sum({0x30, 0x02, 0x14, 0x81, 0x01, 0x0A}),
                                   Sum({0x30, 0x07, 0x14, 0x81, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x90}),
                                   Sum({0x30, 0x07, 0x14, 0x81, 0x01, 0x0A, 0x90, 0x00, 0x00, 0x00, 0x90}),
                                   Sum({0x30, 0x07, 0x14, 0x81, 0x01, 0x0A, 0x20, 0x01, 0x00, 0x00, 0x90}),
                                   Sum({0x30, 0x07, 0x14, 0x81, 0x01, 0x0A, 0xB0, 0x01, 0x00, 0x00, 0x90})};
  EXPECT_EQ(DirectoryFrames(), want);
  EXPECT_EQ(progress.titles, std::vector<std::string>{"Listing filesystem"});
  ASSERT_EQ(progress.draws.size(), 4u);
  // The display shows the index of the entry about to be read, so with four entries it ends at 3
  // and not at 4.
  EXPECT_EQ(progress.draws.back(), std::make_pair(4.0f, 3.0f));
  EXPECT_EQ(progress.closed, 1);
  // Bit 0x80 must not stay set once the listing is over.
  EXPECT_EQ(vtr->kind_flags & 0x80, 0u);
}

TEST_F(VtrListingTest, OtherRecordersUseTheLongEntries) {
  type = {0xB0, 0x41};  // DNW-A100
  Open(kVTR_FLAG_FILE_LISTING);
  entries = {OtherEntry("News 1", SMPTE_MAKE(0, 0, 20, 0)), OtherEntry("", 0), OtherEntry("News 2", SMPTE_MAKE(0, 3, 0, 0))};
  heard.clear();
  const Listing l = List();
  EXPECT_EQ(l.result, 1);
  EXPECT_EQ(l.files, (Files{{"News 1", SMPTE_MAKE(0, 0, 20, 0)}, {"News 2", SMPTE_MAKE(0, 3, 0, 0)}}));
  const std::vector<Bytes> frames = DirectoryFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], Sum({0x30, 0x02, 0x14, 0x81, 0x00, 0x0A}));
  // The third entry starts at 2 * 192 = 384, or 0x180, sent as 80 01 00 00; the last byte, 0xC0,
  // is the size of 192. The flag before the 10 is 0 here, where a MAV-70 gets 1.
  EXPECT_EQ(frames[3], Sum({0x30, 0x07, 0x14, 0x81, 0x00, 0x0A, 0x80, 0x01, 0x00, 0x00, 0xC0}));
}

TEST_F(VtrListingTest, NoListWithoutTheSettingAnEmptyDiskOrAnAnswer) {
  Open(kVTR_FLAG_OUTPUT_PORT);
  entries = {MavEntry(1, "Alpha", 0)};
  heard.clear();
  // The result is 1 although nothing was asked; the missing setting shows in the empty list alone.
  EXPECT_EQ(List().result, 1);
  EXPECT_TRUE(List().files.empty());
  EXPECT_TRUE(DirectoryFrames().empty()) << "listing is off in the settings";
  EXPECT_TRUE(progress.titles.empty());

  vtr->prefs.flags |= kVTR_FLAG_FILE_LISTING;
  entries.clear();
  Listing l = List();
  EXPECT_EQ(l.result, 1);
  EXPECT_TRUE(l.files.empty());
  EXPECT_EQ(DirectoryFrames().size(), 1u) << "an empty directory reads no entries";

  // A recorder that never answers the directory request: retried, then given up without a list.
  listSilent = true;
  entries = {MavEntry(1, "Alpha", 0)};
  heard.clear();
  l = List();
  EXPECT_EQ(l.result, 1);
  EXPECT_TRUE(l.files.empty());
  // The first request and three retries.
  EXPECT_EQ(DirectoryFrames().size(), 4u);
  // One for the empty directory and one for the silent recorder: the display is closed on both
  // ways out. The listings made while the setting was off opened none.
  EXPECT_EQ(progress.closed, 2);
  EXPECT_EQ(vtr->kind_flags & 0x80, 0u);

  // One that falls silent in the middle: the entries read so far, and no more asking.
  listSilent = false;
  entries = {MavEntry(1, "One", 0), MavEntry(1, "Two", 0), MavEntry(1, "Three", 0)};
  // Set anew on each frame, before its answer is made: true for a read at offset 0x90, the second
  // entry, and false for the rest. A retry of that read thus meets silence again.
  onFrame = [&](const Bytes& f) { listSilent = f.size() == 12 && f[2] == 0x14 && f[6] == 0x90; };
  heard.clear();
  l = List();
  EXPECT_EQ(l.result, 1);
  EXPECT_EQ(l.files, (Files{{"One", 0}}));
  EXPECT_EQ(DirectoryFrames().size(), 6u) << "the size, the first entry, the second one four times";
}

TEST_F(VtrListingTest, AbortKeepsWhatWasReadAndLateRepliesDoNotDisturbTheNextListing) {
  Open(kVTR_FLAG_OUTPUT_PORT | kVTR_FLAG_FILE_LISTING);
  entries = {MavEntry(1, "One", SMPTE_MAKE(0, 0, 1, 0)), MavEntry(1, "Two", SMPTE_MAKE(0, 0, 2, 0)),
             MavEntry(1, "Three", SMPTE_MAKE(0, 0, 3, 0))};
  progress.onDraw = [&] {
    // The second draw comes after the first entry is in and before the second arrives, so one
    // entry is what the abort leaves.
    if (progress.draws.size() == 2) VTR_SET_WAIT_ABORT(1);  // the user gives up after the first entry
  };
  Listing l = List();
  // Without this the next listing would be given up as well.
  VTR_SET_WAIT_ABORT(0);
  EXPECT_EQ(l.result, 1);
  EXPECT_EQ(l.files, (Files{{"One", SMPTE_MAKE(0, 0, 1, 0)}}));
  EXPECT_EQ(progress.closed, 1);
  progress.onDraw = nullptr;
  // The second entry's read is still queued: its reply belongs to the abandoned listing.
  l = List();
  EXPECT_EQ(l.result, 1);
  // A late reply taken for one of the new listing's own would lose or double an entry, so all
  // three must be there just once.
  EXPECT_EQ(l.files.size(), 3u);
}

TEST_F(VtrListingTest, DisposedWhileListing) {
  Open(kVTR_FLAG_OUTPUT_PORT | kVTR_FLAG_FILE_LISTING);
  entries = {MavEntry(1, "One", 0), MavEntry(1, "Two", 0)};
  onFrame = [&](const Bytes& f) {
    // Runs from the wait pump while VTR_FILE is still waiting for this reply, so the object goes
    // away beneath its own call.
    if (f.size() == 12 && f[2] == 0x14 && f[6] == 0x90) VTR_DISPOSE(&vtr);  // the owner went away
  };
  VtrDevice* v = vtr;
  VtrFileEntry* list = nullptr;
  // Here the result is 0, where a listing that was merely cut short gives 1. The count pointer may
  // be null.
  EXPECT_EQ(VTR_FILE(v, 57, nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(vtr, nullptr);
  EXPECT_EQ(progress.closed, 1);
}

TEST(VtrMavPane, TakesItsOwnMessagesAndPassesTheRest) {
  // Static because the handler below is a plain function pointer and cannot capture a local. It is
  // cleared for the case that the test runs more than once.
  static std::vector<i16> passed;
  passed.clear();
  QVUISERVICES ui{};
  ui.windHandleStdEvent = [](QVWIND*, i16 message, u16, u16, QVELEMENT*, std::uintptr_t) -> u32 {
    passed.push_back(message);
    return 7;
  };
  QV_UI_INSTALL(&ui);
  // The handler would return 7, so the 0 as well as the empty list shows that these messages were
  // not passed on.
  for (i16 m : {14, 18, 20, 22}) EXPECT_EQ(_VTR_RS422E_PANEL2(nullptr, m, 0, 0, nullptr, 0, nullptr), 0u) << m;
  EXPECT_TRUE(passed.empty());
  EXPECT_EQ(_VTR_RS422E_PANEL2(nullptr, 3, 0, 0, nullptr, 0, nullptr), 7u);
  EXPECT_EQ(passed, std::vector<i16>{3});
  // Also needed because ui is a local that ends with the test. With no services installed, a
  // message that would be passed on gives 0.
  QV_UI_INSTALL(nullptr);
  EXPECT_EQ(_VTR_RS422E_PANEL2(nullptr, 3, 0, 0, nullptr, 0, nullptr), 0u);
}
