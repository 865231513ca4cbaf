// The GPI/GPO port device. Every port is one record in the module's list; one shared idle hook
// polls them all. Pins are numbered from 1; a port has at most six groups of eight pins, and every
// pin a caller, a file or a peer names is held to the pins of the port.
#include "routers/ioport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "net/c.h"
#include "platform/os_clock.h"
#include "platform/os_keys.h"
#include "routers/ctl_hook.h"

// All zero until the first IOPORT_NEW, when _IOPORT_LIB_INIT fills it with the simulation. Code
// that calls through it tests the entry for null first, so a partly filled table is tolerated.
IoportBoard gIOPORT_BOARD = {};

namespace {

// Head of the list: IOPORT_NEW appends to it and _FREE unlinks from it.
IoportDevice* gPorts = nullptr;

// Connector pin of the first pin of each group of a PCI-1751.
constexpr i16 k1751_BASE[6] = {1, 10, 19, 35, 44, 53};

constexpr u32 kREFRESH_TICKS = 5 * 60;

// The signed difference keeps this right when the tick counter wraps: mark 0xFFFFFFFE and now 3
// give 5, so the mark has passed. It holds while the two are less than 2^31 ticks apart.
bool _TICK_PASSED(u32 mark, u32 now) { return i32(now - mark) >= 0; }

// Names are P-strings with the length in byte 0; IOPORT_NEW has already held that length to 33.
std::string _WHERE(const IoportDevice* p) {
  return std::string(reinterpret_cast<const char*>(p->settings.name + 1), p->settings.name[0]);
}

void _LOG(const IoportDevice* p, i32 code, const std::string& text) {
  QV_CORE_ERROR_C(_WHERE(p).c_str(), code, text.c_str());
}

// Takes an internal pin, not a connector pin, and checks no range, so callers must pass 1..48. Pin
// 11 gives i = 10, which is bit 2 of byte 1.
u8 _INVERT_BIT(const IoportDevice* p, i16 pin) {
  const int i = pin - 1;
  return u8((p->settings.invert[i >> 3] >> (i & 7)) & 1);
}

// The stored bit without the pin's inversion; IOPORT_GET_STATE adds that.
bool _BIT(const IoportDevice* p, i16 pin) {
  const int i = pin - 1;
  return (p->state[i >> 3] >> (i & 7)) & 1;
}

// ---- the simulated board ----

i32 _SIM_OPEN(i16 board, u32* handle) {
  *handle = u32(board + 1);
  // The handle is one above the board number, so board 0 still gets a nonzero handle; a handle of
  // 0 means no open board to the polling, sending and closing code.
  return 0;
}
i32 _SIM_CLOSE(u32* handle) {
  *handle = 0;
  return 0;
}
// Port 0 mirrors the keyboard modifiers: a bit set in the modifier state reads as a 0 line, which
// _APPLY_LINES takes as an active input. Other ports read 255, all inactive.
i32 _SIM_READ(u32, u16 port, u16* value) {
  *value = port == 0 ? u16(255 - OS_KEYS_MODIFIER_STATE()) : 255;
  return 0;
}
std::string _HEX(u16 v) {
  char b[8];
  std::snprintf(b, sizeof b, "%x", unsigned(v));
  return b;
}
i32 _SIM_WRITE(u32, u16 port, u16 mask, u16 state) {
  QV_CORE_ERROR_C("", 0, ("Dummy ADVANTECH_MIO Set Byte: port = " + std::to_string(port) + ", byte = " +
                          _HEX(u16(state & 0xFF)) + ", mask = " + _HEX(u16(mask & 0xFF)))
                             .c_str());
  return 0;
}
i32 _SIM_MODE(u32, u16 port, u16 direction) {
  QV_CORE_ERROR_C("", 0, ("Dummy ADVANTECH_MIO Set Portmode: port = " + std::to_string(port) + ", mode = " +
                          (direction ? "Out" : "In"))
                             .c_str());
  return 0;
}
i32 _SIM_AO_CONFIG(u32, u16, u16, f32, f32) { return 0; }
i32 _SIM_AO_SCALE(u32, u16, f32, u16* binary) {
  if (binary) *binary = 0;
  return 0;
}
i32 _SIM_AO_VOLTAGE(u32, u16 channel, f32 voltage) {
  char v[32];
  std::snprintf(v, sizeof v, "%g", double(voltage));
  QV_CORE_ERROR_C("", 0, ("Dummy ADVANTECH_MIO Voltage Out: channel = " + std::to_string(channel) +
                          ", voltage = " + v)
                             .c_str());
  return 0;
}

// ---- pins ----

u16 _PINS(const IoportDevice* p) { return u16(p->groups * 8); }

// The internal pin of a pin as callers give it, 0 when the port has no such pin.
i16 _INTERNAL_PIN(const IoportDevice* p, i16 pin) {
  // On a PCI-1751 callers use connector numbers. Connector pin 10 becomes internal pin 9, while
  // connector pin 9 carries no I/O, becomes 0 and is refused below.
  if (p->settings.kind == kIOPORT_PCI1751) pin = _IOPORT_1751_FROM_CONNECTOR(pin);
  return pin >= 1 && pin <= _PINS(p) && pin <= kIOPORT_MAX_PINS ? pin : 0;
}

// A group read from a board or a box, where a line reading 0 is an active input.
void _APPLY_LINES(IoportDevice* p, int group, u8 lines) {
  if (group < 0 || group >= p->groups) return;
  if (p->state[group] == u8(~lines)) return;
  for (int b = 0; b < 8; ++b) {
    const i16 pin = i16(group * 8 + b + 1);
    const u8 bit = u8(1u << b);
    const bool active = p->state[group] & bit;
    if (active && (lines & bit)) {
      // The stored bit changes before the report, so a hook that calls IOPORT_GET_STATE sees the
      // new value. An inactive input reports 0 xor its invert bit, an active one 1 xor that bit.
      p->state[group] &= u8(~bit);
      _IOPORT_IN_CHANGE(p, pin, _INVERT_BIT(p, pin));
    } else if (!active && !(lines & bit)) {
      p->state[group] |= bit;
      _IOPORT_IN_CHANGE(p, pin, u16(1 ^ _INVERT_BIT(p, pin)));
    }
  }
}

void _POLL_BOARD(IoportDevice* p) {
  if (!p->board || !gIOPORT_BOARD.readPortByte) return;
  if (p->settings.kind == kIOPORT_ANALOG) {
    // Board ports 0 and 1 land in groups 2 and 3, pins 17 to 32, because groups 0 and 1 hold this
    // kind's outputs.
    for (u16 port = 0; port < 2; ++port) {
      u16 v = 0xFF;
      if (gIOPORT_BOARD.readPortByte(p->board, port, &v) == 0) _APPLY_LINES(p, 2 + port, u8(v));
    }
    return;
  }
  for (int g = 0; g < p->groups; ++g) {
    // An output group is not read back: its byte in state is what _SEND writes, and a read would
    // overwrite it.
    if (p->settings.outputMask & (1u << g)) continue;
    u16 v = 0xFF;
    // A failed read leaves the group as it was, so an error causes no false edges.
    if (gIOPORT_BOARD.readPortByte(p->board, u16(g), &v) == 0) _APPLY_LINES(p, g, u8(v));
  }
}

// The serial port's two line-state bytes (1 active, 2 inactive) drive inputs 1 and 2.
void _POLL_LINES(IoportDevice* p) {
  const i32 index = C_INDEX_FROM_NAME(p->settings.address.serialName);
  C_CON* con = index >= 0 ? C_CON_FROM_INDEX(u16(index)) : nullptr;
  if (!con) return;
  for (int i = 0; i < 2; ++i) {
    const u8 ls = con->lineStates[i];
    // A line state other than 1 or 2 leaves the input at its last value.
    if (ls != 1 && ls != 2) continue;
    const bool active = ls == 1;
    const u8 bit = u8(1u << i);
    if (bool(p->state[0] & bit) == active) continue;
    p->state[0] = active ? u8(p->state[0] | bit) : u8(p->state[0] & ~bit);
    _IOPORT_IN_CHANGE(p, i16(i + 1), active ? 1 : 0);
  }
}

// Reads at most 64 bytes per call, so the buffer must hold 64. Returns 0 both when nothing is
// waiting and when the read fails.
u16 _READ_PIPE(IoportDevice* p, u8* buffer) {
  u16 count = 0;
  if (!CLS_PIPE_COUNT(p->pipe, &count) || !count) return 0;
  u16 n = count > 64 ? 64 : count;
  if (!CLS_PIPE_READ(p->pipe, buffer, &n)) return 0;
  // CLS_PIPE_READ gets n by address, so the count is held to the buffer size once more before the
  // caller uses it.
  return n > 64 ? 64 : n;
}

void _POLL_PIPE(IoportDevice* p) {
  if (!p->pipe) return;
  CLS_PIPE_IDLE(p->pipe);
  // Tested again after the pipe's idle, so that a pipe gone during that call ends the poll here.
  if (!p->pipe) return;
  u8 buffer[64];
  switch (p->settings.kind) {
    case kIOPORT_SERIAL_LINES: _POLL_LINES(p); break;
    case kIOPORT_PARALLEL: {
      const u32 now = OS_CLOCK_TICKS();
      // The first poll sends at once because refreshed is still 0. Later marks count from the
      // current tick, so a delayed idle causes one late resend and not a burst.
      if (!p->refreshed || _TICK_PASSED(p->nextRefresh, now)) {
        p->refreshed = 1;
        p->nextRefresh = now + kREFRESH_TICKS;
        CLS_PIPE_WRITE_SYNC(p->pipe, &p->state[0], 1);
      }
      break;
    }
    // These kinds have no input to interpret; what arrives is read and dropped.
    case kIOPORT_FORA_LG300: case kIOPORT_FORA_KEYER: case kIOPORT_TEXT: _READ_PIPE(p, buffer); break;
    case kIOPORT_HWGROUP: {
      const u16 n = _READ_PIPE(p, buffer);
      if (n) {
        _LOG(p, n, "HW Response");
        _IOPORT_HW_SCAN(p, buffer, n);
      }
      break;
    }
    default: break;
  }
}

// Closes the debounce windows that _IOPORT_IN_CHANGE opens. With ditherTicks 10, a change to 1 at
// tick 100 is reported at once and sets the mark to 110. If the input falls at 103 and is back at
// 105, nothing more is reported; if it stays at 0, the first idle from tick 110 on reports 0.
void _DEBOUNCE_IDLE(IoportDevice* p) {
  if (!p->settings.ditherTicks) return;
  const u32 now = OS_CLOCK_TICKS();
  for (int i = 0; i < kIOPORT_MAX_PINS; ++i) {
    if (!p->debounce[i] || !_TICK_PASSED(p->debounce[i], now)) continue;
    p->debounce[i] = 0;
    if (p->latest[i] == p->reported[i]) continue;
    p->reported[i] = p->latest[i];
    // The arrays are indexed by internal pin, but the owner is told the connector pin.
    const i16 pin = p->settings.kind == kIOPORT_PCI1751 ? _IOPORT_1751_PIN_MAP(i16(i + 1)) : i16(i + 1);
    if (p->hook) p->hook(p, kIOPORT_EVENT_PIN, pin, p->latest[i], p->refcon);
  }
}

// ---- sending an output ----

void _SEND_TEXT(IoportDevice* p, i16 pin, u16 level) {
  if (!p->commands || pin < 1 || pin > kIOPORT_MAX_PINS) return;
  // Each pin owns 128 bytes, the text for on in the first 64 and the text for off in the second.
  // Pin 3 going off reads at 2 * 128 + 64 = 320; pin 48 going off reads the last slot, 6080 to
  // 6143.
  const u8* text = p->commands + (pin - 1) * 128 + (level ? 0 : 64);
  u8 out[64];
  const u16 n = _IOPORT_UNESCAPE(text, 64, out, sizeof out);
  // An empty slot sends nothing.
  if (n) CLS_PIPE_WRITE_SYNC(p->pipe, out, n);
}

// Expects an internal pin, the level after inversion, and state already updated, because several
// kinds send the whole group byte from state and not the single pin.
void _SEND(IoportDevice* p, i16 pin, u16 level) {
  const int group = (pin - 1) >> 3;
  switch (p->settings.kind) {
    case kIOPORT_PARALLEL: CLS_PIPE_WRITE_SYNC(p->pipe, &p->state[group], 1); break;
    case kIOPORT_PCL731: case kIOPORT_ANALOG: case kIOPORT_PCI1751:
      // The mask covers all eight bits, so the other pins of the group are rewritten with their
      // stored values.
      if (p->board && gIOPORT_BOARD.writePortByte) gIOPORT_BOARD.writePortByte(p->board, u16(group), 0xFF, p->state[group]);
      break;
    case kIOPORT_FORA_LG300: {
      std::string t;
      // Pins from 2 up select a memory before switching on: pin 2 sends MEM01 and then SPON, pin 1
      // sends SPON alone. Switching off sends SPOF whichever pin it was.
      if (pin >= 2 && level) {
        char mem[16];
        std::snprintf(mem, sizeof mem, "MEM%02d\r\n", pin - 1);
        t = mem;
      }
      t += level ? "SPON\r\n" : "SPOF\r\n";
      CLS_PIPE_WRITE_SYNC(p->pipe, t.data(), u16(t.size()));
      break;
    }
    case kIOPORT_FORA_KEYER:
      // Only pin 1 has a command here; other pins change in state without anything being sent.
      if (pin == 1) {
        const u8 f[4] = {0x03, 0x00, 0xC1, u8(level ? 1 : 0)};
        CLS_PIPE_WRITE_SYNC(p->pipe, f, 4);
      }
      break;
    case kIOPORT_HWGROUP:
      if (p->pipe && CLS_PIPE_IS_OPEN(p->pipe)) {
        // The fifth byte carries all eight outputs of the group, so one pin's change repeats the
        // other seven.
        const u8 f[7] = {0xFF, 0xFA, 0x2C, 0x33, p->state[group], 0xFF, 0xF0};
        CLS_PIPE_WRITE_SYNC(p->pipe, f, 7);
      } else {
        // The bit in state has already changed by now; only the sending is skipped.
        _LOG(p, -1, "HW Connection is closed, can't send GPI");
      }
      break;
    case kIOPORT_TEXT: _SEND_TEXT(p, pin, level); break;
    default: break;
  }
}

// ---- the module ----

void _IOPORT_LIB_IDLE(void*) {
  for (IoportDevice* p = gPorts; p; p = p->next) IOPORT_IDLE(p);
}

void _IOPORT_LIB_KILL(void*) {
  // IOPORT_DISPOSE unlinks the port through _FREE, which moves gPorts on and ends the loop. It
  // clears the local p, not the owners' own pointers.
  while (gPorts) {
    IoportDevice* p = gPorts;
    IOPORT_DISPOSE(&p);
  }
}

// Runs at every IOPORT_NEW.
void _IOPORT_LIB_INIT() {
  CTL_HOOK_ONCE(_IOPORT_LIB_KILL, kQVHOOK_EXIT_AFTER_UI, "I/O Port");
  CTL_HOOK_ONCE(_IOPORT_LIB_IDLE, kQVHOOK_IDLE, "I/O Port");
  // Binds the simulation only while deviceOpen is null, so a board table installed before the
  // first port is kept.
  if (!gIOPORT_BOARD.deviceOpen) _ADVANTECH_INIT(&gIOPORT_BOARD);
}

// The command file of kind 10, when there is one: always a whole 6144-byte block, a shorter file
// zero-filled behind its end.
u8* _LOAD_COMMANDS(ConstStringPtr name) {
  // Called for every kind, though only _SEND_TEXT uses the block. Without a name there is no file
  // to look for.
  if (!name[0]) return nullptr;
  auto* block = static_cast<u8*>(MEM_NEW_PTR(kIOPORT_CMD_FILE_SIZE, kMEM_CLEAR));
  if (!block) return nullptr;
  // A result of 0 gives the block up, and the return below relies on MEM_DISPOSE_PTR clearing the
  // pointer. The port then still opens, but a text port without commands sends nothing.
  if (FT_PREFS_READ(block, kIOPORT_CMD_FILE_SIZE, name, ap.settingsFolder, 2, nullptr, nullptr) == 0)
    MEM_DISPOSE_PTR(&block);
  return block;
}

// True means the pipe exists and is open, opening or waiting to reconnect, not that the other end
// has answered; _IOPORT_STATUS hears about that later.
bool _OPEN_PIPE(IoportDevice* p) {
  if (!CLS_PIPE_NEW(&p->pipe, p->settings.address.kind, _IOPORT_STATUS, p, 0, 0)) return false;
  p->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  // A failed open counts as final only when none of the three flags is set. A pipe marked broken
  // is kept, since automatic reconnection can still bring it up.
  if (!CLS_PIPE_OPEN_ASYNC(p->pipe, &p->settings.address) && p->pipe &&
      !(p->pipe->flags & (kCLS_PIPE_F_OPEN | kCLS_PIPE_F_OPENING | kCLS_PIPE_F_BROKEN))) {
    CLS_PIPE_KILL(p->pipe, &p->pipe);
    return false;
  }
  return p->pipe != nullptr;
}

bool _OPEN_BOARD(IoportDevice* p) {
  // The board functions return 0 for success.
  if (!gIOPORT_BOARD.deviceOpen || gIOPORT_BOARD.deviceOpen(p->settings.board, &p->board) != 0) return false;
  if (p->settings.kind == kIOPORT_ANALOG) {
    for (u16 ch = 0; ch < 12; ++ch) {
      if (gIOPORT_BOARD.aoConfig) gIOPORT_BOARD.aoConfig(p->board, ch, 0, 10.0f, 0.0f);
      u16 binary = 0;
      if (gIOPORT_BOARD.aoScale) gIOPORT_BOARD.aoScale(p->board, ch, 2.0f, &binary);
    }
    return true;
  }
  // Bit g of the mask is the direction of group g: a mask of 5 makes groups 0 and 2 outputs and
  // the rest inputs.
  for (u16 g = 0; g < p->groups; ++g)
    if (gIOPORT_BOARD.setPortMode) gIOPORT_BOARD.setPortMode(p->board, g, (p->settings.outputMask >> g) & 1);
  return true;
}

// Releases the record and its command block only. An open pipe or board must be closed first, as
// IOPORT_DISPOSE does.
void _FREE(IoportDevice* p) {
  MEM_LLD_UNLINK(p, &gPorts);
  MEM_DISPOSE_PTR(&p->commands);
  MEM_DISPOSE_PTR(&p);
}

}  // namespace

