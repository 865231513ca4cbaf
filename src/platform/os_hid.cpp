// USB human-interface devices through evdev or hidraw, and the tests' stand-in. See os_hid.h.
#include "platform/os_hid.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

// Turns evdev records, hidraw reports or a test's pushes into one form: a list of elements and a
// queue of (cookie, value) changes. Opening a node reads its capabilities or its report
// descriptor, builds the elements and then calls Index, which the feeding code needs for its
// lookups. After that OS_HID_NEXT takes from the queue and reads the node when the queue is empty.
// The feeders compare with the last value of each element, so a state that has not changed is not
// queued again. OS_HID_FEED takes the same paths with bytes from the caller, and the fake devices
// write to the queue directly.
enum class Source { kEvdev, kHidraw, kFake };

// One field of an input report (hidraw).
struct Field {
  std::uint8_t reportId = 0;
  std::uint32_t bitOffset = 0;   // in the report's data, after its id byte
  std::uint8_t bits = 0;         // 1..32
  bool isSigned = false;         // the logical minimum is below 0
  bool relative = false;
  bool array = false;
  std::uint32_t element = 0;     // variable: its element
  std::int32_t arrayMin = 0;     // array: the logical minimum, naming usage 0 of the list
  std::uint32_t arrayFirst = 0;  // array: its first element and how many
  std::uint32_t arrayCount = 0;
};

}  // namespace

// One open device of any source. The caller owns it and gives it back through OS_HID_CLOSE; fd
// stays -1 when no node stands behind it.
struct OS_HID {
  std::string name;
  std::vector<OS_HID_ELEMENT> elements;
  Source source = Source::kEvdev;
  int fd = -1;
  int fakeIndex = -1;
  std::deque<OS_HID_EVENT> queue;
  // From a cookie to the index of its element, which is the index into last as well.
  std::unordered_map<std::uint32_t, std::size_t> byCookie;
  std::vector<std::int32_t> last;  // per element: the last value queued (relative: the position)
  // evdev
  std::vector<std::uint8_t> partial;
  bool dropping = false;  // after SYN_DROPPED, until the next SYN_REPORT
  // hidraw
  std::vector<Field> fields;
  // Set once the descriptor names a report id; each report then begins with an id byte.
  bool reportIds = false;
};

