// Media information: records, byte order, text forms, the metadata resources, the MP3 frame
// scanner with its ID3v1 tag, and the file calls, which lean on the sound layer for what a sound
// file holds.
#include "media/media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "media/sm.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_resfork.h"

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

// ---- Metadata resources ----

namespace {

constexpr u32 kRES_META = FOURCC("META"), kRES_FADE = FOURCC("FADE"), kRES_FADC = FOURCC("FADC");
constexpr i16 kRES_ID = 129, kRES_OLD_ID = 128;
const char kRES_NAME[] = "V2";

// Offsets in 'META' 129: five texts of 33 bytes, the comment, the kept word and the genre text.
constexpr u32 kMETA_TEXTS[5] = {0, 33, 66, 99, 132};
constexpr u32 kMETA_COMMENT = 165, kMETA_WORD = 422, kMETA_GENRE = 424;

// Where each fade word of META_INFO lies in 'FADE' 129: fade[i] at kFADE_AT[i].
constexpr u32 kFADE_AT[11] = {0, 4, 16, 48, 8, 44, 20, 24, 28, 32, 36};
constexpr u32 kFADE_310 = 12, kFADE_312 = 14, kFADE_GAIN = 40;

void _PUT_BE16(u8* p, u16 v) { p[0] = u8(v >> 8), p[1] = u8(v); }
void _PUT_BE32(u8* p, u32 v) { p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v); }
u16 _BE16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 _BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// A text field of a record (its length byte held to the field) into a resource field of at most
// max characters: a longer text is cut with three dots, as the framework's bounded copy does.
void _TEXT_TO_RES(u8* dst, const u8* field, std::size_t fieldSize, u8 max) {
  Str255 t;
  const std::string text = _FIELD_TEXT(field, fieldSize);
  t[0] = u8(text.size());
  std::memcpy(t + 1, text.data(), text.size());
  STR_COPY_MAX(dst, t, max);
}

// A resource text field of `size` bytes into a record field of fieldSize bytes.
void _RES_TO_TEXT(u8* field, std::size_t fieldSize, const u8* src, std::size_t size) {
  std::size_t n = std::min<std::size_t>({src[0], size - 1, fieldSize - 1});
  field[0] = u8(n);
  std::memcpy(field + 1, src + 1, n);
}

}  // namespace

void MEDIA_META2RES(const META_INFO* m, u8 out[kMEDIA_META_SIZE]) {
  std::memset(out, 0, kMEDIA_META_SIZE);
  const u8* texts[5] = {m->title, m->artist, m->album, m->year, m->fifth};
  for (int i = 0; i < 5; ++i) _TEXT_TO_RES(out + kMETA_TEXTS[i], texts[i], sizeof(Str33), 32);
  _RES_TO_TEXT(out + kMETA_COMMENT, 100, m->comment, sizeof m->comment);
  _PUT_BE16(out + kMETA_WORD, m->value308);
  _TEXT_TO_RES(out + kMETA_GENRE, m->genre, sizeof m->genre, 32);
}

void MEDIA_FADE2RES(const META_INFO* m, u8 out[kMEDIA_FADE_SIZE]) {
  std::memset(out, 0, kMEDIA_FADE_SIZE);
  for (int i = 0; i < 11; ++i) _PUT_BE32(out + kFADE_AT[i], m->fade[i]);
  _PUT_BE16(out + kFADE_310, m->fade310);
  _PUT_BE16(out + kFADE_312, m->fade312);
  u32 gain;
  std::memcpy(&gain, &m->gain, 4);
  _PUT_BE32(out + kFADE_GAIN, gain);
}

void MEDIA_RES2META(const u8* bytes, u32 size, META_INFO* m) {
  if (!m) return;
  u8 r[kMEDIA_META_SIZE] = {};
  if (bytes) std::memcpy(r, bytes, std::min(size, kMEDIA_META_SIZE));
  u8* texts[5] = {m->title, m->artist, m->album, m->year, m->fifth};
  for (int i = 0; i < 5; ++i) _RES_TO_TEXT(texts[i], sizeof(Str33), r + kMETA_TEXTS[i], 33);
  _RES_TO_TEXT(m->comment, sizeof m->comment, r + kMETA_COMMENT, 100);
  m->value308 = _BE16(r + kMETA_WORD);
  _RES_TO_TEXT(m->genre, sizeof m->genre, r + kMETA_GENRE, 33);
}

