// The prompter player: each open clip is a script loaded on the player's prompter under the
// clip's reference, from a file of the client's (URL or path) or from a buffer sent with the clip.
// Open Clip ends when the prompter reports the script's layout complete; that wait is held as an
// action reference with its generation and the script's reference, so a late report ends nothing.
// The transport commands move the prompter's scroll position; its idle pass reports position,
// length and state.
#include <cstring>
#include <new>

#include "framework/mem.h"
#include "framework/mem_buf.h"
#include "framework/str.h"
#include "peripherals/prompt.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"

namespace {

struct Prompter {
  MPR_DEV* player;
  PROMPT* prompter;
  MPR_ACTIONREF pending;  // the Open Clip waiting for its script
  u32 pendingClip;
};

Prompter* _BLOCK(MPR_DEV* p) { return p ? static_cast<Prompter*>(p->driver) : nullptr; }
PromptSettings* _PREFS(DEVSETUP* s) { return reinterpret_cast<PromptSettings*>(s->driver); }

void _CLOSE(MPR_DEV* p) {
  Prompter* b = _BLOCK(p);
  if (!b) return;
  PROMPT_KILL(&b->prompter);
  delete b;
  p->driver = nullptr;
}

u32 _OPEN(MPR_DEV* p, DEVSETUP* setup) {
  if (!p || !setup) return 0;
  auto* b = new (std::nothrow) Prompter{};
  if (!b) return 0;
  b->player = p;
  b->prompter = PROMPT_NEW(setup->name, _PREFS(setup), _MPR_DEV_PROMPT_HOOK, b);
  if (!b->prompter) {
    delete b;
    return 0;
  }
  p->driver = b;
  return 1;
}

// Open Clip: 1 taken (the script was accepted and the command waits), 0 not taken, or an error
// to end with at once.
i32 _LOAD(Prompter* b, MPR_OPENCLIP* c, u8* taken) {
  *taken = 0;
  const u32 flags = c->spec.flags;
  if (flags & (kCLIPSPEC_URL | kCLIPSPEC_PATH)) {
    QVFSSPEC file{};
    const i32 error = MPR_CLIENT_FILE(&c->spec, kMPR_CLIENT_READ, &file);
    if (error) return error;
    *taken = PROMPT_FILE_LOAD(b->prompter, c->clipRef, &file);
    return 0;
  }
  if (flags & kCLIPSPEC_BUFFER) {
    const auto* buffer = static_cast<const MEMBUF*>(MPR_HANDLE_GET(c->spec.clipId, kMPR_HANDLE_BUFFER));
    if (!buffer) return kMPR_ERR_NOT_FOUND;
    *taken = PROMPT_FILE_LOAD_FROM_BUF(b->prompter, c->clipRef, buffer->data, buffer->data ? buffer->dataSize : 0);
  }
  return 0;
}

void _STATUS(MPR_DEV* p, Prompter* b) {
  PROMPT_IDLE(b->prompter);
  SMPTERec position{}, length{};
  u32 flags = 0;
  if (!PROMPT_GET_STATUS(b->prompter, &position, &length, &flags)) return;
  _MPR_DEV_SET_TC(p, &p->status.tc, SMPTE_WORD(position));
  _MPR_DEV_SET_TC(p, &p->status.out, SMPTE_WORD(length));
  u32 bits = 0;
  if (flags & kPROMPT_IDLE) bits |= kMPR_STATE_IDLE;
  if (flags & kPROMPT_PLAYING) bits |= kMPR_STATE_PLAY;
  if (flags & kPROMPT_STILL) bits |= kMPR_STATE_STILL;
  constexpr u32 kSHOWN = kMPR_STATE_IDLE | kMPR_STATE_PLAY | kMPR_STATE_STILL;
  if ((p->status.state & kSHOWN) == bits) return;
  _MPR_DEV_MODIFY_STATUS(p, 0, kSHOWN & ~bits, 0);
  if (bits) _MPR_DEV_MODIFY_STATUS(p, 0, bits, 1);
  p->statusChanged = 1;
}

}  // namespace

