#!/usr/bin/env bash
# zorl-enc and zorl-dec on natural pictures: a short zoom into a photo of
# Debian's gnome-backgrounds, made by ffmpeg. Every stream must decode to
# exactly the encoder's reconstruction, stay near its source, and (for
# key frames only) land within 15% of the target rate.
# Usage: round_trip_test.sh ZORL-ENC ZORL-DEC
set -u
enc=$1
dec=$2
photo=/usr/share/backgrounds/gnome/wood-l.webp
if ! command -v ffmpeg >/dev/null || [ ! -f "$photo" ]; then
  echo "SKIP: ffmpeg or $photo missing (./test.sh installs them)"
  exit 77
fi
# Worker threads wait without spinning: the machines running the tests are shared.
export OMP_WAIT_POLICY=passive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The photo decoded and scaled once, then a zoom into it: W H pixfmt frames -> file.
ffmpeg -v error -y -i "$photo" -vf scale=800:-2 "$work/still.png"
sequence() {
  ffmpeg -v error -y -loop 1 -i "$work/still.png" -vf "zoompan=z='1+0.004*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=$1x$2:fps=25,format=$3" \
    -frames:v "$4" "$5"
}
psnr() {  # decoded source -> average PSNR (integer part)
  ffmpeg -i "$1" -i "$2" -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9]*\).*/\1/p' | tail -1
}

sequence 352 288 yuv422p 8 "$work/s422.y4m"
ffmpeg -v error -y -i "$work/s422.y4m" -pix_fmt yuv420p "$work/s420.y4m" -pix_fmt yuv420p -f rawvideo "$work/s420.yuv"
# Not a coded size: sits top-left in 352x288.
ffmpeg -v error -y -i "$work/s420.y4m" -vf crop=340:280:0:0 -frames:v 6 "$work/small.y4m" -vf crop=340:280:0:0 -frames:v 6 -f rawvideo "$work/small.yuv"

