// The FireWire bus as this server sees it: a virtual bus with virtual DV decks and bridges that
// answer AV/C as real ones do. The isochronous DV handler lists the devices on the bus in an atom
// container ('devc' atoms with 'unid', 'name' and 'isoc' > 'mode' > 'av  ', 'dbuf'), is configured
// for one device's video mode, tells its clients of devices added, removed, changed and of dropped
// frames from the bus's own thread, hands out the device control that carries AV/C transactions,
// and moves DV frames one at a time, each completed on a pacer thread once a frame period of the
// platform clock has passed.
//
// Decks come from the test calls below or, for manual runs, from the file that TAVIK_FW_DECKS
// names (one deck a line: id, name, pal or ntsc, deck or bridge, tape file; separated by commas).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Handler errors.
constexpr std::int32_t kOS_FW_ERR_NO_HANDLER = -2003;   // no bus: the handler cannot be opened
constexpr std::int32_t kOS_FW_ERR_PARAM = -50;          // a bad argument or a mode not on the bus
constexpr std::int32_t kOS_FW_ERR_NOT_CONFIGURED = -14100;
constexpr std::int32_t kOS_FW_ERR_UNKNOWN_DEVICE = -14101;  // the device is not known to the bus
constexpr std::int32_t kOS_FW_ERR_DEVICE_GONE = -14102;     // the device was removed
constexpr std::int32_t kOS_FW_ERR_CANCELLED = -128;         // queued from a completion a cancel overtook

// Notification events (bits of the arming mask).
enum : std::uint32_t {
  kOS_FW_EV_ADDED = 1,
  kOS_FW_EV_REMOVED = 2,
  kOS_FW_EV_CHANGED = 4,
  kOS_FW_EV_FRAME_DROPPED = 16,
};

constexpr std::uint32_t kOS_FW_AVC_RESPONSE = 100;  // the largest AV/C response

typedef struct OS_FW_HANDLER OS_FW_HANDLER;
typedef struct OS_FW_CONTROL OS_FW_CONTROL;

// One event as a client gets it: what happened and to which device.
typedef struct OS_FW_EVENT {
  std::uint32_t event;     // kOS_FW_EV_*
  std::uint64_t deviceId;  // the device's unique id
  std::uint32_t notifyId;  // the notification that delivered it
} OS_FW_EVENT;
// Called on the bus's thread; a notification fires once and must be armed again to fire again.
typedef void (*OS_FW_NOTIFY_PROC)(const OS_FW_EVENT* event, void* refcon);

// One finished frame transfer, called on the handler's pacer thread. For a read, frame holds the
// frame's bytes and timeCode the deck's time code as a word (hours in the low byte), 0xFFFFFFFF
// when unknown; result 0, or an error when the device is gone.
typedef void (*OS_FW_FRAME_PROC)(std::int32_t result, const std::uint8_t* frame, std::uint32_t size,
                                 std::uint32_t timeCode, void* refcon);

// ---- the handler ----
std::int32_t OS_FW_OPEN(OS_FW_HANDLER** out);
void OS_FW_CLOSE(OS_FW_HANDLER** handler);  // NULL-safe; no notification or frame runs after it
// The device list as an atom container.
std::int32_t OS_FW_GET_DEVICE_LIST(OS_FW_HANDLER* h, std::vector<std::uint8_t>* container);
// Picks the device and mode whose 'mode' atom lies at modeOffset (the atom's content offset) in a
// container the handler listed.
std::int32_t OS_FW_SET_CONFIGURATION(OS_FW_HANDLER* h, const std::uint8_t* container, std::uint32_t size,
                                     std::uint32_t modeOffset);
// The configured device's control; owned by the handler.
std::int32_t OS_FW_GET_DEVICE_CONTROL(OS_FW_HANDLER* h, OS_FW_CONTROL** out);
// Notifications for one device id or all (~0); armed with a mask of events.
std::int32_t OS_FW_NOTIFY_NEW(OS_FW_HANDLER* h, std::uint64_t deviceId, OS_FW_NOTIFY_PROC proc, void* refcon,
                              std::uint32_t* notifyId);
std::int32_t OS_FW_NOTIFY_ARM(OS_FW_HANDLER* h, std::uint32_t notifyId, std::uint32_t events);
std::int32_t OS_FW_NOTIFY_DISPOSE(OS_FW_HANDLER* h, std::uint32_t notifyId);
// One AV/C transaction: the command goes to the device and its response (at most 100 bytes) comes
// back into response with its length.
std::int32_t OS_FW_AVC(OS_FW_CONTROL* c, const std::uint8_t* command, std::uint32_t length,
                       std::uint8_t* response, std::uint32_t* responseLength);

// ---- frame I/O on the configured device ----
// Queue one frame to read or write; each completes on the pacer thread at the next frame time.
std::int32_t OS_FW_FRAME_READ(OS_FW_HANDLER* h, OS_FW_FRAME_PROC done, void* refcon);
std::int32_t OS_FW_FRAME_WRITE(OS_FW_HANDLER* h, const std::uint8_t* frame, std::uint32_t size, OS_FW_FRAME_PROC done,
                               void* refcon);
// Drops every queued transfer; when it returns no completion runs any more, not even the one that
// was being completed (called from a completion, it drops the rest).
void OS_FW_FRAME_CANCEL(OS_FW_HANDLER* h);
// Transfers waiting (not counting one being completed).
std::uint32_t OS_FW_FRAME_QUEUED(OS_FW_HANDLER* h);

