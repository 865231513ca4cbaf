// Other programs over the process runner: documents are opened with "xdg-open" (printed with
// "lp"), applications are started in a session of their own with "setsid -f" so that the server
// never waits for them, and running processes are found in the host's process table.
#include "framework/qv_proc.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_ui_services.h"
#include "framework/tools.h"
#include "platform/os_files.h"
#include "platform/os_process.h"
#include "platform/os_proclist.h"

namespace {

struct Launched {
  u32 id;
  QVPSN psn;
};
std::vector<Launched> gLaunched;

// The runner starts programs by path; a bare name is looked up on PATH as a shell would.
std::string _PROGRAM(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string("/usr/bin/") + name;
}

// The host path of an existing item, made absolute and free of links.
bool _REAL_PATH(const QVFSSPEC* spec, std::string* out) {
  std::string path;
  if (!spec || !FT_SPEC_TO_HOST_PATH(spec, &path)) return false;
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return false;
  *out = real;
  return true;
}

bool _RUN(const std::vector<std::string>& argv) { return OS_PROCESS_RUN(argv, std::string(), nullptr) == 0; }

// Starts the program detached (with its arguments) and notes its process once it shows.
bool _START(const std::string& app, const std::string& document, QVFSSPEC* application, QVPSN* psn) {
  std::vector<std::string> argv = {_PROGRAM("setsid"), "-f", app};
  if (!document.empty()) argv.push_back(document);
  if (!_RUN(argv)) return false;
  QVPSN found{};
  QV_PROC_MAC_FIND_PROCESS(0, 0, application, &found);
  if (psn) *psn = found;
  return true;
}

u32 _REMEMBER(const QVPSN& psn) {
  u32 id = GET_UID();
  gLaunched.push_back({id, psn});
  return id;
}

u32 _BE32(const std::uint8_t* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

}  // namespace

u32 QV_PROC_LAUNCH(QVFSSPEC* application, QVFSSPEC* document, u16 mode, u8* failed, u32 flags) {
  if (failed) *failed = 1;
  const u8 background = (flags & kQV_PROC_BACKGROUND) ? 1 : 0;
  QVPSN psn{};
  std::string app;
  switch (mode) {
    case kQV_PROC_DOC:
      if (document && _QV_PROC_LAUNCH_DOC(document) && failed) *failed = 0;
      return 0;
    case kQV_PROC_DOC_APP:
      if (!application || !document || !_QV_PROC_MAC_LAUNCH_DOC_WITH_APP(application, document, &psn, background))
        return 0;
      break;
    case kQV_PROC_APP:
      // Programs here have no front or back; a background launch is the same launch.
      if (!application || !_REAL_PATH(application, &app) || !_START(app, std::string(), application, &psn))
        return 0;
      break;
    default:
      return 0;
  }
  if (failed) *failed = 0;
  return _REMEMBER(psn);
}

bool QV_PROC_GET_PSN(u32 id, QVPSN* psn) {
  for (const Launched& l : gLaunched) {
    if (l.id != id) continue;
    if (psn) *psn = l.psn;
    return true;
  }
  return false;
}

bool _QV_PROC_LAUNCH_DOC(QVFSSPEC* document) { return _QV_PROC_MAC_LAUNCH_OR_PRINT_DOC(document, 0); }

bool _QV_PROC_MAC_LAUNCH_OR_PRINT_DOC(QVFSSPEC* document, u8 print) {
  std::string path;
  if (!_REAL_PATH(document, &path)) return false;
  return _RUN({_PROGRAM(print ? "lp" : "xdg-open"), path});
}

bool _QV_PROC_MAC_LAUNCH_DOC_WITH_APP(QVFSSPEC* application, QVFSSPEC* document, QVPSN* psn, u8 background) {
  (void)background;
  std::string doc, app;
  if (!_REAL_PATH(document, &doc)) {
    // The document cannot be named to another program.
    Str255 text;
    QV_PSTR_FROM_C(text, "PROCESS: Alias Error");
    if (QV_UI()->alert) QV_UI()->alert(text);
    return false;
  }
  if (!_REAL_PATH(application, &app)) return false;
  QVPSN running{};
  if (QV_PROC_MAC_FIND_PROCESS(0, 0, application, &running)) {
    // A running program takes a document given on a new command line (desktop programs hand it to
    // the instance that runs); we do not wait for it.
    if (!_RUN({_PROGRAM("setsid"), "-f", app, doc})) return false;
    if (psn) *psn = running;
    return true;
  }
  return _START(app, doc, application, psn);
}

bool QV_PROC_MAC_FIND_PROCESS(u32 type, u32 signature, QVFSSPEC* application, QVPSN* psn) {
  if (!psn || (!type && !signature && !application)) return false;
  std::string app;
  if (application && !_REAL_PATH(application, &app)) return false;
  for (const OS_PROC_ENTRY& p : OS_PROC_LIST()) {
    if (p.executable.empty()) continue;
    bool match = false;
    if (application) {
      // Same folder and the same name, compared exactly.
      match = p.executable == app;
    } else {
      OS_CATINFO info{};
      if (OS_FILE_INFO(p.executable, &info, true) == kOS_NO_ERR && info.hasFinderInfo) {
        const u32 fileType = _BE32(info.finderInfo), creator = _BE32(info.finderInfo + 4);
        match = (signature && creator == signature) || (type && fileType == type);
      }
    }
    if (match) {
      *psn = QVPSN{0, u32(p.pid)};
      return true;
    }
  }
  return false;
}
