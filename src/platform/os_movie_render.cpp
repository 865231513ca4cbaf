// The frame renderer (see os_movie_render.h): for every enabled video track, back to front, the
// sample shown at the time is read and decoded by the track's own decompression sequence into
// the picture's rectangle.
#include "platform/os_movie_render.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kVIDE = 0x76696465u;  // 'vide'

struct TrackState {
  std::size_t track = 0;
  std::vector<std::uint8_t> description;  // what the sequence was begun with
  OS_IMGDECODER* decoder = nullptr;
};

}  // namespace

struct OS_MOVIE_RENDERER {
  OS_IMGPICT* picture;
  OS_RECT dest;
  std::vector<TrackState> tracks;
  std::vector<std::uint8_t> sample;
};

std::int32_t OS_MOVIE_RENDERER_BEGIN(OS_IMGPICT* picture, OS_RECT destRect, OS_MOVIE_RENDERER** out) {
  if (!out) return kOS_IMG_PARAM;
  *out = nullptr;
  if (!picture || picture->width <= 0 || destRect.bottom <= destRect.top || destRect.right <= destRect.left)
    return kOS_IMG_PARAM;
  auto* r = new (std::nothrow) OS_MOVIE_RENDERER{picture, destRect, {}, {}};
  if (!r) return kOS_IMG_NO_MEMORY;
  *out = r;
  return kOS_IMG_OK;
}

void OS_MOVIE_RENDERER_END(OS_MOVIE_RENDERER** renderer) {
  if (!renderer || !*renderer) return;
  for (TrackState& t : (*renderer)->tracks) OS_IMGDECODER_END(&t.decoder);
  delete *renderer;
  *renderer = nullptr;
}

bool OS_MOVIE_SAMPLE_AT_TIME(const OS_MOVIE* movie, std::size_t track, std::int64_t time, std::size_t* index) {
  if (!movie || track >= movie->tracks.size() || time < 0 || !movie->timeScale) return false;
  const OS_MOVIE_TRACK& t = movie->tracks[track];
  if (!t.timeScale) return false;
  using Wide = unsigned __int128;
  std::uint64_t mediaTime = 0;
  if (t.edits.empty()) {
    mediaTime = std::uint64_t(Wide(std::uint64_t(time)) * t.timeScale / movie->timeScale);
  } else {
    std::uint64_t start = 0;
    bool found = false;
    for (const OS_MOVIE_EDIT& e : t.edits) {
      if (std::uint64_t(time) < start + e.duration) {
        if (e.mediaTime < 0) return false;
        // movie time into the edit, in media units at the edit's rate (16.16)
        const Wide into = Wide(std::uint64_t(time) - start) * t.timeScale * e.rate / movie->timeScale / 65536u;
        mediaTime = std::uint64_t(e.mediaTime) + std::uint64_t(into);
        found = true;
        break;
      }
      start += e.duration;
    }
    if (!found) return false;
  }
  return OS_MOVIE_SAMPLE_AT(&t, mediaTime, index);
}

namespace {

// The sequence of a track, begun again when its description changed (a new background image).
OS_IMGDECODER* _DECODER(OS_MOVIE_RENDERER* r, const OS_MOVIE_TRACK& track, std::size_t index, std::int32_t* err) {
  auto it = std::find_if(r->tracks.begin(), r->tracks.end(), [&](const TrackState& s) { return s.track == index; });
  if (it == r->tracks.end()) it = r->tracks.insert(r->tracks.end(), TrackState{index, {}, nullptr});
  if (it->decoder && it->description == track.description) return it->decoder;
  OS_IMGDECODER_END(&it->decoder);
  it->description.clear();
  OS_IMAGEDESC desc;
  if (!OS_IMAGEDESC_PARSE(track.description.data(), std::uint32_t(track.description.size()), &desc)) {
    *err = kOS_IMG_NO_CODEC;
    return nullptr;
  }
  const OS_RECT whole{0, 0, 32767, 32767};
  *err = OS_IMGDECODER_BEGIN(&desc, r->picture, whole, r->dest, 0, &it->decoder);
  if (*err == kOS_IMG_OK) it->description = track.description;
  return it->decoder;
}

}  // namespace

std::int32_t OS_MOVIE_RENDER(OS_MOVIE_RENDERER* r, const OS_MOVIE* movie, std::int64_t time, const std::uint8_t* enabled,
                             std::size_t enabledCount) {
  if (!r || !movie) return kOS_IMG_PARAM;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < movie->tracks.size(); ++i) {
    if (movie->tracks[i].handler != kVIDE) continue;
    if (enabled && i < enabledCount && !enabled[i]) continue;
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [movie](std::size_t a, std::size_t b) { return movie->tracks[a].layer > movie->tracks[b].layer; });
  for (std::size_t i : order) {
    std::size_t sample;
    if (!OS_MOVIE_SAMPLE_AT_TIME(movie, i, time, &sample)) continue;
    std::int32_t err = kOS_IMG_OK;
    OS_IMGDECODER* d = _DECODER(r, movie->tracks[i], i, &err);
    if (!d) return err;
    if (std::int16_t e = OS_MOVIE_READ_SAMPLE(movie, i, sample, &r->sample); e != 0) return e;
    if (r->sample.empty()) return kOS_IMG_BAD_DATA;
    err = OS_IMGDECODER_FRAME(d, r->sample.data(), std::uint32_t(r->sample.size()));
    if (err != kOS_IMG_OK) return err;
  }
  return kOS_IMG_OK;
}
