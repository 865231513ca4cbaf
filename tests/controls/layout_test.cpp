// Every layout of the program's resource file laid out in the real text layer's fonts (DejaVu at
// the appearance's sizes): each dialog as its item list builds it, each other item list in a window
// of its own, the settings dialog around the time-lock panel and the appearance editor's pages as
// their owners build them. No text may run outside its item or window, and no two items may draw
// over each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controls_fixture.h"
#include "framework/pp.h"
#include "framework/qv_apbe.h"
#include "framework/res.h"
#include "platform/os_res.h"
#include "platform/os_text.h"
#include "ui/layout_check.h"
#include "ui/qv_apbe_edit.h"
#include "ui/qv_dlg.h"
#include "ui/qv_pane.h"

namespace {

u32 PlainHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

class LayoutTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  static bool DejaVu() { return OS_TEXT_FAMILY_NUMBER("Geneva") > 0 && OS_TEXT_FAMILY_NUMBER("Chicago") > 0; }
  // Every resource of the program's resource file.
  static std::vector<OS_RESOURCE> Resources() {
    std::vector<OS_RESOURCE> out;
    const std::string path = OS_RES_PATH(OS_RES_CURRENT());
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(OS_RES_PARSE(bytes.data(), bytes.size(), &out)) << path;
    return out;
  }
  // The window as it looks, beside the test's other artefacts.
  static void WriteArtefact(QVWIND* w, const std::string& name) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  // The overlaps the resource texts mark as meant, in comment lines of the form
  // "# layout meant: DITL 2025 items 35 3, 5 7".
  static std::vector<LayoutMeant> Meant() {
    std::vector<LayoutMeant> out;
    const std::filesystem::path dir = std::filesystem::path(TAVIK_TESTS_DIR).parent_path() / "resources";
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      if (f.path().extension() != ".rtx") continue;
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);) {
        const std::string mark = "# layout meant: DITL ";
        if (line.rfind(mark, 0) != 0) continue;
        std::istringstream words(line.substr(mark.size()));
        u16 ditl = 0;
        std::string items;
        words >> ditl >> items;
        for (std::string pair; std::getline(words, pair, ',');) {
          std::istringstream p(pair);
          u16 a = 0, b = 0;
          if (p >> a >> b) out.push_back({ditl, a, b});
        }
      }
    }
    return out;
  }
  static void Report(std::string* all, const std::string& what, const std::vector<std::string>& problems) {
    if (!problems.empty()) *all += what + ":\n" + LayoutReport(problems);
  }
};

TEST_F(LayoutTest, EveryDialogAndItemListFitsItsText) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::vector<OS_RESOURCE> resources = Resources();
  const std::vector<LayoutMeant> meant = Meant();
  ASSERT_FALSE(meant.empty()) << "the marks of the resource texts were not found";
  std::set<i16> dialogLists;
  std::string report;
  int dialogs = 0, lists = 0;
  for (const OS_RESOURCE& r : resources) {
    if (r.type != FOURCC("DLOG")) continue;
    QVWIND* w = QV_WIND_NEW_EXT(u16(r.id), 0, PlainHook, nullptr, 0, nullptr, 0);
    ASSERT_NE(w, nullptr) << "DLOG " << r.id;
    dialogLists.insert(i16(w->ditlId));
    QV_WIND_SHOW(w);
    Drain();
    Report(&report, "DLOG " + std::to_string(r.id), LayoutProblems(w, {}, meant));
    QV_WIND_KILL(w);
    ++dialogs;
  }
  for (const OS_RESOURCE& r : resources) {
    if (r.type != FOURCC("DITL") || dialogLists.count(r.id)) continue;
    // a window that holds the list's items with a margin
    QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, PlainHook, nullptr, 0, nullptr, 0);
    ASSERT_NE(w, nullptr);
    const u16 n = QV_WIND_APPEND_DITL_EXTENDED(w, nullptr, 0, r.id, 1);
    i16 bottom = 0, right = 0;
    for (QVELEMENT* e = w->elements; e; e = e->next) {
      bottom = std::max(bottom, e->rect.bottom);
      right = std::max(right, e->rect.right);
    }
    QV_VIEW_SET_SIZE(w->view, u16(right + 10), u16(bottom + 10), 0);
    QV_WIND_SHOW(w);
    Drain();
    if (n) Report(&report, "DITL " + std::to_string(r.id), LayoutProblems(w, {}, meant));
    QV_WIND_KILL(w);
    ++lists;
  }
  EXPECT_GT(dialogs, 10);
  EXPECT_GT(lists, 10);
  EXPECT_EQ(report, "");
}

// The settings dialog as the server opens it: the time-lock panel alone (its list hidden) and
// beside a second panel (the list shown); the panel's items stay inside the panel frame.
TEST_F(LayoutTest, TheSettingsDialogAroundTheTimeLockPanel) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  for (int panels = 1; panels <= 2; ++panels) {
    PPDIALOG* d = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09Settings:"));
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < panels; ++i)
      ASSERT_TRUE(PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x09Time Lock"), 4570, 0,
                               [](QVWIND*, i16, u16, u16, QVELEMENT*, std::uintptr_t, void*) -> u32 { return 0; },
                               nullptr, FOURCC("TMAN")));
    static std::vector<std::string> problems;
    problems = {"the dialog did not open"};
    QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* w, u32, void*) -> u8 {
      QVRECT frame{};
      const QVELEMENT* f = QV_ELEMENT_FIND_BY_INDEX(w->elements, kPP_FRAME);
      if (f) frame = f->rect;
      problems = LayoutProblems(w, {{w, frame, 1, kPP_LAST_PANEL_ITEM}});
      QV_WIND_HIT_ELEMENT(w, kPP_CANCEL);
      return 1;
    });
    PP_HANDLE_PANEL(d);
    PP_KILL(d);
    EXPECT_EQ(LayoutReport(problems), "") << panels << " panels";
  }
}

// Each page of the appearance and behaviour editor as the editor builds it, inside the pane's area.
TEST_F(LayoutTest, TheAppearanceEditorsPages) {
  if (!DejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
  static std::vector<u32> pages;
  static std::string report;
  pages = {kQVAPBE_PAGE_APPLICATION, kQVAPBE_PAGE_BEHAVIOUR, kQVAPBE_PAGE_FONTS,
           kQVAPBE_PAGE_COLOURS,     kQVAPBE_PAGE_HOTLIST,   kQVAPBE_PAGE_VERSION};
  report.clear();
  QV_DLG_ON_MODAL(kQVAPBE_DIALOG, [](QVWIND* w, u32 turn, void*) -> u8 {
    auto* ed = static_cast<QVAPBEEDIT*>(w->userData);
    // even turns show a page, odd ones check it once it is drawn
    if (turn / 2 >= pages.size()) {
      QV_WIND_HIT_ELEMENT(w, kQVAPBE_CANCEL);
      return 1;
    }
    const u32 page = pages[turn / 2];
    if (turn % 2 == 0) {
      QV_PANE_SELECT(ed->pane, page, 1);
      return 0;
    }
    const std::vector<std::string> p =
        LayoutProblems(w, {{QV_PANE_GET_SELECTED_WIND(ed->pane), ed->pane->area}}, Meant());
    if (!p.empty()) {
      report += "page " + std::to_string(page) + ":\n" + LayoutReport(p);
      WriteArtefact(w, "page" + std::to_string(page));
    }
    return 0;
  });
  QVAPPEARANCE a{};
  QVBEHAVIOR b{};
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  QV_APBE_EDIT(&a, &b);
  EXPECT_EQ(report, "");
}

}  // namespace
