#!/usr/bin/env python3
"""The Windows build's process channels under Wine: status-host.exe runs one
system at 20 Hz (the system's CPU load, and a process module with CPU load,
memory and optionally thread count of every process named cmd.exe) while 20
idle copies of Wine's cmd.exe run in the same prefix. Each row prints the rate
the system's CPU-load channel reached, the CPU time of status-host.exe and of
the prefix's wineserver (which answers every process snapshot) per second, the
prefix and the machine's load.

    bench/windows_process_channels.py build/windows/wine-run build/windows/bin/status-host.exe

STATUS_WINE_ARCH=win64 runs it in the 64-bit (WOW64) prefix, as the build's
wine-run does. The script starts a persistent wineserver for the prefix and
ends it with "wineserver -k" at the end, which also ends whatever else runs in
that prefix: do not run it beside "./dev test windows".
"""
import csv
import os
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

RATE_HZ = 20
WATCHED = 20
SETTLE_S = 3.0  # the lead second, the start of the watched processes' listing
WINDOW_S = 8.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

ROWS = [
    # name, watched processes, with a thread-count channel
    ("none", 0, True),
    ("watched:20/threads", WATCHED, True),
    ("watched:20/no_threads", WATCHED, False),
]


def configuration(threads):
    channels = ('<channel type="0x0201" id="11" sampleRate="20"/>'
                '<channel type="0x0202" id="12" sampleRate="20"/>')
    if threads:
        channels += '<channel type="0x0203" id="13" sampleRate="20"/>'
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<configuration type="32514E44-0001-14F7-5354-415455532020">\n'
            '<system type="1"><module type="0x0100">'
            f'<channel type="0x0101" id="1" sampleRate="{RATE_HZ}"/></module>'
            f'<module type="0x0200" sampleRate="{RATE_HZ}"><parameter name="processName">cmd.exe</parameter>'
            f'{channels}</module></system></configuration>\n')


def cpu_seconds(pid):
    """utime + stime of a Linux process, in seconds."""
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def prefix_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as file:
            for entry in file.read().split(b"\0"):
                if entry.startswith(b"WINEPREFIX="):
                    return entry[len(b"WINEPREFIX="):].decode()
    except OSError:
        pass
    return None


def processes_named(fragment, prefix):
    """Linux pids whose command line holds `fragment` and that run in `prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                command = file.read()
        except OSError:
            continue
        # In a 64-bit prefix a 32-bit program is started through a waiting
        # "start.exe /exec" of the 64-bit loader, which does no work of its own.
        if fragment.encode() in command and not command.startswith(b"start.exe") and prefix_of(entry) == prefix:
            found.append(int(entry))
    return found


def wine_prefix(wine_run):
    arch = os.environ.get("STATUS_WINE_ARCH", "win32")
    variable = "WINEPREFIX="
    with open(wine_run) as file:
        lines = [line.strip() for line in file if line.strip().startswith(variable)]
    # The script names the 64-bit prefix first, then the 32-bit one.
    chosen = lines[0] if arch == "win64" else lines[1]
    return arch, chosen[len(variable):].strip("'\"")


def stamp(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc).timestamp()


def run_row(wine_run, executable, prefix, name, watched, threads):
    with tempfile.TemporaryDirectory() as folder:
        config = os.path.join(folder, "configuration.xml")
        with open(config, "w") as file:
            file.write(configuration(threads))
        recording = os.path.join(folder, "run.csv")
        idle = [subprocess.Popen([wine_run, "cmd.exe"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL) for _ in range(watched)]
        try:
            deadline = time.monotonic() + 60
            while len(processes_named("cmd.exe", prefix)) < watched and time.monotonic() < deadline:
                time.sleep(0.2)
            servers = processes_named("wineserver", prefix)
            seconds = int(SETTLE_S + WINDOW_S + 2)
            host = subprocess.Popen([wine_run, executable, "--config", config, "--seconds", str(seconds),
                                     "--quiet", "--record", recording], cwd=folder, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            time.sleep(SETTLE_S)
            hosts = processes_named("status-host.exe", prefix)
            if len(hosts) != 1 or len(servers) != 1:
                host.kill()
                host.wait()
                raise RuntimeError(f"{len(hosts)} status-host.exe and {len(servers)} wineserver processes found")
            start = time.time()
            host_start = cpu_seconds(hosts[0])
            server_start = cpu_seconds(servers[0])
            time.sleep(WINDOW_S)
            end = time.time()
            host_cpu = cpu_seconds(hosts[0]) - host_start
            server_cpu = cpu_seconds(servers[0]) - server_start
            load = os.getloadavg()[0]
            _, errors = host.communicate(timeout=120)
            if host.returncode != 0:
                raise RuntimeError(f"status-host.exe exited {host.returncode}: {errors.strip()}")
        finally:
            for process in idle:
                process.stdin.close()
            for process in idle:
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        samples = {1: [], 11: [], 13: []}
        last = {}
        with open(recording, newline="") as file:
            for row in csv.DictReader(file):
                channel = int(row["channel_id"])
                if channel in samples:
                    samples[channel].append(stamp(row["time"]))
                last[channel] = row["value"]
        in_window = [t for t in samples[1] if start <= t <= end]
        rate = (len(in_window) - 1) / (in_window[-1] - in_window[0]) if len(in_window) > 1 else 0.0
        elapsed = end - start
        print(f"{name:24} cpu_hz {rate:5.2f}  host_cpu_percent {100 * host_cpu / elapsed:5.1f}  "
              f"wineserver_cpu_percent {100 * server_cpu / elapsed:5.1f}  "
              f"threads_value {last.get(13, '-'):>4}  load {load:.1f}", flush=True)


def main():
    wine_run, executable = sys.argv[1:3]
    wine_run = os.path.abspath(wine_run)
    executable = os.path.abspath(executable)
    arch, prefix = wine_prefix(wine_run)
    print(f"prefix {prefix} ({arch}), user {os.getuid()}, {os.cpu_count()} processors, "
          f"load {os.getloadavg()[0]:.1f}, {WATCHED} copies of cmd.exe, {RATE_HZ} Hz, "
          f"window {WINDOW_S:.0f} s", flush=True)
    subprocess.run([wine_run, "wineserver", "-p"], check=True, stdin=subprocess.DEVNULL)
    subprocess.run([wine_run, "wineboot"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        for name, watched, threads in ROWS:
            run_row(wine_run, executable, prefix, name, watched, threads)
    finally:
        subprocess.run([wine_run, "wineserver", "-k"], stdin=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
