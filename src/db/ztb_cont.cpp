// Container heaps: heap files per container field, entry headers checked against the records'
// references (and repaired when only the bookkeeping differs), stores that copy before they switch
// a record to its new entry, the insert queue, and the container scan.
#include "db/ztb_cont.h"

#include "db/ztb_job.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/ztb_disk.h"
#include "db/ztb_disk_cache.h"
#include "db/ztb_hook.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "db/ztb_swixel.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/mem_crypt.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/str.h"

namespace {

// File type passed along with the application's creator code when a heap, or the new heap a scan
// builds, is opened for writing.
constexpr u32 kDATA = FOURCC("data");

// An open heap file and its users.
typedef struct HEAPFH {
  // _ZTB_CONT_GET_FH looks an entry up by table pointer and fieldId, so callers working on the
  // same field of the same table share one FTREF instead of opening the file again.
  HEAPFH* next;
  HEAPFH* prev;
  u32 fieldId;
  u32 tableId;
  ZTBTABLE* table;
  FTREF* file;
  // Starts at 1 when the file is opened and goes up with each further _ZTB_CONT_GET_FH for the
  // same field. _ZTB_CONT_DEL_FH lowers it and closes the file at 0, so the two calls must be
  // paired on each path, error returns included.
  u32 users;
} HEAPFH;

// A store waiting for its record.
typedef struct INSQUEUE {
  INSQUEUE* next;
  INSQUEUE* prev;
  u32 fieldId;
  u32 recordId;
  // A private copy made by _ZTB_CONT_DATA_STORE, so the caller may drop its own buffer at once. It
  // stays null for a store of size 0, and is disposed together with the queue element.
  u8* data;
  u32 size;
  ZTBCONTREF reference;
} INSQUEUE;

HEAPFH* gHEAPS = nullptr;
// Kept in the order of the stores. When one record has several waiting stores for a field, they
// are replayed oldest first and the last one stands.
INSQUEUE* gINSQUEUE = nullptr;

// Names are length-prefixed, so the length byte must be exactly 6. A longer name that merely
// starts with #FREE# does not count.
bool _IS_FREE_NAME(ConstStringPtr name) { return name[0] == 6 && std::memcmp(name + 1, "#FREE#", 6) == 0; }

// Clearing the header first leaves record id, size and kind at 0. The allocated length is kept,
// because walks over the heap add it to the header size to reach the next entry.
void _SET_FREE(ZTBCONTREF* r, u64 offset, u32 allocated) {
  std::memset(r, 0, sizeof(*r));
  r->offset = offset;
  r->allocated = allocated;
  QV_PSTR_FROM_C(r->name, "#FREE#", 35);
}

bool _SCRAMBLED(const ZTBTABLE* t) { return t->stored.flags & kZTB_TF_SCRAMBLED; }
bool _READ_ONLY(const ZTBTABLE* t) { return t->readOnly || (t->base && t->base->readOnly); }

// Entry headers are kept in the byte order of the table's records.
void _SWAP(const ZTBTABLE* t, const ZTBFIELD* field, ZTBCONTREF* r, u8 toHost) {
  // toHost is 1 after a read and 0 before a write. The swap works on a copy of the descriptor, so
  // clearing kZTB_FF_RELKEY for this call leaves the table's own field as it was.
  if (!t->bigEndian) return;
  ZTBFIELD f = *field;
  f.flags &= ~u32(kZTB_FF_RELKEY);
  _ZTB_SWIXEL_FIELD_DATA(&f, r, t->stored.tableId, nullptr, nullptr, toHost);
}

const ZTBFIELD* _CONT_FIELD(const ZTBTABLE* t, u32 fieldId) {
  const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, fieldId);
  if (!f || f->type != kZTB_FT_CONTAINER || f->size < sizeof(ZTBCONTREF)) return nullptr;
  // The byte right after the value holds the filled bit and must lie inside the record too, hence
  // >= and not >. A value at offset 40 with size 200 ends at 240 and needs a record of at least
  // 241 bytes. The sum is taken in 64 bits so that it cannot wrap.
  if (u64(f->offset) + f->size >= t->stored.recordSize) return nullptr;
  return f;
}

bool _READ_HEADER(const ZTBTABLE* t, const ZTBFIELD* f, FTREF* heap, u64 at, ZTBCONTREF* h) {
  // The whole header must lie inside the file. Success says nothing about the contents: a caller
  // walking the heap must still check that the header's own offset equals the position it was read
  // from.
  if (at < kZTB_CONT_FIRST || at + sizeof(ZTBCONTREF) > FT_GET_EOF(heap)) return false;
  if (!FT_SET_FPOS(heap, at) || !FT_R_READOBJ(heap, sizeof(*h), h)) return false;
  _SWAP(t, f, h, 1);
  return true;
}

bool _WRITE_HEADER(const ZTBTABLE* t, const ZTBFIELD* f, FTREF* heap, u64 at, const ZTBCONTREF* h) {
  // Swapping a copy keeps the caller's header in host order. After the write the file position is
  // just behind the header, which is where _ZTB_CONT_DISK_WRITE_DAT goes on to write the data
  // without seeking again.
  ZTBCONTREF image = *h;
  _SWAP(t, f, &image, 0);
  return FT_SET_FPOS(heap, at) && FT_W_WRITEOBJ(heap, sizeof(image), &image);
}

bool _WRITE_FILE_HEADER(FTREF* heap) {
  u8 header[kZTB_FILE_HEADER_SIZE];
  ZTB_HEADER_ENCODE(header, 1, 0);
  return FT_SET_FPOS(heap, 0) && FT_W_WRITEOBJ(heap, sizeof(header), header);
}

// Bit 0 of this byte says whether the record holds a container. The reference bytes may keep old
// values while the bit is clear, so the bit has to be tested before the reference is used.
u8* _FILLED_BYTE(u8* record, const ZTBFIELD* f) { return record + f->offset + f->size; }

