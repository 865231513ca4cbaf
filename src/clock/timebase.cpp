// The frame time base: a virtual time-code transport. While it runs, each new framework clock
// sample moves the position from where the play began by the frames elapsed since then times the
// speed, so the result does not depend on how often the owner idles it; the move is clamped to the
// window before it becomes a date-time, whatever the speed.
#include "clock/timebase.h"

#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qvt.h"
#include "framework/smpte.h"

namespace {

constexpr u32 kDAY = 100;
constexpr u32 kCLAMP_FRAMES = 250;

i64 _FRAMES(const QVT& t) {
  return i64(t.day) * SMPTE_DAY_FRAMES() + SMPTE_TIME2FRAMES(SMPTE_MAKE(t.hour, t.minute, t.second, t.frame));
}

QVT _QVT(i64 frames) {
  const i64 perDay = SMPTE_DAY_FRAMES();
  if (frames < 0 || perDay <= 0) frames = 0;
  QVT t;
  t.day = perDay > 0 ? u32(frames / perDay) : 0;
  const SMPTERec r = SMPTE_REC(SMPTE_FRAMES2TIME(perDay > 0 ? u32(frames % perDay) : 0));
  t.hour = r.hours, t.minute = r.minutes, t.second = r.seconds, t.frame = r.frames;
  return t;
}

bool _SAME(const QVT& a, const QVT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool _SAME_TIME(const QVT& a, const QVT& b) { return QVT_TIME_WORD(&a) == QVT_TIME_WORD(&b); }

// Frames of the time of day from a to b; whole days are not counted, so a run over midnight goes on.
i64 _ELAPSED(const QVT& from, const QVT& to) {
  const i64 perDay = SMPTE_DAY_FRAMES();
  if (perDay <= 0) return 0;
  const i64 a = SMPTE_TIME2FRAMES(QVT_TIME_WORD(&from)), b = SMPTE_TIME2FRAMES(QVT_TIME_WORD(&to));
  return ((b - a) % perDay + perDay) % perDay;
}

void _SEND(TIMEBASE* tb, u32 message, QVT* data) {
  if (tb->hook) tb->hook(tb, message, data, 0, tb->refcon);
}

void _PLAY_FROM(TIMEBASE* tb, const QVT& position) {
  QVT now;
  QVT_GET(&now);
  _SEND(tb, 4, &now);
  tb->playClock = now;
  tb->lastSample = now;
  tb->playPosition = position;
}

// The position after e elapsed frames at the current speed, kept one frame beyond the window at
// most so that the clamps below still see it pass.
QVT _MOVED(const TIMEBASE* tb, i64 elapsed) {
  const f64 move = std::trunc(f64(tb->speed) * f64(elapsed));
  f64 at = f64(_FRAMES(tb->playPosition));
  if (!std::isnan(move)) at += move;  // a speed that is no number does not move
  const f64 lo = f64(_FRAMES(tb->lowerClamp)) - 1, hi = f64(_FRAMES(tb->upperClamp)) + 1;
  if (at < lo) at = lo;
  if (at > hi) at = hi;
  return _QVT(i64(at));
}

void _EDGES(TIMEBASE* tb) {
  const i64 at = _FRAMES(tb->position);
  if (at > _FRAMES(tb->end)) {
    if (!tb->atEnd) tb->atEnd = 1, _SEND(tb, 3, &tb->position);
  } else {
    tb->atEnd = 0;
  }
  if (at < _FRAMES(tb->start)) {
    if (!tb->atStart) tb->atStart = 1, _SEND(tb, 2, &tb->position);
  } else {
    tb->atStart = 0;
  }
  if (at > _FRAMES(tb->upperClamp)) {
    tb->position = tb->upperClamp;
    tb->running = 0;
    if (!tb->atEnd) _SEND(tb, 3, &tb->position);
    tb->atEnd = 1;
  } else if (at < _FRAMES(tb->lowerClamp)) {
    tb->position = tb->lowerClamp;
    tb->running = 0;
    if (!tb->atStart) _SEND(tb, 2, &tb->position);
    tb->atStart = 1;
  }
}

}  // namespace

TIMEBASE* TIMEBASE_NEW(u16 kind, TIMEBASE_HOOK hook, void* refcon) {
  auto* tb = static_cast<TIMEBASE*>(MEM_NEW_PTR(sizeof(TIMEBASE), kMEM_CLEAR));
  if (!tb) return nullptr;
  tb->kind = kind;
  tb->hook = hook;
  tb->refcon = refcon;
  tb->speed = 1.0f;
  if (kind == 1) {
    tb->start = QVT{0, 0, 0, 0, kDAY};
    tb->end = _QVT(_FRAMES(QVT{0, 0, 0, 0, kDAY + 1}) - 1);
    tb->position = tb->requested = tb->lowerClamp = tb->start;
    tb->upperClamp = _QVT(_FRAMES(tb->end) + kCLAMP_FRAMES);
  }
  return tb;
}

void TIMEBASE_KILL(TIMEBASE** tb) {
  if (tb && *tb) MEM_DISPOSE_PTR(tb);
}

bool TIMEBASE_CONTROL(TIMEBASE* tb, i16 command) {
  if (!tb) return false;
  switch (command) {
    case 1: tb->running = 0; return true;
    case 2:
      _PLAY_FROM(tb, tb->requested);
      tb->running = 1;
      return true;
    case 3: tb->running = 0, tb->requested = tb->start; return true;
    case 4: tb->running = 0, tb->requested = tb->end; return true;
    default: return false;
  }
}

bool TIMEBASE_SET_PROPERTY(TIMEBASE* tb, u16 property, void* value) {
  if (!tb || !value) return false;
  if (property == 3) {
    const u8* b = static_cast<const u8*>(value);
    tb->requested = QVT{b[0], b[1], b[2], b[3], tb->start.day};
    if (tb->running) _PLAY_FROM(tb, tb->requested);  // a running tape goes on from the cued time
    return true;
  }
  if (property == 6) {
    std::memcpy(&tb->speed, value, sizeof(f32));
    return true;
  }
  return false;
}

void TIMEBASE_IDLE(TIMEBASE* tb) {
  if (!tb) return;
  tb->position = tb->requested;
  if (tb->running) {
    QVT now;
    QVT_GET(&now);
    _SEND(tb, 4, &now);
    if (!_SAME_TIME(now, tb->lastSample)) {
      tb->lastSample = now;
      tb->position = _MOVED(tb, _ELAPSED(tb->playClock, now));
    }
  }
  _EDGES(tb);
  tb->requested = tb->position;
  if (!_SAME(tb->position, tb->reported)) {
    tb->reported = tb->position;
    _SEND(tb, 1, &tb->position);
  }
}
