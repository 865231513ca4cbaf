// Temporary home folders for tests, fuzz programs and benchmarks, removed when the program ends.
//
// MakeTempHome is mkdtemp that also remembers the folder. A folder is removed by RemoveTempHome, or
// else when the process that made it ends: at exit() by an atexit handler, and after any other end
// (a crash, abort, _exit, a death test's child, SIGKILL) by a small watcher process started at the
// first folder. The watcher holds one end of a socket whose other end only this process (and any
// child it forks without exec) holds; when that end closes it removes the folders still listed, with
// rm, and nothing else. Only the process that made a folder removes it: a forked child that exits
// leaves its parent's folders alone, and a folder is listed only after mkdtemp made it.
//
// Copy what a human should look at after a failure out of the home (as KeepArtefacts does) before
// the test ends; the home itself does not outlive the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace temp_home_detail {

struct Home {
  std::string path;
  pid_t owner;
};

struct State {
  std::mutex lock;
  std::vector<Home> homes;
  int watcher = -1;      // this process's end of the watcher's socket
  pid_t watched = 0;     // the process the watcher watches
  bool atExit = false;
};

// Never destroyed: the atexit handler and the last static destructors may still use it.
inline State& Get() {
  static State* s = new State;
  return *s;
}

// The watcher's whole life, in the child of a process that may have other threads: only calls that
// are safe there (no allocation, no locks), then rm over the folders that were never removed.
[[noreturn]] inline void Watch(int fd) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) sigaction(s, &ignore, nullptr);
  setpgid(0, 0);  // out of the program's group: a signal to the group still leaves the cleaning up
  if (fd != 3) {
    dup2(fd, 3);
    fd = 3;
  }
  const int null = open("/dev/null", O_RDWR);
  for (int i = 0; i < 3; ++i) dup2(null, i);
  // Nobody waits on a pipe of the program (ctest's output, a death test's status) through us.
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
#endif
    for (int i = 4; i < 4096; ++i) close(i);

  constexpr int kMAX = 512, kLEN = 1024;
  static char live[kMAX][kLEN];
  static char line[kLEN + 2];
  int n = 0;
  size_t used = 0;
  char c;
  for (;;) {
    const ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (c != '\n') {
      if (used < sizeof line - 1) line[used++] = c;
      continue;
    }
    line[used] = 0;
    const size_t len = used;
    used = 0;
    if (len < 2 || len - 1 >= size_t(kLEN)) continue;
    if (line[0] == '+' && n < kMAX) {
      std::memcpy(live[n++], line + 1, len);
    } else if (line[0] == '-') {
      for (int i = 0; i < n; ++i)
        if (std::strcmp(live[i], line + 1) == 0) {
          std::memcpy(live[i], live[n - 1], kLEN);
          --n;
          break;
        }
    }
  }
  if (n == 0) _exit(0);
  static char* argv[kMAX + 4];
  static char rm[] = "rm", rf[] = "-rf", dashes[] = "--";
  argv[0] = rm;
  argv[1] = rf;
  argv[2] = dashes;
  for (int i = 0; i < n; ++i) argv[3 + i] = live[i];
  argv[3 + n] = nullptr;
  static char* env[] = {nullptr};
  execve("/bin/rm", argv, env);
  _exit(1);
}

inline void Tell(State& s, char op, const std::string& path) {
  if (s.watcher < 0 || s.watched != getpid()) return;
  const std::string record = op + path + "\n";
  for (size_t done = 0; done < record.size();) {
    const ssize_t w = send(s.watcher, record.data() + done, record.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += size_t(w);
  }
}

inline void StartWatcher(State& s) {
  if (s.watched == getpid()) return;
  if (s.watcher >= 0) close(s.watcher);  // a forked child's copy of its parent's end
  s.watcher = -1;
  s.watched = getpid();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  // Forked twice, so that the watcher is no child of the program: nothing that waits for the
  // program's children waits for it, and whatever kills the program and its children (ctest at
  // a timeout) leaves it to clean up.
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t watcher = fork();
    if (watcher == 0) {
      close(ends[0]);
      Watch(ends[1]);
    }
    if (watcher > 0) setpgid(watcher, watcher);  // in its own group before the program goes on
    _exit(watcher < 0 ? 1 : 0);
  }
  close(ends[1]);
  int status = 0;
  while (middle > 0 && waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(ends[0]);
    return;  // the atexit handler alone, then
  }
  s.watcher = ends[0];
}

// The one name of a folder, however a caller spells it (a test may keep the canonical path).
inline std::string Canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : p.string();
}

inline void AtExit() {
  State& s = Get();
  std::lock_guard<std::mutex> hold(s.lock);
  const pid_t self = getpid();
  for (auto it = s.homes.begin(); it != s.homes.end();) {
    if (it->owner != self) {
      ++it;
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(it->path, ec);
    if (!ec) Tell(s, '-', it->path);  // else the watcher tries again once the process has gone
    it = s.homes.erase(it);
  }
}

}  // namespace temp_home_detail

// mkdtemp(tmpl), and the folder is removed when this process ends. Answers tmpl, or nullptr as
// mkdtemp does.
inline char* MakeTempHome(char* tmpl) {
  using namespace temp_home_detail;
  if (!mkdtemp(tmpl)) return nullptr;
  const std::string path = Canonical(tmpl);
  State& s = Get();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.atExit) {
    s.atExit = true;
    std::atexit(AtExit);
  }
  StartWatcher(s);
  s.homes.push_back({path, getpid()});
  Tell(s, '+', path);
  return tmpl;
}

// Removes a folder MakeTempHome made in this process, now; any other path is left alone. One that
// cannot be removed whole yet stays listed for the end of the process.
inline void RemoveTempHome(const std::string& made) {
  using namespace temp_home_detail;
  const std::string path = Canonical(made);
  State& s = Get();
  std::lock_guard<std::mutex> hold(s.lock);
  const pid_t self = getpid();
  const auto it = std::find_if(s.homes.begin(), s.homes.end(),
                               [&](const Home& h) { return h.path == path && h.owner == self; });
  if (it == s.homes.end()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return;
  Tell(s, '-', path);
  s.homes.erase(it);
}