# name | encoder arguments | input | decoder arguments | rate checked (1) | least PSNR
cases=(
  "key frames 4:2:0|-k 1 -b 1000|s420.y4m||1|38"
  "key frames 4:2:2|-k 1 -b 1500 -c 422|s422.y4m|-c 422|1|38"
  "predicted frames|-k 4 -b 1000|s420.y4m||0|35"
  "rolling refresh|--refresh -k 8 -b 800|s420.y4m||0|30"
  "two worker bands|-k 3 -b 1000 -t 2|s420.y4m|-t 2|0|35"
  "raw input smaller than the coded size|-s 340x280 -k 1 -b 1000|small.yuv|--crop 340x280|0|35"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name eargs input dargs ratecheck least <<<"$c"
  out="$work/out.zrl"
  rm -f "$out" "$work/recon.y4m" "$work/dec.y4m"
  # shellcheck disable=SC2086
  "$enc" $eargs "$work/$input" "$out" --recon "$work/recon.y4m" 2>"$work/enc.log" >/dev/null ||
    fail "$name: zorl-enc exit $?: $(tail -3 "$work/enc.log")"
  ! grep -qE "Sanitizer|runtime error" "$work/enc.log" || fail "$name: $(grep -m1 -E 'Sanitizer|runtime error' "$work/enc.log")"
  summary=$(tail -1 "$work/enc.log")
  [ -s "$out" ] || { fail "$name: no stream ($summary)"; continue; }
  # shellcheck disable=SC2086
  "$dec" $dargs "$out" "$work/dec.y4m" || fail "$name: zorl-dec exit $?"
  if [[ "$dargs" == *--crop* ]]; then
    # The reconstruction is at the coded size; compare its top-left.
    ffmpeg -v error -y -i "$work/recon.y4m" -vf crop=340:280:0:0 -f rawvideo "$work/recon.raw"
    ffmpeg -v error -y -i "$work/dec.y4m" -f rawvideo "$work/dec.raw"
    cmp -s "$work/recon.raw" "$work/dec.raw" || fail "$name: decoded pictures differ from the reconstruction"
    ref="$work/small.y4m"
  else
    cmp -s "$work/recon.y4m" "$work/dec.y4m" || fail "$name: decoded pictures differ from the reconstruction"
    ref="$work/$input"
  fi
  p=$(psnr "$work/dec.y4m" "$ref")
  [ -n "$p" ] && [ "$p" -ge "$least" ] || fail "$name: PSNR ${p:-?} below $least"
  target=$(sed -n 's/.*-b \([0-9]*\).*/\1/p' <<<"$eargs")
  kbps=$(sed -n 's/.*kbps=\([0-9]*\).*/\1/p' <<<"$summary")
  echo "$name: $summary psnr=$p target=$target"
  if [ "$ratecheck" = 1 ]; then
    [ -n "$kbps" ] && [ $((kbps * 100)) -ge $((target * 85)) ] && [ $((kbps * 100)) -le $((target * 115)) ] ||
      fail "$name: rate $kbps kbit/s not within 15% of $target"
  fi
done

# The portable kernels give the same stream as the processor forms, and the
# decoder with either gives the same pictures.
"$enc" -k 4 -b 1000 "$work/s420.y4m" "$work/forms.zrl" 2>/dev/null
ZORL_CPU_FEATURES=none "$enc" -k 4 -b 1000 "$work/s420.y4m" "$work/portable.zrl" --recon "$work/portable.y4m" 2>/dev/null
cmp -s "$work/forms.zrl" "$work/portable.zrl" || fail "portable kernels: the stream differs from the processor forms' one"
"$dec" "$work/portable.zrl" "$work/dec.y4m" && cmp -s "$work/dec.y4m" "$work/portable.y4m" ||
  fail "portable kernels: decoded pictures differ from the reconstruction"

# Standard input and output, options after the file names.
"$enc" - - -k 1 -b 1000 <"$work/s420.y4m" >"$work/pipe.zrl" 2>/dev/null || fail "pipe: zorl-enc exit $?"
"$enc" -k 1 -b 1000 "$work/s420.y4m" "$work/file.zrl" 2>/dev/null
cmp -s "$work/pipe.zrl" "$work/file.zrl" || fail "pipe: stream differs from the file's"
"$dec" - - <"$work/pipe.zrl" | cmp -s - <("$dec" "$work/file.zrl" -) || fail "pipe: decoder output differs"

# --null decodes every frame but writes nothing: it still says when a frame
# is refused (a stream cut inside its last frame).
nullout=$("$dec" --null "$work/file.zrl") || fail "--null: exit $?"
[ -z "$nullout" ] || fail "--null wrote to standard output"
head -c $(($(stat -c %s "$work/file.zrl") - 7)) "$work/file.zrl" >"$work/cut.zrl"
"$dec" --null "$work/cut.zrl" 2>/dev/null
rc=$?
[ "$rc" = 1 ] || fail "--null on a cut stream: exit $rc, not 1"

# Input cut inside a picture: the pictures before it are coded, the cut one
# is refused (exit 1, a message), never padded and coded.
y4mHead=$(($(head -n 1 "$work/s420.y4m" | wc -c)))
pic420=$((352 * 288 * 3 / 2))
rawSmall=$((340 * 280 * 3 / 2))
# name | bytes kept | whole pictures before the cut | encoder arguments | input
cuts=(
  "Y4M inside the third picture|$((y4mHead + 2 * (6 + pic420) + 6 + pic420 / 2))|2||s420.y4m"
  "Y4M one byte short|$((y4mHead + 3 * (6 + pic420) - 1))|2||s420.y4m"
  "Y4M inside a frame marker|$((y4mHead + 2 * (6 + pic420) + 3))|2||s420.y4m"
  "Y4M inside the first picture|$((y4mHead + 6 + 100))|0||s420.y4m"
  "raw inside the second picture|$((rawSmall + rawSmall / 3))|1|-s 340x280|small.yuv"
  "raw of the coded size inside the second picture's V|$((pic420 + pic420 - 100))|1|-s 352x288|s420.yuv"
)
for c in "${cuts[@]}"; do
  IFS='|' read -r name keep whole eargs input <<<"$c"
  head -c "$keep" "$work/$input" >"$work/cut.in"
  # shellcheck disable=SC2086
  msg=$("$enc" -k 1 -b 1000 $eargs "$work/cut.in" "$work/cut_in.zrl" 2>&1 >/dev/null)
  rc=$?
  [ "$rc" = 1 ] || fail "$name: exit $rc, not 1"
  case "$msg" in *"picture $whole:"*) ;; *) fail "$name: message does not name picture $whole: $msg" ;; esac
  if [ "$whole" -gt 0 ]; then
    # shellcheck disable=SC2086
    "$enc" -k 1 -b 1000 $eargs -n "$whole" "$work/$input" "$work/whole.zrl" 2>/dev/null
    cmp -s "$work/cut_in.zrl" "$work/whole.zrl" || fail "$name: stream is not the $whole whole pictures' stream"
  else
    [ ! -s "$work/cut_in.zrl" ] || fail "$name: a frame was written"
  fi
