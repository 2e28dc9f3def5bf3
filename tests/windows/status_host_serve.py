#!/usr/bin/env python3
"""status-host.exe --serve 127.0.0.1:0 under Wine, its standard error a pipe:
the line with the metrics address arrives while the tool still runs (standard
error is not held back until exit), and that address serves the metrics."""
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SECONDS = 8
ADDRESS_LINE = re.compile(r"status-host: serving metrics at (http://127\.0\.0\.1:\d+)")


def main():
    wine_run, executable = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        tool = subprocess.Popen([wine_run, executable, "--serve", "127.0.0.1:0", "--seconds", str(SECONDS), "--quiet"],
                                cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        url = None
        # Standard error is read on a thread of its own, so that a line that
        # never comes cannot hold the test past its deadline.
        found = threading.Event()

        def read():
            nonlocal url
            for line in tool.stderr:
                lines.append(line.rstrip("\n"))
                match = ADDRESS_LINE.search(line)
                if match and url is None:
                    url = match.group(1)
                    found.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        found.wait(timeout=90)
        if url is None:
            failures.append("no address line while the tool ran")
        elif tool.poll() is not None:
            failures.append(f"the address line came only after the tool ended (exit {tool.returncode})")
        else:
            try:
                with urllib.request.urlopen(url + "/metrics", timeout=30) as response:
                    body = response.read().decode("utf-8")
                if "status_" not in body:
                    failures.append(f"{url}/metrics served no status_ metric: {body[:200]!r}")
            except OSError as error:
                failures.append(f"{url}/metrics while the tool ran: {error}")
        try:
            code = tool.wait(timeout=120)
            if code != 0:
                failures.append(f"exit code {code}")
        except subprocess.TimeoutExpired:
            tool.kill()
            failures.append("the tool did not end")
        reader.join(timeout=10)
        print("\n".join(lines))
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
