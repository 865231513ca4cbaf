// Program resources: the program's own resource file, conversions to host order, the checks on
// stored item lists, the application hook's look at every resource, and the template fallbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/res.h"
#include "log_capture.h"
#include "platform/os_folders.h"
#include "platform/os_res.h"

namespace {

// Builds resource files in memory or on disk, byte by byte in big-endian order, and checks what
// the lookups make of them. A lookup finds the stored bytes, converts the known types to host
// order, and shows the result to the application hook before returning it. Damaged data gives a
// shorter result or none. Missing dialog templates lead to a search through application bundles,
// and the bundle found there also serves later item lists. The open files, the hook and the
// resource file name are global, so tests put them back.
typedef std::vector<u8> Bytes;

// Writes the high byte first whatever the host's order; going through u16 keeps negative values in
// two's complement.
void Put16(Bytes* b, int v) {
  b->push_back(u8(u16(v) >> 8));
  b->push_back(u8(v));
}
std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// One stored dialog item: placeholder, rectangle, type byte, data, padding.
void Item(Bytes* b, u8 type, int top, int left, int bottom, int right, const Bytes& data) {
  for (int i = 0; i < 4; ++i) b->push_back(0);
  Put16(b, top);
  Put16(b, left);
  Put16(b, bottom);
  Put16(b, right);
  b->push_back(type);
  b->push_back(u8(data.size()));
  b->insert(b->end(), data.begin(), data.end());
  // Items start at even offsets, so data of odd length takes one more byte, which the length byte
  // does not count.
  if (data.size() & 1) b->push_back(0);
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Id(int id) {
  Bytes b;
  Put16(&b, id);
  return b;
}

// Resources of a test opened on top of the program's file.
class ResTest : public ::testing::Test {
 protected:
  OS_RESFILE file = 0;
  void SetUp() override {
    // Closes whatever an earlier test left open, so that a test starts without files, name or
    // hook.
    _RES_KILL();
    ap.resourceFile[0] = 0;
    ap.hook = nullptr;
  }
  void TearDown() override {
    // The hook goes first, so that closing the files cannot call into a test that is over.
    ap.hook = nullptr;
    _RES_KILL();
  }
  void Open(const std::vector<OS_RESOURCE>& list) {
    // The program's file has to be open first: the test's own file then comes later and is the
    // current one in lookups.
    _RES_INIT();
    Bytes image = OS_RES_BUILD(list);
    file = OS_RES_OPEN_MEMORY(image.data(), image.size(), "test");
    // A failed assertion leaves just this helper, not the test that called it.
    ASSERT_NE(file, 0);
  }
};

struct HookCall {
  u32 event;
  std::intptr_t type, id;
  void* block;
};
// The hook is a plain function, so the list it fills has to be reachable from here; null means
// that nobody is recording.
std::vector<HookCall>* gCalls = nullptr;
// For a resource event the second argument is the type, the fourth the id and the last the loaded
// block, or null when there is none.
u32 RecordHook(u32 event, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, void* e) {
  (void)a;
  (void)c;
  if (gCalls) gCalls->push_back({event, b, d, e});
  return 0;
}

}  // namespace

// Nothing opens the program's file here, so the first lookup has to do it. Indexes count from 1;
// zero, negative and too large ones, and a list that does not exist, give an empty string.
TEST_F(ResTest, TheProgramsStringListsComeFromItsResourceFile) {
  struct Case {
    i16 list, index;
    const char* text;
  };
  const Case cases[] = {
      {2062, 1, "Settings"}, {2050, 1, "About TAVIK Device Server"}, {2051, 9, "Jan "}, {2051, 21, " GMT"},
      {2051, 71, "yyyy"},    {2051, 74, " days"},  {2054, 1, "0 bytes"}, {2061, 12, "Messages"},
      {2001, 8, "Panels"},   {2062, 0, ""},        {2062, 2, ""},        {2062, -1, ""}, {31000, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(P(GETRESSTR(c.list, c.index)), c.text) << c.list << "/" << c.index;
  // The two buffers are separate.
  StringPtr a = GETRESSTR(2062, 1);
  // The first result is still in use here, so this lookup must not write over it.
  StringPtr b = GETRESSTR2(2054, 1);
  EXPECT_EQ(P(a), "Settings");
  EXPECT_EQ(P(b), "0 bytes");
}

TEST_F(ResTest, AMissingResourceFileReadsAsEmpty) {
  QV_PSTR_FROM_C(ap.resourceFile, "No Such File.qvr", 33);
  // A false result is not the end: the lookups that follow must still answer with empty strings
  // and null.
  EXPECT_FALSE(_RES_INIT());
  EXPECT_EQ(P(GETRESSTR(2062, 1)), "");
  EXPECT_EQ(GET_RESOURCE(FOURCC("DITL"), 2001), nullptr);
  EXPECT_EQ(GETCICON(1), nullptr);
  EXPECT_EQ(GETPICTURE(1), nullptr);
  // The name is global, and a later test that opens the program's file would look for the missing
  // one.
  ap.resourceFile[0] = 0;
}

TEST_F(ResTest, BrokenStringListsAreReadOnlyAsFarAsTheyGo) {
  Bytes list;
  Put16(&list, 3);  // three promised
  list.push_back(2);
  list.push_back('o');
  list.push_back('k');
  list.push_back(200);  // claims 200 characters, has 3
  list.push_back('a');
  list.push_back('b');
  list.push_back('c');
  // List 9002 is a single byte, too short even for its count, and must read as a list without
  // strings.
  Open({{FOURCC("STR#"), 9001, list}, {FOURCC("STR#"), 9002, Bytes{0}}});
  Str255 s;
  GET_IND_STRING(s, 9001, 1);
  EXPECT_EQ(P(s), "ok");
  GET_IND_STRING(s, 9001, 2);
  // The length byte says 200, but the string ends with the data after 3 characters, and the third
  // string has nothing left to read.
  EXPECT_EQ(P(s), "abc");
  GET_IND_STRING(s, 9001, 3);
  EXPECT_EQ(P(s), "");
  GET_IND_STRING(s, 9002, 1);
  EXPECT_EQ(P(s), "");
  GET_IND_STRING(nullptr, 9001, 1);  // no target: nothing happens
}

TEST_F(ResTest, EveryResourceIsOfferedToTheApplicationHook) {
  std::vector<HookCall> calls;
  gCalls = &calls;
  // Set before the files are opened; the count of two calls below shows that opening them does not
  // reach the hook.
  ap.hook = RecordHook;
  Open({{FOURCC("xyzw"), 77, Text("bytes")}});
  void* block = GET_RESOURCE(FOURCC("xyzw"), 77);
  ASSERT_NE(block, nullptr);
  // A type without a conversion comes back byte for byte, in a block of exactly its stored size.
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), 5u);
  EXPECT_EQ(std::string(static_cast<char*>(block), 5), "bytes");
  // The hook hears of a failed lookup too, with a null block.
  EXPECT_EQ(GET_RESOURCE(FOURCC("xyzw"), 78), nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].event, 16u);
  EXPECT_EQ(u32(calls[0].type), FOURCC("xyzw"));
  EXPECT_EQ(calls[0].id, 77);
  EXPECT_EQ(calls[0].block, block);
  EXPECT_EQ(calls[1].id, 78);
  EXPECT_EQ(calls[1].block, nullptr);
  QV_RES_RELEASE(0, &block);
  EXPECT_EQ(block, nullptr);
  // The list is a local of this test, so the global pointer must let go of it.
  gCalls = nullptr;
}

