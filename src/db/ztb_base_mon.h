// The base monitor: every base's window of its tables (record counts, indexes, record caches) and
// of the counters, meters and lamps of its scheduler, indexes, caches and files, with the context
// menu of table commands; the table preferences dialog with its field editor and the backup
// set-up dialog (ZTB_BASE_BACKUP_SETUP, ztb_base.h). All of it goes through the window services:
// without a user interface no window is made and the base's idle keeps the statistics itself.
#pragma once

#include <cstdint>

#include "db/ztb_base.h"
#include "framework/qv_ui_services.h"

struct QVWIND;

// Resources.
enum : i16 {
  kZTB_MON_WINDOW = 9200,     // window and its items
  kZTB_MON_STRINGS = 9200,    // the monitor's and dialogs' texts
  kZTB_MON_MENU = 9203,       // the table list's context menu
  kZTB_PREF_MENU_TYPES = 9205,
  kZTB_PREF_MENU_2 = 9206,
  kZTB_PREF_DIALOG = 9206,
  kZTB_BACKUP_DIALOG = 9214,
};
constexpr u32 kZTB_MON_CLASS = 0x62617365;  // 'base'
constexpr u16 kZTB_MON_LIST = 5;            // the table list

// Makes the base's monitor window (hidden) when there is a user interface; none otherwise.
void* _ZTB_BASE_MON_NEW(ZTBBASE* base);
// Closes the base's monitor window, if any.
void _ZTB_BASE_MON_KILL(ZTBBASE* base);
// The monitor's refresh: on due statistics the maintenance pass runs and the counters are shown
// and cleared; on a changed table list the queue highs and the rows are brought up to date.
void _ZTB_BASE_DRAW_STATS(ZTBBASE* base);
// The monitor window's hook, its table list's cells and its size procedure.
u32 _ZTB_BASE_MON_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                       std::uintptr_t x, void* userData);
void _ZTB_BASE_MON_RV(void* base, u32 row, u16 column, QVROWCELL* cell);
u8 _ZTB_BASE_MON_CLEANUP(struct QVWIND* window, u16* width, u16* height);
// The table preferences dialog (1 when it ended with OK).
u8 _ZTB_BASE_PREF_EDIT(ZTBTABLE* table);
// Runs a command of the monitor's context menu on the selected rows (the tables at those places in
// the base's list).
void _ZTB_BASE_MON_COMMAND(ZTBBASE* base, u16 item, const u32* rows, u32 count);
