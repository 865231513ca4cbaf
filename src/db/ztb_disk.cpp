// Table files: description, preferences, record slots and the free-slot stack.
#include "db/ztb_disk.h"

#include "db/ztb_base.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/ztb_disk_cache.h"
#include "db/ztb_idx.h"
#include "db/ztb_swixel.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/mem_crypt.h"
#include "framework/qv_app.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"

namespace {

// Moves a table between memory and its files: description, preferences, record slots and a stack
// of free slot numbers, plus the files of its indexes. Records are loaded from the cache or
// decoded from their slot, and saved to the cache when there is one, otherwise to the file or a
// buffer of new slots held for one large write. Opening the record file through
// _ZTB_DISK_OPEN_FILE writes that buffer first, so reads find the held slots. New records reuse
// free slots, deletions list them, and packing moves the last record into a gap and cuts the file.
constexpr u32 kDATA = FOURCC("data");
constexpr u32 kDESC = FOURCC("desc");
constexpr u32 kFIEL = FOURCC("fiel");
constexpr u32 kPREF = FOURCC("pref");
// A description claiming a larger record than this is taken as damaged: no field type comes
// near it, and every read of the table would allocate that much.
constexpr u32 kMAX_RECORD_SIZE = 16u << 20;

void _SET_NAME(QVFSSPEC* spec, ConstStringPtr name) {
  std::memcpy(spec->name, name, name[0] + 1u);
  spec->longName[0] = 0;
}

bool _READ_ONLY(const ZTBTABLE* table) { return table->readOnly || (table->base && table->base->readOnly); }

// Closes the file again when the table keeps nothing open between operations.
void _DONE(ZTBTABLE* table, u16 which) {
  // With a close delay the file stays open until _ZTB_DISK_TABLE_IDLE finds its timer expired.
  // With delay 0 it closes here, so callers take what they need from it, such as its length,
  // before this call.
  if (table->prefs.fileCloseDelay) return;
  FT_R_CLOSE(which == kZTB_DISK_FREE ? &table->freeFile : &table->recordFile);
}

// Slots follow the file header without gaps: at a record size of 100, slot 3 begins 300 bytes
// after the header. The product is formed in 64 bits so that large tables do not wrap.
u64 _SLOT_POS(const ZTBTABLE* table, u32 n) { return kZTB_FILE_HEADER_SIZE + u64(n) * table->stored.recordSize; }

// The free-slot file is little-endian whatever the host is, so its entries are put together byte
// by byte.
u32 _GET_LE32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }
void _PUT_LE32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = u8(v >> (8 * i));
}

// Copied with memcpy because a word inside a record buffer need not be aligned for a direct u32
// access.
u32 _GET32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void _PUT32(void* p, u32 v) { std::memcpy(p, &v, 4); }

// Unscrambles a slot as read (its marker is bit 0x40 of byte 7 in either byte order), then
// brings it to host order.
void _DECODE_SLOT(const ZTBDESC* desc, u8* buf, u32 size, u8 bigEndian) {
  // This undoes _SLOT_IMAGE in reverse: there the bytes are swapped first and scrambled last, so
  // here they are unscrambled first. The first 24 bytes are stored plain, which is why the marker
  // in byte 7 can be tested beforehand.
  if (size > 24 && (buf[7] & 0x40)) {
    MEM_DECRYPT(buf + 24, i32(size - 24));
    buf[7] &= u8(~0x40);
  } else if (size >= 8) {
    buf[7] &= u8(~0x40);
  }
  if (bigEndian) {
    // The record size is changed in a copy, so the table's own description keeps its value.
    ZTBDESC d;
    std::memcpy(&d, desc, sizeof(d));
    d.recordSize = size;  // a slot of another size converts only the fields inside it
    _ZTB_SWIXEL_RECORDS(&d, buf, 1, 1);
  }
}

// Reads slot n of the open record file into buf; a slot not wholly inside the file is logged
// with the caller's code.
bool _READ_SLOT(ZTBTABLE* table, u32 n, u8* buf, i32 code) {
  // Opening also writes held new slots, so the length test below already counts them.
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0)) return false;
  u32 size = table->stored.recordSize;
  if (_SLOT_POS(table, n) + size > FT_GET_EOF(table->recordFile)) {
    ZTB_LOG_MESSAGE("Corrupt Record Position", nullptr, n, code, kZTB_LOG_DISK, table);
    _DONE(table, kZTB_DISK_RECORDS);
    return false;
  }
  bool ok = FT_SET_FPOS(table->recordFile, _SLOT_POS(table, n)) && FT_R_READOBJ(table->recordFile, size, buf);
  _DONE(table, kZTB_DISK_RECORDS);
  if (ok) _DECODE_SLOT(&table->stored, buf, size, table->bigEndian);
  return ok;
}

bool _USABLE(const ZTBTABLE* table) {
  // The gate in front of the record functions. It also guarantees a record size above zero, which
  // the divisions of file length by record size depend on.
  return table && table->stored.fields && table->stored.recordSize >= sizeof(ZTBRECHEADER);
}

// Whether slot n holds a record, read from the file (a damaged or missing slot does not).
bool _SLOT_LIVE(ZTBTABLE* table, u32 n) {
  ZTBRECHEADER h;
  u8 filled = 0;
  return _ZTB_DISK_LOAD_RECORD_HEAD(table, n, &h, &filled) && _ZTB_DISK_SLOT_IN_USE(&h, filled);
}

// A live record as its slot holds it: in the file's byte order and scrambled when the table asks
// for it (a copy then, which the caller frees; else the record itself). None without memory.
u8* _SLOT_IMAGE(ZTBTABLE* table, u8* record) {
  const u32 size = table->stored.recordSize;
  bool scramble = (table->stored.flags & kZTB_TF_SCRAMBLED) && size > 24;
  u8* image = record;
  if (table->bigEndian || scramble) {
    // The conversion works in place, so it gets a copy; the caller's record stays readable and in
    // host order.
    image = static_cast<u8*>(MEM_COPY_MEM(record, size, kMEM_PTR));
    if (!image) {
      ZTB_LOG_MESSAGE("Out of memory", nullptr, size, -1, 0, nullptr);
      return nullptr;
    }
  }
  if (table->bigEndian) _ZTB_SWIXEL_RECORDS(&table->stored, image, 1, 0);
  if (scramble) {
    // The marker is set after the swap and in the plain part, because _DECODE_SLOT looks at byte 7
    // before it swaps anything back.
    image[7] |= 0x40;
    MEM_ENCRYPT(image + 24, i32(size - 24));
  }
  return image;
}

// Writes the header of a deleted record, or the whole record.
bool _WRITE_SLOT(ZTBTABLE* table, u8* record, u32 n) {
  u32 size = table->stored.recordSize;
  u32 flags = _GET32(record + 4);
  // Only the deleted mark and the kept bits are stored; the scramble mark is set below when this
  // write scrambles, never carried over from memory.
  _PUT32(record + 4, flags & (kZTB_RF_DELETED | kZTB_RF_KEPT));
  bool ok = false;
  FT_SET_FPOS(table->recordFile, _SLOT_POS(table, n));
  // A deleted record writes its header alone and leaves the rest of the slot as it was. The header
  // is converted through field 0, which _DESC_DAMAGE requires to be the record header.
  if (flags & kZTB_RF_DELETED) {
    ZTBRECHEADER h;
    std::memcpy(&h, record, sizeof(h));
    if (table->bigEndian) _ZTB_SWIXEL_FIELD_DATA(&table->stored.fields[0], &h, 0, nullptr, nullptr, 0);
    ok = FT_W_WRITEOBJ(table->recordFile, sizeof(h), &h);
  } else {
    u8* image = _SLOT_IMAGE(table, record);
    if (image) {
      ok = FT_W_WRITEOBJ(table->recordFile, size, image);
      if (image != record) MEM_DISPOSE_PTR(&image);
    }
  }
  // The record belongs to the caller, so the flags masked for writing are put back whether the
  // write succeeded or not.
  _PUT32(record + 4, flags);
  return ok;
}

constexpr u32 kAPPEND_BYTES = 1u << 20;

