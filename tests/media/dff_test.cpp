// The media-file object: descriptions of compression settings, what opening and describing a
// file reports, the events of a recording and its header rewrites, write errors, what a close
// keeps and deletes, and a movie's duration from its header.
#include "media/dff.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "media/def.h"
#include "media/dff_formats.h"
#include "media/qt.h"
#include "media_file_test.h"
#include "platform/os_alias.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"

namespace {

// The parameter is a reference to exactly five characters, so a code that is not four long, plus
// its terminator, does not compile. Short codes need their padding spaces, as in "rle ".
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// ---- compression settings ----

struct Settings {
  // The switches choose which atoms are present: leaving out vide drops sptl with it, since sptl
  // is a child of vide.
  bool vide = true, sptl = true, soun = true;
  u32 codec = F("rle ");
  u16 depth = 32;
  u32 padTo = 0;  // grow the container with a filler atom to this size
};

// Builds one sean atom holding vide, soun and an optional filler. Each parent is opened first and
// closed with the number of its children, so n and top must grow with every child added or the
// stored counts would not match.
std::vector<u8> MakeSettings(const Settings& s) {
  std::vector<u8> c;
  OS_QTATOM_CONTAINER(&c);
  size_t sean = OS_QTATOM_BEGIN(&c, F("sean"), 1);
  u16 top = 0;
  if (s.vide) {
    size_t v = OS_QTATOM_BEGIN(&c, F("vide"), 1);
    u16 n = 0;
    if (s.sptl) {
      // The codec takes bytes 0 to 3 and the depth bytes 8 and 9, high byte first. The bytes
      // between them stay zero.
      u8 sp[14] = {};
      OS_SET32(sp, s.codec);
      sp[8] = u8(s.depth >> 8), sp[9] = u8(s.depth);
      OS_SET32(sp + 10, 0x300);
      OS_QTATOM_LEAF(&c, F("sptl"), 1, sp, sizeof sp), n++;
    }
    u8 w[4], h[4];
    // Sizes are 16.16 fixed point: 720 is stored as 0x02D00000 and must come back as plain 720 in
    // the description.
    OS_SET32(w, 720u << 16), OS_SET32(h, 576u << 16);
    OS_QTATOM_LEAF(&c, F("wdth"), 1, w, 4), n++;
    OS_QTATOM_LEAF(&c, F("hegt"), 1, h, 4), n++;
    OS_QTATOM_END(&c, v, n), top++;
  }
  if (s.soun) {
    size_t a = OS_QTATOM_BEGIN(&c, F("soun"), 1);
    u8 ct[4], ss[2] = {0, 16}, cc[2] = {0, 2}, rt[4];
    OS_SET32(ct, F("twos")), OS_SET32(rt, 48000u << 16);
    OS_QTATOM_LEAF(&c, F("ssct"), 1, ct, 4);
    OS_QTATOM_LEAF(&c, F("ssss"), 1, ss, 2);
    OS_QTATOM_LEAF(&c, F("sscc"), 1, cc, 2);
    OS_QTATOM_LEAF(&c, F("ssrt"), 1, rt, 4);
    OS_QTATOM_END(&c, a, 4), top++;
  }
  // An atom header here takes 20 bytes, so subtracting it makes the container exactly padTo long.
  // The full settings take 246 bytes, so a target of 1200 needs 934 bytes of filler. It must be
  // added before sean is closed to count as its child.
  if (s.padTo > c.size() + 20) {
    std::vector<u8> pad(s.padTo - c.size() - 20, 0x5A);
    OS_QTATOM_LEAF(&c, F("fill"), 1, pad.data(), u32(pad.size())), top++;
  }
  OS_QTATOM_END(&c, sean, top);
  return c;
}

TEST(DffSettings, DescriptionFromSettingsContainers) {
  // The expected pixel kind and format are read from the same row, so this case follows the table
  // if its values change.
  const DEF_VIDEO_STD& row = DEF_VIDEO_STD_MAPPING_TABLE[2];  // a codec of the video-standard table
  struct Case {
    const char* what;
    Settings s;
    i16 kind;
    u32 code;
    bool kept;  // the settings land at 276
  } cases[] = {
      {"depth 8", {.depth = 8}, 4, 3, true},
      {"depth 16", {.depth = 16}, 5, 4, true},
      {"depth 32", {.depth = 32}, 7, 6, true},
      {"depth 24", {.depth = 24}, 6, 7, true},
      {"depth 1", {.depth = 1}, 6, 7, true},
      {"depth 40", {.depth = 40}, 6, 7, true},
      {"table codec overrides the depth", {.codec = row.codec, .depth = 8}, i16(row.pixelKind), row.pixelFormat, true},
      {"mx5p", {.codec = F("mx5p"), .depth = 24}, 10, 14, true},
      {"no spatial settings", {.sptl = false}, 0, 0, true},
      {"1200 bytes are parsed, not kept", {.padTo = 1200}, 7, 6, false},
  };
  // Depths 8, 16 and 32 have their own pixel kind and format, and the other depths tried here (1,
  // 24 and 40) share kind 6 and format 7. A codec from the table, or mx5p, decides both regardless
  // of depth. Without sptl the codec, kind and format are all zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> bytes = MakeSettings(c.s);
    DATADESCRIPTION d;
    // The pattern makes a field that the call fails to set stand out, where a zeroed description
    // would hide it.
    std::memset(&d, 0xAA, sizeof d);
    _DFF_OPAQQTSETTINGS2DESC(&d, bytes.data(), u16(bytes.size()));
    EXPECT_EQ(d.size, kDFF_DESC_SIZE);
    EXPECT_EQ(d.dataFormat, F("cvid"));
    EXPECT_EQ(d.subformat, F("qtvi"));
    EXPECT_EQ(d.flags, 0u);
    EXPECT_EQ(d.baseKind, 0u);
    EXPECT_EQ(d.codec, c.s.sptl ? c.s.codec : 0u);
    EXPECT_EQ(d.pixelKind, c.kind);
    EXPECT_EQ(d.pixelFormat, c.code);
    EXPECT_EQ(d.width, 720);
    EXPECT_EQ(d.height, 576);
    EXPECT_EQ(d.audioEncoding, F("twos"));
    EXPECT_EQ(d.bitsPerSample, 16);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate, 0xBB800000u);
    if (c.kept) {
      EXPECT_EQ(d.settingsLength, bytes.size());
      EXPECT_EQ(0, std::memcmp(d.settings, bytes.data(), bytes.size()));
    } else {
      // The container was too long to keep, but the fields checked above were still read from it.
      // An empty copy therefore does not mean that the settings were missing.
      EXPECT_EQ(d.settingsLength, 0);
      EXPECT_EQ(d.settings[0], 0);
    }
  }
}

