// The paged sorted index: locating, inserting with splits, deleting with merges, block removal
// that keeps block numbers dense, range walks and record-number sets, and the lazy load, save and
// unload of blocks from idle.
#include "db/ztb_idx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_comp.h"
#include "db/ztb_disk.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

constexpr u32 kSTEP = 256;          // block-pointer array grows and shrinks in these steps
constexpr u32 kIDLE_TICKS = 3;      // idle work at most this often
// Stands for "no record" in the walk results and for an unset id or position.
constexpr u32 kNONE = 0xFFFFFFFF;

// Entries are packed as key plus four bytes, so a record number can lie at an odd address. Copying
// it avoids an unaligned read.
u32 _GET32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

u32 _KS(const ZTBINDEX* x) { return x->field.size; }
u8* _ENTRY(const ZTBINDEX* x, const ZTBIDXBLOK* b, u32 i) { return b->entries + u64(i) * x->entrySize; }
// An entry is the key's field.size bytes followed by the four-byte record number.
u32 _RECNUM(const ZTBINDEX* x, const u8* entry) { return _GET32(entry + _KS(x)); }
const u8* _KEY_OF(const ZTBINDEX* x, const void* record) { return static_cast<const u8*>(record) + x->field.offset; }
bool _FILLED(const ZTBINDEX* x, const void* record) {
  // Bit 0 of the byte right behind the field's value tells whether the field is filled. The record
  // must therefore reach one byte past the value, which _ZTB_IDX_REBUILD checks before it reads
  // records.
  return static_cast<const u8*>(record)[x->field.offset + x->field.size] & 1;
}

// Keys in index order.
i16 _KCMP(const ZTBINDEX* x, const u8* a, const u8* b) {
  // The order field is a copy with the case flag cleared, so texts that differ in case alone count
  // as equal keys here.
  return _ZTB_COMPARE(x->order.type, a, 0, b, 0, x->order.size, kZTB_OP_EQUAL, &x->order);
}
// (key, n) against an entry.
i16 _ECMP(const ZTBINDEX* x, const u8* key, u32 n, const u8* entry) {
  // The record number breaks ties between equal keys. Because it is unsigned, a search with number
  // 0 lands in front of every entry with that key.
  i16 c = _KCMP(x, key, entry);
  if (c) return c;
  u32 m = _RECNUM(x, entry);
  return n > m ? 1 : n < m ? -1 : 0;
}

bool _READ_ONLY(const ZTBINDEX* x) {
  const ZTBTABLE* t = x->table;
  return t && t->base && t->base->readOnly;
}

// A new zero-filled block record.
ZTBIDXBLOK* _NEW_BLOK() { return static_cast<ZTBIDXBLOK*>(MEM_NEW_PTR(sizeof(ZTBIDXBLOK), kMEM_CLEAR)); }

bool _ENSURE_ENTRIES(ZTBINDEX* x, ZTBIDXBLOK* b) {
  // For a block that has entries on disk but none in memory this would hand out zeros, so callers
  // run _ZTB_IDX_PREPARE first and use this for empty blocks.
  if (b->entries) return true;
  b->entries = static_cast<u8*>(MEM_NEW_PTR(x->maxEntries * x->entrySize, kMEM_CLEAR));
  return b->entries != nullptr;
}

// The block's last-entry copy follows its last entry.
void _UPDATE_LAST(ZTBINDEX* x, ZTBIDXBLOK* b) {
  // An empty block keeps its stale copy. _FIND_BLOK therefore looks at entryCount before it
  // compares with lastKey.
  if (!b->entryCount || !b->entries) return;
  if (!b->lastKey && !_ZTB_IDX_LAST_KEY_STORAGE(x, b)) return;
  std::memcpy(b->lastKey, _ENTRY(x, b, b->entryCount - 1), x->entrySize);
}

bool _SET_CAPACITY(ZTBINDEX* x, u32 count) {
  // One step more than the full ones: 255 blocks want 256 pointers and 256 blocks want 512, so
  // there is at least one spare place.
  u32 want = (count / kSTEP + 1) * kSTEP;
  if (want == x->blockCapacity && x->blocks) return true;
  // With a capacity of 512, a fall to 255 blocks would allow 256 pointers, but 255 + 128 is above
  // 256 and the array stays. It shrinks once the count is down to 128.
  if (want < x->blockCapacity && count + kSTEP / 2 > want) return true;  // no shrinking back and forth
  if (!MEM_SET_SIZE_PTR(&x->blocks, want * u32(sizeof(ZTBIDXBLOK*)))) return false;
  x->blockCapacity = want;
  return true;
}

void _FREE_ALL_BLOKS(ZTBINDEX* x) {
  // Nothing is saved here, so changes in dirty blocks are lost unless the caller has saved them.
  // The pointer array stays for reuse.
  for (u32 i = 0; i < x->blockCount; i++) _ZTB_IDX_FREE_BLOK(&x->blocks[i]);
  x->blockCount = 0;
  x->entryCount = 0;
}

// One empty block numbered 1: an index without entries.
bool _MAKE_EMPTY(ZTBINDEX* x) {
  _FREE_ALL_BLOKS(x);
  if (!_SET_CAPACITY(x, 1)) return false;
  ZTBIDXBLOK* b = _NEW_BLOK();
  if (!b) return false;
  // Even an index without entries has this block, so code may look at blocks[0] after a successful
  // call.
  b->number = 1;
  x->blocks[0] = b;
  x->blockCount = 1;
  x->mainDirty = 1;
  return true;
}

// The first block whose last entry is not below (key, n); blockCount when none.
u32 _FIND_BLOK(const ZTBINDEX* x, const u8* key, u32 n) {
  // The search uses the last-entry copies and loads no block. With last keys 10, 20 and 30, key 15
  // gives block 1 and key 35 gives 3, the blockCount. It depends on those copies ascending.
  u32 lo = 0, hi = x->blockCount;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    const ZTBIDXBLOK* b = x->blocks[mid];
    if (!b->entryCount || !b->lastKey || _ECMP(x, key, n, b->lastKey) <= 0) hi = mid; else lo = mid + 1;
  }
  return lo;
}

// The first entry of a loaded block not below (key, n).
u32 _LOWER(const ZTBINDEX* x, const ZTBIDXBLOK* b, const u8* key, u32 n) {
  u32 lo = 0, hi = b->entryCount;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (_ECMP(x, key, n, _ENTRY(x, b, mid)) <= 0) hi = mid; else lo = mid + 1;
  }
  return lo;
}

// Locates (key, n): 0 unreadable, 1 the key is absent, 2 present (an entry with an equal key lies
// at the place or just before it).
u8 _LOCATE(ZTBINDEX* x, const u8* key, u32 n, u32* block, u32* position) {
  *block = 0;
  *position = 0;
  // An empty index answers "absent" at block 0, position 0, which is also the right place for the
  // first insert.
  if (x->blockCount == 0 || x->entryCount == 0 || x->blocks[0]->entryCount == 0) return 1;
  u32 i = _FIND_BLOK(x, key, n);
  if (i == x->blockCount) {
    ZTBIDXBLOK* last = x->blocks[x->blockCount - 1];
    *block = x->blockCount - 1;
    *position = last->entryCount;
    // The key is past the last entry, so the place is the end of the last block. The last-entry
    // copy is enough to tell whether the key is present, and nothing is loaded.
    return _KCMP(x, key, last->lastKey) == 0 ? 2 : 1;
  }
  if (!_ZTB_IDX_PREPARE(x, i)) return 0;
  ZTBIDXBLOK* b = x->blocks[i];
  u32 p = _LOWER(x, b, key, n);
  *block = i;
  *position = p;
  // Equal keys with lower record numbers lie before the place, perhaps in the block before. If
  // block 0 ends with (K, 5), a search for (K, 9) gives block 1, position 0, and block 0's
  // last-entry copy alone shows that K exists.
  bool met = (p < b->entryCount && _KCMP(x, key, _ENTRY(x, b, p)) == 0) ||
             (p > 0 && _KCMP(x, key, _ENTRY(x, b, p - 1)) == 0) ||
             (p == 0 && i > 0 && _KCMP(x, key, x->blocks[i - 1]->lastKey) == 0);
  return met ? 2 : 1;
}

// Moves (block, position) to the next entry; false past the last.
bool _NEXT(ZTBINDEX* x, u32* block, u32* position) {
  if (*block >= x->blockCount) return false;
  (*position)++;
  // A loop rather than a single test, so that empty blocks are passed over too.
  while (*position >= x->blocks[*block]->entryCount) {
    // The position stays one past the last entry, from where _PREV steps back onto that last
    // entry.
    if (*block + 1 >= x->blockCount) return false;
    (*block)++;
    *position = 0;
  }
  return _ZTB_IDX_PREPARE(x, *block);
}

