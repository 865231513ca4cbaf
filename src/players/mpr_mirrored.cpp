// The mirrored player: two players of this machine, a main and a backup, seen as one. Every
// command goes to both; the mirror shows the active side's status and description, and a side
// that fails a command the other side carried out hands over the active role. Clip refs of the
// sides map to the mirror's own, a volume in clip file URLs can be replaced per side, and clips a
// side holds open behind the mirror's back are closed again some seconds after a Play. Pending
// records live until every side has answered (or the mirror ends), so a late side answer always
// finds its record or, after the mirror ended, none at all.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "players/mpr_internal.h"

namespace {

// The settings in the mirror's driver area (stored with the setups).
struct MIRROR_SETTINGS {
  u32 id[2];           // main, backup
  Str63 name[2];
  Str63 volume[2];     // volume replacement per side, empty = none
  u8 reserved[4];
};
// Two 4-byte ids, four 64-byte strings and 4 reserved bytes: 8 + 256 + 4 = 268. The struct is
// copied byte for byte to and from the setup's driver area, so its layout is the stored format; a
// changed field order or size would misread stored setups.
static_assert(sizeof(MIRROR_SETTINGS) == 268);

// Each mapped clip, played or recorded, takes one entry until its close is answered. The number
// matches the 20 play clips reported for kMPR_SEL_DESCRIBE.
constexpr u32 kMAP = 20;

struct MIRROR;

struct PENDING {
  PENDING* next;
  PENDING* prev;
  u32 id;              // the sides' completion refcon
  MIRROR* mirror;
  i32 result[2];       // 1 sent, -1 not sent, else the side's error
  void* data[2];
  u32 size[2];
  // Set just before the action is ended. It keeps a later side answer or the deadline from ending
  // the same action twice, while the record itself lives on until outstanding is 0.
  u8 replied;
  u8 timedOut;         // its deadline passed once: the late side may still answer
  u32 deadline;
  u32 mirrorRef;
  u16 outstanding;
  u16 cmd;
  u32 activeId;
  MPR_ACTIONREF action;
};

struct MAPENTRY {
  u32 mirrorRef;       // 0 = free
  u32 side[2];         // kMPR_FIRST_CLIP = not yet known
};

struct MIRROR;
// One side's pane of the monitor window.
struct SIDEPANE {
  MIRROR* mirror;
  int side;
  QVWIND* page;
  void* paneSet;
  std::uint64_t shown;   // what the pane shows now: time code, on-line, active (all ones: nothing yet)
};

struct MIRROR {
  MIRROR_SETTINGS settings;
  QVWIND* monitor;     // the monitor window of the two sides, with a window layer
  SIDEPANE panes[2];
  MPR_DEV* player;
  PENDING* inFlight;
  PENDING* unused;
  // 0 while the status hook could not be added to that side; _RESCAN tries again until it
  // succeeds.
  u8 hooked[2];
  DEVSTATUS side[2];
  MAPENTRY map[kMAP];
  u16 active;
  u32 rescan;
  // When to look for clips the side should not hold open; 0 means no check is due.
  u32 playMark[2];
};

u32 gPENDING_ID = 0;

MIRROR* _M(MPR_DEV* p) { return static_cast<MIRROR*>(p->driver); }

// ---- the monitor window and the settings dialog ----

constexpr u16 kMONITOR_LAYOUT = 4208, kSIDE_PAGE = 4209, kSETTINGS_DIALOG = 4210;
constexpr u32 kMONITOR_CLASS = FOURCC("MPRm");
// The side page: 1 name, 2 on-line, 3 active, 4 inactive, 5 time code.
constexpr u16 kP_NAME = 1, kP_ONLINE = 2, kP_ACTIVE = 3, kP_INACTIVE = 4, kP_TC = 5;
// The dialog: 1 OK, 2 Cancel, 3 main, 4 backup (buttons showing the names), 5 and 6 the volume
// replacements.
constexpr u16 kD_OK = 1, kD_MAIN = 3, kD_BACKUP = 4, kD_VOLUME_MAIN = 5, kD_VOLUME_BACKUP = 6;

// Redraws one pane only when something visible changed, so it can be called from every idle round.
// A pane without a page or a mirror is skipped, which covers a pane set that was not created and a
// window already closed.
void _SIDE_REFRESH(SIDEPANE* sp) {
  const QVUISERVICES* ui = QV_UI();
  MIRROR* m = sp->mirror;
  if (!ui || !sp->page || !m) return;
  const DEVSTATUS& st = m->side[sp->side];
  const bool online = !(st.devStatus & kMPR_DEVST_OFFLINE), active = m->active == sp->side;
  // Packs all the pane shows into one number: the time code above bit 1 for on-line and bit 0 for
  // active. Time code zero, on-line and active gives 3; when the side goes off-line it becomes 1,
  // which differs from shown and causes a redraw.
  const std::uint64_t now = (std::uint64_t(SMPTE_WORD(st.tc)) << 2) | (online ? 2u : 0u) | (active ? 1u : 0u);
  if (now == sp->shown) return;
  sp->shown = now;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", st.tc.hours, st.tc.minutes, st.tc.seconds, st.tc.frames);
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  if (ui->elementSetTitle) ui->elementSetTitle(sp->page, kP_TC, t);
  if (ui->elementSetValue) {
    ui->elementSetValue(sp->page, kP_ONLINE, online ? 1 : 0);
    ui->elementSetValue(sp->page, kP_ACTIVE, active ? 1 : 0);
    ui->elementSetValue(sp->page, kP_INACTIVE, active ? 0 : 1);
  }
}

}  // namespace

