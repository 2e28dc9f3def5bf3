#!/usr/bin/python3
"""Checks status-host's process CPU load at long periods against procfs read apart from the plug-in.

    long_period_reference.py <build bin folder> [rate Hz ...]   # default 0.2 0.5 0.9 1

For each rate, status-host runs a configuration whose one system samples the CPU load and a process
module at that rate, for about 12 samples. The watched name is a copy of status_test_child: three
spinning processes, one of which is stopped and continued at random (0.3-1.5 s each way), so that the
load changes within a period. Meanwhile this script reads /proc/<pid>/stat (utime + stime) of the three
and /proc/stat (all processors' time) every 10 ms, with the wall clock.

A CPU load describes the second before its sample (for a period of one second or more), so the
reference of a sample stamped t is 100 x the processes' time over [t - 1 s, t] / all processors' time
over the same second, interpolated between the readings. Prints one line per rate: the samples, the
largest difference from the reference and the mean difference, with the conditions (user, load).
Exit code 1 when a difference exceeds the tolerance (1 point plus the truncation to whole percent).
"""
import bisect
import csv
import datetime
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SPINNERS = 3
READ_INTERVAL = 0.01
SAMPLES = 12
TOLERANCE = 2.0  # one point, plus the value's truncation to a whole percent


def clock_ticks_total():
    with open("/proc/stat") as stat:
        fields = stat.readline().split()
    return sum(int(v) for v in fields[1:9])  # user..steal; guest is inside user


def process_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        after = stat.read().rsplit(")", 1)[1].split()
    return int(after[11]) + int(after[12])  # utime, stime (fields 14 and 15)


class Reader(threading.Thread):
    """Reads the processes' and the machine's ticks every 10 ms, with the wall clock."""

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids = pids
        self.times, self.process, self.total = [], [], []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            now = time.time()
            self.times.append(now)
            self.process.append(sum(process_ticks(pid) for pid in self.pids))
            self.total.append(clock_ticks_total())
            time.sleep(READ_INTERVAL)

    def at(self, series, t):
        i = bisect.bisect_left(self.times, t)
        if i <= 0 or i >= len(self.times):
            return None
        t0, t1 = self.times[i - 1], self.times[i]
        v0, v1 = series[i - 1], series[i]
        return v0 + (v1 - v0) * (t - t0) / (t1 - t0)

    def load(self, t):
        values = [self.at(s, x) for s in (self.process, self.total) for x in (t - 1.0, t)]
        if None in values or values[3] == values[2]:
            return None
        return 100.0 * (values[1] - values[0]) / (values[3] - values[2])


def toggler(pid, stop):
    """Stops and continues one spinner at random, so the load changes within a period."""
    rng = random.Random(7)
    running = True
    while not stop.wait(rng.uniform(0.3, 1.5)):
        running = not running
        os.kill(pid, signal.SIGCONT if running else signal.SIGSTOP)
    os.kill(pid, signal.SIGCONT)


def configuration(name, rate):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<configuration type="32514E44-0001-14F7-5354-415455532020">
  <system type="1" name="long period" active="true">
    <module type="256" name="CPU" active="true">
      <channel type="257" id="1" name="CPU load" sampleRate="{rate}" active="true"/>
    </module>
    <module type="512" name="spinners" sampleRate="{rate}" active="true">
      <parameter name="processName">{name}</parameter>
      <channel type="513" id="2" name="CPU load of the spinners" sampleRate="{rate}" active="true"/>
    </module>
  </system>
</configuration>
"""


def run_rate(binaries, folder, rate):
    name = f"lpr-{os.getpid()}"
    program = os.path.join(folder, name)
    shutil.copy(os.path.join(binaries, "status_test_child"), program)
    spinners = [subprocess.Popen([program, "0", "spin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                for _ in range(SPINNERS)]
    for spinner in spinners:
        spinner.stdout.read(1)  # running
    reader = Reader([s.pid for s in spinners])
    reader.start()
    stop = threading.Event()
    toggle = threading.Thread(target=toggler, args=(spinners[0].pid, stop))
    toggle.start()
    config = os.path.join(folder, f"rate-{rate}.xml")
    with open(config, "w") as f:
        f.write(configuration(name, rate))
    recording = os.path.join(folder, f"rate-{rate}.csv")
    seconds = int(SAMPLES / rate + 2)
    try:
        subprocess.run([os.path.join(binaries, "status-host"), "--config", config, "--seconds",
                        str(seconds), "--quiet", "--record", recording],
                       check=True, stdout=subprocess.DEVNULL)
        time.sleep(0.1)  # the reader passes the last sample
    finally:
        stop.set()
        toggle.join()
        reader.stop.set()
        reader.join()
        for spinner in spinners:
            spinner.stdin.close()
            spinner.wait()
    differences = []
    with open(recording) as f:
        for row in csv.DictReader(f):
            if row["channel_id"] != "2":
                continue
            stamp = datetime.datetime.strptime(row["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
            t = stamp.replace(tzinfo=datetime.timezone.utc).timestamp()
            reference = reader.load(t)
            if reference is not None:
                differences.append((int(row["value"]), reference))
    return differences


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binaries = sys.argv[1]
    rates = [float(r) for r in sys.argv[2:]] or [0.2, 0.5, 0.9, 1.0]
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    print(f"user {user}, load average {os.getloadavg()[0]:.1f}, {os.cpu_count()} processors, "
          f"{SPINNERS} spinners (one stopped and continued at random)")
    print(f"{'rate':>6} {'samples':>8} {'mean value':>11} {'mean ref':>9} {'max |diff|':>11} {'mean diff':>10}")
    failed = False
    with tempfile.TemporaryDirectory(prefix="long-period-") as folder:
        for rate in rates:
            pairs = run_rate(binaries, folder, rate)
            if not pairs:
                print(f"{rate:>6} no samples")
                failed = True
                continue
            diffs = [v - r for v, r in pairs]
            worst = max(abs(d) for d in diffs)
            print(f"{rate:>4} Hz {len(pairs):>8} {sum(v for v, _ in pairs) / len(pairs):>11.2f} "
                  f"{sum(r for _, r in pairs) / len(pairs):>9.2f} {worst:>11.2f} "
                  f"{sum(diffs) / len(diffs):>+10.2f}")
            failed = failed or worst > TOLERANCE
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
