// The VTR control window and its pages. The window holds a pane set; the page shown keeps a record
// the object's pane_record points to, and the control and status pages put their own event hook in
// front of the object's (the owner's hook still runs first, with the same arguments, and its answer
// is the answer). Jobs the pages queue end in completions that look the page up again through the
// object, so a completion that arrives after its page went away does nothing. Everything runs on
// the main thread from window hooks and the object's event hook, through the window services.
#include "recorders/vtr/vtr_panel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/qv_ui_services.h"
#include "framework/qv_ui_find.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"

namespace {

// The table's entries can be null, so callers here test an entry before they call through it; a
// service that isn't there turns the step into nothing or into a fallback value.
const QVUISERVICES* _UI() { return QV_UI(); }

void (*gSoundPlayer)(i16) = nullptr;

// Window messages the pages take.
enum : i16 {
  kMSG_HIT = 14,
  kMSG_HIT_DISABLED = 15,
  kMSG_INIT = 18,
  kMSG_DISPOSE = 19,
  kMSG_WILL_CLOSE = 20,
  kMSG_IDLE = 22,
  kMSG_CURSOR = 23,
  kMSG_KEY = 27,
  kMSG_KEY_FILTER = 28,
  kMSG_VALUE = 35,
};
constexpr u16 kVAL_TC = 8;          // the window layer's time-code value type
constexpr u16 kFIELD_INTEGER = 3;   // typed text fields
constexpr u16 kFIELD_TIMECODE = 5;
constexpr u16 kSLIDER_GROOVE = 6;   // the controls' horizontal groove slider
constexpr u16 kPROP_CLICKABLE = 16;

enum : i16 { kMOD_OPTION = 0, kMOD_CONTROL = 2, kMOD_SHIFT = 3, kMOD_CAPS = 4 };

// Belongs to the window: VTR_PANEL_ATTACH allocates it and passes it as the window's user data,
// and the window hook deletes it on the will-close message.
struct VtrPanel {
  QVWIND* window;
  VtrDevice* vtr;
  // Kept beside the pointer so that the hook can ask whether the device still exists before it
  // follows vtr.
  u32 vtrId;
  void* paneSet;
};

// Every page record starts like this.
struct PageHead {
  QVWIND* window;
  VtrDevice* vtr;
  u8 kind;
};

constexpr u16 kBUTTONS = 10;  // elements 3 to 12 keep their own icons here while lit ones show
// Entries 0 and 1 are the step icons for the forward and reverse 4x buttons; entries 2 to 7 are
// the lit icons that kLIT names by index. Reordering this list means changing kLIT and
// _SET_STEP_MODE too.
constexpr i16 kLOADED[8] = {7000, 7001, 7016, 7017, 7018, 7019, 7020, 7021};

struct ControlPage {
  PageHead head;
  u32 shuttle;         // the slider's position
  u32 searchTime;      // the search field's time-code word
  // tracking is 1 during a drag of the slider, stepMode follows the Option key, and shiftShown is
  // the Shift state the time was last drawn for.
  u8 tracking, stepMode, evenField, shuttleHold, shiftShown;
  u16 timeType;        // the preferences' time type as last seen
  VTR_EVENT_HOOK kept;
  // The page owns these from creation to dispose, even while a button displays one of them; index
  // 0 is element 3.
  QVCICON* own[kBUTTONS];
  QVCICON* loaded[8];
  u16 busy;            // 4 while a search runs
  // The status bytes as last drawn, against which the next status event is compared to find the
  // buttons to redraw.
  u8 status[10];
};

struct StatusPage {
  PageHead head;
  VTR_EVENT_HOOK kept;
  u8 status[10];
};

// Unlike the other two records this one keeps no event hook: the page moves on through the
// completions of the jobs it queues.
struct BallisticsPage {
  PageHead head;
  u32 time;            // the entered time code
  u32 early;           // that time code minus the preroll
};

// The kind check is what makes the callers' casts to a full page type valid, since pane_record is
// untyped and head is the first member of the records. Null comes back for a null object, for no
// page, and for a page of another kind.
PageHead* _PAGE(VtrDevice* vtr, u8 kind) {
  auto* h = vtr ? static_cast<PageHead*>(vtr->pane_record) : nullptr;
  return h && h->kind == kind ? h : nullptr;
}

void _PLAY_SOUND(bool ok) {
  if (gSoundPlayer) gSoundPlayer(ok ? kVTR_SOUND_DONE : kVTR_SOUND_FAILED);
}

void _SET_STATE(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetState) _UI()->elementSetState(w, element, on ? 1 : 0);
}
void _SET_VALUE(QVWIND* w, u16 element, i32 value) {
  if (_UI()->elementSetValue) _UI()->elementSetValue(w, element, value);
}
void _SET_TITLE(QVWIND* w, u16 element, const char* text) {
  Str255 title;
  QV_PSTR_FROM_C(title, text);
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(w, element, title);
}
// Turns an ordinary element into a coloured indicator that doesn't take clicks. Colour components
// run from 0 to 65535.
void _LAMP(QVWIND* w, u16 element, u16 red, u16 green, u16 blue) {
  const QVUISERVICES* ui = _UI();
  if (ui->elementSetVariant) ui->elementSetVariant(w, element, 1);
  if (ui->elementSetColour) ui->elementSetColour(w, element, red, green, blue);
  if (ui->elementSetProperty) ui->elementSetProperty(w, element, kPROP_CLICKABLE, 0);
}

// ---- the control page ----

bool _ONLINE(VtrDevice* v) { return VTR_IS_ONLINE(v) == 1 && v->local != 1; }

// A failed query counts as no capabilities, so the elements that need a capability bit go dark
// instead of offering something the deck may not do.
u32 _CAPABILITIES(VtrDevice* v) {
  VtrDeviceInfo info{};
  return VTR_CONTROL(v, 19, &info, nullptr) ? info.capabilities : 0;
}

