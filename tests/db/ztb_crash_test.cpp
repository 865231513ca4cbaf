// Crash safety: a child process runs a scripted workload of write jobs (inserts, a modify, a delete,
// a pack and a rewritten preference file) and is killed (SIGKILL) just before its k-th operation
// that changes a file, for every k. A fresh process then mounts the folder after the unclean end:
// the table passes the consistency checks, every write whose end the child reported is there with
// its bytes, deleted records are gone, and no record id appears twice.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <iterator>

#include "framework/qv_core.h"
#include "platform/os_files.h"
#include "ztb_base_fixture.h"
#include "ztb_crash_harness.h"
#include "ztb_check.h"

namespace {

constexpr u32 kTABLE = FOURCC("TabT");
constexpr u32 kRECORDS = 6;

int gReportFd = -1;
u32 gOps = 0;
u32 gCrashAt = 0;

void _COUNT_OP() {
  if (++gOps == gCrashAt) kill(getpid(), SIGKILL);
}

// One reported end: the operation, the record id and the bytes stored.
void _REPORT(char op, u32 id, const void* bytes, u32 size) {
  u8 head[9];
  head[0] = u8(op);
  std::memcpy(head + 1, &id, 4);
  std::memcpy(head + 5, &size, 4);
  (void)!write(gReportFd, head, sizeof head);
  if (size) (void)!write(gReportFd, bytes, size);
}

ZTBINDEX* _IDS(ZTBTABLE* t) { return t->indexes; }

// Test executors doing what the record-change executors do, one job per record.
u8 _INSERT(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  u32 n = 0;
  if (_ZTB_DISK_SAVE_RECORD(t, job->records, &n, 1)) {
    for (ZTBINDEX* i = t->indexes; i; i = i->next) _ZTB_IDX_INSERT(i, job->records, n, 0, 0, 0, 1);
    _ZTB_JOB_FINISH(job);
  } else {
    _ZTB_JOB_ABORT(job);
  }
  return 1;
}

u8 _MODIFY(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  u32 id = 0;
  std::memcpy(&id, job->records, 4);
  u32 n = _ZTB_IDX_FIND_RECNUM_BY_ID(_IDS(t), id);
  if (n != 0xFFFFFFFF && _ZTB_DISK_SAVE_RECORD(t, job->records, &n, 0)) _ZTB_JOB_FINISH(job);
  else _ZTB_JOB_ABORT(job);
  return 1;
}

u8 _DELETE(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  u32 n = _ZTB_IDX_FIND_RECNUM_BY_ID(_IDS(t), job->recordIds[0]);
  u8* r = n != 0xFFFFFFFF ? _ZTB_DISK_LOAD_RECORD(t, n) : nullptr;
  if (r && _ZTB_IDX_DELETE(_IDS(t), r, n, 0) && _ZTB_DISK_DEL_RECORD(t, r, n)) _ZTB_JOB_FINISH(job);
  else _ZTB_JOB_ABORT(job);
  MEM_DISPOSE_PTR(&r);
  return 1;
}

u8 _PACK(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  _ZTB_DISK_DEL_RESET(t);
  for (u32 gap = 0; gap < t->recordCount; gap++) {
    ZTBRECHEADER h;
    u8 filled = 0;
    if (_ZTB_DISK_LOAD_RECORD_HEAD(t, gap, &h, &filled) && !_ZTB_DISK_SLOT_IN_USE(&h, filled)) _ZTB_DISK_FILL_ONE_GAP(t, gap);
  }
  _ZTB_JOB_FINISH(job);
  return 1;
}

void _DONE(ZTBJOB* job, u8 success, u32) {
  if (!success) return;
  u32 size = job->table->stored.recordSize;
  switch (job->type) {
    case kZTB_JOB_INSERT: _REPORT('I', *static_cast<u32*>(job->records), job->records, size); break;
    case kZTB_JOB_MODIFY: _REPORT('M', *static_cast<u32*>(job->records), job->records, size); break;
    case kZTB_JOB_DELETE: _REPORT('D', job->recordIds[0], nullptr, 0); break;
    default: break;
  }
}

// The reported writes of the workload, in the order its jobs run (the pack between the second
// delete and the last insert reports nothing).
struct Op {
  char op;
  u32 id;
  const char* text;
};
const Op kWORKLOAD[] = {{'I', 1, "record 1"}, {'I', 2, "record 2"}, {'I', 3, "record 3"}, {'I', 4, "record 4"},
                        {'I', 5, "record 5"}, {'I', 6, "record 6"}, {'M', 3, "changed"},  {'D', 2, nullptr},
                        {'D', 5, nullptr},    {'I', 7, "last"}};

class CrashTest : public BaseTest {
 protected:
  std::string Folder() const { return home + "/Crash"; }

  ZTBBASE* Open(bool create) {
    QVFSSPEC folder = HomeSpec();
    ZTBBASE* b = ZTB_BASE_NEW(&folder, PSTR("Crash"), FOURCC("CRSH"));
    if (!b) return nullptr;
    if (!ZTB_BASE_TABLE_MOUNT(b, PSTR("T"), kTABLE)) {
      if (!create) {
        ZTB_BASE_KILL(&b);
        return nullptr;
      }
      ZTB_BASE_TABLE_CREATE_BEGIN(b, PSTR("T"), kTABLE);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, 0);
      ZTB_BASE_TABLE_CREATE_END(b, kTABLE);
    }
    ZTB_BASE_MOUNT(b);
    return b;
  }

