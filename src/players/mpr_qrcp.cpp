// The Quantel RCP player: the link (framing, acknowledgements, time-outs, reconnection, the byte
// parser and its recovery), the replies to the 44 commands, the scheduler that decides what goes
// out when the link is idle, the transport and record sequences, the clip directory scan, the
// monitor window and the settings dialog. One command is outstanding at a time: a reply always
// belongs to the head of the queue, which stays there until its reply line has been handled.
#include "players/mpr_qrcp.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "framework/str.h"

// The driver block comes from MEM_NEW_PTR and goes with MEM_DISPOSE_PTR, neither of which is given
// a C++ type, so the containers live in structs of their own that the init routine makes with new
// and the kill routine deletes.
struct QrcpQueue {
  std::deque<QrcpCommand> commands;
};

// Work that outlives a single exchange. Modifies and deletes wait here until the scheduler finds
// the link idle, and an entry stays at the front until the reply to its command removes it. The
// table holds what the full scan found, while spare takes the one clip a watch query is reporting.
struct QrcpLists {
  std::vector<u32> deletes;
  std::vector<QrcpModify> modifies;
  std::vector<QrcpClipEntry> table;
  QrcpClipEntry spare;
};

namespace {

// Indexed by the C_ constants below, so both lists must keep the same order and length. An
// argument is appended directly, which is why the texts that take one end in a blank: "JOG " and
// "5" make "JOG 5".
const char* const kTEXTS[kQRCP_COMMANDS] = {
    "STS PRO", "STS VER", "STS STA", "REQ NOR", "FIL RES", "VOL SPA", "SPA COM", "STS VID", "REL FOR",
    "DIR B", "DIR F", "DIR S", "JUM ", "NSC CLI ", "GET TIM", "GET DUR", "GET CAT", "SET NUM ",
    "SET CAT ", "SET TIT ", "DEL ", "IRE ", "IUN ", "INE ", "IDE ", "IMO ", "STA CLR", "STQ 0 REP ",
    "STA FOR", "RES", "REA", "CUE", "TAK", "JOG ", "SHU ", "GOT ", "ABO", "SSE ", "CRE ", "SBY",
    "REC STA", "REC STO", "TMR", "SAV ",
};

enum : u32 {
  C_STS_PRO = 0, C_STS_VER, C_STS_STA, C_REQ_NOR, C_FIL_RES, C_VOL_SPA, C_SPA_COM, C_STS_VID, C_REL_FOR,
  C_DIR_B, C_DIR_F, C_DIR_S, C_JUM, C_NSC_CLI, C_GET_TIM, C_GET_DUR, C_GET_CAT, C_SET_NUM, C_SET_CAT,
  C_SET_TIT, C_DEL, C_IRE, C_IUN, C_INE, C_IDE, C_IMO, C_STA_CLR, C_STQ, C_STA_FOR, C_RES, C_REA, C_CUE,
  C_TAK, C_JOG, C_SHU, C_GOT, C_ABO, C_SSE, C_CRE, C_SBY, C_REC_STA, C_REC_STO, C_TMR, C_SAV,
};

// Armed anew for each stage of an exchange (writing, acknowledgement, reply), so a slow but living
// exchange may last longer than this in total.
constexpr u32 kLINK_SECONDS = 5;
constexpr u32 kCONNECT_SECONDS = 10;
constexpr u32 kRECONNECT_SECONDS = 3;
constexpr u32 kRECOVERY_FRAMES = 50;
// How long a loaded clip may take to answer REA with OK before the running command is failed.
constexpr u32 kREADY_SECONDS = 10;
// The pause before the same change query is asked again after it found nothing. The three queries
// each have their own timer.
constexpr u32 kWATCH_SECONDS = 10;
constexpr u32 kDISK_POLL_SECONDS = 60;
constexpr u32 kCLIPSPEC_TEXTS = kCLIPSPEC_DRIVER2;  // 0x800: number and category texts in the URL area

constexpr i16 kMSG_HIT = 14;
constexpr i16 kMSG_INIT = 18;
constexpr i16 kMSG_IDLE = 22;

// ---- small helpers ----

std::deque<QrcpCommand>& _Q(QrcpDriver* d) { return d->queue->commands; }

// A mark of 0 counts as expired: that is how a timer is expired at once.
void _TIMER_SET(QVTIMER* t, u32 ticks, u32 seconds) {
  if (t) t->deadline = ticks || seconds ? TIMEOUT_MARK(ticks, seconds) : 0;
}
// A missing timer counts as expired, while _TIMER_SET ignores it, so whatever hangs on it comes
// due rather than waiting for ever.
bool _TIMER_EXPIRED(const QVTIMER* t) { return !t || TIMEOUT_IS_EXPIRED(t->deadline); }

QVT _NOW() {
  QVT now;
  QVT_GET(&now);
  return now;
}
QVT _NOW_PLUS_FRAMES(u32 frames) {
  QVT t = _NOW();
  QVT_ADD_FRAMES(&t, frames);
  return t;
}
bool _PASSED(const QVT& t) {
  const QVT now = _NOW();
  return QVT_AFTER(&now, &t);
}

void _P(StringPtr p, const char* c) { QV_PSTR_FROM_C(p, c); }
void _ADD(StringPtr p, const char* c) {
  Str255 t;
  QV_PSTR_FROM_C(t, c);
  STR_ADD(p, t);
}
std::string _S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

bool _EQ(ConstStringPtr a, const char* b) {
  Str255 t;
  QV_PSTR_FROM_C(t, b);
  return a[0] == t[0] && STR_COMPARE(a, t) == 0;
}

// The bits gather until _MONI_IDLE redraws the fields they name, so many changes in one idle step
// cost one redraw.
void _DIRTY(QrcpDriver* d, u32 parts) { d->monitor.dirty |= parts; }

void _STATUS_TEXT(QrcpDriver* d, const char* text) {
  QV_PSTR_FROM_C(d->monitor.status, text, 63);
  _DIRTY(d, kQRCP_DIRTY_DEVICE);
}

// The lamp goes on for one second. _MONI_IDLE switches it off, so the caller has nothing to undo.
void _FLASH(QrcpDriver* d, u32 lamp) {
  d->monitor.lamps[lamp].on = 1;
  d->monitor.lamps[lamp].deadline = TIMEOUT_MARK(0, 1);
  _DIRTY(d, kQRCP_DIRTY_LAMPS);
}

// The scan field is a step counter: 0 rests, 1 to 99 belong to the walk through the whole
// directory, 101 to 108 to the watch for added, modified and deleted clips. The watch steps do not
// count as scanning here, so _SCAN_RESUME leaves them alone and their replies are logged.
bool _SCANNING(const QrcpDriver* d) { return d->scan >= 1 && d->scan <= 99; }

// Ends the player's running command (nothing when none runs).
void _END(QrcpDriver* d, i32 error, void* data = nullptr, u32 size = 0) {
  MPR_DEV* p = d->player;
  const u32 ref = p->current ? p->current->clipRef : 0;
  _MPR_DEV_CONTROL_END(p, error, ref, data, size);
}

// Ends it with a block the completion takes over; the block goes when no command took it.
// Only the commands that hand a block over (record close, clip list) take one; a reply that ends
// another command ends it without the block.
void _END_HANDING(QrcpDriver* d, i32 error, void* block, u32 size) {
  MPR_DEV* p = d->player;
  const u16 cmd = p->current ? p->current->cmd : 0;
  if (cmd != kMPR_CLOSE_RECORD && cmd != kMPR_CLIPLIST) {
    MEM_DISPOSE_PTR(&block);
    _END(d, error);
    return;
  }
  if (!_MPR_DEV_CONTROL_END(p, error, p->current->clipRef, block, size)) MEM_DISPOSE_PTR(&block);
}

// Fails the running command. When that is the open of a clip, the clip's slot goes with it (the
// player drops the clip), so a failed open does not keep one of the twenty slots taken.
void _FAIL(QrcpDriver* d, i32 error) {
  MPR_ACTION* a = d->player->current;
  if (a && a->busy && a->cmd == kMPR_OPEN_PLAY && a->clipRef) {
    for (u32 i = 0; i < kQRCP_SLOTS; ++i) {
      // Number 0 marks a free slot throughout, so only taken slots are compared with the clip's
      // reference.
      if (!d->slots[i].number || d->slots[i].clipRef != a->clipRef) continue;
      // The three indexes must let go of the slot before it is emptied. Otherwise the next clip
      // put into it would look as if it were already loaded, in front or being opened.
      if (d->control == i) d->control = kQRCP_NONE;
      if (d->front == i) d->front = kQRCP_NONE;
      if (d->opening == i) d->opening = kQRCP_NONE;
      d->slots[i] = QrcpClipSlot{};
      _DIRTY(d, kQRCP_DIRTY_ALL);
    }
  }
  _END(d, error);
}

// This only queues: nothing goes out until _SEND_HEAD finds the link ready. Commands queued from a
// reply handler therefore run in the order given, behind whatever was waiting already.
QrcpCommand* _SEND(QrcpDriver* d, u32 index, const std::string& argument = std::string()) {
  return _MPR_QRCP_PARSE_QUEUE_CMD(d, index, argument.c_str());
}

std::string _NUM(i64 v) { return std::to_string(v); }

std::string _TC(SMPTERec r) {
  Str255 t;
  SMPTE_TIME2STRING(SMPTE_WORD(r), t, 1);
  return _S(t);
}

i64 _FRAMES(SMPTERec r) { return SMPTE_TIME2FRAMES(SMPTE_WORD(r)); }

// No pipe counts as written, so a state that waits for the write cannot hang on a pipe that has
// gone.
bool _WRITE_DONE(QrcpDriver* d) { return !d->pipe || CLS_PIPE_IS_WRITE_DONE(d->pipe); }

void _WRITE(QrcpDriver* d, const u8* bytes, u16 n) {
  if (!d->pipe) return;
  u16 length = n;
  CLS_PIPE_WRITE(d->pipe, bytes, &length);
}

void _LOG_CLIP_CHANGE(QrcpDriver* d, const char* what, u32 from, u32 to) {
  _MPR_QRCP_DRV_LOG(d, "-", "%s Clip %d -> %d", what, int(from), int(to));
}
// control is the slot the transport commands act on; front is the slot whose start time is taken
// off the reported time code. They differ while a newly loaded clip waits for its take and the
// former one is still running.
void _SET_CONTROL(QrcpDriver* d, u32 slot) {
  _LOG_CLIP_CHANGE(d, "Ctrl", d->control, slot);
  d->control = slot;
  _DIRTY(d, kQRCP_DIRTY_LAMPS);
}
void _SET_FRONT(QrcpDriver* d, u32 slot) {
  _LOG_CLIP_CHANGE(d, "Front", d->front, slot);
  d->front = slot;
  _DIRTY(d, kQRCP_DIRTY_DRIVER);
}

// ---- words ----

// The next word from 1-based position *pos: runs of characters other than blank and CR, leading
// blanks skipped. False when there is none (or it would not fit a string).
bool _WORD(ConstStringPtr line, u32* pos, StringPtr word) {
  // The word is emptied first, so a caller that ignores the result, as _SCAN_ADD_CLIP does, finds
  // an empty string. On return *pos stands on the separator behind the word: for "DATA idle" from
  // position 1 the word is "DATA" and *pos is 5.
  word[0] = 0;
  u32 i = *pos;
  const u32 n = line[0];
  while (i <= n && line[i] == ' ') ++i;
  const u32 start = i;
  while (i <= n && line[i] != ' ' && line[i] != 0x0D) ++i;
  *pos = i;
  if (i == start || i - start > 255) return false;
  word[0] = u8(i - start);
  std::memcpy(word + 1, line + start, i - start);
  return true;
}

// An empty word passes and gives 0, which the callers that need a clip number treat as none. The
// value stops at 0xFFFFFFFF, so a long run of digits cannot wrap round to a small, plausible
// number.
bool _IS_NUM(ConstStringPtr w, u32* value) {
  u64 v = 0;
  for (u32 i = 1; i <= w[0]; ++i) {
    if (w[i] < '0' || w[i] > '9') return false;
    v = v * 10 + u32(w[i] - '0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  *value = u32(v);
  return true;
}

// Takes exactly two digits, colon, two digits and so on, eleven characters in all; "01:02:03:04"
// gives 1, 2, 3 and 4. The fields are not checked for range, and *tc is written only on success,
// so callers may keep an earlier value in it.
bool _IS_TC(ConstStringPtr w, SMPTERec* tc) {
  if (w[0] != 11) return false;
  for (u32 i = 1; i <= 11; ++i) {
    const bool colon = i == 3 || i == 6 || i == 9;
    if (colon ? w[i] != ':' : !CHAR_IS_NUMBER(w[i])) return false;
  }
  auto two = [&](u32 at) { return u8((w[at] - '0') * 10 + (w[at + 1] - '0')); };
  *tc = SMPTE_REC(SMPTE_MAKE(two(1), two(4), two(7), two(10)));
  return true;
}

// The rest of the line after position pos and one separator.
void _REST(ConstStringPtr line, u32 pos, StringPtr out, u8 max) {
  u32 from = pos + 1;
  // When the word ended the line, pos is already one past the end. Without this clamp the unsigned
  // subtraction below would wrap. For "DATA ABC" with pos 5, from is 6 and n is 8 + 1 - 6 = 3.
  if (from > u32(line[0]) + 1) from = u32(line[0]) + 1;
  u32 n = u32(line[0]) + 1 - from;
  if (n > max) n = max;
  out[0] = u8(n);
  std::memcpy(out + 1, line + from, n);
}

// ---- lists ----

void _ADD_MODIFY(QrcpDriver* d, const CLIPSPEC& spec) {
  // One entry per clip: a later change replaces the spec of a waiting one in its place in the
  // order, so the server is sent the newest texts and is not asked twice.
  for (QrcpModify& m : d->lists->modifies)
    if (m.clipId == spec.clipId) {
      _MPR_QRCP_DRV_LOG(d, nullptr, "Clip Modify (Override %d)", int(spec.clipId));
      m.spec = spec;
      return;
    }
  _MPR_QRCP_DRV_LOG(d, nullptr, "Clip Modify (New Entry %d)", int(spec.clipId));
  d->lists->modifies.push_back(QrcpModify{spec.clipId, spec});
}

// Number 0 means no clip, and a number already waiting is not added again. Nothing is sent here;
// _INSERT_CMD sends the front entry when the link has nothing more urgent.
void _ADD_DELETE(QrcpDriver* d, u32 number) {
  if (!number) return;
  for (u32 n : d->lists->deletes)
    if (n == number) return;
  d->lists->deletes.push_back(number);
}

// ---- clip list entries ----

void _ENTRY_SPEC(const QrcpClipEntry& e, CLIPSPEC* c) {
  std::memset(c, 0, sizeof *c);
  c->flags = kCLIPSPEC_TEXTS | kCLIPSPEC_POSITION | kCLIPSPEC_CLIPID | kCLIPSPEC_NAME_DEVICE;
  STR_COPY_MAX(c->name, e.name, 63);
  c->clipId = e.number;
  c->sel.flags = kCLIPSEL_START | kCLIPSEL_END;
  // The device's clip is presented as running from 0 to its duration, not from its own start time
  // code.
  c->sel.start = SMPTE_REC(0);
  c->sel.end = e.duration;
  Str255 number;
  NUM_TO_STRING(e.number, number);
  // The URL area carries two length-prefixed strings: the number at byte 0 and the category at
  // byte 64. _CREATE and the NSC CLI reply read the same layout, so the offsets must change
  // together.
  u8* texts = reinterpret_cast<u8*>(c->url);
  std::memcpy(texts, number, number[0] + 1u);
  std::memcpy(texts + 64, e.category, std::min<u32>(e.category[0], 63) + 1u);
  // The copy above brought the source's length byte with it, so it is written again with the
  // length limited to the 63 characters that fit.
  texts[64] = u8(std::min<u32>(e.category[0], 63));
}

// ---- scan ----

void _SCAN_START(QrcpDriver* d, bool full) {
  _SEND(d, C_IUN, _NUM(d->prefs.deviceId) + " ALL");
  if (full) {
    // The rows stay and just lose their mark. _SCAN_ADD_CLIP marks those it meets again and
    // _SCAN_DONE drops the rest, so the clip list stays usable while a scan runs.
    for (QrcpClipEntry& e : d->lists->table) e.seen = 0;
    d->scan = 1;
  } else {
    // Without a full scan the table is left as it is and the watch starts at its first query.
    d->scan = 101;
  }
  _DIRTY(d, kQRCP_DIRTY_LAMPS | kQRCP_DIRTY_DRIVER);
}

void _SCAN_DONE(QrcpDriver* d) {
  auto& t = d->lists->table;
  // Going from the back keeps the indexes still to be visited valid while rows are erased.
  for (std::size_t i = t.size(); i-- > 0;)
    if (!t[i].seen) t.erase(t.begin() + std::ptrdiff_t(i));
  _DIRTY(d, kQRCP_DIRTY_DRIVER | kQRCP_DIRTY_LAMPS);
  // The scan field already holds the step after the query that was sent, so 102 here means the
  // query for added clips came back empty. Its timer is set and the watch moves to 104, the query
  // for modified ones. At 108 the field stays, and the scheduler turns it into 101.
  switch (d->scan) {
    case 102:
      _MPR_QRCP_DRV_LOG(d, nullptr, "No Clips Added");
      _TIMER_SET(d->watchTimers[0], 0, kWATCH_SECONDS);
      d->scan = 104;
      break;
    case 105:
      _MPR_QRCP_DRV_LOG(d, nullptr, "No Clips Modified");
      _TIMER_SET(d->watchTimers[1], 0, kWATCH_SECONDS);
      d->scan = 107;
      break;
    case 108:
      _MPR_QRCP_DRV_LOG(d, nullptr, "No Clips Deleted");
      _TIMER_SET(d->watchTimers[2], 0, kWATCH_SECONDS);
      break;
    default:
      // The end of the full walk: go on watching for changes, or rest.
      d->scan = d->prefs.watch ? 101 : 0;
      break;
  }
}

void _SCAN_RESUME(QrcpDriver* d) {
  // Opening or modifying a clip moves the server's place in the directory, so a walk that was
  // under way has to find its own place again.
  if (!_SCANNING(d)) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "SCAN RESUME -> NOT SCANNING");
    return;
  }
  if (d->lastFileId[0]) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "SCAN RESUME -> JUMP BACK");
    // The scheduler must ask for no entries until the jump has been answered. Its OK sets 99,
    // which reads the entry at that place again and continues from step 2.
    d->scan = 0;
    _SEND(d, C_JUM, _S(d->lastFileId));
  } else {
    _MPR_QRCP_DRV_LOG(d, nullptr, "SCAN RESUME -> RESTART SCAN");
    _SEND(d, C_DIR_B);
  }
}