u32 _MPR_DEV_MAIN_MIRRORED_MONITOR_PANE(QVWIND* page, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                        void* userData) {
  const QVUISERVICES* ui = QV_UI();
  auto* sp = static_cast<SIDEPANE*>(userData);
  if (sp && message == 18) {
    sp->page = page;
    // All ones matches no packed state, so the refresh below draws whatever the side's state is.
    sp->shown = ~std::uint64_t(0);
    if (ui->elementSetTitle) ui->elementSetTitle(page, kP_NAME, sp->mirror->settings.name[sp->side]);
    _SIDE_REFRESH(sp);
    return 0;
  }
  if (sp && message == 22) _SIDE_REFRESH(sp);
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(page, message, a, b, element, x) : 0;
}

u32 _MPR_DEV_MAIN_MIRRORED_MONITOR(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                   void* userData) {
  const QVUISERVICES* ui = QV_UI();
  auto* m = static_cast<MIRROR*>(userData);
  if (m && message == 18) {
    for (int s = 0; s < 2; ++s) {
      // The pane's address goes to the pane set as its user data, so it must be an element of the
      // mirror and not a local. It is filled in before paneSetNew, because the pane hook reads
      // mirror and side.
      m->panes[s] = SIDEPANE{m, s, nullptr, nullptr, ~std::uint64_t(0)};
      if (ui->paneSetNew)
        m->panes[s].paneSet =
            ui->paneSetNew(window, u16(s + 1), u16(s + 1), kSIDE_PAGE, _MPR_DEV_MAIN_MIRRORED_MONITOR_PANE, &m->panes[s]);
    }
    return 0;
  }
  if (m && message == 20 && m->monitor == window) {
    // closing the window kills both panes
    for (SIDEPANE& sp : m->panes) {
      if (sp.paneSet && ui->paneSetKill) ui->paneSetKill(sp.paneSet);
      sp = SIDEPANE{};
    }
    m->monitor = nullptr;
  }
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

namespace {

void _MONITOR_OPEN(MIRROR* m, MPR_DEV* p) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui || !ui->windowNewExt || (ap.flags & kAP_NO_UI)) return;
  m->monitor = ui->windowNewExt(kMONITOR_LAYOUT, 16481, _MPR_DEV_MAIN_MIRRORED_MONITOR, m, kMONITOR_CLASS);
  if (!m->monitor) return;
  if (ui->windowSetTitle) ui->windowSetTitle(m->monitor, p->setup.name);
}

// Clears the panes and m->monitor before the window is killed. If the kill sends message 20 to the
// monitor hook, the test against m->monitor fails there and no pane set is killed a second time.
void _MONITOR_CLOSE(MIRROR* m) {
  const QVUISERVICES* ui = QV_UI();
  QVWIND* w = m->monitor;
  if (!w) return;
  for (SIDEPANE& sp : m->panes) {
    if (sp.paneSet && ui && ui->paneSetKill) ui->paneSetKill(sp.paneSet);
    sp = SIDEPANE{};
  }
  m->monitor = nullptr;
  if (ui && ui->windowKill) ui->windowKill(w);
}

