// Movie audio extraction: every sound track of a movie model decoded on its own (own conversions
// for the uncompressed codings, libavcodec for compressed ones, an installed decoder for the rest),
// brought to the output rate by libswresample, and mixed with saturation into the output format.
// Files are read with positioned reads on descriptors kept open for the extraction's life; runs of
// adjacent samples are read at once, as movies written one frame per sample are common.
#include "platform/os_movie_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Packs four characters with the first in the top byte, so T("twos") is 0x74776F73 and equals what
// _BE32 reads from those bytes in a file. Being constexpr, it can serve as a case label.
constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

constexpr std::uint32_t kRUN_BYTES = 1u << 18;  // the most read at once from one track
constexpr std::size_t kMAX_DECODERS = 8;

// A slot is free when fn is null; coding means nothing then.
struct DecoderSlot {
  std::uint32_t coding;
  OS_MOVIE_AUDIO_DECODER fn;
};

// Guards the decoder table and the tap pair. It is held just long enough to copy or change them,
// not while a callback runs.
std::mutex gLock;
DecoderSlot gDecoders[kMAX_DECODERS];
OS_MOVIE_AUDIO_TAP gTap = nullptr;
void* gTapRefcon = nullptr;

// The result is copied into a Track by _SETUP, so a later change to the table does not reach an
// extraction already begun.
OS_MOVIE_AUDIO_DECODER _DECODER(std::uint32_t coding) {
  std::lock_guard<std::mutex> l(gLock);
  for (const DecoderSlot& s : gDecoders)
    if (s.fn && s.coding == coding) return s.fn;
  return nullptr;
}

// The tap is called after the lock is released, so it may itself install another tap without
// deadlock. A call already past the lock can still reach the old tap, so the old refcon has to
// outlive it.
void _TAP(std::uint32_t call, std::uint64_t value, std::uint32_t scale) {
  OS_MOVIE_AUDIO_TAP tap;
  void* refcon;
  {
    std::lock_guard<std::mutex> l(gLock);
    tap = gTap, refcon = gTapRefcon;
  }
  if (tap) tap(call, value, scale, refcon);
}

enum class Kind { kPcm, kCodec, kHook };

// Decoding state of one sound track. The libav pointers are owned, but there is no destructor and
// a move merely copies them, so _FREE_TRACK has to be called once on the surviving object.
struct Track {
  std::size_t index = 0;
  Kind kind = Kind::kPcm;
  std::uint32_t coding = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;       // PCM: bits per sample as stored
  bool little = false;          // PCM: little-endian samples
  bool isFloat = false;
  std::uint32_t rate = 0;       // of the source
  OS_MOVIE_AUDIO_DECODER hook = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;    // made for the first input that needs it
  // The input settings swr was built for; _PUSH rebuilds it when one of them changes.
  int swrFormat = -1, swrChannels = 0, swrRate = 0;
  std::size_t next = 0;         // the next sample to decode
  // Counted at the output rate, since _QUEUED takes these frames off after resampling.
  std::uint64_t skip = 0;       // output frames to drop after a re-positioning
  bool eof = false;             // no more samples to decode
  // Ends the decode loop in OS_MOVIE_AUDIO_FILL; it is also set for a track that never needed a
  // resampler.
  bool flushed = false;         // the resampler has given what it held
  // Two entries per frame whatever the source or output channel count; the reduction to mono
  // happens at mixing.
  std::vector<std::int16_t> fifo;  // output-rate stereo frames not mixed yet
  std::size_t fifoAt = 0;          // in frames
};

}  // namespace

struct OS_MOVIE_FILES {
  std::map<std::string, int> open;  // path to descriptor, -1 for one that would not open
};

// The movie is borrowed, not owned, and is read again on each decode and re-positioning, so it
// must outlive the extraction.
struct OS_MOVIE_AUDIO {
  const OS_MOVIE* movie;
  OS_MOVIE_AUDIO_FORMAT format;
  std::vector<Track> tracks;
  OS_MOVIE_FILES files;
};

namespace {
void _CLOSE_ALL(OS_MOVIE_FILES* files) {
  for (auto& f : files->open)
    if (f.second >= 0) ::close(f.second);
  files->open.clear();
}
}  // namespace

OS_MOVIE_FILES* OS_MOVIE_FILES_NEW() { return new (std::nothrow) OS_MOVIE_FILES(); }

