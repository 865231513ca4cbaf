// The record cache: slots found by record number through a memory-only index, least recently
// used clean slots replaced first, and write-back of dirty slots in record-number order.
#include "db/ztb_disk_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "db/ztb_idx.h"
#include "framework/mem.h"
#include "framework/qv_timer.h"

namespace {

// A key image for the cache index: the record number at offset 0, then its filled byte.
struct KEY {
  // The place and size must match what _CACHE_FIELD tells the index, offset 0 and 4 bytes, because
  // the index reads its key straight out of this image.
  u32 number;
  u8 filled;
  u8 pad[3];
};

// The filled byte is 1 for kZTB_CACHE_FREE too, so a free slot is an ordinary key and is looked up
// the same way as a record number.
KEY _KEY(u32 n) { return KEY{n, 1, {0, 0, 0}}; }

ZTBFIELD _CACHE_FIELD() {
  ZTBFIELD f;
  std::memset(&f, 0, sizeof(f));
  f.type = kZTB_FT_U32;
  f.offset = 0;
  f.size = 4;
  f.id = FOURCC("Cche");
  QV_PSTR_FROM_C(f.name, "_Cache_", 31);
  return f;
}

void _COUNT(ZTBTABLE* t, u32 ZTBBASE::*counter) {
  if (t->base) (t->base->*counter)++;
}

// The index stores the slot number where other indexes keep a record number. All free slots share
// one key, so a lookup of kZTB_CACHE_FREE answers the first of them.
bool _LOOKUP(ZTBTABLE* t, u32 key, u32* slot) {
  if (!t->cacheIndex) return false;
  KEY k = _KEY(key);
  u32 b = 0, p = 0;
  if (!ZTB_IDX_FIND_FIRST_BY_KEY(t->cacheIndex, &k, &b, &p)) return false;
  i32 s = _ZTB_IDX_FIND_RECNUM_BY_INDEX(t->cacheIndex, b, p);
  if (s < 0 || u32(s) >= t->cacheSlotCount) return false;
  *slot = u32(s);
  return true;
}

bool _WRITE(ZTBTABLE* t, ZTBCACHESLOT* s) {
  if (_ZTB_DISK_SAVE_RECORD_TO_FILE(t, s->record, s->number)) {
    s->dirty = 0;
    return true;
  }
  ZTB_LOG_MESSAGE("Failed to write cached record", nullptr, s->number, -1, kZTB_LOG_DISK, t);
  return false;
}

}  // namespace

// The old cache goes first, so a call with 0 bytes simply turns caching off. The extra slot means
// there is at least one: 10000 bytes with 300-byte records give 33 + 1 = 34 slots.
bool _ZTB_DISK_CACHE_CREATE(ZTBTABLE* table, u32 bytes) {
  if (!table) return false;
  _ZTB_DISK_CACHE_DISPOSE(table);
  u32 size = table->stored.recordSize;
  if (bytes == 0) return true;
  if (size == 0) return false;
  u32 count = bytes / size + 1;
  table->cacheSlots = static_cast<ZTBCACHESLOT*>(MEM_NEW_PTR(count * u32(sizeof(ZTBCACHESLOT)), kMEM_CLEAR));
  ZTBFIELD f = _CACHE_FIELD();
  table->cacheIndex = table->cacheSlots ? _ZTB_IDX_CREATE_EXT(nullptr, &f, 0, 1) : nullptr;
  if (!table->cacheIndex) {
    MEM_DISPOSE_PTR(&table->cacheSlots);
    return false;
  }
  _ZTB_IDX_SET_MAX_BLOK_SIZE(table->cacheIndex, 4096);
  // The slot count grows only after a slot has both its buffer and its index entry. When memory
  // runs out at slot 5, slots 0 to 4 therefore remain as a smaller working cache, although the
  // answer is false.
  for (u32 i = 0; i < count; i++) {
    ZTBCACHESLOT& s = table->cacheSlots[i];
    s.record = static_cast<u8*>(MEM_NEW_PTR(size, kMEM_CLEAR));
    if (!s.record || !_ZTB_DISK_CACHE_ADD_RECNUM(table, i, kZTB_CACHE_FREE)) {
      MEM_DISPOSE_PTR(&s.record);
      if (i == 0) {
        _ZTB_DISK_CACHE_DISPOSE(table);
        return false;
      }
      table->cacheSlotCount = i;
      return false;
    }
    s.number = kZTB_CACHE_FREE;
    table->cacheSlotCount = i + 1;
  }
  return true;
}

