#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into <target>/seeds (run again after a change).

The seeds are real shapes: a settings file as the program writes it, VERSION.txt and METADATA
text, a small real portable package, archives that try to write outside their folder, addresses
and bridge messages as pages send them. Byte-for-byte reproducible."""
import io
import json
import pathlib
import sys
import tempfile
import warnings
import zipfile

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent.parent / "tools"))
import make_portable  # noqa: E402

FIXED_TIME = (1980, 1, 1, 0, 0, 0)
# duplicate.zip holds one name twice on purpose.
warnings.filterwarnings("ignore", "Duplicate name")


def write(target, name, data):
    folder = here / target / "seeds"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def archive(entries):
    """A zip of (name, content, kind) entries; kind is "file", "dir", "link" or "stored"."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content, kind in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.create_system = 3
            info.external_attr = {"dir": 0o040755, "link": 0o120777}.get(kind, 0o100644) << 16
            info.compress_type = zipfile.ZIP_STORED if kind in ("stored", "link", "dir") else zipfile.ZIP_DEFLATED
            z.writestr(info, content)
    return out.getvalue()


def settings():
    write("settings", "written.json", '{\n  "locale": "en",\n  "autostart": true,\n  "minimizeToTray": true,\n'
                                      '  "preventSleep": false,\n  "port": 8088\n}')
    write("settings", "mixed-case.json", '{"Locale":"zh-CN","AUTOSTART":1,"minimizeToTray":null,"port":"9000",'
                                         '"port":65535,"extra":{"nested":[1,2.5e3,"\\u00e9"]}}')
    write("settings", "not-object.json", '[true, "en", 8088]')
    write("settings", "invalid-utf8.json", b'{"locale":"fr","unknown":"\xff\xfe","preventSleep":true}')


def versions():
    write("version", "VERSION.txt", "platform=linux-amd64\npython=3.12.7\npbs_tag=20241016\nsivra_version=1.10.2\n")
    write("version", "METADATA", "Metadata-Version: 2.1\nName: sivra\nVersion: 2.0.0rc1\nSummary: x\n")
    write("version", "compare.txt", "1.2.10\n1.2.9.0")
    write("version", "overflow.txt", "99999999999999999999.1\n-1..x.007")


def zips():
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "package.zip"
        make_portable.build_package(str(path), version="1.2.3", platform="linux-amd64")
        package = path.read_bytes()
    bad = [
        ("package.zip", package),
        ("traversal.zip", archive([("t/", b"", "dir"), ("t/../../x", b"out", "file"), ("t/a/../../../y", b"out", "file")])),
        ("backslash.zip", archive([("t\\..\\..\\x", b"out", "file"), ("t/C:/x", b"v", "file"), ("/t/abs", b"a", "file")])),
        ("link-out.zip", archive([("t/l", b"../../x", "link"), ("t/l/f", b"through", "file"), ("t/abs", b"/etc", "link")])),
        ("link-in.zip", archive([("t/d/", b"", "dir"), ("t/d/f", b"x" * 300, "file"), ("t/l", b"d/f", "link"),
                                 ("t/VERSION.txt", b"sivra_version=3.1\n", "stored")])),
        ("duplicate.zip", archive([("t/a", b"first", "file"), ("t/a/", b"", "dir"), ("t/a", b"second", "stored")])),
    ]
    for name, data in bad:
        write("zip", name, data)
        write("unpack", name, data)


def urls():
    for i, text in enumerate([
        "https://example.com/path?q=1#frag",
        "HTTP://User:pw@Example.COM:8080/a%20b/c?x=%41",
        "mailto:someone@example.com?subject=Hi%20there",
        "http://evil.com\\@good.com/",
        "http://[::1]:65536/",
        "javascript:alert(1)",
        "//host/only?x#y",
        "desktop:open-url:https%3A%2F%2Fexample.com%2F",
    ]):
        write("url", f"url-{i}.txt", text)
    for i, text in enumerate([
        "sivra://app/index.html\nhttp://127.0.0.1:8088/",
        "http://127.0.0.1:8088/dashboard\nhttp://127.0.0.1:8088/",
        "http://localhost:80/\nhttp://LOCALHOST/",
        "http://a@sivra.app@127.0.0.1:8088/\nhttp://127.0.0.1:8088",
        "https://[::1]/x\nhttps://[::1]:443",
        "about:blank\n",
    ]):
        write("origin", f"origin-{i}.txt", text)


def bridge():
    messages = [
        {"kind": "call", "id": 1, "name": "main.App.GetSettings", "args": []},
        {"kind": "call", "id": 9223372036854775807, "name": "main.App.SaveSettings",
         "args": [{"locale": "en", "port": 8088}]},
        {"kind": "emit", "name": "desktop:open-url:https%3A%2F%2Fexample.com", "data": {"a": [1, None, "\u00e9"]}},
        {"kind": "drag"},
        {"kind": "titlebar-dblclick", "extra": True},
        {"kind": "ready"},
    ]
    for i, message in enumerate(messages):
        write("bridge", f"message-{i}.json", json.dumps(message, ensure_ascii=False))
    write("bridge", "bad-id.json", '{"kind":"call","id":1.5,"name":"x","args":{}}')


settings()
versions()
zips()
urls()
bridge()
