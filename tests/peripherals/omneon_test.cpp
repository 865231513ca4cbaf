// The Omneon back end: its settings record, which settings open a player, and the refused
// requests whose "Testclip" events reach the owner one per idle pass, stamped with the time they
// were queued.
#include "peripherals/omneon.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "platform/os_clock.h"

namespace {

// Drives the player calls directly and checks what comes back through a recording callback. The
// fixture passes itself as the refcon, so Hook can turn each callback into a Report in one shared
// list, in order of arrival. Requests only queue events; a Report appears when a test calls the
// idle function, so tests look at the list before and after idling. Each player a test opens has
// to be closed by that test, as the fixture closes none.
struct Report {
  void* player;
  u32 message, state;
  i32 result;
  std::string name;
  u32 time;
  std::uintptr_t reference;
};

class OmneonTest : public LoggedTest {
 protected:
  std::vector<Report> reports;

  // data1 is read as a length-prefixed name: byte 0 is the length and the text follows without a
  // terminator. data2 points at a four-byte time, copied with memcpy so its alignment does not
  // matter; when it is null the time stays 0.
  static u32 Hook(void* player, u32 message, u32 state, i32 result, void* data1, void* data2,
                  std::uintptr_t reference, void* refcon) {
    const u8* name = static_cast<const u8*>(data1);
    u32 time = 0;
    if (data2) std::memcpy(&time, data2, sizeof time);
    static_cast<OmneonTest*>(refcon)->reports.push_back(
        {player, message, state, result, std::string(reinterpret_cast<const char*>(name + 1), name[0]), time, reference});
    return 0;
  }
  OMNEON_PLR* Open() {
    OmneonSettings s;
    OMNEON_INIT_PREFS(&s);
    return OMNEON_PLR_OPEN(&s, Hook, this);
  }
  static std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
};

TEST_F(OmneonTest, SettingsAreThreeSixtyFourByteNamesWithTheirDefaults) {
  static_assert(offsetof(OmneonSettings, director) == 0 && offsetof(OmneonSettings, player) == 64 &&
                offsetof(OmneonSettings, path) == 128);
  OmneonSettings s;
  // Fills the record with a non-zero pattern first, so the zeros checked below can only come from
  // OMNEON_INIT_PREFS.
  std::memset(&s, 0xAB, sizeof s);
  OMNEON_INIT_PREFS(&s);
  EXPECT_EQ(Text(s.director), "Director");
  EXPECT_EQ(Text(s.player), "Player");
  EXPECT_EQ(s.path[0], 0);
  // Starts at 9, after the length byte and the eight letters of "Director"; the rest of the
  // 64-byte field must be zero.
  for (std::size_t i = 1 + 8; i < 64; ++i) EXPECT_EQ(s.director[i], 0) << i;
  // Without windows nothing is asked: the fields stay and the edit answers not confirmed.
  QV_PSTR_FROM_C(s.path, "/clips");
  EXPECT_EQ(OMNEON_EDIT_PREFS(&s), 0);
  EXPECT_EQ(Text(s.director), "Director");
  EXPECT_EQ(Text(s.path), "/clips");
}

TEST_F(OmneonTest, APlayerOpensOnlyWithADirectorAndAPlayerName) {
  struct Case {
    const char *director, *player;
    bool opens;
  };
  // Emptying either name alone is enough to refuse the open, while an address in place of the
  // default director name is accepted like any other text.
  for (const Case& c : {Case{"Director", "Player", true}, Case{"", "Player", false}, Case{"Director", "", false},
                        Case{"10.0.0.7", "P1", true}}) {
    OmneonSettings s;
    OMNEON_INIT_PREFS(&s);
    QV_PSTR_FROM_C(s.director, c.director);
    QV_PSTR_FROM_C(s.player, c.player);
    OMNEON_PLR* p = OMNEON_PLR_OPEN(&s, Hook, this);
    EXPECT_EQ(p != nullptr, c.opens) << c.director << "/" << c.player;
    if (p) {
      EXPECT_EQ(Text(p->settings.director), c.director);
      EXPECT_EQ(OMNEON_PLR_CLOSE(p), 1);
    }
  }
  EXPECT_EQ(OMNEON_PLR_OPEN(nullptr, Hook, this), nullptr);
}

TEST_F(OmneonTest, EveryRequestFailsAndItsTestClipIsReportedAddedOnTheNextIdle) {
  OMNEON_PLR* p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(OMNEON_PLR_IDLE(p), 0) << "nothing queued";
  QVT first;
  QVT_GET(&first);
  EXPECT_EQ(OMNEON_PLR_CONTROL(p, 13, 0, "\004News", nullptr, nullptr, 0, 77), 0);
  // Two seconds pass between the requests so that their time codes differ. Without that, the order
  // check below could not tell the first event from the second.
  OS_CLOCK_ADVANCE_US(2000000);
  QVT second;
  QVT_GET(&second);
  EXPECT_EQ(OMNEON_PLR_CONTROL(p, 6, 100, nullptr, nullptr, nullptr, 5, 78), 0);
  EXPECT_TRUE(reports.empty()) << "a refused request reports nothing at once";

  EXPECT_EQ(OMNEON_PLR_IDLE(p), 1);
  ASSERT_EQ(reports.size(), 1u) << "one event per pass";
  EXPECT_EQ(OMNEON_PLR_IDLE(p), 1);
  EXPECT_EQ(OMNEON_PLR_IDLE(p), 0);
  ASSERT_EQ(reports.size(), 2u);
  // Compares the times as raw four-byte words, the same form in which Hook copies them out of
  // data2.
  u32 words[2];
  std::memcpy(&words[0], &first, 4);
  std::memcpy(&words[1], &second, 4);
  EXPECT_NE(words[0], words[1]);
  for (std::size_t i = 0; i < 2; ++i) {
    const Report& r = reports[i];
    EXPECT_EQ(r.player, p);
    EXPECT_EQ(r.message, kOMNEON_MSG_ADDED);
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.name, "Testclip");
    EXPECT_EQ(r.time, words[i]) << "the time code of the request, oldest first";
    EXPECT_EQ(r.reference, 0u);
  }
  EXPECT_EQ(OMNEON_PLR_CLOSE(p), 1);
}

TEST_F(OmneonTest, ClosingReleasesQueuedEventsAndOnlyOpenPlayersClose) {
  OMNEON_PLR* a = Open();
  OMNEON_PLR* b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // One event waits on a and two on b, so closing b has to remove its own events and leave the one
  // that a reports later.
  OMNEON_PLR_CONTROL(a, 7, 0, nullptr, nullptr, nullptr, 0, 0);
  OMNEON_PLR_CONTROL(b, 7, 0, nullptr, nullptr, nullptr, 0, 0);
  OMNEON_PLR_CONTROL(b, 7, 0, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(OMNEON_PLR_CLOSE(b), 1) << "its two queued events go with it";
  EXPECT_EQ(OMNEON_PLR_CLOSE(b), 0) << "already closed";
  EXPECT_EQ(OMNEON_PLR_CLOSE(nullptr), 0);
  EXPECT_EQ(OMNEON_PLR_IDLE(a), 1) << "the other player is untouched";
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].player, a);
  EXPECT_EQ(OMNEON_PLR_CLOSE(a), 1);
}

}  // namespace
