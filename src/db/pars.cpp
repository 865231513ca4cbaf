// Tab-delimited text parser. The import reads outside files with it, so nothing in the text is
// trusted: every column append is bounded by the 255-character string, every column index by the
// caller's array, and every byte read by the piece actually read.
#include "db/pars.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core.h"

namespace {

// Where a parse stands between pieces: a line may span any number of them.
struct _ParseState {
  PARS* parser;
  PARS_LINE_PROC callback;
  void* refcon;
  PARS_COLUMN* columns;
  u16 count;
  u16 current = 0;  // the column receiving text
  u32 line = 0;     // index of the line being read
  bool lineEndLast = false;  // the previous piece ended with a line end: an LF opening this one belongs to it
};

void _APPEND(_ParseState* s, u8 c) {
  PARS_COLUMN* col = &s->columns[s->current];
  col->line = s->line;
  if (col->text[0] < 255) col->text[++col->text[0]] = c;
}

// Hands the line over and starts the next one; false when the callback asked to stop.
bool _END_OF_LINE(_ParseState* s) {
  bool goOn = s->callback(s->parser, s->columns, u16(s->current + 1), s->refcon) != 0;
  for (u16 i = 0; i < s->count; ++i) s->columns[i].text[0] = 0;
  ++s->line;
  s->current = 0;
  return goOn;
}

enum class _PieceEnd { kMore, kStopped };

// One piece of n bytes; last tells whether it ends the file. Progress counts every byte consumed.
_PieceEnd _PARSE_PIECE(_ParseState* s, const u8* piece, u32 n, bool last, u64 total, u64* consumed) {
  PARS* p = s->parser;
  const bool carried = s->lineEndLast;
  s->lineEndLast = false;
  for (u32 i = 0; i < n; ++i) {
    u8 c = piece[i];
    bool stop = false;
    if (i == 0 && carried && c == p->lf) {
      // The LF of a line end the previous piece began: the same line end.
    } else if (c == p->cr || c == p->lf) {
      stop = !_END_OF_LINE(s);
      // CR LF is one line end, whether or not a piece ends between them; so is LF LF, as the
      // import has always read files.
      if (i + 1 < n && piece[i + 1] == p->lf) {
        ++i;
        ++*consumed;
      } else if (i + 1 == n) {
        s->lineEndLast = true;
      }
    } else if (last && i == n - 1) {
      // A last line without a line end still counts, its last byte as text (even a separator).
      _APPEND(s, c);
      stop = !_END_OF_LINE(s);
    } else if (c == s->columns[s->current].separator) {
      if (s->current + 1 < s->count) ++s->current;
    } else {
      _APPEND(s, c);
    }
    ++*consumed;
    if (p->progress) p->progress(f32(total), f32(*consumed));
    if (stop) return _PieceEnd::kStopped;
  }
  return _PieceEnd::kMore;
}

}  // namespace

PARS* PARS_NEW(QVFSSPEC* file, u32 startLow, u32 startHigh, PARS_PROGRESS_PROC progress) {
  PARS* p = static_cast<PARS*>(MEM_NEW_PTR(sizeof(PARS), kMEM_CLEAR));
  if (!p) return nullptr;
  p->startLow = startLow;
  p->startHigh = startHigh;
  p->progress = progress;
  p->cr = 13;
  p->lf = 10;
  p->tab = 9;
  if (file) {
    if (!FT_R_OPEN_EXTENDED(file, &p->stream, 0) || !p->stream) {
      MEM_DISPOSE_PTR(&p);
      return nullptr;
    }
    u64 start = (u64(startHigh) << 32) | startLow;
    if (start) FT_SET_FPOS(p->stream, start);
  }
  return p;
}

void PARS_DISPOSE(PARS* parser) {
  if (!parser) return;
  if (parser->stream) FT_R_CLOSE(&parser->stream);
  MEM_DISPOSE_PTR(&parser);
}

bool PARS_FILE_TAB_DELIMITED(PARS* parser, PARS_LINE_PROC callback, void* refcon) {
  if (!parser) return false;
  auto* columns = static_cast<PARS_COLUMN*>(MEM_NEW_PTR(sizeof(PARS_COLUMN) * kPARS_COLUMNS, kMEM_CLEAR));
  if (!columns) return false;
  for (u16 i = 0; i < kPARS_COLUMNS; ++i) columns[i].separator = parser->tab;
  bool ok = PARS_FILE_TAB_DELIMITED_X(parser, callback, refcon, columns, kPARS_COLUMNS);
  MEM_DISPOSE_PTR(&columns);
  return ok;
}

bool PARS_FILE_TAB_DELIMITED_X(PARS* parser, PARS_LINE_PROC callback, void* refcon, PARS_COLUMN* columns,
                               u16 columnCount) {
  if (!parser || !callback || !columns || columnCount == 0 || !parser->stream) return false;
  u64 start = (u64(parser->startHigh) << 32) | parser->startLow;
  u64 eof = FT_GET_EOF(parser->stream);
  if (start > eof) return false;
  u64 total = eof - start;
  if (total == 0) return true;
  // Every pass reads from the start position, so a parser can be run over its file again.
  FT_SET_FPOS(parser->stream, start);

  u8* piece = static_cast<u8*>(MEM_NEW_PTR(kPARS_PIECE, kMEM_CLEAR));
  if (!piece) return false;
  _ParseState s{parser, callback, refcon, columns, columnCount};
  for (u16 i = 0; i < columnCount; ++i) columns[i].text[0] = 0;
  u64 read = 0;
  u64 consumed = 0;
  bool ok = true;
  while (read < total && !QV_CORE_USER_ABORTED()) {
    u32 n = u32(total - read < kPARS_PIECE ? total - read : kPARS_PIECE);
    if (!FT_R_READOBJ(parser->stream, n, piece)) {
      ok = false;
      break;
    }
    read += n;
    if (_PARSE_PIECE(&s, piece, n, read == total, total, &consumed) == _PieceEnd::kStopped) break;
  }
  MEM_DISPOSE_PTR(&piece);
  return ok;
}

void PARS_STRIP_SPACES(u8* string) {
  if (!string || string[0] == 0) return;
  u32 n = string[0];
  u32 first = 1;
  while (first <= n && (string[first] == ' ' || string[first] == 0)) ++first;
  if (first > n) {
    string[0] = 0;
    return;
  }
  if (first > 1) {
    std::memmove(string + 1, string + first, n - first + 1);
    n -= first - 1;
  }
  while (n > 0 && (string[n] == ' ' || string[n] == 0)) --n;
  string[0] = u8(n);
}

bool PARS_GET_WORD(const u8* string, u16 n, u8* word) {
  if (!word) return false;
  if (!string) {
    word[0] = 0;
    return false;
  }
  u32 len = string[0];
  u32 start = 1;  // first character of the word being walked
  u32 end = len + 1;
  u32 count = 1;
  for (u32 i = 1; i <= len; ++i) {
    if (string[i] != ' ') continue;
    if (count >= n) {
      end = i;
      break;
    }
    ++count;
    start = i + 1;
  }
  u32 wordLength = end - start;  // at most 255: it lies inside the string
  std::memmove(word + 1, string + start, wordLength);
  word[0] = u8(wordLength);
  return wordLength != 0;
}
