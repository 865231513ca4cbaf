// The framework's file picker and its hot list (see qv_fp.h).
#include "ui/qv_fp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/mem.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_iterator.h"
#include "framework/res.h"
#include "framework/str.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_wind.h"

// Runs the one dialog behind choosing a file, naming a file to store and choosing a folder, and
// keeps the hot list of folder paths. An entry point fills a QVFPSTATE on its stack, Run shows the
// dialog, and _QV_FP_WIND_HOOK passes messages to the helpers. Moving about sets the folder or
// requests the volumes, then _QV_FP_DIR_CHANGED lists again and refreshes the controls; Confirm
// stores the result through spec. gControls has to be set first, or Run returns 0. gDEFAULT_DIR
// carries the last confirmed folder to the next dialog.
QVFSSPEC gDEFAULT_DIR{};

namespace {

// Kept by pointer, so the table given to QV_FP_SET_CONTROLS must outlive its use here.
const QVFPCONTROLS* gControls = nullptr;

// Dialog items.
enum : u16 {
  // Init and Hit address the dialog's elements by these numbers, so they must agree with the
  // kQVFP_DLOG resource.
  kOk = 1, kCancel = 2, kGroup = 3, kPathPopup = 4, kList = 5, kListBar = 6, kListButton = 7, kName = 8,
  kHotPopup = 9, kVolumes = 10, kVolumeOnly = 11, kEnclosing = 12, kOpen = 13, kVolumeRoot = 14, kNewFolder = 15,
};
// Hot-list page items.
enum : u16 { kHotList = 1, kHotBar = 2, kHotAdd = 3, kHotRemove = 4, kHotHBar = 5 };

constexpr u32 kListOptions = 0x684;
constexpr u32 kHotOptions = 0x68D;
constexpr u16 kNameLength = 63;
constexpr u16 kPathDepth = 64;   // enclosing folders the path pop-up lists at most

void Entry(StringPtr to, i16 index) { GET_IND_STRING(to, kQVFP_STRINGS, index); }

void Append(StringPtr to, ConstStringPtr from) {
  if (!from) return;
  // Clipped to the room left: with 250 characters in place, only 5 of 10 more are added, and the
  // length byte cannot wrap.
  const u8 n = u8(std::min<u32>(from[0], 255u - to[0]));
  std::memcpy(to + 1 + to[0], from + 1, n);
  to[0] = u8(to[0] + n);
}

bool SameName(ConstStringPtr a, ConstStringPtr b) {
  if (a[0] != b[0]) return false;
  for (u8 i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

bool IsVolume(const QVFPITEM& i) { return i.type == kQVFP_TYPE_DISK; }
bool IsFolder(const QVFPITEM& i) { return i.type == kFT_TYPE_FOLDER; }
bool IsInvisible(const QVFPITEM& i) { return (i.flags & kQV_FS_OBJ_ITEM_INVISIBLE) != 0; }

// The home folder: the program's home volume's root.
QVFSSPEC Home() {
  _FT_VOLUMES_SETUP();
  QVFSSPEC h{};
  h.volume = kOS_HOME_VOLUME;
  h.folder = kOS_ROOT_FOLDER;
  // When the home volume's root is not there, kOS_VOLUME's root is returned without a further
  // test.
  if (!FT_DIR_EXISTS(&h)) {
    h.volume = kOS_VOLUME;
  }
  return h;
}

bool AtRoot(const QVFSSPEC& f) { return f.folder == kOS_ROOT_FOLDER; }

// The selected row, or 0xFFFFFFFF for none. A row at or past the count also becomes none, so
// callers can index specs and items with any other result.
u32 Selected(const QVFPSTATE* s) {
  if (!gControls || !s->list) return 0xFFFFFFFFu;
  const u32 row = gControls->listSelected(s->list);
  return row < s->count ? row : 0xFFFFFFFFu;
}

// Keeps the listed item or drops it, by the mode's rules.
bool Keep(QVFPSTATE* s, QVFSSPEC* spec, QVFPITEM* item) {
  if (IsFolder(*item)) {
    // A listed folder may come without a name. It is fetched by id and left in the spec, where the
    // row text later reads it.
    if (!spec->name[0]) FT_DIRNAME_FROM_DIRID(spec, spec->name);
    Str255 never;
    Entry(never, 19);
    // String 19 names a folder that is hidden in all modes; an empty string hides nothing.
    if (never[0] && SameName(spec->name, never)) return false;
  }
  if (IsVolume(*item)) return true;
  // Storing a file and choosing a folder list visible folders only, since files cannot be picked
  // there.
  if (s->mode != kQVFP_SELECT_FILE) return IsFolder(*item) && !IsInvisible(*item);
  const bool any = s->filter == kQVFP_ANY_TYPE;
  // Invisible items show only when any type is accepted and there is no exclude procedure; a type
  // filter or a procedure hides them.
  if ((!any || s->exclude) && IsInvisible(*item)) return false;
  if (IsFolder(*item)) return true;
  if (!any && item->type != s->filter) return false;
  // The procedure is asked about files alone, after the type filter, and a nonzero answer drops
  // the file.
  return !(s->exclude && s->exclude(spec, item->type));
}

void SetState(QVFPSTATE* s, u16 element, bool on) {
  if (s->window) QV_ELEMENT_SETSTATE(s->window, element, on ? 1 : 0);
}

void SetTitle(QVFPSTATE* s, u16 element, ConstStringPtr title) {
  if (s->window) _QV_ELEMENT_SETTEXT(s->window, element, title);
}

void NameText(QVFPSTATE* s, StringPtr text) {
  text[0] = 0;
  if (gControls && s->window) gControls->fieldGet(s->window, kName, text);
}

// The path pop-up: the current folder, its enclosing folders up to the volume root, the volume
// list last; only the volume list while it is shown.
void PathMenu(QVFPSTATE* s) {
  std::vector<std::array<u8, 256>> names;
  if (!s->volumesShown) {
    QVFSSPEC f = s->folder;
    // The depth limit ends the walk even if the parents never reach a root.
    for (u16 depth = 0; depth < kPathDepth; ++depth) {
      Str255 n{};
      FT_DIRNAME_FROM_DIRID(&f, n);
      names.emplace_back();
      STR_COPY(names.back().data(), n);
      QVFSSPEC parent{};
      // Tested after the name is added, so the root is listed too. Two levels below the root the
      // menu holds the folder, its parent, the root and the volume list, which makes pathCount 4.
      if (AtRoot(f) || !FT_GET_PARENT_ID(&f, &parent)) break;
      f.volume = parent.volume;
      f.folder = parent.folder;
    }
  }
  names.emplace_back();
  Entry(names.back().data(), 1);
  std::vector<const u8*> items;
  // Pointers are taken once names is complete, because growing the vector moves its arrays.
  for (const auto& n : names) items.push_back(n.data());
  s->pathCount = u16(items.size());
  if (gControls && s->window) gControls->popupSet(s->window, kPathPopup, kQVFP_PATH_MENU, items.data(), s->pathCount, 1);
}

void SelectionChanged(QVFPSTATE* s) {
  const u32 row = Selected(s);
  const bool folder = row != 0xFFFFFFFFu && (IsFolder(s->items[row]) || IsVolume(s->items[row]));
  SetState(s, kOpen, folder);
  SetState(s, kVolumeOnly, row != 0xFFFFFFFFu && IsVolume(s->items[row]));
  Str255 name{};
  // While storing, this reads the name field and may rewrite it with the corrected text.
  const u8 valid = _QV_FP_IS_SELECTION_VALID(s, name, nullptr);
  SetState(s, kOk, valid);
  // In the other modes the name field mirrors the selection and is emptied when nothing valid is
  // selected. While storing it holds the user's text and is left alone.
  if (s->mode != kQVFP_STORE_FILE && gControls && s->window) {
    if (!valid) name[0] = 0;
    gControls->fieldSet(s->window, kName, name);
  }
}

void Volumes(QVFPSTATE* s) {
  // A one-time request: _QV_FP_LIST turns it into volumesShown and clears it, so a later listing
  // without it shows a folder again.
  s->volumesRequested = 1;
  _QV_FP_DIR_CHANGED(s);
}

// Lists the given folder, leaving the volume list if that was shown. The argument may be s->folder
// itself, as NewFolder and PathChosen pass it. The names are cleared because the folder is known
// by its id.
void Relist(QVFPSTATE* s, const QVFSSPEC& folder) {
  s->folder = folder;
  s->folder.name[0] = 0;
  s->folder.longName[0] = 0;
  _QV_FP_DIR_CHANGED(s);
}

void Enclosing(QVFPSTATE* s) {
  if (s->volumesShown) return;
  if (AtRoot(s->folder)) {
    Volumes(s);
    return;
  }
  QVFSSPEC parent{};
  // A failed call still counts when it reports the parent of the root, which leads to the volume
  // list; other failures leave the listing as it is.
  if (!FT_GET_PARENT_ID(&s->folder, &parent) && parent.folder != kOS_PARENT_OF_ROOT) return;
  if (parent.folder == kOS_PARENT_OF_ROOT) {
    Volumes(s);
    return;
  }
  Relist(s, parent);
}

void Open(QVFPSTATE* s) {
  QVFSSPEC f{};
  const u32 row = Selected(s);
  if (row != 0xFFFFFFFFu && _QV_FP_ITEM_FOLDER(s, row, &f)) Relist(s, f);
}

void VolumeRoot(QVFPSTATE* s) {
  if (s->volumesShown) return;
  QVFSSPEC root = s->folder;
  root.folder = kOS_ROOT_FOLDER;
  Relist(s, root);
}

void NewFolder(QVFPSTATE* s) {
  if (!gControls) return;
  Str255 name, prompt;
  Entry(name, 14);
  Entry(prompt, 15);
  if (gControls->askString(name, prompt) != 1) return;
  if (!_QV_FP_FIX_NAME(name)) return;
  QVFSSPEC in = s->folder;
  // The volume list is no folder to create in, so the new folder goes to the desktop instead, or
  // to the home folder when the desktop cannot be used.
  if (s->volumesShown && !_QV_FP_DESKTOP(&in)) return;
  std::string dir, host, path;
  if (!FT_SPEC_TO_HOST_PATH(&in, &dir) || !FT_NAME_TO_HOST(name, &host) ||
      !OS_PATH_JOIN_CHECKED(dir, host, &path))
    return;
  if (OS_DIR_CREATE(path) != 0) return;  // the listing stays as it was
  if (s->volumesShown) Volumes(s);
  else Relist(s, s->folder);
}

void HotChosen(QVFPSTATE* s) {
  if (!gControls) return;
  // The pop-up counts from 1 and 0 means no choice, so value 3 reads entry 2. The record is read
  // afresh here, and a path that no longer leads to a folder changes nothing.
  const u16 n = gControls->popupValue(s->window, kHotPopup);
  std::vector<u8> record;
  Str255 path{};
  QVFSSPEC f{};
  if (n && QV_FP_HOTLIST_READ(&record) && QV_FP_HOTLIST_ENTRY(record.data(), u32(record.size()), n - 1u, path) &&
      QV_FP_HOTLIST_FOLDER(path, &f))
    Relist(s, f);
}

void Confirm(QVFPSTATE* s) {
  Str255 name{};
  QVFSSPEC chosen{};
  // Checked again at this point, so a stale button state cannot let a wrong choice through.
  const u8 valid = _QV_FP_IS_SELECTION_VALID(s, name, &chosen);
  if (valid && s->spec) {
    // This is the folder being listed, not the one chosen: after choosing a sub-folder, the next
    // dialog opens on its parent.
    gDEFAULT_DIR = s->folder;
    if (s->mode == kQVFP_STORE_FILE) {
      // A file cannot be stored in the volume list, so the desktop folder takes its place.
      if (s->volumesShown) _QV_FP_DESKTOP(&chosen);
      *s->spec = chosen;
      s->spec->longName[0] = 0;
      STR_COPY(s->spec->name, name);
    } else if (s->mode == kQVFP_SELECT_DIRECTORY) {
      // the chosen folder itself: its id, no name
      *s->spec = chosen;
      s->spec->name[0] = 0;
      s->spec->longName[0] = 0;
    } else {
      *s->spec = chosen;
    }
  }
  // The dialog closes in either case; 0 makes Run report that nothing was chosen, and spec is then
  // untouched.
  QV_DLG_DONE(s->window, valid ? 1 : 0);
}

void Init(QVWIND* w, QVFPSTATE* s) {
  // Set first, because SetTitle and SetState do nothing while the window is null.
  s->window = w;
  Str255 t;
  Entry(t, 1);
  Append(t, reinterpret_cast<const u8*>("\001#"));
  SetTitle(s, kVolumes, t);
  Entry(t, 4);
  SetTitle(s, kVolumeRoot, t);
  Entry(t, 5);
  SetTitle(s, kEnclosing, t);
  Entry(t, 6);
  SetTitle(s, kOpen, t);
  Entry(t, 7);
  SetTitle(s, kVolumeOnly, t);
  Entry(t, 8);
  SetTitle(s, kNewFolder, t);
  // The last confirmed folder may have gone since, so it is tested before it is used.
  s->folder = (gDEFAULT_DIR.volume && FT_DIR_EXISTS(&gDEFAULT_DIR)) ? gDEFAULT_DIR : Home();
  s->folder.name[0] = 0;
  QV_ELEMENT_ADD(w, kQVELEM_GROUP, kGroup, nullptr, 0, s->prompt, 0);
  if (!gControls) return;
  std::vector<u8> record;
  if (QV_FP_HOTLIST_READ(&record)) {
    const u32 n = QV_FP_HOTLIST_COUNT(u32(record.size()));
    // Sized up front, so the pointers collected in items stay valid.
    std::vector<std::array<u8, 256>> names(n);
    std::vector<const u8*> items;
    for (u32 i = 0; i < n; ++i) {
      Str255 path{};
      QV_FP_HOTLIST_ENTRY(record.data(), u32(record.size()), i, path);
      // the folder's own name: the last part of its colon path
      u8 end = path[0];
      while (end && path[end] == ':') --end;
      u8 start = end;
      while (start && path[start] != ':') --start;
      // For "Disk:Work:Art:" end moves from 14 to 13 and start stops at the colon at 10, which
      // gives the 3 characters "Art". A path of colons alone gives an empty name.
      names[i][0] = u8(end - start);
      std::memcpy(names[i].data() + 1, path + start + 1, names[i][0]);
      items.push_back(names[i].data());
    }
    gControls->popupSet(w, kHotPopup, kQVFP_HOT_MENU, items.data(), u16(std::min<u32>(n, 0xFFFF)), 1);
  }
  // Four more than the font size: size 9 gives rows 13 high.
  const u16 rowHeight = u16(ap.appearance.fontSizes[1] + 4);
  s->listOwner.cell = [](void* user, u32 row, u16 column, StringPtr text) {
    _QV_FP_ROW_TEXT(static_cast<const QVFPSTATE*>(user), row, column, text);
  };
  // The list calls back with this pointer, so the state must stay in place while the dialog is up.
  // It lives on the entry point's stack until Run returns.
  s->listOwner.user = s;
  s->list = gControls->listInit(w, kList, kListBar, 0, kListButton, 0, 2, rowHeight, kListOptions, &s->listOwner);
  QV_WIND_ADD_FOCUS(w, kList);
  Str255 label{};
  if (s->mode == kQVFP_SELECT_FILE) Entry(label, 10);
  else if (s->mode == kQVFP_SELECT_DIRECTORY) Entry(label, 11);
  else if (s->prompt[0]) STR_COPY(label, s->prompt);
  else Entry(label, 13);
  gControls->fieldInit(w, kName, label, kNameLength, ap.appearance.fontNames[1], ap.appearance.fontSizes[1]);
  if (s->mode == kQVFP_STORE_FILE) {
    QV_WIND_ADD_FOCUS(w, kName);
    Str255 proposed{};
    // The caller's spec supplies the proposed name, cut to what the field accepts.
    if (s->spec) STR_COPY_MAX(proposed, s->spec->name, kNameLength);
    gControls->fieldSet(w, kName, proposed);
  }
  // Runs after the list and the name field are set up, so that the row count reaches the list and
  // the OK button is judged by the proposed name.
  _QV_FP_DIR_CHANGED(s);
  QV_WIND_SETFOCUS(w, s->mode == kQVFP_STORE_FILE ? kName : kList);
}

void ListHit(QVFPSTATE* s) {
  if (!gControls || !s->list) return;
  // On 5 a folder or volume is opened, even when a folder is being chosen, and a valid file is
  // confirmed. Other results end here.
  if (gControls->listClick(s->list) != 5) return;
  const u32 row = Selected(s);
  if (row == 0xFFFFFFFFu) return;
  if (IsFolder(s->items[row]) || IsVolume(s->items[row])) Open(s);
  else if (_QV_FP_IS_SELECTION_VALID(s, nullptr, nullptr)) Confirm(s);
}

void PathChosen(QVFPSTATE* s) {
  if (!gControls) return;
  const u16 x = gControls->popupValue(s->window, kPathPopup);
  const u16 n = s->pathCount;
  // Follows the order PathMenu builds. With 4 items, 1 lists the folder again, 2 goes up one step,
  // 3 goes to the volume root and 4 shows the volumes. With the volume list alone, n is 1 and item
  // 1 reaches the second test.
  if (x == 1 && !s->volumesShown) Relist(s, s->folder);
  else if (x == n) Volumes(s);
  else if (n > 1 && x == n - 1) VolumeRoot(s);
  else
    for (u16 i = 1; i < x && !s->volumesShown; ++i) Enclosing(s);
}

// Backspace and page up go to the enclosing folder (when `back`), F5 lists again; true when taken.
bool Key(QVFPSTATE* s, u16 key, bool back) {
  if ((key == 8 || key == 11) && back) {
    Enclosing(s);
    return true;
  }
  if (key != 0xFFFB) return false;
  // The request has to be made again, because a plain relisting would replace the volumes by the
  // current folder.
  if (s->volumesShown) Volumes(s);
  else _QV_FP_DIR_CHANGED(s);
  return true;
}

u32 Hit(QVWIND* w, QVFPSTATE* s, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  // A hit without an element counts as index 0, which no item uses, and so reaches the standard
  // handler.
  switch (e ? e->index : 0) {
    case kOk: Confirm(s); return 1;
    case kCancel: QV_DLG_DONE(w, 0); return 1;
    case kList: ListHit(s); return 1;
    case kListButton:
    case kNewFolder: NewFolder(s); return 1;
    case kHotPopup: return QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_HIT, a, b, e, x);
    case kVolumes: Volumes(s); return 1;
    case kVolumeOnly: return 1;
    case kEnclosing: Enclosing(s); return 1;
    case kOpen: Open(s); return 1;
    case kVolumeRoot: VolumeRoot(s); return 1;
    default: return QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_HIT, a, b, e, x);
  }
}

u8 Run(QVFPSTATE* s) {
  if (!gControls) return 0;
  const u16 result = QV_DLG_DO(kQVFP_DLOG, 16, _QV_FP_WIND_HOOK, s);
  // Done once the dialog has returned, so the listing's memory does not outlast the state on the
  // caller's stack.
  _QV_FP_FREE_ITEMS(s);
  // Only the low byte of the result is compared.
  return u8(result & 0xFF) == 1 ? 1 : 0;
}

void Prompt(QVFPSTATE* s, ConstStringPtr prompt) {
  // Without a prompt the zeroed state keeps an empty string, which Init takes as a sign to use its
  // own label when storing.
  if (prompt) STR_COPY_MAX(s->prompt, prompt, 63);
}

}  // namespace

