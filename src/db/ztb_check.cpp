// Consistency checker for a table folder: reads the files raw and lists what is broken.
#include "db/ztb_check.h"

#include <fstream>
#include <iterator>
#include <set>

#include "framework/mem_crypt.h"

namespace {

// Returns false only when the file can't be opened; an empty file gives true and an empty vector,
// so callers check the length themselves.
bool _READ(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// These build the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters.
uint32_t _BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t _BE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t _LE32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

struct Field {
  uint16_t type;
  uint32_t offset, size;
};

// The description: header, {'desc', 84, 1}, {'fiel', 72, n}; big-endian after the header.
bool _DESC(const std::vector<uint8_t>& d, ZTBCHECK* c, std::vector<Field>* fields) {
  // Records the reason and returns false, so the check stops at the first fault in the
  // description.
  auto fail = [&](const std::string& why) {
    c->problems.push_back("description: " + why);
    return false;
  };
  // 152 bytes cover the header, both tag heads and the one 'desc' item, so the fixed-offset reads
  // up to the field count check stay in bounds.
  if (d.size() < 44 + 12 + 84 + 12) return fail("too short");
  const uint8_t* p = d.data() + 44;
  if (_BE32(p) != 0x64657363 || _BE32(p + 4) != 84 || _BE32(p + 8) != 1) return fail("no 'desc' tag of one 84-byte item");
  const uint8_t* desc = p + 12;
  c->recordSize = _BE32(desc + 8);
  uint16_t count = _BE16(desc + 12);
  const uint8_t* t = desc + 84;
  if (_BE32(t) != 0x6669656C || _BE32(t + 4) != 72 || _BE32(t + 8) != count) return fail("no 'fiel' tag of the field count");
  // Must precede the field loop, which relies on it to stay inside the buffer: 3 fields need
  // exactly 152 + 216 = 368 bytes.
  if (d.size() != size_t(t + 12 - d.data()) + size_t(count) * 72) return fail("file length differs from its tags");
  if (count == 0) return fail("no fields");
  const uint8_t* f = t + 12;
  for (uint16_t i = 0; i < count; i++, f += 72) fields->push_back({_BE16(f), _BE32(f + 4), _BE32(f + 8)});
  const Field& h = (*fields)[0];
  if (h.type != 22 || h.offset != 0 || h.size != 24) return fail("field 0 is not the record header");
  // In the old style fields lie back to back; otherwise one byte follows each field, the last
  // included. A header and one 4-byte field give 24 + 4 = 28 old style, but 25 + 4 + 1 = 30
  // otherwise.
  c->oldStyle = count > 1 ? (*fields)[1].offset == 24 : c->recordSize == 24;
  uint32_t gap = c->oldStyle ? 0 : 1, expect = 0;
  for (const Field& x : *fields) {
    if (x.offset != expect) return fail("field at offset " + std::to_string(x.offset) + ", expected " + std::to_string(expect));
    expect = x.offset + x.size + gap;
  }
  if (c->recordSize != expect) {
    return fail("record size " + std::to_string(c->recordSize) + " does not add up to " + std::to_string(expect));
  }
  return true;
}

}  // namespace

ZTBCHECK ZTB_CHECK_TABLE(const std::string& folder, const std::string& name) {
  return ZTB_CHECK_FILES(folder + "/" + name + ".des", folder + "/" + name + ".dat", folder + "/" + name + ".del");
}

// The description comes first because its record size cuts the record file into slots; the slots'
// use is then what the free-slot list is checked against.
ZTBCHECK ZTB_CHECK_FILES(const std::string& desPath, const std::string& datPath, const std::string& delPath) {
  ZTBCHECK c;
  std::vector<uint8_t> des, dat, del;
  std::vector<Field> fields;
  if (!_READ(desPath, &des)) {
    c.problems.push_back("description: missing");
    return c;
  }
  // Past this point the record size is at least 24, so the divisions by it are sound.
  if (!_DESC(des, &c, &fields)) return c;
  const uint32_t rs = c.recordSize;
  std::vector<bool> inUse;
  if (!_READ(datPath, &dat)) {
    c.problems.push_back("record file: missing");
  } else if (dat.size() < 44) {
    c.problems.push_back("record file: shorter than its header");
  } else {
    if (dat[0] != 5 || dat[1] != 0 || dat[3] != 0 || dat[2] > 1) c.problems.push_back("record file: bad header");
    c.bigEndian = dat[2] == 0;
    if ((dat.size() - 44) % rs) c.problems.push_back("record file: a partial slot at the end");
    // Rounds down, so a partial slot at the end is reported but not examined.
    c.slots = uint32_t((dat.size() - 44) / rs);
    std::set<uint32_t> ids;
    std::vector<uint8_t> slot(rs);
    for (uint32_t n = 0; n < c.slots; n++) {
      std::copy(dat.begin() + 44 + size_t(n) * rs, dat.begin() + 44 + size_t(n + 1) * rs, slot.begin());
      // Decrypts the copy, past the 24-byte header, and must run before byte 24 is tested below.
      if (rs > 24 && (slot[7] & 0x40)) MEM_DECRYPT(slot.data() + 24, int32_t(rs - 24));
      uint32_t id = c.bigEndian ? _BE32(slot.data()) : _LE32(slot.data());
      uint32_t flags = c.bigEndian ? _BE32(slot.data() + 4) : _LE32(slot.data() + 4);
      // Old-style records have no byte between header and first field to hold the filled bit, so
      // they count as filled.
      bool filled = c.oldStyle || (rs > 24 && (slot[24] & 1));
      bool live = !(flags & 0x80000000u) && filled;
      inUse.push_back(live);
      if (!live) continue;
      c.live++;
      // Only live slots get here, so a deleted record may share its id with a live one.
      if (!ids.insert(id).second) c.problems.push_back("slot " + std::to_string(n) + ": record id " + std::to_string(id) + " used twice");
    }
  }
  // A list that can't be opened is not reported as a problem.
  if (_READ(delPath, &del)) {
    if (del.size() % 4) c.problems.push_back("free-slot list: length not a multiple of 4");
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 4 <= del.size(); i += 4) {
      uint32_t n = _LE32(del.data() + i);
      c.freeSlots.push_back(n);
      std::string what = "free-slot list: slot " + std::to_string(n);
      if (!seen.insert(n).second) c.problems.push_back(what + " listed twice");
      // This test also guards the lookup below, as inUse has one entry per slot.
      if (n >= c.slots) c.problems.push_back(what + " at or beyond the record count");
      else if (inUse[n]) c.problems.push_back(what + " is in use");
    }
  }
  return c;
}
