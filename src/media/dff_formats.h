// The readers and writers behind the media-file object, one family per file format: AIFF/AIFC,
// AVI, raw DV and LEITCH DV, MPEG streams, movies, and the recording wrapper of multi-file
// recordings. The object picks one by the file's format code and feeds it the file layer's events.
//
// AIFF/AIFC (dff_aiff.cpp), DV in AVI (dff_avi.cpp), raw DV and LEITCH DV (dff_dv.cpp), MPEG
// (dff_mpg.cpp) are read, and AIFF headers written. Movies are described by our own atom reader
// (dff_formats.cpp) and read and written through the movie layer (dff_mov.cpp). The recording
// wrapper of the wrapped kinds is in dff_wrapper.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "media/dff.h"

// ---- file hooks of the readers (the file layer's hook signature; refcon = the DFF) ----
u32 _DFF_AIFF_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                             i32 result, void* refcon, std::uintptr_t jobRefcon);
u32 _DFF_AVI_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                            i32 result, void* refcon, std::uintptr_t jobRefcon);
u32 _DFF_DV_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                           i32 result, void* refcon, std::uintptr_t jobRefcon);
u32 _DFF_LDV_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                            i32 result, void* refcon, std::uintptr_t jobRefcon);
u32 _DFF_MPEG_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                             i32 result, void* refcon, std::uintptr_t jobRefcon);
u32 _DFF_MOV_READ_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32 zero, std::uintptr_t d,
                            i32 result, void* refcon, std::uintptr_t jobRefcon);

// ---- sample reads (true when queued; the data comes with event 3) ----
bool _DFF_DV_READ_SAMPLES(DFF* dff, u64 first, u64 count);
bool _DFF_LDV_READ_SAMPLES(DFF* dff, u64 first, u64 count);
bool _DFF_AVI_READ_SAMPLES(DFF* dff, u32 frame, u32 kind, u32 dataType);
bool _DFF_MPG_READ_SAMPLES(DFF* dff, u64 first, u64 count);
bool _DFF_MOV_READ_SAMPLES(DFF* dff, u64 first, u64 count);

// ---- shared by the readers ----
// A synchronous positioned read of the object's file that raises no hook; true when all count
// bytes were read (got, may be NULL, says how many were).
bool _DFF_HEAD_READ(DFF* dff, u64 at, void* buffer, u32 count, u32* got);
// The size of the object's file; 0 when it is not a regular file.
u64 _DFF_FILE_SIZE(DFF* dff);
// Raw DV and LEITCH descriptions into the object's description; false rejects the file.
bool _DFF_DV_DESCRIBE(DFF* dff);
bool _DFF_LDV_DESCRIBE(DFF* dff);
// AIFF/AIFC: the description from the file's chunks; the 80-bit rate as 16.16; the header bytes
// of a file holding dataBytes of samples.
bool _DFF_AIFF_HEADER_TO_PROPS(DFF* dff);
u32 _DFF_AIFF_HEADER_TO_PROPS_EX80TOFixed(const u8* extended);
std::vector<u8> _DFF_AIFF_HEADER_BYTES(const DATADESCRIPTION& description, u64 dataBytes, u32 sampleFrames);

// AVI: the chunk walk (logs each chunk, tag "DFF", level 2) and index; false rejects the file.
bool _DFF_AVI_DESCRIBE(DFF* dff);

// ---- writers ----
// The AIFF writer's view of the file layer's events; true when it consumed the event.
bool _DFF_AIFF_WRITE_CPFS_HOOK(DFF* dff, i32 event, void* data, u32 bytes, std::uintptr_t d, i32 result);
bool _DFF_AIFF_WRITE_HEADER(DFF* dff);
// Raw video samples at the write position: count x bytes per sample when bytes is 0.
bool _DFF_RAW_WRITE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block);
bool _DFF_MPG_WRITE_SAMPLES(DFF* dff, u64 count, const void* data, u64 bytes, MEMOBJ* block);
bool _DFF_AVI_WRITE_SAMPLES(DFF* dff, const void* data, u64 bytes, MEMOBJ* block);

// ---- movies ----
// A movie's frame count: duration / time scale x the frame rate of the process-wide time-code
// format (29.97 for 30 drop-frame), truncated; 0 for a time scale of 0.
u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 timeScale, u64 duration);
// _DFF_MOVIE_DESCRIBE with the movie's file, quoted in log entries (may be NULL).
bool _DFF_MOVIE_DESCRIBE_AS(DFF_READ_FN read, u64 fileSize, void* refcon, const QVFSSPEC* movie,
                            DATADESCRIPTION* out);
// Opens and describes a movie for reading without our file hook (DFF_OPEN without flags 16, 32).
bool _DFF_MOV_OPEN(DFF* dff);
// Describes the open movie into the object's description; true when it holds samples or tracks.
bool _DFF_MOV_DESCRIBE(DFF* dff);
bool _DFF_MOV_CREATE(DFF* dff);
bool _DFF_MOV_ADD_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data, u32 bytesLo,
                          u32 bytesHi, MEMOBJ* block);
bool _DFF_MOV_DISPOSE(DFF* dff);
// Resolves a movie's alias record to the file it names, beside the movie (relative_to, may be
// NULL) or in the program's media roots; true when the file exists there. Every target found
// outside those folders is refused and logged.
bool _DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(const void* alias, u32 size, const QVFSSPEC* relativeTo, QVFSSPEC* out);

// ---- the recording wrapper (dff_wrapper.cpp) ----
#include "media/dff_wrapper.h"
