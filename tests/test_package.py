"""The program installed as a system tool: make install's rules under a
prefix and a staging directory, the Debian package (its files, lintian's
verdict, installed into a scratch root and run from there), the manual page
linted, and the nightly units verified by systemd's own checker."""

import gzip
import os
import shutil
import struct
import subprocess

import pytest

import sysbuild
from sysbuild import program

pytestmark = sysbuild.linux_only('the Debian package and make install hold the Linux build')

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')

PACKAGE_FILES = {
    './usr/bin/vadizod',
    './usr/share/man/man1/vadizod.1.gz',
    './usr/share/doc/vadizod/README.md.gz',
    './usr/share/doc/vadizod/NEWS',
    './usr/share/doc/vadizod/FORMAT.md.gz',
    './usr/share/doc/vadizod/RECORDS.md.gz',
    './usr/share/doc/vadizod/copyright',
    './usr/share/doc/vadizod/changelog.gz',
    './usr/share/doc/vadizod/examples/vadizod.service',
    './usr/share/doc/vadizod/examples/vadizod.timer',
    './usr/share/doc/vadizod/examples/vadizod.crontab',
    './usr/share/doc/vadizod/examples/system/README',
    './usr/share/doc/vadizod/examples/system/vorncfg.dbf',
    './usr/share/doc/vadizod/examples/system/MSGDEF.dbf',
    './usr/share/doc/vadizod/examples/system/NETNODE.dbf',
    './usr/share/doc/vadizod/examples/system/AREA1/SEENBY',
    './usr/share/doc/vadizod/examples/system/AREA1/1.MSG',
}


def build_dir():
    """The build directory of the program under test; the package is made
    from the ordinary build only (a sanitizer build is no program to ship)."""
    build = os.path.dirname(program())
    cache = os.path.join(build, 'CMakeCache.txt')
    if not os.path.exists(cache):
        pytest.skip('the program under test is not in a CMake build directory')
    if 'VADIZOD_SANITIZE:BOOL=ON' in open(cache).read():
        pytest.skip('a sanitizer build is not packaged')
    return build


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            pytest.skip('%s is not installed' % tool)


def run(args, **kw):
    kw.setdefault('timeout', 120)
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


@pytest.fixture(scope='module')
def package(tmp_path_factory):
    """The .deb that make deb builds, made by CPack from the build directory."""
    need('cpack', 'dpkg-deb')
    build = build_dir()
    out = tmp_path_factory.mktemp('deb')
    r = run(['cpack', '--config', os.path.join(build, 'CPackConfig.cmake'), '-B', str(out)])
    assert r.returncode == 0, r.stdout + r.stderr
    debs = [n for n in os.listdir(out) if n.endswith('.deb')]
    assert debs == ['vadizod_1.0.1_amd64.deb'], debs
    return os.path.join(out, debs[0])


def test_package_holds_the_program_manual_and_documentation(package):
    r = run(['dpkg-deb', '--contents', package])
    assert r.returncode == 0, r.stderr
    entries = [line.split() for line in r.stdout.splitlines()]
    files = {e[-1] for e in entries if not e[0].startswith('d')}
    assert files == PACKAGE_FILES
    assert all(e[1] == 'root/root' for e in entries)
    fields = run(['dpkg-deb', '--field', package, 'Package', 'Depends', 'Section']).stdout
    assert 'Package: vadizod' in fields and 'libc6' in fields and 'libstdc++6' in fields


def test_lintian_reports_no_error_and_no_hardening_tag(package):
    """No error or warning; and among all of lintian's tags, the pedantic
    and informational ones too, none of the hardening it checks (bind-now,
    fortified functions, PIE, read-only relocations) nor of documents left
    uncompressed."""
    need('lintian')
    r = run(['lintian', '-I', '--pedantic', '--fail-on', 'error,warning', package], timeout=300)
    tags = [line for line in r.stdout.splitlines() if line[:2] in ('E:', 'W:')]
    assert r.returncode == 0 and not tags, r.stdout + r.stderr
    unmet = [line for line in r.stdout.splitlines()
             if 'hardening' in line or 'uncompressed' in line]
    assert not unmet, r.stdout


def test_documents_compressed_as_debian_keeps_them(package, tmp_path):
    """The documents over 4 KB are gzip -9n copies of the source's (no name
    or time stamp in them, so that the package builds the same twice); the
    copyright file and the examples stay as they are."""
    r = run(['dpkg-deb', '-x', package, str(tmp_path)])
    assert r.returncode == 0, r.stderr
    doc = tmp_path / 'usr/share/doc/vadizod'
    for name, source in (('README.md', 'README.md'), ('FORMAT.md', 'tables/FORMAT.md'),
                         ('RECORDS.md', 'areas/RECORDS.md'),
                         ('changelog', 'packaging/changelog')):
        data = (doc / (name + '.gz')).read_bytes()
        assert data[:2] == b'\x1f\x8b' and data[3] & 0x08 == 0, name  # no file name kept
        assert struct.unpack_from('<I', data, 4)[0] == 0, name  # no time stamp
        assert gzip.decompress(data) == open(os.path.join(SOURCE, source), 'rb').read(), name
    for name in os.listdir(doc):
        if not name.endswith('.gz') and (doc / name).is_file():
            assert (doc / name).stat().st_size <= 4096 or name == 'copyright', name
    assert (doc / 'copyright').read_bytes() == \
        open(os.path.join(SOURCE, 'packaging', 'copyright'), 'rb').read()


