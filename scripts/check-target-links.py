#!/usr/bin/env python3
"""Checks that every CMake target of the program links what it includes: a
source of target T that includes a header of our own whose folder belongs to
other targets must have one of them among T's link dependencies, direct or
not. Reads what each object really included from Ninja's dependency log and
the links from CMake's graph of the configured build.
Usage: check-target-links.py [build folder] (default: build/)."""
import re
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The program's own parts; tests and benchmarks compile helpers of their own.
CHECKED = ("common", "platform", "framework", "manifest", "src", "plugins")
OBJECT = re.compile(r"^(.*/)?CMakeFiles/([^/]+)\.dir/.*: #deps")
NODE = re.compile(r'^\s*"?(node\d+)"?\s*\[\s*label\s*=\s*"([^"]+)"')
EDGE = re.compile(r'^\s*"?(node\d+)"?\s*->\s*"?(node\d+)"?')


def ours(path: Path):
    try:
        relative = path.resolve().relative_to(ROOT)
    except ValueError:
        return None
    if not relative.parts or relative.parts[0] not in CHECKED:
        return None
    return relative


def read_deps(build: Path):
    """{target: {source: [headers]}} from Ninja's log, our files only."""
    text = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True, capture_output=True,
                          text=True).stdout
    result = defaultdict(dict)
    target = None
    files = []

    def flush():
        if target and files:
            source = ours(build / files[0])
            if source:
                result[target][source] = [h for h in (ours(build / f) for f in files[1:]) if h]

    for line in text.splitlines():
        match = OBJECT.match(line)
        if match:
            flush()
            target, files = match.group(2), []
        elif line.startswith("    ") and target:
            files.append(line.strip())
        elif not line.strip():
            continue
        else:
            flush()
            target, files = None, []
    flush()
    return result


def read_links(build: Path):
    """{target: every target it links, directly or through others}."""
    with tempfile.TemporaryDirectory() as folder:
        dot = Path(folder) / "targets.dot"
        subprocess.run(["cmake", f"--graphviz={dot}", str(build)], check=True, capture_output=True)
        names, edges = {}, defaultdict(set)
        for line in dot.read_text().splitlines():
            node = NODE.match(line)
            if node:
                names[node.group(1)] = node.group(2)
                continue
            edge = EDGE.match(line)
            if edge:
                edges[edge.group(1)].add(edge.group(2))
    direct = defaultdict(set)
    for source, targets in edges.items():
        for target in targets:
            direct[names.get(source, source)].add(names.get(target, target))
    closure = {}

    def reach(name, seen):
        for nxt in direct.get(name, ()):
            if nxt not in seen:
                seen.add(nxt)
                reach(nxt, seen)
        return seen

    for name in list(direct):
        closure[name] = reach(name, set())
    return closure


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
    deps = read_deps(build)
    links = read_links(build)
    # A folder belongs to the targets that compile sources in it.
    owners = defaultdict(set)
    for target, sources in deps.items():
        for source in sources:
            owners[source.parent].add(target)

    def owners_of(header: Path):
        # A header's folder, or the nearest one above it that compiles something.
        for folder in [header.parent, *header.parent.parents]:
            if owners.get(folder):
                return owners[folder]
        # Headers whose code lies in subfolders (framework/app.h: framework/core/).
        below = set()
        for folder, targets in owners.items():
            if header.parent in folder.parents:
                below |= targets
        return below

    wrong = set()
    for target, sources in sorted(deps.items()):
        reachable = links.get(target, set()) | {target}
        for source, headers in sources.items():
            for header in headers:
                owning = owners_of(header)
                if owning and not (owning & reachable):
                    wrong.add(f"{target}: {source} includes {header} ({' or '.join(sorted(owning))} not linked)")
    print(f"Targets checked: {len(deps)}")
    if wrong:
        print("Targets that include what they do not link:", file=sys.stderr)
        for line in sorted(wrong):
            print("  " + line, file=sys.stderr)
        return 1
    print("Every target links what it includes.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
