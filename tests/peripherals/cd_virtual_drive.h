// A virtual CD drive for the tests of the CD back end and the CD player: tracks, a BCD table of
// contents, status, sub-channel Q, a position that runs on the test clock and a volume, answered
// as a drive layer does (CD_AUDIO_SET_DRIVE(DriveProc) with gDrive set).
#pragma once

#include <vector>

#include "peripherals/cd_audio.h"
#include "platform/os_clock.h"

namespace {

// The virtual drive: disc times in 75ths of a second, answers in BCD.
struct VirtualDrive {
  bool present = true;
  std::vector<u32> starts;  // each track's start
  u32 leadOut = 0;
  u32 status = kCD_IDLE;
  u32 mode = 9;
  u8 control = 0;
  u32 position = 0;         // while playing it runs with the test clock
  u64 since = 0;
  u32 stopAt = 0;
  u16 left = 255, right = 51;  // the levels the drive reports, 0-650 on a real one
  i16 failCode = 0;         // a request code that fails, 0 none
  std::vector<CdRequest> requests;

  u32 Now() const {
    if (status != kCD_PLAYING) return position;
    const u32 run = position + u32((OS_CLOCK_STEADY_US() - since) * 75 / 1000000);
    return stopAt && run > stopAt ? stopAt : run;
  }
  void Put(CdRequest* r, u32 word, u32 frames) const {
    r->param[word] = CD_AUDIO_TO_BCD(u8(frames / 75 / 60));
    r->param[word + 1] = CD_AUDIO_TO_BCD(u8(frames / 75 % 60));
    r->param[word + 2] = CD_AUDIO_TO_BCD(u8(frames % 75));
  }
  u32 Address(const CdRequest* r) const {
    if (r->param[0] == 2) {
      const u32 t = CD_AUDIO_FROM_BCD(u8(r->param[1]));
      return t >= 1 && t <= starts.size() ? starts[t - 1] : leadOut;
    }
    return (CD_AUDIO_FROM_BCD(u8(r->param[1])) * 60 + CD_AUDIO_FROM_BCD(u8(r->param[2]))) * 75 +
           CD_AUDIO_FROM_BCD(u8(r->param[3]));
  }
  u32 TrackOf(u32 at) const {
    u32 t = 1;
    for (u32 i = 0; i < starts.size(); ++i)
      if (at >= starts[i]) t = i + 1;
    return t;
  }
  bool Answer(CdRequest* r) {
    requests.push_back(*r);
    if (r->code == failCode) return false;
    switch (r->code) {
      case kCD_REQ_STATUS: r->param[0] = present; return true;
      case kCD_REQ_READ_TOC:
        if (r->param[0] == 1) {
          r->param[0] = CD_AUDIO_TO_BCD(1);
          r->param[1] = CD_AUDIO_TO_BCD(u8(starts.size()));
        } else if (r->param[0] == 2) {
          Put(r, 0, leadOut);
        } else {
          const u32 from = CD_AUDIO_FROM_BCD(u8(r->param[1]));
          for (u32 t = from, o = 0; t <= starts.size() && o + 4 <= r->bufferSize; ++t, o += 4) {
            r->buffer[o] = 0;
            r->buffer[o + 1] = CD_AUDIO_TO_BCD(u8(starts[t - 1] / 75 / 60));
            r->buffer[o + 2] = CD_AUDIO_TO_BCD(u8(starts[t - 1] / 75 % 60));
            r->buffer[o + 3] = CD_AUDIO_TO_BCD(u8(starts[t - 1] % 75));
          }
        }
        return true;
      case kCD_REQ_AUDIO_STATUS:
        r->param[0] = CD_AUDIO_TO_BCD(u8(status));
        r->param[1] = CD_AUDIO_TO_BCD(u8(mode));
        r->param[2] = CD_AUDIO_TO_BCD(control);
        Put(r, 3, Now());
        return true;
      case kCD_REQ_READ_Q: {
        const u32 at = Now(), t = TrackOf(at);
        r->param[0] = CD_AUDIO_TO_BCD(control);
        r->param[1] = CD_AUDIO_TO_BCD(u8(t));
        r->param[2] = CD_AUDIO_TO_BCD(1);
        Put(r, 3, at - (starts.empty() ? 0 : starts[t - 1]));
        return true;
      }
      case kCD_REQ_TRACK_SEARCH:
        position = Address(r);
        status = r->param[4] ? kCD_PLAYING : kCD_PAUSED;
        since = OS_CLOCK_STEADY_US();
        return true;
      case kCD_REQ_PLAY: stopAt = Address(r); return true;
      case kCD_REQ_PAUSE:
        position = Now();
        status = r->param[0] ? kCD_PAUSED : kCD_PLAYING;
        since = OS_CLOCK_STEADY_US();
        return true;
      case kCD_REQ_STOP:
        position = 0;
        status = kCD_STOPPED;
        return true;
      case kCD_REQ_READ_VOLUME:
        r->param[0] = left;
        r->param[1] = right;
        return true;
    }
    return false;
  }
  std::vector<i16> Codes() const {
    std::vector<i16> c;
    for (const auto& r : requests) c.push_back(r.code);
    return c;
  }
};
inline VirtualDrive* gDrive = nullptr;
inline bool DriveProc(CdAudio*, CdRequest* r, i16* error) {
  *error = 7;
  return gDrive && gDrive->Answer(r);
}


}  // namespace
