"""Makes the zip for a Windows sysop from the Windows build (make
dist-windows): vadizod.exe, the README (its Windows section first), FORMAT.md,
RECORDS.md, NEWS, the example system (examples/system, whose paths are the system
directory's own, so it runs wherever it is copied) and the Task Scheduler
example (examples/windows), in one folder named for the version.

Usage: dist_windows.py <Windows build directory>
The zip is <build directory>/vadizod-<version>-windows.zip; its name is
printed. Text files get Windows line ends (CR LF); the task's XML is written
in UTF-16 with a byte-order mark, as schtasks /xml reads it best; the example
system's tables and stored message are copied byte for byte."""

import os
import re
import sys
import zipfile

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')

# (name in the zip, file of the source tree)
TEXTS = [
    ('README.md', 'README.md'),
    ('FORMAT.md', 'tables/FORMAT.md'),
    ('RECORDS.md', 'areas/RECORDS.md'),
    ('NEWS.txt', 'NEWS'),
    ('TASK.txt', 'examples/windows/TASK.txt'),
]
TASK = ('vadizod-task.xml', 'examples/windows/vadizod-task.xml')
EXAMPLE = 'examples/system'
WINDOWS_HEADING = '## Windows'
BUILDING_HEADING = '## Building and testing it on Debian'


def windows_first(readme):
    """The README with its Windows section moved to the front, after the
    title and the paragraph that says what VADIZOD is: what a Windows sysop
    reads first. The rest of the opening (the commands that build and test
    it on Debian) follows under a heading of its own, then every other
    section in its own order."""
    opening, rest = readme.split('\n## ', 1)
    title, *paragraphs = opening.split('\n\n')
    # What VADIZOD is: the opening's first paragraph that is no code block
    # (the two commands may stand before it).
    what = paragraphs.pop(next(i for i, p in enumerate(paragraphs) if not p.startswith('```')))
    commands = '\n\n'.join(paragraphs)
    sections = ['## ' + part for part in ('\n## ' + rest).split('\n## ')[1:]]
    windows = [part for part in sections if part.startswith(WINDOWS_HEADING)]
    if len(windows) != 1:
        raise SystemExit('dist_windows: the README has no one section %r' % WINDOWS_HEADING)
    others = [part for part in sections if part is not windows[0]]
    body = [part.rstrip('\n') + '\n' for part in
            windows + [BUILDING_HEADING + '\n\n' + commands] + others]
    return title + '\n\n' + what + '\n\n' + '\n'.join(body)


def example_files():
    """(name in the zip's system folder, file of the source tree), sorted."""
    root = os.path.join(SOURCE, EXAMPLE)
    out = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            out.append((os.path.relpath(path, root).replace(os.sep, '/'), path))
    return out


def crlf(text):
    return text.replace('\r\n', '\n').replace('\n', '\r\n')


def version(build):
    cache = open(os.path.join(build, 'CMakeCache.txt')).read()
    return re.search(r'^CMAKE_PROJECT_VERSION:STATIC=(\S+)$', cache, re.M).group(1)


def main():
    build = sys.argv[1]
    folder = 'vadizod-%s-windows' % version(build)
    out = os.path.join(build, folder + '.zip')
    tmp = out + '.new'
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED) as z:
        z.write(os.path.join(build, 'vadizod.exe'), folder + '/vadizod.exe')
        for name, path in TEXTS:
            text = open(os.path.join(SOURCE, path), encoding='utf-8').read()
            if name == 'README.md':
                text = windows_first(text)
            z.writestr(folder + '/' + name, crlf(text).encode('utf-8'))
        for name, path in example_files():
            if name == 'README':
                text = open(path, encoding='utf-8').read()
                z.writestr(folder + '/system/README.txt', crlf(text).encode('utf-8'))
            else:
                z.write(path, folder + '/system/' + name)
        text = open(os.path.join(SOURCE, TASK[1]), encoding='utf-8').read()
        text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"', 1)
        z.writestr(folder + '/' + TASK[0], crlf(text).encode('utf-16'))
    os.replace(tmp, out)
    print('built %s' % out)


if __name__ == '__main__':
    main()