void _ZTB_DISK_CACHE_DISPOSE(ZTBTABLE* table) {
  if (!table) return;
  if (table->cacheSlotCount) _ZTB_DISK_CACHE_SAVE(table);
  if (table->cacheSlots) {
    for (u32 i = 0; i < table->cacheSlotCount; i++) MEM_DISPOSE_PTR(&table->cacheSlots[i].record);
  }
  MEM_DISPOSE_PTR(&table->cacheSlots);
  _ZTB_IDX_DISPOSE(&table->cacheIndex);
  table->cacheSlotCount = 0;
  table->writeBackPending = 0;
}

// Dirty slots are gathered as pairs of record number and slot, so the plain sort puts the writes
// in file order.
bool _ZTB_DISK_CACHE_SAVE(ZTBTABLE* table) {
  if (!table || !table->cacheSlotCount) return true;
  _COUNT(table, &ZTBBASE::cacheFlushes);
  std::vector<std::pair<u32, u32>> order;  // record number, slot
  for (u32 i = 0; i < table->cacheSlotCount; i++) {
    const ZTBCACHESLOT& s = table->cacheSlots[i];
    if (s.number != kZTB_CACHE_FREE && s.dirty) order.emplace_back(s.number, i);
  }
  std::sort(order.begin(), order.end());
  bool ok = true;
  // The write stands before "&& ok" so that one failure does not keep the remaining records from
  // being written.
  for (const auto& o : order) ok = _WRITE(table, &table->cacheSlots[o.second]) && ok;
  if (ok) {
    table->writeBackPending = 0;
  } else if (table->writeBackTimer) {
    // Still pending: the routine pass tries again once the delay has passed once more.
    table->writeBackPending = 1;
    table->writeBackTimer->deadline = TIMEOUT_MARK(0, table->prefs.writeBackDelay ? table->prefs.writeBackDelay : 1);
  }
  return ok;
}

bool _ZTB_DISK_CACHE_HAS_DIRTY(const ZTBTABLE* table) {
  if (!table) return false;
  for (u32 i = 0; i < table->cacheSlotCount; i++) {
    if (table->cacheSlots[i].dirty) return true;
  }
  return false;
}

// The pointer leads into the slot's own buffer, whose content changes when the slot is given to
// another record. The free mark is refused because it would match an unused slot.
u8* _ZTB_DISK_CACHE_GET_RECORD(ZTBTABLE* table, u32 number) {
  if (!table || !table->cacheSlotCount || number == kZTB_CACHE_FREE) return nullptr;
  u32 slot = 0;
  if (!_LOOKUP(table, number, &slot)) {
    _COUNT(table, &ZTBBASE::cacheMisses);
    return nullptr;
  }
  ZTBCACHESLOT& s = table->cacheSlots[slot];
  s.lastUse = QV_TIMERS_IDLE();
  _COUNT(table, &ZTBBASE::cacheHits);
  return s.record;
}