void MEDIA_RES2FADE(const u8* bytes, u32 size, META_INFO* m) {
  if (!m) return;
  // What a short resource leaves out reads as a zeroed record whose gain is 1.0.
  u8 r[kMEDIA_FADE_SIZE] = {};
  _PUT_BE32(r + kFADE_GAIN, 0x3F800000u);
  if (bytes) std::memcpy(r, bytes, std::min(size, kMEDIA_FADE_SIZE));
  for (int i = 0; i < 11; ++i) m->fade[i] = _BE32(r + kFADE_AT[i]);
  m->fade310 = _BE16(r + kFADE_310);
  m->fade312 = _BE16(r + kFADE_312);
  const u32 gain = _BE32(r + kFADE_GAIN);
  std::memcpy(&m->gain, &gain, 4);
}

namespace {

bool _HOST_PATH(const QVFSSPEC* file, std::string* path) { return file && FT_SPEC_TO_HOST_PATH(file, path); }

// Replaces the metadata resources in one write of the file's resource stream (made when it has
// none): the older fades and the previous pair go, the new pair comes in named "V2".
bool _WRITE_RESOURCES(const std::string& path, const META_INFO* meta) {
  std::vector<OS_RESFORK_ENTRY> entries;
  if (OS_RESFORK_LOAD(path, &entries) != 0) return false;  // a damaged stream is left as it is
  std::erase_if(entries, [](const OS_RESFORK_ENTRY& e) {
    return (e.type == kRES_FADE && (e.id == kRES_OLD_ID || e.id == kRES_ID)) ||
           (e.type == kRES_FADC && e.id == kRES_OLD_ID) || (e.type == kRES_META && e.id == kRES_ID);
  });
  std::vector<u8> m(kMEDIA_META_SIZE), f(kMEDIA_FADE_SIZE);
  MEDIA_META2RES(meta, m.data());
  MEDIA_FADE2RES(meta, f.data());
  entries.push_back(OS_RESFORK_ENTRY{kRES_META, kRES_ID, 0, kRES_NAME, std::move(m)});
  entries.push_back(OS_RESFORK_ENTRY{kRES_FADE, kRES_ID, 0, kRES_NAME, std::move(f)});
  return OS_RESFORK_STORE(path, entries) == 0;
}

// Reads one resource whole; false when the file has none of the type and id.
bool _READ_RESOURCE(const std::string& path, u32 type, std::vector<u8>* out) {
  u32 got = 0, size = 0;
  out->assign(kMEDIA_META_SIZE, 0);
  if (OS_RESFORK_GET(path, type, kRES_ID, 0, out->data(), u32(out->size()), &got, &size, nullptr) != 0) return false;
  out->resize(got);
  return true;
}

}  // namespace

// ---- MP3 frame headers ----

namespace {

struct _MP3_FIELDS {
  u32 version, layer, bitRateIndex, rateIndex, padding, mode, modeExt, emphasis;
};

_MP3_FIELDS _FIELDS(u32 h) {
  return {(h >> 19) & 3, (h >> 17) & 3, (h >> 12) & 15, (h >> 10) & 3, (h >> 9) & 1, (h >> 6) & 3, (h >> 4) & 3, h & 3};
}

constexpr bool _SYNC(u32 h) { return (h & 0xFFE00000u) == 0xFFE00000u; }

}  // namespace

u32 MEDIA_MP3_BIT_RATE(u32 header) {
  // kbit/s by row (MPEG 1 Layers I, II, III; MPEG 2 and 2.5 Layer I; Layers II and III) and index.
  static const u16 kRates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  const _MP3_FIELDS f = _FIELDS(header);
  if (f.version == 1 || f.layer == 0 || f.bitRateIndex == 15) return 0;
  const u32 layerI = f.layer == 3 ? 0 : f.layer == 2 ? 1 : 2;  // 0 Layer I, 1 Layer II, 2 Layer III
  const u32 row = f.version == 3 ? layerI : layerI == 0 ? 3 : 4;
  return u32(kRates[row][f.bitRateIndex]) * 1000;
}

u32 MEDIA_MP3_SAMPLE_RATE(u32 header) {
  static const u32 kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const _MP3_FIELDS f = _FIELDS(header);
  return f.rateIndex == 3 ? 0 : kRates[f.version][f.rateIndex];
}

