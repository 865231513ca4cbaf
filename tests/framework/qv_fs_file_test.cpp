// Asynchronous file objects: opens, reads and writes on the worker reported on the main thread in
// order, truncation and appending, piecewise transfers, what a close drops and releases, and jobs
// of a stopped worker completing as aborted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "log_capture.h"
#include "platform/os_files.h"

namespace {

// One hook call as it was received, with the thread reduced to a yes or no. The pointers are
// stored as they came, not what they point at, so a test may follow them only while the job or
// block behind them still lives.
struct Event {
  i32 event;
  u32 bytes;
  i32 result;
  // For a read this is the refcon given with the job (77 in the first test). For a written event
  // it is followed as a pointer to the u64 position at which the job wrote.
  std::uintptr_t d;
  void* data;
  bool onMain;
};

std::thread::id gMainThread;

// The hook records every event; event 6 may be held so that jobs pile up behind the open.
struct Recorder {
  // The hook appends under m from two threads. Tests index the vector directly once the events
  // they wait for are in; while the worker may still report they go through Kinds() or Count().
  std::vector<Event> events;
  std::mutex m;
  std::condition_variable cv;
  bool holdOpen = false;
  bool inOpen = false;
  QVFSFILE* stopWatch = nullptr;  // with holdOpen: released once this object is told to stop
  // What the hook returns for a read event; other events are answered with 1. Setting it to
  // kQV_FSFILE_KEEP_JOB makes the object hold on to the job.
  u32 answerRead = 1;

  // Records first and blocks afterwards, so event 6 is already in the list while the worker is
  // held. The hold keeps the worker inside this call, which is what leaves later jobs queued.
  static u32 Hook(QVFSFILE* f, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result, void* refcon,
                  std::uintptr_t) {
    auto* r = static_cast<Recorder*>(refcon);
    std::unique_lock<std::mutex> lock(r->m);
    r->events.push_back({event, bytes, result, d, data, std::this_thread::get_id() == gMainThread});
    if (event == kQV_FSFILE_EV_OPENED_WORKER && r->holdOpen) {
      r->inOpen = true;
      r->cv.notify_all();
      // The limit lets a test that never releases the hook fail on its expectations instead of
      // hanging the run.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (r->holdOpen && std::chrono::steady_clock::now() < deadline) {
        if (r->stopWatch) {
          // The recorder's mutex is already held here, so the order is m first, then the file's
          // lock. A thread holding the file's lock must not call into the recorder, or the two
          // could deadlock.
          QV_ASYNC_MUTEX_LOCK(f->lock, 0, 0);
          bool stop = f->stopping;
          QV_ASYNC_MUTEX_UNLOCK(f->lock);
          if (stop) break;
        }
        // The wait gives up m while it sleeps, so Kinds(), Count() and Release() can get in. It is
        // cut to a millisecond because a change of f->stopping does not notify cv and has to be
        // polled.
        r->cv.wait_for(lock, std::chrono::milliseconds(1));
      }
    }
    return event == kQV_FSFILE_EV_READ ? r->answerRead : 1;
  }
  // Returns after 20 s even if the hook was never entered. inOpen is not reset, so each held open
  // needs a Recorder of its own.
  void WaitInOpen() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return inOpen; });
  }
  // The flag is cleared under m so that the hook cannot test it, miss the notification and then go
  // to sleep.
  void Release() {
    std::lock_guard<std::mutex> lock(m);
    holdOpen = false;
    cv.notify_all();
  }
  std::vector<i32> Kinds() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<i32> k;
    for (auto& e : events) k.push_back(e.event);
    return k;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return events.size();
  }
};

