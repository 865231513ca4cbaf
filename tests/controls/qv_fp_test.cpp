// The framework's file picker over a folder tree the test writes: the three modes confirmed and
// cancelled turn by turn with clicks, keys and pop-up choices through the dialog's own hook; the
// name fixes, the filters, new folders through the scripted text prompt, and the hot list's record
// and page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/n_pu.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/qv_app.h"
#include "framework/res.h"
#include "platform/os_folders.h"
#include "platform/os_input.h"
#include "ui/qv_dlg.h"
#include "ui/qv_fp.h"
#include "ui/qv_pane.h"

namespace fs = std::filesystem;

namespace {

// The first byte holds the length and the text follows it, so the result is built from p + 1 with
// p[0] characters. A null pointer reads as an empty string.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Holds a C string as a length-prefixed string for the length of one call. The pointer it converts
// to points into the object itself, so a temporary P may be passed as an argument but its pointer
// must not be kept past that statement.
struct P {
  Str255 s;
  explicit P(const std::string& c) { QV_PSTR_FROM_C(s, c.c_str()); }
  operator StringPtr() { return s; }
};

// The running test's step, called by Turn with the dialog window and the turn number. The steps
// capture the test's locals by reference, so a step may only run while that test body is still
// active.
std::function<void(QVWIND*, u32)> gStep;
u8 Turn(QVWIND* w, u32 turn, void*) {
  // Ends a dialog that no step has closed by turn 200, so a failed step gives a failed expectation
  // instead of a test that hangs.
  if (turn >= 200) QV_DLG_DONE(w, 0);
  else if (gStep) gStep(w, turn);
  return 0;
}

std::string gPromptAnswer;  // what the new-folder prompt is answered with ("" cancels it)
// Answers the new-folder prompt on its first turn, so the click that opened the prompt comes back
// with the answer already given.
u8 PromptTurn(QVWIND* w, u32, void*) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 4);  // the prompt's text field
  // An element 4 that is missing or not a text field ends the prompt in the same way as an empty
  // answer, which keeps the cast below valid.
  if (gPromptAnswer.empty() || !e || e->kind != kQVELEM_TEXTFIELD) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  N_TN_SETTEXT(static_cast<NTEXTFIELD*>(e->controlState), P(gPromptAnswer));
  QV_WIND_HIT_ELEMENT(w, 1);
  return 1;
}

class FilePickerTest : public ControlsFixture {
 protected:
  std::string root;  // the tree: root/{Alpha/,Beta/Inner/,.hidden,notes.txt,clip.mov,.dotdir/}

