// Timed events and the time lock: commands due at a time of day, after a delay or on a player's
// time code, and the program's clock kept in step with a time source.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_pipe.h"

typedef struct PPDIALOG PPDIALOG;

void TIM_INIT();
void TIM_KILL();
// Runs the events that are due; true when the list of timed events changed.
bool TIM_TIME();
// Offers a client message to the time lock (the time request -2); true when it took it.
bool TIM_LOCK_HANDLE_SERVER_MESSAGE(u32 code, void* data, u32 size, CLS_PIPE* pipe);
// Adds the time lock's settings panel.
void TIM_APPEND_PREFS(PPDIALOG* dialog);
