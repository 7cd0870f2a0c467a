"""How a run ends on the screen and beside it: on a terminal the cursor stands
at the start of a line on every way out, so the shell's prompt never sticks
to the last text; off a terminal, with both streams in one pipe, the whole
transcript comes before the error report, the report ends with a line end,
and the transcript's first and last lines say when the run started and
ended and with what status (not for the check and the preview, whose output
is for scripts or is a report of its own); an error report of a file that
cannot be made names the host path that was tried."""

import os
import re
import signal
import subprocess

import pytest

import foreign_writer as fw
import sysbuild
from sysbuild import command, program, stored_message
from test_signals import hold

CSI = re.compile(rb'\x1b\[([0-9;?]*)([A-Za-z])')


def final_column(out):
    """The terminal's cursor column after the output: cursor positions,
    carriage returns and printed characters move it."""
    column, at = 0, 0
    while at < len(out):
        m = CSI.match(out, at)
        if m:
            if m.group(2) == b'H':
                parts = m.group(1).split(b';')
                column = int(parts[1]) - 1 if len(parts) == 2 and parts[1] else 0
            at = m.end()
            continue
        byte = out[at:at + 1]
        if byte == b'\r':
            column = 0
        elif byte != b'\n':
            column += 1
        at += 1
    return column


def run_on_terminal(sy, args, until=None, stop=None):
    """Runs the program with a pseudo-terminal as its three streams; with
    until, waits for that text and sends the stop signal. Returns (status,
    everything the terminal received)."""
    with sysbuild.Terminal() as terminal:
        proc = subprocess.Popen(command(*args), cwd=sy.root, env=sy.env,
                                stdin=terminal.slave, stdout=terminal.slave,
                                stderr=terminal.slave)
        if until:
            terminal.wait_for(until)
            proc.send_signal(stop)
        proc.wait(timeout=30)
        return proc.returncode, terminal.finish()


@sysbuild.linux_only(sysbuild.PTY_ONLY)
@pytest.mark.parametrize('setup,args,status,text', [
    ('normal', ['M'], 0, b'End run VADIZOD'),
    ('normal', ['X'], 2, b'Legal params are L,R,M,D'),
    ('no configuration', [], 2, b'Please run VIZEVIRU and edit your config file.'),
    ('no area table', [], 1, b'Error DBF/1001  Open error'),
], ids=['normal end', 'illegal word', 'missing configuration', 'error report'])
def test_terminal_line_ended_on_every_way_out(make_system, setup, args, status, text):
    sy = make_system(config=setup != 'no configuration', msgdef=setup != 'no area table')
    code, out = run_on_terminal(sy, args)
    assert code == status, out
    assert text in out
    assert final_column(out) == 0, out[-120:]


@sysbuild.linux_only(sysbuild.PTY_ONLY)
def test_terminal_line_ended_after_a_stop(make_system):
    # stopped inside the wait for a table another node holds exclusively
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message())
    fd = hold(sy.base_path(1), fw.SHARE_BYTE, 1)
    try:
        code, out = run_on_terminal(sy, [], until=b'Hold on a sec!', stop=signal.SIGTERM)
    finally:
        os.close(fd)
    assert code == 143
    assert final_column(out) == 0, out[-120:]


def test_transcript_complete_before_the_report(make_system):
    # both streams in one pipe, as `vadizod 2>&1 | less` has them
    # area 2's directory is missing: its base cannot be made
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2', mkdir=False)])
    sy.write_msg(1, 1, stored_message())
    r = sysbuild.run_keeping_status([], cwd=sy.root, env=sy.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=60)
    assert r.returncode == 1
    transcript, report = r.stdout.split(b'\r\nError', 1)
    assert transcript.endswith(b'\n'), transcript
    assert sy.dos(b'C:\\AREA1\\') in transcript
    assert report.startswith(b' DBF/1002  Create error'), report
    assert b'\r\nCalled from ' in report


@sysbuild.linux_only('drive letters mapped to host folders (VADIZOD_DRIVE_C); the Windows '
                     'build uses them as they stand')
