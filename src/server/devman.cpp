// The device manager: device list and devices file, captures, the status pass and the dispatch of
// every client message. It relies on the message server for delivery (a message block handed to
// it belongs to it once it says it consumed it) and on the platform clock for its tick marks.
// Every block from a peer or the devices file is decoded with its length checked first.
#include "server/devman.h"

#include <cstring>

#include "db/ztb_cls.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_server.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/devman_ctl.h"
#include "server/devman_ui.h"
#include "server/def.h"
#include "server/tavik_gc.h"
#include "players/mpr.h"
#include "server/tim.h"
#include "server/tim_lock.h"
#include "recorders/vtr/vtr.h"

DEVMAN_STATE gDEVMAN;

namespace {

const u8 kDEVS_FILE[] = "\x0a" "Devices V2";
const u8 kDEVS_BACKUP[] = "\x0b" "Devices.bak";
const u8 kTRIGGERS_FILE[] = "\x12" "Device Triggers v3";
constexpr u32 kPREF_TYPE = 0x70726566;  // 'pref'
constexpr u32 kFILE_MSG = 11;           // file transfers into a container

// Tick marks are compared by signed difference, so that the counter's wrap does no harm.
bool _PASSED(u32 deadline) { return i32(OS_CLOCK_TICKS() - deadline) >= 0; }

CLS_SERVER* _CLS() { return gDEVMAN.server ? gDEVMAN.server->server : nullptr; }

void _LOG_NAME(const char* text, ConstStringPtr name, i32 code, u16 logClass) {
  char line[320];
  char n[256];
  STR_P2C(name, n);
  std::strcpy(line, text);
  std::strcat(line, n);
  _DEVMAN_LOG(logClass, line, code);
}

// A file of the folder: the folder's volume and id with the file's own name.
QVFSSPEC _FILE_IN(const QVFSSPEC* folder, ConstStringPtr name) {
  QVFSSPEC spec = *folder;
  STR_COPY(spec.name, name);
  spec.longName[0] = 0;
  return spec;
}

bool _REPLY(CLS_PIPE* pipe, u32 code, const void* data, u32 size, u8 urgent = 0) {
  CLS_SERVER* s = _CLS();
  if (!s || !pipe) return false;
  return CLS_SERVER_SEND_EXTENDED(s, pipe, size ? data : nullptr, code, size, urgent, 0, nullptr);
}

void _REFUSE(const char* what, u32 size) {
  char line[128];
  std::snprintf(line, sizeof line, "[Devices] Refused %s of %u bytes", what, size);
  _DEVMAN_LOG(4, line, -1);
}

bool _WRITE_FILE(const QVFSSPEC* folder, ConstStringPtr name) {
  QVFSSPEC spec = _FILE_IN(folder, name);
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, kPREF_TYPE, &ref, 0, 0)) return false;
  FTTAG tag{kDEVMAN_DEVS_TAG, u32(sizeof(MED_INFO)), DEVMAN_COUNT()};
  bool ok = FT_W_WRITETAG(ref, &tag);
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d && ok; d = d->next) ok = FT_W_WRITEOBJ(ref, sizeof d->info, &d->info);
  ok = FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
  return ok;
}

void _READ_TRIGGERS() {
  MEM_DISPOSE_PTR(&gDEVMAN.triggers);
  gDEVMAN.triggerCount = 0;
  void* whole = nullptr;
  FT_PREFS_READ(nullptr, 0, kTRIGGERS_FILE, ap.settingsFolder, 2, &whole, nullptr);
  const u32 count = MEM_GET_SIZE_PTR(whole) / kDEVMAN_TRIGGER_SIZE;
  if (count == 0) {
    MEM_DISPOSE_PTR(&whole);
    return;
  }
  gDEVMAN.triggers = static_cast<u8*>(whole);
  gDEVMAN.triggerCount = count;
  // A shading rule's remembered source is runtime state: it starts empty at every start.
  for (u32 i = 0; i < count; ++i) {
    u8* rule = gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE;
    u16 kind;
    std::memcpy(&kind, rule, 2);
    if (kind == 3) std::memset(rule + 38, 0, 2);
  }
}

DEVMAN_CAPTURE* _CAPTURE_AT(DEVMAN_DEVICE* d, u32 i) { return MEM_DB_AT<DEVMAN_CAPTURE>(d->captures, i); }

