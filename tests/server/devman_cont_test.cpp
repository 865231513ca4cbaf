// The container base and the container commands over a real loopback connection: the tables a
// first start makes and an older base gains, entries by id and by name, the deferred physical
// delete on the test clock, the replies to command 55, archiving through a recording stand-in of
// the transfer client, and synchronisation with a folder and with a VTR object's file list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peripherals/kolt_client.h"
#include "cmd_fixture.h"
#include "db/ztb_base.h"
#include "db/ztb_curs.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "framework/qv_fs_obj.h"
#include "platform/os_folders.h"
#include "players/mpr.h"
#include "recorders/vtr/vtr.h"
#include "server/base_master_slave.h"
#include "server/devman_cont.h"

namespace fs = std::filesystem;

namespace {

// kMEDIA gets a real folder in SetUp and kOTHER none, so only entries of kMEDIA lead to files
// unless a test rewrites the record. kDEV_CONT is created by the VTR test alone.
constexpr u32 kMEDIA = 800, kOTHER = 801, kDEV_CONT = 7001;

// Copies p[0] characters from behind the length byte; a Pascal string has no closing zero to stop
// at.
std::string P(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The transfer client's stand-in: records what is asked and lets the test play events.
struct Transfer {
  u32 connection;
  std::string source, destination;
  u32 flags, parameter, user;
};
// Transfers stay in the order they were asked for. The hooks are kept by connection id, and a
// later connect with the same id replaces the earlier hook.
std::vector<Transfer> gTransfers;
std::map<u32, KOLT_CLIENT_HOOK> gHooks;
// Accepts every connection. A queued transfer gets the new list size as its number, so the first
// is 1 and none is 0. The URLs are copied into strings because the caller's buffers need not
// outlive the call. The last function does nothing.
const KOLT_CLIENT_STANDIN kFAKE = {
    [](u32 id, const CLS_ADR*, KOLT_CLIENT_HOOK hook, void*, ConstStringPtr) {
      gHooks[id] = hook;
      return true;
    },
    [](u32 id, const char* s, const char* d, u32 flags, u32 parameter, u32 user) {
      gTransfers.push_back(Transfer{id, s, d, flags, parameter, user});
      return u32(gTransfers.size());
    },
    [](u32) {}};
// Calls the hook the manager registered, as the transfer client would. The connection must have
// been opened first, otherwise the map yields an empty hook. The user value is the entry's id, by
// which the manager finds the record the event belongs to.
void Play(u32 connection, u32 event, u32 user) { gHooks[connection](1, event, 0, nullptr, nullptr, user); }

class ContTest : public CmdTest {
 protected:
  std::string media;  // the folder of container kMEDIA

  void SetUp() override {
    CmdTest::SetUp();
    gTransfers.clear();
    gHooks.clear();
    KOLT_CLIENT_SET_STANDIN(&kFAKE);
    media = home + "/Media";
    fs::create_directories(media);
    ASSERT_EQ(AddFolder(kMEDIA, "Media", media), 1u);
    ASSERT_EQ(DEVMAN_ADD_CONTAINER(nullptr, 0, kOTHER, PS("Other"), kDEVMAN_CONT_MEDIA), 1u);
  }
  void TearDown() override {
    KOLT_CLIENT_SET_STANDIN(nullptr);
    DEVMAN_CONT_SET_ASK(nullptr);
    BASE_MASTER_SLAVE_TEST_SET_DUMMY(false);
    CmdTest::TearDown();
  }
  // Hands out eight static buffers in turn. A result stays valid until the eighth call after it,
  // enough for several strings in one expression but not for keeping.
  static const u8* PS(const char* s) {
    static Str255 buf[8];
    static int next = 0;
    u8* b = buf[next++ % 8];
    QV_PSTR_FROM_C(b, s);
    return b;
  }
  // The name stays empty, so the result denotes the folder itself; callers fill in a name to
  // denote a file inside it.
  static QVFSSPEC Folder(const std::string& dir) {
    QVFSSPEC f{};
    i16 volume = 0;
    u32 folder = 0;
    EXPECT_TRUE(OS_FOLDER_ID(dir, &volume, &folder));
    f.volume = volume;
    f.folder = folder;
    return f;
  }
  static u32 AddFolder(u32 id, const char* name, const std::string& dir) {
    QVFSSPEC f = Folder(dir);
    return DEVMAN_ADD_CONTAINER(&f, 0, id, PS(name), kDEVMAN_CONT_MEDIA);
  }
  // With id 0 the manager looks for the name in the container and updates that entry, or makes a
  // new one with an id of its own. No file has to exist for it.
  static bool AddEntry(u32 container, const char* name, u32 id = 0, u32 kind = 0) {
    QVFSSPEC f{};
    QV_PSTR_FROM_C(f.name, name, 63);
    return DEVMAN_ADD_CONTAINER_ENTRY(&f, container, id, kind, 0, nullptr);
  }
  static u32 Entry(u32 container, const char* name) { return DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(container, PS(name)); }
  // Field 0 counts the whole table; otherwise only records whose field equals the value are
  // counted. A cursor that cannot be made counts as 0.
  static u32 Count(u32 table, u32 field = 0, u32 value = 0) {
    ZTBCURSOR* c = field ? ZTB_CURS_NEW_BY_FIELD(kDEVMAN_CONT_BASE, table, nullptr, field, &value, kZTB_CF_STORED)
                         : ZTB_CURS_NEW_BY_ALL(kDEVMAN_CONT_BASE, table, nullptr, kZTB_CF_STORED);
    const u32 n = c ? ZTB_CURS_RECORD_COUNT(c, 0) : 0;
    ZTB_CURS_DISPOSE(&c);
    return n;
  }
  // Writes one field of a record, bypassing the hooks.
  static void Set(u32 table, u32 id, u32 field, const void* value, u32 size) {
    // The no-triggers flag is what keeps the hooks out. It lets a test put a record into a state
    // that the manager's own calls would refuse, such as a name with a path in it.
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, table, nullptr, id, kZTB_CF_STORED | kZTB_CF_NO_TRIGGERS);
    ASSERT_NE(c, nullptr);
    // The record is copied into the cursor's selection, changed there as number 1 and written back
    // by the modify call; without that last step the base would keep the old value.
    ASSERT_TRUE(ZTB_CURS_RECORD_TO_SELECTION(c, c, 0, 0));
    ASSERT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(c, 1, field, 0, value, size, 0));
    ASSERT_TRUE(ZTB_CURS_SELECTION_MODIFY(c, 1));
    ZTB_CURS_DISPOSE(&c);
  }
  static void SetFlag(u32 id, const char* field, u8 v) { Set(kDEVMAN_ENTRY_TABLE, id, FOURCC_R(field), &v, 1); }
  // The first character goes into the top byte: "NAME" gives 0x4E414D45. Case matters, since
  // "ARCI" and "ARCi" are two different fields that differ only in the last byte. The cast to u8
  // keeps characters above 127 from spreading their sign into the higher bytes.
  static u32 FOURCC_R(const char* s) { return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u8(s[3]); }
  // A missing record reads as false too, so a false result does not prove that the entry exists.
  static bool Flag(u32 id, const char* field) {
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ID(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, nullptr, id, kZTB_CF_STORED);
    u8 v = 0;
    if (c) ZTB_CURS_FIELD_GET(c, 0, FOURCC_R(field), 0, &v, 1);
    ZTB_CURS_DISPOSE(&c);
    return v != 0;
  }
  // Writes the full 256 bytes of the field, the length byte and room for 255 characters.
  static void SetUrl(u32 container, const char* field, const std::string& url) {
    Str255 u;
    QV_PSTR_FROM_C(u, url.c_str());
    Set(kDEVMAN_CONT_TABLE, container, FOURCC_R(field), u, 256);
  }
  static void TouchFile(const std::string& path, const char* text = "x", u32 type = 0) {
    // The stream is a temporary and closes at the end of this statement, so the file exists with
    // its content before the type is set on it. Type 0 leaves the property alone.
    std::ofstream(path) << text;
    if (type) {
      std::string dir, name;
      OS_PATH_SPLIT(path, &dir, &name);
      QVFSSPEC f = Folder(dir);
      QV_PSTR_FROM_C(f.name, name.c_str());
      QV_FS_OBJ_SET_PROPERTY(&f, kQV_FS_OBJ_PROP_TYPE, nullptr, type);
    }
  }
  // Command 55 (or an older code) on the deck's capture; the decoded result.
  DEVMAN_CMD* Cont(u16 code, u16 sub, u32 p1, u32 p2 = 0, const char* text = nullptr,
                   const std::vector<u8>& extra = {}) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(u32(extra.size()));
    c->captureId = deckCap;
    c->code = code;
    c->subCode = sub;
    c->param1 = p1;
    c->param2 = p2;
    c->resultToken = 77;
    if (text) QV_PSTR_FROM_C(c->resultText, text, 63);
    if (!extra.empty()) std::memcpy(DEVMAN_CMD_EXTRA(c), extra.data(), extra.size());
    // The size is taken before the swap, because afterwards the numbers in the block are in wire
    // order and could no longer be read here.
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    // The bytes are copied out so that the command block can be disposed before sending.
    std::vector<u8> b(reinterpret_cast<u8*>(c), reinterpret_cast<u8*>(c) + size);
    MEM_DISPOSE_PTR(&c);
    const u32 seq = Send(b);
    EXPECT_NE(seq, 0u);
    // Other results may arrive first, so the loop serves until the one with this sequence number
    // is there. If it does not come, the caller gets null, which is why the tests check the
    // pointer before using it.
    EXPECT_TRUE(ServeUntil([&] {
      TakeResults();
      return ResultFor(seq) != nullptr;
    }));
    return ResultFor(seq);
  }
  static std::vector<u8> Extra(DEVMAN_CMD* r) {
    const u8* e = DEVMAN_CMD_EXTRA(r);
    return e ? std::vector<u8>(e, e + r->extraSize) : std::vector<u8>();
  }
  // Runs the idle loop through a stretch of test time, a frame at a time.
  void Frames(u32 n) {
    // A frame is 1/25 second of test time. The server is served after each pass, so messages
    // caused by a pass go out before the next one.
    for (u32 i = 0; i < n; ++i) {
      Pass(1.0 / 25);
      Serve();
    }
  }
};

