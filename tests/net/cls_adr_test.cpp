// The address record: layout, texts, comparison, swap and the dotted IPv4 text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/cls_adr.h"

namespace {

// The first byte of a Pascal string is its length and no zero ends the text, so the count is
// passed to the constructor.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
void P(StringPtr p, const char* s) { QV_PSTR_FROM_C(p, s); }

// Fields not named here keep what CLS_ADR_INIT gave them. The port field is a signed 16-bit
// number: 49152 is stored as -16384, and the display text has to turn it back into 49152.
CLS_ADR Tcp(const char* host, u16 port, u32 ip = 0, u32 more = 0) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  P(a.host, host);
  a.port = i16(port);
  a.ip = ip;
  a.moreIp[0] = more;
  return a;
}

std::string Text(const CLS_ADR& a) {
  Str255 t;
  CLS_ADR_TO_STRING(&a, t);
  return S(t);
}

TEST(ClsAdr, InitialisedRecordHasTheDefaultsAtTheirOffsets) {
  CLS_ADR a;
  // The 0xAB fill makes a byte that CLS_ADR_INIT leaves untouched fail the checks below instead of
  // passing because the stack happened to hold zeros.
  std::memset(&a, 0xAB, sizeof a);
  CLS_ADR_INIT(&a);
  const u8* b = reinterpret_cast<const u8*>(&a);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], '=');
  EXPECT_EQ(b[67], 1);
  EXPECT_EQ(b[68], '*');
  i16 v;
  std::memcpy(&v, b + 100, 2);
  EXPECT_EQ(v, 15);
  std::memcpy(&v, b + 102, 2);
  EXPECT_EQ(v, 1);
  std::memcpy(&v, b + 454, 2);
  EXPECT_EQ(v, kCLS_ADR_LOOP);
  // The range runs from behind the number at 102 up to the kind at 454, so it takes in the port at
  // 172 and the addresses from 240 on.
  for (int i = 104; i < 454; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(ClsAdr, DisplayTexts) {
  CLS_ADR zero;
  // All zero bytes are not the same as an initialised record: the first must read "empty", the
  // second "Dummy".
  std::memset(&zero, 0, sizeof zero);
  CLS_ADR dummy;
  CLS_ADR_INIT(&dummy);
  CLS_ADR at;
  CLS_ADR_INIT(&at);
  at.kind = kCLS_ADR_APPLETALK;
  P(at.atName, "Studio");
  CLS_ADR atZone = at;
  P(atZone.atZone, "Floor2");
  CLS_ADR serial;
  CLS_ADR_INIT(&serial);
  serial.kind = kCLS_ADR_SERIAL;
  P(serial.serialName, "ttyS0");
  CLS_ADR serialAt = serial;
  P(serialAt.serialName2, "555");
  struct {
    CLS_ADR a;
    const char* text;
  } cases[] = {
      {zero, "empty"},
      {dummy, "Dummy"},
      {Tcp("srv", 8026), "srv:8026 (TCP/IP)"},
      {Tcp("srv", 8026, 0, 0x0A000002), "srv:8026 ,10.0.0.2 (TCP/IP)"},
      {Tcp("srv", 49152), "srv:49152 (TCP/IP)"},
      {at, "Studio (AppleTalk)"},
      {atZone, "Studio@Floor2 (AppleTalk)"},
      {serial, "ttyS0 (Serial)"},
      {serialAt, "ttyS0@555 (Serial)"},
  };
  for (auto& c : cases) EXPECT_EQ(Text(c.a), c.text);
}

TEST(ClsAdr, OversizedLengthBytesAreCutToTheirField) {
  CLS_ADR a = Tcp("srv", 1);
  a.host[0] = 255;  // as a damaged file or a hostile peer may send it
  // The host field is a length byte and 63 characters. A length of 255 is cut to 63 and reported
  // as a change; the second clamp finds nothing left to cut and returns false.
  std::memset(a.host + 1, 'h', 63);
  EXPECT_TRUE(CLS_ADR_CLAMP(&a));
  EXPECT_EQ(a.host[0], 63);
  EXPECT_FALSE(CLS_ADR_CLAMP(&a));
  CLS_ADR b = Tcp("x", 7);
  b.host[0] = 200;
  std::memset(b.host + 1, 'h', 63);
  // The display text never reads past the field, clamped or not.
  EXPECT_EQ(Text(b), std::string(63, 'h') + ":7 (TCP/IP)");
}

TEST(ClsAdr, CompareByKind) {
  CLS_ADR a = Tcp("alpha", 80, 0x0A000001, 5), b = Tcp("beta", 80, 0x0A000001, 5);
  EXPECT_TRUE(CLS_ADR_COMPARE(&a, &b));  // host texts are not compared
  CLS_ADR otherPort = Tcp("alpha", 81, 0x0A000001, 5), otherMore = Tcp("alpha", 80, 0x0A000001, 6);
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &otherPort));
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &otherMore));
  // Two loop records are equal whatever their host text, while records of different kinds are not.
  CLS_ADR loop1, loop2;
  CLS_ADR_INIT(&loop1);
  CLS_ADR_INIT(&loop2);
  P(loop2.host, "anything");
  EXPECT_TRUE(CLS_ADR_COMPARE(&loop1, &loop2));
  EXPECT_FALSE(CLS_ADR_COMPARE(&a, &loop1));
  CLS_ADR s1, s2;
  CLS_ADR_INIT(&s1);
  s1.kind = kCLS_ADR_SERIAL;
  P(s1.serialName, "ttyUSB0");
  s2 = s1;
  P(s2.serialName, "TTYUSB0");
  EXPECT_TRUE(CLS_ADR_COMPARE(&s1, &s2));  // case-blind names
  P(s2.serialName2, "x");
  EXPECT_FALSE(CLS_ADR_COMPARE(&s1, &s2));
}