void QV_FP_SET_CONTROLS(const QVFPCONTROLS* controls) { gControls = controls; }

// ---- entry points ----

u8 QV_FP_SELECT_FILE_EXTENDED(QVFSSPEC* spec, ConstStringPtr prompt, u32 value, u32 type, QVFPEXCLUDEPROC exclude) {
  QVFPSTATE s{};
  s.mode = kQVFP_SELECT_FILE;
  s.spec = spec;
  Prompt(&s, prompt);
  s.value = value;
  s.filter = type;
  s.exclude = exclude;
  return Run(&s);
}

u8 QV_FP_SELECT_FILE(QVFSSPEC* spec, ConstStringPtr prompt, u32 type, QVFPEXCLUDEPROC exclude) {
  return QV_FP_SELECT_FILE_EXTENDED(spec, prompt, 0, type, exclude);
}

u8 QV_FP_STORE_FILE_EXTENDED(QVFSSPEC* spec, ConstStringPtr prompt, u32 value) {
  QVFPSTATE s{};
  s.mode = kQVFP_STORE_FILE;
  s.spec = spec;
  Prompt(&s, prompt);
  s.value = value;
  return Run(&s);
}

u8 QV_FP_STORE_FILE(QVFSSPEC* spec, ConstStringPtr prompt) { return QV_FP_STORE_FILE_EXTENDED(spec, prompt, 0); }

