// The FireWire DV stream player: DV files played out to, or recorded from, a FireWire DV device
// through the device's DV I/O half. Each open clip holds one DV file; the transport commands
// become DV file requests on it, and the device's reports (time code and status word) are the
// only source of the player's position and transport state.
#include <cstring>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "players/mpr_deck.h"
#include "players/mpr_streams.h"
#include "streams/fwdv.h"

namespace {

// Plays and records DV files by keeping one file handle in each open clip and turning transport
// commands into requests on it. Main opens the device into p->driver; control then opens a file,
// stores its pointer in the clip's driver area and finds it there for later commands, until a
// close or the kill clears it. Commands are ended right after their request, and the position and
// motion arrive separately through the hook and its bit tables. On kill the files are closed
// before the device they belong to.
FWDV_DEVICE* _DEVICE(MPR_DEV* p) { return static_cast<FWDV_DEVICE*>(p->driver); }

// The DV file of an open clip lives in the clip's driver area.
FwdvDvFile* _FILE(const MPR_OPENCLIP* c) {
  // Null stands for both no clip and no file, so the driver area must be zero before a clip's
  // first open.
  FwdvDvFile* f = nullptr;
  if (c) std::memcpy(&f, c->driverArea, sizeof f);
  return f;
}
void _SET_FILE(MPR_OPENCLIP* c, FwdvDvFile* f) { std::memcpy(c->driverArea, &f, sizeof f); }


const MPR_BITMAP kDEV_BITS[] = {{kFWDV_ST_OFFLINE, kMPR_DEVST_OFFLINE}};
const MPR_BITMAP kSTATE_BITS[] = {
    {kFWDV_ST_RECORD, kMPR_STATE_RECORD}, {kFWDV_ST_SHUTTLE, kMPR_STATE_SHUTTLE}, {kFWDV_ST_PLAY, kMPR_STATE_PLAY},
    {kFWDV_ST_STILL, kMPR_STATE_STILL},   {kFWDV_ST_LAST_FRAME, kMPR_STATE_DRIVER},
};

// Carries a float's bit pattern through the request's u32 value: 1.0 travels as 0x3F800000. A
// plain conversion would turn 0.5 into 0 and could not hold a reverse speed.
u32 _F32_BITS(f32 v) {
  u32 w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}

void _LOG(const char* text, i32 code) {
  Str255 where, t;
  QV_PSTR_FROM_C(where, "[MPR] FireWire DV");
  QV_PSTR_FROM_C(t, text);
  QV_CORE_ERROR(where, code, t);
}

// The device's reports bring only the time code and the status word, so the out point of the clip
// now in use is put into the status here.
void _SHOW_OUT(MPR_DEV* p, const MPR_OPENCLIP* c) {
  p->status.out = c->spec.sel.end;
  p->statusChanged = 1;
}

// Another open clip of the player has the same file open.
bool _ALREADY_OPEN(MPR_DEV* p, const MPR_OPENCLIP* self, const QVFSSPEC& file) {
  for (MPR_OPENCLIP* o = p->openClips; o; o = o->next) {
    if (o == self || !_FILE(o)) continue;
    QVFSSPEC other{};
    // Compares the resolved volume, folder and name, since differently written clips can lead to
    // one file. A clip whose file cannot be resolved counts as different.
    if (MPR_CLIENT_FILE(&o->spec, kMPR_CLIENT_READ, &other) == 0 && other.volume == file.volume &&
        other.folder == file.folder && STR_COMPARE(other.name, file.name) == 0)
      return true;
  }
  return false;
}

// Opens the clip's DV file for play-out (record 0) or a recording; the command's result.
u8 _OPEN_CLIP(MPR_DEV* p, MPR_ACTION* a, bool record) {
  MPR_OPENCLIP* c = a->openClip;
  // A clip that already holds a file is refused, as storing a second pointer would lose the first.
  // Answering 0 leaves the action unended, unlike a failed open below, which ends it with an error
  // and answers 1.
  if (_FILE(c) || !(c->spec.flags & (kCLIPSPEC_NAME_FILE | kCLIPSPEC_NAME_DEVICE))) return 0;
  CLIPSELECTION& sel = c->spec.sel;
  QVFSSPEC file{};
  FwdvDvFile* f = nullptr;
  if (MPR_CLIENT_FILE(&c->spec, record ? kMPR_CLIENT_WRITE : kMPR_CLIENT_READ, &file) == 0) {
    if (!record && _ALREADY_OPEN(p, c, file)) return 0;
    if (record) {
      const f32 fps = SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond;
      const u32 frames = _MPR_TIMING_FRAMES(p, kMPR_T_FILE_UPDATE);
      // The update timing is turned from frames into whole seconds: 750 frames at 25 a second give
      // 30. A frame rate of 0 gives 0 instead of a division by zero.
      const u16 interval = fps > 0 ? u16(f32(frames) / fps) : 0;
      f = FWDV_DEVICE_DV_FILE_OPEN(_DEVICE(p), &file, 1, &sel.end, nullptr, nullptr, c->spec.driverWord, 0, interval);
      if (f && (sel.flags & kCLIPSEL_PRESET)) {
        const u32 preset[2] = {SMPTE_WORD(sel.tc), 0};
        FWDV_DEVICE_DV_FILE_PRESET_TC(f, preset);
      }
    } else {
      f = FWDV_DEVICE_DV_FILE_OPEN(_DEVICE(p), &file, 0, nullptr, &sel.start,
                                   (sel.flags & kCLIPSEL_END) ? &sel.end : nullptr, c->spec.driverWord,
                                   (sel.flags & kCLIPSEL_LOOP) ? 1 : 0, 0);
    }
  }
  // Reached both when the clip's file could not be resolved and when the device could not open it;
  // the two end with the same error.
  if (!f) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_FOUND, a->clipRef, nullptr, 0);
    return 1;
  }
  _SET_FILE(c, f);
  FWDV_DEVICE_DV_CONTROL(_DEVICE(p), f, record ? kFWDV_DV_START_CAPTURE : kFWDV_DV_START_PLAYOUT, 0, nullptr);
  if (record)
    _MPR_DEV_CONTROL_END(p, 0, a->clipRef, &c->spec, sizeof c->spec);
  else
    _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
  return 1;
}

