// A base with a media table for the executor tests: records in the stored layout, jobs run until
// they end, query results collected by record id.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/ztb_exec.h"
#include "db/ztb_hook.h"
#include "db/ztb_job_query.h"
#include "db/ztb_query.h"
#include "ztb_base_fixture.h"

// Builds a base with one table and gives tests helpers that turn typed values into stored-layout
// record bytes, wrap them in insert, modify, delete or query jobs and run these through the
// engine. Field offsets come from the mounted table, so the record helpers need t to be set first.
// The engine calls back plain functions, which cannot see the fixture: query results find their
// collector through an index into a global list, and finished write jobs copy their records out
// through a static pointer.
constexpr u32 kMEDIA = FOURCC("Medi");
constexpr u32 kKIND = FOURCC("Kind");   // u32, indexed
constexpr u32 kCODE = FOURCC("Code");   // u32, indexed, unique
constexpr u32 kLEN = FOURCC("Len ");    // u32, not indexed
constexpr u32 kDATA = FOURCC("Data");   // container
constexpr u32 kNULLF = FOURCC("NULL");

// Ids stay in delivery order with duplicates kept; chunks gets one count for each receiver call,
// so {3, 1} means four records in two calls.
struct Results {
  std::vector<u32> ids;
  std::vector<u32> chunks;
};

// Receivers find their results by refcon.
inline std::vector<Results*> gRESULTS;

// The receiver owns the block it is handed and has to free it after copying the ids out.
inline void _COLLECT(ZTBJOB* job, void* records, u32 count, u8, u32 refcon) {
  Results* out = gRESULTS.at(refcon);
  const u8* p = static_cast<const u8*>(records);
  // A job made without a table, such as a fetch of stored results, states its record size in
  // resultSize; the others use the table's.
  u32 rs = job->resultSize ? job->resultSize : job->table->stored.recordSize;
  for (u32 i = 0; i < count; i++) {
    u32 id;
    std::memcpy(&id, p + u64(i) * rs, 4);
    out->ids.push_back(id);
  }
  out->chunks.push_back(count);
  MEM_DISPOSE_PTR(&records);
}

class ExecTest : public BaseTest {
 public:
  ZTBTABLE* TableOf() { return t; }
  ZTBJOB* QueryJobFor(const ZTBQUERY* q, Results* out) { return QueryJob(q, out, 0); }

 protected:
  ZTBTABLE* t = nullptr;

  void SetUp() override {
    BaseTest::SetUp();
    base = OpenMedia();
    ASSERT_NE(base, nullptr);
    t = Table(kMEDIA);
    ASSERT_NE(t, nullptr);
  }

