// The device manager window ("Device Status"): the device list with its use by clients, the timed
// events waiting to run, the clips open on the devices and the trigger rules, two lamps and the
// simulate box. It is made when the server starts and only hidden when closed; every list is
// rebuilt on the idle pass after its refresh flag was set. Drawn through the window services, so
// without a user interface every call here does nothing and the simulate box reads off.
#include "server/devman_ui.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "server/devman.h"
#include "server/devman_cl.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_ext.h"
#include "server/devman_msg.h"
#include "server/tim.h"

namespace {

// Each member of the returned table is a function pointer that the host may leave null, so the
// code tests a member before calling it. A new call into the table needs the same test.
const QVUISERVICES* UI() { return QV_UI(); }

constexpr u32 kCLASS = 0x44564D4E;    // 'DVMN'
constexpr u32 kCONT = 0x434F4E54;     // 'CONT': a container entry dragged from a file table
constexpr u32 kWINDOW_OPTIONS = 7;
// A Pascal string: the first byte is the length, 0x14 = 20 characters here and 0x12 = 18 in the
// next one. The literal is split after the escape because D is a hex digit and would otherwise be
// read as part of it. Changing the text means changing the length byte too.
const u8 kPOSITION_FILE[] = "\x14" "Devicemanager Window";
const u8 kTRIGGERS_FILE[] = "\x12" "Device Triggers v3";

enum : i16 {
  kMSG_CLOSE = 3,
  kMSG_RESIZED = 12,
  kMSG_HIT = 14,
  kMSG_INIT = 18,
  kMSG_DISPOSE = 19,
  kMSG_IDLE = 22,
  kMSG_VALUE = 35,
  kMSG_DROP = 36,
  kMSG_SWAP = 37,
  kMSG_CONTEXT_ITEM = 62,
};

// The fallback for messages a hook does not finish itself. A hook that returns 1 without coming
// here keeps the standard handling from happening.
u32 _STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}
// Without the service each element reads 0, so check boxes and radio buttons count as off and the
// rule kind as none.
i32 _VALUE(QVWIND* w, u16 element) { return UI()->elementGetValue ? UI()->elementGetValue(w, element) : 0; }
void _SET_VALUE(QVWIND* w, u16 element, i32 value) {
  if (UI()->elementSetValue) UI()->elementSetValue(w, element, value);
}
void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (UI()->elementSetState) UI()->elementSetState(w, element, on ? 1 : 0);
}
void _TITLE(QVWIND* w, u16 element, ConstStringPtr text) {
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, element, text);
}
void _TITLE_C(QVWIND* w, u16 element, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  _TITLE(w, element, t);
}
void _APPEND(StringPtr s, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  STR_ADD(s, t);
}
void _APPEND(StringPtr s, ConstStringPtr text) { STR_ADD(s, text); }
void _APPEND_NUMBER(StringPtr s, u32 n) {
  Str255 t;
  NUM_TO_STRING(i32(n), t);
  STR_ADD(s, t);
}
void _NAME(const DEVMAN_DEVICE* d, StringPtr out) { DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, out); }

// ---- the window's state ----

struct TimedRow {
  // The row holds copies of the texts and not the event's address, so a row can still be drawn
  // after its event has run and left the timer's list.
  Str63 event;
  Str63 device;
  QVT start;
};

// One static instance serves the whole process. The list handles are null before the window exists
// and after it is disposed, and the helpers that take a list handle accept null.
struct DevmanUi {
  QVWIND* window = nullptr;
  // The place where the device list and the window's position are written.
  QVFSSPEC folder{};
  std::vector<DEVMAN_DEVICE*> devices;  // the device rows, in list order
  std::vector<TimedRow> timed;
  // The lists are created with the addresses of these records, which in turn point at the titles
  // in gTitles. Both therefore have static lifetime.
  QVCOLUMNLIST devOwner{}, timedOwner{}, clipOwner{}, ruleOwner{};
  void* devList = nullptr;
  void* timedList = nullptr;
  void* clipList = nullptr;
  void* ruleList = nullptr;
  u32 clipRows = 0;
  // Requests for a rebuild: set by the three refresh calls and the timed list's button, cleared by
  // _IDLE once the list is rebuilt.
  bool devRefresh = false, timedRefresh = false, clipRefresh = false;
};
DevmanUi gUi;

// ---- rules ----

u32 _RULE_COUNT() { return gDEVMAN.triggers ? gDEVMAN.triggerCount : 0; }
// The rules lie back to back in one memory block, kDEVMAN_TRIGGER_SIZE bytes apart. The pointer is
// good only until a rule is appended or removed, because appending replaces the block and removing
// shifts the later rules down.
DEVTRIGGER* _RULE(u32 i) {
  return i < _RULE_COUNT() ? reinterpret_cast<DEVTRIGGER*>(gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE)
                           : nullptr;
}

// The rule line of the rule list: fixed texts and decimal numbers; a device that no longer
// exists leaves its part out.
void _QUOTED_NAME(StringPtr s, const DEVMAN_DEVICE* d) {
  Str63 name;
  _NAME(d, name);
  _APPEND(s, "\"");
  _APPEND(s, name);
  _APPEND(s, "\"");
}

// A null device yields type 0, which lets the port and router tests take the result of _FIND
// without a check of their own.
u16 _TYPE(const DEVMAN_DEVICE* d) { return d ? d->info.type : 0; }
bool _IS_PORT(const DEVMAN_DEVICE* d) { return _TYPE(d) == kMED_TYPE_IOPORT; }
bool _IS_ROUTER(const DEVMAN_DEVICE* d) { return _TYPE(d) == kMED_TYPE_RUDODUD || _TYPE(d) == kMED_TYPE_ROUTER; }
// Id 0 stands for "no device chosen" in a rule and is not looked up.
DEVMAN_DEVICE* _FIND(u32 id) { return id ? DEVMAN_FIND_BY_ID(id) : nullptr; }

}  // namespace

// Shading and tally texts need only the rule's own numbers, while an event rule looks up both
// devices, since their types decide the wording. With pin 5 of port A, state 1, and a router B
// with param1 3 and param2 7, the text is: Event Rule: If Pin 5 of "A" Goes Up  -> Set Destination
// 3 of "B" to Input 7.
void DEVMAN_UI_RULE_TEXT(const DEVTRIGGER* r, StringPtr s) {
  s[0] = 0;
  if (!r) return;
  switch (r->kind) {
    case kDEVTRIGGER_SHADING:
      _APPEND(s, "Shading Rule: If GPi Input ");
      _APPEND_NUMBER(s, r->inputPin);
      _APPEND(s, " goes Up, set Destination ");
      _APPEND_NUMBER(s, r->destination);
      _APPEND(s, " to Source ");
      _APPEND_NUMBER(s, r->source);
      _APPEND(s, " and Remember previous Source - If GPi Input ");
      _APPEND_NUMBER(s, r->inputPin);
      _APPEND(s, " goes Down, restore Destination ");
      _APPEND_NUMBER(s, r->destination);
      return;
    case kDEVTRIGGER_TALLY:
      _APPEND(s, "Tally Rule: If Destinaton ");
      _APPEND_NUMBER(s, r->destination);
      _APPEND(s, " is set to the same Source as 1 of Destination ");
      _APPEND_NUMBER(s, r->rangeFirst);
      _APPEND(s, " to ");
      _APPEND_NUMBER(s, r->rangeLast);
      // The input clause is left out only when both ends of the input range are 0.
      if (r->inputPin || r->inputLast) {
        _APPEND(s, " & One of Tally Input from ");
        _APPEND_NUMBER(s, r->inputPin);
        _APPEND(s, " to ");
        _APPEND_NUMBER(s, r->inputLast);
        _APPEND(s, " is Up");
      }
      _APPEND(s, " - Tally Output ");
      _APPEND_NUMBER(s, r->tallyPin);
      _APPEND(s, " is Up, else it is Down");
      return;
    default: break;
  }
  // Any other kind, 0 included, is worded as an event rule.
  _APPEND(s, "Event Rule: ");
  if (const DEVMAN_DEVICE* t = _FIND(r->sourceDevice)) {
    if (_IS_PORT(t)) {
      _APPEND(s, "If Pin ");
      _APPEND_NUMBER(s, r->sourcePin);
      _APPEND(s, " of ");
      _QUOTED_NAME(s, t);
      // For a port sourceState is a level, with any non-zero value meaning up; for a router the
      // same field is the input number.
      _APPEND(s, r->sourceState ? " Goes Up " : " Goes Down ");
    } else if (_IS_ROUTER(t)) {
      _APPEND(s, "If Destination ");
      _APPEND_NUMBER(s, r->sourcePin);
      _APPEND(s, " of ");
      _QUOTED_NAME(s, t);
      _APPEND(s, " Switches to Input ");
      _APPEND_NUMBER(s, r->sourceState);
    }
  }
  _APPEND(s, " -> ");
  if (const DEVMAN_DEVICE* a = _FIND(r->targetDevice)) {
    if (_IS_PORT(a)) {
      _APPEND(s, "Set Pin ");
      _APPEND_NUMBER(s, r->param1);
      _APPEND(s, " of ");
      _QUOTED_NAME(s, a);
      _APPEND(s, r->param2 ? " Up " : " Down ");
    } else if (_IS_ROUTER(a)) {
      _APPEND(s, "Set Destination ");
      _APPEND_NUMBER(s, r->param1);
      _APPEND(s, " of ");
      _QUOTED_NAME(s, a);
      _APPEND(s, " to Input ");
      _APPEND_NUMBER(s, r->param2);
    }
  }
}

