// The protocol engine: the command queue, the reply wait with its resends, the on-line logic and
// the owner's hooks, over the framings of stdp_framing.cpp. Records move between the free list,
// the queue and the current slot and are freed only with the port. Every command that enters the
// queue ends exactly once through its completion: on a reply, a final negative acknowledge, a
// failure, going off-line, or the port's end.
#include "recorders/stdp.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "recorders/stdp_framing.h"

namespace {

constexpr u32 kREPLY_WAIT_S = 4;        // for the first reply byte after a write
constexpr u32 kFRAME_PAUSE_TICKS = 30;  // between two reads of a frame in progress
constexpr u32 kDEVICE_SILENCE_TICKS = 15;
constexpr u16 kMAX_SENDS = 4;
constexpr u32 kMAX_FAILED_QUEUE = 1000;
constexpr u32 kSTDP_RECONNECT_S = 10;  // as the pipe's own reconnection waits after a break

void _EVENT(StdpPort* port, u32 event, void* argument = nullptr) {
  if (port->eventHook) port->eventHook(port, event, 0, port->owner, argument);
}

// A partial frame whose last bytes came longer ago than a frame may pause is given up: its end is
// not coming, and the next frame must not be read as its rest.
void _STDP_DROP_STALE(StdpPort* port) {
  if (port->parserState == 0 || !TIMEOUT_IS_EXPIRED(port->frameDeadline)) return;
  port->parserState = 0;
  port->dlePending = 0;
  port->ampHasNibble = 0;
}

// Writes the acknowledges owed, all at once, when no write is in flight.
void _STDP_ACK_SEND(StdpPort* port) {
  if (port->ackInFlight && CLS_PIPE_IS_WRITE_DONE(port->pipe)) port->ackInFlight = 0;
  if (!port->ackCount || port->writePending || port->ackInFlight) return;
  const u16 n = port->ackCount;
  port->ackCount = 0;
  port->ackInFlight = CLS_PIPE_WRITE_EXTENDED(port->pipe, port->ackBytes, n, 0, 0) != 0;
}

// True when no acknowledge waits or is being written, so a command may be written now.
bool _STDP_ACKS_OUT(StdpPort* port) {
  _STDP_ACK_SEND(port);
  return !port->ackCount && !port->ackInFlight;
}

StdpCommand* _STDP_CMD_NEW(StdpPort* port) {
  StdpCommand* cmd = port->free;
  if (cmd) {
    MEM_LLD_UNLINK(cmd, &port->free);
    std::memset(cmd, 0, sizeof *cmd);
    return cmd;
  }
  return static_cast<StdpCommand*>(MEM_NEW_PTR(sizeof(StdpCommand), kMEM_CLEAR));
}

// `shortLength` is the record's u8 length; `length` the bytes of data copied (the AMP long forms'
// full length).
u8 _STDP_CMD_QUEUE(StdpPort* port, u32 tag, u8 command, u8 second, const void* data, u16 length, u8 shortLength,
                   u8 replaceKey, STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2, u8 form) {
  if (!port || port->dying || length > kSTDP_DATA_MAX || (length && !data)) return 0;
  StdpCommand* cmd = _STDP_CMD_NEW(port);
  if (!cmd) return 0;
  cmd->tag = tag;
  cmd->command = command;
  cmd->command2 = second;
  cmd->replaceKey = replaceKey;
  cmd->completion = completion;
  cmd->ref = ref;
  cmd->ref2 = ref2;
  cmd->ampForm = form;
  cmd->fullLength = length;
  cmd->length = shortLength;
  if (length) std::memcpy(cmd->data, data, length);
  MEM_LLD_LINK_END(cmd, &port->queue);
  return 1;
}

void _STDP_FAIL_QUEUE(StdpPort* port, u32 limit) {
  for (u32 n = 0; port->queue && n < limit; ++n) {
    StdpCommand* cmd = port->queue;
    MEM_LLD_UNLINK(cmd, &port->queue);
    _STDP_COMPLETE(port, cmd, kSTDP_NO_REPLY, nullptr, 0);
    MEM_LLD_LINK_BEFORE(cmd, &port->free);
  }
}

// A controller whose write the pipe refused has lost its device as surely as one that stopped
// answering: it goes off-line (the owner is told, the queue fails). A pipe still open whose last
// write failed refuses every write until it opens again, so one that reconnects by itself is
// closed as broken and comes back through its own reconnection.
void _STDP_WRITE_FAILED(StdpPort* port) {
  if (port->online) {
    _EVENT(port, kSTDP_EV_WENT_OFFLINE);
    port->online = 0;
    _STDP_FAIL_QUEUE(port, kMAX_FAILED_QUEUE);
  }
  CLS_PIPE* pipe = port->pipe;
  if (!CLS_PIPE_IS_OPEN(pipe) || !(pipe->flags & kCLS_PIPE_F_AUTO_RECONNECT) || !pipe->writeDone ||
      pipe->writeDone(pipe) >= 0)
    return;
  _STDP_LOG("[STDP] Write failed, reconnecting", -1);
  CLS_PIPE_CLOSE(pipe);
  pipe->flags |= kCLS_PIPE_F_BROKEN;
  QVT_GET_LAST(&pipe->reconnectTime);
  QVT_ADD_SECONDS(&pipe->reconnectTime, kSTDP_RECONNECT_S);
}

// Writes the current command. A first write runs the protocol's writer; a resend writes the frame
// already in the transmit buffer, since the reader has meanwhile filled the record's data area
// with the reply (a negative acknowledge) and the command's own data is gone from it.
void _STDP_CMD_TXD(StdpPort* port, bool resend) {
  StdpCommand* cmd = port->current;
  if (!resend) port->txLength = port->writer(port, cmd);
  if (port->txLength == 0) {
    _STDP_LOG("[STDP] Command cannot be framed", -1);
    _STDP_COMPLETE(port, cmd, kSTDP_NO_REPLY, nullptr, 0);
    _STDP_CMD_PUTBACK(port, cmd);
    return;
  }
  // What the peer sent before this write stays: it has been or will be read as what it is. Only a
  // partial frame the peer stopped sending is given up.
  if (port->params.controller) _STDP_DROP_STALE(port);
  port->writePending = 1;
  port->awaitingReply = 0;
  if (port->params.trace) QV_STOPWATCH_MARK(&port->stopwatch);
  if (CLS_PIPE_WRITE_EXTENDED(port->pipe, port->txBuffer, port->txLength, 0, 0) == 0) {
    port->writePending = 0;
    _STDP_COMPLETE(port, cmd, kSTDP_NO_REPLY, nullptr, 0);
    _STDP_CMD_PUTBACK(port, cmd);
    if (port->params.controller) _STDP_WRITE_FAILED(port);
  }
}

// Feeds one read to the reader; a nested idle from inside a hook does not read again, so the
// frames of one read are taken in order. Every frame of the read is dispatched. Acknowledges the
// framing owes for the read go out as soon as the pipe takes them.
void _STDP_READ(StdpPort* port, StdpCommand* rec) {
  u16 n = port->rxSize;
  if (!CLS_PIPE_READ(port->pipe, port->rxBuffer, &n) || n == 0) return;
  if (port->params.controller) {
    _STDP_DROP_STALE(port);
    port->frameDeadline = TIMEOUT_MARK(kFRAME_PAUSE_TICKS, 0);
  }
  port->reading = 1;
  port->reader(port, rec, port->rxBuffer, n);
  port->reading = 0;
  _STDP_ACK_SEND(port);
}

// Controller: whatever has come is read at once, whether or not a command waits for its reply,
// except while the current command's write is in flight (its reply is read once it is done).
// True when it read.
bool _STDP_TAKE_INPUT(StdpPort* port) {
  if (port->reading || port->writePending) return false;
  CLS_PIPE_IDLE(port->pipe);
  u16 waiting = 0;
  if (!CLS_PIPE_COUNT(port->pipe, &waiting) || !waiting) return false;
  if (port->awaitingReply) port->deadline = TIMEOUT_MARK(kFRAME_PAUSE_TICKS, 0);
  _STDP_READ(port, port->receive);
  if (!port->online) {
    port->online = 1;
    _EVENT(port, kSTDP_EV_WENT_ONLINE);
  }
  return true;
}

// Takes the next command: with an event hook each queued command is offered in turn and the first
// the hook leaves in the slot is taken.
bool _STDP_PICK(StdpPort* port) {
  if (!port->eventHook) {
    port->current = port->queue;
  } else {
    port->current = nullptr;
    for (StdpCommand* c = port->queue; c; c = c->next) {
      port->current = c;
      _EVENT(port, kSTDP_EV_OFFER, &port->current);
      if (port->current) break;
    }
  }
  if (!port->current) return false;
  MEM_LLD_UNLINK(port->current, &port->queue);
  return true;
}

// Controller: once the write is done the reply wait starts. False while it is still in flight.
bool _STDP_WRITTEN(StdpPort* port) {
  CLS_PIPE_IDLE(port->pipe);
  if (!CLS_PIPE_IS_WRITE_DONE(port->pipe)) return false;
  port->deadline = TIMEOUT_MARK(0, kREPLY_WAIT_S);
  ++port->sends;
  port->writePending = 0;
  port->awaitingReply = 1;
  return true;
}

u32 _STDP_CONTROLLER_IDLE(StdpPort* port) {
  if (port->writePending && !_STDP_WRITTEN(port)) return 1;
  // A pass that read while a reply was awaited goes no further: the next command, the idle events and
  // a resend wait for the next pass. Input that came while nothing waited is read before any write.
  const bool awaiting = port->awaitingReply;
  if (_STDP_TAKE_INPUT(port) && awaiting) return 0;
  if (!port->current) {
    if (!_STDP_ACKS_OUT(port)) return 1;
    if (!port->queue) {
      _EVENT(port, port->online ? kSTDP_EV_IDLE_ONLINE : kSTDP_EV_IDLE_OFFLINE);
      return 0;
    }
    if (!_STDP_PICK(port)) return 0;
    port->sends = 0;
    _STDP_CMD_TXD(port, false);
    CLS_PIPE_IDLE(port->pipe);
    if (!port->current) return 0;
    if (port->writePending && !_STDP_WRITTEN(port)) return 1;
  }
  if (!port->awaitingReply) return 0;
  if (!TIMEOUT_IS_EXPIRED(port->deadline)) return 0;
  if (port->sends < kMAX_SENDS) {
    if (!_STDP_ACKS_OUT(port)) return 1;
    _STDP_CMD_TXD(port, true);
    return port->writePending && !_STDP_WRITTEN(port) ? 1 : 0;
  }
  StdpCommand* cmd = port->current;
  port->awaitingReply = 0;
  _STDP_COMPLETE(port, cmd, kSTDP_NO_REPLY, nullptr, 0);
  _STDP_CMD_PUTBACK(port, cmd);
  _EVENT(port, kSTDP_EV_FAILED);
  if (port->online) {
    _EVENT(port, kSTDP_EV_WENT_OFFLINE);
    port->online = 0;
    _STDP_FAIL_QUEUE(port, kMAX_FAILED_QUEUE);
  }
  return 0;
}

u32 _STDP_DEVICE_IDLE(StdpPort* port) {
  CLS_PIPE_IDLE(port->pipe);
  u16 waiting = 0;
  if (!port->reading && CLS_PIPE_COUNT(port->pipe, &waiting) && waiting) {
    port->deadline = TIMEOUT_MARK(kDEVICE_SILENCE_TICKS, 0);
    if (!port->online) {
      port->online = 1;
      _EVENT(port, kSTDP_EV_WENT_ONLINE);
    }
    _STDP_READ(port, port->receive);
  }
  if (!port->current) {
    if (!port->queue) {
      _STDP_ACK_SEND(port);
      if (port->parserState == 0 && TIMEOUT_IS_EXPIRED(port->deadline))
        _EVENT(port, port->online ? kSTDP_EV_IDLE_ONLINE : kSTDP_EV_IDLE_OFFLINE);
      return 1;
    }
    if (!_STDP_ACKS_OUT(port)) return 1;
    port->current = port->queue;
    MEM_LLD_UNLINK(port->current, &port->queue);
    port->sends = 0;
    _STDP_CMD_TXD(port, false);
    CLS_PIPE_IDLE(port->pipe);
  }
  if (port->current && port->writePending) {
    CLS_PIPE_IDLE(port->pipe);
    if (CLS_PIPE_IS_WRITE_DONE(port->pipe)) {
      port->writePending = 0;
      _STDP_CMD_PUTBACK(port, port->current);
    }
  }
  return 1;
}

}  // namespace

