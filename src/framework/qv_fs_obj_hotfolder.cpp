// Hot folders: a step machine run from its owner's idle routine. Between passes it purges,
// checks waiting files and looks at the folder's modification time; a pass walks the folder one
// file per step so that a large folder never holds up the idle loop.
#include "framework/qv_fs_obj_hotfolder.h"

#include <sys/stat.h>

#include <string>

#include "framework/mem.h"
#include "framework/qv_timer.h"
#include "framework/str.h"

namespace {

// Watches one folder by polling, doing one small step per scan call: either the work between
// passes or one item of a running pass. A new pass starts when the folder's modification stamp
// differs from the stored one, or when no pass has been made yet. The pass marks known entries as
// seen, appends unknown ones and hands these to the callback, whose answers can mark them for
// deletion. The marks seen, toDelete and changed carry the outcome to the purge in a later step
// between passes.
constexpr i16 kHOT_NEW = 0;
constexpr i16 kHOT_IDLE = 1;
constexpr i16 kHOT_PASS = 2;

// Without a callback the answer is 0, which never equals the delete answer, so no file gets marked
// for deletion.
u32 _CALL(QV_FS_OBJ_HOTFOLDER* h, QV_FS_OBJ_HOTENTRY* e, i32 event) {
  return h->callback ? h->callback(e, event, 0, h->refcon) : 0;
}

// An answer asking for deletion: the file goes at the next purge.
void _ANSWER(QV_FS_OBJ_HOTFOLDER* h, QV_FS_OBJ_HOTENTRY* e, u32 answer) {
  if (answer == kQV_FS_OBJ_HOT_DELETE) {
    e->toDelete = 1;
    h->changed = 1;
  }
}

// The folder's modification time to the nanosecond: a file added within the same second as the
// last look must still count as a change.
bool _FOLDER_STAMP(const QV_FS_OBJ_HOTFOLDER* h, u32 stamp[2]) {
  std::string path;
  if (!_QV_FS_OBJ_MAC_FSPEC2FSREF(&h->folder, &path)) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  stamp[0] = u32(st.st_mtim.tv_sec);
  stamp[1] = u32(st.st_mtim.tv_nsec);
  return true;
}

// Walks backwards so that removing entry i leaves the indexes still to be visited valid. A file
// that vanished while still waiting is dropped silently, because its owner was never told that it
// was ready.
void _PURGE(QV_FS_OBJ_HOTFOLDER* h) {
  for (u32 i = h->entryCount; i-- > 0;) {
    QV_FS_OBJ_HOTENTRY* e = &h->entries[i];
    if (e->seen && !e->toDelete) continue;
    if (e->toDelete)
      QV_FS_OBJ_DELETE(&e->file, kQV_FS_OBJ_DELETE_RETRY);
    else if (!e->waiting)
      _CALL(h, e, kQV_FS_OBJ_HOT_VANISHED);
    MEM_DB_DELETE_BY_INDEX(&h->entries, sizeof(QV_FS_OBJ_HOTENTRY), i);
    --h->entryCount;
  }
}

void _CHECK_WAITING(QV_FS_OBJ_HOTFOLDER* h) {
  for (u32 i = 0; i < h->entryCount; ++i) {
    QV_FS_OBJ_HOTENTRY* e = &h->entries[i];
    if (!e->waiting || !TIMEOUT_IS_EXPIRED(e->deadline)) continue;
    u64 size = 0;
    // An empty or unreadable file keeps its expired deadline, so it is looked at again on the next
    // step between passes, not after the settle time.
    if (!QV_FS_OBJ_GET_PROPERTY(&e->file, kQV_FS_OBJ_PROP_TOTAL_SIZE, &size) || size == 0) continue;
    // lastSize starts at 0, so the first size found always counts as a change. A file of 500 bytes
    // is only noted at first; it can become ready when a check 20 seconds later still finds 500.
    if (size != e->lastSize) {
      e->lastSize = size;
      e->deadline = TIMEOUT_MARK(0, kQV_FS_OBJ_HOT_SETTLE_S);
      continue;
    }
    u8 inUse = 1;
    if (!QV_FS_OBJ_GET_PROPERTY(&e->file, kQV_FS_OBJ_PROP_IN_USE, &inUse) || inUse) {
      e->deadline = TIMEOUT_MARK(0, kQV_FS_OBJ_HOT_SETTLE_S);
      continue;
    }
    e->waiting = 0;
    _ANSWER(h, e, _CALL(h, e, kQV_FS_OBJ_HOT_READY));
  }
}

void _BETWEEN_PASSES(QV_FS_OBJ_HOTFOLDER* h) {
  // The purge reads the seen marks of the finished pass, so it must run before a new pass clears
  // them further down.
  if (h->changed) {
    h->changed = 0;
    _PURGE(h);
  }
  if (h->options & kQV_FS_OBJ_HOT_WAIT_READY) _CHECK_WAITING(h);
  if ((h->options & kQV_FS_OBJ_HOT_REPORT_ALL) && h->callback) {
    for (u32 i = 0; i < h->entryCount; ++i) {
      QV_FS_OBJ_HOTENTRY* e = &h->entries[i];
      if (e->seen && !e->waiting) _ANSWER(h, e, _CALL(h, e, kQV_FS_OBJ_HOT_PRESENT));
    }
    _CALL(h, nullptr, kQV_FS_OBJ_HOT_PASS_END);
  }
  // Everything above runs on each step between passes; only the folder check below is held to its
  // deadline.
  if (!TIMEOUT_IS_EXPIRED(h->deadline)) return;
  u32 stamp[2];
  if (!_FOLDER_STAMP(h, stamp)) return;
  if (h->state != kHOT_NEW && stamp[0] == h->folderDate[0] && stamp[1] == h->folderDate[1]) {
    h->deadline = TIMEOUT_MARK(0, 1);
    return;
  }
  h->iterator = QV_FS_OBJ_ITERATOR_BEGIN(&h->folder, kQV_FS_OBJ_ITER_FILES_ONLY, nullptr, 0, 0);
  if (!h->iterator) {
    h->deadline = TIMEOUT_MARK(0, 1);
    return;
  }
  // The stamp was read before the listing and is stored only once the iterator is open. A file
  // added in between then costs at most another pass, and a failed open leaves the old stamp so
  // that a later check tries again.
  h->folderDate[0] = stamp[0];
  h->folderDate[1] = stamp[1];
  for (u32 i = 0; i < h->entryCount; ++i) h->entries[i].seen = 0;
  h->state = kHOT_PASS;
}

void _PASS_STEP(QV_FS_OBJ_HOTFOLDER* h) {
  QVFSSPEC spec;
  if (!QV_FS_OBJ_ITERATOR_NEXT(h->iterator, &spec, nullptr, nullptr, nullptr)) {
    QV_FS_OBJ_ITERATOR_END(&h->iterator);
    h->deadline = TIMEOUT_MARK(0, 1);
    h->state = kHOT_IDLE;
    // A file that went away changes the list as much as one that came.
    for (u32 i = 0; i < h->entryCount; ++i)
      if (!h->entries[i].seen) h->changed = 1;
    _CALL(h, nullptr, kQV_FS_OBJ_HOT_PASS_END);
    return;
  }
  for (u32 i = 0; i < h->entryCount; ++i)
    if (STR_COMPARE(h->entries[i].file.name, spec.name) == 0) {
      h->entries[i].seen = 1;
      return;
    }
  if (!MEM_DB_ADD_AT_END(&h->entries, sizeof(QV_FS_OBJ_HOTENTRY), kMEM_CLEAR)) return;
  u32 index = h->entryCount++;
  QV_FS_OBJ_HOTENTRY* e = &h->entries[index];
  e->file = spec;
  e->seen = 1;
  h->changed = 1;
  _ANSWER(h, e, _CALL(h, e, kQV_FS_OBJ_HOT_NEW));
  // Fetched again by index, so that the rest does not depend on a pointer taken before the
  // callback ran.
  e = &h->entries[index];
  if (e->toDelete) return;
  if (h->options & kQV_FS_OBJ_HOT_WAIT_READY) {
    e->waiting = 1;
    e->deadline = 0;
    return;
  }
  _ANSWER(h, e, _CALL(h, e, kQV_FS_OBJ_HOT_READY));
}

}  // namespace

