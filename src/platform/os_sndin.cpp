// The sound input devices. Each open device has a thread that waits on the platform clock for the
// end of the record in flight, fills the buffer with the device's signal at that moment and calls
// the completion without a lock held. A record started from inside a completion begins where the
// previous one ended, so back-to-back records keep the byte rate exactly.
#include "platform/os_sndin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "platform/os_alsa.h"
#include "platform/os_clock.h"

namespace {

// Delivers sound in timed records, taken from a generated signal, a file's bytes or an ALSA
// capture device. OS_SNDIN_OPEN copies the knobs into a new device and starts its thread;
// OS_SNDIN_RECORD puts a parameter block in flight and wakes that thread, which fills the buffer
// and calls the completion. A device has at most one record in flight, marked by params being
// non-null. Each device's mutex guards its changing state, and where gLock is needed as well,
// gLock is taken first.
constexpr const char* kTONE = "Test Tone";
constexpr const char* kFILE = "File Input";
constexpr std::uint32_t kDEVICE_BUFFER = 4096;
constexpr double kAMPLITUDE = 16384.0;  // -6 dBFS of a 16-bit sample
constexpr std::uint32_t kSOWT = 0x736F7774;

std::mutex gLock;  // the knobs and the list of open devices
std::list<OS_SNDIN*> gOpen;
std::vector<std::string> gAlsa;  // the ALSA capture devices, after the built-in ones
// Copied into a device when it opens, like the device buffer size; a later change reaches only
// devices opened after it.
std::uint32_t gSignal = kOS_SNDIN_SINES;
std::string gFilePath;
std::uint32_t gDeviceBuffer = kDEVICE_BUFFER;
std::int32_t gFailOpen = 0;
std::atomic<std::int32_t> gFailRecord{0};  // read from completions, which may run while SETTLE holds gLock
std::atomic<bool> gStalled{false};

// The top byte is cast before the shift, since 0x80 or more moved up by 24 bits does not fit an
// int.
std::uint32_t _LE32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// The sound bytes of a WAV file (its data chunk), or the whole file when it is not one.
std::vector<std::uint8_t> _LOAD(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return bytes;
  // Walks the chunks behind the 12-byte header, each an 8-byte head and a body. The format chunk
  // is skipped like any other that is not "data", so the samples are later handed out just as they
  // are stored.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = _LE32(bytes.data() + at + 4);
    const std::size_t body = at + 8;
    // A size that runs past the end of the file is cut to the bytes that are there.
    const std::size_t length = std::min<std::size_t>(size, bytes.size() - body);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0)
      return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(body), bytes.begin() + std::ptrdiff_t(body + length));
    // RIFF pads bodies to an even length: a 5-byte chunk at 12 puts the next one at 12 + 8 + 5 + 1
    // = 26.
    at = body + length + (length & 1);
  }
  return {};  // a WAV file without sound
}

}  // namespace

struct OS_SNDIN {
  std::string name;
  bool file = false;
  OS_ALSA_IN* alsa = nullptr;  // an ALSA capture device
  std::uint32_t filled = 0;    // bytes of the record in flight that the ALSA device delivered
  std::uint32_t source = 1, playThrough = 0, meter = 0, gain = 0x10000, rate = 44100u << 16, sampleSize = 16,
                channels = 2, compression = kSOWT, twos = 0, voxRecord = 0, voxStop = 0, continuous = 0;
  std::uint32_t signal = kOS_SNDIN_SINES;
  std::uint32_t deviceBuffer = kDEVICE_BUFFER;
  std::vector<std::uint8_t> fileBytes;
  std::size_t filePos = 0;
  std::uint64_t frame = 0;   // sines: frames made so far
  std::uint32_t ramp = 0;    // ramp: samples made so far

  std::mutex m;
  // Signalled each time the thread's loop comes round; OS_SNDIN_CLOSE and OS_SNDIN_SETTLE wait on
  // it.
  std::condition_variable seen;
  std::thread thread;
  bool quit = false;
  // The record in flight. The block and its buffer belong to the caller and must stay alive until
  // the completion.
  OS_SNDIN_PARAMS* params = nullptr;
  // Steady-clock times at which the record began and at which its last byte is due.
  std::uint64_t startUs = 0, dueUs = 0;
  bool stop = false;
  // Together with completer, lets OS_SNDIN_RECORD recognise a call made from inside the
  // completion.
  bool completing = false;
  std::thread::id completer;
  std::uint64_t lastDueUs = 0;  // where a record started from a completion begins
  std::uint64_t seenUs = 0;

