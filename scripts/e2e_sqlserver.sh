#!/usr/bin/env bash
# tdswire23 end to end, on an installed tdswire23:
#   scripts/e2e_sqlserver.sh PREFIX TDSPEER
# starts the tdspeer program in its SQL mode on 127.0.0.1 (the project's test
# peer, not a SQL Server: no SQL Server runs here; an embedded SQLite engine
# runs the statements, in a database that lives as long as the peer),
# registers PREFIX/lib/tdswire23.so and a data source for 127.0.0.1 and the
# peer's port in private ODBCSYSINI/ODBCINI files (the driver reads the same
# files through ODBCINI and ODBCINST, and its message catalogue under
# InstallDir), then runs through unixODBC isql (CREATE TABLE, INSERT, SELECT)
# and pyodbc (100 rows of text, decimals, date-times and NULLs inserted with
# executemany, a text of 100 KB and 100 KB of bytes, all read back and
# compared), then a procedure's output, input/output and return value
# through the ODBC calls. The data source holds only what a newcomer writes. The
# connection is not encrypted. The peer is stopped also when a step fails.
# E2E_PRELOAD, when set, is preloaded into isql and python3 (a sanitizer
# runtime for a build with sanitizers).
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

echo "== tdspeer in SQL mode (127.0.0.1)"
echo "   The server is the project's test peer, not a SQL Server (none runs"
echo "   here): an embedded SQLite engine runs the statements. The connection"
echo "   is not encrypted."
# Its scratch database goes into the private folder.
ZU_TMPDIR=$WORK "$PEER" --quiet --sql :memory: --port-file "$WORK/port" > "$WORK/peer.out" 2> "$WORK/peer.err" &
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

echo "== isql: CREATE TABLE, INSERT, SELECT"
cat > "$WORK/e2e.sql" <<'SQL'
create table e2e (id int, name varchar(40), amount decimal(10,2), ts datetime)
insert into e2e values (1, 'plain', 12.50, '2009-01-02 10:11:12')
insert into e2e values (2, 'second', -3.25, '2024-02-29 13:45:30.123')
select * from e2e order by id
drop table e2e
SQL
run isql -v -b -d, tds sa x < "$WORK/e2e.sql" 2>&1 | tee "$WORK/isql.out"
if grep -q '\[ISQL\]ERROR' "$WORK/isql.out" || ! grep -q '^1,plain,12.50,2009-01-02 10:11:12' "$WORK/isql.out" ||
  ! grep -q '^2,second,-3.25,2024-02-29 13:45:30.123' "$WORK/isql.out"; then
  echo "isql did not print both rows" >&2
  exit 1
fi

echo "== pyodbc: rows inserted with executemany, long values, all read back"
cat > "$WORK/e2e_tds.py" <<'PY'
import datetime
import decimal
import sys

import pyodbc

connection = pyodbc.connect(sys.argv[1], autocommit=False)
cursor = connection.cursor()
cursor.execute("create table e2epy (id int, name nvarchar(40), amount decimal(10,2), ts datetime, note varchar(20))")
connection.commit()
# DATETIME keeps three-hundredths of a second: whole hundredths come back
# as they went. Every seventh row has NULLs.
rows = [(i, "h\u00e9llo \u20ac %03d" % i,
         None if i % 7 == 0 else decimal.Decimal("%d.%02d" % (1000 + i * 7, i % 100)),
         datetime.datetime(2024, 2, 29, 13, 45, i % 60, 10000 * (i % 100)),
         None if i % 7 == 0 else "note %d" % i)
        for i in range(1, 101)]
cursor.executemany("insert into e2epy values (?, ?, ?, ?, ?)", rows)
connection.commit()
got = [tuple(r) for r in cursor.execute("select id, name, amount, ts, note from e2epy order by id").fetchall()]
for r in got[:3] + got[-2:]:
    print("  %r | %r | %r | %s | %r" % r)
print("  (%d rows in all)" % len(got))
failed = got != rows
if failed:
    first = next(k for k in range(max(len(rows), len(got))) if rows[k:k + 1] != got[k:k + 1])
    print("row %d differs: sent %r, read %r" % (first + 1, rows[first:first + 1], got[first:first + 1]),
          file=sys.stderr)
