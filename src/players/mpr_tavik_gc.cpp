// The graphics-server player: each open clip is an item loaded on a remote graphics playout server
// under the clip's reference. The graphics-server client lives in the device server, which hands
// this layer its entries at start (MPR_SET_GC_HOOKS); without them the player does not open.
// Most commands end when the client reports their outcome as an owner event. The command waiting
// for it is held as an action reference with its generation, and an event ends it only while that
// action still runs and, where the event names an item, only for the item it waits on: a late
// answer (to a closed clip's eject, or after a time-out) ends nothing.
#include <cstring>
#include <new>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"

namespace {

constexpr u16 kNEXT = 30;  // the command that plays the server's next item

// The client's owner events the player acts on.
enum : u32 {
  kEV_LOADED = 0, kEV_LOAD_FAILED = 1, kEV_SELECTED = 2, kEV_PLAYING = 3, kEV_CMD9 = 4, kEV_STOPPED = 5,
  kEV_STOP_FAILED = 6, kEV_NEXT = 7, kEV_NEXT_FAILED = 8, kEV_STATE = 11, kEV_POSITION = 12, kEV_FAILED = 13,
  kEV_TIMEOUT = 14,
};

const MPR_GC_HOOKS* gHOOKS = nullptr;

struct GcPlayer {
  TavikGcClient* client;
  MPR_ACTIONREF pending;  // the command waiting for the client's answer
  u32 pendingClip;        // its clip reference
};

GcPlayer* _BLOCK(MPR_DEV* p) { return p ? static_cast<GcPlayer*>(p->driver) : nullptr; }
TavikGcPrefs* _PREFS(DEVSETUP* s) { return reinterpret_cast<TavikGcPrefs*>(s->driver); }

// The item table as a clip list: one CLIPSPEC per item (name and end time code), none when empty.
void _CLIPLIST(const MPR_GC_HOOKS* gc, TavikGcClient* client, CLIPSPEC** list, u32* size) {
  *list = nullptr;
  *size = 0;
  const u32 n = gc->itemCount ? gc->itemCount(client) : 0;
  if (!n || !gc->item) return;
  auto* out = static_cast<CLIPSPEC*>(MEM_NEW_PTR(n * sizeof(CLIPSPEC), kMEM_CLEAR));
  if (!out) return;
  u32 count = 0;
  for (u32 i = 0; i < n; ++i) {
    CLIPSPEC& c = out[count];
    u32 end = 0;
    if (!gc->item(client, i, c.name, &end)) continue;
    if (c.name[0] > 63) c.name[0] = 63;
    c.flags = kCLIPSPEC_NAME_DEVICE;
    c.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
    c.sel.end = SMPTE_REC(end);
    ++count;
  }
  if (!count) {
    MEM_DISPOSE_PTR(&out);
    return;
  }
  *list = out;
  *size = count * u32(sizeof(CLIPSPEC));
}

void _STATE(MPR_DEV* p, u32 v) {
  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE, v == 1 ? 1 : 0);
  u32 bits = 0;
  if (v == 2 || v == 3) bits = kMPR_STATE_IDLE;
  if (v == 4) bits = kMPR_STATE_PLAY;
  if (v == 5) bits = kMPR_STATE_STILL;
  if (bits) {
    _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_IDLE | kMPR_STATE_PLAY | kMPR_STATE_STILL, 0);
    _MPR_DEV_MODIFY_STATUS(p, 0, bits, 1);
  }
  if (v == 2) _MPR_DEV_SET_TC(p, &p->status.tc, kSMPTE_NO_TIME);
  if (v == 3) _MPR_DEV_SET_TC(p, &p->status.tc, 0);
  p->statusChanged = 1;
}

}  // namespace

void MPR_SET_GC_HOOKS(const MPR_GC_HOOKS* hooks) { gHOOKS = hooks; }
const MPR_GC_HOOKS* MPR_GC() { return gHOOKS; }

u8 _MPR_DEV_TAVIK_CONTROL_END(MPR_DEV* p, i32 error, u32 clipRef) {
  GcPlayer* b = _BLOCK(p);
  if (!b || !_MPR_ACTION_EXISTS(b->pending) || clipRef != b->pendingClip) return 0;
  const MPR_ACTIONREF ref = b->pending;
  b->pending = MPR_ACTIONREF{};
  b->pendingClip = 0;
  return _MPR_DEV_CONTROL_END(ref, error, clipRef, nullptr, 0);
}

