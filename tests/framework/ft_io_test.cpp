// File I/O: cached positions and ends of file, tags on disk, the tagged-record reader on hostile
// lengths, asynchronous transfers and their delivery, block copies and pattern scans.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "log_capture.h"
#include "platform/os_files.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

struct Delivery {
  std::vector<i32> results;
  std::vector<u64> counts;
  static void Note(i32 result, u64 count, void* refcon) {
    auto* d = static_cast<Delivery*>(refcon);
    d->results.push_back(result);
    d->counts.push_back(count);
  }
};

class FtIoTest : public LoggedTest {
 protected:
  std::string work;

  void SetUp() override {
    LoggedTest::SetUp();
    work = home + "/io";
    fs::create_directories(work);
  }
  void TearDown() override {
    OS_IO_HOLD(false);
    LoggedTest::TearDown();
  }
  QVFSSPEC Spec(const std::string& name) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(work + "/" + name, &s, 0));
    return s;
  }
  std::string Path(const std::string& name) { return work + "/" + name; }
  // Serves completions until none is left.
  void Deliver() {
    OS_IO_DRAIN();
    for (int i = 0; i < 8; ++i) _FT_ASYNC_CHECK();
  }
};

TEST_F(FtIoTest, WritingWithAndWithoutAppend) {
  struct Case {
    u8 append;
    u64 size;
  } cases[] = {{0, 10}, {1, 1010}};
  for (const Case& c : cases) {
    WriteFile(Path("f"), std::string(1000, 'o'));
    QVFSSPEC s = Spec("f");
    FTREF* r = nullptr;
    ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, FOURCC("KeLv"), FOURCC("TEXT"), &r, 0, c.append));
    ASSERT_TRUE(FT_W_WRITEOBJ(r, 10, "0123456789"));
    EXPECT_EQ(FT_GET_EOF(r), c.size);
    ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(fs::file_size(Path("f")), c.size) << int(c.append);
    EXPECT_EQ(ReadFile(Path("f")).substr(c.size - 10), "0123456789");
  }
  EXPECT_EQ(FT_R_CLOSE(nullptr), 0);
}

TEST_F(FtIoTest, CachedEndOfFileAndPosition) {
  QVFSSPEC s = Spec("new");
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, 0, 0, &r, 0, 0));
  ASSERT_TRUE(FT_W_SET_EOF(r, 1));
  EXPECT_EQ(fs::file_size(Path("new")), 0u);  // nothing reaches the disk before the close
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  EXPECT_EQ(fs::file_size(Path("new")), 1u);

  // A position beyond the end followed by a write extends the file.
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, 0, 0, &r, 0, 1));
  ASSERT_TRUE(FT_SET_FPOS(r, 100));
  ASSERT_TRUE(FT_W_WRITEOBJ(r, 3, "end"));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  EXPECT_EQ(fs::file_size(Path("new")), 103u);

  // Cut back below the position: the position follows.
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, 0, 0, &r, 0, 1));
  ASSERT_TRUE(FT_W_SET_EOF(r, 50));
  u64 pos = 0;
  ASSERT_TRUE(FT_GET_FPOS(r, &pos));
  EXPECT_EQ(pos, 50u);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  EXPECT_EQ(fs::file_size(Path("new")), 50u);

  // Reads past the end fail, and the position moves all the same.
  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
  char buf[64];
  EXPECT_TRUE(FT_R_READOBJ(r, 0, buf));
  EXPECT_TRUE(FT_R_READOBJ(r, 40, buf));
  EXPECT_FALSE(FT_R_READOBJ(r, 20, buf));
  ASSERT_TRUE(FT_GET_FPOS(r, &pos));
  EXPECT_EQ(pos, 60u);
  EXPECT_FALSE(FT_W_WRITEOBJ(r, 1, "x"));  // read-only
  ASSERT_TRUE(FT_R_CLOSE(&r));

  // Missing files do not open for reading and nothing is logged; write-opens that fail log.
  QVFSSPEC missing = Spec("missing");
  EXPECT_FALSE(FT_R_OPEN_EXTENDED(&missing, &r, 0));
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(Logged().empty());
  fs::create_directories(Path("folder"));
  QVFSSPEC folder = Spec("folder");
  EXPECT_FALSE(FT_W_OPEN_EXTENDED(&folder, 0, 0, &r, 0, 0));
  auto lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("HOpen/HOpenRF Error"), std::string::npos);
  EXPECT_NE(lines[0].find("folder"), std::string::npos);
  EXPECT_FALSE(FT_W_OPEN_EXTENDED2(&folder, 0, 0, &r, 0, 0, 0));
  EXPECT_TRUE(Logged().empty());
}

