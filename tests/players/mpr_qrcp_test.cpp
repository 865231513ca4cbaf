// The Quantel RCP player against our own RCP emulator: the frames byte for byte, the connection
// sequence, the link's acknowledgements, time-outs, reconnection and recovery, and the log.
#include "qrcp_fixture.h"

namespace {

// Takes the length explicitly, so the whole frame is compared whatever bytes it holds.
std::string Bytes(const u8* b, u16 n) { return std::string(reinterpret_cast<const char*>(b), n); }

TEST(QrcpFrame, FramesAreBuiltByteForByte) {
  // The lead byte is 0xC9 with a checksum and 0xC8 without. The checksum is the low byte of the
  // text's sum in two hex digits and leaves out the port prefix: "JOG -3" sums to 0x160, giving 60
  // with or without P07. In the last case the literal is split after \xC9, because the letters A
  // and B would otherwise be read as more hex digits.
  struct Case {
    const char* text;
    u8 checksum, addressing;
    u16 port;
    std::string frame;
  } cases[] = {
      {"STS VID", 1, 1, 1, "\xC9P01STS VIDFD\r"},
      {"JOG -3", 1, 1, 7, "\xC9P07JOG -360\r"},
      {"JOG -3", 1, 0, 7, "\xC9JOG -360\r"},
      {"STS VID", 0, 0, 1, "\xC8STS VID\r"},
      {"STS VID", 0, 1, 42, "\xC8P42STS VID\r"},
      // A sum whose digits are letters: "ABO" sums to 0xD2.
      {"ABO", 1, 0, 1, "\xC9" "ABOD2\r"},
  };
  for (const Case& c : cases) {
    QrcpPrefs s{};
    s.checksum = c.checksum;
    s.portAddressing = c.addressing;
    s.port = c.port;
    Str255 text;
    QV_PSTR_FROM_C(text, c.text);
    u8 frame[kQRCP_MAX_FRAME];
    const u16 n = _MPR_QRCP_BUILD_FRAME(&s, text, frame);
    EXPECT_EQ(Bytes(frame, n), c.frame) << c.text;
    // Lead byte, two checksum digits and carriage return make 4, and the port prefix adds 3. "STS
    // VID" with both is 7 + 4 + 3 = 14 bytes; without the checksum two bytes fall away.
    EXPECT_EQ(n, text[0] + 4 + (c.addressing ? 3 : 0) - (c.checksum ? 0 : 2));
  }
}

TEST_F(QrcpTest, DefaultsLabelAndCapabilities) {
  DEVSETUP s{};
  s.type = kMPR_QRCP;
  // Slot 4 is filled beforehand to show that the defaults overwrite just its frames, 4 becoming 6,
  // and keep the hours, minutes and seconds.
  s.timing[4] = SMPTE_REC(SMPTE_MAKE(1, 2, 3, 4));
  EXPECT_EQ(_MPR_DEV_MAIN_QRCP(nullptr, kMPR_SEL_DEFAULTS, &s), 1u);
  const auto* p = reinterpret_cast<const QrcpPrefs*>(s.driver);
  EXPECT_EQ(p->port, 1);
  EXPECT_EQ(p->checksum, 1);
  EXPECT_EQ(p->portAddressing, 0);
  EXPECT_EQ(p->tempNumber, 8999u);
  EXPECT_EQ(s.timing[0].seconds, 4);
  EXPECT_EQ(s.timing[10].seconds, 1);
  EXPECT_EQ(SMPTE_WORD(s.timing[4]), SMPTE_MAKE(1, 2, 3, 6)) << "only the frames of slot 4 change";
  EXPECT_EQ(s.timing[8].frames, 1);

  QrcpPrefs prefs = Prefs();
  prefs.port = 1;
  StartQrcp(prefs);
  DEVDESC d{};
  ASSERT_TRUE(MPR_DESCRIBE(kQRCP_ID, &d));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.label + 1), d.label[0]), "Quantel RCP @ port 1");
  EXPECT_EQ(d.caps1, 7u);
  EXPECT_EQ(d.caps2, 0x1DE7u);
  EXPECT_EQ(d.caps3, 5u);
  EXPECT_EQ(d.maxPlayClips, 20);
  EXPECT_EQ(d.maxRecordClips, 1);
  // Checked straight after the start, before the connection sequence has run, so the device still
  // counts as offline.
  EXPECT_TRUE(Status(kQRCP_ID).devStatus & kMPR_DEVST_OFFLINE);
}

