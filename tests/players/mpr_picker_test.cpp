// The players' pickers on the window layer with the box font: the player list of another machine
// (its player server, here a second process of this program, answers the list request), this
// machine's own server answered from the setups, the remote player's setup through the host
// chooser and that list, a clip of a player's clip list, and the file picker listing only the
// files a player can play.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/qv_stddlg.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "framework/core_fixture.h"
#include "platform/os_clock.h"
#include "media/qt.h"
#include "net/cls.h"
#include "net/cls_server.h"
#include "peripherals/cd_virtual_drive.h"
#include "platform/os_cdrom.h"
#include "platform/os_folders.h"
#include "platform/os_input.h"
#include "platform/os_net.h"
#include "players/mpr_fixture.h"
#include "ui/qv_dlg.h"
#include "ui/qv_fp.h"
#include "ui/qv_ui.h"

namespace {

std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// ---- the other machine: this test program run again as its player server ----

constexpr const char* kPEER_FD = "TAVIK_PICKER_PEER_FD";

struct PeerEntry {
  const char* name;
  u32 id;
  i16 type;
};
const PeerEntry kPEER_PLAYERS[] = {{"Deck", 11, kMPR_DUMMY}, {"Far Alias", 12, kMPR_REMOTE}, {"Movie", 13, kMPR_QT}};
const PeerEntry kPEER_EMULATORS[] = {{"Emulator A", 501, kMPR_TAPE}};

CLS_SERVER* gPeerServer = nullptr;
bool gPeerAnswered = false;
bool gPeerClosed = false;

// The list request: players, or emulators for a 2-byte 1 (big-endian); anything else is dropped.
u32 PeerData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (code == kMPR_MSG_LIST) {
    const u8* b = static_cast<const u8*>(data);
    const bool emulators = data && size == 2 && b[0] == 0 && b[1] == 1;
    std::vector<MPR_LISTENTRY> list;
    for (const PeerEntry& e : emulators ? std::vector<PeerEntry>(std::begin(kPEER_EMULATORS), std::end(kPEER_EMULATORS))
                                        : std::vector<PeerEntry>(std::begin(kPEER_PLAYERS), std::end(kPEER_PLAYERS))) {
      MPR_LISTENTRY x{};
      QV_PSTR_FROM_C(x.name, e.name);
      x.deviceId = e.id;
      x.type = e.type;
      _MPR_SWIXEL_LISTENTRY(&x);
      list.push_back(x);
    }
    CLS_SERVER_SEND(gPeerServer, pipe, list.data(), kMPR_MSG_LIST_REPLY,
                    u32(list.size() * sizeof(MPR_LISTENTRY)));
    gPeerAnswered = true;
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}
void PeerStatus(CLS_PIPE*, i16 status, void*) {
  if (status == kCLS_PIPE_CLOSED && gPeerAnswered) gPeerClosed = true;
}

// Run only as the peer (the environment names the descriptor to write its port to): serves one
// connection's list request, until that connection closes or 20 s have passed.
class PlayerPickerPeer : public CoreFixture {};

TEST_F(PlayerPickerPeer, ServesTheListRequest) {
  const char* fd = std::getenv(kPEER_FD);
  if (!fd) GTEST_SKIP() << "run by the picker tests as their other machine";
  Start();
  OS_CLOCK_SET_MANUAL(false);
  ASSERT_TRUE(CLS_INIT());
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  CLS_SERVER* server = CLS_SERVER_INIT(&st, PeerData, nullptr, PeerStatus, nullptr, nullptr);
  ASSERT_NE(server, nullptr);
  gPeerServer = server;
  const u16 port = u16(server->settings.tcpPort);
  ASSERT_EQ(write(std::atoi(fd), &port, sizeof port), ssize_t(sizeof port));
  close(std::atoi(fd));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gPeerClosed && std::chrono::steady_clock::now() < deadline) {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_SERVER_IDLE(server);
    OS_NET_READY_WAIT(5);
  }
  CLS_SERVER_KILL(server);
}

