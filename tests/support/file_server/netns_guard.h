// Moves the calling thread into the private network namespace that the
// ctest fixture made (tests/netns.sh), named by $ZORL_TEST_NETNS, so that
// network tests never reach a real interface. Threads started afterwards by
// this thread are in the namespace too.
#pragma once

#include <string>

namespace file_server_test {

// Empty when the thread is now in the namespace; otherwise the reason the
// network tests are skipped (not root, no namespace).
std::string EnterTestNetworkNamespace();

}  // namespace file_server_test
