// The appearance and behaviour editor from the program's resource file, run modally on the stopped
// clock and driven turn by turn: its pages' controls, Apply, Defaults, OK and Cancel, what reaches
// the records and the settings files, dropped records and the version page.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "controls/n_rv.h"
#include "controls/n_tb.h"
#include "controls/n_tn.h"
#include "controls_fixture.h"
#include "framework/ft_prefs.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "platform/os_input.h"
#include "ui/qv_apbe_edit.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_fp.h"
#include "ui/qv_pane.h"

namespace {

// A Pascal string carries its length in byte 0 and its characters from byte 1, so p[0] bounds the
// copy and no terminating zero is needed. A null pointer reads as the empty string.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Expected texts are fetched from the same string list as the dialog's, so a reworded resource
// does not break the tests.
std::string Str(i16 item) {
  Str255 s{};
  GET_IND_STRING(s, kQVAPBE_STRINGS, item);
  return S(s);
}

// The steps of one run of the editor: each is called on a later turn of dialog 2021 with the
// editor state; after the last one the dialog ends as the last step left it (or with 0).
using Step = std::function<void(QVWIND* dialog, QVAPBEEDIT* ed)>;
// Global because Turn is a plain function and has no way to reach the fixture. Run fills it before
// the dialog opens.
std::vector<Step> gSteps;
std::vector<std::string> gAlerts;

// The turn number is the index of the step. With two steps, turns 0 and 1 run them and return 0 to
// keep the dialog going, and turn 2 returns 1 because nothing is left. The editor state comes from
// the dialog's userData, so this hook fits that dialog only.
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn >= gSteps.size()) return 1;
  gSteps[turn](w, static_cast<QVAPBEEDIT*>(w->userData));
  return 0;
}

// The standard alert: its message is text field 5; OK ends it.
u8 AlertTurn(QVWIND* w, u32, void*) {
  // The message is copied out before OK is hit, while the alert is certain to be up still.
  Str255 t{};
  QV_ELEMENT_GETVAL_BY_TYPE(w, 5, kQVVAL_PSTR, t);
  gAlerts.push_back(S(t));
  QV_WIND_HIT_ELEMENT(w, 1);
  return 1;
}

// A file that cannot be opened gives an empty vector, not an error. Callers that compare two
// readings should check the size first, or two absent files would count as equal.
std::vector<u8> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// Each test hands the two records below to the editor through Run and then looks at what came
// back. A second Run in the same test starts from whatever the first one left in them.
class ApbeEditTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_DLG_ON_MODAL(kQVAPBE_DIALOG, Turn);
    QV_DLG_ON_MODAL(2004, AlertTurn);
    QV_APBE_APPE_DEFAULT(&appearance);
    QV_APBE_BEHA_DEFAULT(&behavior);
  }
  // The steps hold lambdas that refer to locals of the finished test, so they are dropped here
  // before anything could call them. The application flag lives in a global that outlasts the
  // fixture, so the bit some tests set is cleared for the next one.
  void TearDown() override {
    gSteps.clear();
    gAlerts.clear();
    QV_DLG_ON_MODAL(0, nullptr);
    ap.flags &= ~u32(2);
    ControlsFixture::TearDown();
  }
  // The editor is modal, so this returns only when the dialog has ended: 1 after OK, 0 after
  // Cancel. That is why steps may capture the test's locals by reference.
  u8 Run(std::vector<Step> steps) {
    gSteps = std::move(steps);
    return QV_APBE_EDIT(&appearance, &behavior);
  }
  // The answer changes with every page switch, so ask again after a Select and do not keep the
  // pointer from one step to the next.
  static QVWIND* Page(QVAPBEEDIT* ed) { return QV_PANE_GET_SELECTED_WIND(ed->pane); }
  // A failed ASSERT returns from this helper only. The step that called it carries on, with the
  // old page still selected.
  static void Select(QVAPBEEDIT* ed, u32 page) { ASSERT_TRUE(QV_PANE_SELECT(ed->pane, page, 1)); }
  // The zero start means that an element which does not fill in the value reads as 0.
  static u32 Value32(QVWIND* w, u16 index) {
    u32 v = 0;
    QV_ELEMENT_GETVAL_BY_TYPE(w, index, kQVVAL_U32, &v);
    return v;
  }
  static void SetValue32(QVWIND* w, u16 index, u32 v) { QV_ELEMENT_SETVAL_BY_TYPE(w, index, kQVVAL_U32, &v); }
  static std::string FieldText(QVWIND* w, u16 index) {
    Str255 t{};
    QV_ELEMENT_GETVAL_BY_TYPE(w, index, kQVVAL_PSTR, t);
    return S(t);
  }
  // Hits a button of the dialog's own frame, such as OK or Apply. The index is captured by value
  // because the step runs long after this call has returned.
  static Step Hit(u16 index) {
    return [index](QVWIND* d, QVAPBEEDIT*) { QV_WIND_HIT_ELEMENT(d, i16(index)); };
  }
  // The page is looked up when the step runs, not when the list is built, so the hit lands on the
  // page an earlier step selected.
  static Step HitOnPage(u16 index) {
    return [index](QVWIND*, QVAPBEEDIT* ed) { QV_WIND_HIT_ELEMENT(Page(ed), i16(index)); };
  }
  static u16 HotListTab(QVAPBEEDIT* ed) { return N_TB_GET_TAB_STATE(ed->pane->tabs, kQVAPBE_PAGE_HOTLIST); }
  // Gives the full path for raw byte comparison, "Behavior" becoming Behavior.intel in the
  // settings folder. The preferences reader takes the bare name instead.
  std::string SettingsFile(const char* name) const { return SettingsDir() + "/" + name + ".intel"; }

  QVAPPEARANCE appearance{};
  QVBEHAVIOR behavior{};
};

