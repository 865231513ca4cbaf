// Serial pipes over the serial connection layer: open, close, listen and accept, and the four
// transport functions, all from the owner's idle calls on the main thread.
#include "net/cls_pipe_cmtb.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"

namespace {

CLS_PIPE_CMTB* _CTX(CLS_PIPE* pipe) { return pipe ? static_cast<CLS_PIPE_CMTB*>(pipe->xport) : nullptr; }

bool _IS_OPEN(const CLS_PIPE* pipe) { return pipe && (pipe->flags & kCLS_PIPE_F_OPEN); }

u32 _PACKET_SIZE(const C_CON* con) { return con->kind == kC_KIND_SERIAL ? con->packetSize : 2000; }

void _LISTEN_AGAIN(CLS_PIPE_CMTB* ctx) {
  if (ctx->listening) ctx->con = C_LISTEN(i16(ctx->index));
}

// Marks the pipe open with its line's packet size, then tells the owner (who may write at once).
void _OPENED(CLS_PIPE* pipe, C_CON* con) {
  pipe->flags |= kCLS_PIPE_F_OPEN;
  pipe->maxPacket = _PACKET_SIZE(con);
  _CLS_PIPE_OPEN_MESSAGE(pipe);
}

void _CLOSED(CLS_PIPE* pipe, CLS_PIPE_CMTB* ctx) {
  ctx->broken = 0;
  pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
  _CLS_PIPE_CLOSE_MESSAGE(pipe);
  C_CLOSE(&ctx->con);
  _LISTEN_AGAIN(ctx);
}

}  // namespace

bool CLS_PIPE_CMTB_INIT(CLS_PIPE* pipe, u16 index, u8 listen) {
  if (!pipe) return false;
  auto* ctx = static_cast<CLS_PIPE_CMTB*>(MEM_NEW_PTR(sizeof(CLS_PIPE_CMTB), kMEM_CLEAR));
  if (!ctx) return false;
  ctx->index = index;
  if (listen) {
    ctx->listening = 1;
    ctx->con = C_LISTEN(i16(index));
    if (!ctx->con) {
      MEM_DISPOSE_PTR(&ctx);
      return false;
    }
    pipe->flags |= kCLS_PIPE_F_LISTENING;
  }
  pipe->xport = ctx;
  pipe->maxPacket = 0;  // set from the line at every open
  return true;
}

bool CLS_PIPE_CMTB_OPEN(CLS_PIPE* pipe, CLS_ADR* address) {
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  if (!ctx || !address || ctx->listening) return false;
  CLS_PIPE_CMTB_CLOSE(pipe);
  // The second name is the number a modem dials. The open cuts it to what a modem takes; the
  // caller's record keeps it whole.
  Str32 phone;
  const u8 n = address->serialName2[0] > 32 ? 32 : address->serialName2[0];
  std::memcpy(phone, address->serialName2, n + 1u);
  phone[0] = n;
  Str32 name;
  const u8 m = address->serialName[0] > 32 ? 32 : address->serialName[0];
  std::memcpy(name, address->serialName, m + 1u);
  name[0] = m;
  const i32 index = C_INDEX_FROM_NAME(name);
  if (index < 0) {
    Str255 where;
    QV_PSTR_FROM_C(where, "[CLS] No serial port of that name");
    QV_CORE_ERROR(where, 0, name);
  }
  C_CON* con = index >= 0 ? C_OPEN(i16(index), phone) : nullptr;
  if (!con) {
    pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
    return false;
  }
  ctx->con = con;
  ctx->index = u16(index);
  _OPENED(pipe, con);
  return _IS_OPEN(pipe);
}

bool CLS_PIPE_CMTB_CLOSE(CLS_PIPE* pipe) {
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  if (!ctx || !_IS_OPEN(pipe)) return false;
  _CLOSED(pipe, ctx);
  return true;
}

void CLS_PIPE_CMTB_KILL(CLS_PIPE* pipe) {
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  if (!ctx) return;
  C_CLOSE(&ctx->con);
  MEM_DISPOSE_PTR(&pipe->xport);
}

i16 CLS_PIPE_CMTB_IDLE(CLS_PIPE* pipe) {
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  if (!ctx) return 0;
  if (ctx->con) {
    C_IDLE(ctx->con);
    // A line that hung up reads nothing any more: close the pipe as a failed read would.
    if (ctx->con->lineLost && _IS_OPEN(pipe)) ctx->broken = 1;
  }
  if (ctx->listening && !_IS_OPEN(pipe) && ctx->con && C_LISTEN_DONE(ctx->con)) {
    if (C_ACCEPT(ctx->con)) {
      _OPENED(pipe, ctx->con);
      return 1;
    }
    C_CLOSE(&ctx->con);
    _LISTEN_AGAIN(ctx);
  }
  if (ctx->broken && _IS_OPEN(pipe)) _CLOSED(pipe, ctx);
  return 0;
}

bool CLS_PIPE_CMTB_READ(CLS_PIPE* pipe, void* buffer, u16* length) {
  if (!length) return false;
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  const u16 capacity = *length;
  *length = 0;
  if (!ctx || !_IS_OPEN(pipe) || !ctx->con || !buffer || capacity == 0) return false;
  u16 n = capacity;
  if (!C_RECEIVE_DATA(ctx->con, kC_MODE_RAW, buffer, &n, capacity)) {
    ctx->broken = 1;
    return false;
  }
  *length = n;
  return n > 0;
}

bool CLS_PIPE_CMTB_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length) {
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  if (!ctx || !_IS_OPEN(pipe) || !ctx->con) {
    if (length) *length = 0;
    return false;
  }
  return C_SEND_DATA_ASYNC(ctx->con, kC_MODE_RAW, buffer, length);
}

bool CLS_PIPE_CMTB_COUNT(CLS_PIPE* pipe, u16* count) {
  if (!count) return false;
  *count = 0;
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  if (!ctx || !_IS_OPEN(pipe) || !ctx->con) return false;
  C_IDLE(ctx->con);
  *count = ctx->con->waiting;
  return true;
}

i16 CLS_PIPE_CMTB_WDONE(CLS_PIPE* pipe) {
  CLS_PIPE_CMTB* ctx = _CTX(pipe);
  return ctx && ctx->con ? C_SEND_DATA_ASYNC_TEST(ctx->con, nullptr) : 0;
}

u32 CLS_PIPE_CMTB_PENDING(CLS_PIPE* pipe) {
  CLS_PIPE_CMTB* ctx = pipe && pipe->kind == kCLS_PIPE_SERIAL ? _CTX(pipe) : nullptr;
  return ctx && ctx->con ? C_SEND_DATA_ASYNC_PENDING(ctx->con) : 0;
}

bool CLS_PIPE_CMTB_WAIT_WRITTEN(CLS_PIPE* pipe, u32 ticks) {
  CLS_PIPE_CMTB* ctx = pipe && pipe->kind == kCLS_PIPE_SERIAL ? _CTX(pipe) : nullptr;
  return !ctx || !ctx->con || C_SEND_DATA_ASYNC_WAIT(ctx->con, ticks);
}
