// File reception and same-machine delivery. Reception trusts nothing a peer says: the descriptor's
// name is checked before it names a file in our receiving folder, every chunk must belong to the
// file being received and fit the part sizes the descriptor announced, and a file that does not
// add up is deleted instead of being reported. Same-machine delivery keeps one listening socket
// per process and one connection per peer process; it runs on the main thread from its own hook.
#include "net/cls_pad_file.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/mem_crypt.h"
#include "framework/mem_huf.h"
#include "framework/mem_rle.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pad_stat.h"
#include "net/cls_server.h"
#include "platform/os_local.h"

namespace {

constexpr u32 kDESC = sizeof(CLS_FILE_DESC);
constexpr i16 kERR_NOT_FOUND = -108;
constexpr i16 kERR_PARAM = -50;

u32 _BE32(u32 v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}
u16 _BE16(u16 v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
  return v;
}

void _LOG(const char* text, i32 code, const char* detail) { QV_CORE_ERROR_C(text, code, detail); }

// ---- file reception ----

// Receptions under way in this process: two pipes never write one file at the same time.
std::vector<CLS_FILE_RECEPTION*>& _ACTIVE() {
  static std::vector<CLS_FILE_RECEPTION*> active;
  return active;
}

void _SET_ACTIVE(CLS_FILE_RECEPTION* r, bool on) {
  auto& a = _ACTIVE();
  a.erase(std::remove(a.begin(), a.end(), r), a.end());
  if (on) a.push_back(r);
}

bool _SAME_FILE(const QVFSSPEC& a, const QVFSSPEC& b) {
  return a.volume == b.volume && a.folder == b.folder && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

bool _IN_USE(const CLS_FILE_RECEPTION* self, const QVFSSPEC& dest) {
  for (CLS_FILE_RECEPTION* r : _ACTIVE())
    if (r != self && r->receiving && _SAME_FILE(r->destination, dest)) return true;
  return false;
}

// The progress window of a file arriving in several packets: string 1 of list 4561 in its box,
// the file's name as its title; its bar shows the packets taken of the count.
constexpr i16 kRECEPTION_TEXTS = 4561;

void _PROGRESS_OPEN(CLS_FILE_RECEPTION* r) {
  const QVUISERVICES* ui = QV_UI();
  if (r->progress || !ui->progressNew) return;
  Str255 text;
  GET_IND_STRING(text, kRECEPTION_TEXTS, 1);
  r->progress = ui->progressNew(text);
  if (r->progress && ui->progressSetWindowTitle) ui->progressSetWindowTitle(r->progress, r->desc.name);
  if (r->progress && ui->progressDraw) ui->progressDraw(r->progress, f32(r->expectedCount), f32(r->lastIndex));
}

void _PROGRESS_DRAW(CLS_FILE_RECEPTION* r) {
  if (r->progress && QV_UI()->progressDraw) QV_UI()->progressDraw(r->progress, f32(r->expectedCount), f32(r->lastIndex));
}

void _PROGRESS_CLOSE(CLS_FILE_RECEPTION* r) {
  void* progress = r->progress;
  r->progress = nullptr;
  if (progress && QV_UI()->progressKill) QV_UI()->progressKill(progress);
}

void _CLOSE_PARTS(CLS_FILE_RECEPTION* r) {
  if (r->dataRef) FT_W_CLOSE_EXTENDED(&r->dataRef, 0);
  if (r->resourceRef) FT_W_CLOSE_EXTENDED(&r->resourceRef, 0);
}

// Back to idle: receiving off, counters 0, extra data freed. The state block itself stays.
void _RESET(CLS_FILE_RECEPTION* r) {
  _CLOSE_PARTS(r);
  _PROGRESS_CLOSE(r);
  MEM_DISPOSE_PTR(&r->extra);
  r->extraSize = 0;
  r->receiving = 0;
  r->lastIndex = 0;
  r->expectedCount = 0;
  r->dataReceived = 0;
  r->resourceReceived = 0;
  r->resourceOpened = 0;
  _SET_ACTIVE(r, false);
}

// A file that will not arrive whole: closed, deleted, forgotten.
void _ABANDON(CLS_FILE_RECEPTION* r, const char* why) {
  if (!r->receiving && !r->dataRef && !r->resourceRef) return;
  if (why) _LOG(why, 0, "_CLS_PROCESS_PIPE_IN_FILE_PACKET");
  _CLOSE_PARTS(r);
  FT_DELETE(&r->destination);
  _RESET(r);
}

CLS_FILE_RECEPTION* _STATE(CLS_PIPE* pipe, bool make) {
  if (!pipe->fileTransfer && make)
    pipe->fileTransfer = MEM_NEW_PTR(sizeof(CLS_FILE_RECEPTION), kMEM_CLEAR);
  return static_cast<CLS_FILE_RECEPTION*>(pipe->fileTransfer);
}

u8 _ASK(CLS_FILE_HOOK hook, void* refcon, i16 event, const CLS_FILE_RECEPTION* r, CLS_PIPE* pipe) {
  if (!hook) return 0;
  // The hook gets a copy: what it does to it cannot send our writes or deletes anywhere else.
  QVFSSPEC file = r->destination;
  const u32 size = r->totalSize >= kDESC ? r->totalSize - kDESC : 0;
  return u8(hook(refcon, event, &file, r->code, size, pipe, r->extraSize, r->extra));
}

// The file is complete: the hook hears of it only when both parts hold exactly what the
// descriptor announced; answering false deletes it.
void _FINISH(CLS_FILE_RECEPTION* r, CLS_PIPE* pipe, CLS_FILE_HOOK hook, void* refcon) {
  _CLOSE_PARTS(r);
  _PROGRESS_CLOSE(r);
  if (r->dataReceived != r->desc.dataSize || r->resourceReceived != r->desc.resourceSize) {
    _ABANDON(r, "[PAD] Received file incomplete, deleted");
    return;
  }
  const u32 id = pipe->id;
  const QVFSSPEC dest = r->destination;
  r->receiving = 0;
  _SET_ACTIVE(r, false);
  const u8 keep = _ASK(hook, refcon, kCLS_FILE_RECEIVED, r, pipe);
  QVFSSPEC file = dest;
  if (!keep) FT_DELETE(&file);
  if (CLS_PIPE_FROM_ID(id) == pipe && pipe->fileTransfer == r) _RESET(r);
}

// The payload of a chunk, unscrambled and decoded, as a new block (*out NULL for none). False when
// it does not decode.
bool _CHUNK_DATA(CLS_PACKET* p, CLS_PIPE* pipe, void** out, u32* outSize) {
  *out = nullptr;
  *outSize = 0;
  const u32 n = p->h.chunkSize;
  u8* payload = CLS_PAD_PAYLOAD(p);
  if (p->h.flags & kCLS_PAD_F_SCRAMBLED) MEM_DECRYPT(payload, i32(n));
  const u32 coding = p->h.flags & (kCLS_PAD_F_RLE | kCLS_PAD_F_HUFFMAN);
  if (coding && n) {
    void* decoded = nullptr;
    u32 size = 0;
    const u32 r = (coding & kCLS_PAD_F_RLE) ? MEM_RLE_DECODE(payload, n, &decoded, &size)
                                            : MEM_HUF_DECODE(payload, n, &decoded, &size);
    if (r == kMEM_CODEC_DONE) {
      CLS_PAD_STAT_COMPRESSION(pipe, 0, n, size);
      *out = decoded;
      *outSize = size;
      return true;
    }
    MEM_DISPOSE_PTR(&decoded);
    if (r != kMEM_CODEC_NOT_CODED) return false;
  }
  if (!n) return true;
  void* copy = MEM_NEW_PTR(n, kMEM_PTR);
  if (!copy) return false;
  std::memcpy(copy, payload, n);
  *out = copy;
  *outSize = n;
  return true;
}

// A chunk of the file being received: same code, total and count, and a later index than the
// last one taken.
bool _BELONGS(const CLS_FILE_RECEPTION* r, const CLS_PACKET* p) {
  return r && r->receiving && p->h.code == r->code && p->h.totalSize == r->totalSize &&
         p->h.count == r->expectedCount && p->h.index > r->lastIndex && p->h.index <= r->expectedCount;
}

// Writes one chunk to the part it belongs to and finishes the file after its last packet.
void _TAKE_CHUNK(CLS_PACKET* p, CLS_PIPE* pipe, CLS_FILE_HOOK hook, void* refcon, bool resource) {
  CLS_FILE_RECEPTION* r = _STATE(pipe, false);
  if (!_BELONGS(r, p)) {
    MEM_DISPOSE_PTR(&p);
    return;
  }
  r->lastIndex = p->h.index;
  _PROGRESS_DRAW(r);
  const bool last = p->h.index == r->expectedCount;
  FTREF* ref = resource ? r->resourceRef : r->dataRef;
  if (!ref) {
    // The part could not be opened: this chunk is lost, and so is the file.
    MEM_DISPOSE_PTR(&p);
    _ABANDON(r, "[PAD] Received file part not open, deleted");
    return;
  }
  void* data = nullptr;
  u32 size = 0;
  const bool ok = _CHUNK_DATA(p, pipe, &data, &size);
  MEM_DISPOSE_PTR(&p);
  if (!ok) {
    _ABANDON(r, "[PAD] Received file chunk does not decode, deleted");
    return;
  }
  u32& received = resource ? r->resourceReceived : r->dataReceived;
  const u32 partSize = resource ? r->desc.resourceSize : r->desc.dataSize;
  if (size > partSize - received) {
    MEM_DISPOSE_PTR(&data);
    _ABANDON(r, "[PAD] Received file longer than announced, deleted");
    return;
  }
  const bool written = size == 0 || FT_W_WRITEOBJ(ref, size, data);
  MEM_DISPOSE_PTR(&data);
  if (!written) {
    _ABANDON(r, "[PAD] Received file could not be written, deleted");
    return;
  }
  received += size;
  CLS_PAD_STAT_PACK_DELIVERED(pipe, size);
  if (received == partSize) FT_W_CLOSE_EXTENDED(resource ? &r->resourceRef : &r->dataRef, 0);
  if (last) _FINISH(r, pipe, hook, refcon);
}

// ---- same-machine delivery ----

struct LOCAL_CONN {
  int fd;
  i32 pid;  // the process on the other end, as the kernel names it
};

struct LOCAL {
  int listenFd = -1;
  std::string path;
  u32 idleHook = 0;
  u32 exitHook = 0;
  std::vector<LOCAL_CONN> incoming;
  std::map<i32, int> outgoing;  // peer process -> connected socket
};

LOCAL& _L() {
  static LOCAL l;
  return l;
}

std::vector<u8>& _BUFFER() {
  static std::vector<u8> b(4 + kCLS_PAD_HEADER + 0x10000);
  return b;
}

bool _LOCAL_OPEN() {
  LOCAL& l = _L();
  if (l.listenFd >= 0) return true;
  if (!gCORE) return false;
  std::string path;
  if (!_CLS_PAD_LOCAL_PATH(i32(getpid()), &path)) return false;
  const int fd = OS_LOCAL_LISTEN(path);
  if (fd < 0) return false;
  l.idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLS_PAD_LOCAL_IDLE, nullptr, kQVHOOK_IDLE, "Same Machine", 1);
  l.exitHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_CLS_PAD_LOCAL_SHUTDOWN, nullptr, kQVHOOK_EXIT_BEFORE_UI,
                                                "Same Machine", 1);
  if (!l.idleHook) {
    OS_LOCAL_CLOSE(fd);
    ::unlink(path.c_str());
    if (l.exitHook) QV_CORE_HOOK_UNREGISTER(l.exitHook);
    l.exitHook = 0;
    return false;
  }
  l.listenFd = fd;
  l.path = path;
  return true;
}

