// The GPI/GPO port: defaults, inversion and events, the frames of each kind on a pty or a TCP
// peer, connector pin numbering, the debounce window, the simulated board and the command file.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <fstream>

#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_keys.h"
#include "routers/ioport.h"
#include "routers/mtx_fixture.h"

namespace {

// The tests drive a port from both sides and compare what comes out: outputs go in through
// IOPORT_SET_OUTPUT, inputs through held keys, line states or peer bytes that the next IOPORT_IDLE
// picks up. Results show in three places, the recorded events, the port's stored state and the
// bytes at the far end. Settings are filled with defaults in SetUp and must be changed before
// Open, which passes them to IOPORT_NEW. Idle passes and clock steps are made by hand, so a test
// decides when an input is sampled or a window ends.
struct PinEvent {
  u16 event;
  i16 pin;
  u16 state;
  bool operator==(const PinEvent&) const = default;
};

// The refcon is the address of the fixture's events vector, so the vector must outlive the port;
// the device argument is ignored.
void RecordPin(IoportDevice*, u16 event, i16 pin, u16 state, void* refcon) {
  static_cast<std::vector<PinEvent>*>(refcon)->push_back({event, pin, state});
}

class IoportTest : public SerialTest {
 protected:
  IoportSettings settings{};
  IoportDevice* port = nullptr;
  std::vector<PinEvent> events;

  void SetUp() override {
    SerialTest::SetUp();
    // The simulated board reads modifier keys as inputs, so a key left held by an earlier test
    // would show up as an active pin.
    OS_KEYS_SET_MODIFIER_STATE(0);
    IOPORT_DEFAULT_PREFS(&settings);
  }
  void TearDown() override {
    // Some tests have already disposed their port when they end, so this call must cope with a
    // pointer that was disposed before. The port goes first because its pipe uses the pty of the
    // base fixture.
    IOPORT_DISPOSE(&port);
    OS_KEYS_SET_MODIFIER_STATE(0);
    OS_EVENT_SET_MODIFIERS(0);
    SerialTest::TearDown();
  }
  void Open(u16 kind, const char* name = "GPI") {
    settings.kind = kind;
    u8 n[34];
    QV_PSTR_FROM_C(n, name);
    port = IOPORT_NEW(n, &settings, RecordPin, &events);
    ASSERT_NE(port, nullptr);
  }
  void OpenSerial(u16 kind, const char* name = "GPI") {
    // The address has to be in the settings before Open, since the pipe is opened while the port
    // is created. ttyT0 is the near end of the pty whose far end is far[0].
    settings.address.kind = kCLS_ADR_SERIAL;
    SetP(settings.address.serialName, "ttyT0");
    Open(kind, name);
    ASSERT_TRUE(CLS_PIPE_IS_OPEN(port->pipe));
  }
  // What the far end of the pty has received (the writes are synchronous).
  std::string Wire() {
    // Three passes also show that an idle port does not repeat itself: a byte sent in the first
    // pass must appear once. Reading drains the pty, so each call returns only what came since the
    // last one.
    for (int i = 0; i < 3; ++i) IOPORT_IDLE(port);
    return Hex(ReadFarNow(far[0]));
  }
  // A tick is 1/60 s. The division rounds down, so 1 is added to be sure that n whole ticks have
  // passed: 2 ticks are 33333.3 us, which gives 33333 + 1. The u64 keeps the product from
  // overflowing 32 bits from n = 4295 on.
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000 / 60 + 1); }
  bool LoggedLine(const std::string& a) { return LoggedContains(Logged(), a); }
};

TEST_F(IoportTest, DefaultsPutKindOneAtItsOffsetAndNamesTheFirstEightOutputs) {
  const auto* raw = reinterpret_cast<const u8*>(&settings);
  // The bytes are read by offset, low byte first, so the test holds the layout of the settings and
  // not just the field values.
  EXPECT_EQ(raw[34] | raw[35] << 8, 1);
  for (int k = 0; k < 8; ++k) {
    // Each name takes 33 bytes, a length byte and up to 32 characters: output 1 is at 492, output
    // 2 at 525, output 8 at 723.
    const u8* name = raw + 492 + 33 * k;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Out " + std::to_string(k + 1));
  }
  EXPECT_EQ(settings.outputMask, 0u);
}