namespace {

std::string gEvdevRoot = "/dev/input";
std::string gHidrawRoot = "/dev";

struct FakeDevice {
  std::string name;
  std::vector<OS_HID_ELEMENT> elements;
  // Not owned: the device most recently opened for this entry, or null.
  OS_HID* open = nullptr;
};
struct Fake {
  bool on = false;
  std::vector<FakeDevice> devices;
  std::vector<std::string> unreadable;
} gFake;

constexpr std::size_t kMAX_ELEMENTS = 1024;
// 4096 bytes, the size of the buffer HidrawRead reads a report into.
constexpr std::uint32_t kMAX_REPORT_BITS = 8 * 4096;
constexpr std::size_t kMAX_USAGES = 256;

void Queue(OS_HID* d, std::uint32_t cookie, std::int32_t value) {
  // A full queue loses its oldest event, so a reader that falls behind still gets the latest
  // states.
  if (d->queue.size() >= kOS_HID_QUEUE_MAX) d->queue.pop_front();
  d->queue.push_back({cookie, value});
}

std::int32_t Turn256(std::int32_t position, std::int64_t move) {
  // Adding 256 before the last remainder keeps a backward move positive: from 10, a move of -300
  // leaves -44, and 10 - 44 + 256 gives 222. From 250, a move of 10 gives 4.
  const std::int64_t p = (std::int64_t(position) + move % 256 + 256) % 256;
  return std::int32_t(p);
}

// Has to run after the elements are complete, since it sizes last by them. For a repeated cookie
// emplace keeps the first element.
void Index(OS_HID* d) {
  d->byCookie.clear();
  for (std::size_t i = 0; i < d->elements.size(); ++i) d->byCookie.emplace(d->elements[i].cookie, i);
  d->last.assign(d->elements.size(), 0);
}

// ---------------- evdev ----------------

constexpr std::uint32_t Cookie(std::uint16_t type, std::uint16_t code) { return std::uint32_t(type) << 16 | code; }

std::uint32_t AbsUsage(std::uint16_t code) {
  // The kernel numbers X to RZ from 0 to 5 and HID numbers the same axes from 48 to 53, so adding
  // is enough.
  if (code <= ABS_RZ) return 48u + code;
  switch (code) {
    case ABS_THROTTLE: case ABS_RUDDER: case ABS_GAS: case ABS_BRAKE: return 54;  // Slider
    case ABS_WHEEL: return 56;
    case ABS_MISC: return 55;  // Dial
    default: break;
  }
  if (code >= ABS_HAT0X && code <= ABS_HAT3Y) return 57;
  // An axis without a matching usage is still listed, with usage 0.
  return 0;
}

std::uint32_t RelUsage(std::uint16_t code) {
  if (code <= REL_RZ) return 48u + code;
  switch (code) {
    case REL_HWHEEL: case REL_WHEEL: return 56;
    case REL_DIAL: case REL_MISC: return 55;
    default: return 0;
  }
}

bool Has(const std::vector<std::uint16_t>& codes, std::uint16_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The high-resolution wheels repeat the plain wheels' moves.
bool RelSkipped(std::uint16_t code) { return code == REL_WHEEL_HI_RES || code == REL_HWHEEL_HI_RES; }

void EvdevElements(OS_HID* d, const OS_HID_EVDEV_CAPS& caps) {
  // Buttons are numbered from 1 in the order of the key list, whatever their key codes are.
  std::uint32_t button = 0;
  for (std::uint16_t code : caps.keys)
    if (d->elements.size() < kMAX_ELEMENTS) d->elements.push_back({9, ++button, Cookie(EV_KEY, code), 0, 1});
  for (std::size_t i = 0; i < caps.abs.size() && d->elements.size() < kMAX_ELEMENTS; ++i) {
    // A caller's capabilities may hold fewer limits than axes; the missing ones count as 0.
    const std::int32_t lo = i < caps.absMin.size() ? caps.absMin[i] : 0;
    const std::int32_t hi = i < caps.absMax.size() ? caps.absMax[i] : 0;
    d->elements.push_back({1, AbsUsage(caps.abs[i]), Cookie(EV_ABS, caps.abs[i]), lo, hi});
  }
  // Relative axes are reported as a position that turns through 0 to 255, hence this range for
  // each.
  for (std::uint16_t code : caps.rel)
    if (!RelSkipped(code) && d->elements.size() < kMAX_ELEMENTS)
      d->elements.push_back({1, RelUsage(code), Cookie(EV_REL, code), 0, 255});
  Index(d);
}

// Declared ahead because the two call each other: a resync records states, and the record that
// ends a drop starts a resync.
void EvdevRecord(OS_HID* d, std::uint16_t type, std::uint16_t code, std::int32_t value);

// The states of a real node read afresh (at open and after the kernel dropped events): pressed
// keys and the axes' positions, as changes against what was queued last.
void EvdevResync(OS_HID* d) {
  // A device fed by its caller has no node to ask and keeps its last known states.
  if (d->fd < 0) return;
  std::array<std::uint8_t, KEY_MAX / 8 + 1> keys{};
  const bool haveKeys = ioctl(d->fd, EVIOCGKEY(sizeof keys), keys.data()) >= 0;
  for (std::size_t i = 0; i < d->elements.size(); ++i) {
    const OS_HID_ELEMENT& e = d->elements[i];
    const std::uint16_t type = std::uint16_t(e.cookie >> 16), code = std::uint16_t(e.cookie);
    // Each key is one bit: code 304 is bit 0 of byte 38. Relative axes are passed over, as they
    // have no state to read.
    if (type == EV_KEY && haveKeys && code <= KEY_MAX) {
      EvdevRecord(d, type, code, (keys[code / 8] >> (code % 8)) & 1);
    } else if (type == EV_ABS) {
      input_absinfo info{};
      if (ioctl(d->fd, EVIOCGABS(code), &info) >= 0) EvdevRecord(d, type, code, info.value);
    }
  }
}

void EvdevRecord(OS_HID* d, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  if (type == EV_SYN) {
    if (code == SYN_DROPPED) d->dropping = true;
    else if (code == SYN_REPORT && d->dropping) {
      // Cleared before the resync, because EvdevRecord throws away its input while dropping is set
      // and the fresh states would be lost.
      d->dropping = false;
      EvdevResync(d);
    }
    return;
  }
  // Between the kernel's drop notice and the next report the events are incomplete, so they are
  // ignored.
  if (d->dropping) return;
  const auto it = d->byCookie.find(Cookie(type, code));
  // Codes without an element end here, the high-resolution wheels among them.
  if (it == d->byCookie.end()) return;
  std::int32_t& last = d->last[it->second];
  switch (type) {
    case EV_KEY:
      if (value == 2) return;  // auto-repeat of a held button
      value = value ? 1 : 0;
      break;
    case EV_REL:
      if (value == 0) return;
      // The kernel gives a move, while the queue carries the new position.
      value = Turn256(last, value);
      break;
    default: break;
  }
  if (value == last) return;
  last = value;
  Queue(d, Cookie(type, code), value);
}

void EvdevFeed(OS_HID* d, const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kRecord = sizeof(input_event);
  std::size_t at = 0;
  if (!d->partial.empty()) {
    // Finishes the record cut off by the previous call. With records of 24 bytes, a feed of 30
    // decodes one and keeps 6, and the next feed gives its first 18 bytes to complete the second.
    const std::size_t take = std::min(size, kRecord - d->partial.size());
    d->partial.insert(d->partial.end(), bytes, bytes + take);
    at = take;
    if (d->partial.size() < kRecord) return;
    input_event ev;
    std::memcpy(&ev, d->partial.data(), kRecord);
    d->partial.clear();
    EvdevRecord(d, ev.type, ev.code, ev.value);
  }
  for (; size - at >= kRecord; at += kRecord) {
    input_event ev;
    // Copied rather than cast, since the bytes need not be aligned for input_event.
    std::memcpy(&ev, bytes + at, kRecord);
    EvdevRecord(d, ev.type, ev.code, ev.value);
  }
  d->partial.assign(bytes + at, bytes + size);
}

bool TestBit(const std::uint8_t* bits, std::size_t bytes, std::size_t bit) {
  // A bit past the end of the array reads as off.
  return bit / 8 < bytes && ((bits[bit / 8] >> (bit % 8)) & 1);
}

// Reads errno, so it has to be called before close or another system call can change it.
std::string Failure(const std::string& path) {
  std::string line = path;
  line += ": ";
  line += std::strerror(errno);
  return line;
}

OS_HID* EvdevOpen(const std::string& path, std::vector<std::string>* unreadable) {
  // Without O_NONBLOCK, OS_HID_NEXT would hang on a device that has nothing to say.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (unreadable) unreadable->push_back(Failure(path));
    return nullptr;
  }
  char name[256] = {};
  std::uint8_t types[EV_MAX / 8 + 1] = {}, keys[KEY_MAX / 8 + 1] = {}, abs[ABS_MAX / 8 + 1] = {},
               rel[REL_MAX / 8 + 1] = {}, props[INPUT_PROP_MAX / 8 + 1] = {};
  // One byte less than the buffer, so the name ends in a zero even when it is cut.
  if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0 || ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0) {
    if (unreadable) unreadable->push_back(Failure(path));
    ::close(fd);
    return nullptr;
  }
  OS_HID_EVDEV_CAPS caps;
  if (TestBit(types, sizeof types, EV_KEY) && ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0)
    for (std::uint16_t c = 0; c <= KEY_MAX; ++c)
      if (TestBit(keys, sizeof keys, c)) caps.keys.push_back(c);
  if (TestBit(types, sizeof types, EV_ABS) && ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) >= 0)
    for (std::uint16_t c = 0; c <= ABS_MAX; ++c) {
      if (!TestBit(abs, sizeof abs, c)) continue;
      input_absinfo info{};
      // An axis without a readable range is left out whole, which keeps abs, absMin and absMax the
      // same length.
      if (ioctl(fd, EVIOCGABS(c), &info) < 0) continue;
      caps.abs.push_back(c);
      caps.absMin.push_back(info.minimum);
      caps.absMax.push_back(info.maximum);
    }
  if (TestBit(types, sizeof types, EV_REL) && ioctl(fd, EVIOCGBIT(EV_REL, sizeof rel), rel) >= 0)
    for (std::uint16_t c = 0; c <= REL_MAX; ++c)
      if (TestBit(rel, sizeof rel, c)) caps.rel.push_back(c);
  if (ioctl(fd, EVIOCGPROP(sizeof props), props) >= 0)
    for (std::uint32_t p = 0; p < 32 && p <= INPUT_PROP_MAX; ++p)
      if (TestBit(props, sizeof props, p)) caps.properties |= 1u << p;
  // An unwanted device is closed without an entry in unreadable, because nothing failed.
  if (!OS_HID_EVDEV_WANTED(caps)) {
    ::close(fd);
    return nullptr;
  }
  OS_HID* d = OS_HID_FROM_EVDEV(name, caps);
  // Set before the resync, which does nothing without it. Keys already held and axes away from 0
  // are thereby queued as the first events.
  d->fd = fd;
  EvdevResync(d);
  return d;
}

