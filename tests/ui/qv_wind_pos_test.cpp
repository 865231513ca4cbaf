// Remembered window places and row-view column layouts: the two settings files as stored bytes,
// restoring on the first show, cascading, visibility, and files a user has edited.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/qv_apbe.h"
#include "ui/qv_wind_pos.h"
#include "wind_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kClass = FOURCC("posi");

// A stand-in row view: the element's control state holds its column table.
struct FakeRowView {
  // The defaults of 3 columns and a non-zero header are the combination whose saved table is
  // applied again; the row-view test varies both.
  u16 columnCount = 3;
  u16 headerHeight = 16;
  u8 columns[120]{};
};

// Stands in for the row view's own accessor: it reports the column count and header height and
// returns the live table, so one call can serve both saving and restoring. A non-null apply is
// copied in first. The control state must point to a FakeRowView, as it is dereferenced unchecked.
u8* FakeColumns(QVELEMENT* e, u16* count, u16* header, const u8* apply) {
  auto* rv = static_cast<FakeRowView*>(e->controlState);
  *count = rv->columnCount;
  *header = rv->headerHeight;
  // The whole 120-byte table is copied whatever the column count is, so apply must have that many
  // readable bytes.
  if (apply) std::memcpy(rv->columns, apply, sizeof rv->columns);
  return rv->columns;
}

// Most tests run the same round: open a window, place it, kill it so its record is taken, restart
// the layer so the record passes through the file, then open a window of the same class and see
// what its first show does.
class WindPos : public WindFixture {
 protected:
  void SetUp() override {
    WindFixture::SetUp();
    QV_WIND_SET_ROWVIEW_COLUMNS(FakeColumns);
  }
  // The base teardown runs while the column callback is still registered, and only then is the
  // callback removed so that it can't reach later tests.
  void TearDown() override {
    WindFixture::TearDown();
    QV_WIND_SET_ROWVIEW_COLUMNS(nullptr);
  }
  std::string File(const char* name) const { return SettingsDir() + "/" + name + ".intel"; }
  // A file that can't be opened gives an empty vector.
  std::vector<u8> Read(const char* name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const char* name, const void* data, std::size_t size) const {
    fs::create_directories(SettingsDir());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and a following _QV_WIND_INIT reads it whole.
    std::ofstream(File(name), std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
  }
  // Quits the window layer (writing both files) and starts it again (reading them).
  static void Restart() {
    _QV_WIND_KILL_ALL();
    _QV_WIND_INIT();
  }
  static QVWIND* Document(u32 classId = kClass, u32 extra = 0) {
    return QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE | kQVVIEW_GROW | kQVVIEW_DOCUMENT | extra, RecordingHook, nullptr, 0,
                           nullptr, classId);
  }
  // Builds a Pascal string, with the length in byte 0 and the text after it. The title must not
  // exceed 255 characters, all that fits behind the length byte.
  static void SetTitle(QVWIND* w, const std::string& t) {
    Str255 s{};
    s[0] = u8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
    QV_VIEW_SET_PROPERTY(w->view, 6, 0, s);
  }
  // The view reports unsigned values, horizontal first, while QVPOINT is signed and vertical
  // first. The cast brings back negative places: 65526 becomes -10.
  static QVPOINT Pos(QVWIND* w) {
    u16 h = 0, v = 0;
    QV_VIEW_GET_POS(w->view, &h, &v);
    return QVPOINT{i16(v), i16(h)};
  }
  static QVVIEWSIZE Size(QVWIND* w) {
    u16 width = 0, height = 0;
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    return QVVIEWSIZE{i16(height), i16(width)};
  }
  // Takes its arguments in the order the record stores them, top, left, height, width; the view
  // calls want each pair the other way round.
  static void Place(QVWIND* w, i16 top, i16 left, u16 height, u16 width) {
    QV_VIEW_SET_SIZE(w->view, width, height, 0);
    QV_VIEW_SET_POS_EXTENDED(w->view, left, top, 0);
  }
  // Changes just the restore bit, leaving other behavior flags as they are.
  static void Restore(bool on) {
    u32& f = QV_CORE_GET_BEHAVIOR()->windowFlags;
    f = on ? (f | kQVBEHA_WIND_RESTORE) : (f & ~kQVBEHA_WIND_RESTORE);
  }
};

