"""Every stored message the L pass does not load is accounted for: the
high-water-mark message (only 1.MSG) is erased unloaded and named in the
activity log with its sender and subject; a message whose text a memo cannot
hold whole (the memo's end mark 1Ah 1Ah) stays where it is, named; the screen
counts what was loaded; the L and D passes log how many messages they loaded,
erased and left."""

import pytest

import sysbuild
from sysbuild import expected_load, stored_message, transcript_lines

HWM = b'This message is used to store the high water mark.\r'
QUOTE = b'> This message is used to store the high water mark.\rWhat is it?\r'
IGNORE = b'Ignore this message!\r'


def _run_ok(sy, *args):
    r = sy.run(*args)
    assert r.returncode == 0, r.stderr
    return r


def _loaded(sy, i):
    got = [(r['HEADER'], r['BODY']) for r in sy.read_base(i)]
    assert got == [(r['HEADER'], r['BODY']) for r in sy.read_base_dbf(i)]
    return got


def _msg(n, body, sender='Sysop', subject=None):
    return stored_message(from_=sender, subject=subject or 'Subject %d' % n, body=body)


def _pass_lines(sy):
    """The log's lines of the L and D passes but their time lines."""
    return [t for t in sy.log_texts()
            if t.startswith(b'* MSGLOAD') and b' at ' not in t and b'Elapsed' not in t]


# name, {number: stored message}, numbers loaded, numbers erased unloaded, left
CASES = [
    ('1.MSG with the phrase is the high-water-mark message',
     {1: _msg(1, HWM, 'Tosser', 'High water mark'), 2: _msg(2, b'Mail.\r')}, [2], [1], []),
    ('a quote of the phrase in other mail is loaded',
     {1: _msg(1, b'First.\r'), 212: _msg(212, QUOTE), 221: _msg(221, HWM)}, [1, 212, 221], [], []),
    ('1.MSG that says to ignore it is loaded',
     {1: _msg(1, HWM + IGNORE), 2: _msg(2, b'Mail.\r')}, [1, 2], [], []),
    ('1.MSG of another tosser without the phrase is loaded',
     {1: _msg(1, b'HighWater mark\r', 'Crash', 'HighWater mark')}, [1], [], []),
    ('1.MSG quoting the phrase after its SEEN-BY lines is loaded',
     {1: _msg(1, b'Hi.\rSEEN-BY: 250/1\r' + HWM)}, [1], [], []),
    ('the memo end mark in the text stays, named',
     {1: _msg(1, b'Before\x1a\x1aafter\r', 'Ann Lee', 'Binary'), 2: _msg(2, b'Mail.\r')},
     [2], [], [1]),
    ('a text ending in 1Ah stays, named',
     {3: _msg(3, b'')[:190] + b'text\x1a\x1a'}, [], [], [3]),
    ('the memo end mark in the SEEN-BY lines cut away is loaded',
     {5: _msg(5, b'Text\rSEEN-BY: 1\x1a\x1a\r')}, [5], [], []),
    ('the high-water-mark message with the end mark is erased unloaded',
     {1: _msg(1, HWM + b'\x1a\x1a')}, [], [1], []),
]


@pytest.mark.parametrize('name, messages, loaded, erased, left', CASES,
                         ids=[c[0] for c in CASES])
def test_each_message_loaded_erased_or_named(make_system, name, messages, loaded, erased, left):
    sy = make_system(areas=[dict(name='AREA1')])
    for n, data in messages.items():
        sy.write_msg(1, n, data)
    preview = sy.run('--dry-run', 'L')
    assert preview.returncode == 0, preview.stderr
    r = _run_ok(sy, 'L')
    assert _loaded(sy, 1) == [expected_load(messages[n]) for n in loaded]
    assert sy.msg_files(1) == ['%d.MSG' % n for n in left]
    for n in left:
        assert open(sysbuild.find_ci(sy.area_dir(1), '%d.MSG' % n), 'rb').read() == messages[n]
    path = sy.dos(b'C:\\AREA1\\')

    def named(n):
        head = sysbuild.parse_header(messages[n][:190])
        return b'%s%d.MSG from "%s", subject "%s"' % (path, n, head['from_'], head['subject'])

    want = [b'* MSGLOAD Erased unloaded, the high-water-mark message: ' + named(n) for n in erased]
    want += [b'* MSGLOAD Not loaded, its text holds the memo end mark 1Ah 1Ah: ' + named(n)
             for n in left]
    want.sort()
    got = _pass_lines(sy)
    assert sorted(got[:-1]) == want
    assert got[-1] == b'* MSGLOAD Loaded %d msgs., erased %d unloaded, left %d unloaded' % (
        len(loaded), len(erased), len(left))
    # The screen counts what was loaded (off a terminal only its last value stays).
    lines = transcript_lines(r.stdout)
    assert (b'%d' % len(loaded) in lines) == bool(loaded)
    if len(loaded) + 1 <= len(messages):
        assert b'%d' % (len(loaded) + 1) not in lines
    # The preview says the same of each message.
    for n in erased:
        assert b'%d.MSG erased unloaded: high-water mark' % n in preview.stdout
    for n in left:
        assert b'%d.MSG stays unloaded: unstorable' % n in preview.stdout
    assert b'would load %d stored message' % len(loaded) in preview.stdout


def test_pass_counts_over_areas(make_system):
    """L counts over all areas, the message it cannot erase included among
    those left; D counts what it erased."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2'), dict(name='AREA3')])
    sy.write_msg(1, 1, _msg(1, HWM))
    for n in (2, 3, 4):
        sy.write_msg(1, n, _msg(n, b'Mail %d.\r' % n))
    sy.write_msg(2, 7, _msg(7, b'x\x1a\x1ay'))
    sy.write_msg(2, 8, _msg(8, b'Mail 8.\r'))
    _run_ok(sy, 'L')
    assert _pass_lines(sy)[-1] == b'* MSGLOAD Loaded 4 msgs., erased 1 unloaded, left 1 unloaded'
    for n in (5, 6):
        sy.write_msg(3, n, _msg(n, b'Mail.\r'))
    _run_ok(sy, 'D')
    assert _pass_lines(sy)[-1] == b"* MSGLOAD Deleted 3 *.Msg's"
    assert sy.msg_files(2) == [] and sy.msg_files(3) == []
    _run_ok(sy, 'DL')
    assert _pass_lines(sy)[-2:] == [b"* MSGLOAD Deleted 0 *.Msg's",
                                    b'* MSGLOAD Loaded 0 msgs., erased 0 unloaded, left 0 unloaded']
