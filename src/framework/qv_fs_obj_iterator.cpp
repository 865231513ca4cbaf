// Folder listing over the file layer: the items of a folder as the file layer lists them (its
// sidecar files left out, names in Windows Latin 1), filtered for hidden items, folders and files,
// and the whole listing at once as arrays.
#include "framework/qv_fs_obj_iterator.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace {

// Takes a snapshot of a folder's items at the beginning and filters them only as they are handed
// out. The begin function hangs the snapshot on the iterator's opaque pointer; the next function
// turns one stored name at a time into a file spec and item information, skipping what the options
// reject. Collecting everything runs that same loop into arrays held by the iterator and then
// passes their ownership to the caller. With neither an iterator nor a usable folder, it asks the
// file layer for its top level instead.
constexpr u16 kQVFS_FINDER_INVISIBLE = 0x4000;  // the finder flag of an invisible item

// Host facts captured when the folder was read. Type, creator and finder flags are not among them;
// they are fetched for a file when it is handed out.
struct _ITEM {
  std::string hostName;
  bool folder;
  bool alias;
  bool locked;
};

// Belongs to the iterator through a void pointer. It is made with new and must be deleted as this
// type, while the iterator itself comes from MEM_NEW_PTR.
struct _LISTING {
  std::string dir;
  std::vector<_ITEM> items;
};

constexpr u32 kQVFS_GROW = 100;

void _LOG(const char* where, i32 code) { QV_CORE_MESSAGE_C(where, code, nullptr, "[QVFS]", 0, 0); }

// Fails only when the directory cannot be listed. An item whose information cannot be read is left
// out, so the listing may be shorter than the directory.
bool _READ(const std::string& dir, _LISTING* l) {
  std::vector<std::string> names;
  if (i16 e = OS_DIR_LIST(dir, &names)) {
    _LOG("FSOpenIterator Error", e);
    return false;
  }
  l->dir = dir;
  for (const std::string& n : names) {
    OS_CATINFO c{};
    if (i16 e = OS_FILE_INFO(OS_PATH_JOIN(dir, n), &c, true)) {
      if (e != kOS_ERR_NOT_FOUND) _LOG("FSGetCatalogInfo", e);  // gone since the listing: skipped
      continue;
    }
    l->items.push_back(_ITEM{n, c.isFolder, c.isLink, c.locked});
  }
  return true;
}

// The item information of a file-layer entry.
QV_FS_OBJ_ITEMINFO _INFO_OF(const FTFINFO& fi, bool folder, bool locked, bool alias, bool hidden) {
  QV_FS_OBJ_ITEMINFO info{};
  info.type = fi.type;
  info.creator = fi.creator;
  if (folder) info.flags |= kQV_FS_OBJ_ITEM_FOLDER;
  if (locked) info.flags |= kQV_FS_OBJ_ITEM_LOCKED;
  if (hidden || (fi.flags & kQVFS_FINDER_INVISIBLE)) info.flags |= kQV_FS_OBJ_ITEM_INVISIBLE;
  if (alias || (fi.flags & kFT_FLAG_ALIAS)) info.flags |= kQV_FS_OBJ_ITEM_ALIAS;
  // Both finder fields together must fill rest exactly; a change of either size stops the build
  // instead of overrunning the 6 bytes.
  static_assert(sizeof info.rest == sizeof fi.location + sizeof fi.folder);
  std::memcpy(info.rest, &fi.location, sizeof fi.location);
  std::memcpy(info.rest + sizeof fi.location, &fi.folder, sizeof fi.folder);
  return info;
}

// With both kind filters set nothing passes: a folder fails the first and a file the second.
bool _PASSES(const QV_FS_OBJ_ITEMINFO& info, u32 options) {
  bool folder = (info.flags & kQV_FS_OBJ_ITEM_FOLDER) != 0;
  if (!(options & kQV_FS_OBJ_ITER_HIDDEN) && (info.flags & kQV_FS_OBJ_ITEM_INVISIBLE)) return false;
  if ((options & kQV_FS_OBJ_ITER_FILES_ONLY) && folder) return false;
  if ((options & kQV_FS_OBJ_ITER_FOLDERS_ONLY) && !folder) return false;
  return true;
}

