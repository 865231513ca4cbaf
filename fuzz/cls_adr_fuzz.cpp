// Address records and address books from outside (settings files, the address book, peers): any
// bytes as one record, in either byte order, through the checks, texts and comparison; and any
// bytes as an address book. Nothing may read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/mem.h"
#include "net/cls_adr.h"
#include "net/cls_fav.h"
#include "support/fuzz_seeds.h"

// Seeds: address records of each kind in host and wire order, and an address book as the program
// encodes it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    CLS_ADR a[3];
    for (CLS_ADR& x : a) CLS_ADR_INIT(&x);
    CLS_ADR_SET_TCPIP(&a[0], 0xC0A80102, 8026);
    a[1].kind = kCLS_ADR_SERIAL;
    const char port[] = "ttyS0";
    a[1].serialName[0] = u8(sizeof port - 1);
    std::memcpy(a[1].serialName + 1, port, sizeof port - 1);
    FUZZ_SEED("tcpip", &a[0], sizeof a[0]);
    CLS_ADR wire = a[0];
    CLS_ADR_SWIXEL(&wire);
    FUZZ_SEED("tcpip-wire", &wire, sizeof wire);
    FUZZ_SEED("serial", &a[1], sizeof a[1]);
    FUZZ_SEED("dotted", "192.168.1.2", 11);
    u64 length = 0;
    u8* book = CLS_FAV_ENCODE(a, 3, &length);
    if (book) FUZZ_SEED("book", book, size_t(length));
    MEM_DISPOSE_PTR(&book);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= sizeof(CLS_ADR)) {
    CLS_ADR a, b;
    std::memcpy(&a, data, sizeof a);
    for (int order = 0; order < 2; ++order) {
      if (order) CLS_ADR_SWIXEL(&a);  // as a peer sends it
      CLS_ADR_CLAMP(&a);
      Str255 text;
      CLS_ADR_TO_STRING(&a, text);
      CLS_IPS2IP(a.host);
      CLS_IPS2IP(a.ipText);
      b = a;
      if (!CLS_ADR_COMPARE(&a, &b) && a.kind >= 1 && a.kind <= 4) __builtin_trap();  // a record equals itself
    }
  }
  Str255 p;
  p[0] = u8(size > 255 ? 255 : size);
  std::memcpy(p + 1, data, p[0]);
  u32 ip = CLS_IPS2IP(p);
  if (ip) {
    Str255 back;
    CLS_IP2IPS(ip, back);
    if (CLS_IPS2IP(back) != ip) __builtin_trap();
  }
  CLS_ADR* book = CLS_FAV_DECODE(data, size);
  if (book) {
    u32 n = MEM_DB_OBJCOUNT(book, sizeof(CLS_ADR));
    for (u32 i = 0; i < n; ++i) {
      Str255 text;
      CLS_ADR_TO_STRING(&book[i], text);
      if (book[i].host[0] > 63) __builtin_trap();
    }
    u64 length = 0;
    u8* again = CLS_FAV_ENCODE(book, n, &length);
    CLS_ADR* twice = CLS_FAV_DECODE(again, length);
    if (!twice) __builtin_trap();
    MEM_DISPOSE_PTR(&twice);
    MEM_DISPOSE_PTR(&again);
    MEM_DISPOSE_PTR(&book);
  }
  return 0;
}
