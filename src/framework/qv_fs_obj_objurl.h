// Object URLs: a short text of bracketed key=value fields ("[v=Media][l=Clips:News][f=a.mov]")
// naming a file or folder on a local volume or on a network share, as stored in settings and sent
// between programs. Reading and writing fields, joining texts, the URL of a file spec, path
// names in three styles and resolution back to a file spec.
//
// Every reader here takes outside input: it never reads past the text's terminator or its room.
#pragma once

#include "framework/qv_types.h"

// Room of an object URL: at most 499 characters and the terminator.
constexpr u32 kOBJURL_MAX = 499;
typedef char OBJURL[kOBJURL_MAX + 1];

// Property ids (the key letter in brackets).
enum : u32 {
  kOBJURL_FILE = 1,        // f: file name
  kOBJURL_PATH = 2,        // p: path inside a network share
  kOBJURL_SMB_SHARE = 3,   // s
  kOBJURL_AFP_VOLUME = 4,  // a
  kOBJURL_DRIVE = 5,       // d: drive letter
  kOBJURL_VOLUME = 6,      // v: local volume name
  kOBJURL_HOST = 7,        // h: host name or address
  kOBJURL_LOCAL_PATH = 8,  // l: path inside the local volume
  kOBJURL_HOME = 9,        // o: "1..." places the path in the application's home folder
  kOBJURL_FREE_Y = 10,     // y
  kOBJURL_USER = 11,       // u
  kOBJURL_PASSWORD = 12,   // w
  kOBJURL_WORKGROUP = 13,  // g
  kOBJURL_FREE_M = 14,     // m
  kOBJURL_EXTENSION = 15,  // e: appended to the file name with "."
  kOBJURL_NFS_EXPORT = 16, // n
  kOBJURL_FREE_T = 17,     // t
  kOBJURL_ALT_VOLUME = 18, // b: used instead of v when asked
};

// Path styles: 0 and 1 colon paths, 2 Windows paths, 3 POSIX paths.
enum : u32 {
  kOBJURL_STYLE_MAC = 1,
  kOBJURL_STYLE_WIN = 2,
  kOBJURL_STYLE_POSIX = 3,
};

// Result codes of the path-name calls.
enum : i32 {
  kOBJURL_PATH_NONE = 0,
  kOBJURL_PATH_LOCAL = 1,
  kOBJURL_PATH_SHARE = 2,
  kOBJURL_PATH_UNCHECKED = 3,  // style 2 only: a share path not checked locally
};

// Flags of QV_FS_OBJ_OBJURL_TO_FSPEC.
enum : u32 {
  kOBJURL_TO_FSPEC_MOUNT = 1,
  kOBJURL_TO_FSPEC_MUST_EXIST = 2,
  kOBJURL_TO_FSPEC_ALT_VOLUME = 0x200,
};

// ---- Fields ----
// True when the field exists with a non-empty value (out empty otherwise). For f, l and p every
// ':' becomes the style's separator.
bool QV_FS_OBJ_OBJURL_GET_VAL(const char* url, u32 id, u32 style, StringPtr out);
// Sets, replaces or (empty value) removes the field; a new field is appended. False for ids 9, 10,
// 15 and above 18, and when the result would not fit in 499 characters (the text is unchanged).
bool QV_FS_OBJ_OBJURL_SET_VAL(char* url, u32 id, ConstStringPtr value);
// out = a then b; false and nothing written when together they pass 499 characters.
bool QV_FS_OBJ_OBJURL_CONCAT(const char* a, const char* b, char* out);
// The URL of a file spec (styles 0 and 1 with the file name); true when something was written.
bool QV_FS_OBJ_OBJURL_FROM_FSPEC(const QVFSSPEC* spec, char* url, u32 style);
// A copy of the text with the password's value masked as "****", for showing and logging.
void QV_FS_OBJ_OBJURL_MASKED(const char* url, char* out);

// ---- Path names and file specs ----
i32 QV_FS_OBJ_OBJURL_GET_PATHNAME2(const char* url, u32 style, StringPtr out, u8 withFileName,
                                   u8 useAltVolume);
i32 QV_FS_OBJ_OBJURL_GET_PATHNAME(const char* url, u32 style, StringPtr out, u8 withFileName);
// kind 1 names the file given by f, any other kind the folder. True with a valid file spec.
bool QV_FS_OBJ_OBJURL_TO_FSPEC(const char* url, QVFSSPEC* out, u32 flags, i32 kind);