u32 MEDIA_MP3_FRAME_SAMPLES(u32 header) {
  const _MP3_FIELDS f = _FIELDS(header);
  if (f.layer == 0) return 0;
  if (f.layer == 3) return 384;
  return f.layer == 1 && f.version != 3 ? 576 : 1152;  // MPEG 2 and 2.5 Layer III: half a frame
}

u32 MEDIA_MP3_FRAME_BYTES(u32 header) {
  const _MP3_FIELDS f = _FIELDS(header);
  const u64 bitRate = MEDIA_MP3_BIT_RATE(header), rate = MEDIA_MP3_SAMPLE_RATE(header);
  if (f.layer == 0 || bitRate == 0 || rate == 0) return 0;
  if (f.layer == 3) return u32((12 * bitRate / rate + f.padding) * 4);
  // A frame holds samples / 8 bytes per bit/s of rate: 144 for 1152 samples, 72 for 576.
  return u32(MEDIA_MP3_FRAME_SAMPLES(header) / 8 * bitRate / rate + f.padding);
}

// ---- Reading through a framework file ----

namespace {

// The read window starts small, so that a quick look reads little, and doubles with each refill
// up to its largest, so that a walk through the file costs few transfers.
constexpr u32 kWINDOW_FIRST = 64 * 1024, kWINDOW = 1024 * 1024;

// What the last transfer of a file object this module opened reported.
struct _IO_RESULT {
  i32 result;
  u32 bytes;
};

u32 _IO_HOOK(QVFSFILE*, i32 event, void*, u32 bytes, u32, std::uintptr_t, i32 result, void* refcon, std::uintptr_t) {
  if ((event == kQV_FSFILE_EV_READ || event == kQV_FSFILE_EV_WRITTEN) && refcon) {
    auto* io = static_cast<_IO_RESULT*>(refcon);
    io->result = result;
    io->bytes = bytes;
  }
  return 0;
}

// A read window over a framework file, so that headers, tags and searches read the file in large
// pieces rather than a few bytes at a time.
struct _READER {
  QVFSFILE* file = nullptr;
  u64 length = 0;
  std::vector<u8> window;
  u64 at = 0;   // file position of window[0]
  u32 held = 0; // bytes of the window that are valid
  u32 next = kWINDOW_FIRST;  // the size of the next refill
};

// Synchronous transfer at a position; the bytes moved. Files this module opened report their own
// result; of another owner's file, a read is taken to have filled what the length allows.
u32 _TRANSFER(QVFSFILE* file, bool write, void* data, u32 n, u64 pos) {
  _IO_RESULT mine{0, 0};
  _IO_RESULT* io = file->hook == _IO_HOOK ? static_cast<_IO_RESULT*>(file->refcon) : &mine;
  *io = {kQV_FSFILE_ERR_UNREACHABLE, 0};
  const bool queued = write ? QV_FS_FILE_WRITE(file, data, n, pos, kQV_FSFILE_AT_POSITION, 0)
                            : QV_FS_FILE_READ(file, data, n, pos, kQV_FSFILE_AT_POSITION, 0);
  if (!queued) return 0;
  if (io == &mine) {
    u64 length = 0;
    QV_FS_FILE_GET_PROPERTY(file, kQV_FSFILE_PROP_LENGTH, &length);
    return pos >= length ? 0 : u32(std::min<u64>(n, length - pos));
  }
  return io->result == 0 || io->result == kOS_ERR_EOF ? io->bytes : 0;
}

// The window's bytes from pos, at least `need` of them when the file has them; NULL past the end.
const u8* _SPAN(_READER* r, u64 pos, u32 need, u32* avail) {
  if (pos >= r->length) return nullptr;
  need = u32(std::min<u64>(need, r->length - pos));
  if (pos < r->at || pos + need > r->at + r->held) {
    const u32 size = std::max(r->next, need);
    r->next = std::min(r->next * 2, kWINDOW);
    r->window.resize(size);
    r->at = pos;
    r->held = _TRANSFER(r->file, false, r->window.data(), u32(std::min<u64>(size, r->length - pos)), pos);
    if (r->held < need) {
      r->held = 0;
      return nullptr;
    }
  }
  *avail = u32(r->at + r->held - pos);
  return r->window.data() + (pos - r->at);
}

// n bytes at pos; false when they are not all there.
bool _READ(_READER* r, u64 pos, u32 n, u8* out) {
  u32 avail = 0;
  const u8* p = _SPAN(r, pos, n, &avail);
  if (!p || avail < n) return false;
  std::memcpy(out, p, n);
  return true;
}

bool _READ_BE32(_READER* r, u64 pos, u32* v) {
  u8 b[4];
  if (!_READ(r, pos, 4, b)) return false;
  *v = _BE32(b);
  return true;
}

// The first match of the pattern at or after from.
bool _FIND(_READER* r, const u8* pattern, u32 length, u64 from, u64* found) {
  if (!length || length > kWINDOW) return false;
  u64 p = from;
  while (p < r->length && r->length - p >= length) {
    u32 avail = 0;
    const u8* s = _SPAN(r, p, length, &avail);
    if (!s || avail < length) return false;
    const u8* hit = length == 1 ? static_cast<const u8*>(std::memchr(s, pattern[0], avail))
                                : std::search(s, s + avail, pattern, pattern + length);
    if (hit && hit != s + avail) {
      *found = p + u64(hit - s);
      return true;
    }
    p += avail - length + 1;
  }
  return false;
}

}  // namespace

