// Serial connections: the port list and its saved settings, opening through termios, the data
// modes, the dump file, and the Hayes modem sequences (dial, answer, carrier watch, hang-up).
// Everything runs on the main thread; reads never block. Plain writes block until the line has
// sent the bytes; asynchronous writes (every serial pipe's) never do: what the line does not take
// at once waits in the connection's bounded output queue, sent from every idle, and a line that
// takes nothing for kC_OUT_STALL_S while bytes wait is given up like a line that hung up. Bytes
// from the line and records from the settings file are outside input: every length and index
// taken from them is checked against the field or buffer it lands in.
#include "net/c.h"

#include <bit>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/str.h"
#include "platform/os_serial.h"

// Keeps one C_SYS with a linked list of C_CON records, one per port, built by C_INIT on first use
// and released by _C_KILL. Opening a connection installs function pointers for its kind, either
// the serial operations or stubs that refuse, and plain sends and receives go through them. The
// waiting count and the lost-line flag are refreshed by C_IDLE, so a receive runs it before it
// looks at either. Dialling and hanging up are step machines held in modemStep, advanced by
// repeated calls of C_OPEN_ASYNC_TEST and C_CLOSE_ASYNC_TEST. Settings are stored as fixed-size
// records that find their port by name.
C_SYS* C_SYSTEM = nullptr;

namespace {

constexpr u32 kCOMM = FOURCC("COMM");
constexpr u32 kPREF = FOURCC("pref");
constexpr i16 kMODEM_TEXTS = 3000;  // string list of the modem's answers and the dialogs' labels
constexpr u32 kCOMM_READ_LIMIT = sizeof(C_COMM_RECORD) * 4096;

// Matcher slots while dialling and while answering.
enum : u8 {
  kWF_CONNECT5 = 0,
  kWF_CONNECT4 = 1,
  kWF_NO_CARRIER = 2,
  kWF_NO_DIALTONE = 3,  // answering: RING
  kWF_BUSY = 4,
  kWF_NO_ANSWER = 5,
  kWF_ERROR = 6,
  kWF_OK = 7,
};
constexpr u8 kWF_RING = 3;

const char* const kDIAL_PATTERNS[8] = {"CONNECT ~~~~~\r\n", "CONNECT ~~~~\r\n", "NO CARRIER\r\n",
                                       "NO DIALTONE\r\n",   "BUSY\r\n",         "NO ANSWER\r\n",
                                       "ERROR\r\n",         "OK\r\n"};
const char* const kANSWER_PATTERNS[4] = {"CONNECT ~~~~~\r\n", "CONNECT ~~~~\r\n", "NO CARRIER\r\n", "RING\r\n"};
// String list items logged for the failing answers of slots 2 to 6, and for a time-out.
constexpr i16 kFAIL_ITEMS[8] = {0, 0, 9, 10, 11, 12, 13, 0};
constexpr i16 kITEM_TIMEOUT = 15;

// ---- small string helpers ----

void _PCOPY(StringPtr dst, ConstStringPtr src, u8 max) {
  // Cuts to max characters, so callers pass the field size less one for the length byte. A null
  // source gives an empty string: a 40-character name copied with max 31 keeps its first 31.
  const u8 n = src ? (src[0] > max ? max : src[0]) : 0;
  if (n) std::memcpy(dst + 1, src + 1, n);
  dst[0] = n;
}

// Appends a C string to a Pascal string and silently drops what goes past 255 characters, the most
// the length byte can tell.
void _PADDC(StringPtr s, const char* text) {
  for (; *text && s[0] < 255; ++text) s[++s[0]] = u8(*text);
}

void _PSTR(StringPtr s, const char* text) {
  s[0] = 0;
  _PADDC(s, text);
}

void _LOG(const char* where, i32 code, ConstStringPtr text) {
  Str255 w;
  _PSTR(w, where);
  QV_CORE_ERROR(w, code, text);
}

// Logs a text of the modem string list with the modem's tag text.
void _LOG_MODEM_FAILURE(i16 item) {
  Str255 where, text;
  GET_IND_STRING(where, kMODEM_TEXTS, item);
  _PSTR(text, "C_MODEM_CONNECT");
  QV_CORE_ERROR(where, -1, text);
}

// ---- the output queue ----

void _OUT_GIVE_UP(C_CON* con, const char* text, i32 code) {
  _LOG(text, code, con->portName);
  // The queue is emptied but its buffer stays allocated until _OUT_RESET. outGaveUp also stays set
  // until then, so later writes are refused until the port is closed and opened again.
  con->outStart = con->outLength = 0;
  con->outGaveUp = 1;
  con->lineLost = 1;  // reads fail too: the pipe on the line closes and its owner goes off-line
}

// Hands the line what it takes now.
void _OUT_FLUSH(C_CON* con) {
  // Repeats until the queue is empty or the line takes nothing more. A partial send only moves
  // outStart forward, so the unsent bytes stay where they are in the buffer.
  while (con->outLength && !con->outGaveUp) {
    const long n = OS_SERIAL_WRITE_NOWAIT(con->fd, con->outBytes + con->outStart, con->outLength);
    if (n < 0) {
      _OUT_GIVE_UP(con, "[SER] Write failed, output dropped", i32(-n));
      return;
    }
    if (n == 0) return;
    con->outStart += u32(n);
    con->outLength -= u32(n);
    // Progress of even one byte restarts the stall time; only a line that takes nothing at all for
    // the whole period is given up.
    con->outStallMark = TIMEOUT_MARK(0, kC_OUT_STALL_S);
  }
  con->outStart = 0;
}

// The mark means something only while bytes wait, so an empty queue never counts as stalled,
// however old its mark is.
void _OUT_CHECK_STALL(C_CON* con) {
  if (con->outLength && TIMEOUT_IS_EXPIRED(con->outStallMark))
    _OUT_GIVE_UP(con, "[SER] The line takes no data: output dropped, port off-line", i32(con->outLength));
}

// Used at open, at close and at exit. Clearing outGaveUp here is what makes a port usable again
// after its line was given up.
void _OUT_RESET(C_CON* con) {
  MEM_DISPOSE_PTR(&con->outBytes);
  con->outStart = con->outLength = 0;
  con->outStallMark = 0;
  con->outGaveUp = 0;
}

bool _SEND_TEXT(C_CON* con, ConstStringPtr text) { return C_SEND_DATA(con, kC_MODE_PSTR, text, nullptr); }

bool _SEND_C(C_CON* con, const char* text) {
  Str255 s;
  _PSTR(s, text);
  return _SEND_TEXT(con, s);
}

// One byte of input when one waits; false when none did.
bool _READ_BYTE(C_CON* con, u8* byte) {
  // A receive that finds nothing waiting succeeds with length 0, so the length has to be tested as
  // well as the result.
  u16 n = 1;
  return C_RECEIVE_DATA(con, kC_MODE_RAW, byte, &n, 1) && n == 1;
}

// A user's abort counts as a time-out, so the dialling steps end through the same path in both
// cases.
bool _EXPIRED(u32 mark) { return TIMEOUT_IS_EXPIRED(mark) || QV_CORE_USER_ABORTED(); }

void _INSTALL_OPS(C_CON* con) {
  if (con->kind == kC_KIND_SERIAL) {
    con->open = _C_SERIAL_OPEN;
    con->close = _C_SERIAL_CLOSE;
    con->write = _C_SERIAL_WRITE;
    con->read = _C_SERIAL_READ;
    con->idle = _C_SERIAL_IDLE;
  } else {
    con->open = _C_CMTB_OPEN;
    con->close = _C_CMTB_CLOSE;
    con->write = _C_CMTB_WRITE;
    con->read = _C_CMTB_READ;
    con->idle = _C_CMTB_IDLE;
  }
}

// Closes the port at once, leaving a modem off the line without its hang-up sequence (a failed
// dial or answer has nothing to hang up). The modem flag stays as it was.
void _CLOSE_WITHOUT_HANGUP(C_CON* con) {
  const u8 modem = con->modem;
  // With the modem flag set, C_CLOSE_ASYNC would only prepare the hang-up and leave the port open;
  // with it cleared, it closes the port in this call.
  con->modem = 0;
  C_CLOSE_ASYNC(con);
  con->modem = modem;
}

bool _SETTINGS_FILE(ConstStringPtr subFolder, const char* name, QVFSSPEC* spec) {
  if (!FT_GET_SYSTEM_PATH(2, spec, subFolder)) return false;
  _PSTR(spec->name, name);
  spec->longName[0] = 0;
  return true;
}

// The old file: the program's name followed by ".con".
bool _OLD_SETTINGS_FILE(ConstStringPtr subFolder, QVFSSPEC* spec) {
  if (!FT_GET_SYSTEM_PATH(2, spec, subFolder)) return false;
  // The name is cut to 250 characters so that the four of ".con" always fit: 254 at most, within
  // the 255 of a Pascal string.
  _PCOPY(spec->name, ap.programName, 250);
  _PADDC(spec->name, ".con");
  spec->longName[0] = 0;
  return true;
}

C_CON* _FIND_NAME(ConstStringPtr name) {
  if (!C_SYSTEM || !name) return nullptr;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next)
    if (STR_COMPARE(c->portName, name) == 0) return c;
  return nullptr;
}

