// Media information: records, byte order, text forms, and the file calls, which lean on the sound
// layer and the metadata readers.
#include "media/media.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/str.h"
#include "framework/tools.h"
#include "media/sm.h"

namespace {

void _SWAP16(u16* v) { *v = u16(M2I_S(*v)); }
void _SWAP32(u32* v) { *v = M2I_L(*v); }

// The text of a fixed-size field: a length byte that claims more than the field holds (a record
// from a peer or a damaged store) is read only as far as the field goes.
std::string _FIELD_TEXT(const u8* field, std::size_t size) {
  std::size_t n = field[0];
  if (n > size - 1) n = size - 1;
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

template <std::size_t N>
std::string _FIELD_TEXT(const u8 (&field)[N]) {
  return _FIELD_TEXT(field, N);
}

std::string _TEXT(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string _TIME_TEXT(SMPTERec time) {
  Str255 t;
  SMPTE_TIME2STRING(SMPTE_WORD(time), t, 1);
  return _TEXT(t);
}

// Kilohertz with two decimals, a whole number without any: 48000 Hz "48", 44100 Hz "44.10".
std::string _RATE_TEXT(u32 rate16_16) {
  f64 khz = f64(rate16_16) / 65536.0 / 1000.0;
  char t[64];
  std::snprintf(t, sizeof t, khz == f64(u64(khz)) ? "%.0f" : "%.2f", khz);
  return t;
}

void _PUT(StringPtr out, const std::string& text) {
  QV_PSTR_FROM_C(out, text.c_str(), 255);
}

// Appends ", " unless the text is empty or already ends in a blank.
void _JOIN(std::string& text) {
  if (!text.empty() && text.back() != ' ') text += ", ";
}

}  // namespace

// ---- Records ----

void MEDIA_INIT_META_INFO(META_INFO* meta) {
  if (!meta) return;
  std::memset(meta, 0, sizeof(*meta));
  meta->fade310 = 1;
  meta->fade312 = 1;
  meta->gain = 1.0f;
}

void MEDIA_INIT_AUDIO_INFO(AUDIO_INFO* audio) {
  if (!audio) return;
  audio->channels = 2;
  audio->bits = 16;
  audio->sampleRate = 44100u << 16;
  audio->variable = 60;
  audio->compression = FOURCC("NONE");
  std::memset(reinterpret_cast<u8*>(audio) + 24, 0, sizeof(*audio) - 24);
}

// ---- Byte order ----

void MEDIA_SWIXEL_AUDIO_INFO(AUDIO_INFO* a) {
  if (!a) return;
  _SWAP16(&a->channels);
  _SWAP16(&a->bits);
  _SWAP16(&a->fileKind);
  _SWAP16(&a->frameBytes);
  _SWAP32(&a->sampleRate);
  _SWAP32(&a->compression);
  _SWAP32(&a->reader24);
  _SWAP32(&a->reader28);
  _SWAP32(&a->sampleFrames);
  _SWAP32(&a->frames);
  _SWAP32(&a->dataStart);
}

void MEDIA_SWIXEL_META_INFO(META_INFO* m) {
  if (!m) return;
  _SWAP32(&m->zero);
  _SWAP16(&m->value308);
  _SWAP16(&m->fade310);
  _SWAP16(&m->fade312);
  for (u32& f : m->fade) _SWAP32(&f);
  M2I_F(&m->gain);
}

void MEDIA_SWIXEL_MEDIA_INFO(MEDIA_INFO* info) {
  if (!info) return;
  _SWAP32(&info->id);
  MEDIA_SWIXEL_AUDIO_INFO(&info->audio);
  MEDIA_SWIXEL_META_INFO(&info->meta);
}

// ---- Text ----

void MEDIA_2TXT_AUDIO(const AUDIO_INFO* a, StringPtr out, bool compact) {
  if (!out) return;
  out[0] = 0;
  if (!a) return;
  static const char* const kNames[][2] = {
      {"", ""}, {"AIFF", "AIFF"}, {"Mac", "Mac"}, {"Wave", "Wave"}, {"SD II", "SoundDesigner"},
      {"MP3", "QuickTime MP3"}};
  int c = compact ? 0 : 1;
  std::string t;
  if (a->fileKind < std::size(kNames)) t = kNames[a->fileKind][c];
  if (a->fileKind != kMEDIA_KIND_NONE) {
    t += a->channels == 2 ? (compact ? " St" : " Stereo") : (compact ? " Mo" : " Mono");
    t += a->bits == 16 ? (compact ? " 16b" : " 16 bits") : (compact ? " 8b" : " 8 bits");
    t += " @ " + _RATE_TEXT(a->sampleRate);
  }
  t += ", " + _TIME_TEXT(a->duration);
  _PUT(out, t);
}

void MEDIA_2TXT_VIDEO(const MEDIA_VIDEO_INFO* v, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (v) _PUT(out, _TIME_TEXT(v->duration));
}

void MEDIA_2TXT_META(const META_INFO* m, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!m) return;
  std::string t = _FIELD_TEXT(m->fifth);
  std::string artist = _FIELD_TEXT(m->artist), title = _FIELD_TEXT(m->title);
  std::string genre = _FIELD_TEXT(m->genre);
  if (!artist.empty()) {
    _JOIN(t);
    t += artist;
    if (!title.empty()) t += " - " + title;
  } else if (!title.empty()) {
    _JOIN(t);
    t += title;
  }
  if (!genre.empty()) {
    _JOIN(t);
    t += genre;
  }
  _PUT(out, t);
}

void MEDIA_2TXT_MEDIA(const MEDIA_INFO* info, StringPtr out, bool compact) {
  if (!out) return;
  out[0] = 0;
  if (!info) return;
  std::string t;
  Str255 part;
  if (info->parts & kMEDIA_PART_VIDEO) {
    MEDIA_2TXT_VIDEO(&info->video, part);
    t += "[V] " + _TEXT(part) + " ";
  }
  if (info->parts & kMEDIA_PART_AUDIO) {
    MEDIA_2TXT_AUDIO(&info->audio, part, compact);
    t += "[A] " + _TEXT(part) + " ";
  }
  if (info->parts & kMEDIA_PART_META) {
    MEDIA_2TXT_META(&info->meta, part);
    t += "[M] " + _TEXT(part);
  }
  _PUT(out, t);
}

// ---- Files ----

bool MEDIA_GET_FILE_AUDIO_DATA(const QVFSSPEC* file, AUDIO_INFO* out) {
  if (!out) return false;
  MEDIA_INIT_AUDIO_INFO(out);
  if (!file || SM_INFO(file, out) != 0) return false;
  // An MP3 file the movie layer read (kind 5) is measured by the MP3 frame scanner once it is in;
  // until then it keeps the sound layer's figures.
  return true;
}

bool MEDIA_GET_FILE_META_DATA(const QVFSSPEC* file, META_INFO* out) {
  (void)file;
  MEDIA_INIT_META_INFO(out);
  // The metadata resources and the MP3 tag reader fill the record once they are in.
  return false;
}

bool MEDIA_SET_FILE_META_DATA(const QVFSSPEC* file, const META_INFO* meta, bool resources) {
  (void)file;
  (void)meta;
  (void)resources;
  // The metadata resources and the MP3 tag writer replace this: nothing is written yet.
  return false;
}
