// Sound compressors and the sound converter, as the audio modules expect them of the host: a
// registry of compressor components ('scom'), each with its coding code, name, information text and
// component flags, and a converter opened between two sound formats that takes its output channel
// count and its compressor's parameters and hands the parameters and the options-dialog offer back.
// The built-in compressors ('ulaw', 'alaw', 'ima4') are backed by libavcodec encoders and take
// 16-bit and stereo input. Tests add compressors of their own or empty the registry.
#pragma once

#include <cstdint>

// Component flags of a compressor.
enum : std::uint32_t {
  kOS_SCOM_8BIT_INPUT = 1u << 0,    // takes 8-bit offset-binary input
  kOS_SCOM_16BIT_INPUT = 1u << 2,   // takes 16-bit input
  kOS_SCOM_STEREO_INPUT = 1u << 3,  // takes stereo input
  kOS_SCOM_FLAG_17 = 1u << 17,
  kOS_SCOM_FLAG_23 = 1u << 23,
};

// Selectors of the converter's information calls.
constexpr std::uint32_t kOS_SNDCONV_CHANNELS = 0x63706374;  // 'cpct': u32 output channel count
constexpr std::uint32_t kOS_SNDCONV_PARAMS = 0x77617665;    // 'wave': the compressor's parameters
constexpr std::uint32_t kOS_SNDCONV_OPTIONS = 0x6F707464;   // 'optd': u32, non-zero when a dialog exists

// Results.
enum : std::int32_t {
  kOS_SNDCONV_OK = 0,
  kOS_SNDCONV_PARAM_ERR = -50,      // a missing argument or a selector the converter does not know
  kOS_SNDCONV_NO_MEMORY = -108,
  kOS_SNDCONV_BAD_FORMAT = -206,    // no compressor for the format, or one that refuses to open
  kOS_SNDCONV_NO_BUFFER = -207,     // the amount asked for holds not one whole frame or packet
  kOS_SNDCONV_NOT_BEGUN = -208,     // a conversion before the converter was begun
};

constexpr std::uint32_t kOS_SCOM_MAX_PARAMS = 1024;

// One compressor component.
typedef struct OS_SCOM {
  std::uint32_t subtype;             // its coding code
  std::uint32_t manufacturer;
  std::uint32_t flags;               // kOS_SCOM_ bits
  char name[64];                     // zero-terminated
  char info[256];                    // zero-terminated information text
  std::uint32_t optionsDialog;       // the answer to 'optd'
  std::uint32_t paramsLength;        // the parameters a fresh converter hands out ('wave')
  std::uint8_t params[kOS_SCOM_MAX_PARAMS];
  std::uint8_t refuseOpen;           // a converter for it does not open
} OS_SCOM;

// A sound format at one end of a converter.
typedef struct OS_SNDFORMAT {
  std::uint32_t format;       // 'twos' (16-bit big-endian), 'sowt', 'raw ', 'NONE' or a compressor code
  std::uint16_t channels;
  std::uint16_t sampleSize;   // bits
  std::uint32_t sampleRate;   // unsigned 16.16
} OS_SNDFORMAT;

typedef struct OS_SNDCONV OS_SNDCONV;

// The options dialog of a converter: 1 when confirmed, 0 when cancelled. Headless there is none,
// and every dialog answers cancelled.
typedef std::uint8_t (*OS_SNDCONV_DIALOG_PROC)(OS_SNDCONV* converter);

// ---- the component registry (main thread) ----
// The number of compressors and one of them by position, in registration order.
std::uint16_t OS_SCOM_COUNT();
bool OS_SCOM_GET(std::uint16_t index, OS_SCOM* out);
// Appends a compressor; a copy is kept.
bool OS_SCOM_ADD(const OS_SCOM* component);
// Empties the registry, or brings back the built-in compressors alone.
void OS_SCOM_CLEAR();
void OS_SCOM_RESET();

// ---- converters ----
// Opens a converter from one format to the other: one side is plain samples, the other either
// plain samples or a registered compressor. kOS_SNDCONV_OK and *converter set, or an error.
std::int32_t OS_SNDCONV_OPEN(const OS_SNDFORMAT* input, const OS_SNDFORMAT* output, OS_SNDCONV** converter);
// Closes it and clears the caller's pointer; NULL-safe.
void OS_SNDCONV_CLOSE(OS_SNDCONV** converter);
// 'cpct' takes a u32 of size 4; 'wave' takes the parameters (size 0 clears them).
std::int32_t OS_SNDCONV_SET_INFO(OS_SNDCONV* converter, std::uint32_t selector, const void* data, std::uint32_t size);
// 'wave': *size is the room in out on entry (out may be NULL to ask the length) and the full length
// of the parameters on return; at most the room is copied. 'optd' and 'cpct': a u32.
std::int32_t OS_SNDCONV_GET_INFO(OS_SNDCONV* converter, std::uint32_t selector, void* out, std::uint32_t* size);
// The converter's compressor code (0 between plain formats).
std::uint32_t OS_SNDCONV_CODE(const OS_SNDCONV* converter);
// Shows the options dialog through the installed procedure: 1 confirmed, 0 cancelled or none.
std::uint8_t OS_SNDCONV_OPTIONS_DIALOG(OS_SNDCONV* converter);
void OS_SNDCONV_SET_DIALOG(OS_SNDCONV_DIALOG_PROC proc);
// Converters now open (tests check that every one was closed).
std::uint32_t OS_SNDCONV_OPEN_COUNT();

// ---- conversion (any one thread at a time per converter) ----
// For about `bytes` of input: the whole input frames (a whole number of the compressor's packets)
// that fit, their bytes, and the most bytes the converter makes of them. kOS_SNDCONV_NO_BUFFER
// when not one packet fits.
std::int32_t OS_SNDCONV_GET_BUFFER_SIZES(OS_SNDCONV* converter, std::uint32_t bytes, std::uint32_t* inputFrames,
                                         std::uint32_t* inputBytes, std::uint32_t* outputBytes);
std::int32_t OS_SNDCONV_BEGIN(OS_SNDCONV* converter);
// Converts `frames` input frames from `in` into `out` (room for what the buffer sizes promised for
// them): plain samples among 'NONE', 'twos', 'sowt' and 'raw ' (8 and 16 bits, one or two
// channels), or into a built-in compressor's packets. A trailing part packet is kept for the next
// call. The frames and bytes made come back.
std::int32_t OS_SNDCONV_CONVERT(OS_SNDCONV* converter, const void* in, std::uint32_t frames, void* out,
                                std::uint32_t* outFrames, std::uint32_t* outBytes);

// ---- test knobs ----
// The next n buffer-size queries answer kOS_SNDCONV_NO_BUFFER.
void OS_SNDCONV_FAIL_BUFFER_SIZES(std::uint32_t n);
// Every open answers the error until it is set back to 0.
void OS_SNDCONV_FAIL_OPEN(std::int32_t error);
// While stalled, a conversion waits inside OS_SNDCONV_CONVERT; releasing it lets it go on.
void OS_SNDCONV_STALL(bool stalled);
// Conversions now waiting in a stall.
std::uint32_t OS_SNDCONV_STALLED_COUNT();