TEST(DffSettings, EmptyAndDamagedContainers) {
  DATADESCRIPTION d;
  std::memset(&d, 0xAA, sizeof d);
  // A null pointer with a length, and a valid pointer with length 0, must both clear the whole
  // description and leave only its size set.
  _DFF_OPAQQTSETTINGS2DESC(&d, nullptr, 100);
  DATADESCRIPTION zero{};
  zero.size = kDFF_DESC_SIZE;
  EXPECT_EQ(0, std::memcmp(&d, &zero, sizeof d));
  u8 some[4] = {1, 2, 3, 4};
  std::memset(&d, 0xAA, sizeof d);
  _DFF_OPAQQTSETTINGS2DESC(&d, some, 0);
  EXPECT_EQ(0, std::memcmp(&d, &zero, sizeof d));

  // Sound only: the video fields stay zero and the data format is not set.
  std::vector<u8> sound = MakeSettings({.vide = false});
  _DFF_OPAQQTSETTINGS2DESC(&d, sound.data(), u16(sound.size()));
  // The data format belongs to the video part of the settings, so sound alone leaves it at zero.
  EXPECT_EQ(d.dataFormat, 0u);
  EXPECT_EQ(d.channels, 2);

  // A child that claims more than its parent holds is not read, nor is anything after it.
  std::vector<u8> bad = MakeSettings({});
  const size_t vide = 12 + 20;  // container header, then 'sean', then 'vide'
  ASSERT_EQ(OS_BE32(bad.data() + vide + 4), F("vide"));
  // The first child follows vide's 20-byte header, and its size is its first field. Because vide
  // itself was entered, the data format is set. The walk ends at the bad child, so the codec stays
  // zero, and so does the width that would have come after it.
  OS_SET32(bad.data() + vide + 20, 0x7FFFFFF0u);  // the 'sptl' size
  _DFF_OPAQQTSETTINGS2DESC(&d, bad.data(), u16(bad.size()));
  EXPECT_EQ(d.dataFormat, F("cvid"));
  EXPECT_EQ(d.codec, 0u);
  EXPECT_EQ(d.width, 0);
  // Cut anywhere, the container is read without reaching past its end (the sanitizer watches).
  for (size_t n = 0; n < bad.size(); n++) _DFF_OPAQQTSETTINGS2DESC(&d, bad.data(), u16(n));
}