TEST_F(WindPos, AClosedWindowIsStoredAsOneRecordOfItsPlaceAndTitle) {
  QVWIND* w = Document();
  QV_WIND_SHOW(w);
  SetTitle(w, "Deck Monitor");
  // Four different values, so that swapped fields in the record would show up below.
  Place(w, 120, 80, 200, 300);
  QV_WIND_KILL(w);
  Restart();
  const std::vector<u8> bytes = Read("Desktop Layout");
  ASSERT_EQ(bytes.size(), 104u);
  WINDPOSREC r{};
  std::memcpy(&r, bytes.data(), sizeof r);
  EXPECT_EQ(r.classId, kClass);
  EXPECT_EQ(r.dlogId, 0);
  EXPECT_EQ(r.layerBits, u32(kQVVIEW_DOCUMENT));
  EXPECT_EQ(bytes[12], 1);  // visibility kept
  EXPECT_EQ(bytes[13], 1);  // it was visible
  EXPECT_EQ(bytes[14], 0);  // not minimised
  EXPECT_EQ((std::vector<i16>{r.top, r.left, r.height, r.width}), (std::vector<i16>{120, 80, 200, 300}));
  // The title is a Pascal string too: its length is at byte 24 and its text starts at 25. The
  // 64-byte field ends at 87, and the remaining 16 bytes of the record must be zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 25), bytes[24]), "Deck Monitor");
  for (std::size_t i = 88; i < 104; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(WindPos, TheFirstShowRestoresThePlaceOnlyWhileRestoringIsOn) {
  QVWIND* w = Document();
  QV_WIND_SHOW(w);
  Place(w, 150, 90, 210, 320);
  QV_WIND_KILL(w);
  Restart();
  // Both passes rely on the one record stored above, so the first must not replace it with its own
  // place, 160 and 100; hence the class change before each kill.
  for (bool on : {false, true}) {
    Restore(on);
    QVWIND* again = Document();
    const QVPOINT before = Pos(again);
    QV_WIND_SHOW_PREFERED(again);
    if (on) {
      EXPECT_EQ(Pos(again).v, 150);
      EXPECT_EQ(Pos(again).h, 90);
      EXPECT_EQ(Size(again).height, 210);
      EXPECT_EQ(Size(again).width, 320);
      EXPECT_EQ(again->view->place.zoomState, 3);
    } else {
      EXPECT_EQ(Pos(again).v, before.v);
      EXPECT_EQ(Pos(again).h, before.h);
    }
    EXPECT_TRUE(again->view->visible);
    // only the first show restores: moved, hidden and shown, it stays where it was moved
    Place(again, 160, 100, 210, 320);
    QV_WIND_HIDE(again);
    QV_WIND_SHOW(again);
    EXPECT_EQ(Pos(again).v, 160);
    QV_WIND_SET_PROPERTY(again, 0, 0, nullptr);  // a class of its own: closing it leaves the record alone
    QV_WIND_KILL(again);
  }
}

TEST_F(WindPos, ASecondWindowOfAKindCascadesFromTheFirstWithItsSize) {
  QVWIND* w = Document();
  QV_WIND_SHOW(w);
  Place(w, 100, 60, 180, 260);
  QV_WIND_KILL(w);
  Restart();
  Restore(true);
  QVWIND* first = Document();
  QV_WIND_SHOW(first);
  // Moved away from the restored place, so the expected values below can only come from the open
  // first window and not from the record's 100, 60, 180, 260.
  Place(first, 130, 70, 150, 240);
  QVWIND* second = Document();
  QV_WIND_SHOW(second);
  // The step down and right is the second window's own frame thickness at the top and left.
  EXPECT_EQ(Pos(second).v, 130 + second->view->frameTop);
  EXPECT_EQ(Pos(second).h, 70 + second->view->frameLeft);
  EXPECT_EQ(Size(second).height, 150);
  EXPECT_EQ(Size(second).width, 240);
}

TEST_F(WindPos, AWindowWithUserFlagTwoComesBackShownAPlainDocumentStaysHidden) {
  struct Case {
    bool userFlag2;
    bool shownAgain;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.userFlag2);
    QVWIND* w = Document();
    QV_WIND_SHOW(w);
    if (c.userFlag2) QV_WIND_SET_PROPERTY(w, 7, 1, nullptr);
    QV_WIND_HIDE(w);
    QV_WIND_KILL(w);
    Restart();
    // Byte 12 says whether the stored visibility counts. With 0 the window is shown although it
    // was hidden when killed; with 1 it stays hidden.
    EXPECT_EQ(Read("Desktop Layout")[12], c.userFlag2 ? 0 : 1);
    Restore(true);
    QVWIND* again = Document();
    QV_WIND_SHOW_PREFERED(again);
    EXPECT_EQ(bool(again->view->visible), c.shownAgain);
    // The first show is used up even when it leaves the window hidden.
    EXPECT_FALSE(again->flags & kQVWIND_POSITION_PENDING);
    QV_WIND_KILL(again);
    Restart();
    // Restoring goes off again so that the next case's first window doesn't start from this case's
    // record.
    Restore(false);
  }
}

TEST_F(WindPos, WindowsThatKeepNoPlaceAndTheForgetFlagLeaveNoRecord) {
  QVWIND* noPlace = Document(kClass, kQVVIEW_NO_PLACE);
  QV_WIND_SHOW(noPlace);
  QV_WIND_KILL(noPlace);
  // Set only after the first window is gone, so each of the two reasons for keeping no record is
  // tested by itself.
  QV_CORE_GET_BEHAVIOR()->windowFlags |= kQVBEHA_WIND_FORGET;
  QVWIND* forgotten = Document(FOURCC("othr"));
  QV_WIND_SHOW(forgotten);
  QV_WIND_KILL(forgotten);
  EXPECT_TRUE(gAUTOPOSI.empty());
}

TEST_F(WindPos, AnEditedFileIsReadWithEveryLengthChecked) {
  // two whole records, a partial third; the first titled with a length byte past its field
  std::vector<u8> bytes(104 * 2 + 50, 0);
  WINDPOSREC r{};
  r.classId = kClass;
  r.layerBits = kQVVIEW_DOCUMENT;
  r.keepsVisibility = 1;
  r.visible = 1;
  r.top = 140, r.left = 50, r.height = 100, r.width = 200;
  // The field has room for 63 characters after its length byte, so 255 must be cut to 63.
  // Otherwise the title would run on into the B bytes set below.
  r.title[0] = 255;
  std::memset(r.title + 1, 'A', 63);
  std::memset(r.zero88, 'B', sizeof r.zero88);  // what lies past the title field is not part of it
  std::memcpy(bytes.data(), &r, sizeof r);
  Write("Desktop Layout", bytes.data(), bytes.size());
  _QV_WIND_INIT();
  // The file has 258 bytes, which is two records of 104 and 50 bytes over. The partial record is
  // dropped, while the all-zero second one still counts.
  ASSERT_EQ(gAUTOPOSI.size(), 2u);
  EXPECT_EQ(gAUTOPOSI[0].title[0], 63);
  // a window placed by its title finds the record by the 63 characters kept
  Restore(true);
  QVWIND* w = Document(kClass, kQVVIEW_PLACE_BY_TITLE);
  // Small letters against the stored capitals: the title lookup must ignore case.
  SetTitle(w, std::string(63, 'a'));
  QV_WIND_SHOW(w);
  EXPECT_EQ(Pos(w).v, 140);
  EXPECT_EQ(Pos(w).h, 50);
}

TEST_F(WindPos, RowViewColumnsAreSavedPerKindAndAppliedToAMatchingRowView) {
  FakeRowView saved;
  // The bytes run from 1 to 120, none of them zero, so a table that was applied can't be confused
  // with a fresh, zeroed one.
  for (u8 i = 0; i < 120; ++i) saved.columns[i] = u8(i + 1);
  QVWIND* w = Document();
  QVELEMENT* e = Add(w, kQVELEM_ROWVIEW, 4);
  e->controlState = &saved;
  QV_WIND_KILL(w);
  Restart();
  const std::vector<u8> bytes = Read("Listview Layouts 2");
  ASSERT_EQ(bytes.size(), 136u);
  WINDROVIREC r{};
  std::memcpy(&r, bytes.data(), sizeof r);
  EXPECT_EQ(r.classId, kClass);
  EXPECT_EQ(r.element, 4);
  EXPECT_EQ(r.version, 4);
  EXPECT_EQ(r.columnCount, 3);
  EXPECT_EQ(r.maxColumns, 30);
  EXPECT_EQ(0, std::memcmp(r.columns, saved.columns, 120));

  struct Case {
    u16 columnCount, header;
    bool applied;
  };
  // The saved table is applied only if the column count equals the stored 3 and the header height
  // isn't zero; each failing case breaks one of these conditions.
  for (const Case c : {Case{3, 16, true}, Case{4, 16, false}, Case{3, 0, false}}) {
    FakeRowView fresh;
    fresh.columnCount = c.columnCount;
    fresh.headerHeight = c.header;
    QVWIND* again = Document();
    QVELEMENT* rv = Add(again, kQVELEM_ROWVIEW, 4);
    rv->controlState = &fresh;
    QV_WIND_SHOW(again);
    EXPECT_EQ(std::memcmp(fresh.columns, saved.columns, 120) == 0, c.applied) << c.columnCount << " " << c.header;
    // Detached before the kill, so that this case's table isn't there to be saved over the record
    // the next case depends on.
    rv->controlState = nullptr;
    QV_WIND_KILL(again);
  }
}

TEST_F(WindPos, ALayoutsFileOfAnOlderVersionIsIgnoredAndRewrittenAtQuit) {
  WINDROVIREC old{};
  old.classId = kClass;
  old.element = 4;
  // Class, element and column count all match the row view added below, which leaves the version,
  // 3 against the current 4, as the reason to reject the record.
  old.version = 3;
  old.columnCount = 3;
  old.maxColumns = 30;
  std::memset(old.columns, 0x55, sizeof old.columns);
  Write("Listview Layouts 2", &old, sizeof old);
  _QV_WIND_INIT();
  EXPECT_TRUE(gAUTOROVI.empty());
  FakeRowView rows;
  QVWIND* w = Document();
  QVELEMENT* e = Add(w, kQVELEM_ROWVIEW, 4);
  e->controlState = &rows;
  QV_WIND_SHOW(w);
  EXPECT_EQ(rows.columns[0], 0);  // nothing of the old file reached the row view
  QV_WIND_KILL(w);
  Restart();
  const std::vector<u8> bytes = Read("Listview Layouts 2");
  // Exactly one record: the new one is written and the old one isn't carried along.
  ASSERT_EQ(bytes.size(), 136u);
  EXPECT_EQ(bytes[6], 4);   // the version
  EXPECT_EQ(bytes[12], 30);  // the maximum column count
  EXPECT_EQ(bytes[14], 0);
}

}  // namespace
