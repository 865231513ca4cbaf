// What a player tells the rest of the system: its description and status, the status hooks they
// are published to, the clip-list changes a player reports or the system finds by polling, the
// texts of the player error codes and the audio level query. Main thread, inside the idle step.
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "players/mpr_internal.h"

namespace {

// Keeps each player's status, description and clip-change records current and passes them on. The
// modify functions write a field only when its value differs and then set statusChanged, so
// repeating a driver's report causes no new change. Clip changes collect in the added and removed
// lists of the player, fed either by a direct report or by the polling completion, which compares
// each new clip list with the one kept from the poll before. The broadcasts hand a record to the
// panes and to the network server, which only marks its subscribers and sends later from its idle
// step.
const ConstStringPtr kTAG = reinterpret_cast<ConstStringPtr>("\x03MPR");

// Puts one clip into `into` (overwriting the entries of the same non-zero clip id) and takes that
// clip id out of `from`.
void _REPORT_ONE(CLIPSPEC** into, CLIPSPEC** from, const CLIPSPEC& clip) {
  // A clip id of 0 identifies nothing, so such a clip skips the matching and is always appended.
  // With a non-zero id the latest report wins: a clip added and then removed ends up only in the
  // removed list.
  bool overwritten = false;
  if (clip.clipId) {
    const u32 n = MEM_DB_OBJCOUNT(*into, sizeof(CLIPSPEC));
    for (u32 i = 0; i < n; ++i)
      if ((*into)[i].clipId == clip.clipId) {
        (*into)[i] = clip;
        overwritten = true;
      }
    // Runs backwards because a deletion moves the later entries down; those have been checked
    // already.
    for (u32 i = MEM_DB_OBJCOUNT(*from, sizeof(CLIPSPEC)); i-- > 0;)
      if ((*from)[i].clipId == clip.clipId) MEM_DB_DELETE_BY_INDEX(from, sizeof(CLIPSPEC), i);
  }
  if (overwritten) return;
  // The count taken before growing is the index of the new entry.
  const u32 n = MEM_DB_OBJCOUNT(*into, sizeof(CLIPSPEC));
  if (MEM_DB_ADD_AT_END(into, sizeof(CLIPSPEC), kMEM_CLEAR)) (*into)[n] = clip;
}

void _LOG_CLIP(const char* text, i32 code, ConstStringPtr name) {
  Str255 where;
  QV_PSTR_FROM_C(where, text);
  QV_CORE_MESSAGE(where, code, name, kTAG, 0, 1);
}

const CLIPSPEC* _BY_NAME(const CLIPSPEC* list, u32 n, ConstStringPtr name) {
  for (u32 i = 0; i < n; ++i)
    if (STR_COMPARE(list[i].name, name) == 0) return &list[i];
  return nullptr;
}

}  // namespace

// ---- queries ----

namespace {

// A copy of one of the player's records, its device id stamped when still 0.
template <typename T>
u8 _COPY_OUT(u32 deviceId, T MPR_DEV::*record, T* out) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p) return 0;
  // A null out turns the call into a plain test that the player exists.
  if (out) {
    *out = p->*record;
    if (!out->deviceId) out->deviceId = p->setup.deviceId;
  }
  return 1;
}

}  // namespace

u8 MPR_GET_STATUS(u32 deviceId, DEVSTATUS* out) { return _COPY_OUT(deviceId, &MPR_DEV::status, out); }

u8 MPR_DESCRIBE(u32 deviceId, DEVDESC* out) { return _COPY_OUT(deviceId, &MPR_DEV::desc, out); }

u8 MPR_ADD_STATUS_HOOK(u32 deviceId, MPR_STATUS_HOOK hook, u32 refcon) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p || !hook) return 0;
  // Hook and refcon together identify an entry. Adding the same pair again succeeds without a
  // second entry, so one delete is enough to remove it.
  for (u32 i = 0; i < p->hookCount; ++i)
    if (p->hooks[i].hook == hook && p->hooks[i].refcon == refcon) return 1;
  if (!MEM_DB_ADD_AT_END(&p->hooks, sizeof(MPR_HOOKENTRY), kMEM_CLEAR)) return 0;
  p->hooks[p->hookCount++] = MPR_HOOKENTRY{hook, refcon};
  return 1;
}

u8 MPR_DEL_STATUS_HOOK(u32 deviceId, MPR_STATUS_HOOK hook, u32 refcon) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p) return 0;
  for (u32 i = 0; i < p->hookCount; ++i)
    if (p->hooks[i].hook == hook && p->hooks[i].refcon == refcon) {
      MEM_DB_DELETE_BY_INDEX(&p->hooks, sizeof(MPR_HOOKENTRY), i);
      // hookCount is kept apart from the array and must change with it, since the loops here trust
      // it as their bound.
      --p->hookCount;
      return 1;
    }
  return 0;
}