// A directory entry: "DATA", a word, the file id, a word, the clip number, the name from column 60.
void _SCAN_ADD_CLIP(QrcpDriver* d, ConstStringPtr line) {
  u32 pos = 1;
  Str255 w1, w2, fid, w4, num;
  _WORD(line, &pos, w1);
  _WORD(line, &pos, w2);
  _WORD(line, &pos, fid);
  _WORD(line, &pos, w4);
  _WORD(line, &pos, num);
  const u32 afterFifth = pos;
  u32 number = 0;
  // A fifth word that is not a number leaves 0. During the walk and the first two watch queries
  // that is an unnumbered clip; from step 107 on it is a deleted one.
  if (!_IS_NUM(num, &number)) number = 0;
  QrcpLists* l = d->lists;
  if (number) {
    QrcpClipEntry* e = nullptr;
    // Step 2 is the full walk. A known number keeps its row and is refreshed; a new one gets a row
    // at the end. currentEntry remembers the row, because the category and duration arrive in
    // later replies that do not name the clip.
    if (d->scan == 2) {
      for (std::size_t i = 0; i < l->table.size(); ++i)
        if (l->table[i].number == number) {
          e = &l->table[i];
          d->currentEntry = u32(i);
        }
      if (!e) {
        l->table.push_back(QrcpClipEntry{});
        e = &l->table.back();
        d->currentEntry = u32(l->table.size() - 1);
      }
      e->seen = 1;
    } else if (d->scan == 102 || d->scan == 105) {
      // What the watch finds goes into spare, emptied first so nothing of the previous clip shows
      // through. The table is not touched.
      l->spare = QrcpClipEntry{};
      e = &l->spare;
    } else if (d->scan > 106) {
      // The query for deleted clips has nothing to report about an entry that still carries a
      // number.
      return;
    }
    if (e) {
      e->number = number;
      if (line[0] >= 61) {
        // The name runs from column 60 to the end of the line: a line of 70 characters gives 70 -
        // 59 = 11 characters. Shorter lines fall back on the file id below.
        const u32 n = std::min<u32>(u32(line[0]) - 59, 63);
        e->name[0] = u8(n);
        std::memcpy(e->name + 1, line + 60, n);
      } else {
        STR_COPY_MAX(e->name, fid, 63);
      }
      _DIRTY(d, kQRCP_DIRTY_DRIVER);
    }
  } else if (d->scan >= 107) {
    // Deleted clips are told by name, which starts behind the fifth word and has no fixed column
    // here.
    u32 from = afterFifth;
    while (from <= line[0] && line[from] == ' ') ++from;
    Str255 name;
    const u32 n = from <= line[0] ? std::min<u32>(u32(line[0]) + 1 - from, 63) : 0;
    name[0] = u8(n);
    std::memcpy(name + 1, line + from, n);
    // Names beginning with _RECTMP_ are titles this driver gives to a recording it sets aside (see
    // the JUM reply), so their deletion is no news to the player.
    if (!(n >= 8 && std::memcmp(name + 1, "_RECTMP_", 8) == 0)) {
      _MPR_QRCP_DRV_LOG(d, nullptr, "Clip Deleted (%s)", _S(name).c_str());
      CLIPSPEC gone{};
      gone.flags = kCLIPSPEC_NAME_DEVICE;
      STR_COPY_MAX(gone.name, name, 63);
      MPR_CLIPLIST_CHANGED(d->player->setup.deviceId, nullptr, &gone, 0, 1);
    }
    _SEND(d, C_IUN, _NUM(d->prefs.deviceId) + " " + _S(fid));
    return;
  } else if (d->scan != 0) {
    // An unnumbered clip is skipped by going back one step: 2 becomes 1 and the next entry is
    // asked for, 102 becomes 101 and 105 becomes 104 to ask the same watch query again. Otherwise
    // the scheduler would go on to fetch its category and duration.
    --d->scan;
  }
  if (d->scan > 106) return;
  // The place a broken-off walk jumps back to in _SCAN_RESUME.
  STR_COPY_MAX(d->lastFileId, fid, 63);
  if (!number) _MPR_QRCP_DRV_LOG(d, nullptr, "Clip w/o number (fid=%s)", _S(fid).c_str());
  _SEND(d, C_IRE, _NUM(d->prefs.deviceId) + " " + _S(fid));
}

void _SCAN_ADD_CLIP_DATA(QrcpDriver* d, ConstStringPtr word, bool isDuration) {
  QrcpLists* l = d->lists;
  QrcpClipEntry* e = nullptr;
  // The replies do not name their clip, so the step tells where the text belongs: below 100 the
  // row remembered by _SCAN_ADD_CLIP, from 101 on the spare entry.
  if (d->scan < 100) {
    if (d->currentEntry < l->table.size()) e = &l->table[d->currentEntry];
  } else if (d->scan < 200) {
    e = &l->spare;
  }
  if (!e) return;
  // The step was advanced when the command was queued, so a category arrives at 3, 103 or 106 and
  // a duration at 4, 104 or 107. A walk halted at 0 matches none of them, and its late reply
  // changes nothing.
  const u32 m = d->scan % 100;
  if (!isDuration && (m == 3 || m == 6)) STR_COPY_MAX(e->category, word, 63);
  if (isDuration && (m == 4 || m == 7)) {
    SMPTERec tc;
    if (_IS_TC(word, &tc)) e->duration = tc;
  }
  // The duration is the last piece asked for, so the clip is complete here and can be announced.
  // The temporary number belongs to the driver's own recordings and is not announced.
  if ((d->scan == 104 || d->scan == 107) && isDuration && e->number != d->prefs.tempNumber) {
    _MPR_QRCP_DRV_LOG(d, nullptr, d->scan == 104 ? "Clip Added %d" : "Clip Modified %d", int(e->number));
    CLIPSPEC c;
    _ENTRY_SPEC(*e, &c);
    MPR_CLIPLIST_CHANGED(d->player->setup.deviceId, &c, nullptr, 1, 0);
  }
}

// ---- transport ----

void _LOAD(QrcpDriver* d, u32 slot) {
  QrcpClipSlot& s = d->slots[slot];
  std::string arg = _NUM(s.number);
  // The times go by position: an out point needs an in point before it, even when that is 0. A
  // clip with only an out is therefore sent as number, zero time, out; one with neither is sent as
  // the number alone.
  const bool hasIn = SMPTE_WORD(s.in) != 0, hasOut = SMPTE_WORD(s.out) != 0;
  if (hasIn || hasOut) (arg += ' ') += _TC(s.in);
  if (hasOut) (arg += ' ') += _TC(s.out);
  _MPR_QRCP_DRV_LOG(d, nullptr, "LOAD (%d) -> STQREP", int(slot));
  // Control moves now and not with the reply, because the REA, CUE and TAK replies that follow
  // work on d->control.
  _SET_CONTROL(d, slot);
  _SEND(d, C_STQ, arg);
}

// A ladder climbed one rung per call: load, then cue, then wait for the time, then take. The
// replies to REA and CUE, and the scheduler for a timed play, call it again for the next rung.
// True means the command was taken and ends with the reply to TAK; false means the slot holds no
// clip.
bool _PLAY(QrcpDriver* d, u32 slot) {
  if (slot >= kQRCP_SLOTS || !d->slots[slot].number) return false;
  if (d->control != slot) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "PLAY (%d) -> LOAD", int(slot));
    _LOAD(d, slot);
    // The wish to play has to survive the load. With it set, the REA and CUE replies go on towards
    // the take instead of ending the command once the clip is cued.
    d->playWanted = 1;
    return true;
  }
  if (d->cueNeeded) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "PLAY (%d) -> CUE", int(slot));
    d->playWanted = 1;
    _SEND(d, C_CUE);
    return true;
  }
  // The test comes after load and cue, so a timed clip stands ready well before its time.
  // Returning true keeps the command waiting until _INSERT_CMD sees the time pass.
  if (d->timedPlay && !_PASSED(d->playTime)) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "PLAY (%d) -> NOT YET", int(slot));
    return true;
  }
  d->timedPlay = 0;
  _MPR_QRCP_DRV_LOG(d, nullptr, "PLAY (%d) -> TAKE", int(slot));
  d->playWanted = 0;
  _SEND(d, C_TAK);
  // Queued straight behind the take, so the player's state follows the start without waiting for
  // the next idle poll.
  _SEND(d, C_STS_VID);
  return true;
}

// The moves keep one in flight; `command` is true when a player command asked for it, which then
// ends at once. A move re-sent from a reply ends nothing: the running command may be a play still
// waiting for its take.
void _JOG(QrcpDriver* d, i32 frames, bool command) {
  if (d->moveInFlight) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "JOG (%d,d=%d) -> LATER", int(d->control), int(frames));
    // Jogs add up while a move is out: 3 and then 2 frames become a single jog of 5. Gotos and
    // shuttles instead keep just their latest value.
    d->pendingJog += frames;
  } else {
    _MPR_QRCP_DRV_LOG(d, nullptr, "JOG (%d,d=%d) -> NOW", int(d->control), int(frames));
    d->moveInFlight = 1;
    d->pendingJog = 0;
    // A jog replaces any shuttle, so both speeds are levelled; a difference left here would make
    // _NEXT_MOVE send the old speed afterwards.
    d->shuttleSent = d->shuttleWanted = 0;
    _SEND(d, C_JOG, _NUM(frames));
  }
  // The player's command ends when the move has been accepted here, not when the server has
  // carried it out.
  if (command) _END(d, 0);
}

