#!/bin/bash
# zorl-recv live against zorl-send (and zorl-fake-relay) across the two
# namespaces of tests/netns.sh pair, on the live fixture recordings (a few
# thousand packets, reordered up to 8 places, 1% duplicated):
#   retransmit  5% seeded loss on the path, the sender answering the
#               receiver's retransmission requests: every frame exact
#   parity      losses the XOR and the erasure groups can repair, no
#               retransmission: every frame exact, repairs counted
#   unrepaired  losses beyond repair and no help: each frame that lost a
#               packet is an S frame, the others exact, and the frame loss
#               count is the number of S frames
#   relay       the recording through the relay after START, preferred to
#               a direct stream from another sender
#   dual        two links, one lossy: every frame exact, and the interface
#               table shows the loss on the lossy path only
#   switch      the playing sender falls silent while another stream is
#               live: the receiver moves to it once 5000 ms have passed
#               (its last frame long older than 500 ms), logs the choice
#               and ends with stop code 3
#   firstmeta   the stream's first packet (its first metadata) lost on the
#               path, with and without retransmission: every frame from the
#               first on exact
# usage: live_receiver_test.sh CASE ZORL_RECV ZORL_SEND ZORL_FAKE_RELAY FIXTURES
set -uo pipefail
CASE=$1 RECV=$2 SEND=$3 RELAY=$4 FIX=$5
[ -n "${ZORL_NETNS_PEER:-}" ] || { echo "skipped: needs the namespaces of tests/netns.sh pair"; exit 77; }
[ -f "$FIX/live.zrl" ] || { echo "FAIL: live recordings missing in $FIX"; exit 1; }
command -v python3 > /dev/null || { echo "skipped: python3 missing"; exit 77; }
# Datagrams the kernel dropped at full socket buffers in both namespaces.
udp_drops() {
  local script='/^Udp:/ { if (!n++) { for (i = 2; i <= NF; ++i) if ($i == "RcvbufErrors") c = i } else print $c }'
  echo $(( $(awk "$script" /proc/net/snmp) + $(ip netns exec "$ZORL_NETNS_PEER" awk "$script" /proc/net/snmp) ))
}
# A run in which the kernel dropped datagrams because a program could not
# read them in time (the machine too busy for the pace) lost packets outside
# the case's own plan, so its frames may not match: when it fails, its
# verdict is void and the case runs again at half the pace (never slower
# than the recording's own), up to three runs; the last run's verdict
# counts whatever it dropped. Any other failure counts at once.
if [ -z "${ZORL_LIVE_ATTEMPT:-}" ]; then
  speed=${ZORL_LIVE_SPEED:-3}
  for attempt in 1 2 3; do
    before=$(udp_drops)
    out=$(ZORL_LIVE_ATTEMPT=$attempt ZORL_LIVE_SPEED=$speed bash "$0" "$@" 2>&1)
    rc=$?
    dropped=$(( $(udp_drops) - before ))
    if [ $rc -ne 0 ] && [ $rc -ne 77 ] && [ $dropped -gt 0 ] && [ $attempt -lt 3 ]; then
      speed=$(awk -v s="$speed" 'BEGIN { s /= 2; print (s < 1 ? 1 : s) }')
      echo "live $CASE: the kernel dropped $dropped datagrams at full socket buffers; this run's verdict is void (next run at $speed times the pace):"
      echo "$out" | sed 's/^FAIL: /void: /'
      continue
    fi
    echo "$out"
    [ $dropped -gt 0 ] && echo "live $CASE: the kernel dropped $dropped datagrams at full socket buffers"
    exit $rc
  done
fi
FAILED=0
fail() { echo "FAIL: $CASE: $*"; FAILED=1; }
WORK=$(mktemp -d)
trap '[ -n "${ZORL_LIVE_KEEP:-}" ] || rm -rf "$WORK"' EXIT
peer() { ip netns exec "$ZORL_NETNS_PEER" "$@"; }
md5() { md5sum "$1" | cut -d' ' -f1; }
# Milliseconds of the monotonic clock.
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }
# The value after "KEY=" in a zorl-send summary.
count() { grep -o " $2=[0-9]*" "$1" | head -1 | cut -d= -f2; }

# seed RECORDING: a playback run stores the settings the stream's metadata
# asks for (stop code 3, then a clean run), so that no live run of that
# stream stops to store them.
export ZORL_PREFS=$WORK/prefs
seed() {
  local rc
  for attempt in 1 2 3; do
    "$RECV" "$FIX/$1" "$WORK/seed" > "$WORK/seed.out" 2>&1
    rc=$?
    [ $rc -eq 3 ] || break
  done
  [ $rc -eq 0 ] || { fail "settings run on $1: status $rc"; tail -5 "$WORK/seed.out"; exit 1; }
}

