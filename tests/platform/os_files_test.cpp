// Whole-file replacement on the host: which sidecars the new file brings and which of the old
// one's stay, what is refused, and the temporary's name that listings leave out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os_files.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

class OsFiles : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-files-XXXXXX";
    dir = MakeTempHome(tmpl);
  }
  void TearDown() override {
    OS_FILE_SET_NO_ATTRIBUTES(false);
    RemoveTempHome(dir);
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(P(name), std::ios::binary) << text;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::uint8_t> Finfo(const char* type) {
    std::vector<std::uint8_t> f(16, 0);
    for (int i = 0; i < 4; ++i) f[std::size_t(i)] = std::uint8_t(type[i]);
    return f;
  }
  std::string TypeOf(const std::string& name) const {
    OS_CATINFO c{};
    if (OS_FILE_INFO(P(name), &c, false) || !c.hasFinderInfo) return "<none>";
    return std::string(reinterpret_cast<const char*>(c.finderInfo), 4);
  }
};

// The I/O thread can be ended between transfers (a process about to fork must run no other
// thread) and the next transfer starts a new one.
TEST_F(OsFiles, TheIoThreadEndsWhenStoppedAndComesBackForTheNextTransfer) {
  auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto before = threads();
  int fd = -1;
  ASSERT_EQ(OS_FILE_OPEN(P("io"), false, true, &fd), 0);
  std::atomic<int> done{0};
  char data[4] = {'a', 'b', 'c', 'd'};
  auto proc = [](std::int16_t err, std::uint32_t moved, void* refcon) {
    if (!err && moved == 4) static_cast<std::atomic<int>*>(refcon)->fetch_add(1);
  };
  for (int round = 0; round < 2; round++) {
    ASSERT_TRUE(OS_IO_SUBMIT(fd, true, std::uint64_t(round) * 4, 4, data, proc, &done));
    ASSERT_TRUE(OS_IO_STOP());  // waits for the transfer first
    EXPECT_EQ(done.load(), round + 1);
    EXPECT_EQ(threads(), before);
  }
  OS_FILE_CLOSE(fd);
  EXPECT_EQ(Get("io"), "abcdabcd");
}

}  // namespace

TEST_F(OsFiles, ReplaceBringsTheNewFilesSidecarsAndKeepsTheOldResourceStreamOtherwise) {
  struct Case {
    bool noAttributes;  // finder information in the "._NAME.info" sidecar
    bool newRsrc;       // the new file has a resource stream of its own
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "sidecar info " << c.noAttributes << " new rsrc " << c.newRsrc);
    OS_FILE_SET_NO_ATTRIBUTES(c.noAttributes);
    Put("rec", "old");
    ASSERT_EQ(OS_FILE_SET_META(P("rec"), Finfo("OLD_").data(), nullptr, nullptr), 0);
    Put("._rec.rsrc", "old rsrc");
    Put("new", "new data");
    ASSERT_EQ(OS_FILE_SET_META(P("new"), Finfo("NEW_").data(), nullptr, nullptr), 0);
    if (c.newRsrc) Put("._new.rsrc", "new rsrc");

    ASSERT_EQ(OS_FILE_REPLACE(P("new"), P("rec")), 0);
    EXPECT_EQ(Get("rec"), "new data");
    EXPECT_EQ(TypeOf("rec"), "NEW_");
    EXPECT_EQ(Get("._rec.rsrc"), c.newRsrc ? "new rsrc" : "old rsrc");
    EXPECT_EQ(fs::exists(P("._rec.info")), c.noAttributes);
    for (const char* gone : {"new", "._new.rsrc", "._new.info"}) EXPECT_FALSE(fs::exists(P(gone))) << gone;
    fs::remove(P("rec"));
    fs::remove(P("._rec.rsrc"));
    fs::remove(P("._rec.info"));
  }
  // The old file's information sidecar does not outlive it when the new one keeps its own in the
  // attribute.
  OS_FILE_SET_NO_ATTRIBUTES(false);
  Put("rec", "old");
  Put("._rec.info", std::string(32, '\0'));
  Put("new", "new");
  ASSERT_EQ(OS_FILE_SET_META(P("new"), Finfo("NEW_").data(), nullptr, nullptr), 0);
  ASSERT_EQ(OS_FILE_REPLACE(P("new"), P("rec")), 0);
  EXPECT_FALSE(fs::exists(P("._rec.info")));
  EXPECT_EQ(TypeOf("rec"), "NEW_");
}

TEST_F(OsFiles, ReplaceMakesAMissingFileAndTakesTheOldPermissions) {
  Put("new", "first");
  ASSERT_EQ(OS_FILE_REPLACE(P("new"), P("rec")), 0);
  EXPECT_EQ(Get("rec"), "first");
  ASSERT_EQ(chmod(P("rec").c_str(), 0600), 0);
  Put("new", "second");
  ASSERT_EQ(chmod(P("new").c_str(), 0644), 0);
  ASSERT_EQ(OS_FILE_REPLACE(P("new"), P("rec")), 0);
  struct stat st {};
  ASSERT_EQ(stat(P("rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Get("rec"), "second");
}

TEST_F(OsFiles, ReplaceRefusesAMissingSourceAFolderInTheWayAndItself) {
  Put("rec", "old");
  EXPECT_EQ(OS_FILE_REPLACE(P("missing"), P("rec")), kOS_ERR_NOT_FOUND);
  EXPECT_EQ(Get("rec"), "old");
  EXPECT_EQ(OS_FILE_REPLACE(P("rec"), P("rec")), kOS_ERR_PARAM);
  EXPECT_EQ(Get("rec"), "old");
  fs::create_directory(P("folder"));
  EXPECT_EQ(OS_FILE_REPLACE(P("rec"), P("folder")), kOS_ERR_EXISTS);
  EXPECT_EQ(Get("rec"), "old");
  EXPECT_TRUE(fs::is_directory(P("folder")));
  fs::create_directory(P("dirsource"));
  EXPECT_EQ(OS_FILE_REPLACE(P("dirsource"), P("rec")), kOS_ERR_PARAM);
  EXPECT_EQ(Get("rec"), "old");
}

TEST_F(OsFiles, TheTemporaryNameFitsAFileNameAndStaysOutOfListings) {
  EXPECT_EQ(OS_FILE_TEMP_PATH("/s/Behavior.intel"), "/s/._Behavior.intel.new");
  // 120 two-byte characters: the name is cut at a character's start to fit 255 bytes.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\xC3\xA9";
  std::string name = fs::path(OS_FILE_TEMP_PATH(P(wide + ".intel"))).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 4), ".new");
  const std::string kept = name.substr(2, name.size() - 6);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(kept, (wide + ".intel").substr(0, kept.size()));
  // A name already as long as a file name may be still gets a temporary the disk takes.
  const std::string longest(255, 'x');
  Put(longest, "x");
  const std::string temp = OS_FILE_TEMP_PATH(P(longest));
  EXPECT_EQ(OS_FILE_CREATE(temp, true), 0);

  Put("rec", "r");
  Put("._rec.new", "cut short");
  Put("._rec.info.new", "cut short");
  std::vector<std::string> names;
  ASSERT_EQ(OS_DIR_LIST(dir, &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"rec", longest}));
  EXPECT_TRUE(OS_FILE_IS_SIDECAR("._rec.new"));
  EXPECT_FALSE(OS_FILE_IS_SIDECAR("rec.new"));
  EXPECT_FALSE(OS_FILE_IS_SIDECAR("._.new"));
}
