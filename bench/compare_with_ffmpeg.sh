#!/usr/bin/env bash
# Compares zorl-enc / zorl-dec with ffmpeg's MPEG-2 and x264 (veryfast)
# encoders and their decoders on one clip at one rate, one thread each.
#
#   bench/compare_with_ffmpeg.sh CLIP.y4m KBPS
#
# Prints, for each codec, the rate reached, the PSNR of the decoded pictures
# against the clip (timestamps of both inputs set to start at 0, so picture
# n is compared with picture n whatever start time a container gives), and
# the CPU time per frame of encoding and of decoding with a process's
# start-up apart.
#
# An encoder runs on the clip's N frames and on its first frame alone; the
# difference over N - 1 frames is the cost of a frame (the second to the
# last) as an ordinary run codes it, and the one-frame run, start-up and the
# first frame, is given as it is: a first frame costs more or less than the
# others (a key frame without a search, a rate control finding its way), so
# no share of it can be told apart as start-up. (An encoder given the clip
# four times over does not code the copies after the first as it codes the
# clip: its key frames fall elsewhere and its rate control starts from
# another state, so those frames cost more or less than the clip's own, and
# at a high rate x264's start-up came out below zero.)
#
# A decoder does the same work on every copy of a stream that starts with a
# key frame, so it runs on the stream once and four times over, one copy
# after another; the difference of the two over 3N frames is the cost of a
# frame, and what the single run has beyond N frames is start-up.
# Figures are given as user + system CPU and as user CPU alone. The last
# lines give our speed as a ratio to each anchor (above 1: we are faster).
#
# Each timed run is repeated and its least CPU time kept, since other work
# on the machine only ever adds to it; the repeats are interleaved (every
# command once, then every command again), so a burst of load spreads over
# all of them rather than landing on one.
#
# Environment: ZORL_BIN (directory of zorl-enc and zorl-dec, default
# build/tools beside this script), GOP (key-frame interval, default 100),
# REPEATS (runs of each timed command, default 3), KEEP (a directory to keep
# the streams and pictures in; default a temporary directory removed at the
# end), DECODERS_ONLY (1: time the decoders alone; the encoders' columns
# and ratios print as "-", and a run takes a fraction of the time).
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
decoders_only=${DECODERS_ONLY:-0}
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

# Timed commands by name; `run_all` runs each once per round, `repeats`
# rounds, and keeps each one's least user + system and least user CPU
# seconds. Outputs are discarded.
declare -a names=()
declare -A cmds=() best=() bestUser=()
timed() {  # NAME COMMAND...
  local name=$1
  shift
  names+=("$name")
  cmds[$name]=$(printf '%q ' "$@")
}
run_all() {
  local TIMEFORMAT='%3U %3S' t i name
  for ((i = 0; i < repeats; ++i)); do
    for name in "${names[@]}"; do
      t=$( { time eval "${cmds[$name]}" >/dev/null 2>&1; } 2>&1 ) || { echo "$0: failed: ${cmds[$name]}" >&2; exit 1; }
      read -r best[$name] bestUser[$name] < <(awk -v t="$t" -v b="${best[$name]:-}" -v u="${bestUser[$name]:-}" \
        'BEGIN { split(t, a, " "); c = a[1] + a[2];
                 printf "%.3f %.3f\n", (b == "" || c < b) ? c : b, (u == "" || a[1] < u) ? a[1] : u }')
    done
  done
}

# The clip's first frame alone: its header, the first frame's line and the
# first picture, whose size follows from the header's chroma tag.
header=$(head -n 1 "$clip" | wc -c)
chroma=$(head -n 1 "$clip" | tr ' ' '\n' | sed -n 's/^C//p')
case ${chroma:-420} in
  420* | "") picture=$((width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2))) ;;
  422*) picture=$((width * height + 2 * ((width + 1) / 2) * height)) ;;
  444*) picture=$((width * height * 3)) ;;
  mono*) picture=$((width * height)) ;;
  *) echo "$0: chroma tag C$chroma not known" >&2; exit 2 ;;
esac
# (sed reads to the end of its input: a reader leaving early would stop the
# writer with SIGPIPE, which pipefail turns into a failure.)
frameLine=$(head -c $((header + 256)) "$clip" | tail -c +$((header + 1)) | sed -n 1p | wc -c)
[[ $decoders_only == 1 ]] || head -c $((header + frameLine + picture)) "$clip" >"$work/clip1.y4m"

ff=(ffmpeg -v error -y -threads 1)
mpeg2=(-c:v mpeg2video -bf 0 -g "$gop" -b:v "$bps" -threads 1)
x264=(-c:v libx264 -preset veryfast -g "$gop" -b:v "$bps" -threads 1)

