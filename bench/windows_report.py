#!/usr/bin/env python3
"""The tables of bench/run-windows: Quillbank.x32 under Wine against
Quillbank.so, both measured in one run, at one processor tier or several.

  windows_report.py --tier ASKED NATIVE.json WIN32.json [--tier ...]
                    [--not-measured TIER=RAN ...] [--library PATH]
                    [--results FILE] [--title TEXT]

Each --tier gives the QUILLBANK_CPU both programs ran with ('' for none)
and the JSON of the native benchmark program and of its 32-bit Windows
build (same names: "<case>/<implementation>/<size>"; the median of each
row's runs). A tier is named by the tier the programs recorded that they
ran at, not by the one asked: where the two differ, or where the two sides
ran at different tiers, the report says so.

Prints one line per tier (the median and worst x32 / so from 4 KiB, how
many rows meet the target), the ratios of every tier side by side, and each
tier's table. With --results writes the same: into bench/RESULTS.md between
the two markers of its Windows section (the rest of the file kept as it is;
the section is added at the end the first time), or as a file of its own
for any other name.

Each Quillbank row gives the 32-bit figure, the native one, and their ratio
(time per call of Quillbank.x32 over Quillbank.so, so per byte on the same
input: 1.00 is as fast, 2.00 twice as slow). From 4 KiB on the target is a
ratio of at most 1.5. Beside it stands the same ratio of each side's fastest
run, which a burst of load on one side's runs moves less. The peers of the 32-bit program follow in the row,
each with its MB/s there and its own ratio against its native build.
"""
import argparse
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


class Side:
    """One program's run: (case, impl, size) -> record of the median, the
    errors, the tier it says it ran at and how many runs each row has."""

    def __init__(self, path):
        run = report.Run()
        run.load_bench(path)
        self.m, self.errors = run.m, run.errors
        # Each row's fastest run, where the JSON has the runs (the median's
        # where it has only aggregates).
        self.best = {k: run.best.get(k, rec["seconds"]) for k, rec in run.m.items()}
        self.tier = run.context.get("tier")
        self.runs = run.repetitions


class Tier:
    """The two sides measured at one setting of QUILLBANK_CPU."""

    def __init__(self, asked, native_path, win32_path):
        self.asked = asked  # "" where the run set no tier
        self.native, self.win32 = Side(native_path), Side(win32_path)
        # The table is the 32-bit file's: named by the tier it ran at.
        self.ran = self.win32.tier or "?"

    def notes(self):
        """What differs from the request: a tier is named by what ran, never
        by what was asked."""
        out = []
        if self.asked and self.asked != self.ran:
            out.append("QUILLBANK_CPU=%s was asked; Quillbank.x32 ran at %s" % (self.asked, self.ran))
        if self.native.tier != self.win32.tier:
            out.append("Quillbank.so ran at %s, not %s" % (self.native.tier or "?", self.ran))
        return out

    def label(self):
        """The tier that ran, and the one asked where that was another."""
        if self.asked and self.asked != self.ran:
            return "%s (asked %s)" % (self.ran, self.asked)
        return self.ran


# The native report's order of the rows: by method, the searches by needle.
case_key = report.case_order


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


