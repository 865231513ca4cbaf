// The device server's wire records: byte-order swaps, texts in fixed slots, checked decoders of
// peer blocks and the command log's texts. Everything a peer sends is read through an explicit
// size, and a text's length byte is never trusted beyond its slot.
#include "server/devman_msg.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "framework/tools.h"

// Received bytes take one path: a size check and copy into a record, a byte-order swap of its
// numbers, then a cut of its text length bytes where it has texts. Type-dependent swaps read the
// record's type word first, and that reading works in either byte order, so the same routine
// serves sending and receiving. Command blocks differ by carrying extra data behind the header;
// they are allocated at their full size, and the extra data stays in the order it arrived. The log
// text routine expects a command whose header is already in host order.
const char kDEVMAN_TEXT_NOT_FOUND[] = "Device Not Found: DEVMAN_DEVICE_CMD";
const char kDEVMAN_TEXT_NOT_SUPPORTED[] = "Not Supported";
const char kDEVMAN_TEXT_TOO_MANY_CLIPS[] = "[Clips] To many open clips";

namespace {

void _DEVMAN_SWAP16(u16* v) { *v = u16(M2I_S(*v)); }
void _DEVMAN_SWAP32(u32* v) { *v = M2I_L(*v); }

// The swap of an 8-byte number that may sit at any offset (the container record is packed).
void _DEVMAN_SWAP64_AT(void* p) {
  // Going through a local with memcpy avoids dereferencing a misaligned u64 pointer; in
  // CONTAINER_CON the 8-byte numbers sit at offsets 4 and 12.
  u64 v;
  std::memcpy(&v, p, sizeof v);
  v = M2I_LL(v);
  std::memcpy(p, &v, sizeof v);
}
void _DEVMAN_SWAP32_AT(void* p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  v = M2I_L(v);
  std::memcpy(p, &v, sizeof v);
}
void _DEVMAN_SWAP16_AT(void* p) {
  u16 v;
  std::memcpy(&v, p, sizeof v);
  v = u16(M2I_S(v));
  std::memcpy(p, &v, sizeof v);
}

// Cuts a length byte to what its slot can hold and answers whether it did: 200 in a 64-byte slot
// becomes 63. The slot size must be at least 1, or the capacity would wrap. The characters
// themselves are not touched.
bool _DEVMAN_CLAMP(u8* slot, u32 slotSize) {
  const u32 capacity = slotSize - 1;
  if (slot[0] <= capacity) return false;
  slot[0] = u8(capacity);
  return true;
}

// Appends, so the target must already hold a valid length byte; DEVMAN_CMD_TO_STRING sets it to 0
// before the first piece.
void _DEVMAN_ADD_C(StringPtr text, const char* s) {
  Str255 p;
  QV_PSTR_FROM_C(p, s);
  STR_ADD(text, p);
}

void _DEVMAN_ADD_TIME(StringPtr text, SMPTERec time) {
  Str255 p;
  SMPTE_TIME2STRING(SMPTE_WORD(time), p, 1);
  STR_ADD(text, p);
}

// The decoders copy first and swap the copy, so the received block is never written and an
// unaligned block is read byte-wise.
template <typename T>
bool _DEVMAN_COPY_IN(const void* data, u32 size, u32 offset, T* out) {
  // The offset is compared first because size - offset is unsigned: with 100 bytes and offset 144
  // the subtraction would wrap to a huge number and pass the length test.
  if (!data || !out || size < offset || size - offset < sizeof(T)) return false;
  std::memcpy(out, static_cast<const u8*>(data) + offset, sizeof(T));
  return true;
}

// The text of a code whose text needs no parameters; null for codes without a text.
const char* _DEVMAN_CMD_PLAIN_TEXT(u16 code) {
  // Codes whose text depends on parameters or a time code must stay out of this table:
  // DEVMAN_CMD_TO_STRING asks here first and stops at the first text it gets.
  switch (code) {
    case kDEVMAN_CMD_STOP: return "Stop";
    case kDEVMAN_CMD_PAUSE: return "Pause";
    case kDEVMAN_CMD_PLAY: return "Play";
    case kDEVMAN_CMD_STANDBY_OFF: return "Standby Off";
    case kDEVMAN_CMD_STANDBY_ON: return "Standby On";
    case kDEVMAN_CMD_REWIND: return "Rewind";
    case kDEVMAN_CMD_FAST_FORWARD: return "Fast Forward";
    case kDEVMAN_CMD_EJECT: return "Eject";
    case kDEVMAN_CMD_LOAD: return "Load";
    case kDEVMAN_CMD_VAR_PLAY: return "Var Play";
    case kDEVMAN_CMD_NEXT: return "Next";
    case kDEVMAN_CMD_PREVIOUS: return "Previous";
    case kDEVMAN_CMD_EDIT_ON: return "Edit On";
    case kDEVMAN_CMD_EDIT_OFF: return "Edit Off";
    case kDEVMAN_CMD_PREROLL: return "Preroll";
    case kDEVMAN_CMD_RECORD: return "Record";
    case kDEVMAN_CMD_SYNC_STILL: return "Sync Still";
    case kDEVMAN_CMD_IO_PORT: return "I/O Port Change";
    case kDEVMAN_CMD_FADE: return "Fade";
    case kDEVMAN_CMD_LOAD_FADER_FILE: return "Load Fader File";
    case kDEVMAN_CMD_START_FADER_FILE: return "Start Fader File";
    case kDEVMAN_CMD_FLUSH_EVENTS: return "Flush Events";
    case kDEVMAN_CMD_FLUSH_ONE_EVENT: return "Flush One Event";
    case kDEVMAN_CMD_CONTAINER: return "Container command";
    case kDEVMAN_CMD_PREPARE_RECORD: return "Prepare Record file";
    case kDEVMAN_CMD_START_RECORDING: return "Start Recording file";
    case kDEVMAN_CMD_STOP_RECORDING: return "Stop Recording file";
    case kDEVMAN_CMD_STORE_RECORDED: return "Store Recorded file";
    case kDEVMAN_CMD_CLIP_LOAD: return "Clip Load";
    case kDEVMAN_CMD_CLIP_CUE: return "Clip Cue";
    case kDEVMAN_CMD_CLIP_ACTIVATE: return "Clip Activate";
    default: return nullptr;
  }
}

// The texts that carry a time code: the leading text, or null.
const char* _DEVMAN_CMD_TIME_TEXT(u16 code) {
  switch (code) {
    case kDEVMAN_CMD_SEARCH_TC: return "Search TC: ";
    case kDEVMAN_CMD_SEARCH_TCF: return "Search TCF:";
    case kDEVMAN_CMD_SEARCH_TRACK: return "Search Track:";
    case kDEVMAN_CMD_SEARCH_FILE: return "Search File:";
    default: return nullptr;
  }
}

}  // namespace

