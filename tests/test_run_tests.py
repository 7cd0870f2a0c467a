"""The test summary of make test (scripts/run_tests.py) on a small CMake
project of its own: one line per kind of test (its ctest labels), each within
a terminal's 100 columns however long the tests' names, ctest's whole output
in the build's log, and a failed test named with the last lines of its
output; ctest's arguments choose the tests, a kind by its label."""

import os
import subprocess
import sys

import pytest

import sysbuild

pytestmark = sysbuild.linux_only('runs ctest on the host')

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'run_tests.py')
LONG = 'Suite_with_a_long_name_as_parameterized_cases_have.' + 'case_' * 40

PROJECT = """cmake_minimum_required(VERSION 3.18)
project(summary NONE)
enable_testing()
add_test(NAME %(long)s1 COMMAND true)
add_test(NAME %(long)s2 COMMAND true)
set_tests_properties(%(long)s1 %(long)s2 PROPERTIES LABELS unit)
add_test(NAME blackbox-test_one COMMAND sh -c "echo the output of a failed case; exit 1")
add_test(NAME blackbox-test_helpers COMMAND sh -c "exit 5")
set_tests_properties(blackbox-test_helpers PROPERTIES SKIP_RETURN_CODE 5)
set_tests_properties(blackbox-test_one blackbox-test_helpers PROPERTIES LABELS blackbox)
add_test(NAME layers COMMAND true)
set_tests_properties(layers PROPERTIES LABELS checks)
add_test(NAME gtest-windows COMMAND true)
set_tests_properties(gtest-windows PROPERTIES LABELS "wine;unit")
"""


def summary(tmp_path, project, *args):
    if subprocess.run(['sh', '-c', 'command -v ctest'], stdout=subprocess.DEVNULL).returncode:
        pytest.skip('ctest is not installed')
    source, build = tmp_path / 'source', tmp_path / 'build'
    source.mkdir()
    (source / 'CMakeLists.txt').write_text(project % dict(long=LONG))
    r = subprocess.run(['cmake', '-S', str(source), '-B', str(build)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    # as make test names it: the build directory relative to the source
    return subprocess.run([sys.executable, SCRIPT, 'build', '-j', '2'] + list(args), cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120), build


def test_one_line_per_kind_and_the_failure_shown(tmp_path):
    r, build = summary(tmp_path, PROJECT)
    assert r.returncode != 0 and r.stderr == ''
    lines = r.stdout.splitlines()
    assert all(len(line) <= 100 for line in lines), [l for l in lines if len(l) > 100]
    b = 'build'
    log = os.path.join(b, 'Testing', 'test.log')
    assert lines[0] == '%s: 6 tests, the whole output in %s' % (b, log)
    assert '%s: unit          2 passed' % b in lines
    assert '%s: blackbox      1 failed, 1 skipped' % b in lines
    assert '%s: checks        1 passed' % b in lines
    assert '%s: wine/unit     1 passed' % b in lines
    at = lines.index('%s: FAILED blackbox-test_one; its last lines:' % b)
    assert lines[at + 1] == '  the output of a failed case'
    assert lines[-2].startswith('%s: FAILED in ' % b) and lines[-2].endswith(log + ')')
    assert lines[-1] == '%s: 4 passed, 1 failed, 1 skipped' % b
    # ctest's own lines, padded to the long names, are in the log whole
    assert LONG + '1' in open(build / 'Testing' / 'test.log').read()


def test_all_passed(tmp_path):
    r, build = summary(tmp_path, PROJECT.replace('exit 1', 'exit 0'))
    assert r.returncode == 0 and r.stderr == ''
    lines = r.stdout.splitlines()
    assert len(lines) == 7 and lines[-2].startswith('build: passed in '), lines
    assert lines[-1] == 'build: 5 passed, 0 failed, 1 skipped', lines


def test_one_kind_by_its_label(tmp_path):
    r, build = summary(tmp_path, PROJECT, '-L', '^unit$')
    assert r.returncode == 0 and r.stderr == ''
    lines = r.stdout.splitlines()
    assert lines[0].startswith('build: 3 tests, '), lines
    assert lines[1:3] == ['build: unit          2 passed', 'build: wine/unit     1 passed'], lines
    assert lines[-1] == 'build: 3 passed, 0 failed', lines
