// The VideoStore base unit: one per unit address, shared by the slot drivers on it. It owns the
// port (38400 8E1 on a serial line), asks for the boards, the network addresses and the disk while
// idle, polls the status and each slot's clip and time, keeps the slot states and reports their
// changes, and keeps the clip-ID list (macro 44, then pages of 16 IDs) and the clip information.
// The macro table and the slot actions are in vsr_slot.cpp.
#include "recorders/vsr/vsr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/dt.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/c.h"

// The work is driven from _VSR_BASE_IDLE, which runs the protocol port or, until the connection is
// open, the pipe. The port's idle events queue the polls, and the reply handlers store what comes
// back in the base and raise statusFresh or displayDirty. The idle pass then compares the slots
// with prevSlots and reports the differences, while the monitor window redraws on its own idle
// message. Longer jobs are chains of completions, each sending the next request; loadRunning keeps
// the clip-ID list load and the clip information run apart. A base is found or built by address in
// _VSR_BASE_CREATE and goes with its last slot in VSR_KILL.
VsrBase* gVSR_BASE_DRIVERS = nullptr;

namespace {

constexpr u16 kMONITOR_WINDOW = 4631;
constexpr u16 kSETUP_DIALOG = 4630;
constexpr i16 kMSG_IDLE = 22;
constexpr i16 kMSG_HIT = 14;
constexpr i16 kMSG_INIT = 18;
constexpr i16 kMSG_CLOSED = 20;

// 0x48 gives 48. Nibbles above 9 are not rejected: 0xFF gives 15 * 10 + 15 = 165, so a result used
// as an index needs its own range check.
u32 _BCD(u8 b) { return u32((b >> 4) * 10 + (b & 0x0F)); }

// The shared completion tells the replies apart by tag; ref matters to it only for macros, where
// it is the table index.
void _SEND(VsrBase* b, u32 tag, u8 command, const u8* data = nullptr, u8 length = 0,
           STDP_COMPLETION completion = _VSR_BASE_STDP_COMPLETION, STDP_REF ref = 0) {
  STDP_CMD_VSR(b->port, tag, command, 0, data, length, 0, completion, ref, 0);
}

void _SEND_SLOTS(VsrBase* b) {
  _SEND(b, FOURCC("slts"), 0x6E);
  _SEND(b, FOURCC("ipad"), 0x6B);
}

// Only drivers on the five board slots hear of the disk, not one on slot 6. The hook gets the
// address of a local value and must copy it during the call.
void _REPORT_DISK(VsrBase* b, f32 percent) {
  for (VsrSlot* s = b->slotDrivers; s; s = s->next)
    if (s->prefs.slot >= 1 && s->prefs.slot <= 5 && s->hook) s->hook(s, kVSR_REPORT, 4, 0, &percent, s->refcon);
}

u32 _U32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

// ---- replies ----

void _DISK_REPLY(VsrBase* b, const u8* r, u32 n) {
  if (n != 12) return;
  const u32 count = _BCD(r[1]) * 100 + _BCD(r[2]);
  // Packed BCD with the highest byte first: 0x01, 0x23, 0x45 give 1 * 10000 + 23 * 100 + 45 =
  // 12345.
  const u32 total = _BCD(r[3]) * 10000 + _BCD(r[4]) * 100 + _BCD(r[5]);
  const u32 used = _BCD(r[6]) * 10000 + _BCD(r[7]) * 100 + _BCD(r[8]);
  if (count != b->clipCount) b->clipCount = count, b->displayDirty = 1;
  // Slots are told only when a size changed; a new clip count alone just marks the display.
  if (total == b->totalMb && used == b->usedMb) return;
  b->totalMb = total, b->usedMb = used;
  b->displayDirty = 1;
  // A total of zero counts as a full disk, which also avoids the division: 250 of 1000 gives 25, 0
  // of 0 gives 100.
  const f32 percent = total ? f32(f64(used) / f64(total) * 100.0) : 100.0f;
  _REPORT_DISK(b, percent);
}

void _STATUS_REPLY(VsrBase* b, const u8* r, u32 n) {
  // The last byte read below is r[7 + 4], so 12 bytes are the least that will do.
  if (n < 12) return;
  b->statusBytes[0] = r[0], b->statusBytes[1] = r[1];
  b->unitRunning = r[4];
  for (u8 i = 0; i < 5; ++i) b->slots[i].state = r[7 + i];
  b->statusFresh = 1;
  // 0xFF means that no macro ended. The end is handled before the counts are compared, as
  // otherwise a macro that finished normally could look like a mismatch.
  if (r[2] != 0xFF) _VSR_BASE_MACRO_FINISHED(b, r[2], r[3]);
  // When the table and the unit disagree on how many macros run, the unit is asked to name them
  // and _RUNNING_REPLY brings the table into line.
  if (_VSR_BASE_MACRO_COUNT(b) != b->unitRunning) {
    _VSR_LOG(b, "[VSR] Sync Macro's", 0, true);
    static const u8 kRunning = 0xF0;
    _SEND(b, FOURCC("msta"), 0x61, &kRunning, 1);
  }
  // Only slots with a driver are asked for details. The answers chain on: "ssta" leads to "cltc",
  // "vsta" to "vttc", so one status poll brings states, clips and times.
  for (VsrSlot* s = b->slotDrivers; s; s = s->next) {
    const u8 slot = u8(s->prefs.slot);
    if (slot >= 1 && slot <= 5)
      _SEND(b, FOURCC("ssta"), 0x68, &slot, 1);
    else if (slot == 6) {
      static const u8 kState = 0x00;
      _SEND(b, FOURCC("vsta"), 0x6D, &kState, 1);
    }
  }
}

void _RUNNING_REPLY(VsrBase* b, const u8* r, u32 n) {
  if (n < 2) {
    // The unit names no running macro: the ones we think run are gone, and their callers hear so.
    for (u8 i = 0; i < kVSR_MACROS; ++i) {
      // An entry in use but not yet acknowledged is left alone, since its acknowledge may still be
      // on the way.
      if (!b->macros[i].started) continue;
      _VSR_LOG(b, "[VSR] Macro was in running state", i + 1, true);
      _VSR_BASE_MACRO_ABORTED(b, i);
    }
    return;
  }
  // From byte 1 on, each byte is one macro number in BCD: 0x12 is macro 12, held in macros[11].
  // Byte 0 is not used.
  for (u32 k = 1; k < n; ++k) {
    const u32 number = _BCD(r[k]);
    if (number < 1 || number > kVSR_MACROS) continue;
    VsrMacro& m = b->macros[number - 1];
    if (m.started || m.inUse) continue;
    // This entry was not started from here. inUse marks it taken, and started lets the loop above
    // end it once the unit names no running macro.
    m.started = m.inUse = 1;
    _VSR_LOG(b, "[VSR] Sync Macro's Check", i32(number), true);
  }
}

void _SLOT_TIME(VsrSlotState* s, const u8* bcd) {
  const u32 t = _VSR_BCD_TIME(bcd);
  s->time = t;
}

// Translates the VTR controller's codes into the state bits the boards use, so slot 6 can be read
// like the others: code 16 becomes 0x04 (running), code 37 becomes 0x10 (variable).
u8 _VTR_STATE(u8 code) {
  switch (code) {
    case 0: case 5: case 21: return 0x01;
    case 16: return 0x04;
    case 23: return 0x02;
    case 18: case 19: case 37: case 38: case 39: case 40: return 0x10;
    case 64: return 0x08;
    default: return 0x80;
  }
}

// Does nothing without a window, so the callers need not care whether the unit runs headless or
// the user closed the monitor.
void _SHOW(VsrBase* b, u16 element, const std::string& text) {
  const QVUISERVICES* ui = QV_UI();
  if (!b->monitor || !ui || !ui->elementSetTitle) return;
  Str255 t;
  QV_PSTR_FROM_C(t, text.c_str());
  ui->elementSetTitle(static_cast<QVWIND*>(b->monitor), element, t);
}

void _LAMP(VsrBase* b, u16 element, bool on) {
  const QVUISERVICES* ui = QV_UI();
  if (b->monitor && ui && ui->elementSetValue) ui->elementSetValue(static_cast<QVWIND*>(b->monitor), element, on ? 1 : 0);
}

const char* _BOARD_NAME(u8 type) {
  switch (type) {
    case kVSR_BOARD_VTR: return "VTR Controller";
    case kVSR_BOARD_ANALOG_DECODER: return "Analog Decoder";
    case kVSR_BOARD_SDI_ENCODER: return "SDI Encoder";
    case kVSR_BOARD_ANALOG_ENCODER: return "Analog Encoder";
    case kVSR_BOARD_SDI_DECODER: return "SDI Decoder";
    case kVSR_BOARD_UNKNOWN: return "Unrecognized Board";
    default: return "empty";
  }
}

std::string _IP(u32 ip) {
  char t[20];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  return t;
}

// Compares pointer values only and does not look inside b, so it can be asked about a base that
// may already be freed.
bool _BASE_ALIVE(const VsrBase* b) {
  for (const VsrBase* x = gVSR_BASE_DRIVERS; x; x = x->next)
    if (x == b) return true;
  return false;
}

// The unit's address, gateway and mask, asked in turn; each confirmed address goes to the unit as
// macro 4C (1 address, 2 gateway, 3 mask, then the address big-endian). A text that is no dotted
// address is not sent: the unit would take whatever the conversion made of it.
void _ASK_ADDRESSES(VsrBase* b) {
  static const struct {
    const char* prompt;
    const char* proposed;
    u8 which;
  } kQUESTIONS[] = {{"Set IP Address", "x.x.x.x", 1}, {"Set Gateway Address", "0.0.0.0", 2},
                    {"Set Network Mask", "255.255.255.0", 3}};
  const QVUISERVICES* ui = QV_UI();
  for (const auto& q : kQUESTIONS) {
    Str255 text, prompt;
    QV_PSTR_FROM_C(text, q.proposed);
    QV_PSTR_FROM_C(prompt, q.prompt);
    // A cancelled question skips just that address; the remaining ones are still asked.
    if (!ui->askText || !ui->askText(text, prompt)) continue;
    if (!_BASE_ALIVE(b)) return;  // the unit went while the question was up
    const u32 ip = CLS_IS_REAL_IP(text) ? CLS_IPS2IP(text) : 0;
    if (!ip && STR_COMPARE(text, reinterpret_cast<ConstStringPtr>("\x07" "0.0.0.0")) != 0) continue;
    // The proposed network mask, for instance, goes out as 03 FF FF FF 00.
    const u8 data[5] = {q.which, u8(ip >> 24), u8(ip >> 16), u8(ip >> 8), u8(ip)};
    _VSR_BASE_MACRO_CMD(b, 0x4C, data, sizeof data, nullptr, 0, 0);
  }
}

void _MONITOR_REFRESH(VsrBase* b) {
  const QVUISERVICES* ui = QV_UI();
  _LAMP(b, 2, b->statusBit7);
  _LAMP(b, 3, b->ready);
  _LAMP(b, 4, b->status & 0x4000);
  _LAMP(b, 5, b->status & 0x2000);
  _LAMP(b, 6, b->status & 0x1000);
  _LAMP(b, 7, b->status & 0x400);
  _LAMP(b, 8, b->status & 0x200);
  _LAMP(b, 9, b->status & 0x100);
  _LAMP(b, 21, b->loadRunning);
  // The high byte is the major number: 0x0105 shows as 1.5.
  _SHOW(b, 1, b->version ? std::to_string(b->version >> 8) + "." + std::to_string(b->version & 0xFF) : "---");
  _SHOW(b, 16, b->ip ? _IP(b->ip) : "x.x.x.x");
  // Elements 10 to 15 are slots 1 to 6. A board type of 0, as set when the unit goes offline,
  // shows as empty.
  for (u8 i = 0; i < kVSR_SLOTS; ++i) _SHOW(b, u16(10 + i), _BOARD_NAME(b->slots[i].boardType));
  _SHOW(b, 17, std::to_string(b->totalMb) + " Mb");
  _SHOW(b, 18, std::to_string(b->usedMb) + " Mb");
  _SHOW(b, 19, std::to_string(b->clipCount) + " Clips");
  // The product is formed in 64 bits so that a large usedMb times 100 can't overflow, and the
  // result is capped at the slider's maximum. An unknown total shows 100, matching the percentage
  // sent to the slots.
  if (b->monitor && ui->elementSetValue)
    ui->elementSetValue(static_cast<QVWIND*>(b->monitor), 20,
                        b->totalMb ? i32(std::min<u64>(u64(b->usedMb) * 100 / b->totalMb, 100)) : 100);
}

}  // namespace

