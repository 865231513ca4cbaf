// Our own movie toolkit: atoms of movie files and settings containers, read with every size
// checked against the bytes around it, and written for the toolkit's own saves and for tests.
#include "platform/os_movie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os_alias.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_movie_import.h"

// ---- big-endian helpers ----

std::uint16_t OS_BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
// The top byte is widened to 32 bits before the shift, since a byte promoted to int and shifted by
// 24 could reach the sign bit.
std::uint32_t OS_BE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t OS_BE64(const std::uint8_t* p) { return (std::uint64_t(OS_BE32(p)) << 32) | OS_BE32(p + 4); }
// The high byte goes first, so what this appends reads back through OS_BE16. The 32-bit and 64-bit
// writers are built from it and keep the same order.
void OS_PUT16(std::vector<std::uint8_t>* out, std::uint16_t v) {
  out->push_back(std::uint8_t(v >> 8));
  out->push_back(std::uint8_t(v));
}
void OS_PUT32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  OS_PUT16(out, std::uint16_t(v >> 16));
  OS_PUT16(out, std::uint16_t(v));
}
void OS_PUT64(std::vector<std::uint8_t>* out, std::uint64_t v) {
  OS_PUT32(out, std::uint32_t(v >> 32));
  OS_PUT32(out, std::uint32_t(v));
}
// Overwrites four bytes that already exist instead of appending. The builders use it to fill in a
// size or count once the content behind it is known.
void OS_SET32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// ---- file atoms ----

OS_ATOM_SOURCE OS_ATOM_MEMORY(const void* bytes, std::uint64_t size) {
  // The bytes are borrowed, not copied, so they must outlive the source. A non-null pointer here
  // is what makes OS_ATOM_READ take its memory branch.
  return OS_ATOM_SOURCE{static_cast<const std::uint8_t*>(bytes), size, -1, nullptr, nullptr};
}

OS_ATOM_SOURCE OS_ATOM_READER(OS_ATOM_READ_FN read, std::uint64_t size, void* refcon) {
  return OS_ATOM_SOURCE{nullptr, size, -1, read, refcon};
}

// The descriptor is borrowed: the caller closes it, and only after the last read through the
// source. The size is taken once, so bytes appended to the file later lie outside this source.
bool OS_ATOM_FILE(int fd, OS_ATOM_SOURCE* out) {
  struct stat st;
  if (!out || fd < 0 || fstat(fd, &st) != 0) return false;
  *out = OS_ATOM_SOURCE{nullptr, std::uint64_t(st.st_size), fd, nullptr, nullptr};
  return true;
}

// Reads exactly n bytes or fails; on failure part of out may already be overwritten. The range
// test compares n with what is left after pos rather than adding pos and n, so a huge pos taken
// from a file cannot wrap around and pass.
bool OS_ATOM_READ(const OS_ATOM_SOURCE* src, std::uint64_t pos, void* out, std::uint32_t n) {
  if (!src || pos > src->size || n > src->size - pos) return false;
  if (src->bytes) {
    if (n) std::memcpy(out, src->bytes + pos, n);
    return true;
  }
  auto* p = static_cast<std::uint8_t*>(out);
  // One read may bring fewer bytes than asked, so the loop goes on from where it stopped. With a
  // size of 100 and a first read of 60, the second asks for 40 bytes at pos + 60.
  while (n) {
    ssize_t got = src->read ? ssize_t(src->read(pos, p, n, src->refcon)) : pread(src->fd, p, n, off_t(pos));
    // A callback that claims more than was asked would make n wrap below zero and p run past the
    // buffer.
    if (got > ssize_t(n)) return false;
    // Zero means the data ended before the promised size, and a negative count is an error. Going
    // on after zero could loop forever.
    if (got <= 0) return false;
    p += got;
    pos += std::uint64_t(got);
    n -= std::uint32_t(got);
  }
  return true;
}

// Reads the atom header at pos and accepts it only if the whole atom fits before end. It also
// fails when fewer than 8 bytes are left, which is how the walks built on it come to their end.
bool OS_ATOM_AT(const OS_ATOM_SOURCE* src, std::uint64_t pos, std::uint64_t end, OS_ATOM* out) {
  if (!src || end > src->size || pos > end || end - pos < 8) return false;
  std::uint8_t h[16];
  if (!OS_ATOM_READ(src, pos, h, 8)) return false;
  OS_ATOM a{pos, OS_BE32(h), OS_BE32(h + 4), 8};
  // A size field of 1 means the real size follows the type as 64 bits. The header is then 16 bytes
  // long, and the content starts 8 bytes later than usual.
  if (a.size == 1) {
    if (end - pos < 16 || !OS_ATOM_READ(src, pos + 8, h + 8, 8)) return false;
    a.size = OS_BE64(h + 8);
    a.header = 16;
  } else if (a.size == 0) {
    a.size = end - pos;  // runs to the end of its parent
  }
  // A size of at least the header means each step of a walk moves forward by 8 bytes or more, and
  // a size within the parent means pos + size can neither overflow nor pass end.
  if (a.size < a.header || a.size > end - pos) return false;
  if (out) *out = a;
  return true;
}

// Walks siblings from start and gives the index-th match, counting from 1; type 0 matches any
// atom. A damaged header ends the walk just as the end of the range does, so atoms behind it are
// not found.
bool OS_ATOM_FIND(const OS_ATOM_SOURCE* src, std::uint64_t start, std::uint64_t end, std::uint32_t type,
                  std::uint32_t index, OS_ATOM* out) {
  OS_ATOM a;
  std::uint32_t seen = 0;
  for (std::uint64_t pos = start; OS_ATOM_AT(src, pos, end, &a); pos += a.size) {
    // The counter moves only when the type matches, because the right side of the && is not
    // evaluated otherwise.
    if ((type == 0 || a.type == type) && ++seen == index) {
      if (out) *out = a;
      return true;
    }
  }
  return false;
}

// Goes through the top level to its end and keeps overwriting out, so the last match stays.
// OS_MOVIE_SAVE relies on this: it appends a new 'moov' before it retires the old one, and if that
// is interrupted both exist and the later one counts.
bool OS_ATOM_FIND_LAST(const OS_ATOM_SOURCE* src, std::uint32_t type, OS_ATOM* out) {
  if (!src) return false;
  OS_ATOM a;
  bool found = false;
  for (std::uint64_t pos = 0; OS_ATOM_AT(src, pos, src->size, &a); pos += a.size) {
    if (a.type == type) {
      if (out) *out = a;
      found = true;
    }
  }
  return found;
}

// Descends one level for each entry of types, taking the first child of that type each time. A
// count of 0 gives the parent itself, and out is left alone when a step fails.
bool OS_ATOM_PATH(const OS_ATOM_SOURCE* src, const OS_ATOM* parent, const std::uint32_t* types, std::size_t count,
                  OS_ATOM* out) {
  if (!parent) return false;
  OS_ATOM at = *parent;
  for (std::size_t i = 0; i < count; i++) {
    // The bounds are passed by value before OS_ATOM_FIND writes its result, so at can be both the
    // parent being searched and the place for the child.
    if (!OS_ATOM_FIND(src, at.offset + at.header, at.offset + at.size, types[i], 1, &at)) return false;
  }
  if (out) *out = at;
  return true;
}

// Writes a header with size 0 and returns where it starts. The mark is an index rather than a
// pointer because the vector may move its bytes as it grows.
std::size_t OS_ATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type) {
  std::size_t mark = out->size();
  OS_PUT32(out, 0);
  OS_PUT32(out, type);
  return mark;
}

void OS_ATOM_END(std::vector<std::uint8_t>* out, std::size_t mark) {
  // The size runs from the mark to the present end, header and nested atoms included, so this must
  // be called just after the atom's last byte is appended. The field has 32 bits; content that may
  // be larger needs the long header _BUILD_MDAT writes by hand.
  OS_SET32(out->data() + mark, std::uint32_t(out->size() - mark));
}

// ---- settings containers ----

namespace {

// The child whose header is at pos inside [.., end): its header is whole and its size fits.
bool _QTATOM_AT(const std::uint8_t* p, std::uint32_t pos, std::uint32_t end, OS_QTATOM* out,
                std::uint32_t* whole) {
  // Testing pos against end first keeps the unsigned subtraction from wrapping.
  if (pos > end || end - pos < kOS_QTATOM_HEADER) return false;
  std::uint32_t size = OS_BE32(p + pos);
  // The size counts the header too. Refusing anything smaller keeps the data size below from
  // wrapping and makes a walk over siblings move on at each step.
  if (size < kOS_QTATOM_HEADER || size > end - pos) return false;
  *out = OS_QTATOM{OS_BE32(p + pos + 4), OS_BE32(p + pos + 8), OS_BE16(p + pos + 14), pos + kOS_QTATOM_HEADER,
                   size - kOS_QTATOM_HEADER};
  *whole = size;
  return true;
}

}  // namespace

// Accepts data with or without the leading container header and gives the atom whose children are
// the top level. Offsets in the result count from the start of data, not from the container's
// content, and the other calls expect the same data pointer.
bool OS_QTATOM_ROOT(const void* data, std::uint32_t size, OS_QTATOM* root) {
  auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || !root) return false;
  std::uint32_t start = 0;
  // A container header begins with zeros, which no atom's size can be.
  if (size >= kOS_QTCONTAINER_HEADER && OS_BE32(p) == 0) start = kOS_QTCONTAINER_HEADER;
  // start is nonzero only if size covers the container header, so this cannot wrap. Data too short
  // for even one atom header is refused.
  if (size - start < kOS_QTATOM_HEADER) return false;
  OS_QTATOM top;
  std::uint32_t whole;
  // An outer 'sean' atom is taken as the root only if it fills the data exactly. Otherwise the
  // atoms found there are treated as the top level, under a made-up root of type 0 that spans them
  // all.
  if (_QTATOM_AT(p, start, size, &top, &whole) && top.type == 0x7365616Eu /* 'sean' */ && start + whole == size) {
    *root = top;
    return true;
  }
  *root = OS_QTATOM{0, 0, 0, start, size - start};
  return true;
}

// Finds the index-th child, counting from 1, with type 0 matching any. Only direct children are
// seen, because the walk steps over each child by its whole size.
bool OS_QTATOM_FIND_CHILD(const void* data, std::uint32_t size, const OS_QTATOM* parent, std::uint32_t type,
                          std::uint16_t index, OS_QTATOM* out) {
  auto* p = static_cast<const std::uint8_t*>(data);
  // The parent may come from the caller, so its range is checked against the data again before
  // anything is read through it.
  if (!p || !parent || index == 0 || parent->offset > size || parent->size > size - parent->offset) return false;
  std::uint32_t end = parent->offset + parent->size;
  std::uint16_t seen = 0;
  OS_QTATOM a;
  std::uint32_t whole;
  for (std::uint32_t pos = parent->offset; _QTATOM_AT(p, pos, end, &a, &whole); pos += whole) {
    if ((type == 0 || a.type == type) && ++seen == index) {
      if (out) *out = a;
      return true;
    }
  }
  return false;
}

// Copies at most max bytes and returns how many. A result of 0 stands for an empty atom as well as
// for bad arguments, so callers who must tell them apart look at atom->size.
std::uint32_t OS_QTATOM_COPY_DATA(const void* data, std::uint32_t size, const OS_QTATOM* atom, void* out,
                                  std::uint32_t max) {
  if (!data || !atom || !out || atom->offset > size || atom->size > size - atom->offset) return 0;
  std::uint32_t n = atom->size < max ? atom->size : max;
  std::memcpy(out, static_cast<const std::uint8_t*>(data) + atom->offset, n);
  return n;
}

