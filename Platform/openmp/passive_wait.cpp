/*
 * Sets the OpenMP wait policy through the environment, either in the running process or by
 * starting the program again with one more variable.
 */
#include "Platform/openmp/passive_wait.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zorl::platform {

void PreferPassiveOpenMpWait() { setenv("OMP_WAIT_POLICY", "passive", 0); }

void StartAgainWithPassiveOpenMpWait(char** argv, char** envp) {
  static constexpr char kPolicy[] = "OMP_WAIT_POLICY=";
  static constexpr char kPassive[] = "OMP_WAIT_POLICY=passive";
  if (argv == nullptr || envp == nullptr) return;
  size_t n = 0;
  for (; envp[n] != nullptr; ++n) {
    if (std::strncmp(envp[n], kPolicy, sizeof(kPolicy) - 1) == 0) return;
  }
  // Two extra slots: the policy and the closing null.
  auto** env = static_cast<char**>(std::malloc((n + 2) * sizeof(char*)));
  if (env == nullptr) return;
  std::memcpy(env, envp, n * sizeof(char*));
  env[n] = const_cast<char*>(kPassive);
  env[n + 1] = nullptr;
  execve("/proc/self/exe", argv, env);
  // Reached only when execve fails, since success replaces the process.
  std::free(env);
}

}  // namespace zorl::platform
