// The device server's wire records and messages: the device description and status, the capture
// reply, the command block and its clip extension, the numbered messages, their byte-order swaps
// and checked decoders for everything that arrives from a peer or from the devices file.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "framework/smpte.h"

// Byte order. Every record is held in host order; the multi-byte numbers listed per record travel
// big-endian. One swap per record serves both directions (each is its own inverse): call it on a
// host record just before sending and on a received record just after receiving. Texts, byte
// arrays, time codes and the few numbers marked "as held" are never swapped.
//
// Texts are length-prefixed in fixed slots: a slot of N bytes holds at most N - 1 characters. A
// peer may send a length byte larger than its slot; the decoders below cut it to the slot, and
// DEVMAN_TEXT_GET never reads past the slot whatever the length byte says.

// ---- message codes (32-bit codes of the packet layer) ----
enum : u32 {
  kDEVMAN_MSG_LIST = 1,             // client: no data; answered by 2
  kDEVMAN_MSG_LIST_REPLY = 2,       // server: n x MED_INFO, one per device in list order
  kDEVMAN_MSG_CAPTURE = 3,          // client: DEVMAN_CAPTURE_REQ; answered by 4
  kDEVMAN_MSG_CAPTURE_REPLY = 4,    // server: DEV_CAP, or no data when refused
  kDEVMAN_MSG_RELEASE = 5,          // client: u32 capture id; answered by 6
  kDEVMAN_MSG_RELEASE_REPLY = 6,    // server: no data
  kDEVMAN_MSG_CMD = 7,              // client: DEVMAN_CMD + extra data; answered by 8, later 9
  kDEVMAN_MSG_CMD_SEQUENCE = 8,     // server: u32 sequence id, sent ahead of queued messages
  kDEVMAN_MSG_CMD_RESULT = 9,       // server: the whole block with its result (when asked)
  kDEVMAN_MSG_STATUS = 10,          // server: DEVMAN_STATUS_MSG
  kDEVMAN_MSG_FILE = 11,            // file transfer into a container (12 bytes of extra data)
  kDEVMAN_MSG_ENTRY_ID = 12,        // both ways: DEVMAN_ENTRY_ID_MSG
  kDEVMAN_MSG_CMD_SILENT = 13,      // client: like 7 without message 8 (container commands)
  kDEVMAN_MSG_CLIP_SYNC = 14,       // client: n x DEVMAN_CLIP_SYNC_REC; no answer
  kDEVMAN_MSG_ARCHIVED = 16,        // server broadcast: u32 entry id
  kDEVMAN_MSG_RETRIEVED = 17,       // server broadcast: u32 entry id
  kDEVMAN_MSG_DELETED = 18,         // server broadcast: u32 entry id
  kDEVMAN_MSG_FILE_REGISTER = 100,  // client: DEVMAN_FILE_REG_MSG; server: u32 entry id
  kDEVMAN_MSG_TIME = 0xFFFFFFFEu,   // client: no data (-2); answered by -2 with the time
};

// ---- device types (MED_INFO and MED_STATUS type word) ----
enum : u16 {
  kMED_TYPE_VTR = 1,      // tape deck or disk recorder behind the VTR object
  kMED_TYPE_SOUND = 2,    // sound channel
  kMED_TYPE_RUDODUD = 4,  // router of the Rudodud family
  kMED_TYPE_FADER = 5,
  kMED_TYPE_IOPORT = 6,   // GPI/GPO port
  kMED_TYPE_TITLER = 7,   // title generator
  kMED_TYPE_PLAYER = 9,   // media player of the player layer
  kMED_TYPE_ROUTER = 10,  // router of the current family
};

// ---- capability word (MED_INFO.capabilities) ----
// Clients read most bits; the server itself tests only the clip path and the recording formats.
enum : u32 {
  kMED_CAP_CLIP_PATH = 0x1200,    // either bit, with a clip handler: commands take the clip path
  kMED_CAP_REC_FORMATS = 0x2000,  // the device lists recording formats (command 112)
  kMED_CAP_ROUTER = 3,
  kMED_CAP_CONTROL = 128,         // fader, GPI/GPO port, title generator
  kMED_CAP_SOUND = 0x3379,        // sound channel, always with kMED_CAP_REC_FORMATS
  kMED_CAP_PLAYER = 0x93,         // media player before the description's bits are added
  kMED_CAP_PLAYER_LIST = 0x1293,  // media player offering a clip list
};

