// The player control and audio panes. Every pane is a record of the module's list (newest first)
// with a pane set of one page in its host's element or in a window of its own; the page's hook
// finds its pane through its user data, which is checked against the list, and completions and
// hardware actions name the pane by its id, so a late one finds nothing once the pane is gone.
#include "players/mpr_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "media/def.h"
#include "net/cls_gui.h"
#include "peripherals/hifd.h"
#include "platform/os_event.h"
#include "players/mpr_internal.h"

// MEM_NEW_PTR hands the record out cleared, so a field that MPR_PANE_NEW does not set starts as
// zero or null. The device fields (control to desc, status, pending, clipRef) change with
// MPR_PANE_ATTACH and MPR_PANE_DETTACH, while the page fields live from the page's init message
// until _PAGE_GONE.
struct MPR_PANE {
  MPR_PANE* next;
  MPR_PANE* prev;
  // Null while no device is attached, and cleared first in MPR_PANE_KILL. _MPR_PANE_CONTROL then
  // answers 0 without a beep or an alert.
  MPR_PANE_CONTROLPROC control;
  void* user;
  u32 deviceId;
  // The clip that commands go to, 0 for none. _TAKE_STATUS drops it once the status no longer
  // lists it as open.
  u32 clipRef;
  u32 flags;
  // The number of the chosen item in the time display's menu: 3 shows tc3, 4 eight hex digits, 5
  // the in point, 6 the out point and 1 the current position. Item 2 is disabled in the menu and
  // refused in _CONTEXT_ITEM.
  u16 displayMode;
  u16 stepSize;
  // Commands sent with a completion that has not come back yet; the Busy lamp is lit while this is
  // not 0. Detaching sets it to 0, so the places that count down test it first and it can't wrap
  // below zero.
  u32 pending;
  // The slider menu's item: 1 shuttles, 2 follows and sets the position between the in and out
  // points, 3 sends nothing when the slider moves.
  u16 sliderMode;
  u16 searchCount;
  u8 enabled;
  // Asks the next idle pass of a control page to work out the position slider again.
  u8 dirty;
  // Set while the user drags the shuttle or volume slider, so that an arriving status does not
  // pull the slider from under the mouse.
  u8 tracking;
  u8 searching;
  DEVDESC desc;
  DEVSTATUS status;
  QVWIND* window;        // the page
  QVWIND* own;           // the pane's own window, or none
  void* paneSet;
  // tc3 minus tc in frames, or 0 when either is not a valid time. _END_SEARCH uses it to turn a
  // typed tc3 time back into a position.
  i32 remaining;
  u32 searchDeadline;
  // Typed search digits, right-aligned: the newest is in digits[7] and the unused places on the
  // left stay 0.
  u8 digits[8];
  // Whether the K key is down; J and L then step instead of changing speed.
  u8 kHeld;
  // The J/L speed index, 0 when no J/L run is going on. A command passing through
  // _MPR_PANE_CONTROL sets it back to 0, which is why _JL stores the new index after its command
  // is sent.
  i16 jlIndex;
  PROP* prop;
  // The slider's level at the moment of muting, from 0 to 100, put back when the mute box is
  // cleared.
  u16 volume;
  // beside the record's fields
  u32 id;
  // Null for a pane in a window of its own.
  QVWIND* host;
  u16 hostElement;       // the element of the host (or of the own window) that holds the page
  i16 anchor;            // audio page: how far its mute box stands in from the page's left edge
  i16 laidWidth;         // audio page: the width its columns were last laid out for
  Str63 title;
  u8 registered;         // hardware actions registered
  u8 lit[24];            // what each button shows: 0 its own picture, 1 lit, 2 recording
  u32 sliderValue;       // the slider's value as the pane last set or saw it
  u8 muted;
  u8 shownEnabled[32];   // the enabled state each element was last given (0xFF none yet)
  // the pictures of the buttons that light (the page owns them all): own, lit, recording
  QVCICON* icons[7][3];
};

u32 _RECORD_DLG(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData);

namespace {

// Callers test an entry of this table before they call it, so a service that is not filled in
// drops that part of the display instead of crashing. Keep to this when using a new entry.
const QVUISERVICES* _UI() { return QV_UI(); }

MPR_PANE* gPANES = nullptr;
// Counted up before use, so the first pane gets 1 and 0 stays free as MPR_PANE_ID's answer for no
// pane.
u32 gNEXT_ID = 0;

// Window messages.
enum : i16 {
  kWM_DRAW = 10, kWM_RESIZED = 12, kWM_HIT = 14, kWM_HIT_DISABLED = 15, kWM_INIT = 18, kWM_DISPOSE = 19, kWM_WILL_CLOSE = 20, kWM_IDLE = 22,
  kWM_KEY = 27, kWM_VALUE = 35, kWM_PRESSED_IN = 43, kWM_DROP = 36, kWM_CONTEXT_ITEM = 62, kWM_CONTEXT_SETUP = 63,
};
constexpr u16 kCONTROL_PAGE = 4201, kCOMPACT_PAGE = 4206, kAUDIO_PAGE = 4215;
constexpr u16 kCONTROL_WINDOW = 4204, kAUDIO_WINDOW = 4216, kRECORD_DIALOG = 4213;
constexpr u32 kOWN_STYLE = 16481, kPANE_CLASS = FOURCC("MPRW");
constexpr u16 kSLIDER_STYLE = 6;
constexpr u16 kLCD_TIMECODE = 1;
constexpr u16 kPROP_CLICKABLE = 16, kPROP_RADIO_GROUP = 19;
constexpr u16 kVAL_CODES = 13;   // an LCD's digit codes, one byte a digit
// Both lie above 15 because display mode 4 uses the codes 0 to 15 for its hex digits.
constexpr u8 kCODE_DASH = 16, kCODE_BLANK = 17;
constexpr u32 kDROP_FILES = FOURCC("hfs ");
// The shuttle slider rests at 50 and _SHUTTLE_SPEED clamps its last step. 300 is just a starting
// range for the position slider, replaced by the real span in _POSITION_IDLE.
constexpr u16 kSHUTTLE_MAX = 101, kSHUTTLE_REST = 50, kPOSITION_MAX = 300;
constexpr u16 kMPR_PANE_LEFT_LABEL = 32, kMPR_PANE_RIGHT_LABEL = 33;  // the audio page's "Left", "Right"

// Picture resources of the buttons that light (their own pictures come with the page): the lit one
// (playing, still, rewinding...) of picture 4200 + n at kLIT + n, and Play's recording one.
constexpr i16 kLIT = 4250;
constexpr i16 kRECORDING = 4249;

// ---- the list ----

bool _LISTED(const MPR_PANE* p) {
  for (MPR_PANE* x = gPANES; x; x = x->next)
    if (x == p) return true;
  return false;
}

// Code that calls out to the control routine, a dialog or a broadcast keeps the id and looks the
// pane up again here afterwards, since the pane may have been killed meanwhile.
MPR_PANE* _BY_ID(u32 id) {
  for (MPR_PANE* x = gPANES; x; x = x->next)
    if (x->id == id) return x;
  return nullptr;
}

bool _AUDIO(const MPR_PANE* p) { return (p->flags & kMPR_PANE_AUDIO_KIND) != 0; }
bool _COMPACT(const MPR_PANE* p) { return (p->flags & kMPR_PANE_COMPACT) != 0; }

// ---- small helpers ----

void _P(StringPtr out, const char* text) { QV_PSTR_FROM_C(out, text, 255); }

// A length-prefixed copy of at most max characters.
void _COPY(StringPtr to, ConstStringPtr from, u8 max) {
  // A null source gives an empty string, and a long one is cut: a length of 80 with max 63 copies
  // 63 characters. The target needs max + 1 bytes.
  const u8 n = from ? std::min(from[0], max) : 0;
  if (n) std::memmove(to + 1, from + 1, n);
  to[0] = n;
}

// Sends a state when it differs from the one last sent, so the enabling functions can run their
// whole set of rules on each status without needless calls. shownEnabled is filled with 0xFF when
// a page is built, which matches neither 0 nor 1 and lets the first state through. Elements
// numbered 32 and up are not remembered and are sent each time.
void _SET_STATE(MPR_PANE* p, u16 element, bool on) {
  if (!p->window || !_UI()->elementSetState) return;
  if (element < sizeof p->shownEnabled && p->shownEnabled[element] == (on ? 1 : 0)) return;
  if (element < sizeof p->shownEnabled) p->shownEnabled[element] = on ? 1 : 0;
  _UI()->elementSetState(p->window, element, on ? 1 : 0);
}

void _SET_VALUE(MPR_PANE* p, u16 element, i32 value) {
  if (p->window && _UI()->elementSetValue) _UI()->elementSetValue(p->window, element, value);
}

i32 _GET_VALUE(MPR_PANE* p, u16 element) {
  return p->window && _UI()->elementGetValue ? _UI()->elementGetValue(p->window, element) : 0;
}

void _TOOLTIP(QVWIND* w, u16 element, const char* text) {
  Str255 t;
  _P(t, text);
  if (_UI()->elementSetTooltip) _UI()->elementSetTooltip(w, element, t);
}

// The Busy lamp stays clickable because a click on it aborts; the Alarm lamp just shows a state,
// so its click is turned off.
void _LAMP(QVWIND* w, u16 element, u16 red, u16 green, u16 blue, bool clickable) {
  const QVUISERVICES* ui = _UI();
  if (ui->elementSetVariant) ui->elementSetVariant(w, element, 1);
  if (ui->elementSetColour) ui->elementSetColour(w, element, red, green, blue);
  if (!clickable && ui->elementSetProperty) ui->elementSetProperty(w, element, kPROP_CLICKABLE, 0);
}

// The frame limit of 60 does not depend on a frame rate, so this checks that the fields are
// plausible and not that the frame exists at the material's rate. Call it before _FRAMES.
bool _TC_VALID(SMPTERec r) {
  return SMPTE_WORD(r) != kSMPTE_NO_TIME && r.hours < 24 && r.minutes < 60 && r.seconds < 60 && r.frames < 60;
}

i32 _FRAMES(SMPTERec r) { return i32(SMPTE_TIME2FRAMES(SMPTE_WORD(r))); }

// Reads a status field by its byte offset; memcpy avoids trouble with alignment and aliasing. The
// offsets used here (20, 42 and 44) are tied to the layout of DEVSTATUS and have to move with it.
u32 _AT_U32(const DEVSTATUS& s, u32 offset) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&s) + offset, 4);
  return v;
}
u16 _AT_U16(const DEVSTATUS& s, u32 offset) {
  u16 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&s) + offset, 2);
  return v;
}

void _BROADCAST(MPR_PANE* p, u32 code, u32 value) {
  // The event lives on this function's stack, so a receiver may use it during the call and must
  // copy what it wants to keep.
  const MPR_PANE_EVENT e{value, code, p->deviceId};
  if (_UI()->broadcastRecord) _UI()->broadcastRecord(kMPR_PANE_MSG, &e);
}

// The time code the display shows in the current mode (modes 1 and 2 the current position).
SMPTERec _SHOWN_TC(const MPR_PANE* p) {
  // Mode 4 also lands in the default case, so Mark In and Mark Out take the current position while
  // the display shows hex digits.
  switch (p->displayMode) {
    case 3: return p->status.tc3;
    case 5: return p->status.in;
    case 6: return p->status.out;
    default: return p->status.tc;
  }
}

// ---- the control page ----

// The buttons that light, in the order of their pictures (4200 + i).
constexpr u16 kLIGHTING[7] = {kMPR_PANE_PLAY,   kMPR_PANE_STOP,     kMPR_PANE_STILL,   kMPR_PANE_REWIND,
                              kMPR_PANE_FFD,    kMPR_PANE_STEP_FWD, kMPR_PANE_STEP_BACK};

// The index is at once the row in MPR_PANE::icons and the offset from kLIT, so a change in the
// order of kLIGHTING needs the picture resources reordered with it.
int _LIGHTING(u16 element) {
  for (int i = 0; i < 7; ++i)
    if (kLIGHTING[i] == element) return i;
  return -1;
}

