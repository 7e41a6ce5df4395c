#!/usr/bin/env python3
"""vector_loop_calls.py OBJDUMP NM FILE DEBUG_FILE

The vector kernels' loops call nothing: a helper the compiler left out of
line (the 32-bit MinGW GCC does that to std::min, std::optional and
std::array members called from a target region; methods/cpu.h) costs a
call, spills and reloads at every step. Disassembles the shipped file
(stripped) and cuts it into functions by the symbols of its debug file,
reads the functions of KERNELS, finds their loops (the cycles of each
one's control flow) and fails on any call inside one, naming its callee.
Fails too when an entry of KERNELS matches no function (the list went stale)
or when no loop was found at all (nothing was checked).
"""
import re
import subprocess
import sys

# The functions read, by a part of their demangled names: each tier's
# namespace of a kernel (a new function there joins by itself), and the
# kernels outside one. A new kernel, or a new tier of one, adds its line.
KERNELS = [
    "qb::search_paths::avx2::",
    "qb::search_paths::sse2::",
    "fold_avx2::",
    "fold_ssse3::",
    "fold_sse2::",
    "fold_crc_avx2::",
    "fold_crc_ssse3::",
    "set_avx2::",
    "set_ssse3::",
    "set_sse2::",
    "decode_avx2::",
    "decode_sse2::",
    "ClmulRegister(",
    "VectorClmulRegister(",
]

# The callees a loop may call, each with why: none runs at a step of the
# loop itself. None today: the filters' candidate compare is inline too.
ALLOWED_CALLEES = []

JUMP = re.compile(r"^(j[a-z]+|loop[a-z]*)\s+(?:0x)?([0-9a-f]+)\b")
CALL = re.compile(r"^call[lq]?\s")


def symbols(nm, debug):
    """The code symbols of the debug file: [(address, name)] by address."""
    out = subprocess.run([nm, "-C", debug], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) [Tt] (.*)$", line)
        if m:
            found.append((int(m.group(1), 16), m.group(2)))
    return sorted(found)


def functions(objdump, nm, image, debug):
    """Yields (name, [(address, instruction)]) for every function of the
    image, the names its debug file gives them."""
    syms = symbols(nm, debug)
    starts = sorted({a for a, _ in syms})
    names = {}
    for a, n in syms:
        if not n.startswith("."):  # section symbols share the address of their function
            names.setdefault(a, n)
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", image], capture_output=True, text=True,
                         check=True).stdout
    code = []
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s*(.*)$", line)
        if m and m.group(2):
            code.append((int(m.group(1), 16), m.group(2).strip()))
    bounds = {a: (starts[i + 1] if i + 1 < len(starts) else None) for i, a in enumerate(starts)}
    current, body = None, []
    for address, text in code:
        if address in bounds:
            if current is not None and current in names:
                yield names[current], body
            current, body = address, []
        if current is None:
            continue
        m = re.match(r"^call[lq]?\s+0x([0-9a-f]+)", text)
        if m:
            callee = int(m.group(1), 16)
            text += " -> " + names.get(callee, hex(callee))
        body.append((address, text))
    if current is not None and current in names:
        yield names[current], body


def loop_calls(body):
    """The calls that lie on a cycle of the function's control flow (a
    loop, however the compiler laid out its blocks), and the number of
    loops. Jumps out of the function (tail calls) and through registers
    (switch tables) add no edge."""
    if not body:
        return [], 0
    addresses = [a for a, _ in body]
    index = {a: i for i, a in enumerate(addresses)}
    succ = {i: [] for i in range(len(body))}
    for i, (a, text) in enumerate(body):
        op = text.split()[0]
        m = JUMP.match(text)
        target = int(m.group(2), 16) if m else None
        if target is not None and target in index:
            succ[i].append(index[target])
        ends = op.startswith("ret") or op.startswith("jmp") or op in ("ud2", "hlt")
        if not ends and i + 1 < len(body):
            succ[i].append(i + 1)
    # Tarjan's strongly connected components, iteratively.
    order, low, on, stack, comp = {}, {}, set(), [], {}
    counter = 0
    for root in range(len(body)):
        if root in order:
            continue
        work = [(root, 0)]
        while work:
            v, k = work.pop()
            if k == 0:
                order[v] = low[v] = counter
                counter += 1
                stack.append(v)
                on.add(v)
            if k < len(succ[v]):
                work.append((v, k + 1))
                w = succ[v][k]
                if w not in order:
                    work.append((w, 0))
                elif w in on:
                    low[v] = min(low[v], order[w])
                continue
            if low[v] == order[v]:
                members = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    members.append(w)
                    if w == v:
                        break
                for w in members:
                    comp[w] = v
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[v])
    size = {}
    for v, c in comp.items():
        size[c] = size.get(c, 0) + 1
    cyclic = {v for v in comp if size[comp[v]] > 1 or v in succ[v]}
    loops = len({comp[v] for v in cyclic})
    calls = [body[i] for i in sorted(cyclic)
             if CALL.match(body[i][1]) and not any(a in body[i][1].split("->")[-1] for a in ALLOWED_CALLEES)]
    return calls, loops


def main():
    objdump, nm, image, debug = sys.argv[1:5]
    faults, read, loops = [], set(), 0
    matched = {k: 0 for k in KERNELS}
    for name, body in functions(objdump, nm, image, debug):
        hits = [k for k in KERNELS if k in name]
        if not hits:
            continue
        for k in hits:
            matched[k] += 1
        read.add(name)
        calls, n = loop_calls(body)
        loops += n
        faults += ["%s: %x: %s (in a loop)" % (name, a, t) for a, t in calls]
    for f in faults:
        print(f)
    stale = [k for k, n in matched.items() if n == 0]
    for k in stale:
        print("no function matches %r: the list in %s is stale" % (k, sys.argv[0]))
    if loops == 0:
        print("no loop found in the kernels of %s: nothing checked" % image)
        return 1
    for name in sorted(read):
        print("read: " + name)
    print("%d kernel functions read, %d loops, %d calls inside loops" % (len(read), loops, len(faults)))
    return 1 if faults or stale else 0


if __name__ == "__main__":
    sys.exit(main())
