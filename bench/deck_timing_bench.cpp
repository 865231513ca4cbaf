// Deck actions due at a frame edge, against the edge, on a pseudo-terminal: the driver polls its
// device at the shipped rate (one driver step per idle period of 1/225 s, the steps waiting in the
// event wait, which the timer of timed work wakes), the action is announced to it ahead and handed
// over by that timer at the edge, and a device on a thread of its own at the far end of the line
// answers every frame and notes when the action's last byte came:
// - a 9-pin Play (SRS422A_DUE, then the Play at the edge);
// - a VDCP Play at a time (the driver's own timed play, three frames ahead);
// - a VDCP cue-and-play (Play at a time of a clip not cued: the cue, then the timed play, ten
//   frames ahead).
// Beside each in the same run, a bare loop sleeps with clock_nanosleep to the next edge and writes
// the same bytes to a pseudo-terminal of its own, read the same way: the floor of a write at a given
// instant on this machine. TAVIK_TIMED_EVENTS events (10,000 by default); microseconds, with the
// load average. Every wait has a deadline: an action that never comes is counted, not waited for.
// The 9-pin Play, the VDCP Play and the VDCP cue-and-play are also timed against the project's own
// emulators (the Sony 9-pin deck emulator and the VDCP emulator) at the far end of the pty, each in
// a child process of its own (see EmuProcess): the arrival is the instant the emulator hands the
// Play to its owner hook. The 9-pin emulator's wire timing of 38400 baud is left off, as the line is
// a pty for the other cases too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_serial.h"
#include "recorders/fd_pipe.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "support/frame_edge.h"
#include "support/raw_pty.h"

namespace {

constexpr i64 kFrameUs = kFRAME_EDGE_US;

i64 _WALL() { return OS_CLOCK_WALL_US(); }

// A device at the far end of a line, on a thread of its own. `length` tells the length of the whole
// frame at the front of what has come (0 while it is not all there); `answer` writes the reply to
// a whole frame and says whether it is the action whose arrival is noted.
struct LineDevice {
  using Length = std::function<size_t(const std::vector<u8>&)>;
  using Answer = std::function<bool(int fd, const std::vector<u8>& frame)>;
  int fd;
  Length length;
  Answer answer;
  std::atomic<bool> quit{false};
  std::mutex lock;
  std::vector<i64> noted;  // wall microseconds of each noted action's last byte
  std::thread thread;
  LineDevice(int f, Length l, Answer a) : fd(f), length(std::move(l)), answer(std::move(a)), thread([this] { Run(); }) {}
  ~LineDevice() {
    quit = true;
    thread.join();
  }
  void Run() {
    std::vector<u8> in;
    while (!quit) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      u8 buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      const i64 at = _WALL();
      in.insert(in.end(), buf, buf + n);
      for (size_t len; !in.empty() && (len = length(in)) != 0 && len <= in.size();) {
        const std::vector<u8> frame(in.begin(), in.begin() + long(len));
        in.erase(in.begin(), in.begin() + long(len));
        if (answer(fd, frame)) {
          std::lock_guard<std::mutex> g(lock);
          noted.push_back(at);
        }
      }
    }
  }
  size_t Noted() {
    std::lock_guard<std::mutex> g(lock);
    return noted.size();
  }
  i64 Last() {
    std::lock_guard<std::mutex> g(lock);
    return noted.empty() ? 0 : noted.back();
  }
};

void _WRITE(int fd, const std::vector<u8>& f) {
  ssize_t n = write(fd, f.data(), f.size());
  (void)n;
}

// ---- a 9-pin deck: status and time polls answered, every other command acknowledged ----

size_t _NINE_PIN_LENGTH(const std::vector<u8>& in) { return in.size() < 3 ? 0 : 3 + (in[0] & 0x0F); }

void _NINE_PIN_REPLY(int fd, std::initializer_list<u8> b) {
  std::vector<u8> f(b);
  u8 s = 0;
  for (u8 x : f) s = u8(s + x);
  f.push_back(s);
  _WRITE(fd, f);
}

