// The window services' text fields through the real window layer and controls: a plain text field
// made on an element, its text set through the element's title and read back (cut to a length),
// typing stopped at its longest length, and what the entries do for other elements.
#include <gtest/gtest.h>

#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_tn.h"
#include "ui/qv_ui.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
struct PStr {
  Str255 s;
  explicit PStr(const std::string& t) { QV_PSTR_FROM_C(s, t.c_str()); }
  operator ConstStringPtr() const { return s; }
};

class UiTextField : public ControlsFixture {
 protected:
  const QVUISERVICES* ui = nullptr;
  QVWIND* w = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();  // as the program does at start
    ui = QV_UI();
    w = Window();
    Add(w, kQVELEM_USER, 1, {10, 20, 26, 200});
    Add(w, kQVELEM_USER, 2, {40, 20, 56, 200});
    QV_WIND_ADD_FOCUS(w, 1);
  }
  void TearDown() override {
    N_CONTROLS_INSTALL();
    _QV_WIND_KILL_ALL();
    ControlsFixture::TearDown();
  }
  std::string Text(u16 element, u16 max = 255) {
    Str255 t;
    t[0] = 99;
    ui->elementGetText(w, element, t, max);
    return S(t);
  }
  static void Type(const std::string& keys) {
    for (char c : keys) OS_INPUT_KEY(u8(c), 0, 0);
    Drain();
  }
};

TEST_F(UiTextField, APlainFieldTakesItsTextFromTheTitleAndGivesItBack) {
  ASSERT_EQ(ui->textFieldInit(w, 1, PStr("Mirror Storage Path"), 8), 1);
  const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  ASSERT_EQ(e->kind, kQVELEM_TEXTFIELD);
  EXPECT_EQ(Text(1), "");
  ui->elementSetTitle(w, 1, PStr("Archive"));
  EXPECT_EQ(Text(1), "Archive");
  EXPECT_EQ(Text(1, 3), "Arc") << "read at most the length asked";
  EXPECT_EQ(S(e->title), "Mirror Storage Path") << "the label stays";
}

TEST_F(UiTextField, TypingStopsAtTheLongestLength) {
  ASSERT_EQ(ui->textFieldInit(w, 1, nullptr, 8), 1);
  QV_WIND_SETFOCUS(w, 1);
  Drain();
  Type("Volume Two");
  EXPECT_EQ(Text(1), "Volume T");
}

TEST_F(UiTextField, OtherElementsKeepTheirTitlesAsTheyWere) {
  // A plain element answers its title; a number field keeps its title as its label.
  ui->elementSetTitle(w, 2, PStr("Frames"));
  EXPECT_EQ(Text(2), "Frames");
  NTEXTFIELD* number = N_TN_INIT(nullptr, w, 1, PStr("Size"), kNTN_INTEGER, 0, nullptr, nullptr, 0, 1, 500);
  ASSERT_NE(number, nullptr);
  N_TN_SETVAL(number, 25);
  ui->elementSetTitle(w, 1, PStr("Playback"));
  EXPECT_EQ(number->value, 25);
  EXPECT_EQ(S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->title), "Playback");
  EXPECT_EQ(Text(1), "25") << "a typed field's text, not its label";
  // Missing windows and elements give an empty text.
  EXPECT_EQ(Text(9), "");
}

TEST_F(UiTextField, WithoutTheControlsNoFieldIsMade) {
  QV_UI_SET_TEXT_FIELDS(nullptr, nullptr, nullptr);
  EXPECT_EQ(ui->textFieldInit(w, 1, nullptr, 63), 0);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->kind, kQVELEM_USER);
}

}  // namespace
