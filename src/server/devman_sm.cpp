// The sound channel handler (type 2): every command of a sound channel takes the clip path. A clip
// holds a sound player (after Clip Load) or a recorder (after Prepare Record) of the sound layer,
// and at most one fade or fader automation.
//
// Fade steps come on the fader's timer thread. A step never touches the clip or the sound layer:
// it leaves the level in the fade record, and the channel's idle applies it on the main thread.
// Unloading a clip or closing the channel kills the fade first, which waits for a step under way.
#include "server/devman_sm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "media/media.h"
#include "media/sm.h"
#include "peripherals/cd_drive.h"
#include "platform/os_alsa.h"
#include "platform/os_cdrom.h"
#include "platform/os_folders.h"
#include "platform/os_sndin.h"
#include "platform/os_sound.h"
#include "routers/fader.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "streams/acap.h"
#include "streams/gvr_router.h"
#include "streams/mst.h"

namespace {

// A clip's fade or automation, and the level its last step left for the idle.
struct SmFade {
  // Owned by this record; _KILL_FADE ends it before the record is deleted, since its steps write
  // into the record.
  FaderTask* task;
  // Set to 1 by a step after it has stored level, and swapped back to 0 by the idle when it takes
  // that level.
  std::atomic<u8> pending;
  std::atomic<u32> level;
};

// A recording format offered to clients; rate is in whole Hz and gets shifted into the upper 16
// bits where it is used.
struct SmFormat {
  const char* name;
  u32 rate;
  u16 channels;
};
// The order is part of the interface: _OPEN numbers the entries from 1, and _PREPARE uses the same
// number, less one, as index. Reordering changes what a stored format number selects.
constexpr SmFormat kFORMATS[] = {
    {"Broadcast", 44100, 2}, {"Broadcast (Mono)", 44100, 1}, {"16 Bits - 22 KHz", 22050, 2}, {"Testing", 22050, 1}};

const char kTEXT_BAD_NAME[] = "[Clips] Name not allowed for a file";

SmChannelPrefs* _PREFS(DEVMAN_DEVICE* d) { return reinterpret_cast<SmChannelPrefs*>(d->info.settings); }
SM_CLIP* _SOUND(DEV_CLIP* c) { return static_cast<SM_CLIP*>(c->soundObject); }
SmFade* _FADE(DEV_CLIP* c) { return static_cast<SmFade*>(c->fadeTask); }

// A null text becomes an empty Pascal string, so the error call always gets a string to read.
void _LOG(const char* where, i32 code, ConstStringPtr text = nullptr) {
  Str255 w, empty = {0};
  QV_PSTR_FROM_C(w, where);
  QV_CORE_ERROR(w, code, text ? text : empty);
}

void _SET_PSTR(u8* slot, u32 size, const char* text) {
  Str255 p;
  QV_PSTR_FROM_C(p, text);
  DEVMAN_TEXT_SET(slot, size, p);
}

// Stops and frees the clip's fade; no step runs once this returns.
void _KILL_FADE(DEV_CLIP* c) {
  SmFade* f = _FADE(c);
  if (!f) return;
  // The task was given this record as its refcon, so it has to end before the delete; the other
  // way round, a late step would write into freed memory.
  FADER_TASK_KILL(&f->task);
  delete f;
  c->fadeTask = nullptr;
}

// A new fade record around a task made by make(callback, refcon); false when none was made.
template <typename F>
bool _NEW_FADE(DEV_CLIP* c, F make) {
  // The old fade goes before the new one is made, so a failing make leaves the clip without a fade
  // rather than with the previous one.
  _KILL_FADE(c);
  // Value-initialised, so pending starts at 0 and the idle applies no level until a first step has
  // arrived.
  auto* f = new SmFade{};
  f->task = make(f);
  if (!f->task) {
    delete f;
    return false;
  }
  c->fadeTask = f;
  return true;
}

// The clip's sound closed, its fade killed, and the clip removed.
void _RELEASE(DEV_CLIP* c) {
  // The fade goes first, then a recording is finished, then the sound is closed. The clip is
  // removed last because the steps before it still read its fields; callers must not use it
  // afterwards.
  _KILL_FADE(c);
  SM_CLIP* s = _SOUND(c);
  if (c->recording) SM_REC_FINISH(&s, 0);
  SM_CLOSE(&s);
  c->soundObject = nullptr;
  DEV_CLIP_REMOVE(c);
}

u32 _FRAMES(SMPTERec tc) { return SMPTE_TIME2FRAMES(SMPTE_WORD(tc)); }

// Applies waiting fade levels to all clips of this channel, then reports position, name and state
// from the hot clip alone. Without a hot clip, position and name are cleared and state stays as it
// was.
void _IDLE(DEVMAN_DEVICE* d) {
  for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next) {
    if (c->device != d) continue;
    SmFade* f = _FADE(c);
    // The exchange reads and clears the mark in one operation. Several steps between two idles
    // collapse into the latest level, and a step landing between the exchange and the load merely
    // has its level applied again at the next idle.
    if (f && f->pending.exchange(0)) SM_SET_VOLUME(_SOUND(c), f->level.load());
  }
  MED_STATUS_CLIPS& st = d->status.u.clips;
  DEV_CLIP* hot = DEV_CLIP_FIND_HOT_CLIP(d);
  if (!hot) {
    st.position = SMPTE_REC(kSMPTE_NO_TIME);
    d->status.clipName[0] = 0;
    return;
  }
  // Read into a local, so a failed property call leaves the previously reported position in place.
  SMPTERec pos = SMPTE_REC(kSMPTE_NO_TIME);
  if (SM_GET_PROPERTY(_SOUND(hot), kSM_PROP_TC, &pos)) st.position = pos;
  DEVMAN_TEXT_SET(d->status.clipName, sizeof d->status.clipName, hot->spec.name);
  // A recording keeps the state its start and stop commands set.
  if (!hot->recording) st.state = 0x100 | (SM_GET_PLAY_STATUS(_SOUND(hot)) ? 0x01 : 0x02);
}

