// The framework's movie objects: what a new object reports, disposal, stores of queued sample
// references, the transport on the stopped clock (direct and through the worker), channel masks
// and the time-code scan.
#include "media/qv_qt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_movie.h"

namespace {

// Drives movie objects through creation, reads, stores, transport and scans on files in the home
// folder, and judges them mostly by the events they report. Hook copies each event into the
// running test's vector, and Drive turns the main thread's passes until a condition on those
// events or on the object holds. Reads, stores and scans finish in those passes, so their results
// are looked at only after a wait. Event counts add up until a test clears the vector, and since
// Create already waits for one ready event, a read is awaited as the second.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

struct Event {
  // In the reads, stores and scans tested here a result of 0 means success.
  u32 event, detail;
  i32 result;
  // A copy of the payload, so a test can still look at it after the callback has returned.
  std::vector<u8> data;
};

class QvQtTest : public LoggedTest {
 protected:
  // Static because Hook is a plain function without a fixture pointer. It is null outside a
  // running test, and Hook then drops the event.
  static inline std::vector<Event>* gEvents = nullptr;
  std::vector<Event> events;

  void SetUp() override {
    LoggedTest::SetUp();
    // The format is global, and the expected times count on 25 frames a second: 250 frames must
    // read as 00:00:10:00.
    SMPTE_SET_FORMAT(kSMPTE_25);
    gEvents = &events;
  }
  void TearDown() override {
    // Cleared before the rest is taken down, so a late event cannot be written into a vector that
    // is going away.
    gEvents = nullptr;
    SMPTE_SET_FORMAT(kSMPTE_25);
    LoggedTest::TearDown();
  }
  static u32 Hook(QVQTTHING*, u32 event, u32 detail, i32 result, void* data, u32 size, u32) {
    if (gEvents) {
      Event e{event, detail, result, {}};
      // A null pointer or a size of 0 leaves the copy empty, which is how a scan without segments
      // shows up.
      if (data && size) e.data.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
      gEvents->push_back(std::move(e));
    }
    return 0;
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  QVFSSPEC Spec(const std::string& name) const {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return s;
  }
  // Runs the main thread's passes until the condition holds or a generous deadline passes.
  static bool Drive(const std::function<bool()>& done) {
    // The deadline uses real time, not the clock the tests advance by hand, so a wait that cannot
    // succeed still ends after 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_ASYNC_IDLE(nullptr);
      _QV_QT_IDLE(nullptr);
      // Lets the worker thread run between rounds when both compete for a processor.
      std::this_thread::yield();
    }
    return true;
  }
  size_t Count(u32 event) const {
    size_t n = 0;
    for (auto& e : events) n += e.event == event;
    return n;
  }
  // n is the total since the events were last cleared, not the number still to come.
  bool DriveUntil(u32 event, size_t n = 1) {
    return Drive([&] { return Count(event) >= n; });
  }
  // Searches from the newest event back; a detail of 0xFFFFFFFF matches any. The pointer leads
  // into the vector and may dangle once another event is added, so fetch it again after each
  // Drive.
  const Event* Last(u32 event, u32 detail = 0xFFFFFFFF) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->event == event && (detail == 0xFFFFFFFF || it->detail == detail)) return &*it;
    return nullptr;
  }
  // The named file need not exist: the object reports ready without it, and only a read brings the
  // failure out.
  QVQTTHING* Create(u8 flags = 0, const std::string& name = "Clip.mov") {
    QVFSSPEC s = Spec(name);
    QVQTTHING* o = QV_QT_CREATE(flags, &s, Hook, 7);
    EXPECT_NE(o, nullptr);
    EXPECT_TRUE(DriveUntil(kQVQT_EV_READY));
    return o;
  }
  // Disposal finishes in later passes, so this waits for the object count to drop. The object is
  // passed by value, so the caller's own pointer is not cleared and must not be used afterwards.
  void Dispose(QVQTTHING* o) {
    const size_t before = QV_QT_COUNT();
    ASSERT_TRUE(QV_QT_DISPOSE(&o, 0));
    ASSERT_TRUE(Drive([&] { return QV_QT_COUNT() < before; }));
  }
  // Hands out the object's own movie, so changes a test makes to its model are what the object
  // works on.
  static QVQTMOVIE* Movie(QVQTTHING* o) {
    QVQTMOVIE* m = nullptr;
    EXPECT_EQ(QV_QT_GET_PROPERTY(o, 6, &m), 1u);
    return m;
  }
  // Gives the object a target that needs no window, so the transport can be tested without a
  // window layer.
  static void Hidden(QVQTTHING* o) {
    QVQTVISUAL v{};
    v.kind = 2;
    QV_QT_SET_PROPERTY(o, 5, &v, 0);
  }
  // A movie file of 25 fps DV frames referring to a file of frames, optionally with time code.
  void MakeMovie(const std::string& name, u32 frames, const std::vector<std::pair<u32, u32>>& timecode = {}) {
    // Each frame is 16 bytes of filler, and frame i is referred to at offset i * 16. A second call
    // rewrites the file at its new length.
    std::ofstream(Path("frames.dv"), std::ios::binary) << std::string(frames * 16, '\x11');
    OS_MOVIE m;
    OS_MOVIE_NEW(Path(name), 25, &m);
    size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
    u32 ref = OS_MOVIE_ADD_DATAREF(&m, v, Path("frames.dv"));
    for (u32 i = 0; i < frames; ++i) OS_MOVIE_ADD_REFERENCE(&m, v, ref, u64(i) * 16, 16, 1);
    if (!timecode.empty()) {
      // Each pair is a starting frame number and a length in frames, written as one sample lasting
      // that long.
      size_t t = OS_MOVIE_ADD_TRACK(&m, F("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
      for (auto [start, count] : timecode) {
        // The frame number is stored high byte first: 10:00:00:00 is 900000, or 00 0D BB A0.
        u8 n[4] = {u8(start >> 24), u8(start >> 16), u8(start >> 8), u8(start)};
        OS_MOVIE_ADD_SAMPLE(&m, t, n, 4, count);
      }
    }
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  bool Logged(const std::string& text) {
    Drain();
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(QvQtTest, ANewObjectReportsCreatedThenReadyAndDisposalReportsBeforeTheObjectGoes) {
  QVFSSPEC s = Spec("Clip.mov");
  QVQTTHING* o = QV_QT_CREATE(0, &s, Hook, 7);
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(DriveUntil(kQVQT_EV_READY));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].event, kQVQT_EV_CREATED);
  EXPECT_EQ(events[1].event, kQVQT_EV_READY);
  EXPECT_EQ(QV_QT_COUNT(), 1u);

  QVQTTHING* keep = o;
  ASSERT_TRUE(QV_QT_DISPOSE(&o, 1));
  EXPECT_EQ(o, keep);  // the owner drops it on event 2
  EXPECT_FALSE(QV_QT_DISPOSE(&o, 1));
  u32 countAtEvent = 0;
  ASSERT_TRUE(Drive([&] {
    // One is added so that 0 can mean "not seen yet". With the object still counted when the event
    // is first noticed, the value is 1 + 1 = 2.
    if (Count(kQVQT_EV_DISPOSED) && !countAtEvent) countAtEvent = QV_QT_COUNT() + 1;
    return QV_QT_COUNT() == 0;
  }));
  EXPECT_EQ(countAtEvent, 2u);  // still alive when it reported
  EXPECT_EQ(Count(kQVQT_EV_DISPOSED), 1u);

  // Without notify the pointer is cleared and nothing more is reported.
  events.clear();
  QVQTTHING* q = Create();
  events.clear();
  ASSERT_TRUE(QV_QT_DISPOSE(&q, 0));
  EXPECT_EQ(q, nullptr);
  ASSERT_TRUE(Drive([&] { return QV_QT_COUNT() == 0; }));
  EXPECT_EQ(Count(kQVQT_EV_DISPOSED), 0u);
  // A pointer already cleared and a null argument are both refused.
  EXPECT_FALSE(QV_QT_DISPOSE(&q, 1));
  EXPECT_FALSE(QV_QT_DISPOSE(nullptr, 1));
}

TEST_F(QvQtTest, StoresRunInOrderAndAddOnlyTheReferencesQueuedSince) {
  std::ofstream(Path("Clip.dv"), std::ios::binary) << std::string(5 * 1000, '\x22');
  QVQTTHING* o = Create();
  QVQTMOVIE* m = Movie(o);
  const size_t v = OS_MOVIE_ADD_TRACK(&m->model, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
  m->model.path = Path("Clip.mov");
  const u32 ref = OS_MOVIE_ADD_DATAREF(&m->model, v, Path("Clip.dv"));
  QVQTSAMPLEREF r{0, 1000, 1, 1, 0};
  // The offset moves on with each reference, 0 and then 1000, and is left at 2000 for the third
  // one appended after the stores.
  for (u32 i = 0; i < 2; ++i, r.dataOffset += 1000)
    ASSERT_TRUE(QV_QT_APPEND_MEDIA_SAMPLES(o, 0, &r, i32(v), i32(v), ref, 1, 1));
  // Two stores in a row: the second finds nothing new to add.
  ASSERT_TRUE(QV_QT_STORE(o, 0, nullptr));
  ASSERT_TRUE(QV_QT_STORE(o, 0, nullptr));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_STORED, 2));
  {
    OS_MOVIE back;
    ASSERT_EQ(OS_MOVIE_OPEN(Path("Clip.mov"), &back), 0);
    // Two references after two stores: had the second store added them again, there would be 4.
    EXPECT_EQ(back.tracks[0].samples.size(), 2u);
  }
  ASSERT_TRUE(QV_QT_APPEND_MEDIA_SAMPLES(o, 0, &r, i32(v), i32(v), ref, 1, 1));
  ASSERT_TRUE(QV_QT_STORE(o, 1, nullptr));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_STORED, 3));
  for (auto& e : events)
    if (e.event == kQVQT_EV_STORED) {
      EXPECT_EQ(e.result, 0);
    }
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(Path("Clip.mov"), &back), 0);
  ASSERT_EQ(back.tracks.size(), 1u);
  ASSERT_EQ(back.tracks[0].samples.size(), 3u);
  // The reference queued after the first two stores comes last, at the offset the loop left
  // behind.
  EXPECT_EQ(back.tracks[0].samples[2].offset, 2000u);
  EXPECT_EQ(back.tracks[0].dataRefs[0].resolved, Path("Clip.dv"));
  Dispose(o);
}

