// The classic resource map in a file's resource stream: parsed whole with every offset checked,
// changed in memory, and written back whole.
#include "platform/os_resfork.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/os_files.h"
#include "platform/os_movie.h"

namespace {

// OS_RESFORK_BUILD starts the data area here, so even a stream without resources has 256 + 28 + 2
// = 286 bytes. OS_RESFORK_PARSE does not rely on it and takes the offset from the header.
constexpr std::uint32_t kDATA_START = 256;  // header and the space an application may use
constexpr std::uint32_t kMAP_FIXED = 28;    // header copy, reserved, attributes, two offsets

using Bytes = std::vector<std::uint8_t>;

// Range check for an area of n bytes at off inside a region of size bytes.
bool _IN(std::uint64_t off, std::uint64_t n, std::uint64_t size) { return off <= size && n <= size - off; }

// A file without a resource stream gives result 0 and an empty buffer, which the parser takes as
// an empty map, so adding a first resource needs no special case.
std::int16_t _READ_STREAM(const std::string& path, Bytes* out) {
  out->clear();
  OS_CATINFO info{};
  std::int16_t err = OS_FILE_INFO(path, &info, true);
  if (err) return err;
  int fd = -1;
  err = OS_FILE_OPEN(path, true, false, &fd);
  if (err) return err;
  if (fd < 0) return 0;  // no resource stream: an empty map
  struct stat st {};
  // The size is checked before it is cast to 32 bits and before memory is reserved for it. The
  // limit is 16 MiB of data plus 1 MiB for header and map; OS_RESFORK_PARSE applies the same one
  // to bytes handed to it directly.
  if (fstat(fd, &st) != 0 || std::uint64_t(st.st_size) > kOS_RESFORK_MAX + (1u << 20)) {
    OS_FILE_CLOSE(fd);
    return kOS_ERR_RES_BAD_MAP;
  }
  out->resize(std::size_t(st.st_size));
  std::uint32_t moved = 0;
  err = out->empty() ? 0 : OS_FILE_PREAD(fd, 0, std::uint32_t(out->size()), out->data(), &moved);
  OS_FILE_CLOSE(fd);
  // A short read counts as an I/O error, since the rest of the buffer would be zeros that the
  // parser could mistake for content.
  if (!err && moved != out->size()) err = kOS_ERR_IO;
  return err;
}

std::int16_t _LOAD(const std::string& path, std::vector<OS_RESFORK_ENTRY>* entries) {
  Bytes raw;
  std::int16_t err = _READ_STREAM(path, &raw);
  if (err) return err;
  return OS_RESFORK_PARSE(raw.data(), raw.size(), entries) ? 0 : kOS_ERR_RES_BAD_MAP;
}

// The bytes are built before the file is opened, so entries that do not fit the format leave the
// stream as it was.
std::int16_t _STORE(const std::string& path, const std::vector<OS_RESFORK_ENTRY>& entries) {
  Bytes raw;
  if (!OS_RESFORK_BUILD(entries, &raw)) return kOS_ERR_RES_ADD_FAILED;
  int fd = -1;
  std::int16_t err = OS_FILE_OPEN(path, true, true, &fd);
  if (err) return err;
  std::uint32_t moved = 0;
  err = OS_FILE_PWRITE(fd, 0, std::uint32_t(raw.size()), raw.data(), &moved);
  // Needed when the new stream is shorter: without it the end of the old one would stay behind the
  // new map. It comes before the sync so that the sync follows both changes.
  if (!err) err = OS_FILE_SET_SIZE(fd, raw.size());
  if (!err) err = OS_FILE_DATASYNC(fd);
  std::int16_t closeErr = OS_FILE_CLOSE(fd);
  return err ? err : closeErr;
}

// Returns the first match, or null. The pointer goes into the vector, so it must not be used after
// an insertion or removal.
OS_RESFORK_ENTRY* _FIND(std::vector<OS_RESFORK_ENTRY>& entries, std::uint32_t type, std::int16_t id) {
  for (auto& e : entries)
    if (e.type == type && e.id == id) return &e;
  return nullptr;
}

std::int16_t _COPY(const OS_RESFORK_ENTRY& e, std::uint32_t offset, void* out, std::uint32_t max,
                   std::uint32_t* got, std::uint32_t* size, std::string* name) {
  const std::uint32_t whole = std::uint32_t(e.data.size());
  std::uint32_t n = 0;
  // An offset at or past the end copies nothing and still succeeds; the test also keeps whole -
  // offset from wrapping. With 10 bytes, offset 8 and max 5, n is min(5, 2) = 2.
  if (offset < whole) n = std::min(max, whole - offset);
  if (n && out) std::memcpy(out, e.data.data() + offset, n);
  // A null out reports 0 bytes copied but still fills size and name, so a caller can ask for the
  // length first.
  if (got) *got = out ? n : 0;
  if (size) *size = whole;
  if (name) *name = e.name;
  return 0;
}

}  // namespace

