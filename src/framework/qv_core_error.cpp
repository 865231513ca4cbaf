// The message log, in its first form: entries are queued from any thread and written, one per idle
// pass, as one line to standard error. The full log (ring, system log, log files) replaces the
// output side; the calls stay as they are.
#include "framework/qv_core_error.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "framework/qv_app.h"

namespace {

struct Entry {
  i32 code;
  std::string where, text, tag;
};

std::mutex gLock;
std::deque<Entry> gQueue;
QVLOGTAP gTap = nullptr;
void* gTapRefcon = nullptr;
constexpr std::size_t kMaxWaiting = 5000;

std::string _P2S(ConstStringPtr s) { return s ? std::string(reinterpret_cast<const char*>(s + 1), s[0]) : std::string(); }

}  // namespace

void QV_CORE_MESSAGE(ConstStringPtr where, i32 code, ConstStringPtr text, ConstStringPtr tag, u32 flags,
                     u32 level) {
  (void)flags;
  (void)level;
  Entry e{code, where ? _P2S(where) : std::string("-"), _P2S(text), _P2S(tag).substr(0, 15)};
  std::lock_guard<std::mutex> g(gLock);
  if (gQueue.size() > kMaxWaiting) return;
  gQueue.push_back(std::move(e));
}

void QV_CORE_ERROR(ConstStringPtr where, i32 code, ConstStringPtr text) {
  static const u8 kNoInfo[] = "\x07No Info";
  if (!where || where[0] == 0) where = kNoInfo;
  QV_CORE_MESSAGE(where, code, text, nullptr, 0, code < 0 ? 0 : 1);
}

void QV_CORE_MESSAGE_C(const char* where, i32 code, const char* text, const char* tag, u32 flags,
                       u32 level) {
  Str255 w, t, g;
  QV_PSTR_FROM_C(w, where);
  QV_PSTR_FROM_C(t, text);
  QV_PSTR_FROM_C(g, tag, 15);
  QV_CORE_MESSAGE(where ? w : nullptr, code, text ? t : nullptr, tag ? g : nullptr, flags, level);
}

void QV_CORE_ERROR_C(const char* where, i32 code, const char* text) {
  Str255 w, t;
  QV_PSTR_FROM_C(w, where);
  QV_PSTR_FROM_C(t, text);
  QV_CORE_ERROR(where ? w : nullptr, code, text ? t : nullptr);
}

void _QV_CORE_ERROR_IDLE() {
  Entry e;
  {
    std::lock_guard<std::mutex> g(gLock);
    if (gQueue.empty()) return;
    e = std::move(gQueue.front());
    gQueue.pop_front();
  }
  if (!ap.running) return;
  std::string line = e.where;
  if (e.code) line += " [" + std::to_string(e.code) + "]";
  if (!e.text.empty()) line += " - " + e.text;
  if (!e.tag.empty()) line += " in " + e.tag;
  if (line.size() > 255) line.resize(255);
  Str255 p;
  p[0] = u8(line.size());
  std::memcpy(p + 1, line.data(), line.size());
  if (ap.hook && ap.hook(15, u32(e.code) & 0xFFFF, 0, u32(i16(e.code)), u32(i16(e.code)), p)) return;
  if (gTap) gTap(p, e.code, gTapRefcon);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void _QV_CORE_ERROR_KILL() {
  std::lock_guard<std::mutex> g(gLock);
  gQueue.clear();
}

void QV_CORE_ERROR_WIND_SETUP(i32 on) { (void)on; }

// The log file comes with the log-file module; until then lines go to standard error only.
void QV_CORE_ERROR_FILE_SETUP(const void* logSettings, u8 on) {
  (void)logSettings;
  (void)on;
}

void QV_CORE_ERROR_SET_TAP(QVLOGTAP tap, void* refcon) {
  gTap = tap;
  gTapRefcon = refcon;
}
