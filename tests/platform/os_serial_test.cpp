// The host serial ports: which /dev names are listed and in what order, and test ports.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/os_serial.h"
#include "support/temp_home.h"

namespace {

// Points the port lister at a temporary directory filled with fake device names, and adds
// pseudo-terminal ports whose far end the test holds. One test checks which names are listed and
// in what order; the other opens a port, sends bytes through it and hangs up the far end. The
// device root and the test ports are global, so teardown clears and restores them before the
// directory goes.
class DevRoot : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-dev-XXXXXX";
    root = MakeTempHome(tmpl);
    OS_SERIAL_SET_DEV_ROOT(root);
  }
  void TearDown() override {
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
    RemoveTempHome(root);
  }
  void Touch(const std::string& name) { std::ofstream(root + "/" + name) << ""; }
};

}  // namespace

TEST_F(DevRoot, ListsKernelDevicesInNaturalOrderThenByIdNames) {
  // Plain text order would put ttyUSB10 before ttyUSB2; the lister compares the numbers. Names
  // with no number after the prefix, and tty0, must not appear.
  for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyUSBx", "tty0", "ttyUSB"}) Touch(n);
  std::filesystem::create_directories(root + "/serial/by-id");
  const std::string longName = "usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0";
  // The link target is relative to the by-id directory, so two steps up reach the root. This link
  // is listed although ttyUSB2 is too, since duplicates are judged by name and not by target.
  std::filesystem::create_symlink("../../ttyUSB2", root + "/serial/by-id/" + longName);
  std::filesystem::create_symlink("../../ttyACM0", root + "/serial/by-id/TTYACM0");
  int far = -1;
  ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("loop", &far));

  std::vector<std::string> names, paths;
  for (const OS_SERIAL_PORT& p : OS_SERIAL_LIST()) {
    names.push_back(p.name);
    paths.push_back(p.path);
  }
  // ttyS0 here is a plain file with no UART behind it; a by-id name equal to a listed one (case
  // aside) is not listed twice; long names are cut to what an address record holds.
  ASSERT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyUSB2", "ttyUSB10", longName.substr(0, 32), "loop"}));
  EXPECT_EQ(paths[0], root + "/ttyACM0");
  // Only the shown name is cut to 32 characters; the path keeps the full name so it can still be
  // opened.
  EXPECT_EQ(paths[3], root + "/serial/by-id/" + longName);
  EXPECT_EQ(paths[4].rfind("/dev/pts/", 0), 0u);
}

TEST_F(DevRoot, TestPortCarriesBytesAndHangsUp) {
  OS_SERIAL_SET_DEV_ROOT("");
  int far = -1;
  std::string path;
  ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("p", &far, &path));
  ASSERT_EQ(OS_SERIAL_LIST().size(), 1u);
  const int fd = OS_SERIAL_OPEN(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(OS_SERIAL_SET_BLOCKING(fd), 0);
  ASSERT_EQ(OS_SERIAL_CHECK_TTY(fd), 0);
  OS_SERIAL_LINE line{38400, 8, 2, 1, false, false, 17, 19, false, false};
  ASSERT_EQ(OS_SERIAL_APPLY(fd, &line), 0);
  EXPECT_EQ(OS_SERIAL_WRITE(fd, "abc", 3), 3);
  char buf[8];
  pollfd p = {far, POLLIN, 0};
  // Waits up to five seconds for the bytes to arrive, so the read below can't block the test.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  const ssize_t got = read(far, buf, sizeof buf);
  // A failed read gives -1, which would become a huge length if it were converted directly.
  EXPECT_EQ(std::string(buf, std::size_t(got > 0 ? got : 0)), "abc");
  EXPECT_EQ(OS_SERIAL_READ(fd, buf, sizeof buf), 0) << "reads answer at once";
  EXPECT_TRUE(OS_SERIAL_DROP_TEST_PEER(far));
  // The descriptor is still open after the far end is dropped, and the hang-up shows as a negative
  // count.
  EXPECT_LT(OS_SERIAL_AVAILABLE(fd), 0);
  OS_SERIAL_CLOSE(fd);
  EXPECT_EQ(OS_SERIAL_OPEN(root + "/missing"), -ENOENT);
  EXPECT_FALSE(OS_SERIAL_BAUD_SUPPORTED(7200));
  EXPECT_TRUE(OS_SERIAL_BAUD_SUPPORTED(230400));
}
