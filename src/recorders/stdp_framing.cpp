// The framings of the protocol engine: Sony 9-pin, VDCP, AMP over TCP, VideoStore, the
// length-prefixed VACP form and the two Pro-Bel forms. Readers are fed one read at a time and keep
// their state in the port; every byte they store goes through one bounded store. Every frame of a
// read is dispatched in turn: in the controller role the engine gives a frame that answers the
// waiting command to that command, and any other frame to the owner's incoming hook.
#include "recorders/stdp_framing.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/qv_core_error.h"
#include "framework/str.h"

namespace {

constexpr u8 kSTX = 0x02;
constexpr u8 kETX = 0x03;
constexpr u8 kACK = 0x04;
constexpr u8 kNAK = 0x05;
constexpr u8 kDLE = 0x10;
constexpr u8 kPROBEL_ACK = 0x06;  // after a DLE
constexpr u8 kPROBEL_NAK = 0x15;

void _LOG(const std::string& where, i32 code, const std::string& text = "") {
  _STDP_LOG(where.c_str(), code, text.c_str());
}

void _DUMP(const std::string& where, i32 code, const void* data, u32 length) {
  Str255 w;
  QV_PSTR_FROM_C(w, where.c_str());
  QV_CORE_DEBUG(w, code, nullptr, data, i32(length));
}

// Stores one reply byte; false (logged, back to state 0) when the data area is full. The index is
// a byte and stops at 255, inside the record's data area.
static_assert(255 < kSTDP_DATA_MAX);
bool _STORE(StdpPort* port, StdpCommand* rec, u8 b) {
  if (rec->replyIndex >= 255) {
    _LOG("[STDP] Buffer overflow", -1);
    port->parserState = 0;
    return false;
  }
  rec->data[rec->replyIndex++] = b;
  return true;
}

void _START(StdpCommand* rec, u8 first) {
  rec->rawFirst = first;
  rec->replyCommand = 0;
  rec->replyCommand2 = 0;
  rec->replyCount = 0;
  rec->replyIndex = 0;
  rec->longLength = 0;
}

u8 _SUM(const u8* b, u32 n) {
  u8 s = 0;
  for (u32 i = 0; i < n; ++i) s = u8(s + b[i]);
  return s;
}

std::string _PORT_NAME(StdpPort* port) {
  if (!port->pipe) return "";
  const u8* n = port->pipe->address.serialName;
  return std::string(reinterpret_cast<const char*>(n + 1), n[0] > 32 ? 32 : n[0]);
}

// A frame whose checksum does not match is dropped; the controller's deadline resends.
bool _CHECKSUM_OK(StdpPort* port, bool ok, const char* where) {
  if (ok) return true;
  ++port->badFrames;
  _LOG(where, -1, "frame dropped (" + std::to_string(port->badFrames) + " so far)");
  return false;
}

// Logs each bit of a negative acknowledge and hands it to the completion as code 10 with the byte
// as data. A command with a resend bit stays current and is written again; its completion is
// marked provisional, so the owner ends its caller's action only on the final outcome.
void _NACK(StdpPort* port, StdpCommand* rec, const char* prefix, bool portNameOnChecksum, bool neverResend) {
  static const struct {
    u8 bit;
    const char* text;
  } kBits[] = {{0x80, "Nack: Timeout"},     {0x40, "Nack: Framing Error"}, {0x20, "Nack: Overrun Error"},
               {0x10, "Nack: Parity Error"}, {0x04, "Nack: Checksum Error"}, {0x01, "Nack: Undefined Cmd"}};
  const u8 nak = rec->replyIndex ? rec->data[0] : 0;
  rec->data[0] = nak;
  for (const auto& b : kBits) {
    if (!(nak & b.bit)) continue;
    _LOG(std::string(prefix) + b.text, -1, b.bit == 0x04 && portNameOnChecksum ? _PORT_NAME(port) : "");
  }
  const bool resend = !neverResend && (nak & kSTDP_NACK_RESEND);
  rec->provisional = resend;
  _STDP_COMPLETE(port, rec, kSTDP_NACK, rec->data, 1);
  rec->provisional = 0;
  if (!resend) _STDP_CMD_PUTBACK(port, rec);
}

// Device role: the received command goes to the owner's incoming hook.
void _INCOMING(StdpPort* port, StdpCommand* rec, u8 command, u8 second, u32 count) {
  rec->command = command;
  rec->command2 = second;
  rec->length = u8(count);
  if (port->incomingHook) port->incomingHook(port, kSTDP_INCOMING, rec, rec->data, count, port->owner);
}

void _REPLY(StdpPort* port, StdpCommand* rec, u32 count) {
  _STDP_COMPLETE(port, rec, kSTDP_REPLY, count ? rec->data : nullptr, count);
  _STDP_CMD_PUTBACK(port, rec);
}

std::string _HEX(const u8* b, u32 n) {
  std::string s;
  char two[3];
  for (u32 i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", b[i]);
    s += two;
  }
  return s;
}

}  // namespace

