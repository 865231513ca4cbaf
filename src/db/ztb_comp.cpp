// Field comparators, the tie-break search and the record sort callbacks. Values are read through
// copies since fields lie at any offset; texts are compared in place unless their length byte
// claims more than the field holds, in which case a cut copy is compared.
#include "db/ztb_comp.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "db/ztb_hook.h"
#include "framework/mem.h"
#include "framework/qvd.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls_adr.h"

// Orders and matches typed field values for single comparisons, for a binary search over key
// entries and for sorting records by several keys. A field's type and operator pick a comparator,
// unless the field has a registered procedure of its own, which then takes its place. Comparators
// learn the operator and field size from a context filled in by the comparing or searching
// function. This variable is state shared with the search: it breaks ties between entries with
// equal keys, so it has to hold the wanted record number before a search starts.
u32 gSEARCH_RECNUM = 0;

namespace {

// The list is built on first use, so a procedure can be registered even while other static objects
// are still being constructed. Entries are only ever appended, which keeps slot numbers already
// handed out valid.
std::vector<ZTBCOMPAREPROC>& _PROCS() {
  static std::vector<ZTBCOMPAREPROC> procs;
  return procs;
}

template <typename T>
T _GET(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Compares instead of subtracting, because a difference could wrap or lose bits in the i16 result.
template <typename T>
i16 _ORDER(T a, T b) {
  return a > b ? 1 : a < b ? -1 : 0;
}

// Reduces the result to its sign before narrowing: 65536 cut straight to i16 would become 0 and
// read as equal.
i16 _SIGN(i32 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

const u8* _B(const void* bBase, u32 off) { return static_cast<const u8*>(bBase) + off; }

// A length-prefixed text of a field of `size` bytes, cut to what the field holds.
class FieldText {
 public:
  // One byte of the field is the length, so 32 bytes hold at most 31 characters. A length byte of
  // 200 there yields a copy of length 31. The length byte is read even when size is 0.
  FieldText(const void* p, u32 size) : p_(static_cast<const u8*>(p)) {
    u32 room = size ? size - 1 : 0;
    if (room > 255) room = 255;
    if (p_[0] > room) {
      std::memcpy(copy_ + 1, p_ + 1, room);
      copy_[0] = u8(room);
      p_ = copy_;
    }
  }
  // The pointer may lead into this object's own buffer or into the source field, so it is good
  // only while both exist.
  ConstStringPtr get() const { return p_; }

 private:
  const u8* p_;
  Str255 copy_;
};

// NaN sorts after every number and equals another NaN, so that sorted arrays stay ordered.
template <typename F>
i16 _FLOAT_ORDER(F a, F b) {
  // Every plain comparison with NaN is false, so without this test NaN would look equal to all
  // numbers and the order would no longer be consistent.
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? 0 : na ? 1 : -1;
  return a > b ? 1 : b > a ? -1 : 0;
}

enum class TextOp { kMatch, kBegin, kInstring, kEnd };

// Shared body of the text comparators. kMatch gives a full order, while kInstring only says found
// (0) or not found (-1). The partial matches pass the entry's text first and the key's second, the
// reverse of kMatch.
i16 _TEXT(const void* a, const void* bBase, ZTBCOMPCONTEXT* c, u32 off, TextOp op, bool exact) {
  // words[2] must carry the field size, whoever fills in the context. Without a context the text
  // is taken as a full 256-byte field.
  u32 size = c ? c->words[2] : 256;
  FieldText ta(a, size), tb(_B(bBase, off), size);
  ConstStringPtr sa = ta.get(), sb = tb.get();
  switch (op) {
    case TextOp::kBegin: return _SIGN(exact ? STR_COMPARE_BEGIN_CASE(sb, sa) : STR_COMPARE_BEGIN(sb, sa));
    case TextOp::kInstring: return (exact ? STR_INSTR_CASE(sb, sa) : STR_INSTR(sb, sa)) ? 0 : -1;
    case TextOp::kEnd: return _SIGN(exact ? STR_COMPARE_END_CASE(sb, sa) : STR_COMPARE_END(sb, sa));
    case TextOp::kMatch: break;
  }
  // For a sort by length the length byte decides first and the characters only break ties, so "b"
  // comes before "aa".
  if (c && c->op == kZTB_OP_SORT_LENGTH && sa[0] != sb[0]) return sa[0] > sb[0] ? 1 : -1;
  return _SIGN(exact ? STR_COMPARE_CASE(sa, sb) : STR_COMPARE(sa, sb));
}

}  // namespace

// Returns a slot counted from 1, leaving 0 to mean no procedure. Registering the same procedure
// again returns its existing slot.
u32 ZTB_COMP_PROC_REGISTER(ZTBCOMPAREPROC proc) {
  if (!proc) return 0;
  auto& procs = _PROCS();
  for (u32 i = 0; i < procs.size(); i++) {
    if (procs[i] == proc) return i + 1;
  }
  procs.push_back(proc);
  return u32(procs.size());
}

// Slot 0 and slots beyond the list give null, which callers take as a cue to fall back to the
// comparator for the type.
ZTBCOMPAREPROC _ZTB_COMP_PROC(u32 slot) {
  auto& procs = _PROCS();
  return slot && slot <= procs.size() ? procs[slot - 1] : nullptr;
}

// Sets the convention for the comparators here: a points straight at the value, while b is the
// start of an entry to which off must still be added. The result is 1 when a is greater, -1 when
// it is smaller and 0 when they are equal.
i16 _ZTB_BS_UL(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<u32>(a), _GET<u32>(_B(b, off)));
}
i16 _ZTB_BS_US(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<u16>(a), _GET<u16>(_B(b, off)));
}
i16 _ZTB_BS_L(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<i32>(a), _GET<i32>(_B(b, off)));
}
i16 _ZTB_BS_S(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<i16>(a), _GET<i16>(_B(b, off)));
}
i16 _ZTB_BS_FLOAT(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _FLOAT_ORDER(_GET<f32>(a), _GET<f32>(_B(b, off)));
}
i16 _ZTB_BS_DOUBLE(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _FLOAT_ORDER(_GET<f64>(a), _GET<f64>(_B(b, off)));
}
i16 _ZTB_BS_STR_NC_MATCH(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kMatch, false);
}
i16 _ZTB_BS_STR_NC_BEGIN(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kBegin, false);
}
i16 _ZTB_BS_STR_NC_INSTRING(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kInstring, false);
}
i16 _ZTB_BS_STR_NC_END(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kEnd, false);
}
i16 _ZTB_BS_STR_CS_MATCH(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kMatch, true);
}
i16 _ZTB_BS_STR_CS_BEGIN(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kBegin, true);
}
i16 _ZTB_BS_STR_CS_INSTRING(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kInstring, true);
}
i16 _ZTB_BS_STR_CS_END(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _TEXT(a, b, c, off, TextOp::kEnd, true);
}