bool _PREV(ZTBINDEX* x, u32* block, u32* position) {
  if (*block >= x->blockCount) return false;
  *position = std::min(*position, x->blocks[*block]->entryCount);
  // The position was cut to the block's entry count above, so a place past the end steps back to
  // the last entry. Further turns pass over empty blocks.
  while (*position == 0) {
    if (*block == 0) return false;
    (*block)--;
    *position = x->blocks[*block]->entryCount;
  }
  (*position)--;
  return _ZTB_IDX_PREPARE(x, *block);
}

// The place is at an entry (loaded); false when it is past the end of its block.
bool _AT(ZTBINDEX* x, u32 block, u32 position) {
  // Both bounds are tested before the load, so an impossible place costs no disk read.
  return block < x->blockCount && position < x->blocks[block]->entryCount && _ZTB_IDX_PREPARE(x, block);
}
// A place just after a block's last entry moves to the first entry of the next block.
bool _NORMALISE(ZTBINDEX* x, u32* block, u32* position) {
  while (*block < x->blockCount && *position >= x->blocks[*block]->entryCount) {
    if (*block + 1 >= x->blockCount) return false;
    (*block)++;
    *position = 0;
  }
  return _AT(x, *block, *position);
}

// The block must be loaded already, as it is after a true answer from _AT, _NEXT, _PREV or
// _NORMALISE.
const u8* _ENTRY_AT(ZTBINDEX* x, u32 block, u32 position) { return _ENTRY(x, x->blocks[block], position); }

void _FILL_OUT(ZTBINDEX* x, u32 block, u32 position, u32* recordId, u32* number, bool have) {
  if (number) *number = have ? u32(_ZTB_IDX_FIND_RECNUM_BY_INDEX(x, block, position)) : kNONE;
  // For indexes other than the record-header index this lookup reads the record's head from disk.
  // A caller that passes no recordId saves that read.
  if (recordId) *recordId = have ? u32(_ZTB_IDX_FIND_RECID_BY_INDEX(x, block, position)) : kNONE;
}

// Appends the entries of block `from` to block `to` (both loaded, room checked by the caller).
void _APPEND_BLOK(ZTBINDEX* x, ZTBIDXBLOK* to, const ZTBIDXBLOK* from) {
  // The entries of `from` must all sort behind those of `to`, which holds when `from` is the next
  // block. `from` keeps its count, and the caller clears and removes it.
  std::memcpy(_ENTRY(x, to, to->entryCount), from->entries, u64(from->entryCount) * x->entrySize);
  to->entryCount += from->entryCount;
  _UPDATE_LAST(x, to);
}

u8* _RESULT(const std::vector<u32>& v, u32* count) {
  // The caller owns the returned block. An empty set and a failed allocation both give NULL with a
  // count of 0.
  if (count) *count = u32(v.size());
  if (v.empty()) return nullptr;
  u32* out = static_cast<u32*>(MEM_NEW_PTR(u32(v.size() * 4), kMEM_PTR));
  if (!out) {
    if (count) *count = 0;
    return nullptr;
  }
  std::memcpy(out, v.data(), v.size() * 4);
  return reinterpret_cast<u8*>(out);
}

// Every record number from (block, position) on, while keep says so; keep == nullptr: all.
template <typename F>
void _COLLECT(ZTBINDEX* x, u32 block, u32 position, std::vector<u32>* out, F keep) {
  if (!_NORMALISE(x, &block, &position)) return;
  do {
    const u8* e = _ENTRY_AT(x, block, position);
    // The walk ends at the first refusal, so keep must describe one unbroken run of entries in
    // index order.
    if (!keep(e)) return;
    out->push_back(_RECNUM(x, e));
  } while (_NEXT(x, &block, &position));
}

std::vector<u32> _ALL(ZTBINDEX* x) {
  std::vector<u32> v;
  v.reserve(x->entryCount);
  // The numbers come in key order. Callers that need them ascending sort them afterwards.
  _COLLECT(x, 0, 0, &v, [](const u8*) { return true; });
  return v;
}

std::vector<u32> _MINUS(std::vector<u32> all, std::vector<u32> some) {
  // std::set_difference needs both sides sorted. {5, 1, 3, 2} without {2, 5} gives {1, 3}, in
  // ascending order.
  std::sort(all.begin(), all.end());
  std::sort(some.begin(), some.end());
  std::vector<u32> out;
  std::set_difference(all.begin(), all.end(), some.begin(), some.end(), std::back_inserter(out));
  return out;
}

// The first place not below (key, 0) and the first place above key (both may be past the end).
void _BOUNDS(ZTBINDEX* x, const u8* key, u32* b0, u32* p0, u32* b1, u32* p1, bool* readable) {
  *readable = _LOCATE(x, key, 0, b0, p0) != 0;
  *b1 = *b0;
  *p1 = *p0;
  // With keys A, B, B, C, the bounds of B are positions 1 and 3, a half-open range. An absent key
  // leaves both bounds at the same place, which is an empty range.
  u32 b = *b0, p = *p0;
  if (!_NORMALISE(x, &b, &p)) return;
  *b1 = b;
  *p1 = p;
  // This steps through the duplicates one by one, so its cost grows with the number of entries
  // that share the key.
  while (_KCMP(x, key, _ENTRY_AT(x, b, p)) == 0) {
    // The run of equal keys reaches the end of the index, so the upper bound becomes the place
    // after the last entry.
    if (!_NEXT(x, &b, &p)) {
      *b1 = x->blockCount - 1;
      *p1 = x->blocks[*b1]->entryCount;
      return;
    }
    *b1 = b;
    *p1 = p;
  }
}

// The record-header index of the index's table (its first index).
ZTBINDEX* _ID_INDEX(const ZTBINDEX* x) {
  if (!x->table) return nullptr;
  // The record-header index is found by being first in the table's list. New indexes are linked at
  // the end, so it has to be created before the others.
  ZTBINDEX* first = x->table->indexes;
  return first && first->field.type == kZTB_FT_RECHEADER ? first : nullptr;
}

bool _IS_ID_INDEX(const ZTBINDEX* x) { return x->field.type == kZTB_FT_RECHEADER; }

// The largest text a string field holds.
u32 _TEXT_MAX(const ZTBINDEX* x) {
  u32 max = 0;
  switch (x->field.type) {
    case kZTB_FT_STR15: max = 15; break;
    case kZTB_FT_STR31: max = 31; break;
    case kZTB_FT_STR63: max = 63; break;
    case kZTB_FT_STR255: max = 255; break;
    default: return 0;
  }
  // One byte of the field holds the text's length, so a field of 16 bytes has room for 15
  // characters.
  return std::min(max, x->field.size ? x->field.size - 1 : 0);
}

// Inserts at a known place (block loaded or empty): splits a full block first.
u8 _INSERT_AT(ZTBINDEX* x, const u8* key, u32 n, u32 block, u32 position) {
  if (block >= x->blockCount || !_ZTB_IDX_PREPARE(x, block)) return 0;
  ZTBIDXBLOK* b = x->blocks[block];
  if (position > b->entryCount) position = b->entryCount;
  x->mainDirty = 1;
  if (b->entryCount >= x->maxEntries) {
    // With 100 entries, keep is 49 and 51 go to the new block. At the floor of 5 entries keep is
    // still 1, so the lower part is not left empty.
    u32 c = b->entryCount;
    u32 keep = c / 2 - 1;
    if (!_ZTB_IDX_NEW_BLOK(x, block + 1)) return 0;
    b = x->blocks[block];
    ZTBIDXBLOK* nb = x->blocks[block + 1];
    if (!_ENSURE_ENTRIES(x, nb)) return 0;
    // _ZTB_IDX_IDLE does not drop the entries of a block marked inChange, so both halves stay in
    // memory until their counts and last entries agree again.
    b->inChange = nb->inChange = 1;
    _ZTB_IDX_MARK_DIRTY(x, block);
    _ZTB_IDX_MARK_DIRTY(x, block + 1);
    std::memcpy(nb->entries, _ENTRY(x, b, keep), u64(c - keep) * x->entrySize);
    nb->entryCount = c - keep;
    _UPDATE_LAST(x, nb);
    b->entryCount = keep;
    bool merged = false;
    if (block > 0) {
      ZTBIDXBLOK* prev = x->blocks[block - 1];
      // The sum has to leave room for the insert that follows. With a maximum of 100, 49 + 49 = 98
      // entries are joined, but 50 + 49 = 99 are not.
      if (prev->entryCount + keep < x->maxEntries - 1 && _ZTB_IDX_PREPARE(x, block - 1)) {
        // The small lower part joins the block before; the new block then takes the old place.
        prev->inChange = 1;
        u32 before = prev->entryCount;
        _APPEND_BLOK(x, prev, b);
        _ZTB_IDX_MARK_DIRTY(x, block - 1);
        b->entryCount = 0;
        // This frees b and moves the new block down to the index `block`, so b must not be used
        // again before it is read anew below.
        _ZTB_IDX_REMOVE_BLOK(x, block);
        prev->inChange = 0;
        nb->inChange = 0;
        merged = true;
        // The place is carried over to the new layout. With before and keep both 49, position 30
        // becomes 79 in the block before, and position 60 becomes 11 in the new block.
        if (position <= keep) {
          position += before;
          block--;
        } else {
          position -= keep;
        }
      }
    }
    if (!merged) {
      _UPDATE_LAST(x, b);
      b->inChange = nb->inChange = 0;
      // A position equal to keep stays at the end of the lower block, where the new entry becomes
      // its last one. The order is right there as well.
      if (position > keep) {
        position -= keep;
        block++;
      }
    }
    b = x->blocks[block];
  }
  if (!_ENSURE_ENTRIES(x, b)) return 0;
  // The last-entry storage is secured before anything moves, so running out of memory here does
  // not leave an entry half inserted.
  if (!b->lastKey && !_ZTB_IDX_LAST_KEY_STORAGE(x, b)) return 0;
  u8* at = _ENTRY(x, b, position);
  // The ranges overlap, hence memmove. There is room for one more entry because a full block was
  // split above.
  std::memmove(at + x->entrySize, at, u64(b->entryCount - position) * x->entrySize);
  std::memcpy(at, key, _KS(x));
  std::memcpy(at + _KS(x), &n, 4);
  b->entryCount++;
  x->entryCount++;
  // The last-entry copy changes only when the new entry was appended. The count has already gone
  // up, hence the minus 1.
  if (position == b->entryCount - 1) _UPDATE_LAST(x, b);
  _ZTB_IDX_MARK_DIRTY(x, block);
  return 1;
}