// A media player's capability word from the three capability words of its description and
// whether it offers recording formats.
u32 DEVMAN_PLAYER_CAP_WORD(u32 word1, u32 word2, u32 word3, bool hasFormats);

// ---- capture usage ----
enum : u16 {
  kDEVMAN_USAGE_CONTAINERS = 1,  // the client library lets it send container commands only
  kDEVMAN_USAGE_EXCLUSIVE = 3,   // refused while the device has any capture
};

// Reading a device record's type word: a value above 255 was written in the other byte order.
u16 DEVMAN_MED_TYPE_READ(u16 word);

// ---- MED_INFO: the 2376-byte device description ----

// Type-specific parts, each covering offsets 276 to 327 of MED_INFO.
typedef struct MED_INFO_PLAYER {  // type 9: times copied from the player's description
  SMPTERec searchDuration;   // 276: description offset 524
  SMPTERec preroll;          // 280: description offset 540
  SMPTERec postroll;         // 284: description offset 544
  SMPTERec playLatency;      // 288: description offset 520
  SMPTERec recStartLatency;  // 292: description offset 532
  SMPTERec recStopLatency;   // 296: description offset 536
  SMPTERec prerollTime;      // 300: the preroll time code clients read (description offset 528)
  u8 reserved304[2];         // 304
  u8 ten;                    // 306: always 10
  u8 reserved307;            // 307
  SMPTERec timedPlayLatency; // 308: description offset 512
  u16 maxOpenClips;          // 312: the description's maximum of open play clips (swapped)
  u8 reserved314[14];        // 314
} MED_INFO_PLAYER;

typedef struct MED_INFO_VTR {  // type 1: offsets 276 to 311 belong to the VTR object
  u8 vtr[36];                // 276: filled by the VTR object, as held
  u16 maxOpenClips;          // 312 (swapped)
  u8 reserved314[14];        // 314
} MED_INFO_VTR;

typedef struct MED_INFO_SOUND {  // type 2
  u16 reserved276;           // 276
  u16 fifteen;               // 278: always 15, as held
  u32 zero;                  // 280: always 0, as held
  u8 reserved284[28];        // 284
  u16 maxOpenClips;          // 312: 8 (swapped)
  u8 reserved314[14];        // 314
} MED_INFO_SOUND;

typedef struct MED_INFO_ROUTER {  // types 4 and 10
  SMPTERec time;             // 276: from the router driver (type 10: 00:00:00:01)
  u16 sources;               // 280: type 10 first level's sources; type 4 first size word (swapped)
  u16 destinations;          // 282: type 10 first level's destinations; type 4 second size word
  u16 levels;                // 284: type 10 levels; type 4 the driver's layer count (swapped)
  u8 reserved286[42];        // 286
} MED_INFO_ROUTER;

typedef struct MED_INFO_IOPORT {  // type 6
  u8 reserved276[4];         // 276
  u16 group;                 // 280: 1, 6 or 8 by port kind (swapped)
  u16 reserved282;           // 282
  u32 ports;                 // 284: number of ports (swapped)
  u8 reserved288[40];        // 288
} MED_INFO_IOPORT;

typedef struct MED_INFO_TITLER {  // type 7
  u8 reserved276[12];        // 276
  SMPTERec commandDelay;     // 288: the title generator's command delay
  u8 reserved292[36];        // 292
} MED_INFO_TITLER;

typedef struct MED_INFO {
  u32 id;                    //    0: unique device id (swapped)
  u8 name[64];               //    4: device name, at most 63 characters
  u8 description[100];       //   68: driver or model text, at most 99
  u8 connection[100];        //  168: address of the device, at most 99
  u32 capabilities;          //  268: kMED_CAP_ bits (swapped)
  u16 type;                  //  272: kMED_TYPE_ (swapped)
  u16 typeReserved;          //  274: head of the type-specific area, used by no type
  union {                    //  276: type-specific part, by type
    u8 raw[52];
    MED_INFO_VTR vtr;
    MED_INFO_SOUND sound;
    MED_INFO_ROUTER router;
    MED_INFO_IOPORT ioport;
    MED_INFO_TITLER titler;
    MED_INFO_PLAYER player;
  } u;
  u8 settings[2048];         //  328: the driver's settings record in its own layout, as held
} MED_INFO;

// ---- MED_STATUS: the 264-byte device status ----

