#!/usr/bin/python3
"""The Python peers of the benchmark, on the very inputs of bench/inputs.cpp.

Times bytes.find, bytes.replace, bytes.translate, bytes.strip,
urllib.parse.unquote_to_bytes, zlib.crc32, and pickle (protocol 5) and msgpack
dumps + loads of the mixed list of the save/load case. Writes one JSON file of
medians, named "<case>/<implementation>/<size>" like the C++ benchmarks.

Run with Debian's /usr/bin/python3, which has python3-msgpack.

  peers.py --out FILE [--max-size N] [--elements N] [--min-time S] [--repetitions R]
           [--list-min-time S]
  peers.py --inputs [--max-size N]   print "name size length crc32" of every input
"""

import argparse
import json
import pickle
import platform
import statistics
import sys
import time
import timeit
import urllib.parse
import zlib

try:
    import msgpack
except ImportError:  # reported, and the msgpack rows stay empty
    msgpack = None

MASK64 = (1 << 64) - 1
TILE = 65536
SIZES = [64, 4096, 1 << 20, 64 << 20]


class Lcg:
    """The generator of bench/inputs.h: next() is the top 31 bits."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK64
        return self.state >> 33


LOWER = b"abcdefghijklmnopqrstuvwxyz"
POLISH_UPPER = bytes([0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0xAF, 0x8F])
POLISH_LOWER = bytes([0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0xBF, 0x9F])
PROSE = (b"abcdefghijklmnopqrstuvwxyz      ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;:-'!?0123456789"
         + bytes([0xA5, 0xB9, 0xC6, 0xE6, 0xCA, 0xEA, 0xA3, 0xB3, 0xD1, 0xF1, 0xD3, 0xF3,
                  0x8C, 0x9C, 0xAF, 0xBF, 0x8F, 0x9F, 0xC8, 0xE8, 0x8A, 0x9A]))
TRIM_SET = b" \t\r\n."


def draw(seed, alphabet, n):
    rng = Lcg(seed)
    k = len(alphabet)
    return bytes(alphabet[rng.next() % k] for _ in range(n))


def tiled(tile, size, offset=0):
    """`tile` repeated from byte `offset` (modulo its size) on, cut to `size`."""
    offset %= len(tile)
    rotated = tile[offset:] + tile[:offset]
    return (rotated * (size // len(tile) + 1))[:size]


def variants_of(size):
    """How many variants (windows) a size is timed over, as bench/inputs.cpp."""
    return 16 if size <= 4096 else 1


def variant_offset(j):
    return j * 4099


def pad_letters(rng, t, n):
    while len(t) < n:
        t.append(LOWER[rng.next() % 26])


_tiles = {}


def prose_tile():
    if "prose" not in _tiles:
        _tiles["prose"] = draw(1, PROSE, TILE)
    return _tiles["prose"]


def url_tile():
    if "url" not in _tiles:
        hexd = b"0123456789abcdefABCDEF"
        rng = Lcg(5)
        t = bytearray()
        while len(t) + 3 <= TILE:
            r = rng.next() % 10
            if r < 2:
                t.append(0x25)
                t.append(hexd[1 + rng.next() % 21])
                t.append(hexd[rng.next() % 22])
            elif r == 2:
                t.append(0x2B)
            else:
                t.append(PROSE[rng.next() % len(PROSE)])
        pad_letters(rng, t, TILE)
        _tiles["url"] = bytes(t)
    return _tiles["url"]


def explode_tile():
    if "explode" not in _tiles:
        rng = Lcg(6)
        t = bytearray()

        def letters(lo, hi):
            n = lo + rng.next() % (hi - lo + 1)
            for _ in range(n):
                t.append(PROSE[rng.next() % len(PROSE)])

        while len(t) + 47 <= TILE:
            r = rng.next() % 8
            if r < 2:
                t += b"<p>"
                letters(8, 40)
                t += b"</p>"
            elif r == 2:
                t += b"[b]"
                letters(4, 20)
                t += b"[/b]"
            else:
                letters(1, 32)
        pad_letters(rng, t, TILE)
        _tiles["explode"] = bytes(t)
    return _tiles["explode"]


SEARCH_KINDS = ["late1", "late8", "late64", "absent1", "absent8", "absent64", "adv_ab", "adv_ba"]


def make_search(kind, size, j=0):
    """(needle, base, expected 0-based index or -1)"""
    if kind in ("adv_ab", "adv_ba"):
        needle = b"a" * 63 + b"b" if kind == "adv_ab" else b"b" + b"a" * 63
        return needle, b"a" * size, -1
    late = kind.startswith("late")
    m = int(kind[4:] if late else kind[6:])
    if m == 1:
        needle = b"#" if late else b"@"
    else:
        needle = draw(2 if late else 3, LOWER, m)
    base = tiled(prose_tile(), size, variant_offset(j))
    if late and size >= m:
        return needle, base[:size - m] + needle, size - m
    return needle, base, -1


def make_replace(kind, size, j=0):
    if kind == "adv":
        return b"a" * size, b"a" * 63 + b"b", b"x"
    if kind == "many":
        return tiled(prose_tile(), size, variant_offset(j)), b" ", b"%20"
    src = bytearray(tiled(prose_tile(), size, variant_offset(j)))
    what = b"quillbank"
    at = 2048
    while at + len(what) <= size:
        src[at:at + len(what)] = what
        at += 4096
    return bytes(src), what, b"Quillbank Ltd."


_set_tiles = {}


def make_trim(size, j=0):
    if not _set_tiles:
        _set_tiles[7] = draw(7, TRIM_SET, 4096)
        _set_tiles[8] = draw(8, TRIM_SET, 4096)
    q = size // 4
    off = variant_offset(j)
    body = bytearray(tiled(prose_tile(), size - 2 * q, off))
    if body:
        body[0] = ord("x")
        body[-1] = ord("x")
    return tiled(_set_tiles[7], q, off) + bytes(body) + tiled(_set_tiles[8], q, off)


def fold_table(lower):
    t = bytearray(range(256))
    for b in range(ord("A"), ord("Z") + 1):
        if lower:
            t[b] = b + 0x20
        else:
            t[b + 0x20] = b
    for u, l in zip(POLISH_UPPER, POLISH_LOWER):
        if lower:
            t[u] = l
        else:
            t[l] = u
    return bytes(t)


def size_name(n):
    if n >= 1 << 20 and n % (1 << 20) == 0:
        return "%dMiB" % (n >> 20)
    if n >= 1024 and n % 1024 == 0:
        return "%dKiB" % (n >> 10)
    return "%dB" % n


def save_list(elements):
    """The list of bench_main.cpp's save/load case; strings and symbols as str."""
    out = []
    for i in range(elements):
        k = i % 5
        if k == 0:
            v = (i * 2654435761) & 0xFFFFFFFF
            out.append(v - (1 << 32) if v >= 1 << 31 else v)
        elif k == 1:
            out.append(i * 0.25 + 0.5)
        elif k == 2:
            out.append("item%d" % (i % 100000))
        elif k == 3:
            out.append("sym%d" % (i % 64))
        else:
            out.append([i, i / 4, "x%d" % (i % 10)])
    return out


