// The device client. Replies on the message client carry no request number, so the library marks
// each command that wants a result with two tokens of its own (in the result token and client
// refcon slots, which the server sends back unchanged) and finds the caller again by them; a
// result whose tokens it did not issue is dropped. Nothing here runs off the main thread.
#include "server/devman_cl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/tools.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/cls_adr.h"
#include "net/cls_pad_snd.h"
#include "platform/os_net.h"
#include "server/devman_cmd.h"

namespace {

// Stands in when the caller's timeout is 0 or negative. In a wait it limits silence, not total
// time, since activity on the connection starts it afresh.
constexpr i32 kDEFAULT_TIMEOUT = 10;  // seconds a waited command or a result may take
constexpr u32 kWAIT_SECONDS = 60;     // the synchronous exchanges' wait
// A Pascal string: the first byte is the length, 13. The literal is split because a hex escape
// takes in every hex digit that follows, and the D and e of "Device" would be read as part of it.
const u8 kCLIENT_NAME[] = "\x0D" "Device Client";

// Shared by a waiting caller and the table entry of its command. The caller frees it after a
// normal wait; once abandoned is set it belongs to the entry and goes with a late result, with its
// node or when the client ends.
typedef struct DEVMAN_CL_WAITER {
  DEVMAN_CMD* result;  // the result block once it came
  u8 waiting;          // 1 until the result arrives
  u8 abandoned;        // the caller stopped waiting
} DEVMAN_CL_WAITER;

// One command whose result is still expected. Either waiter or callback is set, not both: a waited
// command keeps its callback out of the table, because the waiting caller calls it itself after
// the wait.
typedef struct DEVMAN_CL_OUTSTANDING {
  u32 resultToken;     // written at offset 164
  u32 refconToken;     // written at offset 156
  DEVMAN_CL_NODE* node;
  DEVMAN_CL_RESULT_PROC callback;
  void* refcon;
  DEVMAN_CL_WAITER* waiter;
  u32 deadline;        // a callback's: tick mark by which its result is overdue
  DEVMAN_CMD sent;     // a callback's: the command's header as sent, for the answer of one that fails
} DEVMAN_CL_OUTSTANDING;

}  // namespace

struct DEVMAN_CL_LIST {
  DEVMAN_CL_NODE* nodes = nullptr;
  Str255 name{};
  u32 idleHook = 0, exitHook = 0;
  std::vector<DEVMAN_CL_OUTSTANDING> outstanding;
  // Counts up and may wrap. _NEW_TOKEN skips 0 and the values still in the table.
  u32 nextToken = 0;
  std::vector<CLS_CLIENT*> recapture;  // re-opened connections whose captures are made again
  u32 dispatch = 0;                    // depth of hooks and waits under way: releases wait for the idle
};

