// Sound file readers. Each reader parses only the header (the samples are read later in blocks by
// the player from the data offset found here), closes what it opened on every path and logs
// nothing. Values that would make the player divide by zero or play nonsense (no channels, more
// than 64, a rate below the frame rate) are refused with the reader's own code.
#include "media/sm_info.h"

#include <cmath>
#include <cstring>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_types.h"
#include "framework/smpte.h"
#include "media/qt.h"
#include "media/sm.h"
#include "platform/os_resfork.h"

namespace {

constexpr u32 kSTR = FOURCC("STR ");
constexpr u32 kSND = FOURCC("snd ");

// Set while a description runs when a reader left the layer a more telling error than its result.
bool gREADER_ERROR = false;

// u8 operands widen to int before the shift, so two bytes cannot overflow. The 32-bit versions
// cast first, because a top byte of 0x80 or more shifted by 24 would run into the sign bit of an
// int.
u16 _BE16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 _BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 _LE16(const u8* p) { return u16(p[0] | p[1] << 8); }
u32 _LE32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// A file's data stream opened for the reader, closed when it goes.
struct _FILE {
  FTREF* ref = nullptr;
  u64 eof = 0;
  // A failed open leaves ref null and eof 0, so Read refuses everything and a reader may test
  // either. The spec is copied because the open call gets a pointer it could write through.
  explicit _FILE(const QVFSSPEC* spec) {
    QVFSSPEC s = *spec;
    if (FT_R_OPEN_EXTENDED(&s, &ref, 0)) eof = FT_GET_EOF(ref);
  }
  ~_FILE() {
    if (ref) FT_R_CLOSE(&ref);
  }
  bool Read(u64 pos, u32 n, void* out) {
    // pos is compared with eof first, so eof - pos cannot wrap. With eof 100 and pos 96, a read of
    // 8 is refused because only 4 bytes remain.
    if (!ref || pos > eof || n > eof - pos) return false;
    FT_SET_FPOS(ref, pos);
    return FT_R_READOBJ(ref, n, out) != 0;
  }
};

// The values the player can work with.
bool _PLAYABLE(const AUDIO_INFO* info) {
  // The rate word holds whole hertz in its upper 16 bits and the fraction below: 0xAC440000 is
  // 44100 Hz. Readers that divide by the channel count do so only after this check.
  return info->channels >= 1 && info->channels <= 64 && f64(info->sampleRate >> 16) >= f64(gFPS.load());
}

bool _PATH(const QVFSSPEC* file, std::string* path) { return FT_SPEC_TO_HOST_PATH(file, path); }

// A Pascal 'STR ' resource as text; the resource layer's error when it is missing.
i16 _STR(const std::string& path, i16 id, std::string* out) {
  // Room for the length byte and the 255 characters it can announce.
  u8 buf[256];
  u32 got = 0, size = 0;
  const i16 err = OS_RESFORK_GET(path, kSTR, id, 0, buf, sizeof buf, &got, &size, nullptr);
  if (err) return err;
  // Without this, got - 1 below would wrap for an empty resource. The text is cut to the bytes
  // that arrived: a length byte of 20 in a 6-byte resource gives 5 characters.
  if (got < 1) return kOS_ERR_RES_NOT_FOUND;
  out->assign(reinterpret_cast<const char*>(buf + 1), std::min<u32>(buf[0], got - 1));
  return 0;
}

// Reads leading digits and stops at the first other character, so "16 bit" gives 16 and an empty
// text 0. Capping at every step keeps the product within 64 bits however long the text is.
u32 _DECIMAL(const std::string& t) {
  u64 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') break;
    v = std::min<u64>(v * 10 + u64(c - '0'), 0xFFFFFFFFu);
  }
  return u32(v);
}

}  // namespace

// ---- conversions ----

