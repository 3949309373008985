#!/usr/bin/env bash
# orawire23's round trip end to end, on an installed orawire23:
#   scripts/e2e_oracle.sh PREFIX TNSPEER
# starts the tnspeer program in its SQL mode on 127.0.0.1 (the project's
# test server, not an Oracle server: a 10.2 server's protocol whose
# statements an embedded SQLite engine runs), registers PREFIX/lib/
# orawire23.so and a data source with the driver's defaults in private
# ODBCSYSINI/ODBCINI files, then runs through unixODBC isql (CREATE TABLE,
# INSERT, SELECT) and a pyodbc script (100 rows of text, decimals,
# timestamps and NULLs inserted with executemany, 100 KB of text and of
# bytes in LOB columns, mostly CJK text at its column size and a CLOB of
# emoji, all read back and compared; 300 rows with fast_executemany, bound
# row-wise at addresses relative to the bind offset), and the ODBC calls
# through ctypes for a procedure's output and input/output parameters and a
# function's value, which pyodbc cannot bind. It ends with "== done"
# only when every value came back as it went in. The peer is stopped also
# when a step fails. E2E_PRELOAD, when set, is preloaded into isql and
# python3 (a sanitizer runtime for a build with sanitizers).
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

echo "== tnspeer in SQL mode (127.0.0.1)"
echo "   The peer is the project's test server, not an Oracle server: it speaks a"
echo "   10.2 server's protocol and runs the statements on an embedded SQLite engine."
TMPDIR=$WORK "$PEER" --sql > "$WORK/peer.out" 2> "$WORK/peer.err" &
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
# The data source a newcomer writes: where the server is, and what the
# README says pyodbc needs: WorkArounds bit 0x20000000 (536870912), since
# executemany binds a NULL as another type than the column's other values.
# The application code page (IANAAppCodePage 106, UTF-8) is this
# terminal's and pyodbc's, as on any UTF-8 system.
cat > "$WORK/odbc.ini" <<INI
[ODBC]
InstallDir=$PREFIX
IANAAppCodePage=106

[ora]
Driver=ORAWIRE23
HostName=127.0.0.1
PortNumber=$PEER_PORT
SID=ORCL
WorkArounds=536870912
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

echo "== isql: CREATE TABLE, INSERT, SELECT"
cat > "$WORK/e2e.sql" <<'SQL'
create table e2e (id NUMBER(10), name VARCHAR2(40), amount NUMBER(10,2), ts DATE)
insert into e2e values (1, 'plain', 12.50, '2009-01-02 10:11:12')
insert into e2e values (2, 'héllo', -3.25, '2024-02-29 13:45:30')
select * from e2e order by id
drop table e2e
SQL
run isql -v -b ora appuser secret < "$WORK/e2e.sql" | tee "$WORK/isql.out"
for want in "SQLRowCount returns 1" "| plain" "12.5" "2009-01-02 10:11:12" "| héllo" "-3.25" "2024-02-29 13:45:30" \
            "2 rows fetched"; do
  if ! grep -qF -- "$want" "$WORK/isql.out"; then
    echo "isql did not print \"$want\"" >&2
    exit 1
  fi
done
if grep -q 'ERROR' "$WORK/isql.out"; then
  echo "isql reported an error" >&2
  exit 1
fi

echo "== pyodbc: executemany of 100 rows, 100 KB of text and of bytes, CJK text, a CLOB of emoji, read back"
cat > "$WORK/roundtrip.py" <<'PY'
import datetime, decimal, sys
import pyodbc

connection = pyodbc.connect(sys.argv[1])
cursor = connection.cursor()
cursor.execute("create table e2epy (id NUMBER(10) primary key, name VARCHAR2(40), amount NUMBER(12,2), "
               "ts TIMESTAMP, note VARCHAR2(40))")
# Every column but the key NULL in some rows. Timestamps in whole seconds:
# pyodbc binds a datetime with the column size of the driver's first
# timestamp type (DATE, 19), which keeps no fraction.
rows = [(i,
         None if i % 10 == 1 else "h\u00e9llo %03d" % i,
         None if i % 10 == 3 else decimal.Decimal("%d.%02d" % (1000 + i * 7, i % 100)),
         None if i % 10 == 7 else datetime.datetime(2024, 2, 29, 13, i % 60, 59 - i % 60),
         None if i % 2 else "n\u00f6te %03d" % i)
        for i in range(1, 101)]
cursor.executemany("insert into e2epy values (?, ?, ?, ?, ?)", rows)
connection.commit()
got = [tuple(r) for r in cursor.execute("select id, name, amount, ts, note from e2epy order by id").fetchall()]
for r in got[:2] + got[-1:]:
    print("  " + " | ".join(str(v) for v in r))
