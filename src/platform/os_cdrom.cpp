// CD drives and images through libcdio; digital read-out through its paranoia reader onto a sound
// output channel, one thread per playing drive.
#include "platform/os_cdrom.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/os_sound.h"

namespace {

// Guards the image list and its flag. It is not recursive, so _IS_IMAGE can only be called once
// OS_CDROM_DRIVES has returned and let go of it.
std::mutex gImagesLock;
std::vector<std::string> gImages;
// Kept apart from the list so that a list set to no images differs from one never set: the first
// hides the real drives, the second lets them be listed.
bool gImagesSet = false;

// Drops libcdio's messages, which its default handler would print.
void _QUIET(cdio_log_level_t, const char*) {}

bool _IS_IMAGE(const std::string& name) {
  std::lock_guard<std::mutex> lock(gImagesLock);
  return std::find(gImages.begin(), gImages.end(), name) != gImages.end();
}

bool _EXISTS(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr int kCHUNK = 15;  // sectors per sound buffer: a fifth of a second

}  // namespace

std::vector<std::string> OS_CDROM_DRIVES() {
  cdio_log_set_handler(_QUIET);
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(gImagesLock);
  if (!gImagesSet) {
    // Read only while no images are set, so a list given through OS_CDROM_SET_IMAGES wins over the
    // variable.
    if (const char* env = std::getenv("TAVIK_CD_IMAGES")) {
      gImagesSet = true;
      std::string all = env;
      for (std::size_t at = 0; at <= all.size();) {
        // The last name has no colon after it, so its end is clamped to the string's size, and the
        // next start lies past it and ends the loop. Empty pieces are skipped: "a.cue::b.cue"
        // yields pieces at 0 and 7 and nothing at 6.
        const std::size_t colon = std::min(all.find(':', at), all.size());
        if (colon > at) gImages.push_back(all.substr(at, colon - at));
        at = colon + 1;
      }
    }
  }
  // Images set (even none) stand for every drive, so that a test never reaches a real one.
  if (!gImagesSet) {
    if (char** devices = cdio_get_devices(DRIVER_DEVICE)) {
      for (char** d = devices; *d; ++d) out.push_back(*d);
      cdio_free_device_list(devices);
    }
  }
  out.insert(out.end(), gImages.begin(), gImages.end());
  return out;
}

void OS_CDROM_SET_IMAGES(const std::vector<std::string>& cueSheets) {
  std::lock_guard<std::mutex> lock(gImagesLock);
  gImages = cueSheets;
  gImagesSet = true;
}

struct OS_CDROM {
  std::string name;
  bool image = false;
  CdIo_t* cdio = nullptr;
  cdrom_drive_t* drive = nullptr;
  cdrom_paranoia_t* paranoia = nullptr;
  // Means something only while have is true; CloseDisc leaves the old table here and clears have.
  OS_CDROM_TOC toc;
  bool have = false;
  std::int32_t next = -1;  // the sector the reader stands at

  // Guards the playback fields below, which the playing thread and the callers share. It is not
  // held while sectors are read.
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  bool stopping = false;
  bool paused = false;
  int state = kOS_CDROM_STOPPED;
  std::int32_t at = 0;  // the sector that plays (or where it stopped)
  OS_SOUND_CHANNEL* channel = nullptr;

