// Jobs: the labels of the job types.
#include "db/ztb_job.h"

const char* _ZTB_JOB_LABEL(u16 type) {
  switch (type) {
    case kZTB_JOB_REINDEX: return "reindex";
    case kZTB_JOB_PACK: return "pack";
    case kZTB_JOB_INSERT: return "insert";
    case kZTB_JOB_MODIFY: return "modify";
    case kZTB_JOB_DELETE: return "delete";
    case kZTB_JOB_QUERY: return "query";
    case kZTB_JOB_FETCH: return "fetch";
    case kZTB_JOB_SUB_SCAN: return "sub-scan";
    case kZTB_JOB_SUB_DELETE: return "sub-delete";
    case kZTB_JOB_SUB_DEL_CHECK: return "sub-del-check";
    case kZTB_JOB_FILL: return "fill";
    case kZTB_JOB_CONTPACK: return "contpack";
    case kZTB_JOB_BACKUP: return "backup";
    default: return "(job?)";
  }
}
