// The pairing's messages of any size and content: handshake replies (37) and ping replies (39)
// from the partner through the connection's data hook, in every state and with either role, and
// handshake and ping requests (36, 38) offered to the message server's part. Nothing may read
// beyond a block, leak one, or leave the pairing in a state it has no name for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "server/base_master_slave.h"
#include "support/framework_start.h"
#include "support/fuzz_messages.h"
#include "support/fuzz_seeds.h"

namespace {

BASE_MS* gContext = nullptr;

const u32 kCODES[] = {kBASE_MS_HANDSHAKE_REPLY, kBASE_MS_PING_REPLY, kBASE_MS_HANDSHAKE, kBASE_MS_PING, 40};
const u32 kSTATES[] = {kBASE_MS_STARTING, kBASE_MS_MASTER, kBASE_MS_COPYING, kBASE_MS_TRACKING, kBASE_MS_ERROR};
const u32 kROLES[] = {kBASE_MS_ROLE_MASTER, kBASE_MS_ROLE_SLAVE, 0};

FuzzBytes _HANDSHAKE(u8 enabled, u32 state, u32 role) {
  BASE_MS_HANDSHAKE_REC r{};
  r.enabled = enabled;
  r.state = state;
  r.role = role;
  r.baseId = FOURCC("DSDB");
  FuzzBytes out(sizeof r);
  BASE_MASTER_SLAVE_ENCODE_HANDSHAKE(&r, out.data());
  return out;
}

// Seeds: a slave meeting its master, a master meeting a slave that took over, two masters, a
// partner not set up, and a ping reply.
void _SEEDS() {
  struct {
    const char* name;
    u8 setup;
    FuzzBytes reply;
  } seeds[] = {
      {"slave-meets-master", 0x01, _HANDSHAKE(1, kBASE_MS_MASTER, kBASE_MS_ROLE_MASTER)},
      {"master-meets-new-master", 0x10, _HANDSHAKE(1, kBASE_MS_MASTER, kBASE_MS_ROLE_SLAVE)},
      {"two-masters", 0x00, _HANDSHAKE(1, kBASE_MS_STARTING, kBASE_MS_ROLE_MASTER)},
      {"partner-off", 0x01, _HANDSHAKE(0, kBASE_MS_STARTING, kBASE_MS_ROLE_MASTER)},
  };
  for (const auto& s : seeds) {
    FuzzBytes run{s.setup};
    FUZZ_PUT_MESSAGE(run, 0, s.reply);
    FUZZ_PUT_MESSAGE(run, 1, {});
    FUZZ_SEED(s.name, run);
  }
}

// The context as a new connection finds it: the state and role the input's first byte chose.
void _RESET(u8 setup) {
  gContext->prefs.enabled = 1;
  gContext->prefs.role = kROLES[(setup & 0x0F) % 3];
  gContext->state = kSTATES[(setup >> 4) % 5];
  gContext->disconnectRequested = 0;
  gContext->takeOverRequested = 0;
  gContext->numPings = 3;
  gContext->redialing = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  if (!CLS_INIT()) std::abort();
  // No settings file: the pairing starts off, without connection; the harness gives it a loop
  // connection that is always on line and delivers nothing on its own.
  gContext = static_cast<BASE_MS*>(BASE_MASTER_SLAVE_INIT(nullptr));
  if (!gContext || gContext->client) std::abort();
  CLS_ADR loop;
  CLS_ADR_INIT(&loop);
  gContext->client = CLS_CLIENT_INIT(_BASE_MASTER_SLAVE_DATA, nullptr, nullptr, gContext);
  if (!gContext->client || !CLS_CLIENT_OPEN(gContext->client, &loop)) std::abort();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The input: a setup byte (role, state), then a run of messages: a control byte choosing the
// code, two bytes of length, the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  if (!length) return 0;
  _RESET(data[0]);
  size_t at = 1, n = 0;
  u8 control = 0;
  void* block = nullptr;
  while (FUZZ_NEXT_MESSAGE(data, length, &at, &control, &block, &n)) {
    const u32 code = kCODES[control % (sizeof kCODES / sizeof kCODES[0])];
    if (code == kBASE_MS_HANDSHAKE || code == kBASE_MS_PING) {
      if (!BASE_MASTER_SLAVE_HANDLE_SERVER_DATA(code, block, u32(n), gContext->client->pipe)) __builtin_trap();
    } else {
      _BASE_MASTER_SLAVE_DATA(gContext, code, block, u32(n), gContext->client->pipe);
    }
    bool named = false;
    for (u32 s : kSTATES) named |= gContext->state == s;
    if (!named || gContext->copies || gContext->copyCount) __builtin_trap();
  }
  // The log lines of this input are written before the next one.
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
