// The movie toolkit's exporters, their settings containers and their dialogs (see qt_export.h).
// The dialogs are written against the window services table: pop-ups filled from the tables
// below, read back when OK is hit.
#include "media/qt_export.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "platform/os_movie.h"

namespace {

// The fields a dialog edits.
enum Field : u8 { kRATE, kBITS, kCHANNELS, kCODEC, kQUALITY, kFPS, kSIZE, kSTANDARD, kAUDIO_MODE, kFIELDS };

// One selectable value of a setting: value is what the settings hold and is matched exactly, text
// is the wording used in descriptions.
struct Choice {
  u32 value;
  const char* text;
};
// A view of a static table, not an owner. An exporter without codecs has a null items pointer with
// count 0, so loops bounded by count never touch it.
struct List {
  const Choice* items;
  u16 count;
};
template <size_t N>
constexpr List L(const Choice (&a)[N]) {
  return List{a, u16(N)};
}

// A 16.16 fixed-point fraction rounded to the nearest unit: FX(24000, 1001) is (1572864000 + 500)
// / 1001 = 1571293, or 0x17F9DD. Rates are compared for equality, so defaults, table entries and
// written values must all go through this same rounding.
constexpr u32 FX(u32 num, u32 den) { return u32(((u64(num) << 16) + den / 2) / den); }
// Packs both dimensions into one word so that a frame size can be a single choice: 720 x 576
// becomes 0x02D00240. The height must stay below 65536 or it would spill into the width.
constexpr u32 Size(u32 w, u32 h) { return (w << 16) | h; }

constexpr Choice kRATES[] = {{8000, "8 kHz"},   {11025, "11.025 kHz"}, {16000, "16 kHz"}, {22050, "22.05 kHz"},
                             {32000, "32 kHz"}, {44100, "44.1 kHz"},   {48000, "48 kHz"}};
constexpr Choice kBITS_[] = {{8, "8-bit"}, {16, "16-bit"}, {24, "24-bit"}};
constexpr Choice kCHANNELS_[] = {{1, "Mono"}, {2, "Stereo"}};
constexpr Choice kQUALITIES[] = {{0, "Least"},     {0x100, "Low"},  {0x200, "Normal"},
                                 {0x300, "High"},  {0x3FF, "Best"}, {0x400, "Lossless"}};
constexpr Choice kFPS_[] = {{FX(10, 1), "10"},          {FX(12, 1), "12"},
                            {FX(15, 1), "15"},          {FX(24000, 1001), "23.976"},
                            {FX(24, 1), "24"},          {FX(25, 1), "25"},
                            {FX(30000, 1001), "29.97"}, {FX(30, 1), "30"},
                            {FX(50, 1), "50"},          {FX(60000, 1001), "59.94"},
                            {FX(60, 1), "60"}};
constexpr Choice kSIZES[] = {{Size(1920, 1080), "1920 x 1080"}, {Size(1280, 720), "1280 x 720"},
                             {Size(1024, 576), "1024 x 576"},   {Size(720, 576), "720 x 576"},
                             {Size(720, 480), "720 x 480"},     {Size(640, 480), "640 x 480"},
                             {Size(352, 288), "352 x 288"},     {Size(320, 240), "320 x 240"},
                             {Size(176, 144), "176 x 144"}};
constexpr Choice kSTANDARDS[] = {{0, "PAL (625 lines, 25 fps)"}, {1, "NTSC (525 lines, 29.97 fps)"}};
// The values double as indexes into kDV_AUDIO below, so the two tables must keep the same order
// and length.
constexpr Choice kAUDIO_MODES[] = {{0, "48 kHz, 16-bit, Stereo"},
                                   {1, "44.1 kHz, 16-bit, Stereo"},
                                   {2, "32 kHz, 16-bit, Stereo"},
                                   {3, "32 kHz, 12-bit, 4 Channels"}};
// What each DV audio mode is as sound.
constexpr struct {
  u32 rate;
  u16 bits, channels;
} kDV_AUDIO[] = {{48000, 16, 2}, {44100, 16, 2}, {32000, 16, 2}, {32000, 12, 4}};

// The codecs each video exporter offers (the movie and AVI ones are the toolkit's compressors).
constexpr Choice kMOVIE_CODECS[] = {{FOURCC("dvcp"), "DV - PAL"},       {FOURCC("dvc "), "DV - NTSC"},
                                    {FOURCC("dvpp"), "DVCPRO - PAL"},   {FOURCC("dv5p"), "DVCPRO50 - PAL"},
                                    {FOURCC("rpza"), "Video"},          {FOURCC("rle "), "Animation"},
                                    {FOURCC("raw "), "None"}};
// The first entry of a codec list is also the exporter's default codec, so reordering a list
// changes the defaults.
constexpr Choice kAVI_CODECS[] = {{FOURCC("dvcp"), "DV - PAL"}, {FOURCC("dvc "), "DV - NTSC"}, {FOURCC("raw "), "None"}};
constexpr Choice kMPEG4_CODECS[] = {{FOURCC("mp4v"), "MPEG-4 Video"}, {FOURCC("avc1"), "H.264"}};
constexpr Choice kMPEG_CODECS[] = {{FOURCC("mp1v"), "MPEG-1 Video"}, {FOURCC("mp2v"), "MPEG-2 Video"}};
constexpr Choice k3GPP_CODECS[] = {{FOURCC("h263"), "H.263"}, {FOURCC("mp4v"), "MPEG-4 Video"}, {FOURCC("avc1"), "H.264"}};

// The settings each dialog shows, in the order of its layout: each as a label followed by one
// radio button per choice of its list, after OK and Cancel.
constexpr Field kSOUND_LAYOUT[] = {kRATE, kBITS, kCHANNELS};
constexpr Field kVIDEO_LAYOUT[] = {kCODEC, kQUALITY, kFPS, kSIZE};
constexpr Field kDV_LAYOUT[] = {kSTANDARD, kAUDIO_MODE};
constexpr Field kMOVIE_LAYOUT[] = {kCODEC, kQUALITY, kFPS, kSIZE, kRATE, kBITS, kCHANNELS};
// Element number of the first setting's label. All radio button numbers are counted from here, so
// the dialog resources must number their elements in layout order without gaps.
constexpr u16 kFIRST_ELEMENT = 3;

// Bits that say which settings an exporter has. A row with kDV carries neither of the other two
// bits: its video and sound values are derived from the standard and audio mode when the settings
// are written.
enum Group : u8 { kSOUND = 1, kVIDEO = 2, kDV = 4 };

// One row describes an exporter completely: its identity, dialog, setting groups and defaults.
// Fields of a group the row lacks are 0 or empty.
struct Exporter {
  OSType subtype, manufacturer;
  const char* name;
  u16 dlog;
  u8 groups;
  List codecs;
  OSType coding;  // 'ssct' of the sound
  const Field* layout;
  // Number of entries in layout. It bounds both the dialog's settings and the fields that _VALID
  // checks, so a setting left out of the layout is not validated.
  u16 places;
  u32 frameRate;  // default
  u32 size;       // default
};
template <size_t N>
constexpr u16 Count(const Field (&)[N]) {
  return u16(N);
}

// Open instances keep pointers to these rows. The default frame rate and size of a video row must
// occur in kFPS_ and kSIZES, otherwise a container written from the defaults would be refused on
// reading.
const Exporter kEXPORTERS[] = {
    {FOURCC("AIFF"), FOURCC("soun"), "AIFF", kQT_EXPORT_DLOG_AIFF, kSOUND, {nullptr, 0}, FOURCC("twos"), kSOUND_LAYOUT,
     Count(kSOUND_LAYOUT), 0, 0},
    {FOURCC("WAVE"), FOURCC("soun"), "WAVE", kQT_EXPORT_DLOG_WAVE, kSOUND, {nullptr, 0}, FOURCC("sowt"), kSOUND_LAYOUT,
     Count(kSOUND_LAYOUT), 0, 0},
    {FOURCC("dvc!"), FOURCC("appl"), "DV Stream", kQT_EXPORT_DLOG_DV, kDV, {nullptr, 0}, FOURCC("twos"), kDV_LAYOUT,
     Count(kDV_LAYOUT), 0, 0},
    {FOURCC("mpg4"), FOURCC("appl"), "MPEG-4", kQT_EXPORT_DLOG_MPEG4, kVIDEO, L(kMPEG4_CODECS), 0, kVIDEO_LAYOUT,
     Count(kVIDEO_LAYOUT), FX(25, 1), Size(720, 576)},
    {FOURCC("VfW "), FOURCC("appl"), "AVI", kQT_EXPORT_DLOG_AVI, kVIDEO, L(kAVI_CODECS), 0, kVIDEO_LAYOUT,
     Count(kVIDEO_LAYOUT), FX(25, 1), Size(720, 576)},
    {FOURCC("MPEG"), FOURCC("appl"), "MPEG", kQT_EXPORT_DLOG_MPEG, kVIDEO, L(kMPEG_CODECS), 0, kVIDEO_LAYOUT,
     Count(kVIDEO_LAYOUT), FX(25, 1), Size(720, 576)},
    {FOURCC("3gpp"), FOURCC("appl"), "3GPP", kQT_EXPORT_DLOG_3GPP, kVIDEO, L(k3GPP_CODECS), 0, kVIDEO_LAYOUT,
     Count(kVIDEO_LAYOUT), FX(15, 1), Size(176, 144)},
    {FOURCC("MooV"), FOURCC("appl"), "QuickTime Movie", kQT_EXPORT_DLOG_MOVIE, kSOUND | kVIDEO, L(kMOVIE_CODECS),
     FOURCC("twos"), kMOVIE_LAYOUT, Count(kMOVIE_LAYOUT), FX(25, 1), Size(720, 576)},
};

// Without exact, manufacturer 0 acts as a wildcard and the first row with the subtype wins. With
// exact, both codes must match, which is what stored settings need.
const Exporter* _FIND(OSType subtype, OSType manufacturer, bool exact) {
  for (const Exporter& e : kEXPORTERS)
    if (e.subtype == subtype && (e.manufacturer == manufacturer || (!exact && manufacturer == 0))) return &e;
  return nullptr;
}

// Only the codec list depends on the exporter; the other settings share one list each.
List _LIST(const Exporter& e, Field f) {
  switch (f) {
    case kRATE: return L(kRATES);
    case kBITS: return L(kBITS_);
    case kCHANNELS: return L(kCHANNELS_);
    case kCODEC: return e.codecs;
    case kQUALITY: return L(kQUALITIES);
    case kFPS: return L(kFPS_);
    case kSIZE: return L(kSIZES);
    case kSTANDARD: return L(kSTANDARDS);
    case kAUDIO_MODE: return L(kAUDIO_MODES);
    default: return {nullptr, 0};
  }
}

u32 _GET(const QtExportSettings& s, Field f) {
  switch (f) {
    case kRATE: return s.rate;
    case kBITS: return s.bits;
    case kCHANNELS: return s.channels;
    case kCODEC: return s.codec;
    case kQUALITY: return s.quality;
    case kFPS: return s.frameRate;
    case kSIZE: return Size(s.width, s.height);
    case kSTANDARD: return s.standard;
    case kAUDIO_MODE: return s.audioMode;
    default: return 0;
  }
}

// Stores v unchecked and narrows it where the field is 16 bits wide, so callers pass values taken
// from the field's own list. A size is split back into the halves that Size packed.
void _SET(QtExportSettings* s, Field f, u32 v) {
  switch (f) {
    case kRATE: s->rate = v; break;
    case kBITS: s->bits = u16(v); break;
    case kCHANNELS: s->channels = u16(v); break;
    case kCODEC: s->codec = v; break;
    case kQUALITY: s->quality = v; break;
    case kFPS: s->frameRate = v; break;
    case kSIZE: s->width = u16(v >> 16), s->height = u16(v); break;
    case kSTANDARD: s->standard = v; break;
    case kAUDIO_MODE: s->audioMode = v; break;
    default: break;
  }
}

// The item (from 0) of the value in the list; -1 when it is none of them.
int _INDEX(List l, u32 value) {
  for (u16 i = 0; i < l.count; ++i)
    if (l.items[i].value == value) return i;
  return -1;
}

const char* _TEXT(List l, u32 value) {
  const int i = _INDEX(l, value);
  return i < 0 ? "?" : l.items[i].text;
}

// Clears the whole record first, so fields outside the exporter's groups end up 0 and nothing of
// earlier settings survives.
void _DEFAULTS(const Exporter& e, QtExportSettings* s) {
  *s = QtExportSettings{};
  s->subtype = e.subtype;
  s->manufacturer = e.manufacturer;
  if (e.groups & kSOUND) s->rate = 48000, s->bits = 16, s->channels = 2;
  if (e.groups & kVIDEO) {
    // Relies on each video row having a non-empty codec list.
    s->codec = e.codecs.items[0].value;
    s->quality = 0x200;
    s->frameRate = e.frameRate;
    s->width = u16(e.size >> 16), s->height = u16(e.size);
  }
  // a DV stream's standard and audio mode 0: PAL, 48 kHz stereo
}

// Every field of the exporter's groups holds a value its dialog offers.
bool _VALID(const Exporter& e, const QtExportSettings& s) {
  for (u16 i = 0; i < e.places; ++i)
    if (_INDEX(_LIST(e, e.layout[i]), _GET(s, e.layout[i])) < 0) return false;
  return true;
}

// ---- the container ----

void _LEAF32(std::vector<u8>* out, u32 type, std::initializer_list<u32> values) {
  // Packs the values one after another into a single leaf; the reader picks them out again at
  // multiples of 4 bytes.
  std::vector<u8> b;
  for (u32 v : values) OS_PUT32(&b, v);
  OS_QTATOM_LEAF(out, type, 1, b.data(), u32(b.size()));
}
void _LEAF16(std::vector<u8>* out, u32 type, u16 value) {
  std::vector<u8> b;
  OS_PUT16(&b, value);
  OS_QTATOM_LEAF(out, type, 1, b.data(), u32(b.size()));
}

// The children of parent tile its content exactly (no atom runs over, nothing is left after the
// last one); their count is answered.
bool _TILED(const u8* data, u32 size, const OS_QTATOM& parent, u16* count) {
  // Walks the children of any type by their running number. pos is where the next atom's header
  // must begin, while a.offset points past that header to the content. A parent without children
  // passes only if its content is empty.
  u32 pos = parent.offset;
  u16 n = 0;
  OS_QTATOM a;
  // The bound keeps n + 1 within 16 bits, so the child number cannot wrap to 0.
  while (n < 0xFFFF && OS_QTATOM_FIND_CHILD(data, size, &parent, 0, u16(n + 1), &a)) {
    if (a.offset != pos + kOS_QTATOM_HEADER) return false;
    pos = a.offset + a.size;
    ++n;
  }
  if (count) *count = n;
  return pos == parent.offset + parent.size;
}

// A leaf of exactly n bytes, copied into out.
bool _EXACT(const u8* data, u32 size, const OS_QTATOM& parent, u32 type, u8* out, u32 n) {
  OS_QTATOM a;
  // A size other than n is refused before anything is copied, so n can be the capacity of the
  // caller's buffer. The reader thereby also rejects leaves that are longer than expected.
  if (!OS_QTATOM_FIND_CHILD(data, size, &parent, type, 1, &a) || a.size != n) return false;
  return OS_QTATOM_COPY_DATA(data, size, &a, out, n) == n;
}

// A parent atom whose children tile it.
bool _PARENT(const u8* data, u32 size, const OS_QTATOM& root, u32 type, OS_QTATOM* out) {
  return OS_QTATOM_FIND_CHILD(data, size, &root, type, 1, out) && _TILED(data, size, *out, nullptr);
}

// The root of a blob and its version atom: subtype and manufacturer. False when it is not one.
bool _ROOT(const u8* data, u32 size, OS_QTATOM* root, OSType* subtype, OSType* manufacturer) {
  // The smallest blob worth parsing holds the container header and one atom header; shorter or
  // null data is refused before the atom routines see it.
  if (!data || size < kOS_QTCONTAINER_HEADER + kOS_QTATOM_HEADER) return false;
  if (!OS_QTATOM_ROOT(data, size, root) || root->type != FOURCC("sean") || !_TILED(data, size, *root, nullptr))
    return false;
  // The version leaf is 12 bytes: the version at 0, a zero word at 2, the subtype at 4 and the
  // manufacturer at 8. The two codes are handed out only once all checks have passed.
  u8 v[12];
  if (!_EXACT(data, size, *root, FOURCC("vers"), v, 12) || OS_BE16(v) != kQT_EXPORT_VERSION || OS_BE16(v + 2) != 0)
    return false;
  *subtype = OS_BE32(v + 4);
  *manufacturer = OS_BE32(v + 8);
  return true;
}

// ---- open exporters ----

struct Instance {
  const Exporter* exporter;
  QtExportSettings settings;
};
// A map keeps its entries in place while others are added or removed, so an Instance pointer stays
// valid until its own component is closed.
std::map<QTCOMPONENT, Instance> gOPEN;
// Only ever counts up, so the number of a closed component is not soon handed out again and a
// stale one finds no instance.
QTCOMPONENT gNEXT = 0x40000000u;  // above the sound devices' component numbers

Instance* _INSTANCE(QTCOMPONENT c) {
  auto it = gOPEN.find(c);
  return it == gOPEN.end() ? nullptr : &it->second;
}

void _LOG(const char* what, const Exporter& e, i32 code = 0) { QV_CORE_ERROR_C(what, code, e.name); }

// ---- the dialog ----

constexpr i16 kWM_HIT = 14, kWM_INIT = 18;

// The dialog works on its own copy of the settings, so cancelling needs no undo: the copy is
// simply dropped.
struct Dialog {
  const Exporter* exporter;
  QtExportSettings settings;
  // Group bits. Settings of other groups are still shown, but hits on them change nothing.
  u8 offered;  // the groups the movie's content offers
};

u8 _GROUP(Field f) {
  switch (f) {
    case kRATE: case kBITS: case kCHANNELS: return kSOUND;
    case kSTANDARD: case kAUDIO_MODE: return kDV;
    default: return kVIDEO;
  }
}

// The first radio button of the layout's place-th setting (its label stands just before it).
u16 _FIRST_RADIO(const Exporter& e, u16 place) {
  // Each earlier setting takes one label plus its radio buttons. For the sound layout with 7
  // rates, 3 sample sizes and 2 channel choices, the buttons are 4 to 10, 12 to 14 and 16 to 17,
  // with labels at 3, 11 and 15.
  u16 element = kFIRST_ELEMENT;
  for (u16 i = 0; i < place; ++i) element = u16(element + 1 + _LIST(e, e.layout[i]).count);
  return u16(element + 1);
}

// The setting and choice (from 0) a radio button stands for; false for any other element.
bool _RADIO(const Exporter& e, u16 element, u16* place, u16* item) {
  // Tests the element against each setting's button range. Labels fall between the ranges and so
  // match nothing; place and item are then left unset.
  for (u16 i = 0; i < e.places; ++i) {
    const u16 first = _FIRST_RADIO(e, i), count = _LIST(e, e.layout[i]).count;
    if (element >= first && element < first + count) {
      *place = i;
      *item = u16(element - first);
      return true;
    }
  }
  return false;
}

// The radio buttons of a setting show its value.
void _SHOW(QVWIND* w, const Dialog& d, u16 place) {
  const QVUISERVICES* ui = QV_UI();
  const Exporter& e = *d.exporter;
  const List l = _LIST(e, e.layout[place]);
  const int at = _INDEX(l, _GET(d.settings, e.layout[place]));
  const u16 first = _FIRST_RADIO(e, place);
  // Writes every button of the setting, so the previous choice is switched off as the new one goes
  // on. A value missing from the list gives at = -1 and leaves all of them off.
  for (u16 k = 0; k < l.count; ++k)
    if (ui->elementSetValue) ui->elementSetValue(w, u16(first + k), k == at ? 1 : 0);
}

void _DIALOG_INIT(QVWIND* w, const Dialog& d) {
  const QVUISERVICES* ui = QV_UI();
  const Exporter& e = *d.exporter;
  for (u16 i = 0; i < e.places; ++i) {
    _SHOW(w, d, i);
    // Settings the movie has no content for still show their values, but their buttons are put
    // into state 0.
    if (d.offered & _GROUP(e.layout[i])) continue;
    const u16 first = _FIRST_RADIO(e, i), count = _LIST(e, e.layout[i]).count;
    if (ui->elementSetState)
      for (u16 k = 0; k < count; ++k) ui->elementSetState(w, u16(first + k), 0);
  }
}

// Handles initialisation, OK and the radio buttons itself and answers 0 for them. Everything else,
// Cancel included, goes to the standard handler, as do all messages when there is no Dialog
// record.
u32 _QT_EXPORT_DIALOG_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                           void* userData) {
  auto* d = static_cast<Dialog*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (d) switch (message) {
      case kWM_INIT:
        _DIALOG_INIT(w, *d);
        return 0;
      case kWM_HIT:
        if (b == kQT_EXPORT_OK) {
          // The result 1 is the only one QT_EXPORT_DO_USER_DIALOG takes as a confirmation.
          if (ui->dialogDone) ui->dialogDone(w, 1);
          return 0;
        }
        u16 place, item;
        if (_RADIO(*d->exporter, b, &place, &item)) {
          const Field f = d->exporter->layout[place];
          // item indexes the same list that _RADIO measured, so it is in range. A setting that is
          // not offered keeps its value, yet is redrawn below so that its buttons still match the
          // settings.
          if (d->offered & _GROUP(f)) _SET(&d->settings, f, _LIST(*d->exporter, f).items[item].value);
          _SHOW(w, *d, place);
          return 0;
        }
        break;
      default:
        break;
    }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

}  // namespace

