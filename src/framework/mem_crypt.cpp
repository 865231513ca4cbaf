// Keyless in-place scramble: each byte is mixed with its right neighbour and the last with the
// (already mixed) first, so the transform undoes itself walking the other way.
#include "framework/mem_crypt.h"

void MEM_ENCRYPT(void* address, i32 length) {
  if (!address || length < 2) return;
  u8* p = static_cast<u8*>(address);
  const u32 n = u32(length);
  for (u32 i = 0; i + 1 < n; ++i) p[i] ^= p[i + 1];
  p[n - 1] ^= p[0];
}

void MEM_DECRYPT(void* address, i32 length) {
  if (!address || length < 2) return;
  u8* p = static_cast<u8*>(address);
  const u32 n = u32(length);
  p[n - 1] ^= p[0];
  for (u32 i = n - 1; i-- > 0;) p[i] ^= p[i + 1];
}
