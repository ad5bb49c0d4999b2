#!/bin/bash
# A sliced recording end to end: 1280x720 pictures coded by zorl-enc
# --slices 2 (linked slice encoders), put together by zorl-rec with the two
# bands as --video, then
#  - transcoded by transport-decoder into a movie whose samples the HD
#    decompressor (zorl-qt decode) draws exactly as the encoders
#    reconstructed them, P frames across the slice border included;
#  - played by transport-decoder for display, its slice threads decoding
#    into the file device: every reconstructed picture is shown, in order,
#    byte for byte, the last one included, run after run (the first one may
#    be covered by the standby picture when the decoder thread starts late);
#  - the same display of 4 slices of natural pictures (a photo panned).
# The stored settings are the recording's, so neither run restarts.
# usage: sliced_recording_test.sh TRANSPORT_DECODER ZORL_ENC ZORL_REC ZORL_QT COMPONENTS_DIR
set -uo pipefail
. "$(dirname "$(realpath "$0")")/reference_tools.sh"
TD=$(realpath "$1") ENC=$(realpath "$2") REC=$(reference_tool "$3") QT=$(realpath "$4") COMPONENTS=$(realpath "$5")
# The streams and reconstructions played below; zorl-enc itself is under
# test only where its slices are coded at once.
REF_ENC=$(reference_tool "$2")
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
WORK=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT; [ -n "${KEEP:-}" ] && echo "work: $WORK"
cd "$WORK" || exit 1

# Moving pictures: an I frame, then P frames.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -frames:v 4 -pix_fmt yuv420p src.y4m ||
  fail "ffmpeg source"
"$REF_ENC" --slices 2 -b 4000 --recon recon.y4m src.y4m bands.zrs > /dev/null 2>&1 || fail "zorl-enc --slices 2"
# With worker threads the slices are coded at once: the same streams as on one thread.
"$ENC" --slices 2 -t 2 -b 4000 src.y4m at_once.zrs > /dev/null 2>&1 || fail "zorl-enc --slices 2 -t 2"
OMP_THREAD_LIMIT=1 "$ENC" --slices 2 -t 2 -b 4000 src.y4m one_thread.zrs > /dev/null 2>&1 ||
  fail "zorl-enc --slices 2 -t 2 on one thread"
for i in 0 1; do
  cmp -s at_once.zrs.$i one_thread.zrs.$i || fail "slice $i differs when the slices are coded at once"
done
# The reconstruction is of the coded 1280x736; the receiver shows the top 720 lines.
ffmpeg -nostdin -v error -y -i recon.y4m -vf crop=1280:720:0:0 -f yuv4mpegpipe -pix_fmt yuv420p recon720.y4m ||
  fail "ffmpeg crop"
"$REC" --video bands.zrs.0 --video bands.zrs.1 --size 1280x720 sliced.zrl > /dev/null || fail "zorl-rec"
SETTINGS='Enable2Slice=2
ResW=1280
ResH=720
SliceW0=1280
SliceW1=1280
SliceH0=368
SliceH1=368
InvertFields=0'

