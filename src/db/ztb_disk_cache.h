// The record cache of a table: a bounded number of recently used records kept in memory, which
// answers reads and can delay the writing of changed records.
#pragma once

#include "framework/qv_types.h"

struct ZTBTABLE;

bool _ZTB_DISK_CACHE_CREATE(struct ZTBTABLE* table, u32 bytes);
void _ZTB_DISK_CACHE_DISPOSE(struct ZTBTABLE* table);
bool _ZTB_DISK_CACHE_SAVE(struct ZTBTABLE* table);
u8* _ZTB_DISK_CACHE_GET_RECORD(struct ZTBTABLE* table, u32 number);
void _ZTB_DISK_CACHE_ADD_RECORD(struct ZTBTABLE* table, const void* record, u32 number, u8 changed);
void _ZTB_DISK_CACHE_DEL_RECORD(struct ZTBTABLE* table, u32 number);