# receive NAME ARGS...: zorl-recv --live in this namespace, in the
# background, until no frame came for IDLE_MS (1000 ms; 0: no such limit),
# LIMIT_S seconds at most (20); its status lands in $WORK/NAME.rc.
receive() {
  local name=$1; shift
  ( "$RECV" --live --idle-ms "${IDLE_MS:-1000}" --seconds "${LIMIT_S:-20}" --log-level 2 "$@" "$WORK/$name" \
      > "$WORK/$name.out" 2>&1
    echo $? > "$WORK/$name.rc" ) &
  RECV_PID=$!
}
# listening: waits until zorl-recv has its socket (at most 5 s). On a loaded
# machine its start takes longer than any fixed pause, and packets sent
# before would be lost before the receiver could see them.
listening() {
  for _ in $(seq 100); do
    [ -n "$(ss -Hlun 'sport = :1770' 2> /dev/null)" ] && return
    sleep 0.05
  done
  fail "zorl-recv never listened on port 1770"
}
# send NAME ARGS...: zorl-send in the peer namespace, to the end.
send() {
  local name=$1; shift
  peer "$SEND" "$@" > "$WORK/$name.send" 2>&1 || fail "zorl-send $name: status $?"
}
# finish NAME STATUS: waits for zorl-recv and checks its status.
finish() {
  wait "$RECV_PID"
  local rc
  rc=$(cat "$WORK/$1.rc")
  [ "$rc" = "$2" ] || { fail "$1: zorl-recv status $rc, $2 expected"; tail -5 "$WORK/$1.out"; }
  ! grep -qE "ThreadSanitizer|runtime error|AddressSanitizer" "$WORK/$1.out" || fail "$1: sanitizer report"
}
# check_frames NAME SOURCE [MANIFEST]: the frames written are the source's
# frames from the first on, as many as came out before the 2000 packets a
# live receiver holds back (at least 40); with a manifest, each frame that
# lost a packet beyond repair is an S frame (the header alone, length 3) and
# the receiver's frame loss count is the number of such frames (those still
# waiting in the ring included).
check_frames() {
  python3 - "$WORK/$1/video.zrs" "$FIX/$2" "${3:+$FIX/$3}" "$(frame_loss "$1")" "$1" "$(waiting "$1")" <<'PY' || FAILED=1
import hashlib, struct, sys
out, src, manifest, loss, name, waiting = sys.argv[1:7]
def frames(path):
    try:
        data = open(path, 'rb').read()
    except OSError:
        return []
    got, at = [], 0
    while at + 4 <= len(data):
        (n,) = struct.unpack_from('<I', data, at)
        got.append(data[at:at + 4 + n])
        at += 4 + n
    return got
written, source = frames(out), frames(src)
lost = [l.split()[7] == 'lost' for l in open(manifest) if l.startswith('video ')] if manifest else []
problems = []
if len(written) < 40:
    problems.append(f'{len(written)} frames written, at least 40 expected')
s_frames = 0
for i, f in enumerate(written[:len(source)]):
    if i < len(lost) and lost[i]:
        s_frames += 1
        if f[:4] != b'\x03\0\0\0' or len(f) != 7:
            problems.append(f'frame {i} lost a packet but is not an S frame')
    elif f != source[i]:
        problems.append(f'frame {i} differs from its source')
if len(written) > len(source):
    problems.append(f'{len(written)} frames written, the source has {len(source)}')
if manifest:
    if s_frames == 0:
        problems.append('no frame in the run lost a packet')
    # The count also covers the frames assembled but still in the ring.
    n = len(written)
    counted = s_frames + sum(lost[n:n + int(waiting or 0)])
    if str(counted) != loss:
        problems.append(f'frame loss count {loss}, {counted} frames lost a packet '
                        f'({s_frames} written as S frames, the others among the {waiting} still in the ring)')
for p in problems[:8]:
    print(f'FAIL: {name}: {p}')
print(f'{name}: {len(written)} frames checked of {len(source)}, {s_frames} S frames')
sys.exit(1 if problems else 0)
PY
}
# Frame loss and parity repairs the receiver counted.
# Frames still in the ring at the end were counted but not written.
frame_loss() { sed -n 's/^zorl-recv: frame loss \([0-9]*\) restored .*$/\1/p' "$WORK/$1.out"; }
restored() { sed -n 's/^zorl-recv: frame loss [0-9]* restored \([0-9]*\) .*$/\1/p' "$WORK/$1.out"; }
waiting() { sed -n 's/^zorl-recv: frame loss .* waiting \([0-9]*\)$/\1/p' "$WORK/$1.out"; }

