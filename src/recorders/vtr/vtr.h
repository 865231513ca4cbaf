// The VTR object: one device-independent handle per VTR device of the server (a tape deck, a disk
// recorder). It owns one connection, the deck's time code, user bits and status bytes, an on-line
// and a local flag, and a queue of long jobs run one at a time by the back end of its protocol.
// Everything runs on the main thread from VTR_IDLE; the house clock comes through a hook the device
// server installs, so this layer never calls the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/qv_async.h"
#include "framework/qv_types.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"

// ---- settings (stored inside the device description, 572 bytes, in the writer's byte order) ----
typedef struct VtrPrefs {
  u16 disabled;          //   0: no connection; every call answers 1; counts as on-line
  u16 listen_only;       //   2: send nothing, parse whatever arrives
  u16 reserved4;         //   4
  u16 protocol;          //   6: 1 dummy, 2 Sony 9-pin, 3 extended 9-pin, 4 and 5 VideoStore
  u16 time_type;         //   8: shown by the VTR panes
  u16 reserved10;        //  10
  u16 reserved12;        //  12
  u16 reserved14;        //  14
  u32 com_timeout;       //  16: reply time-out in ticks
  SMPTERec cue_up;       //  20: longest time a cue may take
  SMPTERec standby_on;   //  24
  SMPTERec play_delay;   //  28
  SMPTERec preroll;      //  32
  SMPTERec postroll;     //  36
  CLS_ADR address;       //  40: connection address
  i16 h_phase;           // 496
  u16 sc_phase;          // 498
  u16 flags;             // 500: kVTR_FLAG_ bits
  u16 port_id;           // 502: disk-recorder port
  u16 trans_mode;        // 504: start mode of timed starts, 1 to 5
  u16 time_sense;        // 506: 0 LTC, 1 VITC, 2 both, 3 timer
  u16 ub_sense;          // 508: 0 LTC, 1 VITC, 3 none
  u16 deck_option;       // 510
  SMPTERec edit_on_delay;   // 512
  SMPTERec edit_off_delay;  // 516
  SMPTERec freeze_delay;    // 520
  f32 bump_factor;       // 524: gain of the synchronising speed bumps
  SMPTERec next_delay;   // 528
  u32 slot;              // 532: VideoStore slot
  u32 slot_clips[5];     // 536
  u8 reserved556[16];    // 556
} VtrPrefs;
static_assert(sizeof(VtrPrefs) == 572);

enum : u16 {
  kVTR_FLAG_LOCAL_DISABLE = 1,
  kVTR_FLAG_FILE_LISTING = 2,
  kVTR_FLAG_INPUT_PORT = 4,
  kVTR_FLAG_OUTPUT_PORT = 8,
  kVTR_FLAG_NO_PLAY_NEXT = 16,
};

void VTR_DEFAULT_PREFS(void* prefs);  // a VtrPrefs (zeroed first)
// Swaps every multi-byte field in place (both directions).
void VTR_PREFS_SWIXEL(VtrPrefs* prefs);
// A stored record in either byte order is brought to host order: answers false (and changes
// nothing) when its protocol reads 1 to 5 in neither order.
bool VTR_PREFS_TO_HOST(VtrPrefs* prefs);

// ---- status bytes: byte * 8 + bit ----
enum : u16 {
  kVTR_ST_LOCAL = 0 * 8 + 0,
  kVTR_ST_0_3 = 0 * 8 + 3,
  kVTR_ST_CASSETTE_OUT = 0 * 8 + 5,
  kVTR_ST_PLAY = 1 * 8 + 0,
  kVTR_ST_RECORD = 1 * 8 + 1,
  kVTR_ST_FAST_FORWARD = 1 * 8 + 2,
  kVTR_ST_REWIND = 1 * 8 + 3,
  kVTR_ST_EJECT = 1 * 8 + 4,
  kVTR_ST_STOP = 1 * 8 + 5,
  kVTR_ST_STANDBY = 1 * 8 + 7,
  kVTR_ST_CUE_COMPLETE = 2 * 8 + 0,
  kVTR_ST_STILL = 2 * 8 + 1,
  kVTR_ST_TAPE_DIRECTION = 2 * 8 + 2,
  kVTR_ST_VAR = 2 * 8 + 3,
  kVTR_ST_JOG = 2 * 8 + 4,
  kVTR_ST_SHUTTLE = 2 * 8 + 5,
  kVTR_ST_SERVO_LOCK = 2 * 8 + 7,
  kVTR_ST_4_0 = 4 * 8 + 0,
  kVTR_ST_4_4 = 4 * 8 + 4,
  kVTR_ST_8_0 = 8 * 8 + 0,
  kVTR_ST_8_5 = 8 * 8 + 5,
  kVTR_ST_9_2 = 9 * 8 + 2,
};