# The streams the decoders are timed on (not timed): each starts with a key
# frame, so four copies of it one after another are a valid stream too.
"$bin/zorl-enc" -t 0 -b "$kbps" -k "$gop" "$clip" "$work/clip.zorl" >/dev/null 2>&1
"${ff[@]}" -i "$clip" "${mpeg2[@]}" "$work/clip.m2v"
"${ff[@]}" -i "$clip" "${x264[@]}" "$work/clip.264"
for ext in zorl m2v 264; do
  cat "$work/clip.$ext" "$work/clip.$ext" "$work/clip.$ext" "$work/clip.$ext" >"$work/clip4.$ext"
done

for n in 1 N; do
  [[ $decoders_only != 1 ]] || break
  y4m=$([[ $n == 1 ]] && echo "$work/clip1.y4m" || echo "$clip")
  timed "enc${n}_zorl" "$bin/zorl-enc" -t 0 -b "$kbps" -k "$gop" "$y4m" "$work/enc.zorl"
  timed "enc${n}_mpeg2" "${ff[@]}" -i "$y4m" "${mpeg2[@]}" "$work/enc.m2v"
  timed "enc${n}_x264" "${ff[@]}" -i "$y4m" "${x264[@]}" "$work/enc.264"
done
for n in 1 4; do
  c=$([[ $n == 1 ]] && echo clip || echo clip4)
  # Decoders, one thread, pictures made but thrown away.
  timed "dec${n}_zorl" "$bin/zorl-dec" -t 0 --null "$work/$c.zorl"
  timed "dec${n}_mpeg2" "${ff[@]}" -i "$work/$c.m2v" -f null -
  timed "dec${n}_x264" "${ff[@]}" -i "$work/$c.264" -f null -
done
run_all

declare -A bytes psnr
declare -A enc1 encN dec1 decN bytes psnr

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
echo "CPU in ms: user + system, and (user alone); least of $repeats interleaved runs"
echo "enc-1st: a run on the first frame alone (start-up and that frame); dec-start: start-up"
printf '%-6s %7s %7s %15s %15s %15s %15s\n' codec kbit/s PSNR-dB enc-ms/frame enc-1st-ms dec-ms/frame dec-start-ms
declare -A encF decF encU decU
# An encoder's one-frame and N-frame CPU seconds -> "per-frame-ms one-frame-run-ms".
split_enc_cost() {
  [[ -n $1 && -n $2 ]] || { echo "- -"; return; }
  awk -v a="$1" -v b="$2" -v n="$frames" 'BEGIN { f = (b - a) / (n - 1); printf "%.2f %.1f\n", f * 1000, a * 1000 }'
}
# A decoder's one-copy and four-copy CPU seconds -> "per-frame-ms start-up-ms".
split_cost() {
  [[ -n $1 && -n $2 ]] || { echo "- -"; return; }
  awk -v a="$1" -v b="$2" -v n="$frames" 'BEGIN { f = (b - a) / (3 * n); printf "%.2f %.1f\n", f * 1000, (a - n * f) * 1000 }'
}
for c in zorl mpeg2 x264; do
  read -r ef es < <(split_enc_cost "${best[enc1_$c]:-}" "${best[encN_$c]:-}")
  read -r df ds < <(split_cost "${best[dec1_$c]}" "${best[dec4_$c]}")
  read -r efu esu < <(split_enc_cost "${bestUser[enc1_$c]:-}" "${bestUser[encN_$c]:-}")
  read -r dfu dsu < <(split_cost "${bestUser[dec1_$c]}" "${bestUser[dec4_$c]}")
  encF[$c]=$ef decF[$c]=$df encU[$c]=$efu decU[$c]=$dfu
  rateK=$(awk -v b="${bytes[$c]}" -v n="$frames" -v r="$fps" 'BEGIN { printf "%.0f", b * 8 / (n / r) / 1024 }')
  printf '%-6s %7s %7s %15s %15s %15s %15s\n' "$c" "$rateK" "${psnr[$c]}" "$ef ($efu)" "$es ($esu)" "$df ($dfu)" "$ds ($dsu)"
done
for c in mpeg2 x264; do
  awk -v c="$c" -v ze="${encF[zorl]}" -v zd="${decF[zorl]}" -v ae="${encF[$c]}" -v ad="${decF[$c]}" \
    -v zeu="${encU[zorl]}" -v zdu="${decU[zorl]}" -v aeu="${encU[$c]}" -v adu="${decU[$c]}" \
    'function r(a, z) { return a == "-" ? "-" : z > 0 ? sprintf("%.2fx", a / z) : "n/a" }
     BEGIN { printf "speed vs %-5s encode %s (user %s)  decode %s (user %s)\n", c, r(ae, ze), r(aeu, zeu), r(ad, zd), r(adu, zdu) }'
done