namespace {

DEVMAN_CL_LIST* gList = nullptr;
CLS_ADR gDefault;
bool gDefaultSet = false;
// The first byte is the length, 9; the literal is split so that the digits of the address are not
// read into the hex escape.
Str63 gDefaultHost = "\x09" "127.0.0.1";
DEVMAN_CL_CHOOSER_POLICY gChooser = nullptr;

void _LOG(const char* text, i32 code) { QV_CORE_ERROR_C("DEVMAN_CL", code, text); }

// Built at the first use, so a host set before that is picked up from gDefaultHost. Callers get
// the shared object itself, and writing through the pointer changes the default for later calls.
CLS_ADR* _DEFAULT() {
  if (!gDefaultSet) {
    CLS_ADR_INIT(&gDefault);
    gDefault.kind = kCLS_ADR_TCPIP;
    gDefault.port = 8026;
    QV_PSTR_FROM_C(gDefault.atType, "Kelvaros", 32);
    std::memcpy(gDefault.host, gDefaultHost, gDefaultHost[0] + 1u);
    gDefaultSet = true;
  }
  return &gDefault;
}

// The host chooser titled "Select a Device Server:", starting from the default server. Without a
// user interface there is nobody to ask: the default server is the choice.
bool _SELECT_HOST(CLS_ADR* address) {
  *address = *_DEFAULT();
  if (ap.flags & kAP_NO_UI) return true;
  if (!QV_UI()->selectHost) return true;
  return CLS_SELECT_HOST(address, reinterpret_cast<const u8*>("\x17" "Select a Device Server:"));
}

// Several nodes can share one connection, so this is asked before a connection is closed. A node
// passed as except does not count as a user.
bool _CONNECTION_USED(CLS_CLIENT* c, const DEVMAN_CL_NODE* except) {
  for (DEVMAN_CL_NODE* n = gList ? gList->nodes : nullptr; n; n = n->next)
    if (n != except && n->connection == c) return true;
  return false;
}

// Compares pointers without reading through the node, so a node that was already released can be
// asked about.
bool _IN_LIST(const DEVMAN_CL_NODE* node) {
  for (DEVMAN_CL_NODE* n = gList ? gList->nodes : nullptr; n; n = n->next)
    if (n == node) return true;
  return false;
}

void _FREE_CONNECTION(CLS_CLIENT* c) {
  if (!c) return;
  // A connection queued for recapture must leave the queue before it is killed, or the next idle
  // would use a dead pointer.
  if (gList) std::erase(gList->recapture, c);
  CLS_CLIENT_KILL(c);
}

// Drops the table entries of a node that is going: abandoned waiters are freed, callbacks
// forgotten. A waiter still waiting belongs to a wait under way and stays for it.
void _DROP_ENTRIES(DEVMAN_CL_NODE* node) {
  auto& t = gList->outstanding;
  for (size_t i = 0; i < t.size();) {
    DEVMAN_CL_OUTSTANDING& e = t[i];
    // The index stays put after an erase, because the next entry has moved into its place.
    if (e.node != node || (e.waiter && !e.waiter->abandoned)) {
      ++i;
      continue;
    }
    if (e.waiter) {
      MEM_DISPOSE_PTR(&e.waiter->result);
      delete e.waiter;
    }
    t.erase(t.begin() + long(i));
  }
}

u32 _NEW_TOKEN() {
  for (;;) {
    const u32 t = ++gList->nextToken;
    // 0 is kept out because a result token of 0 means that no result is wanted; _ON_RESULT drops
    // such a block without a lookup.
    if (t == 0) continue;
    bool used = false;
    // Both token slots are checked, as they draw from the same counter: the first command that
    // wants a result gets 1 and 2, the next 3 and 4. After a wrap, values of entries still open
    // are passed over.
    for (const auto& e : gList->outstanding) used = used || e.resultToken == t || e.refconToken == t;
    if (!used) return t;
  }
}

// The capture request (message 3) and its answer; true with the answer in *cap.
bool _CAPTURE_EXCHANGE(CLS_CLIENT* c, u32 deviceId, u16 usage, DEV_CAP* cap) {
  DEVMAN_CAPTURE_REQ req{};
  req.deviceId = deviceId;
  req.usage = usage;
  Str255 user{};
  // The user name comes from variable 5. When it is missing or empty the machine name takes its
  // place, so that the capture still shows whose it is.
  if (!QV_CORE_VAR_GET_STRING(5, user) || user[0] == 0) CLS_GET_MACHINE_NAME(user);
  DEVMAN_TEXT_SET(req.user, sizeof req.user, user);
  _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
  u8 timedOut = 0;
  u32 code = 0;
  // The exchange runs the connection's hooks while it waits. With the depth raised, a release
  // asked for in a hook only marks its node, and nodes and connection stay valid for the callers
  // up the stack.
  ++gList->dispatch;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY,
                                                  kDEVMAN_MSG_CAPTURE_REPLY, &timedOut, &code, kWAIT_SECONDS, 0);
  --gList->dispatch;
  // Capture ids start at 1, so an answer with id 0 is a refusal and counts as a failure like a
  // missing or undecodable reply.
  const bool ok = reply && DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), cap) && cap->captureId != 0;
  MEM_DISPOSE_PTR(&reply);
  return ok;
}

CLS_CLIENT* _OPEN_CONNECTION(CLS_ADR* address) {
  CLS_CLIENT* c = CLS_CLIENT_INIT(_DEVMAN_CL_DATA, _DEVMAN_CL_FILE, _DEVMAN_CL_STATUS, gList);
  if (!c) return nullptr;
  ++gList->dispatch;
  bool open = CLS_CLIENT_OPEN(c, address);
  // When the first address does not answer, one more attempt is made with the first additional IP.
  // It works on a copy, so the caller's address, later compared to find shared connections, keeps
  // its values.
  if (!open && address->kind == kCLS_ADR_TCPIP && address->moreIp[0] != 0) {
    CLS_ADR other = *address;
    other.ip = address->moreIp[0];
    other.resolved = 1;
    open = CLS_CLIENT_OPEN(c, &other);
  }
  --gList->dispatch;
  if (!open) {
    CLS_CLIENT_KILL(c);
    return nullptr;
  }
  return c;
}

// Tells the server, then takes the node apart whatever the server answered. The exchange can take
// up to kWAIT_SECONDS. Callers must not touch the node afterwards.
void _RELEASE_NOW(DEVMAN_CL_NODE* node) {
  CLS_CLIENT* c = node->connection;
  if (CLS_CLIENT_IS_ONLINE(c)) {
    const u32 wire = M2I_L(node->capture.captureId);
    u8 timedOut = 0;
    u32 code = 0;
    ++gList->dispatch;
    void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, kDEVMAN_MSG_RELEASE, &wire, 4, kDEVMAN_MSG_RELEASE_REPLY,
                                                    kDEVMAN_MSG_RELEASE_REPLY, &timedOut, &code, kWAIT_SECONDS, 0);
    --gList->dispatch;
    MEM_DISPOSE_PTR(&reply);
  }
  // The order matters: table entries point at the node and must go before it is freed, and the
  // connection is tested for other users once the node has left the list.
  _DROP_ENTRIES(node);
  MEM_LLD_UNLINK(node, &gList->nodes);
  if (!_CONNECTION_USED(c, node)) _FREE_CONNECTION(c);
  MEM_DISPOSE_PTR(&node);
}

