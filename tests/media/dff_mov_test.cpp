// The movie walk behind a movie's description: a movie header found at the top level or after other atoms,
// its two versions, 64-bit atom sizes, and headers whose sizes do not fit their container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/dff_formats.h"
#include "platform/os_movie.h"
#include "platform/os_alias.h"
#include "framework/ft_file.h"

namespace {

using Bytes = std::vector<u8>;

// Appends the low `bytes` bytes of v, most significant first, which is the order movie atoms use.
// Be(b, 0x0102, 4) appends 00 00 01 02; higher bits that do not fit the width are dropped.
void Be(Bytes& b, u64 v, int bytes) {
  for (int s = (bytes - 1) * 8; s >= 0; s -= 8) b.push_back(u8(v >> s));
}

// The size field counts the header as well as the body. A wide atom stores 1 as its 32-bit size,
// meaning that the real size follows the type as 64 bits, so its header is 16 bytes instead of 8:
// a 20-byte body gives 36.
Bytes Atom(const char* type, const Bytes& body, bool wide = false) {
  Bytes a;
  if (wide) {
    Be(a, 1, 4);
    a.insert(a.end(), type, type + 4);
    Be(a, 16 + body.size(), 8);
  } else {
    Be(a, 8 + body.size(), 4);
    a.insert(a.end(), type, type + 4);
  }
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

// Both versions hold two times, the scale and the duration, but version 1 widens the times and the
// duration to 8 bytes. That moves the scale from body offset 12 to 20. With the 80 trailing zeros
// a version 0 atom is 108 bytes long and a version 1 atom 120.
Bytes Mvhd(u8 version, u32 scale, u64 duration) {
  Bytes b{version, 0, 0, 0};
  if (version == 1) {
    Be(b, 0, 8), Be(b, 0, 8), Be(b, scale, 4), Be(b, duration, 8);
  } else {
    Be(b, 0, 4), Be(b, 0, 4), Be(b, scale, 4), Be(b, duration, 4);
  }
  b.resize(b.size() + 80, 0);
  return Atom("mvhd", b);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The reader callback handed to the parser, with refcon pointing at the bytes of the file. A
// request past the end gives 0 and one that crosses the end is shortened. The offset is tested
// first because the unsigned subtraction below would otherwise wrap.
u32 Read(u64 offset, void* buffer, u32 count, void* refcon) {
  const Bytes& b = *static_cast<const Bytes*>(refcon);
  if (offset >= b.size()) return 0;
  const u32 n = u32(std::min<u64>(count, b.size() - offset));
  std::memcpy(buffer, b.data() + offset, n);
  return n;
}

bool Describe(const Bytes& file, DATADESCRIPTION* d) {
  return _DFF_MOVIE_DESCRIBE(Read, file.size(), const_cast<Bytes*>(&file), d);
}

class DffMovie : public ::testing::Test {
 protected:
  // Frame counts are worked out at the current time code format, so the expected numbers in these
  // tests hold only at 25 frames a second.
  void SetUp() override { SMPTE_SET_FORMAT(kSMPTE_25); }
};

TEST_F(DffMovie, DurationAndFramesFromTheMovieHeader) {
  const struct {
    const char* name;
    Bytes file;
  } kCases[] = {
      {"plain", Atom("moov", Mvhd(0, 600, 6000))},
      {"after media data", Cat(Atom("ftyp", Bytes(12, 'x')), Cat(Atom("mdat", Bytes(50, 0)), Atom("moov", Mvhd(0, 600, 6000))))},
      {"version 1", Atom("moov", Mvhd(1, 1000, 10000))},
      {"64-bit sizes", Cat(Atom("mdat", Bytes(20, 0), true), Atom("moov", Cat(Atom("udta", {}), Mvhd(0, 25, 250)), true))},
  };
  // Each file lasts ten seconds by its own scale (6000/600, 10000/1000, 250/25), so all of them
  // must come to 250 frames, shown as 10 seconds and 0 frames.
  for (const auto& c : kCases) {
    DATADESCRIPTION d;
    ASSERT_TRUE(Describe(c.file, &d)) << c.name;
    EXPECT_EQ(d.size, kDFF_DESC_SIZE);
    EXPECT_EQ(d.dataFormat, FOURCC("movi")) << c.name;
    EXPECT_EQ(d.sampleCount, 250u) << c.name;
    EXPECT_EQ(d.duration.frameTotal, 250u) << c.name;
    EXPECT_EQ(d.duration.seconds, 10) << c.name;
    EXPECT_EQ(d.duration.frames, 0) << c.name;
  }
}

TEST_F(DffMovie, DamagedFilesAreNotDescribed) {
  const Bytes good = Atom("moov", Mvhd(0, 600, 6000));
  // The whole file is 116 bytes, 8 for the movie atom's header and 108 for the movie header atom.
  // Byte 3 is the low byte of the outer size and byte 11 that of the inner one, so either change
  // claims 255 bytes.
  Bytes tooBig = good;
  tooBig[3] = 0xFF;  // the movie atom claims more than the file holds
  Bytes childTooBig = good;
  childTooBig[11] = 0xFF;  // the header claims more than its movie atom
  Bytes tiny = Atom("moov", Atom("mvhd", {0, 0, 0, 0}));
  const struct {
    const char* name;
    Bytes file;
  } kCases[] = {{"empty", {}},
                {"cut header", Bytes(good.begin(), good.begin() + 6)},
                {"cut file", Bytes(good.begin(), good.end() - 10)},
                {"too big", tooBig},
                {"child too big", childTooBig},
                {"short header", tiny},
                {"no scale", Atom("moov", Mvhd(0, 0, 6000))},
                {"zero size child", Atom("moov", Bytes{0, 0, 0, 4, 'x', 'x', 'x', 'x'})},
                {"no movie", Atom("mdat", Bytes(30, 0))}};
  // The cut file holds 106 of its 116 bytes, and the "zero size child" states a size of 4, less
  // than its own 8-byte header. A walk that stepped by such sizes could stall or leave its
  // container. A zero scale is refused here because this movie has no tracks either.
  for (const auto& c : kCases) {
    DATADESCRIPTION d;
    EXPECT_FALSE(Describe(c.file, &d)) << c.name;
  }
}

// A track: its media header atom and, for video and sound, one sample description.
Bytes Trak(const char* mediaHeader, const char* format, u16 a, u16 b, u32 rate = 0, u32 stsdPad = 0) {
  // The media header's type is what tells the kinds of track apart: vmhd for video, smhd for
  // sound, and gmhd, here wrapping a tmcd atom, for time code.
  Bytes header = std::string(mediaHeader) == "gmhd" ? Atom("gmhd", Atom("tmcd", Bytes(20, 0)))
                                                    : Atom(mediaHeader, Bytes(12, 0));
  // The entry is built without its leading size field, which is added when it is placed in the
  // stsd atom. Offsets counted from the start of the finished entry are therefore 4 higher than in
  // this buffer.
  Bytes entry;
  entry.insert(entry.end(), format, format + 4);
  entry.resize(entry.size() + 16, 0);  // reserved, reference index, version, revision, vendor
  if (std::string(mediaHeader) == "vmhd") {
    // Width and height land at offsets 32 and 34 of the finished entry: 4 for the size, 4 for the
    // format, 16 for the common fields and 8 for the qualities.
    Be(entry, 0, 8), Be(entry, a, 2), Be(entry, b, 2);  // qualities, width, height
  } else {
    Be(entry, a, 2), Be(entry, b, 2), Be(entry, 0, 4), Be(entry, rate, 4);  // channels, bits, -, rate
  }
  entry.resize(entry.size() + 40 + stsdPad, 0);
  Bytes stsd{0, 0, 0, 0};
  // One entry follows. Its size includes the 4 bytes of the size field itself, hence the added 4.
  Be(stsd, 1, 4), Be(stsd, 4 + entry.size(), 4);
  stsd.insert(stsd.end(), entry.begin(), entry.end());
  Bytes minf = Cat(header, Atom("stbl", Atom("stsd", stsd)));
  return Atom("trak", Cat(Atom("tkhd", Bytes(84, 0)), Atom("mdia", Atom("minf", minf))));
}

TEST_F(DffMovie, TracksGiveTheVideoAndSoundFormats) {
  DATADESCRIPTION d;
  // The 480 lines select 120000 bytes a frame and 29.97 frames a second. The sample count still
  // comes from the movie header at the 25 frame format, so the data size is 250 times 120000.
  ASSERT_TRUE(Describe(Atom("moov", Cat(Mvhd(0, 600, 6000), Trak("vmhd", "dvc ", 720, 480))), &d));
  EXPECT_EQ(FOURCC("dvc "), d.codec);
  EXPECT_EQ(120000u, d.bytesPerFrame);
  EXPECT_EQ(120000u, d.bytesPerSample);
  EXPECT_FLOAT_EQ(29.97f, d.frameRate);
  EXPECT_EQ(480, d.height);
  EXPECT_EQ(32, d.pixelKind);
  EXPECT_EQ(250u * 120000u, d.dataSize);
  EXPECT_EQ(1u, d.flags);

  // With 576 lines the same family of codecs gives 144000 bytes at 25 frames a second. The sound
  // rate is 16.16 fixed point, so 48000 Hz is stored shifted left by 16.
  const Bytes pal = Cat(Mvhd(0, 600, 6000), Cat(Trak("vmhd", "dvcp", 720, 576), Trak("smhd", "twos", 2, 16, 48000u << 16)));
  ASSERT_TRUE(Describe(Atom("moov", pal), &d));
  EXPECT_EQ(FOURCC("dvcp"), d.codec);
  EXPECT_EQ(144000u, d.bytesPerFrame);
  EXPECT_FLOAT_EQ(25.0f, d.frameRate);
  EXPECT_EQ(FOURCC("twos"), d.audioEncoding);
  EXPECT_EQ(2, d.channels);
  EXPECT_EQ(16, d.bitsPerSample);
  EXPECT_EQ(48000u << 16, d.sampleRate);
  EXPECT_EQ(3u, d.flags);

  // A movie of nothing but time code describes; so does one without a time scale that has a track.
  ASSERT_TRUE(Describe(Atom("moov", Cat(Mvhd(0, 600, 0), Trak("gmhd", "tmcd", 0, 0))), &d));
  // The zero duration gives no frames, and the track alone makes the movie describable. The zero
  // scale further down works the same way, unlike the trackless "no scale" case above.
  EXPECT_EQ(kDFF_DESC_TIMECODE, d.flags);
  EXPECT_EQ(0u, d.sampleCount);
  ASSERT_TRUE(Describe(Atom("moov", Cat(Mvhd(0, 0, 6000), Trak("vmhd", "dvcp", 720, 576))), &d));
  EXPECT_EQ(0u, d.sampleCount);
  // Less than one frame of a large time scale is one frame.
  ASSERT_TRUE(Describe(Atom("moov", Mvhd(0, 1000000, 1)), &d));
  EXPECT_EQ(1u, d.sampleCount);

}

class DffMovieLogged : public LoggedTest {};

TEST_F(DffMovieLogged, ASampleDescriptionTooLargeEndsTheWalkAndKeepsWhatWasFound) {
  // This fixture does not derive from DffMovie, so the format has to be set here for the frame
  // counts to be defined.
  SMPTE_SET_FORMAT(kSMPTE_25);
  Logged();
  DATADESCRIPTION d;
  // The padding brings the sound track's stsd atom to 60092 bytes. The video track stands before
  // it, so its codec has already been stored when the walk stops.
  const Bytes big = Cat(Mvhd(0, 600, 6000), Cat(Trak("vmhd", "dvcp", 720, 576), Trak("smhd", "twos", 2, 16, 48000u << 16, 60000)));
  ASSERT_TRUE(Describe(Atom("moov", big), &d));
  EXPECT_EQ(FOURCC("dvcp"), d.codec);
  EXPECT_EQ(0u, d.audioEncoding);
  EXPECT_EQ(3u, d.flags);  // the sound media header was met before its description
  bool logged = false;
  for (const std::string& l : Logged()) logged |= l.find("[QT PARSE] Buffer to small") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(DffMovie, FrameCountsFollowTheTimeCodeFormat) {
  EXPECT_EQ(250u, QT_GETMOVIE_VIDEO_FRAMECOUNT(600, 6000));
  EXPECT_EQ(0u, QT_GETMOVIE_VIDEO_FRAMECOUNT(0, 6000));
  SMPTE_SET_FORMAT(kSMPTE_30_DROP);
  // 299999/30000 is just under ten seconds, about 299.7 frames at 29.97. The count is cut down to
  // 299, not rounded up to 300, and the exact ten seconds on the next line give the same.
  EXPECT_EQ(299u, QT_GETMOVIE_VIDEO_FRAMECOUNT(30000, 300000 - 1));  // 29.97 frames a second
  EXPECT_EQ(299u, QT_GETMOVIE_VIDEO_FRAMECOUNT(1000, 10000));
  SMPTE_SET_FORMAT(kSMPTE_25);
}

// ---- the movie information of our own reader ----

class DffMovieInfo : public LoggedTest {
 protected:
  // The base fixture's set-up runs only because it is called here; an override replaces it
  // otherwise.
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  // Takes the movie's own file besides its bytes, since references are resolved with it. With
  // resolve false the tracks are still collected, but no files are listed.
  static bool Parse(const Bytes& file, const QVFSSPEC* movie, DFF_MOV_INFO* info, bool resolve, DATADESCRIPTION* d) {
    return _DFF_MOV_PARSE(Read, file.size(), const_cast<Bytes*>(&file), movie, d, info, resolve);
  }
};

TEST_F(DffMovieInfo, TracksAndTheFilesTheirReferencesNameAreCollected) {
  // The referenced files must exist when the movie is parsed with resolving on, because one that
  // is gone is left out of the list. Their content does not matter.
  for (const char* f : {"Clip.dv", "Clip1.aif"}) std::ofstream(Path(f)) << "x";
  OS_MOVIE m;
  OS_MOVIE_NEW(Path("Clip.mov"), 25, &m);
  const size_t v = OS_MOVIE_ADD_TRACK(&m, FOURCC("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvcp"), 720, 576));
  const u32 vr = OS_MOVIE_ADD_DATAREF(&m, v, Path("Clip.dv"));
  OS_MOVIE_ADD_REFERENCE(&m, v, vr, 0, 1, 1);
  const size_t s = OS_MOVIE_ADD_TRACK(&m, FOURCC("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(FOURCC("twos"), 2, 16, 48000u << 16));
  const u32 sr = OS_MOVIE_ADD_DATAREF(&m, s, Path("Clip1.aif"));
  OS_MOVIE_ADD_DATAREF(&m, s, Path("Clip.dv"));  // a second reference: the file is listed once
  // One video frame of sound: 48000 samples a second divided by 25 frames is 1920.
  OS_MOVIE_ADD_REFERENCE(&m, s, sr, 0, 1, 1920);
  const size_t tc = OS_MOVIE_ADD_TRACK(&m, FOURCC("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(kOS_TMCD_24H, 25, 1, 25));
  const u8 frame[4] = {0, 0, 0, 0};
  OS_MOVIE_ADD_SAMPLE(&m, tc, frame, 4, 1);
  ASSERT_EQ(0, OS_MOVIE_SAVE(&m));
  std::ifstream in(Path("Clip.mov"), std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), {});
  QVFSSPEC movie{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(Path("Clip.mov"), &movie, 0));

  DFF_MOV_INFO info;
  DATADESCRIPTION d;
  ASSERT_TRUE(Parse(file, &movie, &info, true, &d));
  EXPECT_EQ(1u, info.videoTracks);
  EXPECT_EQ(1u, info.soundTracks);
  EXPECT_EQ(1u, info.timeCodeTracks);
  EXPECT_EQ(2u, info.dataRefs);
  ASSERT_EQ(3u, info.tracks.size());
  // The upper 16 bits give the kind of track (1 video, 2 sound, 6 time code) and the lower 16 its
  // number within that kind, which is why all three end in 1.
  EXPECT_EQ(0x10001u, info.tracks[0].kindOrdinal);
  EXPECT_EQ(0x20001u, info.tracks[1].kindOrdinal);
  EXPECT_EQ(0x60001u, info.tracks[2].kindOrdinal);
  EXPECT_EQ(1u, info.tracks[0].trackId);
  EXPECT_EQ(1u, info.tracks[1].stereo);
  EXPECT_EQ(2u, info.tracks[1].channels);
  // File names are length-prefixed: name[0] is the count and the text starts at name[1], with no
  // need for a terminator. "Clip.dv" has 7 in its first byte.
  auto name = [](const QVFSSPEC& f) { return std::string(reinterpret_cast<const char*>(f.name + 1), f.name[0]); };
  EXPECT_EQ("Clip.dv", name(info.tracks[0].file));
  EXPECT_EQ("Clip1.aif", name(info.tracks[1].file));
  EXPECT_EQ(0u, info.tracks[2].file.name[0]);  // its data is in the movie
  ASSERT_EQ(2u, info.files.size());
  EXPECT_EQ("Clip.dv", name(info.files[0]));
  EXPECT_EQ("Clip1.aif", name(info.files[1]));

  // Without resolving, the counts alone; a file gone is not listed and is logged.
  DFF_MOV_INFO counted;
  ASSERT_TRUE(Parse(file, &movie, &counted, false, &d));
  EXPECT_TRUE(counted.files.empty());
  EXPECT_EQ(3u, counted.tracks.size());
  std::remove(Path("Clip1.aif").c_str());
  Logged();
  DFF_MOV_INFO missing;
  // A reference that cannot be resolved does not fail the parse; only its file is missing from the
  // list.
  ASSERT_TRUE(Parse(file, &movie, &missing, true, &d));
  EXPECT_EQ(1u, missing.files.size());
  bool logged = false;
  for (const std::string& l : Logged()) logged |= l.find("Could not resolve Datareference") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A data-reference atom whose entries claim more than it holds, or less than their header.
TEST_F(DffMovieInfo, DataReferenceEntriesAreWalkedOnlyWithinTheirAtom) {
  std::vector<u8> alias;
  std::ofstream(Path("Clip.dv")) << "x";
  ASSERT_TRUE(OS_ALIAS_MAKE(Path("Clip.dv"), Path("m.mov"), &alias));
  QVFSSPEC movie{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(Path("m.mov"), &movie, 0));
  // Builds a movie whose single video track has one alias entry. The count and the entry's size
  // are given by the caller, so they can disagree with what is really there. An honest size is 12
  // plus the alias: size, type and version with flags take 4 bytes each.
  auto withDref = [&](u32 count, u32 firstSize, bool big) {
    Bytes dref{0, 0, 0, 0};
    Be(dref, count, 4);
    Be(dref, firstSize, 4), dref.insert(dref.end(), {'a', 'l', 'i', 's', 0, 0, 0, 0});
    dref.insert(dref.end(), alias.begin(), alias.end());
    if (big) dref.resize(60000, 0);
    // The video media header stands before the data references, so the track counts as video even
    // when its references are rejected.
    Bytes minf = Cat(Atom("vmhd", Bytes(12, 0)), Atom("dinf", Atom("dref", dref)));
    Bytes trak = Atom("trak", Cat(Atom("tkhd", Bytes(84, 0)), Atom("mdia", Atom("minf", minf))));
    return Atom("moov", Cat(Mvhd(0, 600, 6000), trak));
  };
  const struct {
    const char* name;
    u32 count, firstSize;
    bool big;
    size_t files;
    u16 refs;
  } kCases[] = {
      {"whole", 1, u32(12 + alias.size()), false, 1, 1},
      {"a count beyond the entries", 1000, u32(12 + alias.size()), false, 1, 1000},
      {"an entry beyond the atom", 1, 0xFFFFFFF0u, false, 0, 1},
      {"an entry shorter than its header", 2, 4, false, 0, 2},
      {"an atom too large to read", 1, u32(12 + alias.size()), true, 0, 0},
  };
  // The reference count is reported as claimed, so 1000 stays 1000 though only one entry is found.
  // The size 0xFFFFFFF0 would wrap to zero if 16 were added in 32 bits, which a bounds test has to
  // withstand. An atom too large to read contributes no count at all.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DFF_MOV_INFO info;
    DATADESCRIPTION d;
    ASSERT_TRUE(Parse(withDref(c.count, c.firstSize, c.big), &movie, &info, true, &d));
    EXPECT_EQ(c.files, info.files.size());
    EXPECT_EQ(c.refs, info.dataRefs);
    EXPECT_EQ(kDFF_DESC_VIDEO, d.flags);
  }
}

}  // namespace
