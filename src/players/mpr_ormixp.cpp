// The network stream player: an ORMIX stream received by the ORMIX decoder node and shown on a free
// video monitor node and heard on the audio sample player node. Playing sets the graph up on the
// built-in router (crosspoints from the decoder's outputs to the monitor and the sample player, and
// the sample player's VU into a socket of the player's own); stopping takes the crosspoints down
// again. The decoder reports the stream's channel mask and levels; the VU levels show them.
#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "media/def.h"
#include "net/cls_adr.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"
#include "streams/gvr_router.h"
#include "streams/mst.h"

namespace {

// Plays a network stream by wiring decoder, video monitor and sample player nodes together on the
// built-in router. Opening a clip only stores the stream's address in the setup; play, still and
// select call _SETUP, which finds the nodes and sets the crosspoints, and close, stop and kill
// call _MPR_DEV_ORMIXP_CLOSE, which clears them. All of it shares the OrmixPlayer block in
// p->driver, where a non-zero monitor means the graph is up. Two callbacks write levels into that
// block, one from the decoder and one from the VU socket, and the VU selector reads them out.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// A socket's place on the router. Number 0 means the socket was not found, and the code tests for
// it before setting most crosspoints.
struct Port {
  u16 level, number;
};

// The driver's block.
struct OrmixPlayer {
  Port videoSource, audioSource;  // the decoder's 'cvid' and 'radi' outputs
  Port monitorInput;              // the video monitor's 'cvid' input
  Port audioInput;                // the sample player's 'radi' input
  Port volumeInput;               // the sample player's 'SLEV' 'volu' input
  Port vuOutput;                  // the sample player's 'stvu' output
  u32 decoder;                    // node ids, 0 = none
  u32 monitor;                    // 0 = not set up
  QVELEMENT* output;              // where the monitor draws, or none
  u8 channelLevels[8];            // as the decoder reports them
  u16 monitorLeft, monitorRight;  // VU steps of the sample player's output
  u8 monitorLevels;               // meters 1 and 2 show the monitor until the decoder reports
  Port vuSocketPort;
  GVR_SOCKET* vuSocket;
};

OrmixPlayer* _BLOCK(MPR_DEV* p) { return static_cast<OrmixPlayer*>(p->driver); }

// The status words the driver owns: u16 at 40 the VU output's number, u16 at 42 the volume, u32 at
// 44 the decoder's channel mask.
u8* _STATUS_AT(MPR_DEV* p, u32 offset) { return reinterpret_cast<u8*>(&p->status) + offset; }
// The volume lives in the player's status, not in the block, so clients see it and the next play
// can push it again.
u16 _VOLUME(MPR_DEV* p) {
  u16 v;
  std::memcpy(&v, _STATUS_AT(p, 42), 2);
  return v;
}
void _SET_U16(MPR_DEV* p, u32 offset, u16 v) {
  std::memcpy(_STATUS_AT(p, offset), &v, 2);
  p->statusChanged = 1;
}
// Gives the address of the mask, not a copy: the 'asel' property hands this same address to the
// decoder.
u32* _MASK(MPR_DEV* p) { return reinterpret_cast<u32*>(_STATUS_AT(p, 44)); }

// The stream's address is kept in the setup's driver bytes, so a reopen, which frees the block,
// does not lose it.
CLS_ADR* _ADDRESS(MPR_DEV* p) { return reinterpret_cast<CLS_ADR*>(p->setup.driver); }

// Sends straight to the sample player's volume input, since the player has no output socket of its
// own to send from.
void _PUSH_VOLUME(OrmixPlayer* b, f32 volume) {
  GVR_ROUTER_PUSH_WITHOUT_SOCKET(b->volumeInput.level, b->volumeInput.number, &volume, sizeof volume, kGVR_PUSH_STD,
                                 nullptr, nullptr);
}

Port _PORT(const MstSocketEntry& s) { return {s.level, s.number}; }

void _SETUP(MPR_DEV* p) {
  OrmixPlayer* b = _BLOCK(p);
  // Makes repeated play, still and select commands harmless: a graph that is up is left as it is.
  if (b->monitor) return;
  b->monitorLevels = 1;
  MstNodeDescriptor d{};
  b->monitor = MST_TRANSCODER_FIND_BY_KIND(kMST_VIDEO_MONITOR, 0, 0, &d);
  // Takes the first 'cvid' input. The second bound keeps the index inside the descriptor's socket
  // table whatever count the node gives.
  for (u16 i = 0; b->monitor && i < d.socketCount && i < kMST_MAX_SOCKETS; ++i)
    if (!d.sockets[i].output && d.sockets[i].description.dataFormat == F("cvid")) {
      b->monitorInput = _PORT(d.sockets[i]);
      break;
    }
  d = {};
  // The sample player has several sockets, told apart by direction and format; the volume input
  // must also carry 'volu' in its second owner parameter, as 'SLEV' alone does not single it out.
  // There is no break, so of several matches the last one counts.
  if (MST_TRANSCODER_FIND_BY_KIND(kMST_SAMPLE_PLAYER, 0, 0, &d)) {
    for (u16 i = 0; i < d.socketCount && i < kMST_MAX_SOCKETS; ++i) {
      const MstSocketEntry& s = d.sockets[i];
      const u32 format = s.description.dataFormat;
      if (!s.output && format == F("radi")) b->audioInput = _PORT(s);
      if (!s.output && format == F("SLEV") && s.description.ownerParams[1] == F("volu")) b->volumeInput = _PORT(s);
      if (s.output && format == F("stvu")) {
        b->vuOutput = _PORT(s);
        // Publishes the number of the VU output in the status.
        _SET_U16(p, 40, s.number);
      }
    }
  }
  d = {};
  b->decoder = MST_TRANSCODER_FIND_BY_KIND(kMST_ORMIX_DECODER, 0, 0, &d);
  if (b->decoder) {
    // A zero kind means no address has been chosen, and the decoder then keeps what it has.
    if (_ADDRESS(p)->kind) MST_TRANSCODER_SET_PROPERTY(b->decoder, F("CLSa"), std::uintptr_t(_ADDRESS(p)));
    if (b->output && b->monitor) MST_TRANSCODER_SET_PROPERTY(b->monitor, F("DISp"), std::uintptr_t(b->output));
    // The hook's reference is the player and not the block, so that _MPR_DEV_ORMIXP_CONTROL_HOOK
    // can look it up before using it.
    MST_TRANSCODER_SET_PROPERTY(b->decoder, F("COMR"), std::uintptr_t(p));
    MST_TRANSCODER_SET_PROPERTY(b->decoder, F("nvrs"), std::uintptr_t(&_MPR_DEV_ORMIXP_CONTROL_HOOK));
    for (u16 i = 0; i < d.socketCount && i < kMST_MAX_SOCKETS; ++i) {
      const MstSocketEntry& s = d.sockets[i];
      if (!s.output) continue;
      if (s.description.dataFormat == F("cvid")) b->videoSource = _PORT(s);
      if (s.description.dataFormat == F("radi")) b->audioSource = _PORT(s);
    }
  }
  if (b->monitorInput.number && b->videoSource.number)
    GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, b->videoSource.number, b->monitorInput.number, b->videoSource.level);
  // If the decoder's audio output was not found, the source number is 0, the same value that
  // closing uses to take a crosspoint down.
  if (b->audioInput.number)
    GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, b->audioSource.number, b->audioInput.number, b->audioInput.level);
  GvrSocketDescription vu{};
  QV_PSTR_FROM_C(vu.name, "AV Monitor VU");
  vu.dataFormat = F("stvu");
  // The socket's reference is the block itself, so it has to be unregistered before the block is
  // freed.
  b->vuSocket = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_INPUT, 0, &vu, 0, _MPR_DEV_ORMIXP_LEVEL_SOCKET,
                                    std::uintptr_t(b));
  if (b->vuSocket &&
      GVR_SOCKET_FIND_INDEX(b->vuSocket, kGVR_BUILT_IN_ROUTER, &b->vuSocketPort.number, &b->vuSocketPort.level))
    GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, b->vuOutput.number, b->vuSocketPort.number, b->vuSocketPort.level);
}

}  // namespace

