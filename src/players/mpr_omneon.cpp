// The Omneon network-API player (type 17): the player command set on an Omneon player through the
// Omneon player API. Requests carry the action's token as their reference; the API answers through
// the owner callback: open, state, times, speed, clip lists, added and removed clips, and the end
// of each request. Until that API speaks to a real director it refuses every request, so every
// command but 29 ends with "Specified Clip not Open".
#include <cstring>

#include "peripherals/omneon.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/str.h"
#include "players/mpr_internal.h"

namespace {

// Turns player actions into Omneon API requests and the API's answers back into player status and
// ended actions. _MPR_DEV_MAIN_OMNEON opens the API player with the callback and the MPR_DEV as
// its refcon, and keeps it in p->driver; control, idle and abort return 0 without it.
// _MPR_DEV_CONTROL_OMNEON maps a command to an action number with arguments and sends it under a
// new token, which the callback takes back to find the action. The handle learned when a play clip
// opens stays in its MPR_OPENCLIP and goes out with later commands on that clip.
OMNEON_PLR* _PLR(MPR_DEV* p) { return static_cast<OMNEON_PLR*>(p->driver); }

// Action numbers passed to OMNEON_PLR_CONTROL. None is 0, because _MPR_DEV_CONTROL_OMNEON uses 0
// for a command that yields no request.
enum : u32 {
  kOMN_RECORD_OPEN = 1, kOMN_RECORD_ON = 2, kOMN_RECORD_OFF = 3, kOMN_RECORD_CLOSE = 4, kOMN_SPEED = 6,
  kOMN_STOP = 7, kOMN_STEP = 8, kOMN_JOG = 9, kOMN_DELETE = 10, kOMN_LIST = 11, kOMN_ABORT = 12,
  kOMN_LOAD = 13, kOMN_CLOSE = 14, kOMN_SELECT = 15, kOMN_TIMED_PLAY = 16, kOMN_PRESET = 17,
};

// Reads one 68-byte clip list entry: a length-prefixed name in the first 64 bytes, then the end
// time at offset 64. The start stays zero from the memset and is still flagged as valid, so the
// clip runs from zero to its end.
void _SPEC_FROM_ENTRY(const u8* entry, CLIPSPEC* s) {
  std::memset(s, 0, sizeof *s);
  s->flags = kCLIPSPEC_NAME_DEVICE;
  STR_COPY_MAX(s->name, entry, 63);
  s->sel.flags = kCLIPSEL_START | kCLIPSEL_END;
  std::memcpy(&s->sel.end, entry + 64, sizeof s->sel.end);
}

}  // namespace