// ---- events to the owner ----
enum : u16 {
  kVTR_EV_ERROR = 1000,  // value: the error text (P-string)
  kVTR_EV_ONLINE = 1001,
  kVTR_EV_OFFLINE = 1002,
  kVTR_EV_LOCAL = 1003,
  kVTR_EV_REMOTE = 1004,
  kVTR_EV_STATUS = 1005,
  kVTR_EV_TIME = 1006,
  kVTR_EV_USERBITS = 1007,
  kVTR_EV_DEVICE_TYPE = 1008,
  kVTR_EV_DISK = 1012,
};

// Job statuses handed to a completion.
enum : u16 { kVTR_JOB_OK = 1, kVTR_JOB_FAILED = 2 };

struct VtrDevice;
struct VtrJob;

typedef u8 (*VTR_EVENT_HOOK)(VtrDevice* vtr, u16 event, const void* value, void* ownerRef);
typedef void (*VTR_JOB_COMPLETION)(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref);

// One entry of a disk recorder's file list, and a job's parameter block.
typedef struct VtrFileEntry {
  u8 name[64];           // P-string, at most 63 characters
  u32 clip_id;
  u32 container_id;
  u32 file_id;
  u32 open_mode;
  u32 device_port;
  u32 file_handle;
  SMPTERec in_point;
  SMPTERec out_point;    // or the duration
  u32 clip_ref;          // the owner's clip record, never dereferenced here
  u8 preset_name[64];    // the record preset chosen by the owner: name, format number, rate
  u32 preset_index;
  u32 preset_rate;
  u8 reserved[80];
} VtrFileEntry;
static_assert(sizeof(VtrFileEntry) == 252);

typedef struct VtrJob {
  VtrJob* next;
  VtrJob* prev;
  u16 kind;
  u16 arg_a;
  u16 arg_b;
  u32 value;             // a time code word or an identifier
  VtrFileEntry params;
  SMPTERec start_time;   // kinds 17 and 18: the house time of the action
  SMPTERec deck_time;    //   and the deck time code that belongs to it
  VTR_JOB_COMPLETION completion;
  void* ref;
} VtrJob;

// What control 19 fills for the device server's device description.
typedef struct VtrDeviceInfo {
  u8 description[100];   // P-string
  u8 connection[100];    // P-string
  u32 capabilities;
  SMPTERec timing[9];    // cue_up, preroll, postroll, play_delay, edit_on, edit_off, freeze,
                         // standby_on, next_delay
  u16 maxOpenClips;
} VtrDeviceInfo;

// The operations a back end supplies.
typedef struct VtrOps {
  u8 (*job)(VtrDevice* vtr, VtrJob* job);
  u8 (*trans)(VtrDevice* vtr, u16 code, i32 speed, u16 direction);
  u8 (*time)(VtrDevice* vtr, u16 code, SMPTERec* out);
  u8 (*idle)(VtrDevice* vtr);
  u8 (*control)(VtrDevice* vtr, u16 code, void* a, void* b);
  u8 (*fileio)(VtrDevice* vtr, u16 op, void* a, void* b);  // optional
  void (*kill)(VtrDevice* vtr);                             // frees the back end's own state
} VtrOps;

