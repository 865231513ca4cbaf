// The container base: the base 'DSDB' "Container DB" with its tables of containers ('DSDi') and
// entries ('DSFi'), the look-ups the rest of the server makes, the adding of containers and
// entries, the space figures, the deferred physical delete behind the database's delete
// intercept, the file filter and the texts the database windows show.
//
// Every cursor here works in the stored layout, so the entry's 'DISK' reads as the container's
// record id. Names in records come from clients (remote edits, message 100, command 102): one that
// cannot stand for a file inside its container's folder never becomes a path.
#include "server/devman_cont.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/ztb.h"
#include "db/ztb_base.h"
#include "db/ztb_curs.h"
#include "db/ztb_hook.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_server.h"
#include "platform/os_folders.h"
#include "players/mpr.h"
#include "recorders/vtr/vtr.h"
#include "server/base_master_slave.h"
#include "server/devman.h"
#include "server/devman_cont_int.h"

namespace {

constexpr u32 kCF = kZTB_CF_STORED;
constexpr u32 kDELETE_FRAMES = 125;  // the deferred delete waits this many frames
const u8 kSETTINGS[] = "\x12" "Container Settings";

ZTBBASE* gCMBASE = nullptr;
// Read from the preferences at start and written back in DEVMAN_KILL_CONTAINERS. At zero
// _DELETE_INTERCEPT steps aside, so an entry's record goes at once and its media stay where they
// are.
u8 gDELFILES = 1;
bool gBYPASS = false;  // a delete that bypasses the hooks runs: the entries it takes along too
// The container and entry look-ups return pointers to these two shared records, so a result holds
// only until the next look-up of its kind. Copy whatever has to last longer.
DEVMAN_CONTAINER gTEMPDSK;
DEVMAN_CONTAINER_ENTRY gTEMPENT;

// One column of a table. The place in the array matters: _ENSURE_TABLE takes the columns before
// firstAdded for granted in an existing table, so a new column belongs at the end.
struct FieldDef {
  const char* id;
  const char* label;
  u16 type;
  u32 size;
  u32 flags;
};

// FREE holds the used share as a float percentage, whatever its id suggests. SIZE and USED are
// 8-byte blobs, each carrying a u64 count of bytes.
const FieldDef kCONT_FIELDS[] = {
    {"NAME", "Name", kZTB_FT_STR31, 0, 4},          {"VOLU", "Disk", kZTB_FT_STR31, 0, 2},
    {"FSPC", "Path", kZTB_FT_FSSPEC, 0, 0},         {"KIND", "Kind", kZTB_FT_U32, 0, 0x26},
    {"FREE", "Used Space", kZTB_FT_FLOAT, 0, 0x22}, {"SIZE", "Disk Size", kZTB_FT_BLOB, 8, 0x22},
    {"USED", "Bytes Used", kZTB_FT_BLOB, 8, 0x22},  {"DNAM", "Control Device", kZTB_FT_STR63, 0, 0},
    {"OBJU", "URL", kZTB_FT_STR255, 0, 0},          {"aBJU", "Archive URL", kZTB_FT_STR255, 0, 0},
};
constexpr int kCONT_FIRST_ADDED = 7;  // DNAM, OBJU, aBJU came later

// DISK refers to a container record, and DEVMAN_INIT_CONTAINERS ties it to that table by a
// relation. ARCI and ARCi are two different columns.
const FieldDef kENTRY_FIELDS[] = {
    {"NAME", "Name", kZTB_FT_STR63, 0, 4},
    {"DISK", "Disk", kZTB_FT_RECREF, 0, 4},
    {"KIND", "Kind", kZTB_FT_U32, 0, 0x26},
    {"PROP", "Properties", kZTB_FT_BLOB, kDEVMAN_PROP_SIZE, 0x20},
    {"ENCO", "Encoding", kZTB_FT_BLOB, 144, 0x20},
    {"ARCI", "Archived", kZTB_FT_BOOL, 0, 0},
    {"REJE", "Rejected", kZTB_FT_BOOL, 0, 0},
    {"ARCi", "Archiving/Retrieving", kZTB_FT_BOOL, 0, 0},
};
constexpr int kENTRY_FIRST_ADDED = 5;  // ARCI, REJE, ARCi came later

// Packs four characters with the first in the top byte, so "NAME" gives 0x4E414D45. Case counts,
// and the text must have at least four characters.
u32 _ID(const char* s) { return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u8(s[3]); }

void _LOG(const char* where, i32 code, const char* text) { QV_CORE_ERROR_C(where, code, text ? text : ""); }

void _LOG_P(const char* where, i32 code, ConstStringPtr text) {
  char t[256];
  STR_P2C(text, t);
  _LOG(where, code, t);
}

// Mounts the table if the base has it and adds the later columns it lacks; otherwise creates it
// with the full list. A false return can leave some columns already added.
bool _ENSURE_TABLE(const char* name, u32 tableId, const FieldDef* fields, int count, int firstAdded) {
  Str255 n;
  QV_PSTR_FROM_C(n, name);
  if (ZTB_BASE_TABLE_MOUNT(gCMBASE, n, tableId)) {
    // Starts at firstAdded: with 7 for the containers, only DNAM, OBJU and aBJU are looked for.
    // Those already present are skipped, so running this at each start does no harm.
    for (int i = firstAdded; i < count; ++i) {
      if (ZTB_BASE_TABLE_FIELD_GET(gCMBASE, tableId, _ID(fields[i].id))) continue;
      Str255 l;
      QV_PSTR_FROM_C(l, fields[i].label);
      if (!ZTB_BASE_TABLE_ADD_FIELD(gCMBASE, tableId, _ID(fields[i].id), l, fields[i].type, fields[i].size,
                                    fields[i].flags))
        return false;
    }
    return true;
  }
  if (!ZTB_BASE_TABLE_CREATE_BEGIN(gCMBASE, n, tableId)) return false;
  for (int i = 0; i < count; ++i) {
    Str255 l;
    QV_PSTR_FROM_C(l, fields[i].label);
    if (!ZTB_BASE_TABLE_CREATE_FIELD(gCMBASE, tableId, _ID(fields[i].id), l, fields[i].type, fields[i].size,
                                     fields[i].flags))
      return false;
  }
  return ZTB_BASE_TABLE_CREATE_END(gCMBASE, tableId);
}

// ---- field-to-text hooks ----

void _SET_TEXT(ZTBHOOKPARAM* p, const char* text) {
  if (p->text) QV_PSTR_FROM_C(static_cast<StringPtr>(p->text), text);
}

u32 _TEXT_BYTES(ZTBHOOKPARAM* p, u32) {
  if (!p->value || !p->text) return 0;
  u64 n;
  // The value arrives as an untyped pointer, so it is copied out rather than read through a cast
  // that would assume its alignment.
  std::memcpy(&n, p->value, 8);
  BYTECOUNT_TO_STRING(n, static_cast<StringPtr>(p->text));
  return 1;
}

// The stored number is already a percentage: 12.5 shows as "12.5%". DEVMAN_UPDATE_CONTAINER_SPACE
// works it out.
u32 _TEXT_FREE(ZTBHOOKPARAM* p, u32) {
  if (!p->value) return 0;
  f32 v;
  std::memcpy(&v, p->value, 4);
  char t[64];
  std::snprintf(t, sizeof t, "%.1f%%", double(v));
  _SET_TEXT(p, t);
  return 1;
}

u32 _TEXT_CONT_KIND(ZTBHOOKPARAM* p, u32) {
  if (!p->value) return 0;
  u32 k;
  std::memcpy(&k, p->value, 4);
  static const char* const kNames[] = {"Media Container", "General Container", "Embedded Container"};
  // The kind indexes the names directly, so a value of 3 or more, which would read past the array,
  // gives an empty text.
  _SET_TEXT(p, k < 3 ? kNames[k] : "");
  return 1;
}

u32 _TEXT_ENTRY_KIND(ZTBHOOKPARAM* p, u32) {
  if (!p->value || !p->text) return 0;
  u32 k;
  std::memcpy(&k, p->value, 4);
  DEVMAN_CONT_KIND_TEXT(k, static_cast<StringPtr>(p->text));
  return 1;
}

u32 _TEXT_PROP(ZTBHOOKPARAM* p, u32) {
  if (!p->value || !p->text) return 0;
  _DEVMAN_CONT_MEDIA_TEXT(static_cast<const u8*>(p->value), static_cast<StringPtr>(p->text));
  return 1;
}

// The encoding block is never decoded for display: the column shows a dash whether or not there is
// a value.
u32 _TEXT_ENCO(ZTBHOOKPARAM* p, u32) {
  _SET_TEXT(p, "-");
  return 1;
}

// ---- records ----

ZTBCURSOR* _BY_ID(u32 table, u32 id, u32 flags = 0) {
  if (!gCMBASE || id == 0 || id == kZTB_NO_ID) return nullptr;
  return ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, table, nullptr, id, kCF | flags);
}

