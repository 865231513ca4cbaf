// Damaged files never answer wrongly. A clean run leaves a table with three indexed fields (text,
// a unique number, a number with repeats) in small index blocks; each case then damages one
// field of one file as a disk or a careless copy could (every count and size field one up and one
// down, cuts at every block, type and size bytes flipped, key bytes and record numbers flipped)
// and mounts the table afresh. A damaged description must be refused with a log line naming the
// table and the damage, with nothing rewritten; anything else must mount and answer every query
// (by each index, by range, by id, over the whole table) with exactly the records that hold what
// was asked, a damaged index being rebuilt from the records with a log line.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "ztb_base_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kTABLE = FOURCC("TabD");
constexpr u32 kBASE = FOURCC("DMDB");
constexpr u32 kCODE = FOURCC("Code");  // unique
constexpr u32 kKIND = FOURCC("Kind");
constexpr u32 kRECORDS = 80;

std::string _NAME_OF(u32 id) { return "n" + std::to_string(100 + id % 23); }
u32 _CODE_OF(u32 id) { return id * 7 + 1000; }
u32 _KIND_OF(u32 id) { return id % 5; }

std::vector<u8> _READ(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}
void _WRITE(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
u32 _BE32(const std::vector<u8>& b, size_t at) {
  return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
}

// One damage: which file, what is done to it, and whether queries must still find every record
// that matches (only key bytes seen without a checksum may lose some).
struct Damage {
  std::string what;
  std::string file;
  std::function<void(std::vector<u8>&)> change;
  bool logged;  // a count, a cut or a structure: the mount must say it rebuilt or refused
};

class DamageTest : public BaseTest {
 protected:
  std::string Folder() const { return home + "/Dmg/T"; }

  ZTBBASE* Open(bool create) {
    QVFSSPEC folder = HomeSpec();
    ZTBBASE* b = ZTB_BASE_NEW(&folder, PSTR("Dmg"), kBASE);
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
      ZTB_BASE_TABLE_CREATE_END(b, kTABLE);
      // Small blocks: every index has many, so block counts and cuts between blocks matter.
      ZTB_BASE_TABLE_SET_PROPERTY(b, kTABLE, kZTB_PROP_INDEX_BLOCK, nullptr, 200, 1);
    }
    ZTB_BASE_MOUNT(b);
    return b;
  }

  void Put(std::vector<u8>& r, u32 fieldId, u32 v) {
    const ZTBFIELD& f = *_ZTB_BASE_FIELD_GET(&Table(kTABLE)->stored, fieldId);
    std::memcpy(r.data() + f.offset, &v, 4);
    r[f.offset + f.size] = 1;
  }

  // The clean run: every record through a cursor, ten more deleted again (their slots free),
  // then a clean end. Answers the files as they were left.
  std::map<std::string, std::vector<u8>> MakeClean() {
    base = Open(true);
    EXPECT_NE(base, nullptr);
    ZTBCURSOR* c = ZTB_CURS_NEW(kBASE, kTABLE, kZTB_CF_STORED, nullptr, nullptr, 0);
    EXPECT_NE(c, nullptr);
    for (u32 id = 1; id <= kRECORDS + 10; id++) {
      std::vector<u8> r = Record(Table(kTABLE), id, _NAME_OF(id).c_str());
      Put(r, kCODE, _CODE_OF(id));
      Put(r, kKIND, _KIND_OF(id));
      ZTB_CURS_SELECTION_SET(c, MEM_COPY_MEM(r.data(), u32(r.size()), kMEM_PTR), 1);
      EXPECT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
    }
    for (u32 id = kRECORDS + 1; id <= kRECORDS + 10; id++) {
      EXPECT_TRUE(ZTB_CURS_RECORD_DELETE_BY_ID(c, id) && ZTB_CURS_DELETED_DELETE(c, 1));
    }
    ZTB_CURS_DISPOSE(&c);
    RunUntilIdle();
    ZTB_BASE_KILL(&base);
    return Snapshot();
  }

  std::map<std::string, std::vector<u8>> Snapshot() const {
    std::map<std::string, std::vector<u8>> files;
    for (const auto& e : fs::directory_iterator(Folder())) {
      if (e.is_regular_file()) files[e.path().filename().string()] = _READ(e.path().string());
    }
    return files;
  }
  void Restore(const std::map<std::string, std::vector<u8>>& files) const {
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    for (const auto& [name, bytes] : files) _WRITE(Folder() + "/" + name, bytes);
  }

  // What the mounted table answers wrongly, one line each; exact: every matching record too.
  std::string Answers(bool exact) {
    std::string problems;
    auto compare = [&](const std::string& what, const std::set<u32>& want, ZTBCURSOR* c, auto holds) {
      std::set<u32> got;
      for (u32 i = 0; c && i < ZTB_CURS_RECORD_COUNT(c, 0); i++) {
        const u8* r = ZTB_CURS_RECORD_GET_Nth(c, 0, i);
        u32 id = ZTB_CURS_RECORD_GET_ID(c, 0, i);
        if (!got.insert(id).second) problems += what + ": record " + std::to_string(id) + " twice\n";
        if (!r || !holds(id, r)) problems += what + ": record " + std::to_string(id) + " does not match\n";
        if (id < 1 || id > kRECORDS) problems += what + ": record " + std::to_string(id) + " is not in the table\n";
      }
      if (exact && got != want) problems += what + ": finds " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + "\n";
    };
    ZTBTABLE* t = Table(kTABLE);
    const ZTBFIELD& nf = *_ZTB_BASE_FIELD_GET(&t->stored, kNAME);
    const ZTBFIELD& cf = *_ZTB_BASE_FIELD_GET(&t->stored, kCODE);
    const ZTBFIELD& kf = *_ZTB_BASE_FIELD_GET(&t->stored, kKIND);
    auto nameIn = [&](const u8* r) { return std::string(reinterpret_cast<const char*>(r + nf.offset + 1), r[nf.offset]); };
    auto u32In = [](const u8* r, const ZTBFIELD& f) {
      u32 v;
      std::memcpy(&v, r + f.offset, 4);
      return v;
    };
    auto recordRight = [&](u32 id, const u8* r) {
      return nameIn(r) == _NAME_OF(id) && u32In(r, cf) == _CODE_OF(id) && u32In(r, kf) == _KIND_OF(id);
    };
    for (u32 id = 1; id <= kRECORDS; id++) {
      ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kBASE, kTABLE, nullptr, id, kZTB_CF_STORED);
      compare("id " + std::to_string(id), {id}, c, [&](u32 got, const u8* r) { return got == id && recordRight(got, r); });
      ZTB_CURS_DISPOSE(&c);
    }
    std::set<std::string> names;
    for (u32 id = 1; id <= kRECORDS; id++) names.insert(_NAME_OF(id));
    for (const std::string& n : names) {
      u8 key[32] = {};
      QV_PSTR_FROM_C(key, n.c_str(), 31);
      std::set<u32> want;
      for (u32 id = 1; id <= kRECORDS; id++) {
        if (_NAME_OF(id) == n) want.insert(id);
      }
      ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kBASE, kTABLE, nullptr, kNAME, key, kZTB_CF_STORED);
      compare("name " + n, want, c, [&](u32 id, const u8* r) { return nameIn(r) == n && recordRight(id, r); });
      ZTB_CURS_DISPOSE(&c);
    }
    for (u32 kind = 0; kind < 5; kind++) {
      std::set<u32> want;
      for (u32 id = 1; id <= kRECORDS; id++) {
        if (_KIND_OF(id) == kind) want.insert(id);
      }
      ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kBASE, kTABLE, nullptr, kKIND, &kind, kZTB_CF_STORED);
      compare("kind " + std::to_string(kind), want, c, [&](u32 id, const u8* r) { return u32In(r, kf) == kind && recordRight(id, r); });
      ZTB_CURS_DISPOSE(&c);
    }
    for (u32 id = 1; id <= kRECORDS; id += 9) {
      u32 code = _CODE_OF(id);
      ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kBASE, kTABLE, nullptr, kCODE, &code, kZTB_CF_STORED);
      compare("code " + std::to_string(code), {id}, c, [&](u32 got, const u8* r) { return u32In(r, cf) == code && recordRight(got, r); });
      ZTB_CURS_DISPOSE(&c);
    }
    // Ranges over the unique numbers and over the text, through the query by example.
    struct Range {
      u32 field;
      u32 from, to;
    };
    for (const Range& g : {Range{kCODE, _CODE_OF(3), _CODE_OF(41)}, Range{kCODE, 0, _CODE_OF(kRECORDS)},
                           Range{kNAME, 105, 117}, Range{kKIND, 1, 3}}) {
      ZTBCURSOR* c = ZTB_CURS_NEW(kBASE, kTABLE, kZTB_CF_STORED, nullptr, nullptr, 0);
      ZTBQUERY* q = c ? ZTB_QUERY_NEW(&c->desc) : nullptr;
      if (!q) {
        problems += "no query\n";
        ZTB_CURS_DISPOSE(&c);
        continue;
      }
      std::set<u32> want;
      std::string what = "range " + std::to_string(g.from) + " to " + std::to_string(g.to);
      auto in = [&](u32 id) {
        if (g.field == kCODE) return _CODE_OF(id) >= g.from && _CODE_OF(id) <= g.to;
        if (g.field == kKIND) return _KIND_OF(id) >= g.from && _KIND_OF(id) <= g.to;
        return _NAME_OF(id) >= "n" + std::to_string(g.from) && _NAME_OF(id) <= "n" + std::to_string(g.to);
      };
      for (u32 id = 1; id <= kRECORDS; id++) {
        if (in(id)) want.insert(id);
      }
      if (g.field == kNAME) {
        u8 a[32] = {}, b[32] = {};
        QV_PSTR_FROM_C(a, ("n" + std::to_string(g.from)).c_str(), 31);
        QV_PSTR_FROM_C(b, ("n" + std::to_string(g.to)).c_str(), 31);
        ZTB_QUERY_SET_KEY_VALUE(q, kNAME, kZTB_QOP_RANGE, a, b);
      } else {
        ZTB_QUERY_SET_KEY_VALUE(q, g.field, kZTB_QOP_RANGE, &g.from, &g.to);
      }
      ZTB_QUERY_CHECK(&c->desc, q);
      if (!ZTB_CURS_QUERY(c, q, 1)) problems += what + ": the query failed\n";
      compare(what, want, c, [&](u32 id, const u8* r) { return in(id) && recordRight(id, r); });
      ZTB_QUERY_DISPOSE(&q);
      ZTB_CURS_DISPOSE(&c);
    }
    std::set<u32> all;
    for (u32 id = 1; id <= kRECORDS; id++) all.insert(id);
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kBASE, kTABLE, nullptr, kZTB_CF_STORED);
    compare("the whole table", all, c, [&](u32 id, const u8* r) { return recordRight(id, r); });
    ZTB_CURS_DISPOSE(&c);
    return problems;
  }

  // Every damage of the description file: counts and sizes one up and one down, each field's type
  // and size one up and one down and its type bytes flipped, its offset moved.
  static std::vector<Damage> DescriptionDamages(const std::vector<u8>& des) {
    std::vector<Damage> out;
    auto be = [](size_t at, int width, int delta) {
      return [=](std::vector<u8>& b) {
        u32 v = 0;
        for (int i = 0; i < width; i++) v = v << 8 | b[at + i];
        v += u32(delta);
        for (int i = width - 1; i >= 0; i--, v >>= 8) b[at + i] = u8(v);
      };
    };
    auto flip = [](size_t at) { return [=](std::vector<u8>& b) { b[at] ^= 0xFF; }; };
    constexpr size_t kDESC_AT = 44 + 12, kFIEL_TAG = kDESC_AT + 84, kFIELDS = kFIEL_TAG + 12;
    const u32 fields = u32(des[kDESC_AT + 12]) << 8 | des[kDESC_AT + 13];
    for (int d : {-1, 1}) {
      std::string s = d > 0 ? " +1" : " -1";
      out.push_back({"description record size" + s, "T.des", be(kDESC_AT + 8, 4, d), true});
      out.push_back({"description field count" + s, "T.des", be(kDESC_AT + 12, 2, d), true});
      out.push_back({"description 'desc' item size" + s, "T.des", be(44 + 4, 4, d), true});
      out.push_back({"description 'fiel' count" + s, "T.des", be(kFIEL_TAG + 8, 4, d), true});
      out.push_back({"description 'fiel' item size" + s, "T.des", be(kFIEL_TAG + 4, 4, d), true});
      for (u32 f = 0; f < fields; f++) {
        size_t at = kFIELDS + f * 72;
        std::string n = " of field " + std::to_string(f);
        out.push_back({"type" + n + s, "T.des", be(at, 2, d), false});
        out.push_back({"size" + n + s, "T.des", be(at + 8, 4, d), true});
        out.push_back({"offset" + n + s, "T.des", be(at + 4, 4, d), true});
      }
    }
    for (u32 f = 0; f < fields; f++) {
      size_t at = kFIELDS + f * 72;
      out.push_back({"type bytes flipped of field " + std::to_string(f) + " (high)", "T.des", flip(at), true});
      out.push_back({"type bytes flipped of field " + std::to_string(f) + " (low)", "T.des", flip(at + 1), true});
      out.push_back({"size bytes flipped of field " + std::to_string(f), "T.des", flip(at + 11), true});
    }
    for (size_t cut : {size_t(10), size_t(44), kDESC_AT + 40, kFIELDS + 30, des.size() - 1}) {
      out.push_back({"description cut at " + std::to_string(cut), "T.des", [cut](std::vector<u8>& b) { b.resize(cut); }, true});
    }
    return out;
  }

  // Every damage of one index's files: the main file's counts (tags, max entries, every block's
  // number and entry count) one up and one down, cuts at every block record, the data file cut
  // at every block, and in every block a key byte and a record number changed.
  static std::vector<Damage> IndexDamages(const std::string& field, const std::vector<u8>& main, u32 entrySize) {
    std::vector<Damage> out;
    const std::string mainName = field + "-Main.idx", dataName = field + "-1.idx";
    auto le = [](size_t at, int delta) {
      return [=](std::vector<u8>& b) {
        u32 v;
        std::memcpy(&v, &b[at], 4);
        v += u32(delta);
        std::memcpy(&b[at], &v, 4);
      };
    };
    auto be = [](size_t at, int delta) {
      return [=](std::vector<u8>& b) {
        u32 v = _BE32(b, at) + u32(delta);
        for (int i = 3; i >= 0; i--, v >>= 8) b[at + i] = u8(v);
      };
    };
    constexpr size_t kIDXM_TAG = 44, kMAX = 44 + 12 + 96, kIDXB_TAG = 44 + 12 + 680, kBLOCKS = kIDXB_TAG + 12;
    const u32 blocks = _BE32(main, kIDXB_TAG + 8);
    u32 max;
    std::memcpy(&max, &main[kMAX], 4);
    for (int d : {-1, 1}) {
      std::string s = d > 0 ? " +1" : " -1";
      out.push_back({field + " 'idxm' count" + s, mainName, be(kIDXM_TAG + 8, d), true});
      out.push_back({field + " 'idxm' item size" + s, mainName, be(kIDXM_TAG + 4, d), true});
      out.push_back({field + " max entries" + s, mainName, le(kMAX, d), true});
      out.push_back({field + " block count" + s, mainName, be(kIDXB_TAG + 8, d), true});
      out.push_back({field + " 'idxb' item size" + s, mainName, be(kIDXB_TAG + 4, d), true});
      for (u32 i = 0; i < blocks; i++) {
        size_t at = kBLOCKS + i * 56;
        std::string n = " of block " + std::to_string(i);
        out.push_back({field + " number" + n + s, mainName, le(at, d), true});
        out.push_back({field + " entry count" + n + s, mainName, le(at + 12, d), true});
      }
    }
    for (u32 i = 0; i <= blocks; i++) {
      size_t at = kBLOCKS + i * 56;
      out.push_back({field + " main file cut at block record " + std::to_string(i), mainName,
                     [at](std::vector<u8>& b) { b.resize(std::min(at, b.size())); }, true});
      if (i < blocks) {
        out.push_back({field + " main file cut inside block record " + std::to_string(i), mainName,
                       [at](std::vector<u8>& b) { b.resize(at + 20); }, true});
      }
    }
    const u64 blockBytes = u64(max) * entrySize;
    for (u32 n = 1; n <= blocks; n++) {
      const u64 at = n * blockBytes;
      out.push_back({field + " data file cut before block " + std::to_string(n), dataName,
                     [at](std::vector<u8>& b) { b.resize(std::min<u64>(at, b.size())); }, true});
      out.push_back({field + " data file cut inside block " + std::to_string(n), dataName,
                     [at, entrySize](std::vector<u8>& b) { b.resize(std::min<u64>(at + entrySize + 3, b.size())); }, true});
      // The first entry's key byte (a text's first character, a number's lowest byte) and the
      // last entry's record number.
      const u64 keyAt = at + (field == "Name" ? 1 : 0);
      out.push_back({field + " key byte changed in block " + std::to_string(n), dataName,
                     [keyAt](std::vector<u8>& b) { if (keyAt < b.size()) b[keyAt] ^= 0x01; }, false});
      const u64 numAt = at + entrySize - 4;
      out.push_back({field + " record number changed in block " + std::to_string(n), dataName,
                     [numAt](std::vector<u8>& b) { if (numAt < b.size()) b[numAt] ^= 0x01; }, false});
    }
    return out;
  }
};