// Plays the main thread for the file objects: there is no event loop here, so events due on this
// thread arrive through Drive() or inside calls that wait.
class FsFileTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    gMainThread = std::this_thread::get_id();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. The file itself need not exist: the missing-file test depends on that.
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  // The temporary stream is destroyed at the end of the statement, so the content is written out
  // and the file closed before a test opens it. An existing file is replaced.
  void Put(const std::string& name, const std::string& content) { std::ofstream(Path(name), std::ios::binary) << content; }
  std::string Get(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the main thread's passes until the condition holds (or a generous deadline passes).
  static bool Drive(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Both idle functions are called by hand, since nothing else in this loop does the main
      // thread's share of the work. Yielding alone would let the worker finish without its results
      // being reported.
      _QV_FS_FILE_IDLE(nullptr);
      _QV_ASYNC_IDLE(nullptr);
      std::this_thread::yield();
    }
    return true;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(FsFileTest, ReadIntoTheJobsOwnAreaReportsOnTheMainThread) {
  Put("a.bin", std::string(100, 'x') + "tail");
  Recorder r;
  QVFSSPEC spec = Spec("a.bin");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, 0, Recorder::Hook, &r, &f));
  ASSERT_NE(f, nullptr);
  u64 length = 0;
  ASSERT_TRUE(QV_FS_FILE_GET_PROPERTY(f, kQV_FSFILE_PROP_LENGTH, &length));
  EXPECT_EQ(length, 104u);
  ASSERT_TRUE(QV_FS_FILE_READ(f, nullptr, 100, 0, kQV_FSFILE_JOB_BUFFER | kQV_FSFILE_NO_WAIT, 77));
  ASSERT_TRUE(Drive([&] { return r.Count() == 3; }));
  // Taken by value: the later read and the close append to the vector, which may move its elements
  // and leave a reference dangling.
  Event e = r.events[2];
  EXPECT_EQ(r.Kinds(), (std::vector<i32>{6, 1, 4}));
  EXPECT_FALSE(r.events[0].onMain);  // event 6 runs on the worker
  EXPECT_TRUE(e.onMain);
  EXPECT_EQ(e.bytes, 100u);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.d, 77u);
  EXPECT_EQ(std::string(static_cast<char*>(e.data), 100), std::string(100, 'x'));
  // A read past the end moves what there is and says so.
  char buf[10];
  // Without kQV_FSFILE_NO_WAIT the call returns after its event was recorded, so events.back() is
  // this read. The file has 104 bytes, so 10 asked for at 100 yield 4, and the call still returns
  // true with the end of file in the result.
  ASSERT_TRUE(QV_FS_FILE_READ(f, buf, 10, 100, kQV_FSFILE_AT_POSITION, 0));
  EXPECT_EQ(r.events.back().bytes, 4u);
  EXPECT_EQ(r.events.back().result, kOS_ERR_EOF);
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(r.Kinds().back(), kQV_FSFILE_EV_CLOSED);
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));
}

TEST_F(FsFileTest, MissingFileFailsToOpenAndIsLogged) {
  QVFSSPEC spec = Spec("missing.bin");
  // Starts as a non-null value so that the check below proves the failed open itself cleared it.
  QVFSFILE* f = reinterpret_cast<QVFSFILE*>(1);
  EXPECT_FALSE(QV_FS_FILE_OPEN(&spec, 0, nullptr, nullptr, &f));
  EXPECT_EQ(f, nullptr);
  auto lines = Logged();
  EXPECT_TRUE(Has(lines, "[QVFS] File Open failed [-1] - missing.bin")) << (lines.empty() ? "" : lines[0]);

  // Without waiting the failure arrives as event 2, and the object goes by itself.
  Recorder r;
  // Queuing succeeds although the file is missing. The one event is the failure: event 6 does not
  // come for a file that could not be opened.
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_NO_WAIT, Recorder::Hook, &r, &f));
  ASSERT_TRUE(Drive([&] { return r.Count() == 1; }));
  EXPECT_EQ(r.events[0].event, kQV_FSFILE_EV_OPEN_FAILED);
  EXPECT_EQ(r.events[0].result, kQV_FSFILE_ERR_UNREACHABLE);
  EXPECT_TRUE(Has(Logged(), "[QVFS] File Open failed"));
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));
}