void _RECAPTURE(CLS_CLIENT* c) {
  for (DEVMAN_CL_NODE* n = gList->nodes; n; n = n->next) {
    if (n->connection != c) continue;
    DEV_CAP cap{};
    // A capture that fails leaves the old one in place. After a success the new capture id reaches
    // later commands by itself, because _SEND_CORE stamps each command from node->capture.
    if (_CAPTURE_EXCHANGE(c, n->capture.deviceId, n->capture.usage, &cap)) n->capture = cap;
  }
}

// Sends a command and sets cmd->sequenceId, which stays as it was on failure. False means that the
// caller has no sequence id and should expect no result.
bool _SEND_CORE(DEVMAN_CL_NODE* node, DEVMAN_CMD* cmd) {
  // A node captured for containers takes container commands and refuses the others before anything
  // is sent.
  if (node->capture.usage == kDEVMAN_USAGE_CONTAINERS && cmd->code != kDEVMAN_CMD_CONTAINER) return false;
  CLS_CLIENT* c = node->connection;
  // Idling first lets the connection notice a break, so the online test below judges its present
  // state.
  CLS_CLIENT_IDLE(c);
  if (!CLS_CLIENT_IS_ONLINE(c)) {
    _LOG("Device Pipe was closed, re-opening...", -1);
    return false;
  }
  cmd->deviceId = node->capture.deviceId;
  cmd->captureId = node->capture.captureId;
  // Size and copy are taken while the block is in the machine's own byte order. The conversion
  // works on the copy, because the caller's block is read again below and after the return.
  const u32 size = DEVMAN_CMD_SIZE(cmd);
  auto* wire = static_cast<DEVMAN_CMD*>(MEM_NEW_PTR(size, kMEM_PTR));
  if (!wire) return false;
  std::memcpy(wire, cmd, size);
  _DEVMAN_SWIXEL_CMD(wire);
  if (cmd->code == kDEVMAN_CMD_CONTAINER) {
    const bool sent = CLS_CLIENT_SEND(c, wire, kDEVMAN_MSG_CMD_SILENT, size);
    MEM_DISPOSE_PTR(&wire);
    // The silent message brings back no sequence id. 1 stands in for it, as 0 would tell the
    // caller that the send failed.
    if (sent) cmd->sequenceId = 1;
    return sent;
  }
  u8 timedOut = 0;
  u32 code = 0;
  ++gList->dispatch;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, kDEVMAN_MSG_CMD, wire, size, kDEVMAN_MSG_CMD_SEQUENCE,
                                                  kDEVMAN_MSG_CMD_SEQUENCE, &timedOut, &code, kWAIT_SECONDS, 0);
  --gList->dispatch;
  MEM_DISPOSE_PTR(&wire);
  u32 sequence = 0;
  const bool ok = reply && DEVMAN_DECODE_U32(reply, MEM_GET_SIZE_PTR(reply), &sequence) && sequence != 0;
  MEM_DISPOSE_PTR(&reply);
  if (!ok) {
    // The message is shown for a real timeout; a user who aborted the wait does not need to be
    // told.
    if (timedOut && !QV_CORE_USER_ABORTED()) QV_CORE_ERROR_C("Timeout", 0, "Device Command Failed...");
    return false;
  }
  cmd->sequenceId = sequence;
  return true;
}

void _SET_CURSOR(u16 id) {
  if (const QVUISERVICES* ui = QV_UI(); ui && ui->setCursor) ui->setCursor(id);
}

// Pumps the node's connection until the waiter has its result, the connection drops, the
// deadline passes (pushed on by any activity) or the user aborts. True when the result came.
bool _WAIT(DEVMAN_CL_NODE* node, DEVMAN_CL_WAITER* w, i32 seconds) {
  CLS_CLIENT* c = node->connection;
  u32 mark = TIMEOUT_MARK(0, u32(seconds));
  ++gList->dispatch;
  while (w->waiting) {
    if (CLS_CLIENT_IDLE(c)) mark = TIMEOUT_MARK(0, u32(seconds));
    QV_CORE_YIELD_TO_OS();
    // The result may have come while the connection was idled or while yielding. Leaving here
    // saves another pause on the network, and a result that arrived together with a break still
    // counts.
    if (!w->waiting) break;
    if (!CLS_CLIENT_IS_ONLINE(c) || TIMEOUT_IS_EXPIRED(mark) || QV_CORE_USER_ABORTED()) break;
    OS_NET_READY_WAIT(1);
  }
  --gList->dispatch;
  return !w->waiting;
}

// The pointer leads into the vector and is good until the table next changes. Both tokens must
// match, so a block that carries one familiar number finds nothing.
DEVMAN_CL_OUTSTANDING* _ENTRY(u32 resultToken, u32 refconToken) {
  for (auto& e : gList->outstanding)
    if (e.resultToken == resultToken && e.refconToken == refconToken) return &e;
  return nullptr;
}

void _REMOVE_ENTRY(u32 resultToken) {
  std::erase_if(gList->outstanding, [&](const DEVMAN_CL_OUTSTANDING& e) { return e.resultToken == resultToken; });
}

