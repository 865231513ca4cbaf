// ALSA devices: the lists from ALSA's device hints and one writer thread per output channel.
#include "platform/os_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/os_clock.h"
#include "platform/os_sndin.h"

namespace {

// Plays and records 16-bit sound through ALSA. For output, the caller's thread scales, converts
// and resamples a buffer and puts it in a queue, and the output's own thread writes the queue to
// the device a period at a time. The output's lock guards the queue and its state but is let go
// during device writes, so a blocking write does not hold up callers. The first buffer queued sets
// the device's format, and a device that fails ends its output for good. Input has no thread: the
// caller's read sets up, waits for and recovers the device itself.
std::atomic<void (*)(const char*)> gLog{nullptr};
// Read when a device is set up: 20000 us times 4 periods asks for an 80 ms buffer. A change leaves
// devices already set up as they are until their next setup.
std::atomic<std::uint32_t> gPeriodUs{20000};
std::atomic<std::uint32_t> gPeriods{4};
std::atomic<bool> gStalled{false};
// Fail takes this lock while holding an output's lock, so code that holds this one must not then
// take an output's.
std::mutex gFailLock;
std::map<std::string, int> gFail;
std::set<std::string> gGoneLogged;  // devices whose failure was logged (under gFailLock)

// The pointer is loaded once, so clearing it meanwhile cannot lead to a null call. Some callers
// hold an output's lock here, so the log function must not call back into that output.
void _LOG(const std::string& text) {
  if (auto log = gLog.load()) log(text.c_str());
}

int _INJECTED(const std::string& name) {
  std::lock_guard<std::mutex> lock(gFailLock);
  auto it = gFail.find(name);
  return it == gFail.end() ? 0 : it->second;
}

// ALSA's own error printer writes to stderr; the layer logs what matters itself.
void _QUIET(const char*, int, const char*, int, const char*, ...) {}

std::string _FIRST_LINE(const char* s) {
  std::string t = s ? s : "";
  const std::size_t nl = t.find('\n');
  return nl == std::string::npos ? t : t.substr(0, nl);
}

// One queued piece of sound, in the device's format, with when it was queued.
struct Chunk {
  std::shared_ptr<const std::vector<std::int16_t>> samples;  // kept by the writer while it writes them
  std::size_t pos = 0;  // frames written
  std::uint64_t queuedUs = 0;
};

}  // namespace

std::vector<OS_ALSA_DEVICE> OS_ALSA_LIST(bool capture) {
  snd_lib_error_set_handler(_QUIET);
  std::vector<OS_ALSA_DEVICE> out;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
    for (void** h = hints; *h; h++) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* io = snd_device_name_get_hint(*h, "IOID");
      // A hint without an IOID serves both directions and so appears in both lists.
      const bool wanted = !io || std::strcmp(io, capture ? "Input" : "Output") == 0;
      if (name && wanted && std::strcmp(name, "null") != 0) out.push_back({name, _FIRST_LINE(desc)});
      std::free(name);
      std::free(desc);
      std::free(io);
    }
    snd_device_name_free_hint(hints);
  }
  // "default" first whenever ALSA defines it, listed or not.
  auto it = std::find_if(out.begin(), out.end(), [](const OS_ALSA_DEVICE& d) { return d.name == "default"; });
  if (it != out.end()) {
    OS_ALSA_DEVICE d = *it;
    out.erase(it);
    out.insert(out.begin(), d);
  } else {
    // Loads ALSA's configuration into snd_config, which the search below needs.
    snd_config_update();
    snd_config_t* node = nullptr;
    if (snd_config && snd_config_search(snd_config, "pcm.default", &node) == 0)
      out.insert(out.begin(), OS_ALSA_DEVICE{"default", "Default ALSA device"});
  }
  return out;
}

void OS_ALSA_SET_BUFFERING(std::uint32_t periodUs, std::uint32_t periods) {
  // Values out of range are pulled in rather than refused: 0 us becomes 1000, and 1 period becomes
  // 2.
  gPeriodUs = std::clamp<std::uint32_t>(periodUs, 1000, 500000);
  gPeriods = std::clamp<std::uint32_t>(periods, 2, 64);
}