bool _STDP_FRAMING_SET(StdpPort* port) {
  static const struct {
    u32 protocol;
    u16 tx, rx;
    STDP_WRITER writer;
    STDP_READER reader;
    STDP_DISPATCHER dispatcher;
  } kFramings[] = {
      {kSTDP_VTR, 100, 100, _STDP_VTR_PACKER, _STDP_VTR_PARSER, _STDP_VTR_UNPACKER},
      {kSTDP_VDCP, 120, 255, _STDP_VDCP_PACKER, _STDP_VDCP_PARSER, _STDP_VDCP_UNPACKER},
      {kSTDP_AMP, 250, 250, _STDP_AMP_PACKER, _STDP_AMP_PARSER, _STDP_AMP_UNPACKER},
      {kSTDP_VACP, 120, 120, _STDP_VACP_PACKER, _STDP_VACP_PARSER, _STDP_VACP_UNPACKER},
      {kSTDP_VSR, 120, 120, _STDP_VSR_PACKER, _STDP_VSR_PARSER, _STDP_VSR_UNPACKER},
      {kSTDP_PROBEL, 20, 120, _STDP_PROBEL_PACKER, _STDP_PROBEL_PARSER, _STDP_PROBEL_UNPACKER},
      {kSTDP_PROBEL_DLE, 20, 120, _STDP_PROBEL_PACKER, _STDP_PROBEL_PARSER, _STDP_PROBEL_UNPACKER},
  };
  for (const auto& f : kFramings) {
    if (f.protocol != port->params.protocol) continue;
    port->txSize = f.tx, port->rxSize = f.rx;
    port->writer = f.writer, port->reader = f.reader, port->dispatcher = f.dispatcher;
    return true;
  }
  return false;
}

// ---- Sony 9-pin ----

u16 _STDP_VTR_PACKER(StdpPort* port, StdpCommand* cmd) {
  if (cmd->length > 15 || u16(cmd->length + 3) > port->txSize) return 0;
  u8* t = port->txBuffer;
  u16 n = 0;
  t[n++] = u8(((cmd->command & 0x0F) << 4) | cmd->length);
  t[n++] = cmd->command2;
  std::memcpy(t + n, cmd->data, cmd->length);
  n = u16(n + cmd->length);
  t[n] = _SUM(t, n);
  return u16(n + 1);
}

void _STDP_VTR_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  if (port->params.trace && !port->params.controller) _DUMP("Data", 0, bytes, count);
  for (u16 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parserState) {
      case 0:
        _START(rec, b);
        rec->replyCommand = u8(b >> 4);
        rec->replyCount = u8(b & 0x0F);
        port->parserState = 1;
        break;
      case 1:
        rec->replyCommand2 = b;
        port->parserState = rec->replyCount ? 2 : 3;
        break;
      case 2:
        if (!_STORE(port, rec, b)) break;
        if (rec->replyIndex == rec->replyCount) port->parserState = 3;
        break;
      default: {
        rec->checksum = b;
        port->parserState = 0;
        const u8 sum = u8(rec->rawFirst + rec->replyCommand2 + _SUM(rec->data, rec->replyIndex));
        if (!_CHECKSUM_OK(port, sum == b, "[STDP RS422S] VTR Checksum Error")) break;
        _STDP_FRAME(port, rec);
        break;
      }
    }
  }
}

