// The CD audio back end: drive discovery over the volume table, the poll that turns the drive's
// answers into owner messages, the track list from the table of contents, and the transport.
#include "peripherals/cd_audio.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "platform/os_folders.h"

namespace {

// Failing with error 0 keeps a host without a drive layer quiet: _SHOW_ERROR still offers code 0
// to the owner but logs nothing for it, so repeated polling does not fill the log.
bool _NO_DRIVE(CdAudio*, CdRequest*, i16* error) {
  *error = 0;
  return false;
}
// Shared by all CdAudio records. It is never null, because CD_AUDIO_SET_DRIVE swaps NULL for the
// default, so _REQUEST calls it without a test.
CD_AUDIO_DRIVE gDrive = _NO_DRIVE;

// Indexed by error code, so the order is fixed and the limit of 12 in _SHOW_ERROR must follow any
// change in length. The null entries, 0 and 10, are codes that _SHOW_ERROR returns on before it
// reads the table.
const char* const kERRORS[] = {
    nullptr,
    "Failed to initialize driver.",
    "RefNum doesn't match unit table.",
    "RefNum specifies NIL handle in unit table.",
    "Requested read/write permission and driver's open permissions don't match.",
    "Couldn't find driver in resource file.",
    "Driver can't respond to status call.",
    "Driver not open.",
    "Driver can't respond to control call.",
    "Invalid parameter specified.",
    nullptr,
    "No (valid) drive(s) detected.",
    "Invalid drive index.",
};

constexpr u32 kTRAK = 0x7472616B;  // 'trak'

// Without a record or a callback the answer is 0, which _SHOW_ERROR takes as "not handled", so
// such errors go on to the log.
u32 _SEND(CdAudio* cd, u32 message, void* data) {
  return cd && cd->callback ? cd->callback(cd, message, data, cd->refcon) : 0;
}

// Code 10 is dropped before anyone hears of it. Other codes go to the owner first, and an answer
// of 1 ends the matter there; the range test then protects the table lookup.
void _SHOW_ERROR(CdAudio* cd, u32 code) {
  if (code == 10) return;
  if (cd && _SEND(cd, kCD_MSG_ERROR, &code) == 1) return;
  if (code == 0 || code > 12) return;
  Str255 where;
  QV_PSTR_FROM_C(where, kERRORS[code]);
  // The name is a length-prefixed string, 8 being its length. The literal is split because C is a
  // hex digit and would otherwise be read as part of the \x escape.
  QV_CORE_ERROR(where, code == 11 ? 0 : -1, reinterpret_cast<ConstStringPtr>("\x08" "CD_AUDIO"));
}

// Clears the request area, fills it and runs it; a failure is reported and answers false.
bool _REQUEST(CdAudio* cd, i16 code, std::initializer_list<u16> params = {}, u8* buffer = nullptr, u32 size = 0) {
  // Parameters and answers share the same words, so clearing them keeps the last answer out of
  // this request. It also means an answer must be read before the next _REQUEST on the same
  // record.
  std::memset(&cd->request, 0, sizeof cd->request);
  cd->request.code = code;
  u32 i = 0;
  // There is no bounds check: a caller may pass at most the 11 words that param holds.
  for (u16 p : params) cd->request.param[i++] = p;
  cd->request.buffer = buffer;
  cd->request.bufferSize = size;
  i16 error = 0;
  if (gDrive(cd, &cd->request, &error)) return true;
  // A negative error becomes 0, so the owner is told but no table text is looked up.
  _SHOW_ERROR(cd, u32(error < 0 ? 0 : error));
  return false;
}

// Decodes the low byte of an answer word; valid until the next request clears the area.
u8 _B(const CdAudio* cd, u32 word) { return CD_AUDIO_FROM_BCD(u8(cd->request.param[word])); }

void _HOOK(void* refcon) { CD_AUDIO_IDLE(static_cast<CdAudio*>(refcon)); }

// A disc time in 75ths of a second.
u32 _FRAMES(u8 m, u8 s, u8 f) { return (u32(m) * 60 + s) * 75 + f; }

// Address type 2 puts the track in word 1 and leaves words 2 and 3 zero. With play false the drive
// goes to the track and holds there.
bool _SEARCH_TRACK(CdAudio* cd, u16 track, bool play) {
  return _REQUEST(cd, kCD_REQ_TRACK_SEARCH, {2, CD_AUDIO_TO_BCD(u8(track)), 0, 0, u16(play), u16(cd->playMode)});
}
bool _SEARCH_TIME(CdAudio* cd, u8 m, u8 s, u8 f, bool play) {
  return _REQUEST(cd, kCD_REQ_TRACK_SEARCH,
                  {1, CD_AUDIO_TO_BCD(m), CD_AUDIO_TO_BCD(s), CD_AUDIO_TO_BCD(f), u16(play), u16(cd->playMode)});
}
// A paused disc does not count as stopped here, so previous and next still move from the current
// track while paused.
bool _NOTHING_PLAYS(const CdAudio* cd) { return cd->audioStatus == kCD_STOPPED || cd->audioStatus == kCD_IDLE; }

// Operations 1 and 7: the drive learns where to stop, then goes to the start (playing or held).
bool _RANGE(CdAudio* cd, bool play, u16 track1, u16 track2, const SMPTERec* time1, const SMPTERec* time2) {
  // Tracks win over times, but only when both are given; if either is 0 the two times are needed.
  // Equal tracks are allowed and select that one track.
  if (track1 && track2) {
    if (track1 > track2 || track2 > cd->lastTrack) return false;
    // The stop address goes first, so that a refusal leaves the drive where it was instead of
    // playing on without the wanted end.
    if (!_REQUEST(cd, kCD_REQ_PLAY, {2, CD_AUDIO_TO_BCD(u8(track2)), 0, 0, 0, u16(cd->playMode)})) return false;
    return _SEARCH_TRACK(cd, track1, play);
  }
  if (!time1 || !time2) return false;
  u8 m1, s1, f1, m2, s2, f2;
  CD_AUDIO_SMPTE_TO_TIME(time1, &m1, &s1, &f1);
  CD_AUDIO_SMPTE_TO_TIME(time2, &m2, &s2, &f2);
  const u32 total = _FRAMES(cd->leadMin, cd->leadSec, cd->leadFrame);
  const u32 a = _FRAMES(m1, s1, f1), b = _FRAMES(m2, s2, f2);
  // The start must lie before the end, and the end before the lead-out. While no table of contents
  // has been read the total is 0, so every time range is refused.
  if (a >= b || b >= total) return false;
  if (!_REQUEST(cd, kCD_REQ_PLAY,
                {1, CD_AUDIO_TO_BCD(m2), CD_AUDIO_TO_BCD(s2), CD_AUDIO_TO_BCD(f2), 0, u16(cd->playMode)}))
    return false;
  return _SEARCH_TIME(cd, m1, s1, f1, play);
}

bool _PLAY(CdAudio* cd, u16 track, const SMPTERec* time) {
  // With neither track nor time this means "carry on": a playing disc is left alone, a paused one
  // resumes, and any other state starts track 1.
  if (!track && !time) {
    if (cd->audioStatus == kCD_PLAYING) return true;
    if (cd->audioStatus == kCD_PAUSED) return _REQUEST(cd, kCD_REQ_PAUSE, {0});
    return _SEARCH_TRACK(cd, 1, true);
  }
  // A time is used only when no track is given, and it must lie before the lead-out.
  if (!track) {
    u8 m, s, f;
    CD_AUDIO_SMPTE_TO_TIME(time, &m, &s, &f);
    if (_FRAMES(m, s, f) >= _FRAMES(cd->leadMin, cd->leadSec, cd->leadFrame)) return false;
    return _SEARCH_TIME(cd, m, s, f, true);
  }
  if (track > cd->lastTrack) return false;
  return _SEARCH_TRACK(cd, track, true);
}

bool _STOP(CdAudio* cd) {
  // The stop address is the last frame before the lead-out. A lead-out of 60:00:00 is 270000
  // frames, and 269999 splits back into 59:59:74. The test keeps a lead-out of 0 from wrapping
  // round.
  u32 at = _FRAMES(cd->leadMin, cd->leadSec, cd->leadFrame);
  if (at) --at;
  const bool ok = _REQUEST(cd, kCD_REQ_STOP,
                           {1, CD_AUDIO_TO_BCD(u8(at / 75 / 60)), CD_AUDIO_TO_BCD(u8(at / 75 % 60)),
                            CD_AUDIO_TO_BCD(u8(at % 75))});
  std::memset(&cd->request, 0, sizeof cd->request);
  return ok;
}

// The first and last track and the lead-out of a disc just inserted.
bool _READ_DISC(CdAudio* cd) {
  // Two requests are needed, and the first answer is stored before the second overwrites it. If
  // the second fails, the track numbers are already set, but CD_AUDIO_IDLE leaves discPresent at 0
  // and reads both again on its next poll.
  if (!_REQUEST(cd, kCD_REQ_READ_TOC, {1})) return false;
  cd->firstTrack = _B(cd, 0);
  cd->lastTrack = _B(cd, 1);
  if (!_REQUEST(cd, kCD_REQ_READ_TOC, {2})) return false;
  cd->leadMin = _B(cd, 0);
  cd->leadSec = _B(cd, 1);
  cd->leadFrame = _B(cd, 2);
  return true;
}

// T is deduced from both the field and the value, so the two must have exactly the same type; that
// is why CD_AUDIO_IDLE holds the status as u32 and the control as u8. The field is stored before
// the message goes out, so an owner that asks for the property from its callback gets the new
// value.
template <typename T>
void _CHANGE(CdAudio* cd, T* field, T value, u32 message) {
  if (*field == value) return;
  *field = value;
  _SEND(cd, message, field);
}

// Three time fields that changed together give one message with their time code.
void _CHANGE_TIME(CdAudio* cd, u8* m, u8* s, u8* f, u8 nm, u8 ns, u8 nf, u32 message) {
  if (*m == nm && *s == ns && *f == nf) return;
  *m = nm, *s = ns, *f = nf;
  // The time code is a local, so the owner must copy it before its callback returns.
  SMPTERec t = CD_AUDIO_TIME_TO_SMPTE(nm, ns, nf);
  _SEND(cd, message, &t);
}

}  // namespace

