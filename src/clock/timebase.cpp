// The frame time base in its first form: position, cue, signed speed, run and stop, the position
// advanced by the elapsed frames times the speed, and the new-position message. The start and end
// messages and the slow-speed stepping come with the full time-base module, which replaces this one.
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
  if (frames < 0) frames = 0;
  QVT t;
  t.day = u32(frames / perDay);
  const SMPTERec r = SMPTE_REC(SMPTE_FRAMES2TIME(u32(frames % perDay)));
  t.hour = r.hours, t.minute = r.minutes, t.second = r.seconds, t.frame = r.frames;
  return t;
}

bool _SAME(const QVT& a, const QVT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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
  if (tb) MEM_DISPOSE_PTR(tb);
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
    if (!_SAME(now, tb->lastSample)) {
      tb->lastSample = now;
      const f64 elapsed = f64(_FRAMES(now) - _FRAMES(tb->playClock));
      const i64 moved = i64(std::trunc(elapsed * f64(tb->speed)));
      i64 at = _FRAMES(tb->playPosition) + moved;
      if (tb->kind == 1) {
        if (at > _FRAMES(tb->upperClamp)) at = _FRAMES(tb->upperClamp), tb->running = 0;
        if (at < _FRAMES(tb->lowerClamp)) at = _FRAMES(tb->lowerClamp), tb->running = 0;
      }
      tb->position = _QVT(at);
    }
  }
  tb->requested = tb->position;
  if (!tb->reportedOnce || !_SAME(tb->position, tb->reported)) {
    tb->reportedOnce = 1;
    tb->reported = tb->position;
    _SEND(tb, 1, &tb->position);
  }
}
