#!/bin/bash
# zorl-recv on the fixture recordings: every slice file has the MD5 of the
# zorl-enc stream it was made from, the PCM equals the reference decoded by
# untoast or faad, and the run ends with stop code 16 and status 0. A stream
# that stores its settings (stop code 3) is run again as a new process, as
# the program restarts. Damaged recordings hand out every frame in its
# place, the lost ones as skipped frames of their size, and zorl-dec
# decodes them.
# usage: zorl_recv_test.sh ZORL_RECV ZORL_DEC ZORL_REC FIXTURES
set -uo pipefail
. "$(dirname "$(realpath "$0")")/reference_tools.sh"
# zorl-dec reads what zorl-recv hands out, zorl-rec makes a recording:
# neither is under test.
RECV=$1 DEC=$(reference_tool "$2") REC=$(reference_tool "$3") FIX=$4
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

# check_video NAME OUTDIR SOURCES...: one source for a single picture, else
# one per slice. (Compared by cmp: a digest of each side took four
# processes a comparison.)
check_video() {
  local name=$1 out=$2; shift 2
  if [ $# -eq 1 ]; then
    cmp -s "$out/video.zrs" "$FIX/$1" || fail "$name: video.zrs differs from $1"
    return
  fi
  local k=0
  for src in "$@"; do
    cmp -s "$out/slice$k.zrs" "$FIX/$src" || fail "$name: slice$k.zrs differs from $src"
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
  cmp -s "$out/audio.s16le" "$ref" && return
  fail "$name: PCM differs from the reference"
  # What differs, so that a difference seen once (under load) tells whether
  # sound was lost, repeated or put in, and where: the sizes, the first
  # differing byte, the frames' log and the run's last lines.
  echo "$name: $(stat -c %s "$out/audio.s16le") bytes played, $(stat -c %s "$ref") in the reference;" \
    "first difference: $(cmp "$out/audio.s16le" "$ref" 2>&1 | head -1)"
  cat "$out/frames.log"
  tail -15 "$out.stdout"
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

# Damaged beyond repair (losses, junk between records, bad records). Every
# picture of the source comes out in its place: each frame (each slice's
# frame) is its source frame byte for byte, and exactly those the manifest
# marks lost are skipped frames (length 3, type S) of their source frame's
# size. One checker run takes every damaged output (interpreter starts are
# slow on a loaded machine); zorl-dec then decodes every output file.
damaged=()
for spec in sd_gsm.damaged:420:sd.zrs sd_celp.damaged:420:sd.zrs sd_aac5.1.damaged:420:sd.zrs \
            s8.damaged:420:${S8// /,} hd2_aac.damaged:422:hd2_0.zrs,hd2_1.zrs \
            hd4_aac.damaged:422:hd4_0.zrs,hd4_1.zrs,hd4_2.zrs,hd4_3.zrs; do
  n=${spec%%:*}
  run $n "$FIX/$n.zrl" "$WORK/$n" && damaged+=("$spec")
done
python3 - "$WORK" "$FIX" "${damaged[@]}" <<'PY' || FAILED=1
import hashlib, os, struct, sys
work, fix, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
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
def word(frame):
    return frame[5] | frame[6] << 8
def check(name, sources):
    status = {}
    for l in open(f'{fix}/{name}.zrl.manifest'):
        f = l.split()
        if f and f[0] == 'video':
            status.setdefault(int(f[3]), []).append((f[5], f[7]))
    if len(status) != len(sources):
        return f'the manifest has {len(status)} slices, {len(sources)} sources given'
    lost = 0
    for k, src in enumerate(sources):
        out = 'video.zrs' if len(sources) == 1 else f'slice{k}.zrs'
        got, want = frames(f'{work}/{name}/{out}'), frames(f'{fix}/{src}')
        marks = status[k]
        if got is None or len(got) != len(marks) or len(want) != len(marks):
            # The run's own account of what it handed out, to tell a frame
            # lost at the start from one lost at the end.
            log = open(f'{work}/{name}/frames.log').read() if os.path.exists(f'{work}/{name}/frames.log') else ''
            return f'{out}: {None if got is None else len(got)} frames, the manifest has {len(marks)}\n{log}'
        for i, (g, w, (md5, st)) in enumerate(zip(got, want, marks)):
            if hashlib.md5(w).hexdigest() != md5:
                return f'{src} frame {i} is not the one the manifest names'
            if st == 'lost':
                lost += 1
                if len(g) != 7 or g[:5] != b'\3\0\0\0\xd7' or word(g) >> 14 != 3:
                    return f'{out} frame {i} is lost in the manifest but is not a skipped frame'
                if word(g) & 0x3FFC != word(w) & 0x3FFC:
                    return f'{out} frame {i}: skipped frame of another size than its source'
            elif g != w:
                return f'{out} frame {i} ({st}) differs from its source'
    return None if lost else 'nothing lost in the manifest'
bad = 0
for spec in specs:
    name, _, sources = spec.split(':')
    problem = check(name, sources.split(','))
    if problem:
        print(f'FAIL: {name}: {problem}')
        bad = 1
sys.exit(bad)
PY
for spec in "${damaged[@]}"; do
  n=${spec%%:*}; chroma=${spec#*:}; chroma=${chroma%%:*}
  for f in "$WORK/$n"/video.zrs "$WORK/$n"/slice*.zrs; do
    [ -f "$f" ] || continue
    "$DEC" -c $chroma "$f" "$WORK/$n/out.yuv" > "$WORK/$n/dec.txt" 2>&1 || fail "$n: zorl-dec $(basename "$f"): $(head -1 "$WORK/$n/dec.txt")"
  done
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
