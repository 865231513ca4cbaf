// Movie importers: media files that are not movie files open as movies of one sound track, so
// that the movie layer plays them as it plays a movie's sound. AIFF/AIFC and WAVE files of 8- or
// 16-bit PCM are read in place by our own readers; MP3, M4A, AVI, MPEG and raw DV files (and PCM
// our readers do not play) are decoded through FFmpeg into 16-bit samples as the movie is read.
// Files of type 'PLAY' (play lists) are refused. A file is taken by its first bytes, never by
// its name, and only FFmpeg's demuxer for the format found is used on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OS_MOVIE;

// Whether the file is one for the importers rather than the movie file reader.
bool OS_MOVIE_IMPORT_TAKES(const std::string& path);
// Opens the file as a movie of one sound track; kOS_ERR_MOVIE_BAD when no importer can read it
// (not a format of theirs, no sound, a damaged file, a play list).
std::int16_t OS_MOVIE_IMPORT_OPEN(const std::string& path, OS_MOVIE* out);
// A sample of an imported movie: true when the importer answered (its result in *err), false when
// the sample is read from its file as it stands.
bool OS_MOVIE_IMPORT_READ(const OS_MOVIE* movie, std::size_t track, std::size_t index, std::vector<std::uint8_t>* out,
                          std::int16_t* err);
