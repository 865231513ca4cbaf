// The test programs' temporary homes (tests/support/temp_home.h): removed when the process that made
// them ends, however it ends, and never by another process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Waits for a folder to be removed, with a deadline (the watcher removes it just after its process).
bool GoneWithin(const std::string& path, std::chrono::seconds limit) {
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  const int watch = inotify_add_watch(fd, path.c_str(), IN_DELETE_SELF);
  const auto end = steady_clock::now() + limit;
  bool gone = false;
  while (!(gone = !fs::exists(path)) && watch >= 0 && steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    if (poll(&p, 1, int(std::max<long long>(1, left.count()))) > 0) {
      char events[4096];
      if (read(fd, events, sizeof events) < 0) break;
    }
  }
  close(fd);
  return gone || !fs::exists(path);
}

enum class End { kExit, kUnderscoreExit, kAbort, kKilled, kGroupKilled };

// A child that makes a home with a file in it, hands its path over and, once the test has seen the
// home (Go), ends as told; the kill cases wait for the test's signal.
struct Child {
  pid_t pid = -1;
  std::string home;
  int go = -1;  // closed by Go: the child's cue to end
  void Go() {
    if (go >= 0) close(go);
    go = -1;
  }
};

Child ChildThatEnds(End end) {
  Child c;
  int up[2], go[2];
  if (pipe(up) != 0) return c;
  if (pipe(go) != 0) {
    close(up[0]);
    close(up[1]);
    return c;
  }
  c.pid = fork();
  if (c.pid == 0) {
    close(up[0]);
    close(go[1]);
    if (end == End::kGroupKilled) setpgid(0, 0);
    char tmpl[] = "/tmp/tavik-test-XXXXXX";
    const char* home = MakeTempHome(tmpl);
    if (!home) _exit(7);
    std::FILE* f = std::fopen((std::string(home) + "/kept.txt").c_str(), "w");
    if (f) std::fclose(f);
    const std::string line = std::string(home) + "\n";
    if (write(up[1], line.data(), line.size()) != ssize_t(line.size())) _exit(7);
    char cue;
    while (read(go[0], &cue, 1) > 0) {
    }
    switch (end) {
      case End::kExit: std::exit(0);
      case End::kUnderscoreExit: _exit(0);
      case End::kAbort: {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // no core file left behind instead
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
      }
      case End::kKilled:
      case End::kGroupKilled:
        for (;;) pause();  // until the test kills it
    }
  }
  close(up[1]);
  close(go[0]);
  c.go = go[1];
  char ch;
  while (c.pid > 0 && read(up[0], &ch, 1) == 1 && ch != '\n') c.home += ch;
  close(up[0]);
  return c;
}

TEST(TempHome, IsRemovedWhenItsProcessEndsHoweverItEnds) {
  const struct {
    End end;
    const char* name;
  } kCases[] = {{End::kExit, "exit"},
                {End::kUnderscoreExit, "_exit"},
                {End::kAbort, "abort"},
                {End::kKilled, "SIGKILL"},
                {End::kGroupKilled, "SIGKILL to its whole process group"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Child child = ChildThatEnds(c.end);
    ASSERT_GT(child.pid, 0);
    const std::string& home = child.home;
    ASSERT_EQ(home.rfind("/tmp/tavik-test-", 0), 0u) << home;
    EXPECT_TRUE(fs::exists(home + "/kept.txt"));
    child.Go();
    if (c.end == End::kKilled) kill(child.pid, SIGKILL);
    if (c.end == End::kGroupKilled) kill(-child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    // exit() removes it before the process is gone; the watcher the other ends.
    if (c.end == End::kExit) {
      EXPECT_FALSE(fs::exists(home));
    }
    EXPECT_TRUE(GoneWithin(home, std::chrono::seconds(30)));
  }
}

TEST(TempHome, AForkedChildLeavesItsParentsHomeAlone) {
  char tmpl[] = "/tmp/tavik-test-XXXXXX";
  ASSERT_NE(MakeTempHome(tmpl), nullptr);
  const std::string home = tmpl;
  for (const bool exits : {true, false}) {
    const pid_t child = fork();
    if (child == 0) {
      RemoveTempHome(home);  // not the child's to remove
      if (exits) std::exit(0);
      _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_directory(home)) << (exits ? "exit" : "_exit");
  }
  RemoveTempHome(home);
  EXPECT_FALSE(fs::exists(home));
}

TEST(TempHome, RemovesOnlyTheFoldersItMade) {
  char tmpl[] = "/tmp/tavik-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);  // made here, but not through the helper
  RemoveTempHome(tmpl);
  EXPECT_TRUE(fs::is_directory(tmpl));
  fs::remove(tmpl);
}

}  // namespace
