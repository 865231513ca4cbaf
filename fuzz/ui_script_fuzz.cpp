// UI scripts of any text: the script runs frame by frame against two windows made through the
// window layer's services table, with the input it injects turned through the shell's event loop.
// Every script ends (a long wait is cut off), bad lines are only reported, no snapshot leaves
// the script's folder, and afterwards both windows are still there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"
#include "ui/qv_ui.h"
#include "ui/qv_ui_script.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kMAX_FRAMES = 40;
std::string gFolder;

void _SEEDS() {
  const char* kScripts[] = {
      "wait 2\nsnap a\nclick \"TAVIK Device Server\" close\nwait 1\nsnap b\n",
      "click 100 200\nclick 100 200 shift+command\nkey 9\nkey 9 shift\nkey 13\n",
      "# zoom and title\nclick \"Network Statistics\" zoom\nclick \"Network Statistics\" title\n\nsnap c\n",
  };
  int n = 0;
  for (const char* s : kScripts) {
    const std::string name = "script_" + std::to_string(n++);
    FUZZ_SEED(name.c_str(), s, std::char_traits<char>::length(s));
  }
}

void _TURN() {
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
}

int _COUNT_WINDOWS() {
  int n = 0;
  for (QVWIND* w = gWINDLIST; w; w = w->next) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(_SEEDS);
  FUZZ_FRAMEWORK_START();
  FUZZ_LOOP_WITHOUT_WAITS();
  ap.flags &= ~kAP_NO_UI;
  // the reports of bad lines are expected by the thousand: the log keeps them off the terminal
  ap.hook = [](u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void*) -> u32 {
    return event == 15 ? 1 : 0;
  };
  QV_UI_INSTALL(QV_UI_TABLE());
  QV_UI()->init();
  char tmpl[] = "/tmp/tavik-uiscript-fuzz-XXXXXX";
  gFolder = MakeTempHome(tmpl);
  gFolder += "/snaps";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QVUISERVICES* ui = QV_UI();
  std::filesystem::create_directories(gFolder);
  QVWIND* a = ui->windowNew(1000, nullptr, nullptr);
  QVWIND* b = ui->windowNew(4572, nullptr, nullptr);
  if (!a || !b) std::abort();
  ui->windowSetTitle(a, reinterpret_cast<const u8*>("\023TAVIK Device Server"));
  ui->windowShow(a);
  ui->windowShow(b);
  _TURN();
  QV_UI_SCRIPT_START_TEXT(reinterpret_cast<const char*>(data), size, gFolder);
  for (int frame = 0; frame < kMAX_FRAMES && QV_UI_SCRIPT_RUNNING(); ++frame) {
    QV_UI_SCRIPT_IDLE();
    _TURN();
  }
  QV_UI_SCRIPT_KILL();
  if (_COUNT_WINDOWS() != 2 || !QV_WIND_EXISTS(a) || !QV_WIND_EXISTS(b)) std::abort();
  // snapshots stay in their folder
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(gFolder).parent_path()))
    if (entry.path().filename() != "snaps") std::abort();
  ui->windowKill(a);
  ui->windowKill(b);
  _TURN();
  OS_INPUT_RESET();
  OS_EVENT_SET_MODIFIERS(0);
  std::filesystem::remove_all(gFolder);
  return 0;
}
