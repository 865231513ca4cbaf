// Tab-delimited text parser: streams a text file in fixed pieces, splits it into lines and each line
// into tab-separated columns, and hands every line to a callback; plus two small string helpers
// (trim blanks, take the n-th blank-separated word) for drivers that read text replies.
#pragma once

#include "framework/ft_io.h"
#include "framework/qv_types.h"

// The file is read in pieces of at most this many bytes, so any length goes through fixed memory.
constexpr u32 kPARS_PIECE = 5120;
// Columns of the array PARS_FILE_TAB_DELIMITED makes.
constexpr u16 kPARS_COLUMNS = 40;

// Progress: the file's byte count to parse and the bytes consumed so far; called after every byte.
typedef void (*PARS_PROGRESS_PROC)(f32 total, f32 consumed);

typedef struct PARS {
  FTREF* stream;                // the open read stream, NULL for a parser without a file
  u32 startLow;                 // where parsing starts in the file: low 32 bits
  u32 startHigh;                //   and high 32 bits
  PARS_PROGRESS_PROC progress;  // or NULL
  u8 cr;                        // line end (13)
  u8 lf;                        // line end (10); one right after a line end is skipped
  u8 tab;                       // column separator given to the columns of PARS_FILE_TAB_DELIMITED (9)
} PARS;

// One column of the line being delivered.
typedef struct PARS_COLUMN {
  Str255 text;    // the column's text, cut at 255 characters
  u32 line;       // index of the line that last put a character here (the file's first line is 0)
  u8 separator;   // the byte that ends this column
} PARS_COLUMN;

// Called once per line with the columns and how many of them this line has; true to go on.
typedef u8 (*PARS_LINE_PROC)(PARS* parser, PARS_COLUMN* columns, u16 count, void* refcon);

// Life cycle. PARS_NEW opens the file for reading (file may be NULL: a parser without a stream)
// and moves to the start position; NULL when memory or the open fails.
PARS* PARS_NEW(QVFSSPEC* file, u32 startLow, u32 startHigh, PARS_PROGRESS_PROC progress);
void PARS_DISPOSE(PARS* parser);  // closes the file; accepts NULL

// Parsing. Both answer true when the file was read to its end, the callback stopped the parse or
// the user aborted; false for a read failure, a parser without a file, a start position beyond
// the end, no column array or no columns. Lines longer than the array merge their surplus columns
// into the last entry, without separators.
bool PARS_FILE_TAB_DELIMITED(PARS* parser, PARS_LINE_PROC callback, void* refcon);
bool PARS_FILE_TAB_DELIMITED_X(PARS* parser, PARS_LINE_PROC callback, void* refcon, PARS_COLUMN* columns,
                               u16 columnCount);

// String helpers on length-prefixed strings.
void PARS_STRIP_SPACES(u8* string);  // drops leading and trailing blanks and NULs in place
// The n-th word (1-based) between single blanks, or the last word when there are fewer; two blanks
// in a row make an empty word. True when the word is not empty.
bool PARS_GET_WORD(const u8* string, u16 n, u8* word);
