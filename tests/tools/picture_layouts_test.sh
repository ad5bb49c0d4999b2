#!/usr/bin/env bash
# zorl-dec's output layouts (-f) and zorl-enc's packed and RGB input
# (--pix-fmt) against ffmpeg's own conversions of the planar pictures.
# Usage: picture_layouts_test.sh ZORL-ENC ZORL-DEC
set -u
enc=$(realpath "$1")
dec=$(realpath "$2")
if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg missing (./test.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sanitizer() {  # log name
  ! grep -qE "Sanitizer|runtime error" "$1" || fail "$2: $(grep -m1 -E 'Sanitizer|runtime error' "$1")"
}
psnr() {  # ffmpeg input options of two pictures -> average PSNR (integer part)
  ffmpeg "$@" -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9]*\).*/\1/p' | tail -1
}
# Widens 8-bit samples to 16-bit little-endian samples times 4.
times4() { perl -e 'binmode STDIN; binmode STDOUT; local $/; print pack("v*", map { $_ * 4 } unpack("C*", <STDIN>))'; }
# ffmpeg's v210 encoder keeps samples inside 4..1019; clips ours alike.
clip_v210() {
  perl -e 'binmode STDIN; binmode STDOUT; local $/; sub c { my $v = shift; $v < 4 ? 4 : $v > 1019 ? 1019 : $v }
    print pack("V*", map { c($_ & 1023) | (c(($_ >> 10) & 1023) << 10) | (c(($_ >> 20) & 1023) << 20) } unpack("V*", <STDIN>))'
}

# Moving test pictures with saturated colours (values 16 to 235 and beyond).
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 4 -pix_fmt yuv422p s422.y4m
# Every conversion of them the cases below compare with, from one ffmpeg
# run (each run costs more to start than these pictures take to convert).
ffmpeg -v error -y -i s422.y4m -pix_fmt yuv420p s420.y4m -f rawvideo -pix_fmt yuv422p s422.yuv \
  -vf crop=340:280:0:0 -f rawvideo -pix_fmt yuv422p small422.yuv \
  -f rawvideo -pix_fmt argb s422.argb -f rawvideo -pix_fmt bgr24 s422.bgr24
"$enc" -c 422 -k 2 -b 2000 s422.y4m s422.zrl 2>enc.log || fail "4:2:2 stream: zorl-enc exit $?"
"$enc" -k 2 -b 2000 s420.y4m s420.zrl 2>>enc.log || fail "4:2:0 stream: zorl-enc exit $?"
sanitizer enc.log "zorl-enc"
"$dec" -c 422 s422.zrl p422.yuv 2>dec.log || fail "4:2:2 planar: zorl-dec exit $?"
"$dec" s420.zrl p420.yuv 2>>dec.log || fail "4:2:0 planar: zorl-dec exit $?"

# Packed 4:2:2 output: ffmpeg's repack of the planar pictures, whole and
# cropped (the crop narrows the destination rows); cropped planar output:
# the top-left of the whole pictures.
# name | zorl-dec arguments | ffmpeg filter | ffmpeg pixel format
cases=(
  "planar cropped|-c 422 --crop 340x280|crop=340:280:0:0|yuv422p"
  "planar cropped narrow|-c 422 --crop 200x100|crop=200:100:0:0|yuv422p"
  "yuy2|-c 422 -f yuy2|null|yuyv422"
  "uyvy|-c 422 -f uyvy|null|uyvy422"
  "yuy2 cropped|-c 422 -f yuy2 --crop 340x280|crop=340:280:0:0|yuyv422"
  "uyvy cropped|-c 422 -f uyvy --crop 200x100|crop=200:100:0:0|uyvy422"
)
refs=() i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name dargs filter pixfmt <<<"$c"
  refs+=(-vf "$filter" -f rawvideo -pix_fmt "$pixfmt" ref$i.raw)
  i=$((i + 1))