u8 QV_FP_SELECT_DIRECTORY(QVFSSPEC* spec, ConstStringPtr prompt, u32 value) {
  QVFPSTATE s{};
  s.mode = kQVFP_SELECT_DIRECTORY;
  s.spec = spec;
  Prompt(&s, prompt);
  s.value = value;
  return Run(&s);
}

// ---- listing ----

void _QV_FP_FREE_ITEMS(QVFPSTATE* s) {
  if (!s) return;
  MEM_DISPOSE_PTR(reinterpret_cast<void**>(&s->specs));
  MEM_DISPOSE_PTR(reinterpret_cast<void**>(&s->items));
  // With a count of 0 the row checks refuse all rows, so the released arrays are not read.
  s->count = 0;
}

// Gathers the volumes or the folder's content in vectors, filters them through Keep and copies the
// rest into blocks the state owns. specs and items run in parallel: row n of one describes row n
// of the other.
void _QV_FP_LIST(QVFPSTATE* s) {
  if (!s) return;
  s->folder.name[0] = 0;
  _QV_FP_FREE_ITEMS(s);
  std::vector<QVFSSPEC> specs;
  std::vector<QVFPITEM> items;
  if (s->volumesRequested) {
    FTVOLUME* vols = nullptr;
    const u32 n = FT_GET_VOLUMES(&vols);
    for (u32 i = 0; i < n; ++i) {
      QVFSSPEC v{};
      v.volume = vols[i].volume;
      v.folder = kOS_ROOT_FOLDER;
      STR_COPY(v.name, vols[i].name);
      specs.push_back(v);
      items.push_back(QVFPITEM{kQVFP_TYPE_DISK, 0});
    }
    MEM_DISPOSE_PTR(reinterpret_cast<void**>(&vols));
  } else {
    QVFSSPEC* all = nullptr;
    QV_FS_OBJ_ITEMINFO* infos = nullptr;
    // Hidden items are fetched as well, since whether they show depends on the mode and is decided
    // in Keep.
    const u32 n = QV_FS_OBJ_ITERATOR_GET_ALL(nullptr, &s->folder, &all, &infos, kQV_FS_OBJ_ITER_HIDDEN, nullptr);
    specs.reserve(n);
    items.reserve(n);
    for (u32 i = 0; all && infos && i < n; ++i) {
      // A folder may be marked by its flag or its type. Both end up as kFT_TYPE_FOLDER, the one
      // thing IsFolder tests.
      const bool folder = (infos[i].flags & kQV_FS_OBJ_ITEM_FOLDER) || infos[i].type == kFT_TYPE_FOLDER;
      specs.push_back(all[i]);
      items.push_back(QVFPITEM{folder ? kFT_TYPE_FOLDER : infos[i].type, infos[i].flags});
    }
    MEM_DISPOSE_PTR(reinterpret_cast<void**>(&all));
    MEM_DISPOSE_PTR(reinterpret_cast<void**>(&infos));
  }
  s->volumesShown = s->volumesRequested;
  s->volumesRequested = 0;
  u32 kept = 0;
  // Closes the gaps in place: kept never passes i, so nothing unread is overwritten. If item 1 of
  // 0, 1, 2 is dropped, item 2 moves to slot 1.
  for (u32 i = 0; i < specs.size() && kept < kQVFP_MAX_ITEMS; ++i)
    if (Keep(s, &specs[i], &items[i])) {
      specs[kept] = specs[i];
      items[kept] = items[i];
      ++kept;
    }
  if (!kept) return;
  s->specs = static_cast<QVFSSPEC*>(MEM_NEW_PTR(u32(kept * sizeof(QVFSSPEC)), kMEM_CLEAR));
  s->items = static_cast<QVFPITEM*>(MEM_NEW_PTR(u32(kept * sizeof(QVFPITEM)), kMEM_CLEAR));
  // The arrays are needed together, so when either is missing both are given up and the listing is
  // empty.
  if (!s->specs || !s->items) {
    _QV_FP_FREE_ITEMS(s);
    return;
  }
  std::memcpy(s->specs, specs.data(), kept * sizeof(QVFSSPEC));
  std::memcpy(s->items, items.data(), kept * sizeof(QVFPITEM));
  // The count is a u16, so kQVFP_MAX_ITEMS must not exceed 65535.
  s->count = u16(kept);
}