TEST_F(QvQtTest, AStoreIntoAMissingFolderReportsFailureWithTheReferencesAdded) {
  QVQTTHING* o = Create();
  QVQTMOVIE* m = Movie(o);
  const size_t v = OS_MOVIE_ADD_TRACK(&m->model, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
  const u32 ref = OS_MOVIE_ADD_DATAREF(&m->model, v, Path("Clip.dv"));
  QVQTSAMPLEREF r{0, 1000, 1, 1, 0};
  ASSERT_TRUE(QV_QT_APPEND_MEDIA_SAMPLES(o, 0, &r, i32(v), i32(v), ref, 1, 1));
  // The folder exists only while the spec is made, so the store gets a well-formed spec whose
  // folder has since gone.
  std::filesystem::create_directory(Path("gone"));
  QVFSSPEC spec = Spec("gone/Clip.mov");
  std::filesystem::remove(Path("gone"));
  ASSERT_TRUE(QV_QT_STORE(o, 0, &spec));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_STORED));
  EXPECT_EQ(Last(kQVQT_EV_STORED)->result, -1);
  EXPECT_TRUE(Logged("[QVQT] CreateMovieStorage Error"));
  EXPECT_TRUE(Logged("_QV_QT_TASK_DO_SAVE"));
  // The queued reference has entered the model in memory even though no file could be written.
  EXPECT_EQ(m->model.tracks[0].samples.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Path("gone")));
  Dispose(o);
}