void OS_ALSA_SET_LOG(void (*log)(const char*)) { gLog = log; }
void OS_ALSA_STALL(bool stalled) { gStalled = stalled; }
// The error has to be a negative ALSA code, because the writer and the reader treat it as the
// result of a device call; 0 ends the injected failure.
void OS_ALSA_FAIL_DEVICE(const std::string& name, int error) {
  std::lock_guard<std::mutex> lock(gFailLock);
  if (error)
    gFail[name] = error;
  else
    gFail.erase(name);
  // Lets the next failure of this device be logged again.
  if (!error) gGoneLogged.erase(name);
}

// The lock guards the queue, flags, time figures and converter. The writer uses pcm outside the
// lock, which does not clash with Configure: that runs before the first piece is queued.
struct OS_ALSA_OUT {
  std::string name;
  OS_ALSA_GONE gone = nullptr;
  void* refcon = nullptr;
  snd_pcm_t* pcm = nullptr;
  std::uint32_t rate = 0;      // the device's, once configured
  std::uint32_t channels = 2;  // the device's
  std::uint32_t periodFrames = 0;
  std::uint64_t slackUs = 0;   // the device's buffer time: how long it plays on from a full buffer

  std::mutex m;
  std::condition_variable cv;
  std::condition_variable flushed;
  std::thread thread;
  std::deque<Chunk> queue;
  bool quit = false, drainOnQuit = false, held = false, isGone = false, writing = false;
  bool running = false;       // the device plays what was written since the last restart
  std::uint64_t endUs = 0;    // when what was written runs out, on the platform clock
  std::uint32_t underruns = 0;

  SwrContext* swr = nullptr;
  int swrIn = 0;

  ~OS_ALSA_OUT() {
    if (swr) swr_free(&swr);
    if (pcm) snd_pcm_close(pcm);
  }

