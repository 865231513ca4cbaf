// Row-view in-place editing, row moves, the column pop-up and the type-ahead search.
#include "controls/n_rv.h"

// Stands in until the type-ahead search is built: no key is used.
u32 N_RV_AUTO_KEYFIND(NROWVIEW*, u16) { return 0; }
