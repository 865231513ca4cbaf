// Program resources. Until the resource file is read, string lists come from the built-in table
// below, which holds the texts the framework itself asks for.
#include "framework/res.h"

#include <cstring>

namespace {

struct StringList {
  i16 id;
  const char* const* items;
  int count;
};

const char* const k2050[] = {"About TAVIK Device Server", "Maker"};
const char* const k2061[] = {"Clear all messages?", "Level", "Time", "Repeat", "Where", "Text",
                             "Code", "Tag", "Error", "Debug", "Detail", "Messages"};
const char* const k2062[] = {"Settings"};
const char* const k2054[] = {"0 bytes"};
// Date texts: 2-8 mail-date weekdays, 9-20 mail-date months, 21 the zone, 22-28 web-date weekdays,
// 69-71 the parts of a date picture, 73-74 the words after a day count.
const char* const k2051[] = {
    "", "Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, ",
    "Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ", "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec ",
    " GMT", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "dd", "mm", "yyyy", "", " day", " days"};

const StringList kLists[] = {
    {2050, k2050, int(sizeof k2050 / sizeof *k2050)},
    {2061, k2061, int(sizeof k2061 / sizeof *k2061)},
    {2062, k2062, int(sizeof k2062 / sizeof *k2062)},
    {2054, k2054, int(sizeof k2054 / sizeof *k2054)},
    {2051, k2051, int(sizeof k2051 / sizeof *k2051)},
};

}  // namespace

void GET_IND_STRING(StringPtr target, i16 listId, i16 index) {
  if (!target) return;
  target[0] = 0;
  for (const StringList& l : kLists) {
    if (l.id != listId) continue;
    if (index < 1 || index > l.count) return;
    QV_PSTR_FROM_C(target, l.items[index - 1]);
    return;
  }
}

Str255 gSTRINGBUF;
Str255 gSTRINGBUF2;

StringPtr GETRESSTR(i16 listId, i16 index) {
  GET_IND_STRING(gSTRINGBUF, listId, index);
  return gSTRINGBUF;
}

StringPtr GETRESSTR2(i16 listId, i16 index) {
  GET_IND_STRING(gSTRINGBUF2, listId, index);
  return gSTRINGBUF2;
}
