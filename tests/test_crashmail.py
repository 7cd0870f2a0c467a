"""Stored messages written by a real tosser: Debian's crashmail tosses a
type-2 packet into *.MSG areas, then the L pass loads them."""

import os
import shutil
import struct
import subprocess

import pytest

from sysbuild import expected_load, is_high_water_mark, parse_header

CRASHMAIL = shutil.which('crashmail') or '/usr/bin/crashmail'
pytestmark = pytest.mark.skipif(not os.path.exists(CRASHMAIL),
                                reason='crashmail not installed')


def _packet_header(onode=2, dnode=1, net=250, zone=2):
    h = struct.pack('<12H', onode, dnode, 2026, 11, 19, 5, 30, 0, 0, 2, net, net)
    h += bytes([0xFE, 0]) + b'\0' * 8 + struct.pack('<HH', zone, zone) + b'\0' * 20
    assert len(h) == 58
    return h


def _packed(frm, to, subj, text, onode=2, dnode=1, net=250):
    m = struct.pack('<7H', 2, onode, dnode, net, net, 0, 0)
    m += b'19 Dec 26  05:30:00\0'
    return m + to + b'\0' + frm + b'\0' + subj + b'\0' + text + b'\0'


def _echo_text(area, n, extra=b''):
    return (b'AREA:' + area + b'\r\x01MSGID: 2:250/2 %08x\r' % n +
            b'Message %d in ' % n + area + b'.\r' + extra +
            b'--- test\r * Origin: Test (2:250/2)\r'
            b'SEEN-BY: 250/1 2 3\r\x01PATH: 250/2\r')


AREAS = [(b'TEST.ECHO', 'ECHO1', False), (b'OTHER.ECHO', 'ECHO2', False),
         (b'KEEP.ECHO', 'ECHO3', True)]


def _toss(root):
    for d in ('inb', 'outb', 'tmp', 'BAD'):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    msgs = []
    n = 0
    for area, _, _ in AREAS:
        for k in range(4):
            n += 1
            extra = b''
            if k == 1:
                extra = b'Soft\x8d\nline end\x8d\nand \xe4\xf6 8-bit\r'
            if k == 2:
                extra = b'Long line ' * 500 + b'\r'
            msgs.append(_packed(b'Sender %d' % n, b'All', b'Subject %d' % n,
                                _echo_text(area, n, extra)))
    with open(os.path.join(root, 'inb', '00000001.pkt'), 'wb') as f:
        f.write(_packet_header() + b''.join(msgs) + b'\0\0')
    lines = [
        'SYSOP "Sysop"', 'LOGFILE "%s/cm.log"' % root, 'LOGLEVEL 1',
        'DUPEFILE "%s/dupes" 200' % root, 'DUPEMODE IGNORE', 'DEFAULTZONE 2',
        'INBOUND "%s/inb"' % root, 'OUTBOUND "%s/outb"' % root,
        'TEMPDIR "%s/tmp"' % root, 'CREATEPKTDIR "%s/tmp"' % root,
        'PACKETDIR "%s/outb"' % root, 'STATSFILE "%s/stats"' % root,
        'IMPORTSEENBY', 'MSG_HIGHWATER',
        'AKA 2:250/1.0', 'DOMAIN "FidoNet"', 'NODE 2:250/2.0 "" ""',
        'AREA "BAD" 2:250/1.0 MSG "%s/BAD"' % root,
    ]
    for area, d, _ in AREAS:
        lines += ['AREA "%s" 2:250/1.0 MSG "%s/%s"' % (area.decode(), root, d),
                  'EXPORT 2:250/2.0']
    prefs = os.path.join(root, 'cm.prefs')
    with open(prefs, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    for args in (['TOSS', 'NOSECURITY'], ['SCAN']):
        r = subprocess.run([CRASHMAIL, 'SETTINGS', prefs] + args, cwd=root,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        assert r.returncode == 0, r.stdout


def test_crashmail_tossed_messages_load(make_system):
    sy = make_system(areas=[dict(name=d, seenby=keep) for _, d, keep in AREAS])
    _toss(sy.root)
    for i, (area, d, keep) in enumerate(AREAS, 1):
        names = sy.msg_files(i)
        assert len(names) >= 4, (d, names)
        by_number = sorted(names, key=lambda s: int(s.split('.')[0]))
        files = [open(os.path.join(sy.area_dir(i), n), 'rb').read() for n in by_number]
        sy.__dict__.setdefault('expected', {})[i] = [
            expected_load(data, keep) for name, data in zip(by_number, files)
            if not is_high_water_mark(int(name.split('.')[0]), data, keep)]
    r = sy.run()
    assert r.returncode == 0, r.stderr
    for i, (area, d, keep) in enumerate(AREAS, 1):
        got = [(rec['HEADER'], rec['BODY']) for rec in sy.read_base(i)]
        assert got == [(rec['HEADER'], rec['BODY']) for rec in sy.read_base_dbf(i)]
        assert got == sy.expected[i]
        assert sy.msg_files(i) == []
        tossed = [(h, b) for h, b in got if b'Message ' in b]
        assert len(tossed) == 4
        for h, b in tossed:
            assert parse_header(h)['to'] == b'All'
            assert parse_header(h)['from_'].startswith(b'Sender ')
            assert (b'SEEN-BY: 250/1' in b) == keep
            assert b'\x8d\n' not in b
        assert b'Soft\r\nline end\r\nand \xe4\xf6 8-bit' in tossed[1][1]