text = "".join("%05d \u00e9t\u00e9\n" % k for k in range(10240))[:102400]
data = bytes((k * 7 + k // 256) & 0xFF for k in range(102400))
cursor.execute("create table e2elong (id int, t ntext, b image)")
cursor.execute("insert into e2elong values (?, ?, ?)", 1, text, data)
connection.commit()
long_row = cursor.execute("select t, b from e2elong where id = 1").fetchone()
if long_row is None or long_row[0] != text or bytes(long_row[1]) != data:
    failed = True
    print("long values differ: read %s characters and %s bytes" %
          (len(long_row[0]) if long_row and long_row[0] is not None else None,
           len(long_row[1]) if long_row and long_row[1] is not None else None), file=sys.stderr)
cursor.execute("drop table e2epy")
cursor.execute("drop table e2elong")
connection.commit()
connection.close()
if failed:
    sys.exit(1)
print("pyodbc: %d rows inserted with executemany and read back unchanged" % len(rows))
print("pyodbc: a text of %d characters and %d bytes read back unchanged" % (len(text), len(data)))
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/e2e_tds.py" "DSN=tds;UID=sa;PWD=x"

echo "== pyodbc fast_executemany: decimals of several scales to 38 digits, date-times with fractions, read back"
cat > "$WORK/e2e_tds_fast.py" <<'PY'
import datetime
import decimal
import sys

import pyodbc

D = decimal.Decimal
connection = pyodbc.connect(sys.argv[1], autocommit=False)
cursor = connection.cursor()
cursor.execute("create table e2efast (id int, d0 decimal(38,0), d10 decimal(38,10), d5 decimal(31,5),"
               " d2 decimal(10,2), ts datetime)")
connection.commit()
# One parameter array: decimals at scales 0, 10, 5 and 2 with the full
# digits of their columns in every fourth row, and DATETIME's fractions in
# whole hundredths (it keeps three-hundredths of a second). The peer's
# engine keeps a decimal as a double: 15 significant digits, or a power of
# two, which it holds exactly (2**126 has 38 digits), so a digit lost on the
# way still shows.
rows = []
for i in range(1, 41):
    sign = "-" if i % 3 == 0 else ""
    full = i % 4 == 0
    rows.append((i,
                 D("%s%d" % (sign, 2 ** 126 if full else 1000003 * i)),
                 D("%s%d.%s" % (sign, 2 ** 90, "0" * 10) if full else "%s%d.%010d" % (sign, i, 1234567891)),
                 D("%s%d.00000" % (sign, 2 ** 85) if full else "%s%d.%05d" % (sign, 49380 + i, 31676 + i)),
                 None if i % 10 == 0 else D("%s%d.%02d" % (sign, 1000 + i, i)),
                 datetime.datetime(2024, 2, 29, 13, 45, i % 60, 10000 * (i % 100))))
cursor.fast_executemany = True
cursor.executemany("insert into e2efast values (?, ?, ?, ?, ?, ?)", rows)
connection.commit()
got = [tuple(r) for r in cursor.execute("select id, d0, d10, d5, d2, ts from e2efast order by id").fetchall()]
for r in got[:2] + got[-1:]:
    print("  %r | %s | %s | %s | %s | %s" % r)
cursor.execute("drop table e2efast")
connection.commit()
connection.close()
if got != rows:
    first = next(k for k in range(max(len(rows), len(got))) if rows[k:k + 1] != got[k:k + 1])
    print("row %d differs: sent %r, read %r" % (first + 1, rows[first:first + 1], got[first:first + 1]),
          file=sys.stderr)
    sys.exit(1)
print("pyodbc: %d rows of decimals and date-times inserted with fast_executemany and read back unchanged" %
      len(rows))
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/e2e_tds_fast.py" "DSN=tds;UID=sa;PWD=x"

echo "== ODBC calls: a procedure's output, input/output and return value"
# pyodbc binds no output parameters: the ODBC calls through ctypes.
cat > "$WORK/e2e_tds_out.py" <<'PY'
import ctypes
import sys

odbc = ctypes.CDLL("libodbc.so.2")
h = ctypes.c_void_p
odbc.SQLAllocHandle.argtypes = [ctypes.c_short, h, ctypes.POINTER(h)]
odbc.SQLSetEnvAttr.argtypes = [h, ctypes.c_int, h, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [h, h, ctypes.c_char_p, ctypes.c_short, h, ctypes.c_short, h, ctypes.c_ushort]
odbc.SQLExecDirect.argtypes = [h, ctypes.c_char_p, ctypes.c_int]
odbc.SQLMoreResults.argtypes = [h]
odbc.SQLBindParameter.argtypes = [h, ctypes.c_ushort, ctypes.c_short, ctypes.c_short, ctypes.c_short, ctypes.c_ulong,
                                  ctypes.c_short, h, ctypes.c_long, ctypes.POINTER(ctypes.c_long)]
odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, h, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                               ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)]
env, dbc, stmt = h(), h(), h()


def check(rc, kind, handle, what):
    if rc in (0, 1):
        return
    state, message, native, length = (ctypes.create_string_buffer(6), ctypes.create_string_buffer(512),
                                      ctypes.c_int(), ctypes.c_short())
    odbc.SQLGetDiagRec(kind, handle, 1, state, ctypes.byref(native), message, 512, ctypes.byref(length))
    sys.exit("%s: %d %s %s" % (what, rc, state.value.decode(), message.value.decode(errors="replace")))


check(odbc.SQLAllocHandle(1, None, ctypes.byref(env)), 1, env, "env")
odbc.SQLSetEnvAttr(env, 200, h(3), 0)
check(odbc.SQLAllocHandle(2, env, ctypes.byref(dbc)), 1, env, "dbc")
check(odbc.SQLDriverConnect(dbc, None, sys.argv[1].encode(), -3, None, 0, None, 0), 2, dbc, "connect")
check(odbc.SQLAllocHandle(3, dbc, ctypes.byref(stmt)), 2, dbc, "stmt")
check(odbc.SQLExecDirect(stmt, b"create procedure e2eout @a int, @b int output, @c varchar(20) output as "
                         b"set @b = @a * 10 + @b; select @c = 'got ' || @a; return @a + 100", -3),
      3, stmt, "create procedure")
status, b, a = ctypes.c_int(-1), ctypes.c_int(5), ctypes.c_int(7)
c = ctypes.create_string_buffer(21)
lengths = [ctypes.c_long(0) for _ in range(4)]
# 1 input, 2 input/output, 4 output; C types SLONG and CHAR, SQL INTEGER and VARCHAR.
for number, io, ctype, sqltype, size, value, room in ((1, 4, -16, 4, 10, status, 0), (2, 1, -16, 4, 10, a, 0),
                                                       (3, 2, -16, 4, 10, b, 0), (4, 4, 1, 12, 20, c, 21)):
    check(odbc.SQLBindParameter(stmt, number, io, ctype, sqltype, size, 0, ctypes.cast(ctypes.byref(value), h), room,
                                ctypes.byref(lengths[number - 1])), 3, stmt, "bind %d" % number)
check(odbc.SQLExecDirect(stmt, b"{? = call e2eout(?, ?, ?)}", -3), 3, stmt, "call")
while odbc.SQLMoreResults(stmt) == 0:
    pass
got = (status.value, b.value, c.value.decode(), lengths[3].value)
print("  {? = call e2eout(7, 5, ?)} -> status %d, %d, %r (length %d)" % got)
odbc.SQLExecDirect(stmt, b"drop procedure e2eout", -3)
odbc.SQLFreeHandle(3, stmt)
odbc.SQLDisconnect(dbc)
if got != (107, 75, "got 7", 5):
    sys.exit("the output values came back as %r" % (got,))
print("ODBC: a procedure's output, input/output and return value came back after the call")
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/e2e_tds_out.py" "DSN=tds;UID=sa;PWD=x"

kill "$PEER_PID"
wait "$PEER_PID" || true
PEER_PID=""
echo "== done: tdswire23 from $PREFIX answered isql and pyodbc through unixODBC"
echo "   (against the project's test peer, not a SQL Server)"