// ---- the object on files ----

struct Ev {
  u32 event;
  u32 b;
  u64 d;  // *d for event 7
  i32 e;
};

class DffTest : public MediaFileTest {
 protected:
  std::vector<Ev> events;
  std::function<void(DFF*, u32)> onEvent;

  // A static function can be passed as a plain callback; the fixture comes back through refcon,
  // which the tests fill with Me(). Events are recorded in the order they arrive.
  static u32 Hook(DFF* dff, u32 event, std::uintptr_t, u32 b, u32, std::uintptr_t d, i32 e, std::uintptr_t,
                  std::uintptr_t refcon) {
    auto* t = reinterpret_cast<DffTest*>(refcon);
    // The argument d is taken as a pointer for the byte event alone, and only when it is not zero.
    // The value is copied during the callback, so the record does not depend on the pointer
    // afterwards.
    u64 pos = event == kDFF_EV_BYTES && d ? *reinterpret_cast<u64*>(d) : 0;
    t->events.push_back({event, b, pos, e});
    if (t->onEvent) t->onEvent(dff, event);
    return 0;
  }
  std::uintptr_t Me() { return reinterpret_cast<std::uintptr_t>(this); }
  // The tests compare the raw event numbers in order, so an extra, missing or swapped event fails
  // them. Among these numbers, 1 is ready, 2 failed and 5 closed.
  std::vector<u32> Kinds() const {
    std::vector<u32> k;
    for (auto& e : events) k.push_back(e.event);
    return k;
  }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(Path(name)); }
  // Searches from the first recorded event, so an old event of the same kind ends the wait at
  // once. Clear the list before waiting for a kind that has been seen already.
  bool DriveUntil(u32 event) {
    return Drive([&] {
      for (auto& e : events)
        if (e.event == event) return true;
      return false;
    });
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The explicit length of 16 is needed because the text contains zero bytes, at which a plain C
  // string would end. With the 32 zeros the file is 48 bytes.
  static std::string Wave() { return std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'); }
  static DATADESCRIPTION Audio() {
    DATADESCRIPTION d{};
    d.size = kDFF_DESC_SIZE;
    d.baseKind = F("ears");
    d.dataFormat = F("radi");
    d.channels = 2;
    d.bitsPerSample = 16;
    d.sampleRate = 48000u << 16;
    // One video frame of sound at 48000 Hz and 25 frames a second. The recording test relies on it
    // when it writes without a sample count.
    d.samplesPerFrame = 1920;
    return d;
  }
};

TEST_F(DffTest, DescribeAcceptsWaveAndRefusesWhatItCannotRead) {
  Put("take.wav", Wave());
  Put("notes.xyz", "nothing a reader knows");
  DATADESCRIPTION d;
  std::memset(&d, 0xAA, sizeof d);
  QVFSSPEC wave = Spec("take.wav");
  EXPECT_TRUE(DFF_DESCRIBE(&wave, 0, &d));
  EXPECT_EQ(d.dataFormat, F("WAVE"));
  EXPECT_EQ(d.sampleCount, 1u);
  EXPECT_EQ(d.size, kDFF_DESC_SIZE);

  std::memset(&d, 0xAA, sizeof d);
  QVFSSPEC unknown = Spec("notes.xyz");
  EXPECT_FALSE(DFF_DESCRIBE(&unknown, 0, &d));
  EXPECT_EQ(d.size, i16(0xAAAA));  // untouched
  QVFSSPEC missing = Spec("gone.wav");
  EXPECT_FALSE(DFF_DESCRIBE(&missing, 0, &d));
  EXPECT_EQ(d.size, i16(0xAAAA));

  // An MPEG file opens without analysis: its description stays invalid.
  Put("clip.mpg", std::string(64, '\0'));
  QVFSSPEC mpeg = Spec("clip.mpg");
  EXPECT_FALSE(DFF_DESCRIBE(&mpeg, 0, &d));
  // Unlike the unknown and missing files, this one has its description written, since the 0xAAAA
  // pattern is gone, even though the call returns false.
  EXPECT_EQ(d.dataFormat, 0u);
  EXPECT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));  // every file object went

  // With kDFF_SYNC the ready event arrives during the open and the closed event during the close,
  // so the events can be compared without driving the idle pass.
  DFF* dff = DFF_OPEN(&wave, kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  EXPECT_FALSE(DFF_READ_SAMPLES(dff, 0, 0, 1, 0, 0, 0, 1, 1));
  EXPECT_TRUE(DFF_CLOSE(&dff, kDFF_CLOSE_NOW));
  // Closing clears the caller's pointer, so a second close through the same variable finds null
  // and returns false.
  EXPECT_EQ(dff, nullptr);
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 10, 1, 5}));
  EXPECT_FALSE(DFF_CLOSE(&dff, 0));
  EXPECT_FALSE(DFF_CLOSE(nullptr, 0));
}