void _ADVANTECH_INIT(IoportBoard* b) {
  b->deviceOpen = _SIM_OPEN;
  b->deviceClose = _SIM_CLOSE;
  b->readPortByte = _SIM_READ;
  b->writePortByte = _SIM_WRITE;
  b->setPortMode = _SIM_MODE;
  b->aoConfig = _SIM_AO_CONFIG;
  b->aoScale = _SIM_AO_SCALE;
  b->aoVoltageOut = _SIM_AO_VOLTAGE;
}

// The record is cleared first, so everything not set below is zero: no outputs, no debouncing, no
// inverted pins.
void IOPORT_DEFAULT_PREFS(IoportSettings* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  s->kind = kIOPORT_DUMMY;
  CLS_ADR_INIT(&s->address);
  for (int i = 0; i < 8; ++i) {
    const std::string n = "Out " + std::to_string(i + 1);
    s->outNames[i][0] = u8(n.size());
    std::memcpy(s->outNames[i] + 1, n.data(), n.size());
  }
}

// Writes back into the caller's settings: the given name, cut to 33 characters, and kind 1 in
// place of 0. The later limits and fixed output masks go only into the port's own copy. Returns
// null without settings, without memory, or when the pipe or board can't be opened.
IoportDevice* IOPORT_NEW(ConstStringPtr name, IoportSettings* settings, IoportHook hook, void* refcon) {
  if (!settings) return nullptr;
  _IOPORT_LIB_INIT();
  auto* p = static_cast<IoportDevice*>(MEM_NEW_PTR(sizeof(IoportDevice), kMEM_CLEAR));
  if (!p) return nullptr;
  MEM_LLD_LINK_END(p, &gPorts);
  p->hook = hook;
  p->refcon = refcon;
  // With a null name the one already in the settings is used.
  if (name) {
    const u8 n = name[0] > 33 ? 33 : name[0];
    settings->name[0] = n;
    std::memcpy(settings->name + 1, name + 1, n);
  }
  if (settings->kind == 0) settings->kind = kIOPORT_DUMMY;
  p->settings = *settings;
  // Needed although the name was cut above: with a null name, the stored length arrives here
  // unchecked, and _WHERE and _LOAD_COMMANDS rely on it.
  if (p->settings.name[0] > 33) p->settings.name[0] = 33;
  if (p->settings.ditherTicks > 100) p->settings.ditherTicks = 100;
  CLS_ADR_CLAMP(&p->settings.address);
  p->commands = _LOAD_COMMANDS(p->settings.name);
  // One group unless the kind sets more below. This count bounds the pins that callers can reach.
  p->groups = 1;
  bool ok = true;
  switch (p->settings.kind) {
    case kIOPORT_PARALLEL: case kIOPORT_SERIAL_LINES: case kIOPORT_FORA_LG300: case kIOPORT_FORA_KEYER:
    case kIOPORT_HWGROUP: case kIOPORT_TEXT:
      // Most of these kinds have fixed directions, so the stored mask is replaced. 63 sets bits 0
      // to 5, making all six groups of a text port outputs.
      switch (p->settings.kind) {
        case kIOPORT_SERIAL_LINES: case kIOPORT_HWGROUP: p->groups = 2; p->settings.outputMask = 1; break;
        case kIOPORT_FORA_LG300: p->settings.outputMask = 1; break;
        case kIOPORT_FORA_KEYER: p->groups = kIOPORT_MAX_GROUPS; p->settings.outputMask = 1; break;
        case kIOPORT_TEXT: p->groups = kIOPORT_MAX_GROUPS; p->settings.outputMask = 63; break;
        default: break;
      }
      ok = _OPEN_PIPE(p);
      break;
    case kIOPORT_PCL731: case kIOPORT_PCI1751:
      // Here the stored outputMask stands and _OPEN_BOARD passes it on to the board.
      p->groups = kIOPORT_MAX_GROUPS;
      ok = _OPEN_BOARD(p);
      break;
    case kIOPORT_ANALOG:
      p->groups = 4;  // inputs read into the third and fourth groups
      p->settings.outputMask = 3;
      ok = _OPEN_BOARD(p);
      break;
    // The dummy port and unknown kinds open nothing and succeed; their pins live in state alone.
    default: break;
  }
  if (!ok) {
    _FREE(p);
    return nullptr;
  }
  return p;
}

