// Clip utilities: clip specifications from and to file specifications, the one-line text of a
// clip, whether a player plays a file, and the three pickers (a file for a player, a clip of a
// player, a player of this or another machine). The pickers are modal; without a user interface
// their dialogs answer as cancelled.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "platform/os_alias.h"
#include "platform/os_folders.h"
#include "players/mpr_internal.h"

namespace {

MPR_FORMAT_DETECT gDETECT = nullptr;
MPR_CONTAINER_FOLDERS gCONTAINER_FOLDERS = nullptr;

// The window services' list dialog, each row's text from the procedure; the chosen row (from 0)
// into *row. Without a user interface it answers as cancelled.
u8 _ASK_LIST_ITEM(ConstStringPtr title, u32* row, u32 count, QVLISTROWPROC draw, const void* list) {
  const QVUISERVICES* ui = QV_UI();
  if (!count || count > 0xFFFF || !ui || !ui->askListItem) return 0;
  const u16 chosen = ui->askListItem(title, u16(count), 1, draw, list);
  if (!chosen || chosen > count) return 0;
  *row = u32(chosen - 1);
  return 1;
}

void _MPR_CHOOSE_CLIP_DRAW(const void* list, u16 index, StringPtr text) {
  MPR_CLIPSPEC_TO_TEXT(&static_cast<const CLIPSPEC*>(list)[index], text);
}
void _MPR_DEVICE_PICKER_DRWLST(const void* list, u16 index, StringPtr text) {
  STR_COPY_MAX(text, static_cast<const MPR_LISTENTRY*>(list)[index].name, 63);
}
void _MPR_DEVICE_PICKER_DRWSETUP(const void* list, u16 index, StringPtr text) {
  STR_COPY_MAX(text, static_cast<const DEVSETUP*>(list)[index].name, 63);
}

// The remote picker's client: the reply is taken by the synchronous request, anything else dropped.
u32 _MPR_DEVICE_PICKER_DATA(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 1;
}
void _MPR_DEVICE_PICKER_STATUS(CLS_PIPE*, i16, void*) {}

// Another machine's players (or emulators) as its player server lists them; 0 when it does not
// answer within 30 s or the user chooses none.
u32 _REMOTE_PICKER(CLS_ADR* address, StringPtr nameOut, u16* typeOut, u16 which) {
  // nobody to choose: the other machine is not asked
  if (!QV_UI() || !QV_UI()->askListItem) return 0;
  CLS_CLIENT* client =
      CLS_CLIENT_INIT_AND_OPEN(address, _MPR_DEVICE_PICKER_DATA, nullptr, _MPR_DEVICE_PICKER_STATUS, nullptr);
  if (!client) return 0;
  const u8 request[2] = {u8(which >> 8), u8(which)};
  u8 timedOut = 0;
  u32 replyCode = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kMPR_MSG_LIST, request, sizeof request, kMPR_MSG_LIST_REPLY,
                                                  kMPR_MSG_LIST_REPLY, &timedOut, &replyCode, 30, 0);
  CLS_CLIENT_CLOSE(client);
  CLS_CLIENT_KILL(client);
  if (!reply) return 0;
  // whole entries only, however long the reply
  const u32 count = MEM_GET_SIZE_PTR(reply) / u32(sizeof(MPR_LISTENTRY));
  auto* entries = static_cast<MPR_LISTENTRY*>(reply);
  for (u32 i = 0; i < count; ++i) {
    _MPR_SWIXEL_LISTENTRY(&entries[i]);
    if (entries[i].name[0] > 63) entries[i].name[0] = 63;
  }
  u32 id = 0, row = 0;
  Str255 title;
  QV_PSTR_FROM_C(title, "Select a (Remote) Device");
  if (_ASK_LIST_ITEM(title, &row, count, _MPR_DEVICE_PICKER_DRWLST, entries) && row < count) {
    id = entries[row].deviceId;
    if (nameOut) STR_COPY_MAX(nameOut, entries[row].name, 63);
    if (typeOut) *typeOut = u16(entries[row].type);
  }
  MEM_DISPOSE_PTR(&reply);
  return id;
}