u32 _MPR_DEV_CONTROL_OMNEON_CALLBACK(void*, u32 what, u32 state, i32 result, void* data1, void* data2,
                                     std::uintptr_t reference, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  // The refcon may outlive the player, so it is looked up before any field is read.
  if (!_MPR_DEV_EXISTS(p) || what > 9) return 0;
  switch (what) {
    case 1: {
      // The abilities are known only now: describing the player left the clip counts at 0, and
      // each of the two flags raises its own count and capability bits. descChanged marks the new
      // description.
      const u8* can = static_cast<const u8*>(data1);
      if (can && can[0]) p->desc.maxPlayClips = 20, p->desc.caps2 = 0x1DE7;
      if (can && can[1]) p->desc.maxRecordClips = 1, p->desc.caps3 = 0x25;
      p->descChanged = 1;
      Str255 w;
      QV_PSTR_FROM_C(w, "[MPR OMNEON] Player Open");
      QV_CORE_ERROR(w, 0, p->setup.name);
      break;
    }
    case 3: {
      // These four states exclude each other, so the others are cleared before the new one is set.
      // State 2, for example, clears shuttle, still and record and then sets play; a state with no
      // mapping, such as 3, leaves the status alone.
      const u32 bits = kMPR_STATE_SHUTTLE | kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_RECORD;
      const u32 on = state == 5 ? kMPR_STATE_SHUTTLE : state == 2 ? kMPR_STATE_PLAY : (state == 6 || state == 1) ? kMPR_STATE_STILL
                     : state == 4 ? kMPR_STATE_RECORD : state == 0 ? kMPR_STATE_IDLE : 0u;
      if (!on) break;
      _MPR_DEV_MODIFY_STATUS(p, 0, bits & ~on, 0);
      _MPR_DEV_MODIFY_STATUS(p, 0, on, 1);
      break;
    }
    case 4:
      if (data1) std::memcpy(&p->status.tc, data1, 4);
      if (data2) std::memcpy(&p->status.in, data2, 4);
      // In a times report the reference is no token: its first four bytes in memory are the third
      // time itself. The other two times come by pointer, and a null one keeps the old value.
      std::memcpy(&p->status.tc3, &reference, 4);
      p->statusChanged = 1;
      break;
    case 5: {
      // Taking the token uses it up; if its action has gone in the meantime there is nothing left
      // to end.
      const MPR_ACTIONREF a = _MPR_ACTION_TOKEN_TAKE(reference);
      if (!_MPR_ACTION_EXISTS(a)) break;
      MPR_OPENCLIP* c = a.action->openClip;
      const u16 cmd = a.action->cmd;
      CLIPSPEC* spec = nullptr;
      if ((cmd == kMPR_OPEN_RECORD || cmd == kMPR_CLOSE_RECORD) && c) {
        // The true end is known only once recording closes, so it replaces the one in the clip
        // before the spec is copied for the answer.
        if (cmd == kMPR_CLOSE_RECORD && data2) {
          std::memcpy(&c->spec.sel.end, data2, 4);
          c->spec.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
        }
        // Close Clip (Record) hands its clip over; Open Clip (Record)'s is only lent.
        spec = static_cast<CLIPSPEC*>(MEM_NEW_PTR(sizeof(CLIPSPEC), kMEM_CLEAR));
        if (spec) *spec = c->spec;
      } else if (cmd == kMPR_OPEN_PLAY && !result && c) {
        // Keeps the API's clip handle, which _MPR_DEV_CONTROL_OMNEON sends back with later
        // commands on this clip, and the clip's out time. The action is ended before the clip's
        // status is announced, and the player is looked up again in between because it may be gone
        // by then.
        if (data1) std::memcpy(&c->driverClip, data1, 4);
        if (data2) std::memcpy(&c->clipOut, data2, 4);
        _MPR_DEV_CONTROL_END(a, 0, a.action->clipRef, nullptr, 0);
        if (_MPR_DEV_EXISTS(p)) _MPR_DEV_MODIFIED_CLIP_STATUS(p, c);
        break;
      }
      // After a play or select the status must show this clip's out time; the change is flagged
      // only when the value differs.
      if ((cmd == kMPR_PLAY || cmd == kMPR_SELECT) && c && SMPTE_WORD(p->status.tc3) != SMPTE_WORD(c->clipOut))
        p->status.tc3 = c->clipOut, p->statusChanged = 1;
      _MPR_DEV_CONTROL_END(a, result, a.action->clipRef, spec, spec ? sizeof *spec : 0);
      if (cmd == kMPR_OPEN_RECORD) MEM_DISPOSE_PTR(&spec);
      break;
    }
    case 6:
      if (data2) std::memcpy(&p->status.speed, data2, 4), p->statusChanged = 1;
      break;
    case 7: {
      const MPR_ACTIONREF a = _MPR_ACTION_TOKEN_TAKE(reference);
      // data2 carries the entry count itself, not an address. With an error, no entries or no
      // data, no list is allocated and the loop is skipped. Three entries are read at offsets 0,
      // 68 and 136.
      const u32 n = u32(reinterpret_cast<std::uintptr_t>(data2));
      CLIPSPEC* list = !result && n && data1 ? static_cast<CLIPSPEC*>(MEM_NEW_PTR(n * u32(sizeof(CLIPSPEC)), kMEM_CLEAR)) : nullptr;
      for (u32 i = 0; list && i < n; ++i) _SPEC_FROM_ENTRY(static_cast<const u8*>(data1) + i * 68, &list[i]);
      // The list belongs to the receiver once _MPR_DEV_CONTROL_END returns non-zero; on 0 it is
      // still ours and is freed here.
      if (result)
        _MPR_DEV_CONTROL_END(p, result, 0, nullptr, 0);
      else if (!_MPR_DEV_CONTROL_END(a, 0, a.action ? a.action->clipRef : 0, list, list ? n * u32(sizeof(CLIPSPEC)) : 0))
        MEM_DISPOSE_PTR(&list);
      break;
    }
    case 8:
    // One clip record serves both reports: for 8 it is passed as the added clip with counts 1 and
    // 0, for 9 as the removed clip with counts 0 and 1. Only an added clip carries times, and its
    // end stays zero when data2 is null.
    case 9: {
      CLIPSPEC c{};
      if (data1) STR_COPY_MAX(c.name, static_cast<ConstStringPtr>(data1), 63);
      c.flags = kCLIPSPEC_NAME_DEVICE;
      if (what == 8) {
        c.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
        if (data2) std::memcpy(&c.sel.end, data2, 4);
        MPR_CLIPLIST_CHANGED(p->setup.deviceId, &c, nullptr, 1, 0);
      } else {
        MPR_CLIPLIST_CHANGED(p->setup.deviceId, nullptr, &c, 0, 1);
      }
      break;
    }
    default: break;
  }
  return 0;
}