  // Sets the device up for a first buffer at hz; false when it takes nothing we can write.
  bool Configure(std::uint32_t hz, std::uint32_t wantChannels) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    // The conversion is ours, so that a device that cannot take the rate says so.
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0) return false;
    unsigned ch = wantChannels;
    if (snd_pcm_hw_params_set_channels_near(pcm, hw, &ch) < 0 || (ch != 1 && ch != 2)) {
      ch = 2;
      if (snd_pcm_hw_params_set_channels(pcm, hw, ch) < 0) return false;
    }
    unsigned r = hz;
    int dir = 0;
    // The device may settle on another rate, such as 48000 for 44100; Convert makes up the
    // difference.
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, &r, &dir) < 0) return false;
    unsigned period = gPeriodUs.load();
    dir = 0;
    // Period length and count are wishes, so their results are not checked; the sizes actually
    // granted are read back below.
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
    unsigned periods = gPeriods.load();
    dir = 0;
    snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir);
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_uframes_t pf = 0, bf = 0;
    snd_pcm_hw_params_get_period_size(hw, &pf, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &bf);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Playback starts with the first frame written instead of waiting for a full buffer.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    snd_pcm_sw_params_set_avail_min(pcm, sw, pf ? pf : 1);
    snd_pcm_sw_params(pcm, sw);
    rate = r;
    channels = ch;
    periodFrames = std::uint32_t(pf ? pf : 1024);
    // A buffer of 3840 frames at 48000 Hz gives 80000 us.
    slackUs = r ? std::uint64_t(bf) * 1000000ull / r : 0;
    return true;
  }

  // The buffer's samples as signed 16-bit frames of the device's channels, at the volume.
  std::vector<std::int16_t> Samples(const OS_SOUND_BUFFER& b, std::uint32_t volume) const {
    const std::uint16_t ch = std::max<std::uint16_t>(b.channels, 1);
    const std::uint32_t width = b.bits > 8 ? 2 : 1;
    const auto* p = static_cast<const std::uint8_t*>(b.data);
    // The low half is the left volume and the high half the right, with 0x100 as unity: 0x00800100
    // keeps the left and halves the right.
    const std::uint32_t vol[2] = {volume & 0xFFFF, volume >> 16};
    std::vector<std::int16_t> out(std::size_t(b.frames) * channels);
    for (std::uint32_t f = 0; f < b.frames; f++) {
      std::int32_t v[2] = {0, 0};
      for (std::uint16_t c = 0; c < std::min<std::uint16_t>(ch, 2); c++) {
        const std::uint8_t* s = p + (std::uint64_t(f) * ch + c) * width;
        // Unsigned 8-bit sound is centred on 128, so 0x80 becomes 0 and 0xFF becomes 127 * 256 =
        // 32512.
        if (width == 1)
          v[c] = b.encoding == kOS_SOUND_TWOS ? std::int32_t(std::int8_t(s[0])) * 256 : (std::int32_t(s[0]) - 128) * 256;
        else if (b.encoding == kOS_SOUND_SOWT)
          v[c] = std::int16_t(s[0] | (s[1] << 8));
        else
          v[c] = std::int16_t((s[0] << 8) | s[1]);
      }
      if (ch == 1) v[1] = v[0];
      // Scaling runs in 64 bits and is clamped: 20000 at volume 0x200 gives 40000, which becomes
      // 32767.
      for (int c = 0; c < 2; c++)
        if (vol[c] != 0x100) v[c] = std::clamp<std::int32_t>(std::int32_t((std::int64_t(v[c]) * vol[c]) >> 8), -32768, 32767);
      if (channels == 1) {
        out[f] = std::int16_t((v[0] + v[1]) / 2);
      } else {
        out[std::size_t(f) * 2] = std::int16_t(v[0]);
        out[std::size_t(f) * 2 + 1] = std::int16_t(v[1]);
      }
    }
    return out;
  }

  // Converts frames at inHz to the device's rate (flush: what the converter still holds).
  std::vector<std::int16_t> Convert(const std::vector<std::int16_t>& in, int inHz, bool flush) {
    if (!swr || swrIn != inHz) {
      if (swr) swr_free(&swr);
      AVChannelLayout layout;
      av_channel_layout_default(&layout, int(channels));
      if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, int(rate), &layout, AV_SAMPLE_FMT_S16, inHz, 0,
                              nullptr) < 0 ||
          swr_init(swr) < 0) {
        if (swr) swr_free(&swr);
        return {};
      }
      swrIn = inHz;
    }
    const int inFrames = int(in.size() / channels);
    // The estimate covers samples the converter still holds as well as the new ones; the result is
    // cut to the real count afterwards.
    const int room = swr_get_out_samples(swr, inFrames) + 16;
    std::vector<std::int16_t> out(std::size_t(std::max(room, 0)) * channels);
    const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(in.data());
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data());
    const int got = swr_convert(swr, &dst, room, flush ? nullptr : &src, flush ? 0 : inFrames);
    out.resize(std::size_t(std::max(got, 0)) * channels);
    return out;
  }

  // Called with the lock held and returns with it held, but lets it go around the log and the
  // callback so that these may query the output. The callback runs on the writer thread, so it
  // must not close the output: closing joins that thread.
  void Fail(int error, std::unique_lock<std::mutex>& lock) {
    isGone = true;
    queue.clear();
    flushed.notify_all();
    bool log = false;
    {
      std::lock_guard<std::mutex> g(gFailLock);
      // Several outputs on one device share its name, so only the first to fail logs it.
      log = gGoneLogged.insert(name).second;
    }
    lock.unlock();
    if (log) _LOG("Sound output \"" + name + "\" is gone (" + snd_strerror(error) + "); its channels end");
    if (gone) gone(refcon);
    lock.lock();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m);
    while (true) {
      // Without a drain the thread leaves at once; with one it goes on until the queue is empty or
      // the device is gone.
      if (quit && (!drainOnQuit || queue.empty() || isGone)) break;
      // Closing overrides a hold and a stall, otherwise a drain would wait forever on pieces that
      // are not being written.
      if (isGone || (held && !quit) || queue.empty() || (gStalled && !quit)) {
        flushed.notify_all();
        // The wait is bounded because clearing a stall notifies nobody; the thread has to look
        // again by itself.
        cv.wait_for(lock, std::chrono::milliseconds(gStalled ? 1 : 50));
        continue;
      }
      Chunk& c = queue.front();
      const std::uint64_t now = OS_CLOCK_STEADY_US();
      // With endUs 1000000 and slack 80000, a piece queued at 1050000 and reached at 1090000
      // counts as an underrun; one queued at 1090000 just starts the sound again.
      const bool dry = running && now > endUs + slackUs;
      if (dry) {
        // The device ran out while this piece waited: an underrun, unless it came after that.
        if (c.queuedUs <= endUs + slackUs) {
          ++underruns;
          _LOG("Sound output \"" + name + "\": underrun recovered");
        }
        // Only a device that stopped on running out is restarted: one that still runs holds
        // samples it accepted (the clock can be ahead of it), and they are not ours to throw away.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_XRUN) snd_pcm_prepare(pcm);
        running = false;
      }
      // Holds the samples while the lock is let go, since a drop may empty the queue and leave c
      // dangling. Nothing after the unlock may use c.
      const std::shared_ptr<const std::vector<std::int16_t>> piece = c.samples;
      const std::size_t left = piece->size() / channels - c.pos;
      // Writing a period at most lets a drop or hold take effect soon: 2500 frames with a period
      // of 960 go as 960, 960 and 580.
      const std::size_t n = std::min<std::size_t>(left, periodFrames);
      const std::int16_t* data = piece->data() + c.pos * channels;
      const bool inTime = c.queuedUs <= endUs + slackUs;
      // Lets OS_ALSA_OUT_FLUSH wait for a piece that has left the queue's care but is still being
      // written.
      writing = true;
      lock.unlock();
      const int injected = _INJECTED(name);
      snd_pcm_sframes_t r = injected ? injected : snd_pcm_writei(pcm, data, n);
      bool xrun = false;
      if (r == -EPIPE || r == -ESTRPIPE) {
        // The device itself says it ran out (or was suspended): restart it and write again.
        xrun = r == -EPIPE;
        snd_pcm_recover(pcm, int(r), 1);
        r = snd_pcm_writei(pcm, data, n);
      }
      lock.lock();
      writing = false;
      // A gap already counted by the clock check has cleared running, so it is not counted twice.
      if (xrun && running && inTime) {
        ++underruns;
        _LOG("Sound output \"" + name + "\": underrun recovered");
      }
      if (r < 0) {
        // These errors pass: pos has not moved, so the same frames are tried again.
        if (r == -EAGAIN || r == -EINTR || r == -EPIPE || r == -ESTRPIPE) continue;
        Fail(int(r), lock);
        continue;
      }
      const std::uint64_t t = OS_CLOCK_STEADY_US();
      const std::uint64_t dur = rate ? std::uint64_t(r) * 1000000ull / rate : 0;
      // Sound still playing is extended, otherwise time starts from now: with endUs 1000000 and t
      // 990000, 960 frames at 48000 Hz move the end to 1020000.
      endUs = (running && endUs > t ? endUs : t) + dur;
      running = true;
      // A drop meanwhile took the piece away.
      if (!queue.empty() && queue.front().samples == piece) {
        Chunk& front = queue.front();
        front.pos += std::size_t(r);
        if (front.pos * channels >= piece->size()) queue.pop_front();
      }
      if (queue.empty()) flushed.notify_all();
    }
    // Waits for the device to play what it has accepted, which can take a while, so the lock is
    // let go.
    if (pcm && !isGone && drainOnQuit) {
      lock.unlock();
      snd_pcm_drain(pcm);
      lock.lock();
    }
  }
};

