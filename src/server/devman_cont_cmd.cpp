// Container commands, synchronisation and archiving: command 55 and its older forms 56 to 62 run
// in the command executor like any device command; synchronisation brings a container's entries in
// step with its folder or device; archive and retrieve transfers go through the KOLT transfer
// client; and the container menu offers the same to the operator.
//
// Only the menu asks the operator anything: a client's request never waits on a question. Names
// that clients send become file names or URL fields only when they are plain names.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "peripherals/kolt_client.h"
#include "db/ztb.h"
#include "db/ztb_curs.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_iterator.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_folders.h"
#include "net/cls_pipe.h"
#include "players/mpr.h"
#include "recorders/vtr/vtr.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/devman_cont_int.h"
#include "server/devman_ui.h"

namespace {

constexpr u32 kCF = kZTB_CF_STORED;
constexpr u32 kFAILED = 0xFFFFFFFFu;  // -1, the failure of every container command
constexpr u16 kMENU = 6053;
constexpr u16 kDELETE_MEDIA_ITEM = 9;
constexpr u16 kBUSY_CURSOR = 4;       // the watch
constexpr u32 kMAX_PUT_BACK = 10;     // a refused metadata update runs again at most this often
// Takes a reference to a five-character array, so only literals of exactly four characters and
// their ending zero compile; a field code of the wrong length is caught at build time.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// The position of a text is its item number, counted from 1 with the "-" separators included:
// "Delete Physical Media" is the ninth text and so item 9. DEVMAN_MENU_CONTAINERS switches on
// these numbers and kDELETE_MEDIA_ITEM repeats one, so adding, removing or moving a text means
// changing both.
const char* const kMENU_ITEMS[] = {"Add File Container...", "Add Device Container...", "-",
                                   "Synchronize Container(s)", "-", "Disks...", "Files...", "-",
                                   "Delete Physical Media", "-", "Archive File", "Restore File"};
std::vector<std::string> gMenu;
bool gChecked9 = false;
// Stays all zero until DEVMAN_CONT_SET_TRANSFER_SERVER is called; _TRANSFER hands it to the client
// at each open, so a new address counts from the next transfer on.
CLS_ADR gFMTADDR{};
// While no answer function is installed, a synchronisation that has to ask counts the question as
// refused and does nothing.
bool (*gAsk)(ConstStringPtr) = nullptr;
std::map<u32, u32> gPutBack;  // sequence id of a refused metadata update: times put back

void _LOG(const char* where, i32 code, const char* text) { QV_CORE_ERROR_C(where, code, text ? text : ""); }

// The window services, none without a user interface.
const QVUISERVICES* _UI() { return (ap.flags & kAP_NO_UI) ? nullptr : QV_UI(); }

// The menu in the menu bar (made empty when the bar has none); none without a user interface.
void* _MENU() {
  // Single services can be absent from the table, which is why each function pointer is tested
  // before its call. A menu that is not null also proves that _UI() gave a table, and the callers
  // rely on that.
  const QVUISERVICES* ui = _UI();
  return ui && ui->menuGet ? ui->menuGet(i16(kMENU)) : nullptr;
}

void _CURSOR(u16 id) {
  if (const QVUISERVICES* ui = _UI(); ui && ui->setCursor) ui->setCursor(id);
}

// The progress window of an operator's synchronisation: a title, a line of text and a bar. A
// client's synchronisation shows none (shown is false), nor does a server without windows.
class Progress {
 public:
  // ui_ is stored before the window is made, so a window_ that is not null implies a usable ui_.
  // The other methods test window_ alone and do nothing when no window came up, which lets callers
  // use the object without asking whether it is shown.
  Progress(bool shown, const char* title) {
    const QVUISERVICES* ui = shown ? _UI() : nullptr;
    if (!ui || !ui->progressNew) return;
    ui_ = ui;
    Str255 t;
    QV_PSTR_FROM_C(t, title);
    window_ = ui->progressNew(t);
    Title(title);
  }
  ~Progress() {
    if (window_ && ui_->progressKill) ui_->progressKill(window_);
  }
  // The destructor closes the window, so a copy would close it a second time.
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  bool Shown() const { return window_ != nullptr; }
  void Title(const char* title) {
    if (!window_ || !ui_->progressSetWindowTitle) return;
    Str255 t;
    QV_PSTR_FROM_C(t, title);
    ui_->progressSetWindowTitle(window_, t);
  }
  void Text(ConstStringPtr text) {
    if (window_ && ui_->progressSetText) ui_->progressSetText(window_, text);
  }
  void Bar(u32 maximum, u32 value) {
    if (window_ && ui_->progressDraw) ui_->progressDraw(window_, f32(maximum), f32(value));
  }

 private:
  const QVUISERVICES* ui_ = nullptr;
  void* window_ = nullptr;
};

void _LOG_P(const char* where, i32 code, ConstStringPtr text) {
  // 256 bytes hold the longest Pascal string, 255 characters, and the ending zero.
  char t[256];
  STR_P2C(text, t);
  _LOG(where, code, t);
}

// The length comes from the length byte and not from a zero, so a name with a zero byte inside
// reaches the name checks whole instead of looking shorter and harmless.
std::string _S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// n is the index of the record in the cursor. The value starts at 0, so a field the read leaves
// alone comes out as 0, and callers cannot tell it from a stored 0.
u32 _U32(ZTBCURSOR* c, u32 field, u32 n = 0) {
  u32 v = 0;
  ZTB_CURS_FIELD_GET(c, 0, field, n, &v, 4);
  return v;
}

bool _BOOL(ZTBCURSOR* c, u32 field) {
  u8 v = 0;
  ZTB_CURS_FIELD_GET(c, 0, field, 0, &v, 1);
  return v != 0;
}

// The zeroed buffer makes a field that is not filled read as an empty string, and it has room for
// a full 256-byte Pascal string. The text is then cut to max characters, so out needs max + 1
// bytes.
void _STR(ZTBCURSOR* c, u32 field, StringPtr out, u8 max, u32 n = 0) {
  u8 buf[256] = {0};
  ZTB_CURS_FIELD_GET(c, 0, field, n, buf, sizeof buf);
  STR_COPY_MAX(out, buf, max);
}

// The caller owns the cursor and must dispose of it. The ids 0 and kZTB_NO_ID name no record and
// answer null without a query.
ZTBCURSOR* _ENTRY(u32 id) {
  if (!_DEVMAN_CONT_BASE() || id == 0 || id == kZTB_NO_ID) return nullptr;
  return ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, nullptr, id, kCF | kZTB_CF_NO_TRIGGERS);
}