// ---- byte order ----

u16 DEVMAN_MED_TYPE_READ(u16 word) { return word > 255 ? u16(M2I_S(word)) : word; }

void _DEVMAN_SWIXEL_MED_INFO(MED_INFO* info) {
  if (!info) return;
  // The type is taken before its own word is swapped and is valid in both directions: 10 in host
  // order stays 10, while a big-endian 10 read on a little-endian host is 2560 and is turned back
  // to 10. This relies on every type code fitting in one byte.
  const u16 type = DEVMAN_MED_TYPE_READ(info->type);
  _DEVMAN_SWAP32(&info->id);
  _DEVMAN_SWAP32(&info->capabilities);
  _DEVMAN_SWAP16(&info->type);
  switch (type) {
    case kMED_TYPE_VTR:
    case kMED_TYPE_SOUND:
    case kMED_TYPE_PLAYER:
      // The three clip types keep their maximum of open clips at the same offset.
      _DEVMAN_SWAP16(&info->u.player.maxOpenClips);
      break;
    case kMED_TYPE_RUDODUD:
    case kMED_TYPE_ROUTER:
      // The time code ahead of these three words is left alone, as time codes travel as bytes.
      _DEVMAN_SWAP16(&info->u.router.sources);
      _DEVMAN_SWAP16(&info->u.router.destinations);
      _DEVMAN_SWAP16(&info->u.router.levels);
      break;
    case kMED_TYPE_IOPORT:
      _DEVMAN_SWAP16(&info->u.ioport.group);
      _DEVMAN_SWAP32(&info->u.ioport.ports);
      break;
    // Faders and title generators have no number to swap in the type-specific part.
    default:
      break;
  }
}