void _CLOSE_FILES(MPR_DEV* p) {
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) {
    FwdvDvFile* f = _FILE(c);
    if (!f) continue;
    FWDV_DEVICE_DV_FILE_CLOSE(&f, nullptr);
    // The close works on a local copy of the pointer, so the clip's own must be cleared too, or a
    // later command would use a closed file.
    _SET_FILE(c, nullptr);
  }
}

}  // namespace

u32 _MPR_DEV_CONTROL_FWDV_HOOK(FWDV_DEVICE*, u32 what, u32 which, void* data, u32 size, std::uintptr_t refcon) {
  static const MPR_DECK_BITS kBITS = {kDEV_BITS, u32(std::size(kDEV_BITS)), kSTATE_BITS, u32(std::size(kSTATE_BITS))};
  // The refcon is the player passed at open. The shared report function checks that this player
  // still exists before it touches it, so a late report is dropped.
  return _MPR_DEV_FW_REPORT(reinterpret_cast<MPR_DEV*>(refcon), what, which, data, size, kBITS);
}

u32 _MPR_DEV_MAIN_FWDV(MPR_DEV* p, i16 selector, void* argument) {
  static const MPR_DECK_DRIVER kFWDV = {
      [](MPR_DEV* p, DEVSETUP* setup) -> void* {
        static_assert(sizeof(FwdvPrefs) <= sizeof setup->driver);
        FwdvPrefs prefs;
        std::memcpy(&prefs, setup->driver, sizeof prefs);
        void* d = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, _MPR_DEV_CONTROL_FWDV_HOOK, std::uintptr_t(p), setup->name, &prefs);
        if (!d) {
          // Without a device no status word will ever come, so the offline state that the hook
          // would otherwise report is set by hand.
          _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE, 1);
          return nullptr;
        }
        // Only a setup that names a particular device gets its id in the label; otherwise the
        // general label from describe stays.
        if (prefs.deviceId) {
          Str255 hex;
          QV_PSTR_FROM_C(p->desc.label, "FireWire DV Stream connected to ");
          HEX_LONGLONG2STRING(prefs.deviceId, hex);
          STR_ADD_MAX(p->desc.label, hex, 255);
          p->descChanged = 1;
        }
        return d;
      },
      [](MPR_DEV* p, void* d) {
        _CLOSE_FILES(p);
        FWDV_DEVICE* device = static_cast<FWDV_DEVICE*>(d);
        FWDV_DEVICE_CLOSE(&device);
      },
      nullptr,  // the FireWire layer runs itself
      _MPR_DEV_FW_INIT_PREFS,
      [](DEVSETUP* s) { return FWDV_EDIT_PREFS(reinterpret_cast<FwdvPrefs*>(s->driver), 0) != 0; },
      nullptr,
      [](DEVSETUP* setup) {
        static const MPR_DECK_TIMING kTIMINGS[] = {
            {kMPR_T_PLAY, {0, 0, 0, 2}},         {kMPR_T_REC_START, {0, 0, 0, 2}},       {kMPR_T_REC_STOP, {0, 0, 0, 2}},
            {kMPR_T_SEARCH, {0, 0, 0, 10}},      {kMPR_T_TIMED_PLAY, {0, 0, 0, 2}},      {kMPR_T_OPEN_PLAY, {0, 0, 5, 0}},
            {kMPR_T_OPEN_RECORD, {0, 0, 5, 0}},  {kMPR_T_FILE_AVAILABLE, {0, 0, 1, 0}}, {kMPR_T_FILE_UPDATE, {0, 0, 30, 0}},
        };
        _MPR_DECK_SET_TIMINGS(setup, kTIMINGS);
      },
      [](MPR_DEV*, DEVDESC* desc) {
        desc->caps1 = 0, desc->caps2 = 0x7E7, desc->caps3 = 0x2D;
        desc->maxPlayClips = 20, desc->maxRecordClips = 1;
        // The list is cleared first so that entries beyond the four types written below read as
        // zero.
        std::memset(desc->playTypes, 0, sizeof desc->playTypes);
        const u32 types[] = {FOURCC("dvc!"), FOURCC("MooV"), FOURCC("ldv1"), FOURCC("mavi")};
        std::memcpy(desc->playTypes, types, sizeof types);
        QV_PSTR_FROM_C(desc->label, "FireWire DV Stream Player & Recorder");
      },
      false,
      false,
  };
  // The stream runs itself and has nothing to give up: idle and abort always succeed.
  if (selector == kMPR_SEL_IDLE || selector == kMPR_SEL_ABORT) return 1;
  // Left to the core, abort would answer 0 for want of an entry, and idle would answer 0 whenever
  // the device is not open.
  return _MPR_DEV_DECK_MAIN(p, selector, argument, kFWDV);
}

