// The VDCP emulator: the server answers an outside automation system as a VDCP video disk server
// ("Omneon:Director") on a protocol-engine port in the device role, and asks its owner (the
// emulated disk-server player) to make one of the program's own players follow: load, play,
// still, shuttle, step, record. The IDs it offers are the QuickTime movies of a watch folder and
// of a backup folder, the entries its owner adds, and its own recordings; added and deleted IDs
// are published once the lists have been quiet for 2 s. Log entries are labelled "[VDCP EMU]".
// Main thread only; no locks.
#pragma once

#include "framework/qv_fs_obj_hotfolder.h"
#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "recorders/vdcp/vdcp.h"

typedef struct VdcpEmu VdcpEmu;

// hook(emulator, kind, sub, code, data, refcon, handle):
//   (2, 0) requests, code a kVDCP_ action: 1 play, 3 still, 4 shuttle (data -> f32 percent), 8 step
//   (data -> i16 frames), 11 close, 16 record start, 17 record end, 18 record close, each on the
//   player clip `handle`; 10 load and 15 prepare a recording, data -> VdcpClip: the clip's file,
//   its ID, and as its selection the in point (when not zero) and the duration from there (when
//   not zero); for 15 the file is the new recording's file inside the recording folder. Both are
//   answered later with VDCP_EMU_ACTION_COMPLETED, never from inside the hook.
//   21 the automation wants control (data -> u8, 1; clear it to refuse; only with option 0x08),
//   22 control taken, 23 control lost (only with option 0x08).
//   (3, 1) query: the player time into data (u32 time code word, kSMPTE_NO_TIME for none).
//   (3, 3) query: the player status word into data (u32: 0x0001 play, 0x0020 shuttle, 0x0040
//   still, 0x0400 cue, 0x2000 record, 0x4000 ...).
typedef u32 (*VDCP_EMU_HOOK)(VdcpEmu* emu, u32 kind, u32 sub, u32 code, void* data, void* refcon, u32 handle);

enum : u32 {
  kVDCP_EMU_REQUEST = 2,
  kVDCP_EMU_QUERY = 3,
  kVDCP_EMU_Q_TIME = 1,
  kVDCP_EMU_Q_STATUS = 3,
  kVDCP_EMU_WANT_CONTROL = 21,
  kVDCP_EMU_CONTROL_TAKEN = 22,
  kVDCP_EMU_CONTROL_LOST = 23,
};

// Option bits (VdcpPrefs.emuOptions).
enum : u32 {
  kVDCP_EMU_OPT_TRACE = 0x04,       // log every command and answer
  kVDCP_EMU_OPT_ASK = 0x08,         // ask before taking control; close the clips when the automation goes silent
  kVDCP_EMU_OPT_EXTENSIONS = 0x10,  // keep file name extensions in IDs
};

constexpr u8 kVDCP_EMU_OWNER_ID_MAX = 36;  // characters of an ID the owner gives

typedef struct VdcpIdList {
  VdcpClip* items;  // MEM_DB array
  u16 count;
} VdcpIdList;

typedef struct VdcpEmuSlot {
  SMPTERec inPoint;
  SMPTERec duration;
  Str63 name;
  u32 handle;  // the owner's clip handle, 0 none
} VdcpEmuSlot;

struct VdcpEmu {
  VdcpPrefs prefs;
  CLS_PIPE* pipe;            // owned
  StdpPort* port;            // owned
  u8 linkUp;
  void* monitor;             // the monitor window; none headless
  u8 changed;
  VDCP_EMU_HOOK hook;
  void* refcon;
  u8 extended;               // the last command came in groups 8 to B
  u8 selectedPort;
  u8 errA, errB, errC, ps1;  // the emulated status
  u32 time;                  // the last player time reported
  VdcpIdList ids;            // the main list: watch folder, owner, recordings
  VdcpIdList backup;         // the backup folder
  u16 listMore;
  VdcpClip pendingClip;      // being loaded or recorded
  u16 loadsPending;          // loads asked of the owner and not yet answered
  u16 cueWaiting;
  u32 cueDeadline;           // ticks, 0 none
  VdcpIdList sending;        // the list being answered
  u16 sendingIndex;
  u8 lastList[100];          // the last next-ID answer, sent again on request
  u8 lastListLength;
  QVFSSPEC watchSpec, backupSpec, recordSpec;
  u8 watchOk, backupOk, recordOk;  // the folder resolved
  QV_FS_OBJ_HOTFOLDER* watch;
  QV_FS_OBJ_HOTFOLDER* backupWatch;
  VdcpEmuSlot current, next;
  u8 recordActive, inControl, recordStarted;
  u32 automationDeadline;    // ticks, 15 s after the last command; 0 none
  VdcpIdList addedPending, addedPublished;
  VdcpIdList deletedPending, deletedPublished;
  u8 addedIsPublished, deletedIsPublished;
  u8 watchInitial, backupInitial;  // the first pass over the folder is still running
  u32 publishDeadline;       // ticks, 0 none
  u32 reopenDeadline;        // ticks: the next attempt to reopen a failed pipe, 0 none
  void* list;                // the monitor's ID list (a column list of the window services)
  QVCOLUMNLIST listColumns;  // its columns; the first title counts the IDs
  Str63 listTitle;
};