// ---- the sliders and their labels ----

TEST(ApbeSliders, IdleSpeedAndExtraPassesMapBothWays) {
  // The last field is the position the slider returns to after the round trip. It differs from the
  // first where two positions share one setting.
  struct Case {
    u32 slider;
    u16 idle;
    u32 burst;
    u32 shown;
  };
  // Up to 99 the idle setting is 100 less the position, with no burst: 50 gives 50 and 99 gives 1.
  // Above 100 idle stays at 1 and the excess becomes the burst, so 150 gives 50, until 200 gives
  // idle 0 and burst 100. Position 100 stores the same as 99 and 0 the same as 1, so they come
  // back as 99 and 1.
  const Case cases[] = {{150, 1, 50, 150}, {1, 99, 0, 1}, {50, 50, 0, 50}, {99, 1, 0, 99}, {100, 1, 0, 99},
                        {101, 1, 1, 101}, {199, 1, 99, 199}, {200, 0, 100, 200}, {0, 99, 0, 1}};
  for (const Case& c : cases) {
    // 0xFFFF is not an expected result of any case, so an output that was never written fails the
    // test.
    u16 idle = 0xFFFF;
    u32 burst = 0xFFFF;
    _QV_APBE_SLIDER_TO_IDLE(c.slider, &idle, &burst);
    EXPECT_EQ(idle, c.idle) << c.slider;
    EXPECT_EQ(burst, c.burst) << c.slider;
    EXPECT_EQ(_QV_APBE_IDLE_TO_SLIDER(idle, burst), c.shown) << c.slider;
  }
  // an idle setting of 0 shows as the fastest whatever the burst count
  EXPECT_EQ(_QV_APBE_IDLE_TO_SLIDER(0, 7), 200u);
}

TEST_F(ApbeEditTest, SliderLabelsReadTheirStrings) {
  Str255 t{};
  // The percentage is half the position, 150 reading 75%. The top position shows a word from the
  // string list in place of 100%.
  _QV_APBE_EDIT_APP_SLS_HOOK(150, t);
  EXPECT_EQ(S(t), Str(39) + "75%");
  _QV_APBE_EDIT_APP_SLS_HOOK(200, t);
  EXPECT_EQ(S(t), Str(39) + Str(40));
  // Position 7 reads 4x, yet 200 reads 100x, so the label is not simply half the position plus
  // one. Position 0 has a string of its own.
  _QV_APBE_EDIT_APP_SLB_HOOK(7, t);
  EXPECT_EQ(S(t), Str(42) + "4x");
  _QV_APBE_EDIT_APP_SLB_HOOK(0, t);
  EXPECT_EQ(S(t), Str(42) + Str(43));
  _QV_APBE_EDIT_APP_SLB_HOOK(200, t);
  EXPECT_EQ(S(t), Str(42) + "100x");
  // Str gives an empty string on both sides of a comparison if the resource is absent, so at least
  // one string has to be shown to exist.
  EXPECT_FALSE(Str(39).empty());
}

