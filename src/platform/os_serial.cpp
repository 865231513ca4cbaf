// Serial ports over termios: enumeration from /dev, line set-up, byte I/O, and pseudo-terminal
// pairs that tests add as ports.
#include "platform/os_serial.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <strings.h>

namespace {

// A pseudo-terminal pair listed as a port. The list closes both descriptors; farFd becomes -1 once
// the far end has been dropped, so that it is not closed a second time.
struct TestPort {
  OS_SERIAL_PORT port;
  int nearFd;  // held open so the pair lives on between the port's opens
  int farFd;
};

// Guards gDevRoot and gTestPorts; the functions that work on an open descriptor do not take it.
std::mutex gLock;
// TAVIK_SERIAL_DEV_ROOT names another folder to scan (a folder of links to pseudo-terminals, so
// that a test can hand a running server its lines).
std::string _DEFAULT_DEV_ROOT() {
  const char* root = std::getenv("TAVIK_SERIAL_DEV_ROOT");
  return root && root[0] ? std::string(root) : std::string("/dev");
}
// The environment is read once, during static initialisation; a later change has to go through
// OS_SERIAL_SET_DEV_ROOT.
std::string gDevRoot = _DEFAULT_DEV_ROOT();
std::vector<TestPort> gTestPorts;

struct Rate {
  std::uint32_t baud;
  speed_t code;
};
constexpr Rate kRATES[] = {{300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
                           {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
                           {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

speed_t _SPEED(std::uint32_t baud) {
  for (const Rate& r : kRATES)
    if (r.baud == baud) return r.code;
  // An unlisted rate is not reported as an error here; OS_SERIAL_BAUD_SUPPORTED lets a caller find
  // out beforehand.
  return B9600;
}

// "ttyUSB12" -> prefix "ttyUSB", number 12, for the kinds we list; false for anything else.
bool _KERNEL_NAME(const std::string& name, std::string* prefix, long* number) {
  static const char* const kPREFIXES[] = {"ttyUSB", "ttyACM", "ttyS"};
  for (const char* p : kPREFIXES) {
    const std::size_t n = std::strlen(p);
    // The bare prefix is refused too, so that at least one digit is left for std::stol, which
    // throws on an empty string.
    if (name.size() <= n || name.compare(0, n, p) != 0) continue;
    if (!std::all_of(name.begin() + long(n), name.end(), [](char c) { return std::isdigit(u_char(c)); }))
      return false;
    // Six digits keep the number well within a long; a much longer run would make std::stol throw.
    if (name.size() - n > 6) return false;
    *prefix = p;
    *number = std::stol(name.substr(n));
    return true;
  }
  return false;
}

// The kernel makes 4 to 32 ttyS nodes whether or not a UART sits behind them; only those whose
// driver reports a port type are real.
bool _UART_PRESENT(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier signal. A port that cannot be opened, for
  // lack of rights for instance, counts as absent.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct serial_struct info;
  std::memset(&info, 0, sizeof info);
  const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return present;
}

std::vector<std::string> _ENTRIES(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

void _SCAN(const std::string& root, std::vector<OS_SERIAL_PORT>* out) {
  struct Found {
    std::string prefix;
    long number;
    std::string name;
  };
  std::vector<Found> kernel;
  for (const std::string& name : _ENTRIES(root)) {
    Found f{{}, 0, name};
    if (!_KERNEL_NAME(name, &f.prefix, &f.number)) continue;
    if (f.prefix == "ttyS" && !_UART_PRESENT(root + "/" + name)) continue;
    kernel.push_back(f);
  }
  // readdir promises no order. Comparing the numbers puts ttyUSB2 before ttyUSB10, which comparing
  // the names as text would not.
  std::sort(kernel.begin(), kernel.end(), [](const Found& a, const Found& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.number < b.number;
  });
  for (const Found& f : kernel) out->push_back({f.name, root + "/" + f.name});

  // The by-id names stay the same whichever order adapters were plugged in, so settings keyed on
  // them follow the device. Names are cut to 32 characters (what an address record holds).
  const std::string byId = root + "/serial/by-id";
  std::vector<std::string> links = _ENTRIES(byId);
  std::sort(links.begin(), links.end());
  for (std::string name : links) {
    const std::string path = byId + "/" + name;
    // The cut applies to the name alone; path keeps the whole link name, or the open would not
    // find it. Links that agree in their first 32 characters, ignoring case, give one entry, the
    // first in sorted order.
    if (name.size() > 32) name.resize(32);
    const bool taken = std::any_of(out->begin(), out->end(), [&](const OS_SERIAL_PORT& p) {
      return ::strcasecmp(p.name.c_str(), name.c_str()) == 0;
    });
    if (!taken) out->push_back({name, path});
  }
}

void _MAKE_RAW(int fd) {
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

std::vector<OS_SERIAL_PORT> OS_SERIAL_LIST() {
  std::lock_guard<std::mutex> lock(gLock);
  std::vector<OS_SERIAL_PORT> out;
  if (!gDevRoot.empty()) _SCAN(gDevRoot, &out);
  for (const TestPort& t : gTestPorts) out.push_back(t.port);
  return out;
}

bool OS_SERIAL_BAUD_SUPPORTED(std::uint32_t baud) {
  return std::any_of(std::begin(kRATES), std::end(kRATES), [&](const Rate& r) { return r.baud == baud; });
}

int OS_SERIAL_OPEN(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int OS_SERIAL_SET_BLOCKING(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return -errno;
  return 0;
}

int OS_SERIAL_CHECK_TTY(int fd) {
  struct termios t;
  return ::tcgetattr(fd, &t) == 0 ? 0 : -errno;
}

int OS_SERIAL_APPLY(int fd, const OS_SERIAL_LINE* line) {
  if (!line) return -EINVAL;
  struct termios t;
  // Starting from zero instead of the line's current settings means that no flag from an earlier
  // set-up survives, and one not set below is off.
  std::memset(&t, 0, sizeof t);
  // CLOCAL ignores the modem status lines, so a cable without carrier detect works; CREAD turns
  // the receiver on.
  t.c_cflag = CLOCAL | CREAD;
  if (line->hardwareFlow) t.c_cflag |= CRTSCTS;
  // Values outside the tested ones fall back without an error: a stop-bit count other than 2 gives
  // one, a parity other than 1 or 2 gives none, and a data size other than 5 to 7 gives 8.
  if (line->stopBits == 2) t.c_cflag |= CSTOPB;
  if (line->parity == 1) t.c_cflag |= PARENB;
  if (line->parity == 2) t.c_cflag |= PARENB | PARODD;
  switch (line->dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  t.c_iflag = IGNBRK;
  if (line->stripEighthBit) t.c_iflag |= ISTRIP;
  if (line->ignoreParityErrors) t.c_iflag |= IGNPAR;
  if (line->softwareFlow) {
    t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = line->xonChar;
    t.c_cc[VSTOP] = line->xoffChar;
  }
  t.c_oflag = 0;
  t.c_lflag = 0;
  // With both at zero a read returns at once even on a blocking descriptor, so
  // OS_SERIAL_SET_BLOCKING changes the behaviour of writes alone.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = _SPEED(line->baud);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -errno;
}

long OS_SERIAL_AVAILABLE(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -errno;
  // Waiting bytes are reported before a hang-up is looked for, so what the device sent last can
  // still be read.
  if (n > 0) return n;
  // An unplugged adapter (or a closed far end) leaves nothing to read and never will: say so,
  // so that the owner closes the line instead of waiting on it for ever.
  struct pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return -EIO;
  return 0;
}

long OS_SERIAL_READ(int fd, void* buffer, std::size_t length) {
  if (length == 0) return 0;
  const ssize_t n = ::read(fd, buffer, length);
  // Nothing there yet and an interrupted call both give 0, so 0 does not mean that the line has
  // ended; OS_SERIAL_AVAILABLE tells a hang-up apart.
  if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -errno;
  return long(n);
}

// Meant for a descriptor in blocking mode. OS_SERIAL_OPEN hands out a non-blocking one, on which a
// full buffer ends the loop with -EAGAIN, so OS_SERIAL_SET_BLOCKING comes first.
long OS_SERIAL_WRITE(int fd, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // After a short write the loop goes on with the rest: if 4 of 10 bytes were taken, the next
    // call offers 6 from p + 4.
    done += std::size_t(n);
  }
  if (::tcdrain(fd) != 0 && errno != EINTR) return -errno;
  return long(done);
}

long OS_SERIAL_WRITE_NOWAIT(int fd, const void* data, std::size_t length) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -errno;
  const bool toggle = !(flags & O_NONBLOCK);
  if (toggle && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -errno;
  ssize_t n;
  do n = ::write(fd, data, length);
  while (n < 0 && errno == EINTR);
  // errno is saved before the fcntl that restores the flags, which could overwrite it.
  const int error = n < 0 ? errno : 0;
  if (toggle) ::fcntl(fd, F_SETFL, flags);
  if (n >= 0) return long(n);
  return error == EAGAIN || error == EWOULDBLOCK ? 0 : -error;
}

int OS_SERIAL_WAIT_WRITABLE(int fd, int milliseconds) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  // poll takes a negative time as no limit at all, so it is turned into 0, a check without
  // waiting. A signal restarts the wait with the full time.
  do r = ::poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
  while (r < 0 && errno == EINTR);
  if (r < 0) return -errno;
  return r > 0 ? 1 : 0;
}

int OS_SERIAL_BREAK(int fd, int duration) { return ::tcsendbreak(fd, duration) == 0 ? 0 : -errno; }

void OS_SERIAL_CLOSE(int fd) {
  // A negative value is ignored, so the result of a failed OS_SERIAL_OPEN can be passed in.
  if (fd >= 0) ::close(fd);
}

void OS_SERIAL_SET_DEV_ROOT(const std::string& root) {
  std::lock_guard<std::mutex> lock(gLock);
  gDevRoot = root;
}

bool OS_SERIAL_ADD_TEST_PORT(const std::string& name, int* farFd, std::string* path) {
  int master = -1, slave = -1;
  char slaveName[128] = {0};
  if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) return false;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // Raw from the start, so nothing the test writes before the port opens is echoed back.
  _MAKE_RAW(slave);
  std::lock_guard<std::mutex> lock(gLock);
  // The slave side is the near end and the master the far end. The list holds both from here on
  // and the caller borrows *farFd: OS_SERIAL_DROP_TEST_PEER or OS_SERIAL_CLEAR_TEST_PORTS closes
  // it.
  gTestPorts.push_back({{name, slaveName}, slave, master});
  if (farFd) *farFd = master;
  if (path) *path = slaveName;
  return true;
}

bool OS_SERIAL_DROP_TEST_PEER(int farFd) {
  std::lock_guard<std::mutex> lock(gLock);
  for (TestPort& t : gTestPorts) {
    // Dropped ports hold -1, so without the second test a call with -1 would match one of them and
    // report a peer as dropped.
    if (t.farFd != farFd || farFd < 0) continue;
    ::close(t.farFd);
    t.farFd = -1;
    return true;
  }
  return false;
}

void OS_SERIAL_CLEAR_TEST_PORTS() {
  std::lock_guard<std::mutex> lock(gLock);
  for (TestPort& t : gTestPorts) {
    ::close(t.nearFd);
    if (t.farFd >= 0) ::close(t.farFd);
  }
  gTestPorts.clear();
}
