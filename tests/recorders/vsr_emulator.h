// A small VideoStore VSR-2000 of our own for the tests, on a descriptor (the far end of a raw
// pseudo-terminal or one end of a socket pair): STX frames with their checksum, the board list,
// network addresses, disk, status with the slot states, each slot's clip and time, the clock, the
// clip-ID pages and clip information. Macros are acknowledged at once and reported finished in a
// later status reply with a status the test chooses per command. Any command can be left
// unanswered or negatively acknowledged. Driven by Poll() from the test's loop; no threads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "framework/smpte.h"
#include "recorders/srs422a.h"
#include "support/line_ledger.h"

// Bytes read from the descriptor gather in rx until Poll can cut off a whole frame, which it keeps
// in frames before deciding how to meet it. A macro goes to Macro_, which acknowledges it, changes
// the slot or clip it names and puts it in running; anything else goes to Sense, which builds a
// reply from the fields and sends it through Out. Release moves macros from running to finished,
// and status replies then hand those out one at a time. Tests steer the unit by writing its fields
// between calls and read back what arrived with Count and Last.
struct VsrEmu {
  enum Behaviour { kANSWER, kSILENT, kNAK };
  struct Clip {
    u32 id;
    std::string name;
    u32 duration;
    u8 attribute;
  };
  struct Macro {
    u8 number, command;
    std::vector<u8> data;
  };
  // For a macro, data starts after the macro number; in both kinds it stops before the checksum.
  // raw keeps the whole frame from STX to checksum.
  struct Frame {
    u8 command, macro;
    std::vector<u8> data;
    std::vector<u8> raw;
  };

  // Borrowed: nothing here closes it, so whoever opened the descriptor must.
  int fd = -1;
  std::vector<u8> rx;
  // The unit.
  u8 boards[5] = {0x53, 0x50, 0x51, 0x52, 0xFF};
  u16 version = 0x0102;
  u8 status0 = 0x01, status1 = 0x00;  // ready
  // This array and the two below are indexed by slot number less one, so slot 1 is entry 0.
  u8 states[5] = {0x01, 0x01, 0x01, 0x01, 0x01};
  u32 clipOf[5] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  u32 timeOf[5] = {};
  bool noTime = false;  // 'cltc' answers the bytes of no time
  // Packed decimal with the highest digits first: 00 01 00 is 100 and 00 00 25 is 25, so a quarter
  // is used.
  u8 vtrCode = 0, totalMb[3] = {0x00, 0x01, 0x00}, usedMb[3] = {0x00, 0x00, 0x25};
  // Not derived from clips: a test that adds or removes clips leaves this count as it was.
  u8 clipCount[2] = {0x00, 0x02};
  std::vector<Clip> clips{{0x00000101, "First", SMPTE_MAKE(0, 0, 10, 0), 8}, {0x00000102, "Second", SMPTE_MAKE(0, 1, 0, 0), 8}};
  std::map<u8, u8> finishWith;  // macro command -> the status it finishes with (0 by default)
  std::map<u8, Behaviour> behaviour;  // command byte -> how it is met
  bool holdFinish = false;            // macros keep running until released
  bool forgetRunning = false;         // 'msta' answers without the list
  // What happened.
  std::vector<Frame> frames;
  std::vector<Macro> running;
  std::vector<std::pair<u8, u8>> finished;  // (number, status) still to report

  LineLedger* line = nullptr;  // counts what the unit writes and reads, when set

  explicit VsrEmu(int descriptor) : fd(descriptor) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

