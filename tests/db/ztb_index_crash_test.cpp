// Crash safety as a user sees it: a child process makes a table with four records and ends cleanly,
// then mounts it again and writes through a cursor (inserts, modifies of indexed fields, deletes
// whose slots are reused, container stores with and without a size change, a table pack with its
// heaps, and a base transaction) and is killed with SIGKILL just before its
// k-th file change, for every k, once with the index save delay at its default and once at 0. A
// fresh process then mounts the base after the unclean end and asks what a user would: each record
// by id (with its container data), every value of every indexed field by a query, the whole table
// by a query, every index entry by entry, and the files through the checkers. Every acknowledged
// write must answer, no deleted record may, and no id may come twice.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "framework/qv_core.h"
#include "platform/os_files.h"
#include "ztb_base_fixture.h"
#include "ztb_check.h"
#include "ztb_check_idx.h"
#include "ztb_crash_harness.h"

namespace {

constexpr u32 kTABLE = FOURCC("TabI");
constexpr u32 kBASE = FOURCC("ICDB");
constexpr u32 kCODE = FOURCC("Code");  // unique
constexpr u32 kKIND = FOURCC("Kind");
constexpr u32 kBLOB = FOURCC("Blob");

int gReportFd = -1;
u32 gOps = 0;
u32 gKillAt = 0;

void _COUNT_OP() {
  if (++gOps == gKillAt) kill(getpid(), SIGKILL);
}

// 'B' op begun, 'A' op acknowledged, 'N' the total of file changes.
void _REPORT(char what, u32 value) {
  u8 r[9] = {u8(what)};
  std::memcpy(r + 1, &value, 4);
  std::memcpy(r + 5, &value, 4);
  (void)!write(gReportFd, r, sizeof r);
}

// One step of the stream. Insert and modify carry the record's values; a store its data size.
struct Op {
  char op;  // I insert, M modify, D delete, C container store, P pack, T transaction begins, E it ends
  u32 id;
  const char* name;
  u32 code;
  u32 kind;
};
const Op kSTREAM[] = {
    {'I', 1, "alpha", 11, 1},  {'I', 2, "beta", 12, 1},   {'I', 3, "gamma", 13, 2}, {'I', 4, "delta", 14, 2},
    {'C', 1, nullptr, 150, 0}, {'C', 3, nullptr, 120, 0}, {'M', 2, "bravo", 12, 3}, {'D', 1, nullptr, 0, 0},
    {'I', 5, "echo", 15, 1},   {'C', 3, nullptr, 120, 0}, {'C', 5, nullptr, 200, 0}, {'C', 3, nullptr, 300, 0},
    {'M', 4, "delta", 41, 2},  {'D', 2, nullptr, 0, 0},   {'P', 0, nullptr, 0, 0},  {'T', 0, nullptr, 0, 0},
    {'I', 6, "foxtrot", 16, 3}, {'M', 5, "easy", 15, 3},  {'D', 3, nullptr, 0, 0},  {'E', 0, nullptr, 0, 0},
    {'I', 7, "golf", 17, 1},
};
constexpr u32 kIDS = 7;
constexpr u32 kCLEAN_END = 4;  // the steps before it ran in an earlier run that ended cleanly

// The data a store writes: its size and a byte pattern of the record and the size.
std::vector<u8> _DATA(u32 id, u32 size) {
  std::vector<u8> d(size);
  for (u32 i = 0; i < size; i++) d[i] = u8(id * 37 + size + i);
  return d;
}

// What a record holds after some steps.
struct State {
  bool present = false;
  std::string name;
  u32 code = 0, kind = 0, blob = 0;
  bool operator==(const State& o) const {
    return present == o.present && (!present || (name == o.name && code == o.code && kind == o.kind && blob == o.blob));
  }
};

void _APPLY(std::map<u32, State>* s, const Op& op) {
  State& r = (*s)[op.id];
  switch (op.op) {
    case 'I': r = State{true, op.name, op.code, op.kind, 0}; break;
    case 'M': r.name = op.name, r.code = op.code, r.kind = op.kind; break;
    case 'D': r = State{}; break;
    case 'C': r.blob = op.code; break;
    default: break;
  }
}

u8 gTransactionSeen = 0;  // the last transaction message the requester had
u8 _TRANSACTION(ZTBTRANSREQ*, u16 message, void*) {
  if (message == kZTB_TRANSACTION_BEGIN || message == kZTB_TRANSACTION_END) gTransactionSeen = u8(message);
  return message == kZTB_TRANSACTION_BEGIN ? 1 : 0;
}

class IndexCrashTest : public BaseTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string Folder() const { return home + "/ICrash"; }

