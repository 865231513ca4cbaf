// Clips and the media player device handler. A client opens a container entry on a clip device
// as a clip (Clip Load), addresses it by its clip id, and unloads it; recordings are prepared as a
// clip, started, stopped and stored as a new container entry. Media player devices (type 9) drive
// a player of the player layer: commands that are not clip commands go to the player's first
// clip, clip commands to the clip's player clip, and the player's status becomes the device's.
//
// Player completions come later than the call that queued them (or inside it), and by then the
// command may have timed out and the clip may have gone (purged, unloaded by a hot load, failed).
// So a completion never holds a bare pointer: it names the command by the command layer's
// reference and the clip by its serial, and finds both again before any use.
#include "server/devman_clip.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_folders.h"
#include "players/mpr.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/devman_ui.h"
#include "server/tim.h"

const char kDEV_CLIP_TEXT_OK[] = "Command OK";

namespace {

// Clips of all devices in one list. A clip's device field says whose it is, so searches for one
// device walk the whole list and filter.
DEV_CLIP* gClips = nullptr;
u32 gClipCounter = 0;   // server numbers of clips loaded with client key 0
// The last serial given out. It is not reset by DEV_CLIP_DISPOSE_ALL, so a completion still
// holding an old serial does not find a clip made after the reset.
u32 gClipSerial = 0;

// What a player command's completion needs to find again.
struct CbData {
  u32 clipSerial;  // 0: no clip
  u32 cmdRef;      // the command layer's reference of the command; 0: none
};
// Player commands under way, by the key handed to the player as refcon. _CLIP_CONTROL makes the
// entry and the completion takes it out, or _CLIP_CONTROL itself when the player refuses.
std::unordered_map<u32, CbData> gCbData;
u32 gCbKey = 0;

const char kTEXT_REFUSED[] = "[MPR] Player refused the command";
const char kTEXT_BAD_NAME[] = "[Clips] Name not allowed for a file";

// The text passes through a Pascal string and is cut at 63 characters before it goes into the
// command's result text.
void _TEXT(DEVMAN_CMD* cmd, const char* text) {
  Str255 p;
  QV_PSTR_FROM_C(p, text, 63);
  DEVMAN_TEXT_SET(cmd->resultText, sizeof cmd->resultText, p);
}

// Sets result and text together and replaces a text already there. It is also used for success,
// with kDEVMAN_RESULT_DONE.
void _FAIL_TEXT(DEVMAN_CMD* cmd, u32 result, const char* text) {
  cmd->result = result;
  _TEXT(cmd, text);
}

// The text unless the handler already left one.
void _FAIL_DEFAULT(DEVMAN_CMD* cmd, const char* text) {
  cmd->result = kDEVMAN_RESULT_FAILED;
  if (cmd->resultText[0] == 0) _TEXT(cmd, text);
}

void _LOG_ERROR(const char* where, i32 code, ConstStringPtr text) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  Str255 empty = {0};
  QV_CORE_ERROR(w, code, text ? text : empty);
}