// The connection to a peer process, made on first use: the socket, or the error (-EAGAIN: later).
int _PEER_SOCKET(i32 pid) {
  LOCAL& l = _L();
  auto it = l.outgoing.find(pid);
  if (it != l.outgoing.end()) return it->second;
  std::string path;
  if (!_CLS_PAD_LOCAL_PATH(pid, &path)) return -ENOENT;
  const int fd = OS_LOCAL_CONNECT(path);
  if (fd >= 0) l.outgoing[pid] = fd;
  return fd;
}

void _DROP_PEER(i32 pid) {
  LOCAL& l = _L();
  auto it = l.outgoing.find(pid);
  if (it == l.outgoing.end()) return;
  OS_LOCAL_CLOSE(it->second);
  l.outgoing.erase(it);
}

bool _IS_LOCAL_IP(u32 ip) {
  if ((ip >> 24) == 127) return true;
  if (!gCLS) return false;
  if (ip == gCLS->ip) return true;
  for (u16 i = 0; i < gCLS->addressCount && i < 20; ++i)
    if (gCLS->addresses[i] == ip) return true;
  return false;
}

CLS_SERVER* _SERVER_OF(const CLS_PIPE* pipe) {
  for (CLS_SERVER* s = gCLSSE; s; s = s->next)
    for (CLS_PIPE* p = s->pipes; p; p = p->next)
      if (p == pipe) return s;
  return nullptr;
}

