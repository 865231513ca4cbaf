// The Rudodud router device: the local crosspoint state with its owner events, the request lists
// (a fixed circle of status requests, a coalescing command queue, spare entries), one request in
// flight with its reply time-out, the names file, and the frames and replies of each protocol type.
#include "routers/mtrx.h"

#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "db/pars.h"
#include "net/c.h"
#include "net/cls_pipe_cmtb.h"
#include "platform/os_clock.h"
#include "routers/ctl_hook.h"

namespace {

// Head of the list of devices. MTRX_NEW links a device in, _FREE takes it out, and the idle and
// exit hooks walk it.
MtrxDevice* gDevices = nullptr;

constexpr u32 kREPLY_TICKS = 30;
constexpr u32 kWRITE_RETRY_TICKS = 30;  // a refused write is tried again after this pause
constexpr u32 kDISPOSE_DRAIN_TICKS = 120;  // the longest a dispose waits for the line to take its bytes
constexpr u32 kNAME_TAG = FOURCC("NAME");

u32 _NOW() { return OS_CLOCK_TICKS(); }
// The signed difference keeps the test right when the tick counter wraps: a mark of 0xFFFFFFF0 and
// a now of 0x10 differ by +32, so it has passed. Mark and now must lie less than 2^31 ticks apart.
bool _PASSED(u32 mark, u32 now) { return i32(now - mark) >= 0; }
u32 _MARK(u32 ticks) {
  const u32 m = _NOW() + ticks;
  return m ? m : 1;  // 0 means no mark
}
// The poll delay is packed into bits 17 to 30 of the options, so it can reach 16383 ticks; options
// of 0x00780000 give 60. Bit 31 and the low 16 bits have uses of their own elsewhere.
u32 _POLL_DELAY(const MtrxDevice* d) { return (d->settings.options >> 17) & 0x3FFF; }

// How long a reply may take once the write is done, and the pause before the next request.
u32 _REPLY_TICKS(const MtrxDevice* d) {
  switch (d->settings.protocol) {
    case 9: case 11: return 600;
    case 12: return 180;
    default: return kREPLY_TICKS;
  }
}
u32 _PAUSE_TICKS(const MtrxDevice* d) {
  switch (d->settings.protocol) {
    case 7: case 8: return 10;
    case 12: {
      // Type 12 takes its pause from the low 16 bits of the options, with 60 ticks when they are
      // zero.
      const u32 delay = d->settings.options & 0xFFFF;
      return delay ? delay : 60;
    }
    default: return 0;
  }
}

// The line some types need, written into the serial port's record before the pipe opens; the
// fields not named keep the port's values.
void _FORCE_LINE(const MtrxSettings& s) {
  if (s.address.kind != kCLS_ADR_SERIAL || (s.protocol != 4 && s.protocol != 5 && s.protocol != 9)) return;
  Str32 name;
  // The length is cut to what the local name can hold before the copy. The copy brings the old
  // length byte along, so it is set again afterwards.
  const u8 n = s.address.serialName[0] > 32 ? 32 : s.address.serialName[0];
  std::memcpy(name, s.address.serialName, n + 1u);
  name[0] = n;
  const i32 index = C_INDEX_FROM_NAME(name);
  // A port name that isn't known gives a negative index, and then no line settings are changed.
  C_CON* con = index >= 0 ? C_CON_FROM_INDEX(u16(index)) : nullptr;
  if (!con) return;
  con->settings.dataBits = 4;
  con->settings.stopBits = 1;
  if (s.protocol == 4) {
    con->settings.speed = 12;
    con->settings.parity = 2;
    con->settings.handshake = 1;
    con->packetSize = 512;
  } else if (s.protocol == 5) {
    con->settings.parity = 3;
    con->packetSize = 2000;
  } else {
    con->settings.parity = 1;
    con->settings.handshake = 1;
    con->packetSize = 2000;
  }
}

void _LOG(const MtrxDevice* d, i32 code, const char* text) {
  const std::string where(reinterpret_cast<const char*>(d->settings.name + 1), d->settings.name[0]);
  QV_CORE_ERROR_C(where.c_str(), code, text);
}

void _EVENT(MtrxDevice* d, u16 event, i16 a = 0, i16 b = 0, i16 c = 0, i16 e = 0) {
  if (d->hook) d->hook(d, event, a, b, c, e, 0, d->refcon);
}

// Raises the event on the change from offline to online and not for every reply. A time-out clears
// the flag, so the next reply raises it again.
void _GO_ONLINE(MtrxDevice* d) {
  if (d->online) return;
  d->online = 1;
  _EVENT(d, kMTRX_EVENT_ONLINE);
}

// Types outside this range get no pipe and no request lists, and MTRX_IDLE leaves before its
// request handling for them.
bool _NEEDS_PIPE(u16 type) { return type >= 2 && type <= 12; }
// Source 0 is accepted for these two types and refused for the others, both when a command is
// given and when a state is stored.
bool _SOURCE_ZERO_OK(u16 type) { return type == kMTRX_DUMMY || type == kMTRX_NUVRA; }

// Layer and output count from 1, and the cells lie layer after layer: with 16 outputs, layer 2,
// output 3 is cell 16 + 2 = 18. Nothing is checked here, so callers test the ranges first.
MtrxStateCell* _CELL(MtrxDevice* d, u16 layer1, u16 output1) {
  return &d->state[u32(layer1 - 1) * d->settings.outputs + (output1 - 1)];
}

// ---- request lists ----

MtrxQueueEntry* _MTRX_Q_NEW(MtrxDevice* d) {
  // Takes a spare entry if there is one and allocates otherwise, so NULL comes back only when
  // memory runs out. The entry is unlinked before it is cleared, as clearing also wipes its link
  // fields.
  MtrxQueueEntry* e = d->freeList;
  if (e) {
    MEM_LLD_UNLINK(e, &d->freeList);
    std::memset(e, 0, sizeof *e);
    return e;
  }
  return static_cast<MtrxQueueEntry*>(MEM_NEW_PTR(sizeof(MtrxQueueEntry), kMEM_CLEAR));
}

// The queued command for (layer index, output), the request in flight not counted.
MtrxQueueEntry* _MTRX_Q_FIND(MtrxDevice* d, u16 layer, u16 output) {
  // The layer is an index from 0 here, unlike in _CELL. New commands use this to replace a waiting
  // one, and reply parsers use it to leave a cell alone while a command for it still waits.
  for (MtrxQueueEntry* e = d->queue; e; e = e->next)
    if (e->kind == kMTRX_Q_CROSS && e->layer == layer && e->output == output) return e;
  return nullptr;
}

// Ends a request. A status request stays in its list and just moves the cursor on, while a command
// returns to the spare entries. It also clears current and busy, so the next idle pass can start
// another request.
void _MTRX_Q_PUTBACK(MtrxDevice* d, MtrxQueueEntry* e) {
  if (!e) return;
  if (e == d->current) d->current = nullptr;
  d->busy = 0;
  if (e->kind == kMTRX_Q_STATUS) {
    d->cursor = e->next;
  } else {
    MEM_LLD_LINK_BEFORE(e, &d->freeList);
  }
}

// After a time-out or a refused write: a command goes back to the head of the queue.
void _MTRX_Q_AGAIN(MtrxDevice* d, MtrxQueueEntry* e) {
  if (!e) return;
  // A status request isn't repeated at once; it comes round again with the next pass of the
  // circle.
  if (e->kind == kMTRX_Q_STATUS) {
    _MTRX_Q_PUTBACK(d, e);
    return;
  }
  if (e == d->current) d->current = nullptr;
  d->busy = 0;
  // The head of the queue keeps the order: a newer command for the same cell, queued while this
  // one was in flight, goes out after it.
  MEM_LLD_LINK_BEFORE(e, &d->queue);
}

bool _ADD_STATUS(MtrxDevice* d, u16 firstOutput, u16 layer, u8 unit) {
  MtrxQueueEntry* e = static_cast<MtrxQueueEntry*>(MEM_NEW_PTR(sizeof(MtrxQueueEntry), kMEM_CLEAR));
  if (!e) return false;
  e->kind = kMTRX_Q_STATUS;
  e->firstOutput = firstOutput;
  e->layer = layer;
  e->unit = unit;
  // Added at the end, so the order of the calls in _MTRX_Q_CREATE is the order of polling.
  MEM_LLD_LINK_END(e, &d->statusList);
  return true;
}

bool _MTRX_Q_CREATE(MtrxDevice* d) {
  // One spare entry per output is made in advance, so ordinary switching rarely has to allocate.
  for (u16 i = 0; i < d->settings.outputs; ++i) {
    auto* e = static_cast<MtrxQueueEntry*>(MEM_NEW_PTR(sizeof(MtrxQueueEntry), kMEM_CLEAR));
    if (!e) return false;
    MEM_LLD_LINK_END(e, &d->freeList);
  }
  const MtrxSettings& s = d->settings;
  switch (s.protocol) {
    case 2: if (s.addressMode != 2 && !_ADD_STATUS(d, 0, 0, u8(s.devNum))) return false; break;
    case 4:
      for (u16 l = 0; l < s.layers; ++l) {
        const u16 chunk = s.chunkSize ? s.chunkSize : 8;
        // Each layer is asked in pieces: 20 outputs with a chunk of 8 give requests starting at 1,
        // 9 and 17.
        for (u16 f = 1; f <= s.numOut[l]; f = u16(f + chunk))
          if (!_ADD_STATUS(d, f, l, s.unitAdr[l])) return false;
      }
      break;
    case 6: case 7: case 10:
      // These types are asked output by output.
      for (u16 o = 1; o <= s.outputs; ++o)
        if (!_ADD_STATUS(d, o, 0, 0)) return false;
      break;
    // One request covers the whole router.
    case 8: case 9: case 11: case 12: if (!_ADD_STATUS(d, 1, 0, 0)) return false; break;
    // The remaining types get no status requests, so their status list stays empty and nothing is
    // polled.
    default: break;
  }
  d->cursor = d->statusList;
  return true;
}

void _MTRX_Q_DISPOSE(MtrxDevice* d) {
  // The command in flight is in none of the lists. It is put back first so that it is freed with
  // them.
  if (d->current) _MTRX_Q_PUTBACK(d, d->current);
  MEM_LLD_DISPOSE(&d->statusList);
  MEM_LLD_DISPOSE(&d->queue);
  MEM_LLD_DISPOSE(&d->freeList);
  d->cursor = nullptr;
}

// The status request that covers a command's layer and output is skipped once (and held for the
// stable-status delay) so that the router is not asked about it right after the change.
void _MARK_COVERING(MtrxDevice* d, const MtrxQueueEntry* cmd) {
  for (MtrxQueueEntry* s = d->statusList; s; s = s->next) {
    if (s->layer != cmd->layer) continue;
    // A type 4 request stands for a range: with a chunk of 8 the one starting at 9 covers outputs
    // 9 to 16. For the other types the output has to match exactly.
    const bool covers = d->settings.protocol == 4
                            ? cmd->output >= s->firstOutput && cmd->output < s->firstOutput + d->settings.chunkSize
                            : s->firstOutput == cmd->output;
    if (!covers) continue;
    s->skip = 1;
    if (d->settings.stableDelay) s->hold = _MARK(d->settings.stableDelay);
    return;
  }
}

// The next status request to send, or NULL for this pass.
MtrxQueueEntry* _NEXT_STATUS(MtrxDevice* d) {
  if (!d->statusList) return nullptr;
  if (!d->cursor) {  // past the last: nothing this pass, the next starts at the first
    d->cursor = d->statusList;
    return nullptr;
  }
  MtrxQueueEntry* c = d->cursor;
  const u32 now = _NOW();
  auto blocked = [](const MtrxQueueEntry* e) { return !e || e->skip || e->hold; };
  // The mark is used up here and the cursor moves one on. If that next entry is missing or blocked
  // too, nothing is sent in this pass.
  if (c->skip) {
    c->skip = 0;
    d->cursor = c = c->next;
    if (blocked(c)) return nullptr;
  } else if (c->hold) {
    // Once the hold has run out the request goes out normally; until then the cursor steps past
    // it.
    if (_PASSED(c->hold, now)) {
      c->hold = 0;
    } else {
      d->cursor = c = c->next;
      if (blocked(c)) return nullptr;
    }
  }
  // Spaces the status requests by the poll delay. The cursor stays on the entry returned here, and
  // _MTRX_Q_PUTBACK moves it on when the request has ended. Commands don't pass through here and
  // so aren't slowed.
  if (d->pollMark && !_PASSED(d->pollMark, now)) return nullptr;
  d->pollMark = _POLL_DELAY(d) ? _MARK(_POLL_DELAY(d)) : 0;
  return c;
}

// ---- names ----

void _DEFAULT_NAMES(MtrxNameRecord* t, u16 layers, u16 inputs, u16 outputs) {
  auto put = [](MtrxNameRecord* r, const std::string& s) {
    std::memset(r, 0, sizeof *r);
    QV_PSTR_FROM_C(r->name, s.c_str(), 33);
  };
  for (u16 l = 0; l < layers; ++l) {
    put(&t[l], "L " + std::to_string(l + 1));
    // The table holds the layer names first, then each layer's inputs followed by its outputs.
    // With 2 layers of 16 by 16, layer 2 starts at 2 + 32 = 34, its "Input 1" is record 34 and its
    // "Out 1" record 50.
    MtrxNameRecord* base = t + layers + u32(l) * (inputs + outputs);
    for (u16 i = 0; i < inputs; ++i) put(&base[i], "Input " + std::to_string(i + 1));
    for (u16 o = 0; o < outputs; ++o) put(&base[inputs + o], "Out " + std::to_string(o + 1));
  }
  // The colours come after the loops, because put clears the whole record.
  t[0].red = 65535, t[0].green = 32767, t[0].blue = 32767;
  if (layers > 1) t[1].red = 32767, t[1].green = 65535, t[1].blue = 32767;
}

// The extra 1 is the layer's own name: 2 layers of 16 by 16 need 2 * 33 = 66 records.
u32 _NAME_COUNT(const MtrxSettings& s) { return u32(s.layers) * (s.inputs + s.outputs + 1u); }

bool _MTRX_SAVE_NAMES(MtrxDevice* d) { return _MTRX_NAMES_WRITE(&d->settings, d->names); }

bool _MTRX_LOAD_NAMES(MtrxDevice* d) {
  const u32 n = _NAME_COUNT(d->settings);
  d->names = static_cast<MtrxNameRecord*>(MEM_NEW_PTR(n * u32(sizeof(MtrxNameRecord)), kMEM_CLEAR));
  if (!d->names) return false;
  const bool read = _MTRX_NAMES_READ(&d->settings, d->names);
  // A names file that is absent or doesn't fit is no error: default names are made and saved at
  // once. False means that there was no memory for the table.
  if (!read) {
    _DEFAULT_NAMES(d->names, d->settings.layers, d->settings.inputs, d->settings.outputs);
    _MTRX_SAVE_NAMES(d);
  }
  return true;
}

// ---- frames and replies ----

void _TX_ADD(MtrxDevice* d, u8 byte) {
  // Bytes beyond the buffer are dropped. _BUILD sets the length back to 0 before each frame.
  if (d->txLength < sizeof d->tx) d->tx[d->txLength++] = byte;
}

// NUVRA Vantor: 02, payload, the sum of 02 and the payload.
void _MTRX_NUVRA_BUILD_BUF(MtrxDevice* d, const u8* payload, u8 n) {
  // The sum is kept to 8 bits. Payload 00 05 03 goes out as 02 00 05 03 0A.
  u8 sum = 0x02;
  _TX_ADD(d, 0x02);
  for (u8 i = 0; i < n; ++i) {
    _TX_ADD(d, payload[i]);
    sum = u8(sum + payload[i]);
  }
  _TX_ADD(d, sum);
}

void _FLUSH(MtrxDevice* d) {
  if (d->pipe) CLS_PIPE_FLUSH(d->pipe);
}

// Tells the replies apart by their second byte and waits until enough bytes for that kind are
// there. Refused and unreadable replies also end the request, so it isn't sent again.
u8 _JUDGE_NUVRA(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u8 n = r->rxCount;
  if (n < 1) return 0;
  // Without the start byte there is no telling where a reply begins, so the rest of the input is
  // thrown away.
  if (b[0] != 0x02) {
    _FLUSH(d);
    _LOG(d, -1, "[MTX] Unexpected response data");
    return 1;
  }
  if (n < 2) return 0;
  switch (b[1]) {
    case 0x04: return n >= 3;
    case 0x05:
      if (n < 4) return 0;
      // Anything but 06 in the third byte is a refusal, and that byte is logged as the error code.
      if (b[2] != 0x06) {
        const std::string where(reinterpret_cast<const char*>(d->settings.name + 1), d->settings.name[0]);
        QV_CORE_ERROR_C(where.c_str(), b[2], "[MTX] Nack");
      }
      return 1;
    case 0x01:
      if (n < 5) return 0;
      // A report for an output with a command waiting is ignored, so the local state doesn't jump
      // back to the old source. Layer 0 stands for all layers, of which this type has one.
      if (!_MTRX_Q_FIND(d, r->layer, b[2])) _MTRX_SET_LOCAL_CROSS(d, b[2], b[3], 0, 1);
      return 1;
    default:
      _FLUSH(d);
      _LOG(d, -1, "[MTX] Unexpected response data");
      return 1;
  }
}

// ---- the other types: helpers ----

void _TX_TEXT(MtrxDevice* d, const std::string& text) {
  for (char c : text) _TX_ADD(d, u8(c));
}

// Joins texts by appending them in order. GCC 12 reports a false overlap (-Wrestrict) in chains of
// `"literal" + std::string`, so the frame builders join their parts through this instead.
template <typename... T>
std::string _JOIN(const T&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

std::string _HEX2(u32 v) {
  static const char* k = "0123456789ABCDEF";
  // Just the low byte is written: 0x12F gives "2F".
  return std::string{k[(v >> 4) & 15], k[v & 15]};
}

// A decimal or hex field of a reply; false when a character is not a digit of the base.
bool _NUM(const u8* b, u32 n, u32 base, u32* out) {
  // The result is written only when all characters fit, so the caller's value survives a bad
  // field. The fields read in this file have at most four digits, which can't overflow.
  u32 v = 0;
  for (u32 i = 0; i < n; ++i) {
    const u8 c = b[i];
    u32 digit;
    if (c >= '0' && c <= '9') digit = u32(c - '0');
    else if (base == 16 && c >= 'A' && c <= 'F') digit = u32(c - 'A' + 10);
    else if (base == 16 && c >= 'a' && c <= 'f') digit = u32(c - 'a' + 10);
    else return false;
    v = v * base + digit;
  }
  *out = v;
  return true;
}

// A report from the router: the local state follows, unless a command for the cell still waits.
void _REPORT(MtrxDevice* d, u32 output, u32 source, u32 layer) {
  // The limits make the casts to i16 lossless, and layer 0 means all layers. Callers that must
  // respect a waiting command ask _QUEUED first; here just the range is tested.
  if (output > 0x7FFF || source > 0x7FFF || layer > 4) return;
  _MTRX_SET_LOCAL_CROSS(d, i16(output), i16(source), i16(layer), 1);
}

bool _QUEUED(MtrxDevice* d, u32 layerIndex, u32 output) {
  // The bounds come before the narrowing casts; otherwise output 65537 would be taken for output
  // 1.
  return layerIndex <= 0xFFFF && output <= 0xFFFF && _MTRX_Q_FIND(d, u16(layerIndex), u16(output));
}

void _LOG_BYTES(MtrxDevice* d, i32 code, const char* text, const u8* bytes, u32 n) {
  std::string t = text;
  t += ' ';
  t.append(reinterpret_cast<const char*>(bytes), n > 200 ? 200 : n);
  const std::string where(reinterpret_cast<const char*>(d->settings.name + 1), d->settings.name[0]);
  QV_CORE_MESSAGE_C(where.c_str(), code, t.c_str(), nullptr, 0, 2);
}

u8 _UNIT(const MtrxDevice* d) { return u8(d->settings.devNum); }

// ---- frame builders ----

// Sony: 02, BC, 31, unit, 01, data, CK.
void _MTRX_SONY_BUILD_BUF(MtrxDevice* d, u8 unit, const u8* data, u8 n) {
  // The count covers 31, the unit, 01 and the data. The check byte makes the sum from the count
  // onwards zero: unit 1 with data 20 35 gives 05 31 01 01 20 35, summing to 8D, so the check is
  // 73.
  const u8 head[4] = {u8(n + 3), 0x31, unit, 0x01};
  u8 sum = 0;
  _TX_ADD(d, 0x02);
  for (u8 b : head) {
    _TX_ADD(d, b);
    sum = u8(sum + b);
  }
  for (u8 i = 0; i < n; ++i) {
    _TX_ADD(d, data[i]);
    sum = u8(sum + data[i]);
  }
  _TX_ADD(d, u8(-sum));
}

// SLX: [/0 unit] body CR.
void _MTRX_SLX_BUILD_BUF(MtrxDevice* d, u8 unit, const std::string& body) {
  // The unit prefix belongs to address mode 2 alone: unit 1 puts "/01" in front of the body.
  if (d->settings.addressMode == 2) _TX_TEXT(d, "/0" + std::to_string(unit));
  _TX_TEXT(d, body + "\r");
}

// PESA: body, two check characters from "0" to "?", CR LF.
void _MTRX_PESA_BUILD_BUF(MtrxDevice* d, const std::string& body) {
  // Each half of the 8-bit sum is added to "0", so values above 9 give the characters after "9".
  // "Y001" sums to EA and is sent as "Y001>:" with CR LF.
  u8 sum = 0;
  for (char c : body) sum = u8(sum + u8(c));
  _TX_TEXT(d, body);
  _TX_ADD(d, u8('0' + (sum >> 4)));
  _TX_ADD(d, u8('0' + (sum & 15)));
  _TX_TEXT(d, "\r\n");
}

void _MTRX_LEITCH_BUILD_BUF(MtrxDevice* d, const std::string& body) { _TX_TEXT(d, body + "\r"); }

// GVG Native: SOH "N0" body CK EOT.
void _MTRX_GVG7_BUILD_BUF(MtrxDevice* d, const std::string& body) {
  // The check is the two's complement of the sum over "N0" and the body, written as two hex
  // digits. The body "QJ" sums to 19 and goes out as "N0QJE7" between 01 and 04.
  const std::string text = "N0" + body;
  u8 sum = 0;
  for (char c : text) sum = u8(sum + u8(c));
  _TX_ADD(d, 0x01);
  _TX_TEXT(d, text + _HEX2(u8(-sum)));
  _TX_ADD(d, 0x04);
}

std::string _HEX4_LOWER(u32 v) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (int i = 3; i >= 0; --i) out += k[(v >> (4 * i)) & 15];
  return out;
}

std::string _DEC(u32 v, u32 width = 0) {
  std::string t = std::to_string(v);
  // Fills up with zeros to the width, so 7 with width 3 gives "007". A longer number is not cut.
  if (t.size() < width) t.insert(0, width - t.size(), '0');
  return t;
}

bool _BUILD_SONY(MtrxDevice* d, const MtrxQueueEntry* r) {
  const MtrxSettings& s = d->settings;
  const u16 L = r->layer < 4 ? r->layer : 0;
  u8 data[70];
  u8 n = 0;
  if (r->kind == kMTRX_Q_CROSS) {
    // The layer's offsets move its numbers to their place on the router; _MTRX_SONY_UNBUILD_BUF
    // takes them off again.
    const u16 src = u16(r->source + s.offsetIn[L]);
    const u16 dst = u16(r->output + s.offsetOut[L]);
    // Numbers up to 16 share one byte, with 16 written as 0: source 3 to output 16 is sent as 20
    // 30. Larger numbers use the longer form with a byte for each.
    if (src <= 16 && dst <= 16) {
      data[n++] = 0x20;
      data[n++] = u8(((src & 15) << 4) | (dst & 15));
    } else {
      data[n++] = 0x22;
      data[n++] = u8(src);
      data[n++] = u8(dst);
    }
  } else if (s.offsetOut[L] + s.numOut[L] > 16) {
    data[n++] = 0x62;
    // Names the outputs of the chunk one by one: first output 9 with offset 0 and a chunk of 8
    // sends 9 to 16. The test on n keeps the list inside data.
    for (u16 i = 0; i < s.chunkSize && n < sizeof data; ++i) data[n++] = u8(r->firstOutput + s.offsetOut[L] + i);
  } else {
    data[n++] = 0x61;
    data[n++] = 0xFF;
  }
  _MTRX_SONY_BUILD_BUF(d, r->unit, data, n);
  return true;
}

bool _BUILD_TYPE5(MtrxDevice* d, const MtrxQueueEntry* r) {
  // This type has commands only; no status requests are made for it.
  if (r->kind != kMTRX_Q_CROSS) return false;
  const u32 out = r->output, src = r->source, L = r->layer;
  std::vector<u8> f = {0x11};
  if (d->settings.layers == 1) {
    // Output 1 from source 1 goes out as 11 80 20 B1.
    f.insert(f.end(), {u8(out + 0x7F), u8(src + 0x1F)});
  } else if (L == 0) {
    // With several layers, index 0 sends two pairs at once, the same pairs that index 1 and index
    // 2 send singly below. Output 1 from source 1 gives A0 60 and 90 40.
    f.insert(f.end(), {u8(out - 0x61), u8(src + 0x5F), u8(out - 0x71), u8(src + 0x3F)});
  } else {
    f.insert(f.end(), {u8(out - 16 * L - 0x51), u8(src - 32 * L + 0x7F)});
  }
  f.push_back(0xB1);
  for (u8 b : f) _TX_ADD(d, b);
  return true;
}

bool _BUILD_GVG_PERFORMER(MtrxDevice* d, const MtrxQueueEntry* r) {
  std::string body;
  if (r->kind == kMTRX_Q_CROSS) {
    // A change on all layers is queued as one entry per layer. The first builds a frame that
    // covers them all, and the others build nothing, so MTRX_IDLE puts them back unsent.
    if (r->allLayers && r->layer != 0) return false;
    // The level is one hex digit, 0 for all layers and otherwise the index plus 1. Index 1, source
    // 5, output 10 gives "D02050AA".
    if (r->layer <= 2)
      body = std::string("D0") + _HEX2(r->allLayers ? 0 : r->layer + 1).substr(1) + _HEX2(r->source) +
             _HEX2(r->output) + "A";
    else
      body = "A";
  } else {
    body = _JOIN("Q", _HEX2(r->firstOutput));
  }
  _TX_ADD(d, '\r');
  // The unit and the length of the body go in front as two hex digits each.
  _TX_TEXT(d, _HEX2(_UNIT(d)) + _HEX2(u32(body.size())) + body);
  return true;
}

bool _BUILD_LEITCH(MtrxDevice* d, const MtrxQueueEntry* r) {
  if (r->kind != kMTRX_Q_CROSS) {
    _MTRX_LEITCH_BUILD_BUF(d, "r");
    return true;
  }
  // As with type 7, the first entry carries the change for all layers and the others send nothing.
  if (r->allLayers && r->layer != 0) return false;
  const std::string pair = _JOIN(":", _DEC(r->source), ",", _DEC(r->output));
  std::string body = "x";
  // Layers count from 0 on the line. Source 5 to output 3 on two layers gives "x0:5,3/1:5,3".
  if (r->allLayers) {
    for (u16 l = 0; l < d->settings.layers; ++l) body += _JOIN(l ? "/" : "", _DEC(l), pair);
  } else {
    body += _DEC(r->layer) + pair;
  }
  _MTRX_LEITCH_BUILD_BUF(d, body);
  return true;
}

bool _BUILD_TYPE11(MtrxDevice* d, const MtrxQueueEntry* r) {
  auto two = [](u32 v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
  std::string body;
  // A router with one output is not told which: source 12 gives "SEP12". Otherwise output 3 from
  // source 12 gives "SEO03I12".
  if (r->kind != kMTRX_Q_CROSS) body = "ST";
  else if (d->settings.outputs == 1) body = "SEP" + two(r->source);
  else body = "SEO" + two(r->output) + "I" + two(r->source);
  _TX_ADD(d, 0x02);
  _TX_TEXT(d, body);
  _TX_ADD(d, 0x03);
  return true;
}

bool _BUILD_TYPE12(MtrxDevice* d, const MtrxQueueEntry* r) {
  const u8 unit = _UNIT(d) & 0x0F;
  if (r->kind != kMTRX_Q_CROSS) {
    _TX_ADD(d, u8(0xC0 + unit));
    _TX_ADD(d, 0x00);
    return true;
  }
  // Bit 31 of the options chooses the 90 command over A0. Outputs and sources count from 0 on the
  // line, so with A0, unit 1, output 3 and source 5 are sent as A1 02 04.
  _TX_ADD(d, u8(((d->settings.options & 0x80000000u) ? 0x90 : 0xA0) + unit));
  _TX_ADD(d, u8(r->output - 1));
  _TX_ADD(d, u8(r->source - 1));
  return true;
}

// Writes the frame for a request into tx and returns false when the type has nothing to send for
// it. Where noReply is set, MTRX_IDLE ends the request as soon as the write is done instead of
// waiting for an answer.
bool _BUILD(MtrxDevice* d, MtrxQueueEntry* r) {
  d->txLength = 0;
  const bool cross = r->kind == kMTRX_Q_CROSS;
  switch (d->settings.protocol) {
    case 2:
      // For a single layer the letter is the layer: index 1, source 5, output 3 gives "B5O3". A
      // change on all layers reads "I5O3".
      if (!cross) _MTRX_SLX_BUILD_BUF(d, r->unit, "SA");
      else if (r->allLayers) _MTRX_SLX_BUILD_BUF(d, r->unit, _JOIN("I", _DEC(r->source), "O", _DEC(r->output)));
      else _MTRX_SLX_BUILD_BUF(d, r->unit, std::string(1, char('A' + r->layer)) + _DEC(r->source) + "O" + _DEC(r->output));
      return true;
    case 4: return _BUILD_SONY(d, r);
    case 5: return _BUILD_TYPE5(d, r);
    case kMTRX_NUVRA: {
      if (cross) {
        const u8 p[3] = {0x00, u8(r->output), u8(r->source)};
        _MTRX_NUVRA_BUILD_BUF(d, p, 3);
      } else {
        const u8 p[2] = {0x01, u8(r->firstOutput)};
        _MTRX_NUVRA_BUILD_BUF(d, p, 2);
      }
      return true;
    }
    case 7: r->noReply = cross; return _BUILD_GVG_PERFORMER(d, r);
    case 8:
      r->noReply = 1;
      if (cross) {
        _MTRX_GVG7_BUILD_BUF(d, _JOIN("TI\t", _HEX4_LOWER(u32(r->output - 1)), "\t", _HEX4_LOWER(u32(r->source - 1)),
                                      "\t", _HEX4_LOWER(r->layer)));
      } else {
        // The first status request sends "BK", the later ones "QJ". The replies come through the
        // stream buffer, not through the request.
        _MTRX_GVG7_BUILD_BUF(d, d->gvgAsked ? "QJ" : "BK\tD");
        d->gvgAsked = 1;
      }
      return true;
    case 9: return _BUILD_LEITCH(d, r);
    case 10: {
      std::string body;
      if (cross) {
        // The source is repeated once per layer: output 3 from source 5 on two layers gives
        // "H003005005".
        body = _JOIN("H", _DEC(r->output, 3));
        for (u16 l = 0; l < d->settings.layers; ++l) body += _DEC(r->source, 3);
      } else {
        body = _JOIN("Y", _DEC(r->firstOutput, 3));
      }
      _MTRX_PESA_BUILD_BUF(d, body);
      return true;
    }
    case 11: r->noReply = cross; return _BUILD_TYPE11(d, r);
    case 12: r->noReply = cross; return _BUILD_TYPE12(d, r);
    default: return false;  // types 0, 1 and 3 send nothing
  }
}

// ---- reply parsers ----

u8 _JUDGE_SLX(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u32 n = r->rxCount;
  // Until the text ends in CR LF the reply may still be growing.
  if (n < 3 || b[n - 2] != '\r' || b[n - 1] != '\n') return 0;
  const std::string t(reinterpret_cast<const char*>(b), n);
  if (t == "\r\nOK\r\n") {
    _LOG(d, 0, "MTX] SLX OK");
    return 1;
  }
  if (t == "\r\n?\r\n") {
    _LOG(d, 0, "MTX] SLX Error");
    return 1;
  }
  if (r->kind == kMTRX_Q_STATUS && b[2] == 'L') {
    if (n <= 24) return 0;
    // The reply tells about output 1, so a command waiting for it on the first layer outdates the
    // whole report.
    if (_QUEUED(d, 0, 1)) return 1;
    u32 v = 0;
    // Two-digit sources at fixed places, bytes 14 and 17, for layers 1 and 2. A field that isn't a
    // number leaves its layer as it was.
    if (_NUM(b + 14, 2, 10, &v)) _REPORT(d, 1, v, 1);
    if (_NUM(b + 17, 2, 10, &v)) _REPORT(d, 1, v, 2);
    return 1;
  }
  _LOG_BYTES(d, -1, "MTX] SLX Reply", b, n);
  // An unknown line is logged and the request goes on waiting, until the right answer, a full
  // buffer or the time-out ends it.
  return 0;
}

void _MTRX_SONY_UNBUILD_BUF(MtrxDevice* d, MtrxQueueEntry* r) {
  const MtrxSettings& s = d->settings;
  const u8* b = r->rx;
  const u32 bc = b[1];
  // The count leaves out the start byte, itself and the check byte, hence the 3. The check byte is
  // at total - 1, so the data ends at total - 2.
  const u32 total = bc + 3;  // the judge has waited for the whole frame
  if (total < 6) return;
  if (b[2] != 0x31) return _LOG(d, 0, "[MTX] Invalid Router Unit Address 1 received");
  if (b[3] != r->unit) return _LOG(d, 0, "[MTX] Invalid Router Unit Address 2 received");
  if (b[4] != 0x01) return _LOG(d, 0, "[MTX] Invalid Blocktype received");
  const u16 L = r->layer < 4 ? r->layer : 0;
  const u32 lastData = total - 2;  // the check byte is not data
  auto take = [&](u32 output, u32 source) {
    // Drops reports that a waiting command outdates and numbers beyond the size of this layer. L
    // is an index, while _REPORT counts layers from 1.
    if (!_QUEUED(d, L, output) && output <= s.numOut[L] && source <= s.numIn[L]) _REPORT(d, output, source, L + 1u);
  };
  if (b[5] == 0x71) {
    const u32 outputs = s.outputs < 16 ? s.outputs : 16;
    for (u32 k = 1; k <= outputs; ++k) {
      // Two outputs share a byte from byte 7 on, the odd one in the low half: outputs 1 and 2 are
      // in byte 7, output 3 in the low half of byte 8.
      const u32 at = 7 + (k - 1) / 2;
      if (at > lastData) break;  // a short frame holds fewer outputs
      u8 nibble = (k & 1) ? u8(b[at] & 15) : u8(b[at] >> 4);
      // The reverse of the short command form, where 16 is written as 0.
      if (nibble == 0) nibble = 16;
      // The subtraction is cut to a byte: nibble 3 with offset 5 becomes 254, which take drops
      // when numIn is smaller than that.
      take(k, u8(nibble - s.offsetIn[L]));
    }
  } else if (b[5] == 0x72) {
    // From byte 6 on come pairs of source and output; a half pair at the end is left out.
    for (u32 j = 6; j <= bc && j + 1 <= lastData; j += 2) take(u8(b[j + 1] - s.offsetOut[L]), u8(b[j] - s.offsetIn[L]));
  }
}

u8 _JUDGE_SONY(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u32 n = r->rxCount;
  if (n < 1) return 0;
  switch (b[0]) {
    case 0x04: return 1;
    case 0x05: _LOG(d, -1, "[MTX] Nack"); return 1;
    case 0x02:
      if (n < 2) return 0;
      // rxCount is a byte and can't count beyond 255, so waiting for a longer frame would not end.
      if (b[1] + 3u > 255) {
        _FLUSH(d);
        _LOG(d, -1, "[MTX] Unexpected response size");
        return 1;
      }
      if (n < b[1] + 3u) return 0;
      _MTRX_SONY_UNBUILD_BUF(d, r);
      return 1;
    default:
      _FLUSH(d);
      _LOG(d, -1, "[MTX] Unexpected response data");
      return 1;
  }
}

u8 _JUDGE_TYPE5(MtrxDevice* d, MtrxQueueEntry* r) {
  // Judged by length alone: 10 bytes is the good answer and 11 a refusal. Whatever the first read
  // brings ends the request.
  if (r->rxCount == 10) return 1;
  if (r->rxCount == 11) _LOG(d, -1, "[MTX] Received NAK");
  else _LOG(d, -1, "[MTX] Unexpected response data");
  return 1;
}

u8 _JUDGE_GVG_PERFORMER(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u32 n = r->rxCount;
  if (n < 2) return 0;
  if (b[1] + 3u > 100) {
    _FLUSH(d);
    _LOG(d, -1, "[MTX] Unexpected response size");
    return 1;
  }
  if (b[0] != '\r') {
    _FLUSH(d);
    _LOG(d, -1, "[MTX] Unexpected response data");
    return 1;
  }
  if (n < 5) return 0;
  u32 length = 0;
  if (!_NUM(b + 3, 2, 16, &length)) return 1;
  // Five bytes come before the body, and the hex length at bytes 3 and 4 counts the body alone.
  const u32 total = length + 5;
  if (n < total) return 0;
  if (length <= 5) return 1;
  // Looks for records of eight characters: "S", one that is skipped, then level, source and output
  // as two hex digits each. A record cut off by the end stops the search.
  for (u32 p = 5; p < length; ++p) {
    if (b[p] != 'S') continue;
    if (p + 8 > total) break;
    u32 level = 0, source = 0, output = 0;
    if (_NUM(b + p + 2, 2, 16, &level) && _NUM(b + p + 4, 2, 16, &source) && _NUM(b + p + 6, 2, 16, &output)) {
      // Level 0 stands for all levels here and is spread over layers 1 to 3.
      if (level == 0)
        for (u32 l = 1; l <= 3; ++l) _REPORT(d, output, source, l);
      else
        _REPORT(d, output, source, level);
    }
    // With the loop's own step this moves on by the eight characters of the record.
    p += 7;
  }
  return 1;
}

// Type 8 keeps a stream: one message at the start of the buffer is handled per idle pass.
void _MTRX_GVG_UNBUILD_BUF(MtrxDevice* d, u32 eot) {
  const u8* b = d->stream;
  if (b[1] != 'N') return;
  // The last field takes bytes 18 to 21, so the end mark must be at 22 or later for it to be
  // complete. Outputs and sources count from 0 in the message.
  if (eot >= 22 && b[3] == 'J' && b[4] == 'Q') {
    u32 output = 0, level = 0, source = 0;
    if (_NUM(b + 6, 4, 16, &output) && _NUM(b + 11, 2, 16, &level) && _NUM(b + 18, 4, 16, &source) &&
        !_QUEUED(d, level, output + 1))
      _REPORT(d, output + 1, source + 1, level);
  }
  static const u8 kAck = 0x06;
  // Each message with "N" in second place is acknowledged, also when it isn't a report that is
  // understood here.
  if (d->pipe) CLS_PIPE_WRITE_SYNC(d->pipe, &kAck, 1);
}

void _STREAM_DROP(MtrxDevice* d, u32 n) {
  if (n >= d->streamCount) {
    d->streamCount = 0;
    return;
  }
  // Source and target overlap, so this has to be memmove.
  std::memmove(d->stream, d->stream + n, d->streamCount - n);
  d->streamCount = u16(d->streamCount - n);
}

// Reads what waits into the stream buffer: a full buffer starts again empty.
void _STREAM_READ(MtrxDevice* d, u16 waiting) {
  if (!d->pipe || !waiting) return;
  if (d->streamCount >= sizeof d->stream) d->streamCount = 0;
  u16 room = u16(sizeof d->stream - d->streamCount);
  u16 n = waiting < room ? waiting : room;
  // The count the read hands back is held to the room, so streamCount can't pass the end of the
  // buffer.
  if (n && CLS_PIPE_READ(d->pipe, d->stream + d->streamCount, &n)) d->streamCount = u16(d->streamCount + (n < room ? n : room));
}

void _MTRX_LEITCH_UNBUILD_BUF(MtrxDevice* d, u32 end) {
  const MtrxSettings& s = d->settings;
  // A "Level" line sets the level for the lines after it, and -1 means none yet. Lines starting
  // with a digit hold up to eight pairs of output and source.
  i32 level = -1;
  u32 start = 0;
  while (start < end) {
    u32 stop = start;
    while (stop < end && d->stream[stop] != '\n') ++stop;
    Str255 line;
    // A line is cut at 255 characters, the most its length byte can tell.
    const u32 len = stop - start > 255 ? 255 : stop - start;
    line[0] = u8(len);
    std::memcpy(line + 1, d->stream + start, len);
    start = stop + 1;
    PARS_STRIP_SPACES(line);
    Str255 word;
    if (!PARS_GET_WORD(line, 1, word)) continue;
    if (word[0] == 5 && std::memcmp(word + 1, "Level", 5) == 0) {
      Str255 number;
      level = -1;
      // A "Level" line without a number leaves the level at -1, so the pairs below it are not
      // credited to the level before.
      if (!PARS_GET_WORD(line, 2, number) || number[1] < '0' || number[1] > '9') continue;
      u32 v = 0;
      for (u8 i = 1; i <= number[0] && number[i] >= '0' && number[i] <= '9' && v < 1000; ++i) v = v * 10 + (number[i] - '0');
      level = i32(v);
      continue;
    }
    if (word[1] < '0' || word[1] > '9' || level < 0) continue;
    for (u16 w = 1; w <= 8; ++w) {
      if (!PARS_GET_WORD(line, w, word)) continue;
      u32 output = 0, source = 0;
      u8 i = 1;
      for (; i <= word[0] && word[i] >= '0' && word[i] <= '9' && output < 100000; ++i) output = output * 10 + (word[i] - '0');
      // A word that ends after its first number has no source and is skipped. For "3,5" the output
      // is 3, the comma is stepped over and the source is 5.
      if (i > word[0]) continue;
      ++i;  // the separator
      for (; i <= word[0] && word[i] >= '0' && word[i] <= '9' && source < 100000; ++i) source = source * 10 + (word[i] - '0');
      // The line counts levels from 0, as the queue does; the layer for _REPORT is one higher.
      if (!output || !source || output > s.outputs || source > s.inputs || _QUEUED(d, u32(level), output)) continue;
      _REPORT(d, output, source, u32(level) + 1);
    }
  }
}

u8 _JUDGE_LEITCH(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = d->stream;
  for (u32 p = 0; p < d->streamCount; ++p) {
    // The prompt character ends a reply. A status listing needs it right after CR LF, so that a
    // ">" inside the text doesn't end it early; after a command any ">" will do.
    if (b[p] != '>') continue;
    if (r->kind == kMTRX_Q_STATUS) {
      if (p < 2 || b[p - 2] != '\r' || b[p - 1] != '\n') continue;
      _MTRX_LEITCH_UNBUILD_BUF(d, p);
    }
    d->streamCount = 0;
    return 1;
  }
  return 0;
}

u8 _JUDGE_PESA(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u32 n = r->rxCount;
  bool line = false;
  // The line end is searched for anywhere, since more bytes may already follow the reply.
  for (u32 i = 0; i + 1 < n; ++i) line = line || (b[i] == '\r' && b[i + 1] == '\n');
  if (n < 3 || !line) return 0;
  switch (b[0]) {
    case 'G': return 1;
    case 'E': _LOG(d, 0, "[MTX] Error"); return 1;
    case 'L': _LOG(d, 0, "[MTX] Locked"); return 1;
    case 'N': _LOG(d, 0, "[MTX] Not Allowed"); return 1;
    default: break;
  }
  if (r->kind == kMTRX_Q_STATUS) {
    u32 output = 0, source = 0;
    // The output is in digits 0 to 2 and the source in digits 5 to 7, and the report goes to layer
    // 1.
    if (n >= 8 && _NUM(b, 3, 10, &output) && _NUM(b + 5, 3, 10, &source)) _REPORT(d, output, source, 1);
    return 1;
  }
  _FLUSH(d);
  _LOG(d, -1, "[MTX] Unexpected response data");
  return 1;
}

u8 _JUDGE_TYPE11(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u32 n = r->rxCount;
  if (n < 1) return 0;
  // A reply that doesn't begin with the start byte ends the request without being read.
  if (b[0] != 0x02) return 1;
  if (b[n - 1] != 0x03) return 0;
  if (r->kind != kMTRX_Q_STATUS) return 1;
  auto source = [&](u32 at, u32* v) { return _NUM(b + at, 2, 10, v); };
  u32 v = 0;
  if (d->settings.outputs == 1) {
    if (n == 14 && source(11, &v)) _REPORT(d, 1, v, 1);
  } else if (n == 42) {
    // Four outputs are reported in a reply of 42 bytes, their sources at bytes 22, 28, 34 and 40.
    for (u32 k = 1; k <= 4; ++k)
      if (source(22 + 6 * (k - 1), &v)) _REPORT(d, k, v, 1);
  }
  return 1;
}

u8 _JUDGE_TYPE12(MtrxDevice* d, MtrxQueueEntry* r) {
  const u32 n = r->rxCount;
  if (n < 3) return r->kind == kMTRX_Q_STATUS ? 0 : 1;
  bool last = false;
  for (u32 i = 0; i + 3 <= n; i += 3) {
    const u8* m = r->rx + i;
    if ((m[0] >> 4) != 0x9 && (m[0] >> 4) != 0xA) continue;
    _REPORT(d, m[1] + 1u, m[2] + 1u, 1);
    // Reports come one message per output, and a status request is finished when the last output
    // has been named.
    last = last || m[1] + 1u == d->settings.outputs;
  }
  // The messages have been used, so the buffer starts again empty; keeping them would report them
  // again with the next read and fill the buffer.
  r->rxCount = 0;
  return r->kind == kMTRX_Q_STATUS ? (last ? 1 : 0) : 1;
}

void _MTRX_LIB_IDLE(void*) {
  for (MtrxDevice* d = gDevices; d; d = d->next) MTRX_IDLE(d);
}

void _MTRX_LIB_KILL(void*) {
  // MTRX_DISPOSE unlinks the device through _FREE, so the head moves on with each turn and the
  // loop ends.
  while (gDevices) {
    MtrxDevice* d = gDevices;
    MTRX_DISPOSE(&d);
  }
}

void _PIPE_STATUS(CLS_PIPE*, i16, void*) {}

// Also takes down a device that MTRX_NEW has built only in part. It doesn't touch the pipe, which
// the caller has to kill first.
void _FREE(MtrxDevice* d) {
  _MTRX_Q_DISPOSE(d);
  MEM_DISPOSE_PTR(&d->names);
  MEM_DISPOSE_PTR(&d->state);
  MEM_LLD_UNLINK(d, &gDevices);
  MEM_DISPOSE_PTR(&d);
}

u16 _CLAMP(u16 v, u16 lo, u16 hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- the device ----

void MTRX_DEFAULT_PREFS(MtrxSettings* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  s->inputs = 16;
  s->outputs = 16;
  s->layers = 1;
  CLS_ADR_INIT(&s->address);
  s->address.kind = kCLS_ADR_SERIAL;
  s->protocol = kMTRX_DUMMY;
  s->addressMode = 2;
  s->devNum = 1;
  s->chunkSize = 8;
}

// Builds a device, or returns NULL with everything undone. The state and names come before the
// pipe, and the pipe before the request lists, which only the types with a line need.
MtrxDevice* MTRX_NEW(ConstStringPtr name, MtrxSettings* settings, MtrxHook hook, void* refcon) {
  if (!settings) return nullptr;
  CTL_HOOK_ONCE(_MTRX_LIB_IDLE, kQVHOOK_IDLE, "Rudodud");
  CTL_HOOK_ONCE(_MTRX_LIB_KILL, kQVHOOK_EXIT_AFTER_UI, "Rudodud");
  auto* d = static_cast<MtrxDevice*>(MEM_NEW_PTR(sizeof(MtrxDevice), kMEM_CLEAR));
  if (!d) return nullptr;
  MEM_LLD_LINK_BEFORE(d, &gDevices);
  // These corrections go into the caller's record too, before it is copied. The limit of 64 keeps
  // a chunk request within the data buffer of _BUILD_SONY.
  if (settings->chunkSize == 0 && settings->protocol == 4) settings->chunkSize = 8;
  if (settings->chunkSize > 64) settings->chunkSize = 64;
  d->hook = hook;
  d->refcon = refcon;
  d->settings = *settings;
  if (name) {
    const u8 n = name[0] > 33 ? 33 : name[0];
    d->settings.name[0] = n;
    std::memcpy(d->settings.name + 1, name + 1, n);
  }
  MtrxSettings& s = d->settings;
  // Counts from a stored record are held to what the state and the wire can carry.
  if (s.name[0] > 33) s.name[0] = 33;
  s.inputs = _CLAMP(s.inputs, 1, 256);
  s.outputs = _CLAMP(s.outputs, 1, 256);
  s.layers = _CLAMP(s.layers, 1, 4);
  // A type number that isn't known falls back to the local type, which opens no line.
  if (s.protocol >= kMTRX_TYPES) s.protocol = kMTRX_LOCAL;
  CLS_ADR_CLAMP(&s.address);
  d->state = static_cast<MtrxStateCell*>(MEM_NEW_PTR(u32(s.layers) * s.outputs * u32(sizeof(MtrxStateCell)), kMEM_CLEAR));
  if (!d->state || !_MTRX_LOAD_NAMES(d)) {
    _FREE(d);
    return nullptr;
  }
  if (s.protocol == kMTRX_NUVRA) s.layers = 1;
  if (_NEEDS_PIPE(s.protocol)) {
    // Has to come before the open, which works with the port's record.
    _FORCE_LINE(s);
    bool ok = CLS_PIPE_NEW(&d->pipe, s.address.kind, _PIPE_STATUS, d, 0, 0) != nullptr;
    // A refused open is a failure only when the pipe is neither open nor still opening.
    if (ok && !CLS_PIPE_OPEN_ASYNC(d->pipe, &s.address) && d->pipe &&
        !(d->pipe->flags & (kCLS_PIPE_F_OPEN | kCLS_PIPE_F_OPENING)))
      ok = false;
    if (ok) {
      d->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
      ok = _MTRX_Q_CREATE(d);
    }
    if (!ok) {
      if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipe);
      _FREE(d);
      return nullptr;
    }
  }
  return d;
}

// The caller's pointer is cleared at the start, so a second call with it does nothing and returns
// 0.
u16 MTRX_DISPOSE(MtrxDevice** pd) {
  if (!pd || !*pd) return 0;
  MtrxDevice* d = *pd;
  *pd = nullptr;
  if (d->pipe) {
    // What the line has not taken yet may still go out: the dispose sleeps on the line until it
    // has, for a short while only, so a line that never drains costs at most that.
    if (d->settings.address.kind == kCLS_ADR_SERIAL && CLS_PIPE_CMTB_PENDING(d->pipe))
      CLS_PIPE_CMTB_WAIT_WRITTEN(d->pipe, kDISPOSE_DRAIN_TICKS);
    if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipe);
  }
  _FREE(d);
  return 1;
}

// One step of the device, run from the idle hook and after each command. It finishes a write, then
// takes the reply or the time-out, and starts the next request only when none is in flight. It
// doesn't wait for anything.
i16 MTRX_IDLE(MtrxDevice* d) {
  if (!d) return 0;
  const MtrxSettings& s = d->settings;
  if (s.protocol == kMTRX_DUMMY) {
    if (!d->firstPassDone) {
      d->firstPassDone = 1;
      _GO_ONLINE(d);
    }
    const u32 now = _NOW();
    for (u16 l = 1; l <= s.layers; ++l)
      for (u16 o = 1; o <= s.outputs; ++o) {
        MtrxStateCell* c = _CELL(d, l, o);
        // Without a router the change is made here, once the delay set by MTRX_SET_CROSS_EXTENDED
        // has passed, and then raises its event.
        if (c->pending != c->source && _PASSED(c->mark, now)) _MTRX_SET_LOCAL_CROSS(d, i16(o), i16(c->pending), i16(l), 0);
      }
  }
  if (!d->pipe) return 0;
  CLS_PIPE_IDLE(d->pipe);
  if (!d->pipe) return 0;
  // Sent once per device, as soon as the line is open and before its first request.
  if (s.protocol == 9 && !d->greeted && CLS_PIPE_IS_OPEN(d->pipe)) {
    d->greeted = 1;
    static const u8 kHello[] = "@ !\rT F\r";
    CLS_PIPE_WRITE_SYNC(d->pipe, kHello, sizeof kHello - 1);
  }
  // Type 8 messages can come at any time, so they are read whether or not a request is in flight.
  if (s.protocol == 8) {
    u16 waiting = 0;
    if (CLS_PIPE_COUNT(d->pipe, &waiting) && waiting) {
      _GO_ONLINE(d);
      _STREAM_READ(d, waiting);
    }
    _MTRX_GVG_UNBUILD_BUF_PARS(d);
  }
  if (d->current && d->busy && CLS_PIPE_IS_WRITE_DONE(d->pipe)) {
    d->busy = 0;
    // The reply time starts when the line has taken the bytes, so a slow write doesn't use it up.
    d->timeout = _MARK(_REPLY_TICKS(d));
    if (const u32 pause = _PAUSE_TICKS(d)) d->pauseMark = _MARK(pause);
    if (d->current->noReply) {
      _MTRX_Q_PUTBACK(d, d->current);
      d->timeout = 0;
    }
  }
  if (d->current) {
    if (d->busy) return 0;
    u16 waiting = 0;
    if (CLS_PIPE_COUNT(d->pipe, &waiting) && waiting) {
      // Any byte from the router counts as a sign of life, even if the reply turns out unreadable.
      _GO_ONLINE(d);
      if (_MTRX_Q_RXD(d, waiting)) {
        _MTRX_Q_PUTBACK(d, d->current);
        d->timeout = 0;
      }
    } else if (d->timeout && _PASSED(d->timeout, _NOW())) {
      // An outage is reported once; further time-outs while offline stay silent, though the
      // requests go on.
      if (d->online) {
        d->online = 0;
        _EVENT(d, kMTRX_EVENT_TIMEOUT);
        _LOG(d, -1, "[MTX] Timeout");
      }
      d->timeout = 0;
      _MTRX_Q_AGAIN(d, d->current);
      // Throws away the remains of a late reply, which would otherwise be read as the answer to
      // the next request.
      _FLUSH(d);
      return 0;
    }
    if (d->current) return 0;
  }
  if (d->pauseMark && !_PASSED(d->pauseMark, _NOW())) return 0;
  d->pauseMark = 0;
  // Commands go before status requests, so switching doesn't wait for the poll circle.
  MtrxQueueEntry* r = d->queue;
  if (r) MEM_LLD_UNLINK(r, &d->queue);
  else r = _NEXT_STATUS(d);
  if (!r) return 0;
  d->current = r;
  const i16 sent = _MTRX_Q_TXD(d, r);
  if (sent == 0) {
    _MTRX_Q_PUTBACK(d, r);  // this type builds nothing for the request
  } else if (sent < 0) {
    // The write was refused: the command is not lost but goes out again after a pause.
    _MTRX_Q_AGAIN(d, r);
    d->pauseMark = _MARK(kWRITE_RETRY_TICKS);
  }
  return 0;
}

// Layer 0 means all layers. Bit 0 of flags skips a change the local state already shows, for a
// single layer; bit 1 leaves the local state alone. Returns 0 for numbers out of range and 1 once
// the command is taken, which doesn't mean that the router has switched.
u16 MTRX_SET_CROSS_EXTENDED(MtrxDevice* d, i16 output, i16 source, i16 layer, u32 flags) {
  if (!d) return 0;
  const MtrxSettings& s = d->settings;
  // With this option layer 3 follows layer 2. The inner call has layer 3, so it doesn't call
  // itself again.
  if (s.protocol == 9 && (s.options & 0x80000000u) && layer == 2) MTRX_SET_CROSS_EXTENDED(d, output, source, 3, flags);
  if (output < 1 || output > s.outputs || layer < 0 || layer > s.layers) return 0;
  if (source < 0 || (source == 0 && !_SOURCE_ZERO_OK(s.protocol))) return 0;
  if (layer > 0 && (flags & 1) && _CELL(d, u16(layer), u16(output))->source == u16(source)) return 1;
  // With confirm set the local state waits for the router's own report instead of changing at
  // once.
  const bool local = !s.confirm && !(flags & 2);
  const u16 first = layer ? u16(layer) : 1, last = layer ? u16(layer) : s.layers;
  if (s.protocol == kMTRX_DUMMY) {
    if (local)
      for (u16 l = first; l <= last; ++l) {
        MtrxStateCell* c = _CELL(d, l, u16(output));
        c->pending = u16(source);
        c->mark = _NOW() + _POLL_DELAY(d);
      }
  } else {
    for (u16 l = first; l <= last; ++l) {
      const u16 i = u16(l - 1);
      // A layer may be smaller than the device, so one that lacks this output or source is left
      // out and the others still switch.
      if (s.protocol == 4 && (output > s.numOut[i] || source > s.numIn[i])) continue;
      // A waiting command for the same cell takes the new source: 5 and then 7 before anything is
      // sent puts just 7 on the line.
      if (MtrxQueueEntry* q = _MTRX_Q_FIND(d, i, u16(output))) {
        q->source = u16(source);
      } else {
        MtrxQueueEntry* e = _MTRX_Q_NEW(d);
        if (!e) return 0;
        e->kind = kMTRX_Q_CROSS;
        e->output = u16(output);
        e->source = u16(source);
        e->layer = i;
        e->allLayers = layer == 0;
        e->unit = s.protocol == 2 ? u8(s.devNum) : s.unitAdr[i];
        MEM_LLD_LINK_END(e, &d->queue);
      }
      if (local) _MTRX_SET_LOCAL_CROSS(d, output, source, i16(l), 0);
    }
  }
  // Gives the command a chance to go out now if the line is free, instead of at the next idle
  // pass.
  MTRX_IDLE(d);
  return 1;
}

u16 MTRX_SET_CROSS(MtrxDevice* d, i16 output, i16 source, i16 layer) {
  return MTRX_SET_CROSS_EXTENDED(d, output, source, layer, 0);
}

MtrxNameRecord* MTRX_GET_NAME(MtrxNameRecord* t, u16 layer, u16 input, u16 output, u16 layers, u16 inputs,
                              u16 outputs) {
  if (!t || !layers || !layer || layer > layers) return nullptr;
  // All numbers count from 1. With 2 layers of 16 by 16, layer 2, output 3 gives 34 + 16 + 3 - 1 =
  // 52. Without input and output the layer's own name is meant; both together give NULL.
  const u32 base = layers + u32(layer - 1) * (inputs + outputs);
  if (!input && !output) return &t[layer - 1];
  if (input && !output) return input <= inputs ? &t[base + input - 1] : nullptr;
  if (output && !input) return output <= outputs ? &t[base + inputs + output - 1] : nullptr;
  return nullptr;
}


// The one place where a cell's source changes, for commands, reports and the dummy type alike.
// Layer 0 changes all layers. It sends nothing to the router.
u16 _MTRX_SET_LOCAL_CROSS(MtrxDevice* d, i16 output, i16 source, i16 layer, u8) {
  if (!d) return 0;
  const MtrxSettings& s = d->settings;
  if (source < 0 || (source == 0 && !_SOURCE_ZERO_OK(s.protocol)) || source > s.inputs) return 0;
  if (output < 1 || output > s.outputs || layer < 0 || layer > s.layers) return 0;
  const u16 first = layer ? u16(layer) : 1, last = layer ? u16(layer) : s.layers;
  for (u16 l = first; l <= last; ++l) {
    MtrxStateCell* c = _CELL(d, l, u16(output));
    // No change, no event: polling the same state again and again stays silent for the owner.
    if (c->source == u16(source)) continue;
    const u16 previous = c->source;
    c->source = u16(source);
    // pending follows, so that the dummy type doesn't bring back an older change at its next idle.
    c->pending = u16(source);
    QVT_GET(&c->changed);
    // The event gives the output from 0 but the layer from 1, and the source before the change.
    _EVENT(d, kMTRX_EVENT_CROSS, source, i16(output - 1), i16(previous), i16(l));
  }
  return 1;
}

// Returns 1 when the write has begun, 0 when there is nothing to send and -1 when the pipe refused
// it; MTRX_IDLE treats the three differently.
i16 _MTRX_Q_TXD(MtrxDevice* d, MtrxQueueEntry* r) {
  if (!d || !r || !d->pipe || !_BUILD(d, r)) return 0;
  if (r->kind == kMTRX_Q_CROSS) _MARK_COVERING(d, r);
  // Old input is dropped so that it isn't taken for the answer to this request. Type 8 is spared,
  // because its messages arrive unasked and would be lost.
  if (d->settings.protocol != 8) CLS_PIPE_FLUSH(d->pipe);
  // Stays set until MTRX_IDLE sees the write done, and no reply is read before that.
  d->busy = 1;
  r->rxCount = 0;
  u16 n = d->txLength;
  if (!CLS_PIPE_WRITE(d->pipe, d->tx, &n)) {
    d->busy = 0;
    return -1;
  }
  return 1;
}

u8 _MTRX_Q_RXD(MtrxDevice* d, u16 waiting) {
  MtrxQueueEntry* r = d ? d->current : nullptr;
  if (!r || !d->pipe) return 1;
  if (d->settings.protocol == 8) return 1;  // the idle reads type 8's stream itself
  if (d->settings.protocol == 9) {
    _STREAM_READ(d, waiting);
    return _MTRX_Q_JUDGE(d, r);
  }
  const u16 room = u16(sizeof r->rx - r->rxCount);
  u16 n = waiting < room ? waiting : room;
  // Takes a multiple of three in total: with an empty buffer and 8 bytes waiting it reads 6 and
  // leaves 2 for the next pass.
  if (d->settings.protocol == 12) n = u16(n - (r->rxCount + n) % 3);  // whole messages only
  if (n && CLS_PIPE_READ(d->pipe, r->rx + r->rxCount, &n)) r->rxCount = u8(r->rxCount + (n < room ? n : room));
  if (_MTRX_Q_JUDGE(d, r)) return 1;
  if (r->rxCount == sizeof r->rx) {  // a full buffer that still makes no reply: start clean
    _FLUSH(d);
    return 1;
  }
  return 0;
}

// Returns 1 when the request is finished, for good or ill, and 0 while more bytes are needed. The
// judges store the reported state themselves.
u8 _MTRX_Q_JUDGE(MtrxDevice* d, MtrxQueueEntry* r) {
  switch (d->settings.protocol) {
    case 2: return _JUDGE_SLX(d, r);
    case 4: return _JUDGE_SONY(d, r);
    case 5: return _JUDGE_TYPE5(d, r);
    case kMTRX_NUVRA: return _JUDGE_NUVRA(d, r);
    case 7: return _JUDGE_GVG_PERFORMER(d, r);
    case 9: return _JUDGE_LEITCH(d, r);
    case 10: return _JUDGE_PESA(d, r);
    case 11: return _JUDGE_TYPE11(d, r);
    case 12: return _JUDGE_TYPE12(d, r);
    default: return 1;  // type 8 answers nothing it is asked; type 3 is asked nothing
  }
}

bool _MTRX_NAMES_WRITE(const MtrxSettings* s, const MtrxNameRecord* names) {
  if (!s || !names) return false;
  QVFSSPEC spec{};
  if (!FT_GET_SYSTEM_PATH(2, &spec, ap.settingsFolder)) return false;
  _MTRX_NAMES_FILE(s, spec.name);
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, FOURCC("pref"), &ref, 0, 0) || !ref) return false;
  const u32 n = _NAME_COUNT(*s);
  FTTAG tag{kNAME_TAG, u32(sizeof(MtrxNameRecord)), n};
  FT_TAG_SWIXEL(&tag);
  const bool ok = FT_W_WRITEOBJ(ref, sizeof tag, &tag) && FT_W_WRITEOBJ(ref, n * u32(sizeof(MtrxNameRecord)), names);
  // The close stands first, so the file is closed even after a failed write.
  return FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
}