// The entries of a container, read with the delete hooks bypassed; none when it has none.
ZTBCURSOR* _ENTRIES_OF(u32 containerId) {
  if (!_DEVMAN_CONT_BASE()) return nullptr;
  // The cursor passes to the caller, who disposes of it.
  return ZTB_CURS_NEW_BY_FIELD(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, nullptr, F("DISK"), &containerId,
                               kCF | kZTB_CF_NO_TRIGGERS);
}

// ---- reply blocks ----

void _FAIL_TEXT(DEVMAN_CMD* cmd, const char* text) {
  cmd->result = kFAILED;
  QV_PSTR_FROM_C(cmd->resultText, text, 63);
}


// Replaces the command's extra block by size bytes (written by fill) and answers the block, which
// may have moved; with nothing to list, or no memory, p1 and the extra size are 0.
// A reply larger than the client's connection may carry would close that connection: the list
// then fails instead (result -1, nothing listed).
template <typename FILL>
DEVMAN_CMD* _REPLY_BLOCK(DEVMAN_DEVICE* d, u32 count, u32 recordSize, FILL fill) {
  DEVMAN_CMD* cmd = d->_PENDING;
  // Computed in 64 bits because the product can pass 32: 8,000,000 records of 596 bytes are
  // 4,768,000,000 bytes, which would wrap to a small size and let fill write far past the block.
  const u64 size = u64(count) * recordSize;
  const CLS_PIPE* pipe = cmd->replyPipe ? CLS_PIPE_FROM_ID(cmd->replyPipe) : nullptr;
  // The command header travels with the records, so it counts towards the limit. A limit of 0, or
  // a command without a reply pipe, means no limit is applied here.
  if (pipe && pipe->outputLimit && sizeof(DEVMAN_CMD) + size > pipe->outputLimit) {
    _LOG("[CONTAINER] List too large for the client's connection", i32(count), nullptr);
    _FAIL_TEXT(cmd, "List too large");
    count = 0;
  }
  // The cap on size also keeps the sum with the header inside the u32 it is cast to. The resize
  // takes the address of cmd because the block may move; from here on a pointer the caller took
  // earlier may be stale, so callers go on with the returned one.
  if (count == 0 || size > 0x7FFFFFFF || !MEM_SET_SIZE_PTR(&cmd, u32(sizeof(DEVMAN_CMD) + size))) {
    cmd->param1 = 0;
    cmd->extraSize = 0;
    return cmd;
  }
  // The device must point at the moved block before anything else happens, since the command is
  // later completed through d->_PENDING.
  d->_PENDING = cmd;
  cmd->extraSize = u32(size);
  cmd->param1 = count;
  fill(DEVMAN_CMD_EXTRA(cmd));
  return cmd;
}

void _CON_NAME(CONTAINER_CON* con, ConstStringPtr name) {
  // The whole field is cleared first, so the bytes after the name go to the client as zeros.
  std::memset(con->name, 0, sizeof con->name);
  STR_COPY_MAX(con->name, name, 63);
}

// Kind 0 applies no filter and lists every container, media containers being kind 0 themselves; 1
// or 2 lists that kind alone. The records are gathered before the reply is sized because the
// filter decides how many there are.
DEVMAN_CMD* _LIST_CONTAINERS(DEVMAN_DEVICE* d, u32 kind) {
  ZTBCURSOR* c = _DEVMAN_CONT_BASE() ? ZTB_CURS_NEW_BY_ALL(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, nullptr, kCF)
                                     : nullptr;
  std::vector<CONTAINER_CON> list;
  for (u32 i = 0, n = c ? ZTB_CURS_RECORD_COUNT(c, 0) : 0; i < n; ++i) {
    const u32 k = _U32(c, F("KIND"), i);
    if (kind != 0 && k != kind) continue;
    CONTAINER_CON con{};
    con.id = ZTB_CURS_RECORD_GET_ID(c, 0, i);
    u64 total = 0, used = 0;
    ZTB_CURS_FIELD_GET(c, 0, F("SIZE"), i, &total, 8);
    ZTB_CURS_FIELD_GET(c, 0, F("USED"), i, &used, 8);
    con.totalBytes = total;
    // Guards the unsigned subtraction: a total of 1000 with 1200 used gives 0 free, where the
    // plain difference would wrap to an enormous number.
    con.freeBytes = used <= total ? total - used : 0;
    con.kind = u16(k);
    Str63 name;
    _STR(c, F("NAME"), name, 63, i);
    _CON_NAME(&con, name);
    list.push_back(con);
  }
  ZTB_CURS_DISPOSE(&c);
  return _REPLY_BLOCK(d, u32(list.size()), sizeof(CONTAINER_CON), [&](u8* out) {
    // The conversion changes the list itself, so it must run once per record and after the last
    // use of the host values; fill is called at most once.
    for (CONTAINER_CON& con : list) _DEVMAN_SWIXEL_CONTAINER_CON(&con);
    std::memcpy(out, list.data(), list.size() * sizeof(CONTAINER_CON));
  });
}

DEVMAN_CMD* _LIST_VOLUMES(DEVMAN_DEVICE* d) {
  FTVOLUME* vols = nullptr;
  const u32 n = FT_GET_VOLUMES(&vols);
  std::vector<CONTAINER_CON> list;
  for (u32 i = 0; i < n; ++i) {
    const FTVOLUME* v = MEM_DB_AT<FTVOLUME>(vols, i);
    CONTAINER_CON con{};
    // Widening through i32 keeps the sign, so a negative volume number such as -3 reaches the
    // client as 0xFFFFFFFD.
    con.id = u32(i32(v->volume));
    u64 free = 0, total = 0, used = 0;
    FT_GETV_SPACE_INFO(&v->volume, &free, &total, &used, nullptr, nullptr);
    con.freeBytes = free;
    con.totalBytes = total;
    _CON_NAME(&con, v->name);
    list.push_back(con);
  }
  // The volume array was allocated for this call and is freed here, after the names and sizes have
  // been copied into the list.
  MEM_DISPOSE_PTR(&vols);
  return _REPLY_BLOCK(d, u32(list.size()), sizeof(CONTAINER_CON), [&](u8* out) {
    for (CONTAINER_CON& con : list) _DEVMAN_SWIXEL_CONTAINER_CON(&con);
    std::memcpy(out, list.data(), list.size() * sizeof(CONTAINER_CON));
  });
}

