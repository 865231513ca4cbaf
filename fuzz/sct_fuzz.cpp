// Any title generator settings record and any texts to show. The first 536 bytes are the
// `SctSettings` as a stored device list may hold them (a connection of a real line or host becomes
// the loop pipe, which takes every write); the rest is texts, each a column, a row, a length and
// the text's bytes, with writer steps between them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core_error.h"
#include "routers/sct.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

void Ignore(SctDevice*, i16, ConstStringPtr, void*) {}

void MakeSeeds() {
  for (u16 model = 1; model <= 3; ++model) {
    SctSettings s{};
    SCT_DEFAULT_PREFS(&s);
    s.model = model;
    s.devId = 5;
    s.column = 1;
    s.row = 1;
    FuzzBytes seed(sizeof s);
    std::memcpy(seed.data(), &s, sizeof s);
    const std::string texts[] = {"NEWS", std::string("A\x1b" "0501B", 7), std::string(255, 'x')};
    u8 column = 3;
    for (const std::string& t : texts) {
      seed.push_back(column++);
      seed.push_back(2);
      seed.push_back(u8(t.size()));
      seed.insert(seed.end(), t.begin(), t.end());
    }
    FUZZ_SEED(("model-" + std::to_string(model)).c_str(), seed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SctSettings s;
  if (size < sizeof s) return 0;
  std::memcpy(&s, data, sizeof s);
  s.address.kind = kCLS_ADR_LOOP;
  SctDevice* d = SCT_NEW(s.name, &s, Ignore, nullptr);
  if (!d) return 0;
  SctInfo info;
  SCT_GET_INFO(d, &info);
  size_t at = sizeof s;
  while (at + 3 <= size) {
    const u16 column = data[at], row = data[at + 1];
    size_t n = data[at + 2];
    at += 3;
    if (n > size - at) n = size - at;
    Str255 text;
    text[0] = u8(n);
    std::memcpy(text + 1, data + at, n);
    at += n;
    SCT_SET_TEXT(d, text, column, row);
    SCT_IDLE(d);
  }
  SCT_DISPOSE(&d);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