// The element keeps a picture it is given without owning it: the page owns them all.
void _SHOW_BUTTON(MPR_PANE* p, u16 element, u8 shown) {
  const int i = _LIGHTING(element);
  if (i < 0 || p->lit[element] == shown || !p->window || !_UI()->elementSwapIcon) return;
  QVCICON* icon = p->icons[i][shown];
  if (!icon) return;
  // Noted after the picture is known to exist. A button without a lit picture keeps its old look
  // and its old entry, so the two stay in step.
  p->lit[element] = shown;
  _UI()->elementSwapIcon(p->window, element, icon);
}

// Swapping in null hands back the picture the button has, which is put in again at once; the pane
// keeps its pointer in column 0. Just row 0, Play, gets a recording picture, so asking another
// button for look 2 changes nothing.
void _TAKE_ICONS(MPR_PANE* p, QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  for (int i = 0; i < 7; ++i) {
    // the page takes the button's own picture over, so that the lit ones can stand in for it
    QVCICON* own = ui->elementSwapIcon ? ui->elementSwapIcon(w, kLIGHTING[i], nullptr) : nullptr;
    if (ui->elementSwapIcon) ui->elementSwapIcon(w, kLIGHTING[i], own);
    p->icons[i][0] = own;
    p->icons[i][1] = GETCICON(i16(kLIT + i));
    p->icons[i][2] = i == 0 ? GETCICON(kRECORDING) : nullptr;
  }
}

// Before the page closes its buttons show their own pictures again.
void _GIVE_BACK_ICONS(MPR_PANE* p) {
  if (!p->window || !_UI()->elementSwapIcon) return;
  for (int i = 0; i < 7; ++i)
    if (p->icons[i][0]) _UI()->elementSwapIcon(p->window, kLIGHTING[i], p->icons[i][0]);
  // The buttons show their own pictures now, which is what 0 stands for.
  std::memset(p->lit, 0, sizeof p->lit);
}

// Once the elements are gone.
void _FREE_ICONS(MPR_PANE* p) {
  for (auto& row : p->icons)
    for (QVCICON*& icon : row) {
      DISPOSECICON(icon);
      // Cleared because MPR_PANE_KILL runs this again after _PAGE_GONE; the second round must not
      // find the old pointers.
      icon = nullptr;
    }
}

// Picks one of three sources: the digits being typed, the hex word of mode 4, or a time code. The
// search comes first, so a status that arrives during typing does not overwrite the entry.
void _SHOW_TIME(MPR_PANE* p) {
  if (!p->window || !_UI()->elementSetTyped) return;
  u8 codes[8];
  if (p->searching) {
    // With three digits typed, places 0 to 4 are blank and 5 to 7 show digits[5] to digits[7], so
    // the entry grows from the right.
    for (int i = 0; i < 8; ++i) codes[i] = i < 8 - p->searchCount ? kCODE_BLANK : p->digits[i];
  } else if (p->displayMode == 4) {
    const u32 v = _AT_U32(p->status, 20);
    // Takes the highest four bits first: 0x12345678 shows as 1 2 3 4 5 6 7 8.
    for (int i = 0; i < 8; ++i) codes[i] = u8((v >> (28 - 4 * i)) & 0xF);
  } else {
    const SMPTERec t = _SHOWN_TC(p);
    // Without a device the cleared status would read as 00:00:00:00, so the device id is tested
    // too and dashes are shown.
    if (!_TC_VALID(t) || !p->deviceId) {
      std::memset(codes, kCODE_DASH, sizeof codes);
    } else {
      const u8 parts[4] = {t.hours, t.minutes, t.seconds, t.frames};
      for (int i = 0; i < 4; ++i) {
        // Tens, then units: 23 hours become the codes 2 and 3.
        codes[2 * i] = u8(parts[i] / 10);
        codes[2 * i + 1] = u8(parts[i] % 10);
      }
    }
  }
  _UI()->elementSetTyped(p->window, kMPR_PANE_TIME, kVAL_CODES, codes);
}

void _SET_SLIDER(MPR_PANE* p, u32 maximum, u32 value) {
  if (!p->window) return;
  const QVUISERVICES* ui = _UI();
  // The range goes ahead of the value, so that the value is judged against the new range. A
  // maximum above 0x7FFF is not passed on and the slider keeps the range it had.
  if (ui->elementSetProperty && maximum <= 0x7FFF) ui->elementSetProperty(p->window, kMPR_PANE_SLIDER, 37, i32(maximum));
  p->sliderValue = value;
  _SET_VALUE(p, kMPR_PANE_SLIDER, i32(value));
}

// Works from two levels: "on" needs an enabled pane with a device, "media" needs a medium in it as
// well. Load asks for no medium because it is a way to get a clip open, while the transport
// buttons also need their capability bit. Elements missing from the table, such as the server
// button, keep their state.
void _ENABLE_CONTROLS(MPR_PANE* p) {
  const bool on = p->enabled && p->deviceId;
  const bool media = on && !(p->status.devStatus & kMPR_DEVST_NO_MEDIA);
  const u32 w1 = p->desc.caps1, w2 = p->desc.caps2;
  struct Rule {
    u16 element;
    bool enabled;
  };
  const Rule rules[] = {
      {kMPR_PANE_PLAY, media && (w2 & 0x1)},       {kMPR_PANE_STOP, on},
      {kMPR_PANE_SLIDER, media && (w2 & 0x4)},     {kMPR_PANE_LOAD, on && (w2 & 0x20)},
      {kMPR_PANE_EJECT, media && (w1 & 0x10)},     {kMPR_PANE_TIME, on},
      {kMPR_PANE_BUSY, on},                        {kMPR_PANE_STILL, media && (w2 & 0x1)},
      {kMPR_PANE_REWIND, media && (w2 & 0x40)},    {kMPR_PANE_FFD, media && (w2 & 0x80)},
      {kMPR_PANE_STEP_BACK, media && (w2 & 0x100)}, {kMPR_PANE_STEP_FWD, media && (w2 & 0x100)},
      {kMPR_PANE_MARK_IN_EL, on},                  {kMPR_PANE_MARK_OUT_EL, on},
      {kMPR_PANE_EXTRAS, on},                      {kMPR_PANE_ALARM, on},
      {kMPR_PANE_GOTO_IN_EL, on},                  {kMPR_PANE_GOTO_OUT_EL, on},
  };
  for (const Rule& r : rules) _SET_STATE(p, r.element, r.enabled);
}

void _ENABLE_AUDIO(MPR_PANE* p) {
  const bool on = p->enabled && p->deviceId;
  const u32 w1 = p->desc.caps1, w2 = p->desc.caps2;
  _SET_STATE(p, kMPR_PANE_MUTE, on && (w2 & 0x8000));
  // The slider is off while muted, so p->muted has to be up to date before this is called, as
  // _AUDIO_CLICK takes care to do.
  _SET_STATE(p, kMPR_PANE_VOLUME, on && (w2 & 0x8000) && !p->muted);
  for (u16 c = 0; c < 8; ++c) {
    _SET_STATE(p, u16(kMPR_PANE_METER1 + c), on && (w1 & 0x200));
    _SET_STATE(p, u16(kMPR_PANE_LEFT1 + c), on && (w1 & 0x400));
    _SET_STATE(p, u16(kMPR_PANE_RIGHT1 + c), on && (w1 & 0x400));
  }
  _SET_STATE(p, kMPR_PANE_MIX_LEFT, on && (w1 & 0x200));
  _SET_STATE(p, kMPR_PANE_MIX_RIGHT, on && (w1 & 0x200));
}

void _ENABLE(MPR_PANE* p) {
  if (_AUDIO(p)) _ENABLE_AUDIO(p);
  else _ENABLE_CONTROLS(p);
}

void _SHOW_LAMPS(MPR_PANE* p) {
  if (_AUDIO(p)) return;
  _SET_VALUE(p, kMPR_PANE_BUSY, p->pending ? 1 : 0);
  // One lamp stands for four status bits; it goes out when none of them is set.
  _SET_VALUE(p, kMPR_PANE_ALARM, (p->status.devStatus & (0x4 | 0x8 | 0x20 | 0x40)) ? 1 : 0);
}

// What the buttons and the position slider show of the status (when it changed).
void _SHOW_STATUS(MPR_PANE* p) {
  if (_AUDIO(p)) {
    const u16 volume = _AT_U16(p->status, 42);
    const u32 mask = _AT_U32(p->status, 44);
    if (!p->tracking) _SET_VALUE(p, kMPR_PANE_VOLUME, std::min<u16>(volume, 100));
    // Mute is not reported by itself but derived: a volume of 0 counts as muted. With no device
    // the cleared status also reads 0, which must not tick the box.
    p->muted = volume == 0 && p->deviceId ? 1 : 0;
    _SET_VALUE(p, kMPR_PANE_MUTE, p->muted);
    for (u16 c = 0; c < 8; ++c) {
      // The low half of the mask holds the left boxes and the high half the right ones: channel 3
      // is bit 2 on the left and bit 18 on the right. _MIX_MASK builds the same layout.
      _SET_VALUE(p, u16(kMPR_PANE_LEFT1 + c), (mask >> c) & 1);
      _SET_VALUE(p, u16(kMPR_PANE_RIGHT1 + c), (mask >> (16 + c)) & 1);
    }
    return;
  }
  const u32 st = p->status.state;
  // Recording is tested before playing, so a player that reports both shows the recording picture.
  _SHOW_BUTTON(p, kMPR_PANE_PLAY, (st & kMPR_STATE_RECORD) ? 2 : (st & kMPR_STATE_PLAY) ? 1 : 0);
  _SHOW_BUTTON(p, kMPR_PANE_STOP, (st & kMPR_STATE_IDLE) ? 1 : 0);
  _SHOW_BUTTON(p, kMPR_PANE_STILL, (st & kMPR_STATE_STILL) ? 1 : 0);
  _SHOW_BUTTON(p, kMPR_PANE_REWIND, (st & kMPR_STATE_REW) ? 1 : 0);
  _SHOW_BUTTON(p, kMPR_PANE_FFD, (st & kMPR_STATE_FFD) ? 1 : 0);
  // The search state does not tell the direction here, so both step buttons light together.
  _SHOW_BUTTON(p, kMPR_PANE_STEP_BACK, (st & kMPR_STATE_SEARCH) ? 1 : 0);
  _SHOW_BUTTON(p, kMPR_PANE_STEP_FWD, (st & kMPR_STATE_SEARCH) ? 1 : 0);
  _SHOW_TIME(p);
  _SHOW_LAMPS(p);
}

// The position slider follows the material's in and out points.
void _POSITION_IDLE(MPR_PANE* p) {
  // A drag in progress wins over the player's position.
  if (p->sliderMode != 2 || p->tracking) return;
  const DEVSTATUS& s = p->status;
  i32 span = 0;
  // The slider's last value is the frame before the out point. With in 01:00:00:00 and out
  // 01:00:10:00 at 25 frames a second the distance is 250 and the range 0 to 249. An out point at
  // or before the in point gives 0, not a negative range.
  if (_TC_VALID(s.in) && _TC_VALID(s.out)) span = std::max<i32>(_FRAMES(s.out) - _FRAMES(s.in) - 1, 0);
  i32 at = 0;
  // A position before the in point shows as 0 and one past the end as the span. With an invalid in
  // or out point the span is 0, which holds the slider at 0 as well.
  if (_TC_VALID(s.tc) && _TC_VALID(s.in)) at = std::clamp<i32>(_FRAMES(s.tc) - _FRAMES(s.in), 0, span);
  _SET_SLIDER(p, u32(span), u32(at));
}

// ---- the page's background and the audio page's columns ----