void EvdevRead(OS_HID* d) {
  std::uint8_t buffer[64 * sizeof(input_event)];
  const ssize_t n = ::read(d->fd, buffer, sizeof buffer);
  // No data and a read error end the same way, with the queue as it was.
  if (n > 0) EvdevFeed(d, buffer, std::size_t(n));
}

// ---------------- hidraw ----------------

struct Globals {
  std::uint32_t page = 0;
  // Kept raw with their byte counts, because InputItem may have to read the maximum a second time
  // as unsigned.
  std::uint32_t minRaw = 0, maxRaw = 0;
  std::uint8_t minSize = 0, maxSize = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  std::uint8_t id = 0;
};

struct Locals {
  std::vector<std::uint32_t> usages;  // with the page in the high half when the item gave one
  // Parallel to usages: whether that usage came with a page of its own.
  std::vector<bool> extended;
  std::uint32_t usageMin = 0, usageMax = 0;
  bool haveMin = false, haveMax = false;
};

// The sign depends on how many bytes the item had: 0xFF in one byte is -1, in two bytes it is 255.
// An item without data gives 0.
std::int32_t Signed(std::uint32_t raw, std::uint8_t size) {
  switch (size) {
    case 1: return std::int8_t(raw);
    case 2: return std::int16_t(raw);
    case 4: return std::int32_t(raw);
    default: return 0;
  }
}

