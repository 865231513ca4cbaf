// The framework's own movie objects: a movie (our movie model, played on a timeline of the
// platform clock) with a worker thread of its own that saves, adds sample references, reads and
// scans, while the main thread's idle pass carries out the owner's requests and reports what
// changed to the owner's hook. The track helpers name the movie's tracks by module track ids,
// keep the object's table of track information and serve the per-track properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "platform/os_movie.h"

typedef std::int32_t Fixed;

// ---- the movie ----
// Tracks and media are named by their index in the model (-1: none); a track's media and media
// handler are the track itself.
typedef struct QVQTMOVIE {
  OS_MOVIE model;
  u32 scale = 25;              // the movie time scale
  i64 time = 0;                // where it stands while not running (movie time)
  double rate = 0;             // 0: stopped
  bool running = false;
  OS_TIMELINE tl{};
  bool active = true;
  bool loop = false;
  i16 volume = 256;            // 8.8
  bool metering = false;       // the mixed levels are metered
  u64 selection[2] = {0, 0};
  struct Track {
    u8 enabled = 1;
    i16 volume = 256;          // 8.8
    i16 balance = 0;           // -256 .. 256
    u16 layer = 0;
    u16 graphicsMode = 0;      // 256 straight alpha, 260 straight alpha blend
    u8 metering = 0;
  };
  std::vector<Track> tracks;   // one per model track
  std::recursive_mutex lock;   // the worker and the main thread both use the movie
} QVQTMOVIE;

// A new empty movie in the time scale; the track states follow the model's tracks.
QVQTMOVIE* QVQT_MOVIE_NEW(u32 scale);
void QVQT_MOVIE_DISPOSE(QVQTMOVIE** movie);
// Keeps the per-track states as many as the model's tracks (new ones get the defaults).
void QVQT_MOVIE_SYNC_TRACKS(QVQTMOVIE* movie);
i64 QVQT_MOVIE_TIME(const QVQTMOVIE* movie);       // the current movie time
i64 QVQT_MOVIE_DURATION(const QVQTMOVIE* movie);   // in the movie time scale
// The peak of each channel (0..1) of a sound track over the last 1/30 s before the current time;
// false when the track has no channels to meter.
bool QVQT_MOVIE_TRACK_LEVELS(QVQTMOVIE* movie, i32 track, u16 channels, f32* levels);
// Transport: the rate (0 stops), the time, whether a running movie reached its end.
void QVQT_MOVIE_SET_RATE(QVQTMOVIE* movie, double rate);
void QVQT_MOVIE_SET_TIME(QVQTMOVIE* movie, i64 time);
bool QVQT_MOVIE_DONE(QVQTMOVIE* movie);
// The peak of the enabled PCM tracks mixed to stereo over the last 1/30 s (0..1).
void QVQT_MOVIE_MIXED_LEVELS(QVQTMOVIE* movie, f32* left, f32* right);

// ---- track information ----

enum : u32 {
  kQVQT_INFO_MANY_DESCRIPTIONS = 1,
  kQVQT_INFO_NO_DESCRIPTION = 2,
  kQVQT_INFO_LABELS = 4,
};

constexpr u32 kQVQT_MAX_LABELS = 64;

// Channel labels: a count, then the labels from byte 4.
typedef struct QVQTLABELS {
  u16 count;
  u16 pad;
  u32 labels[kQVQT_MAX_LABELS];
} QVQTLABELS;

typedef struct QVQTTRACKINFO {
  u32 kind;       // id >> 16
  u32 id;         // module track id
  u32 flags;      // kQVQT_INFO_*
  i32 handler;    // the media handler: the track, -1 none
  u16 channels;   // largest over the sound descriptions
  u16 bits;
  QVQTLABELS labels;
} QVQTTRACKINFO;

// The level record: u32 4, u16 count at byte 4, channel numbers from byte 6, levels from byte 44.
constexpr u32 kQVQT_LEVEL_CHANNELS = 18;
typedef struct QVQTLEVELS {
  u32 four;
  u16 count;
  u16 channel[19];
  f32 level[kQVQT_LEVEL_CHANNELS + 1];
} QVQTLEVELS;
static_assert(offsetof(QVQTLEVELS, channel) == 6 && offsetof(QVQTLEVELS, level) == 44);

