// Clips: media files opened on clip devices, the clip path every command of such a device takes,
// the clients' list of clips still in use, and the media player device handler (type 9).
#pragma once

#include "framework/qv_types.h"
#include "server/devman.h"
#include "server/devman_msg.h"

// One open clip of the server-wide list (zero-filled when made, appended at the end).
struct DEV_CLIP {
  DEV_CLIP* next;
  DEV_CLIP* prev;
  DEVMAN_DEVICE* device;         // the device the clip is open on
  CLIPSTUFF spec;                // as the command gave it, host order
  u8 recordSettings[kDEVMAN_RECORD_SETTINGS_SIZE];  // Prepare Record file with 240 bytes
  u8 purgable;                   // may be unloaded to make room; nothing sets it yet
  u8 recording;                  // a recording ("[REC]"), else playback ("[PB]")
  u8 hot;                        // the device's current clip
  u8 unloading;                  // an unload is under way
  u32 clipId;                    // what clients address the clip by
  u32 deviceClipRef;             // the player's clip ref or the recorder's file handle
  QVFSSPEC recordingFile;        // sound channels: the file being recorded
  void* fadeTask;                // sound channels: the running fade or automation
  void* soundObject;             // sound channels: the open sound player or recorder
  u32 pipe;                      // the pipe (CLS_PIPE id) whose client loaded it; 0 window, rules
  u32 serial;                    // unique while the program runs: late completions name the clip by it
};

// Texts of the clip path.
extern const char kDEV_CLIP_TEXT_OK[];         // "Command OK"

// ---- the clip list ----
DEV_CLIP* DEV_CLIP_NEW();
void DEV_CLIP_REMOVE(DEV_CLIP* clip);
DEV_CLIP* DEV_CLIP_LIST();                            // the first clip, or NULL
bool DEV_CLIP_EXISTS(const DEV_CLIP* clip);           // still in the list
DEV_CLIP* DEV_CLIP_BY_SERIAL(u32 serial);             // NULL when removed since
// The first clip of the command's device whose server number or client key is the command's
// clip id (nonzero).
DEV_CLIP* DEV_CLIP_FIND(DEVMAN_DEVICE* device, DEVMAN_CMD* cmd);
DEV_CLIP* DEV_CLIP_FIND_HOT_CLIP(DEVMAN_DEVICE* device);
// Recounts the device's open clips into its status.
void DEV_CLIP_UPDATE_CLIPSTATUS(DEVMAN_DEVICE* device);
// The device is going: its clips go with it.
void DEV_CLIP_REMOVE_DEVICE(DEVMAN_DEVICE* device);
// Forgets every clip (server stop); the next run numbers its clips from 1 again.
void DEV_CLIP_DISPOSE_ALL();

// The file of a recording: the container's folder with the name, which must be a plain name (no
// "/", NUL, "[", "]", not "." or ".."); false when it is not.
struct DEVMAN_CONTAINER;
bool DEV_CLIP_RECORDED_FILE(const DEVMAN_CONTAINER* container, ConstStringPtr name, QVFSSPEC* out);

// ---- commands ----
// Closes the open clips of the pipe's client that its list (message 14, host order) no longer
// holds. Clips loaded from elsewhere (window, trigger rules, other clients) are not touched.
void DEVMAN_DEVICE_CLIP_SYNC(const DEVMAN_CLIP_SYNC_REC* records, u32 count, u32 pipe);
// The clip path for the device's command in progress: true when it took the command.
bool DEVMAN_DEVICE_CLIP_CMD(DEVMAN_DEVICE* device);

// ---- the media player handler pair ----
u32 _DEVMAN_DEVICE_HANDLER_MPR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_CLIP_HANDLER_MPR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);

#ifdef TAVIK_TEST_SEAMS
// The last player command the handlers sent, as given (the player core may clamp what it keeps).
typedef struct DEVMAN_MPR_TEST_CALL {
  u32 player;
  u16 cmd;
  u32 clipRef;
  u32 size;
  u8 data[1024];
} DEVMAN_MPR_TEST_CALL;
const DEVMAN_MPR_TEST_CALL* DEVMAN_MPR_TEST_LAST_CONTROL();
#endif