void _DEVMAN_SWIXEL_MED_STATUS(MED_STATUS* status) {
  if (!status) return;
  // Read before the swap below, for the same reason as in _DEVMAN_SWIXEL_MED_INFO.
  const u16 type = DEVMAN_MED_TYPE_READ(status->type);
  _DEVMAN_SWAP16(&status->type);
  _DEVMAN_SWAP16(&status->event);
  _DEVMAN_SWAP16(&status->reserved);
  switch (type) {
    case kMED_TYPE_FADER:
      _DEVMAN_SWAP32(&status->u.fader.level);
      break;
    case kMED_TYPE_VTR:
    case kMED_TYPE_SOUND:
    case kMED_TYPE_PLAYER: {
      MED_STATUS_CLIPS& c = status->u.clips;
      // The position, the slot time codes and the capture count are left out on purpose: they
      // travel as held. Adding one here would change the wire format for both sides.
      for (u32* w : {&c.reserved140, &c.time2, &c.state, &c.reserved152, &c.speed, &c.reserved160,
                     &c.openClips})
        _DEVMAN_SWAP32(w);
      break;
    }
    // Router crosspoints and port pins are byte arrays, so they need no swap.
    default:
      break;
  }
}

void _DEVMAN_SWIXEL_STATUS(DEVMAN_STATUS_MSG* msg) {
  if (!msg) return;
  _DEVMAN_SWAP32(&msg->deviceId);
  _DEVMAN_SWAP32(&msg->captureId);
  _DEVMAN_SWIXEL_MED_STATUS(&msg->status);
}

void _DEVMAN_SWIXEL_DEV_CAP(DEV_CAP* cap) {
  if (!cap) return;
  _DEVMAN_SWAP32(&cap->deviceId);
  _DEVMAN_SWAP32(&cap->captureId);
  _DEVMAN_SWAP16(&cap->usage);
  // Status and description each carry their own type word, so neither swap depends on the other
  // having run.
  _DEVMAN_SWIXEL_MED_STATUS(&cap->status);
  _DEVMAN_SWIXEL_MED_INFO(&cap->info);
}

void _DEVMAN_SWIXEL_CMD(DEVMAN_CMD* cmd) {
  if (!cmd) return;
  _DEVMAN_SWAP32(&cmd->deviceId);
  _DEVMAN_SWAP32(&cmd->captureId);
  _DEVMAN_SWAP16(&cmd->mode);
  _DEVMAN_SWAP32(&cmd->time.day);  // the time bytes travel as they are
  _DEVMAN_SWAP32(&cmd->reserved32);
  _DEVMAN_SWAP16(&cmd->code);
  _DEVMAN_SWAP16(&cmd->subCode);
  // After a swap for sending, this word is no longer in host order, so DEVMAN_CMD_SIZE and the
  // extra data accessors must be used before it. On receipt they are usable only after it.
  _DEVMAN_SWAP32(&cmd->extraSize);
  for (u32* w : {&cmd->param1, &cmd->param2, &cmd->param3, &cmd->param4, &cmd->result,
                 &cmd->clipId, &cmd->sequenceId})
    _DEVMAN_SWAP32(w);
}

void _DEVMAN_SWIXEL_CLIPSTUFF(CLIPSTUFF* clip) {
  if (!clip) return;
  for (u32* w : {&clip->flags, &clip->clipNumber, &clip->clientKey, &clip->containerId,
                 &clip->entryId, &clip->client20, &clip->entryKind, &clip->client28,
                 &clip->client32})
    _DEVMAN_SWAP32(w);
}

