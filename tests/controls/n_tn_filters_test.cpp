// The typed text field's key filters against a real text-edit object: which keys each accepts,
// the keys they change, and the password kept apart from its bullets.
#include <gtest/gtest.h>

#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_tn.h"
#include "framework/dt.h"
#include "ui/qv_texted.h"

namespace {

const u8 kBOX[] = "\003Box";

class TypedFieldFilters : public ControlsFixture {
 protected:
  QVWIND* w = nullptr;
  NTEXTFIELD f{};

  void SetUp() override {
    ControlsFixture::SetUp();
    w = Window();
    QVELEMENT* e = Add(w, kQVELEM_USER, 1, {10, 10, 30, 200});
    f.element = e;
    f.maximum = 255;
    f.texted = QV_TEXTED_NEW(w->view, e, {10, 10, 30, 200}, kBOX, 0, 12, 0, nullptr, 0);
    ASSERT_NE(f.texted, nullptr);
  }
  void TearDown() override {
    QV_TEXTED_KILL(f.texted);
    ControlsFixture::TearDown();
  }
  void Text(const std::string& s) { QV_TEXTED_SET_TEXT(f.texted, s.data(), u32(s.size())); }
  std::string Shown() const { return f.texted->te->text; }
};

TEST_F(TypedFieldFilters, EachFilterAcceptsItsKeys) {
  struct Case {
    NTNKEYFILTER filter;
    const char* text;
    u16 key;
    u32 answer;
    u16 becomes;
  };
  const Case cases[] = {
      {N_TN_NUM_FILTER, "", '7', 0, '7'},
      {N_TN_NUM_FILTER, "", '-', 0, '-'},
      {N_TN_NUM_FILTER, "-3", '-', 1, '-'},  // one sign only
      {N_TN_NUM_FILTER, "3", '.', 1, '.'},
      {N_TN_NUM_FILTER, "3", 'x', 1, 'x'},
      {N_TN_NUM_FILTER, "3", 8, 0, 8},
      {N_TN_NUM_FILTER, "3", 28, 0, 28},
      {N_TN_NUM_FILTER, "3", 29, 0, 29},
      {N_TN_NUM_FILTER, "3", 9, 1, 9},
      {N_TN_FLOAT_FILTER, "3", '.', 0, '.'},
      {N_TN_FLOAT_FILTER, "3", ',', 0, ','},
      {N_TN_FLOAT_FILTER, "-3", '-', 1, '-'},
      {N_TN_FLOAT_FILTER, "3", 'e', 1, 'e'},
      {N_TN_HEX_FILTER, "", 'a', 0, 'A'},
      {N_TN_HEX_FILTER, "", 'f', 0, 'F'},
      {N_TN_HEX_FILTER, "", 'C', 0, 'C'},
      {N_TN_HEX_FILTER, "", 'g', 1, 'g'},
      {N_TN_HEX_FILTER, "", '9', 0, '9'},
      {N_TN_DATE_FILTER, "", '.', 0, '.'},  // the host's separator here
      {N_TN_DATE_FILTER, "", '/', 1, '/'},
      {N_TN_DATE_FILTER, "", '4', 0, '4'},
      {N_TN_ASCII_FILTER, "", 'q', 0, 'q'},
      {N_TN_ASCII_FILTER, "", 65521, 1, 65521},
  };
  gDATE.separator = '.';
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " after \"" << c.text << "\"");
    Text(c.text);
    u16 key = c.key;
    EXPECT_EQ(c.filter(&key, &f), c.answer);
    EXPECT_EQ(key, c.becomes);
  }
  _DT_INIT_CONVENTIONS();
}

TEST_F(TypedFieldFilters, TextStopsAtItsLengthAndForwardDeleteIsABackspace) {
  f.maximum = 3;
  Text("abc");
  QV_TEXTED_SET_SELECTION(f.texted, 3, 3);
  u16 key = 'd';
  EXPECT_EQ(N_TN_ASCII_FILTER(&key, &f), 1);
  key = 8;
  EXPECT_EQ(N_TN_ASCII_FILTER(&key, &f), 0);
  QV_TEXTED_SET_SELECTION(f.texted, 0, 3);  // typing over a selection is allowed
  key = 'd';
  EXPECT_EQ(N_TN_ASCII_FILTER(&key, &f), 0);

  // forward delete selects the character after the caret and deletes it backwards
  QV_TEXTED_SET_SELECTION(f.texted, 1, 1);
  key = 6;
  EXPECT_EQ(N_TN_ASCII_FILTER(&key, &f), 0);
  EXPECT_EQ(key, 8);
  u32 start = 0, end = 0;
  QV_TEXTED_GET_SELECTION(f.texted, &start, &end);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 2u);
  // at the end there is nothing to delete
  QV_TEXTED_SET_SELECTION(f.texted, 3, 3);
  key = 6;
  EXPECT_EQ(N_TN_ASCII_FILTER(&key, &f), 0);
  EXPECT_EQ(key, 0);
}

TEST_F(TypedFieldFilters, PasswordKeepsItsCharactersAndShowsBullets) {
  f.type = kNTN_PASSWORD;
  Text("");
  for (int i = 0; i < 32; ++i) {
    u16 key = u16('a' + i % 26);
    ASSERT_EQ(N_TN_PW_FILTER(&key, &f), 0);
    EXPECT_EQ(key, kNTN_BULLET);
  }
  EXPECT_EQ(f.password[0], 32);
  EXPECT_EQ(f.password[1], 'a');
  u16 key = 'z';
  EXPECT_EQ(N_TN_PW_FILTER(&key, &f), 1);  // the 33rd is refused
  EXPECT_EQ(f.password[0], 32);
  key = 3;
  EXPECT_EQ(N_TN_PW_FILTER(&key, &f), 0);  // control codes pass untouched
  // backspace clears the whole password and its bullets
  Text(std::string(5, char(kNTN_BULLET)));
  key = 8;
  EXPECT_EQ(N_TN_PW_FILTER(&key, &f), 0);
  EXPECT_EQ(f.password[0], 0);
  EXPECT_EQ(Shown(), "");
  // typing over a selection starts again
  f.password[0] = 2;
  Text(std::string(2, char(kNTN_BULLET)));
  QV_TEXTED_SET_SELECTION(f.texted, 0, 2);
  key = 'q';
  EXPECT_EQ(N_TN_PW_FILTER(&key, &f), 0);
  EXPECT_EQ(f.password[0], 1);
  EXPECT_EQ(f.password[1], 'q');
}

}  // namespace
