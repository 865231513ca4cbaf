// Table layout conversion: a field added to a mounted table or given another type or size, a table
// rebuilt under a new description with every record copied into it field by field through a cursor,
// and the check at every mount that brings tables of the older layout (fields without filled bytes)
// up to date.
//
// What it promises: a conversion that fails, or a crash at any moment of one, leaves either the
// whole old table or the whole new one. The new table is built in a folder of its own inside the
// table folder, named like the table so that its files already have their final names, while the
// old files are not touched. Only when every record is in and every new file is on stable storage
// does the marker "Conversion.~cv" in the table folder turn to its switching phase, naming the new
// files; they then take the old ones' places by rename, old files the new layout does not have are
// deleted, and the marker goes last. A mount that finds the marker finishes such a switch, or throws
// away a build that never got that far (building phase). The preference file and the container
// heaps stay where they are throughout; the indexes are those built for the new layout.
//
// It relies on the base layer for making, mounting and unmounting tables, on the cursors for the
// inserts, and on the platform's catalogue calls (whose renames and replacements are atomic).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_curs.h"
#include "db/ztb_disk.h"
#include "db/ztb_disk_cache.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/mem_crypt.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/tools.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace {

constexpr i16 kSTRINGS = 9200;
constexpr i16 kTEXT_CURSORS_OPEN = 5;  // the alert when cursors are open on the table
constexpr i16 kTEXT_PROGRESS = 6;      // the progress title of a conversion
constexpr const char* kMARKER = "Conversion.~cv";
constexpr const char* kLEGACY_TEMP = "temp.dat";
constexpr size_t kBATCH = 256;  // old records inserted by one job

// ---- the marker file: a 12-byte head, then `count` names of new files (u8 length, then that many
// bytes of the host file name), all little-endian ----
constexpr u32 kMARK_TAG = FOURCC("ZTcv");
constexpr u16 kMARK_VERSION = 1;
constexpr u32 kMARK_MAX_NAMES = 4096;
constexpr u64 kMARK_MAX_SIZE = 12 + u64(kMARK_MAX_NAMES) * 256;
enum : u16 { kPHASE_BUILDING = 1, kPHASE_SWITCHING = 2 };

typedef struct ZTBCONVMARK {
  u32 tag;      // 'ZTcv'
  u16 version;  // 1
  u16 phase;    // kPHASE_
  u32 count;    // names that follow
} ZTBCONVMARK;
static_assert(sizeof(ZTBCONVMARK) == 12);

void _LE16(std::vector<u8>* out, u16 v) {
  out->push_back(u8(v));
  out->push_back(u8(v >> 8));
}
void _LE32(std::vector<u8>* out, u32 v) {
  _LE16(out, u16(v));
  _LE16(out, u16(v >> 16));
}
u16 _RD16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
u32 _RD32(const u8* p) { return u32(_RD16(p)) | (u32(_RD16(p + 2)) << 16); }

