#!/usr/bin/python3
"""Turns one run of the benchmark program and bench/peers.py into one Markdown
table: a row per case and size with Quillbank's speed, the best peer of the
same run, the ratio, the target and whether it is met.

  report.py --bench BENCH.json --peers PEERS.json [--results FILE] [--title TEXT]

Prints the table; with --results also writes it, with the machine and the
interpreter, into FILE. The part of FILE after the line "<!-- notes -->" is
kept as it stands (the hand-written explanations).
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys

NOTES_MARK = "<!-- notes -->"
SIZE_ORDER = {"tiny": 0, "64B": 1, "4KiB": 2, "1MiB": 3, "64MiB": 4, "list": 5}
TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

SEARCH_NAMES = {
    "late1": "1 B needle, found late",
    "late8": "8 B needle, found late",
    "late64": "64 B needle, found late",
    "absent1": "1 B needle, absent",
    "absent8": "8 B needle, absent",
    "absent64": "64 B needle, absent",
    "adv_ab": "'aa…ab' (64 B) in 'aa…a'",
    "adv_ba": "'baa…a' (64 B) in 'aa…a'",
}
PEER_NAMES = {
    "zlib": "zlib crc32",
    "libdeflate": "libdeflate_crc32",
    "fold_libdeflate": "table fold + libdeflate_crc32",
    "memmem": "memmem",
    "sv_find": "string_view::find",
    "table": "256-entry table",
    "two_pass": "two-pass memmem replace",
    "loop": "plain loop",
    "memmem_loop": "memmem loop",
    "py_crc32": "Python zlib.crc32",
    "py_find": "Python bytes.find",
    "py_translate": "Python bytes.translate",
    "py_replace": "Python bytes.replace",
    "py_strip": "Python bytes.strip",
    "py_unquote": "Python unquote_to_bytes",
    "py_pickle": "Python pickle 5",
    "py_msgpack": "Python msgpack",
    "qb_cs": "Quillbank, exact mode",
}
CALL_METHODS = {
    "getversion": "GetVersion", "geterror": "GetError", "urldecode": "urlDecode", "offset": "Offset",
    "hash": "Hash", "trim": "Trim", "tolower": "toLower", "toupper": "toUpper", "explode": "explode",
    "strreplace": "strReplace", "savedata": "saveData", "loaddata": "loadData",
}


def case_title(case):
    if case == "hash.cs":
        return "Hash"
    if case == "hash.ci":
        return "Hash, case-insensitive"
    m = re.match(r"offset\.(cs|ci)\.(\w+)$", case)
    if m:
        return "Offset%s, %s" % ("" if m.group(1) == "cs" else " (case-insensitive)", SEARCH_NAMES[m.group(2)])
    if case == "lower":
        return "toLower"
    if case == "upper":
        return "toUpper"
    m = re.match(r"replace\.(\w+)$", case)
    if m:
        return "strReplace, " + {"few": "few matches", "many": "many matches (' ' → '%20')",
                                 "adv": "'aa…ab' in 'aa…a'"}[m.group(1)]
    if case == "urldecode":
        return "urlDecode"
    if case == "trim":
        return "Trim"
    if case == "explode":
        return "explode"
    if case == "save":
        return "saveData, 1 list"
    if case == "load":
        return "loadData, 1 list"
    if case == "saveload":
        return "saveData + loadData"
    if case.startswith("call."):
        return "one call: Quillbank_" + CALL_METHODS.get(case[5:], case[5:])
    return case


def case_order(case):
    groups = ["call.", "hash.", "offset.cs.", "offset.ci.", "lower", "upper", "replace.", "urldecode", "trim",
              "explode", "save", "load", "saveload"]
    for i, g in enumerate(groups):
        if case == g or (g.endswith(".") and case.startswith(g)):
            sub = case[len(g):]
            if g.startswith("offset"):
                sub = "%02d" % list(SEARCH_NAMES).index(sub)
            if g == "hash.":
                sub = {"cs": "0", "ci": "1"}.get(sub, sub)
            if g == "call.":
                sub = "%02d" % list(CALL_METHODS).index(sub) if sub in CALL_METHODS else sub
            return (i, sub)
    return (len(groups), case)


class Run:
    """Median seconds per call, bytes per call and extras of every measurement."""

    def __init__(self):
        self.m = {}  # (case, impl, size) -> dict(seconds, bytes, elements, file_bytes)
        self.errors = {}

    def load_bench(self, path):
        with open(path) as f:
            data = json.load(f)
        self.context = data.get("context", {})
        plain = {}
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            name = re.sub(r"/real_time$", "", name)
            name = re.sub(r"/min_time:[0-9.]+", "", name)
            parts = name.split("/")
            if len(parts) != 3:
                continue
            key = tuple(parts)
            if b.get("error_occurred"):
                self.errors[key] = b.get("error_message", "error")
                continue
            rec = {
                "seconds": b["real_time"] * TO_SECONDS[b.get("time_unit", "ns")],
                "elements": b.get("elements"),
                "file_bytes": b.get("file_bytes"),
                "allocs_per_save": b.get("allocs_per_save"),
            }
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    self.m[key] = rec
            else:  # a run without repetitions: the median of the one run
                plain.setdefault(key, []).append(rec)
        for key, recs in plain.items():
            if key not in self.m:
                recs.sort(key=lambda r: r["seconds"])
                self.m[key] = recs[len(recs) // 2]

    def load_peers(self, path):
        with open(path) as f:
            data = json.load(f)
        self.interpreter = data.get("interpreter", {})
        for r in data["results"]:
            key = tuple(r["name"].split("/"))
            self.m[key] = {"seconds": r["seconds"], "elements": r.get("elements"), "file_bytes": r.get("file_bytes")}


def size_bytes(size):
    m = re.match(r"(\d+)(B|KiB|MiB)$", size)
    if not m:
        return None
    return int(m.group(1)) * {"B": 1, "KiB": 1024, "MiB": 1 << 20}[m.group(2)]


def fmt_rate(x):
    if x >= 100:
        return "{:,.0f}".format(x)
    if x >= 10:
        return "%.1f" % x
    return "%.2f" % x


def fmt_ns(s):
    ns = s * 1e9
    if ns >= 1e6:
        return "{:,.0f}".format(ns / 1e3) + " µs"
    return "{:,.0f}".format(ns) if ns >= 100 else "%.1f" % ns


def build_rows(run):
    cases = {}
    for (case, impl, size) in list(run.m) + list(run.errors):
        cases.setdefault((case, size), set()).add(impl)
    # save + load: one row adding the two times of each implementation.
    for impl in {i for (c, i, s) in run.m if c == "save"}:
        a, b = run.m.get(("save", impl, "list")), run.m.get(("load", impl, "list"))
        if a and b:
            run.m[("saveload", impl, "list")] = {"seconds": a["seconds"] + b["seconds"],
                                                  "elements": a["elements"], "file_bytes": a["file_bytes"]}
            cases.setdefault(("saveload", "list"), set()).add(impl)
    for k in [k for k in run.errors if k[0] in ("save", "load")]:
        run.errors[("saveload", k[1], k[2])] = run.errors[k]
        cases.setdefault(("saveload", "list"), set()).add(k[1])

    rows = []
    for (case, size) in sorted(cases, key=lambda cs: (case_order(cs[0]), SIZE_ORDER.get(cs[1], 9))):
        rows.append(make_row(run, case, size, cases[(case, size)]))
    return rows


def speed(rec, case, size):
    """Units per second: bytes (MB/s) for texts, elements (M/s) for lists, calls for tiny."""
    if case.startswith("call."):
        return 1.0 / rec["seconds"]
    if size == "list":
        return rec["elements"] / rec["seconds"] / 1e6
    return size_bytes(size) / rec["seconds"] / 1e6


def make_row(run, case, size, impls):
    row = {"case": case, "size": size, "title": case_title(case)}
    qb_key = (case, "quillbank", size)
    qb = run.m.get(qb_key)
    row["error"] = run.errors.get(qb_key)
    peers = {}
    for impl in impls:
        if impl == "quillbank":
            continue
        rec = run.m.get((case, impl, size))
        if rec:
            peers[impl] = rec
    if case.startswith("offset.ci."):
        cs = run.m.get(("offset.cs." + case[len("offset.ci."):], "quillbank", size))
        if cs:
            peers["qb_cs"] = cs
    row["qb"] = qb
    row["peers"] = peers
    row["qb_speed"] = speed(qb, case, size) if qb else None
    row["peer_speed"] = {k: speed(v, case, size) for k, v in peers.items()}
    # The peer the row is held against: for one call from a script, the
    # Python call; otherwise the fastest of the run.
    candidates = row["peer_speed"]
    if case.startswith("call."):
        py = {k: v for k, v in candidates.items() if k.startswith("py_")}
        candidates = py or candidates
    row["best"] = max(candidates, key=candidates.get) if candidates else None
    target(row)
    return row


def target(row):
    """Sets the row's target text and whether it is met (None: no target)."""
    case, size, ps = row["case"], row["size"], row["peer_speed"]
    q = row["qb_speed"]
    goal = None  # (text, [peers], minimum ratio)
    if case == "hash.cs":
        goal = ("≥ 1.0× zlib", ["zlib"], 1.0) if size == "64B" else ("≥ 1.0× libdeflate", ["libdeflate"], 1.0)
    elif case.startswith("offset.cs."):
        goal = ("≥ 1.0× best of memmem, bytes.find", ["memmem", "py_find"], 1.0)
    elif case.startswith("offset.ci."):
        goal = ("≥ 0.5× exact mode", ["qb_cs"], 0.5)
    elif case in ("lower", "upper"):
        goal = ("≥ 2.0× table", ["table"], 2.0)
    elif case.startswith("replace."):
        goal = ("≥ 1.0× two-pass, bytes.replace", ["two_pass", "py_replace"], 1.0)
    elif case == "urldecode":
        goal = ("≥ 1.0× plain loop", ["loop"], 1.0)
    elif case == "explode":
        goal = ("≥ 1.0× memmem loop", ["memmem_loop"], 1.0)
    elif case == "saveload":
        goal = ("≥ 1.0× pickle, msgpack", ["py_pickle", "py_msgpack"], 1.0)
    row["target"], row["met"], row["target_ratio"] = "", None, None
    if goal is None:
        return
    text, names, minimum = goal
    row["target"] = text
    have = [ps[n] for n in names if n in ps]
    if q is None:
        row["met"] = False
        return
    if not have:
        return
    ratio = q / max(have)
    row["target_ratio"] = ratio
    row["met"] = ratio >= minimum


