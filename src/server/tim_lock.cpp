// The time lock. Its settings are read once at start; the panel's changes take effect at the next
// start. Each source is polled from the "Timeman Lock" hook: a serial source through a pipe of the
// address's kind, a network source through a message client. Everything that arrives from a source
// is checked (start and end bytes, digits, a real calendar date and time) before the clock moves.
#include "server/tim_lock.h"

#include <cstring>

#include "framework/dt.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "platform/os_clock.h"
#include "server/devman.h"
#include "server/devman_msg.h"
#include "server/tim.h"

namespace {

const u8 kPREFS_FILE[] = "\x09" "Time Lock";
constexpr i16 kSTRINGS = 4570;  // 1 the panel's title, 2 and 3 its field labels
constexpr u32 kTICKS_PER_SECOND = 60;
// Marks are compared by signed difference: a poll interval is kept below half the tick range.
constexpr u32 kMAX_POLL_SECONDS = 0x7FFFFFFFu / kTICKS_PER_SECOND - 1;
constexpr u32 kNET_MIN_POLL_SECONDS = 30;
constexpr u32 kDCF_SIZE = 15;
constexpr u32 kSERIAL_TIME_SIZE = 22;
constexpr u32 kSERIAL_DATE_SIZE = 7;
constexpr u8 kCR = 13;
const u8 kTIME_SYNCHER[] = "\x0c" "Time-Syncher";

typedef struct TimLock {
  TimLockSettings prefs;   // as read at start
  TimLockSettings edit;    // the panel's working copy
  CLS_PIPE* pipes;         // list head of the serial source's pipe
  CLS_PIPE* pipe;          // sources 4 and 7
  CLS_CLIENT* client;      // source 2
  u32 hook;                // "Timeman Lock", 0 while the lock is stopped
  u32 pollDue;             // tick mark
  u8 dcfReported;          // "DCF Clock locked..." was logged and not taken back
  u8 dateQuery;            // the serial clock owes a date answer
  u8 outstanding;          // the time server owes an answer
  u8 dcf[kDCF_SIZE];       // the DCF77 frame being received
  u8 dcfHave;              // its bytes so far
  u8 dcfTaken;             // a whole frame was taken in this pass
} TimLock;

TimLock gLOCK;

bool _PASSED(u32 mark) { return i32(OS_CLOCK_TICKS() - mark) >= 0; }

void _ARM(u32 seconds) {
  if (seconds > kMAX_POLL_SECONDS) seconds = kMAX_POLL_SECONDS;
  gLOCK.pollDue = OS_CLOCK_TICKS() + seconds * kTICKS_PER_SECOND;
}

void _LOG(const char* text) { _DEVMAN_LOG(4, text, 0); }

bool _DIGIT(u8 c, u32* value) {
  if (c < '0' || c > '9') return false;
  *value = u32(c - '0');
  return true;
}

// Two ASCII digits, the first one the units (least significant first) or the tens.
bool _PAIR(const u8* p, bool unitsFirst, u32* value) {
  u32 a, b;
  if (!_DIGIT(p[0], &a) || !_DIGIT(p[1], &b)) return false;
  *value = unitsFirst ? a + 10 * b : 10 * a + b;
  return true;
}

// The day number of a calendar date; false when it is not a real date.
bool _DATE(u32 year, u32 month, u32 day, u32* dayNumber) {
  if (month < 1 || month > 12 || day < 1 || day > DT_MONTHLEN(i32(month), i32(year))) return false;
  DTDATE d{};
  d.year = u16(year);
  d.month = u16(month);
  d.day = u16(day);
  DT_DATE_TO_GDN(&d);
  *dayNumber = u32(d.gdn);
  return true;
}

bool _WRITE(const char* text) {
  const u16 n = u16(std::strlen(text));
  return gLOCK.pipe && CLS_PIPE_WRITE_EXTENDED(gLOCK.pipe, text, n, 0, 0) == n;
}

// Reads exactly n waiting bytes; false when fewer came.
bool _READ(u8* buffer, u16 n) {
  u16 got = 0;
  while (got < n) {
    u16 len = u16(n - got);
    if (!CLS_PIPE_READ(gLOCK.pipe, buffer + got, &len) || len == 0) return false;
    got = u16(got + len);
  }
  return true;
}

// The receiver sends a frame every half second, asked or not. Whatever waits is taken on every
// pass, and the newest whole frame in it (found by its start and end bytes) is the one used; a
// frame still arriving is kept for the next pass, so a read never cuts a frame in two and the
// frames after it stay whole.
bool _DCF_TAKE(u8* frame) {
  u16 waiting = 0;
  CLS_PIPE_COUNT(gLOCK.pipe, &waiting);
  while (waiting > 0) {
    u8 chunk[64];
    u16 n = waiting < sizeof chunk ? waiting : u16(sizeof chunk);
    if (!CLS_PIPE_READ(gLOCK.pipe, chunk, &n) || n == 0) break;
    waiting = u16(waiting - (n < waiting ? n : waiting));
    for (u16 i = 0; i < n; ++i) {
      // Only a start byte opens a frame; anything before it is noise.
      if (gLOCK.dcfHave == 0 && chunk[i] != 0x02) continue;
      gLOCK.dcf[gLOCK.dcfHave++] = chunk[i];
      if (gLOCK.dcfHave < kDCF_SIZE) continue;
      if (gLOCK.dcf[kDCF_SIZE - 1] == 0x03) {
        std::memcpy(frame, gLOCK.dcf, kDCF_SIZE);
        gLOCK.dcfTaken = 1;
        gLOCK.dcfHave = 0;
        continue;
      }
      // No end byte where it belongs: start again at the next start byte inside the bytes held.
      u32 next = 1;
      while (next < kDCF_SIZE && gLOCK.dcf[next] != 0x02) ++next;
      gLOCK.dcfHave = u8(kDCF_SIZE - next);
      std::memmove(gLOCK.dcf, gLOCK.dcf + next, gLOCK.dcfHave);
    }
  }
  const bool taken = gLOCK.dcfTaken;
  gLOCK.dcfTaken = 0;
  return taken;
}

void _IDLE_DCF() {
  if (!gLOCK.pipe) return;
  u8 r[kDCF_SIZE];
  if (_DCF_TAKE(r)) {
    _ARM(gLOCK.prefs.pollSeconds);
    QVT t;
    u8 locked = 0;
    if (!TIM_LOCK_DCF_PARSE(r, kDCF_SIZE, &t, &locked)) return;
    if (locked) {
      TIM_SETCURTIME(&t);
      if (!gLOCK.dcfReported) _LOG("DCF Clock locked...");
      gLOCK.dcfReported = 1;
    } else if (gLOCK.dcfReported) {
      _LOG("DCF Clock NOT locked...");
      gLOCK.dcfReported = 0;
    }
    return;
  }
  if (_PASSED(gLOCK.pollDue)) {
    _WRITE("S");
    _ARM(gLOCK.prefs.pollSeconds);
  }
}

void _SERIAL_TIME(const u8* r) {
  u32 word;
  if (!TIM_LOCK_SERIAL_TIME_PARSE(r, kSERIAL_TIME_SIZE, &word)) return;
  QVT t;
  TIM_GETCURTIME(&t);
  QVT_SET_TIME_WORD(&t, word);
  TIM_SETCURTIME(&t);
  // In the day's last minute the date answer could belong to either day: ask for it next time.
  QVT now;
  TIM_GETCURTIME(&now);
  if (now.hour == 23 && now.minute == 59) return;
  CLS_PIPE_FLUSH(gLOCK.pipe);
  _WRITE("D\r");
  gLOCK.dateQuery = 1;
}

void _SERIAL_DATE(const u8* r) {
  u32 day;
  if (!TIM_LOCK_SERIAL_DATE_PARSE(r, kSERIAL_DATE_SIZE, &day)) return;
  QVT now;
  TIM_GETCURTIME(&now);
  if (now.day == day) return;
  now.day = day;  // the time of day is the clock's own: no offset applies to it
  QVT_SET(&now);
}

void _IDLE_SERIAL() {
  if (!gLOCK.pipe) return;
  const u16 expected = u16(gLOCK.dateQuery ? kSERIAL_DATE_SIZE : kSERIAL_TIME_SIZE);
  u16 waiting = 0;
  CLS_PIPE_COUNT(gLOCK.pipe, &waiting);
  if (waiting == expected) {
    u8 r[kSERIAL_TIME_SIZE];
    const bool read = _READ(r, expected);
    if (!gLOCK.dateQuery) {
      _ARM(gLOCK.prefs.pollSeconds);
      if (read) _SERIAL_TIME(r);
    } else {
      gLOCK.dateQuery = 0;
      if (read) _SERIAL_DATE(r);
    }
    return;
  }
  if (_PASSED(gLOCK.pollDue)) {
    CLS_PIPE_FLUSH(gLOCK.pipe);
    _WRITE("T\r");
    // A date answer that never came must not keep the next time answers unread.
    gLOCK.dateQuery = 0;
    _ARM(gLOCK.prefs.pollSeconds);
  }
}

void _IDLE_NETWORK() {
  if (!gLOCK.client) return;
  CLS_CLIENT_IDLE(gLOCK.client);
  if (gLOCK.outstanding || !_PASSED(gLOCK.pollDue)) return;
  gLOCK.outstanding = 1;
  if (CLS_CLIENT_IS_ONLINE(gLOCK.client)) {
    CLS_CLIENT_SEND(gLOCK.client, nullptr, kDEVMAN_MSG_TIME, 0);
  } else if (!CLS_CLIENT_OPEN_ASYNC(gLOCK.client, &gLOCK.prefs.address)) {
    gLOCK.outstanding = 0;
  }
}

void _PIPE_STATUS(CLS_PIPE*, i16, void*) {}

// The panel: 1 the check box, 2 the offset, 3 the source pop-up (an item's number is its source),
// 4 the connection button, 5 the poll interval. It edits a copy, written on OK.
enum : u16 { kP_FLAG = 1, kP_OFFSET = 2, kP_SOURCE = 3, kP_CONNECTION = 4, kP_POLL = 5 };
constexpr i16 kSOURCE_MENU = 4571;

f64 _PANEL_NUMBER(QVWIND* w, u16 element, f64 fallback, f64 minimum, f64 maximum) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->numberFieldValue) return fallback;
  const f64 v = ui->numberFieldValue(w, element);
  if (!(v >= minimum)) return minimum;
  return v > maximum ? maximum : v;
}