// In these readers set 0 is the records the cursor found and set 1 the selection being built or
// edited; n picks the record. The value starts at zero, so a get that writes nothing reads as 0.
u32 _U32(ZTBCURSOR* c, u32 field, u8 set = 0, u32 n = 0) {
  u32 v = 0;
  ZTB_CURS_FIELD_GET(c, set, field, n, &v, 4);
  return v;
}

bool _BOOL(ZTBCURSOR* c, u32 field, u8 set = 0, u32 n = 0) {
  u8 v = 0;
  ZTB_CURS_FIELD_GET(c, set, field, n, &v, 1);
  return v != 0;
}

// A P-string field into out (room for max + 1 bytes), cut to max characters.
void _STR(ZTBCURSOR* c, u32 field, StringPtr out, u8 max, u8 set = 0, u32 n = 0) {
  u8 buf[256] = {0};
  ZTB_CURS_FIELD_GET(c, set, field, n, buf, sizeof buf);
  STR_COPY_MAX(out, buf, max);
}

// A P-string URL field as a zero-terminated text.
void _URL(ZTBCURSOR* c, u32 field, char* out) {
  u8 buf[256] = {0};
  ZTB_CURS_FIELD_GET(c, 0, field, 0, buf, sizeof buf);
  std::memcpy(out, buf + 1, buf[0]);
  out[buf[0]] = 0;
}

bool _FOLDER_FROM_URL(const char* url, QVFSSPEC* folder) {
  // An empty URL fails at once, which sends the callers to their other source for the folder.
  if (!url[0]) return false;
  return QV_FS_OBJ_OBJURL_TO_FSPEC(url, folder, kOBJURL_TO_FSPEC_MOUNT | kOBJURL_TO_FSPEC_MUST_EXIST, 2);
}

// The device an embedded container lives on: by its control device name, else by its id.
DEVMAN_DEVICE* _DEVICE_OF(u32 containerId, ConstStringPtr deviceName) {
  if (deviceName && deviceName[0]) return DEVMAN_FIND_BY_NAME(deviceName);
  return containerId == 1 ? nullptr : DEVMAN_FIND_BY_ID(containerId);
}

// Each of the three values is 0 or 1 to store, or negative to leave that flag alone: (1, -1, -1)
// sets REJE and keeps the other two as they are.
bool _MODIFY_FLAGS(u32 entryId, int rejected, int archived, int busy) {
  ZTBCURSOR* c = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!c) return false;
  // Copies the found record into the selection, as the changes are made there and written back by
  // ZTB_CURS_SELECTION_MODIFY. If any step fails, nothing is written back.
  bool ok = ZTB_CURS_RECORD_TO_SELECTION(c, c, 0, 0);
  const int values[3] = {rejected, archived, busy};
  const char* fields[3] = {"REJE", "ARCI", "ARCi"};
  for (int i = 0; ok && i < 3; ++i) {
    if (values[i] < 0) continue;
    u8 v = u8(values[i]);
    ok = ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID(fields[i]), 0, &v, 1, 0);
  }
  ok = ok && ZTB_CURS_SELECTION_MODIFY(c, 1);
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

// ---- the deferred physical delete ----

void _BROADCAST(u32 code, u32 entryId) {
  if (!gDEVMAN.server || !gDEVMAN.server->server) return;
  const u32 wire = M2I_L(entryId);
  CLS_SERVER_BROADCAST(gDEVMAN.server->server, &wire, code, 4);
}