// Frees a heap entry: a free header over it keeps its space until the pack.
void _FREE_ENTRY(ZTBTABLE* t, const ZTBFIELD* f, u64 offset, u32 allocated) {
  ZTBCONTREF fr;
  _SET_FREE(&fr, offset, allocated);
  u64 at = offset;
  // Written in place with size 0 and no data, so only the header changes. An offset outside the
  // heap is refused for a free header rather than appended. The pack is asked for afterwards,
  // starting at the entry just freed.
  _ZTB_CONT_DISK_WRITE_DAT(t, f, &fr, nullptr, 0, &at, 0);
  _ZTB_CONT_DATA_PACK(t, f->id, offset);
}

// The field's heap file onto stable storage (a base that is not durable skips it).
void _SYNC_HEAP(ZTBTABLE* t, const ZTBFIELD* f) {
  FTREF* heap = nullptr;
  if (!_ZTB_CONT_GET_FH(t, f->id, &heap)) return;
  _ZTB_BASE_SYNC_FILE(t, heap);
  _ZTB_CONT_DEL_FH(heap);
}

void _LOG_TABLE(const char* where, i32 code, const ZTBTABLE* t) {
  Str255 w, text;
  QV_PSTR_FROM_C(w, where);
  std::memcpy(text, t->stored.name, t->stored.name[0] + 1u);
  QV_CORE_ERROR(w, code, text);
}

}  // namespace

// ---- heap files ----

void _ZTB_CONT_HEAP_NAME(const ZTBFIELD* field, StringPtr name) {
  // At most 31 characters of the field name are used. A field named Photos gives Photos-1.cda,
  // with 6 + 6 = 12 in the length byte.
  u32 n = std::min<u32>(field->name[0], 31);
  std::memcpy(name + 1, field->name + 1, n);
  std::memcpy(name + 1 + n, "-1.cda", 6);
  name[0] = u8(n + 6);
  FT_FIX_FILENAME(name);
}

void _ZTB_CONT_HEAP_FOLDER(const ZTBTABLE* table, QVFSSPEC* folder) {
  *folder = table->prefs.useDataFolder && table->dataLocation.folder ? table->dataLocation : table->folder;
  // The names are emptied so that the result stands for the folder itself. Callers fill in a file
  // name on their own copy.
  folder->name[0] = 0;
  folder->longName[0] = 0;
}

bool _ZTB_CONT_GET_FH(ZTBTABLE* table, u32 fieldId, FTREF** file) {
  if (!table || !file) return false;
  for (HEAPFH* h = gHEAPS; h; h = h->next) {
    // The match is on the table pointer, not on the table id.
    if (h->table == table && h->fieldId == fieldId) {
      h->users++;
      *file = h->file;
      return true;
    }
  }
  const ZTBFIELD* f = _CONT_FIELD(table, fieldId);
  if (!f) return false;
  QVFSSPEC spec;
  _ZTB_CONT_HEAP_FOLDER(table, &spec);
  _ZTB_CONT_HEAP_NAME(f, spec.name);
  FTREF* ref = nullptr;
  bool readOnly = _READ_ONLY(table);
  // A writable table opens for writing and can thereby create the heap, so code that must not
  // create one tests for the file first. A read-only table just opens what exists.
  bool ok = readOnly ? FT_R_OPEN_EXTENDED(&spec, &ref, 0) : FT_W_OPEN_EXTENDED(&spec, ap.creator, kDATA, &ref, 0, 1);
  if (!ok) {
    char detail[256];
    std::memcpy(detail, spec.name + 1, spec.name[0]);
    detail[spec.name[0]] = 0;
    ZTB_LOG_MESSAGE(readOnly ? "Failed to open container file (readonly)" : "Failed to open container file (write,append)",
                    detail, 0, -1, kZTB_LOG_DISK, table);
    return false;
  }
  HEAPFH* h = static_cast<HEAPFH*>(MEM_NEW_PTR(sizeof(HEAPFH), kMEM_CLEAR));
  // Without a list element nobody could release the file later, so it is closed again here.
  if (!h) {
    FT_R_CLOSE(&ref);
    return false;
  }
  h->fieldId = fieldId;
  h->tableId = table->stored.tableId;
  h->table = table;
  h->file = ref;
  h->users = 1;
  MEM_LLD_LINK_BEFORE(h, &gHEAPS);
  *file = ref;
  return true;
}

void _ZTB_CONT_DEL_FH(FTREF* file) {
  for (HEAPFH* h = gHEAPS; h; h = h->next) {
    if (h->file != file) continue;
    if (--h->users == 0) {
      FT_R_CLOSE(&h->file);
      MEM_LLD_UNLINK(h, &gHEAPS);
      MEM_DISPOSE_PTR(&h);
    }
    return;
  }
}

u32 _ZTB_CONT_NUM_FH() { return MEM_LLD_COUNT(gHEAPS); }

// ---- entries ----