print("  (%d rows in all)" % len(got))
cursor.execute("create table e2elob (id NUMBER(10), doc CLOB, pic BLOB)")
text = "".join(chr(0x41 + i % 26) if i % 100 else "\u00e9" for i in range(100 * 1024))
data = bytes(i % 256 for i in range(100 * 1024))
cursor.execute("insert into e2elob values (?, ?, ?)", 1, text, data)
connection.commit()
doc, pic = cursor.execute("select doc, pic from e2elob where id = 1").fetchone()
print("  CLOB of %d characters, BLOB of %d bytes read back" % (len(doc or ""), len(pic or b"")))
# Mostly CJK text (three bytes a character in UTF-8) bound with its length as
# column size, and a CLOB of emoji read in pieces that part surrogate pairs.
cjk = "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8"
emoji = "\U0001F600" * 1024
cursor.execute("create table e2ecjk (id NUMBER(10), name VARCHAR2(4000), doc CLOB)")
cursor.execute("insert into e2ecjk values (?, ?, ?)", 1, cjk, emoji)
connection.commit()
name, wide = cursor.execute("select name, doc from e2ecjk where id = 1").fetchone()
print("  CJK text of %d characters, CLOB of %d emoji read back" % (len(name or ""), len(wide or "")))
for table in ("e2epy", "e2elob", "e2ecjk"):
    cursor.execute("drop table " + table)
connection.close()
bad = 0
if len(got) != len(rows):
    print("sent %d rows, read %d" % (len(rows), len(got)), file=sys.stderr)
    bad += 1
for want, have in zip(rows, got):
    if want != have:
        print("differs: sent %r, read %r" % (want, have), file=sys.stderr)
        bad += 1
if doc != text:
    print("the CLOB differs: %d characters sent, %d read" % (len(text), len(doc or "")), file=sys.stderr)
    bad += 1
if name != cjk:
    print("the CJK text differs: sent %r, read %r" % (cjk, name), file=sys.stderr)
    bad += 1
if wide != emoji:
    print("the CLOB of emoji differs: %d characters sent, %d read" % (len(emoji), len(wide or "")), file=sys.stderr)
    bad += 1
if pic != data:
    print("the BLOB differs: %d bytes sent, %d read" % (len(data), len(pic or b"")), file=sys.stderr)
    bad += 1
if bad:
    sys.exit(1)
print("pyodbc: every value read back as it went in")
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/roundtrip.py" "DSN=ora;UID=appuser;PWD=secret"

echo "== pyodbc: fast_executemany of 300 rows bound row-wise through the bind offset, read back"
cat > "$WORK/fastmany.py" <<'PY'
import datetime, sys
import pyodbc

connection = pyodbc.connect(sys.argv[1])
cursor = connection.cursor()
cursor.execute("create table e2efast (id NUMBER(10) primary key, name VARCHAR2(40), raw RAW(16), "
               "ts TIMESTAMP, doc CLOB)")
rows = [(i,
         None if i % 10 == 1 else "f\u00e4st %03d" % i,
         None if i % 10 == 3 else bytes([i % 256, 0, 255 - i % 256]),
         None if i % 10 == 7 else datetime.datetime(2024, 2, 29, 13, i % 60, 59 - i % 60),
         None if i % 10 == 9 else "d" * (i % 200 + 1))
        for i in range(1, 301)]
cursor.fast_executemany = True
cursor.executemany("insert into e2efast values (?, ?, ?, ?, ?)", rows)
connection.commit()
got = [tuple(r) for r in cursor.execute("select id, name, raw, ts, doc from e2efast order by id").fetchall()]
print("  (%d rows in all)" % len(got))
cursor.execute("drop table e2efast")
connection.close()
bad = 0
if len(got) != len(rows):
    print("sent %d rows, read %d" % (len(rows), len(got)), file=sys.stderr)
    bad += 1
for want, have in zip(rows, got):
    if want != have:
        print("differs: sent %r, read %r" % (want, have), file=sys.stderr)
        bad += 1
if bad:
    sys.exit(1)
print("pyodbc fast_executemany: every value read back as it went in")
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/fastmany.py" "DSN=ora;UID=appuser;PWD=secret"

echo "== ODBC calls (ctypes): a procedure's output and input/output parameters and a function's value"
# pyodbc binds no output parameters: the C calls through libodbc do.
cat > "$WORK/outparams.py" <<'PY'
import ctypes, sys