typedef struct VtrDevice {
  VtrDevice* next;
  VtrDevice* prev;
  u32 id;                // what delays and callbacks use to find the object again
  u8 name[33];           // P-string
  u8 type_name[64];      // P-string: the model name
  VtrPrefs prefs;
  SMPTERec time_code;    // all 0xFF: invalid
  SMPTERec target_time_code;
  u32 user_bits;
  SMPTERec in_point, out_point;
  SMPTERec record_time_code;
  SMPTERec slot_times[5];
  u16 job_state, job_step;
  QVT job_deadline;
  u8 status[12];
  CLS_PIPE* pipe;
  u8 device_type[2];
  u8 online;             // 0 off, 1 on, 2 unknown
  u8 reported_local, reported_online;
  u8 local;
  u8 initialising;
  void* owner_ref;
  void* pane_record;
  VtrJob* job_queue;
  VtrJob* current_job;
  VTR_EVENT_HOOK event_hook;
  VtrOps ops;
  void* backend;         // the back end's working fields
  QVASYNC* delay;        // a back end's pending one-shot delay (cancelled at dispose)
  u32 lastCycle;         // dummy: the house-clock cycle last seen
  SMPTERec reportedTime; // dummy: the time code last reported
  u32 kind_flags;
  u32 transport_handle, transport_clip, slot_override;
  u32 disk_total[2], disk_level[2];
} VtrDevice;

extern VtrDevice* gVTRS;

// ---- the API (1 done or nothing to do, 0 failed) ----
VtrDevice* VTR_NEW(ConstStringPtr name, const VtrPrefs* prefs, u32 reserved, VTR_EVENT_HOOK hook, void* ownerRef);
u8 VTR_DISPOSE(VtrDevice** vtr);
u8 VTR_IDLE(VtrDevice* vtr);
u8 VTR_TRANSPORT(VtrDevice* vtr, u16 code, u16 direction, i32 speed);
u8 VTR_CONTROL(VtrDevice* vtr, u16 code, void* a, void* b);
// Operations 56 (disk name) and 57 (file list) store a new array of VtrFileEntry into *b (a
// VtrFileEntry**, none for no list), which the caller frees with VTR_FILE_LIST_FREE; for 57, a
// (when given) is a u32* that receives the number of entries.
u8 VTR_FILE(VtrDevice* vtr, u16 op, void* a, void* b);
u8 VTR_IS_ONLINE(VtrDevice* vtr);
u8 VTR_JOB(VtrDevice* vtr, u16 kind, u16 argA, u16 argB, const void* times, const u32* value,
           const VtrFileEntry* params, VTR_JOB_COMPLETION completion, void* ref);
VtrDevice* VTR_FROM_ID(u32 id);  // none once the object is disposed
void VTR_FILE_LIST_FREE(VtrFileEntry* list);  // frees what VTR_FILE operations 56 and 57 hand out

// ---- back-end side ----
u8 _VTR_CALL_EVENT_HOOK(VtrDevice* vtr, u16 event, const void* value);
void _VTR_FINISH_JOB(VtrDevice* vtr, u16 status, ConstStringPtr text, VtrJob* job);
void _VTR_FINISH_JOB_C(VtrDevice* vtr, u16 status, const char* text);
void _VTR_RECUE_JOB(VtrDevice* vtr);
void _VTR_ERROR(VtrDevice* vtr, u16 kind, u16 code);
void _VTR_LOG(VtrDevice* vtr, const char* where, i32 code, ConstStringPtr text = nullptr);
// Starts the object's one-shot delay; fn gets the object (none once disposed). Answers false when
// the delay cannot be made.
bool _VTR_DELAY(VtrDevice* vtr, u32 frames, void (*fn)(VtrDevice* vtr));
void _VTR_CANCEL_DELAY(VtrDevice* vtr);

// Status flag helpers.
inline bool VTR_ST(const VtrDevice* v, u16 f) { return (v->status[f >> 3] >> (f & 7)) & 1; }
inline void VTR_ST_SET(VtrDevice* v, u16 f, bool on) {
  if (on) v->status[f >> 3] |= u8(1u << (f & 7));
  else v->status[f >> 3] &= u8(~(1u << (f & 7)));
}
inline u32 VTR_TC_WORD(SMPTERec r) { return SMPTE_WORD(r); }
inline bool VTR_TC_VALID(SMPTERec r) { return SMPTE_WORD(r) != kSMPTE_NO_TIME; }
inline void VTR_TC_INVALIDATE(SMPTERec* r) { *r = SMPTE_REC(kSMPTE_NO_TIME); }

