"""Fixtures of the black-box tests: a system built in a temporary directory,
the program taken from the environment variable VADIZOD."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sysbuild  # noqa: E402


@pytest.fixture(scope='session')
def vadizod():
    path = os.environ.get('VADIZOD')
    if not path or not os.path.exists(path):
        pytest.fail('set VADIZOD to the path of the built program')
    return os.path.abspath(path)


@pytest.fixture(scope='session', autouse=True)
def short_roots():
    """The links that give the Windows build's systems short names
    (sysbuild.short_root) go at the end of the session."""
    yield
    for path in sysbuild.SHORT_ROOTS:
        if os.path.islink(path):
            os.remove(path)


@pytest.fixture
def make_system(tmp_path, vadizod):
    """make_system(**kw) builds a system in a fresh directory under tmp_path
    (kw as sysbuild.make_system); several calls give several systems."""
    count = [0]

    def build(**kw):
        count[0] += 1
        root = tmp_path / ('sys%d' % count[0])
        return sysbuild.make_system(root, **kw)
    return build


@pytest.fixture
def system(make_system):
    """A system with two areas and the activity log at level 0."""
    return make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
