// Styled text reaches the text engine from the clipboard and from drags: any bytes as a 'styl'
// scrap for a text, then any keys, clicks, selections and edits on the result, drawn on a small
// surface. The runs and lines must stay well formed and every access inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_clipboard.h"
#include "platform/os_textedit.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr std::uint32_t kTEXT = 0x54455854;
constexpr std::uint32_t kSTYL = 0x7374796C;
constexpr OS_RECT kVIEW{0, 0, 48, 64};

OS_SURFACE* gPORT = nullptr;

struct Reader {
  const std::uint8_t* p;
  std::size_t left;
  std::uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
};

// The input: a text (a length byte and the bytes), a scrap (a big-endian u16 length and the
// bytes), then operations of one byte each with their arguments.
std::vector<std::uint8_t> Input(const std::string& text, const std::vector<std::uint8_t>& scrap,
                                const std::vector<std::uint8_t>& ops) {
  std::vector<std::uint8_t> out{std::uint8_t(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(std::uint8_t(scrap.size() >> 8));
  out.push_back(std::uint8_t(scrap.size()));
  out.insert(out.end(), scrap.begin(), scrap.end());
  out.insert(out.end(), ops.begin(), ops.end());
  return out;
}

void MakeSeeds() {
  const OS_TE_STYLE plain{0, 0, 12, {0, 0, 0}}, big{0, 1, 24, {65535, 0, 0}};
  OS_TEXTEDIT* te = OS_TE_NEW(kVIEW, kVIEW, plain);
  const std::string text = "two runs of text\rand a second line";
  OS_TE_SET_TEXT(te, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  OS_TE_SET_STYLE(te, 4, 8, kOS_TE_ALL, &big, false);
  const std::vector<std::uint8_t> scrap = OS_TE_STYLE_SCRAP(te, 0, std::int32_t(text.size()));
  OS_TE_DISPOSE(te);
  FUZZ_SEED("two-runs", Input(text, scrap, {}));
  // keys (typing, backspace, arrows, return), a click and a drag, cut and styled paste
  FUZZ_SEED("edits", Input(text, scrap, {0, 'x', 0, 8, 0, 28, 0, 31, 0, 13, 1, 20, 30, 0, 2, 3, 9, 3, 5, 7}));
  FUZZ_SEED("plain", Input("no styles here", {}, {2, 0, 4, 4, 5, 6, 3, 7}));
}

bool Sane(const OS_TEXTEDIT* te) {
  const std::int32_t len = std::int32_t(te->text.size());
  if (te->runs.empty() || te->runs[0].start != 0 || te->lines.empty() || te->lines[0].start != 0) return false;
  for (std::size_t i = 1; i < te->runs.size(); ++i)
    if (te->runs[i].start <= te->runs[i - 1].start || te->runs[i].start >= len) return false;
  for (std::size_t i = 1; i < te->lines.size(); ++i)
    if (te->lines[i].start < te->lines[i - 1].start || te->lines[i].start > len) return false;
  return te->selStart >= 0 && te->selStart <= te->selEnd && te->selEnd <= len;
}

struct Drag {
  Reader* in;
  int moves;
  static bool Mouse(void* refcon, OS_POINT* p) {
    Drag* d = static_cast<Drag*>(refcon);
    *p = {std::int16_t(d->in->Byte() % 64), std::int16_t(d->in->Byte() % 80)};
    return --d->moves > 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(MakeSeeds);
  gPORT = OS_SURF_NEW(64, 48, 32);
  return gPORT ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::size_t n = in.Byte();
  std::vector<std::uint8_t> text;
  for (std::size_t i = 0; i < n && in.left; ++i) text.push_back(in.Byte());
  const std::size_t m = std::size_t(in.Byte()) << 8 | in.Byte();
  std::vector<std::uint8_t> scrap;
  for (std::size_t i = 0; i < m && in.left; ++i) scrap.push_back(in.Byte());

  OS_SURF_SET_PORT(gPORT, nullptr);
  OS_TEXTEDIT* te = OS_TE_NEW(kVIEW, kVIEW, OS_TE_STYLE{0, 0, 12, {0, 0, 0}});
  if (!te) return 0;
  std::vector<OS_TE_RUN> runs;
  if (OS_TE_READ_STYLE_SCRAP(scrap.data(), scrap.size(), text.size(), &runs)) {
    // the box font for every run: the reader is what is fuzzed, not the font engine's glyph cache
    for (OS_TE_RUN& r : runs) r.style.font = 0;
    if (!text.empty() && !OS_TE_INSERT_STYLED(te, text.data(), text.size(), runs)) std::abort();
  } else if (!text.empty()) {
    OS_TE_INSERT(te, text.data(), text.size());
  }
  // the same scrap on the clipboard for the styled paste, its fonts the box font as above
  for (std::size_t i = 0; scrap.size() >= 2 && 2 + i * 20 + 10 <= scrap.size(); ++i) scrap[2 + i * 20 + 8] = scrap[2 + i * 20 + 9] = 0;
  OS_CLIP_CLEAR();
  OS_CLIP_PUT(kTEXT, text.data(), text.size());
  OS_CLIP_PUT(kSTYL, scrap.data(), scrap.size());
  OS_TE_ACTIVATE(te);
  OS_TE_AUTO_VIEW(te, (size & 1) != 0);
  while (in.left) {
    switch (in.Byte() % 8) {
      case 0: {
        const std::uint8_t k = in.Byte();
        OS_TE_KEY(te, k < 8 ? std::uint16_t(28 + k % 4) : k == 8 ? std::uint16_t(0xFFF1) : k);
        break;
      }
      case 1: {
        const OS_POINT p{std::int16_t(in.Byte() % 64), std::int16_t(in.Byte() % 80)};
        Drag d{&in, in.Byte() % 4};
        OS_TE_CLICK(te, p, (p.h & 1) != 0, Drag::Mouse, &d);
        break;
      }
      case 2: {
        const std::int32_t a = in.Byte(), b = in.Byte();
        OS_TE_SET_SELECT(te, a, b);
        break;
      }
      case 3: OS_TE_CUT(te); break;
      case 4: OS_TE_COPY(te); break;
      case 5: OS_TE_STYLE_PASTE(te); break;
      case 6: {
        const OS_TE_STYLE s{0, in.Byte(), std::uint16_t(1 + in.Byte() % 40), {65535, 0, 0}};
        OS_TE_SET_STYLE(te, te->selStart, te->selEnd, std::uint16_t(in.Byte() % 16), &s, true);
        break;
      }
      default: {
        OS_REGION region;
        OS_TE_HILITE_REGION(te, &region);
        OS_TE_SCROLL(te, 0, std::int16_t(std::int8_t(in.Byte())));
        OS_TE_UPDATE(te, kVIEW);
        OS_TE_IDLE(te);
        break;
      }
    }
    if (!Sane(te)) std::abort();
  }
  OS_TE_DISPOSE(te);
  OS_CLIP_CLEAR();
  OS_SURF_SET_PORT(nullptr, nullptr);
  return 0;
}