bool _REMOVE_CAPTURE(DEVMAN_DEVICE* d, u32 i) {
  if (i >= d->captureCount) return false;
  MEM_DB_DELETE_BY_INDEX(&d->captures, sizeof(DEVMAN_CAPTURE), i);
  --d->captureCount;
  if (d->captureCount == 0) d->state = kDEVMAN_FREE;
  return true;
}

DEV_CAP* _CAPTURE(DEVMAN_DEVICE* d, ConstStringPtr user, u16 usage, CLS_PIPE* pipe, DEVMAN_STATUS_SENDER sender,
                  u32 refcon) {
  if (!d) return nullptr;
  // An exclusive capture excludes every other one, whichever of the two comes first.
  if (usage == kDEVMAN_USAGE_EXCLUSIVE && d->captureCount > 0) return nullptr;
  for (u32 i = 0; i < d->captureCount; ++i)
    if (_CAPTURE_AT(d, i)->usage == kDEVMAN_USAGE_EXCLUSIVE) return nullptr;
  auto* cap = static_cast<DEV_CAP*>(MEM_NEW_PTR(sizeof(DEV_CAP), kMEM_CLEAR));
  if (!cap) return nullptr;
  if (!MEM_DB_ADD_AT_END(&d->captures, sizeof(DEVMAN_CAPTURE), kMEM_CLEAR)) {
    MEM_DISPOSE_PTR(&cap);
    return nullptr;
  }
  DEVMAN_CAPTURE* e = _CAPTURE_AT(d, d->captureCount++);
  e->usage = usage;
  STR_COPY_MAX(e->user, user ? user : reinterpret_cast<const u8*>(""), 63);
  e->captureId = ++gDEVMAN.captureCounter;
  e->pipe = pipe ? pipe->id : 0;
  e->sender = sender;
  e->refcon = refcon;
  cap->deviceId = d->info.id;
  cap->captureId = e->captureId;
  cap->usage = usage;
  cap->info = d->info;
  cap->status = d->status;
  d->state = kDEVMAN_CAPTURED;
  DEVMAN_UI_REFRESH();
  return cap;
}

// ---- messages ----

void _MSG_COMMAND(u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  DEVMAN_CMD* cmd = DEVMAN_DECODE_CMD(data, size);
  if (!cmd) {
    _REFUSE(code == kDEVMAN_MSG_CMD ? "a command" : "a silent command", size);
    return;
  }
  if (code == kDEVMAN_MSG_CMD) {
    cmd->sequenceId = ++gDEVMAN.sequenceCounter;
    u32 wire = M2I_L(cmd->sequenceId);
    _REPLY(pipe, kDEVMAN_MSG_CMD_SEQUENCE, &wire, 4, 1);
  }
  // A capture commands only through the connection that made it.
  if (!DEVMAN_CAPTURE_IS_FROM(cmd->captureId, pipe)) {
    if (DEVMAN_CAPTURE_FIND(cmd->captureId)) _DEVMAN_LOG(4, "[Devices] Command for a capture of another client refused", -1);
    Str255 t;
    QV_PSTR_FROM_C(t, kDEVMAN_TEXT_NOT_FOUND);
    DEVMAN_TEXT_SET(cmd->resultText, sizeof cmd->resultText, t);
    cmd->result = kDEVMAN_RESULT_NOT_FOUND;
    _DEVMAN_LOG(1, kDEVMAN_TEXT_NOT_FOUND, i32(kDEVMAN_RESULT_NOT_FOUND));
    DEVMAN_DEVICE_CMD_RESULT_CLS(nullptr, cmd->captureId, cmd, pipe);
    return;
  }
  DEVMAN_DEVICE_CMD(cmd, DEVMAN_DEVICE_CMD_RESULT_CLS, pipe);
}

void _MSG_LIST(CLS_PIPE* pipe) {
  const u32 n = DEVMAN_COUNT();
  if (n == 0) {
    _REPLY(pipe, kDEVMAN_MSG_LIST_REPLY, nullptr, 0);
    return;
  }
  auto* list = static_cast<MED_INFO*>(MEM_NEW_PTR(n * u32(sizeof(MED_INFO)), kMEM_PTR));
  if (!list) {
    _REPLY(pipe, kDEVMAN_MSG_LIST_REPLY, nullptr, 0);
    return;
  }
  u32 i = 0;
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next, ++i) {
    list[i] = d->info;
    _DEVMAN_SWIXEL_MED_INFO(&list[i]);
  }
  _REPLY(pipe, kDEVMAN_MSG_LIST_REPLY, list, n * u32(sizeof(MED_INFO)));
  MEM_DISPOSE_PTR(&list);
}

