// Files, folders and volumes on file specs. A file spec is (volume, folder id, name);
// the folder-id and volume tables of the platform turn it into a host path, and names cross
// between Windows Latin 1 and UTF-8 here and nowhere else. Symbolic links play the part of alias
// files; type, creator and creation dates are kept beside the file by the platform layer.
#include "framework/ft_file.h"

#include <atomic>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace {

constexpr u32 kTYPE_DISK = FOURCC("disk");
// Given by _ITEM to a link to a folder that is not being resolved, so that callers do not take it
// for the folder itself.
constexpr u32 kTYPE_FOLDER_ALIAS = FOURCC("fdrp");
// Both date conversions below combine this with 719468, the offset of 1 January 1970 in their own
// day count.
constexpr i64 kDAY_OF_1970 = 141427;  // day number of 1 January 1970 (day 0 = 15 October 1582)
// Must not exceed kCOPY_BUFFER: the read is handed the buffer's address without its size.
constexpr u32 kCOPY_READ = 24576;     // bytes per read of a stream copy
constexpr u32 kCOPY_BUFFER = 25600;

// ---- names: Windows Latin 1 <-> UTF-8 ----

struct _CODEPAGE {
  // The code point of every byte, built by converting 256 one-character strings. Both directions
  // of the name conversion use this one table, so they cannot disagree.
  u16 uni[256];
  _CODEPAGE() {
    for (int b = 0; b < 256; ++b) {
      u8 s[2] = {1, u8(b)};
      u16 t[2] = {0, 0};
      // Bytes the code page leaves undefined keep their own value, so that every byte round-trips.
      uni[b] = STR_UNI_STR2UNI(s, t) ? t[0] : u16(b);
    }
  }
  // ASCII maps to itself; the upper half is searched in order and -1 says that no byte stands for
  // the code point.
  int byteOf(u32 cp) const {
    if (cp < 0x80) return int(cp);
    for (int b = 0x80; b < 256; ++b)
      if (uni[b] == cp) return b;
    return -1;
  }
};

const _CODEPAGE& _CP() {
  // Built on first use, so it does not depend on the order of static initialisation, and the
  // language makes that first use thread-proof.
  static const _CODEPAGE cp;
  return cp;
}

// Three bytes are enough because the table's entries have 16 bits. 0xE9 becomes C3 A9 and 0x20AC
// becomes E2 82 AC.
void _PUT_UTF8(std::string* out, u32 cp) {
  if (cp < 0x80) {
    *out += char(cp);
  } else if (cp < 0x800) {
    *out += char(0xC0 | (cp >> 6));
    *out += char(0x80 | (cp & 0x3F));
  } else {
    *out += char(0xE0 | (cp >> 12));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  }
}

