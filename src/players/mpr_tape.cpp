// The 9-pin tape deck player and the 9-pin deck emulator. The player puts a deck driven by the
// 9-pin driver behind the player command set: each command becomes one deck action whose
// completion ends it, and the deck's status word and time reports become the player's status. The
// emulator is the glue the other way round: an outside edit controller talks to our deck emulator,
// whose requests become commands for the player the emulator is attached to, and whose queries
// are answered from that player's status.
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"

namespace {

SRS422A* _DECK(MPR_DEV* p) { return static_cast<SRS422A*>(p->driver); }

const MPR_BITMAP kDEV_BITS[] = {
    {kSRS422A_OFFLINE, kMPR_DEVST_OFFLINE},
    {kSRS422A_LOCAL, kMPR_DEVST_LOCAL},
    {kSRS422A_NO_TAPE, kMPR_DEVST_NO_MEDIA},
};
const MPR_BITMAP kSTATE_BITS[] = {
    {kSRS422A_STOP, kMPR_STATE_IDLE},       {kSRS422A_PLAY, kMPR_STATE_PLAY},
    {kSRS422A_STILL, kMPR_STATE_STILL},     {kSRS422A_SHUTTLE, kMPR_STATE_SHUTTLE},
    {kSRS422A_REWIND, kMPR_STATE_REW},      {kSRS422A_FFWD, kMPR_STATE_FFD},
    {kSRS422A_SEARCH_JOB, kMPR_STATE_SEARCH}, {kSRS422A_CUE_JOB, kMPR_STATE_CUE},
    {kSRS422A_RECORD, kMPR_STATE_RECORD},
};

void _TAPE_DEFAULTS(DEVSETUP* s) {
  _MPR_SET_TIMING(s, kMPR_T_PLAY, 0, 0, 0, 16);
  _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 2, 0, 0);
  _MPR_SET_TIMING(s, kMPR_T_REC_START, 0, 0, 0, 6);
  _MPR_SET_TIMING(s, kMPR_T_REC_STOP, 0, 0, 0, 6);
}

}  // namespace

// ---- the tape player ----

u32 _MPR_DEV_CONTROL_TAPE_COMPLETION(i32 result, DECK_REF ref) {
  const MPR_ACTIONREF a = _MPR_ACTION_TOKEN_TAKE(ref);
  _MPR_DEV_CONTROL_END(a, result == kDECK_DONE ? 0 : kMPR_ERR_VTR, a.action ? a.action->clipRef : 0, nullptr, 0);
  return 0;
}

u32 _MPR_DEV_SRS422A_HOOK(void*, u32 what, u32 which, u32, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || what != kDECK_REPORT || !data) return 0;
  if (which == kDECK_WHICH_TIME || which == 2) {
    SMPTERec t;
    std::memcpy(&t, data, sizeof t);
    // While recording the deck reports the time it reads, behind the time it writes.
    const u32 latency = _MPR_TIMING_FRAMES(p, kMPR_T_RECORD_TC);
    if (which == kDECK_WHICH_TIME && (p->status.state & kMPR_STATE_RECORD) && latency && SMPTE_WORD(t) != kSMPTE_NO_TIME) {
      u32 w = SMPTE_WORD(t);
      SMPTE_TIMEADD(&w, i32(latency));
      t = SMPTE_REC(w);
    }
    SMPTERec& into = which == kDECK_WHICH_TIME ? p->status.tc : p->status.tc2;
    if (SMPTE_WORD(into) != SMPTE_WORD(t)) {
      into = t;
      p->statusChanged = 1;
    }
  } else if (which == kDECK_WHICH_STATUS) {
    u32 word;
    std::memcpy(&word, data, sizeof word);
    _MPR_DEV_APPLY_DEV_BITS(p, word, kDEV_BITS, std::size(kDEV_BITS));
    _MPR_DEV_APPLY_STATE_BITS(p, word, kSTATE_BITS, std::size(kSTATE_BITS));
  }
  return 0;
}

