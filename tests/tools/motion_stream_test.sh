#!/bin/bash
# zorl-enc on camera-like video (a photo panned under the camera): the I+P
# stream decodes through zorl-dec to exactly the --recon pictures, and at
# the same rate it is clearly smaller or clearly better (PSNR) than a stream
# of key frames only (-k 1). Prints both streams' sizes and PSNR.
# Usage: motion_stream_test.sh ZORL_ENC ZORL_DEC
set -u
enc="$1"
dec="$2"
photo=/usr/share/backgrounds/gnome/pixels-l.webp
if ! command -v ffmpeg >/dev/null 2>&1; then echo "SKIP: ffmpeg is not installed (./test.sh installs it)"; exit 77; fi
if [ ! -f "$photo" ]; then echo "SKIP: $photo not found (gnome-backgrounds)"; exit 77; fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# 20 frames of 352x288 at 25 fps, panning 3 pixels right and 1 down per frame.
# The photo is decoded and scaled once, then repeated by the loop filter:
# read again for every frame it cost eight times the processor time.
ffmpeg -nostdin -v error -y -i "$photo" \
  -vf "scale=1280:-2,format=yuv420p,loop=loop=-1:size=1,crop=352:288:x='100+3*n':y='80+n'" -r 25 -frames:v 20 "$dir/in.y4m" \
  || fail "ffmpeg could not make the test video"

raw() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt yuv420p - ; }
psnr() {
  ffmpeg -nostdin -v info -i "$1" -i "$2" -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR .* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

rate=1200
# p4: the same I+P stream with the search in four bands on worker threads;
# r: rolling refresh (R frames) in two bands.
for mode in p k1 p4 r; do
  key=100; threads=0; refresh=
  [ "$mode" = k1 ] && key=1
  [ "$mode" = p4 ] && threads=4
  [ "$mode" = r ] && threads=2 && refresh=--refresh
  "$enc" -b "$rate" -k "$key" -t "$threads" $refresh -v --recon "$dir/$mode.recon.y4m" "$dir/in.y4m" "$dir/$mode.zrl" > "$dir/$mode.log" 2>&1 \
    || { cat "$dir/$mode.log"; fail "zorl-enc ($mode stream) exited with $?"; }
  "$dec" "$dir/$mode.zrl" "$dir/$mode.dec.y4m" > "$dir/$mode.declog" 2>&1 \
    || { cat "$dir/$mode.declog"; fail "zorl-dec refused a frame of the $mode stream"; }
  raw "$dir/$mode.recon.y4m" > "$dir/$mode.recon.raw" || fail "recon unreadable"
  raw "$dir/$mode.dec.y4m" > "$dir/$mode.dec.raw" || fail "decoded pictures unreadable"
  [ -s "$dir/$mode.dec.raw" ] || fail "no decoded pictures for the $mode stream"
  cmp -s "$dir/$mode.recon.raw" "$dir/$mode.dec.raw" || fail "$mode stream: zorl-dec pictures differ from --recon"
done

pframes=$(grep -c "type=P" "$dir/p.log")
[ "$pframes" -gt 0 ] || { cat "$dir/p.log"; fail "the I+P stream holds no P frame"; }

size_p=$(stat -c %s "$dir/p.zrl")
size_k=$(stat -c %s "$dir/k1.zrl")
psnr_p=$(psnr "$dir/p.recon.y4m" "$dir/in.y4m")
psnr_k=$(psnr "$dir/k1.recon.y4m" "$dir/in.y4m")
echo "I+P stream (-k 100): $size_p bytes, PSNR $psnr_p dB ($pframes P frames)"
echo "key frames (-k 1):   $size_k bytes, PSNR $psnr_k dB"
awk -v sp="$size_p" -v sk="$size_k" -v pp="$psnr_p" -v pk="$psnr_k" \
  'BEGIN { exit !((sp < 0.8 * sk) || (pp > pk + 1.0)) }' \
  || fail "the P stream is neither clearly smaller nor clearly better than -k 1"
echo "PASS"
