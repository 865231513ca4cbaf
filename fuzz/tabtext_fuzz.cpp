// Tab-delimited text from outside: any bytes, as a file, go through the parser with the 40-column
// array and with a small caller's array, and through the two string helpers; the same bytes go to
// the HTML writer as text and as attributes. Nothing may read or write out of bounds, no line may
// claim more columns than the array has, no text may hold more bytes than the input, and the
// writer's output may never carry a bracket the input put there.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/pars.h"
#include "framework/mem.h"
#include "framework/qv_html.h"
#include "framework/qv_app.h"
#include "platform/os_folders.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

QVFSSPEC gSpec{};
std::string gDir, gPath;

void _CLEAN_UP() {
  unlink(gPath.c_str());
  rmdir(gDir.c_str());
}

struct Check {
  u16 columns;
  size_t inputSize;
  size_t lines = 0;
  size_t bytes = 0;
};

u8 _LINE(PARS*, PARS_COLUMN* columns, u16 count, void* refcon) {
  Check* c = static_cast<Check*>(refcon);
  if (count == 0 || count > c->columns) __builtin_trap();
  for (u16 i = 0; i < count; ++i) c->bytes += columns[i].text[0];
  if (++c->lines > c->inputSize || c->bytes > c->inputSize) __builtin_trap();
  return 1;
}

void _PARSE(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(gPath.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  u32 start = size ? data[0] % 4 : 0;
  PARS* p = PARS_NEW(&gSpec, start, 0, nullptr);
  if (!p) __builtin_trap();
  Check whole{kPARS_COLUMNS, size};
  if (!PARS_FILE_TAB_DELIMITED(p, _LINE, &whole) && start <= size) __builtin_trap();

  PARS_COLUMN small[3]{};
  for (u16 i = 0; i < 3; ++i) small[i].separator = size > i + 1u ? data[i + 1] : ',';
  u16 count = u16(size ? data[0] % 3 + 1 : 3);
  Check few{count, size};
  PARS_FILE_TAB_DELIMITED_X(p, _LINE, &few, small, count);
  PARS_DISPOSE(p);
}

void _STRINGS(const uint8_t* data, size_t size) {
  Str255 s{}, word{};
  size_t n = size > 255 ? 255 : size;
  s[0] = u8(n);
  if (n) std::memcpy(s + 1, data, n);
  u16 index = u16(size ? data[0] : 1);
  bool got = PARS_GET_WORD(s, index, word);
  if (got != (word[0] != 0) || word[0] > s[0]) __builtin_trap();
  if (word[0] && !memmem(s + 1, s[0], word + 1, word[0])) __builtin_trap();

  PARS_STRIP_SPACES(s);
  if (s[0] > n) __builtin_trap();
  if (s[0] && (s[1] == ' ' || s[1] == 0 || s[s[0]] == ' ' || s[s[0]] == 0)) __builtin_trap();
}

void _HTML(const uint8_t* data, size_t size) {
  Str255 s{};
  size_t n = size > 255 ? 255 : size;
  s[0] = u8(n);
  if (n) std::memcpy(s + 1, data, n);

  void* text = nullptr;
  if (!QV_HTML_ADD_STR(nullptr, &text, s)) __builtin_trap();
  const u8* t = static_cast<const u8*>(text);
  for (u32 i = 0; i < MEM_GET_SIZE_PTR(text); ++i) {
    if (t[i] == '<' || t[i] == '>' || t[i] == '"') __builtin_trap();
  }
  MEM_DISPOSE_PTR(&text);

  void* tag = nullptr;
  if (!QV_HTML_ADD_TAG_WITH_ATR(nullptr, &tag, kQV_HTML_TD, s)) __builtin_trap();
  const u8* a = static_cast<const u8*>(tag);
  u32 len = MEM_GET_SIZE_PTR(tag);
  if (len < 5 || a[0] != '<' || a[len - 1] != '>') __builtin_trap();
  for (u32 i = 1; i + 1 < len; ++i) {
    if (a[i] == '<' || a[i] == '>') __builtin_trap();
  }
  MEM_DISPOSE_PTR(&tag);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-tabtext-fuzz-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) return 1;
  i16 volume = 0;
  u32 folder = 0;
  OS_FOLDER_ID(dir, &volume, &folder);
  gSpec.volume = volume;
  gSpec.folder = folder;
  QV_PSTR_FROM_C(gSpec.name, "input.txt");
  gDir = dir;
  gPath = gDir + "/input.txt";
  std::atexit(_CLEAN_UP);
  // Seeds: lines in the layout the database's text export writes (a header line of field names,
  // then one line per record, CR at each end) with LF and CR LF ends too, and a file whose lines
  // cross the parser's read pieces.
  FUZZ_SEEDS_RUN([] {
    const std::string rows = "Name\tCode\tWhen\tOk\tRate\t\rNews 19h\t100\t-\t-\t2.500e+01\t\r"
                             "Sport \"late\"\t102\t-\t-\t8.333e+00\t\r";
    std::string lf = rows, crlf;
    for (char& c : lf)
      if (c == '\r') c = '\n';
    for (char c : rows) crlf += c == '\r' ? std::string("\r\n") : std::string(1, c);
    std::string pieces;
    while (pieces.size() < 2 * kPARS_PIECE + 100) pieces += "<b>clip</b>\t" + std::to_string(pieces.size()) + "\r\n";
    for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"cr", rows}, {"lf", lf}, {"crlf", crlf},
                                     {"pieces", pieces}})
      FUZZ_SEED(name, text.data(), text.size());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 3 * kPARS_PIECE) return 0;  // three pieces show every boundary case
  _PARSE(data, size);
  _STRINGS(data, size);
  _HTML(data, size);
  return 0;
}
