// Control devices in the device manager with their real drivers: the current router on its
// simulated make, the Rudodud router on its "Dummy" protocol, GPI/GPO ports on the simulated I/O
// board (whose first eight inputs are the modifier keys), a local-only fader and a titler behind a
// fake. Commands go through the command layer as a client's would; trigger rules are put straight
// into the manager's rule array.
#pragma once

#include <string>
#include <vector>

#include "cmd_fixture.h"
#include "framework/dt.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "platform/os_keys.h"
#include "routers/fader.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "routers/mtx.h"
#include "routers/sct.h"
#include "server/devman_ctl.h"
#include "server/devman_ext.h"

// A rule of the kind, active at every hour of every day.
inline DEVTRIGGER Rule(u16 kind) {
  DEVTRIGGER r{};
  r.kind = kind;
  QVS_INIT(&r.slots);
  return r;
}

class CtlTest : public CmdTest {
 protected:
  void SetUp() override {
    OS_KEYS_SET_MODIFIER_STATE(0);
    CmdTest::SetUp();
  }
  void TearDown() override {
    CmdTest::TearDown();
    OS_KEYS_SET_MODIFIER_STATE(0);
  }

  static MED_INFO Typed(const char* name, u32 id, u16 type) {
    MED_INFO i = Info(name, id, type);
    DEVMAN_DEVICE_INIT_PREFS(&i);
    return i;
  }
  // A current router on the simulated make: four levels of 64 by 64.
  DEVMAN_DEVICE* Router(u32 id, const char* name = "Router") {
    MED_INFO i = Typed(name, id, kMED_TYPE_ROUTER);
    return DEVMAN_DEVICE_NEW(&i);
  }
  // A Rudodud router on the "Dummy" protocol, 16 by 16 on four layers, switching at the next idle.
  DEVMAN_DEVICE* Rudodud(u32 id, const char* name = "Rudodud", u16 outputs = 16) {
    MED_INFO i = Typed(name, id, kMED_TYPE_RUDODUD);
    auto* s = reinterpret_cast<MtrxSettings*>(i.settings);
    s->layers = 4;
    s->outputs = outputs;
    s->inputs = 16;
    return DEVMAN_DEVICE_NEW(&i);
  }
  // A GPI/GPO port on the simulated 48-pin board; groups in outputMask are outputs.
  DEVMAN_DEVICE* Port(u32 id, u32 outputMask = 0x3E, const char* name = "GPI") {
    MED_INFO i = Typed(name, id, kMED_TYPE_IOPORT);
    auto* s = reinterpret_cast<IoportSettings*>(i.settings);
    s->kind = kIOPORT_PCL731;
    s->outputMask = outputMask;
    return DEVMAN_DEVICE_NEW(&i);
  }
  DEVMAN_DEVICE* Fader(u32 id) {
    MED_INFO i = Typed("Fader", id, kMED_TYPE_FADER);
    return DEVMAN_DEVICE_NEW(&i);
  }

  // Runs a command on the device as a client would and answers its result block (or nullptr).
  DEVMAN_CMD* Run(DEVMAN_DEVICE* d, u16 code, u32 p1 = 0, u32 p2 = 0, u32 p3 = 0, u32 p4 = 0,
                  const char* text = nullptr) {
    const u32 cap = Capture(peer, d->info.id);
    if (!cap) return nullptr;
    const u32 seq = Send(Block(cap, code, kDEVMAN_MODE_NOW, 77, [&](DEVMAN_CMD* c) {
      c->param1 = p1;
      c->param2 = p2;
      c->param3 = p3;
      c->param4 = p4;
      if (text) QV_PSTR_FROM_C(c->resultText, text, 63);
    }));
    if (!ServeUntil([&] { return ResultFor(seq) != nullptr; })) return nullptr;
    return ResultFor(seq);
  }

  // Runs a command on the device at once, without a client and without its idle.
  static void Execute(DEVMAN_DEVICE* d, u16 code, u32 p1 = 0, u32 p2 = 0, u32 p3 = 0) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
    c->code = code;
    c->param1 = p1;
    c->param2 = p2;
    c->param3 = p3;
    c->device = d->handle;
    ASSERT_TRUE(DEVMAN_DEVICE_CMD_EXECUTE(d, c));
  }
  // Idle passes: the manager's (handlers' idle) and the core's (the Rudodud router's shared idle).
  void Idle(int n = 3) {
    for (int i = 0; i < n; ++i) {
      _QV_CORE_YIELD_TO_CORE(0);
      DEVMAN_IDLE();
    }
  }
  // Presses the modifier keys that drive the simulated board's pins 1 to 8, and lets it poll.
  void Keys(u8 keys) {
    OS_KEYS_SET_MODIFIER_STATE(keys);
    Idle();
  }

  static u16 Cross(DEVMAN_DEVICE* router, u16 destination, u16 level) {
    u16 s = 0;
    if (DEVMAN_MED_TYPE_READ(router->info.type) == kMED_TYPE_ROUTER) {
      MTX_GET_CROSS(static_cast<MtxRouter*>(router->driver), destination, &s, level);
      return s;
    }
    auto* m = static_cast<MtrxDevice*>(router->driver);
    return m->state[u32(level - 1) * m->settings.outputs + destination - 1].source;
  }
  static bool Pin(DEVMAN_DEVICE* port, i16 pin) {
    return IOPORT_GET_STATE(static_cast<IoportDevice*>(port->driver), pin) != 0;
  }

  // ---- rules ----
  std::vector<DEVTRIGGER> rules;
  // Makes the collected rules the manager's array.
  void Load() {
    MEM_DISPOSE_PTR(&gDEVMAN.triggers);
    gDEVMAN.triggerCount = u32(rules.size());
    if (rules.empty()) return;
    gDEVMAN.triggers = static_cast<u8*>(MEM_NEW_PTR(u32(rules.size() * sizeof(DEVTRIGGER)), kMEM_CLEAR));
    std::memcpy(gDEVMAN.triggers, rules.data(), rules.size() * sizeof(DEVTRIGGER));
  }
  static DEVTRIGGER* Loaded(u32 i) { return reinterpret_cast<DEVTRIGGER*>(gDEVMAN.triggers) + i; }
  // A schedule whose only slot is the current hour of today's weekday.
  static QVS ThisHour() {
    QVS s;
    QVS_INIT(&s);
    QVT now;
    QVT_GET(&now);
    const int today = DT_DOW(i32(now.day)) - 1;
    const SMPTERec empty = SMPTE_REC(kQVS_EMPTY);
    for (int d = 0; d < 7; ++d) s.slots[d][0].start = s.slots[d][0].end = empty;
    s.slots[today][0].start = SMPTE_REC(SMPTE_MAKE(now.hour, 0, 0, 0));
    s.slots[today][0].end = SMPTE_REC(SMPTE_MAKE(now.hour, 59, 59, 0));
    return s;
  }
};
