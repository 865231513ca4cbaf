// File reception over an in-memory pipe: whole files in the receiving folder, the hook's two
// answers, refused names and descriptors, chunks that do not add up, coded chunks and a pipe that
// closes mid-file. Same-machine deliveries: who may deliver to which pipe, and a real exchange
// between this test and a second process over the per-process sockets.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/ft_file.h"
#include "framework/mem_crypt.h"
#include "framework/mem_rle.h"
#include "net/cls_client.h"
#include "net/cls_pad_file.h"
#include "net/cls_pad_stat.h"
#include "net/cls_server.h"
#include "controls/n_controls.h"
#include "framework/qv_app.h"
#include "pad_fixture.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_fonts.h"
#include "ui/qv_pen.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// One call of the hook, copied out. The name is kept as a std::string because the hook only gets a
// pointer to the file spec.
struct FileEvent {
  i16 event;
  std::string name;
  u32 size;
  u32 extraSize;
};

// Passed as the hook's refcon: it collects what the hook was told and holds what the hook will
// answer. Both answers start as 1, so a test that sets nothing keeps its files.
struct FileOwner {
  std::vector<FileEvent> events;
  u8 answer8 = 1;
  u8 answer9 = 1;
};

// The name is a Pascal string, so its length is in name[0] and its text starts at name + 1. Any
// event other than kCLS_FILE_OFFERED gets answer9.
u32 FileHook(void* refcon, i16 event, QVFSSPEC* file, u32, u32 size, CLS_PIPE*, u32 extraSize, void*) {
  auto* o = static_cast<FileOwner*>(refcon);
  o->events.push_back(FileEvent{event, std::string(reinterpret_cast<const char*>(file->name + 1), file->name[0]),
                                size, extraSize});
  return event == kCLS_FILE_OFFERED ? o->answer8 : o->answer9;
}

// The handler must dispose of the data it is handed, even when it has no use for it.
u32 DropData(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

// The term i / 251 breaks the 256-byte cycle that i * 7 has alone. With seed 3, byte 0 is 3 and
// byte 256 is 4, so data written at the wrong offset does not compare equal.
std::vector<u8> Pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(i * 7 + seed + i / 251);
  return v;
}

class FileTest : public PadTest {
 protected:
  CLS_PIPE* pipe = nullptr;
  FileOwner owner;

