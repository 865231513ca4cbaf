// The CD drive layer: one entry per drive with a disc, its volume of track files, and the drive
// requests answered from the drive's table of contents and its read-out player.
#include "peripherals/cd_drive.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/ft_file.h"
#include "framework/str.h"
#include "peripherals/cd_audio.h"
#include "platform/os_cdrom.h"
#include "platform/os_folders.h"

namespace {

// Drive requests from the CD back end arrive at _REQUEST, which CD_DRIVE_INSTALL registers; it
// finds the drive by its volume number and answers from the kept table of contents or from the
// player's state. Inside the layer, positions are sector numbers; requests carry disc times, 150
// frames higher, as BCD minutes, seconds and frames. Playing takes two requests in order:
// kCD_REQ_PLAY stores where to stop, then kCD_REQ_TRACK_SEARCH starts the read-out. A status
// request looks at the disc again and rewrites the track files when it changed.
struct Drive {
  std::string name;
  OS_CDROM* cd = nullptr;
  i16 volume = 0;
  std::string folder;
  OS_CDROM_TOC toc;
  bool present = false;
  i32 stopAt = -1;   // where the next play stops; -1: the lead-out
  // Kept as a plain number: a search stores it and the audio status gives it back in BCD.
  u32 mode = 9;
};

std::vector<Drive> gDrives;
std::string gOutput;

constexpr u32 kTRAK = 0x7472616B;  // 'trak'
constexpr i32 kPREGAP = 150;       // disc time of sector 0

// The process id keeps two running programs from sharing a folder; an empty TMPDIR counts as
// unset.
std::string _ROOT() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/tavik-cd-" + std::to_string(::getpid());
}

// The drives' folder goes with the last drive folder in it (a folder still holding files stays).
void _DROP_ROOT() {
  std::error_code ec;
  std::filesystem::remove(_ROOT(), ec);
}

// The folder's track files for the table of contents (none without a disc).
void _WRITE_TRACKS(Drive& d) {
  std::error_code ec;
  // Files of an earlier disc would otherwise be listed beside the new ones. The folder is made
  // again even without a disc, so a mounted volume keeps its root.
  std::filesystem::remove_all(d.folder, ec);
  std::filesystem::create_directories(d.folder, ec);
  if (!d.present) return;
  i16 v = 0;
  u32 folder = 0;
  if (!OS_FOLDER_ID(d.folder, &v, &folder)) return;
  for (int t = d.toc.first; t <= d.toc.last; ++t) {
    char file[32];
    std::snprintf(file, sizeof file, "Audio Track %02d.aiff", t);
    // Opening creates an empty file, and the temporary stream closes it before its type is set
    // below.
    std::ofstream(d.folder + "/" + file).flush();
    QVFSSPEC spec{};
    spec.volume = v;
    spec.folder = folder;
    QV_PSTR_FROM_C(spec.name, file);
    FTFINFO info{};
    info.type = kTRAK;
    FT_SET_FINFO(&spec, nullptr, nullptr, &info);
  }
}

Drive* _DRIVE(CdAudio* cd) {
  for (Drive& d : gDrives)
    if (cd && d.volume == i16(cd->driver)) return &d;
  return nullptr;
}

// Writes three BCD words from a frame count at 75 frames a second: 4650 frames are 62 seconds, so
// 01, 02, 00. Negative counts become zero and minutes stop at 99, the most two BCD digits hold.
void _PUT_TIME(CdRequest* r, u32 word, i32 discFrames) {
  const u32 f = u32(discFrames < 0 ? 0 : discFrames);
  r->param[word] = CD_AUDIO_TO_BCD(u8(std::min<u32>(f / 75 / 60, 99)));
  r->param[word + 1] = CD_AUDIO_TO_BCD(u8(f / 75 % 60));
  r->param[word + 2] = CD_AUDIO_TO_BCD(u8(f % 75));
}

// Reads param[1] to param[3] as minutes, seconds and frames: 00:02:00 is 150 frames, so sector 0.
// Earlier times come out negative, which a search refuses.
i32 _ADDRESS_TIME(const CdRequest* r) {
  return (i32(CD_AUDIO_FROM_BCD(u8(r->param[1]))) * 60 + CD_AUDIO_FROM_BCD(u8(r->param[2]))) * 75 +
         CD_AUDIO_FROM_BCD(u8(r->param[3])) - kPREGAP;
}

