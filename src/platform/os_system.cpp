// Host facts: a fixed system-information table, the open-files limit, a headless screen and the
// program's own file.
#include "platform/os_system.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>

namespace {

// The value reaches the caller when err is 0. With another err, OS_GESTALT returns that err and
// leaves the caller's variable as it was.
struct Answer {
  std::uint32_t value;
  std::int16_t err;
};

constexpr std::uint32_t kSysv = 0x73797376;  // 'sysv'
constexpr std::uint32_t kQd = 0x71642020;    // 'qd  '
constexpr std::uint32_t kDrag = 0x64726167;  // 'drag'
constexpr std::uint32_t kDply = 0x64706C79;  // 'dply': the screen list (os_screens) is there
constexpr std::uint32_t kQtim = 0x7174696D;  // 'qtim': the movie toolkit, version word 0x0700
constexpr std::uint32_t kSnd = 0x736E6420;   // 'snd ': sound attributes, bit 10 the sound output

// Builds a fresh table on each call, so OS_GESTALT_RESET brings back exactly what the program
// started with.
std::map<std::uint32_t, Answer> _DEFAULTS() {
  return {{kSysv, {0x1049, 0}}, {kQd, {0x1F0, 0}}, {kDrag, {1, 0}}, {kDply, {1, 0}}, {kQtim, {0x07000000, 0}},
          {kSnd, {1u << 10, 0}}};
}

std::mutex gLock;
std::map<std::uint32_t, Answer> gTable = _DEFAULTS();

}  // namespace

std::int16_t OS_GESTALT(std::uint32_t selector, std::uint32_t* answer) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = gTable.find(selector);
  if (it == gTable.end()) return -5551;  // unknown selector
  if (it->second.err) return it->second.err;
  if (answer) *answer = it->second.value;
  return 0;
}

void OS_GESTALT_SET(std::uint32_t selector, std::uint32_t answer, std::int16_t err) {
  std::lock_guard<std::mutex> g(gLock);
  gTable[selector] = {answer, err};
}

void OS_GESTALT_RESET() {
  std::lock_guard<std::mutex> g(gLock);
  gTable = _DEFAULTS();
}

bool OS_GET_FILE_LIMIT(std::uint64_t* soft, std::uint64_t* hard) {
  rlimit r{};
  // A process without a limit gets RLIM_INFINITY here, which passes through as a very large
  // number.
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (soft) *soft = r.rlim_cur;
  if (hard) *hard = r.rlim_max;
  return true;
}

bool OS_SET_FILE_LIMIT(std::uint64_t soft, std::uint64_t hard) {
  rlimit r{rlim_t(soft), rlim_t(hard)};
  // The kernel refuses a soft limit above the hard one, and raising the hard one takes privilege;
  // both cases end in false.
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

void OS_SCREEN_BOUNDS(std::int16_t* top, std::int16_t* left, std::int16_t* bottom, std::int16_t* right) {
  if (top) *top = 0;
  if (left) *left = 0;
  if (bottom) *bottom = 768;
  if (right) *right = 1024;
}

std::int16_t OS_MENUBAR_HEIGHT() { return 22; }
std::uint32_t OS_DOUBLE_CLICK_TICKS() { return 30; }

std::string OS_EXECUTABLE_PATH() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. A longer
  // path would be cut at PATH_MAX - 1 bytes.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, std::size_t(n));
}

std::string OS_PROCESS_NAME() {
  std::string p = OS_EXECUTABLE_PATH();
  auto slash = p.rfind('/');
  // "/opt/bin/tool" gives "tool". Without a slash the path is returned whole, so an unknown
  // (empty) path gives an empty name.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}
