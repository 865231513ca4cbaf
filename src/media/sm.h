// The sound layer: playback and recording of sound files through the host's sound outputs and
// inputs. A caller opens a file as a sound clip, sets a selection, starts, stops and rewinds it,
// reads its position and play status, and changes its volume and pitch; a recording is a clip
// whose source is the audio input. Clips tell their owner what happens through a notify callback.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "framework/smpte.h"

// Starts the sound layer; non-zero once it runs.
u8 SM_INIT();
// The sound output devices, as the outputs menu lists them: their count, and the name of item n
// (1 to the count); false for an item outside the list.
u16 SM_OUTPUT_COUNT();
bool SM_OUTPUT_NAME(u16 item, StringPtr name);
// Test seam: the outputs the layer reports (NULL or count 0: none).
void SM_SET_OUTPUTS(const char* const* names, u16 count);

// ---- records ----

struct AUDIO_INFO;  // media/media.h

// The audio capture settings a recording uses (264 bytes, as held; kept inside settings records).
typedef struct AcapSettings {
  u8 digitizer[64];    //   0: P-string; "Dummy" picks the built-in dummy digitizer
  u16 source;          //  64: input source, 1-based
  u16 bits;            //  66: 8 or 16
  u16 channels;        //  68: 1 or 2
  u16 voxStart;        //  70
  u16 voxStop;         //  72
  u16 voxDelay;        //  74
  u32 compression;     //  76: 'NONE'
  u32 sampleRate;      //  80: 16.16 fixed point
  u32 gain;            //  84: 16.16 fixed point
  u8 agc;              //  88
  u8 voxStartOn;       //  89
  u8 voxStopOn;        //  90
  u8 unused91;         //  91
  u16 voxRepeat;       //  92
  u16 playThrough;     //  94
  u16 codecKind;       //  96: 1 none, 2 built-in, 3 system compressor
  u16 blockFrames;     //  98: 1 to 250
  u8 codec[124];       // 100
  u32 options;         // 224
  u32 digitizerKind;   // 228: 2 sound input device, 1 dummy
  u8 reserved[32];     // 232
} AcapSettings;
static_assert(sizeof(AcapSettings) == 264);
static_assert(offsetof(AcapSettings, channels) == 68 && offsetof(AcapSettings, sampleRate) == 80);

// A sound channel's settings (268 bytes, as held): where it plays and what it records with.
typedef struct SmChannelPrefs {
  u16 output;          // 0: 0 the system's default output, k the k-th sound output device
  u16 reserved;        // 2
  AcapSettings capture;// 4
} SmChannelPrefs;
static_assert(sizeof(SmChannelPrefs) == 268);

typedef struct SM_CLIP SM_CLIP;
// What a clip tells its owner (codes below); the owner's refcon is the one given at open.
typedef void (*SM_NOTIFY)(SM_CLIP* clip, i16 code, void* refcon);

enum : i16 {
  kSM_STARTED = 100,
  kSM_STOPPED = 101,
  kSM_PAUSED = 102,
  kSM_RESUMED = 103,
  kSM_CLOSED = 104,
  kSM_OPENED = 105,
  kSM_LATE = 107,
  kSM_SELECTION_DONE = 109,
  kSM_REC_FINISHED = 111,
  kSM_REC_STARTED = 112,
  kSM_REC_STOPPED = 113,
};
// Clip properties.
enum : u16 { kSM_PROP_TC = 1, kSM_PROP_FRAMES = 2 };

// ---- settings ----
u8 SM_CHANNEL_PREFS_INIT(SmChannelPrefs* prefs);  // output 1, the capture defaults; answers 1
// The channel settings dialog: true when confirmed (headless: nothing changes, false).
bool SM_CHANNEL_PREFS(SmChannelPrefs* prefs);

// ---- playback ----
// Callers pass channel mode 2 (all channels) and their channel's output. NULL when the file
// cannot be opened (or no sound layer runs).
SM_CLIP* SM_OPEN(const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock, SM_NOTIFY notify, void* refcon);
u8 SM_CLOSE(SM_CLIP** clip);  // clears the caller's pointer; NULL-safe
u8 SM_START(SM_CLIP* clip);   // true when playing
u8 SM_STOP(SM_CLIP* clip);
u8 SM_PAUSE(SM_CLIP* clip);
u8 SM_REW(SM_CLIP* clip);
u8 SM_PREROLL(SM_CLIP* clip);
// The selection in video frames (the second pair is a copy of the range and not used).
u8 SM_SET_SELECTION_VF(SM_CLIP* clip, u32 fromVF, u32 toVF, u32 fromCopy, u32 toCopy, u32 loopCount, i32 playMode);
u8 SM_SET_PROPERTY(SM_CLIP* clip, u16 property, const void* value);
u8 SM_GET_PROPERTY(SM_CLIP* clip, u16 property, void* value);  // 1: SMPTERec, 2: u32 frames
u8 SM_GET_PLAY_STATUS(SM_CLIP* clip);                          // true while playing
void SM_SET_VOLUME(SM_CLIP* clip, u32 volume);                 // two 8.8 levels, right in the upper half
void SM_SET_PITCH(SM_CLIP* clip, u32 rate);                    // 16.16 multiplier
// The selection in audio frames (to 0: the end of the file); play mode 1 loops loopCount times
// (0: for ever). A selection of no length is the whole file, played once.
u8 SM_SET_SELECTION_AF(SM_CLIP* clip, u32 from, u32 to, u32 fromCopy, u32 toCopy, u32 loopCount, i32 playMode);
// The levels (0..255) of a playing clip; 0 and 0 otherwise.
void SM_GET_VULEVEL(SM_CLIP* clip, u8* right, u8* left);