typedef struct MED_STATUS_CLIPS {  // types 1, 2, 9 (VTR, sound, player)
  SMPTERec position;         // 136: current position; kSMPTE_NO_TIME when nothing is loaded
  u32 reserved140;           // 140 (swapped)
  u32 time2;                 // 144: players: second time code; VTR: user bits (swapped)
  u32 state;                 // 148: state bits (swapped)
  u32 reserved152;           // 152 (swapped)
  u32 speed;                 // 156: 16.16 fixed; VTR: percentage of the disk free (swapped)
  u32 reserved160;           // 160 (swapped)
  u32 openClips;             // 164: open clips, or the player's play and record counts (swapped)
  SMPTERec slots[5];         // 168: VTR: the VTR object's five slot time codes
  u32 captures;              // 188: number of captures, in the server's own byte order, as held
  u8 unused[72];             // 192
} MED_STATUS_CLIPS;

typedef struct MED_STATUS_ROUTER {  // types 4 and 10
  // xpt[d - 1][0] is the source of destination d on level 1, xpt[d - 1][1] on level 2.
  u8 xpt[64][2];             // 136
} MED_STATUS_ROUTER;

typedef struct MED_STATUS_FADER {  // type 5
  u32 level;                 // 136: fader level (swapped)
  u8 unused[124];            // 140
} MED_STATUS_FADER;

typedef struct MED_STATUS_IOPORT {  // type 6
  u8 pins[32];               // 136: pin p is bit (p - 1) % 8 of byte (p - 1) / 8, set while up
  u8 unused[96];             // 168
} MED_STATUS_IOPORT;

typedef struct MED_STATUS {
  u16 type;                  //   0: kMED_TYPE_ (swapped)
  u16 event;                 //   2: kMED_EVENT_ or 0; cleared after each distribution (swapped)
  u16 reserved;              //   4: 0 (swapped)
  u8 clipName[130];          //   6: current clip (sound channels), at most 129 characters
  union {                    // 136: type-specific part, by type (the title generator has none)
    u8 raw[128];
    MED_STATUS_CLIPS clips;
    MED_STATUS_ROUTER router;
    MED_STATUS_FADER fader;
    MED_STATUS_IOPORT ioport;
  } u;
} MED_STATUS;

enum : u16 { kMED_EVENT_CROSSPOINT = 1009 };  // a crosspoint changed

// ---- DEV_CAP: the 2652-byte capture reply (message 4) ----
typedef struct DEV_CAP {
  u32 deviceId;              //    0 (swapped)
  u32 captureId;             //    4 (swapped)
  u16 usage;                 //    8: the capture's usage (swapped)
  u16 padding;               //   10
  MED_INFO info;             //   12: the device's description at capture time
  MED_STATUS status;         // 2388: the device's status at capture time
} DEV_CAP;

// ---- capture request (message 3), 136 bytes ----
typedef struct DEVMAN_CAPTURE_REQ {
  u32 deviceId;              //   0: 0 = find the device by name (swapped)
  u16 usage;                 //   4 (swapped)
  u8 user[64];               //   6: user name, at most 63 characters
  u8 deviceName[64];         //  70: device name, at most 63 characters
  u8 padding[2];             // 134
} DEVMAN_CAPTURE_REQ;

// ---- status message (message 10), 272 bytes ----
typedef struct DEVMAN_STATUS_MSG {
  u32 deviceId;              //   0 (swapped)
  u32 captureId;             //   4 (swapped)
  MED_STATUS status;         //   8: type word replaced by the description's type
} DEVMAN_STATUS_MSG;

// ---- DEVMAN_CMD: the 172-byte command block, then extraSize bytes of extra data ----
// The block and its extra data are one memory block of 172 + extraSize bytes. Slots marked
// (server) are the server's own 32-bit bookkeeping and carry nothing on the wire; slots marked
// (client) are the client's and come back unchanged.
enum : u16 {  // mode
  kDEVMAN_MODE_NOW = 0,
  kDEVMAN_MODE_AT = 1,      // at the clock time in `time`
  kDEVMAN_MODE_DELAY = 2,   // after the delay in the time code of `time`
  kDEVMAN_MODE_TC = 3,      // when the player param4 reaches the time code of `time`
};

