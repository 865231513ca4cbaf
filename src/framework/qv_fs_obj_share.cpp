// Network shares: local-host test, value checks, mounting through the host's mount programs and the
// table of shares mounted during the run.
#include "framework/qv_fs_obj_share.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/str.h"
#include "platform/os_folders.h"
#include "platform/os_process.h"

namespace {

constexpr u32 kQVFS_VAR_MACHINE_NAME = 6;
constexpr u32 kQVFS_VAR_MACHINE_ADDRESS = 7;
constexpr const char* kQVFS_TAG = "[QVFS]";

// The mounted-share table: 64-byte length-prefixed names.
typedef u8 _SHARENAME[64];
_SHARENAME* gShares = nullptr;
u32 gShareCount = 0;

bool _GET(const char* url, u32 id, Str255 out) { return QV_FS_OBJ_OBJURL_GET_VAL(url, id, 0, out); }

void _LOG(const char* where, i32 code, const std::string& text) {
  QV_CORE_MESSAGE_C(where, code, text.c_str(), kQVFS_TAG, 0, 0);
}

bool _IS_DIR(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void _REMEMBER(ConstStringPtr share) {
  if (!share[0] || _QV_FS_OBJ_SHARE_IS_MOUNTED(share)) return;
  if (!MEM_DB_ADD_AT_END(&gShares, sizeof(_SHARENAME), kMEM_CLEAR)) return;
  u8* e = gShares[gShareCount++];
  u32 n = share[0] > 63 ? 63 : share[0];
  e[0] = u8(n);
  std::memcpy(e + 1, share + 1, n);
}

enum class _PROTO { NFS, SMB, AFP };

}  // namespace

bool _QV_FS_OBJ_IS_LOCAL_HOST(ConstStringPtr host) {
  if (!host || !host[0]) return false;
  Str255 v;
  for (u32 id : {kQVFS_VAR_MACHINE_ADDRESS, kQVFS_VAR_MACHINE_NAME}) {
    v[0] = 0;
    if (QV_CORE_VAR_GET_STRING(id, v) && v[0] && STR_COMPARE(v, host) == 0) return true;
  }
  return false;
}

bool _QV_FS_OBJ_HOST_IS_VALID(ConstStringPtr host) {
  if (!host || !host[0] || host[1] == '-') return false;
  std::string h = _QV_FS_OBJ_TEXT(host);
  if (h.find('\0') != std::string::npos) return false;
  u8 buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return true;
  // A host name: labels of letters, digits, '-' and '_' separated by single points.
  if (h.size() > 253 || h.front() == '.') return false;
  std::size_t label = 0;
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!ok || ++label > 63) return false;
  }
  return true;
}

