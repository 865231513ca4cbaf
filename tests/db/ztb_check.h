// The consistency checker of table folders, as the engine's tests use it: the checker itself lives
// in the engine (src/db/ztb_check.h), which runs it after an unclean end; tests add a report of its
// findings for their failure messages.
#pragma once

#include "../src/db/ztb_check.h"  // the engine's own; "db/ztb_check.h" would find this file

// All problems on one line each, for test failure messages.
std::string ZTB_CHECK_REPORT(const ZTBCHECK& check);