bool _ZTB_CONT_DISK_WRITE_DAT(ZTBTABLE* table, const ZTBFIELD* field, ZTBCONTREF* reference, const void* data,
                              u32 size, u64* offset, u8 append) {
  // Null data with a size is accepted for an append alone, where it reserves space by moving the
  // end of the file. In place it would leave a header that describes bytes nobody wrote.
  if (!table || !field || !reference || !offset || (size && !data && !append)) return false;
  FTREF* heap = nullptr;
  if (!_ZTB_CONT_GET_FH(table, field->id, &heap)) return false;
  u64 eof = FT_GET_EOF(heap);
  bool ok = true;
  // A heap that is new or shorter than its file header gets that header first, and an append then
  // starts right behind it.
  if (eof < kZTB_FILE_HEADER_SIZE) {
    ok = _WRITE_FILE_HEADER(heap);
    eof = kZTB_FILE_HEADER_SIZE;
  }
  u64 at = append ? eof : *offset;
  ZTBCONTREF h = *reference;
  // Zero means the caller leaves the space to the writer: an append of 500 bytes gets 500
  // allocated. A value already set is kept, which is how a free header with size 0 still covers
  // its old space.
  if (h.allocated == 0) h.allocated = size;
  if (!append && (at < kZTB_CONT_FIRST || at >= eof)) {
    // A free header marks existing space, so there is nothing to gain from appending it. A real
    // entry with a bad offset goes to the end of the heap instead, and the caller has to take the
    // new place from *offset.
    if (h.recordId == 0 && _IS_FREE_NAME(h.name)) {
      _ZTB_CONT_DEL_FH(heap);
      return false;
    }
    ZTB_LOG_MESSAGE("ContWrite: Offset beyond file size", reinterpret_cast<const char*>(field->name + 1),
                    h.recordId, 0, kZTB_LOG_DISK, table);
    at = eof;
    h.allocated = size;
  }
  // An entry written in place never spills into the entry after it.
  if (size > h.allocated) {
    _ZTB_CONT_DEL_FH(heap);
    return false;
  }
  if (_SCRAMBLED(table)) h.flags |= kZTB_CONT_SCRAMBLED;
  h.offset = at;
  ok = ok && _WRITE_HEADER(table, field, heap, at, &h);
  if (data && size) {
    const u8* image = static_cast<const u8*>(data);
    u8* copy = nullptr;
    // Scrambling is done on a copy because the caller's buffer must stay plain. If the copy cannot
    // be made, image is null and the store reports failure.
    if (h.flags & kZTB_CONT_SCRAMBLED) {
      copy = static_cast<u8*>(MEM_COPY_MEM(data, size, kMEM_PTR));
      if (copy) MEM_ENCRYPT(copy, i32(size));
      image = copy;
    }
    ok = ok && image && FT_W_WRITEOBJ(heap, size, image);
    MEM_DISPOSE_PTR(&copy);
  } else if (append && size) {
    // Extends the file to cover the header and the reserved bytes. At 5000 with 300 bytes
    // reserved, the end becomes 5300 plus the header size.
    ok = ok && FT_W_SET_EOF(heap, at + sizeof(h) + size);
  }
  _ZTB_CALL_CONTAINER_SET_DATA(table->base ? table->base->baseId : 0, table->stored.tableId, field->id, h.recordId,
                               const_cast<void*>(data), size);
  _ZTB_CONT_DEL_FH(heap);
  // The offset is handed back on success alone. After a failure the caller still holds the offset
  // it passed in.
  if (ok) *offset = at;
  return ok;
}

bool _ZTB_CONT_DISK_READ_DAT(ZTBTABLE* table, const ZTBFIELD* field, ZTBCONTREF* reference, void* buffer, u32 size) {
  if (!table || !field || !reference) return false;
  FTREF* heap = nullptr;
  if (!_ZTB_CONT_GET_FH(table, field->id, &heap)) return false;
  ZTBCONTREF h;
  if (!_READ_HEADER(table, field, heap, reference->offset, &h)) {
    _ZTB_CONT_DEL_FH(heap);
    return false;
  }
  // A header without its own offset is given the one it was read from, so that this alone does not
  // count as a difference.
  if (h.offset == 0) h.offset = reference->offset;
  // The scramble mark lives only in entry headers, so it takes no part in the comparison.
  ZTBCONTREF a = h, b = *reference;
  a.flags &= ~kZTB_CONT_SCRAMBLED;
  b.flags &= ~kZTB_CONT_SCRAMBLED;
  if (std::memcmp(&a, &b, kZTB_CONT_COMPARED) != 0) {
    const char* name = reinterpret_cast<const char*>(field->name + 1);
    // Repair needs proof that this is still the record's entry: the same record id and size, no
    // slack in its space, and not a free header. If one of these fails, the space may belong to
    // something else and must not be overwritten.
    bool fixable = h.recordId == reference->recordId && h.size == h.allocated && h.size == reference->size &&
                   !_IS_FREE_NAME(h.name);
    ZTBCONTREF repaired = *reference;
    // The record's values win, except for two that describe the heap itself. The scramble mark
    // tells how the stored bytes are encoded, and the allocated length is what leads a walk to the
    // next entry.
    repaired.flags = (reference->flags & ~kZTB_CONT_SCRAMBLED) | (h.flags & kZTB_CONT_SCRAMBLED);
    repaired.offset = reference->offset;
    repaired.allocated = h.allocated;
    if (fixable && !_READ_ONLY(table) && _WRITE_HEADER(table, field, heap, reference->offset, &repaired)) {
      ZTB_LOG_MESSAGE("ContRead: Container and table not identical (fixed)", name, reference->recordId, 0,
                      kZTB_LOG_DISK, table);
      h = repaired;
    } else {
      ZTB_LOG_MESSAGE("ContRead: Container and table not identical (unfixable)", name, reference->recordId, -1,
                      kZTB_LOG_DISK, table);
      _ZTB_CONT_DEL_FH(heap);
      return false;
    }
  }
  bool ok = true;
  // A request may be shorter than the entry: 100 bytes of a 500-byte entry reads the first 100. A
  // request for 0 bytes or for more than the entry holds reads nothing, leaves the buffer alone
  // and still returns true.
  if (h.allocated && h.size >= size && size) {
    u64 at = reference->offset + sizeof(h);
    ok = buffer && at + size <= FT_GET_EOF(heap) && FT_SET_FPOS(heap, at) && FT_R_READOBJ(heap, size, buffer);
    if (ok && (h.flags & kZTB_CONT_SCRAMBLED)) MEM_DECRYPT(buffer, i32(size));
  }
  _ZTB_CONT_DEL_FH(heap);
  return ok;
}

bool _ZTB_CONT_GET_STUFF(ZTBTABLE* table, u32 fieldId, u32 recordId, u32* number, u8** recordCopy,
                         ZTBCONTREF** reference, ZTBFIELD** field) {
  if (!table || !recordCopy) return false;
  *recordCopy = nullptr;
  const ZTBFIELD* f = _CONT_FIELD(table, fieldId);
  if (!f || !table->indexes) return false;
  u32 n = _ZTB_IDX_FIND_RECNUM_BY_ID(table->indexes, recordId);
  if (n == 0xFFFFFFFF) return false;
  u8* copy = _ZTB_DISK_LOAD_RECORD(table, n);
  if (!copy) return false;
  u32 id = 0, flags = 0;
  std::memcpy(&id, copy, 4);
  std::memcpy(&flags, copy + 4, 4);
  // The slot found through the index is checked against the record itself, so a stale index entry
  // or a deleted record does not hand out another record's container.
  if (id != recordId || (flags & kZTB_RF_DELETED)) {
    MEM_DISPOSE_PTR(&copy);
    return false;
  }
  if (number) *number = n;
  *recordCopy = copy;
  // Points into the record copy, so it is valid until the caller disposes that copy. The field
  // returned below belongs to the table and must not be disposed.
  if (reference) *reference = reinterpret_cast<ZTBCONTREF*>(copy + f->offset);
  if (field) *field = const_cast<ZTBFIELD*>(f);
  return true;
}

