#!/usr/bin/env python3
"""The plain way to restamp a file base, kept as the benchmark's yardstick.

Each record file is renamed to its temporary name, read in chunks of whole
records, the date of every record patched, written to a new file under its
own name, and the temporary copy erased.

Usage: rewrite.py BASE DATE_WORD
"""
import os
import sys

KINDS = (("HDR", 194, 57), ("IDX", 41, 13))


def main():
    base, date_word = sys.argv[1], int(sys.argv[2], 0)
    stamp = bytes((0, 0, date_word & 0xFF, date_word >> 8))
    for subdirectory, size, offset in KINDS:
        directory = os.path.join(base, subdirectory)
        chunk_size = size * (65536 // size)
        for name in sorted(os.listdir(directory)):
            if not name.upper().endswith("." + subdirectory):
                continue
            path = os.path.join(directory, name)
            temp = os.path.join(directory, name.split(".")[0] + ".TMP")
            os.rename(path, temp)
            with open(temp, "rb") as source, open(path, "xb") as destination:
                while chunk := bytearray(source.read(chunk_size)):
                    if len(chunk) % size:
                        sys.exit(f"{path}: the last record is incomplete")
                    for at in range(offset, len(chunk), size):
                        chunk[at:at + 4] = stamp
                    destination.write(chunk)
            os.remove(temp)


if __name__ == "__main__":
    main()
