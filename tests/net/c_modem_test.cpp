// The modem on a serial port, against a scripted Hayes modem at the far end of a pseudo-terminal:
// the answer matcher, dialling, the failing answers and time-outs, the carrier watch, hanging up
// and answering a caller. Time is the stopped test clock, moved on by the tests.
#include <gtest/gtest.h>

#include <thread>

#include "framework/res.h"
#include "serial_fixture.h"

namespace {

// 1-based number of the byte that first completes the pattern, 0 when none does.
int FirstMatch(const std::string& pattern, const std::string& input) {
  Str255 p;
  SetP(p, pattern);
  C_WF wf;
  C_SETUP_WF(&wf, p);
  for (std::size_t i = 0; i < input.size(); ++i)
    if (C_TEST_WF(&wf, u8(input[i]))) return int(i + 1);
  return 0;
}

std::string ModemText(i16 item) {
  Str255 s;
  GET_IND_STRING(s, 3000, item);
  return PS(s);
}

}  // namespace

TEST(ModemMatcher, Table) {
  struct Case {
    const char* pattern;
    const char* input;
    int at;
  } cases[] = {
      {"OK\r\n", "OOK\r\n", 5},
      {"OK\r\n", "OK\r\n", 4},
      {"OK\r\n", "O\r\nOK\r\n", 7},
      {"CONNECT ~~~~\r\n", "CONNECT 9600\r\n", 14},
      {"CONNECT ~~~~\r\n", "CONNECT 14400\r\n", 15},
      {"CONNECT ~~~~~\r\n", "CONNECT 14400\r\n", 15},
      {"CONNECT ~~~~~\r\n", "CONNECT 9600\r\n", 0},
      {"BUSY\r\n", "NO ANSWER\r\n", 0},
      // A mismatch after a partial match drops that byte: the second "NO" is not seen as a start.
      {"NO CARRIER\r\n", "NO NO CARRIER\r\n", 0},
      {"NO CARRIER\r\n", "xxNO CARRIER\r\nNO CARRIER\r\n", 14},
      {"", "anything", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstMatch(c.pattern, c.input), c.at) << c.pattern << " / " << c.input;

  // Patterns are cut to 49 characters; the matcher starts over after every match.
  EXPECT_EQ(FirstMatch(std::string(60, 'a'), std::string(49, 'a')), 49);
  EXPECT_EQ(FirstMatch("ab", "ababab"), 2);
  C_WF wf;
  Str255 p;
  SetP(p, "ab");
  C_SETUP_WF(&wf, p);
  wf.position = 200;  // a damaged position starts over instead of reading past the pattern
  EXPECT_FALSE(C_TEST_WF(&wf, 'b'));
  EXPECT_FALSE(C_TEST_WF(&wf, 'a'));
  EXPECT_TRUE(C_TEST_WF(&wf, 'b'));
}

class ModemTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      Port(i)->modem = 1;
      SetP(Port(i)->dialPrefix, "0");
    }
  }
  void AdvanceMs(u64 ms) { OS_CLOCK_ADVANCE_US(ms * 1000); }

  // The modem at port i says `text`; the dial poll runs until the step moves on or it ends.
  i16 Answer(C_CON* con, int i, const std::string& text) {
    WriteFar(far[i], text);
    EXPECT_TRUE(WaitInput(con, u16(text.size())));
    const i16 step = con->modemStep;
    i16 r = 1;
    for (std::size_t n = 0; n <= text.size() && r == 1 && con->modemStep == step; ++n) r = C_OPEN_ASYNC_TEST(con);
    return r;
  }
  C_CON* StartDial(int i, const char* number) {
    Str255 phone;
    SetP(phone, number);
    return C_OPEN_ASYNC(i16(i), phone);
  }
  // A dialled and connected port, without an initialisation string.
  C_CON* Connected(int i) {
    Port(i)->modemInit[0] = 0;
    C_CON* con = StartDial(i, "42");
    EXPECT_EQ(ReadFar(far[i], 3), "AT\r");
    EXPECT_EQ(Answer(con, i, "OK\r\n"), 1);
    EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
    EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
    EXPECT_EQ(ReadFar(far[i], 8), "ATDT042\r");
    EXPECT_EQ(Answer(con, i, "CONNECT 9600\r\n"), 0);
    return con;
  }
};