// The rules are written as raw memory, so the layout of DEVTRIGGER and its stride are also the
// file's format. No separate count is written; the number of rules follows from the size, for
// example three rules give three strides.
bool DEVMAN_UI_SAVE_RULES() {
  return FT_PREFS_WRITE(gDEVMAN.triggers, u64(_RULE_COUNT()) * kDEVMAN_TRIGGER_SIZE, kTRIGGERS_FILE, ap.settingsFolder,
                        2, nullptr);
}

namespace {

// A zeroed rule appended to the rules with its time slot initialised; NULL when memory is short.
DEVTRIGGER* _APPEND_RULE() {
  const u32 count = _RULE_COUNT();
  auto* grown = static_cast<u8*>(MEM_NEW_PTR(u32((count + 1) * kDEVMAN_TRIGGER_SIZE), kMEM_CLEAR));
  // Nothing has been touched up to this point, so a failed allocation leaves the existing rules as
  // they were.
  if (!grown) return nullptr;
  if (count) std::memcpy(grown, gDEVMAN.triggers, std::size_t(count) * kDEVMAN_TRIGGER_SIZE);
  MEM_DISPOSE_PTR(&gDEVMAN.triggers);
  // The stored count is not raised here. Until the caller does that, _RULE does not reach the new
  // entry and a save would leave it out. Rule pointers fetched earlier point into the disposed
  // block.
  gDEVMAN.triggers = grown;
  auto* rule = reinterpret_cast<DEVTRIGGER*>(grown + std::size_t(count) * kDEVMAN_TRIGGER_SIZE);
  QVS_INIT(&rule->slots);
  return rule;
}

// Closes the gap by moving the later rules down one place. With 4 rules and i = 1, 4 - 1 - 1 = 2
// rules move from index 2 to index 1; for the last rule nothing moves. Source and destination
// overlap, hence memmove. The block keeps its size until the last rule goes.
void _REMOVE_RULE(u32 i) {
  const u32 count = _RULE_COUNT();
  if (i >= count) return;
  std::memmove(gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE,
               gDEVMAN.triggers + std::size_t(i + 1) * kDEVMAN_TRIGGER_SIZE,
               std::size_t(count - i - 1) * kDEVMAN_TRIGGER_SIZE);
  gDEVMAN.triggerCount = count - 1;
  if (gDEVMAN.triggerCount == 0) MEM_DISPOSE_PTR(&gDEVMAN.triggers);
}

// ---- the cells ----

void _DEV_CELL(void*, u32 row, u16 column, StringPtr text, u8*) {
  text[0] = 0;
  if (row >= gUi.devices.size()) return;
  const DEVMAN_DEVICE* d = gUi.devices[row];
  // The rows keep bare device pointers, and a device may have been disposed since they were
  // collected. It has to be checked before any field is read; a vanished device shows an empty
  // cell.
  if (!DEVMAN_EXIST(d)) return;
  switch (column) {
    case 0: _NAME(d, text); break;
    case 1:
      if (d->state == kDEVMAN_FREE) {
        _APPEND(text, "Unused");
      } else if (d->state == kDEVMAN_CAPTURED) {
        _APPEND(text, "Used by ");
        _APPEND_NUMBER(text, d->captureCount);
      } else {
        _APPEND(text, "Not Available");
      }
      break;
    case 2: DEVMAN_TEXT_GET(d->info.description, sizeof d->info.description, text); break;
    case 3: DEVMAN_TEXT_GET(d->info.connection, sizeof d->info.connection, text); break;
    default: break;  // the information text: nothing keeps one yet
  }
}

void _TIMED_CELL(void*, u32 row, u16 column, StringPtr text, u8*) {
  text[0] = 0;
  if (row >= gUi.timed.size()) return;
  const TimedRow& t = gUi.timed[row];
  if (column == 0) STR_COPY(text, t.device);
  else if (column == 1) STR_COPY(text, t.event);
  else if (column == 2) QVT_TO_STRING(&t.start, kQVT_STYLE_SHORT, 1, 1, 1, text);
}

// Clip rows are not cached as device rows are: a row number means the position in the clip list at
// the moment of the call, and each cell walks the list from its head.
DEV_CLIP* _CLIP_AT(u32 row) {
  u32 i = 0;
  for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next, ++i)
    if (i == row) return c;
  return nullptr;
}
u32 _CLIP_COUNT() {
  u32 n = 0;
  for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next) ++n;
  return n;
}

void _CLIP_CELL(void*, u32 row, u16 column, StringPtr text, u8*) {
  text[0] = 0;
  const DEV_CLIP* c = _CLIP_AT(row);
  if (!c) return;
  if (column == 0) {
    // A clip's device may no longer exist, in which case the cell stays empty.
    if (DEVMAN_EXIST(c->device)) _NAME(c->device, text);
  } else if (column == 1) {
    DEVMAN_TEXT_GET(c->spec.name, sizeof c->spec.name, text);
  } else if (column == 2) {
    // The marks add up: a purgable clip opened for recording reads "[PURGABLE][REC]". The last
    // mark is present for each clip, since a clip that is not recording counts as playback.
    if (c->purgable) _APPEND(text, "[PURGABLE]");
    if (c->unloading) _APPEND(text, "[UNLOADING]");
    _APPEND(text, c->recording ? "[REC]" : "[PB]");
  }
}

void _RULE_CELL(void*, u32 row, u16, StringPtr text, u8*) { DEVMAN_UI_RULE_TEXT(_RULE(row), text); }

// ---- the lists ----

void _SET_COUNT(void* list, u32 rows) {
  if (list && UI()->columnListSetCount) UI()->columnListSetCount(list, rows);
}
// Callers compare the result with the number of rows or pass it to a lookup that does, so the "no
// row" value must stay outside every valid index.
u32 _SELECTED(void* list) {
  return list && UI()->columnListSelected ? UI()->columnListSelected(list) : kQV_COLUMN_LIST_NO_ROW;
}