bool QV_FS_PATTERN_SCAN(QVFSFILE* file, const u8* pattern, u32 length, u64* position) {
  if (!file || !pattern || !length) return false;
  _READER r;
  r.file = file;
  u64 from = 0;
  QV_FS_FILE_GET_PROPERTY(file, kQV_FSFILE_PROP_LENGTH, &r.length);
  QV_FS_FILE_GET_PROPERTY(file, kQV_FSFILE_PROP_POSITION, &from);
  u64 found = 0;
  const bool hit = _FIND(&r, pattern, length, from, &found);
  if (hit && position) *position = found;
  QV_FS_FILE_SET_PROPERTY(file, kQV_FSFILE_PROP_POSITION, nullptr, hit ? found + length : r.length);
  return hit;
}

// ---- MP3 frame scanner ----

struct MEDIA_SCAN {
  QVFSFILE* file;
  u16 kind;            // 1 MP3, 3 other
  u32 flags;
  u64 firstPosition;   // of the first frame header
  u32 firstHeader;
  u32 firstBitRate;    // bit/s
  u32 frameCount;
  u8 title[31], artist[31], album[31], year[5], comment[31];  // the tag's texts, cleaned
  u8 genre;
  u8 hasTag;
  u8 varies;           // the bit rate varies
  // Private to the module.
  _IO_RESULT io;
  _READER reader;
};

