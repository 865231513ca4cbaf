// The Rudodud router device: the local crosspoint state with its owner events, the request lists
// (a fixed circle of status requests, a coalescing command queue, spare entries), one request in
// flight with its reply time-out, the names file, and the frames and replies of each protocol type.
#include "routers/mtrx.h"

#include <chrono>
#include <cstring>
#include <string>

#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "platform/os_clock.h"
#include "routers/ctl_hook.h"

namespace {

MtrxDevice* gDevices = nullptr;

constexpr u32 kREPLY_TICKS = 30;
constexpr u32 kWRITE_RETRY_TICKS = 30;  // a refused write is tried again after this pause
constexpr u32 kNAME_TAG = FOURCC("NAME");

u32 _NOW() { return OS_CLOCK_TICKS(); }
bool _PASSED(u32 mark, u32 now) { return i32(now - mark) >= 0; }
u32 _MARK(u32 ticks) {
  const u32 m = _NOW() + ticks;
  return m ? m : 1;  // 0 means no mark
}
u32 _POLL_DELAY(const MtrxDevice* d) { return (d->settings.options >> 17) & 0x3FFF; }

void _LOG(const MtrxDevice* d, i32 code, const char* text) {
  const std::string where(reinterpret_cast<const char*>(d->settings.name + 1), d->settings.name[0]);
  QV_CORE_ERROR_C(where.c_str(), code, text);
}

void _EVENT(MtrxDevice* d, u16 event, i16 a = 0, i16 b = 0, i16 c = 0, i16 e = 0) {
  if (d->hook) d->hook(d, event, a, b, c, e, 0, d->refcon);
}

void _GO_ONLINE(MtrxDevice* d) {
  if (d->online) return;
  d->online = 1;
  _EVENT(d, kMTRX_EVENT_ONLINE);
}

bool _NEEDS_PIPE(u16 type) { return type >= 2 && type <= 12; }
bool _SOURCE_ZERO_OK(u16 type) { return type == kMTRX_DUMMY || type == kMTRX_NUVRA; }

MtrxStateCell* _CELL(MtrxDevice* d, u16 layer1, u16 output1) {
  return &d->state[u32(layer1 - 1) * d->settings.outputs + (output1 - 1)];
}

// ---- request lists ----

MtrxQueueEntry* _MTRX_Q_NEW(MtrxDevice* d) {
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
  for (MtrxQueueEntry* e = d->queue; e; e = e->next)
    if (e->kind == kMTRX_Q_CROSS && e->layer == layer && e->output == output) return e;
  return nullptr;
}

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
  if (e->kind == kMTRX_Q_STATUS) {
    _MTRX_Q_PUTBACK(d, e);
    return;
  }
  if (e == d->current) d->current = nullptr;
  d->busy = 0;
  MEM_LLD_LINK_BEFORE(e, &d->queue);
}

bool _ADD_STATUS(MtrxDevice* d, u16 firstOutput, u16 layer, u8 unit) {
  MtrxQueueEntry* e = static_cast<MtrxQueueEntry*>(MEM_NEW_PTR(sizeof(MtrxQueueEntry), kMEM_CLEAR));
  if (!e) return false;
  e->kind = kMTRX_Q_STATUS;
  e->firstOutput = firstOutput;
  e->layer = layer;
  e->unit = unit;
  MEM_LLD_LINK_END(e, &d->statusList);
  return true;
}

bool _MTRX_Q_CREATE(MtrxDevice* d) {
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
        for (u16 f = 1; f <= s.numOut[l]; f = u16(f + chunk))
          if (!_ADD_STATUS(d, f, l, s.unitAdr[l])) return false;
      }
      break;
    case 6: case 7: case 10:
      for (u16 o = 1; o <= s.outputs; ++o)
        if (!_ADD_STATUS(d, o, 0, 0)) return false;
      break;
    case 8: case 9: case 11: case 12: if (!_ADD_STATUS(d, 1, 0, 0)) return false; break;
    default: break;
  }
  d->cursor = d->statusList;
  return true;
}

void _MTRX_Q_DISPOSE(MtrxDevice* d) {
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
  if (c->skip) {
    c->skip = 0;
    d->cursor = c = c->next;
    if (blocked(c)) return nullptr;
  } else if (c->hold) {
    if (_PASSED(c->hold, now)) {
      c->hold = 0;
    } else {
      d->cursor = c = c->next;
      if (blocked(c)) return nullptr;
    }
  }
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
    MtrxNameRecord* base = t + layers + u32(l) * (inputs + outputs);
    for (u16 i = 0; i < inputs; ++i) put(&base[i], "Input " + std::to_string(i + 1));
    for (u16 o = 0; o < outputs; ++o) put(&base[inputs + o], "Out " + std::to_string(o + 1));
  }
  t[0].red = 65535, t[0].green = 32767, t[0].blue = 32767;
  if (layers > 1) t[1].red = 32767, t[1].green = 65535, t[1].blue = 32767;
}

