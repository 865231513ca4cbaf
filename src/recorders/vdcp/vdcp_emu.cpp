// The VDCP emulator. Every command is answered from inside the port's incoming hook by a nested
// port idle, so the answer leaves within the idle call that received it. Commands of groups 8 to B
// are the extended forms of groups 0 to 3: their IDs are a length byte and characters instead of
// 8 characters padded with spaces. Every ID read from a frame is checked against the frame's data
// and the 63-character ID area.
#include "recorders/vdcp/vdcp_emu.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "media/def.h"
#include "media/dff.h"
#include "net/c.h"
#include "platform/os_folders.h"

namespace {

// The owner has this long to answer a load or a record preparation before VDCP_EMU_IDLE fails the
// cue.
constexpr u32 kCUE_DEADLINE_S = 10;
// Each received command restarts this time; when it runs out the automation counts as gone.
constexpr u32 kAUTOMATION_S = 15;
// Changes to the lists and list queries restart this time, so a burst of new files is announced as
// one batch and a running list walk is not disturbed.
constexpr u32 kPUBLISH_S = 2;
constexpr u32 kREOPEN_FIRST_S = 3;
constexpr u32 kREOPEN_NEXT_S = 10;
constexpr u16 kMONITOR_WINDOW = 6018;
// These two are used for the trace text; the bytes on the line come from the port's pseudo
// commands.
constexpr u8 kACK = 0x04;
constexpr u8 kNAK = 0x05;

std::string _TEXT(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
void _LOG(const char* where, i32 code, const std::string& text = "") { _STDP_LOG(where, code, text.c_str()); }

bool _HAS(SMPTERec r) { return SMPTE_WORD(r) != 0; }

// ---- ID lists ----

VdcpClip* _AT(VdcpIdList* l, u16 i) { return MEM_DB_AT<VdcpClip>(l->items, i); }

// The count is 16 bits wide, so a list stops at 65535 entries. The result points into the list's
// block, which may move when the list grows, so don't hold it across another append.
VdcpClip* _APPEND(VdcpIdList* l, const VdcpClip& c) {
  if (l->count == 0xFFFF || !MEM_DB_ADD_AT_END(&l->items, sizeof(VdcpClip), kMEM_CLEAR)) return nullptr;
  VdcpClip* out = _AT(l, l->count++);
  *out = c;
  return out;
}

void _REMOVE_AT(VdcpIdList* l, u16 i) {
  if (i >= l->count) return;
  MEM_DB_DELETE_BY_INDEX(&l->items, sizeof(VdcpClip), i);
  --l->count;
}

void _CLEAR(VdcpIdList* l) {
  MEM_DISPOSE_PTR(&l->items);
  l->count = 0;
}

// The block changes hands without a copy. The source is reset so that only one list owns the
// block, and the two lists must be different ones, as the target is cleared first.
void _MOVE(VdcpIdList* from, VdcpIdList* to) {
  _CLEAR(to);
  *to = *from;
  *from = VdcpIdList{};
}

// A false return leaves the entries copied so far in the target.
bool _COPY(const VdcpIdList* from, VdcpIdList* to) {
  _CLEAR(to);
  for (u16 i = 0; i < from->count; ++i)
    if (!_APPEND(to, *MEM_DB_AT<VdcpClip>(from->items, i))) return false;
  return true;
}

// Compares an entry's ID with one from a frame; the standard form holds only 8 characters.
bool _ID_MATCHES(ConstStringPtr entry, ConstStringPtr id, bool standard) {
  Str255 e;
  STR_COPY_MAX(e, entry, standard ? 8 : 255);
  return STR_COMPARE(e, id) == 0;
}

// Gives the first match or -1. In the standard form PROMO_0012 and PROMO_0013 are both compared as
// PROMO_00, so a frame asking for PROMO_00 gets whichever stands first in the list.
i32 _FIND(VdcpIdList* l, ConstStringPtr id, bool standard) {
  for (u16 i = 0; i < l->count; ++i)
    if (_ID_MATCHES(_AT(l, i)->id, id, standard)) return i;
  return -1;
}

// ---- the owner ----

u32 _CALL_HOOK(VdcpEmu* e, u32 kind, u32 sub, u32 code, void* data, u32 handle) {
  // Without a hook the queries leave the caller's preset value untouched, so each caller sets a
  // sensible default first.
  return e->hook ? e->hook(e, kind, sub, code, data, e->refcon, handle) : 0;
}

void _REQUEST(VdcpEmu* e, u32 code, u32 handle, void* data = nullptr) {
  _CALL_HOOK(e, kVDCP_EMU_REQUEST, 0, code, data, handle);
}

u32 _PLAYER_STATUS(VdcpEmu* e) {
  // Zero stays when the owner writes nothing, and _PORT_STATUS reports that as idle.
  u32 s = 0;
  _CALL_HOOK(e, kVDCP_EMU_QUERY, kVDCP_EMU_Q_STATUS, 0, &s, e->current.handle);
  return s;
}

void _CLOSE_SLOT(VdcpEmu* e, VdcpEmuSlot* slot) {
  // A slot without a handle holds no loaded clip, so there is nothing for the owner to close.
  if (slot->handle) _REQUEST(e, kVDCP_CLOSE, slot->handle);
  *slot = VdcpEmuSlot{};
}

void _CLOSE_BOTH(VdcpEmu* e) {
  _CLOSE_SLOT(e, &e->current);
  _CLOSE_SLOT(e, &e->next);
  e->changed = 1;
}

// ---- frames ----

struct Answer {
  u8 kind = 0;  // 0 acknowledge, 1 negative acknowledge, 2 reply
  u8 data[128];
  u8 length = 0;
  void Put(u8 b) {
    // Bytes past the 128th are dropped, so writers need no length check of their own.
    if (length < sizeof data) data[length++] = b;
  }
  void Put(const u8* b, u32 n) {
    for (u32 i = 0; i < n; ++i) Put(b[i]);
  }
  // Data is only sent with kind 2. The other kinds go out as a lone byte, whatever was put before.
  void Reply() { kind = 2; }
};

// Reads an ID at the start of the data: standard, 8 characters without trailing blanks and NULs;
// extended, a length byte and up to 63 characters. Answers the bytes taken, 0 when the data is
// too short or the length does not fit the ID area.
u32 _READ_ID(const VdcpEmu* e, const u8* b, u32 n, StringPtr id) {
  // The ID is emptied first, so it is valid even when 0 is returned. The result counts bytes taken
  // and not characters: eight blanks give 8 and an empty ID, and the times that follow are found
  // from it.
  id[0] = 0;
  if (!e->extended) {
    if (n < 8) return 0;
    u8 len = 8;
    while (len && (b[len - 1] == ' ' || b[len - 1] == 0)) --len;
    id[0] = len;
    std::memcpy(id + 1, b, len);
    return 8;
  }
  // The length byte counts too: a length of 10 needs 11 bytes of data.
  if (n < 1 || b[0] > kVDCP_ID_MAX || 1u + b[0] > n) return 0;
  id[0] = b[0];
  std::memcpy(id + 1, b + 1, b[0]);
  return 1u + b[0];
}

// The standard form is always 8 bytes: CLIP1 goes out with three blanks behind it, and a longer ID
// loses everything after its eighth character.
void _PUT_ID(const VdcpEmu* e, Answer* a, ConstStringPtr id) {
  const u8 len = id[0] > kVDCP_ID_MAX ? kVDCP_ID_MAX : id[0];
  if (e->extended) {
    a->Put(len);
    a->Put(id + 1, len);
    return;
  }
  for (u8 i = 0; i < 8; ++i) a->Put(i < len ? id[1 + i] : u8(' '));
}

void _PUT_TC(Answer* a, u32 time) {
  u8 bcd[4];
  _SRS422A_TC2BCD(time, bcd);
  a->Put(bcd, 4);
}

// A time that does not lie wholly inside the data reads as 0, so a command may leave its trailing
// times out.
u32 _TC_AT(const u8* b, u32 n, u32 at) { return at + 4 <= n ? _SRS422A_BCD2TC(b + at) : 0; }

std::string _HEX(const u8* b, u32 n) {
  std::string s;
  char two[3];
  for (u32 i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", b[i]);
    s += two;
  }
  return s;
}

// ---- immediate commands ----

void _IMMEDIATE(VdcpEmu* e, u8 second, const u8* b, u32 n) {
  // Runs only while the automation has control. Commands that are unknown or too short are logged
  // and skipped here, yet still acknowledged, because the answer's kind stays 0.
  switch (second) {
    case 0x00:
      if (e->recordActive) {
        // The clip was put in the main list when the recording was prepared. If it never started
        // there is no material behind the ID, so the entry is taken out again and announced as
        // deleted.
        if (!e->recordStarted) VDCP_EMU_DEL_FILE(e, nullptr, 0, e->pendingClip.id);
        // Both requests need the current handle, so they must go out before the slots are cleared.
        _REQUEST(e, kVDCP_RECORD_END, e->current.handle);
        _REQUEST(e, kVDCP_RECORD_CLOSE, e->current.handle);
        e->recordActive = 0;
        e->current = VdcpEmuSlot{};
        e->next = VdcpEmuSlot{};
        e->changed = 1;
      } else {
        _CLOSE_BOTH(e);
      }
      break;
    case 0x01:
      // The waiting clip starts before the old one is closed, then moves up to be the current one.
      // With nothing waiting, the command plays the current clip.
      if (e->next.handle) {
        _REQUEST(e, kVDCP_PLAY, e->next.handle);
        if (e->current.handle) _REQUEST(e, kVDCP_CLOSE, e->current.handle);
        e->current = e->next;
        e->next = VdcpEmuSlot{};
        e->changed = 1;
      } else {
        _REQUEST(e, kVDCP_PLAY, e->current.handle);
      }
      break;
    case 0x02:
      // A record start without a record preparation before it does nothing.
      if (e->recordActive) {
        e->recordStarted = 1;
        _REQUEST(e, kVDCP_RECORD_START, e->current.handle);
      }
      break;
    case 0x04: _REQUEST(e, kVDCP_STILL, e->current.handle); break;
    case 0x05: {
      i16 one = 1;
      // The owner gets a pointer to a local variable, so it must read the value before the hook
      // returns.
      _REQUEST(e, kVDCP_STEP, e->current.handle, &one);
      break;
    }
    case 0x06: _REQUEST(e, kVDCP_PLAY, e->current.handle); break;
    case 0x07: {
      i32 count = 0;
      // The count comes as one signed byte, where FF means one frame back, or as four bytes with
      // the highest first. Two or three bytes fit neither form and are refused.
      if (n == 1) {
        count = i8(b[0]);
      } else if (n >= 4) {
        count = i32((u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3]);
        // Without the clamp a count of 65536 would become 0 in the 16-bit cast; now it steps
        // 32767.
        count = std::clamp<i32>(count, -32768, 32767);  // the player steps by a 16-bit count
      } else {
        _LOG("[VDCP EMU] Immediate Cmd", second);
        break;
      }
      if (e->prefs.emuOptions & kVDCP_EMU_OPT_TRACE) _LOG("[VDCP EMU] Step", count);
      i16 frames = i16(count);
      _REQUEST(e, kVDCP_STEP, e->current.handle, &frames);
      break;
    }
    case 0x08: {
      if (n < 3) {
        _LOG("[VDCP EMU] Immediate Cmd", second);
        break;
      }
      i32 raw = i32((u32(b[0]) << 16) | (u32(b[1]) << 8) | b[2]);
      // Extends the sign of a 24-bit value: FF FC 00 reads as 16776192, becomes -1024, and so
      // gives a speed of -1.
      if (raw & 0x800000) raw -= 0x1000000;
      f32 speed = f32(raw / 1024);
      if (e->prefs.emuOptions & kVDCP_EMU_OPT_TRACE) {
        _LOG("[VDCP EMU] Shuttle Raw", raw);
        _LOG("[VDCP EMU] Shuttle", i32(speed));
      }
      _REQUEST(e, kVDCP_SHUTTLE, e->current.handle, &speed);
      break;
    }
    case 0x0A: break;
    default: _LOG("[VDCP EMU] Immediate Cmd", second); break;
  }
}

// ---- preset commands ----

void _CUE(VdcpEmu* e, u8 second, const u8* b, u32 n) {
  Str63 id;
  const u32 used = _READ_ID(e, b, n, id);
  if (!used) {
    e->errB = 0x40;
    return;
  }
  // The main list goes first, so a backup clip is used only when the main list has no such ID. An
  // ID found in neither raises 0x40 in errB, as an unreadable one does.
  VdcpIdList* list = &e->ids;
  i32 at = _FIND(list, id, !e->extended);
  if (at < 0) {
    list = &e->backup;
    at = _FIND(list, id, !e->extended);
  }
  if (at < 0) {
    e->errB = 0x40;
    return;
  }
  // Works on a copy, so the times set below apply to this cue only and the list entry keeps its
  // own.
  VdcpClip clip = *_AT(list, u16(at));
  // Command 0x25 carries an in point and a duration behind the ID. With a standard ID they are
  // bytes 8 to 11 and 12 to 15.
  if (second == 0x25) {
    clip.inPoint = SMPTE_REC(_TC_AT(b, n, used));
    clip.duration = SMPTE_REC(_TC_AT(b, n, used + 4));
  } else if (list == &e->backup) {
    // A backup clip cued without times is loaded with both at zero instead of the duration found
    // in its file.
    clip.inPoint = SMPTERec{};
    clip.duration = SMPTERec{};
  }
  e->pendingClip = clip;
  // These bits stay in the port status until the cue ends: success replaces them with 0x80, and
  // _FAIL_CUE clears them.
  e->ps1 = 0x42;
  e->cueDeadline = TIMEOUT_MARK(0, kCUE_DEADLINE_S);
  e->cueWaiting = 1;
  // Counts the loads the owner has not answered yet, so that VDCP_EMU_ACTION_COMPLETED can tell an
  // overtaken load from the latest one.
  ++e->loadsPending;
  // All cue state is set before this request, because the owner may complete the load from inside
  // the hook. The clip is passed by address and is overwritten by the next cue.
  _REQUEST(e, kVDCP_LOAD, 0, &e->pendingClip);
}

// The error bit waits in errB until a port status query reads the error bytes and clears them.
void _FAIL_CUE(VdcpEmu* e) {
  e->ps1 &= u8(~(0x02 | 0x40));
  e->errB = 0x40;
}

void _RECORD_INIT(VdcpEmu* e, const u8* b, u32 n) {
  Str63 id;
  const u32 used = _READ_ID(e, b, n, id);
  if (!used) {
    e->errB = 0x40;
    return;
  }
  const u32 duration = _TC_AT(b, n, used);
  e->ps1 = 0x42;
  e->cueDeadline = TIMEOUT_MARK(0, kCUE_DEADLINE_S);
  e->cueWaiting = 1;
  e->recordStarted = 0;
  QVFSSPEC file{};
  // The file is checked before anything is closed, so a refused ID leaves the loaded clips as they
  // are and only reports a failed cue.
  if (!_VDCP_EMU_RECORD_FILE(e, id, &file)) {
    // The ID becomes a file name: one that is not a plain name inside the folder is refused.
    _LOG("[VDCP EMU] Record ID Refused", -1, _TEXT(id));
    e->cueDeadline = 0;
    e->cueWaiting = 0;
    _FAIL_CUE(e);
    return;
  }
  _CLOSE_BOTH(e);
  // Blanked first so that the in point of an earlier cue is not carried into the recording.
  e->pendingClip = VdcpClip{};
  STR_COPY_MAX(e->pendingClip.id, id, kVDCP_ID_MAX);
  e->pendingClip.file = file;
  e->pendingClip.duration = SMPTE_REC(duration);
  _REQUEST(e, kVDCP_RECORD_PREPARE, 0, &e->pendingClip);
  e->recordActive = 1;
}

void _PRESET(VdcpEmu* e, u8 second, const u8* b, u32 n) {
  switch (second) {
    case 0x1D:
      _LOG("[VDCP EMU] Rename ID", 0);
      // Renaming and deleting by the automation are not carried out. The command is acknowledged,
      // and the refusal shows as an error bit in the next port status that asks for errors.
      e->errA |= 0x80;
      break;
    case 0x21:
    case 0x22:
      // Without a data byte the selected port stays as it was.
      if (n) e->selectedPort = b[0];
      break;
    case 0x23: _RECORD_INIT(e, b, n); break;
    case 0x24:
    case 0x25: _CUE(e, second, b, n); break;
    case 0x26:
      _LOG("[VDCP EMU] Delete ID", 0);
      e->errB |= 0x80;
      break;
    case 0x43: break;
    default: _LOG("[VDCP EMU] Preset Cmd", second); break;
  }
}

// ---- sense commands ----

void _LIST_ANSWER(VdcpEmu* e, Answer* a, bool first) {
  // The count is lowered before it is sent, so it tells how many IDs follow this one. A list of
  // three is answered with 2, 1 and 0 in front of its IDs.
  if (e->listMore) --e->listMore;
  a->Put(u8(e->listMore >> 8));
  a->Put(u8(e->listMore));
  if (e->sendingIndex < e->sending.count) {
    _PUT_ID(e, a, _AT(&e->sending, e->sendingIndex)->id);
    ++e->sendingIndex;
  } else if (e->extended && !first) {
    // Past the end of the list the extended form adds an empty ID, while the standard form sends
    // the two count bytes alone.
    a->Put(0);
  }
}

void _LIST_START(VdcpEmu* e, u8 second, Answer* a) {
  // The walk runs over its own list, so files that come or go between two queries cannot shift the
  // index.
  _CLEAR(&e->sending);
  e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
  if (second == 0x11) {
    // The full list already contains the published additions and lacks the published deletions, so
    // both announcements are settled by it.
    _CLEAR(&e->addedPublished);
    _CLEAR(&e->deletedPublished);
    e->addedIsPublished = e->deletedIsPublished = 0;
    _COPY(&e->ids, &e->sending);
  } else {
    VdcpIdList* published = second == 0x18 ? &e->addedPublished : &e->deletedPublished;
    u8* flag = second == 0x18 ? &e->addedIsPublished : &e->deletedIsPublished;
    // The flag outlives the query that fetches the IDs. The next query drops it, unless another
    // batch has been published in the meantime.
    if (published->count == 0) *flag = 0;
    // Emptying the published list is what lets VDCP_EMU_IDLE publish the next batch.
    _MOVE(published, &e->sending);
  }
  e->sendingIndex = 0;
  e->listMore = e->sending.count;
  if (e->sending.count == 0) {
    // An empty list is a zero count, with an empty ID behind it in the extended form.
    a->Put(0), a->Put(0);
    if (e->extended) a->Put(0);
    return;
  }
  _LIST_ANSWER(e, a, true);
}

void _PORT_STATUS(VdcpEmu* e, const u8* b, u32 n, Answer* a) {
  // The bitmap selects the sections of the answer and is sent back first. The sections follow from
  // the lowest bit up, and that order must be kept, as nothing else marks where one begins.
  const u8 bitmap = n ? b[0] : 0;
  a->Put(bitmap);
  if (bitmap & 0x01) {
    const u32 s = _PLAYER_STATUS(e);
    u8 transport = 0x01;  // idle
    // The first match wins, so the order matters: 0x2000 alone gives 0x04, but 0x2040 fails that
    // test and ends as 0x08.
    if (s & 0x0600)
      transport = 0x10;
    else if (s & 0x0020)
      transport = 0x20;
    else if ((s & 0x0001) || ((s & 0x2000) && !(s & 0x0040)))
      transport = 0x04;
    else if (s & 0x4000)
      transport = 0x01;
    else if (s & 0x0040)
      transport = 0x08;
    // The cue bits and the transport bits share one byte.
    a->Put(u8(e->ps1 | transport));
    a->Put(e->selectedPort);
  }
  if (bitmap & 0x02) a->Put(u8((e->deletedIsPublished ? 0x04 : 0) | (e->addedIsPublished ? 0x02 : 0)));
  if (bitmap & 0x04) {
    a->Put(e->errA), a->Put(e->errB), a->Put(e->errC);
    // Errors are reported once: reading them clears all three bytes.
    e->errA = e->errB = e->errC = 0;
  }
  // The remaining sections have no data behind them but keep their fixed lengths, so the ones
  // after them stay in place.
  const u8 zeros[4] = {0, 0, 0, 0};
  if (bitmap & 0x08) a->Put(zeros, 1);
  if (bitmap & 0x10) a->Put(zeros, 4);
  if (bitmap & 0x20) a->Put(zeros, 3);
  if (bitmap & 0x40) a->Put(zeros, 1);
}

void _POSITION(VdcpEmu* e, const u8* b, u32 n, Answer* a) {
  const u8 kind = n ? b[0] : 0;
  // If the owner has no time to give, the position is reported as 0.
  u32 t = kSMPTE_NO_TIME;
  _CALL_HOOK(e, kVDCP_EMU_QUERY, kVDCP_EMU_Q_TIME, 0, &t, e->current.handle);
  if (t == kSMPTE_NO_TIME) t = 0;
  e->time = t;
  auto minus = [](u32 x, u32 y) {
    // Packed times cannot be subtracted directly, so both go through frame counts. The result
    // stops at 0 when the player is past the end or before the in point.
    const u32 fx = SMPTE_TIME2FRAMES(x), fy = SMPTE_TIME2FRAMES(y);
    return SMPTE_FRAMES2TIME(fx > fy ? fx - fy : 0);
  };
  u32 out = t;
  // Kind 0 is the time remaining: a clip of 30 seconds standing at 12 seconds gives 18. Kind 1
  // counts from the in point if there is one, and other kinds give the player's time unchanged.
  if (kind == 0) out = minus(SMPTE_WORD(e->current.duration), t);
  if (kind == 1 && _HAS(e->current.inPoint)) out = minus(t, SMPTE_WORD(e->current.inPoint));
  a->Put(kind);
  _PUT_TC(a, out);
}

void _SYSTEM_STATUS(const u8* b, u32 n, Answer* a) {
  const u8 bitmap = n ? b[0] : 0;
  // The sections are selected as in the port status. Their contents are constants and do not
  // follow the emulator's state; with all of them the answer is 26 bytes.
  a->Put(bitmap);
  static const u8 kZeros[8] = {};
  if (bitmap & 0x01) {
    static const u8 kStorage[8] = {0, 0, 0, 0x23, 0, 0, 0, 0};  // 23:00:00:00 remaining
    a->Put(kStorage, 8);
  }
  if (bitmap & 0x02) a->Put(kZeros, 2);
  if (bitmap & 0x04) a->Put(kZeros, 1);
  if (bitmap & 0x08) a->Put(kZeros, 2);
  if (bitmap & 0x10) a->Put(kZeros, 4);
  if (bitmap & 0x20) a->Put(kZeros, 2);
  if (bitmap & 0x40) a->Put(kZeros, 6);
}

// Searches in the same order as _CUE, so a query describes the clip that a cue would load. The
// pointer leads into the list and holds only until that list changes.
const VdcpClip* _LOOK_UP(VdcpEmu* e, const u8* b, u32 n) {
  Str63 id;
  if (!_READ_ID(e, b, n, id)) return nullptr;
  i32 at = _FIND(&e->ids, id, !e->extended);
  if (at >= 0) return _AT(&e->ids, u16(at));
  at = _FIND(&e->backup, id, !e->extended);
  return at >= 0 ? _AT(&e->backup, u16(at)) : nullptr;
}

void _SENSE(VdcpEmu* e, u8 second, const u8* b, u32 n, Answer* a) {
  a->Reply();
  switch (second) {
    case 0x01: a->Put(0x01); break;
    case 0x02:
      e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
      _LIST_ANSWER(e, a, false);
      // The answer is kept because command 0x03 sends the same bytes again without moving on in
      // the list.
      std::memcpy(e->lastList, a->data, a->length < sizeof e->lastList ? a->length : sizeof e->lastList);
      e->lastListLength = u8(a->length < sizeof e->lastList ? a->length : sizeof e->lastList);
      break;
    case 0x03: a->Put(e->lastList, e->lastListLength); break;
    case 0x05: _PORT_STATUS(e, b, n, a); break;
    case 0x06: _POSITION(e, b, n, a); break;
    case 0x07:
      if (!e->current.handle) {
        a->Put(0);
      } else {
        a->Put(1);
        _PUT_ID(e, a, e->current.name);
      }
      break;
    case 0x08: a->Put(reinterpret_cast<const u8*>("Omneon:Director"), 15); break;
    case 0x10: _SYSTEM_STATUS(b, n, a); break;
    case 0x11:
    case 0x18:
    case 0x19: _LIST_START(e, second, a); break;
    case 0x14: {
      const VdcpClip* c = _LOOK_UP(e, b, n);
      // An unknown ID gets a zero duration, not an error.
      _PUT_TC(a, c ? SMPTE_WORD(c->duration) : 0);
      break;
    }
    case 0x16: {
      const bool found = _LOOK_UP(e, b, n) != nullptr;
      const u8 yes[3] = {1, 0, 0}, no[3] = {0, 1, 0};
      a->Put(found ? yes : no, 3);
      break;
    }
    default:
      _LOG("[VDCP EMU] Sense Cmd", second);
      // A sense command that is not known is refused with a negative acknowledge, unlike unknown
      // immediate and preset commands.
      a->kind = 1;
      a->length = 0;
      break;
  }
}

// ---- control ----

void _TAKE_CONTROL(VdcpEmu* e) {
  // Called for each command, so an automation that was refused control asks the owner again with
  // its next one.
  if (e->inControl) return;
  e->inControl = 1;
  if (e->prefs.emuOptions & kVDCP_EMU_OPT_ASK) {
    // Starts as allowed, so an owner that ignores the question grants control.
    u8 allowed = 1;
    _REQUEST(e, kVDCP_EMU_WANT_CONTROL, 0, &allowed);
    if (!allowed) e->inControl = 0;
  }
  if (e->inControl) _REQUEST(e, kVDCP_EMU_CONTROL_TAKEN, 0);
}

void _CONTROL_WATCH(VdcpEmu* e) {
  if (!e->automationDeadline || !TIMEOUT_IS_EXPIRED(e->automationDeadline)) return;
  e->automationDeadline = 0;
  if (!e->inControl) return;
  e->inControl = 0;
  // Without the ask option control lapses quietly and the loaded clips stay. With it they are
  // closed and the owner is told. Either way the next command can take control again.
  if (!(e->prefs.emuOptions & kVDCP_EMU_OPT_ASK)) return;
  _CLOSE_BOTH(e);
  _REQUEST(e, kVDCP_EMU_CONTROL_LOST, 0);
}

// ---- folders ----

// The ID of a file: its name, less a three-character extension unless they are kept.
void _ID_FROM_FILE(const VdcpEmu* e, const QVFSSPEC* file, StringPtr id) {
  Str255 name;
  STR_COPY(name, file->name);
  // CLIP.mov has 8 characters and its dot at the fifth, so it becomes CLIP. A name of four
  // characters or fewer is never cut, as nothing would be left of .mov.
  if (!(e->prefs.emuOptions & kVDCP_EMU_OPT_EXTENSIONS) && name[0] > 4 && name[name[0] - 3] == '.') {
    // A second dot among the last three characters means this is no plain extension, and the name
    // is kept whole.
    bool dotInside = false;
    for (u8 i = u8(name[0] - 2); i <= name[0]; ++i) dotInside |= name[i] == '.';
    if (!dotInside) name[0] = u8(name[0] - 4);
  }
  STR_COPY_MAX(id, name, kVDCP_ID_MAX);
}

SMPTERec _MOVIE_DURATION(const QVFSSPEC* file) {
  DATADESCRIPTION d;
  // A file that cannot be described still gets its entry, with a duration of zero.
  if (!DFF_DESCRIBE(file, 16, &d)) return SMPTERec{};
  return SMPTERec{d.duration.hours, d.duration.minutes, d.duration.seconds, d.duration.frames};
}

bool _IS_MOVIE(const QVFSSPEC* file) { return DEF_FILEFORMATS_DETECT(file, nullptr) == FOURCC("MooV"); }

// Compares files by name, directory and volume, so two files that yield the same ID remain
// separate entries.
i32 _FIND_FILE(VdcpIdList* l, const QVFSSPEC* file) {
  for (u16 i = 0; i < l->count; ++i)
    if (QV_FS_OBJ_EQUAL(&_AT(l, i)->file, file, kQV_FS_OBJ_EQUAL_NAME | kQV_FS_OBJ_EQUAL_DIR | kQV_FS_OBJ_EQUAL_VOLUME))
      return i;
  return -1;
}

void _REMOVE_FILE(VdcpEmu* e, VdcpIdList* l, const QVFSSPEC* file, bool announce, const char* logged) {
  const i32 at = _FIND_FILE(l, file);
  if (at < 0) return;
  // The announcement and the log both read the entry, so they must come before it is removed.
  if (announce) _APPEND(&e->deletedPending, *_AT(l, u16(at)));
  _LOG(logged, 0, _TEXT(_AT(l, u16(at))->id));
  _REMOVE_AT(l, u16(at));
  e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
  e->changed = 1;
}

u32 _VDCP_EMU_FOLDERHOOK(QV_FS_OBJ_HOTENTRY* entry, i32 event, u32, void* refcon) {
  auto* e = static_cast<VdcpEmu*>(refcon);
  static const SMPTERec kNone{};
  switch (event) {
    // During the first pass files are listed as they are found, without an announcement. Later
    // ones are left alone until the folder watch reports them ready.
    case kQV_FS_OBJ_HOT_NEW:
      if (e->watchInitial) VDCP_EMU_ADD_FILE(e, &entry->file, 0, nullptr, kNone, kNone);
      break;
    case kQV_FS_OBJ_HOT_READY:
      // A file listed during the first pass has been there since the start: it is not news.
      if (!e->watchInitial) VDCP_EMU_ADD_FILE(e, &entry->file, _FIND_FILE(&e->ids, &entry->file) < 0, nullptr, kNone, kNone);
      break;
    case kQV_FS_OBJ_HOT_VANISHED: _REMOVE_FILE(e, &e->ids, &entry->file, true, "[VDCP EMU] File Removed"); break;
    case kQV_FS_OBJ_HOT_PASS_END: e->watchInitial = 0; break;
    default: break;
  }
  return 1;
}

u32 _VDCP_EMU_BU_FOLDERHOOK(QV_FS_OBJ_HOTENTRY* entry, i32 event, u32, void* refcon) {
  auto* e = static_cast<VdcpEmu*>(refcon);
  switch (event) {
    case kQV_FS_OBJ_HOT_NEW:
    case kQV_FS_OBJ_HOT_READY: {
      // The same rule as for the main folder in one test: new files count only in the first pass,
      // ready ones only after it.
      if ((event == kQV_FS_OBJ_HOT_NEW) != (e->backupInitial != 0)) break;
      if (!_IS_MOVIE(&entry->file) || _FIND_FILE(&e->backup, &entry->file) >= 0) break;
      VdcpClip c{};
      c.file = entry->file;
      c.duration = _MOVIE_DURATION(&entry->file);
      _ID_FROM_FILE(e, &entry->file, c.id);
      // Backup clips are not announced and are not part of the ID list sent to the automation.
      // They can only be cued or queried by an ID it already knows.
      if (_APPEND(&e->backup, c)) _LOG("[VDCP EMU] Backup File Added", 0, _TEXT(c.id));
      break;
    }
    case kQV_FS_OBJ_HOT_VANISHED: _REMOVE_FILE(e, &e->backup, &entry->file, false, "[VDCP EMU] Backup File Removed"); break;
    case kQV_FS_OBJ_HOT_PASS_END: e->backupInitial = 0; break;
    default: break;
  }
  return 1;
}

bool _FOLDER(const char* url, QVFSSPEC* out) {
  if (!url[0]) return false;
  char u[500];
  // Copies 500 bytes whatever the text's length, so the caller must pass a buffer of at least that
  // size and not a short literal.
  std::memcpy(u, url, sizeof u);
  u[sizeof u - 1] = 0;
  return QV_FS_OBJ_OBJURL_TO_FSPEC(u, out, kOBJURL_TO_FSPEC_MUST_EXIST, 2);
}

// ---- the pipe ----

void _VDCP_EMU_PIPE_STATUS(CLS_PIPE*, i16 status, void* refcon) {
  auto* e = static_cast<VdcpEmu*>(refcon);
  if (status == kCLS_PIPE_OPENED || status == kCLS_PIPE_REOPENED) {
    e->linkUp = 1;
    e->reopenDeadline = 0;
  } else if (status == kCLS_PIPE_CLOSED || status == kCLS_PIPE_CONNECT_FAILED) {
    // A failed line is tried again after 3 s and then every 10 s, so the automation gets back in.
    const bool first = e->linkUp || !e->reopenDeadline;
    e->linkUp = 0;
    // A line that was up is retried after 3 seconds. When that attempt fails, linkUp is already 0
    // and _REOPEN has left a deadline set, so the wait becomes 10.
    e->reopenDeadline = TIMEOUT_MARK(0, first ? kREOPEN_FIRST_S : kREOPEN_NEXT_S);
  }
}

void _REOPEN(VdcpEmu* e) {
  if (e->linkUp || !e->reopenDeadline || !TIMEOUT_IS_EXPIRED(e->reopenDeadline)) return;
  // Armed again before the open, so an attempt that brings no status at all is still repeated.
  e->reopenDeadline = TIMEOUT_MARK(0, kREOPEN_NEXT_S);
  _LOG("[VDCP EMU] Reopening Connection", 0);
  CLS_PIPE_OPEN_ASYNC(e->pipe, &e->prefs.address);
}

u32 _EVENT(StdpPort*, u32, u32, void*, void*) { return 0; }

}  // namespace

// ---- received commands ----

u32 _VDCP_EMU_STDP_CMD(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, void* owner) {
  if (code != kSTDP_INCOMING || !cmd || !owner) return 0;
  auto* e = static_cast<VdcpEmu*>(owner);
  const u8* b = static_cast<const u8*>(data);
  // Missing or overlong data is treated as none, and the handlers below then take their paths for
  // short data.
  if (!b || length > kSTDP_DATA_MAX) length = 0;
  e->automationDeadline = TIMEOUT_MARK(0, kAUTOMATION_S);
  _TAKE_CONTROL(e);
  const bool trace = e->prefs.emuOptions & kVDCP_EMU_OPT_TRACE;
  const u8 command = cmd->command, second = cmd->command2;
  if (trace) {
    std::string text = "CMD: " + _HEX(&command, 1) + "\xE2\x80\xA2" + _HEX(&second, 1);
    if (length) text += " DATA: " + _HEX(b, length);
    _LOG("[VDCP EMU] Cmd", 0, text);
  }
  const u8 wireGroup = u8(command >> 4);
  u8 group = wireGroup;
  // A first byte of B0 is group B, so the IDs are extended and it is handled as group 3. The reply
  // goes out under group B again, with 0x80 added to the second byte: 05 is answered as 85. The
  // flag is kept in the emulator because the ID helpers read it.
  e->extended = group >= 8 && group <= 0xB;
  if (e->extended) group = u8(group - 8);
  Answer a;
  switch (group) {
    case 0: _LOG("[VDCP EMU] System Cmd", second); break;
    case 1:
      // Without control, immediate and preset commands are acknowledged but not carried out. Sense
      // commands are answered regardless.
      if (e->inControl) _IMMEDIATE(e, second, b, length);
      break;
    case 2:
      if (e->inControl) _PRESET(e, second, b, length);
      break;
    case 3: _SENSE(e, second, b, length, &a); break;
    default:
      _LOG("[VDCP EMU] Unhandled Command Group", wireGroup);
      a.kind = 1;
      break;
  }
  // A lone acknowledge (a byte of its own), a negative acknowledge, or the reply frame.
  if (a.kind == 0)
    STDP_CMD_TYPE1(port, 0, kSTDP_PSEUDO, kSTDP_PSEUDO_ACK, nullptr, 0, 0, nullptr, 0, 0);
  else if (a.kind == 1)
    STDP_CMD_TYPE1(port, 0, kSTDP_PSEUDO, kSTDP_PSEUDO_NACK, nullptr, 0, 0, nullptr, 0, 0);
  else
    STDP_CMD_TYPE1(port, 0, wireGroup, u8(second + 0x80), a.data, a.length, 0, nullptr, 0, 0);
  STDP_PORT_IDLE(port);
  if (trace) {
    // FF stands in the trace for the group when the answer was a lone byte.
    const u8 g = a.kind == 2 ? wireGroup : 0xFF;
    const u8 s2 = a.kind == 2 ? u8(second + 0x80) : a.kind == 1 ? kNAK : kACK;
    std::string text = "Cmd: " + _HEX(&g, 1) + "\xE2\x80\xA2" + _HEX(&s2, 1);
    if (a.length) text += " DATA: " + _HEX(a.data, a.length);
    _LOG("[VDCP EMU] Ret", 0, text);
  }
  return 0;
}

bool _VDCP_EMU_RECORD_FILE(const VdcpEmu* e, ConstStringPtr id, QVFSSPEC* out) {
  // A null argument or an unresolved record folder refuses every ID.
  if (!e || !id || !out || !e->recordOk) return false;
  const u8 len = id[0] > kVDCP_ID_MAX ? kVDCP_ID_MAX : id[0];
  std::string name(reinterpret_cast<const char*>(id + 1), len);
  // Hidden names and names with two dots in a row are refused, even where the dots would be
  // harmless, as in A..B.
  if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == ':') return false;
  std::string folder, path;
  if (!FT_SPEC_TO_HOST_PATH(&e->recordSpec, &folder) || !OS_PATH_JOIN_CHECKED(folder, name, &path)) return false;
  // The joined name must sit directly in the folder, and must not be a link that leads elsewhere.
  char realFolder[PATH_MAX], realParent[PATH_MAX];
  std::string parent, last;
  OS_PATH_SPLIT(path, &parent, &last);
  // Both sides are resolved, so a record folder that is itself reached through a link still
  // compares equal.
  if (!::realpath(folder.c_str(), realFolder) || !::realpath(parent.c_str(), realParent)) return false;
  if (std::strcmp(realFolder, realParent) != 0 || last != name) return false;
  struct stat st {};
  // lstat looks at the name itself, where stat would follow the link and hide it. A name that does
  // not exist yet passes, as a new recording needs.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  return FT_SPEC_FROM_HOST_PATH(path, out, 0);
}

