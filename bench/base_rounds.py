"""What the compaction and repair benchmarks do in each round before the pass
they time: the area's base put back from its pristine copy, and cp of its two
files timed beside it, from the same hot page cache."""

import os
import shutil
import subprocess
import time

BASE_FILES = ('MESSAGES.DBF', 'MESSAGES.DBT')


def restore(pristine, area):
    """The area directory made anew holding a copy of the pristine base."""
    shutil.rmtree(area)
    os.makedirs(area)
    subprocess.run(['cp'] + [os.path.join(pristine, n) for n in BASE_FILES] + [area], check=True)


def timed_copy(area, scratch):
    """cp of the area's two files into scratch (made new), everything flushed
    before; returns the seconds of the cp alone and of the cp with a sync of
    its copies, which stay in scratch."""
    os.makedirs(scratch)
    os.sync()
    t = time.monotonic()
    subprocess.run(['cp'] + [os.path.join(area, n) for n in BASE_FILES] + [scratch], check=True)
    plain = time.monotonic() - t
    subprocess.run(['sync'] + [os.path.join(scratch, n) for n in BASE_FILES], check=True)
    return plain, time.monotonic() - t