void _DEVMAN_SWIXEL_CONTAINER_CON(CONTAINER_CON* con) {
  if (!con) return;
  // The record is packed, so its fields are reached by byte offset instead of through typed
  // pointers, which could be misaligned.
  u8* b = reinterpret_cast<u8*>(con);
  _DEVMAN_SWAP32_AT(b + offsetof(CONTAINER_CON, id));
  _DEVMAN_SWAP64_AT(b + offsetof(CONTAINER_CON, freeBytes));
  _DEVMAN_SWAP64_AT(b + offsetof(CONTAINER_CON, totalBytes));
  _DEVMAN_SWAP16_AT(b + offsetof(CONTAINER_CON, kind));
}

void _DEVMAN_SWIXEL_CAPTURE_REQ(DEVMAN_CAPTURE_REQ* req) {
  if (!req) return;
  _DEVMAN_SWAP32(&req->deviceId);
  _DEVMAN_SWAP16(&req->usage);
}

void _DEVMAN_SWIXEL_REC_FORMAT(DEVMAN_REC_FORMAT* f) {
  if (!f) return;
  for (u32* w : {&f->number, &f->sampleRate, &f->channels, &f->fileFormat, &f->rate, &f->word56,
                 &f->word60})
    _DEVMAN_SWAP32(w);
}

void _DEVMAN_SWIXEL_ENTRY_ID(DEVMAN_ENTRY_ID_MSG* msg) {
  if (!msg) return;
  _DEVMAN_SWAP32(&msg->containerId);
  _DEVMAN_SWAP32(&msg->entryId);
}

void _DEVMAN_SWIXEL_CLIP_SYNC(DEVMAN_CLIP_SYNC_REC* rec) {
  if (!rec) return;
  _DEVMAN_SWAP32(&rec->entryId);
  _DEVMAN_SWAP32(&rec->ignored);
  _DEVMAN_SWAP32(&rec->deviceId);
}

void _DEVMAN_SWIXEL_FILE_REG(DEVMAN_FILE_REG_MSG* msg, bool withFlags) {
  if (!msg) return;
  _DEVMAN_SWAP32(&msg->kind);
  // The 136-byte form ends before the flags, so they may only be touched when the caller knows the
  // longer form is present.
  if (withFlags) _DEVMAN_SWAP32(&msg->flags);
}

u32 DEVMAN_PLAYER_CAP_WORD(u32 word1, u32 word2, u32 word3, bool hasFormats) {
  // Worked example: word1 0x11, word2 0x03, word3 0 and no formats start from 0x1293, gain only
  // 0x20 and give 0x12B3. With all three words 0 the result is 0x93 + 0x400 + 0x800 = 0xC93.
  u32 cap = (word1 & 0x01) ? kMED_CAP_PLAYER_LIST : kMED_CAP_PLAYER;
  // This test and the next are inverted: a clear bit in the description adds the capability.
  if (!(word1 & 0x10)) cap |= 0x400;
  if (!(word2 & 0x01)) cap |= 0x800;
  if (word2 & 0x02) cap |= 0x20;
  if (word2 & 0x04) cap |= 0x04;
  if (word2 & 0x20) cap |= 0x200;
  if (word3 & 0x01) cap |= 0x08;
  // Bit 0x200 has several sources: this line, word2 above, and the list player's base value. It
  // belongs to kMED_CAP_CLIP_PATH, so it can move a device's commands to the clip path.
  if (word3 & (0x20 | 0x04)) cap |= 0x200;
  if (hasFormats) cap |= kMED_CAP_REC_FORMATS;
  return cap;
}

// ---- texts in fixed slots ----

