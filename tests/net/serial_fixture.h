// Two pseudo-terminal ports, "ttyT0" and "ttyT1", on a started framework with the networking
// library; the test plays the device at the far end of each. The host's own /dev is not scanned,
// so the port list is exactly these two.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/c.h"
#include "net_fixture.h"
#include "platform/os_serial.h"

inline std::string PS(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

inline void SetP(StringPtr p, const std::string& s) { QV_PSTR_FROM_C(p, s.c_str()); }

class SerialTest : public NetTest {
 protected:
  int far[2] = {-1, -1};

  void SetUp() override {
    OS_SERIAL_SET_DEV_ROOT("");
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyT0", &far[0]));
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyT1", &far[1]));
    NetTest::SetUp();  // starts the library, which lists the ports
  }
  void TearDown() override {
    NetTest::TearDown();
    EXPECT_EQ(C_SYSTEM, nullptr) << "the exit hook frees the serial layer";
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
  }

  C_CON* Port(int i) { return C_CON_FROM_INDEX(u16(i)); }

  // Reads from a far end until n bytes have come or 5 s have passed.
  static std::string ReadFar(int fd, std::size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.append(buf, std::size_t(got));
    }
    return out;
  }
  // Whatever the far end has received by now (after the line has drained).
  static std::string ReadFarNow(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) return out;
      out.append(buf, std::size_t(got));
    }
  }
  static void WriteFar(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Waits until the connection sees at least n bytes waiting.
  static bool WaitInput(C_CON* con, u16 n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (C_GETINPUTSIZE_CON(con) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p = {con->fd, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return true;
  }

  std::string SettingsFile(const std::string& name) const { return SettingsDir() + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool LoggedContains(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "") {
    for (const std::string& l : lines)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }
};