// Removes the entry at a loaded place, merging the block with a neighbour when both get small.
u8 _DELETE_AT(ZTBINDEX* x, u32 block, u32 position) {
  if (!_AT(x, block, position)) return 0;
  ZTBIDXBLOK* b = x->blocks[block];
  x->mainDirty = 1;
  u8* at = _ENTRY(x, b, position);
  std::memmove(at, at + x->entrySize, u64(b->entryCount - position - 1) * x->entrySize);
  b->entryCount--;
  x->entryCount--;
  // A block without entries leaves the list. If it is the sole block, _ZTB_IDX_REMOVE_BLOK keeps
  // it as the empty one.
  if (b->entryCount == 0) {
    _ZTB_IDX_REMOVE_BLOK(x, block);
    return 1;
  }
  _ZTB_IDX_MARK_DIRTY(x, block);
  // The count is already lowered, so equality means the last entry was removed: of 10 entries,
  // position 9 equals the new count of 9.
  if (position == b->entryCount) _UPDATE_LAST(x, b);
  // The counts are known without loading, so a neighbour is read from disk only when both fit into
  // one block with room to spare. If it cannot be read, the delete still stands and the merge is
  // left out.
  if (block > 0 && x->blocks[block - 1]->entryCount + b->entryCount < x->maxEntries - 1 &&
      _ZTB_IDX_PREPARE(x, block - 1)) {
    ZTBIDXBLOK* prev = x->blocks[block - 1];
    _APPEND_BLOK(x, prev, b);
    _ZTB_IDX_MARK_DIRTY(x, block - 1);
    b->entryCount = 0;
    _ZTB_IDX_REMOVE_BLOK(x, block);
  } else if (block + 1 < x->blockCount && x->blocks[block + 1]->entryCount + b->entryCount < x->maxEntries - 1 &&
             _ZTB_IDX_PREPARE(x, block + 1)) {
    ZTBIDXBLOK* next = x->blocks[block + 1];
    // The next block joins this one, not the other way round, because its entries have to come
    // behind.
    _APPEND_BLOK(x, b, next);
    _ZTB_IDX_MARK_DIRTY(x, block);
    next->entryCount = 0;
    _ZTB_IDX_REMOVE_BLOK(x, block + 1);
  }
  return 1;
}

// Entries read from the data file are outside input: they must be in order and end with the
// block's recorded last entry, or lookups in the block would answer wrongly.
bool _BLOK_SANE(const ZTBINDEX* x, const ZTBIDXBLOK* b) {
  for (u32 i = 1; i < b->entryCount; i++) {
    const u8* e = _ENTRY(x, b, i);
    // The order is strict, so a (key, record number) pair that occurs twice is refused as well.
    if (_ECMP(x, e, _RECNUM(x, e), _ENTRY(x, b, i - 1)) <= 0) return false;
  }
  return !b->entryCount || !b->lastKey || std::memcmp(_ENTRY(x, b, b->entryCount - 1), b->lastKey, x->entrySize) == 0;
}

// The blocks' last entries ascend, as the block search needs.
bool _BLOKS_IN_ORDER(const ZTBINDEX* x) {
  for (u32 i = 1; i < x->blockCount; i++) {
    const u8* a = x->blocks[i - 1]->lastKey;
    const u8* b = x->blocks[i]->lastKey;
    // With more than one block, a block that lacks its last-entry copy makes the whole list
    // unusable. A list of one block passes without a test.
    if (!a || !b || _ECMP(x, b, _RECNUM(x, b), a) <= 0) return false;
  }
  return true;
}

}  // namespace

// ---- blocks ----

bool _ZTB_IDX_LAST_KEY_STORAGE(ZTBINDEX* index, ZTBIDXBLOK* block) {
  if (block->lastKey) return true;
  if (index->field.size <= kZTB_IDX_SHORT_KEY) {
    // A short key's copy lives inside the block record itself. lastKey may thus point into its own
    // record, which must neither be copied by value nor have that pointer freed.
    block->lastKey = block->lastEntry;
  } else {
    block->lastKey = static_cast<u8*>(MEM_NEW_PTR(index->entrySize, kMEM_CLEAR));
  }
  return block->lastKey != nullptr;
}

void _ZTB_IDX_FREE_BLOK(ZTBIDXBLOK** block) {
  if (!block || !*block) return;
  ZTBIDXBLOK* b = *block;
  MEM_DISPOSE_PTR(&b->entries);
  // The copy is freed only if it was allocated separately. For a short key it goes away with the
  // record below.
  if (b->lastKey && b->lastKey != b->lastEntry) MEM_DISPOSE_PTR(&b->lastKey);
  MEM_DISPOSE_PTR(block);
}

u8 _ZTB_IDX_PREPARE(ZTBINDEX* index, u32 block) {
  if (!index || block >= index->blockCount) return 0;
  ZTBIDXBLOK* b = index->blocks[block];
  // An empty block counts as ready although its entries may be NULL. Code that then writes to it
  // calls _ENSURE_ENTRIES first.
  if (b->entryCount == 0 || b->entries) {
    if (b->entries && !(index->field.flags & kZTB_FF_MEMORY_INDEX)) b->unloadTimer = TIMEOUT_MARK(0, index->unloadDelay);
    // This takes back a mark set by an earlier idle pass, so a block that is in use again is not
    // dropped on the next pass.
    b->unloadable = 0;
    return 1;
  }
  if (index->memoryOnly || !_ZTB_DISK_LOAD_IDX_DATA(index, block)) return 0;
  if (!_BLOK_SANE(index, b)) {
    // Without this the block would look loaded, and the next call would return 1 at the test above
    // with the bad entries.
    MEM_DISPOSE_PTR(&b->entries);
    ZTB_LOG_MESSAGE("Index file corrupt", nullptr, b->number, -1, kZTB_LOG_INDEX, index);
    return 0;
  }
  index->counters[kZTB_IDX_LOADS]++;
  b->unloadable = 0;
  if (!(index->field.flags & kZTB_FF_MEMORY_INDEX)) b->unloadTimer = TIMEOUT_MARK(0, index->unloadDelay);
  return 1;
}

void _ZTB_IDX_MARK_DIRTY(ZTBINDEX* index, u32 block) {
  if (!index || block >= index->blockCount) return;
  ZTBIDXBLOK* b = index->blocks[block];
  // Each change puts off the unload, but the save timer below starts only with the first unsaved
  // change. Steady changes therefore cannot put off the save time and again.
  b->unloadTimer = TIMEOUT_MARK(0, index->unloadDelay);
  b->unloadable = 0;
  if (!b->dirty) {
    b->dirty = 1;
    b->saveTimer = TIMEOUT_MARK(0, index->saveDelay);
  }
}

bool _ZTB_IDX_NEW_BLOK(ZTBINDEX* index, u32 position) {
  if (!_SET_CAPACITY(index, index->blockCount + 1)) return false;
  ZTBIDXBLOK* b = _NEW_BLOK();
  if (!b) return false;
  // Numbers run from 1 to the count, so the free number is the next one; search anyway, so a
  // damaged list never gets two blocks at one place.
  u32 number = index->blockCount + 1;
  // With blocks numbered 1, 2 and 4 the search starts at 4, finds it used and takes 3.
  for (;; number--) {
    bool used = false;
    for (u32 i = 0; i < index->blockCount && !used; i++) used = index->blocks[i]->number == number;
    if (!used || number == 1) break;
  }
  b->number = number;
  // A block's position in the array is its place in key order, while its number stands for its
  // place in the data file. Shifting the pointers therefore leaves the numbers as they are.
  std::memmove(&index->blocks[position + 1], &index->blocks[position],
               (index->blockCount - position) * sizeof(ZTBIDXBLOK*));
  index->blocks[position] = b;
  index->blockCount++;
  index->mainDirty = 1;
  index->counters[kZTB_IDX_CREATIONS]++;
  return true;
}

