#!/usr/bin/env bash
# Network namespaces for the network tests, so that they never touch a real
# interface. ctest fixtures call it to make and remove them.
#
#   netns.sh create NAME   a private namespace with only the loopback up
#   netns.sh delete NAME   removes it (no error when it is gone)
#
# Without root nothing is made; the tests then skip with a message.
set -euo pipefail

usage() {
  echo "usage: $0 create|delete NAME" >&2
  exit 2
}

[ $# -eq 2 ] || usage
action=$1
name=$2
case "$name" in
  "" | */* | .*) echo "netns.sh: bad namespace name '$name'" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "netns.sh: skipped ($action $name): network namespaces need root and iproute2"
  exit 0
fi

case "$action" in
  create)
    # A namespace left by an interrupted run is replaced.
    ip netns del "$name" 2>/dev/null || true
    ip netns add "$name"
    ip -n "$name" link set lo up
    echo "netns.sh: created $name (lo up)"
    ;;
  delete)
    ip netns del "$name" 2>/dev/null || true
    echo "netns.sh: deleted $name"
    ;;
  *) usage ;;
esac