bool _MTRX_NAMES_READ(const MtrxSettings* s, MtrxNameRecord* out) {
  if (!s || !out) return false;
  const u32 n = _NAME_COUNT(*s);
  Str255 file;
  _MTRX_NAMES_FILE(s, file);
  // The 12 bytes are the tag of three 32-bit values in front of the records.
  const u32 size = 12 + n * u32(sizeof(MtrxNameRecord));
  // Only a file of exactly the expected length is read (result 1); anything else is not there.
  auto* bytes = static_cast<u8*>(MEM_NEW_PTR(size, kMEM_CLEAR));
  const bool read = bytes && FT_PREFS_READ_EX(bytes, size, file, ap.settingsFolder, 2, nullptr, nullptr, 1) == 1 &&
                    _MTRX_NAMES_FROM_BYTES(bytes, size, s->layers, s->inputs, s->outputs, out);
  MEM_DISPOSE_PTR(&bytes);
  return read;
}

void _MTRX_NAMES_FILE(const MtrxSettings* s, StringPtr out) {
  std::string n(reinterpret_cast<const char*>(s->name + 1), s->name[0] > 33 ? 33 : s->name[0]);
  // The counts are part of the file name, so a router of another size gets its own file: "Main"
  // with 16, 16 and 1 becomes "Main16161".
  n += std::to_string(s->inputs) + std::to_string(s->outputs) + std::to_string(s->layers);
  QV_PSTR_FROM_C(out, n.c_str(), 255);
  FT_FIX_FILENAME(out);
}