// Both addresses are turned into text and compared as such, so the order follows the written form
// and not the numeric value.
i16 _ZTB_BS_ADDRESS(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  CLS_ADR x, y;
  std::memcpy(&x, a, sizeof(x));
  std::memcpy(&y, _B(b, off), sizeof(y));
  Str255 tx, ty;
  CLS_ADR_TO_STRING(&x, tx);
  CLS_ADR_TO_STRING(&y, ty);
  return _SIGN(STR_COMPARE(tx, ty));
}

// Only the name takes part, so two specs with the same name are equal whatever their other members
// hold.
i16 _ZTB_BS_FSPEC(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  constexpr u32 kName = offsetof(QVFSSPEC, name);
  FieldText ta(static_cast<const u8*>(a) + kName, 256), tb(_B(b, off) + kName, 256);
  return _SIGN(STR_COMPARE(ta.get(), tb.get()));
}

// The hook receives the entry's value first and the key's second, the reverse of this function's
// own arguments.
i16 _ZTB_BS_BLOB(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  return _ZTB_CALL_BLOB_COMPARE(c ? c->fieldId : 0, _B(b, off), a, c ? c->op : 0);
}

i16 _ZTB_BS_BOOL(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<i8>(a), _GET<i8>(_B(b, off)));
}

// Bytes are compared from the most significant down and the first difference decides: 1:02:00:00
// is after 1:01:59:24 because 2 beats 1 in the minutes.
i16 _ZTB_BS_TIME(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = _B(b, off);
  for (int i = 0; i < 4; i++) {  // hours, minutes, seconds, frames
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  }
  return 0;
}

