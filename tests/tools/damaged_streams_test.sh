#!/usr/bin/env bash
# zorl-dec on damaged streams: cut at many places, bytes flipped in the
# length prefixes, headers and payloads, and streams of two sizes put one
# after the other. Each run must end with status 1 or 2 and a message (a
# flip the payload's coding does not notice may also decode, status 0),
# give one picture per frame it reached, and never crash or trip a
# sanitizer.
# Usage: damaged_streams_test.sh ZORL-ENC ZORL-DEC
set -u
enc=$1
dec=$2
if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg missing (./test.sh installs it)"
  exit 77
fi
export OMP_WAIT_POLICY=passive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 6 -pix_fmt yuv420p "$work/a.y4m"
ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 3 -pix_fmt yuv420p "$work/b.y4m"
"$enc" -k 3 -b 800 "$work/a.y4m" "$work/a.zrl" 2>/dev/null || fail "encoding a"
"$enc" -k 3 -b 2000 "$work/b.y4m" "$work/b.zrl" 2>/dev/null || fail "encoding b"
"$dec" "$work/a.zrl" "$work/a.yuv" || fail "the undamaged stream: exit $?"
size=$(stat -c %s "$work/a.zrl")
picture=$((176 * 144 * 3 / 2))

# The stream's bytes, read once: the frame starts and the flips below
# take them from here, not from a process for each byte.
read -r -d '' -a bytes < <(od -An -v -tu1 "$work/a.zrl")
[ "${#bytes[@]}" = "$size" ] || fail "read ${#bytes[@]} of the stream's $size bytes"
# Frame starts, from the length prefixes (32 bits, little-endian).
starts=()
pos=0
while [ "$pos" -lt "$size" ]; do
  starts+=("$pos")
  len=$((bytes[pos] | bytes[pos + 1] << 8 | bytes[pos + 2] << 16 | bytes[pos + 3] << 24))
  pos=$((pos + 4 + len))
done
[ "${#starts[@]}" = 6 ] || fail "expected 6 frames, found ${#starts[@]}"

# run NAME FILE ALLOWED-STATUSES [least pictures]
run() {
  local name=$1 file=$2 allowed=$3 least=${4:-0}
  local err rc
  err=$("$dec" "$file" "$work/out.yuv" 2>&1 >/dev/null)
  rc=$?
  if [[ $err == *Sanitizer* || $err == *"runtime error"* ]]; then
    fail "$name: sanitizer report: $(grep -m1 -E 'Sanitizer|runtime error' <<<"$err")"
    return
  fi
  [[ " $allowed " == *" $rc "* ]] || { fail "$name: exit $rc (allowed: $allowed) $err"; return; }
  [ "$rc" = 0 ] || [ -n "$err" ] || fail "$name: exit $rc without a message"
  if [ "$least" -gt 0 ]; then
    local pictures=$(($(stat -c %s "$work/out.yuv") / picture))
    [ "$pictures" -ge "$least" ] || fail "$name: $pictures pictures, expected at least $least"
  fi
}

# Cut: inside a prefix, inside a header, inside the sections, one byte short.
for cut in 2 5 9 $((starts[1] + 2)) $((starts[2] + 6)) $((starts[3] + 40)) $((size / 2)) $((size - 1)); do
  head -c "$cut" "$work/a.zrl" >"$work/cut.zrl"
  if [ "$cut" -lt 7 ]; then allowed="2"; else allowed="1"; fi
  run "cut at $cut" "$work/cut.zrl" "$allowed"
done

