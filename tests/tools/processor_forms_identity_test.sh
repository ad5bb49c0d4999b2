#!/usr/bin/env bash
# The processor forms of the kernels must not change a single bit of what
# the codec writes or shows: zorl-enc streams of natural pictures (a photo
# panned and zoomed by ffmpeg) at several rates, key frames, predicted
# frames and rolling refresh, are byte-identical when coded with the
# processor forms and with ZORL_CPU_FEATURES=none; so are the encoder's
# reconstructions, and zorl-dec's pictures of each stream decoded both ways
# (and a 4:2:2 stream of colour bars misread as 4:2:0).
# The encoder runs under every feature mask whose dispatch installs a
# different set of forms (AVX2 only where the processor has it: elsewhere
# the avx2 masks install what the masks without it do).
# Usage: processor_forms_identity_test.sh ZORL-ENC ZORL-DEC ZORL-INFO
set -u
enc=$1
dec=$2
info=$3
photo=/usr/share/backgrounds/gnome/pixels-l.webp
if ! command -v ffmpeg >/dev/null || [ ! -f "$photo" ]; then
  echo "SKIP: ffmpeg or $photo missing (./test.sh installs them)"
  exit 77
fi
# Without processor forms in force, both runs would use the portable kernels
# and the comparison would prove nothing.
if ! "$info" | grep -q '^[A-Za-z_0-9]* *SSE2_'; then
  echo "SKIP: no processor form is installed on this machine"
  exit 77
fi
export OMP_WAIT_POLICY=passive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ffmpeg -v error -y -i "$photo" -vf scale=960:-2 "$work/still.png"
# A pan with a slow zoom, so the motion search finds vectors and the
# residual is never empty: W H pixfmt frames -> file.
sequence() {
  ffmpeg -v error -y -loop 1 -i "$work/still.png" \
    -vf "zoompan=z='1+0.01*on':x='60+5*on':y='40+2*on':d=1:s=$1x$2:fps=25,format=$3" -frames:v "$4" "$5"
}
sequence 352 288 yuv420p 6 "$work/s420.y4m"
sequence 352 288 yuv422p 4 "$work/s422.y4m"

# The masks besides the processor's own (native, which holds AVX2 where the
# processor has it) and none; sse,sse2 installs what sse,sse2,sse3 does.
masks=(sse sse,sse3 sse,sse2,sse3 avx2)

# name | encoder arguments | input | decoder arguments
cases=(
  "key frames, low rate|-k 1 -b 300|s420.y4m|"
  "key frames, high rate|-k 1 -b 6000|s420.y4m|"
  "key frames 4:2:2|-k 1 -b 2000|s422.y4m|-c 422"
  "predicted frames, low rate|-k 6 -b 250|s420.y4m|"
  "predicted frames, high rate|-k 3 -b 4000|s420.y4m|"
  "predicted frames 4:2:2|-k 4 -b 1500|s422.y4m|-c 422"
  "rolling refresh|--refresh -k 3 -b 800|s420.y4m|"
  "rolling refresh, two bands|--refresh -k 6 -b 2500 -t 2|s420.y4m|-t 2"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name eargs input dargs <<<"$c"
  for forms in native none "${masks[@]}"; do
    run=()
    [ "$forms" != native ] && run=(env ZORL_CPU_FEATURES="$forms")
    # shellcheck disable=SC2086
    "${run[@]}" "$enc" -v $eargs --recon "$work/$forms.recon.y4m" "$work/$input" "$work/$forms.zrl" 2>"$work/$forms.log" >/dev/null ||
      fail "$name: zorl-enc ($forms) exit $?"
  done
  types=$(sed -n 's/.*type=\(.\).*/\1/p' "$work/native.log" | tr -d '\n')
  echo "$name: frames $types, $(stat -c %s "$work/native.zrl") bytes"
  [ -s "$work/native.zrl" ] || { fail "$name: no stream"; continue; }
  cmp "$work/native.zrl" "$work/none.zrl" || fail "$name: stream bytes differ with ZORL_CPU_FEATURES=none"
  cmp -s "$work/native.recon.y4m" "$work/none.recon.y4m" || fail "$name: reconstructions differ"
  for m in "${masks[@]}"; do
    cmp -s "$work/$m.zrl" "$work/none.zrl" || fail "$name: stream bytes differ with ZORL_CPU_FEATURES=$m"
    cmp -s "$work/$m.recon.y4m" "$work/none.recon.y4m" || fail "$name: reconstructions differ with ZORL_CPU_FEATURES=$m"
  done
  # Each stream decoded both ways: the pictures agree with each other and
  # with the encoder's reconstruction.
  # shellcheck disable=SC2086
  "$dec" $dargs "$work/native.zrl" "$work/dec.native.y4m" || fail "$name: zorl-dec exit $?"
  # shellcheck disable=SC2086
  ZORL_CPU_FEATURES=none "$dec" $dargs "$work/native.zrl" "$work/dec.none.y4m" ||
    fail "$name: zorl-dec (none) exit $?"
  [ -s "$work/dec.native.y4m" ] || fail "$name: no decoded pictures"
  cmp -s "$work/dec.native.y4m" "$work/dec.none.y4m" || fail "$name: decoded pictures differ with ZORL_CPU_FEATURES=none"
  cmp -s "$work/dec.native.y4m" "$work/native.recon.y4m" || fail "$name: decoded pictures differ from the reconstruction"
  # The case list is meant to cover every kind of coded frame.
  case "$eargs" in
    *--refresh*) [[ "$types" == *R* ]] || fail "$name: no R frame ($types)" ;;
    "-k 1 "*) [[ "$types" =~ ^I+$ ]] || fail "$name: not all I frames ($types)" ;;
    *) [[ "$types" == *P* ]] || fail "$name: no P frame ($types)" ;;
  esac
done

# A 4:2:2 stream decoded as 4:2:0 hands the inverse transforms values no
# picture gives (saturated colour bars make the misread DCs large; later
# frames are refused): the pictures must still agree.
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 2 -pix_fmt yuv422p "$work/bars422.y4m"
"$enc" -k 1 "$work/bars422.y4m" "$work/bars422.zrl" >/dev/null 2>&1 || fail "misread 4:2:2: zorl-enc exit $?"
"$dec" "$work/bars422.zrl" "$work/misread.native.yuv" 2>/dev/null
ZORL_CPU_FEATURES=none "$dec" "$work/bars422.zrl" "$work/misread.none.yuv" 2>/dev/null
[ -s "$work/misread.native.yuv" ] || fail "misread 4:2:2: no pictures decoded as 4:2:0"
cmp -s "$work/misread.native.yuv" "$work/misread.none.yuv" ||
  fail "misread 4:2:2: decoded as 4:2:0, pictures differ with ZORL_CPU_FEATURES=none"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
