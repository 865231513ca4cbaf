// The device manager over real loopback connections: the device list and its file, captures and
// releases with their ids and refusals, captures tied to the connection that made them, status
// pushes timed by the manual clock, and malformed messages and files refused without effect.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "devman_fixture.h"
#include "framework/ft_io.h"

namespace {

// Bytes come through the stream buffer, so whitespace and line ends survive. A file that can't be
// opened gives an empty vector instead of an error, so a size check has to come before two files
// are compared.
std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream closes when the function returns, so the bytes are on disk
// before the next start of the manager reads them.
void WriteFile(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Names are Pascal strings: byte 0 holds the length and the text starts at byte 1, so the string
// is built from a pointer and a count rather than up to a terminator.
std::string NameAt(const std::vector<u8>& list, u32 i) {
  MED_INFO info;
  EXPECT_TRUE(DEVMAN_DECODE_MED_INFO_AT(list.data(), u32(list.size()), i, &info));
  return std::string(reinterpret_cast<const char*>(info.name + 1), info.name[0]);
}

// The devices file as the server writes it: tag, then the records as held.
std::vector<u8> DevicesFile(u32 size, u32 count, const std::vector<MED_INFO>& records) {
  // Size and count are parameters of their own, not taken from the records, so a test can write a
  // header that contradicts what follows it.
  std::vector<u8> b = {'D', 'E', 'V', 'S'};
  for (u32 w : {size, count})
    for (int s = 24; s >= 0; s -= 8) b.push_back(u8(w >> s));
  for (const MED_INFO& r : records) {
    const u8* p = reinterpret_cast<const u8*>(&r);
    b.insert(b.end(), p, p + sizeof r);
  }
  return b;
}

TEST_F(DevmanTest, AFirstStartMakesSavesAndListsTheDefaultDevice) {
  EXPECT_TRUE(WasLogged("Reading Devices"));
  EXPECT_TRUE(WasLogged("New Device created: New Device"));
  EXPECT_TRUE(WasLogged("Saving Devices"));
  Peer* p = Connect();
  Got list = Ask(p, kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY);
  ASSERT_EQ(list.data.size(), sizeof(MED_INFO));
  EXPECT_EQ(NameAt(list.data, 0), "New Device");
  // The id is the first word of a record. It is read big-endian here and compared with the id the
  // manager holds in host order.
  EXPECT_EQ(BE(list.data, 0), gDEVMAN.devices->info.id);  // converted on the wire
}

// New devices are appended, so the default device made at the first start stays at the head. Once
// the list is empty the request is still answered, with a reply of zero bytes.
TEST_F(DevmanTest, TheListFollowsTheDeviceOrderAndIsEmptyWithoutDevices) {
  MED_INFO a = Info("Deck A", 5001), b = Info("Fader", 5002, kMED_TYPE_FADER);
  DEVMAN_DEVICE_NEW(&a);
  DEVMAN_DEVICE_NEW(&b);
  Peer* p = Connect();
  Got list = Ask(p, kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY);
  ASSERT_EQ(list.data.size(), 3 * sizeof(MED_INFO));
  EXPECT_EQ(NameAt(list.data, 0), "New Device");
  EXPECT_EQ(NameAt(list.data, 1), "Deck A");
  EXPECT_EQ(NameAt(list.data, 2), "Fader");
  while (gDEVMAN.devices) DEVMAN_DEVICE_DISPOSE(gDEVMAN.devices->info.id);
  Got empty = Ask(p, kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY);
  EXPECT_TRUE(empty.data.empty());
}

TEST_F(DevmanTest, TheDevicesFileIsTaggedBigEndianWithRecordsAsHeldAndItsCopyIsIdentical) {
  // Four different bytes in the id make any change of byte order visible when the file is read
  // back.
  MED_INFO a = Info("Deck A", 0x01020304);
  DEVMAN_DEVICE_NEW(&a);
  ASSERT_TRUE(DEVMAN_WRITE_DEVS(&gDEVMAN.folder));
  std::vector<u8> file = ReadFile(DataDir() + "/Devices V2");
  ASSERT_EQ(file.size(), 12 + 2 * sizeof(MED_INFO));
  // The tag "DEVS", then the record size 0x948 = 2376, then the count 2: 12 bytes before the first
  // record.
  const std::vector<u8> head = {0x44, 0x45, 0x56, 0x53, 0x00, 0x00, 0x09, 0x48, 0, 0, 0, 2};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
  DEVMAN_DEVICE* second = gDEVMAN.devices->next;
  // The second record starts at 12 + 2376 = 2388 and must equal the struct in memory byte for
  // byte, so the records, unlike the header, are not converted.
  EXPECT_EQ(std::memcmp(file.data() + 12 + sizeof(MED_INFO), &second->info, sizeof(MED_INFO)), 0);
  EXPECT_EQ(ReadFile(DataDir() + "/Devices.bak"), file);

  // The next start reads the same devices back, in order, and makes no default device.
  DEVMAN_KILL();
  StartManager();
  ASSERT_EQ(DEVMAN_COUNT(), 2u);
  EXPECT_EQ(gDEVMAN.devices->next->info.id, 0x01020304u);
  // Unchanged after the restart: reading the devices back neither adds a default device to the
  // file nor alters a record.
  EXPECT_EQ(ReadFile(DataDir() + "/Devices V2"), file);
}

// A file that exists but yields no device gives an empty list, not the default device: that is why
// the refused cases expect 0 and not 1.
TEST_F(DevmanTest, DevicesFilesOutsideTheFormatYieldOnlyTheWholeRecordsOfOurSize) {
  MED_INFO a = Info("Deck A", 7001), b = Info("Deck B", 7002);
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 devices;
  };
  std::vector<u8> cut = DevicesFile(2376, 2, {a, b});
  // Of the second record 2276 of its 2376 bytes are left, so just the first one is whole.
  cut.resize(cut.size() - 100);
  std::vector<u8> otherTag = DevicesFile(2376, 1, {a});
  otherTag[0] = 'X';
  // The size in the header must be exactly 2376, but the count is bounded by the bytes present: a
  // count of 9 over two records gives 2. With size 4000 there are 4752 bytes of records, enough
  // for one such element, so the refusal comes from the size and not from a lack of data.
  const Case cases[] = {
      {"wrong element size", DevicesFile(2000, 1, {a}), 0},
      {"element size larger than a record", DevicesFile(4000, 1, {a, b}), 0},
      {"count beyond the end", DevicesFile(2376, 9, {a, b}), 2},
      {"last record cut off", cut, 1},
      {"another tag", otherTag, 0},
      {"empty list", DevicesFile(2376, 0, {}), 0},
      {"tag cut off", {'D', 'E', 'V', 'S', 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // The manager is stopped before the file is replaced, so the start that follows is the one
    // that reads the case's bytes.
    DEVMAN_KILL();
    WriteFile(DataDir() + "/Devices V2", c.bytes);
    StartManager();
    EXPECT_EQ(DEVMAN_COUNT(), c.devices) << c.what;
  }
  EXPECT_TRUE(WasLogged("wrong record size"));
}

TEST_F(DevmanTest, CapturesAnswerTheDescriptionAndStatusWithIdsCountingFromOne) {
  MED_INFO a = Info("Deck A", 5001);
  DEVMAN_DEVICE_NEW(&a);
  Peer* p = Connect();
  DEVMAN_CAPTURE_REQ r = Req(5001, 2);
  Got g = Ask(p, kDEVMAN_MSG_CAPTURE, &r, sizeof r, kDEVMAN_MSG_CAPTURE_REPLY);
  ASSERT_EQ(g.data.size(), 2652u);
  DEV_CAP cap;
  ASSERT_TRUE(DEVMAN_DECODE_DEV_CAP(g.data.data(), u32(g.data.size()), &cap));
  EXPECT_EQ(cap.deviceId, 5001u);
  EXPECT_EQ(cap.captureId, 1u);
  EXPECT_EQ(cap.usage, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.info.name + 1), cap.info.name[0]), "Deck A");
  // A second capture of the same device with usage 2 is granted too, and takes the next id.
  EXPECT_EQ(Capture(p, 5001), 2u);
  // Device id 1 is the first device of the list, whatever its own id.
  EXPECT_EQ(DEVMAN_FIND_BY_CAP_ID(Capture(p, 1)), gDEVMAN.devices);
  // Id 0 looks the device up by its name; an unknown name or id is refused with an empty reply.
  EXPECT_EQ(DEVMAN_FIND_BY_CAP_ID(Capture(p, 0, 2, "deck a")), gDEVMAN.devices->next);
  EXPECT_EQ(Capture(p, 0, 2, "No Such Deck"), 0u);
  EXPECT_EQ(Capture(p, 4242), 0u);
  // Three of the four granted captures belong to this device: the first two and the one by name.
  // The one for device id 1 went to the head of the list, and the two refusals added nothing.
  EXPECT_EQ(gDEVMAN.devices->next->captureCount, 3u);
  EXPECT_EQ(gDEVMAN.devices->next->state, kDEVMAN_CAPTURED);
}

TEST_F(DevmanTest, AnExclusiveCaptureExcludesEveryOtherCaptureOfItsDevice) {
  // The usages already held on the device, the usage asked for next, and whether that last capture
  // is granted.
  struct Case {
    std::vector<u16> held;
    u16 usage;
    bool granted;
  };
  // Usage 3 is the exclusive one: it needs a device without captures and then blocks further ones,
  // a second 3 included. The other usages tried here, 1, 2 and 7, share a device.
  const Case cases[] = {
      {{}, 3, true},     {{2}, 3, false}, {{1}, 3, false},
      {{3}, 2, false},   {{3}, 1, false}, {{3}, 3, false},
      {{2}, 2, true},    {{2, 1}, 7, true},
  };
  Peer* p = Connect();
  u32 deviceId = 8000;
  for (const Case& c : cases) {
    // A fresh device for each case, with ids from 8001 on, because the captures of the earlier
    // cases are still held.
    MED_INFO info = Info("Deck", ++deviceId);
    DEVMAN_DEVICE_NEW(&info);
    for (u16 u : c.held) ASSERT_NE(Capture(p, deviceId, u), 0u);
    EXPECT_EQ(Capture(p, deviceId, c.usage) != 0, c.granted) << "usage " << c.usage << " after " << c.held.size();
  }
}

TEST_F(DevmanTest, ReleasesAnswerSixAlsoForUnknownAndShortRequests) {
  Peer* p = Connect();
  const u32 id = Capture(p, 1);
  ASSERT_EQ(id, 1u);
  // Three bytes can't hold the four-byte capture id. The reply still comes, so a client waiting
  // for it is not left hanging.
  Got g = Ask(p, kDEVMAN_MSG_RELEASE, "\0\0\0", 3, kDEVMAN_MSG_RELEASE_REPLY);
  EXPECT_TRUE(g.data.empty());
  EXPECT_EQ(gDEVMAN.devices->captureCount, 1u);  // the short request changed nothing
  EXPECT_TRUE(WasLogged("Refused a release of 3 bytes"));
  // An id that was not given out is answered like a good one and leaves the count alone.
  Release(p, 999);
  EXPECT_EQ(gDEVMAN.devices->captureCount, 1u);
  Release(p, id);
  EXPECT_EQ(gDEVMAN.devices->captureCount, 0u);
  EXPECT_EQ(gDEVMAN.devices->state, kDEVMAN_FREE);
  EXPECT_EQ(Capture(p, 1), 2u);  // ids are never reused
}

TEST_F(DevmanTest, ShortCaptureAndCommandMessagesAreRefusedWithoutEffect) {
  Peer* p = Connect();
  DEVMAN_CAPTURE_REQ r = Req(1, 2);
  Got g = Ask(p, kDEVMAN_MSG_CAPTURE, &r, 135, kDEVMAN_MSG_CAPTURE_REPLY);
  EXPECT_TRUE(g.data.empty());
  EXPECT_EQ(gDEVMAN.devices->captureCount, 0u);
  // The counter did not move, so a refused request uses up no capture id.
  EXPECT_EQ(gDEVMAN.captureCounter, 0u);
  std::vector<u8> cmd(171, 0);
  // Sent without waiting for an answer, since a command this short gets none. Settle gives a wrong
  // answer the time to arrive before its absence is checked.
  ASSERT_TRUE(CLS_CLIENT_SEND(p->client, cmd.data(), kDEVMAN_MSG_CMD, u32(cmd.size())));
  Settle(p);
  EXPECT_TRUE(p->Of(kDEVMAN_MSG_CMD_SEQUENCE).empty());
  EXPECT_EQ(gDEVMAN.sequenceCounter, 0u);
  EXPECT_TRUE(WasLogged("Refused a capture request of 135 bytes"));
  EXPECT_TRUE(WasLogged("Refused a command of 171 bytes"));
}

// A command block as a client sends it: header converted, asking for a result.
std::vector<u8> Command(u32 captureId, u16 code, u32 extra = 0) {
  DEVMAN_CMD* c = DEVMAN_CMD_NEW(extra);
  c->captureId = captureId;
  c->code = code;
  c->resultToken = 77;
  // The size is worked out from the block's own fields, so it has to be taken before the next line
  // turns the header into wire order.
  const u32 size = DEVMAN_CMD_SIZE(c);
  _DEVMAN_SWIXEL_CMD(c);
  std::vector<u8> b(reinterpret_cast<u8*>(c), reinterpret_cast<u8*>(c) + size);
  MEM_DISPOSE_PTR(&c);
  return b;
}

TEST_F(DevmanTest, ACaptureIsCommandedAndReleasedOnlyThroughTheConnectionThatMadeIt) {
  Peer* owner = Connect();
  Peer* other = Connect();
  const u32 id = Capture(owner, 1);
  ASSERT_NE(id, 0u);
  Release(other, id);
  EXPECT_EQ(gDEVMAN.devices->captureCount, 1u);
  EXPECT_TRUE(WasLogged("Release of a capture of another client refused"));

  std::vector<u8> cmd = Command(id, kDEVMAN_CMD_PLAY);
  // Even a command that will be refused gets a sequence id first. The refusal follows as an
  // ordinary result that carries the same sequence id, so the client can match the two.
  Got seq = Ask(other, kDEVMAN_MSG_CMD, cmd.data(), u32(cmd.size()), kDEVMAN_MSG_CMD_SEQUENCE);
  ASSERT_EQ(seq.data.size(), 4u);
  EXPECT_EQ(BE(seq.data, 0), 1u);
  ASSERT_TRUE(ServeUntil([&] { return !other->Of(kDEVMAN_MSG_CMD_RESULT).empty(); }));
  // The decoder returns a block of its own, which the test has to dispose of.
  DEVMAN_CMD* result = DEVMAN_DECODE_CMD(other->Of(kDEVMAN_MSG_CMD_RESULT)[0].data.data(),
                                         u32(other->Of(kDEVMAN_MSG_CMD_RESULT)[0].data.size()));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->result, kDEVMAN_RESULT_NOT_FOUND);
  EXPECT_EQ(result->sequenceId, 1u);
  EXPECT_EQ(result->captureId, id);
  MEM_DISPOSE_PTR(&result);
  EXPECT_TRUE(WasLogged("Command for a capture of another client refused"));

