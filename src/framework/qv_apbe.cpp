// Appearance and behaviour settings: their defaults and presets, the two settings files and the
// older combined record they replace, and applying them to `ap`, the time-code format, the idle
// timer and the views' colours.
#include "framework/qv_apbe.h"

#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/qv_log.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "platform/os_surface.h"
#include "platform/os_text.h"

namespace {

// Settings travel in two records that the caller owns, one for appearance and one for behaviour.
// The default and preset functions fill a record, reading and storing move it from and to disk,
// and the apply functions copy it into `ap` and pass it on to the rest of the framework. Filling
// or reading a record changes nothing on screen until it is applied. Reading expects records that
// already hold defaults, because converting the older record sets only the fields it has a
// counterpart for.
constexpr OS_RGB kWhite = {65535, 65535, 65535};
constexpr OS_RGB kBlack = {0, 0, 0};
constexpr OS_RGB kTooltip = {65535, 65535, 52942};

constexpr OS_RGB _GREY(u16 v) { return {v, v, v}; }

void _SET_NAME(u8* name, const char* text) { QV_PSTR_FROM_C(name, text, 63); }

void _MAIN_LOG_DEFAULTS(QVBEHAVIOR* b) {
  auto* mainLog = reinterpret_cast<QVLOGSETTINGS*>(b->mainLog);
  QV_LOG_SETTINGS_INIT(mainLog);
  QV_PSTR_FROM_C(mainLog->name, "Main Log", 32);
  QV_PSTR_FROM_C(mainLog->adminName, "Main Log", 32);
  mainLog->rotate = 1;
  mainLog->deleteOld = 1;
  mainLog->interval = 6;  // a new file at midnight
  mainLog->keep = 4;      // 7 days
}

// The name of the older combined record: the program name followed by " Look".
void _LOOK_NAME(u8* out) {
  // Cutting the program name to 250 characters leaves room for the 5 of the suffix, so the length
  // byte reaches 255 at most and the result fits a Str255.
  u8 n = ap.programName[0] > 250 ? 250 : ap.programName[0];
  std::memcpy(out + 1, ap.programName + 1, n);
  std::memcpy(out + 1 + n, " Look", 5);
  out[0] = u8(n + 5);
}

// The older record has fields at fixed byte offsets, so they are copied out bytewise instead of
// through a cast pointer; the value keeps the host's byte order.
u16 _U16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}

void _SET_BIT(u32* word, u32 bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

// QV_APBE_PRESET copies a to f in order to the text, dimmed, face, field, tooltip and back
// colours. The hilite counts only with ownHilite, otherwise the system's is taken; flags count
// only with setFlags, otherwise the record keeps its own.
struct _Preset {
  u16 style;
  OS_RGB a, b, c, d, e, f;
  bool ownHilite;
  OS_RGB hilite;
  bool setFlags;
  u32 flags;
};

constexpr OS_RGB kP2A = {55803, 55142, 16285};
constexpr OS_RGB kP2D = {18088, 18291, 30146};
constexpr OS_RGB kP3C = {55769, 50327, 29041};
constexpr OS_RGB kP4C = {65535, 62679, 41680};
constexpr OS_RGB kP8B = {59005, 61253, 65135};

// Preset n is row n - 1. The first row repeats the style and colours that QV_APBE_APPE_DEFAULT
// sets, so a change to one of them belongs in both places.
constexpr _Preset kPRESETS[9] = {
    {1, kBlack, kWhite, kWhite, kWhite, kTooltip, kWhite, false, {}, false, 0},
    {1, kP2A, _GREY(25000), _GREY(20000), kP2D, kP2D, kWhite, false, {}, false, 0},
    {1, kBlack, {58339, 54741, 39321}, kP3C, kP3C, kTooltip, kWhite, false, {}, false, 0},
    {5, kBlack, {50984, 52400, 65535}, kP4C, kP4C, kTooltip, kWhite, false, {}, false, 0},
    {6, kBlack, kWhite, kWhite, kWhite, kTooltip, kWhite, false, {}, false, 0},
    {2, kP2A, _GREY(25000), _GREY(20000), kP2D, kP2D, {20971, 12793, 14157}, false, {}, false, 0},
    {2, {13107, 0, 0}, {32896, 24158, 24158}, {43176, 62708, 58339}, {46517, 59624, 56540}, {48316, 42405, 42405},
     {38036, 44461, 47802}, true, {65535, 62708, 43690}, false, 0},
    {1, kBlack, kP8B, {46530, 53739, 65535}, kP8B, {60947, 57249, 29255}, kWhite, true, {63535, 46272, 838}, true, 16},
    {1, _GREY(45963), _GREY(22240), _GREY(24020), _GREY(14827), {52445, 51560, 43638}, kWhite, true,
     {58122, 56505, 38017}, true, 48},
};

}  // namespace