typedef struct DEVMAN_CMD {
  u32 link[2];               //   0: list links (server), as held
  u32 deviceId;              //   8 (swapped)
  u32 captureId;             //  12 (swapped)
  u16 mode;                  //  16: kDEVMAN_MODE_ (swapped)
  u16 padding;               //  18
  QVT time;                  //  20: mode 1 clock time; modes 2, 3 a time code (day swapped)
  u32 reserved28;            //  28, as held
  u32 reserved32;            //  32 (swapped)
  u16 code;                  //  36: DEVMAN_CMD_CODE (swapped)
  u16 subCode;               //  38: direction, variant or container sub-code (swapped)
  u32 extraSize;             //  40: bytes of extra data after the block (swapped)
  SMPTERec tc1;              //  44: time code 1
  SMPTERec tc2;              //  48: time code 2
  u8 reserved52[8];          //  52
  u32 param1;                //  60 (swapped)
  u32 param2;                //  64 (swapped)
  u32 param3;                //  68 (swapped)
  u32 param4;                //  72: mode 3: the watched player's device id (swapped)
  u32 result;                //  76: kDEVMAN_RESULT_ (swapped)
  u8 resultText[64];         //  80: result text; command 63: the text to show
  u32 clipId;                // 144 (swapped)
  u32 device;                // 148: (server), as held
  u32 sequenceId;            // 152: given by the server (swapped)
  u32 refcon;                // 156: (client), as held
  u32 replyPipe;             // 160: (server), as held
  u32 resultToken;           // 164: (client); nonzero asks for a result message, as held
  u32 _CB_LOCAL;             // 168: (server) the result routine for this command, as held
} DEVMAN_CMD;

// Command codes (DEVMAN_CMD.code).
typedef enum DEVMAN_CMD_CODE : u16 {
  kDEVMAN_CMD_STOP = 1,
  kDEVMAN_CMD_PAUSE = 2,
  kDEVMAN_CMD_PLAY = 3,               // param4 = 1: in reverse (players)
  kDEVMAN_CMD_STANDBY_OFF = 4,
  kDEVMAN_CMD_STANDBY_ON = 5,
  kDEVMAN_CMD_REWIND = 6,
  kDEVMAN_CMD_FAST_FORWARD = 7,
  kDEVMAN_CMD_EJECT = 8,
  kDEVMAN_CMD_LOAD = 9,
  kDEVMAN_CMD_VAR_PLAY = 10,          // param1 speed, subCode != 0 reverse
  kDEVMAN_CMD_NEXT = 11,
  kDEVMAN_CMD_PREVIOUS = 12,
  kDEVMAN_CMD_EDIT_ON = 13,
  kDEVMAN_CMD_EDIT_OFF = 14,
  kDEVMAN_CMD_PREROLL = 15,
  kDEVMAN_CMD_RECORD = 16,
  kDEVMAN_CMD_SYNC_PLAY = 17,         // tc1 in, tc2 time code in
  kDEVMAN_CMD_SYNC_STILL = 18,
  kDEVMAN_CMD_VTR_FIRST = 24,         // 24 to 31: VTR control selectors
  kDEVMAN_CMD_VTR_LAST = 31,
  kDEVMAN_CMD_SEARCH_TC = 39,
  kDEVMAN_CMD_SEARCH_TCF = 40,
  kDEVMAN_CMD_SEARCH_TRACK = 41,
  kDEVMAN_CMD_SEARCH_FILE = 42,
  kDEVMAN_CMD_SET_CROSS = 43,         // param1 destination, param2 source, param3 level
  kDEVMAN_CMD_IO_PORT = 44,           // param1 pin, param2 state
  kDEVMAN_CMD_SET_VOLUME = 45,        // param1: left in the low half, right in the high half
  kDEVMAN_CMD_VIDEO_MUTE = 46,
  kDEVMAN_CMD_AUDIO_MUTE = 47,
  kDEVMAN_CMD_FADE = 49,              // param1 from, param2 to, param3 duration
  kDEVMAN_CMD_LOAD_FADER_FILE = 50,
  kDEVMAN_CMD_START_FADER_FILE = 51,
  kDEVMAN_CMD_FLUSH_EVENTS = 52,
  kDEVMAN_CMD_FLUSH_ONE_EVENT = 53,   // param1 sequence id
  kDEVMAN_CMD_SEND_STATUS = 54,
  kDEVMAN_CMD_CONTAINER = 55,         // subCode: the container command
  kDEVMAN_CMD_CONTAINER_OLD_FIRST = 56,  // 56 to 62: older container commands
  kDEVMAN_CMD_CONTAINER_OLD_LAST = 62,
  kDEVMAN_CMD_SHOW_TEXT = 63,         // resultText, param1 column, param2 row
  kDEVMAN_CMD_PREPARE_RECORD = 64,    // extra: CLIPSTUFF, optionally 128 bytes of record settings
  kDEVMAN_CMD_START_RECORDING = 65,
  kDEVMAN_CMD_STOP_RECORDING = 66,
  kDEVMAN_CMD_STORE_RECORDED = 67,
  kDEVMAN_CMD_CLIP_LOAD = 68,         // extra: CLIPSTUFF
  kDEVMAN_CMD_CLIP_UNLOAD = 69,       // param1 != 0: purge
  kDEVMAN_CMD_CLIP_CUE = 70,
  kDEVMAN_CMD_CLIP_ACTIVATE = 71,
  kDEVMAN_CMD_REC_FORMATS = 112,      // reply extra: DEVMAN_REC_FORMAT entries
} DEVMAN_CMD_CODE;