TEST_F(IoportTest, AnInvertedOutputStoresTheLevelAndReportsItOnceAndResendsItsByte) {
  // Each bit of the mask makes a group of eight pins an output: 1 is pins 1..8, 2 is pins 9..16,
  // 63 is all 48 pins of six groups.
  settings.outputMask = 1;
  settings.invert[0] = 1;  // pin 1
  OpenSerial(kIOPORT_PARALLEL);
  EXPECT_EQ(Wire(), "00") << "the first idle pass sends the byte at once";
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 0), 1);
  EXPECT_EQ(Wire(), "01") << "off with an invert bit is a set bit";
  EXPECT_EQ(IOPORT_GET_STATE(port, 1), 0);
  events.clear();
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 1), 1);
  EXPECT_EQ(port->state[0] & 1, 0) << "on with an invert bit is a cleared bit";
  EXPECT_EQ(IOPORT_GET_STATE(port, 1), 1);
  // The event carries the stored level, 0 here, while IOPORT_GET_STATE undoes the inversion and
  // gives 1.
  EXPECT_EQ(events, (std::vector<PinEvent>{{1010, 1, 0}}));
  EXPECT_EQ(Wire(), "00");
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 1), 1);
  EXPECT_EQ(Wire(), "00") << "the same state sends its byte again";
  EXPECT_EQ(events.size(), 1u) << "without an event";
}

TEST_F(IoportTest, PinsOutsideThePortOrOnInputGroupsAreRefused) {
  settings.outputMask = 1;
  Open(kIOPORT_DUMMY);
  // 0 and -1 lie below the first pin, 9 is in a group the mask leaves as input, 49 is just past
  // six groups of eight, and 32767 is the largest i16, where careless pin arithmetic would
  // overflow.
  for (i16 pin : {i16(0), i16(-1), i16(9), i16(49), i16(32767)}) {
    EXPECT_EQ(IOPORT_SET_OUTPUT(port, pin, 1), 0) << pin;
    EXPECT_EQ(IOPORT_GET_STATE(port, pin), 0) << pin;
  }
  IOPORT_DISPOSE(&port);
  settings.outputMask = 2;  // only pins 9..16, which a one-group port does not have
  Open(kIOPORT_PCL731);
  Logged();
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 3, 1), 0);
  EXPECT_TRUE(LoggedLine("Invalid port (Port is Input)"));
  // The check goes by the output mask: its bit 1 covers pin 9, which is taken and reported, while
  // pin 3 belongs to an input group.
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 9, 1), 1);
  EXPECT_TRUE(events == (std::vector<PinEvent>{{1010, 9, 1}}));
}

TEST_F(IoportTest, Pci1751UsesConnectorPinsAndRefusesThePinsBetweenGroups) {
  // Each row is the first or last pin of a group. The connector number is the internal one plus 0,
  // 1 or 2 in the first three groups and plus 10, 11 or 12 in the last three, so 25 becomes 35 and
  // 48 becomes 60.
  struct { i16 connector, internal; } cases[] = {{1, 1}, {8, 8}, {10, 9}, {17, 16}, {19, 17}, {26, 24},
                                                  {35, 25}, {42, 32}, {44, 33}, {51, 40}, {53, 41}, {60, 48}};
  for (auto c : cases) {
    EXPECT_EQ(_IOPORT_1751_FROM_CONNECTOR(c.connector), c.internal) << c.connector;
    EXPECT_EQ(_IOPORT_1751_PIN_MAP(c.internal), c.connector) << c.internal;
  }
  // These connector pins belong to no group: the single pins after a group, the wide gap 27..34
  // and the first one past the end. 0 is no pin number, so callers can refuse on it.
  for (i16 gap : {i16(0), i16(9), i16(18), i16(27), i16(30), i16(34), i16(43), i16(52), i16(61)})
    EXPECT_EQ(_IOPORT_1751_FROM_CONNECTOR(gap), 0) << gap;

  settings.outputMask = 63;
  Open(kIOPORT_PCI1751);
  // Taking off the third group's offset of 2 would turn 30 into internal pin 28, which is
  // connector pin 38.
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 30, 1), 0) << "30 would have switched 38";
  EXPECT_EQ(IOPORT_GET_STATE(port, 38), 0);
  Logged();
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 10, 1), 1);
  EXPECT_EQ(port->state[1], 1) << "connector 10 is internal pin 9";
  EXPECT_TRUE(LoggedLine("Dummy ADVANTECH_MIO Set Byte: port = 1, byte = 1, mask = ff"));
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 60, 1), 1);
  // Connector 60 is internal pin 48: (48 - 1) / 8 is group 5 and (48 - 1) % 8 is bit 7, hence
  // 0x80.
  EXPECT_EQ(port->state[5], 0x80);
  _IOPORT_IN_CHANGE(port, 48, 1);
  EXPECT_EQ(events.back(), (PinEvent{1010, 60, 1})) << "internal pin 48 is reported as 60";
}