// ---- the emulator ----
// The setup dialog (6019, "VDCP Emulation Setup:"), run on a copy: 1 and the settings written back
// when OK was hit; 0 and nothing changed when cancelled or headless (vdcp_setup.cpp).
u8 VDCP_EMU_EDIT_PREFS(VdcpPrefs* prefs);
// The setup dialog's items: the three folders each shown beside the button that edits it, the
// five option boxes (bits 0x01 to 0x10 in order).
enum : u16 {
  kVDCP_EMU_SETUP_CONNECTION = 3,  // the host chooser, "Select VDCP Connection:"
  kVDCP_EMU_SETUP_TITLE = 4,
  kVDCP_EMU_SETUP_ADDRESS = 5,
  kVDCP_EMU_SETUP_WATCH = 6,
  kVDCP_EMU_SETUP_WATCH_EDIT = 7,
  kVDCP_EMU_SETUP_BACKUP = 8,
  kVDCP_EMU_SETUP_BACKUP_EDIT = 9,
  kVDCP_EMU_SETUP_RECORD = 10,
  kVDCP_EMU_SETUP_RECORD_EDIT = 11,
  kVDCP_EMU_SETUP_OPTION_1 = 12,  // to 16
  kVDCP_EMU_SETUP_OPTIONS = 5,
};
u32 _VDCP_EMU_EDIT_PREFS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                              std::uintptr_t x, void* userData);
VdcpEmu* VDCP_EMU_NEW(const VdcpPrefs* prefs, VDCP_EMU_HOOK ownerHook, void* ownerRefcon);
void VDCP_EMU_KILL(VdcpEmu** emu);
void VDCP_EMU_IDLE(VdcpEmu* emu);
// The owner's answer to a load (10) or record prepare (15): result 0 done, handle the player clip.
void VDCP_EMU_ACTION_COMPLETED(VdcpEmu* emu, u32 action, i32 result, u32 handle);
// Adds or updates an ID: a movie file (its name is the ID unless a name is given), or an entry of
// the owner's by name. announce publishes it as added. Durations and in points of zero mean none.
void VDCP_EMU_ADD_FILE(VdcpEmu* emu, const QVFSSPEC* file, u8 announce, ConstStringPtr name, SMPTERec duration,
                       SMPTERec inPoint);
void VDCP_EMU_DEL_FILE(VdcpEmu* emu, const QVFSSPEC* unused1, u8 unused2, ConstStringPtr name);

// The monitor window (6018, "VDCP Emulator"): the current and next clip, whether the emulator is
// in control, the main ID list ("Clip ID (" count ")", start, duration, file name, path); button 7
// removes the selected ID (announced as deleted), 8 adds a movie file chosen in the file picker
// (announced as added). Refreshed on the window's idle message when the emulator is changed.
enum : u16 {
  kVDCP_EMU_MON_CURRENT = 1,
  kVDCP_EMU_MON_NEXT = 2,
  kVDCP_EMU_MON_CONTROL = 3,
  kVDCP_EMU_MON_LIST = 5,
  kVDCP_EMU_MON_LIST_BAR = 6,
  kVDCP_EMU_MON_REMOVE = 7,
  kVDCP_EMU_MON_ADD = 8,
};
u32 _VDCP_EMU_MONITOR_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                           std::uintptr_t x, void* userData);

// ---- for the fuzz program ----
// The handling of one received command, as the port hands it over.
u32 _VDCP_EMU_STDP_CMD(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, void* emu);
// The recording file of an ID from the automation, inside the recording folder; false when the ID
// is not a plain name (a path separator, "..", a NUL or control character, a leading dot) or would
// leave the folder. The ID is cut to the 63-character ID area first.
bool _VDCP_EMU_RECORD_FILE(const VdcpEmu* emu, ConstStringPtr id, QVFSSPEC* out);