u32 _NAME_COUNT(const MtrxSettings& s) { return u32(s.layers) * (s.inputs + s.outputs + 1u); }

bool _MTRX_SAVE_NAMES(MtrxDevice* d) {
  QVFSSPEC spec{};
  if (!FT_GET_SYSTEM_PATH(2, &spec, ap.settingsFolder)) return false;
  _MTRX_NAMES_FILE(&d->settings, spec.name);
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, FOURCC("pref"), &ref, 0, 0) || !ref) return false;
  const u32 n = _NAME_COUNT(d->settings);
  FTTAG tag{kNAME_TAG, u32(sizeof(MtrxNameRecord)), n};
  FT_TAG_SWIXEL(&tag);
  const bool ok = FT_W_WRITEOBJ(ref, sizeof tag, &tag) && FT_W_WRITEOBJ(ref, n * u32(sizeof(MtrxNameRecord)), d->names);
  return FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
}

bool _MTRX_LOAD_NAMES(MtrxDevice* d) {
  const u32 n = _NAME_COUNT(d->settings);
  d->names = static_cast<MtrxNameRecord*>(MEM_NEW_PTR(n * u32(sizeof(MtrxNameRecord)), kMEM_CLEAR));
  if (!d->names) return false;
  Str255 file;
  _MTRX_NAMES_FILE(&d->settings, file);
  const u32 size = 12 + n * u32(sizeof(MtrxNameRecord));
  // Only a file of exactly the expected length is read (result 1); anything else is replaced.
  auto* bytes = static_cast<u8*>(MEM_NEW_PTR(size, kMEM_CLEAR));
  const bool read = bytes && FT_PREFS_READ_EX(bytes, size, file, ap.settingsFolder, 2, nullptr, nullptr, 1) == 1 &&
                    _MTRX_NAMES_FROM_BYTES(bytes, size, d->settings.layers, d->settings.inputs,
                                           d->settings.outputs, d->names);
  MEM_DISPOSE_PTR(&bytes);
  if (!read) {
    _DEFAULT_NAMES(d->names, d->settings.layers, d->settings.inputs, d->settings.outputs);
    _MTRX_SAVE_NAMES(d);
  }
  return true;
}

// ---- frames and replies ----

void _TX_ADD(MtrxDevice* d, u8 byte) {
  if (d->txLength < sizeof d->tx) d->tx[d->txLength++] = byte;
}

// NUVRA Vantor: 02, payload, the sum of 02 and the payload.
void _MTRX_NUVRA_BUILD_BUF(MtrxDevice* d, const u8* payload, u8 n) {
  u8 sum = 0x02;
  _TX_ADD(d, 0x02);
  for (u8 i = 0; i < n; ++i) {
    _TX_ADD(d, payload[i]);
    sum = u8(sum + payload[i]);
  }
  _TX_ADD(d, sum);
}

bool _BUILD(MtrxDevice* d, const MtrxQueueEntry* r) {
  d->txLength = 0;
  switch (d->settings.protocol) {
    case kMTRX_NUVRA: {
      if (r->kind == kMTRX_Q_CROSS) {
        const u8 p[3] = {0x00, u8(r->output), u8(r->source)};
        _MTRX_NUVRA_BUILD_BUF(d, p, 3);
      } else {
        const u8 p[2] = {0x01, u8(r->firstOutput)};
        _MTRX_NUVRA_BUILD_BUF(d, p, 2);
      }
      return true;
    }
    default: return false;  // the frames of the other types come with their drivers
  }
}

void _FLUSH(MtrxDevice* d) {
  if (d->pipe) CLS_PIPE_FLUSH(d->pipe);
}

u8 _JUDGE_NUVRA(MtrxDevice* d, MtrxQueueEntry* r) {
  const u8* b = r->rx;
  const u8 n = r->rxCount;
  if (n < 1) return 0;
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
      if (b[2] != 0x06) {
        const std::string where(reinterpret_cast<const char*>(d->settings.name + 1), d->settings.name[0]);
        QV_CORE_ERROR_C(where.c_str(), b[2], "[MTX] Nack");
      }
      return 1;
    case 0x01:
      if (n < 5) return 0;
      if (!_MTRX_Q_FIND(d, r->layer, b[2])) _MTRX_SET_LOCAL_CROSS(d, b[2], b[3], 0, 1);
      return 1;
    default:
      _FLUSH(d);
      _LOG(d, -1, "[MTX] Unexpected response data");
      return 1;
  }
}

