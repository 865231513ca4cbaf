// Query by example: making and changing query blocks, the record test and the text form.
#include "db/ztb_query.h"

#include <cstring>

#include "db/ztb_base.h"
#include "db/ztb_comp.h"
#include "db/ztb_curs.h"
#include "framework/mem.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

// Field id of the record header; the code below gives it a 4-byte value whatever size its key
// states.
constexpr u32 kNULL = FOURCC("NULL");
constexpr i16 kQUERY_TEXTS = 9205;

ZTBQUERYKEY* _KEYS(const ZTBQUERY* q) {
  return reinterpret_cast<ZTBQUERYKEY*>(reinterpret_cast<u8*>(const_cast<ZTBQUERY*>(q)) + kZTB_QUERY_HEAD);
}
// The images have no stored offsets, so their places follow from keyCount and recordSize, which
// must not change once the block is made. With 3 keys and a recordSize of 100 the keys fill bytes
// 20 to 91, the from image starts at 92 and the to image at 192.
u8* _FROM(const ZTBQUERY* q) { return reinterpret_cast<u8*>(_KEYS(q) + q->keyCount); }
u8* _TO(const ZTBQUERY* q) { return _FROM(q) + q->recordSize; }

// Bytes of a key's value and where it lies in the images: the record id for the header field, the
// referenced record's id before a relation field, else the field itself.
void _VALUE_PLACE(const ZTBQUERYKEY* k, u32 keyBits, u32* offset, u32* size) {
  // The header test comes first, so the id bit makes no difference for a header key.
  if (k->fieldId == kNULL) {
    *offset = k->offset;
    *size = 4;
  } else if (keyBits & kZTB_QK_RELID) {
    *offset = k->offset >= 4 ? k->offset - 4 : 0;
    *size = 4;
  } else {
    *offset = k->offset;
    *size = k->size;
  }
}

// A key whose place lies outside the images is never trusted (a block from a peer).
bool _KEY_FITS(const ZTBQUERY* q, const ZTBQUERYKEY* k) {
  // The extra byte is the flag byte right after the value, which the empty and filled operators
  // read. A field at offset 10 with size 4 therefore needs a recordSize of at least 15. The sum is
  // made in 64 bits so that a huge offset cannot wrap around and pass.
  return u64(k->offset) + k->size + 1 <= q->recordSize || (k->fieldId == kNULL && u64(k->offset) + 4 <= q->recordSize);
}

// The same bound against the description, since the record under test is read at the key's offset
// too.
bool _KEY_FITS_IN(const ZTBQUERYKEY* k, const ZTBDESC* d) {
  return u64(k->offset) + k->size + 1 <= d->recordSize;
}