// QVT_AFTER answers only yes or no, so equality has to be settled first, by comparing the bytes.
i16 _ZTB_BS_CPT(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  QVT x = _GET<QVT>(a), y = _GET<QVT>(_B(b, off));
  if (std::memcmp(&x, &y, sizeof(QVT)) == 0) return 0;
  return QVT_AFTER(&x, &y) ? 1 : -1;
}

i16 _ZTB_BS_CPD(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  QVD x = _GET<QVD>(a), y = _GET<QVD>(_B(b, off));
  return QVD_COMPARE(&x, &y);
}

i16 _ZTB_BS_RECORD(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<u32>(a), _GET<u32>(_B(b, off)));
}

// The name starts at byte 60 and takes 36 bytes, length byte included, so the value must span 96
// bytes. _READS demands the same number, and the two must change together.
i16 _ZTB_BS_CONTAINER(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  constexpr u32 kName = 60;
  FieldText ta(static_cast<const u8*>(a) + kName, 36), tb(_B(b, off) + kName, 36);
  return _SIGN(STR_COMPARE(ta.get(), tb.get()));
}

// The operator changes what is compared: equality asks whether a's start fits schedule b, less and
// greater set b's start against a's start or end, and other operators compare whole schedules.
// Without memory the result is 1, so the pair does not count as equal.
i16 _ZTB_BS_CPS(const void* a, const void* b, ZTBCOMPCONTEXT* c, u32 off) {
  // Schedules are large: compare through heap copies rather than two 1364-byte stack records.
  QVS* x = static_cast<QVS*>(MEM_NEW_PTR(2 * sizeof(QVS), kMEM_CLEAR));
  if (!x) return 1;
  // Both schedules share one block, so the single dispose below releases them together.
  QVS* y = x + 1;
  std::memcpy(x, a, sizeof(QVS));
  std::memcpy(y, _B(b, off), sizeof(QVS));
  i16 r;
  switch (c ? c->op : 0) {
    case kZTB_OP_EQUAL:
    // Both operators give 0 for a fit and -1 otherwise. Telling equal from not equal is left to
    // whoever reads the result.
    case kZTB_OP_NOT_EQUAL: r = QVS_QVT_FITS(&x->start, y) == 0 ? 0 : -1; break;
    case kZTB_OP_LESS: r = QVT_COMPARE(&y->start, &x->start, nullptr); break;
    case kZTB_OP_GREATER: r = QVT_COMPARE(&y->start, &x->end, nullptr); break;
    default: r = _SIGN(QVS_COMPARE(x, y)); break;
  }
  MEM_DISPOSE_PTR(&x);
  return r;
}

i16 _ZTB_BS_SYNCHRO(const void* a, const void* b, ZTBCOMPCONTEXT*, u32 off) {
  return _ORDER(_GET<u32>(a), _GET<u32>(_B(b, off)));
}

