// Running processes: the host's process table as the process calls visit it, with a seam so that
// tests can list processes of their own.
#pragma once

#include <string>
#include <vector>

typedef struct OS_PROC_ENTRY {
  int pid;
  std::string executable;  // absolute path of its program file ("" when it cannot be read)
} OS_PROC_ENTRY;

// The running processes in ascending process id.
std::vector<OS_PROC_ENTRY> OS_PROC_LIST();

// Test seam: replaces the lister (NULL restores the host's table).
typedef std::vector<OS_PROC_ENTRY> (*OS_PROC_LISTER)();
void OS_PROC_SET_LISTER(OS_PROC_LISTER lister);
