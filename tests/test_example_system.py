"""The example system that the package ships (examples/system) and the
fields of the system's tables as tables/FORMAT.md gives them: the example's
tables hold those fields with the types and widths given there, the example
runs the nightly job from a copy, and tables of other widths run as well
(any width is accepted)."""

import os
import re
import shutil

import dbfread

import sysbuild
from sysbuild import expected_load, stored_message

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
EXAMPLE = os.path.join(SOURCE, 'examples', 'system')


def documented_fields():
    """{table: [(field, type, width)]} from the field tables of FORMAT.md's
    section on the system's tables."""
    text = open(os.path.join(SOURCE, 'tables', 'FORMAT.md')).read()
    section = text.split("## The system's tables\n", 1)[1].split('\n## ', 1)[0]
    out = {}
    for table, body in re.findall(r'\*\*`(\w+\.dbf)`\*\*(.*?)(?=\*\*`|\Z)', section, re.S):
        out[table] = [(name, kind, int(width)) for name, kind, width in
                      re.findall(r'^\| `(\w+)` \| ([CNLDM]) \| (\d+)', body, re.M)]
    return out


def test_example_tables_hold_the_documented_fields():
    fields = documented_fields()
    assert [f for f, _, _ in fields['vorncfg.dbf']] == ['CLOGPATH', 'CLOGLEVEL']
    assert [f for f, _, _ in fields['MSGDEF.dbf']] == ['PATH', 'MSGDESC', 'MAXMSGS']
    assert fields['NETNODE.dbf'] == []  # no field of it is read
    for table, documented in fields.items():
        dbf = dbfread.DBF(os.path.join(EXAMPLE, table), load=True)
        have = {f.name: (f.type, f.length) for f in dbf.fields}
        for name, kind, width in documented:
            assert have[name] == (kind, width), (table, name)
    netnode = dbfread.DBF(os.path.join(EXAMPLE, 'NETNODE.dbf'), load=True)
    assert len(netnode.records) == 10
    config = dbfread.DBF(os.path.join(EXAMPLE, 'vorncfg.dbf'), load=True).records[0]
    # no drive letter: the paths are the system directory's, wherever it is
    assert config['CLOGPATH'].strip() == 'ACTIVITY.LOG'
    areas = dbfread.DBF(os.path.join(EXAMPLE, 'MSGDEF.dbf'), load=True).records
    assert [a['PATH'].strip() for a in areas] == ['AREA1\\']


def test_example_copied_runs_the_nightly_job(tmp_path, vadizod):
    """Copied anywhere and run there as its README says, with no drive
    mapped (on Windows too, where the Windows zip carries it)."""
    system = tmp_path / 'bbs'
    shutil.copytree(EXAMPLE, system)
    message = open(os.path.join(EXAMPLE, 'AREA1', '1.MSG'), 'rb').read()
    (system / 'ACTIVITY.LOG').touch()
    sy = sysbuild.System(str(system), [dict(dir='AREA1')], str(system / 'ACTIVITY.LOG'))
    sy.env = {k: v for k, v in sy.env.items() if not k.startswith('VADIZOD_DRIVE_')}
    r = sy.run('LR')
    assert r.returncode == 0 and r.stderr == b'', r.stderr
    assert sy.msg_files(1) == []
    assert [(rec['HEADER'], rec['BODY']) for rec in sy.read_base(1)] == \
        [expected_load(message, seenby=True)]
    assert b'SEEN-BY:' in sy.read_base(1)[0]['BODY']
    assert sysbuild.passes_run(sy) == 'LR'


@sysbuild.linux_only('the tables are made here with drive C: mapped to the system')
def test_tables_of_other_widths_run(tmp_path, vadizod):
    """Other widths than the example's, decimals on the numbers, the fields
    in another order and in lower case: the same run."""
    root = str(tmp_path / 'wide')
    sy = sysbuild.make_system(root, config=False, msgdef=False, areas=[dict(name='AREA1')])
    sysbuild._create_table(os.path.join(root, 'vorncfg'),
                           'clevel C(2); cloglevel N(8,2); clogpath C(120)',
                           [('xx', 0, '   C:\\ACTIVITY.LOG')])
    sysbuild._create_table(os.path.join(root, 'MSGDEF'),
                           'maxmsgs N(12,3); msgdesc C(90); path C(14)',
                           [(2, 'Area one, with a long description', 'C:\\AREA1')])
    for n in range(1, 5):
        sy.write_msg(1, n, stored_message(subject='WIDE%d' % n))
    r = sy.run('LR')
    assert r.returncode == 0 and r.stderr == b'', r.stderr
    subjects = [sysbuild.parse_header(rec['HEADER'])['subject'] for rec in sy.read_base(1)
                if not rec['_deleted']]
    assert subjects == [b'WIDE1', b'WIDE3', b'WIDE4']  # record 1 and the newest 2
    assert any(t.endswith(b'Messages in Area one, with a long description')
               for t in sy.log_texts())