// The operator and case setting matter here only for text types. Other comparators that depend on
// the operator read it from the context. An unknown type gives null, which callers must check
// before calling.
ZTBCOMPAREPROC _ZTB_COMPARATOR(u16 type, u16 op, bool caseExact) {
  switch (type) {
    case kZTB_FT_RECREF:
    case kZTB_FT_U32:
    case kZTB_FT_HEX:
    case kZTB_FT_DAY:
    case kZTB_FT_ACCESS: return _ZTB_BS_UL;
    case kZTB_FT_U16: return _ZTB_BS_US;
    case kZTB_FT_I32: return _ZTB_BS_L;
    case kZTB_FT_I16: return _ZTB_BS_S;
    case kZTB_FT_FLOAT: return _ZTB_BS_FLOAT;
    case kZTB_FT_DOUBLE: return _ZTB_BS_DOUBLE;
    case kZTB_FT_STR15:
    case kZTB_FT_STR31:
    case kZTB_FT_STR63:
    case kZTB_FT_STR255:
    case kZTB_FT_PASSWORD:
      switch (op) {
        case kZTB_OP_BEGINS: return caseExact ? _ZTB_BS_STR_CS_BEGIN : _ZTB_BS_STR_NC_BEGIN;
        case kZTB_OP_CONTAINS:
        // Contains and its negation share one comparator, so 0 means found for both and the caller
        // has to invert the answer for the negation.
        case kZTB_OP_NOT_CONTAINS: return caseExact ? _ZTB_BS_STR_CS_INSTRING : _ZTB_BS_STR_NC_INSTRING;
        case kZTB_OP_ENDS: return caseExact ? _ZTB_BS_STR_CS_END : _ZTB_BS_STR_NC_END;
        default: return caseExact ? _ZTB_BS_STR_CS_MATCH : _ZTB_BS_STR_NC_MATCH;
      }
    case kZTB_FT_ADDRESS: return _ZTB_BS_ADDRESS;
    case kZTB_FT_FSSPEC: return _ZTB_BS_FSPEC;
    case kZTB_FT_BLOB: return _ZTB_BS_BLOB;
    case kZTB_FT_BOOL: return _ZTB_BS_BOOL;
    case kZTB_FT_TIMECODE: return _ZTB_BS_TIME;
    case kZTB_FT_QVT: return _ZTB_BS_CPT;
    case kZTB_FT_QVD: return _ZTB_BS_CPD;
    case kZTB_FT_RECHEADER: return _ZTB_BS_RECORD;
    case kZTB_FT_CONTAINER: return _ZTB_BS_CONTAINER;
    case kZTB_FT_SCHEDULE: return _ZTB_BS_CPS;
    case kZTB_FT_SYNCHRO: return _ZTB_BS_SYNCHRO;
    default: return nullptr;
  }
}

namespace {

// Bytes a comparator of the type reads from each value: a field smaller than that cannot be
// compared by type (it came from a damaged description), only by a procedure of its own.
u32 _READS(u16 type) {
  switch (type) {
    case kZTB_FT_STR15:
    case kZTB_FT_STR31:
    case kZTB_FT_STR63:
    case kZTB_FT_STR255:
    case kZTB_FT_PASSWORD:
    case kZTB_FT_BOOL: return 1;
    case kZTB_FT_BLOB: return 0;
    case kZTB_FT_CONTAINER: return 96;
    default: {
      u32 size = 0;
      switch (type) {
        case kZTB_FT_U16:
        case kZTB_FT_I16: size = 2; break;
        case kZTB_FT_RECHEADER:
        case kZTB_FT_SYNCHRO: size = 4; break;
        case kZTB_FT_QVT: size = 8; break;
        case kZTB_FT_QVD: size = 16; break;
        case kZTB_FT_ADDRESS: size = sizeof(CLS_ADR); break;
        case kZTB_FT_FSSPEC: size = sizeof(QVFSSPEC); break;
        case kZTB_FT_SCHEDULE: size = sizeof(QVS); break;
        case kZTB_FT_DOUBLE: size = 8; break;
        default: size = 4; break;
      }
      return size;
    }
  }
}

}  // namespace

i16 _ZTB_COMPARE(u16 type, const void* aBase, u32 aOffset, const void* bBase, u32 bOffset, u32 size, u16 op,
                 const ZTBFIELD* field) {
  // The third word is the field size that _TEXT relies on. The second and fourth are the offsets
  // of b and a.
  ZTBCOMPCONTEXT c{type, op, {size, bOffset, size, aOffset}, field ? field->id : 0};
  const u8* a = static_cast<const u8*>(aBase) + aOffset;
  if (field && field->compareSlot) {
    ZTBCOMPAREPROC own = _ZTB_COMP_PROC(field->compareSlot);
    // The field's own procedure gets b already moved to the value and an offset of 0, and no size
    // check is made for it. In a search the same procedure gets the entry start and a real offset,
    // so it must add off itself.
    if (own) return own(a, _B(bBase, bOffset), &c, 0);
  }
  ZTBCOMPAREPROC cmp = _ZTB_COMPARATOR(type, op, field && (field->flags & kZTB_FF_CASE));
  // A pair that cannot be compared gives 1, so it is never mistaken for equal.
  if (!cmp || size < _READS(type)) return 1;
  return cmp(a, bBase, &c, bOffset);
}

