// Program resources over the resource store: the program's resource file is opened on first use,
// every resource is copied out and converted to host order, and the dialog-template search falls
// back on the bundles of the product family. Resource bytes are outside input: every length is
// checked before a field is read.
#include "framework/res.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "platform/os_folders.h"
#include "platform/os_res.h"

i16 gAPPHOMERES = 0;
Str255 gSTRINGBUF;
Str255 gSTRINGBUF2;

namespace {

// The other programs of the family whose bundles may hold a missing dialog template, then our own.
const char* const kBUNDLES[] = {"TAVIK Media Server", "TAVIK Database Server", "TAVIK Device Server"};
const char kDEFAULT_FILE[] = "TAVIK Device Server.qvr";

std::mutex gInitLock;
bool gTried = false;
bool gOpen = false;

typedef std::vector<u8> Bytes;

i16 _BE16(const u8* p) { return i16(u16((p[0] << 8) | p[1])); }

bool _LOOKUP(u32 type, i16 id, Bytes* out) {
  _RES_INIT();
  return OS_RES_GET(type, id, out);
}

void _RECT_FROM_BE(const u8* p, QVRECT* r) {
  r->top = _BE16(p);
  r->left = _BE16(p + 2);
  r->bottom = _BE16(p + 4);
  r->right = _BE16(p + 6);
}

std::string _HOME_DIR() {
  std::string dir;
  if (!OS_FOLDER_PATH(ap.homeFolder.volume, ap.homeFolder.folder, &dir)) return {};
  return dir;
}

// Makes bundle N's resource file current; false when there is none (a family program that is not
// installed beside us, the usual case) or when it cannot be opened (logged).
bool _USE_BUNDLE(const std::string& home, const char* name) {
  std::string path = home + "/" + name + ".app/Contents/Resources/" + name + ".rsrc";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  OS_RESFILE f = OS_RES_OPEN(path);
  if (!f) {
    Str255 text;
    QV_PSTR_FROM_C(text, path.c_str());
    QV_CORE_ERROR(reinterpret_cast<const u8*>("\x0COpenres fail"), 0, text);
    return false;
  }
  gAPPHOMERES = f;
  return true;
}

bool _FIND_DLOG(i16 id, Bytes* out) {
  if (_LOOKUP(FOURCC("DLOG"), id, out)) return true;
  std::string home = _HOME_DIR();
  if (home.empty()) return false;
  for (const char* name : kBUNDLES)
    if (_USE_BUNDLE(home, name) && OS_RES_GET(FOURCC("DLOG"), id, out)) return true;
  return false;
}

bool _FIND_DITL(i16 id, Bytes* out) {
  if (_LOOKUP(FOURCC("DITL"), id, out)) return true;
  if (!gAPPHOMERES || !OS_RES_USE(gAPPHOMERES)) return false;
  QV_CORE_ERROR(reinterpret_cast<const u8*>("\x0FUseResFile Used"), 0, nullptr);
  return OS_RES_GET(FOURCC("DITL"), id, out);
}

// bounds (8), proc id (2), visible, filler, close box, filler, refcon (4), item list id (2), title
void* _CONVERT_DLOG(const Bytes& d) {
  if (d.size() < 21) return nullptr;
  QVDLOG* t = static_cast<QVDLOG*>(MEM_NEW_PTR(sizeof(QVDLOG), kMEM_CLEAR));
  if (!t) return nullptr;
  _RECT_FROM_BE(d.data(), &t->bounds);
  t->itemsId = _BE16(d.data() + 18);
  std::size_t n = std::min<std::size_t>(d[20], d.size() - 21);
  t->title[0] = u8(n);
  std::memcpy(t->title + 1, d.data() + 21, n);
  return t;
}

void* _CONVERT_WORDS(const Bytes& d, u32 words) {
  if (d.size() < words * 2) return nullptr;
  i16* w = static_cast<i16*>(MEM_NEW_PTR(words * 2, kMEM_CLEAR));
  if (!w) return nullptr;
  for (u32 i = 0; i < words; ++i) w[i] = _BE16(d.data() + 2 * i);
  return w;
}

void* _CONVERT(u32 type, i16 id) {
  Bytes d;
  switch (type) {
    case FOURCC("DLOG"):
      return _FIND_DLOG(id, &d) ? _CONVERT_DLOG(d) : nullptr;
    case FOURCC("DITL"):
      return _FIND_DITL(id, &d) ? MAC_READ_DITL(d.data(), u32(d.size())) : nullptr;
    case FOURCC("GSSB"):
      return _LOOKUP(type, id, &d) ? _CONVERT_WORDS(d, 5) : nullptr;
    case FOURCC("NVRB"):
      return _LOOKUP(type, id, &d) ? _CONVERT_WORDS(d, 8) : nullptr;
    default:
      // TEXT and every other type: the bytes as they are (an empty resource makes no block).
      if (!_LOOKUP(type, id, &d)) return nullptr;
      return MEM_COPY_MEM(d.data(), u32(d.size()), kMEM_PTR);
  }
}

u16 _ITEM_KIND(u8 type, int* payload) {
  *payload = 1;
  switch (type) {
    case 4: return kDITL_BUTTON;
    case 5: return kDITL_CHECKBOX;
    case 6: return kDITL_RADIO;
    case 8: return kDITL_TEXT;
    // An edit item keeps its rectangle for the typed field its window makes there (as a static
    // text it would shrink to its sample text); its text stays the element's title.
    case 16: return kDITL_OTHER;
    case 7: *payload = 2; return kDITL_CONTROL;
    case 32: *payload = 2; return kDITL_ICON;
    case 64: *payload = 2; return kDITL_PICTURE;
    default: *payload = 0; return kDITL_OTHER;
  }
}

}  // namespace

