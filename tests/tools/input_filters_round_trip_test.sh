#!/usr/bin/env bash
# zorl-enc --prefilter and --half on natural pictures (a zoom into a photo
# of Debian's gnome-backgrounds, made by ffmpeg): every stream must decode
# through zorl-dec to exactly the encoder's reconstruction. The prefilter
# must change what is coded; the half-size stream must be coded at half
# size and stay near the source scaled by ffmpeg.
# Usage: input_filters_round_trip_test.sh ZORL-ENC ZORL-DEC
set -u
enc=$1
dec=$2
photo=/usr/share/backgrounds/gnome/wood-l.webp
if ! command -v ffmpeg >/dev/null || [ ! -f "$photo" ]; then
  echo "SKIP: ffmpeg or $photo missing (./test.sh installs them)"
  exit 77
fi
export OMP_WAIT_POLICY=passive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ffmpeg -v error -y -i "$photo" -vf scale=800:-2 "$work/still.png"
ffmpeg -v error -y -loop 1 -i "$work/still.png" \
  -vf "zoompan=z='1+0.004*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=352x288:fps=25,format=yuv420p" \
  -frames:v 8 "$work/s420.y4m"
ffmpeg -v error -y -i "$work/s420.y4m" -vf scale=176:144 "$work/half.y4m"
# Not twice a coded size: halved to 170x140, coded top-left in 176x144.
ffmpeg -v error -y -i "$work/s420.y4m" -vf crop=340:280:0:0 -frames:v 6 "$work/odd.y4m"
ffmpeg -v error -y -i "$work/odd.y4m" -vf scale=170:140,pad=176:144:0:0:black "$work/odd_half.y4m"
psnr() {
  ffmpeg -i "$1" -i "$2" -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9]*\).*/\1/p' | tail -1
}

# name | encoder arguments | input | decoder arguments | coded size | reference | least PSNR
cases=(
  "prefilter, predicted frames|--prefilter -k 4 -b 300|s420.y4m||W352 H288|s420.y4m|28"
  "prefilter, key frames, two bands|--prefilter -k 1 -b 400 -t 2|s420.y4m|-t 2|W352 H288|s420.y4m|24"
  "half size, predicted frames|--half -k 4 -b 300|s420.y4m||W176 H144|half.y4m|25"
  "half size with prefilter, rolling refresh|--half --prefilter --refresh -k 8 -b 150|s420.y4m||W176 H144|half.y4m|24"
  "half size of a source that is not twice a coded size|--half -k 2 -b 300|odd.y4m||W176 H144|odd_half.y4m|24"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name eargs input dargs size ref least <<<"$c"
  rm -f "$work/out.zrl" "$work/recon.y4m" "$work/dec.y4m"
  # shellcheck disable=SC2086
  "$enc" $eargs "$work/$input" "$work/out.zrl" --recon "$work/recon.y4m" 2>"$work/enc.log" >/dev/null ||
    fail "$name: zorl-enc exit $?: $(tail -3 "$work/enc.log")"
  ! grep -qE "Sanitizer|runtime error" "$work/enc.log" || fail "$name: $(grep -m1 -E 'Sanitizer|runtime error' "$work/enc.log")"
  [ -s "$work/out.zrl" ] || { fail "$name: no stream"; continue; }
  # shellcheck disable=SC2086
  "$dec" $dargs "$work/out.zrl" "$work/dec.y4m" 2>"$work/dec.log" || fail "$name: zorl-dec exit $?"
  ! grep -qE "Sanitizer|runtime error" "$work/dec.log" || fail "$name: $(grep -m1 -E 'Sanitizer|runtime error' "$work/dec.log")"
  cmp -s "$work/recon.y4m" "$work/dec.y4m" || fail "$name: decoded pictures differ from the reconstruction"
  head -c 64 "$work/dec.y4m" | head -1 | grep -q " $size " || fail "$name: not coded at $size"
  if [ -n "$ref" ]; then
    p=$(psnr "$work/dec.y4m" "$work/$ref")
    [ -n "$p" ] && [ "$p" -ge "$least" ] || fail "$name: PSNR ${p:-?} against $ref below $least"
  fi
  echo "$name: $(tail -1 "$work/enc.log") psnr=${p:-}"
  p=
done

# The prefilter changes the stream at a coarse quantiser.
"$enc" -k 4 -b 300 "$work/s420.y4m" "$work/plain.zrl" 2>/dev/null
"$enc" --prefilter -k 4 -b 300 "$work/s420.y4m" "$work/filtered.zrl" 2>/dev/null
! cmp -s "$work/plain.zrl" "$work/filtered.zrl" || fail "--prefilter: the stream is the unfiltered one"

# The portable kernels give the same half-size, prefiltered stream.
"$enc" --half --prefilter -k 4 -b 200 "$work/s420.y4m" "$work/forms.zrl" 2>/dev/null
ZORL_CPU_FEATURES=none "$enc" --half --prefilter -k 4 -b 200 "$work/s420.y4m" "$work/portable.zrl" 2>/dev/null
cmp -s "$work/forms.zrl" "$work/portable.zrl" || fail "portable kernels: the half-size stream differs"

# Refused: 4:2:2 at half size, and a source whose half has no coded size.
expect2() {
  local what=$1
  shift
  local msg
  msg=$("$@" 2>&1 >/dev/null)
  local rc=$?
  [ "$rc" = 2 ] || fail "$what: exit $rc, not 2"
  [ -n "$msg" ] || fail "$what: no message"
}
ffmpeg -v error -y -i "$work/s420.y4m" -pix_fmt yuv422p -frames:v 1 "$work/s422.y4m"
expect2 "--half with 4:2:2" "$enc" --half "$work/s422.y4m" "$work/x.zrl"
head -c $((9920 * 16 * 3 / 2)) /dev/zero >"$work/wide.yuv"
expect2 "--half too wide" "$enc" --half -s 9920x16 "$work/wide.yuv" "$work/x.zrl"
"$enc" --help | grep -q -- "--half" || fail "--help does not name --half"
"$enc" --help | grep -q -- "--prefilter" || fail "--help does not name --prefilter"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