void _MTRX_LIB_IDLE(void*) {
  for (MtrxDevice* d = gDevices; d; d = d->next) MTRX_IDLE(d);
}

void _MTRX_LIB_KILL(void*) {
  while (gDevices) {
    MtrxDevice* d = gDevices;
    MTRX_DISPOSE(&d);
  }
}

void _PIPE_STATUS(CLS_PIPE*, i16, void*) {}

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

MtrxDevice* MTRX_NEW(ConstStringPtr name, MtrxSettings* settings, MtrxHook hook, void* refcon) {
  if (!settings) return nullptr;
  CTL_HOOK_ONCE(_MTRX_LIB_IDLE, kQVHOOK_IDLE, "Rudodud");
  CTL_HOOK_ONCE(_MTRX_LIB_KILL, kQVHOOK_EXIT_AFTER_UI, "Rudodud");
  auto* d = static_cast<MtrxDevice*>(MEM_NEW_PTR(sizeof(MtrxDevice), kMEM_CLEAR));
  if (!d) return nullptr;
  MEM_LLD_LINK_BEFORE(d, &gDevices);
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
  if (s.protocol >= kMTRX_TYPES) s.protocol = kMTRX_LOCAL;
  CLS_ADR_CLAMP(&s.address);
  d->state = static_cast<MtrxStateCell*>(MEM_NEW_PTR(u32(s.layers) * s.outputs * u32(sizeof(MtrxStateCell)), kMEM_CLEAR));
  if (!d->state || !_MTRX_LOAD_NAMES(d)) {
    _FREE(d);
    return nullptr;
  }
  if (s.protocol == kMTRX_NUVRA) s.layers = 1;
  if (_NEEDS_PIPE(s.protocol)) {
    bool ok = CLS_PIPE_NEW(&d->pipe, s.address.kind, _PIPE_STATUS, d, 0, 0) != nullptr;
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

u16 MTRX_DISPOSE(MtrxDevice** pd) {
  if (!pd || !*pd) return 0;
  MtrxDevice* d = *pd;
  *pd = nullptr;
  if (d->pipe) {
    // A serial write under way may finish, but a line that never drains is given up after 10 s.
    if (d->settings.address.kind == kCLS_ADR_SERIAL && d->busy) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (d->pipe && !CLS_PIPE_IS_WRITE_DONE(d->pipe) && std::chrono::steady_clock::now() < deadline)
        CLS_PIPE_IDLE(d->pipe);
    }
    if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipe);
  }
  _FREE(d);
  return 1;
}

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
        if (c->pending != c->source && _PASSED(c->mark, now)) _MTRX_SET_LOCAL_CROSS(d, i16(o), i16(c->pending), i16(l), 0);
      }
  }
  if (!d->pipe) return 0;
  CLS_PIPE_IDLE(d->pipe);
  if (!d->pipe) return 0;
  if (d->current && d->busy && CLS_PIPE_IS_WRITE_DONE(d->pipe)) {
    d->busy = 0;
    d->timeout = _MARK(kREPLY_TICKS);
    if (d->current->noReply) _MTRX_Q_PUTBACK(d, d->current);
  }
  if (d->current) {
    if (d->busy) return 0;
    u16 waiting = 0;
    if (CLS_PIPE_COUNT(d->pipe, &waiting) && waiting) {
      _GO_ONLINE(d);
      if (_MTRX_Q_RXD(d, waiting)) {
        _MTRX_Q_PUTBACK(d, d->current);
        d->timeout = 0;
      }
    } else if (d->timeout && _PASSED(d->timeout, _NOW())) {
      if (d->online) {
        d->online = 0;
        _EVENT(d, kMTRX_EVENT_TIMEOUT);
        _LOG(d, -1, "[MTX] Timeout");
      }
      d->timeout = 0;
      _MTRX_Q_AGAIN(d, d->current);
      _FLUSH(d);
      return 0;
    }
    if (d->current) return 0;
  }
  if (d->pauseMark && !_PASSED(d->pauseMark, _NOW())) return 0;
  d->pauseMark = 0;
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

u16 MTRX_SET_CROSS_EXTENDED(MtrxDevice* d, i16 output, i16 source, i16 layer, u32 flags) {
  if (!d) return 0;
  const MtrxSettings& s = d->settings;
  if (s.protocol == 9 && (s.options & 0x80000000u) && layer == 2) MTRX_SET_CROSS_EXTENDED(d, output, source, 3, flags);
  if (output < 1 || output > s.outputs || layer < 0 || layer > s.layers) return 0;
  if (source < 0 || (source == 0 && !_SOURCE_ZERO_OK(s.protocol))) return 0;
  if (layer > 0 && (flags & 1) && _CELL(d, u16(layer), u16(output))->source == u16(source)) return 1;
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
      if (s.protocol == 4 && (output > s.numOut[i] || source > s.numIn[i])) continue;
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
  MTRX_IDLE(d);
  return 1;
}

