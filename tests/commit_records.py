"""Commit records as the program writes them (VZTRIM.REC, VZBASE.REC), for
the tests that build the states a kill or a power loss leaves: the record's
bytes with their CRC-32, the file identities it names, and the trim's and the
new base's lines."""

import os
import zlib

LINE_END = b'\r\n'
FORMAT_LINE = b'VADIZOD COMMIT RECORD 1'
# Files up to this size are checksummed whole, larger ones by their ends.
IDENTITY_WHOLE = 1 << 20
IDENTITY_HEAD = 256 << 10
IDENTITY_TAIL = 256 << 10

TRIM = ('TRIM', 'VZTRIM.REC', 'VZTRIM.TMP')
BASE = ('BASE', 'VZBASE.REC', 'VZBASE.TMP')

# The trim's files and moves, in the order the program makes them.
TRIM_MOVES = [('TEMP.DBF', 'MESSAGES.DBF'), ('TEMP.DBT', 'MESSAGES.DBT'),
              ('LASTREAD.QDN', 'lastread.qdx'), ('LASTREAD.NEW', 'lastread')]
BASE_MOVES = [('VZBASE.DBT', 'MESSAGES.DBT'), ('VZBASE.DBF', 'MESSAGES.DBF')]


def identity_of_bytes(data):
    if len(data) <= IDENTITY_WHOLE:
        crc = zlib.crc32(data)
    else:
        tail = min(IDENTITY_TAIL, len(data) - IDENTITY_HEAD)
        crc = zlib.crc32(data[len(data) - tail:], zlib.crc32(data[:IDENTITY_HEAD]))
    return len(data), crc


def identity(path):
    with open(path, 'rb') as f:
        return identity_of_bytes(f.read())


def record_bytes(kind, state, lines):
    body = FORMAT_LINE + LINE_END + b'KIND ' + kind[0].encode() + LINE_END
    body += b'STATE ' + state.encode() + LINE_END
    for line in lines:
        body += line.encode('latin-1') + LINE_END
    return body + b'CRC %08X' % zlib.crc32(body) + LINE_END


def change_lines(moves, identities=None, place=False):
    """The lines of a change made of these moves (from, to): every source
    made, every target's aside name; with identities ({name: (size, crc)}),
    those of the files made."""
    lines = ['MAKE ' + source for source, _ in moves]
    lines += ['%s %s %s' % ('PLACE' if place else 'MOVE', source, target)
              for source, target in moves]
    lines += ['ASIDE %s.OLD' % target for _, target in moves]
    for name, (size, crc) in sorted((identities or {}).items()):
        lines.append('FILE %s %d %08X' % (name, size, crc))
    return lines


def write_record(directory, kind, state, lines):
    with open(os.path.join(directory, kind[1]), 'wb') as f:
        f.write(record_bytes(kind, state, lines))


def record_files(directory):
    """The names of any record or record temporary in directory."""
    ours = {name for kind in (TRIM, BASE) for name in kind[1:]}
    return sorted(n for n in os.listdir(directory) if n.upper() in ours)


def unclaimed_line(sy, names, area=b'C:\\AREA1\\'):
    """The one log line of a run naming files no record names beside a base
    that is whole: left as they are, the area worked."""
    many = len(names) > 1
    return (b'* Area ' + sy.dos(area) + b': ' + ', '.join(names).encode() +
            (b' are' if many else b' is') + b' named by no commit record, left as ' +
            (b'they are' if many else b'it is'))