// Checks the entry layout, then hands over to the general search. On refusal the position is set
// to 0 and the result is 0. The position is also an input: the search starts from the index it
// holds.
u8 _ZTB_BS(u16 type, u32* position, const void* entries, u32 entrySize, u32 keyOffsetInEntry, const void* keyBase,
           u32 size, u32 keyOffset, u16 op, const ZTBFIELD* field, u32 count) {
  ZTBCOMPAREPROC cmp = nullptr;
  if (field && field->compareSlot) cmp = _ZTB_COMP_PROC(field->compareSlot);
  // Case is passed as false whatever the field's flags say, so text entries must be in the order
  // of the caseless comparator.
  if (!cmp) cmp = _ZTB_COMPARATOR(type, op, false);
  // After the key, each entry needs 4 more bytes for its record number: a 32-byte key at offset 0
  // takes entries of at least 36 bytes. The sum is done in 64 bits so that large values cannot
  // wrap round and pass.
  if (!cmp || (!(field && field->compareSlot) && size < _READS(type)) ||
      u64(keyOffsetInEntry) + size + 4 > entrySize) {
    if (position) *position = 0;
    return 0;
  }
  ZTBCOMPCONTEXT c{type, op, {entrySize, keyOffsetInEntry, size, keyOffset}, field ? field->id : 0};
  return _ZTB_BSEARCH_EXEXTENDED(static_cast<const u8*>(keyBase) + keyOffset, position, entries, entrySize, cmp, &c,
                                 keyOffsetInEntry, count);
}

// Entries must be sorted by key and, within equal keys, by rising record number, held in their
// last 4 bytes. A result of 1 means an equal key was met, not that the record was found. The
// position is then the matching entry or the place where the key and record number would go.
u8 _ZTB_BSEARCH_EXEXTENDED(const void* key, u32* position, const void* array, u32 elementSize,
                           ZTBCOMPAREPROC comparator, ZTBCOMPCONTEXT* context, u32 offset, u32 count) {
  u32 dummy = 0;
  if (!position) position = &dummy;
  if (!array || !comparator || elementSize < 4) {
    *position = 0;
    return 0;
  }
  // A count of 0 does not mean empty. It asks for the count to be worked out from the memory
  // block.
  if (count == 0) count = MEM_DB_OBJCOUNT(array, elementSize);
  const u8* base = static_cast<const u8*>(array);
  auto element = [&](i64 i) { return base + u64(i) * elementSize; };
  auto recnum = [&](i64 i) { return _GET<u32>(element(i) + elementSize - 4); };
  // Signed 64-bit bounds let upper drop to -1, for an empty array or when the search moves left of
  // entry 0, without wrapping.
  i64 lower = *position;
  i64 upper = i64(count) - 1;
  if (lower > i64(count)) {
    *position = count;
    return 0;
  }
  if (upper < lower) {
    *position = u32(lower);
    return 0;
  }
  bool met = false;
  while (upper >= lower) {
    i64 middle = (lower + upper) / 2;
    *position = u32(middle);
    i16 c = comparator(key, element(middle), context, offset);
    if (c == 0) {
      met = true;
      u32 rn = recnum(middle);
      if (rn == gSEARCH_RECNUM) {
        i64 p = middle;
        // Back over equal entries of the same record number, so the answer is the first of them.
        while (p > 0 && recnum(p - 1) == gSEARCH_RECNUM && comparator(key, element(p - 1), context, offset) == 0) p--;
        *position = u32(p);
        return 1;
      }
      // With equal keys of records 2, 5 and 9 and 6 wanted, 5 sends the search right and 9 sends
      // it left, ending at position 2 with result 1. With 0 wanted and no record numbered 0, it
      // ends at the first equal entry.
      if (rn < gSEARCH_RECNUM) lower = middle + 1; else upper = middle - 1;
    } else if (c < 0) {
      upper = middle - 1;
    } else {
      lower = middle + 1;
    }
  }
  *position = u32(lower);
  return met ? 1 : 0;
}

