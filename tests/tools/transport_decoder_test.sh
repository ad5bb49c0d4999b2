#!/bin/bash
# transport-decoder as a program: the sample recording transcoded into a
# movie that ffprobe, ffmpeg and mediainfo read, its pictures byte for byte
# the recording's frames and its sound libgsm's own decode (untoast); the
# exit statuses of runs that restart, fail or are told to stop.
# usage: transport_decoder_test.sh TRANSPORT_DECODER FIXTURES_DIR ZORL_REC
set -uo pipefail
TD=$(realpath "$1") FIX=$(realpath "$2") REC=$(realpath "$3")
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
for tool in ffprobe ffmpeg mediainfo toast untoast; do
  command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
SAMPLE=$FIX/sample.zrl
[ -f "$SAMPLE" ] || { echo "FAIL: no sample recording in $FIX"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# run NAME [SETTINGS...] -- ARGS: the program on a fresh settings file
# seeded with SETTINGS (KEY=VALUE); output in $WORK/NAME.out, status in RC.
run() {
  local name=$1; shift
  : > "$WORK/$name.prefs"
  while [ "$1" != -- ]; do echo "$1" >> "$WORK/$name.prefs"; shift; done
  shift
  (cd "$WORK" && ZORL_PREFS="$WORK/$name.prefs" timeout 60 "$TD" "$@" > "$WORK/$name.out" 2>&1)
  RC=$?
}

# ---- the sample: every frame, byte for byte, and the sound
run sample -- /file "$SAMPLE" /qt "$WORK/sample.mov"
[ "$RC" = 0 ] || fail "sample: status $RC"
streams=$(ffprobe -v error -show_entries stream=codec_type,codec_tag_string,codec_name,width,height,time_base,sample_rate,channels \
  -of compact=p=0:nk=0 "$WORK/sample.mov")
video=$(grep 'codec_type=video' <<<"$streams")
for want in codec_tag_string=ZC33 width=720 height=480 time_base=1/299700; do
  grep -q "$want" <<<"$video" || fail "sample video: $want missing in $video"
done
audio=$(grep 'codec_type=audio' <<<"$streams")
for want in codec_name=pcm_s16le sample_rate=48000 channels=2; do
  grep -q "$want" <<<"$audio" || fail "sample audio: $want missing in $audio"
done
# Packets: position n at n x 10000 ticks, 10000 ticks each, the key frame
# flagged (the sample has one I frame and no R frames), the bytes of frame n.
ffprobe -v error -select_streams v -show_entries packet=pts,duration,flags -show_data_hash MD5 -show_entries packet=data_hash \
  -of csv=p=0 "$WORK/sample.mov" > "$WORK/packets.csv"
grep '^video' "$SAMPLE.manifest" | awk '{print $6}' > "$WORK/manifest.md5"
awk -F, '{print $NF}' "$WORK/packets.csv" | sed 's/^MD5://' > "$WORK/movie.md5"
[ "$(wc -l < "$WORK/manifest.md5")" -gt 60 ] || fail "sample: the manifest lists too few frames"
cmp -s "$WORK/manifest.md5" "$WORK/movie.md5" || fail "sample: the movie's packets are not the recording's frames, tail included"
awk -F, '{ if ($1 != NR * 10000 - 10000 || $2 != 10000) bad = NR } END { exit bad ? 1 : 0 }' "$WORK/packets.csv" ||
  fail "sample: packet times are not n x 10000 ticks of 10000"
awk -F, '{ key = ($3 ~ /K/) } NR == 1 && !key { bad = 1 } NR > 1 && key { bad = 1 } END { exit bad }' "$WORK/packets.csv" ||
  fail "sample: key flags not on the I frame alone"
# The sound: libgsm's decode of the same speech, on both channels.
toast -l -c < "$FIX/sample48.pcm" | untoast -l -c > "$WORK/reference.pcm" 2>/dev/null
ffmpeg -v error -i "$WORK/sample.mov" -map 0:a -af "pan=mono|c0=c0" -f s16le "$WORK/left.pcm"
ffmpeg -v error -i "$WORK/sample.mov" -map 0:a -af "pan=mono|c0=c1" -f s16le "$WORK/right.pcm"
# All of the recording's sound, the GSM frame after the last picture too.
moviebytes=$(stat -c %s "$WORK/left.pcm")
[ "$moviebytes" -eq "$(stat -c %s "$WORK/reference.pcm")" ] ||
  fail "sample: the sound is $moviebytes bytes, the recording holds $(stat -c %s "$WORK/reference.pcm")"
for side in left right; do
  cmp -s -n "$moviebytes" "$WORK/reference.pcm" "$WORK/$side.pcm" || fail "sample: the $side channel is not untoast's decode"
done
mediainfo "$WORK/sample.mov" | grep -q '^Format profile  *: QuickTime' || fail "sample: mediainfo does not read the movie"
mediainfo --Inform='Video;%Width%x%Height%' "$WORK/sample.mov" | grep -qx 720x480 || fail "sample: mediainfo size"

# ---- 1920x1080 4:2:2 in 2 and 4 slices with stereo AAC: the stored SD
# geometry restarts the run into the recording's, the movie holds every
# frame, and the sound is the faad command's decode of the same AAC.
faad -q -f 2 -o "$WORK/aac.pcm" "$FIX/stereo.aac" >/dev/null 2>&1 || fail "faad stereo.aac"
for name in hd2_aac hd4_aac; do
  run "$name" -- /file "$FIX/$name.zrl" /qt "$WORK/$name.mov"
  [ "$RC" = 0 ] || fail "$name: status $RC"
  restarts=$(grep -c 'Restarting with the stored settings' "$WORK/$name.out")
  [ "$restarts" -ge 1 ] && [ "$restarts" -le 5 ] || fail "$name: $restarts restarts"
  v=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=codec_tag_string,width,height,nb_read_packets \
    -of csv=p=0 "$WORK/$name.mov")
  frames=$(awk '$1 == "video" {print $2}' "$FIX/$name.zrl.manifest" | sort -u | wc -l)
  IFS=, read -r tag width height packets <<<"$v"
  [ "$tag,$width,$height" = ZHX3,1920,1080 ] || fail "$name: video $v"
  [ "${packets:-0}" -ge "$frames" ] || fail "$name: $packets samples for $frames frames"
  ffmpeg -v error -y -i "$WORK/$name.mov" -map 0:a -f s16le "$WORK/$name.pcm"
  bytes=$(stat -c %s "$WORK/$name.pcm")
  [ "$bytes" -gt 0 ] && cmp -s -n "$bytes" "$WORK/aac.pcm" "$WORK/$name.pcm" || fail "$name: the sound is not faad's decode"
