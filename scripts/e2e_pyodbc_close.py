#!/usr/bin/env python3
"""A read that stops early, as pyodbc applications do it: execute, fetchone(),
close(), under autocommit, many times; after each a second connection finds
nothing of the first on the table in Derby's lock table and gets its
exclusive lock at once, and the first then sees what the second committed.
Usage: e2e_pyodbc_close.py CONNECTION-STRING [TIMES]
Exits 0 when nothing was held after any close."""
import sys
import time

import pyodbc

TABLE = "E2ECLOSE"


def scalar(connection, sql):
    cursor = connection.cursor()
    try:
        return cursor.execute(sql).fetchone()[0]
    finally:
        cursor.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    times = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    first = pyodbc.connect(sys.argv[1], autocommit=True)
    second = pyodbc.connect(sys.argv[1], autocommit=True)
    # A lock that is not granted ends the statement instead of waiting.
    second.timeout = 5
    setup = second.cursor()
    setup.execute("create table %s (id integer, filler varchar(200))" % TABLE)
    try:
        setup.execute("insert into %s values (1, '%s')" % (TABLE, "p" * 200))
        n = 1
        while n < 4096:
            setup.execute("insert into %s select id + %d, filler from %s" % (TABLE, n, TABLE))
            n *= 2
        held = []
        for i in range(times):
            cursor = first.cursor()
            cursor.execute("select id, filler from %s" % TABLE)
            if cursor.fetchone() is None:
                raise SystemExit("no first row")
            cursor.close()
            locks = scalar(second, "select count(*) from syscs_diag.lock_table where tablename = '%s'" % TABLE)
            start = time.monotonic()
            try:
                setup.execute("lock table %s in exclusive mode" % TABLE)
            except pyodbc.Error as e:
                # The time-out ends the second connection too.
                held.append("%d: %d locks, exclusive lock refused: %s" % (i, locks, e))
                break
            waited = time.monotonic() - start
            setup.execute("insert into %s values (?, 'b')" % TABLE, -1 - i)
            seen = scalar(first, "select count(*) from %s where id = %d" % (TABLE, -1 - i))
            if locks or waited > 2 or seen != 1:
                held.append("%d: %d locks, lock waited %.1f s, row seen %d times" % (i, locks, waited, seen))
                break
        if held:
            print("pyodbc: fetchone(); close() left the query holding the table:", file=sys.stderr)
            print("\n".join(held), file=sys.stderr)
            return 1
        print("pyodbc: %d times fetchone(); close(): nothing held on the server, every commit of the other "
              "connection seen" % times)
        return 0
    finally:
        # The first connection's reads end with it; the table goes through
        # a connection of its own when the second was lost.
        first.close()
        try:
            setup.execute("drop table %s" % TABLE)
        except pyodbc.Error:
            last = pyodbc.connect(sys.argv[1], autocommit=True)
            last.cursor().execute("drop table %s" % TABLE)
            last.close()


if __name__ == "__main__":
    sys.exit(main())
