// A base of 50 tables (three fields, one index, 200 records each) mounted in the benchmark's home,
// its filling jobs run to their end. With a user interface (kAP_NO_UI clear) it has its monitor
// window; made under kAP_NO_UI it has none, as in a program run with --no-ui.
#pragma once

#include <cstdlib>
#include <string>

#include "db/ztb_base.h"
#include "db/ztb_job.h"
#include "db/ztb_report.h"
#include "framework/ft_file.h"
#include "framework/str.h"

constexpr int kBENCH_MONITOR_TABLES = 50;
constexpr u32 kBENCH_MONITOR_RECORDS = 200;

inline ZTBBASE* BENCH_MONITOR_BASE(const std::string& home, const char* name, u32 id) {
  QVFSSPEC folder{};
  if (!FT_SPEC_FROM_HOST_PATH(home, &folder, 1)) std::abort();
  Str255 n;
  QV_PSTR_FROM_C(n, name);
  ZTBBASE* base = ZTB_BASE_NEW(&folder, n, id);
  if (!base) std::abort();
  for (int t = 0; t < kBENCH_MONITOR_TABLES; t++) {
    const u32 tableId = 0x54000000u + u32(t);
    QV_PSTR_FROM_C(n, ("Table " + std::to_string(t)).c_str());
    if (!ZTB_BASE_TABLE_CREATE_BEGIN(base, n, tableId)) std::abort();
    QV_PSTR_FROM_C(n, "Name");
    ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, 1, n, kZTB_FT_STR63, 0, kZTB_FF_INDEXED);
    QV_PSTR_FROM_C(n, "Size");
    ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, 2, n, kZTB_FT_U32, 0, 0);
    QV_PSTR_FROM_C(n, "Note");
    ZTB_BASE_TABLE_CREATE_FIELD(base, tableId, 3, n, kZTB_FT_STR255, 0, 0);
    if (!ZTB_BASE_TABLE_CREATE_END(base, tableId)) std::abort();
  }
  if (!ZTB_BASE_MOUNT(base)) std::abort();
  ZTB_BASE_SET_DURABLE(base, 0);
  for (int t = 0; t < kBENCH_MONITOR_TABLES; t++)
    ZTB_TEST_FILL(base->baseId, 0x54000000u + u32(t), kBENCH_MONITOR_RECORDS);
  for (int i = 0; i < 10000000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
  return base;
}
