#!/usr/bin/python3
"""Turns one run of the benchmark program and bench/peers.py into a report read
at a glance: a five-line summary (targets met and missed, the worst ratio),
then one table per kind of row, each column in one unit (tiny calls in ns per
call, texts in MB/s, lists in million elements per second), and a legend.

  report.py --bench BENCH.json --peers PEERS.json [--results FILE.md]
            [--chart FILE.svg] [--title TEXT]

Prints the summary, the tables (without their "other peers" column, which
only the file has) and the legend. With --results also writes them, with the
machine and the interpreter, into FILE.md; the part of FILE.md after the line
"<!-- notes -->" is kept as it stands (the hand-written explanations). With
--chart also draws time per byte against text size (matplotlib) into
FILE.svg, which FILE.md links; the SVG carries no date and no random ids, so
that two runs with equal figures write equal files.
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
FLAT_LIMIT = 1.5  # most a method's time per byte may vary from 4 KiB to 64 MiB
FLAT_SPANS = ("4KiB", "1MiB", "64MiB")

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
    "nosync": "the same save without its syncs",
}
CALL_METHODS = {
    "getversion": "GetVersion", "geterror": "GetError", "urldecode": "urlDecode", "offset": "Offset",
    "hash": "Hash", "trim": "Trim", "tolower": "toLower", "toupper": "toUpper", "explode": "explode",
    "strreplace": "strReplace", "savedata": "saveData", "loaddata": "loadData",
}
# The chart's line for each method: the case that stands for it.
CHART_CASES = [
    ("hash.cs", "Hash"),
    ("offset.cs.absent8", "Offset, 8 B needle, absent"),
    ("lower", "toLower"),
    ("upper", "toUpper"),
    ("replace.few", "strReplace, few matches"),
    ("urldecode", "urlDecode"),
    ("trim", "Trim"),
    ("explode", "explode"),
]


def case_title(case):
    if case == "hash.cs":
        return "Hash"
    if case == "hash.ci":
        return "Hash, case-insensitive"
    m = re.match(r"offset\.(cs|ci)\.(\w+)$", case)
    if m and m.group(2) in SEARCH_NAMES:
        return "Offset%s, %s" % ("" if m.group(1) == "cs" else " (case-insensitive)", SEARCH_NAMES[m.group(2)])
    if case == "lower":
        return "toLower"
    if case == "upper":
        return "toUpper"
    replace_names = {"few": "few matches", "many": "many matches (' ' → '%20')", "adv": "'aa…ab' in 'aa…a'"}
    m = re.match(r"replace\.(\w+)$", case)
    if m and m.group(1) in replace_names:
        return "strReplace, " + replace_names[m.group(1)]
    plain = {"urldecode": "urlDecode", "trim": "Trim", "explode": "explode", "save": "saveData, 1 list",
             "load": "loadData, 1 list", "saveload": "saveData + loadData",
             "savesync": "saveData to a disk, synced"}
    if case in plain:
        return plain[case]
    if case.startswith("call."):
        return "Quillbank_" + CALL_METHODS.get(case[5:], case[5:])
    return case


def case_family(case):
    """The name a missed row is counted under in the summary."""
    if case.startswith("offset.ci."):
        return "Offset case-insensitive"
    if case.startswith("offset."):
        return "Offset"
    if case == "hash.ci":
        return "Hash case-insensitive"
    if case.startswith("call."):
        return "one call"
    return case_title(case).split(",")[0]


def case_order(case):
    groups = ["call.", "hash.", "offset.cs.", "offset.ci.", "lower", "upper", "replace.", "urldecode", "trim",
              "explode", "save", "load", "saveload"]
    for i, g in enumerate(groups):
        if case == g or (g.endswith(".") and case.startswith(g)):
            sub = case[len(g):]
            if g.startswith("offset") and sub in SEARCH_NAMES:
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
        self.m = {}  # (case, impl, size) -> dict(seconds, elements, file_bytes, allocs_per_save)
        self.errors = {}
        self.context = {}
        self.interpreter = {}
        self.repetitions = None
        self.best = {}  # (case, impl, size) -> the least seconds of a run without aggregates

    def load_bench(self, path):
        with open(path) as f:
            data = json.load(f)
        self.context = data.get("context", {})
        plain = {}
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            name = re.sub(r"/real_time$", "", name)
            name = re.sub(r"/min_time:[0-9.]+s?", "", name)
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
                    self.repetitions = b.get("repetitions", self.repetitions)
            else:  # a run without repetitions: the median of the one run
                plain.setdefault(key, []).append(rec)
        for key, recs in plain.items():
            if key not in self.m:
                recs.sort(key=lambda r: r["seconds"])
                self.m[key] = recs[len(recs) // 2]
                self.best[key] = recs[0]["seconds"]
                self.repetitions = self.repetitions or len(recs)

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


def size_label(size):
    """'4KiB' -> '4 KiB'; other names as they are."""
    m = re.match(r"(\d+)(B|KiB|MiB)$", size)
    return "%s %s" % (m.group(1), m.group(2)) if m else size


def fmt_rate(x):
    if x >= 100:
        return "{:,.0f}".format(x)
    if x >= 10:
        return "%.1f" % x
    return "%.2f" % x


def fmt_ns(s):
    ns = s * 1e9
    return "{:,.0f}".format(ns) if ns >= 100 else "%.1f" % ns


def fmt_us(s):
    return fmt_rate(s * 1e6)


def row_kind(case, size, recs):
    """'tiny' (figures in ns per call), 'text' (MB/s), 'list' (M elements/s)
    or 'other' (µs per call: a row that carries neither bytes nor elements)."""
    if case.startswith("call.") or size == "tiny":
        return "tiny"
    if size_bytes(size):
        return "text"
    if size == "list" and recs and all(r.get("elements") for r in recs):
        return "list"
    return "other"


def speed(rec, kind, size):
    """Units per second: calls (tiny, other), MB/s (texts), M elements/s (lists)."""
    if kind == "text":
        return size_bytes(size) / rec["seconds"] / 1e6
    if kind == "list":
        return rec["elements"] / rec["seconds"] / 1e6
    return 1.0 / rec["seconds"]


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
    for (case, size) in sorted(cases, key=lambda cs: (case_order(cs[0]), SIZE_ORDER.get(cs[1], 9), cs[1])):
        rows.append(make_row(run, case, size, cases[(case, size)]))
    return rows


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
    kind = row_kind(case, size, [r for r in [qb] + list(peers.values()) if r])
    row["kind"] = kind
    row["qb"] = qb
    row["peers"] = peers
    row["qb_speed"] = speed(qb, kind, size) if qb else None
    row["peer_speed"] = {k: speed(v, kind, size) for k, v in peers.items()}
    # The peer the row is held against: for one call from a script, the
    # Python call; otherwise the fastest of the run.
    candidates = row["peer_speed"]
    if kind == "tiny":
        py = {k: v for k, v in candidates.items() if k.startswith("py_")}
        candidates = py or candidates
    row["best"] = max(sorted(candidates), key=candidates.get) if candidates else None
    row["ratio"] = row["qb_speed"] / row["peer_speed"][row["best"]] if row["best"] and row["qb_speed"] else None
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
    if row["kind"] == "tiny":
        goal = None
    row["target"], row["met"], row["target_ratio"], row["target_min"] = "", None, None, None
    if goal is None:
        return
    text, names, minimum = goal
    row["target"], row["target_min"] = text, minimum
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
    """Time per byte of each Quillbank text row relative to the case's 4 KiB
    row; the 64 MiB row also says whether 4 KiB..64 MiB stay within FLAT_LIMIT."""
    by_case, by_peer = {}, {}
    for r in rows:
        n = size_bytes(r["size"])
        if r["qb"] and n:
            by_case.setdefault(r["case"], {})[r["size"]] = r["qb"]["seconds"] / n
        if r["best"] and n and r["best"] in r["peers"]:
            by_peer.setdefault((r["case"], r["best"]), {})[r["size"]] = r["peers"][r["best"]]["seconds"] / n
    for r in rows:
        per = by_case.get(r["case"], {})
        r["flat"], r["flat_ok"], r["flat_peer"], r["flat_span"] = None, None, None, None
        if r["size"] in FLAT_SPANS and "4KiB" in per and r["size"] in per:
            r["flat"] = per[r["size"]] / per["4KiB"]
            span = [per[s] for s in FLAT_SPANS if s in per]
            if r["size"] == "64MiB" and len(span) == len(FLAT_SPANS):
                r["flat_span"] = max(span) / min(span)
                r["flat_ok"] = r["flat_span"] <= FLAT_LIMIT
                peer = by_peer.get((r["case"], r["best"]), {})
                if all(s in peer for s in FLAT_SPANS):
                    r["flat_peer"] = max(peer[s] for s in FLAT_SPANS) / min(peer[s] for s in FLAT_SPANS)


# ---------------------------------------------------------------------------
# The summary: five lines.

def summary(rows, title, repetitions):
    kinds = {}
    for r in rows:
        kinds[r["kind"]] = kinds.get(r["kind"], 0) + 1
    names = [("tiny", "tiny calls"), ("text", "texts"), ("list", "lists"), ("other", "other")]
    counts = ", ".join("%d %s" % (kinds[k], n) for k, n in names if kinds.get(k))
    reps = "medians of %d repetitions" % repetitions if repetitions else "one repetition each"
    lines = ["Quillbank benchmarks, %s: %d rows (%s), %s" % (title, len(rows), counts or "none", reps)]

    with_target = [r for r in rows if r["met"] is not None]
    met = [r for r in with_target if r["met"]]
    missed = [r for r in with_target if not r["met"]]
    lines.append("Targets met:    %d of %d rows that have one" % (len(met), len(with_target)))
    families = {}
    for r in missed:
        families[case_family(r["case"])] = families.get(case_family(r["case"]), 0) + 1
    by_count = sorted(families.items(), key=lambda kv: (-kv[1], kv[0]))
    text = "Targets missed: %d" % len(missed)
    if by_count:
        text += " (%s)" % ", ".join("%s %d" % kv for kv in by_count)
    failed = sum(1 for r in missed if r["qb"] is None)
    if failed:
        text += "; %d of them failed to run" % failed
    lines.append(text)

    judged = [r for r in with_target if r["target_ratio"] is not None]
    if judged:
        w = min(judged, key=lambda r: (r["target_ratio"] / r["target_min"], case_order(r["case"])))
        lines.append("Worst ratio:    %.2f× for %s, %s (target %s)" % (
            w["target_ratio"], w["title"], size_label(w["size"]), w["target"]))
    else:
        lines.append("Worst ratio:    none (no row with a target was measured against its peers)")

    spans = [r for r in rows if r["flat_span"] is not None]
    if spans:
        flat = [r for r in spans if r["flat_ok"]]
        worst = max(spans, key=lambda r: r["flat_span"])
        lines.append("Flat time/byte: %d of %d cases within %.1f× from 4 KiB to 64 MiB (widest: %s, %.2f×)" % (
            len(flat), len(spans), FLAT_LIMIT, worst["title"], worst["flat_span"]))
    else:
        largest = max((size_bytes(r["size"]) or 0 for r in rows), default=0)
        reach = "texts up to %s" % size_label(next((s for s in SIZE_ORDER if size_bytes(s) == largest), "none")) \
            if largest else "no texts"
        lines.append("Flat time/byte: not judged (%s in this run; the check spans 4 KiB to 64 MiB)" % reach)
    return lines


# ---------------------------------------------------------------------------
# The tables: one per kind of row, each column in one unit.

def met_text(r):
    if r["met"] is None:
        return ""
    text = "yes" if r["met"] else "**no**"
    # The target's own peers may not hold the best peer: then its ratio too.
    if r["target_ratio"] is not None and (r["ratio"] is None or abs(r["target_ratio"] - r["ratio"]) > 1e-9):
        text += " (%.2f×)" % r["target_ratio"]
    return text


def flat_text(r):
    if r["flat"] is None:
        return ""
    text = "%.2f" % r["flat"]
    if r["flat_span"] is not None:
        text += " (span %.2f%s)" % (r["flat_span"], "" if r["flat_ok"] else ", **not flat**")
        if r["flat_peer"] is not None:
            text += "; peer's span %.2f" % r["flat_peer"]
    return text


def others_text(r, fmt):
    out = []
    for k in sorted(r["peer_speed"], key=lambda k: (-r["peer_speed"][k], k)):
        if k != r["best"]:
            out.append("%s %s" % (PEER_NAMES.get(k, k), fmt(k)))
    return "; ".join(out)


def ratio_text(r):
    return "%.2f×" % r["ratio"] if r["ratio"] is not None else "—"


def qb_text(r, fmt):
    if r["qb"]:
        return fmt(r)
    return "error: " + (r["error"] or "not measured")


def tiny_table(rows):
    head = ["method", "Quillbank (ns)", "peer", "peer (ns)", "ratio", "other peers (ns)"]
    body = []
    for r in rows:
        best = r["best"]
        body.append([r["title"], qb_text(r, lambda r: fmt_ns(r["qb"]["seconds"])),
                     PEER_NAMES.get(best, best) if best else "—",
                     fmt_ns(r["peers"][best]["seconds"]) if best else "—", ratio_text(r),
                     others_text(r, lambda k: fmt_ns(r["peers"][k]["seconds"]))])
    return head, body


def text_table(rows):
    head = ["case", "size", "Quillbank (MB/s)", "best peer", "peer (MB/s)", "ratio", "target", "met",
            "time/byte vs 4 KiB", "other peers (MB/s)"]
    body = []
    for r in rows:
        best = r["best"]
        body.append([r["title"], size_label(r["size"]), qb_text(r, lambda r: fmt_rate(r["qb_speed"])),
                     PEER_NAMES.get(best, best) if best else "—",
                     fmt_rate(r["peer_speed"][best]) if best else "—", ratio_text(r), r["target"], met_text(r),
                     flat_text(r), others_text(r, lambda k: fmt_rate(r["peer_speed"][k]))])
    return head, body


def list_table(rows):
    head = ["case", "Quillbank (M el/s)", "file (MB/s)", "best peer", "peer (M el/s)", "ratio", "target", "met",
            "other peers (M el/s)"]
    body = []
    for r in rows:
        best = r["best"]
        fb = r["qb"].get("file_bytes") if r["qb"] else None
        body.append([r["title"], qb_text(r, lambda r: fmt_rate(r["qb_speed"])),
                     fmt_rate(fb / r["qb"]["seconds"] / 1e6) if fb else "—",
                     PEER_NAMES.get(best, best) if best else "—",
                     fmt_rate(r["peer_speed"][best]) if best else "—", ratio_text(r), r["target"], met_text(r),
                     others_text(r, lambda k: fmt_rate(r["peer_speed"][k]))])
    return head, body


def other_table(rows):
    head = ["case", "size", "Quillbank (µs)", "best peer", "peer (µs)", "ratio", "other peers (µs)"]
    body = []
    for r in rows:
        best = r["best"]
        body.append([r["title"], size_label(r["size"]), qb_text(r, lambda r: fmt_us(r["qb"]["seconds"])),
                     PEER_NAMES.get(best, best) if best else "—",
                     fmt_us(r["peers"][best]["seconds"]) if best else "—", ratio_text(r),
                     others_text(r, lambda k: fmt_us(r["peers"][k]["seconds"]))])
    return head, body


TABLES = [
    ("tiny", "One call on a tiny input, in ns per call (lower is faster)", tiny_table),
    ("text", "Texts, in MB/s of input (higher is faster)", text_table),
    ("list", "Lists (saveData, loadData), in million top-level elements per second (higher is faster)",
     list_table),
    ("other", "Other rows, in µs per call (lower is faster)", other_table),
]


def markdown(head, body, drop_last=False):
    """A Markdown table padded to its columns' widths, so that it also reads as
    plain text; drop_last leaves out the last column (other peers)."""
    if drop_last:
        head, body = head[:-1], [b[:-1] for b in body]
    width = [max(len(c) for c in col) for col in zip(head, *body)]
    right = [i for i, h in enumerate(head)
             if ("(" in h and not h.startswith("other")) or h in ("ratio", "size")]  # the figures

    def line(cells):
        return "| " + " | ".join(c.rjust(w) if i in right else c.ljust(w)
                                 for i, (c, w) in enumerate(zip(cells, width))) + " |"
    rule = "|" + "|".join("-" * (w + 1) + ":" if i in right else "-" * (w + 2) for i, w in enumerate(width)) + "|"
    return [line(head), rule] + [line(b) for b in body]


def tables(rows, heading, terminal):
    """Every kind that has rows: its heading and its table."""
    out = []
    for kind, title, build in TABLES:
        part = [r for r in rows if r["kind"] == kind]
        if part:
            head, body = build(part)
            out += [heading + title, ""] + markdown(head, body, drop_last=terminal) + [""]
    return out


def legend(terminal, chart_link):
    lines = [
        "- Figures are medians of the run's repetitions; every ratio compares figures of this one run.",
        "- ratio: Quillbank's speed over the peer's (above 1.00×, Quillbank is faster). The peer is the fastest "
        "of the run; for one call, Python's call of the same function where there is one (a script's call "
        "against a script's call).",
        "- target: what the row must reach against the named peers; met: yes or **no**, with the ratio against "
        "those peers in brackets when they do not include the best peer.",
        "- time/byte vs 4 KiB: Quillbank's time per byte over its 4 KiB figure; on the 64 MiB row the span "
        "(slowest over fastest from 4 KiB to 64 MiB, flat up to %.1f) and the best peer's own span." % FLAT_LIMIT,
        "- MB/s: 10^6 bytes of input per second. M el/s: 10^6 top-level list elements per second; file MB/s: "
        "the data file's bytes per second.",
    ]
    if terminal:
        lines.append("- Each row's other peers are in the results file.")
    if chart_link:
        lines.append("- [Chart](%s): time per byte against text size, one line per method and one per best peer."
                     % chart_link)
    return lines


def misses(rows):
    lines = []
    for r in rows:
        if r["met"] is False:
            why = ("error: " + r["error"] if r["error"] else "not measured") if r["qb"] is None else \
                "%.2f× against %s" % (r["target_ratio"] or 0, r["target"])
            lines.append("- %s, %s: %s" % (r["title"], size_label(r["size"]), why))
        if r["flat_ok"] is False:
            lines.append("- %s: time per byte spans %.2f× from 4 KiB to 64 MiB (the peer's: %s)" % (
                r["title"], r["flat_span"], "%.2f×" % r["flat_peer"] if r["flat_peer"] else "—"))
    return lines


# ---------------------------------------------------------------------------
# The chart.

def chart_series(rows):
    """[(label, case, {peer name: [(bytes, ns per byte)]})] for the methods of
    CHART_CASES that were measured; 'quillbank' is the method's own line."""
    out = []
    for case, label in CHART_CASES:
        part = sorted((r for r in rows if r["case"] == case and r["kind"] == "text"),
                      key=lambda r: size_bytes(r["size"]))
        lines = {}
        if any(r["qb"] for r in part):
            lines["quillbank"] = [(size_bytes(r["size"]), r["qb"]["seconds"] / size_bytes(r["size"]) * 1e9)
                                  for r in part if r["qb"]]
        for best in dict.fromkeys(r["best"] for r in part if r["best"]):
            lines[best] = [(size_bytes(r["size"]), r["peers"][best]["seconds"] / size_bytes(r["size"]) * 1e9)
                           for r in part if best in r["peers"]]
        if "quillbank" in lines:  # a method that failed its check has no panel
            out.append((label, case, lines))
    return out


