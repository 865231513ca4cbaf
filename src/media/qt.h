// The movie layer: starting the movie toolkit, and the movie object through which players, the
// sound player and the movie file writer open, drive, measure and save one movie.
//
// Requests (play, stop, still, cue, shuttle, step, rate, box, volume) only change the object's
// requested state; QT_MOVIE_IDLE, called by the owner from its own idle routine, turns them into
// toolkit calls in a fixed order and refreshes the cached position, so that owners may poll
// position, play and still state on every pass without touching the toolkit.
#pragma once

#include <cstdint>
#include <string>

#include "framework/qv_types.h"
#include "framework/smpte.h"

struct QVWIND;
struct QVELEMENT;
struct QTMOV;      // the toolkit's movie (our own stand-in, private to the movie layer)
struct QTSTORAGE;  // an open movie storage: the movie file saved in place

typedef std::uint32_t OSType;
typedef std::int32_t Fixed;
typedef std::uintptr_t QTCOMPONENT;  // an open component instance, 0 for none

// Transport modes.
enum : u16 {
  kQT_MODE_PLAY = 1,
  kQT_MODE_STOP = 2,
  kQT_MODE_START = 3,
  kQT_MODE_STILL = 4,
  kQT_MODE_END = 7,
  kQT_MODE_SHUTTLE = 11,
};

// Open flags.
enum : u32 {
  kQT_OPEN_LOAD_RAM = 0x2,
  kQT_OPEN_AUDIO_ONLY = 0x100,
  kQT_OPEN_INACTIVE = 0x400,
  kQT_OPEN_RESOLVE = 0x800,
  kQT_OPEN_METERING = 0x1000,
  kQT_OPEN_VU_WINDOW = 0x2000,
  kQT_OPEN_STORAGE = 0x4000,
  kQT_OPEN_PROXIES = 0x8000,
  kQT_OPEN_CREATE = 0x100000,
};

constexpr u32 kQT_NONE = 0xFFFFFFFFu;  // "none" of a requested position, rate or step end

// One sound track with level metering.
typedef struct QT_TRACK {
  u32 qtTrackId;   // the toolkit's track id
  u32 id;          // kind x 65536 + n
  u32 type;        // 'soun', 'musi' or 'MPEG'
  i32 track;       // index into the toolkit movie's tracks, -1 for none
  u8 hasHandler;   // the track's media handler is there
  f32 volume;      // percent, 100 at creation
  f32 balance;     // percent, 100 = centre
} QT_TRACK;

// Current and requested transport state.
typedef struct QT_STATE {
  u16 mode;
  u32 position;  // time code word (kQT_NONE: none)
  u32 rate;      // Fixed (kQT_NONE: none)
  QVRECT box;
} QT_STATE;

typedef struct QT_MOVIE {
  QVFSSPEC spec;            // the movie's file (the record stands for it wherever a file is wanted)
  QTSTORAGE* storage;       // open for saving in place (flag 0x4000)
  QTMOV* movie;
  QT_TRACK* tracks;         // the sound tracks while metering is on
  u16 trackCount;
  i32 videoTrack;           // kept by the movie file writer
  i32 soundTrack;           // the audio-only sound track, -1 none
  u8 soundHandler;          // the audio-only sound track has a media handler
  i32 timeCodeTrack;        // the first time-code track, -1 none
  u32 flags;
  u8 storageSizeRecorded;
  u8 appendRunning;
  u64 storageSize;
  QT_STATE current;
  QT_STATE requested;
  u32 stepReturn;
  u32 stepEnd;              // kQT_NONE: no step
  u8 force;
  u8 refresh;
  u32 stepTimeout;          // tick mark
  void* port;               // the window the movie draws into
  QVRECT naturalBox;
  Fixed preferredRate;
  struct QVWIND* outputWindow;
  u16 outputIndex;
  struct QVELEMENT* outputElement;
  struct QVWIND* vuWindow;
  // The asynchronous layer (qt_moviea): open and dispose on a worker, the append job.
  u8 opening;               // from QT_MOVIEA_CREATE until its completion ran
  u8 disposing;             // a dispose job was started
  u8 syncFallback;          // the movie is used on the main thread only
  void (*asyncHook)(struct QT_MOVIE* movie, u32 event, u32, u32, u32, u32 refcon);
  u32 asyncRefcon;
  QTMOV* building;          // the movie a worker builds, adopted by the completion
  u32 appendCookie;         // under which the movie of a running append job is registered
  struct QT_PICTURE* picture;  // the output's drawing state (qt_output), made on first drawing
} QT_MOVIE;

