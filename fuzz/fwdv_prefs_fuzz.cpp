// Any 4552 bytes as a FireWire DV device's stored settings: a device opened for DV I/O with them,
// a DV file opened for play-out and one for recording (the mirror path and the buffer sizes come
// from the settings), then both settings panels confirmed through a window layer that hands back
// what it was shown. Nothing may read out of bounds, and the panels store sizes and a path that
// are within their ranges. The stored compression settings go through the reader the stream graph
// uses. The auto switch's pipe address is cleared (no peer is dialled), capture at opening is
// masked (a capture pool of 10,000 frames is 1.4 GB) and an id other than the deck's becomes 0
// (the first device), so that every input opens the device.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/qv_qt.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"
#include "streams/gvr_socket.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

constexpr std::uint64_t kDECK = 0x0800460102030405ull;

std::string gFolder;
QVFSSPEC gPlay{}, gRecord{};
QVUISERVICES gUi{};
std::map<std::pair<void*, u16>, i32> gValues;
std::map<std::pair<void*, u16>, std::string> gTexts;

// A window layer that shows nothing and confirms every panel with what the panel put in it.
void InstallUi() {
  gUi.dlgDo = [](u16, u32, QVWINDHOOK hook, void* userData) -> u16 {
    static int window;
    auto* w = reinterpret_cast<QVWIND*>(&window);
    hook(w, 18, 0, 0, nullptr, 0, userData);  // shown
    hook(w, 14, 0, 3, nullptr, 0, userData);  // choose the device
    hook(w, 35, 1, 20, nullptr, 4, userData); // a recording kind
    hook(w, 14, 0, 1, nullptr, 0, userData);  // OK
    gValues.clear();
    gTexts.clear();
    return 1;
  };
  gUi.elementSetValue = [](QVWIND* w, u16 e, i32 v) { gValues[{w, e}] = v; };
  gUi.elementGetValue = [](QVWIND* w, u16 e) -> i32 { return gValues[{w, e}]; };
  gUi.numberFieldValue = [](QVWIND* w, u16 e) -> f64 { return gValues[{w, e}]; };
  gUi.elementSetTitle = [](QVWIND* w, u16 e, ConstStringPtr t) {
    gTexts[{w, e}] = std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  };
  gUi.elementGetText = [](QVWIND* w, u16 e, StringPtr t, u16 max) {
    const std::string& s = gTexts[{w, e}];
    t[0] = u8(std::min<std::size_t>(s.size(), max));
    std::memcpy(t + 1, s.data(), t[0]);
  };
  QV_UI_INSTALL(&gUi);
}

FwdvPrefs PrefsOf(const std::uint8_t* data, std::size_t size) {
  FwdvPrefs p;
  std::memset(&p, 0, sizeof p);
  std::memcpy(&p, data, std::min(size, sizeof p));
  std::memset(&p.pipe, 0, sizeof p.pipe);
  p.options &= ~u32(kFWDV_CAPTURE_AT_OPEN);
  if (p.deviceId != kDECK) p.deviceId = 0;
  return p;
}

void Pass() {
  _QV_FS_FILE_IDLE(nullptr);
  _QV_ASYNC_IDLE(nullptr);
  _GVR_IDLE(nullptr);
  _QV_QT_IDLE(nullptr);
}

void Serve() {
  for (int i = 0; i < 8; ++i) Pass();
}

// Every file record freed before the next input: a closed file goes on the file layer's passes,
// once its worker thread has run the close.
void Settle() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (FWDV_DEVICE_DV_PLAY_FILE_COUNT() || FWDV_DEVICE_DV_RECORD_FILE_COUNT()) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "left: %u play, %u record\n", FWDV_DEVICE_DV_PLAY_FILE_COUNT(), FWDV_DEVICE_DV_RECORD_FILE_COUNT());
      abort();
    }
    Pass();
    std::this_thread::yield();
  }
}

}  // namespace

// Seeds: the settings a new device starts from, and what the DV panel stores for a switch device
// with a mirror path and large buffers.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_CLOCK_SET_MANUAL(true);
  OS_FW_BUS_CREATE();
  OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, true, ""});
  char tmpl[] = "/tmp/tavik-fwdv-fuzz-XXXXXX";
  gFolder = MakeTempHome(tmpl);
  std::vector<std::uint8_t> frame;
  OS_FW_DV_BLACK_FRAME(false, 0xFFFFFFFFu, &frame);
  {
    std::ofstream out(gFolder + "/play.dv", std::ios::binary);
    for (int i = 0; i < 30; ++i) out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  FT_SPEC_FROM_HOST_PATH(gFolder + "/play.dv", &gPlay, 0);
  FT_SPEC_FROM_HOST_PATH(gFolder + "/record.dv", &gRecord, 0);
  InstallUi();
  FUZZ_SEEDS_RUN([] {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    FUZZ_SEED("defaults", &p, sizeof p);
    p.deviceType = kFWDV_TYPE_SWITCH;
    p.playBuffer = 7;
    p.captureBuffer = 400;
    p.recordKind = 0xFF000012u;
    p.options |= kFWDV_LOOP | kFWDV_ORMIX;
    const char mirror[] = "\x06Mirror";
    std::memcpy(p.mirrorPath, mirror, sizeof mirror - 1);
    // What the DV panel stores for it when confirmed.
    FWDV_EDIT_PREFS(&p, 0);
    FUZZ_SEED("panel", &p, sizeof p);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FwdvPrefs prefs = PrefsOf(data, size);
  DATADESCRIPTION want{};
  _DFF_OPAQQTSETTINGS2DESC(&want, prefs.compression, std::min<u16>(prefs.compressionSize, 4000));
  FWDV_DEVICE* d = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, nullptr, &prefs);
  if (d) {
    SMPTERec duration{}, length{0, 0, 1, 0};
    FwdvDvFile* play = FWDV_DEVICE_DV_FILE_OPEN(d, &gPlay, 0, &duration, nullptr, nullptr, 0, prefs.options & 1, 0);
    FwdvDvInfo info;
    FWDV_DEVICE_DV_INFO(d, &info);
    if (play) {
      FwdvDvFileInfo f;
      FWDV_DEVICE_DV_FILE_INFO(play, &f);
      if (f.perBlock < 1 || f.perBlock > 500) abort();
      FWDV_DEVICE_DV_CONTROL(d, play, kFWDV_DV_PLAY, 0, nullptr);
    }
    Serve();
    FwdvDvFile* rec = FWDV_DEVICE_DV_FILE_OPEN(d, &gRecord, 1, &length, nullptr, nullptr, 0, 0, 1);
    FWDV_DEVICE_DV_FILE_CLOSE(&rec, nullptr);
    FWDV_DEVICE_DV_FILE_CLOSE(&play, nullptr);
    FWDV_DEVICE_CLOSE(&d);
    Settle();
    std::remove((gFolder + "/record.dv").c_str());
  }
  for (u8 tape = 0; tape < 2; ++tape) {
    FwdvPrefs p = prefs;
    if (FWDV_EDIT_PREFS(&p, tape) && !tape) {
      if (p.playBuffer < 1 || p.playBuffer > 500) abort();
      if (p.captureBuffer < 125 || p.captureBuffer > 10000) abort();
      if (p.mirrorPath[0] > 63) abort();
    }
  }
  OS_FW_DECK_TAKE_LOG(kDECK);
  return 0;
}