// A Pascal string keeps its length in byte 0 and its characters from byte 1 on, so the length
// comes from p[0] and no terminator is needed.
std::string _NAME(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

DEVMAN_CMD* _CMD_BY_REF(u32 ref, DEVMAN_DEVICE** device) { return DEVMAN_DEVICE_CMD_BY_REF(ref, device); }

// A call to the clip handler with the command in progress set aside (the handler sees none).
u32 _ASIDE(DEVMAN_DEVICE* d, u16 op, DEV_CLIP* clip) {
  // With _PENDING cleared and a null command, _CLIP_CONTROL stores command reference 0. The
  // completion of this side job then ends no command, and the one in progress stays open for its
  // own result.
  DEVMAN_CMD* keep = d->_PENDING;
  const u32 keepRef = d->pendingRef;
  d->_PENDING = nullptr;
  const u32 r = d->clipHandler(d, op, nullptr, clip);
  // The handler may have led to the device's removal, so the saved command goes back only while
  // the device still exists.
  if (DEVMAN_EXIST(d)) {
    d->_PENDING = keep;
    d->pendingRef = keepRef;
  }
  return r;
}

// The serials of the device's clips that the test picks: acting on one may remove others.
template <typename F>
std::vector<u32> _PICK(DEVMAN_DEVICE* d, F test) {
  // Serials are collected before anything is done to a clip. A caller looks each one up again, so
  // a clip that vanished while an earlier one was handled is simply skipped.
  std::vector<u32> out;
  for (DEV_CLIP* c = gClips; c; c = c->next)
    if (c->device == d && test(c)) out.push_back(c->serial);
  return out;
}

// Marks the clip unloading and unloads it with the command set aside. Where the unload did not
// start, a clip still open keeps working (it is not left for ever "unloading").
void _UNLOAD_ASIDE(DEVMAN_DEVICE* d, u32 serial) {
  DEV_CLIP* c = DEV_CLIP_BY_SERIAL(serial);
  if (!c || c->unloading) return;
  // Set before the call because the completion may run inside it, and because the flag keeps the
  // clip out of the active count and out of a second unload.
  c->unloading = 1;
  const u32 r = _ASIDE(d, 8, c);
  // 2 means the player took the close. The clip stays in the list, marked, until the completion
  // removes it, which may already have happened here.
  if (r == 2) {
    DEVMAN_CL_REFRESH();
    return;
  }
  if ((c = DEV_CLIP_BY_SERIAL(serial))) c->unloading = 0;
}

void _GIVE_ID(DEV_CLIP* c, DEVMAN_CMD* cmd, CLIPSTUFF* cs) {
  // A client key, when given, is the clip id. Otherwise the server numbers the clip: the first
  // such clip of a run gets 1, the next 2, and 0 is skipped on wrap because DEV_CLIP_FIND takes 0
  // as no id.
  if (c->spec.clientKey != 0) {
    c->clipId = c->spec.clientKey;
  } else {
    if (++gClipCounter == 0) ++gClipCounter;
    c->spec.clipNumber = gClipCounter;
    c->clipId = gClipCounter;
  }
  // Both the CLIPSTUFF block and the command go back to the client, so the number and the id are
  // written there as well as in the clip.
  if (cs) cs->clipNumber = c->spec.clipNumber;
  cmd->clipId = c->clipId;
}

void _REMOVE_IF_THERE(u32 serial) {
  if (DEV_CLIP* c = DEV_CLIP_BY_SERIAL(serial)) DEV_CLIP_REMOVE(c);
}

// Runs a clip handler operation that opens, prepares or stores the clip and finishes the command
// unless the handler's completion will: 2 leaves it to the completion (which may have run already),
// 0 fails it with the text (unless the handler left one) and removes the clip, anything else
// completes it as the handler left it.
void _RUN_AND_FINISH(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd, DEV_CLIP* c, const char* failText) {
  // The serial is read before the handler runs, since the handler or its completion may free the
  // clip and leave c dangling.
  const u32 serial = c->serial;
  switch (d->clipHandler(d, op, cmd, c)) {
    // Neither cmd nor c may be touched after a 2: the completion may already have ended the
    // command and removed the clip.
    case 2: return;
    case 0:
      _FAIL_DEFAULT(cmd, failText);
      _REMOVE_IF_THERE(serial);
      break;
    default: break;
  }
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
}

// ---- the clip path, one procedure per command ----

void _CLIP_LOAD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  // Order matters here: hot unloads come first, then the duplicate check, then the limits, and
  // only then is a clip made. From there on each failure has to remove the new clip again.
  CLIPSTUFF* cs = DEVMAN_CMD_CLIPSTUFF(cmd);
  if (cmd->extraSize != sizeof(CLIPSTUFF) || !cs) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "Datasize error");
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  // Converted in place: the block goes back to the client in this order.
  _DEVMAN_SWIXEL_CLIPSTUFF(cs);
  DEVMAN_CLAMP_CLIPSTUFF(cs);
  // A hot load replaces what is open on the device. Clips being recorded are spared, and clips
  // already unloading are not unloaded twice.
  if (cs->flags & kCLIPSTUFF_HOT)
    for (u32 s : _PICK(d, [](DEV_CLIP* c) { return !c->recording && !c->unloading; })) _UNLOAD_ASIDE(d, s);
  // all counts each clip of the device still in the list, active leaves out those that can be
  // purged or are on their way out. With a limit of 1, a hot load finds the old clip still listed
  // but unloading: active is 0 and the load goes on.
  u32 all = 0, active = 0;
  for (DEV_CLIP* c = gClips; c; c = c->next) {
    if (c->device != d) continue;
    ++all;
    if (!c->purgable && !c->unloading) ++active;
    // The same client key and entry again is answered as done without a second clip. The test
    // comes before the limits, so it also answers when the device is full. Key 0 never matches, as
    // the server numbers those clips itself.
    if (cs->clientKey != 0 && c->spec.clientKey == cs->clientKey && c->spec.entryId == cs->entryId) {
      _FAIL_TEXT(cmd, kDEVMAN_RESULT_DONE, "Command OK (Was open)");
      _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
      return;
    }
  }
  const u32 limit = d->info.u.player.maxOpenClips;
  // Only active clips can refuse a load. A limit of 0 refuses each load that was not answered as
  // already open.
  if (active >= limit) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_TOO_MANY_CLIPS, kDEVMAN_TEXT_TOO_MANY_CLIPS);
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  // There is room among the active clips but the list is full, so one purgable clip is given up.
  // Example: limit 2, one clip in use and one purgable gives active 1 and all 2, and the purgable
  // one is unloaded. The load does not wait for that close.
  if (all >= limit) {
    auto purgable = _PICK(d, [](DEV_CLIP* c) { return c->purgable && !c->unloading; });
    if (!purgable.empty()) _UNLOAD_ASIDE(d, purgable.front());
  }
  DEV_CLIP* c = DEV_CLIP_NEW();
  if (!c) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "[Clips] Can't create clip");
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  c->spec = *cs;
  c->device = d;
  c->hot = (cs->flags & kCLIPSTUFF_HOT) ? 1 : 0;
  c->pipe = cmd->replyPipe;
  // The lookup works on a copy of the container id, which it may change. A request with container
  // id 0 then takes over the id found, while a given id is left as the client sent it.
  u32 container = c->spec.containerId;
  if (!DEVMAN_FIND_CONTAINER_ENTRY_EX(&container, c->spec.entryId)) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "[Clips] Can't find file in container");
    DEV_CLIP_REMOVE(c);
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  if (c->spec.containerId == 0) c->spec.containerId = container;
  // The id is given before the handler runs, because the completion may run inside the handler and
  // send the command back at once.
  _GIVE_ID(c, cmd, cs);
  _RUN_AND_FINISH(d, 6, cmd, c, "[Clips] Device Load Clip failed");
}

void _CLIP_UNLOAD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  DEV_CLIP* c = DEV_CLIP_FIND(d, cmd);
  if (!c) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "Clip not found");
  } else if (!c->unloading) {
    const u32 serial = c->serial;
    c->unloading = 1;
    // On 2 the completion ends the command and removes the clip. Otherwise the close did not
    // start, so the clip is looked up again and, if still there, made usable.
    if (d->clipHandler(d, 8, cmd, c) == 2) {
      DEVMAN_CL_REFRESH();
      return;
    }
    if ((c = DEV_CLIP_BY_SERIAL(serial))) c->unloading = 0;
  }
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
}

void _PREPARE_RECORD(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  CLIPSTUFF* cs = DEVMAN_CMD_CLIPSTUFF(cmd);
  const u32 withSettings = sizeof(CLIPSTUFF) + kDEVMAN_RECORD_SETTINGS_SIZE;
  // The recording settings are optional. When they are announced, the memory block itself must be
  // large enough as well, since they are copied from behind the CLIPSTUFF below.
  const bool sizeOk = cmd->extraSize == sizeof(CLIPSTUFF) ||
                      (cmd->extraSize == withSettings && MEM_GET_SIZE_PTR(cmd) >= sizeof(DEVMAN_CMD) + withSettings);
  if (!cs || !sizeOk) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "Datasize error");
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  _DEVMAN_SWIXEL_CLIPSTUFF(cs);
  DEVMAN_CLAMP_CLIPSTUFF(cs);
  // A device prepares one recording at a time: earlier recording clips are unloaded before the new
  // one is made.
  for (u32 s : _PICK(d, [](DEV_CLIP* c) { return c->recording != 0; })) _UNLOAD_ASIDE(d, s);
  DEV_CLIP* c = DEV_CLIP_NEW();
  if (!c) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "[Clips] Can't create clip");
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  c->spec = *cs;
  if (cmd->extraSize == withSettings)
    std::memcpy(c->recordSettings, DEVMAN_CMD_EXTRA(cmd) + sizeof(CLIPSTUFF), kDEVMAN_RECORD_SETTINGS_SIZE);
  c->device = d;
  // Recording clips count as hot, so DEV_CLIP_FIND_HOT_CLIP can return them, but the recording
  // flag keeps a hot load from unloading them.
  c->hot = 1;
  c->recording = 1;
  c->pipe = cmd->replyPipe;
  // Only the container is checked. The entry does not exist yet; the player handler gives it an id
  // and it is added when the player has opened the recording.
  if (!DEVMAN_FIND_CONTAINER(c->spec.containerId)) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "[Clips] Can't find recording container");
    DEV_CLIP_REMOVE(c);
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  _GIVE_ID(c, cmd, cs);
  _RUN_AND_FINISH(d, 10, cmd, c, "[Clips] Device Rec Load Clip failed");
}