TEST_F(ApbeEditTest, SlidersStoreAndShowAgain) {
  std::vector<u32> shown;
  ASSERT_EQ(Run({[](QVWIND*, QVAPBEEDIT* ed) {
                   // Elements 8 and 9 of the first page are the idle speed and extra passes
                   // sliders.
                   SetValue32(Page(ed), 8, 150);
                   SetValue32(Page(ed), 9, 7);
                 },
                 Hit(kQVAPBE_OK)}),
            1);
  // Position 150 splits into idle 1 and burst 50. Position 7 is halved and rounded down to 3
  // passes, which is why the second run shows 6 and not 7.
  EXPECT_EQ(behavior.idleSetting, 1);
  EXPECT_EQ(behavior.burstCount, 50u);
  EXPECT_EQ(behavior.extraPasses, 3);
  // This run opens on the records the first one stored, so it checks the way back from settings to
  // sliders.
  ASSERT_EQ(Run({[&](QVWIND*, QVAPBEEDIT* ed) {
                   shown = {Value32(Page(ed), 8), Value32(Page(ed), 9)};
                   QV_WIND_HIT_ELEMENT(Page(ed), 8);  // no press to track: nothing changes
                 },
                 Hit(kQVAPBE_CANCEL)}),
            0);
  EXPECT_EQ(shown, (std::vector<u32>{150, 6}));
}

// ---- pages, Apply, Defaults, OK and Cancel ----

// Every page shown after every other one looks exactly as it does when the whole dialog is erased
// and drawn with that page alone: switching erases the old page inside the view's drawing context.
TEST_F(ApbeEditTest, EachPageShownAfterAnyOtherLooksAsWhenDrawnAfresh) {
  // Six pages, each shown after the five others, make 30 ordered pairs.
  const u32 pages[] = {kQVAPBE_PAGE_APPLICATION, kQVAPBE_PAGE_BEHAVIOUR, kQVAPBE_PAGE_FONTS,
                       kQVAPBE_PAGE_COLOURS,     kQVAPBE_PAGE_HOTLIST,   kQVAPBE_PAGE_VERSION};
  // Copies width * 4 bytes of each row, so padding at the end of a row cannot make two equal
  // pictures differ.
  auto pixels = [](QVWIND* d) {
    OS_SURFACE* s = d->view->window->port;
    std::vector<u8> out;
    for (int y = 0; y < s->height; ++y) out.insert(out.end(), OS_SURF_ROW(s, y), OS_SURF_ROW(s, y) + s->width * 4);
    return out;
  };
  struct Seen {
    u32 before, page;
    std::vector<u8> switched, fresh;
  };
  int width = 0, height = 0;
  // The surface holds four bytes a pixel, the first unused and then red, green and blue. The alpha
  // is set to opaque for the image. Width and height are filled in by the steps, so this works
  // only after the run.
  auto png = [&](const std::vector<u8>& xrgb, const std::string& name) {
    OS_IMAGE img;
    img.width = width;
    img.height = height;
    for (std::size_t i = 0; i + 3 < xrgb.size(); i += 4)
      img.argb.push_back(0xFF000000u | u32(xrgb[i + 1]) << 16 | u32(xrgb[i + 2]) << 8 | xrgb[i + 3]);
    OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), img);
  };
  std::vector<Seen> seen;
  std::vector<Step> steps;
  // An empty step lets one turn of the dialog's loop pass, so the pixels are read on a later turn
  // than the change that caused them.
  const Step settle = [](QVWIND*, QVAPBEEDIT*) {};
  for (u32 page : pages)
    for (u32 before : pages) {
      if (before == page) continue;
      steps.push_back([=](QVWIND*, QVAPBEEDIT* ed) { Select(ed, before); });
      steps.push_back(settle);
      steps.push_back([=](QVWIND*, QVAPBEEDIT* ed) { Select(ed, page); });
      steps.push_back(settle);
      // The page numbers are captured by value, since the loops have ended before any step runs.
      // The rest is captured by reference and outlives the run.
      steps.push_back([&, before, page](QVWIND* d, QVAPBEEDIT*) {
        width = d->view->window->port->width;
        height = d->view->window->port->height;
        seen.push_back({before, page, pixels(d), {}});
        QV_VIEW_UPDATE(d->view);  // the whole dialog erased and drawn anew
      });
      steps.push_back(settle);
      // Completes the entry pushed two steps earlier, so no step in between may add another one.
      steps.push_back([&](QVWIND* d, QVAPBEEDIT*) { seen.back().fresh = pixels(d); });
    }
  steps.push_back(Hit(kQVAPBE_CANCEL));
  ASSERT_EQ(Run(steps), 0);
  ASSERT_EQ(seen.size(), 30u);
  for (const Seen& s : seen) {
    // The loop below indexes both pictures by the size of one, so a difference in size must stop
    // the test first.
    ASSERT_EQ(s.switched.size(), s.fresh.size());
    std::size_t differ = 0;
    // Compares whole pixels, so one that differs in several channels counts once.
    for (std::size_t i = 0; i < s.fresh.size(); i += 4) differ += std::memcmp(&s.fresh[i], &s.switched[i], 4) != 0;
    EXPECT_EQ(differ, 0u) << "page " << s.page << " shown after page " << s.before << "; see " << ArtefactDir();
    if (differ) {
      png(s.switched, "page" + std::to_string(s.page) + "_after" + std::to_string(s.before));
      png(s.fresh, "page" + std::to_string(s.page) + "_fresh");
    }
  }
}

