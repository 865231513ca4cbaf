// Video nodes under test: the registry on the stream fixture, DV frames from the FireWire bus's
// black-frame writer, and idle passes turned until a condition holds or a deadline passes (the
// nodes decode and compress on their own worker threads).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "framework/qv_async.h"
#include "media/dv_std.h"
#include "platform/os_firewire.h"
#include "platform/os_imgcodec.h"
#include "streams/mst_video.h"
#include "streams/streams_fixture.h"

constexpr u32 VF(const char (&s)[5]) { return FOURCC(s); }

inline std::vector<u8> DvFrame(bool ntsc = false) {
  std::vector<u8> f;
  OS_FW_DV_BLACK_FRAME(ntsc, 0x00000010, &f);
  return f;
}

inline DATADESCRIPTION DvDescription(const std::vector<u8>& frame, const char* name = "Cam") {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  QV_PSTR_FROM_C(d.name, name);
  EXPECT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(frame.size()), &d));
  return d;
}

class VideoTest : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    ASSERT_TRUE(MST_INIT());
  }
  // Live nodes are destroyed as the registry would; the ones whose worker frees them are waited for.
  void TearDown() override {
    while (gMSTSYS && gMSTSYS->active) {
      MST_TRANSCODER* node = gMSTSYS->active;
      MEM_LLD_UNLINK(node, &gMSTSYS->active);
      if (node->entry(node, kMST_MSG_DESTROY, &node->descriptor, node->priv, node->refcon, 0, 0))
        MEM_DISPOSE_PTR(&node);
    }
    EXPECT_TRUE(Until([] { return _MST_VIDEO_TEST_LIVE() == 0; })) << "a node's worker did not end";
    StreamsTest::TearDown();
  }
  // One pass of everything the nodes need from the main thread.
  static void Pass() {
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    _QV_ASYNC_IDLE(nullptr);
  }
  static bool Until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Pass();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  static MstNodeDescriptor Node(MST_KIND kind) {
    MstNodeDescriptor d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u);
    return d;
  }
  static MST_TRANSCODER* Active(u32 id) {
    for (MST_TRANSCODER* n = gMSTSYS ? gMSTSYS->active : nullptr; n; n = n->next)
      if (n->descriptor.id == id) return n;
    return nullptr;
  }
  static Peer Wrap(GVR_SOCKET* s) {
    Peer p;
    p.socket = s;
    return p;
  }
  static bool Push(Peer* src, const std::vector<u8>& bytes) {
    return GVR_SOCKET_PUSH_DATA_EXT(src->socket, bytes.data(), u32(bytes.size()), kGVR_PUSH_STD, nullptr, nullptr, 0);
  }
  int Descriptions(const std::string& who) const {
    int n = 0;
    for (const SocketCall& c : log)
      if (c.who == who && c.message == kGVR_MSG_DESCRIPTION) ++n;
    return n;
  }
  // Whether one logged line (since the last call) holds every one of the texts.
  int LoggedLines(const std::vector<std::string>& texts) {
    int n = 0;
    for (const std::string& line : Logged()) {
      bool all = true;
      for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }
};
