// Resource compiler: turns the resource texts of this folder into the program's resource file.
//
//   tavik-rescomp -o OUTPUT INPUT...
//
// A text holds resources, each "TYPE ID { ... }"; '#' starts a comment to the end of the line.
// Texts are double-quoted (\" \\ \n \r \t \xHH escapes) and are written in Windows Latin 1.
// Numbers are decimal or 0x hex. Bodies by type:
//   STR#  "text" ...                               a string list
//   DLOG  bounds T L B R  items N  title "t"  [proc N] [visible 0|1] [close 0|1]
//   ALRT  bounds T L B R  items N  [stages N]
//   DITL  [disabled] KIND T L B R PAYLOAD ...      an item list; KIND is button, check, radio,
//         static, edit (a text payload), control, icon, picture (a number), user (no payload)
//   MENU  title "t"  item "text" [key "K"] [sub ID] [disabled] ...   ("-" is a separator; sub
//         makes the item open menu ID, 1 to 255)
//   MBAR  ID ...                                   a menu bar: the ids of its menus in order
//   TEXT  "text" ...                               the pieces joined, without a length byte
//   GSSB  five numbers;  NVRB  eight numbers
//   cicn  bounds T L B R  [fill 0xAARRGGBB]        a colour icon, pixels row by row
//   cicn  png "file.png"                           an icon of the image's size and pixels, with a
//                                                  1-bit mask of the pixels whose alpha is 128 or more
//   PICT  frame T L B R                            a picture frame with an empty body
//   PICT  [frame T L B R] png "file.png"           a picture of the image's pixels (the frame is
//                                                  (0, 0, height, width) unless given)
//   clut  R G B ...                                a colour table of 1 to 256 entries, 16-bit parts
//   CURS  hot V H  "row" x 16                      a 16 x 16 cursor: 'X' black, 'o' white, '.' clear
//   DATA  dvblack 625|525                          a black, silent DV25 frame (144000 or 120000 bytes)
//   styl  run START font N face F size S [colour R G B] ...   a text's style runs (the first at 0,
//                                                  the starts ascending), 16-bit colour parts
// PNG files are named relative to the text that names them.
// Stored layouts (big-endian): cicn bounds, then width x height 0xAARRGGBB pixels, then the mask
// (rows of (width + 7) / 8 bytes, most significant bit leftmost) when it comes from a PNG; PICT u16
// size, frame, then 'TPIX', u16 width, u16 height and the pixels when it has any; clut u32 seed 0,
// u16 flags 0, u16 count - 1, then per entry u16 index, red, green, blue; CURS 16 data rows, 16 mask
// rows (u16 each, most significant bit leftmost), then the hot spot v, h; styl u16 count, then per
// run i32 start, i16 line height 0, i16 ascent 0 (the text engine measures them), i16 font, u8 face,
// u8 0, i16 size, u16 red, green, blue.
// A type of other characters can be written in single quotes ('snd ').
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os_firewire.h"
#include "platform/os_png.h"
#include "platform/os_res.h"

namespace {

struct Token {
  enum Kind { kWord, kText, kOpen, kClose, kEnd } kind;
  std::string value;
  int line;
};

[[noreturn]] void _FAIL(const std::string& file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, what.c_str());
  std::exit(1);
}

