// The VideoStore 2000 back ends of the VTR object. The base unit (protocol 4) owns the box's serial
// line: one command on the line at a time, senses answered by a frame, macros answered by 04 or 05
// and completed later, when the box's status reply names their macro number. It keeps the box's
// clip list, the five slot records and the disk figures, and acts itself as a VTR on its current
// slot. A slot object (protocol 5) has no line of its own: it finds the base unit with its address
// and works through it, mirroring its slot's status and time code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/c.h"
#include "recorders/vtr/vtr_rs422.h"
#include "recorders/vtr/vtr_vsr2k.h"

// Receiver states.
constexpr u16 kRX_IDLE = 0, kRX_ACK = 1, kRX_STX = 2, kRX_FRAME = 3;
// Line states.
constexpr u16 kLINE_IDLE = 6, kLINE_AWAIT = 7, kLINE_WRITE = 8;
// How long a reply may keep the line waiting. The mark is set when a command is written, set again
// when the write is done and again with each batch of bytes read, so it measures silence on the
// line and not the length of the whole exchange.
constexpr u32 kREPLY_TICKS = 60;
// Macro numbers run from 1 to 48 and travel as BCD, so number 10 is the byte 10 hex and the
// highest is 48 hex.
constexpr u32 kMACRO_NUMBERS = 48;
constexpr u32 kMAX_CLIPS = 9999;  // four BCD digits of entry number
// A completion's status beside the box's own status byte: the box refused the macro (05), or it
// never went out because every macro number was busy.
constexpr u16 kDONE_REFUSED = 0x105;
// Both completion values lie at 100 hex or above, out of reach of a status byte from the box, so a
// test for status < 0x100 tells whether the box ran the macro at all.
constexpr u16 kDONE_DROPPED = 0x100;

// Slot status bits.
constexpr u16 kSLOT_STOPPED = 1u << 0, kSLOT_IDLE = 1u << 1, kSLOT_PLAYING = 1u << 2, kSLOT_STILL = 1u << 3,
              kSLOT_SHUTTLE = 1u << 4, kSLOT_ENCODING = 1u << 6, kSLOT_ERROR = 1u << 7;

// What a caller gets when its macro is over: the box's status byte, or one of the two values
// above, and the ref it passed in. It may run from the receiver, straight from the send, or while
// the base unit is being killed.
typedef void (*VSR2K_DONE)(Vsr2kState* s, VtrDevice* vtr, u16 status, std::uintptr_t ref);

// One command, from building to completion. A record sits in one place at a time: the free list,
// the send queue, the pending pointer or the awaiting list, and whoever takes it out must put it
// elsewhere or free it. Records are zeroed with memset when reused, so the type must stay plain
// data.
struct Vsr2kCommand {
  u8 frame[256];
  // Zero also decides the frame's shape and the kind of answer expected: no number byte goes out,
  // and the receiver waits for a reply frame instead of an acknowledge.
  u16 macro;   // BCD 01 to 48; 0 for senses and placeholders
  u16 length;  // of the frame
  u8 placeholder;  // holds a number the box still reports busy: no command, no completion
  VSR2K_DONE fn;
  // Handed back untouched. The slot jobs pass a device id here and not a pointer, because the slot
  // object may be gone when the macro completes.
  std::uintptr_t ref;
};

// One entry of the box's list. The name holds up to 55 characters and a closing zero; an entry
// whose information has not been read yet has an empty name and no duration.
struct Vsr2kClip {
  u32 id;
  SMPTERec duration;
  char name[56];
};

// What is known of one of the five slots. Slot numbers run from 1 to 5 and the array from 0 to 4,
// so users subtract one. A clip id of 0 stands for none in all three clip fields.
struct Vsr2kSlot {
  u16 status;
  SMPTERec time_code;
  u32 clip, next_clip, record_clip;
  u8 board;
  // Raised when the record macro 2B ends with a status other than 0, cleared when the next
  // recording is loaded, and read when that recording is unloaded, which then fails the job.
  u8 encoding_failed;
  // Clock times taken when the record and stop commands are queued. Their distance, after the edit
  // delays, becomes the recorded clip's duration.
  QVT record_start, record_stop;
};

// All that the base unit knows of its box. It is created in the setup, hangs on the device's
// backend pointer and is deleted by _KILL together with the command records it still owns.
struct Vsr2kState {
  u8 data[256];  // reply data byte n is data[n]
  // free_list keeps records for reuse, send_queue holds what has yet to go out in order, and
  // awaiting holds macros the box has acknowledged but not yet reported as done, together with the
  // placeholders.
  std::deque<Vsr2kCommand*> free_list, send_queue, awaiting;
  // The one command on the line. While it is set nothing else is sent; a good answer or a timeout
  // clears it.
  Vsr2kCommand* pending = nullptr;
  std::vector<Vsr2kClip> clips;
  // Index in clips of the entry whose information is being loaded. It means something only while
  // clip_list_ready is 0.
  u32 info_index = 0;
  u32 reply_deadline = 0;
  u16 rx_state = kRX_IDLE, line_state = kLINE_IDLE, rx_count = 0, rx_len = 0, rx_code = 0;
  u16 current_slot = 1;
  Vsr2kSlot slots[5]{};
  u8 sum = 0;
  // 0 while a load is running, 1 otherwise. It keeps a second load from starting over the first,
  // makes late list replies be ignored and holds back new recordings, whose ids need the full list
  // to be checked against.
  u8 clip_list_ready = 0;
  u8 dummy = 0;  // an address of the dummy kind: nothing goes out, the box counts as there
  QVWIND* status_pane = nullptr;
  QVWIND* info_pane = nullptr;
  u16 pressed = 0;  // the status pane's pressed slot button
  // For each slot, the time at which its configured clip is to be started because the slot reports
  // none; 0 when no such start is due.
  u32 off_air[5]{};
  Str255 version{}, disk_size{}, disk_used{};
  u32 disk_deadline = 0;
  u32 disk_count = 0, size = 0, used = 0;
  CLS_ADR host{};  // the information pane's copy of the address (changed by the host dialog)
  // What the pages show now, so that an idle draws only what changed.
  struct {
    u32 tc[5], cid[5];
    u16 status[5];
    // 0 makes the next idle draw every element, whatever the stored values are; it is cleared when
    // a window is initialised.
    u8 valid;
  } shown{};
  struct {
    Str255 version, size, used;
    u32 clips;
    u8 ready;
    u8 valid;
  } info_shown{};
};

namespace {

// Only a base unit yields its state here. A slot object or a null device gives null, which the
// entry points use to turn such calls away.
Vsr2kState* S(VtrDevice* v) { return v && v->prefs.protocol == 4 ? static_cast<Vsr2kState*>(v->backend) : nullptr; }

bool _LISTING(const VtrDevice* v) { return v->prefs.flags & kVTR_FLAG_FILE_LISTING; }
void _LOG(VtrDevice* v, const char* where, i32 code, ConstStringPtr text = nullptr) { _VTR_LOG(v, where, code, text); }
void _LOG_C(VtrDevice* v, const char* where, i32 code, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  _VTR_LOG(v, where, code, t);
}
void _LOG_HEX(VtrDevice* v, const char* where, u32 value) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", unsigned(value));
  _LOG_C(v, where, 0, t);
}

u32 _GET32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

bool _TC_SET(SMPTERec r) { return SMPTE_WORD(r) != 0 && SMPTE_WORD(r) != kSMPTE_NO_TIME; }
// A start time code: zeros when none.
void _TC_START(SMPTERec r, u8* out) {
  if (_TC_SET(r)) _VTR_RS422_TC2BUF(r, out);
  else std::memset(out, 0, 4);
}
// An end time code goes out one frame before the end: FF FF FF FF when none.
void _TC_END(SMPTERec r, u8* out) {
  if (!_TC_SET(r)) {
    std::memset(out, 0xFF, 4);
    return;
  }
  // The box is given the last frame to play and not the frame after it: at 25 frames a second an
  // end of 00:00:10:00 goes out as 00:00:09:24.
  u32 w = SMPTE_WORD(r);
  SMPTE_TIMEADD(&w, -1);
  _VTR_RS422_TC2BUF(SMPTE_REC(w), out);
}

bool _DECODER(u8 board) { return board == 0x50 || board == 0x53; }
bool _ENCODER(u8 board) { return board == 0x51 || board == 0x52; }
// Slots with one of these four boards are the ones asked for their status. Before the box has
// reported its boards the field is 0, so no slot is polled and transports are turned down.
bool _HOLDS_BOARD(u8 board) { return board >= 0x50 && board <= 0x53; }

const char* _BOARD_NAME(u8 board) {
  switch (board) {
    case 0x50: return "Analog Decoder";
    case 0x51: return "SDI Encoder";
    case 0x52: return "Analog Encoder";
    case 0x53: return "SDI Decoder";
    case 0xFF: return "empty";
    default: return "unknown";
  }
}

// ---- error texts ----

struct CodeText {
  u8 code;
  const char* text;
};
// The codes are written in decimal here while the log prints them in hexadecimal: a status of 18
// finds its text in this table and appears as CODE 12.
const CodeText kCODE_TEXTS[] = {
    {16, "The reason unknown (DISK)"},
    {18, "This Clip ID doesn't exist. Please check Clip ID."},
    {19, "This Clip ID already exists. Please use another Clip ID."},
    {20, "The Clip ID is invalid. Please check Clip ID."},
    {21, "The clip is protected."},
    {22, "No more clips can be registered."},
    {23, "The clip is being used."},
    {32, "The clip is not opened."},
    {33, "The clip is already opened."},
    {34, "No more clips can be opened."},
    {35, "The clip cannot be opened."},
    {36, "The clip cannot be closed."},
    {37, "The clip is being recorded."},
    {38, "The clip is already opened in another mode."},
    {39, "The clip is already opened in another mode."},
    {40, "The clip is already opened in another mode."},
    {41, "The clip is already opened in another mode."},
    {42, "Drive not ready."},
    {43, "Drive error."},
    {45, "Disk access error."},
    {47, "Disk read error."},
    {48, "Disk write error."},
    {49, "Disk full."},
    {50, "Disk not formatted."},
    {51, "Disk is write protected."},
    {81, "Encoder not ready."},
    {82, "Encoding error."},
    {83, "No Input Video Signal. Encoding Error. Please Check Input Video Connection."},
    {84, "No Input Audio Signal. Encoding Error. Please Check Input Audio Connection."},
    {85, "Input video signal is not locked."},
    {86, "Encoding rate is invalid."},
    {87, "Encoding was interrupted."},
    {97, "Decoder not ready."},
    {98, "Decoding error."},
    {99, "No reference signal. Please check the reference input."},
    {100, "The reference signal is not locked."},
    {101, "The decoder cannot play this clip."},
    {102, "Decoding was interrupted."},
    {103, "Output format is invalid."},
    {129, "The slot has no board."},
    {130, "The slot number is invalid."},
    {131, "The board does not support this command."},
    {132, "The board is busy."},
    {145, "VTR is busy."},
    {146, "VTR is in LOCAL MODE. Please check VTR setting: Set VTR in remote mode."},
    {147, "VTR is not ready."},
    {148, "VTR communication error."},
    {149, "VTR command was rejected."},
    {154, "Invalid time code. Please check the time code."},
    {155, "Cannot register a Clip shorter than 3 seconds. Please encode a Clip of 3 seconds or longer."},
    {156, "The in point is after the out point."},
    {157, "Disk full. Encoding stopped."},
    {158, "The clip is too long."},
    {160, "Invalid Macro No."},
    {161, "This Macro No is being used."},
    {162, "The macro was cancelled."},
    {163, "The macro was interrupted by another macro."},
    {164, "The macro was replaced."},
    {165, "Too many macros are running."},
    {167, "Invalid command."},
    {168, "Invalid parameter."},
    {169, "Invalid data length."},
    {170, "The command cannot be executed now."},
    {171, "Played to the File End."},
    {172, "Played to the File Start."},
    {175, "Invalid speed. Please check the shuttle speed."},
    {176, "Cannot play next: no clip is playing."},
    {177, "Cannot play next: the next clip is not ready."},
    {178, "Cannot cue: the clip is not ready."},
    {179, "Cue failed."},
    {180, "Still failed."},
    {181, "Stop failed."},
    {182, "Play failed."},
    {183, "Record failed."},
    {184, "Jog failed."},
    {185, "Shuttle failed."},
    {186, "Release failed."},
    {188, "Network not ready."},
    {189, "Network error."},
    {190, "Invalid IP address."},
    {191, "Transfer failed."},
    {192, "Transfer is running."},
    {193, "Clip information cannot be read."},
    {194, "Clip information cannot be written."},
    {195, "Clip name is invalid."},
    {253, "Logical error in VSR-2000 software 1."},
    {254, "Logical error in VSR-2000 software 2."},
    {255, "Logical error in VSR-2000 software 3."},
};

