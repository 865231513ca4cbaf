// The fuzz input as what a peer sends on a pipe: handed out in reads of a chosen step, so frames
// arrive split and joined at every length. Attach it to a pipe, set the input, then idle.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/cls_pipe.h"

inline const uint8_t* gSTEPPED_DATA = nullptr;
inline size_t gSTEPPED_SIZE = 0, gSTEPPED_AT = 0, gSTEPPED_STEP = 1;

inline void STEPPED_INPUT_SET(const uint8_t* data, size_t size, size_t step) {
  gSTEPPED_DATA = data, gSTEPPED_SIZE = size, gSTEPPED_AT = 0, gSTEPPED_STEP = step ? step : 1;
}
// Whether input is left to hand out.
inline bool STEPPED_INPUT_LEFT() { return gSTEPPED_AT < gSTEPPED_SIZE; }

inline bool _STEPPED_READ(CLS_PIPE*, void* buffer, u16* length) {
  const size_t n = std::min<size_t>({*length, gSTEPPED_STEP, gSTEPPED_SIZE - gSTEPPED_AT});
  std::memcpy(buffer, gSTEPPED_DATA + gSTEPPED_AT, n);
  gSTEPPED_AT += n;
  *length = u16(n);
  return n > 0;
}
inline bool _STEPPED_COUNT(CLS_PIPE*, u16* count) {
  *count = u16(std::min<size_t>(gSTEPPED_STEP, gSTEPPED_SIZE - gSTEPPED_AT));
  return true;
}
inline i16 _STEPPED_DONE(CLS_PIPE*) { return 0; }

// The pipe reads the input and hands every write to `write`, which checks it.
inline void STEPPED_INPUT_ATTACH(CLS_PIPE* p, CLS_PIPE_WRITE_FN write) {
  p->read = _STEPPED_READ, p->count = _STEPPED_COUNT, p->writeDone = _STEPPED_DONE, p->write = write;
}
