// The file picker's controls: the row views, pop-ups, name field and name prompt the window
// layer's file picker works with, handed to it as its controls table. Main thread only.
#pragma once

// Hands the table to the file picker (idempotent); N_CONTROLS_INSTALL calls it.
void N_FP_INSTALL();
