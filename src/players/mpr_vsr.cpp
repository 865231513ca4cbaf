// The VideoStore board player: one slot of a VSR-2000 unit (a decoder, an encoder or the VTR
// controller) behind the player command set. Slot commands become slot actions of the VideoStore
// driver, preceded by choosing the open clip's clip ID where the unit needs it; clip lists,
// deletes and the unit's clock are base actions. The board the slot reports decides what the
// player describes itself as.
#include <cstring>
#include <map>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "players/mpr_internal.h"
#include "recorders/vsr/vsr.h"

namespace {

constexpr u8 kMAX_RETRIES = 10;  // a slot asking for a retry this often more fails

VsrSlot* _SLOT(MPR_DEV* p) { return static_cast<VsrSlot*>(p->driver); }

// Retries of a command the slot asked to repeat, by action and its generation.
std::map<std::pair<MPR_ACTION*, u32>, u8>& _RETRIES() {
  static std::map<std::pair<MPR_ACTION*, u32>, u8> retries;
  return retries;
}

const MPR_BITMAP kDEV_BITS[] = {{0x1000, 0x4}, {0x400, 0x20}};
const MPR_BITMAP kSTATE_BITS[] = {{kVSR_ST_PAUSED, kMPR_STATE_STILL},
                                  {kVSR_ST_VARIABLE, kMPR_STATE_SHUTTLE},
                                  {kVSR_ST_RECORDING, kMPR_STATE_RECORD}};

void _VSR_DEFAULTS(DEVSETUP* s) {
  auto set = [s](u16 slot, u32 frames) { s->timing[slot] = SMPTE_REC(SMPTE_FRAMES2TIME(frames)); };
  set(kMPR_T_TIMED_PLAY, 75);
  set(kMPR_T_TIMED_STILL, 75);
  set(kMPR_T_PLAY, 4);
  set(kMPR_T_SEARCH, 75);
  set(kMPR_T_REC_START, 28);
  set(kMPR_T_REC_STOP, 3);
}

// The clock is asked for once the unit is ready (at open it never is yet).
u32& _CLOCK_ASKED(MPR_DEV* p) { return p->scratch1; }

u32 _MPR_DEV_CONTROL_VSR_DATE_COMPLETION(i32 result, void* data, DECK_REF) {
  if (result != 0 || !data) return 0;
  QVT t;
  std::memcpy(&t, data, sizeof t);
  Str255 text, where;
  QVT_TO_FORMAT_STRING(&t, "HH:MM:SS:FF - ddd W dd/mm/yyyy", text);
  QV_PSTR_FROM_C(where, "[VSR] Time");
  QV_CORE_ERROR(where, 0, text);
  return 0;
}

void _SPEC_FROM_CLIP(const VsrClipInfo& c, CLIPSPEC* s) {
  std::memset(s, 0, sizeof *s);
  s->flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID;
  s->clipId = c.clipId;
  const u8 len = c.nameLength > 55 ? 55 : c.nameLength;
  s->name[0] = len;
  std::memcpy(s->name + 1, c.name, len);
  s->sel.flags = kCLIPSEL_START | kCLIPSEL_END;
  s->sel.end = c.duration;
}

void _END(const MPR_ACTIONREF& a, i32 error, void* data = nullptr, u32 size = 0) {
  if (a.action) _RETRIES().erase({a.action, a.generation});
  _MPR_DEV_CONTROL_END(a, error, a.action ? a.action->clipRef : 0, data, size);
}

}  // namespace

u32 _MPR_DEV_VSR_CLIP2MPR(const VsrClipInfo* c, CLIPSPEC* s) {
  _SPEC_FROM_CLIP(*c, s);
  return 1;
}