// Keys are tried in order and the first that differs decides. Keys naming a missing field, or one
// that does not fit the record, are skipped. Records that tie on every key give 0.
i16 _ZTB_SORT_IT(u32 i, u32 j, void* context) {
  const ZTBSORTCONTEXT* s = static_cast<const ZTBSORTCONTEXT*>(context);
  const u8* ri = s->records + u64(i) * s->recordSize;
  const u8* rj = s->records + u64(j) * s->recordSize;
  for (i16 k = 0; k < s->keyCount; k++) {
    const ZTBSORTKEY& key = s->keys[k];
    if (key.field >= s->fieldCount) continue;
    const ZTBFIELD* f = &s->fields[key.field];
    // The byte right after the field is read as its flag, so it must lie inside the record too: a
    // field of 4 bytes at offset 8 needs a record of at least 13.
    if (u64(f->offset) + f->size >= s->recordSize) continue;
    u16 op = (f->flags & kZTB_FF_LENGTH_SORT) ? kZTB_OP_SORT_LENGTH : kZTB_OP_SORT;
    i16 r;
    // A registered procedure sees both values whatever their flag bits say. The flags are
    // consulted only when comparing by type.
    if (f->compareSlot && _ZTB_COMP_PROC(f->compareSlot)) {
      r = _ZTB_COMPARE(f->type, ri, f->offset, rj, f->offset, f->size, op, f);
    } else {
      // When bit 0 is clear in both records the key counts as a tie and the values are not looked
      // at. When just one has it set, that record is the greater, so it comes later, or earlier
      // under a descending key.
      bool fi = ri[f->offset + f->size] & 1, fj = rj[f->offset + f->size] & 1;
      if (!fi && !fj) continue;
      if (fi != fj) r = fi ? 1 : -1;
      else r = _ZTB_COMPARE(f->type, ri, f->offset, rj, f->offset, f->size, op, f);
    }
    if (r) return key.descending ? i16(-r) : r;
  }
  return 0;
}

// Moves whole records, flag bytes included. The scratch buffer must hold at least one record and
// is overwritten by each swap.
void _ZTB_SWAP_IT(u32 i, u32 j, void* context) {
  const ZTBSORTCONTEXT* s = static_cast<const ZTBSORTCONTEXT*>(context);
  u8* ri = s->records + u64(i) * s->recordSize;
  u8* rj = s->records + u64(j) * s->recordSize;
  std::memcpy(s->scratch, ri, s->recordSize);
  std::memcpy(ri, rj, s->recordSize);
  std::memcpy(rj, s->scratch, s->recordSize);
}

// Orders records by the u32 in their first 4 bytes, unlike search entries, which keep the record
// number at the end.
i16 _ZTB_REC_COMPARE(u32 i, u32 j, void* context) {
  const ZTBRECSORTCONTEXT* s = static_cast<const ZTBRECSORTCONTEXT*>(context);
  return _ORDER(_GET<u32>(s->records + u64(i) * s->recordSize), _GET<u32>(s->records + u64(j) * s->recordSize));
}

// Reads its context as ZTBRECSORTCONTEXT, so it belongs with _ZTB_REC_COMPARE and must not be
// paired with the field sort's callback.
void _ZTB_REC_SWAP(u32 i, u32 j, void* context) {
  const ZTBRECSORTCONTEXT* s = static_cast<const ZTBRECSORTCONTEXT*>(context);
  u8* ri = s->records + u64(i) * s->recordSize;
  u8* rj = s->records + u64(j) * s->recordSize;
  std::memcpy(s->scratch, ri, s->recordSize);
  std::memcpy(ri, rj, s->recordSize);
  std::memcpy(rj, s->scratch, s->recordSize);
}