  void SetUp() override {
    PadTest::SetUp();
    pipe = MemPipe(&la, &ra);
  }
  std::string Folder() { return home + "/TAVIK Test Data/" + kCLS_FILE_FOLDER; }
  std::string Path(const std::string& name) { return Folder() + "/" + name; }
  bool Exists(const std::string& name) { return std::filesystem::exists(Path(name)); }
  std::vector<u8> Contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Queues every packet first, then processes until the pipe reports nothing more to do. The limit
  // of 50 passes keeps a pipe that stays busy from hanging the test. The pipe keeps its state
  // between calls, so a test can feed part of a file, look, and feed the rest.
  void Feed(const std::vector<std::vector<u8>>& packets) {
    for (const auto& p : packets) la.Feed(p);
    for (int i = 0; i < 50 && CLS_PROCESS_PIPE_PACKETS(pipe, DropData, FileHook, &owner); ++i) {
    }
  }
  // Builds the fixed 320-byte record that precedes a file: data size at 0, resource size at 4,
  // Pascal name at 8, and two four-character codes at 44 and 48. Unset bytes stay zero.
  static std::vector<u8> Descriptor(const std::string& name, u32 dataSize, u32 resourceSize) {
    std::vector<u8> d(320, 0);
    auto put = [&](size_t at, u32 x) {
      // Numbers go in high byte first: 20000 is written as 00 00 4E 20.
      for (int s = 0; s < 4; ++s) d[at + size_t(s)] = u8(x >> (24 - 8 * s));
    };
    put(0, dataSize);
    put(4, resourceSize);
    // Bytes 9 to 43 leave room for 35 characters before the code at 44. The limit is wider than
    // the 31 characters a receiver takes, so a name of 32 reaches it uncut and can be refused.
    d[8] = u8(name.size() > 35 ? 35 : name.size());
    std::memcpy(d.data() + 9, name.data(), d[8]);
    put(44, FOURCC("TEXT"));
    put(48, FOURCC("ttxt"));
    return d;
  }
  // The packet sequence a sender makes: descriptor, data chunks, resource chunks, each chunk at most
  // maxPacket - 44 bytes. `chunks` collects the chunk sizes.
  static std::vector<std::vector<u8>> FilePackets(u32 code, const std::string& name, const std::vector<u8>& data,
                                                  const std::vector<u8>& rsrc, u32 maxPacket = 8192,
                                                  std::vector<u32>* chunks = nullptr) {
    // With the default packet size a chunk holds 8192 - 44 = 8148 bytes.
    const u32 cap = maxPacket - 44;
    // Each part is rounded up to whole chunks by itself, as a chunk never mixes data and resource
    // bytes. For 20000 data bytes this is (20000 + 8147) / 8148 = 3, and an empty part gives 0.
    const u32 n = u32((data.size() + cap - 1) / cap + (rsrc.size() + cap - 1) / cap);
    const u32 count = 1 + n;
    // The total covers the descriptor as well as both parts, so a file of 20000 bytes announces
    // 20320 in each of its packets.
    const u32 total = u32(320 + data.size() + rsrc.size());
    std::vector<std::vector<u8>> out;
    out.push_back(Raw(code, kCLS_PAD_F_FILE_DATA, total, 320, count, 1,
                      Descriptor(name, u32(data.size()), u32(rsrc.size()))));
    // Packet numbers start at 1 and the descriptor takes that one. The numbering runs on from the
    // data part into the resource part without starting again.
    u32 index = 2;
    for (int part = 0; part < 2; ++part) {
      const std::vector<u8>& v = part ? rsrc : data;
      for (size_t at = 0; at < v.size(); at += cap) {
        const u32 len = u32(std::min<size_t>(cap, v.size() - at));
        if (chunks) chunks->push_back(len);
        std::vector<u8> chunk(v.begin() + long(at), v.begin() + long(at + len));
        out.push_back(Raw(code, part ? kCLS_PAD_F_FILE_RSRC : kCLS_PAD_F_FILE_DATA, total, len, count, index++, chunk));
      }
    }
    return out;
  }
  int Count(i16 event) const {
    int n = 0;
    for (const auto& e : owner.events) n += e.event == event;
    return n;
  }
};

TEST_F(FileTest, AFileOfTwentyThousandBytesArrivesWholeInTheReceivingFolder) {
  const std::vector<u8> data = Pattern(20000, 3);
  std::vector<u32> chunks;
  auto packets = FilePackets(11, "clip.txt", data, {}, 8192, &chunks);
  // Two full chunks take 16296 bytes and leave 3704 for the last.
  ASSERT_EQ(chunks, (std::vector<u32>{8148, 8148, 3704}));
  Feed(packets);
  ASSERT_EQ(Count(kCLS_FILE_OFFERED), 1);
  ASSERT_EQ(Count(kCLS_FILE_RECEIVED), 1);
  EXPECT_EQ(owner.events[0].name, "clip.txt");
  EXPECT_EQ(owner.events[0].size, 20000u);
  EXPECT_EQ(Contents(Path("clip.txt")), data);
  // The count is 20000 and not 20320: the descriptor's 320 bytes are not counted as delivered.
  EXPECT_EQ(pipe->stats[kCLS_STAT_BYTES_DELIVERED], 20000u);
}

