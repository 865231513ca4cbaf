// The virtual FireWire bus: the device list container, AV/C answers of the virtual decks, the
// knobs, notifications from the bus's thread and paced frame transfers on the stopped clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "platform/os_movie.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives a virtual FireWire bus through the calls a client would make: open a handler, fetch the
// device list, pick a mode by its offset in that list, take the device control, then send commands
// or queue frames. Time stands still until a test advances the manual clock, so tape positions and
// frame counts come out exact. Completions and notifications arrive on another thread, so the
// recorders here guard their data with a mutex, and tests wait for a count or let the bus settle
// before checking. The knobs on the decks inject errors, delays and unplugging.
constexpr std::uint64_t kDECK = 0x0800460102030405ull;
constexpr std::uint64_t kOTHER = 0x0800460199999999ull;

// Packs four characters with the first in the highest byte, matching the big-endian atom types.
// The array reference of five accepts only literals of exactly four characters plus the
// terminator, which is why "av  " is padded with spaces. The cast to an unsigned byte keeps a
// negative char from spreading its sign over the other bytes.
constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

// Packs the hour into the lowest byte and the frame into the highest, as plain binary numbers:
// TC(23, 59, 58, 24) is 0x183A3B17. The AV/C commands below write time codes differently, in
// decimal digits with the frame first.
constexpr std::uint32_t TC(int h, int m, int s, int f) { return std::uint32_t(h | (m << 8) | (s << 16) | (f << 24)); }

class FireWireBus : public ::testing::Test {
 protected:
  OS_FW_HANDLER* h = nullptr;
  OS_FW_CONTROL* control = nullptr;
  // The container last fetched. Offsets from ModeOf are valid only against this same copy, so both
  // are passed together to OS_FW_SET_CONFIGURATION.
  Bytes list;

  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    OS_FW_BUS_CREATE();
  }
  // The handler is closed while its bus still exists, and the clock goes back to real time last.
  void TearDown() override {
    OS_FW_CLOSE(&h);
    OS_FW_BUS_DESTROY();
    OS_CLOCK_SET_MANUAL(false);
  }

  // A failed ASSERT in a helper returns from the helper only; the test body goes on with the
  // failure recorded.
  static void AddDeck(std::uint64_t id, const char* name, bool ntsc = false, bool bridge = false) {
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{id, name, ntsc, bridge, ""}));
  }

  // The content offset of the first mode of the index-th device.
  std::uint32_t ModeOf(std::uint16_t index) {
    // Walks root, devc, isoc, mode; indexes count from 1. EXPECT is used because ASSERT needs a
    // function that returns void.
    OS_QTATOM root, devc, isoc, mode;
    EXPECT_TRUE(OS_QTATOM_ROOT(list.data(), std::uint32_t(list.size()), &root));
    EXPECT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &root, T("devc"), index, &devc));
    EXPECT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &devc, T("isoc"), 1, &isoc));
    EXPECT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &isoc, T("mode"), 1, &mode));
    return mode.offset;
  }

  // Opens the handler on the index-th listed device and takes its control.
  void OpenOn(std::uint16_t index) {
    ASSERT_EQ(OS_FW_OPEN(&h), 0);
    ASSERT_EQ(OS_FW_GET_DEVICE_LIST(h, &list), 0);
    ASSERT_EQ(OS_FW_SET_CONFIGURATION(h, list.data(), std::uint32_t(list.size()), ModeOf(index)), 0);
    ASSERT_EQ(OS_FW_GET_DEVICE_CONTROL(h, &control), 0);
  }

  // Sends one command through the control taken by OpenOn. The length starts at 0, so a
  // transaction that fails without an answer yields an empty vector, and the result code goes out
  // through err when the caller wants it.
  Bytes Avc(const Bytes& cmd, std::int32_t* err = nullptr) {
    std::uint8_t r[kOS_FW_AVC_RESPONSE];
    std::uint32_t n = 0;
    const std::int32_t e = OS_FW_AVC(control, cmd.data(), std::uint32_t(cmd.size()), r, &n);
    if (err) *err = e;
    return Bytes(r, r + n);
  }
};

