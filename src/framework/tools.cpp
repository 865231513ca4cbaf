// Small services: byte order, BCD and fixed point, unique ids, quicksort and binary search, bits
// and the user-interface odds.
#include "framework/tools.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_present.h"
#include "platform/os_system.h"

// ---- byte order --------------------------------------------------------------------------------

namespace {
constexpr bool kHOST_IS_BIG = std::endian::native == std::endian::big;
}

i16 M2I_S(u16 v) { return i16(kHOST_IS_BIG ? v : u16((v >> 8) | (v << 8))); }
u32 M2I_L(u32 v) { return kHOST_IS_BIG ? v : __builtin_bswap32(v); }
u64 M2I_LL(u64 v) { return kHOST_IS_BIG ? v : __builtin_bswap64(v); }

void M2I_F(f32* p) {
  if (!p || kHOST_IS_BIG) return;
  u32 w;
  std::memcpy(&w, p, 4);
  w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}

// ---- BCD and fixed point -----------------------------------------------------------------------

u8 BCD2DEC_C(u8 v) { return u8((v >> 4) * 10 + (v & 15)); }
u8 DEC2BCD_C(u8 v) { return u8((v / 10) * 16 + v % 10); }

u16 BCD2DEC_S(u16 v) { return u16((v >> 12) * 1000 + ((v >> 8) & 15) * 100 + ((v >> 4) & 15) * 10 + (v & 15)); }
u16 DEC2BCD_S(u16 v) {
  return u16(((v / 1000) << 12) | (((v / 100) % 10) << 8) | (((v / 10) % 10) << 4) | (v % 10));
}

u32 BCD2DEC_L(u32 v) {
  u32 out = 0;
  for (int shift = 28; shift >= 0; shift -= 4) out = out * 10 + ((v >> shift) & 15);
  return out;
}
u32 DEC2BCD_L(u32 v) {
  v %= 100000000;
  u32 out = 0;
  for (int shift = 0; shift < 32; shift += 4, v /= 10) out |= (v % 10) << shift;
  return out;
}

f32 FIXED_TO_FLOAT(u32 v) { return f32(f64(v >> 16) + f64(v & 0xFFFF) / 65535.0); }

u32 FLOAT_TO_FIXED(f32 f) {
  if (std::isnan(f)) return 0;
  const f64 magnitude = std::fabs(f64(f));
  const f64 whole = std::trunc(magnitude);
  // The whole part keeps its low 16 bits, as the 32-bit shift always did; taking it modulo first
  // keeps the conversion defined for any value.
  const u32 high = std::isinf(whole) ? 0 : u32(std::fmod(whole, 65536.0));
  const u32 low = std::isinf(whole) ? 0 : u32(std::trunc((magnitude - whole) * 65535.0));
  const u32 fixed = (high << 16) | low;
  return f < 0 ? ~fixed + 1 : fixed;
}

// ---- unique ids --------------------------------------------------------------------------------

u32 gUID = 0;

namespace {

constexpr u32 kUID_LAST = 0xFFFFFFFE;   // 0 and 0xFFFFFFFF mean "no id" to the callers
constexpr u32 kUID_RESERVE = 1000;      // ids covered by one write of the record
constexpr u32 kSECONDS_1904_TO_1970 = 2082844800;

bool _TOOLS_READ_RECORD(u32* value) {
  const u8 r = FT_PREFS_READ_C(value, sizeof(*value), "Last UniqueID");
  return r == 1 || r == 3;
}
bool _TOOLS_WRITE_RECORD(u32 value) { return FT_PREFS_WRITE_C(&value, sizeof(value), "Last UniqueID"); }

TOOLSUIDREAD gUidRead = _TOOLS_READ_RECORD;
TOOLSUIDWRITE gUidWrite = _TOOLS_WRITE_RECORD;
u64 gUidReservedEnd = 0;  // every id below this is covered by the stored record
QVT gUidNextSave{};       // time after which the record is renewed anyway

bool _TOOLS_QVT_EARLIER(const QVT& a, const QVT& b) {
  if (a.day != b.day) return a.day < b.day;
  if (a.hour != b.hour) return a.hour < b.hour;
  if (a.minute != b.minute) return a.minute < b.minute;
  if (a.second != b.second) return a.second < b.second;
  return a.frame < b.frame;
}

QVT _TOOLS_QVT_PLUS_SECONDS(QVT t, u32 seconds) {
  u32 s = t.second + seconds;
  u32 m = t.minute + s / 60;
  u32 h = t.hour + m / 60;
  t.second = u8(s % 60);
  t.minute = u8(m % 60);
  t.hour = u8(h % 24);
  t.day += h / 24;
  return t;
}

}  // namespace