void DEVMAN_TEXT_GET(const u8* slot, u32 slotSize, StringPtr text) {
  if (!text) return;
  // Emptied first, so a missing or zero-sized slot yields an empty string rather than old
  // contents.
  text[0] = 0;
  if (!slot || slotSize == 0) return;
  u32 n = slot[0];
  // The count comes from one byte and cannot pass 255, so a full Str255 always has room for it.
  if (n > slotSize - 1) n = slotSize - 1;
  text[0] = u8(n);
  std::memcpy(text + 1, slot + 1, n);
}

void DEVMAN_TEXT_SET(u8* slot, u32 slotSize, ConstStringPtr text) {
  if (!slot || slotSize == 0) return;
  // Clearing the whole slot keeps leftover bytes of an earlier, longer text off the wire. The
  // source text must not lie inside the slot, since it would be wiped before it is read.
  std::memset(slot, 0, slotSize);
  if (!text) return;
  u32 n = text[0];
  // An 80-character string in a 64-byte slot is stored as its first 63 characters.
  if (n > slotSize - 1) n = slotSize - 1;
  slot[0] = u8(n);
  std::memcpy(slot + 1, text + 1, n);
}

bool DEVMAN_CLAMP_MED_INFO(MED_INFO* info) {
  if (!info) return false;
  bool cut = _DEVMAN_CLAMP(info->name, sizeof info->name);
  // Joined with |= rather than ||, so a cut in one text does not keep the following ones from
  // being checked.
  cut |= _DEVMAN_CLAMP(info->description, sizeof info->description);
  cut |= _DEVMAN_CLAMP(info->connection, sizeof info->connection);
  return cut;
}

bool DEVMAN_CLAMP_MED_STATUS(MED_STATUS* status) {
  if (!status) return false;
  return _DEVMAN_CLAMP(status->clipName, sizeof status->clipName);
}

bool DEVMAN_CLAMP_CMD(DEVMAN_CMD* cmd) {
  if (!cmd) return false;
  return _DEVMAN_CLAMP(cmd->resultText, sizeof cmd->resultText);
}

bool DEVMAN_CLAMP_CLIPSTUFF(CLIPSTUFF* clip) {
  if (!clip) return false;
  return _DEVMAN_CLAMP(clip->name, sizeof clip->name);
}

// ---- checked decoders ----

bool DEVMAN_DECODE_MED_INFO(const void* data, u32 size, MED_INFO* info) {
  // Decoding happens in a local record, so the caller's record is written only once the block has
  // proved long enough.
  MED_INFO r;
  if (!_DEVMAN_COPY_IN(data, size, 0, &r)) return false;
  _DEVMAN_SWIXEL_MED_INFO(&r);
  DEVMAN_CLAMP_MED_INFO(&r);
  *info = r;
  return true;
}

bool DEVMAN_DECODE_MED_STATUS(const void* data, u32 size, MED_STATUS* status) {
  MED_STATUS r;
  if (!_DEVMAN_COPY_IN(data, size, 0, &r)) return false;
  _DEVMAN_SWIXEL_MED_STATUS(&r);
  DEVMAN_CLAMP_MED_STATUS(&r);
  *status = r;
  return true;
}

bool DEVMAN_DECODE_DEV_CAP(const void* data, u32 size, DEV_CAP* cap) {
  // Unlike its neighbours this decodes straight into the caller's record. The output still stays
  // untouched on failure, because the size test precedes the copy and nothing after the copy can
  // fail.
  if (!cap || !_DEVMAN_COPY_IN(data, size, 0, cap)) return false;
  _DEVMAN_SWIXEL_DEV_CAP(cap);
  DEVMAN_CLAMP_MED_INFO(&cap->info);
  DEVMAN_CLAMP_MED_STATUS(&cap->status);
  return true;
}

bool DEVMAN_DECODE_STATUS(const void* data, u32 size, DEVMAN_STATUS_MSG* msg) {
  DEVMAN_STATUS_MSG r;
  if (!_DEVMAN_COPY_IN(data, size, 0, &r)) return false;
  _DEVMAN_SWIXEL_STATUS(&r);
  DEVMAN_CLAMP_MED_STATUS(&r.status);
  *msg = r;
  return true;
}

