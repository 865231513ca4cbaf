// The database's windows under arbitrary events. The first byte picks the records to start with
// and one of four runs:
// - a table window (9201): clicks anywhere in it, keys, hits on any element, the Edit menu's
//   commands, the export and import commands, idle passes and job steps; the dialogs they open
//   (the query editor 9202, the delete question, the record editor 9203, the record picker 9204
//   behind the editor's relation field, the file picker, the exchange dialogs 9207 and 9208 and the
//   format list) take their own steps from the input and end with OK or Cancel;
// - the record picker (9204) opened on its own with a value from the input;
// - the import mapping dialog (9208) over a text file made of the input's bytes;
// - the export dialog (9207) behind the save picker.
// Afterwards no dialog may be left open and the table's records must all read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "controls/n_controls.h"
#include "db/ztb_base.h"
#include "db/ztb_exchange.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_rec.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_menu.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_fp.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kBASE = FOURCC("FZTW"), kCLIPS = FOURCC("CLIP");
constexpr u32 kSIZE = FOURCC("Size"), kLINK = FOURCC("Link");
constexpr std::size_t kMAX_OPS = 40;
// The dialogs the runs reach: each plays steps from the input and ends with OK or Cancel.
constexpr u16 kDIALOGS[] = {9202, 9203, 9204, 9207, 9208, 2013, kQVFP_DLOG};
ZTBBASE* gBase = nullptr;
std::string gScratch;  // the pickers' folder; emptied after each input

using Reader = FuzzReader;
Reader gIn{nullptr, 0};

void _RUN() {
  for (int i = 0; i < 20000 && !ZTB_JOB_CUE_EMPTY(gBase); i++) _ZTB_BASE_IDLE(gBase);
}

u32 _SELECT(const OS_MENU*, OS_POINT, std::int16_t, void*) {
  const u8 b = gIn.Byte();
  return b ? (u32(9204 + (b & 1) * 796) << 16) | u32(b >> 1) : 0;
}

// A hit as the window layer sends one for a click on an enabled, shown element.
void _HIT(QVWIND* w, u16 element) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
  const u32 need = kQVELEM_ENABLED | kQVELEM_VISIBLE;
  if (e && (e->flags & need) == need) _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, element, e, 0);
}

// One step: three bytes.
void _STEP(QVWIND* w) {
  const u8 op = gIn.Byte(), a = gIn.Byte(), b = gIn.Byte();
  switch (op % 9) {
    case 0:
    case 1: {
      QVPOINT p{i16(a + (op & 0x80 ? 256 : 0)), i16(b * 3)};
      _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
      break;
    }
    case 2: _QV_WIND_KEY_ALL(a); break;
    case 3: _HIT(w, u16(1 + a % 14)); break;
    case 4: {
      static const u16 kEDIT[] = {53, 54, 55, 56, 57, 60, 69, 70};
      _QV_WIND_CALL(w, i16(kEDIT[a % 8]), 0, 1, QV_ELEMENT_FIND_BY_INDEX(w->elements, 1), 0);
      break;
    }
    case 5: _QV_WIND_CALL(w, kQVWIND_MSG_IDLE, 0, 0, nullptr, 0); break;
    case 6: _RUN(); break;
    case 7: QV_ELEMENT_SETVAL(w, u16(1 + a % 14), b); break;
    default: _QV_WIND_KEY_ALL(9); break;
  }
}

u8 _DIALOG(QVWIND* w, u32, void*) {
  for (std::size_t i = 0; i < kMAX_OPS / 4 && gIn.n > 2; ++i) {
    _STEP(w);
    if (!QV_WIND_EXISTS(w) || !(w->flags & kQVWIND_MODAL)) return 1;
  }
  if (QV_WIND_EXISTS(w)) _HIT(w, (gIn.Byte() & 1) ? 1 : 2);
  return 1;
}

u8 _QUESTION(QVWIND* w, u32, void*) {
  _HIT(w, (gIn.Byte() & 1) ? 1 : 3);
  return 1;
}