// Last step of a deferred delete, to be run once the media are gone. An archived entry keeps its
// record, since the archive copy still needs it, and is marked rejected instead; any other entry
// loses its record. The cursor runs without triggers, or this delete would be intercepted again
// and start another wait.
void _DELETE_FINISH(u32 entryId) {
  ZTBCURSOR* c = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!c) return;
  const bool archived = _BOOL(c, _ID("ARCI"));
  if (archived) {
    // Disposed of first because _MODIFY_FLAGS opens its own cursor on the same record.
    ZTB_CURS_DISPOSE(&c);
    if (_MODIFY_FLAGS(entryId, 1, -1, -1)) _BROADCAST(kDEVMAN_MSG_ENTRY_REJECTED, entryId);
    return;
  }
  ZTB_CURS_RECORD_DELETE_BY_ID(c, entryId);
  ZTB_CURS_DELETED_DELETE(c, 1);
  ZTB_CURS_DISPOSE(&c);
}

// The player's answer to the delete sent from _DELETE_FIRED, with the entry id as refcon. On an
// error the entry stays in the base, as the clip may still exist.
u32 _PLAYER_DELETED(u32, i32 error, u16, u32, void*, u32, u32 refcon) {
  if (error == 0) _DELETE_FINISH(refcon);
  return 0;
}

// Runs when the wait is over and deletes the media by one of three ways: file, VTR or player. The
// entry and its container are read afresh, as both may have changed or gone meanwhile. The entry's
// record is touched only after the media delete has succeeded.
void _DELETE_FIRED(u32, void* refcon) {
  // The pointer carries the id itself, not an address, so there is nothing to free and nothing
  // that can go stale during the wait.
  const u32 entryId = u32(reinterpret_cast<uintptr_t>(refcon));
  ZTBCURSOR* e = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!e) return;
  const u32 containerId = _U32(e, _ID("DISK"));
  const u32 kind = _U32(e, _ID("KIND"));
  Str63 name;
  _STR(e, _ID("NAME"), name, 63);
  ZTB_CURS_DISPOSE(&e);
  ZTBCURSOR* c = _BY_ID(kDEVMAN_CONT_TABLE, containerId);
  if (!c) return;
  const u32 ckind = _U32(c, _ID("KIND"));
  Str63 deviceName;
  _STR(c, _ID("DNAM"), deviceName, 63);
  char url[500];
  _URL(c, _ID("OBJU"), url);
  ZTB_CURS_DISPOSE(&c);
  if (ckind != u32(kDEVMAN_CONT_EMBEDDED)) {
    QVFSSPEC file;
    if (!_DEVMAN_FIND_MEDIAFILE(entryId, &file)) return;  // a name that is no file: the file stays
    // A file that cannot be deleted keeps its entry, so the base still knows about it.
    if (QV_FS_OBJ_DELETE(&file, kQV_FS_OBJ_DELETE_RETRY)) _DELETE_FINISH(entryId);
    return;
  }
  DEVMAN_DEVICE* d = _DEVICE_OF(containerId, deviceName);
  if (!d) {
    _LOG("Device Can not be found for Delete", -1, nullptr);
    return;
  }
  if (d->info.type == kMED_TYPE_VTR) {
    VtrFileEntry f{};
    STR_COPY_MAX(f.name, name, 63);
    // For an entry on a device, KIND serves as the clip id, here and for the player below.
    f.clip_id = kind;
    if (VtrDevice* vtr = _DEVMAN_CONT_VTR_OF(d); vtr && VTR_FILE(vtr, 60, &f, nullptr)) _DELETE_FINISH(entryId);
  } else if (d->info.type == kMED_TYPE_PLAYER) {
    CLIPSPEC spec{};
    STR_COPY_MAX(spec.name, name, 63);
    spec.clipId = kind;
    std::snprintf(spec.url, sizeof spec.url, "%s", url);
    spec.flags = url[0] ? 134 : 6;
    // The player reports back later, so the record is not removed here but in _PLAYER_DELETED,
    // which gets the entry id as its refcon.
    MPR_CONTROL(d->player, kMPR_DELETE_CLIP, 0, &spec, nullptr, _PLAYER_DELETED, entryId);
  }
}

// Returning 1 holds the record back, and _DELETE_FIRED takes over after the wait; at 25 frames a
// second the 125 frames are 5 seconds. Returning 0 lets the base delete the record now with the
// media untouched. That happens for a bypassing delete, with the setting off, when this server may
// not delete, and when the delay cannot be set up.
u32 _DELETE_INTERCEPT(ZTBHOOKPARAM* p, u32) {
  if (gBYPASS || !gDELFILES || !BASE_MASTER_SLAVE_CAN_DELETE()) return 0;
  QVD wait{};
  QVD_MAKE_FROM_FRAMES(&wait, kDELETE_FRAMES);
  if (!QV_ASYNC_NEW_DELAY(nullptr, 0, &wait, _DELETE_FIRED, reinterpret_cast<void*>(uintptr_t(p->recordId))))
    return 0;
  return 1;
}

// A fresh properties block: name and id.
void _NEW_PROP(u8* prop, ConstStringPtr name, u32 id) {
  std::memset(prop, 0, kDEVMAN_PROP_SIZE);
  STR_COPY_MAX(prop, name, 63);
  std::memcpy(prop + kDEVMAN_PROP_ID, &id, 4);
}

// Takes a packed SMPTE time and stores it twice for video and twice for audio, as a timecode
// record and as a count of frames. The same length serves both parts.
void _PROP_DURATION(u8* prop, u32 duration) {
  const SMPTERec tc = SMPTE_REC(duration);
  const u32 frames = SMPTE_TIME2FRAMES(duration);
  u32 parts;
  std::memcpy(&parts, prop + kDEVMAN_PROP_PARTS, 4);
  // Bit 1 marks the audio part and bit 2 the video part; the flags are read first so that a
  // metadata bit (4) already set survives.
  parts |= 3;
  std::memcpy(prop + kDEVMAN_PROP_PARTS, &parts, 4);
  std::memcpy(prop + kDEVMAN_PROP_VIDEO_TC, &tc, 4);
  std::memcpy(prop + kDEVMAN_PROP_VIDEO_FRAMES, &frames, 4);
  std::memcpy(prop + kDEVMAN_PROP_AUDIO_TC, &tc, 4);
  std::memcpy(prop + kDEVMAN_PROP_AUDIO_FRAMES, &frames, 4);
}

