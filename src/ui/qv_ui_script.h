// Scripted input for a running program without a display: a text of one command per line, run one
// line per frame from the window layer's idle, so that a test can click, type and look at the
// windows of the real server binary. Commands:
//   wait N                           let N frames pass (0 to 100000)
//   click V H [MODS]                 press and release the mouse at global (v, h)
//   click "TITLE" close|zoom|title   the same on a box or the title bar of the frontmost visible
//                                    window with that title
//   click "TITLE" N                  the same at the centre of that window's element N
//   menu ID ITEM                     a click on menu ID's title in the menu bar, answered with
//                                    ITEM, a number or a quoted item text
//   pick "TITLE" N ITEM              a click on pop-up element N of that window (as click does),
//                                    its menu answered with item ITEM (from 1)
//   drag V H V2 H2 [MODS]            press at (v, h), move to (v2, h2) one step of 8 pixels a frame
//                                    with the button held, release there the frame after
//   key CODE [MODS]                  press and release the key with that character code (0 to 255)
//   snap NAME                        NAME.png, the composed desktop, and NAME.txt, the windows and
//                                    their elements with their rectangles, in the script's folder
// MODS is a decimal modifier word or names joined by "+" (shift, command, option, control).
// Blank lines and lines starting with "#" are skipped and take no frame; a line is read up to 1024
// characters. A line that cannot be carried out is logged
// with its number and skipped; the script goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/qv_types.h"

// Reads the script file and starts it (a running one is replaced); false, logged, when the file
// cannot be read.
bool QV_UI_SCRIPT_START(const char* path);
// Starts a script from text; snapshots go into `folder`.
void QV_UI_SCRIPT_START_TEXT(const char* text, std::size_t size, const std::string& folder);
// One frame: runs the next line unless a wait is under way.
void QV_UI_SCRIPT_IDLE();
// True while lines or a wait are left.
bool QV_UI_SCRIPT_RUNNING();
void QV_UI_SCRIPT_KILL();

// Writes NAME.png and NAME.txt of the current windows into the folder; false when a file cannot
// be written or the name is not a plain file name (letters, digits, ".", "_", "-"; no leading ".").
bool QV_UI_SCRIPT_SNAP(const std::string& folder, const std::string& name);
// The window and element listing of a snapshot. Lists whose owner gives their cells' texts list
// their rows after their element's line, one line a row: `    row N "TEXT" ...` (N from 0, the
// cells in the order the columns show), the first kQV_UI_SCRIPT_MAX_ROWS rows of each.
std::string QV_UI_SCRIPT_DESCRIBE();

// The controls give the listing the cells of their lists: the rows and columns an element holds
// (false: it is not such a list), and one cell's text, column counted in the order shown.
constexpr std::uint32_t kQV_UI_SCRIPT_MAX_ROWS = 1000;
struct QVELEMENT;
typedef bool (*QV_UI_SCRIPT_CELLS_PROC)(struct QVELEMENT* element, std::uint32_t* rows, std::uint16_t* columns);
typedef void (*QV_UI_SCRIPT_CELL_PROC)(struct QVELEMENT* element, std::uint32_t row, std::uint16_t column,
                                       StringPtr text);
void QV_UI_SCRIPT_SET_CELLS(QV_UI_SCRIPT_CELLS_PROC cells, QV_UI_SCRIPT_CELL_PROC cell);