TEST_F(QvQtTest, TransportDirectAndThroughTheWorker) {
  MakeMovie("Clip.mov", 250);
  for (u8 flags : {u8(0), kQVQT_CREATE_ON_WORKER}) {
    SCOPED_TRACE(int(flags));
    events.clear();
    QVQTTHING* o = Create(flags);
    ASSERT_TRUE(QV_QT_READ(o, 0, 0));
    ASSERT_TRUE(DriveUntil(kQVQT_EV_READY, 2));
    EXPECT_EQ(Last(kQVQT_EV_READY)->result, 0);
    Hidden(o);
    // The read reports the duration: 250 frames.
    ASSERT_TRUE(DriveUntil(kQVQT_EV_DURATION));
    const Event* d = Last(kQVQT_EV_DURATION);
    // The size is checked before the bytes are read as a time record.
    ASSERT_EQ(d->data.size(), 4u);
    EXPECT_EQ(SMPTE_WORD(*reinterpret_cast<const SMPTERec*>(d->data.data())), SMPTE_MAKE(0, 0, 10, 0));

    ASSERT_EQ(QV_QT_DO(o, 1, nullptr), 1u);
    // The null check is needed because no play state may have been reported yet; the wait after
    // the stop can do without it.
    ASSERT_TRUE(Drive([&] { return Last(kQVQT_EV_PLAY_STATE) && Last(kQVQT_EV_PLAY_STATE)->data[0] == 1; }));
    // Two seconds at 25 frames a second is 50 frames, so the position must land exactly on
    // 00:00:02:00.
    OS_CLOCK_ADVANCE_US(2000000);
    const u32 two = SMPTE_MAKE(0, 0, 2, 0);
    ASSERT_TRUE(Drive([&] {
      const Event* t = Last(kQVQT_EV_TIME, 9);
      return t && SMPTE_WORD(*reinterpret_cast<const SMPTERec*>(t->data.data())) == two;
    }));
    ASSERT_EQ(QV_QT_DO(o, 2, nullptr), 1u);
    ASSERT_TRUE(Drive([&] { return Last(kQVQT_EV_PLAY_STATE)->data[0] == 0; }));

    // Beyond the end goes to the last frame.
    SMPTERec far = SMPTE_REC(SMPTE_MAKE(1, 0, 0, 0));
    ASSERT_EQ(QV_QT_DO(o, 8, &far), 1u);
    // The movie has frames 0 to 249, and 249 is 9 * 25 + 24, hence 00:00:09:24 and not the
    // duration of 00:00:10:00.
    const u32 last = SMPTE_MAKE(0, 0, 9, 24);
    ASSERT_TRUE(Drive([&] {
      SMPTERec now{};
      QV_QT_GET_PROPERTY(o, 10, &now);
      return SMPTE_WORD(now) == last;
    }));
    ASSERT_EQ(QV_QT_DO(o, 3, nullptr), 1u);
    ASSERT_TRUE(Drive([&] {
      SMPTERec now{};
      QV_QT_GET_PROPERTY(o, 10, &now);
      return SMPTE_WORD(now) == 0;
    }));
    Dispose(o);
  }
  // An empty movie goes to 00:00:00:00.
  QVQTTHING* o = Create();
  Hidden(o);
  SMPTERec far = SMPTE_REC(SMPTE_MAKE(1, 0, 0, 0));
  ASSERT_EQ(QV_QT_DO(o, 8, &far), 1u);
  // Waits for the request itself to be cleared, because the position of an empty movie could read
  // 0 before the command has run.
  ASSERT_TRUE(Drive([&] { return (o->requests & kQVQT_REQ_GOTO) == 0; }));
  // Preset to all ones, so a 0 afterwards must have been written by the call.
  SMPTERec now = SMPTE_REC(0xFFFFFFFF);
  QV_QT_GET_PROPERTY(o, 10, &now);
  EXPECT_EQ(SMPTE_WORD(now), 0u);
  EXPECT_EQ(QV_QT_DO(o, 0, nullptr), 0u);
  EXPECT_EQ(QV_QT_DO(o, 7, nullptr), 0u);
  EXPECT_EQ(QV_QT_DO(o, 11, nullptr), 0u);
  Dispose(o);
}