// Recomputes the state of elements 1 to 19 from scratch, so it can be called after a change to the
// online state, busy or stepMode without knowing which one changed. The conditions add up: an
// element has to pass each test that names it.
void _ENABLE(ControlPage* c) {
  VtrDevice* v = c->head.vtr;
  const bool on = _ONLINE(v);
  const u32 caps = _CAPABILITIES(v);
  if (!VTR_FROM_ID(v->id)) return;
  for (u16 e = 1; e <= 19; ++e) {
    bool enabled = on;
    if (e == 1 || e == 4 || e == 5 || e == 7 || e == 8) enabled = enabled && (caps & 0x4);
    if (e >= 13 && e <= 15) enabled = enabled && (caps & 0x20);
    // Bit 0x200 matters just when 0x400 is set. With caps 0x400 the eject button is off, with
    // 0x600 it is on, and with 0 it follows the online state alone.
    if (e == 12 && (caps & 0x400)) enabled = enabled && (caps & 0x200);
    // Keeps a second search from being queued while one runs; _JOB_HOOK clears busy and calls this
    // again.
    if (e == kVTR_PANE_SEARCH) enabled = enabled && !c->busy;
    if (e == kVTR_PANE_FIELD) enabled = enabled && c->stepMode;
    _SET_STATE(c->head.window, e, enabled);
  }
}

// Picks one of three readings: the user bits as eight hex digits while Shift is down, the time
// code as hours, minutes, seconds and frames for time type 1, or else the time-code word as a
// plain decimal number.
void _SHOW_TIME(ControlPage* c) {
  VtrDevice* v = c->head.vtr;
  const QVUISERVICES* ui = _UI();
  char text[24];
  // Modifier keys are global, so without this test holding Shift for another window would switch
  // the display here as well.
  const bool front = ui->windowIsFront && ui->windowIsFront(c->head.window);
  if (front && _VTR_KEYMODIFIER(kMOD_SHIFT)) {
    std::snprintf(text, sizeof text, "%08X", unsigned(v->user_bits));
  } else if (c->timeType == 1) {
    if (VTR_TC_VALID(v->time_code)) {
      const SMPTERec t = v->time_code;
      std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", t.hours, t.minutes, t.seconds, t.frames);
    } else {
      std::snprintf(text, sizeof text, "--:--:--:--");
    }
  } else {
    std::snprintf(text, sizeof text, "%u", unsigned(VTR_TC_WORD(v->time_code)));
  }
  _SET_TITLE(c->head.window, kVTR_PANE_TIME, text);
}

struct LitButton {
  u16 element;
  u8 icon;      // index into kLOADED
  u16 flag;
  i16 second;   // another flag that lights it too, -1 none
};
// The icon numbers are indexes into kLOADED, so 2 is the third icon loaded. The eject button has
// two flags and is lit when either is set.
constexpr LitButton kLIT[] = {
    {kVTR_PANE_PLAY, 2, kVTR_ST_PLAY, -1},   {kVTR_PANE_STOP, 3, kVTR_ST_STOP, -1},
    {kVTR_PANE_STILL, 4, kVTR_ST_STILL, -1}, {kVTR_PANE_FF, 5, kVTR_ST_FAST_FORWARD, -1},
    {kVTR_PANE_REWIND, 6, kVTR_ST_REWIND, -1}, {kVTR_PANE_EJECT, 7, kVTR_ST_RECORD, kVTR_ST_4_4},
};

void _SHOW_ICON(ControlPage* c, u16 element, QVCICON* icon) {
  if (_UI()->elementSwapIcon && icon) _UI()->elementSwapIcon(c->head.window, element, icon);
}

// A flag number packs a byte index and a bit: flag 12 is byte 12 >> 3 = 1, bit 12 & 7 = 4.
bool _ST(const u8* status, u16 flag) { return (status[flag >> 3] >> (flag & 7)) & 1; }

// Sets the four lamps on each call, but swaps button icons just where the status byte behind them
// differs from the copy in the record.
void _CONTROL_STATUS(ControlPage* c) {
  VtrDevice* v = c->head.vtr;
  QVWIND* w = c->head.window;
  // The first lamp is inverted: it lights while bit 4 of status byte 0 is clear.
  _SET_VALUE(w, 16, !_ST(v->status, 0 * 8 + 4));
  _SET_VALUE(w, 17, _ST(v->status, 0 * 8 + 2));
  _SET_VALUE(w, 18, _ST(v->status, 0 * 8 + 3));
  _SET_VALUE(w, 19, v->local == 1);
  for (const LitButton& b : kLIT) {
    // Whole bytes are compared, so a neighbouring flag can cause a redraw with the same icon; that
    // costs a swap and changes nothing on screen.
    const bool changed = v->status[b.flag >> 3] != c->status[b.flag >> 3] ||
                         (b.second >= 0 && v->status[b.second >> 3] != c->status[b.second >> 3]);
    if (!changed) continue;
    const bool lit = _ST(v->status, b.flag) || (b.second >= 0 && _ST(v->status, u16(b.second)));
    // the step icons of 5 and 7 are not among these, so the own icon is always the right one
    _SHOW_ICON(c, b.element, lit ? c->loaded[b.icon] : c->own[b.element - kVTR_PANE_REWIND]);
  }
  // Has to follow the loop, which needs the old bytes for its comparison.
  std::memcpy(c->status, v->status, sizeof c->status);
}

// Moves the knob and sends nothing to the deck. Callers that also want the motion to change send a
// transport command themselves.
void _SET_SHUTTLE(ControlPage* c, u32 position) {
  c->shuttle = position;
  _SET_VALUE(c->head.window, kVTR_PANE_SHUTTLE, i32(position));
}

u32 _PORT_HANDLE(VtrDevice* v) { return _VTR_PORT_HANDLE(v); }

