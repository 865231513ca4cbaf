// Long media files for the tests and the benchmark: a QuickTime movie of 25 fps DV and 48 kHz
// 16-bit stereo sound with a sample per sound frame (as QuickTime writes uncompressed sound),
// laid out a second of each at a time; a WAVE file of the same sound; an MP3 of a tone from
// ffmpeg's generator. The movie and the WAVE file are sparse: only the DV frame and the sound of
// kLONG_AT on are written, so two hours stay small on disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_firewire.h"
#include "platform/os_movie.h"

constexpr std::uint32_t kLONG_AT = 7140;  // 1:59:00, in seconds
constexpr std::uint32_t kLONG_AT_TIMECODE = 0x01590000;

// The sound from kLONG_AT on: a ramp on the left, its inverse on the right.
inline std::int16_t LONG_LEFT(std::uint32_t i) { return std::int16_t(i * 3); }
inline std::int16_t LONG_RIGHT(std::uint32_t i) { return std::int16_t(~(i * 3)); }

namespace long_media {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

constexpr std::uint64_t kVIDEO_SECOND = 25 * 144000;
constexpr std::uint64_t kSOUND_SECOND = 48000 * 4;
constexpr std::uint64_t kBASE = 1 << 20;  // the media data, after the 'moov'

inline void Track(Bytes* o, std::uint32_t id, std::uint32_t handler, std::uint32_t scale, const Bytes& description,
                  std::uint32_t samples, std::uint32_t sampleSize, std::uint32_t perChunk,
                  const std::vector<std::uint64_t>& offsets) {
  std::size_t trak = OS_ATOM_BEGIN(o, T("trak"));
  std::size_t a = OS_ATOM_BEGIN(o, T("tkhd"));
  OS_PUT32(o, 0xF), OS_PUT32(o, 0), OS_PUT32(o, 0), OS_PUT32(o, id);
  o->insert(o->end(), 68, 0);
  OS_ATOM_END(o, a);
  std::size_t mdia = OS_ATOM_BEGIN(o, T("mdia"));
  a = OS_ATOM_BEGIN(o, T("mdhd"));
  OS_PUT32(o, 0), OS_PUT32(o, 0), OS_PUT32(o, 0), OS_PUT32(o, scale), OS_PUT32(o, samples), OS_PUT32(o, 0);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("hdlr"));
  OS_PUT32(o, 0), OS_PUT32(o, T("mhlr")), OS_PUT32(o, handler);
  o->insert(o->end(), 13, 0);
  OS_ATOM_END(o, a);
  std::size_t minf = OS_ATOM_BEGIN(o, T("minf"));
  a = OS_ATOM_BEGIN(o, handler == T("vide") ? T("vmhd") : T("smhd"));
  OS_PUT32(o, handler == T("vide") ? 1 : 0), OS_PUT32(o, 0), OS_PUT32(o, 0);
  OS_ATOM_END(o, a);
  std::size_t dinf = OS_ATOM_BEGIN(o, T("dinf"));
  a = OS_ATOM_BEGIN(o, T("dref"));
  OS_PUT32(o, 0), OS_PUT32(o, 1), OS_PUT32(o, 12), OS_PUT32(o, T("alis")), OS_PUT32(o, 1);
  OS_ATOM_END(o, a);
  OS_ATOM_END(o, dinf);
  std::size_t stbl = OS_ATOM_BEGIN(o, T("stbl"));
  a = OS_ATOM_BEGIN(o, T("stsd"));
  OS_PUT32(o, 0), OS_PUT32(o, 1);
  o->insert(o->end(), description.begin(), description.end());
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("stts"));
  OS_PUT32(o, 0), OS_PUT32(o, 1), OS_PUT32(o, samples), OS_PUT32(o, 1);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("stsc"));
  OS_PUT32(o, 0), OS_PUT32(o, 1), OS_PUT32(o, 1), OS_PUT32(o, perChunk), OS_PUT32(o, 1);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("stsz"));
  OS_PUT32(o, 0), OS_PUT32(o, sampleSize), OS_PUT32(o, samples);
  OS_ATOM_END(o, a);
  a = OS_ATOM_BEGIN(o, T("co64"));
  OS_PUT32(o, 0), OS_PUT32(o, std::uint32_t(offsets.size()));
  for (std::uint64_t off : offsets) OS_PUT64(o, off);
  OS_ATOM_END(o, a);
  OS_ATOM_END(o, stbl);
  OS_ATOM_END(o, minf);
  OS_ATOM_END(o, mdia);
  OS_ATOM_END(o, trak);
}

inline bool PutAt(int fd, std::uint64_t at, const Bytes& b) {
  return ::pwrite(fd, b.data(), b.size(), off_t(at)) == ssize_t(b.size());
}

