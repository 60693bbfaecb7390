#!/usr/bin/env python3
"""Lists the folder graph of the whole source tree and fails on a wrong arrow.

Every C and C++ source and header of the tree is read (build trees and hidden
folders aside). An include is resolved as the compiler would find it: beside
the including file first, else the one file of the tree whose path ends with
the included name (when several do, those of the including file's own top
folder win). Each resolved include is an arrow from the folder of the
including file to the folder of the included one.

Folders are seen at two levels:
  - a part of a top folder: platform/src/<x>, platform/include, policy-engine/x509,
    signature-library/src, signer-app, certstore...  (the first two path
    components, three below a src folder);
  - a top folder: platform, policy-engine, signature-library, http-download,
    signer-app, certstore, testing, bench, fuzz. The tests of a top folder,
    <top>/tests, stand on their own at this level: they sit above what they
    test and may reach anything.

The build's link graph (a file that CMake writes, given with --links) adds an
arrow from the folder of each of our targets to the folder of each target of
ours that it links, and from the target's folder to each include directory
of another top folder that it declares. A target stands where its sources
are (a test program in <top>/tests, though CMake defines it in <top>/).

The test fails (exit status 1) when
  - the parts of one top folder include each other in a cycle;
  - the top folders depend on each other in a cycle;
  - anything of platform/ (its tests aside) depends on a folder outside it:
    the platform layer stands under everything else and uses nothing of ours.
The graph is printed one arrow a line with the files (or targets) behind it.

Usage: include-graph.py [--links FILE] [--within TOP] [ROOT]
  ROOT defaults to the folder above this script's folder. --within TOP checks
  only the parts of that top folder (no link graph, no top-level rules).
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
BOTTOM = "platform"


def is_build_tree(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def source_files(root):
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if top.startswith(".") or not os.path.isdir(full) or top.startswith("build") or is_build_tree(full):
            continue
        for d, dirs, files in os.walk(full):
            dirs[:] = sorted(x for x in dirs if not x.startswith(".") and not is_build_tree(os.path.join(d, x)))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(d, name), root).replace(os.sep, "/")


def part_of(path):
    """The part of a top folder that a file or folder (relative to the root) belongs to."""
    comps = path.split("/")
    if len(comps) >= 3 and comps[1] == "src":
        return "/".join(comps[:3])
    return "/".join(comps[:2])


def part_of_file(path):
    return part_of(os.path.dirname(path)) if "/" in path else "."


def top_of(node):
    """The top-level node of a part: its top folder, or <top>/tests for tests."""
    comps = node.split("/")
    if len(comps) >= 2 and comps[1] == "tests":
        return "/".join(comps[:2])
    return comps[0]


def is_platform(node):
    return top_of(node) == BOTTOM


def resolve(including, name, files, by_suffix):
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name)).replace(os.sep, "/")
    if beside in files:
        return [beside]
    found = by_suffix.get(os.path.normpath(name).replace(os.sep, "/"), [])
    own = [f for f in found if f.split("/")[0] == including.split("/")[0]]
    return own or found


def include_edges(root):
    files = set(source_files(root))
    by_suffix = {}
    for f in files:
        comps = f.split("/")
        for i in range(len(comps)):
            by_suffix.setdefault("/".join(comps[i:]), []).append(f)
    edges = {}  # (from part, to part) -> set of files
    for f in sorted(files):
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for line in text:
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1) or m.group(2)
                for target in resolve(f, name, files, by_suffix):
                    a, b = part_of_file(f), part_of_file(target)
                    if a != b:
                        edges.setdefault((a, b), set()).add(f)
    return edges


def link_edges(root, links_file):
    """Arrows between top folders from the build's link graph: lines of a
    target, its CMake folder, its sources, the libraries it links and the
    include directories it declares (lists separated by ';')."""
    rows = []
    with open(links_file, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 5:
                rows.append(fields)

    def rel(path, base):
        full = path if os.path.isabs(path) else os.path.join(base, path)
        r = os.path.relpath(os.path.normpath(full), root).replace(os.sep, "/")
        first = r.split("/")[0]
        if r.startswith("..") or first.startswith((".", "build")) or is_build_tree(os.path.join(root, first)):
            return None  # outside the sources (the build tree's generated files)
        return r

    # A target stands where its sources are (a test program's in <top>/tests,
    # though CMake defines it in <top>/), else where CMake defines it.
    node = {}
    for target, src, sources, _, _ in rows:
        tops = {top_of(part_of_file(r)) for s in sources.split(";")
                if s and "$<" not in s for r in [rel(s, src)] if r}
        node[target] = tops.pop() if len(tops) == 1 else top_of(rel(src, root) or ".")
    edges = {}
    word = re.compile(r"[A-Za-z0-9_.+-]+")
    for target, src, _, libs, includes in rows:
        a = node[target]
        for lib in sorted({w for w in word.findall(libs) if w in node}):
            if node[lib] != a:
                edges.setdefault((a, node[lib]), set()).add(f"{target} links {lib}")
        for inc in includes.split(";"):
            if not inc or "$<" in inc:
                continue
            r = rel(inc, src)
            if r and r != "." and top_of(part_of(r)) != a:
                edges.setdefault((a, top_of(part_of(r))), set()).add(f"{target} includes {r}")
    return edges


def cycles(nodes, edges):
    """Strongly connected components of more than one node (Tarjan)."""
    succ = {n: sorted({b for (a, b) in edges if a == n}) for n in nodes}
    index, low, on_stack, stack, out = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for n in sorted(nodes):
        if n not in index:
            visit(n)
    return out


def report_cycles(title, edges):
    """Prints every cycle; returns them."""
    nodes = {n for e in edges for n in e}
    bad = []
    for comp in cycles(nodes, edges):
        inner = [f"{a} -> {b} ({', '.join(sorted(edges[(a, b)])[:3])})"
                 for (a, b) in sorted(edges) if a in comp and b in comp]
        print(f"CYCLE between the {title} {', '.join(comp)}: {'; '.join(inner)}")
        bad.append(comp)
    return bad


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--links")
    p.add_argument("--within")
    p.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = p.parse_args()
    root = os.path.abspath(args.root)

    edges = include_edges(root)
    if args.links and not args.within:
        for k, v in link_edges(root, args.links).items():
            edges.setdefault(k, set()).update(v)
    if args.within:
        edges = {k: v for k, v in edges.items() if top_of(k[0]) == args.within and top_of(k[1]) == args.within}

    for (a, b), why in sorted(edges.items()):
        print(f"{a} -> {b}    ({', '.join(sorted(why))})")

    failed = False
    # The parts of each top folder.
    inner = {k: v for k, v in edges.items() if top_of(k[0]) == top_of(k[1])}
    parts = {n for e in inner for n in e}
    failed |= bool(report_cycles("parts", inner))
    if args.within:
        if not failed:
            print(f"no include cycle between the parts of {args.within} ({len(parts)} linked)")
        return 1 if failed else 0

    # The top folders.
    tops = {}
    for (a, b), why in edges.items():
        if top_of(a) != top_of(b):
            tops.setdefault((top_of(a), top_of(b)), set()).add(f"{a} -> {b}")
    failed |= bool(report_cycles("top folders", tops))
    upward = sorted((a, b) for (a, b) in edges if is_platform(a) and not is_platform(b))
    for a, b in upward:
        print(f"UPWARD from the platform: {a} -> {b} ({', '.join(sorted(edges[(a, b)]))})")
    failed |= bool(upward)
    if not failed:
        top_nodes = {n for e in tops for n in e}
        print(f"no cycle between the parts of any top folder ({len(parts)} parts linked), "
              f"none between the {len(top_nodes)} top folders, nothing above the platform used by it")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
