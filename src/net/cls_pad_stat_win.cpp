// The network statistics window's figures. Counters are taken from the pipes and set back to 0 on
// every update, so the pipes' own additions stay plain and all arithmetic happens here, at most
// every 20 ticks. Rates are differences of totals over the samples of a ring, in per second.
#include "net/cls_pad_stat_win.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "net/cls_pad.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pad_stat.h"
#include "net/qv_server.h"
#include "platform/os_clock.h"

namespace {

// Gathers the pipes' counters into running totals, derives rates and savings from them and shows
// both in a window. The idle hook starts each update, which drains the counters, samples the
// totals into a fast and a slow ring, computes the figures and displays them if the window is
// visible. Separately, pipe status changes add, name and remove connection rows, which the table's
// tree reads back through a callback. All state hangs on one record that the hook, window and
// table point to, so ending it detaches them before the memory is freed.
void _APPEND(StringPtr text, const char* more) {
  const size_t n = std::strlen(more);
  // A Str255 with 250 characters has room for 5 more; a longer addition is cut there, which also
  // keeps the length byte from wrapping.
  const u8 room = u8(255 - text[0]);
  const u8 take = n < room ? u8(n) : room;
  std::memcpy(text + 1 + text[0], more, take);
  text[0] = u8(text[0] + take);
}

void _APPEND_NUM(StringPtr text, u64 n) {
  Str255 s;
  NUM_TO_STRING(i64(n), s);
  std::string c(reinterpret_cast<const char*>(s + 1), s[0]);
  _APPEND(text, c.c_str());
}

// Adds to the caller's sums instead of setting them, so one pair can run over many pipes. It
// counts payload bytes, without packet headers.
void _SIZES(const CLS_PIPE* p, u64* in, u64* out) {
  for (auto* q = static_cast<const CLS_PACKET*>(p->inputList); q; q = q->next) *in += q->h.chunkSize;
  for (auto* q = static_cast<const CLS_PACKET*>(p->outputQueue); q; q = q->next) *out += q->h.chunkSize;
}

// Per second from the oldest to the newest sample of a ring.
void _RATES(const CLS_STAT_SAMPLE* ring, u16 count, u16 pos, u32* bytesIn, u32* bytesOut, u32* msgsIn,
            u32* pktsOut) {
  *bytesIn = *bytesOut = *msgsIn = *pktsOut = 0;
  // A rate needs two samples; until then all four stay 0.
  if (count < 2) return;
  // The position is the slot written next, so the newest sample lies just before it. Adding the
  // ring length first keeps the index from going negative at position 0.
  const CLS_STAT_SAMPLE& newest = ring[(pos + kCLS_STAT_RING - 1) % kCLS_STAT_RING];
  // Until the ring is full the oldest sample is in slot 0; afterwards it is the one about to be
  // overwritten.
  const CLS_STAT_SAMPLE& oldest = ring[count < kCLS_STAT_RING ? 0 : pos];
  // Unsigned subtraction stays right when the tick counter wraps. With 60 ticks to the second,
  // 30000 bytes over 300 ticks make 6000 per second.
  const u32 ticks = newest.tick - oldest.tick;
  if (ticks == 0) return;
  *bytesIn = u32((newest.bytesDelivered - oldest.bytesDelivered) * 60 / ticks);
  *bytesOut = u32((newest.bytesSent - oldest.bytesSent) * 60 / ticks);
  *msgsIn = u32((newest.messagesDelivered - oldest.messagesDelivered) * 60 / ticks);
  *pktsOut = u32((newest.packetsSent - oldest.packetsSent) * 60 / ticks);
}

void _SAMPLE(CLS_STAT_SAMPLE* ring, u16* count, u16* pos, const CLS_PAD_STAT_WIN* w, u32 tick) {
  // Samples hold running totals, not increments, so a rate needs only the two ends of the ring.
  ring[*pos] = CLS_STAT_SAMPLE{tick, w->totals[kCLS_STAT_BYTES_DELIVERED], w->totals[kCLS_STAT_BYTES_SENT],
                               w->totals[kCLS_STAT_MESSAGES_DELIVERED], w->totals[kCLS_STAT_PACKETS_SENT]};
  *pos = u16((*pos + 1) % kCLS_STAT_RING);
  if (*count < kCLS_STAT_RING) ++*count;
}

void _ROW_FROM_IDENTITY(CLS_STAT_ROW* row, const CLS_PIPE* pipe) {
  const auto* m = static_cast<const CLS_PRIV_MSG*>(pipe->identity);
  // The identity is lent only while its status is being reported; without one the row keeps its
  // placeholder name.
  if (!m) return;
  STR_COPY_MAX(row->machineName, m->machineName, 63);
  STR_COPY_MAX(row->clientName, m->clientName, 63);
}

// Any entry of the services table may be absent, so callers test each function pointer before
// using it.
const QVUISERVICES* _UI() { return QV_UI(); }

enum : i16 { kWM_DISPOSE = 19 };

void _SET_TEXT(CLS_PAD_STAT_WIN* w, u16 element, ConstStringPtr text) {
  if (const QVUISERVICES* ui = _UI(); ui->elementSetTitle) ui->elementSetTitle(w->window, element, text);
}

void _SET_METER(CLS_PAD_STAT_WIN* w, u16 element, i64 value) {
  // Clamping matters for savings, which are negative when coding made the data larger: -20 shows
  // as an empty meter.
  if (const QVUISERVICES* ui = _UI(); ui->elementSetValue)
    ui->elementSetValue(w->window, element, i32(std::clamp<i64>(value, 0, INT32_MAX)));
}

// Each label stands before its number, so a unit after the last number is left for the caller to
// append.
void _LINE(StringPtr text, std::initializer_list<std::pair<const char*, i64>> parts) {
  text[0] = 0;
  for (const auto& [label, value] : parts) {
    _APPEND(text, label);
    _APPEND_NUM(text, u64(std::max<i64>(value, 0)));
  }
}

// A row of the statistics window: the machine with the packets waiting, the client, since, how.
void _STAT_ROW(void* refcon, u32 row, QVTREEROW* out) {
  auto* w = static_cast<CLS_PAD_STAT_WIN*>(refcon);
  if (!w || row >= w->rowCount) return;
  const CLS_STAT_ROW& r = w->rows[row];
  // Must match the table's columns: the tree's own "Connections" column and the three added in
  // CLS_PAD_STAT_TABLE_INIT.
  out->cellCount = 4;
  STR_COPY(out->cells[0], r.machineName);
  if (r.inCount) {
    _APPEND(out->cells[0], " (in: ");
    _APPEND_NUM(out->cells[0], r.inCount);
    _APPEND(out->cells[0], ")");
  }
  if (r.outCount) {
    _APPEND(out->cells[0], " (out: ");
    _APPEND_NUM(out->cells[0], r.outCount);
    _APPEND(out->cells[0], ")");
  }
  STR_COPY(out->cells[1], r.clientName);
  CLS_PAD_STAT_SINCE_TEXT(&r.since, out->cells[2]);
  // The counts are passed as 0 because the first cell already shows them.
  CLS_PAD_STAT_METHOD_TEXT(r.pipe, 0, 0, out->cells[3]);
}

u32 _TABLE_HOOK(void* tree, u16 message, void* item, void* data, void* userData) {
  auto* t = static_cast<CLS_PAD_STAT_TABLE*>(userData);
  if (message == kQV_TREE_MSG_20) return 2;
  if (message != kQV_TREE_MSG_ROW || !t || !item || !data) return 1;
  std::uintptr_t row = 0;
  // The item's user value is the row number that CLS_PAD_STAT_TABLE_SET_ROWS stored when it added
  // the item.
  if (const QVUISERVICES* ui = _UI(); ui->treeGetItemProperty) ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_USER, &row);
  // The range check keeps an item with an outdated number from reaching the row procedure.
  if (t->row && row < t->rows) t->row(t->refcon, u32(row), static_cast<QVTREEROW*>(data));
  return 1;
}

}  // namespace

