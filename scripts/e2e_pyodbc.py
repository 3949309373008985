#!/usr/bin/env python3
"""Inserts rows with parameters through pyodbc, selects them back, prints
them and compares every value.
Usage: e2e_pyodbc.py CONNECTION-STRING [ROWS [ENCODING]]
ENCODING is the driver's application code page (default latin-1, the
driver's default ISO-8859-1), or utf-16le for UTF-16 text parameters. Exits 0 when every value came back as it went
in."""
import datetime
import decimal
import sys

import pyodbc


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    encoding = sys.argv[3] if len(sys.argv) > 3 else "latin-1"
    table = "E2EPY"
    connection = pyodbc.connect(sys.argv[1], autocommit=False)
    # Text parameters go as 8-bit text of the driver's application code page,
    # or with utf-16le as UTF-16 (SQL_WVARCHAR). Text columns are read as
    # SQL_C_WCHAR.
    wide = encoding == "utf-16le"
    connection.setencoding(encoding=encoding, ctype=pyodbc.SQL_WCHAR if wide else pyodbc.SQL_CHAR)
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
    cursor = connection.cursor()
    try:
        cursor.execute("drop table " + table)
        connection.commit()
    except pyodbc.Error:
        connection.rollback()
    cursor.execute("create table " + table +
                   " (id integer, name varchar(40), amount decimal(10,2), ts timestamp)")
    connection.commit()
    # Values of one width: pyodbc binds each row with its value's own size,
    # and the driver keeps a prepared statement's first binding.
    rows = [(i, "h\u00e9llo %03d" % i, decimal.Decimal("%d.%02d" % (1000 + i * 7, i % 100)),
             datetime.datetime(2024, 2, 29, 13, 45, i % 60, 1000 * i))
            for i in range(1, count + 1)]
    cursor.executemany("insert into " + table + " values (?, ?, ?, ?)", rows)
    connection.commit()
    cursor.execute("select id, name, amount, ts from " + table + " order by id")
    got = [tuple(r) for r in cursor.fetchall()]
    shown = got if len(got) <= 5 else got[:3] + got[-2:]
    for r in shown:
        print("  %d | %s | %s | %s" % r)
    if len(got) > 5:
        print("  (%d rows in all)" % len(got))
    cursor.execute("drop table " + table)
    connection.commit()
    connection.close()
    if got != rows:
        for want, have in zip(rows, got):
            if want != have:
                print("differs: sent %r, read %r" % (want, have), file=sys.stderr)
                break
        else:
            print("sent %d rows, read %d" % (len(rows), len(got)), file=sys.stderr)
        return 1
    print("pyodbc: %d rows inserted with parameters and read back unchanged" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
