// Sound output on sinks: one thread per channel keeps the time of the buffer that plays on the
// platform clock and calls its completion when the buffer's frames have passed.
#include "platform/os_sound.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/os_alsa.h"
#include "platform/os_clock.h"

namespace {

struct Device {
  std::string name;
  std::uint32_t kind;
  std::string path;
};

std::atomic<OS_SOUND_LATENESS_PROBE> gLatenessProbe{nullptr};
std::atomic<OS_SOUND_START_PROBE> gStartProbe{nullptr};

std::mutex gDevicesLock;
// The default device: the null sink, or a WAV file where TAVIK_SOUND_DEFAULT_WAV names one (an
// installation and test setting, so that what plays on the default output can be heard afterwards).
Device _DEFAULT_DEVICE() {
  const char* wav = std::getenv("TAVIK_SOUND_DEFAULT_WAV");
  if (wav && *wav) return Device{kOS_SOUND_DEFAULT, kOS_SOUND_WAV, wav};
  return Device{kOS_SOUND_DEFAULT, kOS_SOUND_NULL, ""};
}

std::vector<Device> gDevices{_DEFAULT_DEVICE()};

// Peak of the first two channels of a buffer, in 16-bit magnitudes.
void _PEAKS(const OS_SOUND_BUFFER& b, std::uint32_t* left, std::uint32_t* right) {
  *left = *right = 0;
  const std::uint16_t ch = std::max<std::uint16_t>(b.channels, 1);
  const std::uint32_t width = b.bits > 8 ? 2 : 1;
  auto* p = static_cast<const std::uint8_t*>(b.data);
  for (std::uint32_t f = 0; f < b.frames; f++) {
    for (std::uint16_t c = 0; c < std::min<std::uint16_t>(ch, 2); c++) {
      const std::uint8_t* s = p + (std::uint64_t(f) * ch + c) * width;
      std::int32_t v;
      if (width == 1) {
        v = b.encoding == kOS_SOUND_TWOS ? std::int32_t(std::int8_t(s[0])) * 256 : (std::int32_t(s[0]) - 128) * 256;
      } else if (b.encoding == kOS_SOUND_SOWT) {
        v = std::int16_t(s[0] | (s[1] << 8));
      } else {
        v = std::int16_t((s[0] << 8) | s[1]);
      }
      const std::uint32_t m = std::uint32_t(v < 0 ? -v : v);
      std::uint32_t* peak = c == 0 ? left : right;
      *peak = std::max(*peak, m);
    }
  }
  if (ch == 1) *right = *left;
}

std::uint8_t _METER(std::uint32_t peak, std::uint32_t volume88) {
  const std::uint64_t v = std::uint64_t(std::min<std::uint32_t>(peak, 32767)) * 255 * volume88 / (32767ull * 256);
  return std::uint8_t(std::min<std::uint64_t>(v, 255));
}

// The WAV sink: a header from the first buffer, the samples as little-endian (or offset 8-bit)
// PCM, and the sizes patched after every buffer so that the file is whole at each moment.
struct WavSink {
  std::FILE* file = nullptr;
  std::uint32_t dataBytes = 0;
  bool header = false;

  static void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = std::uint8_t(v >> (8 * i));
  }
  void Write(const OS_SOUND_BUFFER& b) {
    if (!file) return;
    const std::uint16_t ch = std::max<std::uint16_t>(b.channels, 1);
    const std::uint32_t width = b.bits > 8 ? 2 : 1;
    if (!header) {
      std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
      h[22] = std::uint8_t(ch), h[23] = std::uint8_t(ch >> 8);
      const std::uint32_t hz = b.rate >> 16;
      Put32(h + 24, hz);
      Put32(h + 28, hz * ch * width);
      h[32] = std::uint8_t(ch * width), h[33] = 0;
      h[34] = std::uint8_t(width * 8), h[35] = 0;
      std::memcpy(h + 36, "data", 4);
      std::fwrite(h, 1, sizeof h, file);
      header = true;
    }
    const std::size_t n = std::size_t(b.frames) * ch * width;
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(b.data), static_cast<const std::uint8_t*>(b.data) + n);
    if (width == 2 && b.encoding != kOS_SOUND_SOWT)
      for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(out[i], out[i + 1]);
    if (width == 1 && b.encoding == kOS_SOUND_TWOS)
      for (auto& s : out) s = std::uint8_t(s ^ 0x80);
    std::fseek(file, 0, SEEK_END);
    if (n) std::fwrite(out.data(), 1, n, file);
    dataBytes += std::uint32_t(n);
    std::uint8_t v[4];
    Put32(v, 36 + dataBytes);
    std::fseek(file, 4, SEEK_SET);
    std::fwrite(v, 1, 4, file);
    Put32(v, dataBytes);
    std::fseek(file, 40, SEEK_SET);
    std::fwrite(v, 1, 4, file);
    std::fflush(file);
  }
};