void CD_AUDIO_SET_DRIVE(CD_AUDIO_DRIVE drive) { gDrive = drive ? drive : _NO_DRIVE; }

// 45 becomes 0x45. Only two digits fit, so hundreds are lost: 123 gives 0x23.
u8 CD_AUDIO_TO_BCD(u8 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }
u8 CD_AUDIO_FROM_BCD(u8 b) { return u8((b >> 4) * 10 + (b & 15)); }

// Minutes run past 59 on a disc, so they are split first: 74 minutes become 1 hour 14. The frames
// are then converted from 75 per second to the process format, which the timebase 0 stands for.
SMPTERec CD_AUDIO_TIME_TO_SMPTE(u8 minutes, u8 seconds, u8 frames) {
  SMPTERec t{u8(minutes / 60), u8(minutes % 60), seconds, frames};
  u32 w = 0;
  SMPTE_CONVERT_TIMEBASE(SMPTE_WORD(t), &w, 75, 0);
  return SMPTE_REC(w);
}

// The reverse path folds hours back into minutes. The result is one byte, so it holds times up to
// 4 hours 15 minutes (255 minutes).
void CD_AUDIO_SMPTE_TO_TIME(const SMPTERec* time, u8* minutes, u8* seconds, u8* frames) {
  u32 w = 0;
  SMPTE_CONVERT_TIMEBASE(SMPTE_WORD(*time), &w, 0, 75);
  const SMPTERec t = SMPTE_REC(w);
  *minutes = u8(t.hours * 60 + t.minutes);
  *seconds = t.seconds;
  *frames = t.frames;
}

