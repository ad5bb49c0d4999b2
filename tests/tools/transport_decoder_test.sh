#!/bin/bash
# transport-decoder as a program: the sample recording transcoded into a
# movie that ffprobe, ffmpeg and mediainfo read, its pictures byte for byte
# the recording's frames (zorl-dec decodes them as cut out of the movie) and
# its sound libgsm's own decode (untoast), faad's (AAC) or speexdec's
# (Speex); the exit statuses of runs that restart, fail or are told to
# stop; the role file of /player runs; sliced streams whose slice layout the
# receiver cannot play, refused at once.
# The groups of checks are independent of one another (each makes its own
# inputs in a folder of its own), so that a machine with processors to
# spare runs them at once: --part NAME runs one group (sample, sound,
# sd_rates, statuses, layouts, term_kill), and without it all of them run.
# usage: transport_decoder_test.sh [--part NAME] TRANSPORT_DECODER FIXTURES_DIR ZORL_REC ZORL_DEC ZORL_ENC
set -uo pipefail
PARTS='sample sound sd_rates statuses layouts term_kill'
ONLY=
if [ "${1:-}" = --part ]; then
  ONLY=$2
  shift 2
  [[ " $PARTS " == *" $ONLY "* ]] || { echo "FAIL: no group of checks named '$ONLY' (groups: $PARTS)"; exit 1; }
fi
part() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }
. "$(dirname "$(realpath "$0")")/reference_tools.sh"
# transport-decoder is under test; zorl-rec, zorl-dec and zorl-enc make its
# inputs and the reference pictures.
TD=$(realpath "$1") FIX=$(realpath "$2") REC=$(reference_tool "$3") DEC=$(reference_tool "$4") ENC=$(reference_tool "$5")
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
for tool in ffprobe ffmpeg mediainfo toast untoast; do
  command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
