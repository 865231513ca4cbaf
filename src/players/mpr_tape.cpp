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
#include "players/mpr_deck.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"

// Two driver tables, kTAPE and kTAPE_EMU, plug the deck and the emulator into the shared deck
// code, which runs their open, kill, idle and settings. A player command goes from
// _MPR_DEV_CONTROL_TAPE to the deck with a completion and a token, while the deck's reports come
// back through its hook. On the emulator side the hook forwards requests and answers queries at
// once, but a cue is only stored there and sent later from idle. Both hooks receive their MPR_DEV
// as refcon and check that it still exists before they use it.
u32 _MPR_DEV_SRS422A_HOOK(void*, u32 what, u32 which, u32, void* data, void* refcon);
u32 _MPR_DEV_SRS422A_EMU_HOOK(void*, u32 what, u32 which, u32 value, void* data, void* refcon);

namespace {

SRS422A* _DECK(MPR_DEV* p) { return static_cast<SRS422A*>(p->driver); }

// Each pair maps a deck status bit to a player bit. This table feeds the device status and the
// next one the motion state; kBITS hands both to the report code.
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
const MPR_DECK_BITS kBITS = {kDEV_BITS, u32(std::size(kDEV_BITS)), kSTATE_BITS, u32(std::size(kSTATE_BITS))};

// The player starts out offline; a status word from the deck can change that through kDEV_BITS.
void* _TAPE_OPEN(MPR_DEV* p, DEVSETUP* setup) {
  void* d = SRS422A_NEW(reinterpret_cast<const Srs422aPrefs*>(setup->driver), _MPR_DEV_SRS422A_HOOK, p);
  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE, 1);
  return d;
}

// The entries are positional. Abort is sent without completion or token, so its own outcome ends
// no player command.
const MPR_DECK_DRIVER kTAPE = {
    _TAPE_OPEN,
    _MPR_DECK_KILL<SRS422A, SRS422A_KILL>,
    _MPR_DECK_IDLE<SRS422A, SRS422A_IDLE>,
    _MPR_DECK_INIT_PREFS<Srs422aPrefs, SRS422A_INIT_PREFS>,
    _MPR_DECK_EDIT_PREFS<Srs422aPrefs, SRS422A_EDIT_PREFS>,
    [](void* d) -> u32 { return SRS422A_CONTROL(static_cast<SRS422A*>(d), kDECK_ABORT, 0, nullptr, nullptr, 0); },
    _MPR_DECK_TAPE_TIMINGS,
    [](MPR_DEV*, DEVDESC* desc) { _MPR_DECK_DESCRIBE(desc, 0x10, 0x1C7, 0x11, 0, 1, "VTR via RS422 Protocol"); },
    true,
    true,
};

}  // namespace

// ---- the tape player ----

u32 _MPR_DEV_SRS422A_HOOK(void*, u32 what, u32 which, u32, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || what != kDECK_REPORT || !data) return 0;
  if (which == kDECK_WHICH_TIME) {
    SMPTERec t;
    std::memcpy(&t, data, sizeof t);
    // While recording the deck reports the time it reads, behind the time it writes.
    const u32 latency = _MPR_TIMING_FRAMES(p, kMPR_T_RECORD_TC);
    // With a latency of 5 frames, a reported 01:00:00:10 becomes 01:00:00:15. The no-time marker
    // is left out because adding frames would turn it into a time.
    if ((p->status.state & kMPR_STATE_RECORD) && latency && SMPTE_WORD(t) != kSMPTE_NO_TIME) {
      u32 w = SMPTE_WORD(t);
      SMPTE_TIMEADD(&w, i32(latency));
      t = SMPTE_REC(w);
    }
    _MPR_DEV_DECK_TIME(p, true, t);
    return 0;
  }
  // Only the status word needs the bit tables, but every kind takes the same call; a report that
  // is neither time nor status is passed on as "other".
  const MPR_DECK_REPORT kind = which == 2 ? kMPR_DECK_TIME2 : which == kDECK_WHICH_STATUS ? kMPR_DECK_WORD : kMPR_DECK_OTHER;
  _MPR_DEV_DECK_REPORT(p, kind, data, kBITS);
  return 0;
}