// ---- the object ----

enum : u32 {
  kQVQT_ACTIVE = 0x1,
  kQVQT_HAS_TARGET = 0x2,
  kQVQT_HAS_SPEC = 0x4,
  kQVQT_WORKER_ENDED = 0x8,
  kQVQT_OWNS_NOT_MOVIE = 0x10,
  kQVQT_PROXIES = 0x20,
  kQVQT_WATCH = 0x40,
  kQVQT_RESOLVE = 0x80,
  kQVQT_PLAYING = 0x100,
  kQVQT_LOOP = 0x200,
  kQVQT_ON_WORKER = 0x400,
  kQVQT_HAS_TIMECODE = 0x1000,
  kQVQT_STRAIGHT_ALPHA = 0x2000,
};

// Requests the idle pass carries out.
enum : u32 {
  kQVQT_REQ_TRACKINFO = 0x1,
  kQVQT_REQ_TARGET = 0x2,
  kQVQT_REQ_BOX = 0x4,
  kQVQT_REQ_ACTIVATE = 0x8,
  kQVQT_REQ_DEACTIVATE = 0x10,
  kQVQT_REQ_GOTO = 0x20,
  kQVQT_REQ_UPDATE = 0x40,
  kQVQT_REQ_DISPOSING = 0x80,
  kQVQT_REQ_PLAY = 0x100,
  kQVQT_REQ_STOP = 0x200,
  kQVQT_REQ_TASK = 0x400,
  kQVQT_REQ_PREROLL = 0x800,
  kQVQT_REQ_DURATION = 0x1000,
};

// Hook events.
enum : u32 {
  kQVQT_EV_CREATED = 0,
  kQVQT_EV_READY = 1,
  kQVQT_EV_DISPOSED = 2,
  kQVQT_EV_STORED = 3,
  kQVQT_EV_DURATION = 5,
  kQVQT_EV_TIME = 6,
  kQVQT_EV_PLAY_STATE = 7,
  kQVQT_EV_TRACKINFO = 8,
  kQVQT_EV_ELEMENT = 10,
  kQVQT_EV_SCANNED = 11,
};

// A display target (a visual context), copied whole by property 5.
enum : u32 {
  kQVQT_TARGET_OFFSCREEN = 1,      // the object's own off-screen image
  kQVQT_TARGET_HIDDEN = 2,         // drawn nowhere, in a box of one pixel
  kQVQT_TARGET_WINDOW = 3,         // a window, or one of its elements
  kQVQT_TARGET_SYSTEM_WINDOW = 4,  // a platform window
  kQVQT_TARGET_FULL_SCREEN = 5,    // a whole screen
};
struct QVWIND;
struct QVELEMENT;
struct OS_WINDOW;
typedef struct QVQTVISUAL {
  u32 kind;                        // kQVQT_TARGET_*
  u16 screen;                      // full screen: 0 to 9 (above 9: 0)
  struct QVWIND* window;           // window target
  u16 element;                     // window target: the element's index, 0 the whole window
  u32 background;                  // kQVQT_BG_* (qv_qt_gdi.h): laid under straight-alpha video
  const void* picture;             // background 5: a framework block holding a 'PICT'
  struct OS_WINDOW* systemWindow;  // system-window target
} QVQTVISUAL;

typedef struct QVQTTHING QVQTTHING;
// hook(object, event, detail, result, data, size, refcon)
typedef u32 (*QVQTHOOK)(QVQTTHING* object, u32 event, u32 detail, i32 result, void* data, u32 size, u32 refcon);

// A sample reference: bytes of a data reference's file.
typedef struct QVQTSAMPLEREF {
  u64 dataOffset;
  u32 dataSize;
  u32 durationPerSample;
  u32 numberOfSamples;
  u16 sampleFlags;
} QVQTSAMPLEREF;

// One segment of continuous time code found by a scan.
typedef struct QVQTTCSEGMENT {
  u32 one;
  SMPTERec position;   // frame of the movie where it starts, as a time code
  SMPTERec timeCode;   // the time code there
  QVD duration;
} QVQTTCSEGMENT;

struct QVQTTASK;
struct QVQTSAMPLENODE;
struct QVASYNC;
typedef struct QVSEMA_* QVSEMA;
typedef struct QVCRITSECT_* QVCRITSECT;