void _STORE_RECORDED(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  DEV_CLIP* c = DEV_CLIP_FIND(d, cmd);
  if (!c) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "Record Clip not found");
    _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
    return;
  }
  // The media player's operation 9 already removes the clip when the player refuses. The removal
  // for result 0 goes by serial, so the second attempt finds nothing and does no harm.
  _RUN_AND_FINISH(d, 9, cmd, c, "[Clips] Device Close Clip failed");
}

void _CLIP_OTHER(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  DEV_CLIP* c = DEV_CLIP_FIND(d, cmd);
  if (!c) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "No Clip Found");
  } else {
    // Handler results: 1 done, 2 the completion ends the command, 3 the command is not one for
    // clips. With 0 the text the handler left, such as the player's refusal, is kept; only an
    // empty one is filled in.
    switch (d->clipHandler(d, 7, cmd, c)) {
      case 1: _FAIL_TEXT(cmd, kDEVMAN_RESULT_DONE, "OK"); break;
      case 2: return;
      case 3: _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, kDEVMAN_TEXT_FAILED); break;
      default: _FAIL_DEFAULT(cmd, "Unhandled Command"); break;
    }
  }
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
}

// ---- the media player handler pair ----

#ifdef TAVIK_TEST_SEAMS
DEVMAN_MPR_TEST_CALL gLastControl;
#endif

// Every player command goes through here. Refused: a command still given gets result 3 and a text.
u8 _CONTROL(u32 player, u16 mcmd, u32 clipRef, const void* data, u32 size, MPR_COMPLETION completion, u32 refcon,
            DEVMAN_CMD* cmd) {
#ifdef TAVIK_TEST_SEAMS
  // Recorded before the call, so tests also see commands the player refuses. Data longer than the
  // record's buffer is cut to fit, and size then tells the cut length.
  gLastControl = DEVMAN_MPR_TEST_CALL{};
  gLastControl.player = player;
  gLastControl.cmd = mcmd;
  gLastControl.clipRef = clipRef;
  gLastControl.size = size < sizeof gLastControl.data ? size : u32(sizeof gLastControl.data);
  if (data) std::memcpy(gLastControl.data, data, gLastControl.size);
#else
  (void)size;
#endif
  // A completion may run before this returns. Then cmd may already be gone, which is why it is
  // touched only on a refusal.
  const u8 ok = MPR_CONTROL(player, mcmd, clipRef, data, nullptr, completion, refcon);
  if (!ok && cmd) _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, kTEXT_REFUSED);
  return ok;
}

// Completion for the commands of _EXECUTE. The refcon is the command's reference itself, as no
// clip is involved, so no gCbData entry is needed.
u32 _DEVMAN_DEVICE_HANDLER_MPR_COMPLETION(u32, i32 error, u16 mcmd, u32, void* data, u32, u32 ref) {
  // Handed-over results are ours to free; the handler path asks for none.
  if ((mcmd == kMPR_CLOSE_RECORD || mcmd == kMPR_CLIPLIST) && data) MEM_DISPOSE_PTR(&data);
  DEVMAN_DEVICE* d = nullptr;
  DEVMAN_CMD* cmd = _CMD_BY_REF(ref, &d);
  if (!cmd) return 0;  // timed out, stopped or flushed meanwhile: nothing to end
  if (error) {
    _LOG_ERROR("[MPR] Command failed", error, nullptr);
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "Command fail");
  } else {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_DONE, kDEV_CLIP_TEXT_OK);
  }
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
  return 0;
}

// param1 times 100/11, negative when subCode is set. Example: param1 11 gives about 100, and with
// subCode 1 about -100.
f32 _VAR_SPEED(const DEVMAN_CMD* cmd) {
  f32 speed = f32(double(cmd->param1) * 0.9090909090909091 * 10.0);
  return cmd->subCode ? -speed : speed;
}

}  // namespace

// Builds the file spec of a recording from the container's folder. The name comes from a client or
// a player, so one that the path join refuses gives false and leaves out untouched.
bool DEV_CLIP_RECORDED_FILE(const DEVMAN_CONTAINER* container, ConstStringPtr name, QVFSSPEC* out) {
  // The joined path is thrown away; only whether the join accepts the name counts.
  std::string joined;
  if (!OS_PATH_JOIN_CHECKED("", _NAME(name), &joined)) return false;
  *out = container->folder;
  STR_COPY_MAX(out->name, name, 63);
  // The spec was copied from the folder, whose long name must not remain beside the new file name.
  out->longName[0] = 0;
  return true;
}

