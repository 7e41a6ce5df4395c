#!/usr/bin/env python3
"""Runs two benchmark programs in turns, benchmark by benchmark, so that
both meet the same moments of a shared, noisy machine.

  interleave.py --rounds N --log LOG --out-a A.json --out-b B.json \\
                [--filter REGEX] -- PROGRAM_A [ARGS...] -- PROGRAM_B [ARGS...]

Each program is bench/bench_main.cpp built for one side (for instance the
native one, and the 32-bit one under Wine). First each lists its benchmarks
(--benchmark_list_tests=true); then both start with --qb_rounds=N and one
repetition each, and before every run a program prints "qb-step NAME" and
waits for a line on its standard input. A benchmark both programs have runs
N times as A, B, A, B, ...; one that only one program has (a peer built on
one side only) runs there alone, in its place in that program's order. So
each side's N runs of a row come from the same stretch of time as the
other's, and each program's JSON holds N runs per row (bench/report.py
takes their median).

Both programs start at once and build their inputs side by side; from the
first benchmark on only one of them runs at a time. Their other output
goes to LOG. Answers 0 when both programs ended well.
"""
import argparse
import re
import subprocess
import sys

STEP = re.compile(r"qb-step (\S+)\s*$")


def row_name(listed):
    """A listed benchmark's name as its program prints it before a run."""
    name = re.sub(r"/real_time$", "", listed.strip())
    return re.sub(r"/min_time:[^/]*", "", name)


def split_commands(argv):
    """(options, program A, program B) from OPTIONS -- A... -- B..."""
    if argv.count("--") != 2:
        raise SystemExit("interleave.py: give OPTIONS -- PROGRAM_A ... -- PROGRAM_B ...")
    first = argv.index("--")
    second = argv.index("--", first + 1)
    a, b = argv[first + 1:second], argv[second + 1:]
    if not a or not b:
        raise SystemExit("interleave.py: both programs must be given")
    return argv[:first], a, b


def listed(command, extra, log):
    """The benchmark names a program would run, in its order."""
    out = subprocess.run(command + extra + ["--benchmark_list_tests=true"], stdout=subprocess.PIPE,
                         stderr=log, text=True, errors="replace")
    if out.returncode != 0:
        raise SystemExit("interleave.py: %s could not list its benchmarks (exit %d; log: %s)" % (
            command[0], out.returncode, log.name))
    return [row_name(line) for line in out.stdout.splitlines() if line.strip()]


class Side:
    """One program waiting at its steps."""

    def __init__(self, label, command, log):
        self.label, self.log = label, log
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                     text=True, errors="replace", bufsize=1)
        self.waiting = self.next_step()

    def next_step(self):
        """The name the program waits at, or None once it has ended."""
        for line in self.proc.stdout:
            m = STEP.search(line)
            if m:
                return m.group(1)
            self.log.write("%s: %s" % (self.label, line))
        return None

    def go(self):
        """Lets the waiting benchmark run and waits for the next step."""
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()
        self.waiting = self.next_step()

    def finish(self):
        try:
            self.proc.stdin.close()
        except OSError:  # it has ended already
            pass
        return self.proc.wait()


def interleave(a, b, rows_a, rows_b, rounds):
    """Lets the two sides run in turns until both have ended; answers the
    order of the runs as (side label, name) pairs. A program that ran other
    rows than it listed, or not `rounds` times each, ran out of turn."""
    only_a, only_b = set(rows_a) - set(rows_b), set(rows_b) - set(rows_a)
    order = []
    while a.waiting is not None or b.waiting is not None:
        if a.waiting is not None and a.waiting == b.waiting:
            for side in (a, b):
                order.append((side.label, side.waiting))
                side.go()
            continue
        # A row of one side only runs alone; anything else means the two
        # programs run their rows in other orders, which no turn can mend.
        side = a if a.waiting in only_a else b if b.waiting in only_b else None
        for ended, other in ((a, b), (b, a)):
            if side is None and ended.waiting is None:
                raise SystemExit("interleave.py: %s ended before its turn at %s (out of turn, or it failed)" % (
                    ended.label, other.waiting))
        if side is None:
            raise SystemExit("interleave.py: the programs wait at %s and %s, which do not pair up" % (
                a.waiting, b.waiting))
        order.append((side.label, side.waiting))
        side.go()
    for side, listed_rows in ((a, rows_a), (b, rows_b)):
        ran = [name for label, name in order if label == side.label]
        if ran != [name for name in listed_rows for _ in range(rounds)]:
            raise SystemExit("interleave.py: %s ran %d turns, not its %d rows %d times each in order" % (
                side.label, len(ran), len(listed_rows), rounds))
    return order


def main(argv):
    options, command_a, command_b = split_commands(argv)
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--log", required=True)
    ap.add_argument("--out-a", required=True)
    ap.add_argument("--out-b", required=True)
    ap.add_argument("--filter")
    ap.add_argument("--labels", default="A,B", help="the two sides' names in the log")
    args = ap.parse_args(options)
    labels = args.labels.split(",")
    common = ["--benchmark_filter=" + args.filter] if args.filter else []
    with open(args.log, "a") as log:
        # Listing needs no save list of a million elements.
        rows_a = listed(command_a, common + ["--qb_elements=16"], log)
        rows_b = listed(command_b, common + ["--qb_elements=16"], log)
        if not set(rows_a) & set(rows_b):
            raise SystemExit("interleave.py: the two programs have no benchmark in common")
        run = common + ["--qb_rounds=%d" % args.rounds, "--benchmark_repetitions=1"]
        a = Side(labels[0], command_a + run + ["--benchmark_out=" + args.out_a], log)
        b = Side(labels[1], command_b + run + ["--benchmark_out=" + args.out_b], log)
        try:
            interleave(a, b, rows_a, rows_b, args.rounds)
        except BaseException:
            # Neither is read any more: end both rather than wait for them.
            for side in (a, b):
                side.proc.kill()
                side.finish()
            raise
        rc_a, rc_b = a.finish(), b.finish()
        for label, rc in ((labels[0], rc_a), (labels[1], rc_b)):
            if rc != 0:
                raise SystemExit("interleave.py: %s ended with exit %d (log: %s)" % (label, rc, args.log))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