// ---- the base ----

TEST_F(ContTest, FirstStartMakesBothTablesWithTheirFieldsInOrderAndShutdownWritesTheSetting) {
  ZTBBASE* base = ZTB_BASE_FIND(kDEVMAN_CONT_BASE);
  ASSERT_NE(base, nullptr);
  const std::vector<std::pair<u32, std::vector<const char*>>> tables = {
      {kDEVMAN_CONT_TABLE, {"NAME", "VOLU", "FSPC", "KIND", "FREE", "SIZE", "USED", "DNAM", "OBJU", "aBJU"}},
      {kDEVMAN_ENTRY_TABLE, {"NAME", "DISK", "KIND", "PROP", "ENCO", "ARCI", "REJE", "ARCi"}}};
  for (const auto& [table, ids] : tables) {
    ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(base, table);
    ASSERT_NE(t, nullptr);
    // The record header takes field 0, so the ten container fields make a count of 11 and the
    // eight entry fields a count of 9. The named fields start at index 1.
    ASSERT_EQ(t->stored.fieldCount, ids.size() + 1);  // after the record header
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(t->stored.fields[i + 1].id, FOURCC_R(ids[i])) << ids[i];
  }
  EXPECT_EQ(_ZTB_BASE_FIELD_GET(&_ZTB_BASE_TABLE_FIND(base, kDEVMAN_ENTRY_TABLE)->stored, FOURCC_R("PROP"))->size,
            596u);
  DEVMAN_CONT_SET_DELETE_MEDIA(false);
  // Shutting down writes the setting to the preferences file, which is then read directly to see
  // what is on disk.
  DEVMAN_KILL();
  // A start value that is neither 0 nor 1, so a read that changes nothing cannot pass for a stored
  // "off".
  u8 setting = 0xEE;
  EXPECT_EQ(FT_PREFS_READ(&setting, 1, PS("Container Settings"), ap.settingsFolder, 2, nullptr, nullptr), 1);
  EXPECT_EQ(setting, 0);
  StartManager();
  EXPECT_FALSE(DEVMAN_CONT_DELETE_MEDIA());
  EXPECT_FALSE(DEVMAN_CONT_MENU_CHECKED(9));
  EXPECT_STREQ(DEVMAN_CONT_MENU_ITEM(9), "Delete Physical Media");
  EXPECT_STREQ(DEVMAN_CONT_MENU_ITEM(12), "Restore File");
}

