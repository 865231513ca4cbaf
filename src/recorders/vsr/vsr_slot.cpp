// The VideoStore macro table and slot drivers. A macro is started in a free one of the base's 48
// entries, acknowledged by the unit, and finished later in the status reply with a status code
// (some complete on the acknowledge); a busy macro number is retried, other failures reach the
// caller as -status with the unit's error text logged. The slot driver turns deck actions into
// macros for its slot, reports its board once per on-line period, and its state and time changes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "recorders/vsr/vsr.h"

namespace {

struct ErrorText {
  u8 code;
  const char* text;
};

// _VSR_MACROCODE_TO_TEXT looks the status up here by code, so order does not matter and codes may
// share a text. Two entries are more than failures: _VSR_BASE_MACRO_FINISHED sends a macro again
// on 0xA1 and counts 0xA4 as success.
const ErrorText kERRORS[] = {
    {0x10, "Command not supported by this board. Please check the board type."},
    {0x12, "This Clip ID doesn't exist. Please check Clip ID."},
    {0x13, "This Clip ID already exists. Please use another Clip ID."},
    {0x14, "The clip is being recorded. Please wait until recording ends."},
    {0x15, "The clip is being played. Please stop playback first."},
    {0x16, "The clip is protected. Please release the protection first."},
    {0x17, "The clip is damaged and cannot be used."},
    {0x20, "Invalid slot number. Please check the slot setting."},
    {0x21, "No board is installed in this slot."},
    {0x22, "The board in this slot does not respond."},
    {0x23, "Invalid time code. Please check the time code."},
    {0x24, "Invalid parameter. Please check the command data."},
    {0x25, "Disk full. Cannot register any more clips. Please check the remainder."},
    {0x26, "The clip is already opened in another mode."},
    {0x27, "The clip is already opened in another mode."},
    {0x28, "The clip is already opened in another mode."},
    {0x29, "The clip is already opened in another mode."},
    {0x2A, "No clip is opened on this slot."},
    {0x2B, "The encoder is not ready to record. Please check the input signal."},
    {0x2D, "The in point is after the out point. Please check the time codes."},
    {0x2F, "The clip cannot be played from the specified position."},
    {0x30, "Invalid speed. Please check the shuttle speed."},
    {0x31, "The specified frame is outside the clip."},
    {0x32, "The clip is too short for this command."},
    {0x33, "The clip is not paused. Please pause the clip first."},
    {0x51, "Disk error. Please check the disk drives."},
    {0x52, "Disk read error. Please check the disk drives."},
    {0x53, "Disk write error. Please check the disk drives."},
    {0x54, "Disk not ready. Please wait until the disks are mounted."},
    {0x55, "Disk array degraded. Please replace the failed drive."},
    {0x56, "Disk array rebuilding. Performance may be reduced."},
    {0x57, "Disk array failed. Please contact service."},
    {0x61, "Network error. Please check the network connection."},
    {0x62, "Invalid IP address. Please check the address."},
    {0x63, "Invalid gateway address. Please check the address."},
    {0x64, "Invalid network mask. Please check the mask."},
    {0x65, "The network settings could not be stored."},
    {0x66, "The transfer was interrupted. Please retry."},
    {0x67, "The remote unit does not respond."},
    {0x81, "No input signal. Please check the encoder input."},
    {0x82, "Input signal unstable. Please check the encoder input."},
    {0x83, "Reference signal missing. Please check the reference input."},
    {0x84, "Video standard mismatch. Please check the system setting."},
    {0x91, "No VTR connected. Please check the VTR connection."},
    {0x92, "VTR is in LOCAL MODE. Please check VTR setting: Set VTR in remote mode."},
    {0x93, "No tape in the VTR. Please insert a tape."},
    {0x94, "The VTR tape is write protected."},
    {0x95, "The VTR does not respond. Please check the VTR."},
    {0x9A, "No time code on the tape. Please check the tape."},
    {0x9B, "Cannot register a Clip shorter than 3 seconds. Please encode a Clip of 3 seconds or longer."},
    {0x9C, "The VTR search failed. Please check the time code."},
    {0x9D, "The VTR preroll failed. Please check the tape."},
    {0x9E, "The VTR transfer was aborted."},
    {0xA0, "Macro not defined. Please check the macro command."},
    {0xA1, "This Macro No is being used."},
    {0xA2, "Invalid Macro No. Please use 01 to 48."},
    {0xA3, "Macro aborted by another command."},
    {0xA4, "Cannot accept this command with the current status.\t"},
    {0xA5, "Too many macros running. Please wait."},
    {0xA7, "The command timed out on the board."},
    {0xA8, "The board is busy. Please retry later."},
    {0xA9, "The clip is at its start."},
    {0xAA, "The clip is at its end."},
    {0xAB, "Played to the File End."},
    {0xAC, "Recorded to the maximum clip length."},
    {0xAF, "The command was cancelled."},
    {0xB0, "Clip name too long. Please use 55 characters or less."},
    {0xB1, "Invalid clip name. Please check the characters."},
    {0xB2, "Invalid clip attribute."},
    {0xB3, "Invalid bit rate. Please check the encoder setting."},
    {0xB4, "Invalid resolution. Please check the encoder setting."},
    {0xB5, "Invalid audio setting. Please check the audio channels."},
    {0xB6, "Invalid closed caption setting."},
    {0xB7, "Invalid input selection. Please check the encoder setting."},
    {0xB8, "The setting cannot be changed while recording."},
    {0xB9, "The setting cannot be changed while playing."},
    {0xBA, "The setting could not be stored."},
    {0xBC, "Clip list is being updated. Please retry later."},
    {0xBD, "Clip list is full."},
    {0xBE, "Clip information could not be read."},
    {0xBF, "Clip information could not be written."},
    {0xC0, "System busy. Please retry later."},
    {0xC1, "System error. Please restart the VSR-2000."},
    {0xC2, "Memory error. Please restart the VSR-2000."},
    {0xC3, "Configuration error. Please check the system settings."},
    {0xFD, "Logical error in VSR-2000 software 1."},
    {0xFE, "Logical error in VSR-2000 software 2."},
    {0xFF, "Logical error in VSR-2000 software 3."},
};

// The completion is taken out of the entry before it is called, so a macro reports at most once
// even if the callback leads back here. The entry itself stays in use; freeing it is a separate
// step that must come after, since _FREE drops the completion uncalled.
void _COMPLETE(VsrMacro& m, i32 result) {
  VSR_COMPLETION c = m.completion;
  m.completion = nullptr;
  if (c) c(result, nullptr, m.ref);
}

// The entry's number, command, slot and data are left as they were. The number has to survive,
// because _VSR_BASE_MACRO_FINISHED checks it against the number the unit reports.
void _FREE(VsrMacro& m) {
  m.inUse = 0, m.started = 0, m.completeOnStart = 0, m.completion = nullptr, m.length = 0;
}

// Turns a two-digit BCD number into binary: 0x48 gives 4 * 10 + 8 = 48. Nibbles above 9 are not
// rejected here (0x1F gives 25); the caller's comparison with the entry's own number deals with
// those.
u8 _INDEX(u8 bcd) { return u8((bcd >> 4) * 10 + (bcd & 0x0F)); }

// Writes the high byte first, whatever the host's byte order: 0x00001234 goes out as 00 00 12 34.
void _PUT32(u8* out, u32 v) { out[0] = u8(v >> 24), out[1] = u8(v >> 16), out[2] = u8(v >> 8), out[3] = u8(v); }

void _PUT_TC(u8* out, u32 tc) { _SRS422A_TC2BCD(tc, out); }

}  // namespace