u32 _MPR_DEV_MAIN_TAPE(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      p->driver = SRS422A_NEW(reinterpret_cast<const Srs422aPrefs*>(setup->driver), _MPR_DEV_SRS422A_HOOK, p);
      u32 before = 0;
      SMPTE_TIMEADD(&before, -1);
      p->status.tc3 = SMPTE_REC(before);
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE, 1);
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!p->driver) return 0;
      SRS422A* d = _DECK(p);
      SRS422A_KILL(&d);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!p->driver) return 0;
      SRS422A_IDLE(_DECK(p));
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      _TAPE_DEFAULTS(setup);
      SRS422A_INIT_PREFS(reinterpret_cast<Srs422aPrefs*>(setup->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup && SRS422A_EDIT_PREFS(reinterpret_cast<Srs422aPrefs*>(setup->driver)) ? 1 : 0;
    }
    case kMPR_SEL_REOPEN:
      if (p->driver) SRS422A_CONTROL(_DECK(p), kDECK_ABORT, 0, nullptr, nullptr, 0);
      _MPR_DEV_MAIN_TAPE(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_TAPE(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x10;
      desc->caps2 = 0x1C7;
      desc->caps3 = 0x11;
      desc->maxPlayClips = 0;
      desc->maxRecordClips = 1;
      QV_PSTR_FROM_C(desc->label, "VTR via RS422 Protocol");
      return 1;
    }
    case kMPR_SEL_ABORT:
      if (!p->driver) return 0;
      return SRS422A_CONTROL(_DECK(p), kDECK_ABORT, 0, nullptr, nullptr, 0);
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_TAPE(MPR_DEV* p, MPR_ACTION* a) {
  SRS422A* d = _DECK(p);
  if (!d) return 0;
  DeckAction action = 0;
  f32 value = 0;
  void* argument = nullptr;
  u32 preset = 0;
  const bool armed = p->status.state & kMPR_STATE_ARMED;
  switch (a->cmd) {
    case kMPR_FFD: action = kDECK_FFWD; break;
    case kMPR_REW: action = kDECK_REWIND; break;
    case kMPR_PLAY: action = kDECK_PLAY, value = a->speed; break;
    case kMPR_STOP:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_ARMED, 0);
      action = kDECK_STOP;
      break;
    case kMPR_STILL_CMD: action = kDECK_STILL; break;
    case kMPR_SHUTTLE: action = kDECK_SHUTTLE, value = a->speed; break;
    case kMPR_STEP: action = kDECK_SEARCH, value = f32(a->count); break;
    case kMPR_GOTO:
      if (!(a->sel.flags & kCLIPSEL_TC)) return 0;
      action = kDECK_CUE, argument = &a->sel.tc;
      break;
    case kMPR_OPEN_RECORD:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_ARMED, 1);
      preset = (a->spec.flags & kCLIPSPEC_DRIVER1) ? 64 : 31;
      action = kDECK_EDIT_PRESET, argument = &preset;
      break;
    case kMPR_RECORD_ON: action = armed ? kDECK_EDIT_ON : kDECK_RECORD; break;
    case kMPR_RECORD_OFF: action = armed ? kDECK_EDIT_OFF : kDECK_STOP; break;
    case kMPR_CLOSE_RECORD:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_ARMED, 0);
      action = kDECK_EDIT_PRESET, argument = &preset;
      break;
    case kMPR_EJECT: action = kDECK_EJECT; break;
    case kMPR_SET_TIMES: action = kDECK_PRESET_TC, argument = &a->sel.tc; break;
    default: return 0;
  }
  const std::uintptr_t token = _MPR_ACTION_TOKEN_NEW(a);
  if (!token) return 0;
  if (SRS422A_CONTROL(d, action, value, argument, _MPR_DEV_CONTROL_TAPE_COMPLETION, token)) return 1;
  _MPR_ACTION_TOKEN_TAKE(token);
  return 0;
}

// ---- the 9-pin deck emulator ----