bool _NINE_PIN_ANSWER(int fd, const std::vector<u8>& f) {
  const u8 c1 = f[0], c2 = f[1];
  if (c1 == 0x61 && c2 == 0x20) {
    _NINE_PIN_REPLY(fd, {0x75, 0x20, 0, 0x01, 0, 0, 0});
  } else if (c1 == 0x61 && c2 == 0x0C) {
    _NINE_PIN_REPLY(fd, {0x74, 0x04, 0, 0, 0x10, 0});
  } else if (c1 == 0x00 && c2 == 0x11) {
    _NINE_PIN_REPLY(fd, {0x12, 0x11, 0x21, 0x46});
  } else {
    _NINE_PIN_REPLY(fd, {0x10, 0x01});
    return c1 == 0x20 && c2 == 0x01;
  }
  return false;
}

// ---- a VDCP disk server: status, type, time and port requests answered, the rest acknowledged;
// a load is cued at once (cue done in the next status), a play plays ----

struct VdcpServer {
  std::atomic<u8> ps1{0x01};
  std::atomic<u32> cues{0};
  static std::vector<u8> Frame(u8 c1, u8 c2, const std::vector<u8>& data) {
    std::vector<u8> f{0x02, u8(data.size() + 2), c1, c2};
    u8 sum = u8(c1 + c2);
    for (u8 b : data) sum = u8(sum + b), f.push_back(b);
    f.push_back(u8(-sum));
    return f;
  }
  static size_t Length(const std::vector<u8>& in) {
    if (in[0] != 0x02) return 1;  // not a frame's start: dropped
    return in.size() < 2 ? 0 : size_t(in[1]) + 3;
  }
  bool Answer(int fd, const std::vector<u8>& f) {
    if (f.size() < 5) return false;
    const u8 group = f[2] >> 4, second = f[3];
    if ((group == 3 || group == 0xB) && second == 0x05) {
      _WRITE(fd, Frame(u8(group << 4), 0x85, {0x07, ps1.load(), 0x01, 0, 0, 0, 0}));
    } else if (group == 3 && second == 0x06) {
      _WRITE(fd, Frame(0x30, 0x86, {f[4], 0x00, 0x10, 0x00, 0x00}));
    } else if (group == 3 && second == 0x08) {
      const std::string type = "Bench Server";
      _WRITE(fd, Frame(0x30, 0x88, std::vector<u8>(type.begin(), type.end())));
    } else if (group == 3 && second == 0x10) {
      _WRITE(fd, Frame(0x30, 0x90, {0x01, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0}));
    } else if (group == 3 && second == 0x01) {
      _WRITE(fd, Frame(0x30, 0x81, {0x01}));
    } else {
      _WRITE(fd, {0x04});
      if ((group == 2 || group == 0xA) && (second == 0x24 || second == 0x25)) {
        ps1 = 0x80;  // cued
        ++cues;
      }
      if (group == 1 && (second == 0x01 || second == 0x06)) {
        ps1 = 0x04;  // playing
        return true;
      }
    }
    return false;
  }
};

// ---- the floor ----

// The bare loop: sleeps to an edge, writes the bytes into its own pseudo-terminal and reads them at
// the other end.
struct BareLine : RawPty {
  double At(i64 edge, const std::vector<u8>& bytes) {
    FRAME_EDGE_SLEEP_TO(edge);
    _WRITE(slave, bytes);
    u8 b[64];
    size_t got = 0;
    while (got < bytes.size()) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      const ssize_t r = read(master, b, sizeof b);
      if (r > 0) got += size_t(r);
    }
    return double(_WALL() - edge);
  }
};

// The program's loop around one driver: the event wait for an idle period (the timer of timed work
// ends it early and runs what is due), then the driver's step.
template <typename Device, typename Step>
bool _RUN_UNTIL(Device& device, size_t before, i64 deadlineWall, Step step) {
  while (device.Noted() == before) {
    if (_WALL() > deadlineWall) return false;
    OSEVENT none{};
    OS_EVENT_RECEIVE(1.0 / 225, &none);
    step();
  }
  return true;
}

// ---- the project's emulators, each in a child process of its own ----

