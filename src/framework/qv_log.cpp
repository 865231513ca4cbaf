// Log files, in their first form: objects are handed out and disposed, but lines written to them
// go nowhere until the file layer carries them. The calls stay as they are.
#include "framework/qv_log.h"

#include <cstring>
#include <set>

namespace {
std::set<u32> gLogs;
u32 gNextLog = 1;
}  // namespace

bool QV_LOG_SETTINGS_INIT(QVLOGSETTINGS* settings) {
  if (!settings) return false;
  std::memset(settings, 0, sizeof *settings);
  return true;
}

u32 QV_LOG_NEW(const QVLOGSETTINGS* settings, u32, u32, u32) {
  if (!settings) return 0;
  u32 id = gNextLog++;
  gLogs.insert(id);
  return id;
}

bool QV_LOG_WRITE_STRING(u32 id, ConstStringPtr line) { return line && gLogs.count(id); }

void QV_LOG_DISPOSE(u32 id, u8) { gLogs.erase(id); }