void OS_MOVIE_FILES_DISPOSE(OS_MOVIE_FILES** files) {
  if (!files || !*files) return;
  _CLOSE_ALL(*files);
  delete *files;
  *files = nullptr;
}

bool OS_MOVIE_FILES_READ(OS_MOVIE_FILES* files, const OS_MOVIE_TRACK* t, const OS_MOVIE_SAMPLE* s, std::uint32_t count,
                         std::uint8_t* out) {
  // dataRef counts from 1, so 0 is rejected before the subtraction below.
  if (!files || !t || !s || s->dataRef == 0 || s->dataRef > t->dataRefs.size()) return false;
  const std::string& path = t->dataRefs[s->dataRef - 1].resolved;
  if (path.empty()) return false;
  auto it = files->open.find(path);
  // A failed open is stored as -1, so the same path is not tried again for each sample until the
  // table is cleared.
  if (it == files->open.end()) it = files->open.emplace(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC)).first;
  if (it->second < 0) return false;
  std::uint32_t done = 0;
  // pread may return fewer bytes than asked, so it is repeated for the remainder. End of file
  // before count bytes is a failure, and out may then be partly written.
  while (done < count) {
    const ssize_t n = ::pread(it->second, out + done, count - done, off_t(s->offset + done));
    if (n <= 0) return false;
    done += std::uint32_t(n);
  }
  return true;
}

