// Image codecs on libavcodec and libswscale: pictures, the image description, decompression and
// compression sequences. Every frame is scaled (and converted) by a cached scaler context of the
// sequence, so a sequence costs one codec call and one scaler call per frame.
#include "platform/os_imgcodec.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os_movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Packs four characters into one number with the first in the highest byte, so F("raw ") is
// 0x72617720 on a host of either byte order. The array size of 5 (four characters and the
// terminator) turns a literal of another length into a compile error, and the uint8_t casts keep
// characters above 127 from spreading their sign over the other bytes.
constexpr std::uint32_t F(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// The total description size, in bytes, that OS_IMGCOMPRESSOR_DESCRIPTION pads up to. At 0, or at
// any size not above the structure itself, nothing is added.
std::atomic<std::uint32_t> gDescriptionSize{0};

// The shift is done on a promoted int, so the outer cast has to drop the surplus byte: 0x1234
// becomes 0x123412 and then 0x3412.
std::uint16_t _SWAP16(std::uint16_t v) { return std::uint16_t(v << 8 | v >> 8); }
std::uint32_t _SWAP32(std::uint32_t v) { return __builtin_bswap32(v); }

// ---- pixel formats ----

// The libswscale format of a picture kind's own pixels; AV_PIX_FMT_NONE for kinds that are
// converted through a scratch buffer (the indexed kinds and 'v210').
AVPixelFormat _KIND_FORMAT(std::uint16_t kind) {
  switch (kind) {
    case kOS_PICT_16BIT: return AV_PIX_FMT_RGB555BE;
    case kOS_PICT_32BIT: return AV_PIX_FMT_0RGB;
    case kOS_PICT_32BIT_ALPHA: return AV_PIX_FMT_ARGB;
    case kOS_PICT_2VUY: return AV_PIX_FMT_UYVY422;
    default: return AV_PIX_FMT_NONE;
  }
}

// Nominal bits a pixel, stored as the picture's depth. 0 stands for an unknown kind, which is what
// OS_IMGPICT_KIND_OK tests, so a new kind needs its case here before it can be created. The 20 of
// 'v210' leaves out the unused bits of its words, so its row size must come from _V210_ROW_BYTES
// and not from the depth.
int _KIND_BITS(std::uint16_t kind) {
  switch (kind) {
    case kOS_PICT_1BIT: return 1;
    case kOS_PICT_4BIT: return 4;
    case kOS_PICT_8BIT_TABLE:
    case kOS_PICT_8BIT_SYSTEM:
    case kOS_PICT_8BIT_TABLE2:
    case kOS_PICT_8BIT_GIVEN: return 8;
    case kOS_PICT_16BIT: return 16;
    case kOS_PICT_32BIT:
    case kOS_PICT_32BIT_ALPHA: return 32;
    case kOS_PICT_2VUY: return 16;
    case kOS_PICT_V210: return 20;
    default: return 0;
  }
}

// ---- 'v210' ----

std::uint32_t _V210_ROW_BYTES(int width) { return std::uint32_t((width + 47) / 48) * 128u; }

// Packs one row of 10-bit 4:2:2 planes (host-order u16 samples) into 'v210' words.
void _V210_PACK(const std::uint16_t* y, const std::uint16_t* u, const std::uint16_t* v, int width, std::uint8_t* out) {
  // Three 10-bit samples go into one 32-bit word, the first in the lowest bits and the top two
  // bits left 0. The bytes are stored one by one, lowest first, so the layout does not depend on
  // the host, and out moves on to the next word.
  auto word = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::uint32_t w = (a & 0x3FF) | (b & 0x3FF) << 10 | (c & 0x3FF) << 20;
    out[0] = std::uint8_t(w), out[1] = std::uint8_t(w >> 8), out[2] = std::uint8_t(w >> 16), out[3] = std::uint8_t(w >> 24);
    out += 4;
  };
  // Samples past the end of a row repeat the last one, so an incomplete last group is filled with
  // real values. At width 8 the second group starts at x = 6 and takes y[6] and y[7], then y[7]
  // again for its other four lumas.
  auto at = [width](const std::uint16_t* p, int i, int n) -> std::uint32_t { return i < n ? p[i] : (width > 0 ? p[n - 1] : 0); };
  const int cw = (width + 1) / 2;
  // Six pixels (six lumas, three of each chroma) fill four words, or 16 bytes: 720 pixels give 120
  // groups and 1920 bytes, exactly the 15 * 128 of _V210_ROW_BYTES. At widths that do not fill the
  // row, the bytes behind the last group are not written.
  for (int x = 0; x < width; x += 6) {
    const int c = x / 2;
    word(at(u, c, cw), at(y, x, width), at(v, c, cw));
    word(at(y, x + 1, width), at(u, c + 1, cw), at(y, x + 2, width));
    word(at(v, c + 1, cw), at(y, x + 3, width), at(u, c + 2, cw));
    word(at(y, x + 4, width), at(v, c + 2, cw), at(y, x + 5, width));
  }
}

// The inverse of _V210_PACK. It reads whole groups of 16 bytes but writes only width lumas and
// (width + 1) / 2 samples of each chroma, so the output rows need no room for a full last group.
void _V210_UNPACK(const std::uint8_t* in, int width, std::uint16_t* y, std::uint16_t* u, std::uint16_t* v) {
  const int cw = (width + 1) / 2;
  auto word = [&](int i, int part) -> std::uint16_t {
    const std::uint8_t* p = in + 4 * i;
    const std::uint32_t w = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    return std::uint16_t((w >> (10 * part)) & 0x3FF);
  };
  for (int x = 0, g = 0; x < width; x += 6, g += 4) {
    const int c = x / 2;
    // The (word, part) pairs mirror the order in _V210_PACK: u y v, y u y, v y u, y v y. A change
    // to one function has to be made in the other as well.
    const std::uint16_t ys[6] = {word(g, 1), word(g + 1, 0), word(g + 1, 2), word(g + 2, 1), word(g + 3, 0), word(g + 3, 2)};
    const std::uint16_t us[3] = {word(g, 0), word(g + 1, 1), word(g + 2, 2)};
    const std::uint16_t vs[3] = {word(g, 2), word(g + 2, 0), word(g + 3, 1)};
    // The limits drop the filler of the last group: at width 8 the group at x = 6 stores two lumas
    // and one sample of each chroma.
    for (int k = 0; k < 6 && x + k < width; ++k) y[x + k] = ys[k];
    for (int k = 0; k < 3 && c + k < cw; ++k) u[c + k] = us[k], v[c + k] = vs[k];
  }
}

// ---- scaling ----

// A plane view of pixels for libswscale.
struct Planes {
  // Borrowed pointers: whoever fills them keeps the pixels alive until the scaling is done. Unused
  // entries stay null, which is where the loop in _CROP stops.
  const std::uint8_t* data[4] = {};
  int linesize[4] = {};
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
};