// Writes the held new slots after the end of the record file.
bool _WRITE_APPENDS(ZTBTABLE* table) {
  if (!table->appendCount) return true;
  const u32 size = table->stored.recordSize;
  // One seek and one write are enough because the buffer holds consecutive slots from appendFirst
  // on, already in their file form.
  bool ok = FT_SET_FPOS(table->recordFile, _SLOT_POS(table, table->appendFirst)) &&
            FT_W_WRITEOBJ(table->recordFile, table->appendCount * size, table->appendBuffer);
  // The run is given up even when the write failed; _ZTB_DISK_FLUSH_APPENDS turns the false result
  // into a log entry and appendFailed.
  table->appendCount = 0;
  return ok;
}

// Holds a new live record for slot n when it continues the held run at the end of the file.
bool _HOLD_APPEND(ZTBTABLE* table, u8* record, u32 n) {
  const u32 size = table->stored.recordSize;
  // Deleted records are left out because they are written as a bare header, while the buffer
  // consists of whole slots.
  if (!table->appendsHeld || (_GET32(record + 4) & kZTB_RF_DELETED) || size > kAPPEND_BYTES) return false;
  if (table->appendCount) {
    // With appendFirst 40 and three slots held, slot 43 is the one that continues the run; another
    // number is refused and the caller writes it directly.
    if (n != table->appendFirst + table->appendCount) return false;
  } else {
    u64 eof = FT_GET_EOF(table->recordFile);
    // A run may start only exactly at the file's end, and only if the file holds whole slots.
    // Otherwise the later single write would land over existing data or leave a hole.
    if (eof < kZTB_FILE_HEADER_SIZE || (eof - kZTB_FILE_HEADER_SIZE) % size || _SLOT_POS(table, n) != eof) return false;
    table->appendFirst = n;
  }
  // The buffer takes 1048576 bytes: with records of 1000 bytes, 1048 fit, and the next one first
  // sends those to the file. If that write fails, the new record is not held.
  if (u64(table->appendCount + 1) * size > kAPPEND_BYTES && !_ZTB_DISK_FLUSH_APPENDS(table)) return false;
  // A flush just above has emptied the run, so it starts again at this slot.
  if (!table->appendCount) table->appendFirst = n;
  if (!table->appendBuffer) table->appendBuffer = static_cast<u8*>(MEM_NEW_PTR(kAPPEND_BYTES, kMEM_PTR));
  if (!table->appendBuffer) return false;
  u32 flags = _GET32(record + 4);
  // The deleted bit was ruled out above, so the kept bits are the only flags that reach the image;
  // the record's own flags return right after.
  _PUT32(record + 4, flags & kZTB_RF_KEPT);
  u8* image = _SLOT_IMAGE(table, record);
  if (image) std::memcpy(table->appendBuffer + u64(table->appendCount) * size, image, size);
  if (image && image != record) MEM_DISPOSE_PTR(&image);
  _PUT32(record + 4, flags);
  if (!image) return false;
  table->appendCount++;
  return true;
}

// Takes the last free slot off the stack; false when there is none.
bool _POP_FREE(ZTBTABLE* table, u32* n) {
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_FREE, 0)) return false;
  // Entries are 4 bytes long, and a cut-off one at the end is not counted: a file of 10 bytes has
  // two entries.
  u64 entries = FT_GET_EOF(table->freeFile) / 4;
  bool ok = false;
  if (entries) {
    u8 raw[4];
    u64 at = (entries - 1) * 4;
    ok = FT_SET_FPOS(table->freeFile, at) && FT_R_READOBJ(table->freeFile, 4, raw);
    if (ok) {
      *n = _GET_LE32(raw);
      // Cutting the file is what takes the entry off the stack. If the cut fails the function
      // reports no free slot, since the number would still be listed for the next caller.
      ok = FT_W_SET_EOF(table->freeFile, at);
      table->freeUnsynced = 1;
    }
  }
  _DONE(table, kZTB_DISK_FREE);
  return ok;
}

// Drops free-slot entries at or beyond the record count, keeping the others in their order.
void _FILTER_FREE(ZTBTABLE* table) {
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_FREE, 0)) return;
  FTREF* f = table->freeFile;
  // With a record count of 10, the entries 3, 12, 7 become 3, 7 and the file is cut to 8 bytes.
  // The work goes in chunks of 1024 entries, so the stack is not held in memory as a whole.
  u64 entries = FT_GET_EOF(f) / 4, kept = 0;
  u8 chunk[4096];
  for (u64 at = 0; at < entries;) {
    u32 n = u32(std::min<u64>(entries - at, sizeof(chunk) / 4));
    // A failed read ends the loop, and the cut below then drops the unread entries as well. Their
    // slots stay in the record file but are no longer offered for reuse.
    if (!FT_SET_FPOS(f, at * 4) || !FT_R_READOBJ(f, n * 4, chunk)) break;
    u32 keep = 0;
    for (u32 i = 0; i < n; i++) {
      if (_GET_LE32(chunk + 4 * i) < table->recordCount) {
        std::memmove(chunk + 4 * keep, chunk + 4 * i, 4);
        keep++;
      }
    }
    // Kept entries close up in place; nothing is written while none was dropped yet.
    if (keep && (kept != at || keep != n)) {
      FT_SET_FPOS(f, kept * 4);
      FT_W_WRITEOBJ(f, keep * 4, chunk);
    }
    kept += keep;
    at += n;
  }
  if (kept != entries) FT_W_SET_EOF(f, kept * 4);
  table->freeUnsynced = 1;
  _DONE(table, kZTB_DISK_FREE);
}

// Copies the record into its new slot, marks the old slot deleted, and then points the indexes at
// the new number. The new copy is saved first, so a failed save leaves the old slot untouched.
// listFrom is false when the caller cuts the old slot off anyway.
bool _MOVE(ZTBTABLE* table, u32 from, u32 to, bool listFrom) {
  u8* record = _ZTB_DISK_LOAD_RECORD(table, from);
  if (!record) return false;
  u32 n = to;
  bool ok = _ZTB_DISK_SAVE_RECORD(table, record, &n, 0);
  if (ok) {
    // The cached copy of the old slot must go, or later loads of that number would still find a
    // live record.
    _ZTB_DISK_CACHE_DEL_RECORD(table, from);
    // The deleted mark and time go into a second copy because the index step below still needs the
    // live record's field values.
    u8* gone = static_cast<u8*>(MEM_COPY_MEM(record, table->stored.recordSize, kMEM_PTR));
    if (gone) {
      _PUT32(gone + 4, _GET32(gone + 4) | kZTB_RF_DELETED);
      QVT now;
      QVT_GET(&now);
      std::memcpy(gone + 8, &now, sizeof(now));
      ok = _ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0) && _WRITE_SLOT(table, gone, from);
      _DONE(table, kZTB_DISK_RECORDS);
      MEM_DISPOSE_PTR(&gone);
    } else {
      ok = false;
    }
    if (ok && listFrom && !table->prefs.keepDeletedSlots) _ZTB_DISK_DEL_APPEND(table, from);
    for (ZTBINDEX* index = table->indexes; ok && index; index = index->next) {
      const ZTBFIELD& f = index->field;
      // The byte after a field tells whether it is filled. An empty field is skipped here, and the
      // bounds test keeps the look at that byte inside the record.
      if (u64(f.offset) + f.size < table->stored.recordSize && (record[f.offset + f.size] & 1)) {
        _ZTB_IDX_MODIFY_RECNUM_WITH_RECORD(index, record, from, to, 1);
      }
    }
  }
  MEM_DISPOSE_PTR(&record);
  return ok;
}

// The index data file: read-only when the base is, or when the table is and no reindex writes it.
u8 _OPEN_IDX_DATA(ZTBINDEX* index) {
  if (!index || index->memoryOnly || !index->table) return 0;
  // An open file is reused as it is; its close mark is set when it is opened and is not renewed
  // here.
  if (index->dataFile) return 1;
  ZTBTABLE* t = index->table;
  bool readOnly = (t->base && t->base->readOnly) || (t->readOnly && !index->rebuilding);
  QVFSSPEC spec = index->file;
  // Kind 1 names the index's data file; the functions that save and load the main file ask for
  // kind 0.
  _ZTB_IDX_MAKE_NAME(index, 1, spec.name);
  spec.longName[0] = 0;
  bool ok = readOnly ? FT_R_OPEN_EXTENDED(&spec, &index->dataFile, 0)
                     : FT_W_OPEN_EXTENDED(&spec, ap.creator, kDATA, &index->dataFile, 0, 1);
  if (!ok) {
    ZTB_LOG_MESSAGE("Failed to open file", nullptr, 0, -1, kZTB_LOG_DISK, nullptr);
    return 0;
  }
  index->closeTimer = TIMEOUT_MARK(0, t->prefs.fileCloseDelay);
  return 1;
}

}  // namespace