TEST_F(ApbeEditTest, EditsOfAPageLeftForAnotherAreKept) {
  behavior.windowFlags = 0;
  std::vector<u32> order;
  ASSERT_EQ(Run({[&](QVWIND*, QVAPBEEDIT* ed) { order.push_back(QV_PANE_GET_SELECTED(ed->pane)); },
                 [](QVWIND*, QVAPBEEDIT* ed) { Select(ed, kQVAPBE_PAGE_BEHAVIOUR); },
                 HitOnPage(5),  // dragging off
                 [](QVWIND*, QVAPBEEDIT* ed) { Select(ed, kQVAPBE_PAGE_FONTS); },
                 [&](QVWIND*, QVAPBEEDIT* ed) { order.push_back(QV_PANE_GET_SELECTED(ed->pane)); },
                 Hit(kQVAPBE_OK)}),
            1);
  // OK was hit with the fonts page showing, so the check box edit can only have been stored when
  // its page was left.
  EXPECT_EQ(order, (std::vector<u32>{kQVAPBE_PAGE_APPLICATION, kQVAPBE_PAGE_FONTS}));
  EXPECT_EQ(behavior.windowFlags, 32u) << "the check box; the click option shows as checked and stays";
  EXPECT_EQ(QV_CORE_GET_BEHAVIOR()->windowFlags, 0u) << "the editor's records are the ones given";
}

// The same with the mouse: each press is queued and taken by the dialog's loop on its next turn.
TEST_F(ApbeEditTest, ClicksOnTabsAndABoxKeepTheEditOfThePageLeft) {
  behavior.windowFlags = 0;
  // Points are given vertical first, so the mean of top and bottom comes before that of left and
  // right.
  auto centre = [](const QVRECT& r) { return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}; };
  // The release is scripted before the press is queued, so a control that starts tracking on the
  // press finds the button coming up. Old samples are cleared first, or they would be played ahead
  // of it. Points are local to the window and are turned into global ones here.
  auto click = [](QVWIND* w, QVPOINT at) {
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  };
  auto tab = [&](u16 index) {
    return [=](QVWIND* d, QVAPBEEDIT* ed) { click(d, centre(ed->pane->tabs->tabs[index].rect)); };
  };
  std::vector<u32> shown;
  // Notes the selected page before clicking, which proves that the tab click queued by the step
  // before has been handled by now.
  auto element = [&](u16 index, bool onPage) {
    return [=, &shown](QVWIND* d, QVAPBEEDIT* ed) {
      shown.push_back(QV_PANE_GET_SELECTED(ed->pane));
      QVWIND* w = onPage ? Page(ed) : d;
      click(w, centre(QV_ELEMENT_FIND_BY_INDEX(w->elements, index)->rect));
    };
  };
  ASSERT_EQ(Run({tab(1), element(5, true), tab(2), element(kQVAPBE_OK, false)}), 1);
  EXPECT_EQ(shown, (std::vector<u32>{kQVAPBE_PAGE_BEHAVIOUR, kQVAPBE_PAGE_FONTS}));
  EXPECT_EQ(behavior.windowFlags, 32u);
}

