// The title generator device of the control-device drivers.
#pragma once

// Its settings record, kept in a device description's driver settings area.
typedef struct SctSettings SctSettings;

// Fills the default settings.
void SCT_DEFAULT_PREFS(SctSettings* settings);
