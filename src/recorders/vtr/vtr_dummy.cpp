// The dummy VTR: a deck without a connection. It is always on-line, runs its time code one frame
// per house-clock cycle while playing, and ends jobs after the delays a real deck would take.
// Holding caps lock makes a job fail, and marks a recording, so owners can try their error paths.
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "recorders/vtr/vtr.h"

namespace {

u32 _SECONDS(u8 s) { return SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, s, 0)); }

// Tests the deck's own flag as well as the settings. `online` becomes 1 only in _DUMMY_IDLE, so
// transports, jobs and control before the first idle change nothing.
bool _ACTIVE(const VtrDevice* v) { return v->online == 1 && !v->prefs.disabled; }

// An invalid time code, as left by transport 8, counts as 00:00:00:00, so one step forward from it
// gives 00:00:00:01.
void _STEP_TC(VtrDevice* v, i32 frames) {
  u32 w = VTR_TC_VALID(v->time_code) ? VTR_TC_WORD(v->time_code) : SMPTE_MAKE(0, 0, 0, 0);
  SMPTE_TIMEADD(&w, frames);
  v->time_code = SMPTE_REC(w);
}

void _LOG_TC(VtrDevice* v, const char* where, u32 word) {
  Str255 text;
  SMPTE_TIME2STRING(word, text, 1);
  _VTR_LOG(v, where, 0, text);
}

// The delay carries only the object, so the job may already be gone when it fires. Caps lock is
// read at this moment, not when the job started.
void _DELAY_DONE(VtrDevice* v) {
  if (!v->current_job) return;
  _VTR_FINISH_JOB(v, _VTR_KEYMODIFIER(4) ? kVTR_JOB_FAILED : kVTR_JOB_OK, nullptr, nullptr);
}

// If no delay can be made the job ends at once as done, without looking at caps lock; otherwise
// nothing here would ever complete it.
void _FINISH_LATER(VtrDevice* v, u32 frames) {
  if (!_VTR_DELAY(v, frames, _DELAY_DONE)) _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
}

u8 _DUMMY_TRANS(VtrDevice* v, u16 code, i32, u16) {
  if (!_ACTIVE(v)) return 1;
  // Only bytes 0 to 2 are wiped. kVTR_ST_4_4 (byte 4) and kVTR_ST_8_5 (byte 8) survive and must be
  // cleared by the cases below.
  v->status[0] = v->status[1] = v->status[2] = 0;
  auto clear_rec = [v] {
    VTR_ST_SET(v, kVTR_ST_CASSETTE_OUT, false);
    VTR_ST_SET(v, kVTR_ST_RECORD, false);
    VTR_ST_SET(v, kVTR_ST_4_4, false);
  };
  switch (code) {
    case 1:
    case 66:
      VTR_ST_SET(v, kVTR_ST_STOP, true);
      clear_rec();
      VTR_ST_SET(v, kVTR_ST_0_3, false);
      break;
    case 2:
      VTR_ST_SET(v, kVTR_ST_STILL, true);
      VTR_ST_SET(v, kVTR_ST_CASSETTE_OUT, false);
      break;
    case 3:
    case 10:
      VTR_ST_SET(v, kVTR_ST_PLAY, true);
      clear_rec();
      break;
    case 6:
      VTR_ST_SET(v, kVTR_ST_STOP, true);
      clear_rec();
      VTR_ST_SET(v, kVTR_ST_8_5, false);
      // No time event is sent here: the next idle sees that the time code differs from
      // reportedTime and reports it.
      v->time_code = SMPTE_REC(0);
      break;
    case 7:
      VTR_ST_SET(v, kVTR_ST_STOP, true);
      clear_rec();
      v->time_code = SMPTE_REC(SMPTE_MAKE(23, 59, 59, 24));
      break;
    case 8:
      VTR_ST_SET(v, kVTR_ST_CASSETTE_OUT, true);
      VTR_ST_SET(v, kVTR_ST_STOP, true);
      VTR_ST_SET(v, kVTR_ST_RECORD, false);
      VTR_ST_SET(v, kVTR_ST_4_4, false);
      VTR_TC_INVALIDATE(&v->time_code);
      break;
    case 13:
    case 16:
    case 65:
      // Filled before the event, which carries no value: the owner has to read the figures from
      // the object.
      v->disk_level[0] = OLD_DATETIME();
      v->disk_level[1] = 0;
      v->disk_total[0] = 0xFFFFFFFFu;
      v->disk_total[1] = 0;
      _VTR_CALL_EVENT_HOOK(v, kVTR_EV_DISK, nullptr);
      VTR_ST_SET(v, kVTR_ST_PLAY, true);
      VTR_ST_SET(v, kVTR_ST_RECORD, true);
      VTR_ST_SET(v, kVTR_ST_4_4, true);
      VTR_ST_SET(v, kVTR_ST_CASSETTE_OUT, false);
      // Caps lock wins over shift. Its mark sits in byte 8 and so outlasts later transports until
      // code 6 clears it, while the shift mark in byte 0 goes with the next transport.
      if (_VTR_KEYMODIFIER(4)) VTR_ST_SET(v, kVTR_ST_8_5, true);
      else if (_VTR_KEYMODIFIER(3)) VTR_ST_SET(v, kVTR_ST_0_3, true);
      break;
    case 14:
      VTR_ST_SET(v, kVTR_ST_RECORD, false);
      VTR_ST_SET(v, kVTR_ST_4_4, false);
      break;
    default: break;
  }
  _VTR_CALL_EVENT_HOOK(v, kVTR_EV_STATUS, nullptr);
  return 1;
}