void _GOTO(QrcpDriver* d, i32 frames, bool command) {
  // Noted even when the move cannot go out yet: the difference between wanted and sent is what
  // makes _NEXT_MOVE send it later. A goto to the position already on its way adds nothing.
  d->gotoWanted = frames;
  if (d->moveInFlight) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "GOTO (%d,pos=%d) -> LATER", int(d->control), int(frames));
  } else {
    _MPR_QRCP_DRV_LOG(d, nullptr, "GOTO (%d,pos=%d) -> NOW", int(d->control), int(frames));
    d->moveInFlight = 1;
    d->gotoSent = frames;
    d->shuttleSent = d->shuttleWanted = 0;
    _SEND(d, C_GOT, _NUM(frames));
  }
  if (command) _END(d, 0);
}

void _SHUTTLE(QrcpDriver* d, i32 speed, bool command) {
  d->shuttleWanted = speed;
  if (d->moveInFlight) {
    _MPR_QRCP_DRV_LOG(d, nullptr, "SHUTTLE (%d,spd=%d) -> LATER", int(d->control), int(speed));
  } else {
    _MPR_QRCP_DRV_LOG(d, nullptr, "SHUTTLE (%d,spd=%d) -> NOW", int(d->control), int(speed));
    d->moveInFlight = 1;
    d->shuttleSent = speed;
    _SEND(d, C_SHU, _NUM(speed));
  }
  if (command) _END(d, 0);
}

// Runs on the OK as well as on the ERR of a move, so a refused move does not block the next. One
// follow-up is sent per reply, a jog before a goto before a shuttle; its own reply comes back here
// for the rest.
void _NEXT_MOVE(QrcpDriver* d) {
  // Must be cleared first: with the flag still set, _JOG would take its LATER branch and add
  // pendingJog to itself.
  d->moveInFlight = 0;
  if (d->pendingJog) {
    _SEND(d, C_STS_VID);
    _JOG(d, d->pendingJog, false);
  } else if (d->gotoWanted != d->gotoSent) {
    _SEND(d, C_STS_VID);
    _GOTO(d, d->gotoWanted, false);
  } else if (d->shuttleWanted != d->shuttleSent) {
    _SEND(d, C_STS_VID);
    _SHUTTLE(d, d->shuttleWanted, false);
  }
}

// A recClipRef of 0 is what says that no record clip is open. Callers that still need the number
// or the spec must copy them before this, as the CRE reply does. recStarted is not reset here.
void _CLEAR_RECORD(QrcpDriver* d) {
  d->recClipRef = 0;
  std::memset(&d->recSpec, 0, sizeof d->recSpec);
  d->recStart = SMPTE_REC(0);
  d->recNumber = d->recRequested = d->recFrames = 0;
  d->recFileId[0] = 0;
}

// Empties the slot and nothing more; whoever calls it must see to control, front and opening.
void _FREE_SLOT(QrcpDriver* d, u32 slot) {
  d->slots[slot] = QrcpClipSlot{};
  _DIRTY(d, kQRCP_DIRTY_DRIVER);
}

void _STATUS_IN_OUT(QrcpDriver* d) {
  if (d->control >= kQRCP_SLOTS) return;
  d->player->status.in = d->slots[d->control].in;
  d->player->status.out = d->slots[d->control].out;
  d->player->statusChanged = 1;
}

// ---- status reply ----

void _STATUS_REPLY(QrcpDriver* d, ConstStringPtr line, u32 pos) {
  MPR_DEV* p = d->player;
  Str255 word;
  _WORD(line, &pos, word);
  struct ROW {
    // The state bits shown, whether a clip is running, whether it must be cued before the next
    // take, the mode (0 none, 1 play, 2 record) and whether the reported time code means anything.
    u32 bits;
    u8 active, cue, mode, measured;
  };
  const bool underControl = d->control < kQRCP_SLOTS;
  // A word not matched below keeps this row: all five state bits are cleared, the mode is play and
  // no time code is shown.
  ROW r{0, 0, 0, 1, 0};
  if (_EQ(word, "idle")) r = {kMPR_STATE_IDLE, 0, 0, 0, 0};
  else if (_EQ(word, "cued")) r = {kMPR_STATE_STILL, 1, 0, 1, 1};
  else if (_EQ(word, "playing")) r = {kMPR_STATE_PLAY, 1, 0, 1, 1};
  else if (_EQ(word, "shuttle")) r = {d->shuttleSent ? kMPR_STATE_SHUTTLE : kMPR_STATE_STILL, 1, 1, 1, 1};
  else if (_EQ(word, "stopped")) r = underControl ? ROW{kMPR_STATE_STILL, 0, 1, 1, 1} : ROW{kMPR_STATE_IDLE, 0, 0, 1, 0};
  else if (_EQ(word, "recording")) r = {kMPR_STATE_RECORD, 1, 0, 2, 1};
  else if (_EQ(word, "record")) r = {kMPR_STATE_RECORD | kMPR_STATE_STILL, 0, 0, 2, 1};
  constexpr u32 kALL = kMPR_STATE_IDLE | kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_SHUTTLE | kMPR_STATE_RECORD;
  if (r.bits) _MPR_DEV_MODIFY_STATUS(p, 0, r.bits, 1);
  if (kALL & ~r.bits) _MPR_DEV_MODIFY_STATUS(p, 0, kALL & ~r.bits, 0);
  d->active = r.active;
  d->cueNeeded = r.cue;
  d->mode = r.mode;
  // More than a display text: the REC STO reply compares it with "recording" to decide whether the
  // recorded length must be asked for, so it has to hold the server's own word.
  STR_COPY_MAX(d->monitor.status, word, 63);
  Str255 tcWord;
  SMPTERec tc{};
  const bool hasTc = _WORD(line, &pos, tcWord) && _IS_TC(tcWord, &tc);
  d->monitor.tc = hasTc ? tc : SMPTE_REC(kSMPTE_NO_TIME);
  _DIRTY(d, kQRCP_DIRTY_DEVICE | kQRCP_DIRTY_LAMPS);
  if (!hasTc || !r.measured) {
    p->status.tc = SMPTE_REC(kSMPTE_NO_TIME);
  } else {
    // The server counts in the clip's own time code and the player from the clip's beginning, so
    // the start is subtracted: a start of 10:00:00:00 and a report of 10:00:05:00 show as
    // 00:00:05:00. In record mode the preset start of the recording is used; without a valid clip
    // the raw time stays.
    i64 ref = 0;
    if (d->mode == 2) {
      if (!d->recClipRef) _MPR_QRCP_DRV_LOG(d, "-", "Rec Clip not valid");
      else ref = _FRAMES(d->recStart);
    } else if (d->front >= kQRCP_SLOTS) {
      _MPR_QRCP_DRV_LOG(d, "-", "Front Clip %d not valid", int(d->front));
    } else {
      ref = _FRAMES(d->slots[d->front].start);
    }
    u32 t = SMPTE_WORD(tc);
    SMPTE_TIMEADD(&t, -i32(ref));
    p->status.tc = SMPTE_REC(t);
  }
  p->statusChanged = 1;
}

// "VOL SPA": size, used and file count. The share is worked out in 64 bits; a size of 0 changes
// nothing in the status.
void _VOLUME_REPLY(QrcpDriver* d, ConstStringPtr line, u32 pos) {
  // The three values are taken over one by one, so a line that breaks off still updates the
  // numbers before the bad word.
  u32 v[3];
  for (u32 i = 0; i < 3; ++i) {
    Str255 w;
    if (!_WORD(line, &pos, w) || !_IS_NUM(w, &v[i])) return;
    (i == 0 ? d->monitor.diskSize : i == 1 ? d->monitor.diskUsed : d->monitor.files) = v[i];
    _DIRTY(d, kQRCP_DIRTY_INFO);
  }
  if (v[0] == 0) return;
  // For this player status.speed carries the used share of the disk in percent: 50 used of 200
  // gives 25.
  const f32 share = f32(f64(u64(v[1]) * 100) / f64(v[0]));
  if (share != d->player->status.speed) {
    d->player->status.speed = share;
    d->player->statusChanged = 1;
  }
}

void _FREE_TIME_REPLY(QrcpDriver* d, ConstStringPtr line, u32 pos) {
  Str255 w;
  if (!_WORD(line, &pos, w)) return;
  u64 groups[4] = {0, 0, 0, 0};
  u32 count = 0;
  bool digits = false;
  for (u32 i = 1; i <= w[0]; ++i) {
    if (w[i] == ':') {
      // A fourth colon would start a fifth group, so the whole reply is dropped and the old free
      // time stays.
      if (++count >= 4) return;
      continue;
    }
    if (!CHAR_IS_NUMBER(w[i])) return;
    digits = true;
    // Each group is capped at 32 bits, which keeps the sum below within 64 bits whatever number of
    // digits arrives.
    groups[count] = std::min<u64>(groups[count] * 10 + u32(w[i] - '0'), 0xFFFFFFFFull);
  }
  if (!digits) return;
  // The groups read from the right: the last is frames, then seconds, minutes and hours.
  u64 h = 0, m = 0, s = 0, f = 0;
  const u64* g = groups;
  switch (count) {
    case 0: f = g[0]; break;
    case 1: s = g[0]; f = g[1]; break;
    case 2: m = g[0]; s = g[1]; f = g[2]; break;
    default: h = g[0]; m = g[1]; s = g[2]; f = g[3]; break;
  }
  const u64 fps = u64(gFPS.load());
  // At 25 frames per second "1:30:12" is read as 1 minute, 30 seconds and 12 frames: 90 * 25 + 12
  // = 2262 frames.
  const u64 total = (h * 3600 + m * 60 + s) * fps + f;
  d->monitor.freeTime = u32(std::min<u64>(total, 0xFFFFFFFFull));
  _DIRTY(d, kQRCP_DIRTY_INFO);
}

// ---- replies ----

void _REPLY_OK(QrcpDriver* d, u32 cmd) {
  // The command is still the head of the queue and is removed after this returns, so what is
  // queued here follows it. A case either queues the next step of its sequence or ends the
  // player's command; the sequence itself lives in flags such as playWanted and renumberPending.
  switch (cmd) {
    case C_FIL_RES:
      // When remote control is wanted, the reply to REQ NOR decides about the connection. Without
      // it this OK is what sets connected and stops _INSERT_CMD from repeating the start-up
      // commands.
      if (d->prefs.control) break;
      d->connected = 1;
      d->remote = 0;
      _STATUS_TEXT(d, "(connected)");
      _DIRTY(d, kQRCP_DIRTY_ALL);
      break;
    case C_JUM:
      // The jump has two users: a recording about to be renumbered, and an interrupted walk
      // returning to its place. The flag tells them apart.
      if (d->renumberPending) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "JUMP OK -> RENUM, SAVE");
        d->renumberPending = 0;
        _SEND(d, C_SET_NUM, _NUM(d->prefs.tempNumber) + " =");
        // Uses recNumber before it is overwritten below. With the temporary number 8999, a
        // recording of 250 frames and number 120, the queue receives "SET NUM 8999 =" and then
        // "SAV 250 0 120". The OK to SAV ends the player's command.
        _SEND(d, C_SAV, _NUM(d->recFrames) + " 0 " + _NUM(d->recNumber));
        _SEND(d, C_SET_TIT, "_RECTMP_" + _NUM(d->prefs.deviceId));
        // Together with the temporary number set next, this makes the later close of the record
        // clip put the temporary clip on the delete list.
        d->recStarted = 0;
        d->recNumber = d->prefs.tempNumber;
        _SCAN_RESUME(d);
      } else {
        _MPR_QRCP_DRV_LOG(d, nullptr, "JUMP OK -> SCAN ON");
        d->scan = 99;
      }
      break;
    case C_DEL:
      _MPR_QRCP_DRV_LOG(d, nullptr, "DELETE OK");
      if (!d->lists->deletes.empty()) d->lists->deletes.erase(d->lists->deletes.begin());
      break;
    case C_STQ:
      _MPR_QRCP_DRV_LOG(d, nullptr, "STQREP OK -> WAIT READY");
      // OK means just that the load was accepted. From here the scheduler sends REA on its idle
      // turns until it is answered with OK or the deadline passes.
      d->waitingReady = 1;
      d->readyDeadline = _NOW();
      QVT_ADD_SECONDS(&d->readyDeadline, kREADY_SECONDS);
      _DIRTY(d, kQRCP_DIRTY_LAMPS);
      break;
    case C_REA:
      d->cueNeeded = 1;
      d->waitingReady = 0;
      _DIRTY(d, kQRCP_DIRTY_LAMPS);
      if (d->playWanted) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "READY OK -> PLAY");
        _PLAY(d, d->control);
      } else {
        _MPR_QRCP_DRV_LOG(d, nullptr, "READY OK -> CUE");
        _SEND(d, C_CUE);
      }
      break;
    case C_CUE:
      if (d->playWanted) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "CUE (%d) OK -> TAKE", int(d->control));
        // Cleared before the call, or _PLAY would cue once more instead of taking.
        d->cueNeeded = 0;
        _PLAY(d, d->control);
      } else {
        _STATUS_IN_OUT(d);
        _MPR_QRCP_DRV_LOG(d, nullptr, "CUE (%d) OK -> OK", int(d->control));
        // Without a wish to play, a cued clip is the goal: this ends the open or select that
        // loaded it.
        _END(d, 0);
      }
      // With nothing running the cued clip is already the one the server reports on. While another
      // clip runs, the front changes with the take instead.
      if (!d->active) _SET_FRONT(d, d->control);
      break;
    case C_TAK:
      _MPR_QRCP_DRV_LOG(d, nullptr, "TAKE (%d) OK -> OK", int(d->control));
      _STATUS_IN_OUT(d);
      _SET_FRONT(d, d->control);
      d->playWanted = 0;
      _END(d, 0);
      break;
    case C_JOG: case C_SHU: case C_GOT:
      _MPR_QRCP_DRV_LOG(d, nullptr, "JSG (%d) OK", int(d->control));
      _NEXT_MOVE(d);
      break;
    case C_ABO:
      _MPR_QRCP_DRV_LOG(d, nullptr, "ABORT (%d) OK -> OK", int(d->control));
      _END(d, 0);
      d->standbyDue = 1;
      break;
    case C_CRE: {
      // An OK with no record clip open answers the "0 COM" sent after a failed standby, and there
      // is no command left to end.
      if (!d->recClipRef) break;
      _MPR_QRCP_DRV_LOG(d, nullptr, "CREATE (CLOSE) -> OK");
      // These are read before _CLEAR_RECORD wipes the record state. A clip that was never recorded
      // into, or that was renumbered to the temporary number, has recStarted at 0 and is put on
      // the delete list.
      const bool started = d->recStarted;
      const u32 number = d->recNumber;
      void* copy = MEM_COPY_MEM(&d->recSpec, sizeof(CLIPSPEC), kMEM_PTR);
      _CLEAR_RECORD(d);
      if (!started) _ADD_DELETE(d, number);
      _END_HANDING(d, 0, copy, copy ? u32(sizeof(CLIPSPEC)) : 0);
      break;
    }
    case C_SBY:
      _MPR_QRCP_DRV_LOG(d, nullptr, "STANDBY OK -> OK");
      // Ends the open of the record clip and hands back the spec with the clip number the server
      // really uses.
      _END(d, 0, &d->recSpec, sizeof(CLIPSPEC));
      break;
    case C_REC_STA:
      _MPR_QRCP_DRV_LOG(d, nullptr, "REC START OK -> OK");
      d->recStarted = 1;
      _END(d, 0);
      break;
    case C_REC_STO:
      if (!_EQ(d->monitor.status, "recording")) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "REC STOP OK -> OK");
        _END(d, 0);
      } else {
        // The command stays open: it ends with the TMR reply, or after the renumbering with the OK
        // to SAV.
        _MPR_QRCP_DRV_LOG(d, nullptr, "REC STOP OK -> REC TIME");
        _SEND(d, C_TMR);
      }
      break;
    case C_SAV:
      _MPR_QRCP_DRV_LOG(d, nullptr, "REC SAVE OK -> OK");
      _END(d, 0);
      break;
    default:
      break;
  }
}

