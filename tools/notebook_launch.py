#!/usr/bin/env python3
"""launch.py of a portable package around a real third-party server: the distribution's notebook
server (Debian's python3-notebook), for the end-to-end test and the benchmark that run the program
against a server it did not write.

    python3 launch.py run --host 127.0.0.1 --port 8088

It replaces itself with the notebook server (the same process, as the shell started it), keeps
the server's configuration, data and runtime files in the data home, runs its Python kernels on
its own interpreter, and serves no browser of its own. Its /api/health is a 404, which the shell's readiness wait counts as ready.

Environment:
    SIVRA_HOME            data home (default ~/.sivra)
    SIVRA_NOTEBOOK_TOKEN  the token the server asks of API clients (default: one of its own)
"""

import argparse
import json
import os
import sys
from pathlib import Path


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="launch.py", description="The notebook server as the Sivra server.")
    commands = parser.add_subparsers(dest="command", required=True)
    serve = commands.add_parser("run")
    serve.add_argument("--host", default="127.0.0.1")
    serve.add_argument("--port", type=int, default=8088)
    return parser.parse_args(argv)


def write_kernel_description(data_dir):
    """The Python kernel runs on this interpreter, the runtime's, as a portable runtime's own
    kernel.json says (the distribution's names the system's python3); the data folder's
    kernel.json is the one the server takes first."""
    kernel = data_dir / "kernels" / "python3"
    kernel.mkdir(parents=True, exist_ok=True)
    (kernel / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "Python 3 (ipykernel)",
        "language": "python",
    }), encoding="utf-8")


def main(argv=None):
    args = parse_args(argv)
    home = Path(os.environ.get("SIVRA_HOME") or Path.home() / ".sivra")
    jupyter = home / "notebook"
    notebooks = jupyter / "notebooks"
    notebooks.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ,
               JUPYTER_CONFIG_DIR=str(jupyter / "config"),
               JUPYTER_DATA_DIR=str(jupyter / "data"),
               JUPYTER_RUNTIME_DIR=str(jupyter / "runtime"),
               IPYTHONDIR=str(jupyter / "ipython"))
    write_kernel_description(jupyter / "data")
    command = [sys.executable, "-m", "notebook", "--no-browser", f"--ip={args.host}", f"--port={args.port}",
               "--port-retries=0", f"--notebook-dir={notebooks}"]
    if os.geteuid() == 0:
        command.append("--allow-root")  # test machines and containers run as root
    token = os.environ.get("SIVRA_NOTEBOOK_TOKEN", "")
    if token:
        command.append(f"--NotebookApp.token={token}")
    sys.stderr.flush()
    os.execve(sys.executable, command, env)


if __name__ == "__main__":
    sys.exit(main())
