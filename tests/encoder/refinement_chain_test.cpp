// Which refinement passes the P-frame coder runs: on natural pictures at a
// rate where the vectors are cheap it tries 8x8 vectors, where they are dear
// it merges 32x32 regions (and loosens the merging while they stay dear);
// the single-reference switch runs neither the 8x8 pass nor the late
// merging. The passes are the library's own, counted on their way through
// the steps table. With worker threads the 8x8 and region passes run their
// rows (columns) at once, each behind the one before it: every such pass is
// run again from the same records with no worker thread, and the two must
// leave the same records. The count each row waits on, under many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <omp.h>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_steps.h"
#include "Lib/encoder/parallel_team.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/scaled_photo.h"

namespace {

using zorl::test::EncoderInstance;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

struct Counts {
  int split = 0, regions = 0, mergeAll = 0, late = 0, merged = 0;
  int splitDiffers = 0, regionsDiffer = 0;
};
Counts g_counts;

// Runs pass as the coder asked (at its thread count), then once more from
// the same records with no worker thread; counts a difference in the
// records or the result. The coder goes on with the one-thread records.
template <class Pass>
int32_t AgainWithoutThreads(_CodecInstanceStruct* inst, int* differs, Pass pass) {
  if (inst->Threads == 0) return pass(inst);
  const size_t n = static_cast<size_t>(inst->Width / 8) * (inst->Height / 8);
  const std::vector<BlockMotionRecord> before(inst->MotionRecords, inst->MotionRecords + n);
  const int32_t threaded = pass(inst);
  const std::vector<BlockMotionRecord> after(inst->MotionRecords, inst->MotionRecords + n);
  std::copy(before.begin(), before.end(), inst->MotionRecords);
  const int32_t threads = inst->Threads;
  inst->Threads = 0;
  const int32_t serial = pass(inst);
  inst->Threads = threads;
  if (serial != threaded || std::memcmp(after.data(), inst->MotionRecords, n * sizeof(BlockMotionRecord)) != 0) {
    ++*differs;
  }
  return serial;
}

int32_t CountedSplit(_CodecInstanceStruct* inst) {
  ++g_counts.split;
  return AgainWithoutThreads(inst, &g_counts.splitDiffers, [](_CodecInstanceStruct* i) { return MVSearchLoopNew8x8(i); });
}
int32_t CountedRegions(_CodecInstanceStruct* inst, int32_t mergeAll) {
  ++(mergeAll != 0 ? g_counts.mergeAll : g_counts.regions);
  const int32_t n = AgainWithoutThreads(inst, &g_counts.regionsDiffer, [mergeAll](_CodecInstanceStruct* i) {
    return MVSearchLoopNew32x32(i, mergeAll);
  });
  g_counts.merged += n;
  return n;
}
int32_t CountedLate(_CodecInstanceStruct* inst, int32_t shift) {
  ++g_counts.late;
  return MVSearchSet32x32(inst, shift);
}

class CountedSteps {
 public:
  CountedSteps() {
    g_counts = {};
    saved_ = CodecSetMotionSearchSteps({&MVSearchLoopFast16x16, &CountedSplit, &CountedRegions, &CountedLate});
  }
  ~CountedSteps() { CodecSetMotionSearchSteps(saved_); }

 private:
  MotionSearchSteps saved_;
};

constexpr int32_t kW = 176, kH = 144;

// Frames of a photo panned 6 pixels right and 2 down per frame: crops of
// one larger picture, which ffmpeg scales once.
constexpr int32_t kFrames = 5;
constexpr int32_t kBigW = kW + 6 * kFrames, kBigH = kH + 2 * kFrames;
const std::vector<std::vector<uint8_t>>& PannedFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    const std::vector<uint8_t> big = zorl::test::ScaledPhoto(zorl::test::kGnomePhotos[1], kBigW, kBigH, "yuv444p");
    if (big.empty()) return f;
    for (int32_t i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> frame(kW * kH * 3 / 2);
      for (int32_t p = 0; p < 3; ++p) {
        const uint8_t* plane = big.data() + p * kBigW * kBigH;
        const int32_t sub = p == 0 ? 1 : 2;
        uint8_t* out = frame.data() + (p == 0 ? 0 : kW * kH + (p - 1) * kW * kH / 4);
        for (int32_t y = 0; y < kH / sub; ++y)
          for (int32_t x = 0; x < kW / sub; ++x)
            out[y * (kW / sub) + x] = plane[(sub * y + 2 * i) * kBigW + sub * x + 6 * i];
      }
      f.push_back(std::move(frame));
    }
    return f;
  }();
  return frames;
}

