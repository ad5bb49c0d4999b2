#!/bin/bash
# Builds the recordings the transport tests play: natural pictures (a
# gnome-backgrounds photo panned by ffmpeg) coded by zorl-enc, PCM from
# ffmpeg (sine, noise) and espeak-ng (speech), put together by zorl-rec.
# Each stream comes plain, with XOR and erasure parity whose losses are
# repairable, and damaged beyond repair (losses, junk between records, bad
# records).
# usage: make_recording_fixtures.sh ZORL_ENC ZORL_REC OUTDIR [sample]
#   sample: only the sample recording that ./run.sh transcodes
set -euo pipefail
ENC=$(realpath "$1") REC=$(realpath "$2") OUT=$3 ONLY=${4:-}
FRAMES=${FIXTURE_FRAMES:-3}
mkdir -p "$OUT"
cd "$OUT"
PHOTO=$(ls /usr/share/backgrounds/gnome/*.jpg /usr/share/backgrounds/gnome/*.webp 2>/dev/null | head -1 || true)
fail() { echo "FAIL: $*"; exit 1; }
[ -n "$PHOTO" ] || fail "no gnome-backgrounds photo"
# The photo decoded once, at a size every picture below can pan over.
ffmpeg -v error -y -i "$PHOTO" -vf scale=2176:1224 photo.png || fail "cannot read $PHOTO"

# Pictures WxH of chroma C panned over the photo, as Y4M. The photo is
# decoded and scaled once and the scaled picture repeated (the loop
# filter), not read and scaled again for every picture: the same bytes, at
# a tenth of the processor time for the sample's 90 pictures.
pictures() { # name w h pix_fmt
  ffmpeg -v error -y -framerate 30000/1001 -i photo.png -vf "scale=$(( $2 * 17 / 15 / 2 * 2 )):$(( $3 * 17 / 15 / 2 * 2 )),format=$4,loop=loop=-1:size=1,crop=$2:$3:x='n*8':y=(ih-$3)/2" \
    -frames:v "$FRAMES" "$1.y4m"
}
# A picture cut into bands of the given heights, all in one ffmpeg run.
bands() { # in w name h...: name_Y.y4m for the band at line Y
  local in=$1 w=$2 name=$3 y=0 graph outs=() i=0 h
  shift 3
  graph="[0]pad=iw:ih+16,split=$#"
  for h in "$@"; do graph+="[in$i]"; i=$((i + 1)); done
  i=0
  for h in "$@"; do
    graph+=";[in$i]crop=$w:$h:0:$y[out$i]"
    outs+=(-map "[out$i]" "${name}_$y.y4m")
    i=$((i + 1)) y=$((y + h))
  done
  ffmpeg -v error -y -i "$in" -filter_complex "$graph" "${outs[@]}"
}
enc() { "$ENC" -b 6000 "$1" "$2" 2>/dev/null || fail "zorl-enc $1"; }
variants() { # name, zorl-rec arguments
  local name=$1; shift
  "$REC" "$@" "$name.zrl" || fail "zorl-rec $name"
  "$REC" "$@" --xor 4 --drop-repairable 0.2 --seed 1 "$name.xor.zrl" || fail "$name xor"
  "$REC" "$@" --erasure 8:2 --shuffle 2 --drop-repairable 0.3 --seed 2 "$name.erasure.zrl" || fail "$name erasure"
  "$REC" "$@" --xor 4 --drop-rate 0.2 --junk 0.05 --bad-lengths 0.03 --seed 3 "$name.damaged.zrl" || fail "$name damaged"
}
SECONDS_AUDIO=$(awk "BEGIN{print $FRAMES*1001/30000}")

# The sample: a few seconds in the receiver's built-in geometry (720x480
# 4:2:0, 29.97 frames/s, frame n at n x 1001 / 30 ms) with speech as 48 kHz
# GSM, as ./run.sh transcodes it.
sample() {
  local frames=${SAMPLE_FRAMES:-90}
  FRAMES=$frames pictures sample 720 480 yuv420p
  enc sample.y4m sample.zrs
  espeak-ng -w sample_speech.wav "This is the transport decoder sample. Pictures and sound go into a movie." 2>/dev/null ||
    fail "espeak-ng"
  ffmpeg -v error -y -i sample_speech.wav -af "aresample=48000,apad" -t "$(awk "BEGIN{print $frames*1001/30000}")" \
    -ac 1 -f s16le sample48.pcm
  "$REC" --video sample.zrs --gsm sample48.pcm --audio-rate 48000 --size 720x480 --tag-u8 0x21=0 sample.zrl ||
    fail "zorl-rec sample"
  rm -f sample.y4m sample_speech.wav
}
sample
if [ "$ONLY" = sample ]; then
  rm -f photo.png
  echo "sample: $OUT/sample.zrl"
  exit 0
fi

# 720x480 4:2:0 single picture with GSM at 48 kHz (the receiver's defaults).
pictures sd 720 480 yuv420p
enc sd.y4m sd.zrs
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$SECONDS_AUDIO" -ac 1 -f s16le gsm48.pcm
variants sd_gsm --video sd.zrs --gsm gsm48.pcm --audio-rate 48000 --size 720x480 --tag-u8 0x21=0

# 1920x1080 4:2:2 in 2 slices (2 x 544 of the picture padded to 1088) and 4
# slices (4 x 272), stereo AAC. Each layout comes from one zorl-enc --slices
# run, whose linked encoders code the bands as the receiver decodes them.
# The bands keep the names hd2_0.zrs, hd2_1.zrs, ...
slices() { # in.y4m name count: name_0.zrs .. name_{count-1}.zrs at 6000 kbit/s a band
  "$ENC" --slices "$3" -b $(( 6000 * $3 )) "$1" "$2.zrs" 2>/dev/null || fail "zorl-enc --slices $3 $1"
  for i in $(seq 0 $(( $3 - 1 ))); do mv "$2.zrs.$i" "$2_$i.zrs"; done
}
pictures hd 1920 1080 yuv422p
ffmpeg -v error -y -f lavfi -i "sine=frequency=500:sample_rate=48000" -t "$SECONDS_AUDIO" -af aformat=channel_layouts=stereo -c:a aac -f adts stereo.aac
slices hd.y4m hd2 2
variants hd2_aac --video hd2_0.zrs --video hd2_1.zrs --chroma 422 --size 1920x1080 --aac stereo.aac --tag-u8 0x21=0
slices hd.y4m hd4 4
variants hd4_aac --video hd4_0.zrs --video hd4_1.zrs --video hd4_2.zrs --video hd4_3.zrs --chroma 422 --size 1920x1080 --aac stereo.aac --tag-u8 0x21=0
# A long one of the same pictures, each slice stream 150 times over: the
# signals test stops its transcode and its playback in the middle. Made
# here, by the plain build, for every stage (a sanitizer build's zorl-rec
# writes the same bytes in five times the processor time).
for i in 0 1 2 3; do
  copies=()
  for _ in $(seq 150); do copies+=("hd4_$i.zrs"); done
  cat "${copies[@]}" > "hd4_long_$i.zrs"
done
"$REC" --video hd4_long_0.zrs --video hd4_long_1.zrs --video hd4_long_2.zrs --video hd4_long_3.zrs \
  --chroma 422 --size 1920x1080 --aac stereo.aac --tag-u8 0x21=0 hd4_long.zrl > /dev/null || fail "zorl-rec hd4_long"
rm -f hd4_long_?.zrs
# A minute of the sample (its pictures and its speech 20 times over): the
# transport-decoder test signals and kills its transcode in the middle.
copies=() sound=()
for _ in $(seq 20); do copies+=(sample.zrs) sound+=(sample48.pcm); done
cat "${copies[@]}" > sample_long.zrs
cat "${sound[@]}" > sample_long.pcm
"$REC" --video sample_long.zrs --gsm sample_long.pcm --audio-rate 48000 --size 720x480 --tag-u8 0x21=0 sample_long.zrl \
  > /dev/null || fail "zorl-rec sample_long"
rm -f sample_long.zrs sample_long.pcm

# The same pictures in 4:2:0 (the HD decompressor's ZHH3 movies) and 720x480
# 4:2:2 single pictures (ZX33): one plain recording each.
ffmpeg -v error -y -i hd.y4m -vf format=yuv420p hd420.y4m
slices hd420.y4m hd420_2 2
slices hd420.y4m hd420_4 4
"$REC" --video hd420_2_0.zrs --video hd420_2_1.zrs --size 1920x1080 hd420_2.zrl || fail "zorl-rec hd420_2"
"$REC" --video hd420_4_0.zrs --video hd420_4_1.zrs --video hd420_4_2.zrs --video hd420_4_3.zrs --size 1920x1080 hd420_4.zrl || fail "zorl-rec hd420_4"
pictures sd422 720 480 yuv422p
enc sd422.y4m sd422.zrs
"$REC" --video sd422.zrs --chroma 422 --size 720x480 sd422.zrl || fail "zorl-rec sd422"

# 8 slices: two views of 1280x720, each in bands of 192, 192, 192 and 144.
# Both views show the same pictures: the bands are cut and coded once.
pictures v720 1280 720 yuv420p
bands v720.y4m 1280 s8 192 192 192 144
args=()
for view in 0 1; do
  for y in 0 192 384 576; do
    [ "$view" = 0 ] && enc "s8_$y.y4m" "s8_0_$y.zrs" || cp "s8_0_$y.zrs" "s8_${view}_$y.zrs"
    args+=(--video "s8_${view}_$y.zrs")
  done
done
variants s8 "${args[@]}" --size 1280x720

# 3.0 and 5.1 AAC, GSM-LB and CELP (speech) beside the SD pictures.
for layout in 3.0 5.1; do
  ffmpeg -v error -y -f lavfi -i "anoisesrc=r=48000:a=0.2:seed=5" -t "$SECONDS_AUDIO" -af "aformat=channel_layouts=$layout" -c:a aac -f adts "aac$layout.aac"
  variants "sd_aac$layout" --video sd.zrs --aac "aac$layout.aac" --size 720x480
done
espeak-ng -w speech.wav "zorl recording" 2>/dev/null || fail "espeak-ng"
ffmpeg -v error -y -i speech.wav -ar 11025 -ac 1 -f s16le speech11025.pcm
ffmpeg -v error -y -i speech.wav -ar 12000 -ac 1 -f s16le speech12000.pcm
variants sd_gsmlb --video sd.zrs --gsm-lb speech11025.pcm --audio-rate 11025 --size 720x480
variants sd_celp --video sd.zrs --celp speech12000.pcm --audio-rate 12000 --audio-frames 2 --size 720x480
# The sample's pictures with its speech as Speex ("CELP") at 12 kHz, two
# frames a packet: the sound the transport-decoder test compares with the
# speex tools' own decode.
ffmpeg -v error -y -f s16le -ar 48000 -ac 1 -i sample48.pcm -ar 12000 -f s16le sample12000.pcm
"$REC" --video sample.zrs --celp sample12000.pcm --audio-rate 12000 --audio-frames 2 --size 720x480 --tag-u8 0x21=0 \
  sample_speex.zrl || fail "zorl-rec sample_speex"

# The live runs' recordings (tests/transport/live_receiver_test.sh): the SD
# pictures over and over in small packets, a few thousand of them, metadata
# first and repeated, a prebuffer of 256 KiB, reordered up to 8 places and 1% duplicated; plain,
# with parity whose losses are repairable, and damaged beyond repair. A live
# receiver holds 2000 packets back, so only the frames before the last 2000
# packets come out. A second stream (another stream identifier) repeats the
# first picture alone.
# repeat COUNT FILE: the file's bytes COUNT times over, from one cat (a cat
# for each copy cost tens of milliseconds of processor time apiece).
repeat() {
  local copies=() n
  for ((n = 0; n < $1; n++)); do copies+=("$2"); done
  cat "${copies[@]}"
}
repeat 60 sd.zrs > live.zrs
first=$(( $(od -An -tu4 -N4 sd.zrs) + 4 ))
head -c "$first" sd.zrs > first_picture.zrs
repeat 120 first_picture.zrs > live_other.zrs
rm first_picture.zrs
LIVE=(--fec-off --size 720x480 --tag-u8 0x21=0 --packet-size 300 --meta-every 200 --prebuffer 256 --reorder 8 --duplicate 0.01)
"$REC" --video live.zrs "${LIVE[@]}" --seed 17 live.zrl > /dev/null || fail "zorl-rec live"
"$REC" --video live.zrs "${LIVE[@]}" --xor 4 --drop-repairable 0.06 --seed 17 live.xor.zrl > /dev/null || fail "live xor"
"$REC" --video live.zrs "${LIVE[@]}" --erasure 8:2 --drop-repairable 0.03 --seed 17 live.erasure.zrl > /dev/null || fail "live erasure"
"$REC" --video live.zrs "${LIVE[@]}" --drop-rate 0.02 --seed 17 live.damaged.zrl > /dev/null || fail "live damaged"
"$REC" --video live_other.zrs "${LIVE[@]}" --stream-id 9 --seed 15 live_other.zrl > /dev/null || fail "live other"
# The seeds keep each one's metadata in first place: a receiver drops what
# comes before a stream's metadata.
for f in live*.zrl; do
  [ "$("$REC" --dump "$f" | awk 'NR == 2 { print $4 }')" = 0xFD ] || fail "$f does not start with its metadata"
done

rm -f ./*.y4m photo.png
# Checks: every recording dumps, and the damaged ones lost frames.
for f in *.zrl; do "$REC" --dump "$f" > /dev/null || fail "dump $f"; done
for f in *.damaged.zrl; do grep -q ' lost$' "$f.manifest" || fail "$f lost nothing"; done
for f in *.xor.zrl *.erasure.zrl; do ! grep -q ' lost$' "$f.manifest" || fail "$f lost frames"; grep -q ' repaired$' "$f.manifest" || fail "$f repaired nothing"; done
echo "fixtures: $(ls ./*.zrl | wc -l) recordings in $OUT"
