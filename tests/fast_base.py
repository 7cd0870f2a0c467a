"""A quick writer of message bases (dBASE III with a memo file) for the R-pass
tests and benchmarks that need thousands of records: the bytes are written
directly, in the layout the system's readers expect (HEADER C(190), BODY M).
The tables it writes are read back by dbfread in the tests that use it."""

import os
import struct

HEADER_WIDTH = 190
BLOCK = 512


def record_header(n):
    """A 190-byte HEADER naming record n."""
    text = b'MSG%07d' % n
    return text + b' ' * (HEADER_WIDTH - len(text))


def write_base(directory, records):
    """Writes MESSAGES.DBF/MESSAGES.DBT in directory; records is an iterable
    of (header bytes, body bytes). Returns the number of records."""
    dbf_path = os.path.join(str(directory), 'MESSAGES.DBF')
    dbt_path = os.path.join(str(directory), 'MESSAGES.DBT')
    record_len = 1 + HEADER_WIDTH + 10
    header_len = 32 + 32 * 2 + 1
    count = 0
    with open(dbf_path, 'wb') as dbf, open(dbt_path, 'wb') as dbt:
        dbf.write(b'\0' * header_len)
        dbt.write(b'\0' * BLOCK)
        next_block = 1
        out = []
        memo = []
        for head, body in records:
            head = head[:HEADER_WIDTH].ljust(HEADER_WIDTH, b' ')
            if body:
                pointer = b'%10d' % next_block
                data = body + b'\x1a\x1a'
                blocks = (len(data) + BLOCK - 1) // BLOCK
                memo.append(data + b'\0' * (blocks * BLOCK - len(data)))
                next_block += blocks
            else:
                pointer = b' ' * 10
            out.append(b' ' + head + pointer)
            count += 1
            if len(out) >= 4096:
                dbf.write(b''.join(out))
                dbt.write(b''.join(memo))
                out, memo = [], []
        dbf.write(b''.join(out))
        dbt.write(b''.join(memo))
        dbf.write(b'\x1a')
        dbt.seek(0)
        dbt.write(struct.pack('<I', next_block))
        dbf.seek(0)
        fields = b''
        for name, kind, width in ((b'HEADER', b'C', HEADER_WIDTH), (b'BODY', b'M', 10)):
            fields += (name.ljust(11, b'\0') + kind + b'\0' * 4 + bytes([width, 0]) +
                       b'\0' * 14)
        dbf.write(bytes([0x83, 126, 12, 20]) + struct.pack('<IHH', count, header_len, record_len) +
                  b'\0' * 20 + fields + b'\r')
    return count


def numbered_records(count, body_size=40):
    """(header, body) of records 1..count, each body naming its record."""
    for n in range(1, count + 1):
        body = (b'Body of message %d. ' % n).ljust(body_size, b'x')
        yield record_header(n), body