i16 IOPORT_IDLE(IoportDevice* p) {
  if (!p) return 0;
  switch (p->settings.kind) {
    case kIOPORT_PCL731: case kIOPORT_PCI1751: case kIOPORT_ANALOG: _POLL_BOARD(p); break;
    // A port without a pipe, such as the dummy, returns from this at once.
    default: _POLL_PIPE(p); break;
  }
  // Runs after the poll, so edges found in this pass are in latest before expired windows are
  // settled.
  _DEBOUNCE_IDLE(p);
  return 0;
}

u16 IOPORT_GET_STATE(IoportDevice* p, i16 pin) {
  if (!p) return 0;
  const i16 i = _INTERNAL_PIN(p, pin);
  if (!i) return 0;
  // Applied to an output, the xor undoes what IOPORT_SET_OUTPUT did: an inverted pin set to 1 is
  // stored as 0 and reads back as 1.
  return u16(_BIT(p, i) ^ _INVERT_BIT(p, i));
}

u16 IOPORT_SET_OUTPUT(IoportDevice* p, i16 pin, u16 state) {
  if (!p) return 0;
  const i16 i = _INTERNAL_PIN(p, pin);
  if (!i) return 0;
  const int group = (i - 1) >> 3;
  if (!(p->settings.outputMask & (1u << group))) {
    _LOG(p, 0, "Invalid port (Port is Input)");
    return 0;
  }
  // From here on the value is the electrical level: on an inverted pin a request for 1 becomes 0.
  const u16 level = u16((state ? 1 : 0) ^ _INVERT_BIT(p, i));
  const u8 bit = u8(1u << ((i - 1) & 7));
  const bool changed = bool(p->state[group] & bit) != bool(level);
  // Must come before _SEND, which reads the group byte from state.
  p->state[group] = level ? u8(p->state[group] | bit) : u8(p->state[group] & ~bit);
  // Sent even when the level is the same, so repeating a command sends it again; the hook below
  // hears only real changes.
  _SEND(p, i, level);
  if (changed && p->hook) p->hook(p, kIOPORT_EVENT_PIN, pin, level, p->refcon);
  return 1;
}