// The usage of field i of a main item, as (page, usage).
std::pair<std::uint32_t, std::uint32_t> UsageAt(const Locals& l, const Globals& g, std::uint32_t i) {
  std::uint32_t u = 0;
  bool ext = false;
  if (i < l.usages.size()) {
    u = l.usages[i];
    ext = l.extended[i];
  } else if (l.haveMin) {
    const std::uint32_t hi = l.haveMax ? l.usageMax : l.usageMin;
    // Fields beyond the range repeat its end: for usages 1 to 8, field 9 would be 10 and becomes
    // 8. A minimum without a maximum names the same usage for each field.
    u = std::min<std::uint64_t>(std::uint64_t(l.usageMin) + i, hi);
  } else if (!l.usages.empty()) {
    // More fields than listed usages: the last one serves for the rest.
    u = l.usages.back();
    ext = l.extended.back();
  }
  // For example 0x00010030 is page 1, usage 48, whatever the global page says.
  if (ext) return {u >> 16, u & 0xFFFF};
  return {g.page, u & 0xFFFF};
}

// The usages an array item names, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ArrayUsages(const Locals& l, const Globals& g) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // A full range is taken before single usages; either way the list stops at kMAX_USAGES.
  if (l.haveMin && l.haveMax && l.usageMax >= l.usageMin) {
    for (std::uint64_t u = l.usageMin; u <= l.usageMax && out.size() < kMAX_USAGES; ++u)
      out.push_back({g.page, std::uint32_t(u) & 0xFFFF});
  } else {
    for (std::uint32_t i = 0; i < l.usages.size() && out.size() < kMAX_USAGES; ++i) out.push_back(UsageAt(l, g, i));
  }
  return out;
}

