// The deck-player core (see mpr_deck.h).
#include "players/mpr_deck.h"

#include <cstring>

#include "framework/str.h"

// Runs a player's main selectors over the entry table passed in, with the lower driver's handle in
// p->driver, where null means not open. Open fills the handle, kill clears it, and kill, idle and
// abort answer 0 without it. Reports come the other way: four raw bytes are copied out and sent on
// as a time code or a status word into the player's status. A transport command is first mapped to
// a deck request, and when the deck finishes, the token it was given leads back to the action to
// end.
u32 _MPR_DEV_DECK_MAIN(MPR_DEV* p, i16 selector, void* argument, const MPR_DECK_DRIVER& k) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      p->driver = k.open(p, setup);
      if (k.clearOutPoint) {
        u32 before = 0;
        SMPTE_TIMEADD(&before, -1);
        p->status.tc3 = SMPTE_REC(before);
      }
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!p->driver) return 0;
      // The kill entry gets the handle by value and can only null its own copy, so p->driver is
      // cleared here once the entry has returned.
      void* d = p->driver;
      k.kill(p, d);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!p->driver) return 0;
      return k.idle ? k.idle(p, p->driver) : 1;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      k.timings(setup);
      k.initPrefs(setup);
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup && k.editPrefs(setup) ? 1 : 0;
    }
    case kMPR_SEL_REOPEN:
      if (k.abortBeforeReopen && p->driver && k.abort) k.abort(p->driver);
      // Kill's answer is ignored: it is 0 when an earlier open failed, and the open must still be
      // tried, from the player's own setup and not from the argument.
      _MPR_DEV_DECK_MAIN(p, kMPR_SEL_KILL, nullptr, k);
      return _MPR_DEV_DECK_MAIN(p, kMPR_SEL_OPEN, &p->setup, k);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      k.describe(p, desc);
      return 1;
    }
    case kMPR_SEL_ABORT:
      if (!p->driver || !k.abort) return 0;
      return k.abort(p->driver);
    default:
      return 0;
  }
}

void _MPR_DECK_DESCRIBE(DEVDESC* desc, u32 caps1, u32 caps2, u32 caps3, u16 maxPlay, u16 maxRecord, const char* label) {
  desc->caps1 = caps1, desc->caps2 = caps2, desc->caps3 = caps3;
  desc->maxPlayClips = maxPlay, desc->maxRecordClips = maxRecord;
  QV_PSTR_FROM_C(desc->label, label);
}

// Nothing is put between text and number, so the text must bring its own space: "Server " with
// port 3 gives "Server 3".
void _MPR_DECK_PORT_LABEL(DEVDESC* desc, const char* text, u32 port) {
  QV_PSTR_FROM_C(desc->label, text);
  Str255 number;
  NUM_TO_STRING(port, number);
  STR_ADD(desc->label, number);
}

void _MPR_DECK_TAPE_TIMINGS(DEVSETUP* s) {
  _MPR_SET_TIMING(s, kMPR_T_PLAY, 0, 0, 0, 16);
  _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 2, 0, 0);
  _MPR_SET_TIMING(s, kMPR_T_REC_START, 0, 0, 0, 6);
  _MPR_SET_TIMING(s, kMPR_T_REC_STOP, 0, 0, 0, 6);
}

void _MPR_DEV_DECK_STATUS(MPR_DEV* p, u32 word, const MPR_DECK_BITS& bits) {
  _MPR_DEV_APPLY_DEV_BITS(p, word, bits.dev, bits.devCount);
  _MPR_DEV_APPLY_STATE_BITS(p, word, bits.state, bits.stateCount);
}

void _MPR_DEV_DECK_REPORT(MPR_DEV* p, MPR_DECK_REPORT kind, const void* data, const MPR_DECK_BITS& bits) {
  if (kind == kMPR_DECK_WORD) {
    u32 word;
    // Copied instead of cast, since data is untyped and may not be aligned for a u32.
    std::memcpy(&word, data, sizeof word);
    _MPR_DEV_DECK_STATUS(p, word, bits);
  } else if (kind != kMPR_DECK_OTHER) {
    SMPTERec t;
    std::memcpy(&t, data, sizeof t);
    _MPR_DEV_DECK_TIME(p, kind == kMPR_DECK_TIME, t);
  }
}

void _MPR_DEV_DECK_TIME(MPR_DEV* p, bool primary, SMPTERec t) {
  _MPR_DEV_SET_TC(p, primary ? &p->status.tc : &p->status.tc2, SMPTE_WORD(t));
}

bool _MPR_DECK_TRANSPORT(MPR_ACTION* a, MPR_DECK_REQUEST* r) {
  switch (a->cmd) {
    case kMPR_FFD: r->action = kDECK_FFWD; return true;
    case kMPR_REW: r->action = kDECK_REWIND; return true;
    case kMPR_PLAY: r->action = kDECK_PLAY, r->value = a->speed; return true;
    case kMPR_STOP: r->action = kDECK_STOP; return true;
    case kMPR_STILL_CMD: r->action = kDECK_STILL; return true;
    case kMPR_SHUTTLE: r->action = kDECK_SHUTTLE, r->value = a->speed; return true;
    case kMPR_STEP: r->action = kDECK_SEARCH, r->value = f32(a->count); return true;
    case kMPR_GOTO:
      if (!(a->sel.flags & kCLIPSEL_TC)) return false;
      // The request points into the action, so the action must outlive the use of the request.
      r->action = kDECK_CUE, r->argument = &a->sel.tc;
      return true;
    case kMPR_EJECT: r->action = kDECK_EJECT; return true;
    default: return false;
  }
}

void _MPR_DEV_DECK_END(i32 result, std::uintptr_t token) {
  // A token that yields no action still ends a command, with clip reference 0. Any result but
  // kDECK_DONE becomes the one error kMPR_ERR_VTR.
  const MPR_ACTIONREF a = _MPR_ACTION_TOKEN_TAKE(token);
  _MPR_DEV_CONTROL_END(a, result == kDECK_DONE ? 0 : kMPR_ERR_VTR, a.action ? a.action->clipRef : 0, nullptr, 0);
}

u32 _MPR_DEV_DECK_COMPLETION(i32 result, DECK_REF token) {
  _MPR_DEV_DECK_END(result, token);
  return 0;
}
