// Record drops and pastes under arbitrary flavours: the five flavours of a record drag (the
// table's text, 'DATA', 'FIEL', 'ZTBU', 'TEXT') built from the input, some left out, the cursor
// copy's table, base and record size changed, the records and field array of any length; then
// inserted as a drop onto their own table and onto another, turned into a cursor, and put on the
// clipboard and pasted. Nothing may be read past a flavour (the sanitizers watch) and no record of
// a size other than the table's may go in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/qv_app.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "support/window_start.h"
#include "ui/qv_clip.h"
#include "ui/qv_ui.h"

namespace {

constexpr u32 kBASE = FOURCC("FZDB"), kCLIPS = FOURCC("CLIP"), kCOPY = FOURCC("COPY");
ZTBBASE* gBase = nullptr;
ZTBCURSOR* gSource = nullptr;  // a cursor on the clips, whose copy the 'ZTBU' flavour starts from

bool _TABLE(const char* title, u32 id, std::initializer_list<std::pair<u32, u16>> fields) {
  Str255 n;
  QV_PSTR_FROM_C(n, title);
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(gBase, n, id)) return false;
  for (const auto& [fid, type] : fields) {
    QV_PSTR_FROM_C(n, "F");
    if (!ZTB_BASE_TABLE_CREATE_FIELD(gBase, id, fid, n, type, 0, 0)) return false;
  }
  return ZTB_BASE_TABLE_CREATE_END(gBase, id);
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::vector<u8> Blob() {
    const std::size_t len = std::size_t(Byte()) << 8 | Byte();
    const std::size_t take = len < n ? len : n;
    std::vector<u8> v(p, p + take);
    p += take;
    n -= take;
    return v;
  }
};

void _RUN() {
  for (int i = 0; i < 20000 && !ZTB_JOB_CUE_EMPTY(gBase); i++) _ZTB_BASE_IDLE(gBase);
}