// Grows both collecting arrays (those asked for) by kQVFS_GROW entries.
bool _GROW(QV_FS_OBJ_ITERATOR* it, bool specs, bool infos) {
  u32 cap = it->capacity + kQVFS_GROW;
  if ((specs && !MEM_SET_SIZE_PTR(&it->specs, cap * u32(sizeof(QVFSSPEC)))) ||
      (infos && !MEM_SET_SIZE_PTR(&it->infos, cap * u32(sizeof(QV_FS_OBJ_ITEMINFO)))))
    return false;
  // Raised only after each requested array has grown (0, 100, 200 and so on). If the first grew
  // and the second failed, the old value still holds for both.
  it->capacity = cap;
  return true;
}

// Without a folder: the mounted volumes and the desktop's items, as the file layer lists them.
u32 _GET_TOP(QVFSSPEC** specs, QV_FS_OBJ_ITEMINFO** infos) {
  QVFSSPEC* s = nullptr;
  FTFINFO* f = nullptr;
  u32 n = FT_GET_FILES(nullptr, specs ? &s : nullptr, &f, 1);
  if (n && infos) {
    *infos = static_cast<QV_FS_OBJ_ITEMINFO*>(MEM_NEW_PTR(n * u32(sizeof(QV_FS_OBJ_ITEMINFO)), kMEM_CLEAR));
    if (!*infos) {
      n = 0;
    } else {
      for (u32 i = 0; i < n; ++i) {
        bool container = f[i].type == kFT_TYPE_FOLDER || f[i].type == FOURCC("disk");
        (*infos)[i] = _INFO_OF(f[i], container, false, false, false);
      }
    }
  }
  MEM_DISPOSE_PTR(&f);
  // n is also 0 when the infos could not be allocated; the specs are then dropped too, so the
  // caller does not get one array without the other.
  if (!n) MEM_DISPOSE_PTR(&s);
  if (specs) *specs = s;
  return n;
}

}  // namespace

QV_FS_OBJ_ITERATOR* QV_FS_OBJ_ITERATOR_BEGIN(const QVFSSPEC* folder, u32 options, u32* count, u32, u32) {
  if (count) *count = 0;
  // A file spec with a name designates that sub-folder.
  std::string dir;
  if (!folder || !folder->volume || !folder->folder || !FT_SPEC_TO_HOST_PATH(folder, &dir)) return nullptr;
  auto* l = new (std::nothrow) _LISTING;
  if (!l) return nullptr;
  if (!_READ(dir, l)) {
    delete l;
    return nullptr;
  }
  auto* it = static_cast<QV_FS_OBJ_ITERATOR*>(MEM_NEW_PTR(sizeof(QV_FS_OBJ_ITERATOR), kMEM_CLEAR));
  if (!it) {
    delete l;
    return nullptr;
  }
  it->osIterator = l;
  it->folder = *folder;
  it->options = options;
  // Counts the items before filtering, so it can be higher than the number the next function hands
  // out.
  if (count) *count = u32(l->items.size());
  return it;
}