// A record whose port is not in the list now is dropped, and a port without a record keeps its
// defaults. The name is copied with a bound first, because its length byte comes from the file.
void _APPLY_RECORD(C_COMM_RECORD* rec) {
  if (rec->kind != kC_KIND_SERIAL) return;
  Str255 name;
  _PCOPY(name, rec->portName, sizeof rec->portName - 1);
  C_CON* con = _FIND_NAME(name);
  if (!con) return;
  con->dialMode = rec->dialMode;
  con->modem = rec->modem;
  _PCOPY(con->modemInit, rec->modemInit, sizeof con->modemInit - 1);
  _PCOPY(con->dialPrefix, rec->dialPrefix, sizeof con->dialPrefix - 1);
  std::memcpy(&con->settings, rec->line, sizeof con->settings);
  con->packetSize = rec->packetSize;
  con->customSpeed = rec->customSpeed;
  con->reserved = rec->reserved;
}

// Reads every 'COMM' record of an open settings file into the connections it names.
void _READ_RECORDS(FTREF* ref) {
  FTTAG tag;
  void* data = nullptr;
  while (FT_R_READ_RECORD(ref, &tag, &data, kCOMM_READ_LIMIT)) {
    // Both the type and the exact record size must fit, since the loop below steps through the
    // data by sizeof(C_COMM_RECORD). Another size would put the later records at wrong offsets.
    const bool ours = tag.type == kCOMM && tag.size == sizeof(C_COMM_RECORD);
    if (ours && data) {
      for (u32 i = 0; i < tag.count; ++i) {
        C_COMM_RECORD rec;
        // Each record is copied out because _C_COMM_SWIXEL changes it in place. The index is
        // widened to 64 bits so that the product cannot wrap.
        std::memcpy(&rec, static_cast<u8*>(data) + u64(i) * sizeof rec, sizeof rec);
        _C_COMM_SWIXEL(&rec);
        _APPLY_RECORD(&rec);
      }
    }
    MEM_DISPOSE_PTR(&data);
    // The first foreign record ends the reading, after its data has been released above.
    if (!ours) break;
  }
}

// The record is zeroed first, so that the unused tails of its strings reach the file as zeros and
// not as whatever the stack held. For a kind other than serial the line fields stay zero.
void _FILL_RECORD(const C_CON* con, C_COMM_RECORD* rec) {
  std::memset(rec, 0, sizeof *rec);
  rec->kind = con->kind;
  _PCOPY(rec->portName, con->portName, sizeof con->portName - 1);
  rec->modem = con->modem;
  _PCOPY(rec->modemInit, con->modemInit, sizeof con->modemInit - 1);
  _PCOPY(rec->dialPrefix, con->dialPrefix, sizeof con->dialPrefix - 1);
  rec->dialMode = con->dialMode;
  if (con->kind == kC_KIND_SERIAL) {
    std::memcpy(rec->line, &con->settings, sizeof con->settings);
    rec->packetSize = con->packetSize;
    rec->customSpeed = con->customSpeed;
    rec->reserved = con->reserved;
  }
}

// The speed codes of the line settings; 0 marks codes that open at 9600.
constexpr u32 kBAUDS[16] = {0, 300, 600, 1200, 1800, 2400, 0, 4800, 7200, 0, 14400, 19200, 38400, 57600, 115200,
                            230400};

// The code may come from the settings file, so it is checked against the table before use: 12
// gives 38400, while 9 and 20 both give 9600 without a notice. A speed from the table that the
// system lacks also falls back to 9600, but is logged.
u32 _BAUD(const C_CON* con) {
  const u8 code = con->settings.speed;
  u32 baud = code < 16 ? kBAUDS[code] : 0;
  if (!baud) return 9600;
  if (!OS_SERIAL_BAUD_SUPPORTED(baud)) {
    _LOG("[SER] Speed not available on this system, opening at 9600", i32(baud), con->portName);
    return 9600;
  }
  return baud;
}

}  // namespace

// What termios cannot do here is logged as a notice and left out.
void _C_SERIAL_LINE(const C_CON* con, OS_SERIAL_LINE* out) {
  const C_SERIAL_SETTINGS& s = con->settings;
  OS_SERIAL_LINE line{};
  line.baud = _BAUD(con);
  // Codes 1, 2 and 3 stand for 5, 6 and 7 data bits and all others for 8, so an unexpected value
  // from a settings file still gives a usable line.
  line.dataBits = s.dataBits == 1 ? 5 : s.dataBits == 2 ? 6 : s.dataBits == 3 ? 7 : 8;
  line.parity = s.parity == 2 ? 1 : s.parity == 3 ? 2 : 0;
  line.stopBits = s.stopBits == 3 ? 2 : 1;
  // Handshake 2 is software flow control, 3 hardware and 4 both. The hardware switch goes on when
  // either the CTS or the RTS bit is set; outputLines of 1, CTS alone, therefore turns on both and
  // logs the notice.
  if (s.handshake == 3 || s.handshake == 4) {
    const bool cts = s.outputLines & 1, rts = s.outputLines & 8;
    line.hardwareFlow = cts || rts;
    if (cts != rts)
      _LOG("[SER] CTS and RTS flow control are one switch on this system: both are on", 0, con->portName);
    if (s.inputLines & 1) _LOG("[SER] DSR output flow control is not available on this system", 0, con->portName);
    if (s.inputLines & 8) _LOG("[SER] DTR input flow control is not available on this system", 0, con->portName);
  }
  line.softwareFlow = s.handshake == 2 || s.handshake == 4;
  line.xonChar = s.xonChar;
  line.xoffChar = s.xoffChar;
  line.stripEighthBit = s.dataBits == 3;
  line.ignoreParityErrors = s.parity == 1;
  *out = line;
}