namespace {

// Runs when the player has opened a recording, with duration 0, and again when it has closed it,
// with the end time. Both calls use the clip's entry id. A container that has gone meanwhile ends
// it silently.
void _REGISTER(DEV_CLIP* c, ConstStringPtr name, u32 deviceFileId, u32 duration) {
  DEVMAN_CONTAINER* found = DEVMAN_FIND_CONTAINER(c->spec.containerId);
  if (!found) return;
  const DEVMAN_CONTAINER container = *found;
  QVFSSPEC file;
  if (!DEV_CLIP_RECORDED_FILE(&container, name, &file)) {
    _LOG_ERROR(kTEXT_BAD_NAME, -1, name);
    return;
  }
  DEVMAN_ADD_CONTAINER_ENTRY(&file, c->spec.containerId, c->spec.entryId, deviceFileId, duration, nullptr);
}

// Completion for the player commands of the clip handler. It finds clip and command separately,
// because either may have gone: a clip without a command is still updated or removed, and a
// command is ended at the very bottom.
u32 _DEVMAN_DEVICE_CLIP_HANDLER_MPR_COMPLETION(u32, i32 error, u16 mcmd, u32 clipRef, void* data, u32 size, u32 key) {
  CbData cb{};
  if (auto it = gCbData.find(key); it != gCbData.end()) {
    cb = it->second;
    // Each key serves one completion. A key that is not there, for instance after
    // DEV_CLIP_DISPOSE_ALL, leaves serial and reference 0, and the clip lookup then finds nothing.
    gCbData.erase(it);
  }
  // The block is read as a CLIPSPEC only when it is at least that large; otherwise the recording
  // is handled as if no result came.
  const CLIPSPEC* result = data && size >= sizeof(CLIPSPEC) ? static_cast<const CLIPSPEC*>(data) : nullptr;
  DEV_CLIP* c = DEV_CLIP_BY_SERIAL(cb.clipSerial);
  DEVMAN_DEVICE* owner = nullptr;
  DEVMAN_CMD* cmd = _CMD_BY_REF(cb.cmdRef, &owner);
  if (c && c->device) {
    if (error) {
      // A clip whose open or close failed has no further use and is removed. A failed play, stop
      // or search leaves it open for the next command.
      if (mcmd == kMPR_OPEN_PLAY || mcmd == kMPR_CLOSE_PLAY || mcmd == kMPR_OPEN_RECORD || mcmd == kMPR_CLOSE_RECORD)
        DEV_CLIP_REMOVE(c);
      _LOG_ERROR("[MPR] Command failed", error, nullptr);
      if (cmd) {
        Str255 text;
        MPR_ERROR2TEXT(error, text);
        cmd->result = kDEVMAN_RESULT_FAILED;
        DEVMAN_TEXT_SET(cmd->resultText, sizeof cmd->resultText, text);
      }
    } else {
      // From now on this reference addresses the clip in the player; the commands of
      // _CLIP_COMMAND_MPR and the close pass it along.
      if (mcmd == kMPR_OPEN_PLAY || mcmd == kMPR_OPEN_RECORD) c->deviceClipRef = clipRef;
      if (cmd) _FAIL_TEXT(cmd, kDEVMAN_RESULT_DONE, kDEV_CLIP_TEXT_OK);
      if (mcmd == kMPR_CLOSE_PLAY) {
        DEV_CLIP_REMOVE(c);
      } else if (mcmd == kMPR_CLOSE_RECORD) {
        if (result) {
          // The entry is registered before the clip is removed, since _REGISTER reads the
          // container and entry ids from it. The end time is the duration, and the client gets it
          // in tc1.
          _REGISTER(c, result->name, result->clipId, SMPTE_WORD(result->sel.end));
          if (cmd) cmd->tc1 = result->sel.end;
        }
        DEV_CLIP_REMOVE(c);
      } else if (mcmd == kMPR_OPEN_RECORD) {
        // The player may have chosen its own name and file id. Without a result block the clip's
        // requested name is used, with file id 0.
        if (result) _REGISTER(c, result->name, result->clipId, 0);
        else _REGISTER(c, c->spec.name, 0, 0);
      }
    }
  }
  // Freed only here because result points into this block.
  if ((mcmd == kMPR_CLOSE_RECORD || mcmd == kMPR_CLIPLIST) && data) MEM_DISPOSE_PTR(&data);
  // Last step: ending the command can lead to further work on the device, and by now the clip list
  // is up to date.
  if (cmd) _DEVMAN_DEVICE_CMD_CALLBACK_ONE(owner, cmd);
  return 0;
}

// A player command on the clip, with a reference to the clip and the command in progress.
u32 _CLIP_CONTROL(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* clip, u16 mcmd, u32 clipRef, const void* data,
                  u32 size) {
  // Key 0 is skipped on wrap, so a key in use is never 0.
  if (++gCbKey == 0) ++gCbKey;
  const u32 key = gCbKey;
  // Entered before the player is called, because a completion that runs inside the call looks the
  // key up at once. Without a command in progress the reference is 0.
  gCbData[key] = CbData{clip ? clip->serial : 0, cmd ? DEVMAN_DEVICE_CMD_REF(d) : 0};
  if (!_CONTROL(d->player, mcmd, clipRef, data, size, _DEVMAN_DEVICE_CLIP_HANDLER_MPR_COMPLETION, key, cmd)) {
    // After a refusal the entry is taken out here, or it would stay in the map.
    gCbData.erase(key);
    return 0;
  }
  // 2 is answered even if the completion has already run, so callers must not use clip or cmd
  // afterwards without finding them again.
  return 2;
}

u32 _CLIP_LOAD_MPR(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* clip) {
  u32 containerId = clip->spec.containerId;
  DEVMAN_CONTAINER_ENTRY* found = DEVMAN_FIND_CONTAINER_ENTRY_EX(&containerId, clip->spec.entryId);
  if (!found) {
    _LOG_ERROR("_DEVMAN_FIND_MEDIAFILE failed", 0, nullptr);
    return 0;
  }
  // Entry and container are copied, so the steps below do not depend on the list records staying
  // where they are.
  const DEVMAN_CONTAINER_ENTRY entry = *found;
  DEVMAN_CONTAINER* foundContainer = DEVMAN_FIND_CONTAINER(containerId);
  DEVMAN_CONTAINER container{};
  if (foundContainer) container = *foundContainer;
  CLIPSPEC spec{};
  // Containers of kind 2 get no path from the entry's file spec. For them the URL below can supply
  // one.
  if (!foundContainer || container.kind != 2) {
    QVFSSPEC file = entry.file;
    if (FT_FSSpec2PATHNAME(&file, spec.path) == 0) spec.flags |= kCLIPSPEC_NAME_FILE | kCLIPSPEC_PATH;
  }
  if (foundContainer && container.url[0]) {
    // The name becomes the URL's file field, so a name that is not plain would change more than
    // the file. Without a command there is nobody to tell, and the test is skipped.
    if (cmd && !OS_NAME_IS_PLAIN(_NAME(entry.file.name))) {
      _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, kTEXT_BAD_NAME);
      return 0;
    }
    std::memcpy(spec.url, container.url, sizeof container.url);
    spec.url[sizeof container.url - 1] = 0;
    spec.flags |= kCLIPSPEC_NAME_FILE | kCLIPSPEC_URL;
    QV_FS_OBJ_OBJURL_SET_VAL(spec.url, kOBJURL_FILE, entry.file.name);
    // The file's own path wins; one is derived from the URL only when there is none yet.
    if (spec.path[0] == 0 && QV_FS_OBJ_OBJURL_GET_PATHNAME(spec.url, kOBJURL_STYLE_MAC, spec.path, 1) > 0)
      spec.flags |= kCLIPSPEC_PATH;
  }
  STR_COPY_MAX(clip->spec.name, entry.file.name, 63);
  STR_COPY_MAX(spec.name, entry.file.name, 63);
  clip->spec.entryKind = entry.kind;
  spec.clipId = entry.kind;
  spec.flags |= kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_CLIPID | kCLIPSPEC_POSITION;
  // The player opens just the part between the clip's in and out points, with both ends marked as
  // given.
  spec.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
  spec.sel.start = clip->spec.in;
  spec.sel.end = clip->spec.out;
  // Clip reference 0: the player has no reference for this clip until the open completes.
  return _CLIP_CONTROL(d, cmd, clip, kMPR_OPEN_PLAY, 0, &spec, sizeof spec);
}