u32 SM_VF2AF(u32 rate, u32 videoFrames) {
  const u32 r = rate ? rate >> 16 : 22254;
  // The frame number is split into time-code fields and each is weighted by the rate. At 25 frames
  // per second and 48000 Hz, 00:00:02:05 gives 2 * 48000 + 48000 / 25 * 5 = 105600.
  const SMPTERec t = SMPTE_REC(SMPTE_FRAMES2TIME(videoFrames));
  const f64 fps = gFPS.load();
  const f64 af = f64(t.hours) * r * 3600 + f64(t.minutes) * r * 60 + f64(t.seconds) * r +
                 (fps > 0 ? f64(r) / fps * t.frames : 0);
  if (!(af > 0)) return 0;
  // Converting a double beyond the range of u32 is undefined, so it is capped first.
  return af >= 4294967295.0 ? 0xFFFFFFFFu : u32(af);
}

u32 SM_AF2VF(u32 rate, u32 audioFrames) {
  const u32 r = rate ? rate >> 16 : 22254;
  const f64 fps = gFPS.load();
  // A rate word that is not 0 but below 1 Hz, such as 0x8000, still gives r = 0 and would divide
  // by zero.
  if (!r) return 0;
  // Whole seconds and the remainder are converted apart. At 48000 Hz and 25 frames per second,
  // 100000 audio frames are 2 seconds and 4000 over; 4000 / 1920 gives 2, so the result is 52.
  const u32 s = audioFrames / r, rest = audioFrames - s * r;
  const u32 perFrame = fps > 0 ? u32(f64(r) / fps) : 0;
  return u32(f64(s) * fps) + (perFrame ? rest / perFrame : 0);
}

// Call it after channels, bits, sampleRate and sampleFrames are set, since everything here derives
// from them.
u32 SM_CALC_INFO(AUDIO_INFO* info) {
  if (!info) return 0;
  info->frameBytes = u16(info->bits == 16 ? info->channels * 2 : info->channels);
  // Only a 'snd ' header supplies its own loop end; where it is 0, the loop ends with the sound.
  if (!info->reader28) info->reader28 = info->sampleFrames;
  info->frames = SM_AF2VF(info->sampleRate, info->sampleFrames);
  const u32 tc = SMPTE_FRAMES2TIME(info->frames);
  info->duration = SMPTE_REC(tc);
  return tc;
}

u32 SM_EXTENDED2RATE(const u8 e[10]) {
  const u16 se = _BE16(e);
  // The low 15 bits are the exponent, biased by 16383; the top bit is the sign. The mantissa has
  // its integer bit at bit 63, hence the further 63 below. For 44100 the exponent is 0x400E (15
  // unbiased) and the mantissa starts with 0xAC44, so 0xAC44 * 2^48 * 2^(15-63) = 44100.
  const int exponent = se & 0x7FFF;
  u64 mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | e[2 + i];
  u32 word = 0;
  // Negative, infinite, not-a-number and zero values leave word at 0 and so end as the default
  // rate.
  if (!(se & 0x8000) && exponent != 0x7FFF && mantissa) {
    const f64 v = std::ldexp(f64(mantissa), exponent - 16383 - 63);
    // The whole part has only 16 bits, so 96000 Hz becomes 65535 Hz here instead of wrapping.
    if (v >= 65536.0) word = 0xFFFF0000u;
    else {
      const f64 ip = std::floor(v);
      word = u32(ip) << 16 | u32((v - ip) * 65536.0);
    }
  }
  return word ? word : 0xAC440000u;
}