// Copies the bytes out, so the address need not be aligned.
u32 _U32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// One key against one record.
bool _KEY_FITS_RECORD(const ZTBQUERY* q, const ZTBQUERYKEY* k, const ZTBFIELD* f, const u8* record) {
  const u8* from = _FROM(q);
  const u8* to = _TO(q);
  // By id only equal and not equal have a meaning; any other operator fits nothing. The field's
  // own type is ignored, and an offset below 4 would reach in front of the record.
  if (k->flags & kZTB_QK_RELID) {
    if (k->offset < 4) return false;
    i16 c = _ZTB_COMPARE(kZTB_FT_U32, record, k->offset - 4, from, k->offset - 4, 4, kZTB_OP_EQUAL, nullptr);
    if (k->op == kZTB_OP_EQUAL) return c == 0;
    if (k->op == kZTB_OP_NOT_EQUAL) return c != 0;
    return false;
  }
  // A negative result puts the record's value below the example, a positive one above it.
  auto cmp = [&](const u8* image, u16 op) {
    return _ZTB_COMPARE(k->type, record, k->offset, image, k->offset, k->size, op, f);
  };
  switch (k->op) {
    // The ordering operators all ask for a plain comparison and judge by its sign. Both bounds
    // belong to the range: from 10 to 20, the values 10 and 20 fit here and fail the outside test.
    case kZTB_QOP_RANGE: return cmp(from, kZTB_OP_EQUAL) >= 0 && cmp(to, kZTB_OP_EQUAL) <= 0;
    case kZTB_QOP_OUTSIDE: return cmp(from, kZTB_OP_EQUAL) < 0 || cmp(to, kZTB_OP_EQUAL) > 0;
    case kZTB_OP_LESS: return cmp(from, kZTB_OP_EQUAL) < 0;
    case kZTB_OP_GREATER: return cmp(from, kZTB_OP_EQUAL) > 0;
    case kZTB_OP_LESS_EQUAL: return cmp(from, kZTB_OP_EQUAL) <= 0;
    case kZTB_OP_GREATER_EQUAL: return cmp(from, kZTB_OP_EQUAL) >= 0;
    // For these operators zero means a match, so the two negated ones below fit on any other
    // result.
    case kZTB_OP_EQUAL:
    case kZTB_OP_BEGINS:
    case kZTB_OP_CONTAINS:
    case kZTB_OP_ENDS: return cmp(from, k->op) == 0;
    case kZTB_OP_NOT_EQUAL:
    case kZTB_OP_NOT_CONTAINS: return cmp(from, k->op) != 0;
    // Reads only the record: the lowest bit of the byte after the value tells whether the field is
    // filled.
    case kZTB_QOP_EMPTY: return !(record[k->offset + k->size] & 1);
    case kZTB_QOP_FILLED: return (record[k->offset + k->size] & 1) != 0;
    default: return false;
  }
}

}  // namespace

// The block comes back cleared, so each key starts with operator 0, unused. No key-count flag is
// set yet; that is left to ZTB_QUERY_CHECK.
ZTBQUERY* ZTB_QUERY_NEW(const ZTBDESC* d) {
  if (!d || (d->fieldCount && !d->fields)) return nullptr;
  // Twice 12 bytes per field makes the 24-byte key, and twice the record size the two images: 3
  // fields and 100 bytes give 20 + 2 * 136 = 292.
  u64 size = kZTB_QUERY_HEAD + 2 * (u64(d->recordSize) + 12 * u64(d->fieldCount));
  if (size > 0x7FFFFFFF) return nullptr;
  ZTBQUERY* q = static_cast<ZTBQUERY*>(MEM_NEW_PTR(u32(size), kMEM_CLEAR));
  if (!q) return nullptr;
  q->flags = (d->flags & 0x20000000) ? u32(kZTB_QF_STORED) : 0u;
  q->size = u32(size);
  q->recordSize = d->recordSize;
  q->keyCount = d->fieldCount;
  ZTBQUERYKEY* keys = _KEYS(q);
  // Keys are laid down in field order. The record test and the text form rely on this when they
  // use one index for both key and field.
  for (u16 i = 0; i < d->fieldCount; i++) {
    const ZTBFIELD& f = d->fields[i];
    keys[i].type = f.type;
    keys[i].offset = f.offset;
    keys[i].size = f.size;
    keys[i].flags = f.flags;
    keys[i].fieldId = f.id;
  }
  return q;
}

ZTBQUERY* ZTB_QUERY_CLONE(const ZTBQUERY* q) { return q ? static_cast<ZTBQUERY*>(MEM_COPY_PTR(q, kMEM_PTR)) : nullptr; }

void ZTB_QUERY_DISPOSE(ZTBQUERY** q) {
  if (q) MEM_DISPOSE_PTR(q);
}

