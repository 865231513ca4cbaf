// A GPI input to a crosspoint switch through the trigger rules: 1000 rules loaded (event rules on
// other pins and ports, tally and shading rules of other devices, and last the one rule that
// switches), the figure is the time from the port handler's event procedure hearing pin 1 go up to
// the Set Cross reaching the simulated router's driver. Beside it, in the same run, a plain loop
// over the same 1000 rules that matches them the same way and calls the router directly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/qv_server.h"
#include "routers/ioport.h"
#include "routers/mtx.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/devman_ctl.h"
#include "server/devman_ext.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kRULES = 1000;
constexpr u32 kPORT = 601, kROUTER = 1001;

u32 _DATA(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

struct Installation {
  QV_SERVER* server = nullptr;
  DEVMAN_DEVICE* port = nullptr;
  DEVMAN_DEVICE* router = nullptr;

  Installation() {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    if (!_Mac_STARTUP(MakeTempHome(tmpl)) || !CLS_INIT()) std::abort();
    SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, _DATA, nullptr, nullptr);
    if (!server) std::abort();
    DEVMAN_INIT(server, &server->dataFolder, 0, 0);
    MED_INFO p{}, r{};
    p.id = kPORT;
    p.type = kMED_TYPE_IOPORT;
    r.id = kROUTER;
    r.type = kMED_TYPE_ROUTER;
    DEVMAN_DEVICE_INIT_PREFS(&p);
    DEVMAN_DEVICE_INIT_PREFS(&r);
    port = DEVMAN_DEVICE_NEW(&p);
    router = DEVMAN_DEVICE_NEW(&r);
    if (!port || !port->opened || !router || !router->opened) std::abort();
    LoadRules();
  }

  static DEVTRIGGER Rule(u16 kind) {
    DEVTRIGGER t{};
    t.kind = kind;
    QVS_INIT(&t.slots);
    return t;
  }
  static void LoadRules() {
    std::vector<DEVTRIGGER> rules;
    for (u32 i = 0; rules.size() < kRULES - 1; ++i) {
      DEVTRIGGER t = Rule(u16(1 + i % 3));
      t.sourceDevice = t.kind == kDEVTRIGGER_EVENT ? (i % 2 ? kPORT : 9000 + i) : 9000 + i;
      t.sourcePin = u16(2 + i % 40);  // never pin 1
      t.sourceState = 1;
      t.targetDevice = t.kind == kDEVTRIGGER_EVENT ? kROUTER : 9000 + i;
      t.inputPin = u16(2 + i % 40);
      t.param1 = 7;
      t.param2 = 3;
      t.param3 = 1;
      rules.push_back(t);
    }
    DEVTRIGGER hit = Rule(kDEVTRIGGER_EVENT);
    hit.sourceDevice = kPORT;
    hit.sourcePin = 1;
    hit.sourceState = 1;
    hit.targetDevice = kROUTER;
    hit.param1 = 5;
    hit.param3 = 1;
    rules.push_back(hit);
    MEM_DISPOSE_PTR(&gDEVMAN.triggers);
    gDEVMAN.triggers = static_cast<u8*>(MEM_NEW_PTR(u32(rules.size() * sizeof(DEVTRIGGER)), kMEM_CLEAR));
    if (!gDEVMAN.triggers) std::abort();
    std::memcpy(gDEVMAN.triggers, rules.data(), rules.size() * sizeof(DEVTRIGGER));
    gDEVMAN.triggerCount = u32(rules.size());
  }
  DEVTRIGGER* Rules() const { return reinterpret_cast<DEVTRIGGER*>(gDEVMAN.triggers); }
  MtxRouter* Router() const { return static_cast<MtxRouter*>(router->driver); }
};

Installation& Get() {
  static Installation installation;
  return installation;
}

// The source alternates, so that every switch changes the crosspoint.
void BM_GpiToSetCross_TriggerRules(benchmark::State& state) {
  Installation& in = Get();
  u16 source = 1;
  for (auto _ : state) {
    source = source == 1 ? 2 : 1;
    in.Rules()[kRULES - 1].param2 = source;
    _DEVMAN_DEVICE_IOPORT_EVNT(static_cast<IoportDevice*>(in.port->driver), kIOPORT_EVENT_PIN, 1, 1, in.port);
    u16 now = 0;
    MTX_GET_CROSS(in.Router(), 5, &now, 1);
    if (now != source) state.SkipWithError("the switch did not reach the router");
  }
  state.SetItemsProcessed(i64(state.iterations()));
}

void BM_GpiToSetCross_PlainLoop(benchmark::State& state) {
  Installation& in = Get();
  u16 source = 1;
  for (auto _ : state) {
    source = source == 1 ? 2 : 1;
    DEVTRIGGER* rules = in.Rules();
    rules[kRULES - 1].param2 = source;
    for (u32 i = 0; i < kRULES; ++i) {
      const DEVTRIGGER& r = rules[i];
      if (r.kind != kDEVTRIGGER_EVENT || r.sourceDevice != kPORT || r.sourcePin != 1 || r.sourceState != 1) continue;
      QVT now;
      QVT_GET(&now);
      if (!QVS_QVT_IN_SLOT(&now, &r.slots)) continue;
      MTX_SET_CROSS(in.Router(), r.param1, r.param2, r.param3, 0);
    }
    u16 now = 0;
    MTX_GET_CROSS(in.Router(), 5, &now, 1);
    if (now != source) state.SkipWithError("the switch did not reach the router");
  }
  state.SetItemsProcessed(i64(state.iterations()));
}

BENCHMARK(BM_GpiToSetCross_TriggerRules);
BENCHMARK(BM_GpiToSetCross_PlainLoop);

}  // namespace