void _STDP_VTR_UNPACKER(StdpPort* port, StdpCommand* rec) {
  if (rec == port->receive) {
    _INCOMING(port, rec, rec->replyCommand, rec->replyCommand2, rec->replyCount);
    return;
  }
  if (rec->replyCommand == 1 && rec->replyCommand2 == 0x12) {
    _NACK(port, rec, "[STDP RS422S] VTR ", false, false);
    return;
  }
  if (port->params.trace) {
    rec->latency = u32(QV_STOPWATCH_MEASURE(&port->stopwatch, nullptr, 0, 0));
    if (rec->latency > 15) _LOG("[STDP] VTR Data Reply", i32(rec->latency));
    if (rec->replyCount) _DUMP("[STDP] VTR Data Reply", 0, rec->data, rec->replyCount);
  }
  _REPLY(port, rec, rec->replyCount);
}

// ---- VDCP ----

u16 _STDP_VDCP_PACKER(StdpPort* port, StdpCommand* cmd) {
  u8* t = port->txBuffer;
  if (cmd->command == kSTDP_PSEUDO && cmd->command2 == kSTDP_PSEUDO_ACK) {
    t[0] = kACK;
    return 1;
  }
  if (cmd->command == kSTDP_PSEUDO && cmd->command2 == kSTDP_PSEUDO_NACK) {
    t[0] = kNAK;
    t[1] = 0x01;
    return 2;
  }
  if (u32(cmd->length) + 2 > 255 || u32(cmd->length) + 5 > port->txSize) return 0;
  u16 n = 0;
  t[n++] = kSTX;
  t[n++] = u8(cmd->length + 2);
  t[n++] = u8((cmd->command << 4) | (port->params.unit & 0x0F));
  t[n++] = cmd->command2;
  std::memcpy(t + n, cmd->data, cmd->length);
  n = u16(n + cmd->length);
  t[n] = u8(-_SUM(t + 2, u32(n - 2)));
  return u16(n + 1);
}

// The STX-framed readers of VDCP and VideoStore: ACK and NAK bytes alone, or STX, a length, the
// command bytes (VDCP: command and second byte; VideoStore: 0x60 and the command byte), the data and
// a two's-complement checksum. `vsr` picks the VideoStore form.
static void _STDP_STX_PARSE(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count, bool vsr) {
  for (u16 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    bool dispatch = false;
    switch (port->parserState) {
      case 0:
        if (b == kACK) {
          _START(rec, b);
          dispatch = true;
        } else if (b == kNAK) {
          _START(rec, b);
          rec->replyCount = 1;
          port->parserState = 4;
        } else if (b == kSTX) {
          _START(rec, b);
          port->parserState = 1;
        }
        break;
      case 1:
        if (b < 2) {
          port->parserState = 0;  // no room for the command bytes: not a frame
          break;
        }
        rec->longLength = b;  // LEN, for the VideoStore checksum
        rec->replyCount = u8(b - 2);
        port->parserState = 2;
        break;
      case 2:
        if (!vsr) {
          rec->replyCommand = b;
        } else if (b != 0x60) {
          _DUMP("[STDP] VSR Parser out of Sync", 0, bytes, count);
          port->parserState = 0;
          break;
        }
        port->parserState = 3;
        break;
      case 3:
        if (vsr)
          rec->replyCommand = b;
        else
          rec->replyCommand2 = b;
        port->parserState = rec->replyCount ? 4 : 5;
        break;
      case 4:
        if (!_STORE(port, rec, b)) break;
        if (rec->replyIndex < rec->replyCount) break;
        if (rec->rawFirst == kNAK) {
          port->parserState = 0;
          dispatch = true;
        } else {
          port->parserState = 5;
        }
        break;
      default: {
        rec->checksum = b;
        port->parserState = 0;
        const u8 head = vsr ? u8(rec->longLength + 0x60) : rec->replyCommand2;
        const u8 sum = u8(head + rec->replyCommand + _SUM(rec->data, rec->replyIndex) + b);
        dispatch = _CHECKSUM_OK(port, sum == 0, vsr ? "[STDP VSR] Checksum Error" : "[STDP VDCP] Checksum Error");
        break;
      }
    }
    if (!dispatch) continue;
    _STDP_FRAME(port, rec);
  }
}

void _STDP_VDCP_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  _STDP_STX_PARSE(port, rec, bytes, count, false);
}

