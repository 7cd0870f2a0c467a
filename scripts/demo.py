"""The VADIZOD demo: a sample system with three message areas, a night's
FidoNet mail as stored messages, the L pass, then the R pass on an area
that is over its maximum.

With --example-system DIR it writes instead the small system that the
package ships under its examples (examples/system): the demo's three
tables, one area with the SEEN-BY marker and one stored message, and a
README; no activity log, which the sysop makes with touch."""

import os
import shlex
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from sysbuild import expected_load, make_base, parse_header, stored_message  # noqa: E402

AREAS = [
    dict(name='GENERAL', desc='FidoNet general chat', max=50),
    dict(name='TECH', desc='Technical help (keeps SEEN-BY)', max=50, seenby=True),
    dict(name='SYSOP', desc='Sysop echo', max=10),
]
PEOPLE = ['Ann Baker', 'Bert Cole', 'Cora Dunn', 'Dirk Ems', 'Sysop']


def banner(text):
    print()
    print('=' * 72)
    print(text)
    print('=' * 72)


def echo_body(n, area, soft=False, lines=3):
    text = b'AREA:' + area.encode() + b'\r\x01MSGID: 2:250/%d %08x\r' % (n, n)
    for k in range(lines):
        end = b'\x8d\n' if soft and k % 2 else b'\r'
        text += b'Line %d of message %d, a few words to make it longer.' % (k + 1, n) + end
    text += (b'--- Demo 1.0\r * Origin: Demo BBS (2:250/%d)\r'
             b'SEEN-BY: 250/1 2 3 4\r\x01PATH: 250/%d\r' % (n, n))
    return text


def fill_mail(sy):
    n = 0
    for i, area in enumerate(AREAS, 1):
        number = 1
        if i == 1:
            # the tosser's high-water-mark message comes first
            sy.write_msg(i, 1, stored_message(
                from_='Tosser', to='All', subject='High water mark',
                body=b'This message is used to store the high water mark.\r'))
            number = 2
        for k in range(12 if i < 3 else 8):
            n += 1
            sy.write_msg(i, number, stored_message(
                from_=PEOPLE[n % len(PEOPLE)], to=PEOPLE[(n + 2) % len(PEOPLE)],
                subject='Topic %d in %s' % (n, area['name']),
                body=echo_body(n, area['name'], soft=(n % 3 == 0), lines=2 + n % 7),
                orig_node=n, dest_node=1))
            number += 1


def show_bases(sy):
    for i, area in enumerate(AREAS, 1):
        recs = sy.read_base(i)
        print('\n%s (%s): %d records' % (area['name'], area['desc'], len(recs)))
        for k, r in enumerate(recs, 1):
            h = parse_header(r['HEADER'])
            print('  %3d  %-10s -> %-10s  %-24s  body %5d bytes%s' % (
                k, h['from_'].decode('latin-1'), h['to'].decode('latin-1'),
                h['subject'].decode('latin-1'), len(r['BODY']),
                '  (SEEN-BY kept)' if b'SEEN-BY:' in r['BODY'] else ''))


def command_line(sy, args):
    """The run as a sysop would type it: the directory, the environment the
    demo adds (the drive letter C: mapped to the demo system) and the
    program's full path, so that it can be repeated by hand."""
    extra = ' '.join('%s=%s' % (k, shlex.quote(v)) for k, v in sorted(sy.env.items())
                     if os.environ.get(k) != v)
    return ['$ cd %s' % shlex.quote(sy.root),
            '$ %s%s' % (extra + ' ' if extra else '',
                        ' '.join(shlex.quote(a) for a in [sysbuild.program()] + list(args)))]


def run(sy, *args):
    print('\n'.join(command_line(sy, args)))
    r = sy.run(*args)
    out = r.stdout.decode('latin-1').replace('\r', '')
    print('\n'.join('  | ' + l for l in out.split('\n') if l.strip()))
    if r.stderr:
        print('\n'.join('  ! ' + l for l in r.stderr.decode('latin-1').split('\r\n') if l.strip()))
    print('  exit status %d' % r.returncode)
    return r


def show_log(sy, start=0):
    lines = sy.log_lines()
    for l in lines[start:]:
        print('  ' + l.decode('latin-1'))
    return len(lines)


def show_lastread(qdx, lastread):
    """The two last-read files as text: the users' entries line by line, the
    area's file as its two numbers."""
    text = open(qdx, 'rb').read().rstrip(b'\x1a').decode('latin-1')
    print('  lastread.qdx (one line per user, name and last message read):')
    for line in text.split('\r\n')[:-1] if text.endswith('\r\n') else text.split('\r\n'):
        print('    |%s|' % line if line else '    (empty line: an entry taken off)')
    data = open(lastread, 'rb').read()
    if len(data) >= 4:
        count, pointer = struct.unpack('<hh', data[:4])
        print('  lastread (the area\'s pointer): record count %d, last read %d' % (count, pointer))