  // Tries to mount before it creates, so reopening after a kill finds the existing files. The
  // container field is added just on creation: a test that wants it must remove the folder first.
  ZTBBASE* OpenMedia(bool withContainer = false) {
    QVFSSPEC folder = HomeSpec();
    ZTBBASE* b = ZTB_BASE_NEW(&folder, PSTR("Media"), FOURCC("MDDB"));
    if (!b) return nullptr;
    if (!ZTB_BASE_TABLE_MOUNT(b, PSTR("Media"), kMEDIA)) {
      ZTB_BASE_TABLE_CREATE_BEGIN(b, PSTR("Media"), kMEDIA);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kMEDIA, kNAME, PSTR("Name"), kZTB_FT_STR63, 0, kZTB_FF_INDEXED);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kMEDIA, kKIND, PSTR("Kind"), kZTB_FT_U32, 0, kZTB_FF_INDEXED);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kMEDIA, kCODE, PSTR("Code"), kZTB_FT_U32, 0, kZTB_FF_INDEXED | kZTB_FF_UNIQUE);
      ZTB_BASE_TABLE_CREATE_FIELD(b, kMEDIA, kLEN, PSTR("Length"), kZTB_FT_U32, 0, 0);
      if (withContainer) ZTB_BASE_TABLE_CREATE_FIELD(b, kMEDIA, kDATA, PSTR("Data"), kZTB_FT_CONTAINER, 0, 0);
      ZTB_BASE_TABLE_CREATE_END(b, kMEDIA);
    }
    ZTB_BASE_MOUNT(b);
    return b;
  }

  const ZTBFIELD& F(u32 id) const { return *_ZTB_BASE_FIELD_GET(&t->stored, id); }

  void Put(std::vector<u8>& r, u32 fieldId, u32 v) const {
    const ZTBFIELD& f = F(fieldId);
    std::memcpy(r.data() + f.offset, &v, 4);
    // The byte behind the value holds the field's state; 1 marks it as filled.
    r[f.offset + f.size] = 1;
  }
  u32 Get(const u8* r, u32 fieldId) const {
    u32 v;
    std::memcpy(&v, r + F(fieldId).offset, 4);
    return v;
  }

  // A media record: id, name, kind, code (0: left empty) and length.
  std::vector<u8> Media(u32 id, const char* name, u32 kind, u32 code, u32 length) const {
    std::vector<u8> r = Record(t, id, name);
    Put(r, kKIND, kind);
    // An empty code lets many records live together although the code index is unique.
    if (code) Put(r, kCODE, code);
    Put(r, kLEN, length);
    return r;
  }

  // A write job over the records (stored layout), run until it ended; its success.
  u8 Write(u16 type, std::vector<u8>* records, u32 count, u16 state = 0, std::vector<u8>* after = nullptr) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kMEDIA, type);
    if (!job) return 0;
    job->storedLayout = 1;
    job->records = MEM_COPY_MEM(records->data(), u32(records->size()), kMEM_PTR);
    job->ownsRecords = 1;
    job->count = count;
    job->state |= state | kZTB_JS_SYNC;
    // Set on every call, also to null, so that the completion cannot write into a vector of an
    // earlier call.
    gLastRecords = after;
    job->completion = _KEEP_RECORDS;
    return _ZTB_JOB_EXECUTE_SYNC(job);
  }
  u8 Insert(std::vector<std::vector<u8>> rs, u16 state = 0, std::vector<u8>* after = nullptr) {
    std::vector<u8> block;
    for (auto& r : rs) block.insert(block.end(), r.begin(), r.end());
    return Write(kZTB_JOB_INSERT, &block, u32(rs.size()), state, after);
  }
  u8 Delete(std::vector<u32> ids, u16 state = 0) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kMEDIA, kZTB_JOB_DELETE);
    if (!job) return 0;
    job->recordIds = static_cast<u32*>(MEM_NEW_PTR(u32(ids.size() * 4), kMEM_PTR));
    std::memcpy(job->recordIds, ids.data(), ids.size() * 4);
    job->recordIdCount = job->recordIdCapacity = u32(ids.size());
    job->state |= state;
    return _ZTB_JOB_EXECUTE_SYNC(job);
  }

  // A query job on a copy of the query; results go to out.
  ZTBJOB* QueryJob(const ZTBQUERY* q, Results* out, u16 state = kZTB_JS_SYNC) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kMEDIA, kZTB_JOB_QUERY);
    if (!job) return nullptr;
    job->storedLayout = 1;
    job->chunkBytes = 32768;
    // The job gets its own clone, so the caller still disposes of q.
    job->query = ZTB_QUERY_CLONE(q);
    job->receive = _COLLECT;
    // Taken before the push, the size is the index the new entry will have.
    job->receiveRefcon = u32(gRESULTS.size());
    gRESULTS.push_back(out);
    job->state |= state;
    return job;
  }
  u8 Run(const ZTBQUERY* q, Results* out) { return _ZTB_JOB_EXECUTE_SYNC(QueryJob(q, out)); }

  ZTBQUERY* NewQuery() { return ZTB_QUERY_NEW(&t->stored); }

  std::vector<u32> Sorted(std::vector<u32> v) const {
    std::sort(v.begin(), v.end());
    return v;
  }

  u32 Slot(u32 id) const { return _ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id); }

  static inline std::vector<u8>* gLastRecords = nullptr;
  // Copies the block while the job still holds it, showing ids and flags the engine wrote into the
  // records.
  static void _KEEP_RECORDS(ZTBJOB* job, u8, u32) {
    if (gLastRecords && job->records) {
      u8* p = static_cast<u8*>(job->records);
      gLastRecords->assign(p, p + job->count * job->table->stored.recordSize);
    }
  }
};
