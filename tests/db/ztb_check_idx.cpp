// Consistency checker for indexes and container heaps (see ztb_check_idx.h).
#include "ztb_check_idx.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace {

// Loads the whole file and returns false just when it can't be opened, leaving out untouched. An
// empty file returns true with an empty vector, so callers test the size before they read a
// header.
bool _READ(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}
// The four readers check no bounds, so the caller must have tested the size first. Both byte
// orders occur in the same files: item headers and the descriptor are read big-endian, while
// records, index blocks and heap entries are little-endian.
uint32_t _BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t _BE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t _LE32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t _LE64(const uint8_t* p) { return uint64_t(_LE32(p)) | (uint64_t(_LE32(p + 4)) << 32); }

struct Field {
  uint16_t type;
  uint32_t offset, size, flags;
  std::string name;
};

struct Table {
  uint32_t recordSize = 0;
  std::vector<Field> fields;
  std::vector<std::vector<uint8_t>> live;  // slot -> record (empty when not in use)
  bool ok = false;
};

// Reads the field list from the .des file and the slots from the .dat file. Each early return
// leaves ok false, and both callers then check nothing further. A .des file must reach 152 bytes
// (44 + 12 + 84 + 12), which is where the 72-byte field items begin.
Table _TABLE(const std::string& folder, const std::string& name, std::vector<std::string>* problems) {
  Table t;
  std::vector<uint8_t> des, dat;
  if (!_READ(folder + "/" + name + ".des", &des) || des.size() < 44 + 12 + 84 + 12) return t;
  const uint8_t* desc = des.data() + 56;
  t.recordSize = _BE32(desc + 8);
  uint16_t count = _BE16(desc + 12);
  const uint8_t* f = desc + 84 + 12;
  if (des.size() < size_t(f - des.data()) + size_t(count) * 72) return t;
  for (uint16_t i = 0; i < count; i++, f += 72) {
    t.fields.push_back({_BE16(f), _BE32(f + 4), _BE32(f + 8), _BE32(f + 12), std::string(reinterpret_cast<const char*>(f + 37), std::min<uint8_t>(f[36], 31))});
  }
  // A record must have at least 25 bytes because the in-use test below reads byte 24.
  if (!_READ(folder + "/" + name + ".dat", &dat) || dat.size() < 44 || t.recordSize < 25) return t;
  if (dat[2] == 0) {
    problems->push_back("big-endian table: not checked");
    return t;
  }
  // The division drops a partial record at the end: with 100-byte records, a file of 390 bytes
  // gives (390 - 44) / 100 = 3 slots.
  size_t slots = (dat.size() - 44) / t.recordSize;
  for (size_t n = 0; n < slots; n++) {
    std::vector<uint8_t> r(dat.begin() + 44 + n * t.recordSize, dat.begin() + 44 + (n + 1) * t.recordSize);
    // A slot counts as in use when bits 31 and 30 of the little-endian word at 4 are clear (byte 7
    // is its top byte) and bit 0 of byte 24 is set.
    bool live = !(_LE32(r.data() + 4) & 0x80000000u) && (r[24] & 1) && !(r[7] & 0x40);
    // Slots not in use are kept as empty vectors so that a position in live stays the slot number,
    // which index entries store.
    t.live.push_back(live ? r : std::vector<uint8_t>());
  }
  t.ok = true;
  return t;
}

// Index order of two keys, where the checker knows the type; 0 when it does not.
int _ORDER(const Field& f, const uint8_t* a, const uint8_t* b) {
  switch (f.type) {
    case 1: case 2: case 3: case 17: case 21: case 22: {
      uint32_t x = _LE32(a), y = _LE32(b);
      return x < y ? -1 : x > y;
    }
    case 8: case 9: case 10: case 11: {
      // Text keys carry their length in the first byte. It is capped at the field size less one,
      // so a damaged length can't lead the read into the slot number behind the key.
      std::string x(reinterpret_cast<const char*>(a + 1), std::min<uint32_t>(a[0], f.size - 1));
      std::string y(reinterpret_cast<const char*>(b + 1), std::min<uint32_t>(b[0], f.size - 1));
      for (auto& c : x) c = char(std::tolower(uint8_t(c)));
      for (auto& c : y) c = char(std::tolower(uint8_t(c)));
      return x < y ? -1 : x > y;
    }
    default: return 0;
  }
}

