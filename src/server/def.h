// The format tables live in the media layer, below the players and the media-file object that
// use them; the device server keeps including them by this name.
#pragma once

#include "media/def.h"
