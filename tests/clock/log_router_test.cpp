// The log router: predefined callers, crosspoints and level texts, re-registration, removal, the
// cost of an unwanted line, and the listener that forwards into the framework message log.
#include <gtest/gtest.h>

#include <string>

#include "clock/log_router.h"
#include "clock_fixture.h"

namespace {

// Registers callers and listeners with the log router, logs lines, and compares what a listener
// took with what its levels should let through. A caller is known by a pointer key, usually the
// address of a local, and constructing a listener is enough to register it. One level set per
// caller and listener pair, the crosspoint, decides what passes. The router outlives each test, so
// the tests remove the callers they add, while the fixtures reset the crosspoints. Key makes the
// small integer keys of the predefined callers.
void* Key(std::uintptr_t k) { return reinterpret_cast<void*>(k); }

TEST_F(RouterFixture, FivePredefinedCallers) {
  RecordingListener listener;
  const char* names[] = {"Unknown", "Data File", "Ring Buffer", "Image Global", "Cryptography"};
  for (std::uintptr_t k = 0; k < 5; ++k) {
    EXPECT_EQ(router.GetCallerIndex(Key(k)), int(k));
    router.Log(Key(k), kLogError, "line %d", int(k));
    router.Log(Key(k), kLogWarning, "not wanted");  // their crosspoints start at errors only
  }
  router.Log(nullptr, kLogError, "no key");     // a NULL key speaks as caller 0
  router.Log(Key(77), kLogError, "stranger");  // an unknown key is dropped
  const auto lines = listener.Take();
  // Five errors from the loop plus the NULL key's line. The five warnings and the line under key
  // 77 have to be missing.
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(lines[k].name, names[k]);
    EXPECT_EQ(lines[k].levels, "Error");
    EXPECT_EQ(lines[k].text, "line " + std::to_string(k));
    EXPECT_EQ(lines[k].caller, Key(k));
  }
  EXPECT_EQ(lines[5].name, "Unknown");
  EXPECT_EQ(lines[5].text, "no key");
}

TEST_F(RouterFixture, LevelTextListsWhatIsAskedOpenAndAccepted) {
  int key = 0;
  router.AddCaller(&key, "Probe", kLogError, true, nullptr);
  RecordingListener listener;
  router.SetAllCrossPoints(kLogAll);
  // The level text is the overlap of what is asked, what the crosspoint opens and what the
  // listener accepts. Crosspoints are fully open here, so a listener for Error and Info that is
  // asked for everything gets "Error,Info". Asked for Warning and Debug, it has no overlap and
  // gets no line at all.
  struct Case {
    std::uint32_t listenerLevels, asked;
    const char* text;  // "" for no line
  } cases[] = {
      {kLogAll, kLogWarning, "Warning"},
      {kLogAll, kLogError | kLogInfo, "Error,Info"},
      {kLogAll, kLogAll, "Error,Warning,Info,Debug"},
      {kLogError | kLogInfo, kLogAll, "Error,Info"},
      {kLogError | kLogInfo, kLogWarning | kLogDebug, ""},
      {kLogNone, kLogAll, ""},
  };
  for (const Case& c : cases) {
    listener.m_Bitmap = ELogBitmap(c.listenerLevels);
    router.SetAllCrossPoints(kLogAll);  // recomputes the cached sets for the new listener levels
    router.Log(&key, ELogBitmap(c.asked), "x");
    const auto lines = listener.Take();
    if (*c.text) {
      ASSERT_EQ(lines.size(), 1u) << c.text;
      EXPECT_EQ(lines[0].levels, c.text);
    } else {
      EXPECT_TRUE(lines.empty()) << c.listenerLevels << " " << c.asked;
    }
  }
  router.RemoveCaller(&key);
}

TEST_F(RouterFixture, NewListenerStartsWithEachCallersDefault) {
  int key = 0;
  const int caller = router.AddCaller(&key, "Probe", ELogBitmap(kLogError | kLogWarning), true, nullptr);
  RecordingListener listener;
  const int index = router.GetListenerIndex(&listener);
  ASSERT_GE(index, 0);
  EXPECT_EQ(router.GetCrossPoint(caller, index), kLogError | kLogWarning);
  EXPECT_EQ(router.GetCrossPoint(0, index), kLogError);
  // Info is outside the Error and Warning default, so only the warning after it arrives.
  router.Log(&key, kLogInfo, "info");
  router.Log(&key, kLogWarning, "warning");
  const auto lines = listener.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "warning");
  // Registering again changes nothing but the enabled flag.
  router.SetAllCrossPoints(kLogDebug);
  EXPECT_EQ(router.AddListener(&listener), index);
  // Still Debug: if the second registration had started the listener afresh, the caller's Error
  // and Warning default would be back.
  EXPECT_EQ(router.GetCrossPoint(caller, index), kLogDebug);
  router.RemoveCaller(&key);
}