// ---- commands ----

Vsr2kCommand* _TAKE_RECORD(Vsr2kState* s) {
  if (!s->free_list.empty()) {
    Vsr2kCommand* c = s->free_list.front();
    s->free_list.pop_front();
    // A reused record must look like a new one. A left-over macro number would make a sense look
    // like a macro, and a left-over function would be called for the wrong command.
    std::memset(c, 0, sizeof *c);
    return c;
  }
  return new (std::nothrow) Vsr2kCommand{};
}

void _RELEASE(Vsr2kState* s, Vsr2kCommand* c) {
  if (!c) return;
  // A record is reused, never lost: when the list cannot take it, it is freed.
  try {
    s->free_list.push_front(c);
  } catch (const std::bad_alloc&) {
    delete c;
  }
}

// A number counts as taken from the moment its command is queued, through its time on the line,
// until the box reports it done. Placeholders in the awaiting list count as well.
bool _NUMBER_BUSY(const Vsr2kState* s, u16 n) {
  if (s->pending && s->pending->macro == n) return true;
  for (const Vsr2kCommand* c : s->send_queue)
    if (c->macro == n) return true;
  for (const Vsr2kCommand* c : s->awaiting)
    if (c->macro == n) return true;
  return false;
}

// The frame: 02, LEN, 60, command, [macro number], data, checksum.
void _FRAME(Vsr2kCommand* c, u8 command, const u8* data, u16 count) {
  // Without a macro number the data starts at byte 4, with one at byte 5. The data is cut to what
  // the 256-byte frame can hold beside the head and the checksum: 251 or 250 bytes.
  const u16 head = c->macro ? 5 : 4;
  if (count > 256 - head - 1) count = u16(256 - head - 1);
  c->frame[0] = 0x02;
  c->frame[2] = 0x60;
  c->frame[3] = command;
  if (c->macro) c->frame[4] = u8(c->macro);
  if (count) std::memcpy(c->frame + head, data, count);
  // LEN counts everything between itself and the checksum. A macro with five data bytes has LEN 5
  // - 2 + 5 = 8 and is 11 bytes long in all.
  c->frame[1] = u8(head - 2 + count);
  u8 sum = 0;
  for (u16 i = 1; i < head + count; ++i) sum = u8(sum + c->frame[i]);
  // The checksum makes the bytes from LEN onward add up to 0 modulo 256, the same test the
  // receiver applies. The sense 61 without data goes out as 02 02 60 61 3D: 02 + 60 + 61 is C3,
  // and C3 + 3D is 100 hex.
  c->frame[head + count] = u8(-sum);
  c->length = u16(head + count + 1);
}

}  // namespace

// The lowest number no command holds, already in BCD, or 0 when all 48 are taken. It reserves
// nothing: the number is taken once a record carrying it is in a queue.
u16 _VSR2K_GET_MACRONUM(Vsr2kState* s) {
  for (u16 n = 1; n <= kMACRO_NUMBERS; ++n) {
    const u16 bcd = DEC2BCD_C(u8(n));
    if (!_NUMBER_BUSY(s, bcd)) return bcd;
  }
  return 0;
}

namespace {

// Hands the record over to the send queue. The front is for a command that timed out, which must
// go again before those queued after it.
void _QUEUE(Vsr2kState* s, Vsr2kCommand* c, bool front = false) {
  try {
    if (front) s->send_queue.push_front(c);
    else s->send_queue.push_back(c);
  } catch (const std::bad_alloc&) {
    delete c;
  }
}

// Queues a question to the box. The record comes zeroed, so it has no macro number and its answer
// is a reply frame, handled by its code in _GOT_PACKET. The device must be a base unit, since its
// state is used unchecked.
bool _SENSE(VtrDevice* v, u8 command, std::initializer_list<u8> data) {
  Vsr2kState* s = S(v);
  Vsr2kCommand* c = _TAKE_RECORD(s);
  if (!c) return false;
  std::vector<u8> d(data);
  _FRAME(c, command, d.data(), u16(d.size()));
  _QUEUE(s, c);
  return true;
}

void _FINISH_COMMAND(Vsr2kState* s, VtrDevice* v, Vsr2kCommand* c, u16 status);

}  // namespace

// A macro to the end of the send queue with the lowest free macro number. Without a free number
// it is not sent: its completion runs at once, dropped.
bool _VSR2K_SEND(VtrDevice* v, u8 command, const u8* data, u16 count, VSR2K_DONE fn, std::uintptr_t ref) {
  Vsr2kState* s = S(v);
  if (!s) return false;
  Vsr2kCommand* c = _TAKE_RECORD(s);
  if (!c) return false;
  // The number is chosen before the frame is built, because _FRAME writes it into the frame and
  // shapes the head by it.
  c->macro = _VSR2K_GET_MACRONUM(s);
  c->fn = fn;
  c->ref = ref;
  if (!c->macro) {
    _LOG(v, "[VSR] No Free Macronums", -1, v->name);
    // The frame is built even though it will not be sent: _FINISH_COMMAND reads the command byte
    // and the data from it to decide what follows, such as moving on to the next clip when a 45 is
    // dropped.
    _FRAME(c, command, data, count);
    _FINISH_COMMAND(s, v, c, kDONE_DROPPED);
    return false;
  }
  _FRAME(c, command, data, count);
  _QUEUE(s, c);
  return true;
}

namespace {

bool _SEND(VtrDevice* v, u8 command, std::initializer_list<u8> data, VSR2K_DONE fn = nullptr, std::uintptr_t ref = 0) {
  std::vector<u8> d(data);
  return _VSR2K_SEND(v, command, d.data(), u16(d.size()), fn, ref);
}

bool _SEND_V(VtrDevice* v, u8 command, const std::vector<u8>& d, VSR2K_DONE fn = nullptr, std::uintptr_t ref = 0) {
  return _VSR2K_SEND(v, command, d.data(), u16(d.size()), fn, ref);
}

// Clip ids travel with the high byte first, as _GET32 reads them back.
std::vector<u8> _ID_BYTES(u32 id) { return {u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)}; }

// ---- the clip list ----

Vsr2kClip* _FIND_CLIP(Vsr2kState* s, u32 id) {
  for (Vsr2kClip& c : s->clips)
    if (c.id == id) return &c;
  return nullptr;
}

// Copies up to the first zero byte or 55 characters, whichever comes first. The field is cleared
// beforehand, so the 56th byte stays zero and the name can be used as a C string.
void _SET_NAME(Vsr2kClip* c, const u8* name, size_t n) {
  if (n > 55) n = 55;
  std::memset(c->name, 0, sizeof c->name);
  size_t k = 0;
  while (k < n && name[k]) ++k;
  std::memcpy(c->name, name, k);
}

// Asks for a page of the list from a one-based entry number, sent as four BCD digits: entry 21
// goes out as the bytes 00 21.
void _SENSE_CLIP_LIST(VtrDevice* v, u32 first) {
  const u16 bcd = DEC2BCD_S(u16(first));
  _SENSE(v, 0x64, {0x60, u8(bcd >> 8), u8(bcd), 0x10});
}

// Starts a load, which then runs on by itself: macro 44, on its completion the sense 64 for the
// first page, further pages as long as they come full, then for each clip macro 45 and sense 65,
// and at the end clip_list_ready goes back to 1. It does nothing while a load is running.
void _LOAD_CLIP_LIST(VtrDevice* v) {
  Vsr2kState* s = S(v);
  if (!s->clip_list_ready) return;
  s->clips.clear();
  s->info_index = 0;
  s->clip_list_ready = 0;
  _SEND(v, 0x44, {});
  if (_LISTING(v)) _LOG(v, "[VSR] Loading Cliplist", 0, v->name);
}

// The information of the next clip of the list, or the end of the load.
void _NEXT_CLIP_INFO(VtrDevice* v) {
  Vsr2kState* s = S(v);
  // Called again after each clip's reply or failure, with info_index already moved on. One clip is
  // asked for at a time, so a long list does not use up the macro numbers.
  if (s->info_index < s->clips.size()) {
    const std::vector<u8> id = _ID_BYTES(s->clips[s->info_index].id);
    _SEND_V(v, 0x45, id);
    if (_LISTING(v)) _LOG_HEX(v, "[VSR] Load Clip Info", s->clips[s->info_index].id);
    return;
  }
  s->clip_list_ready = 1;
  if (_LISTING(v)) _LOG(v, "[VSR] Clip List done", i32(s->clips.size()), v->name);
}

void _GOT_CLIP_LIST(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  // The four head bytes must be there, and a list reply is taken only while a load is running, so
  // a late one cannot alter a finished list.
  if (n < 4 || d[0] == 0xFF || s->clip_list_ready) return;
  u32 first = BCD2DEC_S(u16(d[1] << 8 | d[2]));
  if (first < 1) first = 1;
  // The count the box states is cut to the entries that are really in the frame, four bytes each
  // after the head, so the loop below cannot read past the received data.
  u32 count = BCD2DEC_C(d[3]);
  if (count > u32(n - 4) / 4) count = u32(n - 4) / 4;
  // End is the list's size after this page. A page that starts at entry 11 and brings 10 clips
  // gives 10 + 10 = 20 and fills the indexes 10 to 19.
  const u32 end = first - 1 + count;
  bool stored = end <= kMAX_CLIPS;
  if (stored && end > s->clips.size()) {
    try {
      s->clips.resize(end, Vsr2kClip{});
    } catch (const std::bad_alloc&) {
      stored = false;
    }
  }
  if (!stored) {
    // The list cannot hold more: the load ends here, unfinished.
    _LOG(v, "[VSR] Cliplist too long", i32(first), v->name);
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    Vsr2kClip& c = s->clips[first - 1 + i];
    c = Vsr2kClip{};
    c.id = _GET32(d + 4 + 4 * i);
  }
  // A page of ten may have a successor, so the next one is asked for; a shorter one is the last. A
  // list of exactly 20 clips thus takes a third request, from entry 21, which is answered with no
  // entries and ends the paging.
  if (count >= 10) {
    _SENSE_CLIP_LIST(v, first + count);
    return;
  }
  if (_LISTING(v)) _LOG(v, "[VSR] Got Cliplist", i32(s->clips.size()), v->name);
  s->info_index = 0;
  _NEXT_CLIP_INFO(v);
}

