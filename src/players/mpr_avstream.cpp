// The media stream player: no clips, a live capture stream started and stopped by the transport.
// Its kind picks the source, sound capture (the audio capture's socket) or MPEG capture; a virtual
// time-code transport gives the player its running time while it plays. Sources open at the first
// Play and stay open until the player closes. Every command ends with 0.
#include <cstring>

#include "clock/timebase.h"
#include "framework/mem.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"
#include "streams/acap.h"
#include "streams/mcap.h"

namespace {

// The setup's driver area (280 bytes used).
enum : u16 { kSOURCE_SOUND = 2, kSOURCE_MPEG = 3 };
// Laid over the raw driver bytes of a setup by cast. The six reserved bytes bring sound to offset
// 8; it has the 264 bytes up to recordType at 272, which leaves mpeg the last bytes of the 280.
struct AvstreamArea {
  u16 kind;                 // kSOURCE_
  u8 reserved[6];
  AcapSettings sound;
  u32 recordType;           // the first recordable file type
  McapSettings mpeg;
};
// The area is reached by cast and copied with memcpy, so a field that moved would read another
// field's bytes without an error; these checks stop the build instead.
static_assert(sizeof(AvstreamArea) == 280);
static_assert(offsetof(AvstreamArea, sound) == 8 && offsetof(AvstreamArea, recordType) == 272);

// One per open player, owned through p->driver. Since area is a copy, a change to the setup
// reaches the running player only through a reopen.
struct Avstream {
  AvstreamArea area;        // a copy of the setup's at open
  TIMEBASE* transport;
  ACAP* acap;
  MCAP* mcap;
};

Avstream* _BLOCK(MPR_DEV* p) { return static_cast<Avstream*>(p->driver); }
AvstreamArea* _AREA(DEVSETUP* s) { return reinterpret_cast<AvstreamArea*>(s->driver); }

constexpr u16 kDIALOG = 4207, kKIND_MENU = 4206;
constexpr i16 kWM_HIT = 14, kWM_INIT = 18;
constexpr u16 kITEM_OK = 1, kITEM_KIND = 3, kITEM_SOUND = 5, kITEM_MPEG = 6, kITEM_LABEL = 11;
constexpr u16 kELEMENT_STATIC = 7;

// Opens the source only if its pointer is still null, so a later Play reuses it and a Play after a
// failed open tries again.
void _START(MPR_DEV* p, Avstream* b) {
  switch (b->area.kind) {
    case kSOURCE_SOUND:
      if (!b->acap) b->acap = ACAP_OPEN(&b->area.sound, 0, 0, 0, p->setup.deviceId, p->setup.name, nullptr, 0);
      if (b->acap) ACAP_STREAM_START(b->acap, 1);
      break;
    case kSOURCE_MPEG:
      if (!b->mcap) b->mcap = MCAP_OPEN(&b->area.mpeg, 0, 0, 0);
      if (b->mcap) MCAP_STREAM_START(b->mcap);
      break;
    default:
      break;
  }
}

// Stops the stream but keeps the source open for the next Play. The pointer is null when Stop
// comes before the first Play.
void _STOP(Avstream* b) {
  if (b->area.kind == kSOURCE_SOUND && b->acap) ACAP_STREAM_STOP(b->acap);
  if (b->area.kind == kSOURCE_MPEG && b->mcap) MCAP_STREAM_STOP(b->mcap);
}

}  // namespace

// Called by the transport with the player as refcon. Message 1 carries the running time; messages
// 2 and 3 put the player in the stopped state.
u32 _MPR_DEV_AVSTREAM_TBHOOK(TIMEBASE* tb, u32 message, void* data, u32, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  // The refcon is a bare pointer, so it is checked against the existing players before anything is
  // read through it.
  if (!_MPR_DEV_EXISTS(p)) return 0;
  if (message == 1 && data) {
    const SMPTERec t = SMPTE_REC(QVT_TIME_WORD(static_cast<const QVT*>(data)));
    // Only a new time code marks the status as changed; a report that converts to the same word as
    // the last one is ignored.
    if (SMPTE_WORD(t) != SMPTE_WORD(p->status.tc)) {
      p->status.tc = t;
      p->statusChanged = 1;
    }
  } else if (message == 2 || message == 3) {
    _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY | kMPR_STATE_STILL | kMPR_STATE_SHUTTLE, 0);
    TIMEBASE_CONTROL(tb, 1);
  }
  return 0;
}

