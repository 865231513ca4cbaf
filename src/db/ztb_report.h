// The database's status report: a block of lines per base in the message log.
#pragma once

#include "db/ztb_base.h"

// Writes a status block for every base, in list order.
void ZTB_REPORT_STATUS();
// The block of one base.
void _ZTB_REPORT_STATUS_BASE(const ZTBBASE* base);