// The peer process: started, its port read back; stopped by its id. While it runs, a watchdog
// moves the test clock past the picker's 30 s once 20 s of real time have gone by, so that a
// peer that never answers fails the test rather than holding it.
class Peer {
 public:
  ~Peer() {
    Stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      setenv(kPEER_FD, fd.c_str(), 1);
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, 1);
      execl("/proc/self/exe", "peer", "--gtest_filter=PlayerPickerPeer.ServesTheListRequest",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const bool ready = pid_ > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &port_, sizeof port_) == ssize_t(sizeof port_);
    close(fds[0]);
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::seconds(20), [this] { return stopped_; })) OS_CLOCK_ADVANCE_US(31000000);
    });
    return ready && port_;
  }
  void Stop() {
    if (pid_ <= 0) return;
    int status = 0;
    // it ends by itself once the picker's connection closed; a peer that did not is ended
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) OS_NET_READY_WAIT(10);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  CLS_ADR Address() const {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(port_);
    return a;
  }

 private:
  pid_t pid_ = -1;
  u16 port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread watchdog_;
};

// ---- the dialogs ----

// The list dialog's turns: its title kept, then the row (from 0) chosen by a double click, or
// cancelled for a row below 0.
struct ListChoice {
  int row = -1;
  std::string title;
  u32 shown = 0;
};
ListChoice gList;
void Choose(int row) {
  gList = ListChoice{};
  gList.row = row;
}

QVPOINT RowPoint(NROWVIEW* rv, u32 row) {
  const QVRECT r = N_RV_GETITEMRECT(rv, 1, 0, 0, row);
  return QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 10)};
}

u8 ListTurn(QVWIND* w, u32 turn, void*) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  auto* rv = e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  if (turn == 0) {
    ++gList.shown;
    gList.title = S(w->view->title);
  }
  if (turn >= 100 || gList.row < 0 || !rv) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  if (turn == 1 || turn == 2) {
    QVPOINT local = RowPoint(rv, u32(gList.row)), global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    const OS_POINT at{global.v, global.h};
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{at, false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(at, 0);
  }
  return 0;
}

std::vector<std::string> gAlerts;
u8 AlertTurn(QVWIND* w, u32, void*) {
  gAlerts.push_back(S(*static_cast<ConstStringPtr*>(w->userData)));
  QV_DLG_DONE(w, 1);
  return 1;
}

class PlayerPickerTest : public PlayerTestOn<ControlsFixture> {
 protected:
  void SetUp() override {
    PlayerTestOn<ControlsFixture>::SetUp();
    N_CONTROLS_INSTALL();
    ASSERT_TRUE(CLS_INIT());
    gList = ListChoice{};
    gAlerts.clear();
    QV_DLG_ON_MODAL(kQVSTDDLG_LIST, ListTurn);
    QV_DLG_ON_MODAL(kQVSTDDLG_ALERT, AlertTurn);
  }
  void TearDown() override {
    MPR_KILL();
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    PlayerTestOn<ControlsFixture>::TearDown();
  }
};

TEST_F(PlayerPickerTest, AnotherMachinesPlayersOrEmulatorsAreListedByItsServer) {
  StartWith({Setup(kMPR_DUMMY, "Local", 1)});
  struct Case {
    u16 which;
    int row;
    u32 id;
    const char* name;
    u16 type;
  } cases[] = {{0, 2, 13, "Movie", kMPR_QT}, {1, 0, 501, "Emulator A", kMPR_TAPE}, {0, -1, 0, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.which) + " row " + std::to_string(c.row));
    Peer peer;
    ASSERT_TRUE(peer.Start());
    Choose(c.row);
    const CLS_ADR address = peer.Address();
    Str255 name{};
    u16 type = 0;
    EXPECT_EQ(MPR_DEVICE_PICKER(&address, name, &type, c.which), c.id);
    EXPECT_EQ(gList.shown, 1u);
    EXPECT_EQ(gList.title, "Select a (Remote) Device");
    if (c.id) {
      EXPECT_EQ(S(name), c.name);
      EXPECT_EQ(type, c.type);
    }
  }
}