// Passing NULL just counts the CDs, and the array is freed here. Otherwise the caller owns the
// array, which is NULL when no CD was found.
u8 CD_AUDIO_LIST_DRIVES(CdDriveEntry** drives) {
  CdDriveEntry* list = nullptr;
  u8 count = 0;
  for (const OS_VOLUME& v : OS_VOLUME_LIST()) {
    // The count is a u8, so the list ends at 255 entries.
    if (!(v.flags & kOS_VOL_LOCKED) || count == 255) continue;
    QVFSSPEC root{};
    root.volume = v.ref;
    root.folder = kOS_ROOT_FOLDER;
    QVFSSPEC first{};
    FTFINFO info{};
    if (FT_GETNTH_FILE(&root, 1, &first, &info, 0) != 0 || info.type != kTRAK) continue;
    // When memory runs out the entries gathered so far are still returned.
    if (!MEM_DB_ADD_AT_END(&list, sizeof(CdDriveEntry), kMEM_CLEAR)) break;
    CdDriveEntry* e = MEM_DB_AT<CdDriveEntry>(list, count);
    QV_PSTR_FROM_C(e->name, v.name.c_str(), 63);
    // Incrementing here, after count served as the index of the new entry, makes the drive number
    // 1-based.
    e->drive = ++count;
    e->volume = u16(v.ref);
  }
  if (drives)
    *drives = list;
  else
    MEM_DISPOSE_PTR(&list);
  return count;
}

