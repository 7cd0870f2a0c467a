"""Nodes on several machines: the system directory served by a private Samba
server on the loopback address, and a node on another machine played by
Debian's smbclient, whose byte-range locks travel through the server.

smbclient's `lock` and `unlock` commands take POSIX-style locks through the
SMB1 UNIX extensions (its `posix` command negotiates them), so client and
server speak NT1 here; Samba maps the lock to a lock on the served file,
which VADIZOD on the server sees and keeps to, and refuses the client a lock
that VADIZOD's locks conflict with.

1. The client locks record 10 of NETNODE.dbf (byte 1,000,000,010), the
   activity log's lock. VADIZOD on the server side loads the area, then
   waits for the log's lock: nothing is logged while the client holds it, and
   the wait line of the minute comes first in the log once the client lets go.
2. While VADIZOD has MSGDEF.dbf open shared, the client's write lock on its
   share byte (2,000,000,002, an exclusive open of a DOS or Windows node) is
   refused; once VADIZOD has ended, it is granted.

Needs smbd, smbpasswd and smbclient, and root (smbd runs as root and serves
the share as root); skipped otherwise. About 65 seconds: the wait line of a
record lock comes after a minute."""

import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time

import pytest

import sysbuild

import foreign_writer as fw
from sysbuild import find_ci, command, program, stored_message

F_OFD_GETLK = 36
LOG_LOCK_BYTE = fw.LOCK_BASE + 10
PASSWORD = 'node-on-another-machine'

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0 or not all(shutil.which(t) for t in ('smbd', 'smbpasswd', 'smbclient', 'stdbuf')),
    reason='needs root and Debian\'s samba and smbclient')


def lock_seen(path, byte, write=True):
    """The lock another open holds on the byte, as the server's kernel sees
    it: 'write', 'read' or None."""
    fd = os.open(path, os.O_RDWR)
    try:
        probe = struct.pack('hhqqi', fw.fcntl.F_WRLCK if write else fw.fcntl.F_RDLCK, 0, byte, 1, 0)
        answer = fw.fcntl.fcntl(fd, F_OFD_GETLK, probe + b'\0' * 4)
    finally:
        os.close(fd)
    kind = struct.unpack('hhqqi', answer[:struct.calcsize('hhqqi')])[0]
    return {fw.fcntl.F_WRLCK: 'write', fw.fcntl.F_RDLCK: 'read'}.get(kind)


