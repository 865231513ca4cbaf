// The human-operated deck: every Play, Stop and Still becomes a request window that asks an
// operator to do it by hand and to confirm. The request holds a reference to the waiting command,
// so a click that comes after the command was aborted or its player deleted does nothing.
#include <cstring>

#include "framework/mem.h"
#include "framework/qvt.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "players/mpr_internal.h"

namespace {

MPR_HUMAN_REQUEST* gREQUESTS = nullptr;

constexpr u16 kREQUEST_WINDOW = 4205;
constexpr i16 kREQUEST_SOUND = 4200;
constexpr i16 kMSG_ELEMENT_HIT = 14;
constexpr u16 kITEM_DONE = 3;
constexpr u16 kITEM_FAILED = 4;

bool _LISTED(const MPR_HUMAN_REQUEST* r) {
  for (MPR_HUMAN_REQUEST* q = gREQUESTS; q; q = q->next)
    if (q == r) return true;
  return false;
}

void _CLOSE(MPR_HUMAN_REQUEST* r) {
  const QVUISERVICES* ui = QV_UI();
  if (r->window && ui && ui->windowKill) ui->windowKill(r->window);
  MEM_LLD_DELETE(r, &gREQUESTS);
}

// The state the operator confirmed for the command.
void _CONFIRMED(MPR_DEV* p, u16 cmd) {
  switch (cmd) {
    case kMPR_STOP: _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY | kMPR_STATE_STILL, 0); break;
    case kMPR_STILL_CMD:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, 0);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_STILL, 1);
      break;
    case kMPR_PLAY:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_STILL, 0);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, 1);
      break;
    default: break;
  }
}

}  // namespace

MPR_HUMAN_REQUEST* _MPR_DEV_HUMAN_REQUESTS() { return gREQUESTS; }

u32 _MPR_DEV_HUMAN_CLOSE_ALL(u32 deviceId) {
  u32 n = 0;
  for (MPR_HUMAN_REQUEST* r = gREQUESTS; r;) {
    MPR_HUMAN_REQUEST* next = r->next;
    if (!deviceId || r->deviceId == deviceId) {
      _CLOSE(r);
      ++n;
    }
    r = next;
  }
  return n;
}

u8 _MPR_DEV_HUMAN_ASK(MPR_ACTION* action, MPR_DEV* p, ConstStringPtr message) {
  auto* r = static_cast<MPR_HUMAN_REQUEST*>(MEM_LLD_CREATE_END(&gREQUESTS, sizeof(MPR_HUMAN_REQUEST), kMEM_CLEAR));
  if (!r) return 0;
  r->windowClass = kMPR_HUMAN_CLASS;
  r->action = _MPR_ACTION_REF(action);
  r->deviceId = p->setup.deviceId;
  Str255 when;
  QVT_TO_FORMAT_STRING(nullptr, "HH:MM:SS - ddd dd/mm", when);
  QV_PSTR_FROM_C(r->title, "Human Operated VTR Request [");
  STR_ADD(r->title, when);
  STR_ADD(r->title, reinterpret_cast<ConstStringPtr>("\x01]"));
  STR_COPY(r->message, message);
  STR_COPY(r->playerName, p->setup.name);
  // With a window layer the request shows; without one it stays a hidden window of our own.
  const QVUISERVICES* ui = QV_UI();
  if (ui && ui->windowNew) {
    r->window = ui->windowNew(kREQUEST_WINDOW, _MPR_DEV_HUMAN_ASK_HOOK, r);
    if (r->window && ui->windowSetTitle) ui->windowSetTitle(r->window, r->title);
    if (r->window && ui->windowSetClass) ui->windowSetClass(r->window, kMPR_HUMAN_CLASS);
    if (r->window && ui->elementSetTitle) {
      ui->elementSetTitle(r->window, 1, r->message);
      ui->elementSetTitle(r->window, 2, r->playerName);
    }
    if (r->window && ui->windowShow) ui->windowShow(r->window);
  }
  PLAY_SND(kREQUEST_SOUND);
  return 1;
}

u32 _MPR_DEV_HUMAN_ASK_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                            void* userData) {
  auto* r = static_cast<MPR_HUMAN_REQUEST*>(userData);
  // The window layer names the hit element in b; the hidden request is clicked with it in a.
  const u16 item = b ? b : a;
  if (message != kMSG_ELEMENT_HIT || (item != kITEM_DONE && item != kITEM_FAILED) || !_LISTED(r)) {
    const QVUISERVICES* ui = QV_UI();
    return window && ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
  }
  a = item;
  if (_MPR_ACTION_EXISTS(r->action) && _MPR_DEV_EXISTS(r->action.action->player)) {
    MPR_DEV* p = r->action.action->player;
    if (a == kITEM_DONE) _CONFIRMED(p, r->action.action->cmd);
    _MPR_DEV_CONTROL_END(r->action, a == kITEM_DONE ? 0 : kMPR_ERR_VTR, r->action.action->clipRef, nullptr, 0);
  }
  if (_LISTED(r)) _CLOSE(r);
  return 1;
}

u32 _MPR_DEV_MAIN_HUMAN(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: case kMPR_SEL_KILL:
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* s = static_cast<DEVSETUP*>(argument);
      if (!s) return 0;
      for (u16 slot : {kMPR_T_SEARCH, kMPR_T_PLAY, kMPR_T_REC_START, kMPR_T_REC_STOP})
        s->timing[slot] = SMPTE_REC(SMPTE_MAKE(0, 2, 0, 0));
      return 1;
    }
    case kMPR_SEL_EDIT:
      return argument ? 1 : 0;
    case kMPR_SEL_DESCRIBE: {
      auto* d = static_cast<DEVDESC*>(argument);
      if (!d) return 0;
      d->caps1 = 0x10;
      d->caps2 = 0x3;
      d->caps3 = 0x1;
      QV_PSTR_FROM_C(d->label, "VTR Operated by a Human being");
      return 1;
    }
    case kMPR_SEL_ABORT: {
      // The player's current command ends with -1 when it waits on one of the closed requests.
      MPR_ACTIONREF waiting{};
      for (MPR_HUMAN_REQUEST* r = gREQUESTS; r; r = r->next)
        if (r->deviceId == p->setup.deviceId && p->current && r->action.action == p->current) waiting = r->action;
      _MPR_DEV_HUMAN_CLOSE_ALL(p->setup.deviceId);
      if (waiting.action) _MPR_DEV_CONTROL_END(waiting, kMPR_ERR_FAILED, 0, nullptr, 0);
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_HUMAN(MPR_DEV* p, MPR_ACTION* a) {
  const char* ask = a->cmd == kMPR_STOP       ? "Please put the VTR in STOP mode..."
                    : a->cmd == kMPR_STILL_CMD ? "Please put the VTR in PAUSE mode..."
                    : a->cmd == kMPR_PLAY      ? "Please put the VTR in PLAY mode..."
                                               : nullptr;
  if (!ask) return 0;
  Str255 message;
  QV_PSTR_FROM_C(message, ask);
  return _MPR_DEV_HUMAN_ASK(a, p, message);
}