TEST_F(ModemTest, DialsInOrderAndConnects) {
  C_CON* con = StartDial(0, "5551234");
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(ReadFar(far[0], 3), "AT\r");
  EXPECT_EQ(Answer(con, 0, "OK\r\n"), 1);
  EXPECT_EQ(con->modemStep, 2);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  const std::string init = "ATE0Q0V1X4&K3\\N0\r";
  EXPECT_EQ(ReadFar(far[0], init.size()), init);
  EXPECT_EQ(Answer(con, 0, "OOK\r\n"), 1);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  EXPECT_EQ(ReadFar(far[0], 13), "ATDT05551234\r");
  EXPECT_EQ(ReadFarNow(far[0]), "");
  EXPECT_EQ(Answer(con, 0, "CONNECT 9600\r\n"), 0);
  EXPECT_EQ(con->modemStep, kC_MODEM_CONNECTED);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 0);
  EXPECT_TRUE(LoggedContains(Logged(), "Modems Connected", "ttyT0"));

  // Data flows; "NO CARRIER" in it is the line going down.
  WriteFar(far[0], "hello");
  ASSERT_TRUE(WaitInput(con, 5));
  u8 buf[64];
  u16 length = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, sizeof buf));
  EXPECT_EQ(length, 5);
  WriteFar(far[0], "xyNO CARRIER\r\n");
  ASSERT_TRUE(WaitInput(con, 14));
  length = 0;
  EXPECT_FALSE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, sizeof buf));
  EXPECT_EQ(length, 0);
}

TEST_F(ModemTest, PulseDialling) {
  Port(0)->dialMode = 1;
  Port(0)->modemInit[0] = 0;
  C_CON* con = StartDial(0, "7");
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(ReadFar(far[0], 3), "AT\r");
  EXPECT_EQ(Answer(con, 0, "OK\r\n"), 1);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  EXPECT_EQ(ReadFar(far[0], 7), "ATDP07\r");
}

TEST_F(ModemTest, FailingAnswersCloseWithoutHangingUp) {
  struct Case {
    const char* answer;
    i16 item;
  } cases[] = {{"BUSY\r\n", 11}, {"NO CARRIER\r\n", 9}, {"NO DIALTONE\r\n", 10}, {"NO ANSWER\r\n", 12},
               {"ERROR\r\n", 13}};
  for (const Case& c : cases) {
    Port(0)->modemInit[0] = 0;
    C_CON* con = StartDial(0, "42");
    ASSERT_NE(con, nullptr);
    ReadFar(far[0], 3);
    ASSERT_EQ(Answer(con, 0, "OK\r\n"), 1);
    C_OPEN_ASYNC_TEST(con);
    C_OPEN_ASYNC_TEST(con);
    ASSERT_EQ(ReadFar(far[0], 8), "ATDT042\r");
    EXPECT_EQ(Answer(con, 0, c.answer), -1) << c.answer;
    EXPECT_EQ(con->state, kC_STATE_CLOSED);
    EXPECT_EQ(con->modem, 1) << "the modem flag stays";
    EXPECT_EQ(con->modemContext, nullptr);
    EXPECT_TRUE(LoggedContains(Logged(), ModemText(c.item) + " [-1]", "C_MODEM_CONNECT")) << c.answer;
    EXPECT_EQ(ReadFarNow(far[0]), "") << "no hang-up sequence";
  }
  EXPECT_FALSE(ModemText(11).empty());
}

TEST_F(ModemTest, SilenceTimesOut) {
  // Sixty seconds after the dial command the modem is told to stop dialling.
  Port(0)->modemInit[0] = 0;
  C_CON* con = StartDial(0, "42");
  ReadFar(far[0], 3);
  ASSERT_EQ(Answer(con, 0, "OK\r\n"), 1);
  C_OPEN_ASYNC_TEST(con);
  C_OPEN_ASYNC_TEST(con);
  ASSERT_EQ(ReadFar(far[0], 8), "ATDT042\r");
  AdvanceMs(59000);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  AdvanceMs(1100);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), -1);
  EXPECT_EQ(ReadFar(far[0], 1), "\r");
  EXPECT_EQ(con->state, kC_STATE_CLOSED);
  EXPECT_TRUE(LoggedContains(Logged(), ModemText(15) + " [-1]", "C_MODEM_CONNECT"));

  // A modem that never says OK gives up after 20 s.
  con = StartDial(0, "42");
  ASSERT_NE(con, nullptr);
  AdvanceMs(19000);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  AdvanceMs(1100);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), -1);
  EXPECT_TRUE(LoggedContains(Logged(), ModemText(15), "C_MODEM_CONNECT"));
}