  std::uint32_t FrameBytes() const { return channels * (sampleSize / 8); }
  // 44100 Hz in 16-bit stereo gives 44100 * 4 = 176400 bytes a second.
  std::uint64_t ByteRate() const { return std::uint64_t(rate >> 16) * FrameBytes(); }

  // Stores one 16-bit value in the device's format. 8-bit samples keep the high byte, signed when
  // twos is set and offset by 128 otherwise: -256 becomes 0xFF or 127. 16-bit samples are
  // little-endian for kSOWT and big-endian for the other codes.
  void Put(std::uint8_t* p, std::int32_t v) const {
    if (sampleSize == 8) {
      const std::int32_t s = v >> 8;
      p[0] = std::uint8_t(twos ? std::uint8_t(std::int8_t(s)) : std::uint8_t(s + 128));
    } else if (compression == kSOWT) {
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(std::uint32_t(v) >> 8);
    } else {
      p[0] = std::uint8_t(std::uint32_t(v) >> 8), p[1] = std::uint8_t(v);
    }
  }

  void Fill(std::uint8_t* out, std::uint32_t bytes) {
    if (file) {
      for (std::uint32_t i = 0; i < bytes; ++i) {
        // Without file bytes the record holds zeros, and the modulo below is kept from dividing by
        // 0.
        if (fileBytes.empty()) {
          out[i] = 0;
          continue;
        }
        out[i] = fileBytes[filePos];
        // The file repeats, and the position carries over to the next record: 5 bytes from a
        // 3-byte file end with its second byte, and the next record starts at the third.
        filePos = (filePos + 1) % fileBytes.size();
      }
      return;
    }
    const std::uint32_t step = sampleSize / 8, frameBytes = FrameBytes();
    if (signal == kOS_SNDIN_RAMP) {
      for (std::uint32_t i = 0; i + step <= bytes; i += step) {
        const std::uint16_t v = std::uint16_t(ramp++);
        // The low byte is stored directly, so 8-bit ramps step by one and wrap after 255. Put
        // would keep the high byte, which changes only every 256 samples.
        if (step == 1)
          out[i] = std::uint8_t(v);
        else
          Put(out + i, std::int16_t(v));
      }
      return;
    }
    const double hz = double(rate >> 16), scale = double(gain) / 65536.0;
    // The frame counter runs on from record to record, so the tones join up without a jump in
    // phase.
    for (std::uint32_t i = 0; i + frameBytes <= bytes; i += frameBytes, ++frame) {
      const double t = double(frame) / hz;
      // A gain of 0x20000 doubles the amplitude to 32768, one more than a 16-bit sample holds,
      // hence the clamp.
      const double l = std::clamp(kAMPLITUDE * scale * std::sin(2 * M_PI * 1000.0 * t), -32768.0, 32767.0);
      const double r = std::clamp(kAMPLITUDE * scale * std::sin(2 * M_PI * 440.0 * t), -32768.0, 32767.0);
      Put(out + i, std::int32_t(std::lround(l)));
      if (channels > 1) Put(out + i + step, std::int32_t(std::lround(r)));
    }
  }

  // With the lock held: whether the record in flight may end now.
  // An ALSA device's record ends when the device has delivered it, not on the clock.
  bool Due(std::uint64_t now) const { return params && !gStalled.load() && (stop || (!alsa && now >= dueUs)); }

  // With the lock held: ends the record in flight with what it holds.
  void Complete(std::unique_lock<std::mutex>& lock, std::uint32_t bytes, std::int32_t error) {
    OS_SNDIN_PARAMS* p = params;
    // Cleared before the completion runs, so that the completion can start the next record without
    // getting kOS_SNDIN_BUSY. The lock is released meanwhile, and callers must read the state
    // afresh afterwards.
    params = nullptr;
    stop = false;
    p->count = bytes;
    p->error = error;
    completing = true;
    completer = std::this_thread::get_id();
    lock.unlock();
    if (p->completion) p->completion(p);
    OS_CLOCK_WAKE_WAITERS();
    lock.lock();
    completing = false;
    completer = std::thread::id();
  }

