// Object URLs: the field scanner, field writer, joining, the URL of a file spec, path names in
// three styles and resolution back to a file spec.
#include "framework/qv_fs_obj_objurl.h"

#include <cstring>
#include <string>

#include "framework/qv_core.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_share.h"
#include "framework/str.h"

namespace {

// Key letters by property id (index id - 1).
constexpr char kOBJURL_KEYS[] = "fpsadvhloyuwgmentb";
// Leaves out the closing 0 of the key string, which gives 18 ids.
constexpr u32 kOBJURL_KEY_COUNT = sizeof(kOBJURL_KEYS) - 1;

// Gives the letter's place in the key table counted from 1, in either case: 'v' and 'V' both give
// 6. The answer 0 means that there is no such key, so ids can never be 0.
u32 _KEY_ID(u8 key) {
  if (key < 'A' || key > 'y') return 0;
  u8 k = (key >= 'A' && key <= 'Z') ? u8(key + 32) : key;
  for (u32 i = 0; i < kOBJURL_KEY_COUNT; ++i)
    if (u8(kOBJURL_KEYS[i]) == k) return i + 1;
  return 0;
}

// The text's length, never reading past its room.
u32 _LEN(const char* url) { return url ? u32(strnlen(url, kOBJURL_MAX)) : 0; }

// Where a field lies in the text.
struct _FIELD {
  u32 open;        // index of its '['
  u32 valueStart;  // index after its '=' (or of its ']' when it has none)
  u32 close;       // index of its ']'
  Str255 value;    // the value as read ('=' dropped, cut at 255)
};

// KEY waits for the letter after an opening bracket, EQUALS for the '=' and VALUE collects up to
// the matching bracket. Other characters between the letter and the '=' are skipped, so [vol=Disk]
// reads as key v.
enum class _ST { OUTSIDE, KEY, EQUALS, VALUE };

// Finds the first closed field whose key maps to id.
bool _FIND(const char* url, u32 id, _FIELD* f) {
  u32 len = _LEN(url);
  _ST st = _ST::OUTSIDE;
  u32 depth = 0;
  u8 key = 0;
  f->value[0] = 0;
  for (u32 i = 0; i < len; ++i) {
    u8 c = u8(url[i]);
    if (c == '[') {
      // Nested brackets belong to the value. In [v=a[1]b] the depth runs 1, 2, 1, 0 and the value
      // read is a[1]b.
      ++depth;
      if (st == _ST::OUTSIDE && depth == 1) {
        st = _ST::KEY;
        key = 0;
        f->open = i;
        f->valueStart = i + 1;
        f->value[0] = 0;
      } else if (st == _ST::VALUE && f->value[0] < 255) {
        f->value[++f->value[0]] = c;
      }
    } else if (c == ']') {
      // A stray closing bracket outside a field leaves the depth at 0, so the next opening bracket
      // still starts a field.
      if (depth > 0) --depth;
      if (st == _ST::VALUE && depth > 0) {
        if (f->value[0] < 255) f->value[++f->value[0]] = c;
      } else if (st != _ST::OUTSIDE && depth == 0) {
        if (st != _ST::VALUE) f->valueStart = i;
        f->close = i;
        if (key && _KEY_ID(key) == id) {
          if (st != _ST::VALUE) f->value[0] = 0;
          return true;
        }
        st = _ST::OUTSIDE;
      }
    } else if (c == '=') {
      if (st == _ST::EQUALS) {
        st = _ST::VALUE;
        f->valueStart = i + 1;
      }
    } else if (st == _ST::KEY) {
      key = c;
      st = _ST::EQUALS;
    } else if (st == _ST::VALUE) {
      if (f->value[0] < 255) f->value[++f->value[0]] = c;
    }
  }
  // A field that is never closed counts as not found.
  return false;
}

u8 _SEPARATOR(u32 style) { return style == kOBJURL_STYLE_WIN ? '\\' : style == kOBJURL_STYLE_POSIX ? '/' : ':'; }

// A value may be written only when its brackets pair up: an unpaired one would end the field early
// and turn the rest of the value into fields of its own.
bool _VALUE_IS_WRITABLE(ConstStringPtr v) {
  i32 depth = 0;
  for (u32 i = 1; i <= v[0]; ++i) {
    if (v[i] == 0) return false;
    if (v[i] == '[') ++depth;
    // Going below 0 catches wrong order as well as wrong number: "]a[" has one of each but fails
    // at its first character.
    if (v[i] == ']' && --depth < 0) return false;
  }
  return depth == 0;
}

bool _GET(const char* url, u32 id, u32 style, Str255 out) { return QV_FS_OBJ_OBJURL_GET_VAL(url, id, style, out); }

// Appends all of s or nothing. fits is only ever cleared, so a caller can append several parts and
// test once at the end; after a miss a shorter part may still have been added, so the text is then
// of no use.
void _PADD(StringPtr out, const std::string& s, bool* fits) {
  if (out[0] + s.size() > 255) {
    *fits = false;
    return;
  }
  std::memcpy(out + 1 + out[0], s.data(), s.size());
  out[0] = u8(out[0] + s.size());
}

}  // namespace