// Command results (DEVMAN_CMD.result) and the texts that go with them.
enum : u32 {
  kDEVMAN_RESULT_DONE = 0,
  kDEVMAN_RESULT_NOT_FOUND = 1,       // "Device Not Found: DEVMAN_DEVICE_CMD"
  kDEVMAN_RESULT_NOT_SUPPORTED = 2,   // "Not Supported"
  kDEVMAN_RESULT_FAILED = 3,          // failed or timed out
  kDEVMAN_RESULT_TOO_MANY_CLIPS = 4,  // "[Clips] To many open clips"
};
extern const char kDEVMAN_TEXT_NOT_FOUND[];
extern const char kDEVMAN_TEXT_NOT_SUPPORTED[];
extern const char kDEVMAN_TEXT_TOO_MANY_CLIPS[];

// ---- CLIPSTUFF: the 112-byte clip extension of Clip Load (68) and Prepare Record file (64) ----
// The client swaps it when it builds the block; the server swaps it back when it executes the
// command and returns it in its own order.
enum : u32 { kCLIPSTUFF_HOT = 1 };  // Clip Load first unloads the others; the clip becomes hot

typedef struct CLIPSTUFF {
  u32 flags;                 //   0: kCLIPSTUFF_ bits (swapped)
  u32 clipNumber;            //   4: given by the server when clientKey is 0 (swapped)
  u32 clientKey;             //   8: the client's clip key, 0 = let the server number it (swapped)
  u32 containerId;           //  12: 0 = find it from the entry (swapped)
  u32 entryId;               //  16: the container entry of the media file (swapped)
  u32 client20;              //  20: client word (swapped)
  u32 entryKind;             //  24: filled by the server from the entry (swapped)
  u32 client28;              //  28: client word (swapped)
  u32 client32;              //  32: client word (swapped)
  SMPTERec time;             //  36
  SMPTERec in;               //  40: in point
  SMPTERec out;              //  44: out point
  u8 name[64];               //  48: clip name, filled by the server from the entry
} CLIPSTUFF;

// Prepare Record file's extra data may be the CLIPSTUFF and the recorder's settings block.
constexpr u32 kDEVMAN_RECORD_SETTINGS_SIZE = 128;

// ---- recording format entry (extra data of the reply to command 112), 144 bytes ----
typedef struct DEVMAN_REC_FORMAT {
  u8 name[36];               //   0: at most 35 characters
  u32 number;                //  36: 1-based format number (swapped)
  u32 sampleRate;            //  40: 16.16 fixed (swapped)
  u32 channels;              //  44 (swapped)
  u32 fileFormat;            //  48: file format four-character code (swapped)
  u32 rate;                  //  52: rate figure (swapped)
  u32 word56;                //  56 (swapped)
  u32 word60;                //  60 (swapped)
  u8 unused[80];             //  64
} DEVMAN_REC_FORMAT;

// ---- container record of the container command replies, 88 bytes ----
// Only the numbers (offsets 0 to 21) are swapped; the u64 travel as one big-endian value each.
typedef struct CONTAINER_CON {
  u32 id;                    //  0: container id, or a volume reference sign-extended (swapped)
  u64 freeBytes;             //  4 (swapped)
  u64 totalBytes;            // 12 (swapped)
  u16 kind;                  // 20: container kind, 0 for volumes (swapped)
  u8 name[64];               // 22: at most 63 characters
  u8 padding[2];             // 86: zero
} __attribute__((packed)) CONTAINER_CON;

// ---- small messages ----
typedef struct DEVMAN_ENTRY_ID_MSG {  // message 12, both ways
  u32 containerId;           // 0 (swapped)
  u32 entryId;               // 4: 0 asks for a new unique id (swapped)
} DEVMAN_ENTRY_ID_MSG;

