// The UVW-1400 deck player: a deck driven by the UVW-1400 driver behind the player command set.
// Each command becomes one deck action whose completion ends it (0 done, -330 on any failure);
// the deck's status word, time code and poll value reports become the player's status.
#include <cstring>

#include "framework/str.h"
#include "players/mpr_deck.h"
#include "recorders/uvw.h"

// Turns player commands into deck actions and deck reports into player status. A command enters
// through the control function, is translated into a request and is sent with a token, which the
// shared deck completion gets back to find the command again. Reports arrive on their own through
// the hook, which sorts them by kind and passes them on with the bit tables that map deck bits to
// player bits. The main function serves the selectors through one table of driver functions, and
// the driver made there must exist before a command is accepted.
u32 _MPR_DEV_UVW_HOOK(void*, u32 what, u32 which, void* data, void* refcon);

namespace {

UvwDriver* _DECK(MPR_DEV* p) { return static_cast<UvwDriver*>(p->driver); }

const MPR_BITMAP kDEV_BITS[] = {
    {kUVW_OFFLINE, kMPR_DEVST_OFFLINE},
    {kUVW_LOCAL, kMPR_DEVST_LOCAL},
    {kUVW_NO_TAPE, kMPR_DEVST_NO_MEDIA},
};
const MPR_BITMAP kSTATE_BITS[] = {
    {kUVW_STOP, kMPR_STATE_IDLE},     {kUVW_PLAY, kMPR_STATE_PLAY}, {kUVW_STILL, kMPR_STATE_STILL},
    {kUVW_SHUTTLE, kMPR_STATE_SHUTTLE}, {kUVW_REWIND, kMPR_STATE_REW}, {kUVW_FFWD, kMPR_STATE_FFD},
    {0x08000, kMPR_STATE_SEARCH},     {kUVW_CUE, kMPR_STATE_CUE},
};

const MPR_DECK_BITS kBITS = {kDEV_BITS, u32(std::size(kDEV_BITS)), kSTATE_BITS, u32(std::size(kSTATE_BITS))};

const MPR_DECK_DRIVER kUVW = {
    [](MPR_DEV* p, DEVSETUP* setup) -> void* {
      return UVW_NEW(reinterpret_cast<const UvwPrefs*>(setup->driver), _MPR_DEV_UVW_HOOK, p);
    },
    _MPR_DECK_KILL<UvwDriver, UVW_KILL>,
    _MPR_DECK_IDLE<UvwDriver, UVW_IDLE>,
    _MPR_DECK_INIT_PREFS<UvwPrefs, UVW_INIT_PREFS>,
    _MPR_DECK_EDIT_PREFS<UvwPrefs, UVW_EDIT_PREFS>,
    [](void* d) -> u32 { return UVW_CONTROL(static_cast<UvwDriver*>(d), kDECK_ABORT, 0, nullptr, nullptr, 0); },
    _MPR_DECK_TAPE_TIMINGS,
    [](MPR_DEV*, DEVDESC* desc) { _MPR_DECK_DESCRIBE(desc, 0x10, 0x1C7, 0x1, 0, 0, "VTR via RS422 Protocol"); },
    true,
    false,
};

}  // namespace

u32 _MPR_DEV_UVW_HOOK(void*, u32 what, u32 which, void* data, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || what != 0 || !data) return 0;
  // Anything but time, poll and status is still passed on, as kMPR_DECK_OTHER, so the shared code
  // decides what to do with it.
  const MPR_DECK_REPORT kind = which == kUVW_WHICH_TIME     ? kMPR_DECK_TIME
                               : which == kUVW_WHICH_POLL   ? kMPR_DECK_TIME2
                               : which == kUVW_WHICH_STATUS ? kMPR_DECK_WORD
                                                            : kMPR_DECK_OTHER;
  _MPR_DEV_DECK_REPORT(p, kind, data, kBITS);
  return 0;
}

u32 _MPR_DEV_MAIN_UVW(MPR_DEV* p, i16 selector, void* argument) {
  return _MPR_DEV_DECK_MAIN(p, selector, argument, kUVW);
}

u8 _MPR_DEV_CONTROL_UVW(MPR_DEV* p, MPR_ACTION* a) {
  UvwDriver* d = _DECK(p);
  if (!d) return 0;
  MPR_DECK_REQUEST r;
  // The request is complete before a send is tried; a command that cannot be translated returns 0
  // without reaching the deck.
  if (!_MPR_DECK_TRANSPORT(a, &r)) return 0;
  return _MPR_DECK_SEND(a, [&](DECK_REF token) {
    return UVW_CONTROL(d, r.action, r.value, r.argument, _MPR_DEV_DECK_COMPLETION, token);
  });
}
