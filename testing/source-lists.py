#!/usr/bin/env python3
"""Fails when a source file of the tree is in no target's list of the build,
or a file that a list names does not exist.

The build names the sources of each target one by one in the CMakeLists.txt
files, so a file added or moved is a visible change of the build. This check
reads every CMakeLists.txt of the tree (comments aside) and collects each word
ending in .c, .cc, .cpp or .java, resolved against the folder of its
CMakeLists.txt (a leading ${CMAKE_CURRENT_SOURCE_DIR}/ is that folder, a
leading ${CMAKE_SOURCE_DIR}/ or ${LUMIDOR_SOURCE_ROOT}/ the tree's root);
words with any other variable in them are not paths and are left out. Those
files are compared with the tree's own: the files git knows of (tracked, or
new and not ignored) in a git checkout, else every file below the root (build
trees and hidden folders aside).

The test fails (exit status 1) when a source of the tree is listed nowhere or
a listed file is missing; each such file is printed on a line of its own.

Usage: source-lists.py [ROOT]
  ROOT defaults to the folder above this script's folder.
"""
import os
import re
import subprocess
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".java")
ROOT_VARS = ("${CMAKE_SOURCE_DIR}/", "${LUMIDOR_SOURCE_ROOT}/")
HERE_VARS = ("${CMAKE_CURRENT_SOURCE_DIR}/", "${CMAKE_CURRENT_LIST_DIR}/")
# A quoted argument, or a run of characters that is neither space nor
# parenthesis nor quote nor the start of a comment.
TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|(#[^\n]*)|([^\s()"#]+)')


def is_build_tree(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def tree_files(root):
    """The tree's files, relative to root, with / as separator."""
    try:
        out = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode("utf-8")
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], check=True,
                             capture_output=True).stdout.decode("utf-8").strip()
    except (OSError, subprocess.CalledProcessError):
        out, top = None, None
    if out is not None and os.path.realpath(top) == os.path.realpath(root):
        # A file deleted in the work tree but still in the index is gone.
        return sorted({p for p in out.split("\0")
                       if p and os.path.isfile(os.path.join(root, p))})
    files = []
    for d, dirs, names in os.walk(root):
        dirs[:] = sorted(x for x in dirs if not x.startswith(".")
                         and not is_build_tree(os.path.join(d, x)))
        for name in names:
            files.append(os.path.relpath(os.path.join(d, name), root).replace(os.sep, "/"))
    return sorted(files)


def listed_files(root, cmake_lists):
    """Maps each file that a CMakeLists.txt names to the lists naming it."""
    listed = {}
    for cm in cmake_lists:
        folder = os.path.dirname(cm)
        with open(os.path.join(root, cm), encoding="utf-8") as f:
            text = f.read()
        for m in TOKEN.finditer(text):
            if m.group(2) is not None:
                continue  # a comment
            word = m.group(1) if m.group(1) is not None else m.group(3)
            if not word.endswith(SUFFIXES):
                continue
            base = folder
            for v in ROOT_VARS:
                if word.startswith(v):
                    word, base = word[len(v):], ""
            for v in HERE_VARS:
                if word.startswith(v):
                    word = word[len(v):]
            if "${" in word or os.path.isabs(word):
                continue
            path = os.path.normpath(os.path.join(base, word)).replace(os.sep, "/")
            listed.setdefault(path, set()).add(cm)
    return listed


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                           else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    files = tree_files(root)
    cmake_lists = [p for p in files if os.path.basename(p) == "CMakeLists.txt"]
    listed = listed_files(root, cmake_lists)
    sources = [p for p in files if p.endswith(SUFFIXES)]
    unlisted = [p for p in sources if p not in listed]
    missing = sorted(p for p in listed if not os.path.isfile(os.path.join(root, p)))
    for p in unlisted:
        print(f"not in any list of the build: {p}")
    for p in missing:
        print(f"listed but missing: {p} (in {', '.join(sorted(listed[p]))})")
    print(f"{len(sources)} sources, {len(listed)} listed, "
          f"{len(unlisted)} unlisted, {len(missing)} missing")
    return 1 if unlisted or missing else 0


if __name__ == "__main__":
    sys.exit(main())
