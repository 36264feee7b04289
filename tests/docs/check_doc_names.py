#!/usr/bin/env python3
"""Every file, folder and code name that the docs write in backticks must exist in the tree.

    check_doc_names.py [<source tree>]     (default: the tree this script lives in)

Read: README.md and docs/*.md; inside them only inline code spans (`...`), never fenced blocks.
A miss is printed as "<doc>:<line>: <what is missing>" and the run fails.

What a span is taken for, in this order, once a call's "(...)" or a template's "<...>" at its
end is left off (base::go(fn) is base::go, Result<T> is Result):

- Neither (not checked): a span with a blank (command lines, declarations, "a | b"), a quote,
  a placeholder or expansion (<name>, $VAR, %q), a backslash (Windows paths, registry keys),
  "://" (addresses), or one of = { [ @ , | ; ! ? & + ^ (JSON, options, keys such as Ctrl+,);
  a span that starts with "-" or "/" (options; system paths and URL paths such as /proc/net/tcp
  or /shell/runtime.js) or with a digit (numbers, sizes, modes).
- A path: a span with "/" whose first part is the name of a folder of the tree (src, tests,
  app, core, gtk, e2e, ...); so "text/javascript" and "share/icons/..." are neither, and so is
  anything under build/, which the tree does not hold. It must be a file or folder at the
  tree's root, beside the doc, or below src/, src/desktop/, src/shell/, src/shell/include/ or
  src/base/include/, or the end of a path in the tree ("e2e/pages"). A unit may be named
  without its extension ("app/boot" for boot.h and boot.cpp); "*" matches within a part
  ("system/sleep_inhibitor_*").
- A test: Suite.Name, both capitalised, "…" or "*" at the end for any ending
  (LocalBoot.APortTheSystemRefuses…, PageSecret.*). It must be a TEST, TEST_F or TEST_P of the
  code, or appear as written there (an identifier such as an AppUserModelID).
- A file name or key: any other span with a dot (boot.cpp, server.log, error.port_in_use,
  main.App.GetSettings, org.freedesktop.ScreenSaver). It must be the name of a file in the tree
  ("*" as a wildcard), or appear as written in the code, as what the program makes, reads or
  sends does (a data home file, a catalogue key, a bus name); a trailing "*" matches any ending
  ("exit.*").
- A name: a C++ or script identifier, "::"-qualified or not (App::bootFailureMu_, SIVRA_HOME,
  WS_POPUP, gtk_main, _posix). Every part must be a word of the code: as it is, with a trailing
  "*" as any ending (WEBKIT_INSPECTOR_*), with a leading "_" as the end of a word or of a file's
  name; an engine's or system's name also as the code spells it: with Windows' "W" at its end,
  after a prefix and "_" (put_AllowExternalDrop, a COREWEBVIEW2_..._OPERATION_CANCELED
  enumerator, webkit_web_view_evaluate_javascript for evaluate_javascript), or a GLib type by
  its functions (GtkEventBox: gtk_event_box_new). The words of a qualified name are checked one
  by one, not as members of each other.
- Anything else is neither.

"The code" is every text file below src/, tests/ (node_modules left out), scripts/, tools/,
bench/, cmake/, assets/, resources/ and .ci/, and the top-level CMake files, without Markdown
and without comments (roughly: "//" after a blank or at a line's start, /* ... */ in C++ and
scripts, lines opening with "#" in scripts and CMake files), so that a word of the prose there
counts for no name. This file is left out. A name the code does not use (a system's switch, a
library's function the code never calls) is written without backticks.
"""
from __future__ import annotations

import fnmatch
import os
import re
import sys
from pathlib import Path

CODE_ROOTS = ["src", "tests", "scripts", "tools", "bench", "cmake", "assets", "resources", ".ci"]
CODE_FILES = ["CMakeLists.txt", "CMakePresets.json", ".gitattributes"]
SKIPPED_DIRS = {"node_modules", ".git", "build", "__pycache__"}
PATH_BASES = ["", "src", "src/desktop", "src/shell", "src/shell/include", "src/base/include"]
NEITHER = re.compile(r"""\s|["'<>$%\\=\{\[@,|;!?&+^]|://""")
SPAN = re.compile(r"(`+)(.+?)\1")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*\*?")
TEST_NAME = re.compile(r"[A-Z][A-Za-z0-9]*\.([A-Z][A-Za-z0-9]*…?|\*)")
MAX_CODE_FILE = 2_000_000


