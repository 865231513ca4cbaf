// The paged sorted index. Until it is built no table has an index, so nothing reaches these.
#include "db/ztb_idx.h"

u8 _ZTB_IDX_MODIFY_RECNUM_WITH_RECORD(ZTBINDEX*, const void*, u32, u32, u8) { return 1; }