// The part of the planes inside rect (clipped to them); false when nothing is left.
bool _CROP(Planes* p, OS_RECT rect) {
  const int top = std::max<int>(rect.top, 0), left = std::max<int>(rect.left, 0);
  const int bottom = std::min<int>(rect.bottom, p->height), right = std::min<int>(rect.right, p->width);
  // Leaves before anything is changed, so the planes are still whole when the rectangle misses
  // them.
  if (bottom <= top || right <= left) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p->format);
  if (!d) return false;
  int steps[4] = {};
  av_image_fill_max_pixsteps(steps, nullptr, d);
  for (int i = 0; i < 4 && p->data[i]; ++i) {
    // Planes 1 and 2 of a YUV format may be smaller than the luma, so their offsets are shifted
    // down: with 4:1:1 planes a left edge of 10 starts at luma 10 but at chroma sample 10 >> 2 =
    // 2.
    const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int y = chroma ? top >> d->log2_chroma_h : top;
    const int x = chroma ? left >> d->log2_chroma_w : left;
    // packed 4:2:2 steps cover two pixels
    const int bytes = (d->nb_components >= 3 && d->log2_chroma_w && !(d->flags & AV_PIX_FMT_FLAG_PLANAR))
                          ? (x / 2) * steps[i] : x * steps[i];
    // Only the start pointers move; the line sizes stay, as rows are still as far apart as before.
    // In '2vuy' an odd left edge falls back to the start of its pair: left 5 gives (5 / 2) * 4 = 8
    // bytes, where pixel 4 begins.
    p->data[i] += std::ptrdiff_t(y) * p->linesize[i] + bytes;
  }
  p->width = right - left;
  p->height = bottom - top;
  return true;
}

// One field of interlaced planes: every other line, half the height.
void _ONE_FIELD(Planes* p) {
  // The field kept is the one the first line belongs to, so after _CROP the top of the rectangle
  // decides which it is. A single line is left alone, as halving would leave no height; an odd
  // height loses its last line (5 becomes 2).
  if (p->height < 2) return;
  for (int i = 0; i < 4; ++i) p->linesize[i] *= 2;
  p->height /= 2;
}

// libswscale and libavcodec speak to the terminal otherwise; failures come back as results.
void _QUIET() {
  // The log level belongs to the whole process, so it is set once, and by whichever sequence or
  // copy comes first.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The context is reused while sizes, formats and flags stay the same. Otherwise libswscale frees
// the old one and answers a new one or null, so the result must go straight back into *sws: a kept
// copy of the old pointer would dangle. False means that no context could be made for these
// formats and sizes.
bool _SCALE(SwsContext** sws, const Planes& src, std::uint8_t* const dst[4], const int dstLinesize[4], AVPixelFormat dstFormat,
            int dstWidth, int dstHeight, bool fast) {
  _QUIET();
  const int flags = fast ? SWS_POINT : SWS_BILINEAR;
  *sws = sws_getCachedContext(*sws, src.width, src.height, src.format, dstWidth, dstHeight, dstFormat, flags, nullptr,
                              nullptr, nullptr);
  if (!*sws) return false;
  sws_scale(*sws, src.data, src.linesize, 0, src.height, dst, dstLinesize);
  return true;
}

// Scales the planes into dstRect of the picture (clipped to it). Pictures without a libswscale
// format of their own go through a 32-bit scratch surface or 10-bit planes.
bool _INTO_PICTURE(SwsContext** sws, const Planes& src, OS_IMGPICT* pict, OS_RECT dstRect, bool fast,
                   std::vector<std::uint8_t>* scratch) {
  const int top = std::max<int>(dstRect.top, 0), left = std::max<int>(dstRect.left, 0);
  const int bottom = std::min<int>(dstRect.bottom, pict->height), right = std::min<int>(dstRect.right, pict->width);
  // A destination wholly outside the picture is a success with nothing drawn, not an error.
  if (bottom <= top || right <= left) return true;
  // the clipped part of the destination takes the same part of the source
  Planes s = src;
  // Neither size can be zero here: the clipped part has a width and a height, and it lies inside
  // dstRect.
  const int fullW = dstRect.right - dstRect.left, fullH = dstRect.bottom - dstRect.top;
  if (fullW != right - left || fullH != bottom - top) {
    // Maps the clipped edges back to source pixels in proportion. With a 720-wide source and a
    // dstRect from -100 to 260 (360 wide), the visible part starts 100 pixels in, so the source
    // part runs from 100 * 720 / 360 = 200 to 720. Without this the whole source would be squeezed
    // into the visible part.
    OS_RECT part{std::int16_t(std::int64_t(top - dstRect.top) * src.height / fullH),
                 std::int16_t(std::int64_t(left - dstRect.left) * src.width / fullW),
                 std::int16_t(std::int64_t(bottom - dstRect.top) * src.height / fullH),
                 std::int16_t(std::int64_t(right - dstRect.left) * src.width / fullW)};
    if (!_CROP(&s, part)) return true;
  }
  const int w = right - left, h = bottom - top;
  const AVPixelFormat own = _KIND_FORMAT(pict->kind);
  if (own != AV_PIX_FMT_NONE) {
    const int bpp = pict->depth / 8;
    std::uint8_t* dst[4] = {OS_IMGPICT_ROW(pict, top) + std::ptrdiff_t(left) * bpp, nullptr, nullptr, nullptr};
    const int lines[4] = {int(pict->rowBytes), 0, 0, 0};
    // '2vuy' pairs share their chroma: an odd left edge starts one pixel early
    if (pict->kind == kOS_PICT_2VUY && (left & 1)) dst[0] -= 2;
    // Widths that are a multiple of 16 are written straight into the picture, with no copy.
    if ((w & 15) == 0) return _SCALE(sws, s, dst, lines, own, w, h, fast);
    // libswscale's converters may write whole groups of pixels past the width: rows of other
    // widths are made in a scratch with room to spare and copied in
    const std::size_t padded = std::size_t((w + 31) & ~15) * std::size_t(bpp);
    // The padded width leaves 17 to 31 spare pixels a row: w = 360 gives 391 & ~15 = 384, so 24
    // spare, and 1536 bytes a row at 4 bytes a pixel. One more row than needed takes what may be
    // written past the last one.
    scratch->assign(padded * std::size_t(h + 1), 0);
    std::uint8_t* tmp[4] = {scratch->data(), nullptr, nullptr, nullptr};
    const int tmpLines[4] = {int(padded), 0, 0, 0};
    if (!_SCALE(sws, s, tmp, tmpLines, own, w, h, fast)) return false;
    // Only w pixels of each row are copied, so what lies right of the rectangle in the picture
    // stays as it was.
    for (int y = 0; y < h; ++y)
      std::memcpy(dst[0] + std::ptrdiff_t(y) * lines[0], scratch->data() + std::size_t(y) * padded, std::size_t(w) * bpp);
    return true;
  }
  if (pict->kind == kOS_PICT_V210) {
    const int cw = (w + 1) / 2;
    // Three planes of 16-bit samples lie one behind the other without padding: w * h lumas, then
    // cw * h of each chroma. For 720 x 480 that is (720 + 2 * 360) * 2 * 480 = 1382400 bytes.
    scratch->resize(std::size_t(w + 2 * cw) * 2 * h);
    auto* base = reinterpret_cast<std::uint16_t*>(scratch->data());
    std::uint16_t* planes[3] = {base, base + std::size_t(w) * h, base + std::size_t(w) * h + std::size_t(cw) * h};
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(planes[0]), reinterpret_cast<std::uint8_t*>(planes[1]),
                            reinterpret_cast<std::uint8_t*>(planes[2]), nullptr};
    const int lines[4] = {w * 2, cw * 2, cw * 2, 0};
    if (!_SCALE(sws, s, dst, lines, AV_PIX_FMT_YUV422P10LE, w, h, fast)) return false;
    // 'v210' rows are packed in whole groups: a part of a row is unpacked, overwritten and packed again
    const int W = pict->width, CW = (W + 1) / 2;
    // Working rows for the full picture width, starting as 10-bit black (luma 64, chroma 512).
    std::vector<std::uint16_t> ry(std::size_t(W), 64), ru(std::size_t(CW), 512), rv(std::size_t(CW), 512);
    // Chroma is shared by two pixels, so the copy starts at the pair that holds the left edge:
    // left 5 starts at chroma sample 2, the one of pixels 4 and 5. cn keeps the copy inside the
    // chroma rows.
    const int c0 = left / 2, cn = std::min(cw, CW - c0);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = OS_IMGPICT_ROW(pict, top + y);
      // A rectangle as wide as the picture replaces every sample of the row, so reading the old
      // ones can be skipped.
      if (left != 0 || w != W) _V210_UNPACK(row, W, ry.data(), ru.data(), rv.data());
      std::copy_n(planes[0] + std::size_t(y) * w, w, ry.begin() + left);
      std::copy_n(planes[1] + std::size_t(y) * cw, cn, ru.begin() + c0);
      std::copy_n(planes[2] + std::size_t(y) * cw, cn, rv.begin() + c0);
      _V210_PACK(ry.data(), ru.data(), rv.data(), W, row);
    }
    return true;
  }
  // indexed kinds: 32-bit pixels, then the surface's own colour matching
  OS_SURFACE* tmp = OS_SURF_NEW(w, h, 32);
  if (!tmp) return false;
  std::uint8_t* dst[4] = {tmp->pixels.data(), nullptr, nullptr, nullptr};
  const int lines[4] = {int(tmp->rowBytes), 0, 0, 0};
  const bool ok = _SCALE(sws, s, dst, lines, AV_PIX_FMT_0RGB, w, h, fast);
  // The pixels are already at their final size, so the copy only matches colours: both rectangles
  // are w by h. The temporary surface is disposed of on success and failure alike.
  if (ok)
    OS_SURF_COPYBITS(tmp, pict->surface, OS_RECT{0, 0, std::int16_t(h), std::int16_t(w)},
                     OS_RECT{std::int16_t(top), std::int16_t(left), std::int16_t(bottom), std::int16_t(right)}, false);
  OS_SURF_DISPOSE(tmp);
  return ok;
}

