// What the router drivers share: the serial line they set before the pipe opens, number fields,
// log lines and deadlines.
#include "routers/mtx/mtx_drvr.h"

#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "net/c.h"
#include "framework/str.h"

#include <algorithm>
#include <cstring>

// Gives the router drivers their common ground: preparing the serial line, building and sending
// command frames, logging, and timing the gap after a command. A driver's open sets the router's
// flags and then the line, which it finds by the name in the settings' address; for other kinds of
// address the line step does nothing. Number fields are appended to a frame string that is then
// sent whole. Deadlines are single words owned by the caller, where 0 means none is running.
C_CON* _MTX_DRVR_SERIAL_CON(const MtxSettings* settings) {
  if (!settings || settings->address.kind != kCLS_ADR_SERIAL) return nullptr;
  Str32 name;
  const u8 n = settings->address.serialName[0] > 32 ? 32 : settings->address.serialName[0];
  for (u8 i = 0; i <= n; ++i) name[i] = settings->address.serialName[i];
  name[0] = n;
  const i32 index = C_INDEX_FROM_NAME(name);
  return index >= 0 ? C_CON_FROM_INDEX(u16(index)) : nullptr;
}

// A zero argument keeps the line's present value; the data bits are set in every case.
void _MTX_DRVR_SET_LINE(MtxSettings* settings, u8 speed, u8 parity, u8 stopBits, u8 handshake, u16 packetSize) {
  C_CON* con = _MTX_DRVR_SERIAL_CON(settings);
  if (!con) return;
  con->settings.dataBits = 4;
  if (speed) con->settings.speed = speed;
  if (parity) con->settings.parity = parity;
  if (stopBits) con->settings.stopBits = stopBits;
  if (handshake) con->settings.handshake = handshake;
  if (packetSize) con->packetSize = packetSize;
}

void _MTX_DRVR_SERIAL_LINE(MtxSettings* settings, u8 handshake, bool keepStopBits) {
  _MTX_DRVR_SET_LINE(settings, 0, 1, keepStopBits ? 0 : 1, handshake, 2000);
}

// Level 0 and levels above the maximum fall back to the first record, so the index stays inside
// the array: 3 gives levels[2], 16 gives levels[0].
const MtxLevel& _MTX_DRVR_LEVEL(const MtxSettings* settings, u16 level) {
  return settings->levels[level && level <= kMTX_MAX_LEVELS ? level - 1 : 0];
}

void _MTX_LINE_ADD(MtxLine* line, u8 byte) {
  if (line->length < sizeof line->text) line->text[line->length++] = byte;
}

// Pads to width but never truncates: 7 at width 3 becomes "007", while 1000 with maxWidth 3 is
// refused and leaves out untouched.
bool _MTX_DEC(std::string& out, i32 value, u8 width, u8 maxWidth) {
  if (value < 0) return false;
  std::string digits = std::to_string(value);
  if (digits.size() > maxWidth) return false;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  out += digits;
  return true;
}

// Width 2 takes 255 as "FF" and refuses 256; from width 8 on, every non-negative i32 fits.
bool _MTX_HEX(std::string& out, i32 value, u8 width) {
  if (value < 0 || (width < 8 && value >= (i64(1) << (4 * width)))) return false;
  for (int i = width - 1; i >= 0; --i) out += char(HEX_NIBBLE2CHAR_UPPER(u8(value >> (4 * i))));
  return true;
}

bool _MTX_SEND(MtxRouter* router, const std::string& frame) {
  return frame.size() <= 0xFFFF && _MTX_TXD_BUF(router, frame.data(), u16(frame.size()));
}

void _MTX_DRVR_LOG(MtxRouter* router, const char* where, i32 code, const std::string* text) {
  Str255 w, t;
  QV_PSTR_FROM_C(w, where);
  if (text) {
    t[0] = u8(std::min<std::size_t>(text->size(), 255));
    std::memcpy(t + 1, text->data(), t[0]);
  } else {
    std::memcpy(t, router->settings.name, router->settings.name[0] + 1u);
  }
  QV_CORE_ERROR(w, code, t);
}

void _MTX_DRVR_TRACE(const char* where, const void* bytes, u32 length) {
  Str255 w, t;
  QV_PSTR_FROM_C(w, where);
  t[0] = 0;
  const auto* b = static_cast<const u8*>(bytes);
  // Stops before the length byte can overflow: 85 bytes fill 254 characters, and the rest is
  // dropped.
  for (u32 i = 0; i < length && t[0] + 3 <= 255; ++i) {
    if (i) t[++t[0]] = ' ';
    t[++t[0]] = HEX_NIBBLE2CHAR_UPPER(u8(b[i] >> 4));
    t[++t[0]] = HEX_NIBBLE2CHAR_UPPER(b[i]);
  }
  QV_CORE_MESSAGE(w, 0, t, nullptr, 0, 2);
}

// Clearing the deadline makes an expiry report once.
bool _MTX_DUE(u32* deadline) {
  if (!*deadline || !TIMEOUT_IS_EXPIRED(*deadline)) return false;
  *deadline = 0;
  return true;
}

u8 _MTX_DRVR_OPEN_LINE(MtxRouter* router, MtxSettings* settings, bool queued, u32 privateSize, u8 handshake,
                       bool keepStopBits) {
  router->capability = queued ? u32(kMTX_CAP_ALL_LEVELS) : 0u;
  router->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | (queued ? u32(kMTX_OPEN_QUEUE) : 0u);
  router->privateSize = privateSize;
  _MTX_DRVR_SERIAL_LINE(settings, handshake, keepStopBits);
  return 1;
}

// True means a pause has started: busy stays set, holding the command queue until the driver
// clears it.
bool _MTX_DRVR_ANSWERED(MtxRouter* router, u32* deadline) {
  if (router->settings.pause == 0) {
    router->busy = 0;
    *deadline = 0;
    return false;
  }
  *deadline = TIMEOUT_MARK(router->settings.pause, 0);
  return true;
}
