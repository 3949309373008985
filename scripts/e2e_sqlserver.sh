#!/usr/bin/env bash
# The first tdswire23 query end to end, on an installed tdswire23:
#   scripts/e2e_sqlserver.sh PREFIX TDSPEER
# starts the tdspeer program in table mode on 127.0.0.1 (the project's
# scripted test peer, not a SQL Server: no SQL Server runs here; it answers
# any SELECT with a small canned table), registers PREFIX/lib/tdswire23.so
# and a data source for 127.0.0.1 and the peer's port in private ODBCSYSINI/ODBCINI
# files (the driver reads the same files through ODBCINI and ODBCINST, and
# its message catalogue under InstallDir), runs a query through isql and
# prints the rows. The connection is not encrypted. The peer is stopped also
# when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 2 ]] || { echo "usage: $0 PREFIX TDSPEER" >&2; exit 2; }
PREFIX=$(cd "$1" && pwd)
PEER=$2

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tdswire23-e2e.XXXXXX")
PEER_PID=""
cleanup() {
  local rc=$?
  if [[ -n $PEER_PID ]]; then
    kill "$PEER_PID" 2>/dev/null || true
    wait "$PEER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== tdspeer in table mode (127.0.0.1)"
echo "   The server is the project's scripted test peer, not a SQL Server (none"
echo "   runs here): it answers any SELECT with three fixed rows. The connection"
echo "   is not encrypted."
"$PEER" --quiet --port-file "$WORK/port" > "$WORK/peer.out" 2> "$WORK/peer.err" &
PEER_PID=$!
for _ in $(seq 1 50); do
  [[ -s $WORK/port ]] && break
  kill -0 "$PEER_PID" 2>/dev/null || break
  sleep 0.1
done
[[ -s $WORK/port ]] || { echo "tdspeer did not start: $(cat "$WORK/peer.err")" >&2; exit 1; }
PEER_PORT=$(head -n1 "$WORK/port")
echo "   listening on port $PEER_PORT"

echo "== unixODBC files in $WORK"
cat > "$WORK/odbcinst.ini" <<INI
[TDSWIRE23]
Description=tdswire23
Driver=$PREFIX/lib/tdswire23.so
INI
cat > "$WORK/odbc.ini" <<INI
[ODBC]
InstallDir=$PREFIX

[tds]
Driver=TDSWIRE23
ServerIPAddress=127.0.0.1
ServerPortNumber=$PEER_PORT
INI
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini ODBCINSTINI=odbcinst.ini ODBCINST=$WORK/odbcinst.ini
export HOME=$WORK
export LC_ALL=C.UTF-8

run() {
  if [[ -n ${E2E_PRELOAD:-} ]]; then
    LD_PRELOAD=$E2E_PRELOAD ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0 "$@"
  else
    "$@"
  fi
}

echo "== isql: select * from t"
echo "select * from t" | run isql -v -b -d, tds sa x | tee "$WORK/isql.out"
if grep -q 'ERROR' "$WORK/isql.out" || ! grep -q '^1,alpha,12.50' "$WORK/isql.out"; then
  echo "isql did not print the rows" >&2
  exit 1
fi

kill "$PEER_PID"
wait "$PEER_PID" || true
PEER_PID=""
echo "== done: tdswire23 from $PREFIX answered isql through unixODBC"
echo "   (against the scripted test peer, not a SQL Server)"
