// The prompter back end: the device keeps the scroll position, speed and running state and hands
// everything that draws to the renderer of its type. The one renderer lays a script out into lines
// that fit the page, colours each line from its attribute code, draws the lines into an off-screen
// page and shows it scaled in its own window or in an element of another window.
#include "peripherals/prompt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "platform/os_surface.h"
#include "platform/os_text.h"

namespace {
// When set, its non-null entries take over the matching public calls; entries left null fall
// through to the built-in code.
const PROMPT_TABLE* gTABLE = nullptr;
}  // namespace
// Only the pointer is kept, so the table must outlive its use; null restores the built-in code for
// every call.
void PROMPT_SET_TABLE(const PROMPT_TABLE* table) { gTABLE = table; }
// Expands to a return from the calling function, so it stands first in each entry point, before
// the arguments are checked. The routed call therefore also receives null prompters.
#define PROMPT_ROUTE(entry, ...) \
  if (gTABLE && gTABLE->entry) return gTABLE->entry(__VA_ARGS__)

// The one entry point of a prompter type. The selector numbers are a private contract between the
// PROMPT_ functions below and PROMPT_NUVRA_PROC; zero means failure or an unknown selector.
typedef u32 (*PROMPT_RENDERER)(PROMPT* prompter, i16 selector, u32 value, void* pointer);

// The renderer-independent part of a prompter. Position and length are in units of which speed 100
// covers 120 per second; the renderer turns them into page rows. Any change to position, speed or
// stopped has to be followed by Restart, because the running position is computed from
// basePosition and baseTime.
struct PROMPT {
  PromptSettings prefs;
  u8 name[64];
  PROMPT_HOOK hook;
  void* refcon;
  PROMPT_RENDERER renderer;
  // The renderer's own record, a Nuvra here; null before selector 1 and after selector 3.
  void* priv;
  // Where the scroll stood at baseTime.
  f64 basePosition;
  u32 position;
  u32 length;
  i16 speed;
  u8 stopped;
  u8 jumped;
  u32 baseTime;
  u32 lastTime;
};

namespace {

constexpr i16 kWINDOW_LAYOUT = 2000;
constexpr u16 kPREFS_DIALOG = 1999;
constexpr u32 kWINDOW_STYLE = 0x20;
constexpr u32 kDIALOG_STYLE = 0x10;
constexpr u32 kWINDOW_CLASS = 0x50524F4Du;  // 'PROM'
constexpr u32 kNO_BREAK = 0xFFFFFFFFu;
constexpr u32 kLINE_GROWTH = 2000 / 8;  // entries of 8 bytes per growth step

// A laid-out line as a byte range of PromptScript::text, so the text must keep its length and
// order once layout has begun.
struct PromptLine {
  u32 start;
  u8 length;
  u8 attribute;
  u8 spare[2];
};
static_assert(sizeof(PromptLine) == 8);

// One loaded script together with its layout progress. LayoutLine resumes at scan on each call,
// carrying attribute and atLineStart over from the line before.
struct PromptScript {
  u32 id = 0;
  std::vector<u8> text;
  std::vector<PromptLine> lines;
  u8 font[32] = {0};   // empty: the settings font
  i16 fontNumber = -1;  // the family of `font`, once looked up
  u32 sizePercent = 100;
  u32 speedPercent = 100;
  u32 scan = 0;
  u8 attribute = 15;
  u8 headerRead = 0;
  u8 atLineStart = 1;
};

// The renderer's state. The page is a reduced picture of the output: scale divides the width,
// height, margin, text size and line height of the settings. wanted and drawn are scroll offsets
// in page rows, and the page is out of date while they differ.
struct Nuvra {
  OS_SURFACE* page = nullptr;
  OS_SURFACE* measure = nullptr;
  u16 scale = 1;
  QVWIND* window = nullptr;
  QVRECT output{0, 0, 0, 0};
  u8 own = 0;
  u8 shown = 0;
  QVELEMENT* element = nullptr;
  QVELEMHOOK previousHandler = nullptr;
  u32 pageWidth = 0, pageHeight = 0, margin = 0, lineHeight = 1;
  u32 wanted = 0, drawn = 0;
  u32 lastIdle = 0;
  u8 clearPending = 0;
  i16 fontNumber = 0;
  u16 fontSize = 1;
  i16 settingsFont = -1;  // the family of the settings font, once looked up
  PromptScript* current = nullptr;
  // Held by pointer so that current, and the script Idle is working on, stay valid when the vector
  // grows or closes a gap.
  std::vector<std::unique_ptr<PromptScript>> scripts;
};

// The element outputs: an element handler has no user data of its own.
std::map<QVELEMENT*, PROMPT*>& ElementOwners() {
  static std::map<QVELEMENT*, PROMPT*> owners;
  return owners;
}

Nuvra* N(PROMPT* p) { return static_cast<Nuvra*>(p->priv); }

u32 Now() { return QV_DATE_GET_MSEC(); }

// Never negative, so -1 in the cached font numbers can only mean not yet looked up. If Helvetica
// is missing too, family 0 is used.
i16 FontNumber(const u8* pstr) {
  std::string name(reinterpret_cast<const char*>(pstr + 1), std::min<u8>(pstr[0], 31));
  i16 number = OS_TEXT_FAMILY_NUMBER(name.c_str());
  // A family the machine does not have draws in the program's sans-serif face.
  if (number < 0) number = OS_TEXT_FAMILY_NUMBER("Helvetica");
  return number < 0 ? 0 : number;
}

// The font of a script (or the settings font) at its size: text size x size % / (scale x 100).
void ScriptFont(PROMPT* p, PromptScript* s, i16* number, u16* size) {
  Nuvra* r = N(p);
  if (s && s->font[0]) {
    if (s->fontNumber < 0) s->fontNumber = FontNumber(s->font);
    *number = s->fontNumber;
  } else {
    if (r->settingsFont < 0) r->settingsFont = FontNumber(p->prefs.font);
    *number = r->settingsFont;
  }
  // For text size 80, a script at 150 % and scale 2 this gives 80 x 150 / 200 = 60 pixels. The
  // clamp keeps a text size of 0 drawable.
  u64 pixels = u64(p->prefs.textSize) * (s ? s->sizePercent : 100) / (u64(r->scale) * 100);
  *size = u16(std::clamp<u64>(pixels, 1, 1000));
}

// ---- position ----

void Restart(PROMPT* p) {
  p->baseTime = p->lastTime;
  p->basePosition = p->position;
}

// Computes the position from the base instead of adding a step per pass, so fractions of a unit
// are not lost on every short pass. At speed 100, 500 ms after the base, it is 100 x 120 x 500 /
// 100000 = 60 units further on. Running past either end stops the scroll there.
void AdvancePosition(PROMPT* p) {
  u32 now = Now();
  if (p->speed != 0 && !p->stopped && now - p->lastTime <= 999) {
    f64 moved = p->basePosition + f64(p->speed) * 120.0 * f64(now - p->baseTime) / 100000.0;
    if (moved < 0) {
      p->position = 0;
      p->stopped = 1;
    } else if (moved > f64(p->length)) {
      p->position = p->length;
      p->stopped = 1;
    } else {
      p->position = u32(moved);
    }
    // Moves the base along every five seconds, which keeps the elapsed time small; the fraction
    // dropped here is less than one unit.
    if (now - p->baseTime >= 5000) {
      p->basePosition = p->position;
      p->baseTime = now;
    }
  }
  // Kept up to date while stopped as well, since Restart takes it as the starting time of the next
  // run.
  p->lastTime = now;
}

f64 FrameRate() {
  f64 rate = gFPS.load();
  return rate > 0 ? rate : 25.0;
}

// At 25 frames per second, 1200 units are 1200 x 25 / 120 = 250 frames. Command 11 of
// PROMPT_CONTROL does the reverse.
SMPTERec UnitsToTime(u32 units) {
  u32 frames = u32(f64(units) * FrameRate() / 120.0);
  return SMPTE_REC(SMPTE_FRAMES2TIME(frames));
}

// ---- layout ----

bool Hex(u8 c, u8* v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
  else return false;
  return true;
}

bool IsLineEnd(u8 c) { return c == '\n' || c == '\r'; }

// A percentage of the header: a decimal number; 0 or less (or none) counts as 100.
u32 Percent(const std::string& value) {
  long long n = 0;
  bool negative = false;
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') i++;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  // Capped while reading, so a long row of digits cannot overflow. Reading ends at the first other
  // character: "12x" gives 12.
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) n = std::min<long long>(n * 10 + (value[i] - '0'), 100000);
  if (negative || n <= 0) return 100;
  // The result lies in 1 to 10000, never 0, which Select relies on when it divides by
  // speedPercent.
  return u32(std::min<long long>(n, 10000));
}