  // The tree has to be on disk before Folder(root) turns its path into a spec. The prompt's hook
  // is set here for every test, while the picker's own hook is set by Drive under a different
  // dialog number.
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    root = home + "/tree";
    fs::create_directories(root + "/Alpha");
    fs::create_directories(root + "/Beta/Inner");
    fs::create_directories(root + "/.dotdir");
    Write(root + "/.hidden");
    Write(root + "/notes.txt");
    Write(root + "/clip.mov");
    // The picker opens in gDEFAULT_DIR, so each test starts in the tree unless it sets another
    // folder first.
    gDEFAULT_DIR = Folder(root);
    QV_DLG_ON_MODAL(kQVSTDDLG_STRING, PromptTurn);
    gPromptAnswer.clear();
  }
  void TearDown() override {
    // The stored step refers to locals of a test body that has already returned, so it is dropped
    // before anything else can run it.
    gStep = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    gDEFAULT_DIR = QVFSSPEC{};
    // One test points the desktop folder into its own home. The environment belongs to the whole
    // process, so the setting would otherwise reach later tests.
    unsetenv("XDG_DESKTOP_DIR");
    ControlsFixture::TearDown();
  }
  // The temporary stream is destroyed at the end of the statement, which closes the file, so the
  // file is complete on disk when this returns.
  static void Write(const std::string& path) { std::ofstream(path) << "x"; }
  // Uses EXPECT because the fatal ASSERT forms cannot be used in a function that returns a value.
  // After a failure the caller still gets a spec and goes on with it.
  static QVFSSPEC Folder(const std::string& path) {
    QVFSSPEC f{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &f, 1)) << path;
    return f;
  }
  static std::string HostOf(const QVFSSPEC& spec) {
    std::string p;
    // The marker equals no real host path, so a spec that cannot be converted shows up as a plain
    // mismatch in the comparison.
    return FT_SPEC_TO_HOST_PATH(&spec, &p) ? p : "<none>";
  }
  // Sets the step for the next picker. Call it before the picker is opened, since the modal call
  // returns only when the dialog is done; a second Drive replaces the first step.
  static void Drive(std::function<void(QVWIND*, u32)> step) {
    gStep = std::move(step);
    QV_DLG_ON_MODAL(kQVFP_DLOG, Turn);
  }
  static QVFPSTATE* State(QVWIND* w) { return static_cast<QVFPSTATE*>(w->userData); }
  // Copies the names out of the state, so a list taken before a folder change or a relisting can
  // still be compared afterwards.
  static std::vector<std::string> Names(QVWIND* w) {
    std::vector<std::string> out;
    const QVFPSTATE* s = State(w);
    for (u16 i = 0; i < s->count; ++i) out.push_back(S(s->specs[i].name));
    return out;
  }
  static NROWVIEW* List(QVWIND* w) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 5);
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  // The index into the state's specs also serves as the row number in the list view, so this
  // relies on both having the same order. Returns -1 if the name is not listed.
  static i32 Row(QVWIND* w, const std::string& name) {
    const auto n = Names(w);
    for (size_t i = 0; i < n.size(); ++i)
      if (n[i] == name) return i32(i);
    return -1;
  }
  static void Select(QVWIND* w, const std::string& name) {
    const i32 r = Row(w, name);
    // A failed ASSERT leaves only this helper. The calling step carries on with whatever was
    // selected before.
    ASSERT_GE(r, 0) << name;
    N_RV_SELECT_ITEM(List(w), u32(r));
    // The selection is set from code, so the message for list element 5 is sent to the dialog's
    // hook by hand; that is where the picker brings its buttons and name field up to date.
    _QV_FP_WIND_HOOK(w, 34, 0, 5, nullptr, 0, w->userData);
  }
  // The hot-list page as the appearance and behaviour editor shows it: a page of a pane set.
  QVPANE* pane = nullptr;
  QVWIND* container = nullptr;
  // Builds a window with one user element and puts the hot-list page into it as page 5 of a pane
  // without tabs. The pane and its window stay in the fixture's members, so each call needs a
  // HotPageClose.
  QVWIND* HotPage() {
    QVWIND* w = container = Window(420, 260);
    const QVRECT r{0, 0, 240, 400};
    QV_ELEMENT_ADD(w, kQVELEM_USER, 1, &r, 0, nullptr, 0);
    pane = QV_PANE_NEW(w, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
    EXPECT_NE(pane, nullptr);
    EXPECT_TRUE(QV_PANE_ADD(pane, nullptr, 5, kQVFP_HOTLIST_PAGE, 0, _QV_FP_HOTLIST_PANEL, nullptr));
    EXPECT_TRUE(QV_PANE_SELECT(pane, 5, 0));
    return QV_PANE_GET_SELECTED_WIND(pane);
  }
  void HotPageClose() {
    // The pane sits on an element of the container window, so it goes first, while that window
    // still exists.
    QV_PANE_KILL(pane);
    pane = nullptr;
    QV_WIND_KILL(container);
    container = nullptr;
  }
  static bool Enabled(QVWIND* w, u16 index) { return QV_ELEMENT_GETSTATE(w, index) != 0; }
  static void Click(QVWIND* w, QVPOINT at) {
    // Samples left over from an earlier click are removed, then the button's release is scripted
    // before the press is posted, so code that follows the mouse after the press finds the release
    // waiting.
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  }
  static QVPOINT RowPoint(QVWIND* w, u32 row) {
    const QVRECT r = N_RV_GETITEMRECT(List(w), 1, 0, 0, row);
    // A point takes its vertical part first: the middle of the row's height, then 10 pixels in
    // from its left edge.
    return QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 10)};
  }
  // A choice of the path pop-up as the user makes it.
  static void ChoosePath(QVWIND* w, u16 item) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 4);
    ASSERT_TRUE(e && e->kind == kQVELEM_POPUP);
    N_PU_SETVAL(static_cast<NPOPUP*>(e->controlState), item);
    // Setting the value alone does not tell the picker about the choice, so the value message for
    // element 4 is sent as well.
    _QV_FP_WIND_HOOK(w, kQVWIND_MSG_VALUE, 1, 4, e, item, w->userData);
  }
  static std::string NameField(QVWIND* w) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 8);
    if (!e || e->kind != kQVELEM_TEXTFIELD) return "<no field>";
    Str255 t{};
    N_TN_GETTEXT(static_cast<NTEXTFIELD*>(e->controlState), t);
    return S(t);
  }
  static void TypeName(QVWIND* w, const std::string& name) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 8);
    ASSERT_TRUE(e && e->kind == kQVELEM_TEXTFIELD);
    N_TN_SETTEXT(static_cast<NTEXTFIELD*>(e->controlState), P(name));
    // Sent after the text is in place, because the picker judges the name and the state of OK from
    // what the field holds at this point.
    _QV_FP_WIND_HOOK(w, kQVWIND_MSG_VALUE, 1, 8, e, 0, w->userData);
  }
};