// UTF-8 to Windows Latin 1 (characters outside it become '?').
std::string _LATIN1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += char(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp <= 0xFF ? char(cp) : '?';
      i += 2;
    } else {
      out += '?';
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

class Lexer {
 public:
  Lexer(const std::string& file, const std::string& text) : file_(file), text_(text) {}
  std::vector<Token> All() {
    std::vector<Token> out;
    for (;;) {
      Token t = Next();
      out.push_back(t);
      if (t.kind == Token::kEnd) return out;
    }
  }

 private:
  Token Next() {
    for (;;) {
      while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ < text_.size() && text_[pos_] == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= text_.size()) return {Token::kEnd, "", line_};
    char c = text_[pos_];
    if (c == '{' || c == '}') {
      ++pos_;
      return {c == '{' ? Token::kOpen : Token::kClose, std::string(1, c), line_};
    }
    if (c == '"') return Quoted();
    if (c == '\'') {
      std::size_t end = text_.find('\'', pos_ + 1);
      if (end == std::string::npos || end - pos_ - 1 != 4) _FAIL(file_, line_, "a quoted type has four characters");
      Token t{Token::kWord, text_.substr(pos_ + 1, 4), line_};
      pos_ = end + 1;
      return t;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '{' &&
           text_[pos_] != '}' && text_[pos_] != '"')
      ++pos_;
    return {Token::kWord, text_.substr(start, pos_ - start), line_};
  }

  Token Quoted() {
    int line = line_;
    std::string raw;
    ++pos_;
    // Written characters are UTF-8 and become the code page; \x escapes are code-page bytes
    // already and go in as they are.
    std::string out;
    auto flush = [&] {
      out += _LATIN1(raw);
      raw.clear();
    };
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n') _FAIL(file_, line, "text not closed");
      char c = text_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        raw += c;
        continue;
      }
      if (pos_ >= text_.size()) _FAIL(file_, line, "text not closed");
      char e = text_[pos_++];
      switch (e) {
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case 't': raw += '\t'; break;
        case 'x': {
          if (pos_ + 2 > text_.size()) _FAIL(file_, line, "bad \\x escape");
          flush();
          out += char(std::strtol(text_.substr(pos_, 2).c_str(), nullptr, 16));
          pos_ += 2;
          break;
        }
        default: raw += e; break;
      }
    }
    flush();
    return {Token::kText, out, line};
  }

  std::string file_;
  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

class Compiler {
 public:
  Compiler(const std::string& file, std::vector<Token> tokens) : file_(file), t_(std::move(tokens)) {}

  void Run(std::vector<OS_RESOURCE>* out, std::set<std::pair<std::uint32_t, std::int16_t>>* seen) {
    while (Peek().kind != Token::kEnd) {
      Token type = Take();
      if (type.kind != Token::kWord || type.value.size() != 4) Fail(type, "a four-character type expected");
      OS_RESOURCE r;
      r.type = (std::uint32_t(std::uint8_t(type.value[0])) << 24) | (std::uint32_t(std::uint8_t(type.value[1])) << 16) |
               (std::uint32_t(std::uint8_t(type.value[2])) << 8) | std::uint8_t(type.value[3]);
      r.id = std::int16_t(Number(-32768, 32767));
      if (!seen->insert({r.type, r.id}).second) Fail(type, type.value + " " + std::to_string(r.id) + " given twice");
      Expect(Token::kOpen);
      Body(type.value, &r.data);
      Expect(Token::kClose);
      out->push_back(std::move(r));
    }
  }

 private:
  using Bytes = std::vector<std::uint8_t>;

