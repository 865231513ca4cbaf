// The CD audio player: the tracks of an audio CD in the first drive, through the CD back end. A
// clip is one track of the disc; the transport runs on the drive and the back end's reports
// (disc present, play state, disc and track time) become the player's status. The back end is
// polled from the player's idle.
#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "peripherals/cd_audio.h"
#include "players/mpr_internal.h"

namespace {

CdAudio* _CD(MPR_DEV* p) { return static_cast<CdAudio*>(p->driver); }

enum : u32 { kOP_PLAY = 0, kOP_STOP = 2, kOP_PAUSE = 3, kOP_EJECT = 4, kOP_CUE_RANGE = 7 };

// The track an open clip names: its clip has a position and its selection a track.
u16 _GIVEN_TRACK(const CLIPSPEC& spec) {
  // Both flags must be set, otherwise the track field is not used. The result 0 means no track is
  // named.
  return (spec.flags & kCLIPSPEC_POSITION) && (spec.sel.flags & kCLIPSEL_TRACK) ? spec.sel.track : 0;
}

i32 _RESULT(bool done) { return done ? 0 : kMPR_ERR_CD; }

// Moves from the current track by count and keeps the target on the disc. With 10 tracks, track 9
// and count 3 give 12, held to 10; track 2 and count -5 give -3, raised to 1. A last track of 0
// fails first, since the upper limit would otherwise turn the target into 0.
i32 _STEP(CdAudio* cd, i16 count) {
  u8 track = 0, last = 0;
  if (!CD_AUDIO_GET_PROPERTY(cd, 0, &track) || !CD_AUDIO_GET_PROPERTY(cd, 2, &last) || !last) return kMPR_ERR_CD;
  i32 to = i32(track) + count;
  if (to < 1) to = 1;
  if (to > last) to = last;
  return _RESULT(CD_AUDIO_TRANSPORT(cd, kOP_PLAY, u16(to), 0, nullptr, nullptr));
}

// The disc's tracks as clips of this player; 0 with the array, or -329.
i32 _CLIPLIST(MPR_DEV* p, CdAudio* cd, CLIPSPEC** out, u32* size) {
  CdTrackEntry* tracks = nullptr;
  if (!CD_AUDIO_LIST_TRACKS(cd, &tracks) || !tracks) return kMPR_ERR_CD;
  const u32 count = MEM_DB_OBJCOUNT(tracks, sizeof(CdTrackEntry));
  auto* list = count ? static_cast<CLIPSPEC*>(MEM_NEW_PTR(count * sizeof(CLIPSPEC), kMEM_CLEAR)) : nullptr;
  // Reached for an empty disc as well as for failed memory; both free the track array and report
  // the CD error.
  if (!list) {
    MEM_DISPOSE_PTR(&tracks);
    return kMPR_ERR_CD;
  }
  for (u32 i = 0; i < count; ++i) {
    CLIPSPEC& c = list[i];
    c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID;
    c.clipId = p->setup.deviceId;
    STR_COPY_MAX(c.name, tracks[i].name, 63);
    c.sel.flags = kCLIPSEL_START | kCLIPSEL_END | kCLIPSEL_TRACK;
    // The start stays 0 from the cleared memory, so the duration serves as the end: each clip is
    // timed from the beginning of its own track.
    c.sel.end = tracks[i].duration;
    c.sel.track = tracks[i].track;
  }
  MEM_DISPOSE_PTR(&tracks);
  *out = list;
  *size = count * u32(sizeof(CLIPSPEC));
  return 0;
}

}  // namespace

// Turns the back end's reports into player status; commands do not set the play state themselves,
// it changes when the drive reports it.
u32 _MPR_DEV_CD_AUDIO_HOOK(CdAudio*, u32 message, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p)) return 0;
  switch (message) {
    case kCD_MSG_INSERTED: _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 0); break;
    case kCD_MSG_REMOVED: _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_NO_MEDIA, 1); break;
    case kCD_MSG_STATUS: {
      if (!data) break;
      u32 status = 0;
      std::memcpy(&status, data, sizeof status);
      // Other status values leave the player's play and still state as it was.
      if (status == kCD_PLAYING || status == kCD_PAUSED) _MPR_DEV_SET_PLAY_STILL(p, status == kCD_PLAYING, true);
      break;
    }
    case kCD_MSG_DISC_TIME:
    case kCD_MSG_TRACK_TIME: {
      if (!data) break;
      SMPTERec t;
      std::memcpy(&t, data, sizeof t);
      // Disc time goes to the main time code, track time to tc3.
      _MPR_DEV_SET_TC(p, message == kCD_MSG_DISC_TIME ? &p->status.tc : &p->status.tc3, SMPTE_WORD(t));
      break;
    }
    default: break;
  }
  return 0;
}