// ---- the port ----

StdpPort* STDP_PORT_NEW(const StdpParams* params, CLS_PIPE* pipe, STDP_EVENT_HOOK eventHook, void* owner,
                        STDP_INCOMING_HOOK incomingHook) {
  if (!params) return nullptr;
  auto* port = static_cast<StdpPort*>(MEM_NEW_PTR(sizeof(StdpPort), kMEM_CLEAR));
  if (!port) return nullptr;
  port->params = *params;
  port->pipe = pipe;
  port->owner = owner;
  port->eventHook = eventHook;
  port->incomingHook = incomingHook;
  bool ok = _STDP_FRAMING_SET(port);
  if (ok) {
    port->txBuffer = static_cast<u8*>(MEM_NEW_PTR(port->txSize, kMEM_CLEAR));
    port->rxBuffer = static_cast<u8*>(MEM_NEW_PTR(port->rxSize, kMEM_CLEAR));
    ok = port->txBuffer && port->rxBuffer;
  }
  if (ok) {
    port->receive = static_cast<StdpCommand*>(MEM_NEW_PTR(sizeof(StdpCommand), kMEM_CLEAR));
    ok = port->receive != nullptr;
  }
  if (!ok) {
    MEM_DISPOSE_PTR(&port->txBuffer);
    MEM_DISPOSE_PTR(&port->rxBuffer);
    MEM_DISPOSE_PTR(&port->receive);
    MEM_DISPOSE_PTR(&port);
  }
  return port;
}

