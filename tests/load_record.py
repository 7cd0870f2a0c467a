"""The L pass's group record VZLOAD.REC, written as the program writes it,
for fixtures of the states a kill or a power loss leaves in an area: the
commit record's lines (CR LF each, a CRC-32 of every byte before the CRC
line), then COUNT and one MESSAGE line per loaded stored message: its name,
its size as read, the size and CRC-32 of its record (the HEADER field's
bytes, blank-filled to 190, followed by the BODY text) and the CRC-32 of the
HEADER alone."""

import os
import zlib

from sysbuild import expected_load

NAME = 'VZLOAD.REC'


def _word(name):
    out = ''
    for byte in name.encode('latin-1'):
        out += '%%%02X' % byte if byte <= 0x20 or byte == 0x25 or byte >= 0x7f else chr(byte)
    return out or '%'


def record_identity(header, body):
    return len(header) + len(body), zlib.crc32(body, zlib.crc32(header))


def encode(count, messages, committed=False):
    """messages: (name, stored message bytes) in the order of their records."""
    lines = ['VADIZOD COMMIT RECORD 1', 'KIND LOAD',
             'STATE ' + ('COMMITTED' if committed else 'BEGUN'), 'COUNT %d' % count]
    for name, data in messages:
        size = len(data[:-1]) if data.endswith(b'\x1a') else len(data)
        rsize, crc = record_identity(*expected_load(data))
        header = expected_load(data)[0]
        lines.append('MESSAGE %s %d %d %08X %08X' % (_word(name), size, rsize, crc,
                                                     zlib.crc32(header)))
    body = b''.join(line.encode('latin-1') + b'\r\n' for line in lines)
    return body + b'CRC %08X\r\n' % zlib.crc32(body)


def write(directory, count, messages, committed=False):
    with open(os.path.join(str(directory), NAME), 'wb') as f:
        f.write(encode(count, messages, committed))
