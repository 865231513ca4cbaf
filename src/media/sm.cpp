// The sound layer. Until it is built no sound layer starts: every clip call goes to a layer a test
// installed, or answers as an absent layer does; the outputs are the ones a test set. The sound
// module replaces these bodies.
#include "media/sm.h"

#include <cstring>
#include <string>
#include <vector>


namespace {
std::vector<std::string> gOUTPUTS;
const SM_LAYER* gLAYER = nullptr;

u8 _DO(SM_CLIP* clip, u16 what) { return gLAYER && gLAYER->transport && clip ? gLAYER->transport(clip, what) : 0; }
}  // namespace

u8 SM_INIT() { return 0; }

u16 SM_OUTPUT_COUNT() { return u16(gOUTPUTS.size()); }

bool SM_OUTPUT_NAME(u16 item, StringPtr name) {
  if (!name || item < 1 || item > gOUTPUTS.size()) return false;
  QV_PSTR_FROM_C(name, gOUTPUTS[item - 1].c_str());
  return true;
}

void SM_SET_OUTPUTS(const char* const* names, u16 count) {
  gOUTPUTS.clear();
  for (u16 i = 0; names && i < count; ++i) gOUTPUTS.emplace_back(names[i] ? names[i] : "");
}

void SM_SET_LAYER(const SM_LAYER* layer) { gLAYER = layer; }

// ---- settings ----

u8 SM_CHANNEL_PREFS_INIT(SmChannelPrefs* p) {
  if (!p) return 1;
  std::memset(p, 0, sizeof *p);
  p->output = 1;
  AcapSettings& a = p->capture;
  QV_PSTR_FROM_C(a.digitizer, "Dummy");
  a.source = 2;
  a.bits = 16;
  a.channels = 2;
  a.compression = FOURCC("NONE");
  a.sampleRate = 44100u << 16;
  a.gain = 0x10000;
  a.codecKind = 1;
  a.blockFrames = 1;
  a.digitizerKind = 1;
  return 1;
}

bool SM_CHANNEL_PREFS(SmChannelPrefs*) { return false; }  // the settings panels come with the window layer

// ---- playback ----

SM_CLIP* SM_OPEN(const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock, SM_NOTIFY notify, void* refcon) {
  return gLAYER && gLAYER->open && file ? gLAYER->open(file, channelMode, output, singleBlock, notify, refcon) : nullptr;
}

u8 SM_CLOSE(SM_CLIP** clip) {
  if (!clip || !*clip) return 1;
  if (gLAYER && gLAYER->close) return gLAYER->close(clip);
  *clip = nullptr;
  return 1;
}

u8 SM_START(SM_CLIP* clip) { return _DO(clip, kSM_DO_START); }
u8 SM_STOP(SM_CLIP* clip) { return _DO(clip, kSM_DO_STOP); }
u8 SM_PAUSE(SM_CLIP* clip) { return _DO(clip, kSM_DO_PAUSE); }
u8 SM_REW(SM_CLIP* clip) { return _DO(clip, kSM_DO_REW); }
u8 SM_PREROLL(SM_CLIP* clip) { return _DO(clip, kSM_DO_PREROLL); }
u8 SM_GET_PLAY_STATUS(SM_CLIP* clip) { return _DO(clip, kSM_DO_PLAY_STATUS); }

u8 SM_SET_SELECTION_VF(SM_CLIP* clip, u32 fromVF, u32 toVF, u32, u32, u32 loopCount, i32 playMode) {
  return gLAYER && gLAYER->selection && clip ? gLAYER->selection(clip, fromVF, toVF, loopCount, playMode) : 0;
}

u8 SM_SET_PROPERTY(SM_CLIP* clip, u16 property, const void* value) {
  return gLAYER && gLAYER->setProperty && clip && value ? gLAYER->setProperty(clip, property, value) : 0;
}

u8 SM_GET_PROPERTY(SM_CLIP* clip, u16 property, void* value) {
  return gLAYER && gLAYER->getProperty && clip && value ? gLAYER->getProperty(clip, property, value) : 0;
}

void SM_SET_VOLUME(SM_CLIP* clip, u32 volume) {
  if (gLAYER && gLAYER->setVolume && clip) gLAYER->setVolume(clip, volume);
}

void SM_SET_PITCH(SM_CLIP* clip, u32 rate) {
  if (gLAYER && gLAYER->setPitch && clip) gLAYER->setPitch(clip, rate);
}

bool SM_INFO(const QVFSSPEC* file, AUDIO_INFO* out) {
  return gLAYER && gLAYER->info && file && out ? gLAYER->info(file, out) : false;
}

// ---- recording ----

SM_CLIP* SM_REC_OPEN(const QVFSSPEC* file, u32, const AcapSettings* settings, u32, SM_NOTIFY notify, void* refcon) {
  return gLAYER && gLAYER->recOpen && file ? gLAYER->recOpen(file, settings, notify, refcon) : nullptr;
}

u8 SM_REC_START(SM_CLIP* clip) { return _DO(clip, kSM_DO_REC_START); }
u8 SM_REC_STOP(SM_CLIP* clip) { return _DO(clip, kSM_DO_REC_STOP); }

u32 SM_REC_FINISH(SM_CLIP** clip, u8 reopen) {
  if (!clip || !*clip) return 0;
  if (gLAYER && gLAYER->recFinish) return gLAYER->recFinish(clip, reopen);
  *clip = nullptr;
  return 0;
}