u32 STDP_PORT_IDLE(StdpPort* port) {
  if (!port) return 0;
  return port->params.controller ? _STDP_CONTROLLER_IDLE(port) : _STDP_DEVICE_IDLE(port);
}

void STDP_PORT_KILL(StdpPort** address) {
  if (!address || !*address) return;
  StdpPort* port = *address;
  port->dying = 1;
  // Nothing waits here: a write in flight is given one more pass of the pipe, and the AMP stop
  // line goes out only when the pipe can take it now (the transport sends it on by itself).
  if (port->writePending) CLS_PIPE_IDLE(port->pipe);
  if (port->params.protocol == kSTDP_AMP && CLS_PIPE_IS_OPEN(port->pipe)) {
    static const u8 kStop[] = "STOP0000\n";
    if (!CLS_PIPE_IS_WRITE_DONE(port->pipe) || !CLS_PIPE_WRITE_EXTENDED(port->pipe, kStop, sizeof kStop - 1, 0, 0))
      _STDP_LOG("[STDP] AMP stop line not sent: the link takes no data", 0);
  }
  // Every command still held ends here, so no owner waits for a completion that never comes.
  if (StdpCommand* cmd = port->current) {
    port->current = nullptr;
    _STDP_COMPLETE(port, cmd, kSTDP_NO_REPLY, nullptr, 0);
    MEM_DISPOSE_PTR(&cmd);
  }
  _STDP_FAIL_QUEUE(port, ~u32(0));
  MEM_LLD_DISPOSE(&port->free);
  MEM_DISPOSE_PTR(&port->receive);
  MEM_DISPOSE_PTR(&port->txBuffer);
  MEM_DISPOSE_PTR(&port->rxBuffer);
  MEM_DISPOSE_PTR(address);
}