u32 _MPR_DEV_MAIN_OMNEON(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* s = static_cast<DEVSETUP*>(argument);
      if (!s) return 0;
      // The settings are the driver bytes of the setup record passed in, read in place as
      // OmneonSettings.
      p->driver = OMNEON_PLR_OPEN(reinterpret_cast<const OmneonSettings*>(s->driver), _MPR_DEV_CONTROL_OMNEON_CALLBACK, p);
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!p->driver) return 0;
      OMNEON_PLR_CLOSE(_PLR(p));
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!p->driver) return 0;
      OMNEON_PLR_IDLE(_PLR(p));
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* s = static_cast<DEVSETUP*>(argument);
      if (!s) return 0;
      for (u16 slot : {kMPR_T_OPEN_PLAY, kMPR_T_OPEN_RECORD, kMPR_T_TIMED_PLAY}) _MPR_SET_TIMING(s, slot, 0, 0, 4, 0);
      _MPR_SET_TIMING(s, kMPR_T_PLAY, 0, 0, 0, 16);
      _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 0, 0, 20);
      _MPR_SET_TIMING(s, kMPR_T_REC_START, 0, 0, 1, 0);
      _MPR_SET_TIMING(s, kMPR_T_REC_STOP, 0, 0, 0, 1);
      OMNEON_INIT_PREFS(reinterpret_cast<OmneonSettings*>(s->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* s = static_cast<DEVSETUP*>(argument);
      return s && OMNEON_EDIT_PREFS(reinterpret_cast<OmneonSettings*>(s->driver)) ? 1 : 0;
    }
    case kMPR_SEL_REOPEN:
      // The kill's result is ignored, so a player whose open failed can be reopened too. The open
      // then reads the player's current setup.
      _MPR_DEV_MAIN_OMNEON(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_OMNEON(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* d = static_cast<DEVDESC*>(argument);
      if (!d) return 0;
      // No clips and no play or record abilities are claimed yet; the callback's report 1 fills
      // them in when the API player opens.
      d->caps1 = 7, d->caps2 = 0, d->caps3 = 0;
      d->maxPlayClips = d->maxRecordClips = 0;
      QV_PSTR_FROM_C(d->label, "Omneon via Network API");
      return 1;
    }
    case kMPR_SEL_ABORT:
      if (!p->driver) return 0;
      // An abort carries reference 0, so it has no action of its own to end.
      OMNEON_PLR_CONTROL(_PLR(p), kOMN_ABORT, 0, nullptr, nullptr, nullptr, 0, 0);
      return 1;
    default:
      return 0;
  }
}

