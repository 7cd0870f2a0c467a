"""The install step of the README's commands on a machine that lacks
packages: two lines on the screen ("installing N packages", then how many
were set up), the package manager's output in a log file, and on a failure
its last lines with the log file named; a wait, with a line saying so, while
another package manager holds the package database's lock; each make target
asking for its own set of packages. The package tools are stand-ins on PATH:
nothing is installed."""

import os
import stat
import subprocess

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'install-deps.sh')

FAKE_DPKG_QUERY = '''#!/bin/sh
# every package is installed but the two named in $MISSING
for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
'''

FAKE_APT_GET = '''#!/bin/sh
echo "apt-get $*" >> "$CALLS"
# another package manager (an unattended upgrade) holding the lock
if [ -n "$LOCK" ] && [ -e "$LOCK" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4321 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
[ "$1" = update ] && exit 0
i=0
while [ $i -lt 700 ]; do echo "Get:$i http://deb.debian.org/debian bookworm/main some-package"; i=$((i+1)); done
echo "Setting up python3-dbf (0.99.3-1) ..."
echo "/usr/lib/python3/dist-packages/dbf/__init__.py:5678: SyntaxWarning: invalid escape sequence" >&2
echo "Setting up crashmail (1.7-1) ..."
[ -n "$FAIL" ] && { echo "E: Unable to locate package $FAIL" >&2; exit 100; }
exit 0
'''

FAKE_ID = '#!/bin/sh\necho 0\n'


@pytest.fixture
def fake_tools(tmp_path):
    bin_dir = tmp_path / 'bin'
    bin_dir.mkdir()
    for name, text in (('dpkg-query', FAKE_DPKG_QUERY), ('apt-get', FAKE_APT_GET), ('id', FAKE_ID)):
        path = bin_dir / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    env = dict(os.environ, PATH='%s:%s' % (bin_dir, os.environ['PATH']),
               MISSING='python3-dbf crashmail', CALLS=str(tmp_path / 'calls'),
               VADIZOD_DEPS_LOG=str(tmp_path / 'install-deps.log'))
    return env, tmp_path


def run(env, *sets):
    return subprocess.run(['bash', SCRIPT] + list(sets), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)


def test_install_says_how_many_and_keeps_the_rest_in_a_log(fake_tools):
    env, tmp = fake_tools
    r = run(env)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 2, r.stdout
    assert lines[0].startswith('installing 2 packages (python3-dbf crashmail)')
    assert str(tmp / 'install-deps.log') in lines[0]
    assert lines[1] == 'installed 2 packages'
    assert r.stderr == ''
    log = (tmp / 'install-deps.log').read_text()
    assert 'SyntaxWarning' in log and log.count('\n') > 700
    assert 'SyntaxWarning' not in r.stdout


def test_failed_install_points_to_the_log(fake_tools):
    env, tmp = fake_tools
    env['FAIL'] = 'crashmail'
    r = run(env)
    assert r.returncode == 1
    assert 'E: Unable to locate package crashmail' in r.stderr
    assert 'the whole output is in %s' % (tmp / 'install-deps.log') in r.stderr
    assert len(r.stderr.splitlines()) < 20
    # a fresh machine's first failure updates the package lists and tries again
    calls = (tmp / 'calls').read_text().splitlines()
    assert [c.split()[1] for c in calls] == ['install', 'update', 'install']


def test_nothing_missing_says_nothing(fake_tools):
    env, tmp = fake_tools
    env['MISSING'] = ''
    r = run(env)
    assert r.returncode == 0 and r.stdout == '' and r.stderr == ''
    assert not (tmp / 'calls').exists()


