#!/usr/bin/env python3
"""A stand-in for the Sivra server, standard library only.

Inside a portable package this file is launch.py. It answers /api/health and a small dashboard
page on a loopback address, and records each start in a SQLite database in the data home so that
the desktop shell's database backup has real data to copy.

    python3 launch.py run --host 127.0.0.1 --port 8088

Environment:
    SIVRA_HOME                  data home (default ~/.sivra)
    SIVRA_DATABASE_SQLITE_PATH  database file (default <SIVRA_HOME>/sivra.db; relative paths
                                are taken below the data home)
    SIVRA_STANDIN_HEALTH_DELAY  seconds after start during which /api/health answers 503
    SIVRA_STANDIN_REQUEST_LOG   file to which the path of every request is appended
    SIVRA_STANDIN_TIMES_LOG     file to which "<seconds> asked|answered <status> <path>" lines are
                                appended as each request arrives and as its answer is sent, and
                                "<seconds> listening - -" once the server accepts connections,
                                in the system's monotonic clock (benchmarks time the program)
    SIVRA_STANDIN_EXIT_AT_START exit at once with this status, before listening (a server that
                                fails to start)
    SIVRA_STANDIN_SERVE_IN_SESSION  when "1", serve from a child in a session of its own, which
                                the started process waits for (a server whose real work runs
                                apart from it)
    SIVRA_STANDIN_LISTEN_WHEN   a file: the server binds its port only once the file exists (a
                                server slow to listen, for tests that take the port meanwhile)
    SIVRA_STANDIN_LISTEN_DELAY  seconds to wait before binding the port
    SIVRA_STANDIN_OPEN_FOR_USER a file: once listening, the server opens a program for the user as
                                xdg-open starts an editor (the system's sleep, run from where it
                                is, detached by a double fork, its environment kept) and writes
                                its pid there
    SIVRA_STANDIN_RUNTIME_HELPER  a file: once listening, the server starts a helper of its own
                                from its runtime folder (a copy of the system's sleep) in a
                                session of its own, without the start's mark in its environment,
                                and writes its pid there
"""

import argparse
import datetime
import html
import ipaddress
import json
import os
import signal
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

EXTERNAL_DOCS = "https://example.com/docs"
EXTERNAL_POPUP = "https://example.com/popup"


def read_version(script_dir):
    """The sivra_version line of VERSION.txt beside this script, or "unknown"."""
    try:
        text = (Path(script_dir) / "VERSION.txt").read_text(encoding="utf-8")
    except OSError:
        return "unknown"
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep and key.strip() == "sivra_version" and value.strip():
            return value.strip()
    return "unknown"


def data_home(environ):
    home = environ.get("SIVRA_HOME", "")
    return Path(home) if home else Path.home() / ".sivra"


def database_path(environ):
    home = data_home(environ)
    configured = environ.get("SIVRA_DATABASE_SQLITE_PATH", "")
    if not configured:
        return home / "sivra.db"
    path = Path(configured)
    # The desktop shell resolves a relative path below the data home; do the same so both
    # sides agree on which file is the database.
    return path if path.is_absolute() else home / path


def record_start(db_path, version):
    db_path.parent.mkdir(parents=True, exist_ok=True)
    with sqlite3.connect(db_path) as db:
        db.execute("CREATE TABLE IF NOT EXISTS starts(id INTEGER PRIMARY KEY, at TEXT, version TEXT)")
        at = datetime.datetime.now(datetime.timezone.utc).isoformat()
        db.execute("INSERT INTO starts(at, version) VALUES (?, ?)", (at, version))
    db.close()


