#!/usr/bin/env python3
"""Parameters as applications bind them, through unixODBC:
  - pyodbc: datetime.time values into a TIME column, read back unchanged;
  - pyodbc: None into a TIMESTAMP column (unless --no-null-timestamp);
  - the ODBC calls themselves (ctypes over libodbc): a procedure's
    input/output parameters {call E2EPIO(?, ?)} (the Java procedure
    DrdaProcs.pio doubles the number and appends "!"), read back after the
    call.
Usage: e2e_params.py CONNECTION-STRING [--no-null-timestamp]
Exits 0 when every value came back as expected."""
import ctypes
import datetime
import sys

import pyodbc


def times(connection, null_timestamp):
    cursor = connection.cursor()
    table = "E2ETIME"
    try:
        cursor.execute("drop table " + table)
        connection.commit()
    except pyodbc.Error:
        connection.rollback()
    cursor.execute("create table " + table + " (id integer, t time, ts timestamp)")
    connection.commit()
    rows = [(1, datetime.time(0, 0, 0), datetime.datetime(2026, 1, 2, 3, 4, 5)),
            (2, datetime.time(12, 34, 56), datetime.datetime(2026, 1, 2, 3, 4, 6)),
            (3, datetime.time(23, 59, 59), None if null_timestamp else datetime.datetime(2026, 1, 2, 3, 4, 7))]
    for r in rows:
        cursor.execute("insert into " + table + " values (?, ?, ?)", r)
    connection.commit()
    cursor.execute("select id, t, ts from " + table + " order by id")
    got = [tuple(r) for r in cursor.fetchall()]
    cursor.execute("drop table " + table)
    connection.commit()
    for r in got:
        print("  %d | %s | %s" % r)
    if got != rows:
        print("sent %r, read %r" % (rows, got), file=sys.stderr)
        return 1
    print("pyodbc: datetime.time values%s went in and came back unchanged" %
          (" and None into TIMESTAMP" if null_timestamp else ""))
    return 0


SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_PARAM_INPUT_OUTPUT = 2
SQL_C_CHAR, SQL_C_SLONG = 1, -16
SQL_INTEGER, SQL_VARCHAR = 4, 12
SQL_NTS = -3


def output_parameters(text):
    odbc = ctypes.CDLL("libodbc.so.2")
    handle = ctypes.c_void_p
    odbc.SQLAllocHandle.argtypes = [ctypes.c_short, handle, ctypes.POINTER(handle)]
    odbc.SQLSetEnvAttr.argtypes = [handle, ctypes.c_int, handle, ctypes.c_int]
    odbc.SQLDriverConnect.argtypes = [handle, handle, ctypes.c_char_p, ctypes.c_short, handle, ctypes.c_short,
                                      handle, ctypes.c_ushort]
    odbc.SQLExecDirect.argtypes = [handle, ctypes.c_char_p, ctypes.c_int]
    odbc.SQLPrepare.argtypes = [handle, ctypes.c_char_p, ctypes.c_int]
    odbc.SQLBindParameter.argtypes = [handle, ctypes.c_ushort, ctypes.c_short, ctypes.c_short, ctypes.c_short,
                                      ctypes.c_ulong, ctypes.c_short, handle, ctypes.c_long,
                                      ctypes.POINTER(ctypes.c_long)]
    odbc.SQLExecute.argtypes = [handle]
    odbc.SQLGetDiagRec.argtypes = [ctypes.c_short, handle, ctypes.c_short, ctypes.c_char_p,
                                   ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_short,
                                   ctypes.POINTER(ctypes.c_short)]
    odbc.SQLFreeHandle.argtypes = [ctypes.c_short, handle]
    odbc.SQLDisconnect.argtypes = [handle]

    env, dbc, stmt = handle(), handle(), handle()

    def diag(kind, h):
        state, message = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512)
        native, length = ctypes.c_int(), ctypes.c_short()
        odbc.SQLGetDiagRec(kind, h, 1, state, ctypes.byref(native), message, 512, ctypes.byref(length))
        return "%s %s" % (state.value.decode(), message.value.decode(errors="replace"))

    def ok(rc, kind, h, what):
        if rc not in (0, 1):
            raise RuntimeError("%s: %d %s" % (what, rc, diag(kind, h)))

    ok(odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env)), SQL_HANDLE_ENV, env, "env")
    odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, handle(SQL_OV_ODBC3), 0)
    ok(odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc)), SQL_HANDLE_ENV, env, "dbc")
    ok(odbc.SQLDriverConnect(dbc, None, text.encode(), SQL_NTS, None, 0, None, 0), SQL_HANDLE_DBC, dbc, "connect")
    try:
        ok(odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(stmt)), SQL_HANDLE_DBC, dbc, "stmt")
        odbc.SQLExecDirect(stmt, b"drop procedure E2EPIO", SQL_NTS)
        ok(odbc.SQLExecDirect(stmt, b"create procedure E2EPIO (inout n int, inout s varchar(40)) language java "
                              b"parameter style java no sql external name 'DrdaProcs.pio'", SQL_NTS),
           SQL_HANDLE_STMT, stmt, "create procedure")
        ok(odbc.SQLPrepare(stmt, b"{call E2EPIO(?, ?)}", SQL_NTS), SQL_HANDLE_STMT, stmt, "prepare")
        number, number_length = ctypes.c_int(21), ctypes.c_long(0)
        word, word_length = ctypes.create_string_buffer(b"hi", 41), ctypes.c_long(SQL_NTS)
        ok(odbc.SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                 ctypes.cast(ctypes.byref(number), handle), 0, ctypes.byref(number_length)),
           SQL_HANDLE_STMT, stmt, "bind 1")
        ok(odbc.SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0,
                                 ctypes.cast(word, handle), 41, ctypes.byref(word_length)),
           SQL_HANDLE_STMT, stmt, "bind 2")
        ok(odbc.SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "execute")
        got = (number.value, number_length.value, word.value.decode(), word_length.value)
        odbc.SQLExecDirect(stmt, b"drop procedure E2EPIO", SQL_NTS)
        print("  {call E2EPIO(21, 'hi')} -> %d (length %d), %r (length %d)" % got)
        if got != (42, 4, "hi!", 3):
            print("input/output parameters came back as %r" % (got,), file=sys.stderr)
            return 1
        print("ODBC: a procedure's input/output parameters came back after the call")
        return 0
    finally:
        if stmt:
            odbc.SQLFreeHandle(SQL_HANDLE_STMT, stmt)
        odbc.SQLDisconnect(dbc)
        odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
        odbc.SQLFreeHandle(SQL_HANDLE_ENV, env)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    null_timestamp = "--no-null-timestamp" not in sys.argv[2:]
    connection = pyodbc.connect(sys.argv[1], autocommit=False)
    try:
        rc = times(connection, null_timestamp)
    finally:
        connection.close()
    return rc or output_parameters(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
