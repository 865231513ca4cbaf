// A small Quantel disk server of our own for the RCP player's tests: a clip store, a transport on
// the test clock (25 frames a second), a directory with its read position and the watch lists of
// new, modified and deleted items, answering one command line at a time on a raw descriptor (a
// loopback TCP connection it accepts, or the far end of a pseudo-terminal). In checksum mode it
// acknowledges every frame with 0xCA before its reply. Faults come on request.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "players/mpr_qrcp.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"

struct QrcpEmuClip {
  std::string title;
  std::string category;
  std::string duration;   // "HH:MM:SS:FF"
  std::string fid;        // the server's file id
  std::string start;      // start time code
};

// The stored setup of an RCP player with its driver's defaults, connected to an emulator's
// loopback port.
inline DEVSETUP QrcpEmuSetup(u32 deviceId, unsigned short port, u8 control) {
  DEVSETUP s{};
  s.type = kMPR_QRCP;
  QV_PSTR_FROM_C(s.name, "Quantel");
  s.deviceId = deviceId;
  _MPR_DEV_MAIN_QRCP(nullptr, kMPR_SEL_DEFAULTS, &s);
  auto* prefs = reinterpret_cast<QrcpPrefs*>(s.driver);
  CLS_ADR_SET_TCPIP(&prefs->address, INADDR_LOOPBACK, port);
  prefs->control = control;
  return s;
}

class QrcpEmulator {
 public:
  // Line settings.
  bool checksum = true;
  bool portAddressing = false;
  int port = 1;
  // Store and directory.
  std::map<unsigned, QrcpEmuClip> clips;
  std::vector<unsigned> order;             // directory order of clip numbers
  std::deque<std::string> newItems, modifiedItems, deletedItems;  // file ids the watch lists give
  std::map<std::string, std::string> deletedNames;                // fid -> name of a deleted item
  // Transport.
  std::string word = "idle";
  unsigned loaded = 0;
  long position = 0;                       // frames
  long playAnchor = 0;
  std::uint64_t playSince = 0;             // steady microseconds when play started
  std::uint64_t recordSince = 0;
  long recordedFrames = -1;                // what "TMR" answers; -1: the time recorded on the clock
  bool neverReady = false;
  // Disk.
  unsigned diskSize = 1000, diskUsed = 250, files = 12;
  // Record create: a clip number the server says is taken (0: none).
  unsigned createUsed = 0;
  // Faults.
  bool silent = false;                     // no acknowledgement, no reply
  bool nakNext = false;                    // 0xCB instead of 0xCA, once
  std::string strayInReply;                // bytes put into the next reply line, once
  std::map<std::string, std::string> replyFor;  // command text prefix -> reply text, once
  std::string holdFor;                     // the next frame starting so is not answered until ReleaseHeld
  std::string held;                        // that frame
  std::string garbleFor;                   // the reply to this command gets port 99 and checksum "zz"
  // What came in, as texts without start byte, prefix, checksum and CR.
  std::vector<std::string> received;
  int acksReceived = 0;

  int listener = -1;
  int fd = -1;

  ~QrcpEmulator() {
    if (fd >= 0) ::close(fd);
    if (listener >= 0) ::close(listener);
  }