void _PANEL_SETUP(QVWIND* w, const TimLockSettings& p) {
  const QVUISERVICES* ui = QV_UI();
  if (!w) return;
  // the item list's labels (strings 2 and 3 of the list) name the number fields
  const u8 none[1] = {0};
  if (ui->elementSetValue) ui->elementSetValue(w, kP_FLAG, p.flag ? 1 : 0);
  if (ui->numberFieldInit) ui->numberFieldInit(w, kP_OFFSET, none, 3, 4, -kTIM_OFFSET_MAX, kTIM_OFFSET_MAX);
  if (ui->elementSetValue) ui->elementSetValue(w, kP_OFFSET, p.offset);
  if (ui->popupInit) ui->popupInit(w, kP_SOURCE, kSOURCE_MENU, none, 0);  // labelled by the list
  if (ui->elementSetValue) ui->elementSetValue(w, kP_SOURCE, p.source);
  if (ui->numberFieldInit) ui->numberFieldInit(w, kP_POLL, none, 3, 4, 0, 4294967295.0);
  if (ui->elementSetValue) ui->elementSetValue(w, kP_POLL, i32(p.pollSeconds > 0x7FFFFFFF ? 0x7FFFFFFF : p.pollSeconds));
  if (ui->focusChainAdd) {
    ui->focusChainAdd(w, kP_OFFSET);
    ui->focusChainAdd(w, kP_POLL);
  }
}

