#!/usr/bin/env python3
"""Checks that the programs' texts are plain ASCII.

Usage: check_ascii_texts.py SOURCE_ROOT

Messages, causes and labels reach 8-bit consoles (a Windows console shows a UTF-8 dash as two
wrong characters), so every string and character literal of the product folders holds ASCII
only: no byte above 0x7F, written as it is or as an escape (\\xE2, \\342, \\u2013). Comments
may say what they like. Every offending literal is printed as file:line and fails the check.
"""
import pathlib
import re
import sys

FOLDERS = ["common", "link", "engine", "cli", "app"]  # where the texts users read are made
SOURCES = {".h", ".cpp", ".rc"}
# An escape that stands for a byte or code point above 0x7F.
HIGH_ESCAPE = re.compile(r"\\(x0*[89a-fA-F][0-9a-fA-F]|[2-3][0-7][0-7]|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8})")


def raw_prefix(before):
    """True when an R just before `before`'s end starts a raw string (R"( or u8R"( and the like),
    not an identifier's last letter."""
    for prefix in ("u8", "u", "U", "L", ""):
        if before.endswith(prefix):
            ahead = before[:len(before) - len(prefix)][-1:]
            if not (ahead.isalnum() or ahead == "_"):
                return True
    return False


def literals(text):
    """Yields (line number, literal body) for every string and character literal of C++ text,
    comments left out. Raw strings are read up to their closing delimiter."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif text.startswith('R"', i) and (i == 0 or raw_prefix(text[:i])):
            open_end = text.find("(", i + 2)
            delimiter = text[i + 2:open_end]
            close = text.find(")" + delimiter + '"', open_end)
            close = n if close < 0 else close
            yield line, text[open_end + 1:close]
            line += text.count("\n", i, close)
            i = close + len(delimiter) + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            yield line, text[i + 1:j]
            i = j + 1
        else:
            i += 1


def main():
    root = pathlib.Path(sys.argv[1])
    faults = 0
    checked = 0
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            checked += 1
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, body in literals(text):
                if any(ord(ch) > 0x7F for ch in body) or HIGH_ESCAPE.search(body):
                    print(f"{path.relative_to(root)}:{number}: a text that is not plain ASCII: "
                          f"{body[:60]!r}")
                    faults += 1
    print(f"{checked} files, {faults} texts that are not plain ASCII")
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
