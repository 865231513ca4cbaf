// Fuzzes the tagged-file reader: any bytes on disk, read record by record as the program's data
// files are, with reads and skips taken in turn, must end cleanly at a refused or cut-off record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "support/tagged_seed.h"
#include "support/temp_home.h"

namespace {

const std::string& _PATH() {
  static const std::string path = [] {
    char dir[] = "/tmp/tavik-fuzz-XXXXXX";
    const char* made = MakeTempHome(dir);
    return std::string(made ? made : "/tmp") + "/tagged";
  }();
  return path;
}

}  // namespace

// Seeds: files as the framework's writer makes them - several records, an empty one, a large one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    const char name[] = "New Device";
    u32 words[64];
    for (u32 i = 0; i < 64; ++i) words[i] = i * 2654435761u;
    FUZZ_SEED("records", FUZZ_TAGGED_FILE({{FOURCC("NAME"), 1, sizeof name, name},
                                           {FOURCC("EMPT"), 4, 0, nullptr},
                                           {FOURCC("WRDS"), 4, 64, words}}));
    FUZZ_SEED("one", FUZZ_TAGGED_FILE({{FOURCC("WRDS"), 16, 4, words}}));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = _PATH();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  bool written = size == 0 || write(fd, data, size) == ssize_t(size);
  close(fd);
  if (!written) return 0;
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) return 0;
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return 0;
  FTTAG tag{};
  for (unsigned n = 0;; ++n) {
    if (n & 1) {
      if (!FT_R_READTAG(ref, &tag) || !FT_R_SKIP_DATA(ref, &tag)) break;
    } else {
      void* block = nullptr;
      if (!FT_R_READ_RECORD(ref, &tag, &block, 1u << 20)) break;
      if (block && MEM_GET_SIZE_PTR(block) != FT_TAG_DATA_SIZE(&tag)) abort();
      MEM_DISPOSE_PTR(&block);
    }
  }
  FT_R_CLOSE(&ref);
  return 0;
}