#ifdef TAVIK_TEST_SEAMS
// The calls recorded for the tests. The list is kept to 4096 by dropping the oldest, so an index
// into it can shift in a long run.
std::vector<DEVMAN_CONT_CALL> gCALLS;

// Called before any check in DEVMAN_ADD_CONTAINER_ENTRY, so refused calls are recorded too. The
// entry id is the one passed in, 0 if the caller gave none, not the one finally stored.
void _RECORD_ADD(const QVFSSPEC* file, u32 containerId, u32 entryId, u32 kind, u32 duration) {
  if (gCALLS.size() >= 4096) gCALLS.erase(gCALLS.begin());
  DEVMAN_CONT_CALL c{};
  c.call = kDEVMAN_CONT_CALL_ADD_ENTRY;
  c.containerId = containerId;
  c.entryId = entryId;
  if (file) STR_COPY_MAX(c.name, file->name, 63);
  c.kind = kind;
  c.duration = duration;
  gCALLS.push_back(c);
}
#endif

}  // namespace

#ifdef TAVIK_TEST_SEAMS
// The pointer leads into the vector itself and is good only until the next recorded call or reset.
const DEVMAN_CONT_CALL* DEVMAN_CONT_SEAM_CALLS(u32* count) {
  if (count) *count = u32(gCALLS.size());
  return gCALLS.data();
}
void DEVMAN_CONT_SEAM_RESET() { gCALLS.clear(); }
#endif

// ---- shared with the command module ----

ZTBBASE* _DEVMAN_CONT_BASE() { return gCMBASE; }

VtrDevice* _DEVMAN_CONT_VTR_OF(DEVMAN_DEVICE* d) {
  if (!d || DEVMAN_MED_TYPE_READ(d->info.type) != kMED_TYPE_VTR) return nullptr;
  for (VtrDevice* v = gVTRS; v; v = v->next)
    if (v->owner_ref == d) return v;  // the VTR handler's object names its device as its owner
  return nullptr;
}

DEVMAN_DEVICE* _DEVMAN_CONT_DEVICE(u32 containerId, ConstStringPtr deviceName) {
  return _DEVICE_OF(containerId, deviceName);
}

void _DEVMAN_CONT_BROADCAST(u32 code, u32 entryId) { _BROADCAST(code, entryId); }

bool _DEVMAN_CONT_SET_FLAGS(u32 entryId, int rejected, int archived, int busy) {
  return _MODIFY_FLAGS(entryId, rejected, archived, busy);
}

// ---- life ----

void DEVMAN_INIT_CONTAINERS(QVFSSPEC* folder) {
  _DEVMAN_CONT_MENU_BUILD();
  u8 setting = 1;
  // With no saved preference the setting counts as on, so deleting an entry also deletes its
  // media.
  if (FT_PREFS_READ(&setting, 1, kSETTINGS, ap.settingsFolder, 2, nullptr, nullptr) == 0) setting = 1;
  gDELFILES = setting ? 1 : 0;
  _DEVMAN_CONT_MENU_CHECK();
  Str255 name;
  QV_PSTR_FROM_C(name, "Container DB");
  gCMBASE = ZTB_BASE_NEW(folder, name, kDEVMAN_CONT_BASE);
  if (!gCMBASE) return;
  bool ok = _ENSURE_TABLE("Containers", kDEVMAN_CONT_TABLE, kCONT_FIELDS, int(std::size(kCONT_FIELDS)),
                          kCONT_FIRST_ADDED) &&
            _ENSURE_TABLE("Files", kDEVMAN_ENTRY_TABLE, kENTRY_FIELDS, int(std::size(kENTRY_FIELDS)),
                          kENTRY_FIRST_ADDED);
  if (!ok) _LOG("[CONTAINER] Container base could not be opened", -1, nullptr);
  // Links each entry to its container through DISK. Because of this relation, deleting a container
  // takes its entries along, which is why gBYPASS exists.
  ZTB_BASE_TABLE_CREATE_RELATION(gCMBASE, kDEVMAN_ENTRY_TABLE, _ID("DISK"), kDEVMAN_CONT_TABLE, _ID("NAME"), 0);
  ZTB_BASE_MOUNT(gCMBASE);
  const u32 B = kDEVMAN_CONT_BASE, C = kDEVMAN_CONT_TABLE, E = kDEVMAN_ENTRY_TABLE;
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, C, _ID("FREE"), _TEXT_FREE, 0);
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, C, _ID("SIZE"), _TEXT_BYTES, 0);
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, C, _ID("USED"), _TEXT_BYTES, 0);
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, C, _ID("KIND"), _TEXT_CONT_KIND, 0);
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, E, _ID("KIND"), _TEXT_ENTRY_KIND, 0);
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, E, _ID("PROP"), _TEXT_PROP, 0);
  ZTB_HOOK_REGISTER(kZTB_HOOK_FIELD_TO_STRING, B, E, _ID("ENCO"), _TEXT_ENCO, 0);
  // The field is 0 because this hook concerns whole records of the entry table, not one column.
  ZTB_HOOK_REGISTER(kZTB_HOOK_DELETE_INTERCEPT, B, E, 0, _DELETE_INTERCEPT, 0);
}

// The only place where the delete setting is saved, so a change made during a run is lost if the
// server ends without coming through here.
void DEVMAN_KILL_CONTAINERS(QVFSSPEC*) {
  const u8 setting = gDELFILES;
  FT_PREFS_WRITE(&setting, 1, kSETTINGS, ap.settingsFolder, 2, nullptr);
  _DEVMAN_CONT_KOLT_CLOSE();
  if (gCMBASE) ZTB_BASE_KILL(&gCMBASE);
  gCMBASE = nullptr;
}

bool DEVMAN_CONT_DELETE_MEDIA() { return gDELFILES != 0; }

void DEVMAN_CONT_SET_DELETE_MEDIA(bool on) {
  gDELFILES = on ? 1 : 0;
  _DEVMAN_CONT_MENU_CHECK();
}

// ---- look-ups ----

