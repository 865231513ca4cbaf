// The VDCP disk-server player (Omneon, generic VDCP and MediaStream servers) and the VDCP emulator.
// The player puts one play port of a server, driven by the VDCP client, behind the player command
// set: clips are loaded by name and kept by the core as open clips holding the client's handle,
// transport and record commands become port actions, and the server's ID list becomes a clip
// list. The emulator answers an outside automation as a VDCP server and makes the player it is
// attached to follow; the clip lists that player is given feed the emulator's ID list.
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "players/mpr_deck.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"

namespace {

VdcpDriver* _DRV(MPR_DEV* p) { return static_cast<VdcpDriver*>(p->driver); }

const MPR_BITMAP kDEV_BITS[] = {
    {kVDCP_ST_OFFLINE, kMPR_DEVST_OFFLINE}, {0x8, kMPR_DEVST_LOCAL},     {0x4, kMPR_DEVST_NO_MEDIA},
    {kVDCP_ST_PS2_10, 0x20},                {kVDCP_ST_PS2_20, 0x40},
};
const MPR_BITMAP kSTATE_BITS[] = {
    {kVDCP_ST_STILL, kMPR_STATE_STILL}, {kVDCP_ST_PS1_20, kMPR_STATE_SHUTTLE}, {0x100, kMPR_STATE_REW},
    {0x80, kMPR_STATE_FFD},             {0x200, kMPR_STATE_SEARCH},           {0x400, kMPR_STATE_CUE},
    {kVDCP_ST_RECORDING, kMPR_STATE_RECORD},
};
const MPR_DECK_BITS kBITS = {kDEV_BITS, u32(std::size(kDEV_BITS)), kSTATE_BITS, u32(std::size(kSTATE_BITS))};

// Omneon servers take IDs without the movie extension the files carry.
void _CUT_MOV(StringPtr name) {
  // A name of four characters or fewer is left alone, so that ".mov" by itself does not become an
  // empty ID. Cutting only lowers the length byte: "clip.mov" has length 8 and becomes "clip" with
  // length 4, while the old characters stay behind it.
  if (name[0] <= 4) return;
  static const u8 kMOV[] = "\x04.mov";
  if (STR_COMPARE_END(kMOV, name) == 0) name[0] = u8(name[0] - 4);
}

void _SPEC_FROM_CLIP(const VdcpClip& c, CLIPSPEC* s) {
  // The clearing also sets the start point to zero, so with both selection flags on the clip reads
  // as running from zero to its duration.
  std::memset(s, 0, sizeof *s);
  s->flags = kCLIPSPEC_NAME_DEVICE;
  STR_COPY_MAX(s->name, c.id, 63);
  s->sel.flags = kCLIPSEL_START | kCLIPSEL_END;
  s->sel.end = c.duration;
}

// Ends the command a token names after a number of frames (a server that needs the time).
void _DELAY_FIRED(u32, void* refcon) {
  // The token, not an action pointer, crosses the delay, so the action is looked up only when the
  // delay fires. If it is gone by then, the clip reference falls back to 0.
  const MPR_ACTIONREF a = _MPR_ACTION_TOKEN_TAKE(reinterpret_cast<std::uintptr_t>(refcon));
  _MPR_DEV_CONTROL_END(a, 0, a.action ? a.action->clipRef : 0, nullptr, 0);
}

void _END_AFTER(DECK_REF token, u32 frames) {
  QVD d;
  QVD_MAKE_FROM_FRAMES(&d, frames);
  // When no delay can be set up the command is ended at once; otherwise nothing would ever end it.
  if (QV_ASYNC_NEW_DELAY(nullptr, 0, &d, _DELAY_FIRED, reinterpret_cast<void*>(token))) return;
  _DELAY_FIRED(0, reinterpret_cast<void*>(token));
}

bool _OPEN_CLIP_LISTED(MPR_DEV* p, MPR_OPENCLIP* c) {
  // Compares addresses only and never reads through c, so it can be asked about a clip that may
  // already have been freed.
  for (MPR_OPENCLIP* o = p->openClips; o; o = o->next)
    if (o == c) return true;
  return false;
}

void _VDCP_DEFAULTS(DEVSETUP* s) {
  // The kMPR_T_SEARCH entry matters beyond planning: the completion below waits that many frames
  // after a jog before it ends the command.
  static const MPR_DECK_TIMING kTIMINGS[] = {
      {kMPR_T_OPEN_PLAY, {0, 0, 4, 0}}, {kMPR_T_OPEN_RECORD, {0, 0, 4, 0}}, {kMPR_T_TIMED_PLAY, {0, 0, 4, 0}},
      {kMPR_T_PLAY, {0, 0, 0, 16}},     {kMPR_T_SEARCH, {0, 0, 0, 20}},     {kMPR_T_REC_START, {0, 0, 1, 0}},
      {kMPR_T_REC_STOP, {0, 0, 0, 1}},
  };
  _MPR_DECK_SET_TIMINGS(s, kTIMINGS);
}

}  // namespace