// The port handle is looked up again for each command, so transport_handle is current when
// VTR_TRANSPORT runs.
void _TRANSPORT(ControlPage* c, u16 code, u16 direction, i32 speed) {
  VtrDevice* v = c->head.vtr;
  v->transport_handle = _PORT_HANDLE(v);
  VTR_TRANSPORT(v, code, direction, speed);
}

// Slider positions 0..10 shuttle back at 11 - position, 11 rests, 12..22 shuttle forward.
void _SHUTTLE_AT(ControlPage* c, u32 position) {
  // Positions beyond the end are cut to 22 first. Position 3 then gives reverse at 11 - 3 = 8, 15
  // gives forward at 15 - 11 = 4, and 40 becomes 22, which is forward at 11.
  const i32 p = i32(std::min<u32>(position, kVTR_SHUTTLE_MAX));
  c->shuttle = u32(p);
  if (p < kVTR_SHUTTLE_REST) _TRANSPORT(c, 10, 1, kVTR_SHUTTLE_REST - p);
  else if (p == kVTR_SHUTTLE_REST) _TRANSPORT(c, 10, 0, 0);
  else _TRANSPORT(c, 10, 0, p - kVTR_SHUTTLE_REST);
}

void _JOB_HOOK(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr, void*);

// Queues a job with _JOB_HOOK as its completion. The value is the target time code for a search
// and null for a step.
void _QUEUE_JOB(ControlPage* c, u16 kind, const u32* value) {
  VtrDevice* v = c->head.vtr;
  VtrFileEntry params{};
  params.file_handle = _PORT_HANDLE(v);
  VTR_JOB(v, kind, 0, 0, nullptr, value, &params, _JOB_HOOK, nullptr);
}

// Finds the page through the device, not through a pointer stored with the job, because the page
// can be disposed of while the job waits.
void _JOB_HOOK(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr, void*) {
  auto* c = reinterpret_cast<ControlPage*>(_PAGE(vtr, kVTR_PAGE_KIND_CONTROL));
  if (!c || !job) return;
  switch (job->kind) {
    case 39:
    case 40:
      // busy must be cleared before _ENABLE runs, or the search button would stay off.
      c->busy = 0;
      _ENABLE(c);
      _PLAY_SOUND(status != kVTR_JOB_FAILED);
      break;
    case 11:
    case 12:
      // Both step buttons are put out whichever direction ended, so the completion needn't know
      // which one _CLICK lit.
      _SET_VALUE(c->head.window, kVTR_PANE_REV4, 0);
      _SET_VALUE(c->head.window, kVTR_PANE_FWD4, 0);
      break;
    default: break;
  }
}

// Starts from the last target, so if the window layer can't supply the typed value the previous
// one is used again.
u32 _SEARCH_TIME(ControlPage* c) {
  const QVUISERVICES* ui = _UI();
  u32 word = c->searchTime;
  if (ui->numberFieldValue) ui->numberFieldValue(c->head.window, kVTR_PANE_SEARCH_TC);  // what is typed counts
  if (ui->elementGetTyped) ui->elementGetTyped(c->head.window, kVTR_PANE_SEARCH_TC, kVAL_TC, &word);
  c->searchTime = word;
  return word;
}

// A click on one of the page's buttons; false when the element is none of them.
bool _CLICK(ControlPage* c, u16 element) {
  VtrDevice* v = c->head.vtr;
  // Taken before the question is asked: events can run while the user answers and the device may
  // close, so the id decides afterwards whether v can still be used.
  const u32 id = v->id;
  // Elements 3 to 11 give the deck a motion of their own, so the slider goes back to 11 instead of
  // showing a shuttle that has been replaced. Eject, search and the field button leave it where it
  // is.
  if (element >= kVTR_PANE_REWIND && element <= kVTR_PANE_PLAY) _SET_SHUTTLE(c, kVTR_SHUTTLE_REST);
  switch (element) {
    case kVTR_PANE_REWIND: _TRANSPORT(c, 6, 0, 0); break;
    case kVTR_PANE_REV8: _TRANSPORT(c, 10, 1, 8); break;
    case kVTR_PANE_REV4:
    case kVTR_PANE_FWD4:
      // In step mode the two 4x buttons queue a single-step job, 12 back or 11 forward; otherwise
      // they shuttle at speed 4.
      if (c->stepMode) {
        _SET_VALUE(c->head.window, element, 1);  // lit until the step ends
        v->transport_handle = _PORT_HANDLE(v);
        _QUEUE_JOB(c, element == kVTR_PANE_REV4 ? 12 : 11, nullptr);
      } else {
        _TRANSPORT(c, 10, element == kVTR_PANE_REV4 ? 1 : 0, 4);
      }
      break;
    case kVTR_PANE_STOP: _TRANSPORT(c, 1, 0, 0); break;
    case kVTR_PANE_FWD8: _TRANSPORT(c, 10, 0, 8); break;
    case kVTR_PANE_FF: _TRANSPORT(c, 7, 0, 0); break;
    case kVTR_PANE_STILL: _TRANSPORT(c, 2, 0, 0); break;
    case kVTR_PANE_PLAY: _TRANSPORT(c, 3, c->stepMode ? 1 : 0, 0); break;
    case kVTR_PANE_EJECT:
      // With Control held the button asks first and then sends code 16; a plain click sends code 8
      // without asking.
      if (_VTR_KEYMODIFIER(kMOD_CONTROL)) {
        Str255 text;
        QV_PSTR_FROM_C(text, "Are you sure?");
        if (_UI()->askQuestion && _UI()->askQuestion(text) && VTR_FROM_ID(id)) VTR_TRANSPORT(v, 16, 0, 0);
      } else {
        VTR_TRANSPORT(v, 8, 1, 0);
      }
      break;
    case kVTR_PANE_SEARCH: {
      const u32 target = _SEARCH_TIME(c);
      // Set before the job is queued, so that a completion that comes at once finds the flag to
      // clear and isn't overwritten by it.
      c->busy = 4;
      _SET_STATE(c->head.window, kVTR_PANE_SEARCH, false);
      _QUEUE_JOB(c, c->stepMode ? 40 : 39, &target);
      break;
    }
    case kVTR_PANE_FIELD:
      c->evenField = !c->evenField;
      _SET_TITLE(c->head.window, kVTR_PANE_FIELD, c->evenField ? "Even Field" : "Odd Field");
      break;
    default: return false;
  }
  return true;
}

