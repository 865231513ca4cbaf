// HTML writer for reports: page head and foot, tags from a fixed table, tags with attributes, text
// and line ends, written to an open file or appended to a block held by the caller.
#pragma once

#include "framework/ft_io.h"
#include "framework/qv_types.h"

// Target of every call: with a file the bytes go to its current position; with a NULL file they
// are appended to the block whose address is given (a NULL block pointer starts a new zero-filled
// block). The block belongs to the caller, who frees it with MEM_DISPOSE_PTR. Every call answers
// true on success and false when a write or an allocation fails, or when it has no target.
//
// Text, titles and attribute values are made safe for HTML: & < > and " become &amp; &lt; &gt;
// and &quot;, so report data can never open or close a tag. Only the tag table and the bytes of
// QV_HTML_ADD_BUF (already-built HTML, such as a row made in a block of its own) go out raw.

// The tag table: each index stands for one upper-case tag text, written unchanged.
enum : u16 {
  kQV_HTML_SMILE = 0,  // ":-)"
  kQV_HTML_A = 1,
  kQV_HTML_A_END = 2,
  kQV_HTML_BODY = 3,
  kQV_HTML_BODY_END = 4,
  kQV_HTML_BR = 5,
  kQV_HTML_DIV = 6,
  kQV_HTML_DIV_END = 7,
  kQV_HTML_EM = 8,
  kQV_HTML_EM_END = 9,
  kQV_HTML_FONT = 10,
  kQV_HTML_FONT_END = 11,
  kQV_HTML_H1 = 12,
  kQV_HTML_H1_END = 13,
  kQV_HTML_H2 = 14,
  kQV_HTML_H2_END = 15,
  kQV_HTML_H3 = 16,
  kQV_HTML_H3_END = 17,
  kQV_HTML_H4 = 18,
  kQV_HTML_H4_END = 19,
  kQV_HTML_H5 = 20,
  kQV_HTML_H5_END = 21,
  kQV_HTML_H6 = 22,
  kQV_HTML_H6_END = 23,
  kQV_HTML_HEAD = 24,
  kQV_HTML_HEAD_END = 25,
  kQV_HTML_HR = 26,
  kQV_HTML_HTML = 27,
  kQV_HTML_HTML_END = 28,
  kQV_HTML_I = 29,
  kQV_HTML_I_END = 30,
  kQV_HTML_IMG = 31,
  kQV_HTML_TABLE = 32,
  kQV_HTML_TABLE_END = 33,
  kQV_HTML_TD = 34,
  kQV_HTML_TD_END = 35,
  kQV_HTML_TH = 36,
  kQV_HTML_TH_END = 37,
  kQV_HTML_TITLE = 38,
  kQV_HTML_TITLE_END = 39,
  kQV_HTML_TR = 40,
  kQV_HTML_TR_END = 41,
  kQV_HTML_TAG_COUNT = 42,  // an index from here on writes nothing and answers false
};

// The line end of every page: a single carriage return.
constexpr u8 kQV_HTML_NEWLINE = 0x0D;

// Raw output.
bool QV_HTML_ADD_BUF(FTREF* file, void* blockAddress, const void* bytes, u32 length);  // false for NULL bytes, true for length 0
bool QV_HTML_NEWLINE(FTREF* file, void* blockAddress);

// Text (escaped).
bool QV_HTML_ADD_STR(FTREF* file, void* blockAddress, ConstStringPtr text);  // false for NULL

// Tags. The attribute text goes in before the tag's closing ">", after one blank; its names, "="
// and value quotes stay, while & < > in it and any " inside a quoted value are escaped.
bool QV_HTML_ADD_TAG(FTREF* file, void* blockAddress, u16 tag);
bool QV_HTML_ADD_TAG_WITH_ATR(FTREF* file, void* blockAddress, u16 tag, ConstStringPtr attributes);

// Pages. The head is written in one piece: <HTML> <HEAD> <TITLE>title</TITLE> </HEAD> <BODY>, each
// line ended by CR; the foot is </BODY> CR </HTML>.
bool QV_HTML_PAGE_BEGIN(FTREF* file, void* blockAddress, ConstStringPtr title);  // false for a NULL title
bool QV_HTML_PAGE_END(FTREF* file, void* blockAddress);
