// The sound channel: a sound player and recorder of the media layer.
#pragma once

// Fills a sound channel's default settings in a device description's driver settings area.
void SM_CHANNEL_PREFS_INIT(void* settings);