struct SETTINGSEDIT {
  MIRROR_SETTINGS settings;  // the copy the dialog edits
};

}  // namespace

u32 _MPR_DEV_MAIN_MIRRORED_DLG_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                    void* userData) {
  const QVUISERVICES* ui = QV_UI();
  auto* e = static_cast<SETTINGSEDIT*>(userData);
  if (e && message == 18) {
    if (ui->elementSetTitle) {
      ui->elementSetTitle(window, kD_MAIN, e->settings.name[0]);
      ui->elementSetTitle(window, kD_BACKUP, e->settings.name[1]);
    }
    for (int s = 0; s < 2; ++s) {
      const u16 field = s ? kD_VOLUME_BACKUP : kD_VOLUME_MAIN;
      if (ui->textFieldInit) ui->textFieldInit(window, field, nullptr, 63);
      if (ui->elementSetTitle) ui->elementSetTitle(window, field, e->settings.volume[s]);
    }
    return 0;
  }
  if (e && message == 14 && (b == kD_MAIN || b == kD_BACKUP)) {
    const int s = b == kD_MAIN ? 0 : 1;
    Str255 name{};
    // An id of 0 from the picker leaves both the id and the name of the side unchanged. Otherwise
    // the two are replaced together, the name cut to the 63 characters its field holds.
    if (const u32 id = MPR_DEVICE_PICKER(nullptr, name, nullptr, 0)) {
      e->settings.id[s] = id;
      STR_COPY_MAX(e->settings.name[s], name, 63);
      if (ui->elementSetTitle) ui->elementSetTitle(window, b, e->settings.name[s]);
    }
    return 1;
  }
  // The volume fields are read back only on OK, and before the standard handler gets the event, so
  // the copy is complete when dlgDo returns to kMPR_SEL_EDIT.
  if (e && message == 14 && b == kD_OK && ui->elementGetText) {
    ui->elementGetText(window, kD_VOLUME_MAIN, e->settings.volume[0], 63);
    ui->elementGetText(window, kD_VOLUME_BACKUP, e->settings.volume[1], 63);
  }
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

namespace {

void _LOG(const char* where, i32 code, ConstStringPtr text) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  QV_CORE_MESSAGE(w, code, text, reinterpret_cast<ConstStringPtr>("\x03MPR"), 0, 1);
}

// The mirror whose player has this device id.
MIRROR* _BY_PLAYER_ID(u32 id) {
  // The hooks carry a device id, not a pointer, so a report for a mirror that is gone finds
  // nothing. The test of main must come before the cast: another player's driver field points to
  // something else.
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, id, 0);
  return p && p->main == _MPR_DEV_MAIN_MIRRORED ? _M(p) : nullptr;
}

// Finds a record by id in the lists of all mirrors instead of trusting a kept pointer. Ending an
// action can remove the record or its whole mirror, so callers look the id up again afterwards;
// null means the record must not be touched any more.
PENDING* _PENDING(u32 id) {
  if (!gMPRSYS) return nullptr;
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next)
    if (p->main == _MPR_DEV_MAIN_MIRRORED && _M(p))
      for (PENDING* q = _M(p)->inFlight; q; q = q->next)
        if (q->id == id) return q;
  return nullptr;
}

// For these commands the data pointer changes owner with the completion: whoever receives it must
// pass it on or free it. For the others the data is only borrowed during the call and has to be
// copied to be kept.
bool _HANDED_OVER(u16 cmd) { return cmd == kMPR_CLOSE_RECORD || cmd == kMPR_CLIPLIST; }

void _FREE_DATA(PENDING* q, int s) {
  MEM_DISPOSE_PTR(&q->data[s]);
  q->size[s] = 0;
}

MAPENTRY* _ENTRY(MIRROR* m, u32 ref) {
  // 0 marks a free entry, so a search for it would return an unused one.
  if (!ref) return nullptr;
  for (MAPENTRY& e : m->map)
    if (e.mirrorRef == ref) return &e;
  return nullptr;
}