u8 _ZTB_DISK_CACHE_ADD_RECORD(ZTBTABLE* table, const void* record, u32 number, u8 changed) {
  if (!table || !record) return 0;
  if (!table->cacheSlotCount || number == kZTB_CACHE_FREE) {
    return changed ? _ZTB_DISK_SAVE_RECORD_TO_FILE(table, const_cast<void*>(record), number) : 1;
  }
  _COUNT(table, &ZTBBASE::cacheStores);
  u32 slot = 0;
  // The record's own slot is taken first, which keeps a number from being cached twice, then a
  // free one. Only when both lookups fail is a slot replaced.
  if (!_LOOKUP(table, number, &slot) && !_LOOKUP(table, kZTB_CACHE_FREE, &slot)) {
    // A clean slot first, then the least recently used; among equals the later slot.
    slot = 0;
    // With slots (dirty, 5), (clean, 9), (clean, 7) the choice moves from 0 to 1 to 2. The signed
    // difference keeps the order right when the tick counter wraps.
    for (u32 i = 1; i < table->cacheSlotCount; i++) {
      const ZTBCACHESLOT& s = table->cacheSlots[i];
      const ZTBCACHESLOT& best = table->cacheSlots[slot];
      if (s.dirty < best.dirty || (s.dirty == best.dirty && i32(s.lastUse - best.lastUse) <= 0)) slot = i;
    }
    // A dirty choice means that no slot is clean, so all of them are written in one sorted pass
    // instead of one record now and the next soon after.
    if (table->cacheSlots[slot].dirty) _ZTB_DISK_CACHE_SAVE(table);
    if (table->cacheSlots[slot].dirty) {
      // Its record could not be written: the slot keeps it, and this record goes straight to the file.
      return changed ? _ZTB_DISK_SAVE_RECORD_TO_FILE(table, const_cast<void*>(record), number) : 1;
    }
  }
  ZTBCACHESLOT& s = table->cacheSlots[slot];
  if (s.number != number) {
    if (!_ZTB_DISK_CACHE_MOD_RECNUM(table, slot, s.number, number)) return 0;
    s.number = number;
  }
  std::memcpy(s.record, record, table->stored.recordSize);
  s.lastUse = QV_TIMERS_IDLE();
  u32 delay = table->prefs.writeBackDelay;
  // The dirty mark stays as it was, so a slot still waiting for its write does not lose it when
  // the same record is added unchanged.
  if (!changed) return 1;
  if (delay == 0) {
    s.dirty = 0;
    if (_ZTB_DISK_SAVE_RECORD_TO_FILE(table, s.record, number)) return 1;
    // What the file does not hold must not be answered from memory.
    _ZTB_DISK_CACHE_DEL_RECORD(table, number);
    return 0;
  }
  s.dirty = 1;
  // The deadline is set by the first change alone. Later changes do not push it back, so a table
  // that changes all the time still gets written.
  if (!table->writeBackPending && table->writeBackTimer) {
    table->writeBackPending = 1;
    table->writeBackTimer->deadline = TIMEOUT_MARK(0, delay);
  }
  return 1;
}

void _ZTB_DISK_CACHE_DEL_RECORD(ZTBTABLE* table, u32 number) {
  if (!table || !table->cacheSlotCount || number == kZTB_CACHE_FREE) return;
  u32 slot = 0;
  if (!_LOOKUP(table, number, &slot)) return;
  ZTBCACHESLOT& s = table->cacheSlots[slot];
  // Clearing the mark first makes sure that a later save cannot bring the dropped record back into
  // the file.
  s.dirty = 0;
  if (_ZTB_DISK_CACHE_MOD_RECNUM(table, slot, number, kZTB_CACHE_FREE)) s.number = kZTB_CACHE_FREE;
}

void _ZTB_DISK_CACHE_DROP_FROM(ZTBTABLE* table, u32 count) {
  if (!table) return;
  for (u32 i = 0; i < table->cacheSlotCount; i++) {
    u32 n = table->cacheSlots[i].number;
    if (n != kZTB_CACHE_FREE && n >= count) _ZTB_DISK_CACHE_DEL_RECORD(table, n);
  }
}

// Unlike _ZTB_DISK_CACHE_GET_RECORD, this counts neither hit nor miss and leaves the slot's last
// use alone.
i32 _ZTB_DISK_CACHE_FIND(ZTBTABLE* table, u32 number, u32* slot, u8** record) {
  u32 s = 0;
  if (!table || !_LOOKUP(table, number, &s)) return -1;
  if (slot) *slot = s;
  if (record) *record = table->cacheSlots[s].record;
  return i32(s);
}

bool _ZTB_DISK_CACHE_ADD_RECNUM(ZTBTABLE* table, u32 slot, u32 key) {
  if (!table || !table->cacheIndex) return false;
  KEY k = _KEY(key);
  return _ZTB_IDX_INSERT(table->cacheIndex, &k, slot, 0, 0, 0, 0) != 0;
}

// The deletion names the slot as well as the key, since under kZTB_CACHE_FREE the key alone does
// not tell the entries apart.
bool _ZTB_DISK_CACHE_MOD_RECNUM(ZTBTABLE* table, u32 slot, u32 oldKey, u32 newKey) {
  if (!table || !table->cacheIndex) return false;
  KEY k = _KEY(oldKey);
  if (!_ZTB_IDX_DELETE(table->cacheIndex, &k, slot, 0)) return false;
  return _ZTB_DISK_CACHE_ADD_RECNUM(table, slot, newKey);
}