// Any other code, or an inactive deck, still answers 1 but leaves *out as the caller had it.
u8 _DUMMY_TIME(VtrDevice* v, u16 code, SMPTERec* out) {
  if (code == 32 && out && _ACTIVE(v)) *out = v->time_code;
  return 1;
}

u8 _DUMMY_IDLE(VtrDevice* v) {
  if (v->prefs.disabled) return 1;
  v->online = 1;
  // Setup stores 0xFF twice to mean "not yet reported", so this event goes out once, on the first
  // active idle.
  if (v->device_type[0] == 0xFF && v->device_type[1] == 0xFF) {
    v->device_type[0] = v->device_type[1] = 0;
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_DEVICE_TYPE, nullptr);
  }
  const u32 cycle = _VTR_CLOCK_CYCLE();
  // Several idles within one cycle add a single frame. A jump from cycle 100 to 103 also adds one,
  // so keeping pace needs an idle in every cycle.
  if (VTR_ST(v, kVTR_ST_PLAY) && cycle != v->lastCycle) _STEP_TC(v, 1);
  // Stored while stopped too; otherwise a stale count would step the time code on the first idle
  // after play starts.
  v->lastCycle = cycle;
  if (VTR_TC_WORD(v->time_code) != VTR_TC_WORD(v->reportedTime)) {
    v->reportedTime = v->time_code;
    _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
  }
  return 1;
}

// The first switch moves the time code and logs, the second decides how the job ends. Answer 0
// means the job was not taken, and no completion is started for it here.
u8 _DUMMY_JOB(VtrDevice* v, VtrJob* job) {
  if (!_ACTIVE(v)) return 0;
  switch (job->kind) {
    case 70:
      v->time_code = SMPTE_REC(job->value);
      _LOG_TC(v, "[VTR] Cue up", job->value);
      break;
    case 71:
      v->time_code = SMPTE_REC(job->value);
      _LOG_TC(v, "[VTR] Activate", job->value);
      break;
    case 9: _LOG_TC(v, "[VTR] Load", job->value); break;
    default: break;
  }
  switch (job->kind) {
    case 8:
    case 9:
    case 64:
    case 70:
    case 71: _FINISH_LATER(v, _SECONDS(2)); return 1;
    case 67:
      // Taken before the delay, so it holds the position where the job began.
      v->record_time_code = v->time_code;
      _FINISH_LATER(v, _SECONDS(2));
      return 1;
    case 11:
    case 12:
      VTR_ST_SET(v, kVTR_ST_STILL, true);
      VTR_ST_SET(v, kVTR_ST_RECORD, false);
      VTR_ST_SET(v, kVTR_ST_4_4, false);
      // From 01:00:00:10, kind 11 gives frame 11 and kind 12 gives frame 9. Both events go out
      // before _FINISH_LATER, since that may complete the job at once.
      _STEP_TC(v, job->kind == 11 ? 1 : -1);
      _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
      _VTR_CALL_EVENT_HOOK(v, kVTR_EV_STATUS, nullptr);
      _FINISH_LATER(v, _SECONDS(2));
      return 1;
    case 17:
      // The position is set before play starts, so the first counted frame follows deck_time. This
      // job ends without a delay, and caps lock does not affect it.
      v->time_code = job->deck_time;
      _DUMMY_TRANS(v, 3, 0, 0);
      _VTR_FINISH_JOB(v, kVTR_JOB_OK, nullptr, nullptr);
      return 1;
    case 39:
    case 40:
      v->time_code = SMPTE_REC(job->value);
      _VTR_CALL_EVENT_HOOK(v, kVTR_EV_TIME, nullptr);
      _FINISH_LATER(v, _SECONDS(10));
      return 1;
    default: return 0;
  }
}

// Ignores case but compares the length first, so "mav" matches "MAV" and "MAV 2" does not.
bool _NAME_IS(const VtrDevice* v, const char* what) {
  const std::size_t n = std::strlen(what);
  if (v->name[0] != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(v->name[1 + i]) != std::toupper(u8(what[i]))) return false;
  return true;
}

