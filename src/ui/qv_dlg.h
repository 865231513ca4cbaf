// Modal dialogs: a window made from a dialog template in the dialog layer, shown and run in a
// nested event loop until its hook (or the standard handler) ends it with a result.
//
// Without a display nobody can answer a dialog, so a dialog loop that has no presenter answers on
// its first turn (once a running UI script has ended) from "Dialog Answers.txt" in the settings
// folder: lines of a dialog template id, the element to hit and optionally a quoted text that the
// dialog's first static text must equal (alerts share one template). The hit runs the hook's own
// handling; element 0 or no line hits the cancel button, or ends the dialog with 0 without one; a
// dialog still open after that ends with 0. Every such answer is logged with the dialog's id.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"

struct QVWIND;

extern u16 gDLGRESULT;

// ---- dialogs ----
u8 QV_DLG_DO(u16 dlogId, u32 viewStyle, QVWINDHOOK hook, void* userData);
void QV_DLG_HANDLE(struct QVWIND* window);
void QV_DLG_DONE(struct QVWIND* window, u16 result);
i16 QV_DLG_GETRESULT();
u8 QV_DLG_DRAG();

// ---- the answers of dialogs nobody sees ----
typedef struct QVDLGANSWER {
  u16 dlogId;
  u16 element;          // 0: cancel
  bool hasText;
  std::string text;     // code-page characters
} QVDLGANSWER;

// Parses the answers file; lines that are not blank or comments ('#') and do not read as an answer
// are skipped and their numbers (from 1) listed in bad.
void QV_DLG_PARSE_ANSWERS(const u8* data, std::size_t size, std::vector<QVDLGANSWER>* answers,
                          std::vector<u32>* bad);
// Where the answers file is: "Dialog Answers.txt" in the settings folder ("" without one).
std::string QV_DLG_ANSWERS_PATH();
// A presenter that lets a user answer dialogs turns the policy off (1) or on again (0).
void QV_DLG_SET_PRESENTER(u8 present);
// While this answers nonzero (a UI script still has steps to run) the policy waits.
void QV_DLG_SET_SCRIPT_RUNNING(u8 (*running)());

// Tests and tools: a procedure that answers dialogs of one template in place of the policy. It is
// called on every loop turn of such a dialog with the turn number (from 0) until it answers
// nonzero; a dialog it leaves open then ends with 0. NULL removes it; id 0 removes every one.
typedef u8 (*QVDLGMODALPROC)(struct QVWIND* window, u32 turn, void* refcon);
void QV_DLG_ON_MODAL(u16 dlogId, QVDLGMODALPROC proc, void* refcon = nullptr);

// The window services' dialog entries.
u16 _QV_DLG_DO_SERVICE(u16 dlogId, u32 viewStyle, QVWINDHOOK hook, void* userData);
void _QV_DLG_DONE_SERVICE(void* window, u16 result);