typedef struct DEVMAN_CLIP_SYNC_REC {  // message 14: one clip the client still uses
  u32 entryId;               // 0: container entry (swapped)
  u32 ignored;               // 4 (swapped)
  u32 deviceId;              // 8 (swapped)
} DEVMAN_CLIP_SYNC_REC;

enum : u32 { kDEVMAN_FILE_REG_MARK = 1 };  // flags: the new entry's 'ARCI' and 'REJE' become 1
constexpr u32 kDEVMAN_FILE_REG_SHORT = 136;  // the form without flags
typedef struct DEVMAN_FILE_REG_MSG {  // message 100 from a client, 136 or 140 bytes
  u32 kind;                  //   0 (swapped)
  u8 disk[64];               //   4: disk name, at most 63 characters
  u8 file[64];               //  68: file name, at most 63 characters
  u8 padding[4];             // 132
  u32 flags;                 // 136: only in the 140-byte form; kDEVMAN_FILE_REG_ bits (swapped)
} DEVMAN_FILE_REG_MSG;

// ---- layouts ----
static_assert(sizeof(MED_INFO_PLAYER) == 52 && sizeof(MED_INFO_VTR) == 52);
static_assert(sizeof(MED_INFO_SOUND) == 52 && sizeof(MED_INFO_ROUTER) == 52);
static_assert(sizeof(MED_INFO_IOPORT) == 52 && sizeof(MED_INFO_TITLER) == 52);
static_assert(sizeof(MED_INFO) == 2376);
static_assert(offsetof(MED_INFO, name) == 4 && offsetof(MED_INFO, description) == 68);
static_assert(offsetof(MED_INFO, connection) == 168 && offsetof(MED_INFO, capabilities) == 268);
static_assert(offsetof(MED_INFO, type) == 272 && offsetof(MED_INFO, typeReserved) == 274);
static_assert(offsetof(MED_INFO, u) == 276 && offsetof(MED_INFO, settings) == 328);
static_assert(offsetof(MED_INFO, u.player.prerollTime) == 300 && offsetof(MED_INFO, u.player.ten) == 306);
static_assert(offsetof(MED_INFO, u.player.timedPlayLatency) == 308);
static_assert(offsetof(MED_INFO, u.player.maxOpenClips) == 312 && offsetof(MED_INFO, u.vtr.maxOpenClips) == 312);
static_assert(offsetof(MED_INFO, u.sound.fifteen) == 278 && offsetof(MED_INFO, u.sound.zero) == 280);
static_assert(offsetof(MED_INFO, u.sound.maxOpenClips) == 312);
static_assert(offsetof(MED_INFO, u.router.sources) == 280 && offsetof(MED_INFO, u.router.levels) == 284);
static_assert(offsetof(MED_INFO, u.ioport.group) == 280 && offsetof(MED_INFO, u.ioport.ports) == 284);
static_assert(offsetof(MED_INFO, u.titler.commandDelay) == 288);
static_assert(sizeof(MED_STATUS_CLIPS) == 128 && sizeof(MED_STATUS_ROUTER) == 128);
static_assert(sizeof(MED_STATUS_FADER) == 128 && sizeof(MED_STATUS_IOPORT) == 128);
static_assert(sizeof(MED_STATUS) == 264);
static_assert(offsetof(MED_STATUS, event) == 2 && offsetof(MED_STATUS, clipName) == 6);
static_assert(offsetof(MED_STATUS, u) == 136);
static_assert(offsetof(MED_STATUS, u.clips.reserved140) == 140 && offsetof(MED_STATUS, u.clips.state) == 148);
static_assert(offsetof(MED_STATUS, u.clips.speed) == 156 && offsetof(MED_STATUS, u.clips.openClips) == 164);
static_assert(offsetof(MED_STATUS, u.clips.slots) == 168 && offsetof(MED_STATUS, u.clips.captures) == 188);
static_assert(offsetof(MED_STATUS, u.clips.unused) == 192);
static_assert(sizeof(DEV_CAP) == 2652);
static_assert(offsetof(DEV_CAP, usage) == 8 && offsetof(DEV_CAP, info) == 12);
static_assert(offsetof(DEV_CAP, status) == 2388);
static_assert(sizeof(DEVMAN_CAPTURE_REQ) == 136);
static_assert(offsetof(DEVMAN_CAPTURE_REQ, user) == 6 && offsetof(DEVMAN_CAPTURE_REQ, deviceName) == 70);
static_assert(sizeof(DEVMAN_STATUS_MSG) == 272 && offsetof(DEVMAN_STATUS_MSG, status) == 8);
static_assert(sizeof(DEVMAN_CMD) == 172);
static_assert(offsetof(DEVMAN_CMD, deviceId) == 8 && offsetof(DEVMAN_CMD, mode) == 16);
static_assert(offsetof(DEVMAN_CMD, time) == 20 && offsetof(DEVMAN_CMD, reserved28) == 28);
static_assert(offsetof(DEVMAN_CMD, reserved32) == 32 && offsetof(DEVMAN_CMD, code) == 36);
static_assert(offsetof(DEVMAN_CMD, subCode) == 38 && offsetof(DEVMAN_CMD, extraSize) == 40);
static_assert(offsetof(DEVMAN_CMD, tc1) == 44 && offsetof(DEVMAN_CMD, tc2) == 48);
static_assert(offsetof(DEVMAN_CMD, param1) == 60 && offsetof(DEVMAN_CMD, param4) == 72);
static_assert(offsetof(DEVMAN_CMD, result) == 76 && offsetof(DEVMAN_CMD, resultText) == 80);
static_assert(offsetof(DEVMAN_CMD, clipId) == 144 && offsetof(DEVMAN_CMD, device) == 148);
static_assert(offsetof(DEVMAN_CMD, sequenceId) == 152 && offsetof(DEVMAN_CMD, refcon) == 156);
static_assert(offsetof(DEVMAN_CMD, replyPipe) == 160 && offsetof(DEVMAN_CMD, resultToken) == 164);
static_assert(offsetof(DEVMAN_CMD, _CB_LOCAL) == 168);
static_assert(sizeof(CLIPSTUFF) == 112 && offsetof(CLIPSTUFF, time) == 36);
static_assert(offsetof(CLIPSTUFF, out) == 44 && offsetof(CLIPSTUFF, name) == 48);
static_assert(sizeof(DEVMAN_REC_FORMAT) == 144 && offsetof(DEVMAN_REC_FORMAT, number) == 36);
static_assert(offsetof(DEVMAN_REC_FORMAT, word60) == 60 && offsetof(DEVMAN_REC_FORMAT, unused) == 64);
static_assert(sizeof(CONTAINER_CON) == 88 && offsetof(CONTAINER_CON, freeBytes) == 4);
static_assert(offsetof(CONTAINER_CON, totalBytes) == 12 && offsetof(CONTAINER_CON, kind) == 20);
static_assert(offsetof(CONTAINER_CON, name) == 22);
static_assert(sizeof(DEVMAN_ENTRY_ID_MSG) == 8 && sizeof(DEVMAN_CLIP_SYNC_REC) == 12);
static_assert(sizeof(DEVMAN_FILE_REG_MSG) == 140 && offsetof(DEVMAN_FILE_REG_MSG, file) == 68);
static_assert(offsetof(DEVMAN_FILE_REG_MSG, flags) == 136);