std::vector<std::string> DEVMAN_CONT_FOLDERS() {
  std::vector<std::string> out;
  ZTBCURSOR* c = gCMBASE ? ZTB_CURS_NEW_BY_ALL(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, nullptr, kCF) : nullptr;
  std::vector<u32> ids;
  // The ids are gathered and the cursor disposed of before any path is resolved, as
  // _DEVMAN_RESOLVE_PATH opens a cursor of its own for each container.
  for (u32 i = 0, n = c ? ZTB_CURS_RECORD_COUNT(c, 0) : 0; i < n; ++i) ids.push_back(ZTB_CURS_RECORD_GET_ID(c, 0, i));
  ZTB_CURS_DISPOSE(&c);
  for (u32 id : ids) {
    QVFSSPEC folder{};
    u32 kind = 0;
    std::string path;
    if (_DEVMAN_RESOLVE_PATH(id, 0, &folder, &kind) && kind != u32(kDEVMAN_CONT_EMBEDDED) &&
        FT_SPEC_TO_HOST_PATH(&folder, &path))
      out.push_back(path);
  }
  return out;
}

// Fills gTEMPDSK and returns its address. The record is cleared before the search, so even a
// failed look-up wipes the previous result.
DEVMAN_CONTAINER* DEVMAN_FIND_CONTAINER(u32 id) {
  std::memset(&gTEMPDSK, 0, sizeof gTEMPDSK);
  ZTBCURSOR* c = _BY_ID(kDEVMAN_CONT_TABLE, id);
  if (!c) {
    _LOG("Disk not found...", -1, "DEVMAN_FIND_CONTAINER");
    return nullptr;
  }
  gTEMPDSK.id = id;
  _STR(c, _ID("NAME"), gTEMPDSK.name, 63);
  _STR(c, _ID("VOLU"), gTEMPDSK.volume, 31);
  // DEVMAN_ADD_CONTAINER stores the kind as an unsigned 16-bit value widened to 32; the cast back
  // restores the sign, so 65535 reads as -1.
  gTEMPDSK.kind = i16(_U32(c, _ID("KIND")));
  _STR(c, _ID("DNAM"), gTEMPDSK.deviceName, 63);
  _URL(c, _ID("OBJU"), gTEMPDSK.url);
  _URL(c, _ID("aBJU"), gTEMPDSK.archiveUrl);
  if (ZTB_CURS_FIELD_IS_FILLED(c, 0, _ID("FSPC"), 0)) ZTB_CURS_FIELD_GET(c, 0, _ID("FSPC"), 0, &gTEMPDSK.folder, sizeof(QVFSSPEC));
  // The URL is used only when the stored folder is empty, the reverse of the order in
  // _DEVMAN_RESOLVE_PATH.
  if (gTEMPDSK.folder.volume == 0 && gTEMPDSK.folder.folder == 0) _FOLDER_FROM_URL(gTEMPDSK.url, &gTEMPDSK.folder);
  ZTB_CURS_DISPOSE(&c);
  return &gTEMPDSK;
}

// Finds a container's folder, by its id or, when that is 0, through an entry. An embedded
// container has no folder: the call still succeeds but leaves folder untouched, so clear it
// beforehand and look at kind. With folder null only the kind is found.
bool _DEVMAN_RESOLVE_PATH(u32 containerId, u32 entryId, QVFSSPEC* folder, u32* kind) {
  if (containerId == 0 && entryId != 0) {
    ZTBCURSOR* e = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
    if (!e) {
      _LOG("File not found...", -1, "_DEVMAN_RESOLVE_PATH");
      return false;
    }
    containerId = _U32(e, _ID("DISK"));
    ZTB_CURS_DISPOSE(&e);
  }
  ZTBCURSOR* c = _BY_ID(kDEVMAN_CONT_TABLE, containerId);
  if (!c) {
    _LOG("File's Disk not found...", -1, "_DEVMAN_RESOLVE_PATH");
    return false;
  }
  const u32 k = _U32(c, _ID("KIND"));
  if (kind) *kind = k;
  bool ok = true;
  if (k != u32(kDEVMAN_CONT_EMBEDDED) && folder) {
    char url[500];
    _URL(c, _ID("OBJU"), url);
    if (!_FOLDER_FROM_URL(url, folder)) {
      // An older container: its stored folder, on the volume of that name as mounted now.
      std::memset(folder, 0, sizeof *folder);
      ZTB_CURS_FIELD_GET(c, 0, _ID("FSPC"), 0, folder, sizeof *folder);
      Str31 volume;
      _STR(c, _ID("VOLU"), volume, 31);
      QVFSSPEC v{};
      // A stored volume reference may no longer fit what is mounted now, so the volume's name
      // decides if it can be found. Otherwise the stored reference stays.
      if (volume[0] && FT_VREF_FROM_VOLNAME(volume, &v) == 0 && v.volume) folder->volume = v.volume;
      ok = folder->volume != 0 && folder->folder != 0;
    }
  }
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

// Joins the container's folder and the entry's name without checking that such a file exists. With
// file null it only tells whether the entry could name one. For an embedded container the folder
// part stays zero.
bool _DEVMAN_FIND_MEDIAFILE(u32 entryId, QVFSSPEC* file) {
  ZTBCURSOR* e = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!e) {
    _LOG("File not found...", -1, "_DEVMAN_FIND_MEDIAFILE");
    return false;
  }
  const u32 containerId = _U32(e, _ID("DISK"));
  Str63 name;
  _STR(e, _ID("NAME"), name, 63);
  ZTB_CURS_DISPOSE(&e);
  QVFSSPEC folder{};
  if (!_DEVMAN_RESOLVE_PATH(containerId, 0, &folder, nullptr)) return false;
  // The name comes from clients: one that could leave the folder names no file.
  if (!OS_NAME_IS_PLAIN(std::string(reinterpret_cast<const char*>(name + 1), name[0]))) {
    _LOG_P("[CONTAINER] Entry name refused as a file name", -1, name);
    return false;
  }
  if (file) {
    *file = folder;
    STR_COPY(file->name, name);
    // The spec was copied from the folder, so its long name would belong to the folder and not to
    // this file.
    file->longName[0] = 0;
  }
  return true;
}