// Bytes: which flavours (bit 0 the table text, 1 'DATA', 2 'FIEL', 3 'ZTBU', 4 'TEXT'), what of
// the cursor copy changes (bit 5 the record size from the next two bytes, bit 6 another table,
// bit 7 another base), then 'DATA', 'FIEL' and the text as blobs of two length bytes each; a
// 'DATA' blob beginning with 0xFF 0xFF is made of whole records of the table instead.
void _SEEDS() {
  const u32 rs = gSource->desc.recordSize;
  FuzzBytes whole{0x1F, 0xFF, 0xFF, 0, 3};
  for (int i = 0; i < 3; ++i) whole.push_back(u8(i + 1));
  FUZZ_SEED("own_table", whole);
  FUZZ_SEED("other_table", FuzzBytes{0x5F, 0, 0, 0xFF, 0xFF, 0, 2, 1, 2, 0, 0, 0, 0});
  FuzzBytes shortRecords{0x3F, u8(rs >> 8), u8(rs - 3), 0, 10};
  for (int i = 0; i < 10; ++i) shortRecords.push_back(u8(i));
  FUZZ_SEED("short_record_size", shortRecords);
  FUZZ_SEED("no_cursor", FuzzBytes{0x07, 0, 4, 1, 2, 3, 4});
  FUZZ_SEED("odd_fields", FuzzBytes{0x5F, 0xFF, 0xFF, 0, 1, 9, 0, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  QV_UI_INSTALL(QV_UI_TABLE());
  ap.flags |= kAP_NO_UI;  // no monitor window: only the drop and paste paths run
  QVFSSPEC folder{};
  char tmpl[] = "/tmp/tavik-drop-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  if (!home || !FT_SPEC_FROM_HOST_PATH(home, &folder, 1)) std::abort();
  Str255 name;
  QV_PSTR_FROM_C(name, "Drops");
  gBase = ZTB_BASE_NEW(&folder, name, kBASE);
  if (!gBase) std::abort();
  if (!_TABLE("Clips", kCLIPS, {{FOURCC("Name"), kZTB_FT_STR31}, {FOURCC("Size"), kZTB_FT_U32},
                                {FOURCC("Kind"), kZTB_FT_STR15}}) ||
      !_TABLE("Copies", kCOPY, {{FOURCC("Name"), kZTB_FT_STR31}, {FOURCC("Size"), kZTB_FT_U16},
                                {FOURCC("Note"), kZTB_FT_STR255}}) ||
      !ZTB_BASE_MOUNT(gBase))
    std::abort();
  gSource = ZTB_CURS_NEW(gBase->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  if (!gSource) std::abort();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const u8 mode = in.Byte();
  ZTBCURSOR copy = *gSource;
  if (mode & 0x20) copy.desc.recordSize = u32(in.Byte()) << 8 | in.Byte();
  if (mode & 0x40) copy.desc.tableId = kCOPY;
  if (mode & 0x80) copy.baseId ^= 1;
  std::vector<u8> records = in.Blob();
  if (records.size() >= 2 && records[0] == 0xFF && records[1] == 0xFF) {
    const std::size_t n = records.size() - 2;
    records.assign(n % 8 * gSource->desc.recordSize, 0);
  }
  std::vector<u8> fields = in.Blob();
  if (fields.empty() && (mode & 4))
    fields.assign(reinterpret_cast<const u8*>(gSource->desc.fields),
                  reinterpret_cast<const u8*>(gSource->desc.fields + gSource->desc.fieldCount));
  std::vector<u8> text = in.Blob();
  std::vector<ZTBUIFLAVOR> list;
  // every flavour's bytes in a block of exactly its size, so a read past one is caught
  std::vector<std::vector<u8>> blocks;
  auto add = [&](u32 type, const void* p, std::size_t n) {
    blocks.emplace_back(static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
  };
  u32 types[5] = {};
  u16 k = 0;
  if (mode & 1) { add(kCLIPS, text.data(), text.size()); types[k++] = kCLIPS; }
  if (mode & 2) { add(FOURCC("DATA"), records.data(), records.size()); types[k++] = FOURCC("DATA"); }
  if (mode & 4) { add(FOURCC("FIEL"), fields.data(), fields.size()); types[k++] = FOURCC("FIEL"); }
  if (mode & 8) { add(FOURCC("ZTBU"), &copy, sizeof copy); types[k++] = FOURCC("ZTBU"); }
  if (mode & 16) { add(FOURCC("TEXT"), text.data(), text.size()); types[k++] = FOURCC("TEXT"); }
  std::vector<u8*> heap;
  for (u16 i = 0; i < k; ++i) {
    u8* b = static_cast<u8*>(std::malloc(blocks[i].size() ? blocks[i].size() : 1));
    if (!blocks[i].empty()) std::memcpy(b, blocks[i].data(), blocks[i].size());
    heap.push_back(b);
    list.push_back({types[i], b, u32(blocks[i].size())});
  }
  ZTB_UI_INSERT_DROP(list.data(), i16(list.size()), gBase->baseId, kCLIPS, nullptr);
  ZTB_UI_INSERT_DROP(list.data(), i16(list.size()), gBase->baseId, kCOPY, nullptr);
  ZTBCURSOR* c = ZTB_UI_CURSOR_FROM_DROP(list.data(), i16(list.size()), nullptr);
  if (c && c->foundCount * u64(c->desc.recordSize) != records.size()) std::abort();
  ZTB_CURS_DISPOSE(&c);
  // the paste path: the flavours on the clipboard, read back and inserted
  QV_CLIP_CLEAR();
  for (const ZTBUIFLAVOR& f : list) QV_CLIP_SET(f.data, f.size, f.type);
  u16 n = 0;
  ZTBUIFLAVOR* pasted = ZTB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD(&n);
  if (pasted) ZTB_UI_INSERT_DROP(pasted, i16(n), gBase->baseId, kCLIPS, nullptr);
  ZTB_UI_RV_DRAG_DISPOSE(pasted, n);
  QV_CLIP_CLEAR();
  for (u8* b : heap) std::free(b);
  _RUN();
  // whatever went in has the table's layout: every record of both tables reads back
  for (u32 table : {kCLIPS, kCOPY}) {
    ZTBCURSOR* all = ZTB_CURS_NEW(gBase->baseId, table, 0, nullptr, nullptr, 0);
    if (!all) std::abort();
    ZTB_CURS_SET_QUERY(all, ZTB_QUERY_NEW(&all->desc));
    ZTB_CURS_QUERY(all, nullptr, 1);
    ZTB_CURS_DELETE_BY_QUERY(all, nullptr, 1);
    ZTB_CURS_DISPOSE(&all);
  }
  _RUN();
  return 0;
}
