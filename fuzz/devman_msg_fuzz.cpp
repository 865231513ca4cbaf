// Device server messages from outside (clients, partner servers, the devices file): any bytes
// through every record decoder and every byte-order swap. Nothing may read or write out of bounds,
// every swap must undo itself, and every decoded text must fit its slot.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/mem.h"
#include "server/devman_msg.h"
#include "server/devman.h"
#include "support/devman_seeds.h"

namespace {

// Any bytes as one record: swapping twice gives the same bytes back.
template <typename T, typename Swap>
void _SWAP_TWICE(const uint8_t* data, size_t size, Swap swap) {
  if (size < sizeof(T)) return;
  T a, b;
  std::memcpy(&a, data, sizeof a);
  b = a;
  swap(&a);
  swap(&a);
  if (std::memcmp(&a, &b, sizeof a) != 0) __builtin_trap();
}

void _FITS(const u8* slot, u32 slotSize) {
  if (slot[0] > slotSize - 1) __builtin_trap();
  Str255 text;
  DEVMAN_TEXT_GET(slot, slotSize, text);
  if (text[0] != slot[0]) __builtin_trap();
}

}  // namespace

// Seeds: each record as a peer sends it, made from the host record by its own swap: the default
// device description, a device list of two, a capture reply, a status message, a command block
// with a clip extension, a capture request and a file registration.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    MED_INFO info{};
    DEVMAN_DEVICE_INFO_DEFAULT(&info);
    MED_INFO wire = info;
    _DEVMAN_SWIXEL_MED_INFO(&wire);
    FUZZ_SEED("med-info", FUZZ_RECORD_BYTES(wire));
    FuzzBytes list = FUZZ_RECORD_BYTES(wire);
    list.insert(list.end(), list.begin(), list.end());
    FUZZ_SEED("device-list", list);
    DEV_CAP cap{};
    cap.captureId = 7;
    cap.usage = 2;
    cap.info = info;
    cap.status.type = info.type;
    _DEVMAN_SWIXEL_DEV_CAP(&cap);
    FUZZ_SEED("dev-cap", FUZZ_RECORD_BYTES(cap));
    DEVMAN_STATUS_MSG status{};
    status.deviceId = info.id;
    status.captureId = 7;
    status.status.type = info.type;
    _DEVMAN_SWIXEL_STATUS(&status);
    FUZZ_SEED("status", FUZZ_RECORD_BYTES(status));
    FUZZ_SEED("clip-load", FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CLIP_LOAD, 0, kDEVMAN_MODE_NOW, 0, 0, FUZZ_DEVMAN_CLIPSTUFF(3, 9)));
    DEVMAN_CAPTURE_REQ req{};
    req.deviceId = info.id;
    req.usage = 1;
    DEVMAN_TEXT_SET(req.user, sizeof req.user, reinterpret_cast<const u8*>("\x06" "client"));
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    FUZZ_SEED("capture-req", FUZZ_RECORD_BYTES(req));
    DEVMAN_FILE_REG_MSG reg{};
    reg.kind = 1;
    DEVMAN_TEXT_SET(reg.disk, sizeof reg.disk, reinterpret_cast<const u8*>("\x05" "Media"));
    DEVMAN_TEXT_SET(reg.file, sizeof reg.file, reinterpret_cast<const u8*>("\x08" "take.mov"));
    reg.flags = kDEVMAN_FILE_REG_MARK;
    _DEVMAN_SWIXEL_FILE_REG(&reg, true);
    FUZZ_SEED("file-reg", FUZZ_RECORD_BYTES(reg));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  const u32 size = length > 0xFFFFFF ? 0xFFFFFF : u32(length);

  _SWAP_TWICE<MED_INFO>(data, size, _DEVMAN_SWIXEL_MED_INFO);
  _SWAP_TWICE<MED_STATUS>(data, size, _DEVMAN_SWIXEL_MED_STATUS);
  _SWAP_TWICE<DEV_CAP>(data, size, _DEVMAN_SWIXEL_DEV_CAP);
  _SWAP_TWICE<DEVMAN_STATUS_MSG>(data, size, _DEVMAN_SWIXEL_STATUS);
  _SWAP_TWICE<DEVMAN_CMD>(data, size, _DEVMAN_SWIXEL_CMD);
  _SWAP_TWICE<CLIPSTUFF>(data, size, _DEVMAN_SWIXEL_CLIPSTUFF);
  _SWAP_TWICE<CONTAINER_CON>(data, size, _DEVMAN_SWIXEL_CONTAINER_CON);
  _SWAP_TWICE<DEVMAN_CAPTURE_REQ>(data, size, _DEVMAN_SWIXEL_CAPTURE_REQ);
  _SWAP_TWICE<DEVMAN_REC_FORMAT>(data, size, _DEVMAN_SWIXEL_REC_FORMAT);
  _SWAP_TWICE<DEVMAN_ENTRY_ID_MSG>(data, size, _DEVMAN_SWIXEL_ENTRY_ID);
  _SWAP_TWICE<DEVMAN_CLIP_SYNC_REC>(data, size, _DEVMAN_SWIXEL_CLIP_SYNC);
  _SWAP_TWICE<DEVMAN_FILE_REG_MSG>(data, size, [](DEVMAN_FILE_REG_MSG* m) { _DEVMAN_SWIXEL_FILE_REG(m, true); });
  _SWAP_TWICE<DEVMAN_FILE_REG_MSG>(data, size, [](DEVMAN_FILE_REG_MSG* m) { _DEVMAN_SWIXEL_FILE_REG(m, false); });

  MED_INFO info;
  if (DEVMAN_DECODE_MED_INFO(data, size, &info)) {
    _FITS(info.name, sizeof info.name);
    _FITS(info.description, sizeof info.description);
    _FITS(info.connection, sizeof info.connection);
  }
  // The devices list: every whole record, and one past the end must be refused.
  const u32 devices = DEVMAN_COUNT_RECORDS(size, sizeof(MED_INFO));
  for (u32 k = 0; k < devices; ++k)
    if (!DEVMAN_DECODE_MED_INFO_AT(data, size, k, &info)) __builtin_trap();
  if (DEVMAN_DECODE_MED_INFO_AT(data, size, devices, &info)) __builtin_trap();

  MED_STATUS status;
  if (DEVMAN_DECODE_MED_STATUS(data, size, &status)) _FITS(status.clipName, sizeof status.clipName);
  DEV_CAP cap;
  if (DEVMAN_DECODE_DEV_CAP(data, size, &cap)) {
    _FITS(cap.info.name, sizeof cap.info.name);
    _FITS(cap.status.clipName, sizeof cap.status.clipName);
  }
  DEVMAN_STATUS_MSG msg;
  if (DEVMAN_DECODE_STATUS(data, size, &msg)) _FITS(msg.status.clipName, sizeof msg.status.clipName);
  DEVMAN_CAPTURE_REQ req;
  if (DEVMAN_DECODE_CAPTURE_REQ(data, size, &req)) {
    _FITS(req.user, sizeof req.user);
    _FITS(req.deviceName, sizeof req.deviceName);
  }
  DEVMAN_ENTRY_ID_MSG entry;
  DEVMAN_DECODE_ENTRY_ID(data, size, &entry);
  u32 word;
  DEVMAN_DECODE_U32(data, size, &word);
  CLIPSTUFF clip;
  if (DEVMAN_DECODE_CLIPSTUFF(data, size, &clip)) _FITS(clip.name, sizeof clip.name);
  DEVMAN_FILE_REG_MSG reg;
  const u32 form = DEVMAN_DECODE_FILE_REG(data, size, &reg);
  if (form) {
    if (form > size) __builtin_trap();
    _FITS(reg.disk, sizeof reg.disk);
    _FITS(reg.file, sizeof reg.file);
  }
  const u32 clips = DEVMAN_COUNT_RECORDS(size, sizeof(DEVMAN_CLIP_SYNC_REC));
  DEVMAN_CLIP_SYNC_REC sync;
  for (u32 k = 0; k < clips && k < 64; ++k)
    if (!DEVMAN_DECODE_CLIP_SYNC_AT(data, size, k, &sync)) __builtin_trap();
  if (DEVMAN_DECODE_CLIP_SYNC_AT(data, size, clips, &sync)) __builtin_trap();
  const u32 formats = DEVMAN_COUNT_RECORDS(size, sizeof(DEVMAN_REC_FORMAT));
  DEVMAN_REC_FORMAT format;
  for (u32 k = 0; k < formats && k < 64; ++k)
    if (DEVMAN_DECODE_REC_FORMAT_AT(data, size, k, &format)) _FITS(format.name, sizeof format.name);

  // A command block as the server takes it: decoded, its texts, its clip extension, sent back.
  DEVMAN_CMD* cmd = DEVMAN_DECODE_CMD(data, size);
  if (cmd) {
    if (DEVMAN_CMD_SIZE(cmd) > size || MEM_GET_SIZE_PTR(cmd) != DEVMAN_CMD_SIZE(cmd)) __builtin_trap();
    _FITS(cmd->resultText, sizeof cmd->resultText);
    Str255 text;
    DEVMAN_CMD_TO_STRING(cmd, text);
    if (CLIPSTUFF* stuff = DEVMAN_CMD_CLIPSTUFF(cmd)) {
      _DEVMAN_SWIXEL_CLIPSTUFF(stuff);
      DEVMAN_CLAMP_CLIPSTUFF(stuff);
      _FITS(stuff->name, sizeof stuff->name);
    }
    if (u8* extra = DEVMAN_CMD_EXTRA(cmd)) extra[cmd->extraSize - 1] ^= 1;  // the whole extra is ours
    _DEVMAN_SWIXEL_CMD(cmd);
    MEM_DISPOSE_PTR(&cmd);
  }
  return 0;
}
