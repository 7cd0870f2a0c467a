"""The demo of the README: every run it shows can be repeated by hand as
shown (directory, environment, program), the last-read files are shown as
text, and the trim says why record 1 stays."""

import os
import re
import subprocess
import sys

import sysbuild
from sysbuild import program

pytestmark = sysbuild.linux_only('the demo script drives the Linux build, its drive letters '
                                 'mapped to the demo system')

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'demo.py')


def test_demo_runs_can_be_repeated_by_hand(tmp_path):
    root = tmp_path / 'demo-system'
    r = subprocess.run([sys.executable, DEMO, program(), str(root)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    out = r.stdout
    assert "b'" not in out and 'b"' not in out  # no Python byte strings
    assert '|Ann Baker    8|' in out
    assert re.search(r'^Record 1 always stays\b.*$', out, re.M)
    shown = re.findall(r'^\$ cd (\S+)\n\$ (.+)$', out, re.M)
    assert len(shown) == 2
    for directory, command in shown:
        # by hand, from a shell that has none of the demo's environment
        env = {k: v for k, v in os.environ.items() if not k.startswith('VADIZOD')}
        again = subprocess.run(['bash', '-c', 'cd %s && %s' % (directory, command)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert again.returncode == 0, (command, again.stderr)
        assert b'End run VADIZOD' in again.stdout
