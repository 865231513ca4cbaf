// The log router and its listeners, the two lock classes and the core's other singletons. The
// singletons are function-local statics: each is made on first use, from whichever thread comes
// first, and a listener made after the router is destroyed before it.
#include "clock/log_router.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/qv_core_error.h"

// Decides which log lines reach which listeners and delivers them. Listeners register themselves
// on construction, callers under a key; a matrix with one row per caller and one column per
// listener holds the levels allowed between them. From it a level set is cached per caller, and
// the union of those sets for the whole router, which Log tests before it dispatches. Rows and
// columns must stay aligned with the caller and listener tables, so both change together under the
// router's lock.
CLogRouter* CLogRouter::m_pLogRouter = nullptr;
CApplicationManager* CApplicationManager::m_pApplicationManager = nullptr;

namespace {

constexpr std::size_t kLineBuffer = 1024;  // a formatted line keeps at most 1022 characters
constexpr std::size_t kLineKeep = 1022;

// The position in this table is the key under which the router's constructor registers the name,
// so the order matters.
const char* const LogIDText[] = {"Unknown", "Data File", "Ring Buffer", "Image Global", "Cryptography"};

// The level names of a set, in the order Error, Warning, Info, Debug, joined by ",".
CStdString _LEVEL_TEXT(std::uint32_t levels) {
  static const char* const kNames[] = {"Error", "Warning", "Info", "Debug"};
  CStdString text;
  for (int i = 0; i < 4; ++i) {
    // Bit i of the set selects name i: 5 (binary 0101) gives "Error,Info", and 0 gives an empty
    // text.
    if (!(levels & (1u << i))) continue;
    if (!text.empty()) text += ',';
    text += kNames[i];
  }
  return text;
}

// Scoped sides of the router's lock.
struct ReaderSide {
  const CReadWriteLock& l;
  explicit ReaderSide(const CReadWriteLock& lock) : l(lock) { l.LockReader(); }
  ~ReaderSide() { l.ReleaseReader(); }
};
struct WriterSide {
  const CReadWriteLock& l;
  explicit WriterSide(const CReadWriteLock& lock) : l(lock) { l.LockWriter(); }
  ~WriterSide() { l.ReleaseWriter(); }
};

}  // namespace

// ---- locks ----

CSimpleLock::CSimpleLock(bool ownsRegion, std::uint32_t waitValue) : m_OwnsRegion(ownsRegion), m_WaitValue(waitValue) {
  if (ownsRegion) m_RegionCreated = false;
}

// Deletes the region only for an owning lock; with ownsRegion false, whoever called Initialize
// must also call Finish.
CSimpleLock::~CSimpleLock() {
  if (m_OwnsRegion && m_RegionCreated) {
    OS_LOCK_DELETE(m_Region);
    m_Region = 0;
    m_RegionCreated = false;
  }
}

void CSimpleLock::Initialize(std::uint32_t waitValue) {
  m_WaitValue = waitValue;
  if (m_RegionCreated) OS_LOCK_DELETE(m_Region);
  m_Region = OS_REGION_NEW();
  // A zero handle counts as no region, so HasRegion reports whether the creation succeeded.
  m_RegionCreated = m_Region != 0;
}

void CSimpleLock::Finish() {
  // Makes a repeated call, or one without Initialize, do nothing.
  if (!m_RegionCreated) return;
  OS_LOCK_DELETE(m_Region);
  m_Region = 0;
  m_RegionCreated = false;
}

CReadWriteLock::CReadWriteLock() : m_Lock(true, 4000) {}
CReadWriteLock::~CReadWriteLock() = default;

// ---- listeners ----

CLogListener::CLogListener() : m_Name("Log Listener"), m_Bitmap(kLogAll) { CLogRouter::Get().AddListener(this); }

CLogListener::~CLogListener() { CLogRouter::Get().RemoveListener(this); }

void CLogListener::Log(const void*, const CRealTime&, const char*, const char*, const char*) {}