// ---- the disk-server player ----

u32 _MPR_DEV_VDCP_CLIP2MPR(const VdcpClip* c, CLIPSPEC* s) {
  _SPEC_FROM_CLIP(*c, s);
  return 1;
}

u32 _MPR_DEV_VDCP_DISK_COMPL(VdcpDriver*, u32 action, i32 result, void* data, u32 handle, DECK_REF token) {
  // The token is only peeked at here because some actions end later. Each path from here on must
  // have it taken exactly once, either directly or by the delay; a path that forgets leaves the
  // command open.
  MPR_ACTION* a = _MPR_ACTION_TOKEN_PEEK(token);
  if (!a || !_MPR_DEV_EXISTS(a->player)) {
    // Nobody is left to be told, but the token is still taken so that it does not stay registered.
    _MPR_ACTION_TOKEN_TAKE(token);
    return 0;
  }
  MPR_DEV* p = a->player;
  // Copied out now, so that the calls below need not read the action once its token has been
  // taken.
  const u32 ref = a->clipRef;
  // Whatever the client's error was, the player reports the single code kMPR_ERR_VTR.
  if (result != kDECK_DONE) {
    _MPR_DEV_CONTROL_END(_MPR_ACTION_TOKEN_TAKE(token), kMPR_ERR_VTR, ref, nullptr, 0);
    return 0;
  }
  switch (action) {
    case kVDCP_JOG:
      _END_AFTER(token, _MPR_TIMING_FRAMES(p, kMPR_T_SEARCH));
      return 0;
    case kVDCP_DELETE:
      // For these two types the deletion is held open for another 125 frames; the other types end
      // it at once through the common end below.
      if (p->setup.type == kMPR_VDCP2 || p->setup.type == kMPR_VDCP3) {
        _END_AFTER(token, 125);
        return 0;
      }
      break;
    case kVDCP_LOAD: {
      MPR_OPENCLIP* c = a->openClip;
      const MPR_ACTIONREF r = _MPR_ACTION_TOKEN_TAKE(token);
      if (!handle || !c) {
        _MPR_DEV_CONTROL_END(r, 0, ref, nullptr, 0);
        return 0;
      }
      // Must be stored before the command ends: later commands for this clip read the handle from
      // driverClip, and the completion may issue one straight away.
      c->driverClip = handle;
      _MPR_DEV_CONTROL_END(r, 0, ref, nullptr, 0);
      // Ending the command may run code that closes the clip or the player. Both are therefore
      // checked again before the clip is written to, and the duration is updated only if they are
      // still there.
      if (data && _MPR_DEV_EXISTS(p) && _OPEN_CLIP_LISTED(p, c)) {
        c->clipOut = static_cast<const VdcpClip*>(data)->duration;
        _MPR_DEV_MODIFIED_CLIP_STATUS(p, c);
      }
      return 0;
    }
    case kVDCP_RECORD_PREPARE: {
      if (handle && a->openClip) a->openClip->driverClip = handle;
      // This spec lives on the stack and is filled only when the client sent a clip. A receiver
      // has to copy it before the call returns, unlike the block of a record close, which it gets
      // to keep.
      CLIPSPEC spec;
      if (data) _SPEC_FROM_CLIP(*static_cast<const VdcpClip*>(data), &spec);
      _MPR_DEV_CONTROL_END(_MPR_ACTION_TOKEN_TAKE(token), 0, ref, data ? &spec : nullptr, data ? sizeof spec : 0);
      return 0;
    }
    case kVDCP_RECORD_CLOSE: {
      // The recorded clip is handed over: the command's completion frees it.
      CLIPSPEC* spec = data ? static_cast<CLIPSPEC*>(MEM_NEW_PTR(sizeof(CLIPSPEC), kMEM_CLEAR)) : nullptr;
      // With no clip or no memory the command still ends without error, but with a null block and
      // size 0.
      if (spec) _SPEC_FROM_CLIP(*static_cast<const VdcpClip*>(data), spec);
      _MPR_DEV_CONTROL_END(_MPR_ACTION_TOKEN_TAKE(token), 0, ref, spec, spec ? sizeof *spec : 0);
      return 0;
    }
    case kVDCP_LIST: {
      // Here the handle is the number of IDs.
      const VdcpClip* ids = static_cast<const VdcpClip*>(data);
      // Without data the count is taken as zero, whatever the handle says.
      const u32 n = ids ? handle : 0;
      CLIPSPEC* list = nullptr;
      // A VDCP server's lone empty ID means no list; an AMP server's is an entry like any other.
      if (n && !(n == 1 && ids[0].id[0] == 0 && p->setup.type != kMPR_VDCP_AMP)) {
        // One zeroed block holds all n specs, and its size tells the receiver how many there are.
        // If the allocation fails, the loop's test on list skips the filling and the command ends
        // with a null list of size 0.
        list = static_cast<CLIPSPEC*>(MEM_NEW_PTR(n * u32(sizeof(CLIPSPEC)), kMEM_CLEAR));
        for (u32 i = 0; list && i < n; ++i) _SPEC_FROM_CLIP(ids[i], &list[i]);
      }
      _MPR_DEV_CONTROL_END(_MPR_ACTION_TOKEN_TAKE(token), 0, ref, list, list ? n * u32(sizeof(CLIPSPEC)) : 0);
      return 0;
    }
    default:
      break;
  }
  // Actions without a result of their own, and deletions that need no wait, end here.
  _MPR_DEV_CONTROL_END(_MPR_ACTION_TOKEN_TAKE(token), 0, ref, nullptr, 0);
  return 0;
}

