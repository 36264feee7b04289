#!/usr/bin/env python3
"""Writes a deterministic zip shaped like a packaged Python distribution.

The mix follows a real interpreter-plus-packages tree: many small source files that compress
well, compiled bytecode that compresses less, some text data, and a few hundred native
libraries of which a handful are large. Same arguments, same bytes.

    make_archive.py OUT.zip [--entries 43000] [--unpacked-mb 220] [--seed 1]
"""
import argparse
import math
import random
import sys
import zipfile

WORDS = (
    "def class return import from self None True False if else elif for while in not and or "
    "try except finally with as yield lambda pass raise assert global print len range dict list "
    "tuple set str int float bytes open read write path os sys json re time value result error "
    "config data item key name args kwargs object module package version request response"
).split()


def corpus(rng, size):
    """Code-like text: indented lines of words, enough variety that deflate sees text."""
    lines = []
    total = 0
    while total < size:
        indent = " " * (4 * rng.randrange(4))
        n = rng.randrange(3, 12)
        line = indent + " ".join(rng.choice(WORDS) + ("_" + str(rng.randrange(100)) if rng.random() < 0.08 else "") for _ in range(n))
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()


def text_blob(rng, text, size):
    start = rng.randrange(0, len(text) - size - 1)
    return text[start:start + size]


def bytecode_blob(rng, text, size):
    # A fifth opaque bytes, the rest text constants.
    half = size // 5
    return rng.randbytes(half) + text_blob(rng, text, size - half)


def binary_blob(rng, size):
    # Machine code compresses about 2.5:1: runs of zeros and repeated tables between opaque code.
    out = bytearray()
    while len(out) < size:
        chunk = rng.randrange(512, 4096)
        kind = rng.random()
        if kind < 0.3:
            out += rng.randbytes(chunk)
        elif kind < 0.6:
            out += bytes(chunk)
        else:
            pattern = rng.randbytes(rng.randrange(4, 64))
            out += (pattern * (chunk // len(pattern) + 1))[:chunk]
    return bytes(out[:size])


def plan(rng, entries, unpacked):
    """(path, kind, size) for every file; directories are added by the writer."""
    n_bin = max(4, entries // 110)
    n_misc = entries // 11
    n_pyc = entries * 3 // 10
    n_dirs = entries // 15
    n_py = max(1, entries - n_bin - n_misc - n_pyc - n_dirs)
    budget = {"py": 0.46, "pyc": 0.17, "misc": 0.02, "bin": 0.35}
    dirs = ["lib/python3.11"] + [
        "lib/python3.11/site-packages/pkg%03d/sub%02d" % (rng.randrange(400), rng.randrange(12)) for _ in range(n_dirs * 2)
    ]
    dirs = sorted(set(dirs))[:n_dirs]
    files = []

    def sizes(count, share, spread):
        mean = unpacked * share / count
        scale = math.exp(spread * spread / 2)  # the mean of the log-normal factor
        return [max(64, int(rng.lognormvariate(0, spread) * mean / scale)) for _ in range(count)]

    for i, size in enumerate(sizes(n_py, budget["py"], 1.0)):
        files.append(("%s/mod%05d.py" % (rng.choice(dirs), i), "py", size))
    for i, size in enumerate(sizes(n_pyc, budget["pyc"], 1.0)):
        files.append(("%s/__pycache__/mod%05d.cpython-311.pyc" % (rng.choice(dirs), i), "pyc", size))
    for i, size in enumerate(sizes(n_misc, budget["misc"], 1.0)):
        files.append(("%s/data%05d.txt" % (rng.choice(dirs), i), "misc", size))
    bin_sizes = sizes(n_bin, budget["bin"], 1.4)
    for i, size in enumerate(bin_sizes):
        files.append(("%s/_native%04d.cpython-311-x86_64-linux-gnu.so" % (rng.choice(dirs), i), "bin", size))
    files.sort()
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--entries", type=int, default=43000)
    ap.add_argument("--unpacked-mb", type=int, default=220)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--version", default="9.9.9")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    text = corpus(rng, 4 << 20)
    files = plan(rng, args.entries, args.unpacked_mb << 20)
    top = "Sivra-bench/"
    stamp = (1980, 1, 1, 0, 0, 0)

    def add(zf, name, data, mode):
        info = zipfile.ZipInfo(top + name, stamp)
        info.create_system = 3
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
        zf.writestr(info, data)

    seen = set()
    total = 0
    with zipfile.ZipFile(args.out, "w", allowZip64=True) as zf:
        add(zf, "", b"", 0o040755)
        add(zf, "launch.py", b"print('bench')\n", 0o100644)
        add(zf, "runtime/bin/python3", b"#!/bin/sh\nexec python3 \"$@\"\n" + b"#" * 2048 + b"\n", 0o100755)
        add(zf, "VERSION.txt", ("sivra_version=%s\n" % args.version).encode(), 0o100644)
        for path, kind, size in files:
            parts = path.split("/")
            for depth in range(1, len(parts)):
                d = "/".join(parts[:depth]) + "/"
                if d not in seen:
                    seen.add(d)
                    add(zf, d, b"", 0o040755)
            if kind == "py" or kind == "misc":
                data = text_blob(rng, text, min(size, len(text) - 2))
            elif kind == "pyc":
                data = bytecode_blob(rng, text, min(size, len(text) - 2))
            else:
                data = binary_blob(rng, size)
            total += len(data)
            add(zf, path, data, 0o100755 if kind == "bin" else 0o100644)
    print("%s: %d entries, %.0f MB unpacked" % (args.out, len(files) + len(seen) + 4, total / 2**20), file=sys.stderr)


if __name__ == "__main__":
    main()
