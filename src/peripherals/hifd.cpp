// The HID link manager: the action registry, the devices and their controls, the value of a control
// from its reading and properties, the links that call actions, the keyboard's controls from the
// OS-event hook, the settings files and the export file. The manager is made on first use and kept
// for the life of the process; everything runs on the main thread.
#include "peripherals/hifd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/qvd.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "streams/gvr_socket.h"

namespace {

// Readings become action calls in two steps: _SET_RAW stores a reading and marks its control, then
// _HIFD_IDLE walks the controls and _EVALUATE computes each marked one's value, calling linked
// actions and feeding its socket if the value differs. Links and properties name actions and
// controls by ids built from names and positions, so saved settings fit again after a restart.
// HIFD_MATCH_NEEDS copies the properties into the controls. Changed settings are flagged in the
// shared manager, and the next idle pass matches and saves them.
HifdManager* gHIFD = nullptr;

constexpr u32 kLINK_SIZE = sizeof(HifdLink);
constexpr u32 kPROPERTY_SIZE = sizeof(HifdProperty);
constexpr u32 kHEADER_SIZE = 72;
constexpr u32 kAUTO_CENTRE_SECONDS = 30;
// Below these bits an id holds the control's position (bits 0-15), the low byte of the device
// name's sum (16-23) and the kind from bit 24. A kind of 4 or more would run into the ordinal.
constexpr u32 kORDINAL_SHIFT = 26;      // later devices of one id: bits 26-31
constexpr u32 kORDINAL_MAX = 63;
constexpr u32 kMAX_RECORDS = 0xFFFF;    // the arrays count in 16 bits

// A length-prefixed copy of a C text.
struct PStr {
  Str255 s;
  explicit PStr(const char* text, u8 max = 255) { QV_PSTR_FROM_C(s, text, max); }
  operator ConstStringPtr() const { return s; }
};

const PStr kLINKS_FILE("HIFD Links 2.0");
const PStr kPROPERTIES_FILE("HIFD Properties");

// The export file's header.
struct HifdHeader {
  u8 byteOrder;    // 1 little-endian records, 2 big-endian
  u8 version;      // 1
  u8 zero[2];
  u32 creator;
  u8 name[64];     // length-prefixed program name
};
// Import copies the first 72 bytes of the chunk straight into this struct, so its layout is the
// file's layout.
static_assert(sizeof(HifdHeader) == kHEADER_SIZE);

// The block starts cleared, so counts are 0 and arrays null. Actions can be added before HIFD_INIT
// because this makes the manager on demand; it answers null when memory runs out.
HifdManager* _MANAGER() {
  if (!gHIFD) gHIFD = static_cast<HifdManager*>(MEM_NEW_PTR(sizeof(HifdManager), kMEM_CLEAR));
  return gHIFD;
}

// Cuts silently at limit: with 95 characters present and a limit of 99, a piece of 10 adds 4. The
// target needs limit + 1 bytes and must not already be longer than limit.
void _APPEND(StringPtr to, ConstStringPtr piece, u8 limit) {
  if (!piece) return;
  const u8 n = u8(std::min<int>(piece[0], limit - to[0]));
  std::memcpy(to + 1 + to[0], piece + 1, n);
  to[0] = u8(to[0] + n);
}

// The length byte counts too: "AB" gives 2 + 65 + 66 = 133. Saved ids are built on this sum, so
// another formula would cut existing links from their actions and controls.
u32 _BYTE_SUM(ConstStringPtr s) {
  u32 sum = 0;
  for (u32 i = 0; i <= s[0]; ++i) sum += s[i];
  return sum;
}

u32 _SWAP32(u32 v) { return __builtin_bswap32(v); }

bool _HOST_LITTLE() {
  const u16 one = 1;
  u8 first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// ---- the keyboard ----

struct KeyControl {
  u16 code;
  const char* name;
};

// Positions 1 to 76 of the keyboard (buttons); the shuttle and the jog follow.
const KeyControl kNAMED_KEYS[] = {
    {13, "Return Key"},    {3, "Enter Key"},       {9, "Tab Key"},        {8, "Backspace Key"},
    {6, "Delete Key"},     {27, "Escape Key"},     {30, "Arrow Up"},      {31, "Arrow Down"},
    {28, "Arrow Left"},    {29, "Arrow Right"},    {11, "Page Up"},       {12, "Page Down"},
    {1, "Home"},           {4, "End"},
};
const KeyControl kMODIFIER_KEYS[] = {
    {0xFFF0, "Shift Key"}, {0xFFEF, "Control Key"}, {0xFFEE, "Capslock Key"}, {0xFFED, "Option (Alt)"},
    {0xFFEC, "Apple (Command)"}, {46, "Period Key"}, {32, "Spacebar"}, {42, "* Key"},
    {45, "- Key"},         {43, "+ Key"},          {47, "/ Key"},
};

// The modifier keys as the high byte of the modifier word drives them (bit, key code).
const u16 kMODIFIER_BITS[5][2] = {{0, 0xFFEC}, {3, 0xFFED}, {1, 0xFFF0}, {4, 0xFFEF}, {2, 0xFFEE}};

void _KEY_TEMPLATE(HifdControl* c, u16 code, const char* name) {
  *c = HifdControl{};
  c->kind = kHIFD_BUTTON;
  c->flags = kHIFD_FLAGS_KEY;
  c->keyCode = code;
  QV_PSTR_FROM_C(c->name, name, 31);
}

HifdControl* _KEY_CONTROL(HifdDevice* d, u16 code) {
  for (HifdControl* c = d->controls; c; c = c->next)
    if (c->keyCode == code) return c;
  return nullptr;
}

// An unchanged reading leaves the mark alone, so a repeated press of a held key does not evaluate
// the control again.
void _SET_RAW(HifdControl* c, i32 raw) {
  if (c->raw == raw) return;
  c->raw = raw;
  c->changed = 1;
}

u32 _NOW() { return OS_CLOCK_TICKS(); }
// A due time of 0 means none. The signed difference keeps working when the tick count wraps: due
// 0x10 seen from 0xFFFFFFF0 is 32 ticks ahead, not long past.
bool _PASSED(u32 due) { return due && i32(_NOW() - due) >= 0; }
u32 _MARK(u32 ticks) {
  const u32 due = _NOW() + ticks;
  // 0 is taken for "no time set", so a sum that lands on it moves one tick on.
  return due ? due : 1;
}

// 'j' and 'l' step the shuttle down and up; any other key brings it back to the centre.
void _DRIVE_SHUTTLE(HifdControl* s, u16 key) {
  if (!s) return;
  i32 r = 0;
  if (key == 'j') r = std::max(s->raw - 1, -15);
  else if (key == 'l') r = std::min(s->raw + 1, 15);
  _SET_RAW(s, r);
}

// 'm' and 'n' jog forwards and backwards, the further the faster the keys come; the reading
// falls back to the centre a little after the last key.
void _DRIVE_JOG(HifdControl* j, u16 key) {
  if (!j) return;
  // Any other key stops the jog at once and forgets the last jog key, so the next one counts as a
  // first key.
  if (key != 'm' && key != 'n') {
    _SET_RAW(j, 0);
    j->jogReturnDue = 0;
    j->lastJogKey = 0;
    return;
  }
  const u32 now = _NOW();
  const bool first = j->lastJogKey == 0;
  const u32 elapsed = first ? 5 : now - j->lastJogKey;
  // Gaps of 2, 3, 4 and 5 ticks give readings of 9, 6, 3 and 0; shorter and longer gaps count as 2
  // and 5. A first key is treated as a gap of 5 and reads 0.
  const f32 e = f32(std::clamp<u32>(elapsed, 2, 5));
  i32 r = i32((1.0f - e / 5.0f) * 15.1f);
  if (key == 'n') r = -r;
  _SET_RAW(j, r);
  u32 back = u32(e) + 5;
  if (!first && elapsed < 2) back = 7;
  else if (first || elapsed > 5) back = 10;
  // The return falls 7 to 10 ticks after the key, later for slower keys, and each new jog key
  // moves it on. _EVALUATE carries it out.
  j->jogReturnDue = _MARK(back);
  j->lastJogKey = now ? now : 1;
}

bool _TYPING() {
  // The service may be missing when no window layer is installed; then nobody is typing.
  const QVUISERVICES* ui = QV_UI();
  return ui->textEditFocused && ui->textEditFocused();
}

u16 _TRANSLATE(const QVEVENTREC* e) {
  OSEVENT os{};
  os.charCode = u8(e->message & 0xFF);
  os.keyCode = u8(e->message >> 8 & 0xFF);
  u16 key = _MacTranslateKeyEvent(os);
  // Capitals fold to small letters, the codes the letter controls carry, so a letter finds its
  // control with Shift held too.
  if (key >= 'A' && key <= 'Z') key = u16(key - 'A' + 'a');
  return key;
}

u8 _HIFD_KEY_OSHOOK(QVEVENTREC** event, void* refcon) {
  HifdDevice* d = static_cast<HifdDevice*>(refcon);
  const QVEVENTREC* e = event ? *event : nullptr;
  // The hook acts just for the device that is still the manager's keyboard.
  if (!e || !gHIFD || d != gHIFD->keyboard) return 0;
  if (e->what == 3 || e->what == 4) {
    const u16 key = _TRANSLATE(e);
    // Typed text must not fire actions. The function keys, 0xFFF1 (F15) to 0xFFFF (F1), type
    // nothing and still pass.
    if (key < 0xFFF1 && _TYPING()) return 0;
    if (e->what == 3) {
      _DRIVE_SHUTTLE(d->shuttle, key);
      _DRIVE_JOG(d->jog, key);
    }
    HifdControl* c = _KEY_CONTROL(d, key);
    // The shuttle and jog keep the position set above; a plain 1 or 0 would overwrite it.
    if (c && c != d->shuttle && c != d->jog) _SET_RAW(c, e->what == 3 ? 1 : 0);
    // Evaluates at once, so the linked action runs with the key and not at the next interval.
    _HIFD_IDLE();
  } else if (e->what == 100) {
    const u8 high = u8(e->modifiers >> 8);
    bool any = false;
    for (const auto& m : kMODIFIER_BITS) {
      HifdControl* c = _KEY_CONTROL(d, m[1]);
      if (!c) continue;
      // One bit per modifier: a word of 0x0200 has high byte 2, so bit 1 is set and Shift reads 1.
      // All five are set before the idle pass, so keys changed together are evaluated together.
      const i32 r = high >> m[0] & 1;
      if (c->raw != r) any = true;
      _SET_RAW(c, r);
    }
    if (any) _HIFD_IDLE();
  }
  return 0;
}

void _HIFD_KEY_ADD() {
  // 14 named keys, 15 function keys, 11 modifier and sign keys, 10 digits, 26 letters, the shuttle
  // and the jog make 78. The order fixes each control's position and with it its id: a key
  // inserted in the middle would shift saved links to other keys, and one more needs a larger
  // array.
  HifdControl t[78];
  u16 n = 0;
  for (const KeyControl& k : kNAMED_KEYS) _KEY_TEMPLATE(&t[n++], k.code, k.name);
  for (u16 f = 1; f <= 15; ++f) {
    char name[4] = {'F', char('0' + f / 10), char('0' + f % 10), 0};
    if (f < 10) name[1] = char('0' + f), name[2] = 0;
    _KEY_TEMPLATE(&t[n++], u16(0x10000 - f), name);
  }
  for (const KeyControl& k : kMODIFIER_KEYS) _KEY_TEMPLATE(&t[n++], k.code, k.name);
  for (char c = '0'; c <= '9'; ++c) {
    const char name[2] = {c, 0};
    _KEY_TEMPLATE(&t[n++], u16(c), name);
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    const char name[2] = {char(c - 'a' + 'A'), 0};
    _KEY_TEMPLATE(&t[n++], u16(c), name);
  }
  for (u16 code : {u16(kHIFD_KEY_SHUTTLE), u16(kHIFD_KEY_JOG)}) {
    HifdControl* c = &t[n++];
    _KEY_TEMPLATE(c, code, code == kHIFD_KEY_SHUTTLE ? "'JKL' Shuttle" : "'NM' Jog");
    c->kind = kHIFD_VALUE;
    c->maximum = 15;
    c->minimum = -15;
  }
  const PStr name("Keyboard");
  HifdDevice* d = HIFD_ADD_DEVICE(kHIFD_KEYBOARD, name, t, n, nullptr);
  if (!d) return;
  d->shuttle = _KEY_CONTROL(d, kHIFD_KEY_SHUTTLE);
  d->jog = _KEY_CONTROL(d, kHIFD_KEY_JOG);
  // kHIFD_DEFAULTS keeps these built-in properties when HIFD_MATCH_NEEDS finds no saved ones;
  // without it the centring would be cleared.
  for (HifdControl* c : {d->shuttle, d->jog})
    if (c) c->property.flags = kHIFD_CENTER | kHIFD_DEFAULTS;
  // Set before the hook is registered, because the hook ignores a device that is not the keyboard.
  gHIFD->keyboard = d;
  _HIFD_UI_DEVICE_ADDED(d);
  gHIFD->osHook = QV_CORE_HOOK_REGISTER_OSHOOK(_HIFD_KEY_OSHOOK, d, PStr("HIFD"));
}

// ---- sockets ----

u32 _HIFD_SOCKET_HOOK(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon,
                      const QVT*, u32);

void _PUSH(HifdControl* c) {
  if (!c->socket) return;
  // The socket's level is 200 times the value, so a fully deflected control sends 200 or -200.
  const f32 level = 200.0f * c->value;
  GVR_SOCKET_PUSH_DATA(c->socket, &level, sizeof level, kGVR_PUSH_STD, nullptr);
}

u32 _HIFD_SOCKET_HOOK(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon,
                      const QVT*, u32) {
  // A new destination gets the present value at once instead of waiting for the control to move.
  if (message == kGVR_MSG_DEST_ADDED && refcon) _PUSH(reinterpret_cast<HifdControl*>(refcon));
  return 1;
}

void _MATCH_SOCKET(HifdDevice* d, HifdControl* c) {
  if ((c->property.flags & kHIFD_SOCKET) && c->kind == kHIFD_VALUE) {
    // An open socket is kept, so matching again does not break its connections.
    if (c->socket) return;
    GvrSocketDescription desc{};
    _APPEND(desc.name, d->name, 255);
    _APPEND(desc.name, PStr("."), 255);
    _APPEND(desc.name, c->name, 255);
    desc.dataFormat = FOURCC("SLEV");
    desc.ownerCode = FOURCC("HIFD");
    desc.blockSize = 4;
    // The control's address is the hook's refcon, so the socket has to be unregistered before the
    // control is freed.
    c->socket = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, &desc, 0, _HIFD_SOCKET_HOOK,
                                    reinterpret_cast<std::uintptr_t>(c));
  } else if (c->socket) {
    GVR_SOCKET_UNREGISTER(&c->socket);
  }
}

// Releases what hangs on the device, the sockets before the controls they point to. The device's
// own record stays in the list; the caller deletes it afterwards.
void _DISPOSE_DEVICE(HifdDevice* d) {
  for (HifdControl* c = d->controls; c; c = c->next)
    if (c->socket) GVR_SOCKET_UNREGISTER(&c->socket);
  if (d->treeItem && gHIFD->tree) _HIFD_UI_ITEM_DELETE(d->treeItem);
  d->treeItem = nullptr;
  if (d->kind == kHIFD_USB) _HIFD_USB_RELEASE(d);
  MEM_LLD_DISPOSE(&d->controls);
}

// ---- links ----

// Calls the actions linked to this control whose modifiers are all held.
void _HIFD_TESTCONTROL(HifdControl* c) {
  // The manager and the count are looked at on every pass because a called hook may change either.
  for (u32 i = 0; gHIFD && i < gHIFD->linkCount; ++i) {
    HifdLink* l = &gHIFD->links[i];
    if (l->mainId != c->id) continue;
    l->armed = 1;
    for (u32 m : l->modifierId) {
      // 0 is an unused modifier place. A modifier whose control is not present does not hold the
      // link back, so it fires without it.
      if (!m) continue;
      const HifdControl* mod = HIFD_FIND_CONTROL(m);
      // Tests the value, not the reading: a button with the reverse property counts as held while
      // it is up.
      if (mod && mod->value == 0.0f) {
        l->armed = 0;
        break;
      }
    }
    if (!l->armed) continue;
    // Copied first, as the link may have moved once a hook has run.
    const u32 action = l->actionId;
    // Copies: a hook may add or remove actions.
    for (u32 a = 0; gHIFD && a < gHIFD->actionCount; ++a)
      if (gHIFD->actions[a].id == action) {
        const HifdAction x = gHIFD->actions[a];
        if (x.hook) x.hook(c->value, c, x.code, x.user);
        break;
      }
    // Actions sharing the id are called as well, even when no entry in the main list has it. Hooks
    // see every change of value, so a button calls them on release with 0 too.
    for (u32 a = 0; gHIFD && a < gHIFD->duplicateCount; ++a)
      if (gHIFD->duplicates[a].id == action) {
        const HifdAction x = gHIFD->duplicates[a];
        if (x.hook) x.hook(c->value, c, x.code, x.user);
      }
  }
}

void _EVALUATE(HifdControl* c) {
  if (c->jogReturnDue && _PASSED(c->jogReturnDue)) {
    c->raw = c->centre;
    c->jogReturnDue = 0;
    c->changed = 1;
  }
  if (c->changed) {
    const f32 v = _HIFD_CALC_VALUE(c);
    if (v != c->value || std::isnan(v) || std::isnan(c->value)) {
      c->value = v;
      // Each change of value starts the wait for automatic centring again, 30 seconds of 60 ticks.
      c->autoCentreDue = _MARK(kAUTO_CENTRE_SECONDS * 60);
      _HIFD_TESTCONTROL(c);
      _PUSH(c);
      if (c->treeItem) _HIFD_UI_ITEM_REDRAW(c->treeItem);
    }
    // A momentary control drops to 0 but stays marked, so the next pass reports its release. A
    // relative control also stays marked for one more pass: previous 10 and reading 13 give 0.03,
    // then the difference is 0 and the value returns to 0.
    if ((c->flags & kHIFD_CF_MOMENTARY) && c->raw != 0) c->raw = 0;
    else if (!((c->property.flags & kHIFD_JOG) && c->raw != c->previous)) c->changed = 0;
    // Must follow the test above, which compares the reading with the one before it.
    c->previous = c->raw;
  } else if (c->autoCentreDue && _PASSED(c->autoCentreDue) && (c->property.flags & kHIFD_AUTO)) {
    // A control left alone this long is taken to be at rest, and its reading becomes the new
    // centre. It is marked so that its value follows; clearing the time keeps this from repeating
    // on each pass.
    c->autoCentreDue = 0;
    if (c->centre != c->raw) {
      c->centre = c->raw;
      c->changed = 1;
    }
  }
}

// ---- settings ----

template <typename T>
void _READ_ARRAY(ConstStringPtr name, T** array, u16* count) {
  // The record count comes from the block's size, and an incomplete record at the end is dropped.
  // Without a file the array ends up empty, whatever it held before.
  void* block = FT_READ_PREFS_VAR(name, 0, ap.settingsFolder);
  const u32 n = block ? std::min<u32>(MEM_GET_SIZE_PTR(block) / sizeof(T), kMAX_RECORDS) : 0;
  MEM_DISPOSE_PTR(array);
  *count = 0;
  if (n) {
    *array = static_cast<T*>(MEM_NEW_PTR(n * u32(sizeof(T)), kMEM_CLEAR));
    if (*array) {
      std::memcpy(*array, block, n * sizeof(T));
      *count = u16(n);
    }
  }
  MEM_DISPOSE_PTR(&block);
}

// Written as plain records in the machine's own byte order; the export file is the one that
// records its order.
void _SAVE() {
  FT_PREFS_WRITE(gHIFD->links, u64(gHIFD->linkCount) * kLINK_SIZE, kLINKS_FILE, ap.settingsFolder, 2, nullptr);
  FT_PREFS_WRITE(gHIFD->properties, u64(gHIFD->propertyCount) * kPROPERTY_SIZE, kPROPERTIES_FILE,
                 ap.settingsFolder, 2, nullptr);
}

void _INTERVAL(u32 result, void*) {
  // An aborted interval also calls this, and then nothing may be evaluated.
  if (result != kQVASYNC_ABORTED) _HIFD_IDLE();
}

void _HIFD_EXIT(void*) {
  if (!gHIFD) return;
  while (gHIFD->devices) {
    HifdDevice* d = gHIFD->devices;
    // The contents go first, while the record that leads to them still exists.
    _DISPOSE_DEVICE(d);
    MEM_LLD_DELETE(d, &gHIFD->devices);
  }
  gHIFD->keyboard = nullptr;
  if (gHIFD->osHook) QV_CORE_HOOK_UNREGISTER(gHIFD->osHook);
  gHIFD->osHook = 0;
  gHIFD->exitHook = 0;
  gHIFD->interval = nullptr;  // the framework's timers are gone by now
}

// ---- import ----

void _ALERT(const char* text) {
  const QVUISERVICES* ui = QV_UI();
  if (ui->alert) ui->alert(PStr(text));
}

bool _SAME_NAME_NOCASE(ConstStringPtr a, ConstStringPtr b) {
  if (a[0] != b[0]) return false;
  for (u32 i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// What an import has read so far; applied only when the whole file was good.
struct ImportState {
  bool swap = false;
  bool links = false, properties = false;
  HifdLink* linkArray = nullptr;
  u16 linkCount = 0;
  HifdProperty* propertyArray = nullptr;
  u16 propertyCount = 0;
  ~ImportState() {
    // Frees whatever was not handed over. _TAKE leaves null here, so arrays the manager has taken
    // survive.
    MEM_DISPOSE_PTR(&linkArray);
    MEM_DISPOSE_PTR(&propertyArray);
  }
};

bool _IMPORT_HEADER(ImportState* st, const u8* data, u64 size) {
  if (size < kHEADER_SIZE || (data[0] != 1 && data[0] != 2)) {
    _ALERT("Not an HIFD settings file!");
    return false;
  }
  HifdHeader h;
  std::memcpy(&h, data, kHEADER_SIZE);
  // Records need swapping when the file's order and the machine's differ: order 1 read on a
  // little-endian machine needs none.
  st->swap = (h.byteOrder == 1) != _HOST_LITTLE();
  if (h.version != 1) {
    _ALERT("Incorrect HIFD file version!");
    return false;
  }
  const u32 creator = st->swap ? _SWAP32(h.creator) : h.creator;
  Str63 name;
  name[0] = std::min<u8>(h.name[0], 63);
  std::memcpy(name + 1, h.name + 1, name[0]);
  // Either a different creator or a different name leads to the question; with no service to ask
  // it, the import is refused.
  if (creator != ap.creator || !_SAME_NAME_NOCASE(name, ap.programName)) {
    const QVUISERVICES* ui = QV_UI();
    const PStr q("This HIFD file was created by a different application. Do you want to import it anyway?");
    if (!ui->askQuestion || !ui->askQuestion(q)) return false;
  }
  MEM_DISPOSE_PTR(&st->linkArray);
  MEM_DISPOSE_PTR(&st->propertyArray);
  st->linkCount = st->propertyCount = 0;
  // Both sets count as read from here on, so a file with a header but no records empties the
  // settings. A further header discards what was read before it.
  st->links = st->properties = true;
  return true;
}

template <typename T>
bool _IMPORT_RECORDS(const u8* data, u64 size, u32 swappedWords, bool swap, T** array, u16* count) {
  const u32 n = u32(std::min<u64>(size / sizeof(T), kMAX_RECORDS));
  MEM_DISPOSE_PTR(array);
  *count = 0;
  // An empty chunk is valid and stands for no records.
  if (!n) return true;
  *array = static_cast<T*>(MEM_NEW_PTR(n * u32(sizeof(T)), kMEM_CLEAR));
  if (!*array) return false;
  std::memcpy(*array, data, n * sizeof(T));
  if (swap)
    for (u32 i = 0; i < n; ++i) {
      u32* w = reinterpret_cast<u32*>(&(*array)[i]);
      // Swaps just the leading 32-bit words, 6 for a link and 5 for a property, and leaves the
      // rest as stored. The record types must keep those fields in front.
      for (u32 k = 0; k < swappedWords; ++k) w[k] = _SWAP32(w[k]);
    }
  *count = u16(n);
  return true;
}

// Reads every chunk; false at the first bad one (the alerts are shown here).
bool _IMPORT_CHUNKS(FTREF* ref, ImportState* st) {
  for (;;) {
    u64 pos = 0;
    FT_GET_FPOS(ref, &pos);
    // The end of the file between two chunks is the one successful way out.
    if (pos >= FT_GET_EOF(ref)) return true;
    FTTAG tag{};
    void* data = nullptr;
    if (!FT_R_READ_RECORD(ref, &tag, &data, kMAX_RECORDS * kPROPERTY_SIZE)) return false;
    const u64 size = FT_TAG_DATA_SIZE(&tag);
    const u8* bytes = static_cast<const u8*>(data);
    bool ok = true;
    // A 'hife' chunk is passed over without being read, while an unknown type refuses the whole
    // file.
    if (tag.type == FOURCC("hifd")) {
      ok = _IMPORT_HEADER(st, bytes, size);
    } else if (tag.type == FOURCC("hife")) {
    } else if (tag.type == FOURCC("hiff")) {
      ok = _IMPORT_RECORDS(bytes, size, 6, st->swap, &st->linkArray, &st->linkCount);
      st->links = true;
    } else if (tag.type == FOURCC("hifg")) {
      ok = _IMPORT_RECORDS(bytes, size, 5, st->swap, &st->propertyArray, &st->propertyCount);
      st->properties = true;
    } else {
      _ALERT("Not an HIFD settings file!");
      ok = false;
    }
    MEM_DISPOSE_PTR(&data);
    if (!ok) return false;
  }
}

// Moves an import's array into the manager's place.
template <typename T>
void _TAKE(T** from, u16* fromCount, T** to, u16* toCount) {
  // The old array is freed and the new one changes owner without a copy; the source is then
  // emptied so that it is not freed twice.
  MEM_DISPOSE_PTR(to);
  *to = *from;
  *toCount = *fromCount;
  *from = nullptr;
  *fromCount = 0;
}

template <typename T>
T* _APPEND_RECORD(T** array, u16* count) {
  // Growing may move the array, so earlier pointers into it no longer hold. The limit keeps the
  // 16-bit count from wrapping to 0.
  if (*count >= kMAX_RECORDS || !MEM_DB_ADD_AT_END(array, sizeof(T), kMEM_CLEAR)) return nullptr;
  return &(*array)[(*count)++];
}

}  // namespace

// ---- the manager ----

HifdManager* HIFD_MANAGER() { return gHIFD; }

u8 HIFD_INIT(u8 flags) {
  // The interval is what marks a finished start: a manager made early by HIFD_ADD_NEEDS has none
  // and still goes through the rest.
  if (gHIFD && gHIFD->interval) return 1;
  bool known = false;  // the registry only grows: once per process
  for (u32 i = 0; i < FT_FILETYPE_COUNT() && !known; ++i) known = FT_FILETYPE_GET(i)->type == FOURCC("HIFD");
  if (!known && !FT_FILETYPE_REGISTER(FOURCC("HIFD"), PStr("hifd"), PStr("HIFD Settings Export File"))) return 0;
  HifdManager* m = _MANAGER();
  if (!m) return 0;
  // Opened before the devices, because adding the keyboard announces it to the window layer.
  _HIFD_UI_OPEN(m);
  if (flags & 1) _HIFD_KEY_ADD();
  if (flags & 4) _HIFD_USB_ADD();
  QVD frame{};
  frame.frames = 1;
  QV_ASYNC_NEW_INTERVAL(&m->interval, 0, &frame, _INTERVAL, m);
  m->exitHook = QV_CORE_HOOK_REGISTER_EXTENDED(_HIFD_EXIT, m, kQVHOOK_EXIT_AFTER_UI, PStr("HIFD Driver"), 1);
  _HIFD_READ_SETTINGS();
  return 1;
}

void _HIFD_READ_SETTINGS() {
  HifdManager* m = _MANAGER();
  if (!m) return;
  _READ_ARRAY(kLINKS_FILE, &m->links, &m->linkCount);
  _READ_ARRAY(kPROPERTIES_FILE, &m->properties, &m->propertyCount);
  // Matching waits for the next idle pass, which gives the devices present by then their
  // properties.
  m->rematch = 1;
}

void _HIFD_IDLE() {
  HifdManager* m = gHIFD;
  if (!m) return;
  if (m->rematch) {
    // Matching comes before the controls are evaluated, so their values use the new properties.
    // Clearing each flag before its work keeps a request made meanwhile for the next pass.
    m->rematch = 0;
    HIFD_MATCH_NEEDS();
  }
  if (m->savePending) {
    m->savePending = 0;
    _SAVE();
  }
  _HIFD_USB_IDLE();
  for (HifdDevice* d = m->devices; d; d = d->next)
    for (HifdControl* c = d->controls; c; c = c->next) _EVALUATE(c);
}

// ---- actions ----

u32 HIFD_ACTION_ID(ConstStringPtr group, ConstStringPtr action, u16 code) {
  Str255 name{};
  _APPEND(name, group, 99);
  _APPEND(name, PStr(" - "), 99);
  _APPEND(name, action, 99);
  // The name must be built as in HIFD_ADD_NEEDS, or links would not find their action. At most 99
  // characters sum to 99 * 255 + 99 = 25344, so the sum fits the upper 16 bits.
  return _BYTE_SUM(name) << 16 | code;
}

u8 HIFD_ADD_NEEDS(ConstStringPtr group, ConstStringPtr action, u16 code, u32 kind, HIFD_NEEDS_HOOK hook, u32 user) {
  HifdManager* m = _MANAGER();
  if (!m) return 0;
  HifdAction a{};
  _APPEND(a.name, group, 99);
  _APPEND(a.name, PStr(" - "), 99);
  _APPEND(a.name, action, 99);
  a.id = _BYTE_SUM(a.name) << 16 | code;
  a.hook = hook;
  a.user = user;
  a.code = code;
  a.kind = kind;
  bool taken = false;
  // Names with the same letters in another order have the same sum, so with equal codes they share
  // an id. Such an action goes to the duplicates, and one link calls both.
  for (u32 i = 0; i < m->actionCount && !taken; ++i) taken = m->actions[i].id == a.id;
  HifdAction* slot = taken ? _APPEND_RECORD(&m->duplicates, &m->duplicateCount)
                           : _APPEND_RECORD(&m->actions, &m->actionCount);
  if (slot) *slot = a;  // else the action is dropped; the registry itself stands
  if (slot && !taken) {
    m->actionsChanged = 1;
    _HIFD_UI_ACTIONS_CHANGED();
  }
  return 1;
}

u8 HIFD_REMOVE_NEEDS(HIFD_NEEDS_HOOK hook, u32 user) {
  HifdManager* m = gHIFD;
  if (!m || !hook) return 0;
  bool removed = false;
  // Goes from the end down, since a deletion moves the later records into the gap. It answers 1
  // even if nothing matched.
  for (auto [array, count] : {std::pair{&m->actions, &m->actionCount}, std::pair{&m->duplicates, &m->duplicateCount}})
    for (u32 i = *count; i-- > 0;)
      if ((*array)[i].hook == hook && (*array)[i].user == user) {
        MEM_DB_DELETE_BY_INDEX(array, sizeof(HifdAction), i);
        --*count;
        removed = true;
      }
  if (removed) {
    m->actionsChanged = 1;
    _HIFD_UI_ACTIONS_CHANGED();
  }
  return 1;
}

// The pointer holds until an action is next added or removed.
const HifdAction* HIFD_ACTION_AT(u16 index, u8 duplicates) {
  if (!gHIFD) return nullptr;
  if (duplicates) return index < gHIFD->duplicateCount ? &gHIFD->duplicates[index] : nullptr;
  return index < gHIFD->actionCount ? &gHIFD->actions[index] : nullptr;
}

u16 HIFD_ACTION_COUNT(u8 duplicates) {
  if (!gHIFD) return 0;
  return duplicates ? gHIFD->duplicateCount : gHIFD->actionCount;
}

// ---- devices and controls ----

u32 HIFD_DEVICE_ID(ConstStringPtr name, u32 kind) { return (_BYTE_SUM(name) & 0xFF) << 16 | kind << 24; }

HifdDevice* HIFD_ADD_DEVICE(u32 kind, ConstStringPtr name, const HifdControl* controls, u16 count, void* hid) {
  HifdManager* m = _MANAGER();
  if (!m || !name) return nullptr;
  Str63 cut{};
  _APPEND(cut, name, 63);
  // Built from the cut name, so the id always agrees with the name that is stored.
  const u32 base = HIFD_DEVICE_ID(cut, kind);
  u32 ordinal = 0;
  // Counts the devices alike in name and kind, with their ordinals masked out: a second one gets
  // ordinal 1, so its id is 1 << 26 higher.
  for (HifdDevice* d = m->devices; d; d = d->next)
    if ((d->id & ~(kORDINAL_MAX << kORDINAL_SHIFT)) == base) ++ordinal;
  HifdDevice* d = static_cast<HifdDevice*>(MEM_LLD_CREATE_END(&m->devices, sizeof(HifdDevice), kMEM_CLEAR));
  if (!d) return nullptr;
  d->kind = kind;
  std::memcpy(d->name, cut, sizeof cut);
  // The ordinal stops at 63, so from the 64th such device on they share an id.
  d->id = base | std::min(ordinal, kORDINAL_MAX) << kORDINAL_SHIFT;
  d->hid = hid;
  u32 position = 0;
  for (u16 i = 0; i < count && controls; ++i) {
    const HifdControl& t = controls[i];
    HifdControl* c = static_cast<HifdControl*>(MEM_LLD_CREATE_END(&d->controls, sizeof(HifdControl), kMEM_CLEAR));
    if (!c) continue;  // dropped; the next control still takes the next position
    // Copied field by field, so the reading, value, socket and list links start cleared whatever
    // the template holds.
    c->kind = t.kind;
    c->flags = t.flags;
    std::memcpy(c->name, t.name, sizeof c->name);
    c->name[0] = std::min<u8>(c->name[0], 31);
    c->maximum = t.maximum;
    c->minimum = t.minimum;
    c->centre = t.centre;
    c->keyCode = t.keyCode;
    c->cookie = t.cookie;
    c->usagePage = t.usagePage;
    c->usage = t.usage;
    c->device = d;
    // Positions start at 1, so no control has id 0, the value that stands for none.
    c->id = d->id | ((++position) & 0xFFFF);
  }
  m->rematch = 1;
  return d;
}

void HIFD_REMOVE_DEVICE(HifdDevice** device) {
  if (!gHIFD || !device || !*device) return;
  // The pointer is looked up in the list before it is used, so one that is not a current device
  // does nothing.
  HifdDevice* d = gHIFD->devices;
  while (d && d != *device) d = d->next;
  if (!d) return;
  if (d == gHIFD->keyboard) {
    // The hook carries this device as its refcon and must be gone before the device is freed.
    gHIFD->keyboard = nullptr;
    if (gHIFD->osHook) QV_CORE_HOOK_UNREGISTER(gHIFD->osHook);
    gHIFD->osHook = 0;
  }
  _DISPOSE_DEVICE(d);
  MEM_LLD_DELETE(d, &gHIFD->devices);
  HIFD_MATCH_NEEDS();
  *device = nullptr;
}

HifdControl* HIFD_FIND_CONTROL(u32 id) {
  if (!gHIFD || !id) return nullptr;
  for (HifdDevice* d = gHIFD->devices; d; d = d->next)
    for (HifdControl* c = d->controls; c; c = c->next)
      if (c->id == id) return c;
  return nullptr;
}

void HIFD_CONTROL_SET_RAW(HifdControl* control, i32 raw) {
  // The value follows at the next idle pass.
  if (control) _SET_RAW(control, raw);
}

f32 _HIFD_CALC_VALUE(const HifdControl* c) {
  const u32 flags = c->property.flags;
  if (c->kind == kHIFD_BUTTON) {
    const f32 v = c->raw ? 1.0f : 0.0f;
    return (flags & kHIFD_REVERSE) ? 1.0f - v : v;
  }
  if (c->kind != kHIFD_VALUE) return f32(c->raw);
  // A property limit of 0 means not set, and the control's own limit is used.
  const f32 hi = f32(c->property.realMax ? c->property.realMax : c->maximum);
  const f32 lo = f32(c->property.realMin ? c->property.realMin : c->minimum);
  f32 centre = f32(c->centre);
  const f32 dz = f32(c->property.deadZone);
  f32 v = 0, top = 0, divisor = 1;
  if (flags & kHIFD_JOG) {
    f32 d = f32(c->raw) - f32(c->previous);
    // A step over half the range is taken as a wrap: in 0 to 255, from 250 to 5 is -245, plus 256
    // makes 11, and the value is 0.11.
    if (d > (hi - lo) / 2) d -= hi - lo + 1;
    else if (d < -(hi - lo) / 2) d += hi - lo + 1;
    v = d;
    top = hi;
    divisor = 100;
  } else {
    // Clamped and moved to start at 0, with the centre moved alike. A shuttle reading of 3 in -15
    // to 15 becomes 18 with centre 15 and top 30, which gives 0.2.
    v = std::clamp(f32(c->raw), std::min(lo, hi), std::max(lo, hi)) - lo;
    centre -= lo;
    top = hi - lo;
    // Limits that are equal would otherwise divide by zero.
    divisor = top != 0 ? std::fabs(top) : 1.0f;
  }
  f32 value = 0;
  if (!(flags & kHIFD_CENTER)) {
    value = v / divisor;
  } else if (centre > v) {
    // Each side is scaled from the edge of the dead zone, so the value leaves 0 without a jump.
    // With a range of 0 to 100, centre 50 and dead zone 10, 20 gives -0.5, 80 gives 0.5 and 45
    // stays 0.
    if (!(dz != 0 && centre <= v + dz)) value = -(1.0f - v / (centre - dz));
  } else if (v > centre) {
    if (!(dz != 0 && v - dz <= centre)) value = (v - centre - dz) / (top - centre - dz);
  }
  // A centred value changes sign; an uncentred one is mirrored within 0 to 1.
  if (flags & kHIFD_REVERSE) value = (flags & kHIFD_CENTER) ? -value : 1.0f - value;
  return value;
}

// ---- links and properties ----

void HIFD_MATCH_NEEDS() {
  HifdManager* m = gHIFD;
  if (!m) return;
  for (HifdDevice* d = m->devices; d; d = d->next)
    for (HifdControl* c = d->controls; c; c = c->next) {
      const HifdProperty* p = nullptr;
      for (u32 i = 0; i < m->propertyCount && !p; ++i)
        if (m->properties[i].controlId == c->id) p = &m->properties[i];
      if (p) {
        c->property = *p;
        c->hasProperty = 1;
      } else {
        // Removing a saved property thus returns the control to plain behaviour, unless it has
        // built-in defaults.
        if (!(c->property.flags & kHIFD_DEFAULTS)) c->property = HifdProperty{};
        c->hasProperty = 0;
      }
      // Comes after the property is set, because its flags decide whether the control has a
      // socket.
      _MATCH_SOCKET(d, c);
    }
}

HifdLink* HIFD_LINK_OF(u32 actionId, u8 create) {
  HifdManager* m = create ? _MANAGER() : gHIFD;
  if (!m) return nullptr;
  for (u32 i = 0; i < m->linkCount; ++i)
    if (m->links[i].actionId == actionId) return &m->links[i];
  if (!create) return nullptr;
  HifdLink* l = _APPEND_RECORD(&m->links, &m->linkCount);
  // The other fields are zero, and no control has id 0, so the link does nothing until its main
  // control is filled in.
  if (l) l->actionId = actionId;
  return l;
}

void HIFD_LINK_DELETE(HifdLink* link) {
  HifdManager* m = gHIFD;
  if (!m || !link || link < m->links || link >= m->links + m->linkCount) return;
  // Later links move down by one, so other pointers into the array must be fetched again.
  MEM_DB_DELETE_BY_INDEX(&m->links, kLINK_SIZE, u32(link - m->links));
  --m->linkCount;
}

// Controls work on their own copy, so an edit here takes effect after a rematch, which HIFD_MARK
// requests.
HifdProperty* HIFD_PROPERTY_OF(u32 controlId, u8 create) {
  HifdManager* m = create ? _MANAGER() : gHIFD;
  if (!m) return nullptr;
  for (u32 i = 0; i < m->propertyCount; ++i)
    if (m->properties[i].controlId == controlId) return &m->properties[i];
  if (!create) return nullptr;
  HifdProperty* p = _APPEND_RECORD(&m->properties, &m->propertyCount);
  if (p) p->controlId = controlId;
  return p;
}

void HIFD_MARK(u8 rematch, u8 save) {
  HifdManager* m = _MANAGER();
  if (!m) return;
  // Several edits before the next idle pass lead to one matching and one save.
  if (rematch) m->rematch = 1;
  if (save) m->savePending = 1;
}

// ---- export and import ----

u8 _HIFD_EXPORT_TO(QVFSSPEC* spec) {
  HifdManager* m = gHIFD;
  if (!spec) return 0;
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(spec, ap.creator, FOURCC("HIFD"), &ref, 0, 0)) return 0;
  HifdHeader h{};
  h.byteOrder = _HOST_LITTLE() ? 1 : 2;
  h.version = 1;
  h.creator = ap.creator;
  _APPEND(h.name, ap.programName, 63);
  // Without a manager both record chunks are written empty. The counts are not stored; import gets
  // them from the chunk sizes.
  const u16 links = m ? m->linkCount : 0, properties = m ? m->propertyCount : 0;
  const bool ok = FT_W_WRITE(ref, FOURCC("hifd"), kHEADER_SIZE, 1, &h) &&
                  FT_W_WRITE(ref, FOURCC("hiff"), kLINK_SIZE * links, 1, m ? m->links : nullptr) &&
                  FT_W_WRITE(ref, FOURCC("hifg"), kPROPERTY_SIZE * properties, 1, m ? m->properties : nullptr);
  // Closed even after a failed write, and a failed close makes the export fail too.
  const bool closed = FT_W_CLOSE_EXTENDED(&ref, 0);
  return ok && closed ? 1 : 0;
}

u8 _HIFD_IMPORT_FROM(QVFSSPEC* spec) {
  if (!spec) return 0;
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &ref, 0)) return 0;
  ImportState st;
  // The manager is untouched until every chunk was good, so a bad file leaves the current settings
  // as they were.
  const bool ok = _IMPORT_CHUNKS(ref, &st);
  FT_R_CLOSE(&ref);
  if (!ok) return 0;
  HifdManager* m = _MANAGER();
  if (!m) return 0;
  if (st.links) _TAKE(&st.linkArray, &st.linkCount, &m->links, &m->linkCount);
  if (st.properties) _TAKE(&st.propertyArray, &st.propertyCount, &m->properties, &m->propertyCount);
  m->rematch = 1;
  m->savePending = 1;
  m->actionsChanged = 1;
  _HIFD_UI_ACTIONS_CHANGED();
  return 1;
}