// Takes a fresh snapshot of the timer's events. With no timer manager the loop does not run and
// the list becomes empty.
void _REBUILD_TIMED() {
  gUi.timed.clear();
  const TimManager* m = TIM_GET_TIM();
  for (const TimEvent* e = m ? m->events : nullptr; e; e = e->next) {
    TimedRow r{};
    // A Pascal string of length 1, so that an event which carries no device command shows "?" in
    // both columns.
    r.event[0] = r.device[0] = 1;
    r.event[1] = r.device[1] = '?';
    r.start = e->start;
    // The reference is a device command only under this tag; for another tag it must not be read
    // as one.
    if (e->tag == kTIM_TAG_CMD && e->refcon) {
      const auto* cmd = static_cast<const DEVMAN_CMD*>(e->refcon);
      Str255 text{};
      DEVMAN_CMD_TO_STRING(cmd, text);
      // The command's text can be up to 255 characters long, the row has room for 63.
      STR_COPY_MAX(r.event, text, 63);
      // The handle is tried first and the device id is the fallback. If neither finds a device,
      // the column keeps its "?".
      DEVMAN_DEVICE* d = DEVMAN_FIND_BY_HANDLE(cmd->device);
      if (!d) d = DEVMAN_FIND_BY_ID(cmd->deviceId);
      if (d) {
        Str63 name;
        _NAME(d, name);
        STR_COPY_MAX(r.device, name, 63);
      }
    }
    gUi.timed.push_back(r);
  }
  _SET_COUNT(gUi.timedList, u32(gUi.timed.size()));
}

// Fills a list's description: titles, widths and the cell procedure. Only pointers into texts are
// stored, so that array must live as long as the list. The two initializer lists must have the
// same length, because the column count comes from the titles alone.
void _OWNER(QVCOLUMNLIST* o, std::initializer_list<const char*> titles, std::initializer_list<u16> widths,
            QVCOLUMNCELLPROC cell, Str255* texts) {
  o->columns = u16(titles.size());
  u16 i = 0;
  for (const char* t : titles) {
    QV_PSTR_FROM_C(texts[i], t);
    o->titles[i] = texts[i];
    ++i;
  }
  i = 0;
  for (u16 w : widths) o->widths[i++] = w;
  o->cell = cell;
  o->user = &gUi;
}

// Four lists with at most five columns each, the device list being the one that uses all five.
Str255 gTitles[4][5];

// Must run before any list is counted or clicked, since it creates the handles. The plain numbers
// 2, 7, 16 and 18 are the scroll bar elements that DEVMAN_UI_CLEANUP places beside the same lists.
void _MAKE_LISTS(QVWIND* w) {
  const QVUISERVICES* ui = UI();
  _OWNER(&gUi.devOwner, {"Name", "Usage", "Description", "Connection", "Info"}, {100, 100, 200, 100, 100}, _DEV_CELL,
         gTitles[0]);
  _OWNER(&gUi.timedOwner, {"Device", "Event", "When"}, {100, 100, 200}, _TIMED_CELL, gTitles[1]);
  _OWNER(&gUi.clipOwner, {"Device", "Clip", "Info"}, {100, 100, 200}, _CLIP_CELL, gTitles[2]);
  _OWNER(&gUi.ruleOwner, {"Rule"}, {800}, _RULE_CELL, gTitles[3]);
  // Without the service the handles stay null, and the count, selection and click helpers then do
  // nothing or report no row.
  if (!ui->columnListNew) return;
  gUi.devList = ui->columnListNew(w, kDEVMAN_UI_DEVICES, 2, &gUi.devOwner);
  gUi.timedList = ui->columnListNew(w, kDEVMAN_UI_TIMED, 7, &gUi.timedOwner);
  gUi.clipList = ui->columnListNew(w, kDEVMAN_UI_CLIPS, 16, &gUi.clipOwner);
  gUi.ruleList = ui->columnListNew(w, kDEVMAN_UI_RULES, 18, &gUi.ruleOwner);
  if (ui->dragAcceptFlavour) ui->dragAcceptFlavour(w, kDEVMAN_UI_DEVICES, kCONT);
  if (ui->contextMenuRegister) ui->contextMenuRegister(w, kDEVMAN_UI_CLIPS, 6051);
  // keyboard focus moves through the timed events, the devices, the clips and the rules
  if (ui->focusChainAdd)
    for (u16 e : {kDEVMAN_UI_TIMED, kDEVMAN_UI_DEVICES, kDEVMAN_UI_CLIPS, kDEVMAN_UI_RULES}) ui->focusChainAdd(w, e);
}

void _SAVE_DEVICES() { DEVMAN_WRITE_DEVS(&gUi.folder); }

// ---- operator actions ----

DEVMAN_DEVICE* _SELECTED_DEVICE() {
  const u32 row = _SELECTED(gUi.devList);
  // The selection may point past the rows if the list has shrunk, and "no row" has to fail this
  // test as well.
  if (row >= gUi.devices.size()) return nullptr;
  DEVMAN_DEVICE* d = gUi.devices[row];
  return DEVMAN_EXIST(d) ? d : nullptr;
}

// Only the answer 1 counts as yes. Without the question service the answer is no, so nothing is
// deleted unconfirmed.
bool _ASK(const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  return UI()->askQuestion && UI()->askQuestion(t) == 1;
}

void _DEVICE_DOUBLE_CLICK(u32 modifiers) {
  DEVMAN_DEVICE* d = _SELECTED_DEVICE();
  if (!d) return;
  if (modifiers & kDEVMAN_UI_OPTION_KEY) {
    // The dialog writes into the record it is given, so it gets a copy and only the name is taken
    // back after OK.
    MED_INFO edited = d->info;
    if (DEVMAN_INFO_DLG(&edited, 0)) {
      // the type stays; the name is what the dialog edits
      std::memcpy(d->info.name, edited.name, sizeof d->info.name);
    }
  } else {
    DEVMAN_DEVICE_SETUP(d);
  }
  // Reached whichever dialog ran and however it ended. The refresh only sets a flag; the device
  // list is written immediately.
  DEVMAN_UI_REFRESH();
  _SAVE_DEVICES();
}

void _NEW_DEVICE() {
  MED_INFO info{};
  DEVMAN_DEVICE_INFO_DEFAULT(&info);
  // The 1 marks the device as new: the dialog then lets the type be chosen and, on OK, sets the
  // preferences up from the finished record.
  if (!DEVMAN_INFO_DLG(&info, 1)) return;
  if (DEVMAN_DEVICE_NEW(&info)) _SAVE_DEVICES();
}

void _DELETE_DEVICE() {
  DEVMAN_DEVICE* d = _SELECTED_DEVICE();
  // The selection is tested first, so the question does not appear when no device is selected.
  if (!d || !_ASK("Do you want to delete the selected Device?")) return;
  DEVMAN_DEVICE_DISPOSE(d->info.id);
  // The rows are collected again at once and not on the idle pass, so that the pointer to the
  // disposed device does not linger in them.
  DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
  _SAVE_DEVICES();
}

// Rule cells read the rules directly, so the list needs only the new row count. Every completed
// edit, addition or removal comes through here and is written to the settings.
void _RULES_CHANGED() {
  _SET_COUNT(gUi.ruleList, _RULE_COUNT());
  DEVMAN_UI_SAVE_RULES();
}

void _EDIT_RULE() {
  // The pointer leads into the live block and is written to on OK. Rules must not be added or
  // removed while the dialog is open, or it would no longer refer to this rule.
  DEVTRIGGER* r = _RULE(_SELECTED(gUi.ruleList));
  if (r && DEVMAN_TRIGGER_DLG(r)) _RULES_CHANGED();
}