// The picture's pixels as planes (the 16- and 32-bit and '2vuy' kinds only).
bool _PICTURE_PLANES(OS_IMGPICT* pict, Planes* p) {
  // False is not an error but a sign to the caller to convert first: OS_IMGPICT_COPY and
  // OS_IMGCOMPRESSOR_FRAME then make 32-bit pixels or 10-bit planes. On success the planes point
  // into the picture itself, which must not be disposed of while they are in use.
  const AVPixelFormat f = _KIND_FORMAT(pict->kind);
  if (f == AV_PIX_FMT_NONE) return false;
  p->data[0] = OS_IMGPICT_ROW(pict, 0);
  p->linesize[0] = int(pict->rowBytes);
  p->format = f;
  p->width = pict->width;
  p->height = pict->height;
  return true;
}

// ---- codec types ----

struct CodecKind {
  std::uint32_t type;
  // AV_CODEC_ID_NONE marks 'raw ', which is read and written here without libavcodec. Its row
  // formats come from _RAW_FORMAT by depth, so its encodeFormat of AV_PIX_FMT_NONE does not keep
  // it from being compressed.
  AVCodecID id;
  AVPixelFormat encodeFormat;  // AV_PIX_FMT_NONE: decode only
  // Copied into the description's name behind a length byte, without a length check, so a name
  // added to the table must fit that field.
  const char* name;
  std::int16_t depth;
};