OS_ALSA_OUT* OS_ALSA_OUT_OPEN(const std::string& name, OS_ALSA_GONE gone, void* refcon) {
  snd_lib_error_set_handler(_QUIET);
  auto* o = new OS_ALSA_OUT();
  o->name = name;
  o->gone = gone;
  o->refcon = refcon;
  const int e = snd_pcm_open(&o->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (e < 0) {
    o->pcm = nullptr;
    _LOG("Sound output \"" + name + "\" will not open (" + snd_strerror(e) + ")");
    delete o;
    return nullptr;
  }
  // Started last, since the thread reads the fields set above. It holds a bare pointer, so the
  // output must outlive it.
  o->thread = std::thread([o] { o->Run(); });
  return o;
}

void OS_ALSA_OUT_CLOSE(OS_ALSA_OUT* o, bool drain) {
  if (!o) return;
  {
    std::lock_guard<std::mutex> lock(o->m);
    // The converter's rest is queued before quit is set, so that the writer still finds it while
    // draining.
    if (drain && o->swr && o->rate) {
      // What the converter still holds belongs to the end of the last buffer.
      std::vector<std::int16_t> rest = o->Convert({}, o->swrIn, true);
      if (!rest.empty()) o->queue.push_back(Chunk{std::make_shared<const std::vector<std::int16_t>>(std::move(rest)), 0, OS_CLOCK_STEADY_US()});
    }
    o->quit = true;
    o->drainOnQuit = drain;
    if (!drain) o->queue.clear();
  }
  o->cv.notify_all();
  // The lock must be free here because the writer needs it to finish; deleting has to wait for the
  // join.
  o->thread.join();
  delete o;
}

bool OS_ALSA_OUT_QUEUE(OS_ALSA_OUT* o, const OS_SOUND_BUFFER& b, double multiplier, std::uint32_t volume) {
  if (!o) return false;
  std::lock_guard<std::mutex> lock(o->m);
  if (o->isGone) return false;
  // The rate is 16.16 fixed point: 0xAC440000 is 44100 Hz, and a multiplier of 0.5 makes it 22050.
  // A multiplier of 0 or less counts as 1.
  const double hz = double(b.rate) / 65536.0 * (multiplier > 0 ? multiplier : 1.0);
  const int inHz = std::max(1, int(hz + 0.5));
  if (!o->rate) {
    // Wait for a write in flight to end before the device is set up (there is none yet).
    if (!o->Configure(std::uint32_t(inHz), b.channels >= 2 ? 2 : std::max<std::uint16_t>(b.channels, 1))) {
      o->isGone = true;
      _LOG("Sound output \"" + o->name + "\" takes no format this layer writes");
      return false;
    }
  }
  std::vector<std::int16_t> s = o->Samples(b, volume);
  if (std::uint32_t(inHz) != o->rate || o->swr) {
    // Once converting, stay converting so that what the converter holds comes out in order.
    if (std::uint32_t(inHz) != o->rate || o->swrIn) s = o->Convert(s, inHz, false);
  }
  // The converter may hold back a short buffer entirely; then nothing is queued and the answer is
  // still true.
  if (!s.empty()) o->queue.push_back(Chunk{std::make_shared<const std::vector<std::int16_t>>(std::move(s)), 0, OS_CLOCK_STEADY_US()});
  o->cv.notify_all();
  return true;
}

// Empties the queue, but sound the device has accepted plays on. The converter goes too, so that
// its leftover does not sound at the start of what is queued next.
void OS_ALSA_OUT_DROP(OS_ALSA_OUT* o) {
  if (!o) return;
  std::lock_guard<std::mutex> lock(o->m);
  o->queue.clear();
  if (o->swr) swr_free(&o->swr);
  o->swrIn = 0;
  o->flushed.notify_all();
}

// Stops further writes without stopping the device, which plays out what it already has.
void OS_ALSA_OUT_HOLD(OS_ALSA_OUT* o, bool hold) {
  if (!o) return;
  {
    std::lock_guard<std::mutex> lock(o->m);
    o->held = hold;
  }
  o->cv.notify_all();
}

std::uint32_t OS_ALSA_OUT_UNDERRUNS(OS_ALSA_OUT* o) {
  if (!o) return 0;
  std::lock_guard<std::mutex> lock(o->m);
  return o->underruns;
}

// True means that the queue has been handed to the device, not that it has been heard, or that the
// device is gone. A held output with pieces waiting runs into the 20 seconds and gives false.
bool OS_ALSA_OUT_FLUSH(OS_ALSA_OUT* o) {
  if (!o) return false;
  std::unique_lock<std::mutex> lock(o->m);
  o->cv.notify_all();
  return o->flushed.wait_for(lock, std::chrono::seconds(20), [&] { return (o->queue.empty() && !o->writing) || o->isGone; });
}

std::uint32_t OS_ALSA_OUT_RATE(OS_ALSA_OUT* o) {
  if (!o) return 0;
  std::lock_guard<std::mutex> lock(o->m);
  return o->rate;
}

// Counts the outputs newly added; inputs are passed on as one list and not counted.
int OS_ALSA_SCAN() {
  int added = 0;
  for (const OS_ALSA_DEVICE& d : OS_ALSA_LIST(false))
    if (OS_SOUND_ADD_DEVICE(d.name, kOS_SOUND_ALSA, d.name)) ++added;
  std::vector<std::string> inputs;
  for (const OS_ALSA_DEVICE& d : OS_ALSA_LIST(true)) inputs.push_back(d.name);
  OS_SNDIN_SET_ALSA_DEVICES(inputs);
  return added;
}

// The overrun count is atomic so that another thread may read it during a read. The other fields
// have no lock, so one thread at a time may read from an input.
struct OS_ALSA_IN {
  std::string name;
  snd_pcm_t* pcm = nullptr;
  std::uint32_t hz = 0, channels = 0;
  std::atomic<std::uint32_t> overruns{0};
  bool failed = false;
};

OS_ALSA_IN* OS_ALSA_IN_OPEN(const std::string& name) {
  snd_lib_error_set_handler(_QUIET);
  auto* in = new OS_ALSA_IN();
  in->name = name;
  // Opened non-blocking so that a read waits no longer than the caller's waitMs.
  const int e = snd_pcm_open(&in->pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (e < 0) {
    _LOG("Sound input \"" + name + "\" will not open (" + snd_strerror(e) + ")");
    delete in;
    return nullptr;
  }
  return in;
}

void OS_ALSA_IN_CLOSE(OS_ALSA_IN* in) {
  if (!in) return;
  if (in->pcm) snd_pcm_close(in->pcm);
  delete in;
}

std::uint32_t OS_ALSA_IN_OVERRUNS(OS_ALSA_IN* in) { return in ? in->overruns.load() : 0; }

// Gives the frames read, 0 when there is nothing yet or after an overrun, or a negative error.
// After a failure, later reads give -ENODEV until the input is opened anew.
long OS_ALSA_IN_READ(OS_ALSA_IN* in, std::int16_t* samples, std::uint32_t frames, std::uint32_t hz,
                     std::uint32_t channels, int waitMs) {
  if (!in || !in->pcm) return -ENODEV;
  if (in->failed) return -ENODEV;
  auto fail = [&](int error) {
    in->failed = true;
    bool log = false;
    {
      std::lock_guard<std::mutex> g(gFailLock);
      log = gGoneLogged.insert(in->name).second;
    }
    if (log) _LOG("Sound input \"" + in->name + "\" is gone (" + snd_strerror(error) + ")");
    return long(error);
  };
  // Both fields start at 0, so the first read sets the device up. A later change of format drops
  // sound not yet read.
  if (hz != in->hz || channels != in->channels) {
    snd_pcm_drop(in->pcm);
    // The 1 lets ALSA convert the rate here, unlike on output. The last argument is the latency,
    // 20000 * 4 = 80000 us by default.
    const int e = snd_pcm_set_params(in->pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, hz, 1,
                                     gPeriodUs.load() * gPeriods.load());
    if (e < 0) return fail(e);
    in->hz = hz;
    in->channels = channels;
    snd_pcm_start(in->pcm);
  }
  int injected = 0;
  {
    std::lock_guard<std::mutex> lock(gFailLock);
    auto it = gFail.find(in->name);
    if (it != gFail.end()) {
      injected = it->second;
      // An overrun is told once; a failure stays.
      if (injected == -EPIPE) gFail.erase(it);
    }
  }
  snd_pcm_sframes_t r = injected ? injected : snd_pcm_readi(in->pcm, samples, frames);
  if (r == -EAGAIN) {
    snd_pcm_wait(in->pcm, waitMs);
    r = snd_pcm_readi(in->pcm, samples, frames);
    if (r == -EAGAIN) return 0;
  }
  if (r == -EPIPE || r == -ESTRPIPE) {
    if (r == -EPIPE) {
      ++in->overruns;
      _LOG("Sound input \"" + in->name + "\": overrun, sound was lost");
    }
    // An injected overrun left the device running, so there is nothing to recover.
    if (injected != -EPIPE) snd_pcm_recover(in->pcm, int(r), 1);
    // Recovery from an overrun only prepares the device; capture has to be started again.
    snd_pcm_start(in->pcm);
    return 0;
  }
  if (r < 0) return fail(int(r));
  return long(r);
}