void _OS_SOUND_GONE(void* refcon);

}  // namespace

struct OS_SOUND_CHANNEL {
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  bool quit = false;
  bool playing = false;
  std::uint64_t plays = 0;  // buffers started, so that a completion knows its buffer still plays
  bool held = false;
  OS_SOUND_BUFFER buffer{};
  double consumed = 0;      // frames of the buffer that have passed
  std::uint64_t lastUs = 0;
  double multiplier = 1.0;
  std::uint32_t volume = 0x01000100u;
  std::uint32_t peakL = 0, peakR = 0;
  WavSink wav;
  OS_ALSA_OUT* alsa = nullptr;  // the writer on an ALSA device
  bool gone = false;            // the ALSA device failed for good
  bool completing = false;   // a completion runs (without the lock)
  bool endOnExit = false;    // disposed from its own completion: the thread deletes it
  std::uint64_t seenUs = 0;  // the clock as the channel's thread last looked at it
  std::uint64_t endUs = 0;   // when the buffer playing should end, at the rate it was queued at
  bool ranOut = false;       // the last buffer ended by playing to its end
  std::condition_variable seen;

  // Moves the buffer's time on to now.
  void Advance() {
    const std::uint64_t now = OS_CLOCK_STEADY_US();
    if (playing && !held && now > lastUs)
      consumed += double(now - lastUs) / 1e6 * (double(buffer.rate) / 65536.0) * multiplier;
    lastUs = now;
  }
  // Due within a millionth of a frame: sums of elapsed times are not exact in floating point.
  bool Due() const { return playing && (gone || consumed + 1e-6 >= double(buffer.frames)); }
  void Run() {
    std::unique_lock<std::mutex> lock(m);
    while (!quit) {
      Advance();
      seenUs = lastUs;
      seen.notify_all();
      if (Due()) {
        const OS_SOUND_BUFFER done = buffer;
        const std::uint64_t play = plays;
        completing = true;
        lock.unlock();
        // The channel stays busy while the sink reads the samples: an owner that waits for it to
        // be free may refill the buffer at once. A stop meanwhile drops the completion.
        wav.Write(done);
        lock.lock();
        const bool ended = playing && plays == play;
        if (ended) playing = false;
        ranOut = ended;
        lock.unlock();
        if (ended && done.done) done.done(this, done.refcon);
        lock.lock();
        completing = false;
        continue;
      }
      if (!playing || held) {
        // Nothing to time; a manual clock is looked at again shortly all the same.
        if (OS_CLOCK_IS_MANUAL())
          cv.wait_for(lock, std::chrono::milliseconds(1));
        else
          cv.wait(lock);
        continue;
      }
      const double rate = double(buffer.rate) / 65536.0 * multiplier;
      const double left = rate > 0 ? (double(buffer.frames) - consumed) / rate : 1.0;
      auto wait = std::chrono::microseconds(std::uint64_t(std::max(left, 0.0) * 1e6) + 1);
      // A manual clock moves only when a test advances it: look again every millisecond.
      if (OS_CLOCK_IS_MANUAL()) wait = std::min<std::chrono::microseconds>(wait, std::chrono::milliseconds(1));
      cv.wait_for(lock, wait);
    }
  }
};

namespace {
// The channel's ALSA device failed for good: the buffer that plays completes at once.
void _OS_SOUND_GONE(void* refcon) {
  auto* c = static_cast<OS_SOUND_CHANNEL*>(refcon);
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->gone = true;
  }
  c->cv.notify_all();
}
}  // namespace

bool OS_SOUND_ADD_DEVICE(const std::string& name, std::uint32_t kind, const std::string& path) {
  if (name.empty() || (kind != kOS_SOUND_NULL && kind != kOS_SOUND_WAV && kind != kOS_SOUND_ALSA) ||
      (kind == kOS_SOUND_WAV && path.empty()))
    return false;
  std::lock_guard<std::mutex> lock(gDevicesLock);
  for (const Device& d : gDevices)
    if (d.name == name) return false;
  gDevices.push_back({name, kind, kind == kOS_SOUND_ALSA && path.empty() ? name : path});
  return true;
}

