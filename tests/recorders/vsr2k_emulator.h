// A VideoStore 2000 of our own for the VTR back-end tests, on a descriptor (the far end of a raw
// pseudo-terminal or one end of a socket pair). It speaks the frames the VTR's VideoStore back end
// sends: senses answered by a reply frame (code + 10) with its checksum, macros by 04 or 05 (chosen
// per command), and each accepted macro reported done in a later status reply with a status the
// test chooses. Five boards of chosen types, slot states, clips and times, clip list pages of ten,
// disk figures; a damaged checksum or silence on request. Driven by Poll() from the test's loop.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "framework/smpte.h"
#include "../support/line_ledger.h"

struct Vsr2kEmu {
  struct Clip {
    u32 id;
    std::string name;
    u32 duration;  // a time-code word
  };
  struct Frame {
    u8 command;
    u8 macro;  // 0 for senses
    std::vector<u8> data;
    std::vector<u8> raw;
  };

  int fd = -1;
  std::vector<u8> rx;
  LineLedger* line = nullptr;

  // The box.
  u8 boards[5] = {0x53, 0x50, 0x51, 0x52, 0xFF};
  u8 version[2] = {0x02, 0x10};
  u8 status0 = 0x01, status1 = 0x00;  // remote, nothing wrong
  u8 states[5] = {0x02, 0x02, 0x02, 0x02, 0x02};  // idle
  u32 clipOf[5] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  u32 timeOf[5] = {};
  bool noTime = false;
  u32 diskSize = 120000, diskUsed = 3500;  // Mb
  std::vector<Clip> clips{{0x00000101, "First", SMPTE_MAKE(0, 0, 10, 0)}, {0x00000102, "Second", SMPTE_MAKE(0, 1, 0, 0)}};

  // What it does with a command.
  std::map<u8, u8> refuse;       // macro command -> answered 05 when set
  std::map<u8, u8> finishWith;   // macro command -> the completion status it reports (0 by default)
  std::map<u8, int> silentFor;   // command -> how many of them go unanswered (-1: all)
  std::map<u8, int> damageFor;   // sense command -> how many replies get a wrong checksum
  bool silent = false;           // nothing is answered
  bool holdDone = false;         // accepted macros are not reported done until released

  // What happened.
  std::vector<Frame> frames;
  std::deque<std::pair<u8, u8>> done;  // (macro number, status) still to report

  explicit Vsr2kEmu(int descriptor) : fd(descriptor) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