void _GOT_CLIP_INFO(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  // The id sits in bytes 1 to 4, the duration in 7 to 10 and the name from 11 to the end of the
  // data. With exactly 11 bytes the name is empty.
  if (n < 11 || s->clip_list_ready || s->info_index >= s->clips.size()) return;
  Vsr2kClip& c = s->clips[s->info_index];
  if (_GET32(d + 1) == c.id) {
    u8 t[4] = {d[7], d[8], d[9], d[10]};
    _VTR_RS422_BUF2TC(t, &c.duration);
    _SET_NAME(&c, d + 11, n - 11u);
    if (_LISTING(v)) _LOG_C(v, "[VSR] Got Clip Info", 0, c.name);
  }
  // The index moves on even when the reply names another clip, so one odd answer leaves that entry
  // without details instead of stopping the load.
  ++s->info_index;
  _NEXT_CLIP_INFO(v);
}

u32 gClipCounter = 0;  // shared by every base unit

// A clip id the list does not hold yet, as eight BCD digits, added to the list under the name.
u32 _GET_UCID(VtrDevice* v, const u8* name, size_t n) {
  Vsr2kState* s = S(v);
  u32 id = 0;
  for (u32 guard = 0; guard < 100000000u; ++guard) {
    // The counter runs through eight decimal digits and wraps to 0. The id is its BCD form, so 42
    // becomes 00000042 hex; 0 is passed over because it stands for no clip, and so are ids already
    // in the list.
    gClipCounter = (gClipCounter + 1) % 100000000u;
    id = DEC2BCD_L(gClipCounter);
    if (id && !_FIND_CLIP(s, id)) break;
  }
  _LOG_HEX(v, "[VSR] New Clip ID", id);
  try {
    // The new clip enters the list at once, before anything is recorded, so that the next call
    // cannot hand out the same id. When there is no memory for the entry the id is returned all
    // the same.
    Vsr2kClip c{};
    c.id = id;
    _SET_NAME(&c, name, n);
    s->clips.push_back(c);
  } catch (const std::bad_alloc&) {
  }
  return id;
}

// ---- status ----

void _SLOT_FLAGS(VtrDevice* v, u16 st) {
  VTR_ST_SET(v, kVTR_ST_RECORD, st & kSLOT_ENCODING);
  VTR_ST_SET(v, kVTR_ST_PLAY, st & kSLOT_PLAYING);
  VTR_ST_SET(v, kVTR_ST_SHUTTLE, st & kSLOT_SHUTTLE);
  VTR_ST_SET(v, kVTR_ST_STILL, st & kSLOT_STILL);
  VTR_ST_SET(v, kVTR_ST_STANDBY, st & kSLOT_IDLE);
  VTR_ST_SET(v, kVTR_ST_STOP, st & kSLOT_STOPPED);
  // The error bit is set here and not cleared. The caller must have refreshed status byte 0 first:
  // the base unit does so from the box's reply, a slot object by copying the base's byte.
  if (st & kSLOT_ERROR) VTR_ST_SET(v, 0 * 8 + 2, true);
}

// A code that is not in the table gives an empty text between the quotes, but its number is still
// shown.
void _ERROR_TEXT(u8 code, char* out, size_t size) {
  const char* text = "";
  for (const CodeText& t : kCODE_TEXTS)
    if (t.code == code) text = t.text;
  std::snprintf(out, size, "[VSR] Error: \"%s\" [CODE %02x]", text, unsigned(code));
}

void _SLOT_OF_COMMAND(const Vsr2kCommand* c, u8* slot) {
  // 2B: clip id (4), then the slot.
  *slot = c->length > 10 ? c->frame[9] : 0;
}

void _GOT_CURRENT_STATUS(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  // The id is kept because completions and event hooks below may delete the device. After each of
  // them the id is looked up again, and v is not touched unless it is still the same object.
  const u32 id = v->id;
  if (n < 12) return;
  // The first status reply proves that the box is there. Sense 6E asks for the boards, without
  // which no slot is polled and no transport accepted, and the clip list is loaded.
  if (v->initialising) {
    v->initialising = 0;
    _SENSE(v, 0x6E, {});
    _LOAD_CLIP_LIST(v);
  }
  // The status bytes are compared at the end, so the hook hears of a reply once and only when it
  // changed something.
  u8 before[12];
  std::memcpy(before, v->status, sizeof before);
  const bool st02 = (d[1] & 0x02) || (d[1] & 0x08) || (d[0] & 0x40) || (d[0] & 0x10);
  const bool st04 = (d[1] & 0x80) || (d[1] & 0x10);
  VTR_ST_SET(v, 0 * 8 + 2, st02);
  VTR_ST_SET(v, 0 * 8 + 4, st04);
  VTR_ST_SET(v, kVTR_ST_0_3, d[1] & 0x20);
  v->local = (d[0] & 0x01) ? 0 : 1;
  VTR_ST_SET(v, kVTR_ST_LOCAL, v->local == 1);
  VTR_ST_SET(v, 8 * 8 + 1, st02);
  VTR_ST_SET(v, kVTR_ST_9_2, true);
  VTR_ST_SET(v, 9 * 8 + 3, st04);
  // A completed macro.
  const u8 number = d[2], status = d[3];
  // FF means that no macro ended since the last reply. Otherwise the number is compared as the BCD
  // byte it was sent as, and the matching record leaves the awaiting list before its completion
  // runs.
  if (number != 0xFF) {
    auto it = std::find_if(s->awaiting.begin(), s->awaiting.end(), [&](const Vsr2kCommand* c) { return c->macro == number; });
    if (it == s->awaiting.end()) {
      _LOG(v, "[VSR] Macro Done, but not found", BCD2DEC_C(number), v->name);
    } else {
      Vsr2kCommand* c = *it;
      s->awaiting.erase(it);
      if (status == 0xA1) {
        // The box still runs a macro under this number: it stays busy until the box reports it.
        if (Vsr2kCommand* p = _TAKE_RECORD(s)) {
          p->macro = number;
          p->placeholder = 1;
          try {
            s->awaiting.push_back(p);
          } catch (const std::bad_alloc&) {
            delete p;
          }
        }
      } else if (status != 0 && status != 0xA4) {
        char text[200];
        _ERROR_TEXT(status, text, sizeof text);
        _LOG(v, text, -i32(status), v->name);
      }
      if (c->placeholder) {
        _RELEASE(s, c);
      } else {
        _FINISH_COMMAND(s, v, c, status);
        if (VTR_FROM_ID(id) != v) return;
      }
    }
  }
  // The slots.
  const u16 cur = s->current_slot;
  // The old status of the current slot is kept so that its flags are rewritten only on a change.
  // The error bit is different: the box's general bits have just overwritten it above, so it must
  // be set again on each reply for as long as the slot is in error.
  const u16 was = s->slots[cur - 1].status;
  for (int i = 0; i < 5; ++i) s->slots[i].status = d[7 + i];
  if (v->event_hook && s->slots[cur - 1].status != was) _SLOT_FLAGS(v, s->slots[cur - 1].status);
  else if (s->slots[cur - 1].status & kSLOT_ERROR) VTR_ST_SET(v, 0 * 8 + 2, true);
  if (std::memcmp(before, v->status, sizeof before) != 0) {
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_STATUS, nullptr);
    if (VTR_FROM_ID(id) != v) return;
  }
  u8 boards[5];
  // The numbers of the slots that hold a board are packed without gaps: boards in slots 1, 2 and 5
  // give the data 01 02 05. The reply to this sense 68 leads to the time code senses, which
  // completes one round of polling.
  u8 k = 0;
  for (u8 i = 0; i < 5; ++i)
    if (_HOLDS_BOARD(s->slots[i].board)) boards[k++] = u8(i + 1);
  if (k) {
    Vsr2kCommand* c = _TAKE_RECORD(s);
    if (c) {
      _FRAME(c, 0x68, boards, k);
      _QUEUE(s, c);
    }
  }
}

void _GOT_SLOTS_STATUS(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  const u32 id = v->id;
  for (u16 e = 0; e < 5; ++e) {
    // Each slot's entry is 15 bytes long, so the third starts at byte 30. Six bytes are needed
    // from it, the slot number first and the clip id at 2 to 5; a short entry or a bad slot number
    // ends the walk.
    const u16 at = u16(e * 15);
    if (at + 6 > n) break;
    const u8 slot = d[at];
    if (slot < 1 || slot > 5) break;
    Vsr2kSlot& sl = s->slots[slot - 1];
    const u32 clip = _GET32(d + at + 2);
    if (clip != 0xFFFFFFFF) {
      sl.clip = clip;
    } else if (sl.clip && !(sl.status & kSLOT_SHUTTLE)) {
      sl.clip = 0;
      if (slot == s->current_slot && VTR_TC_VALID(v->time_code)) {
        VTR_TC_INVALIDATE(&v->time_code);
        _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
        if (VTR_FROM_ID(id) != v) return;
      }
    }
    if (sl.clip) {
      _SENSE(v, 0x66, {slot});
      s->off_air[slot - 1] = 0;
    } else if (v->prefs.slot_clips[slot - 1] && !s->off_air[slot - 1]) {
      s->off_air[slot - 1] = TIMEOUT_MARK(0, 5);
    }
  }
}

void _GOT_SLOT_TIME(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  const u32 id = v->id;
  if (n < 5) return;
  // The low three bits of the first byte give the slot, so values from 0 to 7 can turn up and 0, 6
  // and 7 are rejected before the array is used.
  const u8 slot = d[0] & 7;
  if (slot < 1 || slot > 5) return;
  Vsr2kSlot& sl = s->slots[slot - 1];
  const bool none = d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF && d[4] == 0xFF;
  SMPTERec tc = SMPTE_REC(kSMPTE_NO_TIME);
  if (!none) {
    u8 t[4] = {d[1], d[2], d[3], d[4]};
    _VTR_RS422_BUF2TC(t, &tc);
  }
  const bool stopped = sl.status & kSLOT_STOPPED;
  // A stopped slot keeps its last time in the record; _S_IDLE and the test below hide it by
  // looking at the status. Slot times are stored and announced only when they differ.
  if (!stopped && SMPTE_WORD(tc) != SMPTE_WORD(sl.time_code)) {
    sl.time_code = tc;
    v->slot_times[slot - 1] = tc;
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
    if (VTR_FROM_ID(id) != v) return;
  }
  if (slot != s->current_slot) return;
  SMPTERec now = v->time_code;
  // The device's own time is made invalid when its slot is stopped. When a running slot reports no
  // time, the last one stays, although the slot's record above has already lost it.
  if (stopped) VTR_TC_INVALIDATE(&now);
  else if (!none) now = tc;
  if (SMPTE_WORD(now) != SMPTE_WORD(v->time_code)) {
    v->time_code = now;
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
  }
}

