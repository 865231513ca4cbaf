// Sound file readers: what a sound file holds (format kind, channels, sample size, rate, coding,
// frames, where the samples start), read from its header before the sound layer plays it or the
// server describes it. AIFF/AIFC, WAVE, Sound Designer II and 'snd ' resource files have readers
// of their own; every other type the sound layer accepts is described through the movie layer.
// Headers are outside input: every chunk and field is checked against the file before use.
#pragma once

#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "media/media.h"

// Result codes of a description.
enum : i16 {
  kSM_INFO_OK = 0,
  kSM_INFO_FAILED = -1,       // cannot be read, no sound layer, or no frames
  kSM_INFO_NO_SND = 5,        // no usable 'snd ' resource
  kSM_INFO_AIFF_NO_DATA = 11,
  kSM_INFO_AIFF_BAD = 12,     // not an AIFF/AIFC form, a chunk beyond the file, or unplayable values
  kSM_INFO_WAVE_BAD = 16,     // not RIFF/WAVE, or unplayable values
  kSM_INFO_WAVE_NOT_PCM = 17,
  kSM_INFO_WAVE_NO_DATA = 18, // the chunk after "fmt " is not "data" (or the format is not 14 or 16 bytes)
  kSM_INFO_WAVE_NO_FMT = 20,
  kSM_INFO_UNSUPPORTED = 41,
  kSM_INFO_MOVIE_FAILED = 48,
};

// Describes the file into info (over its defaults); the result is also the layer's last error.
i16 SM_INFO(const QVFSSPEC* file, AUDIO_INFO* info);
// Completes the derived fields (bytes per frame, loop end, lengths); the length as a time code.
u32 SM_CALC_INFO(AUDIO_INFO* info);
// Video frames to audio frames and back, in the current time-code format; a rate word of 0 is
// taken as 22254 Hz.
u32 SM_VF2AF(u32 rate, u32 videoFrames);
u32 SM_AF2VF(u32 rate, u32 audioFrames);
// False when the sound layer accepts files of the type.
bool SM_SFGET_FILEFILTER(const QVFSSPEC* file, u32 type);
// The file's type: its finder type, else the one its name's extension stands for.
u32 SM_FILE_TYPE(const QVFSSPEC* file);

// The readers; each fills info and answers a result code.
i16 SM_AIFF_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info);
i16 SM_WAVE_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info);
i16 SM_SDII_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info);
i16 SM_SND_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info);
i16 SM_QT_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info);

// The first 'snd ' resource of the file (the first 100 bytes when partial); false when it has none.
bool SM_SND_GET_RESOURCE(const QVFSSPEC* file, bool partial, std::vector<u8>* out);
// Reads a 'snd ' resource's sampled-sound header into info; false when it holds no usable one
// (a compressed header sets the layer's last error to 6).
bool SM_SND_snd2INFO(const u8* resource, u32 size, AUDIO_INFO* info);
// An 80-bit extended sample rate as the rate word (0 becomes 44100 Hz).
u32 SM_EXTENDED2RATE(const u8 extended[10]);
// The rate word of a decimal text ("48000", "22254.5", "44100,0").
u32 SM_TEXT2RATE(const std::string& text);