  // The owner's own command reaches the device (the default one, a dummy VTR): Play is done.
  Got seq2 = Ask(owner, kDEVMAN_MSG_CMD, cmd.data(), u32(cmd.size()), kDEVMAN_MSG_CMD_SEQUENCE);
  EXPECT_EQ(BE(seq2.data, 0), 2u);
  ASSERT_TRUE(ServeUntil([&] { return !owner->Of(kDEVMAN_MSG_CMD_RESULT).empty(); }));
  // Offset 76 is the result word in the wire form of the command, read here without decoding the
  // block.
  EXPECT_EQ(BE(owner->Of(kDEVMAN_MSG_CMD_RESULT)[0].data, 76), kDEVMAN_RESULT_DONE);
  // A silent command (13) gets no sequence id but its result.
  Got res = Ask(owner, kDEVMAN_MSG_CMD_SILENT, cmd.data(), u32(cmd.size()), kDEVMAN_MSG_CMD_RESULT);
  EXPECT_EQ(BE(res.data, 152), 0u);
  // The count is still 1, from the earlier Play: the silent command added no sequence message.
  EXPECT_EQ(owner->Of(kDEVMAN_MSG_CMD_SEQUENCE).size(), 1u);
}

// All three captures are on one device, so the clean-up has to go by connection and not by device
// to leave the third one alone.
TEST_F(DevmanTest, ClosingAConnectionReleasesAllItsCapturesAndOnlyThose) {
  Peer* leaving = Connect();
  Peer* staying = Connect();
  ASSERT_NE(Capture(leaving, 1), 0u);
  ASSERT_NE(Capture(leaving, 1), 0u);
  const u32 kept = Capture(staying, 1);
  ASSERT_NE(kept, 0u);
  ASSERT_EQ(gDEVMAN.devices->captureCount, 3u);
  Close(leaving);
  // The server notices the closed connection while it is being served, so the test serves until
  // the count has dropped.
  ASSERT_TRUE(ServeUntil([&] { return gDEVMAN.devices->captureCount == 1; }));
  EXPECT_NE(DEVMAN_CAPTURE_FIND(kept), nullptr);
  EXPECT_EQ(gDEVMAN.devices->state, kDEVMAN_CAPTURED);
}