// The zeros are what OS_QTATOM_ROOT recognises a container header by, so this comes before the
// first atom.
void OS_QTATOM_CONTAINER(std::vector<std::uint8_t>* out) { out->insert(out->end(), kOS_QTCONTAINER_HEADER, 0); }

// Lays down the 20-byte header: size, type, id, two zero bytes, the child count at byte 14 and
// four zero bytes. Size and child count stay 0 until OS_QTATOM_END fills them in.
std::size_t OS_QTATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id) {
  std::size_t mark = out->size();
  OS_PUT32(out, 0);
  OS_PUT32(out, type);
  OS_PUT32(out, id);
  OS_PUT16(out, 0);
  OS_PUT16(out, 0);
  OS_PUT32(out, 0);
  return mark;
}

// The number of children is the caller's word: it is not counted from the content. As with
// OS_ATOM_END, call it right after the last child or data byte is appended.
void OS_QTATOM_END(std::vector<std::uint8_t>* out, std::size_t mark, std::uint16_t children) {
  std::uint8_t* h = out->data() + mark;
  OS_SET32(h, std::uint32_t(out->size() - mark));
  h[14] = std::uint8_t(children >> 8);
  h[15] = std::uint8_t(children);
}

void OS_QTATOM_LEAF(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id, const void* data,
                    std::uint32_t size) {
  std::size_t mark = OS_QTATOM_BEGIN(out, type, id);
  auto* p = static_cast<const std::uint8_t*>(data);
  // A leaf without data may come with a null pointer, so nothing is inserted for size 0.
  if (size) out->insert(out->end(), p, p + size);
  OS_QTATOM_END(out, mark, 0);
}

// ---- the movie model ----

// ---- sample tables ----

namespace {
// Chunks of samples of varied sizes are cut at this many samples, so that finding a sample's
// offset adds at most this many sizes.
constexpr std::uint32_t kVARIED_CHUNK = 64;
}  // namespace

// Finds the first run that starts after sample i and steps back one. With runs starting at samples
// 0, 10 and 30, sample 10 gives the run at 10 and sample 29 gives it too. The runs must be in
// ascending order and i below count_, which the callers check.
std::size_t OS_MOVIE_SAMPLES::run_of(std::size_t i) const {
  const auto it = std::upper_bound(times_.begin(), times_.end(), std::uint64_t(i),
                                   [](std::uint64_t v, const TimeRun& r) { return v < r.first; });
  return std::size_t(it - times_.begin()) - 1;
}

// The same search over chunks. It holds only while chunks_ stays sorted by first sample, so code
// that splits or joins chunks must keep their order.
std::size_t OS_MOVIE_SAMPLES::chunk_of(std::size_t i) const {
  const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), std::uint64_t(i),
                                   [](std::uint64_t v, const Chunk& c) { return v < c.first; });
  return std::size_t(it - chunks_.begin()) - 1;
}

// Adds up the bytes from the chunk's first sample up to, but not including, sample upTo, which is
// a number within the track and not within the chunk. With one size for all it is a product;
// otherwise the sizes are summed one by one, which is why varied chunks are kept short.
std::uint64_t OS_MOVIE_SAMPLES::bytes_of(const Chunk& c, std::uint64_t upTo) const {
  if (!varied_) return (upTo - c.first) * uniform_;
  std::uint64_t b = 0;
  for (std::uint64_t k = c.first; k < upTo; k++) b += sizes_[std::size_t(k)];
  return b;
}

// Puts a sample together from the three tables; no per-sample record is stored. An index past the
// end gives a sample of zeros. The result is a copy, so changing it does not change the tables.
OS_MOVIE_SAMPLE OS_MOVIE_SAMPLES::operator[](std::size_t i) const {
  OS_MOVIE_SAMPLE s{};
  if (i >= count_) return s;
  s.duration = times_[run_of(i)].duration;
  s.size = size_of(i);
  const Chunk& c = chunks_[chunk_of(i)];
  s.offset = c.offset + bytes_of(c, i);
  s.dataRef = c.dataRef;
  return s;
}

void OS_MOVIE_SAMPLES::clear() { *this = OS_MOVIE_SAMPLES(); }

// Switches from one size for all to a size for each sample. The samples already present get the
// old common size, and chunks longer than kVARIED_CHUNK are cut: 150 samples of 4 bytes at offset
// 1000 become 64 at 1000, 64 at 1256 and 22 at 1512.
void OS_MOVIE_SAMPLES::vary() {
  if (varied_) return;
  sizes_.assign(std::size_t(sized_), uniform_);
  varied_ = true;
  std::vector<Chunk> cut;
  for (const Chunk& c : chunks_)
    for (std::uint64_t k = 0; k < c.count; k += kVARIED_CHUNK)
      cut.push_back({c.first + k, c.offset + k * uniform_, std::uint32_t(std::min<std::uint64_t>(kVARIED_CHUNK, c.count - k)),
                     c.dataRef});
  chunks_ = std::move(cut);
}

// Lengthens the last run while the duration stays the same and opens a new one otherwise. A run's
// count has 32 bits, so a larger count is spread over several runs.
void OS_MOVIE_SAMPLES::add_durations(std::uint64_t count, std::uint32_t duration) {
  while (count > 0) {
    if (!times_.empty() && times_.back().duration == duration && times_.back().count < 0xFFFFFFFFu) {
      const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, 0xFFFFFFFFu - times_.back().count));
      times_.back().count += n;
      count -= n, timed_ += n;
      continue;
    }
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
    // The new run starts where the runs before it end, so duration_before() has to be taken before
    // this one is added.
    times_.push_back({timed_, duration_before(), n, duration});
    count -= n, timed_ += n;
  }
  // Times, sizes and chunks may be filled one table after another. A sample exists only once all
  // three cover it, so the count is the smallest of them.
  count_ = std::min({timed_, sized_, chunked_});
}

// The end time of the last run, which is both where the next run starts and the length of the
// whole.
std::uint64_t OS_MOVIE_SAMPLES::duration_before() const {
  if (times_.empty()) return 0;
  const TimeRun& r = times_.back();
  return r.start + std::uint64_t(r.count) * r.duration;
}

// A uniform size of 0 means the sizes vary and come from the vector, and the count is then limited
// to what the vector holds. Call it before add_chunk, which needs the sizes to limit chunks and to
// tell whether they touch.
void OS_MOVIE_SAMPLES::set_sizes(std::uint64_t count, std::uint32_t uniform, std::vector<std::uint32_t>&& sizes) {
  varied_ = uniform == 0;
  uniform_ = uniform;
  sizes_ = varied_ ? std::move(sizes) : std::vector<std::uint32_t>();
  sized_ = varied_ ? std::min<std::uint64_t>(count, sizes_.size()) : count;
  count_ = std::min({timed_, sized_, chunked_});
}

void OS_MOVIE_SAMPLES::add_chunk(std::uint64_t offset, std::uint64_t count, std::uint32_t dataRef) {
  // A chunk may not claim samples that have no size yet; the excess is dropped without an error.
  // The inner min keeps the subtraction from wrapping.
  count = std::min(count, sized_ - std::min(sized_, chunked_));
  const std::uint32_t cap = varied_ ? kVARIED_CHUNK : 0xFFFFFFFFu;
  while (count > 0) {
    std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(count, cap));
    Chunk* last = chunks_.empty() ? nullptr : &chunks_.back();
    // Samples that start exactly where the last chunk ends, in the same data reference, lengthen
    // that chunk instead of opening another. Ten 4-byte samples at offset 100 end at 140, so a
    // chunk given at 140 joins them, up to the cap.
    if (last && last->count < cap && last->dataRef == dataRef && last->offset + bytes_of(*last, chunked_) == offset) {
      n = std::uint32_t(std::min<std::uint64_t>(count, cap - last->count));
      last->count += n;
    } else {
      chunks_.push_back({chunked_, offset, n, dataRef});
    }
    // Must run before chunked_ moves on, since it measures the n samples that begin there. When a
    // count above the cap is cut, this places the next piece directly behind the one just stored.
    offset += bytes_of(Chunk{chunked_, 0, 0, 0}, chunked_ + n);  // the bytes of the n samples
    count -= n, chunked_ += n;
  }
  count_ = std::min({timed_, sized_, chunked_});
}

// Appends one finished sample to all three tables. It works only while they agree in length;
// during parsing, when one is ahead of the others, the call does nothing.
void OS_MOVIE_SAMPLES::push_back(const OS_MOVIE_SAMPLE& s) {
  if (count_ != timed_ || count_ != sized_ || count_ != chunked_) return;  // tables still being read
  // An empty table starts over and takes the first sample's size as the common one, so a movie of
  // equal samples never needs a size list.
  if (count_ == 0) {
    *this = OS_MOVIE_SAMPLES();
    uniform_ = s.size;
  } else if (!varied_ && s.size != uniform_) {
    // Must come before the new sample is counted: vary() gives the old size to everything already
    // in sized_, and the differing size is pushed behind that.
    vary();
  }
  add_durations(1, s.duration);
  if (varied_) sizes_.push_back(s.size);
  // The size is counted before the chunk is added, because add_chunk takes no more samples than
  // have sizes.
  sized_++;
  add_chunk(s.offset, 1, s.dataRef);
}

// Copies the samples from index from on. Data reference numbers are carried over as they stand, so
// both tracks must number the same files alike.
void OS_MOVIE_SAMPLES::append(const OS_MOVIE_SAMPLES& other, std::size_t from) {
  for (std::size_t i = from; i < other.size(); i++) push_back(other[i]);
}

std::uint64_t OS_MOVIE_SAMPLES::duration() const { return times_.empty() ? 0 : duration_before(); }

std::uint64_t OS_MOVIE_SAMPLES::start_of(std::size_t i) const {
  // An index at or past the end gives the total duration. OS_MOVIE_MIX depends on it, asking for
  // the start of the sample after a span to learn when the span ends.
  if (i >= count_) return duration();
  const TimeRun& r = times_[run_of(i)];
  return r.start + (std::uint64_t(i) - r.first) * r.duration;
}

// Turns a media time into a sample index by finding the run and dividing within it. In a run that
// starts at sample 10 and time 1000 with duration 100, time 1250 gives 10 + 250 / 100 = sample 12.
// Times at or past the end find nothing, and index is then left unset.
bool OS_MOVIE_SAMPLES::find(std::uint64_t t, std::size_t* index) const {
  if (count_ == 0) return false;
  // The last run that starts at or before t (runs of zero duration before it are passed over).
  const auto it = std::upper_bound(times_.begin(), times_.end(), t,
                                   [](std::uint64_t v, const TimeRun& r) { return v < r.start; });
  if (it == times_.begin()) return false;
  const TimeRun& r = *(it - 1);
  if (r.duration == 0 || t >= r.start + std::uint64_t(r.count) * r.duration) return false;
  const std::uint64_t i = r.first + (t - r.start) / r.duration;
  // Durations may cover more samples than have sizes and chunks so far.
  if (i >= count_) return false;
  if (index) *index = std::size_t(i);
  return true;
}