bool QV_FS_OBJ_ITERATOR_NEXT(QV_FS_OBJ_ITERATOR* it, QVFSSPEC* spec, QV_FS_OBJ_ITEMINFO* info, u8* changed,
                             u32* kind) {
  if (changed) *changed = 0;
  if (!it || !it->osIterator) return false;
  auto* l = static_cast<_LISTING*>(it->osIterator);
  while (it->next < l->items.size()) {
    const _ITEM& item = l->items[it->next++];
    // A folder item names the folder itself; a file item (volume, folder, name).
    QVFSSPEC own{};
    if (!FT_SPEC_FROM_HOST_PATH(OS_PATH_JOIN(l->dir, item.hostName), &own, item.folder ? 1 : 0)) continue;
    FTFINFO fi{};
    // Folders keep this fixed type and creator. For a file the record is cleared again before the
    // lookup, so the folder codes cannot remain if the lookup fills in nothing.
    fi.type = fi.creator = kFT_TYPE_FOLDER;
    if (!item.folder) {
      // The lookup gets a copy, so the spec handed out stays as it was built from the host path.
      QVFSSPEC probe = own;
      fi = FTFINFO{};
      FT_GET_FINFO(&probe, nullptr, nullptr, &fi, nullptr, nullptr);
    }
    QV_FS_OBJ_ITEMINFO inf = _INFO_OF(fi, item.folder, item.locked, item.alias, item.hostName[0] == '.');
    if (!_PASSES(inf, it->options)) continue;
    if (spec) *spec = own;
    if (info) *info = inf;
    if (kind) *kind = item.folder ? 2 : 1;
    return true;
  }
  return false;
}

void QV_FS_OBJ_ITERATOR_END(QV_FS_OBJ_ITERATOR** it) {
  if (!it || !*it) return;
  delete static_cast<_LISTING*>((*it)->osIterator);
  MEM_DISPOSE_PTR(&(*it)->specs);
  MEM_DISPOSE_PTR(&(*it)->infos);
  MEM_DISPOSE_PTR(it);
}

u32 QV_FS_OBJ_ITERATOR_GET_ALL(QV_FS_OBJ_ITERATOR* given, const QVFSSPEC* folder, QVFSSPEC** specs,
                               QV_FS_OBJ_ITEMINFO** infos, u32 options, u8* changed) {
  if (specs) *specs = nullptr;
  if (infos) *infos = nullptr;
  if (changed) *changed = 0;
  if (!specs && !infos) return 0;
  if (!given && (!folder || !folder->volume || !folder->folder)) return _GET_TOP(specs, infos);
  // A given iterator goes on from its current position with its own options; the folder and
  // options arguments count only when one is opened here.
  QV_FS_OBJ_ITERATOR* it = given ? given : QV_FS_OBJ_ITERATOR_BEGIN(folder, options, nullptr, 0, 0);
  if (!it) return 0;
  it->collecting = 1;
  QVFSSPEC s;
  QV_FS_OBJ_ITEMINFO inf;
  bool ok = true;
  while (QV_FS_OBJ_ITERATOR_NEXT(it, &s, &inf, nullptr, nullptr)) {
    if (it->count == it->capacity && !_GROW(it, specs != nullptr, infos != nullptr)) {
      ok = false;
      break;
    }
    if (specs) it->specs[it->count] = s;
    if (infos) it->infos[it->count] = inf;
    ++it->count;
  }
  // A failed growth discards everything collected, so a caller gets a complete list or none.
  u32 n = ok ? it->count : 0;
  if (n) {
    // Trims the spare room: 250 items grow the arrays to 300 entries, which are cut back to 250
    // here.
    if (specs) MEM_SET_SIZE_PTR(&it->specs, n * u32(sizeof(QVFSSPEC)));
    if (infos) MEM_SET_SIZE_PTR(&it->infos, n * u32(sizeof(QV_FS_OBJ_ITEMINFO)));
    // Clearing the iterator's pointer hands the array over; otherwise the disposal below would
    // free what the caller was just given.
    if (specs) *specs = it->specs, it->specs = nullptr;
    if (infos) *infos = it->infos, it->infos = nullptr;
  }
  MEM_DISPOSE_PTR(&it->specs);
  MEM_DISPOSE_PTR(&it->infos);
  it->count = it->capacity = 0;
  it->collecting = 0;
  if (!given) QV_FS_OBJ_ITERATOR_END(&it);
  return n;
}