  // Frees from the top down, since the reader works on the drive and the drive on the cdio handle.
  // The drive is closed with the call that leaves the handle alone, so that the handle is
  // destroyed just once. The playing thread must have ended before this.
  void CloseDisc() {
    if (paranoia) cdio_paranoia_free(paranoia);
    if (drive) cdio_cddap_close_no_free_cdio(drive);
    if (cdio) cdio_destroy(cdio);
    paranoia = nullptr;
    drive = nullptr;
    cdio = nullptr;
    have = false;
    next = -1;
  }
  // Builds the paranoia reader at the first read of a disc and keeps it until CloseDisc, so
  // looking at a disc's table does not set one up.
  bool Reader() {
    if (paranoia) return true;
    if (!cdio) return false;
    drive = cdio_cddap_identify_cdio(cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!drive || cdio_cddap_open(drive) != 0) {
      if (drive) cdio_cddap_close_no_free_cdio(drive);
      drive = nullptr;
      return false;
    }
    paranoia = cdio_paranoia_init(drive);
    if (!paranoia) return false;
    // The full mode includes never-skip, and the exclusive-or takes that bit out: the reader may
    // then give up on a sector it cannot recover instead of retrying it without end.
    cdio_paranoia_modeset(paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    return true;
  }
  // Reads count sectors from lsn; answers how many.
  int Read(std::int32_t lsn, int count, std::uint8_t* out) {
    if (!Reader() || count <= 0) return 0;
    // A read that goes on where the last one ended keeps the reader's cache and overlap checks.
    if (lsn != next) cdio_paranoia_seek(paranoia, lsn, SEEK_SET);
    int n = 0;
    for (; n < count; ++n) {
      std::int16_t* s = cdio_paranoia_read(paranoia, nullptr);
      if (!s) break;
      std::memcpy(out + std::size_t(n) * CDIO_CD_FRAMESIZE_RAW, s, CDIO_CD_FRAMESIZE_RAW);
    }
    // After a short read the reader's position is not relied on: -1 matches no valid sector, so
    // the next read seeks first.
    next = n == count ? lsn + n : -1;
    return n;
  }

  // Called by the sound channel when a buffer completes. Taking m first means the wake-up cannot
  // fall between Play's check of its condition and its going to sleep.
  static void Done(OS_SOUND_CHANNEL*, void* refcon) {
    auto* cd = static_cast<OS_CDROM*>(refcon);
    std::lock_guard<std::mutex> lock(cd->m);
    cd->cv.notify_all();
  }

  // The playing thread's body. Two buffers take turns: while one sounds, the next chunk is read
  // into the other, and it is queued once the channel is idle. For sectors 0 to 40 the chunks are
  // 15, 15 and 10.
  void Play(std::int32_t from, std::int32_t to) {
    std::vector<std::uint8_t> buffers[2];
    int k = 0;
    std::int32_t lsn = from;
    std::unique_lock<std::mutex> lock(m);
    while (!stopping && lsn < to) {
      const int want = std::min<std::int32_t>(kCHUNK, to - lsn);
      std::vector<std::uint8_t>& b = buffers[k];
      b.resize(std::size_t(want) * CDIO_CD_FRAMESIZE_RAW);
      // Reading can be slow, so the lock is let go and state queries, pause and stop need not wait
      // for the drive.
      lock.unlock();
      const int got = Read(lsn, want, b.data());
      lock.lock();
      if (got <= 0) break;
      cv.wait(lock, [&] { return stopping || !OS_SOUND_BUSY(channel); });
      if (stopping) break;
      // A sector is 2352 bytes, at 4 bytes a stereo frame 588 frames; a full chunk of 15 makes
      // 8820 frames, 0.2 s at 44100 Hz. The samples stay in b, which is not written again until
      // the channel has gone idle.
      OS_SOUND_BUFFER sb{b.data(), std::uint32_t(got) * 588, 2, 16, 44100u << 16, kOS_SOUND_SOWT, Done, this};
      at = lsn;
      if (!OS_SOUND_PLAY(channel, &sb)) break;
      lsn += got;
      k ^= 1;
      if (got < want) break;
    }
    // The last chunk is heard out before the state turns to done. A read that fails or comes up
    // short also ends here as done, with at on the first sector not played.
    cv.wait(lock, [&] { return stopping || !OS_SOUND_BUSY(channel); });
    if (!stopping) {
      at = lsn;
      state = kOS_CDROM_DONE;
    }
    cv.notify_all();
  }

  // Ends the thread and frees the channel; harmless when nothing plays. A finished playback keeps
  // its done state, which OS_CDROM_STOP then overrides.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(m);
      stopping = true;
      if (channel) OS_SOUND_STOP(channel);
      cv.notify_all();
      // Moved out so that the join happens without m, which the thread needs to finish; the
      // emptied member can then take a new thread.
      t = std::move(thread);
    }
    if (t.joinable()) t.join();
    // Only after the join, as the thread uses the channel until it ends.
    OS_SOUND_CHANNEL_DISPOSE(&channel);
    std::lock_guard<std::mutex> lock(m);
    stopping = false;
    paused = false;
    if (state != kOS_CDROM_DONE) state = kOS_CDROM_STOPPED;
  }
};

