// The virtual FireWire bus: decks with a tape transport that moves with the platform clock, the
// isochronous DV handler and its device control over them, the bus's notification thread and a
// pacer thread per handler for frame transfers.
//
// Locks: the delivery lock (held while a notification runs) comes before the bus lock (every
// field below). A handler's I/O lock comes before the bus lock; its call lock is held while a
// frame completion runs, so that a cancel can wait for it.
#include "platform/os_firewire.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os_clock.h"
#include "platform/os_movie.h"

namespace {

// Packs a four-character literal into a big-endian tag: "devc" becomes 0x64657663. The array type
// admits exactly four characters and the terminating zero, so a tag of another length does not
// compile.
constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

// Cannot collide with a packed timecode from _TC_OF, whose hour byte never passes 23.
constexpr std::uint32_t kNO_TIME = 0xFFFFFFFFu;
// Bounds the memory a long recording takes: _PACER drops the oldest written frame beyond this,
// while writtenCount goes on counting.
constexpr std::size_t kWRITTEN_KEPT = 8;

// AV/C response codes and the tape subunit's opcodes.
enum : std::uint8_t {
  kNOT_IMPLEMENTED = 0x08,
  kACCEPTED = 0x09,
  kREJECTED = 0x0A,
  kSTABLE = 0x0C,
  kOP_LOAD = 0xC1,
  kOP_RECORD = 0xC2,
  kOP_PLAY = 0xC3,
  kOP_WIND = 0xC4,
  kOP_TIMECODE = 0x51,
  kOP_TRANSPORT = 0xD0,
  kOP_STEP_FWD = 0x55,
  kOP_STEP_REV = 0x56,
};

// The tape position is not ticked along. It is computed on demand from pos0, t0 and speed, so a
// change of motion has to go through _SET_SPEED, which folds the distance covered so far into
// pos0.
struct Deck {
  OS_FW_DECK_DESC desc;
  bool attached = true;
  bool medium = true;
  std::uint8_t mode = kOP_WIND, state = 0x60;
  std::int64_t pos0 = 0;  // position at t0
  // Multiples of the normal frame rate; negative runs backwards, 0 stands still.
  double speed = 0;
  std::uint64_t t0 = 0;
  bool stuck = false;
  bool silent = false;  // its stream carries no frames; AV/C still answers
  std::uint32_t slowUs = 0;
  std::int32_t failError = 0;
  // Counts down: while it is not zero, OS_FW_AVC answers failError and the command reaches neither
  // the log nor the deck.
  std::uint32_t failCount = 0;
  std::int32_t configError = 0, controlError = 0;
  std::vector<std::vector<std::uint8_t>> log;
  std::deque<std::vector<std::uint8_t>> written;
  std::uint64_t writtenCount = 0;
  // Owned by the deck and closed by hand in OS_FW_DECK_DELETE and OS_FW_BUS_DESTROY, since Deck
  // has no destructor. At -1 reads deliver black frames.
  int tapeFd = -1;
  // Called with the bus lock held, which is not recursive, so a responder must not call bus
  // functions that take that lock.
  OS_FW_RESPONDER responder = nullptr;
  void* responderRefcon = nullptr;
};

// One registration of a handler. A device of all one bits matches events of every deck.
struct Notif {
  std::uint32_t id;
  std::uint64_t device;
  OS_FW_NOTIFY_PROC proc;
  void* refcon;
  // Mask of awaited events, good for one delivery: the bus thread clears it, and the owner must
  // arm again to hear of the next event.
  std::uint32_t armed;
};

// A write owns a copy of its frame; a read leaves the vector empty.
struct Transfer {
  bool write;
  std::vector<std::uint8_t> frame;
  OS_FW_FRAME_PROC done;
  void* refcon;
};

struct Bus {
  std::map<std::uint64_t, std::unique_ptr<Deck>> decks;
  // Not owned: OS_FW_OPEN enters a handler and OS_FW_CLOSE takes it out before deleting it.
  std::vector<OS_FW_HANDLER*> handlers;
  std::deque<OS_FW_EVENT> events;
  // Covers the time between taking an event off the queue and the end of its procedures, when the
  // queue alone would look settled.
  bool delivering = false;
  bool stop = false;
  std::condition_variable cv;
  std::thread thread;
};

std::mutex gLock;
// Recursive because a notification procedure runs with it held and may itself call
// OS_FW_NOTIFY_DISPOSE, which takes it again.
std::recursive_mutex gDeliver;
Bus* gBus = nullptr;  // made once and kept: its thread may still be running at exit
bool gPresent = false;
std::uint32_t gNextNotify = 1;
std::vector<std::uint8_t>* gListOverride = nullptr;

}  // namespace

struct OS_FW_CONTROL {
  OS_FW_HANDLER* handler;
};

struct OS_FW_HANDLER {
  std::uint64_t device = 0;
  bool configured = false;
  // Handed out by address, so the control pointer is good only until OS_FW_CLOSE deletes the
  // handler.
  OS_FW_CONTROL control{this};
  std::vector<Notif> notifs;
  // Frame transfers.
  std::mutex io;
  std::condition_variable ioCv;
  std::deque<Transfer> queue;
  // Raised by each cancel and by the close. The pacer remembers the value it started with and
  // drops the completion when it has changed.
  std::uint64_t generation = 0;
  bool ioStop = false;
  bool scheduled = false;
  std::uint64_t start = 0, count = 0;  // due = start + count frame periods
  std::thread pacer;
  std::mutex call;
  // Atomic because OS_FW_FRAME_CANCEL compares it without holding the I/O lock.
  std::atomic<std::thread::id> pacerId{};
  std::uint64_t callGeneration = 0;  // the generation of the transfer being completed
};

