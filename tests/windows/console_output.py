#!/usr/bin/env python3
"""status-host.exe in a real console: Wine gives a program started on a
terminal a console of its own (GetConsoleMode succeeds), so the program runs
under `script`, on a pseudo-terminal. console_probe.exe sets the console's
output code page to 850, runs status-host.exe in that console and reports the
code page and output mode it left. A process name outside ASCII must come
out as it is, in the printed configuration and in a run's summary, and the
code page must be 850 again afterwards; the run's live view turns on the
console's virtual-terminal processing, which must be off again after it.

usage: console_output.py SCRIPT WINE_RUN CONSOLE_PROBE STATUS_HOST"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

NAME = "Prüfstand-測定.exe"
# What the C runtime made of the name through its code page before (the UTF-8
# bytes read one by one as Latin-1 characters), so that a failure says so.
GARBLED = NAME.encode().decode("latin-1")


def in_console(script, wine_run, probe, arguments, folder):
    command = " ".join(shlex.quote(part) for part in [wine_run, probe, *arguments])
    # Wide enough that the console wraps no line of ours.
    shell = f"stty cols 400 rows 50; {command}"
    run = subprocess.run([script, "-qefc", shell, "/dev/null"], cwd=folder, capture_output=True, timeout=120,
                         stdin=subprocess.DEVNULL)
    text = run.stdout.decode("utf-8", errors="replace")
    # The console draws its screen with escape sequences (and moves the cursor
    # over blanks): keep the characters it writes.
    return run.returncode, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", text)


def main():
    script, wine_run, probe, status_host = sys.argv[1:5]
    failures = []
    cases = [
        ("--print-config", ["--print-config", "--watch", NAME], f">{NAME}<"),
        ("a run's summary", ["--seconds", "1.5", "--watch", NAME], f"CPUloadof{NAME}processes"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        for label, arguments, expected in cases:
            code, text = in_console(script, wine_run, probe, [status_host, *arguments], folder)
            compact = text.replace(" ", "")
            report = re.search(r"console_probe:exit(\d+),codepage(\d+)before,(\d+)after,mode(\d+)before,(\d+)after",
                               compact)
            if not report:
                failures.append(f"{label}: no report from the probe (exit {code}): {text[-600:]!r}")
                continue
            exit_code, before, after, mode_before, mode_after = (int(value) for value in report.groups())
            print(f"{label}: exit {exit_code}, code page {before} before, {after} after, "
                  f"mode {mode_before:#x} before, {mode_after:#x} after")
            if exit_code != 0:
                failures.append(f"{label}: status-host.exe exit {exit_code}: {text[-600:]!r}")
            if after != before:
                failures.append(f"{label}: the console's code page was left at {after}, not set back to {before}")
            if mode_after != mode_before:
                failures.append(f"{label}: the console's output mode was left at {mode_after:#x}, "
                                f"not set back to {mode_before:#x}")
            if expected.replace(" ", "") not in compact:
                seen = "garbled as " + repr(GARBLED) if GARBLED.replace(" ", "") in compact else "missing"
                failures.append(f"{label}: {NAME!r} is {seen}: {text[-600:]!r}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
