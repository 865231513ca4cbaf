// The sound recorder: the machine's audio input recorded into an AIFF file. A recording is a
// sound clip of the layer's clip list whose source is an audio capture and whose sink is a
// stream-to-file node, connected on the built-in stream router. The capture runs from the open
// on; the writer is switched on by a start and off by a stop. Owners hear 112 (writer on), 113
// (writer off), 111 (finished) and, after an asynchronous finish, 104 once the file is closed.
//
// The stream fabric sits above the sound layer: the recorder reaches it through a table of
// procedures that the layer owning it installs (SM_REC_SET_STREAMS); without one no recording
// opens.
#pragma once

#include <cstdint>

#include "media/sm.h"

// What the recorder needs of the stream fabric.
typedef struct SM_REC_STREAMS {
  // Opens an audio capture whose events go to _SM_REC_ACAP_HOOK with the refcon; NULL on failure.
  void* (*captureOpen)(const AcapSettings* settings, u32 streamTag, ConstStringPtr name, void* refcon);
  // The capture's output on the built-in router: its level, source number and data format.
  bool (*captureOutput)(void* capture, u16* level, u16* number, u32* dataFormat);
  // A free node of the kind: its id (0 for none) and the destination number of its first input
  // socket of the data format (0 for none).
  u32 (*findNode)(u16 kind, u32 dataFormat, u16* destination);
  bool (*setCross)(u16 source, u16 destination, u16 level);  // on the built-in router
  u8 (*setProperty)(u32 node, u32 property, std::uintptr_t value);
  bool (*captureStart)(void* capture, u8 push);
  bool (*captureStop)(void* capture);
  void (*captureKill)(void** capture);
  // One pass of the fabric's own idle work: queued deliveries, then the nodes' idle.
  void (*pass)();
  // The capture set-up dialog on the settings; true when confirmed.
  bool (*captureConfig)(AcapSettings* settings);
} SM_REC_STREAMS;
void SM_REC_SET_STREAMS(const SM_REC_STREAMS* streams);  // NULL: none again

// The capture set-up dialog; true when confirmed (false without the fabric: nothing changes).
bool SM_REC_CONFIG(AcapSettings* settings);

// Capture events the recorder listens to.
enum : u32 { kSM_REC_CAPTURE_STARTED = 7, kSM_REC_CAPTURE_STOPPING = 8 };

// The file reference names the AIFF file to write; the second argument and the output are
// not used. NULL when the capture, its socket, a free file writer or the connection cannot be
// had (each logged with code -1 and the recording's name).
SM_CLIP* SM_REC_OPEN(const QVFSSPEC* file, u32 unused, const AcapSettings* settings, u32 output, SM_NOTIFY notify,
                     void* refcon);
// True when the writer was switched on (off); both need a running capture.
u8 SM_REC_START(SM_CLIP* clip);
u8 SM_REC_STOP(SM_CLIP* clip);
// Ends the recording once the writer has closed the file; the recording's length in video
// frames (0 for NULL). With reopen the clip stays, playable, for the caller; otherwise it is
// freed and the caller's pointer cleared.
u32 SM_REC_FINISH(SM_CLIP** clip, u8 reopen);
// Ends the recording without waiting: the clip leaves the layer at once and is freed after 104,
// which comes once the writer has closed the file. 1 (0 for NULL).
u8 SM_REC_FINISH_ASYNC(SM_CLIP* clip);

// The capture's owner hook (refcon: the clip) and the writer's close completion (refcon: the clip).
u32 _SM_REC_ACAP_HOOK(void* capture, u32 event, u32, u32, u32, std::uintptr_t refcon);
void _SM_REC_FINISH_ASYNC_BC(i32 result, std::uintptr_t refcon);
