// Exchange files from outside: any bytes are imported into a small table as a native exchange
// file and as tab-delimited text. The first byte chooses how: the bytes alone as both formats; the
// bytes after the true first two blocks of a native file for the table; or the bytes as whole
// records behind true blocks (in our byte order or the other), so that the records, their
// conversion and their insertion are reached on every run. The records that go
// in are cleared out now and then, so the table stays small. Nothing may crash or touch memory it
// does not own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_curs.h"
#include "db/ztb_exchange.h"
#include "db/ztb_job.h"
#include "db/ztb_swixel.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "support/tagged_seed.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kBASE = FOURCC("FzDB");
constexpr u32 kTABLE = FOURCC("Smal");

std::string gHome, gPath;
ZTBBASE* gBase = nullptr;
QVFSSPEC gSpec{};
std::vector<u8> gPrefix[2];  // blocks 1 and 2 of a true native file: our order, the other order
u32 gRecordSize = 0;

void _PSTR(StringPtr s, const char* c) { QV_PSTR_FROM_C(s, c, 63); }

void _PUT32(std::vector<u8>* out, u32 v) {
  const u8* p = reinterpret_cast<const u8*>(&v);
  out->insert(out->end(), p, p + 4);
}

void _MAKE_PREFIXES() {
  ZTBCURSOR* c = ZTB_CURS_NEW(kBASE, kTABLE, 0, nullptr, nullptr, 0);
  if (!c) std::abort();
  for (int reversed = 0; reversed < 2; reversed++) {
    std::vector<u8>& p = gPrefix[reversed];
    std::vector<ZTBFIELD> fields(c->desc.fields, c->desc.fields + c->desc.fieldCount);
    if (reversed) _ZTB_SWIXEL_FIELD(fields.data(), u32(fields.size()));
    for (u32 w : {kZTB_EXCHANGE_SWIX, c->flags, 1u, kZTB_EXCHANGE_FIEL, u32(sizeof(ZTBFIELD)), u32(fields.size())})
      _PUT32(&p, reversed ? __builtin_bswap32(w) : w);
    const u8* f = reinterpret_cast<const u8*>(fields.data());
    p.insert(p.end(), f, f + fields.size() * sizeof(ZTBFIELD));
  }
  gRecordSize = c->desc.recordSize;
  ZTB_CURS_DISPOSE(&c);
}

void _INIT() {
  char tmpl[] = "/tmp/tavik-exchange-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home) std::abort();
  gHome = home;
  setenv("XDG_CONFIG_HOME", home, 1);
  if (!_Mac_STARTUP(home)) std::abort();
  ap.flags |= kAP_NO_UI;
  std::filesystem::create_directories(gHome + "/base");
  QVFSSPEC folder{};
  if (!FT_SPEC_FROM_HOST_PATH(gHome + "/base", &folder, 1)) std::abort();
  Str63 name;
  _PSTR(name, "Fuzz");
  gBase = ZTB_BASE_NEW(&folder, name, kBASE);
  if (!gBase) std::abort();
  ZTB_BASE_SET_DURABLE(gBase, 0);  // nothing here needs to survive a crash; runs go faster
  Str63 f;
  _PSTR(name, "Small");
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(gBase, name, kTABLE)) std::abort();
  _PSTR(f, "Name");
  ZTB_BASE_TABLE_CREATE_FIELD(gBase, kTABLE, FOURCC("Name"), f, kZTB_FT_STR31, 0, kZTB_FF_INDEXED);
  _PSTR(f, "Code");
  ZTB_BASE_TABLE_CREATE_FIELD(gBase, kTABLE, FOURCC("Code"), f, kZTB_FT_U32, 0, kZTB_FF_INDEXED | kZTB_FF_UNIQUE);
  _PSTR(f, "When");
  ZTB_BASE_TABLE_CREATE_FIELD(gBase, kTABLE, FOURCC("When"), f, kZTB_FT_QVT, 0, 0);
  _PSTR(f, "Ok");
  ZTB_BASE_TABLE_CREATE_FIELD(gBase, kTABLE, FOURCC("Ok  "), f, kZTB_FT_BOOL, 0, 0);
  _PSTR(f, "Rate");
  ZTB_BASE_TABLE_CREATE_FIELD(gBase, kTABLE, FOURCC("Rate"), f, kZTB_FT_DOUBLE, 0, 0);
  if (!ZTB_BASE_TABLE_CREATE_END(gBase, kTABLE) || !ZTB_BASE_MOUNT(gBase)) std::abort();
  gPath = gHome + "/input";
  if (!FT_SPEC_FROM_HOST_PATH(gPath, &gSpec, 0)) std::abort();
  _MAKE_PREFIXES();
}