void _GOT_SLOT_BOARDS(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  if (n < 4) return;
  STR_VERSION ver{d[2], d[3], 0x80, 0};
  VERSION2STRING(&ver, s->version);
  for (u8 i = 0; i < 5; ++i) {
    // After four head bytes each slot takes three, and the board code is the first of them: bytes
    // 4, 7, 10, 13 and 16. A shorter reply leaves the remaining slots as they were.
    const u16 at = u16(4 + 3 * i);
    if (at >= n) break;
    s->slots[i].board = d[at];
    _LOG_C(v, "[VSR] Slot", i + 1, _BOARD_NAME(d[at]));
  }
}

void _MB_TEXT(u32 value, StringPtr out) {
  char t[32];
  std::snprintf(t, sizeof t, "%u Mb", unsigned(value));
  QV_PSTR_FROM_C(out, t);
}

void _GOT_DISK(VtrDevice* v, const u8* d, u16 n) {
  Vsr2kState* s = S(v);
  if (n < 9) return;
  const u32 count = BCD2DEC_S(u16(d[1] << 8 | d[2]));
  // Size and used space are six BCD digits in three bytes: 01 84 50 is 18450.
  const u32 size = BCD2DEC_L(u32(d[3]) << 16 | u32(d[4]) << 8 | d[5]);
  const u32 used = BCD2DEC_L(u32(d[6]) << 16 | u32(d[7]) << 8 | d[8]);
  if (_LISTING(v)) {
    _LOG(v, "[VSR] Num Clips:", i32(count), v->name);
    _LOG(v, "[VSR] Disk Size:", i32(size), v->name);
    _LOG(v, "[VSR] Disk Used:", i32(used), v->name);
  }
  s->disk_count = count;
  _MB_TEXT(size, s->disk_size);
  _MB_TEXT(used, s->disk_used);
  // The disk sense is repeated on a timer, so the event hook is called only when one of the two
  // figures has changed.
  if (size != s->size || used != s->used) {
    s->size = size;
    s->used = used;
    v->disk_total[0] = size;
    v->disk_total[1] = 0;
    v->disk_level[0] = used;
    v->disk_level[1] = 0;
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_DISK, nullptr);
  }
}

// The completion of a command, once: what the finished command itself asks for, then its caller's.
void _FINISH_COMMAND(Vsr2kState* s, VtrDevice* v, Vsr2kCommand* c, u16 status) {
  const u32 id = v->id;
  const u8 command = c->frame[3];
  // Any status but 0 counts, the refused and dropped values too, so a recording that never started
  // is also marked and its unload job fails.
  if (command == 0x2B && status != 0) {
    u8 slot = 0;
    _SLOT_OF_COMMAND(c, &slot);
    if (slot >= 1 && slot <= 5) {
      _LOG(v, "[VSR] Encoding failed", slot, v->name);
      s->slots[slot - 1].encoding_failed = 1;
    }
  }
  if (status < 0x100) {
    // The second half of two load steps: when 44 has ended the first page is asked for, and when
    // 45 has ended sense 65 fetches the details of the clip whose id is still in the frame, bytes
    // 5 to 8. Ten bytes is the length of a frame with that id and its checksum.
    if (command == 0x44) _SENSE_CLIP_LIST(v, 1);
    if (command == 0x45 && c->length >= 10) _SENSE(v, 0x65, {0x60, c->frame[5], c->frame[6], c->frame[7], c->frame[8]});
    // A clip was deleted, so the disk figures are asked for again soon instead of at the end of
    // the regular interval.
    if (command == 0x06 && status == 0) s->disk_deadline = TIMEOUT_MARK(0, 5);
  } else if (command == 0x45 && !s->clip_list_ready) {
    // A clip whose information the box will not give: the load goes on with the next one.
    ++s->info_index;
    _NEXT_CLIP_INFO(v);
  }
  // Function and ref are copied and the record released before the call. The callback may send a
  // command and be given this very record, zeroed and refilled, so c must not be used after this
  // point.
  const VSR2K_DONE fn = c->fn;
  const std::uintptr_t ref = c->ref;
  _RELEASE(s, c);
  if (fn && VTR_FROM_ID(id) == v) fn(s, v, status, ref);
}

// ---- the receiver and the line ----

void _TIMEOUT(VtrDevice* v, Vsr2kState* s);

void _GOT_PACKET(VtrDevice* v, Vsr2kState* s) {
  const u32 id = v->id;
  const u16 code = s->rx_code;
  const bool frame = code != 0x04 && code != 0x05;
  // Acknowledges are single bytes without a checksum, so the sum is tested for frames only; a
  // whole frame must add up to 0.
  if (frame && s->sum != 0) {
    // The command stays on the line until its deadline, then goes again.
    _LOG(v, "VSR2000: CS Error", -1, v->name);
    return;
  }
  if (Vsr2kCommand* c = s->pending) {
    // The box answers again after a timeout that fell into a running load. The flag is raised
    // first because _LOAD_CLIP_LIST returns at once while it is 0; the list is then read from the
    // start.
    if (v->online != 1 && !s->clip_list_ready) {
      s->clip_list_ready = 1;
      _LOAD_CLIP_LIST(v);
    }
    v->online = 1;
    // The line is freed before any completion runs, so that commands queued by a completion can go
    // out on the next idle.
    s->line_state = kLINE_IDLE;
    s->pending = nullptr;
    // An acknowledge means that the box has taken the macro, not that it has finished it. The
    // record waits in the awaiting list until a status reply names its number.
    if (c->macro && code == 0x04) {
      try {
        s->awaiting.push_front(c);
      } catch (const std::bad_alloc&) {
        _FINISH_COMMAND(s, v, c, kDONE_DROPPED);
      }
    } else if (c->macro && code == 0x05) {
      // A refused macro never completes on the box: its caller learns it now.
      _LOG(v, "VSR2000: NAK!", -1, v->name);
      _FINISH_COMMAND(s, v, c, kDONE_REFUSED);
      return;
    } else {
      _RELEASE(s, c);
    }
  }
  if (VTR_FROM_ID(id) != v) return;
  const u8* d = s->data;
  // LEN includes the 60 and the command code, so the data is two bytes shorter. The buffer is not
  // cleared between frames; each handler must test this count before it trusts a byte.
  const u16 n = s->rx_len >= 2 ? u16(s->rx_len - 2) : 0;
  switch (code) {
    case 0x05: _LOG(v, "VSR2000: NAK!", -1, v->name); break;
    case 0x04:
      if (_LISTING(v)) _LOG(v, "VSR2000: Cmd OK", 0, v->name);
      break;
    case 0x71: _GOT_CURRENT_STATUS(v, d, n); break;
    case 0x74: _GOT_CLIP_LIST(v, d, n); break;
    case 0x75: _GOT_CLIP_INFO(v, d, n); break;
    case 0x76: _GOT_SLOT_TIME(v, d, n); break;
    case 0x78: _GOT_SLOTS_STATUS(v, d, n); break;
    case 0x7A: _GOT_DISK(v, d, n); break;
    case 0x7E: _GOT_SLOT_BOARDS(v, d, n); break;
    default: break;
  }
}

void _RESET_RX(Vsr2kState* s) {
  s->rx_state = kRX_IDLE;
  s->rx_count = s->rx_len = s->rx_code = 0;
  s->sum = 0;
}

}  // namespace

// Byte by byte: the acknowledge of a macro, or a reply frame with its checksum.
void _VSR2K_PARS_DATA(VtrDevice* v, u8 byte) {
  Vsr2kState* s = S(v);
  if (!s) return;
  switch (s->rx_state) {
    case kRX_ACK:
      if (byte == 0x04 || byte == 0x05) {
        s->rx_state = kRX_IDLE;
        s->rx_code = byte;
        s->rx_len = 0;
        s->sum = 0;
        _GOT_PACKET(v, s);
      }
      return;
    // Anything but 02 ends the reception. The bytes that follow are ignored, and the command goes
    // again after its deadline.
    case kRX_STX:
      if (byte == 0x02) {
        s->rx_state = kRX_FRAME;
        s->rx_count = 0;
        s->rx_code = 0;
      } else {
        s->rx_state = kRX_IDLE;
      }
      return;
    case kRX_FRAME: {
      const u16 at = s->rx_count++;
      if (at == 0) {
        s->rx_len = byte;
        s->sum = byte;
        return;
      }
      s->sum = u8(s->sum + byte);
      // Counted from LEN as position 0, the checksum stands at LEN + 1. A frame with LEN 2 has the
      // 60 at 1, the code at 2 and the checksum at 3, and no data.
      if (at == u16(s->rx_len) + 1) {
        // the checksum: the frame is whole
        s->rx_state = kRX_IDLE;
        _GOT_PACKET(v, s);
        return;
      }
      if (at == 1) return;  // 60
      if (at == 2) {
        s->rx_code = byte;
        return;
      }
      // Data starts at position 3, right after the code, and is stored from data[0].
      const u16 k = u16(at - 3);
      if (k < sizeof s->data) s->data[k] = byte;
      return;
    }
    default: return;
  }
}