void _STDP_VDCP_UNPACKER(StdpPort* port, StdpCommand* rec) {
  if (rec == port->receive) {
    const u8 command = rec->rawFirst == kSTX ? rec->replyCommand : rec->rawFirst;
    _INCOMING(port, rec, command, rec->replyCommand2, rec->replyIndex);
    return;
  }
  if (rec->rawFirst == kNAK) {
    _NACK(port, rec, "[STDP VDCP] ", true, false);
    return;
  }
  if (rec->rawFirst == kACK) {
    _REPLY(port, rec, 0);
    return;
  }
  rec->replyCommand = u8(rec->replyCommand >> 4);
  if (port->params.trace && rec->replyIndex) _DUMP("[STDP] VDCP Data Reply", 0, rec->data, rec->replyIndex);
  _REPLY(port, rec, rec->replyIndex);
}

// ---- AMP over TCP ----

u16 _STDP_AMP_PACKER(StdpPort* port, StdpCommand* cmd) {
  std::string line;
  if (cmd->command == kSTDP_PSEUDO && cmd->command2 == kSTDP_PSEUDO_AMP_OPEN) {
    const u8 c = port->params.channel;
    if (c == 0)
      line = "CRAT00014";
    else {
      const std::string body = "204Vtr" + std::to_string(c);
      char count[8];
      std::snprintf(count, sizeof count, "%04u", unsigned(body.size()));
      line = "CRAT" + std::string(count) + body;
    }
  } else if (cmd->command == kSTDP_PSEUDO && cmd->command2 == kSTDP_PSEUDO_AMP_STOP) {
    line = "STOP0000";
  } else {
    u8 frame[4 + kSTDP_DATA_MAX];
    u32 n = 0;
    static const u8 kFormNibble[4] = {0, 0x02, 0x0E, 0x0C};
    const u8 form = cmd->ampForm;
    if (form > 3) return 0;
    u32 dataLength = cmd->length;
    if (form == 0) {
      if (dataLength > 15) return 0;
      frame[n++] = u8((cmd->command << 4) | dataLength);
      frame[n++] = cmd->command2;
    } else {
      dataLength = cmd->fullLength;
      frame[n++] = u8((cmd->command << 4) | kFormNibble[form]);
      frame[n++] = cmd->command2;
      frame[n++] = u8(dataLength >> 8);
      frame[n++] = u8(dataLength);
    }
    if (dataLength > kSTDP_DATA_MAX) return 0;
    std::memcpy(frame + n, cmd->data, dataLength);
    n += dataLength;
    if (form == 2) _DUMP("[STDP] AMP Record Prepare", 0, frame, n);
    char count[8];
    std::snprintf(count, sizeof count, "%04u", unsigned(2 * n));
    line = "CMDS" + std::string(count) + _HEX(frame, n);
  }
  line += '\n';
  if (line.size() > port->txSize) return 0;
  std::memcpy(port->txBuffer, line.data(), line.size());
  return u16(line.size());
}

// One converted byte through the reply state machine.
static bool _STDP_AMP_BYTE(StdpPort* port, StdpCommand* rec, u8 b) {
  switch (port->parserState) {
    case 0:
      _START(rec, b);
      rec->replyCommand = u8(b >> 4);
      rec->replyCount = u8(b & 0x0F);
      port->parserState = 1;
      return false;
    case 1:
      rec->replyCommand2 = b;
      port->parserState = 0;
      if (rec->rawFirst == 0x10 && b == 0x01) {
        rec->replyCount = 0;
        return true;
      }
      if (rec->rawFirst == 0x11 && b == 0x12) {
        rec->replyCount = 1;
        port->parserState = 4;
      } else if (rec->rawFirst == 0x82 || rec->rawFirst == 0x8A) {
        port->parserState = 5;
      } else if (rec->replyCount) {
        port->parserState = 4;
      }
      return false;
    case 5:
      rec->longLength = u16(b << 8);
      port->parserState = 6;
      return false;
    case 6:
      rec->longLength = u16(rec->longLength | b);
      rec->replyCount = b;
      port->parserState = rec->replyCount ? 4 : 0;
      return false;
    default:
      if (!_STORE(port, rec, b)) return false;
      if (rec->replyIndex < rec->replyCount) return false;
      port->parserState = 0;
      return true;
  }
}