void _QV_FP_DIR_CHANGED(QVFPSTATE* s) {
  if (!s) return;
  // Comes first, because the menu, the row count and the buttons below all follow from the new
  // listing and its volumesShown.
  _QV_FP_LIST(s);
  PathMenu(s);
  if (gControls && s->list) gControls->listSetCount(s->list, s->count);
  SetState(s, kVolumes, !s->volumesShown);
  SetState(s, kVolumeRoot, !s->volumesShown);
  SetState(s, kEnclosing, !s->volumesShown && !AtRoot(s->folder));
  // Comes last, so the selection is judged against the new row count.
  SelectionChanged(s);
}

// Turns a row into a folder that can be listed: a volume becomes its root. For a file or a row
// past the end it returns false and leaves the target unchanged.
bool _QV_FP_ITEM_FOLDER(const QVFPSTATE* s, u32 row, QVFSSPEC* folder) {
  if (!s || !folder || row >= s->count) return false;
  const QVFSSPEC& item = s->specs[row];
  if (IsVolume(s->items[row])) {
    *folder = QVFSSPEC{};
    folder->volume = item.volume;
    folder->folder = kOS_ROOT_FOLDER;
    return true;
  }
  if (!IsFolder(s->items[row])) return false;
  // a listed folder names the folder itself by its id; its name is only shown
  *folder = item;
  folder->name[0] = 0;
  folder->longName[0] = 0;
  return true;
}

