#!/usr/bin/env bash
# The main job: transport-decoder transcodes a recording into a QuickTime
# movie. Without arguments the recording is the sample (a few seconds of a
# panned gnome-backgrounds photo, 720x480 4:2:0 at 29.97 frames/s, with
# speech as 48 kHz GSM), made by the recording fixture step.
#
#   ./run.sh [RECORDING.zrl [MOVIE.mov]]
#       transcodes on a fresh settings file, prints the movie's path,
#       ffprobe's summary and the time against copying the recording
#
# The codec alone: a short natural sequence is encoded by zorl-enc, decoded
# by zorl-dec, and the rate, the PSNR against the source and the speed are
# printed. Without INPUT the sequence is a slow zoom into a photo of
# Debian's gnome-backgrounds (720x576, 3 seconds), made by ffmpeg.
#
#   ./run.sh codec [INPUT.y4m [KBPS (default 4000) [zorl-enc options...]]]
#   ./run.sh INPUT.y4m [KBPS [zorl-enc options...]]
#   ./run.sh qt [INPUT.y4m [KBPS (default 4000)]]
#       the same sequence through the compressor component (zorl-qt encode,
#       'yuvs' sources) into build/run/qt.mov, drawn back through the SD
#       decompressor (zorl-qt decode); prints rate and PSNR
#
# Installs missing Debian packages first (as root), builds what it needs,
# and leaves the stream and the decoded pictures in build/run/.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libomp-dev libfaad-dev libgsm1-dev libspeex-dev ffmpeg gnome-backgrounds
  espeak-ng)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "run.sh: missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 2
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORL_BUILD_BENCH=OFF >/dev/null
fi
now() { date +%s.%N; }

if [ $# = 0 ] || [[ "$1" == *.zrl ]]; then
  cmake --build build -j "$(nproc)" --target transport-decoder zorl-enc zorl-rec >/dev/null
  out=build/run
  mkdir -p "$out"
  recording=${1:-}
  if [ -z "$recording" ]; then
    recording=build/recording_fixtures/sample.zrl
    if [ ! -f "$recording" ]; then
      echo "making the sample recording"
      tests/tools/make_recording_fixtures.sh build/tools/zorl-enc build/tools/zorl_rec/zorl-rec build/recording_fixtures \
        sample >/dev/null
    fi
  fi
  movie=${2:-$out/$(basename "${recording%.*}").mov}
  settings=$(mktemp -d)
  trap 'rm -rf "$settings"' EXIT
  echo "transcoding $recording"
  t0=$(now)
  status=0
  ZORL_PREFS=$settings/preferences build/Receiver/app/transport-decoder /file "$recording" /qt "$movie" \
    >"$out/transport-decoder.log" 2>&1 || status=$?
  t1=$(now)
  cp "$recording" "$settings/copy"
  t2=$(now)
  if [ "$status" != 0 ]; then
    tail -5 "$out/transport-decoder.log"
    echo "transport-decoder ended with status $status (log: $out/transport-decoder.log)"
    exit "$status"
  fi
  echo "movie: $movie"
  ffprobe -hide_banner "$movie" 2>&1 | sed -n '/^Input/,$p' | grep -v '^Unsupported codec'
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
    printf "time:  transcoding %.2f s, copying the recording %.3f s\n", b - a, c - b
  }'
  echo "log: $out/transport-decoder.log"
  exit 0
fi
[ "$1" = codec ] && shift

cmake --build build -j "$(nproc)" --target zorl-enc zorl-dec >/dev/null

qt=0
if [ "${1:-}" = qt ]; then
  qt=1
  shift
  cmake --build build -j "$(nproc)" --target zorl-qt zorl3-compressor zorl3-compressor-422 zorl3-decompressor \
    zorl3-decompressor-ppc >/dev/null
