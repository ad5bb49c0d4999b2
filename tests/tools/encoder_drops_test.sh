#!/bin/bash
# zorl-enc on frames that cannot fit the format's limits. A noisy 640x480
# picture coded with the quantiser limits at 0 passes the per-plane bin limit
# and the frame limit, so every predicted frame is dropped at its limit: the
# tool must name each dropped picture and why, count them apart from the
# rate control's drops and exit 1, also for a single dropped picture. The same pictures at the default limits,
# and rate-control drops alone (a tiny target), are a success.
# Usage: encoder_drops_test.sh ZORL_ENC
set -u
enc="$1"
if ! command -v ffmpeg >/dev/null 2>&1; then echo "SKIP: ffmpeg is not installed (./test.sh installs it)"; exit 77; fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

noisy() {  # WxH frames file
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$1:rate=25" -vf noise=alls=20:allf=t -pix_fmt yuv420p \
    -frames:v "$2" "$3" || { echo "FAIL: ffmpeg could not make $3"; exit 1; }
}
noisy 640x480 3 "$dir/vga.y4m"
noisy 640x480 2 "$dir/vga2.y4m"
noisy 176x144 25 "$dir/qcif.y4m"

# name | options | input | exit status | summary counts | stderr must hold | stderr must not hold
cases=(
  "unfit at the quantiser limit|--qmax-i 0 --qmax-p 0|vga.y4m|1|frames=3 .* dropped=0 unfit=2|warning: picture 1 dropped: its residual passes the format's limits;warning: picture 2 dropped;2 of 3 pictures could not fit|warning: picture 0"
  "exactly one unfit picture|--qmax-i 0 --qmax-p 0|vga2.y4m|1|frames=2 .* dropped=0 unfit=1|warning: picture 1 dropped: its residual passes the format's limits;1 of 2 pictures could not fit|warning: picture 0"
  "the same at the default limits||vga.y4m|0|frames=3 .* dropped=0 unfit=0||warning"
  "rate-control drops only|-b 10|qcif.y4m|0|frames=25 .* dropped=[1-9][0-9]* unfit=0||warning"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name opts input want counts musts mustnot <<<"$c"
  # shellcheck disable=SC2086
  "$enc" $opts "$dir/$input" "$dir/out.zrl" 2>"$dir/log"
  got=$?
  [ "$got" = "$want" ] || fail "$name: exit status $got, expected $want"
  summary=$(tail -1 "$dir/log")
  grep -Eq "^$counts\$" <<<"$summary" || fail "$name: summary '$summary' does not match '$counts'"
  IFS=';' read -ra wanted <<<"$musts"
  for m in "${wanted[@]}"; do grep -qF "$m" "$dir/log" || fail "$name: no '$m' on standard error"; done
  if [ -n "$mustnot" ] && grep -qF "$mustnot" "$dir/log"; then fail "$name: '$mustnot' on standard error"; fi
  echo "$name: exit $got, $summary"
  [ "$failures" -eq 0 ] || cat "$dir/log"
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