void _ZTB_DISK_FILE_NAME(const ZTBTABLE* table, const char* extension, StringPtr name) {
  u32 n = table->stored.name[0];
  std::memcpy(name + 1, table->stored.name + 1, n);
  u32 e = u32(std::strlen(extension));
  // The length byte cannot count past 255, so a very long table name shortens the extension.
  // Normally "items" and ".dat" give a name of 9 characters.
  if (n + e > 255) e = 255 - n;
  std::memcpy(name + 1 + n, extension, e);
  name[0] = u8(n + e);
  FT_FIX_FILENAME(name);
}

u8 _ZTB_DISK_OPEN_FILE(ZTBTABLE* table, ZTBINDEX* index, u16 which, u8 readHeader) {
  // Without a table the call is about an index, and which and readHeader are ignored.
  if (!table) return _OPEN_IDX_DATA(index);
  if (which == kZTB_DISK_RECORDS && table->appendCount) _ZTB_DISK_FLUSH_APPENDS(table);  // every access sees them
  FTREF** ref = which == kZTB_DISK_FREE ? &table->freeFile : &table->recordFile;
  // For a file that is already open the header is not read again, so readHeader matters only when
  // this call really opens it.
  if (*ref) return 1;
  bool readOnly = _READ_ONLY(table);
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, which == kZTB_DISK_FREE ? ".del" : ".dat", name);
  _SET_NAME(&table->folder, name);
  QVFSSPEC spec = table->folder;
  bool ok = readOnly ? FT_R_OPEN_EXTENDED(&spec, ref, 0) : FT_W_OPEN_EXTENDED(&spec, ap.creator, kDATA, ref, 0, 1);
  if (!ok) {
    ZTB_LOG_MESSAGE("Failed to open file", nullptr, 0, -1, kZTB_LOG_DISK, table);
    return 0;
  }
  QVTIMER* timer = which == kZTB_DISK_FREE ? table->freeFileTimer : table->recordFileTimer;
  // The close mark is set at opening. A delay of 0 needs none, because _DONE then closes the file
  // after the operation.
  if (table->prefs.fileCloseDelay && timer) QV_TIMER_MARK(&timer->deadline, 0, table->prefs.fileCloseDelay);
  if (which == kZTB_DISK_RECORDS) {
    u64 eof = FT_GET_EOF(*ref);
    if (eof < kZTB_FILE_HEADER_SIZE && !readOnly) {
      // No slot fits in a file this short: it is made a new, little-endian record file.
      u8 header[kZTB_FILE_HEADER_SIZE];
      ZTB_HEADER_ENCODE(header, 1, 0);
      // The file is emptied before the header is written, so that no remains of a shorter, broken
      // header survive.
      FT_W_SET_EOF(*ref, 0);
      FT_SET_FPOS(*ref, 0);
      FT_W_WRITEOBJ(*ref, sizeof(header), header);
      table->bigEndian = 0;
    } else if (readHeader && eof >= kZTB_FILE_HEADER_SIZE) {
      u8 raw[kZTB_FILE_HEADER_SIZE];
      ZTBFILEHEADER header;
      if (FT_SET_FPOS(*ref, 0) && FT_R_READOBJ(*ref, sizeof(raw), raw)) {
        ZTB_HEADER_DECODE(raw, &header);
        // Flag 1 stands for a little-endian file and 0 for a big-endian one. The value is kept in
        // the table, since slots are decoded and written by it long after the header was read.
        table->bigEndian = header.flag == 0;
      }
    }
  }
  return 1;
}

bool _ZTB_DISK_FLUSH_APPENDS(ZTBTABLE* table) {
  // Nothing held counts as success, so callers need not test first.
  if (!table || !table->appendCount) return true;
  const u32 held = table->appendCount;
  table->appendCount = 0;  // the open below must not flush again
  bool ok = _ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0);
  if (ok) {
    // The count was hidden from the open and is put back only once the file is there. When the
    // open fails it stays 0 and the held slots are given up.
    table->appendCount = held;
    ok = _WRITE_APPENDS(table);
    _DONE(table, kZTB_DISK_RECORDS);
  }
  if (!ok) {
    ZTB_LOG_MESSAGE("New records could not be written", nullptr, held, -1, kZTB_LOG_DISK, table);
    // The saves that filled the buffer have already returned success, so a failure is kept in the
    // table where it can still be noticed afterwards.
    table->appendFailed = 1;
  }
  return ok;
}

void _ZTB_DISK_CLOSE_FILES(ZTBTABLE* table) {
  if (!table) return;
  // Held slots are written first; _ZTB_DISK_FLUSH_APPENDS needs the record file and may open it
  // for this.
  _ZTB_DISK_FLUSH_APPENDS(table);
  FT_R_CLOSE(&table->recordFile);
  FT_R_CLOSE(&table->freeFile);
}

// ---- description ----

u8 _ZTB_DISK_SAVE_DESC(ZTBTABLE* table) {
  if (!table || !table->stored.fields) return 0;
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, ".des", name);
  QVFSSPEC spec = table->folder, temp;
  _SET_NAME(&spec, name);
  FTREF* ref = nullptr;
  // Rewritten whole: the new description goes to a temporary beside it and replaces it at once.
  if (!_ZTB_BASE_TEMP_SPEC(&spec, &temp) || !FT_W_OPEN_EXTENDED(&temp, ap.creator, kDATA, &ref, 0, 0)) return 0;
  u8 header[kZTB_FILE_HEADER_SIZE];
  ZTB_HEADER_ENCODE(header, 1, 0);
  u8 ok = FT_W_WRITEOBJ(ref, sizeof(header), header);
  ZTBDESC desc;
  // A copy is converted, not the description in use, which must stay in host order. The slot for
  // the field pointer is zeroed because an address means nothing in a file.
  std::memcpy(&desc, &table->stored, sizeof(desc));
  desc.fieldSlot = 0;
  _ZTB_SWIXEL_DESC(&desc);
  ok = ok && FT_W_WRITE(ref, kDESC, kZTB_DESC_SIZE, 1, &desc);
  u32 count = table->stored.fieldCount;
  ZTBFIELD* fields = static_cast<ZTBFIELD*>(MEM_COPY_MEM(table->stored.fields, count * u32(sizeof(ZTBFIELD)), kMEM_PTR));
  if (fields) {
    // compareSlot names a procedure of the running process, so the file gets 0 and loading clears
    // it again.
    for (u32 i = 0; i < count; i++) fields[i].compareSlot = 0;
    _ZTB_SWIXEL_FIELD(fields, count);
    ok = ok && FT_W_WRITE(ref, kFIEL, sizeof(ZTBFIELD), count, fields);
    MEM_DISPOSE_PTR(&fields);
  } else {
    ok = 0;
  }
  // Closing stands first so that it happens after a failed write too, and a failed close makes the
  // whole save fail.
  ok = FT_R_CLOSE(&ref) && ok;
  // The result of the writes is handed on, so a description that was not written completely is not
  // taken for a good one.
  return _ZTB_BASE_COMMIT_TEMP(&temp, &spec, ok);
}

