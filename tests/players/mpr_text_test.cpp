// The text viewer with a recording window layer of our own: texts of the home folder loaded by
// byte range (refused when the range leaves the file), buffers sent with the clip, the read-only
// "Monaco" field laid over the 'WIND' element, and the field's text, visibility and size as texts
// are selected and unloaded.
#include <fstream>
#include <string>
#include <vector>

#include "framework/mem_buf.h"
#include "framework/qv_ui_services.h"
#include "mpr_fixture.h"

namespace {

constexpr u32 kTV = 27;

// What the window layer was asked to do.
struct Fake {
  // Order matters here: tests read the last entry or compare the whole vector, so a new push in a
  // fake changes what they see.
  std::vector<std::string> calls;
  std::string text;          // the field's text
  bool visible = false;
  u16 fontSize = 0;
  std::string font;
  QVRECT element{};          // of element 3
};
// The services are plain function pointers and their lambdas capture nothing, so they reach the
// recorder through this pointer. SetUp points it at the fixture's member and TearDown clears it.
Fake* gFake = nullptr;
struct QVWIND* const kWINDOW = reinterpret_cast<struct QVWIND*>(std::uintptr_t(0x5000));

// Builds the table from zero, so a service without a lambda below stays null; a player that starts
// to use another one needs its fake added here.
QVUISERVICES FakeUi() {
  QVUISERVICES u{};
  u.elementGetPos = [](QVWIND*, u16 e, QVRECT* r) -> u8 {
    // Element 3 is the one element with a place. For another number the answer is 0, which sends
    // the player to the size of the whole view.
    if (e != 3) return 0;
    *r = gFake->element;
    return 1;
  };
  u.viewSize = [](QVWIND*, i16* w, i16* h) -> u8 { return *w = 640, *h = 480, 1; };
  u.elementAdd = [](QVWIND*, u16, u16, const QVRECT*) -> u16 {
    gFake->calls.push_back("add");
    // This number comes back in the expected calls "field 9 66 1" and "remove 9".
    return 9;
  };
  u.textViewInit = [](QVWIND*, u16 e, ConstStringPtr font, u16 size, u16 options, u8 readOnly) -> u8 {
    // The font name is a Pascal string: its length sits in byte 0 and the letters follow.
    gFake->font.assign(reinterpret_cast<const char*>(font + 1), font[0]);
    gFake->fontSize = size;
    gFake->calls.push_back("field " + std::to_string(e) + " " + std::to_string(options) + " " +
                           std::to_string(readOnly));
    return 1;
  };
  u.elementSetText = [](QVWIND*, u16, const u8* text, u32 length) {
    gFake->text.assign(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const u8*>("")), length);
  };
  u.elementSetVis = [](QVWIND*, u16, u8 v) { gFake->visible = v; };
  u.windowVisible = [](void*) -> u8 { return 1; };
  u.windRemoveItems = [](QVWIND*, u16 from, u16, u8) { gFake->calls.push_back("remove " + std::to_string(from)); };
  return u;
}