TEST_F(PlayerPickerTest, ThisMachinesOwnServerIsAnsweredFromTheSetups) {
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 4;
  ASSERT_TRUE(FT_PREFS_WRITE(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, 10, nullptr));
  StartWith({Setup(kMPR_DUMMY, "First", 1), Setup(kMPR_DUMMY, "Second", 2)}, 0x20);
  ASSERT_NE(gMPRSYS->servers[0], nullptr);
  CLS_ADR own;
  CLS_ADR_INIT(&own);
  own.kind = kCLS_ADR_TCPIP;
  // the machine's own address and the listener's port (never asked over the network: nothing
  // serves the listener while the picker waits)
  own.ip = CLS_GET_LOCAL_IPADR(nullptr, nullptr);
  own.resolved = 1;
  own.port = static_cast<CLS_SERVER*>(gMPRSYS->servers[0])->settings.tcpPort;
  Choose(1);
  Str255 name{};
  EXPECT_EQ(MPR_DEVICE_PICKER(&own, name, nullptr, 0), 2u);
  EXPECT_EQ(gList.title, "Select a (Local) Device");
  EXPECT_EQ(S(name), "Second");
}

TEST_F(PlayerPickerTest, TheRemotePlayersSetupChoosesTheHostThenAPlayerButNoAlias) {
  static CLS_ADR peerAddress;
  static std::vector<std::string> prompts;
  prompts.clear();
  QV_UI_SET_SELECT_HOST([](void* address, ConstStringPtr prompt) -> u8 {
    prompts.push_back(S(prompt));
    *static_cast<CLS_ADR*>(address) = peerAddress;
    return 1;
  });
  struct Case {
    int row;
    u32 id;
    const char* name;
    bool alerted;
  } cases[] = {{0, 11, "Deck", false}, {1, 0, "Far Alias", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_TRUE(peer.Start());
    peerAddress = peer.Address();
    prompts.clear();
    gAlerts.clear();
    Choose(c.row);
    DEVSETUP s = Setup(kMPR_REMOTE, "Alias", 5);
    _MPR_DEV_MAIN_REMOTE(nullptr, kMPR_SEL_DEFAULTS, &s);
    EXPECT_EQ(_MPR_DEV_MAIN_REMOTE(nullptr, kMPR_SEL_EDIT, &s), 1u);
    EXPECT_EQ(prompts, std::vector<std::string>{"Select MPR Host"});
    const auto* a = reinterpret_cast<const CLS_ADR*>(s.driver);
    EXPECT_EQ(a->port, peerAddress.port) << "the chosen host is kept";
    u32 id = 99;
    std::memcpy(&id, s.driver + sizeof(CLS_ADR), 4);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(S(s.driver + sizeof(CLS_ADR) + 4), c.name);
    EXPECT_EQ(gAlerts, c.alerted ? std::vector<std::string>{"You may not create an alias of an Alias"}
                                 : std::vector<std::string>{});
  }
}

// ---- a clip of the player's clip list: the CD player's tracks ----

class ClipChooserTest : public PlayerPickerTest {
 protected:
  VirtualDrive drive;
  i16 volume = 0;
  void SetUp() override {
    PlayerPickerTest::SetUp();
    gDrive = &drive;
  }
  void TearDown() override {
    MPR_KILL();
    CD_AUDIO_SET_DRIVE(nullptr);
    gDrive = nullptr;
    if (volume) OS_VOLUME_UNMOUNT(volume);
    PlayerPickerTest::TearDown();
  }
  void Disc(int tracks) {
    const std::string root = home + "/Audio CD";
    std::filesystem::create_directories(root);
    for (int i = 1; i <= tracks; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "%02d Audio Track.aiff", i);
      std::ofstream(root + "/" + file) << "x";
      QVFSSPEC spec{};
      ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(root + "/" + file, &spec, 0));
      FTFINFO info{};
      info.type = FOURCC("trak");
      ASSERT_TRUE(FT_SET_FINFO(&spec, nullptr, nullptr, &info));
      drive.starts.push_back(150 + u32(i - 1) * 180 * 75);
    }
    drive.leadOut = 150 + u32(tracks) * 180 * 75;
    volume = OS_VOLUME_TEST_ADD("Audio CD", root, kOS_VOL_LOCKED);
    CD_AUDIO_SET_DRIVE(DriveProc);
    StartWith({Setup(kMPR_CDA, "CD Player", 0xCD01)});
    Idle(2);
  }
};