  ZTBJOB* Write(u16 type, ZTBJOBEXECPROC exec, const std::vector<u8>* record, u32 id = 0) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kTABLE, type);
    job->executor = exec;
    job->completion = _DONE;
    if (record) {
      job->records = MEM_COPY_MEM(record->data(), u32(record->size()), kMEM_PTR);
      job->ownsRecords = 1;
      job->count = 1;
    }
    if (id) {
      job->recordIds = static_cast<u32*>(MEM_NEW_PTR(4, kMEM_CLEAR));
      job->recordIds[0] = id;
      job->recordIdCount = 1;
    }
    return job;
  }

  // The child: a fresh folder, then the workload with every file change counted.
  [[noreturn]] void Workload(int fd, u32 crashAt) {
    gReportFd = fd;
    std::filesystem::remove_all(Folder());
    base = Open(true);
    if (!base) _exit(2);
    gOps = 0;
    gCrashAt = crashAt;
    OS_FILE_SET_MUTATE_PROC(_COUNT_OP);
    ZTBTABLE* t = Table(kTABLE);
    for (const Op& op : kWORKLOAD) {
      if (op.id == 7) {  // the pack and a rewritten preference file come before the last insert
        RunUntilIdle();
        ZTBJOB* pack = _ZTB_JOB_CREATE(base, kTABLE, kZTB_JOB_PACK);
        pack->executor = _PACK;
        RunUntilIdle();
        ZTB_BASE_TABLE_SET_PROPERTY(base, kTABLE, kZTB_PROP_KEEP_DELETED, nullptr, 0, 1);
      }
      std::vector<u8> r = op.text ? Record(t, op.id, op.text) : std::vector<u8>();
      if (op.op == 'I') Write(kZTB_JOB_INSERT, _INSERT, &r);
      if (op.op == 'M') Write(kZTB_JOB_MODIFY, _MODIFY, &r);
      if (op.op == 'D') Write(kZTB_JOB_DELETE, _DELETE, nullptr, op.id);
    }
    RunUntilIdle();
    ZTB_BASE_KILL(&base);
    OS_FILE_SET_MUTATE_PROC(nullptr);
    _REPORT('N', gOps, nullptr, 0);
    _exit(0);
  }

  // The fresh process after the crash: what is wrong, one line each (empty: all is well).
  std::string Verify(const std::vector<u8>& reports) {
    QV_CORE_VAR_REGISTER(PSTR("Crashcheck"), 9, 1);
    std::string problems;
    base = Open(false);
    if (!base) return "the table does not mount\n";
    RunUntilIdle();
    ZTBTABLE* t = Table(kTABLE);
    const u32 rs = t->stored.recordSize;
    // The preference file was rewritten whole: the old one or the new one, never a broken one.
    if (std::filesystem::exists(Folder() + "/T/T.prf") && !_ZTB_DISK_LOAD_PREF(t)) problems += "preference file unreadable\n";

    std::map<u32, std::vector<u8>> stored;
    for (u32 n = 0; n < t->recordCount; n++) {
      ZTBRECHEADER h;
      u8 filled = 0;
      if (!_ZTB_DISK_LOAD_RECORD_HEAD(t, n, &h, &filled) || !_ZTB_DISK_SLOT_IN_USE(&h, filled)) continue;
      u8* r = _ZTB_DISK_LOAD_RECORD(t, n);
      if (!r) continue;
      if (!stored.emplace(h.id, std::vector<u8>(r, r + rs)).second) problems += "id " + std::to_string(h.id) + " twice\n";
      MEM_DISPOSE_PTR(&r);
    }
    // What each reported write left, record by record (an empty vector: deleted or never made).
    std::map<u32, std::vector<u8>> expected;
    size_t reported = 0;
    for (size_t at = 0; at + 9 <= reports.size(); reported++) {
      char op = char(reports[at]);
      u32 id, size;
      std::memcpy(&id, &reports[at + 1], 4);
      std::memcpy(&size, &reports[at + 5], 4);
      if (op != 'N') expected[id] = std::vector<u8>(reports.begin() + long(at + 9), reports.begin() + long(at + 9 + size));
      else reported--;
      at += 9 + size;
    }
    // The one write that was running at the crash may be there or not.
    const Op* running = reported < std::size(kWORKLOAD) ? &kWORKLOAD[reported] : nullptr;
    std::vector<u8> runningResult;
    if (running && running->text) runningResult = Record(t, running->id, running->text);
    for (const auto& [id, want] : expected) {
      auto it = stored.find(id);
      std::vector<u8> have = it == stored.end() ? std::vector<u8>() : it->second;
      if (have == want) continue;
      if (running && running->id == id && have == runningResult) continue;
      problems += "record " + std::to_string(id) + (have.empty() ? " missing" : want.empty() ? " is back" : " has other bytes") + "\n";
    }
    for (const auto& [id, have] : stored) {
      if (!expected.count(id) && !(running && running->id == id && have == runningResult)) {
        problems += "record " + std::to_string(id) + " was never reported\n";
      }
    }
    ZTB_BASE_KILL(&base);
    ZTBCHECK check = ZTB_CHECK_TABLE(Folder() + "/T", "T");
    problems += ZTB_CHECK_REPORT(check);
    return problems;
  }
};

TEST_F(CrashTest, EveryCrashPointLeavesAConsistentTableWithEveryReportedWrite) {
  ZTB_CRASH_EVERY_POINT([&](int fd, u32 k) { Workload(fd, k); },
                        [&](const std::vector<u8>& r) { return Verify(r); }, 20);
}

}  // namespace