done
ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p -s 352x288 -i p422.yuv "${refs[@]}"
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name dargs filter pixfmt <<<"$c"
  # shellcheck disable=SC2086
  "$dec" $dargs s422.zrl out.raw 2>>dec.log || fail "$name: zorl-dec exit $?"
  cmp -s out.raw ref$i.raw || fail "$name: differs from ffmpeg's yuv422p to $pixfmt"
  i=$((i + 1))
done

# v210 at a width of whole 48-pixel blocks: ffmpeg's encoder of the planar
# pictures times 4.
ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 2 -pix_fmt yuv422p t422.y4m
"$enc" -c 422 -k 1 t422.y4m t422.zrl 2>>enc.log || fail "720x576 stream: zorl-enc exit $?"
"$dec" -c 422 t422.zrl t422.yuv 2>>dec.log || fail "720x576 planar: zorl-dec exit $?"
"$dec" -c 422 -f v210 t422.zrl t422.v210 2>>dec.log || fail "v210: zorl-dec exit $?"
times4 <t422.yuv >t422p10.yuv
ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p10le -s 720x576 -i t422p10.yuv -c:v v210 -f rawvideo ref.v210
clip_v210 <t422.v210 >clipped.v210
[ "$(stat -c %s t422.v210)" = "$(stat -c %s ref.v210)" ] || fail "v210: $(stat -c %s t422.v210) bytes, ffmpeg's $(stat -c %s ref.v210)"
cmp -s clipped.v210 ref.v210 || fail "v210: differs from ffmpeg's v210 encoder"

# BMP: ffmpeg reads the pictures (one after another, and a single picture
# as a plain .bmp file) with the pixels of the 32-bit output, and both are
# near ffmpeg's own conversion of the planar pictures.
"$dec" -f bmp24 s420.zrl out.bmp 2>>dec.log || fail "bmp24: zorl-dec exit $?"
"$dec" -f rgb32 s420.zrl out.argb 2>>dec.log || fail "rgb32: zorl-dec exit $?"
ffmpeg -v error -y -f bmp_pipe -i out.bmp -f rawvideo -pix_fmt bgr24 bmp.bgr || fail "bmp24: ffmpeg cannot read the pictures"
ffmpeg -v error -y -f rawvideo -pix_fmt argb -s 352x288 -i out.argb -f rawvideo -pix_fmt bgr24 argb.bgr
[ "$(stat -c %s bmp.bgr)" = $((352 * 288 * 3 * 4)) ] || fail "bmp24: ffmpeg read $(stat -c %s bmp.bgr) bytes, not 4 pictures"
cmp -s bmp.bgr argb.bgr || fail "bmp24: ffmpeg's pixels differ from the 32-bit output's"
p=$(psnr -f rawvideo -pix_fmt bgr24 -s 352x288 -i bmp.bgr -f rawvideo -pix_fmt yuv420p -s 352x288 -i p420.yuv)
[ -n "$p" ] && [ "$p" -ge 40 ] || fail "bmp24 4:2:0: PSNR ${p:-?} against ffmpeg's conversion below 40"
first=$(od -An -tu4 -N4 s420.zrl | tr -d ' ')
head -c $((4 + first)) s420.zrl >one.zrl
"$dec" -f bmp24 one.zrl one.bmp 2>>dec.log || fail "single bmp24: zorl-dec exit $?"
ffmpeg -v error -y -i one.bmp -f rawvideo -pix_fmt bgr24 one.bgr || fail "single bmp24: ffmpeg cannot open it"
head -c $((352 * 288 * 3)) bmp.bgr | cmp -s - one.bgr || fail "single bmp24: differs from the first picture"
if convert -version 2>/dev/null | grep -q ImageMagick; then
  convert one.bmp -depth 8 bgr:one_im.bgr && cmp -s one_im.bgr one.bgr || fail "single bmp24: ImageMagick reads other pixels"