// Tidies the block as well as validating it. Run it after operators change, because the record
// test trusts the flags set here. On failure it stops at once: the flags stay as they were, while
// keys already passed have been tidied.
bool ZTB_QUERY_CHECK(const ZTBDESC* d, ZTBQUERY* q) {
  if (!q || !d) return false;
  u32 used = 0;
  ZTBQUERYKEY* keys = _KEYS(q);
  for (u16 i = 0; i < q->keyCount; i++) {
    ZTBQUERYKEY& k = keys[i];
    // Unused keys are held to this as well, so one foreign field fails the whole query even with
    // operator 0.
    if (!_ZTB_BASE_FIELD_GET(d, k.fieldId) || !_KEY_FITS(q, &k)) {
      SYS_BEEP(0);
      return false;
    }
    if (k.op == 0) {
      std::memset(_FROM(q) + k.offset, 0, k.size);
      std::memset(_TO(q) + k.offset, 0, k.size);
      continue;
    }
    // Only the two range operators read the to value, so for the others it is wiped.
    if (k.op != kZTB_QOP_RANGE && k.op != kZTB_QOP_OUTSIDE) std::memset(_TO(q) + k.offset, 0, k.size);
    used++;
  }
  // Exactly one of the three flags is left set. Going from two used keys to one must drop the old
  // flag before the new one is added.
  q->flags &= ~u32(kZTB_QF_ONE_KEY | kZTB_QF_NO_KEY | kZTB_QF_MORE_KEYS);
  q->flags |= used == 0 ? u32(kZTB_QF_NO_KEY) : used == 1 ? u32(kZTB_QF_ONE_KEY) : u32(kZTB_QF_MORE_KEYS);
  return true;
}

// Only the operators are reset; example values and key bits stay. The no-key flag is not set here,
// but comes with the next ZTB_QUERY_CHECK.
void ZTB_QUERY_CLEAR(ZTBQUERY* q) {
  if (!q) return;
  q->flags &= ~u32(kZTB_QF_ONE_KEY | kZTB_QF_NO_KEY | kZTB_QF_MORE_KEYS);
  for (u16 i = 0; i < q->keyCount; i++) _KEYS(q)[i].op = 0;
}

// The first key with the id wins. Should a field have several keys, the setters reach only that
// one, while the record test weighs them all.
ZTBQUERYKEY* _ZTB_QUERY_GET_KEY(ZTBQUERY* q, u32 fieldId) {
  if (!q) return nullptr;
  for (u16 i = 0; i < q->keyCount; i++) {
    if (_KEYS(q)[i].fieldId == fieldId) return &_KEYS(q)[i];
  }
  return nullptr;
}

// Neither the query nor n is checked: n must be below keyCount.
ZTBQUERYKEY* _ZTB_QUERY_GET_Nth_KEY(ZTBQUERY* q, u16 n) { return &_KEYS(q)[n]; }
u8* _ZTB_QUERY_FROM_IMAGE(ZTBQUERY* q) { return _FROM(q); }
u8* _ZTB_QUERY_TO_IMAGE(ZTBQUERY* q) { return _TO(q); }

// Leaves the values and the key-count flags alone, so a check has to follow before the query is
// used.
bool ZTB_QUERY_SET_KEY_TYPE(ZTBQUERY* q, u32 fieldId, u16 op) {
  ZTBQUERYKEY* k = _ZTB_QUERY_GET_KEY(q, fieldId);
  if (!k) return false;
  k->op = op;
  return true;
}

// 0 stands both for an unused key and for a field without a key.
u16 ZTB_QUERY_GET_KEY_TYPE(ZTBQUERY* q, u32 fieldId) {
  ZTBQUERYKEY* k = _ZTB_QUERY_GET_KEY(q, fieldId);
  return k ? k->op : 0;
}

// Null for from or to leaves that image as it is; otherwise the pointer must supply 4 bytes for an
// id and the full field size for other values. Key bits are only ever added, so passing 0 does not
// remove earlier ones.
bool ZTB_QUERY_SET_KEY_VALUE_EXT(ZTBQUERY* q, u32 fieldId, u16 op, const void* from, const void* to, u32 keyBits) {
  ZTBQUERYKEY* k = _ZTB_QUERY_GET_KEY(q, fieldId);
  if (!k || !_KEY_FITS(q, k)) return false;
  k->op = op;
  k->flags |= keyBits;
  u32 offset = 0, size = 0;
  _VALUE_PLACE(k, keyBits, &offset, &size);
  if (from) std::memcpy(_FROM(q) + offset, from, size);
  if (to) std::memcpy(_TO(q) + offset, to, size);
  return true;
}

