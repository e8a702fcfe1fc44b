#!/usr/bin/env python3
"""Writes a corpus of the shape of a public collection of CPUID dumps
(2,588 files, 218 MB: 84 KB a file on average, most of it processors after
the first) into DIR, from the collection dumps in tests/dumps. Each file is
one of those dumps, its processors listed again until the file is near its
size; the sizes cycle from a fifth to nearly twice the average, as the
collection's run from single-core machines to servers.

  corpus.py DIR DUMP...
"""
import os
import sys

FILES = 2588
TOTAL = 218_000_000
# Fractions of the average size, in tenths; their mean is 1.
SHAPE = (2, 5, 10, 15, 18)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder, dumps = sys.argv[1], sys.argv[2:]
    texts = []
    for path in sorted(dumps):
        with open(path, newline="") as f:
            texts.append(f.read())
    average = TOTAL // FILES
    os.makedirs(folder, exist_ok=True)
    written = 0
    for i in range(FILES):
        text = texts[i % len(texts)]
        target = average * SHAPE[i % len(SHAPE)] // 10
        copies = max(1, round(target / len(text)))
        body = text * copies
        with open(os.path.join(folder, str(i)), "w", newline="") as f:
            f.write(body)
        written += len(body)
    print(f"{FILES} files, {written} bytes")


if __name__ == "__main__":
    main()
