#!/usr/bin/env python3
"""Reports include cycles among the units of a folder (app/ by default).

A unit is a header and its source file taken together (Foo.h + Foo.cpp).
Unit A depends on unit B when a file of A includes B's header with a
quoted include.  Any strongly connected group of two or more units is a
cycle: windows that reach back into what opens them.  Exit status 1 when
one is found, so CI keeps the folder free of them, and also when a folder
holds no unit at all (a misspelt folder must not pass as clean).

With --known FILE, cycles listed in FILE (blocks of unit names, one a line,
blank lines between blocks, '#' comments) are tolerated as long as every
cycle found lies inside one listed block: old knots may shrink, never grow,
and no new one may appear.

    scripts/include-cycles.py [--known FILE] [FOLDER ...]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def units_of(root, folder):
    """Maps each unit (path without extension, relative to root) to its files."""
    units = {}
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in ('.h', '.cpp'):
                continue
            rel = os.path.relpath(os.path.join(dirpath, stem), root)
            units.setdefault(rel, []).append(os.path.join(dirpath, name))
    return units


def resolve(include, including_file, root, units):
    """The unit an include names: beside the including file, else from root
    or the folder's own include roots."""
    stem = os.path.splitext(include)[0]
    candidates = [
        os.path.relpath(os.path.join(os.path.dirname(including_file), stem), root),
        os.path.normpath(stem),
    ]
    for candidate in candidates:
        if candidate in units:
            return candidate
    return None


def strongly_connected(graph):
    """Tarjan's algorithm, iterative; returns the groups of size > 1."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def read_known(path):
    """The tolerated cycles of a --known file, as a list of sets of units."""
    groups, current = [], set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                current.add(os.path.normpath(line))
            elif current:
                groups.append(current)
                current = set()
    if current:
        groups.append(current)
    return groups


def main(argv):
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = argv[1:]
    known = []
    if args[:1] == ['--known']:
        if len(args) < 2:
            print('usage: include-cycles.py [--known FILE] [FOLDER ...]', file=sys.stderr)
            return 2
        known = read_known(args[1])
        args = args[2:]
    folders = args or ['app']
    status = 0
    for folder in folders:
        units = units_of(root, folder)
        if not units:
            print(f'include-cycles: {folder}: no unit found (is the folder spelt right?)')
            status = 1
            continue
        graph = {unit: set() for unit in units}
        for unit, files in units.items():
            for path in files:
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for include in INCLUDE.findall(text):
                    target = resolve(include, path, root, units)
                    if target and target != unit:
                        graph[unit].add(target)
        groups = strongly_connected(graph)
        new = [g for g in groups if not any(set(g) <= k for k in known)]
        tolerated = len(groups) - len(new)
        if not new:
            note = f', {tolerated} known cycle(s) of {sum(len(g) for g in groups)} units' if tolerated else ''
            print(f'include-cycles: {folder}: {len(units)} units, no {"new " if known else ""}cycle{note}')
            continue
        status = 1
        for group in new:
            print(f'include-cycles: {folder}: a {"new or grown " if known else ""}cycle of {len(group)} units:')
            members = set(group)
            for unit in group:
                inside = sorted(graph[unit] & members)
                print(f'  {unit} -> {", ".join(inside)}')
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
