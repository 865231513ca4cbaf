// The system log through syslog(3).
#include "platform/os_syslog.h"

#include <syslog.h>

#include <mutex>

namespace {
std::mutex gLock;
OSSYSLOGSINK gSink = nullptr;
void* gRefcon = nullptr;
}  // namespace

void OS_SYSLOG(const std::string& identity, const std::string& text) {
  std::lock_guard<std::mutex> g(gLock);
  if (gSink) {
    gSink(identity, text, gRefcon);
    return;
  }
  // openlog keeps the identity pointer: it must live until closelog.
  openlog(identity.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
  syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
  closelog();
}

void OS_SYSLOG_SET_SINK(OSSYSLOGSINK sink, void* refcon) {
  std::lock_guard<std::mutex> g(gLock);
  gSink = sink;
  gRefcon = refcon;
}