// ---- macros ----

void _VSR_MACROCODE_TO_TEXT(u8 status, char* out, std::size_t size) {
  // This text stays when the table has no matching code, so the caller gets a printable line for
  // any status. The code is appended in hex, and snprintf cuts the line to the buffer's size.
  const char* text = "Unlisted error.";
  for (const auto& e : kERRORS)
    if (e.code == status) text = e.text;
  std::snprintf(out, size, "[VSR] Error: \"%s\" [%02x]", text, status);
}

// Counts the macros the unit has acknowledged. An entry that was sent but not yet acknowledged is
// in use without being started, and is not counted.
u8 _VSR_BASE_MACRO_COUNT(const VsrBase* b) {
  u8 n = 0;
  for (const VsrMacro& m : b->macros) n += m.started ? 1 : 0;
  return n;
}

// Claims a table entry and sends the macro. False means it was refused and the completion will not
// be called, so the caller still owns whatever ref points at. True means the outcome goes through
// the completion, which may already have run with -1 if sending failed.
bool _VSR_BASE_MACRO_CMD(VsrBase* b, u8 command, const u8* data, u8 length, VSR_COMPLETION completion, DECK_REF ref,
                         u8 slot) {
  // These commands report success when the unit acknowledges them. Their entry stays in use until
  // the final status arrives, so it still counts in the check for a repeated command below.
  const bool onStart = command == 0x23 || command == 0x30 || command == 0x2F || command == 0x25 || command == 0x2B;
  u8 same = 0;
  for (const VsrMacro& m : b->macros) same += m.inUse && m.slot == slot && m.command == command ? 1 : 0;
  const bool many = command == 0x41 || command == 0x06 || command == 0x45;
  // A command already in use on the same slot is refused. 0x41, 0x06 and 0x45 may repeat freely,
  // and 0x2F may be there twice: with one in use a second passes, with two a third is refused.
  // Command 0 skips the check.
  if (command && same && !many && !(command == 0x2F && same < 2)) {
    _VSR_LOG(b, "[VSR] Same Macro Already Started", command, true);
    return false;
  }
  // Both flags must be clear for an entry to count as free. If the loop runs off the end, the
  // table is full and nothing has been changed.
  u8 i = 0;
  while (i < kVSR_MACROS && (b->macros[i].inUse || b->macros[i].started)) ++i;
  if (i == kVSR_MACROS) {
    _VSR_LOG(b, "[VSR] All Macro's running", 0, true);
    return false;
  }
  VsrMacro& m = b->macros[i];
  m.inUse = 1;
  m.started = 0;
  m.completion = completion;
  m.ref = ref;
  m.completeOnStart = onStart;
  m.command = command;
  m.slot = slot;
  m.length = 0;
  // The data is copied because a retry after status 0xA1 sends it again long after the caller's
  // buffer has gone. A length of 0 marks a macro that has no data to repeat.
  if (data && length >= 1 && length <= kVSR_MACRO_DATA) {
    m.length = length;
    std::memcpy(m.data, data, length);
  }
  // The entry is filled in before sending, and its zero-based index goes along as the ref. If the
  // send is refused, the abort completes the macro with -1 and frees the entry, and the result is
  // still true, so the caller hears of the failure once.
  if (!STDP_CMD_VSR(b->port, FOURCC("macr"), command, m.number, data, data ? length : 0, 0, _VSR_BASE_STDP_COMPLETION,
                    i, 0))
    _VSR_BASE_MACRO_ABORTED(b, i);
  return true;
}

