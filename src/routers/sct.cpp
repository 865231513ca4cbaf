// The title generator device. Its driver is not built yet: no titler can be made (SCT_NEW answers
// NULL), so a titler device does not open; the default settings write nothing and the dialog and
// panel answer headless. The driver module replaces these bodies; its callers stay as they are.
#include "routers/sct.h"

namespace {
#ifdef TAVIK_TEST_SEAMS
const SctFake* gFake = nullptr;
#define SCT_FAKE(fn, ...) \
  if (gFake && gFake->fn) return gFake->fn(__VA_ARGS__)
#else
#define SCT_FAKE(fn, ...)
#endif
}  // namespace

void SCT_DEFAULT_PREFS(SctSettings*) {}

SctDevice* SCT_NEW([[maybe_unused]] ConstStringPtr name, [[maybe_unused]] SctSettings* settings,
                   [[maybe_unused]] SctHook hook, [[maybe_unused]] void* refcon) {
  SCT_FAKE(makeNew, name, settings, hook, refcon);
  return nullptr;
}

u16 SCT_DISPOSE(SctDevice** titler) {
  SCT_FAKE(dispose, titler);
  if (!titler || !*titler) return 0;
  *titler = nullptr;
  return 1;
}

i16 SCT_IDLE([[maybe_unused]] SctDevice* titler) {
  SCT_FAKE(idle, titler);
  return 0;
}

u16 SCT_GET_INFO([[maybe_unused]] SctDevice* titler, [[maybe_unused]] SctInfo* info) {
  SCT_FAKE(getInfo, titler, info);
  return 0;
}

bool SCT_SET_TEXT([[maybe_unused]] SctDevice* titler, [[maybe_unused]] ConstStringPtr text,
                  [[maybe_unused]] u16 column, [[maybe_unused]] u16 row) {
  SCT_FAKE(setText, titler, text, column, row);
  return false;
}

bool SCT_PREFS([[maybe_unused]] SctSettings* settings) {
  SCT_FAKE(prefs, settings);
  return false;
}

void* SCT_PANEL_ATTACH(SctDevice*) { return nullptr; }
void SCT_PANEL_DETTACH(SctDevice*) {}

#ifdef TAVIK_TEST_SEAMS
void SCT_TEST_FAKE(const SctFake* fake) { gFake = fake; }
#endif