Counts Encode(int32_t kbit, int32_t singleRef, int32_t threads = 0) {
  CountedSteps steps;
  EncoderInstance inst(kW, kH);
  EXPECT_TRUE(inst.ok());
  inst->Threads = threads;
  inst->BitRate = kbit;
  inst->FrameRate = 25.0f;
  inst->Quantizer = 30;
  inst->BufferSeconds = 1.0f;
  inst->DropEnable2 = 1;
  inst->MotionOption = singleRef;
  int predicted = 0;
  for (const std::vector<uint8_t>& f : PannedFrames()) {
    std::memcpy(inst->InputY, f.data(), kW * kH);
    std::memcpy(inst->InputU, f.data() + kW * kH, kW * kH / 4);
    std::memcpy(inst->InputV, f.data() + kW * kH * 5 / 4, kW * kH / 4);
    EXPECT_EQ(CodecCompress(inst.get(), 1), 1);
    predicted += inst->LastFrameType == kFrameP;
  }
  EXPECT_GT(predicted, 0) << kbit << " kbit/s";
  return g_counts;
}

TEST(RefinementChain, CheapVectorsTrySplitsDearVectorsMergeRegions) {
  if (PannedFrames().empty()) GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  const Counts high = Encode(20000, 0);
  EXPECT_GT(high.split, 0);
  EXPECT_EQ(high.mergeAll, 0);

  const Counts low = Encode(16, 0);
  EXPECT_GT(low.regions, 0);
  EXPECT_GT(low.merged, 0);
  EXPECT_GT(low.late, 0);
  EXPECT_EQ(low.mergeAll, 0);
}

TEST(RefinementChain, WorkerThreadsFindTheOneThreadVectors) {
  if (PannedFrames().empty()) GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  // Threads enough for every row of the picture, whatever this machine has.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(8);
  for (const int32_t threads : {2, 8}) {
    const Counts high = Encode(20000, 0, threads);
    EXPECT_GT(high.split, 0) << threads;
    EXPECT_EQ(high.splitDiffers, 0) << threads << " threads, of " << high.split << " 8x8 passes";
    const Counts low = Encode(16, 0, threads);
    EXPECT_GT(low.regions, 0) << threads;
    EXPECT_GT(low.merged, 0) << threads;
    EXPECT_EQ(low.regionsDiffer, 0) << threads << " threads, of " << low.regions << " region passes";
  }
  omp_set_num_threads(saved);
}

TEST(RefinementChain, SingleReferenceSkipsSplitsAndLateMerging) {
  if (PannedFrames().empty()) GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  for (const int32_t kbit : {16, 20000}) {
    const Counts c = Encode(kbit, 1);
    EXPECT_EQ(c.split, 0) << kbit;
    EXPECT_EQ(c.regions, 0) << kbit;
    EXPECT_EQ(c.late, 0) << kbit;
  }
}