// ---- data of a record ----

bool _ZTB_CONT_DATA_GET(ZTBTABLE* table, u32 fieldId, u32 recordId, void** data, u32 size) {
  if (!data) return false;
  *data = nullptr;
  // A running pack can move entries. It is finished before the record is loaded, so that the
  // offset read from the record still holds when the data is read.
  _ZTB_CONT_WAIT(table, fieldId);
  u8* copy = nullptr;
  ZTBCONTREF* ref = nullptr;
  ZTBFIELD* f = nullptr;
  if (!_ZTB_CONT_GET_STUFF(table, fieldId, recordId, nullptr, &copy, &ref, &f)) return false;
  ZTBCONTREF r;
  // The reference is copied out because the record copy it points into is disposed two lines
  // later.
  std::memcpy(&r, ref, sizeof(r));
  bool filled = *_FILLED_BYTE(copy, f) & 1;
  MEM_DISPOSE_PTR(&copy);
  // Size 0 asks for the whole container. The buffer returned at the end belongs to the caller.
  if (size == 0) size = r.size;
  if (!filled || !r.allocated || size == 0) return false;
  void* buffer = MEM_NEW_PTR(size, kMEM_CLEAR);
  if (!buffer) return false;
  if (!_ZTB_CONT_DISK_READ_DAT(table, f, &r, buffer, size)) {
    // The reference stays as it is on disk: the entry may only have moved, and a container scan
    // finds it again by its header.
    MEM_DISPOSE_PTR(&buffer);
    ZTB_LOG_MESSAGE("Failed to read container data", reinterpret_cast<const char*>(f->name + 1), recordId, 0,
                    kZTB_LOG_DISK, table);
    return false;
  }
  *data = buffer;
  return true;
}

bool _ZTB_CONT_DATA_STORE(ZTBTABLE* table, u32 fieldId, u32 recordId, ZTBCONTREF* reference, const void* data,
                          u32 size) {
  if (!table || !reference || (size && !data)) return false;
  _ZTB_CONT_WAIT(table, fieldId);
  u32 n = 0;
  u8* copy = nullptr;
  ZTBCONTREF* r = nullptr;
  ZTBFIELD* f = nullptr;
  if (!_ZTB_CONT_GET_STUFF(table, fieldId, recordId, &n, &copy, &r, &f)) {
    // The store is queued in one case: the field is a valid container and the index does not know
    // the record id yet. If the record exists but could not be loaded, or the field is unsuitable,
    // the store fails.
    if (!_CONT_FIELD(table, fieldId) || !table->indexes ||
        _ZTB_IDX_FIND_RECNUM_BY_ID(table->indexes, recordId) != 0xFFFFFFFF) {
      return false;
    }
    INSQUEUE* q = static_cast<INSQUEUE*>(MEM_NEW_PTR(sizeof(INSQUEUE), kMEM_CLEAR));
    if (!q) return false;
    q->fieldId = fieldId;
    q->recordId = recordId;
    q->size = size;
    q->reference = *reference;
    if (size) {
      q->data = static_cast<u8*>(MEM_COPY_MEM(data, size, kMEM_PTR));
      if (!q->data) {
        MEM_DISPOSE_PTR(&q);
        return false;
      }
    }
    MEM_LLD_LINK_END(q, &gINSQUEUE);
    // True here means accepted, not written. The data waits in memory until
    // _ZTB_CONT_RECORD_INSERT sees the record, and _ZTB_CONT_INS_QUEUE_RESET discards it.
    return true;
  }
  ZTBCONTREF cur;
  std::memcpy(&cur, r, sizeof(cur));
  u8* filled = _FILLED_BYTE(copy, f);
  bool has = (*filled & 1) && cur.offset;
  // An entry is overwritten in place only when the new size fills its space exactly: with 500
  // allocated, 500 bytes reuse it while 499 or 501 go to a new entry. Size 0 with kind 0 means
  // clear the container and must not count as reuse.
  bool reuse = has && size == cur.allocated && (size || reference->kind);
  u64 oldOffset = cur.offset;
  u32 oldAllocated = cur.allocated;
  bool ok = false;
  if (!reuse && size == 0 && reference->kind == 0) {
    *filled &= u8(~1);
    ok = _ZTB_DISK_SAVE_RECORD(table, copy, &n, 0);
    if (ok) _ZTB_DISK_CACHE_SAVE(table);
    if (ok) _ZTB_BASE_TABLE_SYNC(table);
    if (ok && has) _FREE_ENTRY(table, f, oldOffset, oldAllocated);
    MEM_DISPOSE_PTR(&copy);
    return ok;
  }
  // Starting from the current reference carries over what is not set below. For a reuse that
  // includes the creation time, which is renewed only for a new entry.
  ZTBCONTREF next = cur;
  std::memcpy(next.name, reference->name, sizeof(next.name));
  if (next.name[0] > 35) next.name[0] = 35;
  QVT_GET(&next.changed);
  next.kind = reference->kind;
  next.size = size;
  next.recordId = recordId;
  u64 at = oldOffset;
  if (reuse) {
    ok = _ZTB_CONT_DISK_WRITE_DAT(table, f, &next, data, size, &at, 0);
  } else {
    // The new entry is written in full before the record is switched to it; the old entry is
    // freed only once the record no longer names it.
    QVT_GET(&next.created);
    // Zero makes the writer allocate exactly the new size. The old value would be too small for a
    // larger container, and the writer would refuse it.
    next.allocated = 0;
    next.offset = 0;
    ok = _ZTB_CONT_DISK_WRITE_DAT(table, f, &next, data, size, &at, 1);
  }
  if (ok) {
    // The entry is on stable storage before the record names it, and the record before the
    // store is acknowledged.
    _SYNC_HEAP(table, f);
    next.allocated = size;
    // Taken from the writer and not from oldOffset, because even a write meant to be in place ends
    // up at the end of the heap when the old offset lies outside it.
    next.offset = at;
    // The mark belongs in entry headers, where the writer has already set it on its own copy.
    next.flags &= ~kZTB_CONT_SCRAMBLED;
    std::memcpy(r, &next, sizeof(next));
    *reference = next;
    *filled |= 1;
    ok = _ZTB_DISK_SAVE_RECORD(table, copy, &n, 0);
    if (ok) _ZTB_DISK_CACHE_SAVE(table);
    if (ok) _ZTB_BASE_TABLE_SYNC(table);
    // After a reuse, old and new entry are the same place, so freeing it would destroy the data
    // just stored.
    if (ok && has && !reuse) _FREE_ENTRY(table, f, oldOffset, oldAllocated);
  }
  MEM_DISPOSE_PTR(&copy);
  return ok;
}