// Starts each test with one capture held and an empty inbox, so the statuses counted afterwards
// are those the test itself caused.
class DevmanStatus : public DevmanTest {
 protected:
  Peer* p = nullptr;
  DEVMAN_DEVICE* dev = nullptr;
  u32 captureId = 0;
  void SetUp() override {
    DevmanTest::SetUp();
    p = Connect();
    dev = gDEVMAN.devices;
    captureId = Capture(p, 1);
    ASSERT_NE(captureId, 0u);
    // The capture count in the status changed: it goes out at once.
    ASSERT_TRUE(ServeUntil([&] { return !p->Of(kDEVMAN_MSG_STATUS).empty(); }));
    Settle(p);
    p->got.clear();
  }
  // Counts what has arrived since the inbox was last cleared, not since the last call, so the
  // expected numbers in the tests add up: 1, 1, 2.
  size_t Statuses() {
    Settle(p);
    return p->Of(kDEVMAN_MSG_STATUS).size();
  }
};

TEST_F(DevmanStatus, AStatusCarriesTheDeviceCaptureAndCaptureCount) {
  // Written straight into the device. The state is not the position, so the change goes out
  // without the clock moving.
  dev->status.u.clips.state = 0x55;
  ASSERT_EQ(Statuses(), 1u);
  Got s = p->Of(kDEVMAN_MSG_STATUS)[0];
  ASSERT_EQ(s.data.size(), 272u);
  DEVMAN_STATUS_MSG m;
  ASSERT_TRUE(DEVMAN_DECODE_STATUS(s.data.data(), u32(s.data.size()), &m));
  EXPECT_EQ(m.deviceId, dev->info.id);
  EXPECT_EQ(m.captureId, captureId);
  EXPECT_EQ(m.status.type, kMED_TYPE_VTR);
  EXPECT_EQ(m.status.u.clips.state, 0x55u);
  EXPECT_EQ(m.status.u.clips.captures, 1u);
}

