// Linked into an executable (an object library, so the entry is never left
// out). The OpenMP run time reads OMP_WAIT_POLICY once, as it initialises,
// before main; and a variable set before the C library initialises is lost
// when it takes up the environment it was started with. So when the
// environment does not choose a policy, the program starts itself again
// (the same file, arguments and process) with OMP_WAIT_POLICY=passive
// added; if that cannot be done it runs on with the run time's default.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPolicy[] = "OMP_WAIT_POLICY=";
constexpr char kPassive[] = "OMP_WAIT_POLICY=passive";

void StartAgainWithPassiveWait(int, char** argv, char** envp) {
  if (argv == nullptr || envp == nullptr) return;
  size_t n = 0;
  for (; envp[n] != nullptr; ++n) {
    if (std::strncmp(envp[n], kPolicy, sizeof(kPolicy) - 1) == 0) return;
  }
  auto** env = static_cast<char**>(std::malloc((n + 2) * sizeof(char*)));
  if (env == nullptr) return;
  std::memcpy(env, envp, n * sizeof(char*));
  env[n] = const_cast<char*>(kPassive);
  env[n + 1] = nullptr;
  execve("/proc/self/exe", argv, env);
  std::free(env);
}

__attribute__((section(".preinit_array"), used)) void (*const kStartAgainWithPassiveWait)(int, char**, char**) =
    &StartAgainWithPassiveWait;

}  // namespace
