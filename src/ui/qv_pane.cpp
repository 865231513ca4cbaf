// Pane sets, so far only their page registry.
#include "ui/qv_pane.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<QVPANE*, const QVVIEW*>> gPages;

}  // namespace

void _QV_PANE_ADD_PAGE_VIEW(QVPANE* pane, QVVIEW* page) {
  if (pane && page) gPages.emplace_back(pane, page);
}

QVPANE* _QV_PANE_FIND_VIEW(const QVVIEW* view) {
  for (const auto& p : gPages)
    if (p.second == view) return p.first;
  return nullptr;
}

// Replaced by the pane sets, which also dispose the pane's window and its pages' windows.
void QV_PANE_KILL(QVPANE* pane) {
  std::erase_if(gPages, [pane](const auto& p) { return p.first == pane; });
}

QVWIND* QV_PANE_WALK_FWD(QVWIND* window) { return window; }
