#!/usr/bin/env bash
# The first orawire23 query end to end, on an installed orawire23:
#   scripts/e2e_oracle.sh PREFIX TNSPEER
# starts the tnspeer program in its demo mode on 127.0.0.1 (a scripted
# stand-in, not an Oracle server: it answers one logon and the query
# "select * from t1" with three rows of NUMBER, VARCHAR2 and DATE), registers
# PREFIX/lib/orawire23.so and a data source in private ODBCSYSINI/ODBCINI
# files, then runs the query through unixODBC isql, iusql and a three-line
# pyodbc script. The peer is stopped also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 2 ]] || { echo "usage: $0 PREFIX TNSPEER" >&2; exit 2; }
PREFIX=$(cd "$1" && pwd)
PEER=$2

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orawire23-e2e.XXXXXX")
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

echo "== tnspeer in demo mode (127.0.0.1)"
echo "   The peer is a scripted stand-in, not an Oracle server: it serves three"
echo "   connections in turn, each a logon, the session set-up and the query"
echo "   \"select * from t1\" with three fixed rows."
"$PEER" --demo 3 > "$WORK/peer.out" 2> "$WORK/peer.err" &
PEER_PID=$!
for _ in $(seq 1 50); do
  [[ -s $WORK/peer.out ]] && break
  kill -0 "$PEER_PID" 2>/dev/null || break
  sleep 0.1
done
[[ -s $WORK/peer.out ]] || { echo "tnspeer did not start: $(cat "$WORK/peer.err")" >&2; exit 1; }
PEER_PORT=$(head -n1 "$WORK/peer.out")
echo "   listening on port $PEER_PORT"

echo "== unixODBC files in $WORK"
cat > "$WORK/odbcinst.ini" <<INI
[ODBC]
InstallDir=$PREFIX

[ORAWIRE23]
Description=orawire23
Driver=$PREFIX/lib/orawire23.so
INI
cat > "$WORK/odbc.ini" <<INI
[ODBC]
InstallDir=$PREFIX

[ora]
Driver=ORAWIRE23
HostName=127.0.0.1
PortNumber=$PEER_PORT
SID=ORCL
WireProtocolMode=2
LocalTimeZoneOffset=-01:00
INI
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini ODBCINSTINI=odbcinst.ini
export HOME=$WORK
export LC_ALL=C.UTF-8

run() {
  if [[ -n ${E2E_PRELOAD:-} ]]; then
    LD_PRELOAD=$E2E_PRELOAD ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0 "$@"
  else
    "$@"
  fi
}

check() {
  if grep -q 'ERROR' "$WORK/$1.out" || ! grep -q 'héllo' "$WORK/$1.out"; then
    echo "$1 did not print the rows" >&2
    exit 1
  fi
}

# The server's character set is ISO-8859-1 and so is the driver's default
# application code page: isql receives 8-bit text in it, and iusql prints
# each of its UTF-16 units as one byte. Both outputs are turned into UTF-8
# for this terminal.
for program in isql iusql; do
  echo "== $program: select * from t1"
  echo "select * from t1" | run "$program" -v -b ora appuser secret | iconv -f ISO-8859-1 -t UTF-8 | tee "$WORK/$program.out"
  check "$program"
done

echo "== pyodbc: select * from t1"
cat > "$WORK/query.py" <<'PY'
import pyodbc, sys
connection = pyodbc.connect(sys.argv[1], autocommit=True)
print("\n".join("  " + repr(tuple(row)) for row in connection.cursor().execute("select * from t1").fetchall()))
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/query.py" "DSN=ora;UID=appuser;PWD=secret" | tee "$WORK/pyodbc.out"
check pyodbc

# The peer ends after its third connection: 0 when each went as scripted.
status=0
wait "$PEER_PID" || status=$?
PEER_PID=""
if [[ $status -ne 0 ]]; then
  echo "tnspeer: $(cat "$WORK/peer.err")" >&2
  exit 1
fi
echo "== done: orawire23 from $PREFIX answered isql, iusql and pyodbc through unixODBC"
echo "   (against the scripted stand-in peer, not an Oracle server)"