void _ZTB_IDX_REMOVE_BLOK(ZTBINDEX* index, u32 block) {
  if (!index || block >= index->blockCount) return;
  ZTBIDXBLOK* b = index->blocks[block];
  b->inChange = 1;
  // An example: four blocks numbered 1, 4, 2, 3, where number 2 goes. The highest is 4 and the
  // second highest 3, so block 4 becomes number 2 and the file can end after 3.
  u32 highest = 0, second = 0;
  for (u32 i = 1; i < index->blockCount; i++) {
    if (index->blocks[i]->number > index->blocks[highest]->number) highest = i;
  }
  for (u32 i = 0; i < index->blockCount; i++) {
    if (i != highest) second = std::max(second, index->blocks[i]->number);
  }
  // No second highest number means this is the sole block, and the data file is not shortened.
  bool cut = second != 0;
  if (highest != block) {
    // The entries must be in memory before the number changes, since a later load would look for
    // them at the new place. Marking the block dirty then gets them written there.
    if (_ZTB_IDX_PREPARE(index, highest)) {
      // The highest block takes the free place, so the data file can end after the next highest.
      index->blocks[highest]->number = b->number;
      _ZTB_IDX_MARK_DIRTY(index, highest);
    } else {
      cut = false;  // its entries still lie at its old place
    }
  }
  if (cut && !index->memoryOnly && index->table) _ZTB_DISK_SET_MAX_IDX_BLOK_NUM(index, second);
  MEM_DISPOSE_PTR(&b->entries);
  if (b->lastKey && b->lastKey != b->lastEntry) MEM_DISPOSE_PTR(&b->lastKey);
  b->lastKey = nullptr;
  b->entryCount = 0;
  b->inChange = 0;
  b->dirty = 0;
  index->mainDirty = 1;
  // The sole block's record stays in the list with its number, now without entries, so an index
  // always has a block to insert into.
  if (index->blockCount == 1) return;
  _ZTB_IDX_FREE_BLOK(&index->blocks[block]);
  std::memmove(&index->blocks[block], &index->blocks[block + 1], (index->blockCount - block - 1) * sizeof(ZTBIDXBLOK*));
  index->blockCount--;
  index->counters[kZTB_IDX_REMOVALS]++;
  // The result can be ignored, because an array that could not shrink still holds the remaining
  // pointers.
  _SET_CAPACITY(index, index->blockCount);
}

// ---- making and ending ----

void _ZTB_IDX_MAKE_NAME(const ZTBINDEX* index, u32 n, StringPtr name) {
  // A field called Name gives Name-Main.idx for n = 0 and Name-1.idx for other values. At most 31
  // characters of the field's name are used.
  const char* tail = n == 0 ? "-Main.idx" : "-1.idx";
  u32 len = std::min<u32>(index->field.name[0], 31);
  std::memcpy(name + 1, index->field.name + 1, len);
  u32 t = u32(std::strlen(tail));
  std::memcpy(name + 1 + len, tail, t);
  name[0] = u8(len + t);
  FT_FIX_FILENAME(name);
}

// The plain form keeps the index in files and, when no usable one is found, fills it from the
// table's records at once.
ZTBINDEX* _ZTB_IDX_CREATE(ZTBTABLE* table, const ZTBFIELD* field) { return _ZTB_IDX_CREATE_EXT(table, field, 1, 0); }

ZTBINDEX* _ZTB_IDX_CREATE_EXT(ZTBTABLE* table, const ZTBFIELD* field, u8 reindex, u8 memoryOnly) {
  if (!field || field->size == 0 || field->size > 0xFFFF) return nullptr;
  ZTBINDEX* x = static_cast<ZTBINDEX*>(MEM_NEW_PTR(sizeof(ZTBINDEX), kMEM_CLEAR));
  if (!x) {
    ZTB_LOG_MESSAGE("Out of memory", nullptr, 680, -1, kZTB_LOG_INDEX, nullptr);
    return nullptr;
  }
  x->table = table;
  x->field = *field;
  x->order = *field;
  // Placing and searching use this case-blind copy. x->field keeps the case flag, which
  // ZTB_IDX_FIND_RECORDS needs for its exact tests.
  x->order.flags &= ~u32(kZTB_FF_CASE);
  x->entrySize = field->size + 4;
  x->memoryOnly = memoryOnly || !table;
  // A memory-only index has nowhere to reload dropped blocks from, so its blocks stay loaded.
  if (x->memoryOnly) x->field.flags |= kZTB_FF_MEMORY_INDEX;
  u32 blockBytes = 16384;
  if (table) {
    x->saveDelay = table->prefs.indexSaveDelay;
    x->unloadDelay = table->prefs.indexUnloadDelay ? table->prefs.indexUnloadDelay : 10;
    if (table->prefs.indexBlockSize) blockBytes = table->prefs.indexBlockSize;
    x->file = table->folder;
    // Linking at the end keeps the table's first index first, and the lookup by record id relies
    // on that.
    MEM_LLD_LINK_END(x, &table->indexes);
  } else {
    x->saveDelay = 10;
    x->unloadDelay = 20;
  }
  // A 32-byte key makes entries of 36 bytes, so 16384 bytes hold 455. Very long keys would give 0
  // or 1, and the floor of 5 keeps splitting possible.
  x->maxEntries = std::max<u32>(5, blockBytes / x->entrySize);
  x->idleTimer = TIMEOUT_MARK(kIDLE_TICKS, 0);
  bool usable = !x->memoryOnly && _ZTB_DISK_LOAD_IDX(x);
  // An index loaded with its blocks out of order would answer searches wrongly. It is dropped and
  // closed, and the code below treats it as if none had been found.
  if (usable && !_BLOKS_IN_ORDER(x)) {
    _FREE_ALL_BLOKS(x);
    _ZTB_DISK_CLOSE_IDX(x);
    usable = false;
  }
  if (!usable) {
    if (!_MAKE_EMPTY(x)) {
      ZTB_LOG_MESSAGE("Out of memory", nullptr, 680, -1, kZTB_LOG_INDEX, x);
      // x is already linked into the table's list, and disposing of it takes it out again.
      _ZTB_IDX_DISPOSE(&x);
      return nullptr;
    }
    if (!x->memoryOnly && reindex && _ZTB_DISK_RECORD_COUNT(table) > 0) {
      // A reindex of 2 only notes that a rebuild is due. Another non-zero value rebuilds now, and
      // 0 leaves the new index empty with no such note.
      if (reindex == 2) x->needsRebuild = 1;
      else _ZTB_IDX_REBUILD(x);
    }
  }
  // The total is summed from the blocks on every path, so it agrees with the list whether that was
  // loaded, rebuilt or newly made.
  x->entryCount = 0;
  for (u32 i = 0; i < x->blockCount; i++) x->entryCount += x->blocks[i]->entryCount;
  return x;
}

void _ZTB_IDX_DISPOSE(ZTBINDEX** index) {
  if (!index || !*index) return;
  ZTBINDEX* x = *index;
  // There are no blocks when creation failed early, and then there is nothing to save. Otherwise
  // the save has to come before _FREE_ALL_BLOKS, which drops unsaved changes.
  if (x->blocks) {
    _ZTB_IDX_IDLE(x);
    if (!_READ_ONLY(x)) _ZTB_DISK_SAVE_IDX(x, -1);
  }
  _ZTB_DISK_CLOSE_IDX(x);
  if (x->table) MEM_LLD_UNLINK(x, &x->table->indexes);
  _FREE_ALL_BLOKS(x);
  MEM_DISPOSE_PTR(&x->blocks);
  MEM_DISPOSE_PTR(index);
}

u8 _ZTB_IDX_REMOVE(ZTBINDEX* index) {
  if (!index) return 0;
  // The file is closed before its deletion below. The index object itself lives on, empty and
  // still linked to its table.
  _ZTB_DISK_CLOSE_IDX(index);
  if (!_MAKE_EMPTY(index)) return 0;
  if (!index->memoryOnly && index->table) {
    for (u32 n = 0; n < 2; n++) {
      // The names are written into a copy, so index->file goes on naming the folder.
      QVFSSPEC spec = index->file;
      _ZTB_IDX_MAKE_NAME(index, n, spec.name);
      spec.longName[0] = 0;
      FT_DELETE(&spec);
    }
  }
  return 1;
}

