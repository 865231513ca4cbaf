// The GPI/GPO port device of the control-device drivers.
#pragma once

// Its settings record, kept in a device description's driver settings area.
typedef struct IoportSettings IoportSettings;

// Fills the default settings.
void IOPORT_DEFAULT_PREFS(IoportSettings* settings);
