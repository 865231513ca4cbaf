// The running server's player server, for the tests that drive its players: its listener on a free
// port from a stored "MPR Server Setup", and the test's client connected to it, subscribed to a
// player and reading its status pushes.
#pragma once

#include <cstring>
#include <fstream>

#include "device_server.h"
#include "net/cls_adr.h"
#include "net/cls_server.h"
#include "players/mpr.h"
#include "screenshots.h"

class PlayerServerTest : public DeviceServer {
 protected:
  int playerPort = 0;

  // Stores the player server's settings on a free port; before the server starts.
  void WriteServerSetup() {
    playerPort = ServerProcess::FreePort();
    ASSERT_GT(playerPort, 0);
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 4;
    st.tcpPort = i16(playerPort);
    st.keepAlive = 20;
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Server Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&st), sizeof st);
  }
  bool ConnectToPlayers() {
    client = CLS_CLIENT_INIT(InboxData, nullptr, nullptr, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(playerPort);
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); });
  }
  // Connects and subscribes to the player; true once the subscription is answered.
  bool Subscribe(u32 player) {
    if (!ConnectToPlayers()) return false;
    MPR_LISTENTRY e{};
    QV_PSTR_FROM_C(e.name, "integration");
    e.deviceId = player;
    _MPR_SWIXEL_LISTENTRY(&e);
    if (!CLS_CLIENT_SEND(client, &e, kMPR_MSG_SUBSCRIBE, sizeof e)) return false;
    return ServerProcess::WaitFor([&] {
      Pump();
      return inbox.Count(kMPR_MSG_SUBSCRIBED) > 0;
    });
  }
  // Whether a status push shows the player playing.
  bool Playing(u32 player) const {
    for (const auto& [code, data] : inbox.got) {
      if (code != kMPR_MSG_STATUS || data.size() != sizeof(DEVSTATUS)) continue;
      DEVSTATUS s;
      std::memcpy(&s, data.data(), sizeof s);
      _MPR_SWIXEL_DEVSTATUS(&s);
      if (s.deviceId == player && (s.state & kMPR_STATE_PLAY)) return true;
    }
    return false;
  }
};

// Green pixels of the lit Play picture inside the Play button of the player pane that the "Media
// Player Status" window (4200) shows, its control page listed with its page id as its class.
inline int PaneLitPlayPixels(const std::string& listing, const OS_IMAGE& shot) {
  int lit = 0;
  for (const OS_RECT& r : ListedElementRects(listing, 4200, "0x00001069", {1}))
    for (int v = std::max<int>(r.top, 0); v < std::min<int>(r.bottom, shot.height); ++v)
      for (int h = std::max<int>(r.left, 0); h < std::min<int>(r.right, shot.width); ++h) {
        const u32 p = shot.argb[size_t(v) * size_t(shot.width) + size_t(h)];
        const u32 red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
        lit += green > 0xC0 && red < 0x60 && blue < 0x80;
      }
  return lit;
}