bool DEVMAN_DECODE_CAPTURE_REQ(const void* data, u32 size, DEVMAN_CAPTURE_REQ* req) {
  DEVMAN_CAPTURE_REQ r;
  if (!_DEVMAN_COPY_IN(data, size, 0, &r)) return false;
  _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
  // Both texts are cut here, so later readers can rely on their length bytes staying within 63.
  _DEVMAN_CLAMP(r.user, sizeof r.user);
  _DEVMAN_CLAMP(r.deviceName, sizeof r.deviceName);
  *req = r;
  return true;
}

bool DEVMAN_DECODE_ENTRY_ID(const void* data, u32 size, DEVMAN_ENTRY_ID_MSG* msg) {
  DEVMAN_ENTRY_ID_MSG r;
  if (!_DEVMAN_COPY_IN(data, size, 0, &r)) return false;
  _DEVMAN_SWIXEL_ENTRY_ID(&r);
  *msg = r;
  return true;
}

bool DEVMAN_DECODE_U32(const void* data, u32 size, u32* value) {
  u32 v;
  if (!_DEVMAN_COPY_IN(data, size, 0, &v)) return false;
  *value = M2I_L(v);
  return true;
}

bool DEVMAN_DECODE_CLIPSTUFF(const void* data, u32 size, CLIPSTUFF* clip) {
  CLIPSTUFF r;
  if (!_DEVMAN_COPY_IN(data, size, 0, &r)) return false;
  _DEVMAN_SWIXEL_CLIPSTUFF(&r);
  DEVMAN_CLAMP_CLIPSTUFF(&r);
  *clip = r;
  return true;
}

u32 DEVMAN_DECODE_FILE_REG(const void* data, u32 size, DEVMAN_FILE_REG_MSG* msg) {
  if (!data || !msg || size < kDEVMAN_FILE_REG_SHORT) return 0;
  // Sizes from 136 to 139 count as the short form; from 140 on the flags are read.
  const bool withFlags = size >= sizeof(DEVMAN_FILE_REG_MSG);
  DEVMAN_FILE_REG_MSG r;
  // Zeroing first gives the short form flags of 0, as its copy stops just before them.
  std::memset(&r, 0, sizeof r);
  std::memcpy(&r, data, withFlags ? sizeof r : kDEVMAN_FILE_REG_SHORT);
  _DEVMAN_SWIXEL_FILE_REG(&r, withFlags);
  _DEVMAN_CLAMP(r.disk, sizeof r.disk);
  _DEVMAN_CLAMP(r.file, sizeof r.file);
  *msg = r;
  return withFlags ? u32(sizeof r) : kDEVMAN_FILE_REG_SHORT;
}

// A partial record at the end is not counted: 5000 bytes hold two 2376-byte descriptions, and the
// remaining 248 are ignored. A record size of 0 gives 0 instead of a division by zero.
u32 DEVMAN_COUNT_RECORDS(u32 size, u32 recordSize) { return recordSize ? size / recordSize : 0; }

bool DEVMAN_DECODE_MED_INFO_AT(const void* data, u32 size, u32 index, MED_INFO* info) {
  if (index >= DEVMAN_COUNT_RECORDS(size, sizeof(MED_INFO))) return false;
  // Passing the size of exactly one record is sound because the index test has shown that this
  // record lies wholly inside the block.
  return DEVMAN_DECODE_MED_INFO(static_cast<const u8*>(data) + u64(index) * sizeof(MED_INFO),
                                u32(sizeof(MED_INFO)), info);
}

bool DEVMAN_DECODE_CLIP_SYNC_AT(const void* data, u32 size, u32 index, DEVMAN_CLIP_SYNC_REC* rec) {
  if (!rec || index >= DEVMAN_COUNT_RECORDS(size, sizeof *rec)) return false;
  DEVMAN_CLIP_SYNC_REC r;
  // The product cannot overflow, since the index is below size / 12. With 40 bytes there are three
  // records: index 2 starts at 24, index 3 is refused above.
  if (!_DEVMAN_COPY_IN(data, size, index * u32(sizeof r), &r)) return false;
  _DEVMAN_SWIXEL_CLIP_SYNC(&r);
  *rec = r;
  return true;
}