// Ends the callback commands that pass the test with result 3: their result cannot come any more
// (the connection broke) or is overdue. Each is taken out of the table first, so that a result
// that comes after all finds no entry and calls nobody a second time.
template <typename F>
void _FAIL_CALLBACKS(F test) {
  // Collected first and called afterwards: a callback may send a new command, which appends to the
  // table and would upset a loop still walking it.
  std::vector<DEVMAN_CL_OUTSTANDING> ended;
  auto& t = gList->outstanding;
  for (size_t i = 0; i < t.size();) {
    if (t[i].callback && !t[i].waiter && test(t[i])) {
      ended.push_back(t[i]);
      t.erase(t.begin() + long(i));
    } else {
      ++i;
    }
  }
  for (DEVMAN_CL_OUTSTANDING& e : ended) {
    if (e.node && _IN_LIST(e.node)) e.node->resultOutstanding = 0;
    DEVMAN_CMD* block = DEVMAN_CMD_NEW(0);
    if (!block) continue;
    std::memcpy(block, &e.sent, sizeof *block);
    block->extraSize = 0;
    block->result = kDEVMAN_RESULT_FAILED;
    Str255 text;
    QV_PSTR_FROM_C(text, kDEVMAN_TEXT_FAILED);
    DEVMAN_TEXT_SET(block->resultText, sizeof block->resultText, text);
    ++gList->dispatch;
    // The block is freed right after the call, so a callback must copy what it wants to keep.
    e.callback(0, block->captureId, block, e.refcon);
    --gList->dispatch;
    MEM_DISPOSE_PTR(&block);
  }
}

void _ON_STATUS(void* data, u32 size, CLS_PIPE* pipe) {
  DEVMAN_STATUS_MSG msg;
  if (!DEVMAN_DECODE_STATUS(data, size, &msg)) return;
  for (DEVMAN_CL_NODE* n = gList->nodes; n; n = n->next) {
    // The pipe is compared as well as the ids, since two servers count their captures separately
    // and may both have given out the same id. Nodes without a status procedure are passed over
    // and do not store the status.
    if (!n->statusProc || !n->connection || n->connection->pipe != pipe) continue;
    if (n->capture.deviceId != msg.deviceId || n->capture.captureId != msg.captureId) continue;
    n->capture.status = msg.status;
    n->statusProc(0, msg.captureId, &msg, n->statusRefcon);
    return;
  }
}

void _ON_RESULT(void* data, u32 size) {
  DEVMAN_CMD* block = DEVMAN_DECODE_CMD(data, size);
  if (!block) return;
  DEVMAN_CL_OUTSTANDING* e = block->resultToken ? _ENTRY(block->resultToken, block->refcon) : nullptr;
  if (!e) {
    MEM_DISPOSE_PTR(&block);
    return;
  }
  // Copied before the removal, which invalidates the pointer. The entry is gone before the
  // callback runs, so the callback can send the next command.
  const DEVMAN_CL_OUTSTANDING entry = *e;
  _REMOVE_ENTRY(entry.resultToken);
  if (entry.node) entry.node->resultOutstanding = 0;
  if (entry.waiter) {
    // The caller gave up long ago, and the waiter and the late block have no other owner left.
    if (entry.waiter->abandoned) {
      delete entry.waiter;
      MEM_DISPOSE_PTR(&block);
    } else {
      // Ownership of the block passes to the waiting caller; clearing waiting is what ends the
      // loop in _WAIT.
      entry.waiter->result = block;
      entry.waiter->waiting = 0;
    }
    return;
  }
  if (entry.callback) entry.callback(0, block->captureId, block, entry.refcon);
  MEM_DISPOSE_PTR(&block);
}

i32 _FIRST_ROW(const MED_INFO*, u32 count) { return count ? 0 : -1; }

// ---- the chooser dialog: 1 OK, 2 Cancel, 3 the list with its bar 4, 5 the title ----

enum : u16 { kCHOOSER_DIALOG = 6053, kCH_OK = 1, kCH_LIST = 3, kCH_BAR = 4, kCH_TITLE = 5 };
enum : i16 { kCH_MSG_HIT = 14, kCH_MSG_INIT = 18, kCH_MSG_DISPOSE = 19 };

struct Chooser {
  const MED_INFO* devices;
  u32 count;
  ConstStringPtr title;
  QVCOLUMNLIST owner;
  void* list;
  i32 chosen;  // -1 until confirmed
};

void _CH_CELL(void* user, u32 row, u16 column, StringPtr text, u8*) {
  const auto* c = static_cast<const Chooser*>(user);
  // Emptied first, so a row beyond the list or an unknown column shows as blank.
  text[0] = 0;
  if (!c || row >= c->count) return;
  const MED_INFO& d = c->devices[row];
  if (column == 0) DEVMAN_TEXT_GET(d.name, sizeof d.name, text);
  else if (column == 1) DEVMAN_TEXT_GET(d.description, sizeof d.description, text);
}

u32 _CH_STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return QV_UI()->windHandleStdEvent ? QV_UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

void _CH_CONFIRM(QVWIND* w, Chooser* c) {
  const u32 row = QV_UI()->columnListSelected ? QV_UI()->columnListSelected(c->list) : kQV_COLUMN_LIST_NO_ROW;
  // The dialog closes with 1 even when no row is selected; chosen is then -1, which the caller
  // reads like a cancel.
  c->chosen = row < c->count ? i32(row) : -1;
  if (QV_UI()->dialogDone) QV_UI()->dialogDone(w, 1);
}