// The page's area in its window's view: the rectangle of the element that holds it.
bool _AREA(const MPR_PANE* p, QVRECT* r) {
  const QVUISERVICES* ui = _UI();
  // With a window of its own the page sits in element 1 of that window, otherwise in the element
  // the caller named.
  QVWIND* w = p->own ? p->own : p->host;
  if (!w || !ui->elementGet || !ui->elementRect) return false;
  QVELEMENT* e = ui->elementGet(w, p->own ? 1 : p->hostElement);
  // A rectangle of two pixels or less in a direction is refused, since the background's one pixel
  // frame on both sides would leave nothing inside it.
  return e && ui->elementRect(e, r) && r->right - r->left > 2 && r->bottom - r->top > 2;
}

// Both pages stand on a gradient of the appearance's face colour, lighter at the top, in a frame
// of its darker shade.
void _DRAW_BACKGROUND(MPR_PANE* p) {
  const QVUISERVICES* ui = _UI();
  QVRECT r{};
  if (!p->window || !ui->gradientRect || !ui->frameRect || !_AREA(p, &r)) return;
  const OS_RGB face = ap.appearance.face;
  // QVRECT is filled in the order top, left, bottom, right. One pixel less on each side keeps the
  // gradient off the frame.
  QVRECT inner{i16(r.top + 1), i16(r.left + 1), i16(r.bottom - 1), i16(r.right - 1)};
  ui->gradientRect(p->window, &inner, face.red, face.green, face.blue, 100, 78, 5);
  ui->frameRect(p->window, &r, u16(face.red * 0.55), u16(face.green * 0.55), u16(face.blue * 0.55));
}

// A button held down: its picture fills the whole button, so the pane draws the pressed look over
// it, a dark frame two pixels wide (the button's redraw takes it away as it is let go).
void _HILITE(MPR_PANE* p, u16 element) {
  static constexpr u16 kBUTTONS[] = {kMPR_PANE_PLAY,      kMPR_PANE_STOP,        kMPR_PANE_LOAD,     kMPR_PANE_EJECT,
                                     kMPR_PANE_STILL,     kMPR_PANE_REWIND,      kMPR_PANE_FFD,      kMPR_PANE_STEP_BACK,
                                     kMPR_PANE_STEP_FWD,  kMPR_PANE_MARK_IN_EL,  kMPR_PANE_MARK_OUT_EL,
                                     kMPR_PANE_SERVER,    kMPR_PANE_EXTRAS,      kMPR_PANE_GOTO_IN_EL,
                                     kMPR_PANE_GOTO_OUT_EL};
  const QVUISERVICES* ui = _UI();
  if (!p->window || !ui->elementGet || !ui->elementRect || !ui->frameRect) return;
  // Elements outside the list, such as the slider and the lamps, get no pressed frame.
  if (std::find(std::begin(kBUTTONS), std::end(kBUTTONS), element) == std::end(kBUTTONS)) return;
  QVELEMENT* e = ui->elementGet(p->window, element);
  QVRECT r{};
  if (!e || !ui->elementRect(e, &r)) return;
  for (int i = 0; i < 2; ++i) {
    ui->frameRect(p->window, &r, 0x2000, 0x2000, 0x2000);
    // The second round draws one pixel further in, which makes the frame two pixels wide.
    r = QVRECT{i16(r.top + 1), i16(r.left + 1), i16(r.bottom - 1), i16(r.right - 1)};
  }
}

// A pane's own window holds the page in its element 1, which follows the window's size.
void _FOLLOW_OWN_WINDOW(MPR_PANE* p) {
  const QVUISERVICES* ui = _UI();
  i16 w = 0, h = 0;
  QVRECT r{};
  if (!p->own || !ui->viewSize || !ui->viewSize(p->own, &w, &h) || !ui->elementSetPos || !_AREA(p, &r)) return;
  const QVRECT want{0, 0, h, w};
  // This runs on draw and idle messages too, so the element is moved just when the size really
  // differs; otherwise each pass would set the position again.
  if (std::memcmp(&want, &r, sizeof r) != 0) ui->elementSetPos(p->own, 1, &want, 1);
}

// The audio page's ten columns, the eight channels and the two mixdowns, share its width equally:
// the meters, the two rows of mixdown boxes under the channels and the two labels under the
// mixdown meters.
void _AUDIO_COLUMNS(MPR_PANE* p, i16 right) {
  const QVUISERVICES* ui = _UI();
  if (!p->window || !ui->elementGet || !ui->elementRect || !ui->elementSetPos) return;
  QVRECT mute{};
  QVELEMENT* anchor = ui->elementGet(p->window, kMPR_PANE_MUTE);
  if (!anchor || !ui->elementRect(anchor, &mute)) return;
  // The page's left edge is found from where the mute box stands now, less the inset measured at
  // the init message. This holds as long as the box itself is not moved by the layout.
  const i16 left = i16(mute.left - p->anchor);
  const i16 width = i16(right - left);
  // The same width again needs no work. laidWidth starts at 0, which no accepted width equals, so
  // the first layout goes through.
  if (width <= 0 || width == p->laidWidth) return;
  p->laidWidth = width;
  constexpr i16 kMARGIN = 4, kCOLUMNS = 10, kGAP = 6;
  // A width of 408 gives (408 - 8) / 10 = 40 pixels a column. Very narrow pages stop at 4, so that
  // an element can't end left of where it starts.
  const i16 column = i16(std::max<i32>((width - 2 * kMARGIN) / kCOLUMNS, 4));
  const auto place = [&](u16 element, i16 k, i16 span) {
    QVELEMENT* e = ui->elementGet(p->window, element);
    QVRECT r{};
    if (!e || !ui->elementRect(e, &r)) return;
    r.left = i16(left + kMARGIN + k * column);
    // The gap is 6 pixels or a third of a column, whichever is less. With columns of 40, channel 4
    // (k = 3) runs from left + 124 to left + 158; with columns of 4 the gap shrinks to 1.
    r.right = i16(r.left + span * column - std::min<i16>(kGAP, i16(column / 3)));
    ui->elementSetPos(p->window, element, &r, 0);
  };
  for (i16 c = 0; c < 8; ++c) {
    place(u16(kMPR_PANE_METER1 + c), c, 1);
    place(u16(kMPR_PANE_LEFT1 + c), c, 1);
    place(u16(kMPR_PANE_RIGHT1 + c), c, 1);
  }
  place(kMPR_PANE_MIX_LEFT, 8, 1);
  place(kMPR_PANE_MIX_RIGHT, 9, 1);
  // Both labels start at the first mixdown column and span two; just left and right are changed,
  // so they keep their separate rows.
  place(kMPR_PANE_LEFT_LABEL, 8, 2);
  place(kMPR_PANE_RIGHT_LABEL, 8, 2);
  if (ui->windowRedraw) ui->windowRedraw(p->window);
}

// ---- commands ----

u32 _COMPLETION(u32 deviceId, i32 error, u16 cmd, u32 clipRef, void* data, u32 size, u32 refcon);

void _ALERT(const char* text) {
  Str255 t;
  _P(t, text);
  if (_UI()->alertTimed) _UI()->alertTimed(t, 10);
}

// Sends one command through the pane's routine. Control disabled: taken as sent, nothing happens.
u8 _MPR_PANE_CONTROL(MPR_PANE* p, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when, MPR_COMPLETION completion,
                     u32 refcon) {
  // Returns nonzero when the command counts as sent. The order of the tests matters: abort is let
  // through before the checks of the device's state, so it also works on a local or offline
  // player, and it is not counted in pending.
  if (!p->control) return 0;
  if (p->flags & kMPR_PANE_CONTROL_DISABLED) return 1;
  // Any command other than J or L ends the J/L run; _JL writes its index back once this has
  // returned.
  p->jlIndex = 0;
  if (cmd == kMPR_ABORT) return p->control(p->deviceId, cmd, clipRef, nullptr, nullptr, nullptr, 0);
  const u32 dev = p->status.devStatus;
  if (dev & kMPR_DEVST_LOCAL) {
    _ALERT("Device is in Local Mode");
    return 0;
  }
  if (dev & kMPR_DEVST_OFFLINE) {
    _ALERT("Device is offline");
    return 0;
  }
  // Without a medium a player can still be stopped, told to open a clip or to eject; other
  // commands end in the alert.
  if ((dev & kMPR_DEVST_NO_MEDIA) && cmd != kMPR_STOP && cmd != kMPR_OPEN_PLAY && cmd != kMPR_OPEN_RECORD &&
      cmd != kMPR_EJECT) {
    _ALERT("Device has no Media");
    return 0;
  }
  const u32 id = p->id;
  if (completion) {
    // Counted before the call, because the completion may run inside it and would otherwise find
    // nothing to count down.
    ++p->pending;
    _SHOW_LAMPS(p);
  }
  const u8 r = p->control(p->deviceId, cmd, clipRef, data, when, completion, refcon);
  // the routine may have completed at once, or the pane may be gone
  if (!r && (p = _BY_ID(id)) != nullptr) {
    // A refused command gets no completion to wait for, so its count is taken back here. The count
    // may already be 0 if the pane was detached during the call.
    if (completion && p->pending) --p->pending;
    _SHOW_LAMPS(p);
    SYS_BEEP(1);
  }
  return r;
}

// A command with the pane's own clip reference and completion.
u8 _SEND(MPR_PANE* p, u16 cmd, const void* data = nullptr) {
  u32 clip = p->clipRef;
  // Opening a clip and reading the properties are not about the selected clip, so they go with
  // reference 0; setting properties is addressed to kMPR_FIRST_CLIP.
  if (cmd == kMPR_OPEN_PLAY || cmd == kMPR_OPEN_RECORD || cmd == kMPR_GET_PROPS) clip = 0;
  if (cmd == kMPR_SET_PROPS) clip = kMPR_FIRST_CLIP;
  // The id goes along as the refcon instead of the pointer, so _COMPLETION can tell whether the
  // pane still exists.
  return _MPR_PANE_CONTROL(p, cmd, clip, data, nullptr, _COMPLETION, p->id);
}

// The speed is passed by the address of a parameter, which ends with this call. A control routine
// that works on later has to copy the data before it returns; the same goes for the step count and
// the selection below.
u8 _SEND_SPEED(MPR_PANE* p, u16 cmd, f32 speed) { return _SEND(p, cmd, &speed); }
u8 _SEND_STEP(MPR_PANE* p, i32 frames) {
  // Clamped before the cast, since a count beyond 16 bits would otherwise wrap and could turn the
  // direction round.
  const i16 count = i16(std::clamp<i32>(frames, -32768, 32767));
  return _SEND(p, kMPR_STEP, &count);
}
u8 _SEND_GOTO(MPR_PANE* p, u32 tc) {
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  sel.tc = SMPTE_REC(tc);
  return _SEND(p, kMPR_GOTO, &sel);
}

u32 _COMPLETION(u32 deviceId, i32 error, u16 cmd, u32, void* data, u32 size, u32 refcon) {
  MPR_PANE* p = _BY_ID(refcon);
  // A pane that has since been attached to another device ignores the answer; its pending count
  // was already cleared when it was detached.
  if (!p || p->deviceId != deviceId) return 0;
  if (error) {
    Str255 text;
    MPR_ERROR2TEXT(error, text);
    // The first byte of such a literal is its length: "[MPR] Control failed" has 20 characters,
    // hence \x14. Change the text and the byte together.
    QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\x14[MPR] Control failed"), error, text);
  }
  if (cmd == kMPR_CLOSE_RECORD) {
    Str255 text;
    _P(text, "00:00:00:00");
    // The size is checked before the copy, so a short or missing answer leaves the time at
    // 00:00:00:00.
    if (data && size >= sizeof(CLIPSPEC)) {
      CLIPSPEC spec;
      std::memcpy(&spec, data, sizeof spec);
      SMPTE_TIME2STRING(SMPTE_WORD(spec.sel.end), text, 1);
    }
    QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\x18[MPR] Record Clip Closed"), 0, text);
    // The answer's data belongs to this routine for Close Record and Get Properties and is freed
    // here, after its last use.
    MEM_DISPOSE_PTR(&data);
  } else if (cmd == kMPR_GET_PROPS) {
    // Counts whole records; a remainder shorter than one PROP is left out.
    const u32 n = data ? size / u32(sizeof(PROP)) : 0;
    for (u32 i = 0; i < n; ++i) {
      PROP prop;
      std::memcpy(&prop, static_cast<const u8*>(data) + i * sizeof(PROP), sizeof prop);
      Str255 text;
      _P(text, "Property: ");
      // The stored length is not taken at its word: at most 31 characters are copied, which after
      // the 10 of "Property: " makes 41 at the most.
      const u8 len = std::min<u8>(prop.name[0], 31);
      const u8 room = u8(std::min<int>(len, 255 - text[0]));
      std::memcpy(text + 1 + text[0], prop.name + 1, room);
      text[0] = u8(text[0] + room);
      QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\x10[MPR] Properties"), 0, text);
    }
    MEM_DISPOSE_PTR(&data);
  }
  if (p->pending) --p->pending;
  _SHOW_LAMPS(p);
  return 0;
}

