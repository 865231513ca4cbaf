// The device manager with scripted handlers bound to the VTR and media player types: the handler
// records every call and completes, holds or refuses operation 5 as the test says. Commands go
// over a real loopback connection, so their sequence ids and results are what a client sees.
#pragma once

#include <functional>

#include "devman_fixture.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/tim.h"

struct ScriptCall {
  DEVMAN_DEVICE* device;
  u16 operation;
  u16 code;
  u32 sequence;
};

struct Script {
  enum Answer { kComplete, kHold, kRefuse };
  Answer answer = kComplete;
  u32 result = 0;              // set before completing
  u32 opened = 1;              // operation 1's answer
  std::vector<ScriptCall> calls;
  std::vector<u32> held;       // references of the commands held for a later completion
  std::vector<ScriptCall> Executed() const {
    std::vector<ScriptCall> out;
    for (const ScriptCall& c : calls)
      if (c.operation == 5) out.push_back(c);
    return out;
  }
};

inline Script gScript;

inline u32 ScriptHandler(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) {
  gScript.calls.push_back(ScriptCall{d, op, u16(c ? c->code : 0), c ? c->sequenceId : 0});
  if (op == 1) return gScript.opened;
  if (op != 5 || !c) return 0;
  switch (gScript.answer) {
    case Script::kComplete:
      c->result = gScript.result;
      _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, c);
      return 1;
    case Script::kHold:
      gScript.held.push_back(DEVMAN_DEVICE_CMD_REF(d));
      return 1;
    case Script::kRefuse:
      c->result = gScript.result;
      return 0;
  }
  return 0;
}

class CmdTest : public DevmanTest {
 protected:
  Peer* peer = nullptr;
  DEVMAN_DEVICE* deck = nullptr;    // type 1
  DEVMAN_DEVICE* player = nullptr;  // type 9, device id 7
  u32 deckCap = 0, playerCap = 0;

  void SetUp() override {
    gScript = Script{};
    gSeamContainers.clear();
    gSeamEntries.clear();
    DEVMAN_DEVICE_TEST_BIND(kMED_TYPE_VTR, ScriptHandler, nullptr);
    DEVMAN_DEVICE_TEST_BIND(kMED_TYPE_PLAYER, ScriptHandler, nullptr);
    DevmanTest::SetUp();
    MED_INFO a = Info("Deck", 7001, kMED_TYPE_VTR), b = Info("Player", 7, kMED_TYPE_PLAYER);
    deck = DEVMAN_DEVICE_NEW(&a);
    player = DEVMAN_DEVICE_NEW(&b);
    peer = Connect();
    deckCap = Capture(peer, 7001);
    playerCap = Capture(peer, 7);
    ASSERT_NE(deckCap, 0u);
    ASSERT_NE(playerCap, 0u);
    gScript.calls.clear();
  }
  void TearDown() override {
    for (DEVMAN_CMD*& c : results) MEM_DISPOSE_PTR(&c);
    DevmanTest::TearDown();
    DEVMAN_DEVICE_TEST_UNBIND_ALL();
  }

