// Finding the open window that shows a given record: windows of one class carry their record as
// user data, and a module asks for the one whose record belongs to its device.
#pragma once

#include "framework/qv_ui_services.h"

// The user data of the first window of windowClass for which owns(record) is true, its window in
// *window; null (and *window untouched) when none is open or the services lack the calls.
template <typename Record, typename Owns>
Record* QV_UI_FIND_WINDOW(const QVUISERVICES* ui, u32 windowClass, Owns owns, QVWIND** window = nullptr) {
  if (!ui || !ui->windowFind || !ui->windowUserData) return nullptr;
  for (QVWIND* w = ui->windowFind(nullptr, windowClass); w; w = ui->windowFind(w, windowClass)) {
    auto* record = static_cast<Record*>(ui->windowUserData(w));
    if (record && owns(*record)) {
      if (window) *window = w;
      return record;
    }
  }
  return nullptr;
}