// ---- components ----

QTCOMPONENT _QT_EXPORT_OPEN(OSType subType, OSType manufacturer) {
  // The manufacturer may be 0 here, which opens the first exporter with the subtype. An unknown
  // subtype answers 0, the number for no component.
  const Exporter* e = _FIND(subType, manufacturer, false);
  if (!e) return 0;
  const QTCOMPONENT c = gNEXT++;
  Instance& i = gOPEN[c];
  i.exporter = e;
  _DEFAULTS(*e, &i.settings);
  return c;
}

bool _QT_EXPORT_IS(QTCOMPONENT c) { return _INSTANCE(c) != nullptr; }
// Closing a number that is not open does nothing.
void _QT_EXPORT_CLOSE(QTCOMPONENT c) { gOPEN.erase(c); }
u32 _QT_EXPORT_OPEN_COUNT() { return u32(gOPEN.size()); }

i16 QT_EXPORT_SET_SETTINGS(QTCOMPONENT c, const u8* data, u32 size) {
  Instance* i = _INSTANCE(c);
  if (!i) return -50;
  QtExportSettings s{};
  // The reader takes the expected exporter from these two fields, so settings made for another
  // exporter count as damaged.
  s.subtype = i->exporter->subtype;
  s.manufacturer = i->exporter->manufacturer;
  if (QT_EXPORT_SETTINGS_READ(data, size, &s)) {
    i->settings = s;
  } else {
    // Damaged or empty data is logged with its size but is not an error to the caller: the
    // instance falls back to its defaults and the answer is still 0. Only an unknown component
    // gives -50.
    _LOG("[QT EXPORT] Damaged settings: the defaults are used", *i->exporter, i32(std::min<u32>(size, 0x7FFFFFFF)));
    _DEFAULTS(*i->exporter, &i->settings);
  }
  return 0;
}