// ---- the monitor window ----

namespace {

constexpr i16 kWM_HIT = 14, kWM_INIT = 18, kWM_CLOSED = 20, kWM_IDLE = 22;
constexpr u32 kMONITOR_FLAGS = 0x4061;

std::string _TC_TEXT(SMPTERec r) {
  // A zero time is shown as an empty cell.
  if (!_HAS(r)) return "";
  Str255 t;
  SMPTE_TIME2STRING(SMPTE_WORD(r), t, 1);
  return _TEXT(t);
}

void _LIST_CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  auto* e = static_cast<VdcpEmu*>(user);
  text[0] = 0;
  *disabled = 0;
  // The window may ask for a row that has just been removed, so the row is checked against the
  // list as it is now.
  if (!e || row >= e->ids.count) return;
  const VdcpClip* c = _AT(&e->ids, u16(row));
  switch (column) {
    case 0: STR_COPY(text, c->id); break;
    case 1: QV_PSTR_FROM_C(text, _TC_TEXT(c->inPoint).c_str()); break;
    case 2: QV_PSTR_FROM_C(text, _TC_TEXT(c->duration).c_str()); break;
    case 3: STR_COPY(text, c->file.name); break;
    case 4:
      if (c->file.name[0] && !QV_FS_OBJ_FSPEC_TO_PATHNAME(&c->file, text)) text[0] = 0;
      break;
    default: break;
  }
}