u32 _MPR_DEV_VDCP_HOOK(void*, u32 what, u32 which, u32, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || what != kDECK_REPORT || !data) return 0;
  u32 word;
  std::memcpy(&word, data, sizeof word);
  // Both items carry a time code; the flag passed on tells the kVDCP_ITEM_TIME one from the other.
  if (which == kVDCP_ITEM_TIME || which == 2) {
    _MPR_DEV_DECK_TIME(p, which == kVDCP_ITEM_TIME, SMPTE_REC(word));
  } else if (which == kVDCP_ITEM_STATUS) {
    _MPR_DEV_DECK_STATUS(p, word, kBITS);
    // Play is not in the state table because it cannot be mapped bit for bit: the playing bit
    // counts only while neither kVDCP_ST_PS1_20 nor the still bit is set. A word with playing and
    // still both on therefore gives still and clears play.
    const bool play = (word & kVDCP_ST_PLAYING) && !(word & (kVDCP_ST_PS1_20 | kVDCP_ST_STILL));
    _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, play ? 1 : 0);
  }
  return 0;
}

u32 _MPR_DEV_MAIN_VDCP(MPR_DEV* p, i16 selector, void* argument) {
  static const MPR_DECK_DRIVER kVDCP = {
      [](MPR_DEV* p, DEVSETUP* setup) -> void* {
        auto* prefs = reinterpret_cast<VdcpPrefs*>(setup->driver);
        // Both hints are written into the setup's own preferences on every open, so they follow
        // the device type and any value stored there before has no effect.
        prefs->ownerHintOmneon = setup->type == kMPR_VDCP ? 1 : 0;
        prefs->ownerHintMediaStream = setup->type == kMPR_VDCP3 ? 1 : 0;
        return VDCP_NEW(prefs, _MPR_DEV_VDCP_HOOK, p);
      },
      _MPR_DECK_KILL<VdcpDriver, VDCP_KILL>,
      _MPR_DECK_IDLE<VdcpDriver, VDCP_IDLE>,
      _MPR_DECK_INIT_PREFS<VdcpPrefs, VDCP_INIT_PREFS>,
      _MPR_DECK_EDIT_PREFS<VdcpPrefs, VDCP_EDIT_PREFS>,
      [](void* d) -> u32 { return VDCP_ABORT_ALL(static_cast<VdcpDriver*>(d)); },
      _VDCP_DEFAULTS,
      [](MPR_DEV* p, DEVDESC* desc) {
        const auto* prefs = reinterpret_cast<const VdcpPrefs*>(p->setup.driver);
        desc->caps1 = 0x927;
        desc->caps2 = desc->caps3 = 0;
        // The clip limits start at zero and are raised only for a configured port: a play port
        // allows 20 play clips, a record port one record clip. A player with neither offers no
        // clips at all.
        desc->maxPlayClips = desc->maxRecordClips = 0;
        if (prefs->playPort) desc->caps2 = 0x1DE7, desc->maxPlayClips = 20;
        if (prefs->recordPort) desc->caps3 = 0x25, desc->maxRecordClips = 1;
        const char* label = p->setup.type == kMPR_VDCP    ? "Omneon via VDCP @ port "
                            : p->setup.type == kMPR_VDCP3 ? "MediaStream @ port "
                                                          : "Video Disk Control Protocol @ port ";
        _MPR_DECK_PORT_LABEL(desc, label, prefs->playPort);
      },
      true,
      false,
  };
  // Caught before the shared deck code, which is given the other selectors. The argument points to
  // a 64-bit value that is read here and passed to the client by value.
  if (selector == kMPR_SEL_DUE) {
    if (!p->driver || !argument) return 0;
    VDCP_DUE(static_cast<VdcpDriver*>(p->driver), *static_cast<const std::uint64_t*>(argument));
    return 1;
  }
  return _MPR_DEV_DECK_MAIN(p, selector, argument, kVDCP);
}