// Container id 0 gives an empty list here, not the entries of all containers. The cursor has to
// stay open until _REPLY_BLOCK returns, because fill reads the properties from it straight into
// the reply.
DEVMAN_CMD* _LIST_ENTRIES(DEVMAN_DEVICE* d, u32 containerId) {
  ZTBCURSOR* c = containerId ? _ENTRIES_OF(containerId) : nullptr;
  const u32 n = c ? ZTB_CURS_RECORD_COUNT(c, 0) : 0;
  DEVMAN_CMD* cmd = _REPLY_BLOCK(d, n, kDEVMAN_PROP_SIZE, [&](u8* out) {
    for (u32 i = 0; i < n; ++i) {
      u8* prop = out + std::size_t(i) * kDEVMAN_PROP_SIZE;
      // Clears what the resized block may hold, so an entry without stored properties is sent as
      // zeros with its id and name.
      std::memset(prop, 0, kDEVMAN_PROP_SIZE);
      ZTB_CURS_FIELD_GET(c, 0, F("PROP"), i, prop, kDEVMAN_PROP_SIZE);
      const u32 id = ZTB_CURS_RECORD_GET_ID(c, 0, i);
      // The id and the name are taken from the record and replace whatever the stored block says.
      // Both are written in host form, so the conversion must come after them.
      std::memcpy(prop + kDEVMAN_PROP_ID, &id, 4);
      Str63 name;
      _STR(c, F("NAME"), name, 63, i);
      std::memset(prop, 0, 64);
      STR_COPY_MAX(prop, name, 63);
      _DEVMAN_CONT_SWIXEL_MEDIA_INFO(prop);
    }
  });
  ZTB_CURS_DISPOSE(&c);
  return cmd;
}

DEVMAN_CMD* _ENTRY_RECORD(DEVMAN_DEVICE* d, u32 entryId) {
  u8 prop[kDEVMAN_PROP_SIZE] = {0};
  ZTBCURSOR* e = _ENTRY(entryId);
  if (!e) return d->_PENDING;  // comes back unchanged
  const bool read = ZTB_CURS_FIELD_IS_FILLED(e, 0, F("PROP"), 0) &&
                    ZTB_CURS_FIELD_GET(e, 0, F("PROP"), 0, prop, kDEVMAN_PROP_SIZE);
  Str63 name;
  _STR(e, F("NAME"), name, 63);
  ZTB_CURS_DISPOSE(&e);
  // An entry without stored properties gets a block made up on the spot from its media file.
  // Nothing of it is written to the base, so the next request reads the file again.
  if (!read) {
    STR_COPY_MAX(prop, name, 63);
    std::memcpy(prop + kDEVMAN_PROP_ID, &entryId, 4);
    QVFSSPEC file;
    if (_DEVMAN_FIND_MEDIAFILE(entryId, &file)) {
      _DEVMAN_CONT_READ_META(&file, prop + kDEVMAN_PROP_META);
      // Sets bit 0 of the parts word, which marks the audio part as present, and only when the
      // audio part could be read.
      if (_DEVMAN_CONT_READ_AUDIO(&file, prop + kDEVMAN_PROP_AUDIO)) prop[kDEVMAN_PROP_PARTS] |= 1;
    }
  }
  return _REPLY_BLOCK(d, 1, kDEVMAN_PROP_SIZE, [&](u8* out) {
    std::memcpy(out, prop, kDEVMAN_PROP_SIZE);
    _DEVMAN_CONT_SWIXEL_MEDIA_INFO(out);
  });
}

// Only the size is cleared; the block is neither shrunk nor freed. A data pointer and a size taken
// beforehand therefore stay good, and _STORE_FILE writes the file from them after this call.
void _DROP_EXTRA(DEVMAN_CMD* cmd) { cmd->extraSize = 0; }

// Stores a file into a folder container (102).
void _STORE_FILE(DEVMAN_CMD* cmd) {
  const u32 containerId = cmd->param1;
  DEVMAN_CONTAINER* found = DEVMAN_FIND_CONTAINER(containerId);
  const u32 extra = cmd->extraSize;
  const u8* data = DEVMAN_CMD_EXTRA(cmd);
  _DROP_EXTRA(cmd);
  if (!found) {
    _FAIL_TEXT(cmd, "Container not found");
    return;
  }
  // Copied because the look-up answers a shared record that a later look-up overwrites.
  const DEVMAN_CONTAINER container = *found;
  Str63 name;
  // A length byte above 63 gives the empty name rather than a shortened one, so a file is not
  // stored under a name the client did not send.
  STR_COPY_MAX(name, cmd->resultText[0] <= 63 ? cmd->resultText : reinterpret_cast<const u8*>("\0"), 63);
  QVFSSPEC file = container.folder;
  std::string joined;
  // The file is made directly in the container's folder, so a container that lives in a device or
  // has no resolved folder cannot take one. The joined path is not used further; the call serves
  // as the check of the name.
  if (container.kind == kDEVMAN_CONT_EMBEDDED || file.folder == 0 || !OS_PATH_JOIN_CHECKED("", _S(name), &joined)) {
    _LOG_P("[CONTAINER] Refused to store a file of that name", -1, name);
    cmd->result = kFAILED;
    return;
  }
  STR_COPY(file.name, name);
  // The spec started as a copy of the folder's, whose long name must not stay with the new file's
  // name.
  file.longName[0] = 0;
  // A file of that name stays as it is: storing never overwrites what a container holds.
  if (QV_FS_OBJ_EXISTS(&file)) {
    _LOG_P("[CONTAINER] File already exists in container", -1, name);
    cmd->result = kFAILED;
    return;
  }
  FTREF* ref = nullptr;
  bool ok = FT_W_OPEN_EXTENDED(&file, ap.creator, F("DATA"), &ref, 0, 0);
  if (ok && extra) ok = FT_W_WRITEOBJ(ref, extra, data);
  // The close stands first in the expression so that it also runs after a failed write; with ok in
  // front, && would skip it and leave the file open.
  if (ref) ok = FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
  if (!ok) {
    cmd->result = kFAILED;
    return;
  }
  const u32 id = GET_UID();
  if (!DEVMAN_ADD_CONTAINER_ENTRY(&file, containerId, id, 0, 0, nullptr)) {
    cmd->result = kFAILED;
    return;
  }
  cmd->param1 = id;
  cmd->result = 0;
  DEVMAN_UPDATE_CONTAINER_SPACE(containerId);
}

