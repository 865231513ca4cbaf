// The number fields of the panels and windows on the window layer itself, with the controls' typed
// text fields: the "Sound System" panel, the "Router Status" window and the DV panel make their
// fields with the labels and ranges they give, show their numbers, and read back what the user
// typed (clamped to the range), even while the field still has the focus.
#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_tn.h"
#include "framework/pp.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "media/sm_prefs.h"
#include "platform/os_sound.h"
#include "streams/fwdv.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "ui/qv_dlg.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class NumberFieldTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();  // as the program does at start
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    _MST_KILL();
    _GVR_KILL();  // the router's window goes while the window layer is still installed
    ControlsFixture::TearDown();
  }
  // A shown window whose hook leaves everything to the standard handler. (Not the fixture's
  // recording windows: this program's stream tests have a call record of that name too.)
  static QVWIND* Plain(u16 width, u16 height) {
    QVWIND* w = QV_WIND_NEW_EXT(
        0, kQVVIEW_CLOSE,
        [](QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) -> u32 {
          return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
        },
        nullptr, 0, nullptr, 0);
    EXPECT_NE(w, nullptr);
    QV_VIEW_SET_SIZE(w->view, width, height, 0);
    QV_WIND_SHOW(w);
    Drain();
    return w;
  }
  static NTEXTFIELD* Field(QVWIND* w, u16 element) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    return e && e->kind == kQVELEM_TEXTFIELD ? static_cast<NTEXTFIELD*>(e->controlState) : nullptr;
  }
  static std::string Shown(NTEXTFIELD* f) {
    Str255 t{};
    N_TN_GETTEXTMAX(f, t, 255);
    return S(t);
  }
  // Keys typed into the element after the focus went there (which selects the whole text).
  static void Type(QVWIND* w, u16 element, const std::string& keys) {
    QV_WIND_SETFOCUS(w, i16(element));
    Drain();
    for (char c : keys) OS_INPUT_KEY(u8(c), 0, 0);
    Drain();
  }
};