// ---- choosing a folder and a file ----

TEST_F(FilePickerTest, ChooseFolderWithoutRowConfirmsTheCurrentFolderAndTheNextPickerOpensThere) {
  bool okEnabled = false;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      okEnabled = Enabled(w, 1);
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  QVFSSPEC out{};
  EXPECT_EQ(QV_FP_SELECT_DIRECTORY(&out, P("Pick a folder"), 0), 1);
  EXPECT_TRUE(okEnabled);
  EXPECT_EQ(HostOf(out), fs::path(root).lexically_normal().string());
  // The chosen folder is carried by the folder part of the spec alone, so the name stays empty.
  EXPECT_EQ(out.name[0], 0);

  // a folder row chosen names that folder; the next picker starts where the last was confirmed
  std::vector<std::string> listed;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      listed = Names(w);
      Select(w, "Beta");
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  EXPECT_EQ(QV_UI_TABLE()->pickFolder(&out, nullptr), 1) << "the window services' entry";
  EXPECT_EQ(HostOf(out), root + "/Beta");
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Beta"})) << "folders only, no dot folders";
  // What is remembered is the folder the picker was showing, not the row that was chosen: Beta was
  // picked while root was listed, so root stays the default. The next picker below depends on this
  // to find Alpha.
  EXPECT_EQ(HostOf(gDEFAULT_DIR), root);

  // a folder without sub-folders lists nothing and can still be chosen
  u16 listed0 = 99;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      Select(w, "Alpha");
      // Element 13 opens the selected folder. With Alpha now current and no row to select, OK
      // confirms Alpha itself.
      QV_WIND_HIT_ELEMENT(w, 13);
      listed0 = State(w)->count;
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  EXPECT_EQ(QV_FP_SELECT_DIRECTORY(&out, nullptr, 0), 1);
  EXPECT_EQ(listed0, 0);
  EXPECT_EQ(HostOf(out), root + "/Alpha");
}

TEST_F(FilePickerTest, ChooseFileEnablesOkOnlyOnAFileRowAndADoubleClickOpensAFolder) {
  // Each flag starts as the opposite of what is expected, so a step that never ran fails the test.
  bool okOnFolder = true, okOnFile = false, openOnFolder = false;
  std::string fieldOnFile;
  std::vector<std::string> inBeta;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      Select(w, "Alpha");
      okOnFolder = Enabled(w, 1);
      openOnFolder = Enabled(w, 13);
      Select(w, "notes.txt");
      okOnFile = Enabled(w, 1);
      fieldOnFile = NameField(w);
    }
    // One click on each of two turns in a row makes the double click. The result is read only on
    // turn 8, which leaves the event loop turns to handle both clicks.
    if (turn == 1 || turn == 2) Click(w, RowPoint(w, u32(Row(w, "Beta"))));
    if (turn == 8) {
      inBeta = Names(w);
      QV_WIND_HIT_ELEMENT(w, 2);
    }
  });
  QVFSSPEC out{};
  EXPECT_EQ(QV_FP_SELECT_FILE(&out, nullptr, kQVFP_ANY_TYPE, nullptr), 0) << "cancelled";
  EXPECT_FALSE(okOnFolder);
  EXPECT_TRUE(openOnFolder);
  EXPECT_TRUE(okOnFile);
  EXPECT_EQ(fieldOnFile, "notes.txt");
  EXPECT_EQ(inBeta, (std::vector<std::string>{"Inner"})) << "the double click opened Beta";
  EXPECT_EQ(HostOf(gDEFAULT_DIR), root) << "a cancelled picker keeps the last confirmed folder";

  Drive([&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      Select(w, "clip.mov");
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  });
  EXPECT_EQ(QV_FP_SELECT_FILE(&out, nullptr, kQVFP_ANY_TYPE, nullptr), 1);
  EXPECT_EQ(HostOf(out), root + "/clip.mov");
}

