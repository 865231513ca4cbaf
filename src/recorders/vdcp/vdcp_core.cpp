// What the VDCP client and its AMP twin share: the start of a new driver on its pipe and port, the
// completion call, and the begin and end of a cue (see vdcp_internal.h).
#include "framework/mem.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "recorders/vdcp/vdcp_internal.h"

// Every result reaches the owner through here, so an action started without a completion simply
// ends unreported.
void _VDCP_CALL(VdcpDriver* d, VDCP_COMPLETION completion, u32 action, i32 result, void* data, u32 handle,
                DECK_REF refcon) {
  if (completion) completion(d, action, result, data, handle, refcon);
}

VdcpDriver* _VDCP_START(VdcpDriver* d, const VdcpStart& s, DeckOwnerHook ownerHook, void* ownerRefcon) {
  CLS_ADR* a = &d->prefs.address;
  Str255 address;
  CLS_ADR_TO_STRING(a, address);
  QV_PSTR_FROM_C(d->name, s.label);
  STR_ADD_MAX(d->name, address, 63);
  CLS_PIPE_NEW(&d->pipe, a->kind, s.pipeStatus, d, 0, s.serialIndex);
  // A failed start frees the driver record, so the caller must not touch or free d after a null
  // return.
  if (!d->pipe) {
    MEM_DISPOSE_PTR(&d);
    return nullptr;
  }
  d->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  d->status = kVDCP_ST_NOT_READY;
  d->port = STDP_PORT_NEW(&s.params, d->pipe, s.portEvent, d, nullptr);
  if (!d->port) {
    CLS_PIPE_KILL(d->pipe, &d->pipe);
    MEM_DISPOSE_PTR(&d);
    return nullptr;
  }
  d->hook = ownerHook;
  d->refcon = ownerRefcon;
  // The hook and refcon are set before the open starts, so a pipe or port event raised while
  // connecting already finds its owner.
  CLS_PIPE_OPEN_ASYNC(d->pipe, a);
  // The monitor window, when a window layer is there to make it.
  if (const QVUISERVICES* ui = QV_UI(); ui && ui->windowNew) {
    QVWIND* w = ui->windowNew(s.monitorWindow, s.monitorHook, d);
    if (w && ui->windowSetTitle) ui->windowSetTitle(w, d->name);
    d->monitor = w;
  }
  return d;
}

void _VDCP_PENDING_END(VdcpDriver* d, VdcpPendingAction* pa, u32 code) {
  // An action may have been ended already, so the pointer is looked up in the list before anything
  // is read through it.
  if (!pa || !_VDCP_PENDING_LISTED(d, pa)) return;
  // Dying wins over the reply code: an action ended during the kill reports aborted even if its
  // reply came.
  const i32 result = d->dying ? kDECK_ABORTED : code == kSTDP_REPLY ? kDECK_DONE : kDECK_FAILED;
  // The fields are copied out because the record is deleted before the call. The completion may
  // then start a new action on a consistent list.
  VDCP_COMPLETION completion = pa->completion;
  const u32 action = pa->action;
  const DECK_REF refcon = pa->refcon;
  MEM_LLD_DELETE(pa, &d->pending);
  _VDCP_CALL(d, completion, action, result, nullptr, 0, refcon);
}

void _VDCP_CUE_BEGIN(VdcpDriver* d, const VdcpClip& clip, VDCP_COMPLETION completion, DECK_REF refcon, u8 record,
                     u32 action, bool watch) {
  d->recordMode = record;
  d->cueCompletion = completion;
  d->cueRefcon = refcon;
  d->cueAction = action;
  d->cueState = kVDCP_CUE_NONE;
  // Without watch the old watchdog value is left as it stands.
  if (watch) d->cueWatchdog = TIMEOUT_MARK(0, kVDCP_CUE_WATCHDOG_S);
  d->cueClip = clip;
}

void _VDCP_CUE_DROP(VdcpDriver* d) {
  d->cueCompletion = nullptr;
  d->cueWatchdog = 0;
}

// Hands the completion back instead of calling it, with the cue state already cleared, so the
// caller can report last and the owner may cue again from inside that call.
void _VDCP_CUE_END(VdcpDriver* d, VDCP_COMPLETION* completion, DECK_REF* refcon) {
  d->cueWatchdog = 0;
  d->cueAction = 0;
  d->changed = 1;
  *completion = d->cueCompletion;
  *refcon = d->cueRefcon;
  d->cueCompletion = nullptr;
  d->cueState = kVDCP_CUE_NONE;
}

// On failure the completion is called here and null returned; on success the caller still has to
// report.
VdcpOpenClip* _VDCP_CUE_RECORDED(VdcpDriver* d, bool failed, VDCP_COMPLETION completion, DECK_REF refcon) {
  d->recordMode = 0;
  VdcpOpenClip* c = failed ? nullptr : _VDCP_NEW_CLIP(d, d->cueClip, 1);
  if (!c) _VDCP_CALL(d, completion, kVDCP_RECORD_PREPARE, kDECK_CUE_FAILED, nullptr, 0, refcon);
  return c;
}
