// Image codecs: pictures in the pixel kinds the video nodes draw into, the image description that
// names a compressed picture stream, decompression sequences that decode DV, DVCPRO, 'rpza',
// 'rle ' (Animation) and 'raw ' frames into a picture (scaled into a destination rectangle), and
// compression sequences that encode a picture as 'rpza', 'rle ' (24-bit, lossless) or DV, set
// from a settings container or directly.
//
// Decoding and encoding are libavcodec's, scaling and colour conversion libswscale's; 'raw '
// frames are row copies of our own. The image description is read from outside input (stream
// descriptions, settings), so its parser checks every length against the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os_surface.h"

// ---- errors ----
enum : std::int32_t {
  kOS_IMG_OK = 0,
  kOS_IMG_PARAM = -50,           // a bad argument
  kOS_IMG_NO_CODEC = -8961,      // no codec for the type, or the size does not suit it
  kOS_IMG_BAD_DATA = -8969,      // the frame does not decode
  kOS_IMG_NO_MEMORY = -108,
  kOS_IMG_BAD_SETTINGS = -8970,  // not a settings container
};

// ---- the image description ----
// 86 bytes, host order in memory; stored and sent big-endian.
#pragma pack(push, 2)
typedef struct OS_IMAGEDESC {
  std::int32_t size;             // 0: 86 plus any extensions
  std::uint32_t codecType;       // 4
  std::uint32_t reserved1;       // 8
  std::uint16_t reserved2;       // 12
  std::uint16_t dataRefIndex;    // 14
  std::uint16_t version;         // 16
  std::uint16_t revision;        // 18
  std::uint32_t vendor;          // 20
  std::uint32_t temporalQuality; // 24
  std::uint32_t spatialQuality;  // 28
  std::int16_t width;            // 32
  std::int16_t height;           // 34
  std::uint32_t hRes;            // 36: 16.16 dots per inch
  std::uint32_t vRes;            // 40
  std::uint32_t dataSize;        // 44
  std::uint16_t frameCount;      // 48
  std::uint8_t name[32];         // 50: length-prefixed
  std::int16_t depth;            // 82
  std::int16_t clutId;           // 84
} OS_IMAGEDESC;
#pragma pack(pop)
static_assert(sizeof(OS_IMAGEDESC) == 86);

constexpr std::int32_t kOS_IMAGEDESC_SIZE = 86;

// Swaps every numeric field between big-endian and host order (the name stays).
void OS_IMAGEDESC_SWAP(OS_IMAGEDESC* desc);
// Reads a description from length bytes. A size word above 860 marks big-endian bytes, which
// are converted. False (out untouched) for fewer than 86 bytes or a size word below 86.
bool OS_IMAGEDESC_PARSE(const void* data, std::uint32_t length, OS_IMAGEDESC* out);
// The description as big-endian bytes, followed by extra zero bytes (its size word counts them).
void OS_IMAGEDESC_WRITE(const OS_IMAGEDESC* desc, std::uint32_t extra, std::vector<std::uint8_t>* out);

// ---- pictures ----
// Pixel kinds: 1 one bit, 2/4/8/9 eight bits indexed, 3 four bits, 5 sixteen bits (big-endian
// x-R5-G5-B5), 6 thirty-two bits of three components, 7 of four, 10 '2vuy' (U Y V Y bytes),
// 12 'v210' (10-bit 4:2:2, six pixels in 16 bytes, rows of whole 48-pixel groups).
enum : std::uint16_t {
  kOS_PICT_1BIT = 1,
  kOS_PICT_8BIT_TABLE = 2,
  kOS_PICT_4BIT = 3,
  kOS_PICT_8BIT_SYSTEM = 4,
  kOS_PICT_16BIT = 5,
  kOS_PICT_32BIT = 6,
  kOS_PICT_32BIT_ALPHA = 7,
  kOS_PICT_8BIT_TABLE2 = 8,
  kOS_PICT_8BIT_GIVEN = 9,
  kOS_PICT_2VUY = 10,
  kOS_PICT_V210 = 12,
};

typedef struct OS_IMGPICT {
  std::uint16_t kind = 0;        // 0 until made
  std::int16_t width = 0, height = 0;
  std::uint16_t depth = 0;       // bits per pixel (16 for '2vuy', 20 for 'v210')
  std::uint32_t rowBytes = 0;
  OS_SURFACE* surface = nullptr; // kinds 1 to 9: the pixels are the surface's
  std::vector<std::uint8_t> yuv; // kinds 10 and 12
} OS_IMGPICT;