namespace {

// ---- the deck's transport ----

double _RATE(const Deck& d) { return d.desc.ntsc ? 30000.0 / 1001.0 : 25.0; }
// Timecode counts 30 frames to the NTSC second although the tape moves at 30000/1001, without
// dropping numbers: one minute of timecode is 1800 frames and takes about 60.06 seconds to play.
std::uint32_t _TC_FPS(const Deck& d) { return d.desc.ntsc ? 30 : 25; }

// Position in frames at time t. A PAL deck playing at speed 1 from frame 0 stands at 25 after
// 1,000,000 microseconds. The result stays within one day of timecode, for PAL 0 to 2159999, so a
// running tape halts at either end.
std::int64_t _POS_AT(const Deck& d, std::uint64_t t) {
  // The test against t0 also keeps the unsigned subtraction below from wrapping when t lies before
  // the last change of speed.
  if (d.stuck || d.speed == 0 || t <= d.t0) return d.pos0;
  const double moved = d.speed * double(t - d.t0) * _RATE(d) / 1e6;
  const std::int64_t day = std::int64_t(_TC_FPS(d)) * 86400;
  // The small addition keeps a product that lands a hair under a whole number from losing a frame.
  // Rounding goes down in both directions, so half a frame of reverse play already counts as -1.
  return std::clamp<std::int64_t>(d.pos0 + std::int64_t(std::floor(moved + 1e-9)), 0, day - 1);
}

void _SET_SPEED(Deck& d, double speed) {
  const std::uint64_t now = OS_CLOCK_STEADY_US();
  // The distance run at the old speed must be taken before t0 and speed are overwritten. Calling
  // this with the present speed only moves the reference point to now.
  d.pos0 = _POS_AT(d, now);
  d.t0 = now;
  d.speed = speed;
}

// Packs hours in the lowest byte, then minutes, seconds and frames in the highest. PAL position
// 93784 is 3751 seconds and 9 frames, so 01:02:31:09, packed as 0x091F0201.
std::uint32_t _TC_OF(const Deck& d, std::int64_t pos) {
  const std::uint32_t fps = _TC_FPS(d);
  const std::uint32_t f = std::uint32_t(pos % fps), s = std::uint32_t(pos / fps % 60),
                      m = std::uint32_t(pos / fps / 60 % 60), h = std::uint32_t(pos / fps / 3600 % 24);
  return h | (m << 8) | (s << 16) | (f << 24);
}

std::uint8_t _BCD(std::uint32_t v) { return std::uint8_t(((v / 10) << 4) | (v % 10)); }
// Refuses digits above 9 and values at or over limit: 0x25 with a limit of 25 fails. The output
// may be written even on failure, so callers use it only after true.
bool _UNBCD(std::uint8_t b, std::uint32_t limit, std::uint32_t* out) {
  if ((b >> 4) > 9 || (b & 15) > 9) return false;
  *out = (b >> 4) * 10u + (b & 15u);
  return *out < limit;
}

// The flag is needed because 0 is also a valid answer, for the still states.
double _PLAY_SPEED(std::uint8_t op, bool* ok) {
  *ok = true;
  switch (op) {
    case 0x75: case 0x38: return 1;
    case 0x65: case 0x48: return -1;
    case 0x7D: case 0x6D: return 0;
    case 0x3F: return 30;
    case 0x4F: return -30;
    default: break;
  }
  // The low digit is the speed: 0x35 gives 5 and 0x45 gives -5. 0x38 and 0x48 never get here, as
  // the switch has already made them plain play forwards and backwards.
  if (op > 0x30 && op < 0x3F) return op & 15;
  if (op > 0x40 && op < 0x4F) return -double(op & 15);
  *ok = false;
  return 0;
}

// Moves the tape by a number of frames and leaves it still.
void _STEP(Deck& d, std::int64_t frames) {
  // Stopping first brings pos0 up to the present, so the step counts from where a moving tape is
  // now.
  _SET_SPEED(d, 0);
  // A stuck deck accepts the step and reports the still state, but its position does not change.
  if (!d.stuck) d.pos0 = std::max<std::int64_t>(0, d.pos0 + frames);
  d.mode = kOP_PLAY;
  d.state = 0x7D;
}

// Carries out a control command and returns its response code. Opcodes handled here are rejected
// while no tape is in; opcodes unknown here answer not implemented either way.
std::uint8_t _CONTROL(Deck& d, const std::uint8_t* c, std::uint32_t n) {
  // _ANSWER passes on only commands of three bytes or more, so the opcode can be read ahead of the
  // length test; the operand cannot.
  const std::uint8_t op = c[2], operand = n > 3 ? c[3] : 0;
  if (n < 4) return kNOT_IMPLEMENTED;
  switch (op) {
    case kOP_PLAY: {
      if (!d.medium) return kREJECTED;
      // Single steps are taken out before _PLAY_SPEED, which would refuse both codes. They leave
      // the deck in the still state, not in the state named by the operand.
      if (operand == 0x30 || operand == 0x40) {
        _STEP(d, operand == 0x30 ? 1 : -1);
        return kACCEPTED;
      }
      bool ok;
      const double speed = _PLAY_SPEED(operand, &ok);
      if (!ok) return kREJECTED;
      _SET_SPEED(d, speed);
      d.mode = kOP_PLAY, d.state = operand;
      return kACCEPTED;
    }
    case kOP_WIND: {
      if (!d.medium) return kREJECTED;
      double speed;
      // Operands have their own meaning under wind: 0x75 runs at 20 times speed here, but at
      // normal speed under play.
      switch (operand) {
        case 0x60: speed = 0; break;
        case 0x75: speed = 20; break;
        case 0x65: speed = -20; break;
        case 0x45: speed = -40; break;
        default: return kREJECTED;
      }
      _SET_SPEED(d, speed);
      d.mode = kOP_WIND, d.state = operand;
      return kACCEPTED;
    }
    case kOP_RECORD:
      if (!d.medium || (operand != 0x75 && operand != 0x7D)) return kREJECTED;
      // 0x7D enters record with the tape standing still; 0x75 lets it run at normal speed.
      _SET_SPEED(d, operand == 0x75 ? 1 : 0);
      d.mode = kOP_RECORD, d.state = operand;
      return kACCEPTED;
    case kOP_LOAD:
      if (!d.medium || operand != 0x60) return kREJECTED;
      _SET_SPEED(d, 0);
      // From here on the handled control opcodes are rejected until OS_FW_DECK_LOAD_TAPE puts a
      // medium in again.
      d.medium = false;
      d.mode = kOP_LOAD, d.state = 0x60;
      return kACCEPTED;
    case kOP_TIMECODE: {
      std::uint32_t f, s, m, h;
      if (!d.medium || operand != 0x20 || n < 8) return kREJECTED;
      // The bytes run frames, seconds, minutes, hours. All four are checked before the deck is
      // touched, so a bad digit leaves the tape moving as it was.
      if (!_UNBCD(c[4], _TC_FPS(d), &f) || !_UNBCD(c[5], 60, &s) || !_UNBCD(c[6], 60, &m) || !_UNBCD(c[7], 24, &h))
        return kREJECTED;
      _SET_SPEED(d, 0);
      // The tape arrives at once, with no winding time. On a PAL deck 01:00:10:05 becomes (3600 +
      // 10) * 25 + 5 = 90255.
      if (!d.stuck) d.pos0 = ((std::int64_t(h) * 60 + m) * 60 + s) * _TC_FPS(d) + f;
      d.mode = kOP_PLAY, d.state = 0x7D;
      return kACCEPTED;
    }
    case kOP_STEP_FWD:
    case kOP_STEP_REV:
      if (!d.medium) return kREJECTED;
      if (n < 5) return kREJECTED;
      _STEP(d, op == kOP_STEP_FWD ? c[4] : -std::int64_t(c[4]));
      return kACCEPTED;
    default:
      return kNOT_IMPLEMENTED;
  }
}

// Fills the answer to a status inquiry into r, which already holds the echoed command, so only the
// bytes that differ are written.
std::uint8_t _STATUS(Deck& d, const std::uint8_t* c, std::uint32_t n, std::uint8_t* r) {
  if (n < 4) return kNOT_IMPLEMENTED;
  if (c[2] == kOP_TRANSPORT && c[3] == 0x7F) {
    // Without a tape the deck reports the load mode whatever mode and state hold, which
    // OS_FW_DECK_SET_TRANSPORT may have changed since.
    r[2] = d.medium ? d.mode : std::uint8_t(kOP_LOAD);
    r[3] = d.medium ? d.state : 0x60;
    return kSTABLE;
  }
  if (c[2] == kOP_TIMECODE && c[3] == 0x71 && n >= 8) {
    const std::uint32_t tc = d.medium ? _TC_OF(d, _POS_AT(d, OS_CLOCK_STEADY_US())) : kNO_TIME;
    if (tc == kNO_TIME) {
      std::memset(r + 4, 0xFF, 4);
    } else {
      // The answer starts with the frames, the top byte of the packed value: 0x091F0201 goes out
      // as 09 31 02 01 in BCD.
      r[4] = _BCD(tc >> 24), r[5] = _BCD((tc >> 16) & 0xFF), r[6] = _BCD((tc >> 8) & 0xFF), r[7] = _BCD(tc & 0xFF);
    }
    return kSTABLE;
  }
  return kNOT_IMPLEMENTED;
}

// The deck's answer to one command; the response echoes the command with its code in byte 0.
std::uint32_t _ANSWER(Deck& d, const std::uint8_t* c, std::uint32_t n, std::uint8_t* r) {
  const std::uint32_t len = std::min(n, kOS_FW_AVC_RESPONSE);
  // The echo has to be copied first, because _STATUS overwrites parts of it.
  std::memcpy(r, c, len);
  std::uint8_t code = kNOT_IMPLEMENTED;
  // A bridge, or a command addressed to anything but 0x20, keeps the default answer of not
  // implemented.
  if (n >= 3 && c[1] == 0x20 && !d.desc.bridge) {
    if (c[0] == 0x00) code = _CONTROL(d, c, n);
    else if (c[0] == 0x01) code = _STATUS(d, c, n, r);
  }
  if (len) r[0] = code;
  return len;
}

// The caller holds the bus lock and must not keep the pointer after releasing it, since
// OS_FW_DECK_DELETE may then free the deck.
Deck* _DECK(std::uint64_t id) {
  if (!gBus) return nullptr;
  auto it = gBus->decks.find(id);
  return it == gBus->decks.end() ? nullptr : it->second.get();
}

// ---- notifications ----

void _POST(std::uint64_t id, std::uint32_t event) {
  // Runs with the bus lock already held by the caller, so it must not take it itself.
  if (!gBus) return;
  gBus->events.push_back(OS_FW_EVENT{event, id, 0});
  // Wakes all waiters because the bus thread and OS_FW_BUS_SETTLE sleep on the same condition;
  // waking just one could pick the wrong one.
  gBus->cv.notify_all();
}

// Takes events one at a time, collects the armed registrations that match and calls them on this
// thread. An event nobody is armed for is dropped.
void _BUS_THREAD(Bus* bus) {
  std::unique_lock<std::mutex> l(gLock);
  for (;;) {
    bus->cv.wait(l, [bus] { return bus->stop || !bus->events.empty(); });
    if (bus->stop) return;
    OS_FW_EVENT ev = bus->events.front();
    bus->events.pop_front();
    bus->delivering = true;
    l.unlock();
    {
      // Taken only after the bus lock is released, to keep the lock order. Registrations are
      // looked up after this, so one disposed of before then is not called.
      std::lock_guard<std::recursive_mutex> d(gDeliver);
      std::vector<std::pair<Notif, OS_FW_EVENT>> due;
      {
        std::lock_guard<std::mutex> g(gLock);
        for (OS_FW_HANDLER* h : bus->handlers)
          for (Notif& n : h->notifs)
            if ((n.device == ~std::uint64_t(0) || n.device == ev.deviceId) && (n.armed & ev.event)) {
              // Disarmed before the procedure runs, so that a procedure arming itself again is not
              // undone afterwards.
              n.armed = 0;
              OS_FW_EVENT e = ev;
              e.notifyId = n.id;
              due.emplace_back(n, e);
            }
      }
      // Called from copies and without the bus lock, so a procedure may use the bus and change the
      // registrations.
      for (auto& [n, e] : due) n.proc(&e, n.refcon);
    }
    l.lock();
    bus->delivering = false;
    bus->cv.notify_all();
  }
}

// The caller holds the bus lock; the pointer is void once notifs grows or shrinks.
Notif* _NOTIF(OS_FW_HANDLER* h, std::uint32_t id) {
  for (Notif& n : h->notifs)
    if (n.id == id) return &n;
  return nullptr;
}

// ---- frame transfers ----

std::uint64_t _PERIOD_DUE(const Deck* d, std::uint64_t start, std::uint64_t k) {
  const bool ntsc = d && d->desc.ntsc;
  // Multiplies before dividing and counts from the start of the stream, so rounding does not add
  // up: NTSC frame 1 is due after 33366 microseconds, frame 3 after exactly 100100. A missing deck
  // is paced as PAL.
  return start + (ntsc ? k * 1001000 / 30 : k * 40000);
}

void _READ_FRAME(Deck& d, std::uint64_t t, std::vector<std::uint8_t>* out, std::uint32_t* tc) {
  // Uses the time the frame was due, not the present, so a pacer that wakes late still reads the
  // frame of its period.
  const std::int64_t pos = _POS_AT(d, t);
  *tc = d.medium ? _TC_OF(d, pos) : kNO_TIME;
  const std::uint32_t size = OS_FW_DV_FRAME_SIZE(d.desc.ntsc);
  if (d.medium && d.tapeFd >= 0) {
    out->resize(size);
    // Frame N lies at N times the frame size in the tape file. A short read, as past the end of
    // the file, falls through to a black frame.
    if (pread(d.tapeFd, out->data(), size, off_t(pos) * size) == ssize_t(size)) return;
  }
  OS_FW_DV_BLACK_FRAME(d.desc.ntsc, *tc, out);
}

void _PACER(OS_FW_HANDLER* h) {
  // Set before any completion can run, so that _QUEUE and OS_FW_FRAME_CANCEL recognise calls made
  // from inside one.
  h->pacerId = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(h->io);
  for (;;) {
    h->ioCv.wait(l, [h] { return h->ioStop || !h->queue.empty(); });
    if (h->ioStop) return;
    std::uint64_t due;
    {
      std::lock_guard<std::mutex> g(gLock);
      due = _PERIOD_DUE(_DECK(h->device), h->start, h->count + 1);
    }
    const std::uint64_t epoch = OS_CLOCK_WAIT_EPOCH();
    if (OS_CLOCK_STEADY_US() < due) {
      // The lock is dropped during the wait so that transfers can be queued or cancelled. The loop
      // then starts over, because queue, start and count may all have changed.
      l.unlock();
      OS_CLOCK_WAIT_STEADY_US(due, epoch);
      l.lock();
      continue;
    }
    // The frame is due: take it and complete it under the call lock, unless a cancel came first.
    const std::uint64_t gen = h->generation;
    // Released so that the call lock is always taken before the I/O lock. The completion runs
    // under the call lock and may queue the next transfer, which takes the I/O lock.
    l.unlock();
    std::lock_guard<std::mutex> c(h->call);
    l.lock();
    if (h->ioStop) return;
    if (gen != h->generation || h->queue.empty()) continue;
    {
      // A silent deck lets the period pass without a frame; the transfer waits for the next one.
      std::lock_guard<std::mutex> g(gLock);
      const Deck* d = _DECK(h->device);
      if (d && d->silent) {
        // Only the count moves on, which puts the due time one period later; the transfer stays at
        // the head of the queue.
        ++h->count;
        continue;
      }
    }
    Transfer t = std::move(h->queue.front());
    h->queue.pop_front();
    ++h->count;
    // Lets _QUEUE refuse a new transfer from this completion if a cancel comes while it runs.
    h->callGeneration = gen;
    l.unlock();
    std::int32_t result = 0;
    std::uint32_t tc = kNO_TIME;
    std::vector<std::uint8_t> frame;
    {
      std::lock_guard<std::mutex> g(gLock);
      Deck* d = _DECK(h->device);
      // A deleted or unplugged deck still completes the transfer, with an error and no frame.
      if (!d) result = kOS_FW_ERR_UNKNOWN_DEVICE;
      else if (!d->attached) result = kOS_FW_ERR_DEVICE_GONE;
      else if (t.write) {
        d->written.push_back(std::move(t.frame));
        if (d->written.size() > kWRITTEN_KEPT) d->written.pop_front();
        ++d->writtenCount;
      } else {
        _READ_FRAME(*d, due, &frame, &tc);
      }
    }
    bool live;
    {
      std::lock_guard<std::mutex> g(h->io);
      // Looked at again because a cancel may have come during the bus work; the completion is then
      // skipped. A cancel that comes after this test waits on the call lock instead.
      live = gen == h->generation && !h->ioStop;
    }
    // Writes and failed transfers complete with a null frame, size 0 and kNO_TIME.
    if (live && t.done) t.done(result, frame.empty() ? nullptr : frame.data(), std::uint32_t(frame.size()), tc, t.refcon);
    l.lock();
  }
}

// Common end of reads and writes: checks the handler, sets the schedule when a stream begins and
// hands the transfer to the pacer.
std::int32_t _QUEUE(OS_FW_HANDLER* h, Transfer t) {
  if (!h) return kOS_FW_ERR_PARAM;
  if (!h->configured) return kOS_FW_ERR_NOT_CONFIGURED;
  std::lock_guard<std::mutex> l(h->io);
  const bool fromPacer = h->pacerId.load() == std::this_thread::get_id();
  // A completion that a cancel overtook does not start the stream again.
  if (fromPacer && h->callGeneration != h->generation) return kOS_FW_ERR_CANCELLED;
  if (h->queue.empty() && (!h->scheduled || !fromPacer)) {
    // A stream that starts (or starts again after a pause) counts its frames from now.
    const std::uint64_t now = OS_CLOCK_STEADY_US();
    std::lock_guard<std::mutex> g(gLock);
    // A completion that queues the next frame keeps the running schedule even when late. Another
    // thread filling an empty queue restarts it only if the next frame's time has already passed.
    if (!h->scheduled || _PERIOD_DUE(_DECK(h->device), h->start, h->count + 1) < now) {
      h->start = now, h->count = 0, h->scheduled = true;
    }
  }
  h->queue.push_back(std::move(t));
  // The thread is made with the first transfer, so a handler used only for device control has
  // none. It cannot look at the queue before the I/O lock is released here.
  if (!h->pacer.joinable()) h->pacer = std::thread(_PACER, h);
  h->ioCv.notify_all();
  return 0;
}

constexpr std::uint32_t kDIF = 80;

}  // namespace