// The list's row count and its head follow the main list.
void _MONITOR_LIST(VdcpEmu* e) {
  std::string title = "Clip ID (";
  title += std::to_string(e->ids.count);
  title += ")";
  // The first column's title points at this buffer, so writing here changes the head as well.
  QV_PSTR_FROM_C(e->listTitle, title.c_str(), 63);
  if (e->list && QV_UI()->columnListSetCount) QV_UI()->columnListSetCount(e->list, e->ids.count);
}

void _MONITOR_TEXT(QVWIND* w, u16 element, ConstStringPtr text) {
  // The window layer may leave services out, so each one is tested before use.
  if (QV_UI()->elementSetTitle) QV_UI()->elementSetTitle(w, element, text);
}

void _MONITOR_SETUP(QVWIND* w, VdcpEmu* e) {
  const QVUISERVICES* ui = QV_UI();
  static const char* const kHEADS[] = {nullptr, "Start", "Duration", "Filename", "Pathname"};
  static const u16 kWIDTHS[] = {150, 80, 80, 130, 152};
  // Static because the column record holds only pointers to the titles, which must outlive this
  // function.
  static Str63 heads[5];
  QVCOLUMNLIST& c = e->listColumns;
  c = QVCOLUMNLIST{};
  c.columns = 5;
  for (u16 i = 0; i < 5; ++i) {
    if (kHEADS[i]) QV_PSTR_FROM_C(heads[i], kHEADS[i]);
    c.titles[i] = kHEADS[i] ? heads[i] : e->listTitle;
    c.widths[i] = kWIDTHS[i];
  }
  c.cell = _LIST_CELL;
  c.user = e;
  if (ui->elementSetVariant) ui->elementSetVariant(w, kVDCP_EMU_MON_CONTROL, 1);
  if (ui->columnListNew) e->list = ui->columnListNew(w, kVDCP_EMU_MON_LIST, kVDCP_EMU_MON_LIST_BAR, &c);
  _MONITOR_LIST(e);
}