void IOPORT_GET_INFO(IoportDevice* p, IoportInfo* info) {
  if (!p || !info) return;
  std::memset(info, 0, sizeof *info);
  info->capability = 128;
  // 63 is the longest text a Str63 holds.
  auto put = [](StringPtr dst, const std::string& s) { QV_PSTR_FROM_C(dst, s.c_str(), 63); };
  std::string connection;
  if (p->settings.address.kind == kCLS_ADR_SERIAL)
    connection.assign(reinterpret_cast<const char*>(p->settings.address.serialName + 1),
                      p->settings.address.serialName[0] > 32 ? 32 : p->settings.address.serialName[0]);
  else
    connection = "Connection";
  // Board numbers are stored from 0 and shown from 1, so board 0 reads "Board # 1".
  const std::string board = "Board # " + std::to_string(p->settings.board + 1);
  struct Row { const char* text; int con; u16 groups; };  // con: 0 none, 1 "-", 2 connection, 3 board
  static const Row kRows[11] = {{nullptr, 0, 0},
                                {"Dummy I/O Port", 1, 1},
                                {"8 Bit Parallel", 2, 1},
                                {"PCL-731 48 Bit I/O", 3, 6},
                                {nullptr, 0, 0},
                                {"PCI-1751 6x8 GPI", 3, 6},
                                {nullptr, 0, 0},
                                {"FOR-A LG300", 2, 6},
                                {"FOR-A Keyer", 2, 1},
                                {"HW Group Ethernet I/O", 2, 8},
                                {"Serial or Socket Output", 2, 8}};
  // The kind is the row index, so the rows must stay in the order of the kind numbers. A kind
  // above 10 uses the empty row 0.
  const u16 k = p->settings.kind <= 10 ? p->settings.kind : 0;
  const Row& r = kRows[k];
  if (r.text) put(info->description, r.text);
  if (r.con == 1) put(info->connection, "-");
  if (r.con == 2) put(info->connection, connection);
  if (r.con == 3) put(info->connection, board);
  // Taken from the table and not from p->groups, so it is no bound for pin numbers.
  info->groups = r.groups;
  // The dummy and parallel kinds announce one output group whatever mask is stored.
  info->outputMask = k == kIOPORT_DUMMY || k == kIOPORT_PARALLEL ? 1 : p->settings.outputMask;
}

