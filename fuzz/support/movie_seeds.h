// Seed movies of the fuzz programs that read movie files, written by our own movie writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "framework/qv_types.h"
#include "platform/os_movie.h"
#include "fuzz_seeds.h"

// Saves a movie of time scale `scale` at path: a 64 x 48 'dvc ' picture track of `frames`
// 4-byte samples, then what `more` adds (given the movie and the picture track); the file's bytes
// become the seed `name`.
inline void FUZZ_SEED_MOVIE(const std::string& path, std::uint32_t scale, int frames, const char* name,
                            const std::function<void(OS_MOVIE&, std::size_t)>& more) {
  std::remove(path.c_str());
  OS_MOVIE m;
  OS_MOVIE_NEW(path, scale, &m);
  const std::size_t v =
      OS_MOVIE_ADD_TRACK(&m, FOURCC("vide"), 25, 64, 48, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvc "), 64, 48));
  const std::uint8_t frame[4] = {1, 2, 3, 4};
  for (int i = 0; i < frames; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame, 4, 1);
  if (more) more(m, v);
  if (OS_MOVIE_SAVE(&m) == 0) FUZZ_SEED(name, FUZZ_FILE_BYTES(path));
}
