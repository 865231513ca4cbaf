// Texts reach the drawing layer from files and peers: any bytes drawn through the string box and
// the wrapping text box, in the box font and in an installed one, stay within the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/qv_app.h"
#include "platform/os_text.h"
#include "ui/drw.h"
#include "support/fuzz_seeds.h"
#include "ui/gdi.h"

namespace {

// A box with a few lines, in the box font and in DejaVu Sans, left, centred and right.
void MakeSeeds() {
  const char text[] = "Play\rCue 10:00:00:00\nStop and eject the tape now";
  FUZZ_SEED("box-font", FUZZ_PREFIXED({4, 6, 40, 12, 1}, text, sizeof text - 1));
  FUZZ_SEED("dejavu-centred", FUZZ_PREFIXED({2, 3, 60, 9, 3}, text, sizeof text - 1));
  FUZZ_SEED("dejavu-right", FUZZ_PREFIXED({0, 0, 63, 14, 0x13}, text, sizeof text - 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Bytes 0 to 4: the box's size and place, the justification and the font; the rest is the text.
  GDI g{};
  if (!GDI_NEW(&g, 64, 48, (data[4] & 1) ? 6 : 4, 0)) return 0;
  GDISAVE save{};
  GDI_ENTER(&g, &save);
  GDI_SET_TEXT_SPECS(&g, reinterpret_cast<ConstStringPtr>((data[4] & 2) ? "\013DejaVu Sans" : "\003Box"),
                     i16(data[4] >> 4), u16(1 + data[3] % 40));
  const QVRECT r = {i16(int(data[0] % 64) - 8), i16(int(data[1] % 80) - 8), i16(data[0] % 64 + data[2] % 64),
                    i16(data[1] % 80 + data[2])};
  const u8* text = data + 5;
  const std::size_t n = size - 5;
  Str255 s;
  s[0] = u8(n > 255 ? 255 : n);
  std::memcpy(s + 1, text, s[0]);
  gSTRCAPSTATE = data[2] & 1;
  DRW_STRING_BOX(&g, s, r, data[3] & 1);
  DRW_TEXTBOX(&g, text, u32(n), &r, i16(int(data[3] % 3) - 1));
  DRW_MOVETO(&g, r.left, r.bottom);
  DRW_STRING(&g, s);
  GDI_LEAVE(&g, &save);
  GDI_DISPOSE(&g);
  return 0;
}