def print_inputs(max_size):
    for size in SIZES:
        if size > max_size:
            continue
        for j in range(variants_of(size)):

            def line(name, s):
                print("%s#%d %d %d %08x" % (name, j, size, len(s), zlib.crc32(s)))

            off = variant_offset(j)
            line("prose", tiled(prose_tile(), size, off))
            line("url", tiled(url_tile(), size, off))
            line("explode", tiled(explode_tile(), size, off))
            line("trim", make_trim(size, j))
            for kind in SEARCH_KINDS:
                needle, base, _ = make_search(kind, size, j)
                line("search.%s.needle" % kind, needle)
                line("search.%s.base" % kind, base)
            for kind in ("few", "many", "adv"):
                src, what, new = make_replace(kind, size, j)
                line("replace.%s.source" % kind, src)
                line("replace.%s.what" % kind, what)
                line("replace.%s.with" % kind, new)


class Runner:
    def __init__(self, min_time, repetitions):
        self.min_time = min_time
        self.repetitions = repetitions
        self.results = []

    def time(self, name, stmt, env, nbytes, min_time=None, **extra):
        """Median seconds per call of `stmt` over the repetitions."""
        saved = self.min_time
        if min_time is not None:
            self.min_time = max(self.min_time, min_time)
        try:
            self._time(name, stmt, env, nbytes, **extra)
        finally:
            self.min_time = saved

    def time_over(self, name, names, expr, variants, env, nbytes):
        """Median seconds per call of `expr` over the variants in turn (tuples
        bound to `names`), the loop's own cost taken off."""
        if len(variants) == 1:
            self.time(name, expr, dict(env, **dict(zip(names.split(", "), variants[0]))), nbytes)
            return
        env = dict(env, _V=variants)
        head = names if "," in names else names + ","  # one name: unpack the 1-tuple
        loop = timeit.Timer("for %s in _V: pass" % head, globals=env)
        self._time(name, "for %s in _V: %s" % (head, expr), env, nbytes, per_call=len(variants), overhead=loop)

    def _time(self, name, stmt, env, nbytes, per_call=1, overhead=None, **extra):
        timer = timeit.Timer(stmt, globals=env)
        loops = 1
        while True:  # grow the batch until one takes a tenth of the minimum time
            t = timer.timeit(loops)
            if t >= self.min_time / 10 or loops >= 1 << 24:
                break
            loops *= 10 if t < self.min_time / 100 else 2
        per_batch = max(1, int(loops * self.min_time / max(t, 1e-9)))
        samples = []
        for _ in range(self.repetitions):
            t = timer.timeit(per_batch)
            if overhead is not None:
                t -= overhead.timeit(per_batch)
            samples.append(t / per_batch / per_call)
        rec = {"name": name, "seconds": statistics.median(samples), "bytes": nbytes}
        rec.update(extra)
        self.results.append(rec)
        print("%-40s %12.1f ns" % (name, rec["seconds"] * 1e9), file=sys.stderr)


