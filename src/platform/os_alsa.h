// The machine's own sound devices through ALSA: every playback device becomes an output device of
// the sound registry (os_sound.h) and every capture device a sound input device (os_sndin.h).
// A device's name is ALSA's own (for example "default" or "hw:CARD=PCH,DEV=0"); it is shown and
// stored as text and only ever handed back to ALSA to open that device.
//
// Each channel on an ALSA output has a playback thread that writes the channel's samples to the
// device as 16-bit stereo (or mono) at a rate the device takes, converting the channel's rate
// where the device cannot take it. The channel keeps its time on the platform clock as on the
// sinks, so completions come as os_sound.h says whatever the device does; the writer only feeds
// the device. A writer that falls behind the device (an underrun) restarts the device, counts it
// and goes on; a device that fails (unplugged, gone) is logged once and ends its channels: the
// buffer that plays completes at once and the channel takes no more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_sound.h"

struct OS_ALSA_DEVICE {
  std::string name;         // what ALSA opens it by
  std::string description;  // its first description line, for people
};

// The devices ALSA lists ("default" first when ALSA defines it), playback or capture.
std::vector<OS_ALSA_DEVICE> OS_ALSA_LIST(bool capture);
// Adds every playback device to the sound registry (kind kOS_SOUND_ALSA) and makes every capture
// device a sound input device; returns how many outputs it added. Opens no device.
int OS_ALSA_SCAN();
// The device buffering of channels opened afterwards: a period of periodUs microseconds and a
// buffer of that many periods (at least 2).
void OS_ALSA_SET_BUFFERING(std::uint32_t periodUs, std::uint32_t periods);
// Where the sound layer's lines go (a device gone, an underrun, a device that will not open).
// Called from the device threads.
void OS_ALSA_SET_LOG(void (*log)(const char* text));

// ---- the writer of one channel (used by os_sound) ----
struct OS_ALSA_OUT;
typedef void (*OS_ALSA_GONE)(void* refcon);
// Opens the device; NULL when ALSA will not open it. gone is called (on the writer's thread) once
// when the device fails for good.
OS_ALSA_OUT* OS_ALSA_OUT_OPEN(const std::string& name, OS_ALSA_GONE gone, void* refcon);
// Writes what is still queued when drain is set, then closes the device and ends the thread.
void OS_ALSA_OUT_CLOSE(OS_ALSA_OUT* out, bool drain);
// Queues a buffer's samples at the volume (8.8 per side) and rate multiplier; false once gone.
bool OS_ALSA_OUT_QUEUE(OS_ALSA_OUT* out, const OS_SOUND_BUFFER& buffer, double multiplier, std::uint32_t volume);
// Drops what is queued and not yet written.
void OS_ALSA_OUT_DROP(OS_ALSA_OUT* out);
void OS_ALSA_OUT_HOLD(OS_ALSA_OUT* out, bool hold);
std::uint32_t OS_ALSA_OUT_UNDERRUNS(OS_ALSA_OUT* out);
// Waits (at most 20 s) until everything queued has reached the device; false when it did not.
bool OS_ALSA_OUT_FLUSH(OS_ALSA_OUT* out);
// The rate the device was opened at (0 before the first buffer).
std::uint32_t OS_ALSA_OUT_RATE(OS_ALSA_OUT* out);

// ---- test knobs ----
// While set, every writer holds its samples back (a stalled writer).
void OS_ALSA_STALL(bool stalled);
// Every later write to the named device fails with the error (a negative errno; 0 ends it), as a
// device that was unplugged answers.
void OS_ALSA_FAIL_DEVICE(const std::string& name, int error);

// ---- the reader of one capture device (used by os_sndin) ----
struct OS_ALSA_IN;
// Opens the capture device; NULL when ALSA will not open it.
OS_ALSA_IN* OS_ALSA_IN_OPEN(const std::string& name);
void OS_ALSA_IN_CLOSE(OS_ALSA_IN* in);
// Reads up to frames frames of 16-bit samples of the channel count at the rate (the device is set up
// again when either changes), waiting at most waitMs for the first; returns the frames read, 0 when
// none came in time, or a negative errno once the device failed for good (logged once). An overrun
// restarts the device, is counted and logged.
long OS_ALSA_IN_READ(OS_ALSA_IN* in, std::int16_t* samples, std::uint32_t frames, std::uint32_t hz,
                     std::uint32_t channels, int waitMs);
std::uint32_t OS_ALSA_IN_OVERRUNS(OS_ALSA_IN* in);