// ---- module ----
void QT_INIT();
u8 QT_INSTALLED();  // non-zero once the movie layer runs
// The exit hook: the layer stops (after the interface is torn down).
void _QT_KILL(void* refcon);
// An alias data reference ('alis') for the file, which need not exist yet. The bytes are owned by
// the caller (QT_DATAREF_DISPOSE).
bool QT_QVSPEC2DATAREF(const QVFSSPEC* spec, OSType* type, u8** dataRef, u32* size);
void QT_DATAREF_DISPOSE(u8** dataRef);
// Resolves the reference relative to the file spec names on entry; true when a file was found.
bool QT_QVSPECFROMDATAREF(QVFSSPEC* spec, OSType type, const u8* dataRef, u32 size);
// The first component of the description: 'sdev' finds the sound output devices, 'spit' the movie
// exporters (qt_export.h).
QTCOMPONENT QT_COMP_OPEN_EXT(OSType type, OSType subType, OSType manufacturer, u32 flags, u32 flagsMask);
void QT_COMP_CLOSE(QTCOMPONENT component);
// The sound device name a component instance stands for ("" when it is none).
const char* QT_COMP_DEVICE_NAME(QTCOMPONENT component);
// The component of a sound output device of the platform's registry.
QTCOMPONENT QT_COMP_FOR_DEVICE(const std::string& device);
bool QT_WRAP_QTGW_AROUND_GDI();
void QT_UNWRAP_QTGW_AROUND_GDI();
void QT_SETUP_PORT();
void QT_CLEANUP_PORT();
i16 QT_GET_MOVIES_ERROR();  // the last toolkit error

// ---- object ----
QT_MOVIE* QT_MOVIE_NEW(const QVFSSPEC* spec, u32 flags);
QT_MOVIE* QT_MOVIE_OPEN(const QVFSSPEC* spec, u32 flags);
bool QT_MOVIE_RELOAD(QT_MOVIE* movie, const u8* newName);
u8 QT_MOVIE_SAVE(QT_MOVIE* movie);
u8 QT_MOVIE_SAVE_EXT(QT_MOVIE* movie, u8 incremental);
u8 QT_MOVIE_DISPOSE(QT_MOVIE** movie);
u8 QT_MOVIE_IDLE(QT_MOVIE* movie);
u8 QT_MOVIE_DO(QT_MOVIE* movie, u16 selector, void* value);
u8 QT_MOVIE_SET_PROPERTY(QT_MOVIE* movie, u16 selector, void* value);
u8 QT_MOVIE_GET_PROPERTY(QT_MOVIE* movie, u16 selector, void* value);
u8 QT_MOVIE_SET_TRACK_PROPERTY(QT_MOVIE* movie, u16 selector, u32 trackId, u32 reserved, f32 value);
u8 QT_MOVIE_GET_TRACK_PROPERTY(QT_MOVIE* movie, u16 selector, u32 trackId, void* value);
u8 _QT_MOVIE_GET_INFO(QT_MOVIE* movie);