// How long the clip chooser waits for the player's clip list. A remote or serial player that
// never answers must not hold the user's window, and the program under it, for ever; a big disk
// server can take a while to list, so the wait is generous.
constexpr u32 kCHOOSE_CLIP_SECONDS = 120;

struct CHOOSE {
  bool done = false;
  u32 serial = 0;  // the request's refcon: a late answer to an earlier chooser is not ours
  CLIPSPEC* list = nullptr;
  u32 size = 0;
};
CHOOSE* gCHOOSE = nullptr;
u32 gCHOOSE_SERIAL = 0;

// The player the file picker lists files for, while it runs.
u32 gPICKER_DEVICE = 0;
u8 _NOT_PLAYABLE(QVFSSPEC* spec, u32 type) { return MPR_DEV_CAN_DO_THIS_FILE(spec, type, gPICKER_DEVICE) ? 0 : 1; }

u32 _MPR_CHOOSE_CLIP_COMPL(u32, i32 error, u16, u32, void* data, u32 size, u32 refcon) {
  CLIPSPEC* list = static_cast<CLIPSPEC*>(data);
  // no chooser waits, or this answers one that gave up: the list is dropped
  if (!gCHOOSE || refcon != gCHOOSE->serial) {
    MEM_DISPOSE_PTR(&list);
    return 0;
  }
  gCHOOSE->done = true;
  if (!error && list) {
    gCHOOSE->list = list;
    gCHOOSE->size = size;
  } else {
    MEM_DISPOSE_PTR(&list);
  }
  return 0;
}

// The chooser gives up as if cancelled; the request stays with the player, whose answer, when it
// comes, is dropped by the completion.
void _CHOOSE_CLIP_GAVE_UP(u32 deviceId) {
  const MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  std::string text("The player");
  if (p) text.assign(reinterpret_cast<const char*>(p->setup.name + 1), p->setup.name[0]);
  text.append(" sent no clip list in ").append(std::to_string(kCHOOSE_CLIP_SECONDS));
  text.append(" s: the clip chooser gave up");
  QV_CORE_ERROR_C("[Clips] MPR_CHOOSE_CLIP", kMPR_ERR_TIMEOUT, text.c_str());
}

void _ADD_TC(StringPtr text, const char* label, u32 tc) {
  Str255 part, t;
  QV_PSTR_FROM_C(part, label);
  SMPTE_TIME2STRING(tc, t, 1);
  STR_ADD(part, t);
  STR_ADD(part, reinterpret_cast<ConstStringPtr>("\x01]"));
  STR_ADD(text, part);
}

// A folder's host path in one canonical form, so that prefixes compare (links and ".." resolved
// as far as the path exists).
std::string _CANONICAL(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  return ec ? std::string() : p.lexically_normal().string();
}

bool _INSIDE(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

std::string _HOME_PATH() {
  std::string home;
  return FT_SPEC_TO_HOST_PATH(QV_CORE_GET_HOMEDIR(), &home) ? _CANONICAL(home) : std::string();
}

// Every part of a colon path is a plain name; "::" (one folder up) is refused too.
bool _PATH_PARTS_OK(ConstStringPtr path) {
  u32 start = 1;
  for (u32 i = 1; i <= u32(path[0]) + 1; ++i) {
    if (i <= path[0] && path[i] != ':') continue;
    const u32 length = i - start;
    const bool last = i > path[0];
    if (length == 0) {
      if (!(start == 1 || last)) return false;  // a leading ':' (relative) or a trailing one (a folder)
    } else {
      u8 part[256];
      part[0] = u8(length);
      std::memcpy(part + 1, path + start, length);
      if (!MPR_CLIENT_NAME_OK(part)) return false;
    }
    start = i + 1;
  }
  return true;
}

}  // namespace

