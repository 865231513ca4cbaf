// The Deko back end: the template parser, the slot and field tables, the bounded send queue and
// the send machine that writes one command piece at a time and waits up to 3 s for its reply.
#include "peripherals/deko.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/ft_file.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"

namespace {

constexpr u32 kMAX_TEMPLATE = 1u << 20;

void _LOG(const char* text, i32 code) { QV_CORE_ERROR_C(text, code, "DEKO"); }

void _SEND(DEKO* d, u32 message, u32 slot) {
  if (d->callback) d->callback(d, message, slot, d->refcon);
}

DekoSlot* _SLOT(DEKO* d, u32 slotId) {
  for (DekoSlot& s : d->slots)
    if (s.inUse && s.slotId == slotId) return &s;
  return nullptr;
}

bool _COUNTS(const DekoEntry& e) { return e.kind != kDEKO_PIECE && !e.sent; }

void _RECOUNT(DEKO* d) {
  u16 n = 0;
  for (const DekoEntry& e : d->queue) n += _COUNTS(e);
  d->counted = n;
}

void _MARK_FAILED(DEKO* d, u32 slotId) {
  if (DekoSlot* s = _SLOT(d, slotId)) s->failed = 1;
}

// The answer of a request that leaves the queue unsent: a load whose marker goes has failed, a
// recall that goes was refused. Field commands answer through their load's marker.
void _ANSWER_UNSENT(DEKO* d, const DekoEntry& e) {
  if (e.kind == kDEKO_MARKER) _SEND(d, kDEKO_MSG_LOAD_FAILED, e.slotId);
  else if (e.kind == kDEKO_RECALL) _SEND(d, kDEKO_MSG_REFUSED, e.slotId);
}

// The end of the group at the head, which may be in flight: its first counted entry.
size_t _HEAD_GROUP_END(const DEKO* d) {
  size_t first = 0;
  while (first < d->queue.size() && !_COUNTS(d->queue[first])) ++first;
  return first;
}

// Makes room for one more counted entry: the second-oldest group goes, from the entry after the
// first counted one up to and including the next counted one (the oldest may be in flight).
void _DROP_GROUP(DEKO* d) {
  const size_t first = _HEAD_GROUP_END(d);
  size_t last = first + 1;
  while (last < d->queue.size() && !_COUNTS(d->queue[last])) ++last;
  if (last >= d->queue.size()) return;
  std::vector<DekoEntry> dropped(d->queue.begin() + std::ptrdiff_t(first + 1),
                                 d->queue.begin() + std::ptrdiff_t(last + 1));
  for (const DekoEntry& e : dropped)
    if (e.kind == kDEKO_FIELD_END) _MARK_FAILED(d, e.slotId);
  _LOG(dropped.back().kind == kDEKO_RECALL ? "[DEKO] Queue full, recall dropped" : "[DEKO] Queue full, command dropped",
       -1);
  d->queue.erase(d->queue.begin() + std::ptrdiff_t(first + 1), d->queue.begin() + std::ptrdiff_t(last + 1));
  for (const DekoEntry& e : dropped) _ANSWER_UNSENT(d, e);
}

void _QUEUE(DEKO* d, u32 kind, u32 slotId, std::string bytes) {
  if (kind != kDEKO_PIECE) {
    _RECOUNT(d);
    if (d->counted + 1u > kDEKO_QUEUE_LIMIT) _DROP_GROUP(d);
  }
  d->queue.push_back(DekoEntry{kind, slotId, std::move(bytes), 0});
  _RECOUNT(d);
}

// The reply to the head entry arrived (or the marker was reached).
void _FINISH_HEAD(DEKO* d, bool accepted) {
  const DekoEntry e = d->queue.front();
  d->queue.pop_front();
  d->waiting = 0;
  DekoSlot* slot = _SLOT(d, e.slotId);
  switch (e.kind) {
    // A load whose slot was unloaded meanwhile is not loaded.
    case kDEKO_MARKER: _SEND(d, !slot || slot->failed ? kDEKO_MSG_LOAD_FAILED : kDEKO_MSG_LOADED, e.slotId); break;
    case kDEKO_RECALL: _SEND(d, accepted ? kDEKO_MSG_RECALLED : kDEKO_MSG_REFUSED, e.slotId); break;
    case kDEKO_FIELD_END:
      if (!accepted) {
        _LOG("[DEKO] Field command refused", -1);
        if (slot) slot->failed = 1;
      }
      break;
    default: break;
  }
  _RECOUNT(d);
}

void _REPLY(DEKO* d) {
  const bool star = d->reply[0] == 1 && d->reply[1] == '*';
  if (d->waiting && !d->queue.empty())
    _FINISH_HEAD(d, star);
  else if (!star)
    _SEND(d, kDEKO_MSG_UNEXPECTED, 0);
  d->waiting = 0;
}

void _TIMED_OUT(DEKO* d) {
  d->writing = 0;
  d->waiting = 0;
  _SEND(d, kDEKO_MSG_TIMEOUT, d->queue.empty() ? 0 : d->queue.front().slotId);
  _SEND(d, kDEKO_MSG_UNEXPECTED, 0);
}

void _STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* d = static_cast<DEKO*>(refcon);
  if (status != kCLS_PIPE_BROKEN && status != kCLS_PIPE_CLOSED && status != kCLS_PIPE_CONNECT_FAILED) return;
  pipe->address = d->address;
  pipe->flags |= kCLS_PIPE_F_BROKEN;
  QVT_GET_LAST(&pipe->reconnectTime);
  QVT_ADD_SECONDS(&pipe->reconnectTime, 3);
}