TEST_F(DffTest, AsynchronousOpensReportReadyOrTheWrongFormat) {
  Put("take.wav", Wave());
  QVFSSPEC wave = Spec("take.wav");
  DFF* dff = DFF_OPEN(&wave, 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 10}));  // ready comes from the idle pass
  ASSERT_TRUE(DriveUntil(kDFF_EV_READY));
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 10, 1}));
  DFF_CLOSE(&dff, 0);
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));
  Logged();

  events.clear();
  // The literal is split because a hex escape takes in every hex digit after it: joined up, the A
  // of AIFF would become part of \x10.
  Put("take.aif", std::string("FORM\0\0\0\x10" "AIFFCOMM", 16));
  QVFSSPEC aiff = Spec("take.aif");
  dff = DFF_OPEN(&aiff, 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DriveUntil(kDFF_EV_FAILED));
  ASSERT_EQ(Kinds(), (std::vector<u32>{10, 10, 2}));
  EXPECT_EQ(events[2].e, -1);
  // Opening gave an object although the format is wrong; the failure came later as an event. The
  // object can still be read here, and its description was never filled.
  EXPECT_EQ(dff->description.dataFormat, 0u);
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "Incorrect File Format")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "take.aif"));
  EXPECT_TRUE(Has(lines, "DFF"));
  EXPECT_TRUE(Has(lines, "-1"));
  // A failed object stays until its owner closes it.
  DFF_CLOSE(&dff, 0);
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));

  // Formats without a reader give no object and no event.
  events.clear();
  Put("song.mp3", "ID3");
  QVFSSPEC mp3 = Spec("song.mp3");
  EXPECT_EQ(DFF_OPEN(&mp3, 0, Hook, Me()), nullptr);
  // The single event is the 10 that also starts the successful opens. Neither ready nor failed
  // follows it, so the null result is the only sign of refusal.
  EXPECT_EQ(Kinds(), (std::vector<u32>{10}));
}