namespace {

void _TIMEOUT(VtrDevice* v, Vsr2kState* s) {
  _LOG(v, "[VSR] Timeout, not responding", -1, v->name);
  v->online = 0;
  // The receiver is reset so that half a frame cannot be joined to the next answer. The command
  // goes back to the front with its macro number unchanged; being queued, it keeps that number
  // busy.
  _RESET_RX(s);
  s->line_state = kLINE_IDLE;
  if (Vsr2kCommand* c = s->pending) {
    s->pending = nullptr;
    _QUEUE(s, c, true);
  }
}

void _PLAY_OFF_AIR(VtrDevice* v, Vsr2kState* s, u8 slot);

void _LINE(VtrDevice* v, Vsr2kState* s) {
  const u32 id = v->id;
  // The three steps follow one another in a single call when they can: send, notice that the write
  // is done, read. A call that cannot go further simply returns, and the next idle picks up at the
  // same state.
  if (s->line_state == kLINE_IDLE) {
    // With nothing to do the box is asked for its status. This is what drives the polling: reply
    // 71 queues sense 68, its reply queues a 66 for each slot with a clip, and once those are
    // answered the queue is empty and a 61 goes out again.
    if (s->send_queue.empty() && !s->pending) _SENSE(v, 0x61, {});
    if (!s->pending && !s->send_queue.empty()) {
      Vsr2kCommand* c = s->send_queue.front();
      s->send_queue.pop_front();
      if (s->dummy) {
        v->online = 1;
        _RELEASE(s, c);
        return;
      }
      s->pending = c;
      _RESET_RX(s);
      // What the receiver will accept depends on the command just sent: a macro is answered by one
      // byte, a sense by a frame.
      s->rx_state = c->macro ? kRX_ACK : kRX_STX;
      s->reply_deadline = TIMEOUT_MARK(kREPLY_TICKS, 0);
      // Bytes left over from an earlier exchange are thrown away before the write, so they cannot
      // be taken for the answer to this command.
      CLS_PIPE_FLUSH(v->pipe);
      CLS_PIPE_WRITE_EXTENDED(v->pipe, c->frame, c->length, 0, 0);
      s->line_state = kLINE_WRITE;
    }
  }
  if (s->line_state == kLINE_WRITE && CLS_PIPE_IS_WRITE_DONE(v->pipe)) {
    // The wait starts afresh here, so the time the line needed to send the command is not held
    // against the box.
    s->reply_deadline = TIMEOUT_MARK(kREPLY_TICKS, 0);
    s->line_state = kLINE_AWAIT;
  }
  if (s->line_state != kLINE_AWAIT) return;
  u16 count = 0;
  CLS_PIPE_COUNT(v->pipe, &count);
  if (count) {
    u8 buf[255];
    u16 len = count > sizeof buf ? u16(sizeof buf) : count;
    if (CLS_PIPE_READ(v->pipe, buf, &len) && len) {
      s->reply_deadline = TIMEOUT_MARK(kREPLY_TICKS, 0);
      for (u16 i = 0; i < len; ++i) {
        _VSR2K_PARS_DATA(v, buf[i]);
        // A completion or a hook called from the parser may have deleted the device, and its pipe
        // and state with it; the rest of the buffer is then dropped.
        if (VTR_FROM_ID(id) != v) return;
      }
    }
  }
  // The state is tested again because a complete answer has set the line to idle in the loop
  // above, and its deadline no longer matters.
  if (s->line_state == kLINE_AWAIT && TIMEOUT_IS_EXPIRED(s->reply_deadline)) _TIMEOUT(v, s);
}

// ---- transports ----

u8 _SLOT_OF(VtrDevice* v, Vsr2kState* s) {
  // A slot object or an off-air start names its slot through the override; otherwise the base unit
  // works on its own current slot.
  const u32 o = v->slot_override;
  return u8(o >= 1 && o <= 5 ? o : s->current_slot);
}

void _PLAY(VtrDevice* v, Vsr2kState* s, u8 slot) {
  Vsr2kSlot& sl = s->slots[slot - 1];
  // A clip named for this transport goes before the one set as the slot's next clip.
  const u32 clip = v->transport_clip ? v->transport_clip : sl.next_clip;
  const bool in = _TC_SET(v->in_point), out = _TC_SET(v->out_point);
  std::vector<u8> d;
  // The slot's status decides. From still it resumes with 21. From idle it plays the clip already
  // in the slot with 23. While playing, 2F names the clip to follow, unless a preference forbids
  // it. Otherwise a clip is started, by 25 when an in or out point is set and by 23 when not.
  if (sl.status & kSLOT_STILL) {
    _SEND(v, 0x21, {slot});
  } else if (sl.status & kSLOT_IDLE) {
    d = _ID_BYTES(sl.clip);
    d.push_back(slot);
    _SEND_V(v, 0x23, d);
  } else if ((sl.status & kSLOT_PLAYING) && !(v->prefs.flags & kVTR_FLAG_NO_PLAY_NEXT)) {
    d = _ID_BYTES(clip);
    d.push_back(slot);
    u8 t[4];
    _TC_START(v->in_point, t);
    d.insert(d.end(), t, t + 4);
    _SEND_V(v, 0x2F, d);
    _LOG(v, "VSR2000: PLAYNEXT", 0, v->name);
  } else if (in || out) {
    d = _ID_BYTES(clip);
    d.push_back(slot);
    u8 t[4];
    _TC_START(v->in_point, t);
    d.insert(d.end(), t, t + 4);
    _TC_END(v->out_point, t);
    d.insert(d.end(), t, t + 4);
    _SEND_V(v, 0x25, d);
    _LOG_HEX(v, "VSR2000: PLAY_WITH_FTC", clip);
  } else {
    d = _ID_BYTES(clip);
    d.push_back(slot);
    _SEND_V(v, 0x23, d);
  }
  // The points are good for one play. Cleared here, they cannot cut short the next one.
  v->in_point = SMPTE_REC(0);
  v->out_point = SMPTE_REC(0);
}

void _RECORD(VtrDevice* v, Vsr2kState* s, u8 slot) {
  Vsr2kSlot& sl = s->slots[slot - 1];
  // A load job normally chooses the id beforehand. Without one a new id is made under a stock
  // name, so that the recording is in the clip list as well.
  if (!sl.record_clip) {
    static const u8 kNoName[] = "no name";
    sl.record_clip = _GET_UCID(v, kNoName, 7);
  }
  _VTR_CLOCK_TIME(&sl.record_start);
  std::vector<u8> d = _ID_BYTES(sl.record_clip);
  d.push_back(slot);
  d.insert(d.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00});
  _SEND_V(v, 0x2B, d);
}

u8 _SPEED_CODE(i32 speed) {
  static const u8 kCodes[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
  // Speeds 1 to 7 map to one bit each, doubling from step to step: speed 4 is sent as 08. Anything
  // outside that range, 0 and negative values included, gives 80.
  return speed >= 1 && speed <= 7 ? kCodes[speed - 1] : 0x80;
}

u8 _DO_TRANS(VtrDevice* v, Vsr2kState* s, u8 slot, u16 code, i32 speed, u16 direction) {
  Vsr2kSlot& sl = s->slots[slot - 1];
  // Playing needs a decoder board and recording an encoder board. A command that does not suit the
  // board returns 0 and sends nothing.
  const bool decoder = _DECODER(sl.board), encoder = _ENCODER(sl.board);
  switch (code) {
    case 1:
      if (!decoder) return 0;
      _SEND(v, 0x20, {slot, 0x01});
      return 1;
    case 2:
      if (!decoder) return 0;
      _SEND(v, 0x20, {slot, 0x22});
      return 1;
    case 3:
      if (!decoder) return 0;
      _PLAY(v, s, slot);
      return 1;
    case 5: return 1;
    case 6:
      if (!decoder) return 0;
      _SEND(v, 0x30, {slot, 0x01, 0x80});
      return 1;
    case 7:
      if (!decoder) return 0;
      _SEND(v, 0x30, {slot, 0x00, 0x80});
      return 1;
    case 10:
      if (!decoder) return 0;
      // Speed 0 is sent as the same command as code 2 instead of a shuttle.
      if (speed == 0) {
        _SEND(v, 0x20, {slot, 0x22});
        return 1;
      }
      // A shuttle goes out only from a slot that is playing, still or shuttling, and with a
      // direction other than 0 only when its time code is valid. Otherwise nothing is sent, but
      // the transport still counts as accepted.
      if ((sl.status & (kSLOT_PLAYING | kSLOT_STILL | kSLOT_SHUTTLE)) && (direction == 0 || VTR_TC_VALID(sl.time_code)))
        _SEND(v, 0x30, {slot, u8(direction ? 1 : 0), _SPEED_CODE(speed)});
      return 1;
    case 65:
      if (!encoder) return 0;
      _RECORD(v, s, slot);
      return 1;
    case 66:
      if (!encoder) return 0;
      _SEND(v, 0x20, {slot, 0x01});
      _VTR_CLOCK_TIME(&sl.record_stop);
      return 1;
    default: return 0;
  }
}

u8 _TRANS(VtrDevice* v, u16 code, i32 speed, u16 direction) {
  Vsr2kState* s = S(v);
  if (!s) return 0;
  const u8 slot = _SLOT_OF(v, s);
  const u8 r = _DO_TRANS(v, s, slot, code, speed, direction);
  // The override serves one transport. Left in place it would send the base unit's own next
  // command to a slot object's slot.
  v->slot_override = 0;
  return r;
}

void _PLAY_OFF_AIR(VtrDevice* v, Vsr2kState* s, u8 slot) {
  v->slot_override = slot;
  _LOG(v, "[VSR] Started off-air Clip", -1, v->name);
  std::vector<u8> d = _ID_BYTES(v->prefs.slot_clips[slot - 1]);
  d.push_back(slot);
  _SEND_V(v, 0x23, d);
  v->slot_override = 0;
  // The deadline is set again, so the start is repeated until the slot reports a clip or a
  // transport or job of its slot object clears the mark.
  s->off_air[slot - 1] = TIMEOUT_MARK(0, 5);
}

// ---- jobs ----

void _JOB_OK(VtrDevice* v) {
  // The delay may end after the job has already gone, so the current job is looked at again.
  if (v->current_job) _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
}

// The job finishes after the delay; without one it finishes now.
void _FINISH_AFTER(VtrDevice* v, u32 frames) {
  if (!_VTR_DELAY(v, frames, _JOB_OK)) _JOB_OK(v);
}

// Two macros in this order: the slot is first given 20 with 01, then 2D carries clip, slot, start
// and end. The send queue keeps the order. A start or end of 0 goes out as four zeros or four FF.
void _CUE(VtrDevice* base, u8 slot, u32 clip, SMPTERec start, SMPTERec end) {
  _SEND(base, 0x20, {slot, 0x01});
  std::vector<u8> d = _ID_BYTES(clip);
  d.push_back(slot);
  u8 t[4];
  _TC_START(start, t);
  d.insert(d.end(), t, t + 4);
  _TC_END(end, t);
  d.insert(d.end(), t, t + 4);
  _SEND_V(base, 0x2D, d);
}

u8 _JOB(VtrDevice* v, VtrJob* job) {
  Vsr2kState* s = S(v);
  // Returning 0 means that the job was not taken. A job that is taken must be finished later, here
  // by a fixed delay and not by the macro's completion.
  if (!s || v->online != 1 || v->prefs.disabled || job->kind > 40) return 0;
  const u8 slot = s->current_slot;
  switch (job->kind) {
    case 39:
    case 40:
      _CUE(v, slot, job->params.file_id, SMPTE_REC(job->value), SMPTE_REC(0));
      // The delay is counted in frames: 75 are three seconds at 25 frames a second.
      _FINISH_AFTER(v, 75);
      return 1;
    case 11:
      _SEND(v, 0x30, {slot, 0x00, 0xFF});
      _FINISH_AFTER(v, 50);
      return 1;
    case 12:
      if (!VTR_TC_VALID(s->slots[slot - 1].time_code)) return 0;
      _SEND(v, 0x30, {slot, 0x01, 0xFF});
      _FINISH_AFTER(v, 50);
      return 1;
    default: return 0;
  }
}

u8 _TIME(VtrDevice*, u16, SMPTERec*) { return 0; }

// Copies a string with a leading length byte, cut to max characters. The target must hold max + 1
// bytes.
void _PSTR_COPY(u8* dst, ConstStringPtr src, u8 max) {
  const u8 n = src[0] > max ? max : src[0];
  dst[0] = n;
  std::memcpy(dst + 1, src + 1, n);
}

void _TIMING(const VtrPrefs& p, VtrDeviceInfo* info) {
  // The order of this array is the order of info->timing; the block is copied whole, so a new
  // entry must be added at the same place on both sides.
  const SMPTERec t[9] = {p.cue_up,         p.preroll,       p.postroll,   p.play_delay, p.edit_on_delay,
                         p.edit_off_delay, p.freeze_delay, p.standby_on, p.next_delay};
  std::memcpy(info->timing, t, sizeof t);
}

u8 _CONTROL(VtrDevice* v, u16 code, void* a, void*) {
  if (code != 19 || !a) return 0;
  auto* info = static_cast<VtrDeviceInfo*>(a);
  _TIMING(v->prefs, info);
  Str255 adr;
  CLS_ADR_TO_STRING(&v->prefs.address, adr);
  _PSTR_COPY(info->connection, adr, 99);
  QV_PSTR_FROM_C(info->description, "VideoStore 2000 (Base Unit)");
  info->capabilities = 0x200;
  info->maxOpenClips = 0;
  return 1;
}

// A clip that is loaded in a slot may not be deleted.
bool _HELD_BY_A_SLOT(const Vsr2kState* s, u32 clip) {
  for (const Vsr2kSlot& sl : s->slots)
    if (sl.clip == clip) return true;
  return false;
}

u8 _FILEIO(VtrDevice* v, u16 op, void* a, void* b) {
  Vsr2kState* s = S(v);
  if (!s) return 0;
  switch (op) {
    case 57: {
      // The results are cleared first, so a list that is still loading or empty is answered with
      // success, no entries and a count of 0.
      if (b) *static_cast<VtrFileEntry**>(b) = nullptr;
      if (a) *static_cast<u32*>(a) = 0;
      if (!b || !s->clip_list_ready || s->clips.empty()) return 1;
      // Allocated with new[] and given away through *b; no pointer to it is kept here.
      auto* list = new (std::nothrow) VtrFileEntry[s->clips.size()]{};
      if (!list) return 0;
      for (size_t i = 0; i < s->clips.size(); ++i) {
        const Vsr2kClip& c = s->clips[i];
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", unsigned(c.id));
        // A clip without a name is listed under its id in eight hexadecimal digits.
        QV_PSTR_FROM_C(list[i].name, c.name[0] ? c.name : hex, 63);
        list[i].file_id = c.id;
        list[i].clip_id = c.id;  // what the device server keeps and hands back to delete
        list[i].out_point = c.duration;
      }
      *static_cast<VtrFileEntry**>(b) = list;
      if (a) *static_cast<u32*>(a) = u32(s->clips.size());
      return 1;
    }
    case 60: {
      // The entry to delete: the one given, as the device server passes it, or the one *b names.
      const VtrFileEntry* e = static_cast<const VtrFileEntry*>(a);
      if (!e && b) e = *static_cast<VtrFileEntry* const*>(b);
      if (!e) return 0;
      const u32 clip = e->clip_id ? e->clip_id : e->file_id;
      auto it = std::find_if(s->clips.begin(), s->clips.end(), [&](const Vsr2kClip& c) { return c.id == clip; });
      // Id 0, an id the list does not know and a clip held by a slot are refused before anything
      // is sent.
      if (!clip || it == s->clips.end() || _HELD_BY_A_SLOT(s, clip)) return 0;
      _SEND_V(v, 0x06, _ID_BYTES(clip));
      // The entry leaves the list when the command is queued, without waiting for the box's
      // answer.
      s->clips.erase(it);
      return 1;
    }
    case 56: {
      if (!b) return 0;
      // A single entry, but made with new[] like the clip list, so that a caller can free both in
      // the same way.
      auto* e = new (std::nothrow) VtrFileEntry[1]{};
      if (!e) return 0;
      std::string n(reinterpret_cast<const char*>(v->name + 1), v->name[0]);
      n += " Disk";
      QV_PSTR_FROM_C(e->name, n.c_str(), 63);
      *static_cast<VtrFileEntry**>(b) = e;
      return 1;
    }
    default: return 0;
  }
}

u8 _IDLE(VtrDevice* v) {
  Vsr2kState* s = S(v);
  if (!s || v->prefs.disabled || !v->pipe) return 0;
  const u32 id = v->id;
  // The setup leaves FF FF as a mark. The first idle turns it into 0 0 and announces the device
  // type once.
  if (v->device_type[0] == 0xFF && v->device_type[1] == 0xFF) {
    v->device_type[0] = v->device_type[1] = 0;
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_DEVICE_TYPE, nullptr);
    if (VTR_FROM_ID(id) != v) return 0;
  }
  CLS_PIPE_IDLE(v->pipe);
  _LINE(v, s);
  // The line may have run completions and hooks that deleted the device, so nothing below may use
  // v or s before this test.
  if (VTR_FROM_ID(id) != v) return 0;
  if (TIMEOUT_IS_EXPIRED(s->disk_deadline)) {
    s->disk_deadline = TIMEOUT_MARK(0, 60);
    _SENSE(v, 0x6A, {0x40});
  }
  for (u8 i = 0; i < 5; ++i)
    if (s->off_air[i] && TIMEOUT_IS_EXPIRED(s->off_air[i])) _PLAY_OFF_AIR(v, s, u8(i + 1));
  return 0;
}