TEST_F(DevmanStatus, NothingChangedGoesOutOnlyEvery120Ticks) {
  AdvanceTicks(119);
  EXPECT_EQ(Statuses(), 0u);
  AdvanceTicks(1);
  EXPECT_EQ(Statuses(), 1u);
  // The 120 ticks start again at the last push: nothing at 119 ticks after it, the second status
  // at 120.
  AdvanceTicks(119);
  EXPECT_EQ(Statuses(), 1u);
  AdvanceTicks(1);
  EXPECT_EQ(Statuses(), 2u);
}

TEST_F(DevmanStatus, APositionOnlyChangeWaitsForTheUpdatePassAndOtherChangesGoAtOnce) {
  // The last update pass was at the capture; position changes go out at most every 15 ticks.
  AdvanceTicks(15);
  Serve();
  p->got.clear();
  dev->status.u.clips.position = SMPTERec{0, 0, 1, 0};
  AdvanceTicks(14);
  EXPECT_EQ(Statuses(), 0u);
  AdvanceTicks(1);
  EXPECT_EQ(Statuses(), 1u);
  dev->status.u.clips.position = SMPTERec{0, 0, 2, 0};
  // Changed together with the position, the speed makes the whole status urgent, so the new
  // position doesn't wait for the pass either.
  dev->status.u.clips.speed = 0x10000;
  EXPECT_EQ(Statuses(), 2u);  // no tick passed
  dev->status.event = kMED_EVENT_CROSSPOINT;
  EXPECT_EQ(Statuses(), 3u);
  EXPECT_EQ(dev->status.event, 0u);  // cleared once distributed
  // Clearing the event is not itself a change to report, otherwise a fourth status would follow.
  EXPECT_EQ(Statuses(), 3u);
}