TEST_F(FileTest, TheHooksAnswersDecideWhatIsKept) {
  struct Case {
    u8 answer8, answer9;
    // In the first case the offer is accepted, so the whole file arrives and is reported, and the
    // answer 0 to that report removes it. In the second the offer is refused, so the chunks that
    // follow are dropped and no report comes.
    int received;
  } cases[] = {{1, 0, 1}, {0, 1, 0}};
  for (const Case& c : cases) {
    owner = FileOwner{};
    owner.answer8 = c.answer8;
    owner.answer9 = c.answer9;
    Feed(FilePackets(11, "answer", Pattern(20000, 1), {}));
    EXPECT_EQ(Count(kCLS_FILE_OFFERED), 1);
    EXPECT_EQ(Count(kCLS_FILE_RECEIVED), c.received);
    EXPECT_FALSE(Exists("answer"));
  }
}

TEST_F(FileTest, AResourceOnlyFileWritesItsResourcePartAndReportsAfterTheLastChunk) {
  const std::vector<u8> rsrc = Pattern(9000, 5);
  auto packets = FilePackets(11, "res only", {}, rsrc);
  // The descriptor, then 8148 and 852 resource bytes. With no data part, the first chunk already
  // carries the resource flag.
  ASSERT_EQ(packets.size(), 3u);
  Feed({packets[0], packets[1]});
  EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 0);
  Feed({packets[2]});
  ASSERT_EQ(Count(kCLS_FILE_RECEIVED), 1);
  QVFSSPEC folder{}, spec{};
  ASSERT_TRUE(CLS_PAD_FILE_GET_FOLDER(&folder));
  spec = folder;
  QV_PSTR_FROM_C(spec.name, "res only");
  // Both start at values the checks below would reject, so a call that left them untouched could
  // not pass.
  u64 dataSize = 1, rsrcSize = 0;
  ASSERT_TRUE(FT_GET_FINFO(&spec, nullptr, nullptr, nullptr, &dataSize, &rsrcSize));
  EXPECT_EQ(dataSize, 0u);
  EXPECT_EQ(rsrcSize, rsrc.size());
}

TEST_F(FileTest, UnsafeNamesAndShortDescriptorsAreRefusedBeforeTheHookIsAsked) {
  // Empty, one character over the limit, a path leading out of the folder, both separators, an
  // embedded zero byte (hence the explicit length of 3), and the two directory names.
  const std::string names[] = {"", std::string(32, 'n'), "../x", "a/b", "a:b", std::string("a\0b", 3), ".", ".."};
  for (const std::string& name : names) {
    Feed(FilePackets(11, name, Pattern(100, 1), {}));
    // The events are not reset between names, so one hook call for any name fails this check for
    // it and for those after it.
    EXPECT_EQ(owner.events.size(), 0u) << name;
  }
  auto shortDesc = FilePackets(11, "short", Pattern(100, 1), {});
  // One byte short of 320. The total of 419 is 319 + 100 and the packet count is still 2, so only
  // the descriptor's length is wrong.
  shortDesc[0] = Raw(11, kCLS_PAD_F_FILE_DATA, 419, 319, 2, 1, std::vector<u8>(319, 0));
  Feed(shortDesc);
  EXPECT_EQ(owner.events.size(), 0u);
  // The folder need not exist yet, since nothing has been accepted so far.
  EXPECT_TRUE(!std::filesystem::exists(Folder()) || std::filesystem::is_empty(Folder()));
  // The longest name a peer may give is taken.
  Feed(FilePackets(11, std::string(31, 'n'), Pattern(100, 1), {}));
  EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 1);
  EXPECT_TRUE(Exists(std::string(31, 'n')));
}

