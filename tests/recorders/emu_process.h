// The 9-pin deck emulator as a second process on the far end of a pseudo-terminal: started with
// the descriptor as its 3 and a pipe as its standard input, ready once it says so, and ended by
// closing that pipe or, to take the deck away at once, by killing it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

class EmuProcess {
 public:
  pid_t pid = -1;

  ~EmuProcess() { Stop(); }

  // Starts the peer on farFd and waits (up to ten seconds) until it serves the line.
  bool Start(const char* binary, int farFd, const std::string& home, bool ownTape) {
    int in[2], out[2];
    // Only the ends dup'ed into place reach the child: a copy of the input's write end there
    // would keep it from ever seeing the parent go.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, farFd, 3);
    std::string h = home;
    std::string mode = ownTape ? "own-tape" : "follow";
    char* argv[] = {const_cast<char*>(binary), h.data(), mode.data(), nullptr};
    const int rc = posix_spawn(&pid, binary, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    control = in[1];
    if (rc != 0) {
      pid = -1;
      close(out[0]);
      return false;
    }
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, size_t(n));
    }
    close(out[0]);
    return said == "ready\n";
  }
  // Takes the deck away at once, as a pulled cable or a crashed machine would.
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Lets the peer end on its own (it stops when its input closes).
  void Stop() {
    if (control >= 0) close(control), control = -1;
    if (pid <= 0) return;
    // The child's exit, waited on through its process descriptor, for five seconds at most.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, 5000) <= 0) {
      if (fd >= 0) close(fd);
      Kill();
      return;
    }
    close(fd);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  int control = -1;
};