// Failures are collected in one code so that a single exit cleans up: 1 for memory or the hook, 11
// for no CD, 12 for a number beyond the list. Except when the record itself could not be made, the
// owner's callback gets the error with a record that is freed right afterwards, so it must not
// keep that pointer.
CdAudio* CD_AUDIO_INIT(CD_AUDIO_HOOK callback, i16 drive, u8 flags, void* refcon) {
  auto* cd = static_cast<CdAudio*>(MEM_NEW_PTR(sizeof(CdAudio), kMEM_CLEAR));
  if (!cd) {
    _SHOW_ERROR(nullptr, 1);
    return nullptr;
  }
  cd->callback = callback;
  cd->refcon = refcon;
  cd->audioStatus = kCD_IDLE;
  cd->playMode = 9;
  u32 failed = 0;
  if (flags & 1) {
    cd->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_HOOK, cd, kQVHOOK_IDLE, "CD Audio", 1);
    if (!cd->hookId) failed = 1;
  }
  CdDriveEntry* drives = nullptr;
  const u8 count = failed ? 0 : CD_AUDIO_LIST_DRIVES(&drives);
  if (drive <= 0) drive = 1;
  if (!failed && !count) failed = 11;
  if (!failed && drive > count) failed = 12;
  if (!failed) {
    // The volume reference is all that is kept from the list, so the list can be freed on both
    // paths.
    cd->volume = MEM_DB_AT<CdDriveEntry>(drives, u32(drive - 1))->volume;
    cd->driver = cd->volume;
  }
  MEM_DISPOSE_PTR(&drives);
  if (failed) {
    _SHOW_ERROR(cd, failed);
    // The hook carries the record as its refcon, so it has to go before the record is freed.
    if (cd->hookId) QV_CORE_HOOK_UNREGISTER(cd->hookId);
    MEM_DISPOSE_PTR(&cd);
    return nullptr;
  }
  _SEND(cd, kCD_MSG_OPENED, nullptr);
  return cd;
}

void CD_AUDIO_KILL(CdAudio* cd) {
  if (!cd) return;
  // Sent while the record is still whole, so the owner can read its last state; the pointer is
  // dead once this function returns.
  _SEND(cd, kCD_MSG_CLOSING, nullptr);
  if (cd->hookId) QV_CORE_HOOK_UNREGISTER(cd->hookId);
  MEM_DISPOSE_PTR(&cd);
}

// Asks in three steps: disc present, audio status, then sub-channel Q. A failed request ends the
// poll with 0 and leaves the later fields at their previous values, so a change is reported by the
// next poll that succeeds.
u8 CD_AUDIO_IDLE(CdAudio* cd) {
  if (!cd) return 0;
  if (!_REQUEST(cd, kCD_REQ_STATUS)) return 0;
  const u8 present = cd->request.param[0] & 1;
  if (present != cd->discPresent) {
    if (present) {
      // The disc counts as present only after its table of contents was read. A failure, for
      // example while the disc is not ready, is thus retried on the next poll, and the owner gets
      // the inserted message with tracks and lead-out already filled in.
      if (!_READ_DISC(cd)) return 0;
      cd->discPresent = 1;
      _SEND(cd, kCD_MSG_INSERTED, nullptr);
    } else {
      cd->discPresent = 0;
      // Only the table of contents is cleared; status and position keep their last values until
      // another disc is polled.
      cd->firstTrack = cd->lastTrack = 0;
      cd->leadMin = cd->leadSec = cd->leadFrame = 0;
      _SEND(cd, kCD_MSG_REMOVED, nullptr);
    }
  }
  if (!cd->discPresent) return 1;
  if (!_REQUEST(cd, kCD_REQ_AUDIO_STATUS)) return 0;
  // All answers are copied to locals before the first message goes out, because the owner's
  // callback may itself make a request, such as reading the volume, and that clears the area.
  const u32 status = _B(cd, 0), mode = _B(cd, 1);
  const u8 control = _B(cd, 2), m = _B(cd, 3), s = _B(cd, 4), f = _B(cd, 5);
  _CHANGE(cd, &cd->audioStatus, status, kCD_MSG_STATUS);
  _CHANGE(cd, &cd->playMode, mode, kCD_MSG_PLAY_MODE);
  _CHANGE(cd, &cd->control, control, kCD_MSG_CONTROL);
  _CHANGE_TIME(cd, &cd->discMin, &cd->discSec, &cd->discFrame, m, s, f, kCD_MSG_DISC_TIME);
  if (!_REQUEST(cd, kCD_REQ_READ_Q)) return 0;
  // Word 0, the control, is skipped since the audio status has already supplied it.
  const u8 track = _B(cd, 1), index = _B(cd, 2), tm = _B(cd, 3), ts = _B(cd, 4), tf = _B(cd, 5);
  _CHANGE(cd, &cd->track, track, kCD_MSG_TRACK);
  _CHANGE(cd, &cd->index, index, kCD_MSG_INDEX);
  _CHANGE_TIME(cd, &cd->trackMin, &cd->trackSec, &cd->trackFrame, tm, ts, tf, kCD_MSG_TRACK_TIME);
  return 1;
}

