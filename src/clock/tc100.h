// The time-code reader: reads time code from an external reader over a serial line or a network
// pipe, parses the reader's text protocol (polled ASCII readers, the Geologic line format, the
// Miranda LR line format), and hands each new time code to its owner with a flag that says whether
// the code runs on frame by frame. Two kinds need no reader: a simulation that follows the computer
// clock one minute behind, and an output that writes the program's own time to the line.
//
// Everything runs on the main thread from the reader's idle hook. A reader that stays silent for
// 2 s reports a fault (event 4) once, so that its owner stops trusting the last code it had.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

typedef struct PPDIALOG PPDIALOG;

// Reader kinds.
enum : u16 {
  kTC100_POLLED = 1,      // 1 and 2: "L" after each code and every 2 s of silence
  kTC100_POLLED2 = 2,
  kTC100_POLLED_SETUP = 3,  // as 1, set up at open ("U23580000" CR "G"; 9600 8N1 on a serial port)
  kTC100_GEOLOGIC = 4,    // unsolicited "HH:MM:SS:FF" CR, values checked
  kTC100_SIMULATION = 5,  // the computer clock 1500 frames back; no connection
  kTC100_OUTPUT = 6,      // writes the program's time as "HH:MM:SS:FF" CR whenever it changes
  kTC100_MIRANDA = 7,     // "HHMMSSFF +..." CR; set-up sequence every 2 s of silence
};

// Owner events.
enum : i16 {
  kTC100_EV_TIMECODE = 1,  // a new time code (time code and continuous flag given)
  kTC100_EV_FAULT = 4,     // a full buffer or a silent line (time code NULL, flag 0)
};

// The reader settings, 492 bytes, kept inside the clock driver's settings record (host order).
typedef struct Tc100Settings {
  u32 one;          //   0: 1 in the defaults, not read
  u8 zero1[8];      //   4
  u16 kind;         //  12: kTC100_...; 3 in the defaults
  u16 zero2;        //  14
  CLS_ADR address;  //  16: serial port, TCP/IP or AppleTalk
  u8 zero3[20];     // 472
} Tc100Settings;
static_assert(sizeof(Tc100Settings) == 492);
static_assert(offsetof(Tc100Settings, kind) == 12 && offsetof(Tc100Settings, address) == 16);

typedef struct TC100 TC100;

typedef void (*TC100_HOOK)(TC100* reader, i16 event, SMPTERec* timeCode, u8 continuous, void* refcon);

struct TC100 {
  TC100* next;               // the module list
  TC100* prev;
  SMPTERec last;             // the last code reported
  SMPTERec current;          // the code being parsed
  u32 hookId;
  CLS_PIPE* pipe;            // NULL for the simulation
  CLS_PIPE* pipes;           // the list the one pipe lives in
  u16 state;                 // parser state
  Tc100Settings settings;
  TC100_HOOK hook;
  void* refcon;
  u32 continuityDeadline;    // tick mark: while pending, codes are not continuous
  u32 pollDeadline;          // tick mark of the next poll
  u8 continuous;             // passed with each report
  u8 haveLast;               // a code has been reported
  u8 silent;                 // the silence fault has been reported and no code came since
  u32 silenceDeadline;       // tick mark: a fault is reported when it passes without a code
};

// NULL when memory is short or the pipe cannot be made.
TC100* TC100_NEW(const Tc100Settings* settings, TC100_HOOK hook, void* refcon);
// Unregisters the hook, kills the pipe, frees the reader and clears the pointer; false for NULL.
bool TC100_KILL(TC100** reader);
// Zero-fills, first word 1, kind 3, address defaults.
void TC100_INIT_PREFS(Tc100Settings* settings);
// The reader's settings panel "TC Reader" (its kind and its address) added to a settings dialog,
// or run alone in the dialog "TC Reader Settings:" (true when confirmed; a cancel changes nothing,
// and without a window layer it answers false).
void TC100_APPEND_PREFS(PPDIALOG* dialog, Tc100Settings* settings);
bool TC100_EDIT_PREFS(Tc100Settings* settings);
u32 _TC100_EDIT_PREFS(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                      void* userData);

// The idle hook and the parsers, reachable for the fuzz program: each byte goes through the parser
// of the reader's kind.
void _TC100_IDLE(void* refcon);
void _TC100_PARSE(TC100* reader, const u8* bytes, u16 count);
