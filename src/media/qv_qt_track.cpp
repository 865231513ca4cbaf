// Track helpers of the framework's movie objects: module track ids, finding tracks by id or kind,
// the object's table of track information, per-track properties (channel labels, names, volume,
// balance, levels) and the time-code caption at the bottom of the picture.
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/qv_ui_services.h"
#include "framework/tools.h"
#include "media/qv_qt.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// The kind a media handler type counts as for ids and lookups by id (0: none).
u32 _KIND(u32 h) {
  // These numbers form the high half of a track id. 'MPEG' counts as sound here but as video in
  // _FIRST_TYPE, and 'twen' has a kind of its own here but goes with text there, so the two
  // mappings cannot replace each other.
  if (h == F("vide") || h == F("m2v ")) return 1;
  if (h == F("soun") || h == F("musi") || h == F("MPEG")) return 2;
  if (h == F("twen")) return 4;
  if (h == F("text")) return 5;
  if (h == F("tmcd")) return 6;
  return 0;
}

// Whether a handler type is of the kind for QV_QT_TRACK_FIND_FIRST_BY_TYPE.
bool _FIRST_TYPE(u32 h, u16 kind) {
  switch (kind) {
    case 1: return h == F("vide") || h == F("m2v ") || h == F("MPEG");
    case 2: return h == F("soun") || h == F("musi");
    case 5: return h == F("text") || h == F("twen");
    case 6: return h == F("tmcd");
    default: return false;
  }
}

// Checks the index against the model's tracks only. Code that goes on to index m->tracks calls
// QVQT_MOVIE_SYNC_TRACKS first.
bool _VALID(const QVQTMOVIE* m, i32 track) { return m && track >= 0 && size_t(track) < m->model.tracks.size(); }

// Track and media share one index, and each output may be null.
void _OUT(i32* track, i32* media, u32* qtTrackId, i32 t, u32 qtId) {
  if (track) *track = t;
  if (media) *media = t;
  if (qtTrackId) *qtTrackId = qtId;
}

const QVQTTRACKINFO* _INFO(const QVQTTHING* o, u32 id) {
  // Id 0 is refused because unused entries of the table are zeroed; a search for 0 would otherwise
  // return one of them.
  if (!o || !o->trackInfos || !id) return nullptr;
  for (u16 i = 0; i < o->trackInfoCount; ++i)
    if (o->trackInfos[i].id == id) return &o->trackInfos[i];
  return nullptr;
}

// The channel labels of a sound track: its layout, or one unknown label per channel of its first
// description when it has none.
bool _LABELS(const QVQTMOVIE* m, i32 track, std::vector<u32>* labels) {
  labels->clear();
  if (!_VALID(m, track)) return false;
  const OS_MOVIE_TRACK& t = m->model.tracks[size_t(track)];
  if (OS_MOVIE_CHANNEL_LAYOUT(&t, labels)) return true;
  // The channel count is the big-endian 16-bit value at byte 24, hence the minimum length. A count
  // of 2 gives two labels of 0xFFFFFFFF; a shorter description leaves the list empty, and the
  // result is still true.
  if (t.description.size() >= 28) labels->assign(OS_BE16(t.description.data() + 24), 0xFFFFFFFFu);
  return true;
}

void _PSTR(StringPtr out, const std::string& s) {
  // A Pascal string: the length byte holds at most 255, so longer text is cut, and out needs room
  // for up to 256 bytes.
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

}  // namespace

