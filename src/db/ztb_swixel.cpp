// Byte order of the engine's records. Words are swapped through copies, since fields sit at any
// offset in a record (no alignment padding).
#include "db/ztb_swixel.h"

#include <cstring>

#include "db/ztb_hook.h"
#include "framework/qvd.h"
#include "framework/qvs.h"
#include "framework/tools.h"
#include "net/cls_adr.h"

namespace {

// The swap is its own inverse, so one helper serves both directions: on a little-endian host the
// bytes 12 34 become 34 12, and a second call restores them.
void _SW16(u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  v = u16(M2I_S(v));
  std::memcpy(p, &v, 2);
}
void _SW32(u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  v = M2I_L(v);
  std::memcpy(p, &v, 4);
}
void _SW64(u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  v = M2I_LL(v);
  std::memcpy(p, &v, 8);
}
u32 _GET32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
u16 _GET16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
// Reads a big-endian value without changing it, which lets _ZTB_SWIXEL_QUERY check a received
// block before converting any of it.
u32 _BE32(const u8* p) { return M2I_L(_GET32(p)); }
u16 _BE16(const u8* p) { return u16(M2I_S(_GET16(p))); }

// A framework record converted by its own swap, through an aligned copy.
template <typename T>
void _SWAP_RECORD(u8* p, u32 size, void (*swap)(T*)) {
  // A field shorter than the framework record stays unconverted, since the copies would run past
  // its end.
  if (size < sizeof(T)) return;
  T t;
  std::memcpy(&t, p, sizeof(T));
  swap(&t);
  std::memcpy(p, &t, sizeof(T));
}

}  // namespace

void _ZTB_SWIXEL_HEADER() {}

// Nothing records which order the description is in, so a second call undoes the first. Convert
// before using fieldCount or recordSize when reading, and after the last use when writing.
void _ZTB_SWIXEL_DESC(ZTBDESC* desc) {
  if (!desc) return;
  desc->tableId = M2I_L(desc->tableId);
  desc->flags = M2I_L(desc->flags);
  desc->recordSize = M2I_L(desc->recordSize);
  desc->fieldCount = u16(M2I_S(desc->fieldCount));
}

// _ZTB_SWIXEL_RECORDS relies on type, offset, size and flags in host order, so descriptors are
// converted before the records when reading and after them when writing.
void _ZTB_SWIXEL_FIELD(ZTBFIELD* fields, u32 count) {
  for (u32 i = 0; fields && i < count; i++) {
    ZTBFIELD* f = &fields[i];
    f->type = u16(M2I_S(f->type));
    f->offset = M2I_L(f->offset);
    f->size = M2I_L(f->size);
    f->flags = M2I_L(f->flags);
    f->id = M2I_L(f->id);
    f->relTable = M2I_L(f->relTable);
    f->relStoredField = M2I_L(f->relStoredField);
    f->relField = M2I_L(f->relField);
    f->relBase = M2I_L(f->relBase);
  }
}