def rows(tier):
    """The Quillbank rows of one tier, in the report's order: each with its
    32-bit and native records, their ratio and the 32-bit program's peers."""
    native, win32, errors = tier.native.m, tier.win32.m, tier.win32.errors
    cases = sorted({(k[0], k[2]) for k in list(win32) + list(errors) if k[1] == "quillbank"},
                   key=lambda cs: (case_key(cs[0]), SIZE_ORDER.get(cs[1], 9)))
    out = []
    for case, size in cases:
        key = (case, "quillbank", size)
        row = {"case": case, "size": size, "error": errors.get(key), "ratio": None,
               "targeted": size == "list" or (size_bytes(size) or 0) >= TARGET_FROM}
        out.append(row)
        if row["error"]:
            continue
        w, n = win32[key], native.get(key)
        nbytes = size_bytes(size)
        if nbytes is None and w.get("file_bytes"):
            nbytes = w["file_bytes"]
        row.update(w=w, n=n, rate=fmt_rate(mbps(w, nbytes)) if nbytes else "—")
        if n:
            row["ratio"] = w["seconds"] / n["seconds"]
            row["best"] = tier.win32.best[key] / tier.native.best[key]
        peers = []
        for (c, impl, s), rec in sorted(win32.items()):
            if c != case or s != size or impl == "quillbank":
                continue
            nat = native.get((c, NATIVE_PEER.get(impl, impl), s))
            text = PEER_NAMES.get(impl, impl) + " " + (fmt_rate(mbps(rec, nbytes)) if nbytes else fmt_time(rec["seconds"]))
            if nat:
                text += " (%.2f×)" % (rec["seconds"] / nat["seconds"])
            peers.append(text)
        row["peers"] = "; ".join(peers)
    return out


def missed(tier_rows):
    out = []
    for r in tier_rows:
        if r["error"]:
            out.append("%s %s: %s" % (r["case"], r["size"], r["error"]))
        elif r["targeted"] and r["ratio"] is not None and r["ratio"] > TARGET:
            out.append("%s %s: %.2f×" % (r["case"], r["size"], r["ratio"]))
    return out


def table(tier_rows):
    lines = ["| case | size | Quillbank.x32 MB/s | x32 per call | Quillbank.so per call | x32 / so | target | met "
             "| x32 / so, fastest runs | peers in the 32-bit program (MB/s; x32 / native) |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for r in tier_rows:
        if r["error"]:
            lines.append("| %s | %s | error: %s |  |  |  |  |  |  |  |" % (r["case"], r["size"], r["error"]))
            continue
        ratio = r["ratio"]
        target = met = ""
        if ratio is not None and r["targeted"]:
            target = "≤ %.1f×" % TARGET
            met = "yes" if ratio <= TARGET else "**no**"
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["case"], r["size"], r["rate"], fmt_time(r["w"]["seconds"]),
            fmt_time(r["n"]["seconds"]) if r["n"] else "—",
            "%.2f×" % ratio if ratio is not None else "—", target, met,
            "%.2f×" % r["best"] if ratio is not None else "—", r["peers"]))
    return lines


def summary(tier, tier_rows):
    """One line: the tier, and the spread of x32 / so over the rows that
    have the target."""
    judged = [r for r in tier_rows if r["targeted"] and r["ratio"] is not None]
    failed = sum(1 for r in tier_rows if r["error"])
    text = "- %s: " % tier.label()
    if judged:
        ratios = sorted(r["ratio"] for r in judged)
        best = sorted(r["best"] for r in judged)
        worst = max(judged, key=lambda r: r["ratio"])
        text += ("x32 / so median %.2f× (fastest runs %.2f×) over %d rows from 4 KiB, worst %.2f× (%s %s); "
                 "%d of %d within %.1f×") % (
            ratios[len(ratios) // 2], best[len(best) // 2], len(judged), worst["ratio"], worst["case"],
            worst["size"], sum(1 for x in ratios if x <= TARGET), len(judged), TARGET)
    else:
        text += "no row from 4 KiB was measured on both sides"
    if failed:
        text += "; %d failed to run" % failed
    notes = tier.notes()
    if notes:
        text += ". **" + "; ".join(notes) + "**"
    return text + "."


def cross_table(tiers, all_rows):
    """x32 / so of every row at every tier, side by side."""
    order, ratio = [], {}
    for tier, tier_rows in zip(tiers, all_rows):
        for r in tier_rows:
            key = (r["case"], r["size"])
            if key not in ratio:
                ratio[key] = {}
                order.append(key)
            if r["error"]:
                ratio[key][id(tier)] = "error"
            elif r["ratio"] is not None:
                over = r["targeted"] and r["ratio"] > TARGET
                ratio[key][id(tier)] = ("**%.2f×** (%.2f×)" if over else "%.2f× (%.2f×)") % (r["ratio"], r["best"])
    order.sort(key=lambda cs: (case_key(cs[0]), SIZE_ORDER.get(cs[1], 9)))
    lines = ["| case | size | " + " | ".join(t.label() for t in tiers) + " |",
             "|---|---|" + "---|" * len(tiers)]
    for key in order:
        lines.append("| %s | %s | " % key + " | ".join(ratio[key].get(id(t), "—") for t in tiers) + " |")
    return lines


def parse_arguments():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tier", nargs=3, action="append", required=True, metavar=("ASKED", "NATIVE", "WIN32"),
                    help="one tier's runs: the QUILLBANK_CPU asked ('' for none), then the JSON of each side")
    ap.add_argument("--not-measured", action="append", default=[], metavar="TIER=RAN",
                    help="a tier left out because both programs run another one there")
    ap.add_argument("--library")
    ap.add_argument("--results")
    ap.add_argument("--title", default="run")
    return ap.parse_args()