def run(args):
    r = Runner(args.min_time, args.repetitions)
    lower_t, upper_t = fold_table(True), fold_table(False)
    unq = urllib.parse.unquote_to_bytes

    # One call on tiny inputs.
    tiny = {"lower_t": lower_t, "upper_t": upper_t, "zlib": zlib, "unq": unq}
    r.time("call.offset/py_find/tiny", "b'abc'.find(b'b')", tiny, 0)
    r.time("call.hash/py_crc32/tiny", "zlib.crc32(b'abc')", tiny, 0)
    r.time("call.tolower/py_translate/tiny", "b'AbC'.translate(lower_t)", tiny, 0)
    r.time("call.toupper/py_translate/tiny", "b'aBc'.translate(upper_t)", tiny, 0)
    r.time("call.trim/py_strip/tiny", "b' ab '.strip(b' ')", tiny, 0)
    r.time("call.urldecode/py_unquote/tiny", "unq(b'a%20b+c')", tiny, 0)
    r.time("call.strreplace/py_replace/tiny", "b'abc'.replace(b'b', b'x')", tiny, 0)

    # The list cases first, as in the benchmark program.
    data = save_list(args.elements)
    env = {"pickle": pickle, "data": data}
    blob = pickle.dumps(data, protocol=5)
    env["blob"] = blob
    r.time("save/py_pickle/list", "pickle.dumps(data, protocol=5)", env, len(blob),
           elements=args.elements, file_bytes=len(blob), min_time=args.list_min_time)
    r.time("load/py_pickle/list", "pickle.loads(blob)", env, len(blob),
           elements=args.elements, file_bytes=len(blob), min_time=args.list_min_time)
    if msgpack is not None:
        packed = msgpack.packb(data)
        env = {"msgpack": msgpack, "data": data, "blob": packed}
        r.time("save/py_msgpack/list", "msgpack.packb(data)", env, len(packed),
               elements=args.elements, file_bytes=len(packed), min_time=args.list_min_time)
        r.time("load/py_msgpack/list", "msgpack.unpackb(blob)", env, len(packed),
               elements=args.elements, file_bytes=len(packed), min_time=args.list_min_time)

    del data, env

    for size in SIZES:
        if size > args.max_size:
            continue
        sz = size_name(size)
        js = range(variants_of(size))
        prose = [(tiled(prose_tile(), size, variant_offset(j)),) for j in js]
        env = {"zlib": zlib, "lower_t": lower_t, "upper_t": upper_t}
        r.time_over("hash.cs/py_crc32/" + sz, "s", "zlib.crc32(s)", prose, env, size)
        r.time_over("lower/py_translate/" + sz, "s", "s.translate(lower_t)", prose, env, size)
        r.time_over("upper/py_translate/" + sz, "s", "s.translate(upper_t)", prose, env, size)
        del prose
        for kind in SEARCH_KINDS:
            cases = [make_search(kind, size, j) for j in js]
            for needle, base, want in cases:
                if base.find(needle) != want:
                    raise SystemExit("bytes.find disagrees on %s/%s" % (kind, sz))
            r.time_over("offset.cs.%s/py_find/%s" % (kind, sz), "needle, base", "base.find(needle)",
                        [(n, b) for n, b, _ in cases], {}, size)
            del cases
        for kind in ("few", "many", "adv"):
            r.time_over("replace.%s/py_replace/%s" % (kind, sz), "src, what, new", "src.replace(what, new)",
                        [make_replace(kind, size, j) for j in js], {}, size)
        r.time_over("urldecode/py_unquote/" + sz, "s", "unq(s)",
                    [(tiled(url_tile(), size, variant_offset(j)),) for j in js], {"unq": unq}, size)
        r.time_over("trim/py_strip/" + sz, "s", "s.strip(t)", [(make_trim(size, j),) for j in js],
                    {"t": TRIM_SET}, size)

    return {
        "interpreter": {
            "executable": sys.executable,
            "version": sys.version.replace("\n", " "),
            "implementation": platform.python_implementation(),
            "msgpack": ".".join(map(str, msgpack.version)) if msgpack is not None else None,
        },
        "min_time": args.min_time,
        "repetitions": args.repetitions,
        "results": r.results,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out")
    ap.add_argument("--inputs", action="store_true")
    ap.add_argument("--max-size", type=int, default=64 << 20)
    ap.add_argument("--elements", type=int, default=1000000)
    ap.add_argument("--min-time", type=float, default=0.2)
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--list-min-time", type=float, default=0.5, help="least time of one sample of the list cases")
    args = ap.parse_args()
    if args.inputs:
        print_inputs(args.max_size)
        return
    if not args.out:
        ap.error("--out FILE is needed")
    started = time.time()
    result = run(args)
    result["seconds"] = time.time() - started
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