void _PANEL_ACCEPT(QVWIND* w, TimLockSettings* p) {
  const QVUISERVICES* ui = QV_UI();
  if (w && ui->elementGetValue) {
    const i32 source = ui->elementGetValue(w, kP_SOURCE);
    if (source >= 1 && source <= 0xFFFF) p->source = u16(source);
  }
  if (w) {
    p->offset = i32(_PANEL_NUMBER(w, kP_OFFSET, p->offset, -kTIM_OFFSET_MAX, kTIM_OFFSET_MAX));
    p->pollSeconds = u32(_PANEL_NUMBER(w, kP_POLL, p->pollSeconds, 0, 4294967295.0));
  }
}

u32 _TIM_PREFS(struct QVWIND* w, i16 message, u16 a, u16, struct QVELEMENT*, std::uintptr_t, void*) {
  switch (message) {
    case kPP_MSG_SETUP:
      gLOCK.edit = gLOCK.prefs;
      _PANEL_SETUP(w, gLOCK.edit);
      return 1;
    case kPP_MSG_HIT:
      if (a == kP_CONNECTION) {
        CLS_SELECT_HOST(&gLOCK.edit.address, reinterpret_cast<const u8*>("\x11" "Setup Connection:"));
        return 1;
      }
      if (a != kP_FLAG) return 0;
      gLOCK.edit.flag = gLOCK.edit.flag ? 0 : 1;
      if (w && QV_UI()->elementSetValue) QV_UI()->elementSetValue(w, kP_FLAG, gLOCK.edit.flag ? 1 : 0);
      return 1;
    case kPP_MSG_ACCEPT:
      _PANEL_ACCEPT(w, &gLOCK.edit);
      TIM_LOCK_PREFS_SAVE(&gLOCK.edit);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// ---- records ----

void _TIM_SWIXEL_NET_TIME_REPLY(NetTimeReply* r) {
  if (!r) return;
  r->day = M2I_L(r->day);
  r->subSecond = M2I_L(r->subSecond);
  r->hardware = M2I_L(r->hardware);
  r->offset = i32(M2I_L(u32(r->offset)));
}

// ---- settings ----

void TIM_LOCK_PREFS_DEFAULT(TimLockSettings* p) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  CLS_ADR_INIT(&p->address);
  p->address.kind = kCLS_ADR_SERIAL;
  p->source = kTIM_SOURCE_NONE;
  p->pollSeconds = 30;
}

void TIM_LOCK_PREFS_LOAD() {
  TIM_LOCK_PREFS_DEFAULT(&gLOCK.prefs);
  TimLockSettings read = gLOCK.prefs;
  if (FT_PREFS_READ(&read, sizeof read, kPREFS_FILE, ap.settingsFolder, 2, nullptr, nullptr) == 0) return;
  if (read.offset > kTIM_OFFSET_MAX) read.offset = kTIM_OFFSET_MAX;
  if (read.offset < -kTIM_OFFSET_MAX) read.offset = -kTIM_OFFSET_MAX;
  CLS_ADR_CLAMP(&read.address);
  gLOCK.prefs = read;
}

bool TIM_LOCK_PREFS_SAVE(const TimLockSettings* p) {
  return p && FT_PREFS_WRITE(p, sizeof *p, kPREFS_FILE, ap.settingsFolder, 2, nullptr);
}

TimLockSettings* TIM_LOCK_PREFS() { return &gLOCK.prefs; }
CLS_PIPE* TIM_LOCK_PIPE() { return gLOCK.pipe; }
i32 TIM_LOCK_OFFSET() { return gLOCK.prefs.offset; }

void TIM_APPEND_PREFS(PPDIALOG* dialog) {
  if (!dialog) return;
  Str255 title;
  GET_IND_STRING(title, kSTRINGS, 1);
  if (title[0] == 0) QV_PSTR_FROM_C(title, "Time Lock");
  PP_ADD_PANEL(dialog, title, kSTRINGS, 0, _TIM_PREFS, &gLOCK.edit, FOURCC("TMAN"));
}

// ---- the lock ----

void _TIM_LOCK_INIT() {
  if (gLOCK.hook) return;
  gLOCK.dcfReported = gLOCK.dateQuery = gLOCK.outstanding = 0;
  gLOCK.dcfHave = gLOCK.dcfTaken = 0;
  switch (gLOCK.prefs.source) {
    case kTIM_SOURCE_DCF77:
    case kTIM_SOURCE_SERIAL:
      _ARM(kTIM_FIRST_POLL_SECONDS);
      gLOCK.pipe = CLS_PIPE_NEW(&gLOCK.pipes, gLOCK.prefs.address.kind, _PIPE_STATUS, nullptr, 0, 0);
      if (gLOCK.pipe && !CLS_PIPE_OPEN(gLOCK.pipe, &gLOCK.prefs.address))
        _DEVMAN_LOG(4, "[Time Lock] The time source's line could not be opened", -1);
      break;
    case kTIM_SOURCE_NETWORK:
      _ARM(kTIM_FIRST_POLL_SECONDS);
      gLOCK.client = CLS_CLIENT_INIT(_TIN_TN_DATA, nullptr, _TIN_TN_STATUS, nullptr);
      break;
    default:
      break;
  }
  // A DCF77 receiver's frames come unasked every half second: they are read on every pass, so each
  // is taken as it arrives. The sources that answer a query are looked at on every 50th.
  const u16 divider = gLOCK.prefs.source == kTIM_SOURCE_DCF77 ? 1 : kTIM_LOCK_DIVIDER;
  gLOCK.hook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_TIM_LOCK_IDLE, nullptr, kQVHOOK_IDLE, "Timeman Lock", divider);
}