TEST_F(DevmanStatus, AReleasedCaptureGetsNoMoreStatus) {
  Release(p, captureId);
  p->got.clear();
  // Two full intervals of 120 ticks and then an urgent change: a capture still held would get a
  // status from either.
  AdvanceTicks(240);
  dev->status.u.clips.state = 9;
  EXPECT_EQ(Statuses(), 0u);
}

TEST(DevmanCompare, EachTypeComparesItsOwnPart) {
  struct Case {
    u16 type;
    u32 offset;
    u16 expected;
  };
  // The result is 0 for no difference that counts, 2 for one in the first word of the part of
  // types 1 and 9, and 1 for others. The offsets sit on the borders: type 1 compares up to byte
  // 191, type 5 up to 139, type 6 up to 167. Types 7 and 11 have no part of their own compared,
  // but a difference at offset 4 still counts for type 7.
  const Case cases[] = {
      {1, 136, 2}, {1, 140, 1}, {1, 191, 1}, {1, 192, 0}, {9, 136, 2}, {2, 150, 1},
      {4, 263, 1}, {10, 136, 1}, {5, 139, 1}, {5, 140, 0}, {6, 167, 1}, {6, 168, 0},
      {7, 136, 0}, {11, 136, 0}, {1, 2, 1},  {7, 4, 1},  {1, 6, 0},   {4, 100, 0},
  };
  for (const Case& c : cases) {
    MED_STATUS a{}, b{};
    a.type = b.type = c.type;
    // One byte differs in two otherwise equal blocks, which pins a border to the exact byte.
    reinterpret_cast<u8*>(&a)[c.offset] = 1;
    EXPECT_EQ(_DEVMAN_MED_STATUS_COMPARE(&a, &b), c.expected) << "type " << c.type << " offset " << c.offset;
  }
}