void _MONITOR_SHOW(QVWIND* w, VdcpEmu* e) {
  _MONITOR_TEXT(w, kVDCP_EMU_MON_CURRENT, e->current.name);
  _MONITOR_TEXT(w, kVDCP_EMU_MON_NEXT, e->next.name);
  _MONITOR_LIST(e);
}

// The selected ID goes, announced as deleted.
void _MONITOR_REMOVE(VdcpEmu* e) {
  // With nothing selected the row is the no-row value, which the range test below turns away.
  const u32 row = e->list && QV_UI()->columnListSelected ? QV_UI()->columnListSelected(e->list) : kQV_COLUMN_LIST_NO_ROW;
  if (row >= e->ids.count) return;
  // Only the list entry goes; the file itself stays on disk. The copy for the announcement must be
  // made before the removal.
  _APPEND(&e->deletedPending, *_AT(&e->ids, u16(row)));
  _LOG("[VDCP EMU] File Removed", 0, _TEXT(_AT(&e->ids, u16(row))->id));
  _REMOVE_AT(&e->ids, u16(row));
  e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
  e->changed = 1;
  _MONITOR_LIST(e);
}

// A movie chosen in the file picker is added and announced.
void _MONITOR_ADD(VdcpEmu* e) {
  QVFSSPEC file{};
  if (e->watchOk) file = e->watchSpec;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Add a file");
  static const u32 kMOVIE = FOURCC("MooV");
  if (!FT_SFOPEN(&file, prompt, &kMOVIE, 1)) return;
  static const SMPTERec kNone{};
  // No name is given, so the ID is made from the file name, and the zero times have the duration
  // read from the movie.
  VDCP_EMU_ADD_FILE(e, &file, 1, nullptr, kNone, kNone);
  _MONITOR_LIST(e);
}

}  // namespace