namespace {

// A tag of the expected type whose items lie inside the file.
bool _READ_TAG(FTREF* ref, u32 type, FTTAG* tag) {
  u64 pos = 0;
  // An item size or count of 0 is refused here, so callers can rely on at least one item with some
  // bytes in it.
  if (!FT_R_READTAG(ref, tag) || tag->type != type || tag->size == 0 || tag->count == 0) return false;
  FT_GET_FPOS(ref, &pos);
  u64 eof = FT_GET_EOF(ref);
  // The position is compared first because eof - pos is unsigned and would wrap to a huge number
  // if the position lay past the end.
  return pos <= eof && FT_TAG_DATA_SIZE(tag) <= eof - pos;
}

// Reads one item of `have` bytes into `want` bytes (the rest zero), moving past the whole item.
bool _READ_ITEM(FTREF* ref, u32 have, void* out, u32 want) {
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  std::memset(out, 0, want);
  // Items may be longer or shorter than the structure: with 90 bytes stored and 84 wanted, 84 are
  // read and the position still moves on by 90; with 80 stored, the last 4 stay zero.
  u32 take = have < want ? have : want;
  return FT_R_READOBJ(ref, take, out) && FT_SET_FPOS(ref, pos + have);
}

// What is wrong with a loaded layout, empty when it may be used: the record header first and
// only there, every field of the size its type has (a text at least that; any size for the types
// without one), ids
// unique, the fields one after the other (each followed by its filled byte, or, in the old layout,
// by none), and the record size just what they take. Anything else is a damaged file: its records
// would be read, compared and converted by the wrong rules.
std::string _DESC_DAMAGE(const ZTBDESC* d) {
  if (d->fieldCount == 0) return "no fields";
  if (d->name[0] > 63) return "table name too long";
  if (d->recordSize < sizeof(ZTBRECHEADER) || d->recordSize > kMAX_RECORD_SIZE) {
    return "record size " + std::to_string(d->recordSize) + " out of range";
  }
  const ZTBFIELD& h = d->fields[0];
  if (h.type != kZTB_FT_RECHEADER || h.offset != 0 || h.size != sizeof(ZTBRECHEADER)) {
    return "field 0 is not the record header";
  }
  // In the old layout field 1 follows the header directly, with no filled byte between them. That
  // one offset decides how the whole description is measured.
  bool oldStyle = d->fieldCount > 1 && d->fields[1].offset == sizeof(ZTBRECHEADER);
  u64 end = 0;
  for (u16 i = 0; i < d->fieldCount; i++) {
    const ZTBFIELD& f = d->fields[i];
    std::string which = "field " + std::to_string(i);
    if (f.name[0] > 31) return which + ": name too long";
    which += " \"" + std::string(reinterpret_cast<const char*>(f.name + 1), f.name[0]) + "\"";
    u32 size = 0;
    if (f.type > kZTB_FT_LAST) return which + ": unknown type " + std::to_string(f.type);
    if (f.size == 0) return which + ": size 0";
    // A text may be given more room than its type's length needs; every other value has its size.
    bool text = f.type >= kZTB_FT_STR15 && f.type <= kZTB_FT_PASSWORD;
    // Text types, from kZTB_FT_STR15 to kZTB_FT_PASSWORD, may be larger than their type needs; a
    // differing size of another type that has a fixed one is damage.
    if (_ZTB_BASE_FIELD_SIZE_BY_TYPE(f.type, &size) && (text ? f.size < size : f.size != size)) {
      return which + ": type " + std::to_string(f.type) + " and size " + std::to_string(f.size) + " disagree";
    }
    if (i > 0 && f.type == kZTB_FT_RECHEADER) return which + ": a second record header";
    // Comparing with the earlier fields is enough, because each pair is met when its later field
    // is checked.
    for (u16 k = 0; k < i; k++) {
      if (d->fields[k].id == f.id) return which + ": its id is taken by field " + std::to_string(k);
    }
    if (f.offset != end) return which + ": offset " + std::to_string(f.offset) + " where " + std::to_string(end) + " was due";
    // A field of size 4 at offset 100 makes the next one due at 105, the extra byte being its
    // filled byte; in the old layout it is due at 104. Gaps and overlaps both show as a wrong
    // offset.
    end = u64(f.offset) + f.size + (oldStyle ? 0 : 1);
    if ((f.flags & kZTB_FF_RELKEY) && f.offset < 4) return which + ": relation key without room";
  }
  // After the last field the running end must equal the record size, or slot positions in the
  // record file would be computed from a wrong size.
  if (end != d->recordSize) {
    return "record size " + std::to_string(d->recordSize) + " where the fields take " + std::to_string(end);
  }
  return {};
}

}  // namespace

u8 _ZTB_DISK_LOAD_DESC(ZTBTABLE* table) {
  if (!table) return 0;
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, ".des", name);
  QVFSSPEC spec = table->folder;
  _SET_NAME(&spec, name);
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return 0;
  bool ok = FT_GET_EOF(ref) >= kZTB_FILE_HEADER_SIZE && FT_SET_FPOS(ref, kZTB_FILE_HEADER_SIZE);
  FTTAG tag;
  ZTBDESC desc{};
  std::string damage;
  // The description item must have at least kZTB_DESC_SIZE bytes. A longer one is accepted, and
  // _READ_ITEM skips what lies beyond.
  ok = ok && _READ_TAG(ref, kDESC, &tag) && tag.size >= kZTB_DESC_SIZE && _READ_ITEM(ref, tag.size, &desc, kZTB_DESC_SIZE);
  // The tag may hold more than one item, and the first is the one used. With two items of 84
  // bytes, rest is 84 and the position moves to the field tag.
  u64 rest = ok ? FT_TAG_DATA_SIZE(&tag) - tag.size : 0;
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  ok = ok && FT_SET_FPOS(ref, pos + rest);
  if (ok) {
    _ZTB_SWIXEL_DESC(&desc);
    desc.fieldSlot = 0;
    desc.fields = nullptr;
    // More field items than the description counts are accepted and ignored; fewer are refused.
    ok = desc.fieldCount > 0 && _READ_TAG(ref, kFIEL, &tag) && tag.count >= desc.fieldCount;
  }
  if (ok) {
    desc.fields = static_cast<ZTBFIELD*>(MEM_NEW_PTR(desc.fieldCount * u32(sizeof(ZTBFIELD)), kMEM_CLEAR));
    ok = desc.fields != nullptr;
    for (u16 i = 0; ok && i < desc.fieldCount; i++) {
      ok = _READ_ITEM(ref, tag.size, &desc.fields[i], sizeof(ZTBFIELD));
    }
  }
  if (ok) {
    // The layout is checked after conversion, since the sizes and offsets mean nothing before it.
    _ZTB_SWIXEL_FIELD(desc.fields, desc.fieldCount);
    for (u16 i = 0; i < desc.fieldCount; i++) desc.fields[i].compareSlot = 0;  // files name no procedure
    damage = _DESC_DAMAGE(&desc);
    ok = damage.empty();
  }
  FT_R_CLOSE(&ref);
  if (!ok) {
    std::string file(reinterpret_cast<const char*>(name + 1), name[0]);
    if (damage.empty()) damage = "short or without its tags";
    file += ": " + damage;
    ZTB_LOG_MESSAGE("Table description damaged, table refused", file.c_str(), 0, -1, kZTB_LOG_DISK, table);
    MEM_DISPOSE_PTR(&desc.fields);
    return 0;
  }
  // The old description is freed only now that the new one has passed, so a refused file leaves
  // the table as it was. The new field array passes to the table with the copy below.
  _ZTB_BASE_DESC_FREE(&table->stored);
  table->stored = desc;
  return 1;
}

// ---- preferences ----

u8 _ZTB_DISK_SAVE_PREF(ZTBTABLE* table) {
  if (!table) return 0;
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, ".prf", name);
  QVFSSPEC spec = table->folder, temp;
  _SET_NAME(&spec, name);
  FTREF* ref = nullptr;
  if (!_ZTB_BASE_TEMP_SPEC(&spec, &temp) || !FT_W_OPEN_EXTENDED(&temp, ap.creator, kDATA, &ref, 0, 0)) return 0;
  u8 header[kZTB_FILE_HEADER_SIZE];
  ZTB_HEADER_ENCODE(header, 0, 0);
  // The preferences are written as they lie in memory, without the conversion that the description
  // gets.
  u8 ok = FT_W_WRITEOBJ(ref, sizeof(header), header) && FT_W_WRITE(ref, kPREF, kZTB_PREFS_SIZE, 1, &table->prefs);
  ok = FT_R_CLOSE(&ref) && ok;
  return _ZTB_BASE_COMMIT_TEMP(&temp, &spec, ok);
}

u8 _ZTB_DISK_LOAD_PREF(ZTBTABLE* table) {
  if (!table) return 0;
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, ".prf", name);
  QVFSSPEC spec = table->folder;
  _SET_NAME(&spec, name);
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return 0;
  FTTAG tag;
  // Reading starts from the table's present preferences in a local copy, so a short block changes
  // just its first part and a failed read changes nothing.
  ZTBPREFS prefs = table->prefs;
  bool ok = FT_GET_EOF(ref) >= kZTB_FILE_HEADER_SIZE && FT_SET_FPOS(ref, kZTB_FILE_HEADER_SIZE) &&
            _READ_TAG(ref, kPREF, &tag);
  if (ok) {
    u32 take = tag.size < kZTB_PREFS_SIZE ? tag.size : kZTB_PREFS_SIZE;
    ok = FT_R_READOBJ(ref, take, &prefs);
    // An older, shorter block: what it lacks keeps its defaults, and files close sooner.
    if (ok && tag.size < kZTB_PREFS_SIZE) prefs.fileCloseDelay = 2;
  }
  FT_R_CLOSE(&ref);
  if (ok) table->prefs = prefs;
  return ok;
}

