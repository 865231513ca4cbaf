// The sound player and recorder: sound files played on one sound output through the sound layer,
// and AIFF recordings from the channel's capture settings. Every open clip holds its own sound
// clip; the clip that last got a transport command (or last started or resumed) is the player's
// current clip, and its position is the status. The sound layer starts with the player system,
// so opening the player has nothing to do.
#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "media/media.h"
#include "media/sm.h"
#include "players/mpr_internal.h"

void _MPR_DEV_CONTROL_SM_CB(SM_CLIP* clip, i16 code, void* refcon);
void _MPR_DEV_CONTROL_SM_REC_CB(SM_CLIP* clip, i16 code, void* refcon);

namespace {

// What the driver keeps in an open clip's driver area.
struct SmClipArea {
  SM_CLIP* clip;  // the sound clip, NULL once closed
  u8 paused;      // our own record of the pause toggle (the layer does not report it)
};
static_assert(sizeof(SmClipArea) <= sizeof(MPR_OPENCLIP::driverArea));

SmClipArea* _AREA(MPR_OPENCLIP* c) { return reinterpret_cast<SmClipArea*>(c->driverArea); }

const SmChannelPrefs* _PREFS(const MPR_DEV* p) { return reinterpret_cast<const SmChannelPrefs*>(p->setup.driver); }

// Notifications carry the clip ref, never the open clip's address: a late one finds nothing.
void* _REFCON(const MPR_OPENCLIP* c) { return reinterpret_cast<void*>(std::uintptr_t(c->clipRef)); }

MPR_OPENCLIP* _FIND(void* refcon, MPR_DEV** player) {
  const u32 ref = u32(reinterpret_cast<std::uintptr_t>(refcon));
  if (!gMPRSYS || !ref) return nullptr;
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next) {
    if (p->setup.type != kMPR_SM) continue;
    for (MPR_OPENCLIP* c = p->openClips; c; c = c->next)
      if (c->clipRef == ref) {
        *player = p;
        return c;
      }
  }
  return nullptr;
}

void _CLOSE_ALL(MPR_DEV* p) {
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) {
    SmClipArea* a = _AREA(c);
    if (!a->clip) continue;
    if (c->record) {
      SM_CLIP* clip = a->clip;
      a->clip = nullptr;
      SM_REC_FINISH(&clip, 0);
    } else {
      SM_CLOSE(&a->clip);
    }
  }
}

void _IDLE_STATUS(MPR_DEV* p) {
  bool playing = false, paused = false;
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) {
    SmClipArea* a = _AREA(c);
    if (!a->clip || c->record) continue;
    SMPTERec at{};
    SM_GET_PROPERTY(a->clip, kSM_PROP_TC, &at);
    const bool plays = SM_GET_PLAY_STATUS(a->clip);
    if (plays && !a->paused) playing = true;
    if (a->paused) paused = true;
    if (c->clipRef == p->currentClipRef && plays) {
      _MPR_DEV_SET_TC(p, &p->status.tc, SMPTE_WORD(at));
      _MPR_DEV_SET_TC(p, &p->status.out, SMPTE_WORD(c->clipOut));
    }
  }
  if (!playing && !paused) _MPR_DEV_SET_TC(p, &p->status.tc, kSMPTE_NO_TIME);
  // Nothing playing or waiting any more leaves neither: the player is not left showing play.
  _MPR_DEV_SET_PLAY_STILL(p, playing, paused);
}

i32 _OPEN_PLAY(MPR_DEV* p, MPR_ACTION* act, MPR_OPENCLIP* c) {
  QVFSSPEC file{};
  if (MPR_CLIENT_FILE(&act->spec, kMPR_CLIENT_READ, &file) != 0) return kMPR_ERR_NOT_FOUND;
  SmClipArea* a = _AREA(c);
  a->clip = SM_OPEN(&file, 2, i16(_PREFS(p)->output), 0, _MPR_DEV_CONTROL_SM_CB, _REFCON(c));
  a->paused = 0;
  if (!a->clip) return kMPR_ERR_SOUND;
  AUDIO_INFO info{};
  if (SM_INFO(&file, &info) == 0) c->clipOut = info.duration;
  return 0;
}