// Takes the zero-based table index, unlike _VSR_BASE_MACRO_FINISHED, which takes the BCD number. A
// macro that completes here keeps its entry, and a later failure status for it is logged but no
// longer reaches the caller.
void _VSR_BASE_MACRO_STARTED(VsrBase* b, u8 index) {
  if (index >= kVSR_MACROS) return;
  VsrMacro& m = b->macros[index];
  if (!m.inUse) return;  // ended meanwhile (off-line, or the sync found it gone)
  m.started = 1;
  if (m.completeOnStart) _COMPLETE(m, 0);
}

void _VSR_BASE_MACRO_ABORTED(VsrBase* b, u8 index) {
  if (index >= kVSR_MACROS) {
    _VSR_LOG(b, "[VSR] Macronum out off range", index + 1);
    return;
  }
  VsrMacro& m = b->macros[index];
  _VSR_LOG(b, "[VSR] Macro Abort", index + 1, true);
  // The entry is still in use while the callback runs, so a macro started from there lands in
  // another entry and is not wiped by the _FREE that follows. It also means that the callback
  // cannot start the same command on the same slot, unless that command may repeat.
  _COMPLETE(m, -1);
  _FREE(m);
}

// Handles the final status of one macro. The BCD number from the unit is checked for range and
// against the entry before anything is touched, so a garbled number cannot end someone else's
// macro.
void _VSR_BASE_MACRO_FINISHED(VsrBase* b, u8 number, u8 status) {
  const u8 n = _INDEX(number);
  if (n < 1 || n > kVSR_MACROS) {
    _VSR_LOG(b, "[VSR] Macronum out off range", number);
    return;
  }
  VsrMacro& m = b->macros[n - 1];
  if (m.number != number) {
    _VSR_LOG(b, "[VSR] Macronum not correct", number, true);
    return;
  }
  // 0xA4 is reported to the caller as 0, the same as a plain success, and its error text is not
  // logged.
  const bool ok = status == 0 || status == 0xA4;
  if (!ok) {
    char text[200];
    _VSR_MACROCODE_TO_TEXT(status, text, sizeof text);
    _VSR_LOG(b, text, -i32(status));
  }
  // A status for an entry that is free or not yet acknowledged changes nothing. The error text has
  // been logged by then, so a failure still leaves a trace.
  if (!m.inUse || !m.started) {
    _VSR_LOG(b, "[VSR] Unlisted Macro Finsihed", number, true);
    return;
  }
  if (status == 0xA1) {
    _VSR_LOG(b, "[VSR] Macro Retry", number, true);
    // The retry needs its own copy: _FREE clears the completion and length, and the new macro may
    // be given this very entry, whose data would then be both source and target. Freeing first
    // also keeps the repeated-command check from refusing the retry because of the old entry.
    VsrMacro old = m;
    _FREE(m);
    // A macro that completed on the acknowledge has no completion left, so its retry does not
    // report a second time. If the table refuses the retry, a completion still waiting gets -0xA1,
    // which is -161.
    if (!_VSR_BASE_MACRO_CMD(b, old.command, old.length ? old.data : nullptr, old.length, old.completion, old.ref,
                             old.slot) &&
        old.completion)
      old.completion(-0xA1, nullptr, old.ref);
    return;
  }
  if (!ok) _VSR_LOG(b, "[VSR] Macro Fail", status);
  // Failures arrive as the negative status, so 0x25 becomes -37. Macros that complete on the
  // acknowledge are left out, as they have had their result.
  if (!m.completeOnStart) _COMPLETE(m, ok ? 0 : -i32(status));
  _FREE(m);
}

