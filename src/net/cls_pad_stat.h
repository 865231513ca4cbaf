// Network statistics: the ten counters of every pipe that the packet layer adds to as it sends and
// receives. Summing and rates are the statistics window's business; here they are plain additions.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pipe.h"

// Positions in CLS_PIPE.stats.
enum : u16 {
  kCLS_STAT_PACKETS_SENT = 0,
  kCLS_STAT_BYTES_SENT = 1,
  kCLS_STAT_MESSAGES_DELIVERED = 2,
  kCLS_STAT_BYTES_DELIVERED = 3,
  kCLS_STAT_BATCHED_OUT = 4,
  kCLS_STAT_UNBATCHED_IN = 5,
  kCLS_STAT_CODED_OUT_BEFORE = 6,
  kCLS_STAT_CODED_OUT_AFTER = 7,
  kCLS_STAT_CODED_IN_BEFORE = 8,
  kCLS_STAT_CODED_IN_AFTER = 9,
};

void CLS_PAD_STAT_PACK_SENT(CLS_PIPE* pipe, u32 bytes);
void CLS_PAD_STAT_PACK_DELIVERED(CLS_PIPE* pipe, u32 bytes);
void CLS_PAD_STAT_PACK_ENCAPSULATED(CLS_PIPE* pipe, u8 out, u32 n);
void CLS_PAD_STAT_COMPRESSION(CLS_PIPE* pipe, u8 out, u32 before, u32 after);
