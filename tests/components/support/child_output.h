// Runs a piece of a test in a child process and collects what it printed.
#pragma once

#include <functional>
#include <string>

namespace zorl::test {

struct ChildOutcome {
  int status;          // exit status, or -1 when the child did not exit
  std::string output;  // everything it wrote to standard output
};

// Forks; the child runs the body with standard output sent to a pipe and
// exits with its result (flushing standard output first). Fork only while
// the test runs no other thread.
ChildOutcome RunChildWithOutput(const std::function<int()>& body);

}  // namespace zorl::test