void _OPEN(DEVMAN_DEVICE* d) {
  MED_INFO& i = d->info;
  i.capabilities = kMED_CAP_SOUND;
  i.u.sound.fifteen = 15;
  i.u.sound.zero = 0;
  i.u.sound.maxOpenClips = 8;
  _SET_PSTR(i.description, sizeof i.description, "Sound Player");
  _SET_PSTR(i.connection, sizeof i.connection, "Embedded");
  // The old list is dropped first, so opening again rebuilds the formats instead of appending a
  // second set.
  MEM_DISPOSE_PTR(&d->formats);
  d->formatCount = 0;
  u32 number = 0;
  for (const SmFormat& f : kFORMATS) {
    // On a failed allocation the loop ends early; formatCount counts just the records that were
    // really added.
    if (!MEM_DB_ADD_AT_END(&d->formats, sizeof(DEVMAN_REC_FORMAT), kMEM_CLEAR)) break;
    // The record is looked up after the add, which takes the address of d->formats and may move
    // the block.
    DEVMAN_REC_FORMAT* r = MEM_DB_AT<DEVMAN_REC_FORMAT>(d->formats, d->formatCount++);
    _SET_PSTR(r->name, sizeof r->name, f.name);
    r->number = ++number;
    // The rate sits in the upper 16 bits: 44100 becomes 0xAC440000, which still fits in a u32. A
    // rate of 65536 or more would not.
    r->sampleRate = f.rate << 16;
    r->channels = f.channels;
    r->fileFormat = FOURCC("AIFF");
    r->rate = 0;
  }
  d->status.u.clips.position = SMPTE_REC(kSMPTE_NO_TIME);
}

void _CLOSE(DEVMAN_DEVICE* d) {
  // The clips go first: their fades and sounds must not outlive the channel.
  for (DEV_CLIP* c = DEV_CLIP_LIST(); c;) {
    // The next pointer is fetched before _RELEASE, which removes c from the list.
    DEV_CLIP* next = c->next;
    if (c->device == d) _RELEASE(c);
    c = next;
  }
  MEM_DISPOSE_PTR(&d->formats);
  d->formatCount = 0;
  d->status.clipName[0] = 0;
  d->status.u.clips.position = SMPTE_REC(kSMPTE_NO_TIME);
}

// ---- the clip operations ----