// The container parameter is ignored, as the entry's own DISK decides. An unknown entry leaves
// gTEMPENT as it was.
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY(u32, u32 entryId) {
  ZTBCURSOR* e = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!e) return nullptr;
  std::memset(&gTEMPENT, 0, sizeof gTEMPENT);
  gTEMPENT.id = entryId;
  gTEMPENT.kind = _U32(e, _ID("KIND"));
  Str63 name;
  _STR(e, _ID("NAME"), name, 63);
  ZTB_CURS_DISPOSE(&e);
  QVFSSPEC file{};
  if (_DEVMAN_FIND_MEDIAFILE(entryId, &file)) gTEMPENT.file = file;
  // Set even if the name was refused as a file, so the caller can still show it; the rest of the
  // file spec is then zero.
  STR_COPY(gTEMPENT.file.name, name);
  return &gTEMPENT;
}

// As DEVMAN_FIND_CONTAINER_ENTRY, but refuses an entry whose media exist only in the archive, and
// hands back its container's id. On either refusal here containerId is not written.
DEVMAN_CONTAINER_ENTRY* DEVMAN_FIND_CONTAINER_ENTRY_EX(u32* containerId, u32 entryId) {
  ZTBCURSOR* e = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!e) return nullptr;
  const u32 disk = _U32(e, _ID("DISK"));
  // Archived and rejected together is the state _DELETE_FINISH leaves behind when it deletes the
  // media of an archived entry.
  const bool onlyArchived = _BOOL(e, _ID("ARCI")) && _BOOL(e, _ID("REJE"));
  ZTB_CURS_DISPOSE(&e);
  if (onlyArchived) {
    _LOG("File is still being restored", 0, nullptr);
    return nullptr;
  }
  if (containerId) *containerId = disk;
  return DEVMAN_FIND_CONTAINER_ENTRY(0, entryId);
}

// The name is cut to the 63 characters the column holds before the search. Container 0 means any
// container; the first match wins, and 0 is returned when there is none.
u32 DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(u32 containerId, ConstStringPtr name) {
  if (!gCMBASE || !name) return 0;
  Str63 key;
  STR_COPY_MAX(key, name, 63);
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, nullptr, _ID("NAME"), key,
                                       kCF | kZTB_CF_NO_TRIGGERS);
  if (!c) return 0;
  u32 found = 0;
  const u32 n = ZTB_CURS_RECORD_COUNT(c, 0);
  for (u32 i = 0; i < n && !found; ++i)
    if (containerId == 0 || _U32(c, _ID("DISK"), 0, i) == containerId) found = ZTB_CURS_RECORD_GET_ID(c, 0, i);
  ZTB_CURS_DISPOSE(&c);
  return found;
}

// prop must have room for kDEVMAN_PROP_SIZE bytes.
bool DEVMAN_CONTAINER_ENTRY_GET_PROP(u32 entryId, u8* prop) {
  ZTBCURSOR* e = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS);
  if (!e) return false;
  const bool ok = ZTB_CURS_FIELD_GET(e, 0, _ID("PROP"), 0, prop, kDEVMAN_PROP_SIZE);
  ZTB_CURS_DISPOSE(&e);
  return ok;
}

// ---- changes ----

u32 DEVMAN_ADD_CONTAINER(QVFSSPEC* folder, u8 synchronise, u32 id, ConstStringPtr name, i16 kind) {
  if (!gCMBASE) return 0;
  ZTBCURSOR* c = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, kCF, nullptr, nullptr, 0);
  if (!c) return 0;
  if (!ZTB_CURS_SELECTION_CREATE(c, 1, 1)) {
    ZTB_CURS_DISPOSE(&c);
    return 0;
  }
  if (id == 0) id = GET_UID();
  // The id goes straight into the new record's header, before the insert, so that the record is
  // stored under it.
  reinterpret_cast<ZTBRECHEADER*>(ZTB_CURS_RECORD_GET_Nth(c, 1, 0))->id = id;
  ZTB_CURS_FIELD_SET_BY_VAL(c, 1, _ID("KIND"), 0, u32(u16(kind)));
  Str255 n = {0};
  if (name) STR_COPY_MAX(n, name, 31);
  if (folder) {
    Str255 volume = {0};
    FT_VOLNAME_FROM_VREF(folder, volume);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID("VOLU"), 0, volume, 0, 0);
    if (n[0] == 0) STR_COPY_MAX(n, volume, 31);
    OBJURL url = {0};
    QV_FS_OBJ_OBJURL_FROM_FSPEC(folder, url, 2);
    Str255 u;
    QV_PSTR_FROM_C(u, url);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID("OBJU"), 0, u, 0, 0);
  }
  ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID("NAME"), 0, n, 0, 0);
  const bool ok = ZTB_CURS_SELECTION_INSERT(c, 1);
  ZTB_CURS_DISPOSE(&c);
  if (!ok) return 0;
  // Both calls find the container by its id, so they must come after the insert.
  if (kind != kDEVMAN_CONT_EMBEDDED && synchronise) DEVMAN_SYNC_CONTAINERS(id);
  DEVMAN_UPDATE_CONTAINER_SPACE(id);
  return 1;
}

