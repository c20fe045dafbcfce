#!/usr/bin/env python3
"""Writes the generated Markdown document of the document benchmarks.

    markdown_gen.py PATH [SIZE_BYTES]

Sections of headings, paragraphs with inline markup, lists, code, tables,
quotes and definition lists, about SIZE_BYTES long (default 20,000,000).
"""
import random
import sys

path = sys.argv[1]
limit = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000_000
rng = random.Random(7)
words = ("alpha beta gamma delta epsilon converter terminal document paragraph "
         "table list markdown quick brown fox jumps over lazy dog 1/2 snake_case").split()


def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n))


# Markdown with the usual mix: headings, paragraphs with inline markup, lists,
# code, tables, quotes and definition lists.
parts, size, i = [], 0, 0
while size < limit:
    i += 1
    block = (f"## Section {i} {{#s{i}}}\n\n"
             f"{sentence(20)} **{sentence(2)}** and *{sentence(2)}*, `code {i}` -- "
             f"\"quoted\" [link](http://example.com/{i}).\n{sentence(15)}\n\n"
             f"- {sentence(6)}\n- {sentence(5)}\n  - {sentence(4)}\n\n"
             f"```\nint x = {i};\n```\n\n"
             f"| a | b |\n|---|---|\n| {sentence(2)} | {sentence(3)} |\n\n"
             f"> {sentence(12)}\n\n"
             f"Term {i}\n: {sentence(8)}\n\n")
    parts.append(block)
    size += len(block)
open(path, "w").write("".join(parts))

