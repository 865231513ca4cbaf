// Any byte stream as a Rudodud router's replies, in chunks of varying length, to the device's reply
// parser of every protocol type (the receive buffer of the request, or the stream buffer of the
// GVG Native and Leitch types), with a command queued for a random output so that reports are held
// back too. Nothing may read past a buffer or touch a crosspoint the device does not have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/qv_core_error.h"
#include "support/framework_start.h"
#include "routers/mtrx.h"
#include "support/fuzz_seeds.h"

namespace {

void Ignore(MtrxDevice*, u16, i16, i16, i16, i16, u32, void*) {}

// The protocol type of the first byte: 2 to 12.
u16 Type(uint8_t b) { return u16(2 + b % 11); }

void Append(MtrxDevice* d, const uint8_t* bytes, size_t n) {
  if (d->streamCount >= sizeof d->stream) d->streamCount = 0;
  const size_t room = sizeof d->stream - d->streamCount;
  const size_t take = n < room ? n : room;
  std::memcpy(d->stream + d->streamCount, bytes, take);
  d->streamCount = u16(d->streamCount + take);
}

}  // namespace

// Seeds: well-formed replies of each type in small chunks, for a status request and a command.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    struct Seed {
      const char* name;
      u16 type;
      FuzzBytes reply;
    };
    const std::string jq = std::string("\x01N0JQ\t0004\t00\t00000009") + "XX\x04";
    const std::string leitch = "Level 0\r\n 1:2 3:4\r\n>";
    const Seed seeds[] = {
        {"slx", 2, {'\r', '\n', 'O', 'K', '\r', '\n'}},
        {"sony", 4, {0x02, 0x07, 0x31, 0x00, 0x01, 0x71, 0x00, 0x21, 0x03, 0x32}},
        {"sony-pairs", 4, {0x02, 0x08, 0x31, 0x00, 0x01, 0x72, 0x04, 0x02, 0x16, 0x03, 0x35}},
        {"nuvra", 6, {0x02, 0x01, 0x05, 0x04, 0x00, 0x02, 0x04, 0x06}},
        {"gvg-performer", 7, {'\r', '0', '1', '1', '2', 'x', 'x', 'S', 'x', '0', '1', '0', '2', '0', '3'}},
        {"gvg-native", 8, FuzzBytes(jq.begin(), jq.end())},
        {"leitch", 9, FuzzBytes(leitch.begin(), leitch.end())},
        {"pesa", 10, {'0', '0', '7', '.', '.', '0', '1', '2', '\r', '\n'}},
        {"stx", 11, {0x02, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', '0', '7', 0x03}},
        {"three-byte", 12, {0xA0, 0x02, 0x04, 0x90, 0x03, 0x01}},
    };
    for (const Seed& s : seeds) {
      const uint8_t pick = uint8_t(s.type - 2);
      FuzzBytes chunked;
      for (size_t at = 0; at < s.reply.size(); at += 4) {
        const size_t n = std::min<size_t>(4, s.reply.size() - at);
        chunked.push_back(uint8_t(n - 1));
        chunked.insert(chunked.end(), s.reply.begin() + long(at), s.reply.begin() + long(at + n));
      }
      FUZZ_SEED((std::string(s.name) + "-status").c_str(), FUZZ_PREFIXED({pick, 16, 7, 3}, chunked));
      FUZZ_SEED((std::string(s.name) + "-command").c_str(), FUZZ_PREFIXED({pick, 16, 16, 2}, chunked));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  MtrxSettings s;
  MTRX_DEFAULT_PREFS(&s);
  s.protocol = kMTRX_LOCAL;
  s.inputs = u16(1 + data[1] % 40);
  s.outputs = u16(1 + data[2] % 40);
  s.layers = u16(1 + data[3] % 4);
  for (int l = 0; l < 4; ++l) {
    s.numIn[l] = u8(data[1] + l);
    s.numOut[l] = u8(data[2] - l);
    s.offsetIn[l] = i16(data[3] % 5 - 2);
    s.offsetOut[l] = i16(data[3] % 7 - 3);
    s.unitAdr[l] = u8(l);
  }
  MtrxDevice* d = MTRX_NEW(nullptr, &s, Ignore, nullptr);
  if (!d) return 0;
  MTRX_SET_CROSS(d, i16(1 + data[2] % 40), 1, i16(data[3] % 3));
  const u16 type = Type(data[0]);
  d->settings.protocol = type;  // the parser alone: no pipe behind it
  MtrxQueueEntry r{};
  r.kind = data[3] & 1 ? kMTRX_Q_STATUS : kMTRX_Q_CROSS;
  r.layer = u16(data[3] % 4);
  r.unit = u8(data[3] % 3);
  size_t pos = 4;
  while (pos < size) {
    const size_t n = std::min<size_t>(size - pos - 0, 1 + data[pos] % 8);
    const uint8_t* chunk = data + pos + 1;
    const size_t have = std::min(n, size - pos - 1);
    pos += 1 + have;
    if (type == 8) {
      Append(d, chunk, have);
      for (int i = 0; i < 4 && d->streamCount; ++i) _MTRX_GVG_UNBUILD_BUF_PARS(d);
      continue;
    }
    if (type == 9) {
      Append(d, chunk, have);
      if (_MTRX_Q_JUDGE(d, &r)) d->streamCount = 0;
      continue;
    }
    const size_t room = sizeof r.rx - r.rxCount;
    const size_t take = have < room ? have : room;
    std::memcpy(r.rx + r.rxCount, chunk, take);
    r.rxCount = u8(r.rxCount + take);
    if (_MTRX_Q_JUDGE(d, &r) || r.rxCount == sizeof r.rx) r.rxCount = 0;
  }
  d->settings.protocol = kMTRX_LOCAL;
  MTRX_DISPOSE(&d);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
