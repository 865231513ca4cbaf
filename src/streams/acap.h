// Audio capture: sound from a sound input device, pushed block by block into the stream fabric
// through an output socket of uncompressed audio ('radi'). At open a capture also wires itself to
// the stream nodes its settings ask for: VU and peak meters, a demultiplexer that splits stereo
// into two mono streams, and audio transcoders that compress the stream.
#pragma once

#include <cstdint>

#include "framework/mem_obj.h"
#include "framework/qv_types.h"
#include "media/sm.h"
#include "platform/os_sndin.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"

// Option flags of AcapSettings.options.
enum : u32 {
  kACAP_SPLIT = 4,        // split stereo into two mono streams
  kACAP_VU = 8,           // attach VU meters
  kACAP_LEFT_TO_RIGHT = 16,
  kACAP_RIGHT_TO_LEFT = 32,
};

// Digitizer kinds and capture states.
enum : u16 { kACAP_DUMMY = 1, kACAP_DEVICE = 2 };
enum : u16 { kACAP_IDLE = 1, kACAP_RUNNING = 2 };

// Owner-hook events.
enum : u32 {
  kACAP_EV_CLOSED = 4,
  kACAP_EV_STARTED = 5,
  kACAP_EV_STOPPED = 6,       // after the last block
  kACAP_EV_STARTED_TOO = 7,   // right after 5
  kACAP_EV_STOPPING = 8,      // before the last block
};

struct ACAP;
typedef u32 (*AcapHook)(struct ACAP* acap, u32 event, u32, u32, u32, std::uintptr_t refcon);

typedef struct ACAP {
  struct ACAP* next;
  struct ACAP* prev;
  AcapSettings settings;
  u32 mode;                   // ACAP_OPEN's second argument, kept
  u16 kind;                   // kACAP_DEVICE or kACAP_DUMMY
  u16 state;                  // kACAP_IDLE, kACAP_RUNNING (read by the device's thread)
  u32 streamTag;              // into the description's reserved word
  Str63 name;                 // the socket's name
  AcapHook hook;
  std::uintptr_t refcon;
  u8 recordInFlight;          // a device record is pending (written by both threads)
  u8 pushEnabled;
  u32 blockSize;
  GVR_SOCKET* socket;
  MstNodeDescriptor demux;    // as MST_TRANSCODER_FIND_BY_KIND handed them out; id 0 for none
  MstNodeDescriptor transcoder1;
  MstNodeDescriptor transcoder2;
  u32 savedSource;            // the device's own values, restored at close
  u32 savedPlayThrough;
  OS_SNDIN* device;
  OS_SNDIN_DONE completion;
  OS_SNDIN_PARAMS params;     // user word: the ACAP
  MEMOBJPOOL blocks;
  MEMOBJ* filling;            // the block being recorded into
} ACAP;

// One rate of a digitizer.
typedef struct AcapRate {
  u8 label[36];               // Str35
  u32 rate;                   // 16.16
} AcapRate;
static_assert(sizeof(AcapRate) == 40);

typedef u8 AcapSourceName[33];  // Str32

// One entry of the digitizer list.
typedef struct AcapDigitizer {
  Str63 name;
  u32 flags;                  // kACAP_CAN_ bits
  u32 gain;                   // 16.16, 1.0 without gain control
  u8 agc;
  AcapRate* rates;
  u16 rateCount;
  AcapSourceName* sources;
  u16 sourceCount;
  u32 kind;                   // 2 device, 1 dummy; 0 ends the array
} AcapDigitizer;

enum : u32 {
  kACAP_CAN_MONO = 1,
  kACAP_CAN_STEREO = 2,
  kACAP_CAN_8BIT = 4,
  kACAP_CAN_16BIT = 8,
  kACAP_CAN_GAIN = 32,
  kACAP_CAN_OPTIONS = 64,
  kACAP_CAN_AGC = 128,
  kACAP_CAN_VOX_START = 0x100,
  kACAP_CAN_VOX_STOP = 0x200,
  kACAP_CANNOT_OPEN = 0x400,
};

void ACAP_INIT_PREFS(AcapSettings* settings);
// NULL without settings, or when the device does not open.
ACAP* ACAP_OPEN(const AcapSettings* settings, u32 mode, u32, u32, u32 streamTag, ConstStringPtr name, AcapHook hook,
                std::uintptr_t refcon);
bool ACAP_STREAM_START(ACAP* acap, u8 push);
bool ACAP_STREAM_STOP(ACAP* acap);
// The socket consumers connect to; any output may be NULL.
bool ACAP_GET_OUTPUT(ACAP* acap, u16* level, u16* number, u16* secondNumber, GVR_SOCKET** socket,
                     GVR_SOCKET** secondSocket);
u8 ACAP_PLAYTHRU(ACAP* acap, u16 level);
bool ACAP_KILL(ACAP** acap);
// The "Audio Digitizer Setup:" dialog; true when confirmed (headless: false, nothing changes).
bool ACAP_CONFIG(AcapSettings* settings);
AcapDigitizer* ACAP_LIST_DIGITIZERS(u16* count);
void ACAP_LIST_DIGITIZERS_DISPOSE(AcapDigitizer* list);
void ACAP_IDLE();

// The set-up dialog's window hook; its user data is the dialog's own state.
u32 _ACAP_SETUP_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                     void* userData);
u32 _ACAP_GVR_OUTPUT(u32 message, GvrSocketDescription* description, u32 flags, void* data, u32* size, MEMOBJ* block,
                     std::uintptr_t refcon, const QVT* timeStamp, u32 extra);
void _ACAP_APPLE_COMPLETION(OS_SNDIN_PARAMS* params);
void _ACAP_DESCRIBE_SOCKETS(ACAP* acap);
// The block size for the settings at the current frame rate and a device buffer (0: none).
u32 _ACAP_BLOCK_SIZE(AcapSettings* settings, u32 deviceBuffer);
// The captures now open (tests).
u32 _ACAP_OPEN_COUNT();