void _MSG_CAPTURE(const void* data, u32 size, CLS_PIPE* pipe) {
  DEVMAN_CAPTURE_REQ req;
  if (!DEVMAN_DECODE_CAPTURE_REQ(data, size, &req)) {
    _REFUSE("a capture request", size);
    _REPLY(pipe, kDEVMAN_MSG_CAPTURE_REPLY, nullptr, 0);
    return;
  }
  Str255 user, name;
  DEVMAN_TEXT_GET(req.user, sizeof req.user, user);
  DEVMAN_TEXT_GET(req.deviceName, sizeof req.deviceName, name);
  DEVMAN_DEVICE* d = nullptr;
  if (req.deviceId == 0 && name[0] != 0) {
    d = DEVMAN_FIND_BY_NAME(name);
  } else {
    d = DEVMAN_FIND_BY_ID(req.deviceId);
  }
  DEV_CAP* cap = d ? _CAPTURE(d, user, req.usage, pipe, DEVMAN_DEVICE_CMD_STATUS_CLS, pipe ? pipe->id : 0) : nullptr;
  if (cap) {
    _DEVMAN_SWIXEL_DEV_CAP(cap);
    _REPLY(pipe, kDEVMAN_MSG_CAPTURE_REPLY, cap, sizeof(DEV_CAP));
  } else {
    _REPLY(pipe, kDEVMAN_MSG_CAPTURE_REPLY, nullptr, 0);
  }
  MEM_DISPOSE_PTR(&cap);
}

void _MSG_RELEASE(const void* data, u32 size, CLS_PIPE* pipe) {
  u32 id = 0;
  if (!DEVMAN_DECODE_U32(data, size, &id)) {
    _REFUSE("a release", size);
  } else if (DEVMAN_CAPTURE_FIND(id) && !DEVMAN_CAPTURE_IS_FROM(id, pipe)) {
    _DEVMAN_LOG(4, "[Devices] Release of a capture of another client refused", -1);
  } else {
    DEVMAN_DEVICE_RELEASE(id);
  }
  _REPLY(pipe, kDEVMAN_MSG_RELEASE_REPLY, nullptr, 0);
}

void _MSG_ENTRY_ID(const void* data, u32 size, CLS_PIPE* pipe) {
  DEVMAN_ENTRY_ID_MSG m;
  if (!DEVMAN_DECODE_ENTRY_ID(data, size, &m)) {
    _REFUSE("an entry id request", size);
    m = DEVMAN_ENTRY_ID_MSG{};
  } else if (DEVMAN_FIND_CONTAINER(m.containerId)) {
    if (m.entryId == 0) m.entryId = GET_UID();
  } else {
    m = DEVMAN_ENTRY_ID_MSG{};
  }
  _DEVMAN_SWIXEL_ENTRY_ID(&m);
  _REPLY(pipe, kDEVMAN_MSG_ENTRY_ID, &m, sizeof m);
}

void _MSG_CLIP_SYNC(const void* data, u32 size, CLS_PIPE* pipe) {
  const u32 from = pipe ? pipe->id : 0;
  const u32 n = DEVMAN_COUNT_RECORDS(size, sizeof(DEVMAN_CLIP_SYNC_REC));
  if (n == 0) {
    DEVMAN_DEVICE_CLIP_SYNC(nullptr, 0, from);
    return;
  }
  auto* recs = static_cast<DEVMAN_CLIP_SYNC_REC*>(MEM_NEW_PTR(n * u32(sizeof(DEVMAN_CLIP_SYNC_REC)), kMEM_PTR));
  if (!recs) return;
  for (u32 i = 0; i < n; ++i) DEVMAN_DECODE_CLIP_SYNC_AT(data, size, i, &recs[i]);
  DEVMAN_DEVICE_CLIP_SYNC(recs, n, from);
  MEM_DISPOSE_PTR(&recs);
}

