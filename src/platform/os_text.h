// Text: the installed font families (fontconfig), glyphs rendered by FreeType into drawing surfaces,
// the table between the program's 8-bit code page (Windows Latin 1) and Unicode, and a
// word-wrapping text box.
//
// Families are numbered: 0 is the surface's built-in box font, listed as "Box"; the others are
// fontconfig's families, numbered in the order found, followed by aliases for the names the
// program's settings and scripts use: "Geneva", "Helvetica" and "Arial" draw DejaVu Sans, "Chicago"
// DejaVu Sans Bold, "Monaco" and "Monaco CY" DejaVu Sans Mono, "Times" DejaVu Serif, "Courier"
// DejaVu Sans Mono Bold (each only when that family is installed and no family of its own name
// is). A test can pin the list to the box font alone under "Box" and those eight names, so that
// drawings do not depend on the machine's fonts.
//
// Glyphs are mono (set where covered) on indexed surfaces and grey coverage blended over the
// pixels on 16 and 32-bit ones, in the surface's fore colour at its pen location (the baseline).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_surface.h"

typedef struct OS_TEXT_FAMILY {
  std::string name;
  std::int16_t number;
} OS_TEXT_FAMILY;

// ---- families ----
std::vector<OS_TEXT_FAMILY> OS_TEXT_FAMILIES();
// Whether a family of exactly this name is in the list.
bool OS_TEXT_FAMILY_INSTALLED(const char* name);
// The number of the family of exactly this name, or -1 when it is not in the list.
std::int16_t OS_TEXT_FAMILY_NUMBER(const char* name);
// Test control: true pins the list to the box font; false goes back to the installed fonts.
void OS_TEXT_PIN_BOX_FONT(bool pinned);

// ---- code page ----
std::uint32_t OS_TEXT_TO_UNICODE(std::uint8_t c);
// The code-page character of a code point, or -1 when it has none.
int OS_TEXT_FROM_UNICODE(std::uint32_t codePoint);
// Code-page text as UTF-8.
std::string OS_TEXT_TO_UTF8(const std::uint8_t* text, std::size_t length);

// ---- measuring and drawing (font number, face bits 1 bold and 2 italic, size in pixels) ----
void OS_TEXT_METRICS(std::int16_t font, std::uint16_t face, std::uint16_t size, int* ascent, int* descent,
                     int* leading);
int OS_TEXT_WIDTH(std::int16_t font, std::uint16_t face, std::uint16_t size, const std::uint8_t* text,
                  std::size_t length);
// Draws in the surface's text font, face and size at its pen location; the pen moves on.
void OS_TEXT_DRAW(OS_SURFACE* s, const std::uint8_t* text, std::size_t length);
// Wraps the text at spaces (a word wider than the box at characters) into lines of the box,
// carriage returns and line feeds breaking lines; justification 0 left, 1 centred, -1 right.
// Only what falls inside the box is drawn; the surface's clip and pen are as they were after.
void OS_TEXT_BOX(OS_SURFACE* s, const std::uint8_t* text, std::size_t length, OS_RECT box, int justification);