void CLS_PAD_STAT_SINCE_TEXT(const QVT* since, StringPtr text) {
  text[0] = 0;
  if (since) QVT_TO_STRING(since, kQVT_STYLE_SHORT, 1, 1, 1, text);
}

void CLS_PAD_STAT_TABLE_INIT(CLS_PAD_STAT_TABLE* t, QVWIND* window, u16 element, CLS_PAD_STAT_ROW_PROC row,
                             void* refcon) {
  if (!t) return;
  *t = CLS_PAD_STAT_TABLE{};
  t->row = row;
  t->refcon = refcon;
  const QVUISERVICES* ui = _UI();
  // Without a window or tree service the table keeps a null tree, and setting its rows does
  // nothing.
  if (!window || !ui->treeNew) return;
  // the tree's own column is the first, "Connections"
  Str255 first;
  QV_PSTR_FROM_C(first, "Connections");
  // The tree keeps the table's address for its hook, so the table must stay at that address as
  // long as the tree exists.
  t->tree = ui->treeNew(window, element, first, 16, 0, _TABLE_HOOK, 0, t);
  if (!t->tree || !ui->treeAddColumn) return;
  static const struct {
    const char* title;
    u16 width;
  } kCOLUMNS[] = {{"Type", 90}, {"Since", 130}, {"Method", 170}};
  for (const auto& c : kCOLUMNS) {
    Str255 title;
    QV_PSTR_FROM_C(title, c.title);
    ui->treeAddColumn(t->tree, title, c.width, 0);
  }
}