// ---- records ----

u32 _ZTB_DISK_RECORD_COUNT(ZTBTABLE* table) {
  if (!_USABLE(table)) return 0;
  // Records waiting for write-back may lie beyond the file's end; counted from the file alone
  // their slots would be handed out again.
  if (_ZTB_DISK_CACHE_HAS_DIRTY(table)) _ZTB_DISK_CACHE_SAVE(table);
  // This open asks for the header, so counting the records also brings the table's byte order up
  // to date when the file was closed before.
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 1)) {
    table->recordCount = 0;
    return 0;
  }
  u64 eof = FT_GET_EOF(table->recordFile);
  // Division drops an incomplete slot at the end: 250 bytes after the header at a record size of
  // 100 are 2 records.
  u64 count = eof > kZTB_FILE_HEADER_SIZE ? (eof - kZTB_FILE_HEADER_SIZE) / table->stored.recordSize : 0;
  _DONE(table, kZTB_DISK_RECORDS);
  // The count stops at 0xFFFFFFFE so that the next appended number cannot be 0xFFFFFFFF, which
  // _ZTB_DISK_SAVE_RECORD_TO_FILE refuses.
  table->recordCount = count > 0xFFFFFFFEull ? 0xFFFFFFFEu : u32(count);
  return table->recordCount;
}

u32 _ZTB_DISK_RECORD_COUNT_FROM_FILE(QVFSSPEC* spec, u32 recordSize) {
  FTREF* ref = nullptr;
  // Works from the file alone, so records that a table still holds in its cache or append buffer
  // are not counted.
  if (!spec || !recordSize || !FT_R_OPEN_EXTENDED(spec, &ref, 0)) return 0;
  u64 eof = FT_GET_EOF(ref);
  FT_R_CLOSE(&ref);
  u64 count = eof > kZTB_FILE_HEADER_SIZE ? (eof - kZTB_FILE_HEADER_SIZE) / recordSize : 0;
  return count > 0xFFFFFFFEull ? 0xFFFFFFFEu : u32(count);
}

u8 _ZTB_DISK_SET_COUNT(ZTBTABLE* table, u32 count) {
  if (!_USABLE(table) || !_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0)) return 0;
  u8 ok = FT_W_SET_EOF(table->recordFile, _SLOT_POS(table, count));
  _DONE(table, kZTB_DISK_RECORDS);
  // The count must be set before _FILTER_FREE runs, because that compares the listed slots with
  // it. Cached records from this number on are dropped too, or a later write-back would lengthen
  // the file again.
  table->recordCount = count;
  _ZTB_DISK_CACHE_DROP_FROM(table, count);
  _FILTER_FREE(table);
  return ok;
}

u8 _ZTB_DISK_SAVE_RECORD_TO_FILE(ZTBTABLE* table, void* record, u32 number) {
  if (!_USABLE(table) || !record || number == 0xFFFFFFFF) return 0;
  // A running series is tried before the file is opened, because opening it would flush the series
  // and end it after one record.
  if (table->appendCount && _HOLD_APPEND(table, static_cast<u8*>(record), number)) {
    if (number >= table->recordCount) table->recordCount = number + 1;
    return 1;
  }
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0)) return 0;
  // Starting a new series needs the open file, since _HOLD_APPEND compares the slot with the
  // file's end.
  if (table->appendsHeld && _HOLD_APPEND(table, static_cast<u8*>(record), number)) {
    _DONE(table, kZTB_DISK_RECORDS);
    if (number >= table->recordCount) table->recordCount = number + 1;
    return 1;
  }
  bool ok = _WRITE_SLOT(table, static_cast<u8*>(record), number);
  _DONE(table, kZTB_DISK_RECORDS);
  if (ok && number >= table->recordCount) table->recordCount = number + 1;
  return ok;
}

u8 _ZTB_DISK_SAVE_RECORD(ZTBTABLE* table, void* record, u32* number, u8 isNew) {
  if (!_USABLE(table) || !record || !number) return 0;
  if (isNew) {
    // A number popped here is off the stack even if the test then rejects it, so a bad entry is
    // met once. The test may load the slot into the table's workRecord, so a new record must not
    // be passed in that buffer.
    u32 n = 0;
    // A listed slot is taken only when it really is free: an entry past the end of the file or
    // naming a live record would make two records share a slot, so the record is appended then.
    if (_POP_FREE(table, &n) && n < table->recordCount && !_SLOT_LIVE(table, n)) {
      *number = n;
    } else {
      *number = table->recordCount;
      // The count grows at once, not when the record reaches the file, so that the next new record
      // gets another number while this one waits in the cache.
      table->recordCount++;
    }
  }
  // With a cache the record is marked for write-back and the file is written later. Without one it
  // goes to the file or the append buffer now.
  if (table->cacheSlotCount) return _ZTB_DISK_CACHE_ADD_RECORD(table, record, *number, 1);
  return _ZTB_DISK_SAVE_RECORD_TO_FILE(table, record, *number);
}

u8* _ZTB_DISK_LOAD_RECORD(ZTBTABLE* table, u32 number) {
  if (!_USABLE(table)) return nullptr;
  u32 size = table->stored.recordSize;
  if (const u8* cached = _ZTB_DISK_CACHE_GET_RECORD(table, number)) {
    // The cached bytes stay with the cache and the caller gets a block of its own, which it frees.
    return static_cast<u8*>(MEM_COPY_MEM(cached, size, kMEM_PTR));
  }
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0)) return nullptr;
  // The position is tested before memory is taken, so a wild number costs no allocation. Opening
  // the file has already written the held slots.
  if (_SLOT_POS(table, number) + size > FT_GET_EOF(table->recordFile)) {
    ZTB_LOG_MESSAGE("Corrupt Record Position", nullptr, number, -1, kZTB_LOG_DISK, table);
    _DONE(table, kZTB_DISK_RECORDS);
    return nullptr;
  }
  u8* buf = static_cast<u8*>(MEM_NEW_PTR(size, kMEM_PTR));
  if (!buf) {
    ZTB_LOG_MESSAGE("Out of memory", nullptr, size, -1, 0, nullptr);
    _DONE(table, kZTB_DISK_RECORDS);
    return nullptr;
  }
  if (!_READ_SLOT(table, number, buf, -1)) {
    MEM_DISPOSE_PTR(&buf);
    return nullptr;
  }
  // A deleted record is still returned to the caller, who must look at its flags, but it takes no
  // place in the cache.
  if (!(_GET32(buf + 4) & kZTB_RF_DELETED)) _ZTB_DISK_CACHE_ADD_RECORD(table, buf, number, 0);
  return buf;
}

u8 _ZTB_DISK_LOAD_RECORD_TO_BUF(ZTBTABLE* table, u32 number, void* buffer) {
  if (!_USABLE(table)) return 0;
  u32 size = table->stored.recordSize;
  if (!buffer) {
    // Without a buffer the table's workRecord is used and enlarged when needed. Its contents last
    // until the next load that passes no buffer, including loads made by
    // _ZTB_DISK_LOAD_RECORD_HEAD.
    if (!table->workRecord || MEM_GET_SIZE_PTR(table->workRecord) < size) {
      if (!MEM_SET_SIZE_PTR(&table->workRecord, size)) return 0;
    }
    buffer = table->workRecord;
  }
  if (const u8* cached = _ZTB_DISK_CACHE_GET_RECORD(table, number)) {
    std::memcpy(buffer, cached, size);
    return 1;
  }
  if (!_READ_SLOT(table, number, static_cast<u8*>(buffer), -2)) return 0;
  _ZTB_DISK_CACHE_ADD_RECORD(table, buffer, number, 0);
  return 1;
}