void _QV_FP_ROW_TEXT(const QVFPSTATE* s, u32 row, u16 column, StringPtr text) {
  text[0] = 0;
  if (!s || row >= s->count) return;
  if (column == 0) {
    STR_COPY(text, s->specs[row].name);
    return;
  }
  const QVFPITEM& i = s->items[row];
  // Every column but 0 shows the kind: string 17 for a volume, 16 for a folder, 18 for a file.
  Entry(text, IsVolume(i) ? 17 : IsFolder(i) ? 16 : 18);
}

bool _QV_FP_FIX_NAME(StringPtr name) {
  if (!name) return false;
  // The name is changed in place and the checks below see the corrected text. "." and ".." are
  // refused because they stand for the folder itself and its parent.
  FT_FIX_FILENAME(name);
  if (!name[0]) return false;
  if ((name[0] == 1 && name[1] == '.') || (name[0] == 2 && name[1] == '.' && name[2] == '.')) return false;
  return true;
}

// Gives the desktop folder, or the home folder when the desktop has no usable path, so the result
// is true both ways.
bool _QV_FP_DESKTOP(QVFSSPEC* folder) {
  const std::string d = OS_DESKTOP_DIRECTORY();
  if (!d.empty() && FT_SPEC_FROM_HOST_PATH(d, folder, 1)) return true;
  *folder = Home();
  return true;
}