void CLS_PAD_STAT_TABLE_SET_ROWS(CLS_PAD_STAT_TABLE* t, u32 rows) {
  const QVUISERVICES* ui = _UI();
  if (!t || !t->tree || !ui->treeAddItem || !ui->treeGetItemProperty || !ui->treeDeleteItem) return;
  // Takes the first item again after each deletion until none is left. A refused deletion ends the
  // loop, which would otherwise meet the same item forever.
  for (void* item = nullptr; ui->treeGetItemProperty(t->tree, nullptr, 4, &item) && item; item = nullptr)
    if (!ui->treeDeleteItem(t->tree, item, 1, 0)) break;
  // Set after the old items are gone and before the new ones arrive, so the hook's range check
  // fits the items present.
  t->rows = rows;
  for (u32 r = 0; r < rows; ++r) ui->treeAddItem(t->tree, nullptr, std::uintptr_t(r), 0, 0);
  if (ui->treeBuildArray) ui->treeBuildArray(t->tree);
  CLS_PAD_STAT_TABLE_FIT(t->tree);
  if (ui->treeDraw) ui->treeDraw(t->tree);
}

void CLS_PAD_STAT_TABLE_FIT(void* tree) {
  // Setting an item's open state with a redraw sizes a tree of several columns to its texts.
  const QVUISERVICES* ui = _UI();
  void* first = nullptr;
  if (!tree || !ui->treeSetItemProperty || !ui->treeGetItemProperty) return;
  // An empty tree has no item to set, hence nothing to size.
  if (!ui->treeGetItemProperty(tree, nullptr, 4, &first) || !first) return;
  u8 closed = 0;
  ui->treeSetItemProperty(tree, first, 1, &closed, 1);
}

// Resetting the record clears the tree pointer, so a second call does no harm.
void CLS_PAD_STAT_TABLE_KILL(CLS_PAD_STAT_TABLE* t) {
  if (!t) return;
  if (t->tree) {
    if (const QVUISERVICES* ui = _UI(); ui->treeKill) ui->treeKill(t->tree);
  }
  *t = CLS_PAD_STAT_TABLE{};
}

// Percent saved: 1000 bytes reduced to 600 give 100 - 60 = 40, and 1000 grown to 1200 give -20.
// With nothing counted yet the answer is 0, which also avoids dividing by zero.
i32 CLS_PAD_STAT_SAVING(u64 before, u64 after) {
  if (before == 0) return 0;
  return i32(100 - i64(after * 100 / before));
}

