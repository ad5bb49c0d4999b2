/*
 * Checks processor-specific kernels against their portable twins and, on request, times both. Run
 * forces the dispatch to one feature mask after another and calls the matching tools. The three
 * check functions the tools use all end in Select, which filters a pair, records it and makes it
 * current. The kernels, random source, failure mark and timings then refer to that pair until the
 * next successful selection. All of this sits in one State reached through g_state without
 * locking, so the calls belong on one thread and inside Run.
 */
#include "tests/checkasm/checkasm.h"

#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "Lib/common/cpu_dispatch.h"
#include "Platform/cpu_features.h"
#include "tests/checkasm/tools.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE;
using platform::kCpuSSE2;
using platform::kCpuSSE3;
using platform::kCpuAVX2;

struct BenchLine {
  std::string name;
  std::string form;
  double ref_ns;
  double new_ns;
};

struct State {
  const Options* options = nullptr;
  unsigned mask = 0;
  std::string mask_label;
  std::string tool;
  // The selected pair.
  int slot = -1;
  // Set by Select when it accepts a pair. A refused selection leaves the previous pair here, so
  // these are meaningful only after a check function has returned true.
  AnyKernel ref = nullptr;
  AnyKernel form = nullptr;
  std::string name;
  std::string form_name;
  bool failed = false;
  std::mt19937 rng;
  // Pairs already checked under an earlier mask, slots already reported
  // as skipped.
  std::set<std::pair<int, AnyKernel>> done;
  // Unslotted kernels all use slot -1, so there the form pointer alone tells pairs apart.
  std::set<std::pair<int, AnyKernel>> skipped;
  // The group since the last report.
  int group_checked = 0;
  int group_failed = 0;
  Result result;
  std::vector<BenchLine> bench;
};

// Points at the State on Run's stack and is null outside Run. The functions below dereference it
// without a test.
State* g_state = nullptr;

// The name of the pair being checked, for the crash message; kept in a
// fixed buffer so the signal handler can print it.
char g_crash_name[256];

