// The DekoCast player over a Deko connection to a loopback port nobody serves: template files of
// the home folder load into slots named by the clip reference, Play queues the slot's recall, and
// the commands without an effect end with 0.
#include <fstream>

#include "mpr_fixture.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "peripherals/deko.h"
#include "support/free_port.h"

namespace {

// Drives the Deko player through its commands and reads the outcome from the completions and from
// the driver's queue. Templates are written to the home folder, opened as clips, and the clip
// reference from the open's completion is used for the commands that follow. Since nobody answers
// on the port, a queued recall is the evidence that Play worked.
constexpr u32 kDK = 21;

class DekoPlayerTest : public PlayerTest {
 protected:
  // The network layer comes up before a test starts the player that connects through it.
  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
  }
  // Fills the player's defaults first and copies the connection settings in last, so the loopback
  // address is what the player finds.
  static DEVSETUP DkSetup() {
    DEVSETUP s = Setup(kMPR_DEKO, "Titles", kDK);
    EXPECT_EQ(_MPR_DEV_MAIN_DEKO(nullptr, kMPR_SEL_DEFAULTS, &s), 1u);
    DekoSettings d;
    DEKO_INIT_PREFS(&d);
    CLS_ADR_SET_TCPIP(&d.address, 0x7F000001, u16(FreeLoopbackPort()));
    std::memcpy(s.driver, &d, sizeof d);
    return s;
  }
  static DEKO* Deko() { return static_cast<DEKO*>(_MPR_DEV_FIND(nullptr, kDK, 0)->driver); }
  // Returns the error of the last completion after two idle passes. 99 stands for no completion at
  // all, which keeps silence apart from success.
  i32 Command(u16 cmd, const void* data = nullptr, u32 clipRef = 0) {
    done.clear();
    EXPECT_TRUE(Send(kDK, cmd, data, nullptr, 0, clipRef));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  static CLIPSPEC Clip(const char* name) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(c.name, name, 63);
    return c;
  }
  // Counts recall entries for one slot; the comparison adds 1 for a match and 0 otherwise.
  static u32 Recalls(u32 slot) {
    u32 n = 0;
    for (const DekoEntry& e : Deko()->queue) n += e.kind == kDEKO_RECALL && e.slotId == slot;
    return n;
  }
};

TEST_F(DekoPlayerTest, PlayQueuesTheRecallOfTheClipsSlot) {
  std::ofstream(home + "/lower third.txt") << "12 7\r\n3\tHello\n";
  StartWith({DkSetup()});
  ASSERT_NE(Deko(), nullptr);
  EXPECT_EQ(SMPTE_WORD(_MPR_DEV_FIND(nullptr, kDK, 0)->setup.timing[kMPR_T_PLAY]), SMPTE_MAKE(0, 0, 2, 0));
  const CLIPSPEC c = Clip("lower third.txt");
  ASSERT_EQ(Command(kMPR_OPEN_PLAY, &c), 0);
  // The reference doubles as the slot number, which is why Recalls takes it directly.
  const u32 ref = done.back().clipRef;
  // Opening loads the template but queues no recall; that waits for Play.
  EXPECT_EQ(Recalls(ref), 0u);
  ASSERT_EQ(Command(kMPR_PLAY, nullptr, ref), 0);
  EXPECT_EQ(Recalls(ref), 1u);
  CLIPSELECTION sel{};
  sel.flags = kCLIPSEL_TC;
  EXPECT_EQ(Command(kMPR_GOTO, &sel, ref), 0);
  EXPECT_EQ(Command(kMPR_STOP, nullptr, ref), 0);
  EXPECT_EQ(Command(kMPR_EJECT, nullptr, ref), -1) << "codes above 14 are not taken";
  EXPECT_EQ(Command(kMPR_CLOSE_PLAY, nullptr, ref), 0);
  EXPECT_EQ(Command(kMPR_PLAY, nullptr, ref), kMPR_ERR_NOT_OPEN);
}

TEST_F(DekoPlayerTest, TemplatesThatCannotBeReadOrResolvedAreRefused) {
  // A recall longer than the generator takes.
  std::ofstream(home + "/long recall.txt") << "123456789012345678901234567890\n";
  StartWith({DkSetup()});
  struct Case { const char* name; i32 error; };
  // Parent paths and dotted names get the same answer as a missing file. The 30-digit recall is
  // found and then refused with an error of its own.
  const Case cases[] = {{"missing.txt", kMPR_ERR_NOT_FOUND}, {"../etc.txt", kMPR_ERR_NOT_FOUND},
                        {".hidden", kMPR_ERR_NOT_FOUND}, {"long recall.txt", kMPR_ERR_SOUND}};
  for (const Case& k : cases) {
    const CLIPSPEC c = Clip(k.name);
    EXPECT_EQ(Command(kMPR_OPEN_PLAY, &c), k.error) << k.name;
  }
}

}  // namespace
