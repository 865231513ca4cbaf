// The program runner: posix_spawn with an argument vector, optional standard input, and the exit
// status back. No shell ever sees the arguments.
#include "platform/os_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

// Runs a program to its end and answers its exit status, through a replaceable runner or, when
// none is set, a direct posix_spawn. The call blocks: it starts the child, feeds it the whole
// input, closes the pipe and then waits. The runner and its refcon are shared by the whole process
// and change together under one lock.
extern char** environ;

namespace {

std::mutex gRunnerLock;
OS_PROCESS_RUNNER gRunner = nullptr;
void* gRunnerRefcon = nullptr;

int _OS_PROCESS_SPAWN(const std::vector<std::string>& argv, const std::string& input, int* sysError) {
  if (sysError) *sysError = 0;
  if (argv.empty() || argv[0].empty()) {
    if (sysError) *sysError = EINVAL;
    return 127;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!input.empty()) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      if (sysError) *sysError = errno;
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  pid_t pid = 0;
  // No PATH search is done, so argv[0] must be a usable path. The error comes back as the result,
  // not in errno.
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With our read end gone, a write fails once the child side has no reader left; otherwise it
  // could block for ever on a full pipe.
  if (fds[0] >= 0) close(fds[0]);
  if (rc != 0) {
    if (fds[1] >= 0) close(fds[1]);
    if (sysError) *sysError = rc;
    return 127;
  }
  if (fds[1] >= 0) {
    // A program that does not read its input must not kill us with SIGPIPE.
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    std::size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fds[1], input.data() + off, input.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += std::size_t(n);
    }
    // This gives the child its end of input; waiting first would hang on a program that reads to
    // the end.
    close(fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (sysError) *sysError = errno;
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

int OS_PROCESS_RUN(const std::vector<std::string>& argv, const std::string& input, int* sysError) {
  OS_PROCESS_RUNNER r;
  void* refcon;
  {
    // The pair is copied under the lock and called outside it, so a long run holds up nobody and a
    // runner may itself call OS_PROCESS_SET_RUNNER.
    std::lock_guard<std::mutex> g(gRunnerLock);
    r = gRunner;
    refcon = gRunnerRefcon;
  }
  if (r) return r(argv, input, sysError, refcon);
  return _OS_PROCESS_SPAWN(argv, input, sysError);
}

void OS_PROCESS_SET_RUNNER(OS_PROCESS_RUNNER runner, void* refcon) {
  std::lock_guard<std::mutex> g(gRunnerLock);
  gRunner = runner;
  gRunnerRefcon = refcon;
}
