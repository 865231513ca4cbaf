// The clock chain's own logging layer and its locks. Log callers (objects known by an opaque key)
// reach log listeners through a matrix of crosspoints, each a set of levels; a line goes to every
// enabled listener whose crosspoint and own level set both hold one of its levels, and a line that
// nobody wants is dropped after one test of the global level set, before it is formatted or
// stamped. CQvCoreLogListener forwards lines into the framework message log.
//
// Lock order: a caller that logs while it holds a lock of its own (the time keeper does, inside
// its region) takes the router's lock second and the message log's queue third; the message log
// reads the framework clock with no lock of its own held, so a clock source that takes the
// caller's lock again re-enters it on the same thread and merely waits on another.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "clock/real_time.h"
#include "platform/os_thread.h"

// Log levels, as a set.
enum ELogBitmap : std::uint32_t {
  kLogNone = 0,
  kLogError = 1,
  kLogWarning = 2,
  kLogInfo = 4,
  kLogDebug = 8,
  kLogAll = 15,
};

// One operating-system critical region, re-entrant for the thread that holds it. It has no enter
// or leave of its own: its user enters Region() directly.
class CSimpleLock {
 public:
  CSimpleLock(bool ownsRegion, std::uint32_t waitValue);
  virtual ~CSimpleLock();
  CSimpleLock(const CSimpleLock&) = delete;
  CSimpleLock& operator=(const CSimpleLock&) = delete;

  // Makes a new region (deleting one made before).
  void Initialize(std::uint32_t waitValue);
  // Deletes the region made by Initialize.
  void Finish();

  bool HasRegion() const { return m_RegionCreated; }
  OS_LOCK Region() const { return m_Region; }

 private:
  bool m_OwnsRegion;
  std::uint32_t m_WaitValue;  // kept as given; nothing waits with a limit
  OS_LOCK m_Region = 0;
  bool m_RegionCreated = false;
};

// The router's reader/writer lock: one recursive mutex behind both sides, since the writer side
// calls lookups that take the reader side again on the same thread.
class CReadWriteLock {
 public:
  CReadWriteLock();
  virtual ~CReadWriteLock();
  void LockReader() const { m_Mutex.lock(); }
  void ReleaseReader() const { m_Mutex.unlock(); }
  void LockWriter() const { m_Mutex.lock(); }
  void ReleaseWriter() const { m_Mutex.unlock(); }

 private:
  mutable std::recursive_mutex m_Mutex;
  CSimpleLock m_Lock;
};

// Base of all listeners: registers with the router when made, leaves it when destroyed.
class CLogListener {
 public:
  CLogListener();
  virtual ~CLogListener();
  CLogListener(const CLogListener&) = delete;
  CLogListener& operator=(const CLogListener&) = delete;

  // One line: the caller's key, when it was logged, the level names joined by "," (only the
  // levels that reach this listener), the caller's name and the text.
  virtual void Log(const void* caller, const CRealTime& time, const char* levels, const char* callerName,
                   const char* text);

  CStdString m_Name;     // "Log Listener" unless a derived class names itself
  ELogBitmap m_Bitmap;   // the levels this listener accepts at all; all four unless changed
};

// Forwards every line into the framework message log as "<caller>, <text>".
class CQvCoreLogListener : public CLogListener {
 public:
  CQvCoreLogListener();
  void Log(const void* caller, const CRealTime& time, const char* levels, const char* callerName,
           const char* text) override;
  // The one instance, made on first use and kept for the life of the process.
  static CQvCoreLogListener& Get();
};

struct CCallerInfo {
  const void* m_Key;  // compared by identity, never dereferenced
  CStdString m_Name;
  ELogBitmap m_DefaultBitmap;  // what each new crosspoint of this caller starts with
  bool m_Enabled;
  ELogBitmap m_CachedBitmap;  // what the enabled listeners would take of this caller; 0 when disabled
};

struct CListenerInfo {
  CLogListener* m_Listener;  // not owned
  bool m_Enabled;
};

class CLogRouter {
 public:
  // The one router, made on first use with its five predefined callers.
  static CLogRouter& Get();
  static CLogRouter* m_pLogRouter;

  int AddCaller(void* key, const char* name, ELogBitmap defaultBitmap, bool enabled, const void* copyFrom);
  bool RemoveCaller(void* key);
  int AddListener(CLogListener* listener);
  bool RemoveListener(CLogListener* listener);
  int GetCallerIndex(const void* key, bool lock = true) const;
  int GetListenerIndex(const CLogListener* listener, bool lock = true) const;
  bool IsAnyBodyInterested(ELogBitmap levels, const void* key) const;
  void SetAllCrossPoints(ELogBitmap levels);
  ELogBitmap GetGlobalBitmap();
  void UpdateCallerCachedBitmap(int index);
  void Log(const void* key, ELogBitmap levels, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // The crosspoint of a caller and a listener; 0 for indexes outside the tables.
  ELogBitmap GetCrossPoint(int caller, int listener) const;
  // The cached level set of a caller; 0 for an index outside the table.
  ELogBitmap GetCallerCachedBitmap(int caller) const;

#ifdef TAVIK_TEST_SEAMS
  // How many lines were formatted, so tests can tell that a line nobody wanted cost nothing.
  std::uint64_t GetFormatCount() const { return m_FormatCount; }
#endif

 private:
  CLogRouter();
  ~CLogRouter();

  std::vector<CCallerInfo> m_Callers;
  std::vector<CListenerInfo> m_Listeners;
  std::vector<std::vector<ELogBitmap>> m_CrossPoints;
  CReadWriteLock m_Lock;
  ELogBitmap m_GlobalBitmap = kLogNone;
  bool m_GlobalBitmapDirty = true;
#ifdef TAVIK_TEST_SEAMS
  std::uint64_t m_FormatCount = 0;
#endif
};

// Holds four texts of the program's identity for the log; nothing sets them, so the tag of
// forwarded messages is empty.
class CApplicationManager {
 public:
  static CApplicationManager& Get();
  static CApplicationManager* m_pApplicationManager;
  virtual ~CApplicationManager() = default;
  CStdString m_Strings[4];
};

// Of the data-array class only its class-wide memory lock lives on: made once with a region of
// its own.
class CDataArray {
 public:
  static CSimpleLock& MemoryLock();
};