u8 _MPR_DEV_CONTROL_VDCP(MPR_DEV* p, MPR_ACTION* a) {
  // The translation takes its two control functions as parameters, so it can also drive another
  // client with the same signatures; this entry binds the VDCP client's own.
  return _MPR_DEV_CONTROL_VDCP_WITH(p, a, VDCP_PORT_CONTROL, VDCP_DISK_CONTROL);
}

u8 _MPR_DEV_CONTROL_VDCP_WITH(MPR_DEV* p, MPR_ACTION* a, MPR_VDCP_PORT_CONTROL portControl,
                              MPR_VDCP_DISK_CONTROL diskControl) {
  // The switch only picks an action and its arguments; one call at the end sends it. An action
  // still 0 after the switch means the command cannot be done. The result is 0 only without a
  // driver or a token; in the other cases the command has been sent or already ended, with 1
  // returned.
  VdcpDriver* d = _DRV(p);
  if (!d) return 0;
  MPR_OPENCLIP* open = a->openClip;
  const u32 handle = open ? open->driverClip : 0;
  u32 action = 0, tc = 0;
  f32 speed = 0;
  void* argument = nullptr;
  bool withHandle = true, disk = false;
  // Together with tc and name this is storage that argument may point to, so it is declared
  // outside the switch to live until the control call has returned.
  VdcpClip clip{};
  Str63 name{};
  const bool named = a->spec.flags & (kCLIPSPEC_NAME_FILE | kCLIPSPEC_NAME_DEVICE);
  auto showOut = [&] {
    // Puts the open clip's out point in the player's third time code and marks the status as
    // changed; with no open clip the old value stays.
    if (open) p->status.tc3 = open->clipOut, p->statusChanged = 1;
  };
  // Load, record and delete all build their ID here, so that a clip is addressed by the same ID
  // throughout. For type kMPR_VDCP "news.mov" is sent as "news"; the other types get the name as
  // it is.
  auto clipName = [&](StringPtr into) {
    STR_COPY_MAX(into, a->spec.name, 63);
    if (p->setup.type == kMPR_VDCP) _CUT_MOV(into);
  };
  switch (a->cmd) {
    case kMPR_OPEN_PLAY:
      if (!named) break;
      clipName(clip.id);
      // The start point counts only when the spec says both that it has a position and that the
      // start is set; otherwise the in point stays zero.
      if ((a->spec.flags & kCLIPSPEC_POSITION) && (a->spec.sel.flags & kCLIPSEL_START)) clip.inPoint = a->spec.sel.start;
      // No handle goes along because the load is what produces one; the completion stores it in
      // the open clip.
      action = kVDCP_LOAD, argument = &clip, withHandle = false;
      break;
    case kMPR_CLOSE_PLAY: action = kVDCP_CLOSE; break;
    case kMPR_FFD: action = kVDCP_FFWD; break;
    case kMPR_REW: action = kVDCP_REWIND; break;
    case kMPR_PLAY: showOut(), action = kVDCP_PLAY, speed = a->speed; break;
    case kMPR_STOP: action = kVDCP_STOP; break;
    case kMPR_STILL_CMD: showOut(), action = kVDCP_STILL; break;
    case kMPR_SHUTTLE: action = kVDCP_SHUTTLE, speed = a->speed; break;
    // The step count travels in the speed argument: a count of 3 is sent as 3.0.
    case kMPR_STEP: action = kVDCP_STEP, speed = f32(a->count); break;
    case kMPR_GOTO:
      // Without a time code there is nowhere to go, so the action stays 0 and the command ends
      // with an error below.
      if (!(a->sel.flags & kCLIPSEL_TC)) break;
      tc = SMPTE_WORD(a->sel.tc);
      action = kVDCP_JOG, argument = &tc;
      break;
    // Selecting a clip is done by sending still with its handle.
    case kMPR_SELECT: showOut(), action = kVDCP_STILL; break;
    case kMPR_TIMED_PLAY_CMD:
    case kMPR_TIMED_STILL_CMD:
      if (!open) break;
      action = a->cmd == kMPR_TIMED_PLAY_CMD ? kVDCP_PLAY_AT : kVDCP_STILL_AT;
      // Without the clock flag the argument stays null and the action goes out without a time.
      if (a->timed.flags & kTIMED_CLOCK) argument = &a->timed.clock;
      break;
    case kMPR_OPEN_RECORD:
      if (!named) break;
      clipName(clip.id);
      // The length to record is taken from the end field alone; the start is not subtracted.
      clip.duration = a->spec.sel.end;
      action = kVDCP_RECORD_PREPARE, argument = &clip, withHandle = false;
      break;
    case kMPR_RECORD_ON: action = kVDCP_RECORD_START; break;
    case kMPR_RECORD_OFF: action = kVDCP_RECORD_END; break;
    case kMPR_CLOSE_RECORD: action = kVDCP_RECORD_CLOSE; break;
    case kMPR_CLIPLIST: action = kVDCP_LIST, disk = true; break;
    case kMPR_DELETE_CLIP:
      if (!named) break;
      clipName(name);
      action = kVDCP_DELETE, argument = name, withHandle = false;
      break;
    case kMPR_SET_TIMES:
      // Ended on the spot with success; nothing is sent to the server and no token is needed.
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
      return 1;
    case kMPR_CMD29: action = kVDCP_HOLD_POLLING, withHandle = false; break;
    default: break;
  }
  if (!action) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  const std::uintptr_t token = _MPR_ACTION_TOKEN_NEW(a);
  if (!token) return 0;
  // List is the one command that goes through the disk function, which takes no clip handle. The
  // port function gets handle 0 for load, record prepare, delete and hold polling.
  const u8 taken = disk ? diskControl(d, action, nullptr, _MPR_DEV_VDCP_DISK_COMPL, token)
                        : portControl(d, action, speed, argument, withHandle ? handle : 0,
                                      _MPR_DEV_VDCP_DISK_COMPL, token);
  if (!taken) {
    // A refused action gets no completion, so the token is taken back here and the command is
    // ended directly. The result is still 1, as the command has been dealt with.
    _MPR_ACTION_TOKEN_TAKE(token);
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
  }
  return 1;
}