u32 GET_UIDS(u32 n) {
  u32 first = gUID;
  if (first == 0 || u64(first) + n > u64(kUID_LAST) + 1) {
    // A new lap: the stored reservation belongs to the old one and must be renewed.
    first = 1;
    gUidReservedEnd = 0;
  }
  const u64 end = u64(first) + n;
  gUID = u32(end);
  if (end > gUidReservedEnd || !_TOOLS_QVT_EARLIER(ap.now, gUidNextSave)) {
    // The record must lie beyond every id handed out before the ids leave this call; a restart
    // after a crash then carries on above them.
    const u64 reserve = end + kUID_RESERVE < 0xFFFFFFFF ? end + kUID_RESERVE : 0xFFFFFFFF;
    if (gUidWrite && gUidWrite(u32(reserve))) gUidReservedEnd = reserve;
    gUidNextSave = _TOOLS_QVT_PLUS_SECONDS(ap.now, 5);
  }
  return first;
}

u32 GET_UID() { return GET_UIDS(1); }

void _INIT_TOOLS() {
  gUID = u32(u64(OS_CLOCK_WALL_US() / 1000000 + kSECONDS_1904_TO_1970));
  u32 stored = 0;
  if (gUidRead && gUidRead(&stored) && stored != 0) gUID = stored;
  gUidReservedEnd = 0;
  gUidNextSave = QVT{};
}

void _KILL_TOOLS() {
  // A clean end stores the counter itself, so the next run wastes none of the reservation.
  if (gUidWrite && gUID) gUidWrite(gUID);
}

void _TOOLS_SET_UID_STORE(TOOLSUIDREAD read, TOOLSUIDWRITE write) {
  gUidRead = read ? read : _TOOLS_READ_RECORD;
  gUidWrite = write ? write : _TOOLS_WRITE_RECORD;
}

// ---- quicksort and binary search ---------------------------------------------------------------