# same_pictures SHOWN.y4m LABEL [LOG]: the pictures of SHOWN, a picture
# repeated for as long as it stays on screen, are those of recon720.y4m in
# order, byte for byte. Without LOG every picture is there; with LOG (a
# display run) blank frames and the standby picture may come before the
# first picture, a picture may be missing only for a drop that LOG records,
# and the last picture is the one left on screen.
# The receiver shows its standby picture once as its decoder thread starts.
# Its first pass normally comes within the recording's 500 ms start wait and
# fetches nothing; a thread that runs late (a loaded machine) makes that
# pass after the wait, and the standby picture is then shown in place of
# the first picture, which is decoded all the same (the pictures that
# follow it stay byte for byte). So in a display run the first picture may
# be missing when the standby picture is what is shown right before the
# second one. The standby picture is the one frame before the first picture
# that is not blank, the same in every display run (kept in standby.yuv).
same_pictures() {
  python3 - "$1" "${RECON:-recon720.y4m}" "$2" "${3:-}" "$WORK/standby.yuv" <<'PY' || FAILED=1
import re
import sys
# The pictures are read one at a time: a display run's file holds a hundred
# and more, and reading it whole (then cutting it up) took most of this
# test's processor time, in fresh memory.
def frames(path):
    f = open(path, "rb")
    params = {p[:1]: p[1:] for p in f.readline().split()[1:]}
    w, h = int(params[b"W"]), int(params[b"H"])
    chroma = params.get(b"C", b"420")
    size = w * h * 2 if chroma.startswith(b"422") else w * h * 3 // 2
    def pictures():
        while f.readline():
            yield f.read(size)
    return (w, h, chroma[:3]), pictures()
(shape, shown), (want_shape, wanted) = frames(sys.argv[1]), frames(sys.argv[2])
wanted = list(wanted)
label, log, standby_path = sys.argv[3], sys.argv[4], sys.argv[5]
def fail(text):
    print(f"FAIL: {label}: {text}")
    sys.exit(1)
if shape != want_shape:
    fail(f"pictures of {shape}, not {want_shape}")
index = {p: n for n, p in enumerate(wanted)}
w, h = shape[0], shape[1]
# An empty queue slot: luma 0, neutral chroma.
blank = bytes(w * h) + bytes([128]) * (len(wanted[0]) - w * h)
runs = []
shown_count = 0
# The frames before the first picture that are not blank, in order of
# their first showing, and the frame shown last before it.
leading = []
last_leading = None
for f in shown:
    shown_count += 1
    n = index.get(f, -1)
    if log and n == -1 and runs in ([], [-1]):
        last_leading = f
        if f != blank and f not in leading:
            leading.append(f)
    if not runs or runs[-1] != n:
        runs.append(n)
covered = ""
if log:
    while runs and runs[0] == -1:
        runs.pop(0)
    if len(leading) > 1:
        fail(f"{len(leading)} different frames before the first picture that are not blank: one standby picture expected")
    if leading:
        try:
            standby = open(standby_path, "rb").read()
        except FileNotFoundError:
            open(standby_path, "wb").write(leading[0])
            standby = leading[0]
        if leading[0] != standby:
            fail("the frame shown before the first picture is not the standby picture of the earlier display runs")
        if runs and runs[0] == 1 and last_leading == standby:
            # The first picture's place, by the standby picture: the last
            # frame before picture 1 is the standby picture.
            runs.insert(0, 0)
            covered = ", picture 0 covered by the standby picture of a late start"
if -1 in runs:
    fail(f"a frame that is none of the pictures, after picture {runs[runs.index(-1) - 1] if runs.index(-1) else 'none'}")
if runs != sorted(set(runs)):
    fail(f"pictures out of order: {runs}")
missing = len(wanted) - len(runs)
drops = len(re.findall(r"Drop frame requested|Frame ignored", open(log).read())) if log else 0
if missing > drops:
    fail(f"pictures {sorted(set(range(len(wanted))) - set(runs))} never shown, {drops} drops logged")
# However many drops a display run logs, the end of the recording leaves
# its last picture on screen.
if log and runs and runs[-1] != len(wanted) - 1:
    fail(f"the last picture ({len(wanted) - 1}) never shown: the screen ends on picture {runs[-1]}")
if not set(runs) & {1, 2, 3}:
    fail("no predicted picture shown")
print(f"{label}: pictures {runs} of the reconstruction shown byte for byte ({shown_count} frames, {drops} drops logged{covered})")
PY
}

# ---- the movie, drawn by the HD decompressor
printf '%s\n' "$SETTINGS" > movie.prefs
ZORL_PREFS="$WORK/movie.prefs" timeout 60 "$TD" /file sliced.zrl /qt "$WORK/sliced.mov" < /dev/null > movie.out 2>&1
RC=$?
[ "$RC" = 0 ] || fail "transcode: status $RC"
! grep -q 'Restarting' movie.out || fail "transcode: restarted"
tag=$(ffprobe -v error -select_streams v -show_entries stream=codec_tag_string,width,height -of csv=p=0 sliced.mov)
[ "$tag" = ZHH3,1280,720 ] || fail "transcode: video $tag, not ZHH3,1280,720"
"$QT" decode sliced.mov drawn.uyvy --pix-fmt 2vuy --components "$COMPONENTS" > /dev/null 2>&1 || fail "zorl-qt decode"
# 2vuy is 4:2:2; the decompressor repeats each chroma line of the 4:2:0
# picture, so keeping the even chroma lines gives the 4:2:0 picture back.
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s 1280x720 -i drawn.uyvy -f yuv4mpegpipe -pix_fmt yuv422p drawn422.y4m &&
  python3 - drawn422.y4m drawn.y4m <<'PY' || fail "2vuy to 4:2:0"