void _ZTB_SWIXEL_FIELD_DATA(const ZTBFIELD* field, void* data, u32 tableId, const ZTBDESC* desc, void* record,
                            u8 toHost) {
  if (!field || !data) return;
  u8* p = static_cast<u8*>(data);
  u32 size = field->size;
  // A relation key keeps a hidden id in the four bytes before its value. They are swapped whatever
  // the type, so the caller must make sure that they exist.
  if (field->flags & kZTB_FF_RELKEY) _SW32(p - 4);
  switch (field->type) {
    case kZTB_FT_RECREF:
    case kZTB_FT_U32:
    case kZTB_FT_HEX:
    case kZTB_FT_I32:
    case kZTB_FT_FLOAT:
    case kZTB_FT_DAY:
    case kZTB_FT_ACCESS:
      if (size >= 4) _SW32(p);
      break;
    case kZTB_FT_U16:
    case kZTB_FT_I16:
      if (size >= 2) _SW16(p);
      break;
    case kZTB_FT_ADDRESS: _SWAP_RECORD<CLS_ADR>(p, size, CLS_ADR_SWIXEL); break;
    case kZTB_FT_QVT:
      // Only the second word is swapped; the first four bytes keep their order.
      if (size >= 8) _SW32(p + 4);
      break;
    case kZTB_FT_QVD: _SWAP_RECORD<QVD>(p, size, QVD_SWIXEL); break;
    case kZTB_FT_RECHEADER:
      if (size >= 24) {
        // Bytes 8 to 11 and 16 to 19 of the header are left as they are.
        _SW32(p);
        _SW32(p + 4);
        _SW32(p + 12);
        _SW32(p + 20);
      }
      break;
    case kZTB_FT_CONTAINER:
      if (size >= 96) {
        for (u32 at : {0u, 4u, 24u, 36u, 44u, 48u, 52u, 56u}) _SW32(p + at);
        _SW64(p + 16);
      }
      break;
    case kZTB_FT_SCHEDULE: _SWAP_RECORD<QVS>(p, size, QVS_SWIXEL); break;
    case kZTB_FT_DOUBLE:
      if (size >= 8) _SW64(p);
      break;
    case kZTB_FT_STR15:
    case kZTB_FT_STR31:
    case kZTB_FT_STR63:
    case kZTB_FT_STR255:
    case kZTB_FT_PASSWORD:
    case kZTB_FT_BOOL: break;
    default:  // 0, file specs, blobs, time codes, synchro values and unknown types
      // The query path passes table 0 and no description or record, so a hook reached from here
      // has to cope with both cases.
      _ZTB_CALL_SWIXEL(field, p, tableId, desc, record, toHost);
      break;
  }
}

void _ZTB_SWIXEL_RECORDS(const ZTBDESC* desc, void* records, u32 count, u8 toHost) {
  if (!desc || !desc->fields || !records) return;
  u8* r = static_cast<u8*>(records);
  u32 rs = desc->recordSize;
  for (u32 n = 0; n < count; n++, r += rs) {
    for (u16 i = 0; i < desc->fieldCount; i++) {
      const ZTBFIELD* f = &desc->fields[i];
      // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 plus size 0x20 would
      // give 0x10 and pass the test.
      u64 end = u64(f->offset) + f->size;
      if (end > rs) continue;
      if ((f->flags & kZTB_FF_RELKEY) && f->offset < 4) continue;
      _ZTB_SWIXEL_FIELD_DATA(f, r + f->offset, desc->tableId, desc, r, toHost);
    }
  }
}

void _ZTB_SWIXEL_RECIDS(u32* ids, u32 count) {
  for (u32 i = 0; ids && i < count; i++) ids[i] = M2I_L(ids[i]);
}

namespace {

constexpr u32 kQUERY_HEADER = 20;
constexpr u32 kQUERY_KEY = 24;
constexpr u32 kQUERY_IDS_ONLY = 0x400;

// The key's value in one image, converted by the rule of the description's field with its id.
void _SWIXEL_KEY_VALUES(const ZTBDESC* desc, u8* q, u32 keyCount, u32 recordSize, const u8* key, u8 toHost,
                        bool hostOrder) {
  u32 offset = hostOrder ? _GET32(key + 4) : _BE32(key + 4);
  u32 fieldId = hostOrder ? _GET32(key + 16) : _BE32(key + 16);
  const ZTBFIELD* match = nullptr;
  for (u16 i = 0; desc && desc->fields && i < desc->fieldCount; i++) {
    if (desc->fields[i].id == fieldId) {
      match = &desc->fields[i];
      break;
    }
  }
  // With no description, or an id it does not hold, the value's bytes stay as they are while the
  // key itself is still converted.
  if (!match) return;
  ZTBFIELD f = *match;
  // The caller checked the size written in the key, but the conversion goes by the field's size.
  // With a record of 100, a key at offset 90 with size 4 passes there, yet a 16-byte field would
  // end at 106 and is stopped here.
  if (u64(offset) + f.size > recordSize) return;
  if ((f.flags & kZTB_FF_RELKEY) && offset < 4) return;  // its hidden id would lie before the image
  // The images follow the keys. With 2 keys, a record size of 100 and offset 10, the from value
  // lies at 20 + 48 + 10 = 78 and the to value at 178.
  u8* from = q + kQUERY_HEADER + keyCount * kQUERY_KEY + offset;
  _ZTB_SWIXEL_FIELD_DATA(&f, from, 0, nullptr, nullptr, toHost);
  _ZTB_SWIXEL_FIELD_DATA(&f, from + recordSize, 0, nullptr, nullptr, toHost);
}

void _SWIXEL_KEY(u8* key) {
  _SW16(key);
  _SW16(key + 20);
  for (u32 at : {4u, 8u, 12u, 16u}) _SW32(key + at);
}

}  // namespace