// Returns 0 when there is no API player or no token, with nothing sent. Otherwise it returns 1,
// even for a command that was refused, because that action has then been ended with an error.
u8 _MPR_DEV_CONTROL_OMNEON(MPR_DEV* p, MPR_ACTION* a) {
  OMNEON_PLR* plr = _PLR(p);
  if (!plr) return 0;
  MPR_OPENCLIP* open = a->openClip;
  const u32 handle = open ? open->driverClip : 0;
  u32 action = 0;
  f32 value = 0;
  const void* arg1 = nullptr;
  const void* arg2 = nullptr;
  const void* arg3 = nullptr;
  // needsClip refuses the command without an open clip; withHandle sends the clip's handle. They
  // are separate because the record commands need a clip but send handle 0, while speed commands
  // send a handle if there is one.
  bool needsClip = false, withHandle = false;
  Str255 path{};
  const CLIPSPEC& s = a->spec;
  if ((s.flags & kCLIPSPEC_URL) && s.url[0]) QV_FS_OBJ_OBJURL_GET_VAL(s.url, 10, 3, path);
  // An empty path is sent as null, not as a zero-length string.
  const void* pathArg = path[0] ? path : nullptr;
  switch (a->cmd) {
    // A case that lacks what it needs, such as a name or a timecode, breaks out with action still
    // 0 and is refused below.
    case kMPR_OPEN_PLAY:
      if (!(s.flags & (kCLIPSPEC_NAME_FILE | kCLIPSPEC_NAME_DEVICE))) break;
      action = kOMN_LOAD, arg1 = s.name, arg2 = pathArg;
      if ((s.flags & kCLIPSPEC_POSITION) && (s.sel.flags & kCLIPSEL_START)) arg3 = &s.sel.start;
      break;
    case kMPR_CLOSE_PLAY: action = kOMN_CLOSE, needsClip = withHandle = true; break;
    // Speeds are scaled so that normal play is 100. Fast forward at 3200 is 32 times that, and a
    // shuttle speed of 10 gives 100, the same as play.
    case kMPR_FFD: action = kOMN_SPEED, value = 3200, withHandle = true; break;
    case kMPR_REW: action = kOMN_SPEED, value = -3200, withHandle = true; break;
    case kMPR_PLAY: action = kOMN_SPEED, value = a->speed >= 0 ? 100.f : -100.f, withHandle = true; break;
    case kMPR_STOP: action = kOMN_STOP; break;
    case kMPR_STILL_CMD: action = kOMN_SPEED, value = 0, withHandle = true; break;
    case kMPR_SHUTTLE: action = kOMN_SPEED, value = a->speed * 10, withHandle = true; break;
    case kMPR_STEP: action = kOMN_STEP, value = f32(a->count), withHandle = true; break;
    case kMPR_GOTO:
      if (!(a->sel.flags & kCLIPSEL_TC)) break;
      action = kOMN_JOG, arg1 = &a->sel.tc, withHandle = true;
      break;
    case kMPR_SELECT: action = kOMN_SELECT, needsClip = withHandle = true; break;
    case kMPR_TIMED_PLAY_CMD: action = kOMN_TIMED_PLAY, arg1 = &a->timed, withHandle = true; break;
    case kMPR_OPEN_RECORD:
      if (!(s.flags & kCLIPSPEC_NAME_DEVICE)) break;
      action = kOMN_RECORD_OPEN, arg1 = s.name, arg2 = pathArg, arg3 = &s.sel.end;
      break;
    case kMPR_RECORD_ON: action = kOMN_RECORD_ON, needsClip = true; break;
    case kMPR_RECORD_OFF: action = kOMN_RECORD_OFF, needsClip = true; break;
    case kMPR_CLOSE_RECORD: action = kOMN_RECORD_CLOSE, needsClip = true; break;
    case kMPR_CLIPLIST: action = kOMN_LIST, arg1 = pathArg; break;
    case kMPR_DELETE_CLIP:
      if (!(s.flags & kCLIPSPEC_NAME_DEVICE)) break;
      action = kOMN_DELETE, arg1 = s.name, arg2 = pathArg;
      break;
    case kMPR_SET_TIMES:
      if (a->sel.flags & kCLIPSEL_TC) action = kOMN_PRESET, arg1 = &a->sel.tc;
      break;
    case kMPR_CMD29:
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
      return 1;
    default: break;
  }
  if (!action || (needsClip && !open)) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  // The token stands for the action while the request is under way, so the callback need not hold
  // a pointer to it.
  const std::uintptr_t token = _MPR_ACTION_TOKEN_NEW(a);
  if (!token) return 0;
  if (!OMNEON_PLR_CONTROL(plr, action, value, arg1, arg2, arg3, withHandle ? handle : 0, token)) {
    // A refused request gets no answer through the callback, so its token is taken back here and
    // the action ended at once.
    _MPR_ACTION_TOKEN_TAKE(token);
    if (_MPR_DEV_EXISTS(p)) _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
  }
  return 1;
}