// ---- byte-order swaps (in place, each its own inverse) ----
void _DEVMAN_SWIXEL_MED_INFO(MED_INFO* info);        // head, then the type's numbers
void _DEVMAN_SWIXEL_MED_STATUS(MED_STATUS* status);  // head, then the type's numbers
void _DEVMAN_SWIXEL_STATUS(DEVMAN_STATUS_MSG* msg);
void _DEVMAN_SWIXEL_DEV_CAP(DEV_CAP* cap);           // head, then status, then info
void _DEVMAN_SWIXEL_CMD(DEVMAN_CMD* cmd);            // the header only, never the extra data
void _DEVMAN_SWIXEL_CLIPSTUFF(CLIPSTUFF* clip);
void _DEVMAN_SWIXEL_CONTAINER_CON(CONTAINER_CON* con);
void _DEVMAN_SWIXEL_CAPTURE_REQ(DEVMAN_CAPTURE_REQ* req);
void _DEVMAN_SWIXEL_REC_FORMAT(DEVMAN_REC_FORMAT* format);
void _DEVMAN_SWIXEL_ENTRY_ID(DEVMAN_ENTRY_ID_MSG* msg);
void _DEVMAN_SWIXEL_CLIP_SYNC(DEVMAN_CLIP_SYNC_REC* rec);
// The 140-byte form swaps the flags too; the 136-byte form has none.
void _DEVMAN_SWIXEL_FILE_REG(DEVMAN_FILE_REG_MSG* msg, bool withFlags);

