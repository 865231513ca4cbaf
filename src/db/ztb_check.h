// Consistency checker for a table folder: the check a base runs on its tables after an unclean end
// of the program, and the oracle of the engine's durability tests. It reads the files itself, byte
// by byte, without the rest of the engine's code, and reports every broken invariant:
// the description parses and its record size adds up; the record file has a header and whole
// slots; every slot in use has its own record id; the free-slot list names distinct slots below
// the record count that are not in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct ZTBCHECK {
  std::vector<std::string> problems;  // empty: the table is consistent
  uint32_t recordSize = 0;
  uint32_t slots = 0;                 // slots in the record file
  uint32_t live = 0;                  // slots in use
  std::vector<uint32_t> freeSlots;    // the free-slot list in file order
  bool bigEndian = false;
  bool oldStyle = false;              // fields without filled bytes
} ZTBCHECK;

// folder: the table folder; name: the table's name (the files are name + ".des", ".dat", ".del").
ZTBCHECK ZTB_CHECK_TABLE(const std::string& folder, const std::string& name);
// The same for the three files by their host paths (a missing free-slot file is an empty list).
ZTBCHECK ZTB_CHECK_FILES(const std::string& des, const std::string& dat, const std::string& del);