bool OS_RESFORK_PARSE(const void* bytes, std::size_t size, std::vector<OS_RESFORK_ENTRY>* out) {
  if (!out) return false;
  out->clear();
  if (size == 0) return true;
  auto* p = static_cast<const std::uint8_t*>(bytes);
  if (!p || size < 16 || size > kOS_RESFORK_MAX + (1u << 20)) return false;
  const std::uint32_t dataOff = OS_BE32(p), mapOff = OS_BE32(p + 4), dataLen = OS_BE32(p + 8),
                      mapLen = OS_BE32(p + 12);
  if (!_IN(dataOff, dataLen, size) || !_IN(mapOff, mapLen, size) || mapLen < kMAP_FIXED) return false;
  const std::uint8_t* map = p + mapOff;
  const std::uint8_t* data = p + dataOff;
  const std::uint32_t typeList = OS_BE16(map + 24), nameList = OS_BE16(map + 26);
  if (!_IN(typeList, 2, mapLen) || nameList > mapLen) return false;
  // The cast back to 16 bits makes a stored 0xFFFF wrap to 0 types, which is how an empty map is
  // written. The count per type below is widened before the 1 is added, so there 0xFFFF means
  // 65536.
  const std::uint32_t types = std::uint16_t(OS_BE16(map + typeList) + 1);  // stored as count - 1
  if (!_IN(typeList + 2, std::uint64_t(types) * 8, mapLen)) return false;
  // Collected here and moved to out at the end, so a failure halfway through leaves out empty.
  std::vector<OS_RESFORK_ENTRY> entries;
  for (std::uint32_t t = 0; t < types; t++) {
    const std::uint8_t* te = map + typeList + 2 + t * 8;
    const std::uint32_t type = OS_BE32(te);
    const std::uint32_t count = std::uint32_t(OS_BE16(te + 4)) + 1;
    // Reference offsets count from the type list, not from the map: with the type list at 28 and a
    // stored 10, the references start at map offset 38.
    const std::uint32_t refs = typeList + OS_BE16(te + 6);
    if (!_IN(refs, std::uint64_t(count) * 12, mapLen)) return false;
    for (std::uint32_t r = 0; r < count; r++) {
      const std::uint8_t* re = map + refs + r * 12;
      OS_RESFORK_ENTRY e;
      e.type = type;
      e.id = std::int16_t(OS_BE16(re));
      const std::int16_t nameOff = std::int16_t(OS_BE16(re + 2));
      e.attributes = re[4];
      const std::uint32_t at = (std::uint32_t(re[5]) << 16) | (std::uint32_t(re[6]) << 8) | re[7];
      if (nameOff != -1) {
        if (nameOff < 0) return false;
        const std::uint64_t n = std::uint64_t(nameList) + std::uint64_t(nameOff);
        // The length byte must lie inside the map before map[n] is read; || stops at the first
        // failure, so the order of the two checks matters.
        if (!_IN(n, 1, mapLen) || !_IN(n + 1, map[n], mapLen)) return false;
        e.name.assign(reinterpret_cast<const char*>(map + n + 1), map[n]);
      }
      if (!_IN(at, 4, dataLen)) return false;
      const std::uint32_t len = OS_BE32(data + at);
      if (!_IN(std::uint64_t(at) + 4, len, dataLen)) return false;
      e.data.assign(data + at + 4, data + at + 4 + len);
      entries.push_back(std::move(e));
    }
  }
  *out = std::move(entries);
  return true;
}