QV_FS_OBJ_HOTFOLDER* QV_FS_OBJ_HOTFOLDER_SETUP(const QVFSSPEC* folder, u32 options, QV_FS_OBJ_HOTPROC callback,
                                               void* refcon) {
  if (!folder || QV_FS_OBJ_KIND(folder) != kQV_FS_OBJ_KIND_FOLDER || !QV_FS_OBJ_EXISTS(folder)) return nullptr;
  auto* h = static_cast<QV_FS_OBJ_HOTFOLDER*>(MEM_NEW_PTR(sizeof(QV_FS_OBJ_HOTFOLDER), kMEM_CLEAR));
  if (!h) return nullptr;
  h->folder = *folder;
  h->options = options;
  h->callback = callback;
  h->refcon = refcon;
  // The list starts empty, so files already in the folder are reported as new during the first
  // pass.
  h->state = kHOT_NEW;
  return h;
}

bool QV_FS_OBJ_HOTFOLDER_SCAN(QV_FS_OBJ_HOTFOLDER* h) {
  if (!h) return false;
  if (h->state < 0) return true;
  if (h->state == kHOT_PASS)
    _PASS_STEP(h);
  else
    _BETWEEN_PASSES(h);
  return true;
}

void QV_FS_OBJ_HOTFOLDER_KILL(QV_FS_OBJ_HOTFOLDER** h) {
  if (!h || !*h) return;
  // A pass may still be running; between passes the iterator is NULL and this does nothing.
  QV_FS_OBJ_ITERATOR_END(&(*h)->iterator);
  MEM_DISPOSE_PTR(&(*h)->entries);
  MEM_DISPOSE_PTR(h);
}
