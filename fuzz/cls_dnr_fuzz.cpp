// The resolver's outside bytes: any bytes as the cache file "DNR-Cache.dat" (the decoder the file
// is read through), each entry then used as the resolver uses a cached answer; and any bytes as the
// DNS answer of a mail-exchange query. Nothing may read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "net/cls_dnr.h"
#include "platform/os_dns.h"
#include "support/tagged_seed.h"

// Seeds: cache files as the resolver writes them (one and three resolved addresses).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    CLS_DNR_CACHE_ENTRY e[3]{};
    for (u32 i = 0; i < 3; ++i) {
      CLS_ADR_SET_TCPIP(&e[i].address, 0x0A000001 + i, u16(8026 + i));
      const char name[] = "playout.example";
      e[i].address.resolvedName[0] = u8(sizeof name - 1);
      std::memcpy(e[i].address.resolvedName + 1, name, sizeof name - 1);
      e[i].lifetime = i ? kCLS_DNR_LIFETIME : 0;
    }
    FUZZ_SEED("one", FUZZ_TAGGED_FILE({{kCLS_DNR_CACHE_TAG, sizeof(CLS_DNR_CACHE_ENTRY), 1, e}}));
    FUZZ_SEED("three", FUZZ_TAGGED_FILE({{kCLS_DNR_CACHE_TAG, sizeof(CLS_DNR_CACHE_ENTRY), 3, e}}));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u32 count = 0;
  CLS_DNR_CACHE_ENTRY* entries = CLS_DNR_CACHE_DECODE(data, size, &count);
  if (entries && MEM_DB_OBJCOUNT(entries, sizeof(CLS_DNR_CACHE_ENTRY)) != count) __builtin_trap();
  for (u32 i = 0; i < count; ++i) {
    const CLS_ADR& a = entries[i].address;
    if (a.host[0] > 63 || a.resolvedName[0] > 65 || a.ipText[0] > 32) __builtin_trap();
    for (const auto& t : a.moreIpText)
      if (t[0] > 32) __builtin_trap();
    CLS_ADR copy;
    CLS_ADR_INIT(&copy);
    STR_COPY_MAX(copy.resolvedName, a.resolvedName, 65);
    STR_COPY_MAX(copy.ipText, a.ipText, 32);
    STR_COMPARE(a.host, a.resolvedName);
    Str255 text;
    CLS_ADR_TO_STRING(&a, text);
  }
  MEM_DISPOSE_PTR(&entries);

  OS_DNS_MX mx[4];
  int n = -1;
  OS_DNS_MX_DECODE(data, size, mx, 4, &n);
  if (n < 0 || n > 4) __builtin_trap();
  for (int i = 0; i < n; ++i)
    if (std::memchr(mx[i].name, 0, sizeof mx[i].name) == nullptr) __builtin_trap();
  return 0;
}