u32 _ZTB_DISK_LOAD_SLOTS(ZTBTABLE* table, u32 first, u32 count, void* buffer) {
  // Reads a run of slots in one go from the file, deleted ones included. The cache is not
  // consulted, so changes waiting for write-back are not seen. The buffer must have room for count
  // records.
  if (!_USABLE(table) || !buffer || !count || !_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_RECORDS, 0)) return 0;
  const u32 size = table->stored.recordSize;
  u64 eof = FT_GET_EOF(table->recordFile);
  u64 pos = _SLOT_POS(table, first);
  // Only whole slots inside the file are read: 10 asked for with 350 bytes left at a record size
  // of 100 give 3. The result tells how many were filled.
  u32 whole = eof > pos ? u32(std::min<u64>(count, (eof - pos) / size)) : 0;
  u8* out = static_cast<u8*>(buffer);
  bool ok = whole && FT_SET_FPOS(table->recordFile, pos) && FT_R_READOBJ(table->recordFile, whole * size, out);
  _DONE(table, kZTB_DISK_RECORDS);
  if (!ok) return 0;
  for (u32 i = 0; i < whole; i++) _DECODE_SLOT(&table->stored, out + u64(i) * size, size, table->bigEndian);
  return whole;
}

u8* _ZTB_DISK_LOAD_RECORD_FROM_FILE(ZTBTABLE* table, QVFSSPEC* spec, u32 recordSize, u32 number) {
  // The record size comes from the caller, so a file with another layout than the table's present
  // one can be read; it is bounded here because a block of that size is allocated.
  if (!table || !spec || recordSize < sizeof(ZTBRECHEADER) || recordSize > kMAX_RECORD_SIZE) return nullptr;
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &ref, 0)) {
    ZTB_LOG_MESSAGE("Failed to open file", nullptr, 0, -1, kZTB_LOG_DISK, table);
    return nullptr;
  }
  u64 pos = kZTB_FILE_HEADER_SIZE + u64(number) * recordSize;
  if (pos + recordSize > FT_GET_EOF(ref)) {
    ZTB_LOG_MESSAGE("Corrupt Record Position", nullptr, number, -3, kZTB_LOG_DISK, table);
    FT_R_CLOSE(&ref);
    return nullptr;
  }
  u8* buf = static_cast<u8*>(MEM_NEW_PTR(recordSize, kMEM_PTR));
  bool ok = buf && FT_SET_FPOS(ref, pos) && FT_R_READOBJ(ref, recordSize, buf);
  FT_R_CLOSE(&ref);
  if (!ok) {
    if (!buf) ZTB_LOG_MESSAGE("Out of memory", nullptr, recordSize, -1, 0, nullptr);
    MEM_DISPOSE_PTR(&buf);
    return nullptr;
  }
  // Decoding uses the table's description and byte order, so the file must share that order.
  // Without fields the bytes are returned as stored.
  if (table->stored.fields) _DECODE_SLOT(&table->stored, buf, recordSize, table->bigEndian);
  return buf;
}

u8 _ZTB_DISK_LOAD_RECORD_HEAD(ZTBTABLE* table, u32 number, ZTBRECHEADER* header, u8* filled) {
  if (!_USABLE(table)) return 0;
  const u8* record = _ZTB_DISK_CACHE_GET_RECORD(table, number);
  if (!record) {
    if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(table, number, nullptr)) return 0;
    // The header is taken from workRecord, where the load put the whole record. This also
    // overwrites whatever an earlier call without a buffer left there.
    record = table->workRecord;
  }
  if (header) std::memcpy(header, record, sizeof(*header));
  // A record too short to have the byte counts as not filled, and with it _ZTB_DISK_SLOT_IN_USE
  // calls the slot free.
  if (filled) *filled = table->stored.recordSize > kZTB_RECHEADER_FILLED ? record[kZTB_RECHEADER_FILLED] : 0;
  return 1;
}

bool _ZTB_DISK_SLOT_IN_USE(const ZTBRECHEADER* header, u8 filled) {
  // Both conditions are needed: a slot may be free because it was deleted, or because its header
  // field was never filled.
  return header && !(header->flags & kZTB_RF_DELETED) && (filled & 1);
}

u8 _ZTB_DISK_DEL_RECORD(ZTBTABLE* table, void* record, u32 number) {
  if (!_USABLE(table) || !record) return 0;
  // The cached copy goes first, so that a live version can neither be found nor be written back
  // over the deleted mark.
  _ZTB_DISK_CACHE_DEL_RECORD(table, number);
  u8* r = static_cast<u8*>(record);
  // The caller's record itself is changed: it carries the deleted flag and, from byte 8, the time
  // of deletion when the function returns.
  _PUT32(r + 4, _GET32(r + 4) | kZTB_RF_DELETED);
  QVT now;
  QVT_GET(&now);
  std::memcpy(r + 8, &now, sizeof(now));
  if (!_ZTB_DISK_SAVE_RECORD_TO_FILE(table, record, number)) return 0;
  // The slot is offered for reuse only after the mark was written. Listed earlier, a failed write
  // would leave a live record on the free stack.
  if (!table->prefs.keepDeletedSlots) _ZTB_DISK_DEL_APPEND(table, number);
  return 1;
}

// ---- pack moves ----

u8 _ZTB_DISK_GET_LAST_USED(ZTBTABLE* table, u32* number) {
  if (!_USABLE(table) || !number) return 0;
  // A start of 0 means the end of the table. Another start is taken as given, and the search runs
  // downwards from it.
  if (*number == 0) {
    u32 count = _ZTB_DISK_RECORD_COUNT(table);
    if (count == 0) return 0;
    *number = count - 1;
  }
  ZTBRECHEADER h;
  u8 filled = 0;
  if (!_ZTB_DISK_LOAD_RECORD_HEAD(table, *number, &h, &filled)) return 0;
  // The loop stops at slot 0 without testing further, since the unsigned number would wrap below
  // it.
  while (*number != 0 && !_ZTB_DISK_SLOT_IN_USE(&h, filled)) {
    (*number)--;
    if (!_ZTB_DISK_LOAD_RECORD_HEAD(table, *number, &h, &filled)) return 0;
  }
  return !(h.flags & kZTB_RF_DELETED);
}

u8 _ZTB_DISK_MOVE_RECORD(ZTBTABLE* table, u32 from, u32 to) {
  return _USABLE(table) && _MOVE(table, from, to, true);
}

u8 _ZTB_DISK_FILL_ONE_GAP(ZTBTABLE* table, u32 gap) {
  if (!_USABLE(table) || table->recordCount == 0 || gap >= table->recordCount) return 0;
  u32 last = table->recordCount - 1;
  ZTBRECHEADER h;
  u8 filled = 0;
  // The gap must really be unused, otherwise the move would overwrite a record.
  if (!_ZTB_DISK_LOAD_RECORD_HEAD(table, gap, &h, &filled) || _ZTB_DISK_SLOT_IN_USE(&h, filled)) return 0;
  if (!_ZTB_DISK_GET_LAST_USED(table, &last)) return 0;
  bool moved = false;
  // If no used slot lies above the gap, the table simply ends at the gap. With the last used slot
  // 3 and the gap 4, the count becomes 4 and the result is 0, as nothing moved.
  u32 count = gap;
  if (gap < last) {
    // The moved-from slot is cut off right after, so it is not listed as free.
    if (!_MOVE(table, last, gap, false)) return 0;
    moved = true;
    // With 10 slots, gap 4 and last used slot 8, record 8 moves to slot 4 and the count becomes 8,
    // which cuts off slots 8 and 9.
    count = last;
  }
  _ZTB_DISK_SET_COUNT(table, count);
  return moved;
}

// ---- free slots ----

u32 _ZTB_DISK_DEL_COUNT(ZTBTABLE* table) {
  if (!table || !_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_FREE, 0)) return 0;
  u64 n = FT_GET_EOF(table->freeFile) / 4;
  _DONE(table, kZTB_DISK_FREE);
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(n);
}

u8 _ZTB_DISK_DEL_RESET(ZTBTABLE* table) {
  if (!table || !_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_FREE, 0)) return 0;
  u8 ok = FT_W_SET_EOF(table->freeFile, 0);
  table->freeUnsynced = 1;
  _DONE(table, kZTB_DISK_FREE);
  return ok;
}