void _REPLY_ERR(QrcpDriver* d, u32 cmd, ConstStringPtr line, u32 pos) {
  MPR_DEV* p = d->player;
  switch (cmd) {
    case C_REQ_NOR:
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_LOCAL, 1);
      _MPR_QRCP_DRV_LOG(d, nullptr, "AVCTRL ERR");
      d->remote = 0;
      // The link works although control was refused, so connected is set and the start-up commands
      // are not repeated. With remote at 0 the scheduler then polls the status and sends nothing
      // else.
      d->connected = 1;
      _DIRTY(d, kQRCP_DIRTY_ALL);
      break;
    case C_NSC_CLI:
      // Both an open and a waiting modify use this command; a slot in opening means the open is
      // meant. A modify the server refuses is dropped, not tried again.
      if (d->opening < kQRCP_SLOTS) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "NSCAN (%d) ERR -> FAIL", int(d->opening));
        _FREE_SLOT(d, d->opening);
        d->opening = kQRCP_NONE;
        _END(d, kMPR_ERR_REFUSED);
      } else if (!d->lists->modifies.empty()) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "NSCAN (mod) ERR");
        d->lists->modifies.erase(d->lists->modifies.begin());
      }
      _SCAN_RESUME(d);
      break;
    case C_DEL:
      _MPR_QRCP_DRV_LOG(d, nullptr, "DELETE ERR (num=%d)",
                        int(d->lists->deletes.empty() ? 0 : d->lists->deletes.front()));
      if (!d->lists->deletes.empty()) d->lists->deletes.erase(d->lists->deletes.begin());
      break;
    case C_STQ: case C_CUE: case C_TAK:
      _MPR_QRCP_DRV_LOG(d, nullptr, "STQ/CUE/TAKE (%d) ERR -> FAIL", int(d->control));
      // Both wishes go, so neither a later reply nor the scheduler starts the refused clip after
      // all.
      d->playWanted = d->timedPlay = 0;
      _FAIL(d, kMPR_ERR_REFUSED);
      break;
    case C_JOG: case C_SHU: case C_GOT:
      _MPR_QRCP_DRV_LOG(d, nullptr, "JSG (%d) ERR", int(d->control));
      _NEXT_MOVE(d);
      break;
    case C_CRE: {
      d->recStarted = 0;
      Str255 w;
      bool used = false;
      u32 last = 0;
      // An ERR can still mean success, when the server names the clip it already holds. "ERR 1 ABC
      // 120 used" would give ABC as the file id and 120, the last number before "used", as the
      // clip number; the record goes on to standby with these.
      if (_WORD(line, &pos, w) && _EQ(w, "1") && _WORD(line, &pos, w)) {
        STR_COPY_MAX(d->recFileId, w, 63);
        while (_WORD(line, &pos, w)) {
          u32 v;
          if (_EQ(w, "used")) {
            used = true;
            break;
          }
          if (_IS_NUM(w, &v)) last = v;
        }
      }
      // Without "used" the server did not say which clip it holds: the create failed.
      if (used) {
        d->recNumber = last;
        d->recSpec.clipId = last;
        _MPR_QRCP_DRV_LOG(d, nullptr, "CREATE OK (num=%d) -> STANDBY", int(last));
        _SEND(d, C_SBY);
      } else {
        _MPR_QRCP_DRV_LOG(d, nullptr, "CREATE ERR -> FAIL");
        _CLEAR_RECORD(d);
        _END(d, kMPR_ERR_REFUSED);
      }
      break;
    }
    case C_SBY:
      _MPR_QRCP_DRV_LOG(d, nullptr, "STANDBY ERR -> FAIL");
      _CLEAR_RECORD(d);
      _END(d, kMPR_ERR_REFUSED);
      // Withdraws the clip that was created. The record state is already cleared, so the OK to
      // this command finds no record clip and ends nothing.
      _SEND(d, C_CRE, "0 COM");
      break;
    case C_REC_STA:
      _MPR_QRCP_DRV_LOG(d, nullptr, "REC START ERR -> FAIL");
      _END(d, kMPR_ERR_REFUSED);
      break;
    default:
      break;
  }
}

// Handles the replies that carry content. pos stands behind the word DATA; the sequences go on as
// in _REPLY_OK.
void _REPLY_DATA(QrcpDriver* d, u32 cmd, ConstStringPtr line, u32 pos) {
  MPR_DEV* p = d->player;
  Str255 w;
  switch (cmd) {
    case C_STS_PRO:
      _REST(line, pos, d->deviceName, 63);
      _DIRTY(d, kQRCP_DIRTY_INFO);
      break;
    case C_STS_VER:
      _REST(line, pos, d->version, 63);
      _DIRTY(d, kQRCP_DIRTY_INFO);
      break;
    case C_STS_STA:
      if (_WORD(line, &pos, w)) {
        if (_EQ(w, "525")) d->ntsc = 1;
        if (_EQ(w, "625")) d->ntsc = 0;
      }
      if (_WORD(line, &pos, w)) {
        if (_EQ(w, "F1")) d->evenDominance = 0;
        if (_EQ(w, "F2")) d->evenDominance = 1;
      }
      _DIRTY(d, kQRCP_DIRTY_INFO);
      break;
    case C_REQ_NOR:
      if (!_WORD(line, &pos, w)) break;
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_LOCAL, 0);
      d->remote = 1;
      d->connected = 1;
      STR_COPY_MAX(d->portName, w, 10);
      _SEND(d, C_STA_CLR);
      // Expired at once, so the first round of watch queries after a connection does not wait.
      for (QVTIMER* t : d->watchTimers) _TIMER_SET(t, 0, 0);
      _DIRTY(d, kQRCP_DIRTY_ALL);
      break;
    case C_VOL_SPA:
      _VOLUME_REPLY(d, line, pos);
      break;
    case C_SPA_COM:
      _FREE_TIME_REPLY(d, line, pos);
      break;
    case C_STS_VID:
      _STATUS_REPLY(d, line, pos);
      break;
    case C_DIR_B:
      // The walk starts with this reply and not when DIR B is queued, so a server that does not
      // answer with data leaves the old table untouched.
      _SCAN_START(d, true);
      break;
    case C_DIR_F: case C_DIR_S: {
      // A copy of the position serves for the look ahead. A first word whose second letter is B
      // marks the end of the directory; otherwise a second word must follow before the line counts
      // as an entry.
      u32 at = pos;
      if (_WORD(line, &at, w) && w[0] >= 2 && (w[2] == 'B' || w[2] == 'b')) {
        _SCAN_DONE(d);
      } else if (_WORD(line, &at, w)) {
        _SCAN_ADD_CLIP(d, line);
      }
      break;
    }
    case C_NSC_CLI:
      if (d->opening < kQRCP_SLOTS) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "NSCAN (%d) OK -> GET START", int(d->opening));
        _SEND(d, C_GET_TIM);
      } else if (!d->lists->modifies.empty()) {
        // Copied, because the list entry is erased below.
        const QrcpModify m = d->lists->modifies.front();
        _MPR_QRCP_DRV_LOG(d, nullptr, "NSCAN (mod) OK -> SET DATA");
        const u8* texts = reinterpret_cast<const u8*>(m.spec.url);
        Str255 number, category;
        STR_COPY_MAX(number, texts, 63);
        STR_COPY_MAX(category, texts + 64, 63);
        _SEND(d, C_SET_CAT, _S(category));
        while (number[0] && !CHAR_IS_NUMBER(number[number[0]])) --number[0];
        // Characters behind the last digit were cut above, and the number is sent only when it
        // differs from the present one. The category goes out in either case.
        if (_S(number) != _NUM(m.clipId)) _SEND(d, C_SET_NUM, _S(number));
        d->lists->modifies.erase(d->lists->modifies.begin());
      }
      break;
    case C_GET_TIM:
      if (d->opening < kQRCP_SLOTS) {
        const u32 slot = d->opening;
        SMPTERec tc;
        if (_WORD(line, &pos, w) && _IS_TC(w, &tc)) d->slots[slot].start = tc;
        // The first clip opened is loaded and cued at once, and its open ends with the CUE reply.
        // With another clip under control the open ends here, and the load waits for a select or
        // play.
        if (d->control >= kQRCP_SLOTS) {
          _MPR_QRCP_DRV_LOG(d, nullptr, "GET START (%d) OK -> LOAD", int(slot));
          d->playWanted = 0;
          _LOAD(d, slot);
        } else {
          _MPR_QRCP_DRV_LOG(d, nullptr, "GET START (%d) OK -> OK", int(slot));
          _END(d, 0);
        }
        // Also releases the scheduler, which sends neither REA nor the jump of a modify while a
        // slot is being opened.
        d->opening = kQRCP_NONE;
        _DIRTY(d, kQRCP_DIRTY_LAMPS | kQRCP_DIRTY_DRIVER);
      }
      _SCAN_RESUME(d);
      break;
    case C_GET_DUR:
      if (_WORD(line, &pos, w)) {
        SMPTERec tc;
        if (_IS_TC(w, &tc)) _SCAN_ADD_CLIP_DATA(d, w, true);
      }
      break;
    case C_GET_CAT:
      if (_WORD(line, &pos, w)) _SCAN_ADD_CLIP_DATA(d, w, false);
      break;
    case C_INE: case C_IDE: case C_IMO:
      if (_WORD(line, &pos, w)) {
        // A file id ending in ".0.0" says that the change query found nothing. Otherwise DIR S
        // fetches the entry, which _SCAN_ADD_CLIP takes according to the step.
        if (w[0] >= 4 && std::memcmp(w + 1 + w[0] - 4, ".0.0", 4) == 0) _SCAN_DONE(d);
        else _SEND(d, C_DIR_S);
      }
      break;
    case C_CRE:
      d->recStarted = 0;
      d->recSpec.clipId = d->recNumber;
      if (_WORD(line, &pos, w)) STR_COPY_MAX(d->recFileId, w, 63);
      _MPR_QRCP_DRV_LOG(d, nullptr, "CREATE OK -> STANDBY");
      _SEND(d, C_SBY);
      break;
    case C_TMR: {
      SMPTERec tc;
      if (!_WORD(line, &pos, w) || !_IS_TC(w, &tc)) break;
      d->recFrames = u32(_FRAMES(tc));
      // The clip was created with room for recRequested frames. A recording stopped at another
      // length is looked up by its file id and saved under the real length; one that filled its
      // room exactly needs nothing more.
      if (d->recFrames != d->recRequested) {
        d->recSpec.sel.end = tc;
        _MPR_QRCP_DRV_LOG(d, nullptr, "REC TIME OK (%d fr) -> JUMP ", int(d->recFrames));
        d->renumberPending = 1;
        _SEND(d, C_JUM, _S(d->recFileId));
      } else {
        _MPR_QRCP_DRV_LOG(d, nullptr, "REC TIME OK (%d fr) -> OK ", int(d->recFrames));
        _END(d, 0);
      }
      break;
    }
    default:
      break;
  }
}

// Error recovery: nothing goes out for 50 frames.
void _PARSE_ERROR(QrcpDriver* d) {
  _MPR_QRCP_DRV_LOG(d, nullptr, "RECOVERING");
  d->line[0] = 0;
  d->lineOverlong = 0;
  auto& q = _Q(d);
  // While the head is still being written it stays in the queue and just the commands behind it
  // go. In the other states the whole queue is dropped, along with any sequence that was waiting
  // in it.
  if (d->state == kQRCP_SENDING && !q.empty()) q.erase(q.begin() + 1, q.end());
  else q.clear();
  d->state = kQRCP_RECOVERING;
  d->recoveryEnd = _NOW_PLUS_FRAMES(kRECOVERY_FRAMES);
  _FLASH(d, kQRCP_LAMP_ERROR);
}