bool InputItem(OS_HID* d, std::uint32_t flags, const Globals& g, const Locals& l,
               std::array<std::uint32_t, 256>& offsets) {
  // Size and count come from the descriptor with up to 32 bits each, so the product needs 64.
  const std::uint64_t total = std::uint64_t(g.size) * g.count;
  // Each report id has its own running offset, because each report starts at bit 0 of its own
  // data.
  std::uint32_t& offset = offsets[g.id];
  if (offset + total > kMAX_REPORT_BITS) return false;
  const std::uint32_t start = offset;
  // Moved on before the item is judged, so padding still takes its room: three 1-bit buttons and 5
  // bits of padding put the next field at bit 8.
  offset += std::uint32_t(total);
  if ((flags & 1) || g.size == 0 || g.size > 32 || g.count == 0) return true;  // padding or unusable
  std::int32_t lo = Signed(g.minRaw, g.minSize), hi = Signed(g.maxRaw, g.maxSize);
  // A one-byte maximum of 0xFF reads as -1 and lands below a minimum of 0; taken unsigned it is
  // 255. The cap keeps the result in an int32.
  if (hi < lo) hi = std::int32_t(std::min<std::uint32_t>(g.maxRaw, 0x7FFFFFFF));  // an unsigned maximum
  const bool relative = flags & 4;
  Field f;
  f.reportId = g.id;
  f.bits = std::uint8_t(g.size);
  f.isSigned = lo < 0;
  f.relative = relative;
  if (flags & 2) {  // variable: one element per field
    for (std::uint32_t i = 0; i < g.count && d->elements.size() < kMAX_ELEMENTS; ++i) {
      const auto [page, usage] = UsageAt(l, g, i);
      f.bitOffset = start + i * g.size;
      f.element = std::uint32_t(d->elements.size());
      // The cookie is the element's index plus 1, so 0 is not used. A relative field gets the
      // range Turn256 keeps it in.
      d->elements.push_back({page, usage, f.element + 1, relative ? 0 : lo, relative ? 255 : hi});
      d->fields.push_back(f);
    }
    return true;
  }
  // array: every field names one usage of the list that is on; each usage is a button
  const auto usages = ArrayUsages(l, g);
  // A list that does not fit is left out whole, since part of one would leave some values without
  // a button. The offset has moved on already, so later fields stay in place.
  if (usages.empty() || d->elements.size() + usages.size() > kMAX_ELEMENTS) return true;
  f.array = true;
  f.relative = false;
  f.arrayMin = lo;
  f.arrayFirst = std::uint32_t(d->elements.size());
  f.arrayCount = std::uint32_t(usages.size());
  for (const auto& [page, usage] : usages)
    d->elements.push_back({page, usage, std::uint32_t(d->elements.size()) + 1, 0, 1});
  // The fields share one list of buttons. Their number is bounded by the report size check, as
  // each takes at least one bit.
  for (std::uint32_t i = 0; i < g.count; ++i) {
    f.bitOffset = start + i * g.size;
    d->fields.push_back(f);
  }
  return true;
}

bool Excluded(std::uint32_t page, std::uint32_t usage) {
  // Applies to page 1 alone; the same usage numbers on other pages mean something else.
  return page == 1 && (usage == 2 || usage == 6 || usage == 7);  // mouse, keyboard, keypad
}

