// Record-number sets: ascending arrays of u32 record numbers (MEM_NEW_PTR blocks) with a count the
// owner keeps, combined in place by union, intersection and difference. Query planning builds its
// candidate lists with them. 0xFFFFFFFF marks a removed entry in a set being reduced.
#pragma once

#include "framework/qv_types.h"

constexpr u32 kZTB_RECNUM_NONE = 0xFFFFFFFF;

// QSORT callbacks over a u32 array (unsigned order).
i16 _ZTB_RECNUMS_COMPARE(u32 i, u32 j, void* array);
void _ZTB_RECNUMS_SWAP(u32 i, u32 j, void* array);
// Comparator of two u32 for the tools' binary search.
i16 _ZTB_RECNUMS_COMPARE_EX(const void* a, const void* b);
void _ZTB_RECNUMS_SORT(u32* set, u32 count);

// Each changes *set and *count in place (a set cut to nothing is freed) and answers true; both
// inputs ascending, other without duplicates.
bool _ZTB_RECNUMS_UNION(u32** set, u32* count, const u32* other, u32 otherCount);
bool _ZTB_RECNUMS_INTERSECT(u32** set, u32* count, const u32* other, u32 otherCount);
bool _ZTB_RECNUMS_SUBSTRACT(u32** set, u32* count, const u32* other, u32 otherCount);