// Replies are hex text. Digits pair up across reads (a read may end between the two digits of a
// byte); a line feed ends a reply and cuts any half-read frame; carriage returns are skipped.
void _STDP_AMP_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  if (port->params.trace) _DUMP("[STDP] AMP Reply", 0, bytes, count);
  for (u16 i = 0; i < count; ++i) {
    const u8 c = bytes[i];
    if (c == '\r') continue;
    if (c == '\n') {
      port->ampHasNibble = 0;
      port->parserState = 0;
      continue;
    }
    if (!port->ampHasNibble) {
      port->ampNibble = HEX_CHAR2NIBBLE(c);
      port->ampHasNibble = 1;
      continue;
    }
    port->ampHasNibble = 0;
    const u8 b = u8((port->ampNibble << 4) | HEX_CHAR2NIBBLE(c));
    if (!_STDP_AMP_BYTE(port, rec, b)) continue;
    _STDP_FRAME(port, rec);
  }
}

void _STDP_AMP_UNPACKER(StdpPort* port, StdpCommand* rec) {
  if (rec == port->receive) {
    _INCOMING(port, rec, rec->replyCommand, rec->replyCommand2, rec->replyIndex);
    return;
  }
  if (rec->rawFirst == 0x11 && rec->replyCommand2 == 0x12) {
    _NACK(port, rec, "[STDP AMP] ", true, true);
    return;
  }
  if (port->params.trace && rec->replyIndex) _DUMP("[STDP] AMP Data Reply", 0, rec->data, rec->replyIndex);
  _REPLY(port, rec, rec->replyIndex);
}

// ---- VideoStore ----

u16 _STDP_VSR_PACKER(StdpPort* port, StdpCommand* cmd) {
  const bool macro = (cmd->command >> 4) != 6;
  const u32 len = 2u + (macro ? 1u : 0u) + cmd->length;  // 0x60 through the last data byte
  if (len > 255 || len + 3 > port->txSize) return 0;
  u8* t = port->txBuffer;
  u16 n = 0;
  t[n++] = kSTX;
  t[n++] = u8(len);
  t[n++] = 0x60;
  t[n++] = cmd->command;
  if (macro) t[n++] = cmd->command2;
  std::memcpy(t + n, cmd->data, cmd->length);
  n = u16(n + cmd->length);
  t[n] = u8(-_SUM(t + 1, u32(n - 1)));
  return u16(n + 1);
}

void _STDP_VSR_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  _STDP_STX_PARSE(port, rec, bytes, count, true);
}

void _STDP_VSR_UNPACKER(StdpPort* port, StdpCommand* rec) {
  if (rec == port->receive) {
    _INCOMING(port, rec, rec->rawFirst == kSTX ? rec->replyCommand : rec->rawFirst, 0, rec->replyIndex);
    return;
  }
  if (rec->rawFirst == kNAK) {
    _NACK(port, rec, "[STDP VSR] ", false, false);
    return;
  }
  _REPLY(port, rec, rec->replyIndex);
}

// ---- length-prefixed (VACP) ----

u16 _STDP_VACP_PACKER(StdpPort* port, StdpCommand* cmd) {
  u8* t = port->txBuffer;
  if (cmd->command == kSTDP_PSEUDO && cmd->command2 == kSTDP_PSEUDO_ACK) {
    t[0] = kACK;
    return 1;
  }
  if (cmd->command == kSTDP_PSEUDO && cmd->command2 == kSTDP_PSEUDO_NACK) {
    t[0] = kNAK;
    t[1] = cmd->data[0];
    return 2;
  }
  if (u32(cmd->length) + 2 > 255 || u32(cmd->length) + 3 > port->txSize) return 0;
  u16 n = 0;
  t[n++] = u8(cmd->length + 2);
  t[n++] = cmd->command;
  t[n++] = cmd->command2;
  std::memcpy(t + n, cmd->data, cmd->length);
  return u16(n + cmd->length);
}

void _STDP_VACP_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  for (u16 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    bool dispatch = false;
    switch (port->parserState) {
      case 0:
        if (b < 2) break;  // too short to hold the command bytes
        _START(rec, b);
        rec->replyCount = u8(b - 2);
        port->parserState = 1;
        break;
      case 1:
        rec->replyCommand = b;
        port->parserState = 2;
        break;
      case 2:
        rec->replyCommand2 = b;
        port->parserState = rec->replyCount ? 3 : 0;
        dispatch = rec->replyCount == 0;
        break;
      default:
        if (!_STORE(port, rec, b)) break;
        if (rec->replyIndex < rec->replyCount) break;
        port->parserState = 0;
        dispatch = true;
        break;
    }
    if (!dispatch) continue;
    _STDP_FRAME(port, rec);
  }
}