u32 _MPR_DEV_CONTROL_VSR_COMPLETION(i32 result, void* data, DECK_REF token) {
  MPR_ACTION* a = _MPR_ACTION_TOKEN_PEEK(token);
  if (!a || !_MPR_DEV_EXISTS(a->player)) {
    const MPR_ACTIONREF gone = _MPR_ACTION_TOKEN_TAKE(token);
    if (gone.action) _RETRIES().erase({gone.action, gone.generation});
    return 0;
  }
  const MPR_ACTIONREF r = _MPR_ACTION_TOKEN_TAKE(token);
  if (result == -300) {
    // The slot asks for the command again; a slot that keeps asking fails it.
    u8& n = _RETRIES()[{r.action, r.generation}];
    if (++n <= kMAX_RETRIES && _MPR_DEV_CONTROL_VSR(a->player, a)) return 0;
    _RETRIES().erase({r.action, r.generation});
    _END(r, kMPR_ERR_VTR);
    return 0;
  }
  _RETRIES().erase({r.action, r.generation});
  if (a->cmd == kMPR_OPEN_PLAY) {
    // The unit does not list the clip ID: the clip cannot be opened.
    _END(r, result == 0 ? 0 : kMPR_ERR_NOT_OPEN);
    return 0;
  }
  if ((a->cmd == kMPR_CLOSE_RECORD || a->cmd == kMPR_OPEN_RECORD) && data) {
    CLIPSPEC spec;
    _SPEC_FROM_CLIP(*static_cast<const VsrClipInfo*>(data), &spec);
    if (a->cmd == kMPR_CLOSE_RECORD) {
      // Handed over: the command's completion frees it.
      auto* copy = static_cast<CLIPSPEC*>(MEM_NEW_PTR(sizeof(CLIPSPEC), kMEM_CLEAR));
      if (copy) *copy = spec;
      _END(r, result, copy, copy ? sizeof *copy : 0);
    } else {
      _END(r, result, &spec, sizeof spec);
    }
    return 0;
  }
  _END(r, result);
  return 0;
}

u32 _MPR_DEV_CONTROL_VSR_DISK_COMPLETION(i32 result, void* data, DECK_REF token) {
  MPR_ACTION* a = _MPR_ACTION_TOKEN_PEEK(token);
  const MPR_ACTIONREF r = _MPR_ACTION_TOKEN_TAKE(token);
  if (!a || !_MPR_DEV_EXISTS(a->player)) return 0;
  if (result != 0) {
    _END(r, kMPR_ERR_VTR);
    return 0;
  }
  if (a->cmd != kMPR_CLIPLIST || !data) {
    _END(r, 0);
    return 0;
  }
  VsrSlot* s = _SLOT(a->player);
  const u32 n = s ? s->base->infoCount : 0;
  CLIPSPEC* list = n ? static_cast<CLIPSPEC*>(MEM_NEW_PTR(n * u32(sizeof(CLIPSPEC)), kMEM_CLEAR)) : nullptr;
  for (u32 i = 0; list && i < n; ++i) _SPEC_FROM_CLIP(static_cast<const VsrClipInfo*>(data)[i], &list[i]);
  _END(r, 0, list, list ? n * u32(sizeof(CLIPSPEC)) : 0);
  return 0;
}

u32 _MPR_DEV_VSR_HOOK(void*, u32 what, u32 which, u32, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || !data) return 0;
  if (what == kVSR_BOARD) {
    const auto* b = static_cast<const VsrBoard*>(data);
    DEVDESC& d = p->desc;
    d.caps1 = 0x47;
    if (b->encoder) {
      d.caps2 = 0, d.caps3 = 5, d.maxPlayClips = 0, d.maxRecordClips = 1;
      STR_COPY_MAX(d.label, b->name, 63);
    } else if (b->vtr) {
      d.caps1 = 0x10, d.caps2 = 0x20C7, d.caps3 = 0, d.maxPlayClips = 0, d.maxRecordClips = 0;
      QV_PSTR_FROM_C(d.label, "VTR Controller via VSR-2000");
    } else {
      d.caps2 = 0x39E7, d.caps3 = 0, d.maxPlayClips = 20, d.maxRecordClips = 0;
      STR_COPY_MAX(d.label, b->name, 63);
    }
    p->descChanged = 1;
    return 0;
  }
  if (what != kVSR_REPORT) return 0;
  u32 word;
  std::memcpy(&word, data, sizeof word);
  switch (which) {
    case 1:
      if (SMPTE_WORD(p->status.tc) != word) p->status.tc = SMPTE_REC(word), p->statusChanged = 1;
      break;
    case 2:
    case 3: {
      _MPR_DEV_APPLY_DEV_BITS(p, word, kDEV_BITS, std::size(kDEV_BITS));
      _MPR_DEV_APPLY_STATE_BITS(p, word, kSTATE_BITS, std::size(kSTATE_BITS));
      const bool play = (word & kVSR_ST_RUNNING) && !(word & (kVSR_ST_PAUSED | kVSR_ST_VARIABLE));
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, play ? 1 : 0);
      break;
    }
    case 4: {
      f32 v;
      std::memcpy(&v, data, sizeof v);
      if (p->status.speed != v) p->status.speed = v, p->statusChanged = 1;
      break;
    }
    default: break;
  }
  return 0;
}