TEST(DevmanReplace, OnlyAWaitingStatusOfTheSameDeviceAndCaptureIsReplaced) {
  DEVMAN_STATUS_MSG a{}, b{};
  a.deviceId = b.deviceId = 3;
  a.captureId = b.captureId = 4;
  b.status.event = 9;
  // Both messages are turned into wire order first, the form in which the comparison meets them.
  _DEVMAN_SWIXEL_STATUS(&a);
  _DEVMAN_SWIXEL_STATUS(&b);
  EXPECT_TRUE(_DEVMAN_STATUS_REPLACE(kDEVMAN_MSG_STATUS, &a, &b));
  EXPECT_FALSE(_DEVMAN_STATUS_REPLACE(kDEVMAN_MSG_CMD_RESULT, &a, &b));
  // Flipping a bit makes the ids differ in either byte order, so the field needs no converting
  // back.
  b.captureId ^= 1;
  EXPECT_FALSE(_DEVMAN_STATUS_REPLACE(kDEVMAN_MSG_STATUS, &a, &b));
}

TEST_F(DevmanTest, EntryIdsAndFileRegistrationsAnswerZeroWithoutContainers) {
  Peer* p = Connect();
  DEVMAN_ENTRY_ID_MSG m{5, 0};
  _DEVMAN_SWIXEL_ENTRY_ID(&m);
  Got g = Ask(p, kDEVMAN_MSG_ENTRY_ID, &m, sizeof m, kDEVMAN_MSG_ENTRY_ID);
  // Both words are zero, so the 5 that was sent is not echoed.
  EXPECT_EQ(g.data, std::vector<u8>(8, 0));
  DEVMAN_FILE_REG_MSG reg{};
  QV_PSTR_FROM_C(reg.disk, "Disk", 63);
  QV_PSTR_FROM_C(reg.file, "clip.mov", 63);
  Got r = Ask(p, kDEVMAN_MSG_FILE_REGISTER, &reg, sizeof reg, kDEVMAN_MSG_FILE_REGISTER);
  EXPECT_EQ(r.data, std::vector<u8>(4, 0));
  // A registration cut to 20 bytes gets the same four zero bytes as a whole one.
  Got shortReg = Ask(p, kDEVMAN_MSG_FILE_REGISTER, &reg, 20, kDEVMAN_MSG_FILE_REGISTER);
  EXPECT_EQ(shortReg.data, std::vector<u8>(4, 0));
}