// Initialisation and hits are answered here; idle and close messages do their part and then still
// reach the standard handler, as do all others.
u32 _VSR_BASE_MONITOR_HOOK(QVWIND* window, i16 message, u16 a, u16 e, QVELEMENT* element, std::uintptr_t x,
                           void* userData) {
  auto* b = static_cast<VsrBase*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (b && message == kMSG_INIT) {
    // the lamps are lit boxes; the disk bar is a slider that only shows
    if (ui->elementSetVariant)
      for (u16 lamp : {2, 3, 4, 5, 6, 7, 8, 9, 21}) ui->elementSetVariant(window, lamp, 1);
    if (ui->sliderInit) ui->sliderInit(window, 20, 6, 100);
    if (ui->elementSetState) ui->elementSetState(window, 20, 0);
    // Makes the first idle message fill in the whole window.
    b->displayDirty = 1;
    return 0;
  }
  if (b && message == kMSG_HIT) {
    const u16 element = a ? a : e;  // the window layer names the element in the second word
    if (element == 16) _ASK_ADDRESSES(b);
    else if (element == 17 || element == 18) b->diskPending = 1;
    return element >= 16 && element <= 18 ? 1 : 0;
  }
  // Replies only mark the display dirty, so however many arrive between two idle messages, they
  // cost one redraw.
  if (b && message == kMSG_IDLE && b->displayDirty) {
    b->displayDirty = 0;
    _MONITOR_REFRESH(b);
  }
  // Forgetting the window keeps later refreshes from writing to it and VSR_KILL from closing it a
  // second time.
  if (b && message == kMSG_CLOSED && b->monitor == window) b->monitor = nullptr;  // the user closed it
  return window && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, e, element, x) : 0;
}

