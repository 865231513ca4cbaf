// Any bytes as a KOLT server's reply to the transfer client's data hook: the first byte picks the
// message code (client-info reply, transfer reply, transfer done, or another code), the rest is
// the reply. Every size is taken; reasons are read only within the reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/peripherals/kolt_server.h"
#include "framework/mem.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "peripherals/kolt_client.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

const u32 kCODES[] = {kKOLT_MSG_CLIENT_INFO_REPLY, kKOLT_MSG_TRANSFER_REPLY, kKOLT_MSG_TRANSFER_DONE, 0x66636C00};
u32 gTextBytes = 0;

void Hook(u32, KoltClientEvent, u32, ConstStringPtr text, void*, u32) {
  if (text)
    for (u32 i = 0; i <= text[0]; ++i) gTextBytes += text[i];  // every byte of the text is read
}

// One connection for the program's life; it is never idled, so it never connects or closes.
void* Connection() {
  static void* c = [] {
    FUZZ_FRAMEWORK_START();
    CLS_INIT();
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = 9;
    KOLT_CLIENT_OPEN(1, &a, 0, Hook, nullptr, nullptr);
    void* found = _KOLT_CLIENT_FIND(1);
    if (!found) abort();
    return found;
  }();
  return c;
}

}  // namespace

// Seeds: the replies of the scripted KOLT server of the tests, in both byte orders.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Connection();
  FUZZ_SEEDS_RUN([] {
    KoltServer s;
    for (bool swapped : {false, true}) {
      s.swapped = swapped;
      const std::string tail = swapped ? "-swapped" : "";
      std::vector<u8> info(4);
      s.Put16(info, 0, 1);
      s.Put16(info, 2, kKOLT_VERSION);
      FUZZ_SEED(("info" + tail).c_str(), FUZZ_PREFIXED({0}, info.data(), info.size()));
      const auto ok = s.TransferReply(7, 9, true, "");
      FUZZ_SEED(("accepted" + tail).c_str(), FUZZ_PREFIXED({1}, ok.data(), ok.size()));
      const auto no = s.TransferReply(7, 9, false, "Disk full");
      FUZZ_SEED(("refused" + tail).c_str(), FUZZ_PREFIXED({1}, no.data(), no.size()));
      const auto done = s.Done(7, 9, true, "");
      FUZZ_SEED(("done" + tail).c_str(), FUZZ_PREFIXED({2}, done.data(), done.size()));
      const auto failed = s.Done(7, 9, false, "No such file");
      FUZZ_SEED(("failed" + tail).c_str(), FUZZ_PREFIXED({2}, failed.data(), failed.size()));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  void* c = Connection();
  if (size < 1 || size > 4096) return 0;
  const u32 code = kCODES[data[0] & 3];
  const u32 n = u32(size - 1);
  void* block = n ? MEM_NEW_PTR(n, kMEM_CLEAR) : nullptr;
  if (n && !block) return 0;
  if (n) std::memcpy(block, data + 1, n);
  _KOLT_CLIENT_DATA(c, code, block, n, nullptr);
  return 0;
}