TEST_F(DevmanTest, FileTransfersInvolveOnlyCodeElevenWithExtraDataAndKnownContainers) {
  u32 extra[3] = {M2I_L(12), M2I_L(0), 0};
  QVFSSPEC file{};
  // One condition is broken at a time: code 10 instead of 11, then 11 bytes of extra data instead
  // of 12, and last a correct call whose container is not known.
  EXPECT_FALSE(DEVMAN_HANDLE_CLS_FILE(nullptr, 8, &file, 10, 0, nullptr, 12, extra));
  EXPECT_FALSE(DEVMAN_HANDLE_CLS_FILE(nullptr, 8, &file, 11, 0, nullptr, 11, extra));
  EXPECT_FALSE(DEVMAN_HANDLE_CLS_FILE(nullptr, 8, &file, 11, 0, nullptr, 12, extra));
  EXPECT_EQ(extra[0], 12u);  // converted once, for the events that follow
  EXPECT_TRUE(WasLogged("Container not found for store..."));
}

TEST_F(DevmanTest, WithoutAServerEveryMessageIsTakenAndNothingHappens) {
  DEVMAN_KILL();
  // Allocated because a handler that answers true takes the block over. The test must not dispose
  // of it afterwards.
  void* block = MEM_NEW_PTR(8, kMEM_CLEAR);
  EXPECT_TRUE(DEVMAN_HANDLE_CLS_DATA(kDEVMAN_MSG_LIST, block, 8, nullptr));  // and it freed it
  EXPECT_EQ(DEVMAN_HANDLE_CLS_STATUS(nullptr, 4), 1u);
  DEVMAN_IDLE();
  EXPECT_EQ(DEVMAN_COUNT(), 0u);
}

TEST_F(DevmanTest, UnknownCodesAreLeftToTheCaller) {
  void* block = MEM_NEW_PTR(8, kMEM_CLEAR);
  // Answering false leaves the block with the caller, which is why the test disposes of it at the
  // end.
  EXPECT_FALSE(DEVMAN_HANDLE_CLS_DATA(36, block, 8, nullptr));
  EXPECT_TRUE(DEVMAN_HANDLE_CLS_DATA(kDEVMAN_MSG_TIME, nullptr, 0, nullptr)) << "the time lock answers -2";
  MEM_DISPOSE_PTR(&block);
}

}  // namespace