// A complete reply line (start of the reply handling).
void _HAVE_PACK(QrcpDriver* d) {
  auto& q = _Q(d);
  // A reply belongs to the head of the queue; with no command there it belongs to nothing and is
  // ignored.
  if (q.empty()) return;
  Str255 line;
  STR_COPY(line, d->line);
  while (line[0] && line[line[0]] == ' ') --line[0];
  if (d->prefs.checksum) {
    if (line[0] < 3) return;
    // Cuts off the two checksum digits, so the words below see the plain text.
    line[0] = u8(line[0] - 2);
  }
  if (d->prefs.portAddressing) {
    if (line[0] < 4) return;
    // Removes the port prefix of three characters: "P01OK" has length 5, two characters move to
    // the front and "OK" is left.
    std::memmove(line + 1, line + 4, line[0] - 3u);
    line[0] = u8(line[0] - 3);
  }
  const u32 cmd = q.front().index;
  const bool dirData = cmd == C_DIR_F || cmd == C_DIR_S || cmd == C_GET_DUR || cmd == C_GET_CAT;
  // Status polls and the replies of a full walk are kept out of the log, which they would
  // otherwise fill.
  if (cmd != C_STS_VID && !(dirData && _SCANNING(d)))
    _MPR_QRCP_DRV_LOG(d, "<<", "(%02d) \"%s\"", int(line[0]), _S(line).c_str());
  u32 pos = 1;
  Str255 first;
  if (!_WORD(line, &pos, first)) return;
  switch (d->state) {
    case kQRCP_WAIT_REPLY:
      // A line that arrives in its proper state proves that the device is there.
      _MPR_DEV_MODIFY_DEV_STATUS(d->player, kMPR_DEVST_OFFLINE, 0);
      if (_EQ(first, "OK")) _REPLY_OK(d, cmd);
      else if (first[0] >= 3 && STR_COMPARE_BEGIN(first, reinterpret_cast<ConstStringPtr>("\x03" "ERR")) == 0)
        _REPLY_ERR(d, cmd, line, pos);
      else if (_EQ(first, "DATA")) _REPLY_DATA(d, cmd, line, pos);
      break;
    case kQRCP_RECOVERING:
      break;
    case kQRCP_WAIT_ACK:
      _FLASH(d, kQRCP_LAMP_ERROR);
      _MPR_QRCP_DRV_LOG(d, nullptr, "Parser Error: unexpected data, state = WAIT_ACK");
      // The command has not been acknowledged yet, so this line is not taken as its reply. The
      // flag makes _FINISH_EXCHANGE keep the head in the queue, and the state goes on waiting for
      // the acknowledgement.
      d->unexpected = 1;
      break;
    default:
      _MPR_QRCP_DRV_LOG(d, nullptr, "Parser Error: unexpected data, state = %d", int(d->state));
      _PARSE_ERROR(d);
      break;
  }
}

// Closes the exchange after each line end. Without checksums the protocol has no acknowledgements:
// the head goes and the link is free. With them our own acknowledgement must go out first, so the
// state becomes SENDING_ACK and the next idle step that finds it written makes the link ready.
void _FINISH_EXCHANGE(QrcpDriver* d) {
  auto& q = _Q(d);
  if (!d->prefs.checksum) {
    if (!q.empty()) q.pop_front();
    if (d->state != kQRCP_RECOVERING) d->state = kQRCP_READY;
    return;
  }
  if (!_WRITE_DONE(d)) return;
  if (q.empty() || d->unexpected) {
    d->unexpected = 0;
    d->moveInFlight = 0;
  } else {
    q.pop_front();
  }
  if (d->state != kQRCP_WAIT_ACK && d->state != kQRCP_RECOVERING) d->state = kQRCP_SENDING_ACK;
  _TIMER_SET(d->linkTimer, 0, kLINK_SECONDS);
  const u8 ack = 0xCA;
  _WRITE(d, &ack, 1);
}

// Counts only while one is awaited; a stray acknowledgement changes nothing. An empty queue here
// means the command was dropped meanwhile, so there is no reply to wait for.
void _ACK(QrcpDriver* d) {
  if (d->state != kQRCP_WAIT_ACK) return;
  if (!_Q(d).empty()) {
    d->state = kQRCP_WAIT_REPLY;
    _TIMER_SET(d->linkTimer, 0, kLINK_SECONDS);
  } else {
    d->state = kQRCP_READY;
  }
}

// ---- the scheduler ----

void _INSERT_CMD(QrcpDriver* d) {
  // Called when the queue is empty, so what it adds goes out soon. The early returns are the order
  // of urgency: start-up, timed play, waiting for ready, standby, modifies, deletes, disk figures
  // and last the directory. Work further down waits as long as something above it returns.
  const QrcpPrefs& s = d->prefs;
  if (!d->connected) {
    for (u32 c : {C_STS_PRO, C_STS_PRO, C_STS_VER, C_STS_STA, C_VOL_SPA, C_SPA_COM}) _SEND(d, c);
    if (s.control) _SEND(d, C_REQ_NOR);
    _SEND(d, C_FIL_RES);
    if (s.scan) _SEND(d, C_DIR_B);
    else d->scan = s.watch ? 101 : 0;
    return;
  }
  if (d->timedPlay && !d->waitingReady) {
    if (_PASSED(d->playTime)) {
      _MPR_QRCP_DRV_LOG(d, nullptr, "TIMED (%d) -> PLAY", int(d->control));
      _PLAY(d, d->control);
    } else {
      QVT soon = _NOW_PLUS_FRAMES(5);
      // Within five frames of the start nothing is queued, so that no exchange is under way when
      // the take has to go out. Earlier than that, just the status is polled and the lower work is
      // held back.
      if (QVT_AFTER(&soon, &d->playTime)) {
        if (!d->imminent) {
          d->imminent = 1;
          _DIRTY(d, kQRCP_DIRTY_LAMPS);
        }
        return;
      }
      _SEND(d, C_STS_VID);
      return;
    }
  } else {
    if (s.control) _SEND(d, C_STS_VID);
    d->imminent = 0;
  }
  // Without remote control the device belongs to someone else: its status is followed, but nothing
  // that changes or scans it is sent.
  if (s.control && !d->remote) return;
  if (d->attention && _PASSED(d->attentionEnd)) {
    d->attention = 0;
    d->imminent = 0;
    _DIRTY(d, kQRCP_DIRTY_LAMPS);
  }
  if (d->waitingReady) {
    if (_PASSED(d->readyDeadline)) {
      d->waitingReady = 0;
      _DIRTY(d, kQRCP_DIRTY_LAMPS);
      _FAIL(d, kMPR_ERR_TIMEOUT);
    } else if (d->opening >= kQRCP_SLOTS) {
      _SEND(d, C_REA);
    }
    return;
  }
  // Held back while a play is on its way or the player has asked for attention. STA CLR is sent
  // when no slot is under control, in front or being opened, STA FOR otherwise.
  if (!d->playWanted && !d->attention && d->standbyDue) {
    d->standbyDue = 0;
    const bool none = d->control >= kQRCP_SLOTS && d->front >= kQRCP_SLOTS && d->opening >= kQRCP_SLOTS;
    _SEND(d, none ? C_STA_CLR : C_STA_FOR);
    return;
  }
  QrcpLists* l = d->lists;
  if (!l->modifies.empty()) {
    // The reply to NSC CLI goes to an open first, so a modify must not send its own while a clip
    // is being opened.
    if (d->opening >= kQRCP_SLOTS) {
      _MPR_QRCP_DRV_LOG(d, nullptr, "Clip Modify (Jump to %d)", int(l->modifies.front().clipId));
      _SEND(d, C_NSC_CLI, _NUM(l->modifies.front().clipId));
    }
    return;
  }
  if (!l->deletes.empty()) {
    _SEND(d, C_DEL, _NUM(l->deletes.front()));
    return;
  }
  if (_TIMER_EXPIRED(d->diskTimer)) {
    // Set again when asking, not when answered, so a missing answer does not bring the question
    // back on each idle step.
    _TIMER_SET(d->diskTimer, 0, kDISK_POLL_SECONDS);
    _SEND(d, C_VOL_SPA);
    _SEND(d, C_SPA_COM);
    return;
  }
  const std::string dev = _NUM(s.deviceId);
  // Each step advances the counter as it queues its command, and the reply handlers rely on
  // finding the advanced value. A full walk repeats 1, 2, 3, 4 per clip: entry, category, duration
  // and, through the default, back to 1.
  switch (d->scan) {
    case 0: break;
    case 1: _SEND(d, C_DIR_F); d->scan = 2; break;
    case 2: _SEND(d, C_GET_CAT); d->scan = 3; break;
    case 3: _SEND(d, C_GET_DUR); d->scan = 4; break;
    case 99: _SEND(d, C_DIR_S); d->scan = 2; break;
    case 101:
      // A watch query that is not due yet falls through to the next kind in the same call, and
      // back to 101 when none of the three is due.
      if (_TIMER_EXPIRED(d->watchTimers[0])) {
        _SEND(d, C_INE, dev);
        d->scan = 102;
        break;
      }
      [[fallthrough]];
    case 104:
      if (_TIMER_EXPIRED(d->watchTimers[1])) {
        _SEND(d, C_IMO, dev);
        d->scan = 105;
        break;
      }
      [[fallthrough]];
    case 107:
      if (_TIMER_EXPIRED(d->watchTimers[2])) {
        _SEND(d, C_IDE, dev);
        d->scan = 108;
      } else {
        d->scan = 101;
      }
      break;
    case 102: _SEND(d, C_GET_CAT); d->scan = 103; break;
    case 103: _SEND(d, C_GET_DUR); d->scan = 104; break;
    case 105: _SEND(d, C_GET_CAT); d->scan = 106; break;
    case 106: _SEND(d, C_GET_DUR); d->scan = 107; break;
    case 108: d->scan = 101; break;
    default: d->scan = 1; break;
  }
}

// ---- the link ----

void _TIMEOUT(QrcpDriver* d) {
  // Alternates between two halves. With a pipe it closes it and waits three seconds; called again
  // without one it opens a new pipe and allows ten seconds. So a dead server is tried again for as
  // long as the player is open.
  _FLASH(d, kQRCP_LAMP_TIMEOUT);
  d->monitor.tc = SMPTE_REC(kSMPTE_NO_TIME);
  _P(d->portName, "-?-");
  // Whatever was agreed with the server is void. With connected at 0, the scheduler begins with
  // the start-up commands once a new pipe is open.
  d->moveInFlight = d->renumberPending = d->waitingReady = d->standbyDue = d->remote = d->active = d->connected = 0;
  d->scan = 0;
  d->mode = 0;
  d->control = d->front = d->opening = kQRCP_NONE;
  // Must be cleared, or the next idle step would come straight back here without waiting for the
  // timer.
  d->pipeLost = 0;
  if (d->pipe) {
    d->state = kQRCP_DISCONNECTED;
    // Our own close is no news: the 3 s pause runs from here.
    d->pipe->hook = nullptr;
    CLS_PIPE_KILL(d->pipe, &d->pipe);
    d->pipe = nullptr;
    _TIMER_SET(d->linkTimer, 0, kRECONNECT_SECONDS);
    _STATUS_TEXT(d, "(nothing)");
  } else {
    d->state = kQRCP_CONNECTING;
    _TIMER_SET(d->linkTimer, 0, kCONNECT_SECONDS);
    _STATUS_TEXT(d, "(connect)");
    CLS_PIPE_NEW(&d->pipe, d->prefs.address.kind, _MPR_QRCP_DRV_PIPE, d, 0, 0);
    if (d->pipe) {
      // The pipe's own reconnection is switched off, because this routine does the closing,
      // waiting and reopening.
      d->pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT);
      CLS_PIPE_OPEN_ASYNC(d->pipe, &d->prefs.address);
    }
  }
  _DIRTY(d, kQRCP_DIRTY_ALL);
  _MPR_DEV_MODIFY_DEV_STATUS(d->player, kMPR_DEVST_OFFLINE, 1);
}

// The queue was dropped when the error came, so the reply the running command waits for may never
// arrive; with a clip under control it is failed here.
void _RECOVERED(QrcpDriver* d) {
  if (d->control < kQRCP_SLOTS) _FAIL(d, kMPR_ERR_REFUSED);
  _MPR_QRCP_DRV_LOG(d, nullptr, "RECOVERED");
  d->moveInFlight = 0;
  d->state = kQRCP_READY;
}

void _SEND_HEAD(QrcpDriver* d) {
  auto& q = _Q(d);
  if (q.empty()) _INSERT_CMD(d);
  if (q.empty()) return;
  const QrcpCommand& c = q.front();
  // A take or record start stays at the head until its time, and the commands behind it wait too.
  // The state stays ready, so the link timer does not run out meanwhile. The start delay works
  // through this line alone.
  if ((c.index == C_TAK || c.index == C_REC_STA) && !_PASSED(d->playTime)) return;
  const bool dirData = c.index == C_DIR_F || c.index == C_DIR_S || c.index == C_GET_DUR || c.index == C_GET_CAT;
  if (c.index != C_STS_VID && c.index != C_TAK && c.index != C_REC_STA && !(dirData && _SCANNING(d))) {
    const u32 trailer = d->prefs.checksum ? 3 : 1;
    // The start byte and the trailer are taken off: "TAK" with checksum is a frame of 7 bytes, and
    // 7 - 1 - 3 leaves 3.
    const u32 n = c.length - 1 - trailer;
    const std::string text(reinterpret_cast<const char*>(c.frame + 1), n);
    _MPR_QRCP_DRV_LOG(d, ">>", "(%02d) \"%s\"", int(n), text.c_str());
  }
  _TIMER_SET(d->linkTimer, 0, kLINK_SECONDS);
  // The command stays in the queue after it is written, because its index tells the reply handlers
  // what the reply means.
  _WRITE(d, c.frame, c.length);
  d->state = kQRCP_SENDING;
}