// A server pipe switches to same-machine delivery when the client's configuration arrives; the
// client sends it over the socket already. Before the switch only that configuration is taken, and
// only while the connection has had no configuration yet, when the server offers same-machine
// delivery, when the connection comes from this machine, and when the configuration names the very
// process the kernel says sent it.
bool _MAY_SWITCH(CLS_PIPE* pipe, const CLS_SERVER* s, const u8* wire, u32 length, i32 sender) {
  if (!s || !s->settings.allowSameMachine || !CLS_PIPE_IS_OPEN(pipe)) return false;
  if (pipe->peerPlatform != 0 || pipe->peerHardware != 0 || !_IS_LOCAL_IP(pipe->peerIp)) return false;
  CLS_PACKET_HEADER h;
  std::memcpy(&h, wire, kCLS_PAD_HEADER);
  CLS_PAD_SWIXEL_HEADER(&h);
  // The configuration goes alone or first in a batch with the application configuration.
  if (h.code == kCLS_BATCH_CODE && (h.flags & kCLS_PAD_F_BATCH) && length >= 2 * kCLS_PAD_HEADER) {
    wire += kCLS_PAD_HEADER;
    length -= kCLS_PAD_HEADER;
    std::memcpy(&h, wire, kCLS_PAD_HEADER);
    CLS_PAD_SWIXEL_HEADER(&h);
  }
  if (h.code != kCLS_CONFIG_CODE || !(h.flags & kCLS_PAD_F_CONFIG) || h.chunkSize < sizeof(CLS_CONFIG) ||
      length < kCLS_PAD_HEADER + sizeof(CLS_CONFIG))
    return false;
  CLS_CONFIG c;
  std::memcpy(&c, wire + kCLS_PAD_HEADER, sizeof c);
  return c.processLow == u32(sender) && c.pipeId != 0;
}

}  // namespace

