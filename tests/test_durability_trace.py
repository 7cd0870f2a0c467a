"""The system calls of an L and an R pass, traced by strace: no stored message
is erased while its base holds a write not yet flushed to the disk, no file
is renamed into place before its own writes are flushed, and the directory
of a rename is flushed after it. The figures go to the test's output."""

import os
import re
import shutil
import subprocess

import pytest

import sysbuild
from sysbuild import make_base, message_header, stored_message

CALLS = 'openat,pwrite64,write,ftruncate,copy_file_range,fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2'
LINE = re.compile(r'^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)')
FD_PATH = re.compile(r'^\d+<([^>]*)>')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def trace(sy, word, out):
    strace = shutil.which('strace')
    if strace is None or subprocess.run([strace, '-o', '/dev/null', 'true']).returncode:
        pytest.skip('strace cannot trace here')
    r = subprocess.run([strace, '-f', '-y', '-e', 'trace=' + CALLS, '-o', str(out),
                        os.environ['VADIZOD'], word], cwd=sy.root, env=sy.env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert r.returncode == 0, r.stderr
    return open(out, encoding='latin-1').read().splitlines()


def analyse(lines, root):
    """Walks the trace: per file, whether it holds writes since its last
    flush; the erases, renames and flushes that matter."""
    dirty = {}
    figures = dict(erases=0, erased_unflushed=0, renames=0, renamed_unflushed=0,
                   directories_unflushed=0, flushes=0, base_flushes=0)
    renamed_dirs = set()

    def absolute(p):
        return os.path.normpath(os.path.join(root, p))

    for line in lines:
        m = LINE.match(line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args = m.group(1), m.group(2)
        fd = FD_PATH.match(args)
        path = fd.group(1) if fd else None
        if call in ('pwrite64', 'write', 'ftruncate') and path and not path.startswith('/dev/'):
            dirty[path] = True
        elif call == 'copy_file_range':
            target = re.findall(r'\d+<([^>]*)>', args)
            if len(target) == 2:
                dirty[target[1]] = True
        elif call in ('fsync', 'fdatasync') and path:
            figures['flushes'] += 1
            if path.upper().endswith(('MESSAGES.DBF', 'MESSAGES.DBT')):
                figures['base_flushes'] += 1
            dirty[path] = False
            renamed_dirs.discard(path)
        elif call in ('unlink', 'unlinkat'):
            # unlinkat names the file in the directory its first argument holds open.
            name = absolute(os.path.join(path, STRING.findall(args)[0]) if call == 'unlinkat' and path
                            else STRING.findall(args)[0])
            if name.upper().endswith('.MSG'):
                figures['erases'] += 1
                base = [p for p, d in dirty.items() if d and os.path.dirname(p) == os.path.dirname(name)
                        and os.path.basename(p).upper() in ('MESSAGES.DBF', 'MESSAGES.DBT')]
                if base or os.path.dirname(name) in renamed_dirs:
                    figures['erased_unflushed'] += 1
        elif call.startswith('rename'):
            names = [absolute(s) for s in STRING.findall(args)]
            frm, to = names[0], names[1]
            figures['renames'] += 1
            if dirty.get(frm):
                figures['renamed_unflushed'] += 1
            dirty[to] = dirty.pop(frm, False)
            renamed_dirs.add(os.path.dirname(to))
    figures['directories_unflushed'] = len(renamed_dirs)
    return figures


@sysbuild.linux_only('traces the Linux build\'s system calls with strace')
def test_trace_of_an_l_and_an_r_pass(make_system, tmp_path):
    """240 stored messages in three areas: one with a base, one whose base is
    made from the template (renamed into place), one trimmed by the R pass
    (its copy and last-read files renamed into place)."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2', base=False),
                            dict(name='AREA3', max=20)])
    make_base(sy.area_dir(3), [(message_header(subject='Old %d' % n), b'Old body.\r' * 30)
                               for n in range(40)])
    open(os.path.join(sy.area_dir(3), 'lastread.qdx'), 'wb').write(b'John Smith   30\r\n\x1a')
    for n in range(240):
        sy.write_msg(n % 3 + 1, n // 3 + 1,
                     stored_message(subject='Message %d' % n, body=b'Text %d.\r' % n * (1 + n % 40)))
    lines = trace(sy, 'LR', tmp_path / 'trace')
    f = analyse(lines, sy.root)
    print('trace of LR over 240 stored messages: %(erases)d erases of stored messages, '
          '%(erased_unflushed)d of them while their base held unflushed writes; %(flushes)d '
          'flushes, %(base_flushes)d of them of a base; %(renames)d renames, '
          '%(renamed_unflushed)d of a file not flushed, %(directories_unflushed)d directories '
          'not flushed after a rename' % f)
    assert f['erases'] == 240
    assert f['erased_unflushed'] == 0
    assert f['renames'] >= 5  # the new base's two files, the trim's copy and last-read files
    assert f['renamed_unflushed'] == 0
    assert f['directories_unflushed'] == 0
    assert sy.msg_files(1) == sy.msg_files(2) == sy.msg_files(3) == []