void _TIM_LOCK_KILL() {
  if (gLOCK.hook) QV_CORE_HOOK_UNREGISTER(gLOCK.hook);
  gLOCK.hook = 0;
  if (gLOCK.pipe) {
    CLS_PIPE_CLOSE(gLOCK.pipe);
    CLS_PIPE_KILL(gLOCK.pipe, &gLOCK.pipes);
  }
  gLOCK.pipe = nullptr;
  if (gLOCK.client) {
    if (gLOCK.client->pipe) CLS_PIPE_CLOSE(gLOCK.client->pipe);
    CLS_CLIENT_KILL(gLOCK.client);
  }
  gLOCK.client = nullptr;
}

void _TIM_LOCK_IDLE(void*) {
  switch (gLOCK.prefs.source) {
    case kTIM_SOURCE_DCF77: _IDLE_DCF(); break;
    case kTIM_SOURCE_SERIAL: _IDLE_SERIAL(); break;
    case kTIM_SOURCE_NETWORK: _IDLE_NETWORK(); break;
    default: break;
  }
}

bool TIM_LOCK_HANDLE_SERVER_MESSAGE(CLS_SERVER* server, i32 code, void*, CLS_PIPE* pipe) {
  if (u32(code) != kDEVMAN_MSG_TIME) return false;
  QVT now;
  NetTimeReply r{};
  r.subSecond = TIM_GETCURTIME(&now);
  r.time[0] = now.hour;
  r.time[1] = now.minute;
  r.time[2] = now.second;
  r.time[3] = now.frame;
  r.day = now.day;
  r.hardware = CLS_GET_HARDWARE_ADR(nullptr);
  r.offset = gLOCK.prefs.offset;
  _TIM_SWIXEL_NET_TIME_REPLY(&r);
  if (server && pipe) CLS_SERVER_SEND(server, pipe, &r, kDEVMAN_MSG_TIME, sizeof r);
  return true;
}

