// Files in the program's tagged record layout, written by the framework's own writer, for seeds.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "fuzz_seeds.h"
#include "support/temp_home.h"

struct FuzzRecord {
  u32 type;  // the record's four-character tag
  u32 size;  // bytes of one element
  u32 count;
  const void* data;
};

// A tagged file holding the records in order, as FT_W_WRITE puts them on disk.
inline FuzzBytes FUZZ_TAGGED_FILE(std::initializer_list<FuzzRecord> records) {
  char dir[] = "/tmp/tavik-seed-XXXXXX";
  if (!MakeTempHome(dir)) return {};
  const std::string path = std::string(dir) + "/records";
  FuzzBytes out;
  {
    std::ofstream touch(path);
  }
  QVFSSPEC spec{};
  FTREF* ref = nullptr;
  if (FT_SPEC_FROM_HOST_PATH(path, &spec, 0) && FT_W_OPEN_EXTENDED(&spec, FOURCC("????"), FOURCC("????"), &ref, 0, 0)) {
    bool ok = true;
    for (const FuzzRecord& r : records) ok = ok && FT_W_WRITE(ref, r.type, r.size, r.count, r.data);
    FT_W_CLOSE_EXTENDED(&ref, 0);
    if (ok) out = FUZZ_FILE_BYTES(path);
  }
  RemoveTempHome(dir);
  return out;
}
