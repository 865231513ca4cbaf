// Any bytes as the stored settings of a movie exporter: the first byte picks the exporter (of the
// eight export kinds), the second the size of the caller's area, the rest are the settings. They
// are described as the DV panel does, read by the exporter, and handed to the export settings call
// whose dialog runs on a window layer that shows nothing, clicks every element once and confirms.
// Nothing may read out of bounds; settings the exporter takes must come back the same once
// written; a confirmed call stores settings that fit the area and that the exporter takes again,
// and a refused one leaves the stored settings as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "framework/qv_ui_services.h"
#include "media/dff.h"
#include "media/qt_export.h"
#include "media/qt_moviea.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr struct {
  u32 kind;
  OSType subtype, manufacturer;
} kKINDS[] = {
    {2, FOURCC("AIFF"), FOURCC("soun")}, {3, FOURCC("WAVE"), FOURCC("soun")}, {4, FOURCC("dvc!"), FOURCC("appl")},
    {5, FOURCC("mpg4"), FOURCC("appl")}, {6, FOURCC("VfW "), FOURCC("appl")}, {10, FOURCC("MPEG"), FOURCC("appl")},
    {11, FOURCC("3gpp"), FOURCC("appl")}, {1, FOURCC("MooV"), FOURCC("appl")},
};
constexpr size_t kKIND_COUNT = sizeof kKINDS / sizeof kKINDS[0];

QVUISERVICES gUi{};
u16 gResult = 0;

// A window layer that shows nothing: the dialog is set up, every element is clicked once, OK.
void InstallUi() {
  gUi.dlgDo = [](u16, u32, QVWINDHOOK hook, void* userData) -> u16 {
    static int window;
    auto* w = reinterpret_cast<QVWIND*>(&window);
    gResult = 0;
    hook(w, 18, 0, 0, nullptr, 0, userData);
    for (u16 e = 3; e < 64; ++e) hook(w, 14, 0, e, nullptr, 0, userData);
    hook(w, 14, 0, 1, nullptr, 0, userData);
    return gResult;
  };
  gUi.dialogDone = [](void*, u16 result) { gResult = result; };
  gUi.elementSetValue = [](QVWIND*, u16, i32) {};
  gUi.elementSetState = [](QVWIND*, u16, u8) {};
  QV_UI_INSTALL(&gUi);
}

bool Same(const QtExportSettings& a, const QtExportSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Seeds: every exporter's defaults, and each with other choices, behind its two choice bytes.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  InstallUi();
  FUZZ_SEEDS_RUN([] {
    for (size_t i = 0; i < kKIND_COUNT; ++i) {
      QtExportSettings s;
      QT_EXPORT_DEFAULTS(kKINDS[i].subtype, kKINDS[i].manufacturer, &s);
      std::vector<u8> blob;
      QT_EXPORT_SETTINGS_WRITE(&s, &blob);
      const std::string name = "kind" + std::to_string(kKINDS[i].kind);
      FUZZ_SEED((name + "-defaults").c_str(), FUZZ_PREFIXED({u8(i), 0xFF}, blob));
      if (s.rate) s.rate = 22050, s.channels = 1;
      if (s.codec) s.quality = 0x3FF, s.frameRate = 60u << 16;
      if (kKINDS[i].kind == 4) s.standard = 1, s.audioMode = 3;
      QT_EXPORT_SETTINGS_WRITE(&s, &blob);
      FUZZ_SEED((name + "-chosen").c_str(), FUZZ_PREFIXED({u8(i), 0x40}, blob));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& k = kKINDS[data[0] % kKIND_COUNT];
  const u16 maxSize = u16(data[1] * 16);
  const u8* blob = data + 2;
  const u32 length = u32(std::min<size_t>(size - 2, 4000));
  // described, as the DV panel shows it, and passed to the stream graph's reader
  Str255 text;
  QT_EXPORT_DESCRIBE(blob, length, text);
  DATADESCRIPTION d;
  _DFF_OPAQQTSETTINGS2DESC(&d, blob, u16(length));
  // read: what the exporter takes comes back the same once written
  QtExportSettings s{};
  s.subtype = k.subtype, s.manufacturer = k.manufacturer;
  if (QT_EXPORT_SETTINGS_READ(blob, length, &s)) {
    std::vector<u8> again;
    QT_EXPORT_SETTINGS_WRITE(&s, &again);
    QtExportSettings back{};
    back.subtype = k.subtype, back.manufacturer = k.manufacturer;
    if (!QT_EXPORT_SETTINGS_READ(again.data(), u32(again.size()), &back) || !Same(s, back)) abort();
  }
  // the dialog's load, through the export settings call, on an area of the caller's size
  std::vector<u8> area(4000, 0);
  std::memcpy(area.data(), blob, length);
  u16 stored = u16(length);
  const std::vector<u8> before = area;
  const bool confirmed = QT_MOVIE_CONVERT_CONFIG(k.kind, 1, 1, area.data(), &stored, maxSize);
  if (confirmed) {
    if (stored == 0 || stored > maxSize) abort();
    if (!std::equal(area.begin() + stored, area.end(), before.begin() + stored)) abort();
    QtExportSettings taken{};
    taken.subtype = k.subtype, taken.manufacturer = k.manufacturer;
    if (!QT_EXPORT_SETTINGS_READ(area.data(), stored, &taken)) abort();
  } else if (stored != length || area != before) {
    abort();
  }
  if (_QT_EXPORT_OPEN_COUNT() != 0) abort();
  return 0;
}