TEST_F(ResTest, SmallRecordsAndTemplatesAreInHostOrder) {
  Bytes gssb, nvrb, dlog;
  for (int i = 1; i <= 5; ++i) Put16(&gssb, -i * 300);
  for (int i = 1; i <= 8; ++i) Put16(&nvrb, i * 1000);
  for (int v : {10, 20, 300, 400}) Put16(&dlog, v);
  Put16(&dlog, 5);
  for (int i = 0; i < 8; ++i) dlog.push_back(0);
  Put16(&dlog, 2001);
  dlog.push_back(5);
  for (char c : std::string("Title")) dlog.push_back(u8(c));
  // The title's length byte is at offset 20, after the rectangle, ten more bytes and the item list
  // id. 25 bytes leave room for 4 of its 5 characters, so the title becomes "Titl".
  Bytes cutDlog(dlog.begin(), dlog.begin() + 25);  // title cut short
  Open({{FOURCC("GSSB"), 1, gssb},
        {FOURCC("NVRB"), 1, nvrb},
        {FOURCC("GSSB"), 2, Bytes(9, 0)},
        {FOURCC("DLOG"), 1, dlog},
        {FOURCC("DLOG"), 2, cutDlog}});
  auto* g = static_cast<QVGSSB*>(GET_RESOURCE(FOURCC("GSSB"), 1));
  auto* n = static_cast<QVNVRB*>(GET_RESOURCE(FOURCC("NVRB"), 1));
  auto* d = static_cast<QVDLOG*>(GET_RESOURCE(FOURCC("DLOG"), 1));
  auto* cut = static_cast<QVDLOG*>(GET_RESOURCE(FOURCC("DLOG"), 2));
  ASSERT_TRUE(g && n && d && cut);
  // A negative id shows that the swapped words keep their sign.
  EXPECT_EQ(g->ids[4], -1500);
  EXPECT_EQ(n->values[7], 8000);
  EXPECT_EQ(d->bounds.top, 10);
  EXPECT_EQ(d->bounds.right, 400);
  EXPECT_EQ(d->itemsId, 2001);
  EXPECT_EQ(P(d->title), "Title");
  EXPECT_EQ(P(cut->title), "Titl");
  EXPECT_EQ(GET_RESOURCE(FOURCC("GSSB"), 2), nullptr);  // shorter than its record
  DISPOSE_RESOURCE(g);
  DISPOSE_RESOURCE(n);
  DISPOSE_RESOURCE(d);
  DISPOSE_RESOURCE(cut);
}

