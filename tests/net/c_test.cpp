// The serial connection layer over pseudo-terminal ports: the port list and its defaults, the
// saved settings file, the line set-up, the data modes, the dump file and the connection list.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_serial.h"
#include "serial_fixture.h"

namespace {

// A 'COMM' tag (big-endian) and its record, as another run of the program would have written it.
std::string Tagged(const C_COMM_RECORD& rec, u32 size = sizeof(C_COMM_RECORD), u32 count = 1) {
  // Most significant byte first, so 306 becomes 00 00 01 32. The string is built from a list of
  // characters and so keeps its zero bytes.
  auto be = [](u32 v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // Twelve bytes of tag, then the record as it lies in memory. The size argument changes only what
  // the tag claims, not how many bytes follow.
  return be(FOURCC("COMM")) + be(size) + be(count) + std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Zeroes the record, then fills it with values that mostly differ from the defaults (packet size
// 512 against 2000, dial mode 1 against 2), so a restored record can be told from an untouched
// port.
C_COMM_RECORD Record(const char* name, i16 kind, u8 speed) {
  C_COMM_RECORD rec{};
  rec.kind = kind;
  QV_PSTR_FROM_C(rec.portName, name);
  // The same order as the start of C_SERIAL_SETTINGS, with the speed code first.
  const u8 line[10] = {speed, 3, 2, 3, 1, 1, 17, 19, 8, 0};
  std::memcpy(rec.line, line, sizeof line);
  rec.packetSize = 512;
  rec.customSpeed = 75;
  rec.dialMode = 1;
  rec.modem = 1;
  QV_PSTR_FROM_C(rec.modemInit, "Z");
  QV_PSTR_FROM_C(rec.dialPrefix, "0,");
  return rec;
}

// Replaces a file that is already there. The stream is a temporary, so the bytes are written out
// and the file closed when the statement ends, before C_INIT reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Low byte first, unlike the tag's numbers. The casts to u8 stop a byte of 0x80 or more from being
// extended with its sign.
u16 Le16(const std::string& s, std::size_t at) { return u16(u8(s[at]) | (u8(s[at + 1]) << 8)); }

}  // namespace

TEST_F(SerialTest, PortsStartWithTheDefaults) {
  C_SYS* sys = C_GETSYSPTR();
  ASSERT_NE(sys, nullptr);
  ASSERT_EQ(sys->count, 2);
  for (int i = 0; i < 2; ++i) {
    C_CON* con = Port(i);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(PS(con->portName), "ttyT" + std::to_string(i));
    EXPECT_EQ(con->kind, kC_KIND_SERIAL);
    EXPECT_EQ(con->state, kC_STATE_NEVER);
    // Speed code 9 is 9600 baud, and 17 and 19 are the XON and XOFF characters. The ten bytes are
    // compared in one go, so a shifted field fails as well.
    const u8 expected[10] = {9, 4, 1, 1, 1, 1, 17, 19, 8, 0};
    EXPECT_EQ(std::memcmp(&con->settings, expected, 10), 0);
    EXPECT_EQ(con->packetSize, 2000);
    EXPECT_EQ(con->customSpeed, 75);
    EXPECT_EQ(PS(con->modemInit), "E0Q0V1X4&K3\\N0");
    EXPECT_EQ(con->dialMode, 2);
    EXPECT_EQ(con->modem, 0);
    EXPECT_EQ(con->optionsOffered, 17u);
  }
}

TEST_F(SerialTest, NamesAndIndexes) {
  // Case is ignored but the whole name must match: "ttyT" is too short and "ttyT00" too long, and
  // both give -1, as does the empty name.
  struct Case {
    const char* name;
    i32 index;
  } cases[] = {{"ttyT1", 1}, {"TTYT1", 1}, {"ttyt0", 0}, {"ttyT", -1}, {"ttyT00", -1}, {"", -1}};
  for (const Case& c : cases) {
    Str255 n;
    SetP(n, c.name);
    EXPECT_EQ(C_INDEX_FROM_NAME(n), c.index) << c.name;
  }
  Str255 name;
  C_NAME_FROM_INDEX(1, name);
  EXPECT_EQ(PS(name), "ttyT1");
  // The buffer still holds "ttyT1" from the call before, so this shows that an unknown index
  // empties it.
  C_NAME_FROM_INDEX(7, name);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(C_CON_FROM_INDEX(7), nullptr);
}

TEST_F(SerialTest, SettingsAreSavedAsCommRecordsAndRestored) {
  C_CON* con = Port(1);
  // Port 1 is changed and port 0 left alone, so the file must keep the two records apart.
  con->settings.speed = 12;
  con->settings.parity = 3;
  con->packetSize = 100;
  con->reserved = 7;
  con->modem = 1;
  SetP(con->modemInit, "&F");
  SetP(con->dialPrefix, "9,");
  con->dialMode = 1;
  // Closing down writes the settings file. It also ends the life of con, which is fetched again
  // after the next C_INIT.
  _C_KILL(nullptr);

  EXPECT_FALSE(std::filesystem::exists(SettingsFile("Serial Port Setup.intel")));
  const std::string file = Slurp(SettingsFile("Serial Port Setup"));
  // One entry per port, each a 12-byte tag and a 306-byte record, which makes 636 bytes. The
  // second tag therefore starts at 318 and its record at 330.
  ASSERT_EQ(file.size(), 2 * (12 + 306u));
  const std::string tag = file.substr(318, 12);
  // The length 12 is given because the literal contains zero bytes. 0x0132 is 306, the record's
  // size, and the last number is the count, 1.
  EXPECT_EQ(tag, std::string("COMM\0\0\x01\x32\0\0\0\x01", 12));
  const std::string rec = file.substr(330, 306);
  // The offsets below are the file's format, and files already saved depend on them. As a
  // cross-check, the init string takes 1 + 63 bytes from 182 to 246, and the dial prefix 1 + 15
  // from there to 262.
  EXPECT_EQ(Le16(rec, 8), 1);
  EXPECT_EQ(rec.substr(14, 6), "\x05ttyT1");
  EXPECT_EQ(u8(rec[120]), 12);
  EXPECT_EQ(u8(rec[122]), 3);
  EXPECT_EQ(Le16(rec, 134), 100);
  EXPECT_EQ(Le16(rec, 136), 75);
  EXPECT_EQ(Le16(rec, 138), 7);
  EXPECT_EQ(u8(rec[181]), 1);
  EXPECT_EQ(rec.substr(182, 3), "\x02&F");
  EXPECT_EQ(rec.substr(246, 3), "\x02" "9,");
  EXPECT_EQ(Le16(rec, 262), 1);
  // The unused tail, 264 to 306, must be written as zeros and not as whatever was in memory.
  EXPECT_EQ(rec.substr(264), std::string(42, '\0'));

  ASSERT_TRUE(C_INIT());
  con = Port(1);
  EXPECT_EQ(con->settings.speed, 12);
  EXPECT_EQ(con->settings.parity, 3);
  EXPECT_EQ(con->packetSize, 100);
  EXPECT_EQ(con->reserved, 7);
  EXPECT_EQ(con->modem, 1);
  EXPECT_EQ(PS(con->modemInit), "&F");
  EXPECT_EQ(PS(con->dialPrefix), "9,");
  EXPECT_EQ(con->dialMode, 1);
  // Port 0 was saved too, so its default has been through the file and was not mixed up with port
  // 1's 12.
  EXPECT_EQ(Port(0)->settings.speed, 9);
}

TEST_F(SerialTest, RestoreSkipsForeignRecordsAndCutsOverlongTexts) {
  // Closing down writes the settings file itself, so it has to happen before the test puts its own
  // file there.
  _C_KILL(nullptr);
  // Kind 2 is not a serial connection, though the name fits a port; the next record has the right
  // kind and a name no port has.
  C_COMM_RECORD foreignKind = Record("ttyT0", 2, 12);
  C_COMM_RECORD unknown = Record("ttyQ9", 1, 12);
  C_COMM_RECORD overlong = Record("TTYT1", 1, 13);
  overlong.modemInit[0] = 200;   // more than the field holds
  overlong.dialPrefix[0] = 99;
  overlong.portName[0] = 250;    // a name that cannot match once cut to its field...
  // The copy keeps the lengths 200 and 99. Once its name fits again it is applied, and those
  // lengths have to be cut.
  C_COMM_RECORD damaged = overlong;
  damaged.portName[0] = 5;       // ...while this one names ttyT1 (case aside)
  // 100 bytes are the whole tag and only 88 of the record's 306. It comes last in the file, since
  // nothing after it could be found reliably.
  const std::string cutOff = Tagged(Record("ttyT0", 1, 14)).substr(0, 100);
  WriteFile(SettingsFile("Serial Port Setup"),
            Tagged(foreignKind) + Tagged(unknown) + Tagged(overlong) + Tagged(damaged) + cutOff);

  ASSERT_TRUE(C_INIT());
  C_CON* t0 = Port(0);
  C_CON* t1 = Port(1);
  EXPECT_EQ(t0->settings.speed, 9) << "kind 2 and cut-off records leave the defaults";
  EXPECT_EQ(t0->packetSize, 2000);
  // Speed 13 can come only from the last complete record, whose "TTYT1" matched without regard to
  // case.
  EXPECT_EQ(t1->settings.speed, 13);
  EXPECT_EQ(t1->packetSize, 512);
  // The length bytes are brought down to what the fields hold, 63 and 15, so later readers stay
  // inside them.
  EXPECT_EQ(t1->modemInit[0], 63);
  EXPECT_EQ(t1->dialPrefix[0], 15);
}

TEST_F(SerialTest, OldSettingsFileIsReadThenReplaced) {
  _C_KILL(nullptr);
  // _C_KILL has just written the new file. It is removed so that the old one is the only source of
  // settings.
  std::filesystem::remove(SettingsFile("Serial Port Setup"));
  const std::string old = SettingsFile(PS(ap.programName) + ".con");
  WriteFile(old, Tagged(Record("ttyT0", 1, 11)));
  ASSERT_TRUE(C_INIT());
  EXPECT_EQ(Port(0)->settings.speed, 11);
  // C_INIT alone has done this: the old file is gone and the new one written with no closing down
  // in between. It holds both ports, though the old file had a record for just one.
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(Slurp(SettingsFile("Serial Port Setup")).size(), 2 * (12 + 306u));
}

TEST_F(SerialTest, LineSettingsMapOntoTermios) {
  // Codes 6 and 9 both stand for 9600. 16, 17 and the out-of-range 200 also open at 9600, so an
  // unknown code never stops a port from opening.
  struct Case {
    u8 speed;
    speed_t baud;
  } speeds[] = {{1, B300},     {3, B1200},     {5, B2400},     {6, B9600},  {7, B4800}, {9, B9600},
                {11, B19200},  {12, B38400},   {13, B57600},   {14, B115200}, {15, B230400},
                {16, B9600},   {17, B9600},    {200, B9600}};
  C_CON* con = Port(0);
  for (const Case& c : speeds) {
    con->settings.speed = c.speed;
    // The settings are applied when the port opens, so each code needs its own opening and
    // closing.
    ASSERT_NE(C_OPEN(0, nullptr), nullptr);
    termios t{};
    ASSERT_EQ(tcgetattr(con->fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.baud) << int(c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.baud) << int(c.speed);
    C_CLOSE(&con);
    con = Port(0);
  }

  // The line built from the codes. (A pseudo-terminal keeps 8 data bits and no parity whatever it
  // is told, so those two are checked on the line itself.)
  con->settings = C_SERIAL_SETTINGS{12, 3, 3, 3, 4, 1, 0x11, 0x13, 1, 0};
  OS_SERIAL_LINE line{};
  // Works out the line from the settings without opening the port. Data bits code 3 gives 7 bits
  // and parity code 3 gives 2.
  _C_SERIAL_LINE(con, &line);
  EXPECT_EQ(line.dataBits, 7);
  EXPECT_EQ(line.parity, 2);
  struct Bits {
    u8 code;
    // Codes 1 to 4 are 5 to 8 bits; outside that range, as with 0 and 9, the result is 8.
    u8 bits;
  } bits[] = {{1, 5}, {2, 6}, {3, 7}, {4, 8}, {0, 8}, {9, 8}};
  for (const Bits& b : bits) {
    con->settings.dataBits = b.code;
    _C_SERIAL_LINE(con, &line);
    EXPECT_EQ(line.dataBits, b.bits) << int(b.code);
  }
  con->settings.dataBits = 3;
  con->settings.parity = 2;
  _C_SERIAL_LINE(con, &line);
  EXPECT_EQ(line.parity, 1);
  // Puts the parity code back, so the opening below uses the set of codes from before the two
  // probes.
  con->settings.parity = 3;

  ASSERT_NE(C_OPEN(0, nullptr), nullptr);
  termios t{};
  ASSERT_EQ(tcgetattr(con->fd, &t), 0);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_iflag & ISTRIP);
  EXPECT_FALSE(t.c_iflag & IGNPAR);
  EXPECT_TRUE((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF));
  // The codes' 0x11 and 0x13 arrive as the terminal's start and stop characters.
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
  EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  // Line editing and echo must be off, or the terminal would hold input back until a line end and
  // send it back to the far side.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
  EXPECT_TRUE(con->settings.options & kC_OPT_ASYNC_WRITE);
  const auto lines = Logged();
  // What the system can't provide as asked is reported with the port's name, and the opening still
  // succeeds.
  EXPECT_TRUE(LoggedContains(lines, "DSR output flow control is not available", "ttyT0"));
  EXPECT_TRUE(LoggedContains(lines, "CTS and RTS flow control are one switch", "ttyT0"));
  C_CLOSE(&con);

  // Speeds termios has no rate for open at 9600 and say so.
  con = Port(0);
  con->settings = C_SERIAL_SETTINGS{10, 4, 1, 1, 1, 1, 17, 19, 8, 0};
  ASSERT_NE(C_OPEN(0, nullptr), nullptr);
  ASSERT_EQ(tcgetattr(con->fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  EXPECT_TRUE(LoggedContains(Logged(), "Speed not available on this system", "ttyT0"));
  // The same pseudo-terminal was last opened with these flags on, so opening must clear them and
  // not only set what it needs.
  EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (IXON | ISTRIP));
  EXPECT_TRUE(t.c_iflag & IGNPAR);
}

TEST_F(SerialTest, OpeningAMissingDeviceLogsTheErrorAndThePort) {
  C_SYS* sys = C_GETSYSPTR();
  // The port is named after the count before it was added, 2, and gets index 2, which the next
  // line opens.
  ASSERT_TRUE(C_PREF_ADD_PORT(sys));  // "COM2", no device behind it
  EXPECT_EQ(C_OPEN(2, nullptr), nullptr);
  // A failed opening leaves the state as it was, so the port still counts as never opened.
  EXPECT_EQ(Port(2)->state, kC_STATE_NEVER);
  EXPECT_TRUE(LoggedContains(Logged(), "[SER] Error Opening serialport [" + std::to_string(ENOENT) + "]", "COM2"));
}

TEST_F(SerialTest, SendModes) {
  C_CON* con = C_OPEN(0, nullptr);
  ASSERT_NE(con, nullptr);
  Str255 text;
  SetP(text, std::string(200, 'x'));
  u16 length = 0;
  // A Pascal string brings its own length, so the 0 passed in doesn't matter. The count that comes
  // back, 200, leaves out the length byte, which is not sent either.
  EXPECT_TRUE(C_SEND_DATA(con, kC_MODE_PSTR, text, &length));
  EXPECT_EQ(length, 200);
  EXPECT_EQ(ReadFar(far[0], 200), std::string(200, 'x'));

  // A C string is measured up to its zero, so no length is needed. The raw send after it must come
  // out behind it: "hello" and then 3 of the 6 bytes.
  EXPECT_TRUE(C_SEND_DATA_ASYNC(con, kC_MODE_CSTR, "hello", nullptr));
  length = 3;
  EXPECT_TRUE(C_SEND_DATA(con, kC_MODE_RAW, "abcdef", &length));
  EXPECT_EQ(ReadFar(far[0], 8), "helloabc");
  // 0 means that nothing is left to send.
  EXPECT_EQ(C_SEND_DATA_ASYNC_TEST(con, nullptr), 0);

  EXPECT_FALSE(C_SEND_DATA(con, kC_MODE_RAW, "abc", nullptr)) << "raw sends need their length";
  length = 3;
  // An unknown mode is refused and the count set to 0. A failed send changes the length, so it is
  // set again before the next call.
  EXPECT_FALSE(C_SEND_DATA(con, 9, "abc", &length));
  EXPECT_EQ(length, 0);
  C_CLOSE(&con);
  con = Port(0);
  length = 3;
  EXPECT_FALSE(C_SEND_DATA(con, kC_MODE_RAW, "abc", &length));
  EXPECT_EQ(length, 0);
  // None of the refused sends may have put a byte on the line.
  EXPECT_EQ(ReadFarNow(far[0]), "");
}

TEST_F(SerialTest, ReceiveModesStayInsideTheBuffer) {
  C_CON* con = C_OPEN(0, nullptr);
  ASSERT_NE(con, nullptr);
  u8 buf[400];
  u16 length = 0;
  // An open line with nothing waiting is a success with length 0; a failure is kept for a line
  // that is closed or gone.
  EXPECT_TRUE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, sizeof buf));
  EXPECT_EQ(length, 0) << "nothing waiting";

  std::string bytes;
  // A repeating alphabet lets the checks below tell which part of the stream a read returned.
  for (int i = 0; i < 300; ++i) bytes += char('A' + i % 26);
  WriteFar(far[0], bytes);
  // Waits until the 300 bytes are in, or the remaining counts below would depend on timing.
  ASSERT_TRUE(WaitInput(con, 300));
  length = 0;
  // With room for 256 bytes, one goes to the length and 255 to text, also the most a length byte
  // can state. 300 - 255 leaves 45.
  ASSERT_TRUE(C_RECEIVE_DATA(con, kC_MODE_PSTR, buf, &length, 256));
  EXPECT_EQ(length, 255);
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 255), bytes.substr(0, 255));
  EXPECT_EQ(C_GETINPUTSIZE_CON(con), 45);