bool _RES_INIT() {
  std::lock_guard<std::mutex> hold(gInitLock);
  if (gTried) return gOpen;
  gTried = true;
  std::string name = ap.resourceFile[0] ? std::string(reinterpret_cast<const char*>(ap.resourceFile + 1),
                                                      ap.resourceFile[0])
                                        : std::string(kDEFAULT_FILE);
  if (name.find('/') != std::string::npos) return false;
  for (const std::string& dir : OS_RES_SEARCH_DIRS()) {
    if (OS_RES_OPEN(dir + "/" + name)) {
      gOpen = true;
      break;
    }
  }
  return gOpen;
}

void _RES_KILL() {
  std::lock_guard<std::mutex> hold(gInitLock);
  OS_RES_CLOSE_ALL();
  gTried = false;
  gOpen = false;
  gAPPHOMERES = 0;
}

void* GET_RESOURCE(u32 type, i16 id) {
  void* block = _CONVERT(type, id);
  if (ap.hook) ap.hook(16, 0, std::intptr_t(type), 0, id, block);
  return block;
}

void DISPOSE_RESOURCE(void* block) { MEM_DISPOSE_PTR(&block); }

void QV_RES_RELEASE(i16, void* blockAddress) { MEM_DISPOSE_PTR(blockAddress); }

QVDITEM* MAC_READ_DITL(const void* list, u32 size) {
  const u8* p = static_cast<const u8*>(list);
  if (!p || size < 2) return nullptr;
  const i32 count = i32(_BE16(p)) + 1;
  QVDITEM* items = nullptr;
  u32 at = 2;
  for (i32 i = 0; i < count; ++i) {
    // placeholder (4), rectangle (8), type, length, data, padding to an even length
    if (size - at < 14) break;
    const u8* it = p + at;
    const u8 type = it[12], length = it[13];
    if (size - at - 14 < length) break;
    if (!MEM_DB_ADD_AT_END(&items, sizeof(QVDITEM), kMEM_CLEAR)) break;
    QVDITEM* d = MEM_DB_AT<QVDITEM>(items, MEM_DB_OBJCOUNT(items, sizeof(QVDITEM)) - 1);
    _RECT_FROM_BE(it + 4, &d->rect);
    int payload = 0;
    d->kind = _ITEM_KIND(type & 0x7F, &payload);
    d->enabled = (type & 0x80) ? 0 : 1;
    const u8* data = it + 14;
    if (payload == 1) {
      u8 n = length;
      if (n && data[n - 1] <= 8) --n;
      d->payload.text[0] = n;
      std::memcpy(d->payload.text + 1, data, n);
    } else if (payload == 2 && length >= 2) {
      d->payload.resId = _BE16(data);
    }
    at += 14u + length + (length & 1u);
    if (at > size) break;
  }
  return items;
}

