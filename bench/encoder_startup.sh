#!/usr/bin/env bash
# Splits what a one-frame encode costs beyond a steady frame, in CPU time.
#
#   bench/encoder_startup.sh ENCODER CLIP.y4m [ROUNDS] [ENCODER OPTIONS...]
#
# From the clip's first picture it makes a one-picture and a two-picture
# clip (the same picture twice) and, ROUNDS times (default 10) one after
# another, runs the encoder with -k 1 (both pictures key frames) on:
#   - the one-picture clip with -n 0: the process, the clip's header, the
#     instance and its pool, and nothing coded: start-up proper;
#   - the one-picture clip and the two-picture clip.
# The two-picture run less the one-picture run is a steady key frame; the
# one-picture run less that is what the first frame costs beyond it,
# start-up included. The rest of it is the first frame's coding: rate
# control has no history, so the first key frame is often coded at several
# quantisers before one fits (a later key frame usually once).
# CPU time is the task clock (user + system) of `perf stat`; each figure is
# the median (min-max) over the rounds. Run it under `taskset` to keep it
# off cores that others time on. On a loaded machine the times scatter
# widely; COUNT=instructions gives the user-space instruction counts of
# cachegrind instead, which do not move with load (one round is enough).
set -euo pipefail
if (($# < 2)); then
  echo "usage: encoder_startup.sh ENCODER CLIP.y4m [ROUNDS] [ENCODER OPTIONS...]" >&2
  exit 2
fi
enc=$1 clip=$2 rounds=${3:-10}
shift $(($# < 3 ? $# : 3))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

header=$(head -n 1 "$clip")
w=$(sed -n 's/.* W\([0-9]*\).*/\1/p' <<<"$header")
h=$(sed -n 's/.* H\([0-9]*\).*/\1/p' <<<"$header")
case "$header" in
  *" C422"*) frame=$((w * h * 2)) ;;
  *" C444"*) frame=$((w * h * 3)) ;;
  *) frame=$((w * h * 3 / 2)) ;;
esac
hbytes=$(($(head -n 1 "$clip" | wc -c)))
tag=$(head -c $((hbytes + 1024)) "$clip" | tail -c +$((hbytes + 1)) | head -n 1 || true)
if [[ $tag != FRAME* ]]; then
  echo "encoder_startup: $clip: no FRAME after the header" >&2
  exit 1
fi
one=$((${#tag} + 1 + hbytes + frame))
head -c "$one" "$clip" >"$tmp/one.y4m"
{ cat "$tmp/one.y4m"; tail -c +$((hbytes + 1)) "$tmp/one.y4m"; } >"$tmp/two.y4m"

# CPU ms (or millions of instructions) of one run.
unit=ms
if [[ ${COUNT:-} == instructions ]]; then
  unit=M
  cpu() {
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null --log-file="$tmp/stat" \
      "$enc" -k 1 "$@" "$tmp/out.zrl" >/dev/null 2>&1
    awk '/I *refs:/ { gsub(",", "", $NF); printf "%.2f\n", $NF / 1e6 }' "$tmp/stat"
  }
else
  cpu() {
    perf stat -x, -e task-clock -o "$tmp/stat" -- "$enc" -k 1 "$@" "$tmp/out.zrl" >/dev/null 2>&1
    awk -F, '$3 ~ /task-clock/ { printf "%.2f\n", $1 }' "$tmp/stat"
  }
fi

: >"$tmp/start"; : >"$tmp/first"; : >"$tmp/steady"; : >"$tmp/one"
for ((r = 0; r < rounds; ++r)); do
  s=$(cpu -n 0 "$@" "$tmp/one.y4m")
  a=$(cpu "$@" "$tmp/one.y4m")
  b=$(cpu "$@" "$tmp/two.y4m")
  echo "$s" >>"$tmp/start"
  echo "$a" >>"$tmp/one"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", b - a }' >>"$tmp/steady"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", 2 * a - b }' >>"$tmp/first"
done

summary() {
  sort -g "$1" | awk -v u="$unit" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%7.1f %s (%.1f-%.1f)\n", m, u, v[1], v[NR] }'
}
if [[ $unit == M ]]; then
  echo "${w}x${h}, $rounds rounds, instructions (user space), median (min-max):"
else
  echo "${w}x${h}, $rounds rounds, CPU (user + system), median (min-max):"
fi
printf "  start-up proper (-n 0)              %s" "$(summary "$tmp/start")"; echo
printf "  one-frame run                       %s" "$(summary "$tmp/one")"; echo
printf "  steady key frame (two less one)     %s" "$(summary "$tmp/steady")"; echo
printf "  one-frame run less a steady frame   %s" "$(summary "$tmp/first")"; echo
