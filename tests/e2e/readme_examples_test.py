#!/usr/bin/env python3
"""Runs the README's shell examples in the order they are printed, against varnel-devsim.

Usage: readme_examples_test.py README BUILD_DIR SOURCE_DIR

Every ```sh block of README is cut into commands (a line, with its backslash continuations);
comment lines are left out. Each command runs through bash in one temporary folder, which holds
`build/default` (a link to BUILD_DIR), `app.hex` (the sample firmware) and `app.bin` (4 KB of raw
data), with BUILD_DIR/bin first on PATH and HOME a folder of its own. One simulator serves them
all over RFC 2217, so RTS and DTR reach its reset wiring as on a board wired for the dialog: the
device names the README uses (/dev/ttyUSB0, rfc2217://station3:4001) are replaced by its address,
and VARNEL_PORTS makes it port 1. A command ending in "&" runs in the background until its first
line of output, then it is stopped.

The commands that cannot run here are skipped by the rules below, each with the reason the README
gives. The test fails when an example fails, when a rule skips nothing (the README moved on), and
when a program the examples call by name is not in ~/.local/bin after the README's install.
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# (how the command starts, why it does not run here). The first rule that matches decides.
SKIPPED = [
    ("./varnel.sh flash --port", "a real device"),
    ("./varnel.sh", "installs packages and builds the tree the test runs from"),
    ("scripts/windows.sh", "the Windows build under wine: CI's Windows stage"),
    ("cpack ", "makes the Debian package for the install below"),
    ("sudo=", "chooses sudo for installing the package"),
    ("$sudo apt install", "installs the package into the system, as root"),
    ("cmake --preset", "builds a tree of its own"),
    ("scripts/fuzz.sh", "builds and runs the fuzz targets: CI's fuzzing stage"),
    ("VARNEL_PORTS=", "opens the dialog's window (its tests run it offscreen)"),
]
# The names the README uses for devices, and what stands in for them here.
DEVICE_NAMES = ["/dev/ttyUSB0", "rfc2217://station3:4001"]
TIMEOUT_S = 300  # a hang guard: no example takes more than a few seconds


def commands(readme):
    """Yields (line number, command text) of every shell example, in order."""
    in_block = False
    pending, start = "", 0
    for number, line in enumerate(readme.read_text(encoding="utf-8").splitlines(), start=1):
        if line.startswith("```"):
            in_block = line.strip() == "```sh" if not in_block else False
            continue
        if not in_block:
            continue
        if not pending:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            start = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        yield start, pending + line
        pending = ""


def without_comment(command):
    """The command without a trailing "# ..." comment (none of the examples quotes a '#')."""
    return re.sub(r"\s+#.*$", "", command).strip()


def program_name(command):
    """The program a command starts by a bare name of ours ("varnel-loader", not a path, not a
    tool of the system), after any VAR=value words; None for any other command."""
    for word in command.split():
        if "=" in word and "/" not in word.split("=")[0]:
            continue
        return word if "/" not in word and word.lower().startswith("varnel") else None
    return None


def skip_reason(command):
    for start, why in SKIPPED:
        if command.startswith(start):
            return start, why
    return None, None


def start_simulator(devsim):
    sim = subprocess.Popen([devsim, "--rfc2217", "0"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    address = sim.stdout.readline().strip()
    if not address.startswith("rfc2217://127.0.0.1:"):
        sim.kill()
        raise SystemExit(f"varnel-devsim printed {address!r}, not its address")
    return sim, address


def run_background(command, work, env):
    """Starts `command` (which ends in "&") as bash would, waits for its first line of output and
    stops it; the line, or why there is none."""
    out = work / "background.out"
    pid_file = work / "background.pid"
    script = f"{command}\necho $! > {pid_file}\n"
    with open(out, "w") as sink:
        subprocess.run(["bash", "-c", script], cwd=work, env=env, stdout=sink,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT_S, check=True)
    pid = int(pid_file.read_text())
    line = ""
    for _ in range(TIMEOUT_S * 10):
        text = out.read_text()
        if "\n" in text:
            line = text.splitlines()[0]
            break
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return False, f"ended before it was stopped; printed {line!r}"
    return bool(line), line or "printed nothing"


def main():
    readme, build, source = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    bin_dir = build / "bin"
    work = pathlib.Path(tempfile.mkdtemp(prefix="varnel-readme."))
    sim = None
    failures, ran, skipped = [], [], []
    try:
        (work / "build").mkdir()
        (work / "build" / "default").symlink_to(build)
        (work / "home").mkdir()
        shutil.copy(source / "examples" / "sample_firmware.hex", work / "app.hex")
        (work / "app.bin").write_bytes(bytes((i * 13 + 5) & 0xFF for i in range(4096)))
        sim, address = start_simulator(str(bin_dir / "varnel-devsim"))
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ.get('PATH', '')}",
                   HOME=str(work / "home"), VARNEL_PORTS=address)
        env.pop("DISPLAY", None)
        used_rules = set()
        names = set()
        for number, command in commands(readme):
            if program_name(command):
                names.add(program_name(command))
            rule, why = skip_reason(command)
            if rule is not None:
                used_rules.add(rule)
                skipped.append(f"line {number}: {command}  ({why})")
                print(f"skipped  line {number}: {command}\n         ({why})", flush=True)
                continue
            text = without_comment(command)
            for name in DEVICE_NAMES:
                text = text.replace(name, address)
            print(f"run      line {number}: {text}", flush=True)
            if text.endswith("&"):
                ok, said = run_background(text, work, env)
                print(f"         first line: {said}", flush=True)
                if not ok:
                    failures.append(f"line {number}: {command}: {said}")
                ran.append(f"line {number}: {command}")
                continue
            try:
                done = subprocess.run(["bash", "-o", "pipefail", "-c", text], cwd=work, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      timeout=TIMEOUT_S)
                status, output = done.returncode, done.stdout
            except subprocess.TimeoutExpired as e:
                status, output = "no end", (e.stdout or b"").decode(errors="replace")
            ran.append(f"line {number}: {command}")
            tail = "\n".join(output.splitlines()[-4:])
            print("         " + tail.replace("\n", "\n         "), flush=True)
            if status != 0:
                failures.append(f"line {number}: {command}: exit status {status}\n{output}")
        for rule, why in SKIPPED:
            if rule not in used_rules:
                failures.append(f"the skip rule {rule!r} ({why}) matches no example")
        # The README's install puts every program it calls by name on a user's PATH (the dialog
        # only where it is built: with Qt 6).
        if not (bin_dir / "VarnelFlashLoader").exists():
            names.discard("varnel-flash-loader")
        installed = work / "home" / ".local" / "bin"
        for name in sorted(names):
            if not (installed / name).exists():
                failures.append(f"{name} is not in ~/.local/bin after the README's install")
        if not ran:
            failures.append("no example ran")
    finally:
        if sim is not None:
            sim.terminate()
            sim.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    print(f"\n{len(ran)} examples run, {len(skipped)} skipped:")
    for line in skipped:
        print(f"  skipped {line}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