fi
"$dec" -c 422 -f bmp24 s422.zrl out422.bmp 2>>dec.log || fail "bmp24 4:2:2: zorl-dec exit $?"
p=$(psnr -f bmp_pipe -i out422.bmp -f rawvideo -pix_fmt yuv422p -s 352x288 -i p422.yuv)
[ -n "$p" ] && [ "$p" -ge 40 ] || fail "bmp24 4:2:2: PSNR ${p:-?} against ffmpeg's conversion below 40"

# Layouts a format cannot take, and packed input from a YUV4MPEG2 file.
"$dec" -c 422 -f rgb32 s422.zrl x.raw 2>/dev/null
[ $? = 2 ] || fail "rgb32 of a 4:2:2 stream: not refused with status 2"
"$dec" -f yuy2 s420.zrl x.y4m 2>/dev/null
[ $? = 2 ] || fail "yuy2 into a .y4m file: not refused with status 2"
"$enc" --pix-fmt uyvy422 s422.y4m x.zrl 2>/dev/null
[ $? != 0 ] || fail "--pix-fmt with YUV4MPEG2 input: not refused"

# Packed input: where the conversion is exact (4:2:2 both ways) the stream
# equals the planar input's, whole and smaller than the coded size.
# name | size | planar | packed pixel format
cases=(
  "uyvy422 input|352x288|s422.yuv|uyvy422"
  "yuyv422 input|352x288|s422.yuv|yuyv422"
  "uyvy422 input smaller than the coded size|340x280|small422.yuv|uyvy422"
)
inputs=() outputs=() i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name size planar pixfmt <<<"$c"
  inputs+=(-f rawvideo -pix_fmt yuv422p -s "$size" -i "$planar")
  outputs+=(-map $i -f rawvideo -pix_fmt "$pixfmt" packed$i.raw)
  i=$((i + 1))
done
ffmpeg -v error -y "${inputs[@]}" "${outputs[@]}"
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name size planar pixfmt <<<"$c"
  mv packed$i.raw packed.raw
  i=$((i + 1))
  "$enc" -c 422 -s "$size" -k 2 -b 2000 "$planar" planar.zrl 2>>enc.log || fail "$name: planar zorl-enc exit $?"
  "$enc" -c 422 -s "$size" -k 2 -b 2000 --pix-fmt "$pixfmt" packed.raw packed.zrl 2>>enc.log ||
    fail "$name: zorl-enc exit $?"
  [ -s packed.zrl ] && cmp -s planar.zrl packed.zrl || fail "$name: stream differs from the planar input's"
done

# RGB input (not exact): the decoded pictures stay near the source.
# name | chroma | pixel format | decoder chroma
cases=("rgb32 input 4:2:0|420|argb|420" "bgr24 input 4:2:0|420|bgr24|420" "rgb32 input 4:2:2|422|argb|422"
  "bgr24 input 4:2:2|422|bgr24|422")
for c in "${cases[@]}"; do
  IFS='|' read -r name chroma pixfmt _ <<<"$c"
  ours=$([ "$pixfmt" = argb ] && echo rgb32 || echo bgr24)
  sample=$([ "$chroma" = 422 ] && echo yuv422p || echo yuv420p)
  "$enc" -c "$chroma" -s 352x288 -k 1 -b 4000 --pix-fmt "$ours" "s422.$pixfmt" rgb.zrl 2>>enc.log || fail "$name: zorl-enc exit $?"
  "$dec" -c "$chroma" rgb.zrl rgb.yuv 2>>dec.log || fail "$name: zorl-dec exit $?"
  p=$(psnr -f rawvideo -pix_fmt "$sample" -s 352x288 -i rgb.yuv -i s422.y4m)
  [ -n "$p" ] && [ "$p" -ge 30 ] || fail "$name: PSNR ${p:-?} against the source below 30"
done
sanitizer enc.log "zorl-enc"
sanitizer dec.log "zorl-dec"
echo "picture layouts: $failures failures"
exit $((failures > 0))