TEST_F(ApbeEditTest, DefaultsThenCancelChangeNothing) {
  behavior.logFlags = 0;
  behavior.idleSetting = 40;
  appearance.style = 3;
  // Both files are written first, so there is something on disk for a wrongly stored default to
  // change.
  ASSERT_EQ(QV_APBE_STORE(&appearance, &behavior), 1);
  const std::vector<u8> a = FileBytes(SettingsFile("Appearance"));
  const std::vector<u8> b = FileBytes(SettingsFile("Behavior"));
  // The exact sizes also prove that the files were found, since FileBytes would return nothing
  // otherwise.
  ASSERT_EQ(a.size(), 440u);
  ASSERT_EQ(b.size(), 1416u);
  const QVBEHAVIOR before = behavior;
  bool defaultsShown = false;
  EXPECT_EQ(Run({Hit(kQVAPBE_DEFAULTS),
                 [&](QVWIND*, QVAPBEEDIT* ed) {
                   // Slider position 14 stands for idle 86. The record was opened with idle 40, so
                   // the position must come from Defaults.
                   defaultsShown = QV_ELEMENT_GETVAL(Page(ed), 4) == 1 && Value32(Page(ed), 8) == 14;
                   EXPECT_EQ(ed->behavior.logFlags, 0u) << "the copies stay until the page is stored";
                 },
                 Hit(kQVAPBE_CANCEL)}),
            0);
  EXPECT_TRUE(defaultsShown);
  EXPECT_EQ(std::memcmp(&behavior, &before, sizeof behavior), 0);
  EXPECT_EQ(FileBytes(SettingsFile("Appearance")), a);
  EXPECT_EQ(FileBytes(SettingsFile("Behavior")), b);
}

TEST_F(ApbeEditTest, DefaultsThenOkStoreTheShownPagesDefaultsOnly) {
  behavior.logFlags = 0;
  behavior.idleSetting = 40;
  // This flag and the style below belong to pages that are not shown, so both must come through
  // Defaults and OK as they are.
  behavior.windowFlags = 32;
  appearance.style = 3;
  ASSERT_EQ(Run({Hit(kQVAPBE_DEFAULTS), Hit(kQVAPBE_OK)}), 1);
  // The expected values come from the defaults routine itself, so the test still holds when a
  // default is changed.
  QVBEHAVIOR defaults{};
  QV_APBE_BEHA_DEFAULT(&defaults);
  EXPECT_EQ(behavior.logFlags, defaults.logFlags);
  EXPECT_EQ(behavior.idleSetting, defaults.idleSetting);
  EXPECT_EQ(behavior.windowFlags, 32u) << "the behaviour page was not shown";
  EXPECT_EQ(appearance.style, 3);
  // applied and stored
  QVBEHAVIOR stored{};
  // The record is checked in three places: the one given to the editor, the settings file and the
  // running application.
  ASSERT_EQ(FT_PREFS_READ_C(&stored, sizeof stored, "Behavior"), 1);
  EXPECT_EQ(std::memcmp(&stored, &behavior, sizeof stored), 0);
  EXPECT_EQ(ap.idleSetting, defaults.idleSetting);
}

TEST_F(ApbeEditTest, ApplyEnablesTheHotListTabAtOnce) {
  // With no file flags the hot list tab starts disabled. It is read before the option on element 2
  // is hit, after the hit, and again after Apply.
  behavior.fileFlags = 0;
  std::vector<u16> states;
  ASSERT_EQ(Run({[&](QVWIND*, QVAPBEEDIT* ed) { states.push_back(HotListTab(ed)); }, HitOnPage(2),
                 [&](QVWIND*, QVAPBEEDIT* ed) { states.push_back(HotListTab(ed)); }, Hit(kQVAPBE_APPLY),
                 [&](QVWIND*, QVAPBEEDIT* ed) { states.push_back(HotListTab(ed)); }, Hit(kQVAPBE_CANCEL)}),
            0);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], kNTB_DISABLED);
  EXPECT_EQ(states[1], kNTB_DISABLED) << "only Apply stores the page";
  EXPECT_EQ(states[2], kNTB_NORMAL);
  // Apply reached the tab through the editor's own copy. The caller's record is written on OK, so
  // Cancel still leaves it at 0.
  EXPECT_EQ(behavior.fileFlags, 0u) << "cancelled";
}

