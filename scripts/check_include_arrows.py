#!/usr/bin/env python3
"""Checks that every #include "<layer>/..." of a layer points down the layer picture.

Usage: check_include_arrows.py SOURCE_ROOT

A layer may include its own headers and those of the layers listed for it below; tests/, bench/
and fuzz/ may include anything. Every other arrow is printed as file:line and fails the check.

Inside engine/ every file belongs to one of the groups below (the language, the steps, the
production records; a new file is placed in one), and a group's own headers are for its files
only: the steps and the production records see the language's plan (plan.h), never the builder
and setters the parser fills it with.
"""
import pathlib
import re
import sys

ALLOWED = {
    # common holds the device side of an in-process line, the platform seam (own path, UTF-8
    # paths, file replacement) and the generated version header: every layer may use it.
    "common": set(),
    # the RAM flasher's image, embedded as bytes
    "flasher": set(),
    "maps": {"common"},
    "image": {"maps", "common"},
    "link": {"common"},
    "sim": {"common"},
    "engine": {"image", "maps", "link", "flasher", "common"},
    "cli": {"engine", "link", "image", "maps", "flasher", "common"},
    "app": {"engine", "link", "image", "maps", "common"},
}
FREE = {"tests", "bench", "fuzz"}

# engine/: file name (without its extension) -> group; headers no other group may include.
ENGINE_GROUPS = {
    "language": {"language", "parse", "word_setters", "step_builder", "plan", "check", "words",
                 "load_command", "messages"},
    "steps": {"execute", "run", "loader", "connection", "port_wait", "erase_upload", "download",
              "compare", "option_bytes", "device_routines", "protection", "identify_device",
              "identity_report", "reporting", "save_file", "product_lines", "exit_classes",
              "failure", "format", "flasher"},
    "production": {"production", "serial_stamp", "stamp_place", "run_record", "run_facts",
                   "sha256", "ledger", "ledger_file", "counter_file", "bounded_lines", "ledger_pg",
                   "ledger_pg_schema", "ledger_pg_numbers", "ledger_pg_records", "ledger_pg_line",
                   "ledger_pg_values", "ledger_pg_session", "ledger_pg_store", "pg_client",
                   "libpq_api", "libpq_load", "libpq_load_posix", "libpq_load_win32"},
}
ENGINE_PRIVATE = {"language": {"step_builder.h", "word_setters.h"}}
ENGINE_INCLUDE = re.compile(r'^\s*#\s*include\s*"engine/([^"/]+)"')


def engine_group_faults(root):
    """Yields a line for each engine file without a group and each include of another group's
    private header."""
    group_of = {name: group for group, names in ENGINE_GROUPS.items() for name in names}
    for path in sorted((root / "engine").glob("*")):
        if path.suffix not in SOURCES:
            continue
        group = group_of.get(path.stem)
        if group is None:
            yield f"{path.relative_to(root)}: in no group of engine/ (scripts/check_include_arrows.py)"
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = ENGINE_INCLUDE.match(line)
            if not match:
                continue
            for owner, private in ENGINE_PRIVATE.items():
                if match.group(1) in private and owner != group:
                    yield (f"{path.relative_to(root)}:{number}: engine/{match.group(1)} is the "
                           f"{owner}'s own, not for the {group}")
SOURCES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def arrows(root):
    """Yields (file, line number, from layer, to folder) for every project include of a layer."""
    for layer in sorted(ALLOWED):
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if match:
                    yield path.relative_to(root), number, layer, match.group(1)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    missing = [layer for layer in ALLOWED if not (root / layer).is_dir()]
    if missing:
        print(f"layer folders missing under {root}: {', '.join(missing)}", file=sys.stderr)
        return 2
    bad = 0
    seen = 0
    for path, number, layer, target in arrows(root):
        seen += 1
        if target == layer or target in ALLOWED[layer]:
            continue
        if target not in ALLOWED and target not in FREE:
            continue  # not a project folder (a system or third-party header with a slash)
        allowed = ", ".join(sorted(ALLOWED[layer])) or "no other layer"
        print(f"{path}:{number}: {layer} -> {target} is not allowed ({layer} may include {allowed})")
        bad += 1
    if seen == 0:
        print(f"no project includes found under {root}", file=sys.stderr)
        return 2
    for fault in engine_group_faults(root):
        print(fault)
        bad += 1
    if bad:
        print(f"{bad} forbidden include(s)")
        return 1
    print(f"{seen} project includes, all along allowed arrows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