def write_chart(rows, path, title):
    """Draws the chart into path; returns False (and leaves no file) when no
    text row was measured."""
    series = chart_series(rows)
    if not series:
        if os.path.exists(path):
            os.remove(path)
        return False
    import matplotlib
    from matplotlib.figure import Figure

    matplotlib.rcParams.update({
        "svg.hashsalt": "quillbank-bench",  # ids from the content, not from random numbers
        "svg.fonttype": "none",             # text as text: small, and diffs show changed labels
        "font.size": 8,
    })
    cols = 4
    rows_n = (len(series) + cols - 1) // cols
    fig = Figure(figsize=(12, 3.1 * rows_n + 0.6))
    axes = fig.subplots(rows_n, cols, sharex=True, sharey=True, squeeze=False)
    sizes = sorted({x for _, _, lines in series for pts in lines.values() for x, _ in pts})
    for ax, (label, case, lines) in zip(axes.flat, series):
        colours = iter(["C1", "C2", "C3", "C4"])
        for name, pts in lines.items():
            xs, ys = [p[0] for p in pts], [p[1] for p in pts]
            if name == "quillbank":
                ax.plot(xs, ys, color="C0", linewidth=2, marker="o", label="Quillbank")
            else:
                ax.plot(xs, ys, color=next(colours, "C5"), linewidth=1.2, linestyle="--", marker="s",
                        markersize=4, label=PEER_NAMES.get(name, name))
        ax.set_title(label)
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xticks(sizes, [size_label(next(s for s in SIZE_ORDER if size_bytes(s) == x)) for x in sizes])
        ax.grid(True, which="major", linewidth=0.4, alpha=0.5)
        ax.legend(fontsize=7, loc="best")
    for ax in axes.flat[len(series):]:
        ax.set_visible(False)
    for ax in axes[:, 0]:
        ax.set_ylabel("ns per byte (lower is faster)")
    fig.suptitle("Time per byte against text size, %s: Quillbank (solid) and the best peers (dashed)" % title)
    fig.tight_layout()
    fig.savefig(path, format="svg", metadata={"Date": None, "Creator": "bench/report.py"})
    return True