// Updates a matching entry or inserts a new one. If the given id is unknown but the container has
// an entry of that name, that entry is updated and keeps its own id: asked for 500, with the name
// stored under 320, the call changes 320. An update leaves NAME and DISK as stored.
bool DEVMAN_ADD_CONTAINER_ENTRY(QVFSSPEC* file, u32 containerId, u32 entryId, u32 kind, u32 duration, void* meta) {
#ifdef TAVIK_TEST_SEAMS
  _RECORD_ADD(file, containerId, entryId, kind, duration);
#endif
  if (!file || !gCMBASE) return false;
  ZTBCURSOR* c = _BY_ID(kDEVMAN_CONT_TABLE, containerId);
  if (!c) {
    _LOG("Disk not found...", -1, "DEVMAN_ADD_CONTAINER_ENTRY");
    return false;
  }
  const i16 ckind = i16(_U32(c, _ID("KIND")));
  ZTB_CURS_DISPOSE(&c);
  Str63 name;
  STR_COPY_MAX(name, file->name, 63);
  // By id; else by name among the entries of this container (the last such).
  ZTBCURSOR* e = entryId ? _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, kZTB_CF_NO_TRIGGERS) : nullptr;
  u32 index = 0;
  if (!e) {
    e = ZTB_CURS_NEW_BY_FIELD(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, nullptr, _ID("NAME"), name,
                              kCF | kZTB_CF_NO_TRIGGERS);
    bool found = false;
    for (u32 i = 0, n = e ? ZTB_CURS_RECORD_COUNT(e, 0) : 0; i < n; ++i)
      if (_U32(e, _ID("DISK"), 0, i) == containerId) {
        index = i;
        found = true;
      }
    if (found) {
      entryId = ZTB_CURS_RECORD_GET_ID(e, 0, index);
    } else {
      // The dispose has to leave e null, because the test below chooses between update and insert
      // by it.
      ZTB_CURS_DISPOSE(&e);
    }
  }
  u8 prop[kDEVMAN_PROP_SIZE];
  bool ok;
  if (e) {
    // The block is built anew, so whatever the old one held is lost unless it is passed in or read
    // from the file again.
    _NEW_PROP(prop, name, entryId);
    ok = ZTB_CURS_RECORD_TO_SELECTION(e, e, index, 0);
    if (ckind == kDEVMAN_CONT_EMBEDDED) {
      _PROP_DURATION(prop, duration);
      if (meta) {
        std::memcpy(prop + kDEVMAN_PROP_META, meta, kDEVMAN_META_SIZE);
        // Only one byte is changed: on a little-endian host the first byte is the low one, so this
        // is bit 4 of the 32-bit flags.
        prop[kDEVMAN_PROP_PARTS] |= 4;  // the part flags are held in host order
      }
      ZTB_CURS_FIELD_SET_BY_VAL(e, 1, _ID("KIND"), 0, kind);
    } else {
      // What the media layer can read of the file; the metadata part is marked even when empty.
      QVFSSPEC media;
      if (_DEVMAN_FIND_MEDIAFILE(entryId, &media)) {
        if (_DEVMAN_CONT_READ_AUDIO(&media, prop + kDEVMAN_PROP_AUDIO)) prop[kDEVMAN_PROP_PARTS] |= 1;
        _DEVMAN_CONT_READ_META(&media, prop + kDEVMAN_PROP_META);
        prop[kDEVMAN_PROP_PARTS] |= 4;
      }
    }
    ok = ok && ZTB_CURS_FIELD_SET_EXTENDED(e, 1, _ID("PROP"), 0, prop, kDEVMAN_PROP_SIZE, 0) &&
         ZTB_CURS_SELECTION_MODIFY(e, 1);
    ZTB_CURS_DISPOSE(&e);
    return ok;
  }
  e = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, kCF, nullptr, nullptr, 0);
  if (!e) return false;
  if (!ZTB_CURS_SELECTION_CREATE(e, 1, 1)) {
    ZTB_CURS_DISPOSE(&e);
    return false;
  }
  if (entryId == 0) entryId = GET_UID();
  reinterpret_cast<ZTBRECHEADER*>(ZTB_CURS_RECORD_GET_Nth(e, 1, 0))->id = entryId;
  _NEW_PROP(prop, name, entryId);
  // A new entry gets the caller's duration whatever the container's kind; the file itself is not
  // read here, as it is on an update.
  _PROP_DURATION(prop, duration);
  if (ckind == kDEVMAN_CONT_EMBEDDED && meta) {
    std::memcpy(prop + kDEVMAN_PROP_META, meta, kDEVMAN_META_SIZE);
    prop[kDEVMAN_PROP_PARTS] |= 4;
  }
  ZTB_CURS_FIELD_SET_BY_VAL(e, 1, _ID("KIND"), 0, kind);
  ZTB_CURS_FIELD_SET_EXTENDED(e, 1, _ID("PROP"), 0, prop, kDEVMAN_PROP_SIZE, 0);
  ZTB_CURS_FIELD_SET_BY_VAL(e, 1, _ID("DISK"), 0, containerId);
  ZTB_CURS_FIELD_SET_EXTENDED(e, 1, _ID("NAME"), 0, name, 0, 0);
  ok = ZTB_CURS_SELECTION_INSERT(e, 1);
  ZTB_CURS_DISPOSE(&e);
  return ok;
}

// Adds an entry under the named container and returns its id, or 0. It does not look for an entry
// of the same name, so a second call adds a second one.
u32 DEVMAN_CONTAINER_REGISTER_FILE(ConstStringPtr disk, ConstStringPtr file, u32 kind, bool mark) {
  if (!gCMBASE || !disk || !file || disk[0] == 0) return 0;
  // The name becomes a file of the container once its media are deleted or retrieved.
  if (!OS_NAME_IS_PLAIN(std::string(reinterpret_cast<const char*>(file + 1), file[0])) || file[0] > 63) {
    _LOG_P("[CONTAINER] Entry name refused as a file name", -1, file);
    return 0;
  }
  Str31 key;
  STR_COPY_MAX(key, disk, 31);
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, nullptr, _ID("NAME"), key, kCF);
  // If several containers share the name, the first one found is used.
  const u32 containerId = c ? ZTB_CURS_RECORD_GET_ID(c, 0, 0) : 0;
  ZTB_CURS_DISPOSE(&c);
  if (containerId == 0 || containerId == kZTB_NO_ID) {
    _LOG_P("Disk not found...", -1, disk);
    return 0;
  }
  ZTBCURSOR* e = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, kCF, nullptr, nullptr, 0);
  if (!e) return 0;
  u32 id = 0;
  if (ZTB_CURS_SELECTION_CREATE(e, 1, 1)) {
    id = ZTB_CURS_RECORD_GET_ID(e, 1, 0);
    ZTB_CURS_FIELD_SET_BY_VAL(e, 1, _ID("DISK"), 0, containerId);
    ZTB_CURS_FIELD_SET_EXTENDED(e, 1, _ID("NAME"), 0, file, 0, 0);
    ZTB_CURS_FIELD_SET_BY_VAL(e, 1, _ID("KIND"), 0, kind);
    // Sets both flags, which marks the media as present in the archive only;
    // DEVMAN_FIND_CONTAINER_ENTRY_EX refuses such an entry.
    if (mark) {
      const u8 one = 1;
      ZTB_CURS_FIELD_SET_EXTENDED(e, 1, _ID("ARCI"), 0, &one, 1, 0);
      ZTB_CURS_FIELD_SET_EXTENDED(e, 1, _ID("REJE"), 0, &one, 1, 0);
    }
    if (!ZTB_CURS_SELECTION_INSERT(e, 1)) id = 0;
  }
  ZTB_CURS_DISPOSE(&e);
  return id == kZTB_NO_ID ? 0 : id;
}

