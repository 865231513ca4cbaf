// Any bytes as the serial settings file, read at start-up into the connections of two test ports:
// first as "Serial Port Setup", then as the old "<program>.con" that is read once, deleted and
// written again under the new name. Both must give the connections the same settings, what was
// read must come back unchanged after a save and a second read, and every field must stay within
// its own size. Nothing may read or write out of bounds or leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "net/c.h"
#include "platform/os_serial.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gNew, gOld;  // the settings file and the old one

// What a settings file gives a connection.
struct Got {
  C_SERIAL_SETTINGS settings;
  u16 packetSize, customSpeed, reserved, dialMode;
  u8 modem;
  Str63 modemInit;
  Str15 dialPrefix;
  bool operator==(const Got& o) const {
    return std::memcmp(&settings, &o.settings, sizeof settings) == 0 && packetSize == o.packetSize &&
           customSpeed == o.customSpeed && reserved == o.reserved && dialMode == o.dialMode && modem == o.modem &&
           std::memcmp(modemInit, o.modemInit, modemInit[0] + 1u) == 0 &&
           std::memcmp(dialPrefix, o.dialPrefix, dialPrefix[0] + 1u) == 0;
  }
};

struct All {
  Got con[2];
  bool operator==(const All& o) const { return con[0] == o.con[0] && con[1] == o.con[1]; }
};

All Take() {
  All a{};
  for (u16 i = 0; i < 2; ++i) {
    const C_CON* c = C_CON_FROM_INDEX(i);
    if (!c) __builtin_trap();
    if (c->modemInit[0] > sizeof c->modemInit - 1 || c->dialPrefix[0] > sizeof c->dialPrefix - 1) __builtin_trap();
    Got& g = a.con[i];
    g.settings = c->settings;
    g.packetSize = c->packetSize;
    g.customSpeed = c->customSpeed;
    g.reserved = c->reserved;
    g.dialMode = c->dialMode;
    g.modem = c->modem;
    std::memcpy(g.modemInit, c->modemInit, c->modemInit[0] + 1u);
    std::memcpy(g.dialPrefix, c->dialPrefix, c->dialPrefix[0] + 1u);
    // The line termios would get from what was read is always one it can set.
    OS_SERIAL_LINE line{};
    _C_SERIAL_LINE(c, &line);
    if (line.dataBits < 5 || line.dataBits > 8 || line.parity > 2 || line.stopBits < 1 || line.stopBits > 2)
      __builtin_trap();
  }
  return a;
}

void Defaults() {
  for (u16 i = 0; i < 2; ++i) _C_SETDEFAULTS(C_CON_FROM_INDEX(i));
}

void Restore() {
  C_SYSTEM->restored = 0;
  C_RESTORE_SETTINGS(0, ap.settingsFolder);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return bool(f);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Init() {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home) std::abort();
  // Two pseudo-terminal ports and nothing of the host's /dev.
  OS_SERIAL_SET_DEV_ROOT("");
  int far[2];
  if (!OS_SERIAL_ADD_TEST_PORT("ttyT0", &far[0]) || !OS_SERIAL_ADD_TEST_PORT("ttyT1", &far[1])) std::abort();
  // Every settings file this program writes stays in the temporary home.
  setenv("XDG_CONFIG_HOME", home, 1);
  if (!_Mac_STARTUP(home)) std::abort();
  ap.flags |= kAP_PREFS_BESIDE_APP;
  if (!C_INIT() || !C_SYSTEM || C_SYSTEM->count != 2) std::abort();
  QVFSSPEC folder{};
  std::string dir;
  if (!FT_GET_SYSTEM_PATH(2, &folder, ap.settingsFolder) || !FT_SPEC_TO_HOST_PATH(&folder, &dir)) std::abort();
  if (dir.rfind(home, 0) != 0) std::abort();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  gNew = dir + "Serial Port Setup";
  gOld = dir + std::string(reinterpret_cast<const char*>(ap.programName + 1), ap.programName[0]) + ".con";
}

// Seeds: the settings file as the program saves it, with the defaults and with changed connections.
FuzzBytes Saved() {
  C_SAVE_SETTINGS(ap.settingsFolder);
  std::ifstream f(gNew, std::ios::binary);
  return FuzzBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void MakeSeeds() {
  Defaults();
  FUZZ_SEED("defaults", Saved());
  C_CON* c = C_CON_FROM_INDEX(1);
  c->packetSize = 512;
  c->customSpeed = 57600;
  c->dialMode = 1;
  c->modem = 1;
  const char init[] = "ATZ&F1";
  c->modemInit[0] = u8(sizeof init - 1);
  std::memcpy(c->modemInit + 1, init, sizeof init - 1);
  c->dialPrefix[0] = 1;
  c->dialPrefix[1] = '0';
  FUZZ_SEED("modem", Saved());
}

}  // namespace

// Made once, before the first input, so that the leak check sees only what one input made.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Init();
  FUZZ_SEEDS_RUN(MakeSeeds);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unlink(gOld.c_str());
  Defaults();
  if (!WriteFile(gNew, data, size)) return 0;
  Restore();
  const All read = Take();
  if (!Exists(gNew)) __builtin_trap();

  // What was read survives a save and a second read.
  C_SAVE_SETTINGS(ap.settingsFolder);
  Defaults();
  Restore();
  if (!(Take() == read)) __builtin_trap();

  // The old file gives the same, and is replaced by the new one.
  unlink(gNew.c_str());
  Defaults();
  if (!WriteFile(gOld, data, size)) return 0;
  Restore();
  if (!(Take() == read)) __builtin_trap();
  if (Exists(gOld) || !Exists(gNew)) __builtin_trap();
  return 0;
}
