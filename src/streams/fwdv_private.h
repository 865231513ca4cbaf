// The FireWire DV device record, shared by the device and tape-control half (fwdv.cpp), the DV
// capture and play-out half (fwdv_dvio.cpp) and the settings panels (fwdv_prefs.cpp). Nothing
// outside the module includes it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <initializer_list>

#include "framework/mem_obj.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"

struct QVASYNC;
struct QVWIND;
struct GVR_SOCKET;
struct DFF;

// One block of frames of a play-out file.
typedef struct FwdvBlock {
  MEMOBJ* memory;     // the block read, NULL while not read
  u8 release;         // the DV I/O task frees its memory
  u8 failures;        // reads that failed in a row
  u8* data;           // NULL while not read
  u32 frameCount;
  u32 firstFrame;
} FwdvBlock;

constexpr i32 kFWDV_NO_BLOCK = -1;

// One open DV file of a device.
struct FwdvDvFile {
  FwdvDvFile* next;
  FwdvDvFile* prev;
  FWDV_DEVICE* device;      // NULL once the device let the file go
  DFF* main;
  DFF* mirror;              // recordings only
  u32 in;                   // the selection's first frame
  u32 end;                  // the first frame past the selection
  u32 current;
  u32 perBlock;
  FwdvBlock* blocks;
  u32 blockCount;
  i32 currentBlock;         // kFWDV_NO_BLOCK when none
  i32 nextBlock;            // read ahead
  i32 readingBlock;         // the block being read
  u32 position;             // play-out: the frame shown; recording: frames written
  u32 total;                // play-out: frames of the file; recording: frames asked for (0 = no limit)
  u32 mainPending;
  u32 mirrorPending;
  u8 mode;                  // 0 play-out, 1 record, 2 record appending
  u8 growing;
  u8 loop;
  u8 mainClosed;            // recordings: event 5 of the main file came
  u8 mirrorClosed;
  u8 preset[8];
};

struct FWDV_DEVICE {
  FWDV_DEVICE* next;
  FWDV_DEVICE* prev;
  u8 online;
  u8 searching;
  std::atomic<u8> lost;
  FwdvOwnerHook hook;
  std::uintptr_t refcon;
  u32 flags;
  Str63 handlerName;
  Str63 name;
  FwdvPrefs prefs;
  u32 frameSize;
  std::atomic<u32> droppedFrames;
  // The search.
  i16 searchStep;
  SMPTERec target;
  SMPTERec searchStart;
  FwdvCompletion completion;
  std::uintptr_t completionRefcon;
  u32 stepMark;
  u32 overshootMark;
  u32 lastDistance;
  u8 lastOperand;
  u16 searchCycles;
  // The handler.
  OS_FW_HANDLER* handler;
  OS_FW_CONTROL* control;
  std::vector<u8> deviceList;
  u32 modeOffset;
  u64 unid;
  u32 notifyId;
  u8 notifying;
  u32 status;
  SMPTERec tc;
  QVASYNC* vtrTask;
  QVASYNC* dvTask;
  u8 response[kOS_FW_AVC_RESPONSE];
  u32 responseLength;
  CLS_PIPE* pipe;
  CLS_PIPE* pipes;  // the list the control pipe lives in

  // ---- DV I/O ----
  std::atomic<u8> ioRunning;
  std::atomic<u8> inputRunning;
  u8 handlerOpen;
  std::atomic<u8> outputRunning;
  std::atomic<u8> stopRequested;
  std::atomic<u8> frameSeen;
  u8 streamAlive;
  u8 watchdogPhase;
  // Held by the play-out completion while it works; the main thread takes it for every change
  // the completion may read.
  std::recursive_mutex transmit;
  std::atomic<i32> lastError;
  u8* frames;               // two frames: A (read buffer and blank frame), then B (the frame played)
  u32 framesBytes;
  u8 framesLocked;
  std::atomic<u8> readWanted;
  u8 pictureMonitor;
  u32 ioMode;               // bit 0 play-out, bit 1 capture, bit 2 owner-fed
  u32 watchdogMark;
  u32 repeatMark;
  MEMOBJPOOL capturePool;
  u8 poolMade;
  u16 dvLevel;
  u16 inNumber;
  u16 outNumber;
  FwdvDvFile* currentFile;
  FwdvDvFile* files;
  u32 playState;            // 16 play, 17 stop, 18 still, 23 shuttle
  f32 shuttleSpeed;
  u16 shuttleStep;
  u16 shuttleRepeat;
  u16 shuttleCounter;
  u8 audibleStill;
  u8 shuttleReverse;
  std::atomic<u8> underrun;
  u8 underrunReported;
  std::atomic<u32> damagedFrames;  // played-out frames whose header claims another standard
  std::atomic<u8> damagedLogged;   // reported once per file
  GVR_SOCKET* outSocket;
  GVR_SOCKET* inSocket;
  std::atomic<u8> streamDescribed;
  u32 transcoderId;
  u32 encoderId;
  u16 crossDemuxIn[2];      // number, level
  u16 crossDemuxAudio[2];
  u16 crossMeterIn[2];
  u16 crossEncoderVideo[2];
  std::atomic<u32> completions;  // play-out and capture completions run (for tests)
  u8 recordingWritten;      // a frame was written since record on
  QVWIND* monitor;
  u32 monitorDropped;       // the dropped count the monitor last showed
};

// ---- the DV I/O half (fwdv_dvio.cpp), called by the device half ----
// The stream sockets, the nodes and the monitor window of a device opened for DV I/O.
void _FWDV_DEVICE_DVIO_OPEN(FWDV_DEVICE* device);
// Everything of DV I/O let go: I/O stopped, files closed, sockets, pool and window gone.
void _FWDV_DEVICE_DVIO_CLOSE(FWDV_DEVICE* device);
// The DV I/O task, every frame on the main thread.
void _FWDV_DEVICE_DVIO_TASKS(u32 result, void* refcon);
// The owner hears of a status or time-code change.
void _FWDV_DEVICE_REPORT(FWDV_DEVICE* device, u32 sub, void* data, u32 size);
// One AV/C command given as bytes.
u8 _FWDV_DEVICE_SEND(FWDV_DEVICE* device, std::initializer_list<u8> bytes);
