// The file layer's pickers on the real window layer: they show the framework's picker (dialog
// 2099) only while the behaviour settings ask for it and a user interface exists, and answer what
// the user chose there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "ui/qv_dlg.h"
#include "ui/qv_fp.h"

namespace fs = std::filesystem;

namespace {

// Drives the picker from inside its own modal dialog. Turn is registered for dialog kQVFP_DLOG and
// passes each turn to the step a test stored in gStep, which reads the picker's state, selects a
// row and hits a button. A step must be in place before FT_GET_DIRECTORY, FT_SFOPEN or FT_SFSAVE
// is called, since the choice is made while that call runs; what the step saw comes back through
// captured locals, the user's choice through the spec.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Some steps capture a test's locals by reference, so a step must not run once those locals are
// gone. The loop over file types installs a new one on each pass, and TearDown empties it.
std::function<void(QVWIND*, u32)> gStep;
u32 gOpened = 0;
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn == 0) ++gOpened;
  // From turn 100 on the dialog is ended with 0, so a step that never hits a button cannot keep
  // the test waiting.
  if (turn >= 100) QV_DLG_DONE(w, 0);
  else if (gStep) gStep(w, turn);
  return 0;
}

class FilePickerCallTest : public ControlsFixture {
 protected:
  std::string root;
  u32 savedFlags = 0;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    FT_PICKER_TEST_RESET();
    root = home + "/tree";
    fs::create_directories(root + "/Alpha");
    fs::create_directories(root + "/Beta");
    std::ofstream(root + "/notes.txt") << "x";
    std::ofstream(root + "/clip.mov") << "x";
    std::ofstream(root + "/song.aiff") << "x";
    // The tests pass an empty spec or the root itself, so the listing they expect depends on the
    // picker starting in this default folder.
    gDEFAULT_DIR = Folder(root);
    // The settings live in a global that outlasts the test, and each test overwrites them;
    // TearDown puts this value back.
    savedFlags = gCORE->behavior.fileFlags;
    gOpened = 0;
    QV_DLG_ON_MODAL(kQVFP_DLOG, Turn);
  }
  void TearDown() override {
    gStep = nullptr;
    gCORE->behavior.fileFlags = savedFlags;
    ap.flags &= ~kAP_NO_UI;
    QV_DLG_ON_MODAL(0, nullptr);
    gDEFAULT_DIR = QVFSSPEC{};
    ControlsFixture::TearDown();
  }
  static QVFSSPEC Folder(const std::string& path) {
    QVFSSPEC f{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &f, 1)) << path;
    return f;
  }
  static std::string HostOf(const QVFSSPEC& spec) {
    std::string p;
    // The marker makes a spec without a host path fail a comparison with readable text.
    return FT_SPEC_TO_HOST_PATH(&spec, &p) ? p : "<none>";
  }
  static QVFPSTATE* State(QVWIND* w) { return static_cast<QVFPSTATE*>(w->userData); }
  static std::vector<std::string> Names(QVWIND* w) {
    std::vector<std::string> out;
    for (u16 i = 0; i < State(w)->count; ++i) out.push_back(S(State(w)->specs[i].name));
    return out;
  }
  // Takes the name's position in the picker's specs as the row number, so row i of the list (item
  // 5) must show specs[i]. The picker's hook is then called directly with message 34 for that
  // item, in place of a mouse click. A name that is not listed fails the test and leaves the
  // selection as it was.
  static void Select(QVWIND* w, const std::string& name) {
    const auto n = Names(w);
    for (u32 i = 0; i < n.size(); ++i)
      if (n[i] == name) {
        QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 5);
        N_RV_SELECT_ITEM(static_cast<NROWVIEW*>(e->controlState), i);
        _QV_FP_WIND_HOOK(w, 34, 0, 5, nullptr, 0, w->userData);
        return;
      }
    ADD_FAILURE() << name << " is not listed";
  }
  static std::string NameField(QVWIND* w) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 8);
    if (!e || e->kind != kQVELEM_TEXTFIELD) return "<no field>";
    Str255 t{};
    N_TN_GETTEXT(static_cast<NTEXTFIELD*>(e->controlState), t);
    return S(t);
  }
};

