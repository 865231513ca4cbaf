// Movie importers. The movie made of a media file has one sound track in the file's own rate,
// 8 or 16 bits, one or two channels, cut into chunks of kCHUNK frames. PCM that the movie's sound
// plays as it stands is referred to where it lies in the file; everything else is decoded through
// FFmpeg, in order and only as far as a read needs it, into an unnamed temporary file that the
// movie's chunks are read from. Headers are outside input: every chunk is checked against the
// file, and FFmpeg only ever sees the one demuxer the file's first bytes chose.
#include "platform/os_movie_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/os_files.h"
#include "platform/os_movie.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t T(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

constexpr std::uint32_t kCHUNK = 4096;            // frames of one sample of the sound track
constexpr std::uint64_t kMAX_FRAMES = std::uint64_t(kOS_MOVIE_MAX_SAMPLES - 1) * kCHUNK;

// What the first bytes say the file is.
enum class Kind { NONE, AIFF, WAVE, MP3, M4A, AVI, MPEG_PS, MPEG_TS, DV };

std::uint32_t _LE32(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t _LE16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

bool _READ_AT(int fd, std::uint64_t pos, void* out, std::uint32_t n) {
  std::uint32_t moved = 0;
  return OS_FILE_PREAD(fd, pos, n, out, &moved) == 0 && moved == n;
}

// An MPEG audio frame header: sync, a version and a layer that exist, a bit rate and a rate.
bool _MPEG_AUDIO_HEADER(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bitRate = p[2] >> 4, rate = (p[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitRate != 15 && rate != 3;
}

Kind _SNIFF(int fd, std::uint64_t size) {
  std::uint8_t h[16] = {};
  if (size < 12 || !_READ_AT(fd, 0, h, std::uint32_t(std::min<std::uint64_t>(size, sizeof h)))) return Kind::NONE;
  if (!std::memcmp(h, "FORM", 4) && (!std::memcmp(h + 8, "AIFF", 4) || !std::memcmp(h + 8, "AIFC", 4))) return Kind::AIFF;
  if (!std::memcmp(h, "RIFF", 4) && !std::memcmp(h + 8, "WAVE", 4)) return Kind::WAVE;
  if (!std::memcmp(h, "RIFF", 4) && !std::memcmp(h + 8, "AVI ", 4)) return Kind::AVI;
  if (!std::memcmp(h + 4, "ftyp", 4) && (!std::memcmp(h + 8, "M4A ", 4) || !std::memcmp(h + 8, "M4B ", 4))) return Kind::M4A;
  if (!std::memcmp(h, "ID3", 3) || _MPEG_AUDIO_HEADER(h)) return Kind::MP3;
  if (h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[3] == 0xBA || h[3] == 0xB3)) return Kind::MPEG_PS;
  std::uint8_t second = 0;
  if (h[0] == 0x47 && size > 188 && _READ_AT(fd, 188, &second, 1) && second == 0x47) return Kind::MPEG_TS;
  if (h[0] == 0x1F && h[1] == 0x07 && h[2] == 0x00) return Kind::DV;  // a DIF sequence's header block
  return Kind::NONE;
}

const char* _DEMUXER(Kind k) {
  switch (k) {
    case Kind::AIFF: return "aiff";
    case Kind::WAVE: return "wav";
    case Kind::MP3: return "mp3";
    case Kind::M4A: return "mov";
    case Kind::AVI: return "avi";
    case Kind::MPEG_PS: return "mpeg";
    case Kind::MPEG_TS: return "mpegts";
    case Kind::DV: return "dv";
    default: return nullptr;
  }
}

// A play list is a file of its own kind, not media.
bool _PLAY_LIST(const std::string& path) {
  OS_CATINFO c{};
  return OS_FILE_INFO(path, &c, true) == 0 && c.hasFinderInfo && OS_BE32(c.finderInfo) == T("PLAY");
}

}  // namespace

// The reading state of a decoded movie.
struct OS_MOVIE_IMPORT {
  std::mutex lock;
  bool decoded = false;           // the chunks come from the decoder, not from the file
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* convert = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  std::uint16_t channels = 0;     // of the track: 1 or 2
  std::uint32_t rate = 0;
  int cache = -1;                 // the decoded samples so far
  std::uint64_t held = 0;         // bytes in the cache
  bool ended = false;             // the decoder has given everything
  Bytes out;                      // one converted frame

  ~OS_MOVIE_IMPORT() {
    swr_free(&convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (cache >= 0) ::close(cache);
  }
};

namespace {

// The movie of one sound track over frames, in chunks; the chunks' offsets start at first (bytes
// in the file, or 0 in the decoded stream).
void _SOUND_MOVIE(const std::string& path, std::uint32_t format, std::uint16_t channels, std::uint16_t bits,
                  std::uint32_t rate, std::uint64_t frames, std::uint64_t first, OS_MOVIE* out) {
  OS_MOVIE_NEW(path, rate, out);
  const std::size_t t = OS_MOVIE_ADD_TRACK(out, T("soun"), rate, 0, 0,
                                           OS_MOVIE_SOUND_DESCRIPTION(format, channels, bits, rate << 16));
  // The samples are in the file itself.
  out->tracks[t].dataRefs.push_back(OS_MOVIE_DATAREF{T("alis"), 1, {}, path});
  const std::uint32_t frameBytes = std::uint32_t(channels) * bits / 8;
  for (std::uint64_t at = 0; at < frames; at += kCHUNK) {
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(kCHUNK, frames - at));
    OS_MOVIE_ADD_REFERENCE(out, t, 1, first + at * frameBytes, n * frameBytes, n);
  }
  out->saved = true;  // the file is what it is: nothing to write
}

// ---- our own PCM readers ----

// An 80-bit extended rate in whole hertz (0 when it is none).
std::uint32_t _EXTENDED_HZ(const std::uint8_t* e) {
  const int exponent = ((e[0] & 0x7F) << 8 | e[1]) - 16383;
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; i++) mantissa = mantissa << 8 | e[2 + i];
  if ((e[0] & 0x80) || exponent < 0 || exponent > 31) return 0;
  return std::uint32_t(mantissa >> (63 - exponent));
}

// AIFF and AIFC of 8 or 16 bits, one or two channels, uncompressed or little-endian: in place.
bool _AIFF_PCM(const std::string& path, int fd, std::uint64_t size, OS_MOVIE* out) {
  std::uint8_t h[12];
  if (!_READ_AT(fd, 0, h, 12)) return false;
  const bool aifc = !std::memcmp(h + 8, "AIFC", 4);
  std::uint32_t format = 0, rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::uint64_t frames = 0;
  bool comm = false;
  const std::uint64_t end = std::min<std::uint64_t>(size, std::uint64_t(OS_BE32(h + 4)) + 8);
  for (std::uint64_t p = 12; p + 8 <= end;) {
    std::uint8_t c[8];
    if (!_READ_AT(fd, p, c, 8)) return false;
    const std::uint64_t length = OS_BE32(c + 4), body = p + 8;
    if (length > end - body) return false;
    if (!std::memcmp(c, "COMM", 4)) {
      std::uint8_t b[22] = {};
      if (length < (aifc ? 22u : 18u) || !_READ_AT(fd, body, b, aifc ? 22 : 18)) return false;
      channels = OS_BE16(b), frames = OS_BE32(b + 2), bits = OS_BE16(b + 6), rate = _EXTENDED_HZ(b + 8);
      const std::uint32_t coding = aifc ? OS_BE32(b + 18) : T("NONE");
      if (coding == T("NONE") || coding == T("twos")) format = T("twos");
      else if (coding == T("sowt")) format = T("sowt");
      else return false;
      comm = true;
    } else if (!std::memcmp(c, "SSND", 4) && comm) {
      std::uint8_t b[4];
      if (length < 8 || !_READ_AT(fd, body, b, 4)) return false;
      const std::uint64_t data = body + 8 + OS_BE32(b);
      if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || !rate || data > body + length) return false;
      const std::uint32_t frameBytes = std::uint32_t(channels) * bits / 8;
      frames = std::min({frames, (body + length - data) / frameBytes, kMAX_FRAMES});
      if (!frames) return false;
      _SOUND_MOVIE(path, format, channels, bits, rate, frames, data, out);
      return true;
    }
    p = body + length + (length & 1);
  }
  return false;
}