// Updates an entry's metadata (103). Answers false when the command was put back on the queue.
bool _UPDATE_META(DEVMAN_DEVICE* d, DEVMAN_CMD* cmd) {
  const u32 entryId = cmd->param1;
  if (entryId == 0) return true;
  u8 info[kDEVMAN_MEDIA_INFO_SIZE];
  // A block shorter than 516 bytes fails the command; bytes beyond that are ignored.
  const bool hasInfo = cmd->extraSize >= kDEVMAN_MEDIA_INFO_SIZE;
  if (hasInfo) std::memcpy(info, DEVMAN_CMD_EXTRA(cmd), kDEVMAN_MEDIA_INFO_SIZE);
  u32 containerId = 0;
  DEVMAN_CONTAINER_ENTRY* found = DEVMAN_FIND_CONTAINER_ENTRY_EX(&containerId, entryId);
  if (!found || !hasInfo) {
    _DROP_EXTRA(cmd);
    cmd->result = kFAILED;
    return true;
  }
  const DEVMAN_CONTAINER_ENTRY entry = *found;
  // Converts the local copy and leaves the command's own block as it arrived. A command put back
  // on the queue runs this function again from that block, and converting in place would swap the
  // bytes twice.
  _DEVMAN_CONT_SWIXEL_MEDIA_INFO(info);
  u8 prop[kDEVMAN_PROP_SIZE] = {0};
  ZTBCURSOR* e = _ENTRY(entryId);
  if (e && ZTB_CURS_FIELD_GET(e, 0, F("PROP"), 0, prop, kDEVMAN_PROP_SIZE) && ZTB_CURS_RECORD_TO_SELECTION(e, e, 0, 0)) {
    // Only the 364 bytes at 152 come from the client. The id, the audio and video parts and the
    // durations keep their stored values, which is why the old block is read first.
    std::memcpy(prop + kDEVMAN_PROP_META, info + kDEVMAN_PROP_META, kDEVMAN_META_SIZE);
    ZTB_CURS_FIELD_SET_EXTENDED(e, 1, F("PROP"), 0, prop, kDEVMAN_PROP_SIZE, 0);
    ZTB_CURS_SELECTION_MODIFY(e, 1);
  }
  ZTB_CURS_DISPOSE(&e);
  cmd->result = 0;
  DEVMAN_CONTAINER* c = DEVMAN_FIND_CONTAINER(containerId);
  DEVMAN_DEVICE* player = c && c->kind == kDEVMAN_CONT_EMBEDDED ? _DEVMAN_CONT_DEVICE(containerId, c->deviceName) : nullptr;
  if (player && player->info.type == kMED_TYPE_PLAYER) {
    CLIPSPEC spec{};
    // 0x800 is the bit that _SYNC_MPR_COMPLETION tests before it reads the two strings at 356 and
    // 420, which are filled in below.
    spec.flags = 0x806;
    spec.clipId = entry.kind;
    STR_COPY_MAX(spec.name, info[0] <= 63 ? info : reinterpret_cast<const u8*>("\0"), 63);
    u8* raw = reinterpret_cast<u8*>(&spec);
    // Two Pascal strings of 34 bytes each, at 140 and 174 of the metadata, go to 356 and 420 of
    // the clip record. _SYNC_MPR_COMPLETION copies them the other way, so the offsets in both
    // places must change together.
    std::memcpy(raw + 356, info + kDEVMAN_PROP_META + 140, 34);
    std::memcpy(raw + 420, info + kDEVMAN_PROP_META + 174, 34);
    // The length bytes come from the client. A 34-byte field holds the length and 33 characters,
    // so a larger value would make readers run past the field.
    raw[356] = std::min<u8>(raw[356], 33);
    raw[420] = std::min<u8>(raw[420], 33);
    if (MPR_CONTROL(player->player, kMPR_UPDATE_CLIP, 0, &spec, nullptr, nullptr, 0)) {
      gPutBack.erase(cmd->sequenceId);
      _DROP_EXTRA(cmd);
      return true;  // queued with the player: done here
    }
    u32& tries = gPutBack[cmd->sequenceId];
    // Refusals 1 to 10 put the command back and the eleventh fails it; a queue that does not take
    // it back fails it at once. The extra block must still be attached here, because the next run
    // needs it. After false the command belongs to the queue and must not be completed.
    if (++tries <= kMAX_PUT_BACK && DEVMAN_DEVICE_CMD_REQUEUE(d)) return false;
    gPutBack.erase(cmd->sequenceId);
    _DROP_EXTRA(cmd);
    cmd->result = kFAILED;
    return true;
  }
  _DROP_EXTRA(cmd);
  QVFSSPEC file;
  // The outcome of the file write is not looked at: the result stays 0, as set after the update of
  // the base.
  if (_DEVMAN_FIND_MEDIAFILE(entryId, &file)) _DEVMAN_CONT_WRITE_META(&file, info + kDEVMAN_PROP_META);
  return true;
}

// ---- synchronisation ----

bool _SAME_NAME(ConstStringPtr a, ConstStringPtr b) { return STR_COMPARE(a, b) == 0 && a[0] == b[0]; }

// Deletes the entries of a container that the test says are gone, after logging each; the
// physical delete is switched off first, so no media go with them.
template <typename GONE>
void _REMOVE_GONE(u32 containerId, const char* line, GONE gone) {
  ZTBCURSOR* c = _ENTRIES_OF(containerId);
  // The ids are collected first and the records deleted after the cursor is gone, so that deleting
  // does not disturb the rows being walked.
  std::vector<u32> marked;
  for (u32 i = 0, n = c ? ZTB_CURS_RECORD_COUNT(c, 0) : 0; i < n; ++i) {
    Str63 name;
    _STR(c, F("NAME"), name, 63, i);
    if (!gone(name, _U32(c, F("KIND"), i))) continue;
    marked.push_back(ZTB_CURS_RECORD_GET_ID(c, 0, i));
    _LOG_P(line, -1, name);
  }
  const bool had = c != nullptr;
  ZTB_CURS_DISPOSE(&c);
  if (!had) return;
  // The deletes below run with their hooks on, so this switch is what keeps the media on disk. It
  // is not turned on again here, even when nothing was marked; the synchronisations call
  // _DEVMAN_CONT_MENU_CHECK afterwards, which brings the menu's check mark in line.
  DEVMAN_CONT_SET_DELETE_MEDIA(false);
  for (u32 id : marked) DEVMAN_DEL_CONTAINER_ENTRY(id, 1);
}

