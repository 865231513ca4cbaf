// The movie layer's asynchronous side: movies opened, created and disposed on a worker thread with
// their completion reported on the main thread, the append job that splices the newly written part
// of a growing movie file into the movie on screen, the export settings call and the movie checks
// made before a movie is used (whether the files its data references name are there).
//
// Worker jobs are serialised by the movie layer's mutex: a job takes it when it starts on its worker
// and its completion gives it back on the main thread, so at most one job is between those points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"
#include "media/qt.h"

struct OS_MOVIE_TRACK;

// Hook events.
enum : u32 {
  kQT_MOVIEA_OPENED = 0,
  kQT_MOVIEA_OPEN_FAILED = 2,
  kQT_MOVIEA_DISPOSED = 3,
};

typedef void (*QT_MOVIEA_HOOK)(QT_MOVIE* movie, u32 event, u32, u32, u32, u32 refcon);

// Starts opening the file (or, with kQT_OPEN_CREATE or without a spec, making a new movie in the
// time base's scale) on a worker and answers the record at once; NULL when the layer does not run,
// is older than version 7, or the job cannot start. The record may be used once the hook reported
// event 0; after event 0 or 2 the owner disposes it with QT_MOVIEA_DISPOSE.
QT_MOVIE* QT_MOVIEA_CREATE(const QVFSSPEC* spec, u32 flags, QT_MOVIEA_HOOK hook, u32 refcon);
// Clears the caller's pointer and disposes the object on a worker; the hook reports event 3 just
// before the record is freed. True when the job started (or the object was already being disposed);
// a job that cannot start disposes on the main thread at once (event 3 too) and answers false.
bool QT_MOVIEA_DISPOSE(QT_MOVIE** movie);
// Starts an append job unless one runs: 1 when one runs, for NULL and when the job started, 0 when
// it failed to start.
u8 QT_MOVIE_APPEND_NEW_PIECES(QT_MOVIE* movie);
// The settings dialog of the exporter of an export kind (2 AIFF, 3 WAVE, 4 DV stream, 5 MPEG-4,
// 6 AVI, 7 to 10 MPEG, 11 3GPP, 13 hinted movie, any other a movie; see qt_export.h), with menu
// key shortcuts off while it runs. It starts from the stored settings (size bytes; an empty area
// or none: the defaults; settings larger than maxSize or damaged: the defaults, logged) and on
// OK stores the new ones with their size. True when confirmed and stored (kind 13 counts as never
// cancelled); false for a kind no exporter serves, for Cancel, and for new settings larger than
// maxSize, which are refused with a log line while the stored ones stay as they were.
bool QT_MOVIE_CONVERT_CONFIG(u32 kind, u8 withSound, u8 withVideo, u8* settings, u16* size, u16 maxSize);
// The exporter component of an export kind (0 when none is there); closed with QT_COMP_CLOSE.
QTCOMPONENT _QT_MOVIE_CONVERT_OPEN_COMPONENT(u32 kind);
// Lays a one-image background track (layer 31660, the back) under a movie made with movie storage
// (kQT_OPEN_STORAGE): kind 1 black, 2 white, 3 chess board, 4 colour bars, above 5 a framework
// block holding a 'PICT' (0 and 5 are refused). A zero width or height comes from the natural
// box (else the movie box), a zero duration is the movie's. The image is one 'rle ' sample in
// media of the time base's scale; a second background replaces the media of the same track.
// False, the movie unchanged, unless enable is set and it all worked.
bool QT_MOVIE_SET_BACKGROUND(QT_MOVIE* movie, std::uintptr_t kind, u32 width, u32 height, u32 duration, u8 enable);

// Worker entries and completions.
u32 _QT_MOVIEA_OPEN_THREAD(struct QVASYNC* job, void* movie);
void _QT_MOVIEA_OPEN_THREAD_DONE(struct QVASYNC* job, u32 result, u32 out, void* movie);
u32 _QT_MOVIEA_DISPOSE_THREAD(struct QVASYNC* job, void* movie);
void _QT_MOVIEA_DISPOSE_THREAD_DONE(struct QVASYNC* job, u32 result, u32 out, void* movie);
void _QT_MOVIE_APPEND_NEW_PIECES_HOOK(QT_MOVIE* copy, u32 event, u32, u32, u32, u32 cookie);

#ifdef TAVIK_TEST_SEAMS
// Makes the next worker jobs fail to start (tests of the paths taken then).
void _QT_MOVIEA_TEST_REFUSE_JOBS(u8 refuse);
#endif
// Records made by QT_MOVIEA_CREATE and not yet freed (what a shutdown or a test waits for).
u32 _QT_MOVIEA_LIVE();

// Data reference `index` (from 1) of a media. `spec` names the movie's own file on entry and the
// referenced file on return when an alias was resolved. flags (may be NULL) get 2 for a reference
// to the movie file itself and 1 for another file. True for references that need no file, for a
// media without that reference and for a resolved alias (with mustExist: whose file exists).
bool _QT_MOVIE_ANALYZE_GET_DATAREF(const OS_MOVIE_TRACK* media, i16 index, QVFSSPEC* spec, u32* flags, u8 mustExist);
