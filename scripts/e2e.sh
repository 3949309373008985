#!/usr/bin/env bash
# The first query end to end, on an installed drdawire23:
#   scripts/e2e.sh PREFIX DRDAPROXY
# starts a private Derby (scripts/derby.sh) and the drdaproxy program in
# front of it, registers PREFIX/lib/drdawire23.so and a data source in
# private ODBCSYSINI/ODBCINI files, then runs through unixODBC isql (CREATE
# TABLE, INSERT, SELECT), a pyodbc script (rows inserted with parameters
# and selected back) and scripts/e2e_params.py (TIME values, a procedure's
# input/output parameters). The proxy and Derby are stopped also when a step fails.
# E2E_PRELOAD, when set, is preloaded into isql and python3 (a sanitizer
# runtime for a build with sanitizers). The parameter round trip includes
# pyodbc's None into a TIMESTAMP column (E2E_PARAMS_EXTRA=--no-null-timestamp
# leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 2 ]] || { echo "usage: $0 PREFIX DRDAPROXY" >&2; exit 2; }
PREFIX=$(cd "$1" && pwd)
PROXY=$2
USER_NAME=${DERBY_USER:-dbuser}
PASSWORD=${DERBY_PASSWORD:-Secret123}
DATABASE=${DERBY_DATABASE:-TESTDB}
export DERBY_USER=$USER_NAME DERBY_PASSWORD=$PASSWORD DERBY_DATABASE=$DATABASE

