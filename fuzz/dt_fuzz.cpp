// Typed dates and date pictures from outside: any bytes as a date in each of the host's orders and
// as a picture for a date-time with and without time. Nothing may read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/dt.h"
#include "framework/qv_app.h"
#include "framework/qvt.h"
#include "support/fuzz_seeds.h"

// Seeds: dates as the program writes them in each style, and date-time pictures.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    DTDATE d{2026, 12, 19, 0, 0, 0};
    DT_DATE_TO_GDN(&d);
    const char* names[] = {"short", "abbreviated", "long", "mail"};
    const u16 styles[] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
      Str255 text;
      DT_DATE_TO_STRING(&d, styles[i], text);
      FUZZ_SEED(names[i], text + 1, text[0]);
    }
    FUZZ_SEED("picture", "ddmmyyyy HH:MM:SS:FF", 20);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Str255 text, out;
  text[0] = u8(size > 255 ? 255 : size);
  std::memcpy(text + 1, data, text[0]);
  for (u8 order = 0; order <= 6; ++order) {
    gDATE.order = order;
    gDATE.separator = order % 2 ? '.' : '/';
    DTDATE d;
    if (DT_STRING_TO_DATE(text, &d) && (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31))
      __builtin_trap();
  }
  const QVT withTime{23, 59, 59, 24, 117320};
  const QVT noTime{255, 255, 255, 255, 0xFFFFFFFFu};
  QVT_TO_FORMAT_STRING(&withTime, text, out);
  QVT_TO_FORMAT_STRING(&noTime, text, out);
  return 0;
}