bool _QV_FS_OBJ_SHARE_IS_VALID(ConstStringPtr share) {
  if (!share || !share[0]) return false;
  std::string s = _QV_FS_OBJ_TEXT(share);
  return s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

std::string _QV_FS_OBJ_PERCENT_ENCODE(ConstStringPtr value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (!value) return out;
  for (u32 i = 1; i <= value[0]; ++i) {
    u8 c = value[i];
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool _QV_FS_OBJ_SHARE_IS_MOUNTED(ConstStringPtr name) {
  if (!name || !name[0]) return false;
  for (u32 i = 0; i < gShareCount; ++i)
    if (STR_COMPARE(gShares[i], name) == 0) return true;
  return false;
}

u32 _QV_FS_OBJ_SHARE_COUNT() { return gShareCount; }

void _QV_FS_OBJ_SHARE_RESET() {
  MEM_DISPOSE_PTR(&gShares);
  gShareCount = 0;
}

bool _QV_FS_OBJ_MOUNT_SHARE(const char* url) {
  if (!url) return true;
  Str255 nfs, afp, smb, share, vol;
  bool isNfs = _GET(url, kOBJURL_NFS_EXPORT, nfs);
  bool isAfp = _GET(url, kOBJURL_AFP_VOLUME, afp);
  bool isSmb = _GET(url, kOBJURL_SMB_SHARE, smb);
  if (isNfs)
    STR_COPY(share, nfs);
  else if (isAfp)
    STR_COPY(share, afp);
  else if (isSmb)
    STR_COPY(share, smb);
  else
    return true;  // nothing to mount

  i16 vref;
  if ((_GET(url, kOBJURL_VOLUME, vol) && _QV_FS_OBJ_MAC_FINDVOLUME(vol, &vref)) ||
      _QV_FS_OBJ_MAC_FINDVOLUME(share, &vref))
    return true;

  _PROTO proto = isNfs ? _PROTO::NFS : (isSmb && !isAfp) ? _PROTO::SMB : _PROTO::AFP;
  Str255 group, user, password, host;
  _GET(url, kOBJURL_WORKGROUP, group);
  _GET(url, kOBJURL_USER, user);
  _GET(url, kOBJURL_PASSWORD, password);
  if (!_GET(url, kOBJURL_HOST, host)) return false;
  if (_QV_FS_OBJ_IS_LOCAL_HOST(host)) return true;

  // The values come from settings and peers: they must not turn into options, leave the mount
  // root or change the meaning of the source.
  if (!_QV_FS_OBJ_HOST_IS_VALID(host)) {
    _LOG("[QVFS] Mount refused: bad host", 0, _QV_FS_OBJ_TEXT(share));
    return false;
  }
  if (!_QV_FS_OBJ_SHARE_IS_VALID(share)) {
    _LOG("[QVFS] Mount refused: bad share name", 0, "");
    return false;
  }

  // Shares mount where the volume table looks for them, so that a mounted share is a volume.
  _FT_VOLUMES_SETUP();
  // The first share of a run may find no mount root yet; without one there is nowhere to mount.
  const std::string root = OS_VOLUME_MOUNT_ROOT();
  if (root.empty()) {
    QV_CORE_ERROR_C("[QVFS] mkdir", ENOENT, _QV_FS_OBJ_TEXT(share).c_str());
    return false;
  }
  OS_MAKE_DIRS(root);  // a failure shows in the mount point's own mkdir below
  std::string point = OS_PATH_JOIN(root, _QV_FS_OBJ_TEXT(share));
  if (mkdir(point.c_str(), 0755) != 0 && !(errno == EEXIST && _IS_DIR(point))) {
    QV_CORE_ERROR_C("[QVFS] mkdir", errno, point.c_str());
    return false;
  }

  // The user goes into the source only together with a password, as the stored form has it; the
  // password itself never goes on the command line, where any local user could read it from the
  // process list: the mount program reads it from its standard input (mount_afp after -i). The user
  // is percent-encoded, so that a ';', ':' or '@' in it stays part of the value.
  const bool withLogin = user[0] != 0 && password[0] != 0;
  std::string login, input;
  if (withLogin) {
    login = _QV_FS_OBJ_PERCENT_ENCODE(user) + "@";
    input.assign(reinterpret_cast<const char*>(password + 1), password[0]);
    input += "\n";
  }
  std::string h = _QV_FS_OBJ_TEXT(host);
  const std::string shareText = _QV_FS_OBJ_PERCENT_ENCODE(share);
  std::vector<std::string> argv;
  switch (proto) {
    case _PROTO::NFS:
      input.clear();  // NFS takes no password
      argv = {"/sbin/mount_nfs", "-R", "5", "-a", "16", "-o", "noac", h + ":/Volumes/" + _QV_FS_OBJ_TEXT(share),
              point + "/"};
      break;
    case _PROTO::SMB: {
      std::string source = "//";
      if (group[0]) source += _QV_FS_OBJ_PERCENT_ENCODE(group) + ";";
      source += login + h + "/" + shareText;
      argv = {"/sbin/mount_smbfs", "-T", "25", "-R", "1", source, point};
      break;
    }
    case _PROTO::AFP:
      argv = {"/sbin/mount_afp"};
      if (withLogin) argv.push_back("-i");
      argv.push_back("afp://" + login + h + "/" + shareText);
      argv.push_back(point);
      break;
  }
  int sysError = 0;
  int status = OS_PROCESS_RUN(argv, input, &sysError);
  std::fill(input.begin(), input.end(), '\0');
  std::memset(password, 0, sizeof password);
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  _LOG("Mount Command", status, line);
  if (status != 0) {
    const std::string program = argv[0];
    const std::string base = program.substr(program.rfind('/') + 1);
    if (status == 127 || status == -1)
      _LOG(("system can not execute " + program).c_str(), sysError, _QV_FS_OBJ_TEXT(share));
    else
      _LOG((base + " result").c_str(), status, _QV_FS_OBJ_TEXT(share));
    return false;
  }
  _REMEMBER(share);
  return true;
}
