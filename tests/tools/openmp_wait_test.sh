#!/bin/bash
# The tools' OpenMP worker threads wait without spinning unless the
# environment chooses a wait policy: the run time reports its spin count
# (OMP_DISPLAY_ENV=verbose) as 0 without OMP_WAIT_POLICY, and keeps the
# user's choice when it is set. The tool's own work is unchanged (--help).
# An encoder given after --encoder starts itself again only when it runs
# worker threads (-t above 0): a run without them never starts a team, so
# it keeps its first start, and one with them waits without spinning; its
# stream is the same either way.
# A decoder given after --decoder runs no worker threads at all: it starts
# once and never loads an OpenMP run time (a load that costs every start).
# Usage: openmp_wait_test.sh [--decoder DECODER] [--encoder ENCODER] TOOL...
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Each start of the program loads the C library afresh (the loader's record
# of the files it maps counts them).
starts() { grep -c "file=libc.so.6 \[0\];  generating link map" <<<"$1"; }
if [ "${1:-}" = "--decoder" ]; then
  dec=$2
  shift 2
  out=$(env -u OMP_WAIT_POLICY LD_DEBUG=files "$dec" --help 2>&1)
  [ "$(starts "$out")" -eq 1 ] || fail "decoder started $(starts "$out") times"
  runtime=$(grep -oE "file=lib(g|i)?omp[0-9]*\.so[^ ]*" <<<"$out" | sort -u | tr '\n' ' ')
  [ -z "$runtime" ] || fail "decoder loads an OpenMP run time: $runtime"
  echo "decoder: $(starts "$out") start(s), OpenMP run time loaded: ${runtime:-none}"
fi
if [ "${1:-}" = "--encoder" ]; then
  enc=$2
  shift 2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Two 64x64 pictures of a ramp: enough for an I and a P frame.
  python3 -c "
import sys
pic = bytes((x + y) & 255 for y in range(64) for x in range(64)) + bytes([128]) * 2048
sys.stdout.buffer.write(pic * 2)" >"$work/in.yuv"
  for t in 0 2; do
    out=$(env -u OMP_WAIT_POLICY LD_DEBUG=files OMP_DISPLAY_ENV=verbose "$enc" -t $t -s 64x64 "$work/in.yuv" \
      "$work/unset$t.zrl" 2>&1) || fail "encoder -t $t failed: $(grep -v '^ *[0-9]*:' <<<"$out")"
    chosen=$(OMP_WAIT_POLICY=active LD_DEBUG=files OMP_DISPLAY_ENV=verbose "$enc" -t $t -s 64x64 "$work/in.yuv" \
      "$work/active$t.zrl" 2>&1) || fail "encoder -t $t with OMP_WAIT_POLICY=active failed"
    cmp -s "$work/unset$t.zrl" "$work/active$t.zrl" || fail "encoder -t $t: the stream depends on the wait policy"
    [ -s "$work/unset$t.zrl" ] || fail "encoder -t $t wrote no stream"
    [ "$(starts "$chosen")" -eq 1 ] || fail "encoder -t $t started $(starts "$chosen") times with OMP_WAIT_POLICY set"
    if [ $t -eq 0 ]; then
      [ "$(starts "$out")" -eq 1 ] || fail "encoder -t 0 started $(starts "$out") times: it runs no worker threads"
    else
      [ "$(starts "$out")" -eq 2 ] || fail "encoder -t $t started $(starts "$out") times, not once again"
      # The settings of the run time the encoding ran under: the last shown.
      last=$(awk '/OPENMP DISPLAY ENVIRONMENT BEGIN/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }' <<<"$out")
      if grep -q "GOMP_SPINCOUNT" <<<"$last"; then
        grep -q "GOMP_SPINCOUNT = '0'" <<<"$last" ||
          fail "encoder -t $t spins without OMP_WAIT_POLICY: $(grep -E 'SPINCOUNT' <<<"$last" | tr -s ' ')"
        grep -q "OMP_WAIT_POLICY = 'ACTIVE'" <<<"$chosen" || fail "encoder -t $t does not keep OMP_WAIT_POLICY=active"
      elif ldd "$enc" | grep -q libgomp; then
        fail "encoder: GCC's OpenMP run time did not show its settings"
      fi
    fi
    echo "encoder -t $t: $(starts "$out") start(s) without OMP_WAIT_POLICY"
  done
fi
for tool in "$@"; do
  name=$(basename "$tool")
  unset_out=$(env -u OMP_WAIT_POLICY OMP_DISPLAY_ENV=verbose "$tool" --help 2>&1)
  # GCC's run time shows its settings as it loads; LLVM's (the sanitizer
  # builds') only once a parallel region starts, which --help never does:
  # there the settings cannot be read, and only the output is compared.
  if grep -q "GOMP_SPINCOUNT" <<<"$unset_out"; then
    grep -q "GOMP_SPINCOUNT = '0'" <<<"$unset_out" ||
      fail "$name spins without OMP_WAIT_POLICY: $(grep -E 'SPINCOUNT|WAIT_POLICY' <<<"$unset_out" | tr -s ' ')"
    active_out=$(OMP_WAIT_POLICY=active OMP_DISPLAY_ENV=verbose "$tool" --help 2>&1)
    grep -q "OMP_WAIT_POLICY = 'ACTIVE'" <<<"$active_out" || fail "$name does not keep OMP_WAIT_POLICY=active"
  elif ldd "$tool" | grep -q libgomp; then
    fail "$name: GCC's OpenMP run time did not show its settings"
  else
    echo "$name: its OpenMP run time shows no settings at start; wait policy not read"
  fi
  plain=$(env -u OMP_WAIT_POLICY "$tool" --help 2>&1)
  chosen=$(OMP_WAIT_POLICY=passive "$tool" --help 2>&1)
  [ "$plain" = "$chosen" ] || fail "$name --help differs when it starts itself again"
  echo "$name: $(grep -E 'GOMP_SPINCOUNT' <<<"$unset_out" | tr -s ' ')"
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
