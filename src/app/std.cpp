// The application's callbacks into the framework: what the device server tells the framework
// about itself, the order in which its modules start, idle and stop, the answers to the
// application hook's events, its menus, and the message server's three callbacks that hand client
// traffic to the device manager.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "net/cls_gui.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pipe.h"
#include "net/cls_server.h"
#include "platform/os_net.h"
#include "platform/os_present.h"
#include "server/base_master_slave.h"
#include "server/devman.h"
#include "server/devman_cl.h"
#include "server/devman_cont.h"
#include "server/devman_sm.h"
#include "peripherals/cd_drive.h"
#include "streams/fwdv.h"
#include "streams/mst.h"
#include "media/qt.h"
#include "media/sm_prefs.h"
#include "net/qv_server.h"
#include "clock/rtc.h"
#include "controls/n_controls.h"
#include "server/tavik_about.h"
#include "server/tim_lock.h"
#include "ui/qv_ui.h"
#include "ui/qv_ui_script.h"
#include "recorders/vtr/vtr.h"
#include "recorders/vtr/vtr_panel.h"
#include "platform/os_sound.h"
#include "framework/res.h"

namespace {

constexpr i16 kSERVER_PORT = 8026;

QV_SERVER* gServer = nullptr;        // the message server, NULL until start-up event 24
void* gMasterSlave = nullptr;        // the master/slave context
RTC* gRtc = nullptr;                 // the clock driver
RtcSettings gRtcSettings;            // its settings record "RTC"
CLS_ADR gKolt;                       // the file-transfer server's address, record "KOLT"

const u8 kRTC_FILE[] = "\x03RTC";
const u8 kKOLT_FILE[] = "\x04KOLT";
constexpr i16 kKOLT_PANEL_ITEMS = 4550;  // the KOLT panel: 1 the address pane
const u8 kOLD_DATA[] = "\x19VOMARI Device Server Data";
const u8 kDATA[] = "\x18TAVIK Device Server Data";

// The message server's data callback: the device manager first, then master/slave; a message
// that neither takes is freed here, once.
u32 _SERVER_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) return 1;
  if (BASE_MASTER_SLAVE_HANDLE_SERVER_DATA(code, data, size, pipe)) return 1;
  MEM_DISPOSE_PTR(&data);
  return 0;
}

u32 _SERVER_FILE(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe, u32 extraSize,
                 void* extra) {
  return u8(DEVMAN_HANDLE_CLS_FILE(refcon, event, file, code, size, pipe, extraSize, extra));
}

void _SERVER_STATUS(CLS_PIPE* pipe, i16 status, void*) { DEVMAN_HANDLE_CLS_STATUS(pipe, status); }

// Event 21: this server has become master; every connected peer is told so.
void _TELL_MASTER() {
  if (!gServer) return;
  SERVER_LOG(gServer, 1, reinterpret_cast<const u8*>("\x29Switched to Master and telling the world."), 0);
  CLS_SERVER* s = gServer->server;
  for (CLS_PIPE* p = s ? s->pipes : nullptr; p; p = p->next)
    if (CLS_PIPE_IS_OPEN(p)) CLS_PAD_SND_PRIV_MSG(p, nullptr, 0, 9);
}

// Event 24: start-up is complete; the message server opens and the device server starts on it.
void _SERVER_START() {
  // "--port" wins over the stored setting on every start; the stored one serves a start without it.
  SERVER_SET_PORT_OPTION(_Mac_PORT_OPTION());
  SERVER_INIT(&gServer, reinterpret_cast<const u8*>("\x08Kelvaros"), kSERVER_PORT, _SERVER_DATA, _SERVER_FILE,
              _SERVER_STATUS);
  // The connections window takes the program's title once windows exist; headless there is none.
  if (gServer) DEVMAN_INIT(gServer, &gServer->dataFolder, i32(kDEVMAN_FORCED_TICKS), i32(kDEVMAN_UPDATE_TICKS));
  gMasterSlave = BASE_MASTER_SLAVE_INIT(gServer);
}