// The crash may have come in the middle of a printf, so this writes straight to descriptor 2 and
// formats nothing. Restoring the default action before raising the signal again lets the process
// still die of the original signal, with the usual exit status.
void OnCrash(int sig) {
  const char head[] = "checkasm: crashed while checking ";
  [[maybe_unused]] ssize_t n = write(2, head, sizeof head - 1);
  n = write(2, g_crash_name, strnlen(g_crash_name, sizeof g_crash_name));
  n = write(2, "\n", 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string MaskLabel(unsigned mask) {
  std::string s;
  // Names are joined in this order, so a mask of SSE and SSE2 gives "sse+sse2".
  for (auto [bit, name] : {std::pair{kCpuSSE, "sse"}, {kCpuSSE2, "sse2"}, {kCpuSSE3, "sse3"}, {kCpuAVX2, "avx2"}}) {
    if (!(mask & bit)) continue;
    if (!s.empty()) s += "+";
    s += name;
  }
  return s.empty() ? "none" : s;
}

// An empty pattern matches everything. Otherwise the glob must cover the whole text, so "Copy"
// does not match "Copy8x8NA" but "Copy*" does.
bool Matches(const std::string& pattern, const std::string& text) {
  return pattern.empty() || fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

const char* KernelName(AnyKernel fn) {
  const KernelInfo* info = FindKernel(fn);
  return info ? info->name : "<unlisted kernel>";
}

bool IsPlaceholder(AnyKernel fn) {
  const KernelInfo* info = FindKernel(fn);
  return info != nullptr && info->placeholder;
}

// 32-bit FNV-1a. The result depends on nothing but the characters, which replaying a seed needs;
// std::hash gives no such promise between builds.
uint32_t NameHash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The masks whose dispatch results differ in what they install: SSE alone,
// SSE with SSE3 (where the SSE3 forms stay installed), SSE2, all three, and
// all three with AVX2 (whose forms go over the SSE2 ones).
std::vector<unsigned> MasksToRun(unsigned available) {
  std::vector<unsigned> masks;
  for (unsigned m : {0u | kCpuSSE, kCpuSSE | kCpuSSE3, kCpuSSE | kCpuSSE2, kCpuSSE | kCpuSSE2 | kCpuSSE3,
                     kCpuSSE | kCpuSSE2 | kCpuSSE3 | kCpuAVX2}) {
    // Cutting a mask down to what is available can make it equal an earlier one, hence the
    // duplicate test. With just SSE and SSE2 available, the five candidates shrink to two: SSE,
    // then SSE with SSE2. With nothing available the list is empty and no tool runs.
    const unsigned usable = m & available;
    if (usable != 0 && std::find(masks.begin(), masks.end(), usable) == masks.end()) masks.push_back(usable);
  }
  return masks;
}

bool Select(int slot, AnyKernel portable, AnyKernel form, const char* name, const char* form_name,
            bool unlisted_pending);

}  // namespace

// Takes whatever the forced dispatch left in the slot. If that differs from the portable kernel it
// is the form to check and the pending form is ignored. The formatted name is cut at 63
// characters.
bool CheckFunc(int slot, const PendingForm& pending, const char* fmt, ...) {
  State& s = *g_state;
  char name[64];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(name, sizeof name, fmt, ap);
  va_end(ap);

  const AnyKernel portable = KernelSlotPortable(slot);
  AnyKernel form = KernelSlotValue(slot);
  const char* form_name = KernelName(form);
  bool unlisted_pending = false;
  if (form == portable) {
    // The dispatch installed nothing here; a written form whose catalogue
    // line is still pending is checked all the same.
    if (pending.fn == nullptr || (pending.feature & s.mask) != pending.feature) return false;
    form = pending.fn;
    form_name = pending.name;
    unlisted_pending = true;
  }
  return Select(slot, portable, form, name, form_name, unlisted_pending);
}

// The slot's current value is not consulted, because a later dispatch step has already overwritten
// this form there. All bits of the form's feature must be in the mask, not just some.
bool CheckReplacedForm(int slot, const PendingForm& form, const char* name) {
  State& s = *g_state;
  if (form.fn == nullptr || (form.feature & s.mask) != form.feature) return false;
  return Select(slot, KernelSlotPortable(slot), form.fn, name, form.name, false);
}

bool CheckUnslotted(AnyKernel portable, const PendingForm& form, const char* name) {
  State& s = *g_state;
  if (form.fn == nullptr || (form.feature & s.mask) != form.feature) return false;
  return Select(-1, portable, form.fn, name, form.name, false);
}

namespace {

bool Select(int slot, AnyKernel portable, AnyKernel form, const char* name, const char* form_name,
            bool unlisted_pending) {
  State& s = *g_state;
  // Either name may match the filter. A pair refused here is not recorded as done or skipped.
  if (!Matches(s.options->function, name) && !Matches(s.options->function, form_name)) return false;
  const auto key = std::make_pair(slot, form);
  // The form is part of the key, so a slot is checked again when a wider mask installs another
  // form in it. The display name is not, so the same pair under a second name is refused.
  if (s.done.count(key) || s.skipped.count(key)) return false;
  if (IsPlaceholder(portable)) {
    s.skipped.insert(key);
    ++s.result.skipped;
    s.result.skipped_names.push_back(std::string(name) + " (" + form_name + ")");
    std::printf("   %-24s %-28s skipped: its portable twin %s is not written yet\n", name, form_name,
                KernelName(portable));
    return false;
  }
  if (unlisted_pending) {
    std::printf("   %-24s %-28s note: written but pending in the catalogue, so never installed\n", name,
                form_name);
  }
  // Recorded at selection, before any kernel runs, so a pair that fails is not tried again under
  // later masks.
  s.done.insert(key);
  s.slot = slot;
  s.ref = portable;
  s.form = form;
  s.name = name;
  s.form_name = form_name;
  s.failed = false;
  // Reseeding per pair makes its inputs independent of which pairs ran before, so a run filtered
  // to one function draws the same numbers. The form name is left out, so different forms under
  // one name start from the same sequence.
  s.rng.seed(s.options->seed ^ NameHash(s.name));
  // Must be filled before the tool calls either kernel, since the signal handler can only print
  // what is already here.
  std::snprintf(g_crash_name, sizeof g_crash_name, "%s (%s) under %s, seed %u", name, form_name,
                s.mask_label.c_str(), s.options->seed);
  ++s.result.checked;
  s.result.checked_names.push_back(s.name + " (" + s.form_name + ")");
  ++s.group_checked;
  if (s.options->verbose) std::printf("   checking %s (%s)\n", name, form_name);
  return true;
}

}  // namespace

AnyKernel RefKernel() { return g_state->ref; }
AnyKernel NewKernel() { return g_state->form; }

// Charges the failure to the current pair. Later calls for that pair return at once, so the counts
// go up by one however many comparisons fail; Select clears the mark.
void Fail(const char* fmt, ...) {
  State& s = *g_state;
  if (s.failed) return;  // one message per pair
  s.failed = true;
  ++s.result.failed;
  ++s.group_failed;
  s.result.failures.push_back(s.name + " (" + s.form_name + ")");
  char why[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why, sizeof why, fmt, ap);
  va_end(ap);
  std::printf("FAILED %s (%s) under %s: %s\n       replay: --seed=%u --function='%s'\n", s.name.c_str(),
              s.form_name.c_str(), s.mask_label.c_str(), why, s.options->seed, s.name.c_str());
}

bool CurrentFailed() { return g_state->failed; }

// Prints nothing when the group selected no pair, as happens when its pairs were all checked under
// an earlier mask. The number in brackets counts checked pairs, failed ones included.
void Report(const char* group) {
  State& s = *g_state;
  if (s.group_checked > 0) {
    std::printf(" - %s.%-20s [%s] %s (%d)\n", s.tool.c_str(), group, s.mask_label.c_str(),
                s.group_failed ? "FAILED" : "OK", s.group_checked);
  }
  s.group_checked = 0;
  s.group_failed = 0;
}

// A failed pair is not timed, since the speed of a wrong result means nothing.
bool Benching() { return g_state->options->bench && !g_state->failed; }

std::mt19937& Rng() { return g_state->rng; }

namespace {

// Calls per timed run: enough for a run of about 2 ms.
int IterationsFor(const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  // Doubles until one run exceeds 2 ms. At 100 ns a call, 16384 calls take about 1.6 ms, so 32768
  // is returned. The cap of 2^24 ends the search for very short calls.
  int iterations = 64;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < iterations; ++i) run();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    if (ns > 2e6 || iterations >= (1 << 24)) return iterations;
    iterations *= 2;
  }
}

double TimedRun(const std::function<void()>& run, int iterations) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  for (int i = 0; i < iterations; ++i) run();
  // The loop and the std::function call are included in the figure. Both kernels bear that cost,
  // which pulls the ratio of very short ones towards 1.
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / iterations;
}

}  // namespace

