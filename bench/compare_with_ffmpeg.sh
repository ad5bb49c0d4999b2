#!/usr/bin/env bash
# Compares zorl-enc / zorl-dec with ffmpeg's MPEG-2 and x264 (veryfast)
# encoders and their decoders on one clip at one rate, one thread each.
#
#   bench/compare_with_ffmpeg.sh CLIP.y4m KBPS
#
# Prints, for each codec, the rate reached, the PSNR of the decoded pictures
# against the clip, and the CPU time (user + system) per frame of encoding and
# of decoding, with a process's start-up apart: a run over the first frame
# only gives start-up plus one frame, a run over all N frames gives start-up
# plus N frames, and the two give both figures. The last lines give our speed
# as a ratio to each anchor (above 1: we are faster).
#
# Each timed run is repeated and its least CPU time kept, since other work
# on the machine only ever adds to it.
#
# Environment: ZORL_BIN (directory of zorl-enc and zorl-dec, default
# build/tools beside this script), GOP (key-frame interval, default 100),
# REPEATS (runs of each timed command, default 3), KEEP (a directory to keep
# the streams and pictures in; default a temporary directory removed at the
# end).
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 CLIP.y4m KBPS" >&2
  exit 2
fi
clip=$1
kbps=$2
here=$(cd "$(dirname "$0")" && pwd)
bin=${ZORL_BIN:-$here/../build/tools}
gop=${GOP:-100}
repeats=${REPEATS:-3}
for tool in "$bin/zorl-enc" "$bin/zorl-dec"; do
  [[ -x $tool ]] || { echo "$0: $tool not built" >&2; exit 2; }
done
command -v ffmpeg >/dev/null || { echo "$0: ffmpeg not found" >&2; exit 2; }
[[ -r $clip ]] || { echo "$0: cannot read $clip" >&2; exit 2; }

if [[ -n ${KEEP:-} ]]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

IFS=, read -r width height rate < <(ffprobe -v error -select_streams v:0 \
  -show_entries stream=width,height,r_frame_rate -of csv=p=0 "$clip")
frames=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
fps=$(awk -v r="$rate" 'BEGIN { split(r, a, "/"); print (a[2] ? a[1] / a[2] : a[1]) }')
if (( frames < 2 )); then
  echo "$0: the clip needs at least two frames" >&2
  exit 2
fi
# zorl-enc counts 1 kbit as 1024 bits; the anchors get the same bits per second.
bps=$((kbps * 1024))

# Least CPU seconds (user + system) of `repeats` runs of one command, its
# output discarded.
cpu() {
  local TIMEFORMAT='%3U %3S' t best="" i
  for ((i = 0; i < repeats; ++i)); do
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "$0: failed: $*" >&2; exit 1; }
    best=$(awk -v t="$t" -v b="$best" 'BEGIN { split(t, a, " "); c = a[1] + a[2]; printf "%.3f", (b == "" || c < b) ? c : b }')
  done
  echo "$best"
}

# The first frame of the clip on its own, for the one-frame runs.
ffmpeg -v error -y -i "$clip" -frames:v 1 "$work/first.y4m"

ff=(ffmpeg -v error -y -threads 1)
mpeg2=(-c:v mpeg2video -bf 0 -g "$gop" -b:v "$bps" -threads 1)
x264=(-c:v libx264 -preset veryfast -g "$gop" -b:v "$bps" -threads 1)

declare -A enc1 encN dec1 decN bytes psnr

# Encoders: start-up plus one frame, then the whole clip.
enc1[zorl]=$(cpu "$bin/zorl-enc" -t 0 -b "$kbps" -k "$gop" "$work/first.y4m" "$work/first.zorl")
encN[zorl]=$(cpu "$bin/zorl-enc" -t 0 -b "$kbps" -k "$gop" "$clip" "$work/clip.zorl")
enc1[mpeg2]=$(cpu "${ff[@]}" -i "$work/first.y4m" "${mpeg2[@]}" "$work/first.m2v")
encN[mpeg2]=$(cpu "${ff[@]}" -i "$clip" "${mpeg2[@]}" "$work/clip.m2v")
enc1[x264]=$(cpu "${ff[@]}" -i "$work/first.y4m" "${x264[@]}" "$work/first.264")
encN[x264]=$(cpu "${ff[@]}" -i "$clip" "${x264[@]}" "$work/clip.264")