// The lines of a template: LF ends a line, CR bytes are dropped, each line is at most 255 bytes.
std::vector<std::string> _LINES(const u8* text, u32 length) {
  std::vector<std::string> out(1);
  for (u32 i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      out.emplace_back();
    } else if (text[i] != '\r' && out.back().size() < 255) {
      out.back().push_back(char(text[i]));
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// "Y\" with the digits that open the line and the next run as three digits at least, 0xF8, "\\"
// CR LF; empty when it does not fit its 18 characters.
std::string _RECALL(const std::string& line) {
  size_t i = 0;
  std::string first, second;
  while (i < line.size() && std::isdigit(u8(line[i]))) first += line[i++];
  while (i < line.size() && !std::isdigit(u8(line[i]))) ++i;
  while (i < line.size() && std::isdigit(u8(line[i]))) second += line[i++];
  while (second.size() < 3) second.insert(second.begin(), '0');
  std::string r = "Y\\" + first + second + "\xF8" + "\\\\\r\n";
  return r.size() <= 18 ? r : std::string();
}

// Parses the body into a copy of the field table; false (with the reason logged) when a text
// would break out of its command.
bool _PARSE_FIELDS(const std::vector<std::string>& lines, std::vector<DekoField>* fields) {
  for (DekoField& f : *fields) f.named = 0;
  DekoField* current = nullptr;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string digits;
    for (size_t i = 0; i < tab; ++i)
      if (std::isdigit(u8(line[i])) && digits.size() < 15) digits += line[i];
    std::string text = line.substr(tab + 1);
    if (text.find('\\') != std::string::npos || text.find('\xF8') != std::string::npos) {
      _LOG("[DEKO] Template refused: a field text holds a backslash or 0xF8", -1);
      return false;
    }
    if (!digits.empty() && digits != "0") {
      current = nullptr;
      for (DekoField& f : *fields)
        if (f.number == digits) current = &f;
      if (current) {
        current->lines.clear();
      } else {
        fields->push_back(DekoField{digits, 0, {}});
        current = &fields->back();
      }
    }
    if (!current) continue;
    if (text.size() > 63) text.resize(63);
    if (current->lines.size() < kDEKO_MAX_LINES) current->lines.push_back(text);
    current->named = 1;
  }
  return true;
}

bool _READ(const QVFSSPEC* file, std::vector<u8>* out) {
  std::string path;
  if (!file || !FT_SPEC_TO_HOST_PATH(file, &path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return out->size() <= kMAX_TEMPLATE;
}

}  // namespace

void DEKO_INIT_PREFS(DekoSettings* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  CLS_ADR_INIT(&s->address);
}

// The select-host dialog works on a copy, so that only OK changes the settings.
u8 DEKO_EDIT_PREFS(DekoSettings* s) {
  if (!s) return 0;
  CLS_ADR address = s->address;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Device Connection Settings");
  if (!CLS_SELECT_HOST(&address, prompt)) return 0;
  s->address = address;
  return 1;
}

DEKO* DEKO_NEW(const DekoSettings* s, DEKO_HOOK callback, void* refcon) {
  if (!s) return nullptr;
  auto* d = new DEKO{};
  d->callback = callback;
  d->refcon = refcon;
  d->logFlag = s->logFlag;
  d->address = s->address;
  d->pipe = CLS_PIPE_NEW(&d->pipes, s->address.kind, _STATUS, d, 0, 0);
  if (!d->pipe) {
    delete d;
    return nullptr;
  }
  CLS_PIPE_OPEN_ASYNC(d->pipe, &d->address);
  return d;
}

void DEKO_KILL(DEKO** deko) {
  if (!deko || !*deko) return;
  DEKO* d = *deko;
  // What still waits is answered before the connection goes.
  std::deque<DekoEntry> left;
  left.swap(d->queue);
  for (const DekoEntry& e : left) _ANSWER_UNSENT(d, e);
  if (d->pipe) {
    d->pipe->hook = nullptr;
    CLS_PIPE_KILL(d->pipe, &d->pipes);
  }
  delete d;
  *deko = nullptr;
}

u8 DEKO_LOAD_FILE(DEKO* d, u32 slotId, const QVFSSPEC* file, const u8* buffer, u32 length) {
  if (!d) return 0;
  DekoSlot* slot = nullptr;
  for (DekoSlot& s : d->slots)
    if (!s.inUse) {
      slot = &s;
      break;
    }
  if (!slot) return 0;
  std::vector<u8> read;
  if (!buffer) {
    if (!_READ(file, &read)) return 0;
    buffer = read.data();
    length = u32(read.size());
  }
  const std::vector<std::string> lines = _LINES(buffer, length);
  const std::string recall = _RECALL(lines.empty() ? std::string() : lines[0]);
  if (recall.empty()) {
    _LOG("[DEKO] Template refused: its recall command is longer than 18 characters", -1);
    return 0;
  }
  std::vector<DekoField> fields = d->fields;
  if (!_PARSE_FIELDS(lines, &fields)) return 0;
  d->fields = std::move(fields);
  *slot = DekoSlot{slotId, 1, 0, {}};
  slot->recall[0] = u8(recall.size());
  std::memcpy(slot->recall + 1, recall.data(), recall.size());
  for (const DekoField& f : d->fields) {
    if (!f.named || f.lines.empty()) continue;
    _QUEUE(d, kDEKO_PIECE, slotId, "W\\" + f.number + "\\" + f.number + "\\");
    for (size_t i = 0; i < f.lines.size(); ++i)
      _QUEUE(d, kDEKO_PIECE, slotId, (i ? "\t" : "") + (f.lines[i].empty() ? std::string(" ") : f.lines[i]));
    _QUEUE(d, kDEKO_FIELD_END, slotId, "\\\\\r\n");
  }
  _QUEUE(d, kDEKO_MARKER, slotId, "");
  return 1;
}

u8 DEKO_PLAY_FILE(DEKO* d, u32 slotId) {
  DekoSlot* s = d ? _SLOT(d, slotId) : nullptr;
  if (!s) return 0;
  _QUEUE(d, kDEKO_RECALL, slotId, std::string(reinterpret_cast<const char*>(s->recall + 1), s->recall[0]));
  return 1;
}

u8 DEKO_UNLOAD_FILE(DEKO* d, u32 slotId) {
  DekoSlot* s = d ? _SLOT(d, slotId) : nullptr;
  if (!s) return 0;
  s->inUse = 0;
  // The slot's requests that have not started go, each with its answer; the group at the head may
  // be on the line and is finished (a marker there now reports the load failed).
  const size_t keep = _HEAD_GROUP_END(d);
  std::vector<DekoEntry> gone;
  for (size_t i = d->queue.size(); i-- > keep + 1;) {
    if (d->queue[i].slotId != slotId) continue;
    gone.insert(gone.begin(), d->queue[i]);
    d->queue.erase(d->queue.begin() + std::ptrdiff_t(i));
  }
  _RECOUNT(d);
  for (const DekoEntry& e : gone) _ANSWER_UNSENT(d, e);
  return 1;
}

void _DEKO_FEED(DEKO* d, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (d->reply[0]) _REPLY(d);
      d->reply[0] = 0;
    } else if (d->reply[0] < 15) {
      d->reply[++d->reply[0]] = bytes[i];
    }
  }
}

