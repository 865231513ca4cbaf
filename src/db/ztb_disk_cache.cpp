// The record cache. Until it is built every table answers as one without a cache: nothing is
// kept, every read goes to the record file and every store is written through.
#include "db/ztb_disk_cache.h"

bool _ZTB_DISK_CACHE_CREATE(ZTBTABLE*, u32 bytes) { return bytes == 0; }
void _ZTB_DISK_CACHE_DISPOSE(ZTBTABLE*) {}
bool _ZTB_DISK_CACHE_SAVE(ZTBTABLE*) { return true; }
u8* _ZTB_DISK_CACHE_GET_RECORD(ZTBTABLE*, u32) { return nullptr; }
void _ZTB_DISK_CACHE_ADD_RECORD(ZTBTABLE*, const void*, u32, u8) {}
void _ZTB_DISK_CACHE_DEL_RECORD(ZTBTABLE*, u32) {}
