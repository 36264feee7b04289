#!/usr/bin/env python3
"""Writes a Sivra portable package zip around the stand-in server, standard library only.

Layout, every entry below one top folder (default Sivra-<platform>):
    launch.py                                the stand-in server (tools/standin_server.py)
    runtime/bin/python3 | runtime/python.exe the interpreter
    VERSION.txt                              platform, python, pbs_tag and sivra_version lines
    packages/sivra-<version>.dist-info/METADATA

On linux-* the interpreter is a shell launcher that runs the system python3, padded past the
1024 bytes the desktop shell requires of an interpreter (with --server notebook, a copy of the
system's python3 itself). On windows-* it is the program given
with --python-exe (the tests' stand-in interpreter, built for Windows from this tree), else a
placeholder that cannot run. Entries are written in a fixed order with fixed timestamps, so the same arguments
give the same bytes.
"""

import argparse
import platform as host_platform
import random
import sys
import zipfile
from pathlib import Path

PLATFORMS = ("linux-amd64", "windows-amd64")
PBS_TAG = "stand-in"
MIN_INTERPRETER_SIZE = 1024
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
UNIX_CREATOR = 3
S_IFREG = 0o100000
S_IFDIR = 0o040000
MSDOS_DIRECTORY = 0x10
STANDIN_SERVER = Path(__file__).resolve().parent / "standin_server.py"
# launch.py for each server the package can carry, and what runs it: the stand-in, through a
# launcher of the system's python3; or the distribution's notebook server (a real third-party
# server), run by a copy of Debian's own interpreter placed in the runtime as a real runtime's is
# (None), so that the server and the kernels it starts run from the runtime folder. The copy
# finds the system's library and the installed notebook server, as it finds no library of its
# own beside it.
SYSTEM_PYTHON = "/usr/bin/python3"
SERVERS = {
    "standin": (STANDIN_SERVER, "/usr/bin/env python3"),
    "notebook": (Path(__file__).resolve().parent / "notebook_launch.py", None),
}


def default_platform():
    return "windows-amd64" if sys.platform.startswith("win") else "linux-amd64"


def python_version():
    return host_platform.python_version()


def padded(text, size, comment_prefix):
    """The text with comment lines appended until it is at least size bytes."""
    data = text.encode("utf-8")
    line = (comment_prefix + " padding: the desktop shell requires an interpreter of at least "
            f"{MIN_INTERPRETER_SIZE} bytes\n").encode("utf-8")
    while len(data) < size:
        data += line
    return data


def linux_interpreter(size, python="/usr/bin/env python3"):
    launcher = ("#!/bin/sh\n"
                "# Stand-in interpreter of a Sivra portable package: runs the system python3.\n"
                f'exec {python} "$@"\n')
    return padded(launcher, size, "#")


def windows_interpreter(size):
    # A placeholder: the stand-in has no Windows interpreter to carry.
    return padded("Sivra stand-in placeholder for python.exe; it cannot run.\r\n", size, "REM")


def interpreter_entry(platform_name, size, python_exe=None, python="/usr/bin/env python3"):
    """(path inside the top folder, bytes, executable) of the interpreter."""
    if platform_name.startswith("windows-"):
        data = Path(python_exe).read_bytes() if python_exe else windows_interpreter(size)
        return "runtime/python.exe", data, False
    if python is None:
        return "runtime/bin/python3", Path(SYSTEM_PYTHON).resolve().read_bytes(), True
    return "runtime/bin/python3", linux_interpreter(size, python), True


def version_txt(platform_name, version):
    return (f"platform={platform_name}\n"
            f"python={python_version()}\n"
            f"pbs_tag={PBS_TAG}\n"
            f"sivra_version={version}\n").encode("utf-8")


def metadata(version):
    return (f"Metadata-Version: 2.1\n"
            f"Name: sivra\n"
            f"Version: {version}\n"
            f"Summary: Sivra server stand-in\n").encode("utf-8")


FILLER_FILE_SIZE = 16 * 1024


def filler_files(megabytes):
    """Library-like files of incompressible bytes that the server never reads: they make unpacking
    take long enough to watch its progress. Same size, same bytes."""
    rng = random.Random(megabytes)
    count = megabytes * 1024 * 1024 // FILLER_FILE_SIZE
    return [(f"packages/filler/{i // 1000:02d}/lib{i:05d}.bin", rng.randbytes(FILLER_FILE_SIZE), False) for i in range(count)]


