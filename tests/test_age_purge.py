"""The R pass's purge by age on the host's own clock: an area table with a
MAXDAYS field, messages written long before the run and the day before it,
in both date forms, and the guards against a clock set wrong. The exact
bounds of the limit are tried at a clock the tests set, in
run/age_purge_runs_test.cpp; here the dates lie days away from them."""

import os
import struct
import time

import pytest

import sysbuild
from sysbuild import check_table_files, message_header, parse_header, read_table, \
    read_table_dbf, transcript_lines
from fast_base import write_base

MONTHS = ('Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec')
WEEKDAYS = ('Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun')


def dated(days_ago, other_form=False):
    """The date text of a message written days_ago days before now, local time."""
    t = time.localtime(time.time() - days_ago * 86400)
    if other_form:
        return '%s %2d %s %02d %02d:%02d' % (WEEKDAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon - 1],
                                             t.tm_year % 100, t.tm_hour, t.tm_min)
    return '%02d %s %02d  %02d:%02d:%02d' % (t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year % 100,
                                             t.tm_hour, t.tm_min, t.tm_sec)


def age_system(make_system, maxdays, dates, max_msgs=100, updated_days_ago=1, users=None,
               pointer=None):
    """One area whose base holds records dated as given (record 1 first); the
    area table has MAXDAYS as its last field (None: no such field)."""
    sy = make_system(areas=[dict(name='AREA1', max=max_msgs, base=False)])
    if maxdays is not None:
        os.remove(sysbuild.find_ci(sy.root, 'MSGDEF.dbf'))
        a = sy.areas[0]
        sysbuild._create_table(os.path.join(sy.root, 'MSGDEF'),
                               'PATH C(60); MSGDESC C(40); MAXMSGS N(5,0); MAXDAYS N(6,1)',
                               [(a['path'], a['desc'], max_msgs, maxdays)])
    d = sy.area_dir(1)
    write_base(d, [(message_header(subject='R%d' % n, date=date), b'Body %d.\r' % n)
                   for n, date in enumerate(dates, 1)])
    t = time.localtime(time.time() - updated_days_ago * 86400)
    with open(os.path.join(d, 'MESSAGES.DBF'), 'r+b') as f:
        f.seek(1)
        f.write(bytes([t.tm_year - 1900, t.tm_mon, t.tm_mday]))
    if users is not None:
        with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
            f.write(users)
    if pointer is not None:
        with open(os.path.join(d, 'lastread'), 'wb') as f:
            f.write(struct.pack('<hh', 1, pointer))
    return sy


def kept(sy):
    """The numbers of the records kept, both readers agreeing."""
    path = sy.base_path(1)
    check_table_files(path)
    by_dbfread = [int(parse_header(r['HEADER'])['subject'][1:]) for r in read_table(path)]
    by_dbf = [int(parse_header(r['HEADER'])['subject'][1:]) for r in read_table_dbf(path)]
    assert by_dbfread == by_dbf
    return by_dbfread


def test_old_messages_go_in_both_forms_and_the_pointers_move(make_system):
    dates = [dated(400), dated(100), dated(90, other_form=True), dated(45), dated(1),
             dated(200), dated(0.5, other_form=True)]
    sy = age_system(make_system, 30, dates, users=b'John Smith    6\r\nMary Jones    3\r\n',
                    pointer=7)
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert kept(sy) == [1, 5, 6, 7]
    texts = sy.log_texts()
    # The records removed and those left after record 1.
    assert b'* RENUM Killed 3 msgs. in Area 1' in texts
    assert b'* RENUM 3 Messages in Area 1' in texts
    assert b'* RENUM 3 msgs. older than 30 days in Area 1' in texts
    lines = transcript_lines(r.stdout)
    assert b'Deleting messages 2 through 4' in lines
    assert b'Older than 30 days: 3' in lines
    d = sy.area_dir(1)
    assert open(os.path.join(d, 'lastread.qdx'), 'rb').read() == b'John Smith    3\r\n\r\n\x1a'
    assert open(os.path.join(d, 'lastread'), 'rb').read() == struct.pack('<hh', 7, 4)


@pytest.mark.parametrize('what, updated_days_ago, last_date, text', [
    ('the clock earlier than the last update', -10, dated(1),
     b'the clock is earlier than the base\'s last update'),
    ('the newest message ahead', 1, dated(-5),
     b'its newest message is dated more than a day ahead'),
])
def test_a_clock_set_wrong_purges_nothing(make_system, what, updated_days_ago, last_date, text):
    sy = age_system(make_system, 30, [dated(400), dated(100), dated(100), last_date],
                    updated_days_ago=updated_days_ago)
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert kept(sy) == [1, 2, 3, 4], what
    assert b'* RENUM No purge by age in Area 1: ' + text in sy.log_texts()
    assert b'No purge by age: ' + text in transcript_lines(r.stdout)


