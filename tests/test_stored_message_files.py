"""Which files are stored messages, and how they are read: a stored message is
one regular file of the area's directory, named there, not larger than 16 MB.
Names that lead elsewhere, symbolic links and huge files are neither loaded
nor erased; memory that runs out ends the run with the standard error report,
never with an abort."""

import os
import resource
import shutil
import struct
import subprocess
import tempfile

import pytest

import sysbuild
from sysbuild import check_table_files, expected_load, stored_message

LARGEST = 16 << 20
ONE = stored_message(subject='ONE', body=b'A message of the area.\r')


def _loaded(sy, i):
    return [(r['HEADER'], r['BODY']) for r in sy.read_base(i)]


def _loaded_raw(sy, i):
    """As _loaded, read straight from the files: dbfread takes minutes over a
    memo of megabytes."""
    path = sy.base_path(i)
    data = open(path, 'rb').read()
    memo = open(sysbuild.find_ci(sy.area_dir(i), 'MESSAGES.DBT'), 'rb').read()
    count = struct.unpack('<I', data[4:8])[0]
    header_len, record_len = struct.unpack('<HH', data[8:12])
    assert data[32:43].rstrip(b'\0') == b'HEADER' and data[64:75].rstrip(b'\0') == b'BODY'
    out = []
    for n in range(count):
        rec = data[header_len + n * record_len:header_len + (n + 1) * record_len]
        pointer = rec[191:201].strip()
        body = b''
        if pointer:
            at = int(pointer) * 512
            body = memo[at:memo.index(b'\x1a\x1a', at)]
        out.append((rec[1:191], body))
    return out


def _run_ok(sy, word):
    r = sy.run(word)
    assert r.returncode == 0, r.stderr
    return r


# ------------------------------------------------------------ names and links

def _outside(sy):
    """A private file outside the area, and names in the area that lead to it."""
    private = os.path.join(sy.root, 'PRIVATE')
    os.makedirs(private)
    secret = stored_message(subject='PRIVATE', body=b'Not for the message base.\r')
    open(os.path.join(private, 'notes.msg'), 'wb').write(secret)
    d = sy.area_dir(1)
    # The first name leads out of the area once its backslashes separate.
    open(os.path.join(d, 'SUB\\..\\..\\PRIVATE\\notes.msg'), 'wb').write(b'bait')
    open(os.path.join(d, '2\\..\\1.msg'), 'wb').write(b'bait')
    os.symlink(os.path.join(private, 'notes.msg'), os.path.join(d, '3.MSG'))
    os.symlink('/etc/hostname', os.path.join(d, '4.MSG'))
    os.symlink('/proc/self/environ', os.path.join(d, '5.MSG'))
    return secret


@sysbuild.linux_only('file names that hold backslashes and symbolic links exist on the Linux side only; wine shows them to a Windows program as other names and as the files they lead to')
@pytest.mark.parametrize('word', ['L', 'D'])
def test_names_that_lead_out_of_the_area_and_links(make_system, word):
    """Only 1.MSG is a stored message: the other names and the links are
    neither loaded nor erased, and the private file stays."""
    sy = make_system(areas=[dict(name='AREA1')])
    secret = _outside(sy)
    sy.write_msg(1, 1, ONE)
    before = sorted(os.listdir(sy.area_dir(1)))
    _run_ok(sy, word)
    assert _loaded(sy, 1) == ([expected_load(ONE)] if word == 'L' else [])
    assert sorted(os.listdir(sy.area_dir(1))) == sorted(set(before) - {'1.MSG'})
    assert open(os.path.join(sy.root, 'PRIVATE', 'notes.msg'), 'rb').read() == secret
    for name in ('3.MSG', '4.MSG', '5.MSG'):
        assert os.path.islink(os.path.join(sy.area_dir(1), name))


