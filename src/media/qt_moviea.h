// Movie checks made on the movie layer's behalf before a movie is used: whether the files its
// data references name are there. References resolve only through the alias resolver (beside the
// movie and in the program's media roots), never by searching volumes.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

struct OS_MOVIE_TRACK;

// Data reference `index` (from 1) of a media. `spec` names the movie's own file on entry and the
// referenced file on return when an alias was resolved. flags (may be NULL) get 2 for a reference
// to the movie file itself and 1 for another file. True for references that need no file, for a
// media without that reference and for a resolved alias (with mustExist: whose file exists).
bool _QT_MOVIE_ANALYZE_GET_DATAREF(const OS_MOVIE_TRACK* media, i16 index, QVFSSPEC* spec, u32* flags, u8 mustExist);
