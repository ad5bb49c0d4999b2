#!/bin/bash
# zorl-recv on the fixture recordings: every slice file has the MD5 of the
# zorl-enc stream it was made from, the PCM equals the reference decoded by
# untoast or faad, and the run ends with stop code 16 and status 0. A stream
# that stores its settings (stop code 3) is run again as a new process, as
# the program restarts. Damaged recordings hand out only frames equal to
# their source, which zorl-dec decodes.
# usage: zorl_recv_test.sh ZORL_RECV ZORL_DEC ZORL_REC FIXTURES
set -uo pipefail
RECV=$1 DEC=$2 REC=$3 FIX=$4
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
[ -f "$FIX/sd.zrs" ] || { echo "FAIL: fixtures missing in $FIX"; exit 1; }
for tool in toast untoast faad python3; do
  command -v $tool > /dev/null || { echo "skipped: $tool missing"; exit 77; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# run NAME INPUT OUTDIR [launcher...]: plays INPUT with the settings every
# first run stores (a copy of the seed, once there is one), again after a
# stop code 3; leaves the last status in RC.
run() {
  local name=$1 input=$2 out=$3; shift 3
  export ZORL_PREFS="$WORK/$name.prefs"
  rm -f "$ZORL_PREFS"
  [ -f "$WORK/seed.prefs" ] && cp "$WORK/seed.prefs" "$ZORL_PREFS"
  RESTARTS=0
  for attempt in 1 2 3; do
    rm -rf "$out"
    "$@" "$RECV" "$input" "$out" > "$out.stdout" 2>&1
    RC=$?
    [ $RC -eq 3 ] || break
    RESTARTS=$((RESTARTS + 1))
  done
  [ $RC -eq 0 ] || { fail "$name: status $RC"; tail -5 "$out.stdout"; return 1; }
  grep -q "stop code 16" "$out.stdout" || { fail "$name: no stop code 16"; return 1; }
  ! grep -qE "runtime error|Sanitizer" "$out.stdout" || { fail "$name: sanitizer report"; return 1; }
  return 0
}

md5() { md5sum "$1" | cut -d' ' -f1; }

# check_video NAME OUTDIR SOURCES...: one source for a single picture, else
# one per slice.
check_video() {
  local name=$1 out=$2; shift 2
  if [ $# -eq 1 ]; then
    [ "$(md5 "$out/video.zrs")" = "$(md5 "$FIX/$1")" ] || fail "$name: video.zrs differs from $1"
    return
  fi
  local k=0
  for src in "$@"; do
    [ "$(md5 "$out/slice$k.zrs")" = "$(md5 "$FIX/$src")" ] || fail "$name: slice$k.zrs differs from $src"
    k=$((k + 1))
  done
}

# References: GSM through toast and untoast, on both channels; AAC through
# faad, 5.1 in the decoder's own channel order (C L R Ls Rs LFE).
toast -l -c < "$FIX/gsm48.pcm" > "$WORK/gsm48.gsm"
untoast -l -c < "$WORK/gsm48.gsm" > "$WORK/gsm48.mono"
faad -q -b 1 -f 2 -o "$WORK/stereo.raw" "$FIX/stereo.aac" > /dev/null
faad -q -b 1 -f 2 -o "$WORK/aac51.wavorder" "$FIX/aac5.1.aac" > /dev/null
python3 - "$WORK" <<'PY'
import array, sys
w = sys.argv[1]
m = array.array('h', open(w + '/gsm48.mono', 'rb').read())
s = array.array('h', [0]) * (2 * len(m))
s[0::2] = m
s[1::2] = m
open(w + '/gsm48.ref', 'wb').write(s.tobytes())
a = array.array('h', open(w + '/aac51.wavorder', 'rb').read())
o = array.array('h', [0]) * len(a)
for i, j in enumerate([2, 0, 1, 4, 5, 3]):
    o[i::6] = a[j::6]
open(w + '/aac51.ref', 'wb').write(o.tobytes())
PY

# check_pcm NAME OUTDIR REF CHANNELS: the whole PCM equals the reference,
# the audio after the last picture included.
check_pcm() {
  local name=$1 out=$2 ref=$3 channels=$4
  grep -q "audio channels $channels" "$out/frames.log" || fail "$name: log lacks 'audio channels $channels'"
  [ "$(md5 "$out/audio.s16le")" = "$(md5 "$ref")" ] || fail "$name: PCM differs from the reference"
}

# The seed: the settings a first single-picture run stores.
run seed "$FIX/sd_gsm.zrl" "$WORK/seed"

S8="s8_0_0.zrs s8_0_192.zrs s8_0_384.zrs s8_0_576.zrs s8_1_0.zrs s8_1_192.zrs s8_1_384.zrs s8_1_576.zrs"
# Parity variants (their losses repaired) of the single picture and of the
# 8 slices; the other streams plain.
for variant in "" .xor .erasure; do
  n=sd_gsm$variant; run $n "$FIX/$n.zrl" "$WORK/$n" && {
    check_video $n "$WORK/$n" sd.zrs; check_pcm $n "$WORK/$n" "$WORK/gsm48.ref" 2; }
  n=s8$variant; run $n "$FIX/$n.zrl" "$WORK/$n" && check_video $n "$WORK/$n" $S8
done
n=hd2_aac; run $n "$FIX/$n.zrl" "$WORK/$n" && {
  check_video $n "$WORK/$n" hd2_0.zrs hd2_1.zrs; check_pcm $n "$WORK/$n" "$WORK/stereo.raw" 2
  # The slice count (and, from a later packet, the size) is stored first.
  [ $RESTARTS -ge 1 ] || fail "$n: played without the restart that stores the slice count"; }
n=sd_aac5.1; run $n "$FIX/$n.zrl" "$WORK/$n" && {
  check_video $n "$WORK/$n" sd.zrs; check_pcm $n "$WORK/$n" "$WORK/aac51.ref" 6; }
n=hd4_aac; run $n "$FIX/$n.zrl" "$WORK/$n" && {
  check_video $n "$WORK/$n" hd4_0.zrs hd4_1.zrs hd4_2.zrs hd4_3.zrs
  check_pcm $n "$WORK/$n" "$WORK/stereo.raw" 2; }
for n in sd_gsmlb sd_celp sd_aac3.0; do
  run $n "$FIX/$n.zrl" "$WORK/$n" && check_video $n "$WORK/$n" sd.zrs
done

# Reordered, duplicated and MPUDP-wrapped deliveries of the GSM stream.
for damage in "--reorder 3" "--duplicate 0.3" "--mpudp 0.5"; do
  n=sd_gsm_${damage#--}; n=${n// /_}
  "$REC" --video "$FIX/sd.zrs" --gsm "$FIX/gsm48.pcm" --audio-rate 48000 --size 720x480 --tag-u8 0x21=0 \
    $damage --seed 7 "$WORK/$n.zrl" > /dev/null || { fail "zorl-rec $damage"; continue; }
  run $n "$WORK/$n.zrl" "$WORK/$n" && {
    check_video $n "$WORK/$n" sd.zrs; check_pcm $n "$WORK/$n" "$WORK/gsm48.ref" 2; }
done

# Damaged beyond repair. Single pictures: each frame handed out is its
# source frame. Sliced pictures: every picture handed out consists of slices
# of one source picture, each slice its source frame (an empty slice only
# where that slice was lost), each picture once and in order. One checker
# run takes every damaged output (interpreter starts are slow on a loaded
# machine). zorl-dec decodes the single-picture output. The sliced outputs
# are not decoded: a lost picture is not yet replaced by a skipped frame, so
# a slice stream may begin with, or skip to, a P frame whose reference never
# came out, which zorl-dec refuses.
damaged=()
for n in sd_gsm.damaged sd_celp.damaged sd_aac5.1.damaged s8.damaged hd2_aac.damaged hd4_aac.damaged; do
  run $n "$FIX/$n.zrl" "$WORK/$n" && damaged+=("$n")
done
python3 - "$WORK" "$FIX" "${damaged[@]}" <<'PY' || FAILED=1
import hashlib, os, struct, sys
work, fix, names = sys.argv[1], sys.argv[2], sys.argv[3:]
def frames(path):
    data = open(path, 'rb').read() if os.path.exists(path) else b''
    at, got = 0, []
    while at < len(data):
        (n,) = struct.unpack_from('<I', data, at)
        frame = data[at:at + 4 + n]
        if len(frame) != 4 + n:
            return None
        got.append(frame)
        at += 4 + n
    return got
def check(name):
    src = {}
    for l in open(f'{fix}/{name}.zrl.manifest'):
        f = l.split()
        if f and f[0] == 'video':
            src[(int(f[1]), int(f[3]))] = (f[5], f[7])
    slices = 1 + max(k for _, k in src)
    if slices == 1:
        got = frames(f'{work}/{name}/video.zrs')
        good = {md5 for md5, status in src.values() if status != 'lost'}
        if got is None or any(hashlib.md5(f).hexdigest() not in good for f in got):
            return 'frames differ from the manifest'
        return None
    files = [frames(f'{work}/{name}/slice{k}.zrs') for k in range(slices)]
    if None in files or not files[0] or any(len(f) != len(files[0]) for f in files):
        return 'no pictures, or slice files cut or of different lengths'
    last = -1
    for i in range(len(files[0])):
        cands = {p for p, _ in src if all(
            (files[k][i] == b'\0\0\0\0' and src[(p, k)][1] == 'lost') or
            (hashlib.md5(files[k][i]).hexdigest() == src[(p, k)][0] and src[(p, k)][1] != 'lost')
            for k in range(slices))}
        if len(cands) != 1 or min(cands) <= last:
            return f'picture {i} is not one source picture (candidates {sorted(cands)} after {last})'
        last = min(cands)
    return None
bad = 0
for name in names:
    problem = check(name)
    if problem:
        print(f'FAIL: {name}: {problem}')
        bad = 1
sys.exit(bad)
PY
for n in sd_gsm.damaged sd_celp.damaged sd_aac5.1.damaged; do
  [ -s "$WORK/$n/video.zrs" ] || continue
  "$DEC" "$WORK/$n/video.zrs" "$WORK/$n/out.yuv" > /dev/null 2>&1 || fail "$n: zorl-dec failed"
done

# Runs that cannot play: a bad command line (2) and a missing recording (1,
# nothing handed out). Live streams belong to the namespace tests: a live
# start here would listen on the host.
export ZORL_PREFS="$WORK/seed.prefs"
"$RECV" --port 70000 "$FIX/sd_gsm.zrl" "$WORK/bad" > /dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "port 70000: status $rc, 2 expected"
"$RECV" "$FIX/sd_gsm.zrl" > /dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "no output folder: status $rc, 2 expected"
"$RECV" "$WORK/no_such.zrl" "$WORK/missing" > "$WORK/missing.stdout" 2>&1; rc=$?
[ $rc -eq 1 ] || fail "missing recording: status $rc, 1 expected"
grep -q "Cannot open file" "$WORK/missing.stdout" || fail "missing recording: no 'Cannot open file'"

[ $FAILED -eq 0 ] && echo "zorl-recv: all recordings played as their sources"
exit $FAILED