TEST_F(FsFileTest, WritingTruncatesOrAppends) {
  // The position expected right after the open tells the modes apart: 0 once the old content is
  // cut off, 6 (the length of "before") when appending.
  struct Case {
    u32 flags;
    u64 position;
    const char* content;
  } cases[] = {
      {kQV_FSFILE_WRITE, 0, "new"},
      {kQV_FSFILE_WRITE | kQV_FSFILE_APPEND, 6, "before" "new"},
  };
  for (const Case& c : cases) {
    Put("w.txt", "before");
    QVFSSPEC spec = Spec("w.txt");
    QVFSFILE* f = nullptr;
    ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, c.flags, nullptr, nullptr, &f));
    // 99 matches neither expected position, so a call that left it untouched would be noticed.
    u64 pos = 99;
    ASSERT_TRUE(QV_FS_FILE_GET_PROPERTY(f, kQV_FSFILE_PROP_POSITION, &pos));
    EXPECT_EQ(pos, c.position);
    // Not waited for: the synchronous close that follows has to carry the queued write out before
    // it returns, or the file read back would lack "new".
    ASSERT_TRUE(QV_FS_FILE_WRITE(f, "new", 3, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_COPY, 0));
    ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
    EXPECT_EQ(Get("w.txt"), c.content) << c.flags;
  }
  // A missing file is made in its folder; a missing folder makes the open fail.
  QVFSSPEC spec = Spec("made.txt");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE, nullptr, nullptr, &f));
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
  EXPECT_TRUE(std::filesystem::exists(Path("made.txt")));
  // The folder stands while the spec is made and is removed afterwards, so it is the open that
  // meets the missing folder.
  std::filesystem::create_directory(Path("gone"));
  QVFSSPEC inGone = Spec("gone/x.txt");
  std::filesystem::remove(Path("gone"));
  EXPECT_FALSE(QV_FS_FILE_OPEN(&inGone, kQV_FSFILE_WRITE, nullptr, nullptr, &f));
}

TEST_F(FsFileTest, JobsAreReportedInQueueOrderAndPiecewise) {
  // Has to be set before the open, which takes the object's bufferSize from it.
  QV_CORE_GET_BEHAVIOR()->fileBufferKB = 1;  // pieces of 1024 bytes
  Recorder r;
  QVFSSPEC spec = Spec("p.bin");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE, Recorder::Hook, &r, &f));
  EXPECT_EQ(f->bufferSize, 1024u);
  std::string big(3000, 0);
  // The pattern repeats every 26 bytes and 1000 is no multiple of 26, so the blocks differ: the
  // second starts at 1000 % 26 = 12, an 'm'. Blocks written in the wrong order would show in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(QV_FS_FILE_WRITE(f, big.data() + i * 1000, 1000, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_COPY, 0));
  // Once this returns the three writes have been reported, so the event list can be walked without
  // the mutex and the positions behind d can be read.
  ASSERT_TRUE(QV_FS_FILE_FINISH_IO(f));
  std::vector<u64> positions;
  for (auto& e : r.events)
    if (e.event == kQV_FSFILE_EV_WRITTEN) positions.push_back(*reinterpret_cast<u64*>(e.d));
  EXPECT_EQ(positions, (std::vector<u64>{0, 1000, 2000}));
  char back[3000];
  // 3000 bytes are more than two buffers of 1024, yet the caller gets one event with the whole
  // count.
  ASSERT_TRUE(QV_FS_FILE_READ(f, back, 3000, 0, kQV_FSFILE_AT_POSITION, 0));
  EXPECT_EQ(r.events.back().bytes, 3000u);
  EXPECT_EQ(std::string(back, 3000), big);
  u64 length = 0;
  ASSERT_TRUE(QV_FS_FILE_GET_PROPERTY(f, kQV_FSFILE_PROP_LENGTH, &length));
  EXPECT_EQ(length, 3000u);
  // The new length travels in the last argument, with a null data pointer. Cutting to 10 leaves
  // "abcdefghij".
  ASSERT_TRUE(QV_FS_FILE_SET_PROPERTY(f, kQV_FSFILE_PROP_LENGTH, nullptr, 10));
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
  EXPECT_EQ(Get("p.bin"), big.substr(0, 10));
}