TEST_F(FireWireBus, DeviceListIsAnAtomContainerOfTheAttachedDevices) {
  AddDeck(kDECK, "DV Deck");
  AddDeck(kOTHER, "Bridge", true, true);
  ASSERT_EQ(OS_FW_OPEN(&h), 0);
  ASSERT_EQ(OS_FW_GET_DEVICE_LIST(h, &list), 0);
  const std::uint32_t size = std::uint32_t(list.size());
  OS_QTATOM root, devc, a;
  ASSERT_TRUE(OS_QTATOM_ROOT(list.data(), size, &root));
  struct Want { std::uint64_t id; const char* name; std::uint32_t dbuf; };
  // The buffer sizes are one DV frame: 12 sequences of 150 blocks of 80 bytes make 144000 for PAL,
  // and 10 sequences make 120000 for NTSC.
  const Want want[] = {{kDECK, "DV Deck", 144000}, {kOTHER, "Bridge", 120000}};
  for (std::uint16_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), size, &root, T("devc"), i, &devc));
    ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), size, &devc, T("unid"), 1, &a));
    ASSERT_EQ(a.size, 8u);
    EXPECT_EQ(OS_BE64(list.data() + a.offset), want[i - 1].id);
    ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), size, &devc, T("name"), 1, &a));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data() + a.offset), a.size), want[i - 1].name);
    const std::uint32_t path[] = {T("isoc"), T("mode")};
    OS_QTATOM node = devc;
    // The same atom is both parent and result, so each step goes one level down and node ends on
    // the mode.
    for (std::uint32_t t : path) ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), size, &node, t, 1, &node));
    ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), size, &node, T("av  "), 1, &a));
    EXPECT_EQ(OS_BE32(list.data() + a.offset), T("vide"));
    ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), size, &node, T("dbuf"), 1, &a));
    EXPECT_EQ(OS_BE32(list.data() + a.offset), want[i - 1].dbuf);
  }
  EXPECT_FALSE(OS_QTATOM_FIND_CHILD(list.data(), size, &root, T("devc"), 3, &devc));

  // An unplugged device is not listed.
  OS_FW_DECK_UNPLUG(kDECK);
  ASSERT_EQ(OS_FW_GET_DEVICE_LIST(h, &list), 0);
  // The list was replaced, so its size is read again; the constant taken above belongs to the old
  // container.
  ASSERT_TRUE(OS_QTATOM_ROOT(list.data(), std::uint32_t(list.size()), &root));
  ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &root, T("devc"), 1, &devc));
  EXPECT_FALSE(OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &root, T("devc"), 2, &devc));
}

TEST_F(FireWireBus, NoBusNoHandlerAndConfigurationChecksTheMode) {
  // SetUp made a bus, so it has to go first. The environment variable is cleared as well, because
  // opening a handler can build a bus from the file it names.
  OS_FW_BUS_DESTROY();
  ::unsetenv("TAVIK_FW_DECKS");
  EXPECT_EQ(OS_FW_OPEN(&h), kOS_FW_ERR_NO_HANDLER);
  EXPECT_EQ(h, nullptr);

  OS_FW_BUS_CREATE();
  AddDeck(kDECK, "DV Deck");
  ASSERT_EQ(OS_FW_OPEN(&h), 0);
  ASSERT_EQ(OS_FW_GET_DEVICE_LIST(h, &list), 0);
  // The control is available only after a configuration was accepted.
  EXPECT_EQ(OS_FW_GET_DEVICE_CONTROL(h, &control), kOS_FW_ERR_NOT_CONFIGURED);
  // Offset 3 is not the content offset of a mode atom in the container.
  EXPECT_EQ(OS_FW_SET_CONFIGURATION(h, list.data(), std::uint32_t(list.size()), 3), kOS_FW_ERR_PARAM);
  // The injected code comes back unchanged, and setting 0 turns the failure off again.
  OS_FW_DECK_SET_CONFIG_ERROR(kDECK, -14103);
  EXPECT_EQ(OS_FW_SET_CONFIGURATION(h, list.data(), std::uint32_t(list.size()), ModeOf(1)), -14103);
  OS_FW_DECK_SET_CONFIG_ERROR(kDECK, 0);
  ASSERT_EQ(OS_FW_SET_CONFIGURATION(h, list.data(), std::uint32_t(list.size()), ModeOf(1)), 0);
  OS_FW_DECK_SET_CONTROL_ERROR(kDECK, -14104);
  EXPECT_EQ(OS_FW_GET_DEVICE_CONTROL(h, &control), -14104);
  EXPECT_EQ(control, nullptr);
}

