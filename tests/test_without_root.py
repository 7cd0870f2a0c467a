"""Runs as a user without root's rights over files, as a sysop's nightly job
runs: an area directory the program may not write in, a base it may not
open, an activity log it may not write to. Each is met by the passes, the
check and the preview alike, and none loses or doubles a message."""

import os

import pytest

import sysbuild
from sysbuild import stored_message

pytestmark = sysbuild.linux_only(
    'runs the program as another user; wine runs a prefix for its owner only')


def _mail(sy, area, count=3):
    for n in range(2, 2 + count):
        sy.write_msg(area, n, stored_message(subject='Mail %d-%d' % (area, n)))


def _subjects(sy, area):
    return [sysbuild.parse_header(r['HEADER'])['subject'] for r in sy.read_base(area)
            if not r['_deleted']]


def test_an_area_directory_that_may_not_be_written():
    """Its stored messages cannot be erased once loaded: neither L nor D
    takes them, each says so once in the log, the base is not trimmed; the
    check and the preview say the same; area 1 is worked as usual."""
    with sysbuild.Unprivileged('vadizod_noroot_', areas=[dict(name='AREA1', max=1),
                                                         dict(name='AREA2', max=1)]) as (sy, run):
        _mail(sy, 1)
        _mail(sy, 2)
        os.chmod(sy.area_dir(2), 0o555)
        preview = run('--dry-run', 'DLR')
        assert preview.returncode == 0, preview.stderr
        assert b'D: 3 stored messages, none erased: they cannot be erased' in preview.stdout
        check = run('--check')
        assert check.returncode == 4
        assert b"may not create or erase files in the area's directory" in check.stdout
        r = run('LR')
        assert r.returncode == 0, r.stderr
        assert sy.msg_files(2) == ['2.MSG', '3.MSG', '4.MSG']
        assert _subjects(sy, 2) == []
        assert sy.msg_files(1) == [] and _subjects(sy, 1) == [b'Mail 1-2', b'Mail 1-4']
        r = run('D')
        assert r.returncode == 0, r.stderr
        assert sy.msg_files(2) == ['2.MSG', '3.MSG', '4.MSG']
        texts = sy.log_texts()
        assert texts.count(
            b'* MSGLOAD Not loaded, the stored messages cannot be erased: ' +
            sy.areas[1]['path'].encode()) == 1
        assert texts.count(
            b'* MSGKILL Not erased, the stored messages cannot be erased: ' +
            sy.areas[1]['path'].encode()) == 1


def test_a_base_that_may_not_be_opened():
    """Its area stops with the error report (DOS error 5), the other area is
    loaded and trimmed; the check and the preview name it."""
    with sysbuild.Unprivileged('vadizod_noroot_', areas=[dict(name='AREA1', max=1),
                                                         dict(name='AREA2', max=1)]) as (sy, run):
        _mail(sy, 1)
        _mail(sy, 2)
        os.chmod(sy.base_path(2), 0)
        check = run('--check')
        assert check.returncode == 4
        assert b'cannot be opened (DOS error 5)' in check.stdout, check.stdout
        preview = run('--dry-run', 'LR')
        assert preview.returncode == 4
        assert b'  stops: ' in preview.stdout and b'(DOS error 5)' in preview.stdout
        r = run('LR')
        assert r.returncode == 1
        assert b'Open error' in r.stderr and b'(DOS error 5' in r.stderr, r.stderr
        assert sy.msg_files(2) == ['2.MSG', '3.MSG', '4.MSG']
        assert _subjects(sy, 1) == [b'Mail 1-2', b'Mail 1-4']
        assert any(t.startswith(b'* Area ' + sy.areas[1]['path'].encode() + b' stopped')
                   for t in sy.log_texts())


def test_an_activity_log_that_may_not_be_written():
    """The log is the run's record, not its work: the run goes on without
    it, and the check says every line is lost."""
    with sysbuild.Unprivileged('vadizod_noroot_', areas=[dict(name='AREA1', max=1)]) as (sy, run):
        _mail(sy, 1)
        os.chmod(sy.log_path, 0o444)
        check = run('--check')
        assert check.returncode == 4
        assert b'cannot be opened for writing (DOS error 5): every log line of a run is lost' \
            in check.stdout
        r = run('LR')
        assert r.returncode == 0, r.stderr
        assert sy.msg_files(1) == [] and _subjects(sy, 1) == [b'Mail 1-2', b'Mail 1-4']
        assert sy.log_bytes() == b''