fi
out=build/run
mkdir -p "$out"
input=${1:-}
kbps=${2:-4000}
shift $(($# > 2 ? 2 : $#))
if [ -z "$input" ]; then
  input=$out/sequence.y4m
  if [ ! -f "$input" ]; then
    echo "making the sequence: a zoom into gnome-backgrounds' wood-l.webp, 720x576, 75 frames"
    ffmpeg -v error -y -i /usr/share/backgrounds/gnome/wood-l.webp -vf scale=1600:-2 "$out/still.png"
    ffmpeg -v error -y -loop 1 -i "$out/still.png" \
      -vf "zoompan=z='1+0.002*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=720x576:fps=25,format=yuv420p" \
      -frames:v 75 "$input"
  fi
fi
if [ "$(head -c 10 "$input")" != "YUV4MPEG2 " ]; then
  echo "run.sh: $input is not a YUV4MPEG2 file" >&2
  exit 2
fi
header=$(head -1 "$input")
width=$(sed -n 's/.* W\([0-9]*\).*/\1/p' <<<"$header")
height=$(sed -n 's/.* H\([0-9]*\).*/\1/p' <<<"$header")
chroma=420 label=4:2:0
if [[ "$header" == *" C422"* ]]; then chroma=422 label=4:2:2; fi

if [ "$qt" = 1 ]; then
  echo "encoding $input (${width}x${height}, $label) at $kbps kbit/s through the compressor component"
  mkdir -p "$out/qt-settings"
  ZORL_QT_DIR=${ZORL_QT_DIR:-$out/qt-settings} build/tools/zorl_qt/zorl-qt encode "$input" "$out/qt.mov" --pix-fmt yuvs \
    -b "$kbps" --components build/components
  build/tools/zorl_qt/zorl-qt decode "$out/qt.mov" "$out/qt-decoded.yuyv" --pix-fmt yuvs --components build/components
  bytes=$(ffprobe -v error -select_streams 0 -show_entries packet=size -of csv=p=0 "$out/qt.mov" | awk '{s += $1} END {print s}')
  frames=$(ffprobe -v error -select_streams 0 -show_entries packet=size -of csv=p=0 "$out/qt.mov" | wc -l)
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/qt.mov")
  psnr=$(ffmpeg -f rawvideo -pix_fmt yuyv422 -s "${width}x${height}" -r 25 -i "$out/qt-decoded.yuyv" -i "$input" \
    -lavfi "[0:v]format=yuv${chroma}p[a];[a][1:v]psnr" -f null - 2>&1 | grep -o 'PSNR y:.*' | tail -1)
  awk -v b="$bytes" -v t="$seconds" -v k="$kbps" -v f="$frames" -v p="$psnr" 'BEGIN {
    rate = b * 8 / 1024 / t
    printf "samples: %d in %.2f s\n", f, t
    printf "rate:    %.1f kbit/s for a target of %d kbit/s (%+.1f%%)\n", rate, k, (rate - k) * 100 / k
    printf "PSNR:    %s\n", p
  }'
  echo "movie: $out/qt.mov  drawn pictures (yuyv422): $out/qt-decoded.yuyv"
  exit 0
fi
echo "encoding $input (${width}x${height}, $label) at $kbps kbit/s"
t0=$(now)
summary=$(build/tools/zorl-enc -b "$kbps" "$@" "$input" "$out/stream.zrl" --recon "$out/recon.y4m" 2>&1 >/dev/null |
  tail -1)
t1=$(now)
frames=$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' <<<"$summary")
build/tools/zorl-dec -c "$chroma" --crop "${width}x${height}" "$out/stream.zrl" "$out/decoded.y4m"
t2=$(now)

# The decoder must give exactly the encoder's own reconstruction.
match="no"
if ffmpeg -v error -y -i "$out/recon.y4m" -vf "crop=$width:$height:0:0" -f rawvideo "$out/recon.raw" &&
  ffmpeg -v error -y -i "$out/decoded.y4m" -f rawvideo "$out/decoded.raw" &&
  cmp -s "$out/recon.raw" "$out/decoded.raw"; then
  match="yes"
fi
rm -f "$out/recon.raw" "$out/decoded.raw"
psnr=$(ffmpeg -i "$out/decoded.y4m" -i "$input" -lavfi psnr -f null - 2>&1 | grep -o 'PSNR y:.*' | tail -1)

echo "encoder: $summary"
awk -v s="$summary" -v k="$kbps" -v p="$psnr" -v f="$frames" -v e="$t1" -v b="$t0" -v d="$t2" -v m="$match" 'BEGIN {
  match(s, /kbps=[0-9.]+/); rate = substr(s, RSTART + 5, RLENGTH - 5)
  match(s, /fps=[0-9.]+/); efps = substr(s, RSTART + 4, RLENGTH - 4)
  printf "rate:   %.1f kbit/s for a target of %d kbit/s (%+.1f%%)\n", rate, k, (rate - k) * 100 / k
  printf "PSNR:   %s\n", p
  printf "speed:  encoding %.1f frames/s, decoding %.1f frames/s (with file writing)\n", efps, f / (d - e)
  printf "decoded pictures equal the encoder reconstruction: %s\n", m
}'
echo "stream: $out/stream.zrl  decoded: $out/decoded.y4m"
[ "$match" = yes ]