TEST_F(ContTest, AnOlderBaseGainsExactlyTheNewFieldsAndKeepsItsRecords) {
  // The manager has to let go of its base before the folder is removed and an older one is built
  // in its place.
  DEVMAN_KILL();
  fs::remove_all(DataDir() + "/Container DB");
  // The base as an older version wrote it: without DNAM, OBJU, aBJU, ARCI, REJE, ARCi.
  QVFSSPEC folder = Folder(DataDir());
  ZTBBASE* old = ZTB_BASE_NEW(&folder, PS("Container DB"), kDEVMAN_CONT_BASE);
  ASSERT_NE(old, nullptr);
  struct F {
    const char* id;
    u16 type;
    u32 size;
  };
  const std::vector<F> cont = {{"NAME", 9, 0}, {"VOLU", 9, 0}, {"FSPC", 14, 0}, {"KIND", 2, 0},
                               {"FREE", 7, 0}, {"SIZE", 15, 8}, {"USED", 15, 8}};
  const std::vector<F> files = {{"NAME", 10, 0}, {"DISK", 1, 0}, {"KIND", 2, 0}, {"PROP", 15, 596}, {"ENCO", 15, 144}};
  for (auto [table, name, fields] : {std::tuple{kDEVMAN_CONT_TABLE, "Containers", cont},
                                     std::tuple{kDEVMAN_ENTRY_TABLE, "Files", files}}) {
    // Fields are created between the begin and end calls in the order of the list, and that order
    // decides where the added ones must show up later.
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(old, PS(name), table));
    for (const F& f : fields) ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(old, table, FOURCC_R(f.id), PS(f.id), f.type, f.size, 0));
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(old, table));
  }
  ASSERT_TRUE(ZTB_BASE_MOUNT(old));
  ZTBCURSOR* c = ZTB_CURS_NEW(kDEVMAN_CONT_BASE, kDEVMAN_ENTRY_TABLE, kZTB_CF_STORED, nullptr, nullptr, 0);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  // The id is written straight into the record header. A fixed 4242 lets the test recognise this
  // very record after the upgrade.
  reinterpret_cast<ZTBRECHEADER*>(ZTB_CURS_RECORD_GET_Nth(c, 1, 0))->id = 4242;
  Str63 n;
  QV_PSTR_FROM_C(n, "Old Clip");
  ZTB_CURS_FIELD_SET_EXTENDED(c, 1, FOURCC_R("NAME"), 0, n, 64, 0);
  ZTB_CURS_FIELD_SET_BY_VAL(c, 1, FOURCC_R("DISK"), 0, kMEDIA);
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
  ZTB_CURS_DISPOSE(&c);
  // Closed before the manager starts, which then opens the same base from disk.
  ASSERT_TRUE(ZTB_BASE_KILL(&old));

  StartManager();
  ZTBBASE* base = ZTB_BASE_FIND(kDEVMAN_CONT_BASE);
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(base, kDEVMAN_CONT_TABLE);
  // Seven old fields, three new ones and the header make 11. The new ones are appended, so they
  // sit at 8 to 10 and the old ones keep their places.
  ASSERT_EQ(t->stored.fieldCount, 11);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t->stored.fields[8 + i].id, FOURCC_R((const char*[]){"DNAM", "OBJU", "aBJU"}[i]));
  t = _ZTB_BASE_TABLE_FIND(base, kDEVMAN_ENTRY_TABLE);
  // Five old fields, three new ones and the header make 9, with the new ones at 6 to 8.
  ASSERT_EQ(t->stored.fieldCount, 9);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t->stored.fields[6 + i].id, FOURCC_R((const char*[]){"ARCI", "REJE", "ARCi"}[i]));
  EXPECT_EQ(t->stored.fields[6].type, kZTB_FT_BOOL);
  EXPECT_EQ(Entry(kMEDIA, "Old Clip"), 4242u);
  // A record from before the upgrade reads the added flag as false.
  EXPECT_FALSE(Flag(4242, "ARCI"));
}

TEST_F(ContTest, EntryKindsShowAsTextOnlyWhenEveryCharacterIsPlain) {
  // The hex form is always there, and the text only in front of a fully plain code. The trailing
  // space of "WAV " and the byte 0x01 in 0x41420142 both suppress it; the hyphen in "mp-3" does
  // not. In "dv25", d is 64, v is 76, 2 is 32 and 5 is 35.
  const std::vector<std::pair<u32, std::string>> cases = {
      {FOURCC("dv25"), "dv25 [64763235]"}, {FOURCC("WAV "), "[57415620]"},
      {FOURCC("MooV"), "MooV [4d6f6f56]"}, {0x41420142, "[41420142]"}, {FOURCC("mp-3"), "mp-3 [6d702d33]"}};
  for (const auto& [kind, text] : cases) {
    Str255 t;
    DEVMAN_CONT_KIND_TEXT(kind, t);
    EXPECT_EQ(P(t), text);
  }
}

TEST_F(ContTest, EntriesAreFoundByIdThenByNameWithinTheirContainer) {
  // The kinds 7, 9 and 11 serve as marks that show which call last wrote a record.
  ASSERT_TRUE(AddEntry(kOTHER, "Clip", 0, 7));
  const u32 other = Entry(kOTHER, "Clip");
  ASSERT_NE(other, 0u);
  // The same name in another container is a new entry; the first one is not touched.
  ASSERT_TRUE(AddEntry(kMEDIA, "Clip", 0, 9));
  const u32 mine = Entry(kMEDIA, "Clip");
  EXPECT_NE(mine, other);
  // Container 0 searches all containers; of two entries with the same name, the one with the lower
  // id is found.
  EXPECT_EQ(Entry(0, "Clip"), other < mine ? other : mine);
  // Added again with id 0: found by name and updated, no second record.
  const u32 before = Count(kDEVMAN_ENTRY_TABLE);
  ASSERT_TRUE(AddEntry(kMEDIA, "Clip", 0, 11));
  EXPECT_EQ(Count(kDEVMAN_ENTRY_TABLE), before);
  EXPECT_EQ(Entry(kMEDIA, "Clip"), mine);
  u8 prop[kDEVMAN_PROP_SIZE];
  ASSERT_TRUE(DEVMAN_CONTAINER_ENTRY_GET_PROP(mine, prop));
  u32 id;
  // The id lies inside a byte block, so it is copied out rather than read through a cast pointer,
  // which might be misaligned.
  std::memcpy(&id, prop + kDEVMAN_PROP_ID, 4);
  EXPECT_EQ(id, mine);
  EXPECT_EQ(P(prop), "Clip");
  // Still 7: neither the new entry nor its update in the other container reached this record.
  EXPECT_EQ(DEVMAN_FIND_CONTAINER_ENTRY(0, other)->kind, 7u);
  // An unknown container takes no entry.
  EXPECT_FALSE(AddEntry(999, "Clip"));
  EXPECT_TRUE(WasLogged("Disk not found..."));
  // The media file is the container's folder with the entry's name.
  QVFSSPEC file{};
  ASSERT_TRUE(_DEVMAN_FIND_MEDIAFILE(mine, &file));
  std::string path;
  ASSERT_TRUE(_QV_FS_OBJ_MAC_FSPEC2FSREF(&file, &path));
  // No file "Clip" was ever made, so the path comes from the folder and the name alone. The
  // expected folder is made canonical because the test's home may be reached through a link.
  EXPECT_EQ(path, fs::canonical(media).string() + "/Clip");
  u32 container = 0;
  ASSERT_NE(DEVMAN_FIND_CONTAINER_ENTRY_EX(&container, mine), nullptr);
  EXPECT_EQ(container, kMEDIA);
  // Media only in the archive: the entry is not handed out.
  SetFlag(mine, "ARCI", 1);
  // Both flags together mean that the archive has the media and the container's folder no longer
  // does.
  SetFlag(mine, "REJE", 1);
  EXPECT_EQ(DEVMAN_FIND_CONTAINER_ENTRY_EX(&container, mine), nullptr);
  EXPECT_TRUE(WasLogged("File is still being restored"));
}