TEST_F(QvQtTest, ChannelMasksLabelTheChannels) {
  QVQTTHING* o = Create();
  QVQTMOVIE* m = Movie(o);
  // The sample rate is 16.16 fixed point. 48000 shifted by 16 needs the unsigned type, as it
  // exceeds a signed 32-bit integer.
  OS_MOVIE_ADD_TRACK(&m->model, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
  // The track was added straight to the model, so the movie's track list is brought in line before
  // the track infos are rebuilt from it.
  QVQT_MOVIE_SYNC_TRACKS(m);
  ASSERT_TRUE(_QV_QT_TRACK_UPDATE_TRACK_INFOS(o));
  struct Case {
    u64 masks;
    u32 first, second;
  } cases[] = {{0x1 | (0x2u << 16), 1, 2}, {0x3 | (0x3u << 16), 42, 42}, {0x2, 0, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(QV_QT_SET_PROPERTY(o, 14, nullptr, c.masks), 1u);
    QVQTLABELS l{};
    ASSERT_TRUE(QV_QT_TRACK_GET_PROPERTY(o, 0x20001, 1, &l));
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(l.labels[0], c.first) << std::hex << c.masks;
    EXPECT_EQ(l.labels[1], c.second) << std::hex << c.masks;
    u64 got = 0;
    QV_QT_GET_PROPERTY(o, 14, &got);
    EXPECT_EQ(got, c.masks);
  }
  // Volume above 200 is ignored.
  EXPECT_EQ(QV_QT_SET_PROPERTY(o, 16, nullptr, 250), 1u);
  // The call answers 1 for 250 as well, so only the unchanged volume shows that the value was
  // ignored.
  EXPECT_EQ(m->volume, 256);
  EXPECT_EQ(QV_QT_SET_PROPERTY(o, 16, nullptr, 50), 1u);
  // Full volume is 256, so 50 percent is 50 * 256 / 100 = 128.
  EXPECT_EQ(m->volume, 128);
  Dispose(o);
}

TEST_F(QvQtTest, ScanFindsTheTimeCodeSegments) {
  // 10:00:00:00 .. 10:00:09:24, then 11:00:00:00 for 4 seconds.
  const u32 ten = 10 * 3600 * 25, eleven = 11 * 3600 * 25;
  // The two time-code runs, 250 and 100 frames, together cover the 350 video frames.
  MakeMovie("Clip.mov", 350, {{ten, 250}, {eleven, 100}});
  QVQTTHING* o = Create();
  ASSERT_TRUE(QV_QT_READ(o, 0, 0));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_READY, 2));
  u32 options = 1;
  ASSERT_EQ(QV_QT_DO(o, 10, &options), 1u);
  ASSERT_TRUE(DriveUntil(kQVQT_EV_SCANNED));
  const Event* e = Last(kQVQT_EV_SCANNED);
  ASSERT_EQ(e->data.size(), 2 * sizeof(QVQTTCSEGMENT));
  const QVQTTCSEGMENT* s = reinterpret_cast<const QVQTTCSEGMENT*>(e->data.data());
  EXPECT_EQ(s[0].one, 1u);
  EXPECT_EQ(SMPTE_WORD(s[0].position), 0u);
  EXPECT_EQ(SMPTE_WORD(s[0].timeCode), SMPTE_MAKE(10, 0, 0, 0));
  EXPECT_EQ(s[0].duration.frameTotal, 250u);
  // The second segment starts where the first ends: 250 frames into the movie is 00:00:10:00.
  EXPECT_EQ(SMPTE_WORD(s[1].position), SMPTE_MAKE(0, 0, 10, 0));
  EXPECT_EQ(SMPTE_WORD(s[1].timeCode), SMPTE_MAKE(11, 0, 0, 0));
  EXPECT_EQ(s[1].duration.frameTotal, 100u);
  // Unbroken time code is one segment of the whole movie.
  MakeMovie("Whole.mov", 100, {{ten, 100}});
  events.clear();
  QVQTTHING* w = Create(0, "Whole.mov");
  ASSERT_TRUE(QV_QT_READ(w, 0, 0));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_READY, 2));
  ASSERT_EQ(QV_QT_DO(w, 10, &options), 1u);
  ASSERT_TRUE(DriveUntil(kQVQT_EV_SCANNED));
  ASSERT_EQ(Last(kQVQT_EV_SCANNED)->data.size(), sizeof(QVQTTCSEGMENT));
  EXPECT_EQ(reinterpret_cast<const QVQTTCSEGMENT*>(Last(kQVQT_EV_SCANNED)->data.data())->duration.frameTotal, 100u);
  Dispose(w);
  // No time-code track: an empty array.
  MakeMovie("Plain.mov", 50);
  events.clear();
  QVQTTHING* p = Create(0, "Plain.mov");
  ASSERT_TRUE(QV_QT_READ(p, 0, 0));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_READY, 2));
  ASSERT_EQ(QV_QT_DO(p, 10, &options), 1u);
  ASSERT_TRUE(DriveUntil(kQVQT_EV_SCANNED));
  // Finding no time code counts as success, with nothing in the payload.
  EXPECT_EQ(Last(kQVQT_EV_SCANNED)->result, 0);
  EXPECT_TRUE(Last(kQVQT_EV_SCANNED)->data.empty());
  Dispose(p);
  Dispose(o);
}

