#!/usr/bin/env python3
"""Writes a generated data file for the data benchmarks.

    data_gen.py json|yaml SIZE_MB PATH

JSON: an array of objects, one per line, with strings (some with escapes and
non-ASCII text), integers, doubles, booleans, nulls, a nested object and a
nested list of objects. YAML: the same records as a block sequence.
"""
import json
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda", "sigma"]
CITIES = ["Springfield", "Shelbyville", "Zürich", "São Paulo", "Köln", "Ōsaka", "Reykjavík"]


def record(rng, i):
    return {
        "id": i,
        "name": f"user-{i}",
        "email": f"user{i}@example.com",
        "active": rng.random() < 0.5,
        "score": round(rng.uniform(0, 1000), 3),
        "ratio": rng.random(),
        "level": rng.randint(1, 99),
        "tags": rng.sample(WORDS, rng.randint(0, 4)),
        "address": {
            "street": f"{rng.randint(1, 999)} Main St",
            "city": rng.choice(CITIES),
            "zip": f"{rng.randint(0, 99999):05d}",
        },
        "history": [{"t": 1700000000 + rng.randint(0, 10**7), "v": round(rng.uniform(-5, 5), 2)} for _ in range(rng.randint(1, 3))],
        "note": None if rng.random() < 0.7 else "said \"hi\"\tthen left",
        "text": " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12))),
    }


def yaml_scalar(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        if v.startswith("said") or v.isdigit() or v[:1].isdigit() and v.replace(".", "").isdigit():
            return json.dumps(v, ensure_ascii=False)
        return v
    raise TypeError(v)


def yaml_lines(value, indent, out):
    pad = " " * indent
    for key, v in value.items():
        if isinstance(v, dict):
            out.append(f"{pad}{key}:\n")
            yaml_lines(v, indent + 2, out)
        elif isinstance(v, list):
            if not v:
                out.append(f"{pad}{key}: []\n")
                continue
            out.append(f"{pad}{key}:\n")
            for item in v:
                if isinstance(item, dict):
                    first = True
                    for k2, v2 in item.items():
                        out.append(f"{pad}  {'- ' if first else '  '}{k2}: {yaml_scalar(v2)}\n")
                        first = False
                else:
                    out.append(f"{pad}  - {yaml_scalar(item)}\n")
        else:
            out.append(f"{pad}{key}: {yaml_scalar(v)}\n")


def main():
    kind, size_mb, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    target = int(size_mb * 1024 * 1024)
    rng = random.Random(7)
    written = 0
    i = 0
    with open(path, "w", encoding="utf-8") as f:
        if kind == "json":
            f.write("[\n")
            written += 2
        while written < target:
            chunk = []
            for _ in range(1000):
                r = record(rng, i)
                if kind == "json":
                    chunk.append(("" if i == 0 else ",\n") + json.dumps(r, ensure_ascii=False))
                else:
                    lines = []
                    yaml_lines(r, 2, lines)
                    lines[0] = "- " + lines[0][2:]
                    chunk.append("".join(lines))
                i += 1
            text = "".join(chunk)
            f.write(text)
            written += len(text.encode("utf-8"))
        if kind == "json":
            f.write("\n]\n")


if __name__ == "__main__":
    main()
