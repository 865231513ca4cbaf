// The VTR device handler (type 1): tape decks and disk recorders driven through the VTR object.
// Transport and control commands answer at once; jobs (steps, timed starts, searches and every
// clip operation of a disk recorder) answer through their completions; the object's events become
// the device status.
//
// Jobs and the disk recorder's stop delay end later than the call that started them, when the
// command may have timed out or been flushed and the clip may be gone. So they never hold a bare
// pointer: each names its device by handle, its command by the command layer's reference and its
// clip by serial, and finds them again; what is no longer there is left alone.
#include "server/devman_vtr.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "recorders/vtr/vtr_panel.h"
#include "recorders/vtr/vtr_prefs.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/devman_ui.h"
#include "server/tim.h"

namespace {

// The handler's driver record: the VTR object and the disk recorder's pending stop delay.
struct VtrDriver {
  // NULL while VTR_NEW is still running in _OPEN, although the record already hangs on the device
  // by then.
  VtrDevice* vtr;
  // NULL unless a stop is waiting. _STOP_LATER fills it; _STOP_FIRED and _CANCEL_STOP clear it, so
  // an ended delay is never aborted.
  QVASYNC* stopDelay;
};

// What a job completion or the stop delay needs to find again.
struct JobRef {
  // Used by _STOP_FIRED only; the other completions get their device from the command lookup.
  u32 device;   // the device's handle
  u32 cmdRef;   // the command layer's reference; 0: none
  u32 clip;     // the clip's serial; 0: none
};
// An entry lives from _NEW_REF to the first _TAKE_REF with its key. The key travels as the
// callback's reference pointer and is a number, not an address to dereference.
std::unordered_map<u32, JobRef> gJobs;
u32 gJobKey = 0;

const char kTEXT_OK[] = "Ok";

VtrDriver* _DRIVER(DEVMAN_DEVICE* d) { return static_cast<VtrDriver*>(d->driver); }
// NULL both without a driver record and while the object is being made, so callers need only this
// one test.
VtrDevice* _VTR(DEVMAN_DEVICE* d) { return d->driver ? _DRIVER(d)->vtr : nullptr; }

void _LOG(const char* where, i32 code, ConstStringPtr text = nullptr) {
  Str255 w, empty = {0};
  QV_PSTR_FROM_C(w, where);
  QV_CORE_ERROR(w, code, text ? text : empty);
}

// The command reference is asked for by device, and cmd only decides whether one is taken. So cmd
// has to be the command that DEVMAN_DEVICE_CMD_REF stands for at this moment.
void* _NEW_REF(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, const DEV_CLIP* clip) {
  // Key 0 is skipped when the counter wraps: after 0xFFFFFFFF comes 1.
  if (++gJobKey == 0) ++gJobKey;
  gJobs[gJobKey] = JobRef{d->handle, cmd ? DEVMAN_DEVICE_CMD_REF(d) : 0, clip ? clip->serial : 0};
  return reinterpret_cast<void*>(std::uintptr_t(gJobKey));
}

// Works once per key: the entry is erased as it is read. An unknown or already used key gives a
// JobRef of zeros, which names no command and no clip.
JobRef _TAKE_REF(void* ref) {
  JobRef out{};
  auto it = gJobs.find(u32(reinterpret_cast<std::uintptr_t>(ref)));
  if (it != gJobs.end()) {
    out = it->second;
    gJobs.erase(it);
  }
  return out;
}

// A job with a reference; the reference is dropped when the object refuses the job.
u8 _JOB(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, const DEV_CLIP* clip, u16 kind, const void* times, u32 value,
        const VtrFileEntry* block, VTR_JOB_COMPLETION completion) {
  // Made before the call, so that a completion run from inside VTR_JOB would already find its
  // entry.
  void* ref = _NEW_REF(d, cmd, clip);
  const u8 ok = VTR_JOB(_VTR(d), kind, 0, 0, times, &value, block, completion, ref);
  if (!ok) _TAKE_REF(ref);
  return ok;
}

// The device description from the object (control 19).
void _FILL_INFO(DEVMAN_DEVICE* d) {
  VtrDevice* v = _VTR(d);
  if (!v) return;
  MED_INFO& i = d->info;
  // The object gets the present values first and everything is copied back after the control, so a
  // field it leaves alone returns to the description unchanged.
  VtrDeviceInfo vi{};
  DEVMAN_TEXT_GET(i.description, sizeof i.description, vi.description);
  DEVMAN_TEXT_GET(i.connection, sizeof i.connection, vi.connection);
  vi.capabilities = i.capabilities;
  std::memcpy(vi.timing, i.u.vtr.vtr, sizeof vi.timing);
  vi.maxOpenClips = i.u.vtr.maxOpenClips;
  VTR_CONTROL(v, 19, &vi, nullptr);
  DEVMAN_TEXT_SET(i.description, sizeof i.description, vi.description);
  DEVMAN_TEXT_SET(i.connection, sizeof i.connection, vi.connection);
  i.capabilities = vi.capabilities;
  std::memcpy(i.u.vtr.vtr, vi.timing, sizeof vi.timing);
  i.u.vtr.maxOpenClips = vi.maxOpenClips;
}

// Appends one format. The index is the count before the increment and the number is the count
// after it: the first entry sits at index 0 with number 1. If the list can't grow, the format is
// left out and the count stays right.
void _ADD_FORMAT(DEVMAN_DEVICE* d, const char* name, u32 rate) {
  if (!MEM_DB_ADD_AT_END(&d->formats, sizeof(DEVMAN_REC_FORMAT), kMEM_CLEAR)) return;
  DEVMAN_REC_FORMAT* r = MEM_DB_AT<DEVMAN_REC_FORMAT>(d->formats, d->formatCount++);
  Str255 p;
  QV_PSTR_FROM_C(p, name, 35);
  DEVMAN_TEXT_SET(r->name, sizeof r->name, p);
  r->number = d->formatCount;
  r->rate = rate;
}

}  // namespace

