// The program's own resource file, as the resource compiler wrote it, for seeds: the whole image,
// or the first resources of chosen types.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "platform/os_res.h"
#include "tagged_seed.h"

inline FuzzBytes FUZZ_PROGRAM_RESOURCE_FILE() {
  for (const std::string& dir : OS_RES_SEARCH_DIRS()) {
    FuzzBytes bytes = FUZZ_FILE_BYTES(dir + "/TAVIK Device Server.qvr");
    if (!bytes.empty()) return bytes;
  }
  return {};
}

// Up to `each` resources of every type named, from the program's resource file.
inline std::vector<OS_RESOURCE> FUZZ_PROGRAM_RESOURCES(const std::set<std::uint32_t>& types, size_t each) {
  std::vector<OS_RESOURCE> all, out;
  const FuzzBytes file = FUZZ_PROGRAM_RESOURCE_FILE();
  if (!OS_RES_PARSE(file.data(), file.size(), &all)) return out;
  for (std::uint32_t type : types) {
    size_t n = 0;
    for (const OS_RESOURCE& r : all)
      if (r.type == type && n < each) {
        out.push_back(r);
        ++n;
      }
  }
  return out;
}

// A seed name for a resource: its type and id.
inline std::string FUZZ_RESOURCE_NAME(const OS_RESOURCE& r) {
  std::string name;
  for (int s = 24; s >= 0; s -= 8) {
    const char c = char(r.type >> s);
    name += (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '_';
  }
  return name + "-" + std::to_string(r.id);
}