// Swaps the icons of the two 4x buttons to match what they now do, then refreshes the enabled
// states because the field button is available in step mode alone.
void _SET_STEP_MODE(ControlPage* c, bool on) {
  c->stepMode = on;
  _SHOW_ICON(c, kVTR_PANE_FWD4, on ? c->loaded[0] : c->own[kVTR_PANE_FWD4 - kVTR_PANE_REWIND]);
  _SHOW_ICON(c, kVTR_PANE_REV4, on ? c->loaded[1] : c->own[kVTR_PANE_REV4 - kVTR_PANE_REWIND]);
  _ENABLE(c);
}

// Polls the modifier keys, since no message handled here reports them.
void _CONTROL_IDLE(ControlPage* c) {
  const bool option = _VTR_KEYMODIFIER(kMOD_OPTION) != 0;
  // Acts on a change, not on the state, so a held Option key doesn't swap icons and query the
  // device again at each idle.
  if (option != bool(c->stepMode)) _SET_STEP_MODE(c, option);
  const bool caps = _VTR_KEYMODIFIER(kMOD_CAPS) != 0;
  if (c->shuttleHold && !caps) _SET_SHUTTLE(c, kVTR_SHUTTLE_REST);
  c->shuttleHold = caps;
  const u8 shift = _VTR_KEYMODIFIER(kMOD_SHIFT) ? 1 : 0;
  // Redraws the time when the preference or the Shift key changes. A stopped deck may send no time
  // event, and the display would otherwise keep its old format.
  if (c->timeType != c->head.vtr->prefs.time_type || shift != c->shiftShown) {
    c->timeType = c->head.vtr->prefs.time_type;
    c->shiftShown = shift;
    _SHOW_TIME(c);
  }
}

u8 _PANE_EVENT_HOOK(VtrDevice* vtr, u16 event, const void* value, void* ownerRef) {
  auto* c = reinterpret_cast<ControlPage*>(_PAGE(vtr, kVTR_PAGE_KIND_CONTROL));
  if (!c) return 0;
  // The kept hook can close the device or dispose of the page. The id is therefore read before the
  // call, and afterwards the page is looked up again instead of reusing c.
  const u32 id = vtr->id;
  const u8 result = c->kept ? c->kept(vtr, event, value, ownerRef) : 0;
  c = VTR_FROM_ID(id) ? reinterpret_cast<ControlPage*>(_PAGE(vtr, kVTR_PAGE_KIND_CONTROL)) : nullptr;
  if (!c) return result;
  switch (event) {
    case kVTR_EV_ONLINE:
    case kVTR_EV_OFFLINE:
    case kVTR_EV_LOCAL:
    case kVTR_EV_REMOTE:
    case kVTR_EV_DEVICE_TYPE: _ENABLE(c); break;
    case kVTR_EV_STATUS: _CONTROL_STATUS(c); break;
    case kVTR_EV_TIME: _SHOW_TIME(c); break;
    default: break;
  }
  return result;
}

// Sets up the record, the hook, the icons and the fields, and draws the first state last. If the
// allocation fails pane_record stays null, and the page hook then ignores the page's later
// messages.
void _CONTROL_CREATE(QVWIND* w, VtrDevice* vtr) {
  auto* c = new (std::nothrow) ControlPage{};
  if (!c) return;
  const QVUISERVICES* ui = _UI();
  c->head = {w, vtr, kVTR_PAGE_KIND_CONTROL};
  c->timeType = 1;
  vtr->pane_record = c;
  // The old hook must be saved before the next line replaces it; the other way round kept would be
  // _PANE_EVENT_HOOK itself and the first event would recurse without end.
  c->kept = vtr->event_hook;
  vtr->event_hook = _PANE_EVENT_HOOK;
  for (int i = 0; i < 8; ++i) c->loaded[i] = GETCICON(kLOADED[i]);
  for (u16 i = 0; i < kBUTTONS; ++i) {
    // the page takes the buttons' own icons over, so that lit ones can stand in for them
    c->own[i] = ui->elementSwapIcon ? ui->elementSwapIcon(w, u16(kVTR_PANE_REWIND + i), nullptr) : nullptr;
    if (ui->elementSwapIcon) ui->elementSwapIcon(w, u16(kVTR_PANE_REWIND + i), c->own[i]);
  }
  if (ui->sliderInit) ui->sliderInit(w, kVTR_PANE_SHUTTLE, kSLIDER_GROOVE, kVTR_SHUTTLE_MAX);
  // Comes after sliderInit, which sets the range up to 22; position 11 is its middle.
  _SET_SHUTTLE(c, kVTR_SHUTTLE_REST);
  Str255 label;
  QV_PSTR_FROM_C(label, "Search Timecode");
  if (ui->numberFieldInit) ui->numberFieldInit(w, kVTR_PANE_SEARCH_TC, label, kFIELD_TIMECODE, 0, 0, 0);
  if (ui->elementSetTyped) ui->elementSetTyped(w, kVTR_PANE_SEARCH_TC, kVAL_TC, &c->searchTime);
  if (ui->focusChainAdd) ui->focusChainAdd(w, kVTR_PANE_SEARCH_TC);
  if (ui->windSetFocus) ui->windSetFocus(w, kVTR_PANE_SEARCH_TC);
  // Elements 16 to 18 become green lamps; 19, the local lamp, is yellow.
  for (u16 e = kVTR_PANE_LAMP_READY; e < kVTR_PANE_LAMP_LOCAL; ++e) _LAMP(w, e, 20000, 65535, 20000);
  _LAMP(w, kVTR_PANE_LAMP_LOCAL, 65535, 65535, 20000);
  _ENABLE(c);
  if (!VTR_FROM_ID(vtr->id)) return;
  _CONTROL_STATUS(c);
  _SHOW_TIME(c);
}