  // Listens on a loopback port of the system's choosing; answers it.
  unsigned short Listen() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    ::listen(listener, 4);
    return OS_NET_LOCAL_PORT(listener);
  }
  void Attach(int descriptor) {
    fd = descriptor;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  void Drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // One pass: take a connection, read what came, answer every complete frame.
  void Poll() {
    if (listener >= 0) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        const int c = accept(listener, nullptr, nullptr);
        if (c >= 0) {
          Drop();
          Attach(c);
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          in.clear();
        }
      }
    }
    if (fd < 0) return;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, std::size_t(n));
    }
    for (;;) {
      while (!in.empty() && u8(in[0]) == 0xCA) {
        ++acksReceived;
        in.erase(0, 1);
      }
      const std::size_t cr = in.find('\r');
      if (cr == std::string::npos) return;
      std::string frame = in.substr(0, cr);
      in.erase(0, cr + 1);
      if (!frame.empty() && (u8(frame[0]) == 0xC8 || u8(frame[0]) == 0xC9)) frame.erase(0, 1);
      if (portAddressing && frame.size() >= 3) frame.erase(0, 3);
      if (checksum && frame.size() >= 2) frame.erase(frame.size() - 2);
      received.push_back(frame);
      if (silent) continue;
      if (!holdFor.empty() && frame.rfind(holdFor, 0) == 0) {
        held = frame;
        holdFor.clear();
        continue;
      }
      // The acknowledgement and the reply go out in one write, as a server on a fast line would.
      std::string out;
      if (checksum) {
        out += char(nakNext ? 0xCB : 0xCA);
        nakNext = false;
      }
      const bool garble = !garbleFor.empty() && frame.rfind(garbleFor, 0) == 0;
      if (garble) garbleFor.clear();
      out += Line(Answer(frame), garble);
      Write(out);
    }
  }

  // Answers the held frame now.
  void ReleaseHeld() {
    if (held.empty()) return;
    if (checksum) Write(std::string(1, char(0xCA)));
    Write(Line(Answer(held)));
    held.clear();
  }

  // The time code of a frame count at 25 frames a second.
  static std::string Tc(long frames) {
    if (frames < 0) frames = 0;
    char t[16];
    std::snprintf(t, sizeof t, "%02ld:%02ld:%02ld:%02ld", frames / 90000 % 24, frames / 1500 % 60, frames / 25 % 60,
                  frames % 25);
    return t;
  }
  static long Frames(const std::string& tc) {
    int h = 0, m = 0, s = 0, f = 0;
    if (std::sscanf(tc.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return 0;
    return ((h * 60L + m) * 60 + s) * 25 + f;
  }
  long Now() const {
    if (word != "playing") return position;
    return playAnchor + long((OS_CLOCK_STEADY_US() - playSince) / 40000);
  }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& r : received) n += r == text;
    return n;
  }
  // Index of the first received text equal to (or, with prefix, starting with) text; -1 none.
  long IndexOf(const std::string& text, bool prefix = false, std::size_t from = 0) const {
    for (std::size_t i = from; i < received.size(); ++i)
      if (prefix ? received[i].rfind(text, 0) == 0 : received[i] == text) return long(i);
    return -1;
  }
  // The received texts without the status polls.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const std::string& r : received)
      if (r != "STS VID") out.push_back(r);
    return out;
  }

  // A reply line as the line settings frame it.
  std::string Line(const std::string& text, bool garble = false) {
    std::string body = text;
    if (!strayInReply.empty()) {
      body.insert(body.size() / 2, strayInReply);
      strayInReply.clear();
    }
    std::string out(1, char(checksum ? 0xC9 : 0xC8));
    if (portAddressing) {
      char p[8];
      std::snprintf(p, sizeof p, "P%02d", garble ? 99 : port % 100);
      out += p;
    }
    out += body;
    if (checksum) {
      unsigned sum = 0;
      for (char c : text) sum += u8(c);
      char h[4];
      std::snprintf(h, sizeof h, "%02X", sum & 0xFF);
      out += garble ? "zz" : h;
    }
    out += '\r';
    return out;
  }
  void Write(const std::string& bytes) {
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return;
      done += std::size_t(n);
    }
  }

 private:
  std::string in;
  long dirPos = -1;              // index into order; -1 before the first
  std::string item;              // file id of the current item

  static std::vector<std::string> Words(const std::string& s) {
    std::istringstream is(s);
    std::vector<std::string> w;
    for (std::string x; is >> x;) w.push_back(x);
    return w;
  }
  const QrcpEmuClip* ItemClip(unsigned* number = nullptr) const {
    for (const auto& [n, c] : clips)
      if (c.fid == item) {
        if (number) *number = n;
        return &c;
      }
    return nullptr;
  }
  std::string Entry(unsigned number) const {
    const QrcpEmuClip& c = clips.at(number);
    std::string e = "DATA C " + c.fid + " V " + std::to_string(number);
    e.resize(59, ' ');
    return e + c.title;
  }
  std::string CurrentEntry() {
    unsigned n = 0;
    if (ItemClip(&n)) return Entry(n);
    if (deletedNames.count(item)) return "DATA C " + item + " V 0 " + deletedNames[item];
    return "DATA EB";
  }
  std::string NextWatch(std::deque<std::string>& list) {
    if (list.empty()) return "DATA 0.0.0";
    item = list.front();
    list.pop_front();
    return "DATA " + item;
  }

  std::string Answer(const std::string& text) {
    for (auto it = replyFor.begin(); it != replyFor.end(); ++it)
      if (text.rfind(it->first, 0) == 0) {
        const std::string r = it->second;
        replyFor.erase(it);
        return r;
      }
    const std::vector<std::string> w = Words(text);
    const std::string c = w.size() >= 2 ? w[0] + " " + w[1] : w.empty() ? "" : w[0];
    auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (c == "STS PRO") return "DATA Quantel sQ Server";
    if (c == "STS VER") return "DATA 4.2";
    if (c == "STS STA") return "DATA 625 F1";
    if (c == "REQ NOR") return "DATA PORT1";
    if (c == "VOL SPA") return "DATA " + std::to_string(diskSize) + " " + std::to_string(diskUsed) + " " + std::to_string(files);
    if (c == "SPA COM") return "DATA 01:00:00:00";
    if (c == "STS VID") return "DATA " + word + " " + Tc(Now());
    if (c == "DIR B") {
      dirPos = -1;
      return "DATA 0";
    }
    if (c == "IUN " + arg(1) && arg(2) == "ALL") {
      dirPos = -1;
      return "OK";
    }
    if (c == "DIR F") {
      ++dirPos;
      if (dirPos >= long(order.size())) return "DATA EB";
      item = clips[order[std::size_t(dirPos)]].fid;
      return Entry(order[std::size_t(dirPos)]);
    }
    if (c == "DIR S") return CurrentEntry();
    if (w.size() >= 1 && w[0] == "IRE") {
      item = arg(2);
      return "OK";
    }
    if (c == "GET CAT") return ItemClip() ? "DATA " + ItemClip()->category : "ERR";
    if (c == "GET DUR") return ItemClip() ? "DATA " + ItemClip()->duration : "ERR";
    if (c == "GET TIM") return ItemClip() ? "DATA " + ItemClip()->start : "ERR";
    if (w.size() >= 1 && w[0] == "INE") return NextWatch(newItems);
    if (w.size() >= 1 && w[0] == "IMO") return NextWatch(modifiedItems);
    if (w.size() >= 1 && w[0] == "IDE") return NextWatch(deletedItems);
    if (c == "NSC CLI") {
      const unsigned n = unsigned(std::stoul("0" + arg(2)));
      if (!clips.count(n)) return "ERR";
      item = clips[n].fid;
      return "DATA " + item;
    }
    if (c == "STQ 0") {
      const unsigned n = unsigned(std::stoul("0" + arg(3)));
      if (!clips.count(n)) return "ERR";
      loaded = n;
      word = "idle";
      position = Frames(clips[n].start) + (w.size() > 4 ? Frames(w[4]) : 0);
      return "OK";
    }
    if (c == "REA") return loaded && !neverReady ? "OK" : "ERR";
    if (c == "CUE") {
      if (!loaded) return "ERR";
      word = "cued";
      return "OK";
    }
    if (c == "TAK") {
      if (!loaded) return "ERR";
      word = "playing";
      playAnchor = position;
      playSince = OS_CLOCK_STEADY_US();
      return "OK";
    }
    if (w.size() >= 2 && (w[0] == "JOG" || w[0] == "GOT" || w[0] == "SHU")) {
      const long v = std::stol(w[1]);
      position = Now();
      if (w[0] == "JOG") position += v;
      if (w[0] == "GOT" && loaded) position = Frames(clips[loaded].start) + v;
      word = w[0] == "SHU" && v ? "shuttle" : "stopped";
      return "OK";
    }
    if (c == "ABO") {
      position = Now();
      word = "stopped";
      return "OK";
    }
    if (w.size() >= 1 && w[0] == "CRE") {
      if (arg(1) == "0" && arg(2) == "COM") {
        word = "idle";
        return "OK";
      }
      const std::string fid = "F" + std::to_string(received.size()) + ".1.1";
      if (createUsed) return "ERR 1 " + fid + " " + std::to_string(createUsed) + " used";
      return "DATA " + fid;
    }
    if (c == "SBY") {
      word = "record";
      position = 0;
      return "OK";
    }
    if (c == "REC STA") {
      word = "recording";
      recordSince = OS_CLOCK_STEADY_US();
      return "OK";
    }
    if (c == "REC STO") {
      if (word == "recording") position = long((OS_CLOCK_STEADY_US() - recordSince) / 40000);
      word = "record";
      return "OK";
    }
    if (c == "TMR") return "DATA " + Tc(recordedFrames >= 0 ? recordedFrames : position);
    return "OK";
  }
};