// ---- slot reports ----

void _VSR_BASE_SLOT_STATE_CHANGED(VsrBase* b, u8 index, bool force) {
  const VsrSlotState& now = b->slots[index];
  const VsrSlotState& was = b->prevSlots[index];
  for (VsrSlot* s = b->slotDrivers; s; s = s->next) {
    if (s->prefs.slot != index + 1 || !s->hook) continue;
    // The word and the time below are locals, so the hook has to copy what it wants to keep.
    // Report 2 is a changed state, 3 a forced repeat of an unchanged one and 1 a new time; a state
    // report and a time report can both go out in one pass.
    u32 word = u32(now.state) | b->status;
    if (now.state != was.state)
      s->hook(s, kVSR_REPORT, 2, 0, &word, s->refcon);
    else if (force)
      s->hook(s, kVSR_REPORT, 3, 0, &word, s->refcon);
    if (now.time != was.time) {
      u32 t = now.time;
      s->hook(s, kVSR_REPORT, 1, 0, &t, s->refcon);
    }
  }
}

// ---- naming a new clip: 41, then 45, then the clip's information ----

u32 _VSR_ENCODE_GETINFO_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref) {
  // A provisional NACK is not the final answer. The info completion stays in place for the reply
  // or failure that follows.
  if (code == kSTDP_NACK && cmd->provisional) return 0;
  auto* s = reinterpret_cast<VsrSlot*>(ref);
  (void)port;
  // Cleared before it is called, so that the callback can start naming another clip:
  // kVSR_NAME_CLIP refuses while this is set.
  VSR_COMPLETION c = s->infoCompletion;
  s->infoCompletion = nullptr;
  const u8* r = static_cast<const u8*>(data);
  // The fixed length of 66 is what makes the reads below valid: the name starts at byte 11 and is
  // at most 54 long, so it ends by byte 64. On failure the caller gets the info as it stood before
  // the request.
  if (code != kSTDP_REPLY || !r || length != 66 || r[0] != 0x60) {
    if (c) c(-1, &s->info, s->infoRef);
    return 0;
  }
  s->info.attribute = r[6];
  s->info.duration = SMPTE_REC(_VSR_BCD_TIME(r + 7));
  // The name ends at the first zero byte or after 54 characters, whichever comes first. The stored
  // name is cleared before the copy so that nothing of a longer earlier name remains behind it.
  u8 len = 0;
  while (len < 54 && r[11 + len]) ++len;
  s->info.nameLength = len;
  std::memset(s->info.name, 0, sizeof s->info.name);
  std::memcpy(s->info.name, r + 11, len);
  s->base->diskPending = 1;
  if (c) c(0, &s->info, s->infoRef);
  return 0;
}