struct QVQTTHING {
  QVQTTHING* next;
  QVQTTHING* prev;
  QVFSSPEC spec;
  u32 state;
  u32 requests;
  QVQTHOOK hook;
  u32 refcon;
  u32 tcFormat, timeScale, frameDuration;
  u32 position;  // time code word
  QVQTVISUAL visual;
  QVQTTRACKINFO* trackInfos;
  u16 trackInfoCount;
  QVQTVISUAL requestedVisual;
  u32 target;    // time code word
  QVRECT requestedBox;
  Fixed rate;
  QVQTMOVIE* movie;
  QVQTMOVIE* readMovie;
  u32 tasksTimeout;
  QVASYNC* worker;
  QVSEMA sema;
  QVCRITSECT lock;
  u16 activeTasks;
  QVQTTASK* pending;   // first of the queue
  QVQTTASK* finished;
  u32 watchInterval, watchTimeout;
  QVT lastModified;
  u8 seenModified;
  QVQTSAMPLENODE* samples;
  QVQTSAMPLENODE* freeSamples;
  QVRECT movieBox;
  i64 lastTime;
  u8 lastTimeValid;
  u8 lastPlay;
  u32 lastTimeCode;
  u8 lastTimeCodeValid;
  u64 masks;
  u8* levels;  // 256 bytes: u32 channel count, then up to 63 levels
  struct QVQTVISUALSTATE* drawing;  // the display target's drawing, background and frame grabs
};

// ---- the object ----
// Flag 0x10 of QV_QT_CREATE: the movie's calls run on the worker.
constexpr u8 kQVQT_CREATE_ON_WORKER = 0x10;
QVQTTHING* QV_QT_CREATE(u8 flags, const QVFSSPEC* spec, QVQTHOOK hook, u32 refcon);
bool QV_QT_DISPOSE(QVQTTHING** object, u8 notify);
bool QV_QT_STORE(QVQTTHING* object, u8 locked, const QVFSSPEC* spec);
// description: the data reference (from 1) of the track the bytes are in.
bool QV_QT_APPEND_MEDIA_SAMPLES(QVQTTHING* object, u32 reserved, const QVQTSAMPLEREF* ref, i32 media, i32 track,
                                u32 description, u32 duration, u32 count);
// Reads the movie of the object's file on the worker (event 1); with watch, the file is polled
// for growth every interval seconds (0: 10) and new material appended.
bool QV_QT_READ(QVQTTHING* object, u8 watch, u32 interval);
u32 QV_QT_GET_PROPERTY(QVQTTHING* object, u32 selector, void* value);
u32 QV_QT_SET_PROPERTY(QVQTTHING* object, u32 selector, const void* pointer, u64 value);
u32 QV_QT_DO(QVQTTHING* object, u32 selector, const void* value);
// Objects alive (created and not yet cleaned up).
u32 QV_QT_COUNT();

// ---- display targets, backgrounds and frame grabs (qv_qt_visual) ----
struct QVQTGDI;
// Applies a display target, leaving the one in place first; false leaves it pending (no system
// window, no full screen granted, no off-screen image, a kind above 5).
bool _QV_QT_SET_VISUAL_CONTEXT(QVQTTHING* object, const QVQTVISUAL* visual);
// Disposal: the object leaves the element it is bound to and draws nowhere from then on.
void _QV_QT_VISUAL_UNBIND(QVQTTHING* object);
// Cleanup: the target is left, the background image and the off-screen image go, and frame-grab
// requests still waiting are freed without a call.
void _QV_QT_VISUAL_CLEANUP(QVQTTHING* object);
// The movie's picture at its current time drawn into the target in place (nothing when hidden,
// or when that time was drawn already and force is clear), inside the window layer's drawing
// critical section, on the main thread or on the object's worker when that runs its calls.
void _QV_QT_VISUAL_DRAW(QVQTTHING* object, u8 force);
// Whether the target in place shows another position than the object's current one.
bool _QV_QT_VISUAL_STALE(QVQTTHING* object);
// The element handler of elements that show movies (the window services' element protocol).
u32 _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(struct QVWIND* window, struct QVELEMENT* element, i16 message, std::intptr_t a,
                                    std::intptr_t b);