bool OS_SOUND_REMOVE_DEVICE(const std::string& name) {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  for (auto it = gDevices.begin(); it != gDevices.end(); ++it) {
    if (it->name == name) {
      gDevices.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> OS_SOUND_DEVICES() {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  std::vector<std::string> names;
  for (const Device& d : gDevices) names.push_back(d.name);
  return names;
}

void OS_SOUND_RESET_DEVICES() {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  gDevices.assign(1, _DEFAULT_DEVICE());
}

OS_SOUND_CHANNEL* OS_SOUND_CHANNEL_NEW(const std::string& device) {
  Device found{};
  {
    std::lock_guard<std::mutex> lock(gDevicesLock);
    const std::string& want = device.empty() ? std::string(kOS_SOUND_DEFAULT) : device;
    auto it = std::find_if(gDevices.begin(), gDevices.end(), [&](const Device& d) { return d.name == want; });
    // Without its default device the registry still gives the default's null timing.
    if (it == gDevices.end() && !device.empty()) return nullptr;
    found = it == gDevices.end() ? Device{want, kOS_SOUND_NULL, ""} : *it;
  }
  auto* c = new OS_SOUND_CHANNEL();
  if (found.kind == kOS_SOUND_ALSA) {
    c->alsa = OS_ALSA_OUT_OPEN(found.path, _OS_SOUND_GONE, c);
    if (!c->alsa) {
      delete c;
      return nullptr;
    }
  }
  if (found.kind == kOS_SOUND_WAV) {
    c->wav.file = std::fopen(found.path.c_str(), "w+b");
    if (!c->wav.file) {
      delete c;
      return nullptr;
    }
  }
  c->lastUs = OS_CLOCK_STEADY_US();
  c->thread = std::thread([c] {
    c->Run();
    if (c->endOnExit) {
      OS_ALSA_OUT_CLOSE(c->alsa, true);
      if (c->wav.file) std::fclose(c->wav.file);
      delete c;
    }
  });
  return c;
}

void OS_SOUND_CHANNEL_DISPOSE(OS_SOUND_CHANNEL** channel) {
  if (!channel || !*channel) return;
  OS_SOUND_CHANNEL* c = *channel;
  *channel = nullptr;
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->quit = true;
    stopped = c->playing;
    c->playing = false;
  }
  // A buffer still playing is dropped; what the completed ones left with the device plays out.
  if (stopped) OS_ALSA_OUT_DROP(c->alsa);
  c->cv.notify_all();
  if (c->thread.get_id() == std::this_thread::get_id()) {
    // Ended from its own completion: the thread ends the channel once the completion returns.
    c->thread.detach();
    c->endOnExit = true;
    return;
  }
  c->thread.join();
  OS_ALSA_OUT_CLOSE(c->alsa, true);
  if (c->wav.file) std::fclose(c->wav.file);
  delete c;
}

bool OS_SOUND_PLAY(OS_SOUND_CHANNEL* c, const OS_SOUND_BUFFER* b) {
  if (!c || !b || (b->frames && !b->data) || b->rate == 0 || (b->bits != 8 && b->bits != 16)) return false;
  std::uint32_t left, right;
  _PEAKS(*b, &left, &right);
  std::uint64_t late = 0;
  bool onTime = false;
  {
    std::lock_guard<std::mutex> lock(c->m);
    if (c->playing || c->quit || c->gone) return false;
    if (c->alsa && !OS_ALSA_OUT_QUEUE(c->alsa, *b, c->multiplier, c->volume)) return false;
    c->buffer = *b;
    c->playing = true;
    ++c->plays;
    c->consumed = 0;
    c->lastUs = OS_CLOCK_STEADY_US();
    c->peakL = left;
    c->peakR = right;
    onTime = c->ranOut;
    late = c->lastUs > c->endUs ? c->lastUs - c->endUs : 0;
    c->ranOut = false;
    const double hz = double(b->rate) / 65536.0 * c->multiplier;
    c->endUs = c->lastUs + (hz > 0 ? std::uint64_t(double(b->frames) / hz * 1e6) : 0);
  }
  c->cv.notify_all();
  if (OS_SOUND_START_PROBE probe = gStartProbe.load()) probe();
  if (OS_SOUND_LATENESS_PROBE probe = gLatenessProbe.load(); probe && onTime) probe(late);
  return true;
}

void OS_SOUND_STOP(OS_SOUND_CHANNEL* c) {
  if (!c) return;
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(c->m);
    stopped = c->playing;
    c->playing = false;
  }
  // As at a dispose: the samples of buffers that have played, still with a writer that is behind
  // the clock, play out; only a buffer that still plays is dropped.
  if (stopped) OS_ALSA_OUT_DROP(c->alsa);
  c->cv.notify_all();
}

void OS_SOUND_HOLD(OS_SOUND_CHANNEL* c, bool hold) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->Advance();
    c->held = hold;
  }
  OS_ALSA_OUT_HOLD(c->alsa, hold);
  c->cv.notify_all();
}

