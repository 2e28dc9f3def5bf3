#!/usr/bin/env python3
"""status-host.exe under Wine records a few seconds of the built-in default
configuration: it exits 0, every channel has values in range at no more than
its configured rate, and the WMI warning is traced while the run goes on
(Wine registers no unsecured apartment, so no process events can come)."""
import csv
import subprocess
import sys
import tempfile
from collections import defaultdict
from datetime import datetime

SECONDS = 4
# Channel id: (configured rate in Hz, lowest value, highest value or None).
CHANNELS = {1: (10, 0, 100), 2: (1, 1, None), 3: (1, 1, None), 4: (2, 0, 100), 5: (2, 1, None), 6: (2, 1, None)}


def stamp(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()


def main():
    wine_run, executable = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        recording = folder + "/run.csv"
        run = subprocess.run([wine_run, executable, "--seconds", str(SECONDS), "--quiet", "--record", recording],
                             cwd=folder, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            failures.append(f"exit code {run.returncode}: {run.stderr.strip()}")
        if "New processes will not be recognized" not in run.stderr:
            failures.append("no warning that new processes will not be recognized")
        rows = defaultdict(list)
        with open(recording, newline="") as file:
            for row in csv.DictReader(file):
                rows[int(row["channel_id"])].append((stamp(row["time"]), int(row["value"])))
    for channel, (rate, lowest, highest) in CHANNELS.items():
        samples = rows.get(channel, [])
        if len(samples) < 2:
            failures.append(f"channel {channel}: {len(samples)} samples in {SECONDS} s")
            continue
        span = samples[-1][0] - samples[0][0]
        measured = (len(samples) - 1) / span if span > 0 else float("inf")
        if measured > rate * 1.1:
            failures.append(f"channel {channel}: {measured:.2f} Hz, faster than its {rate} Hz")
        values = [value for _, value in samples]
        if min(values) < lowest or (highest is not None and max(values) > highest):
            failures.append(f"channel {channel}: values {min(values)} to {max(values)} out of range")
        print(f"channel {channel}: {len(samples)} samples at {measured:.2f} Hz, values {min(values)}..{max(values)}")
    if len(rows.get(1, [])) < SECONDS * 10 // 4:
        failures.append(f"channel 1: only {len(rows.get(1, []))} samples at 10 Hz in {SECONDS} s")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
