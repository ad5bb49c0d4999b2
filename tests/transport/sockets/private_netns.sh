#!/bin/sh
# A private network namespace with only its loopback up, for the transport's
# real-socket tests: nothing they send can leave it.
#   private_netns.sh setup NAME | run NAME PROGRAM [ARGS...] | cleanup NAME
# Without root (or without ip) setup succeeds doing nothing and run exits 77,
# which ctest reports as skipped.
action=$1
name=$2
shift 2
can_use() { [ "$(id -u)" = 0 ] && command -v ip >/dev/null 2>&1; }
case "$action" in
  setup)
    if ! can_use; then
      echo "no root or no ip command: the private network namespace is not made"
      exit 0
    fi
    ip netns del "$name" 2>/dev/null
    ip netns add "$name" && ip -n "$name" link set lo up
    ;;
  run)
    if ! can_use || ! ip netns list | grep -q "^$name\b"; then
      echo "SKIPPED: needs root to run inside a private network namespace"
      exit 77
    fi
    ZORL_TRANSPORT_NETNS=$name exec ip netns exec "$name" "$@"
    ;;
  cleanup)
    if can_use; then ip netns del "$name" 2>/dev/null; fi
    exit 0
    ;;
  *)
    echo "usage: $0 setup|run|cleanup NAME [PROGRAM ARGS...]" >&2
    exit 2
    ;;
esac