TEST_F(DffTest, RecordingReportsEachStepAndLeavesItsBytes) {
  QVFSSPEC spec = Spec("take.data");
  DFF* dff = DFF_NEW(&spec, F("DATA"), 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DriveUntil(kDFF_EV_READY));
  DATADESCRIPTION d = Audio();
  EXPECT_TRUE(DFF_SET_PROPERTY(dff, F("DESC"), &d));
  std::string data(1000, '\0');
  // Steps of 7 give each of 256 neighbouring bytes a different value, so data that is shifted or
  // written in the wrong order shows up in the final comparison.
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, data.data(), 1000, 0, nullptr, 0, nullptr));
  ASSERT_TRUE(DriveUntil(kDFF_EV_WRITTEN));
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 1, 8, 7, 8, 6, 4}));
  // The fourth event is the byte event: b is the length of the block and d the position in the
  // file where it starts.
  EXPECT_EQ(events[3].b, 1000u);
  EXPECT_EQ(events[3].d, 0u);
  EXPECT_EQ(dff->bytesWritten, 1000u);
  // The 1920 comes from samplesPerFrame in the description set above, not from the data: 1000
  // bytes of 16-bit stereo would be only 250 frames.
  EXPECT_EQ(dff->audioFramesWritten, 1920u);  // no count given: one video frame's worth

  events.clear();
  // The close is asynchronous, so the file is compared only after the closed event has arrived.
  ASSERT_TRUE(DFF_CLOSE(&dff, 0));
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));
  EXPECT_EQ(Kinds(), (std::vector<u32>{8, 5}));
  EXPECT_EQ(Get("take.data"), data);
  EXPECT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));  // every file object went
}

