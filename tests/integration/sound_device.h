// A sound channel device in the running server: the devices file made to hold one, the server
// started with a folder container of media and the channel captured through the device client
// library, the container's entry, and the clip states its statuses show.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device_server.h"
#include "media/sm.h"

class SoundDevice : public DeviceServer {
 protected:
  // The first start writes one default device; it becomes a sound channel with fresh settings.
  bool MakeSoundDevice(const char* input = nullptr, u16 output = 0) {
    size_t info = 0;
    std::vector<u8> bytes = DefaultDevices(&info);
    if (bytes.empty()) return false;
    const u16 type = kMED_TYPE_SOUND;
    std::memcpy(&bytes[info + offsetof(MED_INFO, type)], &type, 2);
    SmChannelPrefs prefs;
    SM_CHANNEL_PREFS_INIT(&prefs);
    prefs.output = output;
    if (input) {
      QV_PSTR_FROM_C(prefs.capture.digitizer, input, 63);
      prefs.capture.digitizerKind = 2;
      prefs.capture.sampleRate = 48000u << 16;
    }
    std::memcpy(&bytes[info + offsetof(MED_INFO, settings)], &prefs, sizeof prefs);
    std::ofstream f(DevicesFile(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return true;
  }
  // The server started (with the extra arguments) and connected, a folder container on the media
  // folder, the channel captured; its capture id, 0 when any of it failed.
  u32 StartWithMedia(ServerProcess& server, const std::string& media, u32* container,
                     std::vector<std::string> arguments = {}) {
    server.SetExtraArguments(std::move(arguments));
    if (!server.Start() || !Connect(true)) return 0;
    *container = AddFolderContainer(media, "Media");
    if (!*container) return 0;
    const DEV_CAP cap = CaptureThroughLibrary("New Device");
    return cap.info.type == kMED_TYPE_SOUND ? cap.captureId : 0;
  }
  // The entry id of the container's one entry once the server has found the file (0 if never).
  u32 OnlyEntry(u32 captureId, u32 container) {
    u32 id = 0;
    ServerProcess::WaitFor([&] {
      DEVMAN_CMD* r = Container(captureId, 111, container);
      MEM_DISPOSE_PTR(&r);
      r = Container(captureId, 109, container);
      if (r && r->param1 == 1 && r->extraSize >= 68) {
        const u8* rec = DEVMAN_CMD_EXTRA(r);
        id = u32(rec[64]) << 24 | u32(rec[65]) << 16 | u32(rec[66]) << 8 | rec[67];
      }
      MEM_DISPOSE_PTR(&r);
      return id != 0;
    });
    return id;
  }
  // Loads the entry hot into clip 7 of the capture; true when the load answered 0.
  bool LoadHot(u32 captureId, u32 entry) {
    CLIPSTUFF load{};
    load.entryId = entry;
    load.clientKey = 7;
    load.flags = kCLIPSTUFF_HOT;
    return RunClip(captureId, kDEVMAN_CMD_CLIP_LOAD, &load);
  }
  // Plays clip 7 of the capture; true when the Play answered 0.
  bool PlayClip(u32 captureId) { return RunClip(captureId, kDEVMAN_CMD_PLAY, nullptr); }
  bool RunClip(u32 captureId, u16 code, const CLIPSTUFF* stuff) {
    DEVMAN_CMD* r = RunOnClip(captureId, 7, code, stuff);
    const bool ok = r && r->result == 0;
    MEM_DISPOSE_PTR(&r);
    return ok;
  }
  // Whether a status from index `from` on shows the clip in that state (0x01 playing, 0x02 stopped).
  bool StatusShows(size_t from, u32 bit) const {
    for (size_t i = from; i < libraryStatuses.size(); ++i)
      if (libraryStatuses[i].status.u.clips.state & bit) return true;
    return false;
  }
};