done

# -n stops early; -v gives one line per frame.
lines=$("$enc" -v -n 3 "$work/s420.y4m" "$work/n.zrl" 2>&1 | grep -c '^frame=')
[ "$lines" = 3 ] || fail "-n 3 -v: $lines frame lines"

# Bad arguments and unreadable input: one line, exit 2.
expect2() {
  local what=$1
  shift
  local msg
  msg=$("$@" 2>&1 >/dev/null)
  local rc=$?
  [ "$rc" = 2 ] || fail "$what: exit $rc, not 2"
  [ -n "$msg" ] || fail "$what: no message"
}
expect2 "unknown option" "$enc" --bogus "$work/s420.y4m" "$work/x.zrl"
expect2 "missing output" "$enc" "$work/s420.y4m"
expect2 "raw input without size" "$enc" "$work/small.yuv" "$work/x.zrl"
expect2 "bad chroma" "$enc" -c 444 -s 352x288 "$work/small.yuv" "$work/x.zrl"
expect2 "bad size" "$enc" -s 352 "$work/small.yuv" "$work/x.zrl"
expect2 "missing input" "$enc" "$work/nothing.y4m" "$work/x.zrl"
expect2 "decoder: missing input" "$dec" "$work/nothing.zrl" "$work/x.yuv"
expect2 "decoder: not a stream" "$dec" "$work/s420.y4m" "$work/x.yuv"
expect2 "decoder: empty stream" "$dec" /dev/null "$work/x.yuv"
expect2 "decoder: --null with an output" "$dec" --null "$work/file.zrl" "$work/x.yuv"
expect2 "decoder: crop too large" "$dec" --crop 400x300 "$work/file.zrl" "$work/x.yuv"
"$enc" --help | grep -q "usage: zorl-enc" || fail "--help"

# An output that is the input, or two outputs in one place: refused with
# exit 2 and a message naming both, before anything is written (the input
# keeps its bytes, standard output stays empty).
sum=$(cat "$work/s420.y4m" "$work/s420.y4m" | md5sum)
# name | arguments | what the message says | standard input
clashes=(
  "OUTPUT is the input|$work/clip.y4m $work/clip.y4m|OUTPUT '$work/clip.y4m' is the input|"
  "OUTPUT is a hard link of the input|$work/clip.y4m $work/hard.y4m|OUTPUT '$work/hard.y4m' is the input|"
  "--recon is the input|$work/clip.y4m $work/x.zrl --recon $work/clip.y4m|--recon '$work/clip.y4m' is the input|"
  "OUTPUT.1 is the input|--slices 2 $work/clip.1 $work/clip|OUTPUT.1 '$work/clip.1' is the input|"
  "OUTPUT is the file standard input reads|- $work/clip.y4m|OUTPUT '$work/clip.y4m' is the input '-'|$work/clip.y4m"
  "--recon - and OUTPUT -|$work/clip.y4m - --recon -|--recon '-' and OUTPUT '-' are one standard output|"
  "--recon and OUTPUT one name|$work/clip.y4m $work/x.zrl --recon $work/x.zrl|--recon '$work/x.zrl' and OUTPUT '$work/x.zrl' are one file|"
)
for c in "${clashes[@]}"; do
  IFS='|' read -r name args says stdin <<<"$c"
  cp "$work/s420.y4m" "$work/clip.y4m"
  cp "$work/s420.y4m" "$work/clip.1"
  ln -f "$work/clip.y4m" "$work/hard.y4m"
  # shellcheck disable=SC2086
  "$enc" $args <"${stdin:-/dev/null}" >"$work/clash.out" 2>"$work/clash.err"
  rc=$?
  [ "$rc" = 2 ] || fail "$name: exit $rc, not 2"
  grep -qF -- "$says" "$work/clash.err" || fail "$name: message '$(cat "$work/clash.err")'"
  [ ! -s "$work/clash.out" ] || fail "$name: wrote to standard output"
  [ "$(cat "$work/clip.y4m" "$work/clip.1" | md5sum)" = "$sum" ] || fail "$name: the input was changed"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