TEST_F(NumberFieldTest, TheSoundSystemPanelShowsItsNumbersAndReadsBackWhatWasTyped) {
  SMPTE_SET_FORMAT(kSMPTE_25);
  ASSERT_EQ(SM_INIT(), 1);
  SmSettings* s = SM_SETTINGS();
  SM_SETTINGS_DEFAULTS(s);
  s->localSeconds = 3, s->networkSeconds = 70, s->buffers = 4;
  QVWIND* w = Plain(420, 200);
  for (u16 e : {kSM_PREFS_LOCAL_SECONDS, kSM_PREFS_NETWORK_SECONDS, kSM_PREFS_BUFFERS})
    Add(w, kQVELEM_USER, e, {i16(10 + 30 * e), 10, i16(30 + 30 * e), 400});
  ASSERT_EQ(SM_PREFS(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, nullptr), 1u);
  struct Want {
    u16 element;
    const char* label;
    f64 minimum, maximum;
    const char* shown;
  };
  const Want want[] = {{kSM_PREFS_LOCAL_SECONDS, "Seconds per block (local volumes)", 1, 65535, "3"},
                       {kSM_PREFS_NETWORK_SECONDS, "Seconds per block (network volumes)", 1, 65535, "70"},
                       {kSM_PREFS_BUFFERS, "Buffers per clip", 2, 100, "4"}};
  for (const Want& x : want) {
    SCOPED_TRACE(x.label);
    NTEXTFIELD* f = Field(w, x.element);
    ASSERT_NE(f, nullptr) << "an integer field";
    EXPECT_EQ(f->type, kNTN_INTEGER);
    EXPECT_EQ(S(f->element->title), x.label);
    EXPECT_EQ(f->minimum, x.minimum);
    EXPECT_EQ(f->maximum, x.maximum);
    EXPECT_EQ(Shown(f), x.shown);
  }
  EXPECT_EQ(w->focusCount, 3);
  // Typed: a number, one above the range, and one left in the field that still has the focus.
  Type(w, kSM_PREFS_NETWORK_SECONDS, "65000");
  Type(w, kSM_PREFS_BUFFERS, "500");
  Type(w, kSM_PREFS_LOCAL_SECONDS, "12");
  ASSERT_EQ(SM_PREFS(w, kPP_MSG_ACCEPT, 0, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(s->localSeconds, 12);
  EXPECT_EQ(s->networkSeconds, 65000);
  EXPECT_EQ(s->buffers, 100) << "clamped to the field's range";
  // Set again by the program after the user typed: the field shows the setting once more.
  s->buffers = 4;
  ASSERT_EQ(SM_PREFS(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(Shown(Field(w, kSM_PREFS_BUFFERS)), "4");
  _SM_SILENCE_KILL();
  OS_SOUND_RESET_DEVICES();
}

u32 Quiet(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

GVR_SOCKET* Socket(const char* name, u32 direction, u32 kind) {
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = FOURCC("radi");
  d.ownerCode = FOURCC("TEST");
  return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, kind, &d, 0, Quiet, 0);
}

TEST_F(NumberFieldTest, TheRouterWindowSwitchesTheCrosspointItsFieldsName) {
  GVR_ROUTER* r = GVR_ROUTER_GET(0);
  ASSERT_NE(r, nullptr);
  QVWIND* w = r->window;
  ASSERT_TRUE(QV_WIND_EXISTS(w));
  for (const auto& [element, label, minimum] : {std::tuple{kGVR_ELEM_LEVEL, "Level", 1.0},
                                                std::tuple{kGVR_ELEM_DESTINATION, "Destination", 1.0},
                                                std::tuple{kGVR_ELEM_SOURCE, "Source", 0.0}}) {
    NTEXTFIELD* f = Field(w, element);
    ASSERT_NE(f, nullptr) << label;
    EXPECT_EQ(S(f->element->title), label);
    EXPECT_EQ(f->minimum, minimum);
    EXPECT_EQ(f->maximum, 65535);
    EXPECT_TRUE(f->style & kNTN_STYLE_LABEL_ABOVE);
  }
  ASSERT_NE(Socket("Mic", kGVR_OUTPUT, 2), nullptr);
  GVR_SOCKET* line = Socket("Line", kGVR_OUTPUT, 2);
  ASSERT_NE(Socket("Rec", kGVR_INPUT, 0), nullptr);
  QV_WIND_SHOW(w);
  Drain();
  Type(w, kGVR_ELEM_LEVEL, "3");
  Type(w, kGVR_ELEM_DESTINATION, "1");
  Type(w, kGVR_ELEM_SOURCE, "2");
  QV_WIND_HIT_ELEMENT(w, kGVR_ELEM_SWITCH);
  u16 n = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(0, &n, 1, 3), line);
  EXPECT_EQ(n, 2);
}

TEST_F(NumberFieldTest, TheDvPanelShowsItsSizesAndKeepsWhatItsRangesAllow) {
  FwdvPrefs p;
  FWDV_INIT_PREFS(&p);
  p.playBuffer = 40;
  struct Seen {
    std::string label;
    std::string play, capture;
  } seen;
  QV_DLG_ON_MODAL(
      4902,
      [](QVWIND* w, u32, void* refcon) -> u8 {
        auto* s = static_cast<Seen*>(refcon);
        NTEXTFIELD* play = Field(w, 12);
        NTEXTFIELD* capture = Field(w, 14);
        if (!play || !capture) return 0;
        s->label = S(play->element->title);
        s->play = Shown(play);
        s->capture = Shown(capture);
        // as typed: the text alone, the value follows when the panel reads it
        Str255 t;
        QV_PSTR_FROM_C(t, "300");
        N_TN_SETTEXT(play, t);
        QV_PSTR_FROM_C(t, "50");
        N_TN_SETTEXT(capture, t);
        QV_WIND_HIT_ELEMENT(w, 1);
        return 1;
      },
      &seen);
  ASSERT_EQ(FWDV_EDIT_PREFS(&p, 0), 1);
  EXPECT_EQ(seen.label, "Playback Buffer Size");
  EXPECT_EQ(seen.play, "40");
  EXPECT_EQ(seen.capture, "125");
  EXPECT_EQ(p.playBuffer, 300u);
  EXPECT_EQ(p.captureBuffer, 125u) << "below the range: its minimum";
}

}  // namespace