# ---------------------------------------------------------------------------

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


def tier_sections(lower):
    """One section per lower processor tier: its summary and its text rows,
    with ratios against the peers of the same run."""
    out = []
    for tier, rows, head in lower:
        out += ["## At the %s tier (QUILLBANK_CPU=%s)" % (tier, tier), ""]
        out += ["- " + re.sub(r": +", ": ", s, count=1) for s in head] + [""]
        out += tables([r for r in rows if r["kind"] == "text"], "### ", terminal=False)
    return out


def results_file(run, rows, lines_summary, path, title, chart_link, lower=()):
    """The whole results file; its notes part (after NOTES_MARK) is kept."""
    notes = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        if NOTES_MARK in old:
            notes = old[old.index(NOTES_MARK) + len(NOTES_MARK):]
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except OSError:
        commit = ""
    interp = run.interpreter
    save = run.m.get(("save", "quillbank", "list"))
    out = [
        "# Benchmark results",
        "",
        "Written by `./run-bench` (%s) on %s UTC%s." % (
            title, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
            ", commit " + commit if commit else ""),
        "",
        "- CPU: " + cpu_name(),
        "- Processor tier of the tables above the tier sections: %s" % run.context.get("tier", "?"),
        "- Python peers: %s %s (%s), msgpack %s" % (interp.get("implementation", "?"),
                                                   interp.get("version", "?").split()[0],
                                                   interp.get("executable", "?"), interp.get("msgpack")),
        "- Quillbank: every call through `Invoke` on a real instance in the stand-in host, result released.",
    ]
    if save and save.get("allocs_per_save") is not None:
        n = int(save["allocs_per_save"])
        out.append("- One save of the list asks the host for %d block%s: one of %d bytes (24 + `dataSize`, the "
                   "whole data file, written from it)%s." % (
                       n, "" if n == 1 else "s", save["file_bytes"],
                       "" if n == 1 else " and %d small one%s (the temporary file's name)" % (n - 1, "" if n == 2 else "s")))
    out += ["", "## Summary", ""] + ["- " + re.sub(r": +", ": ", s, count=1) for s in lines_summary] + [""]
    if chart_link:
        out += ["![Time per byte against text size](%s)" % chart_link, ""]
    out += tables(rows, "## ", terminal=False)
    out += tier_sections(lower)
    out += ["## Legend", ""] + legend(False, chart_link) + [""]
    out += ["## Targets missed in this run", ""] + (misses(rows) or ["- none"]) + [""]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n" + NOTES_MARK + (notes if notes else "\n"))