// Rebuilds the list from nothing, so the numbers start at 1 again. Protocols 1 and 3 give twelve
// entries, number 1 for 15 MB down to number 12 for 4 MB. Protocol 5 gives seven from 8 to 2 Mbps
// and an eighth for 1.5 Mbps, whose whole-number rate is 1. Other protocols have none. _PREPARE
// picks from this list by number, so the order matters.
void _DEVMAN_DEVICE_VTR_FORMATS(DEVMAN_DEVICE* d, u16 protocol) {
  MEM_DISPOSE_PTR(&d->formats);
  d->formatCount = 0;
  if (protocol == 1 || protocol == 3) {
    for (u32 mb = 15; mb >= 4; --mb) _ADD_FORMAT(d, ("422P@ML - " + std::to_string(mb) + " MB").c_str(), mb);
  } else if (protocol == 5) {
    for (u32 m = 8; m >= 2; --m) _ADD_FORMAT(d, (std::to_string(m) + " Mbps").c_str(), m);
    _ADD_FORMAT(d, "1.5 Mbps", 1);
  }
}

namespace {

// Status offset 156: the share of the disk that is free, 16.16 per cent.
void _DISK_VALUE(DEVMAN_DEVICE* d, const VtrDevice* v) {
  // Each size comes as two 32-bit words, the high one first.
  const double total = double((u64(v->disk_total[0]) << 32) | v->disk_total[1]);
  const double level = double((u64(v->disk_level[0]) << 32) | v->disk_level[1]);
  // With a total of 1000 and a level of 250 this gives 75 per cent, stored as 75 * 65536 =
  // 4915200. A total of zero gives 0 instead of a division by zero.
  const double pct = total == 0 ? 0 : 100.0 - 100.0 * level / total;
  d->status.u.clips.speed = total == 0 ? 0 : u32(i32(pct * 65536.0));
}

// The deck's rate for its time-code commands: 1 in plain play; 0 when it stands, winds, jogs,
// shuttles or plays at a variable speed (no rate to count on).
f64 _PLAY_RATE(const VtrDevice* v) {
  auto st = [v](u16 f) { return VTR_ST(v, f) != 0; };
  // The play flag alone is not enough, since another motion flag may be set beside it: play
  // together with still gives 0.
  const bool plain = st(kVTR_ST_PLAY) && !st(kVTR_ST_STILL) && !st(kVTR_ST_VAR) && !st(kVTR_ST_JOG) &&
                     !st(kVTR_ST_SHUTTLE) && !st(kVTR_ST_REWIND) && !st(kVTR_ST_FAST_FORWARD);
  return plain ? 1.0 : 0.0;
}

// Builds the status word from the object's flags. Standby and cassette out are inverted: their
// bits are set while the flag is clear. A deck in play with standby on and a cassette in, and no
// other flag set, gives 0x0001 | 0x0100 = 0x0101.
u32 _STATE_BITS(const VtrDevice* v) {
  auto st = [v](u16 f) { return VTR_ST(v, f); };
  u32 s = 0;
  if (st(kVTR_ST_PLAY)) s |= 0x0001;
  if (st(kVTR_ST_STOP)) s |= 0x0002;
  if (st(kVTR_ST_STILL)) s |= 0x0004;
  if (!st(kVTR_ST_STANDBY)) s |= 0x0008;
  if (st(kVTR_ST_REWIND)) s |= 0x0010;
  if (st(kVTR_ST_FAST_FORWARD)) s |= 0x0020;
  // One variable-speed flag becomes two bits, split by tape direction: 0x0040 with the direction
  // flag clear, 0x0080 with it set.
  if (st(kVTR_ST_VAR) && !st(kVTR_ST_TAPE_DIRECTION)) s |= 0x0040;
  if (st(kVTR_ST_VAR) && st(kVTR_ST_TAPE_DIRECTION)) s |= 0x0080;
  if (!st(kVTR_ST_CASSETTE_OUT)) s |= 0x0100;
  if (st(kVTR_ST_0_3)) s |= 0x0200;
  if (st(kVTR_ST_RECORD) || st(kVTR_ST_4_4)) s |= 0x0400;
  if (st(kVTR_ST_8_0)) s |= 0x0800;
  if (st(8 * 8 + 4)) s |= 0x1000;
  if (st(kVTR_ST_8_5)) s |= 0x2000;
  if (st(kVTR_ST_LOCAL)) s |= 0x4000;
  return s;
}

// ---- opening and closing ----

u32 _OPEN(DEVMAN_DEVICE* d) {
  // The record is stored in the byte order of the machine that wrote it: held in ours from here on.
  VtrPrefs prefs;
  // Worked on in a local copy, so a record that is not recognised leaves the stored settings as
  // they were.
  std::memcpy(&prefs, d->info.settings, sizeof prefs);
  if (!VTR_PREFS_TO_HOST(&prefs)) {
    _LOG("[VTR] Settings not recognised", -1, d->info.name);
    return 0;
  }
  // Operation 4 of the handler reads the settings back from here without converting them.
  std::memcpy(d->info.settings, &prefs, sizeof prefs);
  auto* drv = new VtrDriver{};
  // Hung on the device before VTR_NEW, which may already report events. Until it returns, _VTR
  // gives NULL and the event handler skips _FILL_INFO; the call below makes up for that.
  d->driver = drv;
  Str255 name;
  DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, name);
  drv->vtr = VTR_NEW(name, &prefs, 0, _DEVMAN_DEVICE_VTR_EVNT, d);
  if (!drv->vtr) {
    // The device must not keep a driver record without an object: a later _OPEN starts from a
    // clean pointer.
    delete drv;
    d->driver = nullptr;
    return 0;
  }
  _FILL_INFO(d);
  _DEVMAN_DEVICE_VTR_FORMATS(d, prefs.protocol);
  VTR_PANEL_ATTACH(drv->vtr);
  return 1;
}

