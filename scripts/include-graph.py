#!/usr/bin/env python3
"""Prints which top folder includes which, read from the #include lines, and
fails when top folders reach each other, directly or around a loop.
src/ counts as one folder: the system's own code."""
import re
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOP_FOLDERS = ["common", "platform", "framework", "manifest", "src", "plugins", "tests", "bench"]
# The include roots the build passes besides the including file's own folder.
INCLUDE_ROOTS = [ROOT, ROOT / "src", ROOT / "tests", ROOT / "tests" / "integration",
                 ROOT / "tests" / "win32", ROOT / "tests" / "integration" / "engine",
                 ROOT / "bench" / "common"]
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in", ".rc"}
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)


def top_of(relative: Path):
    first = relative.parts[0] if relative.parts else ""
    return first if first in TOP_FOLDERS else None


def resolve(including_dir: Path, named: str):
    for base in [including_dir, *INCLUDE_ROOTS]:
        candidate = base / named
        if candidate.is_file():
            return candidate.resolve().relative_to(ROOT)
    # A generated header (manifest/version.h) is known by its folder.
    first = named.split("/")[0]
    if "/" in named and first in TOP_FOLDERS:
        return Path(named)
    if "/" in named and (ROOT / "src" / first).is_dir():
        return Path("src") / named
    return None


def main():
    edges = Counter()
    for folder in TOP_FOLDERS:
        for file in sorted((ROOT / folder).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            source = file.relative_to(ROOT)
            text = file.read_text(encoding="utf-8", errors="replace")
            for named in INCLUDE_LINE.findall(text):
                target = resolve(file.parent, named)
                to = top_of(target) if target else None
                if to and to != folder:
                    edges[(folder, to)] += 1

    print("Includes between top folders (from -> to: includes):")
    for (source, target), count in sorted(edges.items()):
        print(f"  {source:<10} -> {target:<10} {count}")

    # Folders that reach each other, each loop once.
    reaches = {}
    for source, target in edges:
        reaches.setdefault(source, set()).add(target)
    loops = set()

    def visit(node, path):
        for nxt in sorted(reaches.get(node, ())):
            if nxt in path:
                loop = path[path.index(nxt):]
                turn = loop.index(min(loop))
                loops.add(tuple(loop[turn:] + loop[:turn]))
            else:
                visit(nxt, path + [nxt])

    for start in sorted(reaches):
        visit(start, [start])
    if loops:
        print("Top folders include each other:", file=sys.stderr)
        for loop in sorted(loops):
            print("  " + " -> ".join(loop + (loop[0],)), file=sys.stderr)
        return 1
    print("No cycle between top folders.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