u8 _HIFD_EXPORT() {
  QVFSSPEC spec = ap.homeFolder;
  if (!FT_SFSAVE(&spec, PStr("HIFD Export.hifd"))) return 0;
  return _HIFD_EXPORT_TO(&spec);
}

u8 _HIFD_IMPORT() {
  QVFSSPEC spec = ap.homeFolder;
  if (!FT_SFOPEN(&spec, PStr("Import HIFD Settings"), nullptr, 0)) return 0;
  return _HIFD_IMPORT_FROM(&spec);
}

#ifdef TAVIK_TEST_SEAMS
void HIFD_TEST_RESET() {
  if (!gHIFD) return;
  // The exit hook and the interval are ended first, because _HIFD_EXIT forgets both. The manager
  // goes last, as everything before it is reached through it.
  if (gHIFD->exitHook) QV_CORE_HOOK_UNREGISTER(gHIFD->exitHook);
  if (gHIFD->interval) QV_ASYNC_ABORT(gHIFD->interval, 0);
  _HIFD_EXIT(nullptr);
  MEM_DISPOSE_PTR(&gHIFD->actions);
  MEM_DISPOSE_PTR(&gHIFD->duplicates);
  MEM_DISPOSE_PTR(&gHIFD->links);
  MEM_DISPOSE_PTR(&gHIFD->properties);
  MEM_DISPOSE_PTR(&gHIFD);
}
#endif