u8 _ZTB_IDX_SAVE(ZTBINDEX* index) {
  if (!index) return 0;
  u8 ok = 1;
  // A read-only base counts as success without a write. The file is closed in both cases.
  if (!_READ_ONLY(index)) ok = _ZTB_DISK_SAVE_IDX(index, -1);
  _ZTB_DISK_CLOSE_IDX(index);
  return ok;
}

void _ZTB_IDX_IDLE(ZTBINDEX* index) {
  if (!index || index->memoryOnly || !TIMEOUT_IS_EXPIRED(index->idleTimer)) return;
  index->idleTimer = TIMEOUT_MARK(kIDLE_TICKS, 0);
  bool keepLoaded = index->field.flags & kZTB_FF_MEMORY_INDEX;
  bool anyDirty = false;
  for (u32 i = 0; i < index->blockCount; i++) {
    ZTBIDXBLOK* b = index->blocks[i];
    if (!b->entries) continue;
    // Unloading takes two passes: one marks the block, and a later one drops its entries if
    // nothing used or changed it in between. A dirty block or one marked inChange is passed over,
    // since its entries may exist nowhere else.
    if (b->unloadable && !b->dirty && !b->inChange) {
      MEM_DISPOSE_PTR(&b->entries);
      b->unloadable = 0;
      index->counters[kZTB_IDX_UNLOADS]++;
      continue;
    }
    if (b->dirty) {
      if (TIMEOUT_IS_EXPIRED(b->saveTimer) && _ZTB_DISK_SAVE_IDX_BLOK(index, i)) index->counters[kZTB_IDX_SAVES]++;
      if (TIMEOUT_IS_EXPIRED(b->unloadTimer)) {
        // The unload is due, so the block is saved even if its save timer has not run out.
        // Otherwise it would stay dirty and could not be dropped.
        if (b->dirty && _ZTB_DISK_SAVE_IDX_BLOK(index, i)) index->counters[kZTB_IDX_SAVES]++;
        if (!keepLoaded) b->unloadable = 1;
      }
    } else if (TIMEOUT_IS_EXPIRED(b->unloadTimer) && !keepLoaded) {
      b->unloadable = 1;
    }
    anyDirty = anyDirty || b->dirty;
  }
  // The main part waits until no loaded block is dirty. Written earlier, it would describe entries
  // that are not in the data file yet.
  if (index->mainDirty && !anyDirty && _ZTB_DISK_SAVE_IDX(index, -1)) index->counters[kZTB_IDX_MAIN_SAVES]++;
  if (index->dataFile && TIMEOUT_IS_EXPIRED(index->closeTimer)) _ZTB_DISK_CLOSE_IDX(index);
}

u32 _ZTB_IDX_COUNT(const ZTBINDEX* index) {
  if (!index) return 0;
  // Summed from the blocks instead of taken from index->entryCount, so it can serve as a check on
  // that field.
  u32 n = 0;
  for (u32 i = 0; i < index->blockCount; i++) n += index->blocks[i]->entryCount;
  return n;
}

u8 _ZTB_IDX_SET_MAX_BLOK_SIZE(ZTBINDEX* index, u32 bytes) {
  if (!index) return 0;
  // The same rule as at creation, with the same floor of 5 entries.
  u32 max = std::max<u32>(5, bytes / index->entrySize);
  if (max == index->maxEntries) return 1;
  // Every block's entries move to a new place in the data file, so all of them must be in memory
  // before the first is written, and none may hold more than the new size.
  u32 fullest = 0;
  for (u32 i = 0; i < index->blockCount; i++) {
    if (!_ZTB_IDX_PREPARE(index, i)) return 0;
    fullest = std::max(fullest, index->blocks[i]->entryCount);
  }
  // Blocks are not split here, so the change is refused with the index still as it was.
  if (fullest > max) return 0;
  // The new buffers are all allocated before the first block is touched, so running out of memory
  // leaves the index unchanged.
  std::vector<u8*> grown(index->blockCount, nullptr);
  for (u32 i = 0; i < index->blockCount; i++) {
    grown[i] = static_cast<u8*>(MEM_NEW_PTR(max * index->entrySize, kMEM_CLEAR));
    if (!grown[i]) {
      for (u8*& g : grown) MEM_DISPOSE_PTR(&g);
      return 0;
    }
  }
  for (u32 i = 0; i < index->blockCount; i++) {
    ZTBIDXBLOK* b = index->blocks[i];
    if (b->entries) std::memcpy(grown[i], b->entries, u64(b->entryCount) * index->entrySize);
    MEM_DISPOSE_PTR(&b->entries);
    b->entries = grown[i];
    b->inChange = 1;  // stays loaded until written at its new place
    if (b->entryCount) _ZTB_IDX_MARK_DIRTY(index, i);
  }
  // The new size takes effect only now that each block has a buffer of that size. _INSERT_AT
  // relies on buffers being at least maxEntries long.
  index->maxEntries = max;
  index->mainDirty = 1;
  u8 ok = 1;
  if (!index->memoryOnly && index->table && !_READ_ONLY(index)) {
    ok = _ZTB_DISK_SAVE_IDX(index, -1);
    // The limit on block numbers is set only after a successful save. The count can serve as the
    // highest number because numbers run without gaps.
    if (ok) _ZTB_DISK_SET_MAX_IDX_BLOK_NUM(index, index->blockCount);
  }
  // The hold on the blocks is lifted even if the save failed. They are then still marked dirty by
  // the loop above or by an earlier change, as far as the save left them so.
  for (u32 i = 0; i < index->blockCount; i++) index->blocks[i]->inChange = 0;
  return ok;
}

u8 _ZTB_IDX_REBUILD(ZTBINDEX* index) {
  if (!index || !index->table) return 0;
  ZTBTABLE* t = index->table;
  // The old entries are dropped before the layout check below, so a return of 0 there leaves an
  // empty index.
  if (!_MAKE_EMPTY(index)) return 0;
  index->rebuilding = 1;
  u32 count = _ZTB_DISK_RECORD_COUNT(t);
  u32 size = t->stored.recordSize;
  const ZTBFIELD& f = index->field;
  // Equality is refused too, because the filled byte follows the value. A field at offset 8 with
  // size 4 needs a record of at least 13 bytes.
  if (u64(f.offset) + f.size >= size) {
    index->rebuilding = 0;
    return 0;
  }
  std::vector<u8> r(size);
  u8 ok = 1;
  for (u32 n = 0; n < count; n++) {
    // Slots that cannot be read are passed over and do not turn the result into a failure.
    if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data())) continue;
    ZTBRECHEADER h;
    std::memcpy(&h, r.data(), sizeof(h));
    if (!_ZTB_DISK_SLOT_IN_USE(&h, r[kZTB_RECHEADER_FILLED])) continue;
    u8 result = _ZTB_IDX_INSERT(index, r.data(), n, 0, 0, 0, 1);
    // One failed insert is remembered, but the remaining records are still indexed.
    if (result == 0) ok = 0;
    u32 at = n;
    // The insert changed the key inside the buffer. Without writing the record back, the index
    // would hold a key that the stored record lacks.
    if (result == 2) _ZTB_DISK_SAVE_RECORD(t, r.data(), &at, 0);  // the record keeps its unique key
  }
  index->rebuilding = 0;
  return ok;
}

void _ZTB_IDX_SORT_ENTRIES(const ZTBINDEX* index, u8* entries, u32 count) {
  if (!index || !entries || count < 2) return;
  const u32 es = index->entrySize;
  // The entry size is known only at run time, so std::sort orders entry positions, and the entries
  // are then copied in that order. This needs a second buffer as large as the entries.
  std::vector<u32> order(count);
  for (u32 i = 0; i < count; i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    const u8* ea = entries + u64(a) * es;
    return _ECMP(index, ea, _RECNUM(index, ea), entries + u64(b) * es) < 0;
  });
  std::vector<u8> sorted(u64(count) * es);
  for (u32 i = 0; i < count; i++) std::memcpy(&sorted[u64(i) * es], entries + u64(order[i]) * es, es);
  std::memcpy(entries, sorted.data(), sorted.size());
}

bool _ZTB_IDX_ENTRIES_IN_ORDER(const ZTBINDEX* index, const u8* entries, u32 count) {
  if (!index || (count && !entries)) return false;
  const u32 es = index->entrySize;
  for (u32 i = 1; i < count; i++) {
    const u8* before = entries + u64(i - 1) * es;
    // Two equal (key, number) pairs in a row count as out of order, as they do in _BLOK_SANE.
    if (_ECMP(index, before, _RECNUM(index, before), entries + u64(i) * es) >= 0) return false;
  }
  return true;
}

bool _ZTB_IDX_HOLDS_EXACTLY(ZTBINDEX* index, const u8* entries, u32 count) {
  // Equal counts also guarantee that the comparison below does not run past the end of `entries`.
  if (!index || _ZTB_IDX_COUNT(index) != count) return false;
  const u32 es = index->entrySize;
  u64 at = 0;
  for (u32 i = 0; i < index->blockCount; i++) {
    ZTBIDXBLOK* b = index->blocks[i];
    if (!b->entryCount) continue;
    if (!_ZTB_IDX_PREPARE(index, i)) return false;
    // Just the sequence counts, not the division into blocks: five entries held as 3 + 2 match the
    // same five in one array. The comparison is by bytes, so a difference in case is a mismatch.
    u64 bytes = u64(b->entryCount) * es;
    if (std::memcmp(b->entries, entries + at, bytes) != 0) return false;
    at += bytes;
  }
  return true;
}

