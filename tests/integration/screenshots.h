// Screenshots of the running server compared with kept goldens, for every test that shows windows:
// a `snap NAME` of the UI script writes NAME.png (the composed screen) and NAME.txt (the window
// listing); the picture is compared with goldens/NAME.png beside these tests, leaving out masked
// rectangles (texts that change from run to run, such as free disk space or the build's stamp). A
// pixel counts as changed when a channel differs by more than 48; up to `tolerance` of the compared
// pixels may change (font engines differ a little between machines).
//
// To refresh the goldens, run the tests with UPDATE_GOLDENS=1, look at every written picture and
// commit the ones that show what a person should see.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "support/test_paths.h"

// The global rectangles of the listed elements of every window made from DLOG `dlog` whose class
// is `cls` (an empty class: any); an empty index list takes every element.
inline std::vector<OS_RECT> ListedElementRects(const std::string& listing, int dlog, const std::string& cls,
                                               const std::vector<int>& indexes = {}) {
  static const std::regex kWindow(R"re(window class=(\S+) dlog=(\d+) .* rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+) visible=.*)re");
  static const std::regex kElement(R"re(  element index=(\d+) .* rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+))re");
  std::vector<OS_RECT> out;
  std::istringstream in(listing);
  bool inWindow = false;
  int top = 0, left = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kWindow)) {
      inWindow = std::stoi(m[2]) == dlog && (cls.empty() || m[1] == cls);
      top = std::stoi(m[3]);
      left = std::stoi(m[4]);
      continue;
    }
    if (!inWindow || !std::regex_match(line, m, kElement)) continue;
    const int index = std::stoi(m[1]);
    bool wanted = indexes.empty();
    for (int i : indexes) wanted = wanted || i == index;
    if (!wanted) continue;
    out.push_back({std::int16_t(top + std::stoi(m[2])), std::int16_t(left + std::stoi(m[3])),
                   std::int16_t(top + std::stoi(m[4])), std::int16_t(left + std::stoi(m[5]))});
  }
  return out;
}

inline void ExpectSnapMatchesGolden(const std::string& snap, const std::string& name, const std::vector<OS_RECT>& masks,
                                    double tolerance = 0.002) {
  const std::filesystem::path golden = std::filesystem::path(TAVIK_TESTS_DIR) / "integration" / "goldens" / (name + ".png");
  OS_IMAGE actual;
  ASSERT_TRUE(OS_PNG_READ(snap, &actual)) << snap;
  auto masked = [&](int x, int y) {
    for (const OS_RECT& r : masks)
      if (y >= r.top && y < r.bottom && x >= r.left && x < r.right) return true;
    return false;
  };
  if (std::getenv("UPDATE_GOLDENS")) {
    std::filesystem::create_directories(golden.parent_path());
    ASSERT_TRUE(OS_PNG_WRITE(golden.string(), actual));
    return;
  }
  OS_IMAGE expected;
  ASSERT_TRUE(OS_PNG_READ(golden.string(), &expected)) << "no golden " << golden << "; UPDATE_GOLDENS=1 writes it";
  ASSERT_EQ(expected.width, actual.width) << name;
  ASSERT_EQ(expected.height, actual.height) << name;
  std::size_t compared = 0, changed = 0;
  OS_IMAGE diff = actual;
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(actual.width) + std::size_t(x);
      diff.argb[i] = 0xFFFFFFFFu;
      if (masked(x, y)) continue;
      ++compared;
      const std::uint32_t a = actual.argb[i], e = expected.argb[i];
      bool differs = false;
      for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 0xFF) - int((e >> shift) & 0xFF);
        differs = differs || d > 48 || d < -48;
      }
      if (!differs) continue;
      ++changed;
      diff.argb[i] = 0xFFFF0000u;
    }
  if (double(changed) <= tolerance * double(compared)) return;
  const std::string diffPath = snap.substr(0, snap.size() - 4) + "-diff.png";
  OS_PNG_WRITE(diffPath, diff);
  ADD_FAILURE() << name << ": " << changed << " of " << compared << " pixels differ from " << golden << "; see " << snap
                << " and " << diffPath;
}
