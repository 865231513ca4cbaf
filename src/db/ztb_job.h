// Jobs: every operation on a base's tables is a job record queued on the base and advanced one
// short step at a time by the base's scheduler from the idle loop.
#pragma once

#include "framework/qv_types.h"

struct ZTBBASE;
struct ZTBTABLE;

// Job types (the label names them in log lines).
enum : u16 {
  kZTB_JOB_REINDEX = 1,
  kZTB_JOB_PACK = 2,
  kZTB_JOB_INSERT = 3,
  kZTB_JOB_MODIFY = 4,
  kZTB_JOB_DELETE = 5,
  kZTB_JOB_QUERY = 6,
  kZTB_JOB_FETCH = 8,
  kZTB_JOB_SUB_SCAN = 10,
  kZTB_JOB_SUB_DELETE = 11,
  kZTB_JOB_SUB_DEL_CHECK = 12,
  kZTB_JOB_FILL = 13,
  kZTB_JOB_CONTPACK = 16,
  kZTB_JOB_BACKUP = 17,
};

// The leading part of the job record that the layers below the scheduler read; the scheduler's
// own words follow it.
typedef struct ZTBJOB {
  ZTBJOB* next;               // class queue or parent's sub-job list
  ZTBJOB* prev;
  ZTBJOB* subJobs;
  ZTBJOB* parent;
  u32 cursorId;
  u32 jobId;
  u32 transactionId;
  struct ZTBBASE* base;
  struct ZTBTABLE* table;     // none for a backup
  void* progress;
  void* connection;
  void* delay;
  u32 flags;
  u32 storedLayout;
  u16 state;
  Str63 messageText;
  u16 type;
  u16 jobClass;
  u16 step;
} ZTBJOB;

// "reindex", "pack", ...; "(job?)" for a type no job is made of.
const char* _ZTB_JOB_LABEL(u16 type);