// Returns 1 for hits it has dealt with. Everything else, the setup and dispose messages and the
// Cancel button included, goes on to the standard handler.
u32 _CH_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* c = static_cast<Chooser*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (!c) return _CH_STD(w, message, a, b, e, x);
  switch (message) {
    case kCH_MSG_INIT: {
      static const u8 kNAME[] = "\x04" "Name";
      static const u8 kINFO[] = "\x04" "Info";
      c->owner.columns = 2;
      c->owner.titles[0] = kNAME;
      c->owner.titles[1] = kINFO;
      c->owner.widths[0] = 100;
      c->owner.widths[1] = 200;
      c->owner.cell = _CH_CELL;
      c->owner.user = c;
      if (ui->columnListNew) c->list = ui->columnListNew(w, kCH_LIST, kCH_BAR, &c->owner);
      if (c->list && ui->columnListSetCount) ui->columnListSetCount(c->list, c->count);
      // The first row is selected from the start, so that OK works without a click; an empty list
      // has nothing to select.
      if (c->list && c->count && ui->columnListSelect) ui->columnListSelect(c->list, 0);
      if (c->title && c->title[0] && ui->elementSetTitle) ui->elementSetTitle(w, kCH_TITLE, c->title);
      if (ui->windSetFocus) ui->windSetFocus(w, kCH_LIST);
      break;
    }
    case kCH_MSG_DISPOSE:
      c->list = nullptr;  // the list goes with its window
      break;
    case kCH_MSG_HIT:
      if (b == kCH_OK) {
        _CH_CONFIRM(w, c);
        return 1;
      }
      if (b == kCH_LIST) {
        i16 column = -1;
        if (c->list && ui->columnListClick && ui->columnListClick(c->list, &column) == kQV_COLUMN_LIST_DOUBLE)
          _CH_CONFIRM(w, c);
        return 1;
      }
      break;
    default: break;
  }
  return _CH_STD(w, message, a, b, e, x);
}

}  // namespace

// ---- life ----

bool DEVMAN_CL_INIT(ConstStringPtr name) {
  if (gList) return true;
  gList = new DEVMAN_CL_LIST;
  if (name) std::memcpy(gList->name, name, name[0] + 1u);
  gList->idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(
      [](void*) { _DEVMAN_CL_IDLE(); }, gList, kQVHOOK_IDLE, "Device Client", 1);
  gList->exitHook = QV_CORE_HOOK_REGISTER_EXTENDED_C([](void*) { _DEVMAN_CL_KILL(); }, gList, 0x40000000u,
                                                     "Device Client Exit", 1);
  return true;
}

DEVMAN_CL_LIST* DEVMAN_CL_GET_LIST() { return gList; }
DEVMAN_CL_NODE* DEVMAN_CL_FIRST_NODE() { return gList ? gList->nodes : nullptr; }

u32 DEVMAN_CL_OUTSTANDING_COUNT() { return gList ? u32(gList->outstanding.size()) : 0; }

// The nodes go first, because releasing them still exchanges messages and needs the list and its
// hooks. Callbacks of released nodes are forgotten without being called. With gList cleared, the
// entry points that test it return early.
void _DEVMAN_CL_KILL() {
  if (!gList) return;
  while (gList->nodes) _RELEASE_NOW(gList->nodes);
  for (auto& e : gList->outstanding) {
    if (!e.waiter) continue;
    MEM_DISPOSE_PTR(&e.waiter->result);
    delete e.waiter;
  }
  QV_CORE_HOOK_UNREGISTER(gList->idleHook);
  QV_CORE_HOOK_UNREGISTER(gList->exitHook);
  delete gList;
  gList = nullptr;
}

// One pass ends overdue callbacks, remakes the captures of re-opened connections, then serves the
// nodes. Captures come before the nodes so that first statuses go out with current ids.
void _DEVMAN_CL_IDLE() {
  if (!gList) return;
  _FAIL_CALLBACKS([](const DEVMAN_CL_OUTSTANDING& e) { return TIMEOUT_IS_EXPIRED(e.deadline); });
  while (!gList->recapture.empty()) {
    CLS_CLIENT* c = gList->recapture.front();
    // Taken off the queue before the exchanges, so that a connection which breaks and re-opens
    // during them can be queued again.
    gList->recapture.erase(gList->recapture.begin());
    _RECAPTURE(c);
  }
  std::vector<CLS_CLIENT*> idled;
  for (DEVMAN_CL_NODE* n = gList->nodes; n; n = n->next) {
    if (n->releaseRequested) {
      _RELEASE_NOW(n);
      // The node is freed and the exchange may have changed the list, so the walk cannot go on.
      // Further releases wait for the next pass, one each.
      return;
    }
    // Nodes sharing a connection would otherwise idle it several times in one pass.
    if (std::find(idled.begin(), idled.end(), n->connection) == idled.end()) {
      idled.push_back(n->connection);
      ++gList->dispatch;
      CLS_CLIENT_IDLE(n->connection);
      --gList->dispatch;
    }
    // Delivers the status that came with the capture's answer. It waits for the idle so that the
    // caller of DEVMAN_CL_CAPTURE has its node before the status procedure first runs.
    if (n->statusPending) {
      n->statusPending = 0;
      if (n->statusProc) {
        DEVMAN_STATUS_MSG msg{};
        msg.deviceId = n->capture.deviceId;
        msg.captureId = n->capture.captureId;
        msg.status = n->capture.status;
        ++gList->dispatch;
        n->statusProc(0, msg.captureId, &msg, n->statusRefcon);
        --gList->dispatch;
      }
    }
  }
}