// Reads an item list straight from bytes, so no resource file is needed. The stored number is the
// last index, one less than the count.
TEST(ResDitl, ItemKindsPayloadsAndFlags) {
  Bytes b;
  Put16(&b, 8);  // nine items
  // The top bit of the type byte marks a disabled item and must be taken off before the kind is
  // looked up.
  Item(&b, 4 | 0x80, 1, 2, 3, 4, Text("OK"));
  Item(&b, 5, 0, 0, 0, 0, Text("Check\x01"));  // a trailing control character goes
  Item(&b, 6, 0, 0, 0, 0, Text("Radio"));
  Item(&b, 7, 0, 0, 0, 0, Id(128));
  Item(&b, 8, 0, 0, 0, 0, Text("Static"));
  Item(&b, 16, 0, 0, 0, 0, Text("Edit"));
  Item(&b, 32, 0, 0, 0, 0, Id(-3));
  Item(&b, 64, 0, 0, 0, 0, Id(2000));
  Item(&b, 0, 0, 0, 0, 0, Text("user"));
  QVDITEM* items = MAC_READ_DITL(b.data(), u32(b.size()));
  ASSERT_NE(items, nullptr);
  // The result carries no count of its own; it follows from the size of the block divided by the
  // size of an item.
  ASSERT_EQ(MEM_DB_OBJCOUNT(items, sizeof(QVDITEM)), 9u);
  QVDITEM* it = items;
  EXPECT_EQ(it[0].kind, kDITL_BUTTON);
  EXPECT_EQ(it[0].enabled, 0);
  EXPECT_EQ(it[0].rect.top, 1);
  EXPECT_EQ(it[0].rect.right, 4);
  EXPECT_EQ(P(it[0].payload.text), "OK");
  EXPECT_EQ(it[1].kind, kDITL_CHECKBOX);
  EXPECT_EQ(it[1].enabled, 1);
  EXPECT_EQ(P(it[1].payload.text), "Check");
  EXPECT_EQ(it[2].kind, kDITL_RADIO);
  EXPECT_EQ(it[3].kind, kDITL_CONTROL);
  EXPECT_EQ(it[3].payload.resId, 128);
  EXPECT_EQ(it[4].kind, kDITL_TEXT);
  EXPECT_EQ(it[5].kind, kDITL_OTHER) << "an edit item keeps its place for the field made there";
  EXPECT_EQ(P(it[5].payload.text), "Edit");
  EXPECT_EQ(it[6].kind, kDITL_ICON);
  EXPECT_EQ(it[6].payload.resId, -3);
  EXPECT_EQ(it[7].kind, kDITL_PICTURE);
  EXPECT_EQ(it[8].kind, kDITL_OTHER);
  // Type 0 carries data as well, but its text stays empty; the bytes are skipped so that a
  // following item would be found.
  EXPECT_EQ(it[8].payload.text[0], 0);
  MEM_DISPOSE_PTR(&items);
}