// An operator's synchronisation (shown) runs under the busy cursor with the progress window and
// lets the other tasks run after each item, so that devices and clients are served meanwhile.
void _SYNC_FOLDER(const DEVMAN_CONTAINER* cont, bool shown) {
  QVFSSPEC folder{};
  if (!_DEVMAN_RESOLVE_PATH(cont->id, 0, &folder, nullptr)) return;
  QVFSSPEC* specs = nullptr;
  QV_FS_OBJ_ITEMINFO* infos = nullptr;
  if (shown) _CURSOR(kBUSY_CURSOR);
  Progress progress(shown, "Reading filesystem...");
  // Fills two parallel arrays of n items, both freed at the end. Hidden items are asked for too:
  // they are not added below, but their names still keep entries that exist.
  const u32 n = QV_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, &infos, kQV_FS_OBJ_ITER_HIDDEN, nullptr);
  progress.Title("Analizing...");
  for (u32 i = 0; i < n; ++i) {
    const QV_FS_OBJ_ITEMINFO& info = infos[i];
    const bool take = info.type != 0xFFFFFFFFu &&
                      !(info.flags & (kQV_FS_OBJ_ITEM_FOLDER | kQV_FS_OBJ_ITEM_INVISIBLE)) &&
                      DEVMAN_IS_FILE_OK_FOR_CONTAINER(&specs[i], info.type, u16(cont->kind));
    if (take) {
      progress.Text(specs[i].name);
      DEVMAN_ADD_CONTAINER_ENTRY(&specs[i], cont->id, 0, info.type, _DEVMAN_CONT_DURATION(&specs[i]), nullptr);
    }
    if (shown) {
      progress.Bar(n, i + 1);
      // Other tasks may look up containers during this call. That does no harm to cont, which
      // points at the private copy made by _SYNC and not at the shared record.
      QV_CORE_YIELD_TO_ALL();
    }
  }
  progress.Title("Comparing...");
  // Any item keeps an entry of its name, folders (whose spec names them by id) included.
  std::vector<std::vector<u8>> names(n);
  for (u32 i = 0; i < n; ++i) {
    Str255 item;
    STR_COPY(item, specs[i].name);
    if (item[0] == 0) FT_DIRNAME_FROM_DIRID(&specs[i], item);
    // Keeps the length byte with the text, so "abc" is stored as 4 bytes and can be compared as a
    // Pascal string.
    names[i].assign(item, item + 1 + item[0]);
  }
  // With no items in the folder there is no name to match, and every entry of the container is
  // removed.
  _REMOVE_GONE(cont->id, "[CONTAINER] Clip does not excist on disk", [&](ConstStringPtr name, u32) {
    for (const std::vector<u8>& item : names)
      if (_SAME_NAME(item.data(), name)) return false;
    return true;
  });
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
  if (shown) _CURSOR(0);
}

// Entries for what a device lists: (name, kind, duration) each.
struct Listed {
  Str63 name;
  u32 kind;
};

// The vectors run in parallel. durations is indexed without a check and must be as long as listed,
// while metas may be shorter or empty, and an entry without a block is added with null metadata.
void _ADD_LISTED(u32 containerId, const std::vector<Listed>& listed, const std::vector<u32>& durations,
                 const std::vector<std::vector<u8>>& metas, const char* line) {
  for (std::size_t i = 0; i < listed.size(); ++i) {
    QVFSSPEC file{};
    STR_COPY(file.name, listed[i].name);
    void* meta = metas.size() > i && !metas[i].empty() ? const_cast<u8*>(metas[i].data()) : nullptr;
    DEVMAN_ADD_CONTAINER_ENTRY(&file, containerId, 0, listed[i].kind, durations[i], meta);
  }
  _REMOVE_GONE(containerId, line, [&](ConstStringPtr name, u32 kind) {
    // The clip id counts only when both sides have one. An entry "A" of kind 7 is kept by a listed
    // "A" with id 7 or 0, but goes when the only "A" listed has id 9.
    for (const Listed& l : listed)
      if (_SAME_NAME(l.name, name) && (kind == 0 || l.kind == 0 || kind == l.kind)) return false;
    return true;
  });
}

// Receives the clip list that _SYNC_DEVICE asked for; refcon is the container id given there. An
// error returns before anything is compared, since a failed listing would otherwise look like an
// empty device and remove every entry.
u32 _SYNC_MPR_COMPLETION(u32, i32 error, u16, u32, void* data, u32 size, u32 refcon) {
  if (error != 0) {
    _LOG("[CONTAINER] List Device Container Failed", error, nullptr);
    _DEVMAN_CONT_MENU_CHECK();
    return 0;
  }
  // The division drops an incomplete record at the end, so the loop never reads past size.
  const u32 n = data ? size / u32(sizeof(CLIPSPEC)) : 0;
  _LOG("[CONTAINER] List Device Container Complete", i32(n), "Num Files Returned by Device");
  std::vector<Listed> listed;
  std::vector<u32> durations;
  std::vector<std::vector<u8>> metas;
  for (u32 i = 0; i < n; ++i) {
    CLIPSPEC clip;
    // Copied out because the data need not be aligned for a CLIPSPEC, and because an overlong name
    // is shortened in the copy. A clip without a name is skipped, and a length byte such as 80
    // becomes 63.
    std::memcpy(&clip, static_cast<const u8*>(data) + std::size_t(i) * sizeof(CLIPSPEC), sizeof clip);
    _LOG_P("[CONTAINER] List Device Container Entry", i32(i + 1), clip.name[0] <= 63 ? clip.name : reinterpret_cast<const u8*>("\0"));
    if (clip.name[0] == 0 || clip.name[0] > 63) {
      if (clip.name[0] == 0) continue;
      clip.name[0] = 63;
    }
    Listed l{};
    STR_COPY(l.name, clip.name);
    l.kind = clip.clipId;
    listed.push_back(l);
    durations.push_back(SMPTE_WORD(clip.sel.end));
    std::vector<u8> meta;
    if (clip.flags & 0x800) {
      const u8* raw = reinterpret_cast<const u8*>(&clip);
      meta.assign(kDEVMAN_META_SIZE, 0);
      std::memcpy(meta.data() + 140, raw + 356, 34);
      std::memcpy(meta.data() + 174, raw + 420, 34);
      meta[140] = std::min<u8>(meta[140], 33);
      meta[174] = std::min<u8>(meta[174], 33);
    }
    // Pushed for every clip taken, with or without metadata, so that index i means the same clip
    // in all three vectors.
    metas.push_back(std::move(meta));
  }
  _ADD_LISTED(refcon, listed, durations, metas, "[CONTAINER] Clip does not exist in Device, removing");
  _DEVMAN_CONT_MENU_CHECK();
  return 0;
}

