// The database's diagnostics: a status report per base in the message log, and a filler that
// inserts generated records into a table.
#pragma once

#include "db/ztb_base.h"

// Writes a status block for every base, in list order.
void ZTB_REPORT_STATUS();
// The block of one base.
void _ZTB_REPORT_STATUS_BASE(const ZTBBASE* base);

// Inserts count generated records into a table: every field after the header gets a value from a
// counter that grows by one per record. False when no cursor could be opened on the table.
bool ZTB_TEST_FILL(u32 baseId, u32 tableId, u32 count);