CQvCoreLogListener::CQvCoreLogListener() { m_Name = "QvCore Logger"; }

CQvCoreLogListener& CQvCoreLogListener::Get() {
  // The base constructor calls CLogRouter::Get before this object is complete, so the router
  // outlives it and the destructor can still unregister.
  static CQvCoreLogListener listener;
  return listener;
}

void CQvCoreLogListener::Log(const void*, const CRealTime&, const char* levels, const char* callerName,
                             const char* text) {
  // The framework stamps the message itself; the router's time is not needed.
  CStdString line = callerName ? callerName : "";
  line += ", ";
  line += text ? text : "";
  Str255 where;
  where[0] = u8(line.size() > 255 ? 255 : line.size());
  // A Str255 holds its length in byte 0 and the text from byte 1, so a line of 300 characters is
  // cut to 255.
  std::memcpy(where + 1, line.data(), where[0]);
  const CStdString& tagText = CApplicationManager::Get().m_Strings[2];
  Str15 tag;
  tag[0] = u8(tagText.size() > 15 ? 15 : tagText.size());
  std::memcpy(tag + 1, tagText.data(), tag[0]);
  // One line may carry several levels, and the most severe decides: "Error,Info" is passed on with
  // -1 and 0, as an error.
  const bool error = levels && std::strstr(levels, "Error");
  const bool warning = levels && std::strstr(levels, "Warning");
  const bool info = levels && std::strstr(levels, "Info");
  QV_CORE_MESSAGE(where, error ? -1 : 0, nullptr, tag, 0, error || warning ? 0 : info ? 1 : 3);
}

// ---- router ----

CLogRouter& CLogRouter::Get() {
  static CLogRouter router;
  return router;
}

CLogRouter::CLogRouter() {
  m_pLogRouter = this;
  // The small integers serve only as identities. AddCaller is called on this object directly,
  // because Get would re-enter the initialization of its own static.
  for (std::uintptr_t key = 0; key < 5; ++key)
    AddCaller(reinterpret_cast<void*>(key), LogIDText[key], kLogError, true, nullptr);
}

CLogRouter::~CLogRouter() {
  for (std::uintptr_t key = 0; key < 5; ++key) RemoveCaller(reinterpret_cast<void*>(key));
  m_pLogRouter = nullptr;
}

int CLogRouter::AddCaller(void* key, const char* name, ELogBitmap defaultBitmap, bool enabled, const void* copyFrom) {
  WriterSide w(m_Lock);
  CCallerInfo info{key, name ? name : "", defaultBitmap, enabled, kLogNone};
  int index = GetCallerIndex(key);
  if (index >= 0) {
    // A known key keeps its index and its row of crosspoints; only the caller's details are
    // replaced.
    m_Callers[std::size_t(index)] = info;
  } else {
    m_Callers.push_back(info);
    // The new row needs one entry per listener already registered, or later column indexes would
    // miss.
    m_CrossPoints.emplace_back(m_Listeners.size(), defaultBitmap);
    index = int(m_Callers.size()) - 1;
  }
  // The copied row replaces the defaults; an unknown source leaves the row alone. Null means no
  // copy, so the predefined caller with key 0 cannot be a source.
  if (copyFrom) {
    const int from = GetCallerIndex(copyFrom);
    if (from >= 0 && from != index) m_CrossPoints[std::size_t(index)] = m_CrossPoints[std::size_t(from)];
  }
  UpdateCallerCachedBitmap(index);
  // Needed even after the update above: replacing a caller reset its cached set to 0, so if the
  // new result is also 0 the update sees no change and the global set would keep the old levels.
  m_GlobalBitmapDirty = true;
  return index;
}

bool CLogRouter::RemoveCaller(void* key) {
  WriterSide w(m_Lock);
  const int index = GetCallerIndex(key);
  if (index < 0) return false;
  // Later callers move down by one, so indexes obtained earlier no longer hold.
  m_Callers.erase(m_Callers.begin() + index);
  m_CrossPoints.erase(m_CrossPoints.begin() + index);
  m_GlobalBitmapDirty = true;
  return true;
}

