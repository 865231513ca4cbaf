// The KOLT transfer client. Not built yet: no connection opens and no transfer is queued, unless a
// stand-in was installed; the transfer client module replaces these bodies.
#include "clock/kolt_client.h"

namespace {
const KOLT_CLIENT_STANDIN* gSTANDIN = nullptr;
}

void KOLT_CLIENT_SET_STANDIN(const KOLT_CLIENT_STANDIN* standin) { gSTANDIN = standin; }

bool KOLT_CLIENT_OPEN(u32 id, const CLS_ADR* server, u32, KOLT_CLIENT_HOOK hook, void* refcon,
                      ConstStringPtr clientName) {
  return gSTANDIN && gSTANDIN->open && gSTANDIN->open(id, server, hook, refcon, clientName);
}

u32 KOLT_CLIENT_TRANSFER(u32 id, const char* source, const char* destination, u32 flags, u32 parameter,
                         u32 userWord) {
  if (!gSTANDIN || !gSTANDIN->transfer || !source || !destination) return 0;
  return gSTANDIN->transfer(id, source, destination, flags, parameter, userWord);
}

void KOLT_CLIENT_CLOSE(u32 id) {
  if (gSTANDIN && gSTANDIN->close) gSTANDIN->close(id);
}