// Runs while the elements still exist. Putting the own icons back leaves no element holding a
// loaded one when the window layer tears the page down, so _CONTROL_DISPOSE can free both sets.
void _CONTROL_CLOSE(ControlPage* c) {
  for (u16 i = 0; i < kBUTTONS; ++i) _SHOW_ICON(c, u16(kVTR_PANE_REWIND + i), c->own[i]);
}

// The elements are gone by now (they never own an icon the page gave them): the page frees the
// buttons' own icons along with the ones it loaded.
void _CONTROL_DISPOSE(ControlPage* c) {
  VtrDevice* v = c->head.vtr;
  for (QVCICON*& icon : c->own) {
    DISPOSECICON(icon);
    icon = nullptr;
  }
  // The hook goes back in before the record is freed, since _PANE_EVENT_HOOK reads kept from that
  // record.
  if (v->pane_record == c) {
    v->event_hook = c->kept;
    v->pane_record = nullptr;
  }
  for (QVCICON*& icon : c->loaded) {
    DISPOSECICON(icon);
    icon = nullptr;
  }
  delete c;
}

ControlPage* _CONTROL_OF(void* userData) {
  auto* vtr = static_cast<VtrDevice*>(userData);
  return reinterpret_cast<ControlPage*>(_PAGE(vtr, kVTR_PAGE_KIND_CONTROL));
}

// Compares addresses without following the argument, so it can be asked about a pointer whose
// device has already gone.
bool _IS_VTR(VtrDevice* vtr) {
  for (VtrDevice* v = gVTRS; v; v = v->next)
    if (v == vtr) return true;
  return false;
}

// The key of the page's shortcuts: the element it clicks, or 0.
u16 _KEY_ELEMENT(u16 key) {
  switch (key) {
    case 13:
    case 3: return kVTR_PANE_PLAY;  // Return and Enter
    case '0': return kVTR_PANE_STOP;
    case '.':
    case ' ': return kVTR_PANE_STILL;
    case '9': return kVTR_PANE_FF;
    case '7': return kVTR_PANE_REWIND;
    case '6': return kVTR_PANE_FWD8;
    case '4': return kVTR_PANE_REV8;
    case '3': return kVTR_PANE_FWD4;
    case '1': return kVTR_PANE_REV4;
    default: return 0;
  }
}

// Without the service the answer is false, so the keyboard shortcuts do nothing rather than bypass
// a disabled button.
bool _ENABLED(QVWIND* w, u16 element) { return _UI()->elementEnabled && _UI()->elementEnabled(w, element); }

}  // namespace

void VTR_SET_SOUND_PLAYER(void (*play)(i16)) { gSoundPlayer = play; }

// Messages for a device no longer in the list are dropped first, then init is handled because no
// record exists yet, and the rest need the record. Answers are 0 for not handled and nonzero for
// handled, except for the cursor message, which returns busy.
u32 _VTR_PANE_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* vtr = static_cast<VtrDevice*>(userData);
  if (!_IS_VTR(vtr)) return 0;
  const QVUISERVICES* ui = _UI();
  if (message == kMSG_INIT) {
    if (!vtr->pane_record) _CONTROL_CREATE(window, vtr);
    return 0;
  }
  ControlPage* c = _CONTROL_OF(vtr);
  // The same device can be put in a second pane set. That page's init finds pane_record taken and
  // makes no record, and this test keeps its messages from acting on the first page.
  if (!c || c->head.window != window) return 0;
  switch (message) {
    case kMSG_WILL_CLOSE: _CONTROL_CLOSE(c); return 0;
    case kMSG_DISPOSE: _CONTROL_DISPOSE(c); return 0;
    case kMSG_IDLE: _CONTROL_IDLE(c); return 0;
    case kMSG_CURSOR: return c->busy;
    case kMSG_VALUE:
      // the shuttle slider while it is dragged
      if (b == kVTR_PANE_SHUTTLE && c->tracking) _SHUTTLE_AT(c, u32(x));
      return 0;
    // Shares the code below because the dummy deck's switch has to work on a disabled element:
    // _ENABLE turns the elements off while local is 1, and the way back would be lost.
    case kMSG_HIT_DISABLED:
    case kMSG_HIT: {
      const u16 index = a ? a : b;  // the window layer names the element in b
      if (index == kVTR_PANE_TIME && vtr->prefs.protocol == 1) {
        // the dummy deck's local switch
        vtr->local = vtr->local == 1 ? 0 : 1;
        VTR_ST_SET(vtr, kVTR_ST_LOCAL, vtr->local == 1);
        _SET_VALUE(window, kVTR_PANE_LAMP_LOCAL, vtr->local == 1);
        return 1;
      }
      if (message == kMSG_HIT_DISABLED) return 0;
      if (index == kVTR_PANE_SHUTTLE) {
        const u32 id = vtr->id;
        c->tracking = 1;
        // The drag runs inside this call, and the value messages it causes come back to this hook
        // while tracking is 1. The page may be gone when it returns, hence the fresh lookup.
        if (ui->windHandleStdEvent) ui->windHandleStdEvent(window, message, a, b, element, x);
        c = VTR_FROM_ID(id) ? _CONTROL_OF(vtr) : nullptr;
        if (!c) return 1;
        c->tracking = 0;
        if (_VTR_KEYMODIFIER(kMOD_CAPS)) {
          c->shuttleHold = 1;  // the deck keeps shuttling until caps lock is released
        } else {
          // Moving the knob back doesn't stop the tape, so a shuttle at speed 0 is sent as well.
          _SET_SHUTTLE(c, kVTR_SHUTTLE_REST);
          _TRANSPORT(c, 10, 1, 0);
        }
        return 1;
      }
      return _CLICK(c, index) ? 1 : 0;
    }
    case kMSG_KEY_FILTER: {
      // Return plays even while the search field has the focus
      const u16 key = a;
      // The filter returns 2 when it has used the key; with the play button disabled the key is
      // left to the focused field.
      if ((key == 13 || key == 3) && _ENABLED(window, kVTR_PANE_PLAY)) {
        _CLICK(c, kVTR_PANE_PLAY);
        return 2;
      }
      return 0;
    }
    case kMSG_KEY: {
      const u16 target = _KEY_ELEMENT(a);
      if (!target || !_ENABLED(window, target)) return 0;
      _CLICK(c, target);
      return 1;
    }
    default: return 0;
  }
}