void _ZTB_CONT_RECORD_INSERT(ZTBTABLE* table, const void* record) {
  if (!table || !record) return;
  u32 id = 0;
  // The record id is the first 4 bytes of the record. The record must already be findable in the
  // id index when this runs, or _ZTB_CONT_DATA_STORE would put the data back in the queue instead
  // of writing it.
  std::memcpy(&id, record, 4);
  for (INSQUEUE* q = gINSQUEUE; q;) {
    // Read before the element is disposed, since its links are gone afterwards.
    INSQUEUE* next = q->next;
    if (q->recordId == id) {
      ZTBCONTREF r = q->reference;
      _ZTB_CONT_DATA_STORE(table, q->fieldId, id, &r, q->data, q->size);
      MEM_DISPOSE_PTR(&q->data);
      MEM_LLD_UNLINK(q, &gINSQUEUE);
      MEM_DISPOSE_PTR(&q);
    }
    q = next;
  }
}

bool _ZTB_CONT_RECORD_DELETE(ZTBTABLE* table, const void* record) {
  if (!table || !record || !table->stored.fields) return false;
  const u8* rec = static_cast<const u8*>(record);
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    const ZTBFIELD* f = _CONT_FIELD(table, table->stored.fields[i].id);
    // The lookup by id has to return this very descriptor. That passes over fields that are no
    // containers, and a descriptor whose id resolves to a different one, so an entry is not freed
    // twice. The other loops over fields use the same test.
    if (!f || f != &table->stored.fields[i]) continue;
    _ZTB_CONT_WAIT(table, f->id);
    ZTBCONTREF r;
    std::memcpy(&r, rec + f->offset, sizeof(r));
    // The image passed in must still hold the reference and its filled bit, because the entry to
    // free is taken from it and not from disk.
    if ((rec[f->offset + f->size] & 1) && r.offset) {
      _FREE_ENTRY(table, f, r.offset, r.allocated);
    } else {
      _ZTB_CONT_DATA_PACK(table, f->id, 0);
    }
  }
  return true;
}

bool _ZTB_CONT_INS_QUEUE_EMPTY() { return gINSQUEUE == nullptr; }

void _ZTB_CONT_INS_QUEUE_RESET() {
  while (gINSQUEUE) {
    INSQUEUE* q = gINSQUEUE;
    MEM_DISPOSE_PTR(&q->data);
    MEM_LLD_UNLINK(q, &gINSQUEUE);
    MEM_DISPOSE_PTR(&q);
  }
}

// The container pack job belongs to the job scheduler; without it no pack is queued.
bool _ZTB_CONT_DATA_PACK(ZTBTABLE* table, u32 fieldId, u64 from) {
  if (!table || !table->base || !_CONT_FIELD(table, fieldId) || _READ_ONLY(table)) return false;
  // Callers may pass 0 for the whole heap; the file header in front of the entries is skipped.
  if (from < kZTB_CONT_FIRST) from = kZTB_CONT_FIRST;
  for (ZTBJOB* j = table->base->background.first; j; j = j->next) {
    if (j->type != kZTB_JOB_CONTPACK || j->table != table || j->fieldId != fieldId) continue;
    // One pack per heap: one that has not begun starts at the lowest offset asked for.
    if (j->step == 0 && from < j->current) j->current = from;
    return true;
  }
  ZTBJOB* job = _ZTB_JOB_CREATE(table->base, table->stored.tableId, kZTB_JOB_CONTPACK);
  if (!job) return false;
  job->fieldId = fieldId;
  job->current = from;
  return true;
}

void _ZTB_CONT_WAIT(ZTBTABLE* table, u32 fieldId) {
  if (!table || !table->base) return;
  for (ZTBJOB* j = table->base->background.first; j; j = j->next) {
    if (j->type != kZTB_JOB_CONTPACK || j->table != table || j->fieldId != fieldId) continue;
    while ((j->state & kZTB_JS_BUSY) && j->executor) j->executor(j);
  }
}