TEST_F(FtIoTest, TaggedRecordsOnDisk) {
  QVFSSPEC s = Spec("Address Book");
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, FOURCC("KeLv"), FOURCC("pref"), &r, 0, 0));
  std::vector<u8> data(1368, 0xAB);
  ASSERT_TRUE(FT_W_WRITE(r, FOURCC("ADDR"), 456, 3, data.data()));
  ASSERT_TRUE(FT_W_WRITE(r, FOURCC("NONE"), 10, 2, nullptr));  // the tag only
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  std::string disk = ReadFile(Path("Address Book"));
  ASSERT_EQ(disk.size(), 1380u + 12u);
  const u8 head[12] = {0x41, 0x44, 0x44, 0x52, 0x00, 0x00, 0x01, 0xC8, 0x00, 0x00, 0x00, 0x03};
  EXPECT_EQ(std::memcmp(disk.data(), head, 12), 0);

  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
  FTTAG tag{};
  ASSERT_TRUE(FT_R_READTAG(r, &tag));
  EXPECT_EQ(tag.type, FOURCC("ADDR"));
  EXPECT_EQ(tag.size, 456u);
  EXPECT_EQ(tag.count, 3u);
  ASSERT_TRUE(FT_R_SKIP_DATA(r, &tag));
  void* block = nullptr;
  EXPECT_FALSE(FT_R_READ_RECORD(r, &tag, &block, 1 << 20));  // 20 bytes announced, none there
  EXPECT_EQ(tag.type, FOURCC("NONE"));
  EXPECT_EQ(block, nullptr);
  EXPECT_FALSE(FT_R_READTAG(r, &tag));  // the end of the file
  ASSERT_TRUE(FT_R_CLOSE(&r));
}

TEST_F(FtIoTest, RecordReaderRefusesLengthsItCannotHave) {
  auto be = [](std::string* out, u32 v) {
    for (int i = 3; i >= 0; --i) *out += char(v >> (8 * i));
  };
  struct Case {
    const char* what;
    u32 size, count;
    size_t dataBytes;
    u32 limit;
    bool ok;
  } cases[] = {
      {"exact", 4, 2, 8, 1 << 20, true},
      {"count zero", 1000, 0, 0, 1 << 20, true},
      {"longer than the file", 4, 3, 8, 1 << 20, false},
      {"product past 32 bits", 0x10000, 0x10001, 8, 0xFFFFFFFF, false},
      {"all ones", 0xFFFFFFFF, 0xFFFFFFFF, 8, 0xFFFFFFFF, false},
      {"above the caller's limit", 4, 2, 8, 7, false},
  };
  for (const Case& c : cases) {
    std::string file;
    be(&file, FOURCC("TEST"));
    be(&file, c.size);
    be(&file, c.count);
    file += std::string(c.dataBytes, 'd');
    WriteFile(Path("t"), file);
    QVFSSPEC s = Spec("t");
    FTREF* r = nullptr;
    ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
    FTTAG tag{};
    void* block = nullptr;
    EXPECT_EQ(bool(FT_R_READ_RECORD(r, &tag, &block, c.limit)), c.ok) << c.what;
    if (c.ok && c.dataBytes) {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(MEM_GET_SIZE_PTR(block), c.dataBytes);
    }
    MEM_DISPOSE_PTR(&block);
    u64 pos = 0;
    FT_GET_FPOS(r, &pos);
    EXPECT_EQ(pos, c.ok ? 12 + c.dataBytes : 12u) << c.what;
    const u64 left = c.ok ? 0 : c.dataBytes;
    EXPECT_EQ(bool(FT_R_SKIP_DATA(r, &tag)), u64(c.size) * c.count <= left) << c.what;
    ASSERT_TRUE(FT_R_CLOSE(&r));
  }
  WriteFile(Path("cut"), std::string("TES\0\0", 5));  // a cut-off tag is the end
  QVFSSPEC s = Spec("cut");
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
  FTTAG tag{1, 2, 3};
  void* block = nullptr;
  EXPECT_FALSE(FT_R_READ_RECORD(r, &tag, &block, 100));
  EXPECT_EQ(tag.type, 0u);
  ASSERT_TRUE(FT_R_CLOSE(&r));
}