// ---- monitor window ----

const QVUISERVICES* _UI() {
  const QVUISERVICES* ui = QV_UI();
  return ui;
}

void _FIELD(QrcpDriver* d, u16 element, const std::string& text) {
  const QVUISERVICES* ui = _UI();
  if (!d->monitor.window || !ui || !ui->elementSetTitle) return;
  Str255 t;
  QV_PSTR_FROM_C(t, text.c_str());
  ui->elementSetTitle(d->monitor.window, element, t);
}

void _LAMP(QrcpDriver* d, u16 element, bool on) {
  const QVUISERVICES* ui = _UI();
  if (d->monitor.window && ui && ui->elementSetValue) ui->elementSetValue(d->monitor.window, element, on ? 1 : 0);
}

std::string _NUM_OR_UNKNOWN(const QrcpDriver* d, u32 v) { return d->connected ? _NUM(v) : "-?-"; }

// The lamps run out even without a window. The dirty bits are kept until there is a window to draw
// in.
void _MONI_IDLE(QrcpDriver* d) {
  for (QrcpLamp& l : d->monitor.lamps)
    if (l.on && TIMEOUT_IS_EXPIRED(l.deadline)) {
      l.on = 0;
      _DIRTY(d, kQRCP_DIRTY_LAMPS);
    }
  if (!d->monitor.dirty || !d->monitor.window) return;
  const u32 dirty = d->monitor.dirty;
  // Cleared before drawing, so a bit raised while the fields are being set is kept for the next
  // step.
  d->monitor.dirty = 0;
  const QVUISERVICES* ui = _UI();
  if ((dirty & kQRCP_DIRTY_TITLE) && ui && ui->windowSetTitle) ui->windowSetTitle(d->monitor.window, d->player->setup.name);
  if (dirty & kQRCP_DIRTY_INFO) {
    _FIELD(d, 2, d->connected ? _S(d->deviceName) : "(unknown)");
    _FIELD(d, 3, d->connected ? _S(d->version) : "(unknown)");
    _FIELD(d, 4, d->connected ? (d->ntsc ? "NTSC" : "PAL") : "-?-");
    _FIELD(d, 5, d->connected ? (d->evenDominance ? "EVEN" : "ODD") : "-?-");
    _FIELD(d, 27, _NUM_OR_UNKNOWN(d, d->monitor.diskSize));
    _FIELD(d, 28, _NUM_OR_UNKNOWN(d, d->monitor.diskUsed));
    _FIELD(d, 29, _NUM_OR_UNKNOWN(d, d->monitor.files));
    _FIELD(d, 32, _NUM_OR_UNKNOWN(d, d->monitor.freeTime));
  }
  if (dirty & kQRCP_DIRTY_DEVICE) {
    _FIELD(d, 11, _S(d->monitor.status));
    _FIELD(d, 12, SMPTE_WORD(d->monitor.tc) == kSMPTE_NO_TIME ? "--:--:--:--" : _TC(d->monitor.tc));
    _FIELD(d, 17, _S(d->portName));
  }
  if (dirty & kQRCP_DIRTY_DRIVER) {
    _FIELD(d, 13, _NUM(d->lists->table.size()));
    _FIELD(d, 30, d->front < kQRCP_SLOTS ? _TC(d->slots[d->front].start) : "--:--:--:--");
  }
  if (dirty & kQRCP_DIRTY_LAMPS) {
    _LAMP(d, 7, d->remote);
    _LAMP(d, 8, _SCANNING(d));
    _LAMP(d, 9, d->waitingReady);
    _LAMP(d, 14, d->monitor.lamps[kQRCP_LAMP_ERROR].on);
    _LAMP(d, 15, d->monitor.lamps[kQRCP_LAMP_TIMEOUT].on);
    _LAMP(d, 16, d->monitor.lamps[kQRCP_LAMP_NAK].on);
    _LAMP(d, 20, d->control < kQRCP_SLOTS);
    _LAMP(d, 21, d->active);
    _LAMP(d, 22, d->cueNeeded);
    _LAMP(d, 24, d->mode == 1);
    _LAMP(d, 25, d->mode == 2);
    _LAMP(d, 26, d->attention || d->imminent);
    _LAMP(d, 31, d->opening < kQRCP_SLOTS);
  }
}

void _MONI_OPEN(QrcpDriver* d) {
  // Without window services the player works just the same, with no monitor.
  const QVUISERVICES* ui = _UI();
  if (!ui || !ui->windowNew) return;
  d->monitor.window = ui->windowNew(kQRCP_MONITOR_WINDOW, _MPR_QRCP_MONI_WIND, d);
  if (!d->monitor.window) return;
  _DIRTY(d, kQRCP_DIRTY_ALL);
  if (ui->windowShow) ui->windowShow(d->monitor.window);
}

void _MONI_CLOSE(QrcpDriver* d) {
  const QVUISERVICES* ui = _UI();
  if (d->monitor.window && ui && ui->windowKill) ui->windowKill(d->monitor.window);
  d->monitor.window = nullptr;
}

// ---- the player's routines ----

void _LABEL(MPR_DEV* p, const QrcpPrefs& s) {
  _P(p->desc.label, "Quantel RCP @ port ");
  STR_ADD_NUM(p->desc.label, s.port);
  p->descChanged = 1;
}

// Sets these fields alone; the rest keep what the setup block already holds.
void _DEFAULT_PREFS(QrcpPrefs* s) {
  CLS_ADR_INIT(&s->address);
  s->port = 1;
  s->portAddressing = 0;
  s->checksum = 1;
  s->tempNumber = 8999;
}

void _SETUP_DEFAULTS(DEVSETUP* setup) {
  // Pairs of an index into the timing table and its value: {10, 1} sets the seconds of timing 10
  // to 1. These indexes have nothing to do with clip slots.
  static const u8 kSeconds[][2] = {{0, 4}, {1, 3}, {2, 3}, {10, 1}};
  for (const auto& [slot, seconds] : kSeconds) setup->timing[slot].seconds = seconds;
  static const u8 kFrames[][2] = {{4, 6}, {5, 2}, {6, 2}, {7, 6}, {8, 1}};
  for (const auto& [slot, frames] : kFrames) setup->timing[slot].frames = frames;
  setup->timing[11] = SMPTE_REC(0);
  setup->timing[12] = SMPTE_REC(0);
  auto* s = reinterpret_cast<QrcpPrefs*>(setup->driver);
  _DEFAULT_PREFS(s);
}

// The settings dialog works on a copy; OK puts the copy back.
struct PREFDLG {
  QrcpPrefs* target;
  QrcpPrefs copy;
};

u8 _EDIT_PREFS(QrcpPrefs* prefs) {
  const QVUISERVICES* ui = _UI();
  if (!ui || !ui->dlgDo) return 0;
  PREFDLG dlg{prefs, *prefs};
  return ui->dlgDo(kQRCP_PREFS_DIALOG, 16, _MPR_QRCP_DRV_PREF_DLG, &dlg) == 1 ? 1 : 0;
}

i16 _SLOT_OF(const MPR_ACTION* a) {
  // An action without an open clip yields slot 0, so callers must check the slot or the clip
  // before they rely on it. The index is copied bytewise, as _OPEN stored it, because the driver
  // area is plain storage.
  if (!a->openClip) return 0;
  u32 slot;
  std::memcpy(&slot, a->openClip->driverArea, sizeof slot);
  return i16(slot);
}

// Takes a free slot and starts the opening; the command ends later, with the GET TIM or CUE reply.
// False means nothing was changed: the clip is not named by the device, or the slots are all
// taken.
bool _OPEN(QrcpDriver* d, MPR_ACTION* a) {
  const CLIPSPEC& spec = a->openClip ? a->openClip->spec : a->spec;
  if (!(spec.flags & kCLIPSPEC_NAME_DEVICE)) return false;
  u32 slot = kQRCP_SLOTS;
  for (u32 i = 0; i < kQRCP_SLOTS; ++i)
    if (!d->slots[i].number) {
      slot = i;
      break;
    }
  if (slot >= kQRCP_SLOTS) return false;
  QrcpClipSlot& s = d->slots[slot];
  const bool position = spec.flags & kCLIPSPEC_POSITION;
  s.in = position && (spec.sel.flags & kCLIPSEL_START) ? spec.sel.start : SMPTE_REC(0);
  s.out = position && (spec.sel.flags & kCLIPSEL_END) ? spec.sel.end : SMPTE_REC(0);
  s.number = spec.clipId;
  s.clipRef = a->clipRef;
  s.start = SMPTE_REC(0);
  // The later commands for this clip find the slot through its driver area.
  if (a->openClip) std::memcpy(a->openClip->driverArea, &slot, sizeof slot);
  _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-OPEN (%d) -> NSCAN", int(slot));
  // Set before the reply can arrive, since it is what tells the NSC CLI and GET TIM replies that
  // they belong to an open.
  d->opening = slot;
  _DIRTY(d, kQRCP_DIRTY_LAMPS | kQRCP_DIRTY_DRIVER);
  _SEND(d, C_NSC_CLI, _NUM(s.number));
  return true;
}

bool _CLOSE(QrcpDriver* d, u32 slot) {
  if (slot >= kQRCP_SLOTS) return false;
  if (slot == d->control && d->slots[slot].number) {
    if (d->active) {
      _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-CLOSE (%d) -> ABORT", int(slot));
      // The command then ends with the OK to ABO. The slot is freed at once all the same, since
      // that reply does not need it.
      _SEND(d, C_ABO);
    } else {
      _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-CLOSE (%d) -> OK", int(slot));
      _END(d, 0);
      // Lets the scheduler tidy the output when the link is idle; after an abort, the ABO reply
      // does the same.
      d->standbyDue = 1;
    }
    _SET_CONTROL(d, kQRCP_NONE);
    _SET_FRONT(d, kQRCP_NONE);
    _FREE_SLOT(d, slot);
    return true;
  }
  _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-CLOSE (%d) -> OK", int(slot));
  if (slot == d->front) _SET_FRONT(d, kQRCP_NONE);
  _END(d, 0);
  d->standbyDue = 1;
  _FREE_SLOT(d, slot);
  return true;
}

// The SSE commands hand over title, start time code and category before CRE makes the clip from
// them. The answer to CRE leads on to standby, and the player's command ends there.
void _CREATE(QrcpDriver* d, MPR_ACTION* a) {
  const CLIPSPEC& spec = a->openClip ? a->openClip->spec : a->spec;
  if (spec.flags & kCLIPSPEC_NAME_DEVICE) _SEND(d, C_SSE, "TIT " + _S(spec.name));
  else _SEND(d, C_SSE, "TIT Untitled Clip");
  d->recStart = SMPTE_REC(0);
  if ((spec.flags & kCLIPSPEC_POSITION) && (spec.sel.flags & kCLIPSEL_PRESET)) {
    _SEND(d, C_SSE, "DES " + _TC(spec.sel.tc));
    // Kept so that _STATUS_REPLY can show the recording's time from 0.
    d->recStart = spec.sel.tc;
  } else {
    _SEND(d, C_SSE, "DES 00:00:00:00");
  }
  u32 number = 11;
  if (spec.flags & kCLIPSPEC_TEXTS) {
    const u8* texts = reinterpret_cast<const u8*>(spec.url);
    Str255 numText, category;
    STR_COPY_MAX(numText, texts, 63);
    STR_COPY_MAX(category, texts + 64, 63);
    u32 v = 0;
    // A number outside 11 to 9999, or text that is no number, leaves the default of 11: "7" is
    // recorded as 11, "120" as 120.
    if (numText[0] && _IS_NUM(numText, &v) && v >= 11 && v <= 9999) number = v;
    if (category[0]) _SEND(d, C_SSE, "CAT " + _S(category));
    else _SEND(d, C_SSE, "CAT");
  } else {
    _SEND(d, C_SSE, "CAT");
  }
  // A reference of 0 would mean that no record clip is open, so 1 stands in for it.
  d->recClipRef = a->clipRef ? a->clipRef : 1;
  d->recSpec = spec;
  d->recFileId[0] = 0;
  d->recNumber = number;
  d->recRequested = u32(_FRAMES(spec.sel.end));
  // A clip opened without a length reserves the length from the settings.
  if (!d->recRequested) d->recRequested = d->prefs.openRecTime;
  std::string desc = _NUM(d->recRequested) + " COM ";
  static const char* const kTracks[] = {"A1 ", "A2 ", "A3 ", "A4 "};
  for (u32 i = 0; i < 4; ++i)
    if (d->prefs.audio[i]) desc += kTracks[i];
  desc += _NUM(number) + " REP";
  // For 1500 frames, audio tracks 1 and 2 and number 11 the command reads "CRE 1500 COM A1 A2 11
  // REP".
  _SEND(d, C_CRE, desc);
}

QrcpDriver* _D(MPR_DEV* p) { return static_cast<QrcpDriver*>(p->driver); }

}  // namespace

// ---- link layer ----

u16 _MPR_QRCP_BUILD_FRAME(const QrcpPrefs* s, ConstStringPtr text, u8* f) {
  u16 n = 0;
  f[n++] = s->checksum ? 0xC9 : 0xC8;
  if (s->portAddressing) {
    const u16 port = s->port % 100;
    f[n++] = 'P';
    f[n++] = u8('0' + port / 10);
    f[n++] = u8('0' + port % 10);
  }
  // The sum covers the command text, not the start byte or the port digits. For "TAK" it is 0x54 +
  // 0x41 + 0x4B = 0xE0, so "E0" follows the text and then the carriage return.
  u8 sum = 0;
  for (u32 i = 1; i <= text[0]; ++i) {
    f[n++] = text[i];
    sum = u8(sum + text[i]);
  }
  if (s->checksum) {
    f[n++] = HEX_NIBBLE2CHAR_UPPER(u8(sum >> 4));
    f[n++] = HEX_NIBBLE2CHAR_UPPER(sum);
  }
  f[n++] = 0x0D;
  return n;
}