namespace {

std::uint16_t _BE16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t _BE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The little-endian flag of an 'enda' extension inside a sound description.
bool _ENDA_LITTLE(const std::vector<std::uint8_t>& d) {
  // The scan starts after the 36 fixed bytes and moves one byte at a time, as the extension has no
  // fixed place. Ten bytes are needed: size, type and the 16-bit flag.
  for (std::size_t i = 36; i + 10 <= d.size(); i++)
    if (_BE32(d.data() + i + 4) == T("enda") && _BE32(d.data() + i) >= 10) return _BE16(d.data() + i + 8) != 0;
  return false;
}

AVCodecID _CODEC_ID(std::uint32_t coding) {
  switch (coding) {
    case T("ulaw"): return AV_CODEC_ID_PCM_MULAW;
    case T("alaw"): return AV_CODEC_ID_PCM_ALAW;
    case T("ima4"): return AV_CODEC_ID_ADPCM_IMA_QT;
    case T(".mp3"): return AV_CODEC_ID_MP3;
    default: return AV_CODEC_ID_NONE;
  }
}

// The libav free calls accept a null pointer and reset the pointer they free, so this also serves
// a track whose setup stopped halfway.
void _FREE_TRACK(Track* t) {
  avcodec_free_context(&t->codec);
  av_packet_free(&t->packet);
  av_frame_free(&t->frame);
  swr_free(&t->swr);
}

// What of the track the extraction can read; false leaves it out.
bool _SETUP(const OS_MOVIE* movie, std::size_t index, Track* t) {
  const OS_MOVIE_TRACK& mt = movie->tracks[index];
  // The fixed fields read below end at byte 36, and timeScale is a divisor later on, so neither
  // may be missing.
  if (mt.handler != T("soun") || mt.description.size() < 36 || !mt.timeScale || mt.samples.empty()) return false;
  const std::uint8_t* d = mt.description.data();
  t->index = index;
  t->coding = _BE32(d + 4);
  t->channels = _BE16(d + 24);
  t->bits = _BE16(d + 26);
  // The rate is 16.16 fixed point and the fraction is dropped: 0xAC440000 gives 44100.
  t->rate = _BE32(d + 32) >> 16;
  const std::uint16_t version = _BE16(d + 16);
  // A version 1 description adds four 32-bit fields after byte 36; the last, at 48, is the bytes
  // per sample. Zero here means the size is not given.
  const std::uint32_t bytesPerSample = version == 1 && mt.description.size() >= 52 ? _BE32(d + 48) : 0;
  if (!t->rate) t->rate = mt.timeScale;
  if (!t->channels || t->channels > 8 || t->rate > 384000) return false;
  // An installed decoder comes before the built-in codings, so it can also take over one that is
  // handled below.
  if ((t->hook = _DECODER(t->coding)) != nullptr) {
    t->kind = Kind::kHook;
    return true;
  }
  switch (t->coding) {
    case T("twos"): case T("NONE"): t->bits = bytesPerSample ? std::uint16_t(bytesPerSample * 8) : t->bits; break;
    // Without a version 1 size this coding is taken as 16-bit, whereas the big-endian ones above
    // keep the described bits.
    case T("sowt"): t->little = true, t->bits = bytesPerSample ? std::uint16_t(bytesPerSample * 8) : 16; break;
    case T("raw "): t->bits = 8; break;
    case T("in24"): t->bits = 24, t->little = _ENDA_LITTLE(mt.description); break;
    case T("in32"): t->bits = 32, t->little = _ENDA_LITTLE(mt.description); break;
    case T("fl32"): t->bits = 32, t->isFloat = true, t->little = _ENDA_LITTLE(mt.description); break;
    case T("fl64"): t->bits = 64, t->isFloat = true, t->little = _ENDA_LITTLE(mt.description); break;
    default: {
      const AVCodecID id = _CODEC_ID(t->coding);
      const AVCodec* c = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
      if (!c) return false;
      t->kind = Kind::kCodec;
      t->codec = avcodec_alloc_context3(c);
      t->packet = av_packet_alloc();
      t->frame = av_frame_alloc();
      // Whatever was allocated stays in the track; the caller frees it when this returns false.
      if (!t->codec || !t->packet || !t->frame) return false;
      // Channel count and rate come from the description and must be set before the codec is
      // opened, as codings such as ulaw carry no header to tell them.
      av_channel_layout_default(&t->codec->ch_layout, t->channels);
      t->codec->sample_rate = int(t->rate);
      return avcodec_open2(t->codec, c, nullptr) == 0;
    }
  }
  // These codings may take their width from the file, so it is checked here; _PCM relies on whole
  // bytes, one to four for integers.
  const std::uint16_t b = t->bits;
  if (t->coding == T("raw ") || t->coding == T("twos") || t->coding == T("NONE") || t->coding == T("sowt"))
    if (b != 8 && b != 16 && b != 24 && b != 32) return false;
  return true;
}

// One stored PCM value as a 16-bit sample.
std::int16_t _PCM(const Track& t, const std::uint8_t* p) {
  const unsigned n = t.bits / 8;
  // Unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
  if (t.coding == T("raw ")) return std::int16_t((int(p[0]) - 128) << 8);
  std::uint64_t v = 0;
  // Gathers the bytes most significant first whatever their stored order: little-endian 34 12
  // gives 0x1234.
  for (unsigned i = 0; i < n; i++) v = v << 8 | p[t.little ? n - 1 - i : i];
  if (t.isFloat) {
    double f;
    if (n == 4) {
      std::uint32_t u = std::uint32_t(v);
      float g;
      std::memcpy(&g, &u, 4);
      f = g;
    } else {
      std::memcpy(&f, &v, 8);
    }
    // NaN has no place in the clamp or a meaningful rounding, so it becomes silence.
    if (std::isnan(f)) f = 0;
    // The upper limit is one step below 1.0, so full scale gives 32767 instead of wrapping to
    // -32768; 0.5 gives 16384.
    return std::int16_t(std::lround(std::clamp(f, -1.0, 32767.0 / 32768.0) * 32768.0));
  }
  // The top 16 bits of a signed value of n bytes.
  return n == 1 ? std::int16_t(std::int8_t(v) * 256) : std::int16_t(std::uint16_t(v >> (8 * (n - 2))));
}

// Interleaved 16-bit frames of any channel count onto the queue as stereo: mono is doubled,
// more channels give their first two.
void _QUEUE_STEREO(Track* t, const std::int16_t* s, std::size_t frames, int channels) {
  const std::size_t at = t->fifo.size();
  t->fifo.resize(at + frames * 2);
  // Taken after the resize, which may move the storage.
  std::int16_t* o = t->fifo.data() + at;
  for (std::size_t i = 0; i < frames; i++) {
    o[2 * i] = s[i * std::size_t(channels)];
    o[2 * i + 1] = s[i * std::size_t(channels) + (channels > 1 ? 1 : 0)];
  }
}

// Frames at the source rate into the track's queue; other rates and sample formats go through the
// resampler, which keeps the channel count (so mono is not panned down).
void _PUSH(OS_MOVIE_AUDIO* ext, Track* t, const std::uint8_t* const* planes, int frames, int format, int channels,
           int rate) {
  const int outRate = int(ext->format.rate);
  if (channels <= 0) return;
  // The direct path is closed once a resampler exists, so new frames cannot overtake those it
  // still holds.
  if (format == AV_SAMPLE_FMT_S16 && rate == outRate && !t->swr) {
    if (frames > 0) _QUEUE_STEREO(t, reinterpret_cast<const std::int16_t*>(planes[0]), std::size_t(frames), channels);
    return;
  }
  if (!t->swr || t->swrFormat != format || t->swrChannels != channels || t->swrRate != rate) {
    swr_free(&t->swr);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    // The same layout on both sides keeps the channel count. If setup fails, these frames are
    // dropped and swr is left null, so the next call tries again.
    if (swr_alloc_set_opts2(&t->swr, &layout, AV_SAMPLE_FMT_S16, outRate, &layout, AVSampleFormat(format), rate, 0,
                            nullptr) < 0 ||
        swr_init(t->swr) < 0) {
      swr_free(&t->swr);
      return;
    }
    t->swrFormat = format, t->swrChannels = channels, t->swrRate = rate;
  }
  // An upper bound that includes samples the resampler is holding; the true count is what
  // swr_convert returns.
  const int room = swr_get_out_samples(t->swr, frames);
  if (room <= 0) return;
  std::vector<std::int16_t> tmp(std::size_t(room) * std::size_t(channels));
  std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(tmp.data())};
  // Null input with zero frames makes the resampler give up its held tail, which is how
  // _DECODE_MORE flushes it.
  const int got = swr_convert(t->swr, out, room, frames ? const_cast<const std::uint8_t**>(planes) : nullptr, frames);
  if (got > 0) _QUEUE_STEREO(t, tmp.data(), std::size_t(got), channels);
}