int CLogRouter::AddListener(CLogListener* listener) {
  WriterSide w(m_Lock);
  // The listener may still be in its base constructor: nothing here calls it.
  const int index = GetListenerIndex(listener);
  if (index >= 0) {
    m_Listeners[std::size_t(index)] = CListenerInfo{listener, true};
    return index;
  }
  m_Listeners.push_back(CListenerInfo{listener, true});
  for (std::size_t i = 0; i < m_Callers.size(); ++i) {
    m_CrossPoints[i].push_back(m_Callers[i].m_DefaultBitmap);
    // Reads the listener's m_Bitmap, which is already set because the initializer list runs before
    // the constructor body that registers it.
    UpdateCallerCachedBitmap(int(i));
  }
  return int(m_Listeners.size()) - 1;
}

bool CLogRouter::RemoveListener(CLogListener* listener) {
  WriterSide w(m_Lock);
  const int index = GetListenerIndex(listener);
  if (index < 0) return false;
  m_Listeners.erase(m_Listeners.begin() + index);
  for (std::size_t i = 0; i < m_Callers.size(); ++i) {
    // Removes the same column from the row before its cache is recomputed, so that entry j again
    // belongs to listener j.
    m_CrossPoints[i].erase(m_CrossPoints[i].begin() + index);
    UpdateCallerCachedBitmap(int(i));
  }
  return true;
}

int CLogRouter::GetCallerIndex(const void* key, bool) const {
  ReaderSide r(m_Lock);
  for (std::size_t i = 0; i < m_Callers.size(); ++i)
    if (m_Callers[i].m_Key == key) return int(i);
  return -1;
}

int CLogRouter::GetListenerIndex(const CLogListener* listener, bool) const {
  ReaderSide r(m_Lock);
  for (std::size_t i = 0; i < m_Listeners.size(); ++i)
    if (m_Listeners[i].m_Listener == listener) return int(i);
  return -1;
}

bool CLogRouter::IsAnyBodyInterested(ELogBitmap levels, const void* key) const {
  // The global set may need recomputing, which a const method cannot do, hence the cast. Passing
  // this test only shows that some caller is wanted; the test below decides for this key.
  if (!(const_cast<CLogRouter*>(this)->GetGlobalBitmap() & levels)) return false;
  ReaderSide r(m_Lock);
  const int index = GetCallerIndex(key);
  return index >= 0 && (m_Callers[std::size_t(index)].m_CachedBitmap & levels) != 0;
}

// Overwrites the existing crosspoints only; callers and listeners added later still start from the
// caller's default set.
void CLogRouter::SetAllCrossPoints(ELogBitmap levels) {
  WriterSide w(m_Lock);
  for (auto& row : m_CrossPoints)
    for (auto& point : row) point = levels;
  for (std::size_t i = 0; i < m_Callers.size(); ++i) UpdateCallerCachedBitmap(int(i));
}

ELogBitmap CLogRouter::GetGlobalBitmap() {
  {
    ReaderSide r(m_Lock);
    if (!m_GlobalBitmapDirty) return m_GlobalBitmap;
  }
  WriterSide w(m_Lock);
  // Tested again because another thread may have done the work between the two locks. Callers with
  // cached sets 1 and 6 give 7.
  if (m_GlobalBitmapDirty) {
    std::uint32_t all = 0;
    for (const auto& c : m_Callers) all |= c.m_CachedBitmap;
    m_GlobalBitmap = ELogBitmap(all);
    m_GlobalBitmapDirty = false;
  }
  return m_GlobalBitmap;
}