namespace {

void _WENT_OFFLINE(VsrBase* b) {
  _VSR_LOG(b, "[VSR] Offline");
  // No finish report can come for these macros any more, so they are ended now. A pending macro 44
  // or 45 thereby also ends its list load or information run.
  for (u8 i = 0; i < kVSR_MACROS; ++i)
    if (b->macros[i].inUse || b->macros[i].started) _VSR_BASE_MACRO_ABORTED(b, i);
  b->rebuildPending = 1;
  b->ready = 0;
  // An invented status: byte 0 clears ready, and 0x02 in byte 1 becomes 0x1000 in the status word.
  // If it differs from the last one seen, _VSR_BASE_IDLE reports every slot.
  b->statusBytes[0] = 0x00, b->statusBytes[1] = 0x02;
  b->statusFresh = 1;
  // Type 0 is none of the board types, so the real type counts as a change when the unit answers
  // again. The "slts" queries sent while offline bring it back.
  for (VsrSlotState& s : b->slots) s.boardType = 0;
  for (VsrSlot* s = b->slotDrivers; s; s = s->next) s->boardReported = 0;
}

}  // namespace

// ---- the clip-ID list and the clip information ----

static void _LOAD_FAILED(VsrBase* b) {
  // The load is tried again at an online idle event. Only the half-built list is dropped; the
  // previously loaded one stays in use.
  b->rebuildPending = 1;
  MEM_DISPOSE_PTR(&b->building);
  b->buildingCount = 0;
  b->loadRunning = 0;
  b->displayDirty = 1;
}

// The start index travels as four BCD digits in two bytes: 1234 becomes 0x12, 0x34. The final 0x10
// asks for a page of 16.
static void _ASK_PAGE(VsrBase* b) {
  const u8 page[4] = {0x60, u8(((b->startIndex / 1000) % 10) << 4 | (b->startIndex / 100) % 10),
                      u8(((b->startIndex / 10) % 10) << 4 | b->startIndex % 10), 0x10};
  if (!STDP_CMD_VSR(b->port, FOURCC("clst"), 0x64, 0, page, 4, 0, _VSR_CLIPLIST_LIST_COMPLETION, 0, 0))
    b->rebuildPending = 1;
}

// Macro 44 has ended, so the pages can be read, beginning at the startIndex of 1 set when the load
// began. The base comes in through ref because a macro completion gets no port.
u32 _VSR_CLIPLIST_LOAD_COMPLETION(i32 result, void*, DECK_REF ref) {
  auto* b = reinterpret_cast<VsrBase*>(ref);
  if (result != 0) {
    _LOAD_FAILED(b);
    return 0;
  }
  _ASK_PAGE(b);
  return 0;
}