namespace {

constexpr u16 kSCAN_MP3 = 1;  // the scan kinds: 1 an MP3 file, 3 any other
constexpr u32 kTAG_SIZE = 128;
constexpr u8 kNO_GENRE = 80;
constexpr i16 kLIST_EMPHASIS = 3247, kLIST_MODES = 3248, kLIST_GENRES = 3249;
constexpr u16 kGENRE_COUNT = 80;
constexpr u16 kBUSY_CURSOR = 3240, kBUSY_CURSORS = 4;
constexpr u32 kBUSY_TICKS = 10;  // a busy cursor's step
constexpr int kFIRST_RUN = 6;    // headers in a row that make the first frame

// A tag field: its size and its distance from the end of the file.
struct _TAG_FIELD {
  u32 size, back;
};
constexpr _TAG_FIELD kTAG_FIELDS[6] = {{30, 125}, {30, 95}, {30, 65}, {4, 35}, {30, 31}, {1, 1}};

u8* _TAG_TEXT(MEDIA_SCAN* s, u16 property) {
  switch (property) {
    case kMEDIA_SCAN_TITLE: return s->title;
    case kMEDIA_SCAN_ARTIST: return s->artist;
    case kMEDIA_SCAN_ALBUM: return s->album;
    case kMEDIA_SCAN_YEAR: return s->year;
    case kMEDIA_SCAN_COMMENT: return s->comment;
    default: return nullptr;
  }
}

// A tag text as read: it ends at its first zero byte, trailing blanks removed.
void _CLEAN(u8* out, const u8* field, u32 size) {
  u32 n = 0;
  while (n < size && field[n]) ++n;
  while (n && field[n - 1] == ' ') --n;
  out[0] = u8(n);
  std::memcpy(out + 1, field, n);
}

u64 _DATA_END(const MEDIA_SCAN* s) { return s->reader.length - (s->hasTag ? kTAG_SIZE : 0); }

void _READ_TAG(MEDIA_SCAN* s) {
  u8 tag[kTAG_SIZE];
  if (s->reader.length < kTAG_SIZE || !_READ(&s->reader, s->reader.length - kTAG_SIZE, kTAG_SIZE, tag)) return;
  if (std::memcmp(tag, "TAG", 3) != 0) return;
  for (u16 p = kMEDIA_SCAN_TITLE; p <= kMEDIA_SCAN_COMMENT; ++p)
    _CLEAN(_TAG_TEXT(s, p), tag + kTAG_SIZE - kTAG_FIELDS[p - 1].back, kTAG_FIELDS[p - 1].size);
  s->genre = tag[kTAG_SIZE - 1];
  s->hasTag = 1;
}

// A header that can start a frame: its sync bits set and a measurable length.
bool _VALID_AT(MEDIA_SCAN* s, u64 pos, u32* header, u32* bytes) {
  if (!_READ_BE32(&s->reader, pos, header) || !_SYNC(*header)) return false;
  *bytes = MEDIA_MP3_FRAME_BYTES(*header);
  return *bytes != 0;
}

// The first place where six valid headers follow one another, each a frame's length on.
bool _FIND_FIRST(MEDIA_SCAN* s) {
  static const u8 kSyncByte = 0xFF;
  u64 from = 0, pos = 0;
  while (_FIND(&s->reader, &kSyncByte, 1, from, &pos)) {
    u64 at = pos;
    u32 header = 0, bytes = 0, first = 0;
    int run = 0;
    while (run < kFIRST_RUN && _VALID_AT(s, at, &header, &bytes)) {
      if (run++ == 0) first = header;
      at += bytes;
    }
    if (run == kFIRST_RUN) {
      s->firstPosition = pos;
      s->firstHeader = first;
      s->firstBitRate = MEDIA_MP3_BIT_RATE(first);
      return true;
    }
    from = pos + 1;
  }
  return false;
}

void _SET_CURSOR(u16 id) {
  if (ap.flags & kAP_NO_UI) return;
  if (const QVUISERVICES* ui = QV_UI(); ui && ui->setCursor) ui->setCursor(id);
}

// Every frame header from the first to the end of the data; 0 when one is broken on the way.
u32 _WALK(MEDIA_SCAN* s) {
  const u64 end = _DATA_END(s);
  u32 count = 0, phase = 0, mark = OS_CLOCK_TICKS();
  _SET_CURSOR(kBUSY_CURSOR);
  for (u64 pos = s->firstPosition; end && pos < end - 1;) {
    u32 header = 0;
    if (!_READ_BE32(&s->reader, pos, &header) || !_SYNC(header)) {
      count = 0;
      break;
    }
    const u32 bytes = MEDIA_MP3_FRAME_BYTES(header);
    if (!bytes) {
      count = 0;
      break;
    }
    if (MEDIA_MP3_BIT_RATE(header) != s->firstBitRate) s->varies = 1;
    ++count;
    pos += bytes;
    if ((count & 1023) == 0 && OS_CLOCK_TICKS() - mark >= kBUSY_TICKS) {
      mark = OS_CLOCK_TICKS();
      _SET_CURSOR(u16(kBUSY_CURSOR + ++phase % kBUSY_CURSORS));
    }
  }
  _SET_CURSOR(0);
  return count;
}

// An MP3 file by its type, else by its name's extension.
bool _IS_MP3(const QVFSSPEC* file) {
  QVFSSPEC spec = *file;
  FTFINFO info{};
  if (!FT_GET_FINFO(&spec, nullptr, nullptr, &info, nullptr, nullptr)) return false;
  if (info.type == FOURCC("Mp3 ") || info.type == FOURCC("MPG3")) return true;
  Str255 ext;
  FT_GET_FILENAME_EXTENSION(file->name, ext);
  const u8 mp3[] = "\x03mp3";
  return STR_COMPARE(ext, mp3) == 0;
}

}  // namespace