// ---- frames from the sources ----

bool TIM_LOCK_DCF_PARSE(const u8* r, u32 size, QVT* out, u8* locked) {
  if (!r || size < kDCF_SIZE || r[0] != 0x02 || r[14] != 0x03) return false;
  u32 v[6];
  for (u32 i = 0; i < 6; ++i)
    if (!_PAIR(r + 1 + 2 * i, true, &v[i])) return false;
  const u32 seconds = v[0], minutes = v[1], hours = v[2], day = v[3], month = v[4];
  const u32 year = v[5] <= 94 ? 2000 + v[5] : 1900 + v[5];
  u32 dayNumber;
  if (hours > 23 || minutes > 59 || seconds > 59 || !_DATE(year, month, day, &dayNumber)) return false;
  if (out) {
    out->hour = u8(hours);
    out->minute = u8(minutes);
    out->second = u8(seconds);
    out->frame = 0;
    out->day = dayNumber;
  }
  if (locked) *locked = (r[13] & 0x04) ? 1 : 0;
  return true;
}

bool TIM_LOCK_SERIAL_TIME_PARSE(const u8* r, u32 size, u32* timeWord) {
  if (!r || size < kSERIAL_TIME_SIZE || r[14] != kCR) return false;
  u32 hours, minutes, seconds;
  if (!_PAIR(r + 15, false, &hours) || !_PAIR(r + 17, false, &minutes) || !_PAIR(r + 19, false, &seconds))
    return false;
  if (hours > 23 || minutes > 59 || seconds > 59) return false;
  if (timeWord) *timeWord = SMPTE_MAKE(u8(hours), u8(minutes), u8(seconds), 0);
  return true;
}