// The field is cleared before the abort, so the callback finds no delay left on the device. An
// aborted delay drops its reference in _STOP_FIRED and does not complete its command.
void _CANCEL_STOP(VtrDriver* drv) {
  if (QVASYNC* e = drv->stopDelay) {
    drv->stopDelay = nullptr;
    QV_ASYNC_ABORT(e, 0);
  }
}

// The order matters: the panel lets go of the object first, then the delay is cancelled, and the
// driver record is deleted only after VTR_DISPOSE, because completions run during that call. The
// formats are freed even when there is no driver.
void _CLOSE(DEVMAN_DEVICE* d) {
  VtrDriver* drv = _DRIVER(d);
  if (drv) {
    VTR_PANEL_DETTACH(drv->vtr);
    _CANCEL_STOP(drv);
    VTR_DISPOSE(&drv->vtr);  // every job ends here, through its completion
    delete drv;
    d->driver = nullptr;
  }
  MEM_DISPOSE_PTR(&d->formats);
  d->formatCount = 0;
}

// ---- commands ----

void _NOW(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, u8 ok) {
  if (ok) DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_DONE, kDEV_CLIP_TEXT_OK);
  else DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_FAILED, kDEVMAN_TEXT_FAILED);
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
}

// Runs a command that has no clip. Transport and control codes are completed through _NOW before
// it returns 1. For a job, nonzero means that the completion will end the command later, and 0
// that the object refused it and nothing was completed here.
u32 _EXECUTE(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  VtrDevice* v = _VTR(d);
  const u16 code = cmd->code;
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 10: case 13: case 14: case 16:
      _NOW(d, cmd, VTR_TRANSPORT(v, code, cmd->subCode, i32(cmd->param1)));
      return 1;
    case 11: case 12:
      return _JOB(d, cmd, nullptr, code, nullptr, 0, nullptr, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP);
    case 17: case 18: {
      // The two times go along as an array; the other jobs pass NULL here and, where they need a
      // time, send it packed as the value.
      SMPTERec times[2] = {cmd->tc1, cmd->tc2};
      return _JOB(d, cmd, nullptr, code, times, 0, nullptr, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP);
    }
    case 39: case 40:
      return _JOB(d, cmd, nullptr, code, nullptr, SMPTE_WORD(cmd->tc1), nullptr, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP);
    case kDEVMAN_CMD_SET_CROSS:
      // The second argument comes from param2 here, not from the command's subCode as in the
      // transport commands above.
      _NOW(d, cmd, VTR_TRANSPORT(v, code, u16(cmd->param2), i32(cmd->param1)));
      return 1;
    default:
      if (code >= kDEVMAN_CMD_VTR_FIRST && code <= kDEVMAN_CMD_VTR_LAST) {
        _NOW(d, cmd, VTR_CONTROL(v, code, nullptr, nullptr));
        return 1;
      }
      // An unknown code is completed as well, and 1 is returned, so the command does not stay
      // open.
      DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_NOT_SUPPORTED, kDEVMAN_TEXT_NOT_SUPPORTED);
      _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
      return 1;
  }
}