// An emulator serves the far end of a line in a child process forked before the framework starts
// here (the child starts a framework of its own, in a home of its own). The child sleeps in poll()
// on the line, so its idle pass runs as soon as bytes come rather than once per idle period of its
// own: the emulator reads the command, answers it and hands it to its owner hook in that pass, and
// the hook writes the wall instant (microseconds) into a pipe the benchmark reads (a load it is
// asked for, as -1). The child ends when the benchmark closes its control pipe (or goes away).
struct EmuProcess {
  pid_t pid = -1;
  int report = -1;   // the child's noted instants, read here
  int control = -1;  // closed here: the child ends
  std::vector<i64> noted;
  u32 cues = 0;
  std::string partial;
  template <typename Serve>
  EmuProcess(int line, std::vector<int>& parentFds, Serve serve) {
    int r[2], c[2];
    if (pipe(r) != 0 || pipe(c) != 0) std::abort();
    pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      for (int fd : parentFds) close(fd);  // the other children's pipes: they must see their EOF
      close(r[0]);
      close(c[1]);
      serve(line, r[1], c[0]);
      _exit(0);
    }
    close(r[1]);
    close(c[0]);
    report = r[0];
    control = c[1];
    fcntl(report, F_SETFL, fcntl(report, F_GETFL) | O_NONBLOCK);
    parentFds.push_back(report);
    parentFds.push_back(control);
  }
  ~EmuProcess() {
    close(control);
    close(report);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  size_t Noted() {
    char b[256];
    for (ssize_t n; (n = read(report, b, sizeof b)) > 0;) partial.append(b, size_t(n));
    while (partial.size() >= sizeof(i64)) {
      i64 at;
      std::memcpy(&at, partial.data(), sizeof at);
      partial.erase(0, sizeof at);
      if (at < 0)
        ++cues;
      else
        noted.push_back(at);
    }
    return noted.size();
  }
  i64 Last() { return noted.empty() ? 0 : noted.back(); }
};

// The child's loop: starts the framework, makes the emulator with `make`, then steps it with `idle`
// as soon as the line has bytes, and otherwise once per idle period of the program (1/225 s) for its
// own timers, until the control pipe closes.
template <typename Make, typename Idle>
void _SERVE(int line, int control, Make make, Idle idle) {
  char tmpl[] = "/tmp/tavik-bench-emu-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home || !_Mac_STARTUP(home) || !CLS_INIT()) _exit(3);
  CLS_PIPE* pipe = make();
  if (!pipe) _exit(4);
  FD_PIPE_ATTACH(pipe, line);
  if (!CLS_PIPE_IS_OPEN(pipe)) {
    CLS_ADR loop;
    CLS_ADR_INIT(&loop);
    CLS_PIPE_OPEN(pipe, &loop);
  }
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {control, POLLIN, 0}};
    poll(p, 2, 4);
    if (p[1].revents) {
      char c;
      if (read(control, &c, 1) <= 0) break;
    }
    _QV_CORE_YIELD_TO_CORE(0);
    idle();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

int gReport = -1;  // the child's end of its report pipe
void _NOTE_ARRIVAL(bool load = false) {
  const i64 at = load ? -1 : _WALL();
  ssize_t n = write(gReport, &at, sizeof at);
  (void)n;
}

// The 9-pin emulator's owner: an idle player, and every Play it is asked for is noted.
u32 _NINE_PIN_EMU_OWNER(void*, u32 what, u32 which, u32 value, void* data, void*) {
  if (what == kDECK_QUERY && which == kSRS422A_EMU_Q_MODE && data) *static_cast<u16*>(data) = 0;
  if (what == kDECK_QUERY && which == kSRS422A_EMU_Q_TIME && data) *static_cast<SMPTERec*>(data) = SMPTERec{};
  if (what == kDECK_REQUEST && value == kDECK_PLAY) _NOTE_ARRIVAL();
  return 0;
}

void _SERVE_NINE_PIN(int line, int report, int control) {
  gReport = report;
  SRS422A_EMU* emu = nullptr;
  _SERVE(
      line, control,
      [&]() -> CLS_PIPE* {
        Srs422aEmuPrefs prefs;
        SRS422A_EMU_INIT_PREFS(&prefs);
        emu = SRS422A_EMU_NEW(&prefs, _NINE_PIN_EMU_OWNER, nullptr);
        return emu ? emu->pipe : nullptr;
      },
      [&] { SRS422A_EMU_IDLE(emu); });
  SRS422A_EMU_KILL(&emu);
}