void _NEW_RULE() {
  DEVTRIGGER* r = _APPEND_RULE();
  if (!r) return;
  // _APPEND_RULE has replaced the block but not the count. For the first rule the stored count is
  // still 0 and becomes 1; with three rules it goes from 3 to 4. This has to happen before
  // _RULES_CHANGED, which sizes both the list and the saved data by it.
  gDEVMAN.triggerCount = _RULE_COUNT() + 1;
  // kept whether the dialog ends with OK or not
  DEVMAN_TRIGGER_DLG(r);
  _RULES_CHANGED();
}

void _DELETE_RULE() {
  const u32 row = _SELECTED(gUi.ruleList);
  // The row is tested before the question is asked; _REMOVE_RULE tests the index again when it
  // acts.
  if (row >= _RULE_COUNT() || !_ASK("Are you sure to Delete Rule?")) return;
  _REMOVE_RULE(row);
  _RULES_CHANGED();
}

void _CLIP_COMMAND(u16 item) {
  DEV_CLIP* c = _CLIP_AT(_SELECTED(gUi.clipList));
  // The command names its clip by id, so a clip without one cannot be addressed and is passed
  // over.
  if (!c || !DEVMAN_EXIST(c->device) || !c->clipId) return;
  u16 code = 0;
  u32 p1 = 0;
  // Translates the context menu's item number into a command code. Items 1 and 6 both unload and
  // differ only in param1; item numbers not listed do nothing.
  switch (item) {
    case 1: code = kDEVMAN_CMD_CLIP_UNLOAD; break;
    case 2: code = 3; break;  // Play
    case 3: code = 1; break;  // Stop
    case 4: code = 2; break;  // Pause
    case 6: code = kDEVMAN_CMD_CLIP_UNLOAD; p1 = 1; break;
    default: return;
  }
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
  if (!cmd) return;
  cmd->code = code;
  cmd->param1 = p1;
  cmd->clipId = c->clipId;
  cmd->device = c->device->handle;
  cmd->deviceId = c->device->info.id;
  // The command is disposed here only when execution returns false. After a true result this
  // function gives up the pointer and must not use it again.
  if (!DEVMAN_DEVICE_CMD_EXECUTE(c->device, cmd)) MEM_DISPOSE_PTR(&cmd);
}

}  // namespace

// Turns a dropped container entry into a load command for the selected device, not for the row
// under the mouse. True means the device accepted the command.
bool DEVMAN_UI_DROP_CONTAINER_ENTRY(const void* data, u32 size) {
  DEVMAN_DEVICE* d = _SELECTED_DEVICE();
  // the entry id first, its kind word 528 bytes in
  if (!d || !data || size < 532) return false;
  const auto* p = static_cast<const u8*>(data);
  u32 entryId, kind;
  // Copied bytewise, as the dragged data carries no promise about its alignment.
  std::memcpy(&entryId, p, 4);
  std::memcpy(&kind, p + 528, 4);
  const bool vtr = d->info.type == kMED_TYPE_VTR;
  // A sound device refuses entries of kind 2, while a VTR takes an entry of any kind.
  const bool sound = d->info.type == kMED_TYPE_SOUND && kind != 2;
  if (!vtr && !sound) return false;
  DEVMAN_CMD* cmd = DEVMAN_CLIP_CMD_CREATE(0, 0, entryId, 0, 0, 0, nullptr, nullptr, nullptr);
  if (!cmd) return false;
  // made for the wire; run here, so back to host order
  _DEVMAN_SWIXEL_CLIPSTUFF(DEVMAN_CMD_CLIPSTUFF(cmd));
  cmd->code = kDEVMAN_CMD_CLIP_LOAD;
  cmd->mode = kDEVMAN_MODE_NOW;
  cmd->device = d->handle;
  cmd->deviceId = d->info.id;
  if (!DEVMAN_DEVICE_CMD_EXECUTE(d, cmd)) {
    MEM_DISPOSE_PTR(&cmd);
    return false;
  }
  return true;
}

// Moves one device to another place in the list and saves the new order. Returns false without
// reordering anything when either row is out of range or both are the same.
bool DEVMAN_UI_MOVE_DEVICE(u32 from, u32 to) {
  // the rows as the list stands now: a device disposed since the last idle pass is gone from them
  DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
  if (from >= gUi.devices.size() || to >= gUi.devices.size() || from == to) return false;
  DEVMAN_DEVICE* moved = gUi.devices[from];
  // After the erase the later rows have moved up by one, and inserting at "to" still gives the
  // device that final row in both directions. Of A B C D, moving 0 to 2 gives B C A D, and moving
  // 3 to 1 gives A D B C.
  gUi.devices.erase(gUi.devices.begin() + from);
  gUi.devices.insert(gUi.devices.begin() + to, moved);
  // relink the device list in the rows' order
  gDEVMAN.devices = nullptr;
  // Only devices present in the rows are linked again; one missing from them would drop out of the
  // device list. That is why the rows are collected anew before the move.
  for (DEVMAN_DEVICE* d : gUi.devices) {
    d->next = d->prev = nullptr;
    MEM_LLD_LINK_END(d, &gDEVMAN.devices);
  }
  DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
  _SAVE_DEVICES();
  return true;
}

// Also works without a window: the rows are still collected and the null list handles are skipped.
// The rule list gets its count here too, which is how rules already in memory appear when the
// window is first filled.
void DEVMAN_UI_LIST_TO_RV(DEVMAN_DEVICE* list) {
  gUi.devices.clear();
  for (DEVMAN_DEVICE* d = list; d; d = d->next) gUi.devices.push_back(d);
  _SET_COUNT(gUi.devList, u32(gUi.devices.size()));
  _SET_COUNT(gUi.ruleList, _RULE_COUNT());
}

void DEVMAN_UI_UPDATE_LEDS() {
  QVWIND* w = gUi.window;
  if (!w) return;
  _SET_VALUE(w, kDEVMAN_UI_BUSY_LAMP, gCOMMANDINPROGESS > 0 ? 1 : 0);
  _SET_VALUE(w, kDEVMAN_UI_STARTED_LAMP, gCOMMANDSTARTED ? 1 : 0);
  // The started flag is shown for one pass and then cleared, so a command that begins and ends
  // between two passes still lights its lamp. With no window the function returns earlier and the
  // flag stays set.
  gCOMMANDSTARTED = 0;
}

// Lays out every movable element from the window's size. For 640 by 400 a third is 133 and the
// right edge 620: the devices take 3 to 130, the clips 136 to 263 and the rules 269 to 381, with
// the bars from 621 to 637.
void DEVMAN_UI_CLEANUP(QVWIND* w, i16 width, i16 height) {
  const QVUISERVICES* ui = UI();
  if (!w || !ui->elementSetPos) return;
  // The same lower bounds as the minimum size set at window creation. Below them the lists would
  // shrink towards nothing, as their left edge is fixed at 293.
  width = std::max<i16>(width, 340);
  height = std::max<i16>(height, 250);
  const i16 third = i16(height / 3);
  const i16 left = 293, right = i16(width - 20);
  auto place = [&](u16 element, i16 top, i16 l, i16 bottom, i16 r) {
    const QVRECT rect{top, l, bottom, r};
    ui->elementSetPos(w, element, &rect, 0);
  };
  // the device list the top third, the clip list the middle one, the rule list the bottom one,
  // each with its bar to the right; the rules' and the timed events' horizontal bars below them
  place(kDEVMAN_UI_DEVICES, 3, left, i16(third - 3), right);
  place(2, 3, i16(right + 1), i16(third - 3), i16(right + 17));
  place(kDEVMAN_UI_CLIPS, i16(third + 3), left, i16(2 * third - 3), right);
  place(16, i16(third + 3), i16(right + 1), i16(2 * third - 3), i16(right + 17));
  place(kDEVMAN_UI_RULES, i16(2 * third + 3), left, i16(height - 19), right);
  place(18, i16(2 * third + 3), i16(right + 1), i16(height - 19), i16(right + 17));
  place(19, i16(height - 18), left, i16(height - 2), right);
  place(kDEVMAN_UI_TIMED, 30, 3, i16(height - 19), 252);
  place(7, 30, 256, i16(height - 19), 272);
  place(14, i16(height - 18), 3, i16(height - 2), 253);
  // the add and delete buttons beside their lists
  place(4, 3, 274, 23, 290);
  place(3, 27, 274, 47, 290);
  place(21, i16(2 * third + 3), 274, i16(2 * third + 23), 290);
  place(20, i16(2 * third + 27), 274, i16(2 * third + 47), 290);
  if (ui->viewSize && ui->viewSetSize) {
    i16 w0 = 0, h0 = 0;
    ui->viewSize(w, &w0, &h0);
    // Runs only when the size was raised to the minimum. The comparison also keeps a resize
    // message caused by this call from setting the size again and again.
    if (w0 != width || h0 != height) ui->viewSetSize(w, width, height);
  }
  if (ui->windowRedraw) ui->windowRedraw(w);
}