u32 _MPR_DEV_MAIN_VSR(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      p->driver = VSR_NEW(reinterpret_cast<const VsrPrefs*>(setup->driver), _MPR_DEV_VSR_HOOK, p);
      u32 before = 0;
      SMPTE_TIMEADD(&before, -1);
      p->status.tc3 = SMPTE_REC(before);
      _CLOCK_ASKED(p) = 0;
      if (p->driver && VSR_BASE_CONTROL(_SLOT(p), kVSR_BASE_CLOCK, nullptr, _MPR_DEV_CONTROL_VSR_DATE_COMPLETION, 0))
        _CLOCK_ASKED(p) = 1;
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!p->driver) return 0;
      VsrSlot* s = _SLOT(p);
      VSR_KILL(&s);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!p->driver) return 0;
      VSR_IDLE(_SLOT(p));
      if (!_CLOCK_ASKED(p) && p->driver &&
          VSR_BASE_CONTROL(_SLOT(p), kVSR_BASE_CLOCK, nullptr, _MPR_DEV_CONTROL_VSR_DATE_COMPLETION, 0))
        _CLOCK_ASKED(p) = 1;
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      _VSR_DEFAULTS(setup);
      VSR_INIT_PREFS(reinterpret_cast<VsrPrefs*>(setup->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup && VSR_EDIT_PREFS(reinterpret_cast<VsrPrefs*>(setup->driver)) ? 1 : 0;
    }
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_VSR(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_VSR(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps2 = desc->caps3 = 0;
      desc->maxPlayClips = desc->maxRecordClips = 0;
      QV_PSTR_FROM_C(desc->label, "VSR 2000 Board");
      return 1;
    }
    case kMPR_SEL_ABORT:
      if (!p->driver) return 0;
      return VSR_SLOT_CONTROL(_SLOT(p), kVSR_ABORT_ALL, 0, 0, nullptr, nullptr, 0);
    default: return 0;
  }
}

namespace {

void _PROP(PROP* p, const char* name, u32 kind, u32 code, f32 min, f32 max, f32 value) {
  std::memset(p, 0, sizeof *p);
  QV_PSTR_FROM_C(p->name, name, 31);
  p->kind = kind, p->code = code, p->minimum = min, p->maximum = max, p->value = value;
}

}  // namespace