void _ZTB_CONT_REPAIR_TAILS(ZTBTABLE* table) {
  if (!table || _READ_ONLY(table)) return;
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    const ZTBFIELD* f = _CONT_FIELD(table, table->stored.fields[i].id);
    if (!f || f != &table->stored.fields[i]) continue;
    QVFSSPEC spec;
    _ZTB_CONT_HEAP_FOLDER(table, &spec);
    _ZTB_CONT_HEAP_NAME(f, spec.name);
    // Opening a heap for writing can create it, so the check comes first and a field without a
    // heap stays without one.
    if (!FT_FILE_EXISTS(&spec)) continue;
    FTREF* heap = nullptr;
    if (!_ZTB_CONT_GET_FH(table, f->id, &heap)) continue;
    const u64 eof = FT_GET_EOF(heap);
    u64 at = kZTB_CONT_FIRST;
    while (at < eof) {
      ZTBCONTREF h;
      // Each header must name its own position and its space must end inside the file. The walk
      // stops at the first that does not, because the place of the next entry is known only
      // through this one.
      if (!_READ_HEADER(table, f, heap, at, &h) || h.offset != at || at + sizeof(h) + h.allocated > eof) break;
      at += sizeof(h) + h.allocated;
    }
    // Only a break in the last entry is an interrupted append; anything else is for the scan.
    ZTBCONTREF h;
    // Cut are a header that does not fit in the file, an entry whose space runs past the end, and
    // a header with offset 0. An entry at 5000 that should end at 5600 in a file of 5300 is cut
    // back to 5000. A header naming some other offset is left.
    bool tail = at < eof && (!_READ_HEADER(table, f, heap, at, &h) || (h.offset == at && at + sizeof(h) + h.allocated > eof) ||
                             h.offset == 0);
    if (tail) {
      ZTB_LOG_MESSAGE("Container heap cut after an unclean end", reinterpret_cast<const char*>(f->name + 1), u32(at), 0,
                      kZTB_LOG_DISK, table);
      FT_W_SET_EOF(heap, at);
      // Synced directly, so unlike _SYNC_HEAP this also happens for a base that is not durable.
      FT_W_SYNC(heap);
    }
    _ZTB_CONT_DEL_FH(heap);
  }
}

bool _ZTB_CONT_READ_HEADER(const ZTBTABLE* t, const ZTBFIELD* f, FTREF* heap, u64 at, ZTBCONTREF* h) {
  return t && f && heap && h && _READ_HEADER(t, f, heap, at, h);
}

bool _ZTB_CONT_WRITE_HEADER(const ZTBTABLE* t, const ZTBFIELD* f, FTREF* heap, u64 at, const ZTBCONTREF* h) {
  return t && f && heap && h && _WRITE_HEADER(t, f, heap, at, h);
}

void _ZTB_CONT_SET_FREE(ZTBCONTREF* h, u64 offset, u32 allocated) { _SET_FREE(h, offset, allocated); }

// The size is tested as well as the name, so a container that holds data and happens to be called
// #FREE# is not taken for free space.
bool _ZTB_CONT_IS_FREE(const ZTBCONTREF* h) { return h && h->size == 0 && _IS_FREE_NAME(h->name); }

const ZTBFIELD* _ZTB_CONT_FIELD(const ZTBTABLE* table, u32 fieldId) { return table ? _CONT_FIELD(table, fieldId) : nullptr; }

// ---- container scan ----

bool _ZTB_CONT_FIX_COPY(void*, ZTBTABLE* table, FTREF* oldHeap, FTREF* newHeap, ZTBCONTREF* reference,
                        const u32* recordId) {
  if (!table || !oldHeap || !newHeap || !reference || !recordId) return false;
  const ZTBFIELD* f = nullptr;
  for (u16 i = 0; i < table->stored.fieldCount && !f; i++) {
    if (table->stored.fields[i].type == kZTB_FT_CONTAINER) f = &table->stored.fields[i];
  }
  // Any container field converts the same way; headers carry no field id.
  if (!f) return false;
  ZTBCONTREF h;
  u64 found = reference->offset;
  // Record id and size are enough to accept the entry; differences in name or times do not matter,
  // since the new header is built from the record's reference.
  bool here = _READ_HEADER(table, f, oldHeap, found, &h) && h.size == reference->size && h.recordId == *recordId;
  if (!here) {
    // The entry is not where the record says: search the heap for the start of its header.
    ZTBCONTREF pattern = *reference;
    // The pattern is compared with raw file bytes, so it has to be brought into the form of a
    // stored header: scramble mark first, then the table's byte order.
    if (_SCRAMBLED(table)) pattern.flags |= kZTB_CONT_SCRAMBLED;
    _SWAP(table, f, &pattern, 0);
    u64 from = kZTB_CONT_FIRST;
    bool match = false;
    while (!match && from < FT_GET_EOF(oldHeap)) {
      u64 at = 0;
      FT_SET_FPOS(oldHeap, from);
      // Only the first 16 bytes are searched for, which can also turn up by chance or in another
      // entry. A hit counts only after the full header read there shows the right record id and
      // size. A hit before the starting point ends the search, so it cannot go round in circles.
      if (!FT_ASYNC_PATTERN_SCAN(oldHeap, &pattern, 16, &at, nullptr, nullptr) || at < from) break;
      match = _READ_HEADER(table, f, oldHeap, at, &h) && h.recordId == *recordId && h.size == reference->size;
      if (match) found = at;
      // One byte further, not one header, since a false hit may overlap the real header.
      from = at + 1;
    }
    if (!match) return false;
  }
  u64 eofOld = FT_GET_EOF(oldHeap);
  if (found + sizeof(h) + h.size > eofOld) return false;
  u64 at = FT_GET_EOF(newHeap);
  ZTBCONTREF n = *reference;
  // Slack is not carried over: an entry with 300 bytes in a space of 500 takes 300 in the new
  // heap.
  n.allocated = h.size;
  n.offset = at;
  ZTBCONTREF header = n;
  // The data is copied as it is stored, so the new header must repeat the old entry's mark.
  // Setting it from the table's flag could make a later read decode plain bytes, or return
  // scrambled ones.
  header.flags = (n.flags & ~kZTB_CONT_SCRAMBLED) | (h.flags & kZTB_CONT_SCRAMBLED);
  bool ok = _WRITE_HEADER(table, f, newHeap, at, &header);
  if (ok && h.size) {
    FT_SET_FPOS(oldHeap, found + sizeof(h));
    FT_SET_FPOS(newHeap, at + sizeof(h));
    ok = FT_ASYNC_COPY_BLOCK(oldHeap, newHeap, h.size, nullptr, nullptr);
  }
  if (!ok) return false;
  *reference = n;
  if (!here) ZTB_LOG_MESSAGE("Found 1 by Scan!", nullptr, 0, 0, kZTB_LOG_DISK, table);
  return true;
}