void MPR_SET_FORMAT_DETECT(MPR_FORMAT_DETECT detect) { gDETECT = detect; }
void MPR_SET_CONTAINER_FOLDERS(MPR_CONTAINER_FOLDERS folders) { gCONTAINER_FOLDERS = folders; }

u8 MPR_FSPEC_TO_CLIPSPEC(QVFSSPEC* fileSpec, CLIPSPEC* c) {
  if (!fileSpec || !c) return 0;
  std::memset(c, 0, sizeof *c);
  STR_COPY_MAX(c->name, fileSpec->name, 63);
  c->flags = kCLIPSPEC_NAME_FILE;
  FTFINFO info{};
  if (FT_GET_FINFO(fileSpec, nullptr, nullptr, &info, nullptr, nullptr) && info.type == FOURCC("trak")) {
    // A CD audio track file: its name begins with the track number.
    Str15 digits;
    STR_LEFT(digits, fileSpec->name, 2);
    const i32 track = STRING_TO_NUM(digits, nullptr);
    if (track >= 1 && track <= 98) {
      c->flags |= kCLIPSPEC_POSITION;
      c->sel.flags = kCLIPSEL_TRACK;
      c->sel.track = u16(track);
    }
  }
  if (QV_FS_OBJ_OBJURL_FROM_FSPEC(fileSpec, c->url, 0)) c->flags |= kCLIPSPEC_URL;
  if (FT_FSSpec2PATHNAME(fileSpec, c->path) != 0) return 0;
  c->flags |= kCLIPSPEC_PATH;
  return 1;
}

u8 MPR_CLIPSPEC_TO_FSPEC(const CLIPSPEC* c, QVFSSPEC* fileSpec, u8 mustExist) {
  if (!c || !fileSpec || !(c->flags & kCLIPSPEC_NAME_FILE)) return 0;
  if (c->flags & kCLIPSPEC_URL) {
    char url[sizeof c->url];
    std::memcpy(url, c->url, sizeof url);
    url[sizeof url - 1] = 0;
    const u32 options = u32(kOBJURL_TO_FSPEC_MOUNT) | (mustExist ? u32(kOBJURL_TO_FSPEC_MUST_EXIST) : 0u);
    if (QV_FS_OBJ_OBJURL_TO_FSPEC(url, fileSpec, options, 1)) return 1;
  }
  if (c->path[0] && FT_PATHNAME2FSSpec(c->path, fileSpec, 0)) STR_COPY_MAX(fileSpec->name, c->name, 63);
  return mustExist ? (FT_FILE_EXISTS(fileSpec) ? 1 : 0) : 1;
}

u8 MPR_CLIENT_NAME_OK(ConstStringPtr name) {
  if (!name || !name[0] || name[1] == '.') return 0;
  for (u32 i = 1; i <= name[0]; ++i)
    if (name[i] == '/' || name[i] < 0x20 || name[i] == 0x7F) return 0;
  return 1;
}