def flatness(rows):
    """Time per byte of each Quillbank row relative to the case's 4 KiB row;
    the 64 MiB row also says whether 4 KiB..64 MiB stay within 1.5×."""
    by_case, by_peer = {}, {}
    for r in rows:
        n = size_bytes(r["size"])
        if r["qb"] and n:
            by_case.setdefault(r["case"], {})[r["size"]] = r["qb"]["seconds"] / n
        if r["best"] and n and r["best"] in r["peers"]:
            by_peer.setdefault((r["case"], r["best"]), {})[r["size"]] = r["peers"][r["best"]]["seconds"] / n
    spans = ("4KiB", "1MiB", "64MiB")
    for r in rows:
        per = by_case.get(r["case"], {})
        r["flat"], r["flat_ok"], r["flat_peer"] = None, None, None
        if r["size"] in spans and "4KiB" in per and r["size"] in per:
            r["flat"] = per[r["size"]] / per["4KiB"]
            span = [per[s] for s in spans if s in per]
            if r["size"] == "64MiB" and len(span) == 3:
                r["flat_ok"] = max(span) / min(span) <= 1.5
                r["flat_span"] = max(span) / min(span)
                peer = by_peer.get((r["case"], r["best"]), {})
                if all(s in peer for s in spans):
                    r["flat_peer"] = max(peer[s] for s in spans) / min(peer[s] for s in spans)