// WAVE PCM of 8 (unsigned) or 16 bits, one or two channels: in place.
bool _WAVE_PCM(const std::string& path, int fd, std::uint64_t size, OS_MOVIE* out) {
  std::uint16_t channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool fmt = false;
  const std::uint64_t end = size;
  for (std::uint64_t p = 12; p + 8 <= end;) {
    std::uint8_t c[8];
    if (!_READ_AT(fd, p, c, 8)) return false;
    const std::uint64_t length = _LE32(c + 4), body = p + 8;
    if (!std::memcmp(c, "fmt ", 4)) {
      std::uint8_t b[16];
      if (length < 16 || length > end - body || !_READ_AT(fd, body, b, 16) || _LE16(b) != 1) return false;
      channels = _LE16(b + 2), rate = _LE32(b + 4), bits = _LE16(b + 14);
      if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || !rate || rate > 0xFFFF) return false;
      fmt = true;
    } else if (!std::memcmp(c, "data", 4) && fmt) {
      const std::uint32_t frameBytes = std::uint32_t(channels) * bits / 8;
      // A recording whose header was never finished claims more than it holds: as far as it goes.
      const std::uint64_t frames = std::min(std::min(length, end - body) / frameBytes, kMAX_FRAMES);
      if (!frames) return false;
      _SOUND_MOVIE(path, bits == 8 ? T("raw ") : T("sowt"), channels, bits, rate, frames, body, out);
      return true;
    }
    if (length > end - body) return false;
    p = body + length + (length & 1);
  }
  return false;
}

