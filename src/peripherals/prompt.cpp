// The prompter back end without a renderer: no prompter is ever made, and every request on a
// missing prompter fails. Every entry but the settings goes to the table put in place, if any.
#include "peripherals/prompt.h"

#include <cstring>

#include "framework/str.h"

namespace {
const PROMPT_TABLE* gTABLE = nullptr;
}  // namespace
void PROMPT_SET_TABLE(const PROMPT_TABLE* table) { gTABLE = table; }
#define PROMPT_ROUTE(entry, ...) \
  if (gTABLE && gTABLE->entry) return gTABLE->entry(__VA_ARGS__)

void PROMPT_INIT_PREF(PromptSettings* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  prefs->type = 1;
  prefs->width = 720;
  prefs->height = 576;
  prefs->textSize = 80;
  prefs->margin = 40;
  QV_PSTR_FROM_C(prefs->font, "Arial", 31);
}

// The settings dialog comes with the dialog layer.
u8 PROMPT_EDIT_PREF(PromptSettings*) { return 0; }

PROMPT* PROMPT_NEW(ConstStringPtr name, const PromptSettings* prefs, PROMPT_HOOK hook, void* refcon) {
  PROMPT_ROUTE(create, name, prefs, hook, refcon);
  return nullptr;
}

void PROMPT_KILL(PROMPT** prompter) {
  if (gTABLE && gTABLE->kill) {
    gTABLE->kill(prompter);
    return;
  }
  if (prompter) *prompter = nullptr;
}

u32 PROMPT_IDLE(PROMPT* prompter) {
  PROMPT_ROUTE(idle, prompter);
  return 0;
}
u8 PROMPT_SET_OUTPUT(PROMPT* prompter, QVWIND* window, i16 index) {
  PROMPT_ROUTE(setOutput, prompter, window, index);
  return 0;
}
u8 PROMPT_FILE_LOAD(PROMPT* prompter, u32 reference, const QVFSSPEC* file) {
  PROMPT_ROUTE(load, prompter, reference, file);
  return 0;
}
u8 PROMPT_FILE_LOAD_FROM_BUF(PROMPT* prompter, u32 reference, const void* data, u32 size) {
  PROMPT_ROUTE(loadFromBuf, prompter, reference, data, size);
  return 0;
}
u8 PROMPT_FILE_SELECT(PROMPT* prompter, u32 reference) {
  PROMPT_ROUTE(select, prompter, reference);
  return 0;
}
u8 PROMPT_FILE_UNLOAD(PROMPT* prompter, u32 reference) {
  PROMPT_ROUTE(unload, prompter, reference);
  return 0;
}
u8 PROMPT_CONTROL(PROMPT* prompter, u16 command, const void* argument) {
  PROMPT_ROUTE(control, prompter, command, argument);
  return 0;
}
u8 PROMPT_GET_STATUS(PROMPT* prompter, SMPTERec* position, SMPTERec* length, u32* state) {
  PROMPT_ROUTE(getStatus, prompter, position, length, state);
  return 0;
}