u8 _ZTB_IDX_FILL_SORTED(ZTBINDEX* index, const u8* entries, u32 count) {
  if (!index || (count && !entries)) return 0;
  _ZTB_DISK_CLOSE_IDX(index);
  // The entries must arrive sorted, as _ZTB_IDX_SORT_ENTRIES leaves them. They are not checked
  // here, and the old contents are gone from this point on.
  if (!_MAKE_EMPTY(index)) return 0;
  if (!count) return 1;
  // Three quarters full: the next inserts find room without splitting at once.
  const u32 fill = std::max<u32>(1, index->maxEntries - index->maxEntries / 4);
  // Rounded up: with a maximum of 100, fill is 75, and 200 entries take three blocks of 75, 75 and
  // 50.
  const u32 blocks = (count + fill - 1) / fill;
  if (!_SET_CAPACITY(index, blocks)) return 0;
  for (u32 i = 1; i < blocks; i++) {
    ZTBIDXBLOK* b = _NEW_BLOK();
    if (!b) return 0;
    b->number = i + 1;
    index->blocks[i] = b;
    // The count grows with each block, so blocks made before a failure are in the list and get
    // freed with the index.
    index->blockCount = i + 1;
  }
  const u32 es = index->entrySize;
  for (u32 i = 0; i < blocks; i++) {
    ZTBIDXBLOK* b = index->blocks[i];
    u32 n = std::min(fill, count - i * fill);
    if (!_ENSURE_ENTRIES(index, b)) return 0;
    std::memcpy(b->entries, entries + u64(i) * fill * es, u64(n) * es);
    b->entryCount = n;
    _UPDATE_LAST(index, b);
    // _UPDATE_LAST reports nothing itself, so a missing copy is how a failed allocation shows.
    if (!b->lastKey) return 0;
    _ZTB_IDX_MARK_DIRTY(index, i);
  }
  index->entryCount = count;
  index->mainDirty = 1;
  return 1;
}

// ---- changing ----

u8 _ZTB_IDX_FIND_INSERT(ZTBINDEX* index, const void* record, u32* block, u32* position, u32 number) {
  if (!index || !record) return 0;
  u32 b = 0, p = 0;
  gSEARCH_RECNUM = number;
  // The place found holds only until the next change of the index, since an insert or delete can
  // split, merge or move blocks.
  u8 r = _LOCATE(index, _KEY_OF(index, record), number, &b, &p);
  if (block) *block = b;
  if (position) *position = p;
  return r;
}

u8 _ZTB_IDX_INSERT(ZTBINDEX* index, void* record, u32 number, u32 position, u32 block, u8 known, u8 onlyWhenFilled) {
  if (!index || !record) return 0;
  // A field that is not filled has no entry, so there is nothing to do and that is a success.
  if (onlyWhenFilled && !_FILLED(index, record)) return 1;
  u8 madeUnique = 0;
  // With `known` set the caller vouches for block and position. Both the lookup and the test for
  // duplicates are skipped.
  if (!known) {
    // A key made unique sorts somewhere else (a later time, a new id, a text with a suffix), so
    // its place is looked up again, and it is changed again should it meet a stored key once more.
    for (u32 tries = 0;; tries++) {
      u8 r = _ZTB_IDX_FIND_INSERT(index, record, &block, &position, number);
      if (r == 0) {
        ZTB_LOG_MESSAGE("Insertion point not found", nullptr, _GET32(record), -1, kZTB_LOG_INDEX, index);
        return 0;
      }
      // Without the unique flag an equal key is accepted, and the record number settles the place
      // among the duplicates.
      if (r == 1 || !(index->field.flags & kZTB_FF_UNIQUE)) break;
      // The key is changed at most 8 times. After that the insert fails, and the caller's record
      // keeps the last changed key.
      if (tries >= 8 || !_ZTB_IDX_MAKE_FIELD_UNIQUE(index, record)) return 0;
      madeUnique = 1;
    }
  }
  if (!_INSERT_AT(index, _KEY_OF(index, record), number, block, position)) return 0;
  // 2 tells the caller that the record itself was changed and has to be stored again, as
  // _ZTB_IDX_REBUILD does.
  return madeUnique ? 2 : 1;
}

u8 _ZTB_IDX_DELETE(ZTBINDEX* index, const void* record, u32 number, u8 onlyWhenFilled) {
  if (!index || !record) return 0;
  if (onlyWhenFilled && !_FILLED(index, record)) return 1;
  u32 b = 0, p = 0;
  // The record must still hold the key it was indexed under, because the entry is searched by that
  // key together with the number.
  if (!_ZTB_IDX_FIND_WITH_RECORD(index, record, number, &b, &p)) return 0;
  return _DELETE_AT(index, b, p);
}

u8 _ZTB_IDX_MODIFY(ZTBINDEX* index, const void* oldRecord, void* newRecord, u32 number, u8 refuseDuplicates,
                   u8 onlyWhenFilled) {
  if (!index || !oldRecord || !newRecord) return 0;
  bool oldFilled = _FILLED(index, oldRecord), newFilled = _FILLED(index, newRecord);
  // An equal key is not enough when only filled fields are indexed. A value of 0 that goes from
  // unfilled to filled has no entry yet and needs one.
  if (_KCMP(index, _KEY_OF(index, oldRecord), _KEY_OF(index, newRecord)) == 0 &&
      (!onlyWhenFilled || oldFilled == newFilled)) {
    return 1;
  }
  u8 madeUnique = 0;
  // Duplicates are looked for before the old entry is removed, so a refusal leaves the index
  // unchanged. The record cannot collide with itself: either its key differs or, being unfilled,
  // it had no entry.
  if ((index->field.flags & kZTB_FF_UNIQUE) && (!onlyWhenFilled || newFilled)) {
    u32 b = 0, p = 0;
    for (u32 tries = 0;; tries++) {
      u8 r = _ZTB_IDX_FIND_INSERT(index, newRecord, &b, &p, number);
      if (r == 0) return 0;
      if (r == 1) break;
      if (refuseDuplicates || tries >= 8 || !_ZTB_IDX_MAKE_FIELD_UNIQUE(index, newRecord)) {
        ZTB_LOG_MESSAGE("Unique Violation (Re-Inserted old record)", nullptr, _GET32(oldRecord), -1, kZTB_LOG_INDEX,
                        index);
        return 0;
      }
      madeUnique = 1;
    }
  }
  // A missing old entry is logged but does not stop the change, so the new key still gets into the
  // index.
  if (!_ZTB_IDX_DELETE(index, oldRecord, number, onlyWhenFilled)) {
    ZTB_LOG_MESSAGE("Index Modify: old record not found in index", nullptr, _GET32(oldRecord), 0, kZTB_LOG_INDEX,
                    index);
  }
  // The place is looked up anew, because the delete may have merged or removed blocks since the
  // test above.
  u8 r = _ZTB_IDX_INSERT(index, newRecord, number, 0, 0, 0, onlyWhenFilled);
  if (r == 0) return 0;
  return madeUnique || r == 2 ? 2 : 1;
}

u8 _ZTB_IDX_MODIFY_RECNUM_WITH_RECORD(ZTBINDEX* index, const void* record, u32 oldNumber, u32 newNumber,
                                     u8 onlyWhenFilled) {
  if (!index || !record) return 0;
  if (onlyWhenFilled && !_FILLED(index, record)) return 1;
  u32 b = 0, p = 0;
  // The number is part of the sort order, so it cannot be overwritten in place. The entry is
  // removed and inserted again where the new number belongs.
  if (!_ZTB_IDX_FIND_WITH_RECORD(index, record, oldNumber, &b, &p) || !_DELETE_AT(index, b, p)) return 0;
  gSEARCH_RECNUM = newNumber;
  // A second lookup is needed because the delete can shift positions and merge blocks.
  if (_LOCATE(index, _KEY_OF(index, record), newNumber, &b, &p) == 0) return 0;
  return _INSERT_AT(index, _KEY_OF(index, record), newNumber, b, p);
}

