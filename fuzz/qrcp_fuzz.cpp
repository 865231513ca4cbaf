// Arbitrary bytes from a Quantel RCP server: the first bytes choose the link state, the command at
// the head of the queue, the scan state and the line settings; the rest goes to the byte parser.
// Nothing may crash, the receive line never holds more than 255 characters, and every queued
// command keeps its frame inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "players/mpr_qrcp.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

const u16 kSCAN_STATES[] = {0, 1, 2, 3, 4, 50, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 150, 250};
constexpr u8 kSCAN_COUNT = sizeof kSCAN_STATES / sizeof kSCAN_STATES[0];

u8 _SCAN_INDEX(u16 state) {
  for (u8 i = 0; i < kSCAN_COUNT; ++i)
    if (kSCAN_STATES[i] == state) return i;
  return 0;
}

// Seeds: the acknowledgement and a reply line, framed by the driver's own frame builder, to each
// command in the state it is answered in, with checksum mode on and a clip being opened.
void MakeSeeds() {
  struct Seed {
    u8 command;
    u16 scan;
    const char* reply;
  } seeds[] = {
      {0, 0, "DATA Quantel sQ Server"}, {2, 0, "DATA 625 F1"}, {3, 0, "DATA PORT1"}, {3, 0, "ERR"},
      {5, 0, "DATA 1000 250 12"}, {6, 0, "DATA 01:00:00:00"}, {7, 0, "DATA playing 10:00:01:00"},
      {9, 0, "DATA 0"}, {10, 2, "DATA C 123.2.1 V 123                                        Clip"},
      {10, 2, "DATA EB"}, {11, 108, "DATA C 99.1.1 V 0 Old promo"}, {13, 0, "DATA 123.2.1"},
      {14, 0, "DATA 10:00:00:00"}, {15, 4, "DATA 00:01:00:00"}, {16, 3, "DATA News"},
      {23, 102, "DATA 0.0.0"}, {38, 0, "ERR 1 F1.1.1 45 used"}, {38, 0, "DATA F1.1.1"},
      {42, 0, "DATA 00:00:02:00"}, {27, 0, "OK"}, {30, 0, "OK"}, {31, 0, "OK"}, {32, 0, "OK"},
      {33, 0, "OK"}, {36, 0, "OK"}, {39, 0, "OK"}, {41, 0, "OK"}, {12, 0, "OK"}, {31, 0, "ERR"},
  };
  QrcpPrefs prefs{};
  prefs.checksum = 1;
  int n = 0;
  for (const Seed& s : seeds) {
    Str255 text;
    QV_PSTR_FROM_C(text, s.reply);
    u8 frame[kQRCP_MAX_FRAME];
    const u16 length = _MPR_QRCP_BUILD_FRAME(&prefs, text, frame);
    FuzzBytes bytes{0xCA};
    bytes.insert(bytes.end(), frame, frame + length);
    const u8 flags = 0x01 | 0x04 | 0x08 | 0x20 | (n % 2 ? 0x40 : 0) | (s.command >= 38 ? 0x80 : 0);
    FUZZ_SEED(("reply-" + std::to_string(n++)).c_str(),
              FUZZ_PREFIXED({kQRCP_WAIT_ACK, s.command, _SCAN_INDEX(s.scan), flags}, bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  FUZZ_FRAMEWORK_START();
  if (length < 4) return 0;
  static MPR_DEV player;
  std::memset(static_cast<void*>(&player), 0, sizeof player);
  player.setup.type = kMPR_QRCP;
  player.setup.deviceId = 29;
  QrcpPrefs prefs{};
  CLS_ADR_INIT(&prefs.address);
  prefs.checksum = data[3] & 1;
  prefs.portAddressing = (data[3] >> 1) & 1;
  prefs.control = (data[3] >> 2) & 1;
  prefs.watch = (data[3] >> 3) & 1;
  prefs.audio[0] = (data[3] >> 4) & 1;
  prefs.port = 7;
  prefs.deviceId = 3;
  prefs.tempNumber = 8999;
  QrcpDriver* d = _MPR_QRCP_DRV_INIT(&player, &prefs);
  if (!d) std::abort();
  player.driver = d;
  d->state = data[0] % 8;
  d->scan = kSCAN_STATES[data[2] % kSCAN_COUNT];
  d->connected = 1;
  d->remote = 1;
  if (data[1] < kQRCP_COMMANDS) _MPR_QRCP_PARSE_QUEUE_CMD(d, data[1], "1 ARG");
  // A clip open, a record block and a slot under control, so that the replies have work to do.
  if (data[3] & 0x20) {
    d->slots[0].number = 123;
    d->opening = 0;
    d->control = (data[3] & 0x40) ? 0 : kQRCP_NONE;
    d->front = d->control;
    d->recClipRef = (data[3] & 0x80) ? 5 : 0;
    d->recNumber = 45;
  }
  _MPR_QRCP_PARSE_DATA(d, data + 4, u32(length - 4));
  if (d->line[0] > 255) __builtin_trap();
  for (u32 i = 0; i < _MPR_QRCP_QUEUE_COUNT(d); ++i) {
    const QrcpCommand* c = _MPR_QRCP_QUEUE_AT(d, i);
    if (c->index >= kQRCP_COMMANDS || c->length > kQRCP_MAX_FRAME) __builtin_trap();
  }
  if (d->control > kQRCP_NONE || d->front > kQRCP_NONE || d->opening > kQRCP_NONE) __builtin_trap();
  _MPR_QRCP_DRV_KILL(&d);
  player.driver = nullptr;
  return 0;
}
