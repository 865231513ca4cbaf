// The query editor (dialog 9202) under arbitrary events: the first bytes choose a table layout (every
// field kind the editor knows: typed, picked, relation and hooked fields), the query's flags, its
// keys' operators and the bytes of its two value images; the rest are clicks anywhere in the
// dialog, keys, menu choices for the pop-ups, hits on any element number and the answer of the
// delete question. The dialog ends with OK or Cancel. Afterwards the query must still be the block
// it was (size, record size, keys in place) and check against the description, and no dialog may
// be left open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "controls/n_controls.h"
#include "db/ztb_base.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_query.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_menu.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr std::size_t kMAX_OPS = 48;

using Reader = FuzzReader;
Reader gIn{nullptr, 0};

struct Spec {
  u32 id;
  u16 type;
  u32 flags;
  u32 relTable;
};
// Two layouts: the typed kinds, and the picked ones (with a relation and a hooked field).
const Spec kTYPED[] = {{FOURCC("U32 "), kZTB_FT_U32, 0, 0},   {FOURCC("Hex "), kZTB_FT_HEX, 0, 0},
                       {FOURCC("U16 "), kZTB_FT_U16, 0, 0},   {FOURCC("I16 "), kZTB_FT_I16, 0, 0},
                       {FOURCC("Flt "), kZTB_FT_FLOAT, 0, 0}, {FOURCC("S15 "), kZTB_FT_STR15, 0x1, 0},
                       {FOURCC("S255"), kZTB_FT_STR255, 0, 0}, {FOURCC("Day "), kZTB_FT_DAY, 0, 0},
                       {FOURCC("TC  "), kZTB_FT_TIMECODE, 0, 0}, {FOURCC("Dur "), kZTB_FT_QVD, 0, 0},
                       {FOURCC("Dbl "), kZTB_FT_DOUBLE, 0, 0}, {FOURCC("I32 "), kZTB_FT_I32, 0, 0}};
const Spec kPICKED[] = {{FOURCC("Adr "), kZTB_FT_ADDRESS, 0, 0},   {FOURCC("Bool"), kZTB_FT_BOOL, 0, 0},
                        {FOURCC("When"), kZTB_FT_QVT, 0, 0},       {FOURCC("Week"), kZTB_FT_SCHEDULE, 0, 0},
                        {FOURCC("Acc "), kZTB_FT_ACCESS, 0, 0},     {FOURCC("Spec"), kZTB_FT_FSSPEC, 0, 0},
                        {FOURCC("Blob"), kZTB_FT_BLOB, 0, 0},      {FOURCC("Rel "), kZTB_FT_U32, 0, FOURCC("Othr")},
                        {FOURCC("Hook"), kZTB_FT_STR31, 0x100, 0}, {FOURCC("Cont"), kZTB_FT_CONTAINER, 0, 0}};

u32 _SELECT(const OS_MENU*, OS_POINT, std::int16_t, void*) {
  const u8 b = gIn.Byte();
  return b ? (u32(9201 + (b & 1)) << 16) | u32(b >> 1) : 0;
}

// A hit as the window layer sends one for a click on an enabled, shown element (without the brief
// highlight of QV_WIND_HIT_ELEMENT, which waits).
void _HIT(QVWIND* w, u16 element) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
  const u32 need = kQVELEM_ENABLED | kQVELEM_VISIBLE;
  if (e && (e->flags & need) == need) _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, element, e, 0);
}

void _STEP(QVWIND* w, Reader& r) {
  const u8 op = r.Byte(), a = r.Byte(), b = r.Byte();
  switch (op % 7) {
    case 0:
    case 1: {
      QVPOINT p{i16(a + (op & 0x80 ? 256 : 0)), i16(b * 3)};
      _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
      break;
    }
    case 2: _QV_WIND_KEY_ALL(a); break;
    case 3: _HIT(w, u16(3 + a % 40)); break;
    case 4: {
      // a hit the window layer would not send (disabled or hidden elements)
      const u16 element = u16(3 + a % 40);
      _ZTB_UI_QUERY_EDIT_HOOK(w, kQVWIND_MSG_HIT, 0, element, QV_ELEMENT_FIND_BY_INDEX(w->elements, element), 0,
                              w->userData);
      break;
    }
    case 5: _QV_WIND_KEY_ALL(9); break;
    default: QV_ELEMENT_SETVAL(w, u16(13 + a % 40), b); break;
  }
}

u8 _EDIT(QVWIND* w, u32, void*) {
  for (std::size_t i = 0; i < kMAX_OPS && gIn.n > 1; ++i) {
    _STEP(w, gIn);
    if (!QV_WIND_EXISTS(w)) return 1;
  }
  if (QV_WIND_EXISTS(w)) _HIT(w, (gIn.Byte() & 1) ? 1 : 2);
  return 1;
}

u8 _QUESTION(QVWIND* w, u32, void*) {
  _HIT(w, (gIn.Byte() & 1) ? 1 : 3);
  return 1;
}

