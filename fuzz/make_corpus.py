#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/: data files
for the loader, encoded calls for the methods target, list notation for the
notation reader. Run it again after changing a seed; the files are kept in
the repository."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(folder, name, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


# --- data files: a 24-byte header, then the data area -----------------------
def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def e_int(v):
    return b"\x01" + i32(v)


def e_str(s):
    return b"\x03" + u32(len(s)) + s + b"\x00"


def e_sym(s):
    return b"\x02" + u32(len(s) + 1) + s + b"\x00"


def e_float(d):
    return b"\x06" + struct.pack("<d", d)


def e_list(*items):
    return b"\x07" + u32(len(items)) + b"".join(items)


def e_prop(*pairs):
    return b"\x0a" + u32(len(pairs)) + b"".join(k + v for k, v in pairs)


def e_point(a, b):
    return b"\x08" + a + b


def e_rect(a, b, c, d):
    return b"\x09" + a + b + c + d


def datafile(area, version=256, flag=0, crc=None):
    if crc is None:
        crc = zlib.crc32(area) & 0xFFFFFFFF
    return b"myDF" + u32(24) + u32(version) + u32(len(area)) + u32(crc) + u32(flag) + area


loader = {
    "list-int-str-sym-float": datafile(e_list(e_int(1), e_str(b"ab"), e_sym(b"cd"), e_float(2.5))),
    "void": datafile(b"\x00"),
    "point-with-slack": datafile(e_point(e_int(1), e_int(2)) + bytes(8)),
    "proplist-symbol-point": datafile(e_prop((e_sym(b"a"), e_point(e_int(1), e_int(2)))) + bytes(8)),
    "rect-floats": datafile(e_rect(e_float(1.5), e_float(-2), e_float(3), e_float(4e9))),
    "records": datafile(e_list(b"\x12abcd", b"\x16" + bytes(range(16)), b"\x17" + bytes(range(64)))),
    "nested-empty": datafile(e_list(e_list(e_list()), e_prop(), e_str(b""), e_int(-1))),
    "polish-text": datafile(e_str(bytes([0x7A, 0x61, 0xBF, 0xF3, 0xB3, 0xE6]))),
    "flagged": datafile(e_int(5), flag=1),
    "unknown-kind-inside": datafile(e_list(b"\x04", e_int(7))),
    # Points nested 1,001 deep, one byte a level: past the depth limit.
    "deep-points": datafile(b"\x08" * 1001 + b"\x00" * 1002),
}
# A mode byte first: odd = the target sets the CRC, even = bytes as they stand.
for name, data in loader.items():
    write("loader", name, b"\x01" + data)
write("loader", "list-exact-bytes", b"\x00" + loader["list-int-str-sym-float"])
write("loader", "wrong-crc", b"\x00" + datafile(e_int(5), crc=0x12345678))
# Mode 3: the CRC set, and the host without the wide record service.
write("loader", "records-without-wide-service", b"\x03" + loader["records"])

# --- calls for the methods target -------------------------------------------
# selector byte (selector + 1), fault bits, Alloc to fail, extra arguments,
# then values: a tag byte (tag % 14 picks the kind) and its payload.
def call(selector, *values, faults=0, fail_alloc=0):
    return bytes([selector + 1, faults, fail_alloc, 0]) + b"".join(values)


def v_str(s):
    return b"\x03" + bytes([len(s)]) + s


def v_sym(s):
    return b"\x04" + bytes([len(s)]) + s


def v_int(v):
    return b"\x01" + i32(v)


def v_float(d):
    return b"\x02" + struct.pack("<d", d)


def v_list(*items):
    return b"\x05" + bytes([len(items)]) + b"".join(items)


def v_pair(a, b):
    return b"\x0b" + bytes([len(a)]) + a + bytes([len(b)]) + b