def test_create_error_names_the_host_path(make_system, tmp_path):
    # the drive letter mapped elsewhere: the report says where it looked
    sy = make_system(areas=[dict(name='AREA1')])
    elsewhere = tmp_path / 'not-the-system'
    r = sy.run(env={'VADIZOD_DRIVE_C': str(elsewhere)})
    assert r.returncode == 1
    first = r.stderr.split(b'\r\n')[1]
    assert first.startswith(b'Error DBF/1002  Create error: '), first
    assert (b'C:\\AREA1\\MESSAGES.dbf (host path ' + str(elsewhere).encode() +
            b'/AREA1/MESSAGES.DBF)  (DOS error 3: No such file or directory)') in first, first


HEAD = re.compile(rb'^VADIZOD started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r?$')
END = re.compile(rb'^VADIZOD ended \d{4}-\d\d-\d\d \d\d:\d\d:\d\d with status (\d+)\r?$')


def test_nights_appended_to_one_file_are_dated_and_end_with_their_status(make_system, tmp_path):
    """As cron or the Task Scheduler keeps them: each run's two streams
    appended to one file. A night whose passes stop in an area with the
    error report, one that ends with it, one refused, and normal nights: each begins with its date and time and ends
    with its status, and the report's last line is ended, so that the next
    night starts a line of its own."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    sy.write_msg(1, 1, stored_message())
    nights = tmp_path / 'NIGHTLY.TXT'
    area2 = sy.area_dir(2)

    def night(*args):
        with open(nights, 'ab') as out:
            return sysbuild.run_keeping_status(list(args), cwd=sy.root, env=sy.env,
                                               stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT, timeout=60).returncode

    assert night('LR') == 0
    os.rename(area2, area2 + '.away')  # its base cannot be made: the error report
    assert night('LR') == 1
    os.rename(area2 + '.away', area2)
    msgdef = sysbuild.find_ci(sy.root, 'MSGDEF.dbf')
    os.rename(msgdef, msgdef + '.away')  # the run ends at the report
    assert night('LR') == 1
    os.rename(msgdef + '.away', msgdef)
    assert night('X') == 2
    assert night('LR') == 0
    lines = nights.read_bytes().split(b'\n')
    assert lines[-1] == b''
    heads = [i for i, l in enumerate(lines) if HEAD.match(l)]
    ends = [i for i, l in enumerate(lines) if END.match(l)]
    assert heads[0] == 0 and len(heads) == len(ends) == 5, lines
    assert [int(END.match(lines[i]).group(1)) for i in ends] == [0, 1, 1, 2, 0]
    assert [h - 1 for h in heads[1:]] == ends[:-1]  # each night right after the last
    assert ends[-1] == len(lines) - 2
    # each report (a pass that stops in the area) stands between its night's
    # head and end, and its last line is ended: nothing written after it
    # (the run's next line, the night's end) joins that line
    reports = [i for i, l in enumerate(lines) if l.startswith(b'Error DBF/1002  Create error')]
    assert reports and all(heads[1] < i < ends[1] for i in reports), lines
    fatal = [i for i, l in enumerate(lines) if l.startswith(b'Error DBF/1001  Open error')]
    assert len(fatal) == 1 and heads[2] < fatal[0] < ends[2], lines
    called = [l for l in lines if b'Called from ' in l]
    assert called and all(re.match(rb'^Called from [A-Z_]+\(\d+\)  \r$', l) for l in called), called


@pytest.mark.parametrize('args', [['--check'], ['--check', '--json'], ['--dry-run', 'LR'],
                                  ['--dry-run', '--json', 'LR'], ['--version']],
                         ids=['check', 'check json', 'dry run', 'dry run json', 'version'])
def test_check_and_preview_have_no_head_or_end(make_system, args):
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message())
    r = sy.run(*args)
    assert r.returncode == 0, r.stderr
    assert not [l for l in r.stdout.split(b'\n') if HEAD.match(l) or END.match(l)], r.stdout