namespace {

// Shared by the plain and the asynchronous send. Only raw mode takes the byte count from length;
// the string modes find it in the data. On return length holds the bytes accepted, or 0 when the
// write failed.
bool _SEND(C_CON* con, i16 mode, const void* data, u16* length, bool async) {
  if (!con || con->state != kC_STATE_OPEN || !con->write) {
    if (length) *length = 0;
    return false;
  }
  const u8* bytes = static_cast<const u8*>(data);
  u16 n = 0;
  switch (mode) {
    case kC_MODE_RAW:
      if (!length || !bytes) return false;
      n = *length;
      break;
    case kC_MODE_PSTR:
      if (!bytes) break;
      n = bytes[0];
      ++bytes;
      break;
    case kC_MODE_CSTR:
      // The search for the terminator stops at 65535 characters, the largest count a u16 can
      // carry, so a longer string is cut there.
      if (bytes) n = u16(strnlen(reinterpret_cast<const char*>(bytes), 0xFFFF));
      break;
    case kC_MODE_BREAK:
      // For a break, length carries the duration and is left as it was. The break goes straight to
      // the line, also when the asynchronous call asked for it, and does not wait for queued
      // output.
      return _C_SERIAL_SND_BREAK(con, length ? *length : 0);
    default:
      if (length) *length = 0;
      return false;
  }
  if (!bytes) {
    if (length) *length = 0;
    return false;
  }
  const bool ok = async ? _C_SERIAL_WRITE_ASYNC(con, bytes, &n) : con->write(con, bytes, &n);
  if (length) *length = ok ? n : 0;
  return ok;
}

}  // namespace

// ---- records ----

void _C_COMM_SWIXEL(C_COMM_RECORD* rec) {
  // The file holds its 16-bit fields in little-endian order, so only a big-endian machine swaps.
  // Swapping twice restores the value, which lets the same function serve reading and writing.
  if constexpr (std::endian::native == std::endian::big) {
    auto swap = [](u16 v) { return u16((v << 8) | (v >> 8)); };
    rec->kind = i16(swap(u16(rec->kind)));
    rec->packetSize = swap(rec->packetSize);
    rec->customSpeed = swap(rec->customSpeed);
    rec->reserved = swap(rec->reserved);
    rec->dialMode = swap(rec->dialMode);
  } else {
    (void)rec;
  }
}

// ---- the layer ----

// The port menu (3000): one item per connection in list order (the resource gives it no items of
// its own). The first menu, and one the window layer has made anew since, is filled here, after
// what an earlier start of the layer left in it is taken out: true then.
bool _C_PORT_MENU_REFRESH(C_SYS* sys) {
  if (!sys) return false;
  if ((ap.flags & kAP_NO_UI) || !QV_UI()->menuGet || !QV_UI()->menuAppendItem) {
    sys->menu = nullptr;
    return false;
  }
  void* menu = QV_UI()->menuGet(kC_PORT_MENU);
  // False here means the menu is the one already filled. C_PREF_ADD_PORT relies on that: it then
  // appends just its own new item.
  if (menu == sys->menu) return false;
  sys->menu = menu;
  if (!menu) return false;
  if (QV_UI()->menuCountItems && QV_UI()->menuDeleteItem)
    for (u16 n = QV_UI()->menuCountItems(menu); n > 0; --n) QV_UI()->menuDeleteItem(menu, n);
  for (C_CON* con = sys->list; con; con = con->next) QV_UI()->menuAppendItem(menu, con->portName);
  return true;
}

// Safe to call repeatedly: once the system record exists it returns at once, and the index and
// name lookups call it so that the layer starts on first use.
bool C_INIT() {
  if (C_SYSTEM) return true;
  C_SYSTEM = static_cast<C_SYS*>(MEM_NEW_PTR(sizeof(C_SYS), kMEM_CLEAR));
  if (!C_SYSTEM) return false;
  C_SYSTEM->exitHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_C_KILL, nullptr, kQVHOOK_EXIT_AFTER_UI, "User", 1);
  _C_SERIAL_ADD_PORTS(C_SYSTEM);
  u16 position = 0;
  for (C_CON* con = C_SYSTEM->list; con; con = con->next) {
    con->state = kC_STATE_NEVER;
    _PSTR(con->modemInit, "E0Q0V1X4&D2\\N0");
    con->dialMode = 2;
    con->modem = 0;
    con->index = position++;
    _C_SETDEFAULTS(con);
  }
  _C_PORT_MENU_REFRESH(C_SYSTEM);
  // Comes after the ports are listed and given defaults: records are applied only to connections
  // found by name, and a default set later would overwrite them.
  C_RESTORE_SETTINGS(0, ap.settingsFolder);
  return true;
}

void _C_SETDEFAULTS(C_CON* con) {
  if (!con) return;
  _PSTR(con->modemInit, "E0Q0V1X4&K3\\N0");
  con->dialMode = 2;
  con->modem = 0;
  if (con->kind != kC_KIND_SERIAL) return;
  con->settings = C_SERIAL_SETTINGS{9, 4, 1, 1, 1, 1, 17, 19, 8, 0};
  con->packetSize = 2000;
  con->customSpeed = 75;
  con->reserved = 0;
}

void _C_KILL(void*) {
  if (!C_SYSTEM) return;
  // Saved while the list still exists, because the records are filled from the connections freed
  // below.
  C_SAVE_SETTINGS(ap.settingsFolder);
  // At exit nothing waits out a modem's hang-up pauses: the port is closed at once.
  for (C_CON* con = C_SYSTEM->list; con; con = con->next) {
    if (con->state == kC_STATE_OPEN) _CLOSE_WITHOUT_HANGUP(con);
    MEM_DISPOSE_PTR(&con->modemContext);
    _OUT_RESET(con);
  }
  MEM_LLD_DISPOSE(&C_SYSTEM->list);
  // The hook's number lives in the system record, so it is kept aside before that record is freed.
  const u32 hook = C_SYSTEM->exitHook;
  MEM_DISPOSE_PTR(&C_SYSTEM);
  if (hook) QV_CORE_HOOK_UNREGISTER(hook);
}

C_SYS* C_GETSYSPTR() { return C_INIT() ? C_SYSTEM : nullptr; }

// Searches by the stored index, not by list position. The two differ once a port in the middle has
// been deleted, and an index held by an owner still finds its own port.
C_CON* C_CON_FROM_INDEX(u16 index) {
  if (!C_INIT()) return nullptr;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next)
    if (c->index == index) return c;
  return nullptr;
}

void C_NAME_FROM_INDEX(u16 index, StringPtr name) {
  if (!name) return;
  name[0] = 0;
  if (C_CON* c = C_CON_FROM_INDEX(index)) _PCOPY(name, c->portName, sizeof c->portName - 1);
}

i32 C_INDEX_FROM_NAME(ConstStringPtr name) {
  if (!C_INIT()) return -1;
  C_CON* c = _FIND_NAME(name);
  return c ? i32(c->index) : -1;
}

// ---- opening and closing ----