// The background image of a kind (1 black, 2 white, 3 chess board, 4 colour bars, 5 the picture)
// in one 'rle ' sample with its 86-byte image description; false, both empty, for other kinds.
bool _QV_QT_CREATE_BG_MEDIA(u32 kind, const void* picture, i16 width, i16 height, std::vector<u8>* description,
                            std::vector<u8>* data);
// Lays the image under the movie on the object's background track (layer 31660), a new one when
// it has none: one sample stretched over duration (0: the movie's). True when the sample went in.
bool _QV_QT_ADD_BG_MEDIA(QVQTTHING* object, u32 duration, u32 width, u32 height, const std::vector<u8>& description,
                         const u8* data, u32 size, u8 copy);
// Frame grabs: the movie goes to the position, and once it stands there (or 5 s passed) the
// off-screen image is copied into rect of target (when the target in place is off-screen and the
// frame was reached) and hook(object, 13, 0 or -1, refcon) is called. Served one at a time from
// the idle pass. False when no request could be made.
typedef void (*QVQTGRABHOOK)(QVQTTHING* object, u32 event, i32 result, u32 refcon);
constexpr u32 kQVQT_EV_FRAME_DRAWN = 13;
bool QV_QT_GRAB_FRAME(QVQTTHING* object, const SMPTERec* position, struct QVQTGDI* target, const QVRECT* rect,
                      QVQTGRABHOOK hook, u32 refcon);
void _QV_QT_SERVICE_FRAME_DRAW_TASKS(QVQTTHING* object);
// The off-screen image of an off-screen target (NULL for the other targets).
struct QVQTGDI* _QV_QT_VISUAL_OFFSCREEN(QVQTTHING* object);
// Step logging is on (the behaviour settings read at the last creation).
bool _QV_QT_LOGGING();
// Whether the worker carries out a task now (the idle pass leaves the movie alone meanwhile).
bool _QV_QT_WORKER_BUSY(QVQTTHING* object);
// The idle hook ("QVQT"); tests call it directly.
void _QV_QT_IDLE(void* refcon);

// ---- track helpers ----
// Track ids: kind x 65536 + n, n counting the tracks of the kind from 1 in track order (kinds 1
// video, 2 sound, 3 effect, 4 tween, 5 text, 6 time code, which has one id only).

// The 1-based index of the track (ordinal 0: the first of the kind), 0 when not found; outputs
// optional, -1 and 0 when not found.
i16 QV_QT_TRACK_FIND_BY_ID(QVQTTHING* object, u32 id, i32* track, i32* media, u32* qtTrackId);
// The first track of the kind (enabled when asked); track count + 1 when there is none.
i16 QV_QT_TRACK_FIND_FIRST_BY_TYPE(QVQTTHING* object, u16 kind, u8 enabledOnly, i32* track, i32* media,
                                   u32* qtTrackId);
i16 _QV_QT_MOVIE_TRACKID_2_INDEX(QVQTMOVIE* movie, u32 id, i32* track, u32* qtTrackId);
u32 _QV_QT_MOVIE_TRACK_2_TRACKID(QVQTMOVIE* movie, i32 track, u32 qtTrackId);
// Selectors: get 0 information, 1 channel labels, 6 name (a P-string), 9 levels; set 1 channel
// labels, 2 time code shown (a), 7 volume percent, 8 balance percent (100 centre).
bool QV_QT_TRACK_GET_PROPERTY(QVQTTHING* object, u32 id, u32 selector, void* out);
bool QV_QT_TRACK_SET_PROPERTY(QVQTTHING* object, u32 id, u32 selector, const void* value, u32 a, u32 b);
// Shows the time code in a caption at the bottom of the picture (of the video track, or 360 x 30).
bool QV_QT_TC_SET_VISIBLE(QVQTMOVIE* movie, i32 timeCodeTrack, i32 videoTrack, u8 visible, u16 textSize);
bool _QV_QT_TRACK_GET_INFO(QVQTTHING* object, u32 id, QVQTTRACKINFO* out, i32 track, i32 media);
bool _QV_QT_TRACK_UPDATE_TRACK_INFOS(QVQTTHING* object);

// The layer of the object's background track, which gets no information entry.
constexpr u16 kQVQT_BACKGROUND_LAYER = 31660;