  // An ALSA device: reads what the device delivers into the record in flight.
  void RunAlsa() {
    std::unique_lock<std::mutex> lock(m);
    std::vector<std::int16_t> frames;
    while (!quit) {
      const std::uint64_t epoch = OS_CLOCK_WAIT_EPOCH();
      seenUs = OS_CLOCK_STEADY_US();
      seen.notify_all();
      if (!params || gStalled.load()) {
        lock.unlock();
        OS_CLOCK_WAIT_STEADY_US(UINT64_MAX, epoch);
        lock.lock();
        continue;
      }
      const std::uint32_t frameBytes = FrameBytes();
      // The record is also over when the space left cannot take a whole frame.
      if (stop || params->count - filled < frameBytes) {
        // Saved here because Complete clears stop, and filled is zeroed because a new record may
        // be in flight by the time Complete returns.
        const bool stopped = stop;
        const std::uint32_t bytes = filled;
        filled = 0;
        Complete(lock, bytes, stopped ? kOS_SNDIN_ABORTED : kOS_SNDIN_OK);
        continue;
      }
      // Reading at most 1024 frames at a time lets the loop look at stop between reads.
      const std::uint32_t want = std::min<std::uint32_t>((params->count - filled) / frameBytes, 1024);
      frames.resize(std::size_t(want) * channels);
      const std::uint32_t hz = rate >> 16, ch = channels;
      // Released for the read so that other calls on the device need not wait for it. The format
      // cannot change meanwhile: OS_SNDIN_SET answers kOS_SNDIN_BUSY while a record is in flight.
      lock.unlock();
      const long got = OS_ALSA_IN_READ(alsa, frames.data(), want, hz, ch, 20);
      lock.lock();
      if (!params) continue;
      // A failed read ends the record with the bytes gathered so far. A read of 0 frames adds
      // nothing and the loop tries again.
      if (got < 0) {
        const std::uint32_t bytes = filled;
        filled = 0;
        Complete(lock, bytes, kOS_SNDIN_NO_DEVICE);
        continue;
      }
      auto* out = static_cast<std::uint8_t*>(params->buffer) + filled;
      const std::uint32_t step = sampleSize / 8;
      const double scale = double(gain) / 65536.0;
      for (long i = 0; i < got * long(ch); i++) {
        std::int32_t v = frames[std::size_t(i)];
        if (gain != 0x10000) v = std::int32_t(std::clamp(std::lround(v * scale), -32768L, 32767L));
        Put(out + std::size_t(i) * step, v);
      }
      filled += std::uint32_t(got) * frameBytes;
    }
  }

  void Run() {
    if (alsa) return RunAlsa();
    std::unique_lock<std::mutex> lock(m);
    while (!quit) {
      // Taken before the state is looked at and handed to the wait below, so that a wake sent in
      // between can be told from an older one.
      const std::uint64_t epoch = OS_CLOCK_WAIT_EPOCH();
      const std::uint64_t now = OS_CLOCK_STEADY_US();
      seenUs = now;
      seen.notify_all();
      if (Due(now)) {
        OS_SNDIN_PARAMS* p = params;
        params = nullptr;
        std::uint32_t bytes = p->count;
        // An early stop keeps only the whole frames whose time has passed: 5000 us at 176400 bytes
        // a second are 882 bytes, cut to 880 for 4-byte frames. The test against startUs keeps the
        // unsigned difference from wrapping.
        if (stop && now < dueUs) {
          const std::uint64_t elapsed = now > startUs ? (now - startUs) * ByteRate() / 1000000u : 0;
          bytes = std::uint32_t(std::min<std::uint64_t>(elapsed / FrameBytes() * FrameBytes(), p->count));
        }
        p->error = stop ? kOS_SNDIN_ABORTED : kOS_SNDIN_OK;
        stop = false;
        // Done with the lock still held: params is already NULL, so OS_SNDIN_SET would otherwise
        // accept a new format halfway through the fill.
        Fill(static_cast<std::uint8_t*>(p->buffer), bytes);
        p->count = bytes;
        lastDueUs = dueUs;
        completing = true;
        completer = std::this_thread::get_id();
        // The completion may call OS_SNDIN_RECORD or OS_SNDIN_SET, which take this same
        // non-recursive mutex.
        lock.unlock();
        if (p->completion) p->completion(p);
        OS_CLOCK_WAKE_WAITERS();
        lock.lock();
        completing = false;
        completer = std::thread::id();
        continue;
      }
      // With no record, or during a stall, there is no time to wait for, and the thread sleeps
      // until it is woken.
      const std::uint64_t until = params && !gStalled.load() ? dueUs : UINT64_MAX;
      lock.unlock();
      OS_CLOCK_WAIT_STEADY_US(until, epoch);
      lock.lock();
    }
  }
};