C_CON* C_OPEN_ASYNC(i16 index, StringPtr phone) {
  if (!C_INIT() || index < 0) return nullptr;
  C_CON* con = C_CON_FROM_INDEX(u16(index));
  if (!con) return nullptr;
  _INSTALL_OPS(con);
  // A port that is already open is handed back as it stands: no new dial starts and the phone
  // number is ignored.
  if (con->state == kC_STATE_OPEN) return con;
  // A modem port cannot be opened without a number to dial; this is checked before the port is
  // touched. C_LISTEN gets around it by clearing the modem flag for the call.
  if (con->modem && (!phone || !phone[0])) return nullptr;
  // The cut is made in the caller's own string, so the caller sees the shortened number as well.
  if (phone && phone[0] > 31) phone[0] = 31;
  _PCOPY(con->phone, phone, 31);
  if (!con->open(con) || con->state != kC_STATE_OPEN) return nullptr;
  if (!con->modem) return con;
  if (!con->modemContext) {
    con->modemContext = static_cast<C_MODEM*>(MEM_NEW_PTR(sizeof(C_MODEM), kMEM_CLEAR));
    if (!con->modemContext) {
      _CLOSE_WITHOUT_HANGUP(con);
      return nullptr;
    }
  }
  // Starts the dial at step 0 and runs that step now, which sends the first AT. The connection is
  // returned while still dialling; the owner polls C_OPEN_ASYNC_TEST until it answers 0 or -1.
  con->modemStep = 0;
  con->wasConnected = 0;
  _C_MODEM_CONNECT_LOOP(con);
  return con;
}

// Answers 1 while dialling, 0 when connected and -1 when failed. After a failed dial the port has
// already been closed, so the caller has nothing left to close.
i16 C_OPEN_ASYNC_TEST(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return -1;
  if (!con->modem) return 0;
  const i16 r = _C_MODEM_CONNECT_LOOP(con);
  if (r < 0) {
    _CLOSE_WITHOUT_HANGUP(con);
    return -1;
  }
  if (r == 0) {
    // The modem reports the connection before the line has settled; give it time once.
    if (!con->wasConnected) {
      con->wasConnected = 1;
      WAIT_FRAMES(200);
    }
    return 0;
  }
  return 1;
}

C_CON* C_OPEN(i16 index, StringPtr phone) {
  C_CON* con = C_OPEN_ASYNC(index, phone);
  if (!con) return nullptr;
  for (;;) {
    const i16 r = C_OPEN_ASYNC_TEST(con);
    if (r == 0) return con;
    if (r < 0) return nullptr;  // the poll has closed the port
    QV_CORE_YIELD_TO_OS();
  }
}

// Without a modem the port is closed here. With one it stays open and step 0 arms the hang-up,
// which C_CLOSE_ASYNC_TEST then runs. The matchers are freed in both cases, so the hang-up steps
// must not use modemContext.
void C_CLOSE_ASYNC(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return;
  if (con->modem) {
    con->modemStep = 0;
  } else {
    if (con->close) con->close(con);
    con->state = kC_STATE_CLOSED;
  }
  MEM_DISPOSE_PTR(&con->modemContext);
}

i16 C_CLOSE_ASYNC_TEST(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return 0;
  if (con->modem && _C_MODEM_HANGUP_LOOP(con)) return 1;
  if (con->close) con->close(con);
  // _C_SERIAL_CLOSE has set this already; the other kind's close does nothing, so the state is set
  // here for both.
  con->state = kC_STATE_CLOSED;
  return 0;
}

void C_CLOSE(C_CON** con) {
  if (!con || !*con) return;
  C_CLOSE_ASYNC(*con);
  while (C_CLOSE_ASYNC_TEST(*con)) QV_CORE_YIELD_TO_OS();
  *con = nullptr;
}

C_CON* C_LISTEN(i16 index) {
  if (!C_INIT() || index < 0) return nullptr;
  C_CON* con = C_CON_FROM_INDEX(u16(index));
  if (!con || con->kind != kC_KIND_SERIAL) return nullptr;
  const u8 modem = con->modem;
  // Clearing the flag for the open keeps C_OPEN_ASYNC from asking for a phone number and dialling.
  // It is put back before the result is looked at, so a failed open does not lose the setting.
  con->modem = 0;
  Str32 none = {0};
  C_CON* open = C_OPEN_ASYNC(index, none);
  con->modem = modem;
  if (!open) return nullptr;
  if (!modem) return con;
  if (!con->modemContext) con->modemContext = static_cast<C_MODEM*>(MEM_NEW_PTR(sizeof(C_MODEM), kMEM_CLEAR));
  if (!con->modemContext || !_C_MODEM_PREPARE_ANSWER(con)) {
    _CLOSE_WITHOUT_HANGUP(con);
    return nullptr;
  }
  return con;
}

// Meant to be polled. On a direct line, waiting input counts as the caller's arrival and is left
// unread for the owner. With a modem, each poll reads one byte and feeds it to the answer
// matchers.
bool C_LISTEN_DONE(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return false;
  C_IDLE(con);
  if (!con->waiting) return false;
  if (!con->modem) return true;
  return _C_MODEM_CHECK_ANSWER(con);
}

bool C_ACCEPT(C_CON* con) { return con && con->kind == kC_KIND_SERIAL; }

// ---- data ----

bool C_SEND_DATA(C_CON* con, i16 mode, const void* data, u16* length) {
  return _SEND(con, mode, data, length, false);
}

bool C_SEND_DATA_ASYNC(C_CON* con, i16 mode, const void* data, u16* length) {
  return _SEND(con, mode, data, length, true);
}

// 0 says only that the line has not been given up, not that the bytes are out;
// C_SEND_DATA_ASYNC_PENDING tells how many still wait.
i16 C_SEND_DATA_ASYNC_TEST(C_CON* con, u16*) { return _C_SERIAL_WRITE_ASYNC_TEST(con); }

u32 C_SEND_DATA_ASYNC_PENDING(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return 0;
  _OUT_FLUSH(con);
  return con->outLength;
}

bool C_SEND_DATA_ASYNC_WAIT(C_CON* con, u32 ticks) {
  if (!con || con->state != kC_STATE_OPEN) return true;
  // Counted in slices of real time, so the wait ends even while the tick clock stands still.
  constexpr int kSLICE_MS = 20;
  // Ticks are sixtieths of a second, and the slices are rounded up: 60 ticks make 1000 ms and 50
  // slices, while 1 tick makes 16 ms and still one slice.
  u64 slices = (u64(ticks) * 1000 / 60 + kSLICE_MS - 1) / kSLICE_MS;
  _OUT_FLUSH(con);
  while (con->outLength && !con->outGaveUp && slices--) {
    if (OS_SERIAL_WAIT_WRITABLE(con->fd, kSLICE_MS) < 0) break;
    _OUT_FLUSH(con);
  }
  // True means nothing is queued any more. That also holds when the line was given up and its
  // queue dropped, which C_SEND_DATA_ASYNC_TEST shows by -1.
  return con->outLength == 0;
}