// Parses the main file, collects the entries block by block, then compares them with the records.
// Most faults return at once because the later steps build on the values just tested; an overlong
// data file and differing entries are reported without that need.
void _INDEX(const std::string& folder, const Table& t, const Field& f, std::vector<std::string>* problems) {
  auto fail = [&](const std::string& why) { problems->push_back("index " + f.name + ": " + why); };
  std::vector<uint8_t> m, d;
  if (!_READ(folder + "/" + f.name + "-Main.idx", &m)) return fail("main file missing");
  if (m.size() < 44 + 12 + 680 + 12) return fail("main file too short");
  if (!(_LE32(m.data() + 4) & 0x80000000u)) return fail("main file without its mark");
  const uint8_t* p = m.data() + 44;
  if (_BE32(p) != 0x6964786D || _BE32(p + 4) != 680 || _BE32(p + 8) != 1) return fail("no 'idxm' item of 680 bytes");
  uint32_t max = _LE32(p + 12 + 96);
  p += 12 + 680;
  if (_BE32(p) != 0x69647862 || _BE32(p + 4) != 56) return fail("no 'idxb' items of 56 bytes");
  uint32_t blocks = _BE32(p + 8);
  p += 12;
  if (blocks == 0 || m.size() != size_t(p - m.data()) + size_t(blocks) * 56) return fail("block count differs from the file");
  // The result is not tested because a missing file leaves d empty, and the first block that holds
  // entries then fails the bounds test in the loop.
  _READ(folder + "/" + f.name + "-1.idx", &d);
  // An entry is the key followed by its slot number in four bytes.
  uint32_t es = f.size + 4;
  std::set<uint32_t> numbers;
  std::vector<std::vector<uint8_t>> entries;
  for (uint32_t i = 0; i < blocks; i++, p += 56) {
    uint32_t number = _LE32(p), n = _LE32(p + 12);
    // Distinct numbers within 1 to blocks make the list a permutation of them. The list order
    // gives the key order, while the number gives the place in the data file.
    if (number < 1 || number > blocks || !numbers.insert(number).second) return fail("block number " + std::to_string(number) + " out of place");
    if (n > max || (n == 0 && blocks > 1)) return fail("block " + std::to_string(number) + " holds " + std::to_string(n));
    // Blocks count from 1, so the first block's worth of the file holds none: with max 10 and
    // 36-byte entries, block 1 starts at 360 and block 2 at 720. The 64-bit start keeps large
    // numbers from wrapping.
    uint64_t at = uint64_t(number) * max * es;
    if (at + uint64_t(n) * es > d.size()) return fail("block " + std::to_string(number) + " beyond the data file");
    for (uint32_t e = 0; e < n; e++) entries.emplace_back(d.begin() + at + e * es, d.begin() + at + (e + 1) * es);
  }
  uint32_t highest = *numbers.rbegin();
  if (d.size() > uint64_t(highest + 1) * max * es) fail("data file not cut after the highest block");
  // _ORDER also returns 0 for types it does not know. Without this type list such keys would look
  // equal throughout, and the slot test below would report sound indexes. A type added to _ORDER
  // belongs here too.
  bool known = _ORDER(f, entries.empty() ? d.data() : entries[0].data(), entries.empty() ? d.data() : entries[0].data()) == 0 &&
               (f.type <= 3 || (f.type >= 8 && f.type <= 11) || f.type == 17 || f.type == 21 || f.type == 22);
  for (size_t i = 1; known && i < entries.size(); i++) {
    int c = _ORDER(f, entries[i - 1].data(), entries[i].data());
    // Equal keys must have strictly ascending slots: "abc" in slot 4 before "ABC" in slot 7
    // passes, the reverse fails, and so does a repeated slot.
    if (c > 0 || (c == 0 && _LE32(entries[i - 1].data() + f.size) >= _LE32(entries[i].data() + f.size))) {
      return fail("entries out of order at " + std::to_string(i));
    }
  }
  // Multisets compare content without regard to order but keep duplicates, so key types of unknown
  // order are covered here as well.
  std::multiset<std::vector<uint8_t>> want, have(entries.begin(), entries.end());
  for (uint32_t n = 0; n < t.live.size(); n++) {
    const auto& r = t.live[n];
    if (r.empty() || !(r[f.offset + f.size] & 1)) continue;
    std::vector<uint8_t> e(r.begin() + f.offset, r.begin() + f.offset + f.size);
    // The slot is appended low byte first, as the data file has it: slot 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; i++) e.push_back(uint8_t(n >> (8 * i)));
    want.insert(e);
  }
  if (want != have) fail("entries differ from the records (" + std::to_string(have.size()) + " entries, " + std::to_string(want.size()) + " filled records)");
}

}  // namespace