std::string OS_SNDIN_DEVICE_NAME(std::uint16_t index) {
  if (index == 1) return kTONE;
  if (index == 2) return kFILE;
  std::lock_guard<std::mutex> hold(gLock);
  // Indexes count from 1 and the ALSA names follow the two built-in ones, so 3 is gAlsa[0]. Index
  // 0 and those past the end give an empty name.
  if (index >= 3 && std::size_t(index - 3) < gAlsa.size()) return gAlsa[index - 3];
  return "";
}

void OS_SNDIN_SET_ALSA_DEVICES(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> hold(gLock);
  gAlsa.clear();
  // The built-in names stay the built-in devices.
  for (const std::string& n : names)
    if (!n.empty() && n != kTONE && n != kFILE && std::find(gAlsa.begin(), gAlsa.end(), n) == gAlsa.end())
      gAlsa.push_back(n);
}

std::uint32_t OS_SNDIN_OVERRUNS(OS_SNDIN* d) { return d ? OS_ALSA_IN_OVERRUNS(d->alsa) : 0; }

std::int32_t OS_SNDIN_OPEN(const std::string& name, OS_SNDIN** device) {
  if (!device) return kOS_SNDIN_PARAM_ERR;
  *device = nullptr;
  std::lock_guard<std::mutex> hold(gLock);
  if (gFailOpen) return gFailOpen;
  const bool alsa = std::find(gAlsa.begin(), gAlsa.end(), name) != gAlsa.end();
  if (name != kTONE && name != kFILE && !alsa) return kOS_SNDIN_NO_DEVICE;
  OS_ALSA_IN* in = nullptr;
  if (alsa && !(in = OS_ALSA_IN_OPEN(name))) return kOS_SNDIN_NO_DEVICE;
  auto* d = new OS_SNDIN;
  d->alsa = in;
  d->name = name;
  d->file = name == kFILE;
  d->signal = gSignal;
  d->deviceBuffer = gDeviceBuffer;
  if (d->file) {
    const char* named = std::getenv("TAVIK_SOUND_INPUT_FILE");
    // A path set through OS_SNDIN_SET_FILE goes before the environment variable. The file is read
    // once, here, so later changes to it do not reach this device.
    d->fileBytes = _LOAD(gFilePath.empty() && named ? std::string(named) : gFilePath);
  }
  // Started after the fields above are set, since Run reads them without taking gLock.
  d->thread = std::thread([d] { d->Run(); });
  gOpen.push_back(d);
  *device = d;
  return kOS_SNDIN_OK;
}

void OS_SNDIN_CLOSE(OS_SNDIN** device) {
  if (!device || !*device) return;
  OS_SNDIN* d = *device;
  *device = nullptr;
  {
    std::lock_guard<std::mutex> hold(gLock);
    gOpen.remove(d);
  }
  {
    std::lock_guard<std::mutex> hold(d->m);
    if (d->params) d->stop = true;
  }
  // The thread ends the record in flight (unless completions are held back) before it stops.
  for (;;) {
    OS_CLOCK_WAKE_WAITERS();
    std::unique_lock<std::mutex> hold(d->m);
    // During a stall the record cannot end, so it is abandoned and its completion is not called.
    if (!d->params || gStalled.load()) {
      d->quit = true;
      break;
    }
    // The short timeout makes the loop wake the thread and test again even if no signal arrives.
    d->seen.wait_for(hold, std::chrono::milliseconds(1));
  }
  OS_CLOCK_WAKE_WAITERS();
  // Waits for a completion that is still running, so OS_SNDIN_CLOSE must not be called from one.
  // The ALSA handle is closed only afterwards, because the thread reads from it.
  d->thread.join();
  OS_ALSA_IN_CLOSE(d->alsa);
  delete d;
}