bool DEVMAN_DEL_CONTAINER(u32 id, u8 intercept) {
  ZTBCURSOR* c = _BY_ID(kDEVMAN_CONT_TABLE, id, intercept ? 0u : u32(kZTB_CF_NO_TRIGGERS));
  if (!c) {
    _LOG("Disk not found...", -1, "DEVMAN_DEL_CONTAINER");
    return false;
  }
  _LOG("Container deleted", 0, nullptr);
  ZTB_CURS_RECORD_DELETE_BY_ID(c, id);
  // The cursor's own flag covers just the container record. The entries deleted along with it
  // still reach _DELETE_INTERCEPT, and this tells it to let them go. It must be reset straight
  // after, or later deletes would leave their media behind.
  gBYPASS = !intercept;
  const bool ok = ZTB_CURS_DELETED_DELETE(c, 1);
  gBYPASS = false;
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

// With intercept set, the delete goes through _DELETE_INTERCEPT, so the entry may stay until its
// media are gone, even after a true result. Without it only the record goes and the media remain.
bool DEVMAN_DEL_CONTAINER_ENTRY(u32 entryId, u8 intercept) {
  ZTBCURSOR* c = _BY_ID(kDEVMAN_ENTRY_TABLE, entryId, intercept ? 0u : u32(kZTB_CF_NO_TRIGGERS));
  if (!c) {
    _LOG("File not found...", -1, "DEVMAN_DEL_CONTAINER_ENTRY");
    return false;
  }
  _LOG("File reference delete", 0, nullptr);
  ZTB_CURS_RECORD_DELETE_BY_ID(c, entryId);
  const bool ok = ZTB_CURS_DELETED_DELETE(c, 1);
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

// Measures the volume of a folder container or the disk of a VTR and stores size, bytes used and
// share. If neither can be measured, the old figures stay.
void DEVMAN_UPDATE_CONTAINER_SPACE(u32 containerId) {
  DEVMAN_CONTAINER* found = DEVMAN_FIND_CONTAINER(containerId);
  if (!found) return;
  // Copied because the pointer leads to the shared gTEMPDSK, which the next look-up overwrites.
  const DEVMAN_CONTAINER cont = *found;
  u64 total = 0, used = 0;
  bool store = false;
  if (cont.kind != kDEVMAN_CONT_EMBEDDED) {
    QVFSSPEC folder{};
    if (!_DEVMAN_RESOLVE_PATH(containerId, 0, &folder, nullptr)) return;
    u64 free = 0;
    const i16 volume = folder.volume;
    store = FT_GETV_SPACE_INFO(&volume, &free, &total, &used, nullptr, nullptr);
  } else {
    DEVMAN_DEVICE* d = _DEVICE_OF(containerId, cont.deviceName);
    if (!d) {
      _LOG("Device Can not be found for Update Space", -1, nullptr);
      return;
    }
    if (VtrDevice* vtr = _DEVMAN_CONT_VTR_OF(d); vtr && (d->info.capabilities & 0x200)) {
      total = vtr->disk_total[0];
      // The device reports what is free: 300 of 1000 gives 700 used. A level above the total gives
      // 0, where the unsigned subtraction would wrap to a huge number.
      used = vtr->disk_level[0] <= total ? total - vtr->disk_level[0] : 0;
      store = true;
    }
  }
  if (!store) return;
  ZTBCURSOR* c = _BY_ID(kDEVMAN_CONT_TABLE, containerId);
  if (!c) return;
  // 500 of 2000 gives 25.0; a total of 0 gives 0 instead of a division by zero.
  const f32 share = total ? f32(double(used) / double(total) * 100.0) : 0.0f;
  if (ZTB_CURS_RECORD_TO_SELECTION(c, c, 0, 0)) {
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID("SIZE"), 0, &total, 8, 0);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID("USED"), 0, &used, 8, 0);
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, _ID("FREE"), 0, &share, 4, 0);
    ZTB_CURS_SELECTION_MODIFY(c, 1);
  }
  ZTB_CURS_DISPOSE(&c);
}

// Filters files by the container's kind: a general one takes everything, even a null file, a media
// one only what passes the tests below, and any other kind nothing.
bool DEVMAN_IS_FILE_OK_FOR_CONTAINER(const QVFSSPEC* file, u32 fileType, u16 kind) {
  if (kind == u16(kDEVMAN_CONT_GENERAL)) return true;
  if (kind != u16(kDEVMAN_CONT_MEDIA) || !file) return false;
  // Accepted on type and first letter alone, without opening the file to detect its format.
  // name[0] is the length, so name[1] is the first character.
  if (fileType == FOURCC("DATA") && file->name[0] > 0 && file->name[1] == 'F') return true;
  const u32 format = _DEVMAN_CONT_DETECT_FORMAT(file);
  for (u32 ok : {FOURCC("dvc!"), FOURCC("TGGS"), FOURCC("AIFF"), FOURCC("WAVE"), FOURCC("MP3f"), FOURCC("MooV")})
    if (format == ok) return true;
  return false;
}

// Shows a kind as its four characters plus hex if all are letters, digits or dashes, else as hex
// only: 0x41494646 gives "AIFF [41494646]", while 0x64766321 ("dvc!") gives "[64766321]" because
// of the exclamation mark.
void DEVMAN_CONT_KIND_TEXT(u32 kind, StringPtr out) {
  char c[4] = {char(kind >> 24), char(kind >> 16), char(kind >> 8), char(kind)};
  bool plain = true;
  for (char ch : c)
    plain = plain && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-');
  char t[32];
  if (plain)
    std::snprintf(t, sizeof t, "%c%c%c%c [%08x]", c[0], c[1], c[2], c[3], kind);
  else
    std::snprintf(t, sizeof t, "[%08x]", kind);
  QV_PSTR_FROM_C(out, t);
}