TEST_F(FtIoTest, AsynchronousTransfers) {
  WriteFile(Path("a"), "abcdefghij");
  QVFSSPEC s = Spec("a");
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
  Delivery d;
  char buf[16] = {};
  OS_IO_HOLD(true);
  ASSERT_TRUE(FT_ASYNC_READOBJ(r, 2, 4, buf, 0, Delivery::Note, &d));
  EXPECT_FALSE(FT_ASYNC_READOBJ(r, 0, 4, buf, 0, Delivery::Note, &d));  // one at a time
  EXPECT_FALSE(FT_ASYNC_READOBJ(nullptr, 0, 4, buf, 0, Delivery::Note, &d));
  OS_IO_HOLD(false);
  OS_IO_DRAIN();
  EXPECT_TRUE(d.results.empty());  // delivered only by the "File I/O" hook
  _FT_ASYNC_CHECK();
  ASSERT_EQ(d.results.size(), 1u);
  EXPECT_EQ(d.results[0], 0);
  EXPECT_EQ(d.counts[0], 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  u64 pos = 9;
  FT_GET_FPOS(r, &pos);
  EXPECT_EQ(pos, 0u);  // asynchronous transfers leave the logical position alone

  // Count 0 moves the logical position and calls back at once.
  ASSERT_TRUE(FT_ASYNC_READOBJ(r, 7, 0, buf, 0, Delivery::Note, &d));
  ASSERT_EQ(d.results.size(), 2u);
  FT_GET_FPOS(r, &pos);
  EXPECT_EQ(pos, 7u);

  // At the logical position, past the end: a failed transfer.
  ASSERT_TRUE(FT_ASYNC_READOBJ(r, kFT_POS_LOGICAL, 8, buf, 0, Delivery::Note, &d));
  Deliver();
  ASSERT_EQ(d.results.size(), 3u);
  EXPECT_EQ(d.results[2], kFT_ERR_TRANSFER);
  EXPECT_EQ(d.counts[2], 3u);

  // A transfer the system gives up still completes, with an error.
  OS_IO_HOLD(true);
  ASSERT_TRUE(FT_ASYNC_READOBJ(r, 0, 4, buf, 0, Delivery::Note, &d));
  OS_IO_ABORT_QUEUED();
  OS_IO_HOLD(false);
  Deliver();
  ASSERT_EQ(d.results.size(), 4u);
  EXPECT_EQ(d.results[3], kFT_ERR_TRANSFER);
  EXPECT_TRUE(FT_ASYNC_READOBJ(r, 0, 4, buf, 0, Delivery::Note, &d));  // the handle is free again
  ASSERT_TRUE(FT_ASYNC_ABORT(r));
  Deliver();
  ASSERT_TRUE(FT_R_CLOSE(&r));

  // An asynchronous write counts as written at the close.
  QVFSSPEC w = Spec("w");
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&w, 0, 0, &r, 0, 0));
  ASSERT_TRUE(FT_ASYNC_WRITEOBJ(r, 0, 5, "hello", kFT_ASYNC_AT_COMPLETION, Delivery::Note, &d));
  ASSERT_TRUE(FT_ASYNC_ABORT(r));
  EXPECT_EQ(d.results.size(), 6u);  // called in the completion context, not by the hook
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  EXPECT_EQ(ReadFile(Path("w")), "hello");
}