// ---- texts in fixed slots ----
// Copies the slot's text to a string, never reading past the slot (a length byte beyond the slot
// is taken as the slot's capacity, slotSize - 1).
void DEVMAN_TEXT_GET(const u8* slot, u32 slotSize, StringPtr text);
// Stores a string into a slot, cut to slotSize - 1 characters; the rest of the slot is zeroed.
void DEVMAN_TEXT_SET(u8* slot, u32 slotSize, ConstStringPtr text);
// Cuts every length byte of a record to its slot. Answers whether anything had to be cut. For
// records read from the devices file and from peers before their texts are used.
bool DEVMAN_CLAMP_MED_INFO(MED_INFO* info);
bool DEVMAN_CLAMP_MED_STATUS(MED_STATUS* status);
bool DEVMAN_CLAMP_CMD(DEVMAN_CMD* cmd);
bool DEVMAN_CLAMP_CLIPSTUFF(CLIPSTUFF* clip);

// ---- checked decoders for blocks from peers ----
// Each takes the received bytes and their size, reads nothing beyond it, copies a record in wire
// order into host order and cuts its texts to their slots. Longer blocks are accepted and their
// tail ignored; shorter ones answer false (or 0, or null) and leave the output untouched.
bool DEVMAN_DECODE_MED_INFO(const void* data, u32 size, MED_INFO* info);
bool DEVMAN_DECODE_MED_STATUS(const void* data, u32 size, MED_STATUS* status);
bool DEVMAN_DECODE_DEV_CAP(const void* data, u32 size, DEV_CAP* cap);
bool DEVMAN_DECODE_STATUS(const void* data, u32 size, DEVMAN_STATUS_MSG* msg);
bool DEVMAN_DECODE_CAPTURE_REQ(const void* data, u32 size, DEVMAN_CAPTURE_REQ* req);
bool DEVMAN_DECODE_ENTRY_ID(const void* data, u32 size, DEVMAN_ENTRY_ID_MSG* msg);
bool DEVMAN_DECODE_U32(const void* data, u32 size, u32* value);  // one big-endian word
bool DEVMAN_DECODE_CLIPSTUFF(const void* data, u32 size, CLIPSTUFF* clip);
// A file registration: answers the form read (140 with flags, 136 without, flags then 0) or 0.
u32 DEVMAN_DECODE_FILE_REG(const void* data, u32 size, DEVMAN_FILE_REG_MSG* msg);
// Arrays of fixed records (device list, clip sync list, recording formats): the count is the
// number of whole records in the block; a record is decoded by index, false past the count.
u32 DEVMAN_COUNT_RECORDS(u32 size, u32 recordSize);
bool DEVMAN_DECODE_MED_INFO_AT(const void* data, u32 size, u32 index, MED_INFO* info);
bool DEVMAN_DECODE_CLIP_SYNC_AT(const void* data, u32 size, u32 index, DEVMAN_CLIP_SYNC_REC* rec);
bool DEVMAN_DECODE_REC_FORMAT_AT(const void* data, u32 size, u32 index, DEVMAN_REC_FORMAT* format);
// A command block (messages 7, 13 and 9): null when the block is shorter than 172 bytes or its
// extra size is more than arrived. Otherwise a new block of exactly 172 + extra size bytes (the
// caller disposes of it with MEM_DISPOSE_PTR), header in host order, extra data as it arrived.
DEVMAN_CMD* DEVMAN_DECODE_CMD(const void* data, u32 size);

// ---- command blocks ----
// A zero-filled block with room for extraSize bytes of extra data (null when no memory).
DEVMAN_CMD* DEVMAN_CMD_NEW(u32 extraSize);
u32 DEVMAN_CMD_SIZE(const DEVMAN_CMD* cmd);  // 172 + extra size; 0 for null
u8* DEVMAN_CMD_EXTRA(DEVMAN_CMD* cmd);        // the extra data, null when there is none
// The CLIPSTUFF at the start of the extra data, null when the extra data is shorter than one.
CLIPSTUFF* DEVMAN_CMD_CLIPSTUFF(DEVMAN_CMD* cmd);

// ---- command log text ----
// The command's text for the command log, "unlisted command" for codes without one. A null block
// leaves the text as it is.
void DEVMAN_CMD_TO_STRING(const DEVMAN_CMD* cmd, StringPtr text);