TEST_F(ContTest, AnOlderContainerWithoutUrlIsFoundByItsFolderOnTheVolumeOfItsName) {
  QVFSSPEC f = Folder(media);
  Str255 volume = {0};
  FT_VOLNAME_FROM_VREF(&f, volume);
  ASSERT_NE(volume[0], 0);
  ASSERT_TRUE(AddEntry(kOTHER, "old.mov"));
  const u32 e = Entry(kOTHER, "old.mov");
  QVFSSPEC stored = f;
  // The shifted number makes the stored volume reference stale. Only the volume name in VOLU can
  // then lead to the disk, while the folder id is still good.
  stored.volume = i16(f.volume + 77);  // the reference the disk had when the record was written
  Set(kDEVMAN_CONT_TABLE, kOTHER, FOURCC_R("FSPC"), &stored, sizeof stored);
  Set(kDEVMAN_CONT_TABLE, kOTHER, FOURCC_R("VOLU"), volume, 32);
  QVFSSPEC file{};
  ASSERT_TRUE(_DEVMAN_FIND_MEDIAFILE(e, &file));
  // The answer carries the volume's present reference, not the stale one from the record.
  EXPECT_EQ(file.volume, f.volume);
  EXPECT_EQ(file.folder, f.folder);
  EXPECT_EQ(P(file.name), "old.mov");
}

// ---- the deferred physical delete ----

TEST_F(ContTest, DeletingAnEntryDeletesItsMediaFirstWhenTheSettingAllows) {
  struct Case {
    const char* what;
    bool setting, slave, archived;
    bool deferred;  // the record stays until the file is gone
  };
  // Only the first two cases touch the file. With the setting off, or on a slave, the record goes
  // at once and the media stay.
  const Case cases[] = {{"on", true, false, false, true},
                        {"archived", true, false, true, true},
                        {"off", false, false, false, false},
                        {"slave", true, true, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "take" + std::to_string(n++) + ".mov";
    TouchFile(media + "/" + name);
    ASSERT_TRUE(AddEntry(kMEDIA, name.c_str()));
    const u32 id = Entry(kMEDIA, name.c_str());
    if (c.archived) SetFlag(id, "ARCI", 1);
    DEVMAN_CONT_SET_DELETE_MEDIA(c.setting);
    BASE_MASTER_SLAVE_TEST_SET_DUMMY(c.slave);
    // The count is taken first so that a message from an earlier case is not mistaken for this
    // one's.
    const size_t rejectedBefore = peer->Of(kDEVMAN_MSG_ENTRY_REJECTED).size();
    ASSERT_TRUE(DEVMAN_DEL_CONTAINER_ENTRY(id, 1)) << c.what;
    BASE_MASTER_SLAVE_TEST_SET_DUMMY(false);
    if (!c.deferred) {
      EXPECT_EQ(Entry(kMEDIA, name.c_str()), 0u) << c.what;
      // 130 frames are 5.2 seconds, longer than the delay in the deferred cases, so a delete
      // wrongly queued here would have run by now.
      Frames(130);
      EXPECT_TRUE(fs::exists(media + "/" + name)) << c.what;
      continue;
    }
    // 120 frames are 4.8 seconds: file and record must both still be there. The ten frames that
    // follow bring it to 5.2 seconds, and the file is gone.
    Frames(120);
    EXPECT_TRUE(fs::exists(media + "/" + name)) << c.what;
    EXPECT_EQ(Entry(kMEDIA, name.c_str()), id) << c.what;
    Frames(10);
    EXPECT_FALSE(fs::exists(media + "/" + name)) << c.what;
    // A plain entry disappears along with its file. An archived one stays, marked REJE, because
    // the media can still be fetched back, and the clients are told its id.
    if (!c.archived) {
      EXPECT_EQ(Entry(kMEDIA, name.c_str()), 0u) << c.what;
      continue;
    }
    EXPECT_EQ(Entry(kMEDIA, name.c_str()), id);
    EXPECT_TRUE(Flag(id, "REJE"));
    ASSERT_TRUE(ServeUntil([&] { return peer->Of(kDEVMAN_MSG_ENTRY_REJECTED).size() > rejectedBefore; }));
    const Got g = peer->Of(kDEVMAN_MSG_ENTRY_REJECTED).back();
    ASSERT_EQ(g.data.size(), 4u);
    EXPECT_EQ(BE(g.data, 0), id);
  }
}

TEST_F(ContTest, AnEntryNameThatIsNoPlainFileNameDeletesNothing) {
  // The container's folder is home/Media, so "../victim/keep" seen from there is this existing
  // file. Were it not there, the check at the end would prove nothing.
  fs::create_directories(home + "/victim");
  TouchFile(home + "/victim/keep");
  ASSERT_TRUE(AddEntry(kMEDIA, "safe"));
  const u32 id = Entry(kMEDIA, "safe");
  // A remote edit of the name, as a client may make it.
  Set(kDEVMAN_ENTRY_TABLE, id, FOURCC_R("NAME"), PS("../victim/keep"), 64);
  QVFSSPEC file{};
  EXPECT_FALSE(_DEVMAN_FIND_MEDIAFILE(id, &file));
  // The request itself is accepted; the name stops the delete only later, when the file is looked
  // up after the delay. The 140 frames are 5.6 seconds and take the test past it.
  ASSERT_TRUE(DEVMAN_DEL_CONTAINER_ENTRY(id, 1));
  Frames(140);
  EXPECT_TRUE(fs::exists(home + "/victim/keep"));
  EXPECT_NE(DEVMAN_FIND_CONTAINER_ENTRY(0, id), nullptr) << "a failed physical delete leaves the entry";
}

// ---- commands ----

TEST_F(ContTest, StoringAFileMakesADataFileAndAnEntryAndRefusesWhatItMustNot) {
  // An unknown container fails the command before anything is written, and the reply does not send
  // the three data bytes back.
  DEVMAN_CMD* r = Cont(55, 102, 999, 0, "a.dat", {1, 2, 3});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0xFFFFFFFFu);
  EXPECT_EQ(Text(r), "Container not found");
  EXPECT_EQ(r->extraSize, 0u);

  r = Cont(55, 102, kMEDIA, 0, "a.dat", {1, 2, 3});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u);
  EXPECT_EQ(r->extraSize, 0u);
  // The reply carries the new entry's id in param1.
  const u32 id = r->param1;
  EXPECT_EQ(Entry(kMEDIA, "a.dat"), id);
  ASSERT_TRUE(fs::exists(media + "/a.dat"));
  EXPECT_EQ(fs::file_size(media + "/a.dat"), 3u);
  QVFSSPEC f = Folder(media);
  QV_PSTR_FROM_C(f.name, "a.dat");
  u32 type = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&f, kQV_FS_OBJ_PROP_TYPE, &type));
  EXPECT_EQ(type, FOURCC("DATA"));

  // An existing file is never truncated; names that leave the folder are refused (old code 62).
  for (const char* name : {"a.dat", "../out.dat", "x/y", "", "[f=z]"}) {
    // One byte is sent, so a rewritten a.dat would shrink from 3 bytes to 1. The other names climb
    // out of the folder, go into a subfolder, are empty, or use the brackets that have a meaning
    // in container URLs.
    r = Cont(62, 0, kMEDIA, 0, name, {9});
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->result, 0xFFFFFFFFu) << name;
  }
  EXPECT_EQ(fs::file_size(media + "/a.dat"), 3u);
  EXPECT_FALSE(fs::exists(home + "/out.dat"));
}

