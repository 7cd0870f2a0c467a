"""Builds a bulletin-board system in a directory and reads it back.

Only the standard library and Debian's python3-dbf / python3-dbfread are used,
so the tables the program reads are written by an independent dBASE writer and
the tables it writes are checked by two independent readers.

A system is the current directory of a VADIZOD run:
  vorncfg.dbf    configuration table (CLOGPATH, CLOGLEVEL and a few fields of
                 the rest of the system)
  MSGDEF.dbf     area table (PATH, MSGDESC, MAXMSGS)
  NETNODE.dbf    node table, ten records; record 10 is the activity-log lock
  ACTIVITY.LOG   activity log, named in CLOGPATH by its DOS name
  <AREA>/        one directory per area, PATH "C:\\<AREA>\\"; drive C maps to
                 the system's root through VADIZOD_DRIVE_C
"""

import hashlib
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time

import dbf
import dbfread

# cp437 maps every one of the 256 byte values to a character and back, so
# text fields written and read through python3-dbf keep their raw bytes.
CODEPAGE = 'cp437'

LOG_STAMP = rb'\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d'
LOG_LINE = re.compile(rb'^(.) ' + LOG_STAMP + rb' VORN  NODE: 0(.*)$', re.S)


def program():
    path = os.environ.get('VADIZOD')
    if not path:
        raise RuntimeError('set VADIZOD to the path of the built program')
    return os.path.abspath(path)


def windows():
    """True when the program is the Windows build (vadizod.exe), which runs
    under wine in the prefix that tests/wine/run gives it."""
    return os.environ.get('VADIZOD', '').lower().endswith('.exe')


def command(*args):
    """The command line that runs the program with args: the Windows build
    through wine's loader, the Linux build as it is."""
    head = [program()]
    if windows():
        head = [os.environ.get('WINELOADER') or shutil.which('wine') or 'wine'] + head
    return head + [str(a) for a in args]