namespace {

void _IDLE(QVWIND* w) {
  // Lamps and device rows are brought up to date only while the window is visible. A device
  // refresh asked for while it is hidden keeps its flag and is done on the first idle pass after
  // it is shown; clips and timed events are refreshed either way.
  if (UI()->windowVisible && UI()->windowVisible(w)) {
    DEVMAN_UI_UPDATE_LEDS();
    if (gUi.devRefresh) {
      DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
      gUi.devRefresh = false;
    }
  }
  if (gUi.clipRefresh) {
    const u32 n = _CLIP_COUNT();
    if (n != gUi.clipRows) gUi.clipRows = n;
    _SET_COUNT(gUi.clipList, n);
    gUi.clipRefresh = false;
  }
  if (gUi.timedRefresh) {
    _REBUILD_TIMED();
    gUi.timedRefresh = false;
  }
}

// Hands the click to the list and returns its result, which callers compare with the double-click
// code. Only the device list asks for reordering, and it falls back to the plain click when that
// service is absent. The column is not used.
i32 _CLICK(void* list, bool reorder) {
  i16 column = -1;
  if (!list) return 0;
  if (reorder && UI()->columnListClickReorder) return UI()->columnListClickReorder(list, &column);
  return UI()->columnListClick ? UI()->columnListClick(list, &column) : 0;
}

u32 _HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  switch (message) {
    case kMSG_INIT:
      // Set already here, because the lists are made during this message and DEVMAN_UI_INIT stores
      // the window only after the creation call has returned.
      gUi.window = w;
      _MAKE_LISTS(w);
      if (UI()->elementSetColour) UI()->elementSetColour(w, kDEVMAN_UI_STARTED_LAMP, 0, 0, 65535);
      if (UI()->windowSetMinSize) UI()->windowSetMinSize(w, 340, 250);
      break;
    case kMSG_DISPOSE:
      // The handles are dropped together with the window, so a refresh arriving later finds null
      // and does nothing.
      gUi.devList = gUi.timedList = gUi.clipList = gUi.ruleList = nullptr;
      if (gUi.window == w) gUi.window = nullptr;
      break;
    case kMSG_CLOSE:
      // Returning 1 keeps the close from the standard handler: the window, its lists and their
      // rows survive being hidden.
      if (UI()->windowHide) UI()->windowHide(w);
      return 1;
    case kMSG_IDLE:
      _IDLE(w);
      break;
    case kMSG_RESIZED: {
      i16 width = 0, height = 0;
      if (UI()->viewSize && UI()->viewSize(w, &width, &height)) DEVMAN_UI_CLEANUP(w, width, height);
      break;
    }
    case kMSG_HIT:
      switch (b) {
        case kDEVMAN_UI_DEVICES:
          if (_CLICK(gUi.devList, true) == kQV_COLUMN_LIST_DOUBLE) _DEVICE_DOUBLE_CLICK(QV_CORE_GET_MODKEYS());
          return 1;
        case kDEVMAN_UI_RULES:
          if (_CLICK(gUi.ruleList, false) == kQV_COLUMN_LIST_DOUBLE) _EDIT_RULE();
          return 1;
        case kDEVMAN_UI_TIMED:
        case kDEVMAN_UI_CLIPS:
          _CLICK(b == kDEVMAN_UI_TIMED ? gUi.timedList : gUi.clipList, false);
          return 1;
        case 3: _DELETE_DEVICE(); return 1;
        case 4: _NEW_DEVICE(); return 1;
        case 8: gUi.timedRefresh = true; return 1;
        case 20: _DELETE_RULE(); return 1;
        case 21: _NEW_RULE(); return 1;
        default: break;
      }
      break;
    case kMSG_SWAP:
      // For this message a is the row being moved and x the row it goes to. Both are checked by
      // the function called.
      if (b == kDEVMAN_UI_DEVICES) DEVMAN_UI_MOVE_DEVICE(a, u32(x));
      return 1;
    case kMSG_DROP:
      if (b == kDEVMAN_UI_DEVICES && UI()->dragFlavourData) {
        u32 size = 0;
        // Here x carries the drag itself and a the item within it. A null result is passed on,
        // since the receiver rejects missing or short data.
        const void* data = UI()->dragFlavourData(reinterpret_cast<void*>(x), a, kCONT, &size);
        DEVMAN_UI_DROP_CONTAINER_ENTRY(data, size);
      }
      return 1;
    case kMSG_CONTEXT_ITEM:
      if (b == kDEVMAN_UI_CLIPS) _CLIP_COMMAND(a);
      return 1;
    default: break;
  }
  return _STD(w, message, a, b, e, x);
}

}  // namespace

// ---- life ----

void DEVMAN_UI_INIT(QVFSSPEC* folder) {
  // Kept even when no window can be made.
  if (folder) gUi.folder = *folder;
  const QVUISERVICES* ui = UI();
  // A second call ends here because the window exists, so only the folder is updated.
  if ((ap.flags & kAP_NO_UI) || gUi.window || !ui->windowNewExt) return;
  QVWIND* w = ui->windowNewExt(kDEVMAN_UI_WINDOW, kWINDOW_OPTIONS, _HOOK, &gUi, kCLASS);
  if (!w) return;
  gUi.window = w;
  if (ui->windowSetTitle) ui->windowSetTitle(w, reinterpret_cast<const u8*>("\x0D" "Device Status"));
  i16 width = 0, height = 0;
  // The layout and the first device rows are in place before the window is shown; the timed events
  // and clips follow on the next idle pass through their flags.
  if (ui->viewSize && ui->viewSize(w, &width, &height)) DEVMAN_UI_CLEANUP(w, width, height);
  DEVMAN_UI_LIST_TO_RV(gDEVMAN.devices);
  gUi.timedRefresh = gUi.clipRefresh = true;
  if (ui->windowShowPrefered) ui->windowShowPrefered(w);
}

// Saves the window's place and then clears the whole state, so a later DEVMAN_UI_INIT can build
// the window anew.
void DEVMAN_UI_KILL() {
  QVWIND* w = gUi.window;
  const QVUISERVICES* ui = UI();
  if (w) {
    // the window's place: its content rectangle, visibility and size in a 36-byte record
    u8 place[kDEVMAN_UI_PLACE_SIZE]{};
    QVRECT r{};
    // If the rectangle cannot be read, its bytes stay zero and the record is written all the same.
    if (ui->windowContentRect && ui->windowContentRect(w, &r)) std::memcpy(place, &r, sizeof r);
    place[8] = ui->windowVisible && ui->windowVisible(w) ? 1 : 0;
    FT_PREFS_WRITE(place, sizeof place, kPOSITION_FILE, nullptr, 0, &gUi.folder);
    // Closed only after the record is written, since the rectangle and visibility have to be read
    // from a living window.
    if (ui->windowClose) ui->windowClose(w);
  }
  gUi.window = nullptr;
  gUi.devList = gUi.timedList = gUi.clipList = gUi.ruleList = nullptr;
  gUi.devices.clear();
  gUi.timed.clear();
  gUi.devRefresh = gUi.timedRefresh = gUi.clipRefresh = false;
}