def library_about(path):
    if not path or not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        data = f.read()
    return " (%d bytes, SHA-256 %s…)" % (len(data), hashlib.sha256(data).hexdigest()[:16])


def commit_of_tree():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                              cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except OSError:
        return ""


def body(tiers, all_rows, not_measured):
    """The summary, the side-by-side ratios and each tier's table."""
    out = ["x32 / so per tier (each named by the tier the library says it ran at):", ""]
    out += [summary(t, r) for t, r in zip(tiers, all_rows)]
    for item in not_measured:
        asked, _, ran = item.partition("=")
        out.append("- QUILLBANK_CPU=%s: not measured; both programs run at %s there, measured above." % (asked, ran))
    if len(tiers) > 1:
        out += ["", "### x32 / so at each tier (of the medians; in brackets, of the fastest runs)", ""]
        out += cross_table(tiers, all_rows)
    for t, r in zip(tiers, all_rows):
        miss = missed(r)
        out += ["", "### At the %s tier" % t.label(), ""]
        if t.notes():
            out += ["**%s.**" % "; ".join(t.notes()), ""]
        out += table(r)
        out += ["", "Missed: " + ("; ".join(miss) if miss else "none") + "."]
    return out


def main():
    args = parse_arguments()
    tiers = [Tier(*t) for t in args.tier]
    all_rows = [rows(t) for t in tiers]
    text = body(tiers, all_rows, args.not_measured)
    print("\n".join(text))
    if not args.results:
        return 0
    commit = commit_of_tree()
    runs = max((t.win32.runs or 0) for t in tiers)
    section = [
        BEGIN,
        "## The 32-bit file under Wine",
        "",
        "Written by `./run-bench --windows` (%s) on %s UTC%s." % (
            args.title, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
            ", commit " + commit if commit else ""),
        "",
        "- Quillbank.x32%s through the stand-in host built for 32-bit Windows, under Wine, which runs the code on "
        "this processor as it is; Quillbank.so through the native one, on the same inputs in the same run."
        % library_about(args.library),
        "- The two programs ran in turns, row by row (bench/interleave.py): each row %d times on each side, "
        "native then 32-bit, so both sides of a row meet the same moments of the machine. Each figure is the "
        "median of its side's %d runs. x32 / so is the time per call of the 32-bit file over the native one's "
        "(so per byte: 1.00 is as fast); the target is at most %.1f× from 4 KiB on. The fastest runs' ratio "
        "beside it is less moved by a burst of load that met one side's runs only." % (runs, runs, TARGET),
        "- Each tier was asked with QUILLBANK_CPU on both sides and is named by the tier the library ran at "
        "(the benchmark programs record it); a request that ran at another tier says so.",
        "- The peers are in the 32-bit program, each with its ratio against the same peer built natively (the table "
        "fold + CRC against libdeflate's natively; the searches inside the replace and explode peers are "
        "string_view::find there, memmem natively).",
        "",
    ] + text + [END]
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