// Edits the setup passed as userData in place. Messages it does not finish itself go on to the
// standard window handler.
u32 _MPR_DEV_AVSTREAM_DLG_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                               void* userData) {
  auto* setup = static_cast<DEVSETUP*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (setup && ui) {
    AvstreamArea* area = _AREA(setup);
    if (message == kWM_INIT) {
      // The pop-up's items are the kinds from 2 on.
      if (ui->popupSetItems)
        ui->popupSetItems(window, kITEM_KIND, kKIND_MENU, nullptr, nullptr, 0, u16(area->kind == kSOURCE_MPEG ? 2 : 1));
      if (ui->elementAdd && ui->elementSetTitle) {
        const QVRECT r{4, 8, 20, 200};
        // If elementAdd returns 0 as the id, the title is set through the id that was asked for.
        const u16 label = ui->elementAdd(window, kITEM_LABEL, kELEMENT_STATIC, &r);
        Str255 t;
        QV_PSTR_FROM_C(t, "Settings:");
        ui->elementSetTitle(window, label ? label : kITEM_LABEL, t);
      }
      return 0;
    }
    if (message == kWM_HIT) {
      if (b == kITEM_SOUND) {
        // Works on the setup's own sound settings, not on a copy, so it does not wait for OK.
        ACAP_CONFIG(&area->sound);
        return 1;
      }
      if (b == kITEM_MPEG) {
        MCAP_CONFIG();
        return 1;
      }
      // Inverse of the pop-up's initial value: item 2 is MPEG, and any other value, 0 included,
      // becomes sound. There is no return here, so the standard handler still gets the OK hit.
      if (b == kITEM_OK && ui->elementGetValue)
        area->kind = ui->elementGetValue(window, kITEM_KIND) == 2 ? kSOURCE_MPEG : kSOURCE_SOUND;
    }
  }
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// Open, kill, defaults, edit, reopen and describe answer 1 for done and 0 for not done; idle
// answers 0 even when it did its work.
u32 _MPR_DEV_MAIN_AVSTREAM(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      auto* b = static_cast<Avstream*>(MEM_NEW_PTR(sizeof(Avstream), kMEM_CLEAR));
      if (!b) return 0;
      std::memcpy(&b->area, setup->driver, sizeof b->area);
      b->transport = TIMEBASE_NEW(1, _MPR_DEV_AVSTREAM_TBHOOK, p);
      p->driver = b;
      u32 before = 0;
      // Sets the out point to time 0 moved back by one frame.
      SMPTE_TIMEADD(&before, -1);
      p->status.out = SMPTE_REC(before);
      return 1;
    }
    case kMPR_SEL_KILL: {
      Avstream* b = _BLOCK(p);
      if (!b) return 0;
      // The captures and the transport go before the block, because these calls take the addresses
      // of pointers inside it.
      ACAP_KILL(&b->acap);
      MCAP_KILL(&b->mcap);
      TIMEBASE_KILL(&b->transport);
      MEM_DISPOSE_PTR(&p->driver);
      return 1;
    }
    case kMPR_SEL_IDLE: {
      Avstream* b = _BLOCK(p);
      if (b && b->transport) TIMEBASE_IDLE(b->transport);
      // The capture idles take no handle, so they run even when this player has no block.
      ACAP_IDLE();
      MCAP_IDLE();
      return 0;
    }
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      AvstreamArea* area = _AREA(setup);
      area->kind = kSOURCE_SOUND;
      ACAP_INIT_PREFS(&area->sound);
      MCAP_INIT_SETUP(&area->mpeg);
      return 1;
    }
    case kMPR_SEL_EDIT: {
      const QVUISERVICES* ui = QV_UI();
      if (!argument || !ui || !ui->dlgDo) return 0;
      // Anything but OK answers 0, which tells the caller that the edit was not confirmed.
      return ui->dlgDo(kDIALOG, 16, _MPR_DEV_AVSTREAM_DLG_HOOK, argument) == kITEM_OK ? 1 : 0;
    }
    case kMPR_SEL_REOPEN:
      // The kill must come first, as open overwrites p->driver without freeing it. Its result is
      // ignored, so a player without a block can be reopened too.
      _MPR_DEV_MAIN_AVSTREAM(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_AVSTREAM(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps2 = 0x1, desc->caps3 = 0xC;
      desc->maxRecordClips = 1;
      // Read from the setup and not from the block, so a player that is not open can be described.
      desc->recordTypes[0] = _AREA(&p->setup)->recordType;
      QV_PSTR_FROM_C(desc->label, "Media Stream Player");
      return 1;
    }
    default:
      return 0;
  }
}

// Returns 0, with no completion, only when there is no block; commands it does not know are still
// completed.
u8 _MPR_DEV_CONTROL_AVSTREAM(MPR_DEV* p, MPR_ACTION* a) {
  Avstream* b = _BLOCK(p);
  if (!b) return 0;
  switch (a->cmd) {
    case kMPR_PLAY: {
      // Two calls, because one call gives the same value to all the bits in its mask: play goes
      // on, still and shuttle go off.
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY, 1);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_STILL | kMPR_STATE_SHUTTLE, 0);
      f32 speed = 1.0f;
      TIMEBASE_SET_PROPERTY(b->transport, 6, &speed);
      TIMEBASE_CONTROL(b->transport, 2);
      _START(p, b);
      break;
    }
    case kMPR_STOP:
    case kMPR_STILL_CMD:
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_PLAY | kMPR_STATE_SHUTTLE, 0);
      // Still and Stop both halt the source; they differ in this bit and in the extra transport
      // call that only Stop makes.
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_STILL, a->cmd == kMPR_STILL_CMD ? 1 : 0);
      TIMEBASE_CONTROL(b->transport, 1);
      if (a->cmd == kMPR_STOP) TIMEBASE_CONTROL(b->transport, 3);
      _STOP(b);
      break;
    default:
      break;
  }
  _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
  return 1;
}
