// Bases and tables: the table record and the field helpers of descriptions.
#include "db/ztb_base.h"

#include <cstring>

#include "framework/mem.h"

ZTBTABLE* _ZTB_BASE_TABLE_NEW(ConstStringPtr name, u32 tableId) {
  ZTBTABLE* table = static_cast<ZTBTABLE*>(MEM_NEW_PTR(sizeof(ZTBTABLE), kMEM_CLEAR));
  if (table) {
    table->writeBackTimer = QV_TIMER_NEW();
    table->recordFileTimer = QV_TIMER_NEW();
    table->freeFileTimer = QV_TIMER_NEW();
  }
  if (!table || !table->writeBackTimer || !table->recordFileTimer || !table->freeFileTimer) {
    _ZTB_BASE_TABLE_FREE(&table);
    ZTB_LOG_MESSAGE("Out of memory", "table", 0, -1, kZTB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  if (name) std::memcpy(table->stored.name, name, name[0] > 63 ? 64 : name[0] + 1u);
  if (table->stored.name[0] > 63) table->stored.name[0] = 63;
  table->stored.tableId = tableId;
  ZTB_PREFS_DEFAULTS(&table->prefs);
  return table;
}

void _ZTB_BASE_TABLE_FREE(ZTBTABLE** table) {
  if (!table || !*table) return;
  ZTBTABLE* t = *table;
  QV_TIMER_KILL(&t->writeBackTimer);
  QV_TIMER_KILL(&t->recordFileTimer);
  QV_TIMER_KILL(&t->freeFileTimer);
  _ZTB_BASE_DESC_FREE(&t->stored);
  _ZTB_BASE_DESC_FREE(&t->working);
  MEM_DISPOSE_PTR(&t->workRecord);
  MEM_DISPOSE_PTR(table);
}

bool _ZTB_BASE_FIELD_ADD(ZTBDESC* desc, u32 fieldId, ConstStringPtr name, u16 type, u32 size, u32 flags) {
  if (!desc) return false;
  if (size == 0) _ZTB_BASE_FIELD_SIZE_BY_TYPE(type, &size);
  u32 offset = 0;
  if (desc->fieldCount && desc->fields) {
    const ZTBFIELD& last = desc->fields[desc->fieldCount - 1];
    offset = last.offset + last.size + 1;
  }
  if (!MEM_SET_SIZE_PTR(&desc->fields, (desc->fieldCount + 1u) * u32(sizeof(ZTBFIELD)))) {
    ZTB_LOG_MESSAGE("Out of memory", nullptr, 72, -1, 0, nullptr);
    return false;
  }
  ZTBFIELD* f = &desc->fields[desc->fieldCount];
  std::memset(f, 0, sizeof(*f));
  f->type = type;
  f->offset = offset;
  f->size = size;
  f->flags = flags | (type == kZTB_FT_CONTAINER ? u32(kZTB_FF_CONTAINER) : 0u);
  f->id = fieldId;
  if (name) std::memcpy(f->name, name, name[0] > 31 ? 32 : name[0] + 1u);
  if (f->name[0] > 31) f->name[0] = 31;
  desc->fieldCount++;
  desc->recordSize += size + 1;
  return true;
}

ZTBFIELD* _ZTB_BASE_FIELD_GET(const ZTBDESC* desc, u32 fieldId) {
  if (!desc || !desc->fields) return nullptr;
  for (u16 i = 0; i < desc->fieldCount; i++) {
    if (desc->fields[i].id == fieldId) return &desc->fields[i];
  }
  return nullptr;
}

bool _ZTB_BASE_DESC_COPY(const ZTBDESC* src, ZTBDESC* dst) {
  std::memcpy(dst, src, kZTB_DESC_SIZE);
  dst->fields = nullptr;
  if (!src->fieldCount || !src->fields) return true;
  u32 bytes = src->fieldCount * u32(sizeof(ZTBFIELD));
  dst->fields = static_cast<ZTBFIELD*>(MEM_NEW_PTR(bytes, kMEM_CLEAR));
  if (!dst->fields) return false;
  std::memcpy(dst->fields, src->fields, bytes);
  return true;
}

void _ZTB_BASE_DESC_FREE(ZTBDESC* desc) {
  if (desc) MEM_DISPOSE_PTR(&desc->fields);
}

bool _ZTB_BASE_FIELD_SIZE_BY_TYPE(u16 type, u32* size) {
  static const u32 kSizes[kZTB_FT_LAST + 1] = {
      0,   4,   4, 4,  2, 4, 2,  4, 16, 32, 64, 256, 16, 456,
      522, 0,   1, 4,  4, 8, 16, 4, 24, 96, 1364, 12, 8};
  if (type > kZTB_FT_LAST || kSizes[type] == 0) return false;
  if (size) *size = kSizes[type];
  return true;
}

u32 _ZTB_BASE_FIELD_LIMIT_SIZE(u16 type, void* value, u32 size) {
  u8* s = static_cast<u8*>(value);
  u32 limit = 0;
  switch (type) {
    case kZTB_FT_RECREF:
    case kZTB_FT_RECHEADER:
    case kZTB_FT_SYNCHRO: return 4;
    case kZTB_FT_STR15:
    case kZTB_FT_PASSWORD: limit = 15; break;
    case kZTB_FT_STR31: limit = 31; break;
    case kZTB_FT_STR63: limit = 63; break;
    case kZTB_FT_STR255: return s ? s[0] + 1u : size;
    default: return size;
  }
  if (!s) return size;
  if (s[0] > limit) {
    s[0] = u8(limit);
    return size;
  }
  return s[0] + 1u;
}