void GET_IND_STRING(StringPtr target, i16 listId, i16 index) {
  if (!target) return;
  target[0] = 0;
  thread_local Bytes d;
  if (index < 1 || !_LOOKUP(FOURCC("STR#"), listId, &d) || d.size() < 2) return;
  const i32 count = u16((d[0] << 8) | d[1]);
  if (index > count) return;
  std::size_t at = 2;
  for (i32 i = 1; i < index; ++i) {
    if (at >= d.size()) return;
    at += 1u + d[at];
  }
  if (at >= d.size()) return;
  const std::size_t n = std::min<std::size_t>(d[at], d.size() - at - 1);
  target[0] = u8(n);
  std::memcpy(target + 1, d.data() + at + 1, n);
}

StringPtr GETRESSTR(i16 listId, i16 index) {
  GET_IND_STRING(gSTRINGBUF, listId, index);
  return gSTRINGBUF;
}

StringPtr GETRESSTR2(i16 listId, i16 index) {
  GET_IND_STRING(gSTRINGBUF2, listId, index);
  return gSTRINGBUF2;
}

QVCICON* GETCICON(i16 id) {
  Bytes d;
  if (!_LOOKUP(FOURCC("cicn"), id, &d) || d.size() < 8) return nullptr;
  QVRECT b;
  _RECT_FROM_BE(d.data(), &b);
  const i32 w = i32(b.right) - b.left, h = i32(b.bottom) - b.top;
  u32 count = 0;
  const std::size_t pixelBytes = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) * 4;
  const std::size_t maskRow = (std::size_t(std::max(w, 0)) + 7) / 8;
  const bool masked = w > 0 && h > 0 && d.size() == 8 + pixelBytes + maskRow * std::size_t(h);
  if (w > 0 && h > 0 && (d.size() == 8 + pixelBytes || masked)) count = u32(w * h);
  QVCICON* icon = static_cast<QVCICON*>(MEM_NEW_PTR(u32(sizeof(QVCICON) + count * 4), kMEM_CLEAR));
  if (!icon) return nullptr;
  icon->bounds = b;
  icon->pixelCount = count;
  for (u32 i = 0; i < count; ++i) {
    const u8* q = d.data() + 8 + 4 * i;
    icon->pixels[i] = (u32(q[0]) << 24) | (u32(q[1]) << 16) | (u32(q[2]) << 8) | q[3];
    if (masked) {
      // The 1-bit mask becomes the alpha byte: 255 where it is set, 0 where it is clear.
      const u32 x = i % u32(w), y = i / u32(w);
      const bool set = d[8 + pixelBytes + y * maskRow + x / 8] & (0x80 >> (x % 8));
      icon->pixels[i] = (icon->pixels[i] & 0x00FFFFFFu) | (set ? 0xFF000000u : 0);
    }
  }
  return icon;
}

QVCICON* GETCICON_EXT(i16 id, u8 none) { return none ? nullptr : GETCICON(id); }

void DISPOSECICON(QVCICON* icon) { MEM_DISPOSE_PTR(&icon); }

void GET_ICON_SIZE(const QVCICON* icon, i16* width, i16* height) {
  if (!icon) return;
  if (width) *width = i16(icon->bounds.right - icon->bounds.left);
  if (height) *height = i16(icon->bounds.bottom - icon->bounds.top);
}

void* GETPICTURE(i16 id) {
  Bytes d;
  if (!_LOOKUP(FOURCC("PICT"), id, &d) || d.size() < 10) return nullptr;
  return MEM_COPY_MEM(d.data(), u32(d.size()), kMEM_PTR);
}

void GETPICTURE_BOX(const void* picture, QVRECT* frame) {
  if (!picture || !frame || MEM_GET_SIZE_PTR(picture) < 10) return;
  _RECT_FROM_BE(static_cast<const u8*>(picture) + 2, frame);
}

void DISPOSEPICTURE(void* picture) { MEM_DISPOSE_PTR(&picture); }