inline Bytes Ramp(std::uint32_t frames, bool little) {
  Bytes b;
  for (std::uint32_t i = 0; i < frames; i++)
    for (std::int16_t v : {LONG_LEFT(i), LONG_RIGHT(i)}) {
      const std::uint16_t u = std::uint16_t(v);
      if (little) b.push_back(std::uint8_t(u)), b.push_back(std::uint8_t(u >> 8));
      else b.push_back(std::uint8_t(u >> 8)), b.push_back(std::uint8_t(u));
    }
  return b;
}

}  // namespace long_media

// Every second a chunk of 25 DV frames and then one of 48000 sound frames.
inline bool LONG_QUICKTIME_MOVIE(const std::string& path, std::uint32_t seconds) {
  using namespace long_media;
  std::vector<std::uint64_t> video, sound;
  for (std::uint32_t k = 0; k < seconds; k++) {
    video.push_back(kBASE + k * (kVIDEO_SECOND + kSOUND_SECOND));
    sound.push_back(video.back() + kVIDEO_SECOND);
  }
  Bytes o;
  OS_PUT32(&o, 20), OS_PUT32(&o, T("ftyp")), OS_PUT32(&o, T("qt  ")), OS_PUT32(&o, 0x200), OS_PUT32(&o, T("qt  "));
  std::size_t moov = OS_ATOM_BEGIN(&o, T("moov"));
  std::size_t a = OS_ATOM_BEGIN(&o, T("mvhd"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 600), OS_PUT32(&o, seconds * 600);
  OS_PUT32(&o, 0x10000), OS_PUT16(&o, 0x100);
  o.insert(o.end(), 10, 0);
  for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) OS_PUT32(&o, v);
  o.insert(o.end(), 24, 0);
  OS_PUT32(&o, 3);
  OS_ATOM_END(&o, a);
  Track(&o, 1, T("vide"), 25, OS_MOVIE_VIDEO_DESCRIPTION(T("dvcp"), 720, 576), seconds * 25, 144000, 25, video);
  Track(&o, 2, T("soun"), 48000, OS_MOVIE_SOUND_DESCRIPTION(T("twos"), 2, 16, 48000u << 16), seconds * 48000, 1, 48000,
        sound);
  OS_ATOM_END(&o, moov);
  if (o.size() + 24 > kBASE) return false;
  // A 'free' atom up to the media data, which has a 64-bit size over the rest of the file.
  const std::uint64_t end = kBASE + std::uint64_t(seconds) * (kVIDEO_SECOND + kSOUND_SECOND);
  OS_PUT32(&o, std::uint32_t(kBASE - 16 - o.size())), OS_PUT32(&o, T("free"));
  o.resize(kBASE - 16, 0);
  OS_PUT32(&o, 1), OS_PUT32(&o, T("mdat")), OS_PUT64(&o, end - (kBASE - 16));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = PutAt(fd, 0, o) && ::ftruncate(fd, off_t(end)) == 0;
  if (ok && seconds > kLONG_AT) {
    Bytes frame;
    OS_FW_DV_BLACK_FRAME(false, kLONG_AT_TIMECODE, &frame);
    ok = PutAt(fd, video[kLONG_AT], frame) && PutAt(fd, sound[kLONG_AT], Ramp(48000, false));
  }
  ::close(fd);
  return ok;
}

inline bool LONG_WAVE_FILE(const std::string& path, std::uint32_t seconds) {
  using namespace long_media;
  const std::uint32_t data = seconds * 48000u * 4;
  Bytes h;
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; i++) h.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto le16 = [&](std::uint16_t v) { h.push_back(std::uint8_t(v)), h.push_back(std::uint8_t(v >> 8)); };
  h.insert(h.end(), {'R', 'I', 'F', 'F'}), le32(36 + data), h.insert(h.end(), {'W', 'A', 'V', 'E'});
  h.insert(h.end(), {'f', 'm', 't', ' '}), le32(16), le16(1), le16(2), le32(48000), le32(192000), le16(4), le16(16);
  h.insert(h.end(), {'d', 'a', 't', 'a'}), le32(data);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = PutAt(fd, 0, h) && ::ftruncate(fd, off_t(44 + std::uint64_t(data))) == 0;
  if (ok && seconds > kLONG_AT) ok = PutAt(fd, 44 + std::uint64_t(kLONG_AT) * kSOUND_SECOND, Ramp(48000, true));
  ::close(fd);
  return ok;
}

// 8 kHz mono at 8 kbit/s: two hours are 7 MB, made in seconds.
inline bool LONG_MP3_FILE(const std::string& path, std::uint32_t seconds) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t " +
                          std::to_string(seconds) + " -ac 1 -c:a libmp3lame -b:a 8k '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}