  const Token& Peek() const { return t_[i_]; }
  Token Take() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }
  [[noreturn]] void Fail(const Token& t, const std::string& what) { _FAIL(file_, t.line, what); }
  void Expect(Token::Kind k) {
    Token t = Take();
    if (t.kind != k) Fail(t, k == Token::kOpen ? "'{' expected" : "'}' expected");
  }
  bool IsWord(const char* w) const { return Peek().kind == Token::kWord && Peek().value == w; }
  long Number(long lo, long hi) {
    Token t = Take();
    char* end = nullptr;
    long v = t.kind == Token::kWord ? std::strtol(t.value.c_str(), &end, 0) : 0;
    if (t.kind != Token::kWord || !end || *end || t.value.empty() || v < lo || v > hi)
      Fail(t, "a number from " + std::to_string(lo) + " to " + std::to_string(hi) + " expected");
    return v;
  }
  std::string Text(std::size_t max) {
    Token t = Take();
    if (t.kind != Token::kText) Fail(t, "a quoted text expected");
    if (t.value.size() > max) Fail(t, "text longer than " + std::to_string(max) + " characters");
    return t.value;
  }
  static void Put16(Bytes* b, long v) {
    b->push_back(std::uint8_t(std::uint16_t(v) >> 8));
    b->push_back(std::uint8_t(v));
  }
  static void Put32(Bytes* b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(std::uint8_t(v >> s));
  }
  static void PutPStr(Bytes* b, const std::string& s) {
    b->push_back(std::uint8_t(s.size()));
    b->insert(b->end(), s.begin(), s.end());
  }
  void Rect(Bytes* b) {
    for (int k = 0; k < 4; ++k) Put16(b, Number(-32768, 32767));
  }
  void Keyword(const char* w) {
    if (!IsWord(w)) Fail(Peek(), std::string("'") + w + "' expected");
    Take();
  }

  void Body(const std::string& type, Bytes* b) {
    if (type == "STR#") return StringList(b);
    if (type == "DLOG") return Dialog(b);
    if (type == "ALRT") return Alert(b);
    if (type == "DITL") return ItemList(b);
    if (type == "MENU") return Menu(b);
    if (type == "MBAR") return MenuBar(b);
    if (type == "GSSB" || type == "NVRB") {
      for (int k = 0; k < (type == "GSSB" ? 5 : 8); ++k) Put16(b, Number(-32768, 32767));
      return;
    }
    if (type == "cicn") return Icon(b);
    if (type == "PICT") return Picture(b);
    if (type == "clut") return ColourTable(b);
    if (type == "CURS") return Cursor(b);
    if (type == "styl") return Styles(b);
    if (type == "DATA" && IsWord("dvblack")) {
      // A black, silent DV25 frame without a time code: "dvblack 625" or "dvblack 525".
      Take();
      const long lines = Number(525, 625);
      if (lines != 525 && lines != 625) Fail(Peek(), "525 or 625 expected");
      Bytes frame;
      OS_FW_DV_BLACK_FRAME(lines == 525, 0xFFFFFFFFu, &frame);
      b->insert(b->end(), frame.begin(), frame.end());
      return;
    }
    // TEXT and any other type: the texts joined.
    while (Peek().kind == Token::kText) {
      std::string s = Take().value;
      b->insert(b->end(), s.begin(), s.end());
    }
  }

  void Styles(Bytes* b) {
    Bytes runs;
    long count = 0, last = -1;
    while (IsWord("run")) {
      Take();
      const Token& at = Peek();
      const long start = Number(0, 0x7FFFFFFF);
      if ((count == 0 && start != 0) || (count > 0 && start <= last)) Fail(at, "runs start at 0 and ascend");
      last = start;
      Keyword("font");
      const long font = Number(0, 32767);
      Keyword("face");
      const long face = Number(0, 255);
      Keyword("size");
      const long size = Number(1, 1024);
      long rgb[3] = {0, 0, 0};
      if (IsWord("colour")) {
        Take();
        for (long& part : rgb) part = Number(0, 65535);
      }
      Put32(&runs, std::uint32_t(start));
      Put16(&runs, 0);
      Put16(&runs, 0);
      Put16(&runs, font);
      runs.push_back(std::uint8_t(face));
      runs.push_back(0);
      Put16(&runs, size);
      for (long part : rgb) Put16(&runs, part);
      if (++count > 32767) Fail(at, "too many runs");
    }
    if (count == 0) Fail(Peek(), "'run' expected");
    Put16(b, count);
    b->insert(b->end(), runs.begin(), runs.end());
  }

  // hot V H, then 16 rows of 16 characters: 'X' black, 'o' white, '.' clear.
  void Cursor(Bytes* b) {
    Keyword("hot");
    const long v = Number(0, 15), h = Number(0, 15);
    std::uint16_t data[16], mask[16];
    for (int row = 0; row < 16; ++row) {
      const Token& at = Peek();
      const std::string line = Text(255);
      if (line.size() != 16) Fail(at, "a cursor row has 16 characters");
      data[row] = mask[row] = 0;
      for (int x = 0; x < 16; ++x) {
        const std::uint16_t bit = std::uint16_t(0x8000 >> x);
        if (line[std::size_t(x)] == 'X') data[row] |= bit, mask[row] |= bit;
        else if (line[std::size_t(x)] == 'o') mask[row] |= bit;
        else if (line[std::size_t(x)] != '.') Fail(at, "cursor pixels are X, o or .");
      }
    }
    for (std::uint16_t d : data) Put16(b, d);
    for (std::uint16_t m : mask) Put16(b, m);
    Put16(b, v);
    Put16(b, h);
  }

  void StringList(Bytes* b) {
    std::vector<std::string> items;
    while (Peek().kind == Token::kText) items.push_back(Text(255));
    if (items.size() > 32767) Fail(Peek(), "too many strings");
    Put16(b, long(items.size()));
    for (const std::string& s : items) PutPStr(b, s);
  }

  // bounds, proc id, visible, filler, close box, filler, refcon, item list id, title
  void Dialog(Bytes* b) {
    Bytes bounds;
    long items = 0, proc = 0, visible = 1, close = 0;
    std::string title;
    bool haveBounds = false, haveItems = false;
    while (Peek().kind == Token::kWord) {
      Token k = Take();
      if (k.value == "bounds") Rect(&bounds), haveBounds = true;
      else if (k.value == "items") items = Number(-32768, 32767), haveItems = true;
      else if (k.value == "title") title = Text(255);
      else if (k.value == "proc") proc = Number(0, 32767);
      else if (k.value == "visible") visible = Number(0, 1);
      else if (k.value == "close") close = Number(0, 1);
      else Fail(k, "unknown DLOG field " + k.value);
    }
    if (!haveBounds || !haveItems) Fail(Peek(), "a DLOG needs bounds and items");
    b->insert(b->end(), bounds.begin(), bounds.end());
    Put16(b, proc);
    b->push_back(std::uint8_t(visible));
    b->push_back(0);
    b->push_back(std::uint8_t(close));
    b->push_back(0);
    Put32(b, 0);
    Put16(b, items);
    PutPStr(b, title);
  }

  void Alert(Bytes* b) {
    Keyword("bounds");
    Rect(b);
    Keyword("items");
    Put16(b, Number(-32768, 32767));
    long stages = 0x7777;
    if (IsWord("stages")) Take(), stages = Number(0, 65535);
    Put16(b, stages);
  }

  void ItemList(Bytes* b) {
    struct Kind {
      const char* name;
      std::uint8_t type;
      int payload;  // 0 none, 1 text, 2 resource id
    };
    static const Kind kKinds[] = {{"button", 4, 1}, {"check", 5, 1},   {"radio", 6, 1}, {"control", 7, 2},
                                  {"static", 8, 1}, {"edit", 16, 1},   {"icon", 32, 2}, {"picture", 64, 2},
                                  {"user", 0, 0}};
    Bytes items;
    long count = 0;
    while (Peek().kind == Token::kWord) {
      bool disabled = false;
      if (IsWord("disabled")) Take(), disabled = true;
      Token k = Take();
      const Kind* kind = nullptr;
      for (const Kind& c : kKinds)
        if (k.value == c.name) kind = &c;
      if (!kind) Fail(k, "unknown item kind " + k.value);
      Put32(&items, 0);
      Rect(&items);
      items.push_back(std::uint8_t(kind->type | (disabled ? 0x80 : 0)));
      Bytes data;
      if (kind->payload == 1) {
        std::string s = Text(255);
        data.assign(s.begin(), s.end());
      } else if (kind->payload == 2) {
        Put16(&data, Number(-32768, 32767));
      }
      items.push_back(std::uint8_t(data.size()));
      items.insert(items.end(), data.begin(), data.end());
      if (data.size() & 1) items.push_back(0);
      ++count;
    }
    if (count == 0 || count > 32767) Fail(Peek(), "an item list holds 1 to 32767 items");
    Put16(b, count - 1);
    b->insert(b->end(), items.begin(), items.end());
  }

  // id, width, height, proc id, filler, enable bits, title, items (text, icon, key, mark, style), 0
  void Menu(Bytes* b) {
    Keyword("title");
    std::string title = Text(255);
    Bytes items;
    std::uint32_t enable = 1;  // bit 0: the menu itself
    int n = 0;
    while (IsWord("item")) {
      Take();
      std::string text = Text(255);
      std::string key;
      long sub = 0;
      bool disabled = text == "-";
      for (;;) {
        if (IsWord("key")) {
          Take();
          key = Text(1);
        } else if (IsWord("sub")) {
          Take();
          sub = Number(1, 255);
        } else if (IsWord("disabled")) {
          Take();
          disabled = true;
        } else {
          break;
        }
      }
      ++n;
      if (!disabled && n < 32) enable |= 1u << n;
      PutPStr(&items, text);
      items.push_back(0);
      // a submenu item carries the key 0x1B and the submenu's id as its mark
      items.push_back(sub ? 0x1B : key.empty() ? 0 : std::uint8_t(key[0]));
      items.push_back(std::uint8_t(sub));
      items.push_back(0);
    }
    if (n >= 32) enable |= 0x80000000u;  // items past 31 are enabled
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, enable);
    PutPStr(b, title);
    b->insert(b->end(), items.begin(), items.end());
    b->push_back(0);
  }

  // u16 count, then the menu ids.
  void MenuBar(Bytes* b) {
    std::vector<long> ids;
    while (Peek().kind == Token::kWord) ids.push_back(Number(-32768, 32767));
    Put16(b, long(ids.size()));
    for (long id : ids) Put16(b, id);
  }

  // The PNG a text names, relative to the text's folder.
  OS_IMAGE Png() {
    Keyword("png");
    Token t = Take();
    if (t.kind != Token::kText) Fail(t, "a quoted file name expected");
    std::string path = t.value;
    const std::size_t slash = file_.rfind('/');
    if (!path.empty() && path[0] != '/' && slash != std::string::npos) path = file_.substr(0, slash + 1) + path;
    OS_IMAGE img;
    if (!OS_PNG_READ(path, &img)) Fail(t, "cannot read the PNG file " + path);
    if (img.width > 4096 || img.height > 4096) Fail(t, "an image of at most 4096 pixels each way");
    return img;
  }
  static void PutPixels(Bytes* b, const OS_IMAGE& img) {
    for (std::uint32_t v : img.argb) Put32(b, v);
  }

  void Picture(Bytes* b) {
    Bytes frame;
    if (IsWord("frame")) Take(), Rect(&frame);
    if (!IsWord("png")) {
      if (frame.empty()) Fail(Peek(), "'frame' expected");
      Put16(b, 10);
      b->insert(b->end(), frame.begin(), frame.end());
      return;
    }
    OS_IMAGE img = Png();
    if (frame.empty()) Put16(&frame, 0), Put16(&frame, 0), Put16(&frame, img.height), Put16(&frame, img.width);
    Put16(b, 0);
    b->insert(b->end(), frame.begin(), frame.end());
    Put32(b, 0x54504958u);  // 'TPIX'
    Put16(b, img.width);
    Put16(b, img.height);
    PutPixels(b, img);
  }

  void ColourTable(Bytes* b) {
    std::vector<long> parts;
    while (Peek().kind == Token::kWord) parts.push_back(Number(0, 65535));
    if (parts.empty() || parts.size() % 3 != 0 || parts.size() > 3 * 256)
      Fail(Peek(), "a colour table holds 1 to 256 entries of red, green and blue");
    Put32(b, 0);
    Put16(b, 0);
    Put16(b, long(parts.size() / 3 - 1));
    for (std::size_t i = 0; i < parts.size(); i += 3) {
      Put16(b, long(i / 3));
      for (int k = 0; k < 3; ++k) Put16(b, parts[i + k]);
    }
  }

  void Icon(Bytes* b) {
    if (IsWord("png")) {
      OS_IMAGE img = Png();
      if (img.width > 256 || img.height > 256) Fail(Peek(), "an icon of 1 to 256 pixels each way");
      Put16(b, 0), Put16(b, 0), Put16(b, img.height), Put16(b, img.width);
      PutPixels(b, img);
      const std::size_t row = (std::size_t(img.width) + 7) / 8;
      Bytes mask(row * std::size_t(img.height), 0);
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
          if ((img.argb[std::size_t(y) * img.width + x] >> 24) >= 128) mask[y * row + x / 8] |= std::uint8_t(0x80 >> (x % 8));
      b->insert(b->end(), mask.begin(), mask.end());
      return;
    }
    Keyword("bounds");
    Bytes r;
    Rect(&r);
    b->insert(b->end(), r.begin(), r.end());
    if (!IsWord("fill")) return;
    Take();
    Token t = Take();
    std::uint32_t colour = std::uint32_t(std::strtoul(t.value.c_str(), nullptr, 0));
    long h = long(std::int16_t((r[4] << 8) | r[5])) - long(std::int16_t((r[0] << 8) | r[1]));
    long w = long(std::int16_t((r[6] << 8) | r[7])) - long(std::int16_t((r[2] << 8) | r[3]));
    if (h <= 0 || w <= 0 || h > 256 || w > 256) Fail(t, "an icon of 1 to 256 pixels each way");
    for (long k = 0; k < w * h; ++k) Put32(b, colour);
  }

  std::string file_;
  std::vector<Token> t_;
  std::size_t i_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) output = argv[++i];
    else inputs.push_back(a);
  }
  if (output.empty() || inputs.empty()) {
    std::fprintf(stderr, "usage: tavik-rescomp -o OUTPUT INPUT...\n");
    return 2;
  }
  std::vector<OS_RESOURCE> all;
  std::set<std::pair<std::uint32_t, std::int16_t>> seen;
  for (const std::string& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) _FAIL(path, 0, "cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    Compiler(path, Lexer(path, s).All()).Run(&all, &seen);
  }
  std::vector<std::uint8_t> image = OS_RES_BUILD(all);
  std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!out) _FAIL(output, 0, "cannot be written");
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) _FAIL(output, 0, "cannot be written");
  return 0;
}
