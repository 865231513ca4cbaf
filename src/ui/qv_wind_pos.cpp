// Window positions and row-view column layouts remembered across runs: reading and writing the two
// settings files, finding, remembering and restoring a window kind's place (cascading a second
// window of a kind from the first), and saving and applying row views' column tables.
#include "ui/qv_wind_pos.h"

#include <algorithm>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "ui/qv_element.h"
#include "ui/qv_pane.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

std::vector<WINDPOSREC> gAUTOPOSI;
std::vector<WINDROVIREC> gAUTOROVI;

namespace {

constexpr u8 kMaxTitle = 63;
QVWINDROVIPROC gRowViewColumns = nullptr;

const u8 kPositionsName[] = "\x0E" "Desktop Layout";
const u8 kLayoutsName[] = "\x12" "Listview Layouts 2";

// The records of a settings file; the count is a u16 and a partial record at the end is dropped.
template <typename T>
std::vector<T> ReadRecords(const u8* name) {
  std::vector<T> out;
  void* block = FT_READ_PREFS_VAR(name, 0, ap.settingsFolder);
  if (!block) return out;
  const u32 count = std::min<u32>(MEM_GET_SIZE_PTR(block) / sizeof(T), 0xFFFF);
  out.resize(count);
  if (count) std::memcpy(out.data(), block, count * sizeof(T));
  MEM_DISPOSE_PTR(&block);
  return out;
}

template <typename T>
void WriteRecords(const u8* name, std::vector<T>* records) {
  FT_PREFS_WRITE(records->data(), u64(records->size()) * sizeof(T), name, ap.settingsFolder, 2, nullptr);
  records->clear();
  records->shrink_to_fit();
}

u32 WindowFlags() { return QV_CORE_GET_BEHAVIOR()->windowFlags; }
u32 LayerBits(const QVVIEW* v) { return v->style & kQVWIND_LAYER_BITS; }
bool NoPlace(const QVVIEW* v) { return v->style & kQVVIEW_NO_PLACE; }
bool ByTitle(const QVVIEW* v) { return v->style & kQVVIEW_PLACE_BY_TITLE; }

void CopyTitle(u8* to, ConstStringPtr from) {
  const u8 n = std::min<u8>(from[0], kMaxTitle);
  to[0] = n;
  std::memcpy(to + 1, from + 1, n);
}

// A page window's 1-based place in its pane set; 0 for any other window (and for a page still being
// built, which its set does not hold yet).
u16 PageOf(const QVWIND* w) {
  const QVPANE* pane = (w->flags & kQVWIND_PAGE) ? w->paneSet : nullptr;
  if (!pane || !pane->pages) return 0;
  for (u16 i = 0; i < pane->pageCount; ++i)
    if (pane->pages[i].window == w) return u16(i + 1);
  return 0;
}

}  // namespace

void QV_WIND_SET_ROWVIEW_COLUMNS(QVWINDROVIPROC proc) { gRowViewColumns = proc; }

// ---- the files ----

void _QV_WIND_POS_LOAD() {
  gAUTOPOSI = ReadRecords<WINDPOSREC>(kPositionsName);
  // The file is the user's to edit: a title longer than its field holds is cut to the field.
  for (WINDPOSREC& r : gAUTOPOSI)
    if (r.title[0] > kMaxTitle) r.title[0] = kMaxTitle;
  gAUTOROVI = ReadRecords<WINDROVIREC>(kLayoutsName);
  if (!gAUTOROVI.empty() &&
      (gAUTOROVI[0].version != kQVWIND_ROVI_VERSION || gAUTOROVI[0].maxColumns != kQVWIND_ROVI_COLUMNS))
    gAUTOROVI.clear();
}

void _QV_WIND_POS_STORE() {
  WriteRecords(kPositionsName, &gAUTOPOSI);
  WriteRecords(kLayoutsName, &gAUTOROVI);
}

// ---- positions ----