TEST_F(FireWireBus, DeckAnswersAvcAsATapeRecorder) {
  AddDeck(kDECK, "DV Deck");
  OpenOn(1);
  struct Case { Bytes cmd; Bytes answer; };
  // The rows run in order against one deck and depend on each other. The first byte of an answer
  // is the verdict and the rest echoes the command or fills in what was asked. Time codes are
  // decimal digits, frame first: 12 34 56 01 is frame 12, second 34, minute 56, hour 1. Frame 25
  // is refused because PAL frames end at 24, and the 0x55 command with 3 moves the tape from frame
  // 12 to 15. After the eject the time code reads all FF and transport commands are refused.
  const Case cases[] = {
      {{0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC4, 0x60}},  // stopped
      {{0x00, 0x20, 0xC3, 0x75}, {0x09, 0x20, 0xC3, 0x75}},  // play accepted
      {{0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC3, 0x75}},
      {{0x00, 0x20, 0x99, 0x00}, {0x08, 0x20, 0x99, 0x00}},  // unknown opcode
      {{0x00, 0x21, 0xC3, 0x75}, {0x08, 0x21, 0xC3, 0x75}},  // not the tape subunit
      {{0x00, 0x20, 0xC3, 0x12}, {0x0A, 0x20, 0xC3, 0x12}},  // a play mode it has not
      {{0x00, 0x20, 0xC2, 0x7D}, {0x09, 0x20, 0xC2, 0x7D}},  // record pause
      {{0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC2, 0x7D}},
      {{0x00, 0x20, 0x51, 0x20, 0x12, 0x34, 0x56, 0x01}, {0x09, 0x20, 0x51, 0x20, 0x12, 0x34, 0x56, 0x01}},
      {{0x01, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}, {0x0C, 0x20, 0x51, 0x71, 0x12, 0x34, 0x56, 0x01}},
      {{0x00, 0x20, 0x51, 0x20, 0x25, 0x00, 0x00, 0x00}, {0x0A, 0x20, 0x51, 0x20, 0x25, 0x00, 0x00, 0x00}},
      {{0x00, 0x20, 0x55, 0x00, 0x03, 0xFF, 0xFF, 0xFF}, {0x09, 0x20, 0x55, 0x00, 0x03, 0xFF, 0xFF, 0xFF}},
      {{0x01, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}, {0x0C, 0x20, 0x51, 0x71, 0x15, 0x34, 0x56, 0x01}},
      {{0x00, 0x20, 0xC1, 0x60}, {0x09, 0x20, 0xC1, 0x60}},  // eject
      {{0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC1, 0x60}},
      {{0x01, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}, {0x0C, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{0x00, 0x20, 0xC2, 0x75}, {0x0A, 0x20, 0xC2, 0x75}},  // record without medium
      {{0x00, 0x20, 0xC3, 0x75}, {0x0A, 0x20, 0xC3, 0x75}},  // anything after eject
      {{0x00, 0x20}, {0x08, 0x20}},
  };
  for (const Case& c : cases) {
    std::int32_t err = 1;
    EXPECT_EQ(Avc(c.cmd, &err), c.answer) << "command byte 2: " << (c.cmd.size() > 2 ? int(c.cmd[2]) : -1);
    // A refusal is still an answer: the transaction succeeds even when the deck rejects the
    // command or does not implement it.
    EXPECT_EQ(err, 0);
  }
  const auto got = OS_FW_DECK_TAKE_LOG(kDECK);
  // The log holds refused commands too, down to the two-byte one, and taking it empties it.
  ASSERT_EQ(got.size(), std::size(cases));
  EXPECT_EQ(got[1], (Bytes{0x00, 0x20, 0xC3, 0x75}));
  EXPECT_TRUE(OS_FW_DECK_TAKE_LOG(kDECK).empty());
}

TEST_F(FireWireBus, TapeMovesWithTheClockAtItsRate) {
  AddDeck(kDECK, "PAL");
  AddDeck(kOTHER, "NTSC", true);
  OS_FW_DECK_STATE s;
  // Each pass closes the previous handler, yet the first deck keeps playing, as its position below
  // shows. On the first pass there is no handler to close. The control left at the end belongs to
  // the NTSC deck, which the later commands address.
  for (std::uint64_t id : {kDECK, kOTHER}) {
    OS_FW_CLOSE(&h);
    OpenOn(id == kDECK ? 1 : 2);
    Avc({0x00, 0x20, 0xC3, 0x75});
  }
  OS_CLOCK_ADVANCE_US(2000000);
  ASSERT_TRUE(OS_FW_DECK_GET_STATE(kDECK, &s));
  // At 25 frames a second, two seconds are 50 frames, which is exactly 0:00:02:00.
  EXPECT_EQ(s.timeCode, TC(0, 0, 2, 0));
  ASSERT_TRUE(OS_FW_DECK_GET_STATE(kOTHER, &s));
  // Two seconds at 30000/1001 frames a second are 59.94 frames, cut down to 59. The time code
  // counts 30 to the second, so 59 is one second and 29 frames.
  EXPECT_EQ(s.position, 59);  // 29.97 frames a second, counted at 30
  EXPECT_EQ(s.timeCode, TC(0, 0, 1, 29));

  // Shuttle at 13 times, then stuck: commands are taken but the tape stays.
  Avc({0x00, 0x20, 0xC3, 0x3D});
  // One NTSC frame lasts 33366.67 microseconds; the division gives 33366 and the added 1 steps
  // just past the frame's end, so 13 frames go by.
  OS_CLOCK_ADVANCE_US(1001000 / 30 + 1);
  ASSERT_TRUE(OS_FW_DECK_GET_STATE(kOTHER, &s));
  EXPECT_EQ(s.position, 59 + 13);
  OS_FW_DECK_SET_STUCK(kOTHER, true);
  EXPECT_EQ(Avc({0x00, 0x20, 0xC4, 0x75})[0], 0x09);
  OS_CLOCK_ADVANCE_US(1000000);
  ASSERT_TRUE(OS_FW_DECK_GET_STATE(kOTHER, &s));
  EXPECT_EQ(s.position, 59 + 13);
  // The stuck deck still reports the new transport mode, so a client can notice the fault only by
  // a position that does not change.
  EXPECT_EQ(s.mode, 0xC4);
  EXPECT_EQ(s.state, 0x75);
}

TEST_F(FireWireBus, KnobsGiveTransactionErrorsAndSlowAnswers) {
  AddDeck(kDECK, "DV Deck");
  AddDeck(kOTHER, "Bridge", false, true);
  OpenOn(1);
  std::int32_t err;
  // The count covers the next two transactions; the third goes through again without a reset.
  OS_FW_DECK_FAIL_TRANSACTIONS(kDECK, -14105, 2);
  EXPECT_TRUE(Avc({0x01, 0x20, 0xD0, 0x7F}, &err).empty());
  EXPECT_EQ(err, -14105);
  Avc({0x01, 0x20, 0xD0, 0x7F}, &err);
  EXPECT_EQ(err, -14105);
  EXPECT_EQ(Avc({0x01, 0x20, 0xD0, 0x7F}, &err)[0], 0x0C);
  EXPECT_EQ(err, 0);

  const std::uint64_t before = OS_CLOCK_STEADY_US();
  OS_FW_DECK_SET_SLOW(kDECK, 250000);
  Avc({0x01, 0x20, 0xD0, 0x7F});
  // The clock is manual and nothing else advances it here, so the slow transaction itself must
  // move it by the full delay.
  EXPECT_EQ(OS_CLOCK_STEADY_US() - before, 250000u);
  OS_FW_DECK_SET_SLOW(kDECK, 0);

  // The same control is used throughout. Unplugging makes it fail until the deck is plugged in
  // again, while deleting the deck gives a different error.
  OS_FW_DECK_UNPLUG(kDECK);
  Avc({0x01, 0x20, 0xD0, 0x7F}, &err);
  EXPECT_EQ(err, kOS_FW_ERR_DEVICE_GONE);
  OS_FW_DECK_PLUG(kDECK);
  Avc({0x01, 0x20, 0xD0, 0x7F}, &err);
  EXPECT_EQ(err, 0);
  OS_FW_DECK_DELETE(kDECK);
  Avc({0x01, 0x20, 0xD0, 0x7F}, &err);
  EXPECT_EQ(err, kOS_FW_ERR_UNKNOWN_DEVICE);

  // A bridge carries DV only: no tape command is implemented.
  OS_FW_CLOSE(&h);
  // With the first deck deleted, the bridge has moved up to index 1.
  OpenOn(1);
  EXPECT_EQ(Avc({0x01, 0x20, 0xD0, 0x7F}), (Bytes{0x08, 0x20, 0xD0, 0x7F}));
}

// Collects the notifications of one registration. The handler and the rearm flag are set by the
// test while no delivery is running; the vectors are filled on the bus's thread.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<OS_FW_EVENT> got;
  std::vector<std::thread::id> threads;
  OS_FW_HANDLER* h = nullptr;
  bool rearm = true;
  static void Proc(const OS_FW_EVENT* e, void* refcon) {
    auto* self = static_cast<Events*>(refcon);
    // A notification is used up when it fires, so it is armed again from inside the callback;
    // otherwise only the first of several events would be recorded.
    if (self->rearm) OS_FW_NOTIFY_ARM(self->h, e->notifyId, ~0u);
    std::lock_guard<std::mutex> l(self->m);
    self->got.push_back(*e);
    self->threads.push_back(std::this_thread::get_id());
  }
};