class Tree:
    def __init__(self, root: Path):
        self.root = root
        own = Path(__file__).resolve()
        self.files: list[str] = []  # relative paths, "/"-separated
        self.dirs: set[str] = set()
        for base, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not (base == str(root) and d.startswith("build"))]
            rel = os.path.relpath(base, root).replace(os.sep, "/")
            rel = "" if rel == "." else rel
            if rel:
                self.dirs.add(rel)
            for name in names:
                self.files.append(f"{rel}/{name}" if rel else name)
        self.dir_names = {d.rsplit("/", 1)[-1] for d in self.dirs}
        self.base_names = {f.rsplit("/", 1)[-1] for f in self.files}
        # Each file and folder as it is and without its extension, and every ending of those.
        self.forms = set(self.dirs)
        for rel in self.files:
            self.forms.add(rel)
            name = rel.rsplit("/", 1)[-1]
            if "." in name.lstrip("."):
                self.forms.add(rel[: rel.rindex(".")])
        self.tails = set()
        for form in self.forms:
            parts = form.split("/")
            self.tails.update("/".join(parts[i:]) for i in range(1, len(parts)))
        texts = []
        for rel in self.files:
            top = rel.split("/", 1)[0]
            if not (top in CODE_ROOTS or rel in CODE_FILES) or rel.endswith(".md"):
                continue
            path = root / rel
            if path.resolve() == own:
                continue
            try:
                if path.stat().st_size > MAX_CODE_FILE:
                    continue
                texts.append(without_comments(rel, path.read_text(encoding="utf-8", errors="ignore")))
            except OSError:
                continue
        self.code = "\n".join(texts)
        self.words = set(WORD.findall(self.code))

    def path_exists(self, span: str, doc_dir: str) -> bool:
        wanted = span.rstrip("/")
        candidates = {f"{b}/{wanted}" if b else wanted for b in PATH_BASES + [doc_dir]}
        if "*" not in wanted:
            return bool(candidates & self.forms) or wanted in self.tails
        return any(fnmatch.fnmatchcase(form, c) for form in self.forms for c in candidates | {"*/" + wanted})

    def file_name_known(self, span: str) -> bool:
        if "*" in span and not span.endswith("*"):
            return any(fnmatch.fnmatchcase(name, span) for name in self.base_names)
        if span.endswith("*"):
            return span[:-1] in self.code
        return span in self.base_names or span in self.code

    def test_known(self, suite: str, case: str) -> bool:
        ending = r"\w*" if case.endswith("*") else r"\s*\)"
        pattern = r"\bTEST(_F|_P)?\(\s*" + re.escape(suite) + r"\s*,\s*" + re.escape(case.rstrip("*")) + ending
        return re.search(pattern, self.code) is not None

    def word_known(self, part: str) -> bool:
        if part.endswith("*"):
            return any(w.startswith(part[:-1]) for w in self.words)
        if part.startswith("_"):
            return any(w.endswith(part) for w in self.words) or any(n.split(".")[0].endswith(part) for n in self.base_names)
        if part in self.words or part + "W" in self.words:
            return True
        # An engine's or system's name as this code spells it: a COM property behind its
        # accessor (put_AllowExternalDrop), an enumerator behind its type's prefix
        # (..._OPERATION_CANCELED), a GLib type by its functions (GtkEventBox: gtk_event_box_new).
        if any(w.endswith("_" + part) for w in self.words):
            return True
        if "_" in part or part.islower() or part.isupper():
            return False
        snake = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", part).lower()
        return "_" in snake and any(w.lower().startswith(snake) for w in self.words)

    def name_known(self, span: str) -> bool:
        return all(self.word_known(part.lstrip("~")) for part in span.split("::"))


def without_comments(rel: str, text: str) -> str:
    """The text without its comments, so that a word of the prose there is no name of the code.
    Rough, and on the safe side: "//" after a blank or at a line's start (never the "//" of an
    address in a string), and whole lines opening with "#" in scripts and CMake files."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S) if rel.endswith((".h", ".cpp", ".js", ".mjs", ".rc")) else text
    text = re.sub(r"(^|\s)//.*", r"\1", text, flags=re.M)
    if not rel.endswith((".h", ".cpp", ".js", ".mjs", ".rc", ".html")):
        text = re.sub(r"^\s*#(?!!).*", "", text, flags=re.M)
    return text


def strip_ending(span: str) -> str:
    """Leaves off a call's "(...)" or a template's "<...>" at the end of a name."""
    for opening, closing in (("(", ")"), ("<", ">")):
        if span.endswith(closing) and opening in span:
            span = span[: span.index(opening)]
    return span


def check_span(tree: Tree, span: str, doc_dir: str) -> str | None:
    """The miss a span names, or None when it exists or is no path or name."""
    name = strip_ending(span)
    if not name or name[0] in "-/" or name[0].isdigit() or NEITHER.search(name):
        return None
    if "/" in name:
        first = name.split("/", 1)[0]
        if first not in tree.dir_names or first in (".", ".."):
            return None
        return None if tree.path_exists(name, doc_dir) else f"no file or folder '{span}' in the tree"
    if TEST_NAME.fullmatch(name):
        suite, case = name.replace("…", "*").split(".")
        if tree.test_known(suite, case) or name in tree.code:
            return None
        return f"no test '{span}' in the tests"
    if "." in name.strip("."):
        return None if tree.file_name_known(name) else f"no file '{span}' in the tree, and the code never writes it"
    if NAME.fullmatch(name):
        return None if tree.name_known(name) else f"no '{span}' in the code"
    return None


def spans(text: str):
    """(line number, span) for every inline code span outside fenced blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for match in SPAN.finditer(line):
            yield number, match.group(2).strip()


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]).resolve()
    tree = Tree(root)
    docs = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    misses = 0
    for doc in docs:
        rel = doc.relative_to(root).as_posix()
        doc_dir = os.path.dirname(rel)
        for number, span in spans(doc.read_text(encoding="utf-8")):
            miss = check_span(tree, span, doc_dir)
            if miss:
                print(f"{rel}:{number}: {miss}")
                misses += 1
    if misses:
        print(f"{misses} names in the docs that the tree does not hold: rename them in the docs, "
              "or write what is no path or code name without backticks", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
