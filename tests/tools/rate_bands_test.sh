#!/bin/bash
# zorl-enc's reached rate on camera-like video: 60 frames of a photo panned
# under the camera with a little sensor noise. Each row codes the clip and
# asserts the band of the target that rate control, the residual retries and
# the band quantiser lead to, so a change in rate behaviour fails here:
# - I+P at a low target lands near half of it (P frames stay at a quantiser
#   about 10 and overflows are coded again far coarser);
# - I+P at a mid target lands on it;
# - I+P far above what the finest quantiser gives is capped there: the
#   stream is the same at 5000 and at 20000 kbit/s;
# - R frames land on the target, at low rates too;
# - -t 2, 4 and 8 quantise the residual in two, four and eight bands, each
#   against its share of the budget by its rows: another stream, same band.
# Then, on a 1080 pan, luma PSNR does not fall as the target rises from
# 11000 to 20000 kbit/s; and on a slow 1080 pan at 2000 kbit/s -t 2, 4 and 8
# start with the I frame of -t 0 and reach its rate within 10%; at 1800
# kbit/s -t 0 and -t 4 reach the target, P frames that overrun included.
# Prints target, reached rate and PSNR of every row.
# The 352x288 rows, the 1080 PSNR and the 1080 pan at each thread count are
# independent groups: --part cif, hd_psnr or pan runs one of them, so that
# they run at once where processors are free; without it all run.
# Usage: rate_bands_test.sh [--part cif|hd_psnr|pan] ZORL_ENC
set -u
ONLY=
if [ "${1:-}" = --part ]; then
  ONLY=$2
  shift 2
  case $ONLY in cif | hd_psnr | pan) ;; *) echo "FAIL: no group of checks named '$ONLY'"; exit 1 ;; esac
fi
part() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }
enc="$1"
photo=/usr/share/backgrounds/gnome/wood-l.webp
if ! command -v ffmpeg >/dev/null 2>&1; then echo "SKIP: ffmpeg is not installed (./test.sh installs it)"; exit 77; fi
if [ ! -f "$photo" ]; then echo "SKIP: $photo not found (gnome-backgrounds)"; exit 77; fi
# Worker threads wait without spinning: the machines running the tests are shared.
export OMP_WAIT_POLICY=passive

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if part cif; then
# 352x288 at 25 fps, panning 3 pixels right and 1 down per frame, noise that
# changes every frame (the noise filter's seed is fixed). One ffmpeg run: the
# photo is decoded once and its scaled picture repeated.
ffmpeg -nostdin -v error -y -i "$photo" \
  -vf "scale=800:-2,loop=loop=59:size=1:start=0,crop=352:288:x='100+3*n':y='60+n',noise=alls=3:allf=t,format=yuv420p" \
  -r 25 -frames:v 60 "$dir/cam.y4m" || { echo "FAIL: ffmpeg could not make the test video"; exit 1; }

# Average PSNR of each picture file against the clip, one line each, in one ffmpeg run.
psnr_all() {
  local n=$# i
  local inputs=() graph="[0]split=$n"
  for ((i = 0; i < n; ++i)); do graph+="[s$i]"; done
  graph+=";"
  for ((i = 0; i < n; ++i)); do graph+="[$((i + 1))][s$i]psnr[p$i];"; done
  local outs=()
  for ((i = 0; i < n; ++i)); do outs+=(-map "[p$i]" -f null -); done
  for f in "$@"; do inputs+=(-i "$f"); done
  ffmpeg -nostdin -v info -i "$dir/cam.y4m" "${inputs[@]}" -filter_complex "${graph%;}" "${outs[@]}" 2>&1 |
    sed -n 's/.*Parsed_psnr_\([0-9]*\).*average:\([0-9.]*\).*/\1 \2/p' | sort -n | cut -d' ' -f2
}

# name | zorl-enc options | target kbit/s | band of the target in % (low-high) | least PSNR
rows=(
  "ip-low|-k 100|300|35-60|41"
  "ip-mid|-k 100|800|85-125|43"
  "ip-ceiling|-k 100|5000|20-35|44"
  "r-low|--refresh|300|85-125|41"
  "r-mid|--refresh|800|85-125|43"
  "ip-mid-t4|-k 100 -t 4|800|85-125|43"
  "ip-mid-t2|-k 100 -t 2|800|85-125|43"
  "ip-mid-t8|-k 100 -t 8|800|85-125|43"
)
for r in "${rows[@]}"; do
  IFS='|' read -r name opts target band least <<<"$r"
  # shellcheck disable=SC2086
  "$enc" $opts -b "$target" --recon "$dir/$name.y4m" "$dir/cam.y4m" "$dir/$name.zrl" 2>"$dir/$name.log" ||
    fail "$name: zorl-enc exited with $?: $(tail -2 "$dir/$name.log")"