// Each sequence starts with a valid descriptor, so the hook is asked once and the file is begun.
// The fault shows only in the later packets, when there is a partial file to delete.
TEST_F(FileTest, AFileThatDoesNotAddUpIsDeletedAndNeverReported) {
  const std::vector<u8> data = Pattern(20000, 2);
  auto missing = FilePackets(11, "gap", data, {});
  // Index 0 is the descriptor, so begin() + 2 is packet 3 of 4 and the numbering jumps from 2 to
  // 4.
  missing.erase(missing.begin() + 2);  // the second chunk never comes
  auto longer = FilePackets(11, "long", data, {});
  // The descriptor promises 19000 bytes while the chunks bring 20000. The header total stays
  // 20320, so the headers still agree with each other.
  longer[0] = Raw(11, kCLS_PAD_F_FILE_DATA, 20320, 320, 4, 1, Descriptor("long", 19000, 0));
  auto foreign = FilePackets(11, "foreign", data, {});
  // Size, count and packet number are those of the chunk it replaces; only the code differs, 12
  // instead of 11.
  foreign[2] = Raw(12, kCLS_PAD_F_FILE_DATA, 20320, 8148, 4, 3, std::vector<u8>(8148, 0));  // another message
  for (auto* packets : {&missing, &longer, &foreign}) {
    owner = FileOwner{};
    Feed(*packets);
    EXPECT_EQ(Count(kCLS_FILE_OFFERED), 1);
    EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}

TEST_F(FileTest, CodedAndScrambledChunksAreWrittenDecoded) {
  const std::vector<u8> plain(6000, 'z');
  auto packets = FilePackets(11, "coded", plain, {});
  void* coded = nullptr;
  u32 codedSize = 0;
  ASSERT_EQ(MEM_RLE_ENCODE(plain.data(), u32(plain.size()), &coded, &codedSize), kMEM_CODEC_DONE);
  std::vector<u8> chunk(static_cast<u8*>(coded), static_cast<u8*>(coded) + codedSize);
  MEM_DISPOSE_PTR(&coded);
  // The order matters: the bytes are run-length coded first and scrambled after, so the receiver
  // has to unscramble before it decodes.
  MEM_ENCRYPT(chunk.data(), i32(chunk.size()));
  // The total stays 320 + 6000, the size of the plain file, while the chunk length is that of the
  // coded bytes.
  packets[1] = Raw(11, kCLS_PAD_F_FILE_DATA | kCLS_PAD_F_RLE | kCLS_PAD_F_SCRAMBLED, 6320, codedSize, 2, 2, chunk);
  Feed(packets);
  ASSERT_EQ(Count(kCLS_FILE_RECEIVED), 1);
  EXPECT_EQ(Contents(Path("coded")), plain);
}

TEST_F(FileTest, APipeThatClosesMidFileLeavesNoFile) {
  auto packets = FilePackets(11, "cut", Pattern(20000, 4), {});
  Feed({packets[0], packets[1]});
  // A file still arriving is already in the folder under its final name, so closing the pipe has
  // something to remove.
  ASSERT_TRUE(Exists("cut"));
  CLS_PIPE_CLOSE(pipe);
  EXPECT_FALSE(Exists("cut"));
  EXPECT_EQ(pipe->fileTransfer, nullptr);
  EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 0);
}

// ---- the progress window of a file arriving ----

