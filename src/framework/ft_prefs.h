// Settings records: one fixed-size record per file in the program's settings folder.
#pragma once

#include "framework/qv_types.h"

// Folder of a system folder code (2: the settings folder), with a sub-folder made inside it when
// one is given. False for codes without a folder or when the folder cannot be made.
bool FT_GET_SYSTEM_PATH(u16 code, QVFSSPEC* out, ConstStringPtr subFolder);
// Writes size bytes as the record `name` (".intel" is appended); size 0 deletes the file.
bool FT_PREFS_WRITE(const void* data, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code,
                    QVFSSPEC* folder);
// Reads the record: 0 cannot be read, 1 exactly size bytes, 2 shorter, 3 longer. With `whole`
// the whole file also lands in a new block there. Flags bit value 1 keeps the name unchanged.
u8 FT_PREFS_READ_EX(void* buffer, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code,
                    void** whole, QVFSSPEC* folder, u8 flags);
u8 FT_PREFS_READ(void* buffer, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code, void** whole,
                 QVFSSPEC* folder);
// The whole settings file (code 2) in a new block, or NULL.
void* FT_READ_PREFS_VAR(ConstStringPtr name, u32 ignored, ConstStringPtr subFolder);
// The framework's own records: C-string name, folder code 2, the settings sub-folder of `ap`.
bool FT_PREFS_WRITE_C(const void* data, u64 size, const char* name);
u8 FT_PREFS_READ_C(void* buffer, u64 size, const char* name);