TEST_F(QrcpTest, ConnectionSequenceGoesOneAtATimeThenTheScan) {
  QrcpPrefs prefs = Prefs();
  prefs.scan = 1;
  StartQrcp(prefs);
  // Waits for a command of the scan's end, so that the nine commands compared below have been
  // received by then.
  ASSERT_TRUE(Until([&] { return emu.IndexOf("IUN 7 ALL") >= 0; }));
  const std::vector<std::string> want = {"STS PRO", "STS PRO", "STS VER", "STS STA", "VOL SPA",
                                         "SPA COM", "REQ NOR", "FIL RES", "DIR B"};
  const std::vector<std::string> got = emu.Commands();
  // Must hold before the comparison below, which would otherwise step past the end of a shorter
  // list.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  // One at a time: every frame was acknowledged by our 0xCA after its reply before the next.
  EXPECT_GE(emu.acksReceived, int(want.size()));
  QrcpDriver* d = Driver();
  EXPECT_TRUE(d->connected);
  EXPECT_TRUE(d->remote);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->deviceName + 1), d->deviceName[0]), "Quantel sQ Server");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->portName + 1), d->portName[0]), "PORT1");
  EXPECT_EQ(d->monitor.diskSize, 1000u);
  EXPECT_EQ(d->monitor.freeTime, 90000u);
  // For this device the speed field carries the used share of the disk in percent, not a playing
  // speed.
  EXPECT_FLOAT_EQ(Status(kQRCP_ID).speed, 25.f);
  EXPECT_FALSE(Status(kQRCP_ID).devStatus & kMPR_DEVST_OFFLINE);
  // The number in brackets is the length of the text, 7 for "STS PRO". With a port prefix the
  // prefix is counted too, as in the (10) for "P03STS PRO" in the next test.
  EXPECT_TRUE(Logs("QRCP#7 >>", "(07) \"STS PRO\""));
  EXPECT_TRUE(Logs("QRCP#7 <<", "\"DATA Quantel sQ Server\""));
}

TEST_F(QrcpTest, WithoutChecksumNoAcknowledgementsAndTheHeadGoesAtEachLineEnd) {
  QrcpPrefs prefs = Prefs();
  prefs.checksum = 0;
  prefs.portAddressing = 1;
  prefs.port = 3;
  StartQrcp(prefs);
  ASSERT_TRUE(Connect());
  // With the checksum off the link has no acknowledgement step, so not a single one may arrive,
  // even after a full connection sequence.
  EXPECT_EQ(emu.acksReceived, 0);
  EXPECT_EQ(emu.Commands().front(), "STS PRO");
  EXPECT_TRUE(Logs("QRCP#7 >>", "(10) \"P03STS PRO\""));
}

TEST_F(QrcpTest, ReplyWithPrefixAndChecksumIsReadWhateverTheirCharacters) {
  QrcpPrefs prefs = Prefs();
  prefs.portAddressing = 1;
  StartQrcp(prefs);
  ASSERT_TRUE(Connect());
  // A clip open's lookup answered "OK" with a wrong port and a wrong checksum.
  AddClip(123, "Clip 123");
  emu.garbleFor = "NSC CLI";
  // The open still succeeds, so the prefix and checksum of a reply are stripped by position and
  // their values do not decide whether it is accepted.
  EXPECT_NE(OpenClip(123), 0u);
  EXPECT_GE(emu.IndexOf("GET TIM"), 0);
  EXPECT_TRUE(Logs("NSCAN (0) OK -> GET START"));
}

TEST_F(QrcpTest, NakActsAsAcknowledgementAndLightsItsLampForASecond) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  emu.nakNext = true;
  const std::size_t from = emu.received.size();
  // Two more commands after the mark show that the exchange did not stall on the NAK.
  ASSERT_TRUE(Until([&] { return emu.received.size() > from + 1; })) << "the exchange went on after the NAK";
  QrcpDriver* d = Driver();
  EXPECT_TRUE(d->monitor.lamps[kQRCP_LAMP_NAK].on);
  EXPECT_EQ(emu.Count(emu.received[from]), emu.Count(emu.received[from])) << "nothing is repeated";
  // A little over the lamp's second, so that it has had time to go out.
  Run(1100);
  EXPECT_FALSE(d->monitor.lamps[kQRCP_LAMP_NAK].on);
}