// ---- the VDCP emulator ----

namespace {

VdcpEmu* _EMU(MPR_DEV* e) { return static_cast<VdcpEmu*>(e->driver); }

// The emulator keeps only the player's device ID and looks the player up on each use, so a null
// result has to be expected every time.
MPR_DEV* _ATTACHED(MPR_DEV* e) { return e->setup.attached ? _MPR_DEV_FIND(nullptr, e->setup.attached, 0) : nullptr; }

MPR_DEV* _EMU_BY_ID(u32 id) { return _MPR_DEV_FIND_EMU(nullptr, id, 0); }

// The way back from player state to the server's status word. Bits add up: a player that is both
// playing and recording gives 0x0001 | 0x2000 = 0x2001.
u32 _VDCP_WORD(const DEVSTATUS& s) {
  const u32 st = s.state;
  u32 w = 0;
  if (st & kMPR_STATE_PLAY) w |= 0x0001;
  if (st & kMPR_STATE_IDLE) w |= 0x0002;
  if (st & kMPR_STATE_SHUTTLE) w |= 0x0020;
  if (st & kMPR_STATE_STILL) w |= 0x0040;
  if (st & kMPR_STATE_FFD) w |= 0x0080;
  if (st & kMPR_STATE_REW) w |= 0x0100;
  if (st & kMPR_STATE_CUE) w |= 0x0400;
  if (st & kMPR_STATE_RECORD) w |= 0x2000;
  if (st & kMPR_STATE_DRIVER) w |= 0x4000;
  return w;
}

// A load or recording the automation asked for, as the player's clip.
void _SPEC_FROM_REQUEST(const VdcpClip& c, CLIPSPEC* s) {
  std::memset(s, 0, sizeof *s);
  if (c.file.name[0]) {
    // Copied because the conversion takes a pointer that is not const.
    QVFSSPEC file = c.file;
    MPR_FSPEC_TO_CLIPSPEC(&file, s);
  }
  // Comes after the file conversion and adds to its flags, so the file's details are kept while
  // the name becomes the requested ID.
  s->flags |= kCLIPSPEC_NAME_DEVICE;
  STR_COPY_MAX(s->name, c.id, 63);
  const u32 in = SMPTE_WORD(c.inPoint), duration = SMPTE_WORD(c.duration);
  if (in) {
    s->flags |= kCLIPSPEC_POSITION;
    s->sel.flags |= kCLIPSEL_START;
    s->sel.start = c.inPoint;
  }
  if (duration) {
    // The end is the in point plus the duration counted in frames: an in point of 00:00:10:00 and
    // a duration of 00:00:05:00 give 00:00:15:00. With a zero duration the end flag stays off and
    // the clip is left open-ended.
    u32 end = in;
    SMPTE_TIMEADD(&end, i32(SMPTE_TIME2FRAMES(duration)));
    s->flags |= kCLIPSPEC_POSITION;
    s->sel.flags |= kCLIPSEL_END;
    s->sel.end = SMPTE_REC(end);
  }
}

void _EMU_QUERY(MPR_DEV* player, u32 which, void* data) {
  const DEVSTATUS& s = player->status;
  u32 w = 0;
  switch (which) {
    case 1: w = SMPTE_WORD(s.tc); break;
    case 2: w = SMPTE_WORD(s.tc2); break;
    case 3: w = _VDCP_WORD(s); break;
    case 6:
      w = SMPTE_WORD(s.tc);
      // The position relative to the clip's in point: a time code of 00:01:10:00 with an in point
      // of 00:01:00:00 answers 00:00:10:00.
      SMPTE_TIMEADD(&w, -i32(SMPTE_TIME2FRAMES(SMPTE_WORD(s.in))));
      break;
    // For an unknown item the caller's buffer is left untouched.
    default: return;
  }
  std::memcpy(data, &w, sizeof w);
}

void _LOG_CLIP(const char* what, ConstStringPtr name) {
  Str255 where;
  QV_PSTR_FROM_C(where, what);
  QV_CORE_ERROR(where, 0, name);
}

struct Announced {
  SMPTERec duration{};
  SMPTERec in{};
};

Announced _TIMES(const CLIPSPEC& c) {
  Announced a;
  const u32 s = SMPTE_TIME2FRAMES(SMPTE_WORD(c.sel.start)), e = SMPTE_TIME2FRAMES(SMPTE_WORD(c.sel.end));
  // Subtracting frame counts avoids borrowing between time code fields. If the end is not after
  // the start, the duration stays zero, which also keeps the unsigned difference from wrapping.
  if (e > s) a.duration = SMPTE_REC(SMPTE_FRAMES2TIME(e - s));
  a.in = c.sel.start;
  return a;
}

bool _NAMED_IN(const CLIPSPEC* list, u32 n, ConstStringPtr name) {
  for (u32 i = 0; i < n; ++i)
    if (STR_COMPARE(list[i].name, name) == 0) return true;
  return false;
}

// The number of specs is derived from the block's allocated size, so these lists must come from
// the memory manager and hold nothing else; null counts as empty.
u32 _SPECS(const void* block) { return block ? MEM_GET_SIZE_PTR(block) / u32(sizeof(CLIPSPEC)) : 0; }

bool _ADD_WITH_FILE(VdcpEmu* d, const CLIPSPEC& c) {
  QVFSSPEC file{};
  // A clip without a URL, or with one that gives no file, is not announced.
  if (!c.url[0] || !QV_FS_OBJ_OBJURL_TO_FSPEC(c.url, &file, 0, 1)) return false;
  const Announced t = _TIMES(c);
  VDCP_EMU_ADD_FILE(d, &file, 1, c.name, t.duration, t.in);
  return true;
}

// The attached player's whole clip list: the new names are added, those gone are deleted.
void _EMU_CLIPLIST(MPR_DEV* e, const CLIPSPEC* list, u32 n) {
  VdcpEmu* d = _EMU(e);
  const CLIPSPEC* old = static_cast<const CLIPSPEC*>(e->emuClipList);
  const u32 nOld = _SPECS(old);
  // Compared by name with the list kept from the last call. If that held A and B and the new one
  // holds B and C, B is announced again with its current times but no file, C is added with its
  // file, and A is deleted in the second loop.
  for (u32 i = 0; i < n; ++i) {
    const CLIPSPEC& c = list[i];
    _LOG_CLIP("[VDCP EMU] File Test Add", c.name);
    if (!c.name[0]) continue;
    if (_NAMED_IN(old, nOld, c.name)) {
      const Announced t = _TIMES(c);
      VDCP_EMU_ADD_FILE(d, nullptr, 0, c.name, t.duration, t.in);
    } else {
      _ADD_WITH_FILE(d, c);
    }
  }
  for (u32 i = 0; old && i < nOld; ++i) {
    _LOG_CLIP("[VDCP EMU] File Test Del", old[i].name);
    if (old[i].name[0] && !_NAMED_IN(list, n, old[i].name)) VDCP_EMU_DEL_FILE(d, nullptr, 1, old[i].name);
  }
  // Only now may the kept list go, since both loops read it through old.
  MEM_DISPOSE_PTR(&e->emuClipList);
  // The emulator keeps a copy of its own to compare with next time. An empty list is not kept, so
  // after one every name counts as new.
  if (list && n) e->emuClipList = MEM_COPY_PTR(list, kMEM_PTR);
}

}  // namespace