SAMPLE=$FIX/sample.zrl
for f in "$SAMPLE" "$FIX/sample_long.zrl"; do
  [ -f "$f" ] || { echo "FAIL: no $f"; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The interpreter itself, found once: "python3" may be a version manager's
# launcher that costs most of a second of processor time per start.
PY=$(python3 -c 'import sys; print(sys.executable)') && [ -x "$PY" ] || { echo "FAIL: python3 does not start"; exit 1; }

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

# The recording's frames, one MD5 a line: what every complete movie of the
# sample holds.
grep '^video' "$SAMPLE.manifest" | awk '{print $6}' > "$WORK/manifest.md5"

if part sample; then
# ---- the sample: every frame, byte for byte, and the sound
run sample -- /file "$SAMPLE" /qt "$WORK/sample.mov"
[ "$RC" = 0 ] || fail "sample: status $RC"
# zorl-rec's metadata: the parity bytes, then the tags the receiver reads.
for tag in 'TAG VIDEO RES W 720' 'TAG VIDEO RES H 480' 'TAG VIDEO SOURCE 0'; do
  grep -q "^$tag\$" "$WORK/sample.out" || fail "sample: '$tag' not logged (the metadata's tags were not read)"
done
grep -q 'FEC_PAR=[1-9]' "$WORK/sample.out" && fail "sample: parity announced for a recording without parity"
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
# One ffprobe run gives them and the sample table's offsets and sizes used
# below (pts, duration, size, pos, flags, MD5 in ffprobe's order).
ffprobe -v error -select_streams v -show_entries packet=pts,duration,size,pos,flags -show_data_hash MD5 \
  -show_entries packet=data_hash -of csv=p=0 "$WORK/sample.mov" > "$WORK/packets.csv"
awk -F, '{print $NF}' "$WORK/packets.csv" | sed 's/^MD5://' > "$WORK/movie.md5"
[ "$(wc -l < "$WORK/manifest.md5")" -gt 60 ] || fail "sample: the manifest lists too few frames"
cmp -s "$WORK/manifest.md5" "$WORK/movie.md5" || fail "sample: the movie's packets are not the recording's frames, tail included"
awk -F, '{ if ($1 != NR * 10000 - 10000 || $2 != 10000) bad = NR } END { exit bad ? 1 : 0 }' "$WORK/packets.csv" ||
  fail "sample: packet times are not n x 10000 ticks of 10000"
awk -F, '{ key = ($5 ~ /K/) } NR == 1 && !key { bad = 1 } NR > 1 && key { bad = 1 } END { exit bad }' "$WORK/packets.csv" ||
  fail "sample: key flags not on the I frame alone"
# The sound: libgsm's decode of the same speech, on both channels.
toast -l -c < "$FIX/sample48.pcm" | untoast -l -c > "$WORK/reference.pcm" 2>/dev/null
ffmpeg -v error -i "$WORK/sample.mov" -map 0:a -af "pan=mono|c0=c0" -f s16le "$WORK/left.pcm" \
  -map 0:a -af "pan=mono|c0=c1" -f s16le "$WORK/right.pcm"
# All of the recording's sound, the GSM frame after the last picture too.
moviebytes=$(stat -c %s "$WORK/left.pcm")
[ "$moviebytes" -eq "$(stat -c %s "$WORK/reference.pcm")" ] ||
  fail "sample: the sound is $moviebytes bytes, the recording holds $(stat -c %s "$WORK/reference.pcm")"
for side in left right; do
  cmp -s -n "$moviebytes" "$WORK/reference.pcm" "$WORK/$side.pcm" || fail "sample: the $side channel is not untoast's decode"
done
mediainfo "$WORK/sample.mov" | grep -q '^Format profile  *: QuickTime' || fail "sample: mediainfo does not read the movie"
mediainfo --Inform='Video;%Width%x%Height%' "$WORK/sample.mov" | grep -qx 720x480 || fail "sample: mediainfo size"
# The banner names the program and its version.
grep -qx 'Quorvalen Transcoder' "$WORK/sample.out" || fail "sample: no program name in the banner"
grep -q '^Build date: .*, ZOR-L3 AP, v 3\.165\.03 $' "$WORK/sample.out" || fail "sample: no version 3.165.03 in the banner"

# The movie's sample table: the packets cut out at the offsets and sizes it
# gives decode through zorl-dec to the pictures of the recording's own
# coded frames.
# A sample is the frame as the recording carries it: its length (32 bits,
# little-endian), then the coded picture, the form zorl-enc writes. (One
# process cuts them all: a dd for each took two seconds of processor time.)
awk -F, '{print $4, $3}' "$WORK/packets.csv" > "$WORK/positions.txt"
"$PY" - "$WORK/sample.mov" "$WORK/positions.txt" "$WORK/cut.zrs" <<'PY' || fail "sample: samples not cut out"
import sys
movie = open(sys.argv[1], "rb").read()
with open(sys.argv[3], "wb") as out:
    for line in open(sys.argv[2]):
        pos, size = map(int, line.split())
        out.write(movie[pos:pos + size])
PY
# framemd5 NAME...: $WORK/NAME.zrs decoded by zorl-dec, one MD5 a picture in
# $WORK/NAME.framemd5 (one ffmpeg for all).
framemd5() {
  local name args=()
  for name in "$@"; do
    rm -f "$WORK/$name.y4m" "$WORK/$name.ffmd5"
    "$DEC" "$WORK/$name.zrs" "$WORK/$name.y4m" > /dev/null 2>&1 || fail "sample: zorl-dec failed on $name.zrs"
    args+=(-i "$WORK/$name.y4m")
  done
  local n=0
  for name in "$@"; do
    args+=(-map "$n" -f framemd5 "$WORK/$name.ffmd5")
    n=$((n + 1))
  done
  ffmpeg -v error -y "${args[@]}"
  for name in "$@"; do
    grep -v '^#' "$WORK/$name.ffmd5" | awk -F, '{print $NF}' > "$WORK/$name.framemd5"
  done
}
cp "$FIX/sample.zrs" "$WORK/source.zrs"
framemd5 source cut
[ "$(grep -c . "$WORK/source.framemd5")" = "$(wc -l < "$WORK/manifest.md5")" ] ||
  fail "sample: zorl-dec gives $(wc -l < "$WORK/source.framemd5") pictures for $(wc -l < "$WORK/manifest.md5") frames"
cmp -s "$WORK/source.framemd5" "$WORK/cut.framemd5" ||
  fail "sample: the packets at the movie's offsets do not decode to the recording's pictures"
fi

if part sound; then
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

# ---- Speex ("CELP") at 12 kHz: the sound is the speex tools' decode of the
# same frames. speexenc at zorl-rec's settings (narrowband, quality 8,
# libspeex's own complexity 2) codes the recording's PCM into the same
# frames; speexdec decodes them with perceptual enhancement, as the
# receiver does. The receiver then repeats every sample four times and
# filters with 1 1 16 64 93 64 16 1 over 256; the same filter runs here on
# speexdec's samples. speexdec rounds where the receiver truncates, so a
# sample may differ by 1. speexdec also leaves out the codec's delay, the
# first 80 samples of the decode (320 once upsampled), and stops at the
# length of the PCM; the movie holds every sample of every frame.
if command -v speexenc > /dev/null && command -v speexdec > /dev/null; then
  run speex -- /file "$FIX/sample_speex.zrl" /qt "$WORK/speex.mov"
  [ "$RC" = 0 ] || fail "speex: status $RC"
  speexenc -n --quality 8 --comp 2 --rate 12000 --le --16bit "$FIX/sample12000.pcm" "$WORK/reference.spx" 2>/dev/null &&
    speexdec "$WORK/reference.spx" "$WORK/reference.raw" 2>/dev/null || fail "speexenc or speexdec"
  od -An -v -td2 -w2 "$WORK/reference.raw" | awk '
    function emit(v) { s = 0; h[0] = v
      for (t = 0; t < 8; t++) s += tap[t] * h[t]
      for (t = 7; t > 0; t--) h[t] = h[t - 1]
      y = int(s / 256); if (y * 256 > s) y--   # an arithmetic shift: rounds down
      if (y > 32760) y = 32760; if (y < -32760) y = -32760
      print y }
    BEGIN { split("1 1 16 64 93 64 16 1", f); for (t = 0; t < 8; t++) { tap[t] = f[t + 1]; h[t] = 0 } }
    { for (r = 0; r < 4; r++) emit($1 + 0) }' > "$WORK/speex.expected"
  pcm=$(($(stat -c %s "$FIX/sample12000.pcm") / 2))
  every=$(((pcm + 159) / 160 * 640))
  [ "$(wc -l < "$WORK/speex.expected")" = $((pcm * 4)) ] || fail "speex: speexdec gave $(wc -l < "$WORK/speex.expected") samples"
  ffmpeg -v error -y -i "$WORK/speex.mov" -map 0:a -af "pan=mono|c0=c0" -f s16le "$WORK/speex0.pcm" \
    -map 0:a -af "pan=mono|c0=c1" -f s16le "$WORK/speex1.pcm"
  for side in 0 1; do
    od -An -v -td2 -w2 "$WORK/speex$side.pcm" > "$WORK/speex$side.txt"
    got=$(wc -l < "$WORK/speex$side.txt")
    [ "$got" = "$every" ] || fail "speex: channel $side holds $got samples, the recording's frames $every"
    paste <(tail -n +321 "$WORK/speex$side.txt") "$WORK/speex.expected" |
      awk 'NF == 2 { d = $1 - $2; if (d > 1 || d < -1) { print "sample " NR + 319 ": " $1 " not " $2; exit 1 } }' ||
      fail "speex: channel $side is not speexdec's decode"
  done
else
  echo "skip: Speex (speexenc or speexdec missing: Debian package speex)"
fi
fi

if part sd_rates; then
# ---- standard-definition recordings at other rates than their television
# standard's: the movie keeps the recording's time (each picture lasts one
# frame of the recording's rate, sound as long as the pictures) and its
# size, from a fresh settings file in at most two restarts.
# The pictures of a size are coded once, whatever the rate (zorl-enc codes
# the same pictures into the same stream). One ffmpeg makes the pictures of
# every size and a tone that each recording's sound is the beginning of (a
# start of ffmpeg costs most of a second of processor time).
sdframes=6
SD_RATES='720x576|50|50/1
720x576|29.97|2997/100
720x576|24|24/1
720x480|25|25/1
720x480|23.976|2997/125
720x480|59.94|2997/50
768x576|30|30/1'
sdmake=() sdout=() n=0
for size in $(cut -d'|' -f1 <<<"$SD_RATES" | sort -u); do
  sdmake+=(-f lavfi -i "testsrc2=size=$size:rate=25")
  sdout+=(-map "$n" -frames:v $sdframes -pix_fmt yuv420p "$WORK/sd_$size.y4m")
  n=$((n + 1))
done
ffmpeg -nostdin -v error -y "${sdmake[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000" "${sdout[@]}" \
  -map "$n" -t 1 -f s16le "$WORK/sd_tone.pcm" || fail "sd: ffmpeg"
while IFS='|' read -r size rate want; do
  name=sd_${size}_$rate
  if [ ! -f "$WORK/sd_$size.zrs" ]; then
    "$ENC" -b 3000 "$WORK/sd_$size.y4m" "$WORK/sd_$size.zrs" < /dev/null > /dev/null 2>&1 || fail "$name: zorl-enc"
  fi
  secs=$(awk -v n=$sdframes -v r="$want" 'BEGIN { split(r, f, "/"); printf "%.6f", n * f[2] / f[1] }')
  head -c $((2 * $(awk -v s="$secs" 'BEGIN { printf "%d", s * 48000 + 0.5 }'))) "$WORK/sd_tone.pcm" > "$WORK/$name.pcm"
  "$REC" --video "$WORK/sd_$size.zrs" --gsm "$WORK/$name.pcm" --audio-rate 48000 --rate "$rate" "$WORK/$name.zrl" \
    < /dev/null > /dev/null || fail "$name: zorl-rec"
  run "$name" -- /file "$WORK/$name.zrl" /qt "$WORK/$name.mov" < /dev/null
  [ "$RC" = 0 ] || { fail "$name: status $RC"; continue; }
  [ "$(grep -c 'Restarting with the stored settings' "$WORK/$name.out")" -le 2 ] || fail "$name: more than two restarts"
  ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate,duration -of csv=p=0 "$WORK/$name.mov" \
    > "$WORK/$name.streams"
  read -r v a < <(awk -F, '$1 == "video" { v = $NF } $1 == "audio" { a = $NF } END { print v, a }' "$WORK/$name.streams")
  grep -q "^video,${size/x/,},$want," "$WORK/$name.streams" || fail "$name: not $size at $want: $(cat "$WORK/$name.streams")"
  awk -v v="$v" -v a="$a" -v s="$secs" 'BEGIN { d = v - s; e = v - a; exit !(d < 0.002 && d > -0.002 && e < 0.02 && e > -0.02) }' ||
    fail "$name: pictures last $v s, sound $a s, the recording $secs s"
  mediainfo --Inform='Video;%FrameRate_Mode%' "$WORK/$name.mov" | grep -qx CFR || fail "$name: mediainfo sees no constant rate"
done <<<"$SD_RATES"
fi

if part statuses; then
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

# The geometry changes in the middle of a recording (the sample, then
# 1920x544 pictures): after pictures were written no restart can help, so
# the run fails (1) with a finished movie of the frames before the change.
# The stored field order is the stream's: its tag restarts nothing.
cat "$FIX/sample.zrs" "$FIX/hd420_2_0.zrs" > "$WORK/change.zrs"
"$REC" --video "$WORK/change.zrs" --size 720x480 --tag-u8 0x21=0 "$WORK/change.zrl" > /dev/null || fail "zorl-rec change"
run change InvertFields=0 -- /file "$WORK/change.zrl" /qt "$WORK/change.mov"
[ "$RC" = 1 ] || fail "geometry change: status $RC, not 1"
! grep -q 'Restarting with the stored settings' "$WORK/change.out" || fail "geometry change: restarted"
ffprobe -v error -select_streams v -show_entries packet=data_hash -show_data_hash MD5 -of csv=p=0 "$WORK/change.mov" |
  sed 's/^MD5://' > "$WORK/change.md5"
cmp -s "$WORK/manifest.md5" "$WORK/change.md5" || fail "geometry change: the movie is not the frames before the change"

# A geometry that cannot be stored: the settings file's folder mounted
# read-only in a mount namespace of the run's own (root ignores file
# modes). Every start meets the same stored 720x576, so the fifth restart
# in a row is refused: status 1, nothing at the path, the settings as they
# were.
mkdir "$WORK/ro"
readonly_run() { # FOLDER COMMAND...: the command with FOLDER read-only, seen by it alone
  unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && exec "$@"' sh "$@"
}
if [ "$(id -u)" = 0 ] && readonly_run "$WORK/ro" true 2>/dev/null; then
  printf 'ResW=720\nResH=576\nInputStandard=1\n' > "$WORK/ro/geometry.prefs"
  cp "$WORK/ro/geometry.prefs" "$WORK/geometry.before"
  (cd "$WORK" && ZORL_PREFS="$WORK/ro/geometry.prefs" readonly_run "$WORK/ro" timeout 60 \
    "$TD" /file "$SAMPLE" /qt "$WORK/ro.mov" > "$WORK/ro.out" 2>&1)
  RC=$?
  [ "$RC" = 1 ] || fail "geometry not stored: status $RC, not 1"
  [ "$(grep -c 'Restarting with the stored settings' "$WORK/ro.out")" = 5 ] || fail "geometry not stored: not five restarts"
  grep -q 'Restart refused: 5 restarts in a row' "$WORK/ro.out" || fail "geometry not stored: no message"
  grep -q '^preferences: cannot write' "$WORK/ro.out" || fail "geometry not stored: the failed write is not reported"
  [ ! -e "$WORK/ro.mov" ] || fail "geometry not stored: something at the path"
  cmp -s "$WORK/geometry.before" "$WORK/ro/geometry.prefs" || fail "geometry not stored: the settings file changed"
else
  echo "skip: geometry that cannot be stored (needs root and a mount namespace with bind mounts)"
fi
fi

if part layouts; then
# Slice layouts the receiver cannot play for the picture size the metadata
# announces (the metadata check keeps another slice count than the packets
# carry): refused at the first video packet with the layout and the layouts
# played for that height, status 1, no restart and nothing at the path.
# Bands coded alone (zorl-enc --slices refuses these layouts); the stored
# size, standard and field order are the stream's, so nothing else restarts.
# The same with metadata that carries no video source tag, with no metadata
# and with metadata written without the parity bytes (tags not read): the
# layout comes from the size tags, or else from the first sliced frame.
# Removes the four parity bytes of every metadata record (0xB6, length, packet).
strip_parity() {
  "$PY" - "$1" "$2" <<'PY'
import struct, sys
data, out, at = open(sys.argv[1], 'rb').read(), bytearray(), 12
out += data[:12]
while at < len(data):
    (n,) = struct.unpack_from('<I', data, at + 1)
    body = data[at + 5:at + 5 + n]
    if body[3] == 0xFD:
        body = body[:14] + body[18:]
    out += b'\xb6' + struct.pack('<I', len(body)) + body
    at += 5 + n
open(sys.argv[2], 'wb').write(out)
PY
}
LAYOUTS='sd_2_slices|720|480|2|29.97|InvertFields=0
pal_4_slices|768|576|4|25|ResW=768 ResH=576 InputStandard=1 OutputStandard=1 InvertFields=0'
# Their bands' pictures, from one ffmpeg.
bands=() n=0
while IFS='|' read -r name w h slices rate prefs; do
  bands+=(-f lavfi -i "testsrc2=size=${w}x$((h / slices)):rate=$rate")
done <<<"$LAYOUTS"
while IFS='|' read -r name w h slices rate prefs; do
  bands+=(-map "$n" -frames:v 2 -pix_fmt yuv420p "$WORK/$name.y4m")
  n=$((n + 1))
done <<<"$LAYOUTS"
ffmpeg -nostdin -v error -y "${bands[@]}" || fail "layouts: ffmpeg"
while IFS='|' read -r name w h slices rate prefs; do
  args=()
  for i in $(seq "$slices"); do
    "$ENC" -b 2000 "$WORK/$name.y4m" "$WORK/$name.$i.zrs" < /dev/null > /dev/null 2>&1 || fail "$name: zorl-enc"
    args+=(--video "$WORK/$name.$i.zrs")
  done
  for variant in source_tag no_source_tag no_metadata no_parity_bytes; do
    extra=()
    case $variant in
      source_tag | no_parity_bytes) extra=(--tag-u8 0x21=0) ;;
      no_metadata) extra=(--no-metadata) ;;
    esac
    v=${name}_$variant
    "$REC" "${args[@]}" --size "${w}x$h" --rate "$rate" "${extra[@]}" "$WORK/$v.zrl" \
      < /dev/null > /dev/null || fail "$v: zorl-rec"
    if [ $variant = no_parity_bytes ]; then
      strip_parity "$WORK/$v.zrl" "$WORK/$v.stripped.zrl" && mv "$WORK/$v.stripped.zrl" "$WORK/$v.zrl" ||
        fail "$v: parity bytes not removed"
    fi
    # shellcheck disable=SC2086
    run "$v" $prefs -- /file "$WORK/$v.zrl" /qt "$WORK/$v.mov" < /dev/null
    [ "$RC" = 1 ] || fail "$v: status $RC, not 1"
    grep -qxF "Stream refused: ${w}x$h in $slices slices is not a layout the receiver plays; pictures $h lines high play only as one picture (in slices: 540 lines, or 720 and more)" \
      "$WORK/$v.out" || fail "$v: no refusal naming the layout"
    ! grep -q 'Restart' "$WORK/$v.out" || fail "$v: restarted"
    [ ! -e "$WORK/$v.mov" ] || fail "$v: something at the path"
  done
