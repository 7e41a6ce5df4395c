#!/usr/bin/env python3
"""The table of bench/run-windows: Quillbank.x32 under Wine against
Quillbank.so, both measured in one run.

  windows_report.py --native NATIVE.json --win32 WIN32.json [--library PATH]
                    [--results FILE] [--title TEXT]

Reads the JSON of the native benchmark program and of its 32-bit Windows
build (same names: "<case>/<implementation>/<size>"; medians of the
repetitions), prints one Markdown table and, with --results, writes it:
into bench/RESULTS.md between the two markers of its Windows section (the
rest of the file kept as it is; the section is added at the end the first
time), or as a file of its own for any other name.

Each Quillbank row gives the 32-bit figure, the native one, and their ratio
(time per call of Quillbank.x32 over Quillbank.so, so per byte on the same
input: 1.00 is as fast, 2.00 twice as slow). From 4 KiB on the target is a
ratio of at most 1.5. The peers of the 32-bit program follow in the row,
each with its MB/s there and its own ratio against its native build.
"""
import datetime
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402  (beside this file)
from report import SIZE_ORDER, size_bytes  # noqa: E402

BEGIN = "<!-- windows: begin -->"
END = "<!-- windows: end -->"
TARGET = 1.5
TARGET_FROM = 4096
PEER_NAMES = {
    "zlib": "zlib crc32",
    "fold_zlib": "table fold + zlib crc32",
    "sv_find": "string_view::find",
    "table": "256-entry table",
    "two_pass": "two-pass replace",
    "loop": "plain loop",
    "memmem_loop": "find loop",
}
# The native peers of the same work where the 32-bit program has another.
NATIVE_PEER = {"fold_zlib": "fold_libdeflate"}


def load(path):
    """(case, impl, size) -> record of the median, and the errors: read as
    the native report reads its runs."""
    run = report.Run()
    run.load_bench(path)
    return run.m, run.errors


def case_key(case):
    groups = ["call.", "hash.", "offset.cs.", "offset.ci.", "lower", "upper", "replace.", "urldecode", "trim",
              "explode", "save", "load"]
    for i, g in enumerate(groups):
        if case.startswith(g):
            return (i, case)
    return (len(groups), case)


def mbps(rec, nbytes):
    return nbytes / rec["seconds"] / 1e6


def fmt_time(seconds):
    ns = seconds * 1e9
    if ns < 100:
        return "%.1f ns" % ns
    if ns < 100000:
        return "{:,.0f} ns".format(ns)
    if ns < 1e8:
        return "{:,.0f} µs".format(ns / 1e3)
    return "{:,.0f} ms".format(ns / 1e6)


def fmt_rate(v):
    return "{:,.0f}".format(v) if v >= 100 else "%.1f" % v


def table(native, win32, errors):
    cases = sorted({(k[0], k[2]) for k in list(win32) + list(errors) if k[1] == "quillbank"},
                   key=lambda cs: (case_key(cs[0]), SIZE_ORDER.get(cs[1], 9)))
    lines = ["| case | size | Quillbank.x32 MB/s | x32 per call | Quillbank.so per call | x32 / so | target | met "
             "| peers in the 32-bit program (MB/s; x32 / native) |",
             "|---|---|---|---|---|---|---|---|---|"]
    missed = []
    for case, size in cases:
        key = (case, "quillbank", size)
        if key in errors:
            lines.append("| %s | %s | error: %s |  |  |  |  |  |  |" % (case, size, errors[key]))
            missed.append("%s %s: %s" % (case, size, errors[key]))
            continue
        w, n = win32[key], native.get(key)
        nbytes = size_bytes(size)
        if nbytes is None and w.get("file_bytes"):
            nbytes = w["file_bytes"]
        rate = fmt_rate(mbps(w, nbytes)) if nbytes else "—"
        ratio = w["seconds"] / n["seconds"] if n else None
        target = met = ""
        if ratio is not None and (size == "list" or (size_bytes(size) or 0) >= TARGET_FROM):
            target = "≤ %.1f×" % TARGET
            met = "yes" if ratio <= TARGET else "**no**"
            if ratio > TARGET:
                missed.append("%s %s: %.2f×" % (case, size, ratio))
        peers = []
        for (c, impl, s), rec in sorted(win32.items()):
            if c != case or s != size or impl == "quillbank":
                continue
            nat = native.get((c, NATIVE_PEER.get(impl, impl), s))
            text = PEER_NAMES.get(impl, impl) + " " + (fmt_rate(mbps(rec, nbytes)) if nbytes else fmt_time(rec["seconds"]))
            if nat:
                text += " (%.2f×)" % (rec["seconds"] / nat["seconds"])
            peers.append(text)
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            case, size, rate, fmt_time(w["seconds"]), fmt_time(n["seconds"]) if n else "—",
            "%.2f×" % ratio if ratio is not None else "—", target, met, "; ".join(peers)))
    return "\n".join(lines), missed


def main():
    args = report.parse_arguments(["native", "win32"], ["library", "results"], "run")
    native, _ = load(args.native)
    win32, errors = load(args.win32)
    text, missed = table(native, win32, errors)
    print(text)
    if missed:
        print("\nMissed:\n" + "\n".join("- " + m for m in missed))
    if not args.results:
        return
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except OSError:
        commit = ""
    about = ""
    if args.library and os.path.exists(args.library):
        with open(args.library, "rb") as f:
            data = f.read()
        about = " (%d bytes, SHA-256 %s…)" % (len(data), hashlib.sha256(data).hexdigest()[:16])
    section = [
        BEGIN,
        "## The 32-bit file under Wine",
        "",
        "Written by `./run-bench --windows` (%s) on %s UTC%s." % (
            args.title, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
            ", commit " + commit if commit else ""),
        "",
        "- Quillbank.x32%s through the stand-in host built for 32-bit Windows, under Wine, which runs the code on "
        "this processor as it is; Quillbank.so through the native one, on the same inputs in the same run." % about,
        "- Each figure is the median of the run's repetitions. x32 / so is the time per call of the 32-bit file over "
        "the native one's (so per byte: 1.00 is as fast); the target is at most %.1f× from 4 KiB on." % TARGET,
        "- The peers are in the 32-bit program, each with its ratio against the same peer built natively (the table "
        "fold + CRC against libdeflate's natively; the searches inside the replace and explode peers are "
        "string_view::find there, memmem natively).",
        "",
        text,
        "",
        "Missed: " + ("; ".join(missed) if missed else "none") + ".",
        END,
    ]
    if os.path.basename(args.results) == "RESULTS.md" and os.path.exists(args.results):
        with open(args.results) as f:
            old = f.read()
        if BEGIN in old and END in old:
            new = old[:old.index(BEGIN)] + "\n".join(section) + old[old.index(END) + len(END):]
        else:
            new = old.rstrip("\n") + "\n\n" + "\n".join(section) + "\n"
    else:
        new = "# Benchmark results, Quillbank.x32\n\n" + "\n".join(section[1:-1]) + "\n"
    with open(args.results, "w") as f:
        f.write(new)


if __name__ == "__main__":
    sys.exit(main())
