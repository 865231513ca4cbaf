// MPEG files through the media-file object, the demultiplexer's messages and the header parsers.
#include "media/mpeg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "media/dff.h"

namespace {

class MpegTest : public LoggedTest {
 protected:
  std::vector<std::pair<u32, u32>> events;  // event, bytes
  static u32 Hook(DFF*, u32 event, std::uintptr_t, u32 b, u32, std::uintptr_t, i32, std::uintptr_t,
                  std::uintptr_t refcon) {
    reinterpret_cast<MpegTest*>(refcon)->events.push_back({event, b});
    return 0;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(MpegTest, FilesOpenUndescribedAfterTheirFirstBytes) {
  for (u32 size : {250000u, 5000u}) {
    const std::string path = home + "/clip.mpg";
    std::ofstream(path, std::ios::binary) << std::string(size, '\x11');
    QVFSSPEC spec{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &spec, 0));
    DATADESCRIPTION d{};
    EXPECT_FALSE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(0u, d.dataFormat);
    EXPECT_EQ(FOURCC("muxd"), d.baseKind);
    events.clear();
    DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, reinterpret_cast<std::uintptr_t>(this));
    ASSERT_NE(dff, nullptr);
    // The first bytes come as a read before the open is reported.
    std::vector<std::pair<u32, u32>> want = {{10, 0}, {10, 0}, {3, std::min(size, 100000u)}, {1, 0}};
    ASSERT_GE(events.size(), 4u);
    events.resize(4);
    for (auto& e : want)
      if (e.first != 3) e.second = 0;
    for (auto& e : events)
      if (e.first != 3) e.second = 0;
    EXPECT_EQ(want, events);
    EXPECT_FALSE(DFF_READ_SAMPLES(dff, 0, 0, 1, 0, 0, 0, 1, 0));  // no bytes per sample: nothing to read
    DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  }
  Logged();
}

TEST_F(MpegTest, PackHeaders) {
  const u8 mpeg1[12] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x05};
  MPEG_PARSE_STATE s{};
  EXPECT_TRUE(_MPEG_PARSE_PES_HEADER(&s, mpeg1, 12));
  EXPECT_EQ(1u, s.flags);
  EXPECT_EQ(1u, s.seen);
  EXPECT_EQ(100u, s.muxRate);
  EXPECT_FALSE(Has(Logged(), "Incorrect Size"));

  // 14 bytes: logged, and parsed all the same.
  u8 longer[14] = {};
  std::memcpy(longer, mpeg1, 12);
  s = {};
  EXPECT_TRUE(_MPEG_PARSE_PES_HEADER(&s, longer, 14));
  EXPECT_EQ(100u, s.muxRate);
  EXPECT_TRUE(Has(Logged(), "[MPEG] MPEG1 PES Incorrect Size"));

  // A zero marker ends the parse; MPEG-2 and other kinds read nothing more.
  u8 bad[12];
  std::memcpy(bad, mpeg1, 12);
  bad[4] = 0x20;
  s = {};
  EXPECT_FALSE(_MPEG_PARSE_PES_HEADER(&s, bad, 12));
  EXPECT_EQ(0u, s.seen);
  const u8 mpeg2[14] = {0x00, 0x00, 0x01, 0xBA, 0x44};
  s = {};
  EXPECT_TRUE(_MPEG_PARSE_PES_HEADER(&s, mpeg2, 14));
  EXPECT_EQ(2u, s.flags);
  const u8 other[5] = {0x00, 0x00, 0x01, 0xBA, 0xF0};
  s = {};
  EXPECT_TRUE(_MPEG_PARSE_PES_HEADER(&s, other, 5));
  EXPECT_EQ(0u, s.seen);
  // Cut short, the bits past the end read as 0: a marker missing.
  s = {};
  EXPECT_FALSE(_MPEG_PARSE_PES_HEADER(&s, mpeg1, 6));
  Logged();
}

TEST_F(MpegTest, SystemHeadersAndTheReadersCallback) {
  // Length, marker, rate bound, marker, audio bound 1, fixed, 3 bits, marker, video bound 1, reserved,
  // then one stream entry.
  const u8 sys[] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x00, 0x01, 0x06, 0xE1, 0xFF, 0xC0, 0xE0, 0x00};
  MPEG_PARSE_STATE s{};
  EXPECT_TRUE(_MPEG_PARSE_SYSTEM_HEADER(&s, sys, sizeof sys));
  EXPECT_EQ(2u, s.seen);
  EXPECT_EQ(8u | 4u | 16u, s.flags);
  u8 bad[sizeof sys];
  std::memcpy(bad, sys, sizeof sys);
  bad[6] = 0x00;  // the first marker
  s = {};
  s.seen = 1;
  EXPECT_FALSE(_MPEG_PARSE_SYSTEM_HEADER(&s, bad, sizeof bad));
  EXPECT_EQ(1u, s.seen);

  MPEG_DEMUX* demux = MPEG_DEMUX_NEW(_DFF_MPG_HEADER_TO_PROPS_READ_DMUX, nullptr, 0);
  ASSERT_NE(demux, nullptr);
  const u8 mpeg1[12] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x05};
  _MPEG_DEMUX_SEND_MESSAGE(demux, kMPEG_DEMUX_MESS_FOUND_PACK_HEADER, 0xBA, 12, mpeg1, 0);
  _MPEG_DEMUX_SEND_MESSAGE(demux, kMPEG_DEMUX_MESS_FOUND_SYSTEM_HEADER, 0xBB, sizeof sys, sys, 0);
  _MPEG_DEMUX_SEND_MESSAGE(demux, kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM, 0xE0, 77, nullptr, 0);
  _MPEG_DEMUX_SEND_MESSAGE(demux, 20, 0, 0, nullptr, 0);
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(Has(lines, "[MPEG] = MPEG1 System Header")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "100"));
  EXPECT_TRUE(Has(lines, "kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM"));
  MPEG_DEMUX_KILL(demux);
  MPEG_DEMUX_KILL(nullptr);
  EXPECT_EQ(nullptr, MPEG_DEMUX_NEW(nullptr, nullptr, 0));
}

}  // namespace