bool DEVMAN_DECODE_REC_FORMAT_AT(const void* data, u32 size, u32 index, DEVMAN_REC_FORMAT* format) {
  if (!format || index >= DEVMAN_COUNT_RECORDS(size, sizeof *format)) return false;
  DEVMAN_REC_FORMAT r;
  if (!_DEVMAN_COPY_IN(data, size, index * u32(sizeof r), &r)) return false;
  _DEVMAN_SWIXEL_REC_FORMAT(&r);
  // The format name sits in a 36-byte slot, so it keeps at most 35 characters.
  _DEVMAN_CLAMP(r.name, sizeof r.name);
  *format = r;
  return true;
}

DEVMAN_CMD* DEVMAN_DECODE_CMD(const void* data, u32 size) {
  DEVMAN_CMD head;
  if (!_DEVMAN_COPY_IN(data, size, 0, &head)) return nullptr;
  // The swap must come before the extra size is judged: 112 in wire order would read as 0x70000000
  // on a little-endian host. The subtraction in that check cannot wrap, as the copy above has
  // ensured at least a whole header.
  _DEVMAN_SWIXEL_CMD(&head);
  // The extra size is the peer's word: it must not claim more than arrived.
  if (head.extraSize > size - u32(sizeof head)) return nullptr;
  // By now the requested size is bounded by what arrived, so a peer cannot cause a larger
  // allocation than its own message.
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(head.extraSize);
  if (!cmd) return nullptr;
  DEVMAN_CLAMP_CMD(&head);
  *cmd = head;
  // Only the announced bytes are copied; anything the peer sent behind them is dropped. A
  // CLIPSTUFF in here is still in wire order and needs its own swap before use.
  if (head.extraSize)
    std::memcpy(reinterpret_cast<u8*>(cmd) + sizeof head, static_cast<const u8*>(data) + sizeof head,
                head.extraSize);
  return cmd;
}

// ---- command blocks ----

DEVMAN_CMD* DEVMAN_CMD_NEW(u32 extraSize) {
  // Without this test the 32-bit sum could wrap: an extra size of 0xFFFFFFFF would ask for only
  // 171 bytes, less than the header.
  if (extraSize > 0xFFFFFFFFu - sizeof(DEVMAN_CMD)) return nullptr;
  // Callers build on the zero fill: mode 0 is kDEVMAN_MODE_NOW, so the trigger rules set just a
  // code, parameters and target and get an immediate command.
  auto* cmd = static_cast<DEVMAN_CMD*>(MEM_NEW_PTR(u32(sizeof(DEVMAN_CMD)) + extraSize, kMEM_CLEAR));
  if (cmd) cmd->extraSize = extraSize;
  return cmd;
}

// Takes the extra size word at its value, unlike the accessors below, which limit it to the memory
// block.
u32 DEVMAN_CMD_SIZE(const DEVMAN_CMD* cmd) { return cmd ? u32(sizeof *cmd) + cmd->extraSize : 0; }

// The extra data that really is in the block: the extra size word is only believed as far as the
// memory block reaches.
static u32 _DEVMAN_CMD_EXTRA_SIZE(const DEVMAN_CMD* cmd) {
  // The pointer must be the start of a block from the memory layer, as made by DEVMAN_CMD_NEW; a
  // command held on the stack has no block size to ask for.
  const u32 block = MEM_GET_SIZE_PTR(cmd);
  // The comparison keeps the unsigned subtraction from wrapping for a block smaller than a header.
  // A 284-byte block leaves room for 112, so a claimed 500 is answered as 112.
  const u32 room = block > sizeof *cmd ? block - u32(sizeof *cmd) : 0;
  return cmd->extraSize < room ? cmd->extraSize : room;
}