bool QV_FS_OBJ_OBJURL_GET_VAL(const char* url, u32 id, u32 style, StringPtr out) {
  if (!out) return false;
  out[0] = 0;
  if (!url || id == 0 || id > kOBJURL_KEY_COUNT) return false;
  _FIELD f;
  // A missing field and an empty value look the same to the caller: false with an empty string.
  if (!_FIND(url, id, &f) || !f.value[0]) return false;
  STR_COPY(out, f.value);
  // Only these three have their colons turned into the style's separator, so A:B becomes A/B in
  // POSIX style. Other fields are returned as stored.
  if (id == kOBJURL_FILE || id == kOBJURL_LOCAL_PATH || id == kOBJURL_PATH) {
    u8 sep = _SEPARATOR(style);
    for (u32 i = 1; i <= out[0]; ++i)
      if (out[i] == ':') out[i] = sep;
  }
  return true;
}

bool QV_FS_OBJ_OBJURL_SET_VAL(char* url, u32 id, ConstStringPtr value) {
  if (!url || !value) return false;
  if (id == 0 || id == kOBJURL_HOME || id == kOBJURL_FREE_Y || id == kOBJURL_EXTENSION || id > 18) return false;
  if (!_VALUE_IS_WRITABLE(value)) return false;
  u32 len = _LEN(url);
  // The buffer needs kOBJURL_MAX + 1 bytes: for a text of full length this writes at index
  // kOBJURL_MAX.
  url[len] = 0;
  // The edit is made on a copy, so a result that turns out too long leaves the caller's text as it
  // was.
  std::string text(url, len);
  std::string v = _QV_FS_OBJ_TEXT(value);
  _FIELD f;
  if (_FIND(url, id, &f)) {
    // An empty value removes the field with its brackets. Otherwise only the value part is
    // exchanged: setting v to C in [v=A][l=B] gives [v=C][l=B].
    if (v.empty())
      text.erase(f.open, f.close - f.open + 1);
    else
      text.replace(f.valueStart, f.close - f.valueStart, v);
  } else {
    text += std::string("[") + kOBJURL_KEYS[id - 1] + "=" + v + "]";
  }
  if (text.size() > kOBJURL_MAX) return false;  // the text would not fit its room: unchanged
  std::memcpy(url, text.c_str(), text.size() + 1);
  return true;
}

