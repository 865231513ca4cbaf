// The time-code generator: a player whose "material" is a running time code on a virtual
// transport. It plays, stills, shuttles, steps and jumps like a deck, can follow another player's
// time with an offset while it plays, and can show its time on an under-monitor display.
#include <cstring>

#include "clock/timebase.h"
#include "clock/umd.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"

namespace {

// The setup's driver area: bit 0 of the byte at 496 drives a display, whose settings sit at 500.
constexpr u32 kSETTINGS = 960;
constexpr u32 kUMD_FLAG_AT = 496;
constexpr u32 kUMD_AT = 500;
// The display settings must end exactly where the area does. If UmdSettings changes size, the
// build stops here instead of the open copying too much or too little.
static_assert(kUMD_AT + sizeof(UmdSettings) == kSETTINGS);

// Allocated as cleared memory without a constructor, so members must be valid when all zero. A
// null display means that none is driven.
struct Tcgen {
  u8 settings[kSETTINGS];   // a copy of the setup's at open
  UMD* display;
  Str255 lastText;          // the last text the display got
  TIMEBASE* transport;
};

Tcgen* _BLOCK(MPR_DEV* p) { return static_cast<Tcgen*>(p->driver); }
UmdSettings* _UMD_SETTINGS(u8* area) { return reinterpret_cast<UmdSettings*>(area + kUMD_AT); }

constexpr u32 kMOTION = kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_SHUTTLE;

// Sets the motion bits to exactly the given ones.
void _MOTION(MPR_DEV* p, u32 bits) {
  // Only the bits not asked for are cleared, so a motion that goes on isn't switched off and on
  // again. Passing 0 clears all three.
  _MPR_DEV_MODIFY_STATUS(p, 0, kMOTION & ~bits, 0);
  if (bits) _MPR_DEV_MODIFY_STATUS(p, 0, bits, 1);
}

void _SPEED(Tcgen* b, f32 speed) { TIMEBASE_SET_PROPERTY(b->transport, 6, &speed); }

void _TEXT(Tcgen* b, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  UMD_SET_PROPERTY(b->display, kUMD_PROP_TEXT, t);
  // Kept in step with the display so that the transport hook can tell whether a new text differs.
  STR_COPY(b->lastText, t);
}

}  // namespace

void _MPR_DEV_TCGEN_FORMATTC(u32 time, StringPtr text) {
  QVT t{};
  QVT_SET_TIME_WORD(&t, time);
  QVT_TO_FORMAT_STRING(&t, "HH:MM:SS", text);
}

u32 _MPR_DEV_TCGEN_TBHOOK(TIMEBASE* tb, u32 message, void* data, u32, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || !_BLOCK(p)) return 0;
  Tcgen* b = _BLOCK(p);
  // Message 1 brings a time. The transport sends it, and idle calls in with the same message when
  // the player follows another one.
  if (message == 1 && data) {
    const u32 time = QVT_TIME_WORD(static_cast<const QVT*>(data));
    // An unchanged time stops here, leaving the display and the changed mark alone.
    if (time == SMPTE_WORD(p->status.tc)) return 0;
    p->status.tc = SMPTE_REC(time);
    if (b->display) {
      SMPTERec r = p->status.tc;
      UMD_SET_PROPERTY(b->display, kUMD_PROP_TIMECODE, &r);
      u16 width = 0;
      // Eight characters are just what "HH:MM:SS" needs, so only a display of that width gets the
      // time as text too.
      if (UMD_GET_PROPERTY(b->display, kUMD_PROP_WIDTH, &width) && width == 8) {
        Str255 text;
        _MPR_DEV_TCGEN_FORMATTC(time, text);
        // The text has no frames: 10:00:00:05 and 10:00:00:06 both read "10:00:00", so the display
        // gets a new text about once a second.
        if (STR_COMPARE_CASE(text, b->lastText) != 0) {
          UMD_SET_PROPERTY(b->display, kUMD_PROP_TEXT, text);
          STR_COPY(b->lastText, text);
        }
      }
    }
    p->statusChanged = 1;
  } else if (message == 2 || message == 3) {
    // Both messages end the motion just as the Stop command does.
    _MOTION(p, 0);
    TIMEBASE_CONTROL(tb, 1);
  }
  return 0;
}