// ---- DV frames (the black frame is built in os_dvframe) ----

std::uint32_t OS_FW_DV_FRAME_TIMECODE(const std::uint8_t* f, std::uint32_t size) {
  // Only blocks 1 and 2 are searched, so 240 bytes are enough and a whole frame is not needed.
  if (!f || size < 3 * kDIF) return kNO_TIME;
  for (std::uint32_t b = 1; b < 3; ++b) {
    const std::uint8_t* p = f + b * kDIF;
    if ((p[0] >> 5) != 1) return kNO_TIME;
    for (std::uint32_t y = 0; y < 6; ++y) {
      // Six units of 8 bytes follow the 3-byte block header, each with 3 bytes ahead of its 5-byte
      // pack. The last pack covers bytes 46 to 50, well inside the block.
      const std::uint8_t* pk = p + 3 + y * 8 + 3;
      // A timecode pack with all bytes set carries no time, so the search goes on to the next
      // unit.
      if (pk[0] != 0x13 || (pk[1] == 0xFF && pk[2] == 0xFF && pk[3] == 0xFF && pk[4] == 0xFF)) continue;
      std::uint32_t fr, s, m, h;
      // The masks strip the flag bits above the BCD digits. The first filled pack decides: bad
      // digits there end the search with kNO_TIME.
      if (!_UNBCD(pk[1] & 0x3F, 30, &fr) || !_UNBCD(pk[2] & 0x7F, 60, &s) || !_UNBCD(pk[3] & 0x7F, 60, &m) ||
          !_UNBCD(pk[4] & 0x3F, 24, &h))
        return kNO_TIME;
      return h | (m << 8) | (s << 16) | (fr << 24);
    }
  }
  return kNO_TIME;
}