// Runs the text player against the fake window layer. Output gives it an element to draw in, Open
// and Command send it clips and orders, and the lambdas of FakeUi write what it asks for into
// fake, where the tests read it.
class TextViewerTest : public PlayerTest {
 protected:
  Fake fake;
  QVUISERVICES ui = FakeUi();
  u32 window = 0;
  void SetUp() override {
    PlayerTest::SetUp();
    gFake = &fake;
    QV_UI_INSTALL(&ui);
  }
  // The player goes down first, while the services and gFake still stand, because closing may
  // still ask the window layer to remove or hide the field.
  void TearDown() override {
    PlayerTest::TearDown();
    QV_UI_INSTALL(nullptr);
    gFake = nullptr;
  }
  // The letter depends on the offset alone, so a text tells where it was read from: byte 100 is
  // 'a' + 100 % 26 = 'a' + 22, a 'w'.
  void Bytes(const char* name, u32 size) const {
    std::string b;
    for (u32 i = 0; i < size; ++i) b += char('a' + i % 26);
    std::ofstream(home + "/" + name, std::ios::binary) << b;
  }
  // Clearing done first makes done.back() belong to this command. 99 stands for no completion
  // within the two idle passes, so it can't pass for success.
  i32 Command(u16 cmd, const void* data = nullptr, u32 clipRef = 0) {
    done.clear();
    EXPECT_TRUE(Send(kTV, cmd, data, nullptr, 0, clipRef));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  // Opens a text and answers its clip ref (0 when refused).
  u32 Open(const char* name, u32 offset, u32 count, bool ranged = true) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(c.name, name, 63);
    if (ranged) c.sel.flags = kCLIPSEL_START | kCLIPSEL_END;
    // The selection carries plain byte numbers in its time fields: start is the offset and end is
    // the count of bytes, not the end position.
    c.sel.start = SMPTE_REC(offset);
    c.sel.end = SMPTE_REC(count);
    return Command(kMPR_OPEN_PLAY, &c) == 0 ? done.back().clipRef : 0;
  }
  void Output(u16 element, i16 width) {
    // The width is the difference of the second and fourth numbers: 20 and 420 make 400.
    fake.element = QVRECT{10, 20, 110, i16(20 + width)};
    // One handle serves all calls of a test; the player gets this number in the property, not the
    // window pointer.
    if (!window) window = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, kWINDOW);
    auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    prop->code = FOURCC("WIND");
    prop->value = element;
    prop->object = window;
    EXPECT_EQ(Command(kMPR_SET_PROPS, prop), 0);
    // The test owns the block and frees it only after Command has run its idle passes.
    MEM_DISPOSE_PTR(&prop);
  }
};

TEST_F(TextViewerTest, RangesMustLieInsideTheFile) {
  Bytes("short.txt", 120);
  Bytes("long.txt", 200);
  StartWith({Setup(kMPR_TEXT, "Wire", kTV)});
  Output(3, 400);
  struct Case { const char* name; u32 offset, count; bool loads; };
  // 100 + 50 = 150 passes the 120 bytes of the short file but fits in 200. Offset 201 is refused
  // even with nothing to read. The two huge cases wrap in 32 bits, 0xFFFFFFF0 + 0x20 to 0x10 and
  // 100 + 0xFFFFFF9C to 0, so a check on the bare sum would let them in.
  const Case cases[] = {
      {"short.txt", 100, 50, false}, {"long.txt", 100, 50, true},      {"long.txt", 0, 200, true},
      {"long.txt", 201, 0, false},   {"long.txt", 0xFFFFFFF0u, 0x20, false}, {"long.txt", 100, 0xFFFFFF9Cu, false},
      {"missing.txt", 0, 1, false},  {"../long.txt", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.offset) + " " + std::to_string(c.count));
    const u32 ref = Open(c.name, c.offset, c.count);
    EXPECT_EQ(ref != 0, c.loads);
    if (!ref) {
      EXPECT_EQ(done.back().error, kMPR_ERR_SOUND);
      continue;
    }
    ASSERT_EQ(Command(kMPR_SELECT, nullptr, ref), 0);
    std::string want;
    for (u32 i = c.offset; i < c.offset + c.count; ++i) want += char('a' + i % 26);
    EXPECT_EQ(fake.text, want);
    // With each text closed again none is open after the loop, so the last open selects its text
    // by itself and all 200 bytes show without a select command.
    ASSERT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, ref), 0);
  }
  EXPECT_NE(Open("long.txt", 0, 0, false), 0u) << "without a range the whole file";
  EXPECT_EQ(fake.text.size(), 200u);
}