MEDIA_SCAN* MEDIA_SCAN_OPEN(const QVFSSPEC* file, u32 flags) {
  // The kind is known before the file is opened, so that a writing open never makes a file.
  if (!file || !_IS_MP3(file)) return nullptr;
  auto* s = new MEDIA_SCAN{};
  s->kind = kSCAN_MP3;
  s->flags = flags;
  const u32 mode = (flags & kMEDIA_SCAN_READ_ONLY) ? 0 : kQV_FSFILE_WRITE | kQV_FSFILE_APPEND;
  if (!QV_FS_FILE_OPEN(file, mode, _IO_HOOK, &s->io, &s->file)) {
    delete s;
    return nullptr;
  }
  s->reader.file = s->file;
  QV_FS_FILE_GET_PROPERTY(s->file, kQV_FSFILE_PROP_LENGTH, &s->reader.length);
  _READ_TAG(s);
  if (!_FIND_FIRST(s)) {
    MEDIA_SCAN_CLOSE(s);
    return nullptr;
  }
  const u64 data = _DATA_END(s);
  if (flags & kMEDIA_SCAN_QUICK)
    s->frameCount = u32(std::min<u64>(data / MEDIA_MP3_FRAME_BYTES(s->firstHeader), 0xFFFFFFFFu));
  else
    s->frameCount = _WALK(s);
  if (!s->frameCount) {
    MEDIA_SCAN_CLOSE(s);
    return nullptr;
  }
  return s;
}

void MEDIA_SCAN_CLOSE(MEDIA_SCAN* s) {
  if (!s) return;
  if (s->file) QV_FS_FILE_CLOSE(&s->file, 0);
  delete s;
}

namespace {

void _COPY_STR(void* out, const u8* text) { std::memcpy(out, text, std::size_t(text[0]) + 1); }

// Entry `index` of a string list into out.
void _LIST_TEXT(void* out, i16 list, i16 index) {
  Str255 t;
  GET_IND_STRING(t, list, index);
  _COPY_STR(out, t);
}

// Mode-extension text: only joint stereo has one of its own, by layer.
i16 _MODE_EXT_ENTRY(u32 header) {
  const _MP3_FIELDS f = _FIELDS(header);
  if (f.layer == 0) return 0;
  if (f.mode != 1) return 13;
  return i16(f.modeExt + (f.layer == 1 ? 5 : 9));
}

SMPTERec _PLAY_TIME(const MEDIA_SCAN* s) {
  const u32 rate = MEDIA_MP3_SAMPLE_RATE(s->firstHeader);
  const f64 seconds = f64(s->frameCount) * MEDIA_MP3_FRAME_SAMPLES(s->firstHeader) / f64(rate ? rate : 1);
  return SMPTE_REC(SMPTE_FRAMES2TIME(u32(seconds * f64(gFPS.load()))));
}

}  // namespace

bool MEDIA_SCAN_GET_PROPERTY(MEDIA_SCAN* s, u16 property, void* out) {
  if (!s || !out) return false;
  const _MP3_FIELDS f = _FIELDS(s->firstHeader);
  switch (property) {
    case kMEDIA_SCAN_TITLE:
    case kMEDIA_SCAN_ARTIST:
    case kMEDIA_SCAN_ALBUM:
    case kMEDIA_SCAN_YEAR:
    case kMEDIA_SCAN_COMMENT:
      if (!s->hasTag) return false;
      _COPY_STR(out, _TAG_TEXT(s, property));
      return true;
    case kMEDIA_SCAN_GENRE:
      if (!s->hasTag) return false;
      *static_cast<u8*>(out) = s->genre > kNO_GENRE && s->genre <= 127 ? kNO_GENRE : s->genre;
      return true;
    case kMEDIA_SCAN_BIT_RATE: {
      const u32 v = s->firstBitRate / 1000 << 16;
      std::memcpy(out, &v, 4);
      return true;
    }
    case kMEDIA_SCAN_SAMPLE_RATE: {
      const u32 v = MEDIA_MP3_SAMPLE_RATE(s->firstHeader) << 16;
      std::memcpy(out, &v, 4);
      return true;
    }
    case kMEDIA_SCAN_CHANNEL_MODE:
      _LIST_TEXT(out, kLIST_MODES, i16(f.mode + 1));
      return true;
    case kMEDIA_SCAN_MODE_EXT: {
      const i16 entry = _MODE_EXT_ENTRY(s->firstHeader);
      if (entry) _LIST_TEXT(out, kLIST_MODES, entry);
      else *static_cast<u8*>(out) = 0;
      return true;
    }
    case kMEDIA_SCAN_EMPHASIS:
      _LIST_TEXT(out, kLIST_EMPHASIS, i16(f.emphasis + 1));
      return true;
    case kMEDIA_SCAN_FRAMES:
      std::memcpy(out, &s->frameCount, 4);
      return true;
    case kMEDIA_SCAN_VARIES:
      *static_cast<u8*>(out) = s->varies;
      return true;
    case kMEDIA_SCAN_PLAY_TIME: {
      const SMPTERec t = _PLAY_TIME(s);
      std::memcpy(out, &t, sizeof t);
      return true;
    }
    case kMEDIA_SCAN_HEADER:
      std::memcpy(out, &s->firstHeader, 4);
      return true;
    default:
      return false;
  }
}