// Reads a report descriptor into the device's elements and fields; false when damaged.
bool HidrawParse(OS_HID* d, const std::uint8_t* p, std::size_t size) {
  Globals g;
  std::vector<Globals> stack;
  Locals l;
  std::array<std::uint32_t, 256> offsets{};
  int depth = 0;
  int skipDepth = -1;  // inside a keyboard's or mouse's application collection
  std::size_t i = 0;
  while (i < size) {
    // The low two bits give the data size, the next two the type, the high four the tag: 0x95 is a
    // global item with tag 9 and one byte, the report count.
    const std::uint8_t prefix = p[i++];
    if (prefix == 0xFE) {  // long item: its size, its tag, its data; none is defined
      if (size - i < 2) return false;
      const std::size_t len = p[i];
      i += 2;
      if (len > size - i) return false;
      i += len;
      continue;
    }
    std::size_t n = prefix & 3;
    // Size code 3 stands for four bytes; there is no three-byte item.
    if (n == 3) n = 4;
    // Compared with what is left rather than added to i, so a cut-off item ends the parse before
    // its data is read.
    if (n > size - i) return false;
    std::uint32_t raw = 0;
    // Lowest byte first: 0xFF 0x03 gives 1023.
    for (std::size_t k = 0; k < n; ++k) raw |= std::uint32_t(p[i + k]) << (8 * k);
    i += n;
    const std::uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;
    if (type == 1) {  // global
      switch (tag) {
        case 0: g.page = raw & 0xFFFF; break;
        case 1: g.minRaw = raw; g.minSize = std::uint8_t(n); break;
        case 2: g.maxRaw = raw; g.maxSize = std::uint8_t(n); break;
        case 7: g.size = raw; break;
        case 8:
          // Id 0 is reserved in HID, and an id has to fit the one byte in front of a report.
          if (raw == 0 || raw > 255) return false;
          g.id = std::uint8_t(raw);
          d->reportIds = true;
          break;
        case 9: g.count = raw; break;
        case 10:
          if (stack.size() >= 16) return false;
          stack.push_back(g);
          break;
        case 11:
          if (stack.empty()) return false;
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      switch (tag) {
        case 0:
          if (l.usages.size() < kMAX_USAGES) {
            l.usages.push_back(raw);
            // Four bytes of data hold a page as well as a usage.
            l.extended.push_back(n == 4);
          }
          break;
        case 1: l.usageMin = raw & 0xFFFF; l.haveMin = true; break;
        case 2: l.usageMax = raw & 0xFFFF; l.haveMax = true; break;
        default: break;
      }
    } else if (type == 0) {  // main
      switch (tag) {
        case 8:  // input
          if (skipDepth < 0 && !InputItem(d, raw, g, l, offsets)) return false;
          break;
        case 10: {  // collection
          if (depth >= 64) return false;
          // Raw 1 is an application collection. Its usage is judged at the outermost level, so
          // nested collections share the fate of the one around them.
          if (depth == 0 && raw == 1 && skipDepth < 0) {
            const auto [page, usage] = UsageAt(l, g, 0);
            if (Excluded(page, usage)) skipDepth = depth;
          }
          ++depth;
          break;
        }
        case 12:  // end of collection
          if (depth > 0) --depth;
          // The collection was noted with the depth it was opened at, so coming back to that depth
          // is its end.
          if (depth == skipDepth) skipDepth = -1;
          break;
        default: break;
      }
      // Local items hold for one main item; kept longer, these usages would name the next item's
      // fields too. The globals carry on.
      l = Locals{};
    }
  }
  Index(d);
  // A descriptor with nothing but excluded or unusable input fails here as well.
  return !d->elements.empty();
}

std::uint32_t Bits(const std::uint8_t* data, std::uint32_t offset, std::uint8_t bits) {
  std::uint32_t v = 0;
  for (std::uint32_t b = 0; b < bits; ++b) {
    const std::uint32_t at = offset + b;
    // Least significant bit first, across bytes: 4 bits from offset 6 of 0xC0 0x01 are 1, 1, 1, 0,
    // which makes 7. The caller has checked that the report is long enough.
    v |= std::uint32_t((data[at / 8] >> (at % 8)) & 1) << b;
  }
  return v;
}

void Change(OS_HID* d, std::uint32_t element, std::int32_t value) {
  if (element >= d->elements.size() || d->last[element] == value) return;
  d->last[element] = value;
  Queue(d, d->elements[element].cookie, value);
}

void HidrawFeed(OS_HID* d, const std::uint8_t* report, std::size_t size) {
  std::uint8_t id = 0;
  if (d->reportIds) {
    if (size == 0) return;
    // Field offsets count from the data after the id byte, so the id is taken off before they are
    // used.
    id = report[0];
    ++report;
    --size;
  }
  const std::uint64_t haveBits = std::uint64_t(size) * 8;
  std::vector<bool> on;  // array usages on in this report
  std::vector<bool> seen;
  for (const Field& f : d->fields) {
    // A field of another report, or one a short report does not reach, keeps its last value.
    if (f.reportId != id || f.bitOffset + std::uint64_t(f.bits) > haveBits) continue;
    std::uint32_t raw = Bits(report, f.bitOffset, f.bits);
    std::int32_t value = std::int32_t(raw);
    // Fills the upper bits of a negative value: 4 bits of 0xF become -1. At 32 bits the value is
    // complete, and shifting by 32 would be undefined.
    if (f.isSigned && f.bits < 32 && (raw >> (f.bits - 1)) & 1) value = std::int32_t(raw | (~0u << f.bits));
    if (f.array) {
      if (on.empty()) {
        on.assign(d->elements.size(), false);
        seen.assign(d->elements.size(), false);
      }
      // Marks the whole list as covered by this report, so that buttons it no longer names can be
      // released below.
      for (std::uint32_t k = 0; k < f.arrayCount; ++k) seen[f.arrayFirst + k] = true;
      // With a minimum of 1, value 3 is the third button of the list and value 0 gives -1, which
      // names none.
      const std::int64_t index = std::int64_t(value) - f.arrayMin;
      if (index >= 0 && index < f.arrayCount) on[f.arrayFirst + std::uint32_t(index)] = true;
    } else if (f.relative) {
      if (value) Change(d, f.element, Turn256(d->last[f.element], value));
    } else {
      Change(d, f.element, value);
    }
  }
  // Waits until the fields are all read: with 3 in one field and 5 in the next, deciding earlier
  // would release button 3 although it is held.
  for (std::uint32_t e = 0; e < seen.size(); ++e)
    if (seen[e]) Change(d, e, on[e] ? 1 : 0);
}

OS_HID* HidrawOpen(const std::string& path, std::vector<std::string>* unreadable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (unreadable) unreadable->push_back(Failure(path));
    return nullptr;
  }
  int descSize = 0;
  hidraw_report_descriptor desc{};
  char name[256] = {};
  // The size has to be in desc before the second call, because the driver reads from it how many
  // bytes to copy.
  if (ioctl(fd, HIDIOCGRDESCSIZE, &descSize) < 0 || descSize < 0 || descSize > HID_MAX_DESCRIPTOR_SIZE ||
      (desc.size = std::uint32_t(descSize), ioctl(fd, HIDIOCGRDESC, &desc) < 0) ||
      ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name) < 0) {
    if (unreadable) unreadable->push_back(Failure(path));
    ::close(fd);
    return nullptr;
  }
  OS_HID* d = OS_HID_FROM_HIDRAW(name, desc.value, desc.size);
  // A damaged descriptor or one without usable elements; the node could be read, so it is not
  // listed in unreadable.
  if (!d) {
    ::close(fd);
    return nullptr;
  }
  d->fd = fd;
  return d;
}