bool C_RECEIVE_DATA(C_CON* con, u16 mode, void* buffer, u16* length, u16 capacity) {
  if (!length) return false;
  if (!con || con->state != kC_STATE_OPEN || !con->read || !buffer || mode > kC_MODE_CSTR) {
    *length = 0;
    return false;
  }
  // Room for the bytes themselves: the string forms keep one byte for the length or terminator.
  const u16 room = mode == kC_MODE_RAW ? capacity : capacity ? u16(capacity - 1) : 0;
  if (capacity == 0) {
    *length = 0;
    return false;
  }
  // Brings waiting and lineLost up to date before they are used; a read alone does not change
  // waiting.
  C_IDLE(con);
  if (con->lineLost) {
    *length = 0;
    return false;
  }
  u16 want = *length;
  // A length of 0 asks for whatever waits. The request is never larger than the waiting count,
  // which is what keeps the read from blocking; with nothing waiting the call succeeds with length
  // 0.
  if (want == 0 || want > con->waiting) want = con->waiting;
  if (want > room) want = room;
  // Both string forms stop at 255 characters. With a capacity of 100 the room is 99, which leaves
  // the byte for the length or the terminator.
  if (mode != kC_MODE_RAW && want > 255) want = 255;
  u8* out = static_cast<u8*>(buffer);
  u8* bytes = mode == kC_MODE_PSTR ? out + 1 : out;
  u16 n = want;
  if (n && !con->read(con, bytes, &n)) {
    *length = 0;
    return false;
  }
  if (n > want) n = want;
  // When these bytes complete the modem's NO CARRIER, the call fails with length 0, so the owner
  // sees a lost connection and not the message as data.
  if (con->modem && _C_MODEM_CHECK_MODEM_MESSAGE(con, bytes, n)) {
    *length = 0;
    return false;
  }
  if (mode == kC_MODE_PSTR) out[0] = u8(n);
  if (mode == kC_MODE_CSTR) bytes[n] = 0;
  *length = n;
  return true;
}

void C_RECEIVE_FLUSH(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN || !con->read) return;
  C_IDLE(con);
  while (con->waiting) {
    u8 byte;
    u16 n = 1;
    // Reads through the port operation and not through C_RECEIVE_DATA, so discarded bytes do not
    // advance the carrier matcher. The idle after each byte renews the waiting count that ends the
    // loop.
    if (!con->read(con, &byte, &n) || n == 0) break;
    C_IDLE(con);
  }
}

void C_IDLE(C_CON* con) {
  if (con && con->state == kC_STATE_OPEN && con->idle) con->idle(con);
}

u16 C_GETINPUTSIZE_CON(C_CON* con) {
  C_IDLE(con);
  return con && con->state == kC_STATE_OPEN ? con->waiting : 0;
}

// ---- settings ----

void C_SAVE_SETTINGS(ConstStringPtr subFolder) {
  if (!C_SYSTEM) return;
  QVFSSPEC spec{};
  if (!_SETTINGS_FILE(subFolder, "Serial Port Setup", &spec)) return;
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, kPREF, &ref, 0, 0)) return;
  for (const C_CON* con = C_SYSTEM->list; con; con = con->next) {
    C_COMM_RECORD rec;
    _FILL_RECORD(con, &rec);
    _C_COMM_SWIXEL(&rec);
    // One tag and one record per port. A failed write ends the loop, but the file is still closed
    // below.
    if (!FT_W_WRITE(ref, kCOMM, sizeof rec, 1, &rec)) break;
  }
  FT_W_CLOSE_EXTENDED(&ref, 0);
}

void C_RESTORE_SETTINGS(u16, ConstStringPtr subFolder) {
  // Runs once for each life of the system record, so a later call cannot put old values over
  // settings changed since.
  if (!C_SYSTEM || C_SYSTEM->restored) return;
  C_SYSTEM->restored = 1;
  QVFSSPEC spec{};
  bool old = false;
  if (!_SETTINGS_FILE(subFolder, "Serial Port Setup", &spec)) return;
  if (!FT_FILE_EXISTS(&spec)) {
    // With neither a new nor an old file the defaults simply stand, and nothing is written here.
    if (!_OLD_SETTINGS_FILE(subFolder, &spec) || !FT_FILE_EXISTS(&spec)) return;
    old = true;
  }
  FTREF* ref = nullptr;
  const bool opened = FT_R_OPEN_EXTENDED(&spec, &ref, 0);
  if (opened) {
    _READ_RECORDS(ref);
    FT_R_CLOSE(&ref);
  }
  // An old file's records now live in the connections: they are written under the new name. A
  // file that cannot be opened is replaced by the defaults.
  if (old) FT_DELETE(&spec);
  if (old || !opened) C_SAVE_SETTINGS(subFolder);
}

// ---- the port operations ----

void _C_SERIAL_ADD_PORTS(C_SYS* sys) {
  if (!sys) return;
  for (const OS_SERIAL_PORT& port : OS_SERIAL_LIST()) {
    if (port.path.empty()) continue;
    auto* con = static_cast<C_CON*>(MEM_LLD_CREATE_END(&sys->list, sizeof(C_CON), kMEM_CLEAR));
    if (!con) return;
    con->kind = kC_KIND_SERIAL;
    QV_PSTR_FROM_C(con->portName, port.name.c_str(), sizeof con->portName - 1);
    // The record was cleared on creation and the copy stops one byte short of the field, so a long
    // path still ends in a zero.
    std::strncpy(con->devicePath, port.path.c_str(), sizeof con->devicePath - 1);
    con->optionsOffered = 17;
    ++sys->count;
  }
}

bool _C_SERIAL_OPEN(C_CON* con) {
  if (!con) return false;
  if (con->state == kC_STATE_OPEN) return true;
  // Set at each open, because restored settings replace the options and _C_SERIAL_WRITE_ASYNC
  // refuses to work without this bit.
  con->settings.options |= kC_OPT_ASYNC_WRITE;
  const int fd = OS_SERIAL_OPEN(con->devicePath);
  if (fd < 0) {
    _LOG("[SER] Error Opening serialport", -fd, con->portName);
    return false;
  }
  if (int e = OS_SERIAL_SET_BLOCKING(fd); e < 0) {
    _LOG("[SER] Error clearing O_NDELAY", -e, con->portName);
    OS_SERIAL_CLOSE(fd);
    return false;
  }
  if (int e = OS_SERIAL_CHECK_TTY(fd); e < 0) {
    _LOG("[SER] Error getting tty attributes", -e, con->portName);
    OS_SERIAL_CLOSE(fd);
    return false;
  }
  OS_SERIAL_LINE line;
  _C_SERIAL_LINE(con, &line);
  if (int e = OS_SERIAL_APPLY(fd, &line); e < 0) {
    _LOG("[SER] Error setting serial attributes", -e, con->portName);
    OS_SERIAL_CLOSE(fd);
    return false;
  }
  // The connection takes the descriptor only after all the set-up steps have succeeded. A failure
  // before this point closes the descriptor itself and leaves the state not open.
  con->fd = fd;
  con->waiting = 0;
  con->lineLost = 0;
  _OUT_RESET(con);
  con->state = kC_STATE_OPEN;
  return true;
}

void _C_SERIAL_CLOSE(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return;
  // One last attempt without waiting; what the line still does not take is logged and dropped, so
  // closing cannot hang on a stalled line.
  _OUT_FLUSH(con);
  if (con->outLength) _LOG("[SER] Closed with output the line did not take", i32(con->outLength), con->portName);
  _OUT_RESET(con);
  OS_SERIAL_CLOSE(con->fd);
  con->fd = 0;
  con->waiting = 0;
  con->state = kC_STATE_CLOSED;
}