TEST_F(ClipChooserTest, TheChosenRowOfTheClipListIsTheClip) {
  Disc(4);
  // rows in the player's order; a cancelled list chooses nothing and leaves the output alone
  CLIPSPEC chosen{};
  Choose(-1);
  chosen.clipId = 77;
  EXPECT_EQ(MPR_CHOOSE_CLIP(0xCD01, &chosen), 0);
  EXPECT_EQ(chosen.clipId, 77u);
  EXPECT_EQ(gList.title, "Select Clip");
  const i16 kind = 0;
  done.clear();
  ASSERT_TRUE(Send(0xCD01, kMPR_CLIPLIST, &kind));
  Idle(2);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].data.size(), 4 * sizeof(CLIPSPEC));
  CLIPSPEC third{};
  std::memcpy(&third, done[0].data.data() + 2 * sizeof(CLIPSPEC), sizeof third);
  Choose(2);
  ASSERT_EQ(MPR_CHOOSE_CLIP(0xCD01, &chosen), 1);
  EXPECT_EQ(chosen.sel.track, third.sel.track);
  EXPECT_EQ(std::memcmp(&chosen, &third, sizeof chosen), 0);
  // a player without a clip list asks nothing
  StartWith({Setup(kMPR_DUMMY, "Deck", 1)});
  Choose(0);
  EXPECT_EQ(MPR_CHOOSE_CLIP(1, &chosen), 0);
  EXPECT_EQ(gList.shown, 0u);
}

// ---- a player that never answers its clip-list request ----

// The player's driver takes each command and keeps it, answering nothing; an idle hook moves the
// test clock on a second a pass while the chooser waits, and can hand the kept command its
// answer from inside that wait. Ten minutes without an end stop the wait by the user's abort, so
// that a chooser without a time-out fails here rather than hanging.
std::vector<MPR_ACTIONREF> gKept;
u8 KeepCommand(MPR_DEV*, MPR_ACTION* a) {
  gKept.push_back(_MPR_ACTION_REF(a));
  return 1;
}
u64 gWaitStart = 0;
bool gAnswerInWait = false;

// A clip list of two named clips, handed to the kept command as a late answer.
void AnswerKept(std::size_t index) {
  auto* list = static_cast<CLIPSPEC*>(MEM_NEW_PTR(2 * sizeof(CLIPSPEC), kMEM_CLEAR));
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 2; ++i) {
    list[i].flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(list[i].name, i ? "Late B" : "Late A");
  }
  EXPECT_EQ(_MPR_DEV_CONTROL_END(gKept[index], 0, 0, list, 2 * sizeof(CLIPSPEC)), 1);
}

void SilentPass(void*) {
  OS_CLOCK_ADVANCE_US(1000000);
  if (gAnswerInWait && !gKept.empty()) {
    gAnswerInWait = false;
    AnswerKept(0);
  }
  if (OS_CLOCK_STEADY_US() - gWaitStart > 600ull * 1000000) OS_EVENT_SET_USER_CANCEL(true);
}