u32 STDAppHook(u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void* e) {
  switch (event) {
    case 13:
      // The server's own look: preset 9 over the framework's defaults.
      if (e) QV_APBE_PRESET(static_cast<QVAPPEARANCE*>(e), 9);
      break;
    case 14:
      // Saved window positions are restored; no desktop window, palettes stay when in the background.
      if (e) static_cast<QVBEHAVIOR*>(e)->windowFlags = kQVBEHA_WIND_RESTORE;
      break;
    case 19:
      BASE_MASTER_SLAVE_MAKE_MASTER();
      break;
    case 20:
      BASE_MASTER_SLAVE_MAKE_SLAVE();
      break;
    case 21:
      _TELL_MASTER();
      break;
    case 24:
      _SERVER_START();
      break;
    default:
      break;
  }
  return 0;
}

// File item 1: the Settings dialog over every module's panels.
void _SETTINGS_DIALOG() {
  PPDIALOG* dialog = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09Settings:"));
  if (!dialog) return;
  if (gServer) SERVER_APPEND_PREFS(dialog, gServer);
  RTC_APPEND_PREFS(dialog, &gRtcSettings);
  TIM_APPEND_PREFS(dialog);
  FWDV_DEVICE_APPEND_PREFS();
  BASE_MASTER_SLAVE_PREFS_ADD(dialog);
  // The file-transfer server's address, edited in place on the address pane.
  PP_ADD_PANEL(dialog, reinterpret_cast<const u8*>("\x0F" "KOLT Connection"), kKOLT_PANEL_ITEMS, 0, CLS_CLIENT_PREFS,
               &gKolt, FOURCC("KOLT"));
  PP_ADD_STD_PREFS(dialog);
  // The sound layer's own settings ("Sound System") last; its record reaches its file at quit.
  Str255 sound;
  GET_IND_STRING(sound, kSM_PREFS_STRINGS, 46);
  if (!sound[0]) QV_PSTR_FROM_C(sound, "Sound System");
  PP_ADD_PANEL(dialog, sound, kSM_PREFS_SYSTEM_ITEMS, 0, SM_PREFS, nullptr, FOURCC("SMSE"));
  if (PP_HANDLE_PANEL(dialog)) {
    if (gServer)
      FT_PREFS_WRITE(&gServer->prefs, sizeof gServer->prefs, gServer->prefsName, nullptr, 0, &gServer->prefsFolder);
    FT_PREFS_WRITE(&gRtcSettings, sizeof gRtcSettings, kRTC_FILE, ap.settingsFolder, 2, nullptr);
    FT_PREFS_WRITE(&gKolt, sizeof gKolt, kKOLT_FILE, ap.settingsFolder, 2, nullptr);
    BASE_MASTER_SLAVE_PREFS_SAVE();
  } else {
    BASE_MASTER_SLAVE_PREFS_LOAD();
  }
  PP_KILL(dialog);
}

// The operator's questions. The container menu's synchronisation asks whoever sits at the
// program (headless the dialog policy answers, from "Dialog Answers.txt" or no). The pairing's
// "Slave is Running as Master, Switch to Slave Mode?" is a window only where someone can see it:
// headless the policy's yes lets a returning master yield instead of leaving two masters.
bool _ASK_OPERATOR(ConstStringPtr question) { return QV_UI()->askQuestion && QV_UI()->askQuestion(question) == 1; }
u8 _SOMEONE_SEES() { return OS_PRESENT_ATTACHED() ? 1 : 0; }

// The VTR object's windows: the disk recorder's file-system image is picked with the window
// services' file picker, its listing shows the controls' progress window.
std::string _VTR_PICK_FILE(const char* title) {
  const QVUISERVICES* ui = QV_UI();
  QVFSSPEC spec{};
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, title ? title : "");
  std::string path;
  if (!ui->pickFile || !ui->pickFile(&spec, prompt, FOURCC("    "), nullptr)) return path;
  if (!FT_SPEC_TO_HOST_PATH(&spec, &path)) path.clear();
  return path;
}

