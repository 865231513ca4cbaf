// Drives a crash test: a workload runs in a child process that is killed (or ends) just before its
// k-th file change, for every k, and a fresh child checks what the crashed one left behind.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "platform/os_files.h"

// A forked child has only the thread that forked: a worker the parent ran would be missing there
// and anything waiting for it would wait for ever. The I/O thread is ended before each fork (the
// child starts its own when it needs one); any other thread fails the test.
inline u32 ZTB_CRASH_THREADS() {
  u32 n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) n++;
  return n;
}

// Runs fn(fd) in a child process; what it wrote to fd.
template <typename F>
std::vector<u8> ZTB_CRASH_IN_CHILD(F fn, int* status) {
  EXPECT_TRUE(OS_IO_STOP());
  EXPECT_EQ(ZTB_CRASH_THREADS(), 1u) << "a worker thread runs: a forked child would lack it";
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    fn(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::vector<u8> out;
  u8 buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

// workload(fd, k) writes its reports to fd and ends before file change k (0: runs to the end,
// closing with 'N' and the u32 count of file changes); verify(reports) answers the problems found.
// Every crash point must leave no problem; the whole workload must make more than minChanges.
template <typename W, typename V>
void ZTB_CRASH_EVERY_POINT(W workload, V verify, u32 minChanges) {
  int status = 0;
  std::vector<u8> full = ZTB_CRASH_IN_CHILD([&](int fd) { workload(fd, 0); }, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GE(full.size(), 9u);
  ASSERT_EQ(full[full.size() - 9], 'N');
  u32 total = 0;
  std::memcpy(&total, &full[full.size() - 8], 4);
  ASSERT_GT(total, minChanges);
  auto check = [&](const std::vector<u8>& reports) {
    return ZTB_CRASH_IN_CHILD([&](int fd) {
      std::string p = verify(reports);
      (void)!write(fd, p.data(), p.size());
    }, &status);
  };
  // With no crash the whole workload is there.
  std::vector<u8> clean = check(full);
  ASSERT_TRUE(clean.empty()) << std::string(clean.begin(), clean.end());
  for (u32 k = 1; k <= total; k++) {
    std::vector<u8> reports = ZTB_CRASH_IN_CHILD([&](int fd) { workload(fd, k); }, &status);
    ASSERT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << k;
    std::vector<u8> found = check(reports);
    EXPECT_TRUE(found.empty()) << "crash before file operation " << k << " of " << total << ":\n"
                               << std::string(found.begin(), found.end());
    if (!found.empty()) break;
  }
}