// The same pipe with the window layer up and the controls' progress windows, as in the program.
class FileProgressTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    OS_TEXT_PIN_BOX_FONT(false);  // the real text layer's fonts: the window is looked at
    // The base fixture runs without a user interface. The flag is cleared here and set again in
    // TearDown, before the base teardown runs.
    ap.flags &= ~kAP_NO_UI;
    ap.inFront = 1;
    OS_WIN_RESET();
    OS_INPUT_RESET();
    const OS_SCREEN screen{{0, 0, 600, 800}, {22, 0, 600, 800}, 32, 1};
    OS_SCREENS_SET(&screen, 1);
    _QV_PEN_INIT();
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    _QV_WIND_INIT();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  // The user interface table is taken out first, so nothing can open a window through it while the
  // layers go down. Windows go before the remaining views, and views before the view layer itself.
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    _QV_WIND_KILL_ALL();
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    _QV_VIEW_KILL();
    OS_WIN_RESET();
    OS_SCREENS_SET(nullptr, 0);
    _QV_PEN_KILL();
    _QV_FONTS_FORGET();
    ap.flags |= kAP_NO_UI;
    FileTest::TearDown();
  }
  // The progress windows open: a window whose first element is a progress bar.
  static std::vector<QVWIND*> ProgressWindows() {
    // Windows are recognised by what they hold, because the receiving code hands the test no
    // pointer to the one it opens.
    std::vector<QVWIND*> out;
    for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) {
      const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
      if (e && e->kind == kQVELEM_PROGRESS) out.push_back(w);
    }
    return out;
  }
  // Only for windows from ProgressWindows, which has checked that element 1 exists.
  static u32 Bar(QVWIND* w) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->value; }
  static std::string Title(QVWIND* w) {
    Str255 t{};
    QV_VIEW_GET_PROPERTY(w->view, 6, t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  static std::string BoxText(QVWIND* w) {
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 2);
    return e ? std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]) : "";
  }
  // Saves a picture of the window for a person to look at. It checks nothing, and returns quietly
  // when the window cannot be composed. The composed surface belongs to this function, which must
  // dispose of it.
  static void Write(QVWIND* w, const std::string& name) {
    OS_SURFACE* into = nullptr;
    if (!OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) return;
    OS_IMAGE img;
    img.width = into->width;
    img.height = into->height;
    for (int y = 0; y < into->height; ++y)
      for (int x = 0; x < into->width; ++x) {
        OS_RGB c{};
        OS_SURF_GET_RGB(into, x, y, &c);
        // Each colour channel has 16 bits and only its high byte is kept; the alpha byte is set to
        // opaque.
        img.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    OS_SURF_DISPOSE(into);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* root = std::getenv("TAVIK_ARTEFACTS");
    // Each test gets its own subfolder, named after suite and test, so equal picture names in
    // different tests do not overwrite each other.
    const std::filesystem::path dir = (root ? std::filesystem::path(root) : std::filesystem::current_path() / "artefacts") /
                                      (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(dir);
    OS_PNG_WRITE((dir / (name + ".png")).string(), img);
  }
};

TEST_F(FileProgressTest, AFileOfSeveralPacketsShowsItsNameAndPacketsTakenUntilItsLastOne) {
  auto packets = FilePackets(11, "clip.txt", Pattern(20000, 3), {});
  ASSERT_EQ(packets.size(), 4u);
  Feed({packets[0]});
  auto open = ProgressWindows();
  ASSERT_EQ(open.size(), 1u) << "the accepted descriptor opens the window";
  QVWIND* w = open[0];
  EXPECT_EQ(Title(w), "clip.txt");
  EXPECT_EQ(BoxText(w), "Receiving file");
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(w->view));
  // The bar is the share of packets taken on a scale of 255, rounded down: 255 * 1 / 4 = 63, 255 *
  // 2 / 4 = 127 and 255 * 3 / 4 = 191. The descriptor counts as the first packet.
  const u32 kBars[] = {63, 127, 191};  // packets 1, 2 and 3 of 4
  EXPECT_EQ(Bar(w), kBars[0]);
  for (int i = 1; i < 3; ++i) {
    Feed({packets[size_t(i)]});
    ASSERT_EQ(ProgressWindows().size(), 1u);
    EXPECT_EQ(Bar(w), kBars[i]) << "packet " << i + 1;
  }
  Write(w, "receiving");
  EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 0);
  Feed({packets[3]});
  EXPECT_TRUE(ProgressWindows().empty()) << "the last packet closes it";
  EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 1);
}

