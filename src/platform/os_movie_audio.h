// Movie audio extraction: the sound tracks of a movie model mixed into one stream of linear PCM
// (16-bit signed, packed, at the rate and channel count asked for), read from any time on.
//
// Uncompressed codings ('twos', 'sowt', 'raw ', 'NONE', 'in24', 'in32', 'fl32', 'fl64') are
// converted here; compressed ones ('ulaw', 'alaw', 'ima4', '.mp3') are decoded by libavcodec; a
// track at another rate goes through libswresample. Codings this layer does not know, such as
// DV audio carried inside the video frames ('vdva'), are decoded by a decoder the caller
// installs for the coding: the platform never calls up into the layers above on its own.
//
// A track's sound is laid from the movie's start (edits are not applied). A track that cannot be
// read past some point is silent from there.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os_movie.h"

constexpr std::int16_t kOS_ERR_MOVIE_AUDIO = -2003;  // no sound track the extraction can read
constexpr std::int16_t kOS_ERR_MOVIE_AUDIO_FORMAT = -50;  // an output format it cannot give

// The buffers a fill writes into (one interleaved buffer is all the extraction fills).
typedef struct OS_AUDIO_BUFFER {
  std::uint32_t channels;
  std::uint32_t bytes;  // room on entry, bytes written on return
  void* data;
} OS_AUDIO_BUFFER;

typedef struct OS_AUDIO_BUFFER_LIST {
  std::uint32_t count;
  OS_AUDIO_BUFFER buffers[1];
} OS_AUDIO_BUFFER_LIST;

// The output: signed integer linear PCM, packed, one frame per packet.
typedef struct OS_MOVIE_AUDIO_FORMAT {
  std::uint32_t rate;      // frames per second, 8000 to 192000
  std::uint16_t channels;  // 1 or 2
  std::uint16_t bits;      // 16
  bool bigEndian;
} OS_MOVIE_AUDIO_FORMAT;

// Set in a fill's flags when the end of every track has been reached and nothing was delivered.
constexpr std::uint32_t kOS_MOVIE_AUDIO_COMPLETE = 1;

// A decoder for a coding: one sample of the track (as stored) into interleaved host-order 16-bit
// samples; channels and rate say what it gave. False: the sample is silence.
typedef bool (*OS_MOVIE_AUDIO_DECODER)(const std::uint8_t* sample, std::uint32_t size, std::vector<std::int16_t>* out,
                                       std::uint16_t* channels, std::uint32_t* rate);
// Installs (or, with NULL, removes) the decoder of a coding, for extractions begun afterwards.
void OS_MOVIE_AUDIO_SET_DECODER(std::uint32_t coding, OS_MOVIE_AUDIO_DECODER decoder);

// Reads of sample data with the files the data references name kept open between reads.
typedef struct OS_MOVIE_FILES OS_MOVIE_FILES;
OS_MOVIE_FILES* OS_MOVIE_FILES_NEW();
void OS_MOVIE_FILES_DISPOSE(OS_MOVIE_FILES** files);
// count bytes from the start of the track's sample into out; false when they are not all there.
bool OS_MOVIE_FILES_READ(OS_MOVIE_FILES* files, const OS_MOVIE_TRACK* track, const OS_MOVIE_SAMPLE* sample,
                         std::uint32_t count, std::uint8_t* out);

typedef struct OS_MOVIE_AUDIO OS_MOVIE_AUDIO;

// Begins an extraction of the movie's sound tracks (enabled, may be NULL: one byte per track of
// the movie, 0 leaves the track out). Output: 48000 Hz 16-bit big-endian stereo until set. The
// movie must outlive the extraction.
std::int16_t OS_MOVIE_AUDIO_BEGIN(const OS_MOVIE* movie, const std::vector<std::uint8_t>* enabled,
                                  OS_MOVIE_AUDIO** out);
std::int16_t OS_MOVIE_AUDIO_SET_FORMAT(OS_MOVIE_AUDIO* ext, const OS_MOVIE_AUDIO_FORMAT* format);
void OS_MOVIE_AUDIO_GET_FORMAT(const OS_MOVIE_AUDIO* ext, OS_MOVIE_AUDIO_FORMAT* format);
// Moves the extraction to time (in scale units per second).
void OS_MOVIE_AUDIO_SET_TIME(OS_MOVIE_AUDIO* ext, std::uint64_t time, std::uint32_t scale);
// Fills the first buffer with at most *frames frames (and at most its room); *frames says how
// many it holds, flags may carry kOS_MOVIE_AUDIO_COMPLETE.
std::int16_t OS_MOVIE_AUDIO_FILL(OS_MOVIE_AUDIO* ext, std::uint32_t* frames, OS_AUDIO_BUFFER_LIST* list,
                                 std::uint32_t* flags);
void OS_MOVIE_AUDIO_END(OS_MOVIE_AUDIO** ext);

// A tap for tests: every set-time (call 1: value the time, scale its scale) and fill (call 2:
// value the frames asked for) of any extraction. NULL removes it.
typedef void (*OS_MOVIE_AUDIO_TAP)(std::uint32_t call, std::uint64_t value, std::uint32_t scale, void* refcon);
void OS_MOVIE_AUDIO_SET_TAP(OS_MOVIE_AUDIO_TAP tap, void* refcon);
