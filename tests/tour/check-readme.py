#!/usr/bin/env python3
"""Runs the tour with a built talvo-grid and compares its output with README.

README shows the tour's output in pieces, each a fenced block right after a
line "<!-- tour -->" holding one or more whole steps (from its "== N. ..."
heading on), in any order; together they must show every step once, each as
the tour prints it. What varies from run to run (digests, key IDs, keys,
signing times, the mirror's port, transfer rates, the build folder) is masked
on both sides; blank lines do not count.

usage: check-readme.py [--update] README TOUR_SCRIPT GRID_PROGRAM
With --update, README's blocks are written anew from the tour's output.
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile

MASKS = [
    (re.compile(r"\b[0-9a-f]{64}\b"), "<sha256>"),
    (re.compile(r"\b[0-9A-F]{16}\b"), "<key id>"),
    (re.compile(r"\bRW[A-Za-z0-9+/]{50,}={0,2}"), "<public key>"),
    (re.compile(r"timestamp:\d+"), "timestamp:<time>"),
    (re.compile(r"\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z"), "<time>"),
    (re.compile(r"\b127\.0\.0\.1:\d+"), "127.0.0.1:<port>"),
    (re.compile(r"\b[\d.]+ [kMG]?B/s, in \d+ s\b"), "<rate>"),
]


def normalise(lines, build_src=None):
    out = []
    for line in lines:
        if build_src:
            line = line.replace(build_src + "/", "build/src/")
        for pattern, mask in MASKS:
            line = pattern.sub(mask, line)
        line = line.rstrip()
        if line:
            out.append(line)
    return out


def readme_blocks(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    shown, count, i = [], 0, 0
    while i < len(lines):
        if lines[i].strip() == "<!-- tour -->":
            i += 1
            if i >= len(lines) or not lines[i].startswith("```"):
                sys.exit(f"{path}:{i + 1}: a tour block must follow <!-- tour --> directly")
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                shown.append(lines[i])
                i += 1
            count += 1
        i += 1
    if count == 0:
        sys.exit(f"{path}: no <!-- tour --> block")
    return shown


def steps(lines, where):
    """The lines by step, keyed by heading."""
    by_step, heading = {}, None
    for line in lines:
        if line.startswith("== "):
            heading = line
            if heading in by_step:
                sys.exit(f"{where}: step shown twice: {heading}")
            by_step[heading] = []
        elif heading is None:
            sys.exit(f"{where}: lines before the first step: {line}")
        else:
            by_step[heading].append(line)
    return by_step


def update(path, real):
    """Writes each README block anew with the real lines of the steps it shows."""
    raw, heading = {}, None
    for line in real:
        if line.startswith("== "):
            heading = line
            raw[heading] = [line]
        elif heading:
            raw[heading].append(line)
    lines = open(path, encoding="utf-8").read().splitlines()
    out, i = [], 0
    while i < len(lines):
        out.append(lines[i])
        if lines[i].strip() == "<!-- tour -->":
            out.append(lines[i + 1])
            i += 2
            shown = []
            while not lines[i].startswith("```"):
                if lines[i].startswith("== "):
                    shown.append(lines[i])
                i += 1
            body = "\n\n".join("\n".join(raw.get(h, [h])).strip("\n") for h in shown)
            out.extend(body.split("\n"))
            out.append(lines[i])
        i += 1
    open(path, "w", encoding="utf-8").write("\n".join(out) + "\n")


def main():
    args = sys.argv[1:]
    write = args[:1] == ["--update"]
    if write:
        args = args[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    readme, tour, grid = args
    tour, grid = os.path.abspath(tour), os.path.abspath(grid)
    with tempfile.TemporaryDirectory() as scratch:
        # The demonstration's display must not matter.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([tour, grid, os.path.join(scratch, "sample")], cwd=scratch, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        real = run.stdout.splitlines()
    if run.returncode != 0:
        print("\n".join(real))
        sys.exit(f"the tour ended with status {run.returncode}")
    if write:
        update(readme, [line.replace(os.path.dirname(grid) + "/", "build/src/") for line in real])
    expected = steps(normalise(readme_blocks(readme)), "README.md")
    actual = steps(normalise(real, os.path.dirname(grid)), "the tour's output")
    failed = False
    for heading in sorted(set(expected) | set(actual), key=lambda h: list(actual).index(h) if h in actual else 0):
        if heading not in expected:
            print(f"README does not show the step {heading}")
        elif heading not in actual:
            print(f"the tour has no step {heading}")
        elif expected[heading] != actual[heading]:
            print(f"{heading} prints otherwise than README shows:")
            sys.stdout.writelines(difflib.unified_diff([l + "\n" for l in expected[heading]],
                                                       [l + "\n" for l in actual[heading]],
                                                       "README.md", "the tour's output", lineterm="\n"))
        else:
            continue
        failed = True
    if failed:
        sys.exit("README's tour is not what the tour prints")
    print(f"README shows each of the tour's {len(actual)} steps as it prints them")


if __name__ == "__main__":
    main()