void HidrawRead(OS_HID* d) {
  std::uint8_t report[4096];
  // A hidraw read gives one report at a time. The bound keeps a device that sends without pause
  // from holding the caller here.
  for (int k = 0; k < 16; ++k) {
    const ssize_t n = ::read(d->fd, report, sizeof report);
    if (n <= 0) return;
    HidrawFeed(d, report, std::size_t(n));
  }
}

// ---------------- listing ----------------

// The nodes of a folder whose names start with the prefix and go on with a number, in number order.
std::vector<std::string> Nodes(const std::string& folder, const std::string& prefix) {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
      char* end = nullptr;
      const long number = std::strtol(n.c_str() + prefix.size(), &end, 10);
      // Something after the number, as in "event3x", rules the name out.
      if (*end) continue;
      found.push_back({number, folder + "/" + n});
    }
    ::closedir(dir);
  }
  // Sorting by number puts event2 before event10, which sorting by text would not.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace

bool OS_HID_EVDEV_WANTED(const OS_HID_EVDEV_CAPS& caps) {
  // Asking for all three tells a full keyboard from a gamepad or remote that has just some keys.
  const bool letters = Has(caps.keys, KEY_A) && Has(caps.keys, KEY_Z) && Has(caps.keys, KEY_SPACE);
  const bool pointer = Has(caps.keys, BTN_LEFT) || Has(caps.keys, BTN_TOUCH) || Has(caps.keys, BTN_TOOL_PEN) ||
                       Has(caps.keys, BTN_TOOL_FINGER) ||
                       (caps.properties & ((1u << INPUT_PROP_POINTER) | (1u << INPUT_PROP_DIRECT)));
  // A node whose relative codes are only the skipped wheels would end up without elements.
  const bool any = !caps.keys.empty() || !caps.abs.empty() ||
                   std::any_of(caps.rel.begin(), caps.rel.end(), [](std::uint16_t c) { return !RelSkipped(c); });
  return !letters && !pointer && any;
}

OS_HID* OS_HID_FROM_EVDEV(const std::string& name, const OS_HID_EVDEV_CAPS& caps) {
  auto* d = new OS_HID;
  d->name = name;
  d->source = Source::kEvdev;
  EvdevElements(d, caps);
  return d;
}

OS_HID* OS_HID_FROM_HIDRAW(const std::string& name, const std::uint8_t* descriptor, std::size_t size) {
  if (!descriptor && size) return nullptr;
  auto* d = new OS_HID;
  d->name = name;
  d->source = Source::kHidraw;
  if (!HidrawParse(d, descriptor, size)) {
    // Deleted here because no caller has seen it yet.
    delete d;
    return nullptr;
  }
  return d;
}

void OS_HID_FEED(OS_HID* device, const std::uint8_t* bytes, std::size_t size) {
  if (!device || (!bytes && size)) return;
  if (device->source == Source::kEvdev) EvdevFeed(device, bytes, size);
  else if (device->source == Source::kHidraw) HidrawFeed(device, bytes, size);
}