// Ends the action if no side's answer has done so, then recycles the record once no side is
// outstanding. It runs on the last answer, on the deadline, and after sending when nothing is left
// to wait for. On a deadline the record stays in flight, so the late side still finds it.
void _REPLY(MIRROR* m, PENDING* q) {
  if (!q->replied) {
    // The main side comes first when both have result 0. A side still at 1 has not answered and
    // counts as no success, so a deadline with results {1, 1} ends the action with
    // kMPR_ERR_FAILED.
    int ok = -1;
    for (int s = 0; s < 2 && ok < 0; ++s)
      if (q->result[s] == 0) ok = s;
    q->replied = 1;
    if (ok >= 0) {
      void* data = q->data[ok];
      const u32 size = q->size[ok];
      // A handed-over result passes on with the end; a borrowed copy stays ours to free.
      if (_HANDED_OVER(q->cmd)) q->data[ok] = nullptr, q->size[ok] = 0;
      _MPR_DEV_CONTROL_END(q->action, 0, q->mirrorRef, data, size);
    } else {
      _MPR_DEV_CONTROL_END(q->action, kMPR_ERR_FAILED, q->mirrorRef, nullptr, 0);
    }
    // The end may have removed the record or the mirror, so neither q nor m may be used before
    // this lookup.
    if (!_PENDING(q->id)) return;
    const u16 a = m->active, other = u16(1 - a);
    // Example: the main side is active, an OPEN_PLAY succeeds on the backup, and the main stays
    // silent until the deadline. Results are {1, 0}, so the backup becomes active. If the backup
    // is active and the main has result 0, the main takes the role back even when the backup
    // succeeded too.
    if (q->result[a] != 0 && q->result[other] == 0) {
      m->active = other;
    } else if (a == 1 && q->result[0] == 0) {
      m->active = 0;
    }
  }
  if (q->outstanding) return;
  for (int s = 0; s < 2; ++s) _FREE_DATA(q, s);
  // The entry is released only here, after both sides are done, because each side's completion
  // still looks it up by mirrorRef.
  if (q->cmd == kMPR_CLOSE_PLAY || q->cmd == kMPR_CLOSE_RECORD)
    if (MAPENTRY* e = _ENTRY(m, q->mirrorRef)) *e = MAPENTRY{};
  MEM_LLD_UNLINK(q, &m->inFlight);
  MEM_LLD_LINK_BEFORE(q, &m->unused);
}

// Takes one side's answer. The first success ends the action at once, without waiting for the
// other side; errors and every OPEN_PLAY answer are stored until _REPLY decides. Answers after the
// reply are only recorded, and their data is freed with the record.
u32 _MPR_DEV_CONTROL_MIRRORED_IMMED_COMPLETION(u32 deviceId, i32 error, u16 cmd, u32 clipRef, void* data, u32 size,
                                                u32 refcon) {
  PENDING* q = _PENDING(refcon);
  if (!q) {
    // The mirror ended meanwhile: a handed-over result has no one else to go to.
    if (_HANDED_OVER(cmd) && data) MEM_DISPOSE_PTR(&data);
    return 0;
  }
  MIRROR* m = q->mirror;
  const int s = deviceId == m->settings.id[0] ? 0 : 1;
  if (q->outstanding) --q->outstanding;
  if (MAPENTRY* e = _ENTRY(m, q->mirrorRef)) {
    // Replaces the kMPR_FIRST_CLIP placeholder with the side's own ref, or with 0 when the open
    // failed there.
    if (cmd == kMPR_OPEN_PLAY || cmd == kMPR_OPEN_RECORD) e->side[s] = error ? 0 : clipRef;
    if (cmd == kMPR_CLOSE_PLAY || cmd == kMPR_CLOSE_RECORD) e->side[s] = 0;
  }
  // The first answer gives the other side a fresh 5 seconds, replacing what was left of the
  // original deadline. A record that already timed out is not armed again.
  if (q->outstanding && !q->timedOut) q->deadline = TIMEOUT_MARK(0, 5);
  // OPEN_PLAY is held back so that both sides' refs are in the map before the caller can use the
  // clip, unless the deadline ends the wait first.
  if (!q->replied && !error && cmd != kMPR_OPEN_PLAY) {
    q->result[s] = 0;
    q->replied = 1;
    _MPR_DEV_CONTROL_END(q->action, 0, q->mirrorRef, data, size);
    if (!_PENDING(refcon)) return 0;
  } else {
    q->result[s] = error;
    _FREE_DATA(q, s);
    if (data && size) {
      // A handed-over block is kept as it is; borrowed data is copied, since the reply may come
      // long after this call has returned.
      q->data[s] = _HANDED_OVER(cmd) ? data : MEM_NEW_PTR(size, kMEM_CLEAR);
      if (q->data[s]) {
        if (!_HANDED_OVER(cmd)) std::memcpy(q->data[s], data, size);
        q->size[s] = size;
      }
    } else if (_HANDED_OVER(cmd) && data) {
      MEM_DISPOSE_PTR(&data);
    }
  }
  // Needed even when the reply is already out: _REPLY then only frees the data and returns the
  // record to the unused list.
  if (!q->outstanding) _REPLY(m, q);
  return 0;
}

