// The styled text engine: one editable text of 8-bit code-page characters with style runs (font
// family number, face, size, colour), wrapped into lines at the width of a destination rectangle
// and shown through a view rectangle of the current drawing surface (OS_SURF_GET_PORT). A record
// is either active (the selection is inverted and an empty one shows a blinking caret) or not.
//
// Lines break after a carriage return or a line feed, after the last space that fits, or, for a
// word wider than the destination, at the character that no longer fits; spaces may hang past the
// right edge. A line is as high as the tallest style in it (ascent + descent + leading); a text
// ending in a break has an empty last line for the caret. Offsets are byte offsets, 0 to length.
//
// Editing calls redraw what they change on the current port, clipped to the view rectangle and to
// the port's clip; without a port, or while the record's draw check says no, nothing is drawn. The
// clipboard (os_clipboard) carries 'TEXT' and the style scrap 'styl': a big-endian u16 count, then
// per run 20 bytes {i32 start, i16 line height, i16 ascent, i16 font, u8 face, u8 0, i16 size,
// u16 red, green, blue}, the starts relative to the first character copied.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_surface.h"

typedef struct OS_TE_STYLE {
  std::int16_t font;    // family number (os_text)
  std::uint16_t face;   // 1 bold, 2 italic
  std::uint16_t size;   // pixels
  OS_RGB colour;
} OS_TE_STYLE;

// Which attributes OS_TE_SET_STYLE applies.
enum : std::uint16_t {
  kOS_TE_FONT = 1,
  kOS_TE_FACE = 2,
  kOS_TE_SIZE = 4,
  kOS_TE_COLOUR = 8,
  kOS_TE_ALL = 15,
};

typedef struct OS_TE_RUN {
  std::int32_t start;
  OS_TE_STYLE style;
} OS_TE_RUN;

typedef struct OS_TE_LINE {
  std::int32_t start;
  std::int32_t top;       // from the destination's top
  std::int16_t height;
  std::int16_t ascent;
} OS_TE_LINE;

// Rectangles of one region (the selection's highlight), in port coordinates.
typedef struct OS_REGION {
  OS_RECT bounds;
  std::vector<OS_RECT> rects;
} OS_REGION;

// Reads the mouse while a click tracks it: true while the button is down, the point in the port's
// coordinates.
typedef bool (*OS_TE_MOUSE)(void* refcon, OS_POINT* local);
// Whether the record may draw now.
typedef bool (*OS_TE_CAN_DRAW)(void* refcon);

typedef struct OS_TEXTEDIT {
  std::string text;
  std::vector<OS_TE_RUN> runs;   // ascending starts, the first at 0; never empty
  std::vector<OS_TE_LINE> lines; // never empty
  OS_RECT dest, view;
  std::int32_t selStart, selEnd;
  std::int32_t anchor;           // the fixed end while a selection is extended
  bool active;
  bool autoView;
  bool caretShown;
  bool hasNullStyle;             // an empty selection was styled: the next insertion takes it
  OS_TE_STYLE nullStyle;
  std::uint32_t caretTick;       // tick of the last blink
  std::uint32_t caretTicks;      // blink interval
  OS_TE_CAN_DRAW canDraw;
  void* refcon;
  struct OS_TE_CACHE* cache;     // character widths and metrics per style
} OS_TEXTEDIT;

// ---- records ----
// A record with one empty run in the style given (size 0 counts as 12); inactive, auto-view off.
OS_TEXTEDIT* OS_TE_NEW(OS_RECT dest, OS_RECT view, OS_TE_STYLE style);
void OS_TE_DISPOSE(OS_TEXTEDIT* te);  // NULL accepted
void OS_TE_SET_DRAW_CHECK(OS_TEXTEDIT* te, OS_TE_CAN_DRAW check, void* refcon);
void OS_TE_ACTIVATE(OS_TEXTEDIT* te);
void OS_TE_DEACTIVATE(OS_TEXTEDIT* te);
void OS_TE_AUTO_VIEW(OS_TEXTEDIT* te, bool on);