EXAMPLE_README = """An example system for VADIZOD, to start a new system from.

  vorncfg.dbf   the configuration: the activity log ACTIVITY.LOG (CLOGPATH),
                log threshold 0 (CLOGLEVEL: every line)
  MSGDEF.dbf    the area table: one area, PATH AREA1\\, maximum 100 messages
  NETNODE.dbf   the node table: ten records; record 10 is the activity log's lock
  AREA1/        the area's directory: the SEEN-BY marker SEENBY and one stored
                message, 1.MSG

Its paths have no drive letter: they are taken in the current directory,
which is the system directory whenever VADIZOD runs (it holds vorncfg.dbf),
so the copy runs wherever it is put, on Linux as on Windows. Copy it, make
the activity log (VADIZOD only appends to it) and run the nightly job:

  cp -r /usr/share/doc/vadizod/examples/system /srv/bbs && cd /srv/bbs
  touch ACTIVITY.LOG
  vadizod LR

The fields of the tables are in /usr/share/doc/vadizod/FORMAT.md.gz.
"""


def write_example_system(root):
    """The example system: the demo's table layouts with one area."""
    os.makedirs(os.path.join(root, 'AREA1'))
    sysbuild._create_table(os.path.join(root, 'vorncfg'),
                           'CSYSNAME C(40); CLOGPATH C(60); CLOGLEVEL N(3,0); '
                           'CSYSOP C(30); NMAXNODE N(3,0)',
                           [('Example BBS', 'ACTIVITY.LOG', 0, 'Sysop', 4)])
    sysbuild._create_table(os.path.join(root, 'MSGDEF'),
                           'PATH C(60); MSGDESC C(40); MAXMSGS N(5,0)',
                           [('AREA1\\', 'General chat (keeps SEEN-BY)', 100)])
    sysbuild._create_table(os.path.join(root, 'NETNODE'),
                           'NETNAME C(40); ONOROFF L; CHAT L; IWROTE L; NETTIME C(8)',
                           [(' ' * 40, False, False, False, '')] * 10)
    with open(os.path.join(root, 'AREA1', 'SEENBY'), 'w') as f:
        f.write('The SEEN-BY marker: this area keeps the SEEN-BY lines of its messages.\n')
    sysbuild.write_msg(os.path.join(root, 'AREA1'), 1, stored_message(
        from_='Sysop', to='All', subject='Welcome to the example system',
        body=echo_body(1, 'GENERAL', lines=2)))
    with open(os.path.join(root, 'README'), 'w') as f:
        f.write(EXAMPLE_README)


def main():
    if sys.argv[1] == '--example-system':
        write_example_system(sys.argv[2])
        return
    program, root = sys.argv[1], sys.argv[2]
    os.environ['VADIZOD'] = program
    shutil.rmtree(root, ignore_errors=True)
    sy = sysbuild.make_system(root, areas=AREAS, loglevel=0)
    fill_mail(sy)

    banner('The system in %s' % root)
    for i, area in enumerate(AREAS, 1):
        print('  %-8s PATH %-12s max %3d  %2d stored messages%s' % (
            area['name'], sy.areas[i - 1]['path'], area['max'], len(sy.msg_files(i)),
            ', SEEN-BY marker' if area.get('seenby') else ''))

    banner('Loading the stored messages (no run-mode word: the L pass)')
    run(sy)
    banner('Activity log')
    seen = show_log(sy)
    banner('The message bases after loading')
    show_bases(sy)
    nummsgs = sy.nummsgs()
    print('\nGENERAL\'s 1.MSG, the high-water-mark message, was erased unloaded.')
    print('TECH keeps its SEEN-BY lines (marker file SEENBY); soft line ends are hard.')
    print('NUMMSGS.MEM holds %s' % nummsgs)

    banner('Trimming the SYSOP area to its maximum of 10 (the R pass)')
    i = 3
    old = [(stored_message(from_=PEOPLE[k % 5], subject='Old message %d' % k,
                           body=b'Old text %d\r' % k)) for k in range(1, 19)]
    make_base(sy.area_dir(i), [expected_load(m) for m in old])
    qdx = os.path.join(sy.area_dir(i), 'lastread.qdx')
    with open(qdx, 'wb') as f:
        f.write(b'Ann Baker   15\r\nBert Cole    5\r\nSysop   18\r\n\x1a')
    lastread = os.path.join(sy.area_dir(i), 'lastread')
    with open(lastread, 'wb') as f:
        f.write(struct.pack('<hh', 18, 16))
    before = sy.read_base(i)
    print('Before: %d records' % len(before))
    show_lastread(qdx, lastread)
    print('Records before: %s' % ', '.join(
        parse_header(rec['HEADER'])['subject'].decode() for rec in before))
    try:
        r = run(sy, 'R')
        print('\nActivity log of the R pass:')
        show_log(sy, seen)
        after = sy.read_base(i)
        print('After: %d records' % len(after))
        show_lastread(qdx, lastread)
        print('Records kept: %s' % ', '.join(
            parse_header(rec['HEADER'])['subject'].decode() for rec in after))
        print('Record 1 always stays, outside the maximum: records 2 through 8 go, '
              'record 1 and the newest 10 stay.')
        if r.returncode != 0:
            print('(the R pass did not end normally)')
    except Exception as e:  # the demo goes on whatever the R pass does
        print('R pass not shown: %s' % e)


if __name__ == '__main__':
    main()