bool _C_SERIAL_WRITE(C_CON* con, const void* data, u16* length) {
  if (!con || !length) return false;
  if (con->state != kC_STATE_OPEN || (*length && !data)) {
    *length = 0;
    return false;
  }
  if (*length == 0) return true;
  if (con->outGaveUp) {
    *length = 0;
    return false;
  }
  // What asynchronous writes queued goes first: the bytes leave in the order they were given.
  if (con->outLength) {
    const long q = OS_SERIAL_WRITE(con->fd, con->outBytes + con->outStart, con->outLength);
    con->outStart = con->outLength = 0;
    if (q < 0) {
      *length = 0;
      return false;
    }
  }
  const long n = OS_SERIAL_WRITE(con->fd, data, *length);
  if (n < 0) {
    *length = 0;
    return false;
  }
  *length = u16(n);
  if (con->settings.options & kC_OPT_DUMP) _C_SERIAL_DUMP_DATA(con, data, *length, true);
  return true;
}

// Never waits: the line takes what it can now and the rest waits in the output queue. A write
// that does not fit into what is left of the queue is refused whole (false, length 0), so a frame
// is never cut; the queue's stall mark runs on and gives the line up when it passes.
bool _C_SERIAL_WRITE_ASYNC(C_CON* con, const void* data, u16* length) {
  // Only serial connections with the asynchronous option get past here, and a line that was given
  // up refuses at once. The public call comes here directly, not through the write pointer, so the
  // kind has to be checked.
  if (!con || !length || con->kind != kC_KIND_SERIAL || !(con->settings.options & kC_OPT_ASYNC_WRITE) ||
      con->state != kC_STATE_OPEN || (*length && !data) || con->outGaveUp) {
    if (length) *length = 0;
    return false;
  }
  if (*length == 0) return true;
  if (!con->outBytes) con->outBytes = static_cast<u8*>(MEM_NEW_PTR(kC_OUT_CAPACITY, 0));
  _OUT_FLUSH(con);
  if (!con->outBytes || con->outGaveUp || *length > kC_OUT_CAPACITY - con->outLength) {
    *length = 0;
    return false;
  }
  const u8* bytes = static_cast<const u8*>(data);
  u32 rest = *length;
  // Bytes go straight to the line only when nothing is queued ahead of them; otherwise they would
  // overtake earlier output.
  if (con->outLength == 0) {
    const long n = OS_SERIAL_WRITE_NOWAIT(con->fd, bytes, rest);
    if (n < 0) {
      _OUT_GIVE_UP(con, "[SER] Write failed, output dropped", i32(-n));
      *length = 0;
      return false;
    }
    bytes += n;
    rest -= u32(n);
    // The stall time starts anew only when the queue was empty. Adding to a waiting queue leaves
    // the mark alone, so an owner that keeps writing cannot keep a dead line open.
    con->outStallMark = TIMEOUT_MARK(0, kC_OUT_STALL_S);
  }
  if (rest) {
    // There is room in total, but the free space may lie partly before outStart. The waiting bytes
    // are then moved to the front; the two ranges can overlap, hence memmove.
    if (con->outStart + con->outLength + rest > kC_OUT_CAPACITY) {
      std::memmove(con->outBytes, con->outBytes + con->outStart, con->outLength);
      con->outStart = 0;
    }
    std::memcpy(con->outBytes + con->outStart + con->outLength, bytes, rest);
    con->outLength += rest;
  }
  if (con->settings.options & kC_OPT_DUMP) _C_SERIAL_DUMP_DATA(con, data, *length, true);
  return true;
}

i16 _C_SERIAL_WRITE_ASYNC_TEST(C_CON* con) { return con && con->outGaveUp ? -1 : 0; }

bool _C_SERIAL_READ(C_CON* con, void* buffer, u16* length) {
  if (!con || !length) return false;
  if (con->state != kC_STATE_OPEN || !buffer) {
    *length = 0;
    return false;
  }
  const long n = OS_SERIAL_READ(con->fd, buffer, *length);
  if (n < 0) {
    *length = 0;
    return false;
  }
  *length = u16(n);
  if (con->settings.options & kC_OPT_DUMP) _C_SERIAL_DUMP_DATA(con, buffer, *length, false);
  return true;
}

void _C_SERIAL_IDLE(C_CON* con) {
  if (!con || con->state != kC_STATE_OPEN) return;
  // Sending comes before the stall check, so a line that takes bytes in this very idle gets a new
  // mark and is not given up.
  _OUT_FLUSH(con);
  _OUT_CHECK_STALL(con);
  const long n = OS_SERIAL_AVAILABLE(con->fd);
  if (n < 0) con->lineLost = 1;
  // The count is held to 16 bits: with 70000 bytes waiting it shows 65535, and the rest appears in
  // later idles as input is read.
  con->waiting = n <= 0 ? 0 : n > 0xFFFF ? 0xFFFF : u16(n);
}

bool _C_SERIAL_SND_BREAK(C_CON* con, u16 duration) {
  return con && con->state == kC_STATE_OPEN && con->kind == kC_KIND_SERIAL &&
         OS_SERIAL_BREAK(con->fd, duration) == 0;
}

void _C_SERIAL_DUMP_DATA(C_CON* con, const void* data, u16 length, bool write) {
  if (!con) return;
  QVFSSPEC spec{};
  if (!FT_GET_SYSTEM_PATH(2, &spec, ap.settingsFolder)) return;
  // The name is cut to 240 characters, which leaves room for the nine of "_dump.txt".
  _PCOPY(spec.name, con->portName, 240);
  _PADDC(spec.name, "_dump.txt");
  spec.longName[0] = 0;

  QVT now{};
  QV_ASYNC_CLOCK_TIME(&now);
  Str255 stamp, count;
  QVT_TO_STRING(&now, kQVT_STYLE_SHORT, 1, 1, 1, stamp);
  NUM_TO_STRING(length, count);
  std::string entry(reinterpret_cast<const char*>(stamp + 1), stamp[0]);
  entry += write ? " WRITE " : " READ  ";
  if (length < 10) entry += ' ';
  entry.append(reinterpret_cast<const char*>(count + 1), count[0]);
  entry += "  - ";
  const u8* bytes = static_cast<const u8*>(data);
  // Rows hold up to 16 bytes: 40 bytes give rows of 16, 16 and 8. Rows after the first are
  // indented by 37 spaces, as only the first follows the time stamp and count.
  for (u32 at = 0; bytes && at < length; at += 16) {
    if (at) entry.append(37, ' ');
    Str255 line;
    DUMP_MAKE_LINE(bytes + at, u16(length - at > 16 ? 16 : length - at), line);
    entry.append(reinterpret_cast<const char*>(line + 1), line[0]);
    entry += "\r\n";
  }

  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, FOURCC("ttxt"), FOURCC("TEXT"), &ref, 0, 1)) return;
  FT_W_WRITEOBJ(ref, u32(entry.size()), entry.data());
  FT_W_CLOSE_EXTENDED(&ref, 0);
}

// The operations for kinds other than serial. The open always refuses, so C_OPEN_ASYNC cannot
// bring such a connection to the open state.
bool _C_CMTB_OPEN(C_CON*) { return false; }
void _C_CMTB_CLOSE(C_CON*) {}
bool _C_CMTB_WRITE(C_CON*, const void*, u16* length) {
  if (length) *length = 0;
  return false;
}
bool _C_CMTB_READ(C_CON*, void*, u16* length) {
  if (length) *length = 0;
  return false;
}
void _C_CMTB_IDLE(C_CON*) {}

// ---- the modem ----

void C_SETUP_WF(C_WF* wf, ConstStringPtr pattern) {
  if (!wf) return;
  _PCOPY(wf->pattern, pattern, sizeof wf->pattern - 1);
  // Positions count from 1 because byte 0 of the pattern is its length.
  wf->position = 1;
}