static bool _ADD_ID(u32** list, u16* count, u32 id) {
  // The count is 16 bits wide, so the list stops at 65535 entries instead of wrapping to 0. The
  // count moves only after the list has grown.
  if (*count == 0xFFFF || !MEM_DB_ADD_AT_END(list, sizeof(u32), kMEM_CLEAR)) return false;
  *MEM_DB_AT<u32>(*list, (*count)++) = id;
  return true;
}

u32 _VSR_CLIPLIST_LIST_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF) {
  auto* b = static_cast<VsrBase*>(port->owner);
  const u8* r = static_cast<const u8*>(data);
  // A negative acknowledge with a resend to follow is not the end; the last one fails the walk.
  if (code == kSTDP_NACK && cmd && cmd->provisional) return 0;
  // The page header is four bytes, the last being the count. A first byte of 0xFF fails the load
  // too.
  if (code != kSTDP_REPLY || !r || length < 4 || r[0] == 0xFF) {
    _LOAD_FAILED(b);
    return 0;
  }
  u32 n = _BCD(r[3]);
  // The count is cut to the IDs that really arrived: a count of 16 in a reply of 36 bytes gives
  // (36 - 4) / 4 = 8.
  if (n > (length - 4) / 4) n = (length - 4) / 4;
  // An empty page ends the walk. Only now does the new list replace the old one, so readers of
  // loaded keep the previous list until then. With no clips at all, loaded becomes null with a
  // count of 0.
  if (n == 0) {
    MEM_DISPOSE_PTR(&b->loaded);
    b->loaded = b->building;
    b->loadedCount = b->buildingCount;
    // Ownership has passed to loaded; a pointer left here would be freed twice.
    b->building = nullptr;
    b->buildingCount = 0;
    b->loadRunning = 0;
    b->displayDirty = 1;
    _VSR_LOG(b, "[VSR] Get Clip ID's is Done", b->loadedCount, true);
    return 0;
  }
  for (u32 i = 0; i < n; ++i) _ADD_ID(&b->building, &b->buildingCount, _U32(r + 4 + 4 * i));
  // Moves on by what arrived, not by 16: from 1, a full page leads to 17, a page of 3 then to 20,
  // and the empty page there ends the load.
  b->startIndex = u16(b->startIndex + n);
  _ASK_PAGE(b);
  return 0;
}

// ---- clip information ----

static void _INFO_END(VsrBase* b, i32 result) {
  VSR_COMPLETION completion = b->infoCompletion;
  // The completion is taken out and the run closed before the call, so the callee can start the
  // next clip information run from inside it.
  b->infoCompletion = nullptr;
  b->loadRunning = 0;
  b->displayDirty = 1;
  if (result != 0) MEM_DISPOSE_PTR(&b->info), b->infoCount = 0;
  // The entries remain the base's property: they are freed by the next run or with the base, so
  // the callee must not free them.
  if (completion) completion(result, result == 0 ? b->info : nullptr, b->infoRef);
}

// Each clip takes two round trips: macro 45 with its ID, then, once that has finished, a "cnfo"
// request whose reply fills the entry and comes back here. The run ends when infoIndex reaches
// infoCount.
static void _INFO_NEXT(VsrBase* b) {
  if (b->infoIndex >= b->infoCount) {
    _INFO_END(b, 0);
    return;
  }
  const u32 id = b->info[b->infoIndex].clipId;
  const u8 data[4] = {u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
  if (!_VSR_BASE_MACRO_CMD(b, 0x45, data, 4, _VSR_CLIPLIST_LOAD_INFO_COMPLETION, reinterpret_cast<DECK_REF>(b), 0))
    _INFO_END(b, -300);
}

u32 _VSR_CLIPLIST_INFO_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF) {
  auto* b = static_cast<VsrBase*>(port->owner);
  if (code == kSTDP_NACK && cmd && cmd->provisional) return 0;
  // After _INFO_END the completion is cleared, so a reply arriving late is dropped here.
  if (!b->infoCompletion || !b->info) return 0;
  const u8* r = static_cast<const u8*>(data);
  // 66 bytes are 11 of header and 55 of name, which bounds the reads below.
  if (code != kSTDP_REPLY || !r || length != 66 || r[0] != 0x60) {
    _INFO_END(b, -300);
    return 0;
  }
  VsrClipInfo& e = b->info[b->infoIndex];
  e.attribute = r[6];
  e.duration = SMPTE_REC(_VSR_BCD_TIME(r + 7));
  u8 len = 0;
  while (len < 55 && r[11 + len]) ++len;
  e.nameLength = len;
  std::memcpy(e.name, r + 11, len);
  ++b->infoIndex;
  _INFO_NEXT(b);
  return 0;
}

