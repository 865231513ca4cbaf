// Arbitrary bytes as the two player setup files, read by a starting player system that opens,
// idles, saves and stops whatever they hold; and the same bytes as every wire record of the player
// system, converted there and back. Names must come out cut to 63 characters and the conversions
// must restore the record exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "players/mpr.h"
#include "support/fuzz_seeds.h"
#include "support/tagged_seed.h"
#include "support/temp_home.h"

namespace {

std::string gFolder;

void _WRITE(const char* name, const uint8_t* data, size_t length) {
  std::ofstream f(gFolder + "/" + name + ".intel", std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(length));
}

template <typename T>
void _ROUND_TRIP(const uint8_t* data, size_t length, void (*swap)(T*)) {
  T record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, data, length < sizeof record ? length : sizeof record);
  T copy = record;
  swap(&copy);
  swap(&copy);
  if (std::memcmp(&copy, &record, sizeof record) != 0) __builtin_trap();
}

void _SWAP_SETUP_PLAYER(DEVSETUP* s) { _MPR_SWIXEL_DEVSETUP(s, 0); }
void _SWAP_SETUP_EMULATOR(DEVSETUP* s) { _MPR_SWIXEL_DEVSETUP(s, 1); }

void _CHECK_NAMES(MPR_DEV* first) {
  for (MPR_DEV* p = first; p; p = p->next)
    if (p->setup.name[0] > 63 || p->desc.name[0] > 63) __builtin_trap();
}

// Seeds: the setup files a player system saves with a simulation disk server and a simulation deck
// among its players and a disk server among its emulators, behind the split byte.
void _SEEDS() {
  if (!MPR_INIT_EXT(0, 0)) std::abort();
  const std::pair<u32, u8> made[] = {{kMPR_DUMMY_DISK, 0}, {kMPR_DUMMY, 0}, {kMPR_DUMMY_DISK, 1}};
  u32 id = 3001;
  for (const auto& [type, emulator] : made) {
    DEVSETUP setup{};
    setup.type = type;
    QV_PSTR_FROM_C(setup.name, emulator ? "Emulated disk" : "Player");
    setup.deviceId = id++;
    _MPR_DEV_CREATE_ONE(&setup, 1, 0, emulator);
  }
  _MPR_SAVE_SETUP();
  MPR_KILL();
  const FuzzBytes players = FUZZ_FILE_BYTES(gFolder + "/MPR Device Setup.intel");
  const FuzzBytes emulators = FUZZ_FILE_BYTES(gFolder + "/MPR Emulator Setup.intel");
  FUZZ_SEED("players", FUZZ_PREFIXED({255}, players));
  FUZZ_SEED("emulators", FUZZ_PREFIXED({0}, emulators));
  const size_t rest = players.size() + emulators.size();
  for (u32 b = 0; b < 256; ++b)
    if ((size_t(b) * rest) / 255 == players.size()) {
      FuzzBytes both = FUZZ_PREFIXED({u8(b)}, players);
      both.insert(both.end(), emulators.begin(), emulators.end());
      FUZZ_SEED("both", both);
      break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home)) std::abort();
  // The do-nothing application has no name; the setup files live in "<name> Settings".
  QV_PSTR_FROM_C(ap.programName, "Fuzz");
  gFolder = std::string(home) + "/Fuzz Settings";
  std::filesystem::create_directories(gFolder);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The first byte splits the rest between the players' file and the emulators' file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  if (length == 0) return 0;
  const size_t rest = length - 1;
  const size_t split = rest ? (size_t(data[0]) * rest) / 255 : 0;
  _WRITE("MPR Device Setup", data + 1, split);
  _WRITE("MPR Emulator Setup", data + 1 + split, rest - split);
  if (!MPR_INIT_EXT(0, 0)) std::abort();
  _CHECK_NAMES(gMPRSYS->players);
  _CHECK_NAMES(gMPRSYS->emulators);
  for (int i = 0; i < 3; ++i) _MPR_IDLE(nullptr);
  _MPR_SAVE_SETUP();
  MPR_KILL();

  _ROUND_TRIP(data, length, _SWAP_SETUP_PLAYER);
  _ROUND_TRIP(data, length, _SWAP_SETUP_EMULATOR);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_DEVDESC);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_DEVSTATUS);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_CLIPSTATUS);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_CLIPSPEC);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_CLIPSELECTION);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_PROP);
  _ROUND_TRIP(data, length, _MPR_SWIXEL_TIMED);
  return 0;
}
