// A small UVW-1400 deck of our own for the tests, at the far end of a raw pseudo-terminal: each
// command byte is acknowledged with 0A, the polls are answered from a tape whose position moves
// with the test clock while it plays, a search ends with 01 after its last acknowledge and an
// eject with 03. The deck can be silent, answer 0B (not acknowledged) or 02 (error). Driven by
// Poll() from the test's own loop; no threads.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "support/line_ledger.h"

struct UvwEmu {
  enum Behaviour { kANSWER, kSILENT, kNAK, kERROR };
  int fd = -1;
  Behaviour behaviour = kANSWER;
  std::vector<u8> received;  // every byte from the driver
  std::vector<u8> command;   // the multi-byte command being received
  // The tape.
  bool tape = true, playing = false, still = false, stopped = true, ffwd = false, rewind = false, local = false;
  u8 shuttle = 0;
  u32 frames = 0;  // the position, 25 frames a second
  u64 lastUs = 0;
  std::string pollValue = "0001F";
  std::vector<std::string> searches;  // the search targets, as their eight digits
  LineLedger* line = nullptr;         // counts what the deck writes and reads, when set

  explicit UvwEmu(int far) : fd(far), lastUs(OS_CLOCK_STEADY_US()) {}

  u32 Time() const { return SMPTE_FRAMES2TIME(frames); }
  void SetTime(u32 tc) { frames = SMPTE_TIME2FRAMES(tc); }

  void Out(std::vector<u8> b) {
    if (b.empty()) return;
    const ssize_t n = write(fd, b.data(), b.size());
    if (n > 0 && line) line->Sent(size_t(n));
  }
  // The answer to a command byte: false when the command goes no further.
  bool Answer() {
    if (behaviour == kSILENT) {
      command.clear();  // a command it did not take is forgotten, as after a refusal
      return false;
    }
    if (behaviour == kNAK) Out({0x0B});
    if (behaviour == kERROR) Out({0x02});
    if (behaviour != kANSWER) {
      command.clear();
      return false;
    }
    Out({0x0A});
    return true;
  }
  void Move() {
    const u64 now = OS_CLOCK_STEADY_US();
    if (playing) frames += u32((now - lastUs) * 25 / 1000000);
    lastUs = now - (playing ? (now - lastUs) % 40000 : 0);
  }
  void Mode(bool play, bool stop) {
    playing = play, stopped = stop, still = false, ffwd = rewind = false, shuttle = 0;
  }

  void Poll() {
    Move();
    u8 buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0 && line) line->Took(size_t(n));
    for (ssize_t i = 0; i < n; ++i) Byte(buf[i]);
  }

  void Byte(u8 b) {
    received.push_back(b);
    if (!command.empty()) {
      command.push_back(b);
      Continue();
      return;
    }
    switch (b) {
      case 0xD7: {  // status, five bytes
        if (behaviour == kSILENT) return;
        u8 s[5] = {};
        if (!tape) s[0] |= 0x08;
        if (playing) s[3] |= 0x80;
        if (rewind) s[3] |= 0x20;
        if (ffwd) s[3] |= 0x40;
        if (stopped) s[3] |= 0x10;
        if (still) s[4] |= 0x80;
        if (shuttle) s[4] |= 0x10;
        Out(std::vector<u8>(s, s + 5));
        return;
      }
      case 0xA0: {  // time code as eight digits
        if (behaviour == kSILENT) return;
        const SMPTERec t = SMPTE_REC(Time());
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02u%02u%02u%02u", t.hours % 100u, t.minutes % 100u, t.seconds % 100u, t.frames % 100u);
        Out(std::vector<u8>(digits, digits + 8));
        return;
      }
      case 0xB0:
        if (behaviour != kSILENT) Out({u8(local ? 0x08 : 0), 0, 0, 0, 0});
        return;
      case 0x67:
        if (behaviour != kSILENT) Out({0, 0, 0, 0, 0});
        return;
      case 0xB2:
        if (behaviour != kSILENT) Out(std::vector<u8>(pollValue.begin(), pollValue.end()));
        return;
      case 0x3A: case 0x4A:
        if (Answer()) Mode(true, false);
        return;
      case 0x3F:
        if (Answer()) Mode(false, true);
        return;
      case 0x4F:
        if (Answer()) Mode(false, false), still = true;
        return;
      case 0xAB:
        if (Answer()) Mode(false, false), ffwd = true;
        return;
      case 0xAC:
        if (Answer()) Mode(false, false), rewind = true;
        return;
      case 0x2A:
        if (!Answer()) return;
        Mode(false, true);
        tape = false;
        Out({0x03});
        return;
      case 0xB5: case 0xB6: case 0xFA: case 0xDF:
        command.push_back(b);
        if (!Answer()) command.clear();
        return;
      default: Answer(); return;
    }
  }

  void Continue() {
    if (!Answer()) return;
    const u8 first = command[0];
    if ((first == 0xB5 || first == 0xB6) && command.size() == 2) {
      Mode(false, false);
      shuttle = command[1];
      command.clear();
    } else if (first == 0xFA && command.size() == 3) {
      Mode(true, false);
      command.clear();
    } else if (first == 0xDF && command.size() == 11) {
      const std::string digits(command.begin() + 2, command.begin() + 10);
      searches.push_back(digits);
      SetTime(SMPTE_MAKE(u8(std::stoi(digits.substr(0, 2))), u8(std::stoi(digits.substr(2, 2))),
                         u8(std::stoi(digits.substr(4, 2))), u8(std::stoi(digits.substr(6, 2)))));
      Mode(false, false);
      still = true;
      command.clear();
      Out({0x01});
    }
  }
};