void _RUN_JOBS() {
  for (int i = 0; i < 100000 && !ZTB_JOB_CUE_EMPTY(gBase); i++) _ZTB_BASE_IDLE(gBase);
  if (!ZTB_JOB_CUE_EMPTY(gBase)) std::abort();
}

void _CLEAR() {
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kBASE, kTABLE, nullptr, 0);
  if (!c) return;
  ZTB_CURS_RECORD_DELETE(c, 0, 1);
  ZTB_CURS_DELETED_DELETE(c, 1);
  ZTB_CURS_DISPOSE(&c);
}

// Seeds: three records put in and exported by the engine itself, as a native exchange file and as
// tab-delimited text (both read by mode 0), and their records alone behind true blocks (mode 2).
void _SEEDS() {
  ZTBCURSOR* c = ZTB_CURS_NEW(kBASE, kTABLE, 0, nullptr, nullptr, 0);
  if (!c || !ZTB_CURS_SELECTION_CREATE(c, 3, 1)) std::abort();
  const char* names[] = {"News 19h", "Weather", "Sport \"late\""};
  for (u32 i = 0; i < 3; i++) {
    Str255 name;
    _PSTR(name, names[i]);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("Name"), i, name, name[0] + 1u, 1);
    ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC("Code"), i, 100 + i);
    const double rate = 25.0 / (i + 1);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC("Rate"), i, &rate, sizeof rate, 1);
  }
  if (!ZTB_CURS_SELECTION_INSERT(c, 1)) std::abort();
  const std::pair<const char*, u16> formats[] = {{"native", kZTB_EXCHANGE_NATIVE}, {"text", kZTB_EXCHANGE_TEXT}};
  for (const auto& [name, format] : formats) {
    if (!ZTB_EXCHANGE_EXPORT(c, 1, &gSpec, format, 1)) std::abort();
    const FuzzBytes file = FUZZ_FILE_BYTES(gPath);
    FUZZ_SEED(name, FUZZ_PREFIXED({format == kZTB_EXCHANGE_TEXT ? u8(1) : u8(0)}, file));
    if (format == kZTB_EXCHANGE_NATIVE && file.size() >= gPrefix[0].size() + 12)
      FUZZ_SEED("records", FUZZ_PREFIXED({2}, file.data() + gPrefix[0].size() + 12, file.size() - gPrefix[0].size() - 12));
  }
  ZTB_CURS_DISPOSE(&c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _INIT();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  if (size < 1 || size > 64 * 1024) return 0;
  const u8 mode = data[0] & 3;
  std::vector<u8> file;
  if (mode == 1) file = gPrefix[0];
  if (mode >= 2) {
    const bool reversed = mode == 3;
    file = gPrefix[reversed];
    const u32 count = u32((size - 1) / gRecordSize);
    for (u32 w : {kZTB_EXCHANGE_DATA, 0u, count}) _PUT32(&file, reversed ? __builtin_bswap32(w) : w);
    size = 1 + size_t(count) * gRecordSize;
  }
  file.insert(file.end(), data + 1, data + size);
  FILE* f = std::fopen(gPath.c_str(), "wb");
  if (!f) return 0;
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const u16 format = mode == 1 ? kZTB_EXCHANGE_TEXT : kZTB_EXCHANGE_NATIVE;
  ZTB_EXCHANGE_IMPORT(kBASE, kTABLE, nullptr, &gSpec, format, 1);
  if (mode == 0) ZTB_EXCHANGE_IMPORT(kBASE, kTABLE, nullptr, &gSpec, kZTB_EXCHANGE_TEXT, 1);
  _RUN_JOBS();
  if (++runs % 64 == 0) {
    _CLEAR();
    _RUN_JOBS();
  }
  return 0;
}
