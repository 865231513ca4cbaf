// The frame renderer (see os_movie_render.h): for every enabled video track, back to front, the
// sample shown at the time is read and decoded by the track's own decompression sequence into
// the picture's rectangle; a track drawn with straight alpha is decoded into a layer of its own
// with its alpha and laid over what is drawn already.
#include "platform/os_movie_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <list>
#include <new>
#include <vector>

#include "platform/os_text.h"

namespace {

constexpr std::uint32_t kVIDE = 0x76696465u;  // 'vide'
constexpr std::uint32_t kTMCD = 0x746D6364u;  // 'tmcd'

struct TrackState {
  std::size_t track = 0;
  std::vector<std::uint8_t> description;  // what the sequence was begun with
  OS_IMGDECODER* decoder = nullptr;
  bool blended = false;                   // decodes into layer
  OS_IMGPICT layer;                       // four components, the size of the rectangle
};

}  // namespace

struct OS_MOVIE_RENDERER {
  OS_IMGPICT* picture;
  OS_RECT dest;
  std::list<TrackState> tracks;  // a list: the sequences keep pointers into their states' layers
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
  for (TrackState& t : (*renderer)->tracks) {
    OS_IMGDECODER_END(&t.decoder);
    OS_IMGPICT_DISPOSE(&t.layer);
  }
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

// The sequence of a track, begun again when its description changed (a new background image)
// or it is now drawn otherwise.
TrackState* _TRACK(OS_MOVIE_RENDERER* r, const OS_MOVIE_TRACK& track, std::size_t index, bool blended, std::int32_t* err) {
  auto it = std::find_if(r->tracks.begin(), r->tracks.end(), [&](const TrackState& s) { return s.track == index; });
  if (it == r->tracks.end()) it = r->tracks.insert(r->tracks.end(), TrackState{index, {}, nullptr, false, {}});
  if (it->decoder && it->description == track.description && it->blended == blended) return &*it;
  OS_IMGDECODER_END(&it->decoder);
  OS_IMGPICT_DISPOSE(&it->layer);
  it->description.clear();
  it->blended = blended;
  OS_IMAGEDESC desc;
  if (!OS_IMAGEDESC_PARSE(track.description.data(), std::uint32_t(track.description.size()), &desc)) {
    *err = kOS_IMG_NO_CODEC;
    return nullptr;
  }
  const OS_RECT whole{0, 0, 32767, 32767};
  const std::int16_t w = std::int16_t(r->dest.right - r->dest.left), h = std::int16_t(r->dest.bottom - r->dest.top);
  if (blended && !OS_IMGPICT_NEW(&it->layer, w, h, kOS_PICT_32BIT_ALPHA, nullptr, 0, false)) {
    *err = kOS_IMG_NO_MEMORY;
    return nullptr;
  }
  *err = blended ? OS_IMGDECODER_BEGIN(&desc, &it->layer, whole, OS_RECT{0, 0, h, w}, 0, &it->decoder)
                 : OS_IMGDECODER_BEGIN(&desc, r->picture, whole, r->dest, 0, &it->decoder);
  if (*err != kOS_IMG_OK) return nullptr;
  it->description = track.description;
  return &*it;
}

// Lays the layer (alpha, red, green, blue bytes) over 32-bit pixels of the same size.
void _BLEND(const OS_IMGPICT* layer, int layerTop, int layerLeft, OS_SURFACE* into, OS_RECT at) {
  for (int y = at.top; y < at.bottom; ++y) {
    const std::uint8_t* s = layer->surface->pixels.data() + std::size_t(y - at.top + layerTop) * layer->rowBytes +
                            std::size_t(layerLeft) * 4;
    std::uint8_t* d = OS_SURF_ROW(into, y) + std::size_t(at.left) * 4;
    for (int x = at.left; x < at.right; ++x, s += 4, d += 4) {
      const unsigned a = s[0];
      for (int c = 1; c < 4; ++c) d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
  }
}

// The decoded layer over the picture's rectangle (clipped to the picture); pictures without
// 32-bit pixels of their own are blended through a 32-bit copy of the part.
bool _LAY_OVER(OS_MOVIE_RENDERER* r, const OS_IMGPICT* layer) {
  OS_IMGPICT* p = r->picture;
  const OS_RECT d = r->dest;
  const OS_RECT clip{std::max<std::int16_t>(d.top, 0), std::max<std::int16_t>(d.left, 0),
                     std::min<std::int16_t>(d.bottom, p->height), std::min<std::int16_t>(d.right, p->width)};
  if (clip.bottom <= clip.top || clip.right <= clip.left) return true;
  const int top = clip.top - d.top, left = clip.left - d.left;
  if (p->surface && p->surface->bitsPerPixel == 32) {
    _BLEND(layer, top, left, p->surface, clip);
    return true;
  }
  const std::int16_t w = std::int16_t(clip.right - clip.left), h = std::int16_t(clip.bottom - clip.top);
  const OS_RECT all{0, 0, h, w};
  OS_IMGPICT part;
  if (!OS_IMGPICT_NEW(&part, w, h, kOS_PICT_32BIT, nullptr, 0, true)) return false;
  bool ok = OS_IMGPICT_COPY(p, clip, &part, all);
  if (ok) {
    _BLEND(layer, top, left, part.surface, all);
    ok = OS_IMGPICT_COPY(&part, all, p, clip);
  }
  OS_IMGPICT_DISPOSE(&part);
  return ok;
}

std::int32_t _DRAW_TRACK(OS_MOVIE_RENDERER* r, const OS_MOVIE* movie, std::size_t i, std::int64_t time, bool blended) {
  std::size_t sample;
  if (!OS_MOVIE_SAMPLE_AT_TIME(movie, i, time, &sample)) return kOS_IMG_OK;
  std::int32_t err = kOS_IMG_OK;
  TrackState* t = _TRACK(r, movie->tracks[i], i, blended, &err);
  if (!t) return err;
  // a damaged file may claim any size: nothing larger than the largest picture is read
  if (movie->tracks[i].samples[sample].size > kOS_SURF_MAX_BYTES) return kOS_IMG_BAD_DATA;
  if (std::int16_t e = OS_MOVIE_READ_SAMPLE(movie, i, sample, &r->sample); e != 0) return e;
  if (r->sample.empty()) return kOS_IMG_BAD_DATA;
  err = OS_IMGDECODER_FRAME(t->decoder, r->sample.data(), std::uint32_t(r->sample.size()));
  if (err == kOS_IMG_OK && blended && !_LAY_OVER(r, &t->layer)) err = kOS_IMG_NO_MEMORY;
  return err;
}

// The picture's own size: the first video track's.
bool _PICTURE_SIZE(const OS_MOVIE* movie, int* width, int* height) {
  for (const OS_MOVIE_TRACK& t : movie->tracks)
    if (t.handler == kVIDE && t.width && t.height) {
      *width = t.width;
      *height = t.height;
      return true;
    }
  return false;
}

// A shown time-code track's caption: its box in the picture filled in its back colour and the time
// code at the time centred in it in its text colour, both scaled with the picture into the
// rectangle. Pictures without pixels of a surface of their own (the YUV kinds) show no caption.
void _DRAW_CAPTION(OS_MOVIE_RENDERER* r, const OS_MOVIE* movie, std::size_t i, std::int64_t time) {
  const OS_MOVIE_TRACK& t = movie->tracks[i];
  const auto& d = t.timeCodeDisplay;
  OS_SURFACE* s = r->picture->surface;
  int pw = 0, ph = 0;
  if (!s || d.width <= 0 || d.height <= 0 || !movie->timeScale || time < 0) return;
  if (!_PICTURE_SIZE(movie, &pw, &ph)) pw = 360, ph = 30;
  const double sx = double(r->dest.right - r->dest.left) / pw, sy = double(r->dest.bottom - r->dest.top) / ph;
  // the caption's place, from the picture into the rectangle, kept to coordinates a surface takes
  const auto at = [](double v) { return std::int16_t(std::clamp(v, -32768.0, 32767.0)); };
  const OS_RECT box{at(r->dest.top + d.y * sy), at(r->dest.left + d.x * sx), at(r->dest.top + (double(d.y) + d.height) * sy),
                    at(r->dest.left + (double(d.x) + d.width) * sx)};
  if (box.bottom <= box.top || box.right <= box.left) return;
  std::uint8_t hmsf[4];
  const std::uint64_t media = std::uint64_t((unsigned __int128)std::uint64_t(time) * t.timeScale / movie->timeScale);
  if (!OS_MOVIE_TIMECODE_AT(movie, i, media, hmsf)) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", hmsf[0], hmsf[1], hmsf[2], hmsf[3]);
  if (n <= 0 || n >= int(sizeof text)) return;
  const OS_RGB fore = s->fore;
  const OS_POINT pen = s->pen;
  const OS_RECT clipWas = s->clip;
  const std::int16_t fontWas = s->textFont;
  const std::uint16_t faceWas = s->textFace, sizeWas = s->textSize;
  const OS_RECT clip = r->dest;
  OS_SURF_SET_CLIP(s, &clip);
  OS_SURF_FILL_RGB(s, box, OS_RGB{d.back[0], d.back[1], d.back[2]});
  const std::int16_t font = std::max<std::int16_t>(OS_TEXT_FAMILY_NUMBER(d.font.c_str()), 0);
  const std::uint16_t face = d.bold ? 1 : 0;
  const std::uint16_t size = std::uint16_t(std::clamp<long>(std::lround((d.size ? d.size : 15) * sy), 1, 1024));
  int ascent = 0, descent = 0, leading = 0;
  OS_TEXT_METRICS(font, face, size, &ascent, &descent, &leading);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const int width = OS_TEXT_WIDTH(font, face, size, bytes, std::size_t(n));
  s->fore = OS_RGB{d.text[0], d.text[1], d.text[2]};
  s->textFont = font;
  s->textFace = face;
  s->textSize = size;
  s->pen.h = at(box.left + (box.right - box.left - width) / 2);
  s->pen.v = at(box.top + (box.bottom - box.top - ascent - descent) / 2 + ascent);
  OS_TEXT_DRAW(s, bytes, std::size_t(n));
  s->fore = fore;
  s->textFont = fontWas;
  s->textFace = faceWas;
  s->textSize = sizeWas;
  s->pen = pen;
  s->clip = clipWas;
}

}  // namespace

std::int32_t OS_MOVIE_RENDER(OS_MOVIE_RENDERER* r, const OS_MOVIE* movie, std::int64_t time, const std::uint8_t* enabled,
                             std::size_t enabledCount, const std::uint8_t* straightAlpha) {
  if (!r || !movie) return kOS_IMG_PARAM;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < movie->tracks.size(); ++i) {
    if (movie->tracks[i].handler != kVIDE) continue;
    if (enabled && i < enabledCount && !enabled[i]) continue;
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [movie](std::size_t a, std::size_t b) { return movie->tracks[a].layer > movie->tracks[b].layer; });
  std::int32_t first = kOS_IMG_OK;  // a track that fails leaves the others drawn
  for (std::size_t i : order) {
    const bool blended = straightAlpha && i < enabledCount && straightAlpha[i];
    const std::int32_t err = _DRAW_TRACK(r, movie, i, time, blended);
    if (first == kOS_IMG_OK) first = err;
  }
  // shown time codes over the picture
  for (std::size_t i = 0; i < movie->tracks.size(); ++i) {
    if (movie->tracks[i].handler != kTMCD || !movie->tracks[i].timeCodeDisplay.shown) continue;
    if (enabled && i < enabledCount && !enabled[i]) continue;
    _DRAW_CAPTION(r, movie, i, time);
  }
  return first;
}