void DEKO_IDLE(DEKO* d) {
  if (!d || !d->pipe) return;
  CLS_PIPE_IDLE(d->pipe);
  if (!CLS_PIPE_IS_OPEN(d->pipe)) return;
  if (d->writing) {
    if (CLS_PIPE_IS_WRITE_DONE(d->pipe) && !d->queue.empty()) {
      DekoEntry& e = d->queue.front();
      if (e.kind == kDEKO_PIECE) {
        d->queue.pop_front();
      } else {
        e.sent = 1;
        d->waiting = 1;
        _RECOUNT(d);
      }
      d->timer = TIMEOUT_MARK(0, 3);
      d->writing = 0;
    } else if (TIMEOUT_IS_EXPIRED(d->timer)) {
      _TIMED_OUT(d);
    }
    return;
  }
  if (d->waiting) {
    u16 n = 0;
    u8 buf[255];
    if (CLS_PIPE_COUNT(d->pipe, &n) && n) {
      n = n > sizeof buf ? u16(sizeof buf) : n;
      if (CLS_PIPE_READ(d->pipe, buf, &n) && n) {
        _DEKO_FEED(d, buf, n);
        return;
      }
    }
    if (TIMEOUT_IS_EXPIRED(d->timer)) _TIMED_OUT(d);
    return;
  }
  if (d->queue.empty()) return;
  DekoEntry& head = d->queue.front();
  if (head.kind == kDEKO_MARKER) {
    d->waiting = 1;
    _FINISH_HEAD(d, true);
    return;
  }
  if (d->logFlag) {
    Str255 where;
    QV_PSTR_FROM_C(where, head.bytes.c_str());
    QV_CORE_ERROR(where, 0, nullptr);
  }
  u16 len = u16(head.bytes.size());
  if (CLS_PIPE_WRITE(d->pipe, head.bytes.data(), &len)) {
    d->writing = 1;
    d->timer = TIMEOUT_MARK(0, 3);
  }
}