void _MSG_FILE_REGISTER(const void* data, u32 size, CLS_PIPE* pipe) {
  DEVMAN_FILE_REG_MSG m;
  u32 entry = 0;
  const u32 form = DEVMAN_DECODE_FILE_REG(data, size, &m);
  if (form == 0) {
    _REFUSE("a file registration", size);
  } else {
    Str255 disk, file;
    DEVMAN_TEXT_GET(m.disk, sizeof m.disk, disk);
    DEVMAN_TEXT_GET(m.file, sizeof m.file, file);
    if (disk[0] != 0) {
      entry = DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(0, file);
      if (entry == 0) {
        const bool mark = form == sizeof(DEVMAN_FILE_REG_MSG) && (m.flags & kDEVMAN_FILE_REG_MARK);
        entry = DEVMAN_CONTAINER_REGISTER_FILE(disk, file, m.kind, mark);
      }
    }
  }
  u32 wire = M2I_L(entry);
  _REPLY(pipe, kDEVMAN_MSG_FILE_REGISTER, &wire, 4);
}

void _RELEASE_PIPE(CLS_PIPE* pipe) {
  const u32 id = pipe->id;
  auto silence = [id](DEVMAN_CMD* c) {
    if (c && c->replyPipe == id) {
      c->replyPipe = 0;
      c->_CB_LOCAL = kDEVMAN_CB_NONE;
    }
  };
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next) {
    silence(d->_PENDING);
    for (u32 i = 0; i < d->queueCount; ++i) silence(*MEM_DB_AT<DEVMAN_CMD*>(d->queue, i));
    bool removed = false;
    for (u32 i = 0; i < d->captureCount;) {
      if (_CAPTURE_AT(d, i)->pipe == id) {
        _REMOVE_CAPTURE(d, i);
        removed = true;
      } else {
        ++i;
      }
    }
    if (removed) DEVMAN_UI_REFRESH();
  }
}

bool _DISTRIBUTE(DEVMAN_DEVICE* d, bool forced, bool update) {
  const u16 t = d->info.type;
  if (t == kMED_TYPE_VTR || t == kMED_TYPE_SOUND || t == kMED_TYPE_PLAYER) d->status.u.clips.captures = d->captureCount;
  u16 cmp = forced ? 1 : _DEVMAN_MED_STATUS_COMPARE(&d->status, &d->sentStatus);
  if (!(cmp == 1 || forced || (update && cmp == 2))) return false;
  // The event code goes out with this status and only then is cleared, in both copies.
  d->sentStatus = d->status;
  _DEVMAN_DEVICE_SND_STATUS(d);
  if (DEVMAN_EXIST(d)) d->status.event = d->sentStatus.event = 0;
  return true;
}

}  // namespace

static void _DISPOSE(DEVMAN_DEVICE* d);

// ---- logging ----

void _DEVMAN_LOG(u16 logClass, const char* text, i32 code) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  SERVER_LOG(gDEVMAN.server, logClass, t, i16(code));
}

// ---- life ----

void DEVMAN_INIT(QV_SERVER* server, QVFSSPEC* folder, i32 forcedTicks, i32 updateTicks) {
  // Nothing of an earlier run survives its DEVMAN_KILL, so its ids cannot meet new ones.
  MEM_DISPOSE_PTR(&gDEVMAN.triggers);
  gDEVMAN = DEVMAN_STATE{};
  gDEVMAN.server = server;
  gDEVMAN.updateTicks = updateTicks > 0 ? updateTicks : i32(kDEVMAN_UPDATE_TICKS);
  gDEVMAN.forcedTicks = forcedTicks > 0 ? forcedTicks : i32(kDEVMAN_FORCED_TICKS);
  gDEVMAN.updateDeadline = gDEVMAN.forcedDeadline = OS_CLOCK_TICKS();
  TIM_INIT();
  // The graphics-server players drive the graphics-server client, which sits up here too.
  MPR_SET_GC_HOOKS(TAVIK_GC_PLAYER_HOOKS());
  // The status window, one network listener on the default port, and the HID link manager, so
  // that the panes' transport actions can be linked to keys and USB controls.
  MPR_INIT(0x32);
  // The player layer sits below the format tables and asks them through its detector.
  MPR_SET_FORMAT_DETECT([](QVFSSPEC* file) { return DEF_FILEFORMATS_DETECT(file, nullptr); });
  MPR_SET_CONTAINER_FOLDERS(DEVMAN_CONT_FOLDERS);
  // Routers of another device server reach it through the device client, which sits up here.
  DEVMAN_CTL_REMOTE_ROUTERS(true);
  if (folder) gDEVMAN.folder = *folder;
  // Who may use the bases remotely is kept beside the message server's own settings.
  if (server && server->prefsFolder.folder) ZTB_CLS_ACCESS_LOAD(&server->prefsFolder);
  _READ_TRIGGERS();
  DEVMAN_UI_INIT(&gDEVMAN.folder);
  DEVMAN_INIT_CONTAINERS(&gDEVMAN.folder);
  // A first start (no devices file yet) begins with one default device, saved at once.
  if (!DEVMAN_READ_DEVS(&gDEVMAN.folder)) {
    DEVMAN_DEVICE_NEW(nullptr);
    DEVMAN_WRITE_DEVS(&gDEVMAN.folder);
  }
  DEVMAN_UI_REFRESH();
}