std::int32_t OS_SNDIN_GET(OS_SNDIN* d, std::uint32_t selector, std::uint32_t* value) {
  if (!d || !value) return kOS_SNDIN_PARAM_ERR;
  std::lock_guard<std::mutex> hold(d->m);
  switch (selector) {
    case kOS_SNDIN_SOURCE: *value = d->source; break;
    case kOS_SNDIN_PLAYTHRU: *value = d->playThrough; break;
    case kOS_SNDIN_METER: *value = d->meter; break;
    case kOS_SNDIN_GAIN: *value = d->gain; break;
    case kOS_SNDIN_RATE: *value = d->rate; break;
    case kOS_SNDIN_SAMPLE_SIZE: *value = d->sampleSize; break;
    case kOS_SNDIN_CHANNELS: *value = d->channels; break;
    case kOS_SNDIN_COMPRESSION: *value = d->compression; break;
    case kOS_SNDIN_TWOS: *value = d->twos; break;
    case kOS_SNDIN_VOX_RECORD: *value = d->voxRecord; break;
    case kOS_SNDIN_VOX_STOP: *value = d->voxStop; break;
    case kOS_SNDIN_CONTINUOUS: *value = d->continuous; break;
    case kOS_SNDIN_DEVICE_BUFFER: *value = d->deviceBuffer; break;
    case kOS_SNDIN_CHANNELS_AVAILABLE: *value = 2; break;
    case kOS_SNDIN_OPTIONS_DIALOG: *value = 0; break;
    default: return kOS_SNDIN_UNKNOWN_INFO;  // no automatic gain control either
  }
  return kOS_SNDIN_OK;
}

std::int32_t OS_SNDIN_SET(OS_SNDIN* d, std::uint32_t selector, std::uint32_t value) {
  if (!d) return kOS_SNDIN_PARAM_ERR;
  std::lock_guard<std::mutex> hold(d->m);
  const bool recording = d->params != nullptr;
  // Sets a field the record's size and timing may depend on. A bad value gives kOS_SNDIN_PARAM_ERR
  // even during a record, and a good one gives kOS_SNDIN_BUSY then, even if it changes nothing.
  auto format = [&](std::uint32_t* field, bool ok) {
    if (!ok) return kOS_SNDIN_PARAM_ERR;
    if (recording) return kOS_SNDIN_BUSY;
    *field = value;
    return kOS_SNDIN_OK;
  };
  switch (selector) {
    // The upper limit matches the number of names OS_SNDIN_SOURCES returns for the device.
    case kOS_SNDIN_SOURCE: return format(&d->source, value >= 1 && value <= (d->file || d->alsa ? 1u : 2u));
    case kOS_SNDIN_PLAYTHRU: d->playThrough = value; return kOS_SNDIN_OK;
    case kOS_SNDIN_METER: d->meter = value; return kOS_SNDIN_OK;
    case kOS_SNDIN_GAIN: d->gain = value; return kOS_SNDIN_OK;
    case kOS_SNDIN_RATE: return format(&d->rate, value == (44100u << 16) || value == (48000u << 16));
    case kOS_SNDIN_SAMPLE_SIZE: return format(&d->sampleSize, value == 8 || value == 16);
    case kOS_SNDIN_CHANNELS: return format(&d->channels, value == 1 || value == 2);
    case kOS_SNDIN_COMPRESSION: return format(&d->compression, value == kSOWT || value == 0x72617720 || value == 0x74776F73);
    case kOS_SNDIN_TWOS: d->twos = value ? 1 : 0; return kOS_SNDIN_OK;
    case kOS_SNDIN_VOX_RECORD: d->voxRecord = value; return kOS_SNDIN_OK;
    case kOS_SNDIN_VOX_STOP: d->voxStop = value; return kOS_SNDIN_OK;
    case kOS_SNDIN_CONTINUOUS: d->continuous = value; return kOS_SNDIN_OK;
    default: return kOS_SNDIN_UNKNOWN_INFO;
  }
}

std::vector<std::uint32_t> OS_SNDIN_RATES(OS_SNDIN* d) {
  if (!d) return {};
  // Rates are unsigned 16.16: 48000 << 16 is 3145728000, which fits 32 bits only without a sign.
  // OS_SNDIN_SET accepts just these two.
  return {44100u << 16, 48000u << 16};
}

