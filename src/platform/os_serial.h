// Serial ports of the host: the list of ports under /dev (ttyS, ttyUSB, ttyACM and the stable
// serial/by-id names), their opening and line set-up with termios, and byte I/O on the open
// descriptor. Tests add pseudo-terminal pairs as ports and drive the far end as the peer device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Error results are negative: -errno of the failing call.

// One port the host offers.
typedef struct OS_SERIAL_PORT {
  std::string name;  // the port's name: the kernel's device name, or the serial/by-id link name
  std::string path;  // the device path to open
} OS_SERIAL_PORT;

// The line as termios can set it.
typedef struct OS_SERIAL_LINE {
  std::uint32_t baud;       // one of the standard rates from 300 to 230400; others open at 9600
  std::uint8_t dataBits;    // 5 to 8
  std::uint8_t parity;      // 0 none, 1 even, 2 odd
  std::uint8_t stopBits;    // 1 or 2
  bool hardwareFlow;        // RTS/CTS: Linux couples both directions in one switch
  bool softwareFlow;        // XON/XOFF on output and input
  std::uint8_t xonChar;
  std::uint8_t xoffChar;
  bool stripEighthBit;
  bool ignoreParityErrors;
} OS_SERIAL_LINE;

// ---- ports ----
// The host's ports (kernel devices in natural order, then the by-id names not already listed),
// followed by the test ports in the order they were added.
std::vector<OS_SERIAL_PORT> OS_SERIAL_LIST();
// Whether a rate is one termios can set here.
bool OS_SERIAL_BAUD_SUPPORTED(std::uint32_t baud);

// ---- an open port ----
// Opens for reading and writing, non-blocking, without making it the controlling terminal.
int OS_SERIAL_OPEN(const std::string& path);
// Back to blocking writes (reads still return at once: the line is set with VMIN 0, VTIME 0).
int OS_SERIAL_SET_BLOCKING(int fd);
// 0 when the descriptor is a terminal whose attributes can be read.
int OS_SERIAL_CHECK_TTY(int fd);
// Applies the line at once, raw: no echo, no line editing, no output processing, reads that
// answer at once with what is there.
int OS_SERIAL_APPLY(int fd, const OS_SERIAL_LINE* line);
// Bytes waiting to be read; -EIO when none wait and the line has hung up; other negatives on
// error.
long OS_SERIAL_AVAILABLE(int fd);
// Bytes read (0 when none wait), negative on error.
long OS_SERIAL_READ(int fd, void* buffer, std::size_t length);
// Writes every byte (retrying short writes), then waits until the line has sent them. The count
// written, negative on error.
long OS_SERIAL_WRITE(int fd, const void* data, std::size_t length);
// Writes what the line takes now without waiting: the count taken (0 when the line's buffer is
// full), negative on error. The descriptor's own blocking mode is left as it was.
long OS_SERIAL_WRITE_NOWAIT(int fd, const void* data, std::size_t length);
// Sleeps until the line can take more output or `milliseconds` have passed: 1 writable, 0 not yet,
// negative on error (a hung-up line answers writable; its write then fails).
int OS_SERIAL_WAIT_WRITABLE(int fd, int milliseconds);
// A break of the given duration as tcsendbreak takes it (0: the system's default).
int OS_SERIAL_BREAK(int fd, int duration);
void OS_SERIAL_CLOSE(int fd);

// ---- test control ----
// Folder scanned for ports ("/dev", or what TAVIK_SERIAL_DEV_ROOT names, by default; empty: no
// scan, only test ports).
void OS_SERIAL_SET_DEV_ROOT(const std::string& root);
// Adds a pseudo-terminal pair as a port named `name`. The near end is the port (its path is
// listed); the far end, raw and non-blocking, goes to *farFd for the test to play the device.
// The near end is held open until the ports are cleared, so its settings and data survive the
// port's closes. False when no pair could be made.
bool OS_SERIAL_ADD_TEST_PORT(const std::string& name, int* farFd, std::string* path = nullptr);
// Closes the far end of a test port, as a device that goes away: the port's line hangs up.
bool OS_SERIAL_DROP_TEST_PEER(int farFd);
// Forgets every test port and closes both ends of each.
void OS_SERIAL_CLEAR_TEST_PORTS();
