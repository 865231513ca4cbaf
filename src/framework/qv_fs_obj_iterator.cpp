// Folder listing over the host's directories.
#include "framework/qv_fs_obj_iterator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "platform/os_folders.h"

namespace {

struct _ITEM {
  std::string name;
  bool folder;
  QV_FS_OBJ_ITEMINFO info;
};

struct _LISTING {
  std::string dir;
  std::vector<_ITEM> items;
};

constexpr u32 kQVFS_GROW = 100;

void _LOG(const char* where, i32 code) { QV_CORE_MESSAGE_C(where, code, nullptr, "[QVFS]", 0, 0); }

bool _READ(const std::string& dir, _LISTING* l) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    _LOG("FSOpenIterator Error", -errno);
    return false;
  }
  l->dir = dir;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir == "/" ? "/" + n : dir + "/" + n;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) _LOG("FSGetCatalogInfo", -errno);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat t {};
      if (stat(p.c_str(), &t) == 0) st = t;
    }
    _ITEM it{n, S_ISDIR(st.st_mode), {}};
    it.info.type = it.folder ? 0xFFFFFFFFu : 0;
    it.info.creator = it.folder ? 0xFFFFFFFFu : 0;
    if (it.folder) it.info.flags |= kQV_FS_OBJ_ITEM_FOLDER;
    if ((st.st_mode & S_IWUSR) == 0) it.info.flags |= kQV_FS_OBJ_ITEM_LOCKED;
    if (n[0] == '.') it.info.flags |= kQV_FS_OBJ_ITEM_INVISIBLE;
    l->items.push_back(it);
  }
  closedir(d);
  // The host gives no order; callers see names in byte order, every time.
  std::sort(l->items.begin(), l->items.end(), [](const _ITEM& a, const _ITEM& b) { return a.name < b.name; });
  return true;
}

bool _PASSES(const _ITEM& it, u32 options) {
  if (!(options & kQV_FS_OBJ_ITER_HIDDEN) && (it.info.flags & kQV_FS_OBJ_ITEM_INVISIBLE)) return false;
  if ((options & kQV_FS_OBJ_ITER_FILES_ONLY) && it.folder) return false;
  if ((options & kQV_FS_OBJ_ITER_FOLDERS_ONLY) && !it.folder) return false;
  return true;
}

}  // namespace

QV_FS_OBJ_ITERATOR* QV_FS_OBJ_ITERATOR_BEGIN(const QVFSSPEC* folder, u32 options, u32* count, u32, u32) {
  if (count) *count = 0;
  if (!folder) return nullptr;
  std::string dir;
  if (!folder->volume || !folder->folder || !OS_FOLDER_PATH(folder->volume, folder->folder, &dir)) return nullptr;
  // A specification with a name designates that sub-folder.
  if (folder->name[0]) dir += (dir == "/" ? "" : "/") + std::string(reinterpret_cast<const char*>(folder->name + 1), folder->name[0]);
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
    if (!_PASSES(item, it->options)) continue;
    QVFSSPEC own;
    QV_FS_OBJ_ITEMINFO inf = item.info;
    {
      QVFSSPEC* spec = &own;
      std::memset(spec, 0, sizeof *spec);
      std::string p = l->dir == "/" ? "/" + item.name : l->dir + "/" + item.name;
      i16 v;
      u32 f;
      if (item.folder) {
        // A folder item names the folder itself.
        if (!OS_FOLDER_ID(p, &v, &f)) continue;
        spec->volume = v;
        spec->folder = f;
      } else {
        if (!OS_FOLDER_ID(l->dir, &v, &f)) continue;
        spec->volume = v;
        spec->folder = f;
        u32 n = item.name.size() > 255 ? 255 : u32(item.name.size());
        spec->name[0] = u8(n);
        std::memcpy(spec->name + 1, item.name.data(), n);
        QV_FS_OBJ_GET_PROPERTY(spec, kQV_FS_OBJ_PROP_TYPE, &inf.type);
        QV_FS_OBJ_GET_PROPERTY(spec, kQV_FS_OBJ_PROP_CREATOR, &inf.creator);
      }
    }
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
  if (!given && (!folder || !folder->volume || !folder->folder)) {
    // Without a folder the listing is the volumes and the desktop, which the file layer's
    // FT_GET_FILES makes; until it is in there is nothing to list.
    return 0;
  }
  QV_FS_OBJ_ITERATOR* it = given ? given : QV_FS_OBJ_ITERATOR_BEGIN(folder, options, nullptr, 0, 0);
  if (!it) return 0;
  it->collecting = 1;
  QVFSSPEC s;
  QV_FS_OBJ_ITEMINFO inf;
  bool ok = true;
  while (QV_FS_OBJ_ITERATOR_NEXT(it, &s, &inf, nullptr, nullptr)) {
    if (it->count == it->capacity) {
      u32 cap = it->capacity + kQVFS_GROW;
      if ((specs && !MEM_SET_SIZE_PTR(&it->specs, cap * u32(sizeof(QVFSSPEC)))) ||
          (infos && !MEM_SET_SIZE_PTR(&it->infos, cap * u32(sizeof(QV_FS_OBJ_ITEMINFO))))) {
        ok = false;
        break;
      }
      it->capacity = cap;
    }
    if (specs) it->specs[it->count] = s;
    if (infos) it->infos[it->count] = inf;
    ++it->count;
  }
  u32 n = ok ? it->count : 0;
  if (n) {
    if (specs) MEM_SET_SIZE_PTR(&it->specs, n * u32(sizeof(QVFSSPEC)));
    if (infos) MEM_SET_SIZE_PTR(&it->infos, n * u32(sizeof(QV_FS_OBJ_ITEMINFO)));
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