// ---- file reception ----

void CLS_FILE_DESC_SWIXEL(CLS_FILE_DESC* d) {
  if (!d) return;
  d->dataSize = _BE32(d->dataSize);
  d->resourceSize = _BE32(d->resourceSize);
  d->type = _BE32(d->type);
  d->creator = _BE32(d->creator);
  d->unused = _BE16(d->unused);
}

bool CLS_PAD_FILE_NAME_OK(ConstStringPtr name) {
  if (!name || name[0] == 0 || name[0] > kCLS_FILE_NAME_MAX) return false;
  const u8 n = name[0];
  for (u8 i = 1; i <= n; ++i)
    if (name[i] == '/' || name[i] == ':' || name[i] == 0) return false;
  if (n == 1 && name[1] == '.') return false;
  if (n == 2 && name[1] == '.' && name[2] == '.') return false;
  return true;
}

bool CLS_PAD_FILE_GET_FOLDER(QVFSSPEC* folder) {
  if (!folder) return false;
  Str255 sub;
  QV_PSTR_FROM_C(sub, kCLS_FILE_FOLDER);
  return FT_GET_SYSTEM_PATH(11, folder, sub);
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(CLS_PACKET* p, CLS_PIPE* pipe, CLS_FILE_HOOK hook, void* refcon) {
  if (!p || !pipe) {
    MEM_DISPOSE_PTR(&p);
    return;
  }
  CLS_FILE_RECEPTION* r = _STATE(pipe, true);
  if (!r) {
    MEM_DISPOSE_PTR(&p);
    return;
  }
  // A new descriptor ends whatever file was arriving on this pipe.
  _ABANDON(r, "[PAD] Received file abandoned for a new one, deleted");
  _RESET(r);
  const u32 n = p->h.chunkSize;
  if (n < kDESC) {
    _LOG("[PAD] File refused: descriptor too short", 0, "_CLS_PROCESS_PIPE_IN_FILE_PACKET_START");
    MEM_DISPOSE_PTR(&p);
    return;
  }
  u8* payload = CLS_PAD_PAYLOAD(p);
  if (p->h.flags & kCLS_PAD_F_SCRAMBLED) MEM_DECRYPT(payload, i32(n));
  std::memcpy(&r->desc, payload, kDESC);
  CLS_FILE_DESC_SWIXEL(&r->desc);
  if (n > kDESC) {
    r->extra = MEM_NEW_PTR(n - kDESC, kMEM_PTR);
    if (r->extra) {
      std::memcpy(r->extra, payload + kDESC, n - kDESC);
      r->extraSize = n - kDESC;
    }
  }
  r->code = p->h.code;
  r->totalSize = p->h.totalSize;
  r->expectedCount = p->h.count;
  MEM_DISPOSE_PTR(&p);
  if (!CLS_PAD_FILE_NAME_OK(r->desc.name)) {
    _LOG("[PAD] File refused: unusable name", 0, "_CLS_PROCESS_PIPE_IN_FILE_PACKET_START");
    _RESET(r);
    return;
  }
  QVFSSPEC folder{};
  if (!CLS_PAD_FILE_GET_FOLDER(&folder)) {
    _LOG("[PAD] File refused: no receiving folder", 0, "_CLS_PROCESS_PIPE_IN_FILE_PACKET_START");
    _RESET(r);
    return;
  }
  r->destination = QVFSSPEC{};
  r->destination.volume = folder.volume;
  r->destination.folder = folder.folder;
  std::memcpy(r->destination.name, r->desc.name, r->desc.name[0] + 1u);
  if (_IN_USE(r, r->destination)) {
    _LOG("[PAD] File refused: a file of that name is arriving", 0, "_CLS_PROCESS_PIPE_IN_FILE_PACKET_START");
    _RESET(r);
    return;
  }
  const u32 id = pipe->id;
  const u8 accepted = _ASK(hook, refcon, kCLS_FILE_OFFERED, r, pipe);
  if (CLS_PIPE_FROM_ID(id) != pipe || pipe->fileTransfer != r) return;
  if (!accepted) {
    _RESET(r);
    return;
  }
  QVFSSPEC dest = r->destination;
  if (!FT_W_OPEN_EXTENDED(&dest, r->desc.creator, r->desc.type, &r->dataRef, 0, 0)) {
    _RESET(r);
    return;
  }
  r->receiving = 1;
  r->lastIndex = 1;
  _SET_ACTIVE(r, true);
  if (r->expectedCount <= 1) {
    _FINISH(r, pipe, hook, refcon);
    return;
  }
  _PROGRESS_OPEN(r);
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(CLS_PACKET* p, CLS_PIPE* pipe, CLS_FILE_HOOK hook, void* refcon) {
  if (!p || !pipe) {
    MEM_DISPOSE_PTR(&p);
    return;
  }
  _TAKE_CHUNK(p, pipe, hook, refcon, false);
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(CLS_PACKET* p, CLS_PIPE* pipe, CLS_FILE_HOOK hook, void* refcon) {
  if (!p || !pipe) {
    MEM_DISPOSE_PTR(&p);
    return;
  }
  CLS_FILE_RECEPTION* r = _STATE(pipe, false);
  if (_BELONGS(r, p) && !r->resourceOpened) {
    // The data part is over once the resource part begins.
    if (r->dataRef) FT_W_CLOSE_EXTENDED(&r->dataRef, 0);
    r->resourceOpened = 1;
    r->resourceReceived = 0;
    QVFSSPEC dest = r->destination;
    FT_W_OPEN_EXTENDED(&dest, r->desc.creator, r->desc.type, &r->resourceRef, 1, 0);
  }
  _TAKE_CHUNK(p, pipe, hook, refcon, true);
}

void _CLS_PAD_FILE_CLEANUP(CLS_PIPE* pipe) {
  if (!pipe || !pipe->fileTransfer) return;
  auto* r = static_cast<CLS_FILE_RECEPTION*>(pipe->fileTransfer);
  _ABANDON(r, nullptr);
  _RESET(r);
  MEM_DISPOSE_PTR(&pipe->fileTransfer);
}

// ---- same-machine delivery ----

bool _CLS_PAD_LOCAL_PATH(i32 pid, std::string* path) {
  if (!path || pid <= 0) return false;
  QVFSSPEC data{};
  std::string dir;
  if (!FT_GET_SYSTEM_PATH(11, &data, nullptr) || !FT_SPEC_TO_HOST_PATH(&data, &dir)) return false;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  *path = dir + "CLS-" + std::to_string(pid) + ".sock";
  return path->size() <= OS_LOCAL_PATH_MAX();
}

bool _CLS_PAD_LOCAL_HANDLER_INSTALLED(u8 server) {
  if (server ? !gCLSSE : !gCLSC) return false;
  return _LOCAL_OPEN();
}

bool _CLS_PROCESS_PIPE_OUT_LOCAL(CLS_PIPE* pipe) {
  auto* p = pipe ? static_cast<CLS_PACKET*>(pipe->packetOut) : nullptr;
  if (!p) return false;
  if (pipe->peerPipeId == 0) {
    _LOG("Pipe is NULL", 0, "_CLS_PROCESS_PIPE_OUT_LOCAL");
    return true;
  }
  if (p->sendLength == 0) {
    _LOG("Size is NULL", 0, "_CLS_PROCESS_PIPE_OUT_LOCAL");
    return true;
  }
  // The whole wire image goes, also for a code-0 message, so that the receiver can check it.
  const u32 chunk = p->wireOrder ? _BE32(p->h.chunkSize) : p->h.chunkSize;
  std::memcpy(p->h.scratch + 8, &pipe->peerPipeId, 4);
  i32 pid = 0;
  std::memcpy(&pid, pipe->peerProcess, 4);
  const int fd = _PEER_SOCKET(pid);
  if (fd == -EAGAIN) return false;
  if (fd < 0) {
    _LOG("AESend", fd, "_CLS_PROCESS_PIPE_OUT_LOCAL");
    return true;
  }
  const u32 event = _BE32((pipe->flags & kCLS_PIPE_F_SERVER) ? kCLS_AE_TO_CLIENT : kCLS_AE_TO_SERVER);
  std::vector<u8>& b = _BUFFER();
  const u32 length = 4 + kCLS_PAD_HEADER + chunk;
  if (length > b.size()) {
    _LOG("AEPutParamPtr", kERR_PARAM, "_CLS_PROCESS_PIPE_OUT_LOCAL");
    return true;
  }
  std::memcpy(b.data(), &event, 4);
  std::memcpy(b.data() + 4, &p->h, kCLS_PAD_HEADER + chunk);
  const int r = OS_LOCAL_SEND(fd, b.data(), length);
  if (r == 0) return false;  // the peer's socket is full: the packet waits for the next pass
  if (r < 0) {
    _LOG("AESend", r, "_CLS_PROCESS_PIPE_OUT_LOCAL");
    _DROP_PEER(pid);
  }
  return true;
}

i16 _CLS_PAD_LOCAL_RECEIVE(i32 sender, const u8* m, u32 length) {
  if (!m || length < 4) return kERR_PARAM;
  u32 event;
  std::memcpy(&event, m, 4);
  event = _BE32(event);
  const bool toClient = event == kCLS_AE_TO_CLIENT;
  if (!toClient && event != kCLS_AE_TO_SERVER) return kERR_PARAM;
  const char* where = toClient ? "_CLS_CLIENT_AE" : "_CLS_SERVER_AE";
  const u8* wire = m + 4;
  const u32 n = length - 4;
  if (n < kCLS_PAD_HEADER) {
    _LOG("AE Error", kERR_PARAM, toClient ? "_CLS_CLIENT_AE - AEGetParamPtr" : "_CLS_SERVER_AE - AEGetParamPtr");
    return kERR_PARAM;
  }
  u32 pipeId;
  std::memcpy(&pipeId, wire + 8, 4);
  if (pipeId == 0) {
    _LOG("Pipe is NULL", 0, where);
    return kERR_NOT_FOUND;
  }
  CLS_PIPE* pipe = nullptr;
  CLS_DATA_HOOK dataHook = nullptr;
  CLS_FILE_HOOK fileHook = nullptr;
  void* refcon = nullptr;
  if (toClient) {
    for (CLS_CLIENT* c = gCLSC; c && !pipe; c = c->next) {
      if (!c->pipe || c->pipe->id != pipeId) continue;
      pipe = c->pipe;
      // As the client's own service pass does.
      dataHook = c->dataHook;
      fileHook = c->fileHook;
      refcon = c;
    }
  } else {
    CLS_PIPE* p = CLS_PIPE_FROM_ID(pipeId);
    if (CLS_SERVER* s = p ? _SERVER_OF(p) : nullptr) {
      pipe = p;
      dataHook = s->dataHook;
      fileHook = s->fileHook;
      refcon = s->refcon;
    }
  }
  // Only the peer recorded for the pipe may deliver to it; anyone else is no peer of ours.
  if (pipe) {
    i32 peer = 0;
    std::memcpy(&peer, pipe->peerProcess, 4);
    const bool sameMachine = pipe->flags & kCLS_PIPE_F_SAME_MACHINE;
    const bool ok = sameMachine ? peer == sender
                                : !toClient && _MAY_SWITCH(pipe, _SERVER_OF(pipe), wire, n, sender);
    if (!ok) pipe = nullptr;
  }
  if (!pipe) {
    if (toClient) _LOG("Client not Found", 0, where);
    return toClient ? kERR_NOT_FOUND : 0;
  }
  return _CLS_PAD_DISPATCH_AE(wire, n, pipe, dataHook, fileHook, refcon);
}

i16 _CLS_PAD_DISPATCH_AE(const u8* wire, u32 length, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook,
                         CLS_FILE_HOOK fileHook, void* refcon) {
  if (!wire || !pipe || length < kCLS_PAD_HEADER) return kERR_PARAM;
  CLS_PACKET_HEADER h;
  std::memcpy(&h, wire, kCLS_PAD_HEADER);
  CLS_PAD_SWIXEL_HEADER(&h);
  if (!CLS_PAD_HEADER_OK(pipe, &h) || h.chunkSize != length - kCLS_PAD_HEADER) {
    Str255 text, detail;
    QV_PSTR_FROM_C(text, "PAD Input error (Missed data)");
    QV_PSTR_FROM_C(detail, "_CLS_PAD_DISPATCH_AE");
    QV_CORE_DEBUG(text, -3000, detail, wire, kCLS_PAD_HEADER);
    return kERR_PARAM;
  }
  CLS_PACKET* p = CLS_PAD_NEW_PACKET(h.chunkSize);
  if (!p) return kERR_NOT_FOUND;
  std::memcpy(&p->h, &h, kCLS_PAD_HEADER);
  std::memset(p->h.scratch, 0, sizeof p->h.scratch);
  if (h.chunkSize) std::memcpy(CLS_PAD_PAYLOAD(p), wire + kCLS_PAD_HEADER, h.chunkSize);
  p->pipe = pipe;
  p->received = kCLS_PAD_HEADER + h.chunkSize;
  CLS_PIPE_SET_WORK_MARK(pipe);
  QV_CORE_YIELD_NO_SLEEP();
  _CLS_PROCESS_PIPE_IN_COMPLETE(p, pipe, dataHook, fileHook, refcon);
  return 0;
}

void _CLS_PAD_LOCAL_IDLE(void*) {
  LOCAL& l = _L();
  if (l.listenFd < 0) return;
  if (!gCLSC && !gCLSSE) {
    // The last endpoint is gone: nobody here takes deliveries any more.
    _CLS_PAD_LOCAL_SHUTDOWN(nullptr);
    return;
  }
  for (;;) {
    i32 pid = 0;
    const int fd = OS_LOCAL_ACCEPT(l.listenFd, &pid);
    if (fd < 0) break;
    l.incoming.push_back(LOCAL_CONN{fd, pid});
  }
  std::vector<u8>& b = _BUFFER();
  // A bounded number of packets per connection and pass, so that one busy peer cannot hold the
  // main loop; whatever is left waits for the next pass.
  constexpr int kPER_PASS = 64;
  for (size_t i = 0; i < l.incoming.size();) {
    const LOCAL_CONN c = l.incoming[i];
    bool closed = false;
    for (int k = 0; k < kPER_PASS; ++k) {
      const long n = OS_LOCAL_RECV(c.fd, b.data(), b.size());
      if (n == -EAGAIN) break;
      if (n == -EMSGSIZE) {
        _LOG("AE Error", kERR_PARAM, "_CLS_PAD_LOCAL_IDLE");
        continue;
      }
      if (n <= 0) {
        closed = true;
        break;
      }
      _CLS_PAD_LOCAL_RECEIVE(c.pid, b.data(), u32(n));
      if (l.listenFd < 0) return;  // shut down from inside a hook
      if (k == kPER_PASS - 1) QV_CORE_YIELD_NO_SLEEP();
    }
    if (closed) {
      OS_LOCAL_CLOSE(c.fd);
      l.incoming.erase(l.incoming.begin() + long(i));
    } else {
      ++i;
    }
  }
}

void _CLS_PAD_LOCAL_SHUTDOWN(void*) {
  LOCAL& l = _L();
  for (const LOCAL_CONN& c : l.incoming) OS_LOCAL_CLOSE(c.fd);
  l.incoming.clear();
  for (auto& [pid, fd] : l.outgoing) OS_LOCAL_CLOSE(fd);
  l.outgoing.clear();
  if (l.listenFd >= 0) {
    OS_LOCAL_CLOSE(l.listenFd);
    ::unlink(l.path.c_str());
  }
  l.listenFd = -1;
  l.path.clear();
  if (gCORE) {
    if (l.idleHook) QV_CORE_HOOK_UNREGISTER(l.idleHook);
    if (l.exitHook) QV_CORE_HOOK_UNREGISTER(l.exitHook);
  }
  l.idleHook = 0;
  l.exitHook = 0;
}