  static u8 Bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }
  // The length counts the 0x60, the command and the data, hence size plus 2. The checksum is the
  // negated sum, so that everything after STX adds up to 0 modulo 256.
  void Out(u8 command, const std::vector<u8>& data) {
    std::vector<u8> f{0x02, u8(data.size() + 2), 0x60, command};
    u8 sum = u8(f[1] + 0x60 + command);
    for (u8 b : data) f.push_back(b), sum = u8(sum + b);
    f.push_back(u8(-sum));
    Raw(f);
  }
  void Raw(const std::vector<u8>& b) {
    const ssize_t n = write(fd, b.data(), b.size());
    if (n > 0 && line) line->Sent(size_t(n));
  }
  int Count(u8 command) const {
    int n = 0;
    for (const auto& f : frames) n += f.command == command;
    return n;
  }
  // Points into frames, so the result holds only until a later Poll records another frame.
  const Frame* Last(u8 command) const {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
      if (it->command == command) return &*it;
    return nullptr;
  }
  // The finish status is looked up here and not when the macro arrived, so a test can still choose
  // it while the macro is held.
  void Release() {
    for (const auto& m : running) finished.emplace_back(m.number, finishWith.count(m.command) ? finishWith[m.command] : 0);
    running.clear();
  }

  void Poll() {
    u8 buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0 && line) line->Took(size_t(n));
    for (ssize_t i = 0; i < n; ++i) rx.push_back(buf[i]);
    for (;;) {
      while (!rx.empty() && rx[0] != 0x02) rx.erase(rx.begin());
      // The length byte leaves out STX, itself and the checksum, so a frame takes length plus 3
      // bytes. A partial one stays in rx for a later Poll.
      if (rx.size() < 2 || rx.size() < size_t(rx[1]) + 3) return;
      const size_t len = rx[1];
      std::vector<u8> f(rx.begin(), rx.begin() + long(len + 3));
      rx.erase(rx.begin(), rx.begin() + long(len + 3));
      if (len < 2 || f[2] != 0x60) continue;
      Frame fr{f[3], 0, {}, f};
      // The high digit of the command tells the kinds apart: 0x6n asks for information and
      // everything else is a macro, whose number comes before its data.
      const bool macro = (f[3] >> 4) != 6;
      size_t at = 4;
      if (macro && len >= 3) fr.macro = f[at++];
      fr.data.assign(f.begin() + long(at), f.end() - 1);
      // Recorded before the behaviour is looked up, so Count also sees commands that are left
      // unanswered or refused.
      frames.push_back(fr);
      Behaviour b = behaviour.count(fr.command) ? behaviour[fr.command] : kANSWER;
      if (b == kSILENT) continue;
      if (b == kNAK) {
        Raw({0x05, 0x01});
        continue;
      }
      if (macro)
        Macro_(fr);
      else
        Sense(fr);
    }
  }

  void Macro_(const Frame& f) {
    Raw({0x04});
    const auto& d = f.data;
    // Commands that begin with a four-byte clip ID carry the slot fifth; shorter ones carry it
    // first. Data 00 00 01 23 01 gives clip 0x123 on slot 1.
    const u8 slot = d.size() >= 5 ? d[4] : (d.empty() ? 0 : d[0]);
    switch (f.command) {
      case 0x23: case 0x2F: case 0x25:
        if (slot >= 1 && slot <= 5) states[slot - 1] = 0x04, clipOf[slot - 1] = (u32(d[0]) << 24) | (u32(d[1]) << 16) | (u32(d[2]) << 8) | d[3];
        break;
      case 0x20:
        if (d.size() >= 2 && d[0] >= 1 && d[0] <= 5) states[d[0] - 1] = d[1] == 0x22 ? 0x08 : 0x01;
        break;
      // An ID that matches no clip removes nothing, yet the macro is still acknowledged and
      // finishes like the others.
      case 0x06:
        if (d.size() >= 4) {
          const u32 id = (u32(d[0]) << 24) | (u32(d[1]) << 16) | (u32(d[2]) << 8) | d[3];
          for (size_t i = 0; i < clips.size(); ++i)
            if (clips[i].id == id) clips.erase(clips.begin() + long(i));
        }
        break;
      case 0x2B:
        if (slot >= 1 && slot <= 5) states[slot - 1] = 0x40;
        break;
      default: break;
    }
    running.push_back({f.macro, f.command, f.data});
    if (!holdFinish) Release();
  }

  std::vector<u8> Tc(u32 tc) const {
    u8 b[4];
    _SRS422A_TC2BCD(tc, b);
    return {b[0], b[1], b[2], b[3]};
  }

  void Sense(const Frame& f) {
    const auto& d = f.data;
    std::vector<u8> r;
    switch (f.command) {
      case 0x6E:
        r = {0, 0, u8(version >> 8), u8(version)};
        for (u8 b : boards) r.push_back(b), r.push_back(0), r.push_back(0);
        // Four bytes and five boards of three make 19. The cut to 17 drops the last two fillers
        // and keeps the fifth board's code at offset 16.
        r.resize(17);
        break;
      case 0x6B: r = {0x08, 0x00, 0x46, 0x01, 0x02, 0x03, 192, 168, 1, 20, 192, 168, 1, 1, 255, 255, 255, 0}; break;
      case 0x6A:
        r = {0x40, clipCount[0], clipCount[1], totalMb[0], totalMb[1], totalMb[2], usedMb[0], usedMb[1], usedMb[2], 0, 0, 0};
        break;
      case 0x61:
        if (!d.empty() && d[0] == 0xF0) {
          r = {0xF0};
          // A macro runs until its end has been reported.
          if (!forgetRunning) {
            for (const auto& m : running) r.push_back(m.number);
            for (const auto& f : finished) r.push_back(f.first);
          }
          // Takes away the 0xF0 as well, so the reply carries no data at all.
          if (forgetRunning) r.clear();
          break;
        }
        {
          // One finished macro is reported per status reply, oldest first, and 0xFF stands for
          // none. It is erased before the reply is built, so the count in the fifth byte covers
          // only the macros that remain.
          u8 number = 0xFF, code = 0;
          if (!finished.empty()) number = finished[0].first, code = finished[0].second, finished.erase(finished.begin());
          r = {status0, status1, number, code, u8(forgetRunning ? 0 : running.size() + finished.size()), 0, 0, states[0], states[1], states[2], states[3], states[4]};
        }
        break;
      case 0x68: {
        const u8 s = d.empty() ? 1 : d[0];
        const u32 id = s >= 1 && s <= 5 ? clipOf[s - 1] : 0xFFFFFFFF;
        r = {s, u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        break;
      }
      case 0x66: {
        const u8 s = d.empty() ? 1 : d[0];
        r = {s};
        const std::vector<u8> t = noTime ? std::vector<u8>{0x2D, 0x55, 0x55, 0x2D} : Tc(s >= 1 && s <= 5 ? timeOf[s - 1] : 0);
        r.insert(r.end(), t.begin(), t.end());
        break;
      }
      case 0x6D:
        if (!d.empty() && d[0] == 0x10) {
          r = {0x10};
          const auto t = Tc(SMPTE_MAKE(0, 0, 1, 0));
          r.insert(r.end(), t.begin(), t.end());
        } else {
          r = {0x00, vtrCode};
        }
        break;
      case 0x63: {
        r = {0};
        const auto t = Tc(SMPTE_MAKE(12, 30, 15, 5));
        r.insert(r.end(), t.begin(), t.end());
        r.push_back(0x19), r.push_back(0x12), r.push_back(0x26), r.push_back(0x20);
        break;
      }
      case 0x64: {
        // The first wanted position is four packed decimal digits counted from 1: 00 17 asks from
        // the 17th clip on.
        const u32 start = d.size() >= 3 ? ((d[1] >> 4) * 1000 + (d[1] & 15) * 100 + (d[2] >> 4) * 10 + (d[2] & 15)) : 1;
        r = {0, d.size() >= 3 ? d[1] : u8(0), d.size() >= 3 ? d[2] : u8(1)};
        u32 n = 0;
        std::vector<u8> ids;
        // At most 16 IDs fit a page. With 20 clips, starts of 1, 17 and 21 give 16, 4 and 0 IDs. A
        // start of 0 wraps to the largest u32 and also gives an empty page.
        for (u32 i = start - 1; i < clips.size() && n < 16; ++i, ++n) {
          const u32 id = clips[i].id;
          ids.push_back(u8(id >> 24)), ids.push_back(u8(id >> 16)), ids.push_back(u8(id >> 8)), ids.push_back(u8(id));
        }
        r.push_back(Bcd(n));
        r.insert(r.end(), ids.begin(), ids.end());
        break;
      }
      case 0x65: {
        const u32 id = d.size() >= 5 ? (u32(d[1]) << 24) | (u32(d[2]) << 16) | (u32(d[3]) << 8) | d[4] : 0;
        const Clip* c = nullptr;
        for (const auto& k : clips)
          if (k.id == id) c = &k;
        // The reply has a fixed size, and an unknown ID leaves everything after the echoed ID
        // zero. The name starts at offset 11, so it must fit in 55 bytes.
        r.assign(66, 0);
        r[0] = 0x60;
        r[1] = u8(id >> 24), r[2] = u8(id >> 16), r[3] = u8(id >> 8), r[4] = u8(id);
        if (c) {
          r[6] = c->attribute;
          const auto t = Tc(c->duration);
          std::copy(t.begin(), t.end(), r.begin() + 7);
          std::copy(c->name.begin(), c->name.end(), r.begin() + 11);
        }
        break;
      }
      default: Raw({0x05, 0x01}); return;
    }
    Out(f.command, r);
  }
};