TEST_F(ApbeEditTest, TheHotListPageIsTheFilePickersAndListsTheStoredFolders) {
  behavior.fileFlags = 2;  // the framework's own file picker
  // The folders are appended to one record in memory, which is then written in a single call.
  std::vector<u8> record;
  for (const char* path : {"/tmp/Alpha", "/tmp/Beta"})
    ASSERT_TRUE(QV_FP_HOTLIST_APPEND(&record, reinterpret_cast<const u8*>(path), u32(std::strlen(path))));
  ASSERT_TRUE(QV_FP_HOTLIST_WRITE(record));
  u32 rows = 0;
  ASSERT_EQ(Run({[&](QVWIND*, QVAPBEEDIT* ed) {
                   Select(ed, kQVAPBE_PAGE_HOTLIST);
                   QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(Page(ed)->elements, 1);
                   // controlState is a row view only when the element is of that kind. For another
                   // kind, or no element, rows stays 0 and the check below fails without a bad
                   // cast.
                   if (e && e->kind == kQVELEM_ROWVIEW) rows = static_cast<NROWVIEW*>(e->controlState)->rowCount;
                 },
                 Hit(kQVAPBE_CANCEL)}),
            0);
  EXPECT_EQ(rows, 2u);
}

TEST_F(ApbeEditTest, AnOptionForTheNextStartShowsTheNoticeOnOk) {
  ap.flags |= 2;  // the log option can be changed
  // The same edit is made twice, ended by Cancel and then by OK, to show that the notice belongs
  // to storing the change and not to ticking the box.
  ASSERT_EQ(Run({HitOnPage(3), Hit(kQVAPBE_CANCEL)}), 0);
  EXPECT_TRUE(gAlerts.empty());
  EXPECT_EQ(behavior.logFlags & 1, 0u);
  ASSERT_EQ(Run({HitOnPage(3), Hit(kQVAPBE_OK)}), 1);
  EXPECT_EQ(gAlerts, (std::vector<std::string>{Str(33)}));
  EXPECT_EQ(behavior.logFlags & 1, 1u);
  QVBEHAVIOR stored{};
  ASSERT_EQ(FT_PREFS_READ_C(&stored, sizeof stored, "Behavior"), 1);
  EXPECT_EQ(stored.logFlags & 1, 1u);
  // a new time-code format (element 7, a pop-up) takes effect at the next start too
  gAlerts.clear();
  ASSERT_EQ(Run({[](QVWIND*, QVAPBEEDIT* ed) {
                   QVWIND* page = Page(ed);
                   // The pop-up counts its items from 1 and the record counts from 0, so item 4 is
                   // stored as 3. Setting the value is followed by the value message, sent by hand
                   // in place of a user's choice.
                   SetValue32(page, 7, 4);  // the fourth format
                   _QV_WIND_CALL(page, kQVWIND_MSG_VALUE, 1, 7, QV_ELEMENT_FIND_BY_INDEX(page->elements, 7), 0);
                 },
                 Hit(kQVAPBE_OK)}),
            1);
  EXPECT_EQ(gAlerts, (std::vector<std::string>{Str(33)}));
  EXPECT_EQ(behavior.timeCodeFormat, 3u);
  // a change of something else asks for no notice
  gAlerts.clear();
  // The records still carry the log option and the format from the runs above. The notice
  // therefore depends on a change made in this run, not on those options being set.
  ASSERT_EQ(Run({HitOnPage(4), Hit(kQVAPBE_OK)}), 1);
  EXPECT_TRUE(gAlerts.empty());
}

TEST_F(ApbeEditTest, TheLogOptionFollowsTheApplicationFlag) {
  // The first entry is read with the application flag clear and the second with it set. Both runs
  // are cancelled, so only the flag differs between them.
  std::vector<u8> enabled;
  Step look = [&](QVWIND*, QVAPBEEDIT* ed) { enabled.push_back(QV_ELEMENT_GETSTATE(Page(ed), 3)); };
  Run({look, Hit(kQVAPBE_CANCEL)});
  ap.flags |= 2;
  Run({look, Hit(kQVAPBE_CANCEL)});
  EXPECT_EQ(enabled, (std::vector<u8>{0, 1}));
}

