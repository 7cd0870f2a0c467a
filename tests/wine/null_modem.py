"""A null-modem pair of COM ports in a wine prefix, for the Windows build's
serial-line tests: two pseudo-terminal pairs whose master ends a relay joins
(what one slave end is sent, the other receives), each slave end mapped to a
COM port of the prefix by a link in its dosdevices folder (comN), which this
script makes and takes away again. The command runs with
VADIZOD_TEST_COM_PAIR=N,M naming the two ports.

Usage (with WINEPREFIX set, as tests/wine/run --host sets it):
  null_modem.py N M COMMAND...             the command's exit status
  null_modem.py --unmapped N M COMMAND...  the same, without the links: 0 when
                                           the command fails naming COMM, so
                                           that the cases are seen to need them
"""

import os
import pty
import select
import subprocess
import sys
import threading
import tty


def relay(a, b, stop):
    """Copies what each master end receives to the other, until stop."""
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            other = b if fd == a else a
            while data:
                data = data[os.write(other, data):]


def main():
    args = sys.argv[1:]
    unmapped = args[0] == '--unmapped'
    if unmapped:
        args = args[1:]
    numbers, command = args[:2], args[2:]
    dosdevices = os.path.join(os.environ['WINEPREFIX'], 'dosdevices')
    links = [os.path.join(dosdevices, 'com%s' % n) for n in numbers]
    pairs = [pty.openpty() for _ in numbers]
    for _, slave in pairs:
        tty.setraw(slave)  # raw bytes both ways, as the line's settings ask
    stop = threading.Event()
    thread = threading.Thread(target=relay, args=(pairs[0][0], pairs[1][0], stop), daemon=True)
    thread.start()
    # the prefix's own links of those names (wine's to /dev/ttyS*) come back
    kept = {link: os.readlink(link) for link in links if os.path.islink(link)}
    for link in links:
        if os.path.lexists(link):
            os.remove(link)
    if not unmapped:
        for link, (_, slave) in zip(links, pairs):
            os.symlink(os.ttyname(slave), link)
    env = dict(os.environ, VADIZOD_TEST_COM_PAIR=','.join(numbers))
    try:
        r = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    finally:
        for link in links:
            if os.path.lexists(link):
                os.remove(link)
            if link in kept:
                os.symlink(kept[link], link)
        stop.set()
        thread.join()
    output = r.stdout.decode('utf-8', 'replace')
    sys.stdout.write(output)
    if unmapped:
        named = 'COM%s cannot be opened' % numbers[1]
        if r.returncode != 0 and named in output:
            print('null_modem: without the COM links the cases fail, as they must')
            return 0
        print('null_modem: without the COM links the cases did not fail naming COM%s'
              % numbers[1])
        return 1
    return r.returncode


if __name__ == '__main__':
    sys.exit(main())
