// Record-number sets: sorted u32 arrays combined by binary search, each search starting where the
// one before ended, and a union that reallocates at most once.
#include "db/ztb_recnums.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"

namespace {

// The first place in [from, count) whose number is not below n.
u32 _LOWER(const u32* set, u32 from, u32 count, u32 n) {
  return u32(std::lower_bound(set + from, set + count, n) - set);
}

}  // namespace

i16 _ZTB_RECNUMS_COMPARE(u32 i, u32 j, void* array) {
  const u32* a = static_cast<const u32*>(array);
  return a[i] < a[j] ? -1 : a[i] > a[j] ? 1 : 0;
}

void _ZTB_RECNUMS_SWAP(u32 i, u32 j, void* array) {
  u32* a = static_cast<u32*>(array);
  std::swap(a[i], a[j]);
}

i16 _ZTB_RECNUMS_COMPARE_EX(const void* a, const void* b) {
  u32 x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y ? 1 : 0;
}

void _ZTB_RECNUMS_SORT(u32* set, u32 count) {
  if (set && count > 1) std::sort(set, set + count);
}

bool _ZTB_RECNUMS_UNION(u32** setPtr, u32* count, const u32* other, u32 n) {
  if (!setPtr || !count || !other || n == 0) return true;
  u32* set = *setPtr;
  u32 c = set ? *count : 0;
  u32* out = nullptr;  // the one reallocation, made at the first number to add
  u32 at = 0;
  for (u32 k = 0; k < n; k++) {
    u32 v = other[k];
    at = _LOWER(out ? out : set, at, c, v);
    if (at < c && (out ? out : set)[at] == v) continue;
    if (!out) {
      out = static_cast<u32*>(MEM_NEW_PTR((c + n) * 4, kMEM_PTR));
      if (!out) return true;  // short of memory: the set stays as it was
      if (c) std::memcpy(out, set, c * 4);
    }
    if (at == c) {  // the rest of other lies beyond the set: appended at once
      std::memcpy(out + c, other + k, (n - k) * 4);
      c += n - k;
      break;
    }
    std::memmove(out + at + 1, out + at, (c - at) * 4);
    out[at] = v;
    c++;
  }
  if (out) {
    MEM_DISPOSE_PTR(setPtr);
    *setPtr = out;
  }
  *count = c;
  return true;
}

bool _ZTB_RECNUMS_INTERSECT(u32** setPtr, u32* count, const u32* other, u32 n) {
  if (!setPtr || !count || !*setPtr || *count == 0) return true;
  if (!other || n == 0) {
    MEM_DISPOSE_PTR(setPtr);
    *count = 0;
    return true;
  }
  u32* set = *setPtr;
  u32 kept = 0, at = 0;
  for (u32 i = 0; i < *count; i++) {
    at = _LOWER(other, at, n, set[i]);
    if (at == n) break;  // no later number can be in other
    if (other[at] == set[i]) set[kept++] = set[i];
  }
  *count = kept;
  if (kept == 0) MEM_DISPOSE_PTR(setPtr);
  return true;
}

bool _ZTB_RECNUMS_SUBSTRACT(u32** setPtr, u32* count, const u32* other, u32 n) {
  if (!setPtr || !count || !*setPtr || *count == 0 || !other || n == 0) return true;
  u32* set = *setPtr;
  u32 i = 0, j = 0;
  while (i < *count && j < n) {
    if (set[i] == kZTB_RECNUM_NONE) {
      i++;
    } else if (other[j] == kZTB_RECNUM_NONE || other[j] < set[i]) {
      j++;
    } else if (set[i] < other[j]) {
      i++;
    } else {
      set[i++] = kZTB_RECNUM_NONE;
      j++;
    }
  }
  _ZTB_RECNUMS_SORT(set, *count);
  u32 c = u32(std::find(set, set + *count, kZTB_RECNUM_NONE) - set);
  *count = c;
  if (c == 0) MEM_DISPOSE_PTR(setPtr);
  return true;
}