// Counts how many samples from i on can be fetched with a single read: they lie one after another
// in the same data reference and fit in maxBytes together. The first is always taken, even when it
// alone is larger, so a caller makes progress for any valid i.
std::size_t OS_MOVIE_SAMPLES::span(std::size_t i, std::uint64_t maxBytes, std::uint64_t* bytes) const {
  std::uint64_t total = 0, n = 0;
  if (i >= count_) {
    if (bytes) *bytes = 0;
    return 0;
  }
  std::size_t c = chunk_of(i);
  std::uint64_t at = i, next = chunks_[c].offset + bytes_of(chunks_[c], i);
  for (;;) {
    const Chunk& k = chunks_[c];
    const std::uint64_t end = k.first + k.count;
    if (!varied_) {
      // With 4-byte samples and maxBytes 10, two fit and total becomes 8. Samples of size 0 take
      // no room, so the rest of the chunk is taken, which also avoids dividing by zero.
      const std::uint64_t fit = uniform_ ? (maxBytes > total ? (maxBytes - total) / uniform_ : 0) : end - at;
      const std::uint64_t take = std::min(end - at, std::max<std::uint64_t>(fit, n ? 0 : 1));
      total += take * uniform_, n += take, at += take;
    } else {
      while (at < end && (n == 0 || total + sizes_[std::size_t(at)] <= maxBytes)) total += sizes_[std::size_t(at++)], n++;
    }
    next = k.offset + bytes_of(k, end);
    // Goes on to the next chunk only when this one was used up. A chunk left part way means the
    // byte limit was reached.
    if (at < end || c + 1 >= chunks_.size()) break;
    const Chunk& following = chunks_[c + 1];
    // The next chunk must start at the very byte where this one ends; a gap or another file ends
    // the span.
    if (following.dataRef != k.dataRef || following.offset != next || total >= maxBytes) break;
    c++;
  }
  if (bytes) *bytes = total;
  return std::size_t(n);
}

// Moves one sample without disturbing its neighbours. Since a chunk has a single offset, the chunk
// is split around the sample: for samples 10 to 14 and i = 12, the parts are 10-11 at the old
// offset, 12 at the new one, and 13-14 at the place they already had.
void OS_MOVIE_SAMPLES::set_offset(std::size_t i, std::uint64_t offset) {
  if (i >= count_) return;
  const std::size_t c = chunk_of(i);
  // A copy, not a reference: the parts are worked out from it, and the vector is rearranged below.
  Chunk k = chunks_[c];
  if (k.count == 1) {
    chunks_[c].offset = offset;
    return;
  }
  // Sample i becomes a chunk of its own between what is before and after it.
  std::vector<Chunk> parts;
  if (i > k.first) parts.push_back({k.first, k.offset, std::uint32_t(i - k.first), k.dataRef});
  parts.push_back({i, offset, 1, k.dataRef});
  if (i + 1 < k.first + k.count)
    parts.push_back({i + 1, k.offset + bytes_of(k, i + 1), std::uint32_t(k.first + k.count - i - 1), k.dataRef});
  chunks_.erase(chunks_.begin() + std::ptrdiff_t(c));
  // The parts go in where the old chunk was, which keeps chunks_ sorted by first sample as
  // chunk_of needs.
  chunks_.insert(chunks_.begin() + std::ptrdiff_t(c), parts.begin(), parts.end());
}

// Joins neighbouring chunks that touch in the same data reference, undoing the splits set_offset
// leaves. Sample numbers and offsets stay the same; only the number of chunks shrinks, and with it
// the chunk tables written to the file.
void OS_MOVIE_SAMPLES::compact() {
  if (chunks_.size() < 2) return;
  std::vector<Chunk> out;
  out.reserve(chunks_.size());
  const std::uint64_t cap = varied_ ? kVARIED_CHUNK : 0xFFFFFFFFu;
  for (const Chunk& c : chunks_) {
    if (!out.empty()) {
      Chunk& p = out.back();
      // For varied sizes the joined chunk must stay within kVARIED_CHUNK, or looking up an offset
      // would add more sizes than intended.
      if (p.dataRef == c.dataRef && p.offset + bytes_of(p, p.first + p.count) == c.offset &&
          std::uint64_t(p.count) + c.count <= cap) {
        p.count += c.count;
        continue;
      }
    }
    out.push_back(c);
  }
  chunks_ = std::move(out);
}

namespace {

// Turns a four-character literal into the big-endian number an atom type is read as. The array
// bound makes a literal of any other length a compile error, so short codes carry their spaces, as
// in "raw ".
constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

using Bytes = std::vector<std::uint8_t>;

// The content of an atom read whole, when it is small enough to hold.
bool _CONTENT(const OS_ATOM_SOURCE* src, const OS_ATOM& a, Bytes* out) {
  const std::uint64_t n = a.size - a.header;
  // The limit is 64 MB. It keeps a claimed size from taking huge amounts of memory, and n then
  // surely fits the 32-bit length of OS_ATOM_READ.
  if (n > (64u << 20)) return false;
  out->resize(std::size_t(n));
  return OS_ATOM_READ(src, a.offset + a.header, out->data(), std::uint32_t(n));
}

bool _CHILD(const OS_ATOM_SOURCE* src, const OS_ATOM& parent, std::uint32_t type, OS_ATOM* out) {
  return OS_ATOM_FIND(src, parent.offset + parent.header, parent.offset + parent.size, type, 1, out);
}

// False covers an atom that is missing, too large or unreadable alike; whether that is an error is
// for the caller to decide, as some atoms are optional.
bool _CHILD_CONTENT(const OS_ATOM_SOURCE* src, const OS_ATOM& parent, std::uint32_t type, Bytes* out) {
  OS_ATOM a;
  return _CHILD(src, parent, type, &a) && _CONTENT(src, a, out);
}

// A full-box table: version and flags, a 32-bit count, then count entries of width bytes.
bool _TABLE(const Bytes& b, std::size_t head, std::size_t width, std::uint32_t* count) {
  if (b.size() < head + 4) return false;
  *count = OS_BE32(b.data() + head);
  // The product is taken in 64 bits, since a 32-bit count times the width could wrap to something
  // small and pass. With width 0 only the count itself is checked for.
  return std::uint64_t(*count) * width <= b.size() - head - 4;
}

// The bytes of one frame of uncompressed sound by the track's description (0: not such sound).
std::uint32_t _PCM_FRAME_BYTES(const OS_MOVIE_TRACK& t) {
  if (t.handler != T("soun") || t.description.size() < 36) return 0;
  const std::uint8_t* d = t.description.data();
  const std::uint32_t format = OS_BE32(d + 4);
  const std::uint16_t version = OS_BE16(d + 16), channels = OS_BE16(d + 24), bits = OS_BE16(d + 26);
  std::uint32_t width = 0;
  // The bits are rounded up to whole bytes, so 12-bit sound takes 2 bytes for each channel.
  if (format == T("twos") || format == T("sowt") || format == T("NONE")) width = (bits + 7u) / 8u;
  else if (format == T("raw ")) width = 1;
  else if (format == T("in24")) width = 3;
  else if (format == T("in32") || format == T("fl32")) width = 4;
  else if (format == T("fl64")) width = 8;
  // A format not listed above leaves width at 0. That or an unlikely channel count gives 0, and
  // the caller then keeps the size the file states.
  if (!width || !channels || channels > 64) return 0;
  // Version 1 says the bytes of a frame itself.
  if (version == 1 && t.description.size() >= 52 && OS_BE32(d + 44) && OS_BE32(d + 44) <= 512) return OS_BE32(d + 44);
  return width * channels;
}

// Fills a track from its 'trak' atom and returns 0 or an error. The track header, edits, user
// data, data references and sample description may be missing; the media header, handler and
// sample tables may not. After an error the track is half filled, and OS_MOVIE_OPEN throws it
// away.
std::int16_t _PARSE_TRACK(const OS_ATOM_SOURCE* src, const OS_ATOM& trak, OS_MOVIE_TRACK* t) {
  Bytes b;
  if (_CHILD_CONTENT(src, trak, T("tkhd"), &b) && b.size() >= 84) {
    // Version 1 stores its times and duration in 64 bits, which moves the fields behind them: the
    // id by 8 bytes, the layer and the dimensions by 12.
    const bool v1 = b[0] == 1;
    if (v1 && b.size() < 96) return kOS_ERR_MOVIE_BAD;
    t->id = OS_BE32(b.data() + (v1 ? 20 : 12));
    const std::size_t wh = v1 ? 88 : 76;
    t->layer = std::int16_t(OS_BE16(b.data() + (v1 ? 44 : 32)));
    // Width and height are 16.16 fixed-point numbers; the fraction is dropped.
    t->width = std::uint16_t(OS_BE32(b.data() + wh) >> 16);
    t->height = std::uint16_t(OS_BE32(b.data() + wh + 4) >> 16);
  }
  OS_ATOM edts, mdia, minf, stbl, dinf;
  if (_CHILD(src, trak, T("edts"), &edts) && _CHILD_CONTENT(src, edts, T("elst"), &b)) {
    std::uint32_t n;
    if (!_TABLE(b, 4, 12, &n) || n > kOS_MOVIE_MAX_SAMPLES) return kOS_ERR_MOVIE_BAD;
    for (std::uint32_t i = 0; i < n; i++) {
      const std::uint8_t* e = b.data() + 8 + i * 12;
      // The media time is signed: 0xFFFFFFFF has to become -1, the mark of an empty edit, so it
      // goes through a signed 32-bit value before it is widened.
      t->edits.push_back({OS_BE32(e), std::int64_t(std::int32_t(OS_BE32(e + 4))), OS_BE32(e + 8)});
    }
  }
  OS_ATOM udta;
  if (_CHILD(src, trak, T("udta"), &udta)) _CHILD_CONTENT(src, udta, T("nvrp"), &t->userData);
  if (!_CHILD(src, trak, T("mdia"), &mdia)) return kOS_ERR_MOVIE_BAD;
  if (!_CHILD_CONTENT(src, mdia, T("mdhd"), &b) || b.size() < 24) return kOS_ERR_MOVIE_BAD;
  t->timeScale = OS_BE32(b.data() + (b[0] == 1 ? 20 : 12));
  if (b[0] == 1 && b.size() < 32) return kOS_ERR_MOVIE_BAD;
  // Later code divides by the time scale, so a track without one is refused here.
  if (!t->timeScale) return kOS_ERR_MOVIE_BAD;
  if (!_CHILD_CONTENT(src, mdia, T("hdlr"), &b) || b.size() < 12) return kOS_ERR_MOVIE_BAD;
  t->handler = OS_BE32(b.data() + 8);
  if (!_CHILD(src, mdia, T("minf"), &minf) || !_CHILD(src, minf, T("stbl"), &stbl)) return kOS_ERR_MOVIE_BAD;
  if (_CHILD(src, minf, T("dinf"), &dinf) && _CHILD_CONTENT(src, dinf, T("dref"), &b)) {
    std::uint32_t n;
    // Entries differ in length but have at least 12 bytes, so this bounds the count; the loop then
    // checks each entry's own size.
    if (!_TABLE(b, 4, 12, &n)) return kOS_ERR_MOVIE_BAD;
    std::size_t at = 8;
    for (std::uint32_t i = 0; i < n; i++) {
      if (b.size() - at < 12) return kOS_ERR_MOVIE_BAD;
      const std::uint32_t size = OS_BE32(b.data() + at);
      if (size < 12 || size > b.size() - at) return kOS_ERR_MOVIE_BAD;
      // An entry holds its size, type, a version byte with 24 bits of flags, and then its data.
      // The path in resolved stays empty until OS_MOVIE_OPEN works it out.
      OS_MOVIE_DATAREF r{OS_BE32(b.data() + at + 4), OS_BE32(b.data() + at + 8) & 0xFFFFFF,
                         Bytes(b.begin() + std::ptrdiff_t(at + 12), b.begin() + std::ptrdiff_t(at + size)), {}};
      t->dataRefs.push_back(std::move(r));
      at += size;
    }
  }
  // Sample description: the first entry, kept whole.
  std::uint16_t descRef = 1;
  if (_CHILD_CONTENT(src, stbl, T("stsd"), &b)) {
    std::uint32_t n;
    if (!_TABLE(b, 4, 0, &n)) return kOS_ERR_MOVIE_BAD;
    if (n) {
      // The 8 bytes of the table head, then the 16 with which a description begins: size, format,
      // reserved bytes and the data reference number at byte 14.
      if (b.size() < 8 + 16) return kOS_ERR_MOVIE_BAD;
      const std::uint32_t size = OS_BE32(b.data() + 8);
      if (size < 16 || size > b.size() - 8) return kOS_ERR_MOVIE_BAD;
      t->description.assign(b.begin() + 8, b.begin() + 8 + size);
      // This number, counted from 1, is given to all of the track's samples when the chunks are
      // added below.
      descRef = OS_BE16(t->description.data() + 14);
      // Further descriptions are kept as they are (the samples use the first).
      std::uint64_t at = 8 + std::uint64_t(size);
      for (std::uint32_t i = 1; i < n && b.size() - at >= 16; i++) {
        const std::uint32_t more = OS_BE32(b.data() + at);
        if (more < 16 || more > b.size() - at) return kOS_ERR_MOVIE_BAD;
        t->moreDescriptions.emplace_back(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + more));
        at += more;
      }
    }
  }
  // Sample table: durations, sizes, chunks and their offsets.
  Bytes stts, stsz, stsc, stco;
  std::uint32_t nStts = 0, nStsz = 0, nStsc = 0, nStco = 0;
  bool wide = false;
  if (!_CHILD_CONTENT(src, stbl, T("stts"), &stts) || !_TABLE(stts, 4, 8, &nStts)) return kOS_ERR_MOVIE_BAD;
  if (!_CHILD_CONTENT(src, stbl, T("stsz"), &stsz) || stsz.size() < 12) return kOS_ERR_MOVIE_BAD;
  const std::uint32_t uniform = OS_BE32(stsz.data() + 4);
  nStsz = OS_BE32(stsz.data() + 8);
  // Only a table with varied sizes carries one entry for each sample; with a common size the count
  // stands alone.
  if (!uniform && std::uint64_t(nStsz) * 4 > stsz.size() - 12) return kOS_ERR_MOVIE_BAD;
  if (!_CHILD_CONTENT(src, stbl, T("stsc"), &stsc) || !_TABLE(stsc, 4, 12, &nStsc)) return kOS_ERR_MOVIE_BAD;
  // Chunk offsets come in 32 bits ('stco') or 64 bits ('co64'). A track without samples may have
  // neither.
  if (_CHILD_CONTENT(src, stbl, T("stco"), &stco)) {
    if (!_TABLE(stco, 4, 4, &nStco)) return kOS_ERR_MOVIE_BAD;
  } else if (_CHILD_CONTENT(src, stbl, T("co64"), &stco)) {
    if (!_TABLE(stco, 4, 8, &nStco)) return kOS_ERR_MOVIE_BAD;
    wide = true;
  } else if (nStsz) {
    return kOS_ERR_MOVIE_BAD;
  }
  // Durations, kept as the file's runs; they must give every sample one.
  std::uint64_t timed = 0;
  for (std::uint32_t i = 0; i < nStts; i++) {
    const std::uint32_t count = OS_BE32(stts.data() + 8 + i * 8), d = OS_BE32(stts.data() + 12 + i * 8);
    // timed never exceeds nStsz, so the difference cannot wrap. The check stops a run from
    // claiming more samples than there are sizes before it is added.
    if (count > nStsz - timed) return kOS_ERR_MOVIE_BAD;
    t->samples.add_durations(count, d);
    timed += count;
  }
  if (timed != nStsz) return kOS_ERR_MOVIE_BAD;
  // Sizes: one for all, or one each. Uncompressed sound often says 1 for all (a sample being one
  // sound frame): its samples are as long as a frame of the description.
  std::uint32_t size = uniform;
  // For 16-bit stereo 'twos' a stated size of 1 becomes 4. For formats that _PCM_FRAME_BYTES does
  // not know it remains 1.
  if (uniform == 1) size = std::max<std::uint32_t>(1, _PCM_FRAME_BYTES(*t));
  std::vector<std::uint32_t> sizes;
  if (!uniform) {
    sizes.resize(nStsz);
    for (std::uint32_t i = 0; i < nStsz; i++) sizes[i] = OS_BE32(stsz.data() + 12 + std::size_t(i) * 4);
  }
  // This has to come before the chunk loop, because add_chunk limits and joins chunks by the sizes
  // set here.
  t->samples.set_sizes(nStsz, size, std::move(sizes));
  for (std::uint32_t i = 0; i < nStsc; i++)
    if (OS_BE32(stsc.data() + 8 + i * 12) == 0) return kOS_ERR_MOVIE_BAD;  // chunks count from 1
  // Chunks: each takes the samples its sample-to-chunk run gives it, from its offset on.
  std::uint64_t sample = 0;
  std::uint32_t run = 0;
  for (std::uint32_t c = 0; c < nStco && sample < nStsz; c++) {
    // The stsc run that covers chunk c + 1: runs go in chunk order, so the walk only moves on.
    while (run + 1 < nStsc && OS_BE32(stsc.data() + 8 + (run + 1) * 12) <= c + 1) run++;
    // c counts from 0 and the file's chunk numbers from 1. With runs (1, 10 samples) and (4, 5
    // samples), chunks 1 to 3 hold 10 each and later ones 5. Chunks before the first run get none.
    const std::uint32_t perChunk =
        nStsc && OS_BE32(stsc.data() + 8 + run * 12) <= c + 1 ? OS_BE32(stsc.data() + 12 + run * 12) : 0;
    const std::uint64_t off = wide ? OS_BE64(stco.data() + 8 + std::size_t(c) * 8) : OS_BE32(stco.data() + 8 + std::size_t(c) * 4);
    // The last chunk may be stated larger than what is left. With 42 samples and the runs above,
    // the sixth chunk takes only 2.
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, nStsz - sample);
    if (n) t->samples.add_chunk(off, n, descRef);
    sample += n;
  }
  // Samples left without a chunk would have no place in the file, so the track is refused.
  if (sample != nStsz) return kOS_ERR_MOVIE_BAD;
  return 0;
}