u32 _LOAD(DEVMAN_DEVICE* d, DEV_CLIP* c) {
  QVFSSPEC file{};
  if (!_DEVMAN_FIND_MEDIAFILE(c->spec.entryId, &file)) {
    _LOG("_DEVMAN_FIND_MEDIAFILE failed", 0);
    return 0;
  }
  // The clip gets its sound object only after a successful open, so a failed load leaves the
  // clip's fields untouched.
  SM_CLIP* s = SM_OPEN(&file, 2, i16(_PREFS(d)->output), 0, _DEVMAN_DEVICE_SM_EVENT, d);
  if (!s) {
    _LOG("SM_OPEN failed", 0, file.name);
    return 0;
  }
  c->soundObject = s;
  STR_COPY_MAX(c->spec.name, file.name, 63);
  SM_PREROLL(s);
  return 1;
}

// Loads an automation from one of two sources: with no extra bytes, param1 names a media entry
// whose file is read; otherwise the bytes following the command are the data. Nothing plays until
// the start command arrives.
u32 _FADER_FILE(DEV_CLIP* c, DEVMAN_CMD* cmd) {
  const u32 extra = cmd->extraSize;
  QVFSSPEC file{};
  const bool fromEntry = extra == 0;
  if (fromEntry && !_DEVMAN_FIND_MEDIAFILE(cmd->param1, &file)) {
    // A failed lookup also ends the running fade, matching the other path, where _NEW_FADE kills
    // it before trying to load.
    _KILL_FADE(c);
    return 0;
  }
  const bool ok = _NEW_FADE(c, [&](SmFade* f) {
    return fromEntry ? FADER_AUTOMATION_LOAD(_DEVMAN_DEVICE_HANDLER_SM_TASK, &file, nullptr, 0, 1.0f, f)
                     : FADER_AUTOMATION_LOAD(_DEVMAN_DEVICE_HANDLER_SM_TASK, nullptr, DEVMAN_CMD_EXTRA(cmd), extra,
                                             1.0f, f);
  });
  if (!ok) return 0;
  const FaderTask* t = _FADE(c)->task;
  // A non-zero param2 sets the volume to the automation's first value at once, before playback; an
  // automation without values leaves the volume alone.
  if (cmd->param2 != 0 && t->wordCount > 0) SM_SET_VOLUME(_SOUND(c), t->words[0]);
  return 1;
}

// Returns 1 when the command was taken, 0 when it failed, and 3 for a missing command or a code
// not handled here.
u32 _COMMAND(DEV_CLIP* c, DEVMAN_CMD* cmd) {
  if (!cmd) return 3;
  SM_CLIP* s = _SOUND(c);
  MED_STATUS_CLIPS& st = c->device->status.u.clips;
  switch (cmd->code) {
    case kDEVMAN_CMD_STOP: SM_STOP(s); return 1;
    case kDEVMAN_CMD_PAUSE: SM_PAUSE(s); return 1;
    case kDEVMAN_CMD_PLAY: return SM_START(s) ? 1 : 0;
    case kDEVMAN_CMD_REWIND: SM_REW(s); return 1;
    // Each unit of param1 adds 4096 to 0x10000: 0 gives 0x10000 and 8 gives 0x18000. The sum is
    // unsigned, so -8 wraps round to 0x8000.
    case kDEVMAN_CMD_VAR_PLAY: SM_SET_PITCH(s, 0x10000u + cmd->param1 * 4096u); return 1;
    case kDEVMAN_CMD_SEARCH_TC:
    case kDEVMAN_CMD_SEARCH_TCF:
      // A zero end time leaves the selection as it is, yet the command still returns 1.
      if (s && SMPTE_WORD(cmd->tc2) != 0) {
        const u32 f1 = _FRAMES(cmd->tc1), f2 = _FRAMES(cmd->tc2);
        SM_SET_SELECTION_VF(s, f1, f2, f1, f2, 0, 0);
      }
      return 1;
    case kDEVMAN_CMD_SET_VOLUME:
      // Killing the fade also discards a level still waiting in its record; otherwise the next
      // idle could overwrite the volume set here.
      _KILL_FADE(c);
      SM_SET_VOLUME(s, cmd->param1);
      return 1;
    case kDEVMAN_CMD_FADE:
      if (_NEW_FADE(c, [&](SmFade* f) {
            return FADER_TASK_NEW(_DEVMAN_DEVICE_HANDLER_SM_TASK, u16(cmd->param1), u16(cmd->param2), 1.0f, f);
          }))
        FADER_TASK_START(_FADE(c)->task, cmd->param3);
      return 1;
    case kDEVMAN_CMD_LOAD_FADER_FILE: return _FADER_FILE(c, cmd);
    case kDEVMAN_CMD_START_FADER_FILE:
      if (SmFade* f = _FADE(c)) FADER_AUTOMATION_PLAY(f->task);
      return 1;
    case kDEVMAN_CMD_START_RECORDING:
      // Fails unless the clip is a recording with an open recorder, which _PREPARE provides.
      if (!c->recording || !s || !SM_REC_START(s)) return 0;
      st.state = 0x401;
      return 1;
    case kDEVMAN_CMD_STOP_RECORDING:
      if (!c->recording || !s) return 0;
      SM_REC_FINISH(&s, 0);
      // SM_REC_FINISH takes the handle by address and may change it, so the result is written back
      // to keep the clip from holding a stale pointer.
      c->soundObject = s;
      st.state = 0x02;
      return 1;
    case kDEVMAN_CMD_CLIP_CUE:
    case kDEVMAN_CMD_CLIP_ACTIVATE: SM_SET_SELECTION_VF(s, _FRAMES(cmd->tc1), 0, 0, 0, 0, 0); return 1;
    default: return 3;
  }
}

