// Audio streams under test: the node registry with the built-in types, audio descriptions, a wait
// for work of other threads (worker threads, the sound devices) that drives the stream passes
// until a condition holds or a deadline passes, and the nodes still alive destroyed at the end.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "framework/mem.h"
#include "framework/str.h"
#include "platform/os_sndconv.h"
#include "streams/streams_fixture.h"

class AudioTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    ASSERT_TRUE(MST_INIT());
  }
  void TearDown() override {
    OS_SNDCONV_STALL(false);
    OS_SNDCONV_FAIL_BUFFER_SIZES(0);
    OS_SNDCONV_FAIL_OPEN(0);
    // Live nodes have workers and channels of their own; they end as the idle pass would end them.
    while (gMSTSYS && gMSTSYS->active) {
      for (MstInstanciator* i = gMSTSYS->instanciators; i; i = i->next)
        if (i->active) i->active->useCount = 0;
      const u32 before = MEM_LLD_COUNT(gMSTSYS->active);
      _MST_IDLE_TASKS(nullptr);
      if (MEM_LLD_COUNT(gMSTSYS->active) == before) break;
    }
    StreamsTest::TearDown();
    EXPECT_EQ(OS_SNDCONV_OPEN_COUNT(), 0u) << "every converter closed";
  }

  static MstNodeDescriptor Free(MST_KIND kind) {
    MstNodeDescriptor d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u) << kind;
    return d;
  }
  static bool Connect(GVR_SOCKET* from, GVR_SOCKET* to) {
    return GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, from, to);
  }
  // One stream pass: deliveries and the node idle.
  static void Pass() {
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    _GVR_IDLE(nullptr);
  }
  // Passes until the condition holds, at most ten seconds of real time.
  static bool Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pass();
      std::this_thread::yield();
    }
    return true;
  }

  static DATADESCRIPTION Audio(const char* name, u32 encoding, i16 channels, i16 bits, u32 rateHz, u32 bytesPerFrame) {
    DATADESCRIPTION d{};
    d.size = kDFF_DESC_SIZE;
    QV_PSTR_FROM_C(d.name, name, 65);
    d.baseKind = FOURCC("ears");
    d.dataFormat = FOURCC("radi");
    d.audioEncoding = encoding;
    d.channels = channels;
    d.bitsPerSample = bits;
    d.sampleRate = rateHz << 16;
    d.audioBytesPerFrame = d.bytesPerSample = bytesPerFrame;
    d.samplesPerFrame = channels && bits ? bytesPerFrame / u32(channels) / u32(bits / 8) : 0;
    return d;
  }
  // The descriptions one owner received: their stream names.
  std::vector<std::string> Described(const std::string& who) const {
    std::vector<std::string> out;
    for (const SocketCall& c : log)
      if (c.who == who && c.message == kGVR_MSG_DESCRIPTION) out.push_back(c.bytes);
    return out;
  }
  bool LoggedLine(const std::string& text) {
    for (const std::string& l : Logged())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};
