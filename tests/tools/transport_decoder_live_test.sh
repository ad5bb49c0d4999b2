#!/bin/bash
# transport-decoder as a live receiver writing a movie (/qt OUT.mov /p: the
# command line ends early and the settings choose IP), fed by zorl-send over
# a veth pair in real time: packets missing from the recording that XOR
# parity restores, 5% more lost on the path and some reordered, those asked
# for again. SIGTERM once the stream has run: status 0, no restart when the
# stream is first chosen, and the movie's video samples a contiguous run of
# the recording's frames, byte for byte.
# Run in the receiving namespace of `tests/netns.sh pair NAME 1`.
# usage: transport_decoder_live_test.sh TRANSPORT_DECODER ZORL_SEND ZORL_REC FIXTURES_DIR
set -uo pipefail
[ -n "${ZORL_NETNS_PEER:-}" ] || { echo "skipped: needs the namespaces of tests/netns.sh pair"; exit 77; }
. "$(dirname "$(realpath "$0")")/reference_tools.sh"
TD=$(realpath "$1") SEND=$(realpath "$2") REC=$(reference_tool "$3") FIX=$(realpath "$4")
for tool in ffprobe python3 ss; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool missing"; exit 77; }
done
[ -f "$FIX/sd.zrs" ] || { echo "FAIL: no SD stream in $FIX"; exit 1; }
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
WORK=$(mktemp -d)
trap '[ -n "${ZORL_LIVE_KEEP:-}" ] || rm -rf "$WORK"' EXIT

# repeat COUNT FILE: the file's bytes COUNT times over, from one cat (a cat
# for each copy cost tens of milliseconds of processor time apiece).
repeat() {
  local copies=() n
  for ((n = 0; n < $1; n++)); do copies+=("$2"); done
  cat "${copies[@]}"
}

# Four and a half seconds of the SD pictures in small packets, one XOR
# parity packet for every four: some 4,800 packets, 5% of them missing
# already in the recording, where only parity brings them back. A small
# prebuffer (32 KiB) lets frames go once the 2,000 packets a live transcode
# holds back are in; the frames of the last 2,000 never reach the movie.
repeat 45 "$FIX/sd.zrs" > "$WORK/live.zrs"
"$REC" --video "$WORK/live.zrs" --fec-off --size 720x480 --tag-u8 0x21=0 --packet-size 300 --meta-every 200 \
  --prebuffer 32 --xor 4 --drop-repairable 0.05 --seed 5 "$WORK/live.zrl" > /dev/null || { echo "FAIL: zorl-rec"; exit 1; }

# A fresh settings file: IP on the default port, retransmission requests to
# the sender's address, and the field order the stream's metadata asks for
# (another would be stored and the run restarted, as it should).
printf 'NetworkTransport=0\nTargetPort=1770\nEnableMulticastIP=0\nEnableReliableIP=1\nReliableIP=192.0.2.2\nInvertFields=0\n' \
  > "$WORK/prefs"
mkdir "$WORK/out"
(cd "$WORK" && ZORL_PREFS="$WORK/prefs" exec "$TD" /qt "$WORK/out/live.mov" /p > "$WORK/td.out" 2>&1) &
td=$!
# The stream starts once the receiver listens: what came before would be
# lost on the way in, not on the path.
for _ in $(seq 250); do
  [ -n "$(ss -Hlun 'sport = :1770' 2>/dev/null)" ] && break
  sleep 0.02
done
[ -n "$(ss -Hlun 'sport = :1770' 2>/dev/null)" ] || fail "the receiver never listened on port 1770"
# 5% lost on the path from the first packet on: the receiver asks for the
# gaps of its first fill at its first read, and for later ones as they pass
# the check points of the 2,000 packets it holds.
ip netns exec "$ZORL_NETNS_PEER" "$SEND" --to 192.0.2.1:1770 --from 192.0.2.2:4000 --speed 1 --loss 5 \
  --reorder 2 --seed 21 --linger 300 "$WORK/live.zrl" > "$WORK/send.out" 2>&1 || fail "zorl-send: status $?"
kill -TERM "$td"
start=$(date +%s%N)
wait "$td"
RC=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$RC" = 0 ] || fail "status $RC after SIGTERM"
# The frames still held back wait for packets that never come: the shutdown
# does not wait with them (a hang, not speed: a loaded machine may take
# seconds).
[ "$elapsed" -lt 30000 ] || fail "the run ended $elapsed ms after SIGTERM"
[ "$(ls -A "$WORK/out")" = live.mov ] || fail "not one finished movie: $(ls -A "$WORK/out")"
for f in td.out send.out; do
  ! grep -qE "AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error" "$WORK/$f" || fail "sanitizer report in $f"
done
! grep -q 'Restarting' "$WORK/td.out" || fail "the receiver restarted: $(grep Restarting "$WORK/td.out")"
count() { grep -o " $1=[0-9]*" "$WORK/send.out" | cut -d= -f2; }
[ "$(count sent)" -gt 2100 ] || fail "only $(count sent) packets sent: $(cat "$WORK/send.out")"
[ "$(count lost)" -gt 50 ] && [ "$(count reordered)" -gt 20 ] || fail "too few packets lost or reordered: $(cat "$WORK/send.out")"
[ "$(count retransmitted)" -gt 0 ] || fail "no loss was asked for again: $(cat "$WORK/send.out")"
# Parity repairs, as the receiver's statistics lines count them.
repaired=$(sed -n 's/^|.*\[L=[0-9]* R=\([0-9]*\)\].*/\1/p' "$WORK/td.out" | sort -n | tail -1)
[ "${repaired:-0}" -gt 0 ] || fail "parity repaired nothing"

# The movie's samples: a run of the recording's frames in order.
ffprobe -v error -select_streams v -show_data_hash MD5 -show_entries packet=data_hash -of csv=p=0 \
  "$WORK/out/live.mov" 2> "$WORK/ffprobe.err" | sed 's/^MD5://' > "$WORK/movie.md5"
grep '^video' "$WORK/live.zrl.manifest" | awk '{print $6}' > "$WORK/sent.md5"
python3 - "$WORK/movie.md5" "$WORK/sent.md5" <<'PY' || FAILED=1
import sys
movie = open(sys.argv[1]).read().split()
sent = open(sys.argv[2]).read().split()
if len(movie) < 10:
    print(f'FAIL: {len(movie)} video samples in the movie, at least 10 expected')
    sys.exit(1)
starts = [i for i in range(len(sent) - len(movie) + 1) if sent[i:i + len(movie)] == movie]
if not starts:
    bad = next((i for i in range(min(len(movie), len(sent))) if movie[i] != sent[i]), None)
    print(f'FAIL: the {len(movie)} video samples are not a run of the {len(sent)} frames sent'
          f' (from the first frame, sample {bad} differs)')
    sys.exit(1)
print(f'live: {len(movie)} frames from frame {starts[0]} of {len(sent)}')
PY
if [ "$FAILED" != 0 ]; then
  tail -20 "$WORK/td.out"
  cat "$WORK/send.out"
fi
[ "$FAILED" = 0 ] && echo "transport-decoder live: all checks passed"
exit "$FAILED"
