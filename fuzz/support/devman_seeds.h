// Client messages as a client of the device server builds them, for seeds: host records put in
// wire order by the records' own swaps, and the runs of messages the device manager programs read.
#pragma once

#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "fuzz_seeds.h"
#include "server/devman_msg.h"

template <typename T>
inline FuzzBytes FUZZ_RECORD_BYTES(const T& record) {
  const u8* p = reinterpret_cast<const u8*>(&record);
  return FuzzBytes(p, p + sizeof record);
}

// A command block with its extra data, as a client sends it (header swapped, extra as given).
inline FuzzBytes FUZZ_DEVMAN_CMD(u16 code, u16 subCode = 0, u16 mode = kDEVMAN_MODE_NOW, u32 param1 = 0,
                                 u32 param2 = 0, const FuzzBytes& extra = {}, u32 deviceId = 0, u32 captureId = 0) {
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(u32(extra.size()));
  if (!cmd) return {};
  cmd->deviceId = deviceId;
  cmd->captureId = captureId;
  cmd->code = code;
  cmd->subCode = subCode;
  cmd->mode = mode;
  cmd->param1 = param1;
  cmd->param2 = param2;
  cmd->resultToken = 1;
  if (mode == kDEVMAN_MODE_DELAY || mode == kDEVMAN_MODE_TC) cmd->time = QVT{0, 0, 2, 0, 0};
  if (!extra.empty()) std::memcpy(DEVMAN_CMD_EXTRA(cmd), extra.data(), extra.size());
  const u32 size = DEVMAN_CMD_SIZE(cmd);
  _DEVMAN_SWIXEL_CMD(cmd);
  const u8* p = reinterpret_cast<const u8*>(cmd);
  FuzzBytes out(p, p + size);
  MEM_DISPOSE_PTR(&cmd);
  return out;
}

// A Clip Load's extension for a container entry, swapped as the client swaps it.
inline FuzzBytes FUZZ_DEVMAN_CLIPSTUFF(u32 entryId, u32 clientKey, u32 flags = 0) {
  CLIPSTUFF c{};
  c.entryId = entryId;
  c.clientKey = clientKey;
  c.flags = flags;
  c.out = SMPTERec{0, 0, 10, 0};
  _DEVMAN_SWIXEL_CLIPSTUFF(&c);
  return FUZZ_RECORD_BYTES(c);
}

inline FuzzBytes FUZZ_DEVMAN_CLIP_SYNC(std::initializer_list<u32> entries, u32 deviceId) {
  FuzzBytes out;
  for (u32 e : entries) {
    DEVMAN_CLIP_SYNC_REC r{e, 0, deviceId};
    _DEVMAN_SWIXEL_CLIP_SYNC(&r);
    const FuzzBytes b = FUZZ_RECORD_BYTES(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}