// The version is in the top byte and the flags in the other 24 bits, so a plain small number means
// version 0 with those flags.
void _FULL(Bytes* out, std::uint32_t versionFlags) { OS_PUT32(out, versionFlags); }

void _MATRIX(Bytes* out) {
  // The identity matrix. The first two columns are 16.16, where 1 is 0x10000, and the last is
  // 2.30, where 1 is 0x40000000.
  const std::uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (std::uint32_t v : m) OS_PUT32(out, v);
}

// A 'udta' holding one 'nvrp' item; nothing for an empty item.
void _PUT_NVRP(Bytes* o, const Bytes& item) {
  if (item.empty()) return;
  std::size_t udta = OS_ATOM_BEGIN(o, T("udta"));
  std::size_t nvrp = OS_ATOM_BEGIN(o, T("nvrp"));
  o->insert(o->end(), item.begin(), item.end());
  OS_ATOM_END(o, nvrp);
  OS_ATOM_END(o, udta);
}

// The 'moov' of the movie, with sample offsets as they stand.
Bytes _BUILD_MOOV(const OS_MOVIE& m) {
  // Atoms are nested by pairs of OS_ATOM_BEGIN and OS_ATOM_END on one buffer. Run _BUILD_MDAT
  // first: it settles the offsets written here, and they decide between 'stco' and 'co64' and so
  // the size of the result.
  Bytes o;
  std::size_t moov = OS_ATOM_BEGIN(&o, T("moov"));
  std::size_t mvhd = OS_ATOM_BEGIN(&o, T("mvhd"));
  const std::uint64_t duration = OS_MOVIE_DURATION(&m);
  _FULL(&o, 0);
  OS_PUT32(&o, 0), OS_PUT32(&o, 0);
  OS_PUT32(&o, m.timeScale);
  // The header is written as version 0 with a 32-bit duration, so a longer one is held at the
  // largest value instead of wrapping to a short one.
  OS_PUT32(&o, std::uint32_t(std::min<std::uint64_t>(duration, 0xFFFFFFFFu)));
  OS_PUT32(&o, 0x10000), OS_PUT16(&o, 0x100);
  o.insert(o.end(), 10, 0);
  _MATRIX(&o);
  o.insert(o.end(), 24, 0);
  // The header also states the next free track id, one above the largest in use.
  std::uint32_t next = 1;
  for (const auto& t : m.tracks) next = std::max(next, t.id + 1);
  OS_PUT32(&o, next);
  OS_ATOM_END(&o, mvhd);
  for (const OS_MOVIE_TRACK& t : m.tracks) {
    const std::uint64_t media = OS_MOVIE_MEDIA_DURATION(&t);
    std::size_t trak = OS_ATOM_BEGIN(&o, T("trak"));
    std::size_t tkhd = OS_ATOM_BEGIN(&o, T("tkhd"));
    _FULL(&o, 0xF);
    OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, t.id), OS_PUT32(&o, 0);
    OS_PUT32(&o, std::uint32_t(std::min<std::uint64_t>(OS_MOVIE_TRACK_DURATION(&m, &t), 0xFFFFFFFFu)));
    o.insert(o.end(), 8, 0);
    // Layer, alternate group, volume and a reserved field. The volume is 8.8 fixed point, full
    // (0x100) for sound tracks and 0 for others.
    OS_PUT16(&o, std::uint16_t(t.layer)), OS_PUT16(&o, 0), OS_PUT16(&o, t.handler == T("soun") ? 0x100 : 0), OS_PUT16(&o, 0);
    _MATRIX(&o);
    OS_PUT32(&o, std::uint32_t(t.width) << 16), OS_PUT32(&o, std::uint32_t(t.height) << 16);
    OS_ATOM_END(&o, tkhd);
    if (!t.edits.empty()) {
      std::size_t edts = OS_ATOM_BEGIN(&o, T("edts"));
      std::size_t elst = OS_ATOM_BEGIN(&o, T("elst"));
      _FULL(&o, 0);
      OS_PUT32(&o, std::uint32_t(t.edits.size()));
      for (const auto& e : t.edits) {
        OS_PUT32(&o, std::uint32_t(e.duration));
        OS_PUT32(&o, std::uint32_t(std::int32_t(e.mediaTime)));
        OS_PUT32(&o, e.rate);
      }
      OS_ATOM_END(&o, elst);
      OS_ATOM_END(&o, edts);
    }
    std::size_t mdia = OS_ATOM_BEGIN(&o, T("mdia"));
    std::size_t mdhd = OS_ATOM_BEGIN(&o, T("mdhd"));
    _FULL(&o, 0);
    OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, t.timeScale);
    OS_PUT32(&o, std::uint32_t(std::min<std::uint64_t>(media, 0xFFFFFFFFu)));
    OS_PUT16(&o, 0x55C4), OS_PUT16(&o, 0);  // language 'und'
    OS_ATOM_END(&o, mdhd);
    std::size_t hdlr = OS_ATOM_BEGIN(&o, T("hdlr"));
    _FULL(&o, 0);
    OS_PUT32(&o, T("mhlr")), OS_PUT32(&o, t.handler);
    o.insert(o.end(), 12, 0);
    o.push_back(0);  // empty name
    OS_ATOM_END(&o, hdlr);
    std::size_t minf = OS_ATOM_BEGIN(&o, T("minf"));
    // Each kind of media has its own header atom: 'vmhd' for video, 'smhd' for sound and the
    // general 'gmhd' for the rest, time code among them.
    if (t.handler == T("vide")) {
      std::size_t v = OS_ATOM_BEGIN(&o, T("vmhd"));
      _FULL(&o, 1);
      o.insert(o.end(), 8, 0);
      OS_ATOM_END(&o, v);
    } else if (t.handler == T("soun")) {
      std::size_t s = OS_ATOM_BEGIN(&o, T("smhd"));
      _FULL(&o, 0);
      OS_PUT32(&o, 0);
      OS_ATOM_END(&o, s);
    } else {
      std::size_t g = OS_ATOM_BEGIN(&o, T("gmhd"));
      std::size_t gmin = OS_ATOM_BEGIN(&o, T("gmin"));
      _FULL(&o, 0);
      OS_PUT16(&o, 0x40);
      o.insert(o.end(), 10, 0);
      OS_ATOM_END(&o, gmin);
      if (t.handler == T("tmcd")) {
        // The time-code media information: readers tell time-code tracks by it.
        std::size_t tm = OS_ATOM_BEGIN(&o, T("tmcd"));
        std::size_t tcmi = OS_ATOM_BEGIN(&o, T("tcmi"));
        _FULL(&o, 0);
        OS_PUT16(&o, 0), OS_PUT16(&o, 0), OS_PUT16(&o, 12), OS_PUT16(&o, 0);  // font, face, size
        for (int c = 0; c < 3; c++) OS_PUT16(&o, 0xFFFF);                    // text colour
        for (int c = 0; c < 3; c++) OS_PUT16(&o, 0);                         // background colour
        o.push_back(0);                                                      // font name
        OS_ATOM_END(&o, tcmi);
        OS_ATOM_END(&o, tm);
      }
      OS_ATOM_END(&o, g);
    }
    std::size_t dinf = OS_ATOM_BEGIN(&o, T("dinf"));
    std::size_t dref = OS_ATOM_BEGIN(&o, T("dref"));
    _FULL(&o, 0);
    OS_PUT32(&o, std::uint32_t(t.dataRefs.size()));
    for (const auto& r : t.dataRefs) {
      OS_PUT32(&o, std::uint32_t(12 + r.data.size()));
      OS_PUT32(&o, r.type);
      OS_PUT32(&o, r.flags);
      o.insert(o.end(), r.data.begin(), r.data.end());
    }
    OS_ATOM_END(&o, dref);
    OS_ATOM_END(&o, dinf);
    std::size_t stbl = OS_ATOM_BEGIN(&o, T("stbl"));
    std::size_t stsd = OS_ATOM_BEGIN(&o, T("stsd"));
    _FULL(&o, 0);
    // Without a first description the further ones are not written either, so the count must be 0
    // to match.
    OS_PUT32(&o, t.description.empty() ? 0 : std::uint32_t(1 + t.moreDescriptions.size()));
    std::size_t descAt = o.size();
    o.insert(o.end(), t.description.begin(), t.description.end());
    // The description names the data reference its samples use.
    if (t.description.size() >= 16 && !t.samples.empty()) {
      // Only the bytes in the output are changed; t.description keeps the number it had.
      const std::uint32_t ref = t.samples.chunks()[0].dataRef;
      o[descAt + 14] = std::uint8_t(ref >> 8);
      o[descAt + 15] = std::uint8_t(ref);
    }
    if (!t.description.empty())
      for (const auto& more : t.moreDescriptions) o.insert(o.end(), more.begin(), more.end());
    OS_ATOM_END(&o, stsd);
    // The tables as the model keeps them: duration runs, one size for all or one each, and a
    // chunk for each stretch of samples that lie one after another.
    const OS_MOVIE_SAMPLES& st = t.samples;
    std::size_t stts = OS_ATOM_BEGIN(&o, T("stts"));
    _FULL(&o, 0);
    OS_PUT32(&o, std::uint32_t(st.time_runs().size()));
    for (const auto& r : st.time_runs()) OS_PUT32(&o, r.count), OS_PUT32(&o, r.duration);
    OS_ATOM_END(&o, stts);
    std::size_t stsc = OS_ATOM_BEGIN(&o, T("stsc"));
    _FULL(&o, 0);
    const std::size_t stscCount = o.size();
    OS_PUT32(&o, 0);
    std::uint32_t entries = 0, lastCount = 0;
    // An entry is written only where the number of samples in a chunk changes. Chunks of 64, 64
    // and 22 give two entries: from chunk 1 on 64, from chunk 3 on 22.
    for (std::size_t c = 0; c < st.chunks().size(); c++) {
      if (c && st.chunks()[c].count == lastCount) continue;
      lastCount = st.chunks()[c].count;
      OS_PUT32(&o, std::uint32_t(c + 1)), OS_PUT32(&o, lastCount), OS_PUT32(&o, 1);
      entries++;
    }
    // The number of entries is known only after the loop, so it is put into the place kept for it.
    OS_SET32(o.data() + stscCount, entries);
    OS_ATOM_END(&o, stsc);
    std::size_t stsz = OS_ATOM_BEGIN(&o, T("stsz"));
    _FULL(&o, 0);
    // A 0 here tells readers that a list of sizes follows.
    OS_PUT32(&o, st.uniform() ? st.uniform_size() : 0);
    OS_PUT32(&o, std::uint32_t(st.size()));
    if (!st.uniform())
      for (std::size_t i = 0; i < st.size(); i++) OS_PUT32(&o, st.sizes()[i]);
    OS_ATOM_END(&o, stsz);
    bool wide = false;
    // A single chunk that starts beyond 4 GB makes the whole table 64 bits wide, as the two forms
    // cannot be mixed.
    for (const auto& c : st.chunks()) wide = wide || c.offset > 0xFFFFFFFFu;
    std::size_t stco = OS_ATOM_BEGIN(&o, wide ? T("co64") : T("stco"));
    _FULL(&o, 0);
    OS_PUT32(&o, std::uint32_t(st.chunks().size()));
    for (const auto& c : st.chunks()) wide ? OS_PUT64(&o, c.offset) : OS_PUT32(&o, std::uint32_t(c.offset));
    OS_ATOM_END(&o, stco);
    OS_ATOM_END(&o, stbl);
    OS_ATOM_END(&o, minf);
    OS_ATOM_END(&o, mdia);
    _PUT_NVRP(&o, t.userData);
    OS_ATOM_END(&o, trak);
  }
  _PUT_NVRP(&o, m.userData);
  OS_ATOM_END(&o, moov);
  return o;
}