u8* DEVMAN_CMD_EXTRA(DEVMAN_CMD* cmd) {
  if (!cmd || _DEVMAN_CMD_EXTRA_SIZE(cmd) == 0) return nullptr;
  // The result points into the command's own block: it ends with the command and must not be freed
  // separately.
  return reinterpret_cast<u8*>(cmd) + sizeof *cmd;
}

CLIPSTUFF* DEVMAN_CMD_CLIPSTUFF(DEVMAN_CMD* cmd) {
  // Longer extra data passes, as with Prepare Record file, where 128 bytes of settings may follow
  // the clip record.
  if (!cmd || _DEVMAN_CMD_EXTRA_SIZE(cmd) < sizeof(CLIPSTUFF)) return nullptr;
  return reinterpret_cast<CLIPSTUFF*>(reinterpret_cast<u8*>(cmd) + sizeof *cmd);
}

// ---- command log text ----

void DEVMAN_CMD_TO_STRING(const DEVMAN_CMD* cmd, StringPtr text) {
  if (!cmd || !text) return;
  text[0] = 0;
  const u16 code = cmd->code;
  // The three lookups run from fixed texts over time code texts to the parameter texts in the
  // switch; each ends the call when it matches.
  if (const char* plain = _DEVMAN_CMD_PLAIN_TEXT(code)) {
    _DEVMAN_ADD_C(text, plain);
    return;
  }
  if (const char* lead = _DEVMAN_CMD_TIME_TEXT(code)) {
    _DEVMAN_ADD_C(text, lead);
    _DEVMAN_ADD_TIME(text, cmd->tc1);
    return;
  }
  switch (code) {
    case kDEVMAN_CMD_SYNC_PLAY:
      _DEVMAN_ADD_C(text, "Sync Play, Tin: ");
      _DEVMAN_ADD_TIME(text, cmd->tc1);
      _DEVMAN_ADD_C(text, ",TCin: ");
      _DEVMAN_ADD_TIME(text, cmd->tc2);
      return;
    case kDEVMAN_CMD_SET_CROSS:
      _DEVMAN_ADD_C(text, "Set Cross ");
      // Destination, source, level: a switch of destination 5 to source 3 on level 1 reads "Set
      // Cross 5,3,1".
      STR_ADD_NUM(text, cmd->param1);
      _DEVMAN_ADD_C(text, ",");
      STR_ADD_NUM(text, cmd->param2);
      _DEVMAN_ADD_C(text, ",");
      STR_ADD_NUM(text, cmd->param3);
      return;
    case kDEVMAN_CMD_SET_VOLUME:
      _DEVMAN_ADD_C(text, "Set Volume");
      // The whole word is tested, so "Off" appears only when both channels are 0; a single silent
      // channel is listed with its number.
      if (cmd->param1 == 0) {
        _DEVMAN_ADD_C(text, " 0% (Off)");
        return;
      }
      _DEVMAN_ADD_C(text, ", L = ");
      // Left is the low half and right the high half: 0x00400020 gives L = 32, R = 64.
      STR_ADD_NUM(text, cmd->param1 & 0xFFFF);
      _DEVMAN_ADD_C(text, ", R = ");
      STR_ADD_NUM(text, cmd->param1 >> 16);
      return;
    case kDEVMAN_CMD_VIDEO_MUTE:
      _DEVMAN_ADD_C(text, cmd->param1 ? "Video Mute ON" : "Video Mute OFF");
      return;
    case kDEVMAN_CMD_AUDIO_MUTE:
      _DEVMAN_ADD_C(text, cmd->param1 ? "Audio Mute ON" : "Audio Mute OFF");
      return;
    case kDEVMAN_CMD_CLIP_UNLOAD:
      _DEVMAN_ADD_C(text, cmd->param1 ? "Clip Purge" : "Clip Unload");
      return;
    default:
      // Valid codes land here too, such as Send Status (54) and Show Text (63), so this text does
      // not mean the command was refused.
      _DEVMAN_ADD_C(text, "unlisted command");
      return;
  }
}