void _MPR_DEV_ORMIXP_SETUP(MPR_DEV* p) { _SETUP(p); }

// Does nothing when the graph is not up, so stop, close and kill may follow each other in any
// order. Crossing source 0 to an input disconnects it.
void _MPR_DEV_ORMIXP_CLOSE(MPR_DEV* p) {
  OrmixPlayer* b = _BLOCK(p);
  if (!b || !b->monitor) return;
  if (b->audioInput.number) GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, 0, b->audioInput.number, b->audioInput.level);
  if (b->monitorInput.number)
    GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, 0, b->monitorInput.number, b->monitorInput.level);
  if (b->vuSocket) GVR_SOCKET_UNREGISTER(&b->vuSocket);
  b->vuSocket = nullptr;
  // Clearing the monitor last marks the graph as down and lets _SETUP build it again.
  b->monitor = 0;
}

// Called with the decoder's report. Closing does not take the hook off the decoder, so the player,
// its type and its block are all checked first. A change in mask or levels ends the use of the
// monitor's VU for meters 1 and 2; a report equal to what is stored does not.
void _MPR_DEV_ORMIXP_CONTROL_HOOK(u32 mask, u32 levels14, u32 levels58, std::uintptr_t refcon) {
  MPR_DEV* p = reinterpret_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || p->setup.type != kMPR_ORMIXP || !_BLOCK(p)) return;
  OrmixPlayer* b = _BLOCK(p);
  if (*_MASK(p) != mask) {
    *_MASK(p) = mask;
    p->statusChanged = 1;
    b->monitorLevels = 0;
  }
  // Each word holds four channels, one byte each, copied in memory order. On a little-endian
  // machine 0x04030201 in levels14 gives channels 1 to 4 the levels 1, 2, 3 and 4.
  const u32 halves[2] = {levels14, levels58};
  for (int i = 0; i < 2; ++i)
    if (std::memcmp(b->channelLevels + 4 * i, &halves[i], 4) != 0) {
      std::memcpy(b->channelLevels + 4 * i, &halves[i], 4);
      b->monitorLevels = 0;
    }
}