// The "Sound System" settings (20 bytes, host order).
typedef struct SmSettings {
  u8 reserved[8];       // 0
  u16 buffers;          // 8: read buffers per clip, at least 2
  u8 replay;            // 10: replay the block that ended when the next is not ready
  u8 silence;           // 11: keep a silent channel running on every output
  u8 movieForAll;       // 12: hand AIFF, WAVE and Sound Designer II files to the movie layer too
  u8 asyncReads;        // 13: read blocks asynchronously
  u8 monitor;           // 14: open the Sound Monitor window at start
  u8 reserved15;        // 15
  u16 localSeconds;     // 16: seconds of sound per block on local volumes
  u16 networkSeconds;   // 18: on network volumes
} SmSettings;
static_assert(sizeof(SmSettings) == 20);
void SM_SETTINGS_DEFAULTS(SmSettings* settings);
SmSettings* SM_SETTINGS();  // the running layer's settings; NULL before it starts
// Reads the "Sound System" settings file into the record, within the ranges its panel allows.
void _SM_SETTINGS_READ(SmSettings* settings);
i16 SM_LAST_ERROR();
// The module's string list (1: why the layer cannot start).
constexpr i16 kSM_STRINGS = 3246;

// A file format's hook: 105 opens the clip's file, 104 closes it, 106 loads a 'snd ' resource
// into the buffer given.
typedef u8 (*SM_HOOK)(SM_CLIP* clip, u16 code, void* arg, u32 value);
u8 SM_AIFF_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 value);
u8 SM_WAVE_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 value);
u8 SM_SDII_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 value);
u8 SM_SND_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 value);

// Within the media layer: the readers set the last error and ask the settings.
void _SM_SET_LAST_ERROR(i16 error);
bool _SM_QT_FOR_ALL();
// The idle hook (every clip's buffers, waiting blocks and notifications) and, for tests, the
// output channel a clip plays on (NULL for one the movie layer plays).
void _SM_IDLE(void* refcon);
struct SM_OUT* _SM_CLIP_OUT(SM_CLIP* clip);
// For tests: the audio-only movie that plays a clip the movie layer reads (NULL for the others).
struct QT_MOVIE* _SM_CLIP_MOVIE(SM_CLIP* clip);
// With a test layer installed, its description answers (0 or -1); false without one.
bool _SM_LAYER_INFO(const QVFSSPEC* file, AUDIO_INFO* out, i16* result);

// ---- a layer installed by tests ----
// While one is installed every clip call, recordings' too, goes to it.
typedef struct SM_LAYER {
  SM_CLIP* (*open)(const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock, SM_NOTIFY notify, void* refcon);
  u8 (*close)(SM_CLIP** clip);
  u8 (*transport)(SM_CLIP* clip, u16 what);  // kSM_DO_
  u8 (*selection)(SM_CLIP* clip, u32 fromVF, u32 toVF, u32 loopCount, i32 playMode);
  u8 (*setProperty)(SM_CLIP* clip, u16 property, const void* value);
  u8 (*getProperty)(SM_CLIP* clip, u16 property, void* value);
  void (*setVolume)(SM_CLIP* clip, u32 volume);
  void (*setPitch)(SM_CLIP* clip, u32 rate);
  bool (*info)(const QVFSSPEC* file, AUDIO_INFO* out);
  SM_CLIP* (*recOpen)(const QVFSSPEC* file, const AcapSettings* settings, SM_NOTIFY notify, void* refcon);
  u32 (*recFinish)(SM_CLIP** clip, u8 reopen);
} SM_LAYER;
enum : u16 {
  kSM_DO_START = 1,
  kSM_DO_STOP,
  kSM_DO_PAUSE,
  kSM_DO_REW,
  kSM_DO_PREROLL,
  kSM_DO_PLAY_STATUS,
  kSM_DO_REC_START,
  kSM_DO_REC_STOP,
};
void SM_SET_LAYER(const SM_LAYER* layer);  // NULL: none again

#include "media/sm_info.h"
#include "media/sm_rec.h"
