// Appearance and behaviour settings: their defaults, the two settings files, and applying them to
// `ap`, the time-code format and the idle timer.
#include "framework/qv_apbe.h"

#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qv_log.h"
#include "framework/smpte.h"
#include "platform/os_surface.h"

namespace {
const char* const kFonts[5] = {"Lucida Grande", "Lucida Grande", "Geneva", "Monaco", "Helvetica"};
const u16 kSizes[5] = {13, 11, 10, 10, 12};
}  // namespace

void _QV_APBE_INIT() {}

void QV_APBE_APPE_DEFAULT(QVAPPEARANCE* a) {
  if (!a) return;
  std::memset(a, 0, sizeof *a);
  a->version = 1;
  for (int i = 0; i < 5; ++i) {
    QV_PSTR_FROM_C(a->fontNames[i], kFonts[i], 63);
    a->fontSizes[i] = kSizes[i];
  }
  // text, background, frame, highlight; the others start black
  const u16 base[4][3] = {{0, 0, 0}, {0xEEEE, 0xEEEE, 0xEEEE}, {0x8888, 0x8888, 0x8888}, {0x3333, 0x6666, 0xCCCC}};
  std::memcpy(a->colours, base, sizeof base);
  QV_CORE_APP_EVENT(13, 0, 0, 0, 0, a);
}

void QV_APBE_BEHA_DEFAULT(QVBEHAVIOR* b) {
  if (!b) return;
  std::memset(b, 0, sizeof *b);
  b->version = 1;
  auto* mainLog = reinterpret_cast<QVLOGSETTINGS*>(b->mainLog);
  QV_LOG_SETTINGS_INIT(mainLog);
  QV_PSTR_FROM_C(mainLog->name, "Main Log", 32);
  QV_PSTR_FROM_C(mainLog->adminName, "Main Log", 32);
  mainLog->rotate = 1;
  mainLog->deleteOld = 1;
  mainLog->interval = 6;  // a new file at midnight
  mainLog->keep = 4;      // 7 days
  b->logFlags = 4;
  b->beamSync = 1;
  b->burstCount = 0;
  b->timeCodeFormat = 1;
  b->idleSetting = 86;
  b->extraPasses = 0;
  QV_CORE_APP_EVENT(14, 0, 0, 0, 0, b);
}

void QV_APBE_READ(QVAPPEARANCE* a, QVBEHAVIOR* b) {
  if (a) FT_PREFS_READ_C(a, sizeof *a, "Appearance");
  if (b) FT_PREFS_READ_C(b, sizeof *b, "Behavior");
  // An older combined settings file is not carried over field by field: its layout is long gone.
  // It is retired once and the current records are stored in its place.
  Str255 look;
  u8 n = ap.programName[0] > 250 ? 250 : ap.programName[0];
  std::memcpy(look + 1, ap.programName + 1, n);
  std::memcpy(look + 1 + n, " Look", 5);
  look[0] = u8(n + 5);
  u8 old[166];
  if (FT_PREFS_READ(old, sizeof old, look, ap.settingsFolder, 2, nullptr, nullptr)) {
    FT_PREFS_WRITE(nullptr, 0, look, ap.settingsFolder, 2, nullptr);
    QV_APBE_STORE(a, b);
  }
}

void QV_APBE_STORE(const QVAPPEARANCE* a, const QVBEHAVIOR* b) {
  if (a) FT_PREFS_WRITE_C(a, sizeof *a, "Appearance");
  if (b) FT_PREFS_WRITE_C(b, sizeof *b, "Behavior");
}

void QV_APBE_APPE_APPLY(const QVAPPEARANCE* a) {
  if (!a) return;
  for (int i = 0; i < 5; ++i) {
    std::memcpy(ap.appearance.fontNames[i], a->fontNames[i], sizeof(Str63));
    ap.appearance.fontSizes[i] = a->fontSizes[i];
  }
  std::memcpy(ap.appearance.colours, a->colours, sizeof a->colours);
  ap.appearance.colourScheme = a->colourScheme;
  ap.appearanceOption = a->option;
  // The appearance keeps no selection colour of its own yet: selections take the host's.
  const OS_RGB hilite = OS_SURF_SYS_HILITE_COLOR();
  ap.hiliteColour[0] = hilite.red;
  ap.hiliteColour[1] = hilite.green;
  ap.hiliteColour[2] = hilite.blue;
}

u32 QV_APBE_IDLE_RATE(u16 idleSetting, u32 burstCount) {
  if (idleSetting == 0) return 40000;
  if (burstCount) return (burstCount + 100) * (burstCount + 100);
  u32 s = idleSetting > 100 ? 100 : idleSetting;
  return (101 - s) * (101 - s);
}

void QV_APBE_BEHA_APPLY(const QVBEHAVIOR* b) {
  if (!b) return;
  SMPTE_SET_FORMAT(b->timeCodeFormat);
  ap.proportionalThumbs = b->scrolling & 1;
  ap.idleSetting = b->idleSetting;
  ap.burstCount = u16(b->burstCount);
  _Mac_SetIdleResolution(QV_APBE_IDLE_RATE(b->idleSetting, b->burstCount));
  if (b->beamSync == 0) QV_CORE_MESSAGE_C("Beam Sync Disabled", 0, nullptr, "QV", 0, 1);
}

void QV_APBE_BEHA_APPLY_LOG(const QVBEHAVIOR* b) {
  if (!b) return;
  QV_CORE_ERROR_WIND_SETUP((b->logFlags & 4) != 0);
  QV_CORE_ERROR_FILE_SETUP(b->mainLog, (b->logFlags & 2) != 0);
}