bool TIM_LOCK_SERIAL_DATE_PARSE(const u8* r, u32 size, u32* day) {
  if (!r || size < kSERIAL_DATE_SIZE || r[6] != kCR) return false;
  u32 year, month, date;
  if (!_PAIR(r, false, &year) || !_PAIR(r + 2, false, &month) || !_PAIR(r + 4, false, &date)) return false;
  year = year <= 98 ? 2000 + year : 1900 + year;
  u32 dayNumber;
  if (!_DATE(year, month, date, &dayNumber)) return false;
  if (day) *day = dayNumber;
  return true;
}

// ---- the network source ----

u32 _TIN_TN_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE*) {
  if (code != kDEVMAN_MSG_TIME || !data) {
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  const u8* b = static_cast<const u8*>(data);
  bool set = false;
  if (size == 8 || size >= sizeof(NetTimeReply)) {
    NetTimeReply r{};
    std::memcpy(&r, b, size == 8 ? 8 : sizeof r);
    _TIM_SWIXEL_NET_TIME_REPLY(&r);
    const u32 fps = u32(SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond + 0.999f);
    const bool valid = r.time[0] < 24 && r.time[1] < 60 && r.time[2] < 60 && r.time[3] < fps;
    // An answer from this machine itself would only lock the clock to itself.
    const u32 own = CLS_GET_HARDWARE_ADR(nullptr);
    const bool self = size != 8 && r.hardware != 0 && r.hardware == own;
    if (valid && !self) {
      QVT t{r.time[0], r.time[1], r.time[2], r.time[3], r.day};
      TIM_SETCURTIME(&t);
      set = true;
    }
  }
  if (set) _ARM(gLOCK.prefs.pollSeconds < kNET_MIN_POLL_SECONDS ? kNET_MIN_POLL_SECONDS : gLOCK.prefs.pollSeconds);
  gLOCK.outstanding = 0;
  MEM_DISPOSE_PTR(&data);
  return 0;
}

void _TIN_TN_STATUS(CLS_PIPE* pipe, i16 status, void*) {
  switch (status) {
    case kCLS_PIPE_OPENED:
    case kCLS_PIPE_REOPENED: {
      Str255 machine;
      CLS_GET_MACHINE_NAME(machine);
      CLS_PAD_SND_IDENT_MSG(pipe, machine, kTIME_SYNCHER, 0);
      // The request that opened the connection is asked now that it is open.
      gLOCK.outstanding = 0;
      break;
    }
    case kCLS_PIPE_BROKEN:
    case kCLS_PIPE_CLOSED:
      gLOCK.outstanding = 0;
      break;
    default:
      break;
  }
}