TEST_F(RouterFixture, ReRegisteringACallerKeepsItsCrosspoints) {
  int a = 0, b = 0;
  const int ia = router.AddCaller(&a, "First", kLogError, true, nullptr);
  RecordingListener listener;
  const int li = router.GetListenerIndex(&listener);
  router.SetAllCrossPoints(kLogAll);
  // The same key keeps its index and takes the new name. The Debug default passed here does not
  // touch the open crosspoint, which is why the Info line below still gets through.
  EXPECT_EQ(router.AddCaller(&a, "Renamed", kLogDebug, true, nullptr), ia);
  EXPECT_EQ(router.GetCrossPoint(ia, li), kLogAll);
  router.Log(&a, kLogInfo, "hello");
  auto lines = listener.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "Renamed");

  // A new caller starts at its default; copying from another takes that caller's whole row.
  const int ib = router.AddCaller(&b, "Second", kLogError, true, nullptr);
  EXPECT_EQ(router.GetCrossPoint(ib, li), kLogError);
  EXPECT_EQ(router.AddCaller(&b, "Second", kLogError, true, &a), ib);
  EXPECT_EQ(router.GetCrossPoint(ib, li), kLogAll);
  int stranger = 0;
  // Warning differs from the Error default, so a row that was reset would show. Copying from an
  // unregistered key or from the caller itself has to leave the row as it is.
  router.SetAllCrossPoints(kLogWarning);
  router.AddCaller(&b, "Second", kLogError, true, &stranger);
  router.AddCaller(&b, "Second", kLogError, true, &b);
  EXPECT_EQ(router.GetCrossPoint(ib, li), kLogWarning);

  // A disabled caller is heard by nobody.
  router.AddCaller(&b, "Second", kLogError, false, nullptr);
  // The crosspoint was Warning just before, so it is the enabled flag that empties the cached set.
  EXPECT_EQ(router.GetCallerCachedBitmap(ib), kLogNone);
  EXPECT_FALSE(router.IsAnyBodyInterested(kLogWarning, &b));
  router.Log(&b, kLogWarning, "muted");
  EXPECT_TRUE(listener.Take().empty());
  EXPECT_TRUE(router.RemoveCaller(&a));
  EXPECT_TRUE(router.RemoveCaller(&b));
  // Removing an unknown key is refused with false.
  EXPECT_FALSE(router.RemoveCaller(&b));
  EXPECT_EQ(router.GetCallerIndex(&b), -1);
}

TEST_F(RouterFixture, RemovingAListenerTakesItsLevelsAway) {
  int key = 0;
  const int caller = router.AddCaller(&key, "Debugger", kLogDebug, true, nullptr);
  // On the heap, so the test picks the moment the listener leaves. Until then it is the one that
  // keeps Debug open for this caller.
  auto* listener = new RecordingListener;
  EXPECT_EQ(router.GetCallerCachedBitmap(caller), kLogDebug);
  EXPECT_TRUE(router.GetGlobalBitmap() & kLogDebug);
  EXPECT_TRUE(router.IsAnyBodyInterested(kLogDebug, &key));
  delete listener;  // leaves the router
  EXPECT_EQ(router.GetListenerIndex(listener), -1);
  EXPECT_EQ(router.GetCallerCachedBitmap(caller), kLogNone);
  EXPECT_FALSE(router.GetGlobalBitmap() & kLogDebug);
  EXPECT_FALSE(router.IsAnyBodyInterested(kLogDebug, &key));
  RecordingListener other;
  EXPECT_FALSE(router.RemoveListener(listener));
  router.RemoveCaller(&key);
}

#ifdef TAVIK_TEST_SEAMS
TEST_F(RouterFixture, ALineNobodyWantsIsNotFormattedNorStamped) {
  int key = 0;
  router.AddCaller(&key, "Quiet", kLogError, true, nullptr);
  RecordingListener listener;
  // Both counters run on from earlier tests, so only their differences mean anything.
  const auto formats = router.GetFormatCount();
  const auto reads = CRealTime::GetReadCount();
  router.Log(&key, kLogDebug, "%s", "unwanted");
  router.Log(&key, ELogBitmap(kLogWarning | kLogInfo), "unwanted");
  EXPECT_EQ(router.GetFormatCount(), formats);
  EXPECT_EQ(CRealTime::GetReadCount(), reads);
  EXPECT_TRUE(listener.Take().empty());
  // Error is open and Debug is not. One wanted level is enough to have the line formatted once and
  // the clock read once.
  router.Log(&key, ELogBitmap(kLogError | kLogDebug), "wanted");
  EXPECT_EQ(router.GetFormatCount(), formats + 1);
  EXPECT_EQ(CRealTime::GetReadCount(), reads + 1);
  router.RemoveCaller(&key);
}
#endif