// ---- the status page ----

namespace {

// Lamps by status byte: the byte, then the bit of each of its lamps in lamp order.
struct LampRow {
  u8 byte;
  u8 first;   // the first lamp
  u8 count;
  i8 bits[8];
};
// The rows number the lamps without a gap: 1 to 5, 6 to 13, 14 to 19, 20 to 21 and 22 to 28. In
// the first row lamp 1 shows bit 5 and lamp 5 shows bit 0, since bit 1 has no lamp.
constexpr LampRow kLAMPS[] = {
    {0, 1, 5, {5, 4, 3, 2, 0}},
    {1, 6, 8, {7, 6, 5, 4, 3, 2, 1, 0}},
    {2, 14, 6, {7, 5, 4, 3, 1, 0}},
    {4, 20, 2, {4, 0}},
    {8, 22, 7, {5, 4, 6, 3, 2, 1, 0}},
};

StatusPage* _STATUS_OF(VtrDevice* vtr) { return reinterpret_cast<StatusPage*>(_PAGE(vtr, kVTR_PAGE_KIND_STATUS)); }

// Redraws a row when its status byte has changed, or regardless with all set. The first drawing
// needs all: the record starts as zeros, so a status byte of 0 would look unchanged and its lamps
// would keep whatever the layout gave them.
void _STATUS_SHOW(StatusPage* s, bool all) {
  VtrDevice* v = s->head.vtr;
  for (const LampRow& r : kLAMPS) {
    if (!all && v->status[r.byte] == s->status[r.byte]) continue;
    for (u8 i = 0; i < r.count; ++i)
      _SET_VALUE(s->head.window, u16(r.first + i), (v->status[r.byte] >> r.bits[i]) & 1);
  }
  std::memcpy(s->status, v->status, sizeof s->status);
}

u8 _PANE2_EVENT_HOOK(VtrDevice* vtr, u16 event, const void* value, void* ownerRef) {
  StatusPage* s = _STATUS_OF(vtr);
  if (!s) return 0;
  const u32 id = vtr->id;
  const u8 result = s->kept ? s->kept(vtr, event, value, ownerRef) : 0;
  // As on the control page, the kept hook may have removed the device or the page, so both are
  // checked again before drawing.
  s = VTR_FROM_ID(id) ? _STATUS_OF(vtr) : nullptr;
  if (s && event == kVTR_EV_STATUS) _STATUS_SHOW(s, false);
  return result;
}

}  // namespace

u32 _VTR_PANE2_HOOK(QVWIND* window, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* vtr = static_cast<VtrDevice*>(userData);
  if (!_IS_VTR(vtr)) return 0;
  if (message == kMSG_INIT) {
    if (vtr->pane_record) return 0;
    auto* s = new (std::nothrow) StatusPage{};
    if (!s) return 0;
    s->head = {window, vtr, kVTR_PAGE_KIND_STATUS};
    // The record goes in before the hook is installed, because _PANE2_EVENT_HOOK finds the page
    // and its kept hook through pane_record.
    vtr->pane_record = s;
    s->kept = vtr->event_hook;
    vtr->event_hook = _PANE2_EVENT_HOOK;
    // Element numbers double as string numbers: lamp 1 takes string 1 of the title list, lamp 28
    // takes string 28.
    for (u16 e = 1; e <= 28; ++e) {
      Str255 title;
      GET_IND_STRING(title, kVTR_PANEL_STATUS_TITLES, i16(e));
      if (_UI()->elementSetTitle) _UI()->elementSetTitle(window, e, title);
      _LAMP(window, e, 20000, 65535, 20000);
    }
    _STATUS_SHOW(s, true);
    return 0;
  }
  StatusPage* s = _STATUS_OF(vtr);
  if (!s || s->head.window != window) return 0;
  if (message == kMSG_DISPOSE) {
    vtr->event_hook = s->kept;
    vtr->pane_record = nullptr;
    delete s;
    return 0;
  }
  // the lamps are for looking at
  return message == kMSG_HIT ? 1 : 0;
}

// ---- the ballistics page ----