TEST_F(IoportTest, TheSimulatedBoardReadsHeldModifierKeysAsActiveInputs) {
  Logged();
  Open(kIOPORT_PCL731);
  EXPECT_TRUE(LoggedLine("Dummy ADVANTECH_MIO Set Portmode: port = 0, mode = In"));
  IOPORT_IDLE(port);
  EXPECT_TRUE(events.empty()) << "no key held: every input inactive";
  // The order of the array is the order of the pins: shift is input 1, command is input 6.
  const u8 keys[6] = {kOSKEY_SHIFT, kOSKEY_OPTION, kOSKEY_CONTROL, kOSKEY_CAPSLOCK, kOSKEY_CONTEXT_CLICK, kOSKEY_COMMAND};
  for (int k = 0; k < 6; ++k) {
    events.clear();
    OS_KEYS_SET_MODIFIER_STATE(keys[k]);
    IOPORT_IDLE(port);
    EXPECT_EQ(IOPORT_GET_STATE(port, i16(k + 1)), 1) << k;
    // The release needs its own idle pass, because the board is sampled only there. No time passes
    // between the two, so with the default settings both edges are reported at once.
    OS_KEYS_SET_MODIFIER_STATE(0);
    IOPORT_IDLE(port);
    const i16 pin = i16(k + 1);
    EXPECT_EQ(events, (std::vector<PinEvent>{{1010, pin, 1}, {1010, pin, 0}})) << k;
  }
}

// The keys held at the desk reach the board through the window layer: key events as the presenter
// injects them, their modifier word read on the next pass.
TEST_F(IoportTest, ModifierKeysOfInjectedKeyEventsReachTheSimulatedBoard) {
  Open(kIOPORT_PCL731);
  IOPORT_IDLE(port);
  OS_INPUT_KEY('a', 0, kOSMOD_SHIFT | kOSMOD_COMMAND, 1);
  IOPORT_IDLE(port);
  EXPECT_EQ(IOPORT_GET_STATE(port, 1), 1) << "shift";
  EXPECT_EQ(IOPORT_GET_STATE(port, 6), 1) << "command";
  EXPECT_EQ(IOPORT_GET_STATE(port, 3), 0) << "control is not held";
  // The new modifier word replaces the old one, so shift and command drop out although no event
  // released them.
  OS_INPUT_KEY('a', 0, kOSMOD_OPTION | kOSMOD_CONTROL | kOSMOD_CAPSLOCK, 2);
  IOPORT_IDLE(port);
  for (i16 pin : {2, 3, 4}) EXPECT_EQ(IOPORT_GET_STATE(port, pin), 1) << pin;
  for (i16 pin : {1, 6}) EXPECT_EQ(IOPORT_GET_STATE(port, pin), 0) << pin;
  OS_INPUT_KEY('a', 0, 0, 3);
  IOPORT_IDLE(port);
  for (i16 pin = 1; pin <= 6; ++pin) EXPECT_EQ(IOPORT_GET_STATE(port, pin), 0) << pin;
  OSEVENT e;
  // Empties the queue of the injected key events so that none is left for a later test.
  while (OS_EVENT_RECEIVE(0, &e)) {
  }
}

TEST_F(IoportTest, AnInvertedInputReportsTheStateAfterInversion) {
  settings.invert[0] = 1;
  Open(kIOPORT_PCL731);
  OS_KEYS_SET_MODIFIER_STATE(kOSKEY_SHIFT);
  IOPORT_IDLE(port);
  // The raw input goes from 0 to 1 and 1 ^ 1 is 0. For an input, event and state agree, unlike the
  // inverted output above.
  EXPECT_EQ(events, (std::vector<PinEvent>{{1010, 1, 0}}));
  EXPECT_EQ(IOPORT_GET_STATE(port, 1), 0);
}