done

# ---- statuses
# A stored geometry other than the recording's (PAL 720x576): one restart,
# one complete movie.
run restart ResW=720 ResH=576 InputStandard=1 -- /file "$SAMPLE" /qt "$WORK/restart.mov"
[ "$RC" = 0 ] || fail "stored 720x576: status $RC"
[ "$(grep -c 'Restarting with the stored settings' "$WORK/restart.out")" = 1 ] || fail "stored 720x576: not one restart"
[ "$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$WORK/restart.mov")" = "$(wc -l < "$WORK/manifest.md5")" ] || fail "stored 720x576: the movie is not complete"

# The same after five restarts in a row: the limit ends the run as failed,
# with nothing at the path.
printf 'ResW=720\nResH=576\nInputStandard=1\n' > "$WORK/limit.prefs"
(cd "$WORK" && ZORL_RESTART_COUNT=5 ZORL_PREFS="$WORK/limit.prefs" timeout 60 "$TD" /file "$SAMPLE" /qt "$WORK/limit.mov" \
  > "$WORK/limit.out" 2>&1)
RC=$?
[ "$RC" = 1 ] || fail "restart limit: status $RC, not 1"
grep -q 'Restart refused: 5 restarts in a row' "$WORK/limit.out" || fail "restart limit: no message"
[ ! -e "$WORK/limit.mov" ] || fail "restart limit: something at the path"