void CLS_PAD_STAT_METHOD_TEXT(const CLS_PIPE* pipe, u32 inCount, u32 outCount, StringPtr text) {
  text[0] = 0;
  if (!pipe) return;
  // A local pipe shows neither platform nor address. Otherwise an unknown platform merely drops
  // the prefix, and the transport is still named.
  if (pipe->flags & kCLS_PIPE_F_SAME_MACHINE) {
    _APPEND(text, "Local");
  } else {
    switch (pipe->peerPlatform) {
      case 0x4D414320: _APPEND(text, "Macintosh - "); break;  // 'MAC '
      case 0x57494E20: _APPEND(text, "Windows - "); break;    // 'WIN '
      case 0x554E4958: _APPEND(text, "Unix - "); break;       // 'UNIX'
      default: break;
    }
    if (pipe->kind == kCLS_PIPE_TCPIP) {
      _APPEND(text, "TCP/IP @ ");
      Str255 ip;
      CLS_IP2IPS(pipe->peerIp, ip);
      // The Pascal string has no terminating zero, so its length byte sets the extent before it
      // goes to _APPEND, which uses strlen.
      std::string c(reinterpret_cast<const char*>(ip + 1), ip[0]);
      _APPEND(text, c.c_str());
    } else if (pipe->kind == kCLS_PIPE_SERIAL) {
      _APPEND(text, "Serial");
    } else if (pipe->kind == kCLS_PIPE_APPLETALK) {
      _APPEND(text, "AppleTalk");
    }
  }
  if (inCount) {
    _APPEND(text, " (in: ");
    _APPEND_NUM(text, inCount);
    _APPEND(text, ")");
  }
  if (outCount) {
    _APPEND(text, " (out: ");
    _APPEND_NUM(text, outCount);
    _APPEND(text, ")");
  }
}

CLS_PAD_STAT_WIN* CLS_PAD_STAT_WIN_NEW(CLS_PIPE** pipeList, ConstStringPtr name, QV_SERVER* server) {
  auto* w = static_cast<CLS_PAD_STAT_WIN*>(MEM_NEW_PTR(sizeof(CLS_PAD_STAT_WIN), kMEM_CLEAR));
  if (!w) return nullptr;
  w->server = server;
  if (pipeList) {
    auto* node = static_cast<CLS_STAT_WATCH*>(MEM_LLD_CREATE_END(&w->watched, sizeof(CLS_STAT_WATCH), kMEM_CLEAR));
    // The watch keeps the address of the list's head, not the first pipe, so pipes that join the
    // list later are counted too. That head variable must outlive the window record.
    if (node) node->head = pipeList;
  }
  // The record also works without a window: counters are still collected and figures computed,
  // with nothing drawn.
  if (const QVUISERVICES* ui = _UI(); ui->windowNew) {
    w->window = ui->windowNew(kCLS_STAT_WINDOW, _CLS_PAD_STAT_WIN_HOOK, w);
    if (w->window && name && ui->windowSetTitle) ui->windowSetTitle(w->window, name);
    if (w->window && ui->meterSetup) {
      constexpr i32 kBAR = 1;  // horizontal meters
      for (u16 e : {kCLS_STAT_EL_BYTES_IN, kCLS_STAT_EL_BYTES_OUT})
        ui->meterSetup(w->window, e, kBAR, 0, 2500000, 4000000, 5000000);
      for (u16 e : {kCLS_STAT_EL_MESSAGES_IN, kCLS_STAT_EL_PACKETS_OUT})
        ui->meterSetup(w->window, e, kBAR, 0, 250, 400, 500);
      for (u16 e : {kCLS_STAT_EL_COMPRESSION_IN, kCLS_STAT_EL_COMPRESSION_OUT})
        ui->meterSetup(w->window, e, kBAR, 0, 9, 30, 100);
      for (u16 e : {kCLS_STAT_EL_LAMP_IN, kCLS_STAT_EL_LAMP_OUT}) ui->meterSetup(w->window, e, kBAR, 0, 1, 1, 1);
    }
    if (w->window) CLS_PAD_STAT_TABLE_INIT(&w->table, w->window, kCLS_STAT_EL_TABLE, _STAT_ROW, w);
  }
  w->nextUpdate = OS_CLOCK_TICKS() + kCLS_STAT_INTERVAL;
  // The hook receives the bare record pointer, so the id is kept to unregister it before the
  // record is freed.
  w->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLS_PAD_STAT_IDLE, w, kQVHOOK_IDLE, "Network Stats", 40);
  // The connections already open when the window opens.
  if (pipeList)
    for (CLS_PIPE* p = *pipeList; p; p = p->next)
      if (CLS_PIPE_IS_OPEN(p)) CLS_PAD_STAT_STATUS_UPDATE(w, p, kCLS_PIPE_OPENED);
  return w;
}