done <<<"$LAYOUTS"
fi

if part statuses; then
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

# /player: the input named in "playname.txt". "2000.txt" tells the launcher
# the role: "DECODER " from the start. A run that ends on a restart request
# (stop code 3) leaves "PLAYER " instead: here playback (a final /p without
# its value ends the command line early) into the file devices, with a
# stored 720x576 and the restarts used up, so nothing starts again.
mkdir "$WORK/player"
echo "$SAMPLE" > "$WORK/player/playname.txt"
(cd "$WORK/player" && ZORL_PREFS="$WORK/player/plain.prefs" timeout 60 "$TD" /player /qt "$WORK/player/player.mov" \
  > "$WORK/player.out" 2>&1)
RC=$?
[ "$RC" = 0 ] || fail "player: status $RC"
printf 'DECODER ' | cmp -s - "$WORK/player/2000.txt" || fail "player: 2000.txt holds '$(cat "$WORK/player/2000.txt")'"
[ "$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$WORK/player/player.mov")" = "$(wc -l < "$WORK/manifest.md5")" ] || fail "player: the movie is not complete"
printf 'ResW=720\nResH=576\nInputStandard=1\nVideoOutputFile=%s\nAudioOutputFile=%s\n' \
  "$WORK/player/video.y4m" "$WORK/player/audio.wav" > "$WORK/player/restart.prefs"
