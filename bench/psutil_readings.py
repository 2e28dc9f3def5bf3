#!/usr/bin/python3
"""Times psutil making the readings that the Status channels make.

Called by the benchmark binaries, which print the figures beside their own:

    psutil_readings.py system <calls> <disk path>
    psutil_readings.py process <calls> <pid>

Prints one line per reading: its name and the mean time of one call in
microseconds, measured over <calls> calls after a short warm-up.
"""
import sys
import time

import psutil


def per_call_us(reading, calls):
    for _ in range(min(calls, 100)):
        reading()
    start = time.perf_counter()
    for _ in range(calls):
        reading()
    return (time.perf_counter() - start) / calls * 1e6


def system_readings(disk_path):
    return [
        ("cpu_times", psutil.cpu_times),
        ("virtual_memory", psutil.virtual_memory),
        ("disk_usage", lambda: psutil.disk_usage(disk_path)),
        ("tick", lambda: (psutil.cpu_times(), psutil.virtual_memory(), psutil.disk_usage(disk_path))),
    ]


def process_readings(pid):
    process = psutil.Process(pid)
    return [
        ("cpu_times", process.cpu_times),
        ("memory_rss", lambda: process.memory_info().rss),
        ("num_threads", process.num_threads),
    ]


def main(argv):
    if len(argv) != 4 or argv[1] not in ("system", "process"):
        sys.stderr.write(__doc__)
        return 2
    calls = int(argv[2])
    if calls <= 0:
        sys.stderr.write("psutil_readings.py: <calls> must be positive, not %s\n" % argv[2])
        return 2
    readings = system_readings(argv[3]) if argv[1] == "system" else process_readings(int(argv[3]))
    for name, reading in readings:
        print("%s %.3f" % (name, per_call_us(reading, calls)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
