// The table preferences dialog under whatever the user does: each input is a run of the dialog on a
// freshly made table of four fields (so that every input stands on its own), its bytes hits on any
// item, clicks on any row of the field list, types chosen from the type pop-up (in and out of
// range), numbers and names typed into its fields and answers to the questions it asks, ended by
// OK or Cancel. After every run the table is still mounted with its record header first, at least
// one field after it, ids that differ, a record size that holds every field, and every record
// readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "db/ztb_base.h"
#include "db/ztb_base_mon.h"
#include "db/ztb_disk.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "platform/os_text.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "support/window_start.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"

namespace {

constexpr u32 kTABLE = 0x436C6970;  // 'Clip'
constexpr std::size_t kMAX_OPS = 60;

ZTBBASE* gBase = nullptr;

using Reader = FuzzReader;
Reader gIn{nullptr, 0};

std::string gFolder;  // the program's own folder: each run's base is made in it, the last one's removed first

void _MAKE_BASE() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(gFolder, ec)) std::filesystem::remove_all(e.path(), ec);
  QVFSSPEC folder{};
  if (!FT_SPEC_FROM_HOST_PATH(gFolder.c_str(), &folder, 1)) std::abort();
  Str255 name;
  QV_PSTR_FROM_C(name, "Fuzz");
  gBase = ZTB_BASE_NEW(&folder, name, 0x46555A5A);
  if (!gBase) std::abort();
  QV_PSTR_FROM_C(name, "Clips");
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(gBase, name, kTABLE)) std::abort();
  const struct {
    u32 id;
    const char* name;
    u16 type;
    u32 flags;
  } kFields[] = {{1, "Name", kZTB_FT_STR31, kZTB_FF_INDEXED | kZTB_FF_DEFAULT_SORT},
                 {2, "Size", kZTB_FT_U32, 0},
                 {3, "Data", kZTB_FT_BLOB, 0},
                 {4, "Note", kZTB_FT_STR255, 0}};
  for (const auto& f : kFields) {
    QV_PSTR_FROM_C(name, f.name);
    if (!ZTB_BASE_TABLE_CREATE_FIELD(gBase, kTABLE, f.id, name, f.type, f.type == kZTB_FT_BLOB ? 16 : 0, f.flags))
      std::abort();
  }
  if (!ZTB_BASE_TABLE_CREATE_END(gBase, kTABLE) || !ZTB_BASE_MOUNT(gBase)) std::abort();
  // a few records for a conversion to carry
  ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(gBase, kTABLE);
  for (u32 id = 1; id <= 3; id++) {
    u8 record[2048] = {};
    std::memcpy(record, &id, 4);
    record[kZTB_RECHEADER_FILLED] = 1;
    u32 slot = 0;
    if (!_ZTB_DISK_SAVE_RECORD(t, record, &slot, 1)) std::abort();
    for (ZTBINDEX* i = t->indexes; i; i = i->next) _ZTB_IDX_INSERT(i, record, slot, 0, 0, 0, 1);
  }
}

void _CHECK() {
  ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(gBase, kTABLE);
  if (!t) std::abort();
  const ZTBDESC& d = t->stored;
  if (d.fieldCount < 2 || d.fields[0].type != kZTB_FT_RECHEADER) std::abort();
  std::set<u32> ids;
  u32 end = 0;
  for (u16 i = 0; i < d.fieldCount; i++) {
    if (!ids.insert(d.fields[i].id).second) std::abort();
    end = std::max(end, d.fields[i].offset + d.fields[i].size + 1);
    if (d.fields[i].name[0] > 31) std::abort();
  }
  if (end > d.recordSize) std::abort();
  const u32 slots = _ZTB_DISK_RECORD_COUNT(t);
  for (u32 n = 0; n < slots; n++) {
    u8* r = _ZTB_DISK_LOAD_RECORD(t, n);
    if (!r) std::abort();
    MEM_DISPOSE_PTR(&r);
  }
}