TEST_F(FireWireBus, NotificationsComeFromTheBusThreadWithTheDeviceId) {
  AddDeck(kDECK, "DV Deck");
  AddDeck(kOTHER, "Other");
  ASSERT_EQ(OS_FW_OPEN(&h), 0);
  Events all, mine;
  all.h = mine.h = h;
  std::uint32_t allId, mineId;
  // An id of all ones subscribes to all devices; the second registration below hears one deck
  // only.
  ASSERT_EQ(OS_FW_NOTIFY_NEW(h, ~0ull, Events::Proc, &all, &allId), 0);
  ASSERT_EQ(OS_FW_NOTIFY_NEW(h, kDECK, Events::Proc, &mine, &mineId), 0);
  OS_FW_DECK_UNPLUG(kDECK);  // not armed yet: nobody hears it
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  ASSERT_EQ(OS_FW_NOTIFY_ARM(h, allId, ~0u), 0);
  ASSERT_EQ(OS_FW_NOTIFY_ARM(h, mineId, ~0u), 0);
  OS_FW_DECK_PLUG(kDECK);
  OS_FW_DECK_UNPLUG(kOTHER);
  OS_FW_DECK_CHANGE(kDECK);
  OS_FW_DECK_DROP_FRAMES(kDECK, 2);
  // Settling lets the queued deliveries finish, so the vectors can be read below without taking
  // the lock.
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  std::vector<std::pair<std::uint32_t, std::uint64_t>> seen, seenMine;
  for (auto& e : all.got) seen.emplace_back(e.event, e.deviceId);
  for (auto& e : mine.got) seenMine.emplace_back(e.event, e.deviceId);
  using P = std::pair<std::uint32_t, std::uint64_t>;
  // The event values are 1 for plugged, 2 for unplugged, 4 for changed and 16 for a dropped frame.
  // Dropping two frames gives two events, and the early unplug is missing because nothing was
  // armed.
  EXPECT_EQ(seen, (std::vector<P>{{1, kDECK}, {2, kOTHER}, {4, kDECK}, {16, kDECK}, {16, kDECK}}));
  EXPECT_EQ(seenMine, (std::vector<P>{{1, kDECK}, {4, kDECK}, {16, kDECK}, {16, kDECK}}));
  for (auto id : all.threads) EXPECT_NE(id, std::this_thread::get_id());

  // Without re-arming a notification fires once.
  mine.rearm = false;
  mine.got.clear();
  OS_FW_DECK_CHANGE(kDECK);
  OS_FW_DECK_CHANGE(kDECK);
  ASSERT_TRUE(OS_FW_BUS_SETTLE());
  // Of the two changes only the first is delivered, because the callback no longer arms itself.
  EXPECT_EQ(mine.got.size(), 1u);
  EXPECT_EQ(OS_FW_NOTIFY_DISPOSE(h, mineId), 0);
  EXPECT_EQ(OS_FW_NOTIFY_DISPOSE(h, mineId), kOS_FW_ERR_PARAM);
}