// ---- captures ----

DEVMAN_CL_NODE* _DEVMAN_CL_NODE_ADD(CLS_CLIENT* connection, const CLS_ADR* address, const DEV_CAP* capture,
                                    DEVMAN_CL_STATUS_PROC statusProc, void* refcon) {
  // Address and capture are copied. On NULL the connection is untouched and remains the caller's
  // to close.
  if (!gList || !connection || !capture) return nullptr;
  auto* n = static_cast<DEVMAN_CL_NODE*>(MEM_NEW_PTR(sizeof(DEVMAN_CL_NODE), kMEM_CLEAR));
  if (!n) return nullptr;
  n->list = gList;
  n->connection = connection;
  if (address) n->address = *address;
  n->capture = *capture;
  n->statusProc = statusProc;
  n->statusRefcon = refcon;
  n->statusPending = 1;
  MEM_LLD_LINK_END(n, &gList->nodes);
  return n;
}

// Uses the connection of a node with the same address, or opens one. A NULL address asks for a
// host in a local copy; an address of kind 0 is filled in for the caller. The third parameter has
// no effect.
DEVMAN_CL_NODE* DEVMAN_CL_CAPTURE(CLS_ADR* address, u32 deviceId, u8, u16 usage, DEVMAN_CL_STATUS_PROC statusProc,
                                  void* refcon) {
  if (!gList || deviceId == 0) return nullptr;
  CLS_ADR local;
  if (!address) {
    if (!_SELECT_HOST(&local)) return nullptr;
    address = &local;
  } else if (address->kind == 0 && !_SELECT_HOST(address)) {
    return nullptr;
  }
  CLS_CLIENT* c = nullptr;
  for (DEVMAN_CL_NODE* n = gList->nodes; n && !c; n = n->next)
    if (!n->fileNode && CLS_ADR_COMPARE(&n->address, address)) c = n->connection;
  // A connection opened here is closed again on failure, while one borrowed from another node must
  // survive. The further test covers nodes that joined it while the exchange was running hooks.
  const bool made = c == nullptr;
  if (made && !(c = _OPEN_CONNECTION(address))) return nullptr;
  DEV_CAP cap{};
  if (!_CAPTURE_EXCHANGE(c, deviceId, usage, &cap)) {
    if (made && !_CONNECTION_USED(c, nullptr)) _FREE_CONNECTION(c);
    return nullptr;
  }
  DEVMAN_CL_NODE* n = _DEVMAN_CL_NODE_ADD(c, address, &cap, statusProc, refcon);
  if (!n && made && !_CONNECTION_USED(c, nullptr)) _FREE_CONNECTION(c);
  return n;
}

void DEVMAN_CL_RELEASE(DEVMAN_CL_NODE* node) {
  if (!gList || !node || !_IN_LIST(node)) return;
  // Inside a hook or a wait of the library the connection is in use: the idle releases it.
  if (gList->dispatch) {
    node->releaseRequested = 1;
    return;
  }
  _RELEASE_NOW(node);
}

// ---- commands ----

void DEVMAN_CL_CMD_INIT(DEVMAN_CMD* cmd, u16 mode) {
  if (!cmd) return;
  std::memset(cmd, 0, sizeof *cmd);
  cmd->mode = mode;
}

DEVMAN_CMD* DEVMAN_CLIP_CMD_CREATE(u32 flags, u32 clientKey, u32 entryId, u32 word20, u32 word28, u32 word32,
                                   const u32* timeCode, const u32* inPoint, const u32* outPoint) {
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(sizeof(CLIPSTUFF));
  if (!cmd) return nullptr;
  CLIPSTUFF* clip = DEVMAN_CMD_CLIPSTUFF(cmd);
  auto* raw = reinterpret_cast<u8*>(clip);
  // Writes by byte offset, with memcpy so that alignment does not matter. Offsets 4, 12 and 24 are
  // not written, nor are 36, 40 and 44 when their pointers are NULL.
  auto put = [&](u32 at, u32 v) { std::memcpy(raw + at, &v, 4); };
  put(0, flags);
  put(8, clientKey);
  put(16, entryId);
  put(20, word20);
  put(28, word28);
  put(32, word32);
  if (timeCode) put(36, *timeCode);
  if (inPoint) put(40, *inPoint);
  if (outPoint) put(44, *outPoint);
  _DEVMAN_SWIXEL_CLIPSTUFF(clip);
  return cmd;
}