bool ZTB_QUERY_SET_KEY_VALUE(ZTBQUERY* q, u32 fieldId, u16 op, const void* from, const void* to) {
  return ZTB_QUERY_SET_KEY_VALUE_EXT(q, fieldId, op, from, to, 0);
}

// Reads at the field's own offset, and the buffers must hold the field's size, or 4 bytes for the
// header.
bool ZTB_QUERY_GET_KEY_VALUE(ZTBQUERY* q, u32 fieldId, void* from, void* to) {
  ZTBQUERYKEY* k = _ZTB_QUERY_GET_KEY(q, fieldId);
  if (!k || !_KEY_FITS(q, k)) return false;
  u32 size = k->fieldId == kNULL ? 4 : k->size;
  if (from) std::memcpy(from, _FROM(q) + k->offset, size);
  if (to) std::memcpy(to, _TO(q) + k->offset, size);
  return true;
}

bool ZTB_QUERY_GET_KEY_VALUE_BASE(ZTBQUERY* q, u32 fieldId, void** from, void** to) {
  return ZTB_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, _ZTB_QUERY_GET_KEY(q, fieldId), from, to);
}

// Hands out pointers into the block itself: writing through them changes the query, and they end
// with it.
bool ZTB_QUERY_GET_KEY_VALUE_BASE_BY_QK(ZTBQUERY* q, ZTBQUERYKEY* k, void** from, void** to) {
  if (!q || !k || !_KEY_FITS(q, k)) return false;
  if (from) *from = _FROM(q) + k->offset;
  if (to) *to = _TO(q) + k->offset;
  return true;
}

// A null value leaves the cleared image in place, so the field is then compared with zero bytes.
ZTBQUERY* ZTB_QUERY_BY_FIELD(const ZTBDESC* d, u32 fieldId, const void* value) {
  if (!d || !_ZTB_BASE_FIELD_GET(d, fieldId)) return nullptr;
  ZTBQUERY* q = ZTB_QUERY_NEW(d);
  if (!q) return nullptr;
  q->flags |= kZTB_QF_ONE_KEY;
  ZTB_QUERY_SET_KEY_VALUE(q, fieldId, kZTB_OP_EQUAL, value, nullptr);
  ZTB_QUERY_CHECK(d, q);
  return q;
}

ZTBQUERY* ZTB_QUERY_BY_RECID(const ZTBDESC* d, u32 recordId) {
  ZTBQUERY* q = ZTB_QUERY_NEW(d);
  if (!q) return nullptr;
  q->flags |= kZTB_QF_ONE_KEY;
  // An id names a single record, so one result is enough.
  q->maxResults = 1;
  ZTB_QUERY_SET_KEY_VALUE(q, kNULL, kZTB_OP_EQUAL, &recordId, nullptr);
  ZTB_QUERY_CHECK(d, q);
  return q;
}

