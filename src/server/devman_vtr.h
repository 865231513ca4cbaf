// The VTR device handler (type 1): tape decks and disk recorders driven through the VTR object,
// with its clip handler for the disk recorders' clips.
#pragma once

#include "recorders/vtr/vtr.h"
#include "server/devman.h"

u32 _DEVMAN_DEVICE_HANDLER_VTR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_CLIP_HANDLER_VTR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);
// The recording formats a VTR of that protocol offers, into the device's list.
void _DEVMAN_DEVICE_VTR_FORMATS(DEVMAN_DEVICE* device, u16 protocol);
// The VTR object's owner callback (the owner reference is the device); answers 1.
u8 _DEVMAN_DEVICE_VTR_EVNT(VtrDevice* vtr, u16 event, const void* value, void* ownerRef);

// Job completions. The reference names the device, the command and the clip the job was started
// for; each finds them again and leaves alone what has gone.
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_LOAD(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref);
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_REC_LOAD(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref);
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_UNLOAD(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref);
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_REC_UNLOAD(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text,
                                                void* ref);
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STEP(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref);
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_ACTIVATE(VtrDevice* vtr, VtrJob* job, u16 status, ConstStringPtr text, void* ref);
// The disk recorder's stop delay has run: the command the reference names ends with "Ok".
void _DEVMAN_DEVICE_CLIP_HANDLER_VTR_STOP(u32 cmdRef);