// The VDCP emulator's owner: a stopped player with no time, every Play it is asked for noted; a
// load is answered (done, a new clip handle) after the pass that asked for it, as a player would.
u32 gLoadsAsked = 0;
u32 _VDCP_EMU_OWNER(VdcpEmu*, u32 kind, u32 sub, u32 code, void* data, void*, u32) {
  if (kind == kVDCP_EMU_QUERY) {
    if (sub == kVDCP_EMU_Q_TIME && data) *static_cast<u32*>(data) = 0;
    if (sub == kVDCP_EMU_Q_STATUS && data) *static_cast<u32*>(data) = 0;
    return 0;
  }
  if (kind == kVDCP_EMU_REQUEST && code == kVDCP_PLAY) _NOTE_ARRIVAL();
  if (kind == kVDCP_EMU_REQUEST && code == kVDCP_LOAD) {
    ++gLoadsAsked;
    _NOTE_ARRIVAL(true);
  }
  return 0;
}

void _SERVE_VDCP(int line, int report, int control) {
  gReport = report;
  VdcpEmu* emu = nullptr;
  _SERVE(
      line, control,
      [&]() -> CLS_PIPE* {
        VdcpPrefs prefs;
        VDCP_INIT_PREFS(&prefs);
        emu = VDCP_EMU_NEW(&prefs, _VDCP_EMU_OWNER, nullptr);
        if (!emu) return nullptr;
        for (const char* id : {"BENCH-A", "BENCH-B"}) {  // the two clips of cue-and-play
          Str63 name;
          QV_PSTR_FROM_C(name, id);
          VDCP_EMU_ADD_FILE(emu, nullptr, 0, name, SMPTE_REC(SMPTE_MAKE(0, 10, 0, 0)), SMPTERec{});
        }
        return emu->pipe;
      },
      [&] {
        VDCP_EMU_IDLE(emu);
        static u32 handle = 100;
        for (; gLoadsAsked; --gLoadsAsked) VDCP_EMU_ACTION_COMPLETED(emu, kVDCP_LOAD, 0, ++handle);
      });
  VDCP_EMU_KILL(&emu);
}

std::string _HOME() {
  char h[] = "/tmp/tavik-bench-deck-XXXXXX";
  return mkdtemp(h);
}

// The far ends of the lines: the ports are there before the framework starts. ttyT3 to ttyT5 are
// served by the emulators' child processes, forked before the framework starts here: one emulator
// for each benchmark, as an emulator whose line was hung up by the driver before goes back to its
// own address and no longer serves the pty.
constexpr int kLINES = 6;
int gFar[kLINES] = {-1, -1, -1, -1, -1, -1};
const char* const kPORTS[kLINES] = {"ttyT0", "ttyT1", "ttyT2", "ttyT3", "ttyT4", "ttyT5"};
EmuProcess* gNinePinEmu = nullptr;
EmuProcess* gVdcpEmu = nullptr;
EmuProcess* gVdcpCueEmu = nullptr;

void _STARTUP() {
  static bool started = false;
  if (started) return;
  started = true;
  OS_SERIAL_SET_DEV_ROOT("");
  for (int i = 0; i < kLINES; ++i)
    if (!OS_SERIAL_ADD_TEST_PORT(kPORTS[i], &gFar[i])) std::abort();
  static std::vector<int> parentFds;
  static EmuProcess ninePin(gFar[3], parentFds, _SERVE_NINE_PIN);
  static EmuProcess vdcp(gFar[4], parentFds, _SERVE_VDCP);
  static EmuProcess vdcpCue(gFar[5], parentFds, _SERVE_VDCP);
  gNinePinEmu = &ninePin;
  gVdcpEmu = &vdcp;
  gVdcpCueEmu = &vdcpCue;
  static const std::string home = _HOME();
  if (!_Mac_STARTUP(home.c_str()) || !CLS_INIT()) std::abort();
}

// ---- 9-pin ----