  // A raw read of "all waiting" takes what fits: the rest stays for the next read.
  std::memset(buf, 0xEE, sizeof buf);
  length = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, 40));
  EXPECT_EQ(length, 40);
  // The byte after the room still has its fill value, so nothing was written past the 40 allowed.
  EXPECT_EQ(buf[40], 0xEE);
  EXPECT_EQ(C_GETINPUTSIZE_CON(con), 5);

  length = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, kC_MODE_CSTR, buf, &length, 4));
  EXPECT_EQ(length, 3) << "room kept for the terminator";
  // 255 and 40 bytes were taken before, so this read starts at 295. It takes 3 and leaves 2 for
  // the flush.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), bytes.substr(295, 3));
  length = 0;
  // Without room the read fails even though 2 bytes are waiting.
  EXPECT_FALSE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, 0));
  EXPECT_FALSE(C_RECEIVE_DATA(con, 3, buf, &length, sizeof buf)) << "break is send-only";

  C_RECEIVE_FLUSH(con);
  EXPECT_EQ(C_GETINPUTSIZE_CON(con), 0);
  C_CLOSE(&con);
  con = Port(0);
  // Starts above 0 to show that a failed read resets the count.
  length = 5;
  EXPECT_FALSE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, sizeof buf));
  EXPECT_EQ(length, 0);
}

