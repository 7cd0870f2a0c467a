"""The exit statuses, one case or more for each, as the manual page and the
README list them: 0 a normal end; 1 the error report on standard error (a
missing or damaged table included); 2 no configuration table, a word
without any of L, R, M, D, or a refused option; 3 the fatal table error
"Unable to open"; 4 a check that found something; 128 + n a stop by signal
n. The lists in the manual page and the README are checked
against the statuses these cases end with.

Status 3 is the end of DBF_ERR, which no open of this program reaches (every
open waits while a table is held, and a missing or damaged table gives the
error report); the engine test TableOpenTest.FatalTableErrorLogsAndEnds
checks that end and its status."""

import os
import re
import subprocess
import time

import pytest

import foreign_writer as fw
import sysbuild
from sysbuild import stored_message

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


def _missing(name):
    def spoil(sy):
        os.remove(os.path.join(sy.root, name))
    return spoil


def _damaged_msgdef(sy):
    # a record count far past the file's end
    with open(os.path.join(sy.root, 'MSGDEF.dbf'), 'r+b') as f:
        f.seek(4)
        f.write(b'\xff\xff\x00\x00')


def _damaged_memo(sy):
    # the base's memo file cut to nothing: no block 0
    open(os.path.join(sy.area_dir(1), 'MESSAGES.DBT'), 'wb').close()


def _nothing(sy):
    pass


def _memory_file_folder(sy):
    # a folder where the memory file is to be replaced: it stays, and the run
    # ends with the error report on either build
    os.mkdir(os.path.join(sy.root, 'NUMMSGS.MEM'))


# (case, what is done to a fresh system, the word, status, a text of the
# screen, a text of the standard error stream)
CASES = [
    ('normal end', _nothing, 'L', 0, b'End run VADIZOD', b''),
    ('no word', _nothing, None, 0, b'End run VADIZOD', b''),
    ('help', _nothing, '--help', 0, b'MSGDEF.dbf', b''),
    ('version', _nothing, '--version', 0, b'vadizod ', b''),
    ('MSGDEF.dbf missing', _missing('MSGDEF.dbf'), 'L', 1, b'', b'Error DBF/1001  Open error'),
    ('NETNODE.dbf missing', _missing('NETNODE.dbf'), 'L', 1, b'', b'Error DBF/1001  Open error'),
    ('MSGDEF.dbf damaged', _damaged_msgdef, 'L', 1, b'', b'Error DBF/1012  Corruption detected'),
    ('memo file damaged', _damaged_memo, 'L', 1, b'', b'Error DBF/1012  Corruption detected'),
    ('NUMMSGS.MEM a folder', _memory_file_folder, 'L', 1, b'', b'Error BASE/2006  Create error'),
    ('vorncfg.dbf missing', _missing('vorncfg.dbf'), 'L', 2,
     b'Please run VIZEVIRU and edit your config file.', b''),
    ('word without L R M D', _nothing, 'X', 2, b'Illegial Parameter', b''),
    ('question mark', _nothing, '?', 2, b'Legal params are L,R,M,D', b''),
    ('refused option', _nothing, '--load', 2, b'', b'vadizod: unknown option: --load'),
    ('check found something', _missing('NETNODE.dbf'), '--check', 4,
     b'Checked the system and 1 area: 1 finding', b''),
    ('check found nothing', _nothing, '--check', 0, b'Checked the system and 1 area: no finding',
     b''),
]


@pytest.mark.parametrize('spoil,word,status,screen,error', [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_status(make_system, spoil, word, status, screen, error):
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message(subject='KEPT'))
    spoil(sy)
    r = sy.run(*([word] if word else []))
    assert r.returncode == status, (r.stdout, r.stderr)
    assert screen in r.stdout
    if error.startswith(b'vadizod:'):
        assert r.stderr.startswith(error), r.stderr  # the refusal, then the usage
    elif error:
        assert r.stderr.startswith(b'\r\n' + error), r.stderr
    else:
        assert r.stderr == b''
    if spoil is _memory_file_folder:
        assert os.path.isdir(os.path.join(sy.root, 'NUMMSGS.MEM'))
        assert [n for n in os.listdir(sy.root) if n.upper().startswith('NUMMSGS')] == [
            'NUMMSGS.MEM']
    if status != 0:
        # the stored message is still there, or it is in the base (the
        # missing node table stops the run at the pass's first log line,
        # after the load)
        base = sysbuild.find_ci(sy.area_dir(1), 'MESSAGES.DBF')
        loaded = [r['HEADER'] for r in sysbuild.read_table(base)] if base else []
        assert (sy.msg_files(1), loaded) in ((['1.MSG'], []), ([], [stored_message(subject='KEPT')[:190]]))


def test_stop_by_a_signal_is_128_and_the_signal(make_system):
    """A run waiting for a base another node holds exclusively, stopped."""
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message(subject='KEPT'))
    fd = os.open(sy.base_path(1), os.O_RDWR)
    try:
        fw.lock(fd, fw.SHARE_BYTE)
        fw.lock(fd, fw.LOCK_BASE, 1 + 1000000000)
        proc = subprocess.Popen(sysbuild.command('L'), cwd=sy.root, env=sy.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        time.sleep(1.5)
        assert proc.poll() is None  # waiting
        stop, status = sysbuild.stop_signal()
        proc.send_signal(stop)
        _, err = proc.communicate(timeout=30)
        assert proc.returncode == status == 128 + int(stop), err
    finally:
        os.close(fd)
    assert sy.msg_files(1) == ['1.MSG']


def _manual_statuses():
    page = open(os.path.join(SOURCE, 'man', 'vadizod.1')).read()
    section = page.split('.Sh EXIT STATUS\n', 1)[1].split('\n.Sh ', 1)[0]
    return re.findall(r'^\.It (\S+(?: \+ Ar n)?)', section, re.M)


def _readme_statuses():
    text = open(os.path.join(SOURCE, 'README.md')).read()
    table = text.split('**Exit statuses.**', 1)[1].split('\n\n', 2)[1]
    return [row.split('|')[1].strip() for row in table.splitlines()[2:]]


def test_documented_statuses_are_those_of_the_program():
    assert _manual_statuses() == ['0', '1', '2', '3', '4', '128 + Ar n']
    assert _readme_statuses() == ['0', '1', '2', '3', '4', '128 + n']
    page = open(os.path.join(SOURCE, 'man', 'vadizod.1')).read()
    section = page.split('.Sh EXIT STATUS\n', 1)[1].split('\n.Sh ', 1)[0]
    # a missing table is status 1, and 3 only the "Unable to open" end
    one = section.split('.It 1\n', 1)[1].split('.It 2\n', 1)[0]
    three = section.split('.It 3\n', 1)[1].split('.It 4', 1)[0]
    assert 'missing or damaged' in one and 'Unable to open' in three
    assert '.Sh DIAGNOSTICS' in page