// Ends the process when a run of threads stops making progress: a waiter
// that missed the store it waits for sleeps for ever, and so do the threads
// behind it, which cannot be joined. The limit is no measure of speed: it
// runs from the last store any thread made, so a loaded machine only slows
// the stores down.
class StallWatchdog {
 public:
  StallWatchdog(std::atomic<int64_t>& progress, std::function<std::string()> state)
      : progress_(progress), state_(std::move(state)), thread_([this] { Watch(); }) {}
  ~StallWatchdog() {
    {
      std::lock_guard<std::mutex> l(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  static constexpr auto kLimit = std::chrono::seconds(60);
  void Watch() {
    std::unique_lock<std::mutex> l(lock_);
    int64_t last = progress_.load();
    auto since = std::chrono::steady_clock::now();
    while (!done_) {
      changed_.wait_for(l, std::chrono::milliseconds(200));
      const int64_t now = progress_.load();
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (!done_ && std::chrono::steady_clock::now() - since > kLimit) {
        std::fprintf(stderr, "no store for %lld s, a waiter missed one: %s\n",
                     static_cast<long long>(kLimit.count()), state_().c_str());
        std::fflush(nullptr);
        std::_Exit(1);
      }
    }
  }
  std::atomic<int64_t>& progress_;
  std::function<std::string()> state_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// How a storing thread spaces its stores: not at all (waiters mostly catch
// the count while spinning), by busy pauses about as long as a waiter
// spins (its mark and its last look meet the store), or by sleeps now and
// then (waiters fall asleep and are woken).
enum class Pace { kFlat, kAroundTheSpin, kSleeps };

void PauseBeforeStore(Pace pace, std::mt19937& rng) {
  if (pace == Pace::kAroundTheSpin) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 120);
    while (std::chrono::steady_clock::now() < until) {
    }
  } else if (pace == Pace::kSleeps && rng() % 16 == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The count the searches' wavefront lines and the luma coder's follower wait
// on, in many rounds of many threads: a chain where each thread waits for
// the count of the one before it and stores its own, as wavefront lines do
// (more threads than processors, so stores and waits are cut short by the
// scheduler anywhere), and several waiters on one count, each for its own
// values. However the spinning, the sleeping and the stores interleave, no
// waiter misses the store it waits for, and each sees a count that holds
// its condition.
TEST(SleepingCount, NoWaiterMissesAStoreInManyRoundsOfManyThreads) {
  struct Case {
    const char* name;
    int threads;     // storing threads in the chain; waiters on one count
    bool chain;      // a chain of counts, or waiters on one count
    int32_t values;  // stores per thread and round
    int rounds;
    Pace pace;
    bool repeats;  // each store preceded by one that repeats the count
  };
  const Case cases[] = {
      {"chain, flat", 12, true, 4000, 20, Pace::kFlat, false},
      {"chain, pauses around the spin", 8, true, 300, 25, Pace::kAroundTheSpin, false},
      {"chain, sleeps", 8, true, 1000, 20, Pace::kSleeps, false},
      {"chain, repeated stores", 8, true, 200, 20, Pace::kAroundTheSpin, true},
      {"one count, several waiters, pauses around the spin", 6, false, 600, 40, Pace::kAroundTheSpin, false},
      {"one count, several waiters, sleeps", 6, false, 1200, 20, Pace::kSleeps, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int64_t> progress{0};
    std::atomic<int> round{0};
    const int countsPerRound = c.chain ? c.threads : 1;
    std::unique_ptr<SleepingCount[]> counts;
    std::atomic<int32_t> shortReturns{0};
    // Each count's value, for the watchdog's message.
    std::vector<std::atomic<int32_t>> stored(static_cast<size_t>(countsPerRound));
    StallWatchdog watchdog(progress, [&] {
      std::string state = std::string(c.name) + ", round " + std::to_string(round.load()) + ", counts";
      for (const auto& v : stored) state += " " + std::to_string(v.load());
      return state;
    });
    for (int r = 0; r < c.rounds; ++r) {
      round = r;
      counts.reset(new SleepingCount[static_cast<size_t>(countsPerRound)]);
      for (auto& v : stored) v = 0;
      const auto store = [&](int index, int32_t value) {
        counts[index].Store(value);
        stored[static_cast<size_t>(index)] = value;
        progress.fetch_add(1);
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
          std::mt19937 rng(static_cast<uint32_t>(r * 131 + t));
          for (int32_t k = 1; k <= c.values; ++k) {
            int32_t need = k;
            if (!c.chain) {
              // Waiter t wants every (t + 1)-th value, and the last.
              if (k % (t + 1) != 0 && k != c.values) continue;
            } else if (t == 0) {
              need = 0;
            } else {
              // Now and then a thread waits for a count a few stores ahead,
              // as a line does that has caught up with a slower one: the
              // stores in between wake it to a count still short.
              need = std::min<int32_t>(k + static_cast<int32_t>(rng() % 4), c.values);
            }
            if (need > 0) {
              SleepingCount& from = counts[c.chain ? t - 1 : 0];
              const int32_t seen = from.WaitUntil([need](int32_t v) { return v >= need; });
              if (seen < need) shortReturns.fetch_add(1);
              progress.fetch_add(1);
            }
            if (!c.chain) continue;
            PauseBeforeStore(c.pace, rng);
            if (c.repeats) store(t, k - 1);
            store(t, k);
          }
        });
      }
      if (!c.chain) {
        // The one count's storer.
        std::mt19937 rng(static_cast<uint32_t>(r));
        for (int32_t k = 1; k <= c.values; ++k) {
          PauseBeforeStore(c.pace, rng);
          if (c.repeats) store(0, k - 1);
          store(0, k);
        }
      }
      for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(shortReturns.load(), 0) << "a wait returned a count that does not hold its condition";
  }
}

}  // namespace

namespace {

// Wavefront lines that publish every few items: lines taken in turn by more
// threads than processors, each item waiting for the line above to be `lag`
// items ahead of it. No item starts before the items of the line above that
// it waits for are done (the check reads each item's own mark, set before
// the item publishes), and no line waits for ever for a count its line
// above never stores: lengths that are not a multiple of the stride, a
// stride longer than the line, and waits past a line's end.
TEST(LineWavefront, NoItemStartsBeforeTheLineAboveReachesIt) {
  struct Case {
    const char* name;
    int32_t lines, items, stride, lag;
    int threads;
    Pace pace;
  };
  const Case cases[] = {
      {"a store per item, no lag", 40, 60, 1, 0, 6, Pace::kFlat},
      {"stride 8, lag 3, ragged end", 68, 45, 8, 3, 6, Pace::kFlat},
      {"stride 4, sleeps", 24, 30, 4, 0, 6, Pace::kSleeps},
      {"stride 8, pauses around the spin", 16, 50, 8, 1, 5, Pace::kAroundTheSpin},
      {"stride longer than the line", 30, 5, 8, 0, 4, Pace::kFlat},
      {"lag past the end of the line", 30, 6, 4, 9, 4, Pace::kSleeps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      LineWavefront wavefront(c.lines, c.items, c.stride);
      std::vector<std::atomic<uint8_t>> done(static_cast<size_t>(c.lines) * c.items);
      std::atomic<int64_t> progress{0};
      std::atomic<int32_t> early{0};
      std::atomic<int32_t> next{0};
      StallWatchdog watchdog(progress, [&] { return std::string(c.name) + ", round " + std::to_string(round); });
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
          std::mt19937 rng(static_cast<uint32_t>(round * 97 + t));
          for (int32_t line = next++; line < c.lines; line = next++) {
            for (int32_t i = 0; i < c.items; ++i) {
              wavefront.WaitFor(line, i + c.lag);
              if (line > 0) {
                const int32_t reach = std::min(i + c.lag, c.items - 1);
                for (int32_t j = 0; j <= reach; ++j) {
                  if (done[static_cast<size_t>(line - 1) * c.items + j].load() == 0) early.fetch_add(1);
                }
              }
              PauseBeforeStore(c.pace, rng);
              done[static_cast<size_t>(line) * c.items + i].store(1);
              wavefront.Done(line, i);
              progress.fetch_add(1);
            }
          }
        });
      }
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(early.load(), 0) << "round " << round << ": an item started before the line above reached it";
    }
  }
}

}  // namespace