// Returns the sequence id, or 0 when the command was not sent or its awaited result did not come.
// A nonzero answer does not mean success; that is in the block's result. With out set, the caller
// owns the block it receives.
u32 DEVMAN_CL_CMD_EXTENDED(DEVMAN_CL_NODE* node, DEVMAN_CMD* cmd, DEVMAN_CL_RESULT_PROC callback, void* refcon,
                           u8 wait, DEVMAN_CMD** out, i32 timeoutSeconds) {
  if (out) *out = nullptr;
  if (!gList || !node || !cmd || !_IN_LIST(node)) return 0;
  const i32 seconds = timeoutSeconds > 0 ? timeoutSeconds : kDEFAULT_TIMEOUT;
  DEVMAN_CL_WAITER* w = nullptr;
  // Clears whatever the caller left there: without wait or callback the token stays 0, and a
  // result the server sends is dropped.
  cmd->resultToken = 0;
  if (wait || callback) {
    DEVMAN_CL_OUTSTANDING e{_NEW_TOKEN(), 0, node, wait ? nullptr : callback, refcon, nullptr, 0, {}};
    e.refconToken = _NEW_TOKEN();
    if (wait) e.waiter = w = new DEVMAN_CL_WAITER{nullptr, 1, 0};
    cmd->resultToken = e.resultToken;
    cmd->refcon = e.refconToken;
    if (!wait) {
      e.deadline = TIMEOUT_MARK(0, u32(seconds));
      std::memcpy(&e.sent, cmd, sizeof e.sent);
      e.sent.extraSize = 0;
    }
    // The entry must be in the table before the command goes out, because the result can arrive
    // while _SEND_CORE is still waiting for the sequence id.
    gList->outstanding.push_back(e);
    if (!wait) {
      std::memcpy(node->lastCommand, cmd, sizeof(DEVMAN_CMD));
      node->resultOutstanding = 1;
      node->resultDeadline = TIMEOUT_MARK(0, u32(seconds));
    }
  }
  const u32 token = cmd->resultToken;
  if (!_SEND_CORE(node, cmd)) {
    // Nothing went out, so no result will come for the entry.
    if (token) {
      _REMOVE_ENTRY(token);
      node->resultOutstanding = 0;
    }
    delete w;
    return 0;
  }
  const u32 sequence = cmd->sequenceId;
  if (!w) return sequence;
  _SET_CURSOR(4);
  const bool got = _WAIT(node, w, seconds);
  _SET_CURSOR(0);
  if (!got) {
    // The result may still come; it then frees the waiter and calls nobody.
    w->abandoned = 1;
    return 0;
  }
  DEVMAN_CMD* result = w->result;
  delete w;
  if (callback) callback(0, result->captureId, result, refcon);
  if (out) {
    *out = result;
  } else {
    // Without callback and out, the caller's own block receives the result. The copy covers header
    // and extra data, so it is made when both blocks have the same extra size; otherwise it would
    // run past the caller's memory.
    if (!callback && result->extraSize == cmd->extraSize) std::memcpy(cmd, result, DEVMAN_CMD_SIZE(result));
    MEM_DISPOSE_PTR(&result);
  }
  return sequence;
}

// Fire and forget: the block has no extra data and asks for no result, so it can live on the
// stack, and the return value tells whether it was sent.
u32 DEVMAN_CL_CMD_QUICK_P4(DEVMAN_CL_NODE* node, u16 code, u32 p1, u32 p2, u32 p3, u32 p4) {
  DEVMAN_CMD cmd;
  DEVMAN_CL_CMD_INIT(&cmd, kDEVMAN_MODE_NOW);
  cmd.code = code;
  cmd.param1 = p1;
  cmd.param2 = p2;
  cmd.param3 = p3;
  cmd.param4 = p4;
  return DEVMAN_CL_CMD_EXTENDED(node, &cmd, nullptr, nullptr, 0, nullptr, 0);
}

// ---- the connection's hooks ----

u32 _DEVMAN_CL_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (gList) {
    ++gList->dispatch;
    switch (code) {
      case kDEVMAN_MSG_STATUS: _ON_STATUS(data, size, pipe); break;
      case kDEVMAN_MSG_CMD_RESULT: _ON_RESULT(data, size); break;
      case kDEVMAN_MSG_ARCHIVED:
      case kDEVMAN_MSG_RETRIEVED:
      case kDEVMAN_MSG_DELETED:
        if (size == 4 && data) DEVMAN_CL_ARCHIVE_MSG();
        break;
      default: break;
    }
    --gList->dispatch;
  }
  // The hook owns the data and frees it in every case, also for unknown codes and after the list
  // is gone. The handlers above must not keep pointers into it.
  MEM_DISPOSE_PTR(&data);
  return 1;
}