# Failed runs leave nothing at the movie's path.
mkdir -p "$WORK/nofolder-parent"
: > "$WORK/a-file"
while IFS='|' read -r name input movie; do
  run "$name" -- /file "$input" /qt "$movie"
  [ "$RC" = 1 ] || fail "$name: status $RC, not 1"
  [ ! -e "$movie" ] || fail "$name: something at $movie"
  # No unfinished temporary file stays beside it either.
  [ -z "$(ls -A "$WORK/nofolder-parent")" ] || fail "$name: leftovers $(ls -A "$WORK/nofolder-parent")"
done <<EOF2
missing input|$WORK/none.zrl|$WORK/missing.mov
folder that does not exist|$SAMPLE|$WORK/no/such/folder/out.mov
folder that is a file|$SAMPLE|$WORK/a-file/out.mov
eight slices|$FIX/s8.zrl|$WORK/nofolder-parent/s8.mov
EOF2

# An output device that cannot open: the hardware error texts, status 1.
run device VideoOutputFile="$WORK/no/such/folder/video.y4m" -- /file "$SAMPLE" /p
[ "$RC" = 1 ] || fail "video device: status $RC, not 1"
grep -q '^Error initializing hardware\.*$' "$WORK/device.out" && grep -q '^Error initializing video hardware$' "$WORK/device.out" ||
  fail "video device: no hardware error texts"

# The usage text: status 2.
run usage -- /file "$SAMPLE"
[ "$RC" = 2 ] || fail "bad command line: status $RC, not 2"
grep -q 'Invalid usage' "$WORK/usage.out" || fail "bad command line: no usage text"

# SIGTERM during a transcode, once pictures are in the unfinished movie: a
# finished movie within a second. A minute of the sample's frames, so the
# signal meets the run in the middle.
for _ in $(seq 20); do cat "$FIX/sample.zrs"; done > "$WORK/long.zrs"
for _ in $(seq 20); do cat "$FIX/sample48.pcm"; done > "$WORK/long.pcm"
"$REC" --video "$WORK/long.zrs" --gsm "$WORK/long.pcm" --audio-rate 48000 --size 720x480 --tag-u8 0x21=0 "$WORK/long.zrl" ||
  fail "zorl-rec long"
total=$(grep -c '^video' "$WORK/long.zrl.manifest")
mkdir "$WORK/term"
(cd "$WORK" && ZORL_PREFS="$WORK/term.prefs" exec "$TD" /file "$WORK/long.zrl" /qt "$WORK/term/term.mov" > "$WORK/term.out" 2>&1) &
pid=$!
for _ in $(seq 500); do
  [ -n "$(find "$WORK/term" -type f -size +300k 2>/dev/null)" ] && break
  sleep 0.005
done
kill -TERM "$pid"
start=$(date +%s%N)
wait "$pid"
RC=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$RC" = 0 ] || fail "SIGTERM: status $RC"
[ "$elapsed" -lt 1000 ] || fail "SIGTERM: ended after $elapsed ms"
frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$WORK/term/term.mov")
[ "${frames:-0}" -gt 0 ] || fail "SIGTERM: no finished movie"
[ "${frames:-0}" -lt "$total" ] || echo "note: the transcode ended before the signal"
[ "$(ls -A "$WORK/term")" = term.mov ] || fail "SIGTERM: leftovers $(ls -A "$WORK/term")"

[ "$FAILED" = 0 ] && echo "transport-decoder: all checks passed"
exit "$FAILED"