TEST_F(ApbeEditTest, TheVersionPageShowsTheBuild) {
  std::vector<std::string> texts;
  Run({[](QVWIND*, QVAPBEEDIT* ed) { Select(ed, kQVAPBE_PAGE_VERSION); },
       [&](QVWIND*, QVAPBEEDIT* ed) {
         // The fields are read one turn after the page is selected.
         for (u16 i = 1; i <= 5; ++i) texts.push_back(FieldText(Page(ed), i));
       },
       Hit(kQVAPBE_CANCEL)});
  ASSERT_EQ(texts.size(), 5u);
  ASSERT_EQ(texts[0].size(), 12u);
  for (char c : texts[0]) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << texts[0];
  EXPECT_EQ(texts[0].substr(0, 2), "20");
  for (const std::string& t : texts) EXPECT_FALSE(t.empty());
  // The second field must match what the version routine reports, so the page and the routine
  // share one source.
  EXPECT_EQ(texts[1], QV_APBE_VERSION()->branch);
}

TEST_F(ApbeEditTest, FontSizesAndNamesReachTheCopy) {
  ASSERT_EQ(Run({[](QVWIND*, QVAPBEEDIT* ed) { Select(ed, kQVAPBE_PAGE_FONTS); },
                 [](QVWIND*, QVAPBEEDIT* ed) {
                   QVWIND* p = Page(ed);
                   // 11 lies within the field's range and is kept as it is; 99 lies above it and
                   // is cut to the limit.
                   f32 size = 11, tooBig = 99;
                   QV_ELEMENT_SETVAL_BY_TYPE(p, 1, kQVVAL_F32, &size);
                   QV_ELEMENT_SETVAL_BY_TYPE(p, 5, kQVVAL_F32, &tooBig);  // the field keeps 48 at most
                   Str255 name{};
                   QV_PSTR_FROM_C(name, "Courier");
                   QV_ELEMENT_SETVAL_BY_TYPE(p, 8, kQVVAL_PSTR, name);
                 },
                 Hit(kQVAPBE_OK)}),
            1);
  // Size field n lands in entry n - 1, so fields 1 and 5 are read from entries 0 and 4. Element 8
  // is the third font name.
  EXPECT_EQ(appearance.fontSizes[0], 11);
  EXPECT_EQ(appearance.fontSizes[4], 48);
  EXPECT_EQ(S(appearance.fontNames[2]), "Courier");
  EXPECT_EQ(S(ap.appearance.fontNames[2]), "Courier") << "applied";
}

// ---- the colours page: presets and dropped records ----

TEST(ApbeDrops, OnlyWholeRecordsAreTakenAndChecked) {
  QVAPPEARANCE record{};
  QV_APBE_APPE_DEFAULT(&record);
  record.style = 4;
  QVAPPEARANCE out{};
  EXPECT_TRUE(_QV_APBE_TAKE_DROP(&record, 440, &out));
  EXPECT_EQ(std::memcmp(&out, &record, 440), 0);
  // The size must match exactly: one byte short, one byte over, nothing at all and far too much
  // are each refused.
  for (u32 size : {0u, 439u, 441u, 1000u}) EXPECT_FALSE(_QV_APBE_TAKE_DROP(&record, size, &out)) << size;
  EXPECT_FALSE(_QV_APBE_TAKE_DROP(nullptr, 440, &out));
  // A record of the right size with bad contents is taken but corrected: a name length of 200 is
  // cut to 63, and style 9 falls back to 1.
  record.fontNames[1][0] = 200;
  record.style = 9;
  ASSERT_TRUE(_QV_APBE_TAKE_DROP(&record, 440, &out));
  EXPECT_EQ(out.fontNames[1][0], 63);
  EXPECT_EQ(out.style, 1);
}