TEST_F(FsFileTest, CloseDropsQueuedReadsAndReleasesWhatTheyHold) {
  Put("c.bin", "0123456789");
  Recorder r;
  r.holdOpen = true;
  QVFSSPEC spec = Spec("c.bin");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE | kQV_FSFILE_APPEND | kQV_FSFILE_NO_WAIT, Recorder::Hook, &r,
                              &f));
  r.WaitInOpen();  // the worker is held: everything below stays queued
  MEMOBJPOOL pool;
  MEM_OBJ_POOL_CREATE(&pool);
  // A new block has a count of 1, the test's own reference. The increment below makes it 2 for the
  // read job, and the dropped job brings it back to 1.
  MEMOBJ* h = MEM_OBJ_NEW(&pool, 16, 0);
  MEM_OBJ_REFCOUNT_INC(h);
  char buf[4];
  ASSERT_TRUE(QV_FS_FILE_READ(f, buf, 4, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_RELEASE_REFCON | kQV_FSFILE_AT_POSITION,
                              reinterpret_cast<std::uintptr_t>(h)));
  ASSERT_TRUE(QV_FS_FILE_READ(f, nullptr, 4, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_JOB_BUFFER, 0));
  // With kQV_FSFILE_OWN_DATA the block passes to the write job, so the test does not free it,
  // whether the write runs or is dropped.
  auto* owned = static_cast<char*>(MEM_NEW_PTR(5, kMEM_PTR));
  std::memcpy(owned, "owned", 5);
  ASSERT_TRUE(QV_FS_FILE_WRITE(f, owned, 5, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_OWN_DATA, 0));
  ASSERT_TRUE(QV_FS_FILE_WRITE(f, "kept", 4, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_COPY, 0));
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, kQV_FSFILE_NO_WAIT));
  EXPECT_NE(f, nullptr);  // asynchronous: the owner forgets it at event 3
  EXPECT_EQ(h->refCount, 1u) << "a dropped read gives its reference back";
  // From the moment the close is requested new jobs are refused, even though the worker has not
  // reached the close yet.
  EXPECT_FALSE(QV_FS_FILE_READ(f, buf, 1, 0, 0, 0));
  EXPECT_FALSE(QV_FS_FILE_WRITE(f, "x", 1, 0, kQV_FSFILE_COPY, 0));
  r.Release();
  ASSERT_TRUE(Drive([&] { return !r.Kinds().empty() && r.Kinds().back() == kQV_FSFILE_EV_CLOSED; }));
  // The open's two events, the two writes and the close: queued writes survive a plain close while
  // queued reads do not.
  EXPECT_EQ(r.Kinds(), (std::vector<i32>{6, 1, 5, 5, 3}));  // no read event
  EXPECT_EQ(Get("c.bin"), "0123456789ownedkept");
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));

  // Closing with every job dropped: the owned block of a dropped write is freed (the leak checker
  // would tell), and nothing but the close is reported.
  Recorder r2;
  r2.holdOpen = true;
  // Opened without kQV_FSFILE_APPEND, so the old content is cut off. With the write dropped as
  // well, the file ends up empty.
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE | kQV_FSFILE_NO_WAIT, Recorder::Hook, &r2, &f));
  r2.WaitInOpen();
  owned = static_cast<char*>(MEM_NEW_PTR(5, kMEM_PTR));
  // No increment this time: the job is given the test's last reference, so the count reaches 0
  // when the close drops it.
  ASSERT_TRUE(QV_FS_FILE_WRITE(f, owned, 5, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_OWN_DATA | kQV_FSFILE_RELEASE_REFCON,
                               reinterpret_cast<std::uintptr_t>(h)));
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, kQV_FSFILE_NO_WAIT | kQV_FSFILE_DROP_ALL));
  EXPECT_EQ(h->refCount, 0u);
  r2.Release();
  ASSERT_TRUE(Drive([&] { return !r2.Kinds().empty() && r2.Kinds().back() == kQV_FSFILE_EV_CLOSED; }));
  EXPECT_EQ(r2.Kinds(), (std::vector<i32>{6, 1, 3}));
  EXPECT_EQ(Get("c.bin"), "");
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));
  MEM_OBJ_POOL_DISPOSE(&pool);
}