bool QV_FS_OBJ_OBJURL_CONCAT(const char* a, const char* b, char* out) {
  if (!out) return false;
  u32 la = _LEN(a), lb = _LEN(b);
  if (la + lb > kOBJURL_MAX) return false;
  // Built in a separate string, so out may be the same buffer as a or b. Equal keys are not
  // merged; when both texts consist of complete fields, a lookup finds the one from a.
  std::string s = std::string(a ? a : "", la) + std::string(b ? b : "", lb);
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

void QV_FS_OBJ_OBJURL_MASKED(const char* url, char* out) {
  if (!out) return;
  out[0] = 0;
  if (!url) return;
  u32 len = _LEN(url);
  std::string text(url, len);
  _FIELD f;
  // Every password field, not only the first. The value's brackets stay, so that the masked text
  // has the same fields as the original; everything else in it goes.
  std::string masked;
  while (_FIND(text.c_str(), kOBJURL_PASSWORD, &f)) {
    std::string region = "****";
    // Goes by the positions in the text and not by f.value, which stops at 255 characters. A value
    // a[b]c leaves ****[] behind.
    for (u32 i = f.valueStart; i < f.close; ++i)
      if (text[i] == '[' || text[i] == ']') region += text[i];
    masked += text.substr(0, f.valueStart) + region + "]";
    // Cutting off the part already handled makes the next search start after this field, and the
    // loop ends when no closed password field is left.
    text.erase(0, f.close + 1);
  }
  masked += text;
  // Masking can lengthen the text, since a value of one character becomes four, so the result may
  // have to be cut to its room.
  if (masked.size() > kOBJURL_MAX) masked.resize(kOBJURL_MAX);
  std::memcpy(out, masked.c_str(), masked.size() + 1);
}

bool QV_FS_OBJ_OBJURL_FROM_FSPEC(const QVFSSPEC* spec, char* url, u32 style) {
  if (!url) return false;
  url[0] = 0;
  if (!_QV_FS_OBJ_SPEC_VALIDATE(spec)) return false;
  std::string text;
  Str255 name;
  if (style <= kOBJURL_STYLE_MAC && QV_FS_OBJ_GET_PROPERTY(spec, kQV_FS_OBJ_PROP_NAME, name) && name[0])
    text += "[f=" + _QV_FS_OBJ_TEXT(name) + "]";
  // The name is cleared so that the path names the folder alone; the file name has its own field.
  QVFSSPEC folder = *spec;
  folder.name[0] = 0;
  u8 path[257];
  if (QV_FS_OBJ_FSPEC_TO_PATHNAME(&folder, path)) {
    std::string p = _QV_FS_OBJ_TEXT(path);
    // Splits Disk:A:B: into the volume Disk and the folders A:B. The last colon goes because path
    // building puts in its own separators.
    std::size_t colon = p.find(':');
    std::string vol = p.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : p.substr(colon + 1);
    if (!rest.empty() && rest.back() == ':') rest.pop_back();
    if (!vol.empty()) text += "[v=" + vol + "]";
    if (!rest.empty()) text += "[l=" + rest + "]";
  }
  if (text.empty() || text.size() > kOBJURL_MAX) return false;
  std::memcpy(url, text.c_str(), text.size() + 1);
  return true;
}

i32 QV_FS_OBJ_OBJURL_GET_PATHNAME(const char* url, u32 style, StringPtr out, u8 withFileName) {
  return QV_FS_OBJ_OBJURL_GET_PATHNAME2(url, style, out, withFileName, 0);
}

// Gathers a base (volume, drive or share) and a rest (the folders below it) according to the
// style, and joins them with the file name only at the end. A home field takes precedence over the
// style. Whenever the answer is kOBJURL_PATH_NONE, out is empty.
i32 QV_FS_OBJ_OBJURL_GET_PATHNAME2(const char* url, u32 style, StringPtr out, u8 withFileName,
                                   u8 useAltVolume) {
  if (!out) return kOBJURL_PATH_NONE;
  out[0] = 0;
  if (!url || !_LEN(url)) return kOBJURL_PATH_NONE;
  if (style == 0) style = kOBJURL_STYLE_MAC;
  const u32 volKey = useAltVolume ? kOBJURL_ALT_VOLUME : kOBJURL_VOLUME;
  Str255 host, vol, tmp;
  _GET(url, kOBJURL_HOST, style, host);
  // A URL without a host counts as one for this machine.
  bool local = host[0] == 0 || _QV_FS_OBJ_IS_LOCAL_HOST(host);
  std::string base, rest;
  i32 result = kOBJURL_PATH_NONE;
  const std::string sep(1, char(_SEPARATOR(style)));

  if (_GET(url, kOBJURL_HOME, style, tmp)) {
    // The path lies in the application's home folder.
    if (tmp[0] && tmp[1] == '1') {
      u8 home[257];
      if (QV_FS_OBJ_FSPEC_TO_PATHNAME(QV_CORE_GET_HOMEDIR(), home)) {
        base = _QV_FS_OBJ_TEXT(home);
        if (!base.empty() && base.back() == ':') base.pop_back();
      }
      if (_GET(url, kOBJURL_LOCAL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
    }
    result = kOBJURL_PATH_LOCAL;
  } else if (style == kOBJURL_STYLE_WIN) {
    Str255 share, drive;
    bool hasShare = _GET(url, kOBJURL_SMB_SHARE, style, share);
    if (!hasShare) local = true;
    if (_GET(url, kOBJURL_DRIVE, style, drive)) {
      if (local) {
        base = _QV_FS_OBJ_TEXT(drive) + ":";
        if (_GET(url, kOBJURL_LOCAL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
        Str255 check;
        QVFSSPEC probe;
        // Tests whether the drive and its folders can be resolved here; for drive C and folders
        // A\B the text is C:\A\B\. A failure does not reject the path, it only changes the answer
        // to kOBJURL_PATH_SHARE.
        std::string colon = _QV_FS_OBJ_TEXT(drive) + ":\\" + rest + "\\";
        STR_C2P(colon.c_str(), check);
        result = QV_FS_OBJ_FSPEC_FROM_PATHNAME(&probe, check) ? kOBJURL_PATH_LOCAL : kOBJURL_PATH_SHARE;
      } else {
        result = kOBJURL_PATH_UNCHECKED;
      }
    } else {
      result = kOBJURL_PATH_UNCHECKED;
    }
    // A share with a host replaces what the drive gave, and the folders then come from the path
    // field: host srv, share pub and path a:b give \\srv\pub\a\b. The result code set above stays.
    if (hasShare && host[0]) {
      base = "\\\\" + _QV_FS_OBJ_TEXT(host) + "\\" + _QV_FS_OBJ_TEXT(share);
      rest.clear();
      if (_GET(url, kOBJURL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
    }
  } else if (style == kOBJURL_STYLE_POSIX) {
    Str255 afp;
    i16 vref;
    // The volume field is taken without checking that it is mounted, whereas the share in the next
    // branch must be found among the volumes.
    if (_GET(url, volKey, style, vol)) {
      base = "/Volumes/" + _QV_FS_OBJ_TEXT(vol);
      if (_GET(url, kOBJURL_LOCAL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
      result = kOBJURL_PATH_LOCAL;
    } else if (_GET(url, kOBJURL_AFP_VOLUME, style, afp) && _QV_FS_OBJ_MAC_FINDVOLUME(afp, &vref)) {
      base = "/Volumes/" + _QV_FS_OBJ_TEXT(afp);
      if (_GET(url, kOBJURL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
      result = kOBJURL_PATH_SHARE;
    }
  } else {
    i16 vref;
    bool hasVol = _GET(url, volKey, style, vol);
    // A URL naming another host is still treated as local when its volume is found here.
    if (!local && hasVol && _QV_FS_OBJ_MAC_FINDVOLUME(vol, &vref)) local = true;
    if (local && hasVol) {
      base = _QV_FS_OBJ_TEXT(vol);
      if (_GET(url, kOBJURL_LOCAL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
      result = kOBJURL_PATH_LOCAL;
    } else {
      // The first of these names that is found as a volume wins, so their order decides when
      // several are set.
      for (u32 key : {kOBJURL_NFS_EXPORT, kOBJURL_AFP_VOLUME, kOBJURL_SMB_SHARE}) {
        Str255 share;
        if (_GET(url, key, style, share) && _QV_FS_OBJ_MAC_FINDVOLUME(share, &vref)) {
          base = _QV_FS_OBJ_TEXT(share);
          if (_GET(url, kOBJURL_PATH, style, tmp)) rest = _QV_FS_OBJ_TEXT(tmp);
          result = kOBJURL_PATH_SHARE;
          break;
        }
      }
    }
  }
  if (result == kOBJURL_PATH_NONE) return result;

  bool fits = true;
  // With volume Disk, folders A:B and file T in Mac style, out grows from Disk to Disk:A:B and
  // then Disk:A:B:T.
  _PADD(out, base, &fits);
  if (!rest.empty()) _PADD(out, sep + rest, &fits);
  Str255 file;
  if (withFileName && _GET(url, kOBJURL_FILE, style, file)) {
    _PADD(out, sep + _QV_FS_OBJ_TEXT(file), &fits);
    Str255 ext;
    if (_GET(url, kOBJURL_EXTENSION, style, ext)) _PADD(out, std::string(".").append(_QV_FS_OBJ_TEXT(ext)), &fits);
  }
  // A path cut to fit would name another item.
  if (!fits || out[0] == 0) {
    out[0] = 0;
    return kOBJURL_PATH_NONE;
  }
  return result;
}

bool QV_FS_OBJ_OBJURL_TO_FSPEC(const char* url, QVFSSPEC* out, u32 flags, i32 kind) {
  if (!out) return false;
  QV_FS_OBJ_FSPEC_INIT(out);
  if (!url) return false;
  // Mounting has to come first, because the path lookup below accepts some shares only when they
  // are found as volumes.
  if (flags & kOBJURL_TO_FSPEC_MOUNT) _QV_FS_OBJ_MOUNT_SHARE(url);
  Str255 path;
  // Style 0 is treated as Mac style, which yields the colon path needed below. The file name is
  // left out, so only folders have to be resolved.
  if (QV_FS_OBJ_OBJURL_GET_PATHNAME2(url, 0, path, 0, (flags & kOBJURL_TO_FSPEC_ALT_VOLUME) ? 1 : 0)) {
    if (path[path[0]] != ':') {
      // The closing colon marks the path as a folder's; a path of 255 characters has no room left
      // for it.
      if (path[0] >= 255) return false;
      path[++path[0]] = ':';
    }
    if (!QV_FS_OBJ_FSPEC_FROM_PATHNAME(out, path)) {
      QV_FS_OBJ_FSPEC_INIT(out);
      return false;
    }
    Str255 file;
    // Only kind 1 takes over the file name; for other kinds the spec keeps naming the folder.
    if (kind == 1 && _GET(url, kOBJURL_FILE, 0, file)) STR_COPY(out->name, file);
  }
  if ((flags & kOBJURL_TO_FSPEC_MUST_EXIST) && !QV_FS_OBJ_EXISTS(out)) return false;
  // When no path could be built, the spec is still in its cleared state and the answer is false.
  return _QV_FS_OBJ_SPEC_VALIDATE(out) != 0;
}
