// Movie-file atoms and settings containers from any bytes. The first byte picks which: a movie
// file, walked atom by atom to a depth of eight and described from its live movie header; a
// compression settings container, walked child by child and turned into a data description; or
// a movie file on disk read whole into the movie model and saved again. Nothing may be read
// outside the bytes given, however the sizes and counts lie.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/dff.h"
#include "platform/os_movie.h"
#include "support/fuzz_seeds.h"
#include "../tests/support/long_media.h"
#include "support/temp_home.h"

namespace {

std::string gDir;  // the scratch folder of the movie files

constexpr std::uint32_t T(const char (&s)[5]) { return FOURCC(s); }

void _WALK_ATOMS(const OS_ATOM_SOURCE* src, std::uint64_t start, std::uint64_t end, int depth, int* budget) {
  OS_ATOM a;
  for (std::uint32_t i = 1; *budget > 0 && OS_ATOM_FIND(src, start, end, 0, i, &a); i++, --*budget) {
    if (a.offset < start || a.offset + a.size > end) __builtin_trap();
    if (depth < 8) _WALK_ATOMS(src, a.offset + a.header, a.offset + a.size, depth + 1, budget);
  }
}

void _WALK_CONTAINER(const std::uint8_t* p, std::uint32_t size, const OS_QTATOM* parent, int depth, int* budget) {
  OS_QTATOM a;
  for (std::uint16_t i = 1; *budget > 0 && i < 0xFFFF && OS_QTATOM_FIND_CHILD(p, size, parent, 0, i, &a);
       i++, --*budget) {
    if (a.offset > size || a.size > size - a.offset) __builtin_trap();
    std::uint8_t buf[64];
    OS_QTATOM_COPY_DATA(p, size, &a, buf, sizeof buf);
    if (depth < 8 && a.children) _WALK_CONTAINER(p, size, &a, depth + 1, budget);
  }
}

std::uint32_t _MEM_READ(std::uint64_t offset, void* buffer, std::uint32_t count, void* refcon) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(refcon);
  if (offset >= v->size()) return 0;
  std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, v->size() - offset));
  std::memcpy(buffer, v->data() + offset, n);
  return n;
}