OS_CDROM* OS_CDROM_OPEN(const std::string& drive) {
  const std::vector<std::string> drives = OS_CDROM_DRIVES();
  if (std::find(drives.begin(), drives.end(), drive) == drives.end()) return nullptr;
  auto* cd = new OS_CDROM();
  cd->name = drive;
  cd->image = _IS_IMAGE(drive);
  return cd;
}

void OS_CDROM_CLOSE(OS_CDROM* cd) {
  if (!cd) return;
  cd->Stop();
  cd->CloseDisc();
  delete cd;
}

// The table is read once per opened disc and answered from toc until the disc changes or is
// closed.
bool OS_CDROM_DISC(OS_CDROM* cd, OS_CDROM_TOC* out) {
  if (!cd) return false;
  cdio_log_set_handler(_QUIET);
  bool changed = false;
  if (cd->image && !_EXISTS(cd->name)) {
    changed = cd->cdio != nullptr;
    if (changed) cd->Stop();
    cd->CloseDisc();
    return false;
  }
  if (cd->cdio && !cd->image && cdio_get_media_changed(cd->cdio) == 1) {
    // The playing thread reads through the handles that CloseDisc frees, so it is stopped first.
    cd->Stop();
    cd->CloseDisc();
  }
  if (!cd->cdio) {
    cd->cdio = cdio_open(cd->name.c_str(), cd->image ? DRIVER_BINCUE : DRIVER_DEVICE);
    if (!cd->cdio) return false;
    OS_CDROM_TOC toc;
    const track_t first = cdio_get_first_track_num(cd->cdio), last = cdio_get_last_track_num(cd->cdio);
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first < 1 || last < first || last > 99) {
      cd->CloseDisc();
      return false;
    }
    toc.first = first;
    toc.last = last;
    for (int t = first; t <= last; ++t) {
      const lsn_t lsn = cdio_get_track_lsn(cd->cdio, track_t(t));
      // An unknown start or lead-out becomes 0 and is left to the check below: starts 0, 15000, 0
      // go backwards and are refused.
      toc.starts.push_back(lsn == CDIO_INVALID_LSN ? 0 : lsn);
      toc.audio.push_back(cdio_get_track_format(cd->cdio, track_t(t)) == TRACK_FORMAT_AUDIO);
    }
    const lsn_t lead = cdio_get_track_lsn(cd->cdio, CDIO_CDROM_LEADOUT_TRACK);
    toc.leadOut = lead == CDIO_INVALID_LSN ? 0 : lead;
    // A table whose starts go backwards or past the lead-out is no disc to play.
    for (std::size_t i = 0; i < toc.starts.size(); ++i)
      if (toc.starts[i] < 0 || toc.starts[i] > toc.leadOut || (i && toc.starts[i] < toc.starts[i - 1])) {
        cd->CloseDisc();
        return false;
      }
    cd->toc = toc;
    cd->have = true;
  }
  if (out) *out = cd->toc;
  return cd->have;
}

