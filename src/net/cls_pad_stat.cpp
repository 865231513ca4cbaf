// Network statistics: the packet layer's per-pipe counters.
#include "net/cls_pad_stat.h"

// Adds to a pipe's counters in place and ignores a null pipe; the statistics window later moves
// the sums into its own totals and zeroes them here.
void CLS_PAD_STAT_PACK_SENT(CLS_PIPE* pipe, u32 bytes) {
  if (!pipe) return;
  pipe->stats[kCLS_STAT_PACKETS_SENT] += 1;
  pipe->stats[kCLS_STAT_BYTES_SENT] += bytes;
}

void CLS_PAD_STAT_PACK_DELIVERED(CLS_PIPE* pipe, u32 bytes) {
  if (!pipe) return;
  pipe->stats[kCLS_STAT_MESSAGES_DELIVERED] += 1;
  pipe->stats[kCLS_STAT_BYTES_DELIVERED] += bytes;
}

void CLS_PAD_STAT_PACK_ENCAPSULATED(CLS_PIPE* pipe, u8 out, u32 n) {
  if (pipe) pipe->stats[out ? kCLS_STAT_BATCHED_OUT : kCLS_STAT_UNBATCHED_IN] += n;
}

// Both sizes go to the pair of one direction, so savings can be worked out from the sums.
void CLS_PAD_STAT_COMPRESSION(CLS_PIPE* pipe, u8 out, u32 before, u32 after) {
  if (!pipe) return;
  pipe->stats[out ? kCLS_STAT_CODED_OUT_BEFORE : kCLS_STAT_CODED_IN_BEFORE] += before;
  pipe->stats[out ? kCLS_STAT_CODED_OUT_AFTER : kCLS_STAT_CODED_IN_AFTER] += after;
}
