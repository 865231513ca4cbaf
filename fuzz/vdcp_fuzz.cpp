// Any byte stream as a disk server's replies to the VDCP client, or as an automation system's
// commands to the VDCP emulator (the first byte picks which), fed in reads of varying length with
// the test clock moving between them. The client meanwhile loads, plays, records and walks the
// ID list; the emulator has a few IDs of its own. Nothing may read or write out of bounds, every
// frame written must be one the VDCP framing can hold, and no ID may outgrow its 64-byte area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "support/framework_start.h"
#include "support/stdp_frames.h"
#include "support/stepped_input.h"

namespace {

// A lone acknowledge, a negative acknowledge, or STX, a count of at least 2 and that many bytes
// and the checksum.
bool Write(CLS_PIPE*, const void* data, u16* length) {
  const u8* b = static_cast<const u8*>(data);
  const u16 n = *length;
  const bool ok = (n == 1 && b[0] == 0x04) || (n == 2 && b[0] == 0x05) ||
                  (n >= 5 && n <= 120 && b[0] == 0x02 && b[1] >= 2 && b[1] + 3u == n);
  if (!ok) abort();
  return true;
}
void Attach(CLS_PIPE* p) { STEPPED_INPUT_ATTACH(p, Write); }

void CheckIds(const VdcpClip* clips, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (clips[i].id[0] > kVDCP_ID_MAX) abort();
}

u32 DriverOwner(void*, u32, u32, u32, void*, void*) { return 0; }
u32 Completion(VdcpDriver* d, u32 action, i32, void* data, u32, DECK_REF) {
  if (action == kVDCP_LIST && data) CheckIds(static_cast<VdcpClip*>(data), d->idCount);
  return 0;
}

u32 EmuOwner(VdcpEmu*, u32 kind, u32 sub, u32 code, void* data, void*, u32) {
  if (kind == kVDCP_EMU_QUERY && sub == kVDCP_EMU_Q_TIME && data) *static_cast<u32*>(data) = SMPTE_MAKE(0, 0, 5, 0);
  if (kind == kVDCP_EMU_QUERY && sub == kVDCP_EMU_Q_STATUS && data) *static_cast<u32*>(data) = 0x0001;
  if (kind == kVDCP_EMU_REQUEST && data && (code == kVDCP_LOAD || code == kVDCP_RECORD_PREPARE))
    CheckIds(static_cast<VdcpClip*>(data), 1);  // a clip handed to the owner fits its area
  return 0;
}

VdcpClip Clip(const char* id) {
  VdcpClip c{};
  QV_PSTR_FROM_C(c.id, id);
  return c;
}

void RunClient(u8 seed) {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  prefs.recordPort = u8(seed & 0x02);
  VdcpDriver* d = VDCP_NEW(&prefs, DriverOwner, nullptr);
  if (!d) abort();
  Attach(d->pipe);
  d->linkUp = 1;
  for (int pass = 0; pass < 3000 && STEPPED_INPUT_LEFT(); ++pass) {
    VDCP_IDLE(d);
    _QV_ASYNC_IDLE(nullptr);
    switch (pass % 200) {
      case 10: {
        VdcpClip c = Clip("A");
        VDCP_PORT_CONTROL(d, kVDCP_LOAD, 0, &c, 0, Completion, 0);
        break;
      }
      case 40: VDCP_DISK_CONTROL(d, kVDCP_LIST, nullptr, Completion, 0); break;
      case 60: VDCP_PORT_CONTROL(d, kVDCP_PLAY, 1, nullptr, d->cuedClip, Completion, 0); break;
      case 80: VDCP_PORT_CONTROL(d, kVDCP_SHUTTLE, 50, nullptr, d->currentClip, Completion, 0); break;
      case 100: {
        VdcpClip c = Clip("REC");
        VDCP_PORT_CONTROL(d, kVDCP_RECORD_PREPARE, 0, &c, 0, Completion, 0);
        break;
      }
      case 120:
        if (d->clips) VDCP_PORT_CONTROL(d, kVDCP_RECORD_CLOSE, 0, nullptr, d->clips->handle, Completion, 0);
        break;
      case 140: VDCP_PORT_CONTROL(d, kVDCP_STILL_AT, 0, nullptr, d->cuedClip, Completion, 0); break;
      default: break;
    }
    CheckIds(d->ids, d->idCount);
    OS_CLOCK_ADVANCE_US(200000);
  }
  CheckIds(d->ids, d->idCount);
  for (VdcpOpenClip* c = d->clips; c; c = c->next) CheckIds(&c->clip, 1);
  if (d->deviceType[0] > kVDCP_ID_MAX) abort();
  VDCP_KILL(&d);
}

void RunEmulator() {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  VdcpEmu* e = VDCP_EMU_NEW(&prefs, EmuOwner, nullptr);
  if (!e) abort();
  Attach(e->pipe);
  e->linkUp = 1;
  const char* ids[] = {"A", "clip1", "LONGER-NAME"};
  for (const char* id : ids) {
    Str63 n;
    QV_PSTR_FROM_C(n, id);
    VDCP_EMU_ADD_FILE(e, nullptr, 1, n, SMPTE_REC(SMPTE_MAKE(0, 0, 30, 0)), SMPTERec{});
  }
  for (int pass = 0; pass < 3000 && STEPPED_INPUT_LEFT(); ++pass) {
    VDCP_EMU_IDLE(e);
    if (pass % 7 == 3) VDCP_EMU_ACTION_COMPLETED(e, pass % 2 ? kVDCP_LOAD : kVDCP_RECORD_PREPARE, 0, u32(pass));
    OS_CLOCK_ADVANCE_US(200000);
  }
  const VdcpIdList* lists[] = {&e->ids, &e->backup, &e->sending, &e->addedPending, &e->addedPublished,
                               &e->deletedPending, &e->deletedPublished};
  for (const VdcpIdList* l : lists) CheckIds(l->items, l->count);
  if (e->pendingClip.id[0] > kVDCP_ID_MAX || e->current.name[0] > kVDCP_ID_MAX) abort();
  VDCP_EMU_KILL(&e);
}

std::vector<u8> Id(const char* id) {
  std::vector<u8> b{u8(std::strlen(id))};
  b.insert(b.end(), id, id + std::strlen(id));
  return b;
}

std::vector<u8> Cat(std::vector<u8> a, const std::vector<u8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Seeds: a server's answers to the client's connection and polls as the device framing writes
// them, and an automation's connection, list, cue, transport and record commands to the emulator.
void MakeSeeds() {
  const FuzzBytes answers = FUZZ_STDP_FRAMES(
      kSTDP_VDCP, 0,
      {{0x3, 0x88, {'O', 'm', 'n', 'e', 'o', 'n', ':', 'D', 'i', 'r', 'e', 'c', 't', 'o', 'r'}},
       {0x3, 0x90, {0x01, 0x00, 0x00, 0x00, 0x30, 0, 0, 0, 0}},
       {0x3, 0x81, {0x01}},
       {kSTDP_PSEUDO, kSTDP_PSEUDO_ACK, {}},
       {0x3, 0x85, {0x07, 0x42, 0x01, 0x00, 0x00, 0x00, 0x00}},
       {kSTDP_PSEUDO, kSTDP_PSEUDO_ACK, {}},
       {0x3, 0x85, {0x07, 0x80, 0x01, 0x02, 0x00, 0x00, 0x00}},
       {0xB, 0x91, Cat(Cat({0x00, 0x00}, Id("C")), Id(".X"))},
       {0xB, 0x94, {0x00, 0x00, 0x01, 0x00}},
       {0x3, 0x86, {0x02, 0x00, 0x10, 0x00, 0x00}},
       {kSTDP_PSEUDO, kSTDP_PSEUDO_NACK, {}}});
  FUZZ_SEED("client", FUZZ_PREFIXED({0x00, 0x05}, answers));
  const FuzzBytes commands = FUZZ_STDP_FRAMES(kSTDP_VDCP, 1,
                                              {{0x3, 0x08, {}},
                                               {0x3, 0x01, {0x01, 0x00}},
                                               {0x2, 0x22, {0x01}},
                                               {0xB, 0x11, {}},
                                               {0xB, 0x02, {}},
                                               {0xA, 0x24, Id("A")},
                                               {0x3, 0x05, {0x07}},
                                               {0x1, 0x01, {}},
                                               {0x1, 0x07, {0x00, 0x01, 0x00, 0x00}},
                                               {0x1, 0x08, {0x18, 0x00, 0x00}},
                                               {0xA, 0x23, Cat(Id("REC"), {0x00, 0x00, 0x01, 0x00})},
                                               {0x1, 0x02, {}},
                                               {0x1, 0x00, {}},
                                               {0x3, 0x16, {'c', 'l', 'i', 'p', '1', ' ', ' ', ' '}},
                                               {0x3, 0x06, {0x00}}});
  FUZZ_SEED("emulator", FUZZ_PREFIXED({0x01, 0x07}, commands));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OS_CLOCK_SET_MANUAL(true);
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  STEPPED_INPUT_SET(data + 2, size - 2, 1 + data[1] % 24);
  if (data[0] & 1)
    RunEmulator();
  else
    RunClient(data[0]);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
