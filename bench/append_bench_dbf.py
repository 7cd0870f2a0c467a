"""Appends records with a 2 KB memo to a dBASE III table with python3-dbf, the
same work as bench_append_bench, and prints the records per second.

Usage: /usr/bin/python3 append_bench_dbf.py [directory] [records]
"""
import os
import shutil
import sys
import tempfile
import time

import dbf


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "vadizod_append_bench_dbf")
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    path = os.path.join(directory, "MESSAGES.DBF")
    dbf.Table(path, "HEADER C(190); BODY M", dbf_type="db3").close()

    header = "H" * 190
    line = "A line of a stored message's text, as echomail carries it.\r\n"
    body = (line * (2048 // len(line) + 1))[:2048]

    start = time.monotonic()
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    for _ in range(records):
        table.append((header, body))
    table.close()
    seconds = time.monotonic() - start
    print("python3-dbf append: %d records with a 2 KB memo in %.2f s: %.0f records/s" % (records, seconds, records / seconds))
    shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