u8 _MPR_DEV_CONTROL_VSR(MPR_DEV* p, MPR_ACTION* a) {
  VsrSlot* s = _SLOT(p);
  if (!s) return 0;
  MPR_OPENCLIP* open = a->openClip;
  const u16 cmd = a->cmd;
  if (!open && (cmd == kMPR_OPEN_PLAY || cmd == kMPR_CLOSE_PLAY || cmd == kMPR_TIMED_PLAY_CMD || cmd == kMPR_TIMED_STILL_CMD)) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  const u32 openId = open ? open->spec.clipId : 0;
  auto select = [&] {
    if (open) VSR_SLOT_CONTROL(s, kVSR_CHOOSE_CLIP, 0, openId, nullptr, nullptr, 0);
  };
  const std::uintptr_t token = _MPR_ACTION_TOKEN_NEW(a);
  if (!token) return 0;
  auto slot = [&](u32 action, f32 value = 0, u32 clip = 0, void* argument = nullptr) {
    return VSR_SLOT_CONTROL(s, action, value, clip, argument, _MPR_DEV_CONTROL_VSR_COMPLETION, token);
  };
  auto base = [&](u32 action, void* argument = nullptr) {
    return VSR_BASE_CONTROL(s, action, argument, _MPR_DEV_CONTROL_VSR_DISK_COMPLETION, token);
  };
  u8 taken = 0;
  bool handled = true;
  VsrClipInfo record{};
  u32 id = 0;
  switch (cmd) {
    case kMPR_OPEN_PLAY:
      if (!(a->spec.flags & kCLIPSPEC_CLIPID)) {
        handled = false;
        break;
      }
      // Answered at once: the clip is open when the unit lists it.
      taken = slot(kVSR_CLIP_EXISTS, 0, a->spec.clipId);
      if (!taken) {
        _MPR_ACTION_TOKEN_TAKE(token);
        _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
        return 1;
      }
      break;
    case kMPR_CLOSE_PLAY:
      _MPR_ACTION_TOKEN_TAKE(token);
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
      return 1;
    case kMPR_FFD: taken = slot(kDECK_SHUTTLE, 100.0f); break;
    case kMPR_REW: taken = slot(kDECK_SHUTTLE, -100.0f); break;
    case kMPR_PLAY: select(), taken = slot(kDECK_PLAY); break;
    case kMPR_STOP: taken = slot(kDECK_STOP); break;
    case kMPR_STILL_CMD: taken = slot(kDECK_STILL); break;
    case kMPR_SHUTTLE: taken = slot(kDECK_SHUTTLE, a->speed); break;
    case kMPR_STEP: select(), taken = slot(5, f32(a->count)); break;
    case kMPR_GOTO: {
      if (!(a->sel.flags & kCLIPSEL_TC)) {
        handled = false;
        break;
      }
      select();
      u32 tc = SMPTE_WORD(a->sel.tc);
      taken = slot(6, 0, 0, &tc);
      break;
    }
    case kMPR_SELECT: {
      if (!open) {
        _MPR_ACTION_TOKEN_TAKE(token);
        return 0;
      }
      VSR_SLOT_CONTROL(s, kDECK_STOP, 0, 0, nullptr, nullptr, 0);
      select();
      u32 tc = SMPTE_WORD(open->spec.sel.start);
      taken = slot(kVSR_CUE_FROM, 0, openId, &tc);
      break;
    }
    case kMPR_TIMED_PLAY_CMD:
    case kMPR_TIMED_STILL_CMD: {
      select();
      u32 tc = SMPTE_WORD(a->timed.tc);
      taken = slot(cmd == kMPR_TIMED_PLAY_CMD ? kVSR_PLAY_FROM : kVSR_CUE_FROM, 0, 0,
                   (a->timed.flags & kTIMED_TC) ? &tc : nullptr);
      break;
    }
    case kMPR_OPEN_RECORD:
      if (!(a->spec.flags & (kCLIPSPEC_NAME_FILE | kCLIPSPEC_NAME_DEVICE))) {
        handled = false;
        break;
      }
      record.nameLength = a->spec.name[0] > 55 ? 55 : a->spec.name[0];
      std::memcpy(record.name, a->spec.name + 1, record.nameLength);
      record.duration = a->spec.sel.end;
      taken = slot(kVSR_NEW_CLIP, 0, 0, &record);
      break;
    case kMPR_RECORD_ON: taken = slot(kVSR_RECORD); break;
    case kMPR_RECORD_OFF: taken = slot(kVSR_STOP_RECORD); break;
    case kMPR_CLOSE_RECORD: taken = slot(kVSR_NAME_CLIP); break;
    case kMPR_CLIPLIST: taken = base(kVSR_BASE_CLIP_INFO); break;
    case kMPR_DELETE_CLIP:
      if (!(a->spec.flags & kCLIPSPEC_CLIPID)) {
        handled = false;
        break;
      }
      id = a->spec.clipId;
      taken = base(kVSR_BASE_DELETE, &id);
      break;
    case kMPR_GET_PROPS: {
      _MPR_ACTION_TOKEN_TAKE(token);
      PROP props[2];
      std::memset(props, 0, sizeof props);
      if (p->desc.caps2) {
        _PROP(&props[0], "Audio Output Channels", 2, FOURCC("ACHN"), 1.0f, 2.0f, 1.0f);
        _PROP(&props[1], "Closed Caption", 2, FOURCC("CCAP"), 1.0f, 2.0f, 1.0f);
      } else if (p->desc.caps3) {
        _PROP(&props[0], "Encoding Bitrate", 4, FOURCC("VBIR"), 1.0f, 4.0f, 4.0f);
        _PROP(&props[1], "Encoding Resolution", 4, FOURCC("VRES"), 1.0f, 2.0f, 1.0f);
      }
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, props, sizeof props);
      return 1;
    }
    case kMPR_SET_PROPS: {
      u32 property = 0;
      const PROP* pr = a->props;
      if (pr) {
        switch (pr->code) {
          case FOURCC("VBIR"): property = 1; break;
          case FOURCC("VINP"): property = 2; break;
          case FOURCC("VRES"): property = 6; break;
          case FOURCC("ACHN"): property = 7; break;
          case FOURCC("CCAP"): property = 9; break;
          default: break;
        }
      }
      if (!property) {
        handled = false;
        break;
      }
      const f32 v = pr->value < 0 || !(pr->value == pr->value) ? 0.0f : pr->value;
      const u32 value = v > 1e6f ? 1000000u : u32(v);
      taken = VSR_SET_PROPERTY(s, property, value, _MPR_DEV_CONTROL_VSR_COMPLETION, token) ? 1 : 0;
      break;
    }
    default: handled = false; break;
  }
  if (taken) return 1;
  _MPR_ACTION_TOKEN_TAKE(token);
  (void)handled;
  _MPR_DEV_CONTROL_END(p, -1, a->clipRef, nullptr, 0);
  return 1;
}