bool _TABLE() {
  Str255 n;
  QV_PSTR_FROM_C(n, "Clips");
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(gBase, n, kCLIPS)) return false;
  const std::pair<u32, u16> fields[] = {{FOURCC("Name"), kZTB_FT_STR31},    {kSIZE, kZTB_FT_U32},
                                        {FOURCC("Live"), kZTB_FT_BOOL},     {FOURCC("Rate"), kZTB_FT_DOUBLE},
                                        {FOURCC("Pass"), kZTB_FT_PASSWORD}, {FOURCC("TC  "), kZTB_FT_TIMECODE},
                                        {kLINK, kZTB_FT_U32}};
  for (const auto& [id, type] : fields) {
    QV_PSTR_FROM_C(n, "F");
    if (!ZTB_BASE_TABLE_CREATE_FIELD(gBase, kCLIPS, id, n, type, 0, 0)) return false;
  }
  return ZTB_BASE_TABLE_CREATE_END(gBase, kCLIPS);
}

// The cursor's Link field refers to a clip's size: the editor edits it through the record picker.
void _RELATE(ZTBCURSOR* c) {
  for (u16 i = 0; i < c->desc.fieldCount; ++i)
    if (c->desc.fields[i].id == kLINK) {
      c->desc.fields[i].relTable = kCLIPS;
      c->desc.fields[i].relField = kSIZE;
    }
}

void _TABLE_WINDOW() {
  ZTBCURSOR* c = ZTB_CURS_NEW(gBase->baseId, kCLIPS, 0x40, nullptr, nullptr, 0);
  if (!c) std::abort();
  _RELATE(c);
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
  ZTB_CURS_QUERY(c, nullptr, 1);
  QVWIND* w = static_cast<QVWIND*>(ZTB_UI_WIND_ATTACH(c, nullptr, 0xFFFFFFFFu, 7, 1));
  if (!w) std::abort();
  for (std::size_t i = 0; i < kMAX_OPS && gIn.n > 2 && QV_WIND_EXISTS(w); ++i) _STEP(w);
  if (QV_WIND_EXISTS(w)) QV_WIND_KILL(w);  // disposes the cursor it owns
}

void _PICKER() {
  u32 value = u32(gIn.Byte()) % 8;
  u8 filled = 0;
  ZTB_UI_RECORD_SELECT_BY_FIELD(&value, gBase->baseId, kCLIPS, kSIZE, nullptr, gIn.Byte() & 1 ? 0xFFFFFFFFu : 2u, 0,
                                &filled);
}

// A text file of the input's bytes imported through the mapping dialog.
void _IMPORT() {
  const std::size_t length = std::min<std::size_t>(std::size_t(gIn.Byte()) * 2, gIn.n);
  const std::string path = gScratch + "/import.txt";
  if (!FUZZ_PUT_FILE(path, gIn.p, length)) std::abort();
  gIn.p += length;
  gIn.n -= length;
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) std::abort();
  ZTB_EXCHANGE_IMPORT(gBase->baseId, kCLIPS, nullptr, &spec, 1, 0);
}