TEST_F(FsFileTest, AReadIntoAHeldBlockGivesItBackOnlyWhenDropped) {
  Put("d.bin", "0123456789");
  MEMOBJPOOL pool;
  MEM_OBJ_POOL_CREATE(&pool);
  MEMOBJ* h = MEM_OBJ_NEW(&pool, 16, 0);
  QVFSSPEC spec = Spec("d.bin");
  const u32 kFlags = kQV_FSFILE_NO_WAIT | kQV_FSFILE_AT_POSITION | kQV_FSFILE_DROP_RELEASES_REFCON;
  // Reported: the reference stays with the owner, who reads the block in the read event.
  Recorder r;
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_NO_WAIT, Recorder::Hook, &r, &f));
  // One reference for the test and one for the job, so 2 after a reported read means that the job
  // did not give its own back.
  MEM_OBJ_REFCOUNT_INC(h);
  ASSERT_TRUE(QV_FS_FILE_READ(f, MEM_OBJ_GET_BASE(h), 4, 2, kFlags, reinterpret_cast<std::uintptr_t>(h)));
  ASSERT_TRUE(Drive([&] { return !r.Kinds().empty() && r.Kinds().back() == kQV_FSFILE_EV_READ; }));
  EXPECT_EQ(h->refCount, 2u);
  EXPECT_EQ(std::memcmp(MEM_OBJ_GET_BASE(h), "2345", 4), 0);
  // The decrement takes the address of a pointer, so it is handed a copy and h stays usable for
  // the second half.
  MEMOBJ* ownersReference = h;
  MEM_OBJ_REFCOUNT_DEC(&ownersReference);
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));
  // Dropped by the close while the worker is held: the job gives the reference back.
  Recorder r2;
  r2.holdOpen = true;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_NO_WAIT, Recorder::Hook, &r2, &f));
  r2.WaitInOpen();
  MEM_OBJ_REFCOUNT_INC(h);
  ASSERT_TRUE(QV_FS_FILE_READ(f, MEM_OBJ_GET_BASE(h), 4, 0, kFlags, reinterpret_cast<std::uintptr_t>(h)));
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, kQV_FSFILE_NO_WAIT));
  // Checked before the worker is let go: the reference comes back during the close call itself,
  // not when the worker gets round to it.
  EXPECT_EQ(h->refCount, 1u);
  r2.Release();
  ASSERT_TRUE(Drive([&] { return !r2.Kinds().empty() && r2.Kinds().back() == kQV_FSFILE_EV_CLOSED; }));
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));
  MEM_OBJ_REFCOUNT_DEC(&h);
  MEM_OBJ_POOL_DISPOSE(&pool);
}

TEST_F(FsFileTest, AsyncCloseOverCallerMemoryIsLoggedAndDoneSynchronously) {
  Recorder r;
  r.holdOpen = true;
  QVFSSPEC spec = Spec("m.txt");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE | kQV_FSFILE_NO_WAIT, Recorder::Hook, &r, &f));
  r.WaitInOpen();
  const char callers[] = "caller";
  // Neither copied nor owned, so the job points into this function's stack array. A close that
  // returned early could leave the worker reading memory that is gone.
  ASSERT_TRUE(QV_FS_FILE_WRITE(f, callers, 6, 0, kQV_FSFILE_NO_WAIT, 0));
  // The worker is let go only once the close has looked at the queue and queued itself (the open,
  // the write and the close outstanding): let go earlier, it could run the write first, and the
  // close would then rightly be asynchronous.
  QVFSFILE* file = f;
  // Needs a thread of its own because the close blocks this one. It works on the copy of the
  // pointer, as the close clears f, and it last touches the object before Release(), while the
  // held worker still keeps the close from finishing.
  std::thread release([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      QV_ASYNC_MUTEX_LOCK(file->lock, 0, 0);
      bool queued = file->outstanding == 3;
      QV_ASYNC_MUTEX_UNLOCK(file->lock);
      if (queued || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::yield();
    }
    r.Release();
  });
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, kQV_FSFILE_NO_WAIT | kQV_FSFILE_NO_EVENT));
  release.join();
  EXPECT_EQ(f, nullptr);  // done synchronously
  EXPECT_EQ(Get("m.txt"), "caller");
  EXPECT_TRUE(Has(Logged(), "[QVFS] Request to Close File Async invalid due to referenced memory [-1]"));
}