TEST_F(RouterFixture, LongLinesAreCut) {
  int key = 0;
  router.AddCaller(&key, "Long", kLogError, true, nullptr);
  RecordingListener listener;
  router.Log(&key, kLogError, "%s", std::string(2000, 'x').c_str());
  const auto lines = listener.Take();
  ASSERT_EQ(lines.size(), 1u);
  // Of 2000 characters the first 1022 arrive. The line is shortened, not dropped.
  EXPECT_EQ(lines[0].text, std::string(1022, 'x'));
  router.RemoveCaller(&key);
}

using ForwardingListener = CoreLogFixture;

TEST_F(ForwardingListener, LevelsBecomeCodesAndMessageLevels) {
  int key = 0;
  CLogRouter& router = CLogRouter::Get();
  router.AddCaller(&key, "Probe", kLogError, true, nullptr);
  CQvCoreLogListener forward;
  EXPECT_EQ(forward.m_Name, "QvCore Logger");
  router.SetAllCrossPoints(kLogAll);
  // The most severe level in the set decides. Error gives code -1, and without Error the code is
  // 0. The message level is 0 for Error or Warning, 1 for Info and 3 for Debug alone, so Info with
  // Debug gives 1.
  struct Case {
    std::uint32_t levels;
    i32 code;
    u32 level;
  } cases[] = {{kLogError, -1, 0},           {kLogWarning, 0, 0},        {kLogInfo, 0, 1},
               {kLogDebug, 0, 3},            {kLogError | kLogInfo, -1, 0}, {kLogInfo | kLogDebug, 0, 1},
               {kLogWarning | kLogDebug, 0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    router.Log(&key, ELogBitmap(c.levels), "line %d", n);
    // A forwarded line waits until the framework idles, so the ring is read only after draining.
    Drain();
    // Last indexes the ring at ringCount - 1, so an empty ring must stop the test here.
    ASSERT_GT(gCORE->ringCount, 0);
    const QVMESSAGE& m = Last();
    EXPECT_EQ(S(m.where), "Probe, line " + std::to_string(n)) << c.levels;
    EXPECT_EQ(m.code, c.code) << c.levels;
    EXPECT_EQ(m.level, c.level) << c.levels;
    EXPECT_EQ(m.text[0], 0);
    EXPECT_EQ(m.tag[0], 0);
    EXPECT_EQ(m.flags, 0u);
    ++n;
  }
  router.Log(&key, kLogInfo, "%s", std::string(400, 'y').c_str());
  Drain();
  // The field starts with a length byte and so holds at most 255 characters: 7 for "Probe, " leave
  // room for 248 of the 400.
  EXPECT_EQ(S(Last().where), "Probe, " + std::string(248, 'y'));
  router.RemoveCaller(&key);
}

TEST(Locks, SimpleLockRegionLifetime) {
  // Construction makes no region yet. Initialize creates it and Finish gives it up.
  CSimpleLock owning(true, 4000);
  EXPECT_FALSE(owning.HasRegion());
  owning.Initialize(4000);
  ASSERT_TRUE(owning.HasRegion());
  const OS_LOCK first = owning.Region();
  EXPECT_TRUE(OS_REGION_ENTER(first));
  EXPECT_TRUE(OS_REGION_ENTER(first));  // re-entrant for its holder
  // Each enter needs its own leave, so two are due here.
  EXPECT_TRUE(OS_REGION_LEAVE(first));
  EXPECT_TRUE(OS_REGION_LEAVE(first));
  owning.Initialize(4000);  // a second region replaces the first
  // The handle saved before the second Initialize is dead now, so code that kept a copy of it must
  // fetch the region again.
  EXPECT_FALSE(OS_LOCK_IS_LIVE(first));
  EXPECT_TRUE(OS_LOCK_IS_LIVE(owning.Region()));
  owning.Finish();
  EXPECT_FALSE(owning.HasRegion());
  // This lock belongs to another class. Finishing the local one leaves it alive.
  EXPECT_TRUE(OS_LOCK_IS_LIVE(CDataArray::MemoryLock().Region()));
}

}  // namespace