TEST(ResDitl, EmptyAndCutListsStopSafely) {
  Bytes empty;
  // As the last index, -1 means no items at all. That gives null, not an empty block, so callers
  // have to expect it.
  Put16(&empty, -1);
  EXPECT_EQ(MAC_READ_DITL(empty.data(), u32(empty.size())), nullptr);
  Bytes negative;
  Put16(&negative, -200);
  EXPECT_EQ(MAC_READ_DITL(negative.data(), u32(negative.size())), nullptr);
  EXPECT_EQ(MAC_READ_DITL(nullptr, 10), nullptr);
  EXPECT_EQ(MAC_READ_DITL(empty.data(), 1), nullptr);

  Bytes b;
  Put16(&b, 32766);  // promises far more items than it holds
  Item(&b, 4, 0, 0, 0, 0, Text("one"));
  Item(&b, 4, 0, 0, 0, 0, Text("two"));
  Bytes cut = b;
  // An item takes 14 bytes before its data, so cutting the padding and one letter leaves 2 of 3
  // characters. The item is then dropped as a whole and not shortened, and the one before it is
  // kept.
  cut.resize(cut.size() - 2);  // the second item's text runs past the end
  QVDITEM* items = MAC_READ_DITL(b.data(), u32(b.size()));
  EXPECT_EQ(MEM_DB_OBJCOUNT(items, sizeof(QVDITEM)), 2u);
  MEM_DISPOSE_PTR(&items);
  items = MAC_READ_DITL(cut.data(), u32(cut.size()));
  EXPECT_EQ(MEM_DB_OBJCOUNT(items, sizeof(QVDITEM)), 1u);
  MEM_DISPOSE_PTR(&items);
}