// One step of the user inside the dialog; true when the dialog was ended.
bool _STEP(QVWIND* w) {
  const QVUISERVICES* ui = QV_UI();
  const u8 op = gIn.Byte(), a = gIn.Byte(), b = gIn.Byte();
  switch (op % 8) {
    case 0:
    case 1: {
      const u16 item = u16(3 + a % 34);  // any item but OK and Cancel
      QV_WIND_HIT_ELEMENT(w, i16(item));
      break;
    }
    case 2: {
      QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 3);
      if (!e || !e->controlState) break;
      const NROWVIEW* rv = static_cast<const NROWVIEW*>(e->controlState);
      w->view->lastClick = QVPOINT{i16(rv->listRect.top + i32(a % 12) * rv->rowHeight + 2), i16(rv->listRect.left + 4)};
      QV_WIND_HIT_ELEMENT(w, 3);
      break;
    }
    case 3: _QV_WIND_CALL(w, kQVWIND_MSG_VALUE, 1, 19, nullptr, a % 32); break;  // the type pop-up's choice
    case 4: {
      const u16 fields[] = {8, 11, 13, 16, 21, 28, 30, 35};
      const u16 field = fields[a % 8];
      // The record cache takes its whole size at once: a user may ask for gigabytes, a fuzz run
      // keeps to a few megabytes. The other fields take any number.
      const u32 typed = field == 8 ? (u32(b) << 4 | (a & 15)) : (u32(a) << 24 | u32(b) << 8 | b);
      if (ui->elementSetValue) ui->elementSetValue(w, field, i32(typed));
      _QV_WIND_CALL(w, kQVWIND_MSG_VALUE, 1, field, nullptr, 0);
      break;
    }
    case 5: {
      Str255 text;
      text[0] = u8(b % 40);
      for (u8 i = 1; i <= text[0]; i++) text[i] = gIn.Byte();
      if (ui->elementSetTitle) ui->elementSetTitle(w, 20, text);
      _QV_WIND_CALL(w, kQVWIND_MSG_VALUE, 1, 20, nullptr, 0);
      break;
    }
    case 6:
      if ((a & 7) == 0) {
        QV_WIND_HIT_ELEMENT(w, 1);
        return true;
      }
      break;
    default:
      if ((a & 7) == 0) {
        QV_WIND_HIT_ELEMENT(w, 2);
        return true;
      }
      break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // op, a, b triples: add a field, rename it, OK and convert; remove the second field; flags only
  FUZZ_SEEDS_RUN([] {
    FUZZ_SEED("add-and-convert", FuzzBytes{0, 4, 0, 5, 0, 4, 'C', 'o', 'd', 'e', 6, 0, 0, 1});
    FUZZ_SEED("remove", FuzzBytes{2, 2, 0, 0, 3, 0, 6, 0, 0, 1});
    FUZZ_SEED("flags", FuzzBytes{2, 1, 0, 0, 15, 0, 0, 6, 0, 6, 0, 0, 0});
    FUZZ_SEED("type-and-size", FuzzBytes{2, 3, 0, 3, 15, 0, 4, 4, 9, 3, 40, 0, 7, 0, 0});
  });
  FUZZ_WINDOWS_START();
  // The box font: the dialog's work does not depend on the installed faces, and runs go faster.
  OS_TEXT_PIN_BOX_FONT(true);
  FUZZ_LOOP_WITHOUT_WAITS();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  char tmpl[] = "/tmp/tavik-prefdlg-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  gFolder = dir;
  // The questions (convert, the note on saved flags) take the next input byte: yes or no.
  QV_DLG_ON_MODAL(2004, [](QVWIND* w, u32, void*) -> u8 {
    QV_WIND_HIT_ELEMENT(w, (gIn.Byte() & 1) ? 1 : 3);
    return 1;
  });
  QV_DLG_ON_MODAL(kZTB_PREF_DIALOG, [](QVWIND* w, u32, void*) -> u8 {
    for (std::size_t i = 0; i < kMAX_OPS && gIn.n; i++)
      if (_STEP(w)) return 1;
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gIn = Reader{data, size};
  _MAKE_BASE();
  ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(gBase, kTABLE);
  if (!t) std::abort();
  _ZTB_BASE_PREF_EDIT(t);
  for (int i = 0; i < 10000 && !ZTB_JOB_CUE_EMPTY(gBase); i++) _ZTB_BASE_IDLE(gBase);
  _CHECK();
  ZTB_BASE_KILL(&gBase);
  return 0;
}