u8 CD_AUDIO_LIST_TRACKS(CdAudio* cd, CdTrackEntry** tracks) {
  // Cleared first so that every early return leaves the caller with NULL.
  if (tracks) *tracks = nullptr;
  if (!cd || !cd->discPresent) return 0;
  CdTrackEntry* list = nullptr;
  u32 count = 0;
  QVFSSPEC root{};
  root.volume = i16(cd->volume);
  root.folder = kOS_ROOT_FOLDER;
  QVFSSPEC item{};
  FTFINFO info{};
  // The n-th root item is taken as track n. The limit of 99 also matches the size of the toc
  // buffer below.
  for (u16 n = 1; count < 99 && FT_GETNTH_FILE(&root, n, &item, &info, 0) == 0; ++n) {
    if (!MEM_DB_ADD_AT_END(&list, sizeof(CdTrackEntry), kMEM_CLEAR)) break;
    CdTrackEntry* e = MEM_DB_AT<CdTrackEntry>(list, count);
    // Copies the length byte and the text. An 80-character name gives 64 bytes, that is the length
    // and 63 characters, and the next line corrects the length to 63.
    std::memcpy(e->name, item.name, item.name[0] > 63 ? 64 : item.name[0] + 1u);
    if (e->name[0] > 63) e->name[0] = 63;
    e->track = u16(++count);
    e->file = item;
  }
  // The start addresses, one 4-byte entry per track from track 1.
  u8 toc[99 * 4] = {0};
  // An empty list fails before any request is made. Without start addresses no durations can be
  // worked out, so the whole list is given up.
  if (!count || !_REQUEST(cd, kCD_REQ_READ_TOC, {3, CD_AUDIO_TO_BCD(1)}, toc, count * 4)) {
    MEM_DISPOSE_PTR(&list);
    return 0;
  }
  const u32 total = _FRAMES(cd->leadMin, cd->leadSec, cd->leadFrame);
  for (u32 i = 0; i < count; ++i) {
    CdTrackEntry* e = MEM_DB_AT<CdTrackEntry>(list, i);
    // Byte 0 of each entry carries nothing, so the time starts at byte 1.
    e->startMin = CD_AUDIO_FROM_BCD(toc[i * 4 + 1]);
    e->startSec = CD_AUDIO_FROM_BCD(toc[i * 4 + 2]);
    e->startFrame = CD_AUDIO_FROM_BCD(toc[i * 4 + 3]);
  }
  // A second pass, because a track ends where the next one starts and the last ends at the
  // lead-out. Starts of 2:00:00 and 5:30:10 are 9000 and 24760 frames; the difference of 15760
  // gives 3:30:10.
  for (u32 i = 0; i < count; ++i) {
    CdTrackEntry* e = MEM_DB_AT<CdTrackEntry>(list, i);
    const u32 start = _FRAMES(e->startMin, e->startSec, e->startFrame);
    u32 end = total;
    if (i + 1 < count) {
      const CdTrackEntry* n = MEM_DB_AT<CdTrackEntry>(list, i + 1);
      end = _FRAMES(n->startMin, n->startSec, n->startFrame);
    }
    // A table whose starts go backwards gives an empty track, not a wrapped length.
    const u32 length = end > start ? end - start : 0;
    e->duration = CD_AUDIO_TIME_TO_SMPTE(u8(length / 75 / 60 > 255 ? 255 : length / 75 / 60), u8(length / 75 % 60),
                                         u8(length % 75));
  }
  if (tracks)
    *tracks = list;
  else
    MEM_DISPOSE_PTR(&list);
  return u8(count);
}

