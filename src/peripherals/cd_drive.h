// The CD drive layer under the CD back end (cd_audio.h): the machine's CD drives and CD images
// (os_cdrom.h) answer the back end's drive requests, and their audio plays by digital read-out on
// a sound output. A drive holding an audio disc appears as a locked volume named "Audio CD" (then
// "Audio CD 2" ...) whose root holds one 'trak' file per track, "Audio Track 01.aiff" and on, so
// that the back end finds and lists it as it finds a mounted audio CD; the files are kept in a
// folder of the program's own under the temporary folder and stand for the tracks only.
#pragma once

#include <string>

#include "framework/qv_types.h"

// Installs the drive layer (CD_AUDIO_SET_DRIVE) and mounts a volume for every drive that holds an
// audio disc; answers how many. Installing again looks at the drives afresh.
u16 CD_DRIVE_INSTALL();
// Unmounts the volumes, closes the drives and puts the back end's default back.
void CD_DRIVE_REMOVE();
// The sound output device the discs play on (empty: the registry's default).
void CD_DRIVE_SET_OUTPUT(const std::string& device);