def windows_path(path):
    """The Windows name of any host path under wine: drive Z: is the host's root."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


# What wine's host process prints when it asserts in the Linux dynamic loader
# at its own end, after the Windows program has ended: the program's work is
# done and its output whole, only its exit status is lost (status 127).
WINE_END_ASSERTION = re.compile(rb'Inconsistency detected by ld\.so: dl-fini\.c[^\n]*\n?')


def run_keeping_status(args, **kwargs):
    """subprocess.run of the program with args. The Windows build runs through
    tests/wine/keep_status.exe (VADIZOD_KEEP_STATUS, set by the build), which
    keeps the program's exit status in a file, so that the status is right
    also when wine's host process loses it at its own end; that end's
    assertion line is taken out of the standard error stream."""
    keeper = os.environ.get('VADIZOD_KEEP_STATUS')
    if not windows() or not keeper:
        return subprocess.run(command(*args), **kwargs)
    fd, kept = tempfile.mkstemp(prefix='vadizod-status-')
    os.close(fd)
    try:
        env = dict(kwargs.pop('env', None) or os.environ)
        env['VADIZOD_KEPT_STATUS'] = windows_path(kept)
        wine = os.environ.get('WINELOADER') or shutil.which('wine') or 'wine'
        r = subprocess.run([wine, keeper, windows_path(program())] + [str(a) for a in args],
                           env=env, **kwargs)
        status = open(kept, 'rb').read().strip()
    finally:
        os.unlink(kept)
    if status:
        r.returncode = int(status)
    if r.stderr:
        r.stderr = WINE_END_ASSERTION.sub(b'', r.stderr)
    if r.stdout and kwargs.get('stderr') == subprocess.STDOUT:
        r.stdout = WINE_END_ASSERTION.sub(b'', r.stdout)
    return r


KEEP_STATUS_NOT_STARTED = 126  # keep_status.exe's status when the program did not start


def wine_did_not_start(r):
    """True when wine's loader gave up before the Windows build ran: status 1
    with nothing on either stream, which the program itself never ends with
    (its status 1 always follows the error report on standard error). Seen
    now and then when many wine processes start at once; such a run changed
    nothing, so it is run again."""
    if windows() and r.returncode == KEEP_STATUS_NOT_STARTED and not r.stdout and \
            (r.stderr or b'').startswith(b'keep_status: cannot start the program'):
        return True  # the same, met by keep_status.exe when it starts the program
    return windows() and r.returncode == 1 and not r.stdout and not r.stderr


def linux_only(reason):
    """Marks a case that only the Linux build can run, saying why. (pytest
    is imported here, not at the top: the demo uses this module without it,
    on a machine with the demo's packages only.)"""
    import pytest
    return pytest.mark.skipif(windows(), reason='Linux build only: ' + reason)


PTY_ONLY = ('runs the program on a Linux terminal (a pty); between a pty and a Windows '
            'program wine puts a console emulation of its own')
WINE_KILLS = ('under wine SIGTERM and SIGHUP end a Windows program at once; the Windows '
              'build\'s own stops (closed console window, logoff, shutdown) cannot be '
              'raised under wine, Ctrl-C (SIGINT) can')


class Terminal:
    """A pseudo-terminal for a run of the program: its streams are
    terminal.slave, and what the run writes to it gathers in terminal.data.
    With read_aside (the default) a thread reads the master side, so that the
    run never blocks on a full terminal while the test waits or signals it;
    without, wait_for reads in the caller, so that no read is under way when
    hang_up closes the master. Used as a context manager, which closes both
    sides."""

    def __init__(self, read_aside=True):
        self.master, self.slave = pty.openpty()
        self.data = b''
        self.thread = None
        if read_aside:
            self.thread = threading.Thread(target=self._read_all, daemon=True)
            self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close_slave()
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def _read(self):
        """One read of the master side; False at its end (all slaves shut)."""
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.data += chunk
        return bool(chunk)

    def _read_all(self):
        while self._read():
            pass

    def mode(self):
        """The terminal's attributes (termios.tcgetattr)."""
        return termios.tcgetattr(self.slave)

    def close_slave(self):
        """Closes the test's side of the run's terminal: the terminal ends
        when the run's side closes too."""
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def wait_for(self, text, limit=20):
        """Waits until the run has written text."""
        deadline = time.monotonic() + limit
        while text not in self.data:
            assert time.monotonic() < deadline, self.data[-200:]
            if self.thread is not None:
                time.sleep(0.01)
            elif select.select([self.master], [], [], 0.1)[0]:
                self._read()

    def finish(self, limit=30):
        """Everything the run wrote, once its side of the terminal is closed
        (the run ended)."""
        self.close_slave()
        if self.thread is None:
            self._read_all()
        else:
            self.thread.join(timeout=limit)
            assert not self.thread.is_alive(), self.data[-200:]
        return self.data

    def hang_up(self):
        """Closes the master side: the terminal hangs up."""
        os.close(self.master)
        self.master = None


def stop_signal():
    """(signal, exit status) of a stop the build under test takes at its next
    safe point: SIGTERM for the Linux build; SIGINT, which wine hands to the
    Windows build as Ctrl-C, for the Windows one."""
    return (signal.SIGINT, 130) if windows() else (signal.SIGTERM, 143)


def native(path):
    """The Windows name of a host path: drive C: of the test's wine prefix
    reaches the host's folders under their own names (C:\\tmp\\x is /tmp/x)."""
    return 'C:' + os.path.abspath(str(path)).replace('/', '\\')


# The host's texts of the errors the tests meet, as the error report shows
# them beside the DOS code: Linux's strerror, and Windows' own messages as
# wine words them.
WINDOWS_TEXTS = {b'No such file or directory': b'File not found.',
                 b'No space left on device': b'Disk full.'}


def host_text(linux_text):
    """The host's text of an error for the build under test, given Linux's."""
    return WINDOWS_TEXTS[linux_text] if windows() else linux_text


ALIAS_PREFIX = 'vz'
# The links short_root made in this process, for the session's end.
SHORT_ROOTS = set()


def short_root(root):
    """A short name under /tmp for a system's root (a link to it), so that
    its native names fit the tables' 60-character PATH and CLOGPATH fields
    wherever the test put the system."""
    root = os.path.abspath(str(root))
    alias = '/tmp/%s%s' % (ALIAS_PREFIX, hashlib.sha1(root.encode()).hexdigest()[:10])
    if os.path.realpath(alias) != os.path.realpath(root):
        if os.path.islink(alias):
            os.remove(alias)
        os.symlink(root, alias)
    SHORT_ROOTS.add(alias)
    return alias


def on_drive(root, text):
    """A DOS name given as if drive C: were the system's root ("C:\\AREA1\\")
    as the program must be given it: unchanged for the Linux build, which maps
    C: to the root (VADIZOD_DRIVE_C); the native name under the root for the
    Windows build, which uses drive letters as they stand. Blanks in front
    stay in front."""
    body = text.lstrip()
    if not windows() or body[:2].upper() != 'C:':
        return text
    return (text[:len(text) - len(body)] + native(short_root(root)) + '\\' +
            body[2:].lstrip('\\/'))


# ---------------------------------------------------------------- messages

def _fixed(text, width):
    if isinstance(text, str):
        text = text.encode('latin-1')
    text = text[:width - 1]
    return text + b'\0' * (width - len(text))


def message_header(from_='Sysop', to='All', subject='Hello',
                   date='19 Dec 26  05:30:00', times_read=0, dest_node=2,
                   orig_node=1, cost=0, orig_net=250, dest_net=250,
                   dest_zone=2, orig_zone=2, dest_point=0, orig_point=0,
                   reply_to=0, attribute=0x0100, next_reply=0):
    """The 190-byte header of an FTS-0001 stored message."""
    head = (_fixed(from_, 36) + _fixed(to, 36) + _fixed(subject, 72) +
            _fixed(date, 20))
    words = (times_read, dest_node, orig_node, cost, orig_net, dest_net,
             dest_zone, orig_zone, dest_point, orig_point, reply_to,
             attribute, next_reply)
    head += struct.pack('<13H', *[w & 0xFFFF for w in words])
    assert len(head) == 190
    return head


def stored_message(from_='Sysop', to='All', subject='Hello',
                   date='19 Dec 26  05:30:00', body=b'Hello there.\r', **kw):
    """A whole stored message: header, body text, one closing zero byte."""
    if isinstance(body, str):
        body = body.encode('latin-1')
    return message_header(from_, to, subject, date, **kw) + body + b'\0'


def parse_header(head):
    """The fields of a 190-byte header as a dict (names without the zeros)."""
    def text(b):
        return b.split(b'\0', 1)[0]
    words = struct.unpack('<13H', head[164:190])
    names = ('times_read', 'dest_node', 'orig_node', 'cost', 'orig_net',
             'dest_net', 'dest_zone', 'orig_zone', 'dest_point', 'orig_point',
             'reply_to', 'attribute', 'next_reply')
    out = dict(zip(names, words))
    out.update(from_=text(head[0:36]), to=text(head[36:72]),
               subject=text(head[72:144]), date=text(head[144:164]))
    return out


def write_msg(directory, name_or_number, data):
    """Writes a stored message; a number becomes "<n>.MSG"."""
    name = name_or_number
    if isinstance(name, int):
        name = '%d.MSG' % name
    path = os.path.join(str(directory), name)
    with open(path, 'wb') as f:
        f.write(data)
    return path


def expected_load(data, seenby=False):
    """(HEADER, BODY) that the L pass stores for the whole file `data`."""
    if data.endswith(b'\x1a'):
        data = data[:-1]
    head = data[:190]
    head = head + b' ' * (190 - len(head))
    body = data[190:]
    if not seenby:
        cut = body.find(b'SEEN-BY:')
        if cut >= 0:
            body = body[:cut]
    body = body.replace(b'\x8d\n', b'\r\n')
    return head, body


def msg_number(name):
    """The leading decimal number of a stored message's name (none gives 0)."""
    m = re.match(r'\d*', name)
    return int(m.group(0)) if m.group(0) else 0


def is_high_water_mark(number, data, seenby=False):
    """Whether the stored message numbered `number` is the tosser's
    high-water-mark message: only 1.MSG is."""
    body = expected_load(data, seenby)[1]
    return (number == 1 and b'to store the high water mark' in body and
            b'Ignore this message!' not in body)


# ---------------------------------------------------------------- tables

def find_ci(directory, name):
    """The entry of `directory` named `name` in any letter case, or None."""
    directory = str(directory)
    exact = os.path.join(directory, name)
    if os.path.exists(exact):
        return exact
    try:
        for entry in os.listdir(directory):
            if entry.lower() == name.lower():
                return os.path.join(directory, entry)
    except FileNotFoundError:
        pass
    return None


def _create_table(path, specs, rows):
    t = dbf.Table(str(path), specs, dbf_type='db3', codepage=CODEPAGE)
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    t.close()


def make_base(directory, records=()):
    """Creates MESSAGES.DBF/DBT in `directory` holding (header, body) pairs
    (bytes), written by python3-dbf; a third item True marks the record
    deleted. Returns the table file's path."""
    path = os.path.join(str(directory), 'MESSAGES')
    for old in ('MESSAGES.DBF', 'MESSAGES.DBT'):
        while find_ci(directory, old):
            os.remove(find_ci(directory, old))
    rows = []
    deleted = []
    for rec in records:
        head, body = rec[0], rec[1]
        deleted.append(len(rec) > 2 and rec[2])
        rows.append((head.decode(CODEPAGE), body.decode(CODEPAGE)))
    _create_table(path, 'HEADER C(190); BODY M', rows)
    if any(deleted):
        t = dbf.Table(path, codepage=CODEPAGE)
        t.open(dbf.READ_WRITE)
        for rec, flag in zip(t, deleted):
            if flag:
                dbf.delete(rec)
        t.close()
    # As a DOS volume holds them: MESSAGES.DBF with MESSAGES.DBT.
    for ext in ('dbf', 'dbt'):
        os.replace(path + '.' + ext, path + '.' + ext.upper())
    return path + '.DBF'


class _RawParser(dbfread.FieldParser):
    """Character and memo fields as their raw bytes, nothing stripped."""

    def parseC(self, field, data):
        return bytes(data)

    def parseM(self, field, data):
        index = self._parse_memo_index(data)
        memo = self.get_memo(index)
        return b'' if memo is None else bytes(memo)


def read_table(path, raw=True):
    """Records of a table via dbfread: list of dicts, deleted ones included
    with key '_deleted'. Text and memo fields are raw bytes when raw."""
    kwargs = dict(parserclass=_RawParser) if raw else dict(encoding='latin-1')
    table = dbfread.DBF(str(path), load=True, ignorecase=True, **kwargs)
    out = []
    for rec in table.records:
        d = dict(rec)
        d['_deleted'] = False
        out.append(d)
    for rec in table.deleted:
        d = dict(rec)
        d['_deleted'] = True
        out.append(d)
    return out


def read_table_dbf(path):
    """Records of a table via python3-dbf: list of dicts (field names upper
    case, text fields encoded back to bytes), '_deleted' flag added."""
    t = dbf.Table(str(path), codepage=CODEPAGE)
    t.open(dbf.READ_ONLY)
    try:
        out = []
        for rec in t:
            d = {}
            for name in t.field_names:
                v = rec[name]
                if isinstance(v, str):
                    v = v.encode(CODEPAGE)
                elif v is None:
                    v = b''
                d[name.upper()] = v
            d['_deleted'] = dbf.is_deleted(rec)
            out.append(d)
        return out
    finally:
        t.close()


def read_mem(path):
    """(name, kind, width, decimals, value, eof) of a one-value memory file."""
    data = open(path, 'rb').read()
    assert len(data) == 41, len(data)
    name = data[0:11].split(b'\0', 1)[0]
    return (name, data[11], data[16], data[17],
            struct.unpack('<d', data[32:40])[0], data[40])


# ---------------------------------------------------------------- system

def dos_path(name):
    return 'C:\\' + name.replace('/', '\\') + '\\'


SHORT_NATIVE = re.compile(r'^(\s*)C:\\tmp\\%s[0-9a-f]{10}' % ALIAS_PREFIX, re.I)


def relocate(root):
    """A copy of a system made for the Windows build: its tables' native
    names (area paths, the log) are made to name the copy, not the original."""
    here = native(short_root(root))
    for table, field in (('MSGDEF', 'PATH'), ('vorncfg', 'CLOGPATH')):
        path = find_ci(root, table + '.dbf')
        if path is None:
            continue
        try:
            t = dbf.Table(path, codepage=CODEPAGE)
            t.open(dbf.READ_WRITE)
        except Exception:
            continue  # a damaged table of a test: left as it is
        try:
            _move_texts(t, field, here)
        except Exception:
            pass  # damaged further on: what could be moved is
        finally:
            t.close()


def _move_texts(t, field, here):
    """Points the native names in field of the open table t at here."""
    names = [f for f in t.field_names if f.lower() == field.lower()]
    for rec in t if names else []:
        text = rec[names[0]]
        moved = SHORT_NATIVE.sub(lambda m: m.group(1) + here, text)
        if moved != text:
            with rec:
                rec[names[0]] = moved


class System:
    def __init__(self, root, areas, log_path):
        self.root = str(root)
        self.areas = areas
        self.log_path = log_path
        self.env = dict(os.environ)
        self.env['VADIZOD_DRIVE_C'] = self.root
        if windows():
            relocate(self.root)

    def dos(self, text):
        """A DOS name written as if C: were the root, as the program knows it
        (on_drive); bytes for bytes."""
        if isinstance(text, bytes):
            return on_drive(self.root, text.decode('latin-1')).encode('latin-1')
        return on_drive(self.root, text)

    def area_dir(self, i):
        return os.path.join(self.root, self.areas[i - 1]['dir'])

    def base_path(self, i):
        """The area's table file in whatever letter case it has."""
        return find_ci(self.area_dir(i), 'MESSAGES.DBF')

    def run(self, *args, timeout=60, input=None, env=None):
        e = dict(self.env)
        if env:
            e.update(env)
        for attempt in range(3):
            r = run_keeping_status(args, cwd=self.root, env=e, input=input,
                                   stdin=None if input is not None else subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=timeout)
            if not wine_did_not_start(r):
                return r
        return r

    def log_bytes(self):
        if not self.log_path or not os.path.exists(self.log_path):
            return b''
        return open(self.log_path, 'rb').read()

    def log_lines(self):
        data = self.log_bytes()
        lines = data.split(b'\r\n')
        if lines and lines[-1] == b'':
            lines.pop()
        return lines

    def log_texts(self):
        """The callers' texts of the log lines: marker + the rest after the
        node number ("* MSGLOAD Started loading at 05:30:02")."""
        out = []
        for line in self.log_lines():
            m = LOG_LINE.match(line)
            out.append(m.group(1) + m.group(3) if m else line)
        return out

    def read_base(self, i):
        return read_table(self.base_path(i))

    def read_base_dbf(self, i):
        return read_table_dbf(self.base_path(i))

    def msg_files(self, i):
        return sorted(e for e in os.listdir(self.area_dir(i))
                      if e.lower().endswith('.msg'))

    def write_msg(self, i, name_or_number, data):
        return write_msg(self.area_dir(i), name_or_number, data)

    def nummsgs(self):
        path = find_ci(self.root, 'NUMMSGS.MEM')
        return read_mem(path)[4] if path else None


def make_system(root, areas=({'name': 'AREA1'},), loglevel=0, logpath=None,
                create_log=True, netnode=True, config=True, msgdef=True):
    """Builds a system in `root` (created if missing).

    areas: dicts with name, desc, max (100), seenby (False), base (True);
      optional path (the PATH text as stored), dir (directory under root,
      default name), mkdir (True), deleted (mark the area record deleted).
    logpath: the CLOGPATH text; default "C:\\ACTIVITY.LOG" (the file
      <root>/ACTIVITY.LOG); "" leaves it empty.
    Names on drive C: (area paths, the log) are written as if C: were the
    root; the Windows build gets them as native names (on_drive).
    """
    root = str(root)
    os.makedirs(root, exist_ok=True)
    full = []
    for n, a in enumerate(areas, 1):
        a = dict(a)
        a.setdefault('name', 'AREA%d' % n)
        a.setdefault('desc', 'Area %d' % n)
        a.setdefault('max', 100)
        a.setdefault('seenby', False)
        a.setdefault('base', True)
        a.setdefault('dir', a['name'])
        a.setdefault('path', dos_path(a['dir']))
        a['path'] = on_drive(root, a['path'])
        a.setdefault('mkdir', True)
        full.append(a)

    log_file = None
    if logpath is None:
        logpath = 'C:\\ACTIVITY.LOG'
        log_file = os.path.join(root, 'ACTIVITY.LOG')
    elif logpath.upper().startswith('C:\\'):
        log_file = os.path.join(root, logpath[3:].replace('\\', '/'))
    elif logpath:
        log_file = os.path.join(root, logpath)
    if create_log and log_file:
        open(log_file, 'ab').close()
    logpath = on_drive(root, logpath)

    if config:
        level_spec = ('N(3,0)' if float(loglevel) == int(loglevel)
                      else 'N(5,1)')
        _create_table(os.path.join(root, 'vorncfg'),
                      'CSYSNAME C(40); CLOGPATH C(60); CLOGLEVEL ' + level_spec + '; '
                      'CSYSOP C(30); NMAXNODE N(3,0)',
                      [('Black-box test system', logpath, loglevel,
                        'Sysop', 4)])
    if msgdef:
        _create_table(os.path.join(root, 'MSGDEF'),
                      'PATH C(60); MSGDESC C(40); MAXMSGS N(5,0)',
                      [(a['path'], a['desc'], a['max']) for a in full])
        if any(a.get('deleted') for a in full):
            t = dbf.Table(os.path.join(root, 'MSGDEF'), codepage=CODEPAGE)
            t.open(dbf.READ_WRITE)
            for rec, a in zip(t, full):
                if a.get('deleted'):
                    dbf.delete(rec)
            t.close()
    if netnode:
        _create_table(os.path.join(root, 'NETNODE'),
                      'NETNAME C(40); ONOROFF L; CHAT L; IWROTE L; NETTIME C(8)',
                      [(' ' * 40, False, False, False, '')] * 10)

    for a in full:
        d = os.path.join(root, a['dir'])
        if a['mkdir']:
            os.makedirs(d, exist_ok=True)
            if a['seenby']:
                open(os.path.join(d, 'SEENBY'), 'wb').close()
            if a['base']:
                make_base(d)
    return System(root, full, log_file)


# ------------------------------------------------------------ another user

NOBODY = 65534


class Unprivileged:
    """A system in a directory that the user nobody can reach (a clone in a
    private folder cannot be), with a copy of the program inside it, run as
    nobody when the tests run as root (else as the tests' own user), so that
    files the program may not open, write or erase in are what they are
    for a sysop's nightly user:

        with sysbuild.Unprivileged('vadizod_x_', areas=[...]) as (sy, run):
            os.chmod(sy.area_dir(1), 0o555)
            r = run('LR')
    """

    def __init__(self, prefix, **kw):
        self.prefix = prefix
        self.kw = kw

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix=self.prefix)
        sy = make_system(self.root, **self.kw)
        program = os.path.join(self.root, 'bin', 'vadizod')
        os.makedirs(os.path.dirname(program))
        shutil.copy(globals()['program'](), program)
        os.chmod(os.path.dirname(program), 0o755)
        os.chmod(program, 0o755)
        self.sy = sy

        def run(*args):
            self._give_away()

            def drop():
                if os.geteuid() == 0:
                    os.setgroups([])
                    os.setgid(NOBODY)
                    os.setuid(NOBODY)
            return subprocess.run([program] + [str(a) for a in args], cwd=self.root, env=sy.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, preexec_fn=drop, timeout=60)
        return sy, run

    def _give_away(self):
        if os.geteuid() == 0:
            for d, _, names in os.walk(self.root):
                for p in [d] + [os.path.join(d, n) for n in names]:
                    os.chown(p, NOBODY, NOBODY, follow_symlinks=False)
        os.chmod(self.root, 0o755)

    def __exit__(self, *exc):
        for d, dirs, _ in os.walk(self.root):
            for n in dirs:
                os.chmod(os.path.join(d, n), 0o755)
        shutil.rmtree(self.root, ignore_errors=True)