// Records frame completions. Done adds tag 1 and can queue the next read, Marker adds tag 2 and
// queues nothing, so the tags show which request completed, and in what order.
struct Reader {
  std::mutex m;
  std::condition_variable cv;
  OS_FW_HANDLER* h = nullptr;
  // Time codes as passed to the callback; subcodes holds those parsed from the frame, so the two
  // can be compared.
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> subcodes;  // the time code written in each frame
  std::vector<std::uint32_t> sizes;
  std::vector<std::uintptr_t> tags;
  bool again = true;
  static void Done(std::int32_t result, const std::uint8_t* frame, std::uint32_t size, std::uint32_t tc, void* refcon) {
    auto* self = static_cast<Reader*>(refcon);
    EXPECT_EQ(result, 0);
    // Once the waiting test sees this frame it may end and free the reader, so nothing of the
    // reader is touched after the lock unless another frame is asked for.
    bool more = false;
    {
      std::lock_guard<std::mutex> l(self->m);
      self->codes.push_back(tc);
      self->subcodes.push_back(OS_FW_DV_FRAME_TIMECODE(frame, size));
      self->sizes.push_back(size);
      self->tags.push_back(1);
      more = self->again;
      self->cv.notify_all();
    }
    if (more) OS_FW_FRAME_READ(self->h, Done, self);
  }
  static void Marker(std::int32_t, const std::uint8_t*, std::uint32_t, std::uint32_t, void* refcon) {
    auto* self = static_cast<Reader*>(refcon);
    std::lock_guard<std::mutex> l(self->m);
    self->tags.push_back(2);
    self->cv.notify_all();
  }
  // Waits up to ten seconds of real time, independent of the manual clock. The count is checked
  // before sleeping, so completions that came earlier are not missed. False means the time ran
  // out.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return tags.size() >= n; });
  }
};