void _MPR_DEV_PROMPT_HOOK(PROMPT*, u32 event, u32 reference, void* block) {
  auto* b = static_cast<Prompter*>(block);
  if (!b || event != kPROMPT_EV_LOADED) return;
  if (!_MPR_ACTION_EXISTS(b->pending) || reference != b->pendingClip) return;
  const MPR_ACTIONREF ref = b->pending;
  b->pending = MPR_ACTIONREF{};
  b->pendingClip = 0;
  _MPR_DEV_CONTROL_END(ref, 0, reference, nullptr, 0);
}

u32 _MPR_DEV_MAIN_PROMPTER(MPR_DEV* p, i16 selector, void* argument) {
  auto* setup = static_cast<DEVSETUP*>(argument);
  switch (selector) {
    case kMPR_SEL_OPEN:
      return _OPEN(p, setup);
    case kMPR_SEL_KILL:
      _CLOSE(p);
      return 1;
    case kMPR_SEL_IDLE:
      if (Prompter* b = _BLOCK(p)) _STATUS(p, b);
      return 0;
    case kMPR_SEL_DEFAULTS:
      if (!setup) return 0;
      _MPR_SET_TIMING(setup, kMPR_T_PLAY, 0, 0, 2, 0);
      PROMPT_INIT_PREF(_PREFS(setup));
      return 1;
    case kMPR_SEL_EDIT:
      return setup ? PROMPT_EDIT_PREF(_PREFS(setup)) : 0;
    case kMPR_SEL_REOPEN:
      _CLOSE(p);
      return _OPEN(p, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x80, desc->caps2 = 0x7E7, desc->caps3 = 0;
      desc->maxPlayClips = 10, desc->maxRecordClips = 0;
      std::memset(desc->playTypes, 0, sizeof desc->playTypes);
      desc->playTypes[0] = FOURCC("PRMP");
      QV_PSTR_FROM_C(desc->label, "Prompter");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_PROMPTER(MPR_DEV* p, MPR_ACTION* a) {
  Prompter* b = _BLOCK(p);
  if (!b) return 0;
  auto end = [&](i32 error) {
    _MPR_DEV_CONTROL_END(p, error, a->clipRef, nullptr, 0);
    return u8(1);
  };
  auto result = [&](u8 done) { return end(done ? 0 : kMPR_ERR_SOUND); };
  MPR_OPENCLIP* c = a->openClip;
  if (!c && a->cmd != kMPR_CLIPLIST && a->cmd != kMPR_SET_PROPS) return end(kMPR_ERR_NOT_OPEN);
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: {
      // The wait is set before the load: a prompter may report the layout while it loads.
      b->pending = _MPR_ACTION_REF(a);
      b->pendingClip = c->clipRef;
      u8 taken = 0;
      const i32 error = _LOAD(b, c, &taken);
      if (error || !taken) b->pending = MPR_ACTIONREF{}, b->pendingClip = 0;
      if (error) return end(error);
      return taken;
    }
    case kMPR_CLOSE_PLAY:
      return result(PROMPT_FILE_UNLOAD(b->prompter, c->clipRef));
    case kMPR_FFD:
    case kMPR_REW:
    case kMPR_SHUTTLE:
      return result(PROMPT_CONTROL(b->prompter, a->cmd, &a->speed));
    case kMPR_PLAY:
    case kMPR_STILL_CMD:
      return result(PROMPT_FILE_SELECT(b->prompter, c->clipRef) && PROMPT_CONTROL(b->prompter, a->cmd, &a->speed));
    case kMPR_STEP:
      return result(PROMPT_CONTROL(b->prompter, kMPR_STEP, &a->count));
    case kMPR_GOTO:
      return result(PROMPT_CONTROL(b->prompter, kMPR_GOTO, &a->sel.tc));
    case kMPR_SELECT:
      return result(PROMPT_FILE_SELECT(b->prompter, c->clipRef));
    case kMPR_SET_PROPS:
      if (a->props && MEM_GET_SIZE_PTR(a->props) >= sizeof(PROP) && a->props[0].code == FOURCC("WIND")) {
        auto* window = static_cast<QVWIND*>(MPR_HANDLE_GET(a->props[0].object, kMPR_HANDLE_WINDOW));
        const f32 v = a->props[0].value;
        const i16 index = v >= -32768.f && v <= 32767.f ? i16(v) : 0;
        PROMPT_SET_OUTPUT(b->prompter, window, index);
      }
      return end(0);
    default:
      return end(0);
  }
}
