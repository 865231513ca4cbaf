// Stored result set files: naming, writing the description, appending records, fetching them.
#include "db/ztb_curs_resultset.h"

#include <cstring>

#include "db/ztb_base.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/str.h"

namespace {

// Keeps a query's results on disk in two files for one cursor: raw records, and the description
// that tells how to read them. The functions build the file names from base id, connection and
// cursor id, so a later call must pass the same three to reach what an earlier one stored. No file
// stays open between calls. Records are fetched by byte offset, so a caller that counts in records
// multiplies by the record size first.
constexpr u32 kCURS = FOURCC("CURS");

void _ADD(StringPtr s, const char* c) {
  Str255 p;
  STR_C2P(c, p);
  STR_ADD(s, p);
}

}  // namespace

void _ZTB_CURS_RESULTSET_FILE_NAME(u32 baseId, u32 connection, u32 cursorId, QVFSSPEC* out, u8 description) {
  if (!out) return;
  QVFSSPEC spec{};
  ZTBBASE* base = ZTB_BASE_FIND(baseId);
  if (base) {
    spec.volume = base->folder.volume;
    spec.folder = base->folder.folder;
  } else {
    spec.volume = ap.homeFolder.volume;
    spec.folder = ap.homeFolder.folder;
  }
  Str255 name;
  HEX_LONG2STRING(connection, name);
  _ADD(name, "-");
  STR_ADD_NUM(name, cursorId);
  _ADD(name, description ? ".~ds" : ".~rs");
  // Names are length-prefixed: byte 0 holds the count, so one byte more than the count is copied.
  std::memcpy(spec.name, name, name[0] + 1u);
  *out = spec;
}

bool _ZTB_CURS_RESULTSET_WRITE_DESC(u32 baseId, u32 connection, u32 cursorId, const ZTBDESC* desc) {
  if (!desc) return false;
  QVFSSPEC spec;
  _ZTB_CURS_RESULTSET_FILE_NAME(baseId, connection, cursorId, &spec, 1);
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, kCURS, &ref, 0, 0)) return false;
  u8 head[kZTB_DESC_SIZE];
  std::memcpy(head, desc, kZTB_DESC_SIZE);
  bool ok = FT_W_WRITEOBJ(ref, kZTB_DESC_SIZE, head);
  // If fieldCount is set but fields is null, the file ends up shorter than its count claims, and
  // _ZTB_CURS_RESULTSET_READ_DESC refuses it.
  if (ok && desc->fieldCount && desc->fields) ok = FT_W_WRITEOBJ(ref, desc->fieldCount * u32(sizeof(ZTBFIELD)), desc->fields);
  return FT_R_CLOSE(&ref) && ok;
}

bool _ZTB_CURS_RESULTSET_APPEND(u32 baseId, u32 connection, u32 cursorId, const void* data, u32 bytes) {
  // An empty append succeeds without opening or creating the file, while a null block with a
  // length fails.
  if (!data || !bytes) return bytes == 0;
  QVFSSPEC spec;
  _ZTB_CURS_RESULTSET_FILE_NAME(baseId, connection, cursorId, &spec, 0);
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, kCURS, &ref, 0, 1)) return false;
  bool ok = FT_W_WRITEOBJ(ref, bytes, data);
  return FT_R_CLOSE(&ref) && ok;
}

bool _ZTB_CURS_RESULTSET_DELETE(u32 baseId, u32 connection, u32 cursorId) {
  QVFSSPEC spec;
  _ZTB_CURS_RESULTSET_FILE_NAME(baseId, connection, cursorId, &spec, 0);
  bool ok = FT_DELETE(&spec) != 0;
  _ZTB_CURS_RESULTSET_FILE_NAME(baseId, connection, cursorId, &spec, 1);
  // The delete stands left of the && so the description goes even when deleting the records
  // failed.
  return FT_DELETE(&spec) != 0 && ok;
}

bool _ZTB_CURS_RESULTSET_FETCH(u32 baseId, u32 connection, u32 cursorId, u64 offset, void* block, u32 bytes) {
  if (!block) return false;
  QVFSSPEC spec;
  _ZTB_CURS_RESULTSET_FILE_NAME(baseId, connection, cursorId, &spec, 0);
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return false;
  // A range that passes the end is refused as a whole: 200 bytes at offset 900 of a 1000-byte file
  // give false, not the last 100.
  bool ok = offset + bytes <= FT_GET_EOF(ref) && FT_SET_FPOS(ref, offset) && FT_R_READOBJ(ref, bytes, block);
  FT_R_CLOSE(&ref);
  return ok;
}

ZTBDESC* _ZTB_CURS_RESULTSET_READ_DESC(u32 baseId, u32 connection, u32 cursorId, u8 withFields) {
  QVFSSPEC spec;
  _ZTB_CURS_RESULTSET_FILE_NAME(baseId, connection, cursorId, &spec, 1);
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return nullptr;
  ZTBDESC* d = static_cast<ZTBDESC*>(MEM_NEW_PTR(sizeof(ZTBDESC), kMEM_CLEAR));
  u64 eof = FT_GET_EOF(ref);
  bool ok = d && eof >= kZTB_DESC_SIZE && FT_R_READOBJ(ref, kZTB_DESC_SIZE, d);
  if (ok) {
    d->fields = nullptr;
    u64 fieldBytes = u64(d->fieldCount) * sizeof(ZTBFIELD);
    // The length is checked even when the fields are not wanted, in which case fields stays null
    // although fieldCount is set.
    ok = eof >= kZTB_DESC_SIZE + fieldBytes;
    if (ok && withFields && fieldBytes) {
      d->fields = static_cast<ZTBFIELD*>(MEM_NEW_PTR(u32(fieldBytes), kMEM_CLEAR));
      ok = d->fields && FT_R_READOBJ(ref, u32(fieldBytes), d->fields);
    }
  }
  FT_R_CLOSE(&ref);
  if (!ok) _ZTB_CURS_RESULTSET_FREE_DESC(&d);
  return d;
}

void _ZTB_CURS_RESULTSET_FREE_DESC(ZTBDESC** desc) {
  if (!desc || !*desc) return;
  // The fields go first, because their pointer lies in the block freed next.
  MEM_DISPOSE_PTR(&(*desc)->fields);
  MEM_DISPOSE_PTR(desc);
}