TEST_F(FireWireBus, ReadStreamCompletesOneFrameAFramePeriodUntilCancelled) {
  AddDeck(kDECK, "DV Deck");
  OpenOn(1);
  Avc({0x00, 0x20, 0xC3, 0x75});
  Reader r;
  r.h = h;
  ASSERT_EQ(OS_FW_FRAME_READ(h, Reader::Done, &r), 0);
  // A PAL frame lasts 40000 microseconds, so 25 are due in this one jump. Only one read is queued
  // at a time, and those queued by the completions still catch up with the clock.
  OS_CLOCK_ADVANCE_US(1000000);
  ASSERT_TRUE(r.WaitFor(25));
  {
    std::lock_guard<std::mutex> l(r.m);
    ASSERT_EQ(r.codes.size(), 25u);
    for (std::uint32_t i = 0; i < 25; ++i) {
      EXPECT_EQ(r.sizes[i], 144000u);
      // The first frame completes after one period and so carries frame 1; the last, with i at 24,
      // carries 0:00:01:00.
      EXPECT_EQ(r.codes[i], TC(0, 0, (i + 1) / 25, (i + 1) % 25));
      EXPECT_EQ(r.subcodes[i], r.codes[i]);
    }
  }
  // Cancelled with frames due: nothing of the stream completes after the cancel returns; a
  // transfer queued afterwards does.
  OS_CLOCK_ADVANCE_US(400000);
  OS_FW_FRAME_CANCEL(h);
  std::size_t atCancel;
  {
    std::lock_guard<std::mutex> l(r.m);
    // Up to ten more frames were due, and how many completed before the cancel depends on the
    // threads, so the count is taken after it returns.
    atCancel = r.tags.size();
  }
  ASSERT_EQ(OS_FW_FRAME_READ(h, Reader::Marker, &r), 0);
  OS_CLOCK_ADVANCE_US(1000000);
  ASSERT_TRUE(r.WaitFor(atCancel + 1));
  std::lock_guard<std::mutex> l(r.m);
  // Exactly one more entry, and it is the marker: a late completion of the cancelled stream would
  // add another.
  EXPECT_EQ(r.tags.size(), atCancel + 1);
  EXPECT_EQ(r.tags.back(), 2u);
}

