// The text viewer: texts (files of the record folder or buffers sent with the clip) shown one at
// a time in a read-only text field that the player lays over an element of a window given by the
// 'WIND' property. Every loaded text stays until its clip closes; the last selected one is shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/mem_buf.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "players/mpr_internal.h"
#include "players/mpr_streams.h"

namespace {

// The most a text may hold; a client's range beyond it is refused.
constexpr u64 kMAX_TEXT = 1u << 20;
// The text field's element: one past the window's own elements.
constexpr u16 kFIELD_ID = 0;

struct TextNode {
  u32 ref;
  std::string text;
};

struct TextViewer {
  MPR_DEV* player;
  std::vector<TextNode> texts;
  u32 selected;         // clip reference, 0 = none
  QVWIND* window;       // the output window, or none
  u16 field;            // the text field's element, 0 = none
  u16 index;            // the element it covers (0: the whole view)
};

TextViewer* _BLOCK(MPR_DEV* p) { return static_cast<TextViewer*>(p->driver); }

TextNode* _FIND(TextViewer* b, u32 ref) {
  for (TextNode& n : b->texts)
    if (n.ref == ref) return &n;
  return nullptr;
}

void _KILL_FIELD(TextViewer* b) {
  const QVUISERVICES* ui = QV_UI();
  if (b->field && b->window && ui->windRemoveItems) ui->windRemoveItems(b->window, b->field, u16(b->field + 1), 1);
  b->field = 0;
}

// The bytes [offset, offset + count) of the file; false when the range is not inside it or too
// large, or the file cannot be read.
bool _READ_RANGE(const QVFSSPEC* file, u64 offset, u64 count, std::string* out) {
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(file, &path)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const u64 size = ok ? u64(st.st_size) : 0;
  if (count == ~u64(0)) count = size - std::min(offset, size);
  ok = ok && offset <= size && count <= size - offset && count <= kMAX_TEXT;
  if (ok) {
    out->assign(count, '\0');
    u64 done = 0;
    while (ok && done < count) {
      const ssize_t n = pread(fd, out->data() + done, count - done, off_t(offset + done));
      ok = n > 0;
      if (ok) done += u64(n);
    }
  }
  close(fd);
  return ok;
}

}  // namespace

u8 _MPR_TEXT_SELECT(void* block, u32 ref) {
  auto* b = static_cast<TextViewer*>(block);
  TextNode* n = _FIND(b, ref);
  if (!n) return 0;
  b->selected = ref;
  const QVUISERVICES* ui = QV_UI();
  if (b->field && b->window) {
    if (ui->elementSetText) ui->elementSetText(b->window, b->field, reinterpret_cast<const u8*>(n->text.data()),
                                               u32(n->text.size()));
    const bool shown = ui->windowVisible && ui->windowVisible(b->window);
    const bool shared = ui->windowFlags && (ui->windowFlags(b->window) & 0x800000);
    if (shown && !shared && ui->elementSetVis) ui->elementSetVis(b->window, b->field, 1);
  }
  return 1;
}

u8 _MPR_TEXT_LOAD(void* block, MPR_OPENCLIP* c) {
  auto* b = static_cast<TextViewer*>(block);
  TextNode node{c->clipRef, {}};
  if (c->spec.flags & kCLIPSPEC_BUFFER) {
    const auto* buffer = static_cast<const MEMBUF*>(MPR_HANDLE_GET(c->spec.clipId, kMPR_HANDLE_BUFFER));
    if (!buffer || buffer->dataSize > kMAX_TEXT) return 0;
    if (buffer->data && buffer->dataSize) node.text.assign(static_cast<const char*>(buffer->data), buffer->dataSize);
  } else {
    QVFSSPEC file{};
    if (MPR_CLIENT_FILE(&c->spec, kMPR_CLIENT_READ, &file) != 0) return 0;
    // The range is a byte offset and count in the clip's in and out fields; in 64 bits, so that
    // no sum of them wraps.
    // A clip without a range shows the whole file.
    const bool ranged = c->spec.sel.flags & (kCLIPSEL_START | kCLIPSEL_END);
    u64 offset = SMPTE_WORD(c->spec.sel.start), count = SMPTE_WORD(c->spec.sel.end);
    if (!ranged) offset = 0, count = ~u64(0);
    if (!_READ_RANGE(&file, offset, count, &node.text)) return 0;
  }
  b->texts.push_back(std::move(node));
  if (!b->selected) _MPR_TEXT_SELECT(b, c->clipRef);
  return 1;
}