// Judges the selection by mode and fills name and spec when they are given. While storing, both
// are filled even if the name is refused, so callers must go by the result.
u8 _QV_FP_IS_SELECTION_VALID(QVFPSTATE* s, StringPtr name, QVFSSPEC* spec) {
  if (!s) return 0;
  // an empty list has nothing to choose, but a folder without sub-folders is still a folder
  if (!s->count && s->mode == kQVFP_SELECT_FILE) return 0;
  const u32 row = Selected(s);
  switch (s->mode) {
    case kQVFP_SELECT_FILE:
      if (row == 0xFFFFFFFFu || IsFolder(s->items[row]) || IsVolume(s->items[row])) return 0;
      if (spec) *spec = s->specs[row];
      if (name) STR_COPY(name, s->specs[row].name);
      return 1;
    case kQVFP_STORE_FILE: {
      Str255 typed{};
      NameText(s, typed);
      Str255 fixed;
      STR_COPY(fixed, typed);
      const bool ok = _QV_FP_FIX_NAME(fixed);
      // The comparison starts at the length byte, so a shortened name counts as changed. The field
      // is rewritten only when the correction altered something.
      if (std::memcmp(fixed, typed, size_t(typed[0]) + 1) != 0 && gControls && s->window)
        gControls->fieldSet(s->window, kName, fixed);
      if (spec) *spec = s->folder;
      if (name) STR_COPY(name, fixed);
      return ok ? 1 : 0;
    }
    case kQVFP_SELECT_DIRECTORY:
      // With no row selected the listed folder itself is the choice; the volume list offers no
      // such folder.
      if (row == 0xFFFFFFFFu) {
        if (s->volumesShown) return 0;
        if (spec) *spec = s->folder;
        if (name) name[0] = 0;
        return 1;
      }
      // A volume has to be opened first, after which its root is the listed folder and can be
      // chosen.
      if (!IsFolder(s->items[row])) return 0;
      if (spec) *spec = s->specs[row];
      if (name) STR_COPY(name, s->specs[row].name);
      return 1;
    default: return 0;
  }
}

