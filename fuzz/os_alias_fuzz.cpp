// Any bytes as an alias record, read and resolved beside a movie in a scratch folder with one
// media root: reading never passes the record's end, and whatever the record says, a target is
// only ever answered inside the movie's folder or the media root.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_alias.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;

bool _INSIDE(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Seeds: records made by the record writer - beside the movie, in a sub-folder, in the media
// root, outside both, and of a file not made yet.
void _SEEDS() {
  const std::string movie = gDir + "/show/Movie.mov";
  int n = 0;
  for (const std::string& target : {gDir + "/show/Clip.dv", gDir + "/show/media/Take.dv", gDir + "/root/Clip.dv",
                                    gDir + "/outside.dv", gDir + "/show/later.dv"}) {
    std::vector<std::uint8_t> r;
    if (OS_ALIAS_MAKE(target, movie, &r)) FUZZ_SEED(("alias-" + std::to_string(n++)).c_str(), r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-alias-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  gDir = std::filesystem::canonical(dir).string();
  std::filesystem::create_directories(gDir + "/show/media");
  std::filesystem::create_directories(gDir + "/root");
  for (const char* f : {"/show/Clip.dv", "/show/media/Take.dv", "/root/Clip.dv", "/outside.dv"})
    std::ofstream(gDir + f) << "x";
  OS_ALIAS_SET_MEDIA_ROOTS({gDir + "/root"});
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  OS_ALIAS_INFO info;
  OS_ALIAS_PARSE(bytes.data(), bytes.size(), &info);
  std::string out;
  if (OS_ALIAS_RESOLVE(bytes.data(), bytes.size(), gDir + "/show/Movie.mov", &out, nullptr) == 0 &&
      !_INSIDE(out, gDir + "/show") && !_INSIDE(out, gDir + "/root")) {
    std::fprintf(stderr, "resolved outside: %s\n", out.c_str());
    __builtin_trap();
  }
  return 0;
}
