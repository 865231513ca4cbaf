// Under-monitor display outputs and their shared connections. A connection keeps the message
// being written in its own buffer until the pipe reports the write done, and the messages that
// came meanwhile in a queue behind it.
#include "clock/umd.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core.h"

// Shared by the outputs that name its address and owned by the list. The buffer must outlive the
// write, so the pipe is killed before this is deleted.
struct UMD_CONNECTION {
  UMD_CONNECTION* next;       // the connection list gUMDRVRSCONNEXION
  Str255 buffer;              // the message being written (length-prefixed)
  CLS_ADR address;
  CLS_PIPE* pipe;
  CLS_PIPE* pipes;            // the list the one pipe lives in
  bool writing;               // buffer is in the pipe
  std::deque<std::string> queue;
};

UMD* gUMDRVRS = nullptr;
UMD_CONNECTION* gUMDRVRSCONNEXION = nullptr;

namespace {

// 0 while no idle hook is registered; one hook serves all connections.
u32 gHook = 0;

void _PIPE_STATUS(CLS_PIPE*, i16, void*) {}  // the pipe's own idle deals with its errors

// Writes the next message when the one before has gone.
void _PUMP(UMD_CONNECTION* c) {
  if (!c->pipe) return;
  // Until the write is done the pipe may still read from buffer, so neither it nor the queue is
  // touched.
  if (c->writing && !CLS_PIPE_IS_WRITE_DONE(c->pipe)) return;
  c->writing = false;
  if (c->queue.empty()) return;
  // Copied before the pop, which destroys the front element. Its size fits the length byte because
  // UMD_TXD takes it from one.
  const std::string m = c->queue.front();
  c->queue.pop_front();
  c->buffer[0] = u8(m.size());
  std::memcpy(c->buffer + 1, m.data(), m.size());
  u16 length = c->buffer[0];
  // If the write is refused, writing stays false and the next call goes on with the message after
  // this one.
  c->writing = CLS_PIPE_WRITE(c->pipe, c->buffer + 1, &length);
}

UMD_CONNECTION* _CONNECTION_FOR(const CLS_ADR& address) {
  for (UMD_CONNECTION* c = gUMDRVRSCONNEXION; c; c = c->next)
    if (CLS_ADR_COMPARE(&c->address, &address)) return c;
  auto* c = new (std::nothrow) UMD_CONNECTION{};
  if (!c) return nullptr;
  c->address = address;  // as the outputs name it: the open fills in its own copy
  CLS_ADR open = address;
  c->pipe = CLS_PIPE_NEW_AND_OPEN(&c->pipes, _PIPE_STATUS, c, &open);
  // Linked into the list only once the pipe exists, so a failed open leaves nothing behind and a
  // later output with this address tries again.
  if (!c->pipe) {
    delete c;
    return nullptr;
  }
  c->next = gUMDRVRSCONNEXION;
  gUMDRVRSCONNEXION = c;
  return c;
}

// Takes each connection off the list before freeing it; messages still queued go with it. Setting
// gHook to 0 lets the next UMD_NEW register the hook again.
void _CLOSE_ALL() {
  while (UMD_CONNECTION* c = gUMDRVRSCONNEXION) {
    gUMDRVRSCONNEXION = c->next;
    if (c->pipe) CLS_PIPE_KILL(c->pipe, &c->pipes);
    delete c;
  }
  if (gHook) QV_CORE_HOOK_UNREGISTER(gHook);
  gHook = 0;
}

// Cuts at 255 bytes, the most a length byte can hold.
bool _SEND(UMD* u, const std::string& message) {
  u8 text[256];
  text[0] = u8(message.size() > 255 ? 255 : message.size());
  std::memcpy(text + 1, message.data(), text[0]);
  return UMD_TXD(u, text);
}

}  // namespace

void _UMD_IDLE_ALL(void*) {
  for (UMD_CONNECTION* c = gUMDRVRSCONNEXION; c; c = c->next) {
    // The pipe works first, so a write it finishes now makes room for the next message in the same
    // pass.
    if (c->pipe) CLS_PIPE_IDLE(c->pipe);
    _PUMP(c);
  }
}

