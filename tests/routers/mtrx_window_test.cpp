// The Rudodud router's crosspoint panel and settings dialog on the window layer itself, from the
// program's resource file, with the controls installed and the box font: a Dummy Rudodud router's
// panel drawn into its buffer (one golden of a 16 x 16 two-layer grid, probes of its ovals), clicks
// and drags played through the event loop with a scripted mouse, the layer tabs toggled by
// presses; the settings dialog played panel by panel through its modal loop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tb.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "routers/mtrx.h"
#include "routers/mtrx_fixture.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

// The tests reach the panel's own state through this: the tab strip, the selected layers, the
// grid's buffer and its cell size. It gives null once the panel is detached.
MtrxView* _MTRX_PANEL_VIEW(MtrxDevice* device);

namespace {

// Turns a Pascal string into a std::string: byte 0 holds the length and the text starts at byte 1,
// so the bytes 2, 'A', 'B' give "AB" and a length of 0 gives "".
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class MtrxWindowTest : public ControlsFixture {
 protected:
  MtrxSettings settings{};
  MtrxDevice* device = nullptr;
  // Handed by address to RecordEvent as its refcon, so it has to outlive the device; TearDown
  // disposes of the device first.
  std::vector<MtrxEvent> events;
  QVWIND* w = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    MTRX_DEFAULT_PREFS(&settings);
  }
  // The settings tests open no device, hence the null check. The panel comes off before its device
  // is disposed of, and the modal hook and core variable 8 are cleared so that neither reaches the
  // next test.
  void TearDown() override {
    if (device) MTRX_PANEL_DETTACH(device);
    MTRX_DISPOSE(&device);
    QV_DLG_ON_MODAL(0, nullptr);
    QV_CORE_VAR_UNREGISTER(8);
    ControlsFixture::TearDown();
  }
  // A Dummy Rudodud router with two layers of 16 x 16 and its panel shown.
  void Open(u32 options = 0) {
    settings.protocol = kMTRX_DUMMY;
    // Two layers of 16 outputs make 32 entries in device->state, layer after layer: output 9 of
    // layer 2 sits at 1 * 16 + 8.
    settings.inputs = settings.outputs = 16;
    settings.layers = 2;
    settings.options = options;
    Str33 name;
    QV_PSTR_FROM_C(name, "Grid Test");
    device = MTRX_NEW(name, &settings, RecordEvent, &events);
    ASSERT_NE(device, nullptr);
    w = static_cast<QVWIND*>(MTRX_PANEL_ATTACH(device));
    ASSERT_NE(w, nullptr);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    Drain();
    ASSERT_NE(View(), nullptr);
  }
  MtrxView* View() { return _MTRX_PANEL_VIEW(device); }
  // Needed between Route and At: the windows' idle work comes first, then the events it raises are
  // drained, so the buffer shows the new crosspoints.
  void Idle() {
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  // The colour in the middle of a cell of the grid's buffer.
  OS_RGB At(u16 output, u16 source, i16 dh = 0, i16 dv = 0) {
    const MtrxView* v = View();
    OS_RGB c{};
    // Outputs run across and sources down, both from 1. With a cell of 12, output 3 and source 5
    // give 2 * 12 + 6 = 30 across and 4 * 12 + 6 = 54 down; dh and dv shift the probe from there.
    OS_SURF_GET_RGB(v->buffer, (output - 1) * v->cell + v->cell / 2 + dh, (source - 1) * v->cell + v->cell / 2 + dv, &c);
    return c;
  }
  // Compares the high byte of each channel, so 0x12FF and 0x1200 count as equal.
  static bool Same(OS_RGB a, OS_RGB b) {
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
  }
  QVPOINT CellPoint(u16 output, u16 source) {
    const MtrxView* v = View();
    // A QVPOINT takes the vertical part first, and the grid's corner is added because the point
    // lies in the window, not in the buffer. With a cell of 12 and the corner at top 20, left 30,
    // output 2 and source 1 give {26, 48}.
    return QVPOINT{i16(v->grid.top + (source - 1) * v->cell + v->cell / 2),
                   i16(v->grid.left + (output - 1) * v->cell + v->cell / 2)};
  }
  // A press at the first point, dragged through the others, released at the last.
  void Drag(const std::vector<QVPOINT>& points) {
    // The script is loaded before the press is queued, because Drain plays the press against it.
    // The list must hold at least one point; with just one, the script is a lone release, which
    // makes a plain click.
    OS_INPUT_SCRIPT_CLEAR();
    std::vector<OS_MOUSE_SAMPLE> samples;
    for (std::size_t i = 1; i < points.size(); ++i) samples.push_back({Global(w, points[i]), true, 1});
    samples.push_back({Global(w, points.back()), false, 1});
    OS_INPUT_SCRIPT(samples.data(), samples.size());
    OS_INPUT_MOUSE_DOWN(Global(w, points.front()), 0);
    Drain();
  }
  void ClickTab(u16 layer) {
    auto* strip = static_cast<NTABSTRIP*>(View()->strip);
    ASSERT_NE(strip, nullptr);
    // Layers count from 1, the strip's tabs from 0. A press toggles the tab, so a second ClickTab
    // on the same layer undoes the first.
    const QVRECT r = strip->tabs[layer - 1].rect;
    Drag({QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}});
  }
  void Route(u16 layer, u16 output, u16 source) {
    // Layer 0 stands for all layers. The device is idled after the request so that a test can read
    // its state and events straight away.
    ASSERT_TRUE(MTRX_SET_CROSS(device, i16(output), i16(source), i16(layer)));
    MTRX_IDLE(device);
  }
  void WriteArtefact(const std::string& name) {
    // At most 20 cycles, so a queue that keeps refilling cannot hang the test. Nothing compares
    // the picture, and no file is written when the window cannot be composed.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(MtrxWindowTest, OneHighlightWhereBothLayersAgreeAndTwoLayerOvalsWhereTheyDiffer) {
  Open();
  Route(0, 3, 5);   // both layers: output 3 from source 5
  Route(1, 7, 2);   // output 7: layer 1 from 2, layer 2 from 9
  Route(2, 7, 9);
  Idle();
  // With 0 for both the input and the output, the record is the layer's own, and its colour is the
  // one its ovals are drawn in.
  const MtrxNameRecord* l1 = MTRX_GET_NAME(device->names, 1, 0, 0, 2, 16, 16);
  const MtrxNameRecord* l2 = MTRX_GET_NAME(device->names, 2, 0, 0, 2, 16, 16);
  const OS_RGB c1{l1->red, l1->green, l1->blue}, c2{l2->red, l2->green, l2->blue};
  EXPECT_TRUE(Same(At(3, 5), ap.appearance.hilite)) << "one oval in the highlight colour";
  // Probes one pixel inside the cell's left edge: with a cell of 12, 24 + 6 - 5 = 25, where the
  // cell begins at 24. The oval may not reach that far, so anything but layer 1's colour passes.
  EXPECT_TRUE(Same(At(3, 5, i16(-View()->cell / 2 + 1), 0), ap.appearance.hilite) ||
              !Same(At(3, 5, i16(-View()->cell / 2 + 1), 0), c1))
      << "the highlight oval is not a layer's";
  EXPECT_TRUE(Same(At(7, 2), c1)) << "layer 1's oval in its colour";
  EXPECT_TRUE(Same(At(7, 9), c2)) << "layer 2's oval in its colour";
  EXPECT_FALSE(Same(At(7, 5), c1) || Same(At(7, 5), c2)) << "nothing else in the column";
  ExpectGolden(View()->buffer, "mtrx_grid_16x16_two_layers");
  WriteArtefact("rudodud_panel");
}

TEST_F(MtrxWindowTest, ADeselectedTabLosesItsOvalsAndADragSwitchesOnlyTheSelectedLayers) {
  Open();
  Route(2, 4, 6);
  Idle();
  const MtrxNameRecord* l2 = MTRX_GET_NAME(device->names, 2, 0, 0, 2, 16, 16);
  const OS_RGB c2{l2->red, l2->green, l2->blue};
  // Must hold before the tab is pressed, or the later check that the colour is gone would also
  // pass for an oval never drawn.
  ASSERT_TRUE(Same(At(4, 6), c2));
  ClickTab(2);
  EXPECT_EQ(View()->selected[1], 0) << "the second tab toggled off";
  EXPECT_EQ(View()->selected[0], 1);
  Idle();
  EXPECT_FALSE(Same(At(4, 6), c2)) << "its oval is gone";
  events.clear();
  // a drag down output 2 from source 1 to 3 switches layer 1 only, once per cell
  Drag({CellPoint(2, 1), CellPoint(2, 1), CellPoint(2, 2), CellPoint(2, 3)});
  // The press and the first held sample fall in the same cell, so the four points make three
  // crosses, from sources 1, 2 and 3.
  MTRX_IDLE(device);
  std::vector<MtrxEvent> crosses;
  for (const MtrxEvent& e : events)
    if (e.event == kMTRX_EVENT_CROSS) crosses.push_back(e);
  ASSERT_EQ(crosses.size(), 3u);
  for (const MtrxEvent& e : crosses) EXPECT_EQ(e.d, 1) << "layer 1 only";
  // Output 2 is index 1 in layer 1 and index 17 in layer 2. The last cell of the drag wins, hence
  // source 3.
  EXPECT_EQ(device->state[0 * 16 + 1].source, 3);
  EXPECT_EQ(device->state[1 * 16 + 1].source, 0) << "layer 2 untouched";
  // both tabs again: a click switches every layer with one request
  ClickTab(2);
  events.clear();
  Drag({CellPoint(9, 12)});
  MTRX_IDLE(device);
  EXPECT_EQ(device->state[0 * 16 + 8].source, 12);
  EXPECT_EQ(device->state[1 * 16 + 8].source, 12);
}

TEST_F(MtrxWindowTest, ThePanelOptionIgnoresClicksInTheGrid) {
  // Bit 16 of the options word shuts the grid to the mouse; OK in the settings dialog can store
  // the same bit.
  Open(1u << 16);
  Drag({CellPoint(5, 5), CellPoint(6, 6)});
  MTRX_IDLE(device);
  for (u32 i = 0; i < 32; ++i) EXPECT_EQ(device->state[i].source, 0) << i;
}

TEST_F(MtrxWindowTest, ThePanelRelaysEveryEventAndItsCloseBoxOnlyHidesIt) {
  Open();
  Route(1, 1, 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, kMTRX_EVENT_CROSS);
  QV_WIND_HIT_CLOSEBOX(w);
  Drain();
  EXPECT_NE(View(), nullptr) << "hidden, not closed";
  // While attached, the panel keeps its own hook in the device and passes events on, which is how
  // the cross above still reached the list.
  EXPECT_NE(device->hook, &RecordEvent);
  MTRX_PANEL_DETTACH(device);
  EXPECT_EQ(View(), nullptr);
  EXPECT_EQ(device->hook, &RecordEvent) << "the owner's hook back";
  EXPECT_EQ(device->refcon, &events);
}

// ---- the settings dialog ----

std::function<void(QVWIND*, u32)> gTurn;
// A plain function pointer cannot capture a test's locals, so each turn is passed on to gTurn.
// From turn 40 the dialog is ended here, so a test that presses neither OK nor Cancel comes back
// instead of hanging.
u8 Turn(QVWIND* d, u32 turn, void*) {
  if (turn >= 40) QV_DLG_DONE(d, 0);
  else if (gTurn) gTurn(d, turn);
  return 0;
}

class MtrxPrefsTest : public MtrxWindowTest {
 protected:
  void SetUp() override {
    MtrxWindowTest::SetUp();
    QV_DLG_ON_MODAL(kPP_WINDOW, Turn);
  }
  void TearDown() override {
    // The lambda holds references to locals of the test body, which are gone by now.
    gTurn = nullptr;
    MtrxWindowTest::TearDown();
  }
  static PPDIALOG* Dialog(QVWIND* d) { return static_cast<PPDIALOG*>(d->userData); }
  // Rows count from 0: row 3 is "Inputs", after "General", "Sony DVS" and "Layers".
  static void Select(QVWIND* d, u16 row) { _QV_WIND_CALL(d, kPP_MSG_SELECTION, kPP_LIST, row, nullptr, 0); }
  static void Choose(QVWIND* d, u16 element, u16 item) {
    QV_ELEMENT_SETVAL(d, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(QV_ELEMENT_FIND_BY_INDEX(d->elements, element), 1);
  }
  static void Type(QVWIND* d, u16 element, const char* text) {
    Str255 s;
    QV_PSTR_FROM_C(s, text);
    QV_ELEMENT_SETVAL_BY_TYPE(d, element, kQVVAL_PSTR, s);
  }
  static bool Enabled(QVWIND* d, u16 e) {
    const QVELEMENT* el = QV_ELEMENT_FIND_BY_INDEX(d->elements, e);
    return el && (el->flags & kQVELEM_ENABLED);
  }
};

TEST_F(MtrxPrefsTest, TheProtocolTypeEnablesItsElements) {
  struct Case {
    u16 type;
    std::vector<u16> on;
  };
  // The lists ascend because the probing loop collects in that order and vectors compare in order.
  const Case kCases[] = {
      {1, {}}, {2, {5, 6, 7, 8, 9}}, {3, {5, 6, 9, 12, 13}}, {4, {6, 9, 12, 13}}, {6, {6, 9}},
      {7, {5, 6, 9, 13}}, {8, {6, 9, 12}}, {9, {5, 6, 7, 9, 12, 13, 16}}, {12, {5, 6, 9, 15, 16}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    std::vector<u16> on;
    bool always = true;
    gTurn = [&](QVWIND* d, u32 turn) {
      if (turn) return;
      // Types count from 0 and the element's items from 1, so type 9 is item 10.
      Choose(d, 1, u16(c.type + 1));
      for (u16 e : {5, 6, 7, 8, 9, 12, 13, 15, 16})
        if (Enabled(d, e)) on.push_back(e);
      for (u16 e : {1, 2, 3, 4, 10, 11, 14}) always = always && Enabled(d, e);
      QV_WIND_HIT_ELEMENT(d, kPP_CANCEL);
    };
    MTRX_PREFS(&settings);
    EXPECT_EQ(on, c.on);
    EXPECT_TRUE(always);
  }
}

TEST_F(MtrxPrefsTest, OkStoresTheOptionsWordFromItsFields) {
  settings.protocol = 9;
  settings.options = 0;
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn != 0) return;
    Type(d, 9, "25");
    Type(d, 14, "300");
    QV_WIND_HIT_ELEMENT(d, 10);
    QV_WIND_HIT_ELEMENT(d, 16);
    QV_WIND_HIT_ELEMENT(d, 8);
    QV_WIND_HIT_ELEMENT(d, kPP_OK);
  };
  ASSERT_TRUE(MTRX_PREFS(&settings));
  // The fields do not overlap: 25 in the low bits, bit 16, 300 from bit 17 up (39321600) and bit
  // 31, together 2186870809.
  EXPECT_EQ(settings.options, 25u | (1u << 16) | (300u << 17) | (1u << 31));
  EXPECT_EQ(settings.addressMode, 2);
}

TEST_F(MtrxPrefsTest, WithCoreVariableEightHelixOnlyGeneralAndSonyDvsRemain) {
  for (bool helix : {false, true}) {
    // Clears the variable at the start of each round, so the first one runs without it.
    QV_CORE_VAR_UNREGISTER(8);
    if (helix) {
      Str33 n;
      QV_PSTR_FROM_C(n, "host");
      QV_CORE_VAR_REGISTER(n, 8, FOURCC("HLX "));
    }
    std::vector<std::string> titles;
    gTurn = [&](QVWIND* d, u32 turn) {
      if (turn) return;
      PPDIALOG* p = Dialog(d);
      for (i16 i = 0; i < p->count; ++i) titles.push_back(S(MEM_DB_AT<PPPANEL>(p->panels, u32(i))->title));
      QV_WIND_HIT_ELEMENT(d, kPP_CANCEL);
    };
    MTRX_PREFS(&settings);
    if (helix) EXPECT_EQ(titles, (std::vector<std::string>{"General", "Sony DVS"}));
    else EXPECT_EQ(titles, (std::vector<std::string>{"General", "Sony DVS", "Layers", "Inputs", "Outputs"}));
  }
}

TEST_F(MtrxPrefsTest, NewCountsWithoutANamesFileOpenInputsEmptyAndConfirmingWritesTheFile) {
  QV_PSTR_FROM_C(settings.name, "Fresh");
  settings.inputs = 8, settings.outputs = 8, settings.layers = 1;
  u32 rows = 0;
  // Starts as "?" so that a cell never read cannot pass for an empty one.
  std::string first = "?";
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      Type(d, 2, "3");
      Type(d, 4, "2");
      Select(d, 3);  // "Inputs"
    }
    // The row picked on turn 0 has its panel up by the next turn. OK is pressed even if the list
    // is not found; the row count then stays 0 and fails the test.
    if (turn == 1) {
      QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(d->elements, 1);
      auto* rv = e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
      rows = rv ? rv->rowCount : 0;
      if (rv) {
        const auto* owner = static_cast<const QVCOLUMNLIST*>(rv->user);
        Str255 t{};
        owner->cell(owner->user, 0, 0, t, nullptr);
        first = S(t);
      }
      QV_WIND_HIT_ELEMENT(d, kPP_OK);
    }
  };
  MtrxSettings expected = settings;
  expected.inputs = 3, expected.layers = 2;
  // For each layer the block holds a record per input, one per output and one for the layer
  // itself: 2 * (3 + 8 + 1) = 24.
  std::vector<MtrxNameRecord> before(2 * (3 + 8 + 1));
  ASSERT_FALSE(_MTRX_NAMES_READ(&expected, before.data())) << "no names file for the new counts";
  ASSERT_TRUE(MTRX_PREFS(&settings));
  EXPECT_EQ(settings.inputs, 3);
  EXPECT_EQ(settings.layers, 2);
  EXPECT_EQ(rows, 6u) << "two layers of three inputs";
  EXPECT_EQ(first, "") << "an empty table";
  std::vector<MtrxNameRecord> after(2 * (3 + 8 + 1));
  EXPECT_TRUE(_MTRX_NAMES_READ(&settings, after.data())) << "confirming wrote the file";
}

}  // namespace