std::vector<std::string> ZTB_CHECK_INDEXES(const std::string& folder, const std::string& name) {
  std::vector<std::string> problems;
  Table t = _TABLE(folder, name, &problems);
  if (!t.ok) return problems;
  for (const Field& f : t.fields) {
    if ((f.flags & 0x4) && f.type != 23) _INDEX(folder, t, f, &problems);
  }
  return problems;
}

std::vector<std::string> ZTB_CHECK_CONTAINERS(const std::string& folder, const std::string& dataFolder,
                                              const std::string& name) {
  std::vector<std::string> problems;
  Table t = _TABLE(folder, name, &problems);
  if (!t.ok) return problems;
  for (const Field& f : t.fields) {
    if (f.type != 23) continue;
    auto fail = [&](const std::string& why) { problems.push_back("heap " + f.name + ": " + why); };
    std::vector<uint8_t> h;
    bool any = false;
    // A container field takes 96 bytes and its filled flag follows them. A missing heap file is a
    // problem just when some record in use has the flag set.
    for (const auto& r : t.live) any = any || (!r.empty() && (r[f.offset + 96] & 1));
    if (!_READ(dataFolder + "/" + f.name + "-1.cda", &h)) {
      if (any) fail("heap file missing");
      continue;
    }
    if (h.empty()) continue;
    if (h.size() < 44 || h[0] != 5 || h[1] != 0 || h[2] != 1 || h[3] != 0) {
      fail("no file header");
      continue;
    }
    // The entries chain from offset 44 to the end, each header naming its own offset.
    std::set<uint64_t> starts;
    for (uint64_t at = 44; at < h.size();) {
      if (at + 96 > h.size()) {
        fail("entry header cut off at " + std::to_string(at));
        break;
      }
      const uint8_t* e = h.data() + at;
      uint64_t own = _LE64(e + 16);
      uint32_t alloc = _LE32(e + 24), size = _LE32(e + 4);
      if (own != at) fail("entry at " + std::to_string(at) + " names offset " + std::to_string(own));
      if (size > alloc) fail("entry at " + std::to_string(at) + " holds more than its area");
      starts.insert(at);
      // The next header follows this entry's area, whatever offset the entry names: from 44 with
      // an area of 100 the chain goes on at 240. Each step is at least 96 bytes, so the loop ends.
      at += 96 + uint64_t(alloc);
      if (at > h.size()) fail("entry area passes the end of the heap");
    }
    std::set<uint64_t> used;
    for (uint32_t n = 0; n < t.live.size(); n++) {
      const auto& r = t.live[n];
      if (r.empty() || !(r[f.offset + 96] & 1)) continue;
      const uint8_t* ref = r.data() + f.offset;
      uint64_t off = _LE64(ref + 16);
      std::string what = "slot " + std::to_string(n) + ": ";
      // The set holds just offsets whose full 96-byte header lies inside the heap, so the
      // comparisons below need no further bounds test.
      if (!starts.count(off)) {
        fail(what + "reference at " + std::to_string(off) + " is no entry");
        continue;
      }
      if (!used.insert(off).second) fail(what + "entry shared with another record");
      const uint8_t* e = h.data() + off;
      if (_LE32(e + 4) != _LE32(ref + 4)) fail(what + "data size differs");
      // The record id has to agree in three places: the heap entry, the reference in the field and
      // the first word of the record.
      if (_LE32(e + 48) != _LE32(ref + 48) || _LE32(ref + 48) != _LE32(r.data())) fail(what + "record id differs");
      if (std::memcmp(e + 60, ref + 60, 36) != 0) fail(what + "name differs");
    }
  }
  return problems;
}