  ZTBBASE* Open(bool create) {
    QVFSSPEC folder = HomeSpec();
    ZTBBASE* b = ZTB_BASE_NEW(&folder, PSTR("ICrash"), kBASE);
    if (!b) return nullptr;
    if (!ZTB_BASE_TABLE_MOUNT(b, PSTR("T"), kTABLE)) {
      if (!create) {
        ZTB_BASE_KILL(&b);
        return nullptr;
      }
      ZTB_BASE_TABLE_CREATE_BEGIN(b, PSTR("T"), kTABLE);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, kZTB_FF_INDEXED);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kCODE, PSTR("Code"), kZTB_FT_U32, 0, kZTB_FF_INDEXED | kZTB_FF_UNIQUE);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kKIND, PSTR("Kind"), kZTB_FT_U32, 0, kZTB_FF_INDEXED);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kTABLE, kBLOB, PSTR("Blob"), kZTB_FT_CONTAINER, 0, 0);
      ZTB_BASE_TABLE_CREATE_END(b, kTABLE);
      if (GetParam() >= 0) ZTB_BASE_TABLE_SET_PROPERTY(b, kTABLE, kZTB_PROP_SAVE_DELAY, nullptr, u32(GetParam()), 1);
    }
    ZTB_BASE_MOUNT(b);
    return b;
  }

  void Put(std::vector<u8>& r, u32 fieldId, u32 v) {
    const ZTBFIELD& f = *_ZTB_BASE_FIELD_GET(&Table(kTABLE)->stored, fieldId);
    std::memcpy(r.data() + f.offset, &v, 4);
    r[f.offset + f.size] = 1;
  }
  u32 Get(const u8* r, u32 fieldId) {
    const ZTBFIELD& f = *_ZTB_BASE_FIELD_GET(&Table(kTABLE)->stored, fieldId);
    u32 v;
    std::memcpy(&v, r + f.offset, 4);
    return v;
  }
  std::vector<u8> Rec(const Op& op) {
    std::vector<u8> r = Record(Table(kTABLE), op.id, op.name);
    Put(r, kCODE, op.code);
    Put(r, kKIND, op.kind);
    return r;
  }
  // The record as the cursor's one selection record.
  void Select(ZTBCURSOR* c, const std::vector<u8>& r) {
    ZTB_CURS_SELECTION_SET(c, MEM_COPY_MEM(r.data(), u32(r.size()), kMEM_PTR), 1);
  }

  // One step through the cursor; true when the cursor acknowledged it.
  bool Step(ZTBCURSOR* c, const Op& op) {
    switch (op.op) {
      case 'I': Select(c, Rec(op)); return ZTB_CURS_SELECTION_INSERT(c, 1);
      case 'M': Select(c, Rec(op)); return ZTB_CURS_SELECTION_MODIFY(c, 1);
      case 'D': return ZTB_CURS_RECORD_DELETE_BY_ID(c, op.id) && ZTB_CURS_DELETED_DELETE(c, 1);
      case 'C': {
        ZTBCURSOR* one = ZTB_CURS_NEW_BY_ID(kBASE, kTABLE, nullptr, op.id, kZTB_CF_STORED);
        if (!one) return false;
        ZTB_CURS_RECORD_TO_SELECTION(one, one, 0, 0);
        std::vector<u8> d = _DATA(op.id, op.code);
        bool ok = ZTB_CURS_CONTAINER_SET_CONTENT(one, 1, kBLOB, 0, d.data(), op.code, PSTR("clip"), FOURCC("DATA"), 0, 1);
        ZTB_CURS_DISPOSE(&one);
        return ok;
      }
      case 'P': ZTB_BASE_TABLE_PACK(base, kTABLE, 1); RunUntilIdle(); return true;
      default: return true;
    }
  }

  // The stream's first `steps` steps, the ones from cleanEnd on counted as kill points; with scan,
  // a container scan of the table follows.
  [[noreturn]] void Workload(int fd, u32 killAt, u32 cleanEnd = kCLEAN_END, u32 steps = std::size(kSTREAM),
                             bool scan = false) {
    gReportFd = fd;
    std::filesystem::remove_all(Folder());
    base = Open(true);
    if (!base) _exit(2);
    ZTBCURSOR* c = ZTB_CURS_NEW(kBASE, kTABLE, kZTB_CF_STORED, nullptr, nullptr, 0);
    if (!c) _exit(3);
    u32 transaction = 0;
    std::vector<u32> inTransaction;
    // The first records were written by a run that ended cleanly, so the rest starts on index
    // files that are there and trusted; from then on every file change is a kill point.
    auto cleanEndAndCount = [&] {
      ZTB_CURS_DISPOSE(&c);
      ZTB_BASE_KILL(&base);
      base = Open(false);
      c = base ? ZTB_CURS_NEW(kBASE, kTABLE, kZTB_CF_STORED, nullptr, nullptr, 0) : nullptr;
      if (!c) _exit(3);
      gOps = 0;
      gKillAt = killAt;
      OS_FILE_SET_MUTATE_PROC(_COUNT_OP);
    };
    for (u32 i = 0; i < steps; i++) {
      const Op& op = kSTREAM[i];
      if (i == cleanEnd) cleanEndAndCount();
      if (op.op == 'T') {
        gTransactionSeen = 0;
        transaction = ZTB_BASE_TRANSACTION_REQUEST(kBASE, _TRANSACTION, nullptr, 0);
        for (int n = 0; n < 1000 && gTransactionSeen != kZTB_TRANSACTION_BEGIN; n++) _ZTB_BASE_IDLE(base);
        if (gTransactionSeen != kZTB_TRANSACTION_BEGIN) _exit(4);
        ZTB_CURS_SET_TRANSACTION(c, transaction);
        continue;
      }
      if (op.op == 'E') {
        ZTB_BASE_TRANSACTION_END(kBASE, transaction);
        for (int n = 0; n < 1000 && gTransactionSeen != kZTB_TRANSACTION_END; n++) _ZTB_BASE_IDLE(base);
        if (gTransactionSeen != kZTB_TRANSACTION_END) _exit(5);
        for (u32 k : inTransaction) _REPORT('A', k);  // a transaction's writes count from its end
        inTransaction.clear();
        ZTB_CURS_SET_TRANSACTION(c, 0);
        transaction = 0;
        continue;
      }
      _REPORT('B', i);
      bool ok = Step(c, op);
      if (!ok) _exit(6);  // the stream is written to succeed: a refusal is a fault of its own
      if (transaction) inTransaction.push_back(i);
      else _REPORT('A', i);
    }
    RunUntilIdle();
    if (cleanEnd >= steps) cleanEndAndCount();
    if (scan && !ZTB_CONT_FIX(Table(kTABLE))) _exit(7);
    ZTB_CURS_DISPOSE(&c);
    ZTB_BASE_KILL(&base);
    OS_FILE_SET_MUTATE_PROC(nullptr);
    u8 r[9] = {'N'};
    std::memcpy(r + 1, &gOps, 4);
    (void)!write(gReportFd, r, sizeof r);
    _exit(0);
  }

  // What the fresh process finds wrong, one line each.
  std::string Verify(const std::vector<u8>& reports) {
    QV_CORE_VAR_REGISTER(PSTR("Crashcheck"), 9, 1);
    std::set<u32> begun, acked;
    for (size_t at = 0; at + 9 <= reports.size(); at += 9) {
      u32 v;
      std::memcpy(&v, &reports[at + 1], 4);
      if (reports[at] == 'B') begun.insert(v);
      if (reports[at] == 'A') acked.insert(v);
    }
    // Each record may be as the acknowledged steps left it or, when a step on it was running, as
    // that step would leave it.
    std::map<u32, State> sure, maybe;
    for (u32 i = 0; i < std::size(kSTREAM); i++) {
      if (acked.count(i)) _APPLY(&sure, kSTREAM[i]);
      if (begun.count(i)) _APPLY(&maybe, kSTREAM[i]);
    }
    std::string problems;
    base = Open(false);
    if (!base) return "the base does not mount\n";
    RunUntilIdle();
    ZTBTABLE* t = Table(kTABLE);

    // By id, with the container data: this fixes which of its allowed states each record is in.
    std::map<u32, State> actual;
    for (u32 id = 1; id <= kIDS; id++) {
      State have;
      ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kBASE, kTABLE, nullptr, id, kZTB_CF_STORED);
      if (c && ZTB_CURS_RECORD_COUNT(c, 0) != 1) problems += "id " + std::to_string(id) + " found more than once\n";
      if (c) {
        const u8* r = ZTB_CURS_RECORD_GET_Nth(c, 0, 0);
        const ZTBFIELD& nf = *_ZTB_BASE_FIELD_GET(&t->stored, kNAME);
        have.present = true;
        have.name.assign(reinterpret_cast<const char*>(r + nf.offset + 1), r[nf.offset]);
        have.code = Get(r, kCODE);
        have.kind = Get(r, kKIND);
        void* data = nullptr;
        if (ZTB_CURS_CONTAINER_GET_CONTENT(c, 0, kBLOB, 0, &data, 0) && data) {
          have.blob = MEM_GET_SIZE_PTR(data);
          if (_DATA(id, have.blob) != std::vector<u8>(static_cast<u8*>(data), static_cast<u8*>(data) + have.blob)) {
            problems += "container data of " + std::to_string(id) + " has other bytes\n";
          }
        }
        MEM_DISPOSE_PTR(&data);
        ZTB_CURS_DISPOSE(&c);
      }
      if (!(have == sure[id]) && !(have == maybe[id])) {
        problems += "record " + std::to_string(id) + (have.present ? " reads wrongly" : " is not found by id") + "\n";
      }
      actual[id] = have;
    }

    // By a query on every value of every indexed field the stream ever wrote.
    auto expect = [&](u32 fieldId, void* value, const std::string& what, auto matches) {
      std::set<u32> want, got;
      for (const auto& [id, s] : actual) {
        if (s.present && matches(s)) want.insert(id);
      }
      ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kBASE, kTABLE, nullptr, fieldId, value, kZTB_CF_STORED);
      for (u32 i = 0; c && i < ZTB_CURS_RECORD_COUNT(c, 0); i++) {
        if (!got.insert(ZTB_CURS_RECORD_GET_ID(c, 0, i)).second) problems += what + " delivers a record twice\n";
      }
      ZTB_CURS_DISPOSE(&c);
      if (got != want) problems += "the query for " + what + " finds other records\n";
    };
    for (const Op& op : kSTREAM) {
      if (op.op != 'I' && op.op != 'M') continue;
      Str255 name{};
      QV_PSTR_FROM_C(name, op.name, 31);
      u8 key[32] = {};
      std::memcpy(key, name, name[0] + 1u);
      expect(kNAME, key, std::string("name ") + op.name, [&](const State& s) { return s.name == op.name; });
      u32 code = op.code, kind = op.kind;
      expect(kCODE, &code, "code " + std::to_string(code), [&](const State& s) { return s.code == code; });
      expect(kKIND, &kind, "kind " + std::to_string(kind), [&](const State& s) { return s.kind == kind; });
    }

    // By a query over the whole table.
    std::set<u32> all, want;
    for (const auto& [id, s] : actual) {
      if (s.present) want.insert(id);
    }
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kBASE, kTABLE, nullptr, kZTB_CF_STORED);
    for (u32 i = 0; c && i < ZTB_CURS_RECORD_COUNT(c, 0); i++) {
      if (!all.insert(ZTB_CURS_RECORD_GET_ID(c, 0, i)).second) problems += "the whole table delivers a record twice\n";
    }
    ZTB_CURS_DISPOSE(&c);
    if (all != want) problems += "the query over the whole table finds other records\n";

    // Every index entry by entry: exactly one entry per live record, under its key and slot.
    u32 live = 0;
    std::set<u32> slotIds;
    for (u32 n = 0; n < t->recordCount; n++) {
      u8* r = _ZTB_DISK_LOAD_RECORD(t, n);
      ZTBRECHEADER h;
      if (r) std::memcpy(&h, r, sizeof h);
      if (r && _ZTB_DISK_SLOT_IN_USE(&h, r[kZTB_RECHEADER_FILLED])) {
        live++;
        if (!slotIds.insert(h.id).second) problems += "id " + std::to_string(h.id) + " in two slots\n";
        for (ZTBINDEX* x = t->indexes; x; x = x->next) {
          u32 b = 0, p = 0;
          if (!_ZTB_IDX_FIND_WITH_RECORD(x, r, n, &b, &p)) {
            problems += "index " + std::string(reinterpret_cast<const char*>(x->field.name + 1), x->field.name[0]) +
                        " misses record " + std::to_string(h.id) + "\n";
          }
        }
      }
      MEM_DISPOSE_PTR(&r);
    }
    for (ZTBINDEX* x = t->indexes; x; x = x->next) {
      if (_ZTB_IDX_COUNT(x) != live) {
        problems += "index " + std::string(reinterpret_cast<const char*>(x->field.name + 1), x->field.name[0]) + " holds " +
                    std::to_string(_ZTB_IDX_COUNT(x)) + " entries for " + std::to_string(live) + " records\n";
      }
    }
    ZTB_BASE_KILL(&base);
    for (const char* left : {"/T/Blob-1.cda+", "/T/Blob-1.cda-"}) {
      if (std::filesystem::exists(Folder() + left)) problems += std::string(left) + " is still there after the mount\n";
    }
    problems += ZTB_CHECK_REPORT(ZTB_CHECK_TABLE(Folder() + "/T", "T"));
    for (const std::string& p : ZTB_CHECK_CONTAINERS(Folder() + "/T", Folder() + "/T", "T")) problems += p + "\n";
    return problems;
  }
};