TEST_F(FileProgressTest, NoWindowStaysForAFileRefusedEmptyOrCutOff) {
  owner.answer8 = 0;
  // Only the descriptor is fed, since the offer alone decides whether a window opens.
  Feed({FilePackets(11, "refused", Pattern(9000, 1), {})[0]});
  EXPECT_TRUE(ProgressWindows().empty()) << "a refused file shows nothing";
  owner.answer8 = 1;
  Feed(FilePackets(11, "empty", {}, {}));
  EXPECT_TRUE(ProgressWindows().empty()) << "a file of its descriptor alone shows nothing";
  // The one report is for the empty file, which is complete as soon as its descriptor is accepted.
  // The refused file added none.
  EXPECT_EQ(Count(kCLS_FILE_RECEIVED), 1);
  auto packets = FilePackets(11, "cut", Pattern(20000, 4), {});
  Feed({packets[0], packets[1]});
  ASSERT_EQ(ProgressWindows().size(), 1u);
  // A different code marks this as a new message while "cut" still lacks two packets.
  auto again = FilePackets(12, "next", Pattern(20000, 5), {});
  Feed({again[0]});
  ASSERT_EQ(ProgressWindows().size(), 1u) << "a new descriptor replaces the file arriving and its window";
  EXPECT_EQ(Title(ProgressWindows()[0]), "next");
  CLS_PIPE_CLOSE(pipe);
  EXPECT_TRUE(ProgressWindows().empty()) << "a pipe that closes mid-file closes its window";
}

// ---- same-machine deliveries ----

class LocalTest : public PadTest {
 protected:
  CLS_SERVER* server = nullptr;
  CLS_CLIENT* client = nullptr;

