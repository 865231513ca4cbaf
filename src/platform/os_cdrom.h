// Audio CDs in the machine's drives through libcdio, and CD images (a CUE sheet with its BIN file)
// through libcdio's image driver, which the same code reads as a drive. A disc's audio is played
// by digital read-out: a thread reads its sectors through libcdio's paranoia reader and plays them
// on a sound output channel (os_sound.h) as 44.1 kHz 16-bit stereo, 75 sectors a second.
// Addresses are logical sectors (LSN, 0 at the first track of a pressed disc; the disc time is
// LSN + 150 in 75ths of a second).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The drives: every CD drive libcdio finds; or, once images are set (OS_CDROM_SET_IMAGES, or the
// variable TAVIK_CD_IMAGES, a colon-separated list of CUE sheets, which may be empty), those images
// alone and no real drive.
std::vector<std::string> OS_CDROM_DRIVES();
void OS_CDROM_SET_IMAGES(const std::vector<std::string>& cueSheets);

typedef struct OS_CDROM_TOC {
  int first = 0, last = 0;
  std::vector<std::int32_t> starts;  // start LSN of tracks first..last
  std::int32_t leadOut = 0;          // LSN of the lead-out
  std::vector<bool> audio;           // whether each track is audio
} OS_CDROM_TOC;

// Tray states.
enum : int { kOS_CDROM_TRAY_CLOSED = 0, kOS_CDROM_TRAY_OPEN = 1, kOS_CDROM_TRAY_UNKNOWN = 2 };

struct OS_CDROM;
// A drive by its name in the list; NULL for none. Opening reads nothing.
OS_CDROM* OS_CDROM_OPEN(const std::string& drive);
void OS_CDROM_CLOSE(OS_CDROM* cd);
// Looks at the drive afresh: true with the table of contents when a disc with at least one track
// is in; false for no disc (an empty drive, an open tray, an image that is gone or damaged).
// A disc that changed since the last look stops what plays.
bool OS_CDROM_DISC(OS_CDROM* cd, OS_CDROM_TOC* toc);
int OS_CDROM_TRAY(OS_CDROM* cd);
bool OS_CDROM_EJECT(OS_CDROM* cd);

// Playback states.
enum : int { kOS_CDROM_STOPPED = 0, kOS_CDROM_PLAYING = 1, kOS_CDROM_PAUSED = 2, kOS_CDROM_DONE = 3 };
// Plays sectors from..to (to not included) on the sound output device (empty: the registry's
// default); false when the range is not on the disc or the output does not open. hold: cued,
// paused at from until resumed.
bool OS_CDROM_PLAY(OS_CDROM* cd, std::int32_t from, std::int32_t to, const std::string& output, bool hold);
void OS_CDROM_PAUSE(OS_CDROM* cd, bool pause);
void OS_CDROM_STOP(OS_CDROM* cd);
// The state and the sector that plays now (where it stopped or is held otherwise).
int OS_CDROM_STATE(OS_CDROM* cd, std::int32_t* lsn);
// Test control: waits (at most 20 s) until the state is one of the given ones.
bool OS_CDROM_WAIT(OS_CDROM* cd, int state);

// Reads sectors (2352 bytes each) through the paranoia reader, for the benchmark and the fuzz
// program; answers how many it read.
int OS_CDROM_READ(OS_CDROM* cd, std::int32_t from, int count, std::uint8_t* out);