def render(rows):
    head = ["case", "size", "Quillbank", "ns/call", "best peer", "peer", "ratio", "target", "met",
            "time/byte vs 4 KiB", "other peers"]
    out = ["| " + " | ".join(head) + " |", "|" + "|".join(["---"] * len(head)) + "|"]
    for r in rows:
        unit = "calls/s" if r["case"].startswith("call.") else ("M el/s" if r["size"] == "list" else "MB/s")
        if r["qb"]:
            qb = fmt_rate(r["qb_speed"]) if unit != "calls/s" else "{:,.0f}".format(r["qb_speed"])
            if unit == "M el/s":
                qb += " M el/s"
                if r["qb"].get("file_bytes"):
                    qb += " (%s MB/s)" % fmt_rate(r["qb"]["file_bytes"] / r["qb"]["seconds"] / 1e6)
            ns = fmt_ns(r["qb"]["seconds"])
        else:
            qb = "error: " + (r["error"] or "not measured")
            ns = "—"
        best = r["best"]
        if best:
            bs = r["peer_speed"][best]
            peer_val = fmt_rate(bs) if unit != "calls/s" else fmt_ns(r["peers"][best]["seconds"]) + " ns"
            if unit == "M el/s":
                peer_val += " M el/s"
            ratio = "%.2f×" % (r["qb_speed"] / bs) if r["qb_speed"] else "—"
            best_name = PEER_NAMES.get(best, best)
        else:
            peer_val, ratio, best_name = "—", "—", "—"
        met = "" if r["met"] is None else ("yes" if r["met"] else "**no**")
        shown = r["qb_speed"] / r["peer_speed"][best] if best and r["qb_speed"] else None
        if r["target_ratio"] is not None and (shown is None or abs(r["target_ratio"] - shown) > 1e-9):
            met += " (%.2f×)" % r["target_ratio"]
        flat = ""
        if r["flat"] is not None:
            flat = "%.2f" % r["flat"]
            if r["flat_ok"] is not None:
                flat += " (span %.2f%s)" % (r["flat_span"], "" if r["flat_ok"] else ", **not flat**")
                if r["flat_peer"] is not None:
                    flat += "; peer's span %.2f" % r["flat_peer"]
        others = []
        for k in sorted(r["peer_speed"], key=r["peer_speed"].get, reverse=True):
            if k == best:
                continue
            v = r["peer_speed"][k]
            others.append("%s %s" % (PEER_NAMES.get(k, k),
                                     fmt_rate(v) if unit != "calls/s" else fmt_ns(r["peers"][k]["seconds"]) + " ns"))
        out.append("| " + " | ".join([r["title"], r["size"], qb, ns, best_name, peer_val, ratio, r["target"], met,
                                       flat, "; ".join(others)]) + " |")
    return "\n".join(out)