u32 SM_TEXT2RATE(const std::string& text) {
  const size_t sep = text.find_first_of(",.");
  // Without a separator, sep is npos and substr takes the whole text.
  const u32 whole = std::min<u32>(_DECIMAL(text.substr(0, sep)), 0xFFFF);
  f64 fraction = 0, scale = 0.1;
  if (sep != std::string::npos)
    for (size_t i = sep + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
      fraction += (text[i] - '0') * scale;
  // The fraction is capped so that it cannot carry into the whole part. "22254.5" gives 22254 <<
  // 16 | 0x8000, or 0x56EE8000.
  return whole << 16 | std::min<u32>(u32(fraction * 65536.0), 0xFFFF);
}

// ---- types ----

u32 SM_FILE_TYPE(const QVFSSPEC* file) {
  if (!file) return 0;
  QVFSSPEC s = *file;
  FTFINFO fi{};
  if (FT_GET_FINFO(&s, nullptr, nullptr, &fi, nullptr, nullptr) && fi.type && fi.type != FOURCC("????") &&
      fi.type != kFT_TYPE_UNKNOWN)
    return fi.type;
  return FT_EXT2OSType(file->name);
}

bool SM_SFGET_FILEFILTER(const QVFSSPEC*, u32 type) {
  static const u32 kACCEPTED[] = {FOURCC("AIFF"), FOURCC("Sd2f"), FOURCC("sfil"), FOURCC("WAVE"), FOURCC("MooV"),
                                  FOURCC("Mp3 "), FOURCC("MPG3"), FOURCC("MPEG"), FOURCC("dvc!"), FOURCC("PLAY")};
  for (u32 t : kACCEPTED)
    if (t == type) return false;
  return true;
}

// ---- dispatch ----

i16 SM_INFO(const QVFSSPEC* file, AUDIO_INFO* info) {
  i16 layered = 0;
  // The layer hook goes first; when it takes the file, its result is returned without passing
  // through the error handling below.
  if (_SM_LAYER_INFO(file, info, &layered)) return layered;
  if (!file || !info || !SM_INIT()) return kSM_INFO_FAILED;
  _SM_SET_LAST_ERROR(kSM_INFO_UNSUPPORTED);
  // The flag is global and may still be set from an earlier description.
  gREADER_ERROR = false;
  i16 result = kSM_INFO_UNSUPPORTED;
  info->fileKind = kMEDIA_KIND_NONE;
  const u32 type = SM_FILE_TYPE(file);
  // This setting sends AIFF, WAVE and Sd2f files to the movie layer; 'sfil' files keep their own
  // reader.
  const bool movieForAll = _SM_QT_FOR_ALL();
  bool own = true;
  if (type == FOURCC("AIFF") && !movieForAll) result = SM_AIFF_GET_INFO(file, info);
  else if (type == FOURCC("WAVE") && !movieForAll) result = SM_WAVE_GET_INFO(file, info);
  else if (type == FOURCC("Sd2f") && !movieForAll) result = SM_SDII_GET_INFO(file, info);
  else if (type == FOURCC("sfil")) result = SM_SND_GET_INFO(file, info);
  else own = false;
  // The filter answers false for accepted types, hence the negation. A type it rejects keeps the
  // unsupported result.
  if (!own && !SM_SFGET_FILEFILTER(file, type)) result = SM_QT_GET_INFO(file, info);
  // A description that found no frames fails, so that the player never opens a file it could
  // not size; a reader's own refusal keeps its code.
  if (!info->sampleFrames && (result == kSM_INFO_OK || result == kSM_INFO_UNSUPPORTED)) result = kSM_INFO_FAILED;
  // A reader that set a more telling error (a compressed 'snd ' header) keeps it.
  if (!gREADER_ERROR) _SM_SET_LAST_ERROR(result);
  return result;
}

// ---- AIFF and AIFC (big-endian, walked chunk by chunk) ----

i16 SM_AIFF_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info) {
  _FILE f(file);
  if (!f.ref) return kSM_INFO_FAILED;
  info->fileKind = kMEDIA_KIND_AIFF;
  // 64 bits wide, so adding a 32-bit chunk size cannot wrap and send the walk backwards.
  u64 p = 0;
  u32 form = 0;
  i16 result = kSM_INFO_AIFF_NO_DATA;
  for (;;) {
    // Sized for the longest read, an AIFC COMM chunk: 8 bytes of header, 18 of fields and 4 of
    // coding.
    u8 h[30];
    if (!f.Read(p, 8, h)) break;  // the end of the file before any sound data
    const u32 id = _BE32(h), size = _BE32(h + 4);
    if (id == FOURCC("FORM")) {
      if (!f.Read(p, 12, h)) break;
      form = _BE32(h + 8);
      if (form != FOURCC("AIFF") && form != FOURCC("AIFC")) return kSM_INFO_AIFF_BAD;
      // FORM contains the other chunks, so the walk steps into it past the 12 bytes instead of
      // over it by its size.
      p += 12;
      continue;
    }
    if (id == FOURCC("COMM") && (form == FOURCC("AIFF") || form == FOURCC("AIFC"))) {
      const bool aifc = form == FOURCC("AIFC");
      if (!f.Read(p, aifc ? 30 : 26, h)) return kSM_INFO_AIFF_BAD;
      info->channels = _BE16(h + 8);
      info->sampleFrames = _BE32(h + 10);
      info->bits = _BE16(h + 14);
      info->sampleRate = SM_EXTENDED2RATE(h + 16);
      info->compression = aifc ? _BE32(h + 26) : FOURCC("NONE");
      // An AIFC chunk continues after the coding, so its size gives the step. A step beyond the
      // file makes the next Read fail, which ends the walk without data.
      p += aifc ? 8 + u64(size) : 26;
      continue;
    }
    if (id == FOURCC("SSND") || id == FOURCC("APCM")) {
      if (!f.Read(p, 16, h)) break;
      info->dataStart = u32(std::min<u64>(p + 16, 0xFFFFFFFFu));
      // The walk stops at the sound data, so only a COMM chunk that comes before it is seen.
      result = size ? kSM_INFO_OK : kSM_INFO_AIFF_NO_DATA;
      break;
    }
    p += 8 + u64(size);
    // Landing exactly on eof is allowed: the next Read fails and the result stays "no data".
    if (p > f.eof) {
      info->sampleFrames = 0;
      return kSM_INFO_AIFF_BAD;
    }
  }
  // With no frames the result can still be OK here; SM_INFO turns that into a failure.
  if (result == kSM_INFO_OK && info->sampleFrames) {
    if (!_PLAYABLE(info)) return kSM_INFO_AIFF_BAD;
    SM_CALC_INFO(info);
  }
  return result;
}

