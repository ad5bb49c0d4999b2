/*
 * Works through the preconditions in order (root, a plain name in the environment, an existing
 * entry under /run/netns) and gives each failure its own text, so a caller can tell why no switch
 * took place.
 */
#include "tests/support/file_server/netns_guard.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace file_server_test {

std::string EnterTestNetworkNamespace() {
  if (geteuid() != 0) return "network tests need root (they run in a private network namespace)";
  const char* name = std::getenv("ZORL_TEST_NETNS");
  if (!name || !*name) return "ZORL_TEST_NETNS is not set: run through ctest, whose fixture makes the namespace";
  // The name is appended to a fixed folder, and a slash could lead out of it.
  if (std::strchr(name, '/')) return "ZORL_TEST_NETNS must be a plain namespace name";
  const std::string path = std::string("/run/netns/") + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "network namespace " + path + " is missing (tests/netns.sh create " + name + ")";
  const int result = setns(fd, CLONE_NEWNET);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (result != 0) return "cannot enter network namespace " + path + ": " + std::strerror(error);
  return {};
}

}  // namespace file_server_test