namespace {

SRS422A_EMU* _EMU(MPR_DEV* e) { return static_cast<SRS422A_EMU*>(e->driver); }

MPR_DEV* _ATTACHED(MPR_DEV* e) { return e->setup.attached ? _MPR_DEV_FIND(nullptr, e->setup.attached, 0) : nullptr; }

// The emulator's cue in flight and its deadline live in the record's spare words.
u32& _CUE_DEADLINE(MPR_DEV* e) { return e->scratch1; }
u16& _CUE_IN_FLIGHT(MPR_DEV* e) { return e->scratchW; }

u32 _NINE_PIN_WORD(const DEVSTATUS& s) {
  const u32 st = s.state, dv = s.devStatus;
  u32 w = 0;
  if (st & kMPR_STATE_PLAY) w |= kSRS422A_PLAY;
  if (st & kMPR_STATE_IDLE) w |= kSRS422A_STOP;
  if (dv & kMPR_DEVST_NO_MEDIA) w |= kSRS422A_NO_TAPE;
  if (dv & kMPR_DEVST_LOCAL) w |= kSRS422A_LOCAL;
  if (st & kMPR_STATE_SHUTTLE) w |= kSRS422A_SHUTTLE;
  if (st & kMPR_STATE_STILL) w |= kSRS422A_STILL;
  if (st & kMPR_STATE_FFD) w |= kSRS422A_FFWD;
  if (st & kMPR_STATE_REW) w |= kSRS422A_REWIND;
  if (st & kMPR_STATE_CUE) w |= kSRS422A_CUE_JOB;
  if (st & kMPR_STATE_RECORD) w |= kSRS422A_RECORD;
  return w;
}

void _EMU_QUERY(MPR_DEV* player, u32 which, void* data) {
  const DEVSTATUS& s = player->status;
  switch (which) {
    case 1: std::memcpy(data, &s.tc, 4); break;
    case 2: std::memcpy(data, &s.tc2, 4); break;
    case 3: {
      const u32 w = _NINE_PIN_WORD(s);
      std::memcpy(data, &w, 4);
      break;
    }
    case kSRS422A_EMU_Q_MODE: {
      u16 mode = 0;
      if (s.recordClips) mode = 2;
      else if (s.playClips) mode = 1;
      if (mode) std::memcpy(data, &mode, sizeof mode);
      break;
    }
    default: break;
  }
}

void _EMU_REQUEST(MPR_DEV* e, MPR_DEV* player, u32 action, void* data) {
  const u32 id = player->setup.deviceId;
  switch (action) {
    case kDECK_PLAY: MPR_CONTROL(id, kMPR_PLAY, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_STOP: MPR_CONTROL(id, kMPR_STOP, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_STILL: MPR_CONTROL(id, kMPR_STILL_CMD, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_SHUTTLE:
      if (data) MPR_CONTROL(id, kMPR_SHUTTLE, kMPR_FIRST_CLIP, data, nullptr, nullptr, 0);
      break;
    case kDECK_FFWD: MPR_CONTROL(id, kMPR_FFD, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_REWIND: MPR_CONTROL(id, kMPR_REW, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_RECORD:
    case kDECK_EDIT_ON: MPR_CONTROL(id, kMPR_RECORD_ON, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_EDIT_OFF: MPR_CONTROL(id, kMPR_RECORD_OFF, kMPR_FIRST_CLIP, nullptr, nullptr, nullptr, 0); break;
    case kDECK_CUE:
      if (!data) break;
      std::memcpy(&e->cueTarget, data, sizeof e->cueTarget);
      _CUE_DEADLINE(e) = TIMEOUT_MARK(4, 0);
      break;
    default: break;
  }
}

u32 _MPR_DEV_SRS422A_EMU_HOOK_BUSY(u32, i32, u16, u32, void*, u32, u32 refcon) {
  // The emulator may have gone while the Goto ran: find it among the live ones.
  for (MPR_DEV* e = gMPRSYS ? gMPRSYS->emulators : nullptr; e; e = e->next)
    if (e->setup.deviceId == refcon) _CUE_IN_FLIGHT(e) = 0;
  return 0;
}

// The newest cue target once the controller has stopped sending cues for 4 ticks.
u32 _EMU_DELAYED_CUE(MPR_DEV* e) {
  if (!_CUE_DEADLINE(e) || !TIMEOUT_IS_EXPIRED(_CUE_DEADLINE(e)) || _CUE_IN_FLIGHT(e)) return 1;
  MPR_DEV* player = _ATTACHED(e);
  if (!player) return 0;
  _CUE_DEADLINE(e) = 0;
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = e->cueTarget;
  _CUE_IN_FLIGHT(e) = 1;
  if (!MPR_CONTROL(player->setup.deviceId, kMPR_GOTO, kMPR_FIRST_CLIP, &sel, nullptr, _MPR_DEV_SRS422A_EMU_HOOK_BUSY,
                   e->setup.deviceId) &&
      _MPR_DEV_EXISTS(e))
    _CUE_IN_FLIGHT(e) = 0;
  return 1;
}

}  // namespace

u32 _MPR_DEV_SRS422A_EMU_HOOK(void*, u32 what, u32 which, u32 value, void* data, void* refcon) {
  MPR_DEV* e = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(e)) return 0;
  MPR_DEV* player = _ATTACHED(e);
  if (!player) return 0;
  if (what == kDECK_REQUEST) {
    _EMU_REQUEST(e, player, value, data);
  } else if (what == kDECK_QUERY) {
    if (data) _EMU_QUERY(player, which, data);
  } else if (what == kDECK_REPORT && which == kSRS422A_EMU_R_DURATION && data) {
    i32 frames;
    std::memcpy(&frames, data, sizeof frames);
    PROP* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    if (!prop) return 0;
    prop->code = FOURCC("maxd");
    prop->value = f32(frames);
    MPR_CONTROL(player->setup.deviceId, kMPR_SET_PROPS, kMPR_FIRST_CLIP, prop, nullptr, nullptr, 0);
    MEM_DISPOSE_PTR(&prop);
  }
  return 0;
}

u32 _MPR_DEV_EMU_MAIN_TAPE(MPR_DEV* e, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      e->driver = SRS422A_EMU_NEW(reinterpret_cast<const Srs422aEmuPrefs*>(setup->driver), _MPR_DEV_SRS422A_EMU_HOOK, e);
      u32 before = 0;
      SMPTE_TIMEADD(&before, -1);
      e->status.tc3 = SMPTE_REC(before);
      return e->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!e->driver) return 0;
      SRS422A_EMU* d = _EMU(e);
      SRS422A_EMU_KILL(&d);
      e->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!e->driver) return 0;
      SRS422A_EMU_IDLE(_EMU(e));
      return _MPR_DEV_EXISTS(e) ? _EMU_DELAYED_CUE(e) : 0;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      _TAPE_DEFAULTS(setup);
      SRS422A_EMU_INIT_PREFS(reinterpret_cast<Srs422aEmuPrefs*>(setup->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup ? SRS422A_EMU_EDIT_PREFS(reinterpret_cast<Srs422aEmuPrefs*>(setup->driver)) : 0;
    }
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x10, desc->caps2 = 0x1C7, desc->caps3 = 0x1;
      desc->maxPlayClips = desc->maxRecordClips = 0;
      QV_PSTR_FROM_C(desc->label, "Sony RS422 Protocol Emulator");
      return 1;
    }
    default:
      return 0;
  }
}