import sys
data = open(sys.argv[1], "rb").read()
end = data.index(b"\n")
w, h = 1280, 720
size, out, pos = w * h * 2, [b"YUV4MPEG2 W1280 H720 F30000:1001 C420jpeg\n"], end + 1
while pos < len(data):
    line = data.index(b"\n", pos)
    f = data[line + 1:line + 1 + size]
    out.append(b"FRAME\n" + f[:w * h])
    for plane in (f[w * h:w * h * 3 // 2], f[w * h * 3 // 2:]):
        rows = [plane[r * (w // 2):(r + 1) * (w // 2)] for r in range(h)]
        if any(rows[r] != rows[r + 1] for r in range(0, h, 2)):
            print("FAIL: drawn chroma lines are not repeated in pairs")
            sys.exit(1)
        out.append(b"".join(rows[0::2]))
    pos = line + 1 + size
open(sys.argv[2], "wb").write(b"".join(out))
PY
[ "$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 sliced.mov)" = 4 ] ||
  fail "transcode: the movie does not hold 4 samples"
same_pictures drawn.y4m "HD decompressor"

# ---- display: the receiver's slice threads into the file device (a 720p
# output standard, so the pictures are shown at their own size; not
# automatic, so the stream's 29.97 frames/s tag does not switch it to NTSC)
# The end of the recording races the last picture's decode, its place on
# the output clock and the play-out: each display is repeated.
# display NAME RECORDING SLICES SETTINGS RUNS
display() {
  local run
  for run in $(seq "$5"); do
    printf '%s\nVideoOutputFile=%s\nAudioOutputFile=%s\nOutputStandard=7\nOutputAuto=0\n' "$4" "$WORK/shown.y4m" \
      "$WORK/shown.wav" > display.prefs
    rm -f shown.y4m
    ZORL_PREFS="$WORK/display.prefs" timeout 60 "$TD" /file "$2" /p < /dev/null > display.out 2>&1
    RC=$?
    [ "$RC" = 0 ] || fail "$1 display $run: status $RC"
    ! grep -q 'Restarting' display.out || fail "$1 display $run: restarted"
    grep -q "Decoder initialized, $3 Slices" display.out || fail "$1 display $run: not decoded in $3 slices"
    same_pictures shown.y4m "$1 slice threads, display $run" display.out
  done
}
display "2 slices" sliced.zrl 2 "$SETTINGS" 3

# ---- 4 slices of natural pictures (a photo panned), displayed
PHOTO=$(ls /usr/share/backgrounds/gnome/*.jpg /usr/share/backgrounds/gnome/*.webp 2>/dev/null | head -1 || true)
if [ -n "$PHOTO" ]; then
  # The photo decoded and scaled once, then repeated by the loop filter (read
  # again for every picture it took five times the processor time).
  ffmpeg -nostdin -v error -y -framerate 30000/1001 -i "$PHOTO" \
    -vf "scale=1450:816,format=yuv420p,loop=loop=-1:size=1,crop=1280:720:x='n*8':y=(ih-720)/2" -frames:v 10 photo.y4m ||
    fail "ffmpeg photo"
  "$REF_ENC" --slices 4 -b 8000 -k 10 --recon recon4.y4m photo.y4m bands4.zrs > /dev/null 2>&1 || fail "zorl-enc --slices 4"
  ffmpeg -nostdin -v error -y -i recon4.y4m -vf crop=1280:720:0:0 -f yuv4mpegpipe -pix_fmt yuv420p photo720.y4m ||
    fail "ffmpeg crop (4 slices)"
  "$REC" --video bands4.zrs.0 --video bands4.zrs.1 --video bands4.zrs.2 --video bands4.zrs.3 --size 1280x720 \
    sliced4.zrl > /dev/null || fail "zorl-rec (4 slices)"
  RECON=photo720.y4m display "4 slices" sliced4.zrl 4 "Enable2Slice=4
ResW=1280
ResH=720
SliceW0=1280
SliceW1=1280
SliceW2=1280
SliceW3=1280
SliceH0=192
SliceH1=192
SliceH2=192
SliceH3=192
InvertFields=0" 4
else
  echo "skip: 4 slices of natural pictures (no gnome-backgrounds photo)"
fi

[ "$FAILED" = 0 ] && echo "sliced recording: all checks passed"
exit "$FAILED"