def test_installed_into_a_scratch_root_and_run_from_there(package, tmp_path):
    need('dpkg', 'man')
    root = tmp_path / 'root'
    for d in ('var/lib/dpkg/info', 'var/lib/dpkg/updates'):
        (root / d).mkdir(parents=True)
    (root / 'var/lib/dpkg/status').touch()
    # the scratch root holds no other package: the C and C++ libraries are
    # the host's, so their dependencies are not looked for there
    r = run(['dpkg', '--root=%s' % root, '--force-depends', '--log=/dev/null', '-i', package])
    assert r.returncode == 0, r.stdout + r.stderr
    installed = run(['dpkg', '--root=%s' % root, '-L', 'vadizod']).stdout.split()
    assert '/usr/bin/vadizod' in installed

    version = run([str(root / 'usr/bin/vadizod'), '--version'])
    assert version.returncode == 0 and version.stdout == 'vadizod 1.0.1\n'

    env = dict(os.environ, MANPATH=str(root / 'usr/share/man'), MANWIDTH='80', MAN_KEEP_FORMATTING='')
    page = run(['man', 'vadizod'], env=env)
    assert page.returncode == 0, page.stderr
    for text in ('vadizod', 'SYNOPSIS', 'EXIT STATUS', 'SIGNALS', 'VADIZOD_DRIVE_', '2,000,000,002',
                 '1,000,000,010', 'NETNODE.dbf', 'MSGDEF.dbf', 'vorncfg.dbf', 'DIAGNOSTICS',
                 'Starting a new system', 'Please run VIZEVIRU and edit your config file.'):
        assert text in page.stdout, text

    # the example system, copied as the manual page says, runs the nightly
    # job as written there (no drive mapped): the stored message loaded into
    # the area's new base, the log's lines
    system = tmp_path / 'bbs'
    shutil.copytree(root / 'usr/share/doc/vadizod/examples/system', system)
    (system / 'ACTIVITY.LOG').touch()
    env_run = {k: v for k, v in os.environ.items() if not k.startswith('VADIZOD_DRIVE_')}
    r = run([str(root / 'usr/bin/vadizod'), 'LR'], cwd=system, env=env_run,
            stdin=subprocess.DEVNULL)
    assert r.returncode == 0 and r.stderr == '', r.stdout + r.stderr
    assert 'End run VADIZOD' in r.stdout
    assert not [n for n in os.listdir(system / 'AREA1') if n.upper().endswith('.MSG')]
    base = sysbuild.read_table(sysbuild.find_ci(system / 'AREA1', 'MESSAGES.DBF'))
    assert len(base) == 1
    head = sysbuild.parse_header(base[0]['HEADER'])
    assert head['subject'] == b'Welcome to the example system'
    assert b'SEEN-BY:' in base[0]['BODY']  # the area's SEENBY marker
    log = (system / 'ACTIVITY.LOG').read_bytes()
    assert b'MSGLOAD Started loading at ' in log and b'RENUM Started renumbering at ' in log

    # the nightly units as shipped, verified by systemd's checker against the
    # installed program and manual page
    need('systemd-analyze')
    examples = root / 'usr/share/doc/vadizod/examples'
    units = tmp_path / 'units'
    units.mkdir()
    service = (examples / 'vadizod.service').read_text()
    assert 'ExecStart=/usr/bin/vadizod LR\n' in service
    (units / 'vadizod.service').write_text(
        service.replace('/usr/bin/vadizod', str(root / 'usr/bin/vadizod')))
    shutil.copy(examples / 'vadizod.timer', units / 'vadizod.timer')
    r = run(['systemd-analyze', 'verify', str(units / 'vadizod.service'), str(units / 'vadizod.timer')],
            env=env)
    assert r.returncode == 0 and r.stderr == '', r.stderr


def test_crontab_line_runs_the_same_job():
    lines = [line for line in open(os.path.join(SOURCE, 'examples', 'vadizod.crontab'))
             if line.strip() and not line.startswith('#')]
    assert len(lines) == 1
    fields = lines[0].split(None, 5)
    assert fields[:5] == ['30', '3', '*', '*', '*']  # as the timer: 03:30 every night
    assert fields[5].strip() == 'cd /srv/bbs && VADIZOD_DRIVE_C=/srv/bbs /usr/bin/vadizod LR'
    timer = open(os.path.join(SOURCE, 'examples', 'vadizod.timer')).read()
    assert 'OnCalendar=*-*-* 03:30:00' in timer


def test_manual_page_lints_clean():
    page = os.path.join(SOURCE, 'man', 'vadizod.1')
    need('mandoc', 'man')
    # style messages depend on the manual pages of the machine; warnings do not
    r = run(['mandoc', '-T', 'lint', '-W', 'warning', page])
    assert r.returncode == 0 and r.stdout == '' and r.stderr == '', r.stdout + r.stderr
    r = run(['man', '--warnings', '-l', page], env=dict(os.environ, MANWIDTH='80'))
    assert r.returncode == 0 and r.stderr == '', r.stderr


def test_install_honours_prefix_and_destdir(tmp_path):
    need('cmake')
    build = build_dir()
    stage = tmp_path / 'stage'
    r = run(['cmake', '--install', build, '--prefix', '/opt/vadizod'],
            env=dict(os.environ, DESTDIR=str(stage)))
    assert r.returncode == 0, r.stdout + r.stderr
    prefix = stage / 'opt/vadizod'
    for name in ('bin/vadizod', 'share/man/man1/vadizod.1.gz', 'share/doc/vadizod/README.md.gz',
                 'share/doc/vadizod/examples/vadizod.timer'):
        assert (prefix / name).is_file(), name
    assert os.access(prefix / 'bin/vadizod', os.X_OK)
    assert run([str(prefix / 'bin/vadizod'), '--version']).stdout == 'vadizod 1.0.1\n'
