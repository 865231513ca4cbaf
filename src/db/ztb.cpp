// The database engine's shared records and its log call.
#include "db/ztb.h"

#include <cstring>

#include "db/ztb_base.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "framework/qv_core_error.h"

// Writes each number low byte first by shifting, so the host's byte order plays no part: version 5
// gives bytes 5, 0, and a word of 0x80000000 puts 0x80 into byte 7. The buffer is cleared first,
// which leaves bytes 8 to 43 zero.
void ZTB_HEADER_ENCODE(u8 out[44], u16 flag, u32 word) {
  std::memset(out, 0, kZTB_FILE_HEADER_SIZE);
  out[0] = u8(kZTB_FILE_VERSION);
  out[1] = u8(kZTB_FILE_VERSION >> 8);
  out[2] = u8(flag);
  out[3] = u8(flag >> 8);
  for (int i = 0; i < 4; i++) out[4 + i] = u8(word >> (8 * i));
}

void ZTB_HEADER_DECODE(const u8 in[44], ZTBFILEHEADER* header) {
  std::memset(header, 0, sizeof(*header));
  header->version = u16(in[0] | (in[1] << 8));
  header->flag = u16(in[2] | (in[3] << 8));
  header->word = u32(in[4]) | (u32(in[5]) << 8) | (u32(in[6]) << 16) | (u32(in[7]) << 24);
  std::memcpy(header->reserved, in + 8, sizeof(header->reserved));
}

// Clearing the whole block first turns off the data folder, the scrambling and the other
// preference flags and zeroes the reserved bytes; only the values that differ from zero need a
// line of their own.
void ZTB_PREFS_DEFAULTS(ZTBPREFS* prefs) {
  std::memset(prefs, 0, sizeof(*prefs));
  prefs->indexSaveDelay = 10;
  prefs->indexUnloadDelay = 120;
  prefs->sizeLimit = 8388608;
  prefs->cacheSize = 0;
  prefs->indexBlockSize = 16384;
  prefs->flag8 = 1;
  prefs->fileCloseDelay = 5;
  prefs->writeBackDelay = 0;
}

namespace {

// Appends to a length-prefixed string and cuts at 255 characters: with 250 characters present and
// 10 to add, 5 are copied.
void _ADD(StringPtr s, const u8* text, u32 length) {
  u32 room = 255u - s[0];
  if (length > room) length = room;
  std::memcpy(s + 1 + s[0], text, length);
  s[0] = u8(s[0] + length);
}
void _ADDC(StringPtr s, const char* text) {
  if (text) _ADD(s, reinterpret_cast<const u8*>(text), u32(std::strlen(text)));
}
void _ADDP(StringPtr s, ConstStringPtr text) {
  if (text) _ADD(s, text + 1, text[0]);
}
// A base's and a table's names, as the log shows them.
void _ADD_BASE_TABLE(StringPtr s, const ZTBBASE* base, const ZTBTABLE* table) {
  if (base) _ADDP(s, base->name); else _ADDC(s, "(no base)");
  _ADDC(s, ":");
  if (table) _ADDP(s, table->stored.name); else _ADDC(s, "(no table)");
}

}  // namespace

// The kind decides how the object pointer is cast, so an object passed with the wrong kind would
// be read as another structure. Cursor and general lines ignore the object.
void _ZTB_LOG_TEXTS(const char* text, const char* detail, u32 number, u16 kind, const void* object,
                    StringPtr where, StringPtr message) {
  where[0] = 0;
  message[0] = 0;
  switch (kind) {
    case kZTB_LOG_JOB: _ADDC(where, "[JOB] "); break;
    case kZTB_LOG_CURS: _ADDC(where, "[CURS] "); break;
    case kZTB_LOG_INDEX: _ADDC(where, "[INDEX] "); break;
    case kZTB_LOG_DISK: _ADDC(where, "[DISK] "); break;
    case kZTB_LOG_TABLE: _ADDC(where, "[TABLE] "); break;
    default: _ADDC(where, "[GENERAL] "); break;
  }
  _ADDC(where, text);
  if (object) {
    if (kind == kZTB_LOG_JOB) {
      const ZTBJOB* job = static_cast<const ZTBJOB*>(object);
      _ADDC(message, _ZTB_JOB_LABEL(job->type));
      _ADDC(message, ":");
      _ADD_BASE_TABLE(message, job->base, job->table);
    } else if (kind == kZTB_LOG_INDEX) {
      const ZTBINDEX* index = static_cast<const ZTBINDEX*>(object);
      const ZTBTABLE* table = index->table;
      _ADD_BASE_TABLE(message, table ? table->base : nullptr, table);
      _ADDC(message, ":");
      _ADDP(message, index->field.name);
    } else if (kind == kZTB_LOG_DISK || kind == kZTB_LOG_TABLE) {
      const ZTBTABLE* table = static_cast<const ZTBTABLE*>(object);
      _ADD_BASE_TABLE(message, table->base, table);
    }
  }
  // The colon parts the object's name from the detail, so it is left out when no object was named.
  if (message[0]) _ADDC(message, ":");
  _ADDC(message, detail);
  if (number) {
    char hex[16];
    static const char kDigits[] = "0123456789ABCDEF";
    hex[0] = ' ';
    hex[1] = '(';
    // Takes the highest four bits first (a shift of 28, then 24, down to 0), which gives eight
    // digits with leading zeros: 0x1A appears as " (0000001A)".
    for (int i = 0; i < 8; i++) hex[2 + i] = kDigits[(number >> (28 - 4 * i)) & 15];
    hex[10] = ')';
    hex[11] = 0;
    _ADDC(message, hex);
  }
}

// The tag is a length-prefixed string, hence the 4 ahead of its four characters.
void ZTB_LOG_MESSAGE(const char* text, const char* detail, u32 number, i32 code, u16 kind, const void* object) {
  Str255 where, message;
  _ZTB_LOG_TEXTS(text, detail, number, kind, object, where, message);
  static const u8 kTag[] = {4, 'Z', 'T', 'B', '5'};
  QV_CORE_MESSAGE(where, code, message, kTag, 0, 2);
}
