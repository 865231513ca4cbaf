// The file picker's outside input: any bytes as the hot list's settings record (its entries read,
// their folders looked up, entries appended and removed) and as a typed file name, fixed, joined
// onto a scratch folder, made there and listed. Whatever the bytes, no entry is read past the
// record, an appended path is never cut, a joined name never leaves the scratch folder, and what
// was made is listed once and removed again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "ui/qv_fp.h"

namespace {

std::string gScratch;  // the folder names are made in; empty again after each input

void _HOTLIST(const uint8_t* data, size_t size) {
  const u32 n = QV_FP_HOTLIST_COUNT(u32(size));
  if (u64(n) * kQVFP_HOT_ENTRY > size) std::abort();
  Str255 path;
  for (u32 i = 0; i < n && i < 8; ++i) {
    if (!QV_FP_HOTLIST_ENTRY(data, u32(size), i, path)) std::abort();
    QVFSSPEC folder{};
    QV_FP_HOTLIST_FOLDER(path, &folder);
  }
  if (QV_FP_HOTLIST_ENTRY(data, u32(size), n, path)) std::abort();
  std::vector<u8> record(data, data + size);
  const u32 length = size ? data[0] : 0;
  const size_t before = record.size() / kQVFP_HOT_ENTRY * kQVFP_HOT_ENTRY;
  if (size > 1 && QV_FP_HOTLIST_APPEND(&record, data + 1, std::min<u32>(length, u32(size - 1)))) {
    if (record.size() != before + kQVFP_HOT_ENTRY) std::abort();
    if (!QV_FP_HOTLIST_ENTRY(record.data(), u32(record.size()), u32(before / kQVFP_HOT_ENTRY), path)) std::abort();
    if (path[0] != std::min<u32>(length, u32(size - 1)) || std::memcmp(path + 1, data + 1, path[0]) != 0) std::abort();
    if (!QV_FP_HOTLIST_REMOVE(&record, 0) || record.size() != before) std::abort();
  }
}

void _NAME(const uint8_t* data, size_t size) {
  Str255 name{};
  name[0] = u8(std::min<size_t>(size, 255));
  std::memcpy(name + 1, data, name[0]);
  if (!_QV_FP_FIX_NAME(name)) return;
  std::string host, path;
  if (!FT_NAME_TO_HOST(name, &host) || !OS_PATH_JOIN_CHECKED(gScratch, host, &path)) return;
  if (path.compare(0, gScratch.size() + 1, gScratch + "/") != 0 || path.find('/', gScratch.size() + 1) != std::string::npos)
    std::abort();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;  // a name the host file system refuses (too long in bytes)
  std::fclose(f);
  QVFPSTATE s{};
  s.mode = kQVFP_SELECT_FILE;
  s.filter = kQVFP_ANY_TYPE;
  if (FT_SPEC_FROM_HOST_PATH(gScratch, &s.folder, 1)) {
    _QV_FP_LIST(&s);
    // the picker lists every file but the file layer's own sidecars and temporaries
    const bool listed = !OS_FILE_IS_SIDECAR(path.substr(gScratch.size() + 1));
    if (s.count != (listed ? 1 : 0)) std::abort();
    Str255 text;
    _QV_FP_ROW_TEXT(&s, 0, 0, text);
    _QV_FP_ROW_TEXT(&s, 0, 1, text);
    _QV_FP_ROW_TEXT(&s, 1, 0, text);
    _QV_FP_FREE_ITEMS(&s);
  }
  std::filesystem::remove(path);
}

void _SEEDS() {
  std::vector<u8> record;
  for (const char* p : {"Home:Clips:", "Root:tmp:", "Home:News:Today:"})
    QV_FP_HOTLIST_APPEND(&record, reinterpret_cast<const u8*>(p), u32(std::strlen(p)));
  FUZZ_SEED("hotlist-3", FUZZ_PREFIXED({0}, record));
  FUZZ_SEED("hotlist-torn", FUZZ_PREFIXED({0}, record.data(), record.size() - 7));
  int i = 0;
  for (const char* n : {"Report.txt", "a:b/c#d", "..", ".hidden", "\xe9t\xe9 2026", "._Report.txt.new"})
    FUZZ_SEED(("name-" + std::to_string(i++)).c_str(), FUZZ_PREFIXED({1}, n, std::strlen(n)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-fp-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !_Mac_STARTUP(home)) std::abort();
  gScratch = std::filesystem::canonical(home).string() + "/scratch";
  std::filesystem::create_directories(gScratch);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!size) return 0;
  if (data[0] & 1) _NAME(data + 1, size - 1);
  else _HOTLIST(data + 1, size - 1);
  return 0;
}