// Accepts a null pointer or an empty one and returns 0. The pipe goes before the record is freed
// because its status callback holds the record as refcon.
u16 IOPORT_DISPOSE(IoportDevice** pp) {
  if (!pp || !*pp) return 0;
  IoportDevice* p = *pp;
  *pp = nullptr;
  if (p->pipe) CLS_PIPE_KILL(p->pipe, &p->pipe);
  if (p->board && gIOPORT_BOARD.deviceClose) gIOPORT_BOARD.deviceClose(&p->board);
  _FREE(p);
  return 1;
}


// Takes an internal pin and the value to report. Without debouncing each change goes straight to
// the hook. With it, the first edge is reported at once and opens a window in which later edges
// only update latest.
void _IOPORT_IN_CHANGE(IoportDevice* p, i16 pin, u16 state) {
  if (!p || pin < 1 || pin > kIOPORT_MAX_PINS) return;
  const i16 shown = p->settings.kind == kIOPORT_PCI1751 ? _IOPORT_1751_PIN_MAP(pin) : pin;
  if (!p->settings.ditherTicks) {
    if (p->hook) p->hook(p, kIOPORT_EVENT_PIN, shown, state, p->refcon);
    return;
  }
  const int i = pin - 1;
  const u32 now = OS_CLOCK_TICKS();
  p->latest[i] = u8(state);
  // Inside a running window nothing is reported; _DEBOUNCE_IDLE compares latest with reported when
  // it ends.
  if (p->debounce[i] && !_TICK_PASSED(p->debounce[i], now)) return;
  const bool restart = p->debounce[i] != 0;
  p->debounce[i] = now + p->settings.ditherTicks;
  // 0 means no window, so a mark that wraps to exactly 0 is moved to 1: tick 0xFFFFFFF6 plus 10
  // would otherwise leave the window unopened.
  if (!p->debounce[i]) p->debounce[i] = 1;
  // The old window had run out but was not yet settled. The new one replaces it, and the idle
  // reports the outcome.
  if (restart) return;
  p->reported[i] = u8(state);
  if (p->hook) p->hook(p, kIOPORT_EVENT_PIN, shown, state, p->refcon);
}