SRS422A* gDeck = nullptr;
void _PLAY_NOW(void*) {
  SRS422A_CONTROL(gDeck, kDECK_PLAY, 1, nullptr, nullptr, 0);
  SRS422A_IDLE(gDeck);  // the owner's step right away: the line is free
}

// The driver on `port`; `far` notes each Play's arrival at the other end (Noted(), Last()).
template <typename Far>
void _NINE_PIN_AT_THE_EDGE(benchmark::State& state, const char* port, Far& deck) {
  Srs422aPrefs prefs;
  SRS422A_INIT_PREFS(&prefs);
  prefs.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(prefs.address.serialName, port);
  gDeck = SRS422A_NEW(&prefs, nullptr, nullptr);
  if (!gDeck) std::abort();
  QVDUE* due = QV_DUE_NEW(_PLAY_NOW, nullptr);
  const u32 events = FRAME_EDGE_EVENTS();
  for (auto _ : state) {
    BareLine bare;
    std::vector<double> late, floor;
    u32 missed = 0;
    auto step = [] { SRS422A_IDLE(gDeck); };
    // On line and polling first.
    for (int i = 0; i < 225 && !gDeck->port->online; ++i) {
      OSEVENT none{};
      OS_EVENT_RECEIVE(1.0 / 225, &none);
      step();
    }
    for (u32 i = 0; i < events; ++i) {
      QVT t;
      const i64 edge = FRAME_EDGE_AHEAD(3, &t);
      const u64 instant = QV_DUE_STEADY_OF(&t);
      const size_t before = deck.Noted();
      SRS422A_DUE(gDeck, instant);
      QV_DUE_AT(due, instant);
      if (!_RUN_UNTIL(deck, before, edge + 1000000, step)) {
        ++missed;
        continue;
      }
      late.push_back(double(deck.Last() - edge));
      floor.push_back(bare.At(edge + kFrameUs, {0x20, 0x01, 0x21}));
    }
    FRAME_EDGE_REPORT(state, "driver_", late);
    FRAME_EDGE_REPORT(state, "bare_", floor);
    state.counters["missed"] = missed;
    state.counters["round_trip_us"] = gDeck->roundTripUs;
    FRAME_EDGE_LOAD(state);
  }
  QV_DUE_KILL(&due);
  SRS422A_KILL(&gDeck);
}

