// CopyBits, amplify and the rasteriser take rectangles, modes and formats from their callers:
// whatever they are, nothing outside the buffers is read or written.
#include <cstddef>
#include <cstdint>

#include "ui/gdi.h"

#include "support/fuzz_seeds.h"

namespace {

// A cursor over the fuzz input. Once the bytes run out every read gives 0, so an operation cut
// short still runs, with zeros for its remaining fields.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t U8() { return n ? (--n, *p++) : 0; }
  std::int16_t I16() { return std::int16_t((U8() << 8) | U8()); }
  // Braced initialisers are evaluated left to right, so the four values leave the input in field
  // order.
  QVRECT Rect() { return {I16(), I16(), I16(), I16()}; }
};

}  // namespace

// Seeds: buffers of a few sizes and depths, then each operation once with rectangles inside them
// and once reaching past their edges.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    auto rect = [](FuzzBytes& v, std::int16_t t, std::int16_t l, std::int16_t b, std::int16_t r) {
      // High byte first; going through uint16_t turns -8 into 0xFFF8, stored as FF F8.
      for (std::int16_t x : {t, l, b, r}) v.insert(v.end(), {std::uint8_t(std::uint16_t(x) >> 8), std::uint8_t(x)});
    };
    for (int edge = 0; edge < 2; ++edge) {
      FuzzBytes v{19, 19, 8, 29, 29, 4, 1, 9, 9, 1, 9, 9, 0x80, 0, 0x40, 0};  // buffers, mask, desktop, colours
      // Sides are at most 40, so 60 lies beyond any buffer, while 10 keeps the second rectangle at
      // 2, 3, 12, 13.
      const std::int16_t far = edge ? 60 : 10, neg = edge ? -8 : 0;
      for (std::uint8_t op : {0, 16 | 32, 1, 2, 3}) {
        v.push_back(op);
        rect(v, neg, neg, far, far);
        rect(v, 2, 3, std::int16_t(far + 2), std::int16_t(far + 3));
        // The trailing bytes must match what each case reads, or all later operations shift; 48 %
        // 4 is 0, so both copies carry a mode.
        if (op % 4 == 0) v.insert(v.end(), {std::uint8_t(op ? 1 : 0), 0});  // transfer mode
        if (op == 1) v.insert(v.end(), {0, 40});                               // amplify level
        if (op == 2) v.insert(v.end(), {3, 8});                                // pen size and mode
      }
      FUZZ_SEED(edge ? "past-edges" : "inside", v);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  // Zeroed because all three are disposed of at the end, even a mask that was never created.
  GDI src{}, dst{}, mask{};
  const bool haveSrc = GDI_NEW(&src, std::int16_t(1 + in.U8() % 40), std::int16_t(1 + in.U8() % 40), in.U8() % 11, 0);
  const bool haveDst = GDI_NEW(&dst, std::int16_t(1 + in.U8() % 40), std::int16_t(1 + in.U8() % 40), in.U8() % 11, 0);
  const bool haveMask = in.U8() & 1;
  if (haveMask) GDI_NEW(&mask, std::int16_t(1 + in.U8() % 40), std::int16_t(1 + in.U8() % 40), in.U8() % 11, 0);
  OS_SURFACE* desktop = OS_SURF_NEW(1 + in.U8() % 40, 1 + in.U8() % 40, 32);
  OS_SURF_SET_DESKTOP(desktop);
  const RGBColor fore = {std::uint16_t(in.I16()), 0, 65535}, back = {0, std::uint16_t(in.I16()), 0};
  // Each pass takes at least the operation byte, so the loop ends.
  while (in.n) {
    const std::uint8_t op = in.U8();
    const QVRECT a = in.Rect(), b = in.Rect();
    switch (op % 4) {
      case 0:
        // Bits 16 and 32 leave op % 4 unchanged, so colours vary independently of the operation.
        GDI_COPYBITS_EXTENDED(haveSrc ? &src : nullptr, haveMask ? &mask : nullptr, haveDst ? &dst : nullptr, a, b,
                              0, std::uint16_t(in.U8() | (in.U8() << 8)), (op & 16) ? &fore : nullptr,
                              (op & 32) ? &back : nullptr);
        break;
      case 1: GDI_AMPLIFY(haveDst ? &dst : &src, a, in.I16()); break;
      case 2:
        if (dst.port) {
          OS_SURF_SET_PEN_SIZE(dst.port, std::uint16_t(in.U8() % 9));
          OS_SURF_SET_PEN_MODE(dst.port, in.U8());
          OS_SURF_PAINT_OVAL(dst.port, {a.top, a.left, a.bottom, a.right});
          OS_SURF_FRAME_RECT(dst.port, {b.top, b.left, b.bottom, b.right});
          OS_SURF_MOVE_TO(dst.port, a.left, a.top);
          // The remainder keeps its sign, so the end lies within -199 to 199; the start keeps its
          // full 16-bit range.
          OS_SURF_LINE_TO(dst.port, std::int16_t(b.left % 200), std::int16_t(b.top % 200));
        }
        break;
      default:
        if (dst.port) {
          const OS_POINT pts[4] = {{a.top, a.left}, {a.bottom, a.right}, {b.top, b.left}, {b.bottom, b.right}};
          // The count stays within the four points: op 3 gives 2, 7 gives 3, 11 gives 4.
          OS_SURF_POLYGON(dst.port, pts, 2 + op % 3, true);
          OS_SURF_FRAME_OVAL(dst.port, {b.top, b.left, b.bottom, b.right});
        }
        break;
    }
  }
  // Detached before disposal, so the desktop setting does not outlive its surface.
  OS_SURF_SET_DESKTOP(nullptr);
  OS_SURF_DISPOSE(desktop);
  GDI_DISPOSE(&src);
  GDI_DISPOSE(&dst);
  GDI_DISPOSE(&mask);
  return 0;
}