// keyword="value" pairs, spaces allowed around them; other keywords are ignored.
void ReadHeader(PromptScript* s, const u8* text, u32 length) {
  u32 i = 0;
  while (i < length) {
    while (i < length && !((text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z')) i++;
    std::string key;
    while (i < length && (text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z') key += char(text[i++] & ~0x20);
    while (i < length && text[i] == ' ') i++;
    if (i >= length || text[i] != '=') continue;
    i++;
    while (i < length && text[i] == ' ') i++;
    if (i >= length || text[i] != '"') continue;
    u32 from = ++i;
    while (i < length && text[i] != '"') i++;
    std::string value(reinterpret_cast<const char*>(text + from), i - from);
    if (i < length) i++;
    if (key == "FONT") QV_PSTR_FROM_C(s->font, value.c_str(), 31);
    else if (key == "SIZE") s->sizePercent = Percent(value);
    else if (key == "SPEED") s->speedPercent = Percent(value);
  }
}

void Select(PROMPT* p, PromptScript* s);

// One line of a script: true when its text is all laid out.
bool LayoutLine(PROMPT* p, PromptScript* s) {
  Nuvra* r = N(p);
  std::vector<u8>& t = s->text;
  const u32 size = u32(t.size());
  if (!s->headerRead) {
    s->headerRead = 1;
    if (size && t[0] == '[') {
      u32 end = 1;
      while (end < size && t[end] != ']' && !IsLineEnd(t[end])) end++;
      // A header has at least seven characters with its brackets. A shorter one such as "[1F]" is
      // left for the colour code check below.
      if (end < size && t[end] == ']' && end + 1 > 6) {
        ReadHeader(s, t.data() + 1, end - 1);
        s->scan = end + 1;
      }
    }
  }
  i16 font;
  u16 fontSize;
  ScriptFont(p, s, &font, &fontSize);
  const i64 textWidth = i64(r->pageWidth) - 2 * i64(r->margin);
  // Measures with the script's own font at page scale, the same font DrawText sets before drawing.
  auto fits = [&](u32 from, u32 to) {
    u32 n = std::min<u32>(to - from, 255);
    return OS_TEXT_WIDTH(font, 0, fontSize, t.data() + from, n) <= textWidth;
  };
  u32 pos = s->scan;
  for (;;) {
    while (pos < size && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == 0xA0)) pos++;
    u8 hi, lo;
    // A colour code counts only at the start of a source line, not after a wrap. Several in a row
    // are all consumed and the last one holds, for the following lines too, until another code.
    // "[1F]" gives attribute 0x1F: background 1, text 15.
    if (s->atLineStart && pos + 3 < size + 0 && t[pos] == '[' && Hex(t[pos + 1], &hi) && Hex(t[pos + 2], &lo) &&
        t[pos + 3] == ']') {
      s->attribute = u8(hi << 4 | lo);
      pos += 4;
      continue;
    }
    break;
  }
  const u32 start = pos;
  u32 lastBreak = kNO_BREAK;
  u32 end = pos;
  bool overflow = false;
  for (;;) {
    bool atEnd = end >= size || IsLineEnd(t[end]);
    // Replaced in the text itself, one byte for one, so offsets stay valid and the line is later
    // drawn with plain spaces.
    if (!atEnd && (t[end] == '\t' || t[end] == 0xA0)) t[end] = ' ';
    // Width is tested only at blanks and at the end of the line. With room for "one two" but not
    // for "one two three", the break is noted at 3 and at 7, and the test at 13 overflows; the
    // line is then bytes 0 to 7 and the next one starts at 8.
    if (atEnd || t[end] == ' ') {
      if (fits(start, end)) {
        if (atEnd) break;
        lastBreak = end;
      } else {
        overflow = true;
        break;
      }
    }
    end++;
  }
  u32 lineEnd = end, next = end;
  if (overflow) {
    if (lastBreak != kNO_BREAK) {
      lineEnd = lastBreak;
      next = lastBreak + 1;
    } else {
      while (lineEnd > start + 1 && !fits(start, lineEnd)) lineEnd--;
      next = lineEnd;
    }
    // The rest of a wrapped line is not a line start, so bracketed text in it stays text.
    s->atLineStart = 0;
  } else {
    // Only one character is skipped. With CR LF the LF makes an empty line of its own, which is
    // not stored.
    if (next < size) next++;  // the line end
    s->atLineStart = 1;
  }
  if (lineEnd > start) {
    // Grows by a fixed 250 lines at a time.
    if (s->lines.size() == s->lines.capacity()) s->lines.reserve(s->lines.size() + kLINE_GROWTH);
    s->lines.push_back(PromptLine{start, u8(std::min<u32>(lineEnd - start, 255)), s->attribute, {0, 0}});
  }
  // Always moves at least one byte, even when the margins leave no room and the line came out
  // empty; otherwise Idle would lay out the same place for ever.
  s->scan = std::max(next, s->scan + 1);
  if (s->scan >= size) {
    s->scan = size;
    return true;
  }
  return false;
}

// ---- drawing ----

OS_RGB Part(u8 bits, u8 full) {
  u16 v = full ? 0xFFFF : 0x7FFF;
  return OS_RGB{u16(bits & 1 ? v : 0), u16(bits & 2 ? v : 0), u16(bits & 4 ? v : 0)};
}

// Draws the page rows [from, to) of the text band at the wanted offset.
void DrawBand(PROMPT* p, i64 from, i64 to) {
  Nuvra* r = N(p);
  OS_SURFACE* page = r->page;
  const i64 lh = std::max<u32>(r->lineHeight, 1);
  const i16 left = i16(r->margin), right = i16(std::max<i64>(i64(r->pageWidth) - r->margin, r->margin));
  OS_RECT area{i16(from), left, i16(to), right};
  // A line may lie only partly within the band; the clip keeps its text off the neighbouring rows
  // that MoveBand has already put in place.
  OS_SURF_SET_CLIP(page, &area);
  const i64 offset = r->wanted;
  PromptScript* s = r->current;
  u16 baseline = u16(std::min<u32>(p->prefs.textSize / r->scale, 30000));
  for (i64 line = (offset + from) / lh; line * lh - offset < to; line++) {
    i64 top = line * lh - offset;
    OS_RECT band{i16(std::max<i64>(top, from)), left, i16(std::min<i64>(top + lh, to)), right};
    if (s && line < i64(s->lines.size())) {
      const PromptLine& l = s->lines[size_t(line)];
      OS_SURF_FILL_RGB(page, band, Part(u8(l.attribute >> 4), l.attribute & 0x80));
      OS_SURF_SET_FORE(page, Part(l.attribute, l.attribute & 0x08));
      OS_SURF_MOVE_TO(page, left, i16(std::clamp<i64>(top + baseline, -30000, 30000)));
      OS_TEXT_DRAW(page, s->text.data() + l.start, std::min<size_t>(l.length, s->text.size() - l.start));
    } else {
      // Rows past the last line are painted black, so nothing of the earlier content remains
      // there.
      OS_SURF_FILL_RGB(page, band, OS_RGB{0, 0, 0});
    }
  }
  OS_SURF_SET_CLIP(page, nullptr);
}

// Moves the text band's rows by delta (positive: the content goes up).
void MoveBand(Nuvra* r, i64 delta) {
  OS_SURFACE* page = r->page;
  // Four bytes per pixel, as the page is made with a depth of 32. Only the columns between the
  // margins move; the mark in the margin stays put.
  const size_t x0 = size_t(r->margin) * 4, bytes = size_t(std::max<i64>(i64(r->pageWidth) - 2 * r->margin, 0)) * 4;
  if (!bytes) return;
  const i64 h = r->pageHeight;
  // The copy runs in the direction of the source, so each row is read before it is overwritten:
  // downwards from the top for a positive delta, upwards from the bottom for a negative one.
  if (delta > 0) {
    for (i64 y = 0; y + delta < h; y++)
      std::memmove(OS_SURF_ROW(page, int(y)) + x0, OS_SURF_ROW(page, int(y + delta)) + x0, bytes);
  } else {
    for (i64 y = h - 1; y + delta >= 0; y--)
      std::memmove(OS_SURF_ROW(page, int(y)) + x0, OS_SURF_ROW(page, int(y + delta)) + x0, bytes);
  }
}

// Brings the page up to the wanted offset; true when something was drawn.
bool DrawText(PROMPT* p) {
  Nuvra* r = N(p);
  if (!r->page) return false;
  if (!r->current) {
    if (!r->clearPending) return false;
    r->clearPending = 0;
    OS_RECT band{0, i16(r->margin), i16(r->pageHeight), i16(i64(r->pageWidth) - r->margin)};
    OS_SURF_FILL_RGB(r->page, band, OS_RGB{0, 0, 0});
    return true;
  }
  if (r->wanted == r->drawn) return false;
  i16 font;
  u16 size;
  ScriptFont(p, r->current, &font, &size);
  r->page->textFont = font;
  r->page->textSize = size;
  const i64 delta = i64(r->wanted) - i64(r->drawn), h = r->pageHeight;
  // A small step reuses what is on the page. Moving 10 rows on a page of 576 shifts rows 10 to 575
  // up and draws only rows 566 to 575. A step of a page or more draws everything.
  if (delta > -h && delta < h) {
    MoveBand(r, delta);
    if (delta > 0) DrawBand(p, h - delta, h);
    else DrawBand(p, 0, -delta);
  } else {
    DrawBand(p, 0, h);
  }
  r->drawn = r->wanted;
  return true;
}

void CopyPage(PROMPT* p, QVWIND* window, const QVRECT* destination) {
  Nuvra* r = N(p);
  const QVUISERVICES* ui = QV_UI();
  if (!ui || !ui->viewCopyPicture || !r->page) return;
  QVRECT source{0, 0, i16(r->pageHeight), i16(r->pageWidth)};
  ui->viewCopyPicture(window, r->page, &source, destination);
}

// ---- the own window and the element output ----

void Wheel(PROMPT* p, i32 delta) {
  Nuvra* r = N(p);
  if (p->stopped) {
    i64 moved = i64(p->position) - i64(delta) * r->lineHeight / 2;
    p->position = u32(std::clamp<i64>(moved, 0, p->length));
  } else {
    p->speed = i16(std::clamp<i32>(p->speed - 3 * delta, -32768, 32767));
  }
  Restart(p);
}

u32 WindowHook(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  PROMPT* p = static_cast<PROMPT*>(userData);
  const QVUISERVICES* services = QV_UI();
  if (!p || !p->priv)
    return services && services->windHandleStdEvent ? services->windHandleStdEvent(window, message, a, b, element, x) : 0;
  Nuvra* r = N(p);
  switch (message) {
    case 10:
      CopyPage(p, window, &r->output);
      return 1;
    case 1:
      // A click on an element is left alone; one anywhere else in the window starts or stops the
      // scroll.
      if (element) return 0;
      p->stopped = !p->stopped;
      Restart(p);
      return 1;
    case 26:
      // The argument arrives unsigned; the cast restores the sign, so 0xFFFF becomes -1.
      Wheel(p, i16(a));
      return 1;
    default: {
      const QVUISERVICES* ui = QV_UI();
      return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
    }
  }
}

u32 ElementHook(QVWIND* window, QVELEMENT* element, i16 message, std::intptr_t a, std::intptr_t b) {
  auto found = ElementOwners().find(element);
  if (found == ElementOwners().end()) return 0;
  PROMPT* p = found->second;
  Nuvra* r = N(p);
  // Without a current script the element falls through to the handling at the end.
  if (message == 1 && r->current) {
    CopyPage(p, window, &r->output);
    return 1;
  }
  if (message == 9) Wheel(p, i32(a));
  return r->previousHandler ? r->previousHandler(window, element, message, a, b) : 0;
}

void ReleaseElement(Nuvra* r) {
  if (!r->element) return;
  const QVUISERVICES* ui = QV_UI();
  if (ui && ui->elementSetHandler) ui->elementSetHandler(r->element, r->previousHandler);
  // The entry must go before the prompter is deleted, or ElementHook would find a dead pointer.
  ElementOwners().erase(r->element);
  r->element = nullptr;
  r->previousHandler = nullptr;
}

void CloseOwnWindow(Nuvra* r) {
  // Only a window made by SetOutput is closed here; one passed in stays with its caller.
  if (!r->own) return;
  const QVUISERVICES* ui = QV_UI();
  if (r->window && ui && ui->windowClose) ui->windowClose(r->window);
  r->window = nullptr;
  r->own = 0;
  r->shown = 0;
}

// Directs the output to a caller's window, to element index of it, or, with a null window, to an
// own window, which is kept if it exists already. Then derives all page measures from the output
// rectangle and replaces the page. A missing own window is not an error: the page is still made
// and drawn.
u32 SetOutput(PROMPT* p, QVWIND* window, i16 index) {
  Nuvra* r = N(p);
  const QVUISERVICES* ui = QV_UI();
  if (window) {
    CloseOwnWindow(r);
    r->window = window;
  } else if (!r->own) {
    r->window = nullptr;
    if (ui && ui->windowNewExt) r->window = ui->windowNewExt(kWINDOW_LAYOUT, kWINDOW_STYLE, WindowHook, p, kWINDOW_CLASS);
    if (r->window) {
      if (ui->viewSetSize) ui->viewSetSize(r->window, i16(p->prefs.width), i16(p->prefs.height));
      if (p->name[0] && ui->windowSetTitle) ui->windowSetTitle(r->window, p->name);
      else if (ui->windowHide) ui->windowHide(r->window);
      r->own = 1;
      r->shown = 0;
    }
  }
  // Has to run before the new element is stored, as it gives back the handler of the old one.
  ReleaseElement(r);
  r->output = QVRECT{0, 0, i16(p->prefs.height), i16(p->prefs.width)};
  if (window && index > 0 && ui && ui->elementGet) {
    QVELEMENT* element = ui->elementGet(window, u16(index));
    if (element) {
      if (ui->elementRect) ui->elementRect(element, &r->output);
      r->element = element;
      ElementOwners()[element] = p;
      // The window layer gives no handler back, so other messages get the standard handling.
      r->previousHandler = nullptr;
      if (ui->elementSetHandler) ui->elementSetHandler(element, ElementHook);
    }
  } else if (r->window && ui && ui->viewSize) {
    i16 w = 0, h = 0;
    if (ui->viewSize(r->window, &w, &h) && w > 0 && h > 0) r->output = QVRECT{0, 0, h, w};
  }
  const i32 outWidth = r->output.right - r->output.left;
  // An output 360 wide gives scale 2 and one 240 wide gives 3; from 720 upwards it stays at 1.
  // Small outputs thus get a smaller page with smaller text instead of a full one shrunk.
  r->scale = u16(std::max<i32>(outWidth > 0 ? i32(std::lround(720.0 / outWidth)) : 1, 1));
  r->pageWidth = std::max<u32>(p->prefs.width / r->scale, 1);
  r->pageHeight = std::max<u32>(p->prefs.height / r->scale, 1);
  r->margin = p->prefs.margin / r->scale;
  // With text size 80 this is 96 rows at scale 1 and 48 at scale 2. The lower bound of 1 matters
  // because DrawBand divides by the line height.
  r->lineHeight = std::max<u32>(u32(p->prefs.textSize * 1.2 / r->scale), 1);
  OS_SURF_DISPOSE(r->page);
  r->page = OS_SURF_NEW(int(r->pageWidth), int(r->pageHeight), 32);
  if (!r->page) return 0;
  OS_SURF_FILL_RGB(r->page, OS_RECT{0, 0, i16(r->pageHeight), i16(r->pageWidth)}, OS_RGB{0, 0, 0});
  ScriptFont(p, r->current, &r->fontNumber, &r->fontSize);
  r->page->textFont = r->fontNumber;
  r->page->textSize = r->fontSize;
  OS_SURF_SET_FORE(r->page, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  const i16 lh = i16(std::min<u32>(r->lineHeight, 10000));
  // For line height 96 and margin 40 the corners are (96, 0), (192, 0) and (144, 32). Scrolling
  // leaves the margins alone, so one drawing per page is enough.
  OS_POINT mark[3] = {{lh, 0}, {i16(2 * lh), 0}, {i16(lh * 3 / 2), i16(r->margin * 4 / 5)}};
  OS_SURF_POLYGON(r->page, mark, 3, true);
  r->drawn = r->pageHeight + r->lineHeight;  // the whole page is drawn next
  return 1;
}

// Load does not check for duplicate references; the earliest loaded one wins here and in selector
// 8.
PromptScript* Find(Nuvra* r, u32 id) {
  for (auto& s : r->scripts)
    if (s->id == id) return s.get();
  return nullptr;
}

void Select(PROMPT* p, PromptScript* s) {
  Nuvra* r = N(p);
  // Selecting the current script again keeps its position and running state.
  if (r->current == s) return;
  r->current = s;
  ScriptFont(p, s, &r->fontNumber, &r->fontSize);
  const i64 outHeight = std::max<i64>(r->output.bottom - r->output.top, 0);
  const i64 lh = r->lineHeight;
  // The length that brings the last line to the top of the page. Ten lines of 96 at scale 1 give
  // 960 - 96 = 864 units; at 200 % speed 432, which Idle multiplies back to row 864. It counts the
  // lines laid out so far, so a script selected before its loaded event gets a shorter length.
  const i64 units = i64(r->scale) * (lh * i64(s->lines.size()) - std::min(lh, outHeight)) * 100 / s->speedPercent;
  p->length = u32(std::clamp<i64>(units, 0, 0xFFFFFFFFll));
  p->position = 0;
  // Ready to run at normal speed, but standing still until a command or a click starts it.
  p->speed = 100;
  p->stopped = 1;
  p->basePosition = 0;
  p->baseTime = Now();
  // With wanted at 0 the difference is more than a page, so DrawText draws the whole page instead
  // of shifting the old script's rows.
  r->drawn = r->pageHeight + r->lineHeight;
  r->wanted = 0;
}

// Takes over the text and only queues it; Idle does the layout, one line per pass.
u32 Load(PROMPT* p, u32 id, std::vector<u8>&& text) {
  auto s = std::make_unique<PromptScript>();
  s->id = id;
  s->text = std::move(text);
  s->lines.reserve(kLINE_GROWTH);
  N(p)->scripts.push_back(std::move(s));
  return id;
}

// One pass: lays out one line of every unfinished script, turns the position into a page offset,
// and redraws if that offset changed.
void Idle(PROMPT* p) {
  Nuvra* r = N(p);
  bool more = false;
  for (size_t i = 0; i < r->scripts.size(); i++) {
    PromptScript* s = r->scripts[i].get();
    // headerRead is tested too so that an empty script still goes through LayoutLine once and is
    // reported as loaded.
    if (s->scan >= s->text.size() && s->headerRead) continue;
    if (LayoutLine(p, s)) {
      // The first script to be finished becomes current by itself, before the hook runs, so the
      // hook already sees it selected.
      if (!r->current) Select(p, s);
      if (p->hook) p->hook(p, kPROMPT_EV_LOADED, s->id, p->refcon);
      // The pointer is only compared, not followed. Leaving the loop is enough, as the remaining
      // scripts get their turn on the next pass.
      if (i >= r->scripts.size() || r->scripts[i].get() != s) break;  // the hook unloaded it
    } else {
      more = true;
    }
  }
  if (more) QV_CORE_YIELD_NO_SLEEP();
  // Position 433 at scale 2 is row 216; a speed of 150 % makes it 324. The script's speed is
  // applied here and not to the position, so times and lengths stay in the same units for every
  // script.
  u64 wanted = p->position / r->scale;
  if (r->current) wanted = wanted * r->current->speedPercent / 100;
  r->wanted = u32(std::min<u64>(wanted, 0xFFFFFFFFu));
  const u32 now = Now();
  const QVUISERVICES* ui = QV_UI();
  // Draws at most once in each 16 ms slot: passes at 33 and 40 ms share slot 2, so the second does
  // not draw.
  if ((r->wanted != r->drawn || r->clearPending) && now / 16 != r->lastIdle / 16) {
    if (r->own && !r->shown && !p->prefs.keepHidden && r->window && ui && ui->windowShow) {
      // The own window appears only when there is something to draw.
      ui->windowShow(r->window);
      r->shown = 1;
    }
    const bool full = p->jumped;
    if (DrawText(p) && r->window && ui) {
      if (r->element) {
        bool visible = !ui->windowFlags || !(ui->windowFlags(r->window) & 0x800000);
        if (r->current && visible) CopyPage(p, r->window, &r->output);
      } else if (r->own) {
        // After a goto or a shuttle the whole view is drawn anew; the layer draws views whole.
        (void)full;
        if (ui->windowRedraw) ui->windowRedraw(r->window);
      }
    }
  }
  r->lastIdle = now;
}

// Appends the whole file to out; an empty file answers true with nothing added.
bool ReadFile(const QVFSSPEC* spec, std::vector<u8>* out) {
  std::string path;
  if (!spec || !FT_SPEC_TO_HOST_PATH(spec, &path)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  u8 buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

u32 PROMPT_NUVRA_PROC(PROMPT* p, i16 selector, u32 value, void* pointer) {
  switch (selector) {
    case 1: {
      Nuvra* r = new (std::nothrow) Nuvra;
      if (!r) return 0;
      // Stored before SetOutput, which reaches the record through it; if SetOutput fails,
      // PROMPT_NEW calls selector 3, which then finds and frees everything.
      p->priv = r;
      r->measure = OS_SURF_NEW(8, 8, 32);
      if (!SetOutput(p, nullptr, 0)) return 0;
      const QVUISERVICES* ui = QV_UI();
      if (r->own && ui && ui->windowRedraw) ui->windowRedraw(r->window);
      return 1;
    }
    case 2:
      Idle(p);
      return 1;
    case 3: {
      Nuvra* r = N(p);
      // Reached when selector 1 could not allocate its record.
      if (!r) return 0;
      ReleaseElement(r);
      CloseOwnWindow(r);
      OS_SURF_DISPOSE(r->page);
      OS_SURF_DISPOSE(r->measure);
      delete r;
      p->priv = nullptr;
      return 1;
    }
    case 4:
      return SetOutput(p, static_cast<QVWIND*>(pointer), i16(value));
    case 5: {
      std::vector<u8> text;
      if (!ReadFile(static_cast<const QVFSSPEC*>(pointer), &text)) return 0;
      return Load(p, value, std::move(text));
    }
    case 6: {
      std::vector<u8>* block = static_cast<std::vector<u8>*>(pointer);
      // Empties the caller's vector by moving it; PROMPT_FILE_LOAD_FROM_BUF passes a copy made for
      // this purpose.
      return Load(p, value, std::move(*block));
    }
    case 7: {
      PromptScript* s = Find(N(p), value);
      if (!s) return 0;
      Select(p, s);
      // Reference 0 is valid, so success is reported as 1 for it.
      return value ? value : 1;
    }
    case 8: {
      Nuvra* r = N(p);
      for (size_t i = 0; i < r->scripts.size(); i++) {
        if (r->scripts[i]->id != value) continue;
        PromptScript* s = r->scripts[i].get();
        if (r->current == s || !r->current) {
          // Cleared before the erase below destroys the script. Scripts that are already laid out
          // do not step in by themselves; one of them has to be selected.
          r->current = nullptr;
          p->position = 0;
          p->length = 0;
          p->stopped = 1;
          // Makes the next drawing pass blank the text band, which DrawText otherwise leaves alone
          // without a current script.
          r->clearPending = 1;
        }
        r->scripts.erase(r->scripts.begin() + std::ptrdiff_t(i));
        return 1;
      }
      return 0;
    }
    case 11: {
      u32* state = static_cast<u32*>(pointer);
      if (!state) return 0;
      // A speed of 0 counts as still even when the scroll is not stopped.
      if (!N(p)->current) *state = kPROMPT_IDLE;
      else if (!p->stopped && p->speed != 0) *state = kPROMPT_PLAYING;
      else *state = kPROMPT_STILL;
      return 1;
    }
    default:
      return 0;
  }
}

struct PromptType {
  u16 type;
  const char* name;
  PROMPT_RENDERER renderer;
};
// The row with a null renderer ends the search in PROMPT_NEW, so it must stay last.
const PromptType kTYPES[] = {{1, "NUVRA Prompter", PROMPT_NUVRA_PROC}, {0, nullptr, nullptr}};

}  // namespace

void PROMPT_INIT_PREF(PromptSettings* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  prefs->type = 1;
  prefs->width = 720;
  prefs->height = 576;
  prefs->textSize = 80;
  prefs->margin = 40;
  QV_PSTR_FROM_C(prefs->font, "Arial", 31);
}

namespace {

enum : u16 { kPREF_OK = 1, kPREF_CANCEL = 2, kPREF_WIDTH = 4, kPREF_HEIGHT = 5, kPREF_MARGIN = 6, kPREF_FONT = 7, kPREF_SIZE = 8 };
constexpr i16 kWM_HIT = 14, kWM_INIT = 18;

// Ties a number field of the dialog to its limits and its settings member; the same table fills
// the fields on opening and reads them back on OK.
struct PrefField {
  u16 element;
  const char* label;
  u16 minimum, maximum;
  u16 PromptSettings::*field;
};
const PrefField kPREF_FIELDS[] = {
    {kPREF_WIDTH, "Width", 32, 2048, &PromptSettings::width},
    {kPREF_HEIGHT, "Height", 24, 1536, &PromptSettings::height},
    {kPREF_MARGIN, "Margin", 0, 256, &PromptSettings::margin},
    {kPREF_SIZE, "Text Size", 0, 256, &PromptSettings::textSize},
};

u32 PrefDialog(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  PromptSettings* prefs = static_cast<PromptSettings*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (prefs && ui && message == kWM_INIT) {
    for (const PrefField& f : kPREF_FIELDS) {
      Str255 label;
      QV_PSTR_FROM_C(label, f.label, 255);
      if (ui->numberFieldInit) ui->numberFieldInit(w, f.element, label, 3, 0, f.minimum, f.maximum);
      if (ui->elementSetValue) ui->elementSetValue(w, f.element, prefs->*f.field);
      if (ui->focusChainAdd) ui->focusChainAdd(w, f.element);
    }
    Str255 label;
    QV_PSTR_FROM_C(label, "Text Font", 255);
    if (ui->textFieldInit) ui->textFieldInit(w, kPREF_FONT, label, 31);
    if (ui->elementSetTitle) ui->elementSetTitle(w, kPREF_FONT, prefs->font);
    if (ui->focusChainAdd) ui->focusChainAdd(w, kPREF_FONT);
  }
  // The fields are read before dialogDone below ends the dialog. Cancel skips this part.
  if (prefs && ui && message == kWM_HIT && b == kPREF_OK) {
    for (const PrefField& f : kPREF_FIELDS) {
      if (!ui->numberFieldValue) break;
      const f64 v = ui->numberFieldValue(w, f.element);
      // Also turns a value that is not a number into the minimum, since every comparison with it
      // is false.
      prefs->*f.field = u16(v >= f.minimum ? (v <= f.maximum ? v : f.maximum) : f.minimum);
    }
    if (ui->elementGetText) {
      Str255 font{};
      ui->elementGetText(w, kPREF_FONT, font, 31);
      // An emptied font field keeps the former font. The extra byte is the length in front of the
      // name.
      if (font[0]) std::memcpy(prefs->font, font, size_t(std::min<u8>(font[0], 31)) + 1);
    }
  }
  if (ui && message == kWM_HIT && (b == kPREF_OK || b == kPREF_CANCEL) && ui->dialogDone) {
    ui->dialogDone(w, b);
    return 1;
  }
  return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

}  // namespace

// Settings dialog 1999 on a copy: OK stores it, Cancel leaves the settings as they were.
u8 PROMPT_EDIT_PREF(PromptSettings* prefs) {
  const QVUISERVICES* ui = QV_UI();
  if (!prefs || !ui || !ui->dlgDo) return 0;
  PromptSettings edited = *prefs;
  // The copies that use the name trust this length byte, so it is cut to the 31 characters the
  // field is limited to.
  if (edited.font[0] > 31) edited.font[0] = 31;
  if (ui->dlgDo(kPREFS_DIALOG, kDIALOG_STYLE, PrefDialog, &edited) != kPREF_OK) return 0;
  *prefs = edited;
  return 1;
}

// Creates the prompter stopped at position 0, with its output set up by selector 1. Null for
// missing settings, an unknown type, or when memory or the page fails.
PROMPT* PROMPT_NEW(ConstStringPtr name, const PromptSettings* prefs, PROMPT_HOOK hook, void* refcon) {
  PROMPT_ROUTE(create, name, prefs, hook, refcon);
  if (!prefs) return nullptr;
  const PromptType* row = kTYPES;
  while (row->renderer && row->type != prefs->type) row++;
  if (!row->renderer) return nullptr;
  PROMPT* p = new (std::nothrow) PROMPT{};
  if (!p) return nullptr;
  p->prefs = *prefs;
  if (p->prefs.font[0] > 31) p->prefs.font[0] = 31;
  if (name) {
    u8 n = std::min<u8>(name[0], 63);
    p->name[0] = n;
    std::memcpy(p->name + 1, name + 1, n);
  }
  p->hook = hook;
  p->refcon = refcon;
  p->renderer = row->renderer;
  p->stopped = 1;
  p->lastTime = p->baseTime = Now();
  if (!p->renderer(p, 1, 0, nullptr)) {
    // Selector 3 copes with a half-finished start, so a failure at any point releases what was
    // made.
    p->renderer(p, 3, 0, nullptr);
    delete p;
    return nullptr;
  }
  return p;
}

// Takes the address of the pointer so it can be cleared; killing a null one does nothing.
void PROMPT_KILL(PROMPT** prompter) {
  if (gTABLE && gTABLE->kill) {
    gTABLE->kill(prompter);
    return;
  }
  if (!prompter || !*prompter) return;
  (*prompter)->renderer(*prompter, 3, 0, nullptr);
  delete *prompter;
  *prompter = nullptr;
}

u32 PROMPT_IDLE(PROMPT* prompter) {
  PROMPT_ROUTE(idle, prompter);
  if (!prompter) return 0;
  // Before the renderer, so that the page is drawn for this pass's position and not the last
  // one's.
  AdvancePosition(prompter);
  return prompter->renderer(prompter, 2, 0, nullptr);
}

u8 PROMPT_SET_OUTPUT(PROMPT* prompter, QVWIND* window, i16 index) {
  PROMPT_ROUTE(setOutput, prompter, window, index);
  if (!prompter) return 0;
  return prompter->renderer(prompter, 4, u32(u16(index)), window) ? 1 : 0;
}

u8 PROMPT_FILE_LOAD(PROMPT* prompter, u32 reference, const QVFSSPEC* file) {
  PROMPT_ROUTE(load, prompter, reference, file);
  if (!prompter || !file) return 0;
  return prompter->renderer(prompter, 5, reference, const_cast<QVFSSPEC*>(file)) ? 1 : 0;
}

u8 PROMPT_FILE_LOAD_FROM_BUF(PROMPT* prompter, u32 reference, const void* data, u32 size) {
  PROMPT_ROUTE(loadFromBuf, prompter, reference, data, size);
  // Null data is accepted only together with size 0, which loads an empty script.
  if (!prompter || (!data && size)) return 0;
  std::vector<u8> block(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
  return prompter->renderer(prompter, 6, reference, &block) ? 1 : 0;
}

u8 PROMPT_FILE_SELECT(PROMPT* prompter, u32 reference) {
  PROMPT_ROUTE(select, prompter, reference);
  if (!prompter) return 0;
  return prompter->renderer(prompter, 7, reference, nullptr) ? 1 : 0;
}

u8 PROMPT_FILE_UNLOAD(PROMPT* prompter, u32 reference) {
  PROMPT_ROUTE(unload, prompter, reference);
  if (!prompter) return 0;
  return prompter->renderer(prompter, 8, reference, nullptr) ? 1 : 0;
}

// Changes position, speed or running state directly; the page follows on the next idle pass.
// Unknown commands change none of these and still answer 1.
u8 PROMPT_CONTROL(PROMPT* prompter, u16 command, const void* argument) {
  PROMPT_ROUTE(control, prompter, command, argument);
  if (!prompter) return 0;
  PROMPT* p = prompter;
  switch (command) {
    case 3:
      p->position = p->length;
      p->stopped = 1;
      break;
    case 4:
      p->position = 0;
      p->stopped = 1;
      break;
    case 5:
      p->speed = 100;
      p->stopped = 0;
      break;
    case 7:
      p->stopped = 1;
      break;
    case 9: {
      f32 speed = 0;
      if (argument) std::memcpy(&speed, argument, sizeof speed);
      if (!std::isfinite(speed)) speed = 0;
      // Speed is given in quarters of the internal scale: 25.0 becomes 100, the speed of command
      // 5, and -1.3 becomes -5. A missing argument gives speed 0.
      p->speed = i16(std::clamp<f64>(std::trunc(f64(speed) * 4), -32768, 32767));
      p->stopped = 0;
      break;
    }
    case 10: {
      i16 steps = 0;
      if (argument) std::memcpy(&steps, argument, sizeof steps);
      // Each step is 576 units whatever the page height; the running state stays as it was. The
      // sum is formed in 64 bits, so a step back from near the start ends at 0 instead of
      // wrapping.
      p->position = u32(std::clamp<i64>(i64(p->position) + i64(steps) * 576, 0, p->length));
      break;
    }
    case 11: {
      SMPTERec tc{};
      if (argument) std::memcpy(&tc, argument, sizeof tc);
      f64 frames = SMPTE_TIME2FRAMES(SMPTE_WORD(tc));
      // 250 frames at 25 per second are 250 x 120 / 25 = 1200 units.
      p->position = u32(std::clamp<f64>(frames * 120.0 / FrameRate(), 0, 4294967295.0));
      break;
    }
    default:
      break;
  }
  p->jumped = command == 11 || command == 9;
  // Needed for every command above, since each may have moved the position or changed the speed.
  Restart(p);
  return 1;
}

u8 PROMPT_GET_STATUS(PROMPT* prompter, SMPTERec* position, SMPTERec* length, u32* state) {
  PROMPT_ROUTE(getStatus, prompter, position, length, state);
  if (!prompter) return 0;
  if (position) *position = UnitsToTime(prompter->position);
  if (length) *length = UnitsToTime(prompter->length);
  u32 flags = 0;
  // Only the renderer knows whether a script is current, so the state comes from selector 11.
  prompter->renderer(prompter, 11, 0, &flags);
  if (state) *state = flags;
  return 1;
}

// The page still belongs to the prompter; the pointer goes stale with the next change of output or
// with PROMPT_KILL.
const OS_SURFACE* PROMPT_PAGE(const PROMPT* prompter) {
  return prompter && prompter->priv ? static_cast<const Nuvra*>(prompter->priv)->page : nullptr;
}
u16 PROMPT_SCALE(const PROMPT* prompter) {
  return prompter && prompter->priv ? static_cast<const Nuvra*>(prompter->priv)->scale : 0;
}
u32 PROMPT_POSITION(const PROMPT* prompter, u32* length) {
  if (!prompter) return 0;
  if (length) *length = prompter->length;
  return prompter->position;
}
// Grows from one idle pass to the next until the script's loaded event.
u32 PROMPT_LINE_COUNT(const PROMPT* prompter, u32 reference) {
  if (!prompter || !prompter->priv) return 0;
  const PromptScript* s = Find(static_cast<Nuvra*>(prompter->priv), reference);
  return s ? u32(s->lines.size()) : 0;
}
u16 PROMPT_FONT_SIZE(const PROMPT* prompter) {
  return prompter && prompter->priv ? static_cast<const Nuvra*>(prompter->priv)->fontSize : 0;
}
// The offset of the page as last drawn. Right after a selection or a change of output it is page
// height plus line height, until the next drawing.
u32 PROMPT_SCROLL_OFFSET(const PROMPT* prompter) {
  return prompter && prompter->priv ? static_cast<const Nuvra*>(prompter->priv)->drawn : 0;
}