// ---- the clip operations ----

VtrFileEntry _BLOCK(const DEV_CLIP* c) {
  // Names a loaded clip to the object. The file handle is the one a load completion stored in
  // deviceClipRef, and the serial goes along as the clip's reference.
  VtrFileEntry b{};
  b.file_handle = c->deviceClipRef;
  b.file_id = c->spec.entryKind;
  b.clip_ref = c->serial;
  return b;
}

// VTR_TRANSPORT takes no clip, so the clip is named in the object's own fields. This has to come
// before the transport call, or the command would go out with the clip named last.
void _TRANSPORT_ON(VtrDevice* v, const DEV_CLIP* c) {
  v->transport_handle = c->deviceClipRef;
  v->transport_clip = c->spec.entryKind;
}

void _STOP_FIRED(u32 result, void* refcon) {
  // Taken before the abort test, so the entry leaves gJobs in both cases.
  const JobRef r = _TAKE_REF(refcon);
  if (result == kQVASYNC_ABORTED) return;
  // The device is looked up by handle because it may have gone during the delay. Clearing the
  // field keeps _CANCEL_STOP from aborting a delay that has already fired.
  if (DEVMAN_DEVICE* d = DEVMAN_FIND_BY_HANDLE(r.device))
    if (VtrDriver* drv = _DRIVER(d)) drv->stopDelay = nullptr;
  _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STOP(r.cmdRef);
}

