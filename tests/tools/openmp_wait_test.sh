#!/bin/bash
# The tools' OpenMP worker threads wait without spinning unless the
# environment chooses a wait policy: the run time reports its spin count
# (OMP_DISPLAY_ENV=verbose) as 0 without OMP_WAIT_POLICY, and keeps the
# user's choice when it is set. The tool's own work is unchanged (--help).
# Usage: openmp_wait_test.sh TOOL...
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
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