# Decoders, one thread, pictures thrown away while timed.
dec1[zorl]=$(cpu "$bin/zorl-dec" -t 0 "$work/first.zorl" /dev/null)
decN[zorl]=$(cpu "$bin/zorl-dec" -t 0 "$work/clip.zorl" /dev/null)
for c in mpeg2 x264; do
  ext=$([[ $c == mpeg2 ]] && echo m2v || echo 264)
  dec1[$c]=$(cpu "${ff[@]}" -i "$work/first.$ext" -f null -)
  decN[$c]=$(cpu "${ff[@]}" -i "$work/clip.$ext" -f null -)
done

# Rate and PSNR (not timed). zorl-dec writes the coded size; --crop trims it.
"$bin/zorl-dec" -t 0 --crop "${width}x${height}" "$work/clip.zorl" "$work/zorl.y4m" >/dev/null 2>&1 ||
  { echo "$0: zorl-dec refused a frame of its own stream" >&2; exit 1; }
# Pictures are paired by their order: zorl-dec writes 25 frames/s (the stream
# carries no rate), and pairing by time against a clip of another rate
# compared pictures of different instants.
psnr_of() {
  ffmpeg -v info -i "$1" -i "$clip" \
    -lavfi "[0:v]settb=AVTB,setpts=N[a];[1:v]settb=AVTB,setpts=N[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
psnr[zorl]=$(psnr_of "$work/zorl.y4m")
psnr[mpeg2]=$(psnr_of "$work/clip.m2v")
psnr[x264]=$(psnr_of "$work/clip.264")
bytes[zorl]=$(stat -c %s "$work/clip.zorl")
bytes[mpeg2]=$(stat -c %s "$work/clip.m2v")
bytes[x264]=$(stat -c %s "$work/clip.264")

echo "clip: $clip, ${width}x${height}, $frames frames at $fps fps; target $kbps kbit/s (1 kbit = 1024 bits); GOP $gop"
printf '%-6s %10s %8s %13s %13s %13s %13s\n' codec kbit/s PSNR-dB enc-ms/frame enc-start-ms dec-ms/frame dec-start-ms
declare -A encF decF
for c in zorl mpeg2 x264; do
  read -r ef es < <(awk -v a="${enc1[$c]}" -v b="${encN[$c]}" -v n="$frames" \
    'BEGIN { f = (b - a) / (n - 1); printf "%.3f %.3f\n", f * 1000, (a - f) * 1000 }')
  read -r df ds < <(awk -v a="${dec1[$c]}" -v b="${decN[$c]}" -v n="$frames" \
    'BEGIN { f = (b - a) / (n - 1); printf "%.3f %.3f\n", f * 1000, (a - f) * 1000 }')
  encF[$c]=$ef
  decF[$c]=$df
  rateK=$(awk -v b="${bytes[$c]}" -v n="$frames" -v r="$fps" 'BEGIN { printf "%.0f", b * 8 / (n / r) / 1024 }')
  printf '%-6s %10s %8s %13.2f %13.1f %13.2f %13.1f\n' "$c" "$rateK" "${psnr[$c]}" "$ef" "$es" "$df" "$ds"
done
for c in mpeg2 x264; do
  awk -v c="$c" -v ze="${encF[zorl]}" -v zd="${decF[zorl]}" -v ae="${encF[$c]}" -v ad="${decF[$c]}" \
    'function r(a, z) { return z > 0 ? sprintf("%.2fx", a / z) : "n/a" }
     BEGIN { printf "speed vs %-5s encode %s  decode %s\n", c, r(ae, ze), r(ad, zd) }'
done