void _DEVMAN_CL_STATUS(CLS_PIPE* pipe, i16 status, void*) {
  if (!gList || !pipe) return;
  switch (status) {
    case kCLS_PIPE_BROKEN: {
      _LOG("Connection to Device Server broken", 0);
      for (DEVMAN_CL_NODE* n = gList->nodes; n; n = n->next)
        if (n->connection && n->connection->pipe == pipe) n->resultOutstanding = 0;
      // The server forgot the commands of the connection that broke: their results never come.
      _FAIL_CALLBACKS([pipe](const DEVMAN_CL_OUTSTANDING& e) {
        return e.node && _IN_LIST(e.node) && e.node->connection && e.node->connection->pipe == pipe;
      });
      pipe->flags |= kCLS_PIPE_F_BROKEN;
      QVT_GET_LAST(&pipe->reconnectTime);
      QVT_ADD_SECONDS(&pipe->reconnectTime, 3);
      break;
    }
    case kCLS_PIPE_OPENED:
    case kCLS_PIPE_REOPENED: {
      Str255 machine{};
      CLS_GET_MACHINE_NAME(machine);
      CLS_PAD_SND_IDENT_MSG(pipe, machine, kCLIENT_NAME, 0);
      if (status != kCLS_PIPE_REOPENED) break;
      _LOG("Connection to Device Server re-opened", 0);
      // The captures are just queued. Remaking them needs synchronous exchanges on this same
      // connection, which is still inside its status hook. One entry per connection is enough, as
      // _RECAPTURE visits all its nodes.
      for (DEVMAN_CL_NODE* n = gList->nodes; n; n = n->next) {
        CLS_CLIENT* c = n->connection;
        if (c && c->pipe == pipe && std::find(gList->recapture.begin(), gList->recapture.end(), c) ==
                                        gList->recapture.end())
          gList->recapture.push_back(c);
      }
      break;
    }
    default: break;
  }
}

u32 _DEVMAN_CL_FILE(void*, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe, u32 extraSize,
                    void* extraData) {
  for (DEVMAN_CL_NODE* n = gList ? gList->nodes : nullptr; n; n = n->next) {
    if (!n->fileNode || !n->connection || n->connection->pipe != pipe) continue;
    // The test keeps the count from wrapping below 0. Without a file procedure the event is
    // answered with 1.
    if (n->pendingTransfers) --n->pendingTransfers;
    if (!n->fileProc) return 1;
    return u8(n->fileProc(n->fileRefcon, event, file, code, size, pipe, extraSize, extraData));
  }
  return 1;
}

// ---- the device chooser ----

void DEVMAN_CL_SET_CHOOSER_POLICY(DEVMAN_CL_CHOOSER_POLICY policy) { gChooser = policy; }

// Returns a row index, or -1 for none. Without a user interface nobody can pick, so the first
// device is taken.
i32 _DEVMAN_CL_CHOOSE(const MED_INFO* devices, u32 count, ConstStringPtr title) {
  const QVUISERVICES* ui = QV_UI();
  if ((ap.flags & kAP_NO_UI) || !ui->dlgDo || !ui->columnListNew) return _FIRST_ROW(devices, count);
  Chooser c{devices, count, title, {}, nullptr, -1};
  if (ui->dlgDo(kCHOOSER_DIALOG, 16, _CH_HOOK, &c) != 1) return -1;
  return c.chosen;
}

// Returns the chosen device's id, or 0 when nothing was chosen or the server did not answer.
// outName is written when a device was chosen.
u32 DEVMAN_CL_SELECT_DEVICE(CLS_CLIENT* endpoint, ConstStringPtr title, StringPtr outName, CLS_ADR* address) {
  CLS_CLIENT* c = endpoint;
  bool temporary = false;
  if (!c) {
    if (!address) return 0;
    if (address->kind == 0) {
      if (!_SELECT_HOST(address)) return 0;
      *_DEFAULT() = *address;
    }
    // This connection has no hooks and is killed at the end, so the choice works without the
    // client's list and leaves the captures alone.
    c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
    if (!c || !CLS_CLIENT_OPEN(c, address)) {
      CLS_CLIENT_KILL(c);
      return 0;
    }
    temporary = true;
  }
  u8 timedOut = 0;
  u32 code = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY,
                                                  kDEVMAN_MSG_LIST_REPLY, &timedOut, &code, kWAIT_SECONDS, 0);
  u32 chosen = 0;
  if (reply) {
    const u32 size = MEM_GET_SIZE_PTR(reply);
    // The number of records follows from the reply's size. An installed policy then replaces the
    // dialog, and the row it gives is checked against that count before use.
    const u32 count = DEVMAN_COUNT_RECORDS(size, sizeof(MED_INFO));
    std::vector<MED_INFO> list(count);
    for (u32 i = 0; i < count; ++i) DEVMAN_DECODE_MED_INFO_AT(reply, size, i, &list[i]);
    const i32 row = gChooser ? gChooser(list.data(), count) : _DEVMAN_CL_CHOOSE(list.data(), count, title);
    if (row >= 0 && u32(row) < count) {
      chosen = list[u32(row)].id;
      if (outName) DEVMAN_TEXT_GET(list[u32(row)].name, sizeof list[u32(row)].name, outName);
    }
    MEM_DISPOSE_PTR(&reply);
  }
  if (temporary) CLS_CLIENT_KILL(c);
  return chosen;
}

// ---- default server address ----

void DEVMAN_CL_SET_DEFAULT_HOST(ConstStringPtr host) {
  if (!host) return;
  // Str63 holds a length byte and 63 characters, so a host of 70 characters is cut to 63. An
  // address already built is updated too, because _DEFAULT does not read gDefaultHost again.
  const u8 n = host[0] > 63 ? 63 : host[0];
  gDefaultHost[0] = n;
  std::memcpy(gDefaultHost + 1, host + 1, n);
  if (gDefaultSet) std::memcpy(gDefault.host, gDefaultHost, n + 1u);
}

void DEVMAN_CL_GET_DEFAULT_ADDRESS(CLS_ADR* address) {
  if (address) *address = *_DEFAULT();
}