// The queued commands go with the object; a caller still waiting on one learns that it was dropped.
void _KILL(VtrDevice* v) {
  auto* s = static_cast<Vsr2kState*>(v->backend);
  if (!s) return;
  // All commands are gathered and the queues emptied before the first callback, so a callback
  // finds no record in them that is about to be deleted. The state itself lives until all
  // callbacks are through.
  std::vector<Vsr2kCommand*> waiting;
  if (s->pending) waiting.push_back(s->pending);
  waiting.insert(waiting.end(), s->send_queue.begin(), s->send_queue.end());
  waiting.insert(waiting.end(), s->awaiting.begin(), s->awaiting.end());
  s->pending = nullptr;
  s->send_queue.clear();
  s->awaiting.clear();
  for (Vsr2kCommand* c : waiting) {
    if (c->fn && !c->placeholder) c->fn(s, v, kDONE_DROPPED, c->ref);
    delete c;
  }
  for (Vsr2kCommand* c : s->free_list) delete c;
  delete s;
  v->backend = nullptr;
}

void _NOOP_STATUS(CLS_PIPE*, i16, void*) {}

// ---- the slot object ----

u32 _SLOT_NUMBER(const VtrDevice* v) { return v->prefs.slot >= 1 && v->prefs.slot <= 5 ? v->prefs.slot : 0; }

u8 _S_TIME(VtrDevice*, u16, SMPTERec*) { return 0; }
u8 _S_FILEIO(VtrDevice*, u16, void*, void*) { return 0; }

u8 _S_TRANS(VtrDevice* v, u16 code, i32 speed, u16 direction) {
  VtrDevice* base = nullptr;
  Vsr2kState* s = _VTR_VSR2K_S_GET_VSRBASE(v, &base);
  const u32 slot = _SLOT_NUMBER(v);
  if (!s || !slot) return 0;
  // A transport given by hand calls off the automatic start of the slot's configured clip.
  s->off_air[slot - 1] = 0;
  // The points, the clip and the slot are laid into the base unit just before the call, because
  // its transport routine takes them from its own fields. It clears the slot override again
  // itself.
  base->in_point = v->in_point;
  base->out_point = v->out_point;
  base->transport_clip = v->transport_clip;
  base->slot_override = slot;
  return base->ops.trans ? base->ops.trans(base, code, speed, direction) : 0;
}

u8 _S_CONTROL(VtrDevice* v, u16 code, void* a, void*) {
  VtrDevice* base = nullptr;
  if (code != 19 || !a || !_VTR_VSR2K_S_GET_VSRBASE(v, &base)) return 0;
  auto* info = static_cast<VtrDeviceInfo*>(a);
  // Delays and address are the base unit's; the slot has no connection of its own and adds only
  // its number to the text.
  _TIMING(base->prefs, info);
  info->maxOpenClips = 999;
  Str255 adr;
  CLS_ADR_TO_STRING(&base->prefs.address, adr);
  std::string slot(" Slot ");
  slot += std::to_string(v->prefs.slot);
  std::string c(reinterpret_cast<const char*>(adr + 1), adr[0]);
  c += slot;
  QV_PSTR_FROM_C(info->connection, c.c_str(), 99);
  std::string d;
  if (v->prefs.flags & kVTR_FLAG_INPUT_PORT) {
    d.append("VSR Encoder").append(slot);
    QV_PSTR_FROM_C(info->description, d.c_str(), 99);
    info->capabilities = 0x3E0B;
  } else if (v->prefs.flags & kVTR_FLAG_OUTPUT_PORT) {
    d.append("VSR Decoder").append(slot);
    QV_PSTR_FROM_C(info->description, d.c_str(), 99);
    info->capabilities = 0x1637;
  }
  return 1;
}

// The completion of a slot job's command: the job of the slot (found again by its id) finishes,
// done whatever the box answered, failed when the macro never ran.
void _S_COMMAND_DONE(Vsr2kState*, VtrDevice*, u16 status, std::uintptr_t ref) {
  VtrDevice* slot = VTR_FROM_ID(u32(ref));
  if (!slot || !slot->current_job) return;
  if (status == kDONE_REFUSED) _VTR_FINISH_JOB_C(slot, kVTR_JOB_FAILED, "The VideoStore refused the command");
  else if (status == kDONE_DROPPED) _VTR_FINISH_JOB_C(slot, kVTR_JOB_FAILED, "[VSR] No Free Macronums");
  else _VTR_FINISH_JOB(slot, kVTR_JOB_OK, nullptr, nullptr);
}

u32 _QVT_FRAMES_BETWEEN(const QVT& a, const QVT& b) {
  // The day numbers carry a recording over midnight. At 25 frames a second a day has 2160000
  // frames: from 23:59:50:00 to 00:00:10:00 on the next day is 2160000 + 250 - 2159750 = 500
  // frames. A stop before the start gives 0.
  const i64 days = i64(i32(b.day)) - i64(i32(a.day));
  const i64 f = days * i64(SMPTE_DAY_FRAMES()) + i64(SMPTE_TIME2FRAMES(QVT_TIME_WORD(&b))) -
                i64(SMPTE_TIME2FRAMES(QVT_TIME_WORD(&a)));
  return f > 0 ? u32(f) : 0;
}

u8 _S_RECORD_LOAD(VtrDevice* v, VtrDevice* base, Vsr2kState* s, u8 slot, VtrJob* job) {
  // A new id can be checked against the list only when the list is complete. The job is taken and
  // failed with a reason, hence the return value of 1.
  if (!s->clip_list_ready) {
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Still loading Clips");
    return 1;
  }
  Vsr2kSlot& sl = s->slots[slot - 1];
  sl.record_clip = _GET_UCID(base, job->params.name + 1, job->params.name[0] > 63 ? 63 : job->params.name[0]);
  sl.encoding_failed = 0;
  // The id is also put into the job, so that the unload can find the clip by it.
  job->params.file_id = sl.record_clip;
  const u8 rate = u8(job->params.preset_rate);
  // With a preset rate the job ends when macro 4B completes, and the ref is the slot object's id,
  // not the base unit's. Without one there is no command to wait for and a fixed delay ends it.
  if (rate) {
    base->slot_override = slot;
    _SEND(base, 0x4B, {slot, 0x01, rate}, _S_COMMAND_DONE, v->id);
    base->slot_override = 0;
    return 1;
  }
  _FINISH_AFTER(v, 75);
  return 1;
}