u32 _MPR_DEV_MAIN_TAPE(MPR_DEV* p, i16 selector, void* argument) {
  if (selector == kMPR_SEL_DUE) {
    if (!p->driver || !argument) return 0;
    SRS422A_DUE(static_cast<SRS422A*>(p->driver), *static_cast<const std::uint64_t*>(argument));
    return 1;
  }
  return _MPR_DEV_DECK_MAIN(p, selector, argument, kTAPE);
}

u8 _MPR_DEV_CONTROL_TAPE(MPR_DEV* p, MPR_ACTION* a) {
  SRS422A* d = _DECK(p);
  if (!d) return 0;
  MPR_DECK_REQUEST r;
  // Declared outside the switch because r.argument keeps its address until the deck call at the
  // end. Its initial 0 is the preset that Close Record sends.
  u32 preset = 0;
  // Open Record arms the player, which makes Record On and Off an edit on and off. Unarmed, the
  // same commands are a plain record and a stop.
  const bool armed = p->status.state & kMPR_STATE_ARMED;
  switch (a->cmd) {
    case kMPR_STOP:
      // Stop disarms too, so a Record On after it is a plain record until the next Open Record.
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_ARMED, 0);
      r.action = kDECK_STOP;
      break;
    case kMPR_OPEN_RECORD:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_ARMED, 1);
      preset = (a->spec.flags & kCLIPSPEC_DRIVER1) ? 64 : 31;
      r.action = kDECK_EDIT_PRESET, r.argument = &preset;
      break;
    case kMPR_RECORD_ON: r.action = armed ? kDECK_EDIT_ON : kDECK_RECORD; break;
    case kMPR_RECORD_OFF: r.action = armed ? kDECK_EDIT_OFF : kDECK_STOP; break;
    case kMPR_CLOSE_RECORD:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_ARMED, 0);
      r.action = kDECK_EDIT_PRESET, r.argument = &preset;
      break;
    case kMPR_SET_TIMES: r.action = kDECK_PRESET_TC, r.argument = &a->sel.tc; break;
    default:
      // A command the shared transport code doesn't know returns 0: nothing is sent to the deck
      // and nothing is ended here.
      if (!_MPR_DECK_TRANSPORT(a, &r)) return 0;
      break;
  }
  return _MPR_DECK_SEND(a, [&](DECK_REF token) {
    return SRS422A_CONTROL(d, r.action, r.value, r.argument, _MPR_DEV_DECK_COMPLETION, token);
  });
}

// ---- the 9-pin deck emulator ----

namespace {

// Looked up by device id on each use, so no pointer to the player is kept that could outlive it.
// Null when nothing is attached or the id isn't found.
MPR_DEV* _ATTACHED(MPR_DEV* e) { return e->setup.attached ? _MPR_DEV_FIND(nullptr, e->setup.attached, 0) : nullptr; }

// The emulator's cue in flight and its deadline live in the record's spare words.
u32& _CUE_DEADLINE(MPR_DEV* e) { return e->scratch1; }
// Nonzero from just before the Goto is sent until its completion, or a failed send, clears it. A
// deadline of 0 means that no cue is waiting.
u16& _CUE_IN_FLIGHT(MPR_DEV* e) { return e->scratchW; }

// The reverse of the two bit tables. Each bit is tested on its own, so several can be set
// together; offline and search are not passed on.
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
      // An open record clip wins over play clips. With no clip open, the caller's buffer keeps
      // what it held.
      if (s.recordClips) mode = 2;
      else if (s.playClips) mode = 1;
      if (mode) std::memcpy(data, &mode, sizeof mode);
      break;
    }
    default: break;
  }
}