// Feeds one byte and answers true on the byte that completes the pattern, which then starts over.
// '~' stands for any byte, so "CONNECT ~~~~\r\n" is completed by "CONNECT 9600\r\n". The position
// is kept between calls, so a message may arrive in pieces.
bool C_TEST_WF(C_WF* wf, u8 byte) {
  if (!wf) return false;
  const u8 length = wf->pattern[0] < sizeof wf->pattern ? wf->pattern[0] : u8(sizeof wf->pattern - 1);
  if (length == 0) return false;
  if (wf->position < 1 || wf->position > length) wf->position = 1;
  const u8 c = wf->pattern[wf->position];
  if (byte == c || c == '~') {
    if (wf->position == length) {
      wf->position = 1;
      return true;
    }
    ++wf->position;
    return false;
  }
  // At the first position there is no matched character to compare with; the byte before it is the
  // pattern's length.
  if (wf->position == 1) return false;
  // A repeat of the character just matched keeps the partial match ("OOK" still finds "OK").
  const u8 previous = wf->pattern[wf->position - 1];
  if (byte != previous && previous != '~') wf->position = 1;
  return false;
}

namespace {

void _SETUP_MATCHERS(C_MODEM* ctx, const char* const* patterns, u8 count) {
  // Clears the whole modem context, so a new dial or answer also starts without an old deadline,
  // carrier flag or answered flag.
  std::memset(ctx, 0, sizeof *ctx);
  for (u8 i = 0; i < count; ++i) {
    Str255 p;
    _PSTR(p, patterns[i]);
    C_SETUP_WF(&ctx->wf[i], p);
  }
}

// Steps 1 and 3 of dialling: wait for "OK".
i16 _DIAL_WAIT_OK(C_CON* con, C_MODEM* ctx, i16 next) {
  u8 byte;
  if (_READ_BYTE(con, &byte) && C_TEST_WF(&ctx->wf[kWF_OK], byte)) {
    WAIT_FRAMES(15);
    con->modemStep = next;
    return 1;
  }
  if (_EXPIRED(ctx->deadline)) {
    con->modemStep = kC_MODEM_DONE;
    _LOG_MODEM_FAILURE(kITEM_TIMEOUT);
    return -1;
  }
  return 1;
}

i16 _DIAL_WAIT_ANSWER(C_CON* con, C_MODEM* ctx) {
  u8 byte;
  if (_READ_BYTE(con, &byte)) {
    // Both matchers are fed before either result is tested. Joining the calls with || would skip
    // the second one on a match and leave its position behind.
    const bool five = C_TEST_WF(&ctx->wf[kWF_CONNECT5], byte);
    const bool four = C_TEST_WF(&ctx->wf[kWF_CONNECT4], byte);
    if (five || four) {
      C_RECEIVE_FLUSH(con);
      con->modemStep = kC_MODEM_CONNECTED;
      _LOG("Modems Connected", 0, con->portName);
      // From here on _C_MODEM_CHECK_MODEM_MESSAGE looks for NO CARRIER in received data. During
      // the dial the flag is 0, so that check does not take the bytes meant for the dial matchers.
      ctx->carrierUp = 1;
      return 0;
    }
    for (u8 slot = kWF_NO_CARRIER; slot <= kWF_ERROR; ++slot) {
      if (!C_TEST_WF(&ctx->wf[slot], byte)) continue;
      con->modemStep = kC_MODEM_DONE;
      _LOG_MODEM_FAILURE(kFAIL_ITEMS[slot]);
      return -1;
    }
    return 1;
  }
  if (_EXPIRED(ctx->deadline)) {
    _SEND_C(con, "\r");  // makes a modem that is still dialling give up
    con->modemStep = kC_MODEM_DONE;
    _LOG_MODEM_FAILURE(kITEM_TIMEOUT);
    return -1;
  }
  return 1;
}

void _DIAL_COMMAND(C_CON* con) {
  Str255 cmd;
  // Mode 1 dials with pulses, any other with tones. Prefix "0," and number "123" in tone mode give
  // "ATDT0,123\r".
  _PSTR(cmd, con->dialMode == 1 ? "ATDP" : "ATDT");
  STR_ADD(cmd, con->dialPrefix);
  STR_ADD(cmd, con->phone);
  _PADDC(cmd, "\r");
  _SEND_TEXT(con, cmd);
}

// Waits up to 20 s for "OK" while setting up the answer; yields between reads.
bool _ANSWER_WAIT_OK(C_CON* con) {
  C_WF ok;
  Str255 p;
  _PSTR(p, "OK\r\n");
  C_SETUP_WF(&ok, p);
  const u32 mark = TIMEOUT_MARK(1200, 0);
  for (;;) {
    u8 byte;
    const bool got = _READ_BYTE(con, &byte);
    if (got && C_TEST_WF(&ok, byte)) return true;
    if (QV_CORE_USER_ABORTED()) return false;
    if (TIMEOUT_IS_EXPIRED(mark)) {
      _LOG_MODEM_FAILURE(kITEM_TIMEOUT);
      return false;
    }
    // Yields only when no byte came, so an answer already received is read without a pause between
    // its characters.
    if (!got) QV_CORE_YIELD_TO_OS();
  }
}

bool _ANSWER_COMMAND(C_CON* con, ConstStringPtr cmd) { return _SEND_TEXT(con, cmd) && _ANSWER_WAIT_OK(con); }

}  // namespace

// Does at most one step per call and answers 1 while under way, 0 when connected and -1 on
// failure. Steps 0 and 1 send AT and wait for OK, 2 and 3 do the same with the set-up string, 4
// dials and 5 waits for the answer.
i16 _C_MODEM_CONNECT_LOOP(C_CON* con) {
  if (!con) return -1;
  C_MODEM* ctx = con->modemContext;
  if (!ctx) return -1;
  switch (con->modemStep) {
    case kC_MODEM_CONNECTED:
      return 0;
    case 0:
      _SETUP_MATCHERS(ctx, kDIAL_PATTERNS, 8);
      C_RECEIVE_FLUSH(con);
      _SEND_C(con, "AT\r");
      ctx->deadline = TIMEOUT_MARK(1200, 0);
      con->modemStep = 1;
      return 1;
    case 1:
      return _DIAL_WAIT_OK(con, ctx, 2);
    case 2: {
      // Without a set-up string no command is sent, so step 3, which would wait for its OK until
      // the time-out, is skipped.
      if (!con->modemInit[0]) {
        con->modemStep = 4;
        return 1;
      }
      Str255 cmd;
      _PSTR(cmd, "AT");
      STR_ADD(cmd, con->modemInit);
      _PADDC(cmd, "\r");
      _SEND_TEXT(con, cmd);
      ctx->deadline = TIMEOUT_MARK(1200, 0);
      con->modemStep = 3;
      return 1;
    }
    case 3:
      return _DIAL_WAIT_OK(con, ctx, 4);
    case 4:
      WAIT_FRAMES(25);
      _DIAL_COMMAND(con);
      // 3600 ticks allow 60 seconds for the call to be answered, against 20 seconds for an OK.
      ctx->deadline = TIMEOUT_MARK(3600, 0);
      con->modemStep = 5;
      return 1;
    case 5:
      return _DIAL_WAIT_ANSWER(con, ctx);
    default:
      return -1;
  }
}