const VtrProgress kVTR_PROGRESS = {
    [](ConstStringPtr title) -> void* { return QV_UI()->progressNew ? QV_UI()->progressNew(title) : nullptr; },
    [](void* p, f32 maximum, f32 value) {
      if (QV_UI()->progressDraw) QV_UI()->progressDraw(p, maximum, value);
    },
    [](void* p) {
      if (QV_UI()->progressKill) QV_UI()->progressKill(p);
    },
};

// The VTR window's sounds: sampled 'snd ' resources played on the default sound output (the
// null sink unless another is set up); one at a time, a sound while another plays is left out.
OS_SOUND_CHANNEL* gVtrSoundChannel = nullptr;
std::vector<u8> gVtrSoundSamples;

u32 _BE32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

void _VTR_PLAY_SOUND(i16 id) {
  if (!gVtrSoundChannel) gVtrSoundChannel = OS_SOUND_CHANNEL_NEW("");
  if (!gVtrSoundChannel || OS_SOUND_BUSY(gVtrSoundChannel)) return;
  void* block = GET_RESOURCE(FOURCC("snd "), id);
  if (!block) return;
  const u8* p = static_cast<const u8*>(block);
  const u32 size = MEM_GET_SIZE_PTR(block);
  // format 1, one buffer command whose second parameter is the offset of the sampled header
  const u32 header = size >= 20 ? _BE32(p + 16) : 0;
  const u32 length = header && header + 22 <= size ? _BE32(p + header + 4) : 0;
  if (length && length <= size - header - 22) {
    const u32 rate = _BE32(p + header + 8);
    gVtrSoundSamples.assign(p + header + 22, p + header + 22 + length);
    const OS_SOUND_BUFFER b{gVtrSoundSamples.data(), length, 1, 8, rate, kOS_SOUND_RAW, nullptr, nullptr};
    OS_SOUND_PLAY(gVtrSoundChannel, &b);
  }
  DISPOSE_RESOURCE(block);
}

}  // namespace

void STDSetAppParams() {
  QV_PSTR_FROM_C(ap.programName, "TAVIK Device Server", 63);
  QV_PSTR_FROM_C(ap.resourceFile, "TAVIK Device Server.qvr", 33);
  QV_PSTR_FROM_C(ap.settingsFolder, "TAVIK Device Server", 33);
  ap.creator = FOURCC("KeLv");
  ap.menuBarId = 128;
  ap.hook = STDAppHook;
  // Settings beside the application. The window layer runs in this process without a display
  // (--no-ui leaves it out); the server stays a daemon either way.
  ap.flags = kAP_PREFS_BESIDE_APP;
  N_CONTROLS_INSTALL();  // the controls' hit routes and the row views of the window services
  QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);  // the host selection dialog of the window services
  QV_UI_INSTALL(QV_UI_TABLE());
  QT_INIT();
}

void STDInitLibs() {}

void STDInitAp() {
  if (!(ap.flags & kAP_NO_UI) && _Mac_UI_SCRIPT_OPTION()) QV_UI_SCRIPT_START(_Mac_UI_SCRIPT_OPTION());
  if (!(ap.flags & kAP_NO_UI)) {
    VTR_SET_FILE_PICKER(_VTR_PICK_FILE);
    VTR_SET_PROGRESS(&kVTR_PROGRESS);
    VTR_SET_SOUND_PLAYER(_VTR_PLAY_SOUND);
    DEVMAN_CONT_SET_ASK(_ASK_OPERATOR);
    BASE_MASTER_SLAVE_SET_ASK_WINDOW(_SOMEONE_SEES);
  }
  // The splash, three seconds at start. A script that drives the windows from its first frame goes
  // without it: the splash holds the menu bar while it shows.
  if (!_Mac_UI_SCRIPT_OPTION()) TAVIK_ABOUT(3301, nullptr, 3);
  RTC_INIT_PREFS(&gRtcSettings);
  CLS_ADR_INIT(&gKolt);
  gKolt.port = 3900;
  MST_INIT();
  DEVMAN_SM_INIT();
  DEVMAN_SM_SOUND_DEVICES();
  DEVMAN_CD_DRIVES();
  FT_PREFS_READ(&gRtcSettings, sizeof gRtcSettings, kRTC_FILE, ap.settingsFolder, 2, nullptr, nullptr);
  FT_PREFS_READ(&gKolt, sizeof gKolt, kKOLT_FILE, ap.settingsFolder, 2, nullptr, nullptr);
  DEVMAN_CONT_SET_TRANSFER_SERVER(&gKolt);
  gRtc = RTC_NEW(&gRtcSettings);
  // The data folder of the program's former name moves to the current one, unless the current
  // one is already there (a rename would replace it).
  QVFSSPEC old, current;
  if (FT_GET_DIR_ID(&ap.homeFolder, kOLD_DATA, &old, 0) && !FT_GET_DIR_ID(&ap.homeFolder, kDATA, &current, 0))
    FT_RENAME(&ap.homeFolder, kOLD_DATA, kDATA);
}