// These three calls only set a flag, so they are cheap and can be made while a list is being
// changed. Several calls before the next idle pass lead to a single rebuild.
void DEVMAN_UI_REFRESH() { gUi.devRefresh = true; }
void DEVMAN_TM_REFRESH() { gUi.timedRefresh = true; }
void DEVMAN_CL_REFRESH() { gUi.clipRefresh = true; }

bool DEVMAN_UI_SIMULATION() {
  if (!gUi.window) return false;
  return _VALUE(gUi.window, kDEVMAN_UI_SIMULATE) != 0;
}

DEVMAN_DEVICE* DEVMAN_UI_GET_SELECTED() { return gUi.window ? _SELECTED_DEVICE() : nullptr; }

u32 DEVMAN_UI_SELECTED_DEVICE() {
  const DEVMAN_DEVICE* d = DEVMAN_UI_GET_SELECTED();
  return d ? d->info.id : 0;
}

QVWIND* DEVMAN_UI_WINDOW() { return gUi.window; }

// ---- the device chooser over this server's devices ----

namespace {
// Called by the chooser with row numbers starting at 1, so row 1 is devices[0]. A number outside
// the list gives an empty text.
void _PICK_ROW(const void* list, u16 index, StringPtr text) {
  const auto* devices = static_cast<const std::vector<DEVMAN_DEVICE*>*>(list);
  text[0] = 0;
  if (index >= 1 && index <= devices->size()) _NAME((*devices)[index - 1u], text);
}
}  // namespace

// Lets the operator pick a device and returns its id, or 0 for no choice, no devices or no user
// interface. It collects the devices itself, because the window's rows may be out of date or
// absent.
u32 DEVMAN_UI_PICK_DEV() {
  std::vector<DEVMAN_DEVICE*> devices;
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next) devices.push_back(d);
  const QVUISERVICES* ui = UI();
  if ((ap.flags & kAP_NO_UI) || !ui->askListItem || devices.empty()) return 0;
  const u16 chosen = ui->askListItem(reinterpret_cast<const u8*>("\x0F" "Select A Device"),
                                     u16(std::min<std::size_t>(devices.size(), 0xFFFF)), 1, _PICK_ROW, &devices);
  return chosen >= 1 && chosen <= devices.size() ? devices[chosen - 1u]->info.id : 0;
}

// ---- the device dialog (6051): 1 OK, 2 Cancel, 3 the name, 4 the type, 5 the label ----

namespace {

// Lives on the caller's stack for the length of the dialog. The info record belongs to whoever
// opened the dialog and is changed only on OK.
struct InfoDialog {
  MED_INFO* info;
  u8 isNew;
};

u32 _INFO_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* d = static_cast<InfoDialog*>(userData);
  const QVUISERVICES* ui = UI();
  if (!d) return _STD(w, message, a, b, e, x);
  if (message == kMSG_INIT) {
    _TITLE_C(w, 5, "New Device:");
    if (ui->textFieldInit) ui->textFieldInit(w, 3, reinterpret_cast<const u8*>("\x04" "Name"), 63);
    Str63 name;
    DEVMAN_TEXT_GET(d->info->name, sizeof d->info->name, name);
    _TITLE(w, 3, name);
    if (ui->popupInit) ui->popupInit(w, 4, kDEVMAN_UI_TYPE_MENU, nullptr, 0);
    _SET_VALUE(w, 4, d->info->type);
    // The type can be chosen only for a new device; for an existing one it is shown but stays
    // disabled.
    _ENABLE(w, 4, d->isNew != 0);
    if (ui->focusChainAdd) ui->focusChainAdd(w, 3);
    if (ui->windSetFocus) ui->windSetFocus(w, 3);
  } else if (message == kMSG_HIT && b == 1) {
    if (d->isNew) {
      const i32 type = _VALUE(w, 4);
      // A value that is 0 or does not fit 16 bits leaves the type the record came with.
      if (type > 0 && type <= 0xFFFF) d->info->type = u16(type);
    }
    Str255 name{};
    if (ui->elementGetText) ui->elementGetText(w, 3, name, 63);
    // Cleared first so that no tail of a longer earlier name remains in the fixed-size field.
    std::memset(d->info->name, 0, sizeof d->info->name);
    DEVMAN_TEXT_SET(d->info->name, sizeof d->info->name, name);
    // Comes after the type and name are stored, so the preferences are set up from the finished
    // record.
    if (d->isNew) DEVMAN_DEVICE_INIT_PREFS(d->info);
    // The 1 is the result that DEVMAN_INFO_DLG compares with; any other ending counts as
    // cancelled.
    if (ui->dialogDone) ui->dialogDone(w, 1);
    return 1;
  }
  return _STD(w, message, a, b, e, x);
}

}  // namespace

bool DEVMAN_INFO_DLG(MED_INFO* info, u8 isNew) {
  const QVUISERVICES* ui = UI();
  if (!info || (ap.flags & kAP_NO_UI) || !ui->dlgDo) return false;
  InfoDialog d{info, isNew};
  return ui->dlgDo(kDEVMAN_UI_DEVICE_DIALOG, 16, _INFO_HOOK, &d) == 1;
}

// ---- the trigger rule dialog (6058) ----
//
// The dialog edits a copy of the rule: device choices and the time slot as well as the numbers
// reach the live rule only on OK, so a cancelled dialog leaves a rule that drives routers and
// ports exactly as it was.