void _EXPORT() {
  ZTBCURSOR* c = ZTB_CURS_NEW(gBase->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  if (!c) std::abort();
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
  ZTB_CURS_QUERY(c, nullptr, 1);
  ZTB_EXCHANGE_EXPORT(c, 0, nullptr, 0, 1);
  ZTB_CURS_DISPOSE(&c);
}

// Bytes: the records to start with (bits 0 to 2) and the run (bits 3 and 4), then steps of three
// bytes; a dialog's steps and its OK or Cancel come from the bytes where it opens.
void _SEEDS() {
  // New: the editor types into the first field, tabs on, OK; then Find, cancelled
  FUZZ_SEED("new_record", FuzzBytes{2, 3, 3, 0, 2, 'a', 0, 2, 9, 0, 2, '7', 0, 1, 3, 6, 0, 0});
  // select all, copy, paste, delete with yes
  FUZZ_SEED("copy_paste_delete", FuzzBytes{3, 4, 3, 0, 4, 0, 0, 6, 0, 0, 4, 1, 0, 6, 0, 0, 3, 4, 0, 1});
  // clicks over the list and its header, edit on a row
  FUZZ_SEED("clicks", FuzzBytes{5, 0, 30, 10, 0, 60, 10, 1, 25, 40, 3, 7, 0, 2, 9, 0, 2});
  // the export and import commands from the window, their pickers cancelled and confirmed
  FUZZ_SEED("exchange_commands", FuzzBytes{3, 4, 6, 0, 0, 4, 7, 0, 2, 13, 0, 1});
  // the picker on its own: value 2, every right, a click on its list, Find, OK
  FUZZ_SEED("picker", FuzzBytes{8 | 4, 2, 1, 0, 40, 20, 3, 10, 0, 1});
  // the mapping dialog over a two-line text, a click on a column row, the list answered, OK
  const char text[] = "Name\tSize\tLive\r\nintro\t12\t1\r\nend\t4\t0\r\n";
  FuzzBytes import{16 | 1, u8((sizeof text - 1) / 2)};
  import.insert(import.end(), text, text + ((sizeof text - 1) & ~std::size_t(1)));
  for (u8 b : {0, 60, 20, 3, 8, 0, 3, 9, 0, 1}) import.push_back(b);
  FUZZ_SEED("import_mapping", import);
  // export behind the save picker: the picker typed into and confirmed, the dialog confirmed
  FUZZ_SEED("export_dialog", FuzzBytes{24 | 2, 2, 'x', 0, 2, 13, 0, 1, 0, 40, 10, 1});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_WINDOWS_START();
  FUZZ_LOOP_WITHOUT_WAITS();
  QV_UI_INSTALL(QV_UI_TABLE());
  N_CONTROLS_INSTALL();
  OS_MENU_SET_SELECTOR(_SELECT, nullptr);
  for (u16 id : kDIALOGS) QV_DLG_ON_MODAL(id, _DIALOG);
  QV_DLG_ON_MODAL(2004, _QUESTION);
  char tmpl[] = "/tmp/tavik-tablewin-fuzz-XXXXXX";
  const char* home = MakeTempHome(tmpl);
  QVFSSPEC folder{};
  if (!home || !FT_SPEC_FROM_HOST_PATH(home, &folder, 1)) std::abort();
  gScratch = std::string(home) + "/files";
  std::filesystem::create_directories(gScratch);
  if (!FT_SPEC_FROM_HOST_PATH(gScratch, &gDEFAULT_DIR, 1)) std::abort();
  gCORE->behavior.fileFlags |= kFT_FRAMEWORK_PICKER;
  Str255 name;
  QV_PSTR_FROM_C(name, "Windows");
  gBase = ZTB_BASE_NEW(&folder, name, kBASE);
  if (!gBase || !_TABLE() || !ZTB_BASE_MOUNT(gBase)) std::abort();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gIn = Reader{data, size};
  const u8 first = gIn.Byte();
  const u8 start = first % 8;
  for (u8 i = 0; i < start; ++i) {
    ZTBCURSOR* c = ZTB_CURS_NEW(gBase->baseId, kCLIPS, 0, nullptr, nullptr, 0);
    if (c && ZTB_CURS_SELECTION_CREATE(c, 1, 1)) {
      ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kSIZE, 0, i);
      ZTB_CURS_SELECTION_INSERT(c, 1);
    }
    ZTB_CURS_DISPOSE(&c);
  }
  switch ((first >> 3) % 4) {
    case 0: _TABLE_WINDOW(); break;
    case 1: _PICKER(); break;
    case 2: _IMPORT(); break;
    default: _EXPORT(); break;
  }
  _RUN();
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->flags & kQVWIND_MODAL) std::abort();
  // every record reads back, then the table and the pickers' folder are emptied for the next input
  ZTBCURSOR* all = ZTB_CURS_NEW(gBase->baseId, kCLIPS, 0, nullptr, nullptr, 0);
  if (!all) std::abort();
  ZTB_CURS_SET_QUERY(all, ZTB_QUERY_NEW(&all->desc));
  if (!ZTB_CURS_QUERY(all, nullptr, 1)) std::abort();
  for (u32 i = 0; i < all->foundCount; ++i)
    if (!ZTB_CURS_RECORD_GET_Nth(all, 0, i)) std::abort();
  ZTB_CURS_DELETE_BY_QUERY(all, nullptr, 1);
  ZTB_CURS_DISPOSE(&all);
  _RUN();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(gScratch, ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