def until(condition, limit, what):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, 'timed out waiting for ' + what
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class SambaServer:
    """smbd on 127.0.0.1 and a free port, with its own configuration and
    state folders, serving `path` as share "sys" to the user root."""

    def __init__(self, path, state):
        self.port = free_port()
        self.state = str(state)
        for d in ('private', 'lock', 'state', 'cache', 'pid', 'ncalrpc', 'binddns'):
            os.makedirs(os.path.join(self.state, d))
        self.conf = os.path.join(self.state, 'smb.conf')
        s = self.state
        with open(self.conf, 'w') as f:
            f.write(f'''[global]
  netbios name = VADIZODTEST
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = {self.port}
  disable netbios = yes
  server min protocol = NT1
  smb1 unix extensions = yes
  passdb backend = tdbsam:{s}/private/passdb.tdb
  private dir = {s}/private
  lock directory = {s}/lock
  state directory = {s}/state
  cache directory = {s}/cache
  pid directory = {s}/pid
  ncalrpc dir = {s}/ncalrpc
  binddns dir = {s}/binddns
  log file = {s}/log.smbd
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[sys]
  path = {path}
  read only = no
  # as the README asks of a system's share: locks to POSIX locks, no
  # client-side caching of the tables
  posix locking = yes
  oplocks = no
  level2 oplocks = no
  kernel oplocks = no
  # a lock that conflicts is refused at once rather than queued
  blocking locks = no
''')
        r = subprocess.run(['smbpasswd', '-c', self.conf, '-s', '-a', 'root'],
                           input='%s\n%s\n' % (PASSWORD, PASSWORD), text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        assert r.returncode == 0, r.stdout
        self.proc = subprocess.Popen(['smbd', '--foreground', '--no-process-group', '-s', self.conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        until(self.listening, 20, 'smbd to listen')

    def listening(self):
        assert self.proc.poll() is None, open(os.path.join(self.state, 'log.smbd')).read()[-2000:]
        with socket.socket() as s:
            return s.connect_ex(('127.0.0.1', self.port)) == 0

    def stop(self):
        # smbd and the children it forked for the connections: its own session
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=10)


class SmbClient:
    """smbclient connected to the share, driven one command at a time. Read
    from a pipe, it takes a command when its input becomes readable, so a
    command sent together with the one before could wait unread: each
    command is sent alone, and an empty line (which it skips) nudges it while
    the answer is awaited. A lock that is granted has no answer of its own,
    so a `pwd` after it marks its end."""

    def __init__(self, server):
        self.proc = subprocess.Popen(
            ['stdbuf', '-oL', 'smbclient', '//127.0.0.1/sys', '-p', str(server.port),
             '-U', 'root%' + PASSWORD, '-m', 'NT1', '--option=client min protocol=NT1', '-t', '10'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            bufsize=1, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.command('posix', 'Server supports CIFS capabilities')

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip('\n'))
        self.lines.put(None)

    def send(self, text):
        self.proc.stdin.write(text + '\n')
        self.proc.stdin.flush()

    def command(self, command, answer, limit=20):
        """Sends the command; returns the lines up to the one holding answer."""
        self.send(command)
        seen = []
        deadline = time.monotonic() + limit
        while True:
            assert time.monotonic() < deadline, 'no answer to %r: %r' % (command, seen)
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                self.send('')
                continue
            assert line is not None, 'smbclient ended: %r' % seen
            seen.append(line)
            if answer in line:
                return seen

    def open(self, name):
        return int(self.command('open ' + name, 'fnum')[-1].split()[-1])

    def lock(self, fnum, byte, write):
        """Asks for a lock of one byte: True when the server grants it, False
        when it refuses it (the status in self.refusal)."""
        self.send('lock %d %s %x 1' % (fnum, 'w' if write else 'r', byte))
        time.sleep(0.2)
        answers = self.command('pwd', 'Current directory is')
        failed = [line for line in answers if 'lock failed' in line]
        if failed:
            self.refusal = failed[0].split(': ', 1)[1].strip()
        return not failed

    def unlock(self, fnum, byte):
        self.send('unlock %d %x 1' % (fnum, byte))
        time.sleep(0.2)
        answers = self.command('pwd', 'Current directory is')
        assert not [line for line in answers if 'failed' in line], answers

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.send('quit')
                self.proc.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)


@pytest.fixture
def share(make_system, tmp_path):
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message(subject='Through the file server', body=b'Hello\r'))
    server = SambaServer(sy.root, tmp_path / 'samba')
    clients = []

    def client():
        clients.append(SmbClient(server))
        return clients[-1]
    try:
        yield sy, client
    finally:
        for c in clients:
            c.quit()
        server.stop()


@sysbuild.linux_only('the node on the file server is the Linux build, its drive mapped to the share\'s folder')
def test_locks_through_the_file_server(share):
    sy, connect = share
    node = connect()
    netnode = find_ci(sy.root, 'NETNODE.DBF')
    msgdef = find_ci(sy.root, 'MSGDEF.DBF')
    started = time.monotonic()

    # 1. the client holds the activity log's lock, record 10 of NETNODE
    log_lock = node.open(os.path.basename(netnode))
    assert node.lock(log_lock, LOG_LOCK_BYTE, True)
    assert lock_seen(netnode, LOG_LOCK_BYTE) == 'write'  # seen on the server
    run = subprocess.Popen(command(), cwd=sy.root, env=sy.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run_started = time.monotonic()
    try:
        # the area is loaded; the pass's first log line waits for the lock
        until(lambda: sy.msg_files(1) == [], 30, 'the load')
        assert len(sy.read_base(1)) == 1

        # 2. VADIZOD has MSGDEF open shared: an exclusive open's write lock on
        # the share byte is refused to the client
        assert lock_seen(msgdef, fw.SHARE_BYTE) == 'read'
        areas = node.open(os.path.basename(msgdef))
        assert not node.lock(areas, fw.SHARE_BYTE, True)
        refusal = node.refusal
        assert refusal in ('NT_STATUS_FILE_LOCK_CONFLICT', 'NT_STATUS_LOCK_NOT_GRANTED'), refusal

        # past the minute mark of the record lock's wait, still waiting
        time.sleep(max(0.0, run_started + 62 - time.monotonic()))
        assert run.poll() is None, run.communicate()
        assert sy.log_lines() == []
        released = time.monotonic()
        held = released - run_started
        node.unlock(log_lock, LOG_LOCK_BYTE)
        out, err = run.communicate(timeout=30)
        went_on = time.monotonic() - released
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 0, err
    assert b'End run VADIZOD' in out
    texts = sy.log_texts()
    assert texts[0].strip() == b'1# Min to lock A RECORD', texts
    assert texts[1].startswith(b'* MSGLOAD Loaded '), texts
    assert texts[2].startswith(b'* MSGLOAD Started loading at '), texts

    # VADIZOD's tables are closed: the exclusive open's lock is granted now
    assert node.lock(areas, fw.SHARE_BYTE, True)
    node.unlock(areas, fw.SHARE_BYTE)
    print('\nSamba share test: client held record 10 for %.1f s; VADIZOD waited, wrote "%s" '
          'first and ended %.2f s after the client let go; the client\'s write lock on '
          'MSGDEF\'s share byte was refused (%s) while VADIZOD ran and granted after; %.1f s '
          'in all' % (held, texts[0].strip().decode(), went_on, refusal,
                       time.monotonic() - started))