u32 _MPR_DEV_VDCP_EMU_COMPLETION_HOOK(u32, i32 error, u16 cmd, u32 clipRef, void* data, u32 size, u32 refcon) {
  // The refcon is the emulator's device ID rather than a pointer, so an emulator closed while the
  // command ran is simply not found, and d and player are null.
  MPR_DEV* e = _EMU_BY_ID(refcon);
  MPR_DEV* player = e ? _ATTACHED(e) : nullptr;
  VdcpEmu* d = e ? _EMU(e) : nullptr;
  // The data is treated as a clip only if the command succeeded and the size matches exactly.
  const bool spec = !error && data && size == sizeof(CLIPSPEC);
  switch (cmd) {
    case kMPR_OPEN_PLAY:
      if (d) VDCP_EMU_ACTION_COMPLETED(d, kVDCP_LOAD, error, clipRef);
      break;
    case kMPR_STEP:
      if (d) VDCP_EMU_ACTION_COMPLETED(d, kVDCP_STEP, error, clipRef);
      break;
    case kMPR_OPEN_RECORD:
      if (d) VDCP_EMU_ACTION_COMPLETED(d, kVDCP_RECORD_PREPARE, error, clipRef);
      // The head of the player's open list is taken to be the clip being recorded; the spec is
      // copied because the sender keeps it on its stack.
      if (spec && player && player->openClips) std::memcpy(&player->openClips->spec, data, sizeof(CLIPSPEC));
      break;
    case kMPR_RECORD_ON:
      if (player && player->openClips) {
        // Marked as growing while the recording runs, and announced so that list users see the
        // clip early. The close clears the mark and announces it again.
        player->openClips->spec.flags |= kCLIPSPEC_GROWING;
        MPR_CLIPLIST_CHANGED(player->setup.deviceId, &player->openClips->spec, nullptr, 1, 0);
      }
      break;
    case kMPR_CLOSE_RECORD:
      // Even when this fails, for example because the player is gone, the block is still freed
      // after the switch.
      if (spec && player) {
        auto* c = static_cast<CLIPSPEC*>(data);
        c->flags &= ~kCLIPSPEC_GROWING;
        MPR_CLIPLIST_CHANGED(player->setup.deviceId, c, nullptr, 1, 0);
      }
      break;
    default:
      break;
  }
  // The recorded clip of a record close is handed over to this completion.
  if (cmd == kMPR_CLOSE_RECORD && data) MEM_DISPOSE_PTR(&data);
  return 0;
}