i16 QT_EXPORT_DO_USER_DIALOG(QTCOMPONENT c, const OS_MOVIE* movie, u8* canceled) {
  Instance* i = _INSTANCE(c);
  // Set before anything can return, so every path except a confirmed dialog reports a cancel.
  if (canceled) *canceled = 1;
  if (!i) return -50;
  // The DV settings are offered whatever the movie holds, while sound and video settings need a
  // track of their kind. Without a movie neither of those can be changed.
  Dialog d{i->exporter, i->settings, kDV};
  if (movie)
    for (const OS_MOVIE_TRACK& t : movie->tracks) {
      if (t.handler == FOURCC("soun")) d.offered |= kSOUND;
      if (t.handler == FOURCC("vide")) d.offered |= kVIDEO;
    }
  const QVUISERVICES* ui = QV_UI();
  if (!ui->dlgDo) return 0;  // no window layer: nobody confirms
  if (ui->dlgDo(i->exporter->dlog, 16, _QT_EXPORT_DIALOG_HOOK, &d) != 1) return 0;
  // Reached only after OK; until here the instance still has its earlier settings.
  i->settings = d.settings;
  if (canceled) *canceled = 0;
  return 0;
}

i16 QT_EXPORT_GET_SETTINGS(QTCOMPONENT c, std::vector<u8>* out) {
  Instance* i = _INSTANCE(c);
  if (!i || !out) return -50;
  QT_EXPORT_SETTINGS_WRITE(&i->settings, out);
  return 0;
}