  // Client and server are killed before the base fixture takes down what they run on. Tests leave
  // the pointers set and do not kill these objects themselves.
  void TearDown() override {
    if (client) CLS_CLIENT_KILL(client);
    if (server) CLS_SERVER_KILL(server);
    PadTest::TearDown();
  }
  // A delivery as a peer process sends it: event id, then the packet's wire image for pipe `id`.
  static std::vector<u8> Delivery(u32 event, u32 id, std::vector<u8> wire) {
    // The id goes in at offset 8 in the machine's own byte order, as both ends are on one machine.
    std::memcpy(wire.data() + 8, &id, 4);
    std::vector<u8> m;
    Put32(m, event);
    m.insert(m.end(), wire.begin(), wire.end());
    return m;
  }
  void MakeServer() {
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 1;
    st.allowSameMachine = 1;
    server = CLS_SERVER_INIT(&st, DropData, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(_CLS_PAD_LOCAL_HANDLER_INSTALLED(1));
  }
};

TEST_F(LocalTest, DeliveriesToNoPipeAreRefusedAsEachHandlerDoes) {
  MakeServer();
  client = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
  const auto wire = Raw(FOURCC("abcd"), 0, 1, 1, 1, 1, {7});
  // An id of 0 is refused alike by both handlers. For an unknown id they differ: the client's
  // handler answers -108 and logs it, the server's answers 0.
  struct Case {
    u32 event, id;
    i16 answer;
    const char* logged;
  } cases[] = {
      {kCLS_AE_TO_SERVER, 0, -108, "Pipe is NULL"},
      {kCLS_AE_TO_CLIENT, 0, -108, "Pipe is NULL"},
      {kCLS_AE_TO_CLIENT, 999999, -108, "Client not Found"},
      {kCLS_AE_TO_SERVER, 999999, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Reads and drops the lines logged so far, so that a message from the case before is not taken
    // for this one's.
    Logged();
    auto m = Delivery(c.event, c.id, wire);
    EXPECT_EQ(_CLS_PAD_LOCAL_RECEIVE(i32(getpid()), m.data(), u32(m.size())), c.answer);
    bool found = false;
    // The test of c.logged comes first because find must not be given a null pointer, which the
    // last case would pass.
    for (const auto& l : Logged()) found |= c.logged && l.find(c.logged) != std::string::npos;
    EXPECT_EQ(found, c.logged != nullptr) << (c.logged ? c.logged : "silent");
  }
}

TEST_F(LocalTest, OnlyTheRecordedPeerProcessDeliversAndItsHeadersAreChecked) {
  MakeServer();
  CLS_PIPE* p = server->pipes;
  // The pipe is put into its same-machine state by hand, so the test needs no second process. The
  // peer's process id sits in the first four bytes of peerProcess.
  p->flags |= kCLS_PIPE_F_SAME_MACHINE | kCLS_PIPE_F_SERVER;
  p->maxPacket = 40960;
  const i32 peer = 4242;
  std::memcpy(p->peerProcess, &peer, 4);
  const auto good = Raw(FOURCC("abcd"), 0, 3, 3, 1, 1, {1, 2, 3});
  const auto badChunk = Raw(FOURCC("abcd"), 0, 3, 5, 1, 1, {1, 2, 3});  // claims more than it has
  const auto badMagic = Raw(FOURCC("abcd"), 0, 3, 3, 1, 1, {1, 2, 3}, 0x11223344);
  struct Case {
    i32 sender;
    const std::vector<u8>* wire;
    // The number of packets in the input list after the case, not the number added by it. The list
    // is not emptied between cases, so the one good delivery comes last.
    u32 queued;
  } cases[] = {{i32(getpid()), &good, 0}, {peer, &badChunk, 0}, {peer, &badMagic, 0}, {peer, &good, 1}};
  for (const Case& c : cases) {
    auto m = Delivery(kCLS_AE_TO_SERVER, p->id, *c.wire);
    _CLS_PAD_LOCAL_RECEIVE(c.sender, m.data(), u32(m.size()));
    EXPECT_EQ(MEM_LLD_COUNT(p->inputList), c.queued);
  }
}

// The second process: a client of the first one's server. It runs only when the first process
// starts it, with the server's home folder and port.
class SameMachineChild : public CoreFixture {
 protected:
  std::string ownHome;
  // Without the variable the skip leaves SetUp before ownHome is set, and TearDown takes the empty
  // ownHome as the sign that home was never changed. Start has to follow the change of home, so
  // that this process runs on the server's folder.
  void SetUp() override {
    CoreFixture::SetUp();
    const char* h = getenv("TAVIK_SAME_MACHINE_HOME");
    if (!h) GTEST_SKIP() << "run by LocalTest.TwoProcessesExchangePacketsOverTheirSockets";
    ownHome = home;
    home = h;
    Start();
  }
  void TearDown() override {
    // Puts this process's own folder back, so that the base teardown does not work on the one the
    // first process is still using.
    if (!ownHome.empty()) home = ownHome;
    CoreFixture::TearDown();
  }
};

u32 Keep(void* refcon, u32 code, void* data, u32, CLS_PIPE*) {
  static_cast<std::vector<u32>*>(refcon)->push_back(code);
  MEM_DISPOSE_PTR(&data);
  return 0;
}

// The flag alone is not enough: the pipe must also have recorded the expected process. A null pipe
// gives false, so this can be polled before the client has one.
bool SameMachine(const CLS_PIPE* p, pid_t peer) {
  i32 recorded = 0;
  if (p) std::memcpy(&recorded, p->peerProcess, 4);
  return p && (p->flags & kCLS_PIPE_F_SAME_MACHINE) && recorded == peer;
}

TEST_F(SameMachineChild, Run) {
  ASSERT_TRUE(CLS_INIT());
  std::vector<u32> got;
  CLS_CLIENT* c = CLS_CLIENT_INIT(Keep, nullptr, nullptr, &got);
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(a.host, "127.0.0.1");
  // A port above 32767 turns negative in an i16 but keeps its 16 bits: 50000 becomes -15536.
  a.port = i16(atoi(getenv("TAVIK_SAME_MACHINE_PORT")));
  ASSERT_TRUE(CLS_CLIENT_OPEN(c, &a));
  // Runs the core and the client until the condition holds or 20 seconds pass, as nothing arrives
  // unless they are run. The two waits below take at most about 40 seconds, so this process
  // reports its own failure before the first one's limit of 60.
  auto serveUntil = [&](auto cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_CORE_YIELD_TO_CORE(0);
      CLS_CLIENT_IDLE(c);
      OS_NET_READY_WAIT(1);
    }
    return true;
  };
  // The ping must wait for the switch to same-machine delivery, or it could travel over TCP and
  // the exchange would prove nothing about the sockets.
  ASSERT_TRUE(serveUntil([&] { return SameMachine(c->pipe, getppid()); }));
  ASSERT_TRUE(CLS_CLIENT_SEND(c, "ping", FOURCC("ping"), 4));
  ASSERT_TRUE(serveUntil([&] { return std::find(got.begin(), got.end(), FOURCC("pong")) != got.end(); }));
  // The answer came over the socket: the kernel named the first process as its sender.
  EXPECT_TRUE(SameMachine(c->pipe, getppid()));
  // With this flag left set, the pipe could try to connect again after the close.
  c->pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT);
  CLS_PIPE_CLOSE(c->pipe);
  CLS_CLIENT_KILL(c);
}