TEST_F(FireWireBus, CancelWaitsForTheCompletionInFlight) {
  AddDeck(kDECK, "DV Deck");
  OpenOn(1);
  // Holds a completion open on purpose. The callback signals entered, then blocks until release;
  // returnedEarly records whether the cancel had come back while the callback was still inside.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, cancelReturned = false, returnedEarly = false;
    int calls = 0;
  } g;
  auto done = [](std::int32_t, const std::uint8_t*, std::uint32_t, std::uint32_t, void* refcon) {
    auto* gate = static_cast<Gate*>(refcon);
    std::unique_lock<std::mutex> l(gate->m);
    ++gate->calls;
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(l, [gate] { return gate->release; });
    gate->returnedEarly = gate->cancelReturned;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(OS_FW_FRAME_READ(h, done, &g), 0);
  // Five frame periods, so all three reads are due and only the blocked callback holds back the
  // other two.
  OS_CLOCK_ADVANCE_US(200000);
  {
    std::unique_lock<std::mutex> l(g.m);
    ASSERT_TRUE(g.cv.wait_for(l, std::chrono::seconds(10), [&] { return g.entered; }));
  }
  // The cancel blocks until the completion ends, so it needs its own thread; the test thread has
  // to stay free to release the gate.
  std::thread canceller([&] {
    OS_FW_FRAME_CANCEL(h);
    std::lock_guard<std::mutex> l(g.m);
    g.cancelReturned = true;
  });
  // The cancel has dropped the queue and now waits for the completion under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (OS_FW_FRAME_QUEUED(h) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(OS_FW_FRAME_QUEUED(h), 0u);
  {
    std::lock_guard<std::mutex> l(g.m);
    g.release = true;
  }
  g.cv.notify_all();
  // Joined before the checks, and before the gate on this stack goes away.
  canceller.join();
  std::lock_guard<std::mutex> l(g.m);
  EXPECT_FALSE(g.returnedEarly);
  // The two reads still waiting were dropped without being completed.
  EXPECT_EQ(g.calls, 1);
}

TEST_F(FireWireBus, WrittenFramesGoToTheDecksRing) {
  AddDeck(kDECK, "DV Deck");
  OpenOn(1);
  Bytes frame;
  OS_FW_DV_BLACK_FRAME(false, TC(10, 0, 0, 0), &frame);
  Reader r;
  for (int i = 0; i < 10; ++i) {
    // Marks the frame with its number so that the last one can be recognised in the deck's ring.
    frame[200] = std::uint8_t(i);
    ASSERT_EQ(OS_FW_FRAME_WRITE(h, frame.data(), std::uint32_t(frame.size()), Reader::Marker, &r), 0);
  }
  // Ten periods of 40000 microseconds, one for each queued write.
  OS_CLOCK_ADVANCE_US(400000);
  ASSERT_TRUE(r.WaitFor(10));
  Bytes last;
  EXPECT_EQ(OS_FW_DECK_FRAMES_WRITTEN(kDECK, &last), 10u);
  ASSERT_EQ(last.size(), 144000u);
  EXPECT_EQ(last[200], 9);
}