bool QT_EXPORT_CURRENT(QTCOMPONENT c, QtExportSettings* out) {
  Instance* i = _INSTANCE(c);
  if (!i || !out) return false;
  *out = i->settings;
  return true;
}

// ---- the container ----

bool QT_EXPORT_DEFAULTS(OSType subType, OSType manufacturer, QtExportSettings* out) {
  const Exporter* e = _FIND(subType, manufacturer, true);
  if (!e || !out) return false;
  _DEFAULTS(*e, out);
  return true;
}

// The output is emptied first and stays empty for null settings or an unknown exporter. Values are
// written without being checked; QT_EXPORT_SETTINGS_READ does the checking.
void QT_EXPORT_SETTINGS_WRITE(const QtExportSettings* s, std::vector<u8>* out) {
  if (!out) return;
  out->clear();
  const Exporter* e = s ? _FIND(s->subtype, s->manufacturer, true) : nullptr;
  if (!e) return;
  OS_QTATOM_CONTAINER(out);
  const size_t root = OS_QTATOM_BEGIN(out, FOURCC("sean"), 1);
  // Counts the root's children as they are added, starting with the version leaf, because the
  // count is needed when the root is closed. The fixed 4 given for the video and sound parents
  // must likewise match the leaves written in them.
  u16 children = 1;
  std::vector<u8> v;
  OS_PUT16(&v, kQT_EXPORT_VERSION);
  OS_PUT16(&v, 0);
  OS_PUT32(&v, e->subtype);
  OS_PUT32(&v, e->manufacturer);
  OS_QTATOM_LEAF(out, FOURCC("vers"), 1, v.data(), u32(v.size()));
  // a DV stream is described as its video and sound too
  u32 codec = s->codec, quality = s->quality, rate = s->frameRate, width = s->width, height = s->height;
  u32 sampleRate = s->rate, bits = s->bits, channels = s->channels;
  if (e->groups & kDV) {
    const bool ntsc = s->standard == 1;
    codec = ntsc ? FOURCC("dvc ") : FOURCC("dvcp");
    quality = 0x400;
    rate = ntsc ? FX(30000, 1001) : FX(25, 1);
    width = 720, height = ntsc ? 480 : 576;
    // An audio mode past the table is described as its last entry, so mode 7 would give 32 kHz,
    // 12-bit, 4 channels. The DV leaf further down still records the mode as given.
    const auto& a = kDV_AUDIO[std::min<u32>(s->audioMode, std::size(kDV_AUDIO) - 1)];
    sampleRate = a.rate, bits = a.bits, channels = a.channels;
  }
  if (e->groups & (kVIDEO | kDV)) {
    const size_t vide = OS_QTATOM_BEGIN(out, FOURCC("vide"), 1);
    std::vector<u8> b;
    // This leaf is 14 bytes: codec at 0, zero at 4, the depth 24 at 8 and quality at 10. The
    // reader uses these offsets and insists on the exact length.
    OS_PUT32(&b, codec);
    OS_PUT32(&b, 0);
    OS_PUT16(&b, 24);
    OS_PUT32(&b, quality);
    OS_QTATOM_LEAF(out, FOURCC("sptl"), 1, b.data(), u32(b.size()));
    _LEAF32(out, FOURCC("tprl"), {quality, rate, 0});
    // Dimensions are stored as 16.16 numbers, so 720 becomes 0x02D00000.
    _LEAF32(out, FOURCC("wdth"), {width << 16});
    _LEAF32(out, FOURCC("hegt"), {height << 16});
    OS_QTATOM_END(out, vide, 4);
    ++children;
  }
  if (e->groups & (kSOUND | kDV)) {
    const size_t soun = OS_QTATOM_BEGIN(out, FOURCC("soun"), 1);
    _LEAF32(out, FOURCC("ssct"), {e->coding});
    // Also 16.16, unsigned: 48000 becomes 0xBB800000. A rate of 65536 or more would lose its upper
    // bits here.
    _LEAF32(out, FOURCC("ssrt"), {sampleRate << 16});
    _LEAF16(out, FOURCC("ssss"), u16(bits));
    _LEAF16(out, FOURCC("sscc"), u16(channels));
    OS_QTATOM_END(out, soun, 4);
    ++children;
  }
  if (e->groups & kDV) {
    // The only leaf the reader takes DV values from; the video and sound parents written for a DV
    // stream are derived and are not read back.
    _LEAF32(out, FOURCC("dvex"), {s->standard, s->audioMode});
    ++children;
  }
  OS_QTATOM_END(out, root, children);
}