void CLogRouter::UpdateCallerCachedBitmap(int index) {
  WriterSide w(m_Lock);
  if (index < 0 || std::size_t(index) >= m_Callers.size()) return;
  CCallerInfo& caller = m_Callers[std::size_t(index)];
  std::uint32_t cached = 0;
  if (caller.m_Enabled) {
    const auto& row = m_CrossPoints[std::size_t(index)];
    // With crosspoints 15 and 1 and listener sets 2 and 15, the caller's cached set becomes 2 | 1
    // = 3. A later change to a listener's m_Bitmap counts only after this runs again.
    for (std::size_t j = 0; j < m_Listeners.size(); ++j)
      if (m_Listeners[j].m_Enabled) cached |= row[j] & m_Listeners[j].m_Listener->m_Bitmap;
  }
  if (cached != caller.m_CachedBitmap) {
    caller.m_CachedBitmap = ELogBitmap(cached);
    m_GlobalBitmapDirty = true;
  }
}

ELogBitmap CLogRouter::GetCrossPoint(int caller, int listener) const {
  ReaderSide r(m_Lock);
  if (caller < 0 || std::size_t(caller) >= m_CrossPoints.size()) return kLogNone;
  const auto& row = m_CrossPoints[std::size_t(caller)];
  if (listener < 0 || std::size_t(listener) >= row.size()) return kLogNone;
  return row[std::size_t(listener)];
}

ELogBitmap CLogRouter::GetCallerCachedBitmap(int caller) const {
  ReaderSide r(m_Lock);
  if (caller < 0 || std::size_t(caller) >= m_Callers.size()) return kLogNone;
  return m_Callers[std::size_t(caller)].m_CachedBitmap;
}

void CLogRouter::Log(const void* key, ELogBitmap levels, const char* format, ...) {
  if (!(GetGlobalBitmap() & levels)) return;
  // Held until all listeners have returned, which keeps the references below valid. The lock is
  // re-entrant, so a listener must not add or remove callers or listeners from within its Log.
  ReaderSide r(m_Lock);
  int index = GetCallerIndex(key);
  if (index < 0) {
    // An unregistered key drops the line, except null, which falls back to the first caller in the
    // table.
    if (key || m_Callers.empty()) return;
    index = 0;
  }
  const CCallerInfo& caller = m_Callers[std::size_t(index)];
  if (!(caller.m_CachedBitmap & levels) || !caller.m_Enabled) return;
  const CRealTime now = CRealTime::GetTheCurrentTime();
  char text[kLineBuffer];
  va_list args;
  va_start(args, format);
  // The size passed is 1023 and includes the terminating zero, so longer text is cut at 1022
  // characters.
  if (format) std::vsnprintf(text, kLineKeep + 1, format, args);
  else text[0] = 0;
  va_end(args);
#ifdef TAVIK_TEST_SEAMS
  ++m_FormatCount;
#endif
  const auto& row = m_CrossPoints[std::size_t(index)];
  for (std::size_t j = 0; j < m_Listeners.size(); ++j) {
    const CListenerInfo& l = m_Listeners[j];
    if (!l.m_Enabled) continue;
    // For levels 5, a crosspoint of 15 and a listener set of 3, m is 1: this listener is told only
    // "Error".
    const std::uint32_t m = row[j] & l.m_Listener->m_Bitmap & levels;
    // The level text lives only until the call returns, and the line and time are locals, so a
    // listener must copy what it keeps.
    if (m) l.m_Listener->Log(caller.m_Key, now, _LEVEL_TEXT(m).c_str(), caller.m_Name.c_str(), text);
  }
}

// ---- other singletons ----

CApplicationManager& CApplicationManager::Get() {
  struct Made : CApplicationManager {
    // Sets the static pointer during construction, so it stays null until the first Get.
    Made() { m_pApplicationManager = this; }
  };
  static Made manager;
  return manager;
}

CSimpleLock& CDataArray::MemoryLock() {
  struct Holder {
    CSimpleLock lock{false, 4000};
    Holder() { lock.Initialize(4000); }
    // The lock was made with ownsRegion false, so its own destructor would leave the region
    // behind.
    ~Holder() { lock.Finish(); }
  };
  static Holder holder;
  return holder.lock;
}