// ---- clicks ----

bool _OPTION() { return (_Mac_GetModKeys() & kOSMOD_OPTION) != 0; }

void _OPEN_CLIP(MPR_PANE* p) {
  if (p->flags & kMPR_PANE_CONTROL_DISABLED) return;
  const u32 id = p->id, device = p->deviceId;
  CLIPSPEC spec{};
  bool chosen = false;
  if (p->desc.caps1 & kCAPS1_CLIPLIST) chosen = MPR_CHOOSE_CLIP(device, &spec) != 0;
  // The user may take any time in the chooser, during which the pane can be killed or attached to
  // another player. A clip chosen for the old device must not be opened on the new one.
  if ((p = _BY_ID(id)) == nullptr || p->deviceId != device) return;
  // A player with both capabilities gets the file picker after its clip list was left without a
  // choice.
  if (!chosen && (p->desc.caps2 & kCAPS2_FILES)) chosen = MPR_FILE_PICKER(&spec, device) != 0;
  if ((p = _BY_ID(id)) == nullptr || p->deviceId != device) return;
  if (chosen) _SEND(p, kMPR_OPEN_PLAY, &spec);
}

// A record clip named in the text dialog, or stored where the file chooser says.
void _OPEN_RECORD_CLIP(MPR_PANE* p, const SMPTERec* maxDuration) {
  const u32 id = p->id, device = p->deviceId;
  CLIPSPEC spec{};
  const QVUISERVICES* ui = _UI();
  // This capability bit decides how the clip is named: by a file with a URL, or by a name on the
  // device.
  if (p->desc.caps3 & 0x8) {
    QVFSSPEC file{};
    Str255 prompt;
    _P(prompt, "Save As");
    if (!ui->pickStoreFile || !ui->pickStoreFile(&file, prompt)) return;
    spec.flags = kCLIPSPEC_NAME_FILE | kCLIPSPEC_URL;
    // Ended by force, because the string functions below rely on the closing zero.
    file.longName[sizeof file.longName - 1] = 0;
    if (file.longName[0]) QV_PSTR_FROM_C(spec.name, file.longName, 63);
    else _COPY(spec.name, file.name, 63);
    spec.path[0] = 1;
    spec.path[1] = 0;
    QV_FS_OBJ_OBJURL_FROM_FSPEC(&file, spec.url, 0);
  } else {
    Str255 name{};
    Str255 prompt;
    _P(prompt, "Enter Clipname:");
    // An empty name counts as cancelled.
    if (!ui->askText || !ui->askText(name, prompt) || !name[0]) return;
    spec.flags = kCLIPSPEC_NAME_DEVICE;
    _COPY(spec.name, name, 63);
  }
  // The maximum duration travels in the end of the selection; without one it stays zero.
  if (maxDuration) spec.sel.end = *maxDuration;
  if ((p = _BY_ID(id)) == nullptr || p->deviceId != device) return;
  _SEND(p, kMPR_OPEN_RECORD, &spec);
}

void _RECORD_DIALOG(MPR_PANE* p) {
  // The id is packed into the user data in place of a pointer, so the dialog notices when its pane
  // goes away while it is open.
  if (_UI()->dlgDo) _UI()->dlgDo(kRECORD_DIALOG, 16, _RECORD_DLG, reinterpret_cast<void*>(std::uintptr_t(p->id)));
}

void _SERVER_SETTINGS() {
  if (!gMPRSYS) return;
  PPDIALOG* dialog = PP_INIT(0, 0, reinterpret_cast<ConstStringPtr>("\x10Server Settings:"));
  if (!dialog) return;
  Str255 title;
  GET_IND_STRING(title, 4560, 1);
  PP_ADD_PANEL(dialog, title, 4560, 0, CLS_SERVER_PREFS, &gMPRSYS->serverSettings, FOURCC("CLSS"));
  // The settings are written when the panel answers 1. gMPRSYS is tested once more because the
  // dialog ran in between; the dialog itself is freed in either case.
  if (PP_HANDLE_PANEL(dialog) == 1 && gMPRSYS)
    FT_PREFS_WRITE(&gMPRSYS->serverSettings, sizeof gMPRSYS->serverSettings, kMPR_SERVER_SETUP_FILE, nullptr, 10,
                   nullptr);
  PP_KILL(dialog);
}

void _START_SEARCH(MPR_PANE* p) {
  if (!(p->desc.caps2 & 0x2)) return;
  p->searching = 1;
  p->searchCount = 0;
  std::memset(p->digits, 0, sizeof p->digits);
  // Each digit moves the deadline on; once it passes, MPR_PANE_IDLE drops the entry without
  // sending it.
  p->searchDeadline = TIMEOUT_MARK(0, 5);
  _SHOW_TIME(p);
}

void _END_SEARCH(MPR_PANE* p, bool send) {
  if (!p->searching) return;
  // Cleared before anything is sent, so a redraw caused by the command shows the time again and
  // not the typed digits.
  p->searching = 0;
  if (send && (p->desc.caps2 & 0x2)) {
    const u8* d = p->digits;
    // Missing digits count as leading zeros: typing 1, 2, 3 leaves 0 0 0 0 0 1 2 3, which makes
    // 00:00:01:23.
    const u32 tc = SMPTE_MAKE(u8(d[0] * 10 + d[1]), u8(d[2] * 10 + d[3]), u8(d[4] * 10 + d[5]), u8(d[6] * 10 + d[7]));
    u32 target = tc;
    // In mode 3 the user types a tc3 time, but Goto wants a position. If tc3 is at frame 100 and
    // tc at 40, remaining is 60, so typing the time of frame 100 goes to frame 40.
    if (p->displayMode == 3) SMPTE_TIMEADD(&target, -p->remaining);
    _SEND_GOTO(p, target);
  }
  if (_BY_ID(p->id)) _SHOW_TIME(p);
}

// A click on one of the control page's elements (or its hardware action).
void _CLICK(MPR_PANE* p, u16 element) {
  const u32 id = p->id;
  // Tells the listeners first that this pane is in use. A listener may kill the pane, so it is
  // looked up again before its status is read.
  _BROADCAST(p, kMPR_PANE_USED, 0);
  if ((p = _BY_ID(id)) == nullptr) return;
  const bool playing = (p->status.state & kMPR_STATE_PLAY) != 0;
  switch (element) {
    case kMPR_PANE_PLAY:
      // On the compact page the one button toggles between Play and Still; on the full page Play
      // starts again, backwards with the option key held.
      if (_COMPACT(p) && playing) _SEND(p, kMPR_STILL_CMD);
      else _SEND_SPEED(p, kMPR_PLAY, _OPTION() ? -100.f : 100.f);
      break;
    case kMPR_PANE_STOP: _SEND(p, kMPR_STOP); break;
    case kMPR_PANE_LOAD: _OPEN_CLIP(p); break;
    case kMPR_PANE_EJECT:
      // The first click with clips open closes the clip; the medium is ejected when none is open
      // for playing or recording.
      if (p->status.playClips == 0 && p->status.recordClips == 0) _SEND(p, kMPR_EJECT);
      else _SEND(p, kMPR_CLOSE_PLAY);
      break;
    case kMPR_PANE_TIME: _START_SEARCH(p); break;
    case kMPR_PANE_BUSY: _MPR_PANE_CONTROL(p, kMPR_ABORT, p->clipRef, nullptr, nullptr, nullptr, 0); break;
    case kMPR_PANE_STILL:
      // With this capability the slider stays where it was let go, so Still has to bring it back
      // to rest by hand.
      if (p->sliderMode == 1 && (p->desc.caps2 & 0x2000)) _SET_SLIDER(p, kSHUTTLE_MAX, kSHUTTLE_REST);
      _SEND(p, kMPR_STILL_CMD);
      break;
    case kMPR_PANE_REWIND: _SEND(p, kMPR_REW); break;
    case kMPR_PANE_FFD: _SEND(p, kMPR_FFD); break;
    case kMPR_PANE_STEP_BACK: _SEND_STEP(p, -i32(p->stepSize)); break;
    case kMPR_PANE_STEP_FWD: _SEND_STEP(p, p->stepSize); break;
    case kMPR_PANE_MARK_IN_EL:
    case kMPR_PANE_MARK_OUT_EL: {
      // Marks the time on display, so in mode 5 or 6 it is the in or out point itself. Nothing is
      // sent to the player; the listeners decide what a mark does.
      const SMPTERec t = _SHOWN_TC(p);
      if (_TC_VALID(t)) _BROADCAST(p, element == kMPR_PANE_MARK_IN_EL ? kMPR_PANE_MARK_IN : kMPR_PANE_MARK_OUT, SMPTE_WORD(t));
      break;
    }
    case kMPR_PANE_GOTO_IN_EL: _BROADCAST(p, kMPR_PANE_GOTO_IN, 0); break;
    case kMPR_PANE_GOTO_OUT_EL: _BROADCAST(p, kMPR_PANE_GOTO_OUT, 0); break;
    case kMPR_PANE_SERVER: _SERVER_SETTINGS(); break;
    case kMPR_PANE_EXTRAS: _RECORD_DIALOG(p); break;
    default: break;
  }
}

// The shuttle speed of a slider value: 50 rests, the ends -100 and 100.
f32 _SHUTTLE_SPEED(u32 v) {
  // 25 gives -50, 50 gives 0 and 75 gives 50. The top value 101 would give 102 and is clamped to
  // 100.
  const i32 s = i32(v) < kSHUTTLE_REST ? -2 * (kSHUTTLE_REST - i32(v)) : 2 * (i32(v) - kSHUTTLE_REST);
  return f32(std::clamp<i32>(s, -100, 100));
}

// The slider moved to v while it is dragged.
void _SLIDER_MOVED(MPR_PANE* p, u32 v) {
  p->sliderValue = v;
  if (p->sliderMode == 1) {
    // With this capability the speed is held back until the slider is let go; otherwise each
    // change is sent as it comes.
    if (!(p->desc.caps2 & 0x2000)) _SEND_SPEED(p, kMPR_SHUTTLE, _SHUTTLE_SPEED(v));
  } else if (p->sliderMode == 2 && _TC_VALID(p->status.in)) {
    u32 tc = SMPTE_WORD(p->status.in);
    // The slider counts frames from the in point, so its value is added to it: with in 01:00:00:00
    // a value of 5 goes to 01:00:00:05.
    SMPTE_TIMEADD(&tc, i32(std::min<u32>(v, 0x7FFFFFFF)));
    _SEND_GOTO(p, tc);
  }
}

void _SLIDER_RELEASED(MPR_PANE* p) {
  if (p->sliderMode != 1) return;
  if (p->desc.caps2 & 0x2000) {
    // The speed goes out once, for the last value seen in the drag, and the slider is left
    // standing there. Without this capability the release sends speed 0 and springs back to rest.
    _SEND_SPEED(p, kMPR_SHUTTLE, _SHUTTLE_SPEED(p->sliderValue));
    return;
  }
  const u32 id = p->id;
  _SEND_SPEED(p, kMPR_SHUTTLE, 0.f);
  if ((p = _BY_ID(id)) != nullptr) _SET_SLIDER(p, kSHUTTLE_MAX, kSHUTTLE_REST);
}

