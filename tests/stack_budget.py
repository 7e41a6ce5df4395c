#!/usr/bin/env python3
"""stack_budget.py DATA_FORMAT_H BUILD_FOLDER

The stack a save or a load takes for a value nested as deeply as the
nesting limit allows, from the frame sizes the compiler measured
(-fstack-usage: the .su files of persist/ beside the objects under
BUILD_FOLDER, the 32-bit build of the shipped file), against the budget beside the limit in persist/data_format.h
(kMaxNesting, kNestingStackBudget). Each level of nesting is one frame of
the encoding walk (EncodeWalk, per pass) and, in a load, the frames of the
read pass that one container level takes (ReadEntry with ReadList, with
ReadShape, or with ReadPropList and ReadValue); the frames outside the
levels (Encode, Decode with its EntryReader) come once. A function the
compiler inlined has no frame of its own: its caller's holds it. Prints the
figures; fails when a walk passes the budget, or when a frame it needs is
not found (a function was renamed: this list follows it).
"""
import glob
import os
import re
import sys

# Each walk: the frames taken once, then the frames of one level of each
# kind of container (the most expensive kind counts).
WALKS = {
    "save, size pass": ([r"::Encode\(", r"::EncodeValue\("],
                        {"any container": [r"::EncodeWalk\(.*Pass = SizePass"]}),
    "save, write pass": ([r"::Encode\(", r"::EncodeValue\("],
                         {"any container": [r"::EncodeWalk\(.*Pass = WritePass"]}),
    "load": ([r"::DecodeValue\(", r"::Decode\(", r"::ReadValue\("],
             {"list": [r"::ReadEntry\(", r"::ReadList\("],
              "point or rect": [r"::ReadEntry\(", r"::ReadShape\("],
              "property list": [r"::ReadEntry\(", r"::ReadPropList\(", r"::ReadValue\("]}),
}
# Functions that may be inlined away (no frame of their own).
MAY_INLINE = {r"::EncodeValue\(", r"::DecodeValue\(", r"::ReadEntry\(", r"::ReadValue\("}


def constant(header, name):
    match = re.search(r"inline constexpr \w+ " + name + r" = ([0-9 *]+);", header)
    if not match:
        sys.exit("no %s in the header" % name)
    return eval(match.group(1))  # a product of integer literals


def frames(paths):
    """{function: bytes} of every .su line. A part GCC split off a function
    (Decode's body, say, under a name like "0(...)") keeps the function's
    file and line and counts as that function; a function counts at its
    largest frame."""
    lines = []
    for path in paths:
        for line in open(path):
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            file, number, _, name = fields[0].split(":", 3)
            if fields[2] != "static":
                sys.exit("a frame of dynamic size: " + line.strip())
            lines.append((file, number, name, int(fields[1])))
    named = {(file, number): name for file, number, name, _ in lines if not name[0].isdigit()}
    out = {}
    for file, number, name, size in lines:
        name = named.get((file, number), name) if name[0].isdigit() else name
        out[name] = max(out.get(name, 0), size)
    return out


def frame_of(pattern, measured):
    regex = re.compile(pattern)
    sizes = [size for name, size in measured.items() if regex.search(name)]
    return max(sizes) if sizes else None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    header = open(sys.argv[1]).read()
    su_files = [path for path in glob.glob(os.path.join(sys.argv[2], "**", "*.su"), recursive=True)
                if os.sep + "persist" + os.sep in path]
    if not su_files:
        sys.exit("no .su files of persist/ under " + sys.argv[2] + ": was it built with -fstack-usage?")
    levels = constant(header, "kMaxNesting")
    budget = constant(header, "kNestingStackBudget")
    measured = frames(su_files)
    failed = False
    for walk, (once, kinds) in WALKS.items():
        def size(pattern):
            nonlocal failed
            found = frame_of(pattern, measured)
            if found is None and pattern not in MAY_INLINE:
                print("%s: no frame of %s found" % (walk, pattern))
                failed = True
            return found or 0
        fixed = sum(size(p) for p in once)
        per_kind = {kind: sum(size(p) for p in chain) for kind, chain in kinds.items()}
        worst = max(per_kind.values())
        total = fixed + levels * worst
        print("%s: %s a level, %d levels, %d bytes once: %d bytes of a budget of %d" % (
            walk, ", ".join("%s %d" % item for item in per_kind.items()), levels, fixed, total, budget))
        if total > budget:
            print("%s passes the budget" % walk)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