TEST_F(DffTest, BlocksAreWrittenFromTheirOwnMemoryAndMasksSkipChannels) {
  QVFSSPEC spec = Spec("take.data");
  DFF* dff = DFF_NEW(&spec, F("DATA"), kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 1}));
  u32 mask = 3;
  EXPECT_TRUE(DFF_SET_PROPERTY(dff, F("Amsk"), &mask));
  // Channels 3 and 4 are not kept in this file: accepted, nothing written.
  EXPECT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, "zz", 2, 0, nullptr, 4, nullptr));

  MEMOBJPOOL pool;
  MEM_OBJ_POOL_CREATE(&pool);
  MEMOBJ* block = MEM_OBJ_NEW(&pool, 6, 0);
  ASSERT_NE(block, nullptr);
  std::memcpy(MEM_OBJ_GET_BASE(block), "abcdef", 6);
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, nullptr, 6, 10, block, 1, nullptr));
  EXPECT_EQ(dff->audioFramesWritten, 10u);
  // This drops the test's own reference while the written block may still be in use. The pool's
  // count of 0 at the end shows that the write released its reference too.
  MEM_OBJ_REFCOUNT_DEC(&block);  // the write holds its own reference
  DATADESCRIPTION d = Audio();
  d.bytesPerSample = 4;
  // Video to a raw file: count x bytes per sample when no byte count is given.
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 2, 0, "12345678", 0, 0, nullptr, &d));
  EXPECT_TRUE(DFF_CONTROL(dff, 2, 0, 0, 0));  // back to the start of the sample data
  // Writing at the start replaces "ab" without shortening the file. Moving to the end afterwards
  // must therefore give 14, the 6 and 8 bytes written before, and not 2.
  ASSERT_TRUE(DFF_WRITE_TC_SAMPLES(dff, "AB", 2, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(DFF_CONTROL(dff, 1, 0, 0, 0));  // and on to the end of what was written
  EXPECT_EQ(dff->writePosition, 14u);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  EXPECT_EQ(Get("take.data"), "ABcdef12345678");
  EXPECT_EQ(pool.inUse, 0u);
  MEM_OBJ_POOL_DISPOSE(&pool);
}

TEST_F(DffTest, PropertiesStoreWhatTheyAreGiven) {
  QVFSSPEC spec = Spec("take.data");
  DFF* dff = DFF_NEW(&spec, F("DATA"), kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  u64 maxd = 12345;
  u16 tims = 2;
  // For maxd and tims the result is false although the value is stored, so the fields are checked
  // directly. For prtc and prer true means stored. An unknown code, a null value and a null object
  // also give false.
  EXPECT_FALSE(DFF_SET_PROPERTY(dff, F("maxd"), &maxd));
  EXPECT_EQ(dff->maxDuration, 12345u);
  EXPECT_FALSE(DFF_SET_PROPERTY(dff, F("tims"), &tims));
  EXPECT_EQ(dff->tcFormat, 2u);
  u8 prtc[8] = {10, 0, 0, 0, 1, 2, 3, 4}, back[8] = {};
  EXPECT_TRUE(DFF_SET_PROPERTY(dff, F("prtc"), prtc));
  EXPECT_TRUE(DFF_GET_PROPERTY(dff, F("prtc"), back));
  EXPECT_EQ(0, std::memcmp(prtc, back, 8));
  u32 prer = 7;
  EXPECT_TRUE(DFF_SET_PROPERTY(dff, F("prer"), &prer));
  EXPECT_FALSE(DFF_SET_PROPERTY(dff, F("what"), &prer));
  EXPECT_FALSE(DFF_SET_PROPERTY(dff, F("prer"), nullptr));
  EXPECT_FALSE(DFF_GET_PROPERTY(dff, F("Amsk"), back));
  EXPECT_FALSE(DFF_SET_PROPERTY(nullptr, F("prer"), &prer));
  EXPECT_FALSE(DFF_CONTROL(nullptr, 1, 0, 0, 0));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffTest, HeaderIsRewrittenAtTheFirstWriteAfterEachInterval) {
  QVFSSPEC spec = Spec("take.data");
  DFF* dff = DFF_NEW(&spec, F("DATA"), kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  u16 every = 10;
  ASSERT_TRUE(DFF_SET_PROPERTY(dff, F("upds"), &every));
  auto headers = [&] {
    int n = 0;
    for (auto& e : events) n += e.event == kDFF_EV_HEADER_DUE;
    return n;
  };
  // Waits only for a written event that is newer than this call. DriveUntil would be satisfied by
  // the one from an earlier write and return too soon.
  auto write = [&] {
    size_t before = events.size();
    ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, "0123", 4, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(Drive([&] {
      for (size_t i = before; i < events.size(); i++)
        if (events[i].event == kDFF_EV_WRITTEN) return true;
      return false;
    }));
  };
  write();
  EXPECT_EQ(headers(), 1);  // the first completed write
  // Nine seconds are short of the interval of 10, so this write brings no header. One more second
  // makes it exactly 10 since the first rewrite, and that is enough. The interval is tested when a
  // write completes, not by a timer.
  OS_CLOCK_ADVANCE_US(9'000'000);
  write();
  EXPECT_EQ(headers(), 1);
  OS_CLOCK_ADVANCE_US(1'000'000);
  write();
  EXPECT_EQ(headers(), 2);  // 10 s after the first
  write();
  EXPECT_EQ(headers(), 2);
  OS_CLOCK_ADVANCE_US(10'000'000);
  write();
  EXPECT_EQ(headers(), 3);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW | kDFF_CLOSE_DROP);
  EXPECT_EQ(headers(), 3);  // no final rewrite when dropped
}

TEST_F(DffTest, WriteErrorsAreLoggedAndReported) {
  QVFSSPEC spec = Spec("take.data");
  DFF* dff = DFF_NEW(&spec, F("DATA"), kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  Logged();
  // A write beyond the largest file this process may make fails as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process when a write passes the file size limit. Ignored, it
  // lets the write return an error instead, which is what the test needs.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The position is 2 MiB and the limit 1 MiB, so the whole write lies beyond what is allowed and
  // not even part of it can succeed.
  dff->writePosition = 2u << 20;
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, "0123", 4, 0, nullptr, 0, nullptr));
  bool done = DriveUntil(kDFF_EV_WRITTEN);
  // The limit holds for the whole process, so it is restored before the result is asserted. A
  // failing ASSERT leaves the function at once and would keep later tests from writing large
  // files.
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(done);
  EXPECT_EQ(dff->writeError, 1);
  EXPECT_EQ(dff->bytesWritten, 0u);
  EXPECT_NE(events.back().e, 0);
  for (auto& e : events) EXPECT_NE(e.event, kDFF_EV_RECORDING);
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "File Write Error")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "take.data"));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
}