# Sanitizer builds pace slower ($ZORL_LIVE_SPEED): a receiver that cannot
# keep up loses packets before it asks for any again.
SPEED=${ZORL_LIVE_SPEED:-3}
TO="--to 192.0.2.1:1770 --from 192.0.2.2:4000 --speed $SPEED"

case "$CASE" in
retransmit)
  seed live.zrl
  receive retransmit --reliable 192.0.2.2
  listening
  # Losses from the first packet on: those of the first buffer fill are
  # asked for at the first read, the later ones at the check points.
  send retransmit $TO --loss 5 --seed 21 --linger 1000 "$FIX/live.zrl"
  finish retransmit 0
  check_frames retransmit live.zrs
  s=$WORK/retransmit.send
  [ "$(count "$s" lost)" -gt 50 ] || fail "too few packets lost: $(cat "$s")"
  # Losses in the last 2000 packets are never asked for: the receiver
  # holds them back until the run ends.
  [ "$(count "$s" requests)" -gt 0 ] && [ "$(count "$s" retransmitted)" -ge $(( $(count "$s" lost) / 2 )) ] ||
    fail "losses not asked for again: $(cat "$s")"
  [ "$(frame_loss retransmit)" = 0 ] || fail "frame loss $(frame_loss retransmit)"
  ;;
parity)
  for variant in xor erasure; do
    grep -q ' repaired$' "$FIX/live.$variant.zrl.manifest" || fail "live.$variant lost nothing"
    seed live.$variant.zrl
    receive $variant
    listening
    send $variant $TO "$FIX/live.$variant.zrl"
    finish $variant 0
    check_frames $variant live.zrs
    [ "$(restored $variant)" -gt 0 ] 2> /dev/null || fail "$variant: no repair counted"
    [ "$(frame_loss $variant)" = 0 ] || fail "$variant: frame loss $(frame_loss $variant)"
  done
  ;;
unrepaired)
  seed live.damaged.zrl
  receive unrepaired
  listening
  send unrepaired $TO "$FIX/live.damaged.zrl"
  finish unrepaired 0
  check_frames unrepaired live.zrs live.damaged.zrl.manifest
  ;;
relay)
  # The relay streams the recording to whoever asks with START; a direct
  # sender on another address streams other pictures at the same time.
  LOGIN="cam-1" PASSWORD="live-relay-secret"
  export ZORL_SERVER_PASSWORD=$PASSWORD
  peer ip addr replace 192.0.2.3/24 dev veth0
  DIGEST=$(printf %s "$PASSWORD" | md5sum | cut -d' ' -f1)
  mkdir -p "$WORK/relay_dir"
  # The expected request texts, as the receiver's settings make them.
  python3 - "$WORK/relay_dir" "$LOGIN" "$DIGEST" <<'PY'
import sys
d, login, digest = sys.argv[1:]
creds = (f'<?xml version="1.0" encoding="utf-8"?><body><login data="{login}"/>'
         f'<pass data="{digest}"/>')
attrs = ''.join(f' {a} =""' for a in ['net1', 'net2', 'net3', 'fid', 'proto', 'ack_to', 'snd_to', 'cwnd',
                                     'cwnd_min', 'cwnd_max', 'psize'])
