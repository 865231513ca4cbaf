// What the job executors offer besides the step procedures declared with the jobs: the index
// update of a modify, the backup copy completion and the progress-window seam.
#pragma once

#include "db/ztb_job.h"

// Indexes after the record-id index follow a modified record: 1 done, 2 a key was made unique,
// 0 failed (the changed indexes were changed back).
u8 _ZTB_JOB_EXECUTE_MODIFY_INDECES(ZTBJOB* job, const void* oldRecord, void* newRecord, u32 number);
// The completion of one backup file copy (refcon: the copy's record).
void _ZTB_JOB_EXECUTE_BACKUP_COMPLETION(i32 result, void* copy);

// The reindex and pack open a progress window (through the window services), draw its bar and
// close it; tests observe them here: open (title), draw (max, value), close (closing 1).
typedef void (*ZTBPROGRESSOBSERVER)(ConstStringPtr title, u64 max, u64 value, u8 closing);
void _ZTB_JOB_SET_PROGRESS_OBSERVER(ZTBPROGRESSOBSERVER observer);
// Closes the job's progress window, if it has one (a job ending any way).
void _ZTB_JOB_PROGRESS_END(struct ZTBJOB* job);