u8 _MPR_TEXT_UNLOAD(void* block, u32 ref) {
  auto* b = static_cast<TextViewer*>(block);
  TextNode* n = _FIND(b, ref);
  if (!n) return 0;
  if (b->selected == ref) {
    const QVUISERVICES* ui = QV_UI();
    if (b->field && b->window) {
      if (ui->elementSetText) ui->elementSetText(b->window, b->field, nullptr, 0);
      if (ui->elementSetVis) ui->elementSetVis(b->window, b->field, 0);
      if (ui->windowRedraw) ui->windowRedraw(b->window);
    }
    b->selected = 0;
  }
  b->texts.erase(b->texts.begin() + (n - b->texts.data()));
  return 1;
}

// The text field over the element (0: the view) of the window that the 'WIND' property names.
void _MPR_TEXT_OUTPUT(TextViewer* b, const PROP& prop) {
  _KILL_FIELD(b);
  b->window = static_cast<QVWIND*>(MPR_HANDLE_GET(prop.object, kMPR_HANDLE_WINDOW));
  const QVUISERVICES* ui = QV_UI();
  if (!b->window || !ui->elementAdd || !ui->textViewInit) return;
  b->index = prop.value >= 0 && prop.value < 65536 ? u16(prop.value) : 0;
  QVRECT area{};
  if (b->index) {
    if (!ui->elementGetPos || !ui->elementGetPos(b->window, b->index, &area)) return;
  } else {
    i16 width = 0, height = 0;
    if (!ui->viewSize || !ui->viewSize(b->window, &width, &height)) return;
    area = QVRECT{0, 0, height, width};
  }
  b->field = ui->elementAdd(b->window, kFIELD_ID, 1, &area);
  if (!b->field) return;
  Str255 font;
  QV_PSTR_FROM_C(font, "Monaco");
  const u16 size = area.right - area.left >= 360 ? 14 : 9;
  ui->textViewInit(b->window, b->field, font, size, 66, 1);
  if (ui->elementSetVis) ui->elementSetVis(b->window, b->field, 0);
  if (ui->focusChainAdd) ui->focusChainAdd(b->window, b->field);
  if (ui->elementSetProperty) ui->elementSetProperty(b->window, b->field, 45, 1);
  if (b->selected) _MPR_TEXT_SELECT(b, b->selected);
}

u32 _MPR_DEV_MAIN_TEXT(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* b = new (std::nothrow) TextViewer{};
      if (!b) return 0;
      b->player = p;
      p->driver = b;
      return 1;
    }
    case kMPR_SEL_KILL: {
      TextViewer* b = _BLOCK(p);
      if (!b) return 0;
      _KILL_FIELD(b);
      delete b;
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_DEFAULTS:
      return 1;
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_TEXT(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_TEXT(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0x80, desc->caps2 = 0x221, desc->caps3 = 0;
      desc->maxPlayClips = 99, desc->maxRecordClips = 0;
      std::memset(desc->playTypes, 0, sizeof desc->playTypes);
      const u32 types[] = {FOURCC("????"), FOURCC("PTXT"), FOURCC("WIRE"), FOURCC("TEXT")};
      std::memcpy(desc->playTypes, types, sizeof types);
      QV_PSTR_FROM_C(desc->label, "Text Viewer");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_TEXT(MPR_DEV* p, MPR_ACTION* a) {
  TextViewer* b = _BLOCK(p);
  if (!b) return 0;
  auto end = [&](i32 error) {
    _MPR_DEV_CONTROL_END(p, error, a->clipRef, nullptr, 0);
    return u8(1);
  };
  MPR_OPENCLIP* c = a->openClip;
  if (!c && a->cmd != kMPR_CLIPLIST && a->cmd != kMPR_SET_PROPS) return end(kMPR_ERR_NOT_OPEN);
  switch (a->cmd) {
    case kMPR_OPEN_PLAY:
      return end(_MPR_TEXT_LOAD(b, c) ? 0 : kMPR_ERR_SOUND);
    case kMPR_CLOSE_PLAY:
      return end(_MPR_TEXT_UNLOAD(b, c->clipRef) ? 0 : kMPR_ERR_SOUND);
    case kMPR_PLAY:
    case kMPR_STILL_CMD:
    case kMPR_SELECT:
      return end(_MPR_TEXT_SELECT(b, c->clipRef) ? 0 : kMPR_ERR_SOUND);
    case kMPR_SET_PROPS:
      if (a->props && MEM_GET_SIZE_PTR(a->props) >= sizeof(PROP) && a->props[0].code == FOURCC("WIND"))
        _MPR_TEXT_OUTPUT(b, a->props[0]);
      return end(0);
    default:
      return end(0);
  }
}