// Seeds: a movie with a stale and a live header and 64-bit sized media data, and a settings
// container with video and sound settings, both made by the toolkit's own writers.
void _SEEDS() {
  std::vector<std::uint8_t> m{0};
  size_t ftyp = OS_ATOM_BEGIN(&m, T("ftyp"));
  OS_PUT32(&m, T("qt  "));
  OS_ATOM_END(&m, ftyp);
  OS_PUT32(&m, 1);
  OS_PUT32(&m, T("mdat"));
  OS_PUT64(&m, 16 + 32);
  m.insert(m.end(), 32, 0x11);
  for (std::uint32_t scale : {600u, 2500u}) {
    size_t moov = OS_ATOM_BEGIN(&m, T("moov"));
    size_t mvhd = OS_ATOM_BEGIN(&m, T("mvhd"));
    OS_PUT32(&m, 0), OS_PUT32(&m, 0), OS_PUT32(&m, 0), OS_PUT32(&m, scale), OS_PUT32(&m, scale * 40);
    m.insert(m.end(), 80, 0);
    OS_ATOM_END(&m, mvhd);
    size_t trak = OS_ATOM_BEGIN(&m, T("trak"));
    size_t tkhd = OS_ATOM_BEGIN(&m, T("tkhd"));
    m.insert(m.end(), 84, 0);
    OS_ATOM_END(&m, tkhd);
    OS_ATOM_END(&m, trak);
    OS_ATOM_END(&m, moov);
  }
  FUZZ_SEED("movie", m);

  std::vector<std::uint8_t> c{1};
  OS_QTATOM_CONTAINER(&c);
  size_t sean = OS_QTATOM_BEGIN(&c, T("sean"), 1);
  size_t vide = OS_QTATOM_BEGIN(&c, T("vide"), 1);
  std::uint8_t sptl[14] = {'d', 'v', 'c', 'p', 0, 0, 0, 0, 0, 24, 0, 0, 3, 0};
  OS_QTATOM_LEAF(&c, T("sptl"), 1, sptl, sizeof sptl);
  std::uint8_t w[4] = {2, 0xD0, 0, 0}, h[4] = {2, 0x40, 0, 0};
  OS_QTATOM_LEAF(&c, T("wdth"), 1, w, 4);
  OS_QTATOM_LEAF(&c, T("hegt"), 1, h, 4);
  OS_QTATOM_END(&c, vide, 3);
  size_t soun = OS_QTATOM_BEGIN(&c, T("soun"), 1);
  std::uint8_t ct[4] = {'t', 'w', 'o', 's'}, ss[2] = {0, 16}, cc[2] = {0, 2}, rt[4] = {0xBB, 0x80, 0, 0};
  OS_QTATOM_LEAF(&c, T("ssct"), 1, ct, 4);
  OS_QTATOM_LEAF(&c, T("ssss"), 1, ss, 2);
  OS_QTATOM_LEAF(&c, T("sscc"), 1, cc, 2);
  OS_QTATOM_LEAF(&c, T("ssrt"), 1, rt, 4);
  OS_QTATOM_END(&c, soun, 4);
  OS_QTATOM_END(&c, sean, 2);
  FUZZ_SEED("settings", c);

  // A movie saved by the model: video by reference with an edit, time code copied in.
  OS_MOVIE mv;
  OS_MOVIE_NEW(gDir + "/seed.mov", 25, &mv);
  size_t v = OS_MOVIE_ADD_TRACK(&mv, T("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(T("dvcp"), 720, 576));
  std::uint32_t ref = OS_MOVIE_ADD_DATAREF(&mv, v, gDir + "/Clip.dv");
  for (int f = 0; f < 3; f++) OS_MOVIE_ADD_REFERENCE(&mv, v, ref, std::uint64_t(f) * 144000, 144000, 1);
  OS_MOVIE_ADD_EDIT(&mv, v, 3, 0, 0x10000);
  size_t tc = OS_MOVIE_ADD_TRACK(&mv, T("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(kOS_TMCD_24H, 25, 1, 25));
  const std::uint8_t frame[4] = {0x00, 0x0D, 0xBB, 0xA0};
  OS_MOVIE_ADD_SAMPLE(&mv, tc, frame, 4, 3);
  if (OS_MOVIE_SAVE(&mv) == 0) {
    std::ifstream in(gDir + "/seed.mov", std::ios::binary);
    std::vector<std::uint8_t> bytes{2};
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
    FUZZ_SEED("model", bytes);
  }

  // Long tables: two hours of DV beside 48 kHz sound of a sample per frame ('stsz' of 1), chunk
  // offsets of 64 bits; only the header of the file, up to the end of its 'moov'. And a WAVE
  // file whose header claims two hours of sound that are not there.
  const auto head = [](const std::string& path) {
    // The 'moov' lies in the first megabyte; the rest of the (sparse) file is the media data.
    std::vector<std::uint8_t> bytes(1u << 20), out{2};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(in.gcount()));
    const OS_ATOM_SOURCE src = OS_ATOM_MEMORY(bytes.data(), bytes.size());
    OS_ATOM a;
    std::uint64_t end = 0;
    for (std::uint64_t at = 0; OS_ATOM_AT(&src, at, bytes.size(), &a) && a.type != T("free"); at += a.size)
      end = a.offset + a.size;
    out.insert(out.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(end));
    return out;
  };
  for (const std::uint32_t seconds : {60u, 7200u}) {
    const std::string path = gDir + "/long.mov";
    if (LONG_QUICKTIME_MOVIE(path, seconds)) {
      FUZZ_SEED(seconds > 60 ? "two-hours-one-byte-samples" : "minute-one-byte-samples", head(path));
      std::remove(path.c_str());
    }
  }
  const std::string wave = gDir + "/long.wav";
  if (LONG_WAVE_FILE(wave, 60)) {
    std::vector<std::uint8_t> bytes = FUZZ_FILE_BYTES(wave.c_str()), out{2};
    out.insert(out.end(), bytes.begin(), bytes.begin() + 44 + 4096);
    const std::uint32_t claimed = 7200u * 48000 * 4;  // the data chunk's size: two hours
    for (int i = 0; i < 4; i++) out[1 + 40 + i] = std::uint8_t(claimed >> (8 * i));
    FUZZ_SEED("wave-claims-two-hours", out);
    std::remove(wave.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-movie-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  gDir = dir;
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);  // an exact copy, so overreads show
  int budget = 20000;
  if ((data[0] & 3) == 2) {
    const std::string path = gDir + "/input.mov";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    OS_MOVIE mv;
    const std::int16_t err = OS_MOVIE_OPEN(path, &mv);
    for (size_t t = 0; t < mv.tracks.size(); t++) {
      std::uint8_t hmsf[4];
      OS_MOVIE_TIMECODE_AT(&mv, t, 0, hmsf);
      std::size_t index;
      if (OS_MOVIE_SAMPLE_AT(&mv.tracks[t], 0, &index)) {
        std::vector<std::uint8_t> sample;
        if (mv.tracks[t].samples[index].size <= (1u << 20)) OS_MOVIE_READ_SAMPLE(&mv, t, index, &sample);
      }
    }
    // A movie that was read is saved again in place or appended, and reads back.
    if (err == 0 && OS_MOVIE_SAVE(&mv) == 0 && OS_MOVIE_OPEN(path, &mv) == kOS_ERR_MOVIE_BAD) __builtin_trap();
  } else if ((data[0] & 1) == 0) {
    const OS_ATOM_SOURCE src = OS_ATOM_MEMORY(bytes.data(), bytes.size());
    _WALK_ATOMS(&src, 0, bytes.size(), 0, &budget);
    OS_ATOM last;
    OS_ATOM_FIND_LAST(&src, T("moov"), &last);
    DATADESCRIPTION d;
    _DFF_MOVIE_DESCRIBE(_MEM_READ, bytes.size(), &bytes, &d);
  } else {
    const std::uint32_t n = std::uint32_t(std::min<size_t>(bytes.size(), 0xFFFF));
    OS_QTATOM root;
    if (OS_QTATOM_ROOT(bytes.data(), n, &root)) _WALK_CONTAINER(bytes.data(), n, &root, 0, &budget);
    DATADESCRIPTION d;
    _DFF_OPAQQTSETTINGS2DESC(&d, bytes.data(), std::uint16_t(n));
  }
  return 0;
}