FILE_A = b"\x00"  # the file name byte of a save or load: file "fa"
polish = bytes([0x7A, 0x61, 0xBF, 0xF3, 0xB3, 0xE6, 0x20, 0x67, 0xEA, 0x9C, 0x6C, 0xB9])
methods = {
    "get-error": call(0),
    "get-version": call(1),
    "url-decode": call(2, v_str(b"a%20b+c%4a%")),
    "offset": call(3, v_str(b"b"), v_str(b"abcabc"), v_int(3), v_int(1)),
    "offset-fold": call(3, v_str(bytes([0xA5])), v_str(b"xx" + bytes([0xB9])), v_int(-5), v_int(0)),
    "hash": call(4, v_str(b"123456789"), v_int(1)),
    "hash-fold": call(4, v_str(b"ABC"), v_int(0)),
    "trim": call(5, v_str(b"..a.b.."), v_str(b".")),
    "to-lower": call(6, v_str(bytes([0xA3, 0xD3, 0x44, 0x8F]))),
    "to-upper": call(7, v_str(polish)),
    "explode": call(8, v_str(b"x[b]bold[/b] [i]it[/i] [b]more"),
                    v_list(v_pair(b"[b]", b"[/b]"), v_pair(b"[i]", b"[/i]"), v_str(b"bad"),
                           v_list(v_str(b"a")), v_pair(b"", b"x")), v_int(0)),
    "str-replace": call(9, v_str(b"aaaa"), v_str(b"a"), v_str(b"xyz")),
    # Long needles in long texts: the pair skip, the block filter and two-way.
    "offset-long-needle": call(3, v_str(b"the quick brown fox jumps over the lazy dog!"),
                               v_str(b"x" * 150 + b"the quick brown fox jumps over the lazy dog!" + b"y" * 20),
                               v_int(1), v_int(1)),
    "offset-long-needle-folded": call(3, v_str(b"ZA\xaf\xd3\xa3\xc6 G\xca\x8cL\xa5 JA\x8f\xd1" * 2),
                                      v_str(b"ab" * 90 + b"za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1" * 2),
                                      v_int(-3), v_int(0)),
    "str-replace-long-needle": call(9, v_str((b"a" * 39 + b"b") * 6), v_str(b"a" * 39 + b"b"), v_str(b"<>")),
    "save": call(10, FILE_A, v_list(v_int(1), v_str(b"ab"), v_sym(b"cd"), v_float(2.5))),
    "save-nested": call(10, FILE_A, b"\x06\x02" + v_sym(b"a") + b"\x07" + i32(1) + i32(2)),
    "load": call(11, FILE_A),
    "to-upper-no-memory": call(7, v_str(b"abc"), fail_alloc=1),
    "save-no-memory": call(10, FILE_A, v_int(5), fail_alloc=1),
    # [1, <itself>]: a count byte of 0xF0 or more makes the list hold itself.
    "save-self-holding-list": call(10, FILE_A, b"\x05\xf1" + v_int(1)),
    "explode-failing-list-reads": call(8, v_str(b"[a]x[/a]"), v_list(v_pair(b"[a]", b"[/a]")),
                                       v_int(1), faults=0x02),
    # The host refusing the four-byte record service (index 2); then the save.
    "save-record-service-refused": call(10, FILE_A, v_int(5), faults=0x40, fail_alloc=0x20),
    # ListGetAt of index 2 failing in the list being saved.
    "save-list-index-2-failing": call(10, FILE_A, v_list(v_int(1), v_str(b"x"), v_int(3)),
                                      faults=0x80, fail_alloc=0x10),
}
for name, data in methods.items():
    write("methods", name, data)

# --- list notation ------------------------------------------------------------
notation = {
    "scalars": 'VOID',
    "list": '[1, -2, 2.5, "text", #sym, VOID]',
    "proplist": '[#a: 1, "b": [2, 3], 4: point(1, 2)]',
    "empty": '[[], [:]]',
    "geometry": 'rect(1, 2, 3, 4)',
    "escapes": '"quote \\" back \\\\ byte \\x9f"',
}
for name, text in notation.items():
    write("notation", name, text)