UMD* UMD_NEW(const UmdSettings* settings) {
  if (!settings) return nullptr;
  auto* u = static_cast<UMD*>(MEM_NEW_PTR(sizeof(UMD), kMEM_CLEAR));
  if (!u) return nullptr;
  u->settings = *settings;
  // A failed open still yields an output: its connection stays NULL and UMD_TXD answers false for
  // it.
  if (u->settings.kind != kUMD_NONE) u->connection = _CONNECTION_FOR(u->settings.address);
  if (!gHook) gHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_UMD_IDLE_ALL, nullptr, kQVHOOK_IDLE, "UMD", 1);
  u->next = nullptr;
  u->prev = nullptr;
  // Walks to the last next pointer, which is the list head itself when the list is empty, so new
  // outputs go to the end.
  UMD** at = &gUMDRVRS;
  UMD* last = nullptr;
  while (*at) last = *at, at = &(*at)->next;
  u->prev = last;
  *at = u;
  return u;
}

void UMD_KILL(UMD** umd) {
  if (!umd || !*umd) return;
  UMD* u = *umd;
  if (u->prev) u->prev->next = u->next;
  else gUMDRVRS = u->next;
  if (u->next) u->next->prev = u->prev;
  MEM_DISPOSE_PTR(umd);
  *umd = nullptr;
  // Connections are not counted per output: one that no output names any more stays open until the
  // whole list is empty.
  if (!gUMDRVRS) _CLOSE_ALL();
}

void UMD_INIT_PREFS(UmdSettings* settings) {
  if (!settings) return;
  std::memset(settings, 0, sizeof *settings);
  CLS_ADR_INIT(&settings->address);
  settings->kind = kUMD_NONE;
}

bool UMD_EDIT_PREFS(UmdSettings* settings) {
  if (!settings) return false;
  // The dialog edits a copy, so a cancel leaves the settings alone. Outputs already made hold
  // their own settings and do not change.
  CLS_ADR address = settings->address;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Select UMD Connection");
  if (!CLS_SELECT_HOST(&address, prompt)) return false;
  settings->address = address;
  settings->kind = address.kind == kCLS_ADR_TCPIP ? kUMD_TIMECODE : kUMD_TEXT;
  return true;
}

bool UMD_TXD(UMD* u, const u8* text) {
  if (!u || !text || !u->connection || !u->connection->pipe) return false;
  // The text is copied, so the caller may reuse its buffer at once. True means queued, not yet
  // sent.
  u->connection->queue.emplace_back(reinterpret_cast<const char*>(text + 1), text[0]);
  _PUMP(u->connection);
  return true;
}

bool UMD_SET_PROPERTY(UMD* u, u16 property, void* value) {
  if (!u || !value) return false;
  if (property == kUMD_PROP_TEXT) {
    if (u->settings.kind != kUMD_TEXT) return true;
    const u8* p = static_cast<const u8*>(value);
    // Cut or padded with spaces to exactly eight characters, so CAM1 goes out with four spaces
    // after it and the message is 14 bytes long.
    std::string text(reinterpret_cast<const char*>(p + 1), p[0] < 8 ? p[0] : 8);
    text.resize(8, ' ');
    _SEND(u, "ZD001" + text + "\r");
    return true;
  }
  if (property == kUMD_PROP_TIMECODE) {
    if (u->settings.kind != kUMD_TIMECODE) return true;
    const u8* t = static_cast<const u8*>(value);
    char code[32];
    // The remainders hold each field to two digits, so the length is fixed: 10, 11, 12, 5 gives
    // U10111205 and a CR.
    std::snprintf(code, sizeof code, "U%02u%02u%02u%02u\r", t[0] % 100u, t[1] % 100u, t[2] % 100u, t[3] % 100u);
    // The opening g travels in the same message as the first code, so no other output's message
    // can come between them. The flag is set only once that is queued, so a failed attempt sends
    // it again.
    const std::string m = u->timeCodeStarted ? "" : "g\r";
    if (_SEND(u, m + code)) u->timeCodeStarted = 1;
    return true;
  }
  return false;
}

bool UMD_GET_PROPERTY(UMD* u, u16 property, u16* value) {
  if (!u || !value || property != kUMD_PROP_WIDTH) return false;
  *value = 8;
  return true;
}