TEST_F(FilePickerCallTest, WithoutTheFrameworkPickerOrWithoutWindowsEveryPickerAnswersNoneAndShowsNothing) {
  const u32 types[] = {FOURCC("TEXT")};
  gStep = [](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 1); };  // would confirm, were it shown
  const struct {
    const char* what;
    u32 fileFlags;
    bool noUi;
  } kCases[] = {
      {"picker off", 0, false},
      {"only the editor option", 1, false},
      {"picker on, no user interface", 2, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    gCORE->behavior.fileFlags = c.fileFlags;
    if (c.noUi) ap.flags |= kAP_NO_UI;
    QVFSSPEC spec = Folder(root);
    const QVFSSPEC before = spec;
    EXPECT_EQ(FT_GET_DIRECTORY(&spec), 0);
    EXPECT_EQ(FT_SFOPEN(&spec, nullptr, types, 1), 0);
    // The literal is split because C is a hex digit: joined, the escape would read as \x04C and
    // the length byte would be lost.
    EXPECT_EQ(FT_SFSAVE(&spec, reinterpret_cast<ConstStringPtr>("\x04" "Copy")), 0);
    EXPECT_EQ(gOpened, 0u) << "no picker was shown";
    EXPECT_EQ(std::memcmp(&spec, &before, sizeof spec), 0) << "the caller's spec is left alone";
    // Cleared on each pass, so the flag set by one case does not reach the next.
    ap.flags &= ~kAP_NO_UI;
  }
}

TEST_F(FilePickerCallTest, TheFolderPickerShowsItsPromptAndAnswersTheFolderChosen) {
  gCORE->behavior.fileFlags = 2;
  std::string prompt;
  u32 mode = 99;
  gStep = [&](QVWIND* w, u32 turn) {
    // Acts on turn 0 only; a further turn must not select or confirm a second time.
    if (turn) return;
    prompt = S(State(w)->prompt);
    mode = State(w)->mode;
    Select(w, "Beta");
    QV_WIND_HIT_ELEMENT(w, 1);
  };
  QVFSSPEC spec{};
  ASSERT_EQ(FT_GET_DIRECTORY(&spec), 1);
  EXPECT_EQ(gOpened, 1u);
  EXPECT_EQ(prompt, "Choose a folder:") << "string list 2052, item 4";
  EXPECT_EQ(mode, kQVFP_SELECT_DIRECTORY);
  EXPECT_EQ(HostOf(spec), root + "/Beta");

  // cancelled: answers 0 and keeps the spec
  gStep = [](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, 2); };
  // The spec still holds Beta from the first call, so a cancel that emptied it would show up here.
  const QVFSSPEC before = spec;
  EXPECT_EQ(FT_GET_DIRECTORY(&spec), 0);
  EXPECT_EQ(std::memcmp(&spec, &before, sizeof spec), 0);
}

TEST_F(FilePickerCallTest, TheFilePickerListsOnlyTheAskedTypesAndTheStorePickerProposesTheName) {
  gCORE->behavior.fileFlags = 2;
  const struct {
    const char* what;
    std::vector<u32> types;
    std::vector<std::string> listed;
  } kCases[] = {
      {"no types: any file", {}, {"Alpha", "Beta", "clip.mov", "notes.txt", "song.aiff"}},
      {"one type", {FOURCC("TEXT")}, {"Alpha", "Beta", "notes.txt"}},
      {"two types", {FOURCC("TEXT"), FOURCC("AIFF")}, {"Alpha", "Beta", "notes.txt", "song.aiff"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> listed;
    gStep = [&](QVWIND* w, u32 turn) {
      if (turn) return;
      listed = Names(w);
      Select(w, "notes.txt");
      QV_WIND_HIT_ELEMENT(w, 1);
    };
    QVFSSPEC spec{};
    ASSERT_EQ(FT_SFOPEN(&spec, reinterpret_cast<ConstStringPtr>("\x04Open"), c.types.empty() ? nullptr : c.types.data(),
                        i16(c.types.size())),
              1);
    // Compares the order as well as the names: the files were created as notes, clip, song but are
    // expected alphabetically. The folders stay listed under a type filter, so the user can still
    // move through the tree.
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(HostOf(spec), root + "/notes.txt");
  }

  std::string proposed;
  u32 mode = 99;
  gStep = [&](QVWIND* w, u32 turn) {
    if (turn) return;
    proposed = NameField(w);
    mode = State(w)->mode;
    QV_WIND_HIT_ELEMENT(w, 1);
  };
  QVFSSPEC spec{};
  // The length byte 0x0A counts the ten characters of Export.txt. SetUp creates no such file, so
  // the spec must name a path that the tree did not hold.
  ASSERT_EQ(FT_SFSAVE(&spec, reinterpret_cast<ConstStringPtr>("\x0A" "Export.txt")), 1);
  EXPECT_EQ(mode, kQVFP_STORE_FILE);
  EXPECT_EQ(proposed, "Export.txt");
  EXPECT_EQ(HostOf(spec), root + "/Export.txt");
}

}  // namespace