// Works in two passes: the first refuses a query with a key that cannot be tested, the second
// combines the keys of each field into one verdict and then the fields. Normally each field with a
// key to test must fit; with the any flag one fitting field is enough.
bool ZTB_QUERY_RECORD_FITS(const ZTBQUERY* q, const ZTBDESC* d, const void* recordPtr) {
  if (!q || !d || !recordPtr) return false;
  // Skips all tests, so a stale no-key flag would let every record through.
  if (q->flags & kZTB_QF_NO_KEY) return true;
  const bool any = (q->flags & kZTB_QF_ANY) != 0;
  const u8* record = static_cast<const u8*>(recordPtr);
  const ZTBQUERYKEY* keys = _KEYS(q);
  // A used key on a field this description lacks can never be answered: with it, the query
  // would otherwise quietly match every record.
  for (u16 j = 0; j < q->keyCount; j++) {
    if (keys[j].op == 0) continue;
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(d, keys[j].fieldId);
    if (!f || !_KEY_FITS_IN(&keys[j], d) || !_KEY_FITS(q, &keys[j])) return false;
  }
  if (d->fieldCount == 0) return !any;
  for (u16 i = 0; i < d->fieldCount; i++) {
    const ZTBFIELD& f = d->fields[i];
    // The key at the field's own index decides how all keys of that field are combined.
    const bool anyKey = i < q->keyCount && (keys[i].flags & kZTB_QK_ANY);
    // Starts from the verdict that holds until a key overturns it: no fit yet for any-of, fit so
    // far for all-of. The first key that overturns it ends the loop.
    bool considered = false, fits = !anyKey;
    for (u16 j = 0; j < q->keyCount; j++) {
      const ZTBQUERYKEY& k = keys[j];
      // A field whose keys were all answered through an index is not considered, so it cannot
      // refuse a record in the all-fields case.
      if (k.fieldId != f.id || k.op == 0 || (k.flags & kZTB_QK_ANSWERED)) continue;
      considered = true;
      bool one = _KEY_FITS_RECORD(q, &k, &f, record);
      if (anyKey && one) {
        fits = true;
        break;
      }
      if (!anyKey && !one) {
        fits = false;
        break;
      }
    }
    if (!considered) {
      if (any) continue;  // no match through this field
      continue;           // fits in the all-fields case
    }
    // One field can settle the matter early. If the first field fits and the second fails, the
    // all-fields case gives false at the second, the any case true at the first.
    if (!any && !fits) return false;
    if (any && fits) return true;
  }
  // Getting here means no field failed in the all-fields case, or none fitted in the any case.
  return !any;
}

// ---- text ----