// Leaves out the clip list and the device status, which stay the mirror's own. After a change of
// the active side the mirror shows the new side's values from that side's next report, or from the
// next rescan.
void _COPY_ACTIVE_STATUS(MIRROR* m, const DEVSTATUS& s) {
  DEVSTATUS& o = m->player->status;
  o.state = s.state;
  o.speed = s.speed;
  o.tc = s.tc, o.tc2 = s.tc2, o.tc3 = s.tc3, o.in = s.in, o.out = s.out;
  o.driverShort = s.driverShort;
  o.driverLong1 = s.driverLong1;
  o.driverLong2 = s.driverLong2;
  m->player->statusChanged = 1;
}

// A second test beside the map: a clip whose side ref is unknown still counts as the mirror's when
// the mirror lists an open clip of that name.
bool _MIRROR_HAS_CLIP_NAMED(MIRROR* m, ConstStringPtr name) {
  const DEVSTATUS& o = m->player->status;
  for (u32 i = 0; i < o.playClips && i < kMPR_PLAY_CLIPS; ++i)
    if (STR_COMPARE(o.play[i].name, name) == 0) return true;
  return false;
}

// Closes a clip the side holds open that the mirror never opened; true when all were fine.
bool _CHECK_OPEN_CLIPS(MIRROR* m, int s) {
  const DEVSTATUS& st = m->side[s];
  for (u32 i = 0; i < st.playClips && i < kMPR_PLAY_CLIPS; ++i) {
    const CLIPSTATUS& c = st.play[i];
    // Neither value identifies one particular clip, so a close sent with it could hit the wrong
    // one.
    if (c.clipRef == 0 || c.clipRef == kMPR_FIRST_CLIP) {
      _LOG("Skipping Scan", i32(c.clipRef), c.name);
      continue;
    }
    bool known = false;
    for (const MAPENTRY& e : m->map) known |= e.mirrorRef && e.side[s] == c.clipRef;
    if (known || _MIRROR_HAS_CLIP_NAMED(m, c.name)) continue;
    _LOG("Clip should not be opened in device", i32(c.clipRef), c.name);
    // One clip is closed per check. The false result makes the status hook set the mark 5 seconds
    // ahead, and the next check looks at a newer status, until one finds nothing to close.
    MPR_CONTROL(m->settings.id[s], kMPR_CLOSE_PLAY, c.clipRef, nullptr, nullptr, nullptr, 0);
    return false;
  }
  return true;
}

u32 _MPR_DEV_STATUS_HOOK(u32 sideId, DEVSTATUS* status, DEVDESC* desc, u32 refcon) {
  MIRROR* m = _BY_PLAYER_ID(refcon);
  if (!m) return 0;
  const int s = sideId == m->settings.id[0] ? 0 : sideId == m->settings.id[1] ? 1 : -1;
  if (s < 0) return 0;
  if (status) {
    m->side[s] = *status;
    if (s == m->active) _COPY_ACTIVE_STATUS(m, *status);
    // The check waits until no command is in flight: during an open the map still holds
    // kMPR_FIRST_CLIP for the side, and its new clip could look like a foreign one.
    if (!m->inFlight && m->playMark[s] && TIMEOUT_IS_EXPIRED(m->playMark[s])) {
      if (!status->playClips || _CHECK_OPEN_CLIPS(m, s))
        m->playMark[s] = 0;
      else
        m->playMark[s] = TIMEOUT_MARK(0, 5);
    }
  }
  const bool off0 = m->side[0].devStatus & kMPR_DEVST_OFFLINE, off1 = m->side[1].devStatus & kMPR_DEVST_OFFLINE;
  // The mirror is off-line only when both sides are. Bit 0x4 is set when exactly one is, so with
  // the main off-line and the backup on-line the mirror stays on-line with 0x4 set.
  _MPR_DEV_MODIFY_DEV_STATUS(m->player, kMPR_DEVST_OFFLINE, off0 && off1);
  _MPR_DEV_MODIFY_DEV_STATUS(m->player, 0x4, off0 != off1);
  if (desc && s == m->active) {
    DEVDESC& o = m->player->desc;
    o.caps1 = desc->caps1, o.caps2 = desc->caps2, o.caps3 = desc->caps3;
    o.maxPlayClips = desc->maxPlayClips;
    o.maxRecordClips = desc->maxRecordClips;
    std::memcpy(o.playTypes, desc->playTypes, sizeof o.playTypes);
    m->player->descChanged = 1;
  }
  return 0;
}