// ---- the path pop-up, keys and refresh ----

TEST_F(FilePickerTest, ThePathMenuGoesUpToTheVolumeRootAndTheVolumeList) {
  fs::create_directories(root + "/Beta/Inner/Deep");
  gDEFAULT_DIR = Folder(root + "/Beta/Inner/Deep");
  u16 items = 0;
  std::string afterTwo, afterRoot;
  bool volumes = false, volumesButton = true, enclosingAtVolumes = true;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn != 0) return;
    QVFPSTATE* s = State(w);
    items = s->pathCount;
    // Items count from 1 and begin with the current folder, so item 4 is the tree's root.
    ChoosePath(w, 4);  // Deep, Inner, Beta, tree: three folders up
    afterTwo = HostOf(s->folder);
    // The count is read again after each choice, since going up shortens the path. The last item
    // is the volume list and the one before it the volume's root.
    ChoosePath(w, State(w)->pathCount - 1);
    afterRoot = HostOf(s->folder);
    ChoosePath(w, State(w)->pathCount);
    volumes = s->volumesShown;
    volumesButton = Enabled(w, 10);
    enclosingAtVolumes = Enabled(w, 12);
    QV_WIND_HIT_ELEMENT(w, 2);
  });
  QVFSSPEC out{};
  QV_FP_SELECT_DIRECTORY(&out, nullptr, 0);
  EXPECT_GE(items, 5) << "Deep, Inner, Beta, tree, ..., the volume, the volume list";
  EXPECT_EQ(afterTwo, root);
  QVFSSPEC r = Folder(root);
  // Keeps the volume of the tree's spec and swaps only the folder, which gives the volume's root
  // whatever disk the test's home is on.
  r.folder = kOS_ROOT_FOLDER;
  EXPECT_EQ(afterRoot, HostOf(r));
  EXPECT_TRUE(volumes);
  EXPECT_FALSE(volumesButton);
  EXPECT_FALSE(enclosingAtVolumes);
}

TEST_F(FilePickerTest, BackspaceAndPageUpGoUpAndF5RelistsAFileMadeMeanwhile) {
  gDEFAULT_DIR = Folder(root + "/Beta/Inner");
  std::string afterBackspace, afterPageUp;
  bool newShown = false, newBefore = true;
  Drive([&](QVWIND* w, u32 turn) {
    QVFPSTATE* s = State(w);
    if (turn == 0) {
      u16 key = 8;
      QV_WIND_DISPATCH_KEY_FILTER_MSG(&key);
      afterBackspace = HostOf(s->folder);
      // The key is passed by address, so it is set afresh before each dispatch instead of counting
      // on its old value.
      key = 11;
      QV_WIND_DISPATCH_KEY_FILTER_MSG(&key);
      afterPageUp = HostOf(s->folder);
      Write(root + "/fresh.txt");
      // The file is on disk by now but the listing dates from the last folder change, so it must
      // still be missing until the refresh key.
      newBefore = Row(w, "fresh.txt") >= 0;
      key = 0xFFFB;
      QV_WIND_DISPATCH_KEY_FILTER_MSG(&key);
      newShown = Row(w, "fresh.txt") >= 0;
      QV_WIND_HIT_ELEMENT(w, 2);
    }
  });
  QVFSSPEC out{};
  QV_FP_SELECT_FILE(&out, nullptr, kQVFP_ANY_TYPE, nullptr);
  EXPECT_EQ(afterBackspace, root + "/Beta");
  EXPECT_EQ(afterPageUp, root);
  EXPECT_FALSE(newBefore);
  EXPECT_TRUE(newShown);
}

