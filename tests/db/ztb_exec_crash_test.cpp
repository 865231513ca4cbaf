// Crash safety of the real executors: a child process runs a workload of inserts, a modify,
// deletes, container stores (one with a size change, which frees an entry and queues a container
// pack), a table pack with record moves and heap compaction, and a reindex, and is killed with
// SIGKILL just before its k-th operation that changes a file, for every k. A fresh process mounts the
// folder after the unclean end: the table and its heap pass the checkers, every write the child
// saw acknowledged is there (records by query, container data by read), and no acknowledged
// deletion comes back in a query's results.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>

#include "db/ztb_cont.h"
#include "framework/qv_core.h"
#include "platform/os_files.h"
#include "ztb_check.h"
#include "ztb_check_idx.h"
#include "ztb_crash_harness.h"
#include "ztb_exec_fixture.h"

namespace {

constexpr u32 kTABLE = FOURCC("TabT");
constexpr u32 kBLOB = FOURCC("Blob");

int gReportFd = -1;
u32 gOps = 0;
u32 gCrashAt = 0;

void _COUNT_OP() {
  if (++gOps == gCrashAt) kill(getpid(), SIGKILL);
}

// One acknowledged step: 'I' insert, 'M' modify, 'D' delete, 'C' container store, 'N' the total.
void _REPORT(char op, u32 id, u32 value) {
  u8 r[9];
  r[0] = u8(op);
  std::memcpy(r + 1, &id, 4);
  std::memcpy(r + 5, &value, 4);
  (void)!write(gReportFd, r, sizeof r);
}

// The workload, in the order it runs; value: a text number for records, a data size for stores.
struct Op {
  char op;
  u32 id;
  u32 value;
};
const Op kWORKLOAD[] = {{'I', 1, 1}, {'I', 2, 2},   {'I', 3, 3},   {'I', 4, 4},   {'C', 1, 150}, {'C', 3, 120},
                        {'C', 4, 130}, {'M', 3, 33}, {'D', 2, 0},   {'C', 1, 400}, {'P', 0, 0},  {'D', 1, 0},
                        {'R', 0, 0},   {'I', 5, 5},  {'C', 4, 140}, {'P', 0, 0}};

std::vector<u8> _DATA(u32 id, u32 size) { return std::vector<u8>(size, u8(id * 31 + size)); }

class ExecCrashTest : public BaseTest {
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
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, kZTB_FF_INDEXED);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kBLOB, PSTR("Blob"), kZTB_FT_CONTAINER, 0, 0);
      ZTB_BASE_TABLE_CREATE_END(b, kTABLE);
    }
    ZTB_BASE_MOUNT(b);
    return b;
  }

  static std::string Text(u32 v) { return "record " + std::to_string(v); }

  static void _DONE(ZTBJOB* job, u8 success, u32 value) {
    if (!success) return;
    if (job->type == kZTB_JOB_INSERT) _REPORT('I', *static_cast<u32*>(job->records), value);
    if (job->type == kZTB_JOB_MODIFY) _REPORT('M', *static_cast<u32*>(job->records), value);
    if (job->type == kZTB_JOB_DELETE) _REPORT('D', job->recordIds[0], 0);
  }

  void Record(u16 type, u32 id, u32 value) {
    ZTBTABLE* t = Table(kTABLE);
    std::vector<u8> r = BaseTest::Record(t, id, Text(value).c_str());
    // Container fields are left as they are by a modify, and empty in a new record.
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kTABLE, type);
    job->storedLayout = 1;
    job->records = MEM_COPY_MEM(r.data(), u32(r.size()), kMEM_PTR);
    job->ownsRecords = 1;
    job->count = 1;
    job->completion = _DONE;
    job->completionRefcon = value;
    RunUntilIdle();
  }

  [[noreturn]] void Workload(int fd, u32 crashAt) {
    gReportFd = fd;
    std::filesystem::remove_all(Folder());
    base = Open(true);
    if (!base) _exit(2);
    gOps = 0;
    gCrashAt = crashAt;
    OS_FILE_SET_MUTATE_PROC(_COUNT_OP);
    for (const Op& op : kWORKLOAD) {
      ZTBTABLE* t = Table(kTABLE);
      switch (op.op) {
        case 'I': Record(kZTB_JOB_INSERT, op.id, op.value); break;
        case 'M': Record(kZTB_JOB_MODIFY, op.id, op.value); break;
        case 'D': {
          ZTBJOB* job = _ZTB_JOB_CREATE(base, kTABLE, kZTB_JOB_DELETE);
          job->recordIds = static_cast<u32*>(MEM_NEW_PTR(4, kMEM_PTR));
          job->recordIds[0] = op.id;
          job->recordIdCount = job->recordIdCapacity = 1;
          job->completion = _DONE;
          RunUntilIdle();
          break;
        }
        case 'C': {
          std::vector<u8> data = _DATA(op.id, op.value);
          ZTBCONTREF ref{};
          QV_PSTR_FROM_C(ref.name, "blob", 35);
          if (_ZTB_CONT_DATA_STORE(t, kBLOB, op.id, &ref, data.data(), op.value)) {
            _ZTB_BASE_TABLE_SYNC(t);
            _REPORT('C', op.id, op.value);
          }
          RunUntilIdle();
          break;
        }
        case 'P': ZTB_BASE_TABLE_PACK(base, kTABLE, 1); RunUntilIdle(); break;
        case 'R': ZTB_BASE_TABLE_REINDEX(base, kTABLE); RunUntilIdle(); break;
        default: break;
      }
    }
    RunUntilIdle();
    ZTB_BASE_KILL(&base);
    OS_FILE_SET_MUTATE_PROC(nullptr);
    _REPORT('N', gOps, 0);
    _exit(0);
  }

  // After the crash: what is wrong, one line each.
  std::string Verify(const std::vector<u8>& reports) {
    QV_CORE_VAR_REGISTER(PSTR("Crashcheck"), 9, 1);
    std::string problems;
    base = Open(false);
    if (!base) return "the table does not mount\n";
    RunUntilIdle();
    ZTBTABLE* t = Table(kTABLE);
    // What each acknowledged step left: the record's text (0: deleted) and its data size.
    std::map<u32, u32> text, data;
    std::map<u32, bool> deleted;
    size_t acknowledged = 0;
    for (size_t at = 0; at + 9 <= reports.size(); at += 9) {
      char op = char(reports[at]);
      u32 id, value;
      std::memcpy(&id, &reports[at + 1], 4);
      std::memcpy(&value, &reports[at + 5], 4);
      if (op == 'N') continue;
      acknowledged++;
      if (op == 'I' || op == 'M') text[id] = value;
      if (op == 'D') deleted[id] = true;
      if (op == 'C') data[id] = value;
    }
    // The step that was running may or may not have happened (the packs and the reindex report
    // nothing: a crash in one of them leaves the next reported step not yet begun).
    std::vector<const Op*> maybe;
    size_t seen = 0;
    for (const Op& op : kWORKLOAD) {
      if (op.op == 'P' || op.op == 'R') continue;
      if (seen++ == acknowledged) {
        maybe.push_back(&op);
        break;
      }
    }
    auto inFlight = [&](char op, u32 id) {
      for (const Op* m : maybe) {
        if (m->op == op && m->id == id) return m;
      }
      return static_cast<const Op*>(nullptr);
    };
    // Every record by a query over the whole table.
    ZTBQUERY* q = ZTB_QUERY_NEW(&t->stored);
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kTABLE, kZTB_JOB_QUERY);
    job->storedLayout = 1;
    job->query = q;
    job->receive = _KEEP;
    job->receiveRefcon = 0;
    gKept.clear();
    job->state |= kZTB_JS_SYNC;
    if (!_ZTB_JOB_EXECUTE_SYNC(job)) problems += "the query over the table failed\n";
    std::map<u32, std::string> found;
    const ZTBFIELD* nf = _ZTB_BASE_FIELD_GET(&t->stored, kNAME);
    for (const auto& r : gKept) {
      u32 id;
      std::memcpy(&id, r.data(), 4);
      std::string s(reinterpret_cast<const char*>(r.data() + nf->offset + 1), r[nf->offset]);
      if (!found.emplace(id, s).second) problems += "id " + std::to_string(id) + " delivered twice\n";
    }
    for (const auto& [id, v] : text) {
      bool gone = deleted.count(id) != 0;
      auto it = found.find(id);
      if (gone) {
        if (it != found.end()) problems += "deleted record " + std::to_string(id) + " is back\n";
        continue;
      }
      if (it == found.end()) {
        if (!inFlight('D', id)) problems += "record " + std::to_string(id) + " missing\n";
        continue;
      }
      const Op* m = inFlight('M', id);
      if (it->second != Text(v) && !(m && it->second == Text(m->value))) {
        problems += "record " + std::to_string(id) + " reads \"" + it->second + "\"\n";
      }
    }
    for (const auto& [id, s] : found) {
      if (!text.count(id) && !inFlight('I', id)) problems += "record " + std::to_string(id) + " was never reported\n";
    }
    for (const auto& [id, size] : data) {
      if (deleted.count(id) || !found.count(id)) continue;
      void* bytes = nullptr;
      bool ok = _ZTB_CONT_DATA_GET(t, kBLOB, id, &bytes, 0);
      u32 have = ok ? MEM_GET_SIZE_PTR(bytes) : 0;
      const Op* m = inFlight('C', id);
      bool match = ok && have == size && std::memcmp(bytes, _DATA(id, size).data(), size) == 0;
      bool matchNew = ok && m && have == m->value && std::memcmp(bytes, _DATA(id, m->value).data(), have) == 0;
      if (!match && !matchNew) problems += "data of record " + std::to_string(id) + " lost\n";
      MEM_DISPOSE_PTR(&bytes);
    }
    ZTB_BASE_KILL(&base);
    problems += ZTB_CHECK_REPORT(ZTB_CHECK_TABLE(Folder() + "/T", "T"));
    for (const std::string& p : ZTB_CHECK_CONTAINERS(Folder() + "/T", Folder() + "/T", "T")) problems += p + "\n";
    return problems;
  }

  static inline std::vector<std::vector<u8>> gKept;
  static void _KEEP(ZTBJOB* job, void* records, u32 count, u8, u32) {
    const u32 rs = job->table->stored.recordSize;
    for (u32 i = 0; i < count; i++) {
      const u8* r = static_cast<const u8*>(records) + u64(i) * rs;
      gKept.emplace_back(r, r + rs);
    }
    MEM_DISPOSE_PTR(&records);
  }
};

TEST_F(ExecCrashTest, EveryCrashPointLeavesConsistentFilesAndEveryAcknowledgedWrite) {
  ZTB_CRASH_EVERY_POINT([&](int fd, u32 k) { Workload(fd, k); },
                        [&](const std::vector<u8>& r) { return Verify(r); }, 40);
}

}  // namespace
