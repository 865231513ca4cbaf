// The movie layer's start.
#pragma once

#include "framework/qv_types.h"

void QT_INIT();
u8 QT_INSTALLED();  // non-zero once the movie layer runs
