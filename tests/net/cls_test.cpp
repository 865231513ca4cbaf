// The library's start, the machine's identity and the address book file.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "net/cls_fav.h"
#include "net_fixture.h"

namespace {

// Turns a Pascal string into a std::string: the first byte is the length and the text follows, so
// 9 and then "localhost" gives nine characters.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class IdentityTest : public LoggedTest {
 protected:
  // The test identity is global to the process. Left in place, it would also answer ClsHost, which
  // reads the real host.
  void TearDown() override {
    OS_NET_SET_TEST_IDENTITY(nullptr);
    LoggedTest::TearDown();
  }
};

TEST_F(IdentityTest, TheMachinesAddressesAndNamesComeFromTheHost) {
  OS_NET_IDENTITY id;
  // 87 characters in all, more than the 63 that the name check below allows.
  id.machineName = "Studio-" + std::string(80, 'x');
  id.userName = "Jos\xC3\xA9 \xE2\x82\xAC";  // e acute, then a euro sign outside the code page
  id.ip = 0x0A000105;
  id.hardware[0] = 0x00;
  id.hardware[1] = 0x11;
  id.hardware[2] = 0x22;
  id.hardware[3] = 0x33;
  id.hardware[4] = 0x44;
  id.hardware[5] = 0x55;
  id.hasHardware = true;
  id.addresses = {0x7F000001, 0x0A000105};
  OS_NET_SET_TEST_IDENTITY(&id);
  ASSERT_TRUE(CLS_INIT());
  ASSERT_TRUE(CLS_INIT());  // once
  Str255 dotted, hex, name;
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(dotted, nullptr), 0x0A000105u);
  EXPECT_EQ(S(dotted), "10.0.1.5");
  EXPECT_EQ(CLS_GET_HARDWARE_ADR(hex), 0x22334455u);  // bytes 2 to 5
  EXPECT_EQ(S(hex), "22334455");
  CLS_GET_MACHINE_NAME(name);
  EXPECT_EQ(name[0], 63);  // cut to its field
  EXPECT_EQ(S(name).substr(0, 7), "Studio-");
  CLS_GET_USER_NAME(name);
  // The two UTF-8 bytes of the accented letter become the single byte E9, and the three bytes of
  // the euro sign become one question mark.
  EXPECT_EQ(S(name), "Jos\xE9 ?");
  Str255 var;
  ASSERT_TRUE(QV_CORE_VAR_GET_STRING(7, var));
  EXPECT_EQ(S(var), "10.0.1.5");
  // Loopback stays in the list although it is not the local address, and the second CLS_INIT has
  // not added the entries again.
  ASSERT_EQ(gCLS->addressCount, 2);
  EXPECT_EQ(gCLS->addresses[1], 0x0A000105u);
}

TEST_F(IdentityTest, OnlyLoopbackGivesLoopbackAndNoHardwareAddress) {
  OS_NET_IDENTITY id;
  id.ip = 0x7F000001;  // what the host layer answers without another interface
  id.addresses = {0x7F000001};
  OS_NET_SET_TEST_IDENTITY(&id);
  ASSERT_TRUE(CLS_INIT());
  Str255 dotted, host, name;
  EXPECT_EQ(CLS_GET_LOCAL_IPADR(dotted, host), 0x7F000001u);
  EXPECT_EQ(S(dotted), "127.0.0.1");
  EXPECT_EQ(S(host), "localhost");
  EXPECT_EQ(CLS_GET_HARDWARE_ADR(nullptr), 0u);
  CLS_GET_MACHINE_NAME(name);  // no name from the system
  // Without a machine name, the fallback is built from the host name, here "localhost".
  EXPECT_EQ(S(name), "MacOS X - localhost");
}

// Uses no test identity, so it checks only what holds on any machine: a nonzero address and at
// most 20 entries.
TEST(ClsHost, TheHostsOwnIdentityIsUsable) {
  OS_NET_IDENTITY id = OS_NET_GET_IDENTITY();
  EXPECT_NE(id.ip, 0u);
  EXPECT_LE(id.addresses.size(), 20u);
}