(cd "$WORK/player" && ZORL_RESTART_COUNT=5 ZORL_PREFS="$WORK/player/restart.prefs" timeout 60 "$TD" /player /p \
  > "$WORK/player-restart.out" 2>&1)
RC=$?
[ "$RC" = 1 ] || fail "player restart: status $RC, not 1"
grep -q 'Restart refused: 5 restarts in a row' "$WORK/player-restart.out" || fail "player restart: no stop code 3"
printf 'PLAYER ' | cmp -s - "$WORK/player/2000.txt" || fail "player restart: 2000.txt holds '$(cat "$WORK/player/2000.txt")'"
fi

if part term_kill; then
# SIGTERM during a transcode, once pictures are in the unfinished movie: a
# finished movie within a second. A minute of the sample's frames (the
# fixture sample_long.zrl), so the signal meets the run in the middle.
total=$(grep -c '^video' "$FIX/sample_long.zrl.manifest")
mkdir "$WORK/term"
(cd "$WORK" && ZORL_PREFS="$WORK/term.prefs" exec "$TD" /file "$FIX/sample_long.zrl" /qt "$WORK/term/term.mov" > "$WORK/term.out" 2>&1) &
pid=$!
# wait_for_movie DIR PID: until the unfinished movie in DIR holds pictures
# (300 KB), however slowly a loaded machine makes them; the program ending
# first, or a minute without that, stops the wait.
wait_for_movie() {
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ] && kill -0 "$2" 2>/dev/null; do
    [ -n "$(find "$1" -type f -size +300k 2>/dev/null)" ] && return 0
    sleep 0.005
  done
  echo "note: no 300 KB movie in $1 before the program ended or a minute passed"
}
wait_for_movie "$WORK/term" "$pid"
kill -TERM "$pid"
start=$(date +%s%N)
wait "$pid"
RC=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$RC" = 0 ] || fail "SIGTERM: status $RC"
# A hang, not speed: a loaded machine may take seconds.
[ "$elapsed" -lt 30000 ] || fail "SIGTERM: ended after $elapsed ms"
frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$WORK/term/term.mov")
[ "${frames:-0}" -gt 0 ] || fail "SIGTERM: no finished movie"
[ "${frames:-0}" -lt "$total" ] || echo "note: the transcode ended before the signal"
[ "$(ls -A "$WORK/term")" = term.mov ] || fail "SIGTERM: leftovers $(ls -A "$WORK/term")"