u32 _VSR_CLIPLIST_LOAD_INFO_COMPLETION(i32 result, void*, DECK_REF ref) {
  auto* b = reinterpret_cast<VsrBase*>(ref);
  if (!b->infoCompletion || !b->info) return 0;
  // One clip that fails ends the whole run, and the entries already filled are dropped with it.
  if (result != 0) {
    _INFO_END(b, -300);
    return 0;
  }
  const u32 id = b->info[b->infoIndex].clipId;
  const u8 data[5] = {0x60, u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
  if (!STDP_CMD_VSR(b->port, FOURCC("cnfo"), 0x65, 0, data, 5, 0, _VSR_CLIPLIST_INFO_COMPLETION, 0, 0))
    _INFO_END(b, -300);
  return 0;
}

u32 _VSR_BASE_STDP_CLOCK_COMPLETION(StdpPort*, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref) {
  // ref is the caller's own reference, so the caller's completion travels in the command's second
  // one, where VSR_BASE_CONTROL put it.
  auto completion = reinterpret_cast<VSR_COMPLETION>(cmd->ref2);
  if (code == kSTDP_NACK && cmd->provisional) return 0;
  const u8* r = static_cast<const u8*>(data);
  if (code != kSTDP_REPLY || !r || length < 9) {
    if (completion) completion(-1, nullptr, ref);
    return 0;
  }
  QVT t{};
  const u32 tc = _VSR_BCD_TIME(r + 1);
  // A unit without a time is read as 00:00:00:00, as the no-time marker is no valid time code.
  const SMPTERec s = SMPTE_REC(tc == kVSR_NO_TIME ? 0 : tc);
  t.hour = s.hours, t.minute = s.minutes, t.second = s.seconds, t.frame = s.frames;
  // The year is split into two bytes with the century last: 0x99 in r[7] and 0x19 in r[8] give
  // 1999.
  const u32 day = _BCD(r[5]), month = _BCD(r[6]), year = _BCD(r[8]) * 100 + _BCD(r[7]);
  DTDATE date{};
  date.year = u16(year), date.month = u16(month), date.day = u16(day);
  DT_DATE_TO_GDN(&date);
  t.day = u32(date.gdn);
  // The time is a local variable, so the callee must copy it before returning.
  if (completion) completion(0, &t, ref);
  return 0;
}

// ---- shared ----

u32 _VSR_BCD_TIME(const u8* bcd) {
  // The unit's own no-time pattern is turned into the one marker the rest of the driver compares
  // with.
  const u32 t = _SRS422A_BCD2TC(bcd);
  return t == kVSR_UNIT_NO_TIME ? kVSR_NO_TIME : t;
}

// Trace entries follow the settings stored in the base, which are those of the slot driver that
// created it; later drivers on the same address do not change them.
void _VSR_LOG(const VsrBase* base, const char* where, i32 code, bool traceOnly) {
  if (traceOnly && !base->prefs.trace) return;
  Str255 w, t;
  QV_PSTR_FROM_C(w, where);
  STR_COPY_MAX(t, base->name, 63);
  QV_CORE_ERROR(w, code, t);
}

u32 _VSR_BASE_STDP_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF ref) {
  auto* b = static_cast<VsrBase*>(port->owner);
  const u8* r = static_cast<const u8*>(data);
  // With no data the length is forced to 0, so the length tests in the handlers also guard against
  // a null pointer.
  if (!r) length = 0;
  // Macros are handled before the test for a reply, because a plain acknowledge is enough to mark
  // one as started.
  if (cmd->tag == FOURCC("macr")) {
    if (ref >= kVSR_MACROS) return 0;
    // A negative acknowledge that will be resent changes nothing; a final one ends the macro.
    if (code == kSTDP_NACK && cmd->provisional) return 0;
    if (code == kSTDP_NACK)
      _VSR_BASE_MACRO_ABORTED(b, u8(ref));
    else
      _VSR_BASE_MACRO_STARTED(b, u8(ref));
    return 0;
  }
  if (code != kSTDP_REPLY) return 0;
  switch (cmd->tag) {
    case FOURCC("slts"):
      if (length < 17) break;
      b->version = u16((r[2] << 8) | r[3]);
      // Board types lie three bytes apart, at 4, 7, 10, 13 and 16, hence the 17 bytes required
      // above.
      for (u8 i = 0; i < 5; ++i) b->slots[i].boardType = r[4 + 3 * i];
      // The reply covers five boards only; slot 6 is fixed as the VTR controller.
      b->slots[5].boardType = kVSR_BOARD_VTR;
      b->statusFresh = 1;
      b->displayDirty = 1;
      break;
    case FOURCC("ipad"):
      if (length < 18) break;
      std::memcpy(b->hardware, r, 6);
      b->ip = _U32(r + 6), b->gateway = _U32(r + 10), b->mask = _U32(r + 14);
      b->displayDirty = 1;
      break;
    case FOURCC("disk"): _DISK_REPLY(b, r, length); break;
    case FOURCC("stat"): _STATUS_REPLY(b, r, length); break;
    case FOURCC("msta"): _RUNNING_REPLY(b, r, length); break;
    case FOURCC("ssta"): {
      if (length != 15 || r[0] < 1 || r[0] > 5) break;
      VsrSlotState& s = b->slots[r[0] - 1];
      s.clipId = _U32(r + 1);
      b->statusFresh = 1;
      // 0xFFFFFFFF means no clip, so there is no time to ask for. Otherwise the slot number and
      // clip ID are sent straight back to get it.
      if (s.clipId != 0xFFFFFFFF) {
        const u8 ask[5] = {r[0], r[1], r[2], r[3], r[4]};
        _SEND(b, FOURCC("cltc"), 0x66, ask, 5);
      }
      break;
    }
    case FOURCC("cltc"):
      if (length != 5 || r[0] < 1 || r[0] > 5) break;
      _SLOT_TIME(&b->slots[r[0] - 1], r + 1);
      b->statusFresh = 1;
      break;
    case FOURCC("vsta"): {
      if (length < 2) break;
      b->slots[5].state = _VTR_STATE(r[1]);
      b->statusFresh = 1;
      static const u8 kTime = 0x10;
      _SEND(b, FOURCC("vttc"), 0x6D, &kTime, 1);
      break;
    }
    case FOURCC("vttc"):
      if (length < 5) break;
      _SLOT_TIME(&b->slots[5], r + 1);
      b->statusFresh = 1;
      break;
    default: break;
  }
  return 0;
}