// ---- commands ----

u8 STDP_CMD_TYPE1(StdpPort* port, u32 tag, u8 command, u8 second, const void* data, u8 length, u8 replaceKey,
                  STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2) {
  return _STDP_CMD_QUEUE(port, tag, command, second, data, length, length, replaceKey, completion, ref, ref2, 0);
}

u8 STDP_CMD_AMP(StdpPort* port, u32 tag, u8 command, u8 second, const void* data, u16 length, u8 replaceKey,
                STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2, u8 form) {
  const u8 shortLength = u8(length < 17 ? length : 16);
  return _STDP_CMD_QUEUE(port, tag, command, second, data, length, shortLength, replaceKey, completion, ref, ref2,
                         form);
}

u8 STDP_CMD_VSR(StdpPort* port, u32 tag, u8 command, u8 macro, const void* data, u8 length, u8 replaceKey,
                STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2) {
  return _STDP_CMD_QUEUE(port, tag, command, macro, data, length, length, replaceKey, completion, ref, ref2, 0);
}

u8 STDP_CMD_PROBEL(StdpPort* port, u32 tag, u8 command, const void* data, u8 length, u8 replaceKey,
                   STDP_COMPLETION completion, STDP_REF ref, STDP_REF ref2) {
  return _STDP_CMD_QUEUE(port, tag, command, 0, data, length, length, replaceKey, completion, ref, ref2, 0);
}