TEST_F(FtIoTest, BlockCopyRunsInChunks) {
  std::string data(60000, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  WriteFile(Path("src"), "xx" + data);
  QVFSSPEC a = Spec("src"), b = Spec("dst");
  FTREF *src = nullptr, *dst = nullptr;
  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&a, &src, 0));
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&b, 0, 0, &dst, 0, 0));
  FT_SET_FPOS(src, 2);
  Delivery d;
  ASSERT_TRUE(FT_ASYNC_COPY_BLOCK(src, dst, 60000, Delivery::Note, &d));
  std::vector<u64> sizes;
  for (int pass = 0; pass < 20 && d.results.empty(); ++pass) {
    OS_IO_HOLD(false);
    OS_IO_DRAIN();
    // The transfer the delivery starts must wait until the size is read, or it may already be done.
    OS_IO_HOLD(true);
    _FT_ASYNC_CHECK();
    struct stat st {};
    fstat(dst->fileRef, &st);
    if (sizes.empty() || sizes.back() != u64(st.st_size)) sizes.push_back(u64(st.st_size));
  }
  OS_IO_HOLD(false);
  ASSERT_EQ(d.results.size(), 1u);
  EXPECT_EQ(d.results[0], 0);
  EXPECT_EQ(d.counts[0], 60000u);
  EXPECT_EQ(sizes, (std::vector<u64>{0, 25600, 51200, 60000}));  // 25600, 25600 and 8800
  u64 pos = 0;
  FT_GET_FPOS(src, &pos);
  EXPECT_EQ(pos, 2u);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&dst, 0));
  EXPECT_EQ(ReadFile(Path("dst")), data);

  // The waiting form; a copy past the source's end fails.
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&b, 0, 0, &dst, 0, 0));
  EXPECT_TRUE(FT_ASYNC_COPY_BLOCK(src, dst, 30000, nullptr, nullptr));
  EXPECT_FALSE(FT_ASYNC_COPY_BLOCK(src, dst, 70000, nullptr, nullptr));
  EXPECT_FALSE(FT_ASYNC_COPY_BLOCK(src, dst, 0, nullptr, nullptr));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&dst, 0));
  EXPECT_EQ(ReadFile(Path("dst")).substr(0, 30000), data.substr(0, 30000));
  ASSERT_TRUE(FT_R_CLOSE(&src));
}

