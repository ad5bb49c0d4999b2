#!/bin/sh
# The decoder-only figures follow from the full ones: for every coded size
# and chroma code, the SD budget is the full budget less the differences of
# the instance record, the block-descriptor area, the motion-record area and
# the last work buffer (each taken through the pool's rounding); the HD
# budget less the first three only. The PowerPC build has the SD figures.
# usage: check_figures.sh FULL_PRINTER SD_PRINTER HD_PRINTER PPC_PRINTER
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1" > "$dir/full"
"$2" > "$dir/sd"
"$3" > "$dir/hd"
"$4" > "$dir/ppc"
[ -s "$dir/full" ] || { echo "no figures printed"; exit 1; }
cmp -s "$dir/sd" "$dir/ppc" || { echo "PowerPC figures differ from SD"; diff "$dir/sd" "$dir/ppc" | head; exit 1; }
paste -d' ' "$dir/full" "$dir/sd" "$dir/hd" | awk '
function A(n) { return int((n + 128) / 128) * 128 }
{
  # full: $1-$9, sd: $10-$18, hd: $19-$27
  if ($1 != $10 || $2 != $11 || $3 != $12 || $1 != $19) { print "rows out of step at " NR; bad = 1; exit }
  if ($4 == 0) next  # beyond a 32-bit budget in the full build
  rows++
  d1 = A($6) - A($15); d2 = A($7) - A($16); d3 = A($8) - A($17); d4 = A($9) - A($18)
  if ($13 != $4 - d1 - d2 - d3 - d4) { printf "SD %dx%d chroma %d: %d, expected %d\n", $1, $2, $3, $13, $4 - d1 - d2 - d3 - d4; bad = 1 }
  h1 = A($6) - A($24); h2 = A($7) - A($25); h3 = A($8) - A($26)
  if ($22 != $4 - h1 - h2 - h3) { printf "HD %dx%d chroma %d: %d, expected %d\n", $1, $2, $3, $22, $4 - h1 - h2 - h3; bad = 1 }
  if (d1 <= 0 || d2 <= 0 || d3 <= 0 || d4 <= 0) { printf "no difference at %dx%d chroma %d\n", $1, $2, $3; bad = 1 }
}
END { if (bad) exit 1; if (rows == 0) { print "no size checked"; exit 1 }; print rows " sizes checked" }'