TEST_F(SerialTest, ALineThatHangsUpFailsTheNextRead) {
  C_CON* con = C_OPEN(0, nullptr);
  ASSERT_NE(con, nullptr);
  ASSERT_TRUE(OS_SERIAL_DROP_TEST_PEER(far[0]));
  u8 buf[16];
  u16 length = 0;
  // Must be a failure, not the success with length 0 of a quiet line, or the caller would wait for
  // ever on a line that is gone.
  EXPECT_FALSE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, sizeof buf));
  EXPECT_EQ(length, 0);
}

TEST_F(SerialTest, DumpAppendsOneEntryPerTransfer) {
  C_CON* con = Port(0);
  con->settings.options |= kC_OPT_DUMP;
  ASSERT_NE(C_OPEN(0, nullptr), nullptr);
  u16 length = 5;
  // The literal is split because D and E are hex digits and would otherwise be taken into the
  // escape.
  ASSERT_TRUE(C_SEND_DATA(con, kC_MODE_RAW, "AB\x01" "DE", &length));
  const std::string incoming = "0123456789abcdefXYZ\r";
  WriteFar(far[0], incoming);
  ASSERT_TRUE(WaitInput(con, 20));
  u8 buf[32];
  length = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, kC_MODE_RAW, buf, &length, sizeof buf));
  ASSERT_EQ(length, 20);

  const std::string dump = Slurp(SettingsFile("ttyT0_dump.txt"));
  Str255 line1, line2, line3;
  // The expected text is made with the dump's own line function, 16 bytes to a line: the 5 sent
  // fill one line, the 20 received need one of 16 and one of 4.
  DUMP_MAKE_LINE("AB\x01" "DE", 5, line1);
  DUMP_MAKE_LINE(incoming.data(), 16, line2);
  DUMP_MAKE_LINE(incoming.data() + 16, 4, line3);
  const std::string write = " WRITE  5  - " + PS(line1) + "\r\n";
  // The second line of an entry has 37 spaces where the first has its time stamp and heading.
  const std::string read = " READ  20  - " + PS(line2) + "\r\n" + std::string(37, ' ') + PS(line3) + "\r\n";
  // Searched for and not compared whole, because the time stamps in front vary.
  const std::size_t w = dump.find(write), r = dump.find(read);
  ASSERT_NE(w, std::string::npos) << dump;
  ASSERT_NE(r, std::string::npos) << dump;
  EXPECT_LT(w, r);
  // The file ends right after the read entry, so nothing was logged twice or added later.
  EXPECT_EQ(dump.size(), r + read.size());
  EXPECT_EQ(PS(line1).substr(0, 14), "41 42 01 44 45");
  EXPECT_GT(w, 0u) << "each entry begins with its time stamp";
}