u32 _CLIP_COMMAND_MPR(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* clip) {
  // 3 tells _CLIP_OTHER that the command was not handled; codes missing from the switch below end
  // the same way.
  if (!cmd) return 3;
  const u32 ref = clip->deviceClipRef;
  f32 speed = 0;
  i16 step = 0;
  switch (cmd->code) {
    case kDEVMAN_CMD_STOP: return _CLIP_CONTROL(d, cmd, clip, kMPR_STOP, ref, nullptr, 0);
    case kDEVMAN_CMD_PAUSE: return _CLIP_CONTROL(d, cmd, clip, kMPR_STILL_CMD, ref, nullptr, 0);
    case kDEVMAN_CMD_PLAY:
      // The speed is passed only when param4 is 1. Otherwise the player gets no data.
      speed = -1.0f;
      return _CLIP_CONTROL(d, cmd, clip, kMPR_PLAY, ref, cmd->param4 == 1 ? &speed : nullptr, sizeof speed);
    case kDEVMAN_CMD_REWIND: return _CLIP_CONTROL(d, cmd, clip, kMPR_REW, ref, nullptr, 0);
    case kDEVMAN_CMD_FAST_FORWARD: return _CLIP_CONTROL(d, cmd, clip, kMPR_FFD, ref, nullptr, 0);
    case kDEVMAN_CMD_VAR_PLAY:
      speed = _VAR_SPEED(cmd);
      return _CLIP_CONTROL(d, cmd, clip, kMPR_SHUTTLE, ref, &speed, sizeof speed);
    case kDEVMAN_CMD_NEXT: case kDEVMAN_CMD_PREVIOUS:
      step = cmd->code == kDEVMAN_CMD_NEXT ? 1 : -1;
      return _CLIP_CONTROL(d, cmd, clip, kMPR_STEP, ref, &step, sizeof step);
    // A timed start needs two times: tc1 replaces the time of day in the current clock, saying
    // when to act, and tc2 is the time code in the clip.
    case kDEVMAN_CMD_SYNC_PLAY: case kDEVMAN_CMD_SYNC_STILL: {
      TIMED t{};
      t.flags = kTIMED_TC | kTIMED_CLOCK;
      TIM_GETCURTIME(&t.clock);
      QVT_SET_TIME_WORD(&t.clock, SMPTE_WORD(cmd->tc1));
      t.tc = cmd->tc2;
      const u16 m = cmd->code == kDEVMAN_CMD_SYNC_PLAY ? kMPR_TIMED_PLAY_CMD : kMPR_TIMED_STILL_CMD;
      return _CLIP_CONTROL(d, cmd, clip, m, ref, &t, sizeof t);
    }
    case kDEVMAN_CMD_SEARCH_TC: case kDEVMAN_CMD_SEARCH_TCF: {
      CLIPSELECTION sel{};
      sel.flags = kCLIPSEL_TC;
      sel.tc = cmd->tc1;
      return _CLIP_CONTROL(d, cmd, clip, kMPR_GOTO, ref, &sel, sizeof sel);
    }
    case kDEVMAN_CMD_START_RECORDING: return _CLIP_CONTROL(d, cmd, clip, kMPR_RECORD_ON, ref, nullptr, 0);
    case kDEVMAN_CMD_STOP_RECORDING: return _CLIP_CONTROL(d, cmd, clip, kMPR_RECORD_OFF, ref, nullptr, 0);
    case kDEVMAN_CMD_CLIP_CUE: case kDEVMAN_CMD_CLIP_ACTIVATE:
      return _CLIP_CONTROL(d, cmd, clip, kMPR_SELECT, ref, nullptr, 0);
    default: return 3;
  }
}

u32 _PREPARE_RECORD_MPR(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd, DEV_CLIP* clip) {
  // The new entry id and failure texts go back in the command, so preparing a recording without
  // one is refused.
  if (!cmd) return 0;
  DEVMAN_CONTAINER* found = DEVMAN_FIND_CONTAINER(clip->spec.containerId);
  if (!found) return 0;
  const DEVMAN_CONTAINER container = *found;
  // The name becomes the recorded file's name and the URL's file field.
  if (!OS_NAME_IS_PLAIN(_NAME(clip->spec.name))) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, kTEXT_BAD_NAME);
    return 0;
  }
  // Two entries of one container may not share a name, so the recording is refused before the
  // player creates anything.
  if (DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(clip->spec.containerId, clip->spec.name) != 0) {
    _FAIL_TEXT(cmd, kDEVMAN_RESULT_FAILED, "Filename already existing");
    return 0;
  }
  CLIPSPEC spec{};
  if (container.kind != 2) {
    QVFSSPEC folder = container.folder;
    if (FT_FSSpec2PATHNAME(&folder, spec.path) == 0) spec.flags |= kCLIPSPEC_NAME_FILE | kCLIPSPEC_PATH;
  }
  // param4 counts the formats from 1; 0 or a number past the list leaves the player's setting
  // alone. Example: 2 takes the record at index 1, "6 Mbps", and sends its number 3 as a float.
  if (d->formats && cmd->param4 >= 1 && cmd->param4 <= d->formatCount) {
    auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    if (prop) {
      prop->code = FOURCC("VBIR");
      prop->value = f32(MEM_DB_AT<DEVMAN_REC_FORMAT>(d->formats, cmd->param4 - 1)->number);
      // No command and no completion are passed, so a player that refuses the property does not
      // fail the recording.
      _CONTROL(d->player, kMPR_SET_PROPS, 0, prop, sizeof *prop, nullptr, 0, nullptr);
      MEM_DISPOSE_PTR(&prop);
    }
  }
  // The id is made now, so the client learns it in param2 and the entries registered at open and
  // close carry the same one.
  clip->spec.entryId = GET_UID();
  cmd->param2 = clip->spec.entryId;
  STR_COPY_MAX(spec.name, clip->spec.name, 63);
  spec.flags |= kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_POSITION;
  // Container URL and client settings share the url field, so the settings are used only for
  // containers without a URL, and another flag tells the player which of the two it holds.
  if (container.url[0]) {
    std::memcpy(spec.url, container.url, sizeof container.url);
    spec.url[sizeof container.url - 1] = 0;
    spec.flags |= kCLIPSPEC_URL;
    QV_FS_OBJ_OBJURL_SET_VAL(spec.url, kOBJURL_FILE, clip->spec.name);
  } else if (cmd->extraSize == sizeof(CLIPSTUFF) + kDEVMAN_RECORD_SETTINGS_SIZE) {
    std::memcpy(spec.url, clip->recordSettings, kDEVMAN_RECORD_SETTINGS_SIZE);
    spec.flags |= kCLIPSPEC_DRIVER2;
  }
  // A time of 0 means no planned end: the selection is left empty.
  if (SMPTE_WORD(cmd->tc1) != 0) {
    spec.sel.flags = kCLIPSEL_END;
    spec.sel.end = cmd->tc1;
  }
  return _CLIP_CONTROL(d, cmd, clip, kMPR_OPEN_RECORD, 0, &spec, sizeof spec);
}

