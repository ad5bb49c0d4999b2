# Sourced by the command-line tools' tests.
# reference_tool PATH: the program at PATH, or, when ZORL_REFERENCE_BUILD
# names a build folder, that build's program of the same name. For the
# programs a test runs only to make its inputs or its reference outputs
# (never the program under test): the sanitizer stages point the variable
# at the plain build, whose programs write the same bytes in a fraction of
# the processor time, while the program under test keeps running from the
# build the test belongs to.
reference_tool() {
  local found=
  if [ -n "${ZORL_REFERENCE_BUILD:-}" ]; then
    found=$(find "$ZORL_REFERENCE_BUILD/tools" "$ZORL_REFERENCE_BUILD/Receiver" -name "$(basename "$1")" -type f \
      -perm -u+x -print -quit 2>/dev/null)
    [ -n "$found" ] || echo "note: no $(basename "$1") in $ZORL_REFERENCE_BUILD, the test's own is run" >&2
  fi
  realpath "${found:-$1}"
}
