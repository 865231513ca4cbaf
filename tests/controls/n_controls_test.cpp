// Hit routing from the window layer's standard handler to the procedures the controls register.
#include <gtest/gtest.h>

#include "ui/wind_fixture.h"

namespace {

// Registers one recording procedure for four control kinds, sends hit messages straight to the
// standard handler without mouse or event loop, and compares the elements collected in gRouted,
// order included, with those expected. A registration belongs to a kind and not to a window, so
// TearDown has to remove all four or they would stay in force for later tests.
class RoutingTest : public WindFixture {
 protected:
  void TearDown() override {
    for (u16 k : {kQVELEM_SLIDER, kQVELEM_POPUP, kQVELEM_TABS, kQVELEM_DIVIDER}) QV_WIND_SET_KIND_HIT(k, nullptr);
    WindFixture::TearDown();
  }
};

std::vector<QVELEMENT*> gRouted;
u32 Routed(QVELEMENT* e, u16) {
  gRouted.push_back(e);
  return 0;
}

TEST_F(RoutingTest, HitsOfControlKindsReachTheirProceduresAndForeignScrollBarsStayWithTheirOwners) {
  QVWIND* w = New();
  for (u16 k : {kQVELEM_SLIDER, kQVELEM_POPUP, kQVELEM_TABS, kQVELEM_DIVIDER}) QV_WIND_SET_KIND_HIT(k, Routed);
  QVELEMENT* plain = Add(w, kQVELEM_SLIDER, 1);
  QVELEMENT* ofField = Add(w, kQVELEM_SLIDER, 2);
  QVELEMENT* ofList = Add(w, kQVELEM_SLIDER, 3);
  QVELEMENT* field = Add(w, kQVELEM_TEXTFIELD, 4);
  QVELEMENT* list = Add(w, kQVELEM_ROWVIEW, 5);
  QVELEMENT* popup = Add(w, kQVELEM_POPUP, 6);
  QVELEMENT* tabs = Add(w, kQVELEM_TABS, 7);
  QVELEMENT* divider = Add(w, kQVELEM_DIVIDER, 8);
  QVELEMENT* user = Add(w, kQVELEM_USER, 9);
  ofField->linkedIndex = field->index;
  ofList->linkedIndex = list->index;
  gRouted.clear();
  for (QVELEMENT* e : {plain, ofField, ofList, popup, tabs, divider, user})
    QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_HIT, 0, e->index, e, 0);
  // ofList is absent because its linkedIndex names a row view; the slider linked to a text field
  // is still routed. The user element has no procedure registered.
  EXPECT_EQ(gRouted, (std::vector<QVELEMENT*>{plain, ofField, popup, tabs, divider}));
  // unregistered: nothing happens
  QV_WIND_SET_KIND_HIT(kQVELEM_POPUP, nullptr);
  gRouted.clear();
  QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_HIT, 0, popup->index, popup, 0);
  EXPECT_TRUE(gRouted.empty());
}

}  // namespace