void CLS_PAD_STAT_WIN_KILL(CLS_PAD_STAT_WIN* w) {
  if (!w) return;
  // The idle hook goes first, so no update can run on a record being taken apart. With the core
  // already gone there is nothing to unregister from.
  if (w->hookId && gCORE) QV_CORE_HOOK_UNREGISTER(w->hookId);
  w->hookId = 0;
  // The tree is killed while its window still exists, since killing the window would take the tree
  // along and leave a stale pointer.
  CLS_PAD_STAT_TABLE_KILL(&w->table);
  if (QVWIND* window = w->window) {
    w->window = nullptr;  // its hook's dispose finds the record already ending
    if (const QVUISERVICES* ui = _UI(); ui->windowKill) ui->windowKill(window);
  }
  // Frees the watch nodes only; the pipes they lead to belong to others.
  MEM_LLD_DISPOSE(&w->watched);
  MEM_DISPOSE_PTR(&w->rows);
  // The server's reference is cleared only if it still names this record, so a newer window's
  // stays intact.
  if (w->server && w->server->statsWindow == w) w->server->statsWindow = nullptr;
  MEM_DISPOSE_PTR(&w);
}

// Compares addresses without reading the pipe. The row returned is good only until a row is added
// or deleted, as the array may move or shift.
CLS_STAT_ROW* CLS_PAD_STAT_WIN_FIND(CLS_PAD_STAT_WIN* w, const CLS_PIPE* pipe) {
  if (!w) return nullptr;
  for (u32 i = 0; i < w->rowCount; ++i)
    if (w->rows[i].pipe == pipe) return &w->rows[i];
  return nullptr;
}

void CLS_PAD_STAT_STATUS_UPDATE(CLS_PAD_STAT_WIN* w, CLS_PIPE* pipe, i16 status) {
  if (!w || !pipe) return;
  CLS_STAT_ROW* row = CLS_PAD_STAT_WIN_FIND(w, pipe);
  if (status == kCLS_PIPE_OPENED) {
    // A second report of the same opening is ignored, which keeps one row per pipe.
    if (row) return;
    // On failure the row count is unchanged. The row's address is taken only after growing the
    // array, because growing may move it.
    if (!MEM_DB_ADD_AT_END(&w->rows, sizeof(CLS_STAT_ROW), kMEM_CLEAR)) return;
    row = &w->rows[w->rowCount++];
    row->pipe = pipe;
    QVT_GET(&row->since);
    QV_PSTR_FROM_C(row->machineName, "Waiting for info...");
  } else if (status == kCLS_PIPE_CLOSED) {
    if (!row) return;
    // The row must go when its pipe closes, since each update follows the row's pipe pointer.
    // Later rows shift down: deleting row 1 of 4 makes row 2 the new row 1.
    MEM_DB_DELETE_BY_INDEX(&w->rows, sizeof(CLS_STAT_ROW), u32(row - w->rows));
    --w->rowCount;
  } else if (status == kCLS_PIPE_PEER_IDENTITY) {
    if (row) _ROW_FROM_IDENTITY(row, pipe);
  } else {
    return;
  }
  if (w->window) {
    // The whole table is rebuilt because a deletion renumbers the rows behind it, and the items
    // hold row numbers.
    CLS_PAD_STAT_TABLE_SET_ROWS(&w->table, w->rowCount);
    if (const QVUISERVICES* ui = _UI(); ui->windowRedraw) ui->windowRedraw(w->window);
  }
}