// An id is the kind in the high half and a number within that kind, from 1, in the low half:
// 0x20003 is the third sound track. The result is the index plus 1, so 0 can mean not found; the
// outputs are then left untouched.
i16 _QV_QT_MOVIE_TRACKID_2_INDEX(QVQTMOVIE* m, u32 id, i32* track, u32* qtTrackId) {
  if (!m) return 0;
  u32 counters[7] = {1, 1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < m->model.tracks.size(); ++i) {
    const u32 kind = _KIND(m->model.tracks[i].handler);
    if (!kind) continue;
    const u32 n = counters[kind]++;
    // Only the first time-code track has an id; later ones are passed over.
    if (kind == 6 && n > 1) continue;
    if (kind == (id & 0xF0000) >> 16 && n == (id & 0xFFFF)) {
      if (track) *track = i32(i);
      if (qtTrackId) *qtTrackId = m->model.tracks[i].id;
      return i16(i + 1);
    }
  }
  return 0;
}

// The reverse of the lookup above, and it must count in the same way. A track index of 0 or more
// decides alone; with a negative one the toolkit's id is compared, and 0 matches nothing.
u32 _QV_QT_MOVIE_TRACK_2_TRACKID(QVQTMOVIE* m, i32 track, u32 qtTrackId) {
  if (!m) return 0;
  u32 counters[7] = {1, 1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < m->model.tracks.size(); ++i) {
    const u32 kind = _KIND(m->model.tracks[i].handler);
    if (!kind) continue;
    // Counted before the match is tested, so that earlier tracks of the kind raise the number.
    // With one video and two sound tracks, index 2 gives 2 * 65536 + 2 = 131074.
    const u32 n = counters[kind]++;
    const bool match = track >= 0 ? size_t(track) == i : qtTrackId && m->model.tracks[i].id == qtTrackId;
    if (!match) continue;
    if (kind == 6 && n > 1) return 0;
    return kind * 65536 + n;
  }
  return 0;
}

i16 QV_QT_TRACK_FIND_BY_ID(QVQTTHING* o, u32 id, i32* track, i32* media, u32* qtTrackId) {
  // The outputs are reset before anything can fail, so callers may test track for -1.
  _OUT(track, media, qtTrackId, -1, 0);
  if (!o || !o->movie) return 0;
  const u32 kind = id >> 16, ordinal = id & 0xFFFF;
  u32 n = 0;
  const auto& tracks = o->movie->model.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (_KIND(tracks[i].handler) != kind) continue;
    ++n;
    // A number of 0 in the id asks for the first track of the kind.
    if (ordinal == 0 || n == ordinal) {
      _OUT(track, media, qtTrackId, i32(i), tracks[i].id);
      return i16(i + 1);
    }
  }
  return 0;
}

// The result does not tell success: without a movie it is 1, and when nothing matches it is the
// track count plus 1, so 4 for three tracks. Test track for -1 instead.
i16 QV_QT_TRACK_FIND_FIRST_BY_TYPE(QVQTTHING* o, u16 kind, u8 enabledOnly, i32* track, i32* media, u32* qtTrackId) {
  _OUT(track, media, qtTrackId, -1, 0);
  if (!o || !o->movie) return 1;
  QVQTMOVIE* m = o->movie;
  // The loop reads m->tracks with indexes of the model's list, so the two have to be in step
  // first.
  QVQT_MOVIE_SYNC_TRACKS(m);
  const auto& tracks = m->model.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!_FIRST_TYPE(tracks[i].handler, kind)) continue;
    if (enabledOnly && !m->tracks[i].enabled) continue;
    _OUT(track, media, qtTrackId, i32(i), tracks[i].id);
    return i16(i + 1);
  }
  return i16(tracks.size() + 1);
}