open(d + '/start.expected', 'w').write(creds + f'<metadata rep=""{attrs} /></body>')
open(d + '/stop.expected', 'w').write(creds + '<command data="close"/></body>')
PY
  # The relay streams the whole recording whatever the load and leaves a
  # second after its last packet; its time limit is only a watchdog. (A limit
  # within the run cut the stream by a share that grew with the load, and
  # the receiver holds back its last 2000 packets.)
  ( peer "$RELAY" 7000 "$DIGEST" "$WORK/relay_dir/start.expected" "$WORK/relay_dir/stop.expected" "$FIX/live.zrl" \
      1 45000 "$WORK/relay_dir" 1000 > "$WORK/relay.relay" 2>&1 ) &
  relay_pid=$!
  seed live.zrl
  receive relay --relay 192.0.2.2:7000 --login "$LOGIN"
  # The direct sender starts once the relay streams, however late the
  # receiver's START comes.
  for _ in $(seq 200); do
    [ -f "$WORK/relay_dir/start.xml" ] && break
    sleep 0.05
  done
  send relay_direct --to 192.0.2.1:1770 --from 192.0.2.3:4001 --speed 2 "$FIX/live_other.zrl"
  finish relay 0
  wait $relay_pid
  [ "$(grep -c "Creating new stream:" "$WORK/relay/transport_log.txt")" -ge 2 ] ||
    fail "the direct stream never reached the receiver"
  check_frames relay live.zrs
  # Every request was a valid START (the STOP requests at close belong to a
  # port of the system's choosing, RandomizeUDP, tested at packet level).
  grep -q "bad=0 streamed=[1-9]" "$WORK/relay.relay" || fail "relay: $(cat "$WORK/relay.relay")"
  [ -f "$WORK/relay_dir/start.xml" ] || fail "no START reached the relay"
  grep -A2 "Stream found: \[" "$WORK/relay/transport_log.txt" | grep -q "ip/port = 192.0.2.2:7000" ||
    fail "the relay's stream was never chosen"
  ! grep -q "Stream found(not server)" "$WORK/relay/transport_log.txt" || fail "a direct stream was chosen"
  for secret in "$PASSWORD" "$DIGEST"; do
    ! grep -rqF "$secret" "$WORK/relay.out" "$WORK/relay/transport_log.txt" || fail "a secret shows in the output"
  done
  ;;
dual)
  [ "${ZORL_NETNS_LINKS:-1}" = 2 ] || { echo "skipped: needs two links"; exit 77; }
  seed live.zrl
  receive dual --second dual
  listening
  send dual --from 192.0.2.2:4003 --to 192.0.2.1:1770 --from 198.51.100.2:4003 --to 198.51.100.1:1770 \
    --speed "$SPEED" --info-every 16 --loss 5 --lossy-flow 2 --seed 22 "$FIX/live.zrl"
  finish dual 0
  check_frames dual live.zrs
  lost=$(count "$WORK/dual.send" lost)
  clean=$(sed -n 's/^zorl-recv: interface [0-9]* 192\.0\.2\.2:4003 packets [0-9]* lost \([0-9]*\)$/\1/p' "$WORK/dual.out")
  lossy=$(sed -n 's/^zorl-recv: interface [0-9]* 198\.51\.100\.2:4003 packets [0-9]* lost \([0-9]*\)$/\1/p' "$WORK/dual.out")
  [ "$clean" = 0 ] || fail "clean path: lost '$clean', 0 expected"
  # Nearly every loss is counted: not those after the sender's last report,
  # nor those outside the numbers the flow holds when a report comes.
  [ -n "$lossy" ] && [ "$lossy" -le "$lost" ] && [ "$lossy" -ge $((lost * 8 / 10)) ] ||
    fail "lossy path: lost '$lossy', the sender lost $lost"
  ;;