// Bytes: layout, flags, the most results, key count, the keys' operators, image length, then the
// steps (three bytes each; a menu choice takes the byte after its step), then OK or Cancel and the
// answer to the delete question.
void _SEEDS() {
  // the twelve typed fields: two rows added, the first row's operator made a range, typed, OK
  FUZZ_SEED("typed_rows", FuzzBytes{22, 0, 0, 0, 0, 3, 1, 0, 3, 1, 0, 4, 10, 0, 2, 3, 12, 0, 2, '4', 0, 2, '2', 0, 1});
  // keys on the picked fields, the delete box, the address, boolean and date pickers, OK, yes
  FUZZ_SEED("picked_keys", FuzzBytes{19, 0x20, 2, 4, 17, 4, 4, 4, 0, 3, 8, 0, 3, 16, 0, 3, 20, 0, 3, 24, 0, 1, 1});
  // rows removed down to one, added up to the field count and past it, Cancel
  FUZZ_SEED("remove_add", FuzzBytes{4, 0x50, 12, 4, 4, 4, 4, 4, 0, 3, 2, 0, 3, 2, 0, 3, 2, 0, 3, 1, 0, 3, 1, 0,
                                    3, 1, 0, 3, 1, 0, 4, 1, 0, 3, 2, 0, 0});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  FUZZ_LOOP_WITHOUT_WAITS();  // a dialog turn takes what is queued and returns
  QV_UI_INSTALL(QV_UI_TABLE());
  N_CONTROLS_INSTALL();
  OS_MENU_SET_SELECTOR(_SELECT, nullptr);
  QV_DLG_ON_MODAL(9202, _EDIT);
  QV_DLG_ON_MODAL(2004, _QUESTION);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gIn = Reader{data, size};
  const u8 layout = gIn.Byte();
  const u8 flags = gIn.Byte();
  ZTBCURSOR cursor{};
  QV_PSTR_FROM_C(cursor.desc.name, "Fuzz", 63);
  cursor.flags = (flags & 0x80 ? kZTB_CF_UNMOUNTED : 0) | (flags & 0x40 ? kZTB_CF_DAY_NUMBERS : 0);
  const Str255 name = "\x01x";
  _ZTB_BASE_FIELD_ADD(&cursor.desc, FOURCC("NULL"), name, kZTB_FT_RECHEADER, 0, kZTB_FF_RECORD_HEADER);
  const Spec* specs = layout & 1 ? kPICKED : kTYPED;
  const std::size_t count = layout & 1 ? std::size(kPICKED) : std::size(kTYPED);
  const std::size_t used = 1 + (layout >> 1) % count;  // fewer fields than rows can reach
  for (std::size_t i = 0; i < used; ++i) {
    _ZTB_BASE_FIELD_ADD(&cursor.desc, specs[i].id, name, specs[i].type, 0, specs[i].flags);
    cursor.desc.fields[cursor.desc.fieldCount - 1].relTable = specs[i].relTable;
  }
  ZTBQUERY* query = ZTB_QUERY_NEW(&cursor.desc);
  if (query) {
    query->flags |= flags & (kZTB_QF_ANY | kZTB_QF_DELETE);
    if (flags & 1) query->flags |= kZTB_QF_REFINE;
    query->maxResults = u32(gIn.Byte()) * 1000003u;
    const u8 keys = gIn.Byte();
    for (u16 k = 0; k < query->keyCount && k < keys % 16; ++k) _ZTB_QUERY_GET_Nth_KEY(query, k)->op = gIn.Byte() % 20;
    // the value images: four times a byte's worth of the bytes that follow
    u8* images = _ZTB_QUERY_FROM_IMAGE(query);
    const std::size_t room = std::size_t(query->recordSize) * 2;
    const std::size_t take = std::min<std::size_t>(std::size_t(gIn.Byte()) * 4, std::min(gIn.n, room));
    std::memcpy(images, gIn.p, take);
    gIn.p += take;
    gIn.n -= take;
    const u32 blockSize = query->size, recordSize = query->recordSize;
    const u16 keyCount = query->keyCount;
    ZTB_UI_QUERY_EDIT(&cursor, query);
    if (query->size != blockSize || query->recordSize != recordSize || query->keyCount != keyCount) std::abort();
    for (u16 k = 0; k < keyCount; ++k)
      if (_ZTB_QUERY_GET_Nth_KEY(query, k)->fieldId != cursor.desc.fields[k].id) std::abort();
    if (!ZTB_QUERY_CHECK(&cursor.desc, query)) std::abort();
    ZTB_QUERY_DISPOSE(&query);
  }
  _ZTB_BASE_DESC_FREE(&cursor.desc);
  // the dialog and every dialog it opened are gone (the message log's window may have come)
  for (QVWIND* w = gWINDLIST; w; w = w->next)
    if (w->flags & kQVWIND_MODAL) std::abort();
  for (QVVIEW* v = gVIEWLIST; v; v = v->next)
    if (v->dlogId == 9202) std::abort();
  return 0;
}