# ---------------------------------------------------------------- passes

PASS_MARKS = (
    (b'* MSGLOAD Started deleting *.Msg\'s at ', 'D'),
    (b'* MSGLOAD Started loading at ', 'L'),
    (b'* RENUM Started renumbering at ', 'R'),
)


def passes_run(system):
    """The passes of the runs so far, in log order: e.g. "DL"."""
    out = ''
    for text in system.log_texts():
        for mark, letter in PASS_MARKS:
            if text.startswith(mark):
                out += letter
    return out


def transcript_lines(stdout):
    """The screen transcript as stripped text lines."""
    return [l.strip() for l in stdout.replace(b'\r', b'').split(b'\n')]


def check_table_files(dbf_path):
    """The layout rules every table the program writes keeps: exact record
    count, one 1Ah after the last record, memo next-free = size / 512."""
    data = open(dbf_path, 'rb').read()
    count = struct.unpack('<I', data[4:8])[0]
    header_len, record_len = struct.unpack('<HH', data[8:12])
    assert data[0] == 0x83, hex(data[0])
    assert len(data) == header_len + count * record_len + 1, (len(data), count)
    assert data[-1] == 0x1A
    base = os.path.splitext(dbf_path)[0]
    memo = find_ci(os.path.dirname(dbf_path), os.path.basename(base) + '.DBT')
    m = open(memo, 'rb').read()
    assert len(m) % 512 == 0, len(m)
    assert struct.unpack('<I', m[0:4])[0] == len(m) // 512
    return count