def is_loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def dashboard_html(version):
    v = html.escape(version)
    # The docs link and the popup button sit at fixed places below the window's drag strip, so
    # that end-to-end tests can click them by their screen positions. The interface language is
    # read from the storage the desktop writes, shown, and told to the server once each time it
    # changes (a request to /seen/locale/<value>), so that tests can hear it.
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Sivra</title>
<style>
  body {{ margin: 0; font: 15px/1.5 system-ui, sans-serif; color: #111827; background: #f5f6f8; }}
  header {{ height: 32px; background: #e85d75; }}
  main {{ padding: 24px 40px; }}
  #docs {{ position: absolute; left: 40px; top: 60px; width: 220px; height: 40px; line-height: 40px;
          text-align: center; border-radius: 8px; background: #fde8ec; color: #d14a62; }}
  #popup {{ position: absolute; left: 300px; top: 60px; width: 220px; height: 40px; border: 0; border-radius: 8px;
           font: inherit; background: #e0ecfd; color: #2557a7; }}
  #content {{ margin-top: 80px; }}
</style>
</head>
<body>
<header></header>
<main>
<a id="docs" href="{EXTERNAL_DOCS}" target="_blank" rel="noopener">Documentation</a>
<button id="popup" type="button" onclick="window.open('{EXTERNAL_POPUP}')">Open website</button>
<div id="content">
<h1>Sivra dashboard</h1>
<p id="version">Version {v}</p>
<p>This is the stand-in server. It answers health checks and shows this page.</p>
<p>Interface language from the desktop: <b id="locale">(not set)</b></p>
</div>
</main>
<script>
  let shown = null;
  function showLocale() {{
    try {{
      const value = localStorage.getItem("sivra:ui-locale");
      if (value === null || value === shown) return;
      shown = value;
      document.getElementById("locale").textContent = value;
      fetch("/seen/locale/" + encodeURIComponent(value)).catch(() => {{}});
    }} catch (e) {{}}
  }}
  showLocale();
  setInterval(showLocale, 500);
</script>
</body>
</html>
"""


def log_request_path(path):
    """Appends the path to SIVRA_STANDIN_REQUEST_LOG, when set: tests see what was asked."""
    log = os.environ.get("SIVRA_STANDIN_REQUEST_LOG", "")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(path + "\n")


def log_request_time(event, status, path):
    """Appends the monotonic time of an event (listening, a request asked or answered) to SIVRA_STANDIN_TIMES_LOG."""
    log = os.environ.get("SIVRA_STANDIN_TIMES_LOG", "")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(f"{time.monotonic():.6f} {event} {status} {path}\n")


def make_handler(version, ready_at):
    class Handler(BaseHTTPRequestHandler):
        server_version = "SivraStandIn"

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            log_request_time("asked", "-", path)
            log_request_path(path)
            if path == "/api/health":
                self.health()
            elif path == "/":
                self.reply(200, "text/html; charset=utf-8", dashboard_html(version).encode("utf-8"))
            elif path.startswith("/seen/"):
                self.reply(200, "text/plain; charset=utf-8", b"")
            else:
                self.reply(404, "text/plain; charset=utf-8", b"not found\n")

        def health(self):
            if time.monotonic() < ready_at:
                body = json.dumps({"status": "starting", "version": version})
                self.reply(503, "application/json", body.encode("utf-8"))
                return
            body = json.dumps({"status": "ok", "version": version})
            self.reply(200, "application/json", body.encode("utf-8"))

        def reply(self, code, content_type, body):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            log_request_time("answered", code, self.path.split("?", 1)[0])

    return Handler


def health_delay(environ):
    text = environ.get("SIVRA_STANDIN_HEALTH_DELAY", "").strip()
    if not text:
        return 0.0
    try:
        delay = float(text)
    except ValueError:
        raise SystemExit(f"launch.py: SIVRA_STANDIN_HEALTH_DELAY is not a number: {text!r}")
    return max(delay, 0.0)


def make_server(host, port, handler):
    server_class = ThreadingHTTPServer
    if ":" in host:
        class V6Server(ThreadingHTTPServer):
            address_family = socket.AF_INET6
        server_class = V6Server
    server = server_class((host, port), handler)
    server.daemon_threads = True
    return server


def stop_on_signals(server):
    # shutdown() waits for serve_forever to return, so it must run off the serving thread.
    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)


def exit_at_start(environ):
    text = environ.get("SIVRA_STANDIN_EXIT_AT_START", "").strip()
    if not text:
        return None
    try:
        return int(text)
    except ValueError:
        raise SystemExit(f"launch.py: SIVRA_STANDIN_EXIT_AT_START is not a number: {text!r}")


def wait_before_listening(environ):
    gate = environ.get("SIVRA_STANDIN_LISTEN_WHEN", "")
    while gate and not os.path.exists(gate):
        time.sleep(0.02)
    text = environ.get("SIVRA_STANDIN_LISTEN_DELAY", "").strip()
    if text:
        try:
            time.sleep(max(float(text), 0.0))
        except ValueError:
            raise SystemExit(f"launch.py: SIVRA_STANDIN_LISTEN_DELAY is not a number: {text!r}")


def write_pid(path, pid):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(f"{pid}\n")
    os.replace(tmp, path)


def open_for_user(pid_file):
    """Starts the system's sleep as a desktop's opener starts an editor: the middle process ends at
    once, so the program is nobody's child here; it keeps this process's environment."""
    sleep = shutil.which("sleep")
    middle = os.fork()
    if middle == 0:
        program = os.fork()
        if program == 0:
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.execv(sleep, [sleep, "600"])
        write_pid(pid_file, program)
        os._exit(0)
    os.waitpid(middle, 0)


def start_runtime_helper(pid_file):
    """Starts a program of the runtime's own (a copy of sleep in runtime/bin), in a session of its
    own and without the start's mark."""
    helper = Path(__file__).resolve().parent / "runtime" / "bin" / "sivra-helper"
    if not helper.exists():
        shutil.copy(shutil.which("sleep"), helper)
        helper.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k != "SIVRA_DESKTOP_SERVER_RUN"}
    child = subprocess.Popen([str(helper), "600"], env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    write_pid(pid_file, child.pid)


def run(args):
    status = exit_at_start(os.environ)
    if status is not None:
        print(f"launch.py: exiting with status {status} as asked", file=sys.stderr, flush=True)
        return status
    if not is_loopback(args.host):
        print(f"launch.py: refusing to listen on {args.host!r}: only loopback addresses are allowed",
              file=sys.stderr)
        return 2
    ready_at = time.monotonic() + health_delay(os.environ)
    version = read_version(Path(__file__).resolve().parent)
    db_path = database_path(os.environ)
    try:
        record_start(db_path, version)
    except (OSError, sqlite3.Error) as e:
        print(f"launch.py: database {db_path}: {e}", file=sys.stderr)
        return 1
    wait_before_listening(os.environ)
    try:
        server = make_server(args.host, args.port, make_handler(version, ready_at))
    except OSError as e:
        print(f"launch.py: listen on {args.host}:{args.port}: {e}", file=sys.stderr)
        return 1
    if os.environ.get("SIVRA_STANDIN_SERVE_IN_SESSION", "") == "1":
        worker = os.fork()
        if worker != 0:
            server.server_close()
            _, status = os.waitpid(worker, 0)
            return os.waitstatus_to_exitcode(status)
        os.setsid()
    stop_on_signals(server)
    if os.environ.get("SIVRA_STANDIN_OPEN_FOR_USER", ""):
        open_for_user(os.environ["SIVRA_STANDIN_OPEN_FOR_USER"])
    if os.environ.get("SIVRA_STANDIN_RUNTIME_HELPER", ""):
        start_runtime_helper(os.environ["SIVRA_STANDIN_RUNTIME_HELPER"])
    log_request_time("listening", "-", "-")
    print(f"launch.py: Sivra {version} serving on http://{args.host}:{server.server_address[1]}/",
          file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    print("launch.py: stopped", file=sys.stderr, flush=True)
    return 0


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}")
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"port out of range 0-65535: {port}")
    return port


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="launch.py", description="Sivra server stand-in.")
    commands = parser.add_subparsers(dest="command", required=True)
    serve = commands.add_parser("run", help="serve the dashboard and /api/health")
    serve.add_argument("--host", default="127.0.0.1", help="loopback address to listen on (default 127.0.0.1)")
    serve.add_argument("--port", type=port_number, default=8088, help="port to listen on (default 8088; 0 picks one)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    if args.command == "run":
        return run(args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
