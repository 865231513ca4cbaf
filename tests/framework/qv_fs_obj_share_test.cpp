// Share mounting through a fake program runner: argument vectors, the password's way, refused
// values, the local host and the log.
#include "framework/qv_fs_obj_share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_core.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_objurl.h"
#include "fs_fixture.h"
#include "log_capture.h"
#include "platform/os_process.h"

namespace {

// Tests the mounting of network shares without starting a program. Fake takes the place of the
// process runner, notes each argument vector and standard input in a FakeRunner and answers with
// the status and system error a test has put there. The ShareMount fixture installs it together
// with a scratch volume tree and registers the name and address of the local machine. The tests
// hand object URLs to the mount call and then look at the recorded runs, the folders made and the
// captured log. TearDown has to take the runner out again, because it points into the fixture.
struct FakeRunner {
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> inputs;
  int status = 0;
  int sysError = 0;
};

// The pointer me is the FakeRunner given when the runner was set. Both lists grow by one per call,
// so the same index in calls and inputs belongs to the same run.
int Fake(const std::vector<std::string>& argv, const std::string& input, int* sysError, void* me) {
  auto* f = static_cast<FakeRunner*>(me);
  f->calls.push_back(argv);
  f->inputs.push_back(input);
  if (sysError) *sysError = f->sysError;
  return f->status;
}

class ShareMount : public LoggedTest {
 protected:
  FakeRunner runner;
  // Held by pointer so that the scratch tree is made after the base class's SetUp and goes before
  // its TearDown.
  std::unique_ptr<FsScratch> fs;
  void SetUp() override {
    LoggedTest::SetUp();
    fs = std::make_unique<FsScratch>();
    OS_PROCESS_SET_RUNNER(Fake, &runner);
    QV_CORE_VAR_REGISTER_STRING(PStr("Machine Name"), 6, PStr("thisbox"));
    QV_CORE_VAR_REGISTER_STRING(PStr("Machine Address"), 7, PStr("10.1.2.3"));
  }
  void TearDown() override {
    OS_PROCESS_SET_RUNNER(nullptr, nullptr);
    fs.reset();
    LoggedTest::TearDown();
  }
  // Logged() gives each line only once, so a test has to keep the returned text for all its
  // searches.
  std::string LogText() {
    std::string all;
    for (const std::string& l : Logged()) all += l + "\n";
    return all;
  }
};

// WG;bob goes into the smbfs source as it is, while the afp source percent-encodes the user: a@b;c
// becomes a%40b%3Bc. In the nfs case n wins over a, and the password is left out altogether.
TEST_F(ShareMount, ArgumentVectorsAndThePasswordsWay) {
  const struct {
    const char* url;
    std::vector<std::string> argv;  // "@" stands for the mount root
    const char* logged;             // the source as the log shows it
    const char* input;              // what the mount program reads on its standard input
  } cases[] = {
      // The password goes to the program's standard input, never into its arguments.
      {"[s=Media][h=srv][g=WG][u=bob][w=p;a:s@s]",
       {"/sbin/mount_smbfs", "-T", "25", "-R", "1", "//WG;bob@srv/Media", "@Media"}, "//WG;bob@srv/Media",
       "p;a:s@s\n"},
      // A user with ';', ':' and '@' stays inside the one source argument.
      {"[a=Films][h=10.0.0.9][u=a@b;c][w=pw]",
       {"/sbin/mount_afp", "-i", "afp://a%40b%3Bc@10.0.0.9/Films", "@Films"}, "afp://a%40b%3Bc@10.0.0.9/Films",
       "pw\n"},
      // User and password go in only together.
      {"[s=Media][h=srv][u=bob]", {"/sbin/mount_smbfs", "-T", "25", "-R", "1", "//srv/Media", "@Media"},
       "//srv/Media", ""},
      {"[a=Guest Vol][h=srv.example]", {"/sbin/mount_afp", "afp://srv.example/Guest%20Vol", "@Guest Vol"},
       "afp://srv.example/Guest%20Vol", ""},
      {"[n=exp][a=ignored][h=nfs1][w=pw]",
       {"/sbin/mount_nfs", "-R", "5", "-a", "16", "-o", "noac", "nfs1:/Volumes/exp", "@exp/"},
       "nfs1:/Volumes/exp", ""},
  };
  for (const auto& c : cases) {
    // Assigning a new value keeps the address that was registered as the runner's data.
    runner = FakeRunner();
    // The last case's mount point would be a mounted volume already.
    _QV_FS_OBJ_SHARE_RESET();
    // The first and third cases both mount Media; a folder left from the first would make the
    // third count as mounted, and the runner would not be called.
    for (const auto& e : std::filesystem::directory_iterator(fs->volumes)) std::filesystem::remove_all(e.path());
    ASSERT_TRUE(_QV_FS_OBJ_MOUNT_SHARE(c.url)) << c.url;
    ASSERT_EQ(runner.calls.size(), 1u) << c.url;
    std::vector<std::string> want = c.argv;
    for (std::string& a : want)
      if (a[0] == '@') a = fs->volumes + "/" + a.substr(1);
    EXPECT_EQ(runner.calls[0], want) << c.url;
    EXPECT_EQ(runner.inputs[0], c.input) << c.url;
    for (const std::string& a : runner.calls[0]) EXPECT_EQ(a.find("pw"), std::string::npos) << a;
    struct stat st {};
    ASSERT_EQ(stat(want.back().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::string text = LogText();
    EXPECT_NE(text.find("Mount Command"), std::string::npos) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(text.find("p;a:s@s"), std::string::npos) << text;
    EXPECT_EQ(text.find("p%3Ba%3As%40s"), std::string::npos) << text;
    EXPECT_EQ(text.find(":pw"), std::string::npos) << text;
  }
}

// A mounted share is a volume of the volume table: found by name and listed with the others.
TEST_F(ShareMount, AMountedShareBecomesAVolume) {
  // Plays the mount program: the last argument is the mount point, and the folder made in it is
  // what the mounted share would show.
  OS_PROCESS_SET_RUNNER(
      [](const std::vector<std::string>& argv, const std::string&, int*, void*) -> int {
        std::filesystem::create_directories(argv.back() + "/Clips");
        return 0;
      },
      nullptr);
  ASSERT_TRUE(_QV_FS_OBJ_MOUNT_SHARE("[a=Films][h=far.example][p=Clips]"));
  i16 v = 0;
  ASSERT_TRUE(FT_FIND_VOL(PStr("Films"), &v));
  EXPECT_GT(v, 2);
  u8 network = 0;
  ASSERT_TRUE(FT_GETV_INFO(&v, nullptr, &network, nullptr));
  EXPECT_EQ(network, 1);
  Str255 path;
  EXPECT_EQ(QV_FS_OBJ_OBJURL_GET_PATHNAME("[a=Films][h=far.example][p=Clips]", 1, path, 0), kOBJURL_PATH_SHARE);
  EXPECT_EQ(PS(path), "Films:Clips");
}

TEST_F(ShareMount, MountedSharesAreRememberedAndNotMountedTwice) {
  ASSERT_TRUE(_QV_FS_OBJ_MOUNT_SHARE("[s=Media][h=srv]"));
  EXPECT_TRUE(_QV_FS_OBJ_SHARE_IS_MOUNTED(PStr("media")));
  i16 v;
  EXPECT_TRUE(_QV_FS_OBJ_MAC_FINDVOLUME(PStr("Media"), &v));
  ASSERT_TRUE(_QV_FS_OBJ_MOUNT_SHARE("[s=Media][h=srv]"));
  EXPECT_EQ(runner.calls.size(), 1u);
}

TEST_F(ShareMount, NothingToMount) {
  // The first URL names no share; the others name this machine, by its name in either letter case
  // or by its address.
  for (const char* url : {"[v=Media][l=x]", "[s=Media][h=thisbox]", "[s=Media][h=THISBOX]", "[a=Films][h=10.1.2.3]"})
    EXPECT_TRUE(_QV_FS_OBJ_MOUNT_SHARE(url)) << url;
  EXPECT_TRUE(runner.calls.empty());
  // A share on a volume already there.
  std::filesystem::create_directories(fs->volumes + "/Here");
  EXPECT_TRUE(_QV_FS_OBJ_MOUNT_SHARE("[s=Here][h=srv]"));
  EXPECT_TRUE(runner.calls.empty());
}

TEST_F(ShareMount, AMissingMountRootIsMadeButNoneAtAllMountsNothing) {
  std::string later = fs->root + "/later/Volumes";
  OS_VOLUME_SET_MOUNT_ROOT(later);
  ASSERT_TRUE(_QV_FS_OBJ_MOUNT_SHARE("[s=Media][h=srv]"));
  EXPECT_TRUE(std::filesystem::is_directory(later + "/Media"));
  OS_VOLUME_SET_MOUNT_ROOT("");
  EXPECT_FALSE(_QV_FS_OBJ_MOUNT_SHARE("[s=Other][h=srv]"));
  EXPECT_EQ(runner.calls.size(), 1u);
}

// A host starting with a hyphen could be read as an option by the mount program, and a share
// called .. or a/b would move the mount point out of its place.
TEST_F(ShareMount, RefusedValuesNeverReachTheMountProgram) {
  for (const char* url : {"[s=Media]", "[s=Media][h=-oallow_other]", "[s=Media][h=a b]", "[s=Media][h=srv/x]",
                          "[s=..][h=srv]", "[s=.][h=srv]", "[s=a/b][h=srv]", "[n=../etc][h=srv]"})
    EXPECT_FALSE(_QV_FS_OBJ_MOUNT_SHARE(url)) << url;
  EXPECT_TRUE(runner.calls.empty());
  // The share a/b has to be refused before any folder for its mount point is made.
  EXPECT_FALSE(std::filesystem::exists(fs->volumes + "/a"));
}

TEST_F(ShareMount, FailuresAnswerFalseAndNameTheProgram) {
  // Status 127 is logged as a program that could not be executed, status 64 as the program's
  // result. Neither share may be remembered as mounted.
  runner.status = 127;
  runner.sysError = 2;
  EXPECT_FALSE(_QV_FS_OBJ_MOUNT_SHARE("[s=Media][h=srv][u=bob][w=secret]"));
  std::string text = LogText();
  EXPECT_NE(text.find("system can not execute /sbin/mount_smbfs"), std::string::npos) << text;
  runner.status = 64;
  EXPECT_FALSE(_QV_FS_OBJ_MOUNT_SHARE("[n=exp][h=srv]"));
  text = LogText();
  EXPECT_NE(text.find("mount_nfs result"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(_QV_FS_OBJ_SHARE_COUNT(), 0u);
}

TEST(ShareValues, HostsSharesAndEncoding) {
  for (const char* h : {"srv", "srv.example.com", "10.0.0.1", "::1", "fe80::1", "my_host-2"})
    EXPECT_TRUE(_QV_FS_OBJ_HOST_IS_VALID(PStr(h))) << h;
  for (const char* h : {"", "-x", "a b", "a/b", "a@b", "a..b", ".a", "a;b"})
    EXPECT_FALSE(_QV_FS_OBJ_HOST_IS_VALID(PStr(h))) << h;
  // Three dots are an ordinary name; only . and .. have a meaning of their own in a path.
  for (const char* s : {"Media", "My Share", "a.b", "..."}) EXPECT_TRUE(_QV_FS_OBJ_SHARE_IS_VALID(PStr(s))) << s;
  for (const char* s : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(_QV_FS_OBJ_SHARE_IS_VALID(PStr(s))) << s;
  // Written as bytes because a C string would end at the zero; the length of 3 keeps the zero
  // inside the name.
  const u8 withNul[] = {3, 'a', 0, 'b'};
  EXPECT_FALSE(_QV_FS_OBJ_SHARE_IS_VALID(withNul));
  EXPECT_EQ(_QV_FS_OBJ_PERCENT_ENCODE(PStr("a@b:c;d/e f%~x.y_z-1")), "a%40b%3Ac%3Bd%2Fe%20f%25~x.y_z-1");
}

}  // namespace
