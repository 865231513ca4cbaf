// Under-monitor displays: outputs that send an eight-character text or a running time code to a
// display device over a serial line or a network connection. Outputs that name the same address
// share one connection, which lives until the last output goes; each connection sends its
// messages one after another, so a message is never overwritten while it is being written.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

// Output kinds.
enum : u16 {
  kUMD_NONE = 0,
  kUMD_TEXT = 1,      // eight characters: "ZD001" + text + CR
  kUMD_TIMECODE = 2,  // "U" + "HHMMSSFF" + CR, the first one after "g" CR
};

// Properties.
enum : u16 {
  kUMD_PROP_TEXT = 7,      // value: a length-prefixed text
  kUMD_PROP_TIMECODE = 8,  // value: the 4 time-code bytes hours, minutes, seconds, frames
  kUMD_PROP_WIDTH = 9,     // the text width, 8
};

// 460 bytes, kept inside the player's settings.
typedef struct UmdSettings {
  u16 kind;         // 0: kUMD_...
  u16 zero;         // 2
  CLS_ADR address;  // 4: the display's connection
} UmdSettings;
static_assert(sizeof(UmdSettings) == 460);
static_assert(offsetof(UmdSettings, address) == 4);

typedef struct UMD_CONNECTION UMD_CONNECTION;

typedef struct UMD {
  struct UMD* next;             // the output list gUMDRVRS
  struct UMD* prev;
  UMD_CONNECTION* connection;   // shared; NULL when it could not be opened
  UmdSettings settings;
  u8 timeCodeStarted;           // the "g" has gone out
} UMD;

// NULL when memory is short.
UMD* UMD_NEW(const UmdSettings* settings);
// Frees the output and clears the pointer; the last output closes every connection.
void UMD_KILL(UMD** umd);
void UMD_INIT_PREFS(UmdSettings* settings);
// The address dialog ("Select UMD Connection"): OK stores the edited address and makes the output
// a time code for a TCP/IP address and a text otherwise, and answers true; Cancel, or no window
// layer, changes nothing and answers false.
bool UMD_EDIT_PREFS(UmdSettings* settings);
// Queues the length-prefixed text on the output's connection; false without an output, a
// connection or a pipe.
bool UMD_TXD(UMD* umd, const u8* text);
// True for the text and time-code properties (also when the kind does not match and nothing is
// sent); false for the others.
bool UMD_SET_PROPERTY(UMD* umd, u16 property, void* value);
bool UMD_GET_PROPERTY(UMD* umd, u16 property, u16* value);

// The shared idle hook: lets every connection's pipe work and sends the next queued message.
void _UMD_IDLE_ALL(void* refcon);
