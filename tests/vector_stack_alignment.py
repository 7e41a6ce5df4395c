#!/usr/bin/env python3
"""vector_stack_alignment.py OBJDUMP FILE...

A 32-bit Windows caller promises only 4-byte stack alignment, so the
plug-in's code may make an aligned vector access to the stack (movdqa,
movaps, their VEX forms, or a legacy SSE instruction with a stack operand)
only in a function that first realigns the stack at least that far
(and $-16 / $-32, %esp). Disassembles each object or archive and fails on
any function that does otherwise; methods/cpu.h says how the code keeps to
this. Fails too when it finds no vector code at all (nothing was checked).
"""
import re
import subprocess
import sys

ALIGNED = re.compile(r"\s(v?movdqa(32|64)?|v?movap[sd]|v?movntdq|v?movntp[sd])\s")
# Legacy SSE instructions that take a memory operand of any alignment.
UNALIGNED_OK = {"movdqu", "movups", "movupd", "movq", "movd", "movss", "movsd", "movlps", "movlpd", "movhps",
                "movhpd", "lddqu", "pinsrb", "pinsrw", "pinsrd", "pextrb", "pextrw", "pextrd", "cvtsi2ss",
                "cvtsi2sd", "cvtss2sd", "cvtsd2ss", "comiss", "comisd", "ucomiss", "ucomisd", "addss", "addsd",
                "subss", "subsd", "mulss", "mulsd", "divss", "divsd", "maxss", "maxsd", "minss", "minsd",
                "sqrtss", "sqrtsd", "cvttss2si", "cvttsd2si", "cvtss2si", "cvtsd2si", "movntq", "movnti"}
STACK = re.compile(r"\((%esp|%ebp)")
REALIGN = re.compile(r"and\s+\$0xffffff([0-9a-f]{2}),%esp")


def check(objdump, path):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True, text=True, check=True).stdout
    faults, vector_functions = [], 0
    function, realign, hits, vector = None, 0, [], False

    def finish():
        nonlocal vector_functions
        if function is None:
            return
        vector_functions += vector
        faults.extend("%s: %s: %s (stack realigned to %d)" % (path, function, line, realign)
                      for line, need in hits if realign < need)

    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:", line)
        if m:
            finish()
            function, realign, hits, vector = m.group(1), 0, [], False
            continue
        parts = line.split("\t")
        if len(parts) < 2:
            continue
        text = parts[-1].strip()
        if "%xmm" in text or "%ymm" in text:
            vector = True
        m = REALIGN.search(text)
        if m:
            realign = max(realign, 256 - int(m.group(1), 16))
        if not STACK.search(text):
            continue
        op = text.split()[0]
        if ALIGNED.search(" " + text + " "):
            hits.append((text, 32 if "%ymm" in text else 16))
        elif not op.startswith("v") and "%xmm" in text and op not in UNALIGNED_OK:
            hits.append((text, 16))
    finish()
    return faults, vector_functions


def main():
    objdump, paths = sys.argv[1], sys.argv[2:]
    faults, vector_functions = [], 0
    for path in paths:
        f, v = check(objdump, path)
        faults += f
        vector_functions += v
    for f in faults:
        print(f)
    if vector_functions == 0:
        print("no vector code found in %s: nothing checked" % " ".join(paths))
        return 1
    print("%d functions with vector code, %d aligned stack accesses without the alignment" % (
        vector_functions, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