done
recons=()
for r in "${rows[@]}"; do recons+=("$dir/${r%%|*}.y4m"); done
mapfile -t psnrs < <(psnr_all "${recons[@]}")

printf '%-11s %-14s %7s %9s %6s %7s\n' row options target reached "%" PSNR
i=0
for r in "${rows[@]}"; do
  IFS='|' read -r name opts target band least <<<"$r"
  p=${psnrs[$i]:-}
  i=$((i + 1))
  summary=$(tail -1 "$dir/$name.log")
  kbps=$(sed -n 's/.*kbps=\([0-9.]*\).*/\1/p' <<<"$summary")
  frames=$(sed -n 's/^frames=\([0-9]*\).*/\1/p' <<<"$summary")
  pct=$(awk -v k="${kbps:-0}" -v t="$target" 'BEGIN { printf "%.0f", 100 * k / t }')
  printf '%-11s %-14s %7s %9s %6s %7s\n' "$name" "$opts" "$target" "${kbps:-?}" "$pct" "${p:-?}"
  [ "$frames" = 60 ] || fail "$name: ${frames:-no} frames coded, not 60 ($summary)"
  grep -q "dropped=0 unfit=0" <<<"$summary" || fail "$name: frames dropped ($summary)"
  awk -v k="${kbps:-0}" -v t="$target" -v b="$band" 'BEGIN { split(b, x, "-"); exit !(100 * k >= x[1] * t && 100 * k <= x[2] * t) }' ||
    fail "$name: ${kbps:-?} kbit/s is outside $band% of the $target kbit/s target"
  awk -v p="${p:-0}" -v l="$least" 'BEGIN { exit !(p >= l) }' || fail "$name: PSNR ${p:-?} below $least dB"
done

# The quantiser at 0 caps the rate: a four times higher target gives the same stream.
"$enc" -b 20000 "$dir/cam.y4m" "$dir/ip-ceiling-20000.zrl" 2>/dev/null || fail "zorl-enc -b 20000 exited with $?"
cmp -s "$dir/ip-ceiling.zrl" "$dir/ip-ceiling-20000.zrl" || fail "ip-ceiling: -b 20000 gives another stream than -b 5000"
# -t 4 changes the stream, not only the speed.
! cmp -s "$dir/ip-mid.zrl" "$dir/ip-mid-t4.zrl" || fail "ip-mid-t4: -t 4 gives the same stream as -t 0"
fi

if part hd_psnr; then
# On 1080 at high targets the section limit, not the budget, holds each
# frame's luma, and the rate control lowers the quantiser to 0 there: the
# pictures must not get worse as the target rises (they did by 0.3 dB from
# 11000 to 14000 kbit/s when every band restarted at quantiser 0 and spent
# the section on its first rows). 12 frames of the photo panned 2 pixels
# right and 1 down per frame with noise; luma PSNR within 0.1 dB or better.
ffmpeg -nostdin -v error -y -i "$photo" \
  -vf "scale=2400:-2,loop=loop=11:size=1:start=0,crop=1920:1080:x='200+2*n':y='100+n',noise=alls=4:allf=t,format=yuv420p" \
  -r 25 -frames:v 12 "$dir/hd.y4m" || { echo "FAIL: ffmpeg could not make the 1080 test video"; exit 1; }
previous=""
for target in 11000 14000 20000; do
  "$enc" -t 0 -b "$target" --recon "$dir/hd-$target.y4m" "$dir/hd.y4m" "$dir/hd-$target.zrl" 2>"$dir/hd-$target.log" ||
    fail "hd-$target: zorl-enc exited with $?: $(tail -2 "$dir/hd-$target.log")"
  y=$(ffmpeg -nostdin -v info -i "$dir/hd-$target.y4m" -i "$dir/hd.y4m" -lavfi "[0]crop=1920:1080:0:0[a];[a][1]psnr" -f null - 2>&1 |
    sed -n 's/.*Parsed_psnr.* y:\([0-9.]*\) .*/\1/p')
  echo "hd $target kbit/s: $(tail -1 "$dir/hd-$target.log"), luma PSNR ${y:-?}"
  [ -n "$y" ] || { fail "hd-$target: no PSNR"; continue; }
  if [ -n "$previous" ]; then
    awk -v p="$y" -v q="${previous#*:}" 'BEGIN { exit !(p >= q - 0.1) }' ||
      fail "hd: luma PSNR $y dB at $target kbit/s is below ${previous#*:} dB at ${previous%%:*} kbit/s"
  fi
  previous="$target:$y"
  rm -f "$dir/hd-$target.y4m"
