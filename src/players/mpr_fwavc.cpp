// The FireWire AV/C deck player: a DV deck on FireWire behind the player command set. Each command
// becomes one tape command of the FireWire device; all but Goto end at once when the device takes
// them, Goto when the search (ours or the deck's) arrives. The device's status task reports the
// transport and time code, which become the player's status. The FireWire layer runs itself, so
// the player's idle has nothing to do.
#include <cstring>

#include "framework/str.h"
#include "players/mpr_deck.h"
#include "players/mpr_streams.h"
#include "streams/fwdv.h"

u32 _MPR_DEV_CONTROL_FWAVC_HOOK(FWDV_DEVICE*, u32 what, u32 which, void* data, u32 size, std::uintptr_t refcon);

namespace {

FWDV_DEVICE* _DEVICE(MPR_DEV* p) { return static_cast<FWDV_DEVICE*>(p->driver); }

const MPR_BITMAP kDEV_BITS[] = {
    {kFWDV_ST_OFFLINE, kMPR_DEVST_OFFLINE},
    {kFWDV_ST_NO_MEDIUM, kMPR_DEVST_NO_MEDIA},
};
const MPR_BITMAP kSTATE_BITS[] = {
    {kFWDV_ST_STOP, kMPR_STATE_IDLE},     {kFWDV_ST_PLAY, kMPR_STATE_PLAY},    {kFWDV_ST_STILL, kMPR_STATE_STILL},
    {kFWDV_ST_SHUTTLE, kMPR_STATE_SHUTTLE}, {kFWDV_ST_REWIND, kMPR_STATE_REW}, {kFWDV_ST_FFWD, kMPR_STATE_FFD},
    {0x100, kMPR_STATE_CUE},              {kFWDV_ST_RECORD, kMPR_STATE_RECORD},
};
const MPR_DECK_BITS kBITS = {kDEV_BITS, u32(std::size(kDEV_BITS)), kSTATE_BITS, u32(std::size(kSTATE_BITS))};

const MPR_DECK_DRIVER kFWAVC = {
    [](MPR_DEV* p, DEVSETUP* setup) -> void* {
      static_assert(sizeof(FwdvPrefs) <= sizeof setup->driver);
      FwdvPrefs prefs;
      std::memcpy(&prefs, setup->driver, sizeof prefs);
      return FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, _MPR_DEV_CONTROL_FWAVC_HOOK, std::uintptr_t(p), nullptr, &prefs);
    },
    _MPR_DECK_KILL<FWDV_DEVICE, FWDV_DEVICE_CLOSE>,
    nullptr,  // the FireWire layer runs itself
    _MPR_DEV_FW_INIT_PREFS,
    [](DEVSETUP* s) { return FWDV_EDIT_PREFS(reinterpret_cast<FwdvPrefs*>(s->driver), 1) != 0; },
    [](void* d) -> u32 {
      return FWDV_DEVICE_VTR_CONTROL(static_cast<FWDV_DEVICE*>(d), kFWDV_GIVE_UP, 0, nullptr, nullptr, 0);
    },
    _MPR_DECK_TAPE_TIMINGS,
    [](MPR_DEV*, DEVDESC* desc) { _MPR_DECK_DESCRIBE(desc, 0x10, 0x1C7, 0x1, 0, 0, "FireWire AV/C Protocol"); },
    false,
    false,
};

}  // namespace

void _MPR_DEV_FW_INIT_PREFS(DEVSETUP* setup) {
  static_assert(sizeof(FwdvPrefs) <= sizeof setup->driver);
  FwdvPrefs prefs;
  FWDV_INIT_PREFS(&prefs);
  std::memcpy(setup->driver, &prefs, sizeof prefs);
}

u32 _MPR_DEV_FW_REPORT(MPR_DEV* p, u32 what, u32 which, const void* data, u32 size, const MPR_DECK_BITS& bits) {
  if (!_MPR_DEV_EXISTS(p) || what != kFWDV_REPORT || !data) return 0;
  if (which == kFWDV_REPORT_TIME && size >= sizeof(SMPTERec)) {
    SMPTERec t;
    std::memcpy(&t, data, sizeof t);
    _MPR_DEV_DECK_TIME(p, true, t);
  } else if (which == kFWDV_REPORT_STATUS && size >= sizeof(u32)) {
    u32 word;
    std::memcpy(&word, data, sizeof word);
    _MPR_DEV_DECK_STATUS(p, word, bits);
  }
  return 0;
}

u32 _MPR_DEV_CONTROL_FWAVC_HOOK(FWDV_DEVICE*, u32 what, u32 which, void* data, u32 size, std::uintptr_t refcon) {
  return _MPR_DEV_FW_REPORT(reinterpret_cast<MPR_DEV*>(refcon), what, which, data, size, kBITS);
}

u32 _MPR_DEV_MAIN_FWAVC(MPR_DEV* p, i16 selector, void* argument) {
  return _MPR_DEV_DECK_MAIN(p, selector, argument, kFWAVC);
}

u8 _MPR_DEV_CONTROL_FWAVC(MPR_DEV* p, MPR_ACTION* a) {
  FWDV_DEVICE* d = _DEVICE(p);
  if (!d) return 0;
  i32 command = 0;
  f32 value = 0;
  switch (a->cmd) {
    case kMPR_FFD: command = kFWDV_FFWD; break;
    case kMPR_REW: command = kFWDV_REWIND; break;
    case kMPR_PLAY: command = kFWDV_PLAY, value = a->speed; break;
    case kMPR_STOP:
    case kMPR_RECORD_OFF: command = kFWDV_STOP; break;
    case kMPR_STILL_CMD: command = kFWDV_PAUSE; break;
    case kMPR_SHUTTLE: command = kFWDV_SHUTTLE, value = a->speed; break;
    case kMPR_STEP: command = kFWDV_JOG, value = f32(a->count); break;
    case kMPR_RECORD_ON: command = kFWDV_RECORD; break;
    case kMPR_EJECT: command = kFWDV_EJECT; break;
    case kMPR_GOTO: {
      if (!(a->sel.flags & kCLIPSEL_TC)) return 0;
      return _MPR_DECK_SEND(a, [&](std::uintptr_t token) {
        return FWDV_DEVICE_VTR_CONTROL(d, kFWDV_GOTO, 0, &a->sel.tc, _MPR_DEV_DECK_END, token);
      });
    }
    default: return 0;
  }
  if (!FWDV_DEVICE_VTR_CONTROL(d, command, value, nullptr, nullptr, 0)) return 0;
  _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
  return 1;
}