// ---- the bus ----

void OS_FW_BUS_CREATE() {
  std::lock_guard<std::mutex> l(gLock);
  // Calling again is harmless: bus and thread are made once, and after OS_FW_BUS_DESTROY the same
  // ones serve again.
  if (!gBus) {
    gBus = new Bus;
    gBus->thread = std::thread(_BUS_THREAD, gBus);
  }
  gPresent = true;
}

void OS_FW_BUS_DESTROY() {
  // Must come before the lock is taken: it takes the bus lock itself, and the bus thread needs
  // that lock to finish its deliveries.
  OS_FW_BUS_SETTLE();
  std::lock_guard<std::mutex> l(gLock);
  gPresent = false;
  if (!gBus) return;
  for (auto& [id, d] : gBus->decks)
    if (d->tapeFd >= 0) close(d->tapeFd);
  gBus->decks.clear();
  gBus->events.clear();
}

bool OS_FW_BUS_PRESENT() {
  std::lock_guard<std::mutex> l(gLock);
  return gPresent;
}

bool OS_FW_BUS_SETTLE() {
  std::unique_lock<std::mutex> l(gLock);
  if (!gBus) return true;
  // Answers false after five seconds. Called from a notification procedure it runs the full time,
  // since delivering stays set until that procedure returns.
  return gBus->cv.wait_for(l, std::chrono::seconds(5), [] { return gBus->events.empty() && !gBus->delivering; });
}

