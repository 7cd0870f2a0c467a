#!/usr/bin/env python3
"""Fails on an #include that runs up a layer of VADIZOD's code.

The layer order is written here once, lowest first. A file may include files
of its own folder and of any folder on a lower line; folders on one line are
peers and do not include each other. The folders after the last layer (tests,
benchmarks, fuzz targets) stand above all of them. A folder's subfolders
are of its layer. The test doubles, in their own folder below platform, build
into a test-only library: only tests (*_test.cpp, *test_support.h) and the
doubles themselves include them. Run from anywhere; prints each offending line
and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [
    ["platform"],
    ["tables", "serial"],
    ["library"],
    ["areas"],
    ["transfer", "upkeep"],
    ["run"],
]
ABOVE_ALL = ["bench", "fuzz"]
TEST_DOUBLES = "platform/doubles/"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def is_test(name):
    return name.endswith("_test.cpp") or name.endswith("test_support.h")


def sources(directory):
    """The C++ files below directory, with their paths from it."""
    for parent, folders, names in os.walk(directory):
        folders.sort()
        for name in sorted(names):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(parent, name)
                yield path, os.path.relpath(path, directory).replace(os.sep, "/")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    level = {}
    for number, folders in enumerate(LAYERS):
        for folder in folders:
            level[folder] = number
    for folder in ABOVE_ALL:
        level[folder] = len(LAYERS)
    faults = []
    for folder in sorted(level):
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for path, name in sources(directory):
            with open(path, encoding="utf-8", errors="replace") as source:
                for line_number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    if (match.group(1).startswith(TEST_DOUBLES) and not is_test(name)
                            and not f"{folder}/{name}".startswith(TEST_DOUBLES)):
                        faults.append(f"{folder}/{name}:{line_number}: includes the test double "
                                      f"{match.group(1)} outside a test")
                        continue
                    target = match.group(1).split("/")[0]
                    if target == folder or target not in level:
                        continue
                    if level[target] < level[folder]:
                        continue
                    why = "a peer" if level[target] == level[folder] else "a higher layer"
                    faults.append(f"{folder}/{name}:{line_number}: includes {match.group(1)}, "
                                  f"{why} than {folder}/")
    for fault in faults:
        print(fault)
    if faults:
        order = " < ".join("/".join(folders) for folders in LAYERS)
        print(f"layer order: {order}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