u8 _S_RECORD_UNLOAD(VtrDevice* v, VtrDevice* base, Vsr2kState* s, u8 slot, VtrJob* job) {
  Vsr2kSlot& sl = s->slots[slot - 1];
  // Both clock times are moved by the base unit's edit delays before they are subtracted. With
  // delays of 5 and 3 frames, a recording of 250 frames between the two commands is counted as 250
  // - 5 + 3 = 248.
  QVT start = sl.record_start, stop = sl.record_stop;
  QVT_ADD_FRAMES(&start, SMPTE_TIME2FRAMES(SMPTE_WORD(base->prefs.edit_on_delay)));
  QVT_ADD_FRAMES(&stop, SMPTE_TIME2FRAMES(SMPTE_WORD(base->prefs.edit_off_delay)));
  sl.record_start = start;
  sl.record_stop = stop;
  v->record_time_code = SMPTE_REC(SMPTE_FRAMES2TIME(_QVT_FRAMES_BETWEEN(start, stop)));
  const u32 clip = job->params.file_id ? job->params.file_id : sl.record_clip;
  if (Vsr2kClip* c = _FIND_CLIP(s, clip)) c->duration = v->record_time_code;
  // The duration is stored before this test, so a failed recording still leaves its measured
  // length in the device and in the list.
  if (sl.encoding_failed) {
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, "Encoding failed");
    return 1;
  }
  if (!job->params.name[0]) {
    _FINISH_AFTER(v, 75);
    return 1;
  }
  std::vector<u8> d = _ID_BYTES(clip);
  // The name goes out in a fixed field of 55 bytes, filled up with zeros; longer names are cut.
  u8 name[55]{};
  std::memcpy(name, job->params.name + 1, std::min<size_t>(job->params.name[0], 55));
  d.insert(d.end(), name, name + 55);
  _SEND_V(base, 0x41, d, _S_COMMAND_DONE, v->id);
  return 1;
}

u8 _S_JOB(VtrDevice* v, VtrJob* job) {
  if (v->online != 1 || v->prefs.disabled || v->prefs.listen_only) return 0;
  VtrDevice* base = nullptr;
  Vsr2kState* s = _VTR_VSR2K_S_GET_VSRBASE(v, &base);
  const u32 n = _SLOT_NUMBER(v);
  if (!s || !n) return 0;
  const u8 slot = u8(n);
  s->off_air[slot - 1] = 0;
  if (job->kind < 8 || job->kind > 71) return 0;
  switch (job->kind) {
    case 8:
    case 9: _FINISH_AFTER(v, 15); return 1;
    case 11:
    case 12:
      _SEND(base, 0x30, {slot, u8(job->kind == 11 ? 0x00 : 0x01), 0xFF});
      _FINISH_AFTER(v, 50);
      return 1;
    case 39:
    case 40:
      _CUE(base, slot, job->params.file_id, SMPTE_REC(job->value), SMPTE_REC(0));
      _FINISH_AFTER(v, 75);
      return 1;
    case 70:
    // Unlike 39 and 40, which take the start from the job's value and have no end, these use the
    // in and out points of the job's parameters.
    case 71:
      _CUE(base, slot, job->params.file_id, job->params.in_point, job->params.out_point);
      _FINISH_AFTER(v, 75);
      return 1;
    case 64: return _S_RECORD_LOAD(v, base, s, slot, job);
    case 67: return _S_RECORD_UNLOAD(v, base, s, slot, job);
    default: return 0;
  }
}

u8 _S_IDLE(VtrDevice* v) {
  VtrDevice* base = nullptr;
  Vsr2kState* s = _VTR_VSR2K_S_GET_VSRBASE(v, &base);
  const u32 slot = _SLOT_NUMBER(v);
  if (!s || !slot) {
    // On-line exactly while the base is there.
    if (!s) v->online = 0;
    return 0;
  }
  const u32 id = v->id;
  v->online = base->online;
  v->local = base->local;
  std::memcpy(v->disk_total, base->disk_total, sizeof v->disk_total);
  std::memcpy(v->disk_level, base->disk_level, sizeof v->disk_level);
  u8 before[12];
  std::memcpy(before, v->status, sizeof before);
  // Byte 0 must be copied before _SLOT_FLAGS runs: the slot's own error bit is set in that byte,
  // and a later copy would wipe it out.
  v->status[0] = base->status[0];
  _SLOT_FLAGS(v, s->slots[slot - 1].status);
  if (std::memcmp(before, v->status, sizeof before) != 0) {
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_STATUS, nullptr);
    if (VTR_FROM_ID(id) != v) return 0;
  }
  SMPTERec tc = s->slots[slot - 1].time_code;
  if (s->slots[slot - 1].status & kSLOT_STOPPED) VTR_TC_INVALIDATE(&tc);
  bool changed = SMPTE_WORD(tc) != SMPTE_WORD(v->time_code);
  v->time_code = tc;
  // A slot object has one time, so all of its slot times carry the same value and a difference in
  // any of them counts as a change.
  for (SMPTERec& t : v->slot_times) {
    changed |= SMPTE_WORD(t) != SMPTE_WORD(tc);
    t = tc;
  }
  if (changed) _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
  return 0;
}

}  // namespace

// ---- entry points ----

Vsr2kState* _VTR_VSR2K_S_GET_VSRBASE(VtrDevice* vtr, VtrDevice** out) {
  if (out) *out = nullptr;
  if (!vtr) return nullptr;
  // The base unit is searched by address on each call and not remembered, because it can be
  // deleted or set up again at any time. The pointers returned are good until control goes back to
  // the program's loop.
  for (VtrDevice* b = gVTRS; b; b = b->next) {
    if (b == vtr || b->prefs.protocol != 4 || !b->backend) continue;
    if (!CLS_ADR_COMPARE(&b->prefs.address, &vtr->prefs.address)) continue;
    if (out) *out = b;
    return static_cast<Vsr2kState*>(b->backend);
  }
  return nullptr;
}

bool _VTR_VSR2K_SETUP(const VtrPrefs* prefs, VtrDevice* v) {
  v->local = 0;
  v->ops.job = _JOB;
  v->ops.trans = _TRANS;
  v->ops.time = _TIME;
  v->ops.idle = _IDLE;
  v->ops.control = _CONTROL;
  v->ops.fileio = _FILEIO;
  v->ops.kill = _KILL;
  v->device_type[0] = v->device_type[1] = 0xFF;
  QV_PSTR_FROM_C(v->type_name, "Sony VideoStore 2000");
  VTR_ST_SET(v, kVTR_ST_STOP, true);
  v->kind_flags |= 1u << 4;
  auto* s = new (std::nothrow) Vsr2kState{};
  if (!s) return false;
  // The state is attached before the steps that can fail, so when the setup returns false _KILL
  // still finds it and frees it.
  v->backend = s;
  s->host = prefs->address;
  // A disabled device gets its state but no pipe, and _IDLE returns early for it.
  if (prefs->disabled) return true;
  CLS_ADR address = prefs->address;
  u16 index = 0;
  if (address.kind == kCLS_ADR_SERIAL) {
    const i32 i = C_INDEX_FROM_NAME(address.serialName);
    C_CON* con = i >= 0 ? C_CON_FROM_INDEX(u16(i)) : nullptr;
    if (!con) {
      _VTR_LOG(v, "[VSR] No such serial port", -1, address.serialName);
      return false;
    }
    con->settings.speed = 12;     // 38400 baud
    con->settings.dataBits = 4;   // 8 bits
    con->settings.parity = 2;     // even
    con->settings.handshake = 1;  // none
    index = u16(i);
  }
  CLS_PIPE_NEW(&v->pipe, address.kind, _NOOP_STATUS, v, 0, index);
  if (!v->pipe) return false;
  if (!CLS_PIPE_OPEN(v->pipe, &address)) {
    CLS_PIPE_KILL(v->pipe, &v->pipe);
    return false;
  }
  v->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  // With the loop address _LINE takes commands from the queue, sends nothing and reports the box
  // as on line.
  s->dummy = address.kind == kCLS_ADR_LOOP ? 1 : 0;
  s->current_slot = 1;
  for (Vsr2kSlot& sl : s->slots) VTR_TC_INVALIDATE(&sl.time_code);  // no time known yet
  s->line_state = kLINE_IDLE;
  s->disk_deadline = TIMEOUT_MARK(0, 60);
  // The first status reply asks for the boards and loads the clip list.
  s->clip_list_ready = 1;
  v->initialising = 1;
  return true;
}

bool _VTR_VSR2K_S_SETUP(const VtrPrefs*, VtrDevice* v) {
  // No backend is created. That is why S() gives null for a slot object and each of its routines
  // looks for the base unit first.
  v->ops.job = _S_JOB;
  v->ops.trans = _S_TRANS;
  v->ops.time = _S_TIME;
  v->ops.idle = _S_IDLE;
  v->ops.control = _S_CONTROL;
  v->ops.fileio = _S_FILEIO;
  return true;
}

// ---- what the panes and the tests read ----

bool VSR2K_INFO(VtrDevice* vtr, Vsr2kInfo* out) {
  Vsr2kState* s = S(vtr);
  if (!s || !out) return false;
  *out = Vsr2kInfo{};
  out->current_slot = s->current_slot;
  out->clip_list_ready = s->clip_list_ready;
  out->clip_count = u32(s->clips.size());
  out->busy_macros = 0;
  // Counts the numbers in use in all places: queued, on the line, acknowledged or held by a
  // placeholder.
  for (u16 n = 1; n <= kMACRO_NUMBERS; ++n) out->busy_macros += _NUMBER_BUSY(s, DEC2BCD_C(u8(n))) ? 1 : 0;
  for (int i = 0; i < 5; ++i) {
    out->slots[i].status = s->slots[i].status;
    out->slots[i].time_code = s->slots[i].time_code;
    out->slots[i].clip = s->slots[i].clip;
    out->slots[i].next_clip = s->slots[i].next_clip;
    out->slots[i].record_clip = s->slots[i].record_clip;
    out->slots[i].board = s->slots[i].board;
    out->slots[i].encoding_failed = s->slots[i].encoding_failed;
  }
  _PSTR_COPY(out->version, s->version, 63);
  _PSTR_COPY(out->disk_size, s->disk_size, 63);
  _PSTR_COPY(out->disk_used, s->disk_used, 63);
  return true;
}

bool VSR2K_CLIP(VtrDevice* vtr, u32 index, u32* id, SMPTERec* duration, char* name) {
  Vsr2kState* s = S(vtr);
  if (!s || index >= s->clips.size()) return false;
  if (id) *id = s->clips[index].id;
  if (duration) *duration = s->clips[index].duration;
  // The caller's buffer must hold 56 bytes, since the whole field is copied with its closing zero.
  if (name) std::memcpy(name, s->clips[index].name, sizeof s->clips[index].name);
  return true;
}

void VSR2K_SET_CURRENT_SLOT(VtrDevice* vtr, u16 slot) {
  if (Vsr2kState* s = S(vtr); s && slot >= 1 && slot <= 5) s->current_slot = slot;
}

void VSR2K_SET_NEXT_CLIP(VtrDevice* vtr, u16 slot, u32 clip) {
  if (Vsr2kState* s = S(vtr); s && slot >= 1 && slot <= 5) s->slots[slot - 1].next_clip = clip;
}

u8 VSR2K_LOAD_CLIP_LIST(VtrDevice* vtr) {
  Vsr2kState* s = S(vtr);
  // The return value tells a started load from one refused because another is still running.
  if (!s || !s->clip_list_ready) return 0;
  _LOAD_CLIP_LIST(vtr);
  return 1;
}

void VSR2K_SET_ADDRESS(VtrDevice* vtr, u32 ip) {
  if (!S(vtr)) return;
  // The same address goes out three times, each time under another leading flag, so one call takes
  // three macro numbers.
  for (u8 flag : {0x01, 0x00, 0xFF}) _SEND(vtr, 0x4C, {flag, u8(ip >> 24), u8(ip >> 16), u8(ip >> 8), u8(ip)});
}