switch)
  # A plays at once; B, on another address, starts a little later and goes
  # on, at a sixth of A's pace, for long after A ends. The receiver's last
  # frame comes when A ends (it then waits for packets that never come), so
  # only the 5000 ms of A's silence hold the switch back.
  [ "${ZORL_NETNS_LINKS:-1}" = 2 ] || { echo "skipped: needs two links"; exit 77; }
  peer ip addr replace 192.0.2.3/24 dev veth0
  # B's packets take the second link, so that the first one's packet count
  # is A's alone and tells when A fell silent.
  peer ip rule add from 192.0.2.3 lookup 100 2> /dev/null
  peer ip route replace 192.0.2.1/32 dev veth1 table 100
  seed live.zrl
  # The pace of a rerun (slower) slows B and stretches the receiver's limit
  # with it: A's silence and the decoder's play-out of what it holds take
  # longer at a slower pace, and a B left at a fixed pace had ended before
  # the receiver could switch to it, at any pace below 3.
  limit=$(awk -v s="$SPEED" 'BEGIN { l = 42 / s; print (l == int(l) ? l : int(l) + 1) }')
  IDLE_MS=0 LIMIT_S=$limit receive switch
  listening
  send switch_a $TO --linger 0 "$FIX/live.zrl" &
  a_pid=$!
  sleep 0.5
  send switch_b --to 192.0.2.1:1770 --from 192.0.2.3:4001 --speed "$(awk -v s="$SPEED" 'BEGIN { print s / 6 }')" --linger 0 "$FIX/live_other.zrl" &
  b_pid=$!
  # Samples, every 20 ms, of A's packets so far, whether A still runs and
  # whether the receiver has stopped (it stops at the switch), until it
  # stops. A busy machine delays each sample, so each check takes the bound
  # the delay cannot shift its way: the earliest A may have fallen silent
  # and the latest the receiver may have stopped for "not too soon", the
  # reverse for "not too late".
  # (Builtins only, so that a sample costs no process of its own.)
  samples=()
  start=$(now_ms)
  while :; do
    kill -0 $a_pid 2> /dev/null && a_runs=1 || a_runs=0
    [ -f "$WORK/switch.rc" ] && stopped=1 || stopped=0
    read -r a_count < /sys/class/net/veth0/statistics/rx_packets
    read -r uptime _ < /proc/uptime
    now=$(( 10#${uptime/./} * 10 ))
    samples+=("$now $a_count $a_runs $stopped")
    [ $stopped = 1 ] || [ $(( now - start )) -ge $(( (limit + 6) * 1000 )) ] && break
    sleep 0.02
  done
  wait $a_pid
  finish switch 3
  wait $b_pid
  check_frames switch live.zrs
  log=$WORK/switch/transport_log.txt
  [ "$(grep -c "Stream found: \[" "$log")" = 2 ] || fail "not two choices of stream: $(grep "Stream found" "$log")"
  grep "Stream found: \[" "$log" | head -1 | grep -q "ID:      100" || fail "A was not chosen first"
  grep "Stream found: \[" "$log" | tail -1 | grep -q "ID:      101" || fail "B was not chosen: $(grep "Stream found" "$log")"
  printf '%s\n' "${samples[@]}" > "$WORK/switch.samples"
  # A's last packet came after the last sample that still lacked any of the
  # packets counted once A had gone, and before the first sample without A.
  read -r soonest latest < <(awk '
    { t[NR] = $1; n[NR] = $2; runs[NR] = $3; stopped[NR] = $4 }
    END {
      for (i = 1; i <= NR; ++i) if (!runs[i]) { gone = i; break }
      if (!gone || !stopped[NR]) { print -1, 1e9; exit }
      for (i = 1; i < gone; ++i) if (n[i] < n[gone]) a_lo = t[i]
      for (i = 1; i < NR; ++i) s_lo = t[i]
      print t[NR] - a_lo, s_lo - t[gone]
    }' "$WORK/switch.samples")
  [ "$soonest" -ge 4900 ] && [ "$latest" -le 6500 ] ||
    fail "stopped for the switch between ${latest} and ${soonest} ms after A fell silent"
  ;;
firstmeta)
  # The stream's first packet, its first metadata, is lost on the path: the
  # packets before the next metadata make a silent stream, which that
  # metadata erases. They are the start of the stream and must still play.
  # Sequence number 0 of type 0xFD goes to a class whose queue holds nothing.
  peer tc qdisc del dev veth0 root 2> /dev/null  # left by a void run
  peer tc qdisc add dev veth0 root handle 1: htb default 10
  peer tc class add dev veth0 parent 1: classid 1:10 htb rate 10gbit quantum 60000
  peer tc class add dev veth0 parent 1: classid 1:20 htb rate 10gbit quantum 60000
  peer tc qdisc add dev veth0 parent 1:20 handle 20: pfifo limit 0
  peer tc filter add dev veth0 parent 1: protocol ip prio 1 u32 match u16 0 0xffff at 28 match u8 0xfd 0xff at 31 \
    flowid 1:20 || { echo "skipped: no traffic control filter"; exit 77; }
  seed live.zrl
  for variant in plain reliable; do
    name=firstmeta_$variant
    if [ $variant = reliable ]; then receive $name --reliable 192.0.2.2; else receive $name; fi
    listening
    send $name $TO --linger 1000 "$FIX/live.zrl"
    finish $name 0
    check_frames $name live.zrs
    grep -q "Creating new silent udp stream" "$WORK/$name.out" "$WORK/$name/transport_log.txt" ||
      fail "$name: the first metadata packet was not lost"
    [ "$(frame_loss $name)" = 0 ] || fail "$name: frame loss $(frame_loss $name)"
  done
  ;;
*)
  echo "usage: $0 retransmit|parity|unrepaired|relay|dual|switch|firstmeta ZORL_RECV ZORL_SEND ZORL_FAKE_RELAY FIXTURES" >&2
  exit 2
  ;;
esac
# The senders and the relay under the sanitizers as well.
for f in "$WORK"/*.send "$WORK"/*.relay; do
  [ -f "$f" ] && grep -qE "ThreadSanitizer|runtime error|AddressSanitizer" "$f" && fail "sanitizer report in $(basename "$f")"
done
[ $FAILED -eq 0 ] && echo "live $CASE: passed"
exit $FAILED