// ---- filters ----

constexpr u32 kText = 0x54455854u;  // 'TEXT'

// A nonzero result keeps the entry out of the listing.
u8 ExcludeMov(QVFSSPEC* spec, u32) { return S(spec->name) == "clip.mov"; }

TEST_F(FilePickerTest, FiltersListDotFilesOnlyForAnyTypeWithoutCallbackAndNeverTheHiddenFolderName) {
  Str255 never;
  GET_IND_STRING(never, kQVFP_STRINGS, 19);
  // With an empty name the next line would create no extra folder, and the check that it is never
  // listed would prove nothing.
  ASSERT_GT(never[0], 0);
  fs::create_directories(root + "/" + S(never));
  QVFSSPEC notes{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(root + "/notes.txt", &notes, 0));
  const u32 text = kText;
  // Only notes.txt is given the type, so the kText case drops clip.mov while folders stay listed
  // whatever the filter.
  ASSERT_TRUE(FT_SET_TYPE_CREATOR(&notes, &text, nullptr));

  struct Case {
    u32 type;
    QVFPEXCLUDEPROC exclude;
    std::vector<std::string> want;
  } cases[] = {
      {kQVFP_ANY_TYPE, nullptr, {".dotdir", ".hidden", "Alpha", "Beta", "clip.mov", "notes.txt"}},
      {kText, nullptr, {"Alpha", "Beta", "notes.txt"}},
      {kQVFP_ANY_TYPE, ExcludeMov, {"Alpha", "Beta", "notes.txt"}},
  };
  for (const Case& c : cases) {
    // The listing is run without a dialog: the state starts zeroed and only the mode, filter,
    // exclude procedure and folder are set.
    QVFPSTATE s{};
    s.mode = kQVFP_SELECT_FILE;
    s.filter = c.type;
    s.exclude = c.exclude;
    s.folder = Folder(root);
    _QV_FP_LIST(&s);
    std::vector<std::string> got;
    for (u16 i = 0; i < s.count; ++i) got.push_back(S(s.specs[i].name));
    // Sorted by byte value, so dot names come before capitals and capitals before small letters.
    // This keeps the comparison independent of the picker's own order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << "type " << std::hex << c.type;
    _QV_FP_FREE_ITEMS(&s);
  }
}

// ---- storing a file ----

TEST_F(FilePickerTest, StoreFixesTheTypedNameRefusesDotNamesAndUsesTheDesktopOverTheVolumeList) {
  const std::string desktop = home + "/Desk";
  fs::create_directories(desktop);
  setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
  bool okDot = true, okDotDot = true, okEmpty = true, okName = false;
  std::string proposed;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn != 0) return;
    proposed = NameField(w);
    TypeName(w, ".");
    okDot = Enabled(w, 1);
    TypeName(w, "..");
    okDotDot = Enabled(w, 1);
    TypeName(w, "");
    okEmpty = Enabled(w, 1);
    // The colon and the slash each become an underscore and the number sign a hyphen, so "a:b/c#d"
    // is stored as "a_b_c-d".
    TypeName(w, "a:b/c#d");
    okName = Enabled(w, 1);
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  QVFSSPEC out{};
  // The name in the spec is input as well as output: the picker offers it in the name field and
  // replaces it with the final one.
  QV_PSTR_FROM_C(out.name, "Proposed");
  EXPECT_EQ(QV_FP_STORE_FILE(&out, P("Save the log as:")), 1);
  EXPECT_EQ(proposed, "Proposed");
  EXPECT_FALSE(okDot);
  EXPECT_FALSE(okDotDot);
  EXPECT_FALSE(okEmpty);
  EXPECT_TRUE(okName);
  EXPECT_EQ(S(out.name), "a_b_c-d");
  EXPECT_EQ(HostOf(out), root + "/a_b_c-d");

  // with the volume list shown the file goes to the desktop folder
  Drive([&](QVWIND* w, u32 turn) {
    if (turn != 0) return;
    // Element 10 switches to the volume list, where no folder is current that could take the file.
    QV_WIND_HIT_ELEMENT(w, 10);
    TypeName(w, "Report");
    QV_WIND_HIT_ELEMENT(w, 1);
  });
  EXPECT_EQ(QV_FP_STORE_FILE(&out, nullptr), 1);
  EXPECT_EQ(HostOf(out), desktop + "/Report");
}