u32 _VDCP_EMU_MONITOR_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                           void* userData) {
  auto* e = static_cast<VdcpEmu*>(userData);
  const QVUISERVICES* ui = QV_UI();
  // Without user data only the standard handling is left. VDCP_EMU_KILL relies on this when it can
  // detach the window but not close it.
  if (e) switch (message) {
      case kWM_INIT:
        _MONITOR_SETUP(window, e);
        _MONITOR_SHOW(window, e);
        return 0;
      case kWM_IDLE:
        // The box is written only when it differs from the state, not on each idle message.
        if (ui->elementGetValue && ui->elementSetValue &&
            (ui->elementGetValue(window, kVDCP_EMU_MON_CONTROL) != 0) != (e->inControl != 0))
          ui->elementSetValue(window, kVDCP_EMU_MON_CONTROL, e->inControl ? 1 : 0);
        // Code that changes lists or slots just sets this flag; the redraw happens here, once for
        // however many changes came before.
        if (e->changed) {
          e->changed = 0;
          _MONITOR_SHOW(window, e);
        }
        break;
      case kWM_HIT:
        if (b == kVDCP_EMU_MON_LIST) {
          i16 column = -1;
          if (e->list && ui->columnListClick) ui->columnListClick(e->list, &column);
          return 1;
        }
        if (b == kVDCP_EMU_MON_REMOVE) {
          _MONITOR_REMOVE(e);
          return 1;
        }
        if (b == kVDCP_EMU_MON_ADD) {
          _MONITOR_ADD(e);
          return 1;
        }
        if (b == kVDCP_EMU_MON_CONTROL) return 1;  // it only shows
        break;
      case kWM_CLOSED:
        // the window goes with its list
        e->list = nullptr;
        if (e->monitor == window) e->monitor = nullptr;
        break;
      default: break;
    }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// ---- the emulator ----

VdcpEmu* VDCP_EMU_NEW(const VdcpPrefs* prefs, VDCP_EMU_HOOK ownerHook, void* ownerRefcon) {
  if (!prefs) return nullptr;
  auto* e = static_cast<VdcpEmu*>(MEM_NEW_PTR(sizeof(VdcpEmu), kMEM_CLEAR));
  if (!e) return nullptr;
  e->prefs = *prefs;
  // The settings come from outside, so the folder texts are ended by force before they are read as
  // strings.
  e->prefs.watchFolder[sizeof e->prefs.watchFolder - 1] = 0;
  e->prefs.backupFolder[sizeof e->prefs.backupFolder - 1] = 0;
  e->prefs.recordFolder[sizeof e->prefs.recordFolder - 1] = 0;
  CLS_ADR* a = &e->prefs.address;
  u16 index = 0;
  if (a->kind == kCLS_ADR_SERIAL) {
    const i32 i = C_INDEX_FROM_NAME(a->serialName);
    if (C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr) {
      // A serial name that is not found leaves the index at 0 and the port settings unchanged.
      index = u16(i);
      con->settings.speed = 12;
      con->settings.dataBits = 4;
      con->settings.parity = 3;
      con->settings.handshake = 1;
    }
  }
  CLS_PIPE_NEW(&e->pipe, a->kind, _VDCP_EMU_PIPE_STATUS, e, 0, index);
  StdpParams p{};
  p.protocol = kSTDP_VDCP;
  p.controller = 0;
  if (e->pipe) e->port = STDP_PORT_NEW(&p, e->pipe, _EVENT, e, _VDCP_EMU_STDP_CMD);
  // One test covers both failures, since the port stays null when the pipe could not be made.
  if (!e->port) {
    if (e->pipe) CLS_PIPE_KILL(e->pipe, &e->pipe);
    MEM_DISPOSE_PTR(&e);
    return nullptr;
  }
  e->hook = ownerHook;
  e->refcon = ownerRefcon;
  e->selectedPort = e->prefs.playPort;
  CLS_PIPE_OPEN_ASYNC(e->pipe, a);
  if (const QVUISERVICES* ui = QV_UI(); ui && ui->windowNewExt) {
    QVWIND* w = ui->windowNewExt(kMONITOR_WINDOW, kMONITOR_FLAGS, _VDCP_EMU_MONITOR_HOOK, e, FOURCC("VDCP"));
    Str63 title;
    QV_PSTR_FROM_C(title, "VDCP Emulator");
    if (w && ui->windowSetTitle) ui->windowSetTitle(w, title);
    if (w && ui->windowShowPrefered) ui->windowShowPrefered(w);
    e->monitor = w;
  }
  // Recordings go to the watch folder when no record folder is set.
  e->recordOk = _FOLDER(e->prefs.recordFolder[0] ? e->prefs.recordFolder : e->prefs.watchFolder, &e->recordSpec);
  e->watchOk = _FOLDER(e->prefs.watchFolder, &e->watchSpec);
  e->backupOk = _FOLDER(e->prefs.backupFolder, &e->backupSpec);
  if (e->watchOk)
    e->watch = QV_FS_OBJ_HOTFOLDER_SETUP(&e->watchSpec, kQV_FS_OBJ_HOT_WAIT_READY, _VDCP_EMU_FOLDERHOOK, e);
  if (e->backupOk)
    e->backupWatch = QV_FS_OBJ_HOTFOLDER_SETUP(&e->backupSpec, kQV_FS_OBJ_HOT_WAIT_READY, _VDCP_EMU_BU_FOLDERHOOK, e);
  // Until the first pass over each folder ends, the files found there are listed without being
  // announced.
  e->watchInitial = 1;
  e->backupInitial = 1;
  return e;
}

void VDCP_EMU_KILL(VdcpEmu** address) {
  if (!address || !*address) return;
  VdcpEmu* e = *address;
  // The folder watches, the window and the port all hold the emulator's address, so they must go
  // before the record is freed.
  QV_FS_OBJ_HOTFOLDER_KILL(&e->watch);
  QV_FS_OBJ_HOTFOLDER_KILL(&e->backupWatch);
  // The window goes now: its hook must not meet the emulator again.
  if (const QVUISERVICES* ui = QV_UI(); ui && e->monitor) {
    if (ui->windowClose) ui->windowClose(static_cast<QVWIND*>(e->monitor));
    else if (ui->windowSetUserData) ui->windowSetUserData(static_cast<QVWIND*>(e->monitor), nullptr);
  }
  e->monitor = nullptr;
  e->list = nullptr;
  // The port was built on the pipe, so it goes first.
  STDP_PORT_KILL(&e->port);
  CLS_PIPE_KILL(e->pipe, &e->pipe);
  // A list added to the emulator must be added here too, or its block is lost.
  VdcpIdList* lists[] = {&e->ids, &e->backup, &e->sending, &e->addedPending, &e->addedPublished,
                         &e->deletedPending, &e->deletedPublished};
  for (VdcpIdList* l : lists) _CLEAR(l);
  MEM_DISPOSE_PTR(address);
}

void VDCP_EMU_IDLE(VdcpEmu* e) {
  if (!e) return;
  // The owner did not answer in time: the cue fails, and with cueWaiting cleared a late answer is
  // ignored.
  if (e->cueDeadline && TIMEOUT_IS_EXPIRED(e->cueDeadline)) {
    e->cueDeadline = 0;
    if (e->cueWaiting) {
      e->cueWaiting = 0;
      e->loadsPending = 0;
      _FAIL_CUE(e);
    }
  }
  QV_FS_OBJ_HOTFOLDER_SCAN(e->watch);
  QV_FS_OBJ_HOTFOLDER_SCAN(e->backupWatch);
  // While the line is down only the pipe is served, so that it can connect; the port has nobody to
  // talk to.
  if (e->linkUp)
    STDP_PORT_IDLE(e->port);
  else
    CLS_PIPE_IDLE(e->pipe);
  _REOPEN(e);
  if (e->publishDeadline && TIMEOUT_IS_EXPIRED(e->publishDeadline)) {
    e->publishDeadline = 0;
    // A batch is published only when the one before has been fetched. Otherwise it stays pending,
    // and the fetch itself restarts the deadline, so it comes out about two seconds later.
    if (e->addedPublished.count == 0 && e->addedPending.count) {
      _MOVE(&e->addedPending, &e->addedPublished);
      e->addedIsPublished = 1;
    }
    if (e->deletedPublished.count == 0 && e->deletedPending.count) {
      _MOVE(&e->deletedPending, &e->deletedPublished);
      e->deletedIsPublished = 1;
    }
  }
  _CONTROL_WATCH(e);
}

void VDCP_EMU_ACTION_COMPLETED(VdcpEmu* e, u32 action, i32 result, u32 handle) {
  if (!e || (action != kVDCP_LOAD && action != kVDCP_RECORD_PREPARE)) return;
  if (!e->cueWaiting || !e->cueDeadline) return;
  if (e->loadsPending) --e->loadsPending;
  // Two quick cues leave two loads pending. The first answer lowers the count to 1 and its clip is
  // closed; the second lowers it to 0 and is used.
  if (result == 0 && e->loadsPending && handle) {
    // The answer to a load the automation has since replaced: that clip goes again.
    _LOG("[VDCP EMU] Previous Clip Load Cancelled", 0);
    _REQUEST(e, kVDCP_CLOSE, handle);
    return;
  }
  e->cueDeadline = 0;
  e->cueWaiting = 0;
  if (result != 0 || !handle) {
    _FAIL_CUE(e);
    e->changed = 1;
    return;
  }
  // Only one clip can wait, so an earlier one that was never played is closed.
  _CLOSE_SLOT(e, &e->next);
  e->next.handle = handle;
  STR_COPY_MAX(e->next.name, e->pendingClip.id, kVDCP_ID_MAX);
  e->next.inPoint = e->pendingClip.inPoint;
  e->next.duration = e->pendingClip.duration;
  if (e->ps1 & 0x02) e->ps1 = 0x80;  // cue done
  // Read while the old clip is still the current one, as the query uses that handle.
  const u32 s = _PLAYER_STATUS(e);
  // With nothing loaded the new clip becomes current at once. If the current clip is not playing,
  // or stands still, it is closed and replaced by the new one as a still. If it is playing, the
  // new clip waits in the next slot for the play command.
  if (!e->current.handle) {
    e->current = e->next;
    e->next = VdcpEmuSlot{};
  } else if (!(s & 0x0001) || (s & 0x0040)) {
    _REQUEST(e, kVDCP_CLOSE, e->current.handle);
    _REQUEST(e, kVDCP_STILL, e->next.handle);
    e->current = e->next;
    e->next = VdcpEmuSlot{};
  }
  // The ID is listed as soon as the recording is prepared, and a stop before the start takes it
  // out again.
  if (action == kVDCP_RECORD_PREPARE) {
    VdcpClip c{};
    c.duration = e->pendingClip.duration;
    c.file = e->pendingClip.file;
    STR_COPY_MAX(c.id, e->pendingClip.id, kVDCP_ID_MAX);
    if (_APPEND(&e->ids, c)) {
      _LOG("[VDCP EMU] File Added (by Record)", 0, _TEXT(c.id));
      _APPEND(&e->addedPending, c);
      e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
    }
  }
  e->changed = 1;
}

void VDCP_EMU_ADD_FILE(VdcpEmu* e, const QVFSSPEC* file, u8 announce, ConstStringPtr name, SMPTERec duration,
                       SMPTERec inPoint) {
  if (!e) return;
  e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
  Str63 n{};
  if (name) STR_COPY_MAX(n, name, kVDCP_EMU_OWNER_ID_MAX);
  _LOG(file ? "[VDCP EMU] File Add" : "[VDCP EMU] File Modifiy", 0, _TEXT(n));
  // Files that are not movies are ignored. A call without a file passes and changes or creates an
  // entry by its name.
  if (file && !_IS_MOVIE(file)) return;
  // A given name decides which entry is meant, compared in full length; without one the file
  // decides. No match adds a new entry.
  i32 at = n[0] ? _FIND(&e->ids, n, false) : file ? _FIND_FILE(&e->ids, file) : -1;
  if (at >= 0) {
    _LOG("[VDCP EMU] File Updated", 0, _TEXT(n));
  } else {
    VdcpClip blank{};
    if (!_APPEND(&e->ids, blank)) return;
    at = e->ids.count - 1;
    _LOG("[VDCP EMU] File Added", 0, _TEXT(n));
  }
  VdcpClip* c = _AT(&e->ids, u16(at));
  // A zero time means not given, so this call cannot set an in point back to zero.
  if (_HAS(inPoint)) c->inPoint = inPoint;
  if (_HAS(duration))
    c->duration = duration;
  else if (file)
    c->duration = _MOVIE_DURATION(file);
  if (n[0])
    STR_COPY(c->id, n);
  else if (file)
    _ID_FROM_FILE(e, file, c->id);
  else
    QV_PSTR_FROM_C(c->id, "error");
  if (file) c->file = *file;
  // Copied only after all fields are filled in, since the pending list keeps its own copy.
  if (announce) _APPEND(&e->addedPending, *c);
  e->changed = 1;
}

// The entry is found by name alone; the file and the announce value are not used, and a deletion
// that finds its entry is always announced.
void VDCP_EMU_DEL_FILE(VdcpEmu* e, const QVFSSPEC*, u8, ConstStringPtr name) {
  if (!e || !name) return;
  e->publishDeadline = TIMEOUT_MARK(0, kPUBLISH_S);
  Str63 n;
  // Cut to the same length as in VDCP_EMU_ADD_FILE, so an overlong name still finds the entry it
  // made.
  STR_COPY_MAX(n, name, kVDCP_EMU_OWNER_ID_MAX);
  _LOG("[VDCP EMU] File Remove", 0, _TEXT(n));
  const i32 at = _FIND(&e->ids, n, false);
  if (at < 0) return;
  _APPEND(&e->deletedPending, *_AT(&e->ids, u16(at)));
  _REMOVE_AT(&e->ids, u16(at));
  _LOG("[VDCP EMU] File Removed", 0, _TEXT(n));
  e->changed = 1;
}