// Adds hooks that could not be added before, then feeds the sides' current status and description
// through the hook itself, so polled and reported values take the same path.
void _RESCAN(MIRROR* m) {
  const u32 me = m->player->setup.deviceId;
  for (int s = 0; s < 2; ++s) {
    const u32 id = m->settings.id[s];
    if (!m->hooked[s]) m->hooked[s] = MPR_ADD_STATUS_HOOK(id, _MPR_DEV_STATUS_HOOK, me);
    DEVSTATUS st;
    DEVDESC d;
    if (MPR_GET_STATUS(id, &st)) _MPR_DEV_STATUS_HOOK(id, &st, nullptr, me);
    if (MPR_DESCRIBE(id, &d)) _MPR_DEV_STATUS_HOOK(id, nullptr, &d, me);
  }
}

void _IDLE(MIRROR* m) {
  for (SIDEPANE& sp : m->panes) _SIDE_REFRESH(&sp);
  if (TIMEOUT_IS_EXPIRED(m->rescan)) {
    m->rescan = TIMEOUT_MARK(0, 5);
    _RESCAN(m);
  }
  for (PENDING* q = m->inFlight; q; q = q->next)
    if (!q->timedOut && TIMEOUT_IS_EXPIRED(q->deadline)) {
      _LOG("Cmd Timeout on one response", q->cmd, m->player->setup.name);
      q->timedOut = 1;
      _REPLY(m, q);
      // _REPLY may have moved or freed q, so its next pointer cannot be followed. Other expired
      // records wait for the next idle call.
      break;
    }
}

void _DEFAULTS(DEVSETUP* s) {
  _MPR_SET_TIMING(s, kMPR_T_OPEN_PLAY, 0, 0, 2, 0);
  _MPR_SET_TIMING(s, kMPR_T_OPEN_RECORD, 0, 0, 2, 0);
  for (u16 slot : {kMPR_T_TIMED_PLAY, kMPR_T_PLAY, kMPR_T_REC_START, kMPR_T_REC_STOP}) _MPR_SET_TIMING(s, slot, 0, 0, 0, 2);
  _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 0, 0, 10);
}

// Picks the part of the action that is passed to the sides as the command's argument. The pointers
// lead into the action or to the caller's zero, so both must stay alive while the command is sent.
const void* _PAYLOAD(MPR_ACTION* a, const i16* zero) {
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: case kMPR_OPEN_RECORD: case kMPR_DELETE_CLIP: return &a->spec;
    case kMPR_CLIPLIST: return zero;
    case kMPR_REW: case kMPR_GOTO: case kMPR_SET_TIMES: return &a->sel;
    case kMPR_PLAY: case kMPR_SHUTTLE: return &a->speed;
    case kMPR_STEP: return &a->count;
    case kMPR_TIMED_PLAY_CMD: case kMPR_TIMED_STILL_CMD: return &a->timed;
    case kMPR_SLAVE: return a->slave;
    case kMPR_SET_PROPS: return a->props;
    default: return nullptr;
  }
}

}  // namespace