bool QV_QT_TC_SET_VISIBLE(QVQTMOVIE* m, i32 tc, i32 video, u8 visible, u16 textSize) {
  if (!_VALID(m, tc) || m->model.tracks[size_t(tc)].handler != F("tmcd")) return false;
  QVQT_MOVIE_SYNC_TRACKS(m);
  OS_MOVIE_TRACK& t = m->model.tracks[size_t(tc)];
  auto& d = t.timeCodeDisplay;
  d.font = "Courier";
  d.bold = 1;
  d.size = textSize ? textSize : 15;
  d.text[0] = d.text[1] = d.text[2] = 0xCFFF;
  d.back[0] = d.back[1] = d.back[2] = 0x5000;
  // Pascal strings with the length in front, 7 and 11. Each literal is split after the length
  // because the next character is a hex digit and would otherwise become part of the escape.
  const u8 font[] = "\x07"
                    "Courier";
  const u8 sample[] = "\x0B"
                      "00:00:00:00";
  i16 w = 0, ascent = 0, descent = 0;
  QV_UI_TEXT_MEASURE(font, d.size, 1, sample, &w, &ascent, &descent);
  const i16 width = i16(w + 25), height = i16(ascent + descent);
  // Stands in for the picture size when there is no valid video track, such as the -1 left by a
  // search that found none.
  i32 pw = 360, ph = 30;
  if (_VALID(m, video)) {
    pw = m->model.tracks[size_t(video)].width;
    ph = m->model.tracks[size_t(video)].height;
  }
  t.width = u16(width);
  t.height = u16(height);
  d.width = width;
  d.height = height;
  // Centred on the bottom edge. For a 640 x 480 picture and a caption of 157 x 18, x is 320 - 78 =
  // 242 and y is 480 - 18 = 462.
  d.x = i16(pw / 2 - width / 2);
  d.y = i16(ph - height);
  // Visibility is kept twice, in the framework's track and in the model's display record, and both
  // are set together.
  m->tracks[size_t(tc)].enabled = visible ? 1 : 0;
  d.shown = visible ? 1 : 0;
  return true;
}

bool _QV_QT_TRACK_GET_INFO(QVQTTHING* o, u32 id, QVQTTRACKINFO* out, i32 track, i32 media) {
  std::memset(out, 0, sizeof *out);
  out->kind = id >> 16;
  out->id = id;
  // Stays -1 when the track is not valid. The method returns true even then, so handler is what
  // tells whether a track was found.
  out->handler = -1;
  if (!o || !_VALID(o->movie, track)) return true;
  (void)media;
  QVQTMOVIE* m = o->movie;
  QVQT_MOVIE_SYNC_TRACKS(m);
  const OS_MOVIE_TRACK& t = m->model.tracks[size_t(track)];
  out->handler = track;
  const u16 mode = m->tracks[size_t(track)].graphicsMode;
  // The state bits are only added here, also the time-code one below; a later call for another
  // track does not take them away.
  if (out->kind == 1 && (mode == 256 || mode == 260)) o->state |= kQVQT_STRAIGHT_ALPHA;
  size_t descriptions = t.description.empty() ? 0 : 1 + t.moreDescriptions.size();
  if (out->kind == 2)
    for (size_t i = 0; i < descriptions; ++i) {
      const std::vector<u8>& d = i ? t.moreDescriptions[i - 1] : t.description;
      if (d.size() < 28) continue;
      // Channels and bits are each the largest over all descriptions and may come from different
      // ones: 2 channels of 24 bits and 6 of 16 give 6 and 24.
      const u16 ch = OS_BE16(d.data() + 24), bits = OS_BE16(d.data() + 26);
      if (ch > out->channels) out->channels = ch;
      if (bits > out->bits) out->bits = bits;
    }
  if (out->kind == 6) o->state |= kQVQT_HAS_TIMECODE;
  // The labels are looked up through the id, not the track argument, so the two have to name the
  // same track.
  if (out->kind == 2 && QV_QT_TRACK_GET_PROPERTY(o, id, 1, &out->labels)) out->flags |= kQVQT_INFO_LABELS;
  if (descriptions == 0) out->flags |= kQVQT_INFO_NO_DESCRIPTION;
  if (descriptions > 1) out->flags |= kQVQT_INFO_MANY_DESCRIPTIONS;
  return true;
}

