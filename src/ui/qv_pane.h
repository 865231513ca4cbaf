// Pane sets: windows whose pages are views shown one at a time. Only what the views need is here
// so far: which pane still shows a view as one of its pages, and disposing a pane.
#pragma once

#include "framework/qv_types.h"

struct QVVIEW;
typedef struct QVPANE QVPANE;

// Pane sets record each page view they show and forget it when the pane goes.
void _QV_PANE_ADD_PAGE_VIEW(QVPANE* pane, struct QVVIEW* page);
// The first pane that still shows the view as a page, or NULL.
QVPANE* _QV_PANE_FIND_VIEW(const struct QVVIEW* view);
// Disposes a pane set and its page windows. The pane windows come with the pane sets; until then
// this only forgets the pane's pages.
void QV_PANE_KILL(QVPANE* pane);

struct QVWIND;
// The next window of a window's tab order: the next page window with a focus chain, the
// container, or the window itself. Page windows come with the pane sets; until then every
// window is its own next.
struct QVWIND* QV_PANE_WALK_FWD(struct QVWIND* window);
