// A Pro-Bel router of our own that speaks the general remote protocol (SW-P-08) to its controller,
// written from the protocol's rules:
// - a message is DLE STX, the command byte, its data, a byte count (the number of command and data
//   bytes), a checksum (the two's complement of the 8-bit sum of the command, data and count bytes)
//   and DLE ETX; every DLE (0x10) between DLE STX and DLE ETX is sent twice;
// - the receiver of a message answers DLE ACK when it is good and DLE NAK when its count or
//   checksum is wrong, and the sender sends a refused message again; acknowledges are not answered;
// - the router answers 01 interrogate (matrix/level, multiplier, destination) with 03 tally,
//   02 connect (matrix/level, multiplier, destination, source) by switching and sending 04
//   connected, and 21 tally dump request (matrix/level) with 22 tally dumps (first destination and
//   one source byte each) or, on routers with numbers above 255, 23 (two bytes each); a switch made
//   at its own panel is reported with 04 connected too.
// The matrix/level byte carries the matrix in its high nibble and the level in its low one; the
// multiplier carries destination ÷ 128 in bits 4-6 and source ÷ 128 in bits 0-2.
// No transport: Take() is given the controller's bytes and answers what the router sends back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class Swp08Emulator {
 public:
  using Bytes = std::string;
  static constexpr unsigned char kDLE = 0x10, kSTX = 0x02, kETX = 0x03, kACK = 0x06, kNAK = 0x15;

  int destinations = 64, sources = 64;  // per level
  bool holdAnswers = false;             // keep what would be sent in `held` until Release()
  int corruptNext = 0;                  // the next n messages go out with a wrong checksum
  Bytes received;                       // every byte the controller sent, as it came
  std::vector<Bytes> messages;          // the controller's good messages: command and data bytes
  int acks = 0, naks = 0;               // acknowledges and refusals from the controller
  int sentMessages = 0;                 // messages sent, resends included
  int refusedByUs = 0;                  // controller messages this router refused

  // The source (0-based) on a crosspoint, -1 when never set.
  int Source(int matrix, int level, int dest) const {
    auto it = xpt_.find({matrix, level, dest});
    return it == xpt_.end() ? -1 : it->second;
  }
  void Set(int matrix, int level, int dest, int source) { xpt_[{matrix, level, dest}] = source; }

  // A message as it goes on the wire.
  static Bytes Frame(const Bytes& message, bool goodChecksum = true) {
    Bytes body = message;
    body += char(message.size());
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    body += char((goodChecksum ? 0x100 - (sum & 0xFF) : 0x101 - (sum & 0xFF)) & 0xFF);
    Bytes out{char(kDLE), char(kSTX)};
    for (char c : body) {
      out += c;
      if (static_cast<unsigned char>(c) == kDLE) out += c;
    }
    out += char(kDLE);
    out += char(kETX);
    return out;
  }
  static Bytes Ack() { return Bytes{char(kDLE), char(kACK)}; }
  static Bytes Nak() { return Bytes{char(kDLE), char(kNAK)}; }
  // The crosspoint messages: command, matrix/level, multiplier, destination, source.
  static Bytes Crosspoint(int command, int matrix, int level, int dest, int source) {
    return Bytes{char(command), char(((matrix & 15) << 4) | (level & 15)),
                 char((((dest / 128) & 7) << 4) | ((source / 128) & 7)), char(dest % 128), char(source % 128)};
  }

  // The controller's bytes; answers what the router sends back.
  Bytes Take(const Bytes& bytes) {
    received += bytes;
    Bytes out;
    for (char ch : bytes) Byte(static_cast<unsigned char>(ch), out);
    return Out(out);
  }

  // A switch at the router's own panel: switched and reported.
  Bytes LocalSwitch(int matrix, int level, int dest, int source) {
    Set(matrix, level, dest, source);
    Bytes out;
    Send(Crosspoint(0x04, matrix, level, dest, source), out);
    return Out(out);
  }

  Bytes Release() {
    holdAnswers = false;
    Bytes out;
    out.swap(held_);
    return out;
  }

 private:
  enum State { kIdle, kAfterDle, kInMessage, kInMessageDle };
  State state_ = kIdle;
  Bytes pending_;  // the message being received, unstuffed
  Bytes lastSent_;
  Bytes held_;
  std::map<std::tuple<int, int, int>, int> xpt_;

  Bytes Out(Bytes out) {
    if (!holdAnswers) return out;
    held_ += out;
    return "";
  }

  static int U(const Bytes& m, std::size_t i) { return static_cast<unsigned char>(m[i]); }

  void Send(const Bytes& message, Bytes& out) {
    const bool good = corruptNext <= 0;
    if (!good) --corruptNext;
    lastSent_ = Frame(message);
    out += good ? lastSent_ : Frame(message, false);
    ++sentMessages;
  }

  void Byte(unsigned char b, Bytes& out) {
    switch (state_) {
      case kIdle:
        if (b == kDLE) state_ = kAfterDle;
        break;
      case kAfterDle:
        state_ = kIdle;
        if (b == kACK) {
          ++acks;
        } else if (b == kNAK) {
          ++naks;
          out += lastSent_;  // sent again
          ++sentMessages;
        } else if (b == kSTX) {
          pending_.clear();
          state_ = kInMessage;
        }
        break;
      case kInMessage:
        if (b == kDLE)
          state_ = kInMessageDle;
        else
          pending_ += char(b);
        break;
      case kInMessageDle:
        if (b == kDLE) {
          pending_ += char(kDLE);
          state_ = kInMessage;
        } else if (b == kETX) {
          state_ = kIdle;
          End(out);
        } else if (b == kSTX) {
          pending_.clear();  // a new message: the one before was cut off
          state_ = kInMessage;
        } else {
          state_ = kIdle;
        }
        break;
    }
  }

  // A whole message: checked, acknowledged or refused, and answered.
  void End(Bytes& out) {
    const Bytes& p = pending_;
    unsigned sum = 0;
    for (char c : p) sum += static_cast<unsigned char>(c);
    const bool good = p.size() >= 3 && U(p, p.size() - 2) == int(p.size() - 2) && (sum & 0xFF) == 0;
    if (!good) {
      ++refusedByUs;
      out += Nak();
      return;
    }
    out += Ack();
    const Bytes m = p.substr(0, p.size() - 2);
    messages.push_back(m);
    Answer(m, out);
  }

  void Answer(const Bytes& m, Bytes& out) {
    const int command = U(m, 0);
    const int matrix = m.size() > 1 ? U(m, 1) >> 4 : 0, level = m.size() > 1 ? U(m, 1) & 15 : 0;
    if ((command == 0x01 && m.size() == 4) || (command == 0x02 && m.size() == 5)) {
      const int dest = ((U(m, 2) >> 4) & 7) * 128 + U(m, 3);
      if (dest >= destinations) return;
      if (command == 0x02) {
        const int source = (U(m, 2) & 7) * 128 + U(m, 4);
        if (source >= sources) return;
        Set(matrix, level, dest, source);
        Send(Crosspoint(0x04, matrix, level, dest, source), out);
      } else {
        Send(Crosspoint(0x03, matrix, level, dest, std::max(0, Source(matrix, level, dest))), out);
      }
    } else if (command == 0x15 && m.size() == 2) {
      Dump(matrix, level, out);
    }
  }

  // The state of a level in dumps of at most 64 tallies (32 in the word form).
  void Dump(int matrix, int level, Bytes& out) {
    const bool word = destinations > 256 || sources > 256;
    const int per = word ? 32 : 64;
    for (int first = 0; first < destinations; first += per) {
      const int n = std::min(per, destinations - first);
      Bytes m{char(word ? 0x17 : 0x16), char(((matrix & 15) << 4) | (level & 15)), char(n)};
      if (word) m += char(first / 256);
      m += char(first % 256);
      for (int d = first; d < first + n; ++d) {
        const int s = std::max(0, Source(matrix, level, d));
        if (word) m += char(s / 256);
        m += char(s % 256);
      }
      Send(m, out);
    }
  }
};