// Receives the sample player's VU. Messages other than data are accepted and ignored; data shorter
// than four bytes is answered with 4.
u32 _MPR_DEV_ORMIXP_LEVEL_SOCKET(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*,
                                 std::uintptr_t refcon, const QVT*, u32) {
  if (message != kGVR_MSG_DATA) return 1;
  if (!data || !size || *size < 4) return 4;
  auto* b = reinterpret_cast<OrmixPlayer*>(refcon);
  u32 v;
  std::memcpy(&v, data, 4);
  // The word packs both sides, left in the low half and right in the high half: 0x00200010 gives
  // 16 for left and 32 for right before the conversion to VU steps.
  b->monitorLeft = DEF_DATAFORMATS_CALCULATE_VU(3, 1, f32(v & 0xFFFF), nullptr, nullptr);
  b->monitorRight = DEF_DATAFORMATS_CALCULATE_VU(3, 1, f32(v >> 16), nullptr, nullptr);
  return 1;
}

u32 _MPR_DEV_MAIN_ORMIXP(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN:
      p->driver = MEM_NEW_PTR(sizeof(OrmixPlayer), kMEM_CLEAR);
      if (!p->driver) return 0;
      // The starting volume is only stored here; it reaches the sample player with the first play.
      _SET_U16(p, 42, 100);
      return 1;
    case kMPR_SEL_KILL:
      if (!p->driver) return 0;
      // The graph must come down before the block is freed, because the VU socket refers to the
      // block.
      _MPR_DEV_ORMIXP_CLOSE(p);
      MEM_DISPOSE_PTR(&p->driver);
      return 1;
    case kMPR_SEL_DEFAULTS:
      return 1;
    case kMPR_SEL_EDIT: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      Str255 prompt;
      QV_PSTR_FROM_C(prompt, "Select Stream");
      // The choice is written straight into the setup passed in.
      CLS_SELECT_HOST(reinterpret_cast<CLS_ADR*>(setup->driver), prompt);
      return 1;
    }
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_ORMIXP(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_ORMIXP(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x600, desc->caps2 = 0x8021;
      desc->maxPlayClips = 1;
      QV_PSTR_FROM_C(desc->label, "Network Stream Player");
      return 1;
    }
    // Fills ten meters: ids 1 to 8 are the stream's channels, 100 and 101 the left and right of
    // the monitor.
    case kMPR_SEL_VU: {
      auto* out = static_cast<MPR_VULEVELS*>(argument);
      OrmixPlayer* b = _BLOCK(p);
      if (!out || !b) return 0;
      out->dataFormat = 1;
      out->count = 10;
      const u16 ids[10] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 101};
      for (u32 i = 0; i < 10; ++i) {
        out->entry[i].channel = ids[i];
        out->entry[i].level = i < 8 ? f32(b->channelLevels[i]) : f32(i == 8 ? b->monitorLeft : b->monitorRight);
      }
      // Until the decoder has reported anything new, channels 1 and 2 would stand at zero, so they
      // show the monitor's left and right instead.
      if (b->monitorLevels) {
        out->entry[0].level = f32(b->monitorLeft);
        out->entry[1].level = f32(b->monitorRight);
      }
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_ORMIXP(MPR_DEV* p, MPR_ACTION* a) {
  OrmixPlayer* b = _BLOCK(p);
  if (!b || a->cmd > kMPR_SET_PROPS) return 0;
  // Ends the action with success and gives the value for a command that was taken. The action is
  // not touched after this.
  auto done = [&] {
    _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
    return u8(1);
  };
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: {
      if (!a->openClip) return 0;
      if (a->spec.flags & kCLIPSPEC_URL) {
        CLS_ADR* adr = _ADDRESS(p);
        // The address is copied out of the url field as raw bytes, so the field must be at least
        // as large as the record.
        static_assert(sizeof(CLS_ADR) <= sizeof a->spec.url);
        std::memcpy(adr, a->spec.url, sizeof *adr);
        // A kind above 10 is taken as a record in the other byte order: kind 2 would read as
        // 0x0200, which is 512, and the record is swapped.
        if (u16(adr->kind) > 10) CLS_ADR_SWIXEL(adr);
        // The record came from a client: no length byte may run past its field.
        CLS_ADR_CLAMP(adr);
      }
      return done();
    }
    case kMPR_CLOSE_PLAY:
      _MPR_DEV_ORMIXP_CLOSE(p);
      return done();
    case kMPR_PLAY:
    case kMPR_STILL_CMD:
    case kMPR_SELECT:
      _SETUP(p);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, 1);
      done();
      // Ending the action may close or reopen the player, so the player and its block are both
      // checked before the stored volume is pushed.
      if (_MPR_DEV_EXISTS(p) && p->driver == b) _PUSH_VOLUME(b, f32(_VOLUME(p)));
      return 1;
    case kMPR_STOP:
      _MPR_DEV_ORMIXP_CLOSE(p);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, 0);
      return done();
    case kMPR_SET_PROPS: {
      // Only the first property is used, so the block must hold at least one.
      if (!a->props || MEM_GET_SIZE_PTR(a->props) < sizeof(PROP)) return 0;
      const PROP& prop = a->props[0];
      switch (prop.code) {
        case F("WIND"): {
          auto* window = static_cast<QVWIND*>(MPR_HANDLE_GET(prop.object, kMPR_HANDLE_WINDOW));
          const QVUISERVICES* ui = QV_UI();
          const f32 v = prop.value;
          // The value is an element number and must fit 16 bits. 65536 and a NaN both fail the
          // comparisons and leave no output, as does a missing window.
          b->output = window && ui && ui->elementGet && v >= 0 && v < 65536 ? ui->elementGet(window, u16(v)) : nullptr;
          // _SETUP leaves a running graph alone, so a new output takes effect during play only by
          // closing and setting up again.
          if (p->status.state & kMPR_STATE_PLAY) {
            _MPR_DEV_ORMIXP_CLOSE(p);
            _SETUP(p);
          }
          break;
        }
        case F("asel"):
          if (*_MASK(p) != prop.object) {
            *_MASK(p) = prop.object;
            p->statusChanged = 1;
            if (b->decoder) MST_TRANSCODER_SET_PROPERTY(b->decoder, F("Amsk"), std::uintptr_t(_MASK(p)));
          }
          break;
        case F("VOLU"):
          // A NaN or anything above 200 is ignored. The status holds whole steps from 0 up: 50.7
          // is stored as 50 and -5 as 0.
          if (!std::isnan(prop.value) && prop.value <= 200) {
            _SET_U16(p, 42, u16(prop.value < 0 ? 0 : prop.value));
            _PUSH_VOLUME(b, prop.value);
          }
          break;
        default:
          break;
      }
      // The property takes effect, yet the command reports itself as not taken.
      return 0;
    }
    default:
      return 0;
  }
}