done
fi

if part pan; then
# Every thread count reaches the rate -t 0 reaches. A slow 1080 pan at 2000
# kbit/s: the first I frame lands within a few percent of its allowance, and
# the bands of -t 2, 4 and 8 together overran it where one band did not; the
# I frame was coded again at 26 instead of 6, the first P frames proposed from
# that at 74, and the 30 frames reached 75% of -t 0's rate. The first frame
# comes out as at -t 0, and the rate within 10% of -t 0's.
# The photo is decoded and scaled once: looped, it was decoded and scaled
# again for every frame (four fifths of this test's own processor time).
ffmpeg -nostdin -v error -y -i "$photo" -vf scale=3840:-2 -frames:v 1 "$dir/wood.y4m" \
  || { echo "FAIL: ffmpeg could not scale the photo"; exit 1; }
ffmpeg -nostdin -v error -y -stream_loop -1 -i "$dir/wood.y4m" \
  -vf "zoompan=z=1.5:x='iw/4+on*4':y='ih/4':d=1:s=1920x1080:fps=30,noise=alls=6:allf=t,format=yuv420p" \
  -frames:v 60 "$dir/pan.y4m" || { echo "FAIL: ffmpeg could not make the 1080 pan"; exit 1; }
for t in 0 2 4 8; do
  "$enc" -t "$t" -b 2000 -n 30 -v "$dir/pan.y4m" "$dir/pan-t$t.zrl" >"$dir/pan-t$t.log" 2>&1 ||
    fail "pan -t $t: zorl-enc exited with $?: $(tail -2 "$dir/pan-t$t.log")"
  echo "pan -t $t: $(head -1 "$dir/pan-t$t.log"); $(tail -1 "$dir/pan-t$t.log")"
done
kbps0=$(sed -n 's/.*kbps=\([0-9.]*\).*/\1/p' "$dir/pan-t0.log")
first0=$(head -1 "$dir/pan-t0.log")
for t in 2 4 8; do
  [ "$(head -1 "$dir/pan-t$t.log")" = "$first0" ] || fail "pan -t $t: first frame $(head -1 "$dir/pan-t$t.log"), at -t 0 $first0"
  kbps=$(sed -n 's/.*kbps=\([0-9.]*\).*/\1/p' "$dir/pan-t$t.log")
  awk -v k="${kbps:-0}" -v r="${kbps0:-0}" 'BEGIN { exit !(r > 0 && 10 * k >= 9 * r && 10 * k <= 11 * r) }' ||
    fail "pan -t $t: ${kbps:-?} kbit/s is not within 10% of the ${kbps0:-?} kbit/s of -t 0"
done

# P frames whose first pass overruns the allowance land near it, and the rate
# on the target, at every thread count. At 1800 kbit/s the 60 frames of the
# pan cycled: a P frame proposed at quantiser 4 overran, its retry at 12 did
# too and the one at 20 made 4 KB, rate control proposed the next frame from
# that small one at 4 again, and the clip reached 76% of the target at -t 0,
# 70% at -t 4. Band: where -t 0 does not cycle (2000 to 2500 kbit/s) it
# reaches 111 to 113% of the target; 90 to 125% holds that with room.
for t in 0 4; do
  "$enc" -t "$t" -b 1800 "$dir/pan.y4m" "$dir/pan1800-t$t.zrl" 2>"$dir/pan1800-t$t.log" ||
    fail "pan 1800 -t $t: zorl-enc exited with $?: $(tail -2 "$dir/pan1800-t$t.log")"
  summary=$(tail -1 "$dir/pan1800-t$t.log")
  echo "pan 1800 -t $t: $summary"
  kbps=$(sed -n 's/.*kbps=\([0-9.]*\).*/\1/p' <<<"$summary")
  awk -v k="${kbps:-0}" 'BEGIN { exit !(k >= 0.90 * 1800 && k <= 1.25 * 1800) }' ||
    fail "pan 1800 -t $t: ${kbps:-?} kbit/s is outside 90-125% of the 1800 kbit/s target"
done
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