namespace {
// Also removes the carriage return of files with CRLF line ends; a blank string gives an empty
// one.
std::string _TRIM(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
}  // namespace

// Reads one deck per line as id, name, pal or ntsc, deck or bridge, and an optional tape file.
// Lines that do not parse are skipped, and the answer is true when at least one deck was added.
bool OS_FW_BUS_LOAD(const std::string& path) {
  std::ifstream f(path);
  if (!f) return false;
  OS_FW_BUS_CREATE();
  std::string line;
  int added = 0;
  while (std::getline(f, line)) {
    line = _TRIM(line);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
      const std::size_t comma = line.find(',', from);
      parts.push_back(_TRIM(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (parts.size() < 4) continue;
    char* end = nullptr;
    OS_FW_DECK_DESC desc;
    // Base 0 takes decimal as well as 0x ids.
    desc.id = std::strtoull(parts[0].c_str(), &end, 0);
    // Refuses trailing text after the number; an empty field reads as 0 and is refused with it.
    if (!end || *end || !desc.id) continue;
    desc.name = parts[1].substr(0, 63);
    if (parts[2] != "pal" && parts[2] != "ntsc") continue;
    if (parts[3] != "deck" && parts[3] != "bridge") continue;
    desc.ntsc = parts[2] == "ntsc";
    desc.bridge = parts[3] == "bridge";
    if (parts.size() > 4) desc.tapeFile = parts[4];
    added += OS_FW_DECK_ADD(desc) ? 1 : 0;
  }
  return added > 0;
}

bool OS_FW_DECK_ADD(const OS_FW_DECK_DESC& desc) {
  OS_FW_BUS_CREATE();
  std::lock_guard<std::mutex> l(gLock);
  // Id 0 and an id already on the bus are refused, so a repeated line in a deck list leaves the
  // first deck as it is.
  if (!desc.id || gBus->decks.count(desc.id)) return false;
  auto d = std::make_unique<Deck>();
  d->desc = desc;
  d->desc.name = desc.name.substr(0, 63);
  d->t0 = OS_CLOCK_STEADY_US();
  // A file that cannot be opened leaves the descriptor at -1: the deck is added all the same and
  // plays black.
  if (!desc.tapeFile.empty()) d->tapeFd = open(desc.tapeFile.c_str(), O_RDONLY | O_CLOEXEC);
  gBus->decks.emplace(desc.id, std::move(d));
  return true;
}

// Posts no event, unlike OS_FW_DECK_UNPLUG. Handlers configured for the deck get
// kOS_FW_ERR_UNKNOWN_DEVICE from then on.
void OS_FW_DECK_DELETE(std::uint64_t id) {
  std::lock_guard<std::mutex> l(gLock);
  Deck* d = _DECK(id);
  if (!d) return;
  if (d->tapeFd >= 0) close(d->tapeFd);
  gBus->decks.erase(id);
}

namespace {
// Runs f on the deck with the bus lock held and does nothing for an unknown id. f may call _POST,
// which expects the lock, but nothing that takes it.
template <class F>
void _WITH(std::uint64_t id, F f) {
  std::lock_guard<std::mutex> l(gLock);
  if (Deck* d = _DECK(id)) f(*d);
}
}  // namespace

void OS_FW_DECK_UNPLUG(std::uint64_t id) {
  _WITH(id, [id](Deck& d) {
    // Unplugging twice posts a single event.
    if (!d.attached) return;
    d.attached = false;
    _POST(id, kOS_FW_EV_REMOVED);
  });
}
void OS_FW_DECK_PLUG(std::uint64_t id) {
  _WITH(id, [id](Deck& d) {
    if (d.attached) return;
    d.attached = true;
    _POST(id, kOS_FW_EV_ADDED);
  });
}
void OS_FW_DECK_CHANGE(std::uint64_t id) {
  _WITH(id, [id](Deck&) { _POST(id, kOS_FW_EV_CHANGED); });
}
void OS_FW_DECK_DROP_FRAMES(std::uint64_t id, std::uint32_t count) {
  _WITH(id, [id, count](Deck&) {
    // Each event goes through the queue by itself, yet a registration hears a later one only if it
    // has been armed again by then.
    for (std::uint32_t i = 0; i < count; ++i) _POST(id, kOS_FW_EV_FRAME_DROPPED);
  });
}
void OS_FW_DECK_FAIL_TRANSACTIONS(std::uint64_t id, std::int32_t error, std::uint32_t count) {
  _WITH(id, [=](Deck& d) { d.failError = error, d.failCount = count; });
}
void OS_FW_DECK_SET_STUCK(std::uint64_t id, bool stuck) {
  _WITH(id, [stuck](Deck& d) {
    // Has to run before the flag changes, so that time spent stuck does not count. A PAL deck that
    // plays 2 seconds, sticks for 3 and is released goes on from 50 frames, not 125.
    _SET_SPEED(d, d.speed);
    d.stuck = stuck;
  });
}
void OS_FW_DECK_SET_SILENT(std::uint64_t id, bool silent) {
  _WITH(id, [silent](Deck& d) { d.silent = silent; });
}
void OS_FW_DECK_SET_SLOW(std::uint64_t id, std::uint32_t us) {
  _WITH(id, [us](Deck& d) { d.slowUs = us; });
}
void OS_FW_DECK_SET_CONFIG_ERROR(std::uint64_t id, std::int32_t error) {
  _WITH(id, [error](Deck& d) { d.configError = error; });
}
void OS_FW_DECK_SET_CONTROL_ERROR(std::uint64_t id, std::int32_t error) {
  _WITH(id, [error](Deck& d) { d.controlError = error; });
}
void OS_FW_DECK_LOAD_TAPE(std::uint64_t id, std::uint32_t tc) {
  _WITH(id, [tc](Deck& d) {
    _SET_SPEED(d, 0);
    d.medium = true;
    d.mode = kOP_WIND, d.state = 0x60;
    d.pos0 = ((std::int64_t(tc & 0xFF) * 60 + ((tc >> 8) & 0xFF)) * 60 + ((tc >> 16) & 0xFF)) * _TC_FPS(d) +
             (tc >> 24);
  });
}
void OS_FW_DECK_SET_POSITION(std::uint64_t id, std::uint32_t tc) {
  _WITH(id, [tc](Deck& d) {
    // Keeps the speed but moves t0 to now, so a running tape plays on from the new position.
    _SET_SPEED(d, d.speed);
    d.pos0 = ((std::int64_t(tc & 0xFF) * 60 + ((tc >> 8) & 0xFF)) * 60 + ((tc >> 16) & 0xFF)) * _TC_FPS(d) +
             (tc >> 24);
  });
}

void OS_FW_DECK_SET_TRANSPORT(std::uint64_t id, std::uint8_t mode, std::uint8_t state) {
  _WITH(id, [=](Deck& d) {
    // The tape stands still whatever state is given; mode and state change only what the deck
    // reports.
    _SET_SPEED(d, 0);
    d.mode = mode, d.state = state;
  });
}

void OS_FW_DECK_SET_RESPONDER(std::uint64_t id, OS_FW_RESPONDER responder, void* refcon) {
  _WITH(id, [=](Deck& d) { d.responder = responder, d.responderRefcon = refcon; });
}

void OS_FW_SET_LIST_OVERRIDE(const std::uint8_t* container, std::uint32_t size) {
  std::lock_guard<std::mutex> l(gLock);
  delete gListOverride;
  // Keeps its own copy of the bytes; a null container brings back the list built from the decks.
  gListOverride = container ? new std::vector<std::uint8_t>(container, container + size) : nullptr;
}

std::uint32_t OS_FW_HANDLER_COUNT() {
  std::lock_guard<std::mutex> l(gLock);
  return gBus ? std::uint32_t(gBus->handlers.size()) : 0;
}

bool OS_FW_DECK_GET_STATE(std::uint64_t id, OS_FW_DECK_STATE* out) {
  std::lock_guard<std::mutex> l(gLock);
  Deck* d = _DECK(id);
  if (!d || !out) return false;
  // Read once, so that position and timecode in the answer belong to the same instant.
  const std::int64_t pos = _POS_AT(*d, OS_CLOCK_STEADY_US());
  *out = OS_FW_DECK_STATE{d->medium, d->mode, d->state, pos, d->stuck ? 0.0 : d->speed,
                          d->medium ? _TC_OF(*d, pos) : kNO_TIME};
  return true;
}

std::vector<std::vector<std::uint8_t>> OS_FW_DECK_TAKE_LOG(std::uint64_t id) {
  std::vector<std::vector<std::uint8_t>> out;
  // Empties the deck's log in the same step, so each command is handed out once.
  _WITH(id, [&out](Deck& d) { out.swap(d.log); });
  return out;
}

std::uint64_t OS_FW_DECK_FRAMES_WRITTEN(std::uint64_t id, std::vector<std::uint8_t>* last) {
  std::uint64_t n = 0;
  _WITH(id, [&](Deck& d) {
    // Counts every frame written, also those already dropped from the short list of kept ones.
    n = d.writtenCount;
    if (last) *last = d.written.empty() ? std::vector<std::uint8_t>() : d.written.back();
  });
  return n;
}

// ---- the handler ----

std::int32_t OS_FW_OPEN(OS_FW_HANDLER** out) {
  if (!out) return kOS_FW_ERR_PARAM;
  *out = nullptr;
  // Without a bus, the deck list named by the environment variable can bring one up; failing that,
  // there is no handler to open.
  if (!OS_FW_BUS_PRESENT()) {
    const char* file = std::getenv("TAVIK_FW_DECKS");
    if (!file || !*file || !OS_FW_BUS_LOAD(file)) return kOS_FW_ERR_NO_HANDLER;
  }
  auto* h = new OS_FW_HANDLER;
  std::lock_guard<std::mutex> l(gLock);
  gBus->handlers.push_back(h);
  *out = h;
  return 0;
}

void OS_FW_CLOSE(OS_FW_HANDLER** hp) {
  if (!hp || !*hp) return;
  OS_FW_HANDLER* h = *hp;
  *hp = nullptr;
  {
    std::lock_guard<std::mutex> l(h->io);
    h->ioStop = true;
    // Keeps a completion that has not begun from being called during the close.
    ++h->generation;
    h->queue.clear();
    h->ioCv.notify_all();
  }
  // The pacer may be waiting on the clock instead of ioCv, so both waits have to be woken before
  // the join.
  OS_CLOCK_WAKE_WAITERS();
  if (h->pacer.joinable()) {
    if (h->pacer.get_id() == std::this_thread::get_id()) h->pacer.detach();
    else h->pacer.join();
  }
  {
    // Waits for a delivery under way on another thread, so the bus thread is not reading this
    // handler's registrations when it is taken out.
    std::lock_guard<std::recursive_mutex> d(gDeliver);
    std::lock_guard<std::mutex> l(gLock);
    if (gBus) gBus->handlers.erase(std::remove(gBus->handlers.begin(), gBus->handlers.end(), h), gBus->handlers.end());
  }
  delete h;
}

std::int32_t OS_FW_GET_DEVICE_LIST(OS_FW_HANDLER* h, std::vector<std::uint8_t>* c) {
  if (!h || !c) return kOS_FW_ERR_PARAM;
  c->clear();
  OS_QTATOM_CONTAINER(c);
  std::lock_guard<std::mutex> l(gLock);
  if (!gPresent || !gBus) return kOS_FW_ERR_NO_HANDLER;
  if (gListOverride) {
    *c = *gListOverride;
    return 0;
  }
  // Counts listed decks only, so the indexes stay 1, 2, 3 without gaps when an unplugged deck is
  // passed over.
  std::uint32_t index = 1;
  for (auto& [id, d] : gBus->decks) {
    if (!d->attached) continue;
    const std::size_t devc = OS_QTATOM_BEGIN(c, T("devc"), index++);
    std::uint8_t unid[8];
    // Most significant byte first, as OS_FW_SET_CONFIGURATION reads it back.
    for (int i = 0; i < 8; ++i) unid[i] = std::uint8_t(id >> (56 - 8 * i));
    OS_QTATOM_LEAF(c, T("unid"), 1, unid, 8);
    OS_QTATOM_LEAF(c, T("name"), 1, d->desc.name.data(), std::uint32_t(d->desc.name.size()));
    const std::size_t isoc = OS_QTATOM_BEGIN(c, T("isoc"), 1);
    const std::size_t mode = OS_QTATOM_BEGIN(c, T("mode"), 1);
    const std::uint8_t vide[4] = {'v', 'i', 'd', 'e'}, soun[4] = {'s', 'o', 'u', 'n'};
    OS_QTATOM_LEAF(c, T("av  "), 1, d->desc.audioOnly ? soun : vide, 4);
    const std::uint32_t size = OS_FW_DV_FRAME_SIZE(d->desc.ntsc);
    const std::uint8_t dbuf[4] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                  std::uint8_t(size)};
    OS_QTATOM_LEAF(c, T("dbuf"), 1, dbuf, 4);
    // Atoms are closed from the inside out, each with its number of children: av and dbuf here,
    // mode in isoc, then unid, name and isoc in devc.
    OS_QTATOM_END(c, mode, 2);
    OS_QTATOM_END(c, isoc, 1);
    OS_QTATOM_END(c, devc, 3);
  }
  return 0;
}

std::int32_t OS_FW_SET_CONFIGURATION(OS_FW_HANDLER* h, const std::uint8_t* c, std::uint32_t size,
                                     std::uint32_t modeOffset) {
  if (!h || !c) return kOS_FW_ERR_PARAM;
  // The mode must be one of a device this bus lists: walk the given container as the handler
  // wrote it and find which device's mode lies there.
  OS_QTATOM root, devc, unid, isoc, mode;
  if (!OS_QTATOM_ROOT(c, size, &root)) return kOS_FW_ERR_PARAM;
  {
    std::lock_guard<std::mutex> l(gLock);
    if (gListOverride && gBus && !gBus->decks.empty()) {
      // Any mode atom of the listed bytes stands for the first deck.
      for (std::uint16_t i = 1; OS_QTATOM_FIND_CHILD(c, size, &root, T("devc"), i, &devc); ++i)
        if (OS_QTATOM_FIND_CHILD(c, size, &devc, T("isoc"), 1, &isoc))
          for (std::uint16_t m = 1; OS_QTATOM_FIND_CHILD(c, size, &isoc, T("mode"), m, &mode); ++m)
            if (mode.offset == modeOffset) {
              h->device = gBus->decks.begin()->first;
              h->configured = true;
              return 0;
            }
      return kOS_FW_ERR_PARAM;
    }
  }
  // Child indexes start at 1, and the walk ends at the first one not found.
  for (std::uint16_t i = 1; OS_QTATOM_FIND_CHILD(c, size, &root, T("devc"), i, &devc); ++i) {
    if (!OS_QTATOM_FIND_CHILD(c, size, &devc, T("unid"), 1, &unid) || unid.size != 8) continue;
    if (!OS_QTATOM_FIND_CHILD(c, size, &devc, T("isoc"), 1, &isoc)) continue;
    for (std::uint16_t m = 1; OS_QTATOM_FIND_CHILD(c, size, &isoc, T("mode"), m, &mode); ++m) {
      // The offset identifies the mode only within the very bytes passed in, so container and
      // offset must belong together.
      if (mode.offset != modeOffset) continue;
      const std::uint64_t id = OS_BE64(c + unid.offset);
      std::lock_guard<std::mutex> l(gLock);
      Deck* d = _DECK(id);
      // The deck may have been unplugged or deleted since the list was made.
      if (!d || !d->attached) return kOS_FW_ERR_UNKNOWN_DEVICE;
      if (d->configError) return d->configError;
      // Set only after every check has passed, so a refused call leaves an earlier configuration
      // in force.
      h->device = id;
      h->configured = true;
      return 0;
    }
  }
  return kOS_FW_ERR_PARAM;
}

std::int32_t OS_FW_GET_DEVICE_CONTROL(OS_FW_HANDLER* h, OS_FW_CONTROL** out) {
  if (!h || !out) return kOS_FW_ERR_PARAM;
  *out = nullptr;
  if (!h->configured) return kOS_FW_ERR_NOT_CONFIGURED;
  std::lock_guard<std::mutex> l(gLock);
  Deck* d = _DECK(h->device);
  if (!d) return kOS_FW_ERR_UNKNOWN_DEVICE;
  if (d->controlError) return d->controlError;
  *out = &h->control;
  return 0;
}

std::int32_t OS_FW_NOTIFY_NEW(OS_FW_HANDLER* h, std::uint64_t device, OS_FW_NOTIFY_PROC proc, void* refcon,
                              std::uint32_t* id) {
  if (!h || !proc || !id) return kOS_FW_ERR_PARAM;
  std::lock_guard<std::mutex> l(gLock);
  *id = gNextNotify++;
  // Starts with an empty mask: nothing is delivered until OS_FW_NOTIFY_ARM is called with the id.
  h->notifs.push_back(Notif{*id, device, proc, refcon, 0});
  return 0;
}

std::int32_t OS_FW_NOTIFY_ARM(OS_FW_HANDLER* h, std::uint32_t id, std::uint32_t events) {
  if (!h) return kOS_FW_ERR_PARAM;
  std::lock_guard<std::mutex> l(gLock);
  Notif* n = _NOTIF(h, id);
  if (!n) return kOS_FW_ERR_PARAM;
  // Replaces the mask instead of adding to it. Events delivered while the registration was unarmed
  // are not made up for.
  n->armed = events;
  return 0;
}

std::int32_t OS_FW_NOTIFY_DISPOSE(OS_FW_HANDLER* h, std::uint32_t id) {
  if (!h) return kOS_FW_ERR_PARAM;
  // Waits for a delivery running on another thread, so once this returns the procedure is no
  // longer called with its refcon.
  std::lock_guard<std::recursive_mutex> d(gDeliver);
  std::lock_guard<std::mutex> l(gLock);
  auto it = std::find_if(h->notifs.begin(), h->notifs.end(), [id](const Notif& n) { return n.id == id; });
  if (it == h->notifs.end()) return kOS_FW_ERR_PARAM;
  h->notifs.erase(it);
  return 0;
}

std::int32_t OS_FW_AVC(OS_FW_CONTROL* c, const std::uint8_t* command, std::uint32_t length, std::uint8_t* response,
                       std::uint32_t* responseLength) {
  if (!c || !command || !response || !responseLength) return kOS_FW_ERR_PARAM;
  *responseLength = 0;
  std::uint32_t slow = 0;
  std::int32_t result = 0;
  {
    std::lock_guard<std::mutex> l(gLock);
    Deck* d = _DECK(c->handler->device);
    if (!d) return kOS_FW_ERR_UNKNOWN_DEVICE;
    if (!d->attached) return kOS_FW_ERR_DEVICE_GONE;
    slow = d->slowUs;
    if (d->failCount) {
      --d->failCount;
      result = d->failError;
    } else {
      // Logged before anyone answers, so commands taken by a responder appear as well.
      d->log.emplace_back(command, command + length);
      // A responder that returns false leaves the command to the deck's own answer.
      if (!d->responder || !d->responder(command, length, response, responseLength, d->responderRefcon))
        *responseLength = _ANSWER(*d, command, length, response);
      *responseLength = std::min(*responseLength, kOS_FW_AVC_RESPONSE);
    }
  }
  // The delay comes after the bus lock is released, so other threads are not held up. It also
  // applies to failed transactions.
  if (slow) {
    // A manual clock is moved forward instead of sleeping, so the delay takes no real time.
    if (OS_CLOCK_IS_MANUAL()) OS_CLOCK_ADVANCE_US(slow);
    else std::this_thread::sleep_for(std::chrono::microseconds(slow));
  }
  return result;
}

std::int32_t OS_FW_FRAME_READ(OS_FW_HANDLER* h, OS_FW_FRAME_PROC done, void* refcon) {
  return _QUEUE(h, Transfer{false, {}, done, refcon});
}

std::int32_t OS_FW_FRAME_WRITE(OS_FW_HANDLER* h, const std::uint8_t* frame, std::uint32_t size, OS_FW_FRAME_PROC done,
                               void* refcon) {
  if (!frame || !size) return kOS_FW_ERR_PARAM;
  // The frame is copied here, so the caller may reuse its buffer as soon as the call returns.
  return _QUEUE(h, Transfer{true, std::vector<std::uint8_t>(frame, frame + size), done, refcon});
}

void OS_FW_FRAME_CANCEL(OS_FW_HANDLER* h) {
  if (!h) return;
  {
    std::lock_guard<std::mutex> l(h->io);
    ++h->generation;
    h->queue.clear();
    // The next transfer then starts a new schedule from its own time, not from the old stream's.
    h->scheduled = false;
  }
  // Brings the pacer out of its wait for a due time that no longer counts.
  OS_CLOCK_WAKE_WAITERS();
  // Wait for a completion under way, unless it is the caller.
  if (h->pacerId.load() != std::this_thread::get_id()) std::lock_guard<std::mutex> c(h->call);
}

std::uint32_t OS_FW_FRAME_QUEUED(OS_FW_HANDLER* h) {
  if (!h) return 0;
  std::lock_guard<std::mutex> l(h->io);
  // Leaves out a transfer whose completion is running, since the pacer takes it off the queue
  // first.
  return std::uint32_t(h->queue.size());
}