void _PUSH_S16(OS_MOVIE_AUDIO* ext, Track* t, const std::vector<std::int16_t>& samples, int channels, int rate) {
  if (channels <= 0 || samples.empty()) return;
  // An incomplete last frame is dropped: five samples in two channels make two frames.
  const int frames = int(samples.size() / std::size_t(channels));
  const std::uint8_t* planes[1] = {reinterpret_cast<const std::uint8_t*>(samples.data())};
  _PUSH(ext, t, planes, frames, AV_SAMPLE_FMT_S16, channels, rate);
}

// The samples from t->next that are read together: adjacent in one file, within kRUN_BYTES
// (packets of compressed sound one at a time).
std::size_t _RUN(const OS_MOVIE_TRACK& mt, const Track& t, std::uint32_t* bytes) {
  // An installed decoder and .mp3 get one sample per call; ulaw, alaw and ima4 are read in runs
  // like PCM.
  const bool single = t.kind == Kind::kHook || t.coding == T(".mp3");
  std::uint64_t total = 0;
  const std::size_t n = single ? (t.next < mt.samples.size() ? 1 : 0) : mt.samples.span(t.next, kRUN_BYTES, &total);
  if (single && n) total = mt.samples[t.next].size;
  *bytes = std::uint32_t(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
  return n;
}

// Decodes the next run of samples into the track's queue; at the end flushes the resampler.
void _DECODE_MORE(OS_MOVIE_AUDIO* ext, Track* t) {
  const OS_MOVIE_TRACK& mt = ext->movie->tracks[t->index];
  if (t->next >= mt.samples.size()) {
    t->eof = true;
    // Passes the resampler's own settings back, since any other values would make _PUSH rebuild it
    // and lose the tail being flushed.
    if (!t->flushed && t->swr) _PUSH(ext, t, nullptr, 0, t->swrFormat, t->swrChannels, t->swrRate);
    t->flushed = true;
    return;
  }
  std::uint32_t bytes = 0;
  const std::size_t n = _RUN(mt, *t, &bytes);
  std::vector<std::uint8_t> data;
  // A single sample may exceed kRUN_BYTES, so up to four times that, 1 MiB, is accepted. A larger
  // one, or a failed allocation, is replaced by silence below.
  bool ok = bytes <= kRUN_BYTES * 4u;
  if (ok) {
    try {
      data.resize(bytes);
    } catch (...) {
      ok = false;
    }
  }
  // For a file read, the whole run is fetched as one block from this first sample's offset.
  const OS_MOVIE_SAMPLE head = mt.samples[t->next];
  if (ext->movie->import) {
    // An imported movie's samples may come from its importer (decoded sound), not from the file.
    std::vector<std::uint8_t> one;
    std::size_t at = 0;
    for (std::size_t k = 0; ok && k < n; k++) {
      // Samples are packed one after another; the size check keeps an importer's output from
      // running past the buffer sized from the sample table.
      ok = OS_MOVIE_READ_SAMPLE(ext->movie, t->index, t->next + k, &one) == 0 && at + one.size() <= data.size();
      if (ok) std::memcpy(data.data() + at, one.data(), one.size()), at += one.size();
    }
  } else {
    ok = ok && OS_MOVIE_FILES_READ(&ext->files, &mt, &head, bytes, data.data());
  }
  const std::size_t first = t->next;
  // Moves on before the outcome is looked at, so an unreadable run is passed over instead of being
  // tried again on each fill.
  t->next += n;
  // Media time of the run, in source frames: what a sample that cannot be read is worth in silence.
  const std::uint64_t units = mt.samples.start_of(first + n) - mt.samples.start_of(first);
  // With a time scale of 600 and a rate of 44100, a run of 300 units is worth 22050 frames.
  const std::uint64_t silentFrames = units * t->rate / mt.timeScale;
  std::vector<std::int16_t> s16;
  if (!ok) {
    // The cap of 4194304 frames bounds the allocation when a sample claims an enormous duration.
    s16.assign(std::size_t(std::min<std::uint64_t>(silentFrames, 1u << 22)) * 2, 0);
    _PUSH_S16(ext, t, s16, 2, int(t->rate));
    return;
  }
  switch (t->kind) {
    case Kind::kHook: {
      std::uint16_t ch = 0;
      std::uint32_t rate = 0;
      // A decoder that fails or reports no channels or rate is replaced by silence of the run's
      // length, so later sound keeps its place.
      if (!t->hook(data.data(), bytes, &s16, &ch, &rate) || !ch || !rate) {
        s16.assign(std::size_t(std::min<std::uint64_t>(silentFrames, 1u << 22)) * 2, 0);
        ch = 2, rate = t->rate;
      }
      _PUSH_S16(ext, t, s16, ch, int(rate));
      return;
    }
    case Kind::kPcm: {
      const std::uint32_t width = t->bits / 8u, frameBytes = width * t->channels;
      // Bytes short of a full frame are left out: ten bytes of 16-bit stereo give two frames. A
      // zero frame size gives none instead of dividing by zero.
      const std::uint32_t frames = frameBytes ? bytes / frameBytes : 0;
      s16.resize(std::size_t(frames) * t->channels);
      for (std::uint32_t i = 0; i < frames * t->channels; i++) s16[i] = _PCM(*t, data.data() + std::size_t(i) * width);
      _PUSH_S16(ext, t, s16, t->channels, int(t->rate));
      return;
    }
    case Kind::kCodec: {
      // The packet borrows the local buffer. As it is not reference counted, libavcodec copies
      // what it keeps, so nothing points here after the return.
      t->packet->data = data.data();
      t->packet->size = int(bytes);
      if (avcodec_send_packet(t->codec, t->packet) < 0) return;
      // One packet may give no frame or several, so frames are taken until the decoder has no more
      // ready.
      while (avcodec_receive_frame(t->codec, t->frame) == 0) {
        // Format, channels and rate come from the decoded frame, not the description; _PUSH
        // converts whatever they turn out to be.
        _PUSH(ext, t, t->frame->extended_data, t->frame->nb_samples, t->frame->format,
              t->frame->ch_layout.nb_channels, t->frame->sample_rate);
        av_frame_unref(t->frame);
      }
      return;
    }
  }
}

// Frames queued and not yet mixed, after any frames still to drop.
std::size_t _QUEUED(Track* t) {
  std::size_t have = t->fifo.size() / 2 - t->fifoAt;
  // The drop may span several decodes: with 1024 frames queued and 1500 to skip, all 1024 go and
  // 476 remain for the next run.
  const std::size_t drop = std::size_t(std::min<std::uint64_t>(t->skip, have));
  t->fifoAt += drop, t->skip -= drop;
  // Storage is reclaimed just when the queue is used up; until then fifoAt moves forward over the
  // mixed frames.
  if (t->fifoAt == t->fifo.size() / 2) t->fifo.clear(), t->fifoAt = 0;
  return t->fifo.size() / 2 - t->fifoAt;
}

}  // namespace

