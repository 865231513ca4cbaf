// The UVW-1400 deck player: a deck driven by the UVW-1400 driver behind the player command set.
// Each command becomes one deck action whose completion ends it (0 done, -330 on any failure);
// the deck's status word, time code and poll value reports become the player's status.
#include <cstring>

#include "framework/str.h"
#include "players/mpr_internal.h"
#include "recorders/uvw.h"

namespace {

UvwDriver* _DECK(MPR_DEV* p) { return static_cast<UvwDriver*>(p->driver); }

const MPR_BITMAP kDEV_BITS[] = {
    {kUVW_OFFLINE, kMPR_DEVST_OFFLINE},
    {kUVW_LOCAL, kMPR_DEVST_LOCAL},
    {kUVW_NO_TAPE, kMPR_DEVST_NO_MEDIA},
};
const MPR_BITMAP kSTATE_BITS[] = {
    {kUVW_STOP, kMPR_STATE_IDLE},     {kUVW_PLAY, kMPR_STATE_PLAY}, {kUVW_STILL, kMPR_STATE_STILL},
    {kUVW_SHUTTLE, kMPR_STATE_SHUTTLE}, {kUVW_REWIND, kMPR_STATE_REW}, {kUVW_FFWD, kMPR_STATE_FFD},
    {0x08000, kMPR_STATE_SEARCH},     {kUVW_CUE, kMPR_STATE_CUE},
};

void _UVW_DEFAULTS(DEVSETUP* s) {
  _MPR_SET_TIMING(s, kMPR_T_PLAY, 0, 0, 0, 16);
  _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 2, 0, 0);
  _MPR_SET_TIMING(s, kMPR_T_REC_START, 0, 0, 0, 6);
  _MPR_SET_TIMING(s, kMPR_T_REC_STOP, 0, 0, 0, 6);
}

}  // namespace

u32 _MPR_DEV_CONTROL_UVW_COMPLETION(i32 result, DECK_REF ref) {
  const MPR_ACTIONREF a = _MPR_ACTION_TOKEN_TAKE(ref);
  _MPR_DEV_CONTROL_END(a, result == 0 ? 0 : kMPR_ERR_VTR, a.action ? a.action->clipRef : 0, nullptr, 0);
  return 0;
}

u32 _MPR_DEV_UVW_HOOK(void*, u32 what, u32 which, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || what != 0 || !data) return 0;
  if (which == kUVW_WHICH_TIME || which == kUVW_WHICH_POLL) {
    SMPTERec t;
    std::memcpy(&t, data, sizeof t);
    SMPTERec& into = which == kUVW_WHICH_TIME ? p->status.tc : p->status.tc2;
    if (SMPTE_WORD(into) != SMPTE_WORD(t)) {
      into = t;
      p->statusChanged = 1;
    }
  } else if (which == kUVW_WHICH_STATUS) {
    u32 word;
    std::memcpy(&word, data, sizeof word);
    _MPR_DEV_APPLY_DEV_BITS(p, word, kDEV_BITS, std::size(kDEV_BITS));
    _MPR_DEV_APPLY_STATE_BITS(p, word, kSTATE_BITS, std::size(kSTATE_BITS));
  }
  return 0;
}

u32 _MPR_DEV_MAIN_UVW(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      p->driver = UVW_NEW(reinterpret_cast<const UvwPrefs*>(setup->driver), _MPR_DEV_UVW_HOOK, p);
      u32 before = 0;
      SMPTE_TIMEADD(&before, -1);
      p->status.tc3 = SMPTE_REC(before);
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!p->driver) return 0;
      UvwDriver* d = _DECK(p);
      UVW_KILL(&d);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!p->driver) return 0;
      UVW_IDLE(_DECK(p));
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      _UVW_DEFAULTS(setup);
      UVW_INIT_PREFS(reinterpret_cast<UvwPrefs*>(setup->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup && UVW_EDIT_PREFS(reinterpret_cast<UvwPrefs*>(setup->driver)) ? 1 : 0;
    }
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_UVW(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_UVW(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x10;
      desc->caps2 = 0x1C7;
      desc->caps3 = 0x1;
      desc->maxPlayClips = 0;
      desc->maxRecordClips = 0;
      QV_PSTR_FROM_C(desc->label, "VTR via RS422 Protocol");
      return 1;
    }
    case kMPR_SEL_ABORT:
      if (!p->driver) return 0;
      return UVW_CONTROL(_DECK(p), kDECK_ABORT, 0, nullptr, nullptr, 0);
    default: return 0;
  }
}

u8 _MPR_DEV_CONTROL_UVW(MPR_DEV* p, MPR_ACTION* a) {
  UvwDriver* d = _DECK(p);
  if (!d) return 0;
  DeckAction action = 0;
  f32 value = 0;
  void* argument = nullptr;
  switch (a->cmd) {
    case kMPR_FFD: action = kDECK_FFWD; break;
    case kMPR_REW: action = kDECK_REWIND; break;
    case kMPR_PLAY: action = kDECK_PLAY, value = a->speed; break;
    case kMPR_STOP: action = kDECK_STOP; break;
    case kMPR_STILL_CMD: action = kDECK_STILL; break;
    case kMPR_SHUTTLE: action = kDECK_SHUTTLE, value = a->speed; break;
    case kMPR_STEP: action = kDECK_SEARCH, value = f32(a->count); break;
    case kMPR_GOTO:
      if (!(a->sel.flags & kCLIPSEL_TC)) return 0;
      action = kDECK_CUE, argument = &a->sel.tc;
      break;
    case kMPR_EJECT: action = kDECK_EJECT; break;
    default: return 0;
  }
  const std::uintptr_t token = _MPR_ACTION_TOKEN_NEW(a);
  if (!token) return 0;
  if (UVW_CONTROL(d, action, value, argument, _MPR_DEV_CONTROL_UVW_COMPLETION, token)) return 1;
  _MPR_ACTION_TOKEN_TAKE(token);
  return 0;
}