void BM_NinePinPlayAtTheFrameEdge(benchmark::State& state) {
  _STARTUP();
  LineDevice deck(gFar[0], _NINE_PIN_LENGTH, _NINE_PIN_ANSWER);
  _NINE_PIN_AT_THE_EDGE(state, kPORTS[0], deck);
}
BENCHMARK(BM_NinePinPlayAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

// The same against the project's 9-pin deck emulator, the arrival taken at its owner hook.
void BM_NinePinPlayToTheEmulatorAtTheFrameEdge(benchmark::State& state) {
  _STARTUP();
  _NINE_PIN_AT_THE_EDGE(state, kPORTS[3], *gNinePinEmu);
}
BENCHMARK(BM_NinePinPlayToTheEmulatorAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

// ---- VDCP ----

u32 _VDCP_DONE(VdcpDriver*, u32, i32, void*, u32 handle, DECK_REF ref) {
  if (ref) *reinterpret_cast<u32*>(ref) = handle ? handle : 1;
  return 0;
}
u32 _VDCP_OWNER(void*, u32, u32, u32, void*, void*) { return 0; }

// `ahead` frames; with `cue`, each Play at a time names the clip that is not cued of two loaded.
// The driver on `port`; `device` notes each Play's arrival at the other end; `cues`, when given,
// tells how many cues the far end was asked for.
template <typename Far>
void _VDCP_AT_THE_EDGE(benchmark::State& state, const char* port, Far& device, const std::function<u32()>& cues,
                       bool cue, u32 ahead) {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  prefs.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(prefs.address.serialName, port);
  prefs.latencyPlaying = prefs.latencyCued = 0;
  prefs.latencyFix = 0;
  prefs.trace = std::getenv("TAVIK_BENCH_TRACE") ? 1 : 0;
  VdcpDriver* d = VDCP_NEW(&prefs, _VDCP_OWNER, nullptr);
  if (!d) std::abort();
  const u32 events = FRAME_EDGE_EVENTS();
  for (auto _ : state) {
    BareLine bare;
    std::vector<double> late, floor;
    u32 missed = 0;
    auto step = [d] { VDCP_IDLE(d); };
    auto pump = [&](const std::function<bool()>& until) {
      const i64 deadline = _WALL() + 5000000;
      while (!until() && _WALL() < deadline) {
        OSEVENT none{};
        OS_EVENT_RECEIVE(1.0 / 225, &none);
        step();
      }
      return until();
    };
    if (!pump([d] { return d->port->online && d->statusReceived; })) {
      state.SkipWithError("the driver did not come on line");
      break;
    }
    u32 clips[2] = {0, 0};
    if (cue) {
      for (int c = 0; c < 2; ++c) {
        VdcpClip clip{};
        QV_PSTR_FROM_C(clip.id, c ? "BENCH-B" : "BENCH-A", 63);
        u32 handle = 0;
        if (!VDCP_PORT_CONTROL(d, kVDCP_LOAD, 0, &clip, 0, _VDCP_DONE, reinterpret_cast<DECK_REF>(&handle)) ||
            !pump([&] { return handle != 0; })) {
          state.SkipWithError("a clip did not load");
          break;
        }
        clips[c] = handle;
      }
    }
    for (u32 i = 0; i < events; ++i) {
      QVT t;
      const i64 edge = FRAME_EDGE_AHEAD(ahead, &t);
      const size_t before = device.Noted();
      const u32 handle = cue ? clips[i % 2] : 0;
      if (!VDCP_PORT_CONTROL(d, kVDCP_PLAY_AT, 0, &t, handle, _VDCP_DONE, 0)) {
        ++missed;
        continue;
      }
      if (!_RUN_UNTIL(device, before, edge + 1000000, step)) {
        ++missed;
        continue;
      }
      late.push_back(double(device.Last() - edge));
      floor.push_back(bare.At(edge + kFrameUs, VdcpServer::Frame(0x10, 0x01, {})));
    }
    FRAME_EDGE_REPORT(state, "driver_", late);
    FRAME_EDGE_REPORT(state, "bare_", floor);
    state.counters["missed"] = missed;
    if (cues) state.counters["cues"] = cues();
    state.counters["round_trip_us"] = d->roundTripUs;
    FRAME_EDGE_LOAD(state);
  }
  VDCP_KILL(&d);
}

// The benchmark's own VDCP server at the far end of `line`.
void _VDCP_OWN_SERVER(benchmark::State& state, int line, bool cue, u32 ahead) {
  VdcpServer server;
  LineDevice device(gFar[line], VdcpServer::Length, [&](int fd, const std::vector<u8>& f) { return server.Answer(fd, f); });
  _VDCP_AT_THE_EDGE(state, kPORTS[line], device, [&] { return server.cues.load(); }, cue, ahead);
}

void BM_VdcpPlayAtTheFrameEdge(benchmark::State& state) {
  _STARTUP();
  _VDCP_OWN_SERVER(state, 1, false, 3);
}
BENCHMARK(BM_VdcpPlayAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

// The same against the project's VDCP emulator, the arrival taken at its owner hook.
void BM_VdcpPlayToTheEmulatorAtTheFrameEdge(benchmark::State& state) {
  _STARTUP();
  _VDCP_AT_THE_EDGE(state, kPORTS[4], *gVdcpEmu, nullptr, false, 3);
}
BENCHMARK(BM_VdcpPlayToTheEmulatorAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

void BM_VdcpCueAndPlayAtTheFrameEdge(benchmark::State& state) {
  _STARTUP();
  _VDCP_OWN_SERVER(state, 2, true, 10);
}
BENCHMARK(BM_VdcpCueAndPlayAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

// Cue-and-play against the project's VDCP emulator (its owner answers each load after the pass).
void BM_VdcpCueAndPlayToTheEmulatorAtTheFrameEdge(benchmark::State& state) {
  _STARTUP();
  EmuProcess& emu = *gVdcpCueEmu;
  _VDCP_AT_THE_EDGE(state, kPORTS[5], emu, [&] { return emu.cues; }, true, 10);
}
BENCHMARK(BM_VdcpCueAndPlayToTheEmulatorAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