WINDPOSREC* _QV_WIND_AUTOPOSI_FIND(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view) return nullptr;
  const QVVIEW* v = w->view;
  for (WINDPOSREC& r : gAUTOPOSI) {
    if (ByTitle(v)) {
      Str63 title{};
      CopyTitle(title, r.title);
      Str63 own{};
      CopyTitle(own, v->title);
      if (r.classId == w->classId && STR_COMPARE(title, own) == 0) return &r;
      continue;
    }
    if (r.layerBits != LayerBits(v)) continue;
    // A window made without a template (DLOG 0) is known by its class alone, so that windows of
    // different classes do not take each other's places.
    if ((w->classId && r.classId == w->classId) || (v->dlogId && r.dlogId == i16(v->dlogId))) return &r;
  }
  return nullptr;
}

WINDPOSREC* _QV_WIND_AUTOPOSI_ADD() {
  if (gAUTOPOSI.size() >= 0xFFFF) return nullptr;
  gAUTOPOSI.push_back(WINDPOSREC{});
  return &gAUTOPOSI.back();
}

void QV_WIND_AUTOPOSI_REMEMBER(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view || NoPlace(w->view)) return;
  QVVIEW* v = w->view;
  WINDPOSREC* r = _QV_WIND_AUTOPOSI_FIND(w);
  if (!r) r = _QV_WIND_AUTOPOSI_ADD();
  if (!r) return;
  r->keepsVisibility = (v->style & kQVVIEW_DIALOG) || (w->flags & kQVWIND_USER2) ? 0 : 1;
  r->minimised = QV_VIEW_IS_MINIMIZED(v) ? 1 : 0;
  r->visible = v->visible ? 1 : 0;
  r->classId = w->classId;
  r->layerBits = LayerBits(v);
  r->dlogId = i16(v->dlogId);
  std::memset(r->title, 0, sizeof r->title);
  CopyTitle(r->title, v->title);
  u16 h = 0, top = 0, width = 0, height = 0;
  QV_VIEW_GET_POS(v, &h, &top);
  QV_VIEW_GET_SIZE(v, &width, &height);
  r->top = i16(top);
  r->left = i16(h);
  r->height = i16(height);
  r->width = i16(width);
}

void QV_WIND_AUTOPOSI_REMEMBER_ALL() {
  for (int active = 0; active < 2; ++active)
    for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next)
      if (w->view && w->view->visible && QV_VIEW_IS_ACTIVE(w->view) == (active == 1)) QV_WIND_AUTOPOSI_REMEMBER(w);
}

namespace {

// Where and how large the window comes up: from the record, or cascaded from another visible window
// of its kind with that window's size, kept inside the desktop when the user can resize it.
void PlaceFrom(QVWIND* w, const WINDPOSREC& r, QVPOINT* at, QVVIEWSIZE* size) {
  QVVIEW* v = w->view;
  *at = QVPOINT{r.top, r.left};
  *size = QVVIEWSIZE{r.height, r.width};
  if (ByTitle(v)) return;
  QVWIND* other = QV_WIND_GET_TOP_MOST_VISIBLE_BY_ID(r.classId, r.dlogId, v->style);
  if (!other || other == w || !other->view) return;
  u16 h = 0, top = 0, width = 0, height = 0;
  QV_VIEW_GET_POS(other->view, &h, &top);
  QV_VIEW_GET_SIZE(other->view, &width, &height);
  *at = QVPOINT{i16(i16(top) + v->frameTop), i16(i16(h) + v->frameLeft)};
  *size = QVVIEWSIZE{i16(height), i16(width)};
  if (v->style & kQVVIEW_GROW) {
    const QVRECT& d = ap.desktopRect;
    size->width = std::min<i16>(size->width, i16(d.right - v->frameRight - at->h));
    size->height = std::min<i16>(size->height, i16(d.bottom - v->frameBottom - at->v));
  }
}

}  // namespace