@sysbuild.linux_only('file names that hold backslashes and symbolic links exist on the Linux side only; wine shows them to a Windows program as other names and as the files they lead to')
def test_a_message_swapped_for_a_link_after_listing_is_not_followed(make_system, tmp_path):
    """Many messages, the last one replaced by a link to a file outside the
    area while the pass loads the others: the link is not read."""
    sy = make_system(areas=[dict(name='AREA1')])
    d = sy.area_dir(1)
    outside = tmp_path / 'outside.txt'
    outside.write_bytes(stored_message(subject='OUTSIDE'))
    for n in range(1, 3001):
        sy.write_msg(1, n, stored_message(subject='M%d' % n))
    proc = subprocess.Popen(sysbuild.command('L'), cwd=sy.root, env=sy.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    last = os.path.join(d, '3000.MSG')
    # Swapped once the pass has begun erasing, that is after its listing.
    while os.path.exists(os.path.join(d, '1.MSG')) and proc.poll() is None:
        pass
    os.replace(last, last + '.away')
    os.symlink(str(outside), last)
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    subjects = [sysbuild.parse_header(h)['subject'] for h, _ in _loaded(sy, 1)]
    assert b'OUTSIDE' not in subjects
    assert os.path.islink(last)


# ------------------------------------------------------------ erasing

def _run_unprivileged(sy, word):
    """A run as a user without root's rights over files: nobody when the tests
    run as root, else the tests' own user. Nobody runs a copy of the program
    in a folder of its own: the build may lie in a folder only root can
    enter (a clone under /root)."""
    def drop():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
    command = sysbuild.command(word)
    reachable = None
    if os.geteuid() == 0:
        reachable = tempfile.mkdtemp(prefix='vadizod_program_')
        os.chmod(reachable, 0o755)
        command[0] = shutil.copy(sysbuild.program(), os.path.join(reachable, 'vadizod'))
    try:
        return subprocess.run(command, cwd=sy.root, env=sy.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=drop, timeout=60)
    finally:
        if reachable:
            shutil.rmtree(reachable)


@sysbuild.linux_only('runs the program as another user; wine runs a prefix for its owner only')
def test_area_whose_messages_cannot_be_erased_loads_none(tmp_path):
    """A directory that does not let the program erase: its stored messages
    stay unloaded, night after night, with one log line each run; the other
    areas are loaded."""
    root = tempfile.mkdtemp(prefix='vadizod_erase_')  # reachable by nobody
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA1'), dict(name='AREA2')])
        for n in (1, 2):
            sy.write_msg(1, n, stored_message(subject='KEPT%d' % n))
        sy.write_msg(2, 1, ONE)
        if os.geteuid() == 0:
            for d, _, names in os.walk(root):
                for p in [d] + [os.path.join(d, n) for n in names]:
                    os.chown(p, 65534, 65534)
        os.chmod(root, 0o755)
        os.chmod(sy.area_dir(1), 0o555)
        for night in (1, 2):
            r = _run_unprivileged(sy, 'L')
            assert r.returncode == 0, r.stderr
            assert _loaded(sy, 1) == []
            assert sy.msg_files(1) == ['1.MSG', '2.MSG']
            assert _loaded(sy, 2) == [expected_load(ONE)] and sy.msg_files(2) == []
            lines = [t for t in sy.log_texts() if b'cannot be erased' in t]
            assert lines == [b'* MSGLOAD Not loaded, the stored messages cannot be erased: '
                             b'C:\\AREA1\\'] * night
        assert sy.nummsgs() == 1.0
    finally:
        os.chmod(os.path.join(root, 'AREA1'), 0o755)
        shutil.rmtree(root)


# ------------------------------------------------------------ size bound

@pytest.mark.parametrize('size', [LARGEST + 1, 30 << 30])
def test_message_larger_than_the_bound_stays_with_one_log_line(make_system, size):
    """A sparse file over 16 MB (30 GB once): not loaded, one log line naming
    it, the other messages of the run loaded."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    huge = os.path.join(sy.area_dir(1), '5.MSG')
    with open(huge, 'wb') as f:
        f.write(stored_message(subject='HUGE'))
        f.truncate(size)
    sy.write_msg(1, 6, ONE)
    sy.write_msg(2, 1, ONE)
    _run_ok(sy, 'L')
    assert _loaded(sy, 1) == [expected_load(ONE)]
    assert _loaded(sy, 2) == [expected_load(ONE)]
    assert sy.msg_files(1) == ['5.MSG'] and os.path.getsize(huge) == size
    lines = [t for t in sy.log_texts() if b'5.MSG' in t]
    assert lines == [b'* MSGLOAD Not loaded, larger than 16 MB: ' + sy.dos(b'C:\\AREA1\\') + b'5.MSG']


def test_message_of_exactly_the_bound_is_loaded(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    data = stored_message(subject='BIG', body=b'')
    data += (b'Line of a big message.\r' * (LARGEST // 23))[:LARGEST - len(data)]
    assert len(data) == LARGEST
    sy.write_msg(1, 1, data)
    _run_ok(sy, 'L')
    assert _loaded_raw(sy, 1) == [expected_load(data)]
    assert sy.msg_files(1) == []
    check_table_files(sy.base_path(1))


# ------------------------------------------------------------ held by a writer

HIGH_WATER = stored_message(subject='HWM', body=b'Used to store the high water mark.\r')


@pytest.mark.skipif(not sysbuild.windows() or not os.environ.get('VADIZOD_HOLD_OPEN'),
                    reason='Windows build only: a program there may hold a file open without '
                           'sharing its deletion, which refuses the loader\'s open')
def test_message_held_open_by_a_writer_stays_for_the_next_pass(make_system, tmp_path):
    """A stored message that another program holds open without sharing its
    deletion (a mailer still writing it) is not read: it stays a file, whole,
    and the next pass loads it; the other messages of the group are loaded
    and erased, the high-water-mark message erased unloaded, the base whole."""
    sy = make_system(areas=[dict(name='AREA1')])
    messages = {n: stored_message(subject='M%d' % n, body=b'Body %d.\r' % n) for n in (2, 3, 4)}
    for n, data in messages.items():
        sy.write_msg(1, n, data)
    sy.write_msg(1, 1, HIGH_WATER)
    held = os.path.join(sy.area_dir(1), '3.MSG')
    release = str(tmp_path / 'release')
    wine = os.environ.get('WINELOADER') or shutil.which('wine') or 'wine'
    holder = subprocess.Popen([wine, os.environ['VADIZOD_HOLD_OPEN'], sysbuild.windows_path(held),
                               sysbuild.windows_path(release)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline().strip() == b'held'
        _run_ok(sy, 'L')
        assert sy.msg_files(1) == ['3.MSG']
        assert open(held, 'rb').read() == messages[3]
        assert _loaded(sy, 1) == [expected_load(messages[2]), expected_load(messages[4])]
        assert [(r['HEADER'], r['BODY']) for r in sy.read_base_dbf(1)] == \
            [expected_load(messages[n]) for n in (2, 4)]
        check_table_files(sy.base_path(1))
    finally:
        open(release, 'wb').close()
        holder.wait(timeout=60)
    _run_ok(sy, 'L')
    assert sy.msg_files(1) == []
    assert _loaded(sy, 1) == [expected_load(messages[n]) for n in (2, 4, 3)]
    check_table_files(sy.base_path(1))


# ------------------------------------------------------------ memory

def _sanitized(path):
    with open(path, 'rb') as f:
        return b'__asan_init' in f.read()


@sysbuild.linux_only('limits the address space of the program, which wine itself needs more of')
def test_memory_that_runs_out_ends_with_the_error_report(make_system):
    """Runs with less and less address space: each ends normally or with the
    standard error report "Memory low", never by a signal, and the stored
    message is either loaded and erased or still there."""
    if _sanitized(sysbuild.program()):
        pytest.skip('the sanitizers reserve more address space than any limit here')
    data = stored_message(subject='FOUR', body=b'Four megabytes of text.\r' * ((4 << 20) // 24))
    reports = 0
    for megabytes in range(8, 48, 2):
        sy = make_system(areas=[dict(name='AREA1')])
        sy.write_msg(1, 1, data)
        limit = megabytes << 20

        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        r = subprocess.run(sysbuild.command('L'), cwd=sy.root, env=sy.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=cap, timeout=60)
        if _loader_gave_up(r):
            continue  # below what the loader needs for this build the program never starts
        assert r.returncode in (0, 1), (megabytes, r.returncode, r.stderr)
        if r.returncode == 1:
            reports += 1
            assert r.stderr.startswith(b'\r\nError BASE/2009  Memory low'), r.stderr
            assert sy.msg_files(1) == ['1.MSG']
            assert _loaded_raw(sy, 1) in ([], [expected_load(data)])
        else:
            assert sy.msg_files(1) == [] and _loaded_raw(sy, 1) == [expected_load(data)]
    assert reports > 0


def _run_capped(sy, limit):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run(sysbuild.command('L'), cwd=sy.root, env=sy.env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=cap, timeout=60)


def _loader_gave_up(r):
    # Below some limit the program is never started: the system's loader
    # cannot map the libraries, with status 127 and its own words.
    return r.returncode == 127 and b'vadizod' not in r.stdout and (
        b'shared libraries' in r.stderr or b'cannot allocate' in r.stderr or not r.stderr)


@sysbuild.linux_only('limits the address space of the program, which wine itself needs more of')
def test_memory_too_short_to_start_ends_with_the_error_report(make_system):
    """From the lowest address-space limit at which the program starts, in
    steps of 16 KB over the next 1.5 MB, where the start-up itself, the
    reserve of the report and the exception the runtime makes all run out:
    every run ends normally or with "Memory low" and status 1, never by a
    signal or "terminate called"."""
    if _sanitized(sysbuild.program()):
        pytest.skip('the sanitizers reserve more address space than any limit here')
    sy = make_system(areas=[dict(name='AREA1')])
    data = stored_message(subject='SMALL', body=b'A line of text.\r' * 2000)
    low, high = 1 << 20, 64 << 20  # the loader fails at low, the program runs at high
    assert not _loader_gave_up(_run_capped(sy, high))
    while high - low > 16 << 10:
        middle = (low + high) // 2
        if _loader_gave_up(_run_capped(sy, middle)):
            low = middle
        else:
            high = middle
    outcomes = set()
    for limit in range(high, high + (3 << 19), 16 << 10):
        sy.write_msg(1, 1, data)
        r = _run_capped(sy, limit)
        if _loader_gave_up(r):
            continue  # the loader's own limits are not quite monotonic
        assert r.returncode in (0, 1), (limit, r.returncode, r.stderr)
        assert b'terminate called' not in r.stderr, (limit, r.stderr)
        if r.returncode == 1:
            assert r.stderr.startswith(b'\r\nError BASE/2009  Memory low'), (limit, r.stderr)
        outcomes.add(r.returncode)
    assert outcomes == {0, 1}


# ------------------------------------------------------------ names Windows cannot open

# Names a Linux side writes that Windows cannot open as themselves: devices'
# names (with any extension), a final dot or blank (Windows drops it, and
# opens another file), characters its names forbid or its code page cannot
# spell.
UNOPENABLE = [b'CON.MSG', b'NUL.MSG', b'AUX.MSG', b'COM1.MSG', b'LPT1.MSG', b'PRN.MSG',
              b'con.msg.MSG', b'7.MSG.', b'8.MSG ', '\U0001F600.MSG'.encode(), b'x\x01y.MSG',
              b'*.MSG', b'?.MSG', b'q"z.MSG', b'lt<gt>.MSG', b'p|q.MSG']


@pytest.mark.skipif(not sysbuild.windows(), reason='Windows build only: the names are its own')
def test_names_windows_cannot_open_stay_and_are_named_once_per_run(make_system):
    """Each stays where it is, whole, and is named once per run; no device
    is opened and no other file read in its place: 7.MSG and 8.MSG beside
    7.MSG. and 8.MSG  are loaded once each."""
    sy = make_system(areas=[dict(name='AREA1')])
    d = sy.area_dir(1)
    for i, name in enumerate(UNOPENABLE):
        with open(os.path.join(os.fsencode(d), name), 'wb') as f:
            f.write(stored_message(subject='Odd %d' % i))
    sy.write_msg(1, 7, stored_message(subject='Seven'))
    sy.write_msg(1, 8, stored_message(subject='Eight'))
    _run_ok(sy, 'L')
    assert _loaded(sy, 1) == [expected_load(stored_message(subject=s)) for s in ('Seven', 'Eight')]
    assert set(UNOPENABLE) <= set(os.listdir(os.fsencode(d)))
    assert not [n for n in os.listdir(os.fsencode(d)) if n in (b'7.MSG', b'8.MSG')]
    lines = [t for t in sy.log_texts() if b'cannot open it by its name' in t]
    assert len(lines) == len(UNOPENABLE) == len(set(lines))
    assert all(t.startswith(b'* MSGLOAD Not loaded, this host cannot open it by its name: ' +
                            sy.dos(b'C:\\AREA1\\')) for t in lines)
    # The preview says the same: D would erase none of them, L load none.
    preview = sy.run('--dry-run', 'DL')
    assert preview.stdout.count(b'stays unloaded: unopenable') == len(UNOPENABLE)
    assert b'D: would erase 0 stored messages' in preview.stdout, preview.stdout
    # The check names each, opening none.
    check = sy.run('--check')
    assert check.returncode == 4
    assert check.stdout.count(b'this host cannot open it by its name') == len(UNOPENABLE)
    # A run with D and L names each once, by the D pass, and erases none.
    _run_ok(sy, 'DL')
    lines = [t for t in sy.log_texts() if b'cannot open it by its name' in t][len(lines):]
    assert len(lines) == len(UNOPENABLE)
    assert all(t.startswith(b'* MSGKILL Not erased') for t in lines)
    for i, name in enumerate(UNOPENABLE):
        assert open(os.path.join(os.fsencode(d), name), 'rb').read() == \
            stored_message(subject='Odd %d' % i)