// The four recording formats of a VSR-2000 that offers them.
void _REBUILD_FORMATS(DEVMAN_DEVICE* d, const DEVDESC* desc) {
  // The old list goes first, so a player that no longer offers formats ends up with none.
  MEM_DISPOSE_PTR(&d->formats);
  d->formatCount = 0;
  if (desc->type != kMPR_VSR || !(desc->caps3 & 0x1)) return;
  static const struct { const char* name; u32 number; u32 rate; } kFormats[] = {
      {"8 Mbps", 4, 8}, {"6 Mbps", 3, 6}, {"4 Mbps", 4, 4}, {"2 Mbps", 1, 2}};
  for (const auto& f : kFormats) {
    // When memory runs out the list stays shorter, and formatCount still matches the records that
    // exist.
    if (!MEM_DB_ADD_AT_END(&d->formats, sizeof(DEVMAN_REC_FORMAT), kMEM_CLEAR)) break;
    DEVMAN_REC_FORMAT* r = MEM_DB_AT<DEVMAN_REC_FORMAT>(d->formats, d->formatCount++);
    Str255 p;
    QV_PSTR_FROM_C(p, f.name, 35);
    DEVMAN_TEXT_SET(r->name, sizeof r->name, p);
    r->number = f.number;
    r->rate = f.rate;
  }
}

// Replaces the name, description, capabilities and player fields of the device info. The
// capability word is assigned, not merged, so callers add kMED_CAP_REC_FORMATS afterwards.
void _DEVMAN_DEVICE_MPR_DESC2INFO(const DEVDESC* desc, MED_INFO* info) {
  DEVMAN_TEXT_SET(info->name, sizeof info->name, desc->name);
  Str255 label;
  STR_COPY_MAX(label, desc->label, 99);
  DEVMAN_TEXT_SET(info->description, sizeof info->description, label);
  info->capabilities = DEVMAN_PLAYER_CAP_WORD(desc->caps1, desc->caps2, desc->caps3, false);
  MED_INFO_PLAYER& p = info->u.player;
  // Reads a time from the description by byte offset, so the offsets below must follow the layout
  // of DEVDESC.
  auto slot = [desc](u32 offset) {
    SMPTERec r;
    std::memcpy(&r, reinterpret_cast<const u8*>(desc) + offset, sizeof r);
    return r;
  };
  p.searchDuration = slot(524);
  p.preroll = slot(540);
  p.postroll = slot(544);
  p.playLatency = slot(520);
  p.recStartLatency = slot(532);
  p.recStopLatency = slot(536);
  p.prerollTime = slot(528);
  p.ten = 10;
  p.timedPlayLatency = slot(512);
  // This is the limit _CLIP_LOAD checks new clips against.
  p.maxOpenClips = desc->maxPlayClips;
}

// Turns the player's state into the device's status bits. Example: playing, online and with media
// gives 0x01 plus 0x100, so 0x101.
u32 _STATE_WORD(const DEVSTATUS* s) {
  u32 w = 0;
  const u32 st = s->state;
  if (st & kMPR_STATE_IDLE) w |= 0x02;
  if (st & kMPR_STATE_PLAY) w |= 0x01;
  if (st & kMPR_STATE_STILL) w |= 0x04;
  if (st & kMPR_STATE_REW) w |= 0x10;
  if (st & kMPR_STATE_FFD) w |= 0x20;
  if (st & kMPR_STATE_SHUTTLE) w |= 0x40;
  // Recording replaces the motion bits instead of joining them: play and record together give
  // 0x400, and with media 0x500. The device bits that follow are added in either case, so this
  // line has to stay before them.
  if (st & kMPR_STATE_RECORD) w = 0x400;
  const u32 ds = s->devStatus;
  if (ds & kMPR_DEVST_OFFLINE) w |= 0x8000;
  if (ds & kMPR_DEVST_LOCAL) w |= 0x4000;
  if (ds & 0x08) w |= 0x200;
  // The player reports missing media, the device status reports media present, so the bit is set
  // when the player's flag is clear.
  if (!(ds & kMPR_DEVST_NO_MEDIA)) w |= 0x100;
  return w;
}

u32 _DEVMAN_DEVICE_MPR_STATUS_CHANGED(u32, DEVSTATUS* status, DEVDESC* desc, u32 handle) {
  // The hook carries the handle, not a pointer, so a status for a device that has gone finds
  // nothing.
  DEVMAN_DEVICE* d = DEVMAN_FIND_BY_HANDLE(handle);
  if (!d) return 0;
  if (desc) {
    _REBUILD_FORMATS(d, desc);
    _DEVMAN_DEVICE_MPR_DESC2INFO(desc, &d->info);
    // Must come after the description is taken over, which overwrites the capability word.
    if (d->formatCount) d->info.capabilities |= kMED_CAP_REC_FORMATS;
    DEVMAN_UI_REFRESH();
  }
  if (status) {
    MED_STATUS_CLIPS& c = d->status.u.clips;
    c.state = _STATE_WORD(status);
    const u32 speed = FLOAT_TO_FIXED(status->speed);
    const bool newSpeed = speed != c.speed;
    c.speed = speed;
    // Time-code commands that watch this player are timed from its position and speed.
    if (SMPTE_WORD(status->tc) != SMPTE_WORD(c.position)) {
      // The new position is stored first, then the watching commands are served. They may lead to
      // the device's removal, so it is checked before d and c are used again.
      c.position = status->tc;
      DEVMAN_PLAYER_TC_CHANGE(d, status->speed);
      if (!DEVMAN_EXIST(d)) return 0;
    } else if (newSpeed) {
      // A changed speed is reported by itself only when the position stood still; the call above
      // already passes the speed.
      DEVMAN_PLAYER_TC_RATE(d, status->speed);
    }
    c.time2 = SMPTE_WORD(status->tc2);
    std::memcpy(&c.openClips, &status->playClips, sizeof c.openClips);
  }
  return 0;
}