i32 MPR_CLIENT_FILE(const CLIPSPEC* c, u8 mode, QVFSSPEC* fileSpec) {
  if (!c || !fileSpec) return kMPR_ERR_NOT_FOUND;
  Str63 name;
  STR_COPY_MAX(name, c->name, 63);
  const bool hasUrl = (c->flags & kCLIPSPEC_URL) && c->url[0];
  if (!hasUrl && !MPR_CLIENT_NAME_OK(name)) return kMPR_ERR_NOT_FOUND;
  const std::string home = _HOME_PATH();
  if (home.empty()) return kMPR_ERR_NOT_FOUND;
  std::string path;
  if (!hasUrl && !c->path[0]) {
    std::string hostName;
    if (!FT_NAME_TO_HOST(name, &hostName) || !OS_PATH_JOIN_CHECKED(home, hostName, &path)) return kMPR_ERR_NOT_FOUND;
  } else {
    if (c->path[0] && !_PATH_PARTS_OK(c->path)) return kMPR_ERR_NOT_FOUND;
    CLIPSPEC named = *c;
    named.flags |= kCLIPSPEC_NAME_FILE;
    QVFSSPEC resolved{};
    if (!MPR_CLIPSPEC_TO_FSPEC(&named, &resolved, 0) || !MPR_CLIENT_NAME_OK(resolved.name) ||
        !FT_SPEC_TO_HOST_PATH(&resolved, &path))
      return kMPR_ERR_NOT_FOUND;
  }
  // The file's folder must be the home folder, a container folder, or inside one of them.
  std::string folder, leaf;
  OS_PATH_SPLIT(path, &folder, &leaf);
  folder = _CANONICAL(folder);
  if (folder.empty() || leaf.empty()) return kMPR_ERR_NOT_FOUND;
  const bool inHome = folder == home || _INSIDE(folder, home);
  bool allowed = inHome;
  for (const std::string& root : gCONTAINER_FOLDERS ? gCONTAINER_FOLDERS() : OS_ALIAS_MEDIA_ROOTS()) {
    const std::string r = _CANONICAL(root);
    if (!r.empty() && (folder == r || _INSIDE(folder, r))) allowed = true;
  }
  if (!allowed) return kMPR_ERR_NOT_FOUND;
  path = OS_PATH_JOIN(folder, leaf);
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  const bool exists = !ec && std::filesystem::exists(status);
  QVFSSPEC out{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &out, 0)) return kMPR_ERR_NOT_FOUND;
  if (mode == kMPR_CLIENT_READ) {
    if (!exists || !std::filesystem::is_regular_file(std::filesystem::status(path, ec))) return kMPR_ERR_NOT_FOUND;
  } else if (exists) {
    // A recording replaces an older file of its name only in the home folder.
    if (!inHome || !std::filesystem::is_regular_file(status) || !FT_DELETE(&out)) return kMPR_ERR_NOT_FOUND;
    Str255 where;
    QV_PSTR_FROM_C(where, "[Clips] Replaced an older file");
    QV_CORE_ERROR(where, 0, out.name);
  }
  *fileSpec = out;
  return 0;
}

void MPR_CLIPSPEC_TO_TEXT(const CLIPSPEC* c, StringPtr text) {
  if (!text) return;
  if (!c) {
    text[0] = 0;
    return;
  }
  if (c->flags & (kCLIPSPEC_NAME_FILE | kCLIPSPEC_NAME_DEVICE))
    STR_COPY_MAX(text, c->name, 63);
  else
    QV_PSTR_FROM_C(text, "No Name");
  const u32 start = SMPTE_WORD(c->sel.start);
  const u32 end = SMPTE_WORD(c->sel.end);
  if (c->sel.flags & kCLIPSEL_START) {
    if (c->sel.flags & kCLIPSEL_END) {
      u32 duration = end;
      SMPTE_TIMEADD(&duration, -i32(SMPTE_TIME2FRAMES(start)));
      _ADD_TC(text, "  [DUR ", duration);
    }
    if (start) _ADD_TC(text, "[TCIN ", start);
  }
  if ((c->sel.flags & kCLIPSEL_END) && end) _ADD_TC(text, "[TCOUT ", end);
}

u8 MPR_DEV_CAN_DO_THIS_FILE(QVFSSPEC* fileSpec, u32 fileType, u32 deviceId) {
  DEVDESC d;
  if (!MPR_DESCRIBE(deviceId, &d) || !(d.caps2 & kCAPS2_FILES)) return 0;
  const u32 kind = fileSpec ? (gDETECT ? gDETECT(fileSpec) : 0) : fileType;
  if (!kind) return 0;
  for (u32 t : d.playTypes)
    if (t == kind) return 1;
  return 0;
}