// ---- the hooks the layers above install ----
// The house clock. The device server installs its own; without one the framework clock answers.
typedef struct VtrHouseClock {
  u32 (*time)(QVT* now);  // the current house time
  u32 (*smpte)();         // the time of day as a time-code word
  u32 (*frames)();        // the time of day in frames
  u32 (*cycle)();         // the clock's cycle count
} VtrHouseClock;
void VTR_SET_HOUSE_CLOCK(const VtrHouseClock* clock);  // NULL: back to the framework clock
u32 _VTR_CLOCK_TIME(QVT* now);
u32 _VTR_CLOCK_SMPTE();
u32 _VTR_CLOCK_FRAMES();
u32 _VTR_CLOCK_CYCLE();

// Modifier keys (0 option, 1 command, 2 control, 3 shift, 4 caps lock); NULL: the keyboard.
void VTR_SET_KEY_MODIFIER_HOOK(u8 (*fn)(i16 which));
u8 _VTR_KEYMODIFIER(i16 which);

// The progress window of a long read (a disk recorder's file listing). The window layer installs
// its own; without one nothing is shown: setup answers none, and drawing and closing do nothing.
typedef struct VtrProgress {
  void* (*setup)(ConstStringPtr title);               // opens the window
  void (*draw)(void* progress, f32 maximum, f32 value);
  void (*exit)(void* progress);                       // closes it
} VtrProgress;
void VTR_SET_PROGRESS(const VtrProgress* progress);   // NULL: headless again
void* _VTR_PROG_SETUP(ConstStringPtr title);
void _VTR_PROG_DRAW(void* progress, f32 maximum, f32 value);
void _VTR_PROG_EXIT(void* progress);

// The blocking waits (initialisation, the wait before a send, a job without completion) share one
// primitive. It runs step(refcon) until done(refcon) answers true, the deadline (in ticks, 0 none)
// passes, the user aborts, or the object is disposed; answers true when done. Each pass also runs
// the test pump, when one is installed, so a test can move the clock and idle its peer.
bool _VTR_WAIT(u32 vtrId, u32 ticks, bool (*done)(void*), void (*step)(void*), void* refcon);
void VTR_SET_WAIT_PUMP(void (*pump)(void* refcon), void* refcon);
// Ends every wait at once while set, beside the user's own abort.
void VTR_SET_WAIT_ABORT(u8 on);

// ---- back ends ----
bool _VTR_DUMMY_SETUP(const VtrPrefs* prefs, VtrDevice* vtr);
bool _VTR_RS422_SETUP(const VtrPrefs* prefs, VtrDevice* vtr);
bool _VTR_RS422E_SETUP(const VtrPrefs* prefs, VtrDevice* vtr);
// The MAV-70's file-system image: the used records from 0x210000 on (144 bytes each, at most
// 10000) as entries with their names and lengths. The picker asks the user for the image's path
// (headless: none, so no list).
bool _VTR_RS422E_MAV_FS_PARSE(const u8* image, size_t size, std::vector<VtrFileEntry>* out);
bool _VTR_RS422E_MAV_FS_READ(VtrDevice* vtr, std::vector<VtrFileEntry>* out);
void VTR_SET_FILE_PICKER(std::string (*picker)(const char* title));
// The hook of the VTR window's MAV information pane: it takes the pane's creation, closing, idle
// and element-hit messages and leaves everything else to the window layer's standard handling.
struct QVWIND;
struct QVELEMENT;
u32 _VTR_RS422E_PANEL2(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                       void* userData);
// The handle the extended 9-pin back end's port reports as loaded (0 for any other back end): what
// the VTR window's transports address.
u32 _VTR_PORT_HANDLE(VtrDevice* vtr);
bool _VTR_VSR2K_SETUP(const VtrPrefs* prefs, VtrDevice* vtr);    // the VideoStore 2000 base unit
bool _VTR_VSR2K_S_SETUP(const VtrPrefs* prefs, VtrDevice* vtr);  // a VideoStore 2000 slot
// The hooks of the VTR window's VideoStore pages (layouts 7013 "VSR Status" and 7014 "VSR Info"),
// window hooks like the MAV pane's; userData is the base unit's VtrDevice the page shows.
u32 _VTR_VSR2K_PANEL(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
u32 _VTR_VSR2K_PANEL2(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                      void* userData);