// Leaves the command open for three seconds and lets _STOP_FIRED complete it. A device has one
// delay at most: a new one cancels the one before. Returns 2 while waiting and 0 when no delay
// could be made.
u32 _STOP_LATER(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  VtrDriver* drv = _DRIVER(d);
  _CANCEL_STOP(drv);
  QVD three{};
  QVD_MAKE_FROM_FRAMES(&three, SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 3, 0)));
  void* ref = _NEW_REF(d, cmd, nullptr);
  if (!QV_ASYNC_NEW_DELAY(&drv->stopDelay, 0, &three, _STOP_FIRED, ref)) {
    _TAKE_REF(ref);
    drv->stopDelay = nullptr;
    return 0;
  }
  return 2;
}

u32 _LOAD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* c) {
  // A local copy, because the lookup takes the id by address; the clip keeps its own.
  u32 container = c->spec.containerId;
  DEVMAN_CONTAINER_ENTRY* found = DEVMAN_FIND_CONTAINER_ENTRY_EX(&container, c->spec.entryId);
  if (!found) {
    _LOG("_DEVMAN_FIND_MEDIAFILE failed", 0);
    return 0;
  }
  // Copied out, so the steps below don't depend on the entry staying where it was found.
  const DEVMAN_CONTAINER_ENTRY entry = *found;
  STR_COPY_MAX(c->spec.name, entry.file.name, 63);
  VtrFileEntry b{};
  STR_COPY_MAX(b.name, entry.file.name, 63);
  b.file_id = entry.kind;
  b.clip_id = entry.id;
  b.clip_ref = c->serial;
  b.in_point = c->spec.in;
  b.out_point = c->spec.out;
  // Kept in the clip because _BLOCK and _TRANSPORT_ON use it later as the file's id.
  c->spec.entryKind = entry.kind;
  if (!_JOB(d, cmd, c, 9, nullptr, SMPTE_WORD(c->spec.time), &b, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_LOAD)) {
    _LOG("VTR_JOB failed", 0);
    return 0;
  }
  return 2;
}

// Runs a command on an open clip. It returns 1 when the command was carried out at once, 2 when a
// job or the stop delay will complete it, 0 when a job was refused, and 3 when the code is not
// handled here or there is no command or object.
u32 _COMMAND(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* c) {
  VtrDevice* v = _VTR(d);
  if (!cmd || !v) return 3;
  const u16 code = cmd->code;
  VtrFileEntry b = _BLOCK(c);
  switch (code) {
    case 1: case 2:
      _TRANSPORT_ON(v, c);
      VTR_TRANSPORT(v, code, cmd->subCode, i32(cmd->param1));
      // Bit 2 of the kind flags decides whether the command ends after the delay or at once.
      return (v->kind_flags & 2) ? _STOP_LATER(d, cmd) : 1;
    case 3: case 4: case 5: case 6: case 7: case 10:
      // The clip's range has to be in the object before the transport call, which carries no in or
      // out point itself.
      v->in_point = c->spec.in;
      v->out_point = c->spec.out;
      _TRANSPORT_ON(v, c);
      VTR_TRANSPORT(v, code, cmd->subCode, i32(cmd->param1));
      return 1;
    case 11: case 12:
      return _JOB(d, cmd, c, code, nullptr, 0, &b, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP) ? 2 : 0;
    case 39: case 40:
      return _JOB(d, cmd, c, code, nullptr, SMPTE_WORD(cmd->tc1), &b, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP) ? 2 : 0;
    case 65: case 66:
      _TRANSPORT_ON(v, c);
      VTR_TRANSPORT(v, code, cmd->subCode, i32(cmd->param1));
      return 1;
    case 70: case 71:
      // _BLOCK leaves the in and out points at zero, so these jobs add the clip's range.
      b.in_point = c->spec.in;
      b.out_point = c->spec.out;
      return _JOB(d, cmd, c, code, nullptr, SMPTE_WORD(cmd->tc1), &b, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_ACTIVATE) ? 2
                                                                                                               : 0;
    default: return 3;
  }
}