QrcpCommand* _MPR_QRCP_PARSE_QUEUE_CMD(QrcpDriver* d, u32 index, ConstStringPtr argument) {
  if (!d || index >= kQRCP_COMMANDS) return nullptr;
  Str255 text;
  QV_PSTR_FROM_C(text, kTEXTS[index]);
  if (argument && argument[0]) STR_ADD(text, argument);
  QrcpCommand c{};
  c.index = index;
  // The frame is built at queueing time, with the checksum and port settings of that moment.
  c.length = _MPR_QRCP_BUILD_FRAME(&d->prefs, text, c.frame);
  _Q(d).push_back(c);
  return &_Q(d).back();
}

QrcpCommand* _MPR_QRCP_PARSE_QUEUE_CMD(QrcpDriver* d, u32 index, const char* argument) {
  Str255 a;
  QV_PSTR_FROM_C(a, argument ? argument : "");
  return _MPR_QRCP_PARSE_QUEUE_CMD(d, index, a);
}

// Takes bytes in pieces of any size: the unfinished line is kept in the driver between calls. A
// start byte throws away what was collected before it, a carriage return completes the line.
void _MPR_QRCP_PARSE_DATA(QrcpDriver* d, const u8* bytes, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    const u8 b = bytes[i];
    if (b == 0xC8 || b == 0xC9) {
      d->line[0] = 0;
      d->lineOverlong = 0;
    } else if (b >= 0x20 && b <= 0x7F) {
      // A line holds 255 characters; what comes after is not kept, and the line is dropped at
      // its end.
      if (d->line[0] < 255) d->line[++d->line[0]] = b;
      else d->lineOverlong = 1;
    } else if (b == 0x0D) {
      if (d->lineOverlong) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "Parser Error: line too long");
        _PARSE_ERROR(d);
      } else {
        _HAVE_PACK(d);
      }
      // After the line has been handled, and before the exchange is closed, so the next reply
      // starts with an empty line.
      d->line[0] = 0;
      d->lineOverlong = 0;
      _FINISH_EXCHANGE(d);
    } else if (b == 0xCA) {
      _ACK(d);
    } else if (b == 0xCB) {
      _FLASH(d, kQRCP_LAMP_NAK);
      // A refusal moves the state on like an acknowledgement: the command is not sent again, and
      // the reply or the link timer decides what follows.
      _ACK(d);
    } else if (b == 0xCC) {
    } else if (b == 0x1B) {
      _MPR_QRCP_DRV_LOG(d, nullptr, "Parser Error: invalid data %2X (ignored)", unsigned(b));
    } else {
      _MPR_QRCP_DRV_LOG(d, nullptr, "Parser Error: invalid data %2X", unsigned(b));
      _PARSE_ERROR(d);
    }
  }
}

// One step of the driver, called from the player's idle: check the timer, let the write progress,
// read what has arrived, then send. Apart from the monitor's buttons and the player's commands,
// which merely queue, the traffic starts here.
void _MPR_QRCP_DRV_IDLE(QrcpDriver* d) {
  if (!d) return;
  // Ready has nothing outstanding and recovery has its own end time, so the link timer does not
  // count in those two. It does count when disconnected, which is how the link is opened in the
  // first place.
  const bool waiting = d->state != kQRCP_READY && d->state != kQRCP_RECOVERING;
  if (d->pipeLost || (waiting && _TIMER_EXPIRED(d->linkTimer))) {
    _TIMEOUT(d);
    _MONI_IDLE(d);
    return;
  }
  if (d->pipe && CLS_PIPE_IS_OPEN(d->pipe)) {
    CLS_PIPE_IDLE(d->pipe);
    switch (d->state) {
      case kQRCP_SENDING_ACK:
        if (_WRITE_DONE(d)) d->state = kQRCP_READY;
        break;
      case kQRCP_RECOVERING:
        if (_PASSED(d->recoveryEnd)) _RECOVERED(d);
        break;
      case kQRCP_SENDING:
        if (!_WRITE_DONE(d)) break;
        if (d->prefs.checksum) {
          // With checksums the server acknowledges a command before it replies; without them the
          // reply is the next thing to come.
          d->state = kQRCP_WAIT_ACK;
          _TIMER_SET(d->linkTimer, 0, kLINK_SECONDS);
        } else if (!_Q(d).empty()) {
          d->state = kQRCP_WAIT_REPLY;
          _TIMER_SET(d->linkTimer, 0, kLINK_SECONDS);
        } else {
          d->state = kQRCP_READY;
        }
        break;
      default:
        break;
    }
    // At most 64 blocks of 256 bytes, 16384 in all, are read per step, so a server that keeps
    // sending cannot hold up the program.
    for (int round = 0; round < 64 && d->pipe; ++round) {
      u16 count = 0;
      if (!CLS_PIPE_COUNT(d->pipe, &count) || !count) break;
      u8 buffer[256];
      u16 n = count < sizeof buffer ? count : u16(sizeof buffer);
      if (!CLS_PIPE_READ(d->pipe, buffer, &n) || !n) break;
      _MPR_QRCP_PARSE_DATA(d, buffer, n);
    }
    // Comes after reading, so a reply that has just freed the link lets the next command go out in
    // the same step.
    if (d->state == kQRCP_READY && d->pipe) _SEND_HEAD(d);
  } else if (d->pipe) {
    CLS_PIPE_IDLE(d->pipe);
  }
  _MONI_IDLE(d);
}

void _MPR_QRCP_DRV_PIPE(CLS_PIPE*, i16 status, void* refcon) {
  auto* d = static_cast<QrcpDriver*>(refcon);
  if (!d) return;
  switch (status) {
    case kCLS_PIPE_OPENED:
      // Commands left over from the former connection would be out of place on a new one, which
      // begins with the start-up commands.
      _Q(d).clear();
      _STATUS_TEXT(d, "(initialize)");
      d->state = kQRCP_READY;
      break;
    case kCLS_PIPE_CLOSED: case kCLS_PIPE_CONNECT_FAILED:
      // The next idle step closes and reopens, whatever the link was doing.
      _TIMER_SET(d->linkTimer, 0, 0);
      d->pipeLost = 1;
      break;
    default:
      break;
  }
}

void _MPR_QRCP_DRV_LOG(QrcpDriver* d, const char* tag, const char* format, ...) {
  if (!d || !d->prefs.log) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Str255 where, label;
  QV_PSTR_FROM_C(where, text);
  QV_PSTR_FROM_C(label, "QRCP#");
  STR_ADD_NUM(label, d->prefs.deviceId);
  if (tag) {
    _ADD(label, " ");
    _ADD(label, tag);
  }
  QV_CORE_ERROR(where, 0, label);
}

u32 _MPR_QRCP_QUEUE_COUNT(const QrcpDriver* d) { return d ? u32(d->queue->commands.size()) : 0; }
const QrcpCommand* _MPR_QRCP_QUEUE_AT(const QrcpDriver* d, u32 i) {
  return d && i < d->queue->commands.size() ? &d->queue->commands[i] : nullptr;
}
u32 _MPR_QRCP_TABLE_COUNT(const QrcpDriver* d) { return d ? u32(d->lists->table.size()) : 0; }

QrcpDriver* _MPR_QRCP_DRV_INIT(MPR_DEV* p, const QrcpPrefs* prefs) {
  auto* d = static_cast<QrcpDriver*>(MEM_NEW_PTR(sizeof(QrcpDriver), kMEM_CLEAR));
  if (!d) return nullptr;
  d->player = p;
  // The driver works on its own copy, so edited settings take effect when the player is reopened.
  d->prefs = *prefs;
  CLS_ADR_CLAMP(&d->prefs.address);
  d->queue = new QrcpQueue();
  d->lists = new QrcpLists();
  d->linkTimer = QV_TIMER_NEW();
  d->diskTimer = QV_TIMER_NEW();
  for (QVTIMER*& t : d->watchTimers) t = QV_TIMER_NEW();
  // An expired timer in the disconnected state makes the first idle step open the pipe.
  _TIMER_SET(d->linkTimer, 0, 0);
  d->state = kQRCP_DISCONNECTED;
  d->control = d->front = d->opening = kQRCP_NONE;
  d->monitor.tc = SMPTE_REC(kSMPTE_NO_TIME);
  _P(d->portName, "-?-");
  _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE, 1);
  return d;
}

void _MPR_QRCP_DRV_KILL(QrcpDriver** dp) {
  if (!dp || !*dp) return;
  QrcpDriver* d = *dp;
  if (d->pipe) {
    // Taken out first, so that closing the pipe does not call back into a driver that is being
    // removed.
    d->pipe->hook = nullptr;
    CLS_PIPE_KILL(d->pipe, &d->pipe);
  }
  QV_TIMER_KILL(&d->linkTimer);
  QV_TIMER_KILL(&d->diskTimer);
  for (QVTIMER*& t : d->watchTimers) QV_TIMER_KILL(&t);
  delete d->queue;
  delete d->lists;
  MEM_DISPOSE_PTR(dp);
}

// ---- windows ----

namespace {

// The window layer's group frame, typed-field types, value form of a time code and the element
// property that makes a lamp unclickable.
constexpr u16 kGROUP_KIND = 11;
constexpr u16 kFIELD_INTEGER = 3;
constexpr u16 kFIELD_TIMECODE = 5;
constexpr u16 kVAL_TC = 8;
constexpr u16 kPROP_CLICKABLE = 16;

// An element of the layout becomes a titled group frame in its place.
void _GROUP(QVWIND* window, u16 element, const char* title) {
  const QVUISERVICES* ui = _UI();
  QVRECT r{};
  if (ui->elementGetPos && ui->elementAdd && ui->elementGetPos(window, element, &r))
    ui->elementAdd(window, element, kGROUP_KIND, &r);
  Str255 t;
  _P(t, title);
  if (ui->elementSetTitle) ui->elementSetTitle(window, element, t);
}

u32 _STD(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x) {
  const QVUISERVICES* ui = _UI();
  return window && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// The elements that _MONI_IDLE drives as lamps; the two lists have to agree.
constexpr u16 kMONI_LAMPS[] = {7, 8, 9, 14, 15, 16, 20, 21, 22, 24, 25, 26, 31};

}  // namespace

u32 _MPR_QRCP_MONI_WIND(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                        void* userData) {
  auto* d = static_cast<QrcpDriver*>(userData);
  if (!d) return _STD(window, message, a, b, element, x);
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case kMSG_INIT: {
      d->monitor.window = window;
      const std::pair<u16, const char*> groups[] = {
          {1, "Device Info"}, {10, "Device Status"}, {6, "Driver Status"}, {18, "Driver Control"}};
      for (const auto& [e, title] : groups) _GROUP(window, e, title);
      for (u16 lamp : kMONI_LAMPS) {
        if (ui->elementSetVariant) ui->elementSetVariant(window, lamp, 1);
        if (ui->elementSetProperty) ui->elementSetProperty(window, lamp, kPROP_CLICKABLE, 0);
        // These four keep the colour of the layout; the others are set to green.
        const bool flashing = lamp == 9 || lamp == 14 || lamp == 15 || lamp == 16;
        if (!flashing && ui->elementSetColour) ui->elementSetColour(window, lamp, 0, 65535, 0);
      }
      _DIRTY(d, kQRCP_DIRTY_ALL);
      return 0;  // anything else refuses the window
    }
    case kMSG_IDLE:
      _MONI_IDLE(d);
      return _STD(window, message, a, b, element, x);
    case kMSG_HIT:
      // the window layer names the element hit in b
      switch (b) {
        case 19:
          // The server is told to reset, so the slots are forgotten too. Open clips still hold
          // their slot index, but a play or select of an emptied slot is refused.
          for (u32 i = 0; i < kQRCP_SLOTS; ++i) d->slots[i] = QrcpClipSlot{};
          d->control = d->front = d->opening = kQRCP_NONE;
          _DIRTY(d, kQRCP_DIRTY_ALL);
          _SEND(d, C_RES);
          return 1;
        case 23: _SEND(d, C_DIR_B); return 1;
        case 33: _SCAN_START(d, false); return 1;
        case 34: _SEND(d, C_REL_FOR); return 1;
        default: return _STD(window, message, a, b, element, x);
      }
    default:
      return _STD(window, message, a, b, element, x);
  }
}

