#!/usr/bin/python3
"""bench/report.py on a small recorded run (tests/fixtures/bench-report):
the summary's five lines, one unit per table column, the results file and
the chart; and the 32-bit file's report (bench/windows_report.py) and the
program that runs its two sides in turns (bench/interleave.py). Not a
benchmark: no figure here was measured.

  benchmark_report_test.py form     the summary, the tables, the results file
  benchmark_report_test.py chart    the SVG chart (exit 77, skipped, without matplotlib)
  benchmark_report_test.py windows  the 32-bit file's tiers, and the turns of its two programs

The fixture's medians are round on purpose (its means are 1.5 times the
medians, so taking the mean shows): Hash runs at 1,000 MB/s at 64 B (zlib
500, libdeflate 8,000), 10,000 MB/s at 4 KiB and 1 MiB and 5,000 MB/s at
64 MiB against libdeflate's 20,000; Offset's 1-byte needle runs at 200 MB/s
against memmem's 10,000; urlDecode failed its check; one call of Hash takes
40 ns against Python's 80 ns; save + load take 150 ms against msgpack's 200 ms
for 10^6 elements; "extra" is a case the report does not know.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURE = os.path.join(HERE, "fixtures", "bench-report")
REPORT = os.path.join(ROOT, "bench", "report.py")
sys.path.insert(0, os.path.join(ROOT, "bench"))
import report  # noqa: E402

BENCH = os.path.join(FIXTURE, "bench.json")
PEERS = os.path.join(FIXTURE, "peers.json")


def run_report(*extra):
    out = subprocess.run([sys.executable, REPORT, "--bench", BENCH, "--peers", PEERS, "--title", "fixture"]
                         + list(extra), capture_output=True, text=True, check=True)
    return out.stdout


def tables_of(text):
    """{heading: [rows as {column header: cell}]} of every Markdown table in text."""
    found, heading, lines = {}, None, text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-:|]+\|$", lines[i + 1]):
            head = [c.strip() for c in line.strip("|").split("|")]
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(dict(zip(head, (c.strip() for c in lines[i].strip("|").split("|")))))
                i += 1
            found[heading] = rows
            continue
        if line.strip():
            heading = line.lstrip("# ").strip()
        i += 1
    return found


def one_row(rows, **match):
    hits = [r for r in rows if all(r.get(k) == v for k, v in match.items())]
    assert len(hits) == 1, "%d rows match %r" % (len(hits), match)
    return hits[0]


class Summary(unittest.TestCase):
    FULL = [
        "Quillbank benchmarks, fixture: 15 rows (2 tiny calls, 9 texts, 3 lists, 1 other), medians of 3 repetitions",
        "Targets met:    4 of 9 rows that have one",
        "Targets missed: 5 (Hash 3, Offset 1, urlDecode 1); 1 of them failed to run",
        "Worst ratio:    0.02× for Offset, 1 B needle, absent, 64 B (target ≥ 1.0× best of memmem, bytes.find)",
        "Flat time/byte: 0 of 1 cases within 1.5× from 4 KiB to 64 MiB (widest: Hash, 2.00×)",
    ]

    def test_the_output_opens_with_five_summary_lines_then_a_blank(self):
        lines = run_report().splitlines()
        self.assertEqual(lines[:5], self.FULL)
        self.assertEqual(lines[5], "")

    def test_a_run_without_64_mib_texts_does_not_judge_flatness(self):
        run = report.Run()
        run.load_bench(BENCH)
        run.load_peers(PEERS)
        for key in [k for k in run.m if k[2] == "64MiB"]:
            del run.m[key]
        rows = report.build_rows(run)
        report.flatness(rows)
        lines = report.summary(rows, "quick run", run.repetitions)
        self.assertEqual(len(lines), 5)
        self.assertIn("8 texts", lines[0])
        self.assertEqual(lines[2], "Targets missed: 4 (Hash 2, Offset 1, urlDecode 1); 1 of them failed to run")
        self.assertEqual(lines[4], "Flat time/byte: not judged (texts up to 1 MiB in this run; "
                                   "the check spans 4 KiB to 64 MiB)")

    def test_a_run_without_targets_says_so(self):
        run = report.Run()
        run.load_bench(BENCH)
        run.load_peers(PEERS)
        run.m = {k: v for k, v in run.m.items() if k[0] in ("trim", "call.hash")}
        run.errors = {}
        rows = report.build_rows(run)
        report.flatness(rows)
        lines = report.summary(rows, "filtered", run.repetitions)
        self.assertEqual(lines[1:4], ["Targets met:    0 of 0 rows that have one", "Targets missed: 0",
                                      "Worst ratio:    none (no row with a target was measured against its peers)"])


# Figure cells: a number with digit groups, a ratio, or a dash; never a unit.
FIGURE = re.compile(r"^(\d{1,3}(,\d{3})*(\.\d+)?|—)$")


class Tables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tables = tables_of(run_report())

    def table(self, unit_words):
        hits = [t for h, t in self.tables.items() if h and unit_words in h]
        self.assertEqual(len(hits), 1, "one table headed with %r in %r" % (unit_words, list(self.tables)))
        return hits[0]

    def test_one_table_per_kind_of_row(self):
        self.assertEqual(sorted(self.tables), sorted([
            "One call on a tiny input, in ns per call (lower is faster)",
            "Texts, in MB/s of input (higher is faster)",
            "Lists (saveData, loadData), in million top-level elements per second (higher is faster)",
            "Other rows, in µs per call (lower is faster)"]))

    def test_every_figure_column_holds_bare_numbers_of_its_headers_unit(self):
        for heading, rows in self.tables.items():
            for col in rows[0]:
                if not re.search(r"\((ns|MB/s|M el/s|µs)\)$", col) or col.startswith("other"):
                    continue
                for r in rows:
                    cell = r[col]
                    if cell.startswith("error: "):
                        continue
                    self.assertRegex(cell, FIGURE, "%s, column %s, row %s" % (heading, col, r))

    def test_tiny_calls_in_ns_held_against_pythons_call(self):
        t = self.table("ns per call")
        hash_row = one_row(t, method="Quillbank_Hash")
        # libdeflate is faster, but a script's call is held against a script's call.
        self.assertEqual((hash_row["Quillbank (ns)"], hash_row["peer"], hash_row["peer (ns)"], hash_row["ratio"]),
                         ("40.0", "Python zlib.crc32", "80.0", "2.00×"))
        self.assertEqual(one_row(t, method="Quillbank_GetVersion")["Quillbank (ns)"], "100")

    def test_texts_in_mb_per_second_with_targets(self):
        t = self.table("MB/s of input")
        cases = [  # (case, size, Quillbank MB/s, best peer, ratio, met)
            ("Hash", "64 B", "1,000", "libdeflate_crc32", "0.12×", "yes (2.00×)"),  # the target is zlib's
            ("Hash", "4 KiB", "10,000", "libdeflate_crc32", "0.50×", "**no**"),
            ("Hash", "64 MiB", "5,000", "libdeflate_crc32", "0.25×", "**no**"),
            ("Offset (case-insensitive), 1 B needle, absent", "64 B", "100", "Quillbank, exact mode", "0.50×", "yes"),
            ("toLower", "4 KiB", "8,000", "256-entry table", "4.00×", "yes"),
            ("Trim", "64 B", "1,000", "plain loop", "0.50×", ""),
        ]
        for case, size, qb, best, ratio, met in cases:
            r = one_row(t, case=case, size=size)
            self.assertEqual((r["Quillbank (MB/s)"], r["best peer"], r["ratio"], r["met"]), (qb, best, ratio, met),
                             "%s, %s" % (case, size))
        self.assertIn("span 2.00, **not flat**", one_row(t, case="Hash", size="64 MiB")["time/byte vs 4 KiB"])
        failed = one_row(t, case="urlDecode", size="64 B")
        self.assertEqual((failed["Quillbank (MB/s)"], failed["met"]),
                         ("error: result differs from the plain loop's", "**no**"))

    def test_lists_in_million_elements_per_second(self):
        t = self.table("million top-level elements")
        both = one_row(t, case="saveData + loadData")
        self.assertEqual((both["Quillbank (M el/s)"], both["file (MB/s)"], both["best peer"], both["peer (M el/s)"],
                          both["ratio"], both["met"]), ("6.67", "86.7", "Python msgpack", "5.00", "1.33×", "yes"))
        self.assertEqual(one_row(t, case="saveData, 1 list")["Quillbank (M el/s)"], "10.0")

    def test_a_case_the_report_does_not_know_lands_in_its_own_table(self):
        r = one_row(self.table("µs per call"), case="extra")
        self.assertEqual((r["size"], r["Quillbank (µs)"]), ("each", "2.00"))

    def test_the_terminal_leaves_out_other_peers_and_ends_with_the_legend(self):
        out = run_report()
        self.assertNotIn("other peers (", out)
        self.assertIn("- ratio: Quillbank's speed over the peer's", out)
        self.assertTrue(out.rstrip().splitlines()[-1].startswith("- "))


class ResultsFile(unittest.TestCase):
    def test_summary_tables_and_kept_notes(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "RESULTS.md")
            with open(path, "w") as f:
                f.write("# old\n\n| stale | table |\n\n" + report.NOTES_MARK + "\n\n## Why\n\nHand-written.\n")
            run_report("--results", path)
            with open(path) as f:
                text = f.read()
        before, notes = text.split(report.NOTES_MARK)
        self.assertEqual(notes, "\n\n## Why\n\nHand-written.\n")
        self.assertNotIn("stale", before)
        summary = before[before.index("## Summary"):].splitlines()[2:7]
        self.assertEqual(summary, ["- " + re.sub(r": +", ": ", s, count=1) for s in Summary.FULL])
        # The file's tables add the other peers, in the column's unit.
        texts = tables_of(before)["Texts, in MB/s of input (higher is faster)"]
        self.assertEqual(one_row(texts, case="Hash", size="64 B")["other peers (MB/s)"], "zlib crc32 500")
        self.assertIn("## Legend", before)
        self.assertIn("- Offset, 1 B needle, absent, 64 B: 0.02× against ≥ 1.0× best of memmem, bytes.find", before)


class Chart(unittest.TestCase):
    def draw(self, d, name, bench=BENCH):
        path = os.path.join(d, name)
        out = subprocess.run([sys.executable, REPORT, "--bench", bench, "--peers", PEERS, "--title", "fixture",
                              "--chart", path, "--results", os.path.join(d, name + ".md")],
                             capture_output=True, text=True, check=True)
        with open(path, encoding="utf-8") as f:
            return f.read(), out.stdout

    def test_same_figures_write_the_same_bytes_with_no_date(self):
        with tempfile.TemporaryDirectory() as d:
            one, _ = self.draw(d, "a.svg")
            two, _ = self.draw(d, "b.svg")
            with open(os.path.join(d, "a.svg.md"), encoding="utf-8") as f:
                md = f.read()
        self.assertEqual(one, two)
        self.assertNotIn("<dc:date>", one)
        self.assertIsNone(re.search(r"20\d\d-\d\d-\d\d", one))
        self.assertIn("![Time per byte against text size](a.svg)", md)

    def test_a_changed_figure_changes_only_its_own_lines(self):
        with tempfile.TemporaryDirectory() as d:
            one, _ = self.draw(d, "a.svg")
            changed = os.path.join(d, "bench.json")
            with open(BENCH) as f:
                data = json.load(f)
            # Trim's 64 B median: 64 ns -> 32 ns; nothing else moves.
            rec = [b for b in data["benchmarks"] if b["name"] == "trim/quillbank/64B/real_time_median"]
            self.assertEqual(len(rec), 1)
            rec[0]["real_time"] = 32.0
            with open(changed, "w") as f:
                json.dump(data, f)
            two, _ = self.draw(d, "b.svg", bench=changed)
        a, b = one.splitlines(), two.splitlines()
        self.assertEqual(len(a), len(b))
        differ = [i for i in range(len(a)) if a[i] != b[i]]
        self.assertTrue(differ)
        self.assertLess(len(differ), 10, "lines that differ: %r" % [(a[i], b[i]) for i in differ[:5]])

    def test_one_line_per_method_and_per_best_peer(self):
        with tempfile.TemporaryDirectory() as d:
            svg, _ = self.draw(d, "a.svg")
        labels = re.findall(r"<text[^>]*>([^<]*)</text>", svg)
        # Panels: the measured methods of the chart; legends: Quillbank and each best peer.
        for title in ("Hash", "toLower", "Trim"):
            self.assertIn(title, labels)
        self.assertNotIn("Offset, 8 B needle, absent", labels)  # the fixture has no such needle
        self.assertNotIn("urlDecode", labels)  # it failed: no Quillbank line, no panel
        self.assertEqual(labels.count("Quillbank"), 3)
        for peer in ("libdeflate_crc32", "256-entry table", "plain loop"):
            self.assertEqual(labels.count(peer), 1, peer)
        self.assertNotIn("zlib crc32", labels)  # never the best peer


WINDOWS_REPORT = os.path.join(ROOT, "bench", "windows_report.py")
INTERLEAVE = os.path.join(ROOT, "bench", "interleave.py")


def write_side(d, name, tier, runs):
    """A benchmark program's JSON as bench/interleave.py leaves it: one
    record per run, `runs` mapping "case/impl/size" to its times in ns."""
    benchmarks = []
    for row, times in runs.items():
        for t in times:
            benchmarks.append({"name": row + "/real_time", "run_name": row + "/real_time", "run_type": "iteration",
                               "repetitions": 1, "iterations": 1000, "real_time": t, "time_unit": "ns"})
    path = os.path.join(d, name)
    with open(path, "w") as f:
        json.dump({"context": {"tier": tier} if tier else {}, "benchmarks": benchmarks}, f)
    return path


def run_windows_report(*args):
    return subprocess.run([sys.executable, WINDOWS_REPORT] + list(args), capture_output=True, text=True,
                          check=True).stdout


# Each side's three runs: the medians are the middle figure, never the mean
# or the best (one outlier per row moves both).
NATIVE_RUNS = {"lower/quillbank/64B": [50, 50, 500], "lower/quillbank/4KiB": [1000, 1000, 9000],
               "trim/quillbank/1MiB": [100000, 90000, 110000], "lower/table/4KiB": [2000, 2000, 2000]}
WIN32_RUNS = {"lower/quillbank/64B": [100, 100, 10], "lower/quillbank/4KiB": [1500, 100, 1600],
              "trim/quillbank/1MiB": [200000, 210000, 190000], "lower/table/4KiB": [4000, 4000, 4000]}


class WindowsReport(unittest.TestCase):
    def test_each_row_holds_the_ratio_of_the_two_sides_medians(self):
        with tempfile.TemporaryDirectory() as d:
            out = run_windows_report("--tier", "avx2", write_side(d, "n.json", "avx2", NATIVE_RUNS),
                                     write_side(d, "w.json", "avx2", WIN32_RUNS))
        rows = tables_of(out)["At the avx2 tier"]
        cases = [  # (case, size, x32 per call, so per call, ratio, met, ratio of the fastest runs)
            ("lower", "64B", "100 ns", "50.0 ns", "2.00×", "", "0.20×"),  # no target below 4 KiB
            ("lower", "4KiB", "1,500 ns", "1,000 ns", "1.50×", "yes", "0.10×"),
            ("trim", "1MiB", "200 µs", "100 µs", "2.00×", "**no**", "2.11×"),
        ]
        for case, size, x32, so, ratio, met, best in cases:
            r = one_row(rows, case=case, size=size)
            self.assertEqual((r["x32 per call"], r["Quillbank.so per call"], r["x32 / so"], r["met"],
                              r["x32 / so, fastest runs"]), (x32, so, ratio, met, best), "%s %s" % (case, size))
        self.assertEqual(one_row(rows, case="lower", size="4KiB")["peers in the 32-bit program (MB/s; x32 / native)"],
                         "256-entry table 1,024 (2.00×)")
        self.assertIn("- avx2: x32 / so median 2.00× (fastest runs 2.11×) over 2 rows from 4 KiB, worst 2.00× (trim 1MiB); "
                      "1 of 2 within 1.5×.", out.splitlines())
        self.assertIn("Missed: trim 1MiB: 2.00×.", out)

    def test_a_tier_is_named_by_the_tier_that_ran_not_the_one_asked(self):
        with tempfile.TemporaryDirectory() as d:
            out = run_windows_report("--tier", "ssse3", write_side(d, "n.json", "avx2", NATIVE_RUNS),
                                     write_side(d, "w.json", "avx2", WIN32_RUNS),
                                     "--tier", "plain", write_side(d, "n2.json", "sse2", NATIVE_RUNS),
                                     write_side(d, "w2.json", "plain", WIN32_RUNS))
        headings = [line for line in out.splitlines() if line.startswith("#")]
        self.assertEqual(headings, ["### x32 / so at each tier (of the medians; in brackets, of the fastest runs)",
                                    "### At the avx2 (asked ssse3) tier",
                                    "### At the plain tier"])
        self.assertIn("**QUILLBANK_CPU=ssse3 was asked; Quillbank.x32 ran at avx2.**", out)
        self.assertIn("Quillbank.so ran at sse2, not plain", out)

    def test_every_tier_side_by_side_in_results_md_and_nothing_else_touched(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "RESULTS.md")
            before = "# Benchmark results\n\n| native | table |\n\n" + report.NOTES_MARK + "\n\nHand-written.\n\n"
            after = "\n\n### Notes on the 32-bit file\n\nAlso hand-written.\n"
            with open(path, "w") as f:
                f.write(before + "<!-- windows: begin -->\nstale\n<!-- windows: end -->" + after)
            slower = {k: [t * 3 for t in v] for k, v in WIN32_RUNS.items()}
            run_windows_report("--tier", "avx2", write_side(d, "n.json", "avx2", NATIVE_RUNS),
                               write_side(d, "w.json", "avx2", WIN32_RUNS),
                               "--tier", "sse2", write_side(d, "n2.json", "sse2", NATIVE_RUNS),
                               write_side(d, "w2.json", "sse2", slower),
                               "--not-measured", "ssse3=avx2", "--results", path, "--title", "fixture")
            with open(path) as f:
                text = f.read()
        self.assertTrue(text.startswith(before + "<!-- windows: begin -->"), text[:200])
        self.assertTrue(text.endswith("<!-- windows: end -->" + after))
        self.assertNotIn("stale", text)
        side_by_side = tables_of(text)["x32 / so at each tier (of the medians; in brackets, of the fastest runs)"]
        self.assertEqual([(r["case"], r["size"], r["avx2"], r["sse2"]) for r in side_by_side], [
            ("lower", "64B", "2.00× (0.20×)", "6.00× (0.60×)"), ("lower", "4KiB", "1.50× (0.10×)", "**4.50×** (0.30×)"),
            ("trim", "1MiB", "**2.00×** (2.11×)", "**6.00×** (6.33×)")])
        self.assertIn("At the avx2 tier", tables_of(text))
        self.assertIn("At the sse2 tier", tables_of(text))
        self.assertIn("- QUILLBANK_CPU=ssse3: not measured; both programs run at avx2 there", text)
        self.assertIn("each row 3 times on each side", text)


# A stand-in for the benchmark program in bench/interleave.py's protocol: it
# lists FAKE_ROWS, then runs each FAKE_ROUNDS... times, noting each run in
# FAKE_ORDER as "LABEL ROW". FAKE_WAIT=none leaves out the wait, FAKE_WAIT=once
# waits at a row's first run only (programs that run out of turn).
FAKE_PROGRAM = r"""
import json, os, sys
label, rows = os.environ["FAKE_LABEL"], os.environ["FAKE_ROWS"].split()
args = sys.argv[1:]
if "--benchmark_list_tests=true" in args:
    print("\n".join(r + "/real_time" for r in rows))
    sys.exit(0)