// Unload (8) and store (9): refused jobs remove the clip at once.
u32 _CLOSE_CLIP(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* c, u16 kind, const VtrFileEntry& b,
                VTR_JOB_COMPLETION completion) {
  // With 2 the clip lives on until the completion removes it. Otherwise it is removed below, and
  // the caller must not touch it after the return.
  if (_VTR(d) && _JOB(d, cmd, c, kind, nullptr, 0, &b, completion)) return 2;
  DEV_CLIP_REMOVE(c);
  return 0;
}

u32 _PREPARE(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* c) {
  if (!cmd) return 0;
  // Tested before an id is drawn or a job started, so a name already in the container leaves the
  // clip and param2 untouched.
  if (DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(c->spec.containerId, c->spec.name) != 0) {
    DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_FAILED, "Filename already existing");
    return 0;
  }
  VtrFileEntry b{};
  // param4 counts from 1. On protocol 1 a value of 3 takes index 2, the 13 MB format. Zero or a
  // number past the list leaves the preset fields zero.
  if (d->formats && cmd->param4 >= 1 && cmd->param4 <= d->formatCount) {
    const DEVMAN_REC_FORMAT* f = MEM_DB_AT<DEVMAN_REC_FORMAT>(d->formats, cmd->param4 - 1);
    DEVMAN_TEXT_GET(f->name, sizeof f->name, b.preset_name);
    b.preset_index = f->number;
    b.preset_rate = f->rate;
  }
  STR_COPY_MAX(b.name, c->spec.name, 63);
  const u32 id = GET_UID();
  b.clip_id = id;
  c->spec.entryId = id;
  // Hands the new entry's id back to the sender; the completion sets it to 0 again if the job
  // fails.
  cmd->param2 = id;
  b.clip_ref = c->serial;
  b.container_id = c->spec.containerId;
  return _JOB(d, cmd, c, 64, nullptr, 0, &b, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_REC_LOAD) ? 2 : 0;
}

// Registers a file of the clip's container under the clip's name; a name that could leave the
// container's folder is logged and not registered.
void _REGISTER(const DEV_CLIP* c, u32 fileId, u32 length) {
  // Called twice for a recording with the same entry id: with length 0 when the file is ready to
  // record, and with the recorded length when it is closed.
  DEVMAN_CONTAINER* found = DEVMAN_FIND_CONTAINER(c->spec.containerId);
  if (!found) return;
  const DEVMAN_CONTAINER container = *found;
  QVFSSPEC file{};
  if (!DEV_CLIP_RECORDED_FILE(&container, c->spec.name, &file)) {
    _LOG("[Clips] Name not allowed for a file", -1, c->spec.name);
    return;
  }
  DEVMAN_ADD_CONTAINER_ENTRY(&file, c->spec.containerId, c->spec.entryId, fileId, length, nullptr);
}

// The job's device, command (NULL when it has ended) and clip (NULL when gone).
struct Found {
  // Filled by the command lookup, so it is to be used only together with cmd.
  DEVMAN_DEVICE* device;
  DEVMAN_CMD* cmd;
  DEV_CLIP* clip;
};
// Uses the reference up, so a completion calls this once and keeps the result.
Found _FIND(void* ref) {
  const JobRef r = _TAKE_REF(ref);
  Found f{};
  f.cmd = DEVMAN_DEVICE_CMD_BY_REF(r.cmdRef, &f.device);
  f.clip = DEV_CLIP_BY_SERIAL(r.clip);
  return f;
}

// Does nothing when the command has already ended. The object's own text is preferred; the
// fallback stands in when it is NULL or empty. The callback comes last, when result and text are
// in place.
void _END(const Found& f, u32 result, ConstStringPtr text, const char* fallback) {
  if (!f.cmd) return;
  f.cmd->result = result;
  if (text && text[0]) DEVMAN_TEXT_SET(f.cmd->resultText, sizeof f.cmd->resultText, text);
  else DEVMAN_CMD_SET_RESULT(f.cmd, result, fallback);
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(f.device, f.cmd);
}

}  // namespace

// ---- job completions ----