// The last start at or before the position wins: with starts 0, 15000 and 30000 and first track 1,
// sector 20000 is in track 2. A position before every start counts as the first track.
int _TRACK_OF(const Drive& d, i32 lsn) {
  int t = d.toc.first;
  for (std::size_t i = 0; i < d.toc.starts.size(); ++i)
    if (lsn >= d.toc.starts[i]) t = d.toc.first + int(i);
  return t;
}

// One past the last track answers the lead-out, so the end of any track is the start of the next
// number. A number below the first gives -1.
i32 _TRACK_START(const Drive& d, int t) {
  if (t < d.toc.first) return -1;
  if (t > d.toc.last) return d.toc.leadOut;
  return d.toc.starts[std::size_t(t - d.toc.first)];
}

bool _LOOK(Drive& d) {
  OS_CDROM_TOC toc;
  const bool present = OS_CDROM_DISC(d.cd, &toc);
  // The tables are compared just when a disc is present, since without one the call need not have
  // filled toc.
  const bool changed = present != d.present || (present && (toc.starts != d.toc.starts || toc.leadOut != d.toc.leadOut));
  d.present = present;
  d.toc = present ? toc : OS_CDROM_TOC{};
  if (changed) {
    // The stop address belonged to the earlier disc. The new state is stored before this point
    // because _WRITE_TRACKS reads it.
    d.stopAt = -1;
    _WRITE_TRACKS(d);
  }
  return present;
}

bool _REQUEST(CdAudio* cd, CdRequest* r, i16* error) {
  Drive* d = _DRIVE(cd);
  if (!d) {
    *error = 7;  // the volume is no drive of this layer
    return false;
  }
  // Answered before the check for a disc: no other request looks again, so a newly inserted disc
  // would otherwise stay unnoticed.
  if (r->code == kCD_REQ_STATUS) {
    r->param[0] = _LOOK(*d) ? 1 : 0;
    return true;
  }
  if (!d->present) {
    *error = 9;
    return false;
  }
  i32 at = 0;
  const int state = OS_CDROM_STATE(d->cd, &at);
  switch (r->code) {
    case kCD_REQ_READ_TOC:
      // param[0] selects the form: 1 the first and last track, 2 the lead-out's time, 3 a table of
      // track starts. The first two overwrite the request's own words.
      if (r->param[0] == 1) {
        r->param[0] = CD_AUDIO_TO_BCD(u8(d->toc.first));
        r->param[1] = CD_AUDIO_TO_BCD(u8(d->toc.last));
        return true;
      }
      if (r->param[0] == 2) {
        _PUT_TIME(r, 0, d->toc.leadOut + kPREGAP);
        return true;
      }
      if (r->param[0] == 3) {
        const int from = CD_AUDIO_FROM_BCD(u8(r->param[1]));
        if (!r->buffer || from < d->toc.first || from > d->toc.last) break;
        // Stops at the last entry that fits whole: a 10-byte buffer takes two 4-byte entries. A
        // shortened table still succeeds.
        for (int t = from; t <= d->toc.last && u32(t - from + 1) * 4 <= r->bufferSize; ++t) {
          u8* e = r->buffer + (t - from) * 4;
          const u32 f = u32(_TRACK_START(*d, t) + kPREGAP);
          e[0] = 0;
          e[1] = CD_AUDIO_TO_BCD(u8(std::min<u32>(f / 75 / 60, 99)));
          e[2] = CD_AUDIO_TO_BCD(u8(f / 75 % 60));
          e[3] = CD_AUDIO_TO_BCD(u8(f % 75));
        }
        return true;
      }
      break;
    case kCD_REQ_READ_Q: {
      const int t = _TRACK_OF(*d, at);
      std::memset(r->param, 0, sizeof r->param);
      r->param[1] = CD_AUDIO_TO_BCD(u8(t));
      r->param[2] = CD_AUDIO_TO_BCD(1);
      // Time within the track, whereas the audio status gives the time on the disc.
      _PUT_TIME(r, 3, at - _TRACK_START(*d, t));
      return true;
    }
    case kCD_REQ_AUDIO_STATUS:
      std::memset(r->param, 0, sizeof r->param);
      r->param[0] = CD_AUDIO_TO_BCD(u8(state == kOS_CDROM_PLAYING  ? kCD_PLAYING
                                       : state == kOS_CDROM_PAUSED ? kCD_PAUSED
                                                                   : kCD_STOPPED));
      r->param[1] = CD_AUDIO_TO_BCD(u8(d->mode));
      _PUT_TIME(r, 3, at + kPREGAP);
      return true;
    case kCD_REQ_TRACK_SEARCH: {
      i32 from = -1;
      if (r->param[0] == 2)
        from = _TRACK_START(*d, CD_AUDIO_FROM_BCD(u8(r->param[1])));
      else if (r->param[0] == 1)
        from = _ADDRESS_TIME(r);
      // Also refuses an unknown form, since from is then still -1. Leaving the switch by break
      // answers error 9.
      if (from < 0 || from >= d->toc.leadOut) break;
      d->mode = CD_AUDIO_FROM_BCD(u8(r->param[5]));
      // A stop address at or before the start is passed over: with stopAt 15000 and a start at
      // 20000, play runs to the lead-out.
      const i32 to = d->stopAt > from ? d->stopAt : d->toc.leadOut;
      if (!OS_CDROM_PLAY(d->cd, from, to, gOutput, r->param[4] == 0)) break;
      return true;
    }
    // Nothing starts here; the address waits for the next search.
    case kCD_REQ_PLAY:
      // The stop address: the end of a track, or a disc time.
      if (r->param[0] == 2)
        d->stopAt = _TRACK_START(*d, CD_AUDIO_FROM_BCD(u8(r->param[1])) + 1);
      else if (r->param[0] == 1)
        d->stopAt = _ADDRESS_TIME(r);
      else
        break;
      return true;
    case kCD_REQ_PAUSE:
      if (state != kOS_CDROM_PLAYING && state != kOS_CDROM_PAUSED) break;
      OS_CDROM_PAUSE(d->cd, r->param[0] != 0);
      return true;
    case kCD_REQ_STOP:
      OS_CDROM_STOP(d->cd);
      d->stopAt = -1;
      return true;
    case kCD_REQ_READ_VOLUME:
      // Read-out plays at the level on the disc.
      r->param[0] = r->param[1] = 255;
      return true;
  }
  *error = 9;
  return false;
}

}  // namespace