u8 MPR_GET_VUMETER_LEVELS(u32 deviceId, MPR_VULEVELS* levels) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p || !p->opened || !levels) return 0;
  // The driver fills a record of our own of one fixed size; a count beyond it is cut.
  MPR_VULEVELS mine{};
  const u8 r = u8(p->main(p, kMPR_SEL_VU, &mine));
  if (mine.count > kMPR_VU_ENTRIES) mine.count = kMPR_VU_ENTRIES;
  *levels = mine;
  return r;
}

// ---- changes ----

u32 _MPR_DEV_MODIFY_STATUS(MPR_DEV* p, u8, u32 bits, u8 on) {
  // Idle stands for the absence of any other state. From idle, setting play gives idle|play, which
  // is cut to play; clearing play then gives 0, which becomes idle again. Setting idle while
  // another bit is on therefore has no effect.
  u32 s = on ? p->status.state | bits : p->status.state & ~bits;
  if (s == 0)
    s = kMPR_STATE_IDLE;
  else if ((s & kMPR_STATE_IDLE) && s != kMPR_STATE_IDLE)
    s &= ~kMPR_STATE_IDLE;
  if (s != p->status.state) {
    p->status.state = s;
    p->statusChanged = 1;
  }
  return s;
}

void _MPR_DEV_SET_TC(MPR_DEV* p, SMPTERec* field, u32 value) {
  if (SMPTE_WORD(*field) == value) return;
  *field = SMPTE_REC(value);
  p->statusChanged = 1;
}

// Play wins when both are true. Going from play to still passes through idle: the first call
// clears play, the second sets still and so drops idle.
void _MPR_DEV_SET_PLAY_STILL(MPR_DEV* p, bool playing, bool still) {
  _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, playing ? 1 : 0);
  _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_STILL, !playing && still ? 1 : 0);
}

void _MPR_DEV_MODIFY_DEV_STATUS(MPR_DEV* p, u32 bits, u8 on) {
  const u32 s = on ? p->status.devStatus | bits : p->status.devStatus & ~bits;
  if (s == p->status.devStatus) return;
  p->status.devStatus = s;
  p->statusChanged = 1;
}

void _MPR_DEV_MODIFIED_CLIP_STATUS(MPR_DEV* p, const MPR_OPENCLIP* clip) {
  if (!p || !clip) return;
  // playClips may exceed the entries the record holds, so the scan is limited to the array.
  const u32 n = p->status.playClips < kMPR_PLAY_CLIPS ? p->status.playClips : kMPR_PLAY_CLIPS;
  for (u32 i = 0; i < n; ++i) {
    CLIPSTATUS& e = p->status.play[i];
    if (e.clipRef != clip->clipRef) continue;
    if (SMPTE_WORD(e.in) != SMPTE_WORD(clip->clipIn) || SMPTE_WORD(e.out) != SMPTE_WORD(clip->clipOut)) {
      e.in = clip->clipIn;
      e.out = clip->clipOut;
      p->statusChanged = 1;
    }
    return;
  }
}

// status->deviceId selects the player whose subscribers are marked. What they receive is the
// player's own record as it stands when the server's idle step sends it, not the one passed here.
void _MPR_BROADCAST_STATUS(DEVSTATUS* status) {
  if (gMPRSYS) _MPR_SRV_DEV_STATUS_CHANGED(gMPRSYS, status);
  MPR_PANE_UPDATE_STATUS(status);
}

void _MPR_BROADCAST_DESCRIPTION(DEVDESC* desc) {
  MPR_PANE_UPDATE_DESCRIPTION(desc);
  if (gMPRSYS) _MPR_SRV_DEV_DESC_CHANGED(gMPRSYS, desc);
}

u8 MPR_CLIPLIST_CHANGED(u32 deviceId, const CLIPSPEC* added, const CLIPSPEC* removed, u32 addedCount,
                        u32 removedCount) {
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p) return 0;
  if (added && addedCount) {
    for (u32 i = 0; i < addedCount; ++i) _REPORT_ONE(&p->added, &p->removed, added[i]);
    _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_ADDED, 1);
    // Set explicitly because the added bit may still be on from an earlier report; the call above
    // would then see no difference and the new clips would go unannounced.
    p->statusChanged = 1;
  }
  if (removed && removedCount) {
    for (u32 i = 0; i < removedCount; ++i) _REPORT_ONE(&p->removed, &p->added, removed[i]);
    _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_DELETED, 1);
    p->statusChanged = 1;
  }
  return 1;
}

