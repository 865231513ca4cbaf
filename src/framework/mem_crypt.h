// Keyless in-place scramble of a byte range, applied to packet payloads so that they do not travel
// as plain text; not a cipher.
#pragma once

#include "framework/qv_types.h"

// Both leave ranges shorter than two bytes (0, 1 or negative length) unchanged.
void MEM_ENCRYPT(void* address, i32 length);
void MEM_DECRYPT(void* address, i32 length);
