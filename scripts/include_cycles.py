"""Lists the #include "..." edges between the files of one source folder
(default python/src), each .hpp and its .cpp counted as one unit, and
reports every cycle among the units; exits 1 when there is one.

    python3 scripts/include_cycles.py [folder]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def units(folder):
    edges = {}
    for path in sorted(folder.rglob("*.[ch]pp")):
        unit = path.relative_to(folder).with_suffix("").as_posix()
        targets = edges.setdefault(unit, set())
        for name in INCLUDE.findall(path.read_text()):
            if (folder / name).exists():
                target = pathlib.PurePosixPath(name).with_suffix("").as_posix()
                if target != unit:
                    targets.add(target)
    return edges


def cycles(edges):
    found, state, stack = [], {}, []

    def visit(unit):
        state[unit] = 1
        stack.append(unit)
        for target in sorted(edges.get(unit, ())):
            if state.get(target) == 1:
                found.append(stack[stack.index(target):] + [target])
            elif target not in state:
                visit(target)
        stack.pop()
        state[unit] = 2

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)
    return found


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "python/src")
    edges = units(folder)
    for unit in sorted(edges):
        for target in sorted(edges[unit]):
            print(f"{unit} -> {target}")
    found = cycles(edges)
    for cycle in found:
        print("cycle: " + " -> ".join(cycle))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