class AddressBookTest : public NetTest {
 protected:
  std::string Path() { return SettingsDir() + "/Address Book"; }
  // An ofstream creates no directories, so the folder is made first. The temporary stream closes
  // at the end of its statement, which puts the bytes in the file before a test reads it.
  void WriteBytes(const std::vector<u8>& bytes) {
    std::filesystem::create_directories(SettingsDir());
    std::ofstream(Path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<u8> ReadBytes() {
    std::ifstream f(Path(), std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
  }
  // Builds a 12-byte header and 456 bytes for each record. The claimed size and count are separate
  // from the number of records really written, so a header can contradict its contents.
  static std::vector<u8> Book(u32 type, u32 size, u32 count, u32 records) {
    std::vector<u8> b(12 + size_t(records) * 456);
    // Stores the highest byte first: 456 is 0x1C8 and becomes 00 00 01 C8.
    auto be = [&](size_t at, u32 v) {
      for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (24 - 8 * i));
    };
    be(0, type);
    be(4, size);
    be(8, count);
    for (u32 i = 0; i < records; ++i) {
      CLS_ADR a = Loopback(u16(1000 + i));
      std::memcpy(b.data() + 12 + i * 456, &a, 456);
    }
    return b;
  }
};

TEST_F(AddressBookTest, WrittenAsOneTaggedRecordAndReadBackEqual) {
  CLS_ADR* book = nullptr;
  for (u16 port : {8026, 8035}) {
    ASSERT_TRUE(MEM_DB_ADD_AT_END(&book, sizeof(CLS_ADR), kMEM_CLEAR));
    CLS_ADR a = Loopback(port);
    a.serialName2[32] = 1;  // the pane's switch byte survives
    // The add works on the book pointer through its address, so the new last entry is found
    // through book only after the call, at the object count minus one.
    book[MEM_DB_OBJCOUNT(book, sizeof(CLS_ADR)) - 1] = a;
  }
  ASSERT_TRUE(CLS_FAV_WRITE(book));
  auto bytes = ReadBytes();
  ASSERT_EQ(bytes.size(), 12u + 2 * 456);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ADDR");
  EXPECT_EQ((std::vector<u8>(bytes.begin() + 4, bytes.begin() + 12)),
            (std::vector<u8>{0, 0, 1, 0xC8, 0, 0, 0, 2}));
  CLS_ADR* back = CLS_FAV_READ();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(MEM_DB_OBJCOUNT(back, sizeof(CLS_ADR)), 2u);
  EXPECT_EQ(0, std::memcmp(back, book, 2 * sizeof(CLS_ADR)));
  MEM_DISPOSE_PTR(&back);
  MEM_DISPOSE_PTR(&book);
}

TEST_F(AddressBookTest, FilesThatAreNoAddressBookReadAsNone) {
  EXPECT_EQ(CLS_FAV_READ(), nullptr);  // missing
  // Claims three records but holds two: 924 bytes where 12 + 3 * 456 = 1380 are needed.
  std::vector<u8> cut = Book(FOURCC("ADDR"), 456, 3, 2);
  // Each case breaks one thing: the tag, the record size, a zero count, a count beyond the
  // contents, a count whose byte size overflows 32 bits, and a file shorter than its header.
  std::vector<u8> cases[] = {
      Book(FOURCC("ADDX"), 456, 1, 1), Book(FOURCC("ADDR"), 455, 1, 1), Book(FOURCC("ADDR"), 456, 0, 1),
      cut, Book(FOURCC("ADDR"), 456, 0xFFFFFFFF, 1), std::vector<u8>{'A', 'D', 'D'},
  };
  for (auto& bytes : cases) {
    WriteBytes(bytes);
    CLS_ADR* a = CLS_FAV_READ();
    EXPECT_EQ(a, nullptr);
    MEM_DISPOSE_PTR(&a);
    // The same bytes go straight to the decoder, so it has to refuse them without help from the
    // file reader.
    a = CLS_FAV_DECODE(bytes.data(), bytes.size());
    EXPECT_EQ(a, nullptr);
    MEM_DISPOSE_PTR(&a);
  }
}

TEST_F(AddressBookTest, TextLengthsFromTheFileAreCutToTheirFields) {
  auto bytes = Book(FOURCC("ADDR"), 456, 1, 1);
  bytes[12 + 108] = 250;  // host text claims 250 characters in a 63-character field
  // Offset 174 in the record is the length byte of resolvedName, whose limit is 65, so 255 must
  // come back as 65.
  bytes[12 + 174] = 255;
  WriteBytes(bytes);
  CLS_ADR* a = CLS_FAV_READ();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->host[0], 63);
  EXPECT_EQ(a->resolvedName[0], 65);
  MEM_DISPOSE_PTR(&a);
}

}  // namespace