std::vector<u8> _MARK_ENCODE(u16 phase, const std::vector<std::string>& names) {
  std::vector<u8> out;
  _LE32(&out, kMARK_TAG);
  _LE16(&out, kMARK_VERSION);
  _LE16(&out, phase);
  _LE32(&out, u32(names.size()));
  for (const std::string& n : names) {
    out.push_back(u8(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// False when the bytes are not a marker of this version: every length is checked against the file.
bool _MARK_DECODE(const std::vector<u8>& in, ZTBCONVMARK* head, std::vector<std::string>* names) {
  names->clear();
  if (in.size() < sizeof(ZTBCONVMARK)) return false;
  head->tag = _RD32(&in[0]);
  head->version = _RD16(&in[4]);
  head->phase = _RD16(&in[6]);
  head->count = _RD32(&in[8]);
  if (head->tag != kMARK_TAG || head->version != kMARK_VERSION) return false;
  if (head->phase != kPHASE_BUILDING && head->phase != kPHASE_SWITCHING) return false;
  if (head->count > kMARK_MAX_NAMES) return false;
  size_t at = sizeof(ZTBCONVMARK);
  for (u32 i = 0; i < head->count; i++) {
    if (at >= in.size()) return false;
    size_t n = in[at++];
    if (n == 0 || n > in.size() - at) return false;
    std::string name(reinterpret_cast<const char*>(&in[at]), n);
    at += n;
    // A name is a plain file of the table folder, never a path.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return false;
    }
    names->push_back(std::move(name));
  }
  return at == in.size();
}

// ---- host files of a table ----

// The places a conversion works with, by host path.
struct Places {
  std::string folder;   // the table folder
  std::string staging;  // the new table's folder inside it
  std::string marker;
  std::string des, dat, del;  // the table's own files, by their names
};

QVFSSPEC _DIR_ONLY(const QVFSSPEC& s) {
  QVFSSPEC d{};
  d.volume = s.volume;
  d.folder = s.folder;
  return d;
}

bool _HOST_NAME(const ZTBTABLE* table, const char* extension, std::string* out) {
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, extension, name);
  return FT_NAME_TO_HOST(name, out);
}

bool _PLACES(const ZTBTABLE* table, Places* p) {
  QVFSSPEC dir = _DIR_ONLY(table->folder);
  std::string staging;
  if (!FT_SPEC_TO_HOST_PATH(&dir, &p->folder) || !_HOST_NAME(table, "", &staging)) return false;
  if (!_HOST_NAME(table, ".des", &p->des) || !_HOST_NAME(table, ".dat", &p->dat) ||
      !_HOST_NAME(table, ".del", &p->del)) {
    return false;
  }
  p->staging = OS_PATH_JOIN(p->folder, staging);
  p->marker = OS_PATH_JOIN(p->folder, kMARKER);
  return true;
}

bool _EXISTS(const std::string& path) {
  OS_CATINFO info;
  return OS_FILE_INFO(path, &info, false) == kOS_NO_ERR;
}

bool _ENDS_WITH(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The files a layout change replaces: description, records, free slots and index files. The
// preference file and the container heaps are the table's whatever its layout.
bool _IS_LAYOUT_FILE(const Places& p, const std::string& name) {
  return name == p.des || name == p.dat || name == p.del || _ENDS_WITH(name, ".idx");
}

bool _READ_FILE(const std::string& path, u64 limit, std::vector<u8>* out) {
  OS_CATINFO info;
  if (OS_FILE_INFO(path, &info, false) != kOS_NO_ERR || info.isFolder || info.dataSize > limit) return false;
  int fd = -1;
  if (OS_FILE_OPEN(path, false, false, &fd) != kOS_NO_ERR) return false;
  out->assign(size_t(info.dataSize), 0);
  u32 moved = 0;
  bool ok = out->empty() || (OS_FILE_PREAD(fd, 0, u32(out->size()), out->data(), &moved) == kOS_NO_ERR &&
                             moved == out->size());
  OS_FILE_CLOSE(fd);
  return ok;
}

// A whole small file: written beside its place, flushed, then put in its place in one rename.
bool _WRITE_FILE_WHOLE(const std::string& path, const std::vector<u8>& bytes) {
  std::string temp = OS_FILE_TEMP_PATH(path);
  int fd = -1;
  if (OS_FILE_OPEN(temp, false, true, &fd) != kOS_NO_ERR) return false;
  u32 moved = 0;
  bool ok = OS_FILE_SET_SIZE(fd, 0) == kOS_NO_ERR &&
            OS_FILE_PWRITE(fd, 0, u32(bytes.size()), bytes.data(), &moved) == kOS_NO_ERR && moved == bytes.size();
  OS_FILE_CLOSE(fd);
  if (ok && OS_FILE_REPLACE(temp, path) == kOS_NO_ERR) return true;
  OS_FILE_DELETE(temp);
  return false;
}

bool _FLUSH_FILE(const std::string& path) {
  int fd = -1;
  if (OS_FILE_OPEN(path, false, false, &fd) != kOS_NO_ERR) return false;
  bool ok = OS_FILE_FLUSH(fd) == kOS_NO_ERR;
  OS_FILE_CLOSE(fd);
  return ok;
}

// Deletes the new table's folder with whatever a build left in it. The folder is read whole (the
// platform's listing leaves out the file layer's sidecars and the temporaries of replacements, and
// a crash may leave a temporary behind); the deletions go through the platform.
bool _REMOVE_STAGING(const Places& p) {
  if (!_EXISTS(p.staging)) return true;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(p.staging, ec)) {
    names.push_back(e.path().filename().string());
  }
  if (ec) return false;
  for (const std::string& n : names) {
    std::int16_t e = OS_FILE_DELETE(OS_PATH_JOIN(p.staging, n));  // a sidecar may have gone with its file
    if (e != kOS_NO_ERR && e != kOS_ERR_NOT_FOUND) return false;
  }
  return OS_DIR_DELETE(p.staging) == kOS_NO_ERR;
}

// The switch, also the completion of one a crash interrupted: the named new files take their
// places (those already moved are in place), the old layout's files the new one does not have go,
// then the new table's folder and the marker. Every step may be done again.
bool _SWITCH(const Places& p, const std::vector<std::string>& names) {
  std::vector<std::string> present;
  if (OS_DIR_LIST(p.folder, &present) != kOS_NO_ERR) return false;
  bool ok = true;
  for (const std::string& n : present) {
    if (!_IS_LAYOUT_FILE(p, n)) continue;
    bool isNew = false;
    for (const std::string& m : names) isNew = isNew || m == n;
    if (!isNew) ok = OS_FILE_DELETE(OS_PATH_JOIN(p.folder, n)) == kOS_NO_ERR && ok;
  }
  for (const std::string& n : names) {
    std::string from = OS_PATH_JOIN(p.staging, n), to = OS_PATH_JOIN(p.folder, n);
    if (_EXISTS(from)) ok = OS_FILE_REPLACE(from, to) == kOS_NO_ERR && ok;
    else ok = _EXISTS(to) && ok;
  }
  if (!ok) return false;
  if (!_REMOVE_STAGING(p)) return false;
  return OS_FILE_DELETE(p.marker) == kOS_NO_ERR;
}

// A build that never reached its switch is thrown away: the old files were never touched.
bool _UNDO_BUILD(const Places& p) {
  return _REMOVE_STAGING(p) && (!_EXISTS(p.marker) || OS_FILE_DELETE(p.marker) == kOS_NO_ERR);
}

// ---- a "temp.dat" left by the earlier way of converting, which moved the old record file there ----

// The description has filled bytes and every slot's filled bytes look like filled bytes: then the
// slots are records of this layout.
bool _SLOTS_FIT(const ZTBDESC& d, const std::vector<u8>& file) {
  const u32 rs = d.recordSize;
  if (!d.fields || d.fieldCount == 0 || rs < 25 || file.size() < kZTB_FILE_HEADER_SIZE) return false;
  const ZTBFIELD& last = d.fields[d.fieldCount - 1];
  if (u64(last.offset) + last.size + 1 != rs || (file.size() - kZTB_FILE_HEADER_SIZE) % rs != 0) return false;
  std::vector<u8> slot(rs);
  for (size_t at = kZTB_FILE_HEADER_SIZE; at < file.size(); at += rs) {
    std::memcpy(slot.data(), &file[at], rs);
    if (slot[7] & 0x40) MEM_DECRYPT(slot.data() + 24, i32(rs - 24));
    for (u16 i = 0; i < d.fieldCount; i++) {
      const ZTBFIELD& f = d.fields[i];
      if (u64(f.offset) + f.size >= rs || slot[f.offset + f.size] > 0x37) return false;
    }
  }
  return true;
}

void _RECOVER_LEGACY_TEMP(ZTBTABLE* table, const Places& p) {
  const std::string temp = OS_PATH_JOIN(p.folder, kLEGACY_TEMP), dat = OS_PATH_JOIN(p.folder, p.dat);
  if (!_EXISTS(temp)) return;
  OS_CATINFO info{};
  bool datEmpty = OS_FILE_INFO(dat, &info, false) != kOS_NO_ERR || info.dataSize <= kZTB_FILE_HEADER_SIZE;
  std::vector<u8> file;
  bool fits = datEmpty && _ZTB_DISK_LOAD_DESC(table) && _READ_FILE(temp, u64(1) << 28, &file) &&
              _SLOTS_FIT(table->stored, file);
  if (!fits) {
    ZTB_LOG_MESSAGE("temp.dat of an interrupted conversion does not fit the table and is kept", nullptr, 0, -1,
                    kZTB_LOG_TABLE, table);
    return;
  }
  // The old records get their file back; the free-slot list and the indexes are built again from
  // them by the reindex the missing index files bring about.
  bool ok = !_EXISTS(dat) || OS_FILE_DELETE(dat) == kOS_NO_ERR;
  ok = ok && OS_FILE_RENAME(temp, dat) == kOS_NO_ERR;
  std::vector<std::string> present;
  if (ok && OS_DIR_LIST(p.folder, &present) == kOS_NO_ERR) {
    for (const std::string& n : present) {
      if (n == p.del || _ENDS_WITH(n, ".idx")) OS_FILE_DELETE(OS_PATH_JOIN(p.folder, n));
    }
  }
  ZTB_LOG_MESSAGE(ok ? "Records of an interrupted conversion given back from temp.dat"
                     : "temp.dat of an interrupted conversion could not be given back",
                  nullptr, 0, ok ? 0 : -1, kZTB_LOG_TABLE, table);
}

// ---- the conversion ----

// Tables whose conversion runs now: their mounts inside it make no conversion of their own.
std::vector<std::pair<const ZTBBASE*, u32>> gCONVERTING;

bool _CONVERTING(const ZTBBASE* base, u32 tableId) {
  for (const auto& c : gCONVERTING) {
    if (c.first == base && c.second == tableId) return true;
  }
  return false;
}

struct ConvertingMark {
  ConvertingMark(const ZTBBASE* base, u32 tableId) { gCONVERTING.emplace_back(base, tableId); }
  ~ConvertingMark() { gCONVERTING.pop_back(); }
};

bool _IS_STRING(u16 type) { return type >= kZTB_FT_STR15 && type <= kZTB_FT_STR255; }
bool _TABLE_READ_ONLY(const ZTBTABLE* t) { return t->readOnly || (t->base && t->base->readOnly); }

bool _CURSORS_OPEN(const ZTBBASE* base, u32 tableId) {
  for (const ZTBOPENCURSOR* e = base->openCursors; e; e = e->next) {
    if (e->cursorId && e->tableId == tableId) return true;
  }
  return false;
}

void _TELL_CURSORS_OPEN(ZTBTABLE* table) {
  Str255 text;
  GET_IND_STRING(text, kSTRINGS, kTEXT_CURSORS_OPEN);
  const QVUISERVICES* ui = QV_UI();
  if (ui && ui->alert) {
    ui->alert(text);
    return;
  }
  std::string line(reinterpret_cast<const char*>(text + 1), text[0]);
  ZTB_LOG_MESSAGE(line.empty() ? "Cursors are open on the table" : line.c_str(), nullptr, 0, 0, kZTB_LOG_TABLE, table);
}

bool _READ_JOB_ON(const ZTBBASE* base, u32 tableId) {
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) {
    if (j->table && j->table->stored.tableId == tableId) return true;
  }
  return false;
}

// Waits while the base has maintenance, write or background work, or reads on this table (which
// would outlive the table record): nested idle steps and the maintenance pass, yielding to the
// system. With abortReads the reads on the table are ended first. False when the user cancels.
bool _WAIT_FOR_JOBS(ZTBBASE* base, u32 tableId, bool abortReads, bool cancellable) {
  if (abortReads) {
    for (ZTBJOB* j = base->readQueue.first; j; j = j->next) {
      if (j->table && j->table->stored.tableId == tableId) _ZTB_JOB_ABORT(j);
    }
  }
  while (base->maintenance.first || base->writeQueue.first || base->background.first || _READ_JOB_ON(base, tableId)) {
    _ZTB_BASE_IDLE(base);
    _ZTB_BASE_UPDATE_STATS(base);
    QV_CORE_YIELD_NO_SLEEP();
    QV_CORE_YIELD_TO_OS();
    if (cancellable && QV_CORE_USER_ABORTED()) return false;
  }
  return true;
}

// What a conversion keeps of the old table to rebuild it, or to put it back.
struct OldTable {
  ZTBDESC stored{}, working{};
  ZTBPREFS prefs{};
  u8 bigEndian = 0;
  u8 readOnly = 0;
  QVFSSPEC folder{};
  ~OldTable() {
    _ZTB_BASE_DESC_FREE(&stored);
    _ZTB_BASE_DESC_FREE(&working);
  }
};

// Mounts the table from its folder (the old table after a failure, the new one after the switch)
// and gives it back what the files do not keep: the relations the program declared, the flags and
// the preferences as they were in memory.
ZTBTABLE* _REMOUNT(ZTBBASE* base, u32 tableId, const OldTable& old) {
  if (!ZTB_BASE_TABLE_MOUNT_EXT(base, old.stored.name, tableId, old.readOnly)) {
    ZTB_LOG_MESSAGE("Table could not be mounted after its conversion", nullptr, 0, -1, kZTB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return nullptr;
  table->prefs = old.prefs;
  _ZTB_BASE_TABLE_APPLY_PREFS(table);
  for (u16 i = 1; i < table->stored.fieldCount; i++) {
    const ZTBFIELD* w = _ZTB_BASE_FIELD_GET(&old.working, table->stored.fields[i].id);
    if (w && w->relTable) ZTB_BASE_TABLE_CREATE_RELATION(base, tableId, w->id, w->relTable, w->relField, w->relBase);
  }
  ZTB_BASE_TABLE_SET_FLAGS(base, tableId, old.stored.flags, 0xFFFFFFFF);
  return table;
}

// Builds the new table in its own folder inside the table folder: the base's folder stands in for
// it while the table is begun, so that the usual creation finds or makes it there.
ZTBTABLE* _BUILD_TABLE(ZTBBASE* base, u32 tableId, const ZTBDESC& desc, const OldTable& old) {
  QVFSSPEC baseFolder = base->folder;
  base->folder = _DIR_ONLY(old.folder);
  bool ok = ZTB_BASE_TABLE_CREATE_BEGIN(base, old.stored.name, tableId);
  base->folder = baseFolder;
  for (u16 i = 1; ok && i < desc.fieldCount; i++) {
    const ZTBFIELD& f = desc.fields[i];
    ok = ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, f.id, f.name, f.type, f.size, f.flags & ~u32(kZTB_FF_CONTAINER));
  }
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return nullptr;
  ok = ok && ZTB_BASE_TABLE_CREATE_END(base, tableId);
  // The new records are written as the old ones were (scrambled or not); the flags go into the new
  // description file.
  table->prefs = old.prefs;
  _ZTB_BASE_TABLE_APPLY_PREFS(table);
  ZTB_BASE_TABLE_SET_FLAGS(base, tableId, old.stored.flags, 0xFFFFFFFF);
  ok = ok && _ZTB_DISK_SAVE_DESC(table);
  if (!ok) {
    _ZTB_BASE_TABLE_DROP(table);
    return nullptr;
  }
  return table;
}

// Fills selection record n of the cursor from an old record: its header, then every old field the
// new layout has, copied (same type, or strings of any length), converted by proc, or dropped.
void _FILL_RECORD(ZTBCURSOR* cursor, u32 n, const ZTBDESC& oldDesc, const u8* old, ZTBCONVERTPROC proc, u8 oldStyle) {
  u8* record = ZTB_CURS_RECORD_GET_Nth(cursor, kZTB_SELECTION, n);
  if (!record || cursor->desc.recordSize <= kZTB_RECHEADER_FILLED || oldDesc.recordSize < 24) return;
  std::memset(record, 0, cursor->desc.recordSize);
  std::memcpy(record, old, std::min<u32>(oldStyle ? 24 : 25, oldDesc.recordSize));
  if (oldStyle) record[kZTB_RECHEADER_FILLED] = 1;
  std::vector<u8> value;
  for (u16 i = 1; i < oldDesc.fieldCount; i++) {
    const ZTBFIELD& of = oldDesc.fields[i];
    // Nothing is read past the old record: the value and, in the new layout, its filled byte.
    if (u64(of.offset) + of.size + (oldStyle ? 0 : 1) > oldDesc.recordSize) continue;
    const ZTBFIELD* nf = ZTB_CURS_GET_FIELD(cursor, of.id);
    if (!nf || nf->type == kZTB_FT_RECHEADER) continue;
    u8 filled = oldStyle ? 1 : old[of.offset + of.size];
    if (!(filled & 1)) continue;
    value.assign(old + of.offset, old + of.offset + of.size);
    if (oldStyle && i == 1 && of.type >= kZTB_FT_STR15 && of.type <= kZTB_FT_PASSWORD && !value.empty() && value[0] &&
        value[0] < value.size() && value[value[0]] == 0) {
      value[0]--;  // older files kept a C terminator inside the text
    }
    bool stored = false;
    if (nf->type == of.type || (_IS_STRING(nf->type) && _IS_STRING(of.type))) {
      // A text longer than the new field holds is cut to it, whatever the field's type says.
      if (_IS_STRING(nf->type) && nf->size && value[0] > nf->size - 1) value[0] = u8(nf->size - 1);
      stored = ZTB_CURS_FIELD_SET_EXTENDED(cursor, kZTB_SELECTION, nf->id, n, value.data(), of.size, 1);
    } else if (proc) {
      u8 buffer[256] = {};
      if (proc(cursor->desc.tableId, of.id, value.data(), of.type, of.size, buffer, nf->type, nf->size)) {
        u32 size = nf->size < sizeof buffer ? nf->size : u32(sizeof buffer);
        stored = ZTB_CURS_FIELD_SET_EXTENDED(cursor, kZTB_SELECTION, nf->id, n, buffer, size, 1);
      }
    }
    // The bits of the filled byte that other layers keep go with the value.
    if (stored && !oldStyle) record[nf->offset + nf->size] |= u8(filled & 0x30);
  }
}

// Inserts a batch of old records through the cursor's selection, in their order. Every one must
// be found in the new table afterwards: an insert may skip a record (a hook took it, it had no
// id) and still end well. The insert may give a record a fresh id (none, or one taken twice); the
// selection has it.
bool _INSERT_BATCH(ZTBBASE* base, u32 tableId, ZTBCURSOR* cursor, const OldTable& old,
                   const std::vector<std::vector<u8>>& batch, ZTBCONVERTPROC proc, u8 oldStyle) {
  if (batch.empty()) return true;
  if (!ZTB_CURS_SELECTION_CREATE(cursor, u32(batch.size()), 0)) return false;
  for (u32 i = 0; i < batch.size(); i++) _FILL_RECORD(cursor, i, old.stored, batch[i].data(), proc, oldStyle);
  bool inserted = ZTB_CURS_SELECTION_INSERT(cursor, 1);
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  for (u32 i = 0; i < batch.size(); i++) {
    u32 id = ZTB_CURS_RECORD_GET_ID(cursor, kZTB_SELECTION, i);
    if (inserted && table && id != kZTB_NO_ID && _ZTB_IDX_FIND_RECNUM_BY_ID(table->indexes, id) != kZTB_NO_ID) continue;
    u32 oldId;
    std::memcpy(&oldId, batch[i].data(), 4);
    ZTB_LOG_MESSAGE("Conversion: record cannot be inserted", nullptr, oldId, -1, kZTB_LOG_TABLE, table);
    return false;
  }
  return true;
}

// Copies every live record of the old record file into the new table, in slot order. False at the
// first record that cannot be read or inserted (the build is then thrown away).
bool _COPY_RECORDS(ZTBBASE* base, u32 tableId, const OldTable& old, const Places& p, ZTBCONVERTPROC proc, u8 oldStyle) {
  QVFSSPEC dat{};
  if (!FT_SPEC_FROM_HOST_PATH(OS_PATH_JOIN(p.folder, p.dat), &dat, 0)) return false;
  const u32 slots = _ZTB_DISK_RECORD_COUNT_FROM_FILE(&dat, old.stored.recordSize);
  if (!slots) return true;
  // The old records are read through a table record of the old layout and byte order of its own.
  ZTBTABLE* reader = _ZTB_BASE_TABLE_NEW(old.stored.name, tableId);
  if (!reader) return false;
  bool ok = _ZTB_BASE_DESC_COPY(&old.stored, &reader->stored);
  reader->bigEndian = old.bigEndian;
  reader->readOnly = 1;
  reader->folder = old.folder;
  // Stored layout, no change echo; write jobs keep the records' time stamps.
  ZTBCURSOR* cursor = ok ? ZTB_CURS_NEW(base->baseId, tableId, kZTB_CF_STORED | kZTB_CF_NO_ECHO | kZTB_CF_ECHO_REPORT,
                                        nullptr, nullptr, 0)
                         : nullptr;
  ok = cursor != nullptr;
  Str255 title;
  GET_IND_STRING(title, kSTRINGS, kTEXT_PROGRESS);
  std::string line = std::string(reinterpret_cast<const char*>(title + 1), title[0]) + " - " +
                     std::string(reinterpret_cast<const char*>(old.stored.name + 1), old.stored.name[0]);
  ZTB_LOG_MESSAGE(line.c_str(), nullptr, slots, 0, kZTB_LOG_GENERAL, nullptr);
  // With a user interface the copy shows its progress window.
  void* progress = nullptr;
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->progressNew) {
    Str255 shown;
    QV_PSTR_FROM_C(shown, line.c_str());
    progress = QV_UI()->progressNew(shown);
  }
  // Records go in by batches: each insert job puts the new files on stable storage once at its end.
  std::vector<std::vector<u8>> batch;
  for (u32 n = 0; ok && n < slots; n++) {
    u8* record = _ZTB_DISK_LOAD_RECORD_FROM_FILE(reader, &dat, old.stored.recordSize, n);
    if (!record) {
      ZTB_LOG_MESSAGE("Conversion: record cannot be read", nullptr, n, -1, kZTB_LOG_TABLE, reader);
      ok = false;
      break;
    }
    ZTBRECHEADER head;
    std::memcpy(&head, record, sizeof head);
    if (!(head.flags & kZTB_RF_DELETED) && (oldStyle || (record[kZTB_RECHEADER_FILLED] & 1))) {
      batch.emplace_back(record, record + old.stored.recordSize);
    }
    MEM_DISPOSE_PTR(&record);
    if (batch.size() == kBATCH || (n + 1 == slots)) {
      ok = _INSERT_BATCH(base, tableId, cursor, old, batch, proc, oldStyle);
      batch.clear();
    }
    if (progress && QV_UI()->progressDraw) QV_UI()->progressDraw(progress, f32(slots), f32(n + 1));
    QV_CORE_YIELD_NO_SLEEP();
    QV_CORE_YIELD_TO_OS();
  }
  if (progress && QV_UI()->progressKill) QV_UI()->progressKill(progress);
  ZTB_CURS_DISPOSE(&cursor);
  _ZTB_BASE_TABLE_FREE(&reader);
  return ok;
}

// The new table's files, named in the marker and flushed to stable storage before it says so.
bool _STAGED_FILES(const Places& p, std::vector<std::string>* names) {
  std::vector<std::string> all;
  if (OS_DIR_LIST(p.staging, &all) != kOS_NO_ERR) return false;
  names->clear();
  for (const std::string& n : all) {
    if (!_IS_LAYOUT_FILE(p, n)) continue;
    if (n.size() > 255 || !_FLUSH_FILE(OS_PATH_JOIN(p.staging, n))) return false;
    names->push_back(n);
  }
  bool hasDesc = false;
  for (const std::string& n : *names) hasDesc = hasDesc || n == p.des;
  return hasDesc && names->size() <= kMARK_MAX_NAMES;
}

// The build and the switch, once the old table is unmounted and the marker says building. True
// when the new table took the old one's place; false with the old files untouched otherwise
// (switched reports whether the switch had started).
bool _CONVERT(ZTBBASE* base, u32 tableId, const ZTBDESC& desc, const OldTable& old, const Places& p,
              ZTBCONVERTPROC proc, u8 oldStyle, bool* switched) {
  *switched = false;
  ZTBTABLE* table = _BUILD_TABLE(base, tableId, desc, old);
  if (!table) return false;
  bool ok = _COPY_RECORDS(base, tableId, old, p, proc, oldStyle);
  // Nothing may still hold the new table record when it is unmounted.
  _WAIT_FOR_JOBS(base, tableId, true, false);
  table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  if (!ok) {
    _ZTB_BASE_TABLE_DROP(table);
    return false;
  }
  _ZTB_BASE_TABLE_UNMOUNT(base, table);
  std::vector<std::string> names;
  if (!_STAGED_FILES(p, &names) || !_WRITE_FILE_WHOLE(p.marker, _MARK_ENCODE(kPHASE_SWITCHING, names))) return false;
  *switched = true;
  if (!_SWITCH(p, names)) {
    ZTB_LOG_MESSAGE("Conversion could not switch every file; the next mount finishes it", nullptr, 0, -1,
                    kZTB_LOG_GENERAL, nullptr);
    return false;
  }
  return true;
}

}  // namespace