// ---- context menus ----

constexpr u16 kSTEP_SIZES[7] = {1, 2, 3, 4, 5, 10, 25};

// The extra features menu's items the player can do: 1 and 4 need record clips of its own.
bool _EXTRA_OFFERED(const MPR_PANE* p, u16 item) {
  const u32 w1 = p->desc.caps1, w3 = p->desc.caps3;
  switch (item) {
    case 1:
    // Needs both bits, 0x1 and 0x4; one of them alone is not enough.
    case 4: return (w3 & 0x5) == 0x5;
    case 2:
    case 3: return (w3 & 0x1) != 0;
    case 6: return (w1 & 0x40) != 0;
    default: return false;
  }
}

void _CONTEXT_SETUP(MPR_PANE* p, u16 element, void* menu) {
  const QVUISERVICES* ui = _UI();
  if (!menu || !ui->menuSetItemState || !ui->menuCountItems) return;
  const u16 n = ui->menuCountItems(menu);
  const u32 w2 = p->desc.caps2;
  for (u16 i = 1; i <= n; ++i) {
    u8 enabled = 1, checked = 0;
    switch (element) {
      case kMPR_PANE_TIME:
        enabled = i != 2;
        // Items are numbered from 1 and the mode is the item's own number, so moving an item in
        // the menu resource changes what it does. The slider's menu works the same way.
        checked = i == p->displayMode;
        break;
      case kMPR_PANE_SLIDER:
        enabled = i == 1 ? (w2 & 0x4) != 0 : i == 2 ? (w2 & 0x400) != 0 : 1;
        checked = i == p->sliderMode;
        break;
      case kMPR_PANE_STEP_BACK:
      // The bound keeps a menu with more than seven items from reading past the table.
      case kMPR_PANE_STEP_FWD: checked = i <= 7 && kSTEP_SIZES[i - 1] == p->stepSize; break;
      case kMPR_PANE_EXTRAS: enabled = _EXTRA_OFFERED(p, i); break;
      default: break;
    }
    ui->menuSetItemState(menu, i, enabled, checked);
  }
  if (element == kMPR_PANE_LOAD && ui->menuSetItems) {
    // the open play clips, the selected one checked
    const u16 count = u16(std::min<u32>(p->status.playClips, kMPR_PLAY_CLIPS));
    const u8* items[kMPR_PLAY_CLIPS];
    u16 shown = 0;
    for (u16 i = 0; i < count; ++i)
      if (p->status.play[i].clipRef) items[shown++] = p->status.play[i].name;
    ui->menuSetItems(menu, items, shown);
    for (u16 i = 0, k = 0; i < count; ++i)
      if (p->status.play[i].clipRef) {
        // k counts just the clips that have a reference, as the menu shows them. _CONTEXT_ITEM
        // counts in the same way to find the clip again, so the two loops must skip the same
        // entries.
        ++k;
        ui->menuSetItemState(menu, k, 1, p->status.play[i].clipRef == p->clipRef);
      }
  }
}

void _CONTEXT_ITEM(MPR_PANE* p, u16 element, u16 item) {
  switch (element) {
    case kMPR_PANE_TIME:
      if (item >= 1 && item <= 6 && item != 2) {
        p->displayMode = item;
        _SHOW_TIME(p);
      }
      break;
    case kMPR_PANE_SLIDER:
      if (item == 1 && (p->desc.caps2 & 0x4)) {
        p->sliderMode = 1;
        _SET_SLIDER(p, kSHUTTLE_MAX, kSHUTTLE_REST);
      } else if (item == 2 && (p->desc.caps2 & 0x400)) {
        p->sliderMode = 2;
        _SET_SLIDER(p, kPOSITION_MAX, 0);
        // 300 and 0 are placeholders; the next idle pass puts in the real span and position.
        p->dirty = 1;
      } else if (item == 3) {
        p->sliderMode = 3;
        _SET_SLIDER(p, kPOSITION_MAX, 0);
      }
      break;
    case kMPR_PANE_STEP_BACK:
    case kMPR_PANE_STEP_FWD:
      if (item >= 1 && item <= 7) p->stepSize = kSTEP_SIZES[item - 1];
      break;
    case kMPR_PANE_EXTRAS:
      // only what the menu offered (as its set-up enables it)
      if (!_EXTRA_OFFERED(p, item)) break;
      if (item == 1) _OPEN_RECORD_CLIP(p, nullptr);
      else if (item == 2) _SEND(p, kMPR_RECORD_ON);
      else if (item == 3) _SEND(p, kMPR_RECORD_OFF);
      else if (item == 4) _SEND(p, kMPR_CLOSE_RECORD);
      else if (item == 6) _SEND(p, kMPR_GET_PROPS);
      break;
    case kMPR_PANE_LOAD: {
      u16 k = 0;
      const u16 count = u16(std::min<u32>(p->status.playClips, kMPR_PLAY_CLIPS));
      for (u16 i = 0; i < count; ++i)
        if (p->status.play[i].clipRef && ++k == item) MPR_PANE_SELECT_CLIP(p, p->status.play[i].clipRef);
      break;
    }
    default: break;
  }
}

// ---- keys and drops ----

bool _KEY(MPR_PANE* p, u16 key) {
  if (!p->searching) return false;
  const QVUISERVICES* ui = _UI();
  // Returning false hands the key on, so a search in a pane behind others does not swallow keys
  // meant for the front window.
  if (!ui->windowIsFront || !ui->windowIsFront(p->window)) return false;
  if (key >= '0' && key <= '9') {
    if (p->searchCount >= 8) return true;  // a ninth digit is ignored
    // The digits move one place left and the new one enters on the right: 0 0 0 0 0 0 1 2 followed
    // by 3 becomes 0 0 0 0 0 1 2 3.
    std::memmove(p->digits, p->digits + 1, 7);
    p->digits[7] = u8(key - '0');
    ++p->searchCount;
    // A full entry gets the longer wait again, since all that is left is to confirm it; running
    // out of time discards it.
    p->searchDeadline = TIMEOUT_MARK(0, p->searchCount >= 8 ? 5 : 2);
    _SHOW_TIME(p);
    return true;
  }
  if (key == 27) {
    _END_SEARCH(p, false);
    return true;
  }
  if (key == 13 || key == 3 || key == 's') {
    _END_SEARCH(p, true);
    return true;
  }
  return false;
}

// Files dropped on the load button: the first whole file record of an 'hfs ' entry opens.
void _DROP(MPR_PANE* p, u16 count, std::uintptr_t list) {
  if (!list || !count || _AUDIO(p) || (p->flags & kMPR_PANE_CONTROL_DISABLED)) return;
  // the window layer's drop entries: type, data, size (then flags and the drop's place)
  struct Entry {
    u32 type;
    void* data;
    u32 size;
  };
  // The list is read through this struct, so the order and types of its fields have to match the
  // sender's entries, including the trailing ones that set the distance from one entry to the
  // next.
  struct Layout {
    u32 type;
    void* data;
    u32 size;
    u16 flags, row, column;
    void* target;
    u16 count;
  };
  const auto* entries = reinterpret_cast<const Layout*>(list);
  for (u16 i = 0; i < count; ++i) {
    const Layout& e = entries[i];
    // a file record: type, creator, Finder flags, then the file spec (packed)
    constexpr u32 kHEAD = 10;
    // The size is tested against the head plus a whole file spec before the copy, so a short
    // record is passed over.
    if (e.type != kDROP_FILES || !e.data || e.size < kHEAD + sizeof(QVFSSPEC)) continue;
    QVFSSPEC spec;
    // Copied out, as the packed data behind a 10 byte head need not be aligned for the struct.
    std::memcpy(&spec, static_cast<const u8*>(e.data) + kHEAD, sizeof spec);
    spec.longName[sizeof spec.longName - 1] = 0;
    CLIPSPEC clip{};
    if (!MPR_FSPEC_TO_CLIPSPEC(&spec, &clip)) continue;
    _SEND(p, kMPR_OPEN_PLAY, &clip);
    return;
  }
}

void _ACCEPT_DROPS(MPR_PANE* p) {
  if (!p->window || !_UI()->elementAcceptDrops || _AUDIO(p)) return;
  // Depends on the device, its description and the disabled flag, so it is called again whenever
  // one of these changes.
  const bool on = p->deviceId && (p->desc.caps2 & kCAPS2_FILES) && !(p->flags & kMPR_PANE_CONTROL_DISABLED);
  _UI()->elementAcceptDrops(p->window, kMPR_PANE_LOAD, kDROP_FILES, on ? 1 : 0);
}

// ---- hardware actions ----

struct HardAction {
  // The number that _MPR_PANE_HIFD_HOOK switches on. 121 to 128 and 131 to 138 also serve as
  // indexes into kSHUTTLE_STEPS, so these runs must stay unbroken.
  u16 code;
  const char* name;
  // Jog and Shuttle, which use the size of the control's value, have 3; the actions that care
  // whether a button is down have 1.
  u32 kind;
};
constexpr HardAction kACTIONS[] = {
    {3, "Play", 1},          {2, "Stop", 1},
    {7, "Rewind", 1},        {14, "Fast Forward", 1},
    {8, "Step Forward", 1},  {9, "Step Backwards", 1},
    {5, "Mark In", 1},       {6, "Mark Out", 1},
    {10, "Jog", 3},          {11, "Shuttle", 3},
    {109, "Step Forward 1 Frame", 1},    {110, "Step Forward 10 Frames", 1},
    {111, "Step Forward 25 Frames", 1},  {112, "Step Backwards 1 Frame", 1},
    {113, "Step Backwards 10 Frames", 1}, {114, "Step Backwards 25 Frames", 1},
    {115, "Play/Pause", 1},  {116, "Goto In", 1},  {117, "Goto Out", 1},
    {121, "Shuttle - 0.1", 1}, {122, "Shuttle - 0.2", 1}, {123, "Shuttle - 0.4", 1}, {124, "Shuttle - 0.5", 1},
    {125, "Shuttle - 0.7", 1}, {126, "Shuttle - 1.0", 1}, {127, "Shuttle - 1.2", 1}, {128, "Shuttle - 2.0", 1},
    {131, "Shuttle + 0.1", 1}, {132, "Shuttle + 0.2", 1}, {133, "Shuttle + 0.4", 1}, {134, "Shuttle + 0.5", 1},
    {135, "Shuttle + 0.7", 1}, {136, "Shuttle + 1.0", 1}, {137, "Shuttle + 1.2", 1}, {138, "Shuttle + 2.0", 1},
    {139, "J", 1},           {140, "K", 1},      {141, "L", 1},
};
// The labelled speeds times 100: code 123, "Shuttle - 0.4", takes entry 2, which is 40, and is
// sent as -40.
constexpr i16 kSHUTTLE_STEPS[8] = {10, 20, 40, 50, 70, 100, 120, 200};

void _REGISTER(MPR_PANE* p) {
  // The title given at creation is the name the actions are listed under, so a pane without one
  // registers none. A device's name does not replace it, as MPR_PANE_SET_TITLE leaves p->title
  // alone.
  if (!(p->flags & kMPR_PANE_HARDWARE) || !p->title[0] || _AUDIO(p)) return;
  for (const HardAction& a : kACTIONS) {
    Str255 name;
    _P(name, a.name);
    HIFD_ADD_NEEDS(p->title, name, a.code, a.kind, _MPR_PANE_HIFD_HOOK, p->id);
  }
  // Makes MPR_PANE_KILL take the actions back.
  p->registered = 1;
}