bool _ZTB_IDX_MAKE_FIELD_UNIQUE(ZTBINDEX* index, void* record) {
  if (!index || !record) return false;
  u8* key = static_cast<u8*>(record) + index->field.offset;
  switch (index->field.type) {
    case kZTB_FT_STR15:
    case kZTB_FT_STR31:
    case kZTB_FT_STR63:
    case kZTB_FT_STR255: {
      u32 max = _TEXT_MAX(index);
      u32 id = _GET32(record);
      // The record's first four bytes hold its id. If that is not set yet, a new number serves for
      // the suffix, while the record's id stays as it is.
      if (id == 0 || id == kNONE) id = GET_UID();
      Str255 hex;
      HEX_LONG2STRING(id, hex);
      u8 suffix[10] = {' ', '#'};
      std::memcpy(suffix + 2, hex + 1, 8);
      // The suffix takes 10 characters: a space, # and eight hex digits. A field too short for it
      // cannot be made unique this way.
      if (max < sizeof(suffix)) return false;
      u32 len = std::min<u32>(key[0], max);
      // The text is cut to make room: in a field for 15 characters, a 12-character text keeps its
      // first 5 and then gets the 10 of the suffix.
      if (len + sizeof(suffix) > max) len = max - u32(sizeof(suffix));
      std::memcpy(key + 1 + len, suffix, sizeof(suffix));
      key[0] = u8(len + sizeof(suffix));
      return true;
    }
    case kZTB_FT_QVT: {
      if (index->field.size < sizeof(QVT)) return false;
      QVT now, old;
      QVT_GET(&now);
      // Within one frame the current time is the same for every record: when the highest stored
      // time is not below it, the key goes one frame past that instead.
      ZTBIDXBLOK* last = index->blockCount ? index->blocks[index->blockCount - 1] : nullptr;
      // The last block's last entry is the highest time stored, so a key above it cannot meet a
      // stored one. In an empty index the record's own time is used instead.
      std::memcpy(&old, last && last->entryCount && last->lastKey ? last->lastKey : key, sizeof(old));
      if (_ZTB_COMPARE(kZTB_FT_QVT, &old, 0, &now, 0, sizeof(QVT), kZTB_OP_EQUAL, nullptr) >= 0) {
        now = old;
        // There are 25 frames to a second, and overflow carries upwards: 10:59:59 frame 24 becomes
        // 11:00:00 frame 0.
        if (++now.frame >= 25) {
          now.frame = 0;
          if (++now.second >= 60) {
            now.second = 0;
            if (++now.minute >= 60) {
              now.minute = 0;
              if (++now.hour >= 24) {
                now.hour = 0;
                now.day++;
              }
            }
          }
        }
      }
      std::memcpy(key, &now, sizeof(now));
      return true;
    }
    case kZTB_FT_RECHEADER: {
      u32 id = GET_UID();
      std::memcpy(key, &id, 4);
      return true;
    }
    // Other types cannot be changed into a unique value, so an insert or modify that meets a
    // duplicate fails.
    default: return false;
  }
}

// ---- finding ----

i32 _ZTB_IDX_FIND_RECNUM_BY_INDEX(ZTBINDEX* index, u32 block, u32 position) {
  if (!index || position == kNONE || !_AT(index, block, position)) return -1;
  return i32(_RECNUM(index, _ENTRY_AT(index, block, position)));
}

i32 _ZTB_IDX_FIND_RECID_BY_INDEX(ZTBINDEX* index, u32 block, u32 position) {
  i32 n = _ZTB_IDX_FIND_RECNUM_BY_INDEX(index, block, position);
  if (n < 0 || !index->table) return -1;
  // The record-header index has the id at the start of its key, which saves reading the record
  // from disk.
  if (_IS_ID_INDEX(index)) return i32(_GET32(_ENTRY_AT(index, block, position)));
  ZTBRECHEADER h;
  u8 filled = 0;
  // A slot that is not in use gives -1, even if an id is still readable in its head.
  if (!_ZTB_DISK_LOAD_RECORD_HEAD(index->table, u32(n), &h, &filled) || !_ZTB_DISK_SLOT_IN_USE(&h, filled)) return -1;
  return i32(h.id);
}

bool _ZTB_IDX_FIND_WITH_RECORD_BY_FIELD(ZTBINDEX* index, const void* key, u32 number, u32* block, u32* position) {
  if (!index || !key) return false;
  u32 b = 0, p = 0;
  gSEARCH_RECNUM = number;
  if (!_LOCATE(index, static_cast<const u8*>(key), number, &b, &p) || !_AT(index, b, p)) return false;
  // _LOCATE answers for the key alone, so its 1 and 2 are treated alike, and this test of key and
  // number decides. Block and position are written only on a match.
  if (_ECMP(index, static_cast<const u8*>(key), number, _ENTRY_AT(index, b, p)) != 0) return false;
  if (block) *block = b;
  if (position) *position = p;
  return true;
}

bool _ZTB_IDX_FIND_WITH_RECORD(ZTBINDEX* index, const void* record, u32 number, u32* block, u32* position) {
  return index && record && _ZTB_IDX_FIND_WITH_RECORD_BY_FIELD(index, _KEY_OF(index, record), number, block, position);
}

i32 _ZTB_IDX_FIND_INDEX_BY_RECNUM(ZTBINDEX* index, u32 number, u32* block) {
  if (!index) return -1;
  u32 b = 0, p = 0;
  if (!index->table) {
    // Without a table the key of a record number cannot be looked up, so the entries of all blocks
    // are searched one after another.
    for (b = 0; b < index->blockCount; b++) {
      if (!_ZTB_IDX_PREPARE(index, b)) return -1;
      for (p = 0; p < index->blocks[b]->entryCount; p++) {
        if (_RECNUM(index, _ENTRY_AT(index, b, p)) == number) {
          if (block) *block = b;
          return i32(p);
        }
      }
    }
    return -1;
  }
  ZTBTABLE* t = index->table;
  u32 size = t->stored.recordSize;
  if (u64(index->field.offset) + index->field.size >= size) return -1;
  std::vector<u8> r(size);
  // With a table, the stored record supplies the key and a search replaces the scan. The index
  // must therefore agree with the record as it is on disk.
  if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(t, number, r.data())) return -1;
  if (_GET32(r.data() + 4) & kZTB_RF_DELETED) return -1;
  if (!_ZTB_IDX_FIND_WITH_RECORD(index, r.data(), number, &b, &p)) return -1;
  if (block) *block = b;
  return i32(p);
}

u32 _ZTB_IDX_FIND_RECNUM_BY_ID(ZTBINDEX* index, u32 recordId) {
  ZTBINDEX* ids = index ? (_IS_ID_INDEX(index) ? index : _ID_INDEX(index)) : nullptr;
  if (!ids) return kNONE;
  std::vector<u8> key(ids->field.size, 0);
  // The search key is the id in the first four bytes, with zeros for the rest of the header.
  std::memcpy(key.data(), &recordId, std::min<u32>(4, ids->field.size));
  u32 b = 0, p = 0;
  if (!ZTB_IDX_FIND_FIRST_BY_KEY(ids, key.data(), &b, &p)) return kNONE;
  return _RECNUM(ids, _ENTRY_AT(ids, b, p));
}

u8 ZTB_IDX_WALK_START(ZTBINDEX* index, const void* key, u32* block, u32* position, u32* recordId, u32* number,
                      u8 useNumber) {
  if (!index || !key || !block || !position) return 0;
  // With useNumber the walk can resume at one exact entry among duplicates. Number 0 starts it in
  // front of the first of them.
  u32 n = useNumber && number ? *number : 0;
  gSEARCH_RECNUM = n;
  u8 r = _LOCATE(index, static_cast<const u8*>(key), n, block, position);
  bool equal = _AT(index, *block, *position) &&
               _KCMP(index, static_cast<const u8*>(key), _ENTRY_AT(index, *block, *position)) == 0;
  _FILL_OUT(index, *block, *position, recordId, number, equal);
  // A return of 1 means that the place is usable, not that the key exists. For an absent key,
  // recordId and number come back as 0xFFFFFFFF.
  return r != 0 && _ZTB_IDX_PREPARE(index, *block);
}

u8 ZTB_IDX_WALK_FIRST(ZTBINDEX* index, u32* block, u32* position, u32* recordId, u32* number) {
  if (!index || !block || !position) return 0;
  *block = 0;
  *position = 0;
  bool have = index->entryCount && _AT(index, 0, 0);
  _FILL_OUT(index, 0, 0, recordId, number, have);
  return have;
}

u8 ZTB_IDX_WALK_FORWARD(ZTBINDEX* index, u32* block, u32* position, u32* recordId, u32* number) {
  if (!index || !block || !position) return 0;
  bool have = _NEXT(index, block, position);
  // After the last entry both results are 0xFFFFFFFF and the place is past the end, from where a
  // backward step returns to the last entry.
  _FILL_OUT(index, *block, *position, recordId, number, have);
  return have;
}

u8 ZTB_IDX_WALK_BACKWARD(ZTBINDEX* index, u32* block, u32* position, u32* recordId, u32* number) {
  if (!index || !block || !position) return 0;
  bool have = _PREV(index, block, position);
  _FILL_OUT(index, *block, *position, recordId, number, have);
  return have;
}