bool OS_RESFORK_BUILD(const std::vector<OS_RESFORK_ENTRY>& entries, std::vector<std::uint8_t>* out) {
  if (!out) return false;
  // Types in order of first appearance, each with its entries in order.
  std::vector<std::uint32_t> types;
  for (auto& e : entries) {
    bool seen = false;
    for (auto t : types) seen = seen || t == e.type;
    if (!seen) types.push_back(e.type);
    if (e.name.size() > 255) return false;
  }
  // Data, names and references grow side by side in one pass, because each reference stores the
  // positions its data and name have just been given. They are joined once their sizes, and so the
  // offsets between them, are known.
  Bytes data, names, refs;
  Bytes typeList;
  OS_PUT16(&typeList, std::uint16_t(types.size() - 1));  // count - 1: 0xFFFF for none
  // Where the references begin, counted from the type list: 2 bytes of count plus 8 per type. With
  // two types that is 18, and if the first type has three resources, the second's references start
  // at 18 + 36 = 54.
  const std::uint32_t refsStart = 2 + 8 * std::uint32_t(types.size());
  for (auto t : types) {
    std::uint32_t count = 0;
    const std::uint32_t refAt = refsStart + std::uint32_t(refs.size());
    for (auto& e : entries) {
      if (e.type != t) continue;
      count++;
      const std::uint32_t at = std::uint32_t(data.size());
      if (at > 0xFFFFFF) return false;
      OS_PUT32(&data, std::uint32_t(e.data.size()));
      data.insert(data.end(), e.data.begin(), e.data.end());
      OS_PUT16(&refs, std::uint16_t(e.id));
      if (e.name.empty()) {
        OS_PUT16(&refs, 0xFFFF);
      } else {
        // Offsets above 0x7FFF would read back as negative, which OS_RESFORK_PARSE refuses.
        if (names.size() > 0x7FFF) return false;
        OS_PUT16(&refs, std::uint16_t(names.size()));
        names.push_back(std::uint8_t(e.name.size()));
        names.insert(names.end(), e.name.begin(), e.name.end());
      }
      refs.push_back(e.attributes);
      refs.push_back(std::uint8_t(at >> 16));
      refs.push_back(std::uint8_t(at >> 8));
      refs.push_back(std::uint8_t(at));
      OS_PUT32(&refs, 0);
    }
    if (count > 32768 || refAt > 0xFFFF) return false;
    OS_PUT32(&typeList, t);
    OS_PUT16(&typeList, std::uint16_t(count - 1));
    OS_PUT16(&typeList, std::uint16_t(refAt));
  }
  if (data.size() > kOS_RESFORK_MAX) return false;
  const std::uint64_t nameListAt = kMAP_FIXED + typeList.size() + refs.size();
  // The name-list offset has 16 bits, so everything in the map before the names must stay below 64
  // KiB. With one type, 28 + 10 + 12 x 5458 = 65534 fits and one more reference does not.
  if (nameListAt > 0xFFFF) return false;
  const std::uint32_t mapOff = kDATA_START + std::uint32_t(data.size());
  const std::uint32_t mapLen = std::uint32_t(nameListAt + names.size());
  Bytes header;
  OS_PUT32(&header, kDATA_START);
  OS_PUT32(&header, mapOff);
  OS_PUT32(&header, std::uint32_t(data.size()));
  OS_PUT32(&header, mapLen);
  // Until here out is untouched, so a failed build leaves its old contents alone.
  out->assign(header.begin(), header.end());
  out->resize(kDATA_START, 0);
  out->insert(out->end(), data.begin(), data.end());
  out->insert(out->end(), header.begin(), header.end());
  out->insert(out->end(), 6, 0);  // next map and file reference: the system's, kept zero
  OS_PUT16(out, 0);               // attributes
  OS_PUT16(out, kMAP_FIXED);
  OS_PUT16(out, std::uint16_t(nameListAt));
  out->insert(out->end(), typeList.begin(), typeList.end());
  out->insert(out->end(), refs.begin(), refs.end());
  out->insert(out->end(), names.begin(), names.end());
  return true;
}