namespace {

BallisticsPage* _BALLISTICS_OF(VtrDevice* vtr) {
  return reinterpret_cast<BallisticsPage*>(_PAGE(vtr, kVTR_PAGE_KIND_BALLISTICS));
}

// A step of the test ended: the sound, and on failure its text and the start button again. False
// when the page is gone or the step failed.
bool _BALLISTICS_STEP(VtrDevice* vtr, u16 status, ConstStringPtr text) {
  BallisticsPage* p = _BALLISTICS_OF(vtr);
  if (!p) return false;
  const bool ok = status != kVTR_JOB_FAILED;
  _PLAY_SOUND(ok);
  if (ok) return true;
  if (text && text[0] && _UI()->alert) _UI()->alert(text);
  if ((p = _BALLISTICS_OF(vtr))) _SET_STATE(p->head.window, kVTR_BAL_START, true);
  return false;
}

// The last step. The start button comes back on after success too, where _BALLISTICS_STEP leaves
// it off.
void _BUMP_HOOK(VtrDevice* vtr, VtrJob*, u16 status, ConstStringPtr text, void*) {
  if (!_BALLISTICS_OF(vtr)) return;
  _BALLISTICS_STEP(vtr, status, text);
  if (BallisticsPage* p = _BALLISTICS_OF(vtr)) _SET_STATE(p->head.window, kVTR_BAL_START, true);
}

// The deck now stands at the preroll point. This works out the clock time of the start and queues
// job 17 with that time and the entered time code.
void _SEARCH2_HOOK(VtrDevice* vtr, VtrJob*, u16 status, ConstStringPtr text, void*) {
  if (!_BALLISTICS_STEP(vtr, status, text)) return;
  BallisticsPage* p = _BALLISTICS_OF(vtr);
  const VtrPrefs& prefs = vtr->prefs;
  u32 start = _VTR_CLOCK_SMPTE();
  // The start lies the play delay plus the preroll after now. At clock 10:00:00:00 with a delay of
  // 1 second and a preroll of 5, it is 10:00:06:00.
  SMPTE_TIMEADD(&start, i32(SMPTE_TIME2FRAMES(SMPTE_WORD(prefs.play_delay)) + SMPTE_TIME2FRAMES(SMPTE_WORD(prefs.preroll))));
  u8 times[8];
  const SMPTERec s = SMPTE_REC(start), d = SMPTE_REC(p->time);
  // Job 17 gets eight bytes: the start time in the first four and the entered time code in the
  // last four.
  std::memcpy(times, &s, 4);
  std::memcpy(times + 4, &d, 4);
  VTR_JOB(vtr, 17, 0, 0, times, nullptr, nullptr, _BUMP_HOOK, nullptr);
}

// The first search went to the entered time code itself; this one goes back to the preroll point,
// and its completion starts the timed part.
void _SEARCH1_HOOK(VtrDevice* vtr, VtrJob*, u16 status, ConstStringPtr text, void*) {
  if (!_BALLISTICS_STEP(vtr, status, text)) return;
  BallisticsPage* p = _BALLISTICS_OF(vtr);
  VTR_JOB(vtr, 39, 0, 0, nullptr, &p->early, nullptr, _SEARCH2_HOOK, nullptr);
}

// Reads the fields, stores preroll and bump factor in the device's preferences, and queues the
// first of three jobs that run one after the other: search to the time, search to the preroll
// point, timed start.
void _BALLISTICS_START(BallisticsPage* p) {
  VtrDevice* v = p->head.vtr;
  QVWIND* w = p->head.window;
  const QVUISERVICES* ui = _UI();
  u32 time = p->time, preroll = SMPTE_WORD(v->prefs.preroll);
  if (ui->elementGetTyped) {
    if (ui->numberFieldValue)
      for (u16 e : {kVTR_BAL_TIME, kVTR_BAL_PREROLL}) ui->numberFieldValue(w, e);  // what is typed counts
    ui->elementGetTyped(w, kVTR_BAL_TIME, kVAL_TC, &time);
    ui->elementGetTyped(w, kVTR_BAL_PREROLL, kVAL_TC, &preroll);
  }
  // The field holds a percentage and the preference a factor: 250 is stored as 2.5. The clamp
  // limits the factor to 0.1 through 8.0 whatever was typed.
  const f64 bump = ui->numberFieldValue ? ui->numberFieldValue(w, kVTR_BAL_BUMP) : f64(v->prefs.bump_factor) * 100;
  v->prefs.preroll = SMPTE_REC(preroll);
  v->prefs.bump_factor = f32(std::clamp(bump, 10.0, 800.0) / 100.0);
  p->time = time;
  p->early = time;
  // With 01:00:10:00 entered and a preroll of 5 seconds, early becomes 01:00:05:00.
  SMPTE_TIMEADD(&p->early, -i32(SMPTE_TIME2FRAMES(preroll)));
  // The button stays off until a step fails or the last one ends, so two tests can't be started
  // over each other from this page.
  _SET_STATE(w, kVTR_BAL_START, false);
  VTR_JOB(v, 39, 0, 0, nullptr, &p->time, nullptr, _SEARCH1_HOOK, nullptr);
}

}  // namespace

u32 _VTR_PANE3_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* vtr = static_cast<VtrDevice*>(userData);
  if (!_IS_VTR(vtr)) return 0;
  const QVUISERVICES* ui = _UI();
  if (message == kMSG_INIT) {
    if (vtr->pane_record) return 0;
    auto* p = new (std::nothrow) BallisticsPage{};
    if (!p) return 0;
    p->head = {window, vtr, kVTR_PAGE_KIND_BALLISTICS};
    vtr->pane_record = p;
    Str255 label;
    QV_PSTR_FROM_C(label, "Timecode");
    if (ui->numberFieldInit) ui->numberFieldInit(window, kVTR_BAL_TIME, label, kFIELD_TIMECODE, 0, 0, 0);
    QV_PSTR_FROM_C(label, "Bump Factor");
    if (ui->numberFieldInit) ui->numberFieldInit(window, kVTR_BAL_BUMP, label, kFIELD_INTEGER, 0, 10, 800);
    // Adding 0.5 rounds to the nearest percent. A factor of 0.29 held in single precision gives
    // slightly under 29 when multiplied, and plain truncation would show 28.
    _SET_VALUE(window, kVTR_BAL_BUMP, i32(std::clamp(f64(vtr->prefs.bump_factor) * 100, 10.0, 800.0) + 0.5));
    QV_PSTR_FROM_C(label, "Preroll");
    if (ui->numberFieldInit) ui->numberFieldInit(window, kVTR_BAL_PREROLL, label, kFIELD_TIMECODE, 0, 0, 0);
    const u32 preroll = SMPTE_WORD(vtr->prefs.preroll);
    if (ui->elementSetTyped) ui->elementSetTyped(window, kVTR_BAL_PREROLL, kVAL_TC, &preroll);
    if (ui->focusChainAdd)
      for (u16 e : {kVTR_BAL_TIME, kVTR_BAL_BUMP, kVTR_BAL_PREROLL}) ui->focusChainAdd(window, e);
    return 0;
  }
  BallisticsPage* p = _BALLISTICS_OF(vtr);
  if (!p || p->head.window != window) return 0;
  switch (message) {
    case kMSG_DISPOSE:
      vtr->pane_record = nullptr;
      delete p;
      return 0;
    case kMSG_HIT: {
      const u16 index = a ? a : b;  // the window layer names the element in b
      if (index != kVTR_BAL_START) return 0;
      _BALLISTICS_START(p);
      return 1;
    }
    default: return 0;
  }
}