void _SYNC_DEVICE(const DEVMAN_CONTAINER* cont) {
  DEVMAN_DEVICE* d = _DEVMAN_CONT_DEVICE(cont->id, cont->deviceName);
  if (!d) {
    _LOG("Device Can not be found for Synchronize", -1, nullptr);
    return;
  }
  if (d->info.type == kMED_TYPE_PLAYER) {
    CLIPSPEC spec{};
    const std::size_t n = std::min<std::size_t>(std::strlen(cont->url), 100);  // its first 100 characters
    std::memcpy(spec.url, cont->url, n);
    spec.url[n] = 0;
    spec.flags = 128;
    // The list arrives in the completion. It is given the id and not the cont pointer, which
    // points at a local of _SYNC and may be gone by then.
    MPR_CONTROL(d->player, kMPR_CLIPLIST, 0, &spec, nullptr, _SYNC_MPR_COMPLETION, cont->id);
    return;
  }
  VtrDevice* vtr = _DEVMAN_CONT_VTR_OF(d);
  if (!vtr || !(d->info.capabilities & 0x200)) return;
  VtrFileEntry* list = nullptr;
  u32 count = 0;
  // A failed call or a missing list leaves the entries alone; going on with an empty list would
  // remove them all.
  if (!VTR_FILE(vtr, 57, &count, &list) || !list) return;
  std::vector<Listed> listed;
  std::vector<u32> durations;
  for (u32 i = 0; i < count; ++i) {
    if (list[i].name[0] == 0) continue;
    Listed l{};
    STR_COPY_MAX(l.name, list[i].name, 63);
    l.kind = list[i].clip_id;
    listed.push_back(l);
    durations.push_back(SMPTE_WORD(list[i].out_point));
  }
  VTR_FILE_LIST_FREE(list);
  _ADD_LISTED(cont->id, listed, durations, {}, "[CONTAINER] Clips does not excist in Device!");
}

// ask: the operator's synchronisation from the menu, which asks first and shows its progress. The
// question runs the program on (devices, clients, time-outs), so the container is read again once
// it is answered: it may have changed or gone meanwhile, or the program may be quitting.
void _SYNC(DEVMAN_CONTAINER* cont, bool ask) {
  if (ask) {
    const u32 id = cont->id;
    Str63 name;
    STR_COPY_MAX(name, cont->name, 63);  // the shared image may be overwritten while the question is up
    if (!(gAsk && gAsk(name))) return;
    if (!ap.running || !_DEVMAN_CONT_BASE()) return;
    cont = DEVMAN_FIND_CONTAINER(id);
    if (!cont) return;
  }
  const DEVMAN_CONTAINER c = *cont;  // the shared image is overwritten below
  DEVMAN_UPDATE_CONTAINER_SPACE(c.id);
  if (c.kind == kDEVMAN_CONT_EMBEDDED)
    _SYNC_DEVICE(&c);
  else
    _SYNC_FOLDER(&c, ask);
  // A player may still be listing at this point; its completion refreshes the check mark again
  // when it is through.
  _DEVMAN_CONT_MENU_CHECK();
}

u32 _SYNC_ALL(bool ask) {
  ZTBCURSOR* c = _DEVMAN_CONT_BASE() ? ZTB_CURS_NEW_BY_ALL(kDEVMAN_CONT_BASE, kDEVMAN_CONT_TABLE, nullptr, kCF)
                                     : nullptr;
  if (!c) {
    _LOG("Disk not found...", -1, "DEVMAN_SYNC_CONTAINERS");
    return 0;
  }
  // The ids are read before any work, since synchronising changes the base and a question lets the
  // rest of the program run. Each container is then looked up afresh, and one deleted meanwhile is
  // passed over.
  std::vector<u32> ids;
  for (u32 i = 0, n = ZTB_CURS_RECORD_COUNT(c, 0); i < n; ++i) ids.push_back(ZTB_CURS_RECORD_GET_ID(c, 0, i));
  ZTB_CURS_DISPOSE(&c);
  for (u32 id : ids)
    if (DEVMAN_CONTAINER* cont = DEVMAN_FIND_CONTAINER(id)) _SYNC(cont, ask);
  return 1;
}

// ---- archiving ----

void _ARCHIVE_HOOK(u32, KoltClientEvent event, u32, ConstStringPtr, void*, u32 entryId) {
  switch (event) {
    case kKOLT_EVENT_TRANSFER_ACCEPTED: _DEVMAN_CONT_SET_FLAGS(entryId, -1, 0, 1); break;
    case kKOLT_EVENT_TRANSFER_DONE:
      if (_DEVMAN_CONT_SET_FLAGS(entryId, -1, 1, 0)) _DEVMAN_CONT_BROADCAST(kDEVMAN_MSG_ENTRY_ARCHIVED, entryId);
      break;
    case kKOLT_EVENT_CONNECTION_ERROR:
    case kKOLT_EVENT_TRANSFER_FAILED:
    case kKOLT_EVENT_OPEN_FAILED: _DEVMAN_CONT_SET_FLAGS(entryId, -1, -1, 0); break;
    default: break;
  }
}

// Follows _ARCHIVE_HOOK, but a finished retrieve changes the first flag and leaves the second, and
// acceptance touches the last one alone.
void _RETRIEVE_HOOK(u32, KoltClientEvent event, u32, ConstStringPtr, void*, u32 entryId) {
  switch (event) {
    case kKOLT_EVENT_TRANSFER_ACCEPTED: _DEVMAN_CONT_SET_FLAGS(entryId, -1, -1, 1); break;
    case kKOLT_EVENT_TRANSFER_DONE:
      if (_DEVMAN_CONT_SET_FLAGS(entryId, 0, -1, 0)) _DEVMAN_CONT_BROADCAST(kDEVMAN_MSG_ENTRY_RETRIEVED, entryId);
      break;
    case kKOLT_EVENT_CONNECTION_ERROR:
    case kKOLT_EVENT_TRANSFER_FAILED:
    case kKOLT_EVENT_OPEN_FAILED: _DEVMAN_CONT_SET_FLAGS(entryId, -1, -1, 0); break;
    default: break;
  }
}

// The name with ".mov" when it has no extension of 2 to 4 characters after its last '.'.
std::string _TRANSFER_NAME(const std::string& name) {
  // "clip.mxf" stays as it is, "clip" becomes "clip.mov", and "take.1" becomes "take.1.mov"
  // because one character does not count as an extension.
  const std::size_t dot = name.rfind('.');
  const std::size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  return ext >= 2 && ext <= 4 ? name : name + ".mov";
}