namespace {

// The heap's name and the two a scan uses beside it: "+" the new heap while it is built, "-" the
// old one once the new one holds every entry, until the references name the new entries.
void _SCAN_NAMES(const ZTBFIELD* f, StringPtr name, StringPtr building, StringPtr old) {
  _ZTB_CONT_HEAP_NAME(f, name);
  std::memcpy(building, name, name[0] + 1u);
  // Raises the length byte and writes the sign at the new last position: Photos-1.cda becomes
  // Photos-1.cda+ here and Photos-1.cda- below.
  building[++building[0]] = '+';
  std::memcpy(old, name, name[0] + 1u);
  old[++old[0]] = '-';
}

bool _EXISTS(const QVFSSPEC& folder, ConstStringPtr name) {
  QVFSSPEC spec = folder;
  std::memcpy(spec.name, name, name[0] + 1u);
  spec.longName[0] = 0;
  return FT_FILE_EXISTS(&spec);
}

void _DELETE(const QVFSSPEC& folder, ConstStringPtr name) {
  QVFSSPEC spec = folder;
  std::memcpy(spec.name, name, name[0] + 1u);
  spec.longName[0] = 0;
  FT_DELETE(&spec);
}

bool _RENAME(const QVFSSPEC& folder, ConstStringPtr from, ConstStringPtr to) {
  QVFSSPEC in = folder;  // a named item: renames happen in its folder
  std::memcpy(in.name, from, from[0] + 1u);
  in.longName[0] = 0;
  return FT_RENAME(&in, from, to) == 0;
}

// The last part of a scan, which a mount repeats after a kill: every record's reference is set
// to its entry in the new heap (or cleared when the scan found none), the records reach stable
// storage, and only then does the old heap go.
bool _SCAN_SWITCH_REFERENCES(ZTBTABLE* table, const ZTBFIELD* f, const QVFSSPEC& folder, ConstStringPtr old) {
  // The renames that put the new heap in place reach the disk before any record names its
  // entries: a power cut must not leave the records on the new offsets and the old heap's name.
  if (!FT_SYNC_FOLDER(&folder)) return false;
  FTREF* heap = nullptr;
  if (!_ZTB_CONT_GET_FH(table, f->id, &heap)) return false;
  std::unordered_map<u32, ZTBCONTREF> entries;
  const u64 eof = FT_GET_EOF(heap);
  for (u64 at = kZTB_CONT_FIRST; at < eof;) {
    ZTBCONTREF h;
    if (!_READ_HEADER(table, f, heap, at, &h) || h.offset != at || at + sizeof(h) + h.allocated > eof) break;
    // Entries are gathered by record id, and if an id occurs twice the later one replaces the
    // earlier.
    if (h.recordId && !_ZTB_CONT_IS_FREE(&h)) entries[h.recordId] = h;
    at += sizeof(h) + h.allocated;
  }
  _ZTB_CONT_DEL_FH(heap);
  bool ok = true;
  const u32 size = table->stored.recordSize;
  const u32 count = _ZTB_DISK_RECORD_COUNT(table);
  std::vector<u8> r(size);
  // Goes through the record slots on disk rather than the index, skipping unused ones and those
  // without a container.
  for (u32 n = 0; n < count; n++) {
    if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data())) continue;
    ZTBRECHEADER hd;
    std::memcpy(&hd, r.data(), sizeof(hd));
    u8* filled = _FILLED_BYTE(r.data(), f);
    if (!_ZTB_DISK_SLOT_IN_USE(&hd, r[kZTB_RECHEADER_FILLED]) || !(*filled & 1)) continue;
    ZTBCONTREF ref, want;
    std::memcpy(&ref, r.data() + f->offset, sizeof(ref));
    auto it = entries.find(hd.id);
    if (it != entries.end() && it->second.size == ref.size) {
      // Name, kind and times stay as the record has them; the new heap supplies only the place and
      // the space.
      want = ref;
      want.offset = it->second.offset;
      want.allocated = it->second.allocated;
    } else {
      // No entry in the new heap: the scan cleared the reference (an empty one keeps its mark).
      std::memset(&want, 0, sizeof(want));
      if (ref.size) *filled &= u8(~1);
    }
    // A record that is already right is not written again, so repeating this after an interruption
    // only touches those still to be done.
    if (std::memcmp(&want, &ref, sizeof(ref)) == 0 && (*filled & 1)) continue;
    std::memcpy(r.data() + f->offset, &want, sizeof(want));
    u32 at = n;
    // One failed save keeps the old heap under its own name, and its presence makes the next
    // _ZTB_CONT_FIX_RECOVER run this step again.
    if (!_ZTB_DISK_SAVE_RECORD(table, r.data(), &at, 0)) ok = false;
  }
  _ZTB_DISK_CACHE_SAVE(table);
  _ZTB_BASE_TABLE_SYNC(table);
  if (ok) {
    _DELETE(folder, old);
    FT_SYNC_FOLDER(&folder);
  }
  return ok;
}

}  // namespace

void _ZTB_CONT_FIX_RECOVER(ZTBTABLE* table) {
  if (!table || _READ_ONLY(table)) return;
  QVFSSPEC folder;
  _ZTB_CONT_HEAP_FOLDER(table, &folder);
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    const ZTBFIELD* f = _CONT_FIELD(table, table->stored.fields[i].id);
    if (!f || f != &table->stored.fields[i]) continue;
    Str255 name, building, old;
    _SCAN_NAMES(f, name, building, old);
    // Which files exist tells how far the scan got. Just the new heap beside the normal one: still
    // building. The old heap without the normal name: stopped between the two renames. Both of
    // these present: the references were being switched.
    bool hasOld = _EXISTS(folder, old), hasNew = _EXISTS(folder, building);
    if (!hasOld && !hasNew) continue;
    Str255 text;
    std::memcpy(text, f->name, f->name[0] + 1u);
    if (!hasOld) {
      // Killed while the new heap was built: the records still name the old heap's entries.
      _DELETE(folder, building);
      ZTB_LOG_MESSAGE("Container scan undone", reinterpret_cast<const char*>(text + 1), 0, 0, kZTB_LOG_DISK, table);
      continue;
    }
    if (!_EXISTS(folder, name)) {
      if (!hasNew || !_RENAME(folder, building, name)) {
        _RENAME(folder, old, name);  // no new heap to finish with: the old one stands
        continue;
      }
    } else if (hasNew) {
      _DELETE(folder, building);
    }
    if (_SCAN_SWITCH_REFERENCES(table, f, folder, old)) {
      ZTB_LOG_MESSAGE("Container scan finished", reinterpret_cast<const char*>(text + 1), 0, 0, kZTB_LOG_DISK, table);
    }
  }
}

