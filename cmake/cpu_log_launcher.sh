#!/bin/sh
# Compiler/linker launcher that records the processor time of each step:
#   cmake -DCMAKE_CXX_COMPILER_LAUNCHER=.../cpu_log_launcher.sh \
#         -DCMAKE_CXX_LINKER_LAUNCHER=.../cpu_log_launcher.sh ...
# Each step appends "user+sys seconds<TAB>output file" to $ZORL_CPU_LOG
# (default: cpu-log.txt in the current folder).
log=${ZORL_CPU_LOG:-cpu-log.txt}
out=?
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
t=$(mktemp)
/usr/bin/time -o "$t" -f '%U %S' "$@"
status=$?
awk -v o="$out" '{ printf "%.2f\t%s\n", $1 + $2, o }' "$t" >>"$log"
rm -f "$t"
exit $status