bool _ZTB_SWIXEL_QUERY(const ZTBDESC* desc, void* query, u32 available, u8 toHost) {
  if (!query || available < kQUERY_HEADER) return false;
  u8* q = static_cast<u8*>(query);
  // Counts and sizes in host order, whichever way the block goes.
  u32 flags = toHost ? _BE32(q) : _GET32(q);
  u32 blockSize = toHost ? _BE32(q + 4) : _GET32(q + 4);
  // Such a block has just its first two words converted, and the key and image checks below do not
  // apply to it.
  if (flags & kQUERY_IDS_ONLY) {
    _SW32(q);
    _SW32(q + 4);
    return true;
  }
  u32 recordSize = toHost ? _BE32(q + 8) : _GET32(q + 8);
  u32 keyCount = toHost ? _BE16(q + 16) : _GET16(q + 16);
  // Two keys and a record size of 100 need 20 + 48 + 200 = 268 bytes. The 64-bit sum keeps a huge
  // record size from wrapping to a small need.
  u64 need = kQUERY_HEADER + u64(keyCount) * kQUERY_KEY + 2 * u64(recordSize);
  if (need > available || need > blockSize) return false;
  // Every key's value must lie inside the image before anything is touched.
  for (u32 k = 0; k < keyCount; k++) {
    const u8* key = q + kQUERY_HEADER + k * kQUERY_KEY;
    u32 offset = toHost ? _BE32(key + 4) : _GET32(key + 4);
    u32 size = toHost ? _BE32(key + 8) : _GET32(key + 8);
    if (u64(offset) + size > recordSize) return false;
  }
  auto header = [&]() {
    _SW32(q);
    _SW32(q + 4);
    _SW32(q + 8);
    _SW32(q + 12);
    _SW16(q + 16);
  };
  if (toHost) header();
  for (u32 k = 0; k < keyCount; k++) {
    u8* key = q + kQUERY_HEADER + k * kQUERY_KEY;
    // _SWIXEL_KEY_VALUES reads the key's offset and field id in host order, so an incoming key is
    // swapped before its values and an outgoing one after them.
    if (toHost) {
      _SWIXEL_KEY(key);
      _SWIXEL_KEY_VALUES(desc, q, keyCount, recordSize, key, toHost, true);
    } else {
      _SWIXEL_KEY_VALUES(desc, q, keyCount, recordSize, key, toHost, true);
      _SWIXEL_KEY(key);
    }
  }
  if (!toHost) header();
  return true;
}

// Takes no length, so the caller must supply the whole header. Bytes 32 to 35 and those from 40 on
// are not converted.
void _ZTB_SWIXEL_CLS_TRANS(void* header) {
  if (!header) return;
  u8* h = static_cast<u8*>(header);
  for (u32 at : {0u, 4u, 8u, 12u, 20u, 24u, 28u, 36u}) _SW32(h + at);
  _SW16(h + 16);
  _SW16(h + 18);
}

void _ZTB_SWIXEL_CLS_CURS(void* block) {
  if (!block) return;
  u8* b = static_cast<u8*>(block);
  for (u32 at : {0u, 4u, 8u, 12u}) _SW32(b + at);
  ZTBDESC d;
  // Just the stored bytes go in and out of the aligned copy, so nothing beyond them in ZTBDESC
  // reaches the block.
  std::memcpy(&d, b + 16, kZTB_DESC_SIZE);
  _ZTB_SWIXEL_DESC(&d);
  std::memcpy(b + 16, &d, kZTB_DESC_SIZE);
}