@pytest.mark.parametrize('maxdays', [None, 0, -3])
def test_no_purge_by_age_without_a_maxdays_above_0(make_system, maxdays):
    sy = age_system(make_system, maxdays, [dated(400), dated(100), dated(100), dated(1)])
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert kept(sy) == [1, 2, 3, 4]
    assert not [t for t in sy.log_texts() if b'by age' in t or b'older than' in t]
    assert b'* RENUM No deleted msgs. in Area 1' in sy.log_texts()


def _tear_last_memo(sy):
    """The last record's memo never reached the disk: a torn tail, cut back
    by the first open of the run (which dates the header today)."""
    d = sy.area_dir(1)
    dbf = open(sysbuild.find_ci(d, 'MESSAGES.DBF'), 'rb').read()
    header_len = int.from_bytes(dbf[8:10], 'little')
    record_len = int.from_bytes(dbf[10:12], 'little')
    count = int.from_bytes(dbf[4:8], 'little')
    last = header_len + (count - 1) * record_len
    block = int(dbf[last + 191:last + 201])
    dbt_path = sysbuild.find_ci(d, 'MESSAGES.DBT')
    dbt = open(dbt_path, 'rb').read()
    open(dbt_path, 'wb').write(dbt[:block * 512])


# The base's last update 5 days after the clock tells a clock set back: no
# purge by age, however the run's own first writes (a torn tail's cut, the
# L pass's appends) date the base; the preview says the same as the run.
# word, torn tail, a stored message to load, base updated days ago, kept
GUARD_CASES = [
    ('R', False, False, -5, [1, 2, 3, 4, 5]),
    ('R', True, False, -5, [1, 2, 3, 4, 5]),
    ('LR', False, True, -5, [1, 2, 3, 4, 5, 9]),
    ('LR', True, True, -5, [1, 2, 3, 4, 5, 9]),
    ('R', True, False, 1, [1, 5]),
    ('LR', True, True, 1, [1, 5, 9]),
]


@pytest.mark.parametrize('word, torn, load, updated_days_ago, kept_after', GUARD_CASES)
def test_the_clock_guard_reads_the_base_before_the_run_wrote_to_it(
        make_system, word, torn, load, updated_days_ago, kept_after):
    dates = [dated(900), dated(400), dated(300), dated(200), dated(1)]
    sy = age_system(make_system, 30, dates + ([dated(0.5)] if torn else []),
                    updated_days_ago=updated_days_ago)
    if torn:
        _tear_last_memo(sy)
    if load:
        sy.write_msg(1, 1, sysbuild.stored_message(subject='R9', date=dated(0.1)))
    preview = sy.run('--dry-run', word)
    assert preview.returncode == 0, preview.stderr
    r = sy.run(word)
    assert r.returncode == 0, r.stderr
    assert kept(sy) == kept_after
    refused = updated_days_ago < 0
    text = b"the clock is earlier than the base's last update"
    assert (b'* RENUM No purge by age in Area 1: ' + text in sy.log_texts()) == refused
    assert (b'R: no purging by age: ' + text in preview.stdout) == refused
    if not refused:
        assert b'* RENUM 3 msgs. older than 30 days in Area 1' in sy.log_texts()
        assert b'R: 3 older than MAXDAYS' in preview.stdout


def _maxdays_of_type(sy, field_type):
    """MSGDEF's MAXDAYS field made of the given type (the same bytes)."""
    path = sysbuild.find_ci(sy.root, 'MSGDEF.dbf')
    data = bytearray(open(path, 'rb').read())
    at = 32
    while data[at] != 0x0D:
        if data[at:at + 11].rstrip(b'\0') == b'MAXDAYS':
            data[at + 11] = ord(field_type)
        at += 32
    open(path, 'wb').write(bytes(data))


# A fractional MAXDAYS is shown as it is; a number of type N or F is a
# number, one of another type none.
@pytest.mark.parametrize('maxdays, field_type, shown, kept_after', [
    (1.5, 'N', b'1.5', [1, 3]),
    (1.5, 'F', b'1.5', [1, 3]),
    (30, 'F', b'30', [1, 3]),
    (30, 'C', None, [1, 2, 3]),
])
def test_maxdays_shown_as_it_is_and_read_as_a_number(make_system, maxdays, field_type, shown,
                                                      kept_after):
    sy = age_system(make_system, maxdays, [dated(400), dated(40), dated(0.5)])
    _maxdays_of_type(sy, field_type)
    preview = sy.run('--dry-run', 'R')
    as_json = sy.run('--dry-run', '--json', 'R')
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert kept(sy) == kept_after
    if shown is None:
        assert b'MAXDAYS' not in preview.stdout
        assert not [t for t in sy.log_texts() if b'older than' in t]
        return
    assert b', MAXDAYS ' + shown + b':' in preview.stdout
    assert b'"maxdays":' + shown + b',' in as_json.stdout
    assert b'* RENUM 1 msgs. older than ' + shown + b' days in Area 1' in sy.log_texts()