// The old entry is cleared first, so a coding has at most one decoder and passing null removes it.
// When every slot is taken, the new decoder is not stored.
void OS_MOVIE_AUDIO_SET_DECODER(std::uint32_t coding, OS_MOVIE_AUDIO_DECODER decoder) {
  std::lock_guard<std::mutex> l(gLock);
  for (DecoderSlot& s : gDecoders)
    if (s.fn && s.coding == coding) s.fn = nullptr;
  if (!decoder) return;
  for (DecoderSlot& s : gDecoders)
    if (!s.fn) {
      s = {coding, decoder};
      return;
    }
}

void OS_MOVIE_AUDIO_SET_TAP(OS_MOVIE_AUDIO_TAP tap, void* refcon) {
  // Both values change under one lock, so _TAP cannot pair a tap with another's refcon.
  std::lock_guard<std::mutex> l(gLock);
  gTap = tap, gTapRefcon = refcon;
}

// A null enabled list takes every readable sound track. On success the caller owns the result and
// releases it with OS_MOVIE_AUDIO_END; on failure a non-null out is left holding null.
std::int16_t OS_MOVIE_AUDIO_BEGIN(const OS_MOVIE* movie, const std::vector<std::uint8_t>* enabled,
                                  OS_MOVIE_AUDIO** out) {
  if (!out) return kOS_ERR_MOVIE_AUDIO_FORMAT;
  *out = nullptr;
  if (!movie) return kOS_ERR_MOVIE_AUDIO;
  auto* ext = new (std::nothrow) OS_MOVIE_AUDIO();
  if (!ext) return -108;
  ext->movie = movie;
  ext->format = {48000, 2, 16, true};
  for (std::size_t i = 0; i < movie->tracks.size(); i++) {
    // The list is indexed by movie track, not by sound track; tracks past its end count as
    // disabled.
    if (enabled && (i >= enabled->size() || !(*enabled)[i])) continue;
    Track t;
    if (_SETUP(movie, i, &t))
      ext->tracks.push_back(std::move(t));
    else
      _FREE_TRACK(&t);
  }
  if (ext->tracks.empty()) {
    delete ext;
    return kOS_ERR_MOVIE_AUDIO;
  }
  *out = ext;
  return 0;
}