u32 _MPR_DEV_MAIN_MIRRORED(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* m = static_cast<MIRROR*>(MEM_NEW_PTR(sizeof(MIRROR), kMEM_CLEAR));
      if (!m) return 0;
      m->player = p;
      m->rescan = TIMEOUT_MARK(0, 3);
      std::memcpy(&m->settings, p->setup.driver, sizeof m->settings);
      // The length byte comes from stored setup bytes. One above 63 would make string calls read
      // past the 64-byte field.
      for (Str63& n : m->settings.name) n[0] = n[0] > 63 ? 63 : n[0];
      for (Str63& n : m->settings.volume) n[0] = n[0] > 63 ? 63 : n[0];
      // Must be set before the descriptions are fed in below, since the hook finds the mirror
      // through this field.
      p->driver = m;
      for (int s = 0; s < 2; ++s) {
        MPR_GET_STATUS(m->settings.id[s], &m->side[s]);
        m->hooked[s] = MPR_ADD_STATUS_HOOK(m->settings.id[s], _MPR_DEV_STATUS_HOOK, p->setup.deviceId);
      }
      // What the sides can do is known from the start, so that the first clip opens as a clip.
      DEVDESC d;
      for (int s = 0; s < 2; ++s)
        if (MPR_DESCRIBE(m->settings.id[s], &d)) _MPR_DEV_STATUS_HOOK(m->settings.id[s], nullptr, &d, p->setup.deviceId);
      _MONITOR_OPEN(m, p);
      return 1;
    }
    case kMPR_SEL_KILL: {
      MIRROR* m = _M(p);
      if (!m) return 0;
      // The hooks go first, so that no report reaches the mirror while it is torn down.
      for (int s = 0; s < 2; ++s) MPR_DEL_STATUS_HOOK(m->settings.id[s], _MPR_DEV_STATUS_HOOK, p->setup.deviceId);
      _MONITOR_CLOSE(m);
      // Records still in flight are let go: side answers that come later find none.
      for (PENDING* q = m->inFlight; q; q = q->next)
        for (int s = 0; s < 2; ++s) _FREE_DATA(q, s);
      MEM_LLD_DISPOSE(&m->inFlight);
      MEM_LLD_DISPOSE(&m->unused);
      MEM_DISPOSE_PTR(&m);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (_M(p)) _IDLE(_M(p));
      return 1;
    case kMPR_SEL_DEFAULTS:
      if (argument) _DEFAULTS(static_cast<DEVSETUP*>(argument));
      return 1;
    case kMPR_SEL_EDIT: {
      // The settings dialog edits a copy: Cancel leaves the settings as they were.
      auto* s = static_cast<DEVSETUP*>(argument);
      const QVUISERVICES* ui = QV_UI();
      if (!s || !ui || !ui->dlgDo) return 0;
      SETTINGSEDIT e{};
      std::memcpy(&e.settings, s->driver, sizeof e.settings);
      for (Str63& n : e.settings.name) n[0] = n[0] > 63 ? 63 : n[0];
      for (Str63& n : e.settings.volume) n[0] = n[0] > 63 ? 63 : n[0];
      if (ui->dlgDo(kSETTINGS_DIALOG, 16, _MPR_DEV_MAIN_MIRRORED_DLG_HOOK, &e) != kD_OK) return 0;
      std::memcpy(s->driver, &e.settings, sizeof e.settings);
      return 1;
    }
    // The kill drops the whole mirror, and the open reads the settings from the setup again; this
    // is how edited sides and volumes take effect. The active role starts at the main side again.
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_MIRRORED(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_MIRRORED(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* d = static_cast<DEVDESC*>(argument);
      if (!d) return 0;
      d->maxPlayClips = 20;
      QV_PSTR_FROM_C(d->label, "Mirrored Device");
      return 1;
    }
    case kMPR_SEL_ABORT:
      return 1;
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_MIRRORED(MPR_DEV* p, MPR_ACTION* a) {
  MIRROR* m = _M(p);
  if (!m) return 0;
  PENDING* q = m->unused;
  if (q) {
    MEM_LLD_UNLINK(q, &m->unused);
    // A recycled record still carries the results, flags and old id of its last command.
    std::memset(static_cast<void*>(q), 0, sizeof *q);
  } else if (!(q = static_cast<PENDING*>(MEM_NEW_PTR(sizeof(PENDING), kMEM_CLEAR)))) {
    return 0;
  }
  MEM_LLD_LINK_END(q, &m->inFlight);
  // Skips 0 when the counter wraps: after 0xFFFFFFFF comes 1.
  if (++gPENDING_ID == 0) gPENDING_ID = 1;
  // The local copy is what the code uses to find the record after a send, because q may have been
  // recycled by a completion that ran inside MPR_CONTROL.
  const u32 id = q->id = gPENDING_ID;
  q->mirror = m;
  q->mirrorRef = a->clipRef;
  q->cmd = a->cmd;
  // Counts both sides before either is sent. If the main answers inside its own MPR_CONTROL, the
  // count falls to 1, not 0, and the record survives for the backup.
  q->outstanding = 2;
  const bool clipCmd = a->cmd == kMPR_OPEN_PLAY || a->cmd == kMPR_OPEN_RECORD || a->cmd == kMPR_CLIPLIST || a->cmd == kMPR_DELETE_CLIP;
  q->deadline = TIMEOUT_MARK(0, clipCmd ? 10 : 5);
  q->activeId = m->settings.id[m->active];
  q->action = _MPR_ACTION_REF(a);
  MAPENTRY* e = nullptr;
  if (a->clipRef && (a->cmd == kMPR_OPEN_PLAY || a->cmd == kMPR_OPEN_RECORD)) {
    for (MAPENTRY& f : m->map)
      if (!e && !f.mirrorRef) e = &f;
    // Both side refs start as not yet known; each side's completion fills in its own.
    if (e) *e = MAPENTRY{a->clipRef, {kMPR_FIRST_CLIP, kMPR_FIRST_CLIP}};
  } else {
    e = _ENTRY(m, a->clipRef);
  }
  const i16 zero = 0;
  const void* payload = _PAYLOAD(a, &zero);
  u8 taken = 0;
  for (int s = 0; s < 2; ++s) {
    const u32 sideRef = e && a->clipRef && a->cmd != kMPR_OPEN_PLAY && a->cmd != kMPR_OPEN_RECORD ? e->side[s] : 0;
    q->result[s] = 1;
    // A side whose clip is not known yet is left out: "first open clip" could be any clip there.
    if (sideRef == kMPR_FIRST_CLIP) {
      q->result[s] = -1;
      --q->outstanding;
      continue;
    }
    const void* sidePayload = payload;
    CLIPSPEC copy;
    if (a->cmd == kMPR_OPEN_PLAY && (a->spec.flags & kCLIPSPEC_URL) && m->settings.volume[s][0]) {
      // The volume is changed in a copy, so the action's spec stays as it was and the other side
      // gets the original URL or its own replacement. A URL that yields no volume value is left
      // alone.
      copy = a->spec;
      Str255 volume;
      if (QV_FS_OBJ_OBJURL_GET_VAL(copy.url, 6, 0, volume)) {
        _LOG("Replaced Volume URL", 0, volume);
        QV_FS_OBJ_OBJURL_SET_VAL(copy.url, 6, m->settings.volume[s]);
      }
      sidePayload = &copy;
    }
    // Ten seconds after a Play the side's open clips are compared with the mirror's; a further
    // Play pushes the check back.
    if (a->cmd == kMPR_PLAY) m->playMark[s] = TIMEOUT_MARK(0, 10);
    const MPR_WHEN* when = a->hasCondition ? &a->when : nullptr;
    if (MPR_CONTROL(m->settings.id[s], a->cmd, sideRef, sidePayload, when, _MPR_DEV_CONTROL_MIRRORED_IMMED_COMPLETION, id)) {
      // A refused command brings no completion, so its share of outstanding is taken back here.
      taken = 1;
    } else if (PENDING* still = _PENDING(id)) {
      still->result[s] = -1;
      if (still->outstanding) --still->outstanding;
    }
  }
  if (PENDING* still = _PENDING(id)) {
    if (!taken) {
      // Neither side took it: the core ends the command; the record is free again.
      still->replied = 1;
      still->outstanding = 0;
      MEM_LLD_UNLINK(still, &m->inFlight);
      MEM_LLD_LINK_BEFORE(still, &m->unused);
      if (e && (a->cmd == kMPR_OPEN_PLAY || a->cmd == kMPR_OPEN_RECORD)) *e = MAPENTRY{};
    } else if (!still->outstanding) {
      // Covers the case where the last count was dropped by a refusal. If the main fails inside
      // its MPR_CONTROL and the backup then refuses, no further answer comes and the action has to
      // be ended here.
      _REPLY(m, still);
    }
  }
  // 1 as soon as one side accepted: the mirror then ends the action itself. With 0 the caller does
  // it.
  return taken;
}
