#!/usr/bin/env python3
"""Start -> dashboard against a real third-party server (the notebook server of the portable
package tools/make_portable.py --server notebook makes), run by bench/run-notebook inside a
desktop session.

For each run, in turn:
  - the server alone: its command as the program gives it, from the start of the process to its
    first answer on /api/health, asked every 2 ms;
  - the program: from the start of the process to the dashboard's request ("302 GET /" in the
    server's own log, server.log, whose times have milliseconds), then SIGTERM and its end.
A first start of the program unpacks the runtime and is not counted. Prints the medians and the
program's overhead over the server alone.

    notebook_bench.py <sivra-desktop> <data home> <runs>
"""

import datetime
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

LOG_TIME = re.compile(r"^\[I (\d\d):(\d\d):(\d\d)\.(\d{3}) NotebookApp\] 302 GET / ")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answered(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/")
    except OSError:
        return False


def server_alone(home, port):
    portable = Path(home) / "portable"
    env = dict(os.environ, PYTHONNOUSERSITE="1", PYTHONPATH="", SIVRA_HOME=str(home),
               SIVRA_GREEN_PACKAGES=str(portable / "packages"))
    start = time.monotonic()
    server = subprocess.Popen([str(portable / "runtime/bin/python3"), str(portable / "launch.py"), "run", "--host",
                               "127.0.0.1", "--port", str(port)], cwd=portable, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while not answered(port):
            if time.monotonic() - start > 60:
                raise SystemExit("notebook_bench: the server alone never answered")
            time.sleep(0.002)
        return time.monotonic() - start
    finally:
        os.killpg(server.pid, signal.SIGKILL)
        server.wait()


def dashboard_time(log, since):
    """The wall-clock time of the first dashboard request logged after `since`, or None."""
    try:
        lines = Path(log).read_text(errors="replace").splitlines()
    except OSError:
        return None
    for line in lines:
        m = LOG_TIME.match(line)
        if not m:
            continue
        h, mi, s, ms = (int(x) for x in m.groups())
        when = since.replace(hour=h, minute=mi, second=s, microsecond=ms * 1000)
        if when >= since.replace(microsecond=since.microsecond // 1000 * 1000):
            return when
    return None


def server_started(pid):
    """Whether the program has started its server: a child running the runtime's interpreter."""
    children = []
    # A child belongs to the thread that forked it; the server's is forked on a thread of its own.
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            children += (task / "children").read_text().split()
        except OSError:
            continue
    for child in children:
        try:
            if b"launch.py" in Path(f"/proc/{child}/cmdline").read_bytes() or b"notebook" in Path(f"/proc/{child}/cmdline").read_bytes():
                return True
        except OSError:
            continue
    return False


def program_run(program, home):
    """(start -> the server started, start -> dashboard asked), in seconds."""
    log = Path(home) / "server.log"
    since = datetime.datetime.now()
    start = time.monotonic()
    proc = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not server_started(proc.pid) and time.monotonic() - start < 120:
            time.sleep(0.002)
        spawned = time.monotonic() - start
        while (when := dashboard_time(log, since)) is None:
            if time.monotonic() - start > 120:
                raise SystemExit("notebook_bench: the program never asked for the dashboard")
            time.sleep(0.005)
        return spawned, (when - since).total_seconds()
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        # Each run begins with a log of its own, so that only its request is found.
        log.unlink(missing_ok=True)
        Path(str(log) + ".1").unlink(missing_ok=True)


def main(argv):
    program, home, runs = argv[1], Path(argv[2]), int(argv[3])
    home.mkdir(parents=True, exist_ok=True)
    os.environ["SIVRA_HOME"] = str(home)
    port = free_port()
    (home / "desktop-settings.json").write_text(json.dumps({"port": port, "locale": "en"}))
    program_run(program, home)  # unpacks the runtime
    alone, whole, first = [], [], []
    for i in range(runs):
        alone.append(server_alone(home, port))
        spawned, asked = program_run(program, home)
        first.append(spawned)
        whole.append(asked)
        print(f"run {i + 1}: server alone {alone[-1] * 1000:.0f} ms; program: server started {spawned * 1000:.0f} ms, "
              f"dashboard asked {asked * 1000:.0f} ms", flush=True)
    a, w, f = statistics.median(alone), statistics.median(whole), statistics.median(first)
    print(f"median: server alone {a * 1000:.0f} ms, program start -> dashboard {w * 1000:.0f} ms, overhead "
          f"{(w - a) * 1000:.0f} ms, of which before the server started {f * 1000:.0f} ms "
          f"(min {min(alone) * 1000:.0f}/{min(whole) * 1000:.0f}, max {max(alone) * 1000:.0f}/{max(whole) * 1000:.0f})")


if __name__ == "__main__":
    main(sys.argv)
