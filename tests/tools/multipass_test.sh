#!/bin/bash
# zorl-mp on two scenes of camera-like video (352x288, 2 s): the balanced
# stream's rate is at most the target;
# every output decodes through zorl-dec to pictures whose PSNR against the
# source is the one the re-encoder recorded; --quality-up keeps the worst
# scene's lowest PSNR and spends rate up to the target, not over it;
# --by-log rewrites the log with one line per frame.
# Prints the rates. Usage: multipass_test.sh ZORL_MP ZORL_ENC ZORL_DEC
set -u
. "$(dirname "$(realpath "$0")")/reference_tools.sh"
# zorl-mp is under test: zorl-enc gives the single pass to compare its rate
# with, zorl-dec the pictures whose PSNR it recorded.
mp=$(realpath "$1"); enc=$(reference_tool "$2"); dec=$(reference_tool "$3")
photo1=/usr/share/backgrounds/gnome/pixels-l.webp
photo2=/usr/share/backgrounds/gnome/adwaita-l.webp
if ! command -v ffmpeg >/dev/null 2>&1; then echo "SKIP: ffmpeg is not installed (./test.sh installs it)"; exit 77; fi
if [ ! -f "$photo1" ] || [ ! -f "$photo2" ]; then echo "SKIP: gnome-backgrounds photos not found"; exit 77; fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# zorl-mp's private folders go here, apart from those of any other zorl-mp
# running at the same time (a folder of theirs in /tmp made this test fail).
export TMPDIR=$dir/tmp
mkdir "$TMPDIR" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

# Each photo scaled once, then panned by cropping. The scaled photos are
# kept as PPM: the looped inputs are read again for every frame, and
# decompressing a PNG that size each time took three quarters of the
# clip's making (the pictures are the same RGB either way).
ffmpeg -nostdin -v error -y -i "$photo1" -vf scale=800:-2 p1.ppm && ffmpeg -nostdin -v error -y -i "$photo2" -vf scale=800:-2 p2.ppm \
  || fail "ffmpeg could not scale the photos"
ffmpeg -nostdin -v error -y -loop 1 -i p1.ppm -loop 1 -i p2.ppm -filter_complex \
  "[0]crop=352:288:x='100+3*n':y='80+n',trim=end_frame=25[a];[1]crop=352:288:x='200-2*n':y='50+2*n',trim=end_frame=25,setpts=PTS-STARTPTS[b];[a][b]concat=n=2:v=1,format=yuv420p" \
  -r 25 -frames:v 50 in.y4m || fail "ffmpeg could not make the test video"

# As at 720x576 and 1200 kbit/s before (the same checks, a quarter of the
# coding): the rate control's single pass stays well under the target
# (about 300 kbit/s), leaving --quality-up room to spend.
target=400
"$enc" -b $target -k 25 in.y4m single.zrl > single.log 2>&1 || { cat single.log; fail "zorl-enc exited with $?"; }
single=$(sed -n 's/.*kbps=\([0-9.]*\).*/\1/p' single.log | tail -1)

# Checks one zorl-mp output: decodes, one record per frame, PSNR as recorded
# (ffmpeg prints two decimals, the records three).
check() {
  local name=$1
  "$dec" "$name.zrl" "$name.dec.y4m" > "$name.declog" 2>&1 || { cat "$name.declog"; fail "zorl-dec refused the $name stream"; }
  grep '^frame=' "$name.log" | sed 's/.*psnr=//' > "$name.rec"
  [ "$(wc -l < "$name.rec")" = 50 ] || fail "$name: $(wc -l < "$name.rec") records, expected 50"
  ffmpeg -nostdin -v error -i "$name.dec.y4m" -i in.y4m -lavfi "psnr=stats_file=$name.psnr" -f null - || fail "ffmpeg psnr"
  sed 's/.*psnr_avg:\([0-9.inf]*\).*/\1/' "$name.psnr" > "$name.measured"
  paste "$name.rec" "$name.measured" | awk -v n="$name" '
    { m = ($2 == "inf") ? 100 : $2; d = $1 - m; if (d < 0) d = -d; if (d > 0.0055) { print "FAIL: " n " frame " NR-1 ": recorded " $1 ", decoded " m; bad = 1 } }
    END { exit bad }' || exit 1
  sed -n 's/^Bitrate *= *\([0-9.]*\) kBps/\1/p' "$name.log"
}