std::int16_t OS_RESFORK_COUNT(const std::string& path, std::uint32_t type, std::uint16_t* count) {
  std::vector<OS_RESFORK_ENTRY> entries;
  std::int16_t err = _LOAD(path, &entries);
  std::uint16_t n = 0;
  for (auto& e : entries) n = std::uint16_t(n + (e.type == type));
  if (count) *count = err ? 0 : n;
  return err;
}

std::int16_t OS_RESFORK_GET(const std::string& path, std::uint32_t type, std::int16_t id, std::uint32_t offset,
                            void* out, std::uint32_t max, std::uint32_t* got, std::uint32_t* size,
                            std::string* name) {
  if (got) *got = 0;
  std::vector<OS_RESFORK_ENTRY> entries;
  std::int16_t err = _LOAD(path, &entries);
  if (err) return err;
  const OS_RESFORK_ENTRY* e = _FIND(entries, type, id);
  return e ? _COPY(*e, offset, out, max, got, size, name) : kOS_ERR_RES_NOT_FOUND;
}

std::int16_t OS_RESFORK_GET_IND(const std::string& path, std::uint32_t type, std::uint16_t index,
                                std::int16_t* id, void* out, std::uint32_t max, std::uint32_t* got,
                                std::uint32_t* size, std::string* name) {
  if (got) *got = 0;
  std::vector<OS_RESFORK_ENTRY> entries;
  std::int16_t err = _LOAD(path, &entries);
  if (err) return err;
  std::uint16_t seen = 0;
  for (auto& e : entries) {
    // The index counts entries of this type alone, because || stops at a type mismatch before seen
    // is raised. With entries of types A, B, A, index 2 of A picks the third entry.
    if (e.type != type || ++seen != index) continue;
    if (id) *id = e.id;
    return _COPY(e, 0, out, max, got, size, name);
  }
  return kOS_ERR_RES_NOT_FOUND;
}

std::int16_t OS_RESFORK_ADD(const std::string& path, std::uint32_t type, std::int16_t id, const std::string& name,
                            const void* data, std::uint32_t size) {
  if (size && !data) return kOS_ERR_PARAM;
  std::vector<OS_RESFORK_ENTRY> entries;
  std::int16_t err = _LOAD(path, &entries);
  if (err) return err;
  if (_FIND(entries, type, id)) return kOS_ERR_RES_ADD_FAILED;
  auto* p = static_cast<const std::uint8_t*>(data);
  entries.push_back(OS_RESFORK_ENTRY{type, id, 0, name, Bytes(p, p + size)});
  return _STORE(path, entries);
}

std::int16_t OS_RESFORK_UPDATE(const std::string& path, std::uint32_t type, std::int16_t id, const void* data,
                               std::uint32_t size) {
  if (size && !data) return kOS_ERR_PARAM;
  std::vector<OS_RESFORK_ENTRY> entries;
  std::int16_t err = _LOAD(path, &entries);
  if (err) return err;
  auto* p = static_cast<const std::uint8_t*>(data);
  if (OS_RESFORK_ENTRY* e = _FIND(entries, type, id))
    e->data.assign(p, p + size);
  else
    entries.push_back(OS_RESFORK_ENTRY{type, id, 0, {}, Bytes(p, p + size)});
  return _STORE(path, entries);
}

std::int16_t OS_RESFORK_REMOVE(const std::string& path, std::uint32_t type, std::int16_t id) {
  std::vector<OS_RESFORK_ENTRY> entries;
  std::int16_t err = _LOAD(path, &entries);
  if (err) return err;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->type == type && it->id == id) {
      // The iterator is invalid after the erase, so the function stores and returns at once; a
      // second entry with the same type and id would stay.
      entries.erase(it);
      return _STORE(path, entries);
    }
  }
  return kOS_ERR_RES_NOT_FOUND;
}

std::int16_t OS_RESFORK_LOAD(const std::string& path, std::vector<OS_RESFORK_ENTRY>* entries) {
  // Reading can fail before the parser gets to clear the vector, so it is emptied here first.
  entries->clear();
  return _LOAD(path, entries);
}

std::int16_t OS_RESFORK_STORE(const std::string& path, const std::vector<OS_RESFORK_ENTRY>& entries) {
  return _STORE(path, entries);
}