TEST_F(QvQtTest, AReadOfAMissingOrDamagedFileReportsFailure) {
  std::ofstream(Path("Bad.mov"), std::ios::binary) << "not a movie at all";
  for (const char* name : {"Missing.mov", "Bad.mov"}) {
    SCOPED_TRACE(name);
    events.clear();
    QVQTTHING* o = Create(0, name);
    ASSERT_TRUE(QV_QT_READ(o, 0, 0));
    ASSERT_TRUE(DriveUntil(kQVQT_EV_READY, 2));
    EXPECT_NE(Last(kQVQT_EV_READY)->result, 0);
    // A failed read leaves no half-built tracks in the model.
    EXPECT_TRUE(Movie(o)->model.tracks.empty());
    Dispose(o);
  }
}

TEST_F(QvQtTest, AWatchedFileThatGrowsIsReadAgainAndItsNewMaterialAppended) {
  MakeMovie("Clip.mov", 50);
  QVQTTHING* o = Create();
  ASSERT_TRUE(QV_QT_READ(o, 1, 1));
  ASSERT_TRUE(DriveUntil(kQVQT_EV_READY, 2));
  Hidden(o);
  ASSERT_TRUE(DriveUntil(kQVQT_EV_DURATION));
  // The first look only notes the file's date.
  OS_CLOCK_ADVANCE_US(1100000);
  // The first date must be noted before the file is rewritten; otherwise the new version would be
  // taken as the starting point and no growth noticed.
  ASSERT_TRUE(Drive([&] { return o->seenModified != 0; }));
  const size_t before = Count(kQVQT_EV_DURATION);
  MakeMovie("Clip.mov", 100);
  // Both versions may be written within the same tick of the file system's clock, so the date is
  // pushed on by a minute to make the change certain to show.
  std::filesystem::last_write_time(Path("Clip.mov"),
                                   std::filesystem::last_write_time(Path("Clip.mov")) + std::chrono::seconds(60));
  OS_CLOCK_ADVANCE_US(1100000);
  ASSERT_TRUE(Drive([&] {
    SMPTERec d{};
    QV_QT_GET_PROPERTY(o, 11, &d);
    return SMPTE_WORD(d) == SMPTE_MAKE(0, 0, 4, 0);
  }));
  bool appended = false;
  // Only events since the rewrite count, and a detail of 0 marks the duration change looked for
  // here.
  for (size_t i = before; i < events.size(); ++i) appended |= events[i].event == kQVQT_EV_DURATION && events[i].detail == 0;
  EXPECT_TRUE(appended);
  // The 50 frames already known are not added again, which would have made 150.
  EXPECT_EQ(Movie(o)->model.tracks[0].samples.size(), 100u);
  Dispose(o);
}