u16 MTRX_SET_CROSS(MtrxDevice* d, i16 output, i16 source, i16 layer) {
  return MTRX_SET_CROSS_EXTENDED(d, output, source, layer, 0);
}

MtrxNameRecord* MTRX_GET_NAME(MtrxNameRecord* t, u16 layer, u16 input, u16 output, u16 layers, u16 inputs,
                              u16 outputs) {
  if (!t || !layers || !layer || layer > layers) return nullptr;
  const u32 base = layers + u32(layer - 1) * (inputs + outputs);
  if (!input && !output) return &t[layer - 1];
  if (input && !output) return input <= inputs ? &t[base + input - 1] : nullptr;
  if (output && !input) return output <= outputs ? &t[base + inputs + output - 1] : nullptr;
  return nullptr;
}

// Headless: no settings panels and no windows yet; the window layer replaces these bodies.
bool MTRX_PREFS(MtrxSettings*) { return false; }
void* MTRX_PANEL_ATTACH(MtrxDevice*) { return nullptr; }
void MTRX_PANEL_DETTACH(MtrxDevice*) {}

u16 _MTRX_SET_LOCAL_CROSS(MtrxDevice* d, i16 output, i16 source, i16 layer, u8) {
  if (!d) return 0;
  const MtrxSettings& s = d->settings;
  if (source < 0 || (source == 0 && !_SOURCE_ZERO_OK(s.protocol)) || source > s.inputs) return 0;
  if (output < 1 || output > s.outputs || layer < 0 || layer > s.layers) return 0;
  const u16 first = layer ? u16(layer) : 1, last = layer ? u16(layer) : s.layers;
  for (u16 l = first; l <= last; ++l) {
    MtrxStateCell* c = _CELL(d, l, u16(output));
    if (c->source == u16(source)) continue;
    const u16 previous = c->source;
    c->source = u16(source);
    c->pending = u16(source);
    QVT_GET(&c->changed);
    _EVENT(d, kMTRX_EVENT_CROSS, source, i16(output - 1), i16(previous), i16(l));
  }
  return 1;
}

i16 _MTRX_Q_TXD(MtrxDevice* d, MtrxQueueEntry* r) {
  if (!d || !r || !d->pipe || !_BUILD(d, r)) return 0;
  if (r->kind == kMTRX_Q_CROSS) _MARK_COVERING(d, r);
  if (d->settings.protocol != 8) CLS_PIPE_FLUSH(d->pipe);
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
  const u16 room = u16(sizeof r->rx - r->rxCount);
  u16 n = waiting < room ? waiting : room;
  if (n && CLS_PIPE_READ(d->pipe, r->rx + r->rxCount, &n)) r->rxCount = u8(r->rxCount + (n < room ? n : room));
  if (_MTRX_Q_JUDGE(d, r)) return 1;
  if (r->rxCount == sizeof r->rx) {  // a full buffer that still makes no reply: start clean
    _FLUSH(d);
    return 1;
  }
  return 0;
}

u8 _MTRX_Q_JUDGE(MtrxDevice* d, MtrxQueueEntry* r) {
  switch (d->settings.protocol) {
    case kMTRX_NUVRA: return _JUDGE_NUVRA(d, r);
    default: return 1;  // types without their driver yet take any reply as the end
  }
}

void _MTRX_NAMES_FILE(const MtrxSettings* s, StringPtr out) {
  std::string n(reinterpret_cast<const char*>(s->name + 1), s->name[0] > 33 ? 33 : s->name[0]);
  n += std::to_string(s->inputs) + std::to_string(s->outputs) + std::to_string(s->layers);
  QV_PSTR_FROM_C(out, n.c_str(), 255);
  FT_FIX_FILENAME(out);
}

bool _MTRX_NAMES_FROM_BYTES(const u8* file, u64 size, u16 layers, u16 inputs, u16 outputs, MtrxNameRecord* out) {
  const u64 records = u64(layers) * (u64(inputs) + outputs + 1);
  if (!file || size < 12 || size - 12 != records * sizeof(MtrxNameRecord)) return false;
  std::memcpy(out, file + 12, size - 12);
  for (u64 i = 0; i < records; ++i)
    if (out[i].name[0] > 33) out[i].name[0] = 33;  // a name never runs past its record
  return true;
}
