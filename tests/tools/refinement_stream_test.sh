#!/bin/bash
# zorl-enc with its whole motion refinement (8x8 splits at high rates, 32x32
# regions and their merging at low ones) on a panned photo: I/P and R
# streams, single reference on and off, 4:2:0 and 4:2:2, serial and four
# worker threads, 16, 1000 and 50000 kbit/s, each decoding through zorl-dec to
# exactly the --recon pictures; the stream is byte for byte the same for
# thread counts that split the work into the same bands (1..3, 4..7) and
# from run to run; and one 720x576 stream.
# Usage: refinement_stream_test.sh ZORL_ENC ZORL_DEC
set -u
enc="$1"
dec="$2"
photo=/usr/share/backgrounds/gnome/pixels-l.webp
if ! command -v ffmpeg >/dev/null 2>&1; then echo "SKIP: ffmpeg is not installed (./test.sh installs it)"; exit 77; fi
if [ ! -f "$photo" ]; then echo "SKIP: $photo not found (gnome-backgrounds)"; exit 77; fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Idle worker threads sleep: the machine may have fewer cores than threads.
export OMP_WAIT_POLICY=passive

# The photo decoded once; every video pans over it (3 right, 1 down a frame).
ffmpeg -nostdin -v error -y -i "$photo" -vf "scale=960:-2" -frames:v 1 "$dir/photo.png" || fail "ffmpeg could not read the photo"
video() {  # WIDTH HEIGHT PIXFMT FRAMES OUT
  ffmpeg -nostdin -v error -y -loop 1 -i "$dir/photo.png" \
    -vf "crop=$1:$2:x='40+3*n':y='30+n',format=$3" -r 25 -frames:v "$4" "$5" || fail "ffmpeg could not make $5"
}
video 176 144 yuv420p 4 "$dir/420.y4m"
video 176 144 yuv422p 4 "$dir/422.y4m"

# Encodes, decodes and compares; NAME, the stream's chroma (420 or 422),
# then zorl-enc options and input.
check() {
  local name="$1" chroma="$2"
  shift 2
  "$enc" -v --recon "$dir/$name.recon.y4m" "$@" "$dir/$name.zrl" > "$dir/$name.log" 2>&1 \
    || { cat "$dir/$name.log"; fail "zorl-enc ($name) exited with $?"; }
  "$dec" -c "$chroma" "$dir/$name.zrl" "$dir/$name.dec.y4m" > "$dir/$name.declog" 2>&1 \
    || { cat "$dir/$name.declog"; fail "zorl-dec refused a frame of $name"; }
  [ -s "$dir/$name.dec.y4m" ] || fail "$name: no decoded pictures"
  cmp -s "$dir/$name.recon.y4m" "$dir/$name.dec.y4m" || fail "$name: zorl-dec pictures differ from --recon"
  grep -q "type=[PR]" "$dir/$name.log" || { cat "$dir/$name.log"; fail "$name: no P or R frame"; }
}

runs=0
for chroma in 420 422; do
  for refresh in "" --refresh; do
    for single in "" --single-ref; do
      for threads in 0 4; do
        for rate in 16 1000 50000; do
          name="c$chroma${refresh:+-r}${single:+-s}-t$threads-b$rate"
          check "$name" "$chroma" -b "$rate" -t "$threads" $refresh $single "$dir/$chroma.y4m"
          runs=$((runs + 1))
        done
      done
    done
  done
done
echo "$runs streams decode to their reconstruction"

# Same bands, same stream; and the same stream again on a second run.
for case in "420 -b 1000" "422 -b 1000" "420 -b 16" "420 -b 1000 --refresh" "420 -b 1000 --single-ref"; do
  read -r chroma opts <<< "$case"
  for threads in 1 3 4 5 7 4b; do
    "$enc" -t "${threads%b}" $opts "$dir/$chroma.y4m" "$dir/same-$threads.zrl" > /dev/null 2>&1 \
      || fail "zorl-enc -t $threads $opts"
  done
  for pair in "1 3" "4 5" "4 7" "4 4b"; do
    read -r a b <<< "$pair"
    cmp -s "$dir/same-$a.zrl" "$dir/same-$b.zrl" || fail "$chroma $opts: -t $a and -t $b give different streams"
  done
done
# Run to run, including the serial coder.
"$enc" -t 0 -b 1000 "$dir/420.y4m" "$dir/again-a.zrl" > /dev/null 2>&1 || fail "zorl-enc -t 0"
"$enc" -t 0 -b 1000 "$dir/420.y4m" "$dir/again-b.zrl" > /dev/null 2>&1 || fail "zorl-enc -t 0"
cmp -s "$dir/again-a.zrl" "$dir/again-b.zrl" || fail "two serial runs give different streams"
echo "streams identical across thread counts of the same bands"

# One standard-definition stream.
video 720 576 yuv420p 4 "$dir/sd.y4m"
check sd-p 420 -b 4000 -t 4 "$dir/sd.y4m"
check sd-r 420 -b 4000 -t 0 --refresh "$dir/sd.y4m"
echo "PASS"
