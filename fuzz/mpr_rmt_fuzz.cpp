// Player protocol messages of any size, as a peer sends them: to the player server (list,
// subscribe, unsubscribe, commands, and codes it does not take) and to a remote player (subscribe
// replies, pushes, acknowledgements, completions of a request it is waiting for). The input is a
// run of messages: a control byte (bit 7 the remote player, the low bits the code after 'mpr '),
// two bytes of length, the bytes. Nothing may crash or read past a message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/str.h"
#include "net/cls.h"
#include "players/mpr.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr u32 kSIM = 2, kREMOTE = 5;
CLS_PIPE* gPIPES = nullptr;
CLS_PIPE* gPIPE = nullptr;

u32 _DONE(u32, i32, u16 cmd, u32, void* data, u32, u32) {
  if ((cmd == kMPR_CLOSE_RECORD || cmd == kMPR_CLIPLIST) && data) MEM_DISPOSE_PTR(&data);
  return 0;
}

void _START() {
  static bool started = false;
  if (started) return;
  started = true;
  FUZZ_FRAMEWORK_START();
  CLS_INIT();
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_TCPIP;
  st.tcpPipes = 2;
  FT_PREFS_WRITE(&st, sizeof st, kMPR_SERVER_SETUP_FILE, nullptr, 10, nullptr);
  DEVSETUP s[2]{};
  s[0].type = kMPR_DUMMY;
  QV_PSTR_FROM_C(s[0].name, "Sim");
  s[0].deviceId = kSIM;
  s[0].flags = kMPR_SETUP_SIMULATION;
  s[1].type = kMPR_REMOTE;
  QV_PSTR_FROM_C(s[1].name, "Alias");
  s[1].deviceId = kREMOTE;
  FT_PREFS_WRITE(s, sizeof s, kMPR_SETUP_FILE, nullptr, 10, nullptr);
  MPR_INIT_EXT(0x20, 0);
  // A same-machine pipe: the access list lets it do everything.
  gPIPE = CLS_PIPE_NEW(&gPIPES, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
}

FuzzBytes _BYTES(const void* p, size_t n) {
  const u8* b = static_cast<const u8*>(p);
  return FuzzBytes(b, b + n);
}

FuzzBytes _ENTRY(u32 id) {
  MPR_LISTENTRY e{};
  QV_PSTR_FROM_C(e.name, "seed");
  e.deviceId = id;
  _MPR_SWIXEL_LISTENTRY(&e);
  return _BYTES(&e, sizeof e);
}

FuzzBytes _COMMAND(u16 cmd, const void* payload, u32 size, u32 sequence = 1) {
  FuzzBytes msg(kMPR_RMT_HEADER + size, 0);
  RMTACTION h{};
  h.sequence = sequence;
  h.deviceId = kSIM;
  h.cmd = cmd;
  h.completion = 1;
  h.size = size;
  if (size) std::memcpy(msg.data() + sizeof h, payload, size);
  _MPR_SWIXEL_RMTACTION(&h, msg.data() + sizeof h, 1, 1);
  std::memcpy(msg.data(), &h, sizeof h);
  return msg;
}

void MakeSeeds() {
  const u8 list[2] = {0, 1};
  CLIPSPEC clip{};
  clip.flags = kCLIPSPEC_NAME_DEVICE;
  QV_PSTR_FROM_C(clip.name, "News");
  PROP prop{};
  prop.code = FOURCC("maxd");
  prop.value = 250.0f;
  f32 speed = 1.0f;
  FuzzBytes run;
  FUZZ_PUT_MESSAGE(run, 0, _BYTES(list, 2));
  FUZZ_PUT_MESSAGE(run, 2, _ENTRY(kSIM));
  FUZZ_PUT_MESSAGE(run, 7, _COMMAND(kMPR_PLAY, &speed, 4));
  FUZZ_PUT_MESSAGE(run, 7, _COMMAND(kMPR_OPEN_PLAY, &clip, sizeof clip));
  FUZZ_PUT_MESSAGE(run, 7, _COMMAND(kMPR_SET_PROPS, &prop, sizeof prop));
  FUZZ_PUT_MESSAGE(run, 4, _ENTRY(kSIM));
  FUZZ_SEED("server", run);
  // The remote player: a subscribe reply, pushes, and the completion of its clip-list request.
  DEVDESC desc{};
  desc.type = kMPR_DUMMY;
  DEVSTATUS status{};
  status.state = kMPR_STATE_PLAY;
  _MPR_SWIXEL_DEVDESC(&desc);
  _MPR_SWIXEL_DEVSTATUS(&status);
  FuzzBytes reply = _BYTES(&desc, sizeof desc);
  const FuzzBytes st = _BYTES(&status, sizeof status);
  reply.insert(reply.end(), st.begin(), st.end());
  CLIPSPEC two[2]{clip, clip};
  _MPR_SWIXEL_CLIPSPEC(&two[0]);
  _MPR_SWIXEL_CLIPSPEC(&two[1]);
  FuzzBytes done(kMPR_RMT_HEADER + sizeof two, 0);
  RMTACTION h{};
  h.sequence = 7;
  h.cmd = kMPR_CLIPLIST;
  h.completion = 1;
  h.size = sizeof two;
  _MPR_SWIXEL_RMTACTION(&h, nullptr, 0, 1);
  std::memcpy(done.data(), &h, sizeof h);
  std::memcpy(done.data() + sizeof h, two, sizeof two);
  FuzzBytes remote;
  FUZZ_PUT_MESSAGE(remote, 0x80 | 3, reply);
  FUZZ_PUT_MESSAGE(remote, 0x80 | 6, st);
  FUZZ_PUT_MESSAGE(remote, 0x80 | 9, _BYTES(&desc, sizeof desc));
  FUZZ_PUT_MESSAGE(remote, 0x80 | 7, done);
  FUZZ_PUT_MESSAGE(remote, 0x80 | 8, done);
  FUZZ_SEED("remote", remote);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  // The player system is made once here, so that no input is charged with it.
  _START();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  _START();
  MPR_DEV* remote = _MPR_DEV_FIND(nullptr, kREMOTE, 0);
  CLS_SERVER* listener = gMPRSYS ? static_cast<CLS_SERVER*>(gMPRSYS->servers[0]) : nullptr;
  if (!remote || !listener || !gPIPE) return 0;
  // The remote player waits for the answer to request 7, a clip list.
  _MPR_DEV_REMOTE_EXPECT(remote, 7, kMPR_CLIPLIST, _DONE, 0);
  size_t at = 0;
  while (at + 3 <= length) {
    const u8 control = data[at];
    const u32 n = (u32(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    const u32 size = u32(n <= length - at ? n : length - at);
    void* block = size ? MEM_NEW_PTR(size, kMEM_CLEAR) : nullptr;
    if (size && !block) return 0;
    if (size) std::memcpy(block, data + at, size);
    at += size;
    const u32 code = kMPR_MSG_LIST + (control & 0x0F);
    if (control & 0x80) {
      _MPR_DEV_REMOTE_PIPE_DATA(remote, code, block, size, nullptr);
    } else if (!MPR_CLS_SRV_MSG(listener, code, block, size, gPIPE)) {
      MEM_DISPOSE_PTR(&block);
    }
    _MPR_IDLE(nullptr);
  }
  // What the run left behind goes, so that inputs do not pile up: the pipe "closes".
  _MPR_DEV_REMOTE_EXPECT(remote, 0, 0, nullptr, 0);
  MPR_CLS_SRV_STATUS(gPIPE, 4);
  return 0;
}