// ---- the dialog's hook ----

u32 _QV_FP_WIND_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  // The state that Run handed to QV_DLG_DO; without it the window gets standard handling.
  QVFPSTATE* s = static_cast<QVFPSTATE*>(data);
  if (!s) return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  switch (message) {
    case kQVWIND_MSG_INIT: Init(w, s); return 0;
    case kQVWIND_MSG_DISPOSE:
      _QV_FP_FREE_ITEMS(s);
      // Cleared so that Selected and _QV_FP_DIR_CHANGED no longer reach for the list.
      s->list = nullptr;
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    case kQVWIND_MSG_HIT: return Hit(w, s, a, b, e, x);
    case kQVWIND_MSG_KEY_FILTER: {
      // the list would take page up itself: the picker's keys come first unless a name is typed
      u16 focus = 0;
      const bool typing = QV_WIND_GETFOCUS(&focus) == w && focus == kName;
      // While a name is being typed, backspace and page up stay with the field, but F5 still lists
      // again.
      if (Key(s, a, !typing)) return 2;
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    }
    case kQVWIND_MSG_KEY:
      if (Key(s, a, true)) return 1;
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    case 34: SelectionChanged(s); return 0;
    case kQVWIND_MSG_VALUE:
      if (a == 1 && b == kPathPopup) {
        PathChosen(s);
        return 0;
      }
      if (a == 1 && b == kHotPopup) {
        HotChosen(s);
        return 0;
      }
      if (b == kName && s->mode == kQVFP_STORE_FILE) {
        // The OK button follows the text as it changes, since an empty or refused name cannot be
        // stored.
        SetState(s, kOk, _QV_FP_IS_SELECTION_VALID(s, nullptr, nullptr));
        return 0;
      }
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    default: return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  }
}

// ---- the hot list ----

u32 QV_FP_HOTLIST_COUNT(u32 size) { return size / kQVFP_HOT_ENTRY; }

// The path is emptied before the checks, so a refused entry number leaves an empty string.
bool QV_FP_HOTLIST_ENTRY(const u8* record, u32 size, u32 n, StringPtr path) {
  if (path) path[0] = 0;
  if (!record || !path || n >= QV_FP_HOTLIST_COUNT(size)) return false;
  const u8* e = record + std::size_t(n) * kQVFP_HOT_ENTRY;
  std::memcpy(path, e, kQVFP_HOT_ENTRY);  // a length byte and up to 255 characters: always in the entry
  return true;
}

bool QV_FP_HOTLIST_APPEND(std::vector<u8>* record, const u8* path, u32 length) {
  if (!record || !path || length == 0 || length > 255) return false;
  // a record with a torn last entry keeps only its whole entries
  record->resize(std::size_t(QV_FP_HOTLIST_COUNT(u32(std::min<std::size_t>(record->size(), 0xFFFFFFFFu)))) *
                 kQVFP_HOT_ENTRY);
  const std::size_t at = record->size();
  // The new entry is zeroed first, so the bytes after a short path are written as zeros.
  record->resize(at + kQVFP_HOT_ENTRY, 0);
  (*record)[at] = u8(length);
  std::memcpy(record->data() + at + 1, path, length);
  return true;
}

// Later entries move down by one. A number past the end is refused, which lets HotRemove pass on
// the list's answer unchecked.
bool QV_FP_HOTLIST_REMOVE(std::vector<u8>* record, u32 n) {
  if (!record || n >= QV_FP_HOTLIST_COUNT(u32(std::min<std::size_t>(record->size(), 0xFFFFFFFFu)))) return false;
  const auto at = record->begin() + std::ptrdiff_t(std::size_t(n) * kQVFP_HOT_ENTRY);
  record->erase(at, at + kQVFP_HOT_ENTRY);
  return true;
}