// Finishes the recording, enters its file in the container and removes the clip. The clip goes and
// 1 is returned even when nothing was registered; the caller learns the outcome from tc1.
u32 _STORE(DEV_CLIP* c, DEVMAN_CMD* cmd) {
  SM_CLIP* s = _SOUND(c);
  // Finished before SM_INFO reads the file, so that the duration is taken from the completed
  // recording.
  if (c->recording && s) SM_REC_FINISH(&s, 0);
  c->soundObject = s;
  u32 length = 0;
  bool registered = false;
  // _PREPARE fills in recordingFile only once the recorder is open, so an empty name means there
  // is no file to register.
  if (DEVMAN_FIND_CONTAINER(c->spec.containerId) && c->recordingFile.name[0]) {
    AUDIO_INFO info{};
    if (SM_INFO(&c->recordingFile, &info) != 0) _LOG("SM_INFO failed", 0, c->recordingFile.name);
    length = SMPTE_WORD(info.duration);
    registered = DEVMAN_ADD_CONTAINER_ENTRY(&c->recordingFile, c->spec.containerId, c->spec.entryId, 0, length, nullptr);
  }
  // The reply carries the recorded length, or 0 when no entry was added.
  if (cmd) cmd->tc1 = SMPTE_REC(registered ? length : 0);
  _RELEASE(c);
  return 1;
}

u32 _PREPARE(DEVMAN_DEVICE* d, DEV_CLIP* c, DEVMAN_CMD* cmd) {
  if (!cmd) return 0;
  DEVMAN_CONTAINER* found = DEVMAN_FIND_CONTAINER(c->spec.containerId);
  if (!found || c->spec.name[0] == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%08X Container not found", cmd->param1);
    DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_FAILED, text);
    _LOG(text, 3);
    return 0;
  }
  // Copied by value, so building the file name does not depend on the container list staying in
  // place.
  const DEVMAN_CONTAINER container = *found;
  QVFSSPEC file{};
  if (!DEV_CLIP_RECORDED_FILE(&container, c->spec.name, &file)) {
    DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_FAILED, kTEXT_BAD_NAME);
    return 0;
  }
  // A recording never replaces a file: neither one the container lists nor one on the disk.
  if (DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(c->spec.containerId, c->spec.name) != 0 || FT_FILE_EXISTS(&file)) {
    DEVMAN_CMD_SET_RESULT(cmd, kDEVMAN_RESULT_FAILED, "Filename already existing");
    return 0;
  }
  // The id is made only after the name checks pass. It goes back to the caller in param2, and
  // _STORE later registers the file under the same id.
  c->spec.entryId = GET_UID();
  cmd->param2 = c->spec.entryId;
  // A local copy, so a format chosen for this recording does not alter the channel's preferences.
  AcapSettings settings = _PREFS(d)->capture;
  // param4 is a format number counted from 1: 2 selects 44100 Hz mono, while 0 or 5 falls outside
  // the table and keeps the channel's capture settings.
  if (cmd->param4 >= 1 && cmd->param4 <= std::size(kFORMATS)) {
    settings.sampleRate = kFORMATS[cmd->param4 - 1].rate << 16;
    settings.channels = kFORMATS[cmd->param4 - 1].channels;
  }
  SM_CLIP* s = SM_REC_OPEN(&file, 1, &settings, 1, _DEVMAN_DEVICE_SM_EVENT, d);
  if (!s) {
    _LOG("SM_REC_OPEN failed", 0, file.name);
    return 0;
  }
  c->soundObject = s;
  c->recordingFile = file;
  return 1;
}