// ---- used by the framings ----

void _STDP_CMD_PUTBACK(StdpPort* port, StdpCommand* cmd) {
  if (!port || !cmd || cmd == port->receive) return;
  if (port->current == cmd) {
    port->current = nullptr;
    port->awaitingReply = 0;
  }
  MEM_LLD_LINK_BEFORE(cmd, &port->free);
}

void _STDP_FRAME(StdpPort* port, StdpCommand* rec) {
  StdpCommand* cmd = port->current;
  if (!port->params.controller || rec != port->receive || !cmd || !port->awaitingReply ||
      !_STDP_FRAMING_ANSWERS(port, rec, cmd)) {
    port->dispatcher(port, rec);
    return;
  }
  cmd->rawFirst = rec->rawFirst;
  cmd->replyCommand = rec->replyCommand;
  cmd->replyCommand2 = rec->replyCommand2;
  cmd->replyCount = rec->replyCount;
  cmd->replyIndex = rec->replyIndex;
  cmd->checksum = rec->checksum;
  cmd->longLength = rec->longLength;
  std::memcpy(cmd->data, rec->data, rec->replyIndex);
  port->dispatcher(port, cmd);
}

void _STDP_ACK(StdpPort* port, u8 code) {
  if (!port || u32(port->ackCount) + 2 > sizeof port->ackBytes) return;  // the peer sends again
  port->ackBytes[port->ackCount++] = 0x10;
  port->ackBytes[port->ackCount++] = code;
}

void _STDP_COMPLETE(StdpPort* port, StdpCommand* cmd, u32 code, void* data, u32 length) {
  if (cmd && cmd->completion) cmd->completion(port, code, cmd, data, length, cmd->ref);
}

void _STDP_LOG(const char* where, i32 code, const char* text) {
  Str255 w, t;
  QV_PSTR_FROM_C(w, where ? where : "");
  QV_PSTR_FROM_C(t, text ? text : "");
  QV_CORE_ERROR(w, code, t[0] ? t : nullptr);
}