bool QV_FP_HOTLIST_READ(std::vector<u8>* record) {
  if (!record) return false;
  // Emptied first, so after any failure the caller holds an empty hot list and can still append to
  // it.
  record->clear();
  Str255 name;
  Entry(name, 9);
  if (!name[0]) return false;
  void* whole = FT_READ_PREFS_VAR(name, 0, ap.settingsFolder);
  if (!whole) return false;
  const u32 size = MEM_GET_SIZE_PTR(whole);
  record->assign(static_cast<const u8*>(whole), static_cast<const u8*>(whole) + size);
  MEM_DISPOSE_PTR(&whole);
  return true;
}

bool QV_FP_HOTLIST_WRITE(const std::vector<u8>& record) {
  Str255 name;
  // The same string that QV_FP_HOTLIST_READ looks under; the two must agree. The whole record is
  // written each time.
  Entry(name, 9);
  if (!name[0]) return false;
  return FT_PREFS_WRITE(record.data(), record.size(), name, ap.settingsFolder, 2, nullptr);
}

bool QV_FP_HOTLIST_FOLDER(ConstStringPtr path, QVFSSPEC* folder) {
  if (!path || !folder || !path[0]) return false;
  Str255 p;
  STR_COPY(p, path);
  // A closing colon marks the path as a folder, so "Disk:Work" becomes "Disk:Work:". A path
  // already 255 long has no room for it and is refused.
  if (p[p[0]] != ':') {
    if (p[0] == 255) return false;
    p[++p[0]] = ':';
  }
  QVFSSPEC f{};
  // The target is written only once the folder is known to exist.
  if (!FT_PATHNAME2FSSpec(p, &f, 0) || !FT_DIR_EXISTS(&f)) return false;
  *folder = f;
  folder->name[0] = 0;
  return true;
}

// ---- the hot-list page ----

namespace {

// The page's data. The owner points back at the panel, so the panel is kept on the heap and must
// not be copied or moved.
typedef struct HotPanel {
  std::vector<u8> record;
  void* list;
  QVFPLISTOWNER owner;
} HotPanel;

HotPanel* gHotPanel = nullptr;  // the one page shown (the editor is modal)

void HotCell(void* user, u32 row, u16, StringPtr text) {
  const HotPanel* p = static_cast<const HotPanel*>(user);
  text[0] = 0;
  if (p) QV_FP_HOTLIST_ENTRY(p->record.data(), u32(p->record.size()), row, text);
}

u32 HotCount(const HotPanel* p) { return QV_FP_HOTLIST_COUNT(u32(std::min<std::size_t>(p->record.size(), 0xFFFFFFFFu))); }

void HotAdd(HotPanel* p) {
  QVFSSPEC folder{};
  if (!FT_GET_DIRECTORY(&folder)) return;
  // Read again so that the new entry joins what is stored now; if nothing can be read, the list
  // starts empty.
  QV_FP_HOTLIST_READ(&p->record);
  Str255 path{};
  if (FT_FSSpec2PATHNAME(&folder, path) != 0) return;  // a path past 255 characters is refused
  // Skips the length byte, as the entry's length is passed separately.
  if (!QV_FP_HOTLIST_APPEND(&p->record, path + 1, path[0])) return;
  if (gControls && p->list) gControls->listSetCount(p->list, HotCount(p));
  QV_FP_HOTLIST_WRITE(p->record);
}

void HotRemove(HotPanel* p) {
  if (!gControls || !p->list) return;
  const u32 row = gControls->listSelected(p->list);
  if (!QV_FP_HOTLIST_REMOVE(&p->record, row)) return;
  // The list learns the new count at once, so it does not ask for the row that has gone.
  gControls->listSetCount(p->list, HotCount(p));
  QV_FP_HOTLIST_WRITE(p->record);
}

}  // namespace

u32 _QV_FP_HOTLIST_PANEL(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  switch (message) {
    case kQVWIND_MSG_INIT: {
      // Releases a panel left by an earlier page that was not disposed of; deleting null does
      // nothing.
      delete gHotPanel;
      gHotPanel = new HotPanel{};
      QV_FP_HOTLIST_READ(&gHotPanel->record);
      if (gControls) {
        // Filled before listInit, which receives its address and with it the way back to the
        // record.
        gHotPanel->owner = QVFPLISTOWNER{HotCell, gHotPanel};
        gHotPanel->list =
            gControls->listInit(w, kHotList, kHotBar, kHotHBar, kHotAdd, kHotRemove, 1, 0, kHotOptions, &gHotPanel->owner);
        if (gHotPanel->list) gControls->listSetCount(gHotPanel->list, HotCount(gHotPanel));
      }
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    }
    case kQVWIND_MSG_HIT:
      if (gHotPanel && e && e->index == kHotAdd) {
        HotAdd(gHotPanel);
        return 1;
      }
      if (gHotPanel && e && e->index == kHotRemove) {
        HotRemove(gHotPanel);
        return 1;
      }
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    case kQVWIND_MSG_DISPOSE:
      delete gHotPanel;
      // With the pointer null, later hits on the two buttons go to the standard handler.
      gHotPanel = nullptr;
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
    default: return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  }
}
