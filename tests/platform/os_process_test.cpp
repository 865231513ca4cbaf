// The real program runner: exit statuses, a program that is not there, and standard input.
#include "platform/os_process.h"

#include <gtest/gtest.h>

TEST(ProgramRunner, StatusesAndInput) {
  int err = -5;
  EXPECT_EQ(OS_PROCESS_RUN({"/bin/true"}, "", &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(OS_PROCESS_RUN({"/bin/false"}, "", nullptr), 1);
  EXPECT_EQ(OS_PROCESS_RUN({"/nonexistent/program"}, "", &err), 127);
  EXPECT_NE(err, 0);
  EXPECT_EQ(OS_PROCESS_RUN({}, "", nullptr), 127);
  // The argument reaches the program whole, and the input arrives on its standard input.
  EXPECT_EQ(OS_PROCESS_RUN({"/bin/sh", "-c", "read x; test \"$x\" = 'a b;c' && test \"$0\" = '$(x) ;'", "$(x) ;"},
                           "a b;c\n", nullptr),
            0);
  // Without input the program reads an empty standard input.
  EXPECT_EQ(OS_PROCESS_RUN({"/bin/sh", "-c", "test -z \"$(cat)\""}, "", nullptr), 0);
}

TEST(ProgramRunner, ReplaceableRunner) {
  static int calls = 0;
  OS_PROCESS_SET_RUNNER([](const std::vector<std::string>& argv, const std::string&, int*, void*) {
    ++calls;
    return int(argv.size());
  }, nullptr);
  EXPECT_EQ(OS_PROCESS_RUN({"/bin/true", "x"}, "", nullptr), 2);
  OS_PROCESS_SET_RUNNER(nullptr, nullptr);
  EXPECT_EQ(OS_PROCESS_RUN({"/bin/true"}, "", nullptr), 0);
  EXPECT_EQ(calls, 1);
}