void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_LOAD(VtrDevice*, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
  const Found f = _FIND(ref);
  if (status == kVTR_JOB_OK) {
    // From here on _BLOCK and _TRANSPORT_ON can name the file to the object.
    if (f.clip) f.clip->deviceClipRef = job->params.file_handle;
    _END(f, kDEVMAN_RESULT_DONE, nullptr, "File Loaded OK");
  } else {
    // The clip is removed even if its command has ended meanwhile, since the two are found
    // separately.
    if (f.clip) DEV_CLIP_REMOVE(f.clip);
    _END(f, kDEVMAN_RESULT_FAILED, text, "File Load failed");
  }
}

void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_REC_LOAD(VtrDevice*, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
  const Found f = _FIND(ref);
  // A job that went well counts as failed when its clip is gone, because there is nothing left to
  // register. The object's text is then dropped for the fallback, as it would describe a success.
  if (status == kVTR_JOB_OK && f.clip) {
    f.clip->spec.entryKind = job->params.file_id;
    _REGISTER(f.clip, job->params.file_id, 0);
    f.clip->deviceClipRef = job->params.file_handle;
    _END(f, kDEVMAN_RESULT_DONE, nullptr, "Rec File Loaded OK");
  } else {
    if (f.clip) DEV_CLIP_REMOVE(f.clip);
    if (f.cmd) f.cmd->param2 = 0;
    _END(f, kDEVMAN_RESULT_FAILED, status == kVTR_JOB_OK ? nullptr : text, "File Rec Load failed");
  }
}

// The clip goes whatever the status says, and the command is called back with the result it
// already carries.
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_UNLOAD(VtrDevice*, VtrJob*, u16, ConstStringPtr, void* ref) {
  const Found f = _FIND(ref);
  if (f.clip) DEV_CLIP_REMOVE(f.clip);
  if (f.cmd) _DEVMAN_DEVICE_CMD_CALLBACK_ONE(f.device, f.cmd);
}

void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_REC_UNLOAD(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr, void* ref) {
  const Found f = _FIND(ref);
  // Read before the clip is removed and the command called back; zero without an object. The
  // sender gets it in tc1 whether or not the job went well.
  const SMPTERec length = vtr ? vtr->record_time_code : SMPTE_REC(0);
  if (f.clip) {
    if (status == kVTR_JOB_OK) _REGISTER(f.clip, job->params.file_id, SMPTE_WORD(length));
    DEV_CLIP_REMOVE(f.clip);
  }
  if (f.cmd) f.cmd->tc1 = length;
  _END(f, status == kVTR_JOB_OK ? kDEVMAN_RESULT_DONE : kDEVMAN_RESULT_FAILED, nullptr, "Rec Done");
}

void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP(VtrDevice*, VtrJob*, u16 status, ConstStringPtr, void* ref) {
  // Only an explicit failure fails the command; every other status counts as done. The load
  // completions work the other way round and accept only kVTR_JOB_OK.
  _END(_FIND(ref), status == kVTR_JOB_FAILED ? kDEVMAN_RESULT_FAILED : kDEVMAN_RESULT_DONE, nullptr, kTEXT_OK);
}

void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_ACTIVATE(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref) {
  _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP(vtr, job, status, text, ref);
}

// Takes the command's reference directly, since _STOP_FIRED has already used up the job reference.
// If the command has ended, nothing happens.
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STOP(u32 cmdRef) {
  Found f{};
  f.cmd = DEVMAN_DEVICE_CMD_BY_REF(cmdRef, &f.device);
  _END(f, kDEVMAN_RESULT_DONE, nullptr, kTEXT_OK);
}

// ---- events ----