u32 _MPR_DEV_VDCP_EMU_HOOK(VdcpEmu*, u32 kind, u32 sub, u32 code, void* data, void* refcon, u32 handle) {
  MPR_DEV* e = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(e)) return 0;
  MPR_DEV* player = _ATTACHED(e);
  if (!player) return 0;
  // Commands are addressed to the player by its ID; the emulator's own ID goes along as the refcon
  // from which the completion finds its way back.
  const u32 id = player->setup.deviceId, me = e->setup.deviceId;
  if (kind == kVDCP_EMU_QUERY) {
    if (data) _EMU_QUERY(player, sub, data);
    return 0;
  }
  if (kind != kVDCP_EMU_REQUEST) return 0;
  static const MPR_EMU_COMMAND kCOMMANDS[] = {
      {kVDCP_PLAY, kMPR_PLAY, false}, {kVDCP_STILL, kMPR_STILL_CMD, false}, {kVDCP_SHUTTLE, kMPR_SHUTTLE, true},
      {kVDCP_FFWD, kMPR_FFD, false},  {kVDCP_REWIND, kMPR_REW, false},      {kVDCP_CLOSE, kMPR_CLOSE_PLAY, false},
      {kVDCP_RECORD_END, kMPR_RECORD_OFF, false},
  };
  // Commands that fit the table are done here. The rest need a clip built from the request, a
  // completion that reports back, or an answer from the player's state.
  if (_MPR_EMU_FORWARD(id, handle, code, data, kCOMMANDS)) return 0;
  // Left unset here because _SPEC_FROM_REQUEST clears it first.
  CLIPSPEC spec;
  switch (code) {
    case kVDCP_STEP:
      if (data) MPR_CONTROL(id, kMPR_STEP, handle, data, nullptr, _MPR_DEV_VDCP_EMU_COMPLETION_HOOK, me);
      break;
    case kVDCP_LOAD:
      if (!data) break;
      _SPEC_FROM_REQUEST(*static_cast<const VdcpClip*>(data), &spec);
      MPR_CONTROL(id, kMPR_OPEN_PLAY, handle, &spec, nullptr, _MPR_DEV_VDCP_EMU_COMPLETION_HOOK, me);
      break;
    case kVDCP_RECORD_PREPARE:
      if (!data) break;
      _SPEC_FROM_REQUEST(*static_cast<const VdcpClip*>(data), &spec);
      MPR_CONTROL(id, kMPR_OPEN_RECORD, handle, &spec, nullptr, _MPR_DEV_VDCP_EMU_COMPLETION_HOOK, me);
      break;
    case kVDCP_RECORD_START:
      MPR_CONTROL(id, kMPR_RECORD_ON, handle, nullptr, nullptr, _MPR_DEV_VDCP_EMU_COMPLETION_HOOK, me);
      break;
    case kVDCP_RECORD_CLOSE:
      MPR_CONTROL(id, kMPR_CLOSE_RECORD, handle, nullptr, nullptr, _MPR_DEV_VDCP_EMU_COMPLETION_HOOK, me);
      break;
    case kVDCP_EMU_WANT_CONTROL:
      // Control is granted only while the player has no open clips, so the automation does not cut
      // into work in progress.
      if (data) *static_cast<u8*>(data) = player->openClips ? 0 : 1;
      break;
    case kVDCP_EMU_CONTROL_TAKEN: _MPR_DEV_MODIFY_DEV_STATUS(player, kMPR_DEVST_EMU, 1); break;
    case kVDCP_EMU_CONTROL_LOST: _MPR_DEV_MODIFY_DEV_STATUS(player, kMPR_DEVST_EMU, 0); break;
    default: break;
  }
  return 0;
}