void _MPR_DEV_TAVIK_GC_HOOK(TavikGcClient*, u32 event, u32 value, void* refcon) {
  auto* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || !_BLOCK(p)) return;
  switch (event) {
    case kEV_LOADED: case kEV_SELECTED: case kEV_PLAYING: case kEV_CMD9: case kEV_STOPPED: case kEV_NEXT:
      _MPR_DEV_TAVIK_CONTROL_END(p, 0, value);
      break;
    case kEV_LOAD_FAILED: case kEV_STOP_FAILED: case kEV_NEXT_FAILED: case kEV_TIMEOUT:
      _MPR_DEV_TAVIK_CONTROL_END(p, kMPR_ERR_REFUSED, value);
      break;
    case kEV_FAILED:
      // Its value is the server's error, not an item: it ends whatever waits.
      _MPR_DEV_TAVIK_CONTROL_END(p, kMPR_ERR_REFUSED, _BLOCK(p)->pendingClip);
      break;
    case kEV_STATE:
      _STATE(p, value);
      break;
    case kEV_POSITION:
      _MPR_DEV_SET_TC(p, &p->status.tc, value == 0xFFFFFFFFu ? kSMPTE_NO_TIME : SMPTE_FRAMES2TIME(value));
      p->statusChanged = 1;
      break;
    default:
      break;
  }
}

u32 _MPR_DEV_MAIN_TAVIK_GC(MPR_DEV* p, i16 selector, void* argument) {
  auto* setup = static_cast<DEVSETUP*>(argument);
  const MPR_GC_HOOKS* gc = gHOOKS;
  switch (selector) {
    case kMPR_SEL_OPEN: {
      if (!setup || !p) return 0;
      if (!gc || !gc->create) {
        QV_CORE_ERROR_C("MPR_TAVIK_GC", 0, "[Players] No graphics-server client in this program: the player stays closed");
        return 0;
      }
      auto* b = new (std::nothrow) GcPlayer{};
      if (!b) return 0;
      p->driver = b;
      b->client = gc->create(_PREFS(setup), _MPR_DEV_TAVIK_GC_HOOK, p);
      if (!b->client) {
        delete b;
        p->driver = nullptr;
        return 0;
      }
      return 1;
    }
    case kMPR_SEL_KILL: {
      GcPlayer* b = _BLOCK(p);
      if (!b) return 0;
      if (gc && gc->kill) gc->kill(&b->client);
      delete b;
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (GcPlayer* b = _BLOCK(p); b && gc && gc->idle) gc->idle(b->client);
      return 0;
    case kMPR_SEL_DEFAULTS:
      if (!setup) return 0;
      _MPR_SET_TIMING(setup, kMPR_T_PLAY, 0, 0, 2, 0);
      if (gc && gc->initPref) gc->initPref(_PREFS(setup));
      return 1;
    case kMPR_SEL_EDIT:
      return setup && gc && gc->editPref ? gc->editPref(_PREFS(setup)) : 0;
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_TAVIK_GC(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_TAVIK_GC(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x81, desc->caps2 = 0x21, desc->caps3 = 0;
      desc->maxPlayClips = 20, desc->maxRecordClips = 0;
      std::memset(desc->playTypes, 0, sizeof desc->playTypes);
      desc->playTypes[0] = FOURCC("TGGS");
      QV_PSTR_FROM_C(desc->label, "TAVIK Graphics Server");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_TAVIK_GC(MPR_DEV* p, MPR_ACTION* a) {
  GcPlayer* b = _BLOCK(p);
  const MPR_GC_HOOKS* gc = gHOOKS;
  if (!b || !gc) return 0;
  auto end = [&](i32 error, void* data = nullptr, u32 size = 0) {
    _MPR_DEV_CONTROL_END(p, error, a->clipRef, data, size);
    return u8(1);
  };
  if (a->cmd == kMPR_CLIPLIST) {
    CLIPSPEC* list = nullptr;
    u32 size = 0;
    _CLIPLIST(gc, b->client, &list, &size);
    return end(0, list, size);
  }
  MPR_OPENCLIP* c = a->openClip;
  if (!c) return end(kMPR_ERR_NOT_OPEN);
  const u32 ref = c->clipRef;
  // The request is queued: the command waits for its event. A request the client cannot queue
  // fails at once.
  auto wait = [&](u8 queued) {
    if (!queued) return end(kMPR_ERR_SOUND);
    b->pending = _MPR_ACTION_REF(a);
    b->pendingClip = ref;
    return u8(1);
  };
  switch (a->cmd) {
    case kMPR_OPEN_PLAY:
      return wait(gc->load(b->client, ref, c->spec.name));
    case kMPR_CLOSE_PLAY:
      gc->eject(b->client, ref);
      return end(0);
    case kMPR_PLAY: {
      p->currentClipRef = ref;
      QVT start{};
      start.hour = start.minute = start.second = start.frame = 0xFF;
      return wait(gc->play(b->client, ref, &start));
    }
    case kMPR_STOP:
      return wait(gc->stop(b->client, ref));
    case kMPR_STILL_CMD:
    case kMPR_SELECT:
    case kMPR_TIMED_STILL_CMD:
      p->currentClipRef = ref;
      return wait(gc->select(b->client, ref));
    case kMPR_TIMED_PLAY_CMD:
      p->currentClipRef = ref;
      return wait(gc->play(b->client, ref, &a->when.clock));
    case kNEXT:
      return wait(gc->next(b->client, ref));
    default:
      return end(0);
  }
}
