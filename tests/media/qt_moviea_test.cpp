// The asynchronous movie layer: opens and creations on a worker with their completion on the main
// thread, jobs serialised by the layer's mutex, disposal, and the append job that splices the newly
// written part of a growing movie file into the movie on screen.
#include "media/qt_moviea.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "media/def.h"
#include "media/media_file_test.h"
#include "media/qt.h"
#include "platform/os_movie.h"

namespace {

// Tests match on the pointer's value. After a disposal it is compared and not followed.
struct Event {
  QT_MOVIE* movie;
  u32 event;
  u32 refcon;
};
// Hook is a plain function and cannot capture, so the running fixture lends it its own vector and
// callback through these two globals.
std::vector<Event>* gEvents = nullptr;
// Run inside the hook of an event, once.
std::function<void(QT_MOVIE*, u32)>* gOnEvent = nullptr;

// Stores the event before it runs the callback, so a callback that finds events.size() == 1 knows
// that it is inside the first event. Needs gEvents to be set, so it may run only between SetUp and
// TearDown.
void Hook(QT_MOVIE* movie, u32 event, u32, u32, u32, u32 refcon) {
  gEvents->push_back(Event{movie, event, refcon});
  if (gOnEvent && *gOnEvent) (*gOnEvent)(movie, event);
}

class QtMovieaTest : public MediaFileTest {
 protected:
  std::vector<Event> events;
  std::function<void(QT_MOVIE*, u32)> onEvent;
  void SetUp() override {
    MediaFileTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
    gEvents = &events;
    gOnEvent = &onEvent;
  }
  void TearDown() override {
    // Waits for outstanding jobs before the globals are cleared: a completion arriving later would
    // call Hook with gEvents already null.
    EXPECT_TRUE(Drive([] { return _QT_MOVIEA_LIVE() == 0; }));
    _QT_MOVIEA_TEST_REFUSE_JOBS(0);
    gEvents = nullptr;
    gOnEvent = nullptr;
    SMPTE_SET_FORMAT(kSMPTE_25);
    MediaFileTest::TearDown();
  }
  // Matches movie and event together, because several movies may report into the same vector.
  bool Got(QT_MOVIE* m, u32 event) const {
    for (const Event& e : events)
      if (e.movie == m && e.event == event) return true;
    return false;
  }
  // A 25 fps picture track of `frames` samples, written at path (again: the file grows).
  static void AddFrames(OS_MOVIE* m, u32 frames) {
    // Only the first call adds the track. Later calls add samples to track 0 of the same movie, so
    // AddFrames followed by another save gives a longer file at the same path.
    if (m->tracks.empty())
      OS_MOVIE_ADD_TRACK(m, FOURCC("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvc "), 720, 576));
    // The bytes are mere filler: these tests look at sample counts, offsets, sizes and durations
    // and decode no picture. Each sample lasts one unit of the track's scale of 25, so 50 frames
    // make two seconds.
    std::vector<u8> frame(64, 0x11);
    for (u32 i = 0; i < frames; ++i) OS_MOVIE_ADD_SAMPLE(m, 0, frame.data(), u32(frame.size()), 1);
  }
};