TEST_P(IndexCrashTest, EveryKillPointAnswersEveryAcknowledgedWriteByIdByEveryIndexAndByScan) {
  ZTB_CRASH_EVERY_POINT([&](int fd, u32 k) { Workload(fd, k); },
                        [&](const std::vector<u8>& r) { return Verify(r); }, 60);
}

// -1: the save delay the table is made with; 0: index blocks written at every idle pass.
INSTANTIATE_TEST_SUITE_P(SaveDelay, IndexCrashTest, ::testing::Values(-1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param < 0 ? "Default" : "Zero"; });

// A container scan killed at any of its file changes: the mount finishes or undoes it, and every
// record's container reads its data. The stream runs up to its last container store, then ends
// cleanly; the scan is the only thing the killed run does.
class ScanCrashTest : public IndexCrashTest {};

TEST_P(ScanCrashTest, AKilledContainerScanIsFinishedOrUndoneAndEveryContainerReads) {
  u32 stores = 0;
  for (u32 i = 0; i < std::size(kSTREAM); i++) {
    if (kSTREAM[i].op == 'C') stores = i + 1;
  }
  ZTB_CRASH_EVERY_POINT([&](int fd, u32 k) { Workload(fd, k, stores, stores, true); },
                        [&](const std::vector<u8>& r) { return Verify(r); }, 5);
}

INSTANTIATE_TEST_SUITE_P(SaveDelay, ScanCrashTest, ::testing::Values(-1),
                         [](const ::testing::TestParamInfo<int>&) { return "Default"; });

}  // namespace