std::int16_t OS_MOVIE_AUDIO_SET_FORMAT(OS_MOVIE_AUDIO* ext, const OS_MOVIE_AUDIO_FORMAT* f) {
  if (!ext || !f || f->bits != 16 || (f->channels != 1 && f->channels != 2) || f->rate < 8000 || f->rate > 192000)
    return kOS_ERR_MOVIE_AUDIO_FORMAT;
  // A change of channels or byte order alone needs no reset, as the queues are stereo and native
  // until the mix is written. The next _PUSH builds a resampler for the new rate where one is
  // needed.
  if (f->rate != ext->format.rate) {
    // Whatever was converted at the old rate goes; the position stays where it was.
    for (Track& t : ext->tracks) {
      swr_free(&t.swr);
      t.fifo.clear(), t.fifoAt = 0;
    }
  }
  ext->format = *f;
  return 0;
}

void OS_MOVIE_AUDIO_GET_FORMAT(const OS_MOVIE_AUDIO* ext, OS_MOVIE_AUDIO_FORMAT* f) {
  if (ext && f) *f = ext->format;
}

void OS_MOVIE_AUDIO_SET_TIME(OS_MOVIE_AUDIO* ext, std::uint64_t time, std::uint32_t scale) {
  // Reported before the arguments are checked, so the tap also sees calls that have no effect.
  _TAP(1, time, scale);
  if (!ext || !scale) return;
  for (Track& t : ext->tracks) {
    const OS_MOVIE_TRACK& mt = ext->movie->tracks[t.index];
    // The product can exceed 64 bits, hence the wider type. Time 1500 at scale 600 in a track of
    // time scale 44100 is media time 110250.
    const unsigned __int128 media = (unsigned __int128)time * mt.timeScale / scale;
    const std::uint64_t at = std::uint64_t(std::min<unsigned __int128>(media, ~std::uint64_t(0)));
    std::size_t index = mt.samples.size();
    // A time with no sample leaves the track at its end, so the next decode marks it flushed and
    // it adds nothing to the mix.
    if (!mt.samples.find(at, &index)) index = mt.samples.size();
    t.next = index;
    const std::uint64_t into = index < mt.samples.size() ? at - mt.samples.start_of(index) : 0;
    t.eof = t.flushed = false;
    t.fifo.clear(), t.fifoAt = 0;
    // Decoding starts at a sample boundary, so the part before the wanted time is dropped later:
    // 441 units at 44100 become 480 frames at 48000.
    t.skip = t.next < mt.samples.size() ? into * ext->format.rate / mt.timeScale : 0;
    // The resampler and the codec both hold sound from the old position, which would otherwise
    // leak into the new one.
    swr_free(&t.swr);
    if (t.codec) avcodec_flush_buffers(t.codec);
  }
}