void CLS_PAD_STAT_WIN_UPDATE(CLS_PAD_STAT_WIN* w) {
  if (!w) return;
  u64 waitingIn = 0, waitingOut = 0;
  for (CLS_STAT_WATCH* n = w->watched; n; n = n->next) {
    if (!n->head) continue;
    for (CLS_PIPE* p = *n->head; p; p = p->next) {
      for (u32 i = 0; i < 10; ++i) {
        // Counts are moved, not copied, so each is added once and the pipe's counter only ever
        // holds what came since the last update.
        w->totals[i] += p->stats[i];
        p->stats[i] = 0;
      }
      _SIZES(p, &waitingIn, &waitingOut);
    }
  }
  for (u32 i = 0; i < w->rowCount; ++i) {
    CLS_STAT_ROW& r = w->rows[i];
    // Rows show numbers of waiting packets, while the sums taken above are in bytes.
    r.inCount = MEM_LLD_COUNT(r.pipe->inputList);
    r.outCount = MEM_LLD_COUNT(r.pipe->outputQueue);
  }
  const u32 tick = OS_CLOCK_TICKS();
  _SAMPLE(w->fast, &w->fastCount, &w->fastPos, w, tick);
  // The slow ring takes one sample per kCLS_STAT_SLOW_EVERY updates, and its first one at once so
  // that it has a starting point.
  if (++w->updates >= kCLS_STAT_SLOW_EVERY || w->slowCount == 0) {
    w->updates = 0;
    _SAMPLE(w->slow, &w->slowCount, &w->slowPos, w, tick);
  }
  CLS_STAT_FIGURES& f = w->figures;
  const u64* t = w->totals;
  f.kbDelivered = u32(t[kCLS_STAT_BYTES_DELIVERED] / 1024);
  f.kbSent = u32(t[kCLS_STAT_BYTES_SENT] / 1024);
  f.bytesWaitingIn = u32(waitingIn);
  f.bytesWaitingOut = u32(waitingOut);
  _RATES(w->fast, w->fastCount, w->fastPos, &f.fastBytesIn, &f.fastBytesOut, &f.fastMessagesIn, &f.fastPacketsOut);
  _RATES(w->slow, w->slowCount, w->slowPos, &f.slowBytesIn, &f.slowBytesOut, &f.slowMessagesIn, &f.slowPacketsOut);
  // Incoming, "before" counts the bytes as received (coded) and "after" the decoded (plain) ones.
  f.compressionIn = CLS_PAD_STAT_SAVING(t[kCLS_STAT_CODED_IN_AFTER], t[kCLS_STAT_CODED_IN_BEFORE]);
  f.compressionOut = CLS_PAD_STAT_SAVING(t[kCLS_STAT_CODED_OUT_BEFORE], t[kCLS_STAT_CODED_OUT_AFTER]);
  f.batchingIn = CLS_PAD_STAT_SAVING(t[kCLS_STAT_MESSAGES_DELIVERED] + t[kCLS_STAT_UNBATCHED_IN],
                                     t[kCLS_STAT_MESSAGES_DELIVERED]);
  // Without batching, every batched message would have been a packet of its own: 40 packets sent
  // plus 60 batched make 100 before and 40 after, a saving of 60 percent.
  f.batchingOut = CLS_PAD_STAT_SAVING(t[kCLS_STAT_PACKETS_SENT] + t[kCLS_STAT_BATCHED_OUT],
                                      t[kCLS_STAT_PACKETS_SENT]);
  if (w->window) {
    const QVUISERVICES* ui = _UI();
    // A hidden window skips only the drawing; totals and rings go on, so the figures are current
    // when it is shown again.
    if (ui->windowVisible && ui->windowVisible(w->window)) CLS_PAD_STAT_WIN_SHOW(w);
  }
}