"$mp" --target $target -k 25 -v in.y4m balanced.zrl > balanced.log 2>&1 || { cat balanced.log; fail "zorl-mp exited with $?"; }
balanced=$(check balanced) || { echo "$balanced"; exit 1; }
echo "single pass: $single kbit/s; balanced: $balanced kbit/s; target $target kbit/s"
awk -v b="$balanced" -v t=$target 'BEGIN { if (b > t) { print "FAIL: balanced rate " b " above the target"; exit 1 } }' || exit 1

# The worst scene's lowest PSNR (scenes start at the I frames).
worst() { grep '^frame=' "$1" | awk '{ split($2, t, "="); split($5, p, "="); if (t[2] == "I") s++; if (!(s in lo) || p[2] < lo[s]) lo[s] = p[2] }
  END { w = 1e9; for (k in lo) if (lo[k] < w) w = lo[k]; print w }'; }
"$mp" --target $target -k 25 --quality-up -v in.y4m up.zrl > up.log 2>&1 || { cat up.log; fail "zorl-mp --quality-up exited with $?"; }
up=$(check up) || { echo "$up"; exit 1; }
echo "quality-up: $up kbit/s; worst scene lowest PSNR $(worst balanced.log) -> $(worst up.log)"
awk -v a="$(worst balanced.log)" -v b="$(worst up.log)" 'BEGIN { if (b < a) { print "FAIL: worst scene fell"; exit 1 } }' || exit 1
# Spent: above the balanced stream's rate (the single pass's is printed to
# one decimal only, too coarse to tell a --quality-up that did nothing).
awk -v u="$up" -v b="$balanced" 'BEGIN { if (u <= b) { print "FAIL: quality-up rate " u " not above the balanced " b; exit 1 } }' || exit 1
# Spending spare rate never leaves the stream over the target: a scene coded
# again grows past its records, and the last improvement went 15% over.
awk -v u="$up" -v t=$target 'BEGIN { if (u > t) { print "FAIL: quality-up rate " u " above the target"; exit 1 } }' || exit 1
awk -v u="$up" -v s="$single" -v t=$target 'BEGIN { du = t - u; if (du < 0) du = -du; ds = t - s; if (ds < 0) ds = -ds
  if (du >= ds) { print "FAIL: multi-pass rate " u " no closer to the target than the single pass " s; exit 1 } }' || exit 1

"$mp" --target $target -k 25 --by-log -v in.y4m bylog.zrl > bylog.log 2>&1 || { cat bylog.log; fail "zorl-mp --by-log exited with $?"; }
bylog=$(check bylog) || { echo "$bylog"; exit 1; }
echo "by-log: $bylog kbit/s"
[ "$(grep -c $'\r$' rezirMP.txt)" = 50 ] || fail "the log does not hold 50 lines ending in CR LF"
types=$(grep '^frame=' bylog.log | sed 's/.*type=\(.\).*/\1/' | tr -d '\n')
case "$types" in
  I[PS]*) ;;
  *) fail "by-log types $types" ;;
esac
[ "${types:25:1}" = I ] || fail "by-log lost the second scene's I frame: $types"
echo "$types" | grep -q '[R]' && fail "by-log made R frames: $types"
[ -z "$(ls -A "$TMPDIR")" ] || fail "a temporary folder was left behind: $(ls "$TMPDIR")"
# The folder is made where TMPDIR says (so the check above looks in the
# right place): under a folder that does not exist, none can be made.
TMPDIR="$dir/missing" "$mp" --target $target -k 25 in.y4m none.zrl > none.log 2>&1 && fail "zorl-mp ran without its temporary folder"
grep -q "cannot make a temporary folder in $dir/missing" none.log || fail "zorl-mp did not say why it stopped: $(cat none.log)"
echo "PASS"