u32 _MPR_DEV_MAIN_TCGEN(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      auto* b = static_cast<Tcgen*>(MEM_NEW_PTR(sizeof(Tcgen), kMEM_CLEAR));
      if (!b) return 0;
      // The open player works from its own copy, so edited settings take effect at the next open
      // or reopen.
      std::memcpy(b->settings, setup->driver, kSETTINGS);
      if (b->settings[kUMD_FLAG_AT] & 1) b->display = UMD_NEW(_UMD_SETTINGS(b->settings));
      b->transport = TIMEBASE_NEW(1, _MPR_DEV_TCGEN_TBHOOK, p);
      p->driver = b;
      u32 out = SMPTE_WORD(p->status.out);
      SMPTE_TIMEADD(&out, -1);
      p->status.out = SMPTE_REC(out);
      if (b->display) _TEXT(b, "TAVIK!");
      return 1;
    }
    case kMPR_SEL_KILL: {
      Tcgen* b = _BLOCK(p);
      if (!b) return 0;
      // The transport goes first, because its hook writes to the display.
      TIMEBASE_KILL(&b->transport);
      UMD_KILL(&b->display);
      MEM_DISPOSE_PTR(&p->driver);
      return 1;
    }
    case kMPR_SEL_IDLE: {
      Tcgen* b = _BLOCK(p);
      if (!b) return 0;
      TIMEBASE_IDLE(b->transport);
      // scratch1 holds the device id of the player to follow and scratch2 the offset in frames,
      // both set by the Slave command; an id of 0 follows nobody.
      MPR_DEV* master = p->scratch1 ? _MPR_DEV_FIND(nullptr, p->scratch1, 0) : nullptr;
      if (master && master != p && (p->status.state & kMPR_STATE_PLAY)) {
        // With the master at 01:00:00:00 and an offset of 10, this player shows 01:00:00:10. Going
        // through the hook updates status and display as a transport time would. The cast back to
        // i32 keeps negative offsets negative.
        u32 time = SMPTE_WORD(master->status.tc);
        SMPTE_TIMEADD(&time, i32(p->scratch2));
        QVT t{};
        QVT_SET_TIME_WORD(&t, time);
        _MPR_DEV_TCGEN_TBHOOK(b->transport, 1, &t, 0, p);
      }
      return 0;
    }
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      UMD_INIT_PREFS(_UMD_SETTINGS(setup->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      // Editing the settings also switches the display on; the defaults leave this flag alone.
      setup->driver[kUMD_FLAG_AT] |= 1;
      UMD_EDIT_PREFS(_UMD_SETTINGS(setup->driver));
      return 1;
    }
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_TCGEN(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_TCGEN(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0, desc->caps2 = 0x5C5, desc->caps3 = 1;
      desc->maxPlayClips = desc->maxRecordClips = 0;
      QV_PSTR_FROM_C(desc->label, "TimeCode Generator & Reader");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_TCGEN(MPR_DEV* p, MPR_ACTION* a) {
  Tcgen* b = _BLOCK(p);
  if (!b) return 0;
  TIMEBASE* tb = b->transport;
  switch (a->cmd) {
    case kMPR_FFD:
    case kMPR_REW:
      TIMEBASE_CONTROL(tb, a->cmd == kMPR_FFD ? 4 : 3);
      _MOTION(p, 0);
      break;
    case kMPR_PLAY:
      _MOTION(p, kMPR_STATE_PLAY);
      // Only the sign of the speed counts: 0.5 plays at 1.0, -2 at -1.0, and 0 plays forward.
      _SPEED(b, a->speed >= 0 ? 1.0f : -1.0f);
      TIMEBASE_CONTROL(tb, 2);
      break;
    case kMPR_STOP:
      _MOTION(p, 0);
      TIMEBASE_CONTROL(tb, 1);
      break;
    case kMPR_STILL_CMD:
      _MOTION(p, kMPR_STATE_STILL);
      TIMEBASE_CONTROL(tb, 1);
      break;
    case kMPR_SHUTTLE:
      if (a->speed == 0) {
        _MOTION(p, kMPR_STATE_STILL);
        TIMEBASE_CONTROL(tb, 1);
      } else {
        // Shuttle speed 50 is normal play speed, so 100 runs at 2.0 and -25 at -0.5. Zero was
        // taken above as a still.
        _SPEED(b, a->speed / 50.0f);
        TIMEBASE_CONTROL(tb, 2);
        _MOTION(p, kMPR_STATE_SHUTTLE);
      }
      break;
    case kMPR_STEP: {
      u32 time = SMPTE_WORD(p->status.tc);
      // The count is signed: -2 takes 10:00:00:05 to 10:00:00:03.
      SMPTE_TIMEADD(&time, a->count);
      p->status.tc = SMPTE_REC(time);
      p->statusChanged = 1;
      _MOTION(p, kMPR_STATE_STILL);
      break;
    }
    case kMPR_GOTO:
      if (a->sel.flags & kCLIPSEL_TC) {
        // Read before _MOTION below can clear the play bit. Both the play state and the flag are
        // needed; otherwise the jump ends in a still.
        const bool keepPlaying = (p->status.state & kMPR_STATE_PLAY) && (a->sel.flags & kCLIPSEL_KEEP_PLAYING);
        TIMEBASE_CONTROL(tb, 1);
        SMPTERec at = a->sel.tc;
        TIMEBASE_SET_PROPERTY(tb, 3, &at);
        _MOTION(p, keepPlaying ? kMPR_STATE_PLAY : kMPR_STATE_STILL);
        // The transport runs on at the speed it had.
        if (keepPlaying) TIMEBASE_CONTROL(tb, 2);
      }
      break;
    case kMPR_SLAVE: {
      i32 offset;
      // The payload is eight bytes: the master's device id, then a signed frame offset. It is
      // copied bytewise, so its alignment doesn't matter.
      std::memcpy(&p->scratch1, a->slave, 4);
      std::memcpy(&offset, a->slave + 4, 4);
      p->scratch2 = u32(offset);
      break;
    }
    case kMPR_SET_TIMES:
      // In and out are set independently; a time whose flag is missing keeps its old value.
      if (a->sel.flags & kCLIPSEL_END) p->status.out = a->sel.end;
      if (a->sel.flags & kCLIPSEL_START) p->status.in = a->sel.start;
      p->statusChanged = 1;
      break;
    default:
      break;
  }
  // Commands are ended here at once without an error, including those the switch ignores and a
  // Goto without a time code.
  _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
  return 1;
}