// The copied samples as one 'mdat' that will lie at base; their offsets are set to where they land.
Bytes _BUILD_MDAT(OS_MOVIE* m, std::uint64_t base) {
  Bytes o;
  // With nothing copied no atom is made at all, and callers can go on using the empty buffer's
  // size of 0.
  if (m->copied.empty()) return o;
  // The long header takes 16 bytes: a size field of 1, the type and a 64-bit total, so the copied
  // media may pass 4 GB.
  std::uint64_t total = 16;
  for (const auto& c : m->copied) total += c.bytes.size();
  OS_PUT32(&o, 1);
  OS_PUT32(&o, T("mdat"));
  OS_PUT64(&o, total);
  for (auto& c : m->copied) {
    // Must be done before the bytes are appended, while o.size() is still where this sample will
    // start. It changes the movie itself, so base has to be the position the buffer is really
    // written to.
    m->tracks[c.track].samples.set_offset(c.sample, base + o.size());
    o.insert(o.end(), c.bytes.begin(), c.bytes.end());
  }
  // The copied samples now lie one after another: their chunks join again.
  for (auto& t : m->tracks) t.samples.compact();
  return o;
}

// Writes all of b at the given position, in pieces of at most 1 GB, and goes on after a partial
// write. The position is passed each time, so the descriptor's own file position plays no part.
std::int16_t _WRITE(int fd, std::uint64_t at, const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size()) {
    const std::uint32_t n = std::uint32_t(std::min<std::size_t>(b.size() - done, 1u << 30));
    ssize_t w = pwrite(fd, b.data() + done, n, off_t(at + done));
    if (w <= 0) return -36;
    done += std::size_t(w);
  }
  return 0;
}

std::int16_t _ERRNO() { return OS_FILE_ERR(errno); }

}  // namespace

void OS_MOVIE_NEW(const std::string& path, std::uint32_t timeScale, OS_MOVIE* out) {
  *out = OS_MOVIE{};
  out->path = path;
  // Without a time scale a movie counts 600 units to the second. Nothing is written yet: the first
  // OS_MOVIE_SAVE sees saved as false and makes the whole file.
  out->timeScale = timeScale ? timeScale : 600;
}

// Reads the last 'moov' of the file into the model, without reading the media. A data reference
// that cannot be found gives kOS_ERR_MOVIE_UNRESOLVED but leaves the movie loaded, so its tracks
// can still be looked at; other errors leave no tracks.
std::int16_t OS_MOVIE_OPEN(const std::string& path, OS_MOVIE* out) {
  *out = OS_MOVIE{};
  out->path = path;
  if (OS_MOVIE_IMPORT_TAKES(path)) return OS_MOVIE_IMPORT_OPEN(path, out);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return _ERRNO();
  OS_ATOM_SOURCE src;
  OS_ATOM moov{}, a;
  std::int16_t err = 0;
  Bytes b;
  if (!OS_ATOM_FILE(fd, &src) || src.size == 0 || !OS_ATOM_FIND_LAST(&src, T("moov"), &moov) ||
      !_CHILD_CONTENT(&src, moov, T("mvhd"), &b) || b.size() < 20) {
    ::close(fd);
    return kOS_ERR_MOVIE_BAD;
  }
  out->timeScale = OS_BE32(b.data() + (b[0] == 1 ? 20 : 12));
  if (out->timeScale == 0) err = kOS_ERR_MOVIE_BAD;
  for (std::uint32_t i = 1; !err && OS_ATOM_FIND(&src, moov.offset + moov.header, moov.offset + moov.size,
                                                 T("trak"), i, &a); i++) {
    OS_MOVIE_TRACK t{};
    err = _PARSE_TRACK(&src, a, &t);
    // The track is added even if it failed to parse; the error ends the loop and all tracks are
    // cleared below.
    out->tracks.push_back(std::move(t));
  }
  OS_ATOM udta;
  if (!err && _CHILD(&src, moov, T("udta"), &udta)) _CHILD_CONTENT(&src, udta, T("nvrp"), &out->userData);
  // The room the 'moov' may grow into: itself and a 'free' right after it.
  out->moovOffset = moov.offset;
  out->moovRoom = moov.size;
  if (OS_ATOM_AT(&src, moov.offset + moov.size, src.size, &a) && (a.type == T("free") || a.type == T("skip")))
    out->moovRoom += a.size;
  ::close(fd);
  if (err) {
    out->tracks.clear();
    return err;
  }
  out->saved = true;
  // Data references: the movie itself, or an alias resolved beside it.
  for (auto& t : out->tracks) {
    for (auto& r : t.dataRefs) {
      // Flag 1 marks media that lie in the movie file itself, so there is no alias to resolve.
      if (r.flags & 1) {
        r.resolved = path;
      } else if (r.type == T("alis")) {
        std::string found;
        if (OS_ALIAS_RESOLVE(r.data.data(), r.data.size(), path, &found, nullptr) == 0) r.resolved = found;
      }
      // The loop goes on after a miss, so that the other references are still resolved.
      if (r.resolved.empty()) err = kOS_ERR_MOVIE_UNRESOLVED;
    }
  }
  return err;
}

