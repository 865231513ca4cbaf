// A small AMP disk server of our own for the tests: one loopback TCP listener (port 0, read back)
// that takes one client at a time and answers its hex-text lines as a server channel would: the
// open line with its channel, device type and name, folders with a busy bit while one is being
// switched to, a clip list with durations, load with the cue bit in the status reply, transport,
// record prepare and recording. Any command can be left unanswered, negatively acknowledged or
// answered by dropping the connection. Driven by Poll() from the test's own loop; no threads.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "framework/smpte.h"
#include "recorders/srs422a.h"

// Poll() gathers bytes in rx and hands each whole line to Line(), which decodes the hex, records
// the command, lets Behave() decide whether it gets its normal answer, and passes it to Command().
// The replies to the list, folder and status commands come from the plain fields, so a test can
// set or check them directly between passes.
struct AmpEmu {
  enum Behaviour { kANSWER, kSILENT, kNAK, kDROP };
  struct Folder {
    std::string name;
    int busyPolls;  // status replies with the busy bit after a switch to it
  };
  struct Clip {
    std::string name;
    u32 duration;
  };

  int listener = -1, client = -1;
  u16 port = 0;
  std::string rx;
  // What the server is.
  std::string deviceName = "Vtr1";
  std::vector<Folder> folders{{"default", 2}};
  std::vector<Clip> clips;
  u32 remain = SMPTE_MAKE(2, 0, 0, 0);
  std::map<u16, Behaviour> behaviour;  // key (group << 8) | second; 0xFFFF the open line
  // Applies to every key that has no entry of its own in behaviour.
  Behaviour all = kANSWER;
  // What it does.
  int channel = -1;
  std::string folder;
  // Status replies still to carry the busy bit; Status() counts it down.
  int busyLeft = 0;
  bool invalidFolder = false, autoMode = false;
  std::string loaded;
  bool cueBit = false, playing = false, still = false, recording = false, shuttle = false;
  u32 time = SMPTE_MAKE(0, 0, 10, 0);
  int listIndex = 0;
  std::vector<std::string> lines;      // every line received, without its line feed
  // Recorded before Behave() decides, so commands left silent, refused or dropped count too.
  std::vector<std::vector<u8>> commands;  // every command's bytes
  int connections = 0;

