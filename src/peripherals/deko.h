// The Deko character-generator back end of the "DekoCast Central" player: it turns a template
// text into the generator's backslash-delimited field commands, keeps up to ten templates ready
// in slots with their recall commands, and sends everything over a pipe one command at a time,
// each confirmed by the generator's one-line reply ("*" accepts).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

typedef struct DekoSettings {
  CLS_ADR address;  // its kind chooses the pipe kind
  u32 logFlag;      // non-zero: every command piece goes to the message log before it is sent
} DekoSettings;
static_assert(sizeof(DekoSettings) == 460);

// Owner messages.
enum : u32 {
  kDEKO_MSG_UNEXPECTED = 0,  // a reply nobody waited for (also after every time-out)
  kDEKO_MSG_TIMEOUT = 1,
  kDEKO_MSG_LOADED = 2,      // every field command of a load sent and confirmed
  kDEKO_MSG_RECALLED = 3,
  kDEKO_MSG_LOAD_FAILED = 4, // a field command of the load was refused or dropped
  kDEKO_MSG_REFUSED = 5,     // the recall was refused
};

// Queue entry kinds.
enum : u32 { kDEKO_PIECE = 0, kDEKO_FIELD_END = 1, kDEKO_MARKER = 2, kDEKO_RECALL = 3 };

constexpr u32 kDEKO_SLOTS = 10, kDEKO_QUEUE_LIMIT = 20, kDEKO_MAX_LINES = 300;

struct DekoEntry {
  u32 kind;
  u32 slotId;
  std::string bytes;
  u8 sent;          // written once: it awaits its reply and no longer counts
};
struct DekoSlot {
  u32 slotId;
  u8 inUse;
  u8 failed;        // a field command of its load was refused or dropped
  u8 recall[19];    // length-prefixed, at most 18 characters
};
struct DekoField {
  std::string number;
  u8 named;
  std::vector<std::string> lines;
};

typedef struct DEKO DEKO;
typedef void (*DEKO_HOOK)(DEKO* deko, u32 message, u32 slotId, void* refcon);

struct DEKO {
  DEKO_HOOK callback;
  void* refcon;
  u32 logFlag;
  CLS_PIPE* pipe;
  CLS_PIPE* pipes;  // the list the pipe lives in
  CLS_ADR address;
  u8 writing, waiting;
  u32 timer;        // tick mark of the 3-s time-out
  u8 reply[16];     // length-prefixed, at most 15 characters
  std::deque<DekoEntry> queue;
  u16 counted;      // queued entries of a non-zero kind not yet awaiting their reply
  DekoSlot slots[kDEKO_SLOTS];
  std::vector<DekoField> fields;
};

void DEKO_INIT_PREFS(DekoSettings* settings);
// The select-host dialog ("Device Connection Settings"): OK stores the edited address and answers
// 1; Cancel, or no window layer, changes nothing and answers 0.
u8 DEKO_EDIT_PREFS(DekoSettings* settings);
DEKO* DEKO_NEW(const DekoSettings* settings, DEKO_HOOK callback, void* refcon);
void DEKO_KILL(DEKO** deko);
void DEKO_IDLE(DEKO* deko);
// Parses a template (the buffer when given, else the file) into a free slot and queues its
// commands; 0 when the file cannot be read, every slot is taken, or the template is refused.
u8 DEKO_LOAD_FILE(DEKO* deko, u32 slotId, const QVFSSPEC* file, const u8* buffer, u32 length);
u8 DEKO_PLAY_FILE(DEKO* deko, u32 slotId);
u8 DEKO_UNLOAD_FILE(DEKO* deko, u32 slotId);
// The reply parser (exposed for the fuzz program).
void _DEKO_FEED(DEKO* deko, const u8* bytes, u32 count);