void STDNullAp() {
  DEVMAN_IDLE();
  SERVER_IDLE(gServer);
  BASE_MASTER_SLAVE_IDLE(gMasterSlave);
}

// The results the quit gave (every command it ended is answered) leave before the connections
// close: the message server runs on its own until every connection's output is written, for two
// seconds at most.
static void _FLUSH_SERVER(QV_SERVER* s) {
  CLS_SERVER* cs = s ? s->server : nullptr;
  if (!cs) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    bool waiting = false;
    for (CLS_PIPE* p = cs->pipes; p; p = p->next)
      waiting = waiting || (CLS_PIPE_IS_OPEN(p) && (p->outputQueue || p->packetOut ||
                                                   (p->writeDone && !CLS_PIPE_IS_WRITE_DONE(p))));
    if (!waiting || std::chrono::steady_clock::now() >= end) return;
    CLS_SERVER_IDLE(cs);
    OS_NET_READY_WAIT(10);
  }
}

u8 STDKillAp() {
  VTR_SET_SOUND_PLAYER(nullptr);
  OS_SOUND_CHANNEL_DISPOSE(&gVtrSoundChannel);
  if (gServer) {
    BASE_MASTER_SLAVE_KILL(gMasterSlave);
    gMasterSlave = nullptr;
    DEVMAN_KILL();
    _FLUSH_SERVER(gServer);
    SERVER_KILL(gServer);
    gServer = nullptr;
  }
  RTC_KILL(&gRtc);
  CD_DRIVE_REMOVE();  // the volumes of the audio CDs and their folders
  return 1;
}

void STDHandleMenu(i16 menu, i16 item) {
  if (DEVMAN_MENU_CONTAINERS(menu, item)) return;
  if (menu == 129) {
    switch (item) {
      case 1:
        _SETTINGS_DIALOG();
        break;
      case 3:
      case 4:
        // export and import: offered to the active windows (a table window takes them)
        if (QV_UI()->sendEvent) QV_UI()->sendEvent(item == 3 ? 69 : 70, 0, 1, 0, 1, 0);
        break;
      case 6:
        QV_CORE_PROC_QUIT();
        break;
      default:
        break;
    }
  }
  // the Edit menu's commands go to the focused window: undo, cut, copy, paste, clear, select all
  if (menu == 130 && item < 9 && QV_UI()->handleEditMenu) {
    static const u16 kCommands[9] = {0, 58, 0, 55, 53, 54, 57, 0, 56};
    if (item > 0 && kCommands[item]) QV_UI()->handleEditMenu(kCommands[item]);
  }
}

void STDAdjustMenus() {}
void STDDoApKey(u16) {}
u8 STDOpenDoc(QVFSSPEC*) { return 0; }
void STDSuspendResumeEvent(u8) {}
void STDAboutMe() { TAVIK_ABOUT(3301, nullptr, 0); }
// The archive notifications the device client receives: nothing to do in this program.
void DEVMAN_CL_ARCHIVE_MSG() {}