TEST_F(ContTest, ListsAnswerBigEndianRecordsAndTheOldCodeAnswersAsItsSubCode) {
  ASSERT_TRUE(AddEntry(kMEDIA, "one", 0, FOURCC("MooV")));
  ASSERT_TRUE(AddEntry(kMEDIA, "two"));
  DEVMAN_CMD* r = Cont(55, 109, kMEDIA);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->param1, 2u);
  std::vector<u8> list = Extra(r);
  ASSERT_EQ(list.size(), 2 * 596u);
  // Collected in a set because the order of the records in the reply is not part of the check.
  std::set<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const u8* rec = list.data() + i * 596;
    const std::string name(reinterpret_cast<const char*>(rec + 1), rec[0]);
    names.insert(name);
    // Each record is 596 bytes with the name as a Pascal string at 0 and the id at 64 in
    // big-endian order, so the second id is at 660.
    EXPECT_EQ(BE(list, i * 596 + 64), Entry(kMEDIA, name.c_str())) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"one", "two"}));
  DEVMAN_CMD* old = Cont(57, 0, kMEDIA);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->param1, 2u);
  EXPECT_EQ(Extra(old), list);

  r = Cont(55, 110, kOTHER);  // no entries: nothing listed
  ASSERT_TRUE(r);
  EXPECT_EQ(r->param1, 0u);
  EXPECT_EQ(r->extraSize, 0u);

  // Id 0 asks for all containers. Each takes 88 bytes: the id at 0, free space at 4 and total
  // space at 12, both in 8 bytes, and the name at 22.
  r = Cont(55, 107, 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->param1, 2u);
  list = Extra(r);
  ASSERT_EQ(list.size(), 2 * 88u);
  std::set<u32> ids = {BE(list, 0), BE(list, 88)};
  EXPECT_EQ(ids, (std::set<u32>{kMEDIA, kOTHER}));
  for (int i = 0; i < 2; ++i) {
    const u8* rec = list.data() + i * 88;
    const std::string name(reinterpret_cast<const char*>(rec + 23), rec[22]);
    EXPECT_EQ(name, BE(list, i * 88) == kMEDIA ? "Media" : "Other");
    // The other container has no folder, so no disk sizes are expected for it.
    if (BE(list, i * 88) != kMEDIA) continue;
    // The high word comes first, so it is shifted up before the low word is added.
    const u64 total = (u64(BE(list, i * 88 + 12)) << 32) | BE(list, i * 88 + 16);
    const u64 free = (u64(BE(list, i * 88 + 4)) << 32) | BE(list, i * 88 + 8);
    EXPECT_GT(total, 0u) << "the folder's disk";
    EXPECT_LE(free, total);
  }
  r = Cont(55, 108, 0);
  ASSERT_TRUE(r);
  EXPECT_GE(r->param1, 1u);
  EXPECT_EQ(r->extraSize, r->param1 * 88);
}

TEST_F(ContTest, AListLargerThanTheConnectionMayCarryFailsAndKeepsTheConnection) {
  // What this peer's connection may hold: the server's slack and a message of 1 KB.
  server->server->settings.maxMessageKB = 1;
  // The limit is lowered before this peer connects. The fixture's own connection was opened
  // earlier and keeps its larger room, as the last check shows.
  Peer* small = Connect();
  const u32 cap = Capture(small, 7001);
  ASSERT_NE(cap, 0u);
  // 300 entries of 596 bytes are 178800 bytes, far beyond a message of 1 KB.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(AddEntry(kOTHER, ("e" + std::to_string(i)).c_str()));
  const u32 seq = Send(Block(cap, 55, kDEVMAN_MODE_NOW, 77, [](DEVMAN_CMD* b) {
                         b->subCode = 109;
                         b->param1 = kOTHER;
                       }),
                       small);
  ASSERT_TRUE(ServeUntil([&] { return !small->Of(kDEVMAN_MSG_CMD_RESULT).empty(); }));
  // The fixture's result list is not used for this second peer, so the reply is decoded by hand
  // and the test disposes the block itself.
  DEVMAN_CMD* r = DEVMAN_DECODE_CMD(small->Of(kDEVMAN_MSG_CMD_RESULT)[0].data.data(),
                                    u32(small->Of(kDEVMAN_MSG_CMD_RESULT)[0].data.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sequenceId, seq);
  // The command fails as a whole: the list is not cut short, and the count is 0.
  EXPECT_EQ(r->result, 0xFFFFFFFFu);
  EXPECT_EQ(r->param1, 0u);
  EXPECT_EQ(r->extraSize, 0u);
  MEM_DISPOSE_PTR(&r);
  EXPECT_TRUE(small->client->pipe && CLS_PIPE_IS_OPEN(small->client->pipe));
  // The other connection, with the shipped room, still gets the whole list.
  DEVMAN_CMD* whole = Cont(55, 109, kOTHER);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->param1, 300u);
}

