#!/usr/bin/env python3
"""Seed inputs for the fuzz targets, taken from the string literals of the tests.

    python3 fuzz/seed_corpus.py OUT_DIR

writes OUT_DIR/<target>/<sha1> for each target; fuzz/README.md tells how they
are merged into fuzz/corpus/<target>/ (libFuzzer keeps the ones that add coverage).
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The API's query records in the order of query_reader.cpp's table.
QUERY_RECORDS = {
    "/api/v3/best": 0, "/api/v3/bests": 1, "/api/v1/car": 2, "/api/v2/driver": 3, "/api/v2/events": 4,
    "/api/v3/event": 5, "/api/v4/event": 5, "/api/v2/lap": 6, "/api/v2/laps": 7, "/api/v2/season": 8,
    "/api/v2/season/standings": 9, "/api/v2/track": 10,
}
RECORD_COUNT = 11


def literals(source: str):
    """The string literals of a C++ source, adjacent ones joined, as bytes."""
    out, current, i, n = [], None, 0, len(source)

    def flush():
        nonlocal current
        if current is not None:
            out.append(bytes(current))
            current = None

    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            i = source.find("*/", i) + 2
        elif c == "'":
            j = i + 1
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
            flush()
        elif c == '"' or (c == "R" and source.startswith('R"', i) and not source[i - 1].isalnum()):
            text, i = read_literal(source, i)
            current = (current or bytearray()) + text
        elif c.isspace():
            i += 1
        elif source.startswith("u8", i) and source[i + 2:i + 3] in ('"', "R"):
            i += 2
        else:
            flush()
            i += 1
    flush()
    return out


def read_literal(source, i):
    if source[i] == "R":
        open_paren = source.index("(", i)
        delimiter = source[i + 2:open_paren]
        close = source.index(")" + delimiter + '"', open_paren)
        return source[open_paren + 1:close].encode(), close + len(delimiter) + 2
    text, j = bytearray(), i + 1
    while source[j] != '"':
        if source[j] != "\\":
            text += source[j].encode()
            j += 1
            continue
        e = source[j + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", source[j + 2:])
            text.append(int(m.group(0), 16) & 0xFF)
            j += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", source[j + 1:])
            text.append(int(m.group(0), 8) & 0xFF)
            j += 1 + len(m.group(0))
        elif e == "u":
            text += chr(int(source[j + 2:j + 6], 16)).encode("utf-8", "surrogatepass")
            j += 6
        else:
            text += {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "a": b"\a", "b": b"\b", "f": b"\f",
                     "v": b"\v"}.get(e, e.encode())
            j += 2
    return text, j + 1


def literals_of(*patterns):
    for pattern in patterns:
        for path in sorted(ROOT.glob(pattern)):
            yield from literals(path.read_text(encoding="utf-8"))


def main(out_dir: pathlib.Path):
    seeds = {name: set() for name in ("body_reader", "query_reader", "engineio_packet", "http_request")}

    bodies = {t for t in literals_of("tests/intake_reader/*.cpp") if t.lstrip()[:1] in (b"{", b"[", b'"') or len(t) < 16}
    seeds["body_reader"] |= bodies

    targets = {t for t in literals_of("tests/api/*.cpp", "tests/http/*.cpp", "tests/startup/*.cpp")
               if t.startswith(b"/api/") and len(t) < 300}
    for target in targets:
        seeds["http_request"].add(b"GET " + target + b"\n\n")
    json_bodies = sorted(b for b in bodies if b.lstrip().startswith(b"{"))
    for body in json_bodies:
        seeds["http_request"].add(b"POST /api/v2/events\ncontent-type: application/json\n\n" + body)
    seeds["http_request"] |= {b"POST /api/v2/events\n\n{}", b"DELETE /api/v2/events\n\n", b"HEAD /api/v2/tracks\n\n",
                              b"GET /api/v3/event/12/standings\n\n", b"GET /api/v3/event/x%20y/standings\n\n"}

    queries = {t for t in literals_of("tests/http/query_test.cpp", "tests/http/api_query_test.cpp")
               if b" " not in t and b"{" not in t and len(t) < 300}
    for query in queries:
        for record in range(RECORD_COUNT):
            seeds["query_reader"].add(bytes([record]) + query)
    for target in targets:
        path, _, query = target.partition(b"?")
        if path.decode() in QUERY_RECORDS:
            seeds["query_reader"].add(bytes([QUERY_RECORDS[path.decode()]]) + query)

    seeds["engineio_packet"] |= {t for t in literals_of("tests/socketio/protocol_test.cpp", "tests/socketio/engine_test.cpp")
                                 if len(t) < 300}

    for name, inputs in seeds.items():
        folder = out_dir / name
        folder.mkdir(parents=True, exist_ok=True)
        for data in inputs:
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"{name}: {len(inputs)} seeds")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(pathlib.Path(sys.argv[1]))