// A controller's reply ends its command with completion 8 like every other framing's: put back
// silently, the command's owner would wait for it to the end.
void _STDP_VACP_UNPACKER(StdpPort* port, StdpCommand* rec) {
  if (rec == port->receive) {
    _INCOMING(port, rec, rec->replyCommand, rec->replyCommand2, rec->replyIndex);
    return;
  }
  _REPLY(port, rec, rec->replyIndex);
}

// ---- Pro-Bel ----

static u16 _STDP_PROBEL_SINGLE_PACK(StdpPort* port, StdpCommand* cmd) {
  if (u32(cmd->length) + 3 > port->txSize) return 0;
  u8* t = port->txBuffer;
  u16 n = 0;
  t[n++] = 0xFF;
  t[n++] = cmd->command;
  std::memcpy(t + n, cmd->data, cmd->length);
  n = u16(n + cmd->length);
  t[n] = u8(u8(-_SUM(t + 1, u32(n - 1))) & 0x7F);
  return u16(n + 1);
}

static u16 _STDP_PROBEL_DLE_PACK(StdpPort* port, StdpCommand* cmd) {
  u8 body[kSTDP_DATA_MAX + 3];
  u32 n = 0;
  body[n++] = cmd->command;
  std::memcpy(body + n, cmd->data, cmd->length);
  n += cmd->length;
  body[n++] = u8(cmd->length + 1);
  body[n] = u8(-_SUM(body, n));
  ++n;
  u8* t = port->txBuffer;
  u32 m = 0;
  auto put = [&](u8 b) {
    if (m < port->txSize) t[m] = b;
    ++m;
  };
  put(kDLE);
  put(kSTX);
  for (u32 i = 0; i < n; ++i) {
    put(body[i]);
    if (body[i] == kDLE) put(kDLE);
  }
  put(kDLE);
  put(kETX);
  return m > port->txSize ? 0 : u16(m);
}

u16 _STDP_PROBEL_PACKER(StdpPort* port, StdpCommand* cmd) {
  return port->params.protocol == kSTDP_PROBEL_DLE ? _STDP_PROBEL_DLE_PACK(port, cmd)
                                                    : _STDP_PROBEL_SINGLE_PACK(port, cmd);
}

static void _STDP_PROBEL_SINGLE_PARSE(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  if (port->params.trace) _DUMP("[STDP] Probel Data", 0, bytes, count);
  for (u16 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (port->parserState != 0 && (b & 0x80)) {
      port->parserState = 0;  // a header byte inside a frame: the frame is abandoned
      continue;
    }
    switch (port->parserState) {
      case 0:
        if (b == 0xFF) port->parserState = 1;
        break;
      case 1:
        if (b == 3 || b == 4 || b == 12) {
          _START(rec, 0xFF);
          rec->replyCommand = b;
          rec->replyCount = 3;
          port->parserState = 2;
        } else {
          port->parserState = 0;
        }
        break;
      case 2:
        if (rec->replyIndex > 100) {
          _DUMP("[STDP] Probel Parser out of Sync", 0, bytes, count);
          port->parserState = 0;
          break;
        }
        if (!_STORE(port, rec, b)) break;
        if (rec->replyIndex == rec->replyCount) port->parserState = 3;
        break;
      default:
        rec->checksum = b;
        port->parserState = 0;
        _STDP_FRAME(port, rec);
        break;
    }
  }
}

// A whole DLE message as stored: the command byte, the data, the byte count, the checksum, DLE
// ETX. It is good when the count is the number of command and data bytes and the checksum makes
// the sum of the command, data, count and checksum bytes zero.
static bool _STDP_PROBEL_DLE_GOOD(const StdpCommand* rec) {
  const u32 n = rec->replyIndex;
  if (n < 5) return false;
  return rec->data[n - 4] == n - 4 && _SUM(rec->data, n - 2) == 0;
}