// J lowers and L raises the speed index (within -9..9, skipping 0) and plays at index x 100.
void _JL(MPR_PANE* p, bool up) {
  if (p->kHeld) {
    _CLICK(p, up ? kMPR_PANE_STEP_FWD : kMPR_PANE_STEP_BACK);
    return;
  }
  i16 index = p->jlIndex;
  // From 0 L goes to 1, from -1 it jumps over 0 to 1, and at 9 it stays. An index of 3 plays at
  // 300.
  if (up) index = index == -1 ? 1 : i16(std::min<i16>(index + 1, 9));
  else index = index == 1 ? -1 : i16(std::max<i16>(index - 1, -9));
  if (index == 0) index = up ? 1 : -1;
  const u32 id = p->id;
  _SEND_SPEED(p, kMPR_PLAY, f32(index) * 100.f);
  // Stored last, because the command just sent has set the index to 0.
  if ((p = _BY_ID(id)) != nullptr) p->jlIndex = index;
}

// ---- pages ----

void _BUILD_CONTROL_PAGE(MPR_PANE* p, QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  // MPR_PANE_NEW takes a window set here as the sign that the page came up.
  p->window = w;
  std::memset(p->shownEnabled, 0xFF, sizeof p->shownEnabled);
  _TAKE_ICONS(p, w);
  if (ui->sliderInit) ui->sliderInit(w, kMPR_PANE_SLIDER, kSLIDER_STYLE, kSHUTTLE_MAX);
  if (ui->lcdInit) ui->lcdInit(w, kMPR_PANE_TIME, kLCD_TIMECODE, 8);
  _LAMP(w, kMPR_PANE_BUSY, 65535, 52000, 0, true);
  _LAMP(w, kMPR_PANE_ALARM, 65535, 10000, 10000, false);
  struct Tip {
    u16 element;
    const char* text;
  };
  const Tip tips[] = {
      {kMPR_PANE_PLAY, "Play"},
      {kMPR_PANE_STOP, "Stop"},
      {kMPR_PANE_SLIDER, "Shuttle, Context Menu for extras"},
      {kMPR_PANE_LOAD, "Load Clip, Hold down to Select Clip"},
      {kMPR_PANE_EJECT, "Eject"},
      {kMPR_PANE_TIME, "Current Time, Click to Search to TC, Context Menu to Select Mode"},
      {kMPR_PANE_BUSY, "Busy, Click to Abort"},
      {kMPR_PANE_STILL, "Still"},
      {kMPR_PANE_REWIND, "Rewind"},
      {kMPR_PANE_FFD, "Fast Forward"},
      {kMPR_PANE_STEP_BACK, "Step Backwards, Context Menu to Select Stepcount"},
      {kMPR_PANE_STEP_FWD, "Step Forward, Context Menu to Select Stepsize"},
      {kMPR_PANE_MARK_IN_EL, "Mark In"},
      {kMPR_PANE_MARK_OUT_EL, "Mark Out"},
      {kMPR_PANE_EXTRAS, "Extra Features"},
      {kMPR_PANE_ALARM, "Hardware Alarm"},
      {kMPR_PANE_GOTO_IN_EL, "Goto In"},
      {kMPR_PANE_GOTO_OUT_EL, "Goto Out"},
  };
  for (const Tip& t : tips) _TOOLTIP(w, t.element, t.text);
  if (ui->contextMenuRegister) {
    ui->contextMenuRegister(w, kMPR_PANE_TIME, 4201);
    ui->contextMenuRegister(w, kMPR_PANE_SLIDER, 4204);
    ui->contextMenuRegister(w, kMPR_PANE_STEP_BACK, 4202);
    ui->contextMenuRegister(w, kMPR_PANE_STEP_FWD, 4202);
    ui->contextMenuRegister(w, kMPR_PANE_EXTRAS, 4205);
    ui->contextMenuRegister(w, kMPR_PANE_LOAD, 4200);
  }
  const bool compact = _COMPACT(p);
  if (ui->elementSetVis) {
    for (u16 e : {kMPR_PANE_LOAD, kMPR_PANE_EJECT, kMPR_PANE_SERVER, kMPR_PANE_EXTRAS}) ui->elementSetVis(w, e, !compact);
    for (u16 e : {kMPR_PANE_GOTO_IN_EL, kMPR_PANE_GOTO_OUT_EL}) ui->elementSetVis(w, e, compact);
    // A pane in its own window carries the name in the window's title, so the title element is
    // shown just inside a host.
    const bool titled = p->host && !(p->flags & kMPR_PANE_NO_TITLE);
    ui->elementSetVis(w, kMPR_PANE_TITLE, titled);
  }
  _SET_SLIDER(p, kSHUTTLE_MAX, kSHUTTLE_REST);
}

void _BUILD_AUDIO_PAGE(MPR_PANE* p, QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  p->window = w;
  std::memset(p->shownEnabled, 0xFF, sizeof p->shownEnabled);
  // Kept if it exists already, so building the page again does not lose the block.
  if (!p->prop) p->prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
  if (ui->sliderInit) ui->sliderInit(w, kMPR_PANE_VOLUME, kSLIDER_STYLE, 100);
  _TOOLTIP(w, kMPR_PANE_MUTE, "Mute / Unmute");
  _TOOLTIP(w, kMPR_PANE_VOLUME, "Monitor Volume");
  for (u16 c = 0; c < 8; ++c) {
    char text[16];
    std::snprintf(text, sizeof text, "Channel %u", unsigned(c + 1));
    if (ui->meterSetup) ui->meterSetup(w, u16(kMPR_PANE_METER1 + c), 0, 0, 180, 220, 240);
    _TOOLTIP(w, u16(kMPR_PANE_METER1 + c), text);
    _TOOLTIP(w, u16(kMPR_PANE_LEFT1 + c), "Mixdown Selection");
    _TOOLTIP(w, u16(kMPR_PANE_RIGHT1 + c), "Mixdown Selection");
    if (ui->elementSetProperty) {
      // Left and right boxes get different group numbers, so a choice in one row does not clear
      // the other.
      ui->elementSetProperty(w, u16(kMPR_PANE_LEFT1 + c), kPROP_RADIO_GROUP, 2);
      ui->elementSetProperty(w, u16(kMPR_PANE_RIGHT1 + c), kPROP_RADIO_GROUP, 3);
    }
  }
  for (u16 e : {kMPR_PANE_MIX_LEFT, kMPR_PANE_MIX_RIGHT})
    if (ui->meterSetup) ui->meterSetup(w, e, 0, 0, 180, 220, 240);
  _TOOLTIP(w, kMPR_PANE_MIX_LEFT, "Left Mixdow");
  _TOOLTIP(w, kMPR_PANE_MIX_RIGHT, "Right Mixdown");
}

// Sends one property of the pane's block as Set Properties.
void _SEND_PROP(MPR_PANE* p, u32 code, f32 value, u32 object) {
  if (!p->prop) return;
  std::memset(p->prop, 0, sizeof(PROP));
  p->prop->code = code;
  // The code's four bytes, highest first, spell the property's name, so a FOURCC "VOLU" is named
  // VOLU.
  const char name[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
  QV_PSTR_FROM_C(p->prop->name, name, 31);
  p->prop->value = value;
  p->prop->object = object;
  // Without a completion the command does not count as pending.
  _MPR_PANE_CONTROL(p, kMPR_SET_PROPS, kMPR_FIRST_CLIP, p->prop, nullptr, nullptr, 0);
}

u32 _MIX_MASK(MPR_PANE* p) {
  u32 mask = 0;
  for (u16 c = 0; c < 8; ++c) {
    if (_GET_VALUE(p, u16(kMPR_PANE_LEFT1 + c))) mask |= 1u << c;
    if (_GET_VALUE(p, u16(kMPR_PANE_RIGHT1 + c))) mask |= 1u << (16 + c);
  }
  return mask;
}

void _AUDIO_CLICK(MPR_PANE* p, u16 element) {
  if (element == kMPR_PANE_MUTE) {
    // The hook let the standard handling flip the box first, so this reads the new state.
    const bool mute = _GET_VALUE(p, kMPR_PANE_MUTE) != 0;
    p->muted = mute ? 1 : 0;
    if (mute) {
      // Saved before the property is sent, since the status that answers it sets the slider to 0.
      p->volume = u16(std::clamp<i32>(_GET_VALUE(p, kMPR_PANE_VOLUME), 0, 100));
      _ENABLE_AUDIO(p);
      _SEND_PROP(p, FOURCC("VOLU"), 0.f, 0);
    } else {
      _ENABLE_AUDIO(p);
      // A level of 0, saved or never set, would leave the sound off after unmuting, so full volume
      // is used.
      const u16 v = p->volume ? p->volume : 100;
      _SET_VALUE(p, kMPR_PANE_VOLUME, v);
      _SEND_PROP(p, FOURCC("VOLU"), f32(v), 0);
    }
  } else if (element >= kMPR_PANE_LEFT1 && element < kMPR_PANE_RIGHT1 + 8) {
    // The whole selection goes out as one mask, whichever box was clicked.
    _SEND_PROP(p, FOURCC("asel"), 0.f, _MIX_MASK(p));
  }
}

// The levels of the channels 1 to 8 and the two mixdowns, from the player's fixed-size record.
void _AUDIO_LEVELS(MPR_PANE* p) {
  if (!p->deviceId || !(p->desc.caps1 & 0x200) || !p->window) return;
  // Levels of a hidden page are not asked for, which spares the player a query on each idle pass.
  if (_UI()->windowVisible && !_UI()->windowVisible(p->window)) return;
  MPR_VULEVELS levels{};
  if (!MPR_GET_VUMETER_LEVELS(p->deviceId, &levels)) return;
  // The player's count is capped to the entries the record has room for.
  const u16 n = std::min<u16>(levels.count, kMPR_VU_ENTRIES);
  for (u16 i = 0; i < n; ++i) {
    const u16 c = levels.entry[i].channel;
    u16 element = 0;
    if (c >= 1 && c <= 8) element = u16(kMPR_PANE_METER1 - 1 + c);
    else if (c == 100) element = kMPR_PANE_MIX_LEFT;
    else if (c == 101) element = kMPR_PANE_MIX_RIGHT;
    if (!element) continue;
    // Infinite or undefined levels count as 0, so they do not reach the conversion to a meter
    // value.
    const f32 level = std::isfinite(levels.entry[i].level) ? levels.entry[i].level : 0.f;
    _SET_VALUE(p, element, DEF_DATAFORMATS_CALCULATE_VU(i32(levels.dataFormat), 1, level, nullptr, nullptr));
  }
}

MPR_PANE* _PANE_OF(void* userData) {
  auto* p = static_cast<MPR_PANE*>(userData);
  // The window layer may still hold the user data of a pane that is gone; the list decides whether
  // it may be used.
  return _LISTED(p) ? p : nullptr;
}

// The page is about to close: its context menus go and its buttons get their own pictures back.
void _PAGE_CLOSING(MPR_PANE* p) {
  const QVUISERVICES* ui = _UI();
  if (!p->window || _AUDIO(p)) return;
  if (ui->contextMenuUnregister)
    for (u16 e : {kMPR_PANE_TIME, kMPR_PANE_SLIDER, kMPR_PANE_STEP_BACK, kMPR_PANE_STEP_FWD, kMPR_PANE_EXTRAS,
                  kMPR_PANE_LOAD})
      ui->contextMenuUnregister(p->window, e);
  _GIVE_BACK_ICONS(p);
}

// The page is gone: the pane forgets it.
void _PAGE_GONE(MPR_PANE* p) {
  // Must come after _PAGE_CLOSING has put the own pictures back and the elements have gone, as a
  // button would otherwise be left with a freed picture.
  _FREE_ICONS(p);
  if (_AUDIO(p)) MEM_DISPOSE_PTR(reinterpret_cast<void**>(&p->prop));
  p->window = nullptr;
}

// Takes a status: a selection that is neither the record clip nor an open play clip is dropped;
// with none and clips open the record clip (else the first play clip) is selected.
void _TAKE_STATUS(MPR_PANE* p, const DEVSTATUS* s) {
  p->status = *s;
  const DEVSTATUS& st = p->status;
  const u16 count = u16(std::min<u32>(st.playClips, kMPR_PLAY_CLIPS));
  // A reference of 0 means no clip and must not match an empty entry of the status.
  const auto open = [&](u32 ref) {
    if (!ref) return false;
    if (st.recordClips && st.record.clipRef == ref) return true;
    for (u16 i = 0; i < count; ++i)
      if (st.play[i].clipRef == ref) return true;
    return false;
  };
  // Dropped first and chosen anew below, so a closed clip is replaced within the same status.
  if (p->clipRef && !open(p->clipRef)) p->clipRef = 0;
  if (!p->clipRef) {
    if (st.recordClips && st.record.clipRef) p->clipRef = st.record.clipRef;
    else
      for (u16 i = 0; i < count && !p->clipRef; ++i) p->clipRef = st.play[i].clipRef;
  }
  p->remaining = _TC_VALID(st.tc3) && _TC_VALID(st.tc) ? _FRAMES(st.tc3) - _FRAMES(st.tc) : 0;
  p->dirty = 1;
}

void _APPLY_STATUS(MPR_PANE* p, const DEVSTATUS* s, u8 enabled) {
  p->enabled = enabled;
  // The records are compared byte by byte, so an unchanged status costs no redraw. A null status
  // is allowed and changes just the enabled state.
  if (s && std::memcmp(s, &p->status, sizeof(DEVSTATUS)) != 0) {
    _TAKE_STATUS(p, s);
    _SHOW_STATUS(p);
    _POSITION_IDLE(p);
  }
  // Outside the test above, because the enabled state may change while the status does not.
  _ENABLE(p);
}

}  // namespace