void _OPEN(DEVMAN_DEVICE* d) {
  // The player's number is kept in the first bytes of the device settings, where the picker of
  // operation 4 puts it.
  std::memcpy(&d->player, d->info.settings, sizeof d->player);
  DEVDESC desc{};
  // A device without a player, or whose player can't be described, stays without a status hook and
  // keeps the info it had.
  if (d->player && MPR_DESCRIBE(d->player, &desc)) {
    _REBUILD_FORMATS(d, &desc);
    _DEVMAN_DEVICE_MPR_DESC2INFO(&desc, &d->info);
    if (d->formatCount) d->info.capabilities |= kMED_CAP_REC_FORMATS;
    MPR_ADD_STATUS_HOOK(d->player, _DEVMAN_DEVICE_MPR_STATUS_CHANGED, d->handle);
  }
}

void _CLOSE(DEVMAN_DEVICE* d) {
  // Hook and handle must be the same as in _OPEN, and d->player still the player that was opened.
  if (d->player) MPR_DEL_STATUS_HOOK(d->player, _DEVMAN_DEVICE_MPR_STATUS_CHANGED, d->handle);
  MEM_DISPOSE_PTR(&d->formats);
  d->formatCount = 0;
  d->driver = nullptr;
}

// Operation 5: a command that did not take the clip path, for the player's first clip.
u32 _EXECUTE(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  u16 mcmd = 0;
  // speed, step and sel are declared outside the switch because data points to one of them when
  // the player is called.
  f32 speed = -1.0f;
  i16 step = 0;
  CLIPSELECTION sel{};
  const void* data = nullptr;
  u32 size = 0;
  switch (cmd->code) {
    case kDEVMAN_CMD_STOP: mcmd = kMPR_STOP; break;
    case kDEVMAN_CMD_PAUSE: mcmd = kMPR_STILL_CMD; break;
    // Without a clip a synchronised play is an ordinary play; its times are not used here.
    case kDEVMAN_CMD_PLAY: case kDEVMAN_CMD_SYNC_PLAY:
      mcmd = kMPR_PLAY;
      if (cmd->param4 == 1) data = &speed, size = sizeof speed;
      break;
    case kDEVMAN_CMD_REWIND: mcmd = kMPR_REW; break;
    case kDEVMAN_CMD_FAST_FORWARD: mcmd = kMPR_FFD; break;
    case kDEVMAN_CMD_EJECT: mcmd = kMPR_EJECT; break;
    case kDEVMAN_CMD_VAR_PLAY:
      mcmd = kMPR_SHUTTLE;
      speed = _VAR_SPEED(cmd);
      data = &speed, size = sizeof speed;
      break;
    case kDEVMAN_CMD_NEXT: case kDEVMAN_CMD_PREVIOUS:
      mcmd = kMPR_STEP;
      step = cmd->code == kDEVMAN_CMD_NEXT ? 1 : -1;
      data = &step, size = sizeof step;
      break;
    case kDEVMAN_CMD_RECORD: mcmd = kMPR_RECORD_ON; break;
    case kDEVMAN_CMD_SEARCH_TC: case kDEVMAN_CMD_SEARCH_TCF:
      mcmd = kMPR_GOTO;
      sel.flags = kCLIPSEL_TC;
      sel.tc = cmd->tc1;
      data = &sel, size = sizeof sel;
      break;
    default:
      // No player command fits, so the command ends here at once and 1 says it is dealt with.
      _FAIL_TEXT(cmd, kDEVMAN_RESULT_NOT_SUPPORTED, kDEVMAN_TEXT_NOT_SUPPORTED);
      _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, cmd);
      return 1;
  }
  // The completion finds the command by its reference, and only while it is still in progress.
  const u32 ref = DEVMAN_DEVICE_CMD_REF(d);
  // 2 leaves the command to the completion. 0 means refused: result and text are set by then, but
  // the command has not been ended here.
  return _CONTROL(d->player, mcmd, kMPR_FIRST_CLIP, data, size, _DEVMAN_DEVICE_HANDLER_MPR_COMPLETION, ref, cmd) ? 2 : 0;
}

}  // namespace

// ---- the clip list ----

DEV_CLIP* DEV_CLIP_NEW() {
  auto* c = static_cast<DEV_CLIP*>(MEM_LLD_CREATE_END(&gClips, sizeof(DEV_CLIP), kMEM_CLEAR));
  if (!c) return nullptr;
  // Serial 0 stands for no clip in CbData and DEV_CLIP_BY_SERIAL, so it is skipped on wrap.
  if (++gClipSerial == 0) ++gClipSerial;
  c->serial = gClipSerial;
  DEVMAN_CL_REFRESH();
  return c;
}

// The clip is freed, so pointers to it are dead afterwards. One that is not in the list is logged
// and left alone.
void DEV_CLIP_REMOVE(DEV_CLIP* clip) {
  if (!DEV_CLIP_EXISTS(clip)) {
    _LOG_ERROR("Clip remove not found", -1, nullptr);
    return;
  }
  MEM_LLD_DELETE(clip, &gClips);
  DEVMAN_CL_REFRESH();
}

DEV_CLIP* DEV_CLIP_LIST() { return gClips; }

// Compares addresses without reading the clip, so a dead pointer may be passed. A newer clip at
// the same address would pass too, which is why completions go by serial.
bool DEV_CLIP_EXISTS(const DEV_CLIP* clip) {
  if (!clip) return false;
  for (DEV_CLIP* c = gClips; c; c = c->next)
    if (c == clip) return true;
  return false;
}

DEV_CLIP* DEV_CLIP_BY_SERIAL(u32 serial) {
  if (serial == 0) return nullptr;
  for (DEV_CLIP* c = gClips; c; c = c->next)
    if (c->serial == serial) return c;
  return nullptr;
}

DEV_CLIP* DEV_CLIP_FIND(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd) {
  // Id 0 is refused up front: it would match clips without a client key or server number.
  if (!device || !cmd || cmd->clipId == 0) return nullptr;
  for (DEV_CLIP* c = gClips; c; c = c->next)
    if (c->device == device && (c->spec.clipNumber == cmd->clipId || c->spec.clientKey == cmd->clipId)) return c;
  return nullptr;
}

