// A Horita SCT-50 of our own: a screen of 20 columns by 9 rows that takes ESC-framed commands,
// ESC, the device id, a two-digit command, then its data. Command 26 moves the cursor to a
// three-digit position ((row - 1) x 20 + column), 27 writes the text that follows at the cursor,
// moving it on; every other command is kept and otherwise ignored. It speaks through Take().
#pragma once

#include <array>
#include <string>
#include <vector>

class Sct50Emulator {
 public:
  static constexpr int kColumns = 20, kRows = 9;
  std::array<std::string, kRows> screen;
  std::vector<std::string> frames;  // every frame received, ESC included
  std::string stream;               // every byte received

  explicit Sct50Emulator(int idDigits = 2) : idDigits_(idDigits) {
    for (auto& r : screen) r.assign(kColumns, ' ');
  }

  void Take(const std::string& bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
    stream += bytes;
  }
  // The text at a 1-based column and row, n characters.
  std::string At(int column, int row, std::size_t n) const { return screen[row - 1].substr(column - 1, n); }

 private:
  int idDigits_;
  enum { kIdle, kHead, kData } state_ = kIdle;
  std::string head_, data_;
  int cursor_ = 0;  // 0-based cell

  void Byte(unsigned char c) {
    if (c == 27) {
      state_ = kHead;
      head_.clear();
      data_.clear();
      frames.push_back("\x1b");
      return;
    }
    if (state_ == kIdle) return;
    frames.back() += char(c);
    if (state_ == kHead) {
      head_ += char(c);
      if (head_.size() == std::size_t(idDigits_ + 2)) state_ = kData;
      return;
    }
    const std::string code = head_.substr(std::size_t(idDigits_));
    if (code == "26") {
      data_ += char(c);
      if (data_.size() == 3) {
        const int position = std::stoi(data_);
        if (position >= 1 && position <= kColumns * kRows) cursor_ = position - 1;
        state_ = kIdle;
      }
    } else if (code == "27" && cursor_ < kColumns * kRows) {
      screen[std::size_t(cursor_ / kColumns)][std::size_t(cursor_ % kColumns)] = char(c);
      ++cursor_;
    }
  }
};