// dst needs max + 1 bytes, the first being the length; longer text is cut.
void _PSTR_COPY(u8* dst, const u8* src, u8 max) {
  const u8 n = src[0] > max ? max : src[0];
  dst[0] = n;
  std::memcpy(dst + 1, src + 1, n);
}

u8 _DUMMY_CONTROL(VtrDevice* v, u16 code, void* a, void*) {
  if (code != 19 || !a || !_ACTIVE(v)) return 1;
  auto* info = static_cast<VtrDeviceInfo*>(a);
  _PSTR_COPY(info->description, v->type_name, 99);
  QV_PSTR_FROM_C(info->connection, "-");
  info->capabilities = 0x3B;
  // The name is tested before the port flags, so a deck called MAV gets 7 open clips even with a
  // port flag set. When neither branch applies, maxOpenClips keeps the caller's value.
  if (_NAME_IS(v, "MAV")) {
    v->kind_flags |= 2;
    info->capabilities |= 0x1200;
    info->maxOpenClips = 7;
  } else if ((v->prefs.flags & (kVTR_FLAG_INPUT_PORT | kVTR_FLAG_OUTPUT_PORT)) || _NAME_IS(v, "VSR")) {
    v->kind_flags |= 2;
    info->capabilities |= 0x1200;
    info->maxOpenClips = 99;
  }
  const VtrPrefs& p = v->prefs;
  // The order must match VtrDeviceInfo::timing. Only the first seven of its nine entries are
  // written; standby_on and next_delay stay as the caller left them.
  const SMPTERec t[7] = {p.cue_up, p.preroll, p.postroll, p.play_delay, p.edit_on_delay, p.edit_off_delay,
                         p.freeze_delay};
  std::memcpy(info->timing, t, sizeof(t));
  return 1;
}

// Entries start zeroed, and the answer is null when memory runs out. Even a single entry is made
// as an array, because VTR_FILE_LIST_FREE uses delete[].
VtrFileEntry* _NEW_ENTRIES(u32 n) { return new (std::nothrow) VtrFileEntry[n]{}; }

void _NAME(VtrFileEntry* e, const std::string& s) {
  const std::size_t n = s.size() > 63 ? 63 : s.size();
  e->name[0] = u8(n);
  std::memcpy(e->name + 1, s.data(), n);
}

u8 _DUMMY_FILEIO(VtrDevice* v, u16 op, void* a, void* b) {
  // An inactive deck answers 1 without storing a list, so the caller should set *b to none
  // beforehand.
  if (op != 19 && !_ACTIVE(v)) return 1;
  switch (op) {
    case 57: {
      if (!b) return 0;
      VtrFileEntry* list = _NEW_ENTRIES(10);
      if (!list) return 0;
      for (u32 n = 0; n < 10; ++n) {
        _NAME(&list[n], "Clip " + std::to_string(n));
        // Gives each clip a different length: clip 7 gets 00:03:06:01 and clip 0 gets 00:00:00:01.
        // The test on n keeps clip 0 from wrapping to 255 seconds.
        list[n].out_point = SMPTE_REC(SMPTE_MAKE(0, u8(n / 2), n ? u8(n - 1) : 0, 1));
      }
      *static_cast<VtrFileEntry**>(b) = list;
      if (a) *static_cast<u32*>(a) = 10;
      return 1;
    }
    // Only logs the deck's name; the list from operation 57 is made afresh each time and still
    // shows ten clips.
    case 60:
      if (!a) return 0;
      _VTR_LOG(v, "[VTR] Del media", 0, v->name);
      return 1;
    case 56: {
      if (!b) return 0;
      VtrFileEntry* e = _NEW_ENTRIES(1);
      if (!e) return 0;
      _NAME(e, std::string(reinterpret_cast<const char*>(v->name + 1), v->name[0]) + " Disk");
      *static_cast<VtrFileEntry**>(b) = e;
      return 1;
    }
    default: return 0;
  }
}

}  // namespace

// The list buffers handed out by VTR_FILE are freed with this.
void VTR_FILE_LIST_FREE(VtrFileEntry* list) { delete[] list; }

// Leaves `online` to the first idle, which sets it without an event of its own. The off-line event
// comes last, so the owner's hook finds the operations, model name and stop status in place.
bool _VTR_DUMMY_SETUP(const VtrPrefs*, VtrDevice* v) {
  v->local = 0;
  v->ops.job = _DUMMY_JOB;
  v->ops.trans = _DUMMY_TRANS;
  v->ops.time = _DUMMY_TIME;
  v->ops.idle = _DUMMY_IDLE;
  v->ops.control = _DUMMY_CONTROL;
  v->ops.fileio = _DUMMY_FILEIO;
  v->device_type[0] = v->device_type[1] = 0xFF;
  QV_PSTR_FROM_C(v->type_name, "General");
  VTR_ST_SET(v, kVTR_ST_STOP, true);
  if (v->event_hook) v->event_hook(v, kVTR_EV_OFFLINE, nullptr, v->owner_ref);
  return true;
}