TEST_F(DffTest, ClosingWithoutWritingDeletesOnlyAFileOfItsOwn) {
  // A new recording that wrote nothing leaves no file.
  QVFSSPEC fresh = Spec("fresh.data");
  DFF* dff = DFF_NEW(&fresh, F("DATA"), kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  // The file is made as soon as the recording object is, before any data, which is why a close
  // without a write has something to delete.
  EXPECT_TRUE(Exists("fresh.data"));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  EXPECT_FALSE(Exists("fresh.data"));
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 1, 8, 5}));

  // Appending to an earlier recording and stopping before the first write keeps that recording.
  Put("earlier.data", "the earlier recording");
  QVFSSPEC earlier = Spec("earlier.data");
  dff = DFF_NEW(&earlier, F("DATA"), kDFF_SYNC | kDFF_APPEND, Hook, Me());
  ASSERT_NE(dff, nullptr);
  // The length of "the earlier recording" is 21 bytes, so writing starts right behind the old
  // content.
  EXPECT_EQ(dff->writePosition, 21u);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  EXPECT_EQ(Get("earlier.data"), "the earlier recording");

  // An append that does write goes after the old bytes.
  dff = DFF_NEW(&earlier, F("DATA"), kDFF_SYNC | kDFF_APPEND, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(dff, " and more", 9, 0, nullptr, 0, nullptr));
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  EXPECT_EQ(Get("earlier.data"), "the earlier recording and more");

  // A file that cannot be made gives no object: the owner hears it failed, the header and the close.
  events.clear();
  QVFSSPEC nowhere{};
  // If the path cannot be turned into a file spec, the comma expression fills in just the name and
  // yields true. Either way the test goes on with a spec whose file cannot be made.
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(Path("no/such/folder/x.data"), &nowhere, 0) ||
              (QV_PSTR_FROM_C(nowhere.name, "x.data"), true));
  EXPECT_EQ(DFF_NEW(&nowhere, F("DATA"), kDFF_SYNC, Hook, Me()), nullptr);
  ASSERT_FALSE(events.empty());
  // No object is returned, so the owner has nothing to close; the closed event must arrive without
  // a call to DFF_CLOSE.
  EXPECT_EQ(events.back().event, kDFF_EV_CLOSED);
}

TEST_F(DffTest, ClosingWithBlocksStillHeldIsLogged) {
  Put("take.wav", Wave());
  QVFSSPEC wave = Spec("take.wav");
  DFF* dff = DFF_OPEN(&wave, kDFF_SYNC, Hook, Me());
  ASSERT_NE(dff, nullptr);
  // The block comes from the object's own pool, so it counts as unreturned when the object closes.
  // The close logs this and still finishes with its closed event.
  MEMOBJ* held = MEM_OBJ_NEW(&dff->pool, 64, 0);  // as an owner that kept a sample block
  ASSERT_NE(held, nullptr);
  Logged();
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "Close Readpool Not Freed")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "-1"));
  EXPECT_EQ(Kinds().back(), kDFF_EV_CLOSED);
  MEM_OBJ_REFCOUNT_DEC(&held);  // the block outlives its pool and goes with its last reference
}

// A movie of the given time scale and duration in its header, behind an earlier header that a
// later save replaced.
std::vector<u8> Movie(u32 scale, u32 duration, bool stale = true) {
  std::vector<u8> m;
  // Appends a complete movie atom with a version 0 header: three zero words for the version and
  // the two times, then scale, duration and 80 zeros. The inner atom is ended before the outer
  // one, so that the outer size covers it whole.
  auto moov = [&](u32 s, u32 dur) {
    size_t a = OS_ATOM_BEGIN(&m, F("moov"));
    size_t h = OS_ATOM_BEGIN(&m, F("mvhd"));
    OS_PUT32(&m, 0), OS_PUT32(&m, 0), OS_PUT32(&m, 0);
    OS_PUT32(&m, s), OS_PUT32(&m, dur);
    m.insert(m.end(), 80, 0);
    OS_ATOM_END(&m, h);
    OS_ATOM_END(&m, a);
  };
  size_t ftyp = OS_ATOM_BEGIN(&m, F("ftyp"));
  OS_PUT32(&m, F("qt  "));
  OS_ATOM_END(&m, ftyp);
  if (stale) moov(600, 60);
  moov(scale, duration);
  return m;
}