i16 _IOPORT_1751_PIN_MAP(i16 pin) {
  if (pin < 1 || pin > kIOPORT_MAX_PINS) return 0;
  // Internal pin 25 is the first of group 3 and gives 35; pin 24 is the last of group 2 and gives
  // 19 + 7 = 26.
  return i16(k1751_BASE[(pin - 1) >> 3] + ((pin - 1) & 7));
}

i16 _IOPORT_1751_FROM_CONNECTOR(i16 p) {
  if (p < 1 || p > 60) return 0;
  i16 i = p;
  // Takes out the gaps below the pin, highest first, each test working on the already reduced
  // number. Connector pin 53 goes 52, 51, 43, 42, 41. Pin 52 also ends at 41, which maps back to
  // 53, so the last check turns it into 0.
  if (i >= 53) --i;
  if (i >= 44) --i;
  if (i >= 35) i = i16(i - 8);
  if (i >= 19) --i;
  if (i >= 10) --i;
  // Connector pins between the groups carry no I/O; without this check they would alias others.
  return _IOPORT_1751_PIN_MAP(i) == p ? i : 0;
}

// The scanner's position is kept in the port, so a frame split over two reads is still recognised.
// FF FA 2C 34 FE makes pin 9 active; FF FA 2C 97 01 makes pin 1 active, since that form has 1 for
// active and is complemented for _APPLY_LINES.
void _IOPORT_HW_SCAN(IoportDevice* p, const u8* bytes, u16 count) {
  if (!p || !bytes) return;
  for (u16 k = 0; k < count; ++k) {
    const u8 c = bytes[k];
    switch (p->scanState) {
      case 0:
        if (c == 0xFF) {
          p->scanFlags = 0;
          p->scanState = 1;
        }
        break;
      // Other bytes leave the scanner waiting here. After a data byte, FF F0 FF FA therefore still
      // leads into the next frame: the first FF brings it here, F0 and the second FF are passed
      // over, and FA moves it on.
      case 1: if (c == 0xFA) p->scanState = 2; break;
      case 2: if (c == 0x2C) p->scanState = 3; break;
      case 3:
        if (c == 0x34 || c == 0x96) p->scanFlags |= 1;
        else if (c == 0x97) p->scanFlags |= 2;
        else break;
        p->scanState = 4;
        break;
      default:
        if (p->scanFlags & 1) _APPLY_LINES(p, 1, c);
        else if (p->scanFlags & 2) _APPLY_LINES(p, 0, u8(~c));
        // One data byte per frame is used; the scanner then waits for the next FF.
        p->scanState = 0;
        break;
    }
  }
}