// Whether a picture of the kind can be made.
bool OS_IMGPICT_KIND_OK(std::uint16_t kind);
// Makes a picture; the indexed kinds take the given table (NULL: the system table of their
// depth). '2vuy' is filled black (luma 16, chroma 128), 'v210' likewise, the others are cleared
// unless noClear. False, and nothing made, for a zero size, an unsupported kind or no memory.
bool OS_IMGPICT_NEW(OS_IMGPICT* pict, std::int16_t width, std::int16_t height, std::uint16_t kind,
                    const OS_RGB* clut, std::size_t clutCount, bool noClear);
void OS_IMGPICT_DISPOSE(OS_IMGPICT* pict);  // a picture never made is accepted
std::uint8_t* OS_IMGPICT_ROW(OS_IMGPICT* pict, int y);
// A picture that has no surface of its own ('2vuy', 'v210') converted into a 32-bit surface of
// its size, made or remade as needed; the surface of the others as it is.
const OS_SURFACE* OS_IMGPICT_AS_SURFACE(OS_IMGPICT* pict, OS_SURFACE** scratch);
// Copies a rectangle of one picture into a rectangle of another, scaled.
bool OS_IMGPICT_COPY(OS_IMGPICT* source, OS_RECT sourceRect, OS_IMGPICT* destination, OS_RECT destRect);

// ---- decompression ----
typedef struct OS_IMGDECODER OS_IMGDECODER;

enum : std::uint32_t {
  kOS_IMGDEC_FAST = 64,          // shrinking: the fastest scaler
  kOS_IMGDEC_DEINTERLACE = 1024, // one field, doubled
};

// Begins a sequence that decodes frames of the description's codec into destRect of the
// picture; sourceRect chooses the part of the decoded frame (clipped to the frame). kOS_IMG_OK,
// or an error with *out NULL.
std::int32_t OS_IMGDECODER_BEGIN(const OS_IMAGEDESC* desc, OS_IMGPICT* picture, OS_RECT sourceRect, OS_RECT destRect,
                                 std::uint32_t flags, OS_IMGDECODER** out);
void OS_IMGDECODER_SET_FLAGS(OS_IMGDECODER* decoder, std::uint32_t flags);
std::int32_t OS_IMGDECODER_FRAME(OS_IMGDECODER* decoder, const void* data, std::uint32_t size);
void OS_IMGDECODER_END(OS_IMGDECODER** decoder);  // NULL accepted

// ---- compression ----
typedef struct OS_IMGSETTINGS {
  std::uint32_t codecType;       // 'sptl'
  std::uint32_t codec;
  std::int16_t depth;
  std::uint32_t spatialQuality;
  std::uint32_t temporalQuality; // 'tprl'
  std::uint32_t frameRate;       // 16.16
  std::uint32_t keyFrameRate;
  std::uint8_t deinterlace;      // 'dint' inside 'isiz'
} OS_IMGSETTINGS;

// Reads the 'sptl', 'tprl' and 'isiz'/'dint' atoms of a settings container into settings
// (fields without an atom are left). kOS_IMG_BAD_SETTINGS when it is no container.
std::int32_t OS_IMGSETTINGS_FROM_CONTAINER(const void* data, std::uint32_t size, OS_IMGSETTINGS* settings);
// The settings as a container of those atoms.
void OS_IMGSETTINGS_TO_CONTAINER(const OS_IMGSETTINGS* settings, std::vector<std::uint8_t>* out);

typedef struct OS_IMGCOMPRESSOR OS_IMGCOMPRESSOR;

// Begins a sequence that compresses pictures of the given size and kind with the settings.
std::int32_t OS_IMGCOMPRESSOR_BEGIN(const OS_IMGSETTINGS* settings, std::int16_t width, std::int16_t height,
                                    OS_IMGCOMPRESSOR** out);
// Compresses the picture as the next frame; the bytes stay valid until the next call.
std::int32_t OS_IMGCOMPRESSOR_FRAME(OS_IMGCOMPRESSOR* compressor, OS_IMGPICT* picture, const std::uint8_t** data,
                                    std::uint32_t* size);
// The description of the compressed frames (big-endian bytes, as they travel).
void OS_IMGCOMPRESSOR_DESCRIPTION(OS_IMGCOMPRESSOR* compressor, std::vector<std::uint8_t>* out);
std::uint32_t OS_IMGCOMPRESSOR_CODEC(const OS_IMGCOMPRESSOR* compressor);
void OS_IMGCOMPRESSOR_END(OS_IMGCOMPRESSOR** compressor);  // NULL accepted

// Tests: compressors describe their frames with this many bytes in all (0: the natural 86), so
// a description longer than a stream description can carry can be made.
void OS_IMGCODEC_TEST_SET_DESCRIPTION_SIZE(std::uint32_t size);
