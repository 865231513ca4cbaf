// The Rudodud router device of the control-device drivers.
#pragma once

// Its settings record, kept in a device description's driver settings area.
typedef struct MtrxSettings MtrxSettings;

// Fills the default settings.
void MTRX_DEFAULT_PREFS(MtrxSettings* settings);