TEST_F(SerialTest, ConnectionList) {
  C_SYS* sys = C_GETSYSPTR();
  // The first two rows can't be deleted, whatever stands in them.
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 0));
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 1));
  ASSERT_TRUE(C_PREF_ADD_PORT(sys));
  ASSERT_TRUE(C_PREF_ADD_PORT(sys));
  EXPECT_EQ(sys->count, 4);
  // MEM_LLD_GET_Nth goes by position from 0, C_CON_FROM_INDEX by the stored index. The two agree
  // until a row is deleted.
  C_CON* com2 = static_cast<C_CON*>(MEM_LLD_GET_Nth(sys->list, 2));
  C_CON* com3 = static_cast<C_CON*>(MEM_LLD_GET_Nth(sys->list, 3));
  EXPECT_EQ(PS(com2->portName), "COM2");
  EXPECT_EQ(com2->index, 2);
  EXPECT_EQ(PS(com3->portName), "COM3");
  EXPECT_EQ(com3->packetSize, 2000);
  EXPECT_EQ(com3->devicePath[0], 0);

  // Takes COM2 out. com3 moves up to position 2 but keeps index 3, so an index held elsewhere
  // still finds the same connection.
  EXPECT_TRUE(C_PREF_DEL_PORT(sys, 2));
  EXPECT_EQ(sys->count, 3);
  EXPECT_EQ(C_CON_FROM_INDEX(3), com3) << "other connections keep their index";
  ASSERT_TRUE(C_PREF_ADD_PORT(sys));
  C_CON* added = static_cast<C_CON*>(MEM_LLD_GET_Nth(sys->list, 3));
  // The count is 3 again, which gives the name COM3 a second time. The index, 4, tells the two
  // connections apart.
  EXPECT_EQ(PS(added->portName), "COM3") << "named after the count";
  EXPECT_EQ(added->index, 4) << "a number no other connection holds";
  EXPECT_EQ(C_CON_FROM_INDEX(4), added);
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 9));
  EXPECT_FALSE(C_PREF_EDIT_PORT(sys, 0)) << "no set-up dialog without the window layer";
  EXPECT_EQ(C_ASK_CONTYPE(1), 1);

  // An open connection stays: a pipe or driver still points at it.
  C_CON* third = static_cast<C_CON*>(MEM_LLD_GET_Nth(sys->list, 2));
  std::strcpy(third->devicePath, Port(0)->devicePath);  // put a real line behind it
  // Opened by its index, 3, while the deletion below names the same connection by its position, 2.
  ASSERT_NE(C_OPEN(i16(third->index), nullptr), nullptr);
  const u16 before = sys->count;
  EXPECT_FALSE(C_PREF_DEL_PORT(sys, 2));
  EXPECT_EQ(sys->count, before);
}

TEST_F(SerialTest, ServerPortSelectionIsCappedAtItsSettings) {
  C_SYS* sys = C_GETSYSPTR();
  while (sys->count < 100) ASSERT_TRUE(C_PREF_ADD_PORT(sys));
  std::vector<u8> selected(100, 1);
  // With the first row left out 99 are selected, and the indexes written start at 1, so a result
  // that merely counted from 0 would fail.
  selected[0] = 0;
  std::vector<u16> indexes(100, 0xFFFF);
  EXPECT_EQ(C_SELECTED_INDEXES(selected.data(), 100, indexes.data(), kC_MAX_SERVER_PORTS), 92);
  EXPECT_EQ(indexes[0], 1);
  EXPECT_EQ(indexes[91], 92);
  // The entry after the 92nd keeps its fill value: the cap limits what is written, not only the
  // number returned.
  EXPECT_EQ(indexes[92], 0xFFFF);
  // Only the first 3 flags are looked at, of which rows 1 and 2 are set.
  EXPECT_EQ(C_SELECTED_INDEXES(selected.data(), 3, indexes.data(), kC_MAX_SERVER_PORTS), 2);
}