u32 _MPR_DEV_EMU_MAIN_VDCP(MPR_DEV* e, i16 selector, void* argument) {
  static const MPR_DECK_DRIVER kVDCP_EMU = {
      [](MPR_DEV* e, DEVSETUP* setup) -> void* {
        return VDCP_EMU_NEW(reinterpret_cast<const VdcpPrefs*>(setup->driver), _MPR_DEV_VDCP_EMU_HOOK, e);
      },
      _MPR_DECK_KILL<VdcpEmu, VDCP_EMU_KILL>,
      _MPR_DECK_IDLE<VdcpEmu, VDCP_EMU_IDLE>,
      _MPR_DECK_INIT_PREFS<VdcpPrefs, VDCP_INIT_PREFS>,
      _MPR_DECK_EDIT_PREFS<VdcpPrefs, VDCP_EMU_EDIT_PREFS>,
      nullptr,
      _MPR_DECK_TAPE_TIMINGS,
      [](MPR_DEV*, DEVDESC* desc) { _MPR_DECK_DESCRIBE(desc, 0x10, 0x1C7, 0x1, 0, 0, "VDCP Emulator"); },
      true,
      false,
  };
  switch (selector) {
    case kMPR_SEL_EMU_CLIPLIST:
    case kMPR_SEL_EMU_ADDED:
    case kMPR_SEL_EMU_REMOVED: {
      MPR_DEV* player = _ATTACHED(e);
      // Without a driver or an attached player there is no ID list to feed, and the lists below
      // belong to the player.
      if (!e->driver || !player) return 0;
      if (selector == kMPR_SEL_EMU_CLIPLIST) {
        // The same field serves two devices: on the player it holds the new list, on the emulator
        // the copy of the previous one that it is compared with.
        const auto* list = static_cast<const CLIPSPEC*>(player->emuClipList);
        _EMU_CLIPLIST(e, list, _SPECS(list));
      } else if (selector == kMPR_SEL_EMU_ADDED) {
        const auto* list = static_cast<const CLIPSPEC*>(player->addedBlock);
        for (u32 i = 0, n = _SPECS(list); i < n; ++i) {
          _LOG_CLIP("[VDCP EMU] File Add", list[i].name);
          // Nameless entries are logged but not passed on, since the name is the ID the emulator
          // would list.
          if (list[i].name[0]) _ADD_WITH_FILE(_EMU(e), list[i]);
        }
      } else {
        const auto* list = static_cast<const CLIPSPEC*>(player->removedBlock);
        for (u32 i = 0, n = _SPECS(list); i < n; ++i) {
          _LOG_CLIP("[VDCP EMU] File Removed", list[i].name);
          if (list[i].name[0]) VDCP_EMU_DEL_FILE(_EMU(e), nullptr, 1, list[i].name);
        }
      }
      return 1;
    }
    default:
      return _MPR_DEV_DECK_MAIN(e, selector, argument, kVDCP_EMU);
  }
}