// Edges of input 1 at the given ticks (from the start of the window), then the window runs out.
TEST_F(IoportTest, TheDebounceWindowReportsTheFirstEdgeAndAtItsEndOnlyAChangedState) {
  struct Case {
    int edges;
    std::vector<PinEvent> expected;
  } cases[] = {
      {1, {{1010, 1, 1}}},
      {2, {{1010, 1, 1}, {1010, 1, 0}}},
      {3, {{1010, 1, 1}}},
      {4, {{1010, 1, 1}, {1010, 1, 0}}},
  };
  // The first press is reported at tick 0 and opens the window of 10 ticks. With three edges the
  // key goes down at 0, up at 2 and down at 4, so the window ends in the reported state and adds
  // nothing; with two it ends released and a 0 follows.
  for (const Case& c : cases) {
    settings.ditherTicks = 10;
    Open(kIOPORT_PCL731);
    for (int e = 0; e < c.edges; ++e) {
      OS_KEYS_SET_MODIFIER_STATE(e % 2 == 0 ? kOSKEY_SHIFT : 0);
      IOPORT_IDLE(port);
      Ticks(2);
    }
    IOPORT_IDLE(port);
    Ticks(10);
    IOPORT_IDLE(port);
    // The further 20 ticks would bring out a late or doubled report, also from a window that the
    // closing event might have opened.
    Ticks(20);
    IOPORT_IDLE(port);
    EXPECT_EQ(events, c.expected) << c.edges << " edges";
    // Disposing the port before the key is released keeps that release out of the next case's
    // events.
    IOPORT_DISPOSE(&port);
    events.clear();
    OS_KEYS_SET_MODIFIER_STATE(0);
  }
}

TEST_F(IoportTest, SerialLineStatesDriveInputsOneAndTwo) {
  OpenSerial(kIOPORT_SERIAL_LINES);
  C_CON* con = Port(0);
  IOPORT_IDLE(port);
  EXPECT_TRUE(events.empty()) << "line states not known yet";
  // 1 is an active line and 2 an inactive one; input 2 therefore raises no event here. The second
  // idle pass checks that unchanged lines stay silent.
  con->lineStates[0] = 1;
  con->lineStates[1] = 2;
  IOPORT_IDLE(port);
  IOPORT_IDLE(port);
  EXPECT_EQ(events, (std::vector<PinEvent>{{1010, 1, 1}}));
  con->lineStates[0] = 2;
  con->lineStates[1] = 1;
  IOPORT_IDLE(port);
  EXPECT_EQ(events, (std::vector<PinEvent>{{1010, 1, 1}, {1010, 1, 0}, {1010, 2, 1}}));
}

TEST_F(IoportTest, ForALg300AndKeyerFrames) {
  OpenSerial(kIOPORT_FORA_LG300);
  // The output mask is still 0, so this kind takes outputs without it. Pin 3 sends MEM02, the pin
  // less one, ahead of SPON, while pin 1 sends SPON with no MEM line.
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 3, 1), 1);
  EXPECT_EQ(Wire(), Hex("MEM02\r\nSPON\r\n"));
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 3, 0), 1);
  EXPECT_EQ(Wire(), Hex("SPOF\r\n"));
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 1), 1);
  EXPECT_EQ(Wire(), Hex("SPON\r\n"));
  IOPORT_DISPOSE(&port);

  OpenSerial(kIOPORT_FORA_KEYER);
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 1), 1);
  EXPECT_EQ(Wire(), "03 00 C1 01");
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 0), 1);
  EXPECT_EQ(Wire(), "03 00 C1 00");
  EXPECT_EQ(IOPORT_GET_STATE(port, 48), 0);
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 49, 1), 0) << "six groups at most";
}

TEST_F(IoportTest, TextOutputsResolveEscapesAndAShortCommandFileIsReadNoFurther) {
  // Pin 1: "A\x41\r" up, pin 2 down "\\q\t"; the file ends after pin 2's "Down" text.
  std::string file(2 * 128, '\0');
  const std::string up = "A\\x41\\r", down = "\\\\\\q\\t";
  // Each pin has a record of 128 bytes, the up text in the first 64 and the down text in the
  // second, each with a length byte in front. Pin 2's down text starts at 128 + 64 = 192, and the
  // file is cut to 192 + 1 + 6 = 199 bytes.
  file[0] = char(up.size());
  file.replace(1, up.size(), up);
  file[128 + 64] = char(down.size());
  file.replace(128 + 64 + 1, down.size(), down);
  file.resize(128 + 64 + 1 + down.size());
  u8 name[34];
  QV_PSTR_FROM_C(name, "Texts");
  // The file must exist before the port is opened and must bear the port's name, as the commands
  // are loaded by it.
  ASSERT_TRUE(FT_PREFS_WRITE(file.data(), file.size(), name, ap.settingsFolder, 2, nullptr));
  OpenSerial(kIOPORT_TEXT, "Texts");
  ASSERT_NE(port->commands, nullptr);
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 1), 1);
  EXPECT_EQ(Wire(), "41 41 0D");
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 2, 1), 1);
  EXPECT_EQ(Wire(), "") << "no up text for pin 2";
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 2, 0), 1);
  EXPECT_EQ(Wire(), "5C 09") << "a backslash, \\q dropped, a tab";
  // The record of pin 48 would start at 47 * 128 = 6016, far past the end of the file, so its
  // texts must be empty.
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 48, 1), 1);
  EXPECT_EQ(Wire(), "");
}