void _QV_APBE_INIT() {
  // No appearance manager on this platform: the framework draws its own elements.
  ap.appearance.appearanceManager = 0;
}

void QV_APBE_APPE_DEFAULT(QVAPPEARANCE* a) {
  if (!a) return;
  std::memset(a, 0, sizeof *a);
  a->flags = kQVAPPE_SYSTEM_HILITE;
  a->style = 1;
  const u16 sizes[5] = {9, 12, 9, 9, 12};
  std::memcpy(a->fontSizes, sizes, sizeof sizes);
  _SET_NAME(a->fontNames[0], "Geneva");
  _SET_NAME(a->fontNames[1], OS_TEXT_FAMILY_INSTALLED("Osaka") ? "Osaka" : "Chicago");
  _SET_NAME(a->fontNames[2], "Monaco");
  _SET_NAME(a->fontNames[3], OS_TEXT_FAMILY_INSTALLED("Verdana") ? "Verdana" : "Geneva");
  _SET_NAME(a->fontNames[4], "Helvetica");
  a->textColour = kBlack;
  a->dimmedColour = kWhite;
  a->hiliteColour = OS_SURF_SYS_HILITE_COLOR();
  a->faceColour = kWhite;
  a->fieldColour = kWhite;
  a->tooltipColour = kTooltip;
  a->backColour = kWhite;
  // The event is sent last, so it carries a completely filled record.
  QV_CORE_APP_EVENT(13, 0, 0, 0, 0, a);
}

void QV_APBE_BEHA_DEFAULT(QVBEHAVIOR* b) {
  if (!b) return;
  std::memset(b, 0, sizeof *b);
  b->optionFlags = 1;
  b->windowFlags = kQVBEHA_WIND_HIDE_PALETTES | kQVBEHA_WIND_RESTORE;
  b->controlFlags = 2;
  b->fileFlags = 2;
  // QV_APBE_BEHA_APPLY_LOG tests bit 4 for the error window and bit 2 for the log file, so the
  // default turns the window on and the file off.
  b->logFlags = 4;
  b->beamSync = 1;
  b->windowMenuMode = 4;
  b->timeCodeFormat = 1;
  // With the burst count left at 0, this gives an idle rate of (101 - 86) squared, which is 225.
  b->idleSetting = 86;
  _MAIN_LOG_DEFAULTS(b);
  QV_CORE_APP_EVENT(14, 0, 0, 0, 0, b);
}

// Fonts and sizes are left alone, and a number outside 1 to 9 leaves the whole record as it was.
void QV_APBE_PRESET(QVAPPEARANCE* a, u16 number) {
  if (!a || number < 1 || number > 9) return;
  const _Preset& p = kPRESETS[number - 1];
  a->style = p.style;
  a->textColour = p.a;
  a->dimmedColour = p.b;
  a->faceColour = p.c;
  a->fieldColour = p.d;
  a->tooltipColour = p.e;
  a->backColour = p.f;
  a->hiliteColour = p.ownHilite ? p.hilite : OS_SURF_SYS_HILITE_COLOR();
  if (p.setFlags) a->flags = p.flags;
}

// Either pointer may be NULL. A font name field is 64 bytes, a length byte and 63 characters, so a
// longer length would lead readers past its end. Values out of range fall back to the ones the
// default functions set.
void _QV_APBE_SANITISE(QVAPPEARANCE* a, QVBEHAVIOR* b) {
  if (a) {
    for (auto& name : a->fontNames)
      if (name[0] > 63) name[0] = 63;
    if (a->style < 1 || a->style > 6) a->style = 1;
  }
  if (b) {
    if (b->windowMenuMode < 1 || b->windowMenuMode > 4) b->windowMenuMode = 4;
    if (b->timeCodeFormat > 8) b->timeCodeFormat = 1;
  }
}

