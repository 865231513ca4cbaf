// Starts the real server binary in a folder of its own and waits on what it leaves on disk.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

class ServerProcess {
 public:
  explicit ServerProcess(std::string home) : home_(std::move(home)) {}
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Start() {
    pid_ = fork();
    if (pid_ == 0) {
      std::string log = home_ + "/server.log";
      FILE* f = std::freopen(log.c_str(), "a", stderr);
      (void)f;
      execl(TAVIK_SERVER_BINARY, TAVIK_SERVER_BINARY, "--home", home_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }

  // Sends a signal and answers the exit status (-1 when it did not end by the deadline).
  int Stop(int signal, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    kill(pid_, signal);
    auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // Polls a condition until it holds or the deadline passes.
  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  const std::string& home() const { return home_; }

 private:
  std::string home_;
  pid_t pid_ = -1;
};