TEST_F(ApbeEditTest, ADropOrAPresetChangesThePageButNotTheCopy) {
  appearance.style = 1;
  appearance.flags = 1;
  // Starts as a copy of the given record, so that only the style and the flags can account for
  // what changes on the page.
  QVAPPEARANCE dropped = appearance;
  dropped.style = 2;
  dropped.flags = 32;
  std::vector<u8> record(440);
  std::memcpy(record.data(), &dropped, 440);
  struct Seen {
    u32 style;
    u16 systemHilite, managed;
    u32 copyStyle;
  };
  std::vector<Seen> seen;
  // Builds a step that sends the page a drop message with one flavour. The flavour is a local of
  // that step, so it is valid only during the call. The bytes are always the full record; only the
  // stated size varies.
  auto drop = [&record](u32 size) {
    return [&record, size](QVWIND*, QVAPBEEDIT* ed) {
      QVWIND* p = Page(ed);
      QVDRAGFLAVOR f{};
      f.type = kQVAPBE_FLAVOUR;
      f.data = record.data();
      f.size = size;
      _QV_WIND_CALL(p, kQVDRAG_MSG_DROP, 1, 1, QV_ELEMENT_FIND_BY_INDEX(p->elements, 1), std::uintptr_t(&f));
    };
  };
  // Reads the page's controls and the editor's copy side by side, as the test is about the two
  // drifting apart until OK.
  Step look = [&](QVWIND*, QVAPBEEDIT* ed) {
    QVWIND* p = Page(ed);
    seen.push_back({Value32(p, 25), QV_ELEMENT_GETVAL(p, 30), QV_ELEMENT_GETVAL(p, 36), ed->appearance.style});
  };
  ASSERT_EQ(Run({[](QVWIND*, QVAPBEEDIT* ed) { Select(ed, kQVAPBE_PAGE_COLOURS); }, look, drop(439), look, drop(440),
                 look,
                 [](QVWIND*, QVAPBEEDIT* ed) {
                   QVWIND* p = Page(ed);
                   _QV_WIND_CALL(p, kQVWIND_MSG_CONTEXT_ITEM, 5, 1, QV_ELEMENT_FIND_BY_INDEX(p->elements, 1), 0);
                 },
                 look, Hit(kQVAPBE_OK)}),
            1);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].style, 1u);
  EXPECT_EQ(seen[1].style, 1u) << "a record one byte short is refused";
  EXPECT_EQ(seen[2].style, 2u);
  // Flags 1 are replaced by 32, so element 30 goes off and element 36 comes on: the drop replaces
  // the flags and does not add to them.
  EXPECT_EQ(seen[2].systemHilite, 0);
  EXPECT_EQ(seen[2].managed, 1);
  EXPECT_EQ(seen[2].copyStyle, 1u) << "the copy changes only when the page is stored";
  EXPECT_EQ(seen[3].style, 6u) << "preset 5 is the granite style";
  EXPECT_EQ(appearance.style, 6);
}

TEST_F(ApbeEditTest, ColourPickersShowAndStoreTheirColours) {
  appearance.textColour = OS_RGB{1000, 2000, 3000};
  appearance.style = 2;
  std::vector<u32> shown;
  std::vector<u8> enabled;
  ASSERT_EQ(Run({[](QVWIND*, QVAPBEEDIT* ed) { Select(ed, kQVAPBE_PAGE_COLOURS); },
                 [&](QVWIND*, QVAPBEEDIT* ed) {
                   QVWIND* p = Page(ed);
                   for (u16 field : {6, 7, 8}) shown.push_back(u32(QV_ELEMENT_GETVAL(p, field)));
                   // style 2: the face picker is off, colour F's on
                   enabled = {QV_ELEMENT_GETSTATE(p, 35), QV_ELEMENT_GETSTATE(p, 26)};
                   // A colour value is passed as three 16-bit parts in the order red, green, blue.
                   u16 tooltip[3] = {10, 20, 30};
                   QV_ELEMENT_SETVAL_BY_TYPE(p, 21, kQVVAL_COLOUR, tooltip);
                 },
                 Hit(kQVAPBE_OK)}),
            1);
  EXPECT_EQ(enabled, (std::vector<u8>{0, 1}));
  // The text colour was only shown, never set, so it must pass through its picker and OK without
  // being rounded.
  EXPECT_EQ(appearance.textColour.red, 1000);
  EXPECT_EQ(appearance.textColour.blue, 3000);
  EXPECT_EQ(appearance.tooltipColour.red, 10);
  EXPECT_EQ(appearance.tooltipColour.green, 20);
  EXPECT_EQ(appearance.tooltipColour.blue, 30);
  ASSERT_EQ(shown.size(), 3u);
}

}  // namespace
