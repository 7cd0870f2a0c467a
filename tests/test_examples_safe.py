"""Every command line a sysop may copy (the shipped examples, the README's
and the manual page's commands, the Windows task) runs a word without D:
D erases the stored messages unloaded, so no example may run it. Where D is
described, the text says that it erases them without loading them."""

import os
import re

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')

# The program's name followed by a run-mode word that holds a D.
D_WORD = re.compile(rb'vadizod(\.exe)?\s+[A-Za-z]*d', re.I)
# A run of the program in a command line, and its word when it has one.
RUN = re.compile(r'\bvadizod(?:\.exe)?(?:\s+(?P<word>[^\s`&|;<>]+))?')


def _files(top):
    for directory, _, names in os.walk(top):
        for name in sorted(names):
            yield os.path.join(directory, name)


def test_no_example_runs_a_d_word():
    examples = list(_files(os.path.join(SOURCE, 'examples')))
    assert any(p.endswith('vadizod.service') for p in examples)
    for path in examples:
        data = open(path, 'rb').read()
        assert not D_WORD.search(data), (path, D_WORD.search(data).group(0))


def _readme_commands():
    """The README's command lines: the lines of its fenced blocks and its
    code spans."""
    text = open(os.path.join(SOURCE, 'README.md')).read()
    lines = []
    for block in re.findall(r'^```\w*\n(.*?)^```', text, re.M | re.S):
        lines += block.splitlines()
    lines += re.findall(r'`([^`\n]+)`', re.sub(r'^```.*?^```', '', text, flags=re.M | re.S))
    return lines


def _manual_commands():
    """The manual page's literal displays and one-line displays."""
    page = open(os.path.join(SOURCE, 'man', 'vadizod.1')).read()
    lines = []
    for block in re.findall(r'^\.Bd -literal[^\n]*\n(.*?)^\.Ed', page, re.M | re.S):
        lines += block.splitlines()
    lines += re.findall(r'^\.Dl (.*)$', page, re.M)
    return lines


def _words(lines):
    """The run-mode words of the program's runs in these command lines (an
    option, a leading '-' and more than letters, is no run-mode word)."""
    words = []
    for line in lines:
        for m in RUN.finditer(line):
            word = m.group('word')
            if word and not word.startswith('--') and not word.startswith('VADIZOD'):
                words.append(word)
    return words


def test_readme_and_manual_commands_run_no_d_word():
    readme = _words(_readme_commands())
    manual = _words(_manual_commands())
    assert 'LR' in readme and 'LR' in manual  # the nightly job is there
    for word in readme + manual:
        assert 'd' not in word.lower(), word


def test_d_is_described_as_erasing_without_loading():
    readme = open(os.path.join(SOURCE, 'README.md')).read()
    row = [line for line in readme.splitlines() if line.startswith('| D |')]
    assert len(row) == 1 and 'erase the stored messages of every area without loading them' in \
        row[0].replace('**', '')
    page = open(os.path.join(SOURCE, 'man', 'vadizod.1')).read()
    entry = page.split('.It Cm D\n', 1)[1].split('.It Cm M\n', 1)[0]
    assert 'erase the stored messages of every area' in entry and 'without loading them' in entry
    assert 'The nightly job is\n.Cm LR .' in page


def test_changelog_and_news_say_how_to_mend_a_copied_unit():
    changelog = open(os.path.join(SOURCE, 'packaging', 'changelog')).read()
    entry = changelog.split('\n\n', 1)[1]
    first = entry.split('\n  * ', 2)[0] if entry.startswith('  * ') else ''
    assert 'copied' in first and 'erases' in first
    fix = "sed -i '/^ExecStart=/s/ DLR$/ LR/' /etc/systemd/system/vadizod.service"
    assert fix in first
    news = open(os.path.join(SOURCE, 'NEWS')).read()
    assert fix in news and 'erases' in news.split('\n\n', 2)[1]