// ---- the conversion and its calls ----

void _ZTB_BASE_TABLE_DROP(ZTBTABLE* table) {
  if (!table) return;
  _ZTB_DISK_CACHE_DISPOSE(table);
  _ZTB_DISK_CLOSE_FILES(table);
  for (const char* ext : {".dat", ".del"}) {
    Str255 name;
    _ZTB_DISK_FILE_NAME(table, ext, name);
    QVFSSPEC spec = _DIR_ONLY(table->folder);
    std::memcpy(spec.name, name, name[0] + 1u);
    FT_DELETE(&spec);
  }
  while (ZTBINDEX* index = table->indexes) {
    _ZTB_IDX_REMOVE(index);
    FT_R_CLOSE(&index->dataFile);
    ZTBINDEX* gone = index;
    _ZTB_IDX_DISPOSE(&gone);
    if (table->indexes == index) MEM_LLD_UNLINK(index, &table->indexes);  // the layer left it linked
  }
  _ZTB_BASE_TABLE_UNMOUNT(table->base, table);
}

bool ZTB_BASE_TABLE_ADD_FIELD(ZTBBASE* base, u32 tableId, u32 fieldId, ConstStringPtr name, u16 type, u32 size,
                              u32 flags) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  if (size == 0) _ZTB_BASE_FIELD_SIZE_BY_TYPE(type, &size);
  ZTBDESC copy;
  if (!_ZTB_BASE_DESC_COPY(&table->stored, &copy)) return false;
  for (u16 i = 0; i < copy.fieldCount; i++) {
    if (copy.fields[i].id != fieldId) continue;
    if (copy.fields[i].type == type && copy.fields[i].size == size) {
      _ZTB_BASE_DESC_FREE(&copy);
      return true;
    }
    std::memmove(&copy.fields[i], &copy.fields[i + 1], (copy.fieldCount - i - 1u) * sizeof(ZTBFIELD));
    copy.fieldCount--;
    break;
  }
  // The answer is the conversion's: a field that did not get into the record file was not added.
  bool ok = _ZTB_BASE_FIELD_ADD(&copy, fieldId, name, type, size, flags) &&
            ZTB_BASE_TABLE_CONVERT(base, tableId, &copy, nullptr, 0, 0);
  _ZTB_BASE_DESC_FREE(&copy);
  return ok;
}