// ---- DV frames ----
// Bytes of one DV25 frame: 144000 for 625/50, 120000 for 525/60.
std::uint32_t OS_FW_DV_FRAME_SIZE(bool ntsc);
// A black, silent DV25 frame carrying the time code word in its subcode.
void OS_FW_DV_BLACK_FRAME(bool ntsc, std::uint32_t timeCode, std::vector<std::uint8_t>* out);
// The time code word of a DV frame's subcode; 0xFFFFFFFF when there is none.
std::uint32_t OS_FW_DV_FRAME_TIMECODE(const std::uint8_t* frame, std::uint32_t size);

// ---- the bus (test and manual set-up) ----
typedef struct OS_FW_DECK_DESC {
  std::uint64_t id;
  std::string name;
  bool ntsc;            // 525/60 at 30 frames a second; else 625/50 at 25
  bool bridge;          // a converter without tape: AV/C tape commands are not implemented
  std::string tapeFile; // raw DV frames read at the tape position; empty: black frames
  bool audioOnly = false;  // lists a sound mode only
} OS_FW_DECK_DESC;

// What a deck is doing; mode and state are its AV/C transport state bytes.
typedef struct OS_FW_DECK_STATE {
  bool medium;
  std::uint8_t mode;
  std::uint8_t state;
  std::int64_t position;  // in frames from 00:00:00:00
  double speed;           // frames per frame
  std::uint32_t timeCode; // as a word; 0xFFFFFFFF without medium
} OS_FW_DECK_STATE;

void OS_FW_BUS_CREATE();    // an empty bus (the handler opens from now on)
void OS_FW_BUS_DESTROY();   // no bus: decks gone, handlers left open answer errors
bool OS_FW_BUS_PRESENT();
// Loads the decks of the file; false when it cannot be read or names no deck. The bus is made.
bool OS_FW_BUS_LOAD(const std::string& path);
// Waits until every queued notification has been delivered (false after five seconds).
bool OS_FW_BUS_SETTLE();

bool OS_FW_DECK_ADD(const OS_FW_DECK_DESC& desc);  // attached at once, with a tape at 00:00:00:00
void OS_FW_DECK_DELETE(std::uint64_t id);           // gone from the bus without a notification
// Knobs.
void OS_FW_DECK_UNPLUG(std::uint64_t id);   // removed: event 2, transactions -14102
void OS_FW_DECK_PLUG(std::uint64_t id);     // added again: event 1
void OS_FW_DECK_CHANGE(std::uint64_t id);   // event 4
void OS_FW_DECK_DROP_FRAMES(std::uint64_t id, std::uint32_t count);  // event 16 for each
void OS_FW_DECK_FAIL_TRANSACTIONS(std::uint64_t id, std::int32_t error, std::uint32_t count);
void OS_FW_DECK_SET_STUCK(std::uint64_t id, bool stuck);       // commands taken, the tape does not move
void OS_FW_DECK_SET_SILENT(std::uint64_t id, bool silent);  // frame transfers wait, AV/C answers
void OS_FW_DECK_SET_SLOW(std::uint64_t id, std::uint32_t us);  // each answer takes this long
void OS_FW_DECK_SET_CONFIG_ERROR(std::uint64_t id, std::int32_t error);   // configuring it fails
void OS_FW_DECK_SET_CONTROL_ERROR(std::uint64_t id, std::int32_t error);  // its control cannot be had
void OS_FW_DECK_LOAD_TAPE(std::uint64_t id, std::uint32_t timeCode);      // a tape in, stopped there
void OS_FW_DECK_SET_POSITION(std::uint64_t id, std::uint32_t timeCode);
// Puts the transport into any mode and state, standing still.
void OS_FW_DECK_SET_TRANSPORT(std::uint64_t id, std::uint8_t mode, std::uint8_t state);
// Handlers open now.
std::uint32_t OS_FW_HANDLER_COUNT();
// Answers a deck's AV/C commands in its place (NULL: the deck answers): true with the response in
// response and its length (at most 100) in *length, false to let the deck answer. Called on the
// transaction's thread with the bus locked, so it must not call the bus; every command still goes
// to the deck's log.
typedef bool (*OS_FW_RESPONDER)(const std::uint8_t* command, std::uint32_t length, std::uint8_t* response,
                                std::uint32_t* responseLength, void* refcon);
void OS_FW_DECK_SET_RESPONDER(std::uint64_t id, OS_FW_RESPONDER responder, void* refcon);
// Makes every handler list these bytes as its device list (NULL: the bus's own list); a mode found
// in them configures the handler for the first deck on the bus.
void OS_FW_SET_LIST_OVERRIDE(const std::uint8_t* container, std::uint32_t size);
bool OS_FW_DECK_GET_STATE(std::uint64_t id, OS_FW_DECK_STATE* out);
// Every AV/C command the deck got, oldest first; taking them empties the log.
std::vector<std::vector<std::uint8_t>> OS_FW_DECK_TAKE_LOG(std::uint64_t id);
// Frames written to the deck (the last few are kept) and how many there were in all.
std::uint64_t OS_FW_DECK_FRAMES_WRITTEN(std::uint64_t id, std::vector<std::uint8_t>* last);