// Bits and fields without a counterpart in the old record keep what the caller put there. Values
// are copied unchecked, font name lengths included, so _QV_APBE_SANITISE has to run afterwards.
void _QV_APBE_OLD2NEW(const u8 old[kQVAPBE_OLD_SIZE], QVAPPEARANCE* a, QVBEHAVIOR* b) {
  u32 flags;
  std::memcpy(&flags, old + 18, 4);
  b->extraPasses = _U16(old + 164);
  b->idleSetting = _U16(old + 162);
  b->timeCodeFormat = _U16(old + 160);
  b->windowMenuMode = _U16(old + 22);
  _SET_BIT(&b->windowFlags, kQVBEHA_WIND_NO_DRAG, old[158] != 0);
  _SET_BIT(&b->windowFlags, kQVBEHA_WIND_ARRANGE, flags & (1u << 31));
  _SET_BIT(&b->windowFlags, kQVBEHA_WIND_FORGET, flags & (1u << 26));
  _SET_BIT(&b->windowFlags, kQVBEHA_WIND_DESKTOP, flags & (1u << 23));
  _SET_BIT(&b->windowFlags, kQVBEHA_WIND_HIDE_PALETTES, flags & (1u << 29));
  _SET_BIT(&b->inputFlags, 2, flags & (1u << 30));
  _SET_BIT(&b->fileFlags, 2, flags & (1u << 24));
  _MAIN_LOG_DEFAULTS(b);

  // The new style number is one higher: an old 0 becomes 1 and 5 becomes 6. An old 6 becomes 7,
  // which sanitising turns into 1.
  a->style = u16(_U16(old + 24) + 1);
  std::memcpy(&a->textColour, old + 0, 6);
  std::memcpy(&a->dimmedColour, old + 6, 6);
  std::memcpy(&a->faceColour, old + 12, 6);
  std::memcpy(a->fontNames[0], old + 30, 64);
  std::memcpy(a->fontNames[1], old + 94, 64);
  // The old record has just two fonts; the remaining three take the first one's name and, below,
  // its size.
  for (int i = 2; i < 5; ++i) std::memcpy(a->fontNames[i], a->fontNames[0], 64);
  const u16 size1 = _U16(old + 26);
  for (u16& s : a->fontSizes) s = size1;
  a->fontSizes[1] = _U16(old + 28);
}

u8 QV_APBE_READ(QVAPPEARANCE* a, QVBEHAVIOR* b) {
  if (!a || !b) return 0;
  QVFSSPEC folder{};
  if (!FT_GET_SYSTEM_PATH(2, &folder, ap.settingsFolder)) return 0;
  Str255 look;
  _LOOK_NAME(look);
  u8 old[kQVAPBE_OLD_SIZE] = {};
  // An old record takes precedence over the two newer files and overwrites them, so it is
  // converted again on each read until it has been removed.
  if (FT_PREFS_READ(old, sizeof old, look, ap.settingsFolder, 2, nullptr, nullptr)) {
    _QV_APBE_OLD2NEW(old, a, b);
    _QV_APBE_SANITISE(a, b);
    // The old record goes only once both of its replacements are on disk as written.
    const u8 stored = QV_APBE_STORE(a, b);
    QVAPPEARANCE checkA;
    QVBEHAVIOR checkB;
    // QV_APBE_STORE answers for the behaviour file only, so reading both back is what shows that
    // the appearance was written too.
    if (stored && FT_PREFS_READ_C(&checkA, sizeof checkA, "Appearance") == 1 &&
        FT_PREFS_READ_C(&checkB, sizeof checkB, "Behavior") == 1 && std::memcmp(&checkA, a, sizeof checkA) == 0 &&
        std::memcmp(&checkB, b, sizeof checkB) == 0) {
      FT_PREFS_WRITE(nullptr, 0, look, ap.settingsFolder, 2, nullptr);
      return stored;
    }
    // The caller's records already hold the converted settings here, although the answer is 0; the
    // old record stays for another try.
    return 0;
  }
  _MAIN_LOG_DEFAULTS(b);
  // This result is dropped: the answer of the function speaks for the behaviour file alone.
  FT_PREFS_READ_C(a, sizeof *a, "Appearance");
  const u8 result = FT_PREFS_READ_C(b, sizeof *b, "Behavior");
  _QV_APBE_SANITISE(a, b);
  return result;
}