bool _MTRX_NAMES_FROM_BYTES(const u8* file, u64 size, u16 layers, u16 inputs, u16 outputs, MtrxNameRecord* out) {
  const u64 records = u64(layers) * (u64(inputs) + outputs + 1);
  // The size must fit the counts exactly, computed in 64 bits so that large counts can't wrap to a
  // matching size. out has to hold that many records.
  if (!file || size < 12 || size - 12 != records * sizeof(MtrxNameRecord)) return false;
  std::memcpy(out, file + 12, size - 12);
  for (u64 i = 0; i < records; ++i)
    if (out[i].name[0] > 33) out[i].name[0] = 33;  // a name never runs past its record
  return true;
}

// Handles what stands at the start of the stream, one message per call, and leaves an incomplete
// one until more bytes have come.
void _MTRX_GVG_UNBUILD_BUF_PARS(MtrxDevice* d) {
  if (!d) return;
  if (!d->streamCount) return;
  const u8* b = d->stream;
  switch (b[0]) {
    case 0x06: _STREAM_DROP(d, 1); return;
    case 0x15:
      // A refusal is four bytes long and is dropped as a whole, so it waits for the fourth.
      if (d->streamCount <= 3) return;
      _LOG_BYTES(d, -1, "[MTX] Nack", b, d->streamCount);
      _STREAM_DROP(d, 4);
      return;
    case 0x01:
      for (u32 e = 1; e < d->streamCount; ++e) {
        if (b[e] != 0x04) continue;
        // Parsed before it is dropped, since dropping moves the later bytes over it. e + 1 takes
        // the end mark along.
        _MTRX_GVG_UNBUILD_BUF(d, e);
        _STREAM_DROP(d, e + 1);
        return;
      }
      return;
    // With an unknown first byte there is no way to find the next message start, so the whole
    // buffer goes.
    default: d->streamCount = 0; return;
  }
}