u8 _ZTB_DISK_DEL_APPEND(ZTBTABLE* table, u32 number) {
  // A slot beyond the record file is never listed: a new record would be written past the end.
  if (!table || number >= table->recordCount) return 0;
  if (!_ZTB_DISK_OPEN_FILE(table, nullptr, kZTB_DISK_FREE, 0)) return 0;
  u64 at = FT_GET_EOF(table->freeFile) / 4 * 4;  // a cut-off entry at the end is dropped
  u8 raw[4];
  _PUT_LE32(raw, number);
  // The file is first cut to whole entries, so the new entry starts at a multiple of 4, where
  // _POP_FREE expects it.
  u8 ok = FT_W_SET_EOF(table->freeFile, at) && FT_SET_FPOS(table->freeFile, at) && FT_W_WRITEOBJ(table->freeFile, 4, raw);
  table->freeUnsynced = 1;
  _DONE(table, kZTB_DISK_FREE);
  return ok;
}

// ---- index files ----

namespace {

constexpr u32 kIDXM = FOURCC("idxm");
constexpr u32 kIDXB = FOURCC("idxb");
// Limits on what an index main file may claim, so a damaged one cannot ask for huge blocks.
constexpr u32 kMAX_IDX_BLOCKS = 1u << 22;
constexpr u64 kMAX_IDX_BLOCK_BYTES = 64ull << 20;

void _IDX_DONE(ZTBINDEX* index) {
  if (!index->table || index->table->prefs.fileCloseDelay == 0) FT_R_CLOSE(&index->dataFile);
}

// A block has a fixed place given by its number, with room for maxEntries. With 100 entries of 20
// bytes, block 3 starts at byte 6000. Numbers start at 1, so the room of number 0 stays unused.
u64 _IDX_PLACE(const ZTBINDEX* index, u32 number) { return u64(number) * index->maxEntries * index->entrySize; }

void _IDX_FREE_BLOKS(ZTBINDEX* index) {
  for (u32 i = 0; i < index->blockCount; i++) _ZTB_IDX_FREE_BLOK(&index->blocks[i]);
  index->blockCount = 0;
}

}  // namespace

void _ZTB_DISK_CLOSE_IDX(ZTBINDEX* index) {
  if (index) FT_R_CLOSE(&index->dataFile);
}

u8 _ZTB_DISK_SAVE_IDX_BLOK(ZTBINDEX* index, u32 block) {
  if (!index || block >= index->blockCount) return 0;
  ZTBIDXBLOK* b = index->blocks[block];
  // An empty or memory-only block has nothing to write; clearing its mark keeps it from being
  // reported as dirty.
  if (b->entryCount == 0 || index->memoryOnly) {
    b->dirty = 0;
    return 1;
  }
  if (!b->dirty) return 1;
  if (!b->entries || !_OPEN_IDX_DATA(index)) return 0;
  FTREF* f = index->dataFile;
  u64 place = _IDX_PLACE(index, b->number);
  // Block numbers need not be written in order, so the file is first lengthened up to the block's
  // place when it ends before it.
  if (FT_GET_EOF(f) < place) FT_W_SET_EOF(f, place);
  u8 ok = FT_SET_FPOS(f, place) && FT_W_WRITEOBJ(f, b->entryCount * index->entrySize, b->entries);
  // The mark goes only after a successful write, so a failed block is tried again at the next
  // save.
  if (ok) b->dirty = 0;
  _IDX_DONE(index);
  return ok;
}

u8 _ZTB_DISK_SAVE_IDX(ZTBINDEX* index, i32 block) {
  if (!index) return 0;
  // A block index of 0 or more saves that block alone; a negative one saves the blocks and then
  // the main file.
  if (block >= 0) return _ZTB_DISK_SAVE_IDX_BLOK(index, u32(block));
  for (u32 i = 0; i < index->blockCount; i++) {
    if (!_ZTB_DISK_SAVE_IDX_BLOK(index, i)) return 0;
  }
  // The blocks reach the disk before the main file that names them.
  if (!index->memoryOnly && index->table && _OPEN_IDX_DATA(index)) {
    _ZTB_BASE_SYNC_FILE(index->table, index->dataFile);
    _IDX_DONE(index);
  }
  if (!index->mainDirty || index->memoryOnly || !index->table) return 1;
  QVFSSPEC spec = index->file;
  _ZTB_IDX_MAKE_NAME(index, 0, spec.name);
  spec.longName[0] = 0;
  // The main file is rewritten whole: beside the old one, then renamed over it once it is on disk.
  QVFSSPEC temp{};
  if (!_ZTB_BASE_TEMP_SPEC(&spec, &temp)) return 0;
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&temp, ap.creator, kDATA, &ref, 0, 0)) return 0;
  u8 header[kZTB_FILE_HEADER_SIZE];
  ZTB_HEADER_ENCODE(header, 1, kZTB_IDX_MAIN_MARK);
  std::vector<u8> main(kZTB_IDX_MAIN_SIZE, 0);
  std::memcpy(main.data() + kZTB_IDX_MAIN_MAXENTRIES, &index->maxEntries, 4);
  // The records are written in the order of the blocks array, which is key order, while number
  // says where each block lies in the data file. Loading restores the same order.
  std::vector<ZTBIDXBLOKREC> recs(index->blockCount);
  for (u32 i = 0; i < index->blockCount; i++) {
    const ZTBIDXBLOK* b = index->blocks[i];
    ZTBIDXBLOKREC& r = recs[i];
    std::memset(&r, 0, sizeof(r));
    r.number = b->number;
    r.entryCount = b->entryCount;
    // The last entry is stored only when it lies in the block's built-in space. Loading does not
    // depend on it, as it reads the last key from the data file.
    if (b->lastKey == b->lastEntry) std::memcpy(r.lastEntry, b->lastEntry, sizeof(r.lastEntry));
  }
  u8 ok = FT_W_WRITEOBJ(ref, sizeof(header), header) && FT_W_WRITE(ref, kIDXM, kZTB_IDX_MAIN_SIZE, 1, main.data()) &&
          FT_W_WRITE(ref, kIDXB, sizeof(ZTBIDXBLOKREC), index->blockCount, recs.data());
  ok = FT_R_CLOSE(&ref) && ok;
  ok = _ZTB_BASE_COMMIT_TEMP(&temp, &spec, ok);
  if (ok) index->mainDirty = 0;
  return ok;
}

u8 _ZTB_DISK_SET_MAX_IDX_BLOK_NUM(ZTBINDEX* index, u32 number) {
  if (!index || !_OPEN_IDX_DATA(index)) return 0;
  // The file is cut behind the place of the given block: with 100 entries of 20 bytes and number
  // 4, the end is byte 10000. A shorter file is left alone.
  u64 end = _IDX_PLACE(index, number + 1);
  u8 ok = 1;
  if (FT_GET_EOF(index->dataFile) > end) ok = FT_W_SET_EOF(index->dataFile, end);
  _IDX_DONE(index);
  return ok;
}