TEST_F(ContTest, TheEntryRecordAndDeletesByCommand) {
  ASSERT_TRUE(AddEntry(kMEDIA, "rec"));
  const u32 id = Entry(kMEDIA, "rec");
  DEVMAN_CMD* r = Cont(55, 104, id);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->extraSize, 596u);
  EXPECT_EQ(BE(Extra(r), 64), id);
  r = Cont(55, 104, 12345);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->extraSize, 0u);
  EXPECT_EQ(r->param1, 12345u) << "an unknown entry comes back unchanged";

  // The setting is on, so it is the 0 in the next command's second parameter alone that skips the
  // deferred delete.
  DEVMAN_CONT_SET_DELETE_MEDIA(true);
  r = Cont(55, 106, id, 0);  // intercept off: at once, media stay
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(Entry(kMEDIA, "rec"), 0u);
  // The entry is already gone, so code 60 for the same id reports failure.
  r = Cont(60, 0, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0xFFFFFFFFu);
  ASSERT_TRUE(AddEntry(kOTHER, "child"));
  r = Cont(55, 105, kOTHER, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(DEVMAN_FIND_CONTAINER(kOTHER), nullptr);
  // Searched with container 0, so the entry would also be found if it had merely lost its
  // container.
  EXPECT_EQ(Entry(0, "child"), 0u) << "a container's entries go with it";
}

// ---- archiving ----

TEST_F(ContTest, ArchivingAndRetrievingGoThroughTheTransferClientAndItsEvents) {
  // This field holds the archive's URL; archiving needs it as the destination.
  SetUrl(kMEDIA, "aBJU", "[v=Archive][l=Store]");
  ASSERT_TRUE(AddEntry(kMEDIA, "take"));
  const u32 id = Entry(kMEDIA, "take");
  const std::string url = DEVMAN_FIND_CONTAINER(kMEDIA)->url;
  ASSERT_FALSE(url.empty());

  DEVMAN_CMD* r = Cont(55, 114, id);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result, 0u);
  ASSERT_EQ(gTransfers.size(), 1u);
  EXPECT_EQ(gTransfers[0].connection, 1u);
  // The file part is put in front of the container's URL. "take" has no extension and becomes
  // "take.mov" on both sides, so the two copies carry the same name.
  EXPECT_EQ(gTransfers[0].source, "[f=take.mov]" + url);
  EXPECT_EQ(gTransfers[0].destination, "[f=take.mov][v=Archive][l=Store]");
  EXPECT_EQ(gTransfers[0].flags, 0u);
  EXPECT_EQ(gTransfers[0].parameter, 100u);
  EXPECT_EQ(gTransfers[0].user, id);
  EXPECT_TRUE(WasLogged("Starting Transfer"));

  // ARCi marks a transfer under way. It is set when the client accepts the transfer, not when it
  // is asked for, and it blocks a second request.
  Play(1, kKOLT_EVENT_TRANSFER_ACCEPTED, id);
  EXPECT_TRUE(Flag(id, "ARCi"));
  // A second request while the first is under way fails and queues nothing.
  r = Cont(55, 114, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0xFFFFFFFFu);
  EXPECT_EQ(gTransfers.size(), 1u);
  Play(1, kKOLT_EVENT_TRANSFER_DONE, id);
  // Completion swaps the marks: the transfer is no longer under way and the entry counts as
  // archived.
  EXPECT_FALSE(Flag(id, "ARCi"));
  EXPECT_TRUE(Flag(id, "ARCI"));
  ASSERT_TRUE(ServeUntil([&] { return !peer->Of(kDEVMAN_MSG_ENTRY_ARCHIVED).empty(); }));
  EXPECT_EQ(BE(peer->Of(kDEVMAN_MSG_ENTRY_ARCHIVED)[0].data, 0), id);

  // Retrieving wants the media gone (rejected) first.
  EXPECT_EQ(Cont(55, 113, id)->result, 0xFFFFFFFFu);
  // Set by hand to stand for a finished physical delete, which saves waiting out its delay.
  SetFlag(id, "REJE", 1);
  r = Cont(55, 113, id);
  ASSERT_EQ(r->result, 0u);
  ASSERT_EQ(gTransfers.size(), 2u);
  // Retrieving has a connection of its own, number 2, and takes the archive as its source.
  EXPECT_EQ(gTransfers[1].connection, 2u);
  EXPECT_EQ(gTransfers[1].source, "[f=take.mov][v=Archive][l=Store]");
  EXPECT_EQ(gTransfers[1].parameter, 300u);
  Play(2, kKOLT_EVENT_TRANSFER_ACCEPTED, id);
  EXPECT_TRUE(Flag(id, "ARCi"));
  Play(2, kKOLT_EVENT_TRANSFER_FAILED, id);
  // After a failure the transfer mark is cleared but REJE stays, as the media are still missing.
  // That is what lets the next request go through.
  EXPECT_FALSE(Flag(id, "ARCi"));
  EXPECT_TRUE(Flag(id, "REJE"));
  EXPECT_EQ(Cont(55, 113, id)->result, 0u);
  Play(2, kKOLT_EVENT_TRANSFER_DONE, id);
  // The media are back in the folder, so the entry no longer counts as rejected.
  EXPECT_FALSE(Flag(id, "REJE"));
  ASSERT_TRUE(ServeUntil([&] { return !peer->Of(kDEVMAN_MSG_ENTRY_RETRIEVED).empty(); }));

  // A name with an extension keeps it; one that would change the URL is refused.
  ASSERT_TRUE(AddEntry(kMEDIA, "clip.wav"));
  EXPECT_EQ(DEVMAN_ARCHIVE_CONTAINER_ENTRY(Entry(kMEDIA, "clip.wav")), 1);
  // rfind with position 0 finds the text only at the very start, so this tests for a prefix.
  EXPECT_EQ(gTransfers.back().source.rfind("[f=clip.wav]", 0), 0u);
  ASSERT_TRUE(AddEntry(kMEDIA, "plain"));
  const u32 bad = Entry(kMEDIA, "plain");
  // The "]" in the name would close the file part of the URL and the rest would open a second one.
  Set(kDEVMAN_ENTRY_TABLE, bad, FOURCC_R("NAME"), PS("x][f=../../etc"), 64);
  // -1 stands for a refused entry and 0 for an unknown one; 1, as above, means the transfer was
  // queued.
  EXPECT_EQ(DEVMAN_ARCHIVE_CONTAINER_ENTRY(bad), -1);
  EXPECT_EQ(DEVMAN_ARCHIVE_CONTAINER_ENTRY(123456), 0);
  // Without the archive URL nothing can go.
  EXPECT_EQ(Cont(55, 114, Entry(kOTHER, "none"))->result, 0xFFFFFFFFu);
}