// ---- entry points ----

u32 MPR_PANE_ID(const MPR_PANE* pane) { return pane ? pane->id : 0; }
QVWIND* MPR_PANE_PAGE(const MPR_PANE* pane) { return pane ? pane->window : nullptr; }
QVWIND* MPR_PANE_OWN_WINDOW(const MPR_PANE* pane) { return pane ? pane->own : nullptr; }

u32 _MPR_PANE_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  MPR_PANE* p = _PANE_OF(userData);
  const QVUISERVICES* ui = _UI();
  if (!p) return 0;
  // Handled before the window test below, since p->window gets its value in here.
  if (message == kWM_INIT) {
    _BUILD_CONTROL_PAGE(p, w);
    p->enabled = 1;
    const DEVSTATUS empty{};
    p->status.deviceId = 1;  // so that the empty status counts as a change
    _APPLY_STATUS(p, &empty, 0);
    return 0;
  }
  if (p->window != w) return 0;
  const u32 id = p->id;
  switch (message) {
    case kWM_DRAW: _DRAW_BACKGROUND(p); return 0;
    case kWM_PRESSED_IN: _HILITE(p, b); return 0;
    case kWM_WILL_CLOSE: _PAGE_CLOSING(p); return 0;
    case kWM_DISPOSE: _PAGE_GONE(p); return 0;
    case kWM_IDLE: MPR_PANE_IDLE(p); return 0;
    case kWM_VALUE:
      // Values the pane sets itself may arrive here as well; just those of a drag may become
      // commands.
      if (b == kMPR_PANE_SLIDER && p->tracking) _SLIDER_MOVED(p, u32(x));
      return 0;
    case kWM_HIT: {
      const u16 index = a ? a : b;
      if (index == kMPR_PANE_SLIDER) {
        // the slider is followed inside the standard handling; its values arrive as they change
        p->tracking = 1;
        if (ui->windHandleStdEvent) ui->windHandleStdEvent(w, message, a, b, element, x);
        if ((p = _BY_ID(id)) == nullptr) return 1;
        p->tracking = 0;
        _BROADCAST(p, kMPR_PANE_USED, 0);
        if ((p = _BY_ID(id)) != nullptr) _SLIDER_RELEASED(p);
        return 1;
      }
      // After this call the pane may be gone, so nothing here touches it again.
      _CLICK(p, index);
      return 1;
    }
    case kWM_KEY: return _KEY(p, a) ? 1 : 0;
    case kWM_DROP:
      if (b == kMPR_PANE_LOAD) _DROP(p, a, x);
      return 1;
    case kWM_CONTEXT_SETUP:
      // the menu is set up here; answering 0 lets the window layer show it
      _CONTEXT_SETUP(p, b, reinterpret_cast<void*>(x));
      return 0;
    case kWM_CONTEXT_ITEM: _CONTEXT_ITEM(p, b, a); return 1;
    default: return 0;
  }
}

u32 _MPR_PANE_AUDIO_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  MPR_PANE* p = _PANE_OF(userData);
  const QVUISERVICES* ui = _UI();
  if (!p) return 0;
  if (message == kWM_INIT) {
    _BUILD_AUDIO_PAGE(p, w);
    QVRECT area{}, mute{};
    QVELEMENT* anchor = ui->elementGet ? ui->elementGet(w, kMPR_PANE_MUTE) : nullptr;
    if (_AREA(p, &area) && anchor && ui->elementRect && ui->elementRect(anchor, &mute)) {
      // Measured once while the page still has its original layout; _AUDIO_COLUMNS later finds the
      // left edge with it.
      p->anchor = i16(mute.left - area.left);
      _AUDIO_COLUMNS(p, area.right);
    }
    p->enabled = 1;
    const DEVSTATUS empty{};
    p->status.deviceId = 1;
    _APPLY_STATUS(p, &empty, 0);
    return 0;
  }
  if (p->window != w) return 0;
  const u32 id = p->id;
  switch (message) {
    case kWM_DRAW: _DRAW_BACKGROUND(p); return 0;
    case kWM_RESIZED:
      // x: the page's bottom-right corner, which the page leaves where it is
      if (x) _AUDIO_COLUMNS(p, reinterpret_cast<const QVPOINT*>(x)->h);
      return 0;
    case kWM_WILL_CLOSE:
    // Whichever of the two messages comes first clears p->window, so the other is stopped by the
    // window test above.
    case kWM_DISPOSE: _PAGE_GONE(p); return 0;
    case kWM_IDLE: MPR_PANE_IDLE(p); return 0;
    case kWM_HIT: {
      const u16 index = a ? a : b;
      if (index == kMPR_PANE_VOLUME) {
        p->tracking = 1;
        if (ui->windHandleStdEvent) ui->windHandleStdEvent(w, message, a, b, element, x);
        if ((p = _BY_ID(id)) == nullptr) return 1;
        p->tracking = 0;
        // The volume is sent once, when the slider is let go, and not during the drag.
        _SEND_PROP(p, FOURCC("VOLU"), f32(std::clamp<i32>(_GET_VALUE(p, kMPR_PANE_VOLUME), 0, 100)), 0);
        return 1;
      }
      // check boxes and radio buttons take their new value in the standard handling
      const u32 r = ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
      if ((p = _BY_ID(id)) != nullptr) _AUDIO_CLICK(p, index);
      return r ? r : 1;
    }
    default: return 0;
  }
}

