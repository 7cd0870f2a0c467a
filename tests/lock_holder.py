"""Holds a byte-range lock on a file the way another node's program does.

Usage: lock_holder.py FILE OFFSET LENGTH read|write RELEASE_FILE

Takes a classic POSIX lock (fcntl.lockf) on LENGTH bytes at OFFSET, prints
"held" and waits until RELEASE_FILE exists; then lets go and exits.
"""
import fcntl
import os
import sys
import time


def main():
    path, offset, length, mode, release = sys.argv[1:6]
    fd = os.open(path, os.O_RDWR)
    kind = fcntl.LOCK_SH if mode == "read" else fcntl.LOCK_EX
    fcntl.lockf(fd, kind | fcntl.LOCK_NB, int(length), int(offset), os.SEEK_SET)
    print("held", flush=True)
    while not os.path.exists(release):
        time.sleep(0.005)
    os.close(fd)


if __name__ == "__main__":
    main()
