// checkasm: every processor form against its portable twin.
//
//   checkasm [--seed=N] [--test=GLOB] [--function=GLOB] [--bench] [--verbose]
//
// Without --seed a random seed is drawn and printed; a failure prints the
// seed and the function so that it can be replayed. Exits 1 on a failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tests/checkasm/checkasm.h"

namespace {

bool Value(const char* arg, const char* key, std::string* out) {
  const size_t n = std::strlen(key);
  if (std::strncmp(arg, key, n) != 0 || arg[n] != '=') return false;
  *out = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zorl::checkasm::Options options;
  options.seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (Value(argv[i], "--seed", &v)) {
      char* end = nullptr;
      const unsigned long seed = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') {
        std::fprintf(stderr, "checkasm: --seed needs a number, not \"%s\"\n", v.c_str());
        return 2;
      }
      options.seed = static_cast<uint32_t>(seed);
    } else if (Value(argv[i], "--test", &v)) {
      options.test = v;
    } else if (Value(argv[i], "--function", &v)) {
      options.function = v;
    } else if (std::strcmp(argv[i], "--bench") == 0) {
      options.bench = true;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      options.verbose = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seed=N] [--test=GLOB] [--function=GLOB] [--bench] [--verbose]\n", argv[0]);
      return 2;
    }
  }
  const zorl::checkasm::Result r = zorl::checkasm::Run(options);
  return r.failed == 0 ? 0 : 1;
}