u32 _MPR_PANE_CONTAINER_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                             void* userData) {
  MPR_PANE* p = _PANE_OF(userData);
  if (p && p->own == w && message == kWM_WILL_CLOSE) {
    // the window closes: so does its pane (the window itself goes on closing)
    p->own = nullptr;
    // p->own is already null, so the kill does not close the window a second time. The kill clears
    // p, and the pane must not be used after it.
    MPR_PANE_KILL(&p);
    return 0;
  }
  // the resize message comes before the new size: the draw and idle passes look again
  if (p && p->own == w && p->window && (message == kWM_RESIZED || message == kWM_DRAW || message == kWM_IDLE))
    _FOLLOW_OWN_WINDOW(p);
  return _UI()->windHandleStdEvent ? _UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

MPR_PANE* MPR_PANE_NEW(QVWIND* window, u16 element, u32 flags, ConstStringPtr title, u32 windowStyle) {
  const QVUISERVICES* ui = _UI();
  // Without a user interface no pane is made, so callers have to expect null.
  if (ap.flags & kAP_NO_UI) return nullptr;
  auto* p = static_cast<MPR_PANE*>(MEM_NEW_PTR(sizeof(MPR_PANE), kMEM_CLEAR));
  if (!p) return nullptr;
  if (flags & kMPR_PANE_COMPACT) flags |= kMPR_PANE_NO_TITLE;
  p->flags = flags;
  p->id = ++gNEXT_ID;
  p->sliderMode = 1;
  p->stepSize = 1;
  p->displayMode = 1;
  if (title) _COPY(p->title, title, 63);
  p->host = window;
  p->next = gPANES;
  if (gPANES) gPANES->prev = p;
  // Linked in before the page is made: its init message arrives inside paneSetNew, and the hook
  // answers just panes that are on the list.
  gPANES = p;
  QVWIND* in = window;
  u16 at = element;
  p->hostElement = element;
  if (!window) {
    const u16 layout = _AUDIO(p) ? kAUDIO_WINDOW : kCONTROL_WINDOW;
    p->own = ui->windowNewExt ? ui->windowNewExt(i16(layout), windowStyle ? windowStyle : kOWN_STYLE,
                                                 _MPR_PANE_CONTAINER_HOOK, p, kPANE_CLASS)
                              : nullptr;
    in = p->own;
    at = 1;
  }
  const u16 page = _AUDIO(p) ? kAUDIO_PAGE : _COMPACT(p) ? kCOMPACT_PAGE : kCONTROL_PAGE;
  if (in && ui->paneSetNew)
    p->paneSet = ui->paneSetNew(in, at, page, i16(page), _AUDIO(p) ? _MPR_PANE_AUDIO_HOOK : _MPR_PANE_HOOK, p);
  // The page counts as made when its hook has set p->window. MPR_PANE_KILL copes with a half built
  // pane, so it undoes whatever was done.
  if (!in || !p->paneSet || !p->window) {
    MPR_PANE_KILL(&p);
    return nullptr;
  }
  MPR_PANE_SET_TITLE(p, p->title);
  _REGISTER(p);
  if (p->own && ui->windowShowPrefered && !(flags & kMPR_PANE_HIDDEN_START)) ui->windowShowPrefered(p->own);
  return p;
}

void MPR_PANE_ATTACH(MPR_PANE* p, const DEVDESC* desc, MPR_PANE_CONTROLPROC control, void* user) {
  if (!_LISTED(p) || !desc) return;
  // Attaching the same device again changes nothing; a new description goes through
  // MPR_PANE_UPDATE_DESCRIPTION.
  if (p->deviceId && p->deviceId == desc->deviceId) return;
  // Clears the old player's status, clip and pending count before the new one moves in.
  if (p->deviceId) MPR_PANE_DETTACH(p);
  if (!_AUDIO(p) && p->sliderMode == 1) _SET_SLIDER(p, kSHUTTLE_MAX, kSHUTTLE_REST);
  if (!p->sliderMode) p->sliderMode = 1;
  p->control = control;
  p->user = user;
  p->desc = *desc;
  p->deviceId = desc->deviceId;
  MPR_PANE_SET_TITLE(p, desc->name);
  _ACCEPT_DROPS(p);
  p->dirty = 1;
  _ENABLE(p);
  _SHOW_TIME(p);
}

void MPR_PANE_DETTACH(MPR_PANE* p) {
  if (!_LISTED(p)) return;
  if (p->window && _UI()->elementAcceptDrops && !_AUDIO(p))
    _UI()->elementAcceptDrops(p->window, kMPR_PANE_LOAD, kDROP_FILES, 0);
  std::memset(&p->status, 0, sizeof p->status);
  p->deviceId = 0;
  p->control = nullptr;
  p->user = nullptr;
  // Answers still to come from the old device are dropped by _COMPLETION's device test and will
  // not count down.
  p->pending = 0;
  p->clipRef = 0;
  p->remaining = 0;
  p->searching = 0;
  p->jlIndex = 0;
  // The literal is split because C would read the C of "Control" as another hex digit of the
  // escape. 0x10 is the length, 16.
  if (!p->own) MPR_PANE_SET_TITLE(p, reinterpret_cast<ConstStringPtr>("\x10" "Control Disabled"));
  const u8 enabled = p->enabled;
  p->enabled = 0;
  _ENABLE(p);
  // The caller's enabled state outlives the device, so it is put back once the elements are greyed
  // out.
  p->enabled = enabled;
  _SHOW_STATUS(p);
}

void MPR_PANE_UPDATE_STATUS(MPR_PANE* pane, DEVSTATUS* status, u8 enabled) {
  if (!_LISTED(pane)) return;
  _APPLY_STATUS(pane, status, enabled);
}

void MPR_PANE_UPDATE_STATUS(DEVSTATUS* status) {
  if (!status) return;
  for (MPR_PANE* p = gPANES; p;) {
    MPR_PANE* next = p->next;
    // Each pane keeps its own enabled state, as this form of the call brings none.
    if (p->deviceId && p->deviceId == status->deviceId) _APPLY_STATUS(p, status, p->enabled);
    p = next;
  }
}

void MPR_PANE_UPDATE_DESCRIPTION(MPR_PANE* pane, DEVDESC* desc) {
  if (!desc) return;
  // Runs once for a given pane and over the list otherwise. The step looks at pane and not at
  // p->next in the first case, so a pane that is no longer listed is not read.
  for (MPR_PANE* p = pane ? pane : gPANES; p; p = pane ? nullptr : p->next) {
    if (!_LISTED(p) || !p->deviceId || p->deviceId != desc->deviceId) continue;
    if (std::memcmp(&p->desc, desc, sizeof(DEVDESC)) == 0) continue;
    p->desc = *desc;
    MPR_PANE_SET_TITLE(p, desc->name);
    _ACCEPT_DROPS(p);
    p->dirty = 1;
    _ENABLE(p);
  }
}

void MPR_PANE_UPDATE_DESCRIPTION(DEVDESC* desc) { MPR_PANE_UPDATE_DESCRIPTION(nullptr, desc); }

void MPR_PANE_SET_TITLE(MPR_PANE* p, ConstStringPtr title) {
  if (!_LISTED(p) || !title) return;
  const QVUISERVICES* ui = _UI();
  if ((p->flags & kMPR_PANE_NO_TITLE) && !_AUDIO(p)) return;
  if (p->own) {
    Str255 t;
    _COPY(t, title, 63);
    const char* tail = _AUDIO(p) ? " - Audio" : " - Control";
    // The tail gets what is left of 63 characters: after a name of 60 just three of its characters
    // fit.
    const u8 n = u8(std::min<std::size_t>(std::strlen(tail), 63 - t[0]));
    std::memcpy(t + 1 + t[0], tail, n);
    t[0] = u8(t[0] + n);
    if (ui->windowSetTitle) ui->windowSetTitle(p->own, t);
  } else if (!_AUDIO(p) && p->window && ui->elementSetTitle) {
    ui->elementSetTitle(p->window, kMPR_PANE_TITLE, title);
  }
}

void MPR_PANE_SELECT_CLIP(MPR_PANE* p, u32 clipRef) {
  if (!_LISTED(p) || _AUDIO(p)) return;
  p->clipRef = clipRef;
  const DEVSTATUS& s = p->status;
  bool known = s.recordClips && s.record.clipRef == clipRef;
  for (u32 i = 0; i < std::min<u32>(s.playClips, kMPR_PLAY_CLIPS) && !known; ++i) known = s.play[i].clipRef == clipRef;
  // An unlisted reference is still stored and holds until a changed status drops it.
  if (known) p->dirty = 1;
}

void MPR_PANE_SET_FLAG(MPR_PANE* p, u32 flag, u8 on) {
  if (!_LISTED(p)) return;
  // The other flags shape the pane when it is made, so a caller can't change them here.
  flag &= kMPR_PANE_CONTROL_DISABLED;
  p->flags = on ? p->flags | flag : p->flags & ~flag;
  _ACCEPT_DROPS(p);
}

void MPR_PANE_DEVICE_REMOVED(u32 deviceId) {
  for (MPR_PANE* p = gPANES; p;) {
    MPR_PANE* next = p->next;
    if (p->deviceId == deviceId && deviceId) {
      MPR_PANE_DETTACH(p);
      if (p->own && !_AUDIO(p)) {
        if (_UI()->windowClose) _UI()->windowClose(p->own);  // its hook kills the pane
        if (_LISTED(p)) MPR_PANE_KILL(&p);
      }
    }
    p = next;
    // Starting over comes to an end, because a pane already handled has device id 0 and no longer
    // matches.
    if (p && !_LISTED(p)) p = gPANES;  // the list changed under us: start again
  }
}

void MPR_PANE_IDLE(MPR_PANE* p) {
  if (!_LISTED(p)) return;
  if (_AUDIO(p)) {
    _AUDIO_LEVELS(p);
    return;
  }
  if (p->searching && TIMEOUT_IS_EXPIRED(p->searchDeadline)) _END_SEARCH(p, false);
  if (p->dirty) {
    // Cleared before the work, so a request made meanwhile is kept for the next pass.
    p->dirty = 0;
    _POSITION_IDLE(p);
  }
}

u8 MPR_PANE_CONTROL(MPR_PANE* p, u16 code) {
  if (!_LISTED(p) || _AUDIO(p)) return 0;
  // The code is the number of an element. The answer 1 says that the click was carried out, not
  // that the player took the command.
  const u16 element = code;
  _CLICK(p, element);
  return 1;
}

void _MPR_PANE_HIFD_HOOK(f32 value, HifdControl*, u16 code, u32 user) {
  MPR_PANE* p = _BY_ID(user);
  if (!p || _AUDIO(p) || !p->window) return;
  const QVUISERVICES* ui = _UI();
  if (!ui->windowIsFront || !ui->windowIsFront(p->window)) return;
  if (!std::isfinite(value)) return;
  if (code == 140) {  // K
    const bool held = value != 0;
    // K stops just a J/L run; pressed on its own it sends nothing and turns J and L into step
    // keys.
    if (held && p->jlIndex != 0) _SEND(p, kMPR_STILL_CMD);
    if ((p = _BY_ID(user)) != nullptr) p->kHeld = held ? 1 : 0;
    return;
  }
  if (code == 10) {  // Jog
    // A value of 0.5 makes 50.5, cut to 50 frames. The limit of 300 gives 30300, which still fits
    // the 16 bit count of _SEND_STEP.
    _SEND_STEP(p, i32(std::trunc(std::clamp<f32>(value, -300.f, 300.f) * 101.f)));
    return;
  }
  if (code == 11) {  // Shuttle
    _SEND_SPEED(p, kMPR_SHUTTLE, std::clamp<f32>(value, -100.f, 100.f) * 100.f);
    return;
  }
  // Comes after K, Jog and Shuttle on purpose: K needs its release, and the other two pass a value
  // of 0 on to the player.
  if (value == 0) return;  // buttons act on their press
  switch (code) {
    case 3: _CLICK(p, kMPR_PANE_PLAY); break;
    case 2: _CLICK(p, kMPR_PANE_STOP); break;
    case 7: _CLICK(p, kMPR_PANE_REWIND); break;
    case 14: _CLICK(p, kMPR_PANE_FFD); break;
    case 8: _CLICK(p, kMPR_PANE_STEP_FWD); break;
    case 9: _CLICK(p, kMPR_PANE_STEP_BACK); break;
    case 5: _CLICK(p, kMPR_PANE_MARK_IN_EL); break;
    case 6: _CLICK(p, kMPR_PANE_MARK_OUT_EL); break;
    case 109: _SEND_STEP(p, 1); break;
    case 110: _SEND_STEP(p, 10); break;
    case 111: _SEND_STEP(p, 25); break;
    case 112: _SEND_STEP(p, -1); break;
    case 113: _SEND_STEP(p, -10); break;
    case 114: _SEND_STEP(p, -25); break;
    case 115:
      if (p->status.state & kMPR_STATE_PLAY) _SEND(p, kMPR_STILL_CMD);
      else _SEND_SPEED(p, kMPR_PLAY, 100.f);
      break;
    case 116: _CLICK(p, kMPR_PANE_GOTO_IN_EL); break;
    case 117: _CLICK(p, kMPR_PANE_GOTO_OUT_EL); break;
    case 139: _JL(p, false); break;
    case 141: _JL(p, true); break;
    default:
      if (code >= 121 && code <= 128) _SEND_SPEED(p, kMPR_SHUTTLE, -f32(kSHUTTLE_STEPS[code - 121]));
      else if (code >= 131 && code <= 138) _SEND_SPEED(p, kMPR_SHUTTLE, f32(kSHUTTLE_STEPS[code - 131]));
      break;
  }
}

void MPR_PANE_KILL(MPR_PANE** pane) {
  if (!pane) return;
  MPR_PANE* p = *pane;
  *pane = nullptr;
  // The caller's pointer is already cleared and an unlisted pane is left alone, so killing twice
  // does no harm.
  if (!_LISTED(p)) return;
  const QVUISERVICES* ui = _UI();
  if (p->registered) HIFD_REMOVE_NEEDS(_MPR_PANE_HIFD_HOOK, p->id);
  // the page closes while the pane is still listed (its hooks let go of what the page holds);
  // the own window's hook finds the pane no longer its own
  QVWIND* own = p->own;
  p->own = nullptr;
  // Nothing may be sent to the player any more while the page closes.
  p->control = nullptr;
  if (p->paneSet && ui->paneSetKill) ui->paneSetKill(p->paneSet);
  p->paneSet = nullptr;
  // Still set when closing the pane set did not reach the page's hook; the clean-up is then done
  // here.
  if (p->window) {
    _PAGE_CLOSING(p);
    _PAGE_GONE(p);
  }
  _FREE_ICONS(p);
  if (p->prev) p->prev->next = p->next;
  else gPANES = p->next;
  if (p->next) p->next->prev = p->prev;
  // The pane is off the list by now, so the window's hook finds none and leaves the closing to the
  // standard handling.
  if (own && ui->windowClose) ui->windowClose(own);
  MEM_DISPOSE_PTR(reinterpret_cast<void**>(&p->prop));
  MEM_DISPOSE_PTR(reinterpret_cast<void**>(&p));
}

// The record dialog: 5 the maximum duration, 1 open a record clip with it, 2 Record On, 3 Record
// Off, 4 Close Clip (Record) and close, 6 close.
u32 _RECORD_DLG(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  const QVUISERVICES* ui = _UI();
  MPR_PANE* p = _BY_ID(u32(reinterpret_cast<std::uintptr_t>(userData)));
  if (message == kWM_INIT) {
    Str255 label;
    _P(label, "Max Duration");
    if (ui->numberFieldInit) ui->numberFieldInit(w, 5, label, 5, 0, 0, 0);
    if (ui->focusChainAdd) ui->focusChainAdd(w, 5);
    if (ui->windSetFocus) ui->windSetFocus(w, 5);
    return 0;
  }
  if (message == kWM_HIT) {
    const u16 index = a ? a : b;
    // With its pane gone the dialog closes at the next click. Element 6 needs no pane and takes
    // its normal way below.
    if (!p && index != 6) {
      if (ui->dialogDone) ui->dialogDone(w, 0);
      return 1;
    }
    switch (index) {
      case 1: {
        u32 word = 0;
        if (ui->numberFieldValue) ui->numberFieldValue(w, 5);
        // The word stays 0 when the field gives no value, which asks for a duration of zero.
        if (ui->elementGetTyped) ui->elementGetTyped(w, 5, kQVUI_VAL_TC, &word);
        const SMPTERec duration = SMPTE_REC(word);
        _OPEN_RECORD_CLIP(p, &duration);
        return 1;
      }
      case 2: _SEND(p, kMPR_RECORD_ON); return 1;
      case 3: _SEND(p, kMPR_RECORD_OFF); return 1;
      case 4:
        // The dialog closes whether or not the command was taken; opening a clip and switching the
        // recording leave it open.
        _SEND(p, kMPR_CLOSE_RECORD);
        if (ui->dialogDone) ui->dialogDone(w, 4);
        return 1;
      case 6:
        if (ui->dialogDone) ui->dialogDone(w, 6);
        return 1;
      default: break;
    }
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}