// ---- synchronisation ----

TEST_F(ContTest, SynchronisingAFolderAddsWhatTheFilterTakesAndDropsWhatIsGoneWithoutAsking) {
  int asked = 0;
  static int* gAsked;
  gAsked = &asked;
  // A lambda without captures serves as the hook, so it reaches the counter through the static
  // pointer.
  DEVMAN_CONT_SET_ASK([](ConstStringPtr) {
    ++*gAsked;
    return true;
  });
  // The filter wants both the type and the first letter: "Fnews" has both, "notes.txt" the wrong
  // type and "news" the wrong letter.
  TouchFile(media + "/Fnews", "data", FOURCC("DATA"));
  TouchFile(media + "/notes.txt", "text", FOURCC("TEXT"));
  TouchFile(media + "/news", "data", FOURCC("DATA"));  // not beginning with 'F'
  fs::create_directories(media + "/Fsub");
  ASSERT_TRUE(AddEntry(kMEDIA, "gone.mov"));
  ASSERT_TRUE(AddEntry(kMEDIA, "Fsub"));  // an item of the folder of that name keeps it
  // Turned on so that the synchronisation can be seen to turn it off; an entry dropped because its
  // file is missing must not start a physical delete.
  DEVMAN_CONT_SET_DELETE_MEDIA(true);
  DEVMAN_CMD* r = Cont(55, 111, kMEDIA);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u);
  EXPECT_EQ(asked, 0) << "a client's synchronisation asks nothing";
  EXPECT_NE(Entry(kMEDIA, "Fnews"), 0u);
  EXPECT_EQ(DEVMAN_FIND_CONTAINER_ENTRY(0, Entry(kMEDIA, "Fnews"))->kind, FOURCC("DATA"));
  EXPECT_EQ(Entry(kMEDIA, "notes.txt"), 0u);
  EXPECT_EQ(Entry(kMEDIA, "news"), 0u);
  EXPECT_EQ(Entry(kMEDIA, "gone.mov"), 0u);
  // Kept although it is a folder: any item of that name is enough to keep an entry, but only files
  // passing the filter are added.
  EXPECT_NE(Entry(kMEDIA, "Fsub"), 0u);
  EXPECT_TRUE(WasLogged("[CONTAINER] Clip does not excist on disk"));
  EXPECT_FALSE(DEVMAN_CONT_DELETE_MEDIA());
  EXPECT_FALSE(DEVMAN_CONT_MENU_CHECKED(9));
  // 5.6 seconds, past the delete delay, to show that no delete was left waiting.
  Frames(140);
  EXPECT_TRUE(fs::exists(media + "/Fnews"));
  EXPECT_EQ(Cont(55, 111, 999)->result, 0xFFFFFFFFu);

  // The menu asks the operator for each container.
  ASSERT_TRUE(DEVMAN_MENU_CONTAINERS(6053, 4));
  // One question for each of the two containers made in SetUp.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(DEVMAN_MENU_CONTAINERS(129, 4));
  // The synchronisation left the setting off, so this toggle turns it on.
  ASSERT_TRUE(DEVMAN_MENU_CONTAINERS(6053, 9));
  EXPECT_TRUE(DEVMAN_CONT_DELETE_MEDIA());
  EXPECT_TRUE(DEVMAN_CONT_MENU_CHECKED(9));
  // Together with 4 and 9 these are all the items that are not separators.
  for (i16 item : {1, 2, 6, 7, 11, 12}) EXPECT_TRUE(DEVMAN_MENU_CONTAINERS(6053, item)) << item;
}

TEST_F(ContTest, AVtrContainerKeepsWhatTheDeviceListsByNameAndCompatibleKind) {
  VtrPrefs prefs;
  VTR_DEFAULT_PREFS(&prefs);
  prefs.protocol = 1;
  VtrDevice* vtr = VTR_NEW(PS("Deck"), &prefs, 0, nullptr, deck);  // the deck's own object
  ASSERT_NE(vtr, nullptr);
  VTR_IDLE(vtr);
  deck->info.capabilities |= 0x200;
  ASSERT_EQ(DEVMAN_ADD_CONTAINER(nullptr, 0, kDEV_CONT, PS("Deck Disk"), kDEVMAN_CONT_EMBEDDED), 1u);
  ASSERT_TRUE(AddEntry(kDEV_CONT, "Clip 3", 0, 0));      // kind 0: kept whatever the device says
  ASSERT_TRUE(AddEntry(kDEV_CONT, "Clip 4", 0, 0));
  ASSERT_TRUE(AddEntry(kDEV_CONT, "Vanished", 0, 0));    // not listed: removed
  const u32 clip3 = Entry(kDEV_CONT, "Clip 3");
  ASSERT_EQ(DEVMAN_SYNC_CONTAINERS(kDEV_CONT), 1u);
  // The same id means the entry was kept in place, not removed and added anew.
  EXPECT_EQ(Entry(kDEV_CONT, "Clip 3"), clip3);
  // The device lists ten clips, "Clip 0" to "Clip 9". Two had entries before; the other eight are
  // added by the synchronisation.
  for (int i = 0; i < 10; ++i) EXPECT_NE(Entry(kDEV_CONT, ("Clip " + std::to_string(i)).c_str()), 0u) << i;
  EXPECT_EQ(Entry(kDEV_CONT, "Vanished"), 0u);
  EXPECT_TRUE(WasLogged("[CONTAINER] Clips does not excist in Device!"));
  u8 prop[kDEVMAN_PROP_SIZE];
  ASSERT_TRUE(DEVMAN_CONTAINER_ENTRY_GET_PROP(Entry(kDEV_CONT, "Clip 5"), prop));
  SMPTERec tc;
  // Copied as 4 bytes because the property block gives no alignment for a timecode record.
  std::memcpy(&tc, prop + kDEVMAN_PROP_VIDEO_TC, 4);
  EXPECT_EQ(SMPTE_WORD(tc), SMPTE_MAKE(0, 2, 4, 1)) << "the listed duration";
  VTR_DISPOSE(&vtr);
}

// ---- metadata updates for a player's container ----

