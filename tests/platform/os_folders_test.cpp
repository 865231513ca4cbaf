// The desktop folder: the environment's XDG_DESKTOP_DIR, else the user-dirs.dirs entry (with
// $HOME expanded), else the home folder; each only when it is an existing directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os_folders.h"
#include "support/temp_home.h"

namespace {

class OsDesktop : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-desktop-XXXXXX";
    dir = MakeTempHome(tmpl);
    std::filesystem::create_directories(dir + "/home/Schreibtisch");
    std::filesystem::create_directories(dir + "/config");
    std::filesystem::create_directories(dir + "/Elsewhere");
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
  }
  void TearDown() override {
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("XDG_CONFIG_HOME");
    RemoveTempHome(dir);
  }
  void UserDirs(const std::string& text) { std::ofstream(dir + "/config/user-dirs.dirs") << text; }
};

TEST_F(OsDesktop, TheEnvironmentThenTheUserDirsFileThenHomeEachOnlyWhenTheFolderExists) {
  struct Case {
    const char* env;       // XDG_DESKTOP_DIR, relative to dir; nullptr: unset
    const char* userDirs;  // the file's text; nullptr: no file
    const char* want;      // relative to dir
  } cases[] = {
      {"/Elsewhere", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/Elsewhere"},
      {"/Missing", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/Schreibtisch"},
      {nullptr, "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "/home/Schreibtisch"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home"},   // named but missing
      {nullptr, "XDG_DESKTOP_DIR=\"relative/path\"\n", "/home"},  // not absolute
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\n", "/home"},  // unterminated
      {nullptr, nullptr, "/home"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir + "/config/user-dirs.dirs");
    if (c.userDirs) UserDirs(c.userDirs);
    if (c.env) setenv("XDG_DESKTOP_DIR", (dir + c.env).c_str(), 1);
    else unsetenv("XDG_DESKTOP_DIR");
    EXPECT_EQ(OS_DESKTOP_DIRECTORY(), dir + c.want) << (c.env ? c.env : "-") << " / " << (c.userDirs ? c.userDirs : "-");
  }
  setenv("HOME", (dir + "/gone").c_str(), 1);
  std::filesystem::remove(dir + "/config/user-dirs.dirs");
  EXPECT_EQ(OS_DESKTOP_DIRECTORY(), "");
}

}  // namespace