// Every message the peer sends is acknowledged (DLE ACK) when it is good, or refused (DLE NAK) so
// that the peer sends it again; an acknowledge or a refusal is itself not answered. A lone
// acknowledge or refusal is dispatched at once.
static void _STDP_PROBEL_DLE_PARSE(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  auto store = [&](u8 b) {
    if (!_STORE(port, rec, b)) return false;
    if (rec->replyIndex == 1) rec->replyCommand = b;
    port->lastByte = b;
    return true;
  };
  for (u16 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parserState) {
      case 0:
        if (b == kDLE) {
          _START(rec, b);
          port->parserState = 1;
        }
        break;
      case 1:
        if (b == kPROBEL_ACK || b == kPROBEL_NAK) {
          rec->replyCommand = b;
          port->parserState = 0;
          _STDP_FRAME(port, rec);
        } else if (b == kSTX) {
          port->dlePending = 0;
          port->parserState = 2;
        } else {
          port->parserState = 0;
        }
        break;
      default:
        if (rec->replyIndex >= 255) {
          _DUMP("[STDP] Probel Parser out of Sync", 0, bytes, count);
          port->parserState = 0;
          break;
        }
        if (port->dlePending) {
          port->dlePending = 0;
          if (b == kDLE) {
            store(kDLE);
          } else if (b == kETX) {
            if (store(kDLE) && store(kETX)) {
              port->parserState = 0;
              const bool good = _STDP_PROBEL_DLE_GOOD(rec);
              _STDP_ACK(port, good ? kPROBEL_ACK : kPROBEL_NAK);
              if (_CHECKSUM_OK(port, good, "[STDP] PRO-BEL Checksum Error")) _STDP_FRAME(port, rec);
            }
          } else if (store(kDLE)) {
            store(b);
          }
        } else if (b == kDLE) {
          port->dlePending = 1;
        } else {
          store(b);
        }
        break;
    }
  }
}

// The message a Pro-Bel DLE command is answered with beside the acknowledge: a tally for an
// interrogate, a connected for a connect, a tally dump for a dump request.
static bool _STDP_PROBEL_ANSWERS(const StdpCommand* frame, const StdpCommand* cmd) {
  if (frame->replyIndex == 0) return frame->replyCommand == kPROBEL_ACK || frame->replyCommand == kPROBEL_NAK;
  const u8 got = frame->data[0];
  bool kind = false;
  switch (cmd->command) {
    case 0x01: kind = got == 0x03; break;
    case 0x02: kind = got == 0x04; break;
    case 0x15: kind = got == 0x16 || got == 0x17; break;
    default: break;
  }
  if (!kind) return false;
  // The same matrix and level, and for a crosspoint the same destination, as far as both carry them.
  const u32 n = frame->replyIndex >= 4 ? frame->replyIndex - 4u : 0u;  // command and data bytes
  const u8* d = frame->data;
  if (cmd->length >= 1 && n >= 2 && cmd->data[0] != d[1]) return false;
  if (got == 0x03 || got == 0x04)
    if (cmd->length >= 3 && n >= 4 && (((cmd->data[1] ^ d[2]) & 0x70) || cmd->data[2] != d[3])) return false;
  return true;
}

bool _STDP_FRAMING_ANSWERS(StdpPort* port, const StdpCommand* frame, const StdpCommand* cmd) {
  return port->params.protocol != kSTDP_PROBEL_DLE || _STDP_PROBEL_ANSWERS(frame, cmd);
}

void _STDP_PROBEL_PARSER(StdpPort* port, StdpCommand* rec, const u8* bytes, u16 count) {
  if (port->params.protocol == kSTDP_PROBEL_DLE)
    _STDP_PROBEL_DLE_PARSE(port, rec, bytes, count);
  else
    _STDP_PROBEL_SINGLE_PARSE(port, rec, bytes, count);
}

void _STDP_PROBEL_UNPACKER(StdpPort* port, StdpCommand* rec) {
  const bool single = port->params.protocol != kSTDP_PROBEL_DLE;
  if (single) {
    rec->command = rec->replyCommand;
    const u8 expect = u8(u8(-(rec->replyCommand + _SUM(rec->data, rec->replyIndex))) & 0x7F);
    if (expect != rec->checksum) {
      _DUMP("[STDP] PRO-BEL Checksum Error", -1, rec->data, rec->replyIndex);
      return;
    }
  }
  if (rec == port->receive) {
    _INCOMING(port, rec, rec->replyCommand, 0, rec->replyIndex);
    return;
  }
  _REPLY(port, rec, rec->replyIndex);
}