TEST_F(DamageTest, EveryDamageIsRefusedOrRebuiltWithALogLineOrAnswersExactly) {
  const std::map<std::string, std::vector<u8>> clean = MakeClean();
  ASSERT_TRUE(clean.count("T.des"));
  // The clean files answer everything.
  base = Open(false);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(Answers(true), "");
  ZTB_BASE_KILL(&base);

  std::vector<Damage> damages = DescriptionDamages(clean.at("T.des"));
  for (const auto& [field, size] : {std::pair<std::string, u32>{"Record", 24}, {"Name", 32}, {"Code", 4}, {"Kind", 4}}) {
    ASSERT_TRUE(clean.count(field + "-Main.idx")) << field;
    for (Damage& d : IndexDamages(field, clean.at(field + "-Main.idx"), size + 4)) damages.push_back(d);
  }
  u32 refused = 0, rebuilt = 0, unchanged = 0;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Restore(clean);
    std::vector<u8> bytes = clean.at(d.file);
    d.change(bytes);
    if (bytes == clean.at(d.file)) continue;  // nothing to damage there
    _WRITE(Folder() + "/" + d.file, bytes);
    const auto before = Snapshot();
    Logged();
    base = Open(false);
    std::vector<std::string> log = Logged();
    if (!base) {
      refused++;
      EXPECT_EQ(d.file, "T.des") << "only a damaged description refuses the table";
      bool named = false;
      for (const std::string& l : log) {
        if (l.find("Table description damaged, table refused") != std::string::npos && l.find(":T:") != std::string::npos &&
            l.find("T.des: ") != std::string::npos) {
          named = true;
        }
      }
      EXPECT_TRUE(named) << "no log line names the table and the damage";
      EXPECT_TRUE(Snapshot() == before) << "a refused table's files were changed";
      continue;
    }
    RunUntilIdle();
    bool reindexed = LoggedWith(log, "Starting Re-Index ") || LoggedWith(Logged(), "Starting Re-Index ");
    (reindexed ? rebuilt : unchanged)++;
    if (d.logged && d.file != "T.des") {
      EXPECT_TRUE(reindexed) << "a damaged index was used without a word";
    }
    EXPECT_EQ(Answers(true), "");
    ZTB_BASE_KILL(&base);
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(rebuilt, 0u);
}

}  // namespace