// On entry out names the exporter whose settings are expected. Values are gathered in a local
// record and copied out only at the end, so a failure leaves out as it was.
bool QT_EXPORT_SETTINGS_READ(const u8* data, u32 size, QtExportSettings* out) {
  if (!out) return false;
  const Exporter* e = _FIND(out->subtype, out->manufacturer, true);
  OS_QTATOM root;
  OSType subtype = 0, manufacturer = 0;
  if (!e || !_ROOT(data, size, &root, &subtype, &manufacturer)) return false;
  if (subtype != e->subtype || manufacturer != e->manufacturer) return false;
  QtExportSettings s{};
  s.subtype = subtype;
  s.manufacturer = manufacturer;
  OS_QTATOM vide{}, soun{};
  // Both parents are looked up for every exporter, but a missing or badly tiled one matters only
  // to an exporter whose groups need it.
  const bool hasVideo = _PARENT(data, size, root, FOURCC("vide"), &vide);
  const bool hasSound = _PARENT(data, size, root, FOURCC("soun"), &soun);
  u8 b[14];
  if (e->groups & kVIDEO) {
    if (!hasVideo || !_EXACT(data, size, vide, FOURCC("sptl"), b, 14)) return false;
    s.codec = OS_BE32(b);
    s.quality = OS_BE32(b + 10);
    if (!_EXACT(data, size, vide, FOURCC("tprl"), b, 12)) return false;
    s.frameRate = OS_BE32(b + 4);
    if (!_EXACT(data, size, vide, FOURCC("wdth"), b, 4)) return false;
    s.width = u16(OS_BE32(b) >> 16);
    // The order matters because b is reused: the width's fraction is tested before the height
    // overwrites b, then the height's fraction is tested. Fractional dimensions are refused rather
    // than rounded.
    if ((OS_BE32(b) & 0xFFFF) || !_EXACT(data, size, vide, FOURCC("hegt"), b, 4) || (OS_BE32(b) & 0xFFFF))
      return false;
    s.height = u16(OS_BE32(b) >> 16);
  }
  if (e->groups & kSOUND) {
    // The sound coding is fixed per exporter and is not a setting, so it is only compared and not
    // stored.
    if (!hasSound || !_EXACT(data, size, soun, FOURCC("ssct"), b, 4) || OS_BE32(b) != e->coding) return false;
    if (!_EXACT(data, size, soun, FOURCC("ssrt"), b, 4) || (OS_BE32(b) & 0xFFFF)) return false;
    s.rate = OS_BE32(b) >> 16;
    if (!_EXACT(data, size, soun, FOURCC("ssss"), b, 2)) return false;
    s.bits = OS_BE16(b);
    if (!_EXACT(data, size, soun, FOURCC("sscc"), b, 2)) return false;
    s.channels = OS_BE16(b);
  }
  if (e->groups & kDV) {
    if (!_EXACT(data, size, root, FOURCC("dvex"), b, 8)) return false;
    s.standard = OS_BE32(b);
    s.audioMode = OS_BE32(b + 4);
  }
  // Correct structure is not enough: a frame rate of 26, for example, is refused because the
  // dialog could not show it.
  if (!_VALID(*e, s)) return false;
  *out = s;
  return true;
}

