#!/bin/bash
# transport-decoder playing the sample recording for display ("/file NAME
# /p": the last option lacks its value, so the command line returns early
# and the run plays the file instead of transcoding it) into the file
# devices: the pictures shown are zorl-dec's decode of the recording's
# stream in order to the last, the sound is libgsm's decode of its GSM
# (untoast) less the silence put in, the CLOCK lines keep video and sound
# together, and the run ends 0.
# usage: transport_decoder_display_test.sh TRANSPORT_DECODER ZORL_DEC FIXTURES_DIR [ZORL_REC]
set -uo pipefail
. "$(dirname "$(realpath "$0")")/reference_tools.sh"
# zorl-dec gives the reference pictures and zorl-rec a recording: neither is under test.
TD=$(realpath "$1") DEC=$(reference_tool "$2") FIX=$(realpath "$3") REC=${4:+$(reference_tool "$4")}
CHECK=$(dirname "$(realpath "$0")")/display_output_check.py
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
for tool in python3 toast untoast; do
  command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
# The interpreter itself, found once: "python3" may be a version manager's
# launcher that costs most of a second of processor time per start, and the
# checker starts a dozen times here.
PY=$(python3 -c 'import sys; print(sys.executable)') && [ -x "$PY" ] || { echo "FAIL: python3 does not start"; exit 1; }
SAMPLE=$FIX/sample.zrl
for f in "$SAMPLE" "$FIX/sample.zrs" "$FIX/sample48.pcm"; do
  [ -f "$f" ] || { echo "FAIL: $f missing"; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The clock check on constructed logs: NAME|EXPECTED STATUS|LINES (";" between
# lines; C V A DIF stands for a CLOCK line). Two readings settle the clocks.
clock_line() { printf 'CLOCK:   |V=%4.1f A=%4.1f [dif=%1.2f] | LATENCY=0.2(cl=   0 max=4000)|\n' "$1" "$2" "$3"; }
mkdir "$WORK/constructed"
while IFS='|' read -r name want lines; do
  : > "$WORK/constructed/clock.log"
  IFS=';' read -ra parts <<< "$lines"
  for part in "${parts[@]}"; do
    read -r w1 w2 w3 w4 <<< "$part"
    if [ "$w1" = C ]; then clock_line "$w2" "$w3" "$w4"; else echo "$part"; fi >> "$WORK/constructed/clock.log"
  done
  "$PY" "$CHECK" clock "$WORK/constructed/clock.log" > "$WORK/constructed/out"
  [ $? = "$want" ] || fail "clock check on $name: status not $want: $(cat "$WORK/constructed/out")"
done <<'EOF2'
a 2 s offset never corrected|1|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 4.0 -2.00;C 3.0 5.0 -2.00;C 4.0 6.0 -2.00;end of file!
a 2 s offset never corrected, no end logged|1|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 2.0 0.00;C 3.0 5.0 -2.00
an offset back within 0.1 s at the next reading|0|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 2.3 -0.30;C 3.0 3.05 -0.05;end of file!
an offset corrected before the next reading|0|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 2.3 -0.30;Audio inserted 57600 bytes;C 3.0 3.2 -0.20;C 4.0 4.0 0.00
an offset corrected just after the next reading|0|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 1.7 0.30;C 3.0 2.7 0.30;Audio skipped 57600 bytes;C 4.0 4.0 0.00
a correction of the wrong sign|1|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 1.7 0.30;Audio inserted 57600 bytes;C 3.0 2.7 0.30;C 4.0 4.0 0.00
the last reading just before the end|0|C 0.0 0.0 0.00;C 1.0 1.0 0.00;C 2.0 2.0 0.00;C 2.1 2.3 -0.18;end of file!
EOF2

# Logging is asked for, yet the early return opens no log file. The field
# order stays the stored one (swapped) whatever the stream's tags say, so
# the run never restarts and the swapped fields are shown.
printf 'VideoOutputFile=%s\nAudioOutputFile=%s\nLOG=1\nAutoFields=0\n' "$WORK/shown.y4m" "$WORK/shown.wav" > "$WORK/display.prefs"
(cd "$WORK" && ZORL_PREFS="$WORK/display.prefs" timeout 60 "$TD" /file "$SAMPLE" /p > "$WORK/display.out" 2>&1)
RC=$?
[ "$RC" = 0 ] || fail "display playback: status $RC"
grep -q 'Invalid command line, argument is required for /p' "$WORK/display.out" ||
  fail "display playback: the command line did not return early"
logs=$(cd "$WORK" && ls | grep -i log)
[ -z "$logs" ] || fail "display playback: the early return opened a log file ($logs)"
[ -s "$WORK/shown.y4m" ] && [ -s "$WORK/shown.wav" ] || fail "display playback: the devices wrote nothing"

"$DEC" "$FIX/sample.zrs" "$WORK/decoded.y4m" > /dev/null 2>&1 || fail "zorl-dec sample.zrs"
toast -l -c < "$FIX/sample48.pcm" | untoast -l -c > "$WORK/reference.pcm" 2>/dev/null

"$PY" "$CHECK" pictures "$WORK/shown.y4m" "$WORK/decoded.y4m" "$WORK/display.out" || FAILED=1
"$PY" "$CHECK" sound "$WORK/shown.wav" "$WORK/reference.pcm" "$WORK/display.out" || FAILED=1
"$PY" "$CHECK" clock "$WORK/display.out" || FAILED=1
# A run of the sample leaves one or two readings to judge: the clocks are
# judged again over a recording of the sample four times over (its frames
# and sound repeated), at least 6 readings.
if [ -n "$REC" ]; then
  for i in 1 2 3 4; do cat "$FIX/sample.zrs"; done > "$WORK/long.zrs"
  for i in 1 2 3 4; do cat "$FIX/sample48.pcm"; done > "$WORK/long.pcm"
  "$REC" --video "$WORK/long.zrs" --gsm "$WORK/long.pcm" --audio-rate 48000 --size 720x480 --tag-u8 0x21=0 \
    "$WORK/long.zrl" > /dev/null || fail "zorl-rec long"
  (cd "$WORK" && ZORL_PREFS="$WORK/display.prefs" timeout 60 "$TD" /file "$WORK/long.zrl" /p > "$WORK/long.out" 2>&1) ||
    fail "display playback of the long recording: status $?"
  "$PY" "$CHECK" clock "$WORK/long.out" | tee "$WORK/long.clock" || FAILED=1
  judged=$(sed -n 's/^clock: .* \([0-9]*\) judged,.*/\1/p' "$WORK/long.clock")
  [ "${judged:-0}" -ge 6 ] || fail "clock: only ${judged:-0} readings judged in the long recording"
fi

if [ "$FAILED" != 0 ]; then
  echo "---- transport-decoder output"
  grep -v '^$' "$WORK/display.out" | tail -60
fi
[ "$FAILED" = 0 ] && echo "transport-decoder display playback: all checks passed"
exit "$FAILED"