TEST_F(ClipChooserTest, APlayerThatNeverAnswersIsGivenUpAndItsLateAnswerDropped) {
  Disc(2);
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, 0xCD01, 0);
  ASSERT_NE(p, nullptr);
  const MPR_CONTROLPROC control = p->control;
  p->control = KeepCommand;
  gKept.clear();
  gAnswerInWait = false;
  const u32 hook = QV_CORE_HOOK_REGISTER_EXTENDED_C(SilentPass, nullptr, kQVHOOK_IDLE, "silent player", 0);
  Logged();
  struct Wait {
    const char* what;
    bool answerInWait;  // the first request's answer comes while this chooser waits
  } waits[] = {{"first", false}, {"second, while the first one's answer comes", true}};
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.what);
    Choose(0);
    CLIPSPEC chosen{};
    chosen.clipId = 77;
    gAnswerInWait = w.answerInWait;
    gWaitStart = OS_CLOCK_STEADY_US();
    EXPECT_EQ(MPR_CHOOSE_CLIP(0xCD01, &chosen), 0);
    const u64 waited = OS_CLOCK_STEADY_US() - gWaitStart;
    OS_EVENT_SET_USER_CANCEL(false);
    // given up after two minutes, as if cancelled: nothing asked, nothing chosen
    EXPECT_GE(waited, 120ull * 1000000);
    EXPECT_LT(waited, 130ull * 1000000);
    EXPECT_EQ(gList.shown, 0u) << "an answer meant for another chooser is not offered";
    EXPECT_EQ(chosen.clipId, 77u);
    bool logged = false;
    for (const std::string& line : Logged()) logged = logged || line.find("CD Player sent no clip list") != std::string::npos;
    EXPECT_TRUE(logged) << "the give-up is logged with the player's name";
  }
  QV_CORE_HOOK_UNREGISTER(hook);
  // the second request's answer, after its chooser has gone, is dropped too
  ASSERT_EQ(gKept.size(), 2u);
  AnswerKept(1);
  Idle(2);
  EXPECT_EQ(gList.shown, 0u);
  p->control = control;
  // the player still serves a chooser that is answered
  Choose(1);
  CLIPSPEC chosen{};
  EXPECT_EQ(MPR_CHOOSE_CLIP(0xCD01, &chosen), 1);
  EXPECT_EQ(gList.shown, 1u);
  EXPECT_EQ(chosen.sel.track, 2u);
}

// ---- the file picker ----

std::vector<std::string> gListed;
u8 PickerTurn(QVWIND* w, u32 turn, void*) {
  auto* st = static_cast<QVFPSTATE*>(w->userData);
  if (turn == 0) {
    gListed.clear();
    for (u16 i = 0; i < st->count; ++i) gListed.push_back(S(st->specs[i].name));
  }
  QV_DLG_DONE(w, 0);
  return 1;
}

TEST_F(PlayerPickerTest, TheFilePickerListsOnlyFilesThePlayerPlays) {
  QT_INIT();
  const std::string root = home + "/media";
  std::filesystem::create_directories(root + "/Folder");
  for (const char* f : {"clip.mov", "notes.txt", "song.mp3", "picture.png"}) std::ofstream(root + "/" + f) << "x";
  MPR_SET_FORMAT_DETECT([](QVFSSPEC* spec) -> u32 {
    const std::string name = S(spec->name);
    if (name.ends_with(".mov")) return FOURCC("MooV");
    if (name.ends_with(".mp3")) return FOURCC("MP3f");
    if (name.ends_with(".txt")) return FOURCC("TEXT");
    return 0;
  });
  QVFSSPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(root, &folder, 1));
  gDEFAULT_DIR = folder;
  QV_DLG_ON_MODAL(kQVFP_DLOG, PickerTurn);
  StartWith({Setup(kMPR_QT, "Movie", 2), Setup(kMPR_TEXT, "Wire", 3)});
  struct Case {
    u32 id;
    std::vector<std::string> listed;
  } cases[] = {{2, {"Folder", "clip.mov", "song.mp3"}}, {3, {"Folder", "notes.txt"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CLIPSPEC spec{};
    EXPECT_EQ(MPR_FILE_PICKER(&spec, c.id), 0) << "cancelled";
    std::vector<std::string> listed = gListed;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
  }
  MPR_SET_FORMAT_DETECT(nullptr);
  gDEFAULT_DIR = QVFSSPEC{};
}

}  // namespace