void DEVMAN_KILL() {
  // Every command still waiting, scheduled or in progress is answered (result 3) while the
  // message server still runs, before the timed events go.
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next) DEVMAN_DEVICE_CMD_ABANDON(d);
  TIM_KILL();
  while (gDEVMAN.devices) _DISPOSE(gDEVMAN.devices);
  DEV_CLIP_DISPOSE_ALL();
  DEVMAN_UI_KILL();
  DEVMAN_KILL_CONTAINERS(&gDEVMAN.folder);
  gDEVMAN.server = nullptr;
  MPR_SET_FORMAT_DETECT(nullptr);
  MPR_SET_CONTAINER_FOLDERS(nullptr);
  DEVMAN_CTL_REMOTE_ROUTERS(false);
  MPR_KILL();
  MPR_SET_GC_HOOKS(nullptr);
  MEM_DISPOSE_PTR(&gDEVMAN.triggers);
  gDEVMAN.triggerCount = 0;
}

void DEVMAN_IDLE() {
  if (!gDEVMAN.server) return;
  bool timedChanged = TIM_TIME();
  bool update = false, forced = false;
  if (_PASSED(gDEVMAN.updateDeadline)) {
    gDEVMAN.updateDeadline = OS_CLOCK_TICKS() + u32(gDEVMAN.updateTicks);
    update = true;
  }
  if (_PASSED(gDEVMAN.forcedDeadline)) {
    gDEVMAN.forcedDeadline = OS_CLOCK_TICKS() + u32(gDEVMAN.forcedTicks);
    gDEVMAN.updateDeadline = OS_CLOCK_TICKS() + u32(gDEVMAN.updateTicks);
    forced = true;
    update = false;
  }
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d;) {
    timedChanged |= TIM_TIME();
    DEVMAN_DEVICE* next = d->next;
    DEVMAN_DEVICE_IDLE(d);
    // The handler's idle may have disposed of the device; the rest of the list goes on.
    if (DEVMAN_EXIST(d)) {
      next = d->next;
      _DISTRIBUTE(d, forced, update);
    }
    d = next;
  }
  if (timedChanged) DEVMAN_TM_REFRESH();
}

// ---- registry ----

u32 DEVMAN_COUNT() { return MEM_LLD_COUNT(gDEVMAN.devices); }

void DEVMAN_DEVICE_INFO_DEFAULT(MED_INFO* info) {
  std::memset(info, 0, sizeof *info);
  Str255 n;
  QV_PSTR_FROM_C(n, "New Device");
  DEVMAN_TEXT_SET(info->name, sizeof info->name, n);
  info->id = GET_UID();
  info->type = kMED_TYPE_VTR;
  VTR_DEFAULT_PREFS(info->settings);
}