void _VSR2K_FEED(VtrDevice* vtr, const u8* bytes, size_t count) {
  Vsr2kState* s = S(vtr);
  if (!s) return;
  const u32 id = vtr->id;
  _RESET_RX(s);
  for (size_t i = 0; i < count; ++i) {
    if (s->rx_state == kRX_IDLE) {
      // A byte between exchanges says what the next one is: odd a reply frame, even an acknowledge.
      s->rx_state = (bytes[i] & 1) ? kRX_STX : kRX_ACK;
      continue;
    }
    _VSR2K_PARS_DATA(vtr, bytes[i]);
    if (VTR_FROM_ID(id) != vtr) return;
  }
}

// ---- the VTR window's VideoStore pages ----

namespace {

enum : i16 { kMSG_HIT = 14, kMSG_INIT = 18, kMSG_DISPOSE = 19, kMSG_CLOSING = 20, kMSG_IDLE = 22 };
// "VSR Status": 1 to 5 the slot buttons, then a row of five displays each for the file time
// code (6 to 10), the current clip id (11 to 15) and the status word (16 to 20).
enum : u16 { kVSR_SLOT_BUTTON = 1, kVSR_TC = 6, kVSR_CID = 11, kVSR_STATUS = 16 };
// "VSR Info": 1 to 4 the version, disk size, disk used and clip count fields, 5 the reload button.
enum : u16 { kVSR_VERSION = 1, kVSR_DISK_SIZE = 2, kVSR_DISK_USED = 3, kVSR_CLIPS = 4, kVSR_RELOAD = 5 };
constexpr u16 kQV_TC = kQVUI_VAL_TC, kQV_HEX = kQVUI_VAL_HEX, kQV_PSTR = kQVUI_VAL_PSTR;


const char* _STATUS_WORD(u16 st) {
  // Several bits can be set at once, so the order is a ranking with the error on top. A stopped
  // slot has no word of its own and shows as Idle.
  if (st & kSLOT_ERROR) return "ERROR";
  if (st & kSLOT_IDLE) return "Idle";
  if (st & kSLOT_PLAYING) return "Play";
  if (st & kSLOT_STILL) return "Still";
  if (st & kSLOT_SHUTTLE) return "Shuttle";
  if (st & kSLOT_ENCODING) return "ENCODING";
  return "Idle";
}

u32 _STD(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x) {
  const QVUISERVICES* ui = QV_UI();
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

void _PRESS(QVWIND* window, Vsr2kState* s, u16 slot) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementSetValue) return;
  // The five buttons work as a group: pressing one releases the others.
  for (u16 i = 1; i <= 5; ++i) ui->elementSetValue(window, u16(kVSR_SLOT_BUTTON + i - 1), i == slot ? 1 : 0);
  s->pressed = u16(kVSR_SLOT_BUTTON + slot - 1);
}

void _STATUS_IDLE(QVWIND* window, Vsr2kState* s) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementSetTyped) return;
  for (u16 i = 0; i < 5; ++i) {
    const Vsr2kSlot& sl = s->slots[i];
    // An invalid time is shown as 0; the comparison uses this shown value and not the stored one.
    const u32 tc = VTR_TC_VALID(sl.time_code) ? SMPTE_WORD(sl.time_code) : 0;
    if (!s->shown.valid || s->shown.tc[i] != tc) ui->elementSetTyped(window, u16(kVSR_TC + i), kQV_TC, &tc);
    if (!s->shown.valid || s->shown.cid[i] != sl.clip) ui->elementSetTyped(window, u16(kVSR_CID + i), kQV_HEX, &sl.clip);
    if (!s->shown.valid || s->shown.status[i] != sl.status) {
      Str255 word;
      QV_PSTR_FROM_C(word, _STATUS_WORD(sl.status));
      ui->elementSetTyped(window, u16(kVSR_STATUS + i), kQV_PSTR, word);
    }
    s->shown.tc[i] = tc;
    s->shown.cid[i] = sl.clip;
    s->shown.status[i] = sl.status;
  }
  s->shown.valid = 1;
}

// The hexadecimal digits of a text as a clip id; false when there are none or others.
bool _HEX_ID(ConstStringPtr text, u32* out) {
  u32 v = 0;
  u8 digits = 0;
  for (u8 i = 1; i <= text[0]; ++i) {
    const u8 c = text[i];
    if (c == ' ') continue;
    u32 d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10u;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10u;
    else return false;
    // Blanks are skipped and up to eight digits are taken: "12 34" gives 1234 hex. A ninth digit
    // makes the text invalid, and out is not written on failure.
    if (++digits > 8) return false;
    v = v << 4 | d;
  }
  if (!digits) return false;
  *out = v;
  return true;
}

}  // namespace

u32 _VTR_VSR2K_PANEL(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* vtr = static_cast<VtrDevice*>(userData);
  // The window may outlive its device, so the device is looked up again for each message. Without
  // a living base unit the message gets the standard treatment.
  Vsr2kState* s = VTR_FROM_ID(vtr ? vtr->id : 0) == vtr ? S(vtr) : nullptr;
  if (!s) return _STD(window, message, a, b, element, x);
  const QVUISERVICES* ui = QV_UI();
  switch (message) {
    case kMSG_INIT:
      s->status_pane = window;
      s->shown = {};
      if (ui->lcdInit)
        for (u16 i = 0; i < 5; ++i) {
          ui->lcdInit(window, u16(kVSR_TC + i), 1, 8);
          ui->lcdInit(window, u16(kVSR_CID + i), 0, 8);
          ui->lcdInit(window, u16(kVSR_STATUS + i), 3, 8);
        }
      _PRESS(window, s, s->current_slot);
      _STATUS_IDLE(window, s);
      return 0;
    case kMSG_DISPOSE:
    case kMSG_CLOSING:
      // The pane is forgotten only if it is this window; a newer one that has taken its place
      // stays registered.
      if (s->status_pane == window) s->status_pane = nullptr, s->pressed = 0;
      return 0;
    case kMSG_IDLE:
      if (s->status_pane == window) _STATUS_IDLE(window, s);
      return 0;
    case kMSG_HIT: {
      const u16 index = a ? a : b;
      if (index >= kVSR_SLOT_BUTTON && index < kVSR_SLOT_BUTTON + 5) {
        s->current_slot = u16(index - kVSR_SLOT_BUTTON + 1);
        _PRESS(window, s, s->current_slot);
        return 1;
      }
      // A click on a time code display asks for the clip its slot plays next. Element 8 is the
      // third display, so index 2 and slot 3.
      if (index >= kVSR_TC && index < kVSR_TC + 5) {
        const u32 id = vtr->id;
        Str255 text{};
        Str255 prompt;
        QV_PSTR_FROM_C(prompt, "Clip Number?");
        u32 clip = 0;
        // The dialog runs the program's loop: the object may be gone when it returns.
        if (ui->askText && ui->askText(text, prompt) && VTR_FROM_ID(id) == vtr && _HEX_ID(text, &clip))
          S(vtr)->slots[index - kVSR_TC].next_clip = clip;
        return 1;
      }
      return _STD(window, message, a, b, element, x);
    }
    default: return _STD(window, message, a, b, element, x);
  }
}

namespace {


void _SHOW_TEXT(QVWIND* window, Vsr2kState* s, u16 element, ConstStringPtr text, u8* shown) {
  const QVUISERVICES* ui = QV_UI();
  // The length byte is compared along with the characters, so a text that merely begins like the
  // old one counts as changed.
  if (s->info_shown.valid && std::memcmp(shown, text, text[0] + 1u) == 0) return;
  std::memcpy(shown, text, text[0] + 1u);
  if (ui->elementSetTitle) ui->elementSetTitle(window, element, text);
}

void _INFO_IDLE(QVWIND* window, Vsr2kState* s) {
  const QVUISERVICES* ui = QV_UI();
  _SHOW_TEXT(window, s, kVSR_VERSION, s->version, s->info_shown.version);
  _SHOW_TEXT(window, s, kVSR_DISK_SIZE, s->disk_size, s->info_shown.size);
  _SHOW_TEXT(window, s, kVSR_DISK_USED, s->disk_used, s->info_shown.used);
  const u32 n = u32(s->clips.size());
  if (!s->info_shown.valid || s->info_shown.clips != n) {
    Str255 t;
    NUM_TO_STRING(n, t);
    if (ui->elementSetTitle) ui->elementSetTitle(window, kVSR_CLIPS, t);
    s->info_shown.clips = n;
  }
  if (!s->info_shown.valid || s->info_shown.ready != s->clip_list_ready) {
    // The reload button is enabled only while no load is running, in step with the refusal in
    // VSR2K_LOAD_CLIP_LIST.
    if (ui->elementSetState) ui->elementSetState(window, kVSR_RELOAD, s->clip_list_ready);
    s->info_shown.ready = s->clip_list_ready;
  }
  s->info_shown.valid = 1;
}

}  // namespace

u32 _VTR_VSR2K_PANEL2(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* vtr = static_cast<VtrDevice*>(userData);
  Vsr2kState* s = VTR_FROM_ID(vtr ? vtr->id : 0) == vtr ? S(vtr) : nullptr;
  if (!s) return _STD(window, message, a, b, element, x);
  const QVUISERVICES* ui = QV_UI();
  switch (message) {
    case kMSG_INIT: {
      s->info_pane = window;
      s->info_shown = {};
      static const char* const kLabels[] = {"Version:", "Disk Size:", "Disk Used:", "Num clips:"};
      for (u16 i = 0; i < 4; ++i) {
        Str255 label;
        QV_PSTR_FROM_C(label, kLabels[i]);
        if (ui->textFieldInit) ui->textFieldInit(window, u16(kVSR_VERSION + i), label, 63);
        if (ui->elementSetProperty) ui->elementSetProperty(window, u16(kVSR_VERSION + i), 45, 1);  // read-only
      }
      _INFO_IDLE(window, s);
      return 0;
    }
    case kMSG_DISPOSE:
    case kMSG_CLOSING:
      if (s->info_pane == window) s->info_pane = nullptr;
      return 0;
    case kMSG_IDLE:
      if (s->info_pane == window) _INFO_IDLE(window, s);
      return 0;
    case kMSG_HIT: {
      const u16 index = a ? a : b;
      if (index != kVSR_RELOAD) return _STD(window, message, a, b, element, x);
      if (_VTR_KEYMODIFIER(0) && !s->clips.empty()) {
        // With the option key: the box's own network address, asked for on the object's copy.
        const u32 id = vtr->id;
        Str255 prompt;
        QV_PSTR_FROM_C(prompt, "IP");
        // The dialog works on the state's own copy of the address. As it may run for long, the
        // device is looked up by id afterwards and its state fetched anew instead of using s.
        if (ui->selectHost && ui->selectHost(&s->host, prompt) && VTR_FROM_ID(id) == vtr)
          VSR2K_SET_ADDRESS(vtr, S(vtr)->host.ip);
        return 1;
      }
      VSR2K_LOAD_CLIP_LIST(vtr);
      return 1;
    }
    default: return _STD(window, message, a, b, element, x);
  }
}