bool ZTB_BASE_TABLE_CONVERT(ZTBBASE* base, u32 tableId, ZTBDESC* desc, ZTBCONVERTPROC proc, u8 oldStyle, u8 force) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  // The description begins with the record header, as every description does: the fields made
  // are those after it.
  if (!table || !desc || !desc->fields || !desc->fieldCount) return false;
  if (desc->fields[0].type != kZTB_FT_RECHEADER) return false;
  const bool forced = force || TEST_KEYMODIFIER(0);
  // Cursors read the old layout: refused before and after the wait, since the nested idle steps
  // may open one.
  if (!forced && _CURSORS_OPEN(base, tableId)) {
    _TELL_CURSORS_OPEN(table);
    return false;
  }
  if (!_WAIT_FOR_JOBS(base, tableId, forced, true)) return false;
  table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  if (!forced && _CURSORS_OPEN(base, tableId)) {
    _TELL_CURSORS_OPEN(table);
    return false;
  }
  if (_TABLE_READ_ONLY(table)) {
    ZTB_LOG_MESSAGE("Conversion refused: the table is read-only", nullptr, 0, -1, kZTB_LOG_TABLE, table);
    return false;
  }
  // The table keeps its folder and its files' names: a description naming another table would
  // leave it where the program does not mount it.
  if (std::memcmp(desc->name, table->stored.name, table->stored.name[0] + 1u) != 0) {
    ZTB_LOG_MESSAGE("Conversion refused: the description names another table", nullptr, 0, -1, kZTB_LOG_TABLE, table);
    return false;
  }
  Places p;
  if (!_PLACES(table, &p)) return false;
  OldTable old;
  ZTBDESC newDesc{};
  bool ok = _ZTB_BASE_DESC_COPY(desc, &newDesc) && _ZTB_BASE_DESC_COPY(&table->stored, &old.stored) &&
            _ZTB_BASE_DESC_COPY(&table->working, &old.working);
  if (!ok) {
    _ZTB_BASE_DESC_FREE(&newDesc);
    return false;
  }
  old.prefs = table->prefs;
  old.bigEndian = table->bigEndian;
  old.readOnly = table->readOnly;
  old.folder = _DIR_ONLY(table->folder);
  ConvertingMark mark(base, tableId);
  // A build left by an earlier failure that could not clean up goes first; then the marker says
  // that a build runs.
  ok = _UNDO_BUILD(p) && _WRITE_FILE_WHOLE(p.marker, _MARK_ENCODE(kPHASE_BUILDING, {}));
  if (!ok) {
    _UNDO_BUILD(p);
    _ZTB_BASE_DESC_FREE(&newDesc);
    return false;
  }
  // The old table leaves with its cache written, its indexes saved and its files closed: on disk
  // it is whole, and stays so until the switch.
  _ZTB_BASE_TABLE_UNMOUNT(base, table);
  table = nullptr;
  bool switched = false;
  ok = _CONVERT(base, tableId, newDesc, old, p, proc, oldStyle, &switched);
  _ZTB_BASE_DESC_FREE(&newDesc);
  if (!ok && !switched) {
    if (!_UNDO_BUILD(p)) {
      ZTB_LOG_MESSAGE("Conversion left files the next mount removes", nullptr, 0, -1, kZTB_LOG_GENERAL, nullptr);
    }
    ZTB_LOG_MESSAGE("Conversion failed; the table keeps its old layout", nullptr, 0, -1, kZTB_LOG_GENERAL, nullptr);
  }
  if (ok || !switched) table = _REMOUNT(base, tableId, old);
  return ok && table;
}

