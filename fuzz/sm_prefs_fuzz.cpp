// Any bytes as a stored "Sound System" record (20 bytes) followed by a sound channel's settings
// (SmChannelPrefs, 268 bytes). The record is read from its settings file as the sound layer reads
// it at start; a short clip opens on the channel's output under those settings, plays a block on
// the stopped clock and closes; a recording opens with the channel's capture settings, records a
// block and finishes. Nothing may read or write out of bounds, the settings must come out within
// the ranges the panel allows, and no capture, clip or stream node may be left afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../tests/support/sound_files.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "media/sm.h"
#include "media/sm_clip.h"
#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "platform/os_sndin.h"
#include "platform/os_sound.h"
#include "server/devman_sm.h"
#include "streams/acap.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

QVFSSPEC gClip{}, gTake{};
std::string gTakePath;

void Start() {
  FUZZ_FRAMEWORK_START();
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_CLOCK_SET_MANUAL(true);
  MST_INIT();
  DEVMAN_SM_INIT();
  SM_INIT();
  char tmpl[] = "/tmp/tavik-fuzz-smprefs-XXXXXX";
  const std::string dir = MakeTempHome(tmpl);
  sound_files::Aiff a;
  a.frames = 44100 / 5;
  a.samples.assign(size_t(a.frames) * 4, 0x21);
  const sound_files::Bytes b = sound_files::MakeAiff(a);
  std::ofstream(dir + "/clip.aif", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  FT_SPEC_FROM_HOST_PATH(dir + "/clip.aif", &gClip, 0);
  gTakePath = dir + "/take.aif";
  FT_SPEC_FROM_HOST_PATH(gTakePath, &gTake, 0);
}

FuzzBytes Seed(const SmSettings& s, const SmChannelPrefs& p) {
  FuzzBytes out(reinterpret_cast<const u8*>(&s), reinterpret_cast<const u8*>(&s) + sizeof s);
  out.insert(out.end(), reinterpret_cast<const u8*>(&p), reinterpret_cast<const u8*>(&p) + sizeof p);
  return out;
}

void Pass() {
  _GVR_IDLE(nullptr);
  _MST_IDLE_TASKS(nullptr);
  _QV_FS_FILE_IDLE(nullptr);
  _QV_ASYNC_IDLE(nullptr);
  _FT_ASYNC_CHECK();
  _SM_IDLE(nullptr);
}

void Play(const SmChannelPrefs& p) {
  SM_CLIP* clip = SM_OPEN(&gClip, 2, i16(p.output), 0, nullptr, nullptr);
  if (!clip) return;
  SM_START(clip);
  OS_CLOCK_ADVANCE_US(100000);
  if (SM_OUT* out = _SM_CLIP_OUT(clip)) OS_SOUND_SETTLE(out->channel);
  Pass();
  SM_CLOSE(&clip);
}

void Record(const SmChannelPrefs& p) {
  SM_CLIP* take = SM_REC_OPEN(&gTake, 1, &p.capture, 1, nullptr, nullptr);
  if (!take) return;
  SM_REC_START(take);
  OS_CLOCK_ADVANCE_US(50000);
  OS_SNDIN_SETTLE();
  Pass();
  SM_REC_STOP(take);
  SM_REC_FINISH(&take, 0);
  if (take) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN([] {
    SmSettings s;
    SM_SETTINGS_DEFAULTS(&s);
    SmChannelPrefs p;
    SM_CHANNEL_PREFS_INIT(&p);
    FUZZ_SEED("defaults", Seed(s, p));
    QV_PSTR_FROM_C(p.capture.digitizer, "Test Tone", 63);
    p.capture.digitizerKind = 2;
    p.capture.sampleRate = 48000u << 16;
    s.asyncReads = 1, s.buffers = 3, s.localSeconds = 1, s.monitor = 1;
    FUZZ_SEED("test-tone-async", Seed(s, p));
    p.output = 0;
    p.capture.channels = 1;
    p.capture.sampleRate = 44100u << 16;
    s.replay = 0, s.silence = 1, s.movieForAll = 1;
    FUZZ_SEED("mono-default-output", Seed(s, p));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(SmSettings) + sizeof(SmChannelPrefs)) return 0;
  FT_PREFS_WRITE_C(data, sizeof(SmSettings), "Sound System");
  SmSettings* s = SM_SETTINGS();
  if (!s) abort();
  _SM_SETTINGS_READ(s);
  if (s->buffers < 2 || s->buffers > 100 || s->localSeconds < 1 || s->networkSeconds < 1) abort();
  // The keeper and the monitor wait for the next start; their bytes only need to be kept.
  s->silence = s->monitor = 0;
  SmChannelPrefs p;
  std::memcpy(&p, data + sizeof(SmSettings), sizeof p);
  Play(p);
  Record(p);
  for (int i = 0; i < 8 && gMSTSYS && gMSTSYS->active; ++i) _MST_IDLE_TASKS(nullptr);
  _GVR_IDLE(nullptr);
  if (!sm_internal::gSM->clips.empty() || _ACAP_OPEN_COUNT() != 0) abort();
  SM_SETTINGS_DEFAULTS(s);
  unlink(gTakePath.c_str());
  return 0;
}