// ---- WAVE (little-endian, a fixed layout) ----

i16 SM_WAVE_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info) {
  _FILE f(file);
  u8 h[16];
  if (!f.Read(0, 12, h)) return kSM_INFO_FAILED;
  info->fileKind = kMEDIA_KIND_WAVE;
  if (std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4)) return kSM_INFO_WAVE_BAD;
  if (!f.Read(12, 8, h)) return kSM_INFO_FAILED;
  if (std::memcmp(h, "fmt ", 4)) return kSM_INFO_WAVE_NO_FMT;
  const u32 fmtSize = _LE32(h + 4);
  // Besides choosing the layouts handled, this keeps the next read within the 16 bytes of h.
  if (fmtSize != 16 && fmtSize != 14) return kSM_INFO_WAVE_NO_DATA;
  if (!f.Read(20, fmtSize, h)) return kSM_INFO_FAILED;
  const u16 tag = _LE16(h);
  info->channels = _LE16(h + 2);
  info->sampleRate = _LE32(h + 4) << 16;
  // The 14-byte format ends before the sample size field, so 8 bits are assumed.
  info->bits = fmtSize == 16 ? _LE16(h + 14) : 8;
  if (tag != 1) return kSM_INFO_WAVE_NOT_PCM;
  const u64 dataHeader = 20 + u64(fmtSize);
  if (!f.Read(dataHeader, 8, h)) return kSM_INFO_FAILED;
  if (std::memcmp(h, "data", 4)) return kSM_INFO_WAVE_NO_DATA;
  // Must precede the frame count, which divides by the channels.
  if (!_PLAYABLE(info)) return kSM_INFO_WAVE_BAD;
  info->dataStart = u32(dataHeader + 8);
  // The size in the data header gives the frames: 176400 bytes of 16-bit stereo are 176400 / 2 / 2
  // = 44100.
  info->sampleFrames = _LE32(h + 4) / info->channels / (info->bits == 16 ? 2 : 1);
  SM_CALC_INFO(info);
  return kSM_INFO_OK;
}