i32 _OPEN_RECORD(MPR_DEV* p, MPR_ACTION* act, MPR_OPENCLIP* c) {
  QVFSSPEC file{};
  if (MPR_CLIENT_FILE(&act->spec, kMPR_CLIENT_WRITE, &file) != 0) return kMPR_ERR_NOT_FOUND;
  SmClipArea* a = _AREA(c);
  a->clip = SM_REC_OPEN(&file, 1, &_PREFS(p)->capture, _PREFS(p)->output, _MPR_DEV_CONTROL_SM_REC_CB, _REFCON(c));
  return a->clip ? 0 : kMPR_ERR_SOUND;
}

void _SHUTTLE(SmClipArea* a, f32 speed) {
  if (speed == 0) {
    SM_SET_PITCH(a->clip, 0x10000);
    if (!a->paused) {
      SM_PAUSE(a->clip);
      a->paused = 1;
    }
  } else if (speed > 0) {
    if (a->paused) {
      SM_PAUSE(a->clip);
      a->paused = 0;
    }
    SM_SET_PITCH(a->clip, u32(f64(speed) / 100.0 * 4.0 * 65536.0));
  }
}

void _GOTO(MPR_DEV* p, MPR_ACTION* act, SmClipArea* a) {
  if (!(act->sel.flags & kCLIPSEL_TC)) return;
  const bool keepPlaying = (p->status.state & kMPR_STATE_PLAY) && (act->sel.flags & kCLIPSEL_KEEP_PLAYING);
  if (!keepPlaying) {
    SM_STOP(a->clip);
    a->paused = 0;
  }
  SM_SET_PROPERTY(a->clip, kSM_PROP_TC, &act->sel.tc);
  if (keepPlaying)
    SM_START(a->clip);
  else
    SM_PREROLL(a->clip);
}

}  // namespace

void _MPR_DEV_CONTROL_SM_CB(SM_CLIP*, i16 code, void* refcon) {
  MPR_DEV* p = nullptr;
  MPR_OPENCLIP* c = _FIND(refcon, &p);
  if (!c) return;
  if (code == kSM_STARTED || code == kSM_RESUMED) p->currentClipRef = c->clipRef;
}

void _MPR_DEV_CONTROL_SM_REC_CB(SM_CLIP*, i16 code, void* refcon) {
  MPR_DEV* p = nullptr;
  MPR_OPENCLIP* c = _FIND(refcon, &p);
  if (!c) return;
  if (code == kSM_REC_STARTED) {
    _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_RECORD, 1);
  } else if (code == kSM_REC_STOPPED) {
    _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_RECORD, 0);
  } else if (code == kSM_CLOSED) {
    // The layer frees the recording after this notice; the length is what the file now holds.
    _AREA(c)->clip = nullptr;
    u32 frames = 0;
    QVFSSPEC file{};
    AUDIO_INFO info{};
    if (MPR_CLIENT_FILE(&c->spec, kMPR_CLIENT_READ, &file) == 0 && SM_INFO(&file, &info) == 0) frames = info.frames;
    _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_RECORD, 0);
    c->spec.sel.end = SMPTE_REC(SMPTE_FRAMES2TIME(frames));
    c->spec.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
    MPR_ACTION* act = p->current;
    if (!act || !act->busy || act->cmd != kMPR_CLOSE_RECORD || act->openClip != c) return;
    auto* copy = static_cast<CLIPSPEC*>(MEM_NEW_PTR(sizeof(CLIPSPEC), kMEM_CLEAR));
    if (copy) *copy = c->spec;
    _MPR_DEV_CONTROL_END(p, 0, c->clipRef, copy, copy ? u32(sizeof(CLIPSPEC)) : 0);
  }
}