void OS_SOUND_SET_MULTIPLIER(OS_SOUND_CHANNEL* c, double multiplier) {
  if (!c || !(multiplier > 0)) return;
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->Advance();
    c->multiplier = multiplier;
  }
  c->cv.notify_all();
}

bool OS_SOUND_BUSY(OS_SOUND_CHANNEL* c) {
  if (!c) return false;
  std::lock_guard<std::mutex> lock(c->m);
  return c->playing;
}

void OS_SOUND_SET_VOLUME(OS_SOUND_CHANNEL* c, std::uint32_t volume) {
  if (!c) return;
  std::lock_guard<std::mutex> lock(c->m);
  c->volume = volume;
}

std::uint32_t OS_SOUND_GET_VOLUME(OS_SOUND_CHANNEL* c) {
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->m);
  return c->volume;
}

void OS_SOUND_GET_METER(OS_SOUND_CHANNEL* c, std::uint8_t* left, std::uint8_t* right) {
  std::uint8_t l = 0, r = 0;
  if (c) {
    std::lock_guard<std::mutex> lock(c->m);
    if (c->playing) {
      l = _METER(c->peakL, c->volume & 0xFFFF);
      r = _METER(c->peakR, c->volume >> 16);
    }
  }
  if (left) *left = l;
  if (right) *right = r;
}

std::uint8_t OS_SOUND_GET_LOAD(OS_SOUND_CHANNEL*) { return 0; }

std::uint32_t OS_SOUND_UNDERRUNS(OS_SOUND_CHANNEL* c) { return c && c->alsa ? OS_ALSA_OUT_UNDERRUNS(c->alsa) : 0; }
bool OS_SOUND_FLUSH(OS_SOUND_CHANNEL* c) { return c && (!c->alsa || OS_ALSA_OUT_FLUSH(c->alsa)); }

void OS_SOUND_WAIT_COMPLETION(OS_SOUND_CHANNEL* c) {
  if (!c || c->thread.get_id() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> lock(c->m);
  c->seen.wait(lock, [&] { return !c->completing; });
}

bool OS_SOUND_SETTLE(OS_SOUND_CHANNEL* c) {
  if (!c) return false;
  const std::uint64_t now = OS_CLOCK_STEADY_US();
  std::unique_lock<std::mutex> lock(c->m);
  c->cv.notify_all();
  return c->seen.wait_for(lock, std::chrono::seconds(20), [&] { return c->seenUs >= now && !c->Due() && !c->completing; });
}

std::string OS_SOUND_COMPRESSION_NAME(std::uint32_t coding) {
  static const struct {
    std::uint32_t code;
    const char* name;
  } kNames[] = {
      {0x4E4F4E45u, "not compressed"},         // 'NONE'
      {0x74776F73u, "16-bit big-endian"},      // 'twos'
      {0x736F7774u, "16-bit little-endian"},   // 'sowt'
      {0x72617720u, "8-bit offset binary"},    // 'raw '
      {0x696E3234u, "24-bit integer"},         // 'in24'
      {0x696E3332u, "32-bit integer"},         // 'in32'
      {0x666C3332u, "32-bit floating point"},  // 'fl32'
      {0x666C3634u, "64-bit floating point"},  // 'fl64'
      {0x696D6134u, "IMA 4:1"},                // 'ima4'
      {0x4D414333u, "MACE 3:1"},               // 'MAC3'
      {0x4D414336u, "MACE 6:1"},               // 'MAC6'
      {0x756C6177u, "uLaw 2:1"},              // 'ulaw'
      {0x616C6177u, "aLaw 2:1"},               // 'alaw'
  };
  for (const auto& n : kNames)
    if (n.code == coding) return n.name;
  return "";
}

void OS_SOUND_SET_LATENESS_PROBE(OS_SOUND_LATENESS_PROBE probe) { gLatenessProbe = probe; }
void OS_SOUND_SET_START_PROBE(OS_SOUND_START_PROBE probe) { gStartProbe = probe; }