namespace {

// Only keeps pipeOpen up to date, by which _VSR_BASE_IDLE chooses between running the port and
// running the pipe.
void _VSR_BASE_PIPE_STATUS(CLS_PIPE*, i16 status, void* refcon) {
  auto* b = static_cast<VsrBase*>(refcon);
  if (status == kCLS_PIPE_OPENED || status == kCLS_PIPE_REOPENED) b->pipeOpen = 1;
  if (status == kCLS_PIPE_CONNECT_FAILED || status == kCLS_PIPE_CLOSED) b->pipeOpen = 0;
}

u32 _VSR_BASE_STDP_STATUS(StdpPort*, u32 event, u32, void* owner, void*) {
  auto* b = static_cast<VsrBase*>(owner);
  switch (event) {
    case kSTDP_EV_IDLE_OFFLINE:
      _VSR_LOG(b, "[VSR] Looking for VSR");
      // The board query doubles as the probe for the unit, and its answer already brings the
      // version and board types.
      _SEND_SLOTS(b);
      break;
    case kSTDP_EV_IDLE_ONLINE: {
      // The flag is cleared as the query goes out, so several requests made between two idle
      // events cost one query.
      if (b->slotsPending) b->slotsPending = 0, _SEND_SLOTS(b);
      if (b->diskPending) {
        b->diskPending = 0;
        static const u8 kDisk = 0x40;
        _SEND(b, FOURCC("disk"), 0x6A, &kDisk, 1);
      }
      // This poll drives the rest: finished macros, slot clips and times are all followed up from
      // its reply.
      _SEND(b, FOURCC("stat"), 0x61);
      // loadRunning is also set during a clip information run, so a rebuild waits until that is
      // over.
      if (b->rebuildPending && !b->loadRunning) {
        b->loadRunning = 1;
        b->displayDirty = 1;
        b->startIndex = 1;
        MEM_DISPOSE_PTR(&b->building);
        b->buildingCount = 0;
        // The wish to rebuild is cleared only once the macro is accepted; a refused one is tried
        // again at a later idle event.
        if (_VSR_BASE_MACRO_CMD(b, 0x44, nullptr, 0, _VSR_CLIPLIST_LOAD_COMPLETION, reinterpret_cast<DECK_REF>(b), 0))
          b->rebuildPending = 0;
        else
          b->loadRunning = 0;
      }
      break;
    }
    case kSTDP_EV_WENT_OFFLINE: _WENT_OFFLINE(b); break;
    case kSTDP_EV_WENT_ONLINE: _VSR_LOG(b, "[VSR] Online"); break;
    default: break;
  }
  return 0;
}

}  // namespace

// ---- settings ----

void VSR_INIT_PREFS(VsrPrefs* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->address);
  // The zero left by the memset would be refused by _VSR_BASE_CREATE, which takes slots 1 to 6.
  prefs->slot = 1;
}

