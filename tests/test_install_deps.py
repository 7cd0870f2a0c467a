"""The install step of the README's commands on a machine that lacks
packages: two lines on the screen ("installing N packages", then how many
were set up), the package manager's output in a log file, and on a failure
its last lines with the log file named. The package tools are stand-ins on
PATH: nothing is installed."""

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


def run(env):
    return subprocess.run(['bash', SCRIPT], env=env, stdout=subprocess.PIPE,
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
