#!/bin/bash
# transport-decoder told to stop (SIGTERM) at the moments where a shutdown
# meets running threads: a sliced transcode in the middle, display playback
# of a sliced recording with its slice threads waiting, and after a stop
# code while its shutdown runs. Each ends (no hang) with its status and,
# where it was writing one, a valid movie.
# Built with a sanitizer, the first report ends the run with status 66.
# usage: transport_decoder_signals_test.sh TRANSPORT_DECODER FIXTURES_DIR [ZORL_REC]
# (the recordings are all fixtures: ZORL_REC is not run)
set -uo pipefail
TD=$(realpath "$1") FIX=$(realpath "$2")
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
command -v ffprobe >/dev/null || { echo "skip: ffprobe missing"; exit 77; }
for f in sample.zrl hd4_aac.zrl hd4_long.zrl hd4_long.zrl.manifest; do
  [ -f "$FIX/$f" ] || { echo "FAIL: no $f in $FIX"; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A sanitizer report is a failure, whatever the status would have been.
# The thread sanitizer leaves out the byte ranges of memset and memcpy: the
# codec clears pools of tens of megabytes per slice at start-up, which would
# triple the start-up under it (the threaded unit tests cover the copies).
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:exitcode=66:ignore_interceptors_accesses=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1:exitcode=66:detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:exitcode=66"
# The leak checker runs at the program's end (which skips the usual pass).
# Left out: the records of threads whose handles are never closed (the
# start-up watchdog's and the HTTP listener's), which live on by design.
export ZORL_LEAK_CHECK=1
printf 'leak:zorl::receiver::StartWatchDogThread\nleak:zorl::receiver::InitDecoredParams\n' > "$WORK/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$WORK/lsan.supp"

# The bound on the end after the signal looks for a hang only, not speed:
# a machine running other work (or a sanitizer build releasing the codec's
# pools of tens of megabytes per slice) may take seconds. It stays well
# below the program's own exit watchdog, which would end a hung shutdown
# with a status of its own.
LIMIT_MS=30000

# The long 4-slice 1920x1080 recording with AAC (a fixture): the signal
# meets the transcode and the playback in the middle.
HD_TOTAL=$(awk '$1 == "video" {print $2}' "$FIX/hd4_long.zrl.manifest" | sort -u | wc -l)
# The settings that recording needs, stored: no restart before it plays.
HD=(ResW=1920 ResH=1080 Enable2Slice=4 ColorSpace=1 SliceW0=1920 SliceW1=1920 SliceW2=1920 SliceW3=1920
  SliceH0=272 SliceH1=272 SliceH2=272 SliceH3=272)

# start NAME [SETTINGS...] -- ARGS: the program in the background on a fresh
# settings file seeded with SETTINGS (KEY=VALUE); output in $WORK/NAME.out.
start() {
  NAME=$1; shift
  : > "$WORK/$NAME.prefs"
  while [ "$1" != -- ]; do echo "$1" >> "$WORK/$NAME.prefs"; shift; done
  shift
  (cd "$WORK" && ZORL_PREFS="$WORK/$NAME.prefs" exec stdbuf -oL "$TD" "$@" > "$WORK/$NAME.out" 2>&1) &
  PID=$!
  STARTED=$SECONDS
}

# until_true SECONDS COMMAND...: polls COMMAND every 10 ms; false on
# time-out or when the program ended first.
until_true() {
  local limit=$(($1 * 100)); shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    kill -0 "$PID" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
says() { grep -q "$1" "$WORK/$NAME.out"; }

# stop WANT: SIGTERM, then the status must be WANT (or any) within the
# bound, with no sanitizer report.
stop() {
  local want=$1 begin elapsed
  echo "$NAME: signal after $((SECONDS - STARTED)) s"
  begin=$(date +%s%N)
  kill -TERM "$PID"
  wait "$PID"
  RC=$?
  elapsed=$((($(date +%s%N) - begin) / 1000000))
  [ "$want" = any ] || [ "$RC" = "$want" ] || fail "$NAME: status $RC, not $want"
  echo "$NAME: ended $elapsed ms after the signal, status $RC"
  [ "$elapsed" -lt "$LIMIT_MS" ] || fail "$NAME: ended $elapsed ms after the signal"
  if grep -q 'Sanitizer\|runtime error:' "$WORK/$NAME.out"; then
    fail "$NAME: sanitizer report"
    grep -A30 'Sanitizer\|runtime error:' "$WORK/$NAME.out" | head -60
  fi
  [ "$want" = any ] || [ "$RC" = "$want" ] || tail -20 "$WORK/$NAME.out"
}

video_samples() {
  ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null
}

# ---- the middle of a sliced transcode: the movie finished with the
# pictures up to the signal. A signal before the first picture (the slow
# start of a sanitizer build) leaves nothing at the path and ends as failed.
mkdir "$WORK/transcode"
start transcode "${HD[@]}" -- /file "$FIX/hd4_long.zrl" /qt "$WORK/transcode/hd4.mov"
# The movie's samples stay in memory until it is finished: its first sound
# says samples are going in.
until_true 60 says 'Transcoder: First AudioSamplingRate' || fail "$NAME: no sound before the end"
stop any
if [ "$RC" = 1 ]; then
  echo "note: the signal came before the first picture"
  [ -z "$(ls -A "$WORK/transcode")" ] || { fail "$NAME: failed, yet left $(ls -A "$WORK/transcode")"; tail -20 "$WORK/$NAME.out"; }
else
  [ "$RC" = 0 ] || fail "$NAME: status $RC"
  frames=$(video_samples "$WORK/transcode/hd4.mov")
  [ "${frames:-0}" -gt 0 ] || fail "$NAME: no finished movie"
  [ "${frames:-0}" -lt "$HD_TOTAL" ] || echo "note: the transcode ended before the signal"
  [ "$(ls -A "$WORK/transcode")" = hd4.mov ] || fail "$NAME: leftovers $(ls -A "$WORK/transcode")"
fi

# ---- display playback of the sliced recording into the file devices,
# the slice threads waiting between pictures: whole pictures in the Y4M.
start playback "${HD[@]}" VideoOutputFile="$WORK/playback.y4m" AudioOutputFile="$WORK/playback.wav" -- \
  /file "$FIX/hd4_long.zrl" /p
# Once the four slice decoders run (start-up is over), a few more pictures.
until_true 60 says 'Decoder initialized, 4 Slices' || fail "$NAME: the slice decoders never started"
shown=$(stat -c %s "$WORK/playback.y4m" 2>/dev/null || echo 0)
grown() { [ "$(stat -c %s "$WORK/playback.y4m")" -gt $((shown + 4000000)) ]; }
until_true 20 grown || fail "$NAME: no pictures shown before the end"
stop 0
# Whole pictures in the Y4M: "FRAME\n" and the picture of the header's size.
read -r _ width height _ _ _ chroma < <(head -1 "$WORK/playback.y4m")
width=${width#W} height=${height#H}
if [ "$chroma" = C422 ]; then picture=$((2 * width * height)); else picture=$((3 * width * height / 2)); fi
header=$(head -1 "$WORK/playback.y4m" | wc -c)
body=$(($(stat -c %s "$WORK/playback.y4m") - header))
[ "$body" -gt 0 ] && [ $((body % (6 + picture))) = 0 ] || fail "$NAME: the Y4M ends inside a picture ($body bytes)"
ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$WORK/playback.wav" | grep -q pcm ||
  fail "$NAME: the WAV file does not read"

# ---- after a stop code: the end of the recording (code 16) while its
# shutdown plays out the queued pictures, and code 3 (a restart) while its
# shutdown runs: the signal ends the run, it is not lost in a restart.
start end_of_recording "${HD[@]}" VideoOutputFile="$WORK/eor.y4m" AudioOutputFile="$WORK/eor.wav" -- /file "$FIX/hd4_aac.zrl" /p
until_true 60 says 'end of file!' || fail "$NAME: no end of file"
stop 0

start restart ResW=720 ResH=576 InputStandard=1 -- /file "$FIX/sample.zrl" /p
until_true 60 says 'processing SafeExit1, EmergencyExit=3' || fail "$NAME: no stop code 3"
stop 0
# Mostly the signal meets the shutdown; when it comes after the restart, the
# new program takes it once started.
grep -h 'Restart skipped\|Restarting' "$WORK/$NAME.out"

[ "$FAILED" = 0 ] && echo "transport-decoder signals: all checks passed"
exit "$FAILED"
