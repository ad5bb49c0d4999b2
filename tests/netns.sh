#!/usr/bin/env bash
# Network namespaces for the network tests, so that they never touch a real
# interface. ctest fixtures call it to make and remove them.
#
#   netns.sh create NAME   a private namespace with only the loopback up
#   netns.sh delete NAME   removes it (no error when it is gone)
#   netns.sh pair NAME LINKS PROGRAM [ARGS...]
#       two namespaces NAME-rx and NAME-tx joined by LINKS (1 or 2) veth
#       pairs: 192.0.2.1/24 (rx) - 192.0.2.2/24 (tx) and, for the second,
#       198.51.100.1/24 - 198.51.100.2/24; lo up and a multicast route on
#       the first link in both. PROGRAM runs in NAME-rx with ZORL_NETNS_PEER
#       naming NAME-tx and ZORL_NETNS_LINKS the number of links; both
#       namespaces are removed when it ends, whatever its result. Without
#       root it exits 77 (skipped).
#
# Without root nothing is made; the tests then skip with a message.
set -euo pipefail

usage() {
  echo "usage: $0 create|delete NAME | pair NAME 1|2 PROGRAM [ARGS...]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1
name=$2
[ "$action" = pair ] || [ $# -eq 2 ] || usage
case "$name" in
  "" | */* | .*) echo "netns.sh: bad namespace name '$name'" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "netns.sh: skipped ($action $name): network namespaces need root and iproute2"
  [ "$action" = pair ] && exit 77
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
  pair)
    [ $# -ge 4 ] || usage
    links=$3
    shift 3
    case "$links" in 1 | 2) ;; *) usage ;; esac
    rx="$name-rx"
    tx="$name-tx"
    cleanup() {
      ip netns del "$rx" 2>/dev/null || true
      ip netns del "$tx" 2>/dev/null || true
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    cleanup
    ip netns add "$rx"
    ip netns add "$tx"
    for ns in "$rx" "$tx"; do ip -n "$ns" link set lo up; done
    nets=("192.0.2" "198.51.100")
    for ((i = 0; i < links; i++)); do
      ip link add "zr$$-$i" netns "$rx" type veth peer name "zt$$-$i" netns "$tx"
      ip -n "$rx" link set "zr$$-$i" name "veth$i"
      ip -n "$tx" link set "zt$$-$i" name "veth$i"
      ip -n "$rx" addr add "${nets[$i]}.1/24" broadcast "${nets[$i]}.255" dev "veth$i"
      ip -n "$tx" addr add "${nets[$i]}.2/24" broadcast "${nets[$i]}.255" dev "veth$i"
      ip -n "$rx" link set "veth$i" up
      ip -n "$tx" link set "veth$i" up
    done
    ip -n "$rx" route add 224.0.0.0/4 dev veth0
    ip -n "$tx" route add 224.0.0.0/4 dev veth0
    set +e
    ZORL_NETNS_PEER="$tx" ZORL_NETNS_LINKS="$links" ip netns exec "$rx" "$@"
    exit $?
    ;;
  *) usage ;;
esac
