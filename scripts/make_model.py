#!/usr/bin/python3
"""Builds kana/key_span_model.bin, the character trigram models of the key span
detector, from text installed by Debian packages.

The kana side is mecab-ipadic's word readings and the Japanese translations of the
installed message catalogues (their readings from mecab), typed on the keys by
build/bin/type_kana_keys. The ASCII side is wamerican's words, the English of the
same catalogues, the copyright files under /usr/share/doc, the paths of the
installed files (dpkg's lists), the C headers under /usr/include and the train share
of Python's standard library. The English manual
pages, manpages-ja and the rest of the standard library are left for
scripts/quality.sh.

usage: make_model.py TYPE_KANA_KEYS OUTPUT
"""

import gettext
import glob
import hashlib
import re
import struct
import subprocess
import sys

import numpy as np

ALPHABET = 96  # 0 is the line's edge, 1 to 95 are U+0020 to U+007E
SCALE = 8  # costs are -log2 p in eighths of a bit
DISCOUNT = 0.75
CODE_LIMIT = 24_000_000
PROSE_LIMIT = 12_000_000
PATHS_LIMIT = 4_000_000

# Each printable ASCII byte to its symbol, everything else to the edge.
SYMBOLS = bytes(b - 0x1F if 0x20 <= b <= 0x7E else 0 for b in range(256))
TYPABLE = re.compile("[\u3000-\u3002\u300c\u300d\u3041-\u3096\u309b\u309c\u30a1-\u30f6\u30fb\u30fc]+")


def swapped(symbol):
    """The symbol of the same key with the letter's case swapped."""
    unit = symbol + 0x1F
    return ord(chr(unit).swapcase()) - 0x1F if symbol and chr(unit).isalpha() else symbol


def share(path, part):
    """Which of four shares a file falls in, the same on every machine."""
    return int(hashlib.md5(path.encode()).hexdigest(), 16) % 4 in part


def read_text(path, limit=None):
    with open(path, "rb") as f:
        return f.read(limit)


def catalogues():
    for path in sorted(glob.glob("/usr/share/locale/ja/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as f:
                yield gettext.GNUTranslations(f)._catalog
        except Exception:
            continue


def english_of_catalogues():
    lines = set()
    for catalogue in catalogues():
        for msgid in catalogue:
            text = msgid[0] if isinstance(msgid, tuple) else msgid
            lines.update(text.splitlines())
    return "\n".join(sorted(lines)).encode("ascii", "replace")


def japanese_of_catalogues():
    lines = set()
    for catalogue in catalogues():
        for text in catalogue.values():
            lines.update(line for line in text.splitlines() if line and not line.isascii())
    return sorted(lines)


def readings_of(lines):
    out = subprocess.run(["mecab", "-Oyomi"], input="\n".join(lines) + "\n",
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def dictionary_readings():
    readings = []
    for path in sorted(glob.glob("/usr/share/mecab/dic/ipadic/*.csv")):
        with open(path, encoding="euc-jp", errors="replace") as f:
            for row in f:
                fields = row.rstrip("\n").split(",")
                if len(fields) > 11 and fields[11] != "*":
                    readings.append(fields[11])
    return readings


def typed(type_kana_keys, kana_lines):
    runs = [run for line in kana_lines for run in TYPABLE.findall(line)]
    out = subprocess.run([type_kana_keys], input="\n".join(runs) + "\n",
                         capture_output=True, text=True, check=True).stdout
    return "\n".join(line for line in out.splitlines() if line).encode("ascii")


def gathered(paths, limit):
    pieces, size = [], 0
    for path in paths:
        try:
            text = read_text(path, limit - size)
        except OSError:
            continue
        pieces.append(text)
        size += len(text)
        if size >= limit:
            break
    return b"\n".join(pieces)


def counts(text):
    """Trigram counts of text, each run between edges a line from edge to edge."""
    runs = text.translate(SYMBOLS).split(b"\0")
    joined = b"".join(b"\0\0" + run + b"\0" for run in runs if run)
    symbols = np.frombuffer(joined, dtype=np.uint8).astype(np.int64)
    index = (symbols[:-2] * ALPHABET + symbols[1:-1]) * ALPHABET + symbols[2:]
    trigrams = np.bincount(index, minlength=ALPHABET**3).astype(np.float64)
    trigrams = trigrams.reshape(ALPHABET, ALPHABET, ALPHABET)
    # The joins make an empty line after every line; no line is empty.
    trigrams[0, 0, 0] = 0
    return trigrams


def costs(trigrams):
    """Interpolated absolute discounting, down to an add-one unigram."""
    unigrams = trigrams.sum(axis=(0, 1))
    p1 = (unigrams + 1) / (unigrams.sum() + ALPHABET)
    bigrams = trigrams.sum(axis=0)

    def interpolate(counts, lower):
        total = counts.sum(axis=-1, keepdims=True)
        types = (counts > 0).sum(axis=-1, keepdims=True)
        safe = np.maximum(total, 1)
        p = np.maximum(counts - DISCOUNT, 0) / safe + DISCOUNT * types / safe * lower
        return np.where(total > 0, p, lower)

    p2 = interpolate(bigrams, p1[np.newaxis, :])
    p3 = interpolate(trigrams, p2[np.newaxis, :, :])
    return np.clip(np.rint(-np.log2(p3) * SCALE), 0, 255).astype(np.uint8)


def main():
    type_kana_keys, output = sys.argv[1], sys.argv[2]

    print("model: typing the dictionary's readings and the catalogues' Japanese", file=sys.stderr)
    dictionary = typed(type_kana_keys, dictionary_readings())
    sentences = typed(type_kana_keys, readings_of(japanese_of_catalogues()))
    kana = counts(dictionary) + 2 * counts(sentences)

    print("model: reading words, prose and code", file=sys.stderr)
    words = read_text("/usr/share/dict/american-english")
    prose = english_of_catalogues() + b"\n" + gathered(
        sorted(glob.glob("/usr/share/doc/*/copyright")), PROSE_LIMIT)
    headers = sorted(p for p in glob.glob("/usr/include/**/*.h", recursive=True) if share(p, {0}))
    python = sorted(p for p in glob.glob("/usr/lib/python3.11/**/*.py", recursive=True)
                    if share(p, {0, 1}))
    code = gathered(headers, CODE_LIMIT // 2) + b"\n" + gathered(python, CODE_LIMIT // 2)
    paths = gathered(sorted(glob.glob("/var/lib/dpkg/info/*.list")), PATHS_LIMIT)
    ascii_side = counts(words) + 2 * counts(prose) + counts(code) + counts(paths)

    for name, text in [("dictionary keys", dictionary), ("sentence keys", sentences),
                       ("words", words), ("prose", prose), ("code", code), ("paths", paths)]:
        print(f"model: {name}: {len(text)} bytes", file=sys.stderr)

    # The third cost is the kana keys' with every letter's case swapped, for Caps Lock
    # on, so that every unit reads one place in the table.
    kana_costs = costs(kana)
    swap = np.array([swapped(symbol) for symbol in range(ALPHABET)])
    caps_on = kana_costs[np.ix_(swap, swap, swap)]
    table = np.stack([costs(ascii_side), kana_costs, caps_on], axis=-1)
    with open(output, "wb") as f:
        f.write(b"KKSM" + struct.pack("<III", 2, ALPHABET, SCALE))
        f.write(table.tobytes())


if __name__ == "__main__":
    main()