// ---- the recorder's way into the stream fabric ----

u32 _REC_ACAP_HOOK(ACAP* a, u32 event, u32 x, u32 y, u32 z, std::uintptr_t refcon) {
  return _SM_REC_ACAP_HOOK(a, event, x, y, z, refcon);
}

void* _REC_OPEN(const AcapSettings* settings, u32 tag, ConstStringPtr name, void* refcon) {
  return ACAP_OPEN(settings, 1, 0, 0, tag, name, _REC_ACAP_HOOK, std::uintptr_t(refcon));
}

// format is written only on success, but level and number may already have been filled in when
// this returns false.
bool _REC_OUTPUT(void* capture, u16* level, u16* number, u32* format) {
  GVR_SOCKET* socket = nullptr;
  GvrSocketDescription d{};
  if (!ACAP_GET_OUTPUT(static_cast<ACAP*>(capture), level, number, nullptr, &socket, nullptr) || !socket ||
      !GVR_SOCKET_GET_PROPERTY(socket, kGVR_PROP_DESCRIPTION, &d))
    return false;
  *format = d.dataFormat;
  return true;
}

// Returns the transcoder's id and, in destination, the number of its first socket with the wanted
// format. The id comes back even when no socket matches, so a caller has to look at destination as
// well.
u32 _REC_FIND(u16 kind, u32 format, u16* destination) {
  MstNodeDescriptor d{};
  *destination = 0;
  const u32 id = MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d);
  // Bounded by the array size as well as by the reported count, and skipped entirely when no
  // transcoder was found.
  for (u16 i = 0; id && i < d.socketCount && i < kMST_MAX_SOCKETS; ++i)
    if (d.sockets[i].description.dataFormat == format) {
      *destination = d.sockets[i].number;
      break;
    }
  return id;
}

bool _REC_CROSS(u16 source, u16 destination, u16 level) {
  return GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, source, destination, level);
}
bool _REC_START(void* capture, u8 push) { return ACAP_STREAM_START(static_cast<ACAP*>(capture), push); }
bool _REC_STOP(void* capture) { return ACAP_STREAM_STOP(static_cast<ACAP*>(capture)); }
void _REC_KILL(void** capture) {
  // ACAP_KILL wants a typed pointer's address, so the handle passes through a local and the
  // caller's untyped one is cleared separately.
  ACAP* a = static_cast<ACAP*>(*capture);
  ACAP_KILL(&a);
  *capture = nullptr;
}
void _REC_PASS() {
  _GVR_IDLE(nullptr);
  _MST_IDLE_TASKS(nullptr);
}

// Filled by position, so the entries must follow the field order of SM_REC_STREAMS. Through this
// table the recorder reaches capture, router and transcoder.
const SM_REC_STREAMS kREC_STREAMS = {_REC_OPEN,  _REC_OUTPUT, _REC_FIND, _REC_CROSS, MST_TRANSCODER_SET_PROPERTY,
                                     _REC_START, _REC_STOP,   _REC_KILL, _REC_PASS,  ACAP_CONFIG};

}  // namespace

// Passes on the table's address; the table has static storage, so the pointer stays valid while
// the program runs.
void DEVMAN_SM_INIT() { SM_REC_SET_STREAMS(&kREC_STREAMS); }

