"""Connects to a data source through pyodbc and reads rows back.
Usage: peer_pyodbc.py CONNECTION-STRING MODE
MODE "rows": prints the rows of "select id, name from t", one "row:" line
each, with repr() of every value.
MODE "wide": prints "wide:" and repr() of the NVARCHAR of "select w from u"
read with no decoding settings, then "utf8:" and the same value read on a
connection that asks for UTF-8 wide data (attribute 1061 = 2) with UTF-8
decoding of SQL_WCHAR columns read as SQL_C_WCHAR.
MODE "params": against a server that runs SQL, makes table t (d datetime,
b bigint, n varchar(10)), inserts a date, a NULL bigint and text, then a
date-time, a bigint and a NULL text as parameters, and prints the rows as
"rows" does. Exits 0 when every call succeeded."""
import datetime
import sys

import pyodbc


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    dsn, mode = sys.argv[1], sys.argv[2]
    if mode == "rows":
        connection = pyodbc.connect(dsn)
        for row in connection.cursor().execute("select id, name from t").fetchall():
            print("row:", repr(tuple(row)))
        connection.close()
        return 0
    if mode == "wide":
        connection = pyodbc.connect(dsn)
        value = connection.cursor().execute("select w from u").fetchall()[0][0]
        print("wide:", repr(value))
        connection.close()
        connection = pyodbc.connect(dsn, attrs_before={1061: 2})
        # pyodbc reads a UTF-8 decoding as SQL_C_CHAR (the application code
        # page) unless it is told to read the wide C type (SQL_WCHAR, -8).
        connection.setdecoding(pyodbc.SQL_WCHAR, encoding="utf-8", ctype=pyodbc.SQL_WCHAR)
        value = connection.cursor().execute("select w from u").fetchall()[0][0]
        print("utf8:", repr(value))
        connection.close()
        return 0
    if mode == "params":
        connection = pyodbc.connect(dsn, autocommit=True)
        cursor = connection.cursor()
        cursor.execute("create table t (d datetime, b bigint, n varchar(10))")
        insert = "insert into t (d, b, n) values (?, ?, ?)"
        cursor.execute(insert, datetime.date(2024, 2, 29), None, "x")
        cursor.execute(insert, datetime.datetime(2024, 3, 1, 12, 30), 7, None)
        for row in cursor.execute("select d, b, n from t order by d").fetchall():
            print("row:", repr(tuple(row)))
        connection.close()
        return 0
    print("unknown mode", mode, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