i32 _TRANSFER(u32 entryId, bool archive) {
  ZTBCURSOR* e = _ENTRY(entryId);
  if (!e) return 0;
  const u32 containerId = _U32(e, F("DISK"));
  Str63 name;
  _STR(e, F("NAME"), name, 63);
  const bool archived = _BOOL(e, F("ARCI")), rejected = _BOOL(e, F("REJE")), busy = _BOOL(e, F("ARCi"));
  ZTB_CURS_DISPOSE(&e);
  // An entry is archived only when it is not archived yet, and retrieved only when it is both
  // archived and rejected; either way no transfer of it may be running. Otherwise the answer is
  // -1, which tells the caller that the entry exists.
  const bool may = archive ? !archived && !busy : archived && rejected && !busy;
  DEVMAN_CONTAINER* c = may ? DEVMAN_FIND_CONTAINER(containerId) : nullptr;
  if (!c || !c->url[0] || !c->archiveUrl[0]) return -1;
  // The name fills the URL's file field: brackets or a path in it would change what is copied.
  if (!OS_NAME_IS_PLAIN(_S(name))) {
    _LOG_P("[CONTAINER] Entry name refused as a file name", -1, name);
    return -1;
  }
  // The same field goes in front of both URLs, so the file has one name at both ends and a
  // retrieve finds what an archive stored.
  const std::string field = "[f=" + _TRANSFER_NAME(_S(name)) + "]";
  OBJURL from, to;
  // These point into the shared container record, so no other look-up may come between here and
  // the two calls that build the URLs.
  const char* a = archive ? c->url : c->archiveUrl;
  const char* b = archive ? c->archiveUrl : c->url;
  if (!QV_FS_OBJ_OBJURL_CONCAT(field.c_str(), a, from) || !QV_FS_OBJ_OBJURL_CONCAT(field.c_str(), b, to)) return -1;
  // Each direction has its own connection number and hook; _DEVMAN_CONT_KOLT_CLOSE closes these
  // two numbers.
  const u32 connection = archive ? 1 : 2;
  if (!KOLT_CLIENT_OPEN(connection, &gFMTADDR, 0, archive ? _ARCHIVE_HOOK : _RETRIEVE_HOOK, nullptr, name)) return -1;
  if (!KOLT_CLIENT_TRANSFER(connection, from, to, 0, archive ? 100 : 300, entryId)) return -1;
  _LOG_P(archive ? "Starting Transfer" : "Starting Retrieve", 0, name);
  // 1 says that the transfer was handed to the client, not that it is complete; the end is
  // reported through the hook.
  return 1;
}

// ---- the menu ----

void _ADD_DEVICE_CONTAINER(DEVMAN_DEVICE* d) {
  if (!d) return;
  if (VtrDevice* vtr = _DEVMAN_CONT_VTR_OF(d)) {
    VtrFileEntry* storage = nullptr;
    if (VTR_FILE(vtr, 56, nullptr, &storage) && storage) {
      DEVMAN_ADD_CONTAINER(nullptr, 0, d->info.id, storage->name, kDEVMAN_CONT_EMBEDDED);
      VTR_FILE_LIST_FREE(storage);
    }
  } else if (d->info.type == kMED_TYPE_PLAYER) {
    Str255 name;
    DEVMAN_TEXT_GET(d->info.name, sizeof d->info.name, name);
    DEVMAN_ADD_CONTAINER(nullptr, 0, d->info.id, name, kDEVMAN_CONT_EMBEDDED);
  }
}

// A folder the operator added becomes a media container and is synchronised as the menu does it.
void _ADD_FOLDER_AND_SYNC(QVFSSPEC* folder, ConstStringPtr name) {
  const u32 id = GET_UID();
  // The synchronise argument is 0 because the synchronisation follows here, with the operator's
  // question and the progress window.
  if (!DEVMAN_ADD_CONTAINER(folder, 0, id, name, kDEVMAN_CONT_MEDIA)) return;
  if (DEVMAN_CONTAINER* c = DEVMAN_FIND_CONTAINER(id)) _SYNC(c, true);
}

u8 _ADD_SUBFOLDER(QVFSSPEC*, QVFSSPEC* item, FTFINFO*, u8 isFolder, u8 isAlias, void*) {
  // The question asked for the folder before may have let the program begin to quit; 0 is answered
  // then instead of adding more containers.
  if (!ap.running) return 0;
  if (!isFolder || isAlias) return 1;
  // With both names cleared, the spec stands for the folder that holds the item, and the
  // subfolder's own id is looked up in it by name.
  QVFSSPEC parent = *item;
  parent.name[0] = 0;
  parent.longName[0] = 0;
  QVFSSPEC sub{};
  Str63 name;
  STR_COPY_MAX(name, item->name, 63);
  if (FT_GET_DIR_ID(&parent, name, &sub, 0)) _ADD_FOLDER_AND_SYNC(&sub, name);
  return 1;
}

void _ADD_FILE_CONTAINER() {
  QVFSSPEC folder{};
  if (!FT_GET_DIRECTORY(&folder)) return;
  Str255 name = {0};
  FT_DIRNAME_FROM_DIRID(&folder, name);
  _ADD_FOLDER_AND_SYNC(&folder, name);
  // Directory id 2 is the root of a volume. ap.running is tested again because the question inside
  // the call above lets the program run on.
  if (!ap.running || !(folder.folder == 2 || name[0] == 0)) return;
  // every folder below a volume's root: under the busy cursor
  _CURSOR(kBUSY_CURSOR);
  FT_TREE_WALK(&folder, 0, _ADD_SUBFOLDER, nullptr);
  _CURSOR(0);
}

void _OPEN_TABLE(u32 table) {
  ZTBCURSOR* c = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, table, 0, nullptr, nullptr, 0);
  // A window that accepts the cursor keeps it; only when attaching fails is it disposed of here.
  if (c && !ZTB_UI_WIND_ATTACH(c, nullptr, 0xFFFFFFFFu, 7, 1)) ZTB_CURS_DISPOSE(&c);
}

void _TRANSFER_SELECTED(bool archive) {
  void* rowView = nullptr;
  u32 table = 0;
  ZTBCURSOR* c = ZTB_UI_WIND_GET_INFO(ZTB_UI_WIND_FRONT(), &rowView, &table);
  // The cursor belongs to the front window and is not disposed of here. The table is checked
  // because the ids of any other table would be taken for entry ids.
  if (!c || table != kDEVMAN_ENTRY_TABLE) return;
  u32 rows[1024];
  // At most 1024 selected rows are handled in one go; the results of the single transfers are not
  // looked at, so one refused entry does not stop the others.
  const u32 n = ZTB_UI_WIND_SELECTED_ROWS(rowView, rows, 1024);
  for (u32 i = 0; i < n; ++i) {
    const u32 id = ZTB_CURS_RECORD_GET_ID(c, 0, rows[i]);
    if (archive)
      DEVMAN_ARCHIVE_CONTAINER_ENTRY(id);
    else
      DEVMAN_RETRIEVE_CONTAINER_ENTRY(id);
  }
}

}  // namespace

// ---- shared with the base module ----

// The menu's texts, and the menu bar's "Containers" menu refilled with them.
void _DEVMAN_CONT_MENU_BUILD() {
  // Filled before the test for a menu bar, so that DEVMAN_CONT_MENU_ITEM also answers on a server
  // without windows.
  gMenu.assign(std::begin(kMENU_ITEMS), std::end(kMENU_ITEMS));
  const QVUISERVICES* ui = _UI();
  void* menu = _MENU();
  if (!menu || !ui->menuSetItems) return;
  std::vector<std::vector<u8>> texts;
  std::vector<const u8*> items;
  for (const std::string& t : gMenu) {
    std::vector<u8> p(1, u8(std::min<std::size_t>(t.size(), 255)));
    p.insert(p.end(), t.begin(), t.begin() + p[0]);
    texts.push_back(std::move(p));
  }
  // The items are pointers into texts, taken once it is complete; texts has to live until
  // menuSetItems has returned.
  for (const std::vector<u8>& t : texts) items.push_back(t.data());
  ui->menuSetItems(menu, items.data(), u16(items.size()));
}