WORK=$(mktemp -d "${TMPDIR:-/tmp}/drdawire23-e2e.XXXXXX")
PROXY_PID=""
DERBY_STARTED=""
cleanup() {
  local rc=$?
  if [[ -n $PROXY_PID ]]; then
    kill "$PROXY_PID" 2>/dev/null || true
    wait "$PROXY_PID" 2>/dev/null || true
  fi
  [[ -n $DERBY_STARTED ]] && scripts/derby.sh stop "$WORK/derby" >/dev/null 2>&1 || true
  rm -rf "$WORK"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

echo "== Derby network server (private, 127.0.0.1)"
# The Java procedure of the parameter round trip, on the server's class path.
javac -nowarn -d "$WORK/procs" lib/testsupport/derby/procs/DrdaProcs.java
export DERBY_CLASSPATH=$WORK/procs
DERBY_STARTED=1
DERBY_PORT=$(scripts/derby.sh start "$WORK/derby")
echo "   listening on port $DERBY_PORT, database $DATABASE"

echo "== drdaproxy in front of Derby"
echo "   The proxy rewrites only ACCRDB's product ID (DIVI4DI2 becomes DNC10050, the only"
echo "   kind Derby accepts) and two ACCRDB code points (0x2121 and 0x2120 become 0x2104,"
echo "   which Derby ignores) for Derby; every other byte passes unchanged."
PROXY_PORT=""
for _ in $(seq 1 50); do
  p=$((20000 + RANDOM % 40000))
  listening "$p" && continue
  "$PROXY" --listen "$p" --to "$DERBY_PORT" > "$WORK/proxy.out" 2> "$WORK/proxy.err" &
  PROXY_PID=$!
  for _ in $(seq 1 50); do
    [[ -s $WORK/proxy.out ]] && break
    kill -0 "$PROXY_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -s $WORK/proxy.out ]]; then
    PROXY_PORT=$(head -n1 "$WORK/proxy.out")
    break
  fi
  wait "$PROXY_PID" 2>/dev/null || true
  PROXY_PID=""
done
[[ -n $PROXY_PORT ]] || { echo "drdaproxy did not start: $(cat "$WORK/proxy.err")" >&2; exit 1; }
echo "   listening on port $PROXY_PORT"

echo "== unixODBC files in $WORK"
cat > "$WORK/odbcinst.ini" <<INI
[ODBC]
InstallDir=$PREFIX

[DRDAWIRE23]
Description=drdawire23
Driver=$PREFIX/lib/drdawire23.so
INI
cat > "$WORK/odbc.ini" <<INI
[ODBC]
InstallDir=$PREFIX
IANAAppCodePage=106

[e2e]
Driver=DRDAWIRE23
IpAddress=127.0.0.1
TcpPort=$PROXY_PORT
Database=$DATABASE
INI
export ODBCSYSINI=$WORK ODBCINI=$WORK/odbc.ini ODBCINSTINI=odbcinst.ini
export HOME=$WORK
# 8-bit text in UTF-8 on both sides: the terminal's, the manager's and the
# driver's application code page (IANAAppCodePage 106).
export LC_ALL=C.UTF-8

run() {
  if [[ -n ${E2E_PRELOAD:-} ]]; then
    LD_PRELOAD=$E2E_PRELOAD ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0 "$@"
  else
    "$@"
  fi
}

echo "== isql: CREATE TABLE, INSERT, SELECT"
cat > "$WORK/e2e.sql" <<'SQL'
create table e2e (id integer, name varchar(40), amount decimal(10,2), ts timestamp)
insert into e2e values (1, 'plain', 12.50, '2009-01-02 10:11:12')
insert into e2e values (2, 'héllo', -3.25, '2024-02-29 13:45:30.123456')
select * from e2e
drop table e2e
SQL
run isql -v -b e2e "$USER_NAME" "$PASSWORD" < "$WORK/e2e.sql" | tee "$WORK/isql.out"
if grep -q '\[ISQL\]ERROR' "$WORK/isql.out" || ! grep -q "2 rows fetched" "$WORK/isql.out"; then
  echo "isql did not print both rows" >&2
  exit 1
fi

echo "== pyodbc: rows inserted with parameters and selected back"
run "${PYTHON:-/usr/bin/python3}" scripts/e2e_pyodbc.py "DSN=e2e;UID=$USER_NAME;PWD=$PASSWORD" 100 utf-8

echo "== parameters: pyodbc's datetime.time, a procedure's input/output parameters"
run "${PYTHON:-/usr/bin/python3}" scripts/e2e_params.py "DSN=e2e;UID=$USER_NAME;PWD=$PASSWORD" ${E2E_PARAMS_EXTRA:-}

echo "== pyodbc: reads stopped early with fetchone(); close(), looked at from a second connection"
run "${PYTHON:-/usr/bin/python3}" scripts/e2e_pyodbc_close.py "DSN=e2e;UID=$USER_NAME;PWD=$PASSWORD" 50

if [[ -n ${E2E_BENCH_ROWS:-} ]]; then
  # The row path: E2E_BENCH_ROWS rows with bound columns through unixODBC
  # (E2E_BENCH, default build/db2/driver/db2_rows_bench), then the same
  # query through Derby's own client, both through the same proxy with the
  # same block size.
  # Each side counts its process's CPU (every thread) around its fetch loop.
  echo "== row path: $E2E_BENCH_ROWS rows, bound columns"
  run "${E2E_BENCH:-build/db2/driver/db2_rows_bench}" \
    "DSN=e2e;UID=$USER_NAME;PWD=$PASSWORD;QueryBlockSize=32767" "$E2E_BENCH_ROWS" | tee "$WORK/odbc.rows"
  javac -d "$WORK" db2/driver/bench/RowsBench.java
  java -cp "/usr/share/java/derbyclient.jar:$WORK" RowsBench "$PROXY_PORT" "$DATABASE" "$USER_NAME" "$PASSWORD" |
    tee "$WORK/java.rows"
  # "... N rows/s, process CPU M ns/row ...": rows/s and CPU, ODBC over Java.
  awk '/^odbc:/ { for (i = 1; i <= NF; i++) { if ($i == "rows/s,") orate = $(i - 1); if ($i == "ns/row") oc = $(i - 1) } }
       /^java:/ { for (i = 1; i <= NF; i++) { if ($i == "rows/s,") jrate = $(i - 1); if ($i == "ns/row") jc = $(i - 1) } }
       END { if (orate && jrate && oc && jc)
               printf "ratio: rows/s odbc/java %.2f, process CPU per row java/odbc %.2f\n", orate / jrate, jc / oc }' \
    "$WORK/odbc.rows" "$WORK/java.rows"
fi

echo "== done: drdawire23 from $PREFIX answered isql and pyodbc through unixODBC"