std::vector<std::uint16_t> OS_SNDIN_SAMPLE_SIZES(OS_SNDIN* d) {
  if (!d) return {};
  return {8, 16};
}

std::vector<std::string> OS_SNDIN_SOURCES(OS_SNDIN* d) {
  if (!d) return {};
  if (d->file) return {"File"};
  if (d->alsa) return {"Input"};
  return {"Line", "Mic"};
}

std::int32_t OS_SNDIN_RECORD(OS_SNDIN_PARAMS* p) {
  if (!p || !p->device || !p->buffer || p->count == 0 || p->count > p->bufferLength) return kOS_SNDIN_PARAM_ERR;
  if (const std::int32_t failure = gFailRecord.load()) return failure;
  OS_SNDIN* d = p->device;
  {
    std::lock_guard<std::mutex> hold(d->m);
    if (d->params) return kOS_SNDIN_BUSY;
    // A record started by another thread while a completion runs does not count; it begins at the
    // current time.
    const bool fromCompletion = d->completing && d->completer == std::this_thread::get_id();
    d->startUs = fromCompletion ? d->lastDueUs : OS_CLOCK_STEADY_US();
    const std::uint64_t rate = d->ByteRate();
    // Rounded up, so the record does not end before its last byte is due: 4096 bytes at 176400 a
    // second take 23219.95 us and become 23220.
    d->dueUs = d->startUs + (std::uint64_t(p->count) * 1000000u + rate - 1) / rate;
    d->stop = false;
    d->filled = 0;
    p->error = kOS_SNDIN_OK;
    // The block itself is kept, not a copy. Its count is overwritten with the bytes recorded, so
    // it must be set again before the block is reused.
    d->params = p;
  }
  OS_CLOCK_WAKE_WAITERS();
  return kOS_SNDIN_OK;
}

std::int32_t OS_SNDIN_STOP(OS_SNDIN* d) {
  if (!d) return kOS_SNDIN_PARAM_ERR;
  {
    std::lock_guard<std::mutex> hold(d->m);
    // Only asks for the end: the device's thread finishes the record later with kOS_SNDIN_ABORTED.
    // Without a record nothing is marked, so the next one is not cut short.
    if (d->params) d->stop = true;
  }
  OS_CLOCK_WAKE_WAITERS();
  return kOS_SNDIN_OK;
}

void OS_SNDIN_SET_SIGNAL(std::uint32_t signal) {
  std::lock_guard<std::mutex> hold(gLock);
  gSignal = signal;
}

void OS_SNDIN_SET_FILE(const std::string& path) {
  std::lock_guard<std::mutex> hold(gLock);
  gFilePath = path;
}

void OS_SNDIN_SET_DEVICE_BUFFER(std::uint32_t bytes) {
  std::lock_guard<std::mutex> hold(gLock);
  gDeviceBuffer = bytes;
}

void OS_SNDIN_FAIL_OPEN(std::int32_t error) {
  std::lock_guard<std::mutex> hold(gLock);
  gFailOpen = error;
}

void OS_SNDIN_FAIL_RECORD(std::int32_t error) { gFailRecord = error; }

void OS_SNDIN_STALL(bool stalled) {
  gStalled = stalled;
  // Threads put to sleep without a due time by the stall have to be woken to see that it is over.
  OS_CLOCK_WAKE_WAITERS();
}

bool OS_SNDIN_SETTLE() {
  // Held through all the waits below, so a completion that calls a function taking gLock blocks
  // until this returns.
  std::lock_guard<std::mutex> hold(gLock);
  for (OS_SNDIN* d : gOpen) {
    const std::uint64_t now = OS_CLOCK_STEADY_US();
    OS_CLOCK_WAKE_WAITERS();
    std::unique_lock<std::mutex> lock(d->m);
    const bool ok = d->seen.wait_for(lock, std::chrono::seconds(20), [&] {
      // Settled means the thread has looked at its state since now, has no record due and is not
      // inside a completion. A record due later does not hold this up.
      return d->seenUs >= now && !d->Due(OS_CLOCK_STEADY_US()) && !d->completing;
    });
    if (!ok) return false;
  }
  return true;
}
