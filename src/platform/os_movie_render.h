// The movie toolkit's frame renderer: the picture of a movie at a movie time, drawn from its
// enabled video tracks, the back layer first (the largest layer number), each track's frame
// decoded by the image codecs and scaled into a rectangle of a picture in any of their kinds
// (32-bit, '2vuy', 'v210' among them). A renderer keeps one decompression sequence per track,
// begun again only when the track's sample description changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_imgcodec.h"
#include "platform/os_movie.h"

typedef struct OS_MOVIE_RENDERER OS_MOVIE_RENDERER;

// A renderer drawing into destRect of the picture (which stays the caller's).
std::int32_t OS_MOVIE_RENDERER_BEGIN(OS_IMGPICT* picture, OS_RECT destRect, OS_MOVIE_RENDERER** out);
// Draws the movie as it is at time (in the movie's time scale). enabled (may be NULL) holds one
// byte per track, 0 leaving the track out. kOS_IMG_OK also when no track shows anything then
// (the picture is left as it was); else the first track's error (the other tracks are drawn).
// straightAlpha (may be NULL; enabledCount bytes like enabled) marks the tracks drawn with
// straight alpha: their frames' alpha lays them over what is behind them instead of covering it.
std::int32_t OS_MOVIE_RENDER(OS_MOVIE_RENDERER* renderer, const OS_MOVIE* movie, std::int64_t time,
                             const std::uint8_t* enabled, std::size_t enabledCount,
                             const std::uint8_t* straightAlpha = nullptr);
void OS_MOVIE_RENDERER_END(OS_MOVIE_RENDERER** renderer);  // NULL accepted

// The sample a track shows at a movie time, through its edits (none: the media from the
// movie's start); false in an empty edit or past the track's end.
bool OS_MOVIE_SAMPLE_AT_TIME(const OS_MOVIE* movie, std::size_t track, std::int64_t time, std::size_t* index);