bool _QV_QT_TRACK_UPDATE_TRACK_INFOS(QVQTTHING* o) {
  if (!o) return false;
  const size_t n = o->movie ? o->movie->model.tracks.size() : 0;
  // The table is reallocated only when the number of tracks changes. Entry i belongs to model
  // track i, and the memory comes from calloc, so it has to be released with free.
  if (n != o->trackInfoCount || (n && !o->trackInfos)) {
    std::free(o->trackInfos);
    o->trackInfos = nullptr;
    o->trackInfoCount = 0;
    if (n) {
      o->trackInfos = static_cast<QVQTTRACKINFO*>(std::calloc(n, sizeof(QVQTTRACKINFO)));
      if (!o->trackInfos) return false;
      o->trackInfoCount = u16(n);
    }
  }
  if (!n) return true;
  QVQTMOVIE* m = o->movie;
  QVQT_MOVIE_SYNC_TRACKS(m);
  for (size_t i = 0; i < n; ++i) {
    // A track skipped below keeps this zeroed entry, whose id 0 _INFO never returns.
    std::memset(&o->trackInfos[i], 0, sizeof(QVQTTRACKINFO));
    // The background: laid by the object, or on the back layer of the file it was read from.
    if (m->tracks[i].layer == kQVQT_BACKGROUND_LAYER || m->model.tracks[i].layer == i16(kQVQT_BACKGROUND_LAYER))
      continue;
    // Background tracks get no entry but still count in the numbering: with a background video at
    // index 0, the next video track has the id 65538.
    const u32 id = _QV_QT_MOVIE_TRACK_2_TRACKID(m, i32(i), 0);
    if (!id) continue;
    _QV_QT_TRACK_GET_INFO(o, id, &o->trackInfos[i], i32(i), i32(i));
  }
  return true;
}

bool QV_QT_TRACK_GET_PROPERTY(QVQTTHING* o, u32 id, u32 selector, void* out) {
  if (!o || !out || !o->movie) return false;
  // This selector reads the stored table, which _QV_QT_TRACK_UPDATE_TRACK_INFOS must have filled;
  // the others look at the movie's tracks directly.
  if (selector == 0) {
    const QVQTTRACKINFO* e = _INFO(o, id);
    if (!e) return false;
    std::memcpy(out, e, sizeof *e);
    return true;
  }
  i32 track = -1;
  if (selector != 1 && selector != 6 && selector != 9) return false;
  if (!QV_QT_TRACK_FIND_BY_ID(o, id, &track, nullptr, nullptr)) return false;
  QVQTMOVIE* m = o->movie;
  switch (selector) {
    case 1: {
      if (_KIND(m->model.tracks[size_t(track)].handler) != 2) return false;
      std::vector<u32> labels;
      _LABELS(m, track, &labels);
      QVQTLABELS* r = static_cast<QVQTLABELS*>(out);
      const size_t n = labels.size() < kQVQT_MAX_LABELS ? labels.size() : kQVQT_MAX_LABELS;
      r->count = u16(n);
      r->pad = 0;
      for (size_t i = 0; i < n; ++i) r->labels[i] = labels[i];
      // A track without labels gives false, with a count of 0 already written.
      return n != 0;
    }
    case 6: {
      static const char* const kNames[] = {"Unknown Track ", "Video Track ", "Sound Track ", "Effect Track "};
      // Kinds outside 1 to 3 share the first name: 0x10001 gives "Video Track 1" and 0x50002
      // "Unknown Track 2".
      const u32 kind = id >> 16;
      _PSTR(static_cast<StringPtr>(out), std::string(kind >= 1 && kind <= 3 ? kNames[kind] : kNames[0]) +
                                             std::to_string(id & 0xFFFF));
      return true;
    }
    case 9: {
      QVQTTRACKINFO info;
      _QV_QT_TRACK_GET_INFO(o, id, &info, track, track);
      QVQT_MOVIE_SYNC_TRACKS(m);
      m->tracks[size_t(track)].metering = 1;
      // Allocated at the first request and kept by the object. The block starts with the 4-byte
      // count, followed by one f32 per channel; 18 channels take 76 of its 256 bytes.
      if (!o->levels) {
        o->levels = static_cast<u8*>(std::calloc(1, 256));
        if (!o->levels) return false;
      }
      // At most 18 channels reach the record; the rest are not metered.
      u32 count = info.channels < kQVQT_LEVEL_CHANNELS ? info.channels : kQVQT_LEVEL_CHANNELS;
      std::memcpy(o->levels, &count, 4);
      if (!count) return false;
      f32* buffer = reinterpret_cast<f32*>(o->levels + 4);
      // The caller's record is filled only after the levels were read, so a false return leaves it
      // unchanged.
      if (!QVQT_MOVIE_TRACK_LEVELS(m, track, u16(count), buffer)) return false;
      QVQTLEVELS* r = static_cast<QVQTLEVELS*>(out);
      r->four = 4;
      r->count = u16(count);
      for (u32 i = 0; i < count; ++i) {
        r->channel[i] = u16(i + 1);
        r->level[i] = buffer[i];
      }
      return true;
    }
  }
  return false;
}

