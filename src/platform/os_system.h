// Host facts the program asks about: system version answers, process limits, screens, the
// program's own file and the double-click time.
#pragma once

#include <cstdint>
#include <string>

// Answers of the system-information table (selector: four-character code). 0 = no error.
std::int16_t OS_GESTALT(std::uint32_t selector, std::uint32_t* answer);
// Test control: replaces (or, with err != 0, fails) one answer of the table; OS_GESTALT_RESET restores it.
void OS_GESTALT_SET(std::uint32_t selector, std::uint32_t answer, std::int16_t err = 0);
void OS_GESTALT_RESET();

// Open-files limit. False when it cannot be read or written.
bool OS_GET_FILE_LIMIT(std::uint64_t* soft, std::uint64_t* hard);
bool OS_SET_FILE_LIMIT(std::uint64_t soft, std::uint64_t hard);

// The main screen (no display: a fixed 1024 x 768 screen) and the menu-bar height.
void OS_SCREEN_BOUNDS(std::int16_t* top, std::int16_t* left, std::int16_t* bottom, std::int16_t* right);
std::int16_t OS_MENUBAR_HEIGHT();
// Ticks between the clicks of a double click.
std::uint32_t OS_DOUBLE_CLICK_TICKS();

// Absolute path of the running executable ("" when unknown) and the process name.
std::string OS_EXECUTABLE_PATH();
std::string OS_PROCESS_NAME();
