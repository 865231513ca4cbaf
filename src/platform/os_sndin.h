// Our own sound input: devices that record into a caller's buffer and tell the caller, from the
// device's own thread, when the buffer is full. Time is the platform clock's: a buffer fills at
// the device's byte rate, so a test that stops and advances the clock decides when it completes.
// Two devices are built in: "Test Tone" (a 1 kHz sine on the left and a 440 Hz sine on the right
// at -6 dBFS, or a 16-bit ramp) and "File Input" (a WAV or raw file from a path that is set, or
// else named by TAVIK_SOUND_INPUT_FILE, played in a loop). After them come the machine's ALSA
// capture devices (os_alsa.h), which record at their own pace: a record completes when the device
// has delivered its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct OS_SNDIN OS_SNDIN;
struct OS_SNDIN_PARAMS;

// Called on the device's thread when a record has ended (full, stopped or failed); the next record
// may be started from inside.
typedef void (*OS_SNDIN_DONE)(OS_SNDIN_PARAMS* params);

// One record: the buffer and its length, what was filled and the outcome.
typedef struct OS_SNDIN_PARAMS {
  OS_SNDIN* device;
  std::uint32_t count;         // bytes to record; on completion the bytes recorded
  std::uint32_t milliseconds;  // unused, 0
  std::uint32_t bufferLength;
  void* buffer;
  OS_SNDIN_DONE completion;
  void* interrupt;             // unused, NULL
  std::uintptr_t userLong;
  std::int32_t error;          // 0, or kOS_SNDIN_ABORTED for a stopped record
} OS_SNDIN_PARAMS;

// Results.
enum : std::int32_t {
  kOS_SNDIN_OK = 0,
  kOS_SNDIN_ABORTED = -27,
  kOS_SNDIN_PARAM_ERR = -50,
  kOS_SNDIN_NO_DEVICE = -227,
  kOS_SNDIN_BUSY = -228,        // a record is in flight already
  kOS_SNDIN_UNKNOWN_INFO = -231,
};

// Information selectors (values are u32; rates and gain 16.16 fixed point).
constexpr std::uint32_t kOS_SNDIN_SOURCE = 0x736F7572;      // 'sour' 1-based
constexpr std::uint32_t kOS_SNDIN_PLAYTHRU = 0x706C7468;    // 'plth'
constexpr std::uint32_t kOS_SNDIN_METER = 0x6C6D6574;       // 'lmet'
constexpr std::uint32_t kOS_SNDIN_GAIN = 0x6761696E;        // 'gain'
constexpr std::uint32_t kOS_SNDIN_RATE = 0x73726174;        // 'srat'
constexpr std::uint32_t kOS_SNDIN_SAMPLE_SIZE = 0x7373697A; // 'ssiz'
constexpr std::uint32_t kOS_SNDIN_CHANNELS = 0x6368616E;    // 'chan'
constexpr std::uint32_t kOS_SNDIN_COMPRESSION = 0x636F6D70; // 'comp': 'raw ' or 'sowt'
constexpr std::uint32_t kOS_SNDIN_TWOS = 0x74776F73;        // 'twos': signed 8-bit samples
constexpr std::uint32_t kOS_SNDIN_VOX_RECORD = 0x766F7872;  // 'voxr'
constexpr std::uint32_t kOS_SNDIN_VOX_STOP = 0x766F7873;    // 'voxs'
constexpr std::uint32_t kOS_SNDIN_CONTINUOUS = 0x636F6E74;  // 'cont'
constexpr std::uint32_t kOS_SNDIN_DEVICE_BUFFER = 0x6462696E; // 'dbin': the device's buffer in bytes
constexpr std::uint32_t kOS_SNDIN_CHANNELS_AVAILABLE = 0x63686176; // 'chav'
constexpr std::uint32_t kOS_SNDIN_OPTIONS_DIALOG = 0x6F707464;     // 'optd'
constexpr std::uint32_t kOS_SNDIN_AGC = 0x61676320;                // 'agc '

// Signals of "Test Tone".
enum : std::uint32_t { kOS_SNDIN_SINES = 0, kOS_SNDIN_RAMP = 1 };

// ---- devices (main thread) ----
// The name of device n (1-based); empty past the last.
std::string OS_SNDIN_DEVICE_NAME(std::uint16_t index);
std::int32_t OS_SNDIN_OPEN(const std::string& name, OS_SNDIN** device);
// Stops a record in flight (its completion comes first), ends the thread; clears the pointer.
void OS_SNDIN_CLOSE(OS_SNDIN** device);
std::int32_t OS_SNDIN_GET(OS_SNDIN* device, std::uint32_t selector, std::uint32_t* value);
std::int32_t OS_SNDIN_SET(OS_SNDIN* device, std::uint32_t selector, std::uint32_t value);
// The lists a device offers: sample rates (16.16), sample sizes in bits, source names.
std::vector<std::uint32_t> OS_SNDIN_RATES(OS_SNDIN* device);
std::vector<std::uint16_t> OS_SNDIN_SAMPLE_SIZES(OS_SNDIN* device);
std::vector<std::string> OS_SNDIN_SOURCES(OS_SNDIN* device);

// ---- recording (any thread) ----
// Starts filling params->buffer with params->count bytes; the completion comes on the device's
// thread once the clock has moved on by their duration. A completion that starts the next record
// continues without a gap.
std::int32_t OS_SNDIN_RECORD(OS_SNDIN_PARAMS* params);
// Ends the record in flight: it completes, within a buffer period, with what it holds and
// kOS_SNDIN_ABORTED.
std::int32_t OS_SNDIN_STOP(OS_SNDIN* device);

// The ALSA capture devices that follow the built-in ones (OS_ALSA_SCAN sets them).
void OS_SNDIN_SET_ALSA_DEVICES(const std::vector<std::string>& names);
// How many times an ALSA device ran over (sound lost because it was not read in time); 0 otherwise.
std::uint32_t OS_SNDIN_OVERRUNS(OS_SNDIN* device);

// ---- test knobs ----
void OS_SNDIN_SET_SIGNAL(std::uint32_t signal);          // for devices opened afterwards
void OS_SNDIN_SET_FILE(const std::string& path);         // what "File Input" plays (empty: the variable's)
void OS_SNDIN_SET_DEVICE_BUFFER(std::uint32_t bytes);    // the 'dbin' of devices opened afterwards (4096)
void OS_SNDIN_FAIL_OPEN(std::int32_t error);             // every open fails until set back to 0
void OS_SNDIN_FAIL_RECORD(std::int32_t error);           // every record fails until set back to 0
void OS_SNDIN_STALL(bool stalled);                       // completions are held back while set
// Waits (at most 20 s) until every open device has seen the clock as it stands now and has run
// every completion due by then that is not held back; false when one did not.
bool OS_SNDIN_SETTLE();