u8 MPR_FILE_PICKER(CLIPSPEC* clipSpec, u32 deviceId) {
  if (!deviceId || !clipSpec) return 0;
  QVFSSPEC file{};
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Select a File");
  // The framework's picker lists only the files the player can play; without it the system's
  // picker shows every file and the choice is checked below.
  const QVUISERVICES* ui = QV_UI();
  if (ui && ui->pickFile && !gPICKER_DEVICE) {
    gPICKER_DEVICE = deviceId;
    const u8 picked = ui->pickFile(&file, prompt, FOURCC("    "), _NOT_PLAYABLE);
    gPICKER_DEVICE = 0;
    if (!picked) return 0;
  } else if (!FT_SFOPEN(&file, prompt, nullptr, 0)) {
    return 0;
  }
  FTFINFO info{};
  FT_GET_FINFO(&file, nullptr, nullptr, &info, nullptr, nullptr);
  if (!MPR_DEV_CAN_DO_THIS_FILE(&file, info.type, deviceId)) return 0;
  return MPR_FSPEC_TO_CLIPSPEC(&file, clipSpec);
}

u8 MPR_CHOOSE_CLIP(u32 deviceId, CLIPSPEC* clipSpecOut) {
  DEVDESC d;
  if (!clipSpecOut || gCHOOSE || !MPR_DESCRIBE(deviceId, &d) || !(d.caps1 & kCAPS1_CLIPLIST)) return 0;
  CHOOSE wait;
  if (++gCHOOSE_SERIAL == 0) gCHOOSE_SERIAL = 1;
  wait.serial = gCHOOSE_SERIAL;
  gCHOOSE = &wait;
  const i16 kind = 0;
  if (!MPR_CONTROL(deviceId, kMPR_CLIPLIST, 0, &kind, nullptr, _MPR_CHOOSE_CLIP_COMPL, wait.serial)) {
    gCHOOSE = nullptr;
    return 0;
  }
  const u32 deadline = TIMEOUT_MARK(0, kCHOOSE_CLIP_SECONDS);
  bool late = false;
  while (!wait.done && !QV_CORE_USER_ABORTED()) {
    if ((late = TIMEOUT_IS_EXPIRED(deadline))) break;
    _MPR_IDLE(nullptr);
    QV_CORE_YIELD_TO_ALL();
  }
  gCHOOSE = nullptr;
  if (late) _CHOOSE_CLIP_GAVE_UP(deviceId);
  u8 chosen = 0;
  u32 row = 0;
  const u32 n = wait.size / u32(sizeof(CLIPSPEC));
  if (wait.list && n) {
    Str255 title;
    QV_PSTR_FROM_C(title, "Select Clip");
    chosen = _ASK_LIST_ITEM(title, &row, n, _MPR_CHOOSE_CLIP_DRAW, wait.list);
    if (chosen && row < n) *clipSpecOut = wait.list[row];
  }
  MEM_DISPOSE_PTR(&wait.list);
  return chosen;
}

u32 MPR_DEVICE_PICKER(const void* address, StringPtr nameOut, u16* typeOut, u16 which) {
  // Another machine's players are listed by its player server; this machine's own server is
  // answered from the setups, without the network.
  if (address) {
    CLS_ADR adr;
    std::memcpy(&adr, address, sizeof adr);
    CLS_ADR_CLAMP(&adr);
    auto* own = gMPRSYS ? static_cast<CLS_SERVER*>(gMPRSYS->servers[0]) : nullptr;
    if (!own || !CLS_SERVER_IS_ADRES_OK(own, &adr)) return _REMOTE_PICKER(&adr, nameOut, typeOut, which);
  }
  u32 count = 0;
  DEVSETUP* setups = _MPR_GET_SETUP(&count, which == 1 ? 1 : 0);
  u32 row = 0;
  u32 id = 0;
  Str255 title;
  QV_PSTR_FROM_C(title, "Select a (Local) Device");
  if (count && _ASK_LIST_ITEM(title, &row, count, _MPR_DEVICE_PICKER_DRWSETUP, setups) && row < count) {
    id = setups[row].deviceId;
    if (nameOut) STR_COPY(nameOut, setups[row].name);
    if (typeOut) *typeOut = setups[row].type;
  }
  MEM_DISPOSE_PTR(&setups);
  return id;
}
