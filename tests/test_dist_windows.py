"""The zip for a Windows sysop (make dist-windows, scripts/dist_windows.py):
vadizod.exe, the README (its Windows section first), FORMAT.md, NEWS, the
example system and the Task Scheduler example,
whose task runs the word LR and appends the transcript to a file; the
Windows build stripped. With the Windows build under test, the task's
command line runs under wine as the Task Scheduler would run it."""

import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import pytest

import sysbuild
from sysbuild import expected_load, stored_message

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
SCRIPT = os.path.join(SOURCE, 'scripts', 'dist_windows.py')
TASK_NS = '{http://schemas.microsoft.com/windows/2004/02/mit/task}'
# the program run with a word holding a D (prose names it VADIZOD)
D_WORD = re.compile(r'vadizod(\.exe)?\s+[A-Za-z]*[dD]')
FOLDER = 'vadizod-9.8.7-windows'


@pytest.fixture(scope='module')
def dist(tmp_path_factory):
    """The zip made from a build directory holding a stand-in program."""
    build = tmp_path_factory.mktemp('build-windows')
    (build / 'CMakeCache.txt').write_text('CMAKE_PROJECT_VERSION:STATIC=9.8.7\n')
    (build / 'vadizod.exe').write_bytes(b'MZ stand-in of the program')
    r = subprocess.run([sys.executable, SCRIPT, str(build)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    path = build / (FOLDER + '.zip')
    assert r.stdout == 'built %s\n' % path
    return zipfile.ZipFile(path)


def task_xml(z):
    data = z.read(FOLDER + '/vadizod-task.xml')
    assert data[:2] == b'\xff\xfe'  # UTF-16 with its byte-order mark
    return data.decode('utf-16')


EXAMPLE_FILES = ('MSGDEF.dbf', 'NETNODE.dbf', 'vorncfg.dbf', 'AREA1/1.MSG', 'AREA1/SEENBY')


def test_zip_holds_the_program_and_its_documents(dist):
    assert sorted(dist.namelist()) == sorted(FOLDER + '/' + n for n in (
        'vadizod.exe', 'README.md', 'FORMAT.md', 'RECORDS.md', 'NEWS.txt', 'TASK.txt', 'vadizod-task.xml',
        'system/README.txt') + tuple('system/' + n for n in EXAMPLE_FILES))
    assert dist.read(FOLDER + '/vadizod.exe') == b'MZ stand-in of the program'
    readme = dist.read(FOLDER + '/README.md')
    assert b'\r\n' in readme and b'\n' not in readme.replace(b'\r\n', b'')
    assert dist.read(FOLDER + '/FORMAT.md').startswith(b'# Table files, memo files and locks\r\n')
    # the example system: its tables and stored message byte for byte
    for name in EXAMPLE_FILES:
        assert dist.read(FOLDER + '/system/' + name) == \
            open(os.path.join(SOURCE, 'examples', 'system', name), 'rb').read(), name


def test_zip_readme_opens_with_windows(dist):
    """The README's Windows section first, after the title and what
    VADIZOD is; then the Debian commands of its opening under a heading of
    their own, and every other section of the README, whole and in its
    order."""
    readme = dist.read(FOLDER + '/README.md').decode('utf-8').replace('\r\n', '\n')
    source = open(os.path.join(SOURCE, 'README.md'), encoding='utf-8').read()
    headings = [l for l in readme.splitlines() if l.startswith('## ')]
    assert headings[:2] == ['## Windows', '## Building and testing it on Debian']
    assert headings[2:] == [l for l in source.splitlines()
                            if l.startswith('## ') and l != '## Windows']
    before_windows = readme.split('\n## Windows\n', 1)[0]
    assert 'install-deps' not in before_windows and 'VADIZOD is the' in before_windows
    assert sorted(l for l in readme.splitlines() if l) == \
        sorted([l for l in source.splitlines() if l] + ['## Building and testing it on Debian'])


def test_task_runs_lr_and_keeps_the_transcript(dist):
    text = task_xml(dist)
    assert text.startswith('<?xml version="1.0" encoding="UTF-16"?>')
    task = ElementTree.fromstring(text.encode('utf-16'))
    exec_ = task.find(TASK_NS + 'Actions/' + TASK_NS + 'Exec')
    assert exec_.find(TASK_NS + 'Command').text == r'C:\Windows\System32\cmd.exe'
    assert exec_.find(TASK_NS + 'Arguments').text == \
        r'/c C:\BBS\vadizod.exe LR >> C:\BBS\NIGHTLY.TXT 2>&1'
    assert exec_.find(TASK_NS + 'WorkingDirectory').text == r'C:\BBS'
    trigger = task.find(TASK_NS + 'Triggers/' + TASK_NS + 'CalendarTrigger')
    assert trigger.find(TASK_NS + 'StartBoundary').text.endswith('T03:30:00')
    assert trigger.find(TASK_NS + 'ScheduleByDay/' + TASK_NS + 'DaysInterval').text == '1'
    how = dist.read(FOLDER + '/TASK.txt').decode('utf-8')
    assert ('schtasks /create /xml vadizod-task.xml /tn "VADIZOD nightly" /ru BBS /rp *' in how)
    line = [l for l in how.splitlines() if '/sc daily' in l]
    assert len(line) == 1 and 'C:\\BBS\\vadizod.exe LR >> C:\\BBS\\NIGHTLY.TXT 2>&1' in line[0]
    assert 'NIGHTLY.TXT' in how.split('Where the transcript goes', 1)[1]


def test_no_text_of_the_zip_runs_a_d_word(dist):
    for name in dist.namelist():
        if not name.endswith(('.md', '.txt', '.xml')):
            continue  # the program, the example system's tables and stored message
        text = task_xml(dist) if name.endswith('.xml') else dist.read(name).decode('utf-8')
        for line in text.splitlines():
            assert not D_WORD.search(line), (name, line)


def pe_section_names(path):
    """The section names of a Windows program (long names are /offsets
    into the string table, which only debug sections use here)."""
    with open(path, 'rb') as f:
        data = f.read()
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    assert data[pe:pe + 4] == b'PE\0\0'
    sections, optional = struct.unpack_from('<H', data, pe + 6)[0], \
        struct.unpack_from('<H', data, pe + 20)[0]
    table = pe + 24 + optional
    return [data[table + 40 * i:table + 40 * i + 8].rstrip(b'\0').decode()
            for i in range(sections)]


def windows_build():
    if sysbuild.windows():
        return sysbuild.program()
    path = os.path.join(SOURCE, 'build-windows', 'vadizod.exe')
    if not os.path.exists(path):
        pytest.skip('no Windows build (make windows)')
    return path


def test_windows_build_is_stripped():
    names = pe_section_names(windows_build())
    assert '.text' in names
    assert not [n for n in names if n.startswith('/') or n.startswith('.debug')], names


@pytest.mark.skipif(not sysbuild.windows(), reason='runs the Windows build under wine')
def test_task_command_runs_under_wine(make_system):
    """The task's command line, its system directory C:\\BBS put where the
    test's system is: cmd.exe runs the program with LR and appends its
    transcript to NIGHTLY.TXT, night after night."""
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message(subject='TASK'))
    shutil.copy(sysbuild.program(), os.path.join(sy.root, 'vadizod.exe'))
    text = open(os.path.join(SOURCE, 'examples', 'windows', 'vadizod-task.xml')).read()
    task = ElementTree.fromstring(text.encode('utf-8'))
    exec_ = task.find(TASK_NS + 'Actions/' + TASK_NS + 'Exec')
    here = sysbuild.native(sysbuild.short_root(sy.root))
    arguments = exec_.find(TASK_NS + 'Arguments').text.replace('C:\\BBS', here)
    loader = os.environ.get('WINELOADER') or shutil.which('wine') or 'wine'
    def night():
        r = subprocess.run([loader, 'cmd.exe'] + arguments.split(' '), cwd=sy.root, env=sy.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        assert r.returncode == 0, r.stderr
        return open(sysbuild.find_ci(sy.root, 'NIGHTLY.TXT'), 'rb').read()

    for nights in (1, 2):
        assert night().count(b'End run VADIZOD') == nights
    # TASK.txt's monthly task moves the transcript aside; the next night
    # starts a new one
    how = open(os.path.join(SOURCE, 'examples', 'windows', 'TASK.txt')).read()
    move = [l for l in how.splitlines() if '/sc monthly' in l]
    assert len(move) == 1
    command = move[0].split('/tr "', 1)[1].rstrip('"').replace('C:\\BBS', here)
    r = subprocess.run([loader] + command.split(' '), cwd=sy.root, env=sy.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    assert r.returncode == 0, r.stderr
    old = open(sysbuild.find_ci(sy.root, 'NIGHTLY.OLD'), 'rb').read()
    assert old.count(b'End run VADIZOD') == 2
    assert night().count(b'End run VADIZOD') == 1
    assert [(rec['HEADER'], rec['BODY']) for rec in sy.read_base(1)] == \
        [expected_load(stored_message(subject='TASK'))]
    assert sysbuild.passes_run(sy) == 'LRLRLR'
