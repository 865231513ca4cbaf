// HTML writer for reports. Composite items are put together in a local buffer first and written in
// one piece, so a file receives each item whole or, when its write fails, as far as it got.
#include "framework/qv_html.h"

#include <cstring>

#include "framework/mem.h"

namespace {

const char* const kTAGS[kQV_HTML_TAG_COUNT] = {
    ":-)",    "<A>",     "</A>",    "<BODY>",  "</BODY>", "<BR>",     "<DIV>",   "</DIV>",  "<EM>",
    "</EM>",  "<FONT>",  "</FONT>", "<H1>",    "</H1>",   "<H2>",     "</H2>",   "<H3>",    "</H3>",
    "<H4>",   "</H4>",   "<H5>",    "</H5>",   "<H6>",    "</H6>",    "<HEAD>",  "</HEAD>", "<HR>",
    "<HTML>", "</HTML>", "<I>",     "</I>",    "<IMG>",   "<TABLE>",  "</TABLE>", "<TD>",   "</TD>",
    "<TH>",   "</TH>",   "<TITLE>", "</TITLE>", "<TR>",   "</TR>",
};

// Room for the longest item: a 255-character text with every character escaped (6 bytes each)
// plus the fixed tags around it.
constexpr u32 kITEM_MAX = 255 * 6 + 128;

// One item being put together. Appends past the end are impossible by construction (kITEM_MAX),
// but are still refused rather than trusted.
struct _Item {
  u8 bytes[kITEM_MAX];
  u32 length = 0;

  void Raw(const void* p, u32 n) {
    if (n > kITEM_MAX - length) n = kITEM_MAX - length;
    std::memcpy(bytes + length, p, n);
    length += n;
  }
  void Raw(const char* s) { Raw(s, u32(std::strlen(s))); }
  void Byte(u8 c) { Raw(&c, 1); }
  void Escaped(u8 c) {
    switch (c) {
      case '&': Raw("&amp;"); break;
      case '<': Raw("&lt;"); break;
      case '>': Raw("&gt;"); break;
      case '"': Raw("&quot;"); break;
      default: Byte(c); break;
    }
  }
  void EscapedText(ConstStringPtr s) {
    for (u32 i = 1; i <= s[0]; ++i) Escaped(s[i]);
  }
};

bool _IS_BLANK(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool _IS_NAME(u8 c) { return !_IS_BLANK(c) && c != '=' && c != '"' && c != '<' && c != '>' && c != '&'; }

// Whether the quote at position i (1-based) of the attribute text ends the quoted value it is in:
// it is followed by the end of the text, or by blanks and then the end or another attribute name
// (a name followed by "=", a blank or the end). Any other quote belongs to the value itself.
bool _CLOSES_VALUE(ConstStringPtr a, u32 i) {
  u32 n = a[0];
  u32 j = i + 1;
  if (j > n) return true;
  if (!_IS_BLANK(a[j])) return false;
  while (j <= n && _IS_BLANK(a[j])) ++j;
  if (j > n) return true;
  if (!_IS_NAME(a[j])) return false;
  while (j <= n && _IS_NAME(a[j])) ++j;
  u32 nameEnd = j;
  while (j <= n && _IS_BLANK(a[j])) ++j;
  if (j > n || a[j] == '=') return true;
  return j > nameEnd && _IS_NAME(a[j]);
}

// Whether the quote at position i opens a value: the last non-blank before it is "=".
bool _OPENS_VALUE(ConstStringPtr a, u32 i) {
  u32 j = i;
  while (j > 1 && _IS_BLANK(a[j - 1])) --j;
  return j > 1 && a[j - 1] == '=';
}

// Attribute text keeps its structure (names, "=", blanks, the quotes around values) and loses
// every character that could end the tag or start an entity.
void _ADD_ATTRIBUTES(_Item* item, ConstStringPtr a) {
  bool inValue = false;
  for (u32 i = 1; i <= a[0]; ++i) {
    u8 c = a[i];
    if (c == '"') {
      if (inValue ? _CLOSES_VALUE(a, i) : _OPENS_VALUE(a, i)) {
        inValue = !inValue;
        item->Byte(c);
        continue;
      }
    }
    item->Escaped(c);
  }
}

bool _WRITE(FTREF* file, void* blockAddress, const void* bytes, u32 length) {
  if (length == 0) return true;
  if (file) return FT_W_WRITEOBJ(file, length, bytes) != 0;
  if (!blockAddress) return false;
  void* block = *static_cast<void**>(blockAddress);
  return MEM_INSERT_DATA(blockAddress, bytes, length, MEM_GET_SIZE_PTR(block), kMEM_CLEAR);
}

bool _WRITE_ITEM(FTREF* file, void* blockAddress, const _Item& item) {
  return _WRITE(file, blockAddress, item.bytes, item.length);
}

}  // namespace

bool QV_HTML_ADD_BUF(FTREF* file, void* blockAddress, const void* bytes, u32 length) {
  if (!bytes) return false;
  return _WRITE(file, blockAddress, bytes, length);
}

bool QV_HTML_NEWLINE(FTREF* file, void* blockAddress) {
  u8 cr = kQV_HTML_NEWLINE;
  return _WRITE(file, blockAddress, &cr, 1);
}

bool QV_HTML_ADD_STR(FTREF* file, void* blockAddress, ConstStringPtr text) {
  if (!text) return false;
  _Item item;
  item.EscapedText(text);
  return _WRITE_ITEM(file, blockAddress, item);
}

bool QV_HTML_ADD_TAG(FTREF* file, void* blockAddress, u16 tag) {
  if (tag >= kQV_HTML_TAG_COUNT) return false;
  return _WRITE(file, blockAddress, kTAGS[tag], u32(std::strlen(kTAGS[tag])));
}

bool QV_HTML_ADD_TAG_WITH_ATR(FTREF* file, void* blockAddress, u16 tag, ConstStringPtr attributes) {
  if (tag >= kQV_HTML_TAG_COUNT || !attributes) return false;
  const char* t = kTAGS[tag];
  u32 n = u32(std::strlen(t));
  _Item item;
  item.Raw(t, n - 1);
  item.Byte(' ');
  _ADD_ATTRIBUTES(&item, attributes);
  item.Byte(u8(t[n - 1]));
  return _WRITE_ITEM(file, blockAddress, item);
}

bool QV_HTML_PAGE_BEGIN(FTREF* file, void* blockAddress, ConstStringPtr title) {
  if (!title) return false;
  _Item item;
  item.Raw("<HTML>\r<HEAD>\r<TITLE>");
  item.EscapedText(title);
  item.Raw("</TITLE>\r</HEAD>\r<BODY>\r");
  return _WRITE_ITEM(file, blockAddress, item);
}

bool QV_HTML_PAGE_END(FTREF* file, void* blockAddress) {
  static const char kFOOT[] = "</BODY>\r</HTML>";
  return _WRITE(file, blockAddress, kFOOT, sizeof kFOOT - 1);
}
