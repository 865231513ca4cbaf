// A player setup record as the player benchmarks store them: type, name, device id and flags.
#pragma once

#include "framework/str.h"
#include "players/mpr.h"

inline DEVSETUP BENCH_MPR_SETUP(u16 type, const char* name, u32 id, u32 flags = 0) {
  DEVSETUP s{};
  s.type = type;
  QV_PSTR_FROM_C(s.name, name);
  s.deviceId = id;
  s.flags = flags;
  return s;
}