def package_files(version, platform_name, with_version_txt, with_metadata, python_size, python_exe=None, filler_mb=0,
                  server="standin"):
    """The files of the package as (relative path, bytes, executable), in archive order."""
    launch, python = SERVERS[server]
    files = [("launch.py", launch.read_bytes(), False)]
    files.append(interpreter_entry(platform_name, python_size, python_exe, python))
    if with_version_txt:
        files.append(("VERSION.txt", version_txt(platform_name, version), False))
    if with_metadata:
        files.append((f"packages/sivra-{version}.dist-info/METADATA", metadata(version), False))
    return files + filler_files(filler_mb)


def directories_of(paths):
    """Every folder that holds one of the paths, parents before children, in first-seen order."""
    dirs = []
    for path in paths:
        parts = path.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folder = "/".join(parts[:i])
            if folder not in dirs:
                dirs.append(folder)
    return dirs


def dir_info(name):
    info = zipfile.ZipInfo(name, date_time=ZIP_EPOCH)
    info.create_system = UNIX_CREATOR
    info.external_attr = ((S_IFDIR | 0o755) << 16) | MSDOS_DIRECTORY
    return info


def file_info(name, executable, compress=True):
    info = zipfile.ZipInfo(name, date_time=ZIP_EPOCH)
    info.create_system = UNIX_CREATOR
    info.external_attr = (S_IFREG | (0o755 if executable else 0o644)) << 16
    info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    return info


def build_package(out, version="1.0.0", platform=None, top=None, version_txt=True, metadata=True,
                  python_size=MIN_INTERPRETER_SIZE + 1, python_exe=None, filler_mb=0, server="standin"):
    """Writes the package zip to out and gives its path."""
    platform = platform or default_platform()
    if platform not in PLATFORMS:
        raise ValueError(f"unknown platform {platform!r}; expected one of {', '.join(PLATFORMS)}")
    if python_exe and not platform.startswith("windows-"):
        raise ValueError("--python-exe is for windows-* packages only")
    top = (top or f"Sivra-{platform}").strip("/")
    if not top or "/" in top:
        raise ValueError(f"top folder must be one non-empty name, got {top!r}")
    files = package_files(version, platform, version_txt, metadata, python_size, python_exe, filler_mb, server)
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(dir_info(top + "/"), b"")
        for folder in directories_of(path for path, _, _ in files):
            archive.writestr(dir_info(f"{top}/{folder}/"), b"")
        for path, data, executable in files:
            # Filler does not compress: stored, the package builds in a moment.
            archive.writestr(file_info(f"{top}/{path}", executable, compress=not path.startswith("packages/filler/")), data)
    return out


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Write a Sivra portable package zip around the stand-in server.",
        epilog="For windows-amd64 the runtime/python.exe is the program given with --python-exe, else "
               "a placeholder file of at least 1024 bytes that cannot run and only gives the package "
               "the layout the shell expects.")
    parser.add_argument("--out", required=True, help="path of the zip to write")
    parser.add_argument("--version", default="1.0.0", help="Sivra version the package carries (default 1.0.0)")
    parser.add_argument("--platform", choices=PLATFORMS, default=default_platform(),
                        help="target platform (default: %(default)s)")
    parser.add_argument("--top", help="name of the one top folder (default Sivra-<platform>)")
    parser.add_argument("--no-version-txt", action="store_true", help="leave VERSION.txt out")
    parser.add_argument("--no-metadata", action="store_true", help="leave the dist-info METADATA out")
    parser.add_argument("--python-size", type=int, default=MIN_INTERPRETER_SIZE + 1,
                        help="minimum size in bytes of the interpreter file (default %(default)s; "
                             "below 1024 makes a package the shell rejects)")
    parser.add_argument("--python-exe", help="windows-amd64 only: the program to carry as runtime/python.exe")
    parser.add_argument("--server", choices=sorted(SERVERS), default="standin",
                        help="the server launch.py starts: the stand-in (default) or the distribution's notebook "
                             "server (python3-notebook, Linux only)")
    parser.add_argument("--filler-mb", type=int, default=0,
                        help="add this many MB of files the server never reads, in 16 KiB pieces, so that "
                             "unpacking takes long enough to watch its progress (default 0)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    if args.python_size < 0:
        print("make_portable.py: --python-size must not be negative", file=sys.stderr)
        return 2
    try:
        out = build_package(args.out, version=args.version, platform=args.platform, top=args.top,
                            version_txt=not args.no_version_txt, metadata=not args.no_metadata,
                            python_size=args.python_size, python_exe=args.python_exe, filler_mb=args.filler_mb,
                            server=args.server)
    except (OSError, ValueError) as e:
        print(f"make_portable.py: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
