#!/usr/bin/env python3
"""Checks that every source of a build compiles on its own, as a build without groups or
precompiled headers compiles it (a packager's plain `cmake -S . -B b`).

A unity build compiles sources in groups and a precompiled header puts the standard headers in
front of each: a source that uses a name it never includes compiles there and fails alone. Each
source is checked with the build's own command (compile_commands.json), without the precompiled
header and with -fsyntax-only: the compiler parses and checks it but writes no code, about a
third of a full compile. A source whose text, whose project headers and whose command are as they
were when it last passed is not checked again: the passes are kept in the user's cache folder
($XDG_CACHE_HOME or ~/.cache, veldmix/compile_alone.passed) by their place in the tree, and the
command with the tree's and the build's folders taken out, so a fresh clone or build folder
anywhere on the same machine checks only what changed since the last run.

The checks run niced, filling the time the tests beside them leave; once the file named by
--unniced-after exists, the checks still to come run at the caller's own priority (test.sh makes it
when the timing-sensitive tests are over: the rest then takes its fair share of a busy machine
instead of waiting for one that is idle).

    scripts/compile_alone.py BUILD [--jobs N] [--unniced-after FILE]

Exits 1 naming each source that does not compile alone, with the compiler's message.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PROJECT_INCLUDE = re.compile(rb'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Folders a quoted include is looked up in after the including file's own (the tests add tests/).
INCLUDE_ROOTS = [ROOT, ROOT / "tests"]


def grouped_sources(entry):
    """The sources one compile command compiles: a unity group's included files, or its own."""
    path = pathlib.Path(entry["file"])
    if "/Unity/unity_" in entry["file"]:
        return [pathlib.Path(p.decode()) for p in PROJECT_INCLUDE.findall(path.read_bytes())]
    return [path]


def alone_command(command, source):
    """The build's command for SOURCE with syntax checking only and no precompiled header."""
    words = shlex.split(command)
    out = []
    i = 0
    while i < len(words):
        word = words[i]
        if word in ("-o", "-include"):  # the object, and the precompiled header's stand-in
            i += 2
            continue
        if word == "-Winvalid-pch":
            i += 1
            continue
        if word == "-c":
            out += ["-fsyntax-only", str(source)]
            i += 2
            continue
        out.append(word)
        i += 1
    return out


def project_header(name, including):
    for folder in [including.parent] + INCLUDE_ROOTS:
        candidate = folder / name.decode()
        if candidate.is_file():
            return candidate.resolve()
    return None  # a system header in quotes


def place(path, build):
    """The path as a key: within the tree or the build folder, without where either lies."""
    for folder, name in ((build, "<build>"), (ROOT, "<tree>")):
        if path.is_relative_to(folder):
            return f"{name}/{path.relative_to(folder)}"
    return str(path)


def fingerprint(source, command, texts, build):
    """A hash of the command, the source and every project header it reaches, the same for any
    clone and build folder holding the same text."""
    words = " ".join(command).replace(str(build), "<build>").replace(str(ROOT), "<tree>")
    digest = hashlib.sha1(words.encode())
    seen = set()
    pending = [source]
    while pending:
        path = pending.pop()
        if path in seen:
            continue
        seen.add(path)
        if path not in texts:
            texts[path] = path.read_bytes()
        digest.update(place(path, build).encode() + b"\0" + texts[path])
        for name in PROJECT_INCLUDE.findall(texts[path]):
            header = project_header(name, path)
            if header:
                pending.append(header)
    return digest.hexdigest()


def read_passes(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return {}


def write_passes(path, passed, checked):
    """This run's passes and failures over the file as it is now: other clones' runs share it."""
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        merged = read_passes(path)
        for name in checked:
            merged.pop(name, None)
        merged.update({name: k for name, k in passed.items() if name in checked})
        temporary = path.with_name(f"{path.name}.{os.getpid()}")
        temporary.write_text(json.dumps(merged, indent=0, sort_keys=True))
        os.replace(temporary, path)
    except OSError as error:  # a read-only home checks everything next time
        print(f"compile_alone: the passes could not be kept: {error}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--unniced-after", type=pathlib.Path)
    args = parser.parse_args()
    build = args.build.resolve()
    commands = build / "compile_commands.json"
    if not commands.is_file():
        print(f"compile_alone: no {commands} (a Makefile or Ninja generator writes it)", file=sys.stderr)
        return 1
    entries = json.loads(commands.read_text())

    grouped = any("/Unity/unity_" in e["file"] or "cmake_pch" in e["command"] for e in entries)
    if not grouped:
        print("compile_alone: no unity groups or precompiled headers: the build compiled each source alone")
        return 0

    checks = {}
    for entry in entries:
        if entry["file"].endswith("cmake_pch.hxx.cxx") or entry["file"].endswith(".c"):
            continue
        for source in grouped_sources(entry):
            source = source.resolve()
            if source.is_relative_to(build) or source in checks:
                continue
            checks[source] = (entry["directory"], alone_command(entry["command"], source))

    cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "veldmix"
    passed_file = cache / "compile_alone.passed"
    passed = read_passes(passed_file)
    texts = {}
    keys = {source: fingerprint(source, command, texts, build) for source, (_, command) in checks.items()}
    names = {source: place(source, build) for source in checks}
    due = [source for source in checks if passed.get(names[source]) != keys[source]]

    def check(source):
        directory, command = checks[source]
        niced = not (args.unniced_after and args.unniced_after.exists())
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                                preexec_fn=(lambda: os.nice(19)) if niced else None)
        return source, result

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for source, result in pool.map(check, due):
            if result.returncode == 0:
                passed[names[source]] = keys[source]
            else:
                failed.append(source)
                passed.pop(names[source], None)
                print(f"{source.relative_to(ROOT)} does not compile on its own:\n{result.stderr}",
                      file=sys.stderr)
    write_passes(passed_file, passed, set(names.values()))
    print(f"compile_alone: {len(checks)} sources, {len(due)} checked, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