// ---- FFmpeg ----

void _QUIET() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int _TEMP_FILE() {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir && *dir ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/tavik-import-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Converts one decoded frame and appends it to the cache; false when the cache cannot take it.
bool _KEEP(OS_MOVIE_IMPORT* im, const AVFrame* f) {
  if (!im->convert) {
    // Copying into a layout frees what it held first: both start empty.
    AVChannelLayout outLayout{}, inLayout{};
    av_channel_layout_default(&outLayout, im->channels);
    if (f->ch_layout.nb_channels > 0) av_channel_layout_copy(&inLayout, &f->ch_layout);
    else av_channel_layout_default(&inLayout, im->codec->ch_layout.nb_channels);
    const int ok = swr_alloc_set_opts2(&im->convert, &outLayout, AV_SAMPLE_FMT_S16, int(im->rate), &inLayout,
                                       AVSampleFormat(f->format), f->sample_rate ? f->sample_rate : int(im->rate), 0,
                                       nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (ok < 0 || swr_init(im->convert) < 0) return false;
  }
  const int room = swr_get_out_samples(im->convert, f->nb_samples);
  if (room <= 0) return true;
  im->out.resize(std::size_t(room) * im->channels * 2);
  std::uint8_t* planes[1] = {im->out.data()};
  // A frame without samples drains the converter.
  const std::uint8_t** in = f->nb_samples ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr;
  const int n = swr_convert(im->convert, planes, room, in, f->nb_samples);
  if (n <= 0) return n == 0;
  const std::uint32_t bytes = std::uint32_t(n) * im->channels * 2;
  std::uint32_t moved = 0;
  if (OS_FILE_PWRITE(im->cache, im->held, bytes, im->out.data(), &moved) != 0 || moved != bytes) return false;
  im->held += bytes;
  return true;
}

// Decodes the next packet of the sound stream; at the end of the file, what the decoder and the
// converter still hold.
void _DECODE_MORE(OS_MOVIE_IMPORT* im) {
  const int read = av_read_frame(im->format, im->packet);
  if (read >= 0 && im->packet->stream_index != im->stream) {
    av_packet_unref(im->packet);
    return;
  }
  // A damaged packet is skipped; the decoder goes on with the next.
  const int sent = avcodec_send_packet(im->codec, read >= 0 ? im->packet : nullptr);
  av_packet_unref(im->packet);
  bool kept = true;
  while (kept && avcodec_receive_frame(im->codec, im->frame) >= 0) {
    kept = _KEEP(im, im->frame);
    av_frame_unref(im->frame);
  }
  if (kept && read < 0 && im->convert) {
    AVFrame* rest = av_frame_alloc();
    if (rest) {
      rest->nb_samples = 0;
      kept = _KEEP(im, rest);
      av_frame_free(&rest);
    }
  }
  if (!kept || read < 0 || (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))) im->ended = true;
}

// Opens the file through the one demuxer its kind names and its best sound stream's decoder; the
// packets the probe read stay queued, so decoding starts at the start.
bool _FFMPEG_OPEN(const std::string& path, Kind kind, OS_MOVIE* out) {
  _QUIET();
  const AVInputFormat* demuxer = av_find_input_format(_DEMUXER(kind));
  if (!demuxer) return false;
  auto im = std::make_shared<OS_MOVIE_IMPORT>();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&im->format, path.c_str(), demuxer, &options);
  av_dict_free(&options);
  if (opened < 0) return false;
  if (avformat_find_stream_info(im->format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  im->stream = av_find_best_stream(im->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (im->stream < 0 || !decoder) return false;
  const AVStream* st = im->format->streams[im->stream];
  im->codec = avcodec_alloc_context3(decoder);
  if (!im->codec || avcodec_parameters_to_context(im->codec, st->codecpar) < 0 ||
      avcodec_open2(im->codec, decoder, nullptr) < 0)
    return false;
  const int channels = im->codec->ch_layout.nb_channels;
  im->rate = std::uint32_t(im->codec->sample_rate);
  if (channels <= 0 || im->rate == 0 || im->rate > 0xFFFF) return false;
  im->channels = channels == 1 ? 1 : 2;
  // The length the container tells; a file that tells none is decoded whole now to learn it.
  std::uint64_t frames = 0;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    frames = std::uint64_t(av_rescale_q(st->duration, st->time_base, AVRational{1, int(im->rate)}));
  else if (im->format->duration > 0 && im->format->duration != AV_NOPTS_VALUE)
    frames = std::uint64_t(av_rescale(im->format->duration, im->rate, AV_TIME_BASE));
  im->packet = av_packet_alloc();
  im->frame = av_frame_alloc();
  im->cache = _TEMP_FILE();
  if (!im->packet || !im->frame || im->cache < 0) return false;
  if (!frames) {
    while (!im->ended) _DECODE_MORE(im.get());
    frames = im->held / (im->channels * 2u);
  }
  frames = std::min(frames, kMAX_FRAMES);
  if (!frames) return false;
  im->decoded = true;
  _SOUND_MOVIE(path, T("sowt"), im->channels, 16, im->rate, frames, 0, out);
  out->import = std::move(im);
  return true;
}

}  // namespace

bool OS_MOVIE_IMPORT_TAKES(const std::string& path) {
  int fd = -1;
  if (OS_FILE_OPEN(path, false, false, &fd) != 0 || fd < 0) return false;
  struct stat st {};
  const Kind k = fstat(fd, &st) == 0 ? _SNIFF(fd, std::uint64_t(st.st_size)) : Kind::NONE;
  OS_FILE_CLOSE(fd);
  return k != Kind::NONE || _PLAY_LIST(path);
}

std::int16_t OS_MOVIE_IMPORT_OPEN(const std::string& path, OS_MOVIE* out) {
  *out = OS_MOVIE{};
  out->path = path;
  if (_PLAY_LIST(path)) return kOS_ERR_MOVIE_BAD;
  int fd = -1;
  std::int16_t err = OS_FILE_OPEN(path, false, false, &fd);
  if (err) return err;
  if (fd < 0) return kOS_ERR_NOT_FOUND;
  struct stat st {};
  const std::uint64_t size = fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
  const Kind kind = _SNIFF(fd, size);
  bool ok = (kind == Kind::AIFF && _AIFF_PCM(path, fd, size, out)) || (kind == Kind::WAVE && _WAVE_PCM(path, fd, size, out));
  OS_FILE_CLOSE(fd);
  if (ok) {
    out->import = std::make_shared<OS_MOVIE_IMPORT>();  // read in place: never saved over the file
    return 0;
  }
  *out = OS_MOVIE{};
  out->path = path;
  if (kind != Kind::NONE && _FFMPEG_OPEN(path, kind, out)) return 0;
  *out = OS_MOVIE{};
  out->path = path;
  return kOS_ERR_MOVIE_BAD;
}

bool OS_MOVIE_IMPORT_READ(const OS_MOVIE* m, std::size_t track, std::size_t index, Bytes* out, std::int16_t* err) {
  OS_MOVIE_IMPORT* im = m->import.get();
  if (!im || !im->decoded) return false;
  const OS_MOVIE_SAMPLE s = m->tracks[track].samples[index];
  std::lock_guard<std::mutex> hold(im->lock);
  while (im->held < s.offset + s.size && !im->ended) _DECODE_MORE(im);
  // What the decoder gave short of the length the container told is silence.
  out->assign(s.size, 0);
  std::uint32_t moved = 0;
  if (s.offset < im->held) {
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(s.size, im->held - s.offset));
    if (OS_FILE_PREAD(im->cache, s.offset, n, out->data(), &moved) != 0 || moved != n) {
      *err = kOS_ERR_IO;
      return true;
    }
  }
  *err = 0;
  return true;
}
