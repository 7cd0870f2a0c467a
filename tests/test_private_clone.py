"""A clone in a private folder (mode 700, as a clone under /root is): the
cases of make test that run the program as another user still reach it, and
the demo runs. The program and the tests are copied under such a folder and
run from there; the full check, both README commands in a fresh clone under
a mode-700 folder, is the same with a clone and a build in place of the
copies."""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

import sysbuild

pytestmark = sysbuild.linux_only('runs the Linux build as another user')

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')


@pytest.fixture
def private_clone():
    """A mode-700 folder holding the tests, the scripts and the program at
    build/vadizod, as a clone under /root holds them after make build."""
    outer = tempfile.mkdtemp(prefix='vadizod_private_')
    os.chmod(outer, 0o700)
    clone = os.path.join(outer, 'vadizod')
    for part in ('tests', 'scripts'):
        shutil.copytree(os.path.join(SOURCE, part), os.path.join(clone, part),
                        ignore=shutil.ignore_patterns('__pycache__'))
    os.makedirs(os.path.join(clone, 'build'))
    shutil.copy2(sysbuild.program(), os.path.join(clone, 'build', 'vadizod'))
    try:
        yield clone
    finally:
        shutil.rmtree(outer)


def test_run_as_another_user_reaches_the_program(private_clone):
    if os.geteuid() != 0:
        pytest.skip('only root can run the program as another user')
    env = dict(os.environ, VADIZOD=os.path.join(private_clone, 'build', 'vadizod'))
    r = subprocess.run([sys.executable, '-m', 'pytest', '-q', '-p', 'no:cacheprovider',
                        'tests/test_stored_message_files.py', '-k', 'cannot_be_erased'],
                       cwd=private_clone, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=300)
    assert r.returncode == 0 and '1 passed' in r.stdout, r.stdout


def test_demo_runs(private_clone):
    r = subprocess.run(['bash', 'scripts/demo.sh', 'build/vadizod'], cwd=private_clone,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert 'End run VADIZOD' in r.stdout