void _DEVMAN_CONT_MENU_CHECK() {
  gChecked9 = DEVMAN_CONT_DELETE_MEDIA();
  const QVUISERVICES* ui = _UI();
  void* menu = _MENU();
  if (menu && ui->menuSetItemState) ui->menuSetItemState(menu, kDELETE_MEDIA_ITEM, 1, gChecked9 ? 1 : 0);
}

void _DEVMAN_CONT_KOLT_CLOSE() {
  KOLT_CLIENT_CLOSE(1);
  KOLT_CLIENT_CLOSE(2);
}

void DEVMAN_CONT_SET_TRANSFER_SERVER(const CLS_ADR* address) {
  // A null address leaves the one in use unchanged.
  if (address) gFMTADDR = *address;
}

void DEVMAN_CONT_SET_ASK(bool (*ask)(ConstStringPtr)) { gAsk = ask; }

const char* DEVMAN_CONT_MENU_ITEM(u16 item) {
  // Items count from 1, and 0 or a number past the end answers null. The pointer is good until the
  // menu is built again.
  return item >= 1 && item <= gMenu.size() ? gMenu[item - 1].c_str() : nullptr;
}

bool DEVMAN_CONT_MENU_CHECKED(u16 item) { return item == 9 && gChecked9; }

// ---- commands ----

bool DEVMAN_DEVICE_CONT_CMD(DEVMAN_DEVICE* d) {
  DEVMAN_CMD* cmd = d ? d->_PENDING : nullptr;
  if (!cmd) return false;
  // Indexed by code minus 56, so code 59 gives 103. The command is rewritten in place as a 55, and
  // one that is put back on the queue returns in the new form and is not translated twice.
  static const u16 kOLD[] = {107, 109, 110, 103, 106, 105, 102};  // codes 56 to 62
  if (cmd->code >= kDEVMAN_CMD_CONTAINER_OLD_FIRST && cmd->code <= kDEVMAN_CMD_CONTAINER_OLD_LAST) {
    cmd->subCode = kOLD[cmd->code - kDEVMAN_CMD_CONTAINER_OLD_FIRST];
    cmd->code = kDEVMAN_CMD_CONTAINER;
  }
  if (cmd->code != kDEVMAN_CMD_CONTAINER) return false;
  switch (cmd->subCode) {
    case 102: _STORE_FILE(cmd); break;
    case 103:
      // The queue owns the command again, so the completion call at the end must be skipped.
      if (!_UPDATE_META(d, cmd)) return true;  // put back on the queue
      break;
    case 104: cmd = _ENTRY_RECORD(d, cmd->param1); break;
    case 105: cmd->result = DEVMAN_DEL_CONTAINER(cmd->param1, u8(cmd->param2 != 0)) ? 0 : kFAILED; break;
    case 106: {
      u32 containerId = 0;
      // The container id has to be read before the delete, because the record that holds it is
      // gone afterwards and the container's space could not be brought up to date.
      if (ZTBCURSOR* e = _ENTRY(cmd->param1)) {
        containerId = _U32(e, F("DISK"));
        ZTB_CURS_DISPOSE(&e);
      }
      cmd->result = DEVMAN_DEL_CONTAINER_ENTRY(cmd->param1, u8(cmd->param2 != 0)) ? 0 : kFAILED;
      if (containerId) DEVMAN_UPDATE_CONTAINER_SPACE(containerId);
      break;
    }
    case 107: cmd = _LIST_CONTAINERS(d, cmd->param1); break;
    case 108: cmd = _LIST_VOLUMES(d); break;
    case 109:
    case 110: cmd = _LIST_ENTRIES(d, cmd->param1); break;
    case 111: cmd->result = DEVMAN_SYNC_CONTAINERS(cmd->param1) ? 0 : kFAILED; break;
    // Both 0 (no such entry) and -1 (not possible now) become the same failure for the client;
    // success means that the transfer has started.
    case 113: cmd->result = DEVMAN_RETRIEVE_CONTAINER_ENTRY(cmd->param1) == 1 ? 0 : kFAILED; break;
    case 114: cmd->result = DEVMAN_ARCHIVE_CONTAINER_ENTRY(cmd->param1) == 1 ? 0 : kFAILED; break;
    default: break;
  }
  // Takes the pointer from the device again, since a list reply may have moved the block. A
  // subcode not handled above is completed too, with its result as it came in.
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, d->_PENDING);
  return true;
}

u32 DEVMAN_SYNC_CONTAINERS(u32 id) {
  if (id == 0) return _SYNC_ALL(false);
  DEVMAN_CONTAINER* c = DEVMAN_FIND_CONTAINER(id);
  if (!c) return 0;
  _SYNC(c, false);
  // 1 says that the container exists and its synchronisation was run; failures inside it are
  // logged and not returned.
  return 1;
}

void DEVMAN_SYNC_CONTAINER(DEVMAN_CONTAINER* container) {
  if (container) _SYNC(container, false);
}

i32 DEVMAN_ARCHIVE_CONTAINER_ENTRY(u32 entryId) { return _TRANSFER(entryId, true); }
i32 DEVMAN_RETRIEVE_CONTAINER_ENTRY(u32 entryId) { return _TRANSFER(entryId, false); }

bool DEVMAN_MENU_CONTAINERS(i16 menu, i16 item) {
  if (menu != i16(kMENU)) return false;
  switch (item) {
    case 1: _ADD_FILE_CONTAINER(); break;
    // With no device selected the look-up may find none, and _ADD_DEVICE_CONTAINER accepts null
    // for that.
    case 2: _ADD_DEVICE_CONTAINER(DEVMAN_FIND_BY_ID(DEVMAN_UI_SELECTED_DEVICE())); break;
    case 4: _SYNC_ALL(true); break;
    case 6: _OPEN_TABLE(kDEVMAN_CONT_TABLE); break;
    case 7: _OPEN_TABLE(kDEVMAN_ENTRY_TABLE); break;
    case 9: DEVMAN_CONT_SET_DELETE_MEDIA(!DEVMAN_CONT_DELETE_MEDIA()); break;
    case 11: _TRANSFER_SELECTED(true); break;
    case 12: _TRANSFER_SELECTED(false); break;
    default: break;
  }
  return true;
}