// Several types share one libavcodec decoder or encoder and differ in the pixel format to encode,
// the name or just the type written to the description.
constexpr CodecKind kCODECS[] = {
    {F("rpza"), AV_CODEC_ID_RPZA, AV_PIX_FMT_RGB555, "Video", 16},
    {F("dvc "), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV411P, "DV - NTSC", 24},
    {F("dvcp"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV420P, "DV - PAL", 24},
    {F("dvpp"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV411P, "DVCPRO - PAL", 24},
    {F("dvpn"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV411P, "DVCPRO - NTSC", 24},
    {F("dv5n"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV422P, "DVCPRO50 - NTSC", 24},
    {F("dv5p"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV422P, "DVCPRO50 - PAL", 24},
    {F("dvh5"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV422P, "DVCPRO HD", 24},
    {F("dvh6"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV422P, "DVCPRO HD", 24},
    {F("dvhp"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV422P, "DVCPRO HD", 24},
    {F("dvhq"), AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV422P, "DVCPRO HD", 24},
    {F("rle "), AV_CODEC_ID_QTRLE, AV_PIX_FMT_RGB24, "Animation", 24},
    {F("raw "), AV_CODEC_ID_NONE, AV_PIX_FMT_NONE, "None", 24},
};

// Null means the type is not handled, which both BEGIN functions answer with kOS_IMG_NO_CODEC. The
// entries are constants, so a compressor may keep the pointer for its whole life.
const CodecKind* _CODEC(std::uint32_t type) {
  for (const CodecKind& k : kCODECS)
    if (k.type == type) return &k;
  return nullptr;
}

// The row format of 'raw ' frames of a depth.
AVPixelFormat _RAW_FORMAT(int depth) {
  // Both BEGIN functions refuse a 'raw ' sequence whose depth gives AV_PIX_FMT_NONE, so the later
  // depth / 8 is 2, 3 or 4 bytes a pixel.
  switch (depth) {
    case 16: return AV_PIX_FMT_RGB555BE;
    case 24: return AV_PIX_FMT_RGB24;
    case 32: return AV_PIX_FMT_ARGB;
    default: return AV_PIX_FMT_NONE;
  }
}

// Apple Video ('rpza') of our own: FFmpeg's encoder writes past its buffers at widths that are
// not a multiple of 32 (the transcoder's 360 x 288 among them). A frame is 0xE1, its 24-bit
// length, then 4 x 4 blocks of RGB555 in raster order: runs of up to 32 blocks of one colour
// (0xA0 | n - 1, colour), or one block of two end colours and two-bit indexes over their four
// blends (0xC0, colour A, colour B, a byte a row), or sixteen colours where no two ends exist.
// Pixels past the right or bottom edge repeat the edge. False when the frame passes 24 bits.
constexpr int kRPZA_SLACK = 3;  // colour steps of 31 a blend may miss a pixel by

bool _RPZA_ENCODE(const std::uint16_t* px, std::size_t stride, int w, int h, std::vector<std::uint8_t>* out) {
  // Room for the header, which can be filled in only at the end, when the length is known. The
  // length counts these four bytes too.
  out->assign(4, 0);
  auto put16 = [out](std::uint16_t v) {
    out->push_back(std::uint8_t(v >> 8));
    out->push_back(std::uint8_t(v));
  };
  auto chan = [](std::uint16_t c, int shift) { return (c >> shift) & 0x1F; };
  // A rough brightness from 0 to 217 with green weighing most. It only ranks the pixels of a block
  // to find the two ends.
  auto luma = [&](std::uint16_t c) { return 2 * chan(c, 10) + 4 * chan(c, 5) + chan(c, 0); };
  std::uint16_t runColour = 0;
  int run = 0;
  // Writes the pending run and must come before any other kind of block, or the blocks would leave
  // raster order. The length is stored less one in five bits: a run of 5 starts with 0xA4, one of
  // 32 with 0xBF.
  auto flush = [&] {
    if (!run) return;
    out->push_back(std::uint8_t(0xA0 | (run - 1)));
    put16(runColour);
    run = 0;
  };
  for (int by = 0; by < h; by += 4) {
    for (int bx = 0; bx < w; bx += 4) {
      std::uint16_t b[16];
      bool same = true;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          // Clamping the coordinates repeats the edge: at width 6 the block at bx = 4 reads
          // columns 4, 5, 5, 5.
          const int sx = bx + x < w ? bx + x : w - 1, sy = by + y < h ? by + y : h - 1;
          // A sixteen-colour block has no code byte of its own and is known by the clear top bit
          // of its first colour, while 0xA0 and 0xC0 have theirs set. A stray bit 15 would be read
          // as a code, and it would also make equal colours compare as different.
          b[y * 4 + x] = px[std::size_t(sy) * stride + std::size_t(sx)] & 0x7FFF;
          same = same && b[y * 4 + x] == b[0];
        }
      if (same) {
        // A run ends when the colour changes or at 32 blocks, the most its code can hold: 40 equal
        // blocks become 0xBF with the colour, then 0xA7 with the colour.
        if (run && (runColour != b[0] || run == 32)) flush();
        runColour = b[0];
        ++run;
        continue;
      }
      flush();
      std::uint16_t a = b[0], z = b[0];  // the brightest and the darkest
      for (std::uint16_t c : b) {
        if (luma(c) > luma(a)) a = c;
        if (luma(c) < luma(z)) z = c;
      }
      // The comparisons above are strict, so a and z both stay at b[0] when no pixel is brighter
      // or darker than it. The colours still differ, or the block would have joined a run.
      if (a == z) {  // all of one brightness: sixteen colours as they are
        for (std::uint16_t c : b) put16(c);
        continue;
      }
      // Index 0 is the dark end and 3 the bright end, with the blends at 11/32 and 21/32 between
      // them. For a channel running from 0 to 31 the four values are 0, 341 >> 5 = 10, 651 >> 5 =
      // 20 and 31. A decoder rebuilds the same blends, so the weights and the order cannot be
      // changed here alone.
      std::uint16_t pal[4] = {z, 0, 0, a};
      for (int shift : {10, 5, 0}) {
        const int ca = chan(a, shift), cz = chan(z, shift);
        pal[1] = std::uint16_t(pal[1] | ((11 * ca + 21 * cz) >> 5) << shift);
        pal[2] = std::uint16_t(pal[2] | ((21 * ca + 11 * cz) >> 5) << shift);
      }
      std::uint8_t rows[4] = {0, 0, 0, 0};
      bool fits = true;  // every pixel within kRPZA_SLACK steps of its blend in each colour
      // Each pixel takes the blend with the smallest sum of squared channel differences. The block
      // passes only if the worst single channel of each chosen blend is within the slack, so one
      // pixel that is far off sends the whole block to sixteen colours.
      for (int i = 0; i < 16; ++i) {
        int best = 0, bestDistance = 1 << 30, bestWorst = 0;
        for (int k = 0; k < 4; ++k) {
          int d = 0, worst = 0;
          for (int shift : {10, 5, 0}) {
            const int e = std::abs(chan(b[i], shift) - chan(pal[k], shift));
            d += e * e;
            worst = e > worst ? e : worst;
          }
          if (d < bestDistance) bestDistance = d, best = k, bestWorst = worst;
        }
        fits = fits && bestWorst <= kRPZA_SLACK;
        // The leftmost pixel goes into the top two bits: indexes 3, 0, 1, 2 give 0xC6.
        rows[i / 4] = std::uint8_t(rows[i / 4] | best << (2 * (3 - i % 4)));
      }
      if (!fits) {  // colours off the line between the ends: sixteen colours as they are
        for (std::uint16_t c : b) put16(c);
        continue;
      }
      // This form takes 9 bytes (code, two colours, four index rows) against 32 for sixteen
      // colours.
      out->push_back(0xC0);
      put16(a);
      put16(z);
      out->insert(out->end(), rows, rows + 4);
    }
  }
  // A run that reaches the end of the picture is still pending here; without this its blocks would
  // be lost.
  flush();
  const std::size_t n = out->size();
  if (n > 0xFFFFFF) return false;
  (*out)[0] = 0xE1;
  (*out)[1] = std::uint8_t(n >> 16);
  (*out)[2] = std::uint8_t(n >> 8);
  (*out)[3] = std::uint8_t(n);
  return true;
}

}  // namespace

// ---- image description ----

void OS_IMAGEDESC_SWAP(OS_IMAGEDESC* d) {
  // Turns every number of the description between host and big-endian order; the name is bytes and
  // stays. Two swaps restore the original, so the parser and the writer share this function. A new
  // numeric field has to be added here or it would be stored in host order.
  d->size = std::int32_t(_SWAP32(std::uint32_t(d->size)));
  d->codecType = _SWAP32(d->codecType);
  d->reserved1 = _SWAP32(d->reserved1);
  d->reserved2 = _SWAP16(d->reserved2);
  d->dataRefIndex = _SWAP16(d->dataRefIndex);
  d->version = _SWAP16(d->version);
  d->revision = _SWAP16(d->revision);
  d->vendor = _SWAP32(d->vendor);
  d->temporalQuality = _SWAP32(d->temporalQuality);
  d->spatialQuality = _SWAP32(d->spatialQuality);
  d->width = std::int16_t(_SWAP16(std::uint16_t(d->width)));
  d->height = std::int16_t(_SWAP16(std::uint16_t(d->height)));
  d->hRes = _SWAP32(d->hRes);
  d->vRes = _SWAP32(d->vRes);
  d->dataSize = _SWAP32(d->dataSize);
  d->frameCount = _SWAP16(d->frameCount);
  d->depth = std::int16_t(_SWAP16(std::uint16_t(d->depth)));
  d->clutId = std::int16_t(_SWAP16(std::uint16_t(d->clutId)));
}

bool OS_IMAGEDESC_PARSE(const void* data, std::uint32_t length, OS_IMAGEDESC* out) {
  if (!data || !out || length < sizeof(OS_IMAGEDESC)) return false;
  OS_IMAGEDESC d;
  // Copied out first, as the caller's bytes need not be aligned for the structure and must not be
  // changed by the swap.
  std::memcpy(&d, data, sizeof d);
  // The size field shows the byte order: a big-endian 100 read on a little-endian host is
  // 0x64000000, far above the limit, so everything is swapped. Descriptions already in host order
  // pass unchanged. The unsigned cast makes a negative size count as large too.
  if (std::uint32_t(d.size) > 860) OS_IMAGEDESC_SWAP(&d);
  if (d.size < kOS_IMAGEDESC_SIZE) return false;
  // The first byte is the length of the text behind it; cutting it down keeps later readers inside
  // the field.
  if (d.name[0] > sizeof d.name - 1) d.name[0] = sizeof d.name - 1;
  *out = d;
  return true;
}

void OS_IMAGEDESC_WRITE(const OS_IMAGEDESC* desc, std::uint32_t extra, std::vector<std::uint8_t>* out) {
  OS_IMAGEDESC d = *desc;
  // The size has to cover the extra bytes and has to be set before the swap, so that it is stored
  // big-endian like the rest. The extra bytes follow the structure as zeros.
  d.size = std::int32_t(sizeof d + extra);
  OS_IMAGEDESC_SWAP(&d);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  out->assign(p, p + sizeof d);
  out->resize(sizeof d + extra, 0);
}

// ---- pictures ----

bool OS_IMGPICT_KIND_OK(std::uint16_t kind) { return _KIND_BITS(kind) != 0; }

// The new picture is built in a local and replaces *pict only when it is complete, so a failure
// leaves the old picture as it was. *pict must already be initialised, because its former surface
// is disposed of.
bool OS_IMGPICT_NEW(OS_IMGPICT* pict, std::int16_t width, std::int16_t height, std::uint16_t kind, const OS_RGB* clut,
                    std::size_t clutCount, bool noClear) {
  if (!pict || width <= 0 || height <= 0 || !OS_IMGPICT_KIND_OK(kind)) return false;
  OS_IMGPICT p;
  p.kind = kind;
  p.width = width;
  p.height = height;
  p.depth = std::uint16_t(_KIND_BITS(kind));
  p.surface = nullptr;
  if (kind == kOS_PICT_2VUY || kind == kOS_PICT_V210) {
    p.rowBytes = kind == kOS_PICT_2VUY ? std::uint32_t(width) * 2 : _V210_ROW_BYTES(width);
    const std::size_t bytes = std::size_t(p.rowBytes) * std::size_t(height);
    if (bytes > kOS_SURF_MAX_BYTES) return false;
    try {
      p.yuv.resize(bytes);
    } catch (...) {
      return false;
    }
    if (kind == kOS_PICT_2VUY) {
      // Zero bytes would show as green in YUV, so a new picture is filled with black: chroma 128
      // and luma 16 by turns.
      for (std::size_t i = 0; i + 1 < bytes; i += 2) p.yuv[i] = 128, p.yuv[i + 1] = 16;
    } else {
      // Black in 10 bits, one row packed again and again; the same neutral chroma row serves for
      // both u and v.
      std::vector<std::uint16_t> y(std::size_t(width), 64), c(std::size_t(width + 1) / 2, 512);
      for (int row = 0; row < height; ++row) _V210_PACK(y.data(), c.data(), c.data(), width, p.yuv.data() + std::size_t(row) * p.rowBytes);
    }
  } else {
    // The colour table goes only to the indexed depths; direct kinds ignore what the caller
    // passed.
    const bool indexed = p.depth <= 8;
    p.surface = OS_SURF_NEW(width, height, p.depth, indexed ? clut : nullptr, indexed ? clutCount : 0);
    if (!p.surface) return false;
    if (kind == kOS_PICT_32BIT_ALPHA) p.surface->components = 4;
    p.rowBytes = p.surface->rowBytes;
    (void)noClear;  // a new surface is zero already
  }
  OS_IMGPICT_DISPOSE(pict);
  *pict = std::move(p);
  return true;
}

// Leaves an empty picture whose width of 0 is what the other functions test before using it. The
// swap with an empty vector gives the memory back, which clear() would not do.
void OS_IMGPICT_DISPOSE(OS_IMGPICT* pict) {
  if (!pict) return;
  OS_SURF_DISPOSE(pict->surface);
  pict->surface = nullptr;
  std::vector<std::uint8_t>().swap(pict->yuv);
  pict->kind = 0;
  pict->width = pict->height = 0;
  pict->rowBytes = 0;
  pict->depth = 0;
}

// The one place that knows where the pixels live: in the surface or, for '2vuy' and 'v210', in the
// yuv bytes. Rows outside the picture answer null.
std::uint8_t* OS_IMGPICT_ROW(OS_IMGPICT* pict, int y) {
  if (!pict || y < 0 || y >= pict->height) return nullptr;
  if (pict->surface) return OS_SURF_ROW(pict->surface, y);
  return pict->yuv.data() + std::size_t(y) * pict->rowBytes;
}

// A picture with a surface answers that surface at its own depth, even an indexed one, so callers
// that need 32 bits must check. The YUV kinds are converted into *scratch, which the caller owns
// and can pass again: it is remade only when the size changes.
const OS_SURFACE* OS_IMGPICT_AS_SURFACE(OS_IMGPICT* pict, OS_SURFACE** scratch) {
  if (!pict || pict->width <= 0) return nullptr;
  if (pict->surface) return pict->surface;
  if (!scratch) return nullptr;
  if (!*scratch || (*scratch)->width != pict->width || (*scratch)->height != pict->height) {
    OS_SURF_DISPOSE(*scratch);
    *scratch = OS_SURF_NEW(pict->width, pict->height, 32);
    if (!*scratch) return nullptr;
  }
  // A temporary picture around the scratch surface lets OS_IMGPICT_COPY do the conversion.
  OS_IMGPICT view;
  view.kind = kOS_PICT_32BIT;
  view.width = pict->width;
  view.height = pict->height;
  view.depth = 32;
  view.rowBytes = (*scratch)->rowBytes;
  view.surface = *scratch;
  const OS_RECT all{0, 0, pict->height, pict->width};
  const bool ok = OS_IMGPICT_COPY(pict, all, &view, all);
  view.surface = nullptr;  // the scratch stays the caller's
  return ok ? *scratch : nullptr;
}

// Brings the source into planes in one of three ways (10-bit planes for 'v210', its own pixels for
// direct kinds, a 32-bit copy for indexed ones), then crops and scales them into the destination.
// A source rectangle that misses the picture gives false, while a destination rectangle that
// misses gives true.
bool OS_IMGPICT_COPY(OS_IMGPICT* source, OS_RECT sourceRect, OS_IMGPICT* destination, OS_RECT destRect) {
  if (!source || !destination || source->width <= 0 || destination->width <= 0) return false;
  Planes p;
  std::vector<std::uint8_t> planes;
  OS_SURFACE* tmp = nullptr;
  if (source->kind == kOS_PICT_V210) {
    const int w = source->width, h = source->height, cw = (w + 1) / 2;
    planes.resize(std::size_t(w + 2 * cw) * 2 * h);
    auto* base = reinterpret_cast<std::uint16_t*>(planes.data());
    std::uint16_t* y = base;
    std::uint16_t* u = base + std::size_t(w) * h;
    std::uint16_t* v = u + std::size_t(cw) * h;
    for (int row = 0; row < h; ++row)
      _V210_UNPACK(OS_IMGPICT_ROW(source, row), w, y + std::size_t(row) * w, u + std::size_t(row) * cw, v + std::size_t(row) * cw);
    p.data[0] = reinterpret_cast<std::uint8_t*>(y);
    p.data[1] = reinterpret_cast<std::uint8_t*>(u);
    p.data[2] = reinterpret_cast<std::uint8_t*>(v);
    p.linesize[0] = w * 2;
    p.linesize[1] = p.linesize[2] = cw * 2;
    p.format = AV_PIX_FMT_YUV422P10LE;
    p.width = w;
    p.height = h;
  } else if (!_PICTURE_PLANES(source, &p)) {
    // indexed: through 32-bit pixels
    tmp = OS_SURF_NEW(source->width, source->height, 32);
    if (!tmp) return false;
    const OS_RECT all{0, 0, source->height, source->width};
    OS_SURF_COPYBITS(source->surface, tmp, all, all, false);
    p.data[0] = tmp->pixels.data();
    p.linesize[0] = int(tmp->rowBytes);
    p.format = AV_PIX_FMT_0RGB;
    p.width = source->width;
    p.height = source->height;
  }
  bool ok = _CROP(&p, sourceRect);
  if (ok) {
    // The scaler context lives for this one call, so each copy pays for setting it up; the
    // sequences below keep theirs.
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> scratch;
    ok = _INTO_PICTURE(&sws, p, destination, destRect, false, &scratch);
    sws_freeContext(sws);
  }
  // Only now, as the planes may point into this surface until the scaling is done.
  OS_SURF_DISPOSE(tmp);
  return ok;
}

// ---- decompression ----

namespace {

// A context for the codec of the size, with a frame and a packet beside it; false when any of
// them cannot be made (what was made is the caller's to free).
bool _CODEC_PARTS(const AVCodec* c, int width, int height, AVCodecContext** ctx, AVFrame** frame, AVPacket** packet) {
  *ctx = c ? avcodec_alloc_context3(c) : nullptr;
  *frame = av_frame_alloc();
  *packet = av_packet_alloc();
  // All three pointers have been set by now, to an object or to null, so _CODEC_FREE can take a
  // half-made set. A codec that was not found ends here as well. The single thread avoids the
  // delay of frame threading, which callers that expect one result per call could not take.
  if (!*ctx || !*frame || !*packet) return false;
  (*ctx)->width = width;
  (*ctx)->height = height;
  (*ctx)->thread_count = 1;
  return true;
}

// The libav free functions accept null objects and set the pointers to null, so this works for
// 'raw ' sequences too, which have no codec parts.
void _CODEC_FREE(AVCodecContext** ctx, AVFrame** frame, AVPacket** packet, SwsContext* sws) {
  avcodec_free_context(ctx);
  av_frame_free(frame);
  av_packet_free(packet);
  sws_freeContext(sws);
}

}  // namespace

struct OS_IMGDECODER {
  OS_IMAGEDESC desc;
  // Borrowed: the picture must outlive the decoder, and each frame is drawn into it.
  OS_IMGPICT* picture;
  OS_RECT source, dest;
  std::uint32_t flags;
  // Null for 'raw ' sequences; the frame functions choose their path by this.
  AVCodecContext* codec;
  AVFrame* frame;
  AVPacket* packet;
  SwsContext* sws;
  std::vector<std::uint8_t> scratch;
};

std::int32_t OS_IMGDECODER_BEGIN(const OS_IMAGEDESC* desc, OS_IMGPICT* picture, OS_RECT sourceRect, OS_RECT destRect,
                                 std::uint32_t flags, OS_IMGDECODER** out) {
  if (!out) return kOS_IMG_PARAM;
  *out = nullptr;
  if (!desc || !picture || picture->width <= 0) return kOS_IMG_PARAM;
  const CodecKind* kind = _CODEC(desc->codecType);
  if (!kind) return kOS_IMG_NO_CODEC;
  // A 'raw ' frame has no header, so its row length and size come from the description alone,
  // which must give a usable depth and size.
  if (kind->id == AV_CODEC_ID_NONE && (_RAW_FORMAT(desc->depth) == AV_PIX_FMT_NONE || desc->width <= 0 || desc->height <= 0))
    return kOS_IMG_NO_CODEC;
  _QUIET();
  auto* d = new (std::nothrow) OS_IMGDECODER{};
  if (!d) return kOS_IMG_NO_MEMORY;
  d->desc = *desc;
  d->picture = picture;
  d->source = sourceRect;
  d->dest = destRect;
  d->flags = flags;
  if (kind->id != AV_CODEC_ID_NONE) {
    const AVCodec* c = avcodec_find_decoder(kind->id);
    const bool parts = _CODEC_PARTS(c, desc->width, desc->height, &d->codec, &d->frame, &d->packet);
    // 'rle ' frames carry no depth of their own: the description's says how to read them
    if (parts && kind->id == AV_CODEC_ID_QTRLE) d->codec->bits_per_coded_sample = desc->depth;
    // The depth set above has to be in place before the codec is opened, as the decoder picks its
    // pixel format while opening. On failure OS_IMGDECODER_END frees whatever was made, and *out
    // stays null.
    if (!parts || avcodec_open2(d->codec, c, nullptr) < 0) {
      OS_IMGDECODER_END(&d);
      return kOS_IMG_NO_CODEC;
    }
  }
  *out = d;
  return kOS_IMG_OK;
}

void OS_IMGDECODER_SET_FLAGS(OS_IMGDECODER* decoder, std::uint32_t flags) {
  if (decoder) decoder->flags = flags;
}

namespace {

std::int32_t _DECODE_PLANES(OS_IMGDECODER* d, Planes* p) {
  // For 'raw ' only the layout is filled in; OS_IMGDECODER_FRAME has already set the data pointer.
  // Rows follow one another without padding: 720 pixels at depth 24 are 2160 bytes.
  if (!d->codec) {
    const AVPixelFormat f = _RAW_FORMAT(d->desc.depth);
    const std::uint32_t row = std::uint32_t(d->desc.width) * std::uint32_t(d->desc.depth / 8);
    p->format = f;
    p->width = d->desc.width;
    p->height = d->desc.height;
    p->linesize[0] = int(row);
    return kOS_IMG_OK;
  }
  av_frame_unref(d->frame);
  // One packet in, one frame out: a decoder that wants more data before it answers counts as bad
  // data. The planes point into d->frame and stay valid until the next call releases it.
  int r = avcodec_send_packet(d->codec, d->packet);
  if (r >= 0) r = avcodec_receive_frame(d->codec, d->frame);
  if (r < 0) return kOS_IMG_BAD_DATA;
  for (int i = 0; i < 4; ++i) {
    p->data[i] = d->frame->data[i];
    p->linesize[i] = d->frame->linesize[i];
  }
  p->format = AVPixelFormat(d->frame->format);
  p->width = d->frame->width;
  p->height = d->frame->height;
  return kOS_IMG_OK;
}

}  // namespace

std::int32_t OS_IMGDECODER_FRAME(OS_IMGDECODER* d, const void* data, std::uint32_t size) {
  if (!d || !data || size == 0 || size > 0x7FFFFFFFu) return kOS_IMG_PARAM;
  Planes p;
  if (!d->codec) {
    // The least a 'raw ' frame may hold, 1036800 bytes for 720 x 480 at depth 24. A shorter one
    // would be read past its end; extra bytes are ignored.
    const std::uint64_t need = std::uint64_t(d->desc.width) * std::uint64_t(d->desc.depth / 8) * std::uint64_t(d->desc.height);
    if (size < need) return kOS_IMG_BAD_DATA;
    p.data[0] = static_cast<const std::uint8_t*>(data);
  } else {
    // the packet refers to the caller's bytes; libavcodec copies what it keeps
    d->packet->data = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data));
    d->packet->size = int(size);
  }
  std::int32_t err = _DECODE_PLANES(d, &p);
  // The packet must not keep pointing at the caller's bytes, which may be gone after this call.
  if (d->codec) {
    d->packet->data = nullptr;
    d->packet->size = 0;
  }
  if (err != kOS_IMG_OK) return err;
  if (!_CROP(&p, d->source)) return kOS_IMG_OK;
  if (d->flags & kOS_IMGDEC_DEINTERLACE) _ONE_FIELD(&p);
  return _INTO_PICTURE(&d->sws, p, d->picture, d->dest, (d->flags & kOS_IMGDEC_FAST) != 0, &d->scratch) ? kOS_IMG_OK
                                                                                                       : kOS_IMG_BAD_DATA;
}

// Clears the caller's pointer, so a second call does nothing. The picture is not the decoder's and
// stays.
void OS_IMGDECODER_END(OS_IMGDECODER** decoder) {
  if (!decoder || !*decoder) return;
  OS_IMGDECODER* d = *decoder;
  *decoder = nullptr;
  _CODEC_FREE(&d->codec, &d->frame, &d->packet, d->sws);
  delete d;
}

// ---- compression settings ----

std::int32_t OS_IMGSETTINGS_FROM_CONTAINER(const void* data, std::uint32_t size, OS_IMGSETTINGS* s) {
  OS_QTATOM root{}, atom{};
  if (!data || !s || !OS_QTATOM_ROOT(data, size, &root)) return kOS_IMG_BAD_SETTINGS;
  std::uint8_t b[14];
  // Each atom is taken only when its full length could be read (4 + 4 + 2 + 4 = 14 bytes here).
  // Fields whose atom is absent or short keep their value, so the caller should fill *s with
  // defaults first.
  if (OS_QTATOM_FIND_CHILD(data, size, &root, F("sptl"), 1, &atom) && OS_QTATOM_COPY_DATA(data, size, &atom, b, 14) == 14) {
    s->codecType = OS_BE32(b);
    s->codec = OS_BE32(b + 4);
    s->depth = std::int16_t(OS_BE16(b + 8));
    s->spatialQuality = OS_BE32(b + 10);
  }
  if (OS_QTATOM_FIND_CHILD(data, size, &root, F("tprl"), 1, &atom) && OS_QTATOM_COPY_DATA(data, size, &atom, b, 12) == 12) {
    s->temporalQuality = OS_BE32(b);
    s->frameRate = OS_BE32(b + 4);
    s->keyFrameRate = OS_BE32(b + 8);
  }
  OS_QTATOM dint{};
  // The 'dint' byte sits one level down, inside 'isiz', so the parent has to be found first.
  if (OS_QTATOM_FIND_CHILD(data, size, &root, F("isiz"), 1, &atom) &&
      OS_QTATOM_FIND_CHILD(data, size, &atom, F("dint"), 1, &dint) && OS_QTATOM_COPY_DATA(data, size, &dint, b, 1) == 1)
    s->deinterlace = b[0];
  return kOS_IMG_OK;
}

void OS_IMGSETTINGS_TO_CONTAINER(const OS_IMGSETTINGS* s, std::vector<std::uint8_t>* out) {
  out->clear();
  OS_QTATOM_CONTAINER(out);
  // Atoms nest by pairs of BEGIN and END, and the last argument of each END matches the number of
  // children written: one in 'isiz', three in the root ('sptl', 'tprl', 'isiz'). An added child
  // needs its count raised. Field order and widths must match OS_IMGSETTINGS_FROM_CONTAINER.
  const std::size_t root = OS_QTATOM_BEGIN(out, F("sean"), 1);
  std::vector<std::uint8_t> b;
  OS_PUT32(&b, s->codecType);
  OS_PUT32(&b, s->codec);
  OS_PUT16(&b, std::uint16_t(s->depth));
  OS_PUT32(&b, s->spatialQuality);
  OS_QTATOM_LEAF(out, F("sptl"), 1, b.data(), std::uint32_t(b.size()));
  b.clear();
  OS_PUT32(&b, s->temporalQuality);
  OS_PUT32(&b, s->frameRate);
  OS_PUT32(&b, s->keyFrameRate);
  OS_QTATOM_LEAF(out, F("tprl"), 1, b.data(), std::uint32_t(b.size()));
  const std::size_t isiz = OS_QTATOM_BEGIN(out, F("isiz"), 1);
  OS_QTATOM_LEAF(out, F("dint"), 1, &s->deinterlace, 1);
  OS_QTATOM_END(out, isiz, 1);
  OS_QTATOM_END(out, root, 3);
}

// ---- compression ----

struct OS_IMGCOMPRESSOR {
  OS_IMGSETTINGS settings;
  const CodecKind* kind;
  std::int16_t width, height;
  // Null for 'raw ' and 'rpza', whose frames are made in bytes instead.
  AVCodecContext* codec;
  AVFrame* frame;
  AVPacket* packet;
  SwsContext* sws;
  std::vector<std::uint8_t> bytes;  // 'raw ' and 'rpza' frames
  std::vector<std::uint16_t> rgb555;  // 'rpza': the picture before its blocks
  OS_SURFACE* scratch;
  // Counts frames from 0, in units of the codec's time_base.
  std::int64_t pts;
};

std::int32_t OS_IMGCOMPRESSOR_BEGIN(const OS_IMGSETTINGS* settings, std::int16_t width, std::int16_t height,
                                    OS_IMGCOMPRESSOR** out) {
  if (!out) return kOS_IMG_PARAM;
  *out = nullptr;
  if (!settings || width <= 0 || height <= 0) return kOS_IMG_PARAM;
  const CodecKind* kind = _CODEC(settings->codecType);
  if (!kind || (kind->id == AV_CODEC_ID_NONE && _RAW_FORMAT(settings->depth) == AV_PIX_FMT_NONE)) return kOS_IMG_NO_CODEC;
  _QUIET();
  auto* c = new (std::nothrow) OS_IMGCOMPRESSOR{};
  if (!c) return kOS_IMG_NO_MEMORY;
  c->settings = *settings;
  c->kind = kind;
  c->width = width;
  c->height = height;
  // Only the types encoded by libavcodec need a context, a frame and a packet; 'raw ' and 'rpza'
  // are written by our own code.
  if (kind->id != AV_CODEC_ID_NONE && kind->id != AV_CODEC_ID_RPZA) {
    const AVCodec* codec = avcodec_find_encoder(kind->id);
    bool ok = _CODEC_PARTS(codec, width, height, &c->codec, &c->frame, &c->packet);
    if (ok) {
      c->codec->pix_fmt = kind->encodeFormat;
      // The rate is 16.16 fixed point, 25 frames a second when none is given: 65536 / 0x00190000 =
      // 0.04, so a time base of 1/25. The default also avoids a division by zero.
      const std::uint32_t rate = settings->frameRate ? settings->frameRate : 0x00190000u;
      c->codec->time_base = av_d2q(65536.0 / double(rate), 100000);
      c->codec->framerate = av_inv_q(c->codec->time_base);
      c->frame->format = kind->encodeFormat;
      c->frame->width = width;
      c->frame->height = height;
      // The frame's format and size must be set before av_frame_get_buffer, which works out the
      // buffers from them.
      ok = avcodec_open2(c->codec, codec, nullptr) >= 0 && av_frame_get_buffer(c->frame, 0) >= 0;
    }
    if (!ok) {
      OS_IMGCOMPRESSOR_END(&c);
      return kOS_IMG_NO_CODEC;
    }
  }
  *out = c;
  return kOS_IMG_OK;
}

// *data points into the compressor's own memory and holds until the next frame or
// OS_IMGCOMPRESSOR_END, so the caller has to copy what it wants to keep. The picture may have any
// size; it is scaled to the size given at the start.
std::int32_t OS_IMGCOMPRESSOR_FRAME(OS_IMGCOMPRESSOR* c, OS_IMGPICT* picture, const std::uint8_t** data, std::uint32_t* size) {
  if (!c || !picture || !data || !size || picture->width <= 0) return kOS_IMG_PARAM;
  Planes p;
  if (!_PICTURE_PLANES(picture, &p)) {
    const OS_SURFACE* s = OS_IMGPICT_AS_SURFACE(picture, &c->scratch);
    if (!s) return kOS_IMG_NO_MEMORY;
    // A 'v210' picture has come back converted in c->scratch, but an indexed one comes back as its
    // own surface and still needs 32-bit pixels.
    if (s->bitsPerPixel != 32) {
      // indexed: through a 32-bit copy
      if (!c->scratch || c->scratch->width != s->width || c->scratch->height != s->height) {
        OS_SURF_DISPOSE(c->scratch);
        c->scratch = OS_SURF_NEW(s->width, s->height, 32);
        if (!c->scratch) return kOS_IMG_NO_MEMORY;
      }
      const OS_RECT all{0, 0, s->height, s->width};
      OS_SURF_COPYBITS(s, c->scratch, all, all, false);
      s = c->scratch;
    }
    p.data[0] = s->pixels.data();
    p.linesize[0] = int(s->rowBytes);
    p.format = AV_PIX_FMT_0RGB;
    p.width = s->width;
    p.height = s->height;
  }
  if (c->kind->id == AV_CODEC_ID_RPZA) {
    // Rows without gaps, so the stride is c->width samples for _RPZA_ENCODE and twice that in
    // bytes for the scaler. The samples are in host order, as the encoder works on them as
    // numbers.
    c->rgb555.resize(std::size_t(c->width) * std::size_t(c->height));
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(c->rgb555.data()), nullptr, nullptr, nullptr};
    const int lines[4] = {c->width * 2, 0, 0, 0};
    if (!_SCALE(&c->sws, p, dst, lines, AV_PIX_FMT_RGB555, c->width, c->height, false)) return kOS_IMG_NO_CODEC;
    if (!_RPZA_ENCODE(c->rgb555.data(), std::size_t(c->width), c->width, c->height, &c->bytes)) return kOS_IMG_BAD_DATA;
    *data = c->bytes.data();
    *size = std::uint32_t(c->bytes.size());
    return kOS_IMG_OK;
  }
  if (!c->codec) {
    const AVPixelFormat f = _RAW_FORMAT(c->settings.depth);
    // Unpadded rows, the layout that _DECODE_PLANES expects of a 'raw ' frame.
    const int row = c->width * (c->settings.depth / 8);
    c->bytes.resize(std::size_t(row) * std::size_t(c->height));
    std::uint8_t* dst[4] = {c->bytes.data(), nullptr, nullptr, nullptr};
    const int lines[4] = {row, 0, 0, 0};
    if (!_SCALE(&c->sws, p, dst, lines, f, c->width, c->height, false)) return kOS_IMG_NO_CODEC;
    *data = c->bytes.data();
    *size = std::uint32_t(c->bytes.size());
    return kOS_IMG_OK;
  }
  // The encoder may still hold a reference to the last frame's buffer; this gives the frame a new
  // one in that case, so that scaling does not overwrite pixels still in use.
  if (av_frame_make_writable(c->frame) < 0) return kOS_IMG_NO_MEMORY;
  if (!_SCALE(&c->sws, p, c->frame->data, c->frame->linesize, AVPixelFormat(c->frame->format), c->width, c->height, false))
    return kOS_IMG_NO_CODEC;
  c->frame->pts = c->pts++;
  av_packet_unref(c->packet);
  // Each frame must give its packet at once; an encoder that holds frames back would end in
  // kOS_IMG_BAD_DATA here.
  if (avcodec_send_frame(c->codec, c->frame) < 0 || avcodec_receive_packet(c->codec, c->packet) < 0) return kOS_IMG_BAD_DATA;
  *data = c->packet->data;
  *size = std::uint32_t(c->packet->size);
  return kOS_IMG_OK;
}

void OS_IMGCOMPRESSOR_DESCRIPTION(OS_IMGCOMPRESSOR* c, std::vector<std::uint8_t>* out) {
  if (!c || !out) return;
  OS_IMAGEDESC d{};
  d.codecType = c->kind->type;
  d.version = 1;
  d.vendor = F("appl");
  d.temporalQuality = c->settings.temporalQuality;
  d.spatialQuality = c->settings.spatialQuality;
  d.width = c->width;
  d.height = c->height;
  d.hRes = d.vRes = 0x00480000;
  d.frameCount = 1;
  const std::size_t n = std::strlen(c->kind->name);
  // The name is stored as a length byte and then the text, without a terminator: "Video" is 5 and
  // five characters.
  d.name[0] = std::uint8_t(n);
  std::memcpy(d.name + 1, c->kind->name, n);
  // For 'raw ' the depth decides the row format when the frames are read back, so it must be the
  // one they were written with. The other types take it from the table.
  d.depth = c->kind->id == AV_CODEC_ID_NONE ? c->settings.depth : c->kind->depth;
  d.clutId = -1;
  // The comparison comes first because the subtraction is unsigned and would wrap for a size below
  // the structure's own.
  const std::uint32_t want = gDescriptionSize.load();
  OS_IMAGEDESC_WRITE(&d, want > sizeof d ? want - std::uint32_t(sizeof d) : 0, out);
}

std::uint32_t OS_IMGCOMPRESSOR_CODEC(const OS_IMGCOMPRESSOR* c) { return c ? c->kind->type : 0; }

// Frees the packet and byte buffers too, so data answered by OS_IMGCOMPRESSOR_FRAME is invalid
// from here on.
void OS_IMGCOMPRESSOR_END(OS_IMGCOMPRESSOR** compressor) {
  if (!compressor || !*compressor) return;
  OS_IMGCOMPRESSOR* c = *compressor;
  *compressor = nullptr;
  _CODEC_FREE(&c->codec, &c->frame, &c->packet, c->sws);
  OS_SURF_DISPOSE(c->scratch);
  delete c;
}

// Applies to the descriptions of all compressors in the process until it is set back to 0.
void OS_IMGCODEC_TEST_SET_DESCRIPTION_SIZE(std::uint32_t size) { gDescriptionSize.store(size); }