std::vector<OS_HID*> OS_HID_OPEN_ALL(std::vector<std::string>* unreadable) {
  std::vector<OS_HID*> out;
  // While the fake is on, real nodes are not touched.
  if (gFake.on) {
    if (unreadable) unreadable->insert(unreadable->end(), gFake.unreadable.begin(), gFake.unreadable.end());
    for (std::size_t i = 0; i < gFake.devices.size(); ++i) {
      auto* d = new OS_HID;
      d->name = gFake.devices[i].name;
      d->elements = gFake.devices[i].elements;
      d->source = Source::kFake;
      d->fakeIndex = int(i);
      Index(d);
      // Opening again makes the newer device the one that pushes reach.
      gFake.devices[i].open = d;
      out.push_back(d);
    }
    return out;
  }
  const char* source = std::getenv("TAVIK_HID_SOURCE");
  // Any other value, or none, means evdev.
  if (source && std::strcmp(source, "hidraw") == 0) {
    for (const std::string& path : Nodes(gHidrawRoot, "hidraw"))
      if (OS_HID* d = HidrawOpen(path, unreadable)) out.push_back(d);
  } else {
    for (const std::string& path : Nodes(gEvdevRoot, "event"))
      if (OS_HID* d = EvdevOpen(path, unreadable)) out.push_back(d);
  }
  return out;
}

void OS_HID_CLOSE(OS_HID* device) {
  if (!device) return;
  if (device->fd >= 0) ::close(device->fd);
  // Clears the back pointer before the device goes, so no later push reaches freed memory. The
  // comparison spares a newer device opened for the same entry.
  if (device->fakeIndex >= 0 && std::size_t(device->fakeIndex) < gFake.devices.size() &&
      gFake.devices[std::size_t(device->fakeIndex)].open == device)
    gFake.devices[std::size_t(device->fakeIndex)].open = nullptr;
  delete device;
}

const std::string& OS_HID_NAME(const OS_HID* device) {
  // Static, so the reference returned for a null device stays valid.
  static const std::string kNone;
  return device ? device->name : kNone;
}

const std::vector<OS_HID_ELEMENT>& OS_HID_ELEMENTS(const OS_HID* device) {
  static const std::vector<OS_HID_ELEMENT> kNone;
  return device ? device->elements : kNone;
}

bool OS_HID_NEXT(OS_HID* device, OS_HID_EVENT* event) {
  if (!device) return false;
  // Reads only once the queued events are used up. What is read may hold no change, so the queue
  // is tested again after it.
  if (device->queue.empty() && device->fd >= 0) {
    if (device->source == Source::kEvdev) EvdevRead(device);
    else if (device->source == Source::kHidraw) HidrawRead(device);
  }
  if (device->queue.empty()) return false;
  if (event) *event = device->queue.front();
  device->queue.pop_front();
  return true;
}

void OS_HID_FAKE_INSTALL(bool on) {
  // Open devices outlive the list they came from; without an index, closing one later cannot touch
  // an entry of the new list.
  for (FakeDevice& f : gFake.devices)
    if (f.open) f.open->fakeIndex = -1;
  gFake = Fake{};
  gFake.on = on;
}

int OS_HID_FAKE_ADD(const std::string& name, const std::vector<OS_HID_ELEMENT>& elements) {
  gFake.devices.push_back({name, elements, nullptr});
  // The index OS_HID_FAKE_PUSH expects. The device shows up at the next OS_HID_OPEN_ALL.
  return int(gFake.devices.size() - 1);
}

void OS_HID_FAKE_PUSH(int index, std::uint32_t cookie, std::int32_t value) {
  if (index < 0 || std::size_t(index) >= gFake.devices.size() || !gFake.devices[std::size_t(index)].open) return;
  // Goes past the comparison with last, so a test can queue the same value twice.
  Queue(gFake.devices[std::size_t(index)].open, cookie, value);
}

void OS_HID_FAKE_UNREADABLE(const std::string& line) { gFake.unreadable.push_back(line); }

// Takes effect at the next OS_HID_OPEN_ALL; devices already open keep their nodes.
void OS_HID_SET_ROOTS(const std::string& evdevFolder, const std::string& hidrawFolder) {
  gEvdevRoot = evdevFolder;
  gHidrawRoot = hidrawFolder;
}
