#!/bin/bash
# zorl-recv reading recordings from the test file server over HTTP, inside
# a private network namespace: by the encrypted POST (a login stored, the
# password in the environment) and by the fallback GET (no login). The
# slice files must have the MD5s of their zorl-enc sources, as from a file.
# usage: zorl_recv_http_test.sh ZORL_RECV FILE_SERVER NETNS_SH FIXTURES
set -uo pipefail
RECV=$1 SERVER=$2 NETNS=$3 FIX=$4
fail() { echo "FAIL: $*"; FAILED=1; }
FAILED=0
[ -f "$FIX/sd.zrs" ] || { echo "FAIL: fixtures missing in $FIX"; exit 1; }
if [ "$(id -u)" -ne 0 ] || ! command -v ip > /dev/null; then
  echo "skipped: network namespaces need root and iproute2"
  exit 77
fi
NS=zorl-recv-$$
WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null && wait "$SERVER_PID" 2> /dev/null
  "$NETNS" delete "$NS" > /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
"$NETNS" create "$NS" > /dev/null || { echo "FAIL: cannot make namespace $NS"; exit 1; }

export ZORL_FILE_SERVER_PASSWORD=recv-test-password
# serve FAULT: (re)starts the file server; its requests go to requests.FAULT.
serve() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID"; wait "$SERVER_PID" 2> /dev/null; fi
  ip netns exec "$NS" "$SERVER" --folder "$FIX" --time 1700000000 --fault "$1" --record "$WORK/requests.$1" \
    > "$WORK/server.$1" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do
    grep -q "^serving" "$WORK/server.$1" && return 0
    sleep 0.05
  done
  echo "FAIL: file server did not start"; cat "$WORK/server.$1"; exit 1
}

md5() { md5sum "$1" | cut -d' ' -f1; }

# fetch NAME LOGIN SOURCES...: plays http://127.0.0.1/ls/archive/NAME.zrl
# (again after a stop code 3) and compares each slice file with its source.
fetch() {
  local name=$1 login=$2; shift 2
  local out="$WORK/$name.$login" k=0
  export ZORL_PREFS="$WORK/$name.$login.prefs"
  [ "$login" = get ] || printf 'AuthLogin_dyn=%s\n' "$login" > "$ZORL_PREFS"
  local rc
  for attempt in 1 2 3; do
    rm -rf "$out"
    ip netns exec "$NS" "$RECV" "http://127.0.0.1/ls/archive/$name.zrl" "$out" > "$out.stdout" 2>&1
    rc=$?
    [ $rc -eq 3 ] || break
  done
  [ $rc -eq 0 ] || { fail "$name ($login): status $rc"; tail -5 "$out.stdout"; return; }
  grep -q "stop code 16" "$out.stdout" || fail "$name ($login): no stop code 16"
  ! grep -qE "runtime error|Sanitizer" "$out.stdout" || fail "$name ($login): sanitizer report"
  if [ $# -eq 1 ]; then
    [ "$(md5 "$out/video.zrs")" = "$(md5 "$FIX/$1")" ] || fail "$name ($login): video differs from $1"
    return
  fi
  for src in "$@"; do
    [ "$(md5 "$out/slice$k.zrs")" = "$(md5 "$FIX/$src")" ] || fail "$name ($login): slice$k differs from $src"
    k=$((k + 1))
  done
}

serve none
fetch sd_gsm tester sd.zrs
fetch hd2_aac.xor tester hd2_0.zrs hd2_1.zrs
serve no-time
fetch sd_gsm get sd.zrs
fetch hd2_aac.xor get hd2_0.zrs hd2_1.zrs
kill "$SERVER_PID"; wait "$SERVER_PID" 2> /dev/null; SERVER_PID=

grep -aq "POST /ls/tqmdown.php" "$WORK/requests.none" || fail "no encrypted POST reached the server"
! grep -aq "GET /ls/archive/" "$WORK/requests.none" || fail "a GET where the POST should have fetched"
grep -aq "GET /ls/archive/sd_gsm.zrl " "$WORK/requests.no-time" || fail "no fallback GET reached the server"
[ $FAILED -eq 0 ] && echo "zorl-recv: recordings read over HTTP by POST and GET played as their sources"
exit $FAILED
