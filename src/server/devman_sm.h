// The sound channel device handler (type 2): a sound player and recorder, with its clip handler.
#pragma once

#include "media/sm.h"
#include "routers/fader.h"
#include "server/devman.h"

// Gives the sound layer's recorder its way into the stream fabric (audio capture, the file
// writer node, the built-in router); called at start once the stream nodes exist.
void DEVMAN_SM_INIT();
// Finds the machine's sound devices (every ALSA playback and capture device), with the device
// buffering of the "Sound System" settings, and logs which there are; opens none of them.
void DEVMAN_SM_SOUND_DEVICES();
// Mounts the audio CDs in the machine's drives (or the images TAVIK_CD_IMAGES names) for the CD
// player, played by read-out on the ALSA "default" output when there is one, and logs them.
void DEVMAN_CD_DRIVES();
u32 _DEVMAN_DEVICE_HANDLER_SM(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_CLIP_HANDLER_SM(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);
// A fade step, on the fader's timer thread: leaves the level for the channel's idle (refcon: the
// clip's fade record).
void _DEVMAN_DEVICE_HANDLER_SM_TASK(FaderTask* task, u32 value, void* refcon);
// The sound clips' owner callback: nothing to do.
void _DEVMAN_DEVICE_SM_EVENT(SM_CLIP* clip, i16 code, void* refcon);