def parse_arguments(runs, files, title, extra=()):
    """A report's command line: the recorded runs it reads (each required),
    the files it may write, and its title; `extra` adds (flag, options) pairs."""
    ap = argparse.ArgumentParser()
    for name in runs:
        ap.add_argument("--" + name, required=True)
    for name in files:
        ap.add_argument("--" + name)
    ap.add_argument("--title", default=title)
    for flag, options in extra:
        ap.add_argument(flag, **options)
    return ap.parse_args()


def tier_title(title, run):
    """The title with the processor tier the run's plug-in ran at, where it says."""
    tier = run.context.get("tier")
    return "%s, processor tier %s" % (title, tier) if tier else title


def load_run(bench, peers):
    run = Run()
    run.load_bench(bench)
    run.load_peers(peers)
    rows = build_rows(run)
    flatness(rows)
    return run, rows


def main():
    args = parse_arguments(["bench", "peers"], ["results", "chart"], "full run",
                           [("--lower-tier", dict(action="append", default=[],
                                                  help="the benchmark run of a lower processor tier"))])
    run, rows = load_run(args.bench, args.peers)
    head = summary(rows, tier_title(args.title, run), run.repetitions)
    lower = []
    for path in args.lower_tier:
        tier_run, tier_rows = load_run(path, args.peers)
        lower.append((tier_run.context.get("tier", "?"), tier_rows,
                      summary(tier_rows, tier_title(args.title, tier_run), tier_run.repetitions)))

    chart_link = None
    if args.chart and write_chart(rows, args.chart, args.title):
        base = os.path.dirname(os.path.abspath(args.results)) if args.results else os.getcwd()
        chart_link = os.path.relpath(os.path.abspath(args.chart), base)

    print("\n".join(head))
    print()
    print("\n".join(tables(rows, "", terminal=True) + legend(True, None)))
    for tier, tier_rows, tier_head in lower:
        print()
        print("\n".join(tier_head))
        print("\n".join(tables([r for r in tier_rows if r["kind"] == "text"], "", terminal=True)))
    if args.results:
        results_file(run, rows, head, args.results, args.title, chart_link, lower)


if __name__ == "__main__":
    main()