// Best time per call of each, their timed runs interleaved, so that a change
// in the machine's load or clock during the measure touches both alike.
void Bench(const std::function<void()>& run_new, const std::function<void()>& run_ref) {
  State& s = *g_state;
  // Each side gets its own count, so a slow portable kernel does not stretch the runs of a fast
  // form.
  const int new_iterations = IterationsFor(run_new), ref_iterations = IterationsFor(run_ref);
  double new_ns = 1e300, ref_ns = 1e300;
  for (int rep = 0; rep < 7; ++rep) {
    new_ns = std::min(new_ns, TimedRun(run_new, new_iterations));
    ref_ns = std::min(ref_ns, TimedRun(run_ref, ref_iterations));
  }
  s.bench.push_back({s.name, s.form_name, ref_ns, new_ns});
}

// Pitches count elements, not bytes. An empty grid compares equal. A difference is printed but
// does not mark the pair failed; that takes a call to Fail.
template <typename T>
bool CheckGridT(const char* what, const T* a, std::ptrdiff_t pa, const T* b, std::ptrdiff_t pb, int w, int h) {
  bool same = true;
  for (int y = 0; y < h && same; ++y) {
    for (int x = 0; x < w; ++x) same = same && a[y * pa + x] == b[y * pb + x];
  }
  if (same) return true;
  std::printf("%s differs (portable above, form below, x where they differ):\n", what);
  for (int y = 0; y < h; ++y) {
    std::printf("  ");
    for (int x = 0; x < w; ++x) std::printf(" %6d", static_cast<int>(a[y * pa + x]));
    std::printf("    ");
    for (int x = 0; x < w; ++x) std::printf(" %6d", static_cast<int>(b[y * pb + x]));
    std::printf("    ");
    for (int x = 0; x < w; ++x) std::printf("%c", a[y * pa + x] == b[y * pb + x] ? '.' : 'x');
    std::printf("\n");
  }
  return false;
}

