// The AMP disk-server player: one channel of a server spoken to in AMP over TCP, behind the player
// command set. It is the VDCP player's twin: the same command mapping, completions and status
// translation (mpr_vdcp.cpp) on the AMP client's entries, with the AMP timing defaults and its own
// description; the main selectors are the deck-player core's (mpr_deck.cpp).
#include "players/mpr_deck.h"
#include "recorders/vdcp/vdcp_amp.h"

namespace {

void _AMP_DEFAULTS(DEVSETUP* s) {
  static const MPR_DECK_TIMING kTIMINGS[] = {
      {kMPR_T_OPEN_PLAY, {0, 0, 3, 0}}, {kMPR_T_OPEN_RECORD, {0, 0, 3, 0}}, {kMPR_T_TIMED_PLAY, {0, 0, 3, 0}},
      {kMPR_T_PLAY, {0, 0, 0, 5}},      {kMPR_T_SEARCH, {0, 0, 0, 20}},     {kMPR_T_REC_START, {0, 0, 0, 1}},
      {kMPR_T_REC_STOP, {0, 0, 0, 1}},
  };
  _MPR_DECK_SET_TIMINGS(s, kTIMINGS);
}

}  // namespace

u32 _MPR_DEV_MAIN_VDCP_AMP(MPR_DEV* p, i16 selector, void* argument) {
  static const MPR_DECK_DRIVER kAMP = {
      [](MPR_DEV* p, DEVSETUP* setup) -> void* {
        return VDCP_AMP_NEW(reinterpret_cast<VdcpPrefs*>(setup->driver), _MPR_DEV_VDCP_HOOK, p);
      },
      _MPR_DECK_KILL<VdcpDriver, VDCP_AMP_KILL>,
      _MPR_DECK_IDLE<VdcpDriver, VDCP_AMP_IDLE>,
      _MPR_DECK_INIT_PREFS<VdcpPrefs, VDCP_AMP_INIT_PREFS>,
      _MPR_DECK_EDIT_PREFS<VdcpPrefs, VDCP_AMP_EDIT_PREFS>,
      [](void* d) -> u32 { return VDCP_AMP_ABORT_ALL(static_cast<VdcpDriver*>(d)); },
      _AMP_DEFAULTS,
      [](MPR_DEV* p, DEVDESC* desc) {
        const auto* prefs = reinterpret_cast<const VdcpPrefs*>(p->setup.driver);
        desc->caps1 = 0x907;
        desc->caps2 = 0x20, desc->caps3 = 0;
        desc->maxPlayClips = desc->maxRecordClips = 0;
        if (prefs->playPort) {
          desc->caps2 = 0x1DE7, desc->caps3 = 0x25;
          desc->maxPlayClips = 20, desc->maxRecordClips = 1;
        }
        _MPR_DECK_PORT_LABEL(desc, "AMP @ port ", prefs->playPort);
      },
      true,
      false,
  };
  return _MPR_DEV_DECK_MAIN(p, selector, argument, kAMP);
}

u8 _MPR_DEV_CONTROL_VDCP_AMP(MPR_DEV* p, MPR_ACTION* a) {
  return _MPR_DEV_CONTROL_VDCP_WITH(p, a, VDCP_AMP_PORT_CONTROL, VDCP_AMP_DISK_CONTROL);
}