void _EMU_REQUEST(MPR_DEV* e, MPR_DEV* player, u32 action, void* data) {
  static const MPR_EMU_COMMAND kCOMMANDS[] = {
      {kDECK_PLAY, kMPR_PLAY, false},       {kDECK_STOP, kMPR_STOP, false},        {kDECK_STILL, kMPR_STILL_CMD, false},
      {kDECK_SHUTTLE, kMPR_SHUTTLE, true},  {kDECK_FFWD, kMPR_FFD, false},         {kDECK_REWIND, kMPR_REW, false},
      {kDECK_RECORD, kMPR_RECORD_ON, false}, {kDECK_EDIT_ON, kMPR_RECORD_ON, false}, {kDECK_EDIT_OFF, kMPR_RECORD_OFF, false},
  };
  // Cue is not in the table, so it gets past this line and is only remembered. Record and edit on
  // both reach the player as Record On.
  if (_MPR_EMU_FORWARD(player->setup.deviceId, kMPR_FIRST_CLIP, action, data, kCOMMANDS)) return;
  if (action == kDECK_CUE && data) {
    // Each cue replaces the target and restarts the wait: cues at ticks 0, 2 and 3 lead to one
    // Goto, to the third target, once the wait from tick 3 is over.
    std::memcpy(&e->cueTarget, data, sizeof e->cueTarget);
    _CUE_DEADLINE(e) = TIMEOUT_MARK(4, 0);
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
  // While a Goto is in flight the deadline stays set, so a newer target waits here and goes out on
  // a later idle.
  if (!_CUE_DEADLINE(e) || !TIMEOUT_IS_EXPIRED(_CUE_DEADLINE(e)) || _CUE_IN_FLIGHT(e)) return 1;
  MPR_DEV* player = _ATTACHED(e);
  if (!player) return 0;
  // Cleared before the send, so that a cue arriving during MPR_CONTROL sets a fresh deadline that
  // isn't wiped afterwards.
  _CUE_DEADLINE(e) = 0;
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = e->cueTarget;
  // Set before the call: if the completion ran inside MPR_CONTROL, setting it afterwards would
  // leave it on and block later cues.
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
  // A request carries its action in value, while a query names what it wants in which.
  if (what == kDECK_REQUEST) {
    _EMU_REQUEST(e, player, value, data);
  } else if (what == kDECK_QUERY) {
    if (data) _EMU_QUERY(player, which, data);
  } else if (what == kDECK_REPORT && which == kSRS422A_EMU_R_DURATION && data) {
    i32 frames;
    std::memcpy(&frames, data, sizeof frames);
    // The size of a Set Props payload is read from its memory block (see
    // _MPR_DEV_ACTIONCONTEXTSIZE), so the PROP has to come from MEM_NEW_PTR and not from the
    // stack.
    PROP* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    if (!prop) return 0;
    prop->code = FOURCC("maxd");
    prop->value = f32(frames);
    MPR_CONTROL(player->setup.deviceId, kMPR_SET_PROPS, kMPR_FIRST_CLIP, prop, nullptr, nullptr, 0);
    MEM_DISPOSE_PTR(&prop);
  }
  return 0;
}

namespace {

const MPR_DECK_DRIVER kTAPE_EMU = {
    [](MPR_DEV* e, DEVSETUP* setup) -> void* {
      return SRS422A_EMU_NEW(reinterpret_cast<const Srs422aEmuPrefs*>(setup->driver), _MPR_DEV_SRS422A_EMU_HOOK, e);
    },
    _MPR_DECK_KILL<SRS422A_EMU, SRS422A_EMU_KILL>,
    [](MPR_DEV* e, void* d) -> u32 {
      SRS422A_EMU_IDLE(static_cast<SRS422A_EMU*>(d));
      // Idling can run the hook and, through it, player commands, so the emulator is looked up
      // again before its cue is touched.
      return _MPR_DEV_EXISTS(e) ? _EMU_DELAYED_CUE(e) : 0;
    },
    _MPR_DECK_INIT_PREFS<Srs422aEmuPrefs, SRS422A_EMU_INIT_PREFS>,
    _MPR_DECK_EDIT_PREFS<Srs422aEmuPrefs, SRS422A_EMU_EDIT_PREFS>,
    nullptr,
    _MPR_DECK_TAPE_TIMINGS,
    [](MPR_DEV*, DEVDESC* desc) { _MPR_DECK_DESCRIBE(desc, 0x10, 0x1C7, 0x1, 0, 0, "Sony RS422 Protocol Emulator"); },
    true,
    false,
};

}  // namespace

u32 _MPR_DEV_EMU_MAIN_TAPE(MPR_DEV* e, i16 selector, void* argument) {
  // The emulator has no reopen and no abort of its own.
  if (selector == kMPR_SEL_REOPEN || selector == kMPR_SEL_ABORT) return 0;
  return _MPR_DEV_DECK_MAIN(e, selector, argument, kTAPE_EMU);
}