DEV_CLIP* DEV_CLIP_FIND_HOT_CLIP(DEVMAN_DEVICE* device) {
  for (DEV_CLIP* c = gClips; c; c = c->next)
    if (c->device == device && c->hot) return c;
  return nullptr;
}

// Recounts the device's clips, leaving out purgable ones, and brings the state in line with the
// count.
void DEV_CLIP_UPDATE_CLIPSTATUS(DEVMAN_DEVICE* device) {
  if (!device) return;
  u32 n = 0;
  for (DEV_CLIP* c = gClips; c; c = c->next) n += c->device == device && !c->purgable;
  MED_STATUS_CLIPS& s = device->status.u.clips;
  s.openClips = n;
  if (n > 0) {
    s.state |= 0x100;
  } else if (s.state & 0x100) {
    s.state = 0;
    s.position = SMPTE_REC(kSMPTE_NO_TIME);
    s.time2 = 0;
  }
  DEVMAN_CL_REFRESH();
}

void DEV_CLIP_REMOVE_DEVICE(DEVMAN_DEVICE* device) {
  for (DEV_CLIP* c = gClips; c;) {
    // Read before the removal, which frees c.
    DEV_CLIP* next = c->next;
    if (c->device == device) DEV_CLIP_REMOVE(c);
    c = next;
  }
}

void DEV_CLIP_DISPOSE_ALL() {
  while (gClips) DEV_CLIP_REMOVE(gClips);
  // Player commands may still be under way. Their completions find no key now and so touch no
  // clip.
  gCbData.clear();
  gClipCounter = 0;  // a new server run numbers its clips from 1 again
}

// ---- commands ----

void DEVMAN_DEVICE_CLIP_SYNC(const DEVMAN_CLIP_SYNC_REC* records, u32 count, u32 pipe) {
  if (pipe == 0) return;
  std::vector<u32> unused;
  for (DEV_CLIP* c = gClips; c; c = c->next) {
    // Clips of other connections are not this client's to give up.
    if (!c->device || c->unloading || c->pipe != pipe) continue;
    bool listed = false;
    for (u32 i = 0; i < count && records && !listed; ++i)
      listed = records[i].deviceId == c->device->info.id && records[i].entryId == c->spec.entryId;
    if (!listed) unused.push_back(c->serial);
  }
  // The clips are looked up again one by one, since unloading one may remove others.
  for (u32 serial : unused) {
    DEV_CLIP* c = DEV_CLIP_BY_SERIAL(serial);
    if (!c || !c->device || c->unloading) continue;
    _LOG_ERROR("Found a clip that is no longer being used => Purge", 0, c->spec.name);
    // The unload runs as an ordinary command in the client's name, so it takes the same path as
    // one the client sends.
    DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
    if (!cmd) return;
    DEVMAN_DEVICE* d = c->device;
    cmd->code = kDEVMAN_CMD_CLIP_UNLOAD;
    cmd->clipId = c->clipId;
    cmd->deviceId = d->info.id;
    cmd->device = d->handle;
    cmd->replyPipe = pipe;
    // A command that was not accepted still belongs to this function and is freed here.
    if (!DEVMAN_DEVICE_CMD_EXECUTE(d, cmd)) MEM_DISPOSE_PTR(&cmd);
  }
}

// True means the clip path took the command, failures included. False leaves it untouched, for a
// device without clip handler or without the clip capability.
bool DEVMAN_DEVICE_CLIP_CMD(DEVMAN_DEVICE* d) {
  DEVMAN_CMD* cmd = d ? d->_PENDING : nullptr;
  if (!cmd || !d->clipHandler || !(d->info.capabilities & kMED_CAP_CLIP_PATH)) return false;
  switch (cmd->code) {
    case kDEVMAN_CMD_CLIP_LOAD: _CLIP_LOAD(d, cmd); break;
    case kDEVMAN_CMD_CLIP_UNLOAD: _CLIP_UNLOAD(d, cmd); break;
    case kDEVMAN_CMD_PREPARE_RECORD: _PREPARE_RECORD(d, cmd); break;
    case kDEVMAN_CMD_STORE_RECORDED: _STORE_RECORDED(d, cmd); break;
    default: _CLIP_OTHER(d, cmd); break;
  }
  return true;
}

// ---- the media player handler pair ----

u32 _DEVMAN_DEVICE_HANDLER_MPR(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd) {
  if (!d) return 0;
  switch (op) {
    case 1:
      _OPEN(d);
      return 1;
    case 2:
      _CLOSE(d);
      return 1;
    case 3:
      return 0;
    case 4: {
      Str255 name;
      DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, name);
      // 0 means nothing was picked, and the device keeps its player.
      const u32 picked = MPR_DEVICE_PICKER(nullptr, name, nullptr, 0);
      if (picked) {
        // Only the settings change here. d->player still holds the old player, so _CLOSE takes the
        // hook off the right one before _OPEN reads the new number.
        std::memcpy(d->info.settings, &picked, sizeof picked);
        _CLOSE(d);
        _OPEN(d);
      }
      return 1;
    }
    case 5:
      return cmd ? _EXECUTE(d, cmd) : 0;
    default:
      return 0;
  }
}

u32 _DEVMAN_DEVICE_CLIP_HANDLER_MPR(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd, DEV_CLIP* clip) {
  if (!d || !clip) return 0;
  switch (op) {
    case 6: return _CLIP_LOAD_MPR(d, cmd, clip);
    case 7: return _CLIP_COMMAND_MPR(d, cmd, clip);
    // Also reached through _UNLOAD_ASIDE with a null command. The clip is not removed here: the
    // completion does it, whether the close succeeds or fails.
    case 8: return _CLIP_CONTROL(d, cmd, clip, kMPR_CLOSE_PLAY, clip->deviceClipRef, nullptr, 0);
    case 9: {
      const u32 serial = clip->serial;
      const u32 r = _CLIP_CONTROL(d, cmd, clip, kMPR_CLOSE_RECORD, clip->deviceClipRef, nullptr, 0);
      // A refused close gets no completion to remove the clip, so it is done here, by serial.
      if (r == 0) _REMOVE_IF_THERE(serial);
      return r;
    }
    case 10: return _PREPARE_RECORD_MPR(d, cmd, clip);
    default: return 0;
  }
}

#ifdef TAVIK_TEST_SEAMS
// Points to one static record, which the next player command overwrites.
const DEVMAN_MPR_TEST_CALL* DEVMAN_MPR_TEST_LAST_CONTROL() { return &gLastControl; }
#endif