bool QV_WIND_AUTOPOSI_RESTORE(QVWIND* w) {
  if (!QV_WIND_EXISTS(w) || !w->view) return false;
  if (!(WindowFlags() & kQVBEHA_WIND_RESTORE)) return false;
  w->flags &= ~kQVWIND_POSITION_PENDING;
  const WINDPOSREC* found = _QV_WIND_AUTOPOSI_FIND(w);
  if (!found) return false;
  const WINDPOSREC r = *found;  // the array may move while hooks run
  QVVIEW* v = w->view;
  if (!(v->style & (kQVVIEW_TOOLBAR_TOP | kQVVIEW_TOOLBAR_BOTTOM)) && !NoPlace(v)) {
    QVPOINT at{};
    QVVIEWSIZE size{};
    PlaceFrom(w, r, &at, &size);
    v->place.zoomState = 3;
    QV_VIEW_SET_POS_EXTENDED(v, at.h, at.v, 1);
    u16 h = 0, top = 0;
    QV_VIEW_GET_POS(v, &h, &top);
    v->place.position[3] = QVPOINT{i16(top), i16(h)};
    if ((v->style & (kQVVIEW_ZOOM | kQVVIEW_GROW)) && size.width > 0 && size.height > 0) {
      v->place.size[3] = size;
      if (!_QV_VIEW_SEND(v, kQVVIEW_MSG_RESIZE, &size)) QV_VIEW_SET_SIZE(v, u16(size.width), u16(size.height), 0);
    }
    if (!QV_WIND_EXISTS(w) || !w->view) return true;
    QV_VIEW_MINIMIZE(v, r.minimised ? 1 : 0);
  }
  if ((v->style & kQVVIEW_DIALOG) || !r.keepsVisibility || r.visible) QV_VIEW_SHOW(v);
  return true;
}

void QV_WIND_AUTOPOSI_RESTORE_ALL() {
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w;) {
    QVWIND* next = w->next;
    if (w->view && w->view->visible) QV_WIND_AUTOPOSI_RESTORE(w);
    if (next && !QV_WIND_EXISTS(next)) return;
    w = next;
  }
}

// ---- row-view layouts ----

namespace {

template <typename F>
void EachRowView(QVWIND* w, F each) {
  if (!QV_WIND_EXISTS(w) || !w->classId || !gRowViewColumns) return;
  for (QVELEMENT* e = w->elements; e; e = e->next)
    if (e->kind == kQVELEM_ROWVIEW && e->controlState) each(e);
}

}  // namespace

void _QV_WIND_AUTOROVI_SAVE_ONE(QVWIND* w, QVELEMENT* e) {
  u16 count = 0, header = 0;
  const u8* columns = gRowViewColumns ? gRowViewColumns(e, &count, &header, nullptr) : nullptr;
  if (!columns) return;
  const u16 page = PageOf(w);
  for (WINDROVIREC& r : gAUTOROVI)
    if (r.classId == w->classId && r.element == e->index && r.columnCount == count && r.page == page) {
      std::memcpy(r.columns, columns, sizeof r.columns);
      return;
    }
  if (gAUTOROVI.size() >= 0xFFFF) return;
  WINDROVIREC r{};
  r.classId = w->classId;
  r.element = e->index;
  r.version = kQVWIND_ROVI_VERSION;
  r.page = page;
  r.columnCount = count;
  r.maxColumns = kQVWIND_ROVI_COLUMNS;
  std::memcpy(r.columns, columns, sizeof r.columns);
  gAUTOROVI.push_back(r);
}

void _QV_WIND_AUTOROVI_SAVE(QVWIND* w) {
  EachRowView(w, [w](QVELEMENT* e) { _QV_WIND_AUTOROVI_SAVE_ONE(w, e); });
}

void _QV_WIND_AUTOROVI_APPLY_ONE(QVWIND* w, QVELEMENT* e) {
  u16 count = 0, header = 0;
  const u8* columns = gRowViewColumns ? gRowViewColumns(e, &count, &header, nullptr) : nullptr;
  if (!columns || !header) return;
  const u16 page = PageOf(w);
  for (const WINDROVIREC& r : gAUTOROVI)
    if (r.classId == w->classId && r.element == e->index && r.page == page && r.columnCount == count) {
      gRowViewColumns(e, &count, &header, r.columns);
      return;
    }
}

void _QV_WIND_AUTOROVI_APPLY(QVWIND* w) {
  EachRowView(w, [w](QVELEMENT* e) { _QV_WIND_AUTOROVI_APPLY_ONE(w, e); });
}