namespace {

bool _WRITE_AT(MEDIA_SCAN* s, u64 pos, const u8* data, u32 n) {
  const bool ok = _TRANSFER(s->file, true, const_cast<u8*>(data), n, pos) == n;
  s->reader.held = 0;  // the window may hold what was just written over
  QV_FS_FILE_GET_PROPERTY(s->file, kQV_FSFILE_PROP_LENGTH, &s->reader.length);
  return ok;
}

// Gives a file without a tag an empty one at its end.
bool _ADD_TAG(MEDIA_SCAN* s) {
  u8 tag[kTAG_SIZE] = {'T', 'A', 'G'};
  tag[kTAG_SIZE - 1] = kNO_GENRE;
  if (!_WRITE_AT(s, s->reader.length, tag, kTAG_SIZE)) return false;
  s->hasTag = 1;
  s->genre = kNO_GENRE;
  for (u16 p = kMEDIA_SCAN_TITLE; p <= kMEDIA_SCAN_COMMENT; ++p) _TAG_TEXT(s, p)[0] = 0;
  return true;
}

}  // namespace

bool MEDIA_SCAN_SET_PROPERTY(MEDIA_SCAN* s, u16 property, const void* value) {
  if (!s || !value || s->kind != kSCAN_MP3 || (s->flags & kMEDIA_SCAN_READ_ONLY)) return false;
  if (property < kMEDIA_SCAN_TITLE || property > kMEDIA_SCAN_GENRE) return false;
  if (!s->hasTag && !_ADD_TAG(s)) return false;
  const _TAG_FIELD field = kTAG_FIELDS[property - 1];
  const u64 at = s->reader.length - field.back;
  if (property == kMEDIA_SCAN_GENRE) {
    const u8 genre = *static_cast<const u8*>(value);
    if (!_WRITE_AT(s, at, &genre, 1)) return false;
    s->genre = genre;
    return true;
  }
  const u8* text = static_cast<const u8*>(value);
  const u32 n = std::min<u32>(text[0], field.size);
  u8 bytes[30] = {};
  std::memcpy(bytes, text + 1, n);
  if (!_WRITE_AT(s, at, bytes, field.size)) return false;
  _CLEAN(_TAG_TEXT(s, property), bytes, field.size);
  return true;
}

void MEDIA_SCAN_GENRE2STRING(u8 genre, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (genre < kGENRE_COUNT) GET_IND_STRING(out, kLIST_GENRES, i16(genre + 1));
}

bool MEDIA_SCAN_STRING2GENRE(u8* genre, ConstStringPtr name) {
  Str255 entry;
  for (u16 i = 1; name && i <= kGENRE_COUNT; ++i) {
    GET_IND_STRING(entry, kLIST_GENRES, i16(i));
    if (entry[0] && STR_COMPARE(entry, name) == 0) {
      if (genre) *genre = u8(i - 1);
      return true;
    }
  }
  if (genre) *genre = kGENRE_COUNT - 1;
  return false;
}

// ---- Files ----