namespace {

enum : u16 {
  kTR_OK = 1,
  kTR_SLOT = 18,
  kTR_KIND = 19,
  kTR_TRIGGER = 4,
  kTR_ACTION = 12,
  kTR_CONDITION = 40,
  kTR_TALLY_ROUTER = 22,
  kTR_TALLY_INPUT = 26,
  kTR_TALLY_OUTPUT = 38,
  kTR_SHADING_ROUTER = 33,
  kTR_SHADING_GPI = 31,
};

// A number field: its element, label, bounds and the rule field it edits.
struct NumberField {
  u16 element;
  const char* label;
  u16 minimum, maximum;
  // A byte offset into DEVTRIGGER. It has to follow any change to that structure's layout, since
  // the compiler does not connect the two.
  u32 offset;  // in the rule
  u8 width;    // 2 or 4 bytes
};
// Several elements share an offset because only one of them applies at a time. Offset 10 is the
// input pin for a port and the destination for a router, and offset 42 serves both a tally and a
// shading field. An element may appear only once, as the lookup returns the first match.
constexpr NumberField kNUMBERS[] = {
    {5, "Input Pin", 1, 48, 10, 2},          {7, "Destination", 1, 1000, 10, 2},
    {6, "Source", 0, 1000, 12, 2},           {16, "Layer", 1, 1000, 14, 2},
    {15, "Output Pin", 1, 48, 22, 2},        {13, "Destination", 1, 1000, 22, 2},
    {14, "Source", 0, 1000, 24, 2},          {17, "Layer", 0, 1000, 26, 2},
    {41, "Destination", 0, 1000, 1808, 4},   {42, "Source", 0, 1000, 1812, 4},
    {20, "Monitor Dst", 0, 1000, 28, 2},     {21, "Layer", 0, 1000, 36, 2},
    {23, "Check Dst From", 0, 1000, 32, 2},  {24, "Check Dst To", 0, 1000, 34, 2},
    {25, "Check Tally To", 0, 1000, 44, 2},  {27, "Tally Output", 0, 1000, 40, 2},
    {28, "Check Tally From", 0, 1000, 42, 2}, {32, "Switch to Source", 1, 1000, 30, 2},
    {36, "Monitor Dst", 1, 1000, 28, 2},     {34, "Layer", 1, 1000, 36, 2},
    {37, "GPi Input", 1, 1000, 42, 2},
};
// The device fields: element, label, the rule field of the device id.
struct DeviceField {
  u16 element;
  const char* label;
  u32 offset;
};
// All offsets are those of 4-byte device ids. Offset 4 is the trigger device, the tally router or
// the shading router, depending on the rule's kind.
constexpr DeviceField kDEVICES[] = {
    {kTR_TRIGGER, "Trigger Device", 4},           {kTR_ACTION, "Action Device", 16},
    {kTR_CONDITION, "Router Device", 1804},       {kTR_TALLY_ROUTER, "Router Device", 4},
    {kTR_TALLY_INPUT, "Tally Input Device", 16},  {kTR_TALLY_OUTPUT, "Tally Output Device", 48},
    {kTR_SHADING_ROUTER, "Router Device", 4},     {kTR_SHADING_GPI, "GPi Device", 16},
};
// The focus order.
constexpr u16 kFOCUS[] = {19, 5, 7, 6, 16, 15, 13, 14, 17, 41, 42, 20, 21, 23, 24, 25, 27, 28, 32, 36, 34, 37};

// Reads a field by offset through memcpy, which avoids alignment and aliasing trouble. Any width
// other than 4 is treated as 2 bytes.
u32 _GET(const DEVTRIGGER* r, u32 offset, u8 width) {
  const auto* p = reinterpret_cast<const u8*>(r) + offset;
  if (width == 4) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
  }
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
void _PUT(DEVTRIGGER* r, u32 offset, u8 width, u32 value) {
  auto* p = reinterpret_cast<u8*>(r) + offset;
  if (width == 4) {
    std::memcpy(p, &value, 4);
  } else {
    // Keeps the low 16 bits. The number fields end at 1000 at most, so nothing is lost for them;
    // device ids are written with width 4.
    const u16 v = u16(value);
    std::memcpy(p, &v, 2);
  }
}

const NumberField* _NUMBER_FIELD(u16 element) {
  for (const NumberField& f : kNUMBERS)
    if (f.element == element) return &f;
  return nullptr;
}
const DeviceField* _DEVICE_FIELD(u16 element) {
  for (const DeviceField& f : kDEVICES)
    if (f.element == element) return &f;
  return nullptr;
}

struct TriggerDialog {
  DEVTRIGGER edited;  // the copy the dialog works on
  DEVTRIGGER* rule;   // the live rule, written on OK
};

void _SHOW_NUMBER(QVWIND* w, const DEVTRIGGER* r, u16 element) {
  if (const NumberField* f = _NUMBER_FIELD(element)) _SET_VALUE(w, element, i32(_GET(r, f->offset, f->width)));
}
// Returns the field's number forced into its bounds with the fraction cut off. For an input pin, 1
// to 48, an entry of 0 becomes 1, 60 becomes 48 and 7.9 becomes 7.
u32 _READ_NUMBER(QVWIND* w, u16 element) {
  const NumberField* f = _NUMBER_FIELD(element);
  if (!f) return 0;
  f64 v = UI()->numberFieldValue ? UI()->numberFieldValue(w, element) : 0;
  // Written as a negated comparison so that a value that is not a number also becomes the minimum;
  // a plain "less than" would let it through to the conversion.
  if (!(v >= f->minimum)) v = f->minimum;
  if (v > f->maximum) v = f->maximum;
  return u32(v);
}
// The width comes from the table but the offset from the caller, so the two must describe the same
// field.
void _STORE(QVWIND* w, DEVTRIGGER* r, u16 element, u32 offset) {
  const NumberField* f = _NUMBER_FIELD(element);
  _PUT(r, offset, f ? f->width : 2, _READ_NUMBER(w, element));
}

// A device that is unset or no longer exists shows an empty title, so the name of an earlier
// choice does not stay.
void _SHOW_DEVICE(QVWIND* w, const DEVTRIGGER* r, u16 element) {
  const DeviceField* f = _DEVICE_FIELD(element);
  Str63 name{};
  if (f)
    if (const DEVMAN_DEVICE* d = _FIND(_GET(r, f->offset, 4))) _NAME(d, name);
  _TITLE(w, element, name);
}

void _RADIO(QVWIND* w, u16 up, u16 down, bool isUp) {
  _SET_VALUE(w, up, isUp ? 1 : 0);
  _SET_VALUE(w, down, isUp ? 0 : 1);
}

// The pin or router fields of one side of an event rule, by the type of its device.
void _EVENT_SIDE(QVWIND* w, const DEVTRIGGER* r, bool on, u32 deviceOffset, u16 pin, u16 upButton, u16 downButton,
                 const u16 (&router)[3], u32 first) {
  // The device's type picks between the pin fields and the router fields, which edit the same
  // bytes of the rule. At most one group is enabled, and none when the device is unset or of
  // another type.
  const DEVMAN_DEVICE* d = _FIND(_GET(r, deviceOffset, 4));
  const bool port = on && _IS_PORT(d);
  const bool routerOn = on && _IS_ROUTER(d);
  for (u16 e : {pin, upButton, downButton}) _ENABLE(w, e, port);
  for (u16 e : router) _ENABLE(w, e, routerOn);
  if (port) {
    // The pin is at the first offset and its up or down state 2 bytes further, at 10 and 12 for
    // the trigger side and 22 and 24 for the action side.
    _SET_VALUE(w, pin, i32(_GET(r, first, 2)));
    _RADIO(w, upButton, downButton, _GET(r, first + 2, 2) != 0);
  } else if (routerOn) {
    // Three 16-bit values in a row: offsets 10, 12 and 14 for the trigger, 22, 24 and 26 for the
    // action.
    for (u16 i = 0; i < 3; ++i) _SET_VALUE(w, router[i], i32(_GET(r, first + 2u * i, 2)));
  }
}

// Destination, source and layer, in the order in which their values lie in the rule.
constexpr u16 kTRIGGER_ROUTER[3] = {7, 6, 16};
constexpr u16 kACTION_ROUTER[3] = {13, 14, 17};

}  // namespace

// Enables the elements of the chosen rule kind, disables the others and fills the enabled ones
// from the edited copy. The kind is read from the menu and not from the copy, which takes it over
// only on OK.
void _DEVMAN_NEWTRIGGER_SETUPUI(void* data, QVWIND* w) {
  auto* d = static_cast<TriggerDialog*>(data);
  if (!d || !w) return;
  const DEVTRIGGER* r = &d->edited;
  const i32 kind = _VALUE(w, kTR_KIND);
  // event rule
  const bool event = kind == kDEVTRIGGER_EVENT;
  // Switches the whole event block as a range; _EVENT_SIDE afterwards turns off the pin or router
  // fields that do not suit the devices. The order matters, since this loop would enable them
  // again.
  for (u16 e = 4; e <= 17; ++e) _ENABLE(w, e, event);
  for (u16 e = 39; e <= 42; ++e) _ENABLE(w, e, event);
  if (event) {
    _SHOW_DEVICE(w, r, kTR_TRIGGER);
    _SHOW_DEVICE(w, r, kTR_ACTION);
    _SHOW_DEVICE(w, r, kTR_CONDITION);
    _SHOW_NUMBER(w, r, 41);
    _SHOW_NUMBER(w, r, 42);
  }
  _EVENT_SIDE(w, r, event, 4, 5, 8, 9, kTRIGGER_ROUTER, 10);
  _EVENT_SIDE(w, r, event, 16, 15, 10, 11, kACTION_ROUTER, 22);
  // tally rule
  const bool tally = kind == kDEVTRIGGER_TALLY;
  for (u16 e = 20; e <= 28; ++e) _ENABLE(w, e, tally);
  _ENABLE(w, kTR_TALLY_OUTPUT, tally);
  if (tally) {
    for (u16 e : {kTR_TALLY_ROUTER, kTR_TALLY_INPUT, kTR_TALLY_OUTPUT}) _SHOW_DEVICE(w, r, e);
    for (u16 e : {20, 21, 23, 24, 25, 27, 28}) _SHOW_NUMBER(w, r, e);
  }
  // shading rule
  const bool shading = kind == kDEVTRIGGER_SHADING;
  for (u16 e : {31, 32, 33, 34, 36, 37}) _ENABLE(w, e, shading);
  if (shading) {
    for (u16 e : {kTR_SHADING_ROUTER, kTR_SHADING_GPI}) _SHOW_DEVICE(w, r, e);
    for (u16 e : {32, 36, 34, 37}) _SHOW_NUMBER(w, r, e);
  }
}