// ---- new folders ----

TEST_F(FilePickerTest, NewFolderAsksForANameCreatesAndListsItAndAFailureLeavesTheListing) {
  std::vector<std::string> before, after, afterFailure, afterDot;
  Drive([&](QVWIND* w, u32 turn) {
    if (turn != 0) return;
    before = Names(w);
    gPromptAnswer = "Clips";
    // The prompt runs and is answered by PromptTurn inside this call, so the listing can be read
    // on the next line.
    QV_WIND_HIT_ELEMENT(w, 15);
    after = Names(w);
    gPromptAnswer = "Clips";  // exists already: the creation fails
    QV_WIND_HIT_ELEMENT(w, 15);
    afterFailure = Names(w);
    gPromptAnswer = "..";
    QV_WIND_HIT_ELEMENT(w, 15);
    afterDot = Names(w);
    QV_WIND_HIT_ELEMENT(w, 2);
  });
  QVFSSPEC out{};
  QV_FP_SELECT_DIRECTORY(&out, nullptr, 0);
  EXPECT_EQ(before, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(after, (std::vector<std::string>{"Alpha", "Beta", "Clips"}));
  EXPECT_TRUE(fs::is_directory(root + "/Clips"));
  EXPECT_EQ(afterFailure, after);
  EXPECT_EQ(afterDot, after);
  EXPECT_FALSE(fs::exists(home + "/.."  "/Clips")) << "no folder outside the current one";
}

// ---- the hot list ----

TEST(FilePickerHotList, EntriesAreAppendedAndRemovedWholeAndLongPathsAreRefusedNotCut) {
  std::vector<u8> record;
  const std::string a = "Home:Clips:", b = "Home:News:";
  ASSERT_TRUE(QV_FP_HOTLIST_APPEND(&record, reinterpret_cast<const u8*>(a.data()), u32(a.size())));
  ASSERT_TRUE(QV_FP_HOTLIST_APPEND(&record, reinterpret_cast<const u8*>(b.data()), u32(b.size())));
  // Every entry takes 256 bytes whatever its length: a length byte and room for 255 characters.
  // Two short paths therefore make 512.
  EXPECT_EQ(record.size(), 512u);
  // One character more than the length byte can count.
  const std::string longPath(256, 'x');
  EXPECT_FALSE(QV_FP_HOTLIST_APPEND(&record, reinterpret_cast<const u8*>(longPath.data()), 256));
  EXPECT_FALSE(QV_FP_HOTLIST_APPEND(&record, reinterpret_cast<const u8*>(a.data()), 0));
  EXPECT_EQ(record.size(), 512u);
  Str255 p;
  ASSERT_TRUE(QV_FP_HOTLIST_ENTRY(record.data(), u32(record.size()), 1, p));
  EXPECT_EQ(S(p), b);
  EXPECT_FALSE(QV_FP_HOTLIST_ENTRY(record.data(), u32(record.size()), 2, p));
  // 511 bytes hold one whole entry and 255 bytes of the second, so entry 1 does not count as
  // present.
  EXPECT_FALSE(QV_FP_HOTLIST_ENTRY(record.data(), 511, 1, p)) << "a torn entry is not read";
  // Later entries move down by one, so the second path is found at index 0 afterwards and index 1
  // no longer exists.
  ASSERT_TRUE(QV_FP_HOTLIST_REMOVE(&record, 0));
  EXPECT_FALSE(QV_FP_HOTLIST_REMOVE(&record, 1));
  ASSERT_EQ(record.size(), 256u);
  QV_FP_HOTLIST_ENTRY(record.data(), 256, 0, p);
  EXPECT_EQ(S(p), b);
}

TEST_F(FilePickerTest, TheHotListPageAddsAndRemovesFoldersInItsRecordAndThePickerOffersThem) {
  QVWIND* w = HotPage();
  ASSERT_NE(w, nullptr);
  std::vector<u8> record;
  EXPECT_FALSE(QV_FP_HOTLIST_READ(&record));
  const QVFSSPEC alpha = Folder(root + "/Alpha"), beta = Folder(root + "/Beta");
  // Queues the answer for the folder picker that the page's element 3 opens, so it must be in
  // place before the hit.
  FT_PICKER_TEST_QUEUE(&alpha);
  QV_WIND_HIT_ELEMENT(w, 3);
  FT_PICKER_TEST_QUEUE(&beta);
  QV_WIND_HIT_ELEMENT(w, 3);
  FT_PICKER_TEST_QUEUE(nullptr);  // cancelled: nothing added
  QV_WIND_HIT_ELEMENT(w, 3);
  ASSERT_TRUE(QV_FP_HOTLIST_READ(&record));
  ASSERT_EQ(record.size(), 512u);
  Str255 p, want;
  QV_FP_HOTLIST_ENTRY(record.data(), 512, 1, p);
  // The expected text comes from the same path conversion, so the test does not depend on the
  // volume's name.
  FT_FSSpec2PATHNAME(&beta, want);
  EXPECT_EQ(S(p), S(want));
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  ASSERT_TRUE(e && e->kind == kQVELEM_ROWVIEW);
  NROWVIEW* rv = static_cast<NROWVIEW*>(e->controlState);
  EXPECT_EQ(rv->rowCount, 2u);
  // Element 4 removes the selected row, so the selection has to be made first. Alpha goes and
  // Beta's path moves to the front.
  N_RV_SELECT_ITEM(rv, 0);
  QV_WIND_HIT_ELEMENT(w, 4);
  ASSERT_TRUE(QV_FP_HOTLIST_READ(&record));
  ASSERT_EQ(record.size(), 256u);
  QV_FP_HOTLIST_ENTRY(record.data(), 256, 0, p);
  EXPECT_EQ(S(p), S(want)) << "the first entry went";
  EXPECT_EQ(rv->rowCount, 1u);
  HotPageClose();
  FT_PICKER_TEST_RESET();

  // the picker's hot-list pop-up lists the folder and goes there
  std::vector<std::string> inBeta;
  Drive([&](QVWIND* d, u32 turn) {
    if (turn != 0) return;
    QVELEMENT* hot = QV_ELEMENT_FIND_BY_INDEX(d->elements, 9);
    // A failure here leaves only the step, with the dialog still open; the turn limit in Turn then
    // closes it.
    ASSERT_TRUE(hot && hot->kind == kQVELEM_POPUP);
    // The record now holds Beta alone, so item 1 of the pop-up leads there.
    N_PU_SETVAL(static_cast<NPOPUP*>(hot->controlState), 1);
    _QV_FP_WIND_HOOK(d, kQVWIND_MSG_VALUE, 1, 9, hot, 1, d->userData);
    inBeta = Names(d);
    QV_WIND_HIT_ELEMENT(d, 2);
  });
  QVFSSPEC out{};
  QV_FP_SELECT_DIRECTORY(&out, nullptr, 0);
  EXPECT_EQ(inBeta, (std::vector<std::string>{"Inner"}));
}

TEST_F(FilePickerTest, AHotListPathTooLongForAnEntryIsRefused) {
  // a folder whose colon path passes 255 characters
  std::string deep = root;
  // Six names of 50 letters, each with its separator, add 306 characters to the root's path. That
  // is past 255 whatever the root's length, while each single name stays short enough for the file
  // system.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, char('a' + i));
  fs::create_directories(deep);
  QVWIND* w = HotPage();
  ASSERT_NE(w, nullptr);
  const QVFSSPEC f = Folder(deep);
  FT_PICKER_TEST_QUEUE(&f);
  QV_WIND_HIT_ELEMENT(w, 3);
  std::vector<u8> record;
  EXPECT_FALSE(QV_FP_HOTLIST_READ(&record)) << "nothing written";
  HotPageClose();
  FT_PICKER_TEST_RESET();
}

}  // namespace