u16 CD_DRIVE_INSTALL() {
  // Unmounts and closes what an earlier install left, so no drive is held twice.
  CD_DRIVE_REMOVE();
  const std::string root = _ROOT();
  u16 mounted = 0;
  int n = 0;
  for (const std::string& name : OS_CDROM_DRIVES()) {
    OS_CDROM* cd = OS_CDROM_OPEN(name);
    if (!cd) continue;
    Drive d;
    d.name = name;
    d.cd = cd;
    // Folders count the drives opened, volume names the discs found: if the first of two drives is
    // empty, the second has folder 2 but is named "Audio CD".
    d.folder = root + "/" + std::to_string(++n);
    // Writes the track files before the volume is mounted on their folder.
    _LOOK(d);
    if (!d.present) {
      // A drive without a disc now is looked at again at the next install.
      OS_CDROM_CLOSE(cd);
      std::error_code ec;
      std::filesystem::remove_all(d.folder, ec);
      continue;
    }
    ++mounted;
    const std::string volume = mounted == 1 ? "Audio CD" : "Audio CD " + std::to_string(mounted);
    d.volume = OS_VOLUME_TEST_ADD(volume, d.folder, kOS_VOL_LOCKED);
    gDrives.push_back(std::move(d));
  }
  if (gDrives.empty()) _DROP_ROOT();
  // Set even when no disc was found; requests then answer error 7.
  CD_AUDIO_SET_DRIVE(_REQUEST);
  return mounted;
}

void CD_DRIVE_REMOVE() {
  for (Drive& d : gDrives) {
    // The volume goes before the folder it stands on, and the shared root last, as it can be
    // removed only when empty.
    OS_VOLUME_UNMOUNT(d.volume);
    OS_CDROM_CLOSE(d.cd);
    std::error_code ec;
    std::filesystem::remove_all(d.folder, ec);
  }
  gDrives.clear();
  _DROP_ROOT();
  CD_AUDIO_SET_DRIVE(nullptr);
}

// Read when a search starts the player, so a change counts from the next search.
void CD_DRIVE_SET_OUTPUT(const std::string& device) { gOutput = device; }
