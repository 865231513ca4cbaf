// The movie toolkit's exporters: one movie-export component ('spit') for each kind of file the
// toolkit makes (AIFF, WAVE, DV stream, MPEG-4, AVI, MPEG, 3GPP and QuickTime movie), each with a
// settings dialog on the window layer. An exporter's settings travel as a settings container that
// the callers keep as an opaque blob: the toolkit's atom container (os_movie's OS_QTATOM layout)
// holding
//   'vers'  u16 version (1), u16 0, the exporter's subtype and manufacturer (big-endian);
//   'vide'  with 'sptl' (codec, 0, depth, spatial quality), 'tprl' (temporal quality, frame rate
//           16.16, key frame rate), 'wdth' and 'hegt' (16.16), for the kinds with video;
//   'soun'  with 'ssct' (sample coding), 'ssrt' (rate 16.16), 'ssss' (u16 bits), 'sscc' (u16
//           channels), for the kinds with sound;
//   'dvex'  u32 standard and u32 audio mode, for the DV stream.
// The 'vide' and 'soun' atoms are the ones the stream graph reads a compression from. A blob is
// taken only when every atom fits its bytes, the version and the exporter are its own and every
// value is one its dialog offers; any other blob is damaged, and the exporter then starts from
// its defaults (with a log line).
//
// Main thread only (the dialogs run modally on the window layer).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/qv_types.h"
#include "media/qt.h"

struct OS_MOVIE;

constexpr u32 kQT_EXPORT_VERSION = 1;

// What an exporter's dialog edits. The fields of the groups an exporter has not are 0.
typedef struct QtExportSettings {
  u32 subtype, manufacturer;  // the exporter's
  // sound
  u32 rate;         // Hz
  u16 bits;         // 8, 16 or 24
  u16 channels;     // 1 or 2
  // video
  u32 codec;        // four-character code
  u32 quality;      // 0 (least) to 0x400 (lossless)
  u32 frameRate;    // 16.16 frames per second
  u16 width, height;
  // DV stream
  u32 standard;     // 0 PAL, 1 NTSC
  u32 audioMode;    // 0 48 kHz 16-bit stereo, 1 44.1 kHz 16-bit stereo, 2 32 kHz 16-bit stereo,
                    // 3 32 kHz 12-bit four channels
} QtExportSettings;

// ---- the toolkit's component side (the movie layer's QT_COMP_OPEN_EXT and QT_COMP_CLOSE) ----

// The first exporter of the subtype whose manufacturer is the one asked for (0: any); 0 when none.
QTCOMPONENT _QT_EXPORT_OPEN(OSType subType, OSType manufacturer);
// Whether the component is an open exporter; closing one that is not does nothing.
bool _QT_EXPORT_IS(QTCOMPONENT exporter);
void _QT_EXPORT_CLOSE(QTCOMPONENT exporter);
u32 _QT_EXPORT_OPEN_COUNT();  // exporters open now (what tests check no call leaves behind)

// ---- an exporter's calls ----

// Takes stored settings: 0 when taken; a damaged blob logs "[QT EXPORT] Damaged settings" with
// the exporter's name and leaves the defaults (still 0: the dialog opens on them). -50 for a
// component that is no exporter.
i16 QT_EXPORT_SET_SETTINGS(QTCOMPONENT exporter, const u8* data, u32 size);
// Runs the exporter's dialog on the movie's content: the sound choices are offered when it has a
// sound track, the video ones when it has a video track (the DV stream's always). canceled is set
// unless the dialog was confirmed; a confirmed dialog takes the choices. 0, or -50 for a
// component that is no exporter, -108 when the dialog cannot be shown.
i16 QT_EXPORT_DO_USER_DIALOG(QTCOMPONENT exporter, const OS_MOVIE* movie, u8* canceled);
// The exporter's settings as a settings container.
i16 QT_EXPORT_GET_SETTINGS(QTCOMPONENT exporter, std::vector<u8>* out);
// The settings an exporter holds now (false for a component that is no exporter).
bool QT_EXPORT_CURRENT(QTCOMPONENT exporter, QtExportSettings* out);

// ---- the settings container ----

// The defaults of the exporter of that subtype and manufacturer (false when there is none).
bool QT_EXPORT_DEFAULTS(OSType subType, OSType manufacturer, QtExportSettings* out);
void QT_EXPORT_SETTINGS_WRITE(const QtExportSettings* settings, std::vector<u8>* out);
// Reads a blob for the exporter that `out` names (its subtype and manufacturer set); false, out
// untouched, when the blob is damaged for it.
bool QT_EXPORT_SETTINGS_READ(const u8* data, u32 size, QtExportSettings* out);
// A short text of what a blob holds for a settings panel ("H.264, High, 25 fps, 720x576; 48 kHz,
// 16-bit, Stereo"), "Default" for an empty one and "Damaged settings" for one no exporter takes.
void QT_EXPORT_DESCRIBE(const u8* data, u32 size, StringPtr text);

// The dialogs' window layouts, one per exporter.
enum : u16 {
  kQT_EXPORT_DLOG_AIFF = 4930,
  kQT_EXPORT_DLOG_WAVE = 4931,
  kQT_EXPORT_DLOG_DV = 4932,
  kQT_EXPORT_DLOG_MPEG4 = 4933,
  kQT_EXPORT_DLOG_AVI = 4934,
  kQT_EXPORT_DLOG_MPEG = 4935,
  kQT_EXPORT_DLOG_3GPP = 4936,
  kQT_EXPORT_DLOG_MOVIE = 4937,
};
// Their elements: 1 OK, 2 Cancel, then each setting as a label followed by one radio button per
// choice (sound: rate, sample size, channels; video: codec, quality, frame rate, size; DV stream:
// standard, audio mode; the movie: the video settings, then the sound ones).
enum : u16 { kQT_EXPORT_OK = 1, kQT_EXPORT_CANCEL = 2 };