int OS_CDROM_TRAY(OS_CDROM* cd) {
  if (!cd) return kOS_CDROM_TRAY_UNKNOWN;
  if (cd->image) return kOS_CDROM_TRAY_CLOSED;
  // Borrows the open handle or opens one for this question alone, and destroys only the latter.
  CdIo_t* p = cd->cdio ? cd->cdio : cdio_open(cd->name.c_str(), DRIVER_DEVICE);
  if (!p) return kOS_CDROM_TRAY_UNKNOWN;
  const int r = mmc_get_tray_status(p);
  if (p != cd->cdio) cdio_destroy(p);
  return r == 0 ? kOS_CDROM_TRAY_CLOSED : r == 1 ? kOS_CDROM_TRAY_OPEN : kOS_CDROM_TRAY_UNKNOWN;
}

bool OS_CDROM_EJECT(OS_CDROM* cd) {
  if (!cd || cd->image) return false;
  cd->Stop();
  cd->CloseDisc();
  CdIo_t* p = cdio_open(cd->name.c_str(), DRIVER_DEVICE);
  if (!p) return false;
  const bool ok = cdio_eject_media(&p) == DRIVER_OP_SUCCESS;
  // libcdio frees the handle and nulls the pointer when the eject succeeds, so this destroys it
  // only after a failure.
  if (p) cdio_destroy(p);
  return ok;
}

bool OS_CDROM_PLAY(OS_CDROM* cd, std::int32_t from, std::int32_t to, const std::string& output, bool hold) {
  // A bad range is refused before anything is touched, so what plays goes on; past this point the
  // earlier playback is stopped even if the output then fails to open.
  if (!cd || !cd->have || from < 0 || to > cd->toc.leadOut || from >= to) return false;
  cd->Stop();
  cd->channel = OS_SOUND_CHANNEL_NEW(output);
  if (!cd->channel) return false;
  // Held before the thread starts, so a cued playback lets no sound out first.
  if (hold) OS_SOUND_HOLD(cd->channel, true);
  // The new thread waits for m at the top of Play, so it sees the state, position and thread
  // member all set.
  std::lock_guard<std::mutex> lock(cd->m);
  cd->state = hold ? kOS_CDROM_PAUSED : kOS_CDROM_PLAYING;
  cd->paused = hold;
  cd->at = from;
  cd->thread = std::thread([cd, from, to] { cd->Play(from, to); });
  return true;
}

void OS_CDROM_PAUSE(OS_CDROM* cd, bool pause) {
  if (!cd) return;
  std::lock_guard<std::mutex> lock(cd->m);
  // A stopped or finished playback is left as it is, so a late resume cannot mark it as playing.
  if (!cd->channel || (cd->state != kOS_CDROM_PLAYING && cd->state != kOS_CDROM_PAUSED)) return;
  OS_SOUND_HOLD(cd->channel, pause);
  cd->paused = pause;
  cd->state = pause ? kOS_CDROM_PAUSED : kOS_CDROM_PLAYING;
}

void OS_CDROM_STOP(OS_CDROM* cd) {
  if (!cd) return;
  cd->Stop();
  std::lock_guard<std::mutex> lock(cd->m);
  cd->state = kOS_CDROM_STOPPED;
}

int OS_CDROM_STATE(OS_CDROM* cd, std::int32_t* lsn) {
  if (!cd) return kOS_CDROM_STOPPED;
  std::lock_guard<std::mutex> lock(cd->m);
  if (lsn) *lsn = cd->at;
  return cd->state;
}

bool OS_CDROM_WAIT(OS_CDROM* cd, int state) {
  if (!cd) return false;
  std::unique_lock<std::mutex> lock(cd->m);
  return cd->cv.wait_for(lock, std::chrono::seconds(20), [&] { return cd->state == state; });
}

int OS_CDROM_READ(OS_CDROM* cd, std::int32_t from, int count, std::uint8_t* out) {
  if (!cd || !cd->have || !out || from < 0 || count <= 0 || from + count > cd->toc.leadOut) return 0;
  return cd->Read(from, count, out);
}