def test_waits_while_another_package_manager_holds_the_lock(fake_tools):
    """The lock is let go once the step has said that it waits: the install
    then goes on, and the screen shows the three lines."""
    env, tmp = fake_tools
    lock = tmp / 'held'
    lock.touch()
    env.update(LOCK=str(lock), VADIZOD_DEPS_LOCK_STEP='0.05')
    proc = subprocess.Popen(['bash', SCRIPT], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        first = proc.stdout.readline()
        waiting = proc.stdout.readline()
        assert first.startswith('installing 2 packages')
        assert waiting == ('install-deps: another package manager holds the lock of the package '
                           'database; waiting for it (at most 600 s)\n')
        lock.unlink()
        rest, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 0, err
    assert rest == 'installed 2 packages\n' and err == ''
    calls = [c.split()[1] for c in (tmp / 'calls').read_text().splitlines()]
    assert set(calls) == {'install'} and len(calls) >= 2  # tried again, never updated


def test_gives_up_when_the_lock_stays_held(fake_tools):
    env, tmp = fake_tools
    lock = tmp / 'held'
    lock.touch()
    env.update(LOCK=str(lock), VADIZOD_DEPS_LOCK_WAIT='1', VADIZOD_DEPS_LOCK_STEP='0.1')
    r = run(env)
    assert r.returncode == 1
    assert r.stdout.splitlines()[1].endswith('waiting for it (at most 1 s)')
    assert r.stderr == ('install-deps: the lock of the package database was still held after 1 s '
                        '(held by process 4321 (unattended-upgr)); run the install step again once '
                        'it is let go; the package manager\'s output is in %s\n'
                        % (tmp / 'install-deps.log'))


# (set, the packages of MISSING it installs): each target's own set
SETS = [
    ('build', 'g++ libgtest-dev'),
    ('demo', 'g++ libgtest-dev python3-dbf'),
    ('deb', 'g++ libgtest-dev lintian'),
    ('windows', 'g++-mingw-w64-x86-64-posix'),
    ('fuzz', 'g++ libgtest-dev clang'),
    ('test', 'g++ libgtest-dev python3-dbf lintian g++-mingw-w64-x86-64-posix clang crashmail wine'),
]


@pytest.mark.parametrize('name,installs', SETS, ids=[s for s, _ in SETS])
def test_each_set_installs_its_own_packages(fake_tools, name, installs):
    env, tmp = fake_tools
    env['MISSING'] = ('wine crashmail clang g++-mingw-w64-x86-64-posix lintian python3-dbf '
                      'libgtest-dev g++')
    r = run(env, name)
    assert r.returncode == 0, r.stderr
    want = installs.split()
    assert r.stdout.startswith('installing %d packages (%s)' % (len(want), ' '.join(want)))
    calls = (tmp / 'calls').read_text().splitlines()
    assert calls == ['apt-get install -y --no-install-recommends ' + ' '.join(want)]


@pytest.mark.parametrize('name', [s for s, _ in SETS])
def test_a_set_already_there_runs_no_package_manager(fake_tools, name):
    env, tmp = fake_tools
    env['MISSING'] = ''
    r = run(env, name)
    assert r.returncode == 0 and r.stdout == '' and r.stderr == ''
    assert not (tmp / 'calls').exists()


def test_unknown_set_is_refused(fake_tools):
    env, tmp = fake_tools
    r = run(env, 'everything')
    assert r.returncode == 2 and "no package set 'everything'" in r.stderr
    assert not (tmp / 'calls').exists()


MAKEFILE = os.path.join(os.path.dirname(SCRIPT), '..', 'Makefile')

# (make target, the set its install step asks for first)
TARGETS = [('build', 'build'), ('demo', 'demo'), ('deb', 'deb'), ('windows', 'windows'),
           ('dist-windows', 'windows'), ('test', 'test'), ('fuzz', 'fuzz'), ('install', 'build')]


@pytest.mark.parametrize('target,wanted', TARGETS, ids=[t for t, _ in TARGETS])
def test_make_targets_ask_for_their_own_set(target, wanted):
    """make -n shows the install steps a target runs: its own set (and, for
    a target built on the build, the build's set, which is then there)."""
    r = subprocess.run(['make', '-n', '-f', MAKEFILE, target], cwd=os.path.dirname(MAKEFILE),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    sets = [line.split('install-deps.sh', 1)[1].split() for line in r.stdout.splitlines()
            if 'scripts/install-deps.sh' in line]
    assert sets and sets[0] == [wanted], r.stdout
    asked = {word for s in sets for word in s}
    if wanted != 'test':
        assert 'test' not in asked


# (make target, its build directory): the targets that build the program
# alone, not the tests and benches beside it
PROGRAM_ONLY = [('demo', 'build'), ('dist-windows', 'build-windows')]


@pytest.mark.parametrize('target,build', PROGRAM_ONLY, ids=[t for t, _ in PROGRAM_ONLY])
def test_targets_build_only_the_program(target, build):
    r = subprocess.run(['make', '-n', '-f', MAKEFILE, target], cwd=os.path.dirname(MAKEFILE),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    builds = [line for line in r.stdout.splitlines() if 'cmake --build' in line]
    assert builds, r.stdout
    for line in builds:
        assert line.split()[2] == build and '--target vadizod --' in line, line
        assert line.endswith('>%s/build.log' % build), line  # CMake's progress lines
