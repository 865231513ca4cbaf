// Any replies, for every tag, to the AMP client's completions: the input is a run of records (a
// tag choice, a completion code, a length and that many bytes), each handed to the completion the
// tag belongs to while a load, a record prepare, transport actions and a list walk are under way,
// with the test clock moving between records. Nothing may read or write out of bounds, no ID may
// outgrow its 64-byte area, the list never holds more entries than it has room for, and every
// accepted action ends exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "recorders/vdcp/vdcp_amp.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

const u32 kTAGS[] = {FOURCC("Open"), FOURCC("devt"), FOURCC("devn"), FOURCC("setf"), FOURCC("chkb"), FOURCC("setd"),
                     FOURCC("clic"), FOURCC("late"), FOURCC("stat"), FOURCC("time"), FOURCC("spac"), FOURCC("clil"),
                     FOURCC("lfir"), FOURCC("lnex"), FOURCC("dura"), FOURCC("load"), FOURCC("recp"), FOURCC("play"),
                     FOURCC("stop"), FOURCC("ejec"), FOURCC("shut")};
constexpr u32 kCODES[] = {kSTDP_REPLY, kSTDP_NO_REPLY, kSTDP_NACK};

int gTaken = 0, gEnded = 0;

u32 Owner(void*, u32, u32, u32, void*, void*) { return 0; }
u32 Completion(VdcpDriver* d, u32 action, i32, void* data, u32 handle, DECK_REF) {
  ++gEnded;
  if (action == kVDCP_LIST && data) {
    const auto* ids = static_cast<const VdcpClip*>(data);
    if (handle != d->idCount || handle * sizeof(VdcpClip) > MEM_GET_SIZE_PTR(d->ids)) abort();
    for (u32 i = 0; i < handle; ++i)
      if (ids[i].id[0] > kVDCP_ID_MAX) abort();
  }
  return 0;
}

void Take(u8 accepted) { gTaken += accepted; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OS_CLOCK_SET_MANUAL(true);
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    // A status with the cue bit, a list of one entry "AB" with its duration, a device name.
    FUZZ_SEED("status", FuzzBytes{8, 0, 10, 0x00, 0x01, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 8, 0, 10, 0x00, 0x01, 0x01,
                                  0x80, 0, 0, 0, 0, 0, 0});
    FUZZ_SEED("list", FuzzBytes{11, 0, 2, 0x00, 0x01, 12, 0, 4, 0x00, 0x02, 'A', 'B', 14, 0, 4, 0x00, 0x10, 0x00,
                                0x00});
    // The list count answered twice: the second starts the list again.
    FUZZ_SEED("count-twice", FuzzBytes{11, 0, 2, 0x00, 0x01, 11, 0, 2, 0x00, 0x02});
    FUZZ_SEED("name", FuzzBytes{2, 0, 5, 4, 'V', 't', 'r', '1', 4, 0, 4, 0x80, 0, 0, 0x08, 4, 0, 4, 0, 0, 0, 0x80});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VdcpPrefs prefs;
  VDCP_AMP_INIT_PREFS(&prefs);
  VdcpDriver* d = VDCP_AMP_NEW(&prefs, Owner, nullptr);
  if (!d) abort();
  gTaken = gEnded = 0;
  VdcpClip clip{};
  QV_PSTR_FROM_C(clip.id, "AB");
  clip.duration = SMPTERec{0, 0, 10, 0};
  Take(VDCP_AMP_PORT_CONTROL(d, kVDCP_LOAD, 0, &clip, 0, Completion, 0));
  Take(VDCP_AMP_PORT_CONTROL(d, kVDCP_PLAY, 0, nullptr, 0, Completion, 0));
  Take(VDCP_AMP_PORT_CONTROL(d, kVDCP_SHUTTLE, -40, nullptr, 0, Completion, 0));
  Take(VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, Completion, 0));
  size_t at = 0;
  while (at + 3 <= size) {
    const u32 tag = kTAGS[data[at] % std::size(kTAGS)];
    const u32 code = kCODES[data[at + 1] % 3];
    u32 n = data[at + 2];
    at += 3;
    if (n > size - at) n = u32(size - at);
    u8 bytes[256] = {};
    std::memcpy(bytes, data + at, n);
    at += n;
    StdpCommand cmd{};
    cmd.tag = tag;
    void* payload = n ? bytes : nullptr;
    if (tag == FOURCC("chkb"))
      _VDCP_AMP_STDP_LOOP_WHILE_BUSY_COMPLETION(d->port, code, &cmd, payload, n, 0);
    else if (tag == FOURCC("load") || tag == FOURCC("recp"))
      _VDCP_AMP_CUE_CLIP_CHECK(d->port, code, &cmd, payload, n, 0);
    else if ((tag == FOURCC("play") || tag == FOURCC("stop") || tag == FOURCC("ejec") || tag == FOURCC("shut")) &&
             d->pending)
      _VDCP_AMP_CONTROL_COMPLETION(d->port, code, &cmd, payload, n, reinterpret_cast<STDP_REF>(d->pending));
    else
      _VDCP_AMP_STDP_GENERAL_COMPLETION(d->port, code, &cmd, payload, n, 0);
    if (d->deviceType[0] > kVDCP_ID_MAX) abort();
    if (d->ids && d->idCount * sizeof(VdcpClip) > MEM_GET_SIZE_PTR(d->ids)) abort();
    if (data[at - n - 3] & 0x80) {
      OS_CLOCK_ADVANCE_US(7000000);
      VDCP_AMP_IDLE(d);
      if (!d->listCompletion && !d->cueCompletion) {
        Take(VDCP_AMP_DISK_CONTROL(d, kVDCP_LIST, nullptr, Completion, 0));
        Take(VDCP_AMP_PORT_CONTROL(d, kVDCP_RECORD_PREPARE, 0, &clip, 0, Completion, 0));
      }
    }
  }
  for (VdcpOpenClip* c = d->clips; c; c = c->next)
    if (c->clip.id[0] > kVDCP_ID_MAX) abort();
  VDCP_AMP_KILL(&d);
  if (gEnded != gTaken) abort();
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