// frames is the wanted count on entry and the delivered count on success. Each call continues
// where the previous one stopped.
std::int16_t OS_MOVIE_AUDIO_FILL(OS_MOVIE_AUDIO* ext, std::uint32_t* frames, OS_AUDIO_BUFFER_LIST* list,
                                 std::uint32_t* flags) {
  if (frames) _TAP(2, *frames, 0);
  if (flags) *flags = 0;
  if (!ext || !frames || !list || list->count < 1 || !list->buffers[0].data) return kOS_ERR_MOVIE_AUDIO_FORMAT;
  const std::uint32_t outCh = ext->format.channels, frameBytes = outCh * 2;
  // Also limited by the buffer: 4096 bytes hold 1024 stereo frames.
  const std::uint32_t want = std::min(*frames, list->buffers[0].bytes / frameBytes);
  // Sums are kept in 32 bits so that loud tracks can exceed the 16-bit range until the final
  // clamp.
  std::vector<std::int32_t> mix(std::size_t(want) * outCh, 0);
  std::size_t delivered = 0;
  // Each track decodes until it has enough frames or is flushed. One that ends early adds what it
  // has, and the rest of its share stays zero.
  for (Track& t : ext->tracks) {
    while (_QUEUED(&t) < want && !t.flushed) _DECODE_MORE(ext, &t);
    const std::size_t n = std::min<std::size_t>(_QUEUED(&t), want);
    // Taken after _QUEUED, which can move fifoAt or clear the queue.
    const std::int16_t* s = t.fifo.data() + t.fifoAt * 2;
    for (std::size_t i = 0; i < n; i++) {
      if (outCh == 2) {
        mix[2 * i] += s[2 * i], mix[2 * i + 1] += s[2 * i + 1];
      } else {
        mix[i] += (s[2 * i] + s[2 * i + 1]) / 2;
      }
    }
    t.fifoAt += n;
    // The longest contribution sets the length, so a short track does not cut off the others.
    delivered = std::max(delivered, n);
  }
  auto* out = static_cast<std::uint8_t*>(list->buffers[0].data);
  for (std::size_t i = 0; i < delivered * outCh; i++) {
    // Two tracks at 30000 and 10000 sum to 40000 and are held at 32767. The unsigned form lets the
    // bytes be split by shifting: -2 is 0xFFFE, written FF FE in big-endian order.
    const auto v = std::uint16_t(std::int16_t(std::clamp<std::int32_t>(mix[i], -32768, 32767)));
    out[2 * i] = std::uint8_t(ext->format.bigEndian ? v >> 8 : v);
    out[2 * i + 1] = std::uint8_t(ext->format.bigEndian ? v : v >> 8);
  }
  list->buffers[0].channels = outCh;
  // This field was the capacity on entry and is now the amount written, so a caller reusing the
  // list must restore it before the next call.
  list->buffers[0].bytes = std::uint32_t(delivered) * frameBytes;
  *frames = std::uint32_t(delivered);
  // A short last delivery comes without the flag; the following call, which finds nothing, reports
  // the end. Asking for zero frames does not.
  if (!delivered && want && flags) *flags |= kOS_MOVIE_AUDIO_COMPLETE;
  return 0;
}

void OS_MOVIE_AUDIO_END(OS_MOVIE_AUDIO** ext) {
  if (!ext || !*ext) return;
  // The tracks' libav objects must be freed before the delete, which would discard just the
  // pointers to them.
  for (Track& t : (*ext)->tracks) _FREE_TRACK(&t);
  _CLOSE_ALL(&(*ext)->files);
  delete *ext;
  *ext = nullptr;
}