void _ZTB_BASE_CHECK_OLD_STYLE_TABLE(ZTBTABLE* table) {
  if (!table || !table->base || table->stored.fieldCount == 0) return;
  if (_CONVERTING(table->base, table->stored.tableId)) return;  // mounted again by its own conversion
  ZTBDESC fresh{};
  std::memcpy(&fresh, &table->stored, kZTB_DESC_SIZE);
  fresh.fieldCount = 0;
  fresh.recordSize = 0;
  fresh.fields = nullptr;
  bool ok = true;
  for (u16 i = 0; ok && i < table->stored.fieldCount; i++) {
    const ZTBFIELD& f = table->stored.fields[i];
    ok = _ZTB_BASE_FIELD_ADD(&fresh, f.id, f.name, f.type, f.size, f.flags);
  }
  if (ok && fresh.recordSize != table->stored.recordSize) {
    u8 oldStyle = table->stored.fieldCount > 1 && table->stored.fields[1].offset == 24;
    ZTB_BASE_TABLE_CONVERT(table->base, table->stored.tableId, &fresh, nullptr, oldStyle, 0);
  }
  _ZTB_BASE_DESC_FREE(&fresh);
}

void _ZTB_BASE_CONVERT_RECOVER(ZTBTABLE* table) {
  Places p;
  if (!table || !_PLACES(table, &p)) return;
  if (!_EXISTS(p.marker)) {
    if (!_TABLE_READ_ONLY(table)) _RECOVER_LEGACY_TEMP(table, p);
    return;
  }
  std::vector<u8> bytes;
  ZTBCONVMARK head{};
  std::vector<std::string> names;
  if (!_READ_FILE(p.marker, kMARK_MAX_SIZE, &bytes) || !_MARK_DECODE(bytes, &head, &names)) {
    ZTB_LOG_MESSAGE("Conversion marker unreadable; the table is left as it is", nullptr, 0, -1, kZTB_LOG_TABLE, table);
    return;
  }
  if (_TABLE_READ_ONLY(table)) {
    ZTB_LOG_MESSAGE("Interrupted conversion cannot be finished on a read-only table", nullptr, head.phase, -1,
                    kZTB_LOG_TABLE, table);
    return;
  }
  bool ok = head.phase == kPHASE_SWITCHING ? _SWITCH(p, names) : _UNDO_BUILD(p);
  const char* text = head.phase == kPHASE_SWITCHING
                         ? (ok ? "Interrupted conversion finished: the new layout is in place"
                               : "Interrupted conversion could not be finished")
                         : (ok ? "Interrupted conversion undone: the table keeps its old layout"
                               : "Interrupted conversion could not be undone");
  ZTB_LOG_MESSAGE(text, nullptr, 0, ok ? 0 : -1, kZTB_LOG_TABLE, table);
}