  AmpEmu() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    socklen_t n = sizeof a;
    // Port 0 let the system choose, so the real number is known only after bind.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    // Non-blocking, so that accept in Poll() returns at once when nobody is connecting.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
  }
  ~AmpEmu() {
    Drop();
    if (listener >= 0) close(listener);
  }
  void Drop() {
    if (client >= 0) close(client);
    client = -1;
    // Half a line from the old client must not become the start of the next client's first line.
    // Transport, folder and clip state outlive the connection.
    rx.clear();
  }
  static u16 Key(u8 group, u8 second) { return u16((group << 8) | second); }
  int Count(u8 group, u8 second) const {
    int n = 0;
    // Compares the high nibble of the first byte, so a command matches whatever its low nibble
    // holds.
    for (const auto& c : commands) n += c.size() >= 2 && (c[0] >> 4) == group && c[1] == second;
    return n;
  }

  // One pass: accept, read what came, answer each whole line.
  void Poll() {
    // While a client is connected, a further connection waits in the listen queue.
    if (client < 0) {
      client = accept(listener, nullptr, nullptr);
      if (client < 0) return;
      fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
      ++connections;
    }
    char buf[4096];
    for (;;) {
      const ssize_t n = read(client, buf, sizeof buf);
      if (n == 0) {
        Drop();
        return;
      }
      // No more bytes for now; the socket is non-blocking, so this is the normal way out of the
      // loop.
      if (n < 0) break;
      rx.append(buf, size_t(n));
    }
    size_t nl;
    // The client is checked each time round because answering a line can drop the connection,
    // which also empties rx.
    while (client >= 0 && (nl = rx.find('\n')) != std::string::npos) {
      const std::string line = rx.substr(0, nl);
      rx.erase(0, nl + 1);
      lines.push_back(line);
      Line(line);
    }
  }

  // Each byte goes out as two upper-case hex digits and a line feed ends the reply: 0x10, 0x01
  // becomes "1001" and the line feed.
  void Send(const std::vector<u8>& reply) {
    std::string s;
    char two[3];
    for (u8 b : reply) {
      std::snprintf(two, sizeof two, "%02X", b);
      s += two;
    }
    s += '\n';
    if (client >= 0) (void)!write(client, s.data(), s.size());
  }
  void Ack() { Send({0x10, 0x01}); }
  static void Bcd(u32 tc, std::vector<u8>& out) {
    u8 b[4];
    _SRS422A_TC2BCD(tc, b);
    out.insert(out.end(), b, b + 4);
  }

  // How the server meets this command: false when it is not to be answered normally.
  bool Behave(u16 key) {
    Behaviour b = all;
    // An entry for this very command wins over the general setting.
    if (auto it = behaviour.find(key); it != behaviour.end()) b = it->second;
    if (b == kANSWER) return true;
    if (b == kNAK) Send({0x11, 0x12, 0x01});
    if (b == kDROP) Drop();
    return false;
  }

  void Line(const std::string& line) {
    if (line.rfind("CRAT", 0) == 0) {
      if (!Behave(0xFFFF)) return;
      const size_t v = line.find("Vtr");
      // The number right after "Vtr" is the channel, so "Vtr2" gives 2; without "Vtr" it is 0. It
      // stays -1 until an open line is answered normally.
      channel = v == std::string::npos ? 0 : std::atoi(line.c_str() + v + 3);
      Ack();
      return;
    }
    if (line.rfind("STOP", 0) == 0) return;
    if (line.rfind("CMDS", 0) != 0 || line.size() < 8) return;
    std::vector<u8> b;
    // The hex starts at column 8; the four characters after "CMDS" are skipped unread. Hex text
    // "2001" gives the bytes 0x20, 0x01, thus group 2, second 0x01 and key 0x0201. An odd last
    // digit is ignored.
    for (size_t i = 8; i + 1 < line.size(); i += 2) b.push_back(u8(std::stoi(line.substr(i, 2), nullptr, 16)));
    if (b.size() < 2) return;
    commands.push_back(b);
    const u8 group = b[0] >> 4, nibble = b[0] & 0x0F, second = b[1];
    std::vector<u8> data;
    // In these group 0xA forms two more bytes stand between the command and its data. For A2 0E 00
    // 09 00 07 and "default", data begins at 00 07, where AmpString() expects the length.
    const bool longForm = group == 0xA && (nibble == 0x2 || nibble == 0xE || nibble == 0xC) && b.size() >= 4;
    data.assign(b.begin() + (longForm ? 4 : 2), b.end());
    if (!Behave(Key(group, second))) return;
    Command(group, second, data);
  }

  // A string is a two-byte length, high byte first, then its characters. A length that runs past
  // the data gives an empty string.
  static std::string AmpString(const std::vector<u8>& d, size_t at) {
    if (d.size() < at + 2) return "";
    const size_t n = size_t((d[at] << 8) | d[at + 1]);
    if (d.size() < at + 2 + n) return "";
    return std::string(d.begin() + long(at + 2), d.begin() + long(at + 2 + n));
  }
  // The pointer goes into the clips vector, so adding or erasing a clip invalidates it.
  Clip* Find(const std::string& name) {
    for (auto& c : clips)
      if (c.name == name) return &c;
    return nullptr;
  }
  void Entry() {
    if (listIndex >= int(clips.size())) {
      // Past the last clip the entry has an empty name, which marks the end of the list.
      Send({0x8A, 0x14, 0x00, 0x02, 0x00, 0x00});
      return;
    }
    const std::string& n = clips[size_t(listIndex)].name;
    // The fourth byte counts what follows, the two length bytes and the name: "Clip" gives 8A 14
    // 00 06 00 04. Both counts fit one byte for names up to 253 characters.
    std::vector<u8> r{0x8A, 0x14, 0x00, u8(n.size() + 2), 0x00, u8(n.size())};
    r.insert(r.end(), n.begin(), n.end());
    Send(r);
  }
  std::vector<u8> Status() {
    u8 s[10] = {};
    // Asking for status uses up the busy count: with busyPolls 2, two replies carry 0x80 and the
    // third does not.
    if (busyLeft > 0) s[0] |= 0x80, --busyLeft;
    if (playing) s[1] |= 0x01;
    if (!playing && !still && !shuttle) s[1] |= 0x20;
    if (recording) s[1] |= 0x02;
    if (cueBit) s[2] |= 0x01;
    if (still) s[2] |= 0x02;
    if (shuttle) s[2] |= 0x20;
    if (autoMode) s[3] |= 0x80;
    if (invalidFolder) s[3] |= 0x08;
    std::vector<u8> r{0x7A, 0x20};
    r.insert(r.end(), s, s + 10);
    return r;
  }

  void Command(u8 group, u8 second, const std::vector<u8>& d) {
    std::vector<u8> r;
    switch (Key(group, second)) {
      case 0x0011: Send({0x12, 0x11, 0x20, 0x00}); return;
      case 0x0A2C:
        r = {0x8A, 0x2C, 0x00, u8(deviceName.size() + 1), u8(deviceName.size())};
        r.insert(r.end(), deviceName.begin(), deviceName.end());
        Send(r);
        return;
      case 0x0A0E: {
        const std::string name = AmpString(d, 0);
        // Taken as invalid until a folder matches. The command is acknowledged either way, so the
        // client learns of an unknown name from the status bit; the current folder then stays as
        // it was.
        invalidFolder = true;
        for (const auto& f : folders)
          if (f.name == name) folder = name, busyLeft = f.busyPolls, invalidFolder = false;
        Ack();
        return;
      }
      case 0x0620: Send(Status()); return;
      case 0x0A26: Send({0xA2, 0x26, u8(clips.size() >> 8), u8(clips.size())}); return;
      case 0x060B: Send({0x71, 0x0B, 0x05}); return;
      case 0x0441: autoMode = true, Ack(); return;
      case 0x060C:
        r = {0x74, 0x04};
        Bcd(time, r);
        Send(r);
        return;
      case 0x0A1C:
        r = {0xA4, 0x1C};
        Bcd(remain, r);
        Send(r);
        return;
      case 0x0A14: listIndex = 0, Entry(); return;
      // Steps on from the entry given last; 0x0A14 must come first to start the list again.
      case 0x0A15: ++listIndex, Entry(); return;
      case 0x0A17: {
        const Clip* c = Find(AmpString(d, 0));
        r = {0xA4, 0x17};
        // An unknown clip is answered with a zero duration, not refused.
        Bcd(c ? c->duration : 0, r);
        Send(r);
        return;
      }
      case 0x0201: playing = true, still = shuttle = false, Ack(); return;
      case 0x0213:
      case 0x0223:
        playing = false;
        // A first data byte other than zero means shuttle; zero or no data means still. Both
        // commands are treated alike, so the direction is not kept.
        shuttle = !d.empty() && d[0] != 0;
        still = !shuttle;
        Ack();
        return;
      case 0x020F: playing = still = shuttle = recording = false, cueBit = false, Ack(); return;
      case 0x0231:
        if (d.size() >= 4) time = _SRS422A_BCD2TC(d.data());
        Ack();
        return;
      case 0x0A10: {
        const std::string name = AmpString(d, 0);
        for (size_t i = 0; i < clips.size(); ++i)
          if (clips[i].name == name) clips.erase(clips.begin() + long(i));
        Ack();
        return;
      }
      case 0x0202: recording = true, Ack(); return;
      case 0x0200: recording = false, Ack(); return;
      case 0x0A02: {
        // The name follows four other data bytes. A new name joins the list with duration 0, while
        // an existing clip keeps its duration.
        const std::string name = AmpString(d, 4);
        if (!Find(name)) clips.push_back({name, 0});
        loaded = name, cueBit = true;
        Ack();
        return;
      }
      case 0x0A04: {
        // Data layout: name length at 2, four time code bytes from 3, name from 7. A four-letter
        // name thus needs 11 bytes. The size is tested against 7 first so that d[2] can be read.
        if (d.size() < 7 || d.size() < size_t(7 + d[2])) {
          Send({0x11, 0x12, 0x01});
          return;
        }
        const std::string name(d.begin() + 7, d.begin() + 7 + d[2]);
        if (!Find(name)) {
          Send({0x11, 0x12, 0x01});
          return;
        }
        loaded = name;
        time = _SRS422A_BCD2TC(d.data() + 3);
        // A loaded clip stands still with the cue bit set, which the next status reply shows.
        cueBit = true, playing = shuttle = false, still = true;
        Ack();
        return;
      }
      // Acknowledged without any change of state, except that 0x0A01 starts play.
      case 0x0210: case 0x0220: case 0x0211: case 0x0221: case 0x0A01: case 0x0A05: case 0x0A1D:
        if (Key(group, second) == 0x0A01) playing = true;
        Ack();
        return;
      default: Send({0x11, 0x12, 0x01}); return;
    }
  }
};