// Either record may be NULL and is then skipped, but without a behaviour record the answer is 0
// even if the appearance was written.
u8 QV_APBE_STORE(const QVAPPEARANCE* a, const QVBEHAVIOR* b) {
  if (a) FT_PREFS_WRITE_C(a, sizeof *a, "Appearance");
  return b && FT_PREFS_WRITE_C(b, sizeof *b, "Behavior") ? 1 : 0;
}

void QV_APBE_APPE_APPLY(const QVAPPEARANCE* a) {
  if (!a) return;
  QVAPPEARANCEBLOCK& cur = ap.appearance;
  for (int i = 0; i < 5; ++i) {
    std::memcpy(cur.fontNames[i], a->fontNames[i], sizeof(Str63));
    if (cur.fontNames[i][0] > 63) cur.fontNames[i][0] = 63;
    cur.fontSizes[i] = a->fontSizes[i];
  }
  cur.style = a->style;
  const int percent[6] = {33, 86, 93, 61, 73, 86};
  // All six shades derive from the face colour; the switch on the style below replaces shades[4]
  // for styles 2 to 4, so it has to come after this loop.
  for (int i = 0; i < 6; ++i) OS_SURF_FADE_RGB(&a->faceColour, &cur.shades[i], percent[i]);
  cur.dimmed = a->dimmedColour;
  cur.text = a->textColour;
  cur.face = a->faceColour;
  cur.hilite = a->hiliteColour;
  cur.focusedField = a->fieldColour;
  cur.field = a->fieldColour;
  cur.tooltip = a->tooltipColour;
  // Fields stand out from dark text by a lighter focus, from light text by a darker field.
  if (OS_SURF_RGB_LIGHTNESS(&a->textColour) <= 50) OS_SURF_FADE_RGB(&a->fieldColour, &cur.focusedField, 150);
  else OS_SURF_FADE_RGB(&a->fieldColour, &cur.field, 50);
  // The flag wins over the record's own hilite colour copied above, so the system's current colour
  // is fetched at each apply.
  if (a->flags & kQVAPPE_SYSTEM_HILITE) cur.hilite = OS_SURF_SYS_HILITE_COLOR();
  switch (a->style) {
    case 2: cur.shades[4] = a->backColour; break;
    case 3: cur.shades[4] = _GREY(45055); break;
    case 4: cur.shades[4] = kWhite; break;
    default: break;
  }
  cur.managed = (a->flags & kQVAPPE_MANAGED) ? 1 : 0;
  // The views are told last, once every colour in `ap` is in place.
  if (QV_UI()->viewChangeColors) QV_UI()->viewChangeColors();
}

// Setting 0 gives 40000 whatever the burst count. Otherwise a burst count replaces the setting: 20
// gives 120 squared, 14400. Without one, a higher setting gives a smaller number, from 10000 at 1
// down to 1 at 100; the cap at 100 keeps the difference from reaching 0 or wrapping.
u32 QV_APBE_IDLE_RATE(u16 idleSetting, u32 burstCount) {
  if (idleSetting == 0) return 40000;
  if (burstCount) return (burstCount + 100) * (burstCount + 100);
  u32 s = idleSetting > 100 ? 100 : idleSetting;
  return (101 - s) * (101 - s);
}

// The log settings are not touched here; they take effect through QV_APBE_BEHA_APPLY_LOG, which
// has to be called separately.
void QV_APBE_BEHA_APPLY(const QVBEHAVIOR* b) {
  if (!b) return;
  SMPTE_SET_FORMAT(i16(b->timeCodeFormat));
  ap.appearance.proportionalThumbs = (b->controlFlags & 1) ? 1 : 0;
  ap.idleSetting = b->idleSetting;
  ap.burstCount = u16(b->burstCount);
  _Mac_SetIdleResolution(QV_APBE_IDLE_RATE(b->idleSetting, b->burstCount));
  // There is no window server whose beam synchronisation could be switched off; the request is
  // still logged, as users look for that line.
  if (b->beamSync == 0) QV_CORE_MESSAGE_C("Beam Sync Disabled", 0, nullptr, "QV", 0, 1);
}

void QV_APBE_BEHA_APPLY_LOG(const QVBEHAVIOR* b) {
  if (!b) return;
  QV_CORE_ERROR_WIND_SETUP((b->logFlags & 4) != 0);
  QV_CORE_ERROR_FILE_SETUP(b->mainLog, (b->logFlags & 2) != 0);
}