namespace {

void _TRIGGER_INIT(QVWIND* w, TriggerDialog* d) {
  const QVUISERVICES* ui = UI();
  // A newly appended rule is zeroed and has kind 0, which the menu does not stand for; it opens as
  // an event rule. Only the copy is changed.
  if (d->edited.kind == 0) d->edited.kind = kDEVTRIGGER_EVENT;
  if (ui->popupInit) ui->popupInit(w, kTR_KIND, kDEVMAN_UI_RULE_MENU, nullptr, 0);
  for (const NumberField& f : kNUMBERS) {
    Str255 label;
    QV_PSTR_FROM_C(label, f.label);
    if (ui->numberFieldInit) ui->numberFieldInit(w, f.element, label, 3, 4, f.minimum, f.maximum);
  }
  if (ui->focusChainAdd)
    for (u16 e : kFOCUS) ui->focusChainAdd(w, e);
  // The menu must hold the kind before the next call, which reads it from there to decide what to
  // enable.
  _SET_VALUE(w, kTR_KIND, d->edited.kind);
  _DEVMAN_NEWTRIGGER_SETUPUI(d, w);
  if (ui->windSetFocus) ui->windSetFocus(w, kTR_KIND);
}

void _CHOOSE_DEVICE(QVWIND* w, TriggerDialog* d, const DeviceField& f) {
  const u32 id = DEVMAN_UI_PICK_DEV();
  // The choice goes into the copy at once, and a cancelled chooser returns 0, which clears the
  // device there.
  _PUT(&d->edited, f.offset, 4, id);
  if (id) {
    _SHOW_DEVICE(w, &d->edited, f.element);
    // The type of these two devices decides between pin and router fields, so the dialog is set up
    // again after a new choice.
    if (f.element == kTR_TRIGGER || f.element == kTR_ACTION) _DEVMAN_NEWTRIGGER_SETUPUI(d, w);
  } else if (f.element == kTR_CONDITION) {
    _TITLE(w, f.element, reinterpret_cast<const u8*>("\x00"));
  }
}

// Collects the numbers from the elements into the copy and then replaces the live rule with it in
// one assignment. Device ids and the time slot are already in the copy.
void _TRIGGER_ACCEPT(QVWIND* w, TriggerDialog* d) {
  DEVTRIGGER* r = &d->edited;
  const i32 kind = _VALUE(w, kTR_KIND);
  // Other menu values leave the kind that the copy already has.
  if (kind >= 1 && kind <= 3) r->kind = u16(kind);
  switch (r->kind) {
    case kDEVTRIGGER_EVENT:
      // Whether the pin field is enabled tells which group _EVENT_SIDE chose for the trigger
      // device, and so which fields hold the operator's entries. The action side is decided in the
      // same way by element 15.
      if (UI()->elementEnabled && UI()->elementEnabled(w, 5)) {
        _STORE(w, r, 5, 10);
        r->sourceState = _VALUE(w, 8) ? 1 : 0;
      } else {
        _STORE(w, r, 7, 10);
        _STORE(w, r, 6, 12);
        _STORE(w, r, 16, 14);
      }
      if (UI()->elementEnabled && UI()->elementEnabled(w, 15)) {
        _STORE(w, r, 15, 22);
        r->param2 = _VALUE(w, 10) ? 1 : 0;
      } else {
        _STORE(w, r, 13, 22);
        _STORE(w, r, 14, 24);
        _STORE(w, r, 17, 26);
      }
      _STORE(w, r, 41, 1808);
      _STORE(w, r, 42, 1812);
      break;
    case kDEVTRIGGER_TALLY: {
      // The two arrays are read in step, element i going to offset i: 24 goes to 34 and 23 to 32.
      // The pairs must agree with the offsets in kNUMBERS, from which the same fields are shown.
      constexpr u16 kFROM[] = {20, 21, 24, 23, 25, 27, 28};
      constexpr u32 kTO[] = {28, 36, 34, 32, 44, 40, 42};
      for (std::size_t i = 0; i < 7; ++i) _STORE(w, r, kFROM[i], kTO[i]);
      break;
    }
    case kDEVTRIGGER_SHADING:
      _STORE(w, r, 36, 28);
      _STORE(w, r, 32, 30);
      _STORE(w, r, 34, 36);
      _STORE(w, r, 37, 42);
      // A remembered source belongs to the rule as it was before the edit, so the edited rule
      // starts without one.
      r->remembered = 0;
      break;
    default: break;
  }
  *d->rule = *r;
}

u32 _TRIGGER_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* d = static_cast<TriggerDialog*>(userData);
  if (!d) return _STD(w, message, a, b, e, x);
  switch (message) {
    case kMSG_INIT: _TRIGGER_INIT(w, d); break;
    case kMSG_VALUE:
      if (b == kTR_KIND) _DEVMAN_NEWTRIGGER_SETUPUI(d, w);
      break;
    case kMSG_HIT:
      if (b == kTR_OK) {
        _TRIGGER_ACCEPT(w, d);
        if (UI()->dialogDone) UI()->dialogDone(w, 1);
        return 1;
      }
      if (b == kTR_SLOT) {
        // The slot is edited in the copy, so it too is lost when the dialog is cancelled.
        if (UI()->askSlot) UI()->askSlot(&d->edited.slots, reinterpret_cast<const u8*>("\x0B" "Active When"));
        return 1;
      }
      if (const DeviceField* f = _DEVICE_FIELD(b)) {
        _CHOOSE_DEVICE(w, d, *f);
        return 1;
      }
      // The hook keeps each up and down pair exclusive itself: a click on 9 sets 9 and clears 8.
      // The click is then finished and does not go to the standard handler.
      if (b == 8 || b == 9) _RADIO(w, 8, 9, b == 8);
      if (b == 10 || b == 11) _RADIO(w, 10, 11, b == 10);
      if (b >= 8 && b <= 11) return 1;
      if (b == kTR_KIND) _DEVMAN_NEWTRIGGER_SETUPUI(d, w);
      break;
    default: break;
  }
  return _STD(w, message, a, b, e, x);
}

}  // namespace

// Returns true only when the dialog ended with OK, by which time the rule has been written. The
// caller must keep the rule at its address until then.
bool DEVMAN_TRIGGER_DLG(DEVTRIGGER* rule) {
  const QVUISERVICES* ui = UI();
  if (!rule || (ap.flags & kAP_NO_UI) || !ui->dlgDo) return false;
  // The copy reaches past offset 1812, so it is kept on the heap and not on the stack. It is
  // deleted as soon as the dialog call has returned, when the hook no longer needs it.
  auto* d = new TriggerDialog{*rule, rule};
  const bool ok = ui->dlgDo(kDEVMAN_UI_TRIGGER_DIALOG, 16, _TRIGGER_HOOK, d) == 1;
  delete d;
  return ok;
}