// The back end's handle itself is the driver pointer, so no block is allocated here.
u32 _MPR_DEV_MAIN_CDA(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN:
      p->driver = CD_AUDIO_INIT(_MPR_DEV_CD_AUDIO_HOOK, 0, 0, p);
      return p->driver ? 1 : 0;
    case kMPR_SEL_KILL:
      if (!p->driver) return 0;
      CD_AUDIO_KILL(_CD(p));
      // Cleared so that a second kill answers 0 and later commands are refused.
      p->driver = nullptr;
      return 1;
    case kMPR_SEL_IDLE:
      CD_AUDIO_IDLE(_CD(p));
      return 0;
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x11, desc->caps2 = 0x323, desc->caps3 = 0;
      desc->maxPlayClips = 20, desc->maxRecordClips = 0;
      // With the play types all 0, MPR_DEV_CAN_DO_THIS_FILE finds no match, since it rejects a
      // kind of 0 before comparing.
      std::memset(desc->playTypes, 0, sizeof desc->playTypes);
      std::memset(desc->recordTypes, 0, sizeof desc->recordTypes);
      QV_PSTR_FROM_C(desc->label, "CD-ROM Audio Player");
      return 1;
    }
    default:
      return 0;
  }
}

// The result says whether the command was taken, not whether it worked: a failed command returns 1
// and its error goes to the completion. A return of 0 comes without a completion.
u8 _MPR_DEV_CONTROL_CDA(MPR_DEV* p, MPR_ACTION* a) {
  CdAudio* cd = _CD(p);
  if (!cd || a->cmd > kMPR_EJECT) return 0;
  const MPR_OPENCLIP* clip = a->openClip;
  i32 error = 0;
  void* data = nullptr;
  u32 size = 0;
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: {
      const u16 track = _GIVEN_TRACK(a->spec);
      u8 last = 0;
      // Opening only checks the track and does not move the drive. With 12 tracks, 12 passes; 13,
      // or 0 for no track named, gives the error.
      error = track && CD_AUDIO_GET_PROPERTY(cd, 2, &last) && track <= last ? 0 : kMPR_ERR_CD;
      break;
    }
    case kMPR_CLOSE_PLAY: error = clip ? 0 : kMPR_ERR_CD; break;
    case kMPR_FFD:
    case kMPR_REW:
    case kMPR_SHUTTLE: error = kMPR_ERR_CD; break;
    case kMPR_PLAY: {
      const u16 track = clip ? _GIVEN_TRACK(clip->spec) : 0;
      // An open clip on track 5 cues the range 5 to 5 and then plays. Without a track the cue is
      // skipped; if the cue fails, play is not sent.
      bool done = !track || CD_AUDIO_TRANSPORT(cd, kOP_CUE_RANGE, track, track, nullptr, nullptr);
      done = done && CD_AUDIO_TRANSPORT(cd, kOP_PLAY, 0, 0, nullptr, nullptr);
      error = _RESULT(done);
      break;
    }
    case kMPR_STOP: error = _RESULT(CD_AUDIO_TRANSPORT(cd, kOP_STOP, 0, 0, nullptr, nullptr)); break;
    case kMPR_STILL_CMD: error = _RESULT(CD_AUDIO_TRANSPORT(cd, kOP_PAUSE, 0, 0, nullptr, nullptr)); break;
    // A clip is a single track, so stepping between tracks is refused while one is open.
    case kMPR_STEP: error = clip ? kMPR_ERR_CD : _STEP(cd, a->count); break;
    case kMPR_CLIPLIST: {
      CLIPSPEC* list = nullptr;
      // On failure list stays null and size 0. On success the array is handed on with the
      // completion and not freed here; the clip chooser's completion, for one, takes it over.
      error = _CLIPLIST(p, cd, &list, &size);
      data = list;
      break;
    }
    case kMPR_EJECT: error = _RESULT(CD_AUDIO_TRANSPORT(cd, kOP_EJECT, 0, 0, nullptr, nullptr)); break;
    default: return 0;
  }
  _MPR_DEV_CONTROL_END(p, error, a->clipRef, data, size);
  return 1;
}