rounds = int([a for a in args if a.startswith("--qb_rounds=")][0].split("=")[1])
out = [a for a in args if a.startswith("--benchmark_out=")][0].split("=", 1)[1]
records = []
for row in rows:
    for k in range(rounds):
        wait = os.environ.get("FAKE_WAIT", "each")
        if wait == "each" or (wait == "once" and k == 0):
            print("qb-step " + row, flush=True)
            sys.stdin.readline()
        with open(os.environ["FAKE_ORDER"], "a") as f:
            f.write("%s %s\n" % (label, row))
        print("%s/real_time  12 ns  (the program's own output)" % row, flush=True)
        records.append({"name": row + "/real_time", "run_type": "iteration", "real_time": 12, "time_unit": "ns"})
json.dump({"context": {}, "benchmarks": records}, open(out, "w"))
"""


class Interleave(unittest.TestCase):
    def run_pair(self, d, rows_a, rows_b, rounds=3, wait_a="each", wait_b="each"):
        program = os.path.join(d, "fake.py")
        with open(program, "w") as f:
            f.write(FAKE_PROGRAM)
        order = os.path.join(d, "order")
        open(order, "w").close()
        env = dict(os.environ, FAKE_ORDER=order)
        side = lambda label, rows, wait: ["env", "FAKE_LABEL=" + label, "FAKE_ROWS=" + " ".join(rows),
                                          "FAKE_WAIT=" + wait, sys.executable, program]
        done = subprocess.run([sys.executable, INTERLEAVE, "--rounds", str(rounds), "--log", os.path.join(d, "log"),
                               "--out-a", os.path.join(d, "a.json"), "--out-b", os.path.join(d, "b.json"),
                               "--labels", "native,win32", "--"] + side("native", rows_a, wait_a) + ["--"]
                              + side("win32", rows_b, wait_b),
                              env=env, capture_output=True, text=True, timeout=60)
        with open(order) as f:
            return done, f.read().split("\n")[:-1]

    def test_rows_alternate_run_by_run_and_a_row_of_one_side_runs_alone(self):
        with tempfile.TemporaryDirectory() as d:
            done, order = self.run_pair(d, ["r1", "onlynative", "r2"], ["r1", "r2", "onlywin32"], rounds=2)
            with open(os.path.join(d, "a.json")) as f:
                self.assertEqual(len(json.load(f)["benchmarks"]), 6)
            with open(os.path.join(d, "log")) as f:
                self.assertIn("native: r1/real_time  12 ns", f.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(order, ["native r1", "win32 r1", "native r1", "win32 r1",
                                 "native onlynative", "native onlynative",
                                 "native r2", "win32 r2", "native r2", "win32 r2",
                                 "win32 onlywin32", "win32 onlywin32"])

    def test_programs_out_of_step_fail_rather_than_report(self):
        for rows_b, wait_a, wait_b, message in [
            (["r2", "r1"], "each", "each", "wait at r1 and r2, which do not pair up"),
            (["r1", "r2"], "each", "none", "win32 ended before its turn at r1"),
            (["r1", "r2"], "once", "once", "native ran 2 turns, not its 2 rows 3 times each"),
        ]:
            with tempfile.TemporaryDirectory() as d:
                done, _ = self.run_pair(d, ["r1", "r2"], rows_b, wait_a=wait_a, wait_b=wait_b)
            self.assertNotEqual(done.returncode, 0, message)
            self.assertIn(message, done.stderr)


def main():
    part = sys.argv[1] if len(sys.argv) > 1 else "form"
    if part == "chart":
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            print("skipped: no matplotlib for %s (Debian: python3-matplotlib)" % sys.executable)
            return 77
        cases = [Chart]
    elif part == "windows":
        cases = [WindowsReport, Interleave]
    else:
        cases = [Summary, Tables, ResultsFile]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in cases)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