// ---- the pages and the window ----

u8 VTR_PANE_ATTACH(VtrDevice* vtr, void* paneSet, ConstStringPtr, u16 first, i16 pageResource) {
  if (!vtr || vtr->pane_record || !paneSet) return 0;
  const QVUISERVICES* ui = _UI();
  if (!ui->paneSetAddPage) return 0;
  // The device itself is the page's user data; the page hooks check it against the device list
  // before they use it.
  auto add = [&](const char* title, u16 page, i16 layout, QVWINDHOOK hook) {
    Str255 t;
    QV_PSTR_FROM_C(t, title);
    ui->paneSetAddPage(paneSet, t, page, layout, hook, vtr);
  };
  const i16 own = pageResource;
  add("Control", first, own ? own : kVTR_PAGE_CONTROL, _VTR_PANE_HOOK);
  // The back end decides which pages follow the control page; one that isn't listed gets the
  // control page alone.
  switch (vtr->prefs.protocol) {
    case 2:
      add("Status", u16(first + 1), own ? own : kVTR_PAGE_STATUS, _VTR_PANE2_HOOK);
      add("Balistics", u16(first + 2), own ? own : kVTR_PAGE_BALLISTICS, _VTR_PANE3_HOOK);
      break;
    case 1: add("Status", u16(first + 1), own ? own : kVTR_PAGE_STATUS, _VTR_PANE2_HOOK); break;
    case 4:
      add("VSR Status", u16(first + 1), kVTR_PAGE_VSR_STATUS, _VTR_VSR2K_PANEL);
      add("VSR Info", u16(first + 2), kVTR_PAGE_VSR_INFO, _VTR_VSR2K_PANEL2);
      break;
    case 3: add("MAV Info", u16(first + 2), kVTR_PAGE_MAV_INFO, _VTR_RS422E_PANEL2); break;
    default: break;
  }
  return 1;
}

// Builds the pane set on init, and on will-close takes it down and frees the panel record. Other
// messages, apart from 4, go to the window layer's standard handling.
u32 _VTR_PANEL_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* panel = static_cast<VtrPanel*>(userData);
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case kMSG_INIT:
      if (panel && ui->paneSetNewTabs && ui->paneSetSelect) {
        panel->window = window;
        panel->paneSet = ui->paneSetNewTabs(window, 1, 18);
        // The pointer in the panel is followed just after its id is found to be still in use;
        // otherwise the pane set stays empty.
        if (panel->paneSet && VTR_FROM_ID(panel->vtrId)) {
          VTR_PANE_ATTACH(panel->vtr, panel->paneSet, nullptr, 1, 0);
          ui->paneSetSelect(panel->paneSet, 1);
        }
      }
      return 0;
    case kMSG_WILL_CLOSE:
      if (panel) {
        // The pane set goes first, while the panel record that points to it still exists. The user
        // data is then cleared, so later messages to this hook see a null panel and not a freed
        // one.
        if (panel->paneSet && ui->paneSetKill) ui->paneSetKill(panel->paneSet);
        delete panel;
        if (ui->windowSetUserData) ui->windowSetUserData(window, nullptr);
      }
      return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
    case 4: return 1;  // the zoom box does nothing
    default: return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
  }
}

void* VTR_PANEL_ATTACH(VtrDevice* vtr) {
  const QVUISERVICES* ui = _UI();
  if (!vtr || vtr->pane_record || !ui->windowNewExt) return nullptr;
  // Passes to the window once that is made. It is freed here just when no window comes back, since
  // then no will-close message is left to do it.
  auto* panel = new (std::nothrow) VtrPanel{nullptr, vtr, vtr->id, nullptr};
  if (!panel) return nullptr;
  QVWIND* w = ui->windowNewExt(kVTR_PANEL_WINDOW, kVTR_PANEL_STYLE, _VTR_PANEL_HOOK, panel, kVTR_PANEL_CLASS);
  if (!w) {
    delete panel;
    return nullptr;
  }
  if (ui->windowSetTitle) ui->windowSetTitle(w, vtr->name);
  return w;
}

void VTR_PANEL_DETTACH(VtrDevice* vtr) {
  const QVUISERVICES* ui = _UI();
  if (!vtr || !ui->windowClose) return;
  QVWIND* w = nullptr;
  // The class is matched first, so that the user data is read as a VtrPanel for windows of this
  // kind. Freeing the record is left to the window hook.
  if (QV_UI_FIND_WINDOW<VtrPanel>(ui, kVTR_PANEL_CLASS, [vtr](const VtrPanel& p) { return p.vtr == vtr; }, &w)) ui->windowClose(w);
}