  // A command block as a client builds it, header converted.
  static std::vector<u8> Block(u32 captureId, u16 code, u16 mode = kDEVMAN_MODE_NOW, u32 token = 77,
                               const std::function<void(DEVMAN_CMD*)>& edit = {}) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
    c->captureId = captureId;
    c->code = code;
    c->mode = mode;
    c->resultToken = token;
    if (edit) edit(c);
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    std::vector<u8> b(reinterpret_cast<u8*>(c), reinterpret_cast<u8*>(c) + size);
    MEM_DISPOSE_PTR(&c);
    return b;
  }
  // A command with a CLIPSTUFF in its extra data as a client builds it (header and CLIPSTUFF
  // converted); extra bytes past the CLIPSTUFF are zero.
  static std::vector<u8> ClipBlock(u32 captureId, u16 code, const CLIPSTUFF& cs, u32 extra = sizeof(CLIPSTUFF),
                                   const std::function<void(DEVMAN_CMD*)>& edit = {}) {
    DEVMAN_CMD* c = DEVMAN_CMD_NEW(extra);
    c->captureId = captureId;
    c->code = code;
    c->resultToken = 77;
    CLIPSTUFF wire = cs;
    _DEVMAN_SWIXEL_CLIPSTUFF(&wire);
    std::memcpy(DEVMAN_CMD_EXTRA(c), &wire, std::min<u32>(extra, sizeof wire));
    if (edit) edit(c);
    const u32 size = DEVMAN_CMD_SIZE(c);
    _DEVMAN_SWIXEL_CMD(c);
    std::vector<u8> b(reinterpret_cast<u8*>(c), reinterpret_cast<u8*>(c) + size);
    MEM_DISPOSE_PTR(&c);
    return b;
  }
  // Containers and entries for the container base: added at once while the manager runs, else
  // when it starts (the record of added entries is then emptied, so a test sees only its own).
  struct SeamContainerRec {
    u32 id;
    std::string name;
    QVFSSPEC folder;
    bool hasFolder;
  };
  struct SeamEntryRec {
    u32 id;
    std::string name;
    u32 containerId, fileId;
    QVFSSPEC file;
  };
  static inline std::vector<SeamContainerRec> gSeamContainers;
  static inline std::vector<SeamEntryRec> gSeamEntries;
  static void SeamContainer(u32 id, const char* name, const QVFSSPEC* folder = nullptr) {
    gSeamContainers.push_back(SeamContainerRec{id, name, folder ? *folder : QVFSSPEC{}, folder != nullptr});
    if (gDEVMAN.server) SeamFlush();
  }
  static void SeamEntry(u32 id, const char* name, u32 containerId, u32 fileId, const QVFSSPEC* file = nullptr) {
    gSeamEntries.push_back(SeamEntryRec{id, name, containerId, fileId, file ? *file : QVFSSPEC{}});
    if (gDEVMAN.server) SeamFlush();
  }
  static void SeamFlush() {
    for (SeamContainerRec& c : gSeamContainers) {
      Str255 n;
      QV_PSTR_FROM_C(n, c.name.c_str(), 63);
      EXPECT_EQ(DEVMAN_ADD_CONTAINER(c.hasFolder ? &c.folder : nullptr, 0, c.id, n, kDEVMAN_CONT_MEDIA), 1u) << c.name;
    }
    for (SeamEntryRec& e : gSeamEntries) {
      QV_PSTR_FROM_C(e.file.name, e.name.c_str(), 63);
      EXPECT_TRUE(DEVMAN_ADD_CONTAINER_ENTRY(&e.file, e.containerId, e.id, e.fileId, 0, nullptr)) << e.name;
    }
    gSeamContainers.clear();
    gSeamEntries.clear();
    DEVMAN_CONT_SEAM_RESET();
  }
  void StartManager() {
    DevmanTest::StartManager();
    SeamFlush();
  }
  // Sends message 7 and answers the sequence id of message 8.
  u32 Send(const std::vector<u8>& block, Peer* p = nullptr) {
    p = p ? p : peer;
    Got seq = Ask(p, kDEVMAN_MSG_CMD, block.data(), u32(block.size()), kDEVMAN_MSG_CMD_SEQUENCE);
    return seq.data.size() == 4 ? BE(seq.data, 0) : 0;
  }
  // The results received so far, decoded; each owns its block.
  std::vector<DEVMAN_CMD*> results;
  void TakeResults(Peer* p = nullptr) {
    p = p ? p : peer;
    auto got = p->Of(kDEVMAN_MSG_CMD_RESULT);
    for (size_t i = results.size(); i < got.size(); ++i)
      results.push_back(DEVMAN_DECODE_CMD(got[i].data.data(), u32(got[i].data.size())));
  }
  // Serves until n results have come (from the start of the test).
  bool ResultsUntil(size_t n) {
    bool ok = ServeUntil([&] { return peer->Of(kDEVMAN_MSG_CMD_RESULT).size() >= n; });
    TakeResults();
    return ok;
  }
  DEVMAN_CMD* ResultFor(u32 sequence) {
    TakeResults();
    for (DEVMAN_CMD* c : results)
      if (c && c->sequenceId == sequence) return c;
    return nullptr;
  }
  // How many results came for that sequence id: a command is answered once, whatever ends it.
  size_t ResultsFor(u32 sequence) {
    TakeResults();
    size_t n = 0;
    for (DEVMAN_CMD* c : results) n += c && c->sequenceId == sequence;
    return n;
  }
  static std::string Text(const DEVMAN_CMD* c) {
    return std::string(reinterpret_cast<const char*>(c->resultText + 1), c->resultText[0]);
  }
  void ServeN(int n) {
    for (int i = 0; i < n; ++i) Serve();
  }
  // Lets time pass on the stopped clock: ticks and the wall clock together.
  void Pass(double seconds) { OS_CLOCK_ADVANCE_US(u64(seconds * 1e6)); }
  u32 TimedCommands() const {
    u32 n = 0;
    for (TimEvent* e = TIM_GET_LIST(); e; e = e->next) n += e->tag == kTIM_TAG_CMD && !e->done;
    return n;
  }
};