u8 _MPR_DEV_CONTROL_FWDV(MPR_DEV* p, MPR_ACTION* a) {
  FWDV_DEVICE* d = _DEVICE(p);
  if (!d || a->cmd > kMPR_SET_TIMES) return 0;
  MPR_OPENCLIP* c = a->openClip;
  if (!c) {
    // Stop without a clip succeeds, as there is nothing to stop; other commands end with the
    // not-open error. Both answer 1 because the action has been ended here.
    _MPR_DEV_CONTROL_END(p, a->cmd == kMPR_STOP ? 0 : kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  FwdvDvFile* f = _FILE(c);
  auto request = [&](i32 op, u32 value = 0, const SMPTERec* tc = nullptr) {
    return FWDV_DEVICE_DV_CONTROL(d, f, op, value, tc) != 0;
  };
  auto done = [&](i32 error = 0) {
    _MPR_DEV_CONTROL_END(p, error, a->clipRef, nullptr, 0);
    return u8(1);
  };
  // This is the state last reported by the device, read before any request below can change it.
  const bool playing = p->status.state & kMPR_STATE_PLAY;
  switch (a->cmd) {
    case kMPR_OPEN_PLAY:
      return _OPEN_CLIP(p, a, false);
    case kMPR_OPEN_RECORD:
      return _OPEN_CLIP(p, a, true);
    case kMPR_CLOSE_PLAY:
      if (f) {
        FWDV_DEVICE_DV_FILE_CLOSE(&f, nullptr);
        _SET_FILE(c, nullptr);
      } else {
        // Closing a clip that holds no file is only logged; the command still succeeds.
        _LOG("Clip Already Closed", -1);
      }
      return done();
    case kMPR_CLOSE_RECORD: {
      if (f) {
        FWDV_DEVICE_DV_FILE_CLOSE(&f, &c->spec.sel.end);
        _SET_FILE(c, nullptr);
      }
      // The flags are set before the copy is made, because the completion sees only the copy.
      c->spec.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
      // The copy passes to the completion.
      void* copy = MEM_COPY_MEM(&c->spec, sizeof c->spec, kMEM_PTR);
      _MPR_DEV_CONTROL_END(p, 0, a->clipRef, copy, copy ? u32(sizeof c->spec) : 0);
      return 1;
    }
    // In this and the similar cases a refused request answers 0 and leaves the action unended,
    // while an accepted one is ended by done, which answers 1.
    case kMPR_FFD: return request(kFWDV_DV_GOTO_END) ? done() : 0;
    case kMPR_REW: return request(kFWDV_DV_GOTO_START) ? done() : 0;
    case kMPR_STOP: return request(kFWDV_DV_STOP) ? done() : 0;
    case kMPR_RECORD_ON: return request(kFWDV_DV_RECORD_ON) ? done() : 0;
    case kMPR_RECORD_OFF: return request(kFWDV_DV_RECORD_OFF) ? done() : 0;
    case kMPR_PLAY:
    case kMPR_STILL_CMD:
    case kMPR_SELECT:
      if (!request(a->cmd == kMPR_PLAY ? kFWDV_DV_PLAY : kFWDV_DV_STILL)) return 0;
      // The out point is shown only once the device has taken the request, so a refusal leaves the
      // status as it was.
      _SHOW_OUT(p, c);
      return done();
    case kMPR_SHUTTLE: return request(kFWDV_DV_SHUTTLE, _F32_BITS(a->speed)) ? done() : 0;
    case kMPR_STEP:
      if (!request(kFWDV_DV_STEP, _F32_BITS(f32(a->count)))) return 0;
      // Play is asked for again so that a step made while playing does not leave the clip
      // standing.
      if (playing) request(kFWDV_DV_PLAY);
      return done();
    case kMPR_GOTO: {
      if (!(a->sel.flags & kCLIPSEL_TC)) return 0;
      // Unlike a step, a goto resumes play only if the action asks for it as well; otherwise the
      // goto is the only request sent.
      const bool keepPlaying = playing && (a->sel.flags & kCLIPSEL_KEEP_PLAYING);
      request(kFWDV_DV_GOTO, 0, &a->sel.tc);
      if (keepPlaying) request(kFWDV_DV_PLAY);
      return done();
    }
    case kMPR_SET_TIMES:
      // Only the time code is used here, as a preset on the open file. Without a file or the flag
      // nothing is sent, and the command still succeeds.
      if (f && (a->sel.flags & kCLIPSEL_TC)) {
        const u32 preset[2] = {SMPTE_WORD(a->sel.tc), 0};
        FWDV_DEVICE_DV_FILE_PRESET_TC(f, preset);
      }
      return done();
    default:
      return 0;
  }
}
