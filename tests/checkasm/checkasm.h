// Equivalence harness for the processor forms of the codec's kernels.
//
// Each tool file checks the slots of one group of kernels. For every
// feature mask the processor offers, the harness runs the dispatch with that
// mask forced, and a tool's check_func selects each slot whose kernel then
// differs from the slot's portable kernel: call_ref runs the portable kernel,
// call_new the processor form, on the same inputs in guarded buffers, and the
// tool compares what they wrote and returned. A pair already checked under
// an earlier mask is not checked again. bench_new times the pair when the
// run asks for speed figures.
//
//   declare_func(void, const uint8_t*, uint8_t*, int32_t, int32_t);
//   if (check_func(CHECKASM_SLOT(Copy8x8NA), "Copy8x8NA")) {
//     ... call_ref(...); call_new(...); compare; fail(...) ...
//     bench_new(...);
//   }
//   report("fetch");
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/kernel_slots.h"

namespace zorl::checkasm {

// A slot with its kernel type, so that a check cannot call a slot through
// the wrong signature.
template <typename F>
struct SlotRef {
  int index;
  const char* name;
};
#define CHECKASM_SLOT(slot) (::zorl::checkasm::SlotRef<slot##_fnt>{::zorl::kSlot_##slot, #slot})

// A processor form that is written but whose catalogue line is still
// pending (so the dispatch never installs it): the check tests it directly
// under masks that include its feature, once the portable twin exists.
struct PendingForm {
  AnyKernel fn = nullptr;
  const char* name = nullptr;
  unsigned feature = 0;
};
template <typename F>
PendingForm Pending(F* fn, const char* name, unsigned feature) {
  return PendingForm{AsAnyKernel(fn), name, feature};
}

struct Options {
  uint32_t seed = 0;
  std::string test;      // tool name (glob); empty for every tool
  std::string function;  // function or form name (glob); empty for all
  bool bench = false;
  bool verbose = false;
  // Runs after each forced dispatch, before the tools (tests of the
  // harness put deliberately wrong forms into slots here).
  std::function<void(unsigned mask)> after_dispatch;
};

struct Result {
  int checked = 0;  // (slot, form) pairs checked
  int failed = 0;
  int skipped = 0;  // pairs whose portable twin is not written yet
  std::vector<std::string> failures;  // names of the failed pairs
  std::vector<std::string> checked_names;  // "name (form)" of every pair checked
  std::vector<std::string> skipped_names;
};

// Runs every tool under every feature mask the processor offers and leaves
// the dispatch as the process found it. Prints one line per tool and mask,
// every failure with the seed to replay it, and with bench the timings.
Result Run(const Options& options);

// ---- used by the tool files through the macros below ----

bool CheckFunc(int slot, const PendingForm& pending, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Selects a form that the dispatch installs and a later step of the same
// dispatch replaces (so the slot never ends up holding it), under masks
// that include its feature.
bool CheckReplacedForm(int slot, const PendingForm& form, const char* name);
AnyKernel RefKernel();
AnyKernel NewKernel();
// Marks the selected pair failed and prints why (once per pair).
void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool CurrentFailed();
// Prints the line of a group of checks and starts the next group.
void Report(const char* group);
bool Benching();
// Times call_new and call_ref of the selected pair.
void Bench(const std::function<void()>& run_new, const std::function<void()>& run_ref);
// The random source of the selected pair, seeded from the run's seed and
// the pair's name, so that --seed with --function replays a failure.
std::mt19937& Rng();

// Selects a processor form of a kernel that no slot holds, checked against
// the portable kernel given, under masks that include its feature.
bool CheckUnslotted(AnyKernel portable, const PendingForm& form, const char* name);

template <typename F>
bool CheckFuncTyped(SlotRef<F> slot, const PendingForm& pending, const char* name) {
  return CheckFunc(slot.index, pending, "%s", name);
}
template <typename F>
bool CheckReplacedTyped(SlotRef<F> slot, F* form, const char* form_name, unsigned feature, const char* name) {
  return CheckReplacedForm(slot.index, Pending(form, form_name, feature), name);
}

// Compares two grids of w x h elements; on a difference prints the grid
// with the differing positions marked and returns false.
bool CheckGrid(const char* what, const uint8_t* a, std::ptrdiff_t pitch_a, const uint8_t* b, std::ptrdiff_t pitch_b,
               int w, int h);
bool CheckGrid(const char* what, const int16_t* a, std::ptrdiff_t pitch_a, const int16_t* b, std::ptrdiff_t pitch_b,
               int w, int h);

// The names the tool files use (they live in this namespace).
template <typename... Args>
void fail(const char* fmt, Args... args) {
  Fail(fmt, args...);
}
inline void report(const char* group) { Report(group); }

}  // namespace zorl::checkasm

#define declare_func(ret, ...)                    \
  using func_type = ret(__VA_ARGS__);             \
  [[maybe_unused]] func_type* func_ref = nullptr; \
  [[maybe_unused]] func_type* func_new = nullptr

// check_func(slot [, pending form], name)
#define check_func(slot, name) check_func_pending(slot, ::zorl::checkasm::PendingForm{}, name)
#define check_func_pending(slot, pending, name)                                         \
  (::zorl::checkasm::CheckFuncTyped<func_type>(slot, pending, name)                     \
       ? (func_ref = reinterpret_cast<func_type*>(::zorl::checkasm::RefKernel()),       \
          func_new = reinterpret_cast<func_type*>(::zorl::checkasm::NewKernel()), true) \
       : false)

// check_func_replaced(slot, form, feature, name): a form that the dispatch
// replaces within the same selection, checked against the slot's portable
// kernel all the same.
#define check_func_replaced(slot, form, feature, name)                                     \
  (::zorl::checkasm::CheckReplacedTyped<func_type>(slot, &form, #form, feature, name)        \
       ? (func_ref = reinterpret_cast<func_type*>(::zorl::checkasm::RefKernel()),       \
          func_new = reinterpret_cast<func_type*>(::zorl::checkasm::NewKernel()), true) \
       : false)

// check_func_unslotted(portable, form, feature, name): a processor form of a
// kernel that is not a slot, against its portable twin.
#define check_func_unslotted(portable, form, feature, name)                                          \
  (::zorl::checkasm::CheckUnslotted(::zorl::AsAnyKernel<func_type>(&portable),                      \
                                    ::zorl::checkasm::Pending<func_type>(&form, #form, feature), name) \
       ? (func_ref = reinterpret_cast<func_type*>(::zorl::checkasm::RefKernel()),                   \
          func_new = reinterpret_cast<func_type*>(::zorl::checkasm::NewKernel()), true)             \
       : false)

#define call_ref(...) func_ref(__VA_ARGS__)
#define call_new(...) func_new(__VA_ARGS__)
#define checkasm_check_pixel(what, a, pa, b, pb, w, h) ::zorl::checkasm::CheckGrid(what, a, pa, b, pb, w, h)
#define bench_new(...)                                                                               \
  do {                                                                                               \
    if (::zorl::checkasm::Benching())                                                                \
      ::zorl::checkasm::Bench([&] { func_new(__VA_ARGS__); }, [&] { func_ref(__VA_ARGS__); }); \
  } while (0)