bool QV_QT_TRACK_SET_PROPERTY(QVQTTHING* o, u32 id, u32 selector, const void* value, u32 a, u32 b) {
  (void)b;
  if (!o || !o->movie) return false;
  QVQTMOVIE* m = o->movie;
  QVQT_MOVIE_SYNC_TRACKS(m);
  // Handled before the null test because it takes its setting from a and not from value. The first
  // enabled video track gives the place of the caption.
  if (selector == 2) {
    i32 tc = -1, video = -1;
    if (!QV_QT_TRACK_FIND_BY_ID(o, id, &tc, nullptr, nullptr)) return false;
    QV_QT_TRACK_FIND_FIRST_BY_TYPE(o, 1, 1, &video, nullptr, nullptr);
    return QV_QT_TC_SET_VISIBLE(m, tc, video, u8(a != 0), 0);
  }
  if (selector != 1 && selector != 7 && selector != 8) return false;
  if (!value) return false;
  i32 track = -1;
  if (!QV_QT_TRACK_FIND_BY_ID(o, id, &track, nullptr, nullptr)) return false;
  switch (selector) {
    case 1: {
      OS_MOVIE_TRACK& t = m->model.tracks[size_t(track)];
      if (_KIND(t.handler) != 2) return false;
      const QVQTLABELS* r = static_cast<const QVQTLABELS*>(value);
      std::vector<u32> labels;
      _LABELS(m, track, &labels);
      // At most as many labels as the track has are replaced; the rest keep their values. Giving 2
      // labels to a 6-channel track changes the first two and stores all six again.
      size_t n = r->count;
      if (n > labels.size()) n = labels.size();
      if (n > kQVQT_MAX_LABELS) n = kQVQT_MAX_LABELS;
      for (size_t i = 0; i < n; ++i) labels[i] = r->labels[i];
      OS_MOVIE_SET_CHANNEL_LAYOUT(&t, labels);
      return true;
    }
    case 7: {
      f32 percent;
      std::memcpy(&percent, value, 4);
      // The percentage is scaled so that 256 is full volume: 100 gives 256 and 50 gives 128.
      m->tracks[size_t(track)].volume = i16(percent / 100.0f * 256.0f);
      return true;
    }
    case 8: {
      const QVQTTRACKINFO* e = _INFO(o, id);
      // The index comes from the stored table, which can be older than the movie's present tracks,
      // so it is checked again before use.
      if (!e || !_VALID(m, e->handler)) return false;
      f32 v;
      std::memcpy(&v, value, 4);
      // The value is centred on 100: 0 gives -256, 100 gives 0, 150 gives 128 and 200 gives 256.
      m->tracks[size_t(e->handler)].balance = i16((v - 100.0f) / 100.0f * 256.0f);
      return true;
    }
  }
  return false;
}