TEST_F(ModemTest, RefusesToDialWithoutANumber) {
  Str255 none = {0};
  EXPECT_EQ(C_OPEN_ASYNC(0, none), nullptr);
  EXPECT_EQ(C_OPEN_ASYNC(0, nullptr), nullptr);
  EXPECT_EQ(Port(0)->state, kC_STATE_NEVER);
  Str255 longNumber;
  SetP(longNumber, std::string(40, '5'));
  ASSERT_NE(C_OPEN_ASYNC(0, longNumber), nullptr);
  EXPECT_EQ(longNumber[0], 31) << "the caller's number is cut too";
  EXPECT_EQ(Port(0)->phone[0], 31);
}

TEST_F(ModemTest, HangsUpInTimedSteps) {
  C_CON* con = Connected(0);
  Logged();
  C_CLOSE_ASYNC(con);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(ReadFar(far[0], 3), "+++");
  AdvanceMs(2900);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(ReadFarNow(far[0]), "");
  AdvanceMs(200);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(ReadFar(far[0], 8), "+++ATH0\r");
  AdvanceMs(9900);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_FALSE(LoggedContains(Logged(), "Modems Disonnected"));
  AdvanceMs(200);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 1);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(con), 0);
  EXPECT_EQ(con->state, kC_STATE_CLOSED);
  EXPECT_TRUE(LoggedContains(Logged(), "Modems Disonnected", "ttyT0"));
  EXPECT_EQ(ReadFarNow(far[0]), "");
}

TEST_F(ModemTest, EachConnectionKeepsItsOwnHangUpPause) {
  C_CON* a = Connected(0);
  C_CON* b = Connected(1);
  C_CLOSE_ASYNC(a);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(a), 1);
  AdvanceMs(2000);
  C_CLOSE_ASYNC(b);
  EXPECT_EQ(C_CLOSE_ASYNC_TEST(b), 1);
  EXPECT_EQ(ReadFar(far[0], 3), "+++");
  EXPECT_EQ(ReadFar(far[1], 3), "+++");
  AdvanceMs(1100);  // a's 3 s are over, b's are not
  for (int i = 0; i < 2; ++i) {
    C_CLOSE_ASYNC_TEST(a);
    C_CLOSE_ASYNC_TEST(b);
  }
  EXPECT_EQ(ReadFar(far[0], 8), "+++ATH0\r");
  EXPECT_EQ(ReadFarNow(far[1]), "");
  AdvanceMs(2000);
  for (int i = 0; i < 2; ++i) C_CLOSE_ASYNC_TEST(b);
  EXPECT_EQ(ReadFar(far[1], 8), "+++ATH0\r");
}

TEST_F(ModemTest, AnswersACaller) {
  // The modem: "OK" to every command, while the listen set-up waits (it blocks its caller).
  std::vector<std::string> commands;
  std::thread modem([&] {
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (commands.size() < 3 && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {far[1], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[128];
      const ssize_t n = read(far[1], buf, sizeof buf);
      if (n > 0) pending.append(buf, std::size_t(n));
      for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
        commands.push_back(pending.substr(0, cr + 1));
        pending.erase(0, cr + 1);
        (void)!write(far[1], "OK\r\n", 4);
      }
    }
  });
  C_CON* con = C_LISTEN(1);
  modem.join();
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(commands, (std::vector<std::string>{"AT\r", "ATE0Q0V1X4&K3\\N0\r", "ATS0=0\r"}));
  EXPECT_FALSE(C_LISTEN_DONE(con));

  WriteFar(far[1], "RING\r\n");
  ASSERT_TRUE(WaitInput(con, 6));
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(C_LISTEN_DONE(con));
  EXPECT_EQ(ReadFar(far[1], 4), "ATA\r");
  EXPECT_TRUE(LoggedContains(Logged(), "Ring...", "ttyT1"));

  WriteFar(far[1], "CONNECT 19200\r\n");
  ASSERT_TRUE(WaitInput(con, 15));
  bool done = false;
  for (int i = 0; i < 15 && !done; ++i) done = C_LISTEN_DONE(con);
  EXPECT_TRUE(done);
  EXPECT_TRUE(C_ACCEPT(con));
  EXPECT_TRUE(LoggedContains(Logged(), "Modem Connected...", "ttyT1"));
}