TEST_F(ResTest, IconsAndPictures) {
  Bytes icon, bare, pict;
  // The rectangle is top, left, bottom, right, so this icon is 2 rows of 3 pixels and needs 6
  // pixel values of 32 bits.
  for (int v : {0, 0, 2, 3}) Put16(&icon, v);
  bare = icon;
  for (int i = 0; i < 6; ++i) {
    Put16(&icon, 0xFF00);
    Put16(&icon, i);
  }
  // A size word comes before the rectangle, which makes 10 bytes the least a picture can have; the
  // 9 bytes of the second one are refused.
  for (int v : {10, 1, 2, 50, 60}) Put16(&pict, v);
  Open({{FOURCC("cicn"), 1, icon}, {FOURCC("cicn"), 2, bare}, {FOURCC("cicn"), 3, Bytes(7, 0)},
        {FOURCC("PICT"), 1, pict}, {FOURCC("PICT"), 2, Bytes(9, 0)}});
  QVCICON* c = GETCICON(1);
  ASSERT_NE(c, nullptr);
  i16 w = 0, h = 0;
  GET_ICON_SIZE(c, &w, &h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(c->pixelCount, 6u);
  EXPECT_EQ(c->pixels[5], 0xFF000005u);
  // Either size can be left out by passing null.
  GET_ICON_SIZE(c, nullptr, &h);
  DISPOSECICON(c);
  c = GETCICON(2);
  ASSERT_NE(c, nullptr);
  // An icon with a rectangle but no pixel data is still an icon, so code that draws must go by
  // pixelCount and not by the size.
  EXPECT_EQ(c->pixelCount, 0u);
  DISPOSECICON(c);
  EXPECT_EQ(GETCICON(3), nullptr);
  EXPECT_EQ(GETCICON_EXT(1, 1), nullptr);
  DISPOSECICON(nullptr);

  void* p = GETPICTURE(1);
  ASSERT_NE(p, nullptr);
  QVRECT frame{};
  GETPICTURE_BOX(p, &frame);
  EXPECT_EQ(frame.top, 1);
  EXPECT_EQ(frame.left, 2);
  EXPECT_EQ(frame.bottom, 50);
  EXPECT_EQ(frame.right, 60);
  // Filled with values of its own to show that a null picture leaves the target alone.
  QVRECT untouched{7, 7, 7, 7};
  GETPICTURE_BOX(nullptr, &untouched);
  EXPECT_EQ(untouched.top, 7);
  DISPOSEPICTURE(p);
  DISPOSEPICTURE(nullptr);
  EXPECT_EQ(GETPICTURE(2), nullptr);
}

// The dialog-template search tries the family's bundles beside the program; an item list then
// comes from the bundle the search last used.
class ResBundles : public LoggedTest {};

TEST_F(ResBundles, MissingTemplatesAreLookedForInTheBundles) {
  // Starts from the program's file alone, since bundles opened by an earlier search would hide
  // whether this one works.
  _RES_KILL();
  ASSERT_TRUE(_RES_INIT());
  // Kept because the search below changes the current file, and the test has to come back to this
  // one.
  const OS_RESFILE program = OS_RES_CURRENT();
  std::string dir = home + "/TAVIK Device Server.app/Contents/Resources";
  std::filesystem::create_directories(dir);
  Bytes dlog;
  for (int v : {0, 0, 100, 200}) Put16(&dlog, v);
  for (int i = 0; i < 10; ++i) dlog.push_back(0);
  Put16(&dlog, 4242);
  dlog.push_back(0);
  Bytes ditl;
  Put16(&ditl, 0);
  Item(&ditl, 4, 0, 0, 0, 0, Text("Go"));
  Bytes image = OS_RES_BUILD({{FOURCC("DLOG"), 4242, dlog}, {FOURCC("DITL"), 4242, ditl}});
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the lookup opens it.
  std::ofstream(dir + "/TAVIK Device Server.rsrc", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  // The program's file has no template 4242, so this lookup starts the search and opens the bundle
  // written above.
  auto* d = static_cast<QVDLOG*>(GET_RESOURCE(FOURCC("DLOG"), 4242));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->itemsId, 4242);
  EXPECT_NE(gAPPHOMERES, 0);
  DISPOSE_RESOURCE(d);
  auto logged = Logged();
  int failures = 0;
  for (const std::string& l : logged) failures += l.find("Openres fail") != std::string::npos;
  EXPECT_EQ(failures, 0) << "the two other bundles are not there, which is no error";

  // The search left the bundle current; the program's own file comes first again, and the item
  // list is found through the bundle the search used.
  ASSERT_TRUE(OS_RES_USE(program));
  auto* items = static_cast<QVDITEM*>(GET_RESOURCE(FOURCC("DITL"), 4242));
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(P(items[0].payload.text), "Go");
  MEM_DISPOSE_PTR(&items);
  logged = Logged();
  // The log is the evidence that the item list came by way of the bundle and not from the
  // program's own file.
  bool used = false;
  for (const std::string& l : logged) used |= l.find("UseResFile Used") != std::string::npos;
  EXPECT_TRUE(used);
  EXPECT_EQ(GET_RESOURCE(FOURCC("DLOG"), 4343), nullptr);
  // A bundle file that is there but cannot be read is an error.
  std::string other = home + "/TAVIK Media Server.app/Contents/Resources";
  std::filesystem::create_directories(other);
  std::ofstream(other + "/TAVIK Media Server.rsrc", std::ios::binary) << "not a resource file";
  // Called just to take away the lines logged so far, so that the count below belongs to the next
  // lookup.
  Logged();
  // A new id makes the search run through the bundles again. The unreadable one logs a failure,
  // and the one that is still absent logs none, which gives exactly 1.
  EXPECT_EQ(GET_RESOURCE(FOURCC("DLOG"), 4545), nullptr);
  failures = 0;
  for (const std::string& l : Logged()) failures += l.find("Openres fail") != std::string::npos;
  EXPECT_EQ(failures, 1);
  // This fixture is not ResTest, so the test itself closes the files it opened.
  _RES_KILL();
}