TEST_F(IoportTest, EscapesStayInsideTheirSlot) {
  // The length byte claims 255 characters but the slot holds 63 after it, so the slot size has to
  // win. The output buffer is larger than 255 and cannot be what stops the copy.
  u8 slot[64] = {255};
  std::memset(slot + 1, 'B', 63);
  u8 out[300];
  EXPECT_EQ(_IOPORT_UNESCAPE(slot, 64, out, sizeof out), 63);
  const u8 cut[] = {3, '\\', 'x', '4'};
  EXPECT_EQ(_IOPORT_UNESCAPE(cut, 4, out, sizeof out), 0) << "a \\x without two digits";
}

// Here the test is the TCP server and the port is the client that connects to it. Both run in one
// thread, so each waiting loop has to pump the network and idle the port itself, with a pass limit
// that ends a failed exchange.
class IoportHwTest : public IoportTest {
 protected:
  int listener = -1;
  u16 tcpPort = 0;
  int peer = -1;

  void OpenHw() {
    // The listener comes first because the port number it gets goes into the port's address.
    listener = RawBound(true, &tcpPort);
    settings.address = Loopback(tcpPort);
    Logged();
    Open(kIOPORT_HWGROUP);
    for (int i = 0; i < 4000 && peer < 0; ++i) {
      Pump();
      IOPORT_IDLE(port);
      OS_NET_READY_WAIT(1);
      if (Readable(listener)) peer = accept(listener, nullptr, nullptr);
    }
    ASSERT_GE(peer, 0);
    rawSockets.push_back(peer);
  }
  // Collects until n bytes are there or the passes run out. A read may take in more than n, so
  // surplus bytes fail the comparison as missing ones do.
  std::string Read(std::size_t n) {
    std::string out;
    for (int i = 0; i < 4000 && out.size() < n; ++i) {
      Pump();
      IOPORT_IDLE(port);
      OS_NET_READY_WAIT(1);
      char b[64];
      const ssize_t got = recv(peer, b, sizeof b, MSG_DONTWAIT);
      if (got > 0) out.append(b, std::size_t(got));
    }
    return Hex(out);
  }
};

TEST_F(IoportHwTest, GreetsSetsAGroupReadsInputsAndRefusesToSendWhenClosed) {
  OpenHw();
  EXPECT_EQ(Read(14), "FF FA 2C 32 00 FF F0 FF FA 2C 32 30 FF F0");
  EXPECT_TRUE(LoggedLine("(Re)Opened HW Connection"));
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 1, 1), 1);
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 3, 1), 1);
  // The byte after 33 holds the whole output group, not one pin: 01 for pin 1, then 05 for pins 1
  // and 3 together.
  EXPECT_EQ(Read(14), "FF FA 2C 33 01 FF F0 FF FA 2C 33 05 FF F0");
  const u8 frame[] = {0xFF, 0xFA, 0x2C, 0x34, 0xFE};
  ASSERT_EQ(send(peer, frame, sizeof frame, 0), ssize_t(sizeof frame));
  // Two events are already there from the outputs. The inputs follow the eight outputs and are
  // active low, so FE, with only bit 0 clear, adds one event for pin 9.
  for (int i = 0; i < 4000 && events.size() < 3; ++i) {
    Pump();
    IOPORT_IDLE(port);
    OS_NET_READY_WAIT(1);
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], (PinEvent{1010, 9, 1}));
  EXPECT_EQ(IOPORT_GET_STATE(port, 9), 1);

  CLS_PIPE_CLOSE(port->pipe);
  Logged();
  EXPECT_EQ(IOPORT_SET_OUTPUT(port, 2, 1), 1);
  EXPECT_EQ(IOPORT_GET_STATE(port, 2), 1) << "the bit changes";
  EXPECT_TRUE(LoggedLine("HW Connection is closed, can't send GPI"));
}

TEST_F(IoportTest, TheHwScannerTakesFramesSplitAcrossReads) {
  Open(kIOPORT_DUMMY);
  port->groups = 2;  // the scanner drives pins 1..16
  // The frame start is cut after FF FA and a stray 00 stands before it, so the scanner has to skip
  // noise and keep its position in the port between calls.
  const u8 a[] = {0x00, 0xFF, 0xFA}, b[] = {0x2C, 0x97, 0x01};
  _IOPORT_HW_SCAN(port, a, sizeof a);
  _IOPORT_HW_SCAN(port, b, sizeof b);
  EXPECT_EQ(events, (std::vector<PinEvent>{{1010, 1, 1}})) << "flag B: complemented, bit 0 set is active";
}

}  // namespace
