"""Another node of the system: appends records to a shared message base, or
holds record and table locks, with the engine's lock protocol.

Locks are Linux open-file-description locks on the .dbf:
  record n        byte 1,000,000,000 + n
  header lock     byte 1,000,000,000
  whole table     1,000,000,000 bytes from 1,000,000,001
  shared open     read lock on byte 2,000,000,002 (exclusive open: write lock)

Append under the header lock: re-read the record count (bytes 4-7) and the
memo file's next free block (.dbt bytes 0-3), write the memo blocks, the
next-free number, the record and its closing 1Ah, then the record count.

Run as a program:
  foreign_writer.py append DBF COUNT [DELAY]   append COUNT records
  foreign_writer.py stream DBF DELAY            append until stdin ends
  foreign_writer.py hold DBF OFFSET SECONDS     write-lock one byte
"""

import fcntl
import os
import struct
import sys
import time

F_OFD_SETLK = 37
F_OFD_SETLKW = 38

LOCK_BASE = 1000000000
SHARE_BYTE = 2000000002


def _flock(kind, start, length):
    return struct.pack('hhqqi', kind, os.SEEK_SET, start, length, 0)


def lock(fd, start, length=1, write=True, wait=True):
    kind = fcntl.F_WRLCK if write else fcntl.F_RDLCK
    fcntl.fcntl(fd, F_OFD_SETLKW if wait else F_OFD_SETLK,
                _flock(kind, start, length))


def try_lock(fd, start, length=1, write=True):
    try:
        lock(fd, start, length, write, wait=False)
        return True
    except OSError:
        return False


def unlock(fd, start, length=1):
    fcntl.fcntl(fd, F_OFD_SETLK, _flock(fcntl.F_UNLCK, start, length))


def _memo_path(dbf_path):
    base, ext = os.path.splitext(dbf_path)
    return base + ('.DBT' if ext.isupper() else '.dbt')


class SharedBase:
    """A message base (HEADER C(190), BODY M) opened shared by another node."""

    def __init__(self, dbf_path):
        self.path = dbf_path
        self.fd = os.open(dbf_path, os.O_RDWR)
        self.memo_fd = os.open(_memo_path(dbf_path), os.O_RDWR)
        lock(self.fd, SHARE_BYTE, write=False)
        head = os.pread(self.fd, 32, 0)
        self.header_len = struct.unpack('<H', head[8:10])[0]
        self.record_len = struct.unpack('<H', head[10:12])[0]
        assert self.record_len == 201, self.record_len

    def close(self):
        os.close(self.memo_fd)
        os.close(self.fd)

    def append(self, header, body):
        assert len(header) == 190
        lock(self.fd, LOCK_BASE)
        try:
            count = struct.unpack('<I', os.pread(self.fd, 4, 4))[0]
            next_free = struct.unpack('<I', os.pread(self.memo_fd, 4, 0))[0]
            if body:
                memo = body + b'\x1a\x1a'
                memo += b'\0' * (-len(memo) % 512)
                os.pwrite(self.memo_fd, memo, next_free * 512)
                pointer = b'%10d' % next_free
                os.pwrite(self.memo_fd, struct.pack('<I', next_free + len(memo) // 512), 0)
            else:
                pointer = b' ' * 10
            record = b' ' + header + pointer
            lock(self.fd, LOCK_BASE + count + 1)
            os.pwrite(self.fd, record + b'\x1a',
                      self.header_len + count * self.record_len)
            os.pwrite(self.fd, struct.pack('<I', count + 1), 4)
            unlock(self.fd, LOCK_BASE + count + 1)
        finally:
            unlock(self.fd, LOCK_BASE)


def foreign_header(n):
    """A recognisable header for the n-th foreign record."""
    text = b'Foreign node record %06d' % n
    return text + b'\0' * (190 - len(text))


def foreign_body(n):
    return (b'Body of foreign record %06d\r\n' % n) * (1 + n % 40)


def append_records(dbf_path, count, delay=0.0):
    base = SharedBase(dbf_path)
    try:
        for n in range(count):
            base.append(foreign_header(n), foreign_body(n))
            if delay:
                time.sleep(delay)
    finally:
        base.close()


def stream_records(dbf_path, delay):
    """Appends records until standard input ends: prints "ready" after the
    first append and the number appended at the end."""
    import select
    base = SharedBase(dbf_path)
    n = 0
    try:
        while True:
            base.append(foreign_header(n), foreign_body(n))
            n += 1
            if n == 1:
                print('ready', flush=True)
            readable, _, _ = select.select([sys.stdin], [], [], delay)
            if readable and not sys.stdin.buffer.read1(4096):
                break
    finally:
        base.close()
    print(n, flush=True)


def hold(dbf_path, offset, seconds):
    fd = os.open(dbf_path, os.O_RDWR)
    lock(fd, offset)
    print('locked', flush=True)
    time.sleep(seconds)
    os.close(fd)


if __name__ == '__main__':
    if sys.argv[1] == 'append':
        append_records(sys.argv[2], int(sys.argv[3]),
                       float(sys.argv[4]) if len(sys.argv) > 4 else 0.0)
    elif sys.argv[1] == 'stream':
        stream_records(sys.argv[2], float(sys.argv[3]))
    elif sys.argv[1] == 'hold':
        hold(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    else:
        sys.exit('usage: foreign_writer.py append DBF COUNT [DELAY] | hold DBF OFFSET SECONDS')