// ---- Sound Designer II (samples in the data stream, the format in 'STR ' resources) ----

i16 SM_SDII_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info) {
  std::string path;
  if (!_PATH(file, &path)) return kSM_INFO_FAILED;
  u64 length = 0;
  {
    _FILE f(file);
    if (!f.ref) return kSM_INFO_FAILED;
    length = f.eof;
  }
  info->fileKind = kMEDIA_KIND_SD2;
  info->dataStart = 0;
  // Provisional: the byte length stands in until the channels and sample size are known.
  info->sampleFrames = u32(std::min<u64>(length, 0xFFFFFFFFu));
  u16 count = 0;
  i16 err = OS_RESFORK_COUNT(path, kSTR, &count);
  if (err) return err;
  // An error in the channel or sample size text is held back so that the rate is still filled in.
  // The later of the two wins, and a missing rate returns its own error at once.
  i16 recorded = 0;
  std::string text;
  u32 bytes = 0;
  if ((err = _STR(path, 1002, &text)) != 0) recorded = err;
  else info->channels = u16(std::min<u32>(_DECIMAL(text), 0xFFFF));
  if ((err = _STR(path, 1000, &text)) != 0) recorded = err;
  else {
    bytes = std::min<u32>(_DECIMAL(text), 0xFFFF);
    info->bits = u16(bytes * 8);
  }
  if ((err = _STR(path, 1001, &text)) != 0) return err;
  info->sampleRate = SM_TEXT2RATE(text);
  if (recorded) return recorded;
  if (!info->channels || !bytes) return kSM_INFO_FAILED;
  if (!_PLAYABLE(info)) return kSM_INFO_FAILED;
  // 529200 bytes with 2 channels of 2 bytes are 132300 frames, 3 seconds at 44100 Hz.
  info->sampleFrames = u32(length / info->channels / bytes);
  SM_CALC_INFO(info);
  return kSM_INFO_OK;
}

// ---- 'snd ' resource files ----

bool SM_SND_GET_RESOURCE(const QVFSSPEC* file, bool partial, std::vector<u8>* out) {
  std::string path;
  if (!out || !_PATH(file, &path)) return false;
  u32 got = 0, size = 0;
  i16 id = 0;
  // 100 bytes reach the usual header: in format 1 with one modifier and one command it starts at
  // 20, and its longest form ends at 84.
  out->assign(partial ? 100 : 0, 0);
  if (!partial) {
    // Measure first, then read the whole resource.
    if (OS_RESFORK_GET_IND(path, kSND, 1, &id, nullptr, 0, &got, &size, nullptr)) return false;
    out->assign(size, 0);
  }
  if (OS_RESFORK_GET_IND(path, kSND, 1, &id, out->data(), u32(out->size()), &got, &size, nullptr)) return false;
  // A resource shorter than the buffer must not leave padding zeros that would count as header
  // bytes.
  out->resize(got);
  return true;
}

