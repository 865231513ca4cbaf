// The settings dialog's "KOLT Connection" panel (item list 4550) on the window layer itself, with
// the controls and the box font: its address pane edits the file-transfer server's address, which
// the confirmed dialog leaves in the record, and Cancel leaves as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/ft_prefs.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_gui.h"
#include "ui/qv_dlg.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::function<void(QVWIND*, u32)> gTurn;
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn >= 60) QV_DLG_DONE(w, 0);
  else if (gTurn) gTurn(w, turn);
  return 0;
}

QVWIND* PageOf(i32 ditl) {
  for (QVWIND* w = gWINDLIST; w; w = w->next)
    if (w->ditlId == ditl) return w;
  return nullptr;
}

class SettingsDialogTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    ASSERT_TRUE(CLS_INIT());
    QV_DLG_ON_MODAL(kPP_WINDOW, Turn);
  }
  void TearDown() override {
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
};

// The dialog as the server's Settings item builds it, over one address.
u8 RunKoltPanel(CLS_ADR* kolt) {
  PPDIALOG* dialog = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09" "Settings:"));
  if (!dialog) return 0;
  PP_ADD_PANEL(dialog, reinterpret_cast<const u8*>("\x0F" "KOLT Connection"), 4550, 0, CLS_CLIENT_PREFS, kolt,
               FOURCC("KOLT"));
  PP_ADD_STD_PREFS(dialog);
  const u8 ok = PP_HANDLE_PANEL(dialog);
  PP_KILL(dialog);
  return ok;
}

TEST_F(SettingsDialogTest, TheKoltPanelEditsTheTransferServerAddress) {
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "OK" : "Cancel");
    CLS_ADR kolt;
    CLS_ADR_INIT(&kolt);
    kolt.port = 3900;
    bool paneShown = false;
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn != 0) return;
      QVWIND* main = PageOf(4554);
      paneShown = main != nullptr;
      if (!main) return;
      // TCP/IP chosen, "localhost" typed as the host
      QV_ELEMENT_SETVAL(main, 1, kCLS_ADR_TCPIP);
      _QV_WIND_CALL(main, kQVWIND_MSG_VALUE, 1, 1, QV_ELEMENT_FIND_BY_INDEX(main->elements, 1), kCLS_ADR_TCPIP);
      Drain();
      QVWIND* tcp = PageOf(4555);
      ASSERT_NE(tcp, nullptr);
      Str255 host;
      QV_PSTR_FROM_C(host, "localhost");
      QV_UI()->elementSetTitle(tcp, 1, host);
      _QV_WIND_CALL(tcp, kQVWIND_MSG_FOCUS_LOST, 0, 1, QV_ELEMENT_FIND_BY_INDEX(tcp->elements, 1), 0);
      Drain();
      QV_WIND_HIT_ELEMENT(w, confirm ? kPP_OK : kPP_CANCEL);
    };
    EXPECT_EQ(RunKoltPanel(&kolt), confirm ? 1 : 0);
    ASSERT_TRUE(paneShown) << "the address pane over the panel's item";
    if (confirm) {
      EXPECT_EQ(kolt.kind, kCLS_ADR_TCPIP);
      EXPECT_EQ(S(kolt.host), "localhost");
    } else {
      EXPECT_EQ(kolt.host[0], 0) << "cancelled: unchanged";
    }
    EXPECT_EQ(kolt.port, 3900);
  }
}

}  // namespace
