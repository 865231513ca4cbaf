// The Sony 9-pin deck emulator: the server answers an outside edit controller as if it were a tape
// deck. It listens on a serial line or TCP through a protocol-engine port in the device role, keeps
// an emulated tape (status bytes, a time code on a frame time base, edit points), answers every
// command at once and asks its owner, through the deck owner hook, to make the attached player
// follow. In relay mode it captures a real 9-pin deck and passes the controller's bytes straight
// through to it. Log entries are labelled "[VTR EMU]".
#pragma once

#include "clock/timebase.h"
#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_ear.h"
#include "net/cls_pipe.h"
#include "recorders/srs422a.h"
#include "recorders/stdp.h"

// 916 bytes, kept in the driver area of a player setup.
typedef struct Srs422aEmuPrefs {
  CLS_ADR address;        //   0: where the emulator listens
  u16 version;            // 456: 80 after initialisation
  u8 slaveConfigured;     // 458: the slave-connection dialog was confirmed
  u8 unused;              // 459
  CLS_ADR slave;          // 460: the real deck of relay mode
} Srs422aEmuPrefs;
static_assert(sizeof(Srs422aEmuPrefs) == 916);

// Modes.
enum : u16 {
  kSRS422A_EMU_FOLLOW = 0,    // the attached player follows; time senses report its time
  kSRS422A_EMU_OWN_TAPE = 1,  // the emulated tape runs on its own; edit on/off requested
  kSRS422A_EMU_CUE_PLAYER = 2,
  kSRS422A_EMU_AUTO_EDIT = 3,
  kSRS422A_EMU_RELAY = 4,
  kSRS422A_EMU_RELAY_IF_SLAVE = 5,
};

// Owner hook calls of the emulator (what, which, value).
enum : u32 {
  kSRS422A_EMU_Q_TIME = 1,   // (3, 1): the player's time into data (SMPTERec)
  kSRS422A_EMU_Q_MODE = 4,   // (3, 4): the mode request into data (u16: 2 mode 1, 1 mode 0, 0 none)
  kSRS422A_EMU_R_DURATION = 5,  // (1, 5): the edit duration, data -> i32 frames
};

// 38400 baud, 8 data bits, odd parity, one stop bit: 11 bits a byte.
constexpr f64 kSRS422A_EMU_BYTE_US = 286.5;

typedef struct SRS422A_EMU_CALL SRS422A_EMU_CALL;

typedef struct SRS422A_EMU {
  Srs422aEmuPrefs prefs;
  CLS_PIPE* pipe;            // the head of the emulator's own pipe list
  CLS_EAR* ears;             // TCP: the listener
  StdpPort* port;
  u8 pipeOpen;
  DeckOwnerHook hook;
  void* refcon;
  u32 time;                  // emulated tape time (time code word)
  u8 userBits[4];
  TIMEBASE* tb;
  SRS422A_EMU_CALL* calls;   // pending hook calls, delivered in order by the idle
  u8 status[10];             // 9-pin status bytes 0 to 9
  u32 preroll;
  u32 inPoint, outPoint, audioIn, audioOut;
  u8 timerMode;
  u32 cueTarget;
  u32 lastSent;              // last time sent to the owner as a cue (mode 2)
  u8 autoEdit;               // 0 none, 3 cue, 4 auto edit
  u8 step;
  u32 stepDeadline;
  u8 editOnSent;
  i32 editDuration;          // frames
  u16 mode;
  SRS422A* captured;         // relay mode: the real deck's driver
  u32 watchdog;              // relay: ticks; 0 = no capture running
  // Wire timing of a real 38400-baud line (off by default): input counts as arrived one byte time
  // after the byte before it, output leaves at that pace.
  u8 wireTiming;
  u8 wireCaughtUp;
  u16 wireReleased;
  f64 wireNextUs;
  f64 wireOutNextUs;
  u16 wireOutLength;
  u8 wireOut[1024];
  CLS_PIPE_READ_FN rawRead;
  CLS_PIPE_WRITE_FN rawWrite;
  CLS_PIPE_COUNT_FN rawCount;
  CLS_PIPE_WDONE_FN rawWriteDone;
} SRS422A_EMU;

void SRS422A_EMU_INIT_PREFS(Srs422aEmuPrefs* prefs);
// The two connection dialogs; headless until the window layer gives them: nothing changes, 1.
u8 SRS422A_EMU_EDIT_PREFS(Srs422aEmuPrefs* prefs);
SRS422A_EMU* SRS422A_EMU_NEW(const Srs422aEmuPrefs* prefs, DeckOwnerHook hook, void* refcon);
void SRS422A_EMU_KILL(SRS422A_EMU** emu);
void SRS422A_EMU_SET_MODE(SRS422A_EMU* emu, u16 mode);
void SRS422A_EMU_IDLE(SRS422A_EMU* emu);
// Switches the wire timing of 38400 baud on or off for the emulator's current pipe transport.
void SRS422A_EMU_SET_WIRE_TIMING(SRS422A_EMU* emu, bool on);
