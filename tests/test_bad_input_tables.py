"""The system's own tables damaged: the configuration table, the area table
and the node table cut at many lengths or replaced by random bytes. The
program ends normally or with the standard error report ("Corruption
detected"), never on a signal or a hang, and the stored message of the area
is loaded or still a file."""

import os
import random
import shutil
import struct
from concurrent.futures import ThreadPoolExecutor

import pytest

import sysbuild
from sysbuild import expected_load, stored_message

TIMEOUT = 30
WORKERS = 4
MSG = stored_message(subject='KEPT', body=b'Never lost.\r')


@pytest.fixture(scope='module')
def template(tmp_path_factory):
    root = tmp_path_factory.mktemp('bad_tables') / 'template'
    sy = sysbuild.make_system(root, areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, MSG)
    return sy


def cuts(data):
    header_len, record_len = struct.unpack('<HH', data[8:12])
    keep = set(range(0, len(data), 11)) | {len(data) - 1}
    for m in (32, header_len) + tuple(header_len + i * record_len for i in range(3)):
        keep |= {m - 1, m, m + 1}
    return sorted(k for k in keep if 0 <= k < len(data))


def cases(template):
    rng = random.Random(99)
    out = []
    for table in ('vorncfg.dbf', 'MSGDEF.dbf', 'NETNODE.dbf'):
        data = open(os.path.join(template.root, table), 'rb').read()
        out += [('%s-cut%d' % (table, n), table, data[:n]) for n in cuts(data)]
        for i in range(3):
            noise = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 800)))
            out.append(('%s-noise%d' % (table, i), table, noise))
        # Sound counts, garbage records.
        header_len = struct.unpack('<H', data[8:10])[0]
        body = bytes(rng.randrange(256) for _ in range(len(data) - header_len))
        out.append(('%s-records' % table, table, data[:header_len] + body))
    return out


def test_damaged_system_tables(tmp_path, template):
    def one(case):
        name, table, data = case
        root = str(tmp_path / name)
        shutil.copytree(template.root, root)
        open(os.path.join(root, table), 'wb').write(data)
        sy = sysbuild.System(root, template.areas, os.path.join(root, 'ACTIVITY.LOG'))
        return name, sy, sy.run('L', timeout=TIMEOUT)

    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(one, cases(template)))
    failed = []
    for name, sy, r in results:
        problems = []
        if r.returncode not in (0, 1, 3):
            problems.append('status %d' % r.returncode)
        # A damaged structure is "Corruption detected"; garbage in sound
        # records (an area path of random bytes) may end in any report.
        damaged = not name.endswith('-records')
        if r.returncode == 1 and not (r.stderr.startswith(b'\r\nError') and
                                      (b'Corruption detected' in r.stderr or not damaged)):
            problems.append(r.stderr[:300])
        if r.returncode != 1 and r.stderr:
            problems.append(r.stderr[:300])
        left = sy.msg_files(1) == ['1.MSG']
        base = sy.base_path(1)
        loaded = base is not None and [(x['HEADER'], x['BODY'])
                                       for x in sysbuild.read_table(base)] == [expected_load(MSG)]
        if not (left or loaded):
            problems.append('the stored message is lost')
        if problems:
            failed.append((name, problems))
    assert failed == []