// Next code point of a UTF-8 text; a malformed sequence gives 0xFFFD and moves one byte.
u32 _NEXT_UTF8(const std::string& s, size_t* i) {
  u8 c = u8(s[*i]);
  // n is the number of continuation bytes the lead byte announces; 9 marks a byte that cannot
  // begin a sequence.
  size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
  if (n == 0) {
    ++*i;
    return c;
  }
  // The last continuation byte would sit at *i + n, so a sequence cut off by the end of the text
  // is malformed.
  if (n == 9 || *i + n >= s.size()) {
    ++*i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for n = 1, 0x0F for 2 and 0x07 for
  // 3. For C3 A9 that leaves 3, and 3 << 6 | 0x29 is 0xE9.
  u32 cp = c & (0x7Fu >> (n + 1));
  for (size_t k = 1; k <= n; ++k) {
    u8 d = u8(s[*i + k]);
    // Only the lead byte is passed over, so a valid character right after a broken sequence is
    // still read.
    if ((d & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  *i += n + 1;
  return cp;
}

// A length-prefixed copy of a text taken from one (so never longer than 255).
void _PSTR(StringPtr out, const std::string& s) {
  out[0] = u8(s.size() > 255 ? 255 : s.size());
  std::memcpy(out + 1, s.data(), out[0]);
}

void _SET_LONGNAME(QVFSSPEC* spec, ConstStringPtr name) {
  // The long name is a NUL-ended copy, unlike the length-prefixed name; a null name gives an empty
  // one.
  u8 n = name ? name[0] : 0;
  if (n) std::memcpy(spec->longName, name + 1, n);
  spec->longName[n] = 0;
}

// The host path of the file spec's folder.
bool _DIR_PATH(const QVFSSPEC* spec, std::string* path) {
  // Volume 0 or folder 0 means that the spec names no place. Most functions below lean on this
  // test for null and empty specs.
  return spec && spec->volume && spec->folder && OS_FOLDER_PATH(spec->volume, spec->folder, path);
}

// (volume, folder id) of a host folder path, with an empty name.
void _FOLDER_SPEC(const std::string& dir, QVFSSPEC* out, ConstStringPtr name) {
  // Both start at 0, so a lookup that fills neither leaves a spec that _DIR_PATH refuses.
  i16 v = 0;
  u32 id = 0;
  OS_FOLDER_ID(dir, &v, &id);
  out->volume = v;
  out->folder = id;
  out->name[0] = 0;
  _SET_LONGNAME(out, name);
}

void _DECODE_FINFO(const u8* b, FTFINFO* fi) {
  // The stored record is 16 bytes, high byte first: type at 0, creator at 4, flags at 8, the
  // vertical then the horizontal position at 10 and 12, folder at 14. _ENCODE_FINFO must keep the
  // same layout.
  fi->type = (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3];
  fi->creator = (u32(b[4]) << 24) | (u32(b[5]) << 16) | (u32(b[6]) << 8) | b[7];
  fi->flags = u16((b[8] << 8) | b[9]);
  fi->location.v = i16((b[10] << 8) | b[11]);
  fi->location.h = i16((b[12] << 8) | b[13]);
  fi->folder = u16((b[14] << 8) | b[15]);
}

void _ENCODE_FINFO(const FTFINFO* fi, u8* b) {
  const u32 words[2] = {fi->type, fi->creator};
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) b[w * 4 + i] = u8(words[w] >> (24 - 8 * i));
  // The alias flag is not stored. _FINFO_OF derives it from whether the item is a link, so a
  // stored copy could contradict the disk.
  const u16 halves[4] = {u16(fi->flags & ~kFT_FLAG_ALIAS), u16(fi->location.v), u16(fi->location.h), fi->folder};
  for (int h = 0; h < 4; ++h) {
    b[8 + 2 * h] = u8(halves[h] >> 8);
    b[9 + 2 * h] = u8(halves[h]);
  }
}

// Finder information of catalogue information: the stored record, or zeros.
FTFINFO _FINFO_OF(const OS_CATINFO& c) {
  FTFINFO fi{};
  if (c.hasFinderInfo) _DECODE_FINFO(c.finderInfo, &fi);
  if (c.isLink) fi.flags |= kFT_FLAG_ALIAS;
  return fi;
}

// Resolves the link at path into spec: a folder becomes the folder itself, a file (volume, parent, name).
i16 _RESOLVE_INTO(const std::string& path, QVFSSPEC* spec) {
  std::string target;
  // The spec is written only in the last step, so a link that cannot be read or whose target is
  // gone leaves it unchanged.
  if (i16 e = OS_FILE_RESOLVE_LINK(path, &target)) return e;
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return kOS_ERR_NOT_FOUND;
  return FT_SPEC_FROM_HOST_PATH(target, spec, S_ISDIR(st.st_mode)) ? i16(kOS_NO_ERR) : i16(kOS_ERR_BAD_NAME);
}

// One item of a folder listing, as FT_GETNTH_FILE hands it out.
i16 _ITEM(const std::string& dir, const std::string& hostName, QVFSSPEC* out, FTFINFO* info, u8 resolveAliases) {
  std::string path = OS_PATH_JOIN(dir, hostName);
  OS_CATINFO c{};
  if (i16 e = OS_FILE_INFO(path, &c, true)) return e;
  FTFINFO fi = _FINFO_OF(c);
  Str255 name;
  FT_NAME_FROM_HOST(hostName, name);
  QVFSSPEC s{};
  i16 err = 0;
  if (c.isLink) {
    // A dangling link has no target to ask and is grouped with the links to folders. When aliases
    // are resolved, _RESOLVE_INTO then supplies the error.
    bool toFolder = c.isFolder || c.dangling;
    _FOLDER_SPEC(dir, &s, name);
    STR_COPY(s.name, name);
    if (resolveAliases) {
      if (toFolder) fi.type = fi.creator = kFT_TYPE_FOLDER;
      // The spec is about to name the target, so the item no longer counts as an alias.
      fi.flags &= u16(~kFT_FLAG_ALIAS);
      err = _RESOLVE_INTO(path, &s);
    } else if (c.isFolder) {
      fi.type = kTYPE_FOLDER_ALIAS;
    }
  } else if (c.isFolder) {
    fi.type = fi.creator = kFT_TYPE_FOLDER;
    // A folder's spec carries the folder's own id and an empty name, with the name kept in
    // longName only. A file's spec carries its parent's id and the file's name. The rest of the
    // module tells the two apart by the empty name.
    _FOLDER_SPEC(path, &s, name);
  } else {
    _FOLDER_SPEC(dir, &s, name);
    STR_COPY(s.name, name);
  }
  // Both results are handed over even when resolving failed, so a caller must look at the returned
  // error before using them.
  if (out) *out = s;
  if (info) *info = fi;
  return err;
}

bool _IS_FOLDER(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void _LOG_COPY_ERROR(const char* step) {
  std::string where = std::string(step) + " Error";
  QV_CORE_ERROR_C(where.c_str(), -1, "FT_COPY");
}

// Copies one stream: the destination is sized to the source first, then filled read by read.
bool _COPY_STREAM(const std::string& from, const std::string& to, bool resource) {
  int in = -1, out = -1;
  // The platform calls return 0 for success, so a non-zero result is the failure branch
  // throughout.
  if (OS_FILE_OPEN(from, resource, false, &in)) {
    _LOG_COPY_ERROR("Open Source");
    return false;
  }
  if (OS_FILE_OPEN(to, resource, true, &out)) {
    OS_FILE_CLOSE(in);
    _LOG_COPY_ERROR("Open Destination");
    return false;
  }
  bool ok = true;
  struct stat st {};
  // The length is taken once; bytes appended to the source during the copy are not carried over. A
  // source opened without a descriptor counts as empty, and the destination is then just emptied.
  u64 size = (in >= 0 && fstat(in, &st) == 0) ? u64(st.st_size) : 0;
  // Size 0 discards what the destination held. Setting the full length next lets a refused size
  // show before any data is written.
  if (OS_FILE_SET_SIZE(out, 0) || OS_FILE_SET_SIZE(out, size)) {
    _LOG_COPY_ERROR("SetEOF");
    ok = false;
  }
  std::vector<u8> buffer(kCOPY_BUFFER);
  for (u64 pos = 0; ok && pos < size;) {
    // A stream of 60000 bytes goes in reads of 24576, 24576 and 10848.
    u32 want = u32(std::min<u64>(kCOPY_READ, size - pos)), got = 0, put = 0;
    // Reading nothing before the expected end, as when the source has shrunk, must be an error:
    // pos would not move and the loop would not end. A merely short read is fine, since pos
    // advances by what arrived.
    if (OS_FILE_PREAD(in, pos, want, buffer.data(), &got) || got == 0) {
      _LOG_COPY_ERROR("Read");
      ok = false;
    } else if (OS_FILE_PWRITE(out, pos, got, buffer.data(), &put) || put != got) {
      _LOG_COPY_ERROR("Write");
      ok = false;
    }
    pos += got;
  }
  if (ok && OS_FILE_FLUSH(out)) {
    _LOG_COPY_ERROR("Flush");
    ok = false;
  }
  OS_FILE_CLOSE(in);
  // A close may report a late write failure, so it counts against the copy. It is logged only if
  // nothing failed earlier, which keeps it to one message per stream.
  if (OS_FILE_CLOSE(out) && ok) {
    _LOG_COPY_ERROR("Close");
    ok = false;
  }
  return ok;
}

// Carries a finished copy's result to the delayed callback. FT_COPY_ASYNC allocates it; once the
// delay exists, _COPY_DELAY_FIRED owns and frees it.
struct _COPYDONE {
  FTCOPYPROC callback;
  void* refcon;
  i32 status;
};

void _COPY_DELAY_FIRED(u32, void* refcon) {
  auto* d = static_cast<_COPYDONE*>(refcon);
  d->callback(d->status, d->refcon);
  MEM_DISPOSE_PTR(&d);
}

// The walk's items of one folder, read before any callback runs.
struct _WALKITEM {
  QVFSSPEC spec;
  FTFINFO info;
  u8 isFolder;
  // Says whether the entry itself is a link, even when spec already names its target.
  u8 isAlias;
};

bool _WALK(const QVFSSPEC* folder, u8 resolveAliases, FTWALKPROC callback, void* refcon,
           std::set<std::string>* onPath) {
  std::string dir;
  std::vector<std::string> names;
  // A folder that cannot be found or listed counts as empty and the walk goes on. False is kept
  // for one meaning: the callback asked to stop.
  if (!_DIR_PATH(folder, &dir) || OS_DIR_LIST(dir, &names)) return true;
  if (names.empty()) return true;
  std::vector<_WALKITEM> items;
  for (const std::string& n : names) {
    _WALKITEM w{};
    // An entry that cannot be read, such as a dangling link while aliases are resolved, is left
    // out without ending the walk.
    if (_ITEM(dir, n, &w.spec, &w.info, resolveAliases)) continue;
    // The entry is looked up again because _ITEM clears the alias flag once it has resolved a
    // link.
    OS_CATINFO c{};
    OS_FILE_INFO(OS_PATH_JOIN(dir, n), &c, false);
    w.isAlias = c.isLink;
    w.isFolder = w.info.type == kFT_TYPE_FOLDER;
    items.push_back(w);
  }
  QVFSSPEC here = *folder;
  for (_WALKITEM& w : items) {
    // A folder is reported before its contents, and its contents before its next sibling.
    if (!callback(&here, &w.spec, &w.info, w.isFolder, w.isAlias, refcon)) return false;
    if (!w.isFolder) continue;
    // An alias may lead back up the tree; a folder already being walked is not entered again.
    std::string sub, real;
    // The comparison uses the resolved path, because the same folder can be reached under several
    // names.
    if (!_DIR_PATH(&w.spec, &sub) || OS_FILE_RESOLVE_LINK(sub, &real)) continue;
    if (!onPath->insert(real).second) continue;
    bool go = _WALK(&w.spec, resolveAliases, callback, refcon, onPath);
    // Removed on the way out, so the set holds just the folders between the start and here. A
    // folder reachable through two separate branches is therefore walked twice, while a loop is
    // cut.
    onPath->erase(real);
    if (!go) return false;
  }
  return true;
}

bool _VOLUME_OF(const i16* volume, OS_VOLUME* v) {
  // The home folder must be known to the platform layer before volumes are looked up.
  _FT_VOLUMES_SETUP();
  return volume && OS_VOLUME_GET(*volume, v);
}

// Copies a length-prefixed string into a record at offset when it fits in max characters.
bool _PUT_FIELD(u8* rec, u32* at, ConstStringPtr s, u8 max) {
  u8 n = s ? s[0] : 0;
  // Checks the length byte and the text against both the field's limit and the record's end before
  // writing. A null string is stored as a lone zero length byte. A "*" at 24 fills bytes 24 and 25
  // and moves the position to 26.
  if (n > max || *at + 1u + n > kFT_AFP_RECORD_SIZE) return false;
  rec[*at] = n;
  if (n) std::memcpy(rec + *at + 1, s + 1, n);
  *at += 1u + n;
  return true;
}

}  // namespace

// ---- host paths ----

bool FT_NAME_TO_HOST(ConstStringPtr name, std::string* out) {
  if (!name || !name[0] || !out) return false;
  std::string s;
  for (u32 i = 1; i <= name[0]; ++i) {
    u8 c = name[i];
    // A NUL would end the path early in the host's file calls.
    if (c == 0) return false;
    // '/' separates folders on the host but is an ordinary character in these names, where ':' is
    // the separator. The two are swapped, so "a/b" is stored as "a:b", and FT_NAME_FROM_HOST swaps
    // them back.
    _PUT_UTF8(&s, c == '/' ? u32(':') : _CP().uni[c]);
  }
  // On the host these would mean the folder itself or its parent instead of an item inside it.
  if (s == "." || s == "..") return false;
  *out = s;
  return true;
}

void FT_NAME_FROM_HOST(const std::string& name, StringPtr out, u8 max) {
  if (!out) return;
  u32 n = 0;
  for (size_t i = 0; i < name.size() && n < max;) {
    u32 cp = _NEXT_UTF8(name, &i);
    // The reverse of the swap in FT_NAME_TO_HOST. A code point outside the code page, or a
    // malformed byte, takes up one character as '?'.
    int b = cp == ':' ? '/' : _CP().byteOf(cp);
    out[++n] = b < 0 ? u8('?') : u8(b);
  }
  out[0] = u8(n);
}

bool FT_SPEC_TO_HOST_PATH(const QVFSSPEC* spec, std::string* path) {
  std::string dir;
  if (!_DIR_PATH(spec, &dir)) return false;
  // An empty name means that the spec stands for the folder itself. The path is assigned only on
  // success.
  if (!spec->name[0]) {
    *path = dir;
    return true;
  }
  std::string n;
  if (!FT_NAME_TO_HOST(spec->name, &n)) return false;
  *path = OS_PATH_JOIN(dir, n);
  return true;
}

bool FT_SPEC_FROM_HOST_PATH(const std::string& path, QVFSSPEC* out, u8 isFolder) {
  if (!out || path.empty()) return false;
  *out = QVFSSPEC{};
  std::string parent, name;
  OS_PATH_SPLIT(path, &parent, &name);
  Str255 n;
  FT_NAME_FROM_HOST(name, n);
  if (isFolder) {
    // The id is that of the folder itself and the name stays empty; the last part of the path
    // survives only as the long name.
    _FOLDER_SPEC(path, out, n);
    return true;
  }
  // The limit counts the host's UTF-8 bytes, not characters. The spec has been cleared by now, so
  // a refused path leaves it empty.
  if (name.empty() || name.size() > 255) return false;
  _FOLDER_SPEC(parent, out, n);
  STR_COPY(out->name, n);
  return true;
}

void FT_QVT_FROM_HOST(i64 seconds, QVT* t) {
  if (!t) return;
  *t = QVT{};
  time_t s = time_t(seconds);
  std::tm tm{};
  if (!localtime_r(&s, &tm)) return;
  // Days since 1970 of the local calendar date (proleptic Gregorian).
  i64 y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  // The count lets years begin in March, which puts the leap day at the end of a year. For 1
  // January 1970 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0, so the day number is 141427.
  y -= m <= 2;
  i64 era = (y >= 0 ? y : y - 399) / 400;
  i64 yoe = y - era * 400;
  i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  i64 day = era * 146097 + doe - 719468 + kDAY_OF_1970;
  // Dates before day 0 cannot be held, so the result stays all zero.
  if (day < 0) return;
  t->day = day > i64(0xFFFFFFFF) ? 0xFFFFFFFFu : u32(day);
  t->hour = u8(tm.tm_hour);
  t->minute = u8(tm.tm_min);
  // The host may report a leap second as 60.
  t->second = u8(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

i64 FT_QVT_TO_HOST(const QVT* t) {
  if (!t) return 0;
  // Runs the steps of FT_QVT_FROM_HOST backwards. Day 141427 gives z = 719468, era 4, doe 135080,
  // yoe 369, doy 306 and mp 10, which is day 1 of month 1; January and February add the year back,
  // giving 1970.
  i64 z = i64(t->day) - kDAY_OF_1970 + 719468;
  i64 era = (z >= 0 ? z : z - 146096) / 146097;
  i64 doe = z - era * 146097;
  i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  i64 mp = (5 * doy + 2) / 153;
  i64 d = doy - (153 * mp + 2) / 5 + 1;
  i64 m = mp < 10 ? mp + 3 : mp - 9;
  i64 y = yoe + era * 400 + (m <= 2);
  std::tm tm{};
  tm.tm_year = int(y - 1900);
  tm.tm_mon = int(m - 1);
  tm.tm_mday = int(d);
  tm.tm_hour = t->hour;
  tm.tm_min = t->minute;
  tm.tm_sec = t->second;
  // Lets mktime decide whether daylight saving applied at that local time.
  tm.tm_isdst = -1;
  return i64(mktime(&tm));
}

void _FT_VOLUMES_SETUP() {
  // The home folder last handed to the platform layer. It makes the repeated calls before volume
  // lookups cheap and lets a changed home folder take effect.
  static i16 sVolume = 0;
  static u32 sFolder = 0;
  static std::string sDefaultRoot;
  // Until the home folder is known nothing is remembered, so a later call still does the work.
  if (!ap.homeFolder.volume || !ap.homeFolder.folder) return;
  if (OS_VOLUME_HOME_IS_SET() && sVolume == ap.homeFolder.volume && sFolder == ap.homeFolder.folder) return;
  std::string home;
  if (!OS_FOLDER_PATH(ap.homeFolder.volume, ap.homeFolder.folder, &home)) return;
  OS_VOLUME_SET_HOME(home);
  sVolume = ap.homeFolder.volume;
  sFolder = ap.homeFolder.folder;
  // Shares mount inside the program's data folder unless someone chose another mount root.
  std::string current = OS_VOLUME_MOUNT_ROOT();
  // sDefaultRoot tells this function's own default from a chosen root. A mount root that still
  // equals the old default moves along with the home folder; a different one is left alone.
  if (current.empty() || current == sDefaultRoot) {
    Str255 data;
    STR_COPY(data, ap.programName);
    Str255 suffix;
    QV_PSTR_FROM_C(suffix, " Data");
    STR_ADD(data, suffix);
    std::string dataName;
    // A program name that cannot be a host name still gets a usable folder.
    if (!FT_NAME_TO_HOST(data, &dataName)) dataName = "Data";
    sDefaultRoot = OS_PATH_JOIN(home, dataName) + "/Volumes";
    OS_VOLUME_SET_MOUNT_ROOT(sDefaultRoot);
  }
}

// ---- file specs and finder information ----

void FT_INIT_SPEC(QVFSSPEC* spec) {
  if (spec) *spec = QVFSSPEC{};
}

void FT_FSSpec_COPY(const QVFSSPEC* src, QVFSSPEC* dst) {
  if (src && dst && src != dst) std::memmove(dst, src, sizeof(QVFSSPEC));
}

void FT_FSSpec_COPY_DIR(const QVFSSPEC* src, QVFSSPEC* dst) {
  if (!src || !dst || src == dst) return;
  // The destination's own name is left as it is, so a file name can be kept while its folder
  // changes.
  dst->volume = src->volume;
  dst->folder = src->folder;
  std::memcpy(dst->longName, src->longName, sizeof dst->longName);
  dst->longName[sizeof dst->longName - 1] = 0;
}

bool FT_DIR_EQUAL(const QVFSSPEC* a, const QVFSSPEC* b) {
  // Names are ignored; two files in one folder compare equal, and two null specs do not.
  return a && b && a->volume == b->volume && a->folder == b->folder;
}

bool FT_GET_FINFO(QVFSSPEC* spec, QVT* modified, QVT* created, FTFINFO* info, u64* dataSize, u64* resourceSize) {
  // The sizes are zeroed before anything can fail, so they are defined for folders and errors too.
  if (dataSize) *dataSize = 0;
  if (resourceSize) *resourceSize = 0;
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(spec, &path)) return false;
  OS_CATINFO c{};
  if (OS_FILE_INFO(path, &c, true) || c.dangling) return false;
  if (modified) FT_QVT_FROM_HOST(c.modified, modified);
  if (created) FT_QVT_FROM_HOST(c.created, created);
  FTFINFO fi = _FINFO_OF(c);
  // True is reserved for files. For a link to a folder the information is delivered first, still
  // with the alias flag, and then the spec is moved to the target; a caller that needs its old
  // spec must pass a copy.
  if (c.isLink && c.isFolder) {
    fi.type = kFT_TYPE_FOLDER;
    if (info) *info = fi;
    FT_RESOLVE_ALIAS(spec);
    return false;
  }
  if (c.isFolder) {
    fi.type = fi.creator = kFT_TYPE_FOLDER;
    if (info) *info = fi;
    // _FOLDER_SPEC empties the spec's name before it sets the long name, so the name has to be
    // copied out first or it would be lost.
    Str255 name;
    STR_COPY(name, spec->name);
    _FOLDER_SPEC(path, spec, name);
    return false;
  }
  if (dataSize) *dataSize = c.dataSize;
  if (resourceSize) *resourceSize = c.resourceSize;
  FT_FIX_FILETYPE(spec->name, &fi);
  if (info) *info = fi;
  return true;
}

bool FT_GET_FINFO_OLD(QVFSSPEC* spec, QVT* modified, QVT* created, FTFINFO* info, u32* dataSize,
                      u32* resourceSize) {
  u64 d = 0, r = 0;
  bool ok = FT_GET_FINFO(spec, modified, created, info, &d, &r);
  // Sizes of 4 GB and more are reported as the largest 32-bit value instead of their low bits.
  if (dataSize) *dataSize = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(d);
  if (resourceSize) *resourceSize = r > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(r);
  return ok;
}

// A folder answers false, and the spec then comes back naming that folder. Pass a copy when the
// spec must not change, as FT_FSPEC_RESOLVE does.
bool FT_FILE_EXISTS(QVFSSPEC* spec) { return FT_GET_FINFO(spec, nullptr, nullptr, nullptr, nullptr, nullptr); }

bool FT_SET_FINFO(QVFSSPEC* spec, const QVT* modified, const QVT* created, const FTFINFO* info) {
  std::string path;
  // An empty name would be the folder itself, and only files are written to here.
  if (!spec || !spec->name[0] || !FT_SPEC_TO_HOST_PATH(spec, &path)) return false;
  OS_CATINFO c{};
  if (OS_FILE_INFO(path, &c, true) || c.isFolder || c.dangling) return false;
  u8 raw[16];
  if (info) _ENCODE_FINFO(info, raw);
  i64 cr = created ? FT_QVT_TO_HOST(created) : 0, mo = modified ? FT_QVT_TO_HOST(modified) : 0;
  // Parts the caller left out are passed as null; the information is written as a whole record, so
  // the caller supplies all its fields.
  return OS_FILE_SET_META(path, info ? raw : nullptr, created ? &cr : nullptr, modified ? &mo : nullptr) == 0;
}

bool FT_SET_TYPE_CREATOR(QVFSSPEC* spec, const u32* type, const u32* creator) {
  std::string path;
  if (!spec || !spec->name[0] || !FT_SPEC_TO_HOST_PATH(spec, &path)) return false;
  OS_CATINFO c{};
  if (OS_FILE_INFO(path, &c, true) || c.isFolder || c.dangling) return false;
  FTFINFO fi = _FINFO_OF(c);  // as stored: a missing type stays missing rather than guessed
  // The stored record was read first because all 16 bytes are written back; flags, position and
  // folder keep their values.
  if (type) fi.type = *type;
  if (creator) fi.creator = *creator;
  u8 raw[16];
  _ENCODE_FINFO(&fi, raw);
  return OS_FILE_SET_META(path, raw, nullptr, nullptr) == 0;
}

i16 FT_RESOLVE_ALIAS(QVFSSPEC* spec) {
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(spec, &path)) return kOS_ERR_PARAM;
  struct stat st {};
  // lstat looks at the link and not at its target. An item that is no link succeeds with the spec
  // unchanged.
  if (lstat(path.c_str(), &st) != 0) return OS_FILE_ERR(errno);
  if (!S_ISLNK(st.st_mode)) return kOS_NO_ERR;
  return _RESOLVE_INTO(path, spec);
}

i16 FT_RENAME(QVFSSPEC* folder, ConstStringPtr oldName, ConstStringPtr newName) {
  std::string dir, from, to;
  if (!_DIR_PATH(folder, &dir)) return kOS_ERR_NO_FOLDER;
  // With an empty name the spec stands for the folder being renamed, so both names belong in its
  // parent. With a name in it, the spec's folder is the one that holds the item. The spec itself
  // is not updated.
  if (!folder->name[0]) OS_PATH_SPLIT(dir, &dir, nullptr);
  if (!FT_NAME_TO_HOST(oldName, &from) || !FT_NAME_TO_HOST(newName, &to)) return kOS_ERR_BAD_NAME;
  return OS_FILE_RENAME(OS_PATH_JOIN(dir, from), OS_PATH_JOIN(dir, to));
}

i16 FT_MOVE(QVFSSPEC* item, const QVFSSPEC* toFolder) {
  std::string from, to, name;
  if (!FT_SPEC_TO_HOST_PATH(item, &from) || !_DIR_PATH(toFolder, &to)) return kOS_ERR_PARAM;
  // A named destination means the subfolder of that name, not a new name for the item.
  if (toFolder->name[0]) {
    std::string sub;
    if (!FT_NAME_TO_HOST(toFolder->name, &sub)) return kOS_ERR_BAD_NAME;
    to = OS_PATH_JOIN(to, sub);
  }
  // The name comes from the host path rather than from the spec, because a folder's spec has an
  // empty name. The item's spec still names the old place afterwards.
  OS_PATH_SPLIT(from, nullptr, &name);
  return OS_FILE_RENAME(from, OS_PATH_JOIN(to, name));
}

u8 FT_SYNC_FOLDER(const QVFSSPEC* spec) {
  std::string dir;
  if (!spec || !_DIR_PATH(spec, &dir)) return 0;
  return OS_FILE_SYNC_FOLDER(dir) == 0 ? 1 : 0;
}

u8 FT_DELETE(QVFSSPEC* spec) {
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(spec, &path)) {
    QV_CORE_ERROR_C("HDelete Error", kOS_ERR_PARAM, "FT_DELETE");
    return 0;
  }
  struct stat st {};
  i16 err;
  // lstat makes a link count as itself, so the link is deleted and not what it leads to.
  if (lstat(path.c_str(), &st) != 0) {
    // A named item that is already gone counts as deleted. A missing folder given by id alone is
    // reported as an error.
    if (errno == ENOENT && spec->name[0]) return 1;  // nothing to delete
    err = OS_FILE_ERR(errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = OS_DIR_DELETE(path);
  } else {
    err = OS_FILE_DELETE(path);
  }
  if (!err) return 1;
  QV_CORE_ERROR_C("HDelete Error", err, "FT_DELETE");
  return 0;
}

bool FT_COPY(QVFSSPEC* src, QVFSSPEC* dst, u8 data, u8 resource) {
  std::string from, to;
  if (!FT_SPEC_TO_HOST_PATH(src, &from)) return false;
  OS_CATINFO c{};
  if (OS_FILE_INFO(from, &c, true) || c.isFolder || c.dangling) return false;
  // The name is put into a local copy, so the caller's destination spec stays a folder. A null
  // destination falls through to the next test and fails there.
  if (dst && !dst->name[0]) {  // a folder as destination: the copy keeps the source's name
    QVFSSPEC d = *dst;
    STR_COPY(d.name, src->name);
    if (!FT_SPEC_TO_HOST_PATH(&d, &to)) return false;
  } else if (!FT_SPEC_TO_HOST_PATH(dst, &to)) {
    return false;
  }
  // Sizing the destination to 0 would otherwise destroy the source.
  if (from == to) return true;
  bool ok = true;
  i16 e = OS_FILE_CREATE(to, false);
  FTFINFO fi{};
  // Only type and creator are carried over; the copy starts with zero flags, position and folder.
  if (!e && c.hasFinderInfo) {
    FTFINFO srcInfo = _FINFO_OF(c);
    fi.type = srcInfo.type;
    fi.creator = srcInfo.creator;
    u8 raw[16];
    _ENCODE_FINFO(&fi, raw);
    e = OS_FILE_SET_META(to, raw, nullptr, nullptr);
  }
  if (e) {
    _LOG_COPY_ERROR("Create");
    return false;
  }
  // A failed stream does not stop the rest: the other stream and the dates are still tried, and
  // what was written stays on disk with the result false.
  if (data && !_COPY_STREAM(from, to, false)) ok = false;
  if (resource) {
    OS_CATINFO dc{};
    OS_FILE_INFO(to, &dc, true);
    // The destination's stream matters too. If only an older destination has one, copying the
    // source's empty stream clears it.
    if ((c.resourceSize || dc.resourceSize) && !_COPY_STREAM(from, to, true)) ok = false;
  }
  // Set last, because writing the streams would change the modification date again.
  if (OS_FILE_SET_META(to, nullptr, &c.created, &c.modified)) {
    _LOG_COPY_ERROR("SetDates");
    ok = false;
  }
  return ok;
}

bool FT_COPY_ASYNC(QVFSSPEC* src, QVFSSPEC* dst, u8 data, u8 resource, FTCOPYPROC callback, void* refcon) {
  // The copy itself is finished before this returns; only the callback comes later, after a delay
  // of two seconds. Refused arguments reach the callback as status -1 as well.
  bool ok = FT_COPY(src, dst, data, resource);
  if (!callback) return ok;
  i32 status = ok ? 0 : -1;
  auto* d = static_cast<_COPYDONE*>(MEM_NEW_PTR(sizeof(_COPYDONE), kMEM_CLEAR));
  QVD two{};
  two.seconds = 2;
  if (d) {
    *d = _COPYDONE{callback, refcon, status};
    // From here the delay owns the block. If none was made, the block is freed here and the
    // callback runs before this function returns.
    if (QV_ASYNC_NEW_DELAY(nullptr, 0, &two, _COPY_DELAY_FIRED, d)) return ok;
    MEM_DISPOSE_PTR(&d);
  }
  callback(status, refcon);  // no delay could be had: report at once rather than never
  return ok;
}

// The file pickers run in the window layer, reached through the window services, and only while
// the behaviour settings ask for the framework's own picker; otherwise (and without a user
// interface) every picker answers "cancelled". Test builds answer from a script first.
#ifdef TAVIK_TEST_SEAMS
namespace {
// Test builds: the pickers' scripted answers, in order (a cancel holds no spec).
struct _PICK {
  bool chosen;
  QVFSSPEC spec;
};
std::deque<_PICK>& _PICKS() {
  static std::deque<_PICK> picks;
  return picks;
}
}  // namespace

void FT_PICKER_TEST_QUEUE(const QVFSSPEC* spec) {
  // A null spec queues a cancel.
  _PICK p{spec != nullptr, QVFSSPEC{}};
  if (spec) p.spec = *spec;
  _PICKS().push_back(p);
}
void FT_PICKER_TEST_RESET() { _PICKS().clear(); }
#endif

namespace {
// The next scripted answer of a picker (test builds); false when none is queued.
bool _FT_SCRIPTED(QVFSSPEC* spec, u8* answer) {
#ifdef TAVIK_TEST_SEAMS
  if (_PICKS().empty()) return false;
  const _PICK p = _PICKS().front();
  _PICKS().pop_front();
  *answer = 0;
  // The answer has been taken from the queue either way, so a caller without a spec uses one up
  // and is told "cancelled".
  if (p.chosen && spec) {
    *spec = p.spec;
    *answer = 1;
  }
  return true;
#else
  (void)spec;
  (void)answer;
  return false;
#endif
}

// The window services when a picker may be shown: a user interface and the framework picker on.
const QVUISERVICES* _FT_PICKER_UI() {
  if ((ap.flags & kAP_NO_UI) || !gCORE || !(gCORE->behavior.fileFlags & kFT_FRAMEWORK_PICKER)) return nullptr;
  return QV_UI();
}

// The types the select-file picker lists while it runs (it is modal: one at a time).
const u32* gPickTypes = nullptr;
// Kept beside gPickTypes because the filter callback receives only a spec and a type. FT_SFOPEN
// sets both for the length of one picker call.
i16 gPickTypeCount = 0;
// Returns 1 for a file to be left out, so a listed type gives 0.
u8 _FT_EXCLUDE_TYPE(QVFSSPEC*, u32 type) {
  for (i16 i = 0; i < gPickTypeCount; ++i)
    if (gPickTypes[i] == type) return 0;
  return 1;
}
}  // namespace

u8 FT_SFSAVE(QVFSSPEC* spec, ConstStringPtr name) {
  u8 answer = 0;
  if (_FT_SCRIPTED(spec, &answer)) return answer;
  const QVUISERVICES* ui = _FT_PICKER_UI();
  if (!spec || !ui || !ui->pickStoreFile) return 0;
  // The picker works on a copy, so cancelling leaves the caller's spec unchanged.
  QVFSSPEC s = *spec;
  if (name) STR_COPY_MAX(s.name, name, 255);  // the name proposed
  if (!ui->pickStoreFile(&s, nullptr)) return 0;
  *spec = s;
  return 1;
}

u8 FT_SFOPEN(QVFSSPEC* spec, ConstStringPtr prompt, const u32* types, i16 count) {
  u8 answer = 0;
  if (_FT_SCRIPTED(spec, &answer)) return answer;
  const QVUISERVICES* ui = _FT_PICKER_UI();
  if (!spec || !ui || !ui->pickFile) return 0;
  // No types (or a negative count): any file; one type: that type; several: any of them.
  const bool listed = types && count > 0;
  // A single type goes to the picker directly; the filter is installed only for two or more, and
  // without a list the picker is asked for any type.
  const u32 type = listed && count == 1 ? types[0] : kFT_ANY_TYPE;
  const u32* savedTypes = gPickTypes;
  const i16 savedCount = gPickTypeCount;
  gPickTypes = types;
  gPickTypeCount = count;
  QVFSSPEC s = *spec;
  const u8 chosen = ui->pickFile(&s, prompt, type, listed && count > 1 ? _FT_EXCLUDE_TYPE : nullptr);
  // Restored on both outcomes, so the pointer to the caller's type list does not outlive the call.
  gPickTypes = savedTypes;
  gPickTypeCount = savedCount;
  if (!chosen) return 0;
  *spec = s;
  return 1;
}

u8 FT_GET_DIRECTORY(QVFSSPEC* spec) {
  u8 answer = 0;
  if (_FT_SCRIPTED(spec, &answer)) return answer;
  const QVUISERVICES* ui = _FT_PICKER_UI();
  if (!spec || !ui || !ui->pickFolder) return 0;
  Str255 prompt;
  GET_IND_STRING(prompt, kFT_PICKER_STRINGS, kFT_PICKER_FOLDER_PROMPT);
  QVFSSPEC s = *spec;
  if (!ui->pickFolder(&s, prompt)) return 0;
  *spec = s;
  return 1;
}

// ---- folders ----

bool FT_DIR_EXISTS(const QVFSSPEC* spec) {
  std::string dir;
  // The spec's name plays no part; the test is about the folder it points into.
  return _DIR_PATH(spec, &dir) && _IS_FOLDER(dir);
}

u32 FT_COUNT_FILES_IN_DIR(const QVFSSPEC* spec) {
  std::string dir;
  std::vector<std::string> names;
  // 0 stands for an empty folder and for one that cannot be listed.
  if (!_DIR_PATH(spec, &dir) || OS_DIR_LIST(dir, &names)) return 0;
  return u32(names.size());
}

i16 FT_DIRNAME_FROM_DIRID(const QVFSSPEC* spec, StringPtr name) {
  std::string dir;
  if (name) name[0] = 0;
  if (!_DIR_PATH(spec, &dir) || !_IS_FOLDER(dir)) return kOS_ERR_NO_FOLDER;
  i16 v = 0;
  u32 id = 0;
  OS_FOLDER_ID(dir, &v, &id);
  // A volume's root has no folder name of its own; the volume's name takes its place. The id is
  // looked up from the path, so whichever id led to the root is recognised.
  if (id == kOS_ROOT_FOLDER) return FT_VOLNAME_FROM_VREF(spec, name);
  std::string last;
  OS_PATH_SPLIT(dir, nullptr, &last);
  if (name) FT_NAME_FROM_HOST(last, name);
  return kOS_NO_ERR;
}

void FT_GET_ROOT_FROM_DIRID(const QVFSSPEC* src, QVFSSPEC* dst) {
  // Source and destination may be the same spec; the copy then does nothing and only the folder id
  // changes.
  FT_FSSpec_COPY_DIR(src, dst);
  if (dst) dst->folder = kOS_ROOT_FOLDER;
}

bool FT_GET_PARENT_ID(const QVFSSPEC* spec, QVFSSPEC* out) {
  if (!spec || !out) return false;
  // Copied first because out may be the same spec as the input.
  i16 volume = spec->volume;
  u32 folder = spec->folder;
  std::string dir;
  // False ends a climb through the tree, and the folder id tells why: the parent-of-root id when
  // the top was reached, 0 when the folder could not be found.
  if (folder == kOS_PARENT_OF_ROOT || folder == kOS_ROOT_FOLDER) {
    out->volume = volume;
    out->folder = kOS_PARENT_OF_ROOT;
    return false;
  }
  if (!_DIR_PATH(spec, &dir)) {
    out->volume = 0;
    out->folder = 0;
    return false;
  }
  i16 v = 0;
  u32 id = 0;
  OS_FOLDER_ID(dir, &v, &id);
  if (id == kOS_ROOT_FOLDER) {
    out->volume = v;
    out->folder = kOS_PARENT_OF_ROOT;
    return false;
  }
  std::string parent;
  OS_PATH_SPLIT(dir, &parent, nullptr);
  OS_FOLDER_ID(parent, &v, &id);
  out->volume = v;
  out->folder = id;
  out->name[0] = 0;
  return true;
}

bool FT_GET_DIR_ID(const QVFSSPEC* folder, ConstStringPtr name, QVFSSPEC* out, u8 create) {
  std::string dir, sub;
  if (!out || !_DIR_PATH(folder, &dir) || !FT_NAME_TO_HOST(name, &sub)) return false;
  std::string path = OS_PATH_JOIN(dir, sub);
  // Only a create value of exactly 1 makes a missing folder. An existing one, or a link to one, is
  // accepted as it is.
  if (!_IS_FOLDER(path) && !(create == 1 && OS_DIR_CREATE(path) == 0)) return false;
  _FOLDER_SPEC(path, out, name);
  return true;
}

i16 FT_GETNTH_FILE(const QVFSSPEC* folder, u16 n, QVFSSPEC* out, FTFINFO* info, u8 resolveAliases) {
  std::string dir;
  std::vector<std::string> names;
  if (!_DIR_PATH(folder, &dir)) return kOS_ERR_NO_FOLDER;
  if (i16 e = OS_DIR_LIST(dir, &names)) return e;
  // Items count from 1. The folder is listed anew on each call, so positions hold only while its
  // contents stay the same.
  if (n == 0 || n > names.size()) return kOS_ERR_NOT_FOUND;
  return _ITEM(dir, names[n - 1u], out, info, resolveAliases);
}

u32 FT_GET_FILES(const QVFSSPEC* folder, QVFSSPEC** specs, FTFINFO** infos, u8 resolveAliases) {
  // Either array may be left out, but not both. Those returned run in parallel and belong to the
  // caller, which frees them with MEM_DISPOSE_PTR.
  if (!specs && !infos) return 0;
  if (specs) *specs = nullptr;
  if (infos) *infos = nullptr;
  std::vector<QVFSSPEC> s;
  std::vector<FTFINFO> f;
  auto list = [&](const std::string& dir, u8 resolve) {
    std::vector<std::string> names;
    if (OS_DIR_LIST(dir, &names)) return;
    for (const std::string& n : names) {
      QVFSSPEC a{};
      FTFINFO b{};
      // A skipped entry must miss from both lists, or the infos would no longer match the specs by
      // index.
      if (_ITEM(dir, n, &a, &b, resolve)) continue;
      s.push_back(a);
      f.push_back(b);
    }
  };
  if (folder) {
    std::string dir;
    if (!_DIR_PATH(folder, &dir)) return 0;
    list(dir, resolveAliases);
  } else {
    // Without a folder the result is the top level: the volumes first, then the items of one
    // system folder with their aliases always resolved.
    FTVOLUME* vols = nullptr;
    u32 nv = FT_GET_VOLUMES(&vols);
    for (u32 i = 0; i < nv; ++i) {
      QVFSSPEC a{};
      a.volume = vols[i].volume;
      a.folder = kOS_ROOT_FOLDER;
      STR_COPY(a.name, vols[i].name);
      // The long name gets the form with the trailing colon, while name holds the plain one.
      _SET_LONGNAME(&a, vols[i].nameColon);
      FTFINFO b{};
      b.type = kTYPE_DISK;
      s.push_back(a);
      f.push_back(b);
    }
    MEM_DISPOSE_PTR(&vols);
    QVFSSPEC desk{};
    std::string dir;
    if (FT_GET_SYSTEM_PATH(7, &desk, nullptr) && _DIR_PATH(&desk, &dir)) list(dir, 1);
  }
  u32 count = u32(s.size());
  if (!count) return 0;
  if (specs && !(*specs = static_cast<QVFSSPEC*>(MEM_COPY_MEM(s.data(), count * u32(sizeof(QVFSSPEC)), kMEM_PTR))))
    return 0;
  // If the second copy fails the first is freed, so the caller does not get one array without the
  // other.
  if (infos && !(*infos = static_cast<FTFINFO*>(MEM_COPY_MEM(f.data(), count * u32(sizeof(FTFINFO)), kMEM_PTR)))) {
    if (specs) MEM_DISPOSE_PTR(specs);
    return 0;
  }
  return count;
}

bool FT_TREE_WALK(const QVFSSPEC* folder, u8 resolveAliases, FTWALKPROC callback, void* refcon) {
  if (!folder || !callback) return false;
  std::set<std::string> onPath;
  std::string dir, real;
  // The start is entered into the set as well, so an alias leading back to it is reported but not
  // walked again.
  if (_DIR_PATH(folder, &dir) && OS_FILE_RESOLVE_LINK(dir, &real) == 0) onPath.insert(real);
  return _WALK(folder, resolveAliases, callback, refcon, &onPath);
}

// ---- volumes ----

u32 FT_GET_VOLUMES(FTVOLUME** list) {
  if (!list) return 0;
  *list = nullptr;
  _FT_VOLUMES_SETUP();
  u32 n = 0;
  for (const OS_VOLUME& v : OS_VOLUME_LIST()) {
    // When memory runs out the list ends early, and n still matches the entries it holds.
    if (!MEM_DB_ADD_AT_END(list, sizeof(FTVOLUME), kMEM_CLEAR)) break;
    // Fetched from *list after every addition, since growing the list may move it.
    FTVOLUME* e = MEM_DB_AT<FTVOLUME>(*list, n++);
    e->volume = v.ref;
    if (v.flags & kOS_VOL_LOCKED) e->flags = kFT_VOL_LOCKED | ((v.flags & kOS_VOL_NETWORK) ? u32(kFT_VOL_EJECTABLE) : 0u);
    FT_NAME_FROM_HOST(v.name, e->name, 32);
    // One character shorter than the plain name to leave room for the colon: a name of 40
    // characters becomes 32 in name, and 31 plus ':' here.
    FT_NAME_FROM_HOST(v.name, e->nameColon, 31);
    e->nameColon[++e->nameColon[0]] = ':';
  }
  return n;
}

bool FT_FIND_VOL(ConstStringPtr name, i16* volume) {
  if (!name || !name[0]) return false;
  Str255 want;
  STR_COPY(want, name);
  // Accepts the name with or without its colon. If two volumes share a name, the first in the list
  // wins.
  if (want[want[0]] == ':') --want[0];
  _FT_VOLUMES_SETUP();
  for (const OS_VOLUME& v : OS_VOLUME_LIST()) {
    Str255 have;
    FT_NAME_FROM_HOST(v.name, have);
    if (STR_COMPARE(have, want) == 0) {
      if (volume) *volume = v.ref;
      return true;
    }
  }
  return false;
}

i16 FT_VOLNAME_FROM_VREF(const QVFSSPEC* spec, StringPtr name) {
  OS_VOLUME v;
  // Emptied before the checks, so an error leaves an empty name.
  if (name) name[0] = 0;
  const i16 volume = spec ? spec->volume : 0;
  if (!spec || !_VOLUME_OF(&volume, &v)) return kOS_ERR_NO_VOLUME;
  if (name) FT_NAME_FROM_HOST(v.name, name);
  return kOS_NO_ERR;
}

i16 FT_VREF_FROM_VOLNAME(ConstStringPtr name, QVFSSPEC* spec) {
  if (!name || !spec) return kOS_ERR_PARAM;
  Str255 withColon;
  STR_COPY(withColon, name);
  Str255 colon;
  QV_PSTR_FROM_C(colon, ":");
  if (!withColon[0] || withColon[withColon[0]] != ':') STR_ADD(withColon, colon);
  i16 v = 0;
  if (!FT_FIND_VOL(withColon, &v)) return kOS_ERR_NO_VOLUME;
  // Only the volume is set; folder and name stay as the caller had them.
  spec->volume = v;
  return kOS_NO_ERR;
}

bool FT_GETV_SPACE_INFO(const i16* volume, u64* free, u64* total, u64* used, u32* files, u32* folders) {
  OS_VOLUME v;
  if (!_VOLUME_OF(volume, &v)) return false;
  u64 f = 0, t = 0, n = 0;
  if (OS_FILE_SPACE(v.root, &f, &t, &n, nullptr)) return false;
  if (free) *free = f;
  if (total) *total = t;
  // The subtraction is unsigned, so free space above the total must not reach it.
  if (used) *used = t >= f ? t - f : 0;
  // The host counts used file slots, folders among them; it keeps no separate folder count.
  if (files) *files = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(n);
  if (folders) *folders = 0;
  return true;
}

namespace {
// All bits set means that no test value is in force; setting that value again brings back the real
// figures.
std::atomic<u64> gTestFreeSpace{~u64(0)};
}

void FT_GETV_FREESPACE_TEST_SET(u64 bytes) { gTestFreeSpace = bytes; }

u64 FT_GETV_FREESPACE(const i16* volume) {
  if (const u64 t = gTestFreeSpace; t != ~u64(0)) return t;
  u64 f = 0;
  // A volume that cannot be asked counts as having no free space.
  return FT_GETV_SPACE_INFO(volume, &f, nullptr, nullptr, nullptr, nullptr) ? f : 0;
}

bool FT_GETV_INFO(const i16* volume, u8* copies, u8* network, u8* searches) {
  OS_VOLUME v;
  if (!_VOLUME_OF(volume, &v)) return false;
  if (copies) *copies = 0;   // no file server copies for us
  if (network) *network = (v.flags & kOS_VOL_NETWORK) ? 1 : 0;
  if (searches) *searches = 0;  // no catalogue search on this host
  return true;
}

bool FT_AFP_BUILD_RECORD(u8* rec, ConstStringPtr user, ConstStringPtr password, ConstStringPtr volume,
                         ConstStringPtr server, ConstStringPtr zone, u8 guest) {
  if (!rec) return false;
  std::memset(rec, 0, kFT_AFP_RECORD_SIZE);
  // Numbers in the record are stored high byte first.
  auto put16 = [&](u32 at, u32 v) {
    rec[at] = u8(v >> 8);
    rec[at + 1] = u8(v);
  };
  put16(0, kFT_AFP_RECORD_SIZE);
  const u32 media = FOURCC("afpm");
  for (int i = 0; i < 4; ++i) rec[2 + i] = u8(media >> (24 - 8 * i));
  put16(6, 1);
  rec[8] = 7;
  rec[9] = 5;
  put16(10, guest ? 1 : 2);
  // Field widths of the record's strings: zone 32, server 31, volume 27, user 31, passwords 8.
  ConstStringPtr fields[6] = {zone, server, volume, user, password, nullptr};
  const u8 widths[6] = {32, 31, 27, 31, 8, 8};
  // The six 16-bit offsets fill bytes 12 to 23, so the strings start at 24. With the zone "*"
  // taking two bytes, the server's offset is 26.
  u32 at = 24;
  for (int i = 0; i < 6; ++i) {
    put16(12 + 2 * u32(i), at);
    if (!_PUT_FIELD(rec, &at, fields[i], widths[i])) {
      // Wiped so that a failed build does not hand back a record holding part of the user's data.
      std::memset(rec, 0, kFT_AFP_RECORD_SIZE);
      return false;
    }
  }
  return true;
}

bool FT_AFP_MOUNT_VOLUME(ConstStringPtr user, ConstStringPtr password, ConstStringPtr volume, ConstStringPtr server,
                         ConstStringPtr zone, u8 guest) {
  if (!volume || !volume[0]) return false;
  // A volume already present is success, whatever user and password were given.
  if (FT_FIND_VOL(volume, nullptr)) return true;
  std::string share;
  // After the conversion a ':' means that the volume's name held '/' or ':', and such a share is
  // refused.
  if (!FT_NAME_TO_HOST(volume, &share) || share.find(':') != std::string::npos) return false;
  u8 rec[kFT_AFP_RECORD_SIZE];
  bool ok = FT_AFP_BUILD_RECORD(rec, user, password, volume, server, zone, guest) &&
            OS_VOLUME_MOUNT(share, rec, kFT_AFP_RECORD_SIZE) == 0;
  // Stores through a volatile pointer cannot be dropped by the compiler as dead writes.
  volatile u8* wipe = rec;  // the password must not linger on the stack
  for (u32 i = 0; i < kFT_AFP_RECORD_SIZE; ++i) wipe[i] = 0;
  return ok;
}

// ---- colon path names and extended file specs ----

i16 FT_FSSpec2PATHNAME(const QVFSSPEC* spec, StringPtr path) {
  if (!path) return kOS_ERR_PARAM;
  path[0] = 0;
  std::string dir;
  if (!_DIR_PATH(spec, &dir)) return kOS_ERR_NO_FOLDER;
  i16 volume = 0;
  u32 id = 0;
  // The volume is derived from the path, since the loop below must climb to the root of the volume
  // the path lies on.
  OS_FOLDER_ID(dir, &volume, &id);
  OS_VOLUME v;
  if (!OS_VOLUME_GET(volume, &v)) return kOS_ERR_NO_VOLUME;
  // Folder names from the item's folder up to (not including) the volume's root.
  std::vector<std::string> parts;
  // Collects the deepest folder first and is written out in reverse. Stopping at "/" as well ends
  // the climb for a path that does not pass through the volume's root.
  for (std::string d = dir; d != v.root && d != "/";) {
    std::string parent, name;
    OS_PATH_SPLIT(d, &parent, &name);
    parts.push_back(name);
    d = parent;
  }
  Str255 text;
  FT_NAME_FROM_HOST(v.name, text);
  std::string out(reinterpret_cast<char*>(text + 1), text[0]);
  out += ':';
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    FT_NAME_FROM_HOST(*it, text);
    out.append(reinterpret_cast<char*>(text + 1), text[0]);
    out += ':';
  }
  // Without a name the text ends in ':', the form that FT_PATHNAME2FSSpec reads as a folder.
  if (spec->name[0]) out.append(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
  // A cut path would name another place; it is an error instead.
  if (out.size() > 255) return kOS_ERR_BAD_NAME;
  path[0] = u8(out.size());
  std::memcpy(path + 1, out.data(), out.size());
  return kOS_NO_ERR;
}

bool FT_PATHNAME2FSSpec(ConstStringPtr path, QVFSSPEC* out, i16 volume) {
  if (!out) return false;
  *out = QVFSSPEC{};
  if (!path || !path[0]) return false;
  std::string p(reinterpret_cast<const char*>(path + 1), path[0]);
  size_t colon = p.find(':');
  std::string rest;
  i16 vref = volume;
  // "Disk:a:b" names its volume. A path with a leading colon or none at all, such as ":a:b" or
  // "a", is taken from the root of the volume passed in.
  if (colon != std::string::npos && colon > 0) {
    Str255 vn;
    vn[0] = u8(colon);
    std::memcpy(vn + 1, p.data(), colon);
    if (!FT_FIND_VOL(vn, &vref)) return false;
    rest = p.substr(colon + 1);
  } else {
    rest = colon == 0 ? p.substr(1) : p;
  }
  OS_VOLUME v;
  // Needed for the branch that did not go through FT_FIND_VOL, which does this itself.
  _FT_VOLUMES_SETUP();
  if (!OS_VOLUME_GET(vref, &v) || v.name.empty()) return false;
  bool isFolder = rest.empty() || rest.back() == ':';
  std::vector<std::string> parts;
  // "a:b:" gives "a", "b" and an empty part, while "a:b" gives "a" and "b". An empty text still
  // gives one empty part, so taking the last one below is valid.
  for (size_t start = 0;;) {
    size_t end = rest.find(':', start);
    parts.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A folder path ends in ':' and leaves an empty last part; a file path's last part is its name.
  std::string last = parts.back();
  parts.pop_back();
  std::string dir = v.root;
  Str255 lastFolder;
  lastFolder[0] = 0;
  for (const std::string& part : parts) {
    if (part.empty()) {  // "::" climbs one folder, never above the volume's root
      // In "a::b" the empty part climbs from a back to the root, where b is then looked for.
      if (dir != v.root) OS_PATH_SPLIT(dir, &dir, nullptr);
      continue;
    }
    Str255 n;
    _PSTR(n, part);
    std::string host;
    // The conversion also turns down "." and "..", so colons are the only way to climb.
    if (!FT_NAME_TO_HOST(n, &host)) return false;
    dir = OS_PATH_JOIN(dir, host);
    STR_COPY(lastFolder, n);
  }
  // The folder must exist, but the file named by the last part need not; the spec can be used to
  // create it.
  if (!_IS_FOLDER(dir)) return false;
  if (isFolder) {
    _FOLDER_SPEC(dir, out, lastFolder);
    return true;
  }
  Str255 n;
  _PSTR(n, last);
  std::string host;
  if (!FT_NAME_TO_HOST(n, &host)) return false;
  _FOLDER_SPEC(dir, out, n);
  STR_COPY(out->name, n);
  return true;
}

void FT_FSPEC_MAKE(QVFSSPECEX* out, const QVFSSPEC* spec) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!spec) return;
  // The flag records what an empty name means, and FT_FSPEC_RESOLVE picks its existence test by
  // it.
  if (!spec->name[0]) out->flags |= kFT_SPECEX_FOLDER;
  std::memcpy(&out->spec, spec, sizeof(QVFSSPEC));
  Str255 name;
  FT_VOLNAME_FROM_VREF(spec, name);
  // The volume's name is kept beside its number so that FT_FSPEC_RESOLVE can find the volume again
  // under another number.
  STR_COPY_MAX(out->volumeName, name, 32);
  u8 network = 0;
  const i16 volume = spec->volume;
  if (FT_GETV_INFO(&volume, nullptr, &network, nullptr) && network) {
    out->flags |= kFT_SPECEX_NETWORK;
    // User, password and server stay empty here; a caller that wants to mount with them has to
    // fill them in.
    STR_COPY_MAX(out->mountVolume, name, 32);
    QV_PSTR_FROM_C(out->zone, "*", 32);
  }
}

bool FT_FSPEC_RESOLVE(QVFSSPECEX* x) {
  if (!x) return false;
  auto exists = [&]() {
    // Tested on a copy, because FT_FILE_EXISTS may rewrite the spec it is given.
    QVFSSPEC s = x->spec;
    return (x->flags & kFT_SPECEX_FOLDER) ? FT_DIR_EXISTS(&s) : FT_FILE_EXISTS(&s);
  };
  // Goes from the cheapest attempt to the dearest: the spec as stored, then the volume looked up
  // by name, and last a mount of the network volume.
  if (exists()) return true;
  i16 v = 0;
  if (FT_FIND_VOL(x->volumeName, &v)) {
    x->spec.volume = v;
    if (exists()) return true;
  }
  if (x->flags & kFT_SPECEX_NETWORK) {
    // Without a user name the mount is made as a guest even if the flag is clear.
    u8 guest = (x->flags & kFT_SPECEX_GUEST) || !x->userName[0];
    if (!FT_AFP_MOUNT_VOLUME(x->userName, x->password, x->mountVolume, x->serverName, x->zone, guest)) return false;
    // The mounted volume may have a new number, so it is looked up by name. The spec keeps the
    // number found even if the item turns out to be missing.
    if (!FT_FIND_VOL(x->mountVolume, &v)) return false;
    x->spec.volume = v;
  }
  return exists();
}