u32 _MPR_DEV_MAIN_SM(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN:
    case kMPR_SEL_REOPEN:
      return 1;
    case kMPR_SEL_KILL:
      // Clips still open go with the player, so no notice of theirs outlives it.
      _CLOSE_ALL(p);
      return 1;
    case kMPR_SEL_IDLE:
      _IDLE_STATUS(p);
      return 0;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      static_assert(sizeof(SmChannelPrefs) <= sizeof setup->driver);
      return SM_CHANNEL_PREFS_INIT(reinterpret_cast<SmChannelPrefs*>(setup->driver));
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup && SM_CHANNEL_PREFS(reinterpret_cast<SmChannelPrefs*>(setup->driver)) ? 1 : 0;
    }
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0, desc->caps2 = 0x667, desc->caps3 = 7;
      desc->maxPlayClips = 8, desc->maxRecordClips = 1;
      std::memset(desc->playTypes, 0, sizeof desc->playTypes);
      std::memset(desc->recordTypes, 0, sizeof desc->recordTypes);
      desc->playTypes[0] = FOURCC("AIFF"), desc->playTypes[1] = FOURCC("MP3f"), desc->playTypes[2] = FOURCC("m4a ");
      desc->recordTypes[0] = FOURCC("AIFF");
      QV_PSTR_FROM_C(desc->label, "Lineair and MP3 Player and Recorder");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_SM(MPR_DEV* p, MPR_ACTION* act) {
  MPR_OPENCLIP* c = act->openClip;
  if (act->cmd > kMPR_SET_TIMES) return 0;
  if (!c) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, act->clipRef, nullptr, 0);
    return 1;
  }
  SmClipArea* a = _AREA(c);
  // Transport needs the clip's sound object: a clip of the other kind, or one closed, is not open.
  const bool playCmd = act->cmd != kMPR_OPEN_PLAY && act->cmd != kMPR_OPEN_RECORD && act->cmd != kMPR_SET_TIMES;
  if (playCmd && !a->clip) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, act->clipRef, nullptr, 0);
    return 1;
  }
  i32 error = 0;
  switch (act->cmd) {
    case kMPR_OPEN_PLAY: {
      error = _OPEN_PLAY(p, act, c);
      const u32 ref = c->clipRef;
      _MPR_DEV_CONTROL_END(p, error, act->clipRef, nullptr, 0);
      if (!error && _MPR_DEV_EXISTS(p))
        for (MPR_OPENCLIP* o = p->openClips; o; o = o->next)
          if (o->clipRef == ref) _MPR_DEV_MODIFIED_CLIP_STATUS(p, o);
      return 1;
    }
    case kMPR_CLOSE_PLAY:
      if (c->record) return 0;
      SM_CLOSE(&a->clip);
      if (p->currentClipRef == c->clipRef) p->currentClipRef = 0;
      break;
    case kMPR_REW: SM_REW(a->clip); break;
    case kMPR_PLAY:
      SM_START(a->clip);
      a->paused = 0;
      p->currentClipRef = c->clipRef;
      break;
    case kMPR_STOP:
      SM_STOP(a->clip);
      a->paused = 0;
      break;
    case kMPR_STILL_CMD:
      SM_PAUSE(a->clip);
      a->paused = a->paused ? 0 : 1;
      p->currentClipRef = c->clipRef;
      break;
    case kMPR_SHUTTLE:
      _SHUTTLE(a, act->speed);
      p->currentClipRef = c->clipRef;
      break;
    case kMPR_GOTO:
      p->currentClipRef = c->clipRef;
      _GOTO(p, act, a);
      break;
    case kMPR_OPEN_RECORD:
      if (!(act->spec.flags & kCLIPSPEC_NAME_DEVICE)) return 0;
      error = _OPEN_RECORD(p, act, c);
      break;
    case kMPR_RECORD_ON: SM_REC_START(a->clip); break;
    case kMPR_RECORD_OFF: SM_REC_STOP(a->clip); break;
    case kMPR_CLOSE_RECORD:
      if (!c->record) return 0;
      // Ends from the record notice once the writer has closed the file.
      if (!SM_REC_FINISH_ASYNC(a->clip)) return 0;
      return 1;
    case kMPR_SET_TIMES: break;
    default: return 0;
  }
  _MPR_DEV_CONTROL_END(p, error, act->clipRef, nullptr, 0);
  return 1;
}