def misses(rows):
    lines = []
    for r in rows:
        if r["met"] is False:
            why = "error: " + r["error"] if r["error"] else "%.2f× against %s" % (r["target_ratio"] or 0, r["target"])
            lines.append("- %s, %s: %s" % (r["title"], r["size"], why))
        if r["flat_ok"] is False:
            lines.append("- %s: time per byte spans %.2f× from 4 KiB to 64 MiB (the peer's: %s)" % (
                r["title"], r["flat_span"], "%.2f×" % r["flat_peer"] if r["flat_peer"] else "—"))
    return lines


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            text = f.read()
    except OSError:
        return "unknown"
    name = re.search(r"^model name\s*:\s*(.*)$", text, re.M)
    flags = re.search(r"^flags\s*:\s*(.*)$", text, re.M)
    fl = set(flags.group(1).split()) if flags else set()
    feats = [f for f in ("sse4_2", "avx2", "pclmulqdq", "vpclmulqdq", "avx512f") if f in fl]
    cores = len(re.findall(r"^processor\s*:", text, re.M))
    return "%s, %d logical CPUs (%s%s)" % (name.group(1).strip() if name else "unknown", cores,
                                           ", ".join(feats), "" if "avx512f" in fl else "; no AVX-512")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--peers", required=True)
    ap.add_argument("--results")
    ap.add_argument("--title", default="full run")
    args = ap.parse_args()

    run = Run()
    run.load_bench(args.bench)
    run.load_peers(args.peers)
    rows = build_rows(run)
    flatness(rows)
    table = render(rows)
    print(table)
    missed = misses(rows)
    if missed:
        print("\nMissed:\n" + "\n".join(missed))

    if args.results:
        notes = ""
        if os.path.exists(args.results):
            with open(args.results) as f:
                old = f.read()
            if NOTES_MARK in old:
                notes = old[old.index(NOTES_MARK) + len(NOTES_MARK):]
        try:
            commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                    cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
        except OSError:
            commit = ""
        interp = getattr(run, "interpreter", {})
        save = run.m.get(("save", "quillbank", "list"))
        head = [
            "# Benchmark results",
            "",
            "Written by `./run-bench` (%s) on %s UTC%s." % (
                args.title, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
                ", commit " + commit if commit else ""),
            "",
            "- CPU: " + cpu_name(),
            "- Python peers: %s %s (%s), msgpack %s" % (interp.get("implementation", "?"),
                                                       interp.get("version", "?").split()[0],
                                                       interp.get("executable", "?"), interp.get("msgpack")),
            "- Each figure is the median of the run's repetitions; every ratio compares figures of this one run.",
            "- Quillbank: every call through `Invoke` on a real instance in the stand-in host, result released.",
            "- MB/s are 10^6 bytes of input per second; save/load in million top-level elements per second.",
        ]
        if save and save.get("allocs_per_save") is not None:
            n = int(save["allocs_per_save"])
            head.append("- One save of the list asks the host for %d block%s: one of %d bytes (24 + `dataSize`, the "
                        "whole data file, written from it)%s." % (
                            n, "" if n == 1 else "s", save["file_bytes"],
                            "" if n == 1 else " and %d small one%s (the temporary file's name)" % (n - 1, "" if n == 2 else "s")))
        head += ["", table, ""]
        head += ["## Targets missed in this run", ""] + (missed or ["- none"]) + [""]
        with open(args.results, "w") as f:
            f.write("\n".join(head) + "\n" + NOTES_MARK + (notes if notes else "\n"))


if __name__ == "__main__":
    main()