TEST(ClsAdr, SwixelSwapsTheNumbersAndIsItsOwnInverse) {
  CLS_ADR a = Tcp("srv", 0x1234, 0x0A010203, 0x01020304);
  // An entry further into the array shows that the swap does not stop at moreIp[0].
  a.moreIp[2] = 0xA0B0C0D0;
  CLS_ADR b = a;
  CLS_ADR_SWIXEL(&b);
  // Swapped numbers lie high byte first, so port 0x1234 gives 0x12 at 172 and 0x34 at 173, and the
  // 15 at offset 100 has its value in byte 101.
  const u8* raw = reinterpret_cast<const u8*>(&b);
  EXPECT_EQ(raw[172], 0x12);
  EXPECT_EQ(raw[173], 0x34);
  EXPECT_EQ(raw[240], 0x0A);
  EXPECT_EQ(raw[243], 0x03);
  EXPECT_EQ(raw[252], 0xA0);
  EXPECT_EQ(raw[454], 0);
  EXPECT_EQ(raw[455], kCLS_ADR_TCPIP);
  EXPECT_EQ(raw[101], 15);
  EXPECT_EQ(0, std::memcmp(b.host, a.host, sizeof a.host));  // texts stay
  CLS_ADR_SWIXEL(&b);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(ClsAdr, DottedTextParsing) {
  struct {
    const char* text;
    u32 ip;
  } cases[] = {
      {"10.1.2.3", 0x0A010203},  {"127.0.0.1", 0x7F000001}, {"255.255.255.255", 0xFFFFFFFF},
      {"010.001.0.00", 0x0A010000}, {"srv.example", 0},       {"", 0},
      {"256.1.1.1", 0},          {"1.2.3.999", 0},          {"10.1.2", 0},
      {"10", 0},                 {"1..2.3", 0},             {"1.2.3.4.5", 0},
      {"1.2.3.", 0},             {".1.2.3", 0},             {"99999999999.1.1.1", 0},
  };
  for (auto& c : cases) {
    Str255 p;
    P(p, c.text);
    EXPECT_EQ(CLS_IPS2IP(p), c.ip) << c.text;
  }
  Str255 p;
  EXPECT_EQ(CLS_IPS2IP(nullptr), 0u);
  P(p, "1.2.3.4");
  EXPECT_TRUE(CLS_IS_REAL_IP(p));
  P(p, "1.2.a.4");
  EXPECT_FALSE(CLS_IS_REAL_IP(p));
  P(p, "");
  EXPECT_FALSE(CLS_IS_REAL_IP(p));
}

TEST(ClsAdr, DottedTextRoundTrip) {
  Str255 t;
  CLS_IP2IPS(0x7F000001, t);
  EXPECT_EQ(S(t), "127.0.0.1");
  CLS_IP2IPS(0, t);
  EXPECT_EQ(S(t), "0.0.0.0");
  u32 ip = 0x9E3779B9;
  // The multiplication wraps at 32 bits, so each run walks through the same 2000 addresses.
  for (int i = 0; i < 2000; ++i, ip = ip * 1664525u + 1013904223u) {
    CLS_IP2IPS(ip, t);
    // A zero result also means a failed parse, so address 0 would prove nothing here.
    if (ip) {
      EXPECT_EQ(CLS_IPS2IP(t), ip) << S(t);
    }
  }
}

}  // namespace
