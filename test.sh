#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test; then builds
# the tests again with AddressSanitizer + UndefinedBehaviorSanitizer and with
# ThreadSanitizer (threaded tests only) and runs them.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libomp-dev openssl ffmpeg mediainfo coreutils libxml2-utils gnome-backgrounds iproute2 libfaad-dev libgsm1-dev libspeex-dev faad libgsm-tools espeak-ng python3 imagemagick speex)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

JOBS=${JOBS:-$(nproc)}

# Each stage's time, for keeping the run within its budget: at its end, its
# wall time and the processor time (user + system) of the processes that
# ended in it. A background build is counted where it is waited for (the
# sanitizer builds in their build stages).
stage_start=$SECONDS
stage_name="" stage_wall=$SECONDS stage_cpu=0
stage_table=()
clock_ticks=$(getconf CLK_TCK)
cpu_seconds() { # this script's and its waited-for children's user + system seconds
  local f
  read -r -a f < /proc/$$/stat
  echo $(((f[13] + f[14] + f[15] + f[16]) / clock_ticks))
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  local cpu line
  cpu=$(cpu_seconds)
  line=$(printf '%6d s wall %7d s CPU  %s' $((SECONDS - stage_wall)) $((cpu - stage_cpu)) "$stage_name")
  echo "== stage took $line"
  stage_table+=("$line")
  stage_name="" stage_wall=$SECONDS stage_cpu=$cpu
}
stage() { end_stage; stage_name=$*; echo "== [$((SECONDS - stage_start)) s] $*"; }
print_stage_table() {
  end_stage
  ((${#stage_table[@]})) || return 0
  echo "== stage times (JOBS=$JOBS, $(nproc) processors):"
  printf '%s\n' "${stage_table[@]}"
}

# The sanitizer builds do not depend on the tests before them: each is
# started in the background at the lowest priority while the tests before it
# run, so that it takes only the processor time the tests leave idle and does
# not slow them. Its output is shown once it has finished.
background_builds=()
background_build() { # name, function, arguments...
  local name=$1; shift
  # A session of its own, so that a failing stage can stop the whole build.
  mkdir -p "build-$name"
  setsid nice -n 19 bash -c '"$@"' _ "$@" >"build-$name/background-build.log" 2>&1 &
  eval "build_pid_$name=$!"
  background_builds+=($!)
}
stop_background_builds() {
  for pid in "${background_builds[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
}
trap 'print_stage_table; stop_background_builds' EXIT
finish_build() { # name
  local name=$1 pid
  eval "pid=\$build_pid_$name"
  local status=0
  wait "$pid" || status=$?
  local left=() p
  for p in "${background_builds[@]}"; do [ "$p" = "$pid" ] || left+=("$p"); done
  background_builds=("${left[@]}")
  if ((status == 0)); then
    tail -3 "build-$name/background-build.log"
  else
    cat "build-$name/background-build.log"
    echo "build of $name failed"
    exit 1
  fi
}
export JOBS

# Every tree is built by Ninja: the Makefile generator's helper processes (a
# `cmake -E` for each step's progress and dependency scan) made its plain
# build take 18% more processor time. A tree that another generator made (a
# developer's older build/) is started afresh: CMake will not switch it.
configure() { # folder, cmake options...
  local dir=$1; shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    find "$dir" -mindepth 1 -maxdepth 1 ! -name background-build.log -exec rm -rf {} +
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
export -f configure
# The compilers and linkers take their memory from malloc a few pages at a
# time, and the kernel clears and maps each new page on its first touch: a
# fifth of the plain build's processor time was the kernel's. Asked to
# (hugetlb=1), glibc's malloc marks its heap for transparent huge pages, one
# fault for 2 MiB where the kernel allows them on request. Sixteen of the
# address-sanitizer build's clang compiles, each run with and without it:
# 18.3 s of processor time against 14.7 s (system 3.5 s against 2.4 s, half
# the faults). g++ takes most of its memory past malloc and gains little
# (twelve compiles: 15.8 s against 15.5 s). The objects are the same bytes.
build_tree() { # folder, cmake --build options...
  local dir=$1; shift
  GLIBC_TUNABLES=glibc.malloc.hugetlb=1 cmake --build "$dir" "$@"
}
export -f build_tree

stage "plain build"
configure build -DCMAKE_BUILD_TYPE=Release
build_tree build -j "$JOBS"

# clang builds the checking configuration: it compiles the tests about twice
# as fast as g++ here, and one build serves both the tests and the fuzzers.
asan_build() {
  configure build-asan -DCMAKE_BUILD_TYPE=Release -DZORL_SANITIZE=ON -DZORL_FUZZ=ON \
    -DZORL_UNIT_TEST_CONFIGS="full;receiver" -DZORL_TEST_PER_PROGRAM=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  build_tree build-asan -j "$JOBS"
}
export -f asan_build
background_build asan asan_build
# glibc gives every large block back to the system when it is freed and maps
# fresh pages for the next one; touching new pages costs far more here than
# the tests' own work (a test that makes a codec instance for each picture
# spent three quarters of its time clearing new pages). The test programs
# keep what they free for their next allocations instead. The sanitizer
# builds' allocators do not read this.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967295
# The OpenMP run times keep their idle workers spinning after each parallel
# region unless told otherwise (libgomp for a while, LLVM's for 200 ms); the
# tools ask for passive waiting themselves, the test programs do not. With
# JOBS test programs sharing JOBS processors the spinning took processor
# time from the others: the motion-search frames' program used 28 s of user
# time spinning, 3 s passive (under the address sanitizer, with LLVM's run
# time, 25 s of processor time against 6 s). The tests that check the
# tools' own choice remove the variable for their runs.
export OMP_WAIT_POLICY=passive
# python3 on the PATH may be a version manager's shim: a shell script that
# works out on every call which interpreter to start (pyenv's took 1.7 s of
# processor time a call here, the interpreter itself 0.1 s; the sliced
# recording test alone starts it nine times). The test scripts run the
# interpreter it chooses.
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
if [ -n "$python" ] && [ "$(command -v python3)" != "$python" ]; then
  mkdir -p build/test-path
  ln -sfn "$python" build/test-path/python3
  export PATH="$PWD/build/test-path:$PATH"
fi
# A fresh tree keeps no record of its tests' times, and ctest then starts
# them in the order they were declared: the command-line tools' long runs
# came last, and the stage ended with one processor on one of them. The
# times recorded here (seconds on 8 loaded cores) start the long ones
# first; ctest keeps its own record after the first run. The live network
# runs are listed longer than they take: they take turns among themselves,
# and started as soon as their recordings are made, their chain of turns ends
# before the stage does instead of being its last minute.
seed_test_times() { # build folder
  local times=$1/Testing/Temporary/CTestCostData.txt
  [ -f "$times" ] || { mkdir -p "${times%/*}" && cp tests/test_times.txt "$times"; }
}
seed_test_times build
stage "plain tests (AddressSanitizer build in the background)"
ctest --test-dir build --output-on-failure --no-tests=error -j "$JOBS"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build, with the libFuzzer harnesses"
finish_build asan

# ThreadSanitizer: the test programs that start threads, in one clang build:
# its OpenMP run time (LLVM's) brings the Archer tool that shows the
# sanitizer the OpenMP loops' ordering (libgomp's barriers are invisible to
# it), and its programs run these tests in about half the processor time
# g++'s took.
TSAN_TARGETS=(dispatch_full dispatch_decoder_sd codec_decode_full slice_threads_full)
TSAN_TARGETS+=(services_file_server_test services_threads)
TSAN_TARGETS+=(post_filters_threads_full)
TSAN_TARGETS+=(convert_line_scalers_full convert_planar_rescale_full)
TSAN_TARGETS+=(decompressor_component_test)
TSAN_TARGETS+=(input_filters_threads_full)
# Each area's tests whose code starts threads, one program an area: the
# services; the transport's jitter reader, frame stack, receive thread (a
# case sets the stop code from a second thread), frame hand-off and
# recording playback; the front panel's menu, values and loop and the
# latency control; the output component, queue and file devices.
TSAN_TARGETS+=(transport_threads display_threads output_threads)
TSAN_TARGETS+=(transport_netns_live zorl-send)
TSAN_TARGETS+=(receiver_slice_threads)
TSAN_TARGETS+=(transport_relay_live zorl-fake-relay)
TSAN_TARGETS+=(zorl-recv)
# transport_start plays the fixture recordings, which zorl-enc and zorl-rec make.
TSAN_TARGETS+=(transport_start)
TSAN_TARGETS+=(receiver_decoder_steps receiver_decoder_thread_runs)
TSAN_TARGETS+=(receiver_app_watchdogs receiver_app_event_loop receiver_app_safe_exit receiver_app_init)
# The program itself, told to stop while its threads run (tools.transport_decoder_signals)
# and playing a recording for display (tools.transport_decoder_display, its
# pictures checked by zorl-dec).
TSAN_TARGETS+=(transport-decoder zorl-rec zorl-dec)
# Two HD decompressor instances drawing at once (its other cases draw with
# one instance: left to the other stages).
TSAN_TARGETS+=(hd_decompressor_component_test)
# The components' cipher, thread layers, key file and component frame. (The
# compress path codes frames in OpenMP loops: its frame-coding cases are
# among the OpenMP ones below.)
TSAN_TARGETS+=(components_threads)
# The OpenMP slice loops: the HD bundles' parallel slice loop (it plays
# samples the plain build made), the encoder's OpenMP loops (band motion
# search, frame coders, DCT and residual loops) with several bands, and the
# compressor bundle's compress path coding frames (its cases that only set an
# encoder up take most of the time under the sanitizer and start no loop:
# left to the other stages). The two-compressor input filters are above.
TSAN_TARGETS+=(hd_parallel_slices_test motion_search_frames_full compress_path_test)
# The 8x8 and region searches' rows at once, against their one-thread walk.
TSAN_TARGETS+=(refinement_chain_full)
tsan_build() {
  # A tree that g++ built (this stage's compiler before) is started afresh:
  # its objects must not be linked with clang's.
  if [ -f build-tsan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' build-tsan/CMakeCache.txt; then
    find build-tsan -mindepth 1 -maxdepth 1 ! -name background-build.log -exec rm -rf {} +
  fi
  configure build-tsan -DCMAKE_BUILD_TYPE=Release -DZORL_TSAN=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  build_tree build-tsan -j "$JOBS" --target "$@"
}
export -f tsan_build
background_build tsan tsan_build "${TSAN_TARGETS[@]}"

stage "AddressSanitizer + UndefinedBehaviorSanitizer tests (ThreadSanitizer build in the background)"
# The portable-kernel rerun of the compressor streams and the second checkasm
# seed repeat code paths the other tests already take under the sanitizers;
# so do the scale-up's portable rerun and its comparison with ffmpeg, the
# 1920x1080 compressor streams, and the command-line tools' stream
# comparisons that only repeat the plain stage's (zorl-enc and zorl-dec stay
# under the sanitizers through the round-trip, motion, damaged-stream and
# input-filter tests, zorl-enc through the rate-band and drop tests too;
# where they only make another program's inputs or references, the plain
# build's run, below).
# So do the comparisons of natural pictures with ffmpeg or a model (the
# layouts' PSNR, the scaled and standby photos, the encoder with and without
# the forms): their synthetic and smaller cases stay. The decoder-only
# configurations' own unit-test programs are not built here (the components
# that link those configurations are).
# The recordings the transport tests play are the plain build's, as in the
# thread-sanitizer stage (the same bytes whichever build makes them); the
# step that makes them is not run again (it took two and a half minutes here,
# and it rewrote the copied recordings while other tests read them).
rm -rf build-asan/recording_fixtures
cp -r build/recording_fixtures build-asan/recording_fixtures
# The programs a tool test runs only to make its inputs or its reference
# outputs (zorl-enc, zorl-rec or zorl-dec beside the program under test) are
# the plain build's from here on: the same bytes, a fraction of the
# processor time (tests/tools/reference_tools.sh).
export ZORL_REFERENCE_BUILD=$PWD/build
# Long programs first: each GoogleTest program is one test here, timed as
# the sum of its cases in the plain stage just run.
"${python:-python3}" tests/tools/program_test_times.py build build-asan || echo "note: build-asan's tests start in their declared order"
# Each GoogleTest program runs as one test here, so the cases left out are
# named to GoogleTest (its filter), the other entries to ctest.
GTEST_FILTER="-ScaledPhoto.*:Layouts/PsnrAgainstFfmpeg.NaturalPictures/*:StandbyPicture.PhotoAgreesWithFfmpegsBicubicScale"
GTEST_FILTER+=":SimdEncodeEquivalence.NaturalPictures*:CompressorStream.SamplesEqualZorlEncStreamsAt1920x1080"
GTEST_FILTER+=":ChromaFormats/NaturalScaleTest.*"
GTEST_FILTER=$GTEST_FILTER ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$JOBS" -FS recording_fixtures \
  -E '^tools\.recording_fixtures$|^components\.compressor_stream_test\.portable_kernels$|^full\.checkasm\.random_seed$|^output_scale_up\.portable\.|^tools\.(refinement_streams|picture_layouts|processor_forms_identity)$'
# Each GoogleTest program is one test here, so ctest does not see the cases
# skipped inside them (a missing tool, root, a machine too busy): listed.
skipped=$(grep -h '^\[  SKIPPED \] [A-Za-z]' build-asan/Testing/Temporary/LastTest.log 2>/dev/null | sed 's/ ([0-9]* ms)$//' | sort -u || true)
echo "cases skipped inside the programs: $(grep -c . <<<"$skipped")"
[ -z "$skipped" ] || echo "$skipped"

stage "ThreadSanitizer build"
finish_build tsan
stage "ThreadSanitizer tests"
# Only the programs above are built here; skip the entries of the others.
# Programs registered directly (not through test discovery) are not among
# them either: the export check, the checkasm runs, the socket test, the
# command-line tools' tests, the memory figures and the portable rerun.
# The recordings the transport tests play are the plain build's (they are
# the same bytes whichever build makes them).
rm -rf build-tsan/recording_fixtures build-tsan/hd_slice_streams
cp -r build/recording_fixtures build-tsan/recording_fixtures
cp -r build/hd_slice_streams build-tsan/hd_slice_streams
"${python:-python3}" tests/tools/program_test_times.py build build-tsan || echo "note: build-tsan's tests start in their declared order"
# The OpenMP loops' cases run on their own below, with the option they
# need; the two-compressor input filters pass without it and run with the
# others.
TSAN_OMP_TESTS='^(components\.HDParallelSlices\.|full\.MotionSearchFrames\.|full\.RefinementChain\.|components\.compress_path_test\.(CompressorPreCompress\.ProcessorCountGivesTheWorkerThreads|CompressorBandCompress\.(FramesRatesSimilarityAndProgress|SkippedFrameHasNoDataAndSimilarity255|HalfSizeSetting))$)'
# The SD decompressor's hostile-sample tests start no thread (the component
# has none), so the sanitizer has nothing to watch there; they were most of
# this stage's time, and the other stages run them.
ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$JOBS" -FS recording_fixtures \
  -E '_NOT_BUILT$|^component_exports$|checkasm|RetransmitSocket|^tools\.|^decoder_only_figures$|portable_kernels$|^components\.DecompressorHostile\.|^components\.HDDecompressor|^components\.HDParallelSlices\.|^full\.MotionSearchFrames\.|^full\.RefinementChain\.|^components\.compress_path_test\.'
ctest --test-dir build-tsan --output-on-failure --no-tests=error -FS recording_fixtures -R '^tools\.transport_decoder_signals$'
ctest --test-dir build-tsan --output-on-failure --no-tests=error -FS recording_fixtures -R '^tools\.transport_decoder_display$'
# The OpenMP run time's own (uninstrumented) accesses are not ours to check.
# Only here: the option also hides the races whose one side runs in
# uninstrumented code (a string that libstdc++ copies while another thread
# writes it), which the runs above report.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$JOBS" -FS hd_slice_streams -R "$TSAN_OMP_TESTS"
# Two HD decompressor instances drawing at once: each draws its slices in an
# OpenMP loop, so the same option.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error \
  -R '^components\.HDDecompressorThreads\.TwoInstancesAtOnceDrawWhatEachDrawsAlone$'

stage "libFuzzer harnesses (short runs)"
# Each harness runs on one core: JOBS of them at a time, each for half a
# second per core (4 s on 8 cores, at least 1 s), so that the stage takes
# about as long on any machine; every harness runs.
FUZZ_SECONDS=${FUZZ_SECONDS:-$((JOBS >= 8 ? 4 : JOBS >= 2 ? JOBS / 2 : 1))}
fuzz_one() { # harness
  local fuzzer=$1 name corpus work
  name=$(basename "$fuzzer")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$fuzzer" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    echo "-- $name (${FUZZ_SECONDS}s)"
    rm -rf "$work" "$work.log"
  else
    { echo "-- $name (${FUZZ_SECONDS}s)"; tail -50 "$work.log"; echo "input kept in $work"; } >&2
    return 1
  fi
}
export -f fuzz_one
export FUZZ_SECONDS
find build-asan/fuzz -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x -print0 | sort -z |
  xargs -0 -r -n 1 -P "$JOBS" bash -c 'fuzz_one "$1"' _

end_stage
echo "== [$((SECONDS - stage_start)) s] all tests passed"