// Takes the place of the step that swaps the new file in. _exit ends the process at once, without
// destructors or exit handlers, and the code 9 tells this end from the 0 at the close of the cut.
[[noreturn]] void _CRASH(const std::string&, const std::string&) { _exit(9); }

// The process ends inside a store, once the new movie is on disk beside the old one and before it
// takes its place: the old movie is what a reader finds, whole.
TEST_F(QvQtTest, AStoreCutShortLeavesThePreviousMovieWhole) {
  MakeMovie("Clip.mov", 50);
  const auto before = std::filesystem::file_size(Path("Clip.mov"));
  // Runs in the child process of the exit test, so the replaced procedure and the sudden end do
  // not touch the test process.
  auto cut = [&] {
    OS_FILE_SET_REPLACE_PROC(_CRASH);
    QVQTTHING* o = Create();
    QVQTMOVIE* m = Movie(o);
    const size_t v =
        OS_MOVIE_ADD_TRACK(&m->model, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
    m->model.path = Path("Clip.mov");
    const u32 ref = OS_MOVIE_ADD_DATAREF(&m->model, v, Path("frames.dv"));
    QVQTSAMPLEREF r{0, 16, 1, 1, 0};
    QV_QT_APPEND_MEDIA_SAMPLES(o, 0, &r, i32(v), i32(v), ref, 1, 1);
    QV_QT_STORE(o, 0, nullptr);
    // The condition never holds, so the passes go on until the store reaches the swap and ends the
    // process. If it does not within the deadline, the exit code 0 below fails the test.
    Drive([] { return false; });
    _exit(0);
  };
  EXPECT_EXIT(cut(), ::testing::ExitedWithCode(9), "");
  EXPECT_EQ(std::filesystem::file_size(Path("Clip.mov")), before);
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(Path("Clip.mov"), &back), 0);
  ASSERT_EQ(back.tracks.size(), 1u);
  // The store that was cut short held a single sample, so 50 shows that the reader got the earlier
  // movie.
  EXPECT_EQ(back.tracks[0].samples.size(), 50u);
}

}  // namespace