TEST_F(FsFileTest, KeptReadJobsLiveUntilTheObjectGoes) {
  Put("k.bin", "keep me");
  Recorder r;
  r.answerRead = kQV_FSFILE_KEEP_JOB;
  QVFSSPEC spec = Spec("k.bin");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, 0, Recorder::Hook, &r, &f));
  ASSERT_TRUE(QV_FS_FILE_READ(f, nullptr, 7, 0, kQV_FSFILE_JOB_BUFFER, 0));
  // The hook's answer moved the job to the kept list, which is why the data pointer of a past
  // event can still be read below. The test frees nothing: the job goes with the object.
  ASSERT_NE(f->kept, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(r.events.back().data), 7), "keep me");
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
  ASSERT_TRUE(Drive([] { return _QV_FS_FILE_COUNT() == 0; }));
}

TEST_F(FsFileTest, StoppedWorkerCompletesWhatIsQueuedAsAborted) {
  Put("s.bin", "data");
  Recorder r;
  r.holdOpen = true;
  QVFSSPEC spec = Spec("s.bin");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_NO_WAIT, Recorder::Hook, &r, &f));
  // Can be set only after the open has returned the object; the held hook picks it up at its next
  // poll. The kill below runs on this thread, so nobody could call Release() while it waits for
  // the worker.
  r.stopWatch = f;
  r.WaitInOpen();
  char buf[4];
  ASSERT_TRUE(QV_FS_FILE_READ(f, buf, 4, 0, kQV_FSFILE_NO_WAIT, 1));
  ASSERT_TRUE(QV_FS_FILE_READ(f, buf, 4, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_AT_POSITION, 2));
  // The program's end stops the worker while it is busy: nothing may be left waiting for ever.
  _QV_FS_FILE_KILL(nullptr);
  EXPECT_EQ(_QV_FS_FILE_COUNT(), 0u);
  std::vector<i32> results;
  for (auto& e : r.events)
    if (e.event == kQV_FSFILE_EV_READ) results.push_back(e.result);
  // Both reads are still reported, with an error, instead of vanishing as they do in a close.
  // Their owner learns that buf was not filled.
  EXPECT_EQ(results, (std::vector<i32>{kQV_FSFILE_ERR_ABORTED, kQV_FSFILE_ERR_ABORTED}));
  // The test never closes the file, yet the closing event still arrives, and arrives last.
  EXPECT_EQ(r.Kinds().back(), kQV_FSFILE_EV_CLOSED);
}

TEST_F(FsFileTest, FreeJobsAreReusedAndTrimmedAfterTenSeconds) {
  QVFSSPEC spec = Spec("t.bin");
  QVFSFILE* f = nullptr;
  ASSERT_TRUE(QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE, nullptr, nullptr, &f));
  // Each write is waited for, so its record is free again before the next one asks for a record.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(QV_FS_FILE_WRITE(f, "12345678", 8, 0, kQV_FSFILE_COPY, 0));
  u32 free = _QV_FS_FILE_FREE_JOBS();
  EXPECT_GE(free, 1u);
  EXPECT_LE(free, 2u) << "one write at a time reuses the same record";
  ASSERT_TRUE(QV_FS_FILE_CLOSE(&f, 0));
  // 9 s is short of the limit and the free records stay; the 2 s added below make 11 s, past it,
  // and the next trim empties the list.
  OS_CLOCK_ADVANCE_US(9000000);
  _QV_FS_FILE_TRIM(0, nullptr);
  EXPECT_GE(_QV_FS_FILE_FREE_JOBS(), 1u);
  OS_CLOCK_ADVANCE_US(2000000);
  _QV_FS_FILE_TRIM(0, nullptr);
  EXPECT_EQ(_QV_FS_FILE_FREE_JOBS(), 0u);
}

}  // namespace