void QT_EXPORT_DESCRIBE(const u8* data, u32 size, StringPtr text) {
  if (!text) return;
  std::string t;
  OS_QTATOM root;
  OSType subtype = 0, manufacturer = 0;
  QtExportSettings s{};
  const Exporter* e = nullptr;
  if (!data || !size) {
    t = "Default";
  } else if (_ROOT(data, size, &root, &subtype, &manufacturer) && (e = _FIND(subtype, manufacturer, true)) &&
             ((s.subtype = subtype), (s.manufacturer = manufacturer), QT_EXPORT_SETTINGS_READ(data, size, &s))) {
    // Here the settings have been read and validated, so each lookup finds its text. The defaults
    // of a DV stream read "DV PAL, 48 kHz, 16-bit, Stereo".
    if (e->groups & kDV) {
      t += s.standard == 1 ? "DV NTSC, " : "DV PAL, ";
      t += _TEXT(L(kAUDIO_MODES), s.audioMode);
    }
    if (e->groups & kVIDEO) {
      t += _TEXT(e->codecs, s.codec);
      t += ", ";
      t += _TEXT(L(kQUALITIES), s.quality);
      t += ", ";
      t += _TEXT(L(kFPS_), s.frameRate);
      t += " fps, ";
      t += _TEXT(L(kSIZES), Size(s.width, s.height));
    }
    if (e->groups & kSOUND) {
      // The separator appears only when a video part came first, as in "DV - PAL, Normal, 25 fps,
      // 720 x 576; 48 kHz, 16-bit, Stereo" for the movie exporter's defaults.
      if (!t.empty()) t += "; ";
      t += _TEXT(L(kRATES), s.rate);
      t += ", ";
      t += _TEXT(L(kBITS_), s.bits);
      t += ", ";
      t += _TEXT(L(kCHANNELS_), s.channels);
    }
  } else {
    // Also the answer for a well-formed container that names an exporter not in the table.
    t = "Damaged settings";
  }
  QV_PSTR_FROM_C(text, t.c_str());
}
