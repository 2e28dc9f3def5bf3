#!/usr/bin/env python3
"""Debian's Prometheus, on loopback, scrapes status-host.exe --serve 127.0.0.1:0
running under Wine: the target is up, and the thread count of status-host.exe
that Prometheus stored is a value that the live view showed for that channel
during the run. The free disk space is printed beside the live view's, not
compared: on a busy disk it can change between two blocks of the view."""
import json
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SECONDS = 30
ADDRESS_LINE = re.compile(r"status-host: serving metrics at http://127\.0\.0\.1:(\d+)/metrics")
LISTENING_LINE = re.compile(r'msg="Listening on" address=127\.0\.0\.1:(\d+)')
MIB = 1048576
# Channels of the built-in configuration: free disk space (MB) and the threads
# of status-host.exe processes, which is compared.
COMPARED = 6
QUERIES = {3: 'status_disk_free_bytes{channel_id="3"} / 1048576', 6: 'status_process_threads{channel_id="6"}'}


def lines_of(stream, sink, pattern=None, found=None):
    """Collects the lines of `stream`; sets `found` to the first match of `pattern`."""
    for line in stream:
        sink.append(line.rstrip("\n"))
        if pattern is not None and found is not None and "match" not in found:
            match = pattern.search(line)
            if match:
                found["match"] = match
                found["event"].set()


def live_values(lines):
    """Channel id -> every 'latest' value that a block of the live view showed.
    A row: id, name, unit, latest, min, mean, max, samples, rate ("-" or "9.80 Hz").
    The summary after the view has no latest column."""
    values = {}
    for line in lines:
        if line.startswith("Summary:"):
            break
        tokens = line.split()
        if len(tokens) < 9 or not tokens[0].isdigit():
            continue
        rate = 2 if tokens[-1] == "Hz" else 1
        latest = tokens[-rate - 5]
        if latest != "-":
            values.setdefault(int(tokens[0]), set()).add(float(latest))
    return values


def query(port, promql):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": promql})
    try:
        with urllib.request.urlopen(url, timeout=10) as response:
            answer = json.load(response)
    except OSError:
        return []
    return answer["data"]["result"] if answer.get("status") == "success" else []


def value(port, promql):
    result = query(port, promql)
    return float(result[0]["value"][1]) if len(result) == 1 else None


def started(stream, pattern, lines, seconds):
    """The first match of `pattern` in the lines of `stream`, read on a thread
    of its own so that a line that never comes cannot hold the test."""
    found = {"event": threading.Event()}
    reader = threading.Thread(target=lines_of, args=(stream, lines, pattern, found), daemon=True)
    reader.start()
    found["event"].wait(timeout=seconds)
    return found.get("match")


def main():
    wine_run, executable = sys.argv[1:3]
    prometheus_binary = sys.argv[3] if len(sys.argv) > 3 else "/usr/bin/prometheus"
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        tool = subprocess.Popen([wine_run, executable, "--serve", "127.0.0.1:0", "--seconds", str(SECONDS)],
                                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        live, tool_errors, server_log = [], [], []
        stdout_reader = threading.Thread(target=lines_of, args=(tool.stdout, live), daemon=True)
        stdout_reader.start()
        server = None
        try:
            address = started(tool.stderr, ADDRESS_LINE, tool_errors, 90)
            if address is None:
                failures.append("status-host.exe printed no metrics address")
                return report(failures, tool_errors, server_log)
            with open(folder + "/prometheus.yml", "w") as config:
                config.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
                             "  - job_name: status-host\n    static_configs:\n"
                             f"      - targets: ['127.0.0.1:{address.group(1)}']\n")
            server = subprocess.Popen([prometheus_binary, "--config.file=" + folder + "/prometheus.yml",
                                       "--storage.tsdb.path=" + folder + "/data",
                                       "--web.listen-address=127.0.0.1:0"],
                                      cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            listening = started(server.stderr, LISTENING_LINE, server_log, 60)
            if listening is None:
                failures.append("Prometheus did not start listening")
                return report(failures, tool_errors, server_log)
            port = int(listening.group(1))
            scraped = {}
            deadline = time.monotonic() + SECONDS - 5
            while time.monotonic() < deadline and tool.poll() is None:
                up = value(port, 'up{job="status-host"}')
                scraped = {channel: value(port, promql) for channel, promql in QUERIES.items()}
                if up == 1 and None not in scraped.values():
                    break
                time.sleep(0.5)
            else:
                failures.append(f"no scrape with up 1 and every value while the tool ran (up {up}, {scraped})")
            print(f"up {up} after {SECONDS - 5 - (deadline - time.monotonic()):.1f} s; scraped {scraped}")
            tool.wait(timeout=SECONDS + 60)
            stdout_reader.join(timeout=10)
            shown = live_values(live)
            for channel, scraped_value in scraped.items():
                if scraped_value is None:
                    continue
                print(f"channel {channel}: Prometheus {scraped_value:g}, live view showed "
                      f"{sorted(shown.get(channel, set()))}")
                if channel == COMPARED and scraped_value not in shown.get(channel, set()):
                    failures.append(f"channel {channel}: Prometheus stored {scraped_value:g}, which the live view "
                                    f"never showed ({sorted(shown.get(channel, set()))})")
            if tool.returncode != 0:
                failures.append(f"status-host.exe exit code {tool.returncode}")
        finally:
            for process in (server, tool):
                if process is not None and process.poll() is None:
                    process.terminate()
                    try:
                        process.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
    return report(failures, tool_errors, server_log)


def report(failures, tool_errors, server_log):
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        print("status-host.exe:\n" + "\n".join(tool_errors))
        print("Prometheus:\n" + "\n".join(server_log[-20:]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
