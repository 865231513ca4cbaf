// Command execution. Until the device handlers and the command scheduler are built no device has
// a handler: opening fails, idle does nothing, and a command for a known capture fails at once
// with result 3 (an unknown capture gets result 1 as always). The command module replaces the
// bodies marked below; the result sender and the routine handles are final.
#include "server/devman_cmd.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "net/cls_server.h"

u32 DEVMAN_CB_HANDLE(DEVMAN_RESULT_ROUTINE routine) {
  return routine == DEVMAN_DEVICE_CMD_RESULT_CLS ? kDEVMAN_CB_RESULT_CLS : kDEVMAN_CB_NONE;
}

DEVMAN_RESULT_ROUTINE DEVMAN_CB_ROUTINE(u32 handle) {
  return handle == kDEVMAN_CB_RESULT_CLS ? DEVMAN_DEVICE_CMD_RESULT_CLS : nullptr;
}

// Replaced by the handler binding: no type has a handler yet.
bool DEVMAN_DEVICE_INIT(DEVMAN_DEVICE* device) {
  if (!device || !device->handler) return false;
  device->opened = device->handler(device, 1, nullptr) != 0;
  return device->opened;
}

void DEVMAN_DEVICE_KILL(DEVMAN_DEVICE* device) {
  if (device && device->handler) device->handler(device, 2, nullptr);
  if (device) device->opened = 0;
}

void DEVMAN_DEVICE_SETUP(DEVMAN_DEVICE* device) {
  if (device && device->handler) device->handler(device, 4, nullptr);
}

u32 DEVMAN_DEVICE_INIT_PREFS(MED_INFO*) { return 1; }

// Replaced by the command scheduler: nothing is ever queued or in progress yet.
void DEVMAN_DEVICE_IDLE(DEVMAN_DEVICE* device) {
  if (device && device->handler) device->handler(device, 3, nullptr);
}

namespace {

void _FAIL(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd, DEVMAN_RESULT_ROUTINE routine, CLS_PIPE* pipe) {
  Str255 text;
  DEVMAN_TEXT_GET(cmd->resultText, sizeof cmd->resultText, text);
  char c[256];
  STR_P2C(text, c);
  _DEVMAN_LOG(1, c, i32(cmd->result));
  if (routine) {
    routine(device, cmd->captureId, cmd, pipe);
  } else {
    MEM_DISPOSE_PTR(&cmd);
  }
}

}  // namespace

// Replaced by the command scheduler, which runs the command on the device's handler.
bool DEVMAN_DEVICE_CMD(DEVMAN_CMD* cmd, DEVMAN_RESULT_ROUTINE routine, CLS_PIPE* pipe) {
  if (!cmd) return false;
  cmd->_CB_LOCAL = DEVMAN_CB_HANDLE(routine);
  cmd->replyPipe = pipe ? pipe->id : 0;
  DEVMAN_DEVICE* device = DEVMAN_FIND_BY_CAP_ID(cmd->captureId);
  if (!device) {
    Str255 t;
    QV_PSTR_FROM_C(t, kDEVMAN_TEXT_NOT_FOUND);
    DEVMAN_TEXT_SET(cmd->resultText, sizeof cmd->resultText, t);
    cmd->result = kDEVMAN_RESULT_NOT_FOUND;
    _FAIL(nullptr, cmd, routine, pipe);
    return false;
  }
  cmd->device = device->handle;
  cmd->result = kDEVMAN_RESULT_FAILED;  // no handler can run it yet
  _FAIL(device, cmd, routine, pipe);
  return false;
}

void DEVMAN_DEVICE_CMD_RESULT_CLS(DEVMAN_DEVICE*, u32, DEVMAN_CMD* cmd, CLS_PIPE* pipe) {
  if (!cmd) return;
  CLS_SERVER* server = gDEVMAN.server ? gDEVMAN.server->server : nullptr;
  if (server && pipe && cmd->resultToken != 0) {
    const u32 size = DEVMAN_CMD_SIZE(cmd);
    _DEVMAN_SWIXEL_CMD(cmd);
    bool sent = CLS_SERVER_SEND_EXTENDED(server, pipe, cmd, kDEVMAN_MSG_CMD_RESULT, size, 0, 0, nullptr);
    _DEVMAN_SWIXEL_CMD(cmd);
    if (!sent) _DEVMAN_LOG(4, "Return CMD Pipe not found", -1);
  }
  MEM_DISPOSE_PTR(&cmd);
}
