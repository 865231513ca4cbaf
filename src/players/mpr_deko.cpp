// The DekoCast player: title templates played on a Chyron Deko character generator. Each open
// clip is a template file loaded into a slot of the Deko connection under the clip's reference;
// Play recalls that slot. The generator reports nothing back, so the player shows no status.
#include "framework/str.h"
#include "peripherals/deko.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"

namespace {

DEKO* _DEKO(MPR_DEV* p) { return static_cast<DEKO*>(p->driver); }
DekoSettings* _SETTINGS(DEVSETUP* s) { return reinterpret_cast<DekoSettings*>(s->driver); }

}  // namespace

void _MPR_DEV_DEKO_HOOK(DEKO*, u32, u32, void*) {}

u32 _MPR_DEV_MAIN_DEKO(MPR_DEV* p, i16 selector, void* argument) {
  auto* setup = static_cast<DEVSETUP*>(argument);
  switch (selector) {
    case kMPR_SEL_OPEN:
      if (!setup) return 0;
      // Open succeeds without a connection: every request then fails on its own.
      p->driver = DEKO_NEW(_SETTINGS(setup), _MPR_DEV_DEKO_HOOK, p);
      return 1;
    case kMPR_SEL_KILL: {
      DEKO* d = _DEKO(p);
      DEKO_KILL(&d);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (_DEKO(p)) DEKO_IDLE(_DEKO(p));
      return 0;
    case kMPR_SEL_DEFAULTS:
      if (!setup) return 0;
      _MPR_SET_TIMING(setup, kMPR_T_PLAY, 0, 0, 2, 0);
      DEKO_INIT_PREFS(_SETTINGS(setup));
      return 1;
    case kMPR_SEL_EDIT:
      return setup ? DEKO_EDIT_PREFS(_SETTINGS(setup)) : 0;
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0, desc->caps2 = 0x221, desc->caps3 = 0;
      desc->maxPlayClips = 10, desc->maxRecordClips = 0;
      QV_PSTR_FROM_C(desc->label, "DekoCast Central");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_DEKO(MPR_DEV* p, MPR_ACTION* a) {
  MPR_OPENCLIP* c = a->openClip;
  auto end = [&](i32 error) {
    _MPR_DEV_CONTROL_END(p, error, a->clipRef, nullptr, 0);
    return u8(1);
  };
  if (!c) return end(kMPR_ERR_NOT_OPEN);
  if (a->cmd > kMPR_TIMED_PLAY_CMD) return 0;
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: {
      QVFSSPEC file{};
      if (MPR_CLIENT_FILE(&c->spec, kMPR_CLIENT_READ, &file) != 0) return end(kMPR_ERR_NOT_FOUND);
      return end(DEKO_LOAD_FILE(_DEKO(p), c->clipRef, &file, nullptr, 0) ? 0 : kMPR_ERR_SOUND);
    }
    case kMPR_CLOSE_PLAY:
      DEKO_UNLOAD_FILE(_DEKO(p), c->clipRef);
      return end(0);
    case kMPR_PLAY:
    case kMPR_TIMED_PLAY_CMD:
      p->currentClipRef = c->clipRef;
      DEKO_PLAY_FILE(_DEKO(p), c->clipRef);
      return end(0);
    case kMPR_STOP:
    case kMPR_GOTO:
      return end(0);
    default:
      return 0;
  }
}