// Works on the copy made by VSR_EDIT_PREFS. A chosen connection goes into it at once, while the
// slot and trace fields are read only when OK is hit.
u32 _VSR_EDIT_PREFS_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                         void* userData) {
  auto* p = static_cast<VsrPrefs*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (p && message == kMSG_INIT) {
    Str255 text;
    QV_PSTR_FROM_C(text, "VSR Setup:");
    if (ui->elementSetTitle) ui->elementSetTitle(window, kVSR_SETUP_TITLE, text);
    CLS_ADR_TO_STRING(&p->address, text);
    if (ui->elementSetTitle) ui->elementSetTitle(window, kVSR_SETUP_ADDRESS, text);
    QV_PSTR_FROM_C(text, "Slot#");
    if (ui->numberFieldInit) ui->numberFieldInit(window, kVSR_SETUP_SLOT, text, 3, 0, 1, kVSR_SLOTS);
    if (ui->elementSetValue) {
      // A stored slot number outside 1 to 6 is shown as 1.
      ui->elementSetValue(window, kVSR_SETUP_SLOT, p->slot >= 1 && p->slot <= kVSR_SLOTS ? p->slot : 1);
      ui->elementSetValue(window, kVSR_SETUP_TRACE, p->trace ? 1 : 0);
    }
    if (ui->focusChainAdd) ui->focusChainAdd(window, kVSR_SETUP_SLOT);
    if (ui->windSetFocus) ui->windSetFocus(window, kVSR_SETUP_SLOT);
    return 0;
  }
  if (p && message == kMSG_HIT) {
    if (b == kVSR_SETUP_CONNECTION) {
      Str255 prompt;
      QV_PSTR_FROM_C(prompt, "Select VSR Connection:");
      if (ui->selectHost && ui->selectHost(&p->address, prompt) && ui->elementSetTitle) {
        Str255 text;
        CLS_ADR_TO_STRING(&p->address, text);
        ui->elementSetTitle(window, kVSR_SETUP_ADDRESS, text);
      }
      return 1;
    }
    // The fields are read here, and the hit then still goes on to the standard handler.
    if (b == 1) {
      const f64 slot = ui->numberFieldValue ? ui->numberFieldValue(window, kVSR_SETUP_SLOT) : p->slot;
      // Rounds to the nearest slot and clamps: 2.5 gives 3, 9 gives 6. The negated test sends a
      // value that is not a number to 1 as well.
      p->slot = u16(!(slot >= 1) ? 1 : slot > kVSR_SLOTS ? kVSR_SLOTS : slot + 0.5);
      p->trace = ui->elementGetValue && ui->elementGetValue(window, kVSR_SETUP_TRACE) ? 1 : 0;
    }
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// The setup dialog runs on a copy: a cancelled one (or none, headless) changes nothing.
bool VSR_EDIT_PREFS(VsrPrefs* prefs) {
  const QVUISERVICES* ui = QV_UI();
  if (!prefs || !ui || !ui->dlgDo) return false;
  VsrPrefs edited = *prefs;
  if (ui->dlgDo(kSETUP_DIALOG, 16, _VSR_EDIT_PREFS_HOOK, &edited) != 1) return false;
  if (edited.slot < 1 || edited.slot > 6) return false;
  *prefs = edited;
  return true;
}

// ---- the base ----

VsrBase* _VSR_BASE_CREATE(const VsrPrefs* prefs, VsrSlot** slotOut) {
  if (!prefs || !slotOut) return nullptr;
  *slotOut = nullptr;
  // Checked before anything is allocated, since the slot number less one indexes the base's slot
  // array below.
  if (prefs->slot < 1 || prefs->slot > kVSR_SLOTS) {
    if (prefs->trace) {
      Str255 w;
      QV_PSTR_FROM_C(w, "[VSR] Invalid Slotnumber");
      QV_CORE_ERROR(w, prefs->slot, nullptr);
    }
    return nullptr;
  }
  // The slot is allocated before the base, so running out of memory here can't leave a new base
  // without a driver.
  auto* s = static_cast<VsrSlot*>(MEM_NEW_PTR(sizeof(VsrSlot), kMEM_CLEAR));
  if (!s) return nullptr;
  s->prefs = *prefs;
  VsrBase* b = gVSR_BASE_DRIVERS;
  // A base with the same address is shared, whatever slot or trace setting the new driver asks
  // for.
  for (; b; b = b->next)
    if (CLS_ADR_COMPARE(&b->prefs.address, &prefs->address)) break;
  if (!b) {
    b = static_cast<VsrBase*>(MEM_NEW_PTR(sizeof(VsrBase), kMEM_CLEAR));
    if (!b) {
      MEM_DISPOSE_PTR(&s);
      return nullptr;
    }
    // The unit numbers macros from 1 in BCD: index 11 is macro 12, stored as 0x12.
    for (u8 i = 0; i < kVSR_MACROS; ++i) b->macros[i].number = u8((((i + 1) / 10) << 4) | ((i + 1) % 10));
    // Zero would read as a real time. As prevSlots stays zero, this also makes the first
    // comparison report every slot.
    for (VsrSlotState& st : b->slots) st.time = kVSR_NO_TIME;
    b->prefs = *prefs;
    CLS_ADR* a = &b->prefs.address;
    u16 index = 0;
    if (a->kind == kCLS_ADR_SERIAL) {
      const i32 i = C_INDEX_FROM_NAME(a->serialName);
      if (C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr) {
        index = u16(i);
        con->settings.speed = 12;     // 38400 baud
        con->settings.dataBits = 4;   // 8 bits
        con->settings.parity = 2;     // even
        con->settings.handshake = 1;  // none
      }
    }
    CLS_PIPE_NEW(&b->pipe, a->kind, _VSR_BASE_PIPE_STATUS, b, 0, index);
    Str255 text;
    CLS_ADR_TO_STRING(a, text);
    QV_PSTR_FROM_C(b->name, "VSR @ ");
    STR_ADD_MAX(b->name, text, 63);
    StdpParams p{};
    p.protocol = kSTDP_VSR;
    p.controller = 1;
    p.tickValue = 30;
    if (b->pipe) b->port = STDP_PORT_NEW(&p, b->pipe, _VSR_BASE_STDP_STATUS, b, nullptr);
    if (!b->port) {
      // Undoes the steps in reverse; *slotOut is still null, so the caller sees nothing half made.
      if (b->pipe) CLS_PIPE_KILL(b->pipe, &b->pipe);
      MEM_DISPOSE_PTR(&b);
      MEM_DISPOSE_PTR(&s);
      return nullptr;
    }
    CLS_PIPE_OPEN_ASYNC(b->pipe, a);
    // Catches a connection that is open as soon as it is asked for, without waiting for the status
    // callback.
    if (CLS_PIPE_IS_OPEN(b->pipe)) b->pipeOpen = 1;
    // Linked only after every step that can fail, so the list holds no incomplete base.
    MEM_LLD_LINK_BEFORE(b, &gVSR_BASE_DRIVERS);
    b->slotsPending = 1;
    b->rebuildPending = 1;
    if (const QVUISERVICES* ui = QV_UI(); ui && ui->windowNew) {
      QVWIND* w = ui->windowNew(kMONITOR_WINDOW, _VSR_BASE_MONITOR_HOOK, b);
      if (w && ui->windowSetTitle) ui->windowSetTitle(w, b->name);
      if (w && ui->windowShow) ui->windowShow(w);
      b->monitor = w;
    }
  }
  // Points into the base's array, so drivers on the same slot share one state, and the pointer is
  // good only while the base lives.
  s->state = &b->slots[prefs->slot - 1];
  s->base = b;
  MEM_LLD_LINK_BEFORE(s, &b->slotDrivers);
  b->diskPending = 1;
  *slotOut = s;
  return b;
}

void VSR_KILL(VsrSlot** address) {
  if (!address || !*address) return;
  VsrSlot* s = *address;
  VsrBase* b = s->base;
  // The head's prev names the tail, so the only slot is the head with no next.
  _VSR_SLOT_RELEASE(s, b->slotDrivers == s && !s->next);
  // Unlinked after the release, which has to see the slot still in the list to tell whether it is
  // the last.
  MEM_LLD_UNLINK(s, &b->slotDrivers);
  MEM_DISPOSE_PTR(address);
  if (b->slotDrivers) return;
  // The window goes before the base is freed, because its hook works on the base.
  if (b->monitor) {
    if (const QVUISERVICES* ui = QV_UI(); ui && ui->windowKill) ui->windowKill(b->monitor);
    b->monitor = nullptr;
  }
  // The port runs on the pipe, so it is ended first.
  STDP_PORT_KILL(&b->port);
  CLS_PIPE_KILL(b->pipe, &b->pipe);
  MEM_DISPOSE_PTR(&b->info);
  MEM_DISPOSE_PTR(&b->building);
  MEM_DISPOSE_PTR(&b->loaded);
  MEM_LLD_UNLINK(b, &gVSR_BASE_DRIVERS);
  MEM_DISPOSE_PTR(&b);
}

void _VSR_BASE_IDLE(VsrBase* b) {
  if (!b) return;
  if (b->pipeOpen || CLS_PIPE_IS_OPEN(b->pipe))
    STDP_PORT_IDLE(b->port);
  else
    CLS_PIPE_IDLE(b->pipe);
  // Nothing is compared until a reply handler, or going offline, has marked the state fresh.
  if (!b->statusFresh) return;
  b->statusFresh = 0;
  bool force = false;
  if (b->statusBytes[0] != b->prevStatusBytes[0] || b->statusBytes[1] != b->prevStatusBytes[1]) {
    b->prevStatusBytes[0] = b->statusBytes[0], b->prevStatusBytes[1] = b->statusBytes[1];
    b->ready = b->statusBytes[0] & 0x01;
    const u8 rebooted = (b->statusBytes[0] & 0x02) ? 1 : 0;
    // Logged only when the bit appears, not on every change while it stays set.
    if (rebooted && !b->rebooted) _VSR_LOG(b, "[VSR] Rebooted");
    b->rebooted = rebooted;
    b->statusBit7 = (b->statusBytes[0] & 0x80) ? 1 : 0;
    const u8 s1 = b->statusBytes[1];
    // The bits are placed above the low byte so that a report can combine them with a slot's state
    // byte. For example, 0x82 gives 0x4000 | 0x1000 = 0x5000.
    u32 w = 0;
    if (s1 & 0x80) w |= 0x4000;
    if (s1 & 0x40) w |= 0x200;
    if (s1 & 0x20) w |= 0x100;
    if (s1 & 0x10) w |= 0x400;
    if (s1 & 0x08) w |= 0x2000;
    if (s1 & 0x02) w |= 0x1000;
    if (s1 & 0x01) w |= 0x800;
    b->status = w;
    b->displayDirty = 1;
    // The status word is part of every slot's state report, so a change in it reaches all slots,
    // even those otherwise unchanged.
    force = true;
  }
  for (u8 i = 0; i < kVSR_SLOTS; ++i) {
    const VsrSlotState& now = b->slots[i];
    const VsrSlotState& was = b->prevSlots[i];
    const bool changed = now.state != was.state || now.time != was.time || now.clipId != was.clipId ||
                         now.chosenClip != was.chosenClip || now.boardType != was.boardType;
    if (!changed && !force) continue;
    if (now.boardType != was.boardType) b->displayDirty = 1;
    _VSR_BASE_SLOT_STATE_CHANGED(b, i, force);
    // Saved after the report, so the old values can still be read from prevSlots during the call.
    b->prevSlots[i] = now;
  }
}

// 0 means refused, which includes a unit that is not ready. On the clip information path, 1 can
// also mean that the completion has already been called with -300.
u8 VSR_BASE_CONTROL(VsrSlot* s, u32 action, void* argument, VSR_COMPLETION completion, DECK_REF ref) {
  if (!s || !s->base->ready) return 0;
  VsrBase* b = s->base;
  switch (action) {
    case kVSR_BASE_CLOCK:
      return STDP_CMD_VSR(b->port, FOURCC("date"), 0x63, 0, nullptr, 0, 0, _VSR_BASE_STDP_CLOCK_COMPLETION, ref,
                          reinterpret_cast<STDP_REF>(completion));
    case kVSR_BASE_CLIP_INFO: {
      if (b->loadRunning || b->infoCompletion || b->loadedCount == 0) {
        if (completion) completion(-300, nullptr, ref);
        return 1;
      }
      MEM_DISPOSE_PTR(&b->info);
      b->info = static_cast<VsrClipInfo*>(MEM_NEW_PTR(u32(b->loadedCount) * sizeof(VsrClipInfo), kMEM_CLEAR));
      if (!b->info) {
        if (completion) completion(-300, nullptr, ref);
        return 1;
      }
      b->infoCount = b->loadedCount;
      // The IDs are copied, so deleting a clip from the loaded list during the run does not shift
      // the entries being filled.
      for (u16 i = 0; i < b->infoCount; ++i) b->info[i].clipId = b->loaded[i];
      b->infoIndex = 0;
      b->infoCompletion = completion;
      b->infoRef = ref;
      // Set before the first step, as that step can fail at once and _INFO_END then clears the
      // flag; set afterwards, it would block later loads.
      b->loadRunning = 1;
      b->displayDirty = 1;
      _INFO_NEXT(b);
      return 1;
    }
    case kVSR_BASE_DELETE: {
      if (!argument) return 0;
      u32 id;
      std::memcpy(&id, argument, sizeof id);
      // Closes the gaps in place and keeps the order, removing repeated IDs too: 5, 7, 5, 9
      // without 5 becomes 7, 9 with a count of 2.
      auto drop = [id](u32* list, u16* count) {
        u16 kept = 0;
        for (u16 i = 0; i < *count; ++i)
          if (list[i] != id) list[kept++] = list[i];
        *count = kept;
      };
      drop(b->loaded, &b->loadedCount);
      // A load under way may already have collected the ID, so the unfinished list is filtered as
      // well.
      drop(b->building, &b->buildingCount);
      const u8 data[4] = {u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
      if (!_VSR_BASE_MACRO_CMD(b, 0x06, data, 4, completion, ref, u8(s->prefs.slot))) return 0;
      // A deletion changes the space used, so the disk figures are asked for again.
      b->diskPending = 1;
      return 1;
    }
    default: return 0;
  }
}