// Private, exposed for the output windows and tests.
u32 _QT_MOVIE_TRACKID_2_INDEX(QT_MOVIE* movie, u32 id, i32* track, u32* qtTrackId);
u32 _QT_MOVIE_TRACK_2_TRACKID(QT_MOVIE* movie, i32 track, u32 qtTrackId);
// The proxy of a track given by index or by module id (-1: none); with apply, the track is enabled
// exactly when useProxy is off and its proxy exactly when it is on. Selecting does so for every
// track (at open, with proxies when kQT_OPEN_PROXIES is set).
i32 _QT_MOVIE_FIND_PROXY_TRACK(QT_MOVIE* movie, i32 track, u32 id, u8 apply, u8 useProxy);
void _QT_MOVIE_SELECT_TRACKS(QT_MOVIE* movie, u8 useProxy);
u8 QT_MOVIE_TRACK_ENABLED(const QT_MOVIE* movie, u32 qtTrackId);  // of a toolkit track
// Toolkit state the windows and tests look at.
u8 QT_MOVIE_IS_ACTIVE(const QT_MOVIE* movie);
void QT_MOVIE_SET_ACTIVE(QT_MOVIE* movie, u8 active);
i16 QT_MOVIE_TRACK_VOLUME(const QT_MOVIE* movie, u32 qtTrackId);   // 8.8, what the toolkit holds
i16 QT_MOVIE_TRACK_BALANCE(const QT_MOVIE* movie, u32 qtTrackId);  // -256 .. 256
// The toolkit's task: counts its calls (the idle benchmark's baseline makes the same calls) and
// draws the movie's picture into its port when it moved on to another frame or another box.
void QT_MOVIES_TASK(QT_MOVIE* movie);
// ---- the movie's picture ----
// Where the movie stands in its model's time scale (-1 without a movie).
i64 QT_MOVIE_PICTURE_TIME(const QT_MOVIE* movie);
// Draws the enabled video tracks at a model time into box of an off-screen context; false without
// an enabled video track or when a frame does not decode.
struct QVQTGDI;
bool QT_MOVIE_DRAW_PICTURE(QT_MOVIE* movie, struct QVQTGDI* gdi, const QVRECT* box, i64 modelTime);

// ---- the movie's sound ----
// The peak levels (0..255) of a toolkit track over the last 1/30 s; false when the track has no
// channels to meter.
bool QT_MOVIE_SOUND_METER(QT_MOVIE* movie, i32 track, u8* left, u8* right);
// Binds the sound output device a component instance stands for.
void QT_MOVIE_SOUND_OUTPUT(QT_MOVIE* movie, QTCOMPONENT component);
// Feeds the output with what the timeline has played since the last pass.
void QT_MOVIE_SOUND_IDLE(QT_MOVIE* movie);
// The channel the movie's sound plays on (NULL until it first sounds), for tests to settle.
struct OS_SOUND_CHANNEL* QT_MOVIE_SOUND_CHANNEL(QT_MOVIE* movie);

// ---- for the asynchronous layer (qt_moviea) ----
// The module mutex that serialises worker jobs (NULL before QT_INIT).
struct QVMUTEX_;
struct QVMUTEX_* _QT_MODULE_MUTEX();
u8 _QT_VERSION_7();  // the toolkit is version 7 or later
// A zero-filled record for the file (spec may be NULL).
QT_MOVIE* _QT_MOVIEA_RECORD(const QVFSSPEC* spec, u32 flags);
// Builds the movie of the record's flags into building (and the storage): a new movie with
// kQT_OPEN_CREATE or without a name, else the file opened. Touches nothing shared, so a worker
// may run it. 0 or the toolkit's error (-1 for a missing or empty file or a failed alias).
i32 _QT_MOVIEA_BUILD(QT_MOVIE* movie);
// On the main thread: the built movie becomes the record's movie, tracks selected, metering with
// kQT_OPEN_METERING, active unless kQT_OPEN_INACTIVE.
void _QT_MOVIEA_ADOPT(QT_MOVIE* movie);
// Closes the storage and disposes the movie and any movie being built (worker-safe).
void _QT_MOVIEA_RELEASE(QT_MOVIE* movie);
// Frees the track table and the record.
void _QT_MOVIEA_FREE(QT_MOVIE* movie);
// Appends to every track of movie the part of the copy's corresponding track that lies past its
// end. Answers the number of tracks that grew.
u32 _QT_MOVIE_SPLICE_NEW(QT_MOVIE* movie, QT_MOVIE* copy);
// The time scale of the toolkit movie (0 without one).
u32 QT_MOVIE_TIME_SCALE(const QT_MOVIE* movie);

// ---- the toolkit's movie model ----
// The model behind the object's movie, NULL without one: the movie file reader reads its samples
// and adds written samples to it.
struct OS_MOVIE;
OS_MOVIE* QT_MOVIE_MODEL(QT_MOVIE* movie);
// After tracks were added to the model: they get the toolkit's per-track state (enabled, unity
// volume, centred, not metered); the other tracks keep theirs.
void QT_MOVIE_TRACKS_ADDED(QT_MOVIE* movie);