odbc = ctypes.CDLL("libodbc.so.2")
H = ctypes.c_void_p
odbc.SQLAllocHandle.argtypes = [ctypes.c_short, H, ctypes.POINTER(H)]
odbc.SQLSetEnvAttr.argtypes = [H, ctypes.c_int, H, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [H, H, ctypes.c_char_p, ctypes.c_short, H, ctypes.c_short, H, ctypes.c_ushort]
odbc.SQLExecDirect.argtypes = [H, ctypes.c_char_p, ctypes.c_int]
odbc.SQLBindParameter.argtypes = [H, ctypes.c_ushort, ctypes.c_short, ctypes.c_short, ctypes.c_short, ctypes.c_ulong,
                                  ctypes.c_short, H, ctypes.c_long, ctypes.POINTER(ctypes.c_long)]
odbc.SQLFreeStmt.argtypes = [H, ctypes.c_ushort]
odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, H, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                               ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)]
odbc.SQLFreeHandle.argtypes = [ctypes.c_short, H]
odbc.SQLDisconnect.argtypes = [H]
ENV, DBC, STMT = 1, 2, 3
INPUT, INOUT, OUTPUT = 1, 2, 4
C_CHAR, C_SLONG, VARCHAR, INTEGER = 1, -16, 12, 4


def check(rc, kind, h, what):
    if rc in (0, 1):
        return
    state, text = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512)
    odbc.SQLGetDiagRec(kind, h, 1, state, ctypes.byref(ctypes.c_int()), text, 512, ctypes.byref(ctypes.c_short()))
    sys.exit("%s: %d %s %s" % (what, rc, state.value.decode(), text.value.decode(errors="replace")))


env, dbc, stmt = H(), H(), H()
check(odbc.SQLAllocHandle(ENV, None, ctypes.byref(env)), ENV, env, "env")
odbc.SQLSetEnvAttr(env, 200, H(3), 0)
check(odbc.SQLAllocHandle(DBC, env, ctypes.byref(dbc)), ENV, env, "dbc")
check(odbc.SQLDriverConnect(dbc, None, sys.argv[1].encode(), -3, None, 0, None, 0), DBC, dbc, "connect")
check(odbc.SQLAllocHandle(STMT, dbc, ctypes.byref(stmt)), DBC, dbc, "stmt")


def run(sql, binds):
    odbc.SQLFreeStmt(stmt, 3)
    keep = []
    for n, (direction, value) in enumerate(binds, 1):
        length = ctypes.c_long(-3 if isinstance(value, str) else 0)
        if isinstance(value, str):
            data = ctypes.create_string_buffer(value.encode(), 41)
            rc = odbc.SQLBindParameter(stmt, n, direction, C_CHAR, VARCHAR, 40, 0, ctypes.cast(data, H), 41,
                                       ctypes.byref(length))
        else:
            data = ctypes.c_int(value)
            rc = odbc.SQLBindParameter(stmt, n, direction, C_SLONG, INTEGER, 10, 0, ctypes.cast(ctypes.byref(data), H),
                                       0, ctypes.byref(length))
        check(rc, STMT, stmt, "bind %d of %s" % (n, sql))
        keep.append((data, length))  # both stay alive until the values come back
    check(odbc.SQLExecDirect(stmt, sql.encode(), -3), STMT, stmt, sql)
    return tuple(d.value.decode() if isinstance(d, ctypes.Array) else d.value for d, _ in keep)


run("create procedure e2epio (n IN OUT NUMBER, s IN OUT VARCHAR2, d OUT NUMBER) is "
    "begin d := n * 2; n := n + 1; s := s || '!'; end;", [])
run("create function e2ef (s IN VARCHAR2) return VARCHAR2 is begin return upper(s); end;", [])
bad = 0
for sql, binds, want in [("{call e2epio(?, ?, ?)}", [(INOUT, 21), (INOUT, "hi"), (OUTPUT, 0)], (22, "hi!", 42)),
                         ("{? = call e2ef(?)}", [(OUTPUT, "x" * 8), (INPUT, "ab")], ("AB", "ab"))]:
    got = run(sql, binds)
    print("  %s -> %r" % (sql, got))
    if got != want:
        print("%s came back as %r, not %r" % (sql, got, want), file=sys.stderr)
        bad += 1
odbc.SQLFreeHandle(STMT, stmt)
odbc.SQLDisconnect(dbc)
odbc.SQLFreeHandle(DBC, dbc)
odbc.SQLFreeHandle(ENV, env)
if bad:
    sys.exit(1)
print("ODBC: output and input/output parameters and a function's value came back after the call")
PY
run "${PYTHON:-/usr/bin/python3}" "$WORK/outparams.py" "DSN=ora;UID=appuser;PWD=secret"

echo "== done: orawire23 from $PREFIX answered isql, pyodbc and the ODBC calls through unixODBC, every value unchanged"
echo "   (against the project's test server in SQL mode, not an Oracle server)"