void MPR_ERROR2TEXT(i32 error, StringPtr text) {
  // Stays in place for every code without a case, 0 included.
  const char* t = "General Failure";
  switch (error) {
    case kMPR_ERR_NOT_OPEN: t = "Specified Clip not Open"; break;
    case kMPR_ERR_NOT_FOUND: t = "Specified Clip not Found"; break;
    case kMPR_ERR_SOUND: t = "SoundManager Failure"; break;
    case kMPR_ERR_VTR: t = "VTR Failure"; break;
    case kMPR_ERR_CD: t = "CD Audio Failure"; break;
    case kMPR_ERR_MAX_CLIPS: t = "Maximum number of open Clips reached"; break;
    default: break;
  }
  if (text) QV_PSTR_FROM_C(text, t);
}

// ---- automatic clip detection ----

u32 _MPR_DEV_AUTO_CLIPDETECT_COMPLETION(u32 deviceId, i32 error, u16, u32, void* data, u32 size, u32) {
  CLIPSPEC* list = static_cast<CLIPSPEC*>(data);
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  if (!p) {
    MEM_DISPOSE_PTR(&list);
    return 0;
  }
  // Mark and pending flag are reset before the error check, so a failed poll ends like a good one
  // but leaves the previous list as the basis.
  p->detectMark = TIMEOUT_MARK(0, 5);
  p->detectPending = 0;
  if (error) {
    MEM_DISPOSE_PTR(&list);
    return 0;
  }
  // The first good list is only the starting point; otherwise every clip already on the device
  // would be reported as added.
  if (!p->detectPrimed) {
    p->detectPrimed = 1;
    MEM_DISPOSE_PTR(&p->detected);
    p->detected = list;
    return 0;
  }
  const u32 n = size / u32(sizeof(CLIPSPEC));
  const u32 nOld = MEM_DB_OBJCOUNT(p->detected, sizeof(CLIPSPEC));
  for (u32 i = 0; i < n; ++i) {
    CLIPSPEC& c = list[i];
    const u32 end = SMPTE_WORD(c.sel.end);
    // A clip with a zero end is not reported yet but stays in the list. Once its end is set, the
    // next poll finds it by name with a different end and treats it as growing.
    if (!end) continue;
    const CLIPSPEC* old = _BY_NAME(p->detected, nOld, c.name);
    if (!old) {
      _LOG_CLIP("Autodetect - Clip is added to Device (without Growing)", i32(SMPTE_TIME2FRAMES(end)), c.name);
      MPR_CLIPLIST_CHANGED(deviceId, &c, nullptr, 1, 0);
    } else if (SMPTE_WORD(old->sel.end) == end) {
      if (old->flags & kCLIPSPEC_GROWING) {
        _LOG_CLIP("Autodetect - Clip is added to Device (no more Growing)", i32(SMPTE_TIME2FRAMES(end)), c.name);
        MPR_CLIPLIST_CHANGED(deviceId, &c, nullptr, 1, 0);
      }
    } else {
      // The flag goes into the new list, which the next poll reads as the old one. A clip ending
      // at 8 s, then 10 s, then 10 s is marked at the second poll and reported as added at the
      // third.
      c.flags |= kCLIPSPEC_GROWING;
      _LOG_CLIP("Autodetect - Clip is Added in Device (Growing)", i32(SMPTE_TIME2FRAMES(end)), c.name);
    }
  }
  for (u32 i = 0; i < nOld; ++i)
    if (!_BY_NAME(list, n, p->detected[i].name)) _LOG_CLIP("Autodetect - Clip is removed from Device", 0, p->detected[i].name);
  // Freed only after both loops, since old points into this list.
  MEM_DISPOSE_PTR(&p->detected);
  p->detected = list;
  return 0;
}

// State bits that no map entry names keep their value. An entry whose lower mask has several bits
// counts as on when any of them is set in word.
void _MPR_DEV_APPLY_STATE_BITS(MPR_DEV* p, u32 word, const MPR_BITMAP* map, u32 count) {
  for (u32 i = 0; i < count; ++i) _MPR_DEV_MODIFY_STATUS(p, 0, map[i].player, (word & map[i].lower) ? 1 : 0);
}

void _MPR_DEV_APPLY_DEV_BITS(MPR_DEV* p, u32 word, const MPR_BITMAP* map, u32 count) {
  for (u32 i = 0; i < count; ++i) _MPR_DEV_MODIFY_DEV_STATUS(p, map[i].player, (word & map[i].lower) ? 1 : 0);
}