// Writes the movie into its own file from offset on: first the copied samples, then the 'moov'.
// Bytes before offset are kept and everything from there on is cut off, so offset must lie behind
// media that samples already point to. Imported movies are refused.
std::int16_t OS_MOVIE_PUT(OS_MOVIE* m, std::uint64_t offset) {
  if (m->import) return kOS_ERR_MOVIE_BAD;
  int fd = ::open(m->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return _ERRNO();
  std::int16_t err = ::ftruncate(fd, off_t(offset)) == 0 ? 0 : _ERRNO();
  // The order matters: this sets the sample offsets that _BUILD_MOOV then writes.
  Bytes mdat = _BUILD_MDAT(m, offset);
  if (!err) err = _WRITE(fd, offset, mdat);
  Bytes moov = _BUILD_MOOV(*m);
  if (!err) err = _WRITE(fd, offset + mdat.size(), moov);
  if (!err && OS_FILE_DATASYNC(fd) != 0) err = -36;
  ::close(fd);
  if (err) return err;
  // Only a finished write drops the samples held in memory. After an error they are still there,
  // to be read or written again.
  m->copied.clear();
  m->saved = true;
  m->moovOffset = offset + mdat.size();
  m->moovRoom = moov.size();
  return 0;
}

// Saves in one of three ways: a movie never saved is written as a new file; a saved one gets its
// 'moov' rewritten in place if it fits the old room; otherwise the new 'moov' is appended and the
// old one retired. Imported movies are refused.
std::int16_t OS_MOVIE_SAVE(OS_MOVIE* m) {
  if (m->import) return kOS_ERR_MOVIE_BAD;
  if (!m->saved) {
    // A new movie is written whole beside the file it replaces, then put in its place.
    const std::string temp = OS_FILE_TEMP_PATH(m->path);
    Bytes file;
    std::size_t ftyp = OS_ATOM_BEGIN(&file, T("ftyp"));
    OS_PUT32(&file, T("qt  ")), OS_PUT32(&file, 0x200), OS_PUT32(&file, T("qt  "));
    OS_ATOM_END(&file, ftyp);
    // The base is the size of what comes before it. The 'ftyp' above takes 20 bytes and the long
    // header 16, so the first copied sample lands at offset 36.
    Bytes mdat = _BUILD_MDAT(m, file.size());
    file.insert(file.end(), mdat.begin(), mdat.end());
    const std::uint64_t moovAt = file.size();
    Bytes moov = _BUILD_MOOV(*m);
    file.insert(file.end(), moov.begin(), moov.end());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return _ERRNO();
    std::int16_t err = _WRITE(fd, 0, file);
    ::close(fd);
    if (!err) err = OS_FILE_REPLACE(temp, m->path);
    if (err) {
      ::unlink(temp.c_str());
      return err;
    }
    m->copied.clear();
    m->saved = true;
    m->moovOffset = moovAt;
    m->moovRoom = moov.size();
    return 0;
  }
  int fd = ::open(m->path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return _ERRNO();
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return _ERRNO();
  }
  std::uint64_t end = std::uint64_t(st.st_size);
  // What is appended must be found again: a file whose atoms do not reach its end (bytes after
  // its last atom that are none) is not appended to, or its movie would be turned 'free' and the
  // new one lie where no reader looks.
  bool reachable = false;
  {
    OS_ATOM_SOURCE src;
    OS_ATOM a;
    std::uint64_t at = 0;
    if (OS_ATOM_FILE(fd, &src)) {
      // Starts out nonzero so that the field counts as a size of 0 only if the file really says
      // so.
      std::uint8_t field[4] = {1, 1, 1, 1};
      // An atom of size 0 runs to the end of the file, over whatever is appended after it.
      while (at < end && OS_ATOM_AT(&src, at, end, &a) && OS_ATOM_READ(&src, at, field, 4) && OS_BE32(field) != 0)
        at += a.size;
      // True only if the walk over the atoms ends exactly at the end of the file.
      reachable = at == end;
    }
  }
  // Copied samples can only be appended, so this refuses before a byte of the file is changed.
  if (!reachable && !m->copied.empty()) {
    ::close(fd);
    return kOS_ERR_MOVIE_BAD;
  }
  // With no copied samples this is empty and end stays where it is; otherwise the new media come
  // first and an appended 'moov' goes behind them.
  Bytes mdat = _BUILD_MDAT(m, end);
  std::int16_t err = _WRITE(fd, end, mdat);
  end += mdat.size();
  Bytes moov = _BUILD_MOOV(*m);
  const std::uint64_t room = m->moovRoom;
  // What is left of the old room must be nothing or enough for an 8-byte 'free' header. In a room
  // of 1000 bytes a 'moov' of 1000 or of up to 992 fits, but one of 995 does not.
  const bool fits = moov.size() == room || moov.size() + 8 <= room;
  if (!err && !fits && !reachable) err = kOS_ERR_MOVIE_BAD;
  if (!err && fits) {
    // In place, the rest of the old room becoming 'free'.
    if (moov.size() < room) {
      Bytes pad;
      OS_PUT32(&pad, std::uint32_t(room - moov.size()));
      OS_PUT32(&pad, T("free"));
      moov.insert(moov.end(), pad.begin(), pad.end());
      // Fills the 'free' atom with zeros up to the old room, so the atoms behind it stay where
      // they were and leftovers of the old 'moov' are overwritten.
      moov.resize(std::size_t(room), 0);
    }
    err = _WRITE(fd, m->moovOffset, moov);
    if (!err && OS_FILE_DATASYNC(fd) != 0) err = -36;
    m->moovRoom = room;
  } else if (!err) {
    // Appended; only once it is on disk does the old one turn 'free'.
    err = _WRITE(fd, end, moov);
    if (!err && OS_FILE_DATASYNC(fd) != 0) err = -36;
    if (!err) {
      Bytes type;
      OS_PUT32(&type, T("free"));
      // Only the type field changes. The old atom keeps its size, so a walk still steps over it to
      // reach what follows.
      err = _WRITE(fd, m->moovOffset + 4, type);
      if (!err && OS_FILE_DATASYNC(fd) != 0) err = -36;
      m->moovOffset = end;
      m->moovRoom = moov.size();
    }
  }
  ::close(fd);
  if (!err) m->copied.clear();
  return err;
}

// Gives the track an id above all others and returns its index in m->tracks, which is what the
// other calls take, not the id. A time scale of 0 means the movie's own.
std::size_t OS_MOVIE_ADD_TRACK(OS_MOVIE* m, std::uint32_t handler, std::uint32_t timeScale, std::uint16_t width,
                               std::uint16_t height, const std::vector<std::uint8_t>& description) {
  OS_MOVIE_TRACK t{};
  std::uint32_t id = 1;
  for (const auto& o : m->tracks) id = std::max(id, o.id + 1);
  t.id = id;
  t.handler = handler;
  t.timeScale = timeScale ? timeScale : m->timeScale;
  t.width = width;
  t.height = height;
  t.description = description;
  m->tracks.push_back(std::move(t));
  return m->tracks.size() - 1;
}

// Returns the number of the new reference, counted from 1 as samples refer to it. The path is kept
// as resolved, so samples can be read through it at once, without resolving the alias.
std::uint32_t OS_MOVIE_ADD_DATAREF(OS_MOVIE* m, std::size_t track, const std::string& file) {
  OS_MOVIE_DATAREF r{T("alis"), 0, {}, file};
  OS_ALIAS_MAKE(file, m->path, &r.data);
  m->tracks[track].dataRefs.push_back(std::move(r));
  return std::uint32_t(m->tracks[track].dataRefs.size());
}

void OS_MOVIE_ADD_REFERENCE(OS_MOVIE* m, std::size_t track, std::uint32_t dataRef, std::uint64_t offset,
                            std::uint32_t size, std::uint32_t duration) {
  m->tracks[track].samples.push_back({offset, size, duration, dataRef});
}

// Copies the bytes into memory, so the caller's data may go away after the call. Until a save
// writes them, OS_MOVIE_READ_SAMPLE serves them from m->copied.
void OS_MOVIE_ADD_SAMPLE(OS_MOVIE* m, std::size_t track, const void* data, std::uint32_t size, std::uint32_t duration) {
  OS_MOVIE_TRACK& t = m->tracks[track];
  // Looks for a reference with flag 1, the one that means this movie's own file. Numbers count
  // from 1, so 0 is free to mean that there is none yet.
  std::uint32_t self = 0;
  for (std::size_t i = 0; i < t.dataRefs.size(); i++)
    if (t.dataRefs[i].flags & 1) self = std::uint32_t(i + 1);
  if (!self) {
    t.dataRefs.push_back({T("alis"), 1, {}, m->path});
    self = std::uint32_t(t.dataRefs.size());
  }
  // The offset 0 only holds the place; _BUILD_MDAT sets the real one when the movie is saved.
  t.samples.push_back({0, size, duration, self});
  auto* p = static_cast<const std::uint8_t*>(data);
  m->copied.push_back({track, t.samples.size() - 1, Bytes(p, p + size)});
}

void OS_MOVIE_ADD_EDIT(OS_MOVIE* m, std::size_t track, std::uint64_t duration, std::int64_t mediaTime,
                       std::uint32_t rate) {
  m->tracks[track].edits.push_back({duration, mediaTime, rate});
}

// Empties a track for new media while its id, handler, dimensions, layer and user data stay.
// Numbers returned by OS_MOVIE_ADD_DATAREF for this track no longer hold afterwards.
void OS_MOVIE_RESET_MEDIA(OS_MOVIE* m, std::size_t track, const std::vector<std::uint8_t>& description,
                          std::uint32_t timeScale) {
  if (!m || track >= m->tracks.size()) return;
  OS_MOVIE_TRACK& t = m->tracks[track];
  // Copied samples are tied to the track by sample index. Left behind, they would be written out
  // for samples that are gone and move the offsets of new ones.
  std::erase_if(m->copied, [track](const OS_MOVIE::Copied& c) { return c.track == track; });
  t.samples.clear();
  t.edits.clear();
  t.dataRefs.clear();
  t.moreDescriptions.clear();
  t.description = description;
  t.timeScale = timeScale ? timeScale : m->timeScale;
}

// Shows one sample for a given time of the movie: the sample lasts one media unit and an edit
// stretches it. The edit starts at media time 0, so the track should have no samples before this
// call.
void OS_MOVIE_ADD_STILL(OS_MOVIE* m, std::size_t track, const void* data, std::uint32_t size, std::uint64_t duration) {
  if (!m || track >= m->tracks.size()) return;
  OS_MOVIE_ADD_SAMPLE(m, track, data, size, 1);
  // the edit's rate is the media's pace over it: one media unit across the whole duration
  const std::uint64_t span = duration ? duration : 1;
  const std::uint64_t mediaScale = m->tracks[track].timeScale ? m->tracks[track].timeScale : 1;
  // The rate is 16.16. With both time scales at 600 and a duration of 300, it is 65536 * 600 /
  // (600 * 300), cut down to 218. The product is taken in 128 bits so that long durations cannot
  // overflow it, and the rate is held to 1.0 at most.
  const unsigned __int128 rate = (unsigned __int128)65536 * m->timeScale / ((unsigned __int128)mediaScale * span);
  OS_MOVIE_ADD_EDIT(m, track, span, 0, std::uint32_t(std::min<unsigned __int128>(rate, 65536)));
}

std::uint64_t OS_MOVIE_MEDIA_DURATION(const OS_MOVIE_TRACK* t) { return t->samples.duration(); }

// The result is in the movie's time scale. Edits, when there are some, decide alone and are
// already in that scale; without them the media's length is converted: 3000 units at 1500 a second
// are 1200 at 600.
std::uint64_t OS_MOVIE_TRACK_DURATION(const OS_MOVIE* m, const OS_MOVIE_TRACK* t) {
  if (!t->edits.empty()) {
    std::uint64_t d = 0;
    for (const auto& e : t->edits) d += e.duration;
    return d;
  }
  if (!t->timeScale) return 0;
  return OS_MOVIE_MEDIA_DURATION(t) * m->timeScale / t->timeScale;
}

// The movie lasts as long as its longest track, and 0 without tracks.
std::uint64_t OS_MOVIE_DURATION(const OS_MOVIE* m) {
  std::uint64_t d = 0;
  for (const auto& t : m->tracks) d = std::max(d, OS_MOVIE_TRACK_DURATION(m, &t));
  return d;
}

namespace {

// The 16 bytes each sample description starts with: size, format, six reserved bytes and the data
// reference number. The size stays 0 until _DESC_END, which must come after the last field.
Bytes _DESC_HEAD(std::uint32_t format) {
  Bytes o;
  OS_PUT32(&o, 0);
  OS_PUT32(&o, format);
  o.insert(o.end(), 6, 0);
  OS_PUT16(&o, 1);  // data reference index
  return o;
}

void _DESC_END(Bytes* o) { OS_SET32(o->data(), std::uint32_t(o->size())); }

}  // namespace

std::vector<std::uint8_t> OS_MOVIE_VIDEO_DESCRIPTION(std::uint32_t codec, std::uint16_t width, std::uint16_t height) {
  Bytes o = _DESC_HEAD(codec);
  OS_PUT16(&o, 0), OS_PUT16(&o, 0), OS_PUT32(&o, 0);  // version, revision, vendor
  OS_PUT32(&o, 0), OS_PUT32(&o, 0x200);               // temporal and spatial quality
  OS_PUT16(&o, width), OS_PUT16(&o, height);
  // Horizontal and vertical resolution, 72 dots per inch in 16.16.
  OS_PUT32(&o, 72u << 16), OS_PUT32(&o, 72u << 16);
  OS_PUT32(&o, 0), OS_PUT16(&o, 1);
  o.insert(o.end(), 32, 0);  // compressor name
  // A depth of 24 bits, and -1 for no colour table.
  OS_PUT16(&o, 24), OS_PUT16(&o, 0xFFFF);
  _DESC_END(&o);
  return o;
}

std::vector<std::uint8_t> OS_MOVIE_SOUND_DESCRIPTION(std::uint32_t format, std::uint16_t channels, std::uint16_t bits,
                                                     std::uint32_t rate) {
  Bytes o = _DESC_HEAD(format);
  OS_PUT16(&o, 0), OS_PUT16(&o, 0), OS_PUT32(&o, 0);
  OS_PUT16(&o, channels), OS_PUT16(&o, bits);
  OS_PUT16(&o, 0), OS_PUT16(&o, 0);
  // The rate is expected in 16.16 already, so 44100 is passed as 44100 << 16. The description is
  // then 36 bytes long, the least that the sound functions here accept.
  OS_PUT32(&o, rate);
  _DESC_END(&o);
  return o;
}

std::vector<std::uint8_t> OS_MOVIE_TIMECODE_DESCRIPTION(std::uint32_t flags, std::uint32_t timeScale,
                                                        std::uint32_t frameDuration, std::uint8_t frames) {
  Bytes o = _DESC_HEAD(T("tmcd"));
  // The field order fixes what OS_MOVIE_TIMECODE_AT reads: flags at byte 20, time scale at 24,
  // frame duration at 28 and frames per second at 32, in 34 bytes altogether.
  OS_PUT32(&o, 0);
  OS_PUT32(&o, flags);
  OS_PUT32(&o, timeScale);
  OS_PUT32(&o, frameDuration);
  o.push_back(frames);
  o.push_back(0);
  _DESC_END(&o);
  return o;
}

bool OS_MOVIE_SAMPLE_AT(const OS_MOVIE_TRACK* t, std::uint64_t at, std::size_t* index) {
  return t->samples.find(at, index);
}

// Gets the bytes of one sample from the first place that has them: the importer, the samples still
// in memory, or the file its data reference names. That file is opened and closed on each call.
std::int16_t OS_MOVIE_READ_SAMPLE(const OS_MOVIE* m, std::size_t track, std::size_t index, std::vector<std::uint8_t>* out) {
  if (track >= m->tracks.size() || index >= m->tracks[track].samples.size()) return kOS_ERR_MOVIE_BAD;
  // The importer answers first for an imported movie. When it returns false, the sample is looked
  // up like that of any other movie.
  if (std::int16_t err; m->import && OS_MOVIE_IMPORT_READ(m, track, index, out, &err)) return err;
  const OS_MOVIE_TRACK& t = m->tracks[track];
  const OS_MOVIE_SAMPLE s = t.samples[index];
  // A copied sample not saved yet is still in memory.
  for (const auto& c : m->copied)
    if (c.track == track && c.sample == index) {
      *out = c.bytes;
      return 0;
    }
  // Reference numbers count from 1, so 0 and numbers past the list are refused before the list is
  // indexed.
  if (s.dataRef == 0 || s.dataRef > t.dataRefs.size() || t.dataRefs[s.dataRef - 1].resolved.empty())
    return kOS_ERR_MOVIE_UNRESOLVED;
  int fd = ::open(t.dataRefs[s.dataRef - 1].resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return _ERRNO();
  OS_ATOM_SOURCE src;
  // The sample must lie within its file before any memory is taken for it (a table may claim
  // samples of 4 GB).
  bool ok = OS_ATOM_FILE(fd, &src) && s.offset <= src.size && s.size <= src.size - s.offset;
  if (ok) {
    out->resize(s.size);
    ok = OS_ATOM_READ(&src, s.offset, out->data(), s.size);
  }
  ::close(fd);
  return ok ? 0 : -39;
}

// Gives hours, minutes, seconds and frames for a time in the track's media time scale. The sample
// found there holds the frame number it starts with in its first four bytes, and the time elapsed
// since is added as frames. False means there is no time code to show, and hmsf is left alone.
bool OS_MOVIE_TIMECODE_AT(const OS_MOVIE* m, std::size_t track, std::uint64_t at, std::uint8_t hmsf[4]) {
  if (track >= m->tracks.size()) return false;
  const OS_MOVIE_TRACK& t = m->tracks[track];
  std::size_t index;
  if (t.handler != T("tmcd") || t.description.size() < 34 || !OS_MOVIE_SAMPLE_AT(&t, at, &index)) return false;
  std::vector<std::uint8_t> sample;
  if (OS_MOVIE_READ_SAMPLE(m, track, index, &sample) != 0 || sample.size() < 4) return false;
  const std::uint8_t* d = t.description.data();
  const std::uint32_t flags = OS_BE32(d + 20), scale = OS_BE32(d + 24), frameDuration = OS_BE32(d + 28);
  const std::uint32_t fps = d[32];
  if (!fps || !frameDuration) return false;
  const std::uint64_t sampleStart = t.samples.start_of(index);
  // Frames elapsed within the sample, in the media's time scale.
  std::uint64_t frame = OS_BE32(sample.data()) + (at - sampleStart) * scale / t.timeScale / frameDuration;
  if (flags & kOS_TMCD_DROP) {
    // Two frame numbers (four at 60) are skipped each minute except every tenth.
    const std::uint64_t drop = fps >= 50 ? 4 : 2;
    // At 30 frames a second a minute with a skip holds 1798 frames and ten minutes hold 17982, as
    // the tenth minute skips none.
    const std::uint64_t perMinute = std::uint64_t(fps) * 60 - drop, perTen = perMinute * 10 + drop;
    const std::uint64_t tens = frame / perTen, rest = frame % perTen;
    // Adds back the skipped numbers so that the plain division below gives the right label. Frame
    // 1799 stays 1799 and reads 0:00:59 frame 29; frame 1800 becomes 1802 and reads 0:01:00 frame
    // 2; frame 17982 becomes 18000, exactly ten minutes.
    frame += drop * 9 * tens + (rest > drop ? drop * ((rest - drop) / perMinute) : 0);
  }
  const std::uint64_t perHour = std::uint64_t(fps) * 3600;
  std::uint64_t hours = frame / perHour;
  if (flags & kOS_TMCD_24H) hours %= 24;
  hmsf[0] = std::uint8_t(hours);
  hmsf[1] = std::uint8_t(frame / (std::uint64_t(fps) * 60) % 60);
  hmsf[2] = std::uint8_t(frame / fps % 60);
  hmsf[3] = std::uint8_t(frame % fps);
  return true;
}

void OS_MOVIE_THREAD_ENTER() {}
void OS_MOVIE_THREAD_EXIT() {}

// ---- timelines ----

void OS_TIMELINE_START(OS_TIMELINE* tl, std::int64_t start, double rate, std::uint32_t scale, std::int64_t segmentStart,
                       std::int64_t segmentEnd, bool loop) {
  *tl = OS_TIMELINE{start, rate, scale, segmentStart, segmentEnd, loop, OS_CLOCK_STEADY_US()};
}

// Works the present time out from the steady clock and the values stored at the start. Nothing in
// the timeline changes, so it may be asked as often as one likes without drifting.
std::int64_t OS_TIMELINE_TIME(const OS_TIMELINE* tl, bool* done) {
  const double elapsed = double(OS_CLOCK_STEADY_US() - tl->startUs) / 1e6;
  // The conversion cuts toward zero, so a product that falls just short of a whole unit would lose
  // it: 0.29 s at scale 100 comes out as 28.999999999999996. The tiny push, in the direction of
  // play, makes it 29.
  std::int64_t t = tl->start + std::int64_t(elapsed * tl->rate * double(tl->scale) + (tl->rate >= 0 ? 1e-9 : -1e-9));
  bool end = false;
  const std::int64_t len = tl->segmentEnd - tl->segmentStart;
  // The segment includes its start but not its end. An empty or reversed segment means no limits
  // at all.
  if (len > 0 && (t >= tl->segmentEnd || t < tl->segmentStart)) {
    if (tl->loop) {
      std::int64_t r = (t - tl->segmentStart) % len;
      // The remainder of a negative number is negative in C++, which happens when playing
      // backwards. For a segment from 100 to 400 and t = 40 it is -60, becomes 240, and the time
      // is 340.
      if (r < 0) r += len;
      t = tl->segmentStart + r;
    } else {
      // Without a loop the time stops at the edge it passed, and done tells the caller so. A
      // looping timeline is never done.
      t = t >= tl->segmentEnd ? tl->segmentEnd : tl->segmentStart;
      end = true;
    }
  }
  if (done) *done = end;
  return t;
}

// ---- the movie's sound ----

bool OS_MOVIE_SOUND_FORMAT(const OS_MOVIE_TRACK* t, std::uint32_t* format, std::uint16_t* channels, std::uint16_t* bits,
                           std::uint32_t* rate) {
  // Tells whether the mixer can play the track and how its bytes are laid out. The outputs are
  // written only on success, and a null one is skipped.
  if (!t || t->handler != T("soun") || t->description.size() < 36) return false;
  const std::uint8_t* d = t->description.data();
  const std::uint32_t f = OS_BE32(d + 4);
  const std::uint16_t ch = OS_BE16(d + 24), b = OS_BE16(d + 26);
  // The rate is 16.16 and only its whole part is used; one below 1 becomes 0 and is refused.
  const std::uint32_t r = OS_BE32(d + 32) >> 16;
  if (f != T("twos") && f != T("sowt") && f != T("raw ") && f != T("NONE")) return false;
  if ((ch != 1 && ch != 2) || (b != 8 && b != 16) || !r || !t->timeScale) return false;
  if (format) *format = f;
  if (channels) *channels = ch;
  if (bits) *bits = b;
  if (rate) *rate = r;
  return true;
}

namespace {

// One frame of a chunk as two 16-bit values.
void _PCM_FRAME(const std::uint8_t* p, std::uint32_t format, std::uint16_t channels, std::uint16_t bits, int* l,
                int* r) {
  auto one = [&](const std::uint8_t* s) -> int {
    // 8-bit 'twos' is signed, while other 8-bit sound is centred on 128, so 200 becomes (200 -
    // 128) * 256 = 18432. Both are brought to the 16-bit range.
    if (bits == 8) return format == T("twos") ? int(std::int8_t(s[0])) << 8 : (int(s[0]) - 128) << 8;
    // 'sowt' has its low byte first; the 16-bit sound that reaches the next line has its high byte
    // first.
    if (format == T("sowt")) return std::int16_t(std::uint16_t(s[0] | s[1] << 8));
    return std::int16_t(std::uint16_t(s[0] << 8 | s[1]));
  };
  *l = one(p);
  *r = channels == 2 ? one(p + bits / 8) : *l;
}

}  // namespace

namespace {

// The most the mixer fetches at once, unless one sample alone is larger: 256 KB, so that movies
// with one sound frame in each sample do not open their file for each frame.
constexpr std::uint64_t kMIX_SPAN_BYTES = 1u << 18;

// The bytes of n samples from index that lie one after another: one sample is read as any
// sample is (an import or a copied sample included), several straight from their file.
std::int16_t _READ_SPAN(const OS_MOVIE* m, std::size_t track, std::size_t index, std::size_t n, std::uint64_t bytes,
                        std::vector<std::uint8_t>* out) {
  if (n <= 1) return OS_MOVIE_READ_SAMPLE(m, track, index, out);
  const OS_MOVIE_TRACK& t = m->tracks[track];
  for (const auto& c : m->copied)
    if (c.track == track && c.sample >= index && c.sample < index + n) return OS_MOVIE_READ_SAMPLE(m, track, index, out);
  if (m->import) {
    // Imported sound: sample by sample, as the importer gives them.
    out->clear();
    std::vector<std::uint8_t> one;
    for (std::size_t i = index; i < index + n; i++) {
      const std::int16_t err = OS_MOVIE_READ_SAMPLE(m, track, i, &one);
      if (err) return err;
      out->insert(out->end(), one.begin(), one.end());
    }
    return 0;
  }
  const OS_MOVIE_SAMPLE s = t.samples[index];
  if (s.dataRef == 0 || s.dataRef > t.dataRefs.size() || t.dataRefs[s.dataRef - 1].resolved.empty())
    return kOS_ERR_MOVIE_UNRESOLVED;
  int fd = ::open(t.dataRefs[s.dataRef - 1].resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return _ERRNO();
  OS_ATOM_SOURCE src;
  // The whole span has to lie within the file before memory is taken for it, as with a single
  // sample.
  bool ok = OS_ATOM_FILE(fd, &src) && s.offset <= src.size && bytes <= src.size - s.offset;
  if (ok) out->resize(std::size_t(bytes));
  // The length fits 32 bits: more than one sample means that span() kept the total within
  // kMIX_SPAN_BYTES, and single samples left at the top.
  ok = ok && OS_ATOM_READ(&src, s.offset, out->data(), std::uint32_t(bytes));
  ::close(fd);
  return ok ? 0 : -39;
}

}  // namespace

// Mixes count stereo frames, starting at output frame from, into out, which needs room for 2 *
// count values. Each entry of tracks keeps the span it read last, so calls that follow one another
// seldom read again. After the movie's samples change, the caller has to set loaded back to false,
// or old sound is played.
void OS_MOVIE_MIX(const OS_MOVIE* movie, OS_MOVIE_MIX_TRACK* tracks, std::size_t n, std::int16_t movieVolume,
                  std::uint64_t from, std::uint32_t count, std::uint32_t rate, std::int16_t* out) {
  // The sums are kept in 32 bits and cut to 16 only at the end, so loud tracks may cancel out
  // before anything is clipped.
  std::vector<std::int32_t> acc(std::size_t(count) * 2, 0);
  for (std::size_t k = 0; k < n; k++) {
    OS_MOVIE_MIX_TRACK& mt = tracks[k];
    // Done before the tests below, so a track that is skipped shows silence and not its last
    // level.
    mt.peak[0] = mt.peak[1] = 0;
    if (mt.track >= movie->tracks.size() || !rate) continue;
    const OS_MOVIE_TRACK& t = movie->tracks[mt.track];
    std::uint32_t format;
    std::uint16_t ch, bits;
    if (!OS_MOVIE_SOUND_FORMAT(&t, &format, &ch, &bits, nullptr)) continue;
    const std::uint32_t frameBytes = std::uint32_t(ch) * bits / 8;
    const std::int64_t gain = std::int64_t(mt.volume) * movieVolume;  // 16.16
    // Balance lowers the far side and leaves the near one alone: at 128 the left side gets half
    // the gain and the right all of it.
    const std::int64_t gl = mt.balance > 0 ? gain * (256 - mt.balance) / 256 : gain;
    const std::int64_t gr = mt.balance < 0 ? gain * (256 + mt.balance) / 256 : gain;
    int peakL = 0, peakR = 0;
    for (std::uint32_t i = 0; i < count; i++) {
      // Turns the output frame into media time and takes the frame there, without blending
      // neighbours. With a time scale of 22050 and a rate of 44100 each source frame is used
      // twice.
      const std::uint64_t at = (from + i) * t.timeScale / rate;
      const bool inChunk = mt.loaded && mt.chunk < t.samples.size() && at >= mt.chunkStart && at < mt.chunkEnd;
      if (!inChunk) {
        std::size_t index;
        // Sample times run on from 0 without gaps, so once none is found no later frame has one
        // either, and the rest of this track is silence.
        if (!OS_MOVIE_SAMPLE_AT(&t, at, &index)) break;
        // The samples lying together from there on (one frame each in many movies) are read at once.
        std::uint64_t bytes = 0;
        const std::size_t n = t.samples.span(index, kMIX_SPAN_BYTES, &bytes);
        mt.chunk = index, mt.chunkStart = t.samples.start_of(index), mt.chunkEnd = t.samples.start_of(index + n);
        mt.loaded = true;
        // A span that cannot be read stays loaded, empty: it is silence, not read again per frame.
        if (_READ_SPAN(movie, mt.track, index, n, bytes, &mt.bytes) != 0) mt.bytes.clear();
      }
      // One unit of media time counts as one sound frame, so the time since the span's start leads
      // straight to its byte.
      const std::uint64_t off = (at - mt.chunkStart) * frameBytes;
      // Holds for a span that failed to load and for one with fewer bytes than its times promise;
      // such frames add nothing.
      if (off + frameBytes > mt.bytes.size()) continue;
      int l, r;
      _PCM_FRAME(mt.bytes.data() + off, format, ch, bits, &l, &r);
      const std::int32_t sl = std::int32_t(l * gl / 65536), sr = std::int32_t(r * gr / 65536);
      acc[2 * i] += sl, acc[2 * i + 1] += sr;
      // Levels are taken after volume and balance but before the tracks are summed, so each meter
      // shows its own track.
      peakL = std::max(peakL, std::abs(sl)), peakR = std::max(peakR, std::abs(sr));
    }
    // Full scale, 32767, gives 255. Volumes above normal can go beyond that and are held at 255.
    mt.peak[0] = std::uint8_t(std::min(255, peakL * 255 / 32767));
    mt.peak[1] = std::uint8_t(std::min(255, peakR * 255 / 32767));
  }
  for (std::size_t i = 0; i < acc.size(); i++)
    out[i] = std::int16_t(std::clamp<std::int32_t>(acc[i], -32768, 32767));
}

// ---- channel layouts ----

namespace {

// The 'chan' atom after the fixed fields of a sound description (version 0: 36 bytes, 1: 52,
// 2: 72): where its header starts, or 0 when the description has none.
std::size_t _CHAN_AT(const std::vector<std::uint8_t>& d, std::size_t* fixed) {
  if (d.size() < 36) return 0;
  const std::uint16_t version = OS_BE16(d.data() + 16);
  // The version decides how long the fixed part is, and the atoms that may follow start right
  // behind it.
  std::size_t at = version == 1 ? 52 : version == 2 ? 72 : 36;
  if (fixed) *fixed = at;
  while (at + 8 <= d.size()) {
    const std::uint32_t size = OS_BE32(d.data() + at);
    // A size that does not fit means there are no well-formed atoms from here on, so the search
    // ends as if nothing were found. The lower bound of 8 also keeps the walk moving.
    if (size < 8 || size > d.size() - at) return 0;
    if (OS_BE32(d.data() + at + 4) == T("chan")) return at;
    at += size;
  }
  return 0;
}

}  // namespace

// Collects the label of each channel from the track's 'chan' atom. It can succeed with an empty
// list, when the atom lists no channel descriptions, so true does not promise labels.
bool OS_MOVIE_CHANNEL_LAYOUT(const OS_MOVIE_TRACK* track, std::vector<std::uint32_t>* labels) {
  if (labels) labels->clear();
  if (!track || track->handler != T("soun")) return false;
  const std::size_t at = _CHAN_AT(track->description, nullptr);
  if (!at) return false;
  const std::uint8_t* p = track->description.data() + at;
  const std::uint32_t size = OS_BE32(p);
  // version/flags, then the layout: tag, bitmap, count, and 20 bytes per description.
  if (size < 8 + 4 + 12) return false;
  // The count comes after the 8-byte header, version and flags, tag and bitmap, at byte 20; the
  // first channel description starts at byte 24.
  const std::uint32_t count = OS_BE32(p + 20);
  // Dividing the room that is left avoids multiplying a count from the file, which could wrap.
  if (count > (size - 24) / 20) return false;
  if (labels)
    for (std::uint32_t i = 0; i < count; i++) labels->push_back(OS_BE32(p + 24 + 20 * i));
  return true;
}

// Replaces the track's channel layout: a 'chan' atom already there is taken out, and a new one
// goes behind whatever other atoms the description has.
bool OS_MOVIE_SET_CHANNEL_LAYOUT(OS_MOVIE_TRACK* track, const std::vector<std::uint32_t>& labels) {
  if (!track || track->handler != T("soun") || track->description.size() < 36) return false;
  std::size_t fixed = 36;
  std::vector<std::uint8_t>& d = track->description;
  if (const std::size_t at = _CHAN_AT(d, &fixed)) d.erase(d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(at + OS_BE32(d.data() + at)));
  // fixed now holds the length the description's version calls for. A shorter description has no
  // proper place to attach an atom.
  if (d.size() < fixed) return false;
  std::vector<std::uint8_t> chan;
  std::size_t mark = OS_ATOM_BEGIN(&chan, T("chan"));
  OS_PUT32(&chan, 0);  // version and flags
  OS_PUT32(&chan, 0);  // layout tag: use the channel descriptions
  OS_PUT32(&chan, 0);  // bitmap
  OS_PUT32(&chan, std::uint32_t(labels.size()));
  // Each label takes 20 bytes, so two channels make an atom of 24 + 40 = 64 bytes.
  for (std::uint32_t label : labels) {
    OS_PUT32(&chan, label);
    OS_PUT32(&chan, 0);  // channel flags
    for (int i = 0; i < 3; i++) OS_PUT32(&chan, 0);  // coordinates
  }
  OS_ATOM_END(&chan, mark);
  d.insert(d.end(), chan.begin(), chan.end());
  // The description begins with its own size, which must grow with it: _PARSE_TRACK cuts a
  // description off at that size and would lose the new atom.
  OS_SET32(d.data(), std::uint32_t(d.size()));
  return true;
}