DEVMAN_DEVICE* DEVMAN_DEVICE_NEW(const MED_INFO* info) {
  auto* d = static_cast<DEVMAN_DEVICE*>(MEM_LLD_CREATE_END(&gDEVMAN.devices, sizeof(DEVMAN_DEVICE), kMEM_CLEAR));
  if (!d) return nullptr;
  if (info) {
    d->info = *info;
    DEVMAN_CLAMP_MED_INFO(&d->info);
  } else {
    DEVMAN_DEVICE_INFO_DEFAULT(&d->info);
  }
  if (d->info.id == 0) d->info.id = GET_UID();
  d->state = kDEVMAN_FREE;
  d->handle = ++gDEVMAN.handleCounter;
  if (d->handle == 0) d->handle = ++gDEVMAN.handleCounter;
  d->status.type = d->sentStatus.type = d->info.type;
  if (!DEVMAN_DEVICE_INIT(d)) {
    Str255 n;
    DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, n);
    QV_CORE_ERROR(n, -1, reinterpret_cast<const u8*>("\x11" "Device open error"));
  }
  DEVMAN_UI_REFRESH();
  _LOG_NAME("New Device created: ", d->info.name, 0, 4);
  return d;
}

void DEVMAN_DEVICE_DISPOSE(u32 deviceId) {
  if (DEVMAN_DEVICE* d = DEVMAN_FIND_BY_ID(deviceId)) _DISPOSE(d);
}

static void _DISPOSE(DEVMAN_DEVICE* d) {
  DEVMAN_DEVICE_KILL(d);
  // Nothing may refer to the device once it is gone: its commands, in progress, waiting or
  // scheduled, end with result 3 without reaching it, and its captures end with it.
  DEVMAN_DEVICE_CMD_ABANDON(d);
  DEV_CLIP_REMOVE_DEVICE(d);
  MEM_DISPOSE_PTR(&d->captures);
  MEM_DISPOSE_PTR(&d->formats);
  MEM_LLD_DELETE(d, &gDEVMAN.devices);
  DEVMAN_UI_REFRESH();
}

DEVMAN_DEVICE* DEVMAN_FIND_BY_ID(u32 id) {
  if (id == 1) return gDEVMAN.devices;
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next)
    if (d->info.id == id) return d;
  return nullptr;
}

DEVMAN_DEVICE* DEVMAN_FIND_BY_NAME(ConstStringPtr name) {
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next) {
    Str255 n;
    DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, n);
    if (STR_COMPARE(n, name) == 0) return d;
  }
  return nullptr;
}

DEVMAN_DEVICE* DEVMAN_FIND_BY_CAP_ID(u32 captureId) {
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next)
    for (u32 i = 0; i < d->captureCount; ++i)
      if (_CAPTURE_AT(d, i)->captureId == captureId) return d;
  return nullptr;
}

DEVMAN_DEVICE* DEVMAN_FIND_BY_HANDLE(u32 handle) {
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d && handle; d = d->next)
    if (d->handle == handle) return d;
  return nullptr;
}

bool DEVMAN_EXIST(const DEVMAN_DEVICE* device) {
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d && device; d = d->next)
    if (d == device) return true;
  return false;
}

bool DEVMAN_READ_DEVS(QVFSSPEC* folder) {
  _DEVMAN_LOG(4, "Reading Devices", 0);
  if (!folder) return false;
  QVFSSPEC spec = _FILE_IN(folder, kDEVS_FILE);
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return false;
  FTTAG tag;
  if (FT_R_READTAG(ref, &tag) && tag.type == kDEVMAN_DEVS_TAG) {
    // Only whole records of our own size are devices; a file of another record size is not ours
    // to guess at, and a count beyond the file's end stops at the last whole record.
    if (tag.size != sizeof(MED_INFO)) {
      _DEVMAN_LOG(4, "[Devices] Devices file with a wrong record size ignored", -1);
    } else {
      for (u32 i = 0; i < tag.count; ++i) {
        MED_INFO info;
        if (!FT_R_READOBJ(ref, sizeof info, &info)) break;
        DEVMAN_DEVICE_NEW(&info);
      }
    }
  }
  FT_R_CLOSE(&ref);
  return true;
}

bool DEVMAN_WRITE_DEVS(QVFSSPEC* folder) {
  _DEVMAN_LOG(4, "Saving Devices", 0);
  if (!folder) return false;
  if (!_WRITE_FILE(folder, kDEVS_FILE)) return false;
  return _WRITE_FILE(folder, kDEVS_BACKUP);
}

// ---- captures ----

DEV_CAP* DEVMAN_DEVICE_CAPTURE(ConstStringPtr user, u32 deviceId, u16 usage, CLS_PIPE* pipe,
                               DEVMAN_STATUS_SENDER sender, u32 refcon) {
  return _CAPTURE(DEVMAN_FIND_BY_ID(deviceId), user, usage, pipe, sender, refcon);
}