namespace {

struct SortState {
  QSORTCOMPARE compare;
  QSORTSWAP swap;
  void* data;
};

// One call over l to r: iterates on the right part and recurses on the left. The pivot index
// follows its element when a swap moves it.
void _QSORT_RANGE(const SortState& s, i64 l, i64 r) {
  for (;;) {
    i64 m = (l + r) / 2, i = l, j = r;
    for (;;) {
      while (i <= r && i != m && s.compare(u32(i), u32(m), s.data) < 0) ++i;
      while (j >= 0 && j != m && s.compare(u32(j), u32(m), s.data) > 0) --j;
      if (i > j) break;
      if (i != j && s.compare(u32(i), u32(j), s.data) != 0) {
        s.swap(u32(i), u32(j), s.data);
        if (m == j)
          m = i;
        else if (m == i)
          m = j;
      }
      ++i;
      --j;
      if (i > j) break;
    }
    if (j > l) _QSORT_RANGE(s, l, j);
    l = i;
    if (l >= r) return;
  }
}

template <typename Compare>
u8 _BSEARCH(u32* index, const void* array, u32 size, u32 count, Compare compare) {
  if (!array || size == 0) {
    *index = 0;
    return 0;
  }
  i64 low = *index, high = i64(count) - 1;
  if (low > count) {
    *index = count;
    return 0;
  }
  const u8* base = static_cast<const u8*>(array);
  auto at = [&](i64 i) { return base + u64(i) * size; };
  bool found = false;
  while (low <= high) {
    const i64 mid = (low + high) / 2;
    *index = u32(mid);
    const i16 c = compare(at(mid));
    if (c == 0) {
      found = true;
      break;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  if (!found) {
    *index = u32(low);
    return 0;
  }
  while (*index > 0 && compare(at(*index - 1)) == 0) --*index;
  return 1;
}

}  // namespace

void QSORT(i32 first, i32 count, QSORTCOMPARE compare, QSORTSWAP swap, void* data) {
  if (!compare || !swap || count <= 1 || count - 1 <= first) return;
  _QSORT_RANGE(SortState{compare, swap, data}, first, i64(count) - 1);
}

u8 BSEARCH(const void* key, u32* index, const void* array, u32 size, BSEARCHCOMPARE compare) {
  return _BSEARCH(index, array, size, MEM_DB_OBJCOUNT(array, size),
                  [&](const void* element) { return compare(key, element); });
}

u8 BSEARCH_EXEXTENDED(const void* key, u32* index, const void* array, u32 size, BSEARCHCOMPAREEX compare,
                      void* context, void* arg, u32 count) {
  if (count == 0) count = MEM_DB_OBJCOUNT(array, size);
  return _BSEARCH(index, array, size, count,
                  [&](const void* element) { return compare(key, element, context, arg); });
}

// ---- bits --------------------------------------------------------------------------------------

u8 BB_GETBIT(u8 v, i16 n) { return n >= 0 && n < 8 ? u8(v & (1u << n)) : 0; }

void BB_SETBIT(u16* v, i16 n) {
  if (v && n >= 0 && n < 16) *v = u16(*v | (1u << n));
}

u16 BB_GETBITFIELDVALUE(u16 v, u16 lo, u16 hi) {
  if (hi > 15) hi = 15;
  if (lo > hi) return 0;
  const u32 mask = ((1u << (hi + 1)) - 1) & ~((1u << lo) - 1);
  return u16((v & mask) >> lo);
}

// ---- user-interface odds -----------------------------------------------------------------------

u8 TEST_KEYMODIFIER(i16 which) {
  static const u32 kBits[] = {2, 32, 4, 1, 8};  // option, command, control, shift, caps lock
  if (which < 0 || which > 4) return 0;
  return (QV_CORE_GET_MODKEYS() & kBits[which]) ? 1 : 0;
}

void FLUSH_EVENTS() {
  for (u32 kind : {1u, 2u}) OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, kind);
  for (u32 kind : {1u, 2u, 3u}) OS_EVENT_TAKE_ALL(kOSEV_CLASS_KEYBOARD, kind);
}

u8 WAIT_DBLCLICK() {
  const u32 start = OS_CLOCK_TICKS();
  const u32 window = OS_DOUBLE_CLICK_TICKS();
  bool pressed = false;
  u8 result = 0;
  for (;;) {
    if (!pressed && !OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 1).empty()) pressed = true;
    if (pressed && !OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 2).empty()) {
      result = 1;
      break;
    }
    // A stopped clock never reaches the end of the window: look once and give up.
    if (OS_CLOCK_IS_MANUAL() || u32(OS_CLOCK_TICKS() - start) >= window) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FLUSH_EVENTS();
  return result;
}

namespace {
u32 gBeeps = 0;
}

void SYS_BEEP(i16 duration) {
  (void)duration;
  ++gBeeps;
  if (OS_PRESENT_ATTACHED())
    OS_PRESENT_BEEP();
  else if (isatty(STDERR_FILENO))
    std::fputc('\a', stderr);
}

u32 SYS_BEEP_COUNT() { return gBeeps; }

// The sound layer fills this in; until then there are no sound resources, so nothing plays.
void PLAY_SND(i16 id) { (void)id; }