// Answers 1 until the hang-up is finished. The pauses are polled marks and not blocking waits: 180
// ticks, or 3 seconds, after the first escape, so that the modem can return to command mode, then
// 600 ticks, or 10 seconds, after the hang-up command.
i16 _C_MODEM_HANGUP_LOOP(C_CON* con) {
  if (!con) return 0;
  switch (con->modemStep) {
    case 0:
      _SEND_C(con, "+++");
      con->modemWait = TIMEOUT_MARK(180, 0);
      con->modemStep = 1;
      return 1;
    case 1:
    case 3:
      if (TIMEOUT_IS_EXPIRED(con->modemWait)) ++con->modemStep;
      return 1;
    case 2:
      _SEND_C(con, "+++ATH0\r");
      con->modemWait = TIMEOUT_MARK(600, 0);
      con->modemStep = 3;
      return 1;
    case 4:
      con->modemStep = kC_MODEM_DONE;
      _LOG("Modems Disonnected", 0, con->portName);
      C_RECEIVE_FLUSH(con);
      return 0;
    default:
      return 0;
  }
}

// Runs to its end before it returns, unlike the dial. Each command must be confirmed by OK before
// the next goes out, and a time-out or a user's abort fails the whole preparation; C_LISTEN then
// closes the port.
bool _C_MODEM_PREPARE_ANSWER(C_CON* con) {
  if (!con || !con->modemContext) return false;
  _SETUP_MATCHERS(con->modemContext, kANSWER_PATTERNS, 4);
  WAIT_FRAMES(25);
  C_RECEIVE_FLUSH(con);
  Str255 cmd;
  _PSTR(cmd, "AT\r");
  if (!_ANSWER_COMMAND(con, cmd)) return false;
  if (con->modemInit[0]) {
    _PSTR(cmd, "AT");
    STR_ADD(cmd, con->modemInit);
    _PADDC(cmd, "\r");
    if (!_ANSWER_COMMAND(con, cmd)) return false;
  }
  WAIT_FRAMES(25);
  _PSTR(cmd, "ATS0=0\r");  // the modem must not pick up by itself: we answer after a ring
  return _ANSWER_COMMAND(con, cmd);
}

bool _C_MODEM_CHECK_ANSWER(C_CON* con) {
  if (!con || !con->modemContext) return false;
  C_MODEM* ctx = con->modemContext;
  u8 byte;
  if (!_READ_BYTE(con, &byte)) return false;
  const bool five = C_TEST_WF(&ctx->wf[kWF_CONNECT5], byte);
  const bool four = C_TEST_WF(&ctx->wf[kWF_CONNECT4], byte);
  if (five || four) {
    _LOG("Modem Connected...", 0, con->portName);
    C_RECEIVE_FLUSH(con);
    ctx->answered = 0;
    ctx->carrierUp = 1;
    return true;
  }
  if (C_TEST_WF(&ctx->wf[kWF_RING], byte)) {
    _LOG("Ring...", 0, con->portName);
    // ATA is sent for the first RING only. Later rings are logged but send nothing until a
    // connection or a NO CARRIER clears the flag.
    if (!ctx->answered) {
      _SEND_C(con, "ATA\r");
      ctx->answered = 1;
    }
  }
  if (C_TEST_WF(&ctx->wf[kWF_NO_CARRIER], byte)) {
    _LOG("Connection failed, restoring modem...", 0, con->portName);
    // The failed call clears the flag and the function still answers false, so the same port goes
    // on listening and picks up at the next RING.
    ctx->answered = 0;
    ctx->carrierUp = 0;
  }
  return false;
}

// The matcher keeps its place between calls, so "NO CAR" at the end of one read and "RIER\r\n" in
// the next are still recognised. carrierUp is cleared with the match, so a lost carrier is
// reported once.
bool _C_MODEM_CHECK_MODEM_MESSAGE(C_CON* con, const u8* bytes, u32 count) {
  if (!con || !con->modemContext || !con->modemContext->carrierUp || !bytes) return false;
  C_MODEM* ctx = con->modemContext;
  for (u32 i = 0; i < count; ++i) {
    if (C_TEST_WF(&ctx->wf[kWF_NO_CARRIER], bytes[i])) {
      ctx->carrierUp = 0;
      return true;
    }
  }
  return false;
}

// ---- connection list and dialogs ----

bool C_PREF_ADD_PORT(C_SYS* sys) {
  if (!sys) return false;
  // The new number is the count, as the list shows it; after deletions that number may still be
  // held by a later connection, so the first free number from there on is taken instead.
  u16 index = sys->count;
  // The list is not ordered by index, so each time a number is found taken the search starts again
  // at the head: with 3 ports holding 0, 2 and 3, the count 3 is taken and the new port gets 4.
  for (bool taken = true; taken;) {
    taken = false;
    for (C_CON* c = sys->list; c; c = c->next)
      if (c->index == index) {
        taken = true;
        ++index;
        break;
      }
  }
  auto* con = static_cast<C_CON*>(MEM_LLD_CREATE_END(&sys->list, sizeof(C_CON), kMEM_CLEAR));
  if (!con) return false;
  con->kind = kC_KIND_SERIAL;
  _PSTR(con->portName, "COM");
  STR_ADD_NUM(con->portName, sys->count);
  con->index = index;
  con->state = kC_STATE_NEVER;
  _C_SETDEFAULTS(con);
  ++sys->count;
  // A refresh that answers true has filled the menu from the list, which already contains the new
  // port; appending again would show it twice.
  if (!_C_PORT_MENU_REFRESH(sys) && sys->menu) QV_UI()->menuAppendItem(sys->menu, con->portName);
  return true;
}

bool C_PREF_DEL_PORT(C_SYS* sys, i16 n) {
  // n is the position in the list, counted from 0. Positions 0 and 1 cannot be deleted.
  if (!sys || n < 2 || n >= i32(sys->count)) return false;
  auto* con = static_cast<C_CON*>(MEM_LLD_GET_Nth(sys->list, u32(n)));
  // An open connection belongs to a pipe or driver that still points at it.
  if (!con || con->state == kC_STATE_OPEN) return false;
  // Must come before the port leaves the list. A menu filled now still has its item, so removing
  // item n + 1, counted from 1, hits the right one; after the removal it would hit the next
  // port's.
  _C_PORT_MENU_REFRESH(sys);
  if (sys->menu && QV_UI()->menuDeleteItem) QV_UI()->menuDeleteItem(sys->menu, u16(n + 1));
  MEM_DISPOSE_PTR(&con->modemContext);
  MEM_LLD_DELETE(con, &sys->list);
  --sys->count;
  return true;
}

bool C_PREF_EDIT_PORT(C_SYS* sys, i16 n) {
  if (!sys || n < 0) return false;
  auto* con = static_cast<C_CON*>(MEM_LLD_GET_Nth(sys->list, u32(n)));
  return con && con->kind == kC_KIND_SERIAL && C_SER_PORT_SETUP(con);
}

// Turns marked list rows into stored port indexes, which stay valid when rows move. It stops at
// the end of the list, at rows or at capacity, whichever comes first, and answers how many it
// stored.
u16 C_SELECTED_INDEXES(const u8* selected, u32 rows, u16* indexes, u16 capacity) {
  if (!selected || !indexes || !C_SYSTEM) return 0;
  u16 stored = 0;
  u32 row = 0;
  for (C_CON* c = C_SYSTEM->list; c && row < rows && stored < capacity; c = c->next, ++row)
    if (selected[row]) indexes[stored++] = c->index;
  return stored;
}