TEST_F(DffTest, MovieDurationComesFromTheLiveHeader) {
  auto put = [&](const std::string& name, const std::vector<u8>& bytes) {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Spec(name);
  };
  DATADESCRIPTION d;
  QVFSSPEC movie = put("clip.mov", Movie(600, 600 * 40));
  // The counts below depend on this rate: 40 seconds at 25 frames a second are 1000 frames.
  ASSERT_EQ(gFPS.load(), 25.0f);
  ASSERT_TRUE(DFF_DESCRIBE(&movie, 0, &d));
  EXPECT_EQ(d.dataFormat, F("movi"));
  EXPECT_EQ(d.sampleCount, 1000u);
  EXPECT_EQ(QVD_TO_FRAMES(&d.duration), 1000u);

  std::memset(&d, 0xAA, sizeof d);
  QVFSSPEC empty = put("empty.mov", {});
  EXPECT_FALSE(DFF_DESCRIBE(&empty, 0, &d));
  // The earlier header is left out here; otherwise its scale of 600 would still give the movie a
  // duration.
  QVFSSPEC noScale = put("noscale.mov", Movie(0, 100, false));
  EXPECT_FALSE(DFF_DESCRIBE(&noScale, 0, &d));
  std::vector<u8> cut = Movie(600, 6000);
  // Removing 10 bytes makes the last movie atom claim more than the file holds, so the earlier
  // header of 60 at scale 600 counts instead. That is a tenth of a second, 2.5 frames, cut down to
  // 2.
  cut.resize(cut.size() - 10);
  QVFSSPEC damaged = put("cut.mov", cut);
  EXPECT_TRUE(DFF_DESCRIBE(&damaged, 0, &d));  // the stale header is the last whole one
  EXPECT_EQ(d.sampleCount, 2u);

  // Through the movie layer rather than the file hook: ready comes deferred, and the close too.
  QT_INIT();
  DFF* dff = DFF_OPEN(&movie, 0, Hook, Me());
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(DriveUntil(kDFF_EV_READY));
  DFF_CLOSE(&dff, 0);
  // The close has been requested but its event is not there yet; it arrives only once the test
  // drives the idle pass.
  EXPECT_EQ(Kinds(), (std::vector<u32>{10, 10, 1}));
  ASSERT_TRUE(DriveUntil(kDFF_EV_CLOSED));
  EXPECT_EQ(DFF_OPEN(&empty, 0, Hook, Me()), nullptr);
}

TEST_F(DffTest, MovieReferencesResolveOnlyInsideTheMediaFolders) {
  Put("Clip.dv", "dv");
  std::filesystem::create_directories(Path("private"));
  Put("private/secret.dv", "secret");
  QVFSSPEC movie = Spec("Movie.mov");
  std::vector<std::uint8_t> beside, outside;
  // Movie.mov is never written. Its path alone serves as the place the alias is made for and
  // resolved from.
  ASSERT_TRUE(OS_ALIAS_MAKE(Path("Clip.dv"), Path("Movie.mov"), &beside));
  ASSERT_TRUE(OS_ALIAS_MAKE(Path("private/secret.dv"), "", &outside));
  QVFSSPEC found{};
  ASSERT_TRUE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(beside.data(), u32(beside.size()), &movie, &found));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.name + 1), found.name[0]), "Clip.dv");
  Logged();
  QVFSSPEC elsewhere{};
  std::filesystem::create_directories(Path("show"));
  // This movie sits in show, a sibling of private, so the target is neither beside the movie nor
  // beneath its folder.
  QVFSSPEC showMovie = Spec("show/Movie.mov");
  // The target does exist, so a missing file cannot be the reason for the false result. The log
  // line checked below tells a refusal from a failed lookup and names the file.
  EXPECT_FALSE(_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(outside.data(), u32(outside.size()), &showMovie, &elsewhere));
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "Alias outside the media folders refused")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "secret.dv"));
}

}  // namespace
