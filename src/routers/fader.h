// The automated fader device of the control-device drivers.
#pragma once

// Its settings record, kept in a device description's driver settings area.
typedef struct FaderSettings FaderSettings;

// Fills the default settings.
void FADER_DEFAULT_PREFS(FaderSettings* settings);
