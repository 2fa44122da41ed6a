#!/usr/bin/env python3
"""Writes resources/i18n/catalog.json from the readable table resources/i18n/catalog.tsv.

The table has one text pair per line in catalog order: German, English and an optional older
or internal wording, separated by tabs. Backslash escapes (\\n, \\t, \\\\) stand for line feeds,
tabs and backslashes so that every text keeps its exact spaces and line breaks. Run this after
editing the table and commit both files; the build compiles the JSON in unchanged.
"""
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "resources" / "i18n" / "catalog.tsv"
CATALOG = ROOT / "resources" / "i18n" / "catalog.json"
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\"}


def unescape(field, line_number):
    out, chars = [], iter(field)
    for char in chars:
        if char != "\\":
            out.append(char)
            continue
        code = next(chars, None)
        if code not in ESCAPES:
            sys.exit(f"{TABLE.name}:{line_number}: unknown escape \\{code}")
        out.append(ESCAPES[code])
    return "".join(out)


def main():
    lines = TABLE.read_text(encoding="utf-8").split("\n")
    if lines[0] != "de\ten\tsource":
        sys.exit(f"{TABLE.name}: the first line must be the header de, en, source")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        fields = line.split("\t")
        if len(fields) != 3 or not fields[0] or not fields[1]:
            sys.exit(f"{TABLE.name}:{number}: expected German, English and source columns")
        row = {"de": unescape(fields[0], number), "en": unescape(fields[1], number)}
        if fields[2]:
            row["source"] = unescape(fields[2], number)
        rows.append(row)
    CATALOG.write_text(json.dumps(rows, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    print(f"{CATALOG.relative_to(ROOT)}: {len(rows)} rows")


if __name__ == "__main__":
    main()