bool CheckGrid(const char* what, const uint8_t* a, std::ptrdiff_t pa, const uint8_t* b, std::ptrdiff_t pb, int w,
               int h) {
  return CheckGridT(what, a, pa, b, pb, w, h);
}
bool CheckGrid(const char* what, const int16_t* a, std::ptrdiff_t pa, const int16_t* b, std::ptrdiff_t pb, int w,
               int h) {
  return CheckGridT(what, a, pa, b, pb, w, h);
}

Result Run(const Options& options) {
  State state;
  state.options = &options;
  g_state = &state;
  struct sigaction old_segv {}, old_bus {}, act {};
  act.sa_handler = OnCrash;
  sigemptyset(&act.sa_mask);
  sigaction(SIGSEGV, &act, &old_segv);
  sigaction(SIGBUS, &act, &old_bus);

  // The process-wide tables the portable kernels use (clip and rounding
  // tables) are built by the first initialisation.
  ZorlInitCompressorProcessState();
  // Only what the processor has (and the feature override lets through).
  const unsigned in_force = platform::CpuFeatures();
  const unsigned available = in_force & platform::DetectCpuFeatures();
  std::printf("checkasm: seed %u, features %s\n", options.seed, MaskLabel(available).c_str());
  for (unsigned mask : MasksToRun(available)) {
    // The order matters: the hook follows the reset, which would otherwise overwrite the kernels
    // it puts in slots. The stored mask must equal the forced one, because pending and replaced
    // forms are tested against it.
    ResetKernelDispatchForTest(mask);
    if (options.after_dispatch) options.after_dispatch(mask);
    state.mask = mask;
    state.mask_label = MaskLabel(mask);
    for (const Tool& tool : Tools()) {
      if (!Matches(options.test, tool.name)) continue;
      state.tool = tool.name;
      // Drops counts left by a tool that ended without a report, so they do not leak into the next
      // tool's first line.
      state.group_checked = state.group_failed = 0;
      tool.run();
    }
  }
  ResetKernelDispatchForTest(in_force);

  if (options.bench && !state.bench.empty()) {
    // A form slower than its portable twin is marked: it costs time where
    // it is installed.
    std::printf("\n%-24s %-28s %12s %12s %8s\n", "function", "form", "portable ns", "form ns", "speed-up");
    int slower = 0;
    for (const BenchLine& b : state.bench) {
      // Above 1 the form is faster: 30 ns portable against 10 ns gives 3.00x.
      const double speed_up = b.ref_ns / b.new_ns;
      slower += speed_up < 1.0;
      std::printf("%-24s %-28s %12.2f %12.2f %7.2fx%s\n", b.name.c_str(), b.form.c_str(), b.ref_ns, b.new_ns,
                  speed_up, speed_up < 1.0 ? "  SLOWER THAN PORTABLE" : "");
    }
    if (slower > 0) std::printf("checkasm: %d form(s) slower than their portable twin\n", slower);
  }
  std::printf("checkasm: %d checked, %d failed, %d skipped (seed %u)\n", state.result.checked, state.result.failed,
              state.result.skipped, options.seed);
  sigaction(SIGSEGV, &old_segv, nullptr);
  sigaction(SIGBUS, &old_bus, nullptr);
  // The State dies when this function returns, so the pointer must not outlive it.
  g_state = nullptr;
  return state.result;
}

}  // namespace zorl::checkasm