# SIGKILL during a transcode leaves its hidden temporary movie; the next run
# that makes a movie of that name removes it, says so, and leaves only its
# finished movie.
mkdir "$WORK/kill"
(cd "$WORK" && ZORL_PREFS="$WORK/kill.prefs" exec "$TD" /file "$FIX/sample_long.zrl" /qt "$WORK/kill/kill.mov" > "$WORK/kill.out" 2>&1) &
pid=$!
wait_for_movie "$WORK/kill" "$pid"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
left=$(ls -A "$WORK/kill")
case "$left" in
  .kill.mov.????????.tmp) ;;
  *) fail "SIGKILL: left '$left', not the one temporary movie" ;;
esac
run kill_again -- /file "$SAMPLE" /qt "$WORK/kill/kill.mov"
[ "$RC" = 0 ] || fail "after SIGKILL: status $RC"
grep -q "Removed .*/kill/$left, the unfinished movie of an earlier run" "$WORK/kill_again.out" ||
  fail "after SIGKILL: the removal of $left was not said"
[ "$(ls -A "$WORK/kill")" = kill.mov ] || fail "after SIGKILL: the folder holds $(ls -A "$WORK/kill")"
fi

# Only /player runs write the role file: none of the runs above in $WORK did.
[ ! -e "$WORK/2000.txt" ] || fail "2000.txt written without /player"

[ "$FAILED" = 0 ] && echo "transport-decoder: all checks passed"
exit "$FAILED"
