// Our own sound output: channels on a registry of output devices, each playing one caller's
// buffer at a time and telling the caller, from the device's own thread, when the buffer has
// played. Time is the platform clock's, so a test that stops and advances the clock decides when
// a buffer ends. Devices are a null sink that only keeps time (the default, so that players and
// meters work headless), a WAV file that receives what was played, or one of the machine's ALSA
// playback devices (os_alsa.h), which plays what the channel plays while the channel keeps the
// same time.
//
// A buffer of f frames at rate r and rate multiplier m ends f / (r x m) seconds after it started,
// not counting the time the channel was held. The completion runs with no lock held, so it may
// start the next buffer at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct OS_SOUND_CHANNEL OS_SOUND_CHANNEL;

// Device kinds.
constexpr std::uint32_t kOS_SOUND_NULL = 'N';  // keeps time, plays nothing
constexpr std::uint32_t kOS_SOUND_WAV = 'W';   // writes what was played to a WAV file
constexpr std::uint32_t kOS_SOUND_ALSA = 'A';  // an ALSA playback device, opened by the path (its ALSA name)

// The default device every registry starts with.
constexpr const char* kOS_SOUND_DEFAULT = "Null Output";

// Sample encodings.
constexpr std::uint32_t kOS_SOUND_NONE = 0x4E4F4E45u;  // 'NONE': 8-bit offset, wider big-endian
constexpr std::uint32_t kOS_SOUND_RAW = 0x72617720u;   // 'raw ': 8-bit offset binary
constexpr std::uint32_t kOS_SOUND_TWOS = 0x74776F73u;  // 'twos': big-endian signed
constexpr std::uint32_t kOS_SOUND_SOWT = 0x736F7774u;  // 'sowt': little-endian signed

// Called on the device's thread once a buffer has played (not for a stopped one).
typedef void (*OS_SOUND_DONE)(OS_SOUND_CHANNEL* channel, void* refcon);

// One buffer. The data must stay valid until the completion or a stop.
typedef struct OS_SOUND_BUFFER {
  const void* data;
  std::uint32_t frames;
  std::uint16_t channels;      // 1 or 2 (more are played as their first two)
  std::uint16_t bits;          // 8 or 16
  std::uint32_t rate;          // 16.16 fixed point
  std::uint32_t encoding;      // kOS_SOUND_NONE, _RAW, _TWOS, _SOWT
  OS_SOUND_DONE done;
  void* refcon;
} OS_SOUND_BUFFER;

// ---- devices ----
// Adds a device (a WAV device writes to path, an ALSA device opens path, or else its name); false when the name is taken or the kind unknown.
bool OS_SOUND_ADD_DEVICE(const std::string& name, std::uint32_t kind, const std::string& path = "");
bool OS_SOUND_REMOVE_DEVICE(const std::string& name);
std::vector<std::string> OS_SOUND_DEVICES();
// Test control: back to the default device alone.
void OS_SOUND_RESET_DEVICES();

// ---- channels ----
// A channel on the named device (empty: the default); NULL when there is no such device.
OS_SOUND_CHANNEL* OS_SOUND_CHANNEL_NEW(const std::string& device);
// Stops what plays (no completion) and ends the channel; clears the pointer.
void OS_SOUND_CHANNEL_DISPOSE(OS_SOUND_CHANNEL** channel);

// Starts a buffer; false while another plays, for a damaged buffer (no data, no rate), or once
// the channel's device is gone (its last buffer then completed at once).
bool OS_SOUND_PLAY(OS_SOUND_CHANNEL* channel, const OS_SOUND_BUFFER* buffer);
// Drops the buffer that plays; its completion never comes.
void OS_SOUND_STOP(OS_SOUND_CHANNEL* channel);
// While held the buffer's time stands still.
void OS_SOUND_HOLD(OS_SOUND_CHANNEL* channel, bool hold);
void OS_SOUND_SET_MULTIPLIER(OS_SOUND_CHANNEL* channel, double multiplier);
bool OS_SOUND_BUSY(OS_SOUND_CHANNEL* channel);
// Volume word: right channel in the upper, left in the lower 16 bits, 8.8 fixed point.
void OS_SOUND_SET_VOLUME(OS_SOUND_CHANNEL* channel, std::uint32_t volume);
std::uint32_t OS_SOUND_GET_VOLUME(OS_SOUND_CHANNEL* channel);
// Peak levels 0 to 255 of what plays now (after the volume); 0 when nothing plays.
void OS_SOUND_GET_METER(OS_SOUND_CHANNEL* channel, std::uint8_t* left, std::uint8_t* right);
// The device's processor load in percent; sinks cost nothing worth telling.
std::uint8_t OS_SOUND_GET_LOAD(OS_SOUND_CHANNEL* channel);

// How many times the channel's device ran out of samples and was restarted (0 on the sinks).
std::uint32_t OS_SOUND_UNDERRUNS(OS_SOUND_CHANNEL* channel);
// Waits (at most 20 s) until what the channel played has reached its device; true at once on
// the sinks.
bool OS_SOUND_FLUSH(OS_SOUND_CHANNEL* channel);

// Test control: waits (at most 20 s) until the channel's thread has seen the clock as it stands
// now and has run any completion that was due by then; false when it did not.
bool OS_SOUND_SETTLE(OS_SOUND_CHANNEL* channel);
// Waits until no completion of the channel runs (at once from the channel's own completion).
void OS_SOUND_WAIT_COMPLETION(OS_SOUND_CHANNEL* channel);

// The display name of a sound coding ("16-bit little-endian" for 'sowt'); empty for a coding
// the table does not know. AIFC files carry it beside the coding's code.
std::string OS_SOUND_COMPRESSION_NAME(std::uint32_t coding);

// Benchmark control: called (on the thread that queues it) for every buffer queued after the one
// before it on its channel ran to its end, with how many microseconds after that end it came.
// Nothing while none is set (NULL).
typedef void (*OS_SOUND_LATENESS_PROBE)(std::uint64_t lateUs);
void OS_SOUND_SET_LATENESS_PROBE(OS_SOUND_LATENESS_PROBE probe);
// Benchmark control: called (on the thread that queues it) for every buffer a channel starts, as
// its first sample reaches the device. Nothing while none is set (NULL).
typedef void (*OS_SOUND_START_PROBE)();
void OS_SOUND_SET_START_PROBE(OS_SOUND_START_PROBE probe);