bool SM_SND_snd2INFO(const u8* r, u32 size, AUDIO_INFO* info) {
  if (!r || size < 4) return false;
  // The sampled-sound header is the one a sound or buffer command with the data-offset bit names.
  u32 p = 0;
  const u16 format = _BE16(r);
  if (format == 1) {
    const u32 mods = _BE16(r + 2);
    // Format 1 has a modifier count followed by 6 bytes for each, so one modifier puts the command
    // count at 10. Format 2 has it at 4.
    p = 4 + mods * 6;
  } else if (format == 2) {
    p = 4;
  } else {
    return false;
  }
  if (p + 2 > size) return false;
  const u32 commands = _BE16(r + p);
  p += 2;
  u32 header = 0;
  bool found = false;
  // The count comes from the resource, so the size also bounds the loop. The first matching
  // command wins.
  for (u32 i = 0; i < commands && p + 8 <= size; ++i, p += 8) {
    const u16 cmd = _BE16(r + p);
    if ((cmd == 0x8050 || cmd == 0x8051) && !found) {
      header = _BE32(r + p + 4);
      found = true;
    }
  }
  // The offset is checked before the subtraction, which would otherwise wrap; 22 bytes is the
  // shortest header.
  if (!found || header > size || size - header < 22) return false;
  const u8* h = r + header;
  const u8 encoding = h[20];
  if (encoding == 254) {
    _SM_SET_LAST_ERROR(6);
    // The caller only sees false and answers kSM_INFO_NO_SND; the flag stops SM_INFO from
    // overwriting error 6 with that.
    gREADER_ERROR = true;
    return false;
  }
  // Already a rate word with 16 fraction bits, so it needs no conversion.
  info->sampleRate = _BE32(h + 8);
  info->reader24 = _BE32(h + 12);
  info->reader28 = _BE32(h + 16);
  // SM_OUT_SETUP_BY_INFO takes this as the base note.
  info->variable = h[21];
  info->compression = FOURCC("NONE");
  if (encoding == 0) {
    info->channels = 1;
    info->bits = 8;
    // This field counts bytes, which equal frames in 8-bit mono.
    info->sampleFrames = _BE32(h + 4);
    info->dataStart = header + 22;
  } else if (encoding == 255) {
    // The extended header is 64 bytes long, beyond the 22 already checked. Its field at 4 holds
    // the channels, and the frames move to 22.
    if (size - header < 64) return false;
    info->channels = u16(_BE32(h + 4));
    info->bits = _BE16(h + 48);
    info->sampleFrames = _BE32(h + 22);
    // The offset counts from the start of the resource, not of the file.
    info->dataStart = header + 64;
  } else {
    info->sampleFrames = 0;  // nothing this layer can play: the description ends without frames
  }
  return true;
}

i16 SM_SND_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info) {
  std::vector<u8> r;
  info->fileKind = kMEDIA_KIND_SND;
  if (!SM_SND_GET_RESOURCE(file, true, &r)) return kSM_INFO_NO_SND;
  if (!SM_SND_snd2INFO(r.data(), u32(r.size()), info)) return kSM_INFO_NO_SND;
  // A header was found but has nothing playable, so the code differs from that of a missing
  // resource.
  if (!info->sampleFrames) return kSM_INFO_FAILED;
  if (!_PLAYABLE(info)) return kSM_INFO_FAILED;
  SM_CALC_INFO(info);
  return kSM_INFO_OK;
}

// ---- through the movie layer ----

i16 SM_QT_GET_INFO(const QVFSSPEC* file, AUDIO_INFO* info) {
  // Resets the description first, so a movie that fails to open leaves only defaults.
  MEDIA_INIT_AUDIO_INFO(info);
  QT_MOVIE* m = QT_MOVIE_OPEN(file, 1024);
  if (!m) return kSM_INFO_MOVIE_FAILED;
  // Two 32-bit values, the length in frames and then as a time code; if the property is refused,
  // info keeps its defaults.
  u8 durations[8] = {};
  if (QT_MOVIE_GET_PROPERTY(m, 10, durations)) {
    std::memcpy(&info->frames, durations, 4);
    std::memcpy(&info->duration, durations + 4, 4);
  }
  info->fileKind = kMEDIA_KIND_MP3_QT;
  // The movie layer gives no sample count; 1 keeps SM_INFO from treating the file as empty.
  if (!info->sampleFrames) info->sampleFrames = 1;
  QT_MOVIE_DISPOSE(&m);
  return kSM_INFO_OK;
}