u8 _DEVMAN_DEVICE_VTR_EVNT(VtrDevice* vtr, u16 event, const void*, void* ownerRef) {
  auto* d = static_cast<DEVMAN_DEVICE*>(ownerRef);
  // Events outside the known range are answered with 1 like the handled ones, without touching the
  // status.
  if (!d || !vtr || event < kVTR_EV_ONLINE || event > kVTR_EV_DISK) return 1;
  MED_STATUS_CLIPS& st = d->status.u.clips;
  switch (event) {
    case kVTR_EV_ONLINE:
      st.state &= ~0x8000u;
      // The object is still being made while it reports its first events.
      if (d->driver && _VTR(d) == vtr) _FILL_INFO(d);
      DEVMAN_UI_REFRESH();
      break;
    case kVTR_EV_OFFLINE: st.state |= 0x8000; break;
    case kVTR_EV_LOCAL: st.state |= 0x4000; break;
    case kVTR_EV_REMOTE: st.state &= ~0x4000u; break;
    case kVTR_EV_STATUS:
      // Keeps the top four bits and rebuilds all the others from the object's flags.
      st.state = (st.state & 0xF0000000u) | _STATE_BITS(vtr);
      _DISK_VALUE(d, vtr);
      // Passed on with each status change, so the player learns of a stop or a shuttle without
      // waiting for the next time code.
      DEVMAN_PLAYER_TC_RATE(d, _PLAY_RATE(vtr));
      break;
    case kVTR_EV_TIME:
      st.position = vtr->time_code;
      st.time2 = vtr->user_bits;
      std::memcpy(st.slots, vtr->slot_times, sizeof st.slots);
      DEVMAN_PLAYER_TC_CHANGE(d, _PLAY_RATE(vtr));
      break;
    case kVTR_EV_DEVICE_TYPE:
      if (d->driver && _VTR(d) == vtr) _FILL_INFO(d);
      DEVMAN_UI_REFRESH();
      break;
    case kVTR_EV_DISK:
      DEVMAN_UPDATE_CONTAINER_SPACE(d->info.id);
      _DISK_VALUE(d, vtr);
      break;
    default: break;
  }
  return 1;
}

// ---- the handler pair ----

u32 _DEVMAN_DEVICE_HANDLER_VTR(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) {
  // Opening comes before the test below, which would turn it away: no object exists yet.
  if (op == 1) return _OPEN(d);
  // On a device that is not open a command still gets its answer through DEVMAN_DEVICE_NOT_OPENED;
  // the other operations just return 0.
  if (!d->opened || !_VTR(d)) return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0;
  switch (op) {
    case 2: _CLOSE(d); return 1;
    case 3: VTR_IDLE(_VTR(d)); return 1;
    case 4: {
      VtrPrefs prefs;
      std::memcpy(&prefs, d->info.settings, sizeof prefs);
      // Leaving the dialog without a yes keeps the settings and the running object as they are.
      if (!VTR_PREFS(&prefs)) return 1;
      // Stored before the restart, because _OPEN takes the settings from here and the object
      // receives them only when it is made.
      std::memcpy(d->info.settings, &prefs, sizeof prefs);
      DEVMAN_DEVICE_KILL(d);
      DEVMAN_DEVICE_INIT(d);
      return 1;
    }
    case 5: return c ? _EXECUTE(d, c) : 0;
    default: return 0;
  }
}

// A clip starts with operation 6 (an existing file) or 10 (a new recording), whose completion
// stores the file handle. Operation 7 then works on it, and 8 or 9 closes it and removes it from
// the clips.
u32 _DEVMAN_DEVICE_CLIP_HANDLER_VTR(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd, DEV_CLIP* clip) {
  // Without a clip or an object the clip operations 6 to 10 report failure; anything else is 3,
  // not handled.
  if (!clip || !_VTR(d)) return op >= 6 && op <= 10 ? 0 : 3;
  switch (op) {
    case 6: return _LOAD(d, cmd, clip);
    case 7: return _COMMAND(d, cmd, clip);
    case 8: return _CLOSE_CLIP(d, cmd, clip, 8, _BLOCK(clip), _DEVMAN_DEVICE_CLIP_HANDLER_VTR_UNLOAD);
    case 9: {
      VtrFileEntry b = _BLOCK(clip);
      b.clip_id = clip->spec.entryId;
      b.container_id = clip->spec.containerId;
      // The out point of a recording is the length recorded so far, not the range kept in the
      // clip.
      b.out_point = _VTR(d)->record_time_code;
      STR_COPY_MAX(b.name, clip->spec.name, 63);
      return _CLOSE_CLIP(d, cmd, clip, 67, b, _DEVMAN_DEVICE_CLIP_HANDLER_VTR_REC_UNLOAD);
    }
    case 10: return _PREPARE(d, cmd, clip);
    default: return 3;
  }
}