TEST(FireWireDv, BlackFrameHasTheDifLayoutAndTheTimeCode) {
  for (bool ntsc : {false, true}) {
    Bytes f;
    OS_FW_DV_BLACK_FRAME(ntsc, TC(23, 59, 58, 24), &f);
    ASSERT_EQ(f.size(), ntsc ? 120000u : 144000u);
    const std::uint32_t seqs = ntsc ? 10 : 12;
    for (std::uint32_t s = 0; s < seqs; ++s)
      for (std::uint32_t b = 0; b < 150; ++b) {
        const std::uint8_t* blk = f.data() + (s * 150 + b) * 80;
        // The top three bits of a block give its section. Each sequence has 1 header, 2 subcode
        // and 3 auxiliary blocks, then nine groups of one audio block and 15 video blocks. Block
        // 22 starts the second group, as (22 - 6) % 16 is 0, so it is audio; block 23 is video.
        const int want = b == 0 ? 0 : b < 3 ? 1 : b < 6 ? 2 : (b - 6) % 16 == 0 ? 3 : 4;
        ASSERT_EQ(blk[0] >> 5, want) << "sequence " << s << " block " << b;
        ASSERT_EQ(blk[1] >> 4, int(s));
      }
    EXPECT_EQ(f[3] & 0x80, ntsc ? 0 : 0x80);
    EXPECT_EQ(OS_FW_DV_FRAME_TIMECODE(f.data(), std::uint32_t(f.size())), TC(23, 59, 58, 24));
    // All ones stand for no time code; reading such a frame, or no frame at all, gives the same
    // value back.
    OS_FW_DV_BLACK_FRAME(ntsc, 0xFFFFFFFFu, &f);
    EXPECT_EQ(OS_FW_DV_FRAME_TIMECODE(f.data(), std::uint32_t(f.size())), 0xFFFFFFFFu);
  }
  EXPECT_EQ(OS_FW_DV_FRAME_TIMECODE(nullptr, 0), 0xFFFFFFFFu);
}

TEST_F(FireWireBus, DecksFileNamesTheDecksForManualRuns) {
  OS_FW_BUS_DESTROY();
  const std::string dir = std::filesystem::temp_directory_path() / ("tavik-fw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string tape = dir + "/tape.dv";
  {
    Bytes frames, f;
    // The frames on tape start at one hour, unlike the deck's own count from zero, so the checks
    // below can tell the two sources apart.
    for (int i = 0; i < 3; ++i) {
      OS_FW_DV_BLACK_FRAME(false, TC(1, 0, 0, i), &f);
      frames.insert(frames.end(), f.begin(), f.end());
    }
    std::ofstream(tape, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()), frames.size());
    std::ofstream(dir + "/decks") << "# id, name, standard, kind, tape\n"
                                  << "0x0800460102030405, Studio Deck A, pal, deck, " << tape << "\n"
                                  << "bad line\n"
                                  << "77, Converter, ntsc, bridge\n";
  }
  ::setenv("TAVIK_FW_DECKS", (dir + "/decks").c_str(), 1);
  ASSERT_EQ(OS_FW_OPEN(&h), 0);
  ::unsetenv("TAVIK_FW_DECKS");
  ASSERT_EQ(OS_FW_GET_DEVICE_LIST(h, &list), 0);
  OS_QTATOM root, devc, a;
  ASSERT_TRUE(OS_QTATOM_ROOT(list.data(), std::uint32_t(list.size()), &root));
  std::vector<std::string> names;
  for (std::uint16_t i = 1; OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &root, T("devc"), i, &devc);
       ++i) {
    ASSERT_TRUE(OS_QTATOM_FIND_CHILD(list.data(), std::uint32_t(list.size()), &devc, T("name"), 1, &a));
    names.emplace_back(reinterpret_cast<const char*>(list.data() + a.offset), a.size);
  }
  // Devices are listed by id and not in file order: 77 comes before the deck's much larger id. The
  // comment line and the bad line are skipped.
  EXPECT_EQ(names, (std::vector<std::string>{"Converter", "Studio Deck A"}));

  // Frames read come from the tape file at the tape's position.
  ASSERT_EQ(OS_FW_SET_CONFIGURATION(h, list.data(), std::uint32_t(list.size()), ModeOf(2)), 0);
  OS_FW_DECK_SET_POSITION(kDECK, TC(0, 0, 0, 1));
  Reader r;
  r.h = h;
  // One frame is enough here, so the callback must not queue another read on a reader that is
  // about to go out of scope.
  r.again = false;
  ASSERT_EQ(OS_FW_FRAME_READ(h, Reader::Done, &r), 0);
  OS_CLOCK_ADVANCE_US(40000);
  ASSERT_TRUE(r.WaitFor(1));
  std::lock_guard<std::mutex> l(r.m);
  // No play command was sent, so the tape is still at the position set above when the frame period
  // ends.
  EXPECT_EQ(r.codes[0], TC(0, 0, 0, 1));     // the deck's own time code
  EXPECT_EQ(r.subcodes[0], TC(1, 0, 0, 1));  // the second frame of the file
  std::filesystem::remove_all(dir);
}

}  // namespace