TEST_F(QtMovieaTest, NoSpecMakesAnEmptyMovieInTheTimeBaseScaleOnceTheWorkerIsDone) {
  struct Row {
    u32 format;
  } rows[] = {{kSMPTE_25}, {kSMPTE_2997}, {kSMPTE_5994}, {kSMPTE_30_DROP}};
  // Each row is a whole life of a movie. Clearing the events first makes events[0] this row's
  // opening and events[1] its disposal.
  for (const Row& r : rows) {
    SMPTE_SET_FORMAT(r.format);
    u32 n = 0, d = 0;
    ASSERT_TRUE(DEF_DATAFORMATS_TIMEBASE_INFO(r.format, nullptr, nullptr, &n, &d));
    events.clear();
    QT_MOVIE* m = QT_MOVIEA_CREATE(nullptr, 0, Hook, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->flags & kQT_OPEN_CREATE);
    // This cannot race with the worker: the completion runs on the main thread, which does not get
    // to it before Drive below.
    EXPECT_EQ(QT_MOVIE_IDLE(m), 0);  // not to be touched while it opens
    ASSERT_TRUE(Drive([&] { return Got(m, kQT_MOVIEA_OPENED); }));
    EXPECT_EQ(events[0].refcon, 7u);
    EXPECT_EQ(m->opening, 0);
    EXPECT_EQ(QT_MOVIE_TIME_SCALE(m), n) << r.format;  // 30000 for 29.97, not 29
    ASSERT_NE(QT_MOVIE_MODEL(m), nullptr);
    EXPECT_TRUE(QT_MOVIE_MODEL(m)->tracks.empty());
    EXPECT_EQ(QT_MOVIE_IDLE(m), 1);
    EXPECT_TRUE(QT_MOVIEA_DISPOSE(&m));
    EXPECT_EQ(m, nullptr);
    // Disposal is a job too. The call clears the caller's pointer at once, but the event comes
    // only when the job has completed.
    ASSERT_TRUE(Drive([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1].event, kQT_MOVIEA_DISPOSED);
  }
}

TEST_F(QtMovieaTest, MissingOrEmptyFilesFailWithMinusOneAndAreDisposedByTheOwner) {
  Put("empty.mov", {});
  for (const char* name : {"empty.mov", "absent.mov"}) {
    events.clear();
    Logged();
    QVFSSPEC s = Spec(name);
    QT_MOVIE* m = QT_MOVIEA_CREATE(&s, 0, Hook, 0);
    ASSERT_NE(m, nullptr);
    // A failed open still leaves a record without a model, and that record belongs to the caller
    // until it is disposed of.
    ASSERT_TRUE(Drive([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].event, kQT_MOVIEA_OPEN_FAILED) << name;
    EXPECT_EQ(QT_MOVIE_MODEL(m), nullptr);
    // One and the same log line must hold the message, the code -1 and the file name.
    bool logged = false;
    for (const std::string& l : Logged())
      if (l.find("[AMOV] Async Open Failed") != std::string::npos && l.find("-1") != std::string::npos &&
          l.find(name) != std::string::npos)
        logged = true;
    EXPECT_TRUE(logged) << name;
    EXPECT_TRUE(QT_MOVIEA_DISPOSE(&m));
    ASSERT_TRUE(Drive([&] { return Got(events[0].movie, kQT_MOVIEA_DISPOSED); }));
  }
  QT_MOVIE* none = nullptr;
  EXPECT_FALSE(QT_MOVIEA_DISPOSE(&none));
  EXPECT_FALSE(QT_MOVIEA_DISPOSE(nullptr));
}

TEST_F(QtMovieaTest, ASecondJobWaitsUntilTheFirstCompletionHasRun) {
  OS_MOVIE mv;
  OS_MOVIE_NEW(Path("a.mov"), 600, &mv);
  AddFrames(&mv, 10);
  ASSERT_EQ(OS_MOVIE_SAVE(&mv), 0);
  QVFSSPEC s = Spec("a.mov");
  QT_MOVIE* a = QT_MOVIEA_CREATE(&s, 0, Hook, 1);
  QT_MOVIE* b = QT_MOVIEA_CREATE(&s, 0, Hook, 2);
  ASSERT_TRUE(a && b);
  bool bWasOpening = false, mutexHeld = false;
  onEvent = [&](QT_MOVIE* m, u32 event) {
    if (events.size() != 1 || event != kQT_MOVIEA_OPENED) return;
    // Does not assume which of the two opens first: it looks at whichever movie did not send this
    // event.
    QT_MOVIE* other = m == a ? b : a;
    // Marked as opening but with nothing built yet, so the second job has not got past waiting.
    bWasOpening = other->opening && other->building == nullptr && QT_MOVIE_MODEL(other) == nullptr;
    // A failed attempt to lock shows that the layer still holds its mutex during the completion.
    // If the attempt succeeds, it is undone below so that the second job can go on.
    mutexHeld = !QV_ASYNC_MUTEX_LOCK(_QT_MODULE_MUTEX(), 1, 0);
    if (!mutexHeld) QV_ASYNC_MUTEX_UNLOCK(_QT_MODULE_MUTEX());
  };
  ASSERT_TRUE(Drive([&] { return events.size() == 2; }));
  EXPECT_TRUE(bWasOpening);
  EXPECT_TRUE(mutexHeld);
  EXPECT_EQ(events[1].event, kQT_MOVIEA_OPENED);
  EXPECT_EQ(QT_MOVIE_MODEL(a)->tracks.size(), 1u);
  EXPECT_EQ(QT_MOVIE_MODEL(b)->tracks.size(), 1u);
  // The callback refers to this test's locals, and the disposal events arrive while TearDown
  // drives, after those locals are gone.
  onEvent = nullptr;
  QT_MOVIEA_DISPOSE(&a);
  QT_MOVIEA_DISPOSE(&b);
}

TEST_F(QtMovieaTest, AnAppendJobSplicesTheNewlyWrittenFramesIntoTheMovieOnScreen) {
  OS_MOVIE rec;
  OS_MOVIE_NEW(Path("rec.mov"), 600, &rec);
  AddFrames(&rec, 50);
  ASSERT_EQ(OS_MOVIE_SAVE(&rec), 0);
  QVFSSPEC s = Spec("rec.mov");
  QT_MOVIE* m = QT_MOVIE_OPEN(&s, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(QT_MOVIE_MODEL(m)->tracks[0].samples.size(), 50u);
  AddFrames(&rec, 75);  // the recording goes on
  ASSERT_EQ(OS_MOVIE_SAVE(&rec), 0);
  // A fresh reading of the grown file is the reference for the spliced movie.
  OS_MOVIE now;
  ASSERT_EQ(OS_MOVIE_OPEN(Path("rec.mov"), &now), 0);

  // A result of 1 means that a job is under way, not that the frames are in; the splice is
  // complete once appendRunning is back at 0.
  EXPECT_EQ(QT_MOVIE_APPEND_NEW_PIECES(m), 1);
  EXPECT_EQ(m->appendRunning, 1);
  EXPECT_EQ(QT_MOVIE_APPEND_NEW_PIECES(m), 1);  // one job at a time
  EXPECT_EQ(_QT_MOVIEA_LIVE(), 1u);
  u8 go = 1;
  EXPECT_EQ(QT_MOVIE_DO(m, 1, &go), 0);  // transport refused while it runs
  ASSERT_TRUE(Drive([&] { return m->appendRunning == 0; }));
  EXPECT_EQ(m->appendCookie, 0u);
  const OS_MOVIE_TRACK& t = QT_MOVIE_MODEL(m)->tracks[0];
  const OS_MOVIE_TRACK& f = now.tracks[0];
  // The 50 samples from the opening plus the 75 written since. A repeated splice of the old part
  // would give more.
  ASSERT_EQ(t.samples.size(), 125u);
  // Offsets must equal those of the file as it is now, for old and new samples alike, or the movie
  // would read its frames from the wrong place.
  for (size_t i = 0; i < t.samples.size(); ++i) {
    EXPECT_EQ(t.samples[i].offset, f.samples[i].offset) << i;
    EXPECT_EQ(t.samples[i].size, f.samples[i].size) << i;
  }
  EXPECT_EQ(OS_MOVIE_TRACK_DURATION(QT_MOVIE_MODEL(m), &t), OS_MOVIE_TRACK_DURATION(&now, &f));
  // Nothing new: the next job changes nothing.
  EXPECT_EQ(QT_MOVIE_APPEND_NEW_PIECES(m), 1);
  ASSERT_TRUE(Drive([&] { return m->appendRunning == 0; }));
  EXPECT_EQ(QT_MOVIE_MODEL(m)->tracks[0].samples.size(), 125u);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtMovieaTest, AnAppendWhileShuttlingOrAfterTheMovieWentSplicesNothing) {
  OS_MOVIE rec;
  OS_MOVIE_NEW(Path("rec.mov"), 600, &rec);
  AddFrames(&rec, 20);
  ASSERT_EQ(OS_MOVIE_SAVE(&rec), 0);
  QVFSSPEC s = Spec("rec.mov");
  QT_MOVIE* m = QT_MOVIE_OPEN(&s, 0);
  ASSERT_NE(m, nullptr);
  AddFrames(&rec, 10);
  ASSERT_EQ(OS_MOVIE_SAVE(&rec), 0);

  // The job still starts and ends normally while shuttling, but the ten new frames stay out: the
  // count remains 20, not 30.
  m->requested.mode = kQT_MODE_SHUTTLE;
  ASSERT_EQ(QT_MOVIE_APPEND_NEW_PIECES(m), 1);
  ASSERT_TRUE(Drive([&] { return m->appendRunning == 0; }));
  EXPECT_EQ(QT_MOVIE_MODEL(m)->tracks[0].samples.size(), 20u);
  m->requested.mode = kQT_MODE_STILL;

  // Disposed while the copy opens: only the copy goes.
  ASSERT_EQ(QT_MOVIE_APPEND_NEW_PIECES(m), 1);
  QT_MOVIE_DISPOSE(&m);
  ASSERT_TRUE(Drive([] { return _QT_MOVIEA_LIVE() == 0; }));
}

TEST_F(QtMovieaTest, ARecordDisposedWhileItOpensIsDisposedByTheOpensCompletion) {
  QT_MOVIE* m = QT_MOVIEA_CREATE(nullptr, 0, Hook, 0);
  ASSERT_NE(m, nullptr);
  // Disposal sets m to null, so the address is kept to compare with the one in the event.
  QT_MOVIE* was = m;
  EXPECT_TRUE(QT_MOVIEA_DISPOSE(&m));
  EXPECT_EQ(m, nullptr);
  ASSERT_TRUE(Drive([] { return _QT_MOVIEA_LIVE() == 0; }));
  // Exactly one event: the owner has already let go, so the hook hears of the disposal and not of
  // an opening.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].movie, was);
  EXPECT_EQ(events[0].event, kQT_MOVIEA_DISPOSED);
}

TEST_F(QtMovieaTest, JobsThatCannotStartFailCleanly) {
  _QT_MOVIEA_TEST_REFUSE_JOBS(1);
  EXPECT_EQ(QT_MOVIEA_CREATE(nullptr, 0, Hook, 0), nullptr);
  OS_MOVIE rec;
  OS_MOVIE_NEW(Path("rec.mov"), 600, &rec);
  AddFrames(&rec, 5);
  ASSERT_EQ(OS_MOVIE_SAVE(&rec), 0);
  QVFSSPEC s = Spec("rec.mov");
  QT_MOVIE* shown = QT_MOVIE_OPEN(&s, 0);
  ASSERT_NE(shown, nullptr);
  // A refused append must leave both job fields at 0. With appendRunning left at 1 the movie would
  // look as if a job were still running.
  EXPECT_EQ(QT_MOVIE_APPEND_NEW_PIECES(shown), 0);
  EXPECT_EQ(shown->appendRunning, 0);
  EXPECT_EQ(shown->appendCookie, 0u);
  QT_MOVIE_DISPOSE(&shown);

  // A dispose job that cannot start disposes here and now.
  _QT_MOVIEA_TEST_REFUSE_JOBS(0);
  // Jobs are allowed again just long enough for this movie to open, then refused before its
  // disposal.
  QT_MOVIE* m = QT_MOVIEA_CREATE(nullptr, 0, Hook, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(Drive([&] { return !events.empty(); }));
  QT_MOVIE* was = m;
  _QT_MOVIEA_TEST_REFUSE_JOBS(1);
  // False means that no job was started, yet the movie is gone: the pointer is null and the event
  // has already arrived without a call to Drive.
  EXPECT_FALSE(QT_MOVIEA_DISPOSE(&m));
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(Got(was, kQT_MOVIEA_DISPOSED));
  EXPECT_EQ(_QT_MOVIEA_LIVE(), 0u);
}

TEST_F(QtMovieaTest, ThereIsNoExporterToConfigure) {
  u8 settings[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  u16 size = 8;
  EXPECT_FALSE(QT_MOVIE_CONVERT_CONFIG(1, 1, 1, settings, &size, 8));
  // The refusal leaves the caller's size and buffer as they were.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(settings[7], 8);
}

}  // namespace