bool MEDIA_GET_FILE_AUDIO_DATA(const QVFSSPEC* file, AUDIO_INFO* out) {
  if (!out) return false;
  MEDIA_INIT_AUDIO_INFO(out);
  if (!file || SM_INFO(file, out) != 0) return false;
  // An MP3 file the movie layer described is measured from its frames; one whose frames cannot be
  // found keeps the movie layer's figures.
  if (out->fileKind != kMEDIA_KIND_MP3_QT) return true;
  MEDIA_SCAN* scan = MEDIA_SCAN_OPEN(file, kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK);
  if (!scan) return true;
  u8 varies = 0;
  out->fileKind = kMEDIA_KIND_MP3_SCAN;
  MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_PLAY_TIME, &out->duration);
  out->frames = SMPTE_TIME2FRAMES(SMPTE_WORD(out->duration));
  MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_SAMPLE_RATE, &out->sampleRate);
  MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_BIT_RATE, &out->compression);
  MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_HEADER, &out->frameHeader);
  MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_VARIES, &varies);
  out->variable = varies ? 1 : 0;
  MEDIA_SCAN_CLOSE(scan);
  return true;
}

bool MEDIA_GET_FILE_META_DATA(const QVFSSPEC* file, META_INFO* out) {
  if (!out) return false;
  MEDIA_INIT_META_INFO(out);
  std::string path;
  if (!_HOST_PATH(file, &path)) return false;
  std::vector<u8> bytes;
  if (_READ_RESOURCE(path, kRES_META, &bytes)) MEDIA_RES2META(bytes.data(), u32(bytes.size()), out);
  if (_READ_RESOURCE(path, kRES_FADE, &bytes)) {
    MEDIA_RES2FADE(bytes.data(), u32(bytes.size()), out);
    // Written straight back in the current form, which also retires the older fade resources.
    _WRITE_RESOURCES(path, out);
  }
  MEDIA_SCAN* scan = MEDIA_SCAN_OPEN(file, kMEDIA_SCAN_READ_ONLY | kMEDIA_SCAN_QUICK);
  if (scan && scan->hasTag) {
    u8 genre = kNO_GENRE;
    MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_ARTIST, out->artist);
    MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_TITLE, out->title);
    MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_GENRE, &genre);
    Str255 name;
    MEDIA_SCAN_GENRE2STRING(genre, name);
    STR_COPY_MAX(out->genre, name, 32);
    MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_ALBUM, out->album);
    MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_YEAR, out->year);
    MEDIA_SCAN_GET_PROPERTY(scan, kMEDIA_SCAN_COMMENT, out->comment);
  }
  MEDIA_SCAN_CLOSE(scan);
  return false;
}

bool MEDIA_SET_FILE_META_DATA(const QVFSSPEC* file, const META_INFO* meta, bool resources) {
  if (!file || !meta) return false;
  if (resources) {
    std::string path;
    return _HOST_PATH(file, &path) && _WRITE_RESOURCES(path, meta);
  }
  MEDIA_SCAN* scan = MEDIA_SCAN_OPEN(file, kMEDIA_SCAN_QUICK);
  if (!scan) return false;
  // Each text as a tag field: held to its record field first, then cut to the tag's.
  auto text = [](const u8* field, std::size_t size, u8* out) {
    const std::string t = _FIELD_TEXT(field, size);
    out[0] = u8(std::min<std::size_t>(t.size(), 30));
    std::memcpy(out + 1, t.data(), out[0]);
  };
  u8 t[31];
  bool ok = true;
  text(meta->artist, sizeof meta->artist, t), ok &= MEDIA_SCAN_SET_PROPERTY(scan, kMEDIA_SCAN_ARTIST, t);
  text(meta->title, sizeof meta->title, t), ok &= MEDIA_SCAN_SET_PROPERTY(scan, kMEDIA_SCAN_TITLE, t);
  u8 genre = 0;
  Str255 name;
  QV_PSTR_FROM_C(name, _FIELD_TEXT(meta->genre).c_str());
  if (MEDIA_SCAN_STRING2GENRE(&genre, name)) ok &= MEDIA_SCAN_SET_PROPERTY(scan, kMEDIA_SCAN_GENRE, &genre);
  text(meta->album, sizeof meta->album, t), ok &= MEDIA_SCAN_SET_PROPERTY(scan, kMEDIA_SCAN_ALBUM, t);
  text(meta->year, sizeof meta->year, t), ok &= MEDIA_SCAN_SET_PROPERTY(scan, kMEDIA_SCAN_YEAR, t);
  text(meta->comment, sizeof meta->comment, t), ok &= MEDIA_SCAN_SET_PROPERTY(scan, kMEDIA_SCAN_COMMENT, t);
  MEDIA_SCAN_CLOSE(scan);
  return ok;
}
