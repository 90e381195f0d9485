#!/usr/bin/python3
"""MessagePack encoding through QueryResult.tobytes() of a set-like query against msgpack.packb, side by side.

Usage: bench_msgpack.py [--build-dir DIR] [--variant abi3|ft] [--rounds N]
Measure an optimised build (cmake -DCMAKE_BUILD_TYPE=Release).
The query is built once per value;
each round times both encoders on each value, alternating which goes first; the report gives the median time per
call, the spread (min..max of the round medians) and the ratio packb / tobytes (above 1: tobytes is faster).
tobytes() also frames the packet around the value, so it does slightly more work than packb.
"""

import argparse
import os
import pathlib
import random
import statistics
import sys
import time

import msgpack


def small_object():
    return {"id": 12345, "name": "alice", "active": True, "score": 98.5, "tags": ["a", "b"], "ref": None}


def list_of_objects(target_bytes):
    rng = random.Random(1)
    items = []
    size = 0
    while size < target_bytes:
        item = {"id": rng.randrange(1 << 40), "name": "user%06d" % len(items), "balance": rng.random() * 1e4,
                "flags": [rng.random() < 0.5 for _ in range(3)], "note": None}
        items.append(item)
        size += len(msgpack.packb(item))
    return items


def nested_value(target_bytes):
    rng = random.Random(2)

    def node(depth):
        if depth == 0:
            return rng.choice([rng.randrange(-1 << 31, 1 << 31), rng.random(), "leaf-%d" % rng.randrange(1000),
                               b"\x00\x01" * rng.randrange(1, 16), True, None])
        if rng.random() < 0.5:
            return [node(depth - 1) for _ in range(rng.randrange(1, 8))]
        return {"k%d" % i: node(depth - 1) for i in range(rng.randrange(1, 8))}

    parts = []
    size = 0
    while size < target_bytes:
        part = node(5)
        parts.append(part)
        size += len(msgpack.packb(part, use_bin_type=True))
    return {"parts": parts, "meta": {"count": len(parts)}}


def time_calls(function, value, min_seconds=0.2):
    """Median seconds per call over enough calls to fill min_seconds."""
    samples = []
    deadline = time.perf_counter() + min_seconds
    while time.perf_counter() < deadline or len(samples) < 5:
        start = time.perf_counter()
        function(value)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def main():
    root = pathlib.Path(__file__).resolve().parents[3]
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.environ.get("KELVANE_BUILD_DIR", str(root / "build")))
    parser.add_argument("--variant", default=os.environ.get("KELVANE_VARIANT", "abi3"))
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build_dir) / "python" / args.variant))
    import kelvane

    client = kelvane.init()

    queries = {}

    def kelvane_tobytes(value):
        # The query is built once; tobytes() encodes its value anew on every call.
        return queries[id(value)].tobytes()

    def msgpack_packb(value):
        return msgpack.packb(value, use_bin_type=True)

    cases = [("small object", small_object()),
             ("100 KB list of objects", list_of_objects(100_000)),
             ("5 MB nested value", nested_value(5_000_000))]
    print(f"variant {args.variant}; {args.rounds} rounds; median per call")
    print(f"{'value':<24} {'size':>9} {'tobytes':>12} {'packb':>12} {'packb/tobytes':>14} {'spread':>14}")
    for name, value in cases:
        queries[id(value)] = client.set("t", value)
        encoded = msgpack_packb(value)
        header = b"4\nexec\n11\ncmd=set&t=t\n%d\n" % len(encoded)
        assert kelvane_tobytes(value) == header + encoded + b"\n\n", "both encoders write the same bytes"
        ours, theirs = [], []
        for round_ in range(args.rounds):
            order = [(ours, kelvane_tobytes), (theirs, msgpack_packb)]
            for results, function in (order if round_ % 2 == 0 else order[::-1]):
                results.append(time_calls(function, value))
        ratios = [t / o for o, t in zip(ours, theirs)]
        print(f"{name:<24} {len(encoded):>9} {statistics.median(ours) * 1e6:>10.2f}us "
              f"{statistics.median(theirs) * 1e6:>10.2f}us {statistics.median(ratios):>14.2f} "
              f"{min(ratios):>6.2f}..{max(ratios):<6.2f}")


if __name__ == "__main__":
    main()
