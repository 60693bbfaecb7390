"""The tree's C and C++ files and the project includes between them, shared by
the tree checks (include-graph.py, unused-includes.py).

Every C and C++ source and header below the root is read, build trees and
hidden folders aside. An include is resolved as the compiler would find it:
beside the including file first, else the one file of the tree whose path
ends with the included name (when several do, those of the including file's
own top folder win). An include that resolves to no file of the tree (a
system or third-party header, a file the build generates) is not a project
include.
"""
import os
import re

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")


def is_build_tree(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def source_files(root):
    """The tree's sources and headers, relative to root, with / as separator."""
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if top.startswith(".") or not os.path.isdir(full) or top.startswith("build") or is_build_tree(full):
            continue
        for d, dirs, files in os.walk(full):
            dirs[:] = sorted(x for x in dirs if not x.startswith(".") and not is_build_tree(os.path.join(d, x)))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(d, name), root).replace(os.sep, "/")


def suffix_index(files):
    """Each trailing part of a path (a/b/c.h, b/c.h, c.h) with the files that end with it."""
    by_suffix = {}
    for f in files:
        comps = f.split("/")
        for i in range(len(comps)):
            by_suffix.setdefault("/".join(comps[i:]), []).append(f)
    return by_suffix


def resolve(including, name, files, by_suffix):
    """The files of the tree an include of `name` in `including` may reach."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name)).replace(os.sep, "/")
    if beside in files:
        return [beside]
    found = by_suffix.get(os.path.normpath(name).replace(os.sep, "/"), [])
    own = [f for f in found if f.split("/")[0] == including.split("/")[0]]
    return own or found


class Tree:
    """The files of the tree with their texts and their includes."""

    def __init__(self, root):
        self.root = root
        self.files = sorted(source_files(root))
        self.file_set = set(self.files)
        self.by_suffix = suffix_index(self.files)
        self.texts = {}
        for f in self.files:
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
                self.texts[f] = text.read()

    def includes(self, f):
        """(line number, line, included name, files of the tree it resolves to)
        for each #include of f; the list is empty for a system include."""
        out = []
        for number, line in enumerate(self.texts[f].splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
                name = m.group(1) or m.group(2)
                out.append((number, line, name, resolve(f, name, self.file_set, self.by_suffix)))
        return out