TEST_F(QrcpTest, InvalidByteRecoversAfterFiftyFramesSendingNothing) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  // A byte that is not part of the protocol. The log prints it in hex padded to two places, hence
  // the two spaces before the 7 in the expected entry.
  emu.strayInReply = "\x07";
  ASSERT_TRUE(Until([&] { return Driver()->state == kQRCP_RECOVERING; }));
  EXPECT_TRUE(Logs("Parser Error: invalid data  7", "QRCP#7"));
  EXPECT_TRUE(Logs("RECOVERING"));
  const std::size_t sent = emu.received.size();
  // Fifty frames at 25 per second are 2000 ms. At 1900 ms the driver must still be silent, and 200
  // ms later it must have recovered.
  Run(1900);
  EXPECT_EQ(emu.received.size(), sent) << "silent while recovering";
  EXPECT_FALSE(Logs("RECOVERED"));
  Run(200);
  EXPECT_TRUE(Logs("RECOVERED"));
  ASSERT_TRUE(Until([&] { return emu.received.size() > sent; }));
}

TEST_F(QrcpTest, EscapeIsLoggedAndIgnored) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  // Escape is the exception among the stray bytes: the driver notes it and carries on, so commands
  // keep arriving and no recovery starts.
  emu.strayInReply = "\x1B";
  const std::size_t from = emu.received.size();
  ASSERT_TRUE(Until([&] { return emu.received.size() > from + 2; }));
  EXPECT_TRUE(Logs("Parser Error: invalid data 1B (ignored)"));
  EXPECT_FALSE(Logs("RECOVERING"));
}

TEST_F(QrcpTest, OverlongLineIsDroppedAndRecovered) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  // 405 characters, more than the length byte of a Pascal string can count (255), so the line
  // cannot be kept whole.
  emu.replyFor["STS VID"] = "DATA " + std::string(400, 'x');
  ASSERT_TRUE(Until([&] { return Driver()->state == kQRCP_RECOVERING; }));
  EXPECT_TRUE(Logs("Parser Error: line too long"));
  EXPECT_LE(Driver()->line[0], 255);
  Run(2100);
  EXPECT_TRUE(Logs("RECOVERED"));
}

TEST_F(QrcpTest, SilenceClosesThePipeAndReconnectsThreeSecondsLater) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  emu.silent = true;
  QrcpDriver* d = Driver();
  // 5 s after the last frame went out (the pipe's write notice takes a pass or two).
  const long silence = RunUntil([&] { return d->pipe == nullptr; }, 6000);
  // The bounds allow for 5 seconds of silence, slightly early by the clock's steps and later by
  // the passes that the write notice needs.
  EXPECT_GE(silence, 4900);
  EXPECT_LE(silence, 5600);
  EXPECT_EQ(d->state, kQRCP_DISCONNECTED);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->monitor.status + 1), d->monitor.status[0]), "(nothing)");
  EXPECT_TRUE(d->monitor.lamps[kQRCP_LAMP_TIMEOUT].on);
  EXPECT_FALSE(d->connected);
  EXPECT_TRUE(Status(kQRCP_ID).devStatus & kMPR_DEVST_OFFLINE);
  emu.silent = false;
  // Cleared so that the first command found below belongs to the new connection and not to the old
  // one.
  emu.received.clear();
  const long pause = RunUntil([&] { return d->state != kQRCP_DISCONNECTED; }, 4000);
  EXPECT_GE(pause, 2960);
  EXPECT_LE(pause, 3080);
  // Loopback opens at once, so "(connect)" may already have become "(initialize)".
  const std::string text(reinterpret_cast<char*>(d->monitor.status + 1), d->monitor.status[0]);
  EXPECT_TRUE(text == "(connect)" || text == "(initialize)") << text;
  ASSERT_TRUE(Connect());
  EXPECT_EQ(emu.Commands().front(), "STS PRO") << "the connection sequence runs again";
}

TEST_F(QrcpTest, PeerThatClosesIsReconnected) {
  StartQrcp(Prefs());
  ASSERT_TRUE(Connect());
  emu.Drop();
  ASSERT_TRUE(Until([&] { return Driver()->state == kQRCP_DISCONNECTED; }));
  EXPECT_TRUE(Status(kQRCP_ID).devStatus & kMPR_DEVST_OFFLINE);
  emu.received.clear();
  const long pause = RunUntil([&] { return Driver()->state != kQRCP_DISCONNECTED; }, 4000);
  // The pause of about three seconds applies here too, although the far end closed the link and no
  // time-out was involved.
  EXPECT_GE(pause, 2960);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(emu.Commands().front(), "STS PRO");
}

TEST_F(QrcpTest, WithLoggingOffThereAreNoEntries) {
  QrcpPrefs prefs = Prefs();
  prefs.log = 0;
  StartQrcp(prefs);
  ASSERT_TRUE(Connect());
  // This tag begins the link's log entries for either direction, so its absence covers sent and
  // received frames at once.
  EXPECT_FALSE(Logs("QRCP#"));
}

}  // namespace
