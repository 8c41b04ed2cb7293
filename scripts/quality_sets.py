#!/usr/bin/python3
"""Writes the detector's quality sets for one split, from text the model was not
built from: ascii.txt, lines of the English manual pages and of Python's standard
library as they stand, and kana.txt, the readings (from mecab) of the sentences of
manpages-ja that are all kana once read, one a line. The dev split is for tuning,
the test split for the figures in the README; pages and files are split by the
hash of their names.

usage: quality_sets.py dev|test FOLDER
"""

import glob
import hashlib
import os
import re
import subprocess
import sys

PAGES = 160
ASCII_LINES = 4000
CODE_LINES = 2000
KANA_LINES = 2500
ENGLISH_PAGES = 1200
ENGLISH_FILES = 600
TYPABLE = re.compile("^[\u3001\u3002\u300c\u300d\u3041-\u3096\u30a1-\u30f6\u30fb\u30fc]{4,120}$")


def in_split(path, split, shares, dev, test):
    share = int(hashlib.md5(os.path.basename(path).encode()).hexdigest(), 16) % shares
    return share == (dev if split == "dev" else test)


def rendered(page, locale, width):
    env = dict(os.environ, LC_ALL=locale, MANWIDTH=str(width), MAN_DISABLE_SECCOMP="1")
    text = subprocess.run(["man", "--nh", "--nj", "-l", page], env=env, capture_output=True).stdout
    return subprocess.run(["col", "-bx"], input=text, capture_output=True).stdout.decode("utf-8", "replace")


def evenly(items, count):
    """Up to count items spread over the whole list, so that no one file dominates."""
    step = max(1, len(items) // count)
    return items[::step][:count]


def unique(lines):
    seen = set()
    return [line for line in lines if not (line in seen or seen.add(line))]


def main():
    split, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)

    pages = sorted(p for p in glob.glob("/usr/share/man/man[1-8]/*.gz") if in_split(p, split, 2, 0, 1))
    prose = []
    for page in evenly(pages, PAGES):
        prose += [line.strip() for line in rendered(page, "C", 100).splitlines()]
    prose = unique(line for line in prose if line)

    files = sorted(p for p in glob.glob("/usr/lib/python3.11/**/*.py", recursive=True)
                   if in_split(p, split, 4, 2, 3))
    code = []
    for path in evenly(files, 200):
        with open(path, encoding="utf-8", errors="replace") as f:
            code += [line.strip() for line in f]
    code = unique(line for line in code if line)

    with open(os.path.join(folder, "ascii.txt"), "w") as f:
        f.write("\n".join(evenly(prose, ASCII_LINES) + evenly(code, CODE_LINES)) + "\n")

    prose = []
    for page in evenly(pages, ENGLISH_PAGES):
        prose += [line.strip() for line in rendered(page, "C", 100).splitlines()]
    headers = sorted(p for p in glob.glob("/usr/include/**/*.h", recursive=True) if in_split(p, split, 4, 2, 3))
    code = []
    for path in evenly(files, ENGLISH_FILES) + evenly(headers, ENGLISH_FILES):
        with open(path, encoding="utf-8", errors="replace") as f:
            code += [line.strip() for line in f]
    english = unique(line for line in prose + code if line)
    with open(os.path.join(folder, "english.txt"), "w") as f:
        f.write("\n".join(english) + "\n")

    japanese = sorted(p for p in glob.glob("/usr/share/man/ja/man[1-8]/*.gz") if in_split(p, split, 2, 0, 1))
    sentences = []
    for page in evenly(japanese, PAGES):
        for paragraph in rendered(page, "C.UTF-8", 1000).splitlines():
            sentences += [s.strip() + "。" for s in paragraph.split("。")[:-1] if s.strip()]
    sentences = unique(sentences)
    readings = subprocess.run(["mecab", "-Oyomi"], input="\n".join(sentences) + "\n",
                              capture_output=True, text=True, check=True).stdout.splitlines()
    kana = unique(r for r in readings if TYPABLE.match(r))
    with open(os.path.join(folder, "kana.txt"), "w") as f:
        f.write("\n".join(evenly(kana, KANA_LINES)) + "\n")
    print(f"quality: {split}: {len(evenly(prose, ASCII_LINES))} prose and "
          f"{len(evenly(code, CODE_LINES))} code lines, {len(evenly(kana, KANA_LINES))} kana sentences "
          f"(of {len(sentences)})", file=sys.stderr)


if __name__ == "__main__":
    main()
