#!/usr/bin/python3
"""Times psutil making the readings that the Status channels make.

Called by the benchmark binaries, which print the figures beside their own:

    psutil_readings.py system <calls> <disk path>
    psutil_readings.py process <calls> <pid>

Prints one line per reading: its name and the mean time of one call in
microseconds, measured over <calls> calls after a short warm-up.

Two loops do a configuration's work for <seconds> on absolute deadlines, for
the benchmarks that compare the CPU time of whole processes:

    psutil_readings.py host <seconds> <cpu Hz> <memory and disk Hz> <process Hz> <disk path> [name...]
        cpu_times() at the first rate, virtual_memory() and disk_usage() at the
        second, and cpu_times(), memory_info() and num_threads() at the third:
        what status-host's default configuration reads. Without names, of this
        process; with them, of every process of those names, looked for with
        process_iter each time (following by name, as status-host does).
    psutil_readings.py follow <seconds> <Hz> <name>...
        cpu_times(), and for every process whose name is one of the names its
        cpu_times(), memory_info() and num_threads(): what process modules read.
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


def run_on_deadlines(seconds, tasks):
    """Runs each (period, action) on its own absolute deadlines for `seconds`."""
    now = time.monotonic()
    end = now + seconds
    due = [now for _ in tasks]
    while True:
        now = time.monotonic()
        if now >= end:
            return
        for i, (period, action) in enumerate(tasks):
            if now >= due[i]:
                action()
                due[i] += period
        time.sleep(max(0.0, min(min(due), end) - time.monotonic()))


def read_processes(processes):
    for process in processes:
        try:
            process.cpu_times()
            process.memory_info()
            process.num_threads()
        except psutil.Error:
            pass


def host_loop(seconds, cpu_hz, memory_hz, process_hz, disk_path, names):
    if names:
        # Following by name, as status-host does: the processes of the names
        # are looked for on every reading.
        wanted = set(names)
        read = lambda: read_processes(p for p in psutil.process_iter(["name"]) if p.info["name"] in wanted)
    else:
        me = psutil.Process()
        read = lambda: read_processes([me])
    run_on_deadlines(seconds, [
        (1.0 / cpu_hz, psutil.cpu_times),
        (1.0 / memory_hz, lambda: (psutil.virtual_memory(), psutil.disk_usage(disk_path))),
        (1.0 / process_hz, read),
    ])


def follow_loop(seconds, hz, names):
    wanted = set(names)

    def tick():
        psutil.cpu_times()
        read_processes(p for p in psutil.process_iter(["name"]) if p.info["name"] in wanted)

    run_on_deadlines(seconds, [(1.0 / hz, tick)])


def main(argv):
    if len(argv) >= 7 and argv[1] == "host":
        host_loop(float(argv[2]), float(argv[3]), float(argv[4]), float(argv[5]), argv[6], argv[7:])
        return 0
    if len(argv) >= 5 and argv[1] == "follow":
        follow_loop(float(argv[2]), float(argv[3]), argv[4:])
        return 0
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