u8 _ZTB_DISK_LOAD_IDX(ZTBINDEX* index) {
  if (!index || index->memoryOnly || !index->table) return 0;
  QVFSSPEC spec = index->file;
  _ZTB_IDX_MAKE_NAME(index, 0, spec.name);
  spec.longName[0] = 0;
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return 0;
  u8 raw[kZTB_FILE_HEADER_SIZE];
  ZTBFILEHEADER header;
  FTTAG tag;
  void* mainItem = nullptr;
  void* blockItems = nullptr;
  bool ok = FT_GET_EOF(ref) >= kZTB_FILE_HEADER_SIZE && FT_SET_FPOS(ref, 0) && FT_R_READOBJ(ref, sizeof(raw), raw);
  if (ok) {
    ZTB_HEADER_DECODE(raw, &header);
    // The mark that _ZTB_DISK_SAVE_IDX puts into the header tells an index main file from others.
    ok = (header.word & kZTB_IDX_MAIN_MARK) != 0;
  }
  ok = ok && FT_R_READ_RECORD(ref, &tag, &mainItem, kZTB_IDX_MAIN_SIZE) && tag.type == kIDXM &&
       tag.size == kZTB_IDX_MAIN_SIZE && tag.count == 1 && mainItem;
  u32 max = 0;
  if (ok) std::memcpy(&max, static_cast<u8*>(mainItem) + kZTB_IDX_MAIN_MAXENTRIES, 4);
  // The product is limited because _ZTB_DISK_LOAD_IDX_DATA allocates a full block of this size.
  ok = ok && max >= 5 && u64(max) * index->entrySize <= kMAX_IDX_BLOCK_BYTES;
  ok = ok && FT_R_READ_RECORD(ref, &tag, &blockItems, kMAX_IDX_BLOCKS * u32(sizeof(ZTBIDXBLOKREC))) &&
       tag.type == kIDXB && tag.size == sizeof(ZTBIDXBLOKREC) && tag.count >= 1 && blockItems;
  FT_R_CLOSE(&ref);
  MEM_DISPOSE_PTR(&mainItem);
  if (!ok) {
    MEM_DISPOSE_PTR(&blockItems);
    return 0;
  }
  u32 count = tag.count;
  const ZTBIDXBLOKREC* recs = static_cast<const ZTBIDXBLOKREC*>(blockItems);
  // Numbers must be exactly 1 to the count, counts within a block, and only a lone block empty.
  std::vector<bool> seen(count + 1, false);
  for (u32 i = 0; ok && i < count; i++) {
    u32 n = recs[i].number;
    ok = n >= 1 && n <= count && !seen[n] && recs[i].entryCount <= max && (recs[i].entryCount > 0 || count == 1);
    if (ok) seen[n] = true;
  }
  // Rounded up to the next 256 above the count, so there is at least one spare place: 255 blocks
  // give 256, and 256 give 512.
  u32 capacity = (count / 256 + 1) * 256;
  ok = ok && MEM_SET_SIZE_PTR(&index->blocks, capacity * u32(sizeof(ZTBIDXBLOK*)));
  if (ok) {
    _IDX_FREE_BLOKS(index);
    index->blockCapacity = capacity;
    index->maxEntries = max;
  }
  for (u32 i = 0; ok && i < count; i++) {
    ZTBIDXBLOK* b = static_cast<ZTBIDXBLOK*>(MEM_NEW_PTR(sizeof(ZTBIDXBLOK), kMEM_CLEAR));
    if (!b) {
      ok = false;
      break;
    }
    b->number = recs[i].number;
    b->entryCount = recs[i].entryCount;
    index->blocks[index->blockCount++] = b;
  }
  MEM_DISPOSE_PTR(&blockItems);
  // A lone empty block has no last entry, so the data file need not exist for it. In the other
  // case the check above ensured that each block has an entry, which keeps entryCount - 1 from
  // wrapping.
  if (ok && !(count == 1 && index->blocks[0]->entryCount == 0)) {
    ok = _OPEN_IDX_DATA(index);
    u64 eof = ok ? FT_GET_EOF(index->dataFile) : 0;
    for (u32 i = 0; ok && i < count; i++) {
      ZTBIDXBLOK* b = index->blocks[i];
      u64 place = _IDX_PLACE(index, b->number);
      // Only the last entry of each block is read now, which is enough to choose a block by key;
      // the entries themselves stay unloaded until _ZTB_DISK_LOAD_IDX_DATA is called.
      ok = place + u64(b->entryCount) * index->entrySize <= eof && _ZTB_IDX_LAST_KEY_STORAGE(index, b) &&
           FT_SET_FPOS(index->dataFile, place + u64(b->entryCount - 1) * index->entrySize) &&
           FT_R_READOBJ(index->dataFile, index->entrySize, b->lastKey);
    }
    if (index->dataFile) _IDX_DONE(index);
  }
  // A failure leaves the index without blocks and its data file closed, not with a part of them.
  if (!ok) {
    _IDX_FREE_BLOKS(index);
    _ZTB_DISK_CLOSE_IDX(index);
    return 0;
  }
  index->mainDirty = 0;
  return 1;
}

u8 _ZTB_DISK_LOAD_IDX_DATA(ZTBINDEX* index, u32 block) {
  if (!index || block >= index->blockCount) return 0;
  ZTBIDXBLOK* b = index->blocks[block];
  if (b->entries) return 1;
  if (!_OPEN_IDX_DATA(index)) return 0;
  u64 place = _IDX_PLACE(index, b->number);
  u32 bytes = b->entryCount * index->entrySize;
  u8* entries = nullptr;
  bool fits = b->entryCount <= index->maxEntries && place + bytes <= FT_GET_EOF(index->dataFile);
  // Room is taken for a full block, not just the stored entries, and cleared, so the unused tail
  // is zero.
  if (fits) entries = static_cast<u8*>(MEM_NEW_PTR(index->maxEntries * index->entrySize, kMEM_CLEAR));
  bool ok = entries && FT_SET_FPOS(index->dataFile, place) && FT_R_READOBJ(index->dataFile, bytes, entries);
  // A block is used only as it was written: its entries in order, its last one the one the mount
  // read, and above the last entry of the block before it.
  bool whole = !ok || b->entryCount == 0 ||
               (_ZTB_IDX_ENTRIES_IN_ORDER(index, entries, b->entryCount) &&
                (!b->lastKey || std::memcmp(entries + u64(b->entryCount - 1) * index->entrySize, b->lastKey, index->entrySize) == 0));
  // The last key of the previous block and the first entry of this one are set side by side and
  // checked as a list of two. This finds a block that is in order itself but lies in the wrong
  // place.
  if (ok && whole && block > 0 && index->blocks[block - 1]->lastKey && index->blocks[block - 1]->entryCount) {
    std::vector<u8> pair(u64(index->entrySize) * 2);
    std::memcpy(pair.data(), index->blocks[block - 1]->lastKey, index->entrySize);
    std::memcpy(pair.data() + index->entrySize, entries, index->entrySize);
    whole = _ZTB_IDX_ENTRIES_IN_ORDER(index, pair.data(), 2);
  }
  if (ok && !whole) {
    ok = false;
    // Clearing fits makes the log entry below appear for a damaged block. A read error in a block
    // that fits is not logged here and does not ask for a reindex.
    fits = false;
    index->needsRebuild = 1;
    if (index->table && index->table->base) ZTB_BASE_TABLE_REINDEX(index->table->base, index->table->stored.tableId);
  }
  if (!ok) {
    if (!entries || !fits) ZTB_LOG_MESSAGE("Index file corrupt", nullptr, 0, -1, kZTB_LOG_INDEX, index);
    MEM_DISPOSE_PTR(&entries);
    _ZTB_DISK_CLOSE_IDX(index);
    return 0;
  }
  b->entries = entries;
  _IDX_DONE(index);
  return 1;
}

// ---- routine work ----

u32 _ZTB_DISK_TABLE_IDLE(ZTBTABLE* table) {
  // One round of upkeep: indexes first, then write-back, then closing files. The result's bits
  // tell what is still dirty, waiting or open, so 0 means that nothing is left to do for this
  // table.
  if (!table) return 0;
  u32 status = 0;
  for (ZTBINDEX* index = table->indexes; index; index = index->next) {
    _ZTB_IDX_IDLE(index);
    if (index->mainDirty) status |= kZTB_DISK_STATUS_INDEX_DIRTY;
    for (u32 i = 0; i < index->blockCount; i++) {
      if (index->blocks[i]->dirty) status |= kZTB_DISK_STATUS_INDEX_DIRTY;
    }
    if (index->dataFile) status |= kZTB_DISK_STATUS_INDEX_OPEN;
  }
  if (table->cacheSlotCount && table->writeBackPending) {
    // Without a timer the pending records are written at once. The flag is tested again
    // afterwards, because a save may leave records waiting.
    if (!table->writeBackTimer || TIMEOUT_IS_EXPIRED(table->writeBackTimer->deadline)) _ZTB_DISK_CACHE_SAVE(table);
    if (table->writeBackPending) status |= kZTB_DISK_STATUS_WRITE_BACK;
  }
  // The close marks are set on the cached tick; it is brought up to date so this pass sees now.
  QV_TIMERS_IDLE();
  FTREF** files[2] = {&table->recordFile, &table->freeFile};
  QVTIMER* timers[2] = {table->recordFileTimer, table->freeFileTimer};
  for (int i = 0; i < 2; i++) {
    if (!*files[i]) continue;
    // A file without a timer is closed at the first idle pass. New slots still held stay in the
    // buffer, and the next opening of the record file writes them.
    if (!timers[i] || QV_TIMER_EXPIRED(&timers[i]->deadline)) FT_R_CLOSE(files[i]);
    else status |= kZTB_DISK_STATUS_FILE_OPEN;
  }
  return status;
}