  static u8 Bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }
  static u32 Dec(u8 b) { return (b >> 4) * 10 + (b & 15); }
  // A time-code word as four packed-BCD bytes, frames first.
  static std::vector<u8> Tc(u32 w) {
    const SMPTERec r = SMPTE_REC(w);
    return {Bcd(r.frames), Bcd(r.seconds), Bcd(r.minutes), Bcd(r.hours)};
  }
  static u32 Id(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

  void Raw(const std::vector<u8>& b) {
    const ssize_t n = write(fd, b.data(), b.size());
    if (n > 0 && line) line->Sent(size_t(n));
  }
  void Out(u8 code, const std::vector<u8>& data, bool damage) {
    std::vector<u8> f{0x02, u8(data.size() + 2), 0x60, code};
    f.insert(f.end(), data.begin(), data.end());
    u8 sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum = u8(sum + f[i]);
    f.push_back(u8(-sum + (damage ? 1 : 0)));
    Raw(f);
  }

  int Count(u8 command) const {
    int n = 0;
    for (const auto& f : frames) n += f.command == command;
    return n;
  }
  const Frame* Last(u8 command) const {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
      if (it->command == command) return &*it;
    return nullptr;
  }
  std::vector<const Frame*> All(u8 command) const {
    std::vector<const Frame*> out;
    for (const auto& f : frames)
      if (f.command == command) out.push_back(&f);
    return out;
  }
  // Frames other than the status polls, in order.
  std::vector<const Frame*> Commands() const {
    std::vector<const Frame*> out;
    for (const auto& f : frames)
      if (f.command != 0x61) out.push_back(&f);
    return out;
  }

  void Poll() {
    u8 buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0 && line) line->Took(size_t(n));
    for (ssize_t i = 0; i < n; ++i) rx.push_back(buf[i]);
    for (;;) {
      while (!rx.empty() && rx[0] != 0x02) rx.erase(rx.begin());
      if (rx.size() < 2 || rx.size() < size_t(rx[1]) + 3) return;
      const size_t len = rx[1];
      std::vector<u8> f(rx.begin(), rx.begin() + long(len + 3));
      rx.erase(rx.begin(), rx.begin() + long(len + 3));
      if (len < 2 || f[2] != 0x60) continue;
      const bool macro = (f[3] >> 4) != 6;
      Frame fr{f[3], 0, {}, f};
      size_t at = 4;
      if (macro && len >= 3) fr.macro = f[at++];
      fr.data.assign(f.begin() + long(at), f.end() - 1);
      frames.push_back(fr);
      if (silent) continue;
      if (auto it = silentFor.find(fr.command); it != silentFor.end() && it->second != 0) {
        if (it->second > 0) --it->second;
        continue;
      }
      if (macro) Macro(fr);
      else Sense(fr);
    }
  }

  void Macro(const Frame& f) {
    if (refuse.count(f.command) && refuse[f.command]) {
      Raw({0x05});
      return;
    }
    Raw({0x04});
    const auto& d = f.data;
    auto slotAt = [&](size_t i) -> int { return d.size() > i && d[i] >= 1 && d[i] <= 5 ? d[i] - 1 : -1; };
    switch (f.command) {
      case 0x23:
      case 0x25:
      case 0x2F:
        if (int s = slotAt(4); s >= 0) states[s] = 0x04, clipOf[s] = Id(d.data());
        break;
      case 0x2D:
        if (int s = slotAt(4); s >= 0) states[s] = 0x08, clipOf[s] = Id(d.data());
        break;
      case 0x20:
        if (int s = slotAt(0); s >= 0 && d.size() >= 2) states[s] = d[1] == 0x22 ? 0x08 : 0x01;
        break;
      case 0x21:
        if (int s = slotAt(0); s >= 0) states[s] = 0x04;
        break;
      case 0x30:
        if (int s = slotAt(0); s >= 0) states[s] = 0x10;
        break;
      case 0x2B:
        if (int s = slotAt(4); s >= 0) states[s] = 0x40;
        break;
      case 0x06:
        if (d.size() >= 4)
          for (size_t i = 0; i < clips.size(); ++i)
            if (clips[i].id == Id(d.data())) clips.erase(clips.begin() + long(i));
        break;
      case 0x41:
        if (d.size() >= 4) {
          std::string name;
          for (size_t i = 4; i < d.size() && d[i]; ++i) name += char(d[i]);
          for (auto& c : clips)
            if (c.id == Id(d.data())) c.name = name;
        }
        break;
      default: break;
    }
    if (!holdDone) Finish(f.macro, finishWith.count(f.command) ? finishWith[f.command] : 0);
    else held.emplace_back(f.macro, finishWith.count(f.command) ? finishWith[f.command] : 0);
  }
  std::vector<std::pair<u8, u8>> held;
  void Finish(u8 number, u8 status) { done.emplace_back(number, status); }
  void Release() {
    for (auto& h : held) done.push_back(h);
    held.clear();
  }

  bool Damaged(u8 command) {
    auto it = damageFor.find(command);
    if (it == damageFor.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

  void Sense(const Frame& f) {
    const auto& d = f.data;
    std::vector<u8> r;
    switch (f.command) {
      case 0x61: {
        u8 number = 0xFF, status = 0;
        if (!done.empty()) number = done.front().first, status = done.front().second, done.pop_front();
        r = {status0, status1, number, status, 0, 0, 0, states[0], states[1], states[2], states[3], states[4]};
        break;
      }
      case 0x6E:
        r = {0, 0, version[0], version[1]};
        for (u8 b : boards) r.push_back(b), r.push_back(0), r.push_back(0);
        break;
      case 0x68:
        for (u8 s : d) {
          if (s < 1 || s > 5) continue;
          const u32 id = clipOf[s - 1];
          std::vector<u8> e{s, 0, u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
          e.resize(15, 0);
          r.insert(r.end(), e.begin(), e.end());
        }
        break;
      case 0x66: {
        const u8 s = d.empty() ? 1 : d[0];
        r = {s};
        const std::vector<u8> t = noTime ? std::vector<u8>{0xFF, 0xFF, 0xFF, 0xFF}
                                         : Tc(s >= 1 && s <= 5 ? timeOf[s - 1] : 0);
        r.insert(r.end(), t.begin(), t.end());
        break;
      }
      case 0x6A: {
        const u32 count = u32(clips.size());
        r = {0x40, Bcd(count / 100), Bcd(count % 100), Bcd(diskSize / 10000), Bcd((diskSize / 100) % 100),
             Bcd(diskSize % 100), Bcd(diskUsed / 10000), Bcd((diskUsed / 100) % 100), Bcd(diskUsed % 100)};
        break;
      }
      case 0x64: {
        const u32 first = d.size() >= 3 ? Dec(d[1]) * 100 + Dec(d[2]) : 1;
        std::vector<u8> ids;
        u32 n = 0;
        for (u32 i = first - 1; i < clips.size() && n < 10; ++i, ++n)
          for (int k = 3; k >= 0; --k) ids.push_back(u8(clips[i].id >> (8 * k)));
        r = {0x00, d.size() >= 3 ? d[1] : u8(0), d.size() >= 3 ? d[2] : u8(1), Bcd(n)};
        r.insert(r.end(), ids.begin(), ids.end());
        break;
      }
      case 0x65: {
        const u32 id = d.size() >= 5 ? Id(d.data() + 1) : 0;
        r.assign(66, 0);
        r[1] = u8(id >> 24), r[2] = u8(id >> 16), r[3] = u8(id >> 8), r[4] = u8(id);
        for (const auto& c : clips)
          if (c.id == id) {
            const auto t = Tc(c.duration);
            std::copy(t.begin(), t.end(), r.begin() + 7);
            std::copy(c.name.begin(), c.name.end(), r.begin() + 11);
          }
        break;
      }
      default: return;
    }
    Out(u8(f.command + 0x10), r, Damaged(f.command));
  }
};