// ---- text ----
// Replaces the whole text in the style of its first run; the selection goes to the end. Draws nothing.
void OS_TE_SET_TEXT(OS_TEXTEDIT* te, const std::uint8_t* text, std::size_t length);
// Inserts before the selection (which moves with its text) in the style at the insertion point.
void OS_TE_INSERT(OS_TEXTEDIT* te, const std::uint8_t* text, std::size_t length);
void OS_TE_DELETE(OS_TEXTEDIT* te);  // the selection
// Inserts with runs (starts relative to the text, checked: ascending, the first 0, inside it).
bool OS_TE_INSERT_STYLED(OS_TEXTEDIT* te, const std::uint8_t* text, std::size_t length,
                         const std::vector<OS_TE_RUN>& runs);

// ---- selection, keys, clicks ----
void OS_TE_SET_SELECT(OS_TEXTEDIT* te, std::int32_t start, std::int32_t end);
// Framework key codes: printable characters and Tab insert, Return inserts a carriage return,
// 8 deletes backwards, 6 forwards, 28 to 31 move the caret left, right, up and down.
void OS_TE_KEY(OS_TEXTEDIT* te, std::uint16_t key);
// The offset nearest a port point.
std::int32_t OS_TE_OFFSET_AT(const OS_TEXTEDIT* te, OS_POINT where);
// The caret's point for an offset: h at its left, v at the line's top.
OS_POINT OS_TE_POINT_AT(const OS_TEXTEDIT* te, std::int32_t offset);
// A click: the caret to the point (extend: the selection from its anchor to there), then the
// selection follows the mouse until the button comes up.
void OS_TE_CLICK(OS_TEXTEDIT* te, OS_POINT where, bool extend, OS_TE_MOUSE mouse, void* refcon);
// The selection's highlight; false when the selection is empty.
bool OS_TE_HILITE_REGION(const OS_TEXTEDIT* te, OS_REGION* out);

// ---- clipboard ----
void OS_TE_COPY(OS_TEXTEDIT* te);
void OS_TE_CUT(OS_TEXTEDIT* te);
void OS_TE_PASTE(OS_TEXTEDIT* te);        // 'TEXT' in the style at the insertion point
void OS_TE_STYLE_PASTE(OS_TEXTEDIT* te);  // 'TEXT' with the runs of 'styl' when that is well formed

// ---- styles ----
// Applies the attributes to [start, end) without touching the selection. An empty range at the
// caret styles what is typed next there (and the whole text when it is empty).
void OS_TE_SET_STYLE(OS_TEXTEDIT* te, std::int32_t start, std::int32_t end, std::uint16_t mode, const OS_TE_STYLE* style,
                     bool redraw);
// The style at an offset (the run holding it), with that style's line height and ascent.
void OS_TE_GET_STYLE(const OS_TEXTEDIT* te, std::int32_t offset, OS_TE_STYLE* style, std::int16_t* lineHeight,
                     std::int16_t* ascent);
void OS_TE_STYLE_METRICS(const OS_TE_STYLE* style, std::int16_t* lineHeight, std::int16_t* ascent);
// The scrap of the runs over [start, end).
std::vector<std::uint8_t> OS_TE_STYLE_SCRAP(const OS_TEXTEDIT* te, std::int32_t start, std::int32_t end);
// Reads a scrap for a text of textLength bytes: false (runs untouched) unless the count fits the
// bytes, the first start is 0, the starts ascend and lie inside the text and every size is 1 to
// 1024. Bytes after the last entry are ignored.
bool OS_TE_READ_STYLE_SCRAP(const std::uint8_t* bytes, std::size_t size, std::size_t textLength,
                            std::vector<OS_TE_RUN>* runs);

// ---- geometry and drawing ----
void OS_TE_CAL_TEXT(OS_TEXTEDIT* te);  // rewraps every line
void OS_TE_SET_RECTS(OS_TEXTEDIT* te, OS_RECT dest, OS_RECT view);
// The height of the lines from `from` to `to` (inclusive; clamped).
std::int32_t OS_TE_HEIGHT(const OS_TEXTEDIT* te, std::int32_t from, std::int32_t to);
std::int32_t OS_TE_TOTAL_HEIGHT(const OS_TEXTEDIT* te);
// Moves the destination by (dh, dv) and redraws the view.
void OS_TE_SCROLL(OS_TEXTEDIT* te, std::int16_t dh, std::int16_t dv);
// Draws the lines that meet rect (inside the view); the part of the view below the last line is
// not touched.
void OS_TE_UPDATE(OS_TEXTEDIT* te, OS_RECT rect);
// Blinks the caret of an active record with an empty selection once its interval has passed.
void OS_TE_IDLE(OS_TEXTEDIT* te);