namespace {

// Ties an element of the dialog to a settings field, so that filling and reading the dialog run
// through the same table.
struct CheckBox {
  u16 element;
  u8 QrcpPrefs::*field;
};
constexpr CheckBox kPREF_CHECKS[] = {{10, &QrcpPrefs::portAddressing}, {11, &QrcpPrefs::checksum},
                                     {15, &QrcpPrefs::scan},           {16, &QrcpPrefs::startDelay},
                                     {18, &QrcpPrefs::log},            {20, &QrcpPrefs::watch},
                                     {23, &QrcpPrefs::control}};
struct Number {
  u16 element;
  const char* label;
  f64 minimum, maximum;
};
// _PREFS_READ holds the values to the same ranges once more, so a limit must be changed in both
// places.
constexpr Number kPREF_NUMBERS[] = {{19, "Device ID", 0, 100}, {5, "Port #", 1, 99},     {14, "Frames", 0, 100},
                                    {17, "Frames", 0, 100},    {22, "Temp. Number", 12, 8999}};

void _SHOW_ADDRESS(QVWIND* window, const CLS_ADR& address) {
  const QVUISERVICES* ui = _UI();
  Str255 t;
  CLS_ADR_TO_STRING(&address, t);
  if (ui->elementSetTitle) ui->elementSetTitle(window, 4, t);
}

void _PREFS_FILL(QVWIND* window, const QrcpPrefs& s) {
  const QVUISERVICES* ui = _UI();
  _GROUP(window, 3, "Driver Settings");
  _SHOW_ADDRESS(window, s.address);
  Str255 label;
  for (const Number& n : kPREF_NUMBERS) {
    _P(label, n.label);
    if (ui->numberFieldInit) ui->numberFieldInit(window, n.element, label, kFIELD_INTEGER, 0, n.minimum, n.maximum);
  }
  _P(label, "Open Rec. Time");
  if (ui->numberFieldInit) ui->numberFieldInit(window, 21, label, kFIELD_TIMECODE, 0, 0, 0);
  if (ui->elementSetValue) {
    const std::pair<u16, i32> values[] = {{19, s.deviceId},         {5, s.port},           {14, s.timedFrames},
                                          {17, s.delayFrames},      {22, i32(s.tempNumber)}, {12, s.timedBase != 0},
                                          {13, s.timedBase == 0}};
    for (const auto& [e, v] : values) ui->elementSetValue(window, e, v);
    for (u16 i = 0; i < 4; ++i) ui->elementSetValue(window, u16(6 + i), s.audio[i] != 0);
    for (const CheckBox& c : kPREF_CHECKS) ui->elementSetValue(window, c.element, s.*c.field != 0);
  }
  // The settings keep this length in frames, the dialog shows it as a time code, and _PREFS_READ
  // converts it back.
  const u32 tc = SMPTE_FRAMES2TIME(s.openRecTime);
  if (ui->elementSetTyped) ui->elementSetTyped(window, 21, kVAL_TC, &tc);
  if (ui->focusChainAdd)
    for (u16 e : {19, 5, 14, 17, 21, 22}) ui->focusChainAdd(window, e);
  if (ui->windSetFocus) ui->windSetFocus(window, 19);
}

// What the elements show, into the copy, each number held to its range.
void _PREFS_READ(QVWIND* window, QrcpPrefs* s) {
  const QVUISERVICES* ui = _UI();
  auto number = [&](u16 e, u32 current) -> u32 {
    if (!ui->numberFieldValue) return current;
    const f64 v = ui->numberFieldValue(window, e);
    // Negative values and NaN give 0, and the cap keeps the number within 32 bits. The caller then
    // applies the field's own range.
    return v > 0 ? u32(std::min(v, 4.0e9)) : 0;
  };
  s->deviceId = u16(std::min<u32>(number(19, s->deviceId), 100));
  s->port = u16(std::clamp<u32>(number(5, s->port), 1, 99));
  s->timedFrames = u16(std::min<u32>(number(14, s->timedFrames), 100));
  s->delayFrames = u16(std::min<u32>(number(17, s->delayFrames), 100));
  s->tempNumber = std::clamp<u32>(number(22, s->tempNumber), 12, 8999);
  if (ui->elementGetTyped) {
    if (ui->numberFieldValue) ui->numberFieldValue(window, 21);  // what was typed, committed
    u32 tc = SMPTE_FRAMES2TIME(s->openRecTime);
    ui->elementGetTyped(window, 21, kVAL_TC, &tc);
    if (tc != kSMPTE_NO_TIME) s->openRecTime = SMPTE_TIME2FRAMES(tc);
  }
  if (ui->elementGetValue) {
    for (u16 i = 0; i < 4; ++i) s->audio[i] = ui->elementGetValue(window, u16(6 + i)) ? 1 : 0;
    for (const CheckBox& c : kPREF_CHECKS) s->*c.field = ui->elementGetValue(window, c.element) ? 1 : 0;
    s->timedBase = ui->elementGetValue(window, 12) ? 1 : 0;
  }
}

}  // namespace

u32 _MPR_QRCP_DRV_PREF_DLG(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                           void* userData) {
  auto* dlg = static_cast<PREFDLG*>(userData);
  if (!dlg) return _STD(window, message, a, b, element, x);
  const QVUISERVICES* ui = _UI();
  QrcpPrefs& s = dlg->copy;
  if (message == kMSG_INIT) {
    _PREFS_FILL(window, s);
    return 0;
  }
  if (message == kMSG_HIT) {
    // the window layer names the element hit in b
    switch (b) {
      // The elements are read into the copy first, and then the copy replaces the settings. The
      // event still goes to the standard handler below.
      case 1:
        _PREFS_READ(window, &s);
        *dlg->target = s;
        break;
      case 4: {
        Str255 prompt;
        _P(prompt, "Connection");
        if (CLS_SELECT_HOST(&s.address, prompt)) {
          CLS_ADR_CLAMP(&s.address);
          _SHOW_ADDRESS(window, s.address);
        }
        return 1;
      }
      case 12: case 13:
        if (ui->elementSetValue) {
          ui->elementSetValue(window, 12, b == 12);
          ui->elementSetValue(window, 13, b == 13);
        }
        return 1;
      default:
        break;
    }
  }
  return _STD(window, message, a, b, element, x);
}

// ---- the player's two routines ----

u32 _MPR_DEV_MAIN_QRCP(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      // A second open leaves the running driver in place.
      if (p->driver) return 1;
      auto* setup = argument ? static_cast<DEVSETUP*>(argument) : &p->setup;
      QrcpDriver* d = _MPR_QRCP_DRV_INIT(p, reinterpret_cast<const QrcpPrefs*>(setup->driver));
      if (!d) return 0;
      p->driver = d;
      _MONI_OPEN(d);
      return 1;
    }
    case kMPR_SEL_KILL: {
      QrcpDriver* d = _D(p);
      // The window goes first, because it holds the driver as its user data.
      if (d) _MONI_CLOSE(d);
      _MPR_QRCP_DRV_KILL(&d);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      _MPR_QRCP_DRV_IDLE(_D(p));
      return 0;
    case kMPR_SEL_DEFAULTS:
      if (argument) _SETUP_DEFAULTS(static_cast<DEVSETUP*>(argument));
      return 1;
    case kMPR_SEL_EDIT:
      if (!argument) return 0;
      return _EDIT_PREFS(reinterpret_cast<QrcpPrefs*>(static_cast<DEVSETUP*>(argument)->driver));
    case kMPR_SEL_REOPEN: {
      // Settings are not changed on a running driver: it is taken down and built anew from the
      // setup, which also restarts the link.
      _MPR_DEV_MAIN_QRCP(p, kMPR_SEL_KILL, nullptr);
      _LABEL(p, *reinterpret_cast<const QrcpPrefs*>(p->setup.driver));
      return _MPR_DEV_MAIN_QRCP(p, kMPR_SEL_OPEN, &p->setup);
    }
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 1;
      desc->caps1 = 7;
      desc->caps2 = 0x1DE7;
      desc->caps3 = 5;
      desc->maxPlayClips = 20;
      desc->maxRecordClips = 1;
      _LABEL(p, *reinterpret_cast<const QrcpPrefs*>(p->setup.driver));
      if (desc != &p->desc) STR_COPY(desc->label, p->desc.label);
      return 1;
    }
    default:
      return 0;
  }
}

// Returns 1 when the command was taken, whether it has ended already or ends with a later reply,
// and 0 when it was not. Transport commands are taken just for the clip under control, since the
// server moves the clip it has loaded.
u8 _MPR_DEV_CONTROL_QRCP(MPR_DEV* p, MPR_ACTION* a) {
  QrcpDriver* d = _D(p);
  if (!d) return 0;
  const u32 slot = u32(_SLOT_OF(a));
  switch (a->cmd) {
    case kMPR_OPEN_PLAY:
      // A device still in record mode is refused while a record clip is open; otherwise it is
      // reset first and then the clip is opened.
      if (d->mode == 2) {
        if (d->recClipRef) {
          _END(d, kMPR_ERR_REFUSED);
          return 1;
        }
        _SEND(d, C_RES);
      }
      return _OPEN(d, a) ? 1 : 0;
    case kMPR_CLOSE_PLAY:
      return _CLOSE(d, slot) ? 1 : 0;
    case kMPR_FFD: {
      if (slot != d->control || !a->openClip) return 0;
      const CLIPSPEC& s = a->openClip->spec;
      // Positions count from the clip's start, so the end lies at end minus start.
      _GOTO(d, i32(_FRAMES(s.sel.end) - _FRAMES(s.sel.start)), true);
      return 1;
    }
    case kMPR_REW:
      if (slot != d->control || d->control >= kQRCP_SLOTS) return 0;
      _GOTO(d, 0, true);
      return 1;
    case kMPR_PLAY:
      // An ordinary play cancels a timed one that is still waiting. The start delay does not hold
      // back load and cue, just the take at the head of the queue.
      d->timedPlay = 0;
      if (d->prefs.startDelay) d->playTime = _NOW_PLUS_FRAMES(d->prefs.delayFrames);
      return _PLAY(d, slot) ? 1 : 0;
    case kMPR_STOP:
      if (slot == d->control && slot < kQRCP_SLOTS && d->slots[slot].number && d->active) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-STOP (%d) -> ABORT", int(slot));
        _SEND(d, C_ABO);
      } else {
        _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-STOP (%d) -> OK", int(slot));
        _END(d, 0);
      }
      return 1;
    case kMPR_STILL_CMD:
      if (slot != d->control || d->control >= kQRCP_SLOTS) return 0;
      _SHUTTLE(d, 0, true);
      return 1;
    case kMPR_UPDATE_CLIP:
      if (!(a->spec.flags & kCLIPSPEC_CLIPID)) return 0;
      _ADD_MODIFY(d, a->spec);
      _END(d, 0);
      return 1;
    case kMPR_SHUTTLE: {
      if (slot != d->control || d->control >= kQRCP_SLOTS) return 0;
      const f64 s = std::isfinite(a->speed) ? f64(a->speed) : 0;
      // The speed acts by its square, which gives fine control near a standstill: 100 becomes 320,
      // 50 becomes 2500 * 320 / 10000 = 80. Squaring loses the sign, so it is put back below.
      const f64 v = std::trunc(s * s * 320.0 / 10000.0);
      _SHUTTLE(d, i32(s < 0 ? -v : v), true);
      return 1;
    }
    case kMPR_STEP:
      if (slot != d->control || d->control >= kQRCP_SLOTS) return 0;
      _JOG(d, a->count, true);
      return 1;
    case kMPR_GOTO: {
      if (slot != d->control || d->control >= kQRCP_SLOTS || !(a->sel.flags & kCLIPSEL_TC)) return 0;
      // The player names a time code of its own, the server wants frames from the clip's start.
      const i64 in = a->openClip ? _FRAMES(a->openClip->spec.sel.start) : 0;
      _GOTO(d, i32(_FRAMES(a->sel.tc) - in), true);
      return 1;
    }
    case kMPR_SELECT:
      if (slot >= kQRCP_SLOTS || !d->slots[slot].number) return 0;
      if (slot == d->control) {
        _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-SELECT (%d) -> OK", int(slot));
        _END(d, 0);
      } else {
        _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-SELECT (%d) -> LOAD", int(slot));
        // The command then ends when the clip has been cued.
        _LOAD(d, slot);
      }
      return 1;
    case kMPR_TIMED_PLAY_CMD:
      d->timedPlay = 1;
      // Either so many frames from now, or the clock time given with the command, moved earlier by
      // those frames. Loading and cueing begin at once in _PLAY; the take alone waits.
      if (d->prefs.timedBase) {
        d->playTime = _NOW_PLUS_FRAMES(d->prefs.timedFrames);
      } else {
        d->playTime = a->timed.clock;
        QVT_SUB_FRAMES(&d->playTime, d->prefs.timedFrames);
      }
      return _PLAY(d, slot) ? 1 : 0;
    case kMPR_OPEN_RECORD:
      if (d->mode == 1) {
        if (d->control < kQRCP_SLOTS) {
          _END(d, kMPR_ERR_REFUSED);
          return 1;
        }
        _SEND(d, C_RES);
      }
      _CREATE(d, a);
      return 1;
    case kMPR_RECORD_ON:
      if (!d->recClipRef) return 0;
      if (d->prefs.startDelay) d->playTime = _NOW_PLUS_FRAMES(d->prefs.delayFrames);
      _SEND(d, C_REC_STA);
      return 1;
    case kMPR_RECORD_OFF:
      if (!d->recClipRef) return 0;
      _SEND(d, C_REC_STO);
      return 1;
    case kMPR_CLOSE_RECORD:
      if (!d->recClipRef) return 0;
      // A create of length 0 closes the record clip; its OK ends the command and hands over the
      // finished spec.
      _SEND(d, C_CRE, "0 COM");
      return 1;
    case kMPR_CLIPLIST: {
      const auto& t = d->lists->table;
      if (t.empty()) {
        _END(d, kMPR_ERR_NOT_OPEN);
        return 1;
      }
      auto* list = static_cast<CLIPSPEC*>(MEM_NEW_PTR(u32(t.size() * sizeof(CLIPSPEC)), kMEM_CLEAR));
      if (!list) {
        _END(d, kMPR_ERR_FAILED);
        return 1;
      }
      for (std::size_t i = 0; i < t.size(); ++i) _ENTRY_SPEC(t[i], &list[i]);
      // The block now belongs to the completion, or is disposed of there when no command takes it.
      _END_HANDING(d, 0, list, u32(t.size() * sizeof(CLIPSPEC)));
      return 1;
    }
    case kMPR_DELETE_CLIP:
      if (!(a->spec.flags & kCLIPSPEC_CLIPID)) return 0;
      _ADD_DELETE(d, a->spec.clipId);
      // The command ends when the number is on the list. The deletion follows when the link is
      // idle, and a refusal by the server is merely logged.
      _END(d, 0);
      return 1;
    case kMPR_CMD29:
      _MPR_QRCP_DRV_LOG(d, nullptr, "MPR-ATTN");
      d->attention = 1;
      // For 50 frames the scheduler holds back the standby command, and the lamp shows it.
      d->attentionEnd = _NOW_PLUS_FRAMES(kRECOVERY_FRAMES);
      _DIRTY(d, kQRCP_DIRTY_LAMPS);
      _END(d, 0);
      return 1;
    default:
      return 0;
  }
}
