#!/usr/bin/env bash
# The layers of the house, lowest first: Platform, Lib, Services, Transport,
# then Receiver and Components side by side. A file may include its own
# layer and the layers below it, never one above (and Receiver and Components
# never each other), so every lower layer builds and tests without the ones
# above it. Prints each include that climbs and fails when there is one.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# layer: the top-level folders it may include
allowed() {
  case $1 in
    Platform) echo "Platform" ;;
    Lib) echo "Platform Lib" ;;
    Services) echo "Platform Lib Services" ;;
    Transport) echo "Platform Lib Services Transport" ;;
    Receiver) echo "Platform Lib Services Transport Receiver" ;;
    Components) echo "Platform Lib Services Components" ;;
  esac
}
layers="Platform Lib Services Transport Receiver Components"

bad=0
for layer in $layers; do
  [ -d "$layer" ] || { echo "missing folder: $layer"; exit 2; }
  ok=" $(allowed "$layer") "
  while IFS= read -r hit; do
    target=${hit#*#include \"}
    target=${target%%/*}
    case " $layers " in *" $target "*) ;; *) continue ;; esac
    case $ok in *" $target "*) continue ;; esac
    echo "climbs: $hit"
    bad=$((bad + 1))
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z]+/' "$layer" --include='*.h' --include='*.cpp' --include='*.c' --include='*.hpp' | sed -E 's/#[[:space:]]*include[[:space:]]+/#include /')
done
echo "includes from a lower layer into a higher one: $bad"
[ "$bad" -eq 0 ]