// The player device's container (its id is the device's) with one entry "clip" of clip id 55.
u32 PlayerEntry() {
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot stand in a
  // function that returns the entry's id.
  EXPECT_EQ(DEVMAN_ADD_CONTAINER(nullptr, 0, 7, reinterpret_cast<const u8*>("\x06" "Player"), kDEVMAN_CONT_EMBEDDED), 1u);
  QVFSSPEC f{};
  QV_PSTR_FROM_C(f.name, "clip");
  EXPECT_TRUE(DEVMAN_ADD_CONTAINER_ENTRY(&f, 7, 0, 55, 0, nullptr));
  return DEVMAN_FIND_CONTAINER_ENTRY_BY_NAME(7, f.name);
}
// A media info named "clip", as a client sends it.
std::vector<u8> ClipInfo() {
  // The smallest form of the block: 516 zero bytes with a Pascal name at the start, the length 4
  // and then the text.
  std::vector<u8> info(516, 0);
  info[0] = 4;
  std::memcpy(&info[1], "clip", 4);
  return info;
}

TEST_F(ContTest, AMetadataUpdateARefusingPlayerCannotTakeEndsAfterTenTries) {
  // The player device's player layer has no such player: every update is refused.
  const u32 id = PlayerEntry();
  // The reply comes only once the retries have run out; Cont keeps the server running until then.
  DEVMAN_CMD* r = Cont(55, 103, id, 0, nullptr, ClipInfo());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0xFFFFFFFFu);
  EXPECT_EQ(r->extraSize, 0u);
  // Too short a block is refused at once.
  r = Cont(59, 0, id, 0, nullptr, std::vector<u8>(100, 0));
  // 100 bytes are less than the 516 of a media info, so there is nothing to hand to the player and
  // no retry.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0xFFFFFFFFu);
}

TEST_F(ContTest, APlayersContainerHandsUpdatesAndListRequestsToItsPlayer) {
  // A simulation disk server behind the player device.
  DEVSETUP setup{};
  setup.type = kMPR_DUMMY_DISK;
  QV_PSTR_FROM_C(setup.name, "Sim Disk");
  setup.deviceId = 4711;
  MPR_DEV* sim = _MPR_DEV_CREATE_ONE(&setup, 1, 0, 0);
  ASSERT_TRUE(sim && _MPR_DEV_OPEN(sim));
  // The device finds its player by this id, which has to match the one the simulation was set up
  // with.
  player->player = 4711;
  const u32 id = PlayerEntry();
  std::vector<u8> info = ClipInfo();
  // The metadata part begins at byte 152 and its title at 4 within it: the length at 156 and the
  // text from 157. The entry's property block is read back at the same offsets below.
  info[152 + 4] = 5;
  std::memcpy(&info[152 + 5], "Title", 5);  // the title of the metadata part
  DEVMAN_CMD* r = Cont(55, 103, id, 0, nullptr, info);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0u) << "done once the player has it";
  EXPECT_EQ(r->extraSize, 0u);
  u8 prop[kDEVMAN_PROP_SIZE];
  ASSERT_TRUE(DEVMAN_CONTAINER_ENTRY_GET_PROP(id, prop));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(prop + 152 + 5), prop[152 + 4]), "Title");
  // The simulation keeps no clip list: the request fails in the player and changes nothing.
  ASSERT_EQ(Cont(55, 111, 7)->result, 0u);
  // The command has already answered 0, because the list is only requested there. The failure
  // comes back later from the player, so the test serves until it is logged.
  ASSERT_TRUE(ServeUntil([&] { return WasLogged("[CONTAINER] List Device Container Failed"); }));
  EXPECT_EQ(Entry(7, "clip"), id);
}

// ---- message 100 ----

TEST_F(ContTest, AFileRegisteredByAClientMustHaveAPlainName) {
  for (auto [name, ok] : {std::pair{"reg.mov", true}, std::pair{"../reg.mov", false}, std::pair{"a]b", false}}) {
    DEVMAN_FILE_REG_MSG m{};
    QV_PSTR_FROM_C(m.disk, "Media", 63);
    QV_PSTR_FROM_C(m.file, name, 63);
    m.kind = FOURCC("MooV");
    // Puts the numbers into wire order in place, so the message is not read again here; each round
    // builds a fresh one.
    _DEVMAN_SWIXEL_FILE_REG(&m, false);
    // The answer has the same message type and holds four bytes, the new entry's id or 0 for a
    // refusal.
    Got g = Ask(peer, kDEVMAN_MSG_FILE_REGISTER, &m, 136, kDEVMAN_MSG_FILE_REGISTER);
    ASSERT_EQ(g.data.size(), 4u) << name;
    EXPECT_EQ(BE(g.data, 0) != 0, ok) << name;
    EXPECT_EQ(Entry(kMEDIA, name) != 0, ok) << name;
  }
}

// ---- file transfers into a container ----

TEST_F(ContTest, AFileTransferLandsInTheContainersFolderOnlyUnderAPlainName) {
  auto offer = [&](const char* name, u32 container, QVFSSPEC* file) {
    // The first word names the target container in wire order; three words make the 12 bytes
    // passed along.
    u32 words[3] = {M2I_L(container), 0, 0};
    std::memset(file, 0, sizeof *file);
    // Plays both steps of an incoming file, 8 and then 9. The && stops after a refused first step,
    // so an offer succeeds only when both are accepted. The file record is passed to both and
    // comes back changed.
    QV_PSTR_FROM_C(file->name, name);
    return DEVMAN_HANDLE_CLS_FILE(nullptr, 8, file, 11, 0, nullptr, 12, words) &&
           DEVMAN_HANDLE_CLS_FILE(nullptr, 9, file, 11, 0, nullptr, 12, words);
  };
  QVFSSPEC file;
  ASSERT_TRUE(offer("sent.mov", kMEDIA, &file));
  std::string path;
  ASSERT_TRUE(_QV_FS_OBJ_MAC_FSPEC2FSREF(&file, &path));
  // Only a name went in; the manager filled in the container's folder, so the file lands there
  // whatever the sender's own folder was.
  EXPECT_EQ(path, fs::canonical(media).string() + "/sent.mov");
  EXPECT_NE(Entry(kMEDIA, "sent.mov"), 0u);
  for (const char* name : {"../sent.mov", "a/b", "[f=x]"}) EXPECT_FALSE(offer(name, kMEDIA, &file)) << name;
  // The name was accepted a moment ago, so this refusal is due to the container alone.
  EXPECT_FALSE(offer("sent.mov", 999, &file)) << "no such container";
}

}  // namespace
