#!/usr/bin/env python3
"""Checks that every #include points down the floors or stays on its own:
common < platform < framework < manifest < src (inside src: config < recorder
< main) < tests < bench. plugins/ are libobs modules of their own and include
nothing of ours; only tests include them. Prints the floors it checked and which folder includes which;
fails on any include that points up, loop or not."""
import re
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Lowest first; a part may include its own floor and those below it.
FLOORS = ["common", "platform", "framework", "manifest",
          "src/config", "src/recorder", "src/main", "tests", "bench"]
# Parts that may include nothing of ours but themselves; only tests include them.
SEALED = ["plugins"]
SEALED_READERS = ["tests"]
PARTS = FLOORS + SEALED
# The include roots the build passes besides the including file's own folder.
INCLUDE_ROOTS = [ROOT, ROOT / "src", ROOT / "tests", ROOT / "tests" / "integration",
                 ROOT / "tests" / "win32", ROOT / "tests" / "integration" / "engine",
                 ROOT / "bench" / "common"]
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in", ".rc"}
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)


def part_of(relative: Path):
    text = relative.as_posix()
    # The longest part that holds the file: src/config before src.
    for part in sorted(PARTS, key=len, reverse=True):
        if text == part or text.startswith(part + "/"):
            return part
    return None


def resolve(including_dir: Path, named: str):
    for base in [including_dir, *INCLUDE_ROOTS]:
        candidate = base / named
        if candidate.is_file():
            return candidate.resolve().relative_to(ROOT)
    # A generated header (manifest/version.h) is known by its folder.
    first = named.split("/")[0]
    if "/" in named and part_of(Path(named)):
        return Path(named)
    if "/" in named and (ROOT / "src" / first).is_dir():
        return Path("src") / named
    return None


def allowed(source: str, target: str) -> bool:
    if source == target:
        return True
    if source in SEALED:
        return False
    if target in SEALED:
        return source in SEALED_READERS
    return FLOORS.index(target) < FLOORS.index(source)


def main():
    edges = Counter()
    wrong = []
    for part in PARTS:
        for file in sorted((ROOT / part).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            source = file.relative_to(ROOT)
            text = file.read_text(encoding="utf-8", errors="replace")
            for named in INCLUDE_LINE.findall(text):
                target = resolve(file.parent, named)
                to = part_of(target) if target else None
                if to is None or to == part:
                    continue
                edges[(part, to)] += 1
                if not allowed(part, to):
                    wrong.append(f"{source}: #include \"{named}\" ({part} -> {to})")

    print("Floors checked, lowest first: " + " < ".join(FLOORS))
    print("Including nothing of ours: " + ", ".join(SEALED))
    print("Includes between parts (from -> to: includes):")
    for (source, target), count in sorted(edges.items()):
        mark = "" if allowed(source, target) else "   <- up a floor"
        print(f"  {source:<13} -> {target:<13} {count}{mark}")
    if wrong:
        print("Includes that point up a floor (or out of a sealed part):", file=sys.stderr)
        for line in wrong:
            print("  " + line, file=sys.stderr)
        return 1
    print("Every include points down a floor or stays on its own.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
