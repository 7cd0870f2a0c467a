"""Makes the zip for a Windows sysop from the Windows build (make
dist-windows): vadizod.exe, the README, FORMAT.md, NEWS and the Task
Scheduler example (examples/windows), in one folder named for the version.

Usage: dist_windows.py <Windows build directory>
The zip is <build directory>/vadizod-<version>-windows.zip; its name is
printed. Text files get Windows line ends (CR LF); the task's XML is written
in UTF-16 with a byte-order mark, as schtasks /xml reads it best."""

import os
import re
import sys
import zipfile

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')

# (name in the zip, file of the source tree)
TEXTS = [
    ('README.md', 'README.md'),
    ('FORMAT.md', 'tables/FORMAT.md'),
    ('NEWS.txt', 'NEWS'),
    ('TASK.txt', 'examples/windows/TASK.txt'),
]
TASK = ('vadizod-task.xml', 'examples/windows/vadizod-task.xml')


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
            z.writestr(folder + '/' + name, crlf(text).encode('utf-8'))
        text = open(os.path.join(SOURCE, TASK[1]), encoding='utf-8').read()
        text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"', 1)
        z.writestr(folder + '/' + TASK[0], crlf(text).encode('utf-16'))
    os.replace(tmp, out)
    print('built %s' % out)


if __name__ == '__main__':
    main()
