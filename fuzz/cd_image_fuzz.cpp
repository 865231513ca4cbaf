// Any bytes as a CD image: the first two bytes the length of a CUE sheet, the sheet, and the rest
// the BIN file it may name as "disc.bin". The drive layer looks at the disc, and when it sees one
// reads the first sectors of every track and the last before the lead-out. Nothing may read or
// write out of bounds, and a table that goes backwards or past the lead-out is no disc.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os_cdrom.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

// libcdio's CUE reader keeps a copy of a sheet's strings when it gives up on a damaged sheet; that
// leak is the library's, not the drive layer's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcdio.so\n"; }

namespace {

std::string gDir;

FuzzBytes Image(const std::string& sheet, int sectors) {
  FuzzBytes out{std::uint8_t(sheet.size() >> 8), std::uint8_t(sheet.size())};
  out.insert(out.end(), sheet.begin(), sheet.end());
  for (int i = 0; i < sectors * 2352; ++i) out.push_back(std::uint8_t(i * 7));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    FUZZ_SEED("two_tracks", Image("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n    INDEX 01 00:00:06\n", 12));
    FUZZ_SEED("pregap_and_data", Image("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:04\n", 8));
    FUZZ_SEED("motorola", Image("FILE \"disc.bin\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 4));
    FUZZ_SEED("backwards", Image("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:09\n"
                                 "  TRACK 02 AUDIO\n    INDEX 01 00:00:02\n", 12));
  });
  char tmpl[] = "/tmp/tavik-cd-fuzz-XXXXXX";
  gDir = MakeTempHome(tmpl) ? tmpl : "/tmp";
  OS_CDROM_SET_IMAGES({gDir + "/disc.cue"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t sheet = std::size_t(data[0]) << 8 | data[1];
  if (sheet > size - 2) sheet = size - 2;
  if (!FUZZ_PUT_FILE(gDir + "/disc.cue", data + 2, sheet)) return 0;
  if (!FUZZ_PUT_FILE(gDir + "/disc.bin", data + 2 + sheet, size - 2 - sheet)) return 0;
  OS_CDROM* cd = OS_CDROM_OPEN(gDir + "/disc.cue");
  OS_CDROM_TOC toc;
  if (cd && OS_CDROM_DISC(cd, &toc)) {
    std::uint8_t sectors[2 * 2352];
    for (std::int32_t start : toc.starts) OS_CDROM_READ(cd, start, 2, sectors);
    OS_CDROM_READ(cd, toc.leadOut - 1, 1, sectors);
  }
  OS_CDROM_CLOSE(cd);
  return 0;
}