// The caller must supply room to match the selector: 4 bytes for 3 to 7, 2 for 9 and 1 for the
// rest. Selector 9 asks the drive; the others answer from the fields of the last poll.
u8 CD_AUDIO_GET_PROPERTY(CdAudio* cd, u32 selector, void* out) {
  // Either pointer missing answers 0: the one without a record would be read, without out written.
  if (!cd || !out || selector > 10) return 0;
  u8* b = static_cast<u8*>(out);
  SMPTERec t;
  switch (selector) {
    case 0: *b = cd->track; break;
    case 1: *b = cd->index; break;
    case 2: *b = cd->lastTrack; break;
    // Copied bytewise, so out needs no particular alignment.
    case 3: t = CD_AUDIO_TIME_TO_SMPTE(cd->discMin, cd->discSec, cd->discFrame), std::memcpy(out, &t, 4); break;
    case 4: t = CD_AUDIO_TIME_TO_SMPTE(cd->trackMin, cd->trackSec, cd->trackFrame), std::memcpy(out, &t, 4); break;
    case 5: t = CD_AUDIO_TIME_TO_SMPTE(cd->leadMin, cd->leadSec, cd->leadFrame), std::memcpy(out, &t, 4); break;
    case 6: std::memcpy(out, &cd->audioStatus, 4); break;
    case 7: std::memcpy(out, &cd->playMode, 4); break;
    case 8: *b = cd->control; break;
    case 9:
      if (!_REQUEST(cd, kCD_REQ_READ_VOLUME)) return 0;
      // a drive reports 0-650 per channel; anything above full scale reads as full scale
      for (int c = 0; c < 2; ++c) b[c] = u8(std::min(cd->request.param[c] / 2.55 + 0.5, 255.0));
      break;
    case 10: *b = cd->discPresent; break;
  }
  return 1;
}

u8 CD_AUDIO_TRANSPORT(CdAudio* cd, u32 operation, u16 track1, u16 track2, const SMPTERec* time1,
                      const SMPTERec* time2) {
  // Polls first so that the decisions below rest on the drive's present status and track. The
  // owner may therefore get change messages before the operation is carried out.
  if (!cd || !CD_AUDIO_IDLE(cd) || !cd->discPresent || operation > 7) return 0;
  const bool paused = cd->audioStatus == kCD_PAUSED;
  switch (operation) {
    case 0: return _PLAY(cd, track1, time1);
    case 1: return _RANGE(cd, true, track1, track2, time1, time2);
    case 7: return _RANGE(cd, false, track1, track2, time1, time2);
    case 2: return _STOP(cd);
    case 3:
      if (cd->audioStatus == kCD_PLAYING) return _REQUEST(cd, kCD_REQ_PAUSE, {1});
      if (paused) return _REQUEST(cd, kCD_REQ_PAUSE, {0});
      return 0;
    // No field changes here; the removed message comes from the poll that finds the disc gone.
    case 4: return OS_VOLUME_UNMOUNT(i16(cd->volume));
    case 5:
      if (_NOTHING_PLAYS(cd)) return 0;
      // On track 1 this goes back to its start. Here and in next, a paused disc moves to the new
      // track but stays held.
      return _SEARCH_TRACK(cd, cd->track > 1 ? u16(cd->track - 1) : 1, !paused);
    case 6:
      if (_NOTHING_PLAYS(cd)) return _SEARCH_TRACK(cd, 1, true);
      // There is no wrap to the first track: next on the last track answers 0 and the disc plays
      // on.
      if (cd->track + 1 > cd->lastTrack) return 0;
      return _SEARCH_TRACK(cd, u16(cd->track + 1), !paused);
  }
  return 0;
}