TEST_F(FtIoTest, PatternScan) {
  const std::string marker = "<<MARKER-16BYTE>";
  ASSERT_EQ(marker.size(), 16u);
  struct Case {
    const char* what;
    u64 size;       // file length
    i64 at;         // where the marker sits, -1 for nowhere
    u64 start;      // logical position at the call
  } cases[] = {
      {"at the start", 1000, 0, 0},
      {"across the first chunk boundary", 60000, 25600 - 5, 0},
      {"in the last bytes", 60000, 60000 - 16, 0},
      {"in the last bytes of a small file", 40, 24, 0},
      {"missing", 80000, -1, 0},
      {"missing, a file twice the pattern", 32, -1, 0},
      {"before the position", 1000, 10, 100},
      {"after the position", 1000, 500, 100},
      {"across a piece boundary", kFT_SCAN_PIECE + 1000, kFT_SCAN_PIECE - 5, 0},
      {"in the last bytes of the first piece", kFT_SCAN_PIECE + 1000, kFT_SCAN_PIECE - 16, 0},
      {"right after the bytes carried over", kFT_SCAN_PIECE + 1000, kFT_SCAN_PIECE, 0},
      {"in the third piece", 3 * u64(kFT_SCAN_PIECE), 2 * u64(kFT_SCAN_PIECE) + 7, 0},
      {"across a piece boundary counted from the position", kFT_SCAN_PIECE + 1000, kFT_SCAN_PIECE + 90, 100},
  };
  for (const Case& c : cases) {
    std::string file(c.size, '.');
    if (c.at >= 0) file.replace(size_t(c.at), 16, marker);
    WriteFile(Path("scan"), file);
    QVFSSPEC s = Spec("scan");
    FTREF* r = nullptr;
    ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
    FT_SET_FPOS(r, c.start);
    bool expectFound = c.at >= 0 && u64(c.at) >= c.start;
    u64 found = 77;
    EXPECT_EQ(bool(FT_ASYNC_PATTERN_SCAN(r, marker.data(), 16, &found, nullptr, nullptr)), expectFound) << c.what;
    EXPECT_EQ(found, expectFound ? u64(c.at) : 0u) << c.what;
    Delivery d;
    ASSERT_TRUE(FT_ASYNC_PATTERN_SCAN(r, marker.data(), 16, nullptr, Delivery::Note, &d));
    for (int pass = 0; pass < 200 && d.results.empty(); ++pass) Deliver();
    ASSERT_EQ(d.results.size(), 1u) << c.what;
    EXPECT_EQ(d.results[0], expectFound ? 0 : kFT_ERR_SCAN) << c.what;
    EXPECT_EQ(d.counts[0], expectFound ? u64(c.at) : kFT_NOT_FOUND) << c.what;
    ASSERT_TRUE(FT_R_CLOSE(&r));
  }

  // The longest pattern, straddling a piece boundary: the piece carries all but one of its bytes.
  {
    std::string big(kFT_CHUNK, 'x');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
    std::string file(kFT_SCAN_PIECE + 2 * kFT_CHUNK, '.');
    const size_t at = kFT_SCAN_PIECE - kFT_CHUNK / 2;
    file.replace(at, big.size(), big);
    WriteFile(Path("scan"), file);
    QVFSSPEC s = Spec("scan");
    FTREF* r = nullptr;
    ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
    u64 found = 0;
    EXPECT_TRUE(FT_ASYNC_PATTERN_SCAN(r, big.data(), u32(big.size()), &found, nullptr, nullptr));
    EXPECT_EQ(found, at);
    ASSERT_TRUE(FT_R_CLOSE(&r));
  }

  // Refused at once: 15 bytes left for a 16-byte pattern, an empty or an oversized pattern.
  WriteFile(Path("short"), std::string(100, '.'));
  QVFSSPEC s = Spec("short");
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
  FT_SET_FPOS(r, 85);
  Delivery d;
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(r, marker.data(), 16, nullptr, Delivery::Note, &d));
  EXPECT_TRUE(d.results.empty());
  FT_SET_FPOS(r, 0);
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(r, marker.data(), 0, nullptr, Delivery::Note, &d));
  std::vector<u8> big(kFT_CHUNK + 1);
  EXPECT_FALSE(FT_ASYNC_PATTERN_SCAN(r, big.data(), u32(big.size()), nullptr, Delivery::Note, &d));
  ASSERT_TRUE(FT_R_CLOSE(&r));
}

// Patterns full of repeats over a text of three letters, where windows match almost to the end
// and fail: every answer is the first occurrence, as a plain search of the text finds it.
TEST_F(FtIoTest, PatternScanFindsTheFirstOccurrenceOfRepetitivePatterns) {
  std::mt19937 rng(5);
  for (int k = 0; k < 60; ++k) {
    std::string text(200 + rng() % 3000, 'a');
    for (char& c : text) c = char('a' + rng() % 3);
    std::string pattern(1 + rng() % 12, 'a');
    for (char& c : pattern) c = char('a' + rng() % (1 + k % 3));
    WriteFile(Path("rep"), text);
    QVFSSPEC s = Spec("rep");
    FTREF* r = nullptr;
    ASSERT_TRUE(FT_R_OPEN_EXTENDED(&s, &r, 0));
    u64 found = 0;
    const size_t want = text.find(pattern);
    EXPECT_EQ(bool(FT_ASYNC_PATTERN_SCAN(r, pattern.data(), u32(pattern.size()), &found, nullptr, nullptr)),
              want != std::string::npos)
        << pattern;
    EXPECT_EQ(found, want == std::string::npos ? 0u : u64(want)) << pattern;
    ASSERT_TRUE(FT_R_CLOSE(&r));
  }
}

}  // namespace
