// The video monitor: a DV picture decoded on the node's worker and drawn by the window layer,
// into the monitor's own window or centred in another window's display element, whose pixels the
// test reads back; and a monitor destroyed while its picture waits to be drawn.
#include <gtest/gtest.h>

#include "framework/qv_core.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "streams/video_fixture.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// A 625/50 DV frame of one colour, made by the platform's DV compressor.
std::vector<u8> ColourFrame(OS_RGB colour) {
  OS_IMGPICT pict;
  EXPECT_TRUE(OS_IMGPICT_NEW(&pict, 720, 576, kOS_PICT_32BIT, nullptr, 0, false));
  OS_SURF_FILL_RGB(pict.surface, OS_RECT{0, 0, 576, 720}, colour);
  OS_IMGSETTINGS s{};
  s.codecType = VF("dvcp");
  s.frameRate = 0x00190000;
  OS_IMGCOMPRESSOR* c = nullptr;
  EXPECT_EQ(OS_IMGCOMPRESSOR_BEGIN(&s, 720, 576, &c), kOS_IMG_OK);
  const u8* data = nullptr;
  u32 size = 0;
  EXPECT_EQ(OS_IMGCOMPRESSOR_FRAME(c, &pict, &data, &size), kOS_IMG_OK);
  std::vector<u8> frame(data, data + size);
  OS_IMGCOMPRESSOR_END(&c);
  OS_IMGPICT_DISPOSE(&pict);
  return frame;
}

u32 HostHook(QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) { return 0; }

bool Reddish(const OS_RGB& c) { return c.red > 0xC000 && c.green < 0x4000 && c.blue < 0x4000; }
bool Near(const OS_RGB& a, const OS_RGB& b) {
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}
bool Blackish(const OS_RGB& c) { return c.red < 0x1000 && c.green < 0x1000 && c.blue < 0x1000; }

class VideoMonitorTest : public VideoTest {
 protected:
  MstNodeDescriptor n{};
  Peer* cam = nullptr;
  Peer in;

  void SetUp() override {
    VideoTest::SetUp();
    ap.flags &= ~kAP_NO_UI;
    _QV_PEN_INIT();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_SCREENS_SET(nullptr, 0);
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    _QV_WIND_INIT();
    ap.inFront = 1;
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  void TearDown() override {
    VideoTest::TearDown();  // the nodes first, while their windows can still be closed
    QV_UI_INSTALL(nullptr);
    _QV_WIND_KILL_ALL();
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    _QV_VIEW_KILL();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    if (gOVERIDEGDI) GDI_SET_OVERRIDE(nullptr);
    gCURGDI = nullptr;
    OS_SURF_SET_PORT(nullptr, nullptr);
    OS_SURF_SET_DESKTOP(nullptr);
    _QV_PEN_KILL();
    ap.flags |= kAP_NO_UI;
  }
  void Wire() {
    n = Node(kMST_VIDEO_MONITOR);
    cam = Source("cam", VF("dv25"));
    in = Wrap(n.sockets[0].socket);
    ASSERT_TRUE(Connect(cam, &in));
  }
  MST_TRANSCODER* Monitor() const { return Active(n.id); }
  // A monitor shown in a display element of another window (of the size, the element at area):
  // no window of its own; NULL when a step fails.
  QVWIND* InDisplayElement(i16 width, i16 height, const QVRECT& area) {
    QVWIND* host = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, HostHook, nullptr, 0, nullptr, 0);
    if (!host) return nullptr;
    QV_WIND_SHOW(host);
    QV_VIEW_SET_SIZE(host->view, u16(width), u16(height), 0);
    QVELEMENT* e = QV_ELEMENT_ADD(host, kQVELEM_USER, 1, &area, 0, nullptr, 0);
    if (!e) return nullptr;
    n = Node(kMST_VIDEO_MONITOR);
    EXPECT_FALSE(MST_TRANSCODER_SET_PROPERTY(n.id, VF("DISp"), std::uintptr_t(e)));
    cam = Source("cam", VF("dv25"));
    in = Wrap(n.sockets[0].socket);
    return Connect(cam, &in) ? host : nullptr;
  }
  static std::string Title(QVWIND* w) { return w && w->view ? w->view->window->title : ""; }
  // The first frame pushed, decoded, and drawn where the test looks.
  void Show(const std::vector<u8>& frame, QVWIND* w, int x, int y) {
    const DATADESCRIPTION desc = DvDescription(frame, "Studio 1");
    ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
    Pass();
    ASSERT_TRUE(Push(cam, frame));
    ASSERT_TRUE(Until([&] {
      OS_RGB c{};
      return OS_SURF_GET_RGB(w->view->window->port, x, y, &c) && Reddish(c);
    }));
    EXPECT_EQ(_MST_VIDEO_TEST_PICTURE_STATE(Monitor()), FOURCC("free")) << "drawn and handed back";
  }
};