namespace {
void _SOUND_LOG(const char* text) { QV_CORE_MESSAGE_C("Sound", 0, text, nullptr, 0, 1); }
}  // namespace

void DEVMAN_SM_SOUND_DEVICES() {
  SmSettings settings;
  _SM_SETTINGS_READ(&settings);
  // A period of 20 ms; the read buffers a clip keeps are the periods the device buffers.
  OS_ALSA_SET_BUFFERING(20000, settings.buffers);
  // Installed before the scan, so messages logged during it can reach the sound log.
  OS_ALSA_SET_LOG(_SOUND_LOG);
  OS_ALSA_SCAN();
  std::string outputs, inputs;
  for (const std::string& d : OS_SOUND_DEVICES()) outputs += (outputs.empty() ? "" : ", ") + d;
  // Input devices are numbered from 1, and the first empty name ends the list.
  for (u16 i = 1; !OS_SNDIN_DEVICE_NAME(i).empty(); ++i) inputs += (inputs.empty() ? "" : ", ") + OS_SNDIN_DEVICE_NAME(i);
  _SOUND_LOG(("Sound outputs: " + outputs).c_str());
  _SOUND_LOG(("Sound inputs: " + inputs).c_str());
}

void DEVMAN_CD_DRIVES() {
  const std::vector<std::string> outputs = OS_SOUND_DEVICES();
  // The output is chosen before the drives are installed: "default" if the sound layer lists a
  // device of that name, otherwise an empty name.
  CD_DRIVE_SET_OUTPUT(std::find(outputs.begin(), outputs.end(), "default") != outputs.end() ? "default" : "");
  const u16 discs = CD_DRIVE_INSTALL();
  std::string drives;
  for (const std::string& d : OS_CDROM_DRIVES()) drives += (drives.empty() ? "" : ", ") + d;
  QV_CORE_MESSAGE_C("CD", 0, ("CD drives: " + (drives.empty() ? std::string("none") : drives) + "; audio discs: " +
                              std::to_string(discs)).c_str(), nullptr, 0, 1);
}

void _DEVMAN_DEVICE_HANDLER_SM_TASK(FaderTask*, u32 value, void* refcon) {
  auto* f = static_cast<SmFade*>(refcon);
  // The level is stored before the mark. Reversed, the idle could see the mark, clear it and apply
  // the previous level.
  f->level.store(value);
  f->pending.store(1);
}

// Passed to the sound layer as callback for both players and recorders; events are ignored because
// the idle polls the play status instead.
void _DEVMAN_DEVICE_SM_EVENT(SM_CLIP*, i16, void*) {}

u32 _DEVMAN_DEVICE_HANDLER_SM(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) {
  // Opening is handled ahead of the opened check, as the channel is not yet open at this point.
  if (op == 1) {
    _OPEN(d);
    return 1;
  }
  // On a closed channel a command still gets its answer through DEVMAN_DEVICE_NOT_OPENED; the
  // other operations just return 0.
  if (!d->opened) return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0;
  switch (op) {
    case 2: _CLOSE(d); return 1;
    case 3: _IDLE(d); return 1;
    case 4: SM_CHANNEL_PREFS(_PREFS(d)); return 1;
    case 5:
      if (!c) return 0;
      // A command arriving here has no clip, so it is refused; the result is set before the
      // callback reports it.
      DEVMAN_CMD_SET_RESULT(c, kDEVMAN_RESULT_NOT_SUPPORTED, kDEVMAN_TEXT_NOT_SUPPORTED);
      _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, c);
      return 1;
    default: return 0;
  }
}

// Clip operations return 3 when there is no clip or the operation is unknown. After 8 and 9 the
// clip has been removed, so the caller must drop its pointer.
u32 _DEVMAN_DEVICE_CLIP_HANDLER_SM(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* cmd, DEV_CLIP* clip) {
  if (!clip) return 3;
  switch (op) {
    case 6: return _LOAD(d, clip);
    case 7: return _COMMAND(clip, cmd);
    case 8: _RELEASE(clip); return 1;
    case 9: return _STORE(clip, cmd);
    case 10: return _PREPARE(d, clip, cmd);
    default: return 3;
  }
}
