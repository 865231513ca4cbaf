// The device server's wire records: which bytes each swap turns round for every device type, that
// every swap undoes itself, byte-exact hand-built records, the checked decoders against short and
// lying blocks, and the command log's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/mem.h"
#include "server/devman_msg.h"

namespace {

// Records are handled as plain byte strings so that expected and actual contents can be compared
// whole, including padding and the bytes a swap must leave alone.
typedef std::vector<u8> Bytes;
// One multi-byte number inside a record: its distance in bytes from the start of the record, and
// its width in bytes (2, 4 or 8 in these tests).
struct Field {
  u32 offset;
  u32 width;
};

// Reads a Pascal string: the first byte holds the length and the text follows it, so nothing
// depends on a terminating zero.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The seed fixes the sequence, so a failure repeats with the same bytes. Noise is used instead of
// zeros because a zero field looks the same swapped or not, which would hide a missed or an extra
// swap.
Bytes Noise(u32 size, u32 seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (u8& x : b) x = u8(rng());
  return b;
}

template <typename T>
Bytes Raw(const T& r) {
  const u8* p = reinterpret_cast<const u8*>(&r);
  return Bytes(p, p + sizeof r);
}

// Copies instead of casting, so the bytes need no particular alignment. The caller must supply at
// least sizeof(T) bytes; nothing here checks it.
template <typename T>
T From(const Bytes& b) {
  T r;
  std::memcpy(&r, b.data(), sizeof r);
  return r;
}

// Writes the type in host order over the noise. The swaps choose their fields by this word, so it
// has to be set before a record is swapped or its expected bytes are worked out.
void PutType(Bytes& b, u32 at, u16 type) { std::memcpy(&b[at], &type, 2); }

// What a swap must do to host bytes: reverse exactly these fields, leave every other byte alone.
Bytes Expected(Bytes b, const std::vector<Field>& fields) {
  // Swaps the outer pair of bytes and moves inward: for width 4 at offset 268 it exchanges 268
  // with 271, then 269 with 270. The fields must not overlap, and a field listed twice would be
  // turned back to where it began.
  for (const Field& f : fields)
    for (u32 i = 0; i < f.width / 2; ++i) std::swap(b[f.offset + i], b[f.offset + f.width - 1 - i]);
  return b;
}

// Works on its own copy of the list, so the field lists of a description or a status can be reused
// for records that embed them further in.
std::vector<Field> Shift(std::vector<Field> fields, u32 by) {
  for (Field& f : fields) f.offset += by;
  return fields;
}

// The numbers of MED_INFO by type, as offsets from the start of the record.
std::vector<Field> InfoFields(u16 type) {
  // The first three entries are the head that every type has: id, capabilities and type. The bytes
  // from 280 on mean different things by type: two-byte counts for 4 and 10, a two-byte group and
  // a four-byte port count for 6, and a time code for a player, which is why the player types list
  // only 312.
  std::vector<Field> f = {{0, 4}, {268, 4}, {272, 2}};
  if (type == 1 || type == 2 || type == 9) f.push_back({312, 2});
  if (type == 4 || type == 10) f.insert(f.end(), {{280, 2}, {282, 2}, {284, 2}});
  if (type == 6) f.insert(f.end(), {{280, 2}, {284, 4}});
  return f;
}

std::vector<Field> StatusFields(u16 type) {
  // The head is three two-byte words, with the type first. Offset 136 is a number for type 5 but a
  // time code of single bytes for the clip types, so it is listed for 5 alone. The clip types'
  // capture count at 188 is left out on purpose, because the swap keeps it in the server's order.
  std::vector<Field> f = {{0, 2}, {2, 2}, {4, 2}};
  if (type == 5) f.push_back({136, 4});
  if (type == 1 || type == 2 || type == 9)
    for (u32 at : {140, 144, 148, 152, 156, 160, 164}) f.push_back({at, 4});
  return f;
}

// Holds the types with fields of their own, several that have just the head, and 255, the highest
// value that still counts as a type in host order.
const u16 kEveryType[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 255};

// The expected bytes come from the offset tables above and not from the swap itself, so a field
// that is missed, added or given the wrong width shows up as a difference. Swapping twice must
// give back the starting bytes.
TEST(DevmanSwixel, DeviceRecordsSwapExactlyTheirTypesNumbersAndUndoThemselves) {
  for (u16 type : kEveryType) {
    SCOPED_TRACE(type);
    Bytes info = Noise(sizeof(MED_INFO), type);
    PutType(info, 272, type);
    Bytes status = Noise(sizeof(MED_STATUS), type + 1000);
    PutType(status, 0, type);

    MED_INFO i = From<MED_INFO>(info);
    _DEVMAN_SWIXEL_MED_INFO(&i);
    EXPECT_EQ(Raw(i), Expected(info, InfoFields(type)));
    _DEVMAN_SWIXEL_MED_INFO(&i);  // now the type word reads in the other order
    EXPECT_EQ(Raw(i), info);

    MED_STATUS s = From<MED_STATUS>(status);
    _DEVMAN_SWIXEL_MED_STATUS(&s);
    EXPECT_EQ(Raw(s), Expected(status, StatusFields(type)));
    _DEVMAN_SWIXEL_MED_STATUS(&s);
    EXPECT_EQ(Raw(s), status);

    // The records that carry a description and a status convert both parts the same way.
    Bytes cap = Noise(sizeof(DEV_CAP), type + 2000);
    // This record holds two type words, one in the description that starts at 12 and one in the
    // status at 2388 (12 + 2376). Each part is converted by its own word, so both must be set.
    PutType(cap, 12 + 272, type);
    PutType(cap, 2388, type);
    // The two bytes after the usage, at 10 and 11, are in no field and must come through
    // unchanged.
    std::vector<Field> capFields = {{0, 4}, {4, 4}, {8, 2}};
    for (const Field& f : Shift(InfoFields(type), 12)) capFields.push_back(f);
    for (const Field& f : Shift(StatusFields(type), 2388)) capFields.push_back(f);
    DEV_CAP c = From<DEV_CAP>(cap);
    _DEVMAN_SWIXEL_DEV_CAP(&c);
    EXPECT_EQ(Raw(c), Expected(cap, capFields));
    _DEVMAN_SWIXEL_DEV_CAP(&c);
    EXPECT_EQ(Raw(c), cap);

    Bytes msg = Noise(sizeof(DEVMAN_STATUS_MSG), type + 3000);
    // The status follows the device id and the capture id, so its type word lies at 8 and its
    // fields are shifted by the same amount.
    PutType(msg, 8, type);
    std::vector<Field> msgFields = {{0, 4}, {4, 4}};
    for (const Field& f : Shift(StatusFields(type), 8)) msgFields.push_back(f);
    DEVMAN_STATUS_MSG m = From<DEVMAN_STATUS_MSG>(msg);
    _DEVMAN_SWIXEL_STATUS(&m);
    EXPECT_EQ(Raw(m), Expected(msg, msgFields));
    _DEVMAN_SWIXEL_STATUS(&m);
    EXPECT_EQ(Raw(m), msg);
  }
}

TEST(DevmanSwixel, ATypeWordAboveTheByteRangeIsReadInTheOtherOrder) {
  // A status received from a peer of the other byte order: type 9 reads 0x0900 here.
  for (u16 type : kEveryType) {
    // Zero reads the same in both orders, so it could not meet the check below that the received
    // word is above 255.
    if (type == 0) continue;
    SCOPED_TRACE(type);
    Bytes host = Noise(sizeof(MED_STATUS), type + 4000);
    PutType(host, 0, type);
    // The wire form is built with the tables, so this tests the receiving direction without
    // relying on the swap's sending direction.
    Bytes wire = Expected(host, StatusFields(type));
    MED_STATUS s = From<MED_STATUS>(wire);
    EXPECT_GT(s.type, 255);
    _DEVMAN_SWIXEL_MED_STATUS(&s);
    EXPECT_EQ(Raw(s), host);
  }
  // A word that reads above 255 both ways belongs to no type: only the head is turned round.
  Bytes odd = Noise(sizeof(MED_STATUS), 7);
  // 0x0909 is the same number in both orders, 2313, so turning it round never gives a type. The
  // fields for type 0 stand for the head alone.
  PutType(odd, 0, 0x0909);
  MED_STATUS s = From<MED_STATUS>(odd);
  _DEVMAN_SWIXEL_MED_STATUS(&s);
  EXPECT_EQ(Raw(s), Expected(odd, StatusFields(0)));
  // 0x0A00 is above 255 and is therefore read turned round, as 10. The next line is the edge: 255
  // itself is not above the range and stays as it is.
  EXPECT_EQ(DEVMAN_MED_TYPE_READ(0x0A00), 10);
  EXPECT_EQ(DEVMAN_MED_TYPE_READ(255), 255);
}

// The records whose swap does not depend on a type: the swapped fields of each.
struct FixedCase {
  const char* name;
  u32 size;
  std::vector<Field> fields;
  // Takes an untyped pointer so that swaps for unrelated record types fit in one table; each entry
  // casts back to its own type.
  std::function<void(void*)> swap;
};

TEST(DevmanSwixel, FixedRecordsSwapExactlyTheirNumbersAndUndoThemselves) {
  // Left out here, and so required to stay put, are the single bytes of the times, the result text
  // and the slots that the server and the client keep for themselves. The entry at 24 is the
  // numeric last part of the time that starts at 20.
  std::vector<Field> cmd = {{8, 4},  {12, 4}, {16, 2}, {24, 4}, {32, 4}, {36, 2}, {38, 2}, {40, 4},
                            {60, 4}, {64, 4}, {68, 4}, {72, 4}, {76, 4}, {144, 4}, {152, 4}};
  std::vector<Field> clip, format;
  // Nine words from 0 to 32 for the clip; the next loop gives seven words from 36 to 60 for the
  // recording format, whose first 36 bytes are its name slot.
  for (u32 at = 0; at <= 32; at += 4) clip.push_back({at, 4});
  for (u32 at = 36; at <= 60; at += 4) format.push_back({at, 4});
  // The two file registration entries differ in the swap's second argument: with true the flags at
  // 136 are turned round, with false those four bytes must not be touched.
  const FixedCase cases[] = {
      {"command", 172, cmd, [](void* p) { _DEVMAN_SWIXEL_CMD(static_cast<DEVMAN_CMD*>(p)); }},
      {"clip", 112, clip, [](void* p) { _DEVMAN_SWIXEL_CLIPSTUFF(static_cast<CLIPSTUFF*>(p)); }},
      {"container", 88, {{0, 4}, {4, 8}, {12, 8}, {20, 2}},
       [](void* p) { _DEVMAN_SWIXEL_CONTAINER_CON(static_cast<CONTAINER_CON*>(p)); }},
      {"capture request", 136, {{0, 4}, {4, 2}},
       [](void* p) { _DEVMAN_SWIXEL_CAPTURE_REQ(static_cast<DEVMAN_CAPTURE_REQ*>(p)); }},
      {"recording format", 144, format,
       [](void* p) { _DEVMAN_SWIXEL_REC_FORMAT(static_cast<DEVMAN_REC_FORMAT*>(p)); }},
      {"entry id", 8, {{0, 4}, {4, 4}},
       [](void* p) { _DEVMAN_SWIXEL_ENTRY_ID(static_cast<DEVMAN_ENTRY_ID_MSG*>(p)); }},
      {"clip sync", 12, {{0, 4}, {4, 4}, {8, 4}},
       [](void* p) { _DEVMAN_SWIXEL_CLIP_SYNC(static_cast<DEVMAN_CLIP_SYNC_REC*>(p)); }},
      {"file registration", 140, {{0, 4}, {136, 4}},
       [](void* p) { _DEVMAN_SWIXEL_FILE_REG(static_cast<DEVMAN_FILE_REG_MSG*>(p), true); }},
      {"short file registration", 140, {{0, 4}},
       [](void* p) { _DEVMAN_SWIXEL_FILE_REG(static_cast<DEVMAN_FILE_REG_MSG*>(p), false); }},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes host = Noise(c.size, c.size);
    // The swaps work on the record in place through a struct pointer, so the buffer is aligned for
    // 64-bit fields. Its 256 bytes leave room for the largest entry, the 172-byte command.
    alignas(8) u8 record[256];
    std::memcpy(record, host.data(), c.size);
    c.swap(record);
    EXPECT_EQ(Bytes(record, record + c.size), Expected(host, c.fields));
    c.swap(record);
    EXPECT_EQ(Bytes(record, record + c.size), host);
  }
}

TEST(DevmanSwixel, CommandSwapLeavesTheExtraDataAlone) {
  // Allocates the 172-byte command with 6 bytes of extra data behind it. The block belongs to the
  // test, which releases it at the end.
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(6);
  ASSERT_NE(cmd, nullptr);
  std::memcpy(DEVMAN_CMD_EXTRA(cmd), "\x01\x02\x03\x04\x05\x06", 6);
  _DEVMAN_SWIXEL_CMD(cmd);
  EXPECT_EQ(cmd->extraSize, 0x06000000u);  // the word itself is turned round
  _DEVMAN_SWIXEL_CMD(cmd);
  EXPECT_EQ(std::memcmp(DEVMAN_CMD_EXTRA(cmd), "\x01\x02\x03\x04\x05\x06", 6), 0);
  MEM_DISPOSE_PTR(&cmd);
}

// ---- hand-built records against their bytes on the wire ----

Bytes Bytes_(std::initializer_list<int> v) {
  Bytes b;
  // The list takes int so that plain literals need no casts; each value is cut to its low eight
  // bits.
  for (int x : v) b.push_back(u8(x));
  return b;
}
// The range from offset to offset + n must lie inside the bytes; it is not checked.
Bytes At(const Bytes& b, u32 offset, u32 n) { return Bytes(b.begin() + offset, b.begin() + offset + n); }

TEST(DevmanWire, CommandBlockTravelsBigEndianWithTimesAndTextAsTheyAre) {
  DEVMAN_CMD c;
  // Clears the padding and the fields not set below as well, so every byte compared later has a
  // known value.
  std::memset(&c, 0, sizeof c);
  c.link[0] = 0x11223344;
  c.deviceId = 0x01020304;
  c.captureId = 7;
  c.mode = kDEVMAN_MODE_AT;
  // Four single bytes followed by a 32-bit number. The bytes must travel in the order given here,
  // while the number becomes 00 0A 0B 0C on the wire.
  c.time = QVT{10, 20, 30, 4, 0x000A0B0C};
  c.code = kDEVMAN_CMD_SET_CROSS;
  c.subCode = 2;
  c.extraSize = 112;
  c.tc1 = SMPTERec{1, 2, 3, 4};
  c.param1 = 5;
  c.param4 = 0xA0B0C0D0;
  c.result = kDEVMAN_RESULT_NOT_SUPPORTED;
  QV_PSTR_FROM_C(c.resultText, "Not Supported");
  c.clipId = 0x55;
  c.device = 0x55667788;
  c.sequenceId = 0x00010002;
  c.refcon = 0x99AABBCC;
  c.replyPipe = 0x0D0E0F10;
  c.resultToken = 0x21222324;
  c._CB_LOCAL = 0x31323334;
  _DEVMAN_SWIXEL_CMD(&c);
  const Bytes w = Raw(c);
  EXPECT_EQ(At(w, 8, 4), Bytes_({1, 2, 3, 4}));
  EXPECT_EQ(At(w, 12, 4), Bytes_({0, 0, 0, 7}));
  EXPECT_EQ(At(w, 16, 2), Bytes_({0, 1}));
  EXPECT_EQ(At(w, 20, 8), Bytes_({10, 20, 30, 4, 0, 0x0A, 0x0B, 0x0C}));
  // Three neighbours in one run of eight bytes: code 43, sub-code 2 and extra size 112, so a wrong
  // width in one of them would show in the next.
  EXPECT_EQ(At(w, 36, 8), Bytes_({0, 43, 0, 2, 0, 0, 0, 112}));
  EXPECT_EQ(At(w, 44, 4), Bytes_({1, 2, 3, 4}));
  EXPECT_EQ(At(w, 60, 4), Bytes_({0, 0, 0, 5}));
  EXPECT_EQ(At(w, 72, 8), Bytes_({0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 2}));
  EXPECT_EQ(w[80], 13);
  EXPECT_EQ(std::memcmp(&w[81], "Not Supported", 13), 0);
  EXPECT_EQ(At(w, 144, 4), Bytes_({0, 0, 0, 0x55}));
  EXPECT_EQ(At(w, 152, 4), Bytes_({0, 1, 0, 2}));
  // The server's and the client's own slots travel as they are held.
  const std::pair<u32, u32> held[] = {{0, 0x11223344},   {148, 0x55667788}, {156, 0x99AABBCC},
                                       {160, 0x0D0E0F10}, {164, 0x21222324}, {168, 0x31323334}};
  // These slots are read back as host words and not byte by byte: if the swap had turned one
  // round, its value would differ, as 0x11223344 would read 0x44332211.
  for (auto [at, value] : held) {
    u32 v;
    std::memcpy(&v, &w[at], 4);
    EXPECT_EQ(v, value) << at;
  }
}

TEST(DevmanWire, PlayerDescriptionAndItsCaptureReply) {
  DEV_CAP cap;
  std::memset(&cap, 0, sizeof cap);
  cap.deviceId = 0x0A0B0C0D;
  cap.captureId = 3;
  cap.usage = kDEVMAN_USAGE_EXCLUSIVE;
  MED_INFO& i = cap.info;
  i.id = 0x0A0B0C0D;
  QV_PSTR_FROM_C(i.name, "Player 1");
  i.capabilities = kMED_CAP_PLAYER_LIST;
  i.type = kMED_TYPE_PLAYER;
  i.u.player.preroll = SMPTERec{0, 0, 5, 0};
  i.u.player.ten = 10;
  // The two bytes differ, so the wire check can tell a swapped count from one that was left alone.
  i.u.player.maxOpenClips = 0x0102;
  i.settings[0] = 0xEE;
  MED_STATUS& s = cap.status;
  s.type = kMED_TYPE_PLAYER;
  s.u.clips.position = SMPTERec{10, 0, 0, 1};
  s.u.clips.state = 0x00000201;
  s.u.clips.speed = 0x00010000;
  s.u.clips.captures = 2;
  _DEVMAN_SWIXEL_DEV_CAP(&cap);
  const Bytes w = Raw(cap);
  EXPECT_EQ(At(w, 0, 12), Bytes_({0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 3, 0, 3, 0, 0}));
  // Start of the description and of the status inside the capture reply; the offsets added below
  // are those within each part.
  const u32 info = 12, status = 2388;
  EXPECT_EQ(At(w, info + 0, 4), Bytes_({0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(At(w, info + 4, 9), Bytes_({8, 'P', 'l', 'a', 'y', 'e', 'r', ' ', '1'}));
  EXPECT_EQ(At(w, info + 268, 6), Bytes_({0, 0, 0x12, 0x93, 0, 9}));
  // For a player these four bytes are the preroll time code and keep their order. A router has its
  // source and destination counts in the same place, and there they are turned round.
  EXPECT_EQ(At(w, info + 280, 4), Bytes_({0, 0, 5, 0}));
  EXPECT_EQ(w[info + 306], 10);
  EXPECT_EQ(At(w, info + 312, 2), Bytes_({1, 2}));
  EXPECT_EQ(w[info + 328], 0xEE);
  EXPECT_EQ(At(w, status, 2), Bytes_({0, 9}));
  // The position is four single bytes and is not swapped, although a fader has a 32-bit level at
  // this same offset.
  EXPECT_EQ(At(w, status + 136, 4), Bytes_({10, 0, 0, 1}));
  EXPECT_EQ(At(w, status + 148, 4), Bytes_({0, 0, 2, 1}));
  EXPECT_EQ(At(w, status + 156, 4), Bytes_({0, 1, 0, 0}));
  u32 captures;
  std::memcpy(&captures, &w[status + 188], 4);
  EXPECT_EQ(captures, 2u);  // the capture count stays in the server's own order
}

TEST(DevmanWire, ReceivedRecordsOfEachKindDecodeFromBigEndianBytes) {
  // A fader's status message as a big-endian peer sends it.
  Bytes msg(272, 0);
  // Patches a few big-endian values into a zeroed message. The status starts at 8, so the fader's
  // level lies at 8 + 136.
  for (auto [at, v] : std::vector<std::pair<u32, Bytes>>{{0, Bytes_({0, 0, 0, 9})},
                                                         {4, Bytes_({0, 0, 1, 0})},
                                                         {8, Bytes_({0, 5, 0x03, 0xF1})},
                                                         {8 + 136, Bytes_({0, 0, 0x12, 0x34})}})
    std::copy(v.begin(), v.end(), msg.begin() + at);
  DEVMAN_STATUS_MSG m;
  ASSERT_TRUE(DEVMAN_DECODE_STATUS(msg.data(), u32(msg.size()), &m));
  EXPECT_EQ(m.deviceId, 9u);
  EXPECT_EQ(m.captureId, 256u);
  EXPECT_EQ(m.status.type, kMED_TYPE_FADER);
  EXPECT_EQ(m.status.event, kMED_EVENT_CROSSPOINT);
  EXPECT_EQ(m.status.u.fader.level, 0x1234u);

  // A router description: counts at 280 to 284.
  Bytes info(2376, 0);
  // The numbers are big-endian, so a small value goes into the last byte of its field: byte 3 for
  // the id at 0, byte 273 for the type at 272, byte 281 for the count at 280.
  info[3] = 42;
  info[273] = kMED_TYPE_ROUTER;
  info[276 + 3] = 1;
  info[281] = 16;
  info[283] = 8;
  info[285] = 2;
  MED_INFO i;
  ASSERT_TRUE(DEVMAN_DECODE_MED_INFO(info.data(), u32(info.size()), &i));
  EXPECT_EQ(i.id, 42u);
  EXPECT_EQ(i.u.router.time.frames, 1);
  EXPECT_EQ(i.u.router.sources, 16);
  EXPECT_EQ(i.u.router.destinations, 8);
  EXPECT_EQ(i.u.router.levels, 2);

  // A GPI/GPO port: group at 280, port count at 284.
  Bytes port(2376, 0);
  port[273] = kMED_TYPE_IOPORT;
  port[281] = 6;
  // The port count is four bytes wide, so its low byte is 287. For a router the number at 284 has
  // just two bytes and its low byte is 285.
  port[287] = 24;
  ASSERT_TRUE(DEVMAN_DECODE_MED_INFO(port.data(), u32(port.size()), &i));
  EXPECT_EQ(i.u.ioport.group, 6);
  EXPECT_EQ(i.u.ioport.ports, 24u);

  // A capture request by name.
  Bytes req(136, 0);
  req[5] = 1;
  // Length byte of the user name, whose 64-byte slot runs from 6 to 69; the device name's slot
  // therefore starts at 70. The device id is left at zero.
  req[6] = 3;
  std::memcpy(&req[7], "Ann", 3);
  req[70] = 4;
  std::memcpy(&req[71], "VTR1", 4);
  DEVMAN_CAPTURE_REQ r;
  ASSERT_TRUE(DEVMAN_DECODE_CAPTURE_REQ(req.data(), u32(req.size()), &r));
  EXPECT_EQ(r.deviceId, 0u);
  EXPECT_EQ(r.usage, kDEVMAN_USAGE_CONTAINERS);
  EXPECT_EQ(S(r.user), "Ann");
  EXPECT_EQ(S(r.deviceName), "VTR1");

  // A container record: the 64-bit counts as one big-endian value each.
  CONTAINER_CON con;
  std::memset(&con, 0, sizeof con);
  con.id = 1;
  // Each byte has its own value, which tells one 8-byte reversal from two separate 4-byte ones:
  // those would put 5, 6, 7, 8 first.
  con.freeBytes = 0x0102030405060708ull;
  con.kind = 3;
  _DEVMAN_SWIXEL_CONTAINER_CON(&con);
  const Bytes w = Raw(con);
  EXPECT_EQ(At(w, 0, 12), Bytes_({0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(At(w, 20, 2), Bytes_({0, 3}));
}

// ---- decoders against short and lying blocks ----

TEST(DevmanDecode, BlocksShorterThanTheirRecordAreRefused) {
  struct Case {
    const char* name;
    u32 size;
    std::function<bool(const u8*, u32)> decode;
  };
  // Each size is the shortest block that is accepted. For the file registration this is 136, the
  // form without flags, and its decoder answers the number of bytes used instead of true or false.
  const Case cases[] = {
      {"description", 2376, [](const u8* d, u32 n) { MED_INFO r; return DEVMAN_DECODE_MED_INFO(d, n, &r); }},
      {"status", 264, [](const u8* d, u32 n) { MED_STATUS r; return DEVMAN_DECODE_MED_STATUS(d, n, &r); }},
      {"capture reply", 2652, [](const u8* d, u32 n) { DEV_CAP r; return DEVMAN_DECODE_DEV_CAP(d, n, &r); }},
      {"status message", 272,
       [](const u8* d, u32 n) { DEVMAN_STATUS_MSG r; return DEVMAN_DECODE_STATUS(d, n, &r); }},
      {"capture request", 136,
       [](const u8* d, u32 n) { DEVMAN_CAPTURE_REQ r; return DEVMAN_DECODE_CAPTURE_REQ(d, n, &r); }},
      {"entry id", 8, [](const u8* d, u32 n) { DEVMAN_ENTRY_ID_MSG r; return DEVMAN_DECODE_ENTRY_ID(d, n, &r); }},
      {"word", 4, [](const u8* d, u32 n) { u32 r; return DEVMAN_DECODE_U32(d, n, &r); }},
      {"clip", 112, [](const u8* d, u32 n) { CLIPSTUFF r; return DEVMAN_DECODE_CLIPSTUFF(d, n, &r); }},
      {"file registration", 136,
       [](const u8* d, u32 n) { DEVMAN_FILE_REG_MSG r; return DEVMAN_DECODE_FILE_REG(d, n, &r) != 0; }},
      {"command", 172,
       [](const u8* d, u32 n) {
         DEVMAN_CMD* c = DEVMAN_DECODE_CMD(d, n);
         bool ok = c != nullptr;
         MEM_DISPOSE_PTR(&c);
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact-size heap blocks: the sanitizer sees any read past the end.
    for (u32 size : {0u, 1u, c.size - 1, c.size, c.size + 3}) {
      // Tries an empty block, a single byte, one byte too few, the exact size and three bytes too
      // many. The longer block is accepted and its tail ignored.
      Bytes b(size, 0);
      EXPECT_EQ(c.decode(size ? b.data() : nullptr, size), size >= c.size) << size;
    }
    // A null block is refused even when the size given with it would be enough.
    EXPECT_FALSE(c.decode(nullptr, c.size));
  }
}

TEST(DevmanDecode, TextLengthsAreCutToTheirSlots) {
  Bytes info(2376, 0xFF);  // every length byte says 255
  // Together with the next line this makes the type word a big-endian 9, the player type, while
  // the length bytes stay at 255.
  info[273] = 9;
  info[272] = 0;
  MED_INFO i;
  ASSERT_TRUE(DEVMAN_DECODE_MED_INFO(info.data(), u32(info.size()), &i));
  // A slot of n bytes holds one length byte and at most n - 1 characters, so the 64-byte name is
  // cut to 63.
  EXPECT_EQ(i.name[0], 63);
  EXPECT_EQ(i.description[0], 99);
  EXPECT_EQ(i.connection[0], 99);

  Bytes status(264, 0xFF);
  MED_STATUS s;
  ASSERT_TRUE(DEVMAN_DECODE_MED_STATUS(status.data(), u32(status.size()), &s));
  // The clip name's slot fills bytes 6 to 135, which is 130 bytes and so at most 129 characters.
  EXPECT_EQ(s.clipName[0], 129);

  Bytes req(136, 0xFF);
  DEVMAN_CAPTURE_REQ r;
  ASSERT_TRUE(DEVMAN_DECODE_CAPTURE_REQ(req.data(), u32(req.size()), &r));
  EXPECT_EQ(r.user[0], 63);
  EXPECT_EQ(r.deviceName[0], 63);

  Bytes reg(136, 0xFF);
  DEVMAN_FILE_REG_MSG f;
  ASSERT_EQ(DEVMAN_DECODE_FILE_REG(reg.data(), u32(reg.size()), &f), 136u);
  EXPECT_EQ(f.disk[0], 63);
  EXPECT_EQ(f.file[0], 63);

  Bytes fmt(144, 0xFF);
  DEVMAN_REC_FORMAT rf;
  ASSERT_TRUE(DEVMAN_DECODE_REC_FORMAT_AT(fmt.data(), u32(fmt.size()), 0, &rf));
  EXPECT_EQ(rf.name[0], 35);

  // Reading a slot whose length byte lies stops at the slot, whatever the record.
  u8 slot[8] = {200, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  Str255 text;
  DEVMAN_TEXT_GET(slot, sizeof slot, text);
  EXPECT_EQ(S(text), "abcdefg");
  Str255 longText;
  QV_PSTR_FROM_C(longText, "0123456789");
  // Ten characters go into an 8-byte slot: the length becomes 7 and the last three are dropped.
  DEVMAN_TEXT_SET(slot, sizeof slot, longText);
  EXPECT_EQ(slot[0], 7);
  EXPECT_EQ(std::memcmp(slot + 1, "0123456", 7), 0);
}

// Builds a command as it arrives, with the claimed extra size and the number of extra bytes really
// present set separately, so that the two can disagree. The extra bytes count up from 1, which
// makes shifted data visible.
Bytes WireCommand(u32 extraSize, u32 arrivedExtra) {
  DEVMAN_CMD c;
  std::memset(&c, 0, sizeof c);
  c.code = kDEVMAN_CMD_CLIP_LOAD;
  c.extraSize = extraSize;
  c.resultText[0] = 250;
  _DEVMAN_SWIXEL_CMD(&c);
  Bytes b = Raw(c);
  for (u32 k = 0; k < arrivedExtra; ++k) b.push_back(u8(k + 1));
  return b;
}

TEST(DevmanDecode, CommandsWhoseExtraSizeClaimsMoreThanArrivedAreRefused) {
  struct Case {
    u32 extraSize, arrived;
    bool ok;
  };
  // The last two claims test 32-bit overflow: 172 + 0xFFFFFF60 wraps to 12 and 172 + 0xFFFFFFFF
  // wraps to 171, both less than what arrived. A decoder that compared the wrapped sum would
  // accept them.
  for (const Case& c : {Case{0, 0, true}, Case{112, 112, true}, Case{112, 111, false},
                        Case{112, 200, true}, Case{1, 0, false}, Case{0xFFFFFFFF, 16, false},
                        Case{0xFFFFFF60, 0, false}}) {
    SCOPED_TRACE(c.extraSize);
    Bytes b = WireCommand(c.extraSize, c.arrived);
    DEVMAN_CMD* cmd = DEVMAN_DECODE_CMD(b.data(), u32(b.size()));
    ASSERT_EQ(cmd != nullptr, c.ok) << c.arrived;
    if (!cmd) continue;
    // The new block is exactly header plus extra data, trailing bytes of the message dropped.
    EXPECT_EQ(MEM_GET_SIZE_PTR(cmd), 172 + c.extraSize);
    EXPECT_EQ(DEVMAN_CMD_SIZE(cmd), 172 + c.extraSize);
    EXPECT_EQ(cmd->code, kDEVMAN_CMD_CLIP_LOAD);
    EXPECT_EQ(cmd->resultText[0], 63);
    // Without extra data there may be no byte at index 172 to take the address of.
    if (c.extraSize) {
      EXPECT_EQ(std::memcmp(DEVMAN_CMD_EXTRA(cmd), &b[172], c.extraSize), 0);
    }
    // The clip record is offered when the extra data can hold all its 112 bytes; a shorter command
    // gives null.
    EXPECT_EQ(DEVMAN_CMD_CLIPSTUFF(cmd) != nullptr, c.extraSize >= 112);
    MEM_DISPOSE_PTR(&cmd);
  }
}

TEST(DevmanDecode, UnalignedBlocksAndRecordArrays) {
  // A block may start anywhere in the packet buffer.
  DEVMAN_CLIP_SYNC_REC recs[3] = {{1, 0, 10}, {2, 0, 20}, {3, 0, 30}};
  for (auto& r : recs) _DEVMAN_SWIXEL_CLIP_SYNC(&r);
  // One byte in front pushes the records off their natural alignment, as can happen inside a
  // packet.
  Bytes b(1, 0);
  const u8* p = reinterpret_cast<const u8*>(recs);
  b.insert(b.end(), p, p + sizeof recs);
  b.push_back(0xAA);  // a partial record at the end is not a record
  // Leaves out the leading byte: 3 records of 12 bytes plus the stray one make 37, and 37 / 12
  // gives 3 whole records.
  const u32 size = u32(b.size() - 1);
  EXPECT_EQ(DEVMAN_COUNT_RECORDS(size, sizeof(DEVMAN_CLIP_SYNC_REC)), 3u);
  DEVMAN_CLIP_SYNC_REC r;
  ASSERT_TRUE(DEVMAN_DECODE_CLIP_SYNC_AT(b.data() + 1, size, 2, &r));
  EXPECT_EQ(r.entryId, 3u);
  EXPECT_EQ(r.deviceId, 30u);
  // Indexes start at 0. Record 3 would begin at byte 36, where a single byte is left, so it is
  // refused.
  EXPECT_FALSE(DEVMAN_DECODE_CLIP_SYNC_AT(b.data() + 1, size, 3, &r));

  Bytes list(2 * 2376 + 100, 0);
  // The low byte of the second record's id. Finding 77 at index 1 shows that the step between
  // records is the full 2376 bytes.
  list[2376 + 3] = 77;
  MED_INFO i;
  EXPECT_EQ(DEVMAN_COUNT_RECORDS(u32(list.size()), sizeof(MED_INFO)), 2u);
  ASSERT_TRUE(DEVMAN_DECODE_MED_INFO_AT(list.data(), u32(list.size()), 1, &i));
  EXPECT_EQ(i.id, 77u);
  EXPECT_FALSE(DEVMAN_DECODE_MED_INFO_AT(list.data(), u32(list.size()), 2, &i));

  u8 word[5] = {0, 0, 0, 1, 2};
  u32 v = 0;
  ASSERT_TRUE(DEVMAN_DECODE_U32(word + 1, 4, &v));
  EXPECT_EQ(v, 0x00000102u);
}

TEST(DevmanDecode, FileRegistrationInBothForms) {
  Bytes reg(140, 0);
  // Sets the kind at 0 to 2. The disk name's slot starts at 4 and the file name's at 68, each with
  // its length first, and the flags fill the last four bytes from 136.
  reg[3] = 2;
  reg[4] = 2;
  reg[5] = 'D';
  reg[6] = '1';
  reg[68] = 1;
  reg[69] = 'f';
  reg[139] = 1;
  DEVMAN_FILE_REG_MSG m;
  EXPECT_EQ(DEVMAN_DECODE_FILE_REG(reg.data(), 140, &m), 140u);
  EXPECT_EQ(m.kind, 2u);
  EXPECT_EQ(S(m.disk), "D1");
  EXPECT_EQ(S(m.file), "f");
  EXPECT_EQ(m.flags, kDEVMAN_FILE_REG_MARK);
  // Without the last four bytes there are no flags, whatever follows in memory.
  EXPECT_EQ(DEVMAN_DECODE_FILE_REG(reg.data(), 139, &m), 136u);
  // The same record is decoded into twice, so it still held the flag from the first call. The
  // short form has to clear the flags and not merely skip them.
  EXPECT_EQ(m.flags, 0u);
  EXPECT_EQ(m.kind, 2u);
}

// Every result contains 0x93, and further bits are added by OR. Several inputs can add 0x200, and
// the last row sets more than one of them at once: with everything in play the word comes to
// 0x3EBF.
TEST(DevmanCapabilities, PlayerWordFromItsDescription) {
  struct Case {
    u32 w1, w2, w3;
    bool formats;
    u32 cap;
  };
  // Word 1 bit 0x10 and word 2 bit 0x01 set keep 0x400 and 0x800 out of the way.
  const Case cases[] = {
      {0x10, 0x01, 0, false, 0x93},
      {0x00, 0x00, 0, false, 0x93 | 0x400 | 0x800},
      {0x11, 0x01, 0, false, 0x1293},
      {0x10, 0x03, 0, false, 0x93 | 0x20},
      {0x10, 0x05, 0, false, 0x93 | 0x04},
      {0x10, 0x21, 0, false, 0x93 | 0x200},
      {0x10, 0x01, 0x01, false, 0x93 | 0x08},
      {0x10, 0x01, 0x20, false, 0x93 | 0x200},
      {0x10, 0x01, 0x04, false, 0x93 | 0x200},
      {0x10, 0x01, 0, true, 0x93 | 0x2000},
      {0x01, 0x26, 0x25, true, 0x1293 | 0x400 | 0x800 | 0x20 | 0x04 | 0x200 | 0x08 | 0x2000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DEVMAN_PLAYER_CAP_WORD(c.w1, c.w2, c.w3, c.formats), c.cap)
        << std::hex << c.w1 << " " << c.w2 << " " << c.w3;
}

// ---- the command log's texts ----

TEST(DevmanCmdText, EveryCodeGivesItsText) {
  struct Case {
    u16 code;
    u32 p1, p2, p3;
    const char* text;
  };
  // A few texts depend on the parameters. Volume packs two 16-bit values into the first one, left
  // in the low half and right in the high half, so (40 << 16) | 30 gives L = 30, R = 40. Mutes and
  // the purge test for non-zero, so 5 also means on.
  const Case cases[] = {
      {1, 0, 0, 0, "Stop"},
      {2, 0, 0, 0, "Pause"},
      {3, 0, 0, 0, "Play"},
      {4, 0, 0, 0, "Standby Off"},
      {5, 0, 0, 0, "Standby On"},
      {6, 0, 0, 0, "Rewind"},
      {7, 0, 0, 0, "Fast Forward"},
      {8, 0, 0, 0, "Eject"},
      {9, 0, 0, 0, "Load"},
      {10, 0, 0, 0, "Var Play"},
      {11, 0, 0, 0, "Next"},
      {12, 0, 0, 0, "Previous"},
      {13, 0, 0, 0, "Edit On"},
      {14, 0, 0, 0, "Edit Off"},
      {15, 0, 0, 0, "Preroll"},
      {16, 0, 0, 0, "Record"},
      {17, 0, 0, 0, "Sync Play, Tin: 10:00:00:00,TCin: 01:02:03:04"},
      {18, 0, 0, 0, "Sync Still"},
      {39, 0, 0, 0, "Search TC: 10:00:00:00"},
      {40, 0, 0, 0, "Search TCF:10:00:00:00"},
      {41, 0, 0, 0, "Search Track:10:00:00:00"},
      {42, 0, 0, 0, "Search File:10:00:00:00"},
      {43, 12, 3, 2, "Set Cross 12,3,2"},
      {44, 0, 0, 0, "I/O Port Change"},
      {45, 0, 0, 0, "Set Volume 0% (Off)"},
      {45, (40u << 16) | 30u, 0, 0, "Set Volume, L = 30, R = 40"},
      {46, 1, 0, 0, "Video Mute ON"},
      {46, 0, 0, 0, "Video Mute OFF"},
      {47, 5, 0, 0, "Audio Mute ON"},
      {47, 0, 0, 0, "Audio Mute OFF"},
      {49, 0, 0, 0, "Fade"},
      {50, 0, 0, 0, "Load Fader File"},
      {51, 0, 0, 0, "Start Fader File"},
      {52, 0, 0, 0, "Flush Events"},
      {53, 0, 0, 0, "Flush One Event"},
      {55, 0, 0, 0, "Container command"},
      {64, 0, 0, 0, "Prepare Record file"},
      {65, 0, 0, 0, "Start Recording file"},
      {66, 0, 0, 0, "Stop Recording file"},
      {67, 0, 0, 0, "Store Recorded file"},
      {68, 0, 0, 0, "Clip Load"},
      {69, 1, 0, 0, "Clip Purge"},
      {69, 0, 0, 0, "Clip Unload"},
      {70, 0, 0, 0, "Clip Cue"},
      {71, 0, 0, 0, "Clip Activate"},
  };
  for (const Case& c : cases) {
    DEVMAN_CMD cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.code = c.code;
    cmd.param1 = c.p1;
    cmd.param2 = c.p2;
    cmd.param3 = c.p3;
    // Both time codes are set for every code. Sync Play prints the two of them, the first as Tin
    // and the second as TCin, and the search commands print the first.
    cmd.tc1 = SMPTERec{10, 0, 0, 0};
    cmd.tc2 = SMPTERec{1, 2, 3, 4};
    Str255 text;
    // The text starts out filled, so a code that appended to it or left it alone would fail the
    // comparison.
    QV_PSTR_FROM_C(text, "old text");
    DEVMAN_CMD_TO_STRING(&cmd, text);
    EXPECT_EQ(S(text), c.text) << c.code;
  }
}

TEST(DevmanCmdText, CodesWithoutTextAndNoBlock) {
  DEVMAN_CMD cmd;
  std::memset(&cmd, 0, sizeof cmd);
  Str255 text;
  // Takes 0, the gaps between the listed codes and the highest 16-bit value. They all get the same
  // fallback text, so the caller's string is never left stale.
  for (u16 code : {0, 19, 24, 31, 48, 54, 56, 62, 63, 72, 112, 65535}) {
    cmd.code = code;
    DEVMAN_CMD_TO_STRING(&cmd, text);
    EXPECT_EQ(S(text), "unlisted command") << code;
  }
  // A time code that is no time is shown as dashes.
  cmd.code = kDEVMAN_CMD_SEARCH_TC;
  std::memset(&cmd.tc1, 0xFF, 4);
  DEVMAN_CMD_TO_STRING(&cmd, text);
  EXPECT_EQ(S(text), "Search TC: --:--:--:--");
  // Without a command block the text must stay as it was, so it is given a known value first.
  QV_PSTR_FROM_C(text, "kept");
  DEVMAN_CMD_TO_STRING(nullptr, text);
  EXPECT_EQ(S(text), "kept");
}

}  // namespace
