// Folder listing: an iterator over a folder's items with filters for hidden items, folders and
// files, and the whole listing at once as arrays.
#pragma once

#include "framework/qv_fs_obj.h"

// Iterator options.
enum : u32 {
  kQV_FS_OBJ_ITER_HIDDEN = 1,        // include names beginning with '.' and invisible items
  kQV_FS_OBJ_ITER_FOLDERS_ONLY = 2,
  kQV_FS_OBJ_ITER_FILES_ONLY = 4,
};

// An open listing. Items are read when the iterator begins and handed out in name order, so a
// listing is the same however the host file system orders its directory.
typedef struct QV_FS_OBJ_ITERATOR {
  void* osIterator;                 // the host listing (private)
  u32 next;                         // index of the next host item
  QVFSSPEC* specs;                  // collected file specs (QV_FS_OBJ_ITERATOR_GET_ALL)
  QV_FS_OBJ_ITEMINFO* infos;        // collected item infos
  u32 capacity;                     // room in both arrays
  u32 count;                        // items collected
  QVFSSPEC folder;                  // the folder listed
  u32 collecting;                   // set while GET_ALL collects
  u32 options;                      // kQV_FS_OBJ_ITER_ bits
} QV_FS_OBJ_ITERATOR;

// Opens a listing of the folder; *count (optional) receives the folder's item count. NULL when
// the folder cannot be read.
QV_FS_OBJ_ITERATOR* QV_FS_OBJ_ITERATOR_BEGIN(const QVFSSPEC* folder, u32 options, u32* count, u32,
                                             u32);
// The next item that passes the options (kind 1 file, 2 folder); false at the end. `changed` is
// set to 0 (the listing is read at once and cannot change under the caller).
bool QV_FS_OBJ_ITERATOR_NEXT(QV_FS_OBJ_ITERATOR* it, QVFSSPEC* spec, QV_FS_OBJ_ITEMINFO* info,
                             u8* changed, u32* kind);
// Closes and frees the iterator and clears the pointer.
void QV_FS_OBJ_ITERATOR_END(QV_FS_OBJ_ITERATOR** it);
// All items as arrays the caller frees with MEM_DISPOSE_PTR (either may be omitted). Uses the given
// iterator or opens one with the options; with no folder (NULL or kind invalid) answers through
// FT_GET_FILES. Answers the number of items.
u32 QV_FS_OBJ_ITERATOR_GET_ALL(QV_FS_OBJ_ITERATOR* it, const QVFSSPEC* folder, QVFSSPEC** specs,
                               QV_FS_OBJ_ITEMINFO** infos, u32 options, u8* changed);