bool DEVMAN_DEVICE_RELEASE(u32 captureId) {
  DEVMAN_DEVICE* d = DEVMAN_FIND_BY_CAP_ID(captureId);
  if (!d || d->state < kDEVMAN_CAPTURED) return false;
  bool removed = false;
  for (u32 i = 0; i < d->captureCount && !removed; ++i)
    if (_CAPTURE_AT(d, i)->captureId == captureId) removed = _REMOVE_CAPTURE(d, i);
  DEVMAN_UI_REFRESH();
  return removed;
}

DEVMAN_CAPTURE* DEVMAN_CAPTURE_FIND(u32 captureId) {
  DEVMAN_DEVICE* d = DEVMAN_FIND_BY_CAP_ID(captureId);
  for (u32 i = 0; d && i < d->captureCount; ++i)
    if (_CAPTURE_AT(d, i)->captureId == captureId) return _CAPTURE_AT(d, i);
  return nullptr;
}

bool DEVMAN_CAPTURE_IS_FROM(u32 captureId, const CLS_PIPE* pipe) {
  DEVMAN_CAPTURE* c = DEVMAN_CAPTURE_FIND(captureId);
  return c && pipe && c->pipe == pipe->id;
}

// ---- status ----

u16 _DEVMAN_MED_STATUS_COMPARE(const MED_STATUS* current, const MED_STATUS* sent) {
  if (current->event != sent->event || current->reserved != sent->reserved) return 1;
  const u8* a = reinterpret_cast<const u8*>(current);
  const u8* b = reinterpret_cast<const u8*>(sent);
  switch (DEVMAN_MED_TYPE_READ(current->type)) {
    case kMED_TYPE_VTR:
    case kMED_TYPE_SOUND:
    case kMED_TYPE_PLAYER:
      if (std::memcmp(a + 140, b + 140, 52) != 0) return 1;
      return std::memcmp(a + 136, b + 136, 4) != 0 ? 2 : 0;
    case kMED_TYPE_RUDODUD:
    case kMED_TYPE_ROUTER:
      return std::memcmp(a + 136, b + 136, 128) != 0 ? 1 : 0;
    case kMED_TYPE_FADER:
      return std::memcmp(a + 136, b + 136, 4) != 0 ? 1 : 0;
    case kMED_TYPE_IOPORT:
      return std::memcmp(a + 136, b + 136, 32) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

void _DEVMAN_DEVICE_SND_STATUS(DEVMAN_DEVICE* d) {
  DEVMAN_STATUS_MSG msg;
  msg.deviceId = d->info.id;
  msg.captureId = 0;
  msg.status = d->status;
  msg.status.type = d->info.type;
  for (u32 i = 0; DEVMAN_EXIST(d) && i < d->captureCount;) {
    DEVMAN_CAPTURE* c = _CAPTURE_AT(d, i);
    if (!c->sender) {
      ++i;
      continue;
    }
    msg.captureId = c->captureId;
    DEVMAN_STATUS_MSG copy = msg;  // the sender converts in place
    if (c->sender(d, c->captureId, &copy, c->refcon)) {
      ++i;
    } else {
      DEVMAN_DEVICE_RELEASE(msg.captureId);  // the next entry has moved into place i
    }
  }
}

bool DEVMAN_DEVICE_CMD_STATUS_CLS(DEVMAN_DEVICE* device, u32, DEVMAN_STATUS_MSG* msg, u32 refcon) {
  CLS_SERVER* s = _CLS();
  if (!s || refcon == 0 || !device || device->state < kDEVMAN_CAPTURED || !msg) return false;
  CLS_PIPE* pipe = CLS_PIPE_FROM_ID(refcon);
  _DEVMAN_SWIXEL_STATUS(msg);
  bool sent = pipe && CLS_SERVER_SEND_EXTENDED(s, pipe, msg, kDEVMAN_MSG_STATUS, sizeof *msg, 0, 1,
                                              _DEVMAN_STATUS_REPLACE);
  _DEVMAN_SWIXEL_STATUS(msg);
  if (!sent) _DEVMAN_LOG(4, "Status Pipe not found", -1);
  return sent;
}

u8 _DEVMAN_STATUS_REPLACE(u32 code, void* queued, void* fresh) {
  if (code != kDEVMAN_MSG_STATUS || !queued || !fresh) return 0;
  // Both are in wire order; equal ids in wire order are equal ids in host order.
  return std::memcmp(queued, fresh, 8) == 0;
}

// ---- messages ----

bool DEVMAN_HANDLE_CLS_DATA(u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!gDEVMAN.server) {
    MEM_DISPOSE_PTR(&data);  // taken, so it is ours to free
    return true;
  }
  // The database's remote access is offered every message first.
  if (ZTB_CLS_SERVER_DATA(gDEVMAN.server->server, code, data, size, pipe)) return true;
  if (TIM_LOCK_HANDLE_SERVER_MESSAGE(gDEVMAN.server->server, i32(code), data, pipe)) {
    MEM_DISPOSE_PTR(&data);
    return true;
  }
  if (!data) size = 0;
  switch (code) {
    case kDEVMAN_MSG_CMD:
    case kDEVMAN_MSG_CMD_SILENT:
      _MSG_COMMAND(code, data, size, pipe);
      break;
    case kDEVMAN_MSG_LIST:
      _MSG_LIST(pipe);
      break;
    case kDEVMAN_MSG_CAPTURE:
      _MSG_CAPTURE(data, size, pipe);
      break;
    case kDEVMAN_MSG_RELEASE:
      _MSG_RELEASE(data, size, pipe);
      break;
    case kDEVMAN_MSG_ENTRY_ID:
      _MSG_ENTRY_ID(data, size, pipe);
      break;
    case kDEVMAN_MSG_CLIP_SYNC:
      _MSG_CLIP_SYNC(data, size, pipe);
      break;
    case kDEVMAN_MSG_FILE_REGISTER:
      _MSG_FILE_REGISTER(data, size, pipe);
      break;
    default:
      return false;
  }
  MEM_DISPOSE_PTR(&data);
  return true;
}

u32 DEVMAN_HANDLE_CLS_STATUS(CLS_PIPE* pipe, i16 status) {
  // The database forgets a closed pipe's cursors even while the device manager is not running.
  ZTB_CLS_SERVER_STATUS(pipe, status);
  if (!gDEVMAN.server || !pipe) return 1;
  if (status == kCLS_PIPE_CLOSED) _RELEASE_PIPE(pipe);
  return 1;
}

bool DEVMAN_HANDLE_CLS_FILE(void*, i16 event, QVFSSPEC* file, u32 code, u32, CLS_PIPE*, u32 extraSize,
                            void* extra) {
  if (code != kFILE_MSG || !extra || extraSize < 12) return false;
  if (!gDEVMAN.server) return true;
  u32* words = static_cast<u32*>(extra);
  if (event == 8) {
    // The transfer keeps this block for its later events: convert it once, here.
    for (int i = 0; i < 3; ++i) words[i] = M2I_L(words[i]);
  }
  if (event != 8 && event != 9) return false;
  DEVMAN_CONTAINER* container = DEVMAN_FIND_CONTAINER(words[0]);
  if (!container) {
    _DEVMAN_LOG(1, "Container not found for store...", 0);
    return false;
  }
  if (event == 8) {
    QVFSSPEC folder = container->folder;
    if (words[1] != 0) {
      if (DEVMAN_CONTAINER_ENTRY* e = DEVMAN_FIND_CONTAINER_ENTRY(0, words[1])) {
        if (file) STR_COPY_MAX(file->name, e->file.name, 63);
      }
    }
    // The name comes from the peer (or a client's entry): it must stay inside the folder.
    if (!file || folder.folder == 0 ||
        !OS_NAME_IS_PLAIN(std::string(reinterpret_cast<const char*>(file->name + 1), file->name[0]))) {
      _DEVMAN_LOG(1, "[CONTAINER] Refused a file transfer of that name", -1);
      return false;
    }
    _DEVMAN_LOG(2, "Starting Filetransfer to Container...", 0);
    Str255 name;
    STR_COPY(name, file->name);
    *file = _FILE_IN(&folder, name);
    return true;
  }
  _DEVMAN_LOG(2, "File stored in container...", 0);
  return file && DEVMAN_ADD_CONTAINER_ENTRY(file, words[0], words[1], 0, 0, nullptr);
}
