/*
 * Drains a forked child's standard output through a pipe and reaps the child only after reading
 * ends, so a child that prints more than the pipe holds does not block for good.
 */
#include "tests/components/support/child_output.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zorl::test {

ChildOutcome RunChildWithOutput(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  // Without this the child would inherit pending text and print it into the pipe.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    int result = body();
    std::fflush(nullptr);
    _exit(result);
  }
  // While the parent held this write end, the read loop would never see end of file.
  close(fds[1]);
  ChildOutcome outcome{-1, {}};
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.output.append(chunk, size_t(n));
  }
  close(fds[0]);
  int raw = 0;
  if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
  return outcome;
}

}  // namespace zorl::test