// Returns the number of bytes written, at most capacity, with no terminator. The seven characters
// A\x0D\n give three bytes: 41, 0D and 0A hex.
u16 _IOPORT_UNESCAPE(const u8* text, u16 limit, u8* out, u16 capacity) {
  if (!text || !limit || !out) return 0;
  u16 len = text[0];
  if (len > limit - 1) len = u16(limit - 1);  // the text never runs past its slot
  auto hex = [](u8 c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  u16 n = 0;
  for (u16 k = 1; k <= len && n < capacity; ++k) {
    const u8 c = text[k];
    if (c != '\\') {
      out[n++] = c;
      continue;
    }
    // A lone backslash at the end of the text is dropped.
    if (k == len) break;
    const u8 e = text[++k];
    switch (e) {
      case '\\': out[n++] = '\\'; break;
      case 'n': out[n++] = '\n'; break;
      case 'r': out[n++] = '\r'; break;
      case 't': out[n++] = '\t'; break;
      case 'x': {
        // An \x with fewer than two characters after it ends the text; what was resolved before it
        // is still returned.
        if (k + 2 > len) return n;
        const int hi = hex(text[k + 1]), lo = hex(text[k + 2]);
        // Both characters are consumed even when they are not hex digits, so a bad \x produces no
        // byte and leaves no stray text.
        k = u16(k + 2);
        if (hi >= 0 && lo >= 0) out[n++] = u8(hi * 16 + lo);
        break;
      }
      default: break;  // an unknown escape drops both characters
    }
  }
  return n;
}

void _IOPORT_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* p = static_cast<IoportDevice*>(refcon);
  if (!p || !pipe) return;
  switch (status) {
    case kCLS_PIPE_OPENED: case kCLS_PIPE_REOPENED:
      // Runs on each reopening too, so the box gets the two opening frames again after a lost
      // connection.
      if (p->settings.kind == kIOPORT_HWGROUP) {
        static const u8 kHello[14] = {0xFF, 0xFA, 0x2C, 0x32, 0x00, 0xFF, 0xF0,
                                      0xFF, 0xFA, 0x2C, 0x32, 0x30, 0xFF, 0xF0};
        CLS_PIPE_WRITE_SYNC(pipe, kHello, sizeof kHello);
        _LOG(p, 0, "(Re)Opened HW Connection");
      }
      break;
    case kCLS_PIPE_BROKEN: case kCLS_PIPE_CLOSED: case kCLS_PIPE_CONNECT_FAILED:
      // This flag also makes _OPEN_PIPE keep a pipe whose first attempt failed.
      pipe->flags |= kCLS_PIPE_F_BROKEN;
      QVT_GET_LAST(&pipe->reconnectTime);
      // A closed or refused connection waits three seconds longer before its reconnect time; a
      // broken one gets no added delay.
      if (status != kCLS_PIPE_BROKEN) QVT_ADD_SECONDS(&pipe->reconnectTime, 3);
      break;
    default: break;
  }
}