namespace {

bool _KNOWN(const VsrBase* b, u32 id) {
  for (u16 i = 0; i < b->loadedCount; ++i)
    if (b->loaded[i] == id) return true;
  return false;
}

// Picks the next clip ID missing from the loaded list. IDs are eight decimal digits packed as BCD,
// so counter 1234 becomes 0x00001234. The counter moves on with each try, so an ID handed out but
// not yet in the list is not offered again until the count wraps at 100 million.
u32 _FREE_CLIP_ID(VsrBase* b) {
  u32 id = 0;
  do {
    ++b->lastClip;
    u32 v = b->lastClip % 100000000u;
    id = 0;
    for (int shift = 0; shift < 32; shift += 4) id |= (v % 10) << shift, v /= 10;
  } while (_KNOWN(b, id));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", id);
  Str255 w, t;
  QV_PSTR_FROM_C(w, "[VSR] New Generated Clip ID");
  QV_PSTR_FROM_C(t, hex);
  if (b->prefs.trace) QV_CORE_ERROR(w, 0, t);
  return id;
}

// Turns a speed into a single-bit band; the sign is dropped because the callers send the direction
// in a separate byte. The two scales agree below 50 and part above it: 70 gives 0x10 for a VTR but
// 0x40 for a decoder slot.
u8 _SPEED_BAND(f32 v, bool vtr) {
  const f32 a = std::fabs(v);
  if (a < 10) return 0x01;
  if (a < 20) return 0x02;
  if (a < 30) return 0x04;
  if (a < 40) return 0x08;
  if (vtr) return a < 80 ? 0x10 : 0x20;
  if (a < 50) return 0x10;
  if (a < 60) return 0x20;
  if (a < 80) return 0x40;
  return 0x80;
}

void _DONE(VSR_COMPLETION completion, i32 result, void* data, DECK_REF ref) {
  if (completion) completion(result, data, ref);
}

// What record start does on the unit's acknowledge: the new ID joins the list, which is read again.
struct RecordStart {
  VsrSlot* slot;
  VSR_COMPLETION completion;
  DECK_REF ref;
  u32 id;
};

u32 _RECORD_STARTED(i32 result, void*, DECK_REF ref) {
  auto* r = reinterpret_cast<RecordStart*>(ref);
  VsrBase* b = r->slot->base;
  if (result == 0) {
    // The count goes up only when the list could grow. If it could not, the ID is missing from
    // this list, but the rebuild is still requested.
    if (MEM_DB_ADD_AT_END(&b->building, sizeof(u32), kMEM_CLEAR)) *MEM_DB_AT<u32>(b->building, b->buildingCount++) = r->id;
    b->rebuildPending = 1;
  }
  // The completion and its ref are copied out first because the record is gone by the time the
  // caller is told.
  VSR_COMPLETION c = r->completion;
  const DECK_REF cr = r->ref;
  MEM_DISPOSE_PTR(&r);
  _DONE(c, result, nullptr, cr);
  return 0;
}

// Third step of naming: once 0x45 has finished, it asks for the clip's information, and
// _VSR_ENCODE_GETINFO_COMPLETION checks the reply for the same leading 0x60. With no info
// completion waiting the chain has already been ended, and nothing more is sent.
u32 _VSR_ENCODE_LOADINFO_COMPLETION(i32 result, void*, DECK_REF ref) {
  auto* s = reinterpret_cast<VsrSlot*>(ref);
  if (!s->infoCompletion) return 0;
  const u32 id = s->info.clipId;
  const u8 ask[5] = {0x60, u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
  if (result != 0 ||
      !STDP_CMD_VSR(s->base->port, FOURCC("cnfo"), 0x65, 0, ask, 5, 0, _VSR_ENCODE_GETINFO_COMPLETION, ref, 0)) {
    VSR_COMPLETION c = s->infoCompletion;
    s->infoCompletion = nullptr;
    _DONE(c, -1, &s->info, s->infoRef);
  }
  return 0;
}

// Second step of naming, run when 0x41 has finished. A failure there or a refused 0x45 ends the
// chain here with -1; otherwise _VSR_ENCODE_LOADINFO_COMPLETION carries on.
u32 _VSR_ENCODE_SETINFO_COMPLETION(i32 result, void*, DECK_REF ref) {
  auto* s = reinterpret_cast<VsrSlot*>(ref);
  if (!s->infoCompletion) return 0;
  u8 data[4];
  _PUT32(data, s->info.clipId);
  if (result != 0 || !_VSR_BASE_MACRO_CMD(s->base, 0x45, data, 4, _VSR_ENCODE_LOADINFO_COMPLETION, ref,
                                          u8(s->prefs.slot))) {
    VSR_COMPLETION c = s->infoCompletion;
    s->infoCompletion = nullptr;
    _DONE(c, -1, &s->info, s->infoRef);
  }
  return 0;
}

// Builds the data of macro 0x4E for a slot with a VTR controller. An action it cannot express
// leaves n at 0, which is reported as -1 through the completion with a return of 1, whereas
// VSR_SLOT_CONTROL returns 0 for an unknown action and leaves the completion alone.
u8 _VTR_CONTROL(VsrSlot* s, u32 action, f32 value, void* argument, VSR_COMPLETION completion, DECK_REF ref) {
  VsrBase* b = s->base;
  const u8 slot = u8(s->prefs.slot);
  u8 d[8];
  u8 n = 0;
  switch (action) {
    case kDECK_PLAY: d[n++] = 0x01; break;
    case kDECK_STOP: d[n++] = 0x00; break;
    case kDECK_SHUTTLE:
      // Speeds of 100 and beyond in either direction are one byte with no band. Below that a
      // direction byte and a band go out: -25 becomes 21 04, and 0 becomes 11 00.
      if (value == 0) d[n++] = 0x11, d[n++] = 0x00;
      else if (value >= 100) d[n++] = 0x10;
      else if (value <= -100) d[n++] = 0x20;
      else d[n++] = value > 0 ? 0x11 : 0x21, d[n++] = _SPEED_BAND(value, true);
      break;
    case 6: {
      if (!argument) break;
      u32 tc;
      std::memcpy(&tc, argument, sizeof tc);
      d[n++] = 0x31;
      _PUT_TC(d + n, tc);
      n = u8(n + 4);
      break;
    }
    default: break;
  }
  if (!n) {
    _DONE(completion, -1, nullptr, ref);
    return 1;
  }
  return _VSR_BASE_MACRO_CMD(b, 0x4E, d, n, completion, ref, slot) ? 1 : 0;
}

}  // namespace

// Ends what is outstanding for a slot that is going away, or for the whole base when it is the
// last one. Completions run with the slot still intact, so this has to happen before its memory is
// released.
void _VSR_SLOT_RELEASE(VsrSlot* s, bool last) {
  VsrBase* b = s->base;
  for (u8 i = 0; i < kVSR_MACROS; ++i) {
    VsrMacro& m = b->macros[i];
    if (!m.inUse && !m.started) continue;
    if (!last && m.slot != s->prefs.slot) continue;
    _COMPLETE(m, -1);
    _FREE(m);
  }
  // Ending a 0x41 or 0x45 macro above has already ended the naming chain through its own
  // completion. What can be left here is a chain waiting for the clip information, which is a port
  // command and not in the macro table.
  if (VSR_COMPLETION c = s->infoCompletion) {
    s->infoCompletion = nullptr;
    c(-1, nullptr, s->infoRef);
  }
  if (last && b->infoCompletion) {
    VSR_COMPLETION c = b->infoCompletion;
    b->infoCompletion = nullptr;
    c(-300, nullptr, b->infoRef);
  }
  // An information request still on the port carries this slot as its ref. Taking away its
  // completion keeps a late reply from reaching a slot that no longer exists; requests of other
  // slots are left alone.
  auto forget = [s](StdpCommand* cmd) {
    if (cmd && cmd->completion == _VSR_ENCODE_GETINFO_COMPLETION && cmd->ref == reinterpret_cast<STDP_REF>(s))
      cmd->completion = nullptr;
  };
  forget(b->port->current);
  for (StdpCommand* c = b->port->queue; c; c = c->next) forget(c);
}

VsrSlot* VSR_NEW(const VsrPrefs* prefs, DeckOwnerHook hook, void* refcon) {
  VsrSlot* s = nullptr;
  if (!_VSR_BASE_CREATE(prefs, &s) || !s) return nullptr;
  s->hook = hook;
  s->refcon = refcon;
  return s;
}

void VSR_IDLE(VsrSlot* s) {
  if (!s) return;
  VsrBase* b = s->base;
  _VSR_BASE_IDLE(b);
  const u8 type = s->state->boardType;
  // Board type 0 holds the report back, so a later idle tries again. An empty slot has a type of
  // its own and is reported, as kVSR_NO_BOARD.
  if (s->boardReported || !b->ready || type == 0) return;
  VsrBoard board{};
  const char* name = type == kVSR_BOARD_VTR              ? "VTR Controller"
                     : type == kVSR_BOARD_ANALOG_DECODER ? "Analog Decoder"
                     : type == kVSR_BOARD_SDI_ENCODER    ? "SDI Encoder"
                     : type == kVSR_BOARD_ANALOG_ENCODER ? "Analog Encoder"
                     : type == kVSR_BOARD_SDI_DECODER    ? "SDI Decoder"
                     : type == kVSR_BOARD_UNKNOWN        ? "Unrecognized Board"
                                                         : "empty";
  QV_PSTR_FROM_C(board.name, name);
  // A VTR controller counts as a decoder too. VSR_SLOT_CONTROL chooses its path by these flags, so
  // they are set before the hook runs and the owner can send commands from inside it.
  s->decoder = type == kVSR_BOARD_ANALOG_DECODER || type == kVSR_BOARD_SDI_DECODER || type == kVSR_BOARD_VTR;
  s->vtr = type == kVSR_BOARD_VTR;
  board.vtr = s->vtr;
  board.encoder = type == kVSR_BOARD_SDI_ENCODER || type == kVSR_BOARD_ANALOG_ENCODER;
  // Set before the hook is called, so an idle made from within the hook does not report the board
  // again.
  s->boardReported = 1;
  const bool present = type != kVSR_BOARD_UNKNOWN && type != kVSR_BOARD_EMPTY;
  if (s->hook) s->hook(s, present ? kVSR_BOARD : kVSR_NO_BOARD, 0, 0, &board, s->refcon);
}

// Returns 0 when the action is refused, and the completion is then not called. A return of 1 means
// the completion has run or will run; for an action that has nothing to do in the current state it
// runs at once with 0.
u8 VSR_SLOT_CONTROL(VsrSlot* s, u32 action, f32 value, u32 clipId, void* argument, VSR_COMPLETION completion,
                    DECK_REF ref) {
  if (!s || !s->base->ready) return 0;
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well. The
  // bounds also keep the later conversion of a frame count to i32 within range.
  if (!(value >= -1e7f && value <= 1e7f)) return 0;
  VsrBase* b = s->base;
  VsrSlotState& st = *s->state;
  const u8 slot = u8(s->prefs.slot);
  const u8 state = st.state;
  const bool encoder = !s->decoder && (st.boardType == kVSR_BOARD_SDI_ENCODER || st.boardType == kVSR_BOARD_ANALOG_ENCODER);
  if (s->vtr && action != kVSR_CHOOSE_CLIP && action != kVSR_ABORT_ALL) return _VTR_CONTROL(s, action, value, argument, completion, ref);
  u8 d[kVSR_MACRO_DATA];
  u8 n = 0;
  u8 command = 0;
  auto atOnce = [&] {
    _DONE(completion, 0, nullptr, ref);
    return u8(1);
  };
  // Appends the clip chosen earlier through kVSR_CHOOSE_CLIP or kVSR_NEW_CLIP. The clipId argument
  // plays no part in the commands that use this.
  auto clip = [&] {
    _PUT32(d + n, st.chosenClip);
    n = u8(n + 4);
  };
  auto tcArg = [&](u32 fallback) {
    u32 tc = fallback;
    if (argument) std::memcpy(&tc, argument, sizeof tc);
    _PUT_TC(d + n, tc);
    n = u8(n + 4);
  };
  switch (action) {
    case kDECK_PLAY:
      if (!s->decoder || st.chosenClip == 0) return 0;
      // Paused is tested first: such a slot gets 0x21 with no clip. A running slot gets 0x2F with
      // the chosen clip and four zero bytes, nine bytes in total, and otherwise 0x23 starts the
      // clip.
      if (state & kVSR_ST_PAUSED) {
        command = 0x21, d[n++] = slot;
      } else if (state & kVSR_ST_RUNNING) {
        command = 0x2F, clip(), d[n++] = slot, std::memset(d + n, 0, 4), n = u8(n + 4);
      } else {
        command = 0x23, clip(), d[n++] = slot;
      }
      break;
    case kDECK_STOP: command = 0x20, d[n++] = slot, d[n++] = 0x01; break;
    case kDECK_STILL:
      if (!s->decoder) return 0;
      if (!(state & (kVSR_ST_RUNNING | kVSR_ST_VARIABLE))) return atOnce();
      command = 0x20, d[n++] = slot, d[n++] = 0x22;
      break;
    case kDECK_SHUTTLE:
      if (!s->decoder || !(value >= -100 && value <= 100)) return 0;
      if (value == 0) {
        command = 0x20, d[n++] = slot, d[n++] = 0x22;
      } else {
        // A nonzero speed is sent only from pause; in other states the action counts as done
        // without a command. From pause, -25 goes out as 30 with the slot, 01 for reverse and band
        // 04.
        if (!(state & kVSR_ST_PAUSED)) return atOnce();
        command = 0x30, d[n++] = slot, d[n++] = value <= 0 ? 0x01 : 0x00, d[n++] = _SPEED_BAND(value, false);
      }
      break;
    case 5: {
      if (!s->decoder) return 0;
      if (!(state & kVSR_ST_PAUSED) || st.time == kVSR_NO_TIME) return atOnce();
      // Whole frames only, cut toward zero: 0.9 does nothing and -2.7 steps back two. The sum is
      // made in 64 bits, so stepping back past the start gives a negative number that is set to 0
      // instead of wrapping to a huge frame.
      const i32 frames = i32(std::trunc(value));
      if (frames == 0) return atOnce();
      i64 target = i64(SMPTE_TIME2FRAMES(st.time)) + frames;
      if (target < 0) target = 0;
      command = 0x32, d[n++] = slot;
      _PUT_TC(d + n, SMPTE_FRAMES2TIME(u32(target)));
      n = u8(n + 4);
      d[n++] = 0x00;
      break;
    }
    case 6:
      if (!s->decoder) return 0;
      if (!argument) return atOnce();
      // A paused slot is moved by time code alone. An idle one also gets the chosen clip, and the
      // byte after the time code changes from 00 to 01.
      if (state & kVSR_ST_PAUSED) {
        command = 0x32, d[n++] = slot, tcArg(0), d[n++] = 0x00;
      } else if (state & kVSR_ST_IDLE) {
        command = 0x32, d[n++] = slot, tcArg(0), d[n++] = 0x01, clip();
      } else {
        return atOnce();
      }
      break;
    case kVSR_CHOOSE_CLIP:
      st.chosenClip = clipId;
      return atOnce();
    case kVSR_CLIP_EXISTS:
      // An empty list cannot answer the question, so the call is refused. Otherwise it returns 1
      // and the completion carries the answer: 0 for found, -1 for not found.
      if (b->loadedCount == 0) return 0;
      _DONE(completion, _KNOWN(b, clipId) ? 0 : -1, nullptr, ref);
      return 1;
    case kVSR_ABORT_ALL:
      // Reaches the macros of all slots on this base, not just this one. Nothing is sent to the
      // unit and the entries stay in use until their status arrives, which then finds no
      // completion to call.
      for (VsrMacro& m : b->macros) _COMPLETE(m, -1);
      return atOnce();
    case kVSR_PLAY_FROM:
      if (!(state & kVSR_ST_IDLE)) {
        command = 0x2F, clip(), d[n++] = slot, tcArg(0);
      } else {
        command = 0x25, clip(), d[n++] = slot, tcArg(0), std::memset(d + n, 0xFF, 4), n = u8(n + 4);
      }
      break;
    case kVSR_CUE_FROM:
      if (!s->decoder) return 0;
      command = 0x2D, clip(), d[n++] = slot, tcArg(0), std::memset(d + n, 0xFF, 4), n = u8(n + 4);
      break;
    // Prepares the clip without sending anything. The caller's record is copied, its ID replaced
    // by a fresh one and an attribute of 0 turned into 8. The completion gets a pointer to the
    // slot's own record, which the next new clip overwrites.
    case kVSR_NEW_CLIP: {
      if (!encoder || (state & kVSR_ST_RECORDING) || !argument) return 0;
      std::memcpy(&s->info, argument, sizeof s->info);
      s->info.clipId = _FREE_CLIP_ID(b);
      if (s->info.attribute == 0) s->info.attribute = 8;
      if (s->info.nameLength > 54) s->info.nameLength = 54;
      st.chosenClip = s->info.clipId;
      _DONE(completion, 0, &s->info, ref);
      return 1;
    }
    case kVSR_NAME_CLIP: {
      // The slot has one place for the info completion, so a second naming is refused while one is
      // running.
      if (s->infoCompletion) return 0;
      command = 0x41, clip();
      // The name goes into a zero-filled field of 55 bytes after the four ID bytes, 59 in all. A
      // clip without a name gets its ID as eight hex digits instead.
      std::memset(d + n, 0, 55);
      if (s->info.nameLength)
        std::memcpy(d + n, s->info.name, s->info.nameLength > 55 ? 55 : s->info.nameLength);
      else
        std::snprintf(reinterpret_cast<char*>(d + n), 9, "%08X", st.chosenClip);
      n = u8(n + 55);
      // Stored before the macro is sent, because a send that fails at once runs
      // _VSR_ENCODE_SETINFO_COMPLETION inside the call, and that needs both to report -1.
      s->infoCompletion = completion;
      s->infoRef = ref;
      if (!_VSR_BASE_MACRO_CMD(b, command, d, n, _VSR_ENCODE_SETINFO_COMPLETION, reinterpret_cast<DECK_REF>(s), slot)) {
        s->infoCompletion = nullptr;
        return 0;
      }
      return 1;
    }
    case kVSR_RECORD: {
      if (!encoder) return 0;
      QVT_GET(&st.recordStart);
      command = 0x2B, clip(), d[n++] = slot, std::memset(d + n, 0xFF, 4), n = u8(n + 4);
      std::memset(d + n, 0, 5), n = u8(n + 5);
      auto* r = static_cast<RecordStart*>(MEM_NEW_PTR(sizeof(RecordStart), kMEM_CLEAR));
      if (!r) return 0;
      *r = RecordStart{s, completion, ref, st.chosenClip};
      // A refusal means _RECORD_STARTED was not called, so the record is still ours to dispose of.
      // After a true result it may already be gone and must not be touched.
      if (!_VSR_BASE_MACRO_CMD(b, command, d, n, _RECORD_STARTED, reinterpret_cast<DECK_REF>(r), slot)) {
        MEM_DISPOSE_PTR(&r);
        return 0;
      }
      return 1;
    }
    case kVSR_STOP_RECORD:
      if (!encoder) return 0;
      QVT_GET(&st.recordStop);
      command = 0x20, d[n++] = slot, d[n++] = 0x01;
      break;
    default: return 0;
  }
  return _VSR_BASE_MACRO_CMD(b, command, d, n, completion, ref, slot) ? 1 : 0;
}

// Changes one encoder setting with macro 0x4B. The settings share this command, so a second change
// on the slot is refused while the first is still in use; wait for its completion to be followed
// by a free entry. False means the completion will not be called.
bool VSR_SET_PROPERTY(VsrSlot* s, u32 property, u32 value, VSR_COMPLETION completion, DECK_REF ref) {
  if (!s || !s->base->ready) return false;
  const u8 type = s->state->boardType;
  if (type != kVSR_BOARD_SDI_ENCODER && type != kVSR_BOARD_ANALOG_ENCODER) return false;
  u8 kind = 0, v = 0;
  switch (property) {
    case 1:
      if (value < 1 || value > 4) return false;
      kind = 0x01, v = u8(value * 2);
      break;
    case 2:
      if (value < 1 || value > 4) return false;
      // Values 1 to 3 map to 0x41 to 0x43, but 4 maps to 0x45, so the sum cannot be used for the
      // whole range.
      kind = 0x02, v = value == 4 ? 0x45 : u8(0x40 + value);
      break;
    case 5:
      if (value < 1 || value > 2) return false;
      kind = 0x06, v = value == 2 ? 0x12 : 0x10;
      break;
    case 6:
      if (value < 1 || value > 2) return false;
      kind = 0x08, v = value == 2 ? 0x04 : 0x01;
      break;
    default: return false;
  }
  const u8 data[3] = {u8(s->prefs.slot), kind, v};
  return _VSR_BASE_MACRO_CMD(s->base, 0x4B, data, 3, completion, ref, u8(s->prefs.slot));
}