namespace {

// STR_ADD takes length-prefixed strings, so the C text is converted first.
void _ADD_C(StringPtr text, const char* c) {
  Str255 p;
  STR_C2P(c, p);
  STR_ADD(text, p);
}

void _ADD_RES(StringPtr text, i16 n) {
  Str255 p;
  GET_IND_STRING(p, kQUERY_TEXTS, n);
  STR_ADD(text, p);
}

// A value as text when no cursor is at hand: numbers, texts and flags plainly, other types by their
// byte count. With a cursor the values are written as its field text gives them.
void _VALUE_TEXT(const ZTBQUERYKEY* k, const u8* image, StringPtr out) {
  out[0] = 0;
  const u8* v = image + k->offset;
  switch (k->type) {
    case kZTB_FT_RECREF:
    case kZTB_FT_U32:
    case kZTB_FT_HEX:
    case kZTB_FT_DAY:
    case kZTB_FT_ACCESS: NUM_TO_STRING(_U32(v), out); break;
    case kZTB_FT_U16: {
      u16 x;
      std::memcpy(&x, v, 2);
      NUM_TO_STRING(x, out);
      break;
    }
    case kZTB_FT_I32: {
      i32 x;
      std::memcpy(&x, v, 4);
      NUM_TO_STRING(x, out);
      break;
    }
    case kZTB_FT_I16: {
      i16 x;
      std::memcpy(&x, v, 2);
      NUM_TO_STRING(x, out);
      break;
    }
    case kZTB_FT_BOOL: NUM_TO_STRING(v[0] ? 1 : 0, out); break;
    case kZTB_FT_RECHEADER: NUM_TO_STRING(_U32(v), out); break;
    case kZTB_FT_STR15:
    case kZTB_FT_STR31:
    case kZTB_FT_STR63:
    case kZTB_FT_STR255:
    // The field size includes the length byte, so a size of 32 allows 31 characters; the limit is
    // capped at 255, and size 0 gives 0 instead of wrapping.
    case kZTB_FT_PASSWORD: STR_COPY_MAX(out, v, u8(k->size > 0 ? (k->size - 1 < 255 ? k->size - 1 : 255) : 0)); break;
    default: NUM_TO_STRING(k->size, out); break;
  }
}

void _KEY_TEXT(ZTBCURSOR* cursor, const ZTBQUERYKEY* k, u8* image, StringPtr out) {
  if (cursor) {
    ZTB_CURS_FIELD_DATA_TO_STRING(cursor, k->fieldId, image + k->offset, out);
  } else {
    _VALUE_TEXT(k, image, out);
  }
}

// Builds the text key by key in field order; a null query gets a text of its own.
void _TO_STRING(ZTBQUERY* q, const ZTBDESC* d, ZTBCURSOR* cursor, StringPtr text) {
  if (!text) return;
  text[0] = 0;
  if (!q) {
    GET_IND_STRING(text, kQUERY_TEXTS, 1);
    return;
  }
  const ZTBQUERYKEY* keys = _KEYS(q);
  for (u16 i = 0; i < q->keyCount; i++) {
    const ZTBQUERYKEY& k = keys[i];
    const char* mid = nullptr;
    switch (k.op) {
      case 1: case 2: case 4: case 11: case 12: case 13: case 14: break;
      case 5: mid = " <> "; break;
      case 6: mid = " < "; break;
      case 7: mid = " > "; break;
      case 8: mid = " <= "; break;
      case 9: mid = " >= "; break;
      // Continues the key loop, not the switch: unused keys and operators without a text form,
      // such as empty and filled, add nothing, not even a joining word.
      default: continue;
    }
    if (!_KEY_FITS(q, &k)) continue;
    // Joins only once something has been written, with a different word for the any case.
    if (text[0]) _ADD_RES(text, (q->flags & kZTB_QF_ANY) ? 2 : 3);
    if (d && i < d->fieldCount) STR_ADD(text, d->fields[i].name);
    Str255 a, b;
    _KEY_TEXT(cursor, &k, _FROM(q), a);
    _KEY_TEXT(cursor, &k, _TO(q), b);
    switch (k.op) {
      case 1:
        _ADD_C(text, ": \"");
        STR_ADD(text, a);
        _ADD_RES(text, 4);
        STR_ADD(text, b);
        _ADD_C(text, "\"");
        break;
      case 2:
        _ADD_C(text, ": < \"");
        STR_ADD(text, a);
        _ADD_RES(text, 2);
        _ADD_C(text, "\"> \"");
        STR_ADD(text, b);
        _ADD_C(text, "\"");
        break;
      case 4:
      case 11:
        _ADD_RES(text, 13);
        STR_ADD(text, a);
        // The stars show where other text may stand: for the value Ab, operator 11 ends in Ab**"
        // and operator 4 in Ab".
        _ADD_C(text, k.op == 11 ? "**\"" : "\"");
        break;
      case 12:
      case 14:
        _ADD_RES(text, 14);
        STR_ADD(text, a);
        _ADD_C(text, k.op == 12 ? "**\"" : "\"");
        break;
      case 13:
        _ADD_C(text, " <> \"**");
        STR_ADD(text, a);
        _ADD_C(text, "**\"");
        break;
      // Operators 5 to 9 land here with mid set above, so 8 with the value 10 adds <= "10". An
      // operator newly admitted by the first switch needs a mid or a case of its own here, or a
      // null pointer is passed on.
      default:
        _ADD_C(text, mid);
        _ADD_C(text, "\"");
        STR_ADD(text, a);
        _ADD_C(text, "\"");
        break;
    }
  }
  // The no-key flag replaces even text already built, so the flags should be current before this
  // runs.
  if ((q->flags & kZTB_QF_NO_KEY) || text[0] == 0) GET_IND_STRING(text, kQUERY_TEXTS, 5);
}

}  // namespace

void _ZTB_QUERY_TO_STRING_DESC(ZTBQUERY* q, const ZTBDESC* d, StringPtr text) { _TO_STRING(q, d, nullptr, text); }

// Without a cursor the text is left untouched, not emptied.
void ZTB_QUERY_TO_STRING(ZTBQUERY* q, ZTBCURSOR* cursor, StringPtr text) {
  if (!cursor || !text) return;
  _TO_STRING(q, _ZTB_CURS_HOOK_DESC(cursor), cursor, text);
}