void CLS_PAD_STAT_WIN_SHOW(CLS_PAD_STAT_WIN* w) {
  if (!w || !w->window) return;
  // Reads only figures already computed, so showing again does not disturb counters or rings.
  const CLS_STAT_FIGURES& f = w->figures;
  Str255 t;
  _LINE(t, {{"Delivered: ", f.kbDelivered}, {" KB   Sent: ", f.kbSent}});
  _APPEND(t, " KB");
  _SET_TEXT(w, kCLS_STAT_EL_TOTALS, t);
  _LINE(t, {{"Waiting: in ", f.bytesWaitingIn}, {" bytes, out ", f.bytesWaitingOut}});
  _APPEND(t, " bytes");
  _SET_TEXT(w, kCLS_STAT_EL_WAITING, t);
  // The periods in this label and the next one are fixed text. A change to the ring length, the
  // interval or kCLS_STAT_SLOW_EVERY has to be carried over by hand.
  _LINE(t, {{"5 s: in ", f.fastBytesIn}, {" B/s, out ", f.fastBytesOut}, {" B/s, ", f.fastMessagesIn},
            {" msg/s in, ", f.fastPacketsOut}});
  _APPEND(t, " pkt/s out");
  _SET_TEXT(w, kCLS_STAT_EL_FAST, t);
  _LINE(t, {{"75 s: in ", f.slowBytesIn}, {" B/s, out ", f.slowBytesOut}, {" B/s, ", f.slowMessagesIn},
            {" msg/s in, ", f.slowPacketsOut}});
  _APPEND(t, " pkt/s out");
  _SET_TEXT(w, kCLS_STAT_EL_SLOW, t);
  _LINE(t, {{"Batching saves: in ", f.batchingIn}, {" %, out ", f.batchingOut}});
  _APPEND(t, " %");
  _SET_TEXT(w, kCLS_STAT_EL_BATCHING, t);
  // The meters follow the fast ring; the slow rates appear as text only.
  _SET_METER(w, kCLS_STAT_EL_BYTES_IN, f.fastBytesIn);
  _SET_METER(w, kCLS_STAT_EL_BYTES_OUT, f.fastBytesOut);
  _SET_METER(w, kCLS_STAT_EL_MESSAGES_IN, f.fastMessagesIn);
  _SET_METER(w, kCLS_STAT_EL_PACKETS_OUT, f.fastPacketsOut);
  _SET_METER(w, kCLS_STAT_EL_COMPRESSION_IN, f.compressionIn);
  _SET_METER(w, kCLS_STAT_EL_COMPRESSION_OUT, f.compressionOut);
  // A lamp is a meter with just two states, lit while any bytes wait in that direction.
  _SET_METER(w, kCLS_STAT_EL_LAMP_IN, f.bytesWaitingIn ? 1 : 0);
  _SET_METER(w, kCLS_STAT_EL_LAMP_OUT, f.bytesWaitingOut ? 1 : 0);
  if (const QVUISERVICES* ui = _UI(); ui->windowRedraw) ui->windowRedraw(w->window);
}

u32 _CLS_PAD_STAT_WIN_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                           void* userData) {
  auto* w = static_cast<CLS_PAD_STAT_WIN*>(userData);
  // The window closed by the user ends the statistics: hook, lists and the server's reference go.
  if (message == kWM_DISPOSE && w && w->window == window) {
    w->window = nullptr;
    w->table = CLS_PAD_STAT_TABLE{};  // its tree went with the window
    CLS_PAD_STAT_WIN_KILL(w);
    return 0;
  }
  const QVUISERVICES* ui = _UI();
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

void _CLS_PAD_STAT_IDLE(void* refcon) {
  auto* w = static_cast<CLS_PAD_STAT_WIN*>(refcon);
  if (!w) return;
  const u32 now = OS_CLOCK_TICKS();
  // The signed difference holds across a wrap of the tick counter: with the next update at
  // 0xFFFFFFF0 and the clock at 5 it is 21, so the update is due.
  if (i32(now - w->nextUpdate) < 0) return;
  // Counted from now, not from the missed time, so a long pause is followed by one update instead
  // of a burst.
  w->nextUpdate = now + kCLS_STAT_INTERVAL;
  CLS_PAD_STAT_WIN_UPDATE(w);
}
