// The AMP disk-server player: one channel of a server spoken to in AMP over TCP, behind the player
// command set. It is the VDCP player's twin: the same command mapping, completions and status
// translation (mpr_vdcp.cpp) on the AMP client's entries, with the AMP timing defaults and its own
// description.
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "recorders/vdcp/vdcp_amp.h"

namespace {

VdcpDriver* _DRV(MPR_DEV* p) { return static_cast<VdcpDriver*>(p->driver); }

void _AMP_DEFAULTS(DEVSETUP* s) {
  _MPR_SET_TIMING(s, kMPR_T_OPEN_PLAY, 0, 0, 3, 0);
  _MPR_SET_TIMING(s, kMPR_T_OPEN_RECORD, 0, 0, 3, 0);
  _MPR_SET_TIMING(s, kMPR_T_TIMED_PLAY, 0, 0, 3, 0);
  _MPR_SET_TIMING(s, kMPR_T_PLAY, 0, 0, 0, 5);
  _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 0, 0, 20);
  _MPR_SET_TIMING(s, kMPR_T_REC_START, 0, 0, 0, 1);
  _MPR_SET_TIMING(s, kMPR_T_REC_STOP, 0, 0, 0, 1);
}

}  // namespace

u32 _MPR_DEV_MAIN_VDCP_AMP(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      p->driver = VDCP_AMP_NEW(reinterpret_cast<VdcpPrefs*>(setup->driver), _MPR_DEV_VDCP_HOOK, p);
      u32 before = 0;
      SMPTE_TIMEADD(&before, -1);
      p->status.tc3 = SMPTE_REC(before);
      return p->driver ? 1 : 0;
    }
    case kMPR_SEL_KILL: {
      if (!p->driver) return 0;
      VdcpDriver* d = _DRV(p);
      VDCP_AMP_KILL(&d);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!p->driver) return 0;
      VDCP_AMP_IDLE(_DRV(p));
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      _AMP_DEFAULTS(setup);
      VDCP_AMP_INIT_PREFS(reinterpret_cast<VdcpPrefs*>(setup->driver));
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      return setup ? VDCP_AMP_EDIT_PREFS(reinterpret_cast<VdcpPrefs*>(setup->driver)) : 0;
    }
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_VDCP_AMP(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_VDCP_AMP(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      const auto* prefs = reinterpret_cast<const VdcpPrefs*>(p->setup.driver);
      desc->caps1 = 0x907;
      desc->caps2 = 0x20, desc->caps3 = 0;
      desc->maxPlayClips = desc->maxRecordClips = 0;
      if (prefs->playPort) {
        desc->caps2 = 0x1DE7, desc->caps3 = 0x25;
        desc->maxPlayClips = 20, desc->maxRecordClips = 1;
      }
      QV_PSTR_FROM_C(desc->label, "AMP @ port ");
      Str255 port;
      NUM_TO_STRING(prefs->playPort, port);
      STR_ADD(desc->label, port);
      return 1;
    }
    case kMPR_SEL_ABORT:
      if (!p->driver) return 0;
      return VDCP_AMP_ABORT_ALL(_DRV(p));
    default: return 0;
  }
}

u8 _MPR_DEV_CONTROL_VDCP_AMP(MPR_DEV* p, MPR_ACTION* a) {
  return _MPR_DEV_CONTROL_VDCP_WITH(p, a, VDCP_AMP_PORT_CONTROL, VDCP_AMP_DISK_CONTROL);
}
