// Any bytes as a file on disk whose format is detected: the first byte picks the file's name (with
// or without an extension) and whether it carries a stored type; the rest is its content. The
// detection must answer a code and a name that fits its field, whatever the file holds. The same
// bytes also go through the data description's byte order and text, as a peer's record would.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/qv_fs_obj.h"
#include "platform/os_folders.h"
#include "media/def.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {
std::string gDir;
}

// Seeds: contents the detection knows - a WAVE and an AIFF header, a LEITCH file, a text file -
// under names with and without extensions, one with a stored type, and a DV data description in
// wire order made by its own swap.
void _SEEDS() {
  const std::pair<u8, std::string> files[] = {
      {2, std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
      {5 | 16, std::string("FORM\0\0\0\x2e" "AIFFCOMM", 16)},
      {0, "LEITCH" + std::string(64, '\0')},
      {7, "a line of text\n"},
      {8 | 16, "dv25" + std::string(120, '\x1f')},
  };
  int n = 0;
  for (const auto& [pick, content] : files) {
    FuzzBytes v{pick};
    v.insert(v.end(), content.begin(), content.end());
    FUZZ_SEED(("file-" + std::to_string(n++)).c_str(), v);
  }
  DATADESCRIPTION d{};
  d.size = sizeof d;
  d.baseKind = FOURCC("eyes");
  d.dataFormat = FOURCC("dv25");
  d.subformat = FOURCC("sd50");
  d.codec = FOURCC("dvcp");
  d.frameRate = 25.0f;
  d.width = 720;
  DEF_DATADESCRIPTION_SWIXEL(&d);
  FUZZ_SEED("description", &d, sizeof d);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  gDir = dir;
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"clip", "clip.mov", "clip.WAV", "clip.x", "clip.abcde", "a.b.aiff",
                                       "clip.", ".txt"};
  const u8 pick = data[0];
  const std::string name = kNames[pick % 8];
  {
    std::ofstream out(gDir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  QVFSSPEC f{};
  i16 volume;
  u32 folder;
  if (!OS_FOLDER_ID(gDir, &volume, &folder)) std::abort();
  f.volume = volume;
  f.folder = folder;
  QV_PSTR_FROM_C(f.name, name.c_str());
  if (pick & 8 && size >= 5) {
    u32 type;
    std::memcpy(&type, data + 1, 4);
    QV_FS_OBJ_SET_PROPERTY(&f, kQV_FS_OBJ_PROP_TYPE, nullptr, type);
  }
  Str255 found;
  found[0] = 0;
  DEF_FILEFORMATS_DETECT(&f, found);
  if (found[0] > 63) __builtin_trap();
  if (pick & 16) {
    if (!DEF_FILEFORMATS_CONFORM(DEF_FILEFORMATS_DETECT(&f, nullptr), &f, 1) && f.name[0] != name.size())
      __builtin_trap();
    if (f.name[0] > 63 && f.name[0] != name.size()) __builtin_trap();
  }
  std::remove((gDir + "/" + name).c_str());

  DATADESCRIPTION d{};
  std::memcpy(&d, data, size < sizeof d ? size : sizeof d);
  DEF_DATADESCRIPTION_SWIXEL(&d);
  Str255 text;
  DEF_DATADESCRIPTION_TOSTRING(&d, text);
  DEF_DATADESCRIPTION_SWIXEL(&d);
  return 0;
}
