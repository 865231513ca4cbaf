// Running another program: one runner for the whole process, so that every program run (the
// mount helpers above all) can be replaced in tests by a fake that records what it was asked.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] with the argument vector argv directly (no shell reads any of it). `input`, when not
// empty, is written to the program's standard input, which is then closed; otherwise standard input
// is /dev/null. Answers the exit status; 127 when the program could not be started, -1 when it
// ended by a signal or could not be waited for. *sysError (optional) receives errno of a failure.
typedef int (*OS_PROCESS_RUNNER)(const std::vector<std::string>& argv, const std::string& input,
                                 int* sysError, void* refcon);

int OS_PROCESS_RUN(const std::vector<std::string>& argv, const std::string& input, int* sysError);

// Test seam: replaces the runner (NULL restores the real one).
void OS_PROCESS_SET_RUNNER(OS_PROCESS_RUNNER runner, void* refcon);