u32 _ZTB_CONT_FIX(ZTBTABLE* table, u32 fieldId, FTREF* heap) {
  const ZTBFIELD* f = _CONT_FIELD(table, fieldId);
  if (!f) {
    // The caller's use of the heap is taken over and released on both ways out, so the caller must
    // not release it again.
    _ZTB_CONT_DEL_FH(heap);
    return 0;
  }
  _LOG_TABLE("Container Scan:", 0, table);
  QVFSSPEC folder;
  _ZTB_CONT_HEAP_FOLDER(table, &folder);
  Str255 name, building, old;
  _SCAN_NAMES(f, name, building, old);
  QVFSSPEC spec = folder;
  std::memcpy(spec.name, building, building[0] + 1u);
  FTREF* fresh = nullptr;
  u32 missing = 0;
  // This file is opened outside the list of heaps, so it is closed directly and does not show in
  // _ZTB_CONT_NUM_FH. Without an id index there is no list of records to copy for, and the scan
  // ends with the old heap kept.
  bool made = table->indexes && FT_W_OPEN_EXTENDED(&spec, ap.creator, kDATA, &fresh, 0, 0) && _WRITE_FILE_HEADER(fresh);
  if (made) {
    // The new heap gets every entry the records name; the records are not touched yet.
    u32 count = 0;
    u32* numbers = ZTB_IDX_GET_ALL_RECNUMS(table->indexes, &count);
    std::vector<u8> r(table->stored.recordSize);
    for (u32 i = 0; i < count && made; i++) {
      u32 n = numbers[i];
      if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data())) continue;
      ZTBRECHEADER hd;
      std::memcpy(&hd, r.data(), sizeof(hd));
      if (!_ZTB_DISK_SLOT_IN_USE(&hd, r[kZTB_RECHEADER_FILLED])) continue;
      if (!(*_FILLED_BYTE(r.data(), f) & 1)) continue;
      ZTBCONTREF ref;
      std::memcpy(&ref, r.data() + f->offset, sizeof(ref));
      // An empty container has no data to bring over. _ZTB_CONT_FIX_COPY updates this local
      // reference only; the record gets its new offset later, in _SCAN_SWITCH_REFERENCES.
      if (ref.size == 0 || _ZTB_CONT_FIX_COPY(nullptr, table, heap, fresh, &ref, &hd.id)) continue;
      // A missing entry is logged and counted but does not stop the scan. As the new heap holds
      // nothing for this record id, the switch of references later clears the record's filled bit.
      missing++;
      std::string text = "Missing container Entry [ID] ";
      Str255 hex;
      HEX_LONG2STRING(hd.id, hex);
      text.append(reinterpret_cast<const char*>(hex + 1), hex[0]);
      text += ", [Name] ";
      for (u32 c = 1; c <= std::min<u32>(ref.name[0], 35); c++) {
        // Line breaks and tabs are left out so that the message stays on one line.
        if (ref.name[c] != '\r' && ref.name[c] != '\n' && ref.name[c] != '\t') text += char(ref.name[c]);
      }
      Str255 where, what;
      QV_PSTR_FROM_C(where, text.c_str());
      std::memcpy(what, f->name, f->name[0] + 1u);
      QV_CORE_ERROR(where, 0, what);
    }
    MEM_DISPOSE_PTR(&numbers);
    made = FT_W_SYNC(fresh) != 0;  // a scan is rare: its heap reaches the disk even in a base that is not durable
  }
  FT_R_CLOSE(&fresh);
  // Both heaps are let go before the renames, and the name must not be in use by then. That is why
  // ZTB_CONT_FIX refuses to start while heaps are open.
  _ZTB_CONT_DEL_FH(heap);
  // Only a new heap that holds every entry and is on stable storage replaces the old one, which
  // steps aside under its own name until every reference names the new entries.
  if (made && _RENAME(folder, name, old)) {
    if (_RENAME(folder, building, name)) _SCAN_SWITCH_REFERENCES(table, f, folder, old);
    else _RENAME(folder, old, name);
  } else {
    _DELETE(folder, building);
  }
  _LOG_TABLE("Container Scan Done missing:", i32(missing), table);
  return missing;
}

bool ZTB_CONT_FIX(ZTBTABLE* table) {
  if (!table || !table->stored.fields) return false;
  // Counts open heaps of every table, not just this one.
  if (_ZTB_CONT_NUM_FH() > 0) {
    QV_CORE_ERROR_C("[DISK] Container scan refused: container files are open", 0, "");
    return false;
  }
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    if (table->stored.fields[i].type != kZTB_FT_CONTAINER) continue;
    FTREF* heap = nullptr;
    // The heap is opened here with a single user, which _ZTB_CONT_FIX releases. A heap that cannot
    // be opened is passed over, and true is still returned.
    if (_ZTB_CONT_GET_FH(table, table->stored.fields[i].id, &heap)) _ZTB_CONT_FIX(table, table->stored.fields[i].id, heap);
  }
  return true;
}

void _ZTB_CONT_SYNC_HEAPS(ZTBTABLE* table) {
  if (!table || _READ_ONLY(table)) return;
  QVFSSPEC folder;
  _ZTB_CONT_HEAP_FOLDER(table, &folder);
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    const ZTBFIELD* f = _CONT_FIELD(table, table->stored.fields[i].id);
    if (!f || f != &table->stored.fields[i]) continue;
    Str255 name, building, old;
    _SCAN_NAMES(f, name, building, old);
    if (_EXISTS(folder, name)) _SYNC_HEAP(table, f);  // a heap never written is not made for it
  }
}
