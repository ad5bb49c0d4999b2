#!/bin/bash
# transport-decoder playing the sample recording for display ("/file NAME
# /p": the last option lacks its value, so the command line returns early
# and the run plays the file instead of transcoding it) into the file
# devices: the pictures shown are zorl-dec's decode of the recording's
# stream in order to the last, the sound is libgsm's decode of its GSM
# (untoast) less the silence put in, the CLOCK lines keep video and sound
# together, and the run ends 0.
# usage: transport_decoder_display_test.sh TRANSPORT_DECODER ZORL_DEC FIXTURES_DIR
set -uo pipefail
TD=$(realpath "$1") DEC=$(realpath "$2") FIX=$(realpath "$3")
CHECK=$(dirname "$(realpath "$0")")/display_output_check.py
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
for tool in python3 toast untoast; do
  command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
SAMPLE=$FIX/sample.zrl
for f in "$SAMPLE" "$FIX/sample.zrs" "$FIX/sample48.pcm"; do
  [ -f "$f" ] || { echo "FAIL: $f missing"; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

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

python3 "$CHECK" pictures "$WORK/shown.y4m" "$WORK/decoded.y4m" "$WORK/display.out" || FAILED=1
python3 "$CHECK" sound "$WORK/shown.wav" "$WORK/reference.pcm" "$WORK/display.out" || FAILED=1
python3 "$CHECK" clock "$WORK/display.out" || FAILED=1

if [ "$FAILED" != 0 ]; then
  echo "---- transport-decoder output"
  grep -v '^$' "$WORK/display.out" | tail -60
fi
[ "$FAILED" = 0 ] && echo "transport-decoder display playback: all checks passed"
exit "$FAILED"