u8 ZTB_IDX_FIND_FIRST_BY_KEY(ZTBINDEX* index, const void* key, u32* block, u32* position) {
  if (!index || !key) return 0;
  u32 b = 0, p = 0;
  gSEARCH_RECNUM = 0;
  // Number 0 leads to the first of several equal keys. The place can be the end of a block, so it
  // is moved on to a real entry before the comparison.
  if (!_LOCATE(index, static_cast<const u8*>(key), 0, &b, &p) || !_NORMALISE(index, &b, &p)) return 0;
  if (_KCMP(index, static_cast<const u8*>(key), _ENTRY_AT(index, b, p)) != 0) return 0;
  if (block) *block = b;
  if (position) *position = p;
  return 1;
}

u8 ZTB_IDX_FIND_NEXT_BY_KEY(ZTBINDEX* index, const void* key, u32* block, u32* position) {
  if (!index || !key || !block || !position) return 0;
  if (!_NEXT(index, block, position)) return 0;
  // Equal keys lie side by side, so the first different one ends the run. The place has already
  // moved on by then, so go on only after a 1.
  return _KCMP(index, static_cast<const u8*>(key), _ENTRY_AT(index, *block, *position)) == 0;
}

// ---- record-number sets ----

u32* ZTB_IDX_FIND_RECORDS(ZTBINDEX* index, const void* keyArg, u16 op, u32* count) {
  if (count) *count = 0;
  if (!index) return nullptr;
  const u8* key = static_cast<const u8*>(keyArg);
  std::vector<u32> v;
  u32 b0 = 0, p0 = 0, b1 = 0, p1 = 0;
  bool readable = true;
  auto exact = [&](const u8* e) {
    // Case-sensitive text is ordered case-blind; equality still regards case.
    if (!(index->field.flags & kZTB_FF_CASE)) return true;
    return _ZTB_COMPARE(index->field.type, e, 0, key, 0, index->field.size, kZTB_OP_EQUAL, &index->field) == 0;
  };
  auto all = [](const u8*) { return true; };
  auto upTo = [&](u32 bEnd, u32 pEnd) {
    u32 b = 0, p = 0;
    if (!_NORMALISE(index, &b, &p)) return;
    do {
      // The end place itself is excluded, and it may lie past the last entry of its block.
      if (b > bEnd || (b == bEnd && p >= pEnd)) return;
      v.push_back(_RECNUM(index, _ENTRY_AT(index, b, p)));
    } while (_NEXT(index, &b, &p));
  };
  auto test = [&](u16 o, bool want) {
    u32 b = 0, p = 0;
    if (!_NORMALISE(index, &b, &p)) return;
    do {
      const u8* e = _ENTRY_AT(index, b, p);
      // _ZTB_COMPARE answers 0 when the operator is met, also for operators that do not order
      // anything, such as contains.
      bool match = _ZTB_COMPARE(index->field.type, e, 0, key, 0, index->field.size, o, &index->field) == 0;
      if (match == want) v.push_back(_RECNUM(index, e));
    } while (_NEXT(index, &b, &p));
  };
  auto equal = [&]() {
    std::vector<u32> eq;
    // No key gives no matches, so "not equal" without a key returns the numbers of all entries.
    if (!key) return eq;
    _BOUNDS(index, key, &b0, &p0, &b1, &p1, &readable);
    u32 b = b0, p = p0;
    if (!_NORMALISE(index, &b, &p)) return eq;
    do {
      if (b > b1 || (b == b1 && p >= p1)) break;
      const u8* e = _ENTRY_AT(index, b, p);
      if (exact(e)) eq.push_back(_RECNUM(index, e));
    } while (_NEXT(index, &b, &p));
    return eq;
  };
  switch (op) {
    case kZTB_OP_EQUAL: v = equal(); break;
    // Built as a difference of sets, so the numbers come out ascending instead of in key order.
    case kZTB_OP_NOT_EQUAL: v = _MINUS(_ALL(index), equal()); break;
    case kZTB_OP_LESS:
    case kZTB_OP_LESS_EQUAL:
      if (!key) break;
      _BOUNDS(index, key, &b0, &p0, &b1, &p1, &readable);
      // With keys 10, 20, 20, 30 and a search for 20, "less" stops before the first 20 and gives
      // 10. "Less or equal" stops behind the last and gives 10, 20, 20.
      if (op == kZTB_OP_LESS) upTo(b0, p0); else upTo(b1, p1);
      break;
    case kZTB_OP_GREATER:
    case kZTB_OP_GREATER_EQUAL:
      if (!key) break;
      _BOUNDS(index, key, &b0, &p0, &b1, &p1, &readable);
      // The mirror of the case above: "greater" starts behind the last equal key and "greater or
      // equal" at the first.
      if (op == kZTB_OP_GREATER) _COLLECT(index, b1, p1, &v, all); else _COLLECT(index, b0, p0, &v, all);
      break;
    case kZTB_OP_BEGINS:
      if (!key) break;
      gSEARCH_RECNUM = 0;
      if (!_LOCATE(index, key, 0, &b0, &p0)) break;
      // Texts that begin with the key follow the key's own place in the order, so the walk can end
      // at the first entry that does not match.
      _COLLECT(index, b0, p0, &v, [&](const u8* e) {
        return _ZTB_COMPARE(index->field.type, e, 0, key, 0, index->field.size, kZTB_OP_BEGINS, &index->field) == 0;
      });
      break;
    case kZTB_OP_CONTAINS:
    case kZTB_OP_ENDS:
      // The index order is no help for a text in the middle or at the end, so each entry is
      // tested.
      if (key) test(op, true);
      break;
    case kZTB_OP_NOT_CONTAINS:
      // The scan covers entries of this index, so records without an entry are not in the result.
      if (key) test(kZTB_OP_CONTAINS, false);
      break;
    case 16: {
      ZTBINDEX* ids = _ID_INDEX(index);
      // Gives the records that the record-header index knows and this index has no entry for.
      // Asked of the record-header index itself, the result is empty.
      if (ids && ids != index) v = _MINUS(_ALL(ids), _ALL(index));
      break;
    }
    case 17:
      v = _ALL(index);
      std::sort(v.begin(), v.end());
      break;
    default: break;
  }
  return reinterpret_cast<u32*>(_RESULT(v, count));
}

u32* ZTB_IDX_FIND_RECORDS_BY_RANGE(ZTBINDEX* index, const void* from, const void* to, u32* count) {
  if (count) *count = 0;
  if (!index || !from || !to) return nullptr;
  u32 b0 = 0, p0 = 0, bx = 0, px = 0, b1 = 0, p1 = 0;
  bool readable = true;
  _BOUNDS(index, static_cast<const u8*>(from), &b0, &p0, &bx, &px, &readable);
  // If every key is below `from`, there is no entry to start at and the range is empty.
  if (!_NORMALISE(index, &b0, &p0)) return nullptr;
  u32 tb = 0, tp = 0;
  _BOUNDS(index, static_cast<const u8*>(to), &tb, &tp, &b1, &p1, &readable);
  std::vector<u32> v;
  u32 b = b0, p = p0;
  do {
    // Both ends are included: with keys 10, 20, 20, 30, the range 15 to 20 gives both 20s. When
    // `from` is above `to`, the start is already at or past the end and nothing is taken.
    if (b > b1 || (b == b1 && p >= p1)) break;
    v.push_back(_RECNUM(index, _ENTRY_AT(index, b, p)));
  } while (_NEXT(index, &b, &p));
  return reinterpret_cast<u32*>(_RESULT(v, count));
}

u32* ZTB_IDX_GET_ALL_RECNUMS(ZTBINDEX* index, u32* count) {
  if (count) *count = 0;
  if (!index) return nullptr;
  std::vector<u32> v = _ALL(index);
  // Ascending record numbers, where the walk itself delivers them in key order.
  std::sort(v.begin(), v.end());
  return reinterpret_cast<u32*>(_RESULT(v, count));
}

u8* ZTB_IDX_GET_ALL_DATA(ZTBINDEX* index, u32* count) {
  if (count) *count = 0;
  if (!index || !index->entryCount) return nullptr;
  u32 ks = _KS(index);
  // The keys are packed one after another in index order, without their record numbers. A total
  // beyond 32 bits is refused, since the allocation takes a u32 size.
  u64 bytes = u64(index->entryCount) * ks;
  if (bytes > 0xFFFFFFFFull) return nullptr;
  u8* out = static_cast<u8*>(MEM_NEW_PTR(u32(bytes), kMEM_PTR));
  if (!out) return nullptr;
  u32 n = 0, b = 0, p = 0;
  if (_NORMALISE(index, &b, &p)) {
    do {
      std::memcpy(out + u64(n) * ks, _ENTRY_AT(index, b, p), ks);
      // The limit on n in the loop condition keeps the copy inside the buffer, which was sized
      // from entryCount.
      n++;
    } while (n < index->entryCount && _NEXT(index, &b, &p));
  }
  // The count is what was copied, which is less than entryCount if a block could not be loaded on
  // the way. The caller owns the block.
  if (count) *count = n;
  return out;
}