flip() {  # file offset xor-mask -> damaged copy in $work/flip.zrl (the file is a.zrl, whose bytes are read above)
  cp "$1" "$work/flip.zrl"
  local b=${bytes[$2]}
  printf "$(printf '\\%03o' $((b ^ $3)))" | dd of="$work/flip.zrl" bs=1 seek="$2" conv=notrunc status=none
}
# Prefixes and headers: always noticed.
for f in 1 3 4; do
  s=${starts[$f]}
  flip "$work/a.zrl" $((s + 3)) 128 && run "prefix of frame $f" "$work/flip.zrl" "1" "$f"
  flip "$work/a.zrl" $((s + 4)) 1 && run "header marker of frame $f" "$work/flip.zrl" "1" 6
  flip "$work/a.zrl" $((s + 5)) 4 && run "header size of frame $f" "$work/flip.zrl" "1" 6
done
flip "$work/a.zrl" 4 255 && run "header marker of the first frame" "$work/flip.zrl" "2"
# Payload bytes: decoded or refused, never worse; every frame still gives a picture.
for off in $(seq 7 $((size / 12)) $((size - 1))); do
  for mask in 1 255; do
    flip "$work/a.zrl" "$off" "$mask" && run "payload byte $off ^ $mask" "$work/flip.zrl" "0 1" 6
  done
done

# Two streams of different sizes: the second one's frames are refused and
# the last picture of the first is repeated for each.
cat "$work/a.zrl" "$work/b.zrl" >"$work/cat.zrl"
run "concatenated sizes" "$work/cat.zrl" "1" 9
cat "$work/a.zrl" "$work/a.zrl" >"$work/twice.zrl"
"$dec" "$work/twice.zrl" "$work/twice.yuv" || fail "the same stream twice: exit $?"
# Garbage after a whole stream.
{ cat "$work/a.zrl"; printf 'garbage!'; } >"$work/tail.zrl"
run "garbage after the stream" "$work/tail.zrl" "1" 6

# What is shown for a frame that gives no picture of its own: the last
# picture again, or a black (all zero) one while none has been decoded.
# picture FILE INDEX -> the bytes of that picture
picture_of() { tail -c +$(($2 * picture + 1)) "$1" | head -c "$picture"; }
"$dec" "$work/cat.zrl" "$work/cat.yuv" 2>/dev/null
# Planar pictures are written from the decoder's picture, packed ones by its
# output step into a buffer of their own: the two agree on every luma sample,
# refused frames included.
"$dec" -f yuy2 "$work/cat.zrl" "$work/cat.yuy2" 2>/dev/null
ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 176x144 -i "$work/cat.yuy2" -f rawvideo -pix_fmt gray "$work/packed.gray"
ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$work/cat.yuv" -f rawvideo -pix_fmt gray "$work/planar.gray"
[ -s "$work/planar.gray" ] && cmp -s "$work/planar.gray" "$work/packed.gray" ||
  fail "concatenated sizes: the planar pictures' luma differs from the output step's"
[ "$(stat -c %s "$work/cat.yuv")" = $((9 * picture)) ] || fail "concatenated sizes: not 9 pictures"
head -c $((6 * picture)) "$work/cat.yuv" | cmp -s - "$work/a.yuv" || fail "concatenated sizes: the first stream's pictures differ"
for k in 6 7 8; do
  cmp -s <(picture_of "$work/cat.yuv" "$k") <(picture_of "$work/a.yuv" 5) ||
    fail "concatenated sizes: picture $k is not the last picture repeated"
done
flip "$work/a.zrl" $((starts[3] + 3)) 128
"$dec" "$work/flip.zrl" "$work/out.yuv" 2>/dev/null
[ "$(stat -c %s "$work/out.yuv")" = $((4 * picture)) ] || fail "impossible prefix of frame 3: not 4 pictures"
cmp -s <(picture_of "$work/out.yuv" 3) <(picture_of "$work/a.yuv" 2) ||
  fail "impossible prefix of frame 3: its picture is not picture 2 repeated"
head -c $((starts[1] - 10)) "$work/a.zrl" >"$work/cut.zrl"
"$dec" "$work/cut.zrl" "$work/out.yuv" 2>/dev/null
cmp -s "$work/out.yuv" <(head -c "$picture" /dev/zero) || fail "cut inside the first frame: its picture is not black"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