TEST_F(TextViewerTest, TheFieldsFontFollowsTheElementsWidth) {
  StartWith({Setup(kMPR_TEXT, "Wire", kTV)});
  // 300 gives the small size and 360 the large one, so the switch lies somewhere above 300 and no
  // higher than 360.
  for (const auto& [width, size] : {std::pair{400, 14}, std::pair{300, 9}, std::pair{360, 14}}) {
    Output(3, i16(width));
    EXPECT_EQ(fake.font, "Monaco");
    EXPECT_EQ(fake.fontSize, size) << width;
    EXPECT_EQ(fake.calls.back(), "field 9 66 1") << "read-only";
    EXPECT_FALSE(fake.visible) << "hidden until a text is selected";
  }
  // Element 0 has no place in the fake, so the width comes from viewSize.
  Output(0, 0);
  EXPECT_EQ(fake.fontSize, 14) << "the whole view, 640 wide";
  // A window id that names no window gives no field.
  fake.calls.clear();
  auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
  prop->code = FOURCC("WIND");
  prop->object = 777;
  EXPECT_EQ(Command(kMPR_SET_PROPS, prop), 0);
  MEM_DISPOSE_PTR(&prop);
  // The old field is removed and no "add" follows; the cleared list proves that this was the only
  // recorded call.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"remove 9"});
}

TEST_F(TextViewerTest, UnloadingTheShownTextHidesTheFieldAnotherLeavesIt) {
  Bytes("a.txt", 10);
  Bytes("b.txt", 20);
  StartWith({Setup(kMPR_TEXT, "Wire", kTV)});
  Output(3, 400);
  // Opening b doesn't take the field from a: only a text opened while none is selected shows
  // itself.
  const u32 a = Open("a.txt", 0, 10), b = Open("b.txt", 0, 20);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(fake.text.size(), 10u) << "the first text is selected";
  EXPECT_TRUE(fake.visible);
  ASSERT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, b), 0);
  EXPECT_TRUE(fake.visible);
  EXPECT_EQ(fake.text.size(), 10u);
  ASSERT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, a), 0);
  EXPECT_FALSE(fake.visible);
  EXPECT_EQ(fake.text, "");
  EXPECT_EQ(Command(kMPR_PLAY, nullptr, a), kMPR_ERR_NOT_OPEN);
}

TEST_F(TextViewerTest, BuffersLoadAndManyTextsStayOpen) {
  StartWith({Setup(kMPR_TEXT, "Wire", kTV)});
  MEMBUF* buffer = MEM_BUF_NEW(0, 64);
  MEM_BUF_ADD_MEM(buffer, "breaking news", 13);
  CLIPSPEC c{};
  c.flags = kCLIPSPEC_NAME_DEVICE | kCLIPSPEC_BUFFER;
  // The clip carries the handle's number; the buffer's pointer stays behind the handle table.
  c.clipId = MPR_HANDLE_NEW(kMPR_HANDLE_BUFFER, buffer);
  Output(3, 300);
  ASSERT_EQ(Command(kMPR_OPEN_PLAY, &c), 0);
  EXPECT_EQ(fake.text, "breaking news");
  MPR_HANDLE_FREE(c.clipId);
  MEM_BUF_DISPOSE(&buffer);
  c.clipId = 4242;
  EXPECT_EQ(Command(kMPR_OPEN_PLAY, &c), kMPR_ERR_SOUND) << "an id that names no buffer";
  Bytes("t.txt", 5);
  // These 24 and the buffer's text make 25 open clips.
  for (int i = 0; i < 24; ++i) ASSERT_NE(Open("t.txt", 0, 5), 0u) << i;
  const DEVSTATUS s = Status(kTV);
  EXPECT_EQ(s.playClips, 25);
  u32 listed = 0;
  for (const CLIPSTATUS& e : s.play) listed += e.clipRef != 0;
  // The count in the status goes on past the table: 25 are open, but only 20 entries are listed.
  EXPECT_EQ(listed, 20u);
}

}  // namespace