struct PingOwner {
  CLS_SERVER* server = nullptr;
  std::vector<u32> got;
  i32 peerAtPing = 0;  // the process the pipe delivered to when the ping came, 0 when not same-machine
};

u32 AnswerPing(void* refcon, u32 code, void* data, u32, CLS_PIPE* pipe) {
  auto* o = static_cast<PingOwner*>(refcon);
  o->got.push_back(code);
  MEM_DISPOSE_PTR(&data);
  // Noted when the ping comes, because the child closes its pipe before the first process makes
  // its checks.
  if (pipe->flags & kCLS_PIPE_F_SAME_MACHINE) std::memcpy(&o->peerAtPing, pipe->peerProcess, 4);
  if (code == FOURCC("ping")) CLS_SERVER_SEND(o->server, pipe, "pong", FOURCC("pong"), 4);
  return 0;
}

TEST_F(LocalTest, TwoProcessesExchangePacketsOverTheirSockets) {
  PingOwner owner;
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  st.allowSameMachine = 1;
  server = CLS_SERVER_INIT(&st, AnswerPing, nullptr, nullptr, nullptr, &owner);
  ASSERT_NE(server, nullptr);
  // The server is known only after CLS_SERVER_INIT, which already needs the owner as its refcon,
  // so the pointer is filled in afterwards. AnswerPing needs it to send the pong.
  owner.server = server;
  if (CLS_GET_HARDWARE_ADR(nullptr) == 0) GTEST_SKIP() << "no hardware address to tell this machine by";
  const std::string port = std::to_string(server->settings.tcpPort);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TAVIK_SAME_MACHINE_HOME", home.c_str(), 1);
    setenv("TAVIK_SAME_MACHINE_PORT", port.c_str(), 1);
    // Starts this same test program again, limited to the one child test. The child gets a fresh
    // process image instead of a forked copy of the server and its sockets' state.
    execl("/proc/self/exe", "net_tests", "--gtest_filter=SameMachineChild.Run", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the copy at once, without running the first
    // process's exit handlers or the rest of its tests.
    _exit(127);
  }
  int status = -1;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The server has to be run while the child lives, so the wait uses WNOHANG; a blocking waitpid
  // would leave the child without answers.
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_SERVER_IDLE(server);
    ended = waitpid(child, &status, WNOHANG) == child;
    OS_NET_READY_WAIT(1);
  }
  // A child that outlasts the limit is killed and then waited for, so that neither a running
  // process nor a zombie is left when the assertion below ends the test.
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  // The exit status carries the child's own assertions: the test program returns 0 only when none
  // of them failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::find(owner.got.begin(), owner.got.end(), FOURCC("ping")), owner.got.end());
  // The server's pipe had switched to the child process, whose deliveries the kernel vouched for.
  EXPECT_EQ(owner.peerAtPing, i32(child));
}

}  // namespace