TEST_F(VideoMonitorTest, OpensItsWindowAndDrawsTheDecodedPictureOverIt) {
  Wire();
  QVWIND* w = gWINDLIST;
  ASSERT_NE(w, nullptr) << "the monitor opens its window";
  EXPECT_EQ(w->next, nullptr);
  EXPECT_EQ(Title(w), "Video Monitor");
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(w->view));
  Show(ColourFrame(OS_RGB{0xFFFF, 0, 0}), w, 180, 144);
  EXPECT_EQ(Title(w), "Studio 1") << "titled after the stream";
  i16 width = 0, height = 0;
  ASSERT_TRUE(QV_UI_TABLE()->viewSize(w, &width, &height));
  EXPECT_EQ(width, 360);
  EXPECT_EQ(height, 288);
  const OS_SURFACE* port = w->view->window->port;
  for (const auto& [x, y] : {std::pair{2, 2}, std::pair{180, 144}, std::pair{357, 285}}) {
    OS_RGB c{};
    ASSERT_TRUE(OS_SURF_GET_RGB(port, x, y, &c));
    EXPECT_TRUE(Reddish(c)) << x << "," << y << ": " << c.red << " " << c.green << " " << c.blue;
  }
}

TEST_F(VideoMonitorTest, APictureInADisplayElementKeepsItsShapeAndIsCentred) {
  QVWIND* host = InDisplayElement(300, 200, QVRECT{10, 10, 110, 210});  // 200 x 100
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(gWINDLIST, host);
  EXPECT_EQ(host->next, nullptr) << "no window of its own";
  OS_RGB outside{};
  OS_SURF_FILL_RGB(host->view->window->port, OS_RECT{0, 220, 200, 300}, OS_RGB{0x1234, 0x5678, 0x9ABC});
  Show(ColourFrame(OS_RGB{0xFFFF, 0, 0}), host, 110, 60);
  // 720 x 576 fits the element as 125 x 100, from x 47 to 172
  const OS_SURFACE* port = host->view->window->port;
  OS_RGB c{};
  for (int x : {48, 110, 170}) {
    ASSERT_TRUE(OS_SURF_GET_RGB(port, x, 60, &c));
    EXPECT_TRUE(Reddish(c)) << x;
  }
  for (int x : {12, 45, 174, 208}) {
    ASSERT_TRUE(OS_SURF_GET_RGB(port, x, 60, &c));
    EXPECT_TRUE(Blackish(c)) << x << ": the rest of the element is painted black";
  }
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 250, 60, &outside));
  EXPECT_TRUE(Near(outside, OS_RGB{0x1234, 0x5678, 0x9ABC})) << "nothing outside the element";
}

TEST_F(VideoMonitorTest, ASquareDisplayElementLetterboxesTheFullPicture) {
  QVWIND* host = InDisplayElement(420, 420, QVRECT{10, 10, 410, 410});  // 400 x 400
  ASSERT_NE(host, nullptr);
  Show(ColourFrame(OS_RGB{0xFFFF, 0, 0}), host, 210, 210);
  // 720 x 576 in 400 x 400 is 400 x 320, from top + 40 (y 50 to 370), black above and below
  const OS_SURFACE* port = host->view->window->port;
  OS_RGB c{};
  for (int y : {52, 210, 368}) {
    ASSERT_TRUE(OS_SURF_GET_RGB(port, 210, y, &c));
    EXPECT_TRUE(Reddish(c)) << y;
  }
  for (int y : {12, 47, 373, 408}) {
    ASSERT_TRUE(OS_SURF_GET_RGB(port, 210, y, &c));
    EXPECT_TRUE(Blackish(c)) << y;
  }
  for (int x : {12, 408}) {
    ASSERT_TRUE(OS_SURF_GET_RGB(port, x, 210, &c));
    EXPECT_TRUE(Reddish(c)) << x << ": the full width";
  }
}

TEST_F(VideoMonitorTest, DestroyedWithAPictureWaitingItsWorkerEndsAndFreesTheNode) {
  Wire();
  const std::vector<u8> frame = DvFrame();
  const DATADESCRIPTION desc = DvDescription(frame);
  ASSERT_TRUE(GVR_SOCKET_DESCRIBE_DATA(cam->socket, &desc, 0));
  Pass();
  ASSERT_TRUE(Push(cam, frame));
  // no idle of the node: the picture is decoded but never drawn
  auto deliver = [] {
    _GVR_IDLE(nullptr);
    _QV_ASYNC_IDLE(nullptr);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (_MST_VIDEO_TEST_PICTURE_STATE(Monitor()) != FOURCC("done") && std::chrono::steady_clock::now() < deadline) {
    deliver();
    std::this_thread::yield();
  }
  ASSERT_EQ(_MST_VIDEO_TEST_PICTURE_STATE(Monitor()), FOURCC("done"));
  ASSERT_TRUE(Push(cam, frame));  // the worker takes it and waits for the picture
  deliver();
  ASSERT_EQ(_MST_VIDEO_TEST_LIVE(), 1u);
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, nullptr, in.socket));
  EXPECT_TRUE(Until([] { return _MST_VIDEO_TEST_LIVE() == 0; }));
  EXPECT_EQ(Active(n.id), nullptr);
  EXPECT_EQ(gWINDLIST, nullptr) << "its window is closed";
}

}  // namespace
