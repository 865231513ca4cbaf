// Starts the real server binary in a folder of its own and waits on what it leaves on disk.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/temp_home.h"

class ServerProcess {
 public:
  // A test never takes the server's own port (8026): without a port it runs on a free one.
  explicit ServerProcess(std::string home, int port = 0) : home_(std::move(home)), port_(port ? port : FreePort()) {}

  // A loopback port that was free a moment ago.
  static int FreePort() { return FreeLoopbackPort(); }
  int port() const { return port_; }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Options given after --home and --port on every later start.
  void SetExtraArguments(std::vector<std::string> arguments) { extra_ = std::move(arguments); }

  bool Start() {
    std::vector<std::string> args{TAVIK_SERVER_BINARY, "--home", home_};
    if (port_ > 0) {
      args.push_back("--port");
      args.push_back(std::to_string(port_));
    }
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      std::string log = home_ + "/server.log";
      FILE* f = std::freopen(log.c_str(), "a", stderr);
      (void)f;
      // No server of a test sees the machine's sound devices: without a configuration of the
      // test's own, ALSA knows only a null device.
      if (!std::getenv("ALSA_CONFIG_PATH")) {
        const std::string alsa = home_ + "/asound.conf";
        std::ofstream(alsa) << "pcm.null { type null }\n";
        setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
      }
      // Nor its CD drives: only the images a test names.
      if (!std::getenv("TAVIK_CD_IMAGES")) setenv("TAVIK_CD_IMAGES", "", 1);
      execv(TAVIK_SERVER_BINARY, argv.data());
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

  // Sends a signal and returns at once (SIGSTOP and SIGCONT freeze and resume the server).
  bool Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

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
  int port_ = 0;
  pid_t pid_ = -1;
  std::vector<std::string> extra_;
};

// A test that runs the server in a temporary home folder of its own, removed afterwards.
class ServerHomeTest : public ::testing::Test {
 protected:
  std::string home;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-int-XXXXXX";
    home = MakeTempHome(tmpl);
  }
  void TearDown() override {
    RemoveTempHome(home);
  }
  // The server's settings folder in the home folder.
  std::string Dir() const { return home + "/TAVIK Device Server Settings/TAVIK Device Server"; }
  // A whole file, empty when it cannot be read.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};
